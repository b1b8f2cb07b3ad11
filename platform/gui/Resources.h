// The named resources the program carries: bitmaps and mouse cursors, drawn by our own code
// (ResourceArt.cpp) and found by the names the controls load them by ("DBGARROWEH",
// "DOWNCUREH", ...). Names match regardless of letter case. The program may register more.
//
// Registration belongs to start-up on the screen thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/ScreenDevice.h"

class TBitmap;

// Draws a bitmap resource into the bitmap (which it sizes).
using TBitmapPainter = std::function<void(TBitmap& bitmap)>;

// Fills the bitmap with the named resource; false (the bitmap unchanged) when there is none.
bool LoadBitmapResource(const std::string& name, TBitmap& bitmap);
// The named cursor image; nullopt when there is none.
std::optional<TCursorImage> FindCursorResource(const std::string& name);

// Adds or replaces a resource.
void RegisterBitmapResource(const std::string& name, TBitmapPainter painter);
void RegisterCursorResource(const std::string& name, TCursorImage image);

std::vector<std::string> BitmapResourceNames();
std::vector<std::string> CursorResourceNames();

// A bitmap from rows of characters, each character a pixel coloured by the palette (pairs of
// character and RGB); characters not in the palette are white. Rows shorter than the first
// are padded with white. Used by the resource pictures and handy for tests.
void PaintPixelArt(TBitmap& bitmap, const std::vector<std::string>& rows,
                   const std::vector<std::pair<char, TColorRef>>& palette);
