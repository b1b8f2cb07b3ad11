// Cell text drawing of the data grid: the one writer of cell, footer and title text
// (alignment, vertical layout, word wrap, end ellipsis, margins), the ellipsis shortener and
// the text-fits test that decides whether a cell needs a hint. Text is code page 932 and is
// cut only between characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/classlib/Classes.h"
#include "platform/gui/Graphics.h"

// Text layout inside the rectangle: 0 top, 1 centre, 2 bottom.
enum TTextLayoutEx : uint8_t { tlTopEx = 0, tlCenterEx = 1, tlBottomEx = 2 };

// Draw-text flags of each alignment.
uint32_t AlignFlagsEx(TAlignment alignment);

// Draws text inside rect with the canvas' font and brush. A single line on a pure brush
// colour is written straight (shortened with "..." when endEllipsis); word-wrapped text goes
// through DrawTextEx with the margins, laid out top, centred or at the bottom by its height.
void WriteTextEx(TCanvas& canvas, const TRect& rect, bool rightToLeft, int32_t rightMargin, int32_t leftMargin,
                 bool endEllipsis, bool wordWrap, TTextLayoutEx layout, TAlignment alignment, std::string_view text,
                 int32_t dy, int32_t dx);

// The pixels one unit of a field's display width takes in the canvas' font (a double-byte
// character counts two units): the width of "0", or half a double-byte character's where the
// font draws that wider than two digits, so that a field's full width of double-byte text fits.
int32_t DisplayWidthUnitEx(TCanvas& canvas);

// text when it fits maxWidth; else its first characters followed by "...", dropping two
// characters first and one more at each step, until it fits (or only "..." is left).
std::string MinimizeTextEx(std::string_view text, TCanvas& canvas, int32_t maxWidth);

// Whether text does NOT fit rect less 2 + rightReserve pixels wide and topReserve - 1 high;
// width and height receive the measured size.
bool TextNeedsHintEx(TCanvas& canvas, int32_t rightReserve, int32_t topReserve, int32_t& height, int32_t& width,
                     bool wordWrap, const TRect& rect, std::string_view text);
