#include "platform/gui/qt/QtFonts.h"

#include <QtGui/QFontDatabase>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "platform/gui/Graphics.h"
#include "platform/gui/qt/QtText.h"

namespace {

constexpr char kIpaGothic[] = "IPAGothic";
constexpr char kIpaPGothic[] = "IPAPGothic";
constexpr char kIpaMincho[] = "IPAMincho";
constexpr char kIpaPMincho[] = "IPAPMincho";

// The Windows Japanese faces (code page 932 and their English names) and what stands for them.
struct TSubstitute {
  const char* Name;
  const char* Family;
};
const TSubstitute kSubstitutes[] = {
    {"\x82\x6C\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4E", kIpaGothic},            // ＭＳ ゴシック
    {"\x82\x6C\x82\x72 \x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E", kIpaPGothic},   // ＭＳ Ｐゴシック
    {"\x82\x6C\x82\x72 \x96\xBE\x92\xA9", kIpaMincho},                            // ＭＳ 明朝
    {"\x82\x6C\x82\x72 \x82\x6F\x96\xBE\x92\xA9", kIpaPMincho},                   // ＭＳ Ｐ明朝
    {"MS Gothic", kIpaGothic},
    {"MS PGothic", kIpaPGothic},
    {"MS UI Gothic", kIpaPGothic},
    {"MS Mincho", kIpaMincho},
    {"MS PMincho", kIpaPMincho},
};

// The family itself when it is installed; the Mincho faces fall back to the Gothic ones of the
// same pitch, which the set-up installs.
QString Installed(const char* family) {
  const QString f = QString::fromLatin1(family);
  if (QFontDatabase::hasFamily(f)) return f;
  if (f == QLatin1String(kIpaMincho)) return QString::fromLatin1(kIpaGothic);
  if (f == QLatin1String(kIpaPMincho)) return QString::fromLatin1(kIpaPGothic);
  return f;
}

using TKey = std::tuple<std::string, int32_t, uint32_t, TFontPitch>;

struct TEntry {
  explicit TEntry(const QFont& font) : Font(font), Metrics(font) {}
  QFont Font;
  QFontMetrics Metrics;
};

std::map<TKey, std::unique_ptr<TEntry>>& Cache() {
  static std::map<TKey, std::unique_ptr<TEntry>> cache;
  return cache;
}

QFont MakeFont(const TFontDesc& desc) {
  QFont font(FamilyFor(desc.Name));
  font.setStyleStrategy(QFont::PreferAntialias);
  // Widths of pieces of a line must add up to the line's width, as the text layout measures
  // them piece by piece.
  font.setKerning(false);
  if (desc.Pitch == fpFixed) {
    font.setFixedPitch(true);
    font.setStyleHint(QFont::Monospace);
  }
  font.setBold(desc.Style.Contains(fsBold));
  font.setItalic(desc.Style.Contains(fsItalic));
  font.setUnderline(desc.Style.Contains(fsUnderline));
  font.setStrikeOut(desc.Style.Contains(fsStrikeOut));
  const int64_t h = desc.Height;
  int pixels = h == 0 ? 12 : static_cast<int>(std::clamp<int64_t>(h < 0 ? -h : h, 1, 2000));
  font.setPixelSize(pixels);
  if (h > 0) {
    // A positive height is the whole cell: the characters get what the cell leaves them.
    const int cell = QFontMetrics(font).height();
    if (cell > pixels) {
      pixels = std::max(1, static_cast<int>((int64_t{pixels} * pixels + cell / 2) / cell));
      font.setPixelSize(pixels);
    }
  }
  return font;
}

const TEntry& EntryOf(const TFontDesc& desc) {
  auto& cache = Cache();
  const TKey key{desc.Name, desc.Height, static_cast<uint32_t>(desc.Style.Bits()), desc.Pitch};
  auto it = cache.find(key);
  if (it != cache.end()) return *it->second;
  if (cache.size() >= 256) cache.clear();  // forms use a handful of fonts; this is a safety net
  return *cache.emplace(key, std::make_unique<TEntry>(MakeFont(desc))).first->second;
}

}  // namespace

void InstallFontSubstitutions() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const TSubstitute& s : kSubstitutes) {
    const QString target = Installed(s.Family);
    QStringList list{target};
    if (target != QLatin1String(kIpaGothic)) list << QString::fromLatin1(kIpaGothic);
    QFont::insertSubstitutions(ToQString(s.Name), list);
  }
}

QString FamilyFor(const std::string& cp932Name) {
  for (const TSubstitute& s : kSubstitutes) {
    if (cp932Name == s.Name) return Installed(s.Family);
  }
  return ToQString(cp932Name);
}

const QFont& QtFontOf(const TFontDesc& desc) { return EntryOf(desc).Font; }

const QFontMetrics& QtMetricsOf(const TFontDesc& desc) { return EntryOf(desc).Metrics; }

std::vector<std::string> QtFontNames() {
  std::vector<std::string> names = {kMSPGothic, kMSGothic, "MS UI Gothic"};
  for (const QString& family : QFontDatabase::families()) {
    bool complete = false;
    std::string name = FromQString(family, &complete);
    if (complete && !name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}
