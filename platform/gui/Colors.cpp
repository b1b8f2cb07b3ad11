/*
 * Turns TColor values into plain RGB, and into text and back. The system colours live in one
 * changeable table that starts as a copy of kStartColors; SetSysColorEntries and
 * ResetSysColorTable write it, and GetSysColor and ColorToRGB read it at the moment of the call,
 * so an RGB value kept by a caller does not follow later changes. A second, constant table pairs
 * colours with names and serves both StringToColor and ColorToString, so a listed name survives
 * the round trip. Access is not locked.
 */
#include "platform/gui/Colors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace {

// The start values: a classic grey 3-D scheme.
constexpr std::array<TColorRef, kSysColorCount> kStartColors = {
    RGB(212, 208, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND
    RGB(10, 36, 106),    // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(212, 208, 200),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
    RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(212, 208, 200),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(181, 181, 181),  // (unused)
    RGB(0, 0, 128),      // COLOR_HOTLIGHT
    RGB(166, 202, 240),  // COLOR_GRADIENTACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_GRADIENTINACTIVECAPTION
    RGB(10, 36, 106),    // COLOR_MENUHILIGHT
    RGB(212, 208, 200),  // COLOR_MENUBAR
};

// The one live copy of the table, built on first use, so it is ready even when another file's
// static initialiser asks for a colour.
std::array<TColorRef, kSysColorCount>& Table() {
  static std::array<TColorRef, kSysColorCount> table = kStartColors;
  return table;
}

struct TNamedColor {
  TColor Color;
  const char* Name;
};

// Values must stay unique here, because ColorToString takes the first match. clLtGray and clDkGray
// equal clSilver and clGray and are left out, so 0xC0C0C0 is written as clSilver.
constexpr TNamedColor kNames[] = {
    {clBlack, "clBlack"},         {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},         {clOlive, "clOlive"},
    {clNavy, "clNavy"},           {clPurple, "clPurple"},
    {clTeal, "clTeal"},           {clGray, "clGray"},
    {clSilver, "clSilver"},       {clRed, "clRed"},
    {clLime, "clLime"},           {clYellow, "clYellow"},
    {clBlue, "clBlue"},           {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},           {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"}, {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},         {clMedGray, "clMedGray"},
    {clNone, "clNone"},           {clDefault, "clDefault"},
    {clScrollBar, "clScrollBar"}, {clBackground, "clBackground"},
    {clActiveCaption, "clActiveCaption"}, {clInactiveCaption, "clInactiveCaption"},
    {clMenu, "clMenu"},           {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"}, {clMenuText, "clMenuText"},
    {clWindowText, "clWindowText"}, {clCaptionText, "clCaptionText"},
    {clActiveBorder, "clActiveBorder"}, {clInactiveBorder, "clInactiveBorder"},
    {clAppWorkSpace, "clAppWorkSpace"}, {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"}, {clBtnFace, "clBtnFace"},
    {clBtnShadow, "clBtnShadow"}, {clGrayText, "clGrayText"},
    {clBtnText, "clBtnText"},     {clInactiveCaptionText, "clInactiveCaptionText"},
    {clBtnHighlight, "clBtnHighlight"}, {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},     {clInfoText, "clInfoText"},
    {clInfoBk, "clInfoBk"},       {clHotLight, "clHotLight"},
};

}  // namespace

TColorRef GetSysColor(int index) {
  if (index < 0 || index >= kSysColorCount) return 0;
  return Table()[static_cast<size_t>(index)];
}

void SetSysColorEntries(std::initializer_list<std::pair<int, TColorRef>> entries) {
  for (const auto& [index, rgb] : entries) {
    // The mask clears the top byte, so an entry cannot itself look like a system colour.
    if (index >= 0 && index < kSysColorCount) Table()[static_cast<size_t>(index)] = rgb & 0xFFFFFF;
  }
}

void ResetSysColorTable() { Table() = kStartColors; }

TColorRef ColorToRGB(TColor color) {
  // Only the low byte is the index: 0x8000000F gives 15, the button face. An index past the table,
  // such as 255 from 0xFFFFFFFF, comes out black.
  if (IsSysColor(color)) return GetSysColor(static_cast<int>(static_cast<uint32_t>(color) & 0xFF));
  // This test must come before the mask below, which would turn clNone into white (0xFFFFFF) and
  // clDefault into black.
  if (color == clNone || color == clDefault) return static_cast<TColorRef>(color);
  return static_cast<TColorRef>(color) & 0xFFFFFF;
}

std::optional<TColor> StringToColor(std::string_view text) {
  for (const TNamedColor& n : kNames) {
    const std::string_view name = n.Name;
    // The sizes are compared first because std::equal reads as many characters from text as the
    // name has.
    if (name.size() == text.size() &&
        std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return n.Color;
    }
  }
  uint64_t value = 0;
  const bool hex = !text.empty() && text[0] == '$';
  std::string_view digits = hex ? text.substr(1) : text;
  bool negative = false;
  if (!hex && !digits.empty() && digits[0] == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  // Rejects "", "$" and "-" alone. The length limits also keep the loop below from overflowing 64
  // bits.
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return std::nullopt;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
  }
  // Negative decimals are how a system colour looks as a signed number: "-2147483633" becomes
  // 0x8000000F, which is clBtnFace.
  if (negative) value = static_cast<uint64_t>(-static_cast<int64_t>(value));
  if (!hex && !negative && value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<TColor>(static_cast<uint32_t>(value));
}

std::string ColorToString(TColor color) {
  for (const TNamedColor& n : kNames) {
    if (n.Color == color) return n.Name;
  }
  char buffer[16];
  // Always eight digits: RGB(255, 128, 0) is 0x000080FF and is written "$000080FF", which
  // StringToColor reads back.
  std::snprintf(buffer, sizeof buffer, "$%08X", static_cast<unsigned>(color));
  return buffer;
}
