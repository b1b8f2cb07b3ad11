// Mouse cursors: cursor handles (the standard shapes, and images the program carries, loaded by
// resource name), the cursor shown now, and the class library's cursor numbers (TCursor) with
// the table that maps them to handles (the screen object's Cursors).
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/ScreenDevice.h"
#include "platform/gui/Types.h"

using HCURSOR = uint32_t;

// Standard cursor ids for LoadCursor.
inline constexpr uint32_t IDC_ARROW = 32512;
inline constexpr uint32_t IDC_IBEAM = 32513;
inline constexpr uint32_t IDC_WAIT = 32514;
inline constexpr uint32_t IDC_CROSS = 32515;
inline constexpr uint32_t IDC_UPARROW = 32516;
inline constexpr uint32_t IDC_SIZENWSE = 32642;
inline constexpr uint32_t IDC_SIZENESW = 32643;
inline constexpr uint32_t IDC_SIZEWE = 32644;
inline constexpr uint32_t IDC_SIZENS = 32645;
inline constexpr uint32_t IDC_SIZEALL = 32646;
inline constexpr uint32_t IDC_NO = 32648;
inline constexpr uint32_t IDC_HAND = 32649;
inline constexpr uint32_t IDC_APPSTARTING = 32650;
inline constexpr uint32_t IDC_HELP = 32651;

// A standard cursor (0 for an unknown id).
HCURSOR LoadCursor(uint32_t idc);
// A cursor the program carries (Resources.h); 0 when there is none.
HCURSOR FindCursorResourceHandle(const std::string& name);
// The same, raising EOutOfResources "Cannot load cursor resource" when there is none.
HCURSOR LoadCursorResource(const std::string& name);
HCURSOR CreateCursorFromImage(const TCursorImage& image);
// Frees a cursor made from an image or a resource (standard cursors stay).
bool DestroyCursor(HCURSOR cursor);
// The image of a handle; nullptr for 0 or a stale handle.
const TCursorImage* CursorImage(HCURSOR cursor);

// Shows the cursor (0 hides it); answers the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
TPoint GetCursorPos();
bool SetCursorPos(int32_t x, int32_t y);

// --- The class library's cursor numbers ---
using TCursor = int16_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crNone = -1;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crSizeNESW = -6;
inline constexpr TCursor crSizeNS = -7;
inline constexpr TCursor crSizeNWSE = -8;
inline constexpr TCursor crSizeWE = -9;
inline constexpr TCursor crUpArrow = -10;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crDrag = -12;
inline constexpr TCursor crNoDrop = -13;
inline constexpr TCursor crHSplit = -14;
inline constexpr TCursor crVSplit = -15;
inline constexpr TCursor crMultiDrag = -16;
inline constexpr TCursor crSQLWait = -17;
inline constexpr TCursor crNo = -18;
inline constexpr TCursor crAppStart = -19;
inline constexpr TCursor crHelp = -20;
inline constexpr TCursor crHandPoint = -21;
inline constexpr TCursor crSizeAll = -22;
inline constexpr TCursor crSize = -22;

// The handle a cursor number stands for (crDefault: the arrow; an unknown number: the arrow).
HCURSOR CursorHandleOf(TCursor cursor);
// Maps a number to a handle (the program's own cursors use positive numbers).
void SetCursorHandleOf(TCursor cursor, HCURSOR handle);
// "crHourGlass", or the number for others.
std::string CursorToString(TCursor cursor);
