/*
 * Turns native mouse, keyboard and window events into window messages. Mouse and key events find a
 * target window, update the immediate key state where a key or button changed, and are queued
 * through Post. Queries that need an answer first, such as hit testing, cursor setting and mouse
 * activation, are sent directly; their handlers can destroy windows, so handles and records are
 * looked up again afterwards. A single static state remembers the hovered window and the last
 * press, and InputWindowDestroyed must be told of a destroyed window to keep it current.
 */
#include "platform/gui/Input.h"

#include <algorithm>
#include <cstdlib>

#include "platform/gui/Cursors.h"

#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/WindowPaint.h"
#include "platform/gui/WindowRecord.h"

namespace {

struct TInputState {
  HWND Hover = 0;
  // The last press, for double clicks.
  HWND LastDownWindow = 0;
  TMouseButton LastDownButton = mbLeft;
  uint32_t LastDownTime = 0;
  TPoint LastDownPos;
  bool LastWasDouble = false;
  // While this is false, the other press fields carry no meaning and no double click can result.
  bool HaveLastDown = false;
};

TInputState& State() {
  static TInputState state;
  return state;
}

uint16_t ButtonKey(TMouseButton b) { return b == mbLeft ? VK_LBUTTON : b == mbRight ? VK_RBUTTON : VK_MBUTTON; }

uint32_t ClientMessage(TMouseButton b, int kind) {  // kind 0 down, 1 up, 2 double
  const uint32_t base = b == mbLeft ? WM_LBUTTONDOWN : b == mbRight ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
  // Relies on the Windows numbering, where down, up and double click are consecutive for each
  // button: WM_LBUTTONDOWN is 0x0201, so kind 2 gives 0x0203, WM_LBUTTONDBLCLK.
  return base + static_cast<uint32_t>(kind);
}

uint32_t NonClientMessage(TMouseButton b, int kind) {
  // Only the left button's non-client messages matter to our windows (scroll bars).
  if (b != mbLeft) return 0;
  return kind == 0 ? WM_NCLBUTTONDOWN : kind == 1 ? WM_NCLBUTTONUP : WM_NCLBUTTONDBLCLK;
}

// MK_* flags of the keyboard and buttons as they are now.
uintptr_t CurrentKeys() {
  uintptr_t keys = 0;
  if (GetAsyncKeyState(VK_LBUTTON) < 0) keys |= MK_LBUTTON;
  if (GetAsyncKeyState(VK_RBUTTON) < 0) keys |= MK_RBUTTON;
  if (GetAsyncKeyState(VK_MBUTTON) < 0) keys |= MK_MBUTTON;
  if (GetAsyncKeyState(VK_SHIFT) < 0) keys |= MK_SHIFT;
  if (GetAsyncKeyState(VK_CONTROL) < 0) keys |= MK_CONTROL;
  return keys;
}

bool EnabledChain(HWND window) {
  // A window counts as enabled only if all its ancestors are too. A null window yields true, so
  // callers test for it first.
  for (HWND h = window; h; h = GetParent(h)) {
    if (!IsWindowEnabled(h)) return false;
  }
  return true;
}

// The window that gets the mouse at a screen point and its hit-test code.
HWND MouseTarget(TPoint screen, intptr_t& hitTest) {
  hitTest = HTCLIENT;
  // A capturing window gets the mouse wherever it is, as client area and without a hit test.
  if (HWND capture = GetCapture()) return capture;
  HWND h = WindowFromPoint(screen);
  while (h) {
    hitTest = SendMessage(h, WM_NCHITTEST, 0, PointToLParam(screen));
    if (hitTest != HTTRANSPARENT) break;
    // A transparent window passes the point to its parent, which is asked in turn; the result is 0
    // if none accepts it.
    h = GetParent(h);
  }
  return h;
}

void Post(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam, TPoint screen, uint16_t vk, bool down) {
  TMsg m;
  m.hwnd = window;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  m.pt = screen;
  // vk and down travel with the message so that the key state change stays in order with the
  // queue; a vk of 0 goes with messages that change no key.
  PostInputMessage(m, vk, down);
}

void UpdateHover(HWND target, TPoint screen) {
  TInputState& s = State();
  if (s.Hover == target) return;
  // The old window may have been destroyed since the last event, so it is checked before being
  // told that the mouse left.
  if (s.Hover && IsWindow(s.Hover)) Post(s.Hover, WM_MOUSELEAVE, 0, 0, screen, 0, false);
  s.Hover = target;
}

void SendSetCursor(HWND target, intptr_t hitTest, uint32_t mouseMsg) {
  // During a capture the cursor is left as the capturing window set it.
  if (GetCapture() || !target) return;
  SendMessage(target, WM_SETCURSOR, target, MakeLParam(static_cast<int32_t>(hitTest), static_cast<int32_t>(mouseMsg)));
}

HWND KeyTarget() {
  const HWND focus = GetFocus();
  return focus ? focus : GetActiveWindow();
}

}  // namespace

