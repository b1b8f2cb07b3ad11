// The caret: the one blinking mark of the text insertion point. A window creates it (hidden),
// shows and hides it (hiding nests: it shows again when every hide has been undone), moves it
// in its client coordinates and destroys it; the screen draws it on the window's surface.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>

#include "platform/gui/Messages.h"
#include "platform/gui/Types.h"

// Replaces any caret by a new one of the window, width by height pixels, hidden.
bool CreateCaret(HWND window, int32_t width, int32_t height);
bool DestroyCaret();
// window 0 means the caret's own window; another window than its own is refused.
bool ShowCaret(HWND window);
bool HideCaret(HWND window);
// Client coordinates of the caret's window.
bool SetCaretPos(int32_t x, int32_t y);
TPoint GetCaretPos();

struct TCaretState {
  HWND Window = 0;   // 0: no caret
  TRect Rect;        // client coordinates
  bool Visible = false;
};
TCaretState GetCaretState();
