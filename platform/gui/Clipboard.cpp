/*
 * Works on a copy of the screen's clipboard. The outermost OpenClipboard reads the contents into a
 * shared list, calls in between change that list, and the matching last CloseClipboard writes it
 * back if something changed. TClipboard wraps each action in its own open and close, so several
 * actions inside an outer Open and Close share one list and are written together.
 */
#include "platform/gui/Clipboard.h"

#include <algorithm>
#include <map>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/gui/GuiErrors.h"
#include "platform/gui/GuiMessages.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/text/Cp932.h"

namespace {

// One state for the whole program. Items and Dirty have meaning while OpenCount is above 0; the
// registered names last until the program ends.
struct TClipboardState {
  std::map<std::string, uint32_t> Registered;  // folded name -> number
  std::map<uint32_t, std::string> Names;       // number -> name as registered
  uint32_t Next = 0xC000;
  int OpenCount = 0;
  bool Dirty = false;
  std::vector<TClipboardItem> Items;  // the contents while open
};

TClipboardState& State() {
  static TClipboardState state;
  return state;
}

std::string Fold(const std::string& name) {
  std::string f = name;
  mbcs::UpperAscii(f);
  return f;
}

// The pointer leads into Items and goes stale once an item is added or the list is cleared.
TClipboardItem* Find(uint32_t format) {
  auto& items = State().Items;
  auto it = std::find_if(items.begin(), items.end(), [format](const TClipboardItem& i) { return i.Format == format; });
  return it == items.end() ? nullptr : &*it;
}

// Text up to its terminating zero.
std::string UpToZero(const std::string& data) { return data.substr(0, data.find('\0')); }

// Writes each unit low byte first and ends with a two-byte zero: "A" becomes 41 00 00 00.
std::string TextToUtf16Bytes(const std::string& cp932) {
  std::u16string wide;
  mbcs::Cp932ToUtf16Lenient(UpToZero(cp932), wide);
  std::string bytes;
  bytes.reserve(wide.size() * 2 + 2);
  for (char16_t c : wide) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>((c >> 8) & 0xFF);
  }
  bytes.append(2, '\0');
  return bytes;
}

std::string Utf16BytesToText(const std::string& bytes) {
  std::string out;
  // Takes whole pairs, so an odd last byte is ignored, and stops at a zero unit or at the end of
  // the data.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the other
    // half: 42 30 gives 0x3042.
    const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (c == 0) break;
    const std::string ch = mbcs::Utf16ToChar(c);
    out += ch.empty() ? std::string("?") : ch;  // a character without a code page 932 form
  }
  out += '\0';
  return out;
}

}  // namespace

// Names differing just in ASCII case share a number, and the first spelling is the one kept.
// Numbers run from 0xC000 to 0xFFFF; 0 means failure, for an empty name, one over 255 bytes, or no
// numbers left.
uint32_t RegisterClipboardFormat(const std::string& name) {
  if (name.empty() || name.size() > 255) return 0;
  TClipboardState& s = State();
  const std::string key = Fold(name);
  auto it = s.Registered.find(key);
  if (it != s.Registered.end()) return it->second;
  if (s.Next > 0xFFFF) return 0;
  const uint32_t id = s.Next++;
  s.Registered[key] = id;
  s.Names[id] = name;
  return id;
}

std::string GetClipboardFormatName(uint32_t format) {
  auto it = State().Names.find(format);
  return it == State().Names.end() ? std::string() : it->second;
}

bool OpenClipboard(HWND) {
  TClipboardState& s = State();
  // A nested open keeps the list as it is, with changes not yet written.
  if (s.OpenCount++ == 0) {
    s.Items = ScreenDevice().ReadClipboard();
    s.Dirty = false;
  }
  return true;
}

bool CloseClipboard() {
  TClipboardState& s = State();
  if (s.OpenCount == 0) return false;
  if (--s.OpenCount == 0) {
    // Writing comes before clearing, and a session that merely read leaves the screen's clipboard
    // untouched.
    if (s.Dirty) ScreenDevice().WriteClipboard(s.Items);
    s.Items.clear();
    s.Dirty = false;
  }
  return true;
}

