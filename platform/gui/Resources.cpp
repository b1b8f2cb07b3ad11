/*
 * Keeps the named bitmaps and cursors in one set of tables, built from the built-in pictures the
 * first time a function here needs them. Registration and lookup both fold the name first, which
 * is what makes differently cased spellings meet at the same entry. A bitmap is drawn anew by its
 * painter at each load, whereas a cursor is handed out as a copy of the stored image.
 * PaintPixelArt stands apart from the tables and is what the built-in painters draw with.
 */
#include "platform/gui/Resources.h"

#include <algorithm>
#include <map>

#include "platform/gui/Bitmaps.h"
#include "platform/text/Cp932.h"

// The pictures themselves (ResourceArt.cpp).
void RegisterBuiltInResources(std::map<std::string, TBitmapPainter>& bitmaps, std::map<std::string, TCursorImage>& cursors);

namespace {

struct TResourceTables {
  std::map<std::string, TBitmapPainter> Bitmaps;  // keyed by the folded name
  std::map<std::string, TCursorImage> Cursors;
  // Shared by both kinds: if a bitmap and a cursor fold to the same key, the spelling registered
  // last is listed for both.
  std::map<std::string, std::string> Names;       // folded -> name as registered
};

// The built-in pictures arrive under their plain names and are moved over to folded keys here.
// This fills a local object rather than calling the Register functions, which would enter Tables()
// again while its static is still being initialised.
TResourceTables MakeTables() {
  TResourceTables t;
  std::map<std::string, TBitmapPainter> bitmaps;
  std::map<std::string, TCursorImage> cursors;
  RegisterBuiltInResources(bitmaps, cursors);
  for (auto& [name, painter] : bitmaps) {
    t.Bitmaps[mbcs::FoldFileName(name)] = std::move(painter);
    t.Names[mbcs::FoldFileName(name)] = name;
  }
  for (auto& [name, image] : cursors) {
    t.Cursors[mbcs::FoldFileName(name)] = std::move(image);
    t.Names[mbcs::FoldFileName(name)] = name;
  }
  return t;
}

TResourceTables& Tables() {
  static TResourceTables tables = MakeTables();
  return tables;
}

}  // namespace

bool LoadBitmapResource(const std::string& name, TBitmap& bitmap) {
  auto& table = Tables().Bitmaps;
  auto it = table.find(mbcs::FoldFileName(name));
  if (it == table.end()) return false;
  // The painter must hold a callable; an empty std::function throws here.
  it->second(bitmap);
  return true;
}

std::optional<TCursorImage> FindCursorResource(const std::string& name) {
  auto& table = Tables().Cursors;
  auto it = table.find(mbcs::FoldFileName(name));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

void RegisterBitmapResource(const std::string& name, TBitmapPainter painter) {
  Tables().Bitmaps[mbcs::FoldFileName(name)] = std::move(painter);
  Tables().Names[mbcs::FoldFileName(name)] = name;
}

void RegisterCursorResource(const std::string& name, TCursorImage image) {
  Tables().Cursors[mbcs::FoldFileName(name)] = std::move(image);
  Tables().Names[mbcs::FoldFileName(name)] = name;
}

std::vector<std::string> BitmapResourceNames() {
  std::vector<std::string> out;
  // Both ways of adding a resource also write Names, so this lookup finds an entry and does not
  // insert one. The list comes out in the order of the folded keys.
  for (const auto& entry : Tables().Bitmaps) out.push_back(Tables().Names[entry.first]);
  return out;
}

std::vector<std::string> CursorResourceNames() {
  std::vector<std::string> out;
  for (const auto& entry : Tables().Cursors) out.push_back(Tables().Names[entry.first]);
  return out;
}

void PaintPixelArt(TBitmap& bitmap, const std::vector<std::string>& rows, const std::vector<std::pair<char, TColorRef>>& palette) {
  const int32_t height = static_cast<int32_t>(rows.size());
  // The first row sets the width, so longer rows are cut off at it; no rows at all give a 0 x 0
  // bitmap.
  const int32_t width = rows.empty() ? 0 : static_cast<int32_t>(rows.front().size());
  bitmap.SetSize(0, 0);
  bitmap.SetSize(width, height);
  for (int32_t y = 0; y < height; ++y) {
    const std::string& row = rows[static_cast<size_t>(y)];
    for (int32_t x = 0; x < width; ++x) {
      TColorRef color = 0xFFFFFF;
      if (x < static_cast<int32_t>(row.size())) {
        const char c = row[static_cast<size_t>(x)];
        // The first match wins if a character is listed twice in the palette.
        auto it = std::find_if(palette.begin(), palette.end(), [c](const auto& p) { return p.first == c; });
        if (it != palette.end()) color = it->second;
      }
      bitmap.SetPixelRGB(x, y, color);
    }
  }
}
