/*
 * Measures and draws text with whatever font and brush the canvas holds, so the caller selects
 * them first. WriteTextEx takes one of two paths: a single line on a solid colour is shortened by
 * MinimizeTextEx if asked and placed by hand, while wrapped text or a dithered brush goes through
 * DrawTextEx, the only path that uses the margins and the vertical layout. TextNeedsHintEx
 * measures without drawing.
 */
#include "controls/DBGridExText.h"

#include <algorithm>
#include <vector>

#include "platform/gui/TextLayout.h"
#include "platform/text/Cp932.h"

uint32_t AlignFlagsEx(TAlignment alignment) {
  constexpr uint32_t base = DT_NOPREFIX | DT_EXPANDTABS;
  switch (alignment) {
    case taRightJustify:
      return base | DT_RIGHT;
    case taCenter:
      return base | DT_CENTER;
    case taLeftJustify:
      break;
  }
  return base;
}

int32_t DisplayWidthUnitEx(TCanvas& canvas) {
  const int32_t digit = canvas.TextWidth("0");
  const int32_t kanji = canvas.TextWidth("\x8A\xBF");  // a double-byte character (a kanji)
  // Halved with rounding up: 17 pixels for the kanji and 8 for the digit give 9, so two units
  // still cover it.
  return std::max(digit, (kanji + 1) / 2);
}

std::string MinimizeTextEx(std::string_view text, TCanvas& canvas, int32_t maxWidth) {
  if (canvas.TextWidth(text) <= maxWidth) return std::string(text);
  // Where each character starts, so that a cut never splits a double-byte character.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); i = mbcs::NextCharPos(text, i)) starts.push_back(i);
  const size_t chars = starts.size();
  std::string result;
  for (size_t drop = 2;; ++drop) {
    const size_t keep = drop >= chars ? 0 : chars - drop;
    // For an empty text starts has no entries, so the text's size is taken instead of starts[0].
    result.assign(text.substr(0, keep < chars ? starts[keep] : text.size()));
    result += "...";
    // drop grows on each pass, so keep reaches 0 and the loop ends, even if the dots alone are too
    // wide.
    if (keep == 0 || canvas.TextWidth(result) <= maxWidth) return result;
  }
}

void WriteTextEx(TCanvas& canvas, const TRect& rect, bool rightToLeft, int32_t rightMargin, int32_t leftMargin,
                 bool endEllipsis, bool wordWrap, TTextLayoutEx layout, TAlignment alignment, std::string_view text,
                 int32_t dy, int32_t dx) {
  const TColorRef brush = ColorToRGB(canvas.Brush().Color());
  const bool pureBrush = GetNearestColor(canvas.Handle(), brush) == brush;
  if (pureBrush && !wordWrap) {
    std::string shown = endEllipsis ? MinimizeTextEx(text, canvas, rect.Width() - dx) : std::string(text);
    const int32_t width = canvas.TextWidth(shown);
    int32_t x = rect.Left + dx;
    if (alignment == taRightJustify) x = rect.Right - width - 3;
    if (alignment == taCenter) x = rect.IsEmpty() ? 0 : rect.Left + rect.Width() / 2 - width / 2;
    canvas.TextRect(rect, x, rect.Top + dy, shown);
    return;
  }
  // Wrapped (or on a dithered brush): the whole cell is filled, then the text laid out in it.
  canvas.FillRect(rect);
  uint32_t flags = AlignFlagsEx(alignment) | (rightToLeft ? DT_RTLREADING : 0);
  if (wordWrap) flags |= DT_WORDBREAK;
  if (endEllipsis) flags |= DT_END_ELLIPSIS;
  TDrawTextParams params;
  params.LeftMargin = leftMargin;
  params.RightMargin = rightMargin;
  TRect box{rect.Left + dx, rect.Top + dy, rect.Right - dx, rect.Bottom - dy};
  if (layout != tlTopEx) {
    // DT_CALCRECT overwrites the rectangle it is given, so a copy is measured and box keeps the
    // cell's bounds.
    TRect measure = box;
    canvas.DrawTextEx(text, measure, flags | DT_CALCRECT, params);
    const int32_t height = measure.Height();
    const int32_t top = layout == tlCenterEx ? box.Top + box.Height() / 2 - height / 2 : box.Bottom - height;
    box.Top = top;
  }
  if (dx > 0) box.Bottom += 1;
  canvas.DrawTextEx(text, box, flags, params);
}

bool TextNeedsHintEx(TCanvas& canvas, int32_t rightReserve, int32_t topReserve, int32_t& height, int32_t& width,
                     bool wordWrap, const TRect& rect, std::string_view text) {
  const int32_t room = rect.Width() - 2 - rightReserve;
  TRect measure{0, 0, std::max<int32_t>(0, room), 0};
  uint32_t flags = DT_CALCRECT | DT_NOPREFIX;
  if (wordWrap) flags |= DT_WORDBREAK;
  canvas.DrawText(text, measure, flags);
  width = measure.Width();
  height = measure.Height();
  // For a cell of 100 by 20 with no reserves, text up to 98 wide and 21 high fits. If the reserve
  // leaves a negative room, even empty text asks for a hint.
  return !(width <= room && height <= rect.Height() - topReserve + 1);
}
