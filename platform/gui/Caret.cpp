/*
 * Keeps the one caret of the program in a shared record and passes its place to the native window
 * that shows it. Calls that show, hide or move it change the record and then run Update, which
 * works out the area or hides it. A new caret starts with a hide count of 1, so CreateCaret must
 * be followed by ShowCaret before anything is seen.
 */
#include "platform/gui/Caret.h"

#include "platform/gui/WindowCore.h"
#include "platform/gui/WindowRecord.h"

namespace {

struct TCaret {
  HWND Window = 0;
  int32_t Width = 0, Height = 0;
  TPoint Pos;
  int32_t HideCount = 0;  // shown when 0
};

TCaret& Caret() {
  static TCaret caret;
  return caret;
}

// Tells the screen where the caret is now (or that it is hidden).
void Update() {
  const TCaret& c = Caret();
  TNativeWindow* native = c.Window ? NativeOf(c.Window) : nullptr;
  if (!native) return;
  TWindowRecord* r = FindWindowRecord(c.Window);
  if (c.HideCount == 0 && r && IsWindowVisible(c.Window)) {
    // Adds window origin, client offset and caret position: (10, 20), (3, 22) and (5, 6) give (18,
    // 48) on the top window's surface.
    const TPoint origin = OffsetPoint(WindowOriginInTop(c.Window), r->Client.Left, r->Client.Top);
    const TRect area = Bounds(origin.X + c.Pos.X, origin.Y + c.Pos.Y, c.Width, c.Height);
    native->SetCaret(&area);
  } else {
    native->SetCaret(nullptr);
  }
}

}  // namespace

// Forgets the caret along with its window, so that later calls do not use a dead handle.
void CaretWindowDestroyed(HWND window) {
  if (Caret().Window != window) return;
  if (TNativeWindow* native = NativeOf(window)) native->SetCaret(nullptr);
  Caret() = TCaret{};
}

bool CreateCaret(HWND window, int32_t width, int32_t height) {
  // Checked first, so a bad handle leaves the present caret alone.
  if (!IsWindow(window)) return false;
  DestroyCaret();
  TCaret& c = Caret();
  c.Window = window;
  c.Width = width > 0 ? std::min(width, kMaxCoord) : 1;
  c.Height = height > 0 ? std::min(height, kMaxCoord) : 1;
  c.Pos = {};
  c.HideCount = 1;
  return true;
}

bool DestroyCaret() {
  TCaret& c = Caret();
  if (!c.Window) return false;
  // Forces Update to hide the caret. This must come before the record is cleared, as Update does
  // nothing without a window.
  c.HideCount = 1;
  Update();
  c = TCaret{};
  return true;
}

bool ShowCaret(HWND window) {
  TCaret& c = Caret();
  if (!c.Window || (window != 0 && window != c.Window)) return false;
  // Extra shows are not saved up: show, show, hide leaves the caret hidden.
  if (c.HideCount > 0) --c.HideCount;
  Update();
  return true;
}

bool HideCaret(HWND window) {
  TCaret& c = Caret();
  if (!c.Window || (window != 0 && window != c.Window)) return false;
  // The cap keeps the count from overflowing.
  if (c.HideCount < 1000000) ++c.HideCount;
  Update();
  return true;
}

bool SetCaretPos(int32_t x, int32_t y) {
  TCaret& c = Caret();
  if (!c.Window) return false;
  c.Pos = {ClampCoord(x), ClampCoord(y)};
  Update();
  return true;
}

TPoint GetCaretPos() { return Caret().Pos; }

TCaretState GetCaretState() {
  const TCaret& c = Caret();
  TCaretState s;
  s.Window = c.Window;
  s.Rect = Bounds(c.Pos.X, c.Pos.Y, c.Width, c.Height);
  s.Visible = c.Window != 0 && c.HideCount == 0;
  return s;
}
