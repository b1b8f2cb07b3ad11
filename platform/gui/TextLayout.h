// Text layout for DrawText: where each line of a text goes inside a rectangle under the DT_*
// flags (alignment, single line or line breaks, word breaking, tab expansion, the '&' prefix,
// end ellipsis, margins) and how big it is (DT_CALCRECT). It only measures, through the
// callback it is given, so every screen lays text out the same way for the same metrics.
//
// Text is code page 932: lines break between characters, never inside a double-byte one; a
// line may break at a blank or before and after a double-byte character.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/PaintDevice.h"
#include "platform/gui/Types.h"

// DrawText flags.
inline constexpr uint32_t DT_TOP = 0x00000000;
inline constexpr uint32_t DT_LEFT = 0x00000000;
inline constexpr uint32_t DT_CENTER = 0x00000001;
inline constexpr uint32_t DT_RIGHT = 0x00000002;
inline constexpr uint32_t DT_VCENTER = 0x00000004;
inline constexpr uint32_t DT_BOTTOM = 0x00000008;
inline constexpr uint32_t DT_WORDBREAK = 0x00000010;
inline constexpr uint32_t DT_SINGLELINE = 0x00000020;
inline constexpr uint32_t DT_EXPANDTABS = 0x00000040;
inline constexpr uint32_t DT_TABSTOP = 0x00000080;
inline constexpr uint32_t DT_NOCLIP = 0x00000100;
inline constexpr uint32_t DT_EXTERNALLEADING = 0x00000200;
inline constexpr uint32_t DT_CALCRECT = 0x00000400;
inline constexpr uint32_t DT_NOPREFIX = 0x00000800;
inline constexpr uint32_t DT_INTERNAL = 0x00001000;
inline constexpr uint32_t DT_EDITCONTROL = 0x00002000;
inline constexpr uint32_t DT_PATH_ELLIPSIS = 0x00004000;
inline constexpr uint32_t DT_END_ELLIPSIS = 0x00008000;
inline constexpr uint32_t DT_MODIFYSTRING = 0x00010000;
// Right-to-left reading is not supported; the flag is accepted and ignored.
inline constexpr uint32_t DT_RTLREADING = 0x00020000;
inline constexpr uint32_t DT_WORD_ELLIPSIS = 0x00040000;

// The extra parameters of DrawTextEx.
struct TDrawTextParams {
  int32_t TabLength = 8;    // tab stops every this many average character widths
  int32_t LeftMargin = 0;   // pixels
  int32_t RightMargin = 0;
};

// A piece of a line drawn at its own x (lines with expanded tabs have several).
struct TTextSegment {
  std::string Text;
  int32_t X = 0;  // absolute
};

struct TTextLine {
  std::vector<TTextSegment> Segments;
  int32_t Y = 0;          // top of the line, absolute
  int32_t Width = 0;      // of the whole line
  int32_t Left = 0;       // x where the line starts
  // The character underlined by a '&' prefix: its x and width (Width 0: none).
  int32_t UnderlineX = 0;
  int32_t UnderlineWidth = 0;
};

struct TTextLayout {
  std::vector<TTextLine> Lines;
  int32_t LineHeight = 0;
  // What DT_CALCRECT makes of the rectangle.
  TRect CalcRect;
  // What DrawText answers: the height of the text, or for DT_VCENTER and DT_BOTTOM the offset
  // from the rectangle's top to the bottom of the text.
  int32_t Result = 0;
};

// Width in pixels of a piece of text in one line.
using TMeasureText = std::function<int32_t(std::string_view)>;

TTextLayout LayoutText(std::string_view text, const TRect& rect, uint32_t flags, const TTextMetric& metric,
                       const TMeasureText& measure, const TDrawTextParams& params = {});

// The longest start of text (whole characters) that, followed by "...", fits in maxWidth,
// followed by "..."; the text itself when it fits.
std::string EllipsisText(std::string_view text, int32_t maxWidth, const TMeasureText& measure);
