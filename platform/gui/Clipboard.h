// The clipboard: formats by number (the standard text formats and formats registered by name,
// such as a grid's "GRIDBIF"), opened, emptied, filled and read as the system's clipboard is,
// kept by the screen (in memory on the headless screen, shared with other programs on a real
// one). Text is code page 932 with a terminating zero (CF_TEXT); the UTF-16 form
// (CF_UNICODETEXT) is made from it when asked for, and the other way round.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/Messages.h"

inline constexpr uint32_t CF_TEXT = 1;
inline constexpr uint32_t CF_BITMAP = 2;
inline constexpr uint32_t CF_OEMTEXT = 7;
inline constexpr uint32_t CF_UNICODETEXT = 13;
inline constexpr uint32_t CF_LOCALE = 16;

// The number of a format by name (ignoring letter case; the same name gives the same number,
// from 0xC000 up); 0 for an empty name or one longer than 255 bytes.
uint32_t RegisterClipboardFormat(const std::string& name);
// The name of a registered format; "" for others.
std::string GetClipboardFormatName(uint32_t format);

// Opening nests; the contents written while open reach the screen when the last close comes.
bool OpenClipboard(HWND owner);
bool CloseClipboard();
bool IsClipboardOpen();
// Empties it (must be open).
bool EmptyClipboard();
// Adds or replaces one format (must be open).
bool SetClipboardData(uint32_t format, std::string data);
// The data of a format (must be open); nullopt when it is not there.
std::optional<std::string> GetClipboardData(uint32_t format);
bool IsClipboardFormatAvailable(uint32_t format);
std::vector<uint32_t> EnumClipboardFormats();

// The class library's clipboard object; each operation opens the clipboard when it is not open.
class TClipboard {
 public:
  void Open();
  void Close();
  void Clear();
  bool HasFormat(uint32_t format);
  // The text (CF_TEXT up to its zero, or CF_UNICODETEXT converted); "" when there is none.
  std::string AsText();
  void SetAsText(const std::string& cp932);
  void SetData(uint32_t format, const std::string& data);
  std::optional<std::string> GetData(uint32_t format);
  std::vector<uint32_t> Formats();
};

TClipboard& Clipboard();