void InputWindowDestroyed(HWND window) {
  TInputState& s = State();
  if (s.Hover == window) s.Hover = 0;
  // Without this, a new window given the same handle could receive a double click begun on the old
  // one.
  if (s.LastDownWindow == window) s.HaveLastDown = false;
}

HWND MouseHoverWindow() { return State().Hover; }

void ResetInputState() { State() = TInputState{}; }

void InputMouseMove(TPoint screen) {
  intptr_t ht = HTCLIENT;
  const HWND target = MouseTarget(screen, ht);
  // Done before the enabled test, so the previous window gets its WM_MOUSELEAVE even when the
  // mouse moves onto a disabled one.
  UpdateHover(target, screen);
  if (!target || !EnabledChain(target)) return;
  SendSetCursor(target, ht, WM_MOUSEMOVE);
  // The WM_SETCURSOR handler ran synchronously and may have destroyed the target.
  if (!IsWindow(target)) return;
  if (ht == HTCLIENT || GetCapture() == target) {
    Post(target, WM_MOUSEMOVE, CurrentKeys(), PointToLParam(ScreenToClient(target, screen)), screen, 0, false);
  } else {
    Post(target, WM_NCMOUSEMOVE, static_cast<uintptr_t>(ht), PointToLParam(screen), screen, 0, false);
  }
}

void InputMouseButton(TPoint screen, TMouseButton button, bool down) {
  const uint16_t vk = ButtonKey(button);
  intptr_t ht = HTCLIENT;
  HWND target = MouseTarget(screen, ht);
  // Must precede CurrentKeys below, which reads this state for the message's MK_ flags.
  SetAsyncKeyDown(vk, down);
  UpdateHover(target, screen);
  if (!target || !EnabledChain(target)) {
    Post(0, 0, 0, 0, screen, vk, down);  // the button state still changes
    return;
  }
  const uint32_t time = GetTickCount();
  TInputState& s = State();
  int kind = down ? 0 : 1;
  if (down) {
    const uint32_t mouseMsg = ClientMessage(button, 0);
    SendSetCursor(target, ht, mouseMsg);
    const HWND top = GetTopLevelWindow(target);
    // Activation is asked for when the press falls in a top-level window that is not active, and
    // not during a capture. An answer that eats the press still queues the button state but
    // returns before the press is recorded, so it cannot start a double click.
    if (IsWindow(target) && !GetCapture() && top && top != GetActiveWindow()) {
      const intptr_t ma = SendMessage(target, WM_MOUSEACTIVATE, top, MakeLParam(static_cast<int32_t>(ht), static_cast<int32_t>(mouseMsg)));
      if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT) SetActiveWindow(top);
      if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT) {
        Post(0, 0, 0, 0, screen, vk, down);
        return;
      }
    }
    if (!IsWindow(target)) {
      Post(0, 0, 0, 0, screen, vk, down);
      return;
    }
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x00000040 is
    // 0x140, or 320 ms.
    const bool soon = s.HaveLastDown && time - s.LastDownTime <= GetDoubleClickTime();
    // The metrics give the full size of the area, so half is allowed on each side: a metric of 4
    // accepts 2 pixels either way. The 64-bit difference cannot overflow.
    const bool near = std::abs(int64_t{screen.X} - s.LastDownPos.X) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                      std::abs(int64_t{screen.Y} - s.LastDownPos.Y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    const bool same = s.HaveLastDown && s.LastDownWindow == target && s.LastDownButton == button;
    // A press after a double click starts afresh: four quick presses on one spot give down,
    // double, down, double. Windows whose class lacks CS_DBLCLKS get plain presses throughout.
    if (soon && near && same && !s.LastWasDouble && (GetClassStyle(target) & CS_DBLCLKS)) {
      kind = 2;
      s.LastWasDouble = true;
    } else {
      s.LastWasDouble = false;
    }
    s.HaveLastDown = true;
    s.LastDownWindow = target;
    s.LastDownButton = button;
    s.LastDownTime = time;
    s.LastDownPos = screen;
  }
  // The button's own flag is already in the key state of a press, gone from that of a release.
  const uintptr_t keys = CurrentKeys();
  if (ht == HTCLIENT || GetCapture() == target) {
    Post(target, ClientMessage(button, kind), keys, PointToLParam(ScreenToClient(target, screen)), screen, vk, down);
  } else if (const uint32_t nc = NonClientMessage(button, kind)) {
    Post(target, nc, static_cast<uintptr_t>(ht), PointToLParam(screen), screen, vk, down);
  } else {
    Post(0, 0, 0, 0, screen, vk, down);
  }
}

void InputMouseWheel(TPoint screen, int32_t delta) {
  const HWND target = KeyTarget();
  if (!target) return;
  // The delta travels in the signed high word of wParam, so it is limited to 16 bits. The wheel
  // goes to the keyboard's target, not to the window under the mouse.
  const int32_t d = std::clamp<int32_t>(delta, -32768, 32767);
  Post(target, WM_MOUSEWHEEL, MakeWParam(static_cast<int32_t>(CurrentKeys()), d), PointToLParam(screen), screen, 0, false);
}

