// The program's own pictures, drawn in code: the 48 x 48 emblem of the splash and the About
// box, and the arrows of the daily form's previous and next buttons.
#pragma once

class TBitmap;

inline constexpr int kEmblemSize = 48;
inline constexpr int kArrowGlyphSize = 32;

// A report sheet on a clipboard with a pencil, on the splash's money green.
void PaintEmblem(TBitmap& bitmap);
// A solid arrow pointing left (previous) or right (next); its lower-left pixel's colour, the
// background, is transparent on the button.
void PaintArrowGlyph(TBitmap& bitmap, bool next);