bool IsClipboardOpen() { return State().OpenCount > 0; }

bool EmptyClipboard() {
  TClipboardState& s = State();
  if (s.OpenCount == 0) return false;
  s.Items.clear();
  s.Dirty = true;
  return true;
}

// Replaces the data of a format already present and adds it otherwise; other formats stay, so call
// EmptyClipboard first for fresh contents. Fails when the clipboard is not open or the format is
// 0.
bool SetClipboardData(uint32_t format, std::string data) {
  TClipboardState& s = State();
  if (s.OpenCount == 0 || format == 0) return false;
  if (TClipboardItem* item = Find(format)) {
    item->Data = std::move(data);
  } else {
    s.Items.push_back({format, GetClipboardFormatName(format), std::move(data)});
  }
  s.Dirty = true;
  return true;
}

std::optional<std::string> GetClipboardData(uint32_t format) {
  if (State().OpenCount == 0) return std::nullopt;
  // An exact match wins; conversions are tried after it.
  if (TClipboardItem* item = Find(format)) return item->Data;
  // The text formats stand in for each other.
  if (format == CF_UNICODETEXT) {
    if (TClipboardItem* text = Find(CF_TEXT)) return TextToUtf16Bytes(text->Data);
  }
  if (format == CF_TEXT || format == CF_OEMTEXT) {
    // For CF_TEXT the Unicode text is preferred to the OEM text.
    if (TClipboardItem* wide = Find(CF_UNICODETEXT)) return Utf16BytesToText(wide->Data);
    if (format == CF_TEXT) {
      if (TClipboardItem* oem = Find(CF_OEMTEXT)) return oem->Data;
    }
  }
  return std::nullopt;
}

// Asks GetClipboardData, so a format that can be converted counts: CF_TEXT is available when just
// CF_UNICODETEXT is stored. EnumClipboardFormats lists the stored formats alone.
bool IsClipboardFormatAvailable(uint32_t format) {
  const bool wasOpen = IsClipboardOpen();
  // Opens for the length of the question if need be, and closes again just in that case, so a
  // caller's own session goes on.
  if (!wasOpen) OpenClipboard(0);
  const bool available = GetClipboardData(format).has_value();
  if (!wasOpen) CloseClipboard();
  return available;
}

std::vector<uint32_t> EnumClipboardFormats() {
  const bool wasOpen = IsClipboardOpen();
  if (!wasOpen) OpenClipboard(0);
  std::vector<uint32_t> out;
  for (const TClipboardItem& i : State().Items) out.push_back(i.Format);
  if (!wasOpen) CloseClipboard();
  return out;
}

// --- TClipboard ---

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

void TClipboard::Open() { OpenClipboard(0); }

void TClipboard::Close() { CloseClipboard(); }

void TClipboard::Clear() {
  Open();
  EmptyClipboard();
  Close();
}

bool TClipboard::HasFormat(uint32_t format) { return IsClipboardFormatAvailable(format); }

std::string TClipboard::AsText() {
  Open();
  const std::optional<std::string> data = GetClipboardData(CF_TEXT);
  Close();
  // An empty result means either no text or an empty one; HasFormat tells them apart.
  return data ? UpToZero(*data) : std::string();
}

// Replaces all formats, not just the text. The text is cut at its first zero and gets one
// terminator: "ab", zero, "cd" is stored as "ab" and a zero.
void TClipboard::SetAsText(const std::string& cp932) {
  Open();
  EmptyClipboard();
  std::string data = UpToZero(cp932);
  data += '\0';
  SetClipboardData(CF_TEXT, std::move(data));
  Close();
}

// Leaves the other formats in place, so one piece of data can be offered in several forms by
// repeated calls.
void TClipboard::SetData(uint32_t format, const std::string& data) {
  Open();
  SetClipboardData(format, data);
  Close();
}

std::optional<std::string> TClipboard::GetData(uint32_t format) {
  Open();
  std::optional<std::string> data = GetClipboardData(format);
  Close();
  return data;
}

std::vector<uint32_t> TClipboard::Formats() { return EnumClipboardFormats(); }