void InputMouseLeft() { UpdateHover(0, GetCursorPos()); }

void InputKey(uint16_t vk, bool down) {
  // Read before the state is changed; afterwards a repeat could not be told from a first press.
  // Holding a key gives key data 1, then 1 with KF_REPEAT, and its release adds KF_UP.
  const bool wasDown = GetAsyncKeyState(vk) < 0;
  SetAsyncKeyDown(vk, down);
  const bool alt = GetAsyncKeyState(VK_MENU) < 0;
  const bool ctrl = GetAsyncKeyState(VK_CONTROL) < 0;
  // Alt with Ctrl is treated as an ordinary key, while F10 is a system key even without Alt.
  const bool system = (alt && !ctrl) || vk == VK_F10;
  uint32_t keyData = 1;
  if (alt) keyData |= KF_ALTDOWN;
  if (down) {
    if (wasDown) keyData |= KF_REPEAT;
  } else {
    keyData |= KF_REPEAT | KF_UP;
  }
  const uint32_t msg = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  Post(KeyTarget(), msg, vk, static_cast<intptr_t>(static_cast<int32_t>(keyData)), {}, vk, down);
}

void InputChar(uint8_t byte) {
  const bool alt = GetAsyncKeyState(VK_MENU) < 0;
  const bool ctrl = GetAsyncKeyState(VK_CONTROL) < 0;
  const uint32_t msg = (alt && !ctrl) ? WM_SYSCHAR : WM_CHAR;
  Post(KeyTarget(), msg, byte, alt ? static_cast<intptr_t>(KF_ALTDOWN | 1) : 1, {}, 0, false);
}

void InputText(std::string_view cp932) {
  // Each byte becomes its own message, so a double-byte character arrives as two in a row, lead
  // byte first. The cast keeps bytes above 0x7F from turning negative.
  for (char c : cp932) InputChar(static_cast<uint8_t>(c));
}

void NativeWindowExposed(HWND window, const TRect& area) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return;
  // The area is relative to the window's corner, while RedrawWindow takes client coordinates. With
  // the client at (4, 24), the corner (0, 0) becomes (-4, -24), which still covers the frame.
  const TRect inClient = OffsetRectBy(area, -r->Client.Left, -r->Client.Top);
  r->UpdateFrame = true;
  RedrawWindow(window, &inClient, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

void NativeWindowMoved(HWND window, const TRect& screenBounds) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || r->Parent) return;
  const TRect old = r->Rect;
  // An unchanged rectangle sends nothing, which also ends any echo of a move already recorded.
  if (old == screenBounds) return;
  r->Rect = Bounds(ClampCoord(screenBounds.Left), ClampCoord(screenBounds.Top), std::clamp(screenBounds.Width(), 0, kMaxCoord),
                   std::clamp(screenBounds.Height(), 0, kMaxCoord));
  const bool sized = old.Width() != r->Rect.Width() || old.Height() != r->Rect.Height();
  TWindowPos pos{window, r->Rect, SWP_NOZORDER | SWP_NOACTIVATE};
  if (sized) RecalcClient(window, false);
  SendMessage(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<intptr_t>(&pos));
  // The record is fetched anew after each sent message, since a handler may have destroyed the
  // window or changed its bounds.
  r = FindWindowRecord(window);
  if (!r) return;
  if (sized) {
    SendMessage(window, WM_SIZE, SIZE_RESTORED, MakeLParam(r->Client.Width(), r->Client.Height()));
    RedrawWindow(window, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  }
  r = FindWindowRecord(window);
  if (r) SendMessage(window, WM_MOVE, 0, MakeLParam(r->Rect.Left + r->Client.Left, r->Rect.Top + r->Client.Top));
}

void NativeWindowActivated(HWND window, bool active) {
  if (!IsWindow(window)) return;
  if (active) {
    SetActiveWindow(window);
    return;
  }
  TWindowRegistry& reg = TWindowRegistry::Instance();
  // A late deactivation is ignored when another window has already become active.
  if (reg.Active != window) return;
  // Active, and Focus below, are cleared before their messages are sent, so handlers already see
  // the new state. Focus is read after WM_ACTIVATE because that handler may move it.
  reg.Active = 0;
  SendMessage(window, WM_ACTIVATE, WA_INACTIVE, 0);
  if (reg.Focus && IsAncestorOrSelf(window, reg.Focus)) {
    const HWND focus = reg.Focus;
    reg.Focus = 0;
    SendMessage(focus, WM_KILLFOCUS, 0, 0);
  }
}

void NativeWindowCloseRequested(HWND window) {
  // Posted rather than sent, so the native callback returns before the window deals with the
  // request.
  if (IsWindow(window)) PostMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}
