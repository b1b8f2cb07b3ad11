// Window messages: the message record that the window core sends and posts, the message
// numbers (the system's WM_*, the controls' own CM_* notices and the CN_* notices reflected to a
// child), the notification, scroll, dialog-code, hit-test, style and virtual-key constants, and
// typed views of the message record for the handlers of each message.
//
// A typed view (TWMKey, TWMMouse, ...) refers to the TMessage it was made from: reading a field
// decodes WParam or LParam, and setting one (SetCharCode, Result) writes through, so a handler
// that discards a key or answers a query changes the message its sender sees.
//
// Text in character messages is code page 932 bytes: a double-byte character arrives as two
// WM_CHAR messages, the lead byte first.
#pragma once

#include <cstdint>

#include "platform/classlib/Sets.h"
#include "platform/gui/Types.h"

// A window: a 32-bit id from the window core's registry of live windows, 0 for none. A stale
// id finds no window and is refused; it is never a pointer.
using HWND = uint32_t;

struct TMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

// A queued message as the message loop takes it from the queue.
struct TMsg {
  HWND hwnd = 0;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  uint32_t time = 0;  // tick count when it was posted
  TPoint pt;          // mouse position (screen) when it was posted
};

// --- Packing of two 16-bit halves into a parameter ---
inline intptr_t MakeLParam(int32_t low, int32_t high) {
  return static_cast<intptr_t>(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFF)));
}
inline uintptr_t MakeWParam(int32_t low, int32_t high) {
  return static_cast<uintptr_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFF));
}
inline uint16_t LoWord(uintptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
inline uint16_t HiWord(uintptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }
// The signed halves (mouse coordinates may be negative).
inline int16_t LoSigned(uintptr_t v) { return static_cast<int16_t>(LoWord(v)); }
inline int16_t HiSigned(uintptr_t v) { return static_cast<int16_t>(HiWord(v)); }
// A point packed as two signed 16-bit halves (coordinates are clamped to that range).
intptr_t PointToLParam(TPoint p);
inline TPoint LParamToPoint(intptr_t l) { return {LoSigned(static_cast<uintptr_t>(l)), HiSigned(static_cast<uintptr_t>(l))}; }

// --- System messages ---
inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_CREATE = 0x0001;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_MOVE = 0x0003;
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_ACTIVATE = 0x0006;
inline constexpr uint32_t WM_SETFOCUS = 0x0007;
inline constexpr uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr uint32_t WM_ENABLE = 0x000A;
inline constexpr uint32_t WM_SETREDRAW = 0x000B;
inline constexpr uint32_t WM_SETTEXT = 0x000C;
inline constexpr uint32_t WM_GETTEXT = 0x000D;
inline constexpr uint32_t WM_GETTEXTLENGTH = 0x000E;
inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr uint32_t WM_SYSCOLORCHANGE = 0x0015;
inline constexpr uint32_t WM_SHOWWINDOW = 0x0018;
inline constexpr uint32_t WM_CANCELMODE = 0x001F;
inline constexpr uint32_t WM_SETCURSOR = 0x0020;
inline constexpr uint32_t WM_MOUSEACTIVATE = 0x0021;
inline constexpr uint32_t WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr uint32_t WM_CONTEXTMENU = 0x007B;
inline constexpr uint32_t WM_NCDESTROY = 0x0082;
inline constexpr uint32_t WM_NCCALCSIZE = 0x0083;
inline constexpr uint32_t WM_NCHITTEST = 0x0084;
inline constexpr uint32_t WM_NCPAINT = 0x0085;
inline constexpr uint32_t WM_GETDLGCODE = 0x0087;
inline constexpr uint32_t WM_NCMOUSEMOVE = 0x00A0;
inline constexpr uint32_t WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr uint32_t WM_NCLBUTTONUP = 0x00A2;
inline constexpr uint32_t WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr uint32_t WM_KEYFIRST = 0x0100;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_CHAR = 0x0102;
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr uint32_t WM_SYSCHAR = 0x0106;
inline constexpr uint32_t WM_KEYLAST = 0x0108;
inline constexpr uint32_t WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr uint32_t WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr uint32_t WM_IME_COMPOSITION = 0x010F;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_HSCROLL = 0x0114;
inline constexpr uint32_t WM_VSCROLL = 0x0115;
inline constexpr uint32_t WM_MOUSEFIRST = 0x0200;
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
inline constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr uint32_t WM_MOUSELAST = 0x020A;
inline constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
inline constexpr uint32_t WM_IME_CHAR = 0x0286;
inline constexpr uint32_t WM_MOUSELEAVE = 0x02A3;
inline constexpr uint32_t WM_CUT = 0x0300;
inline constexpr uint32_t WM_COPY = 0x0301;
inline constexpr uint32_t WM_PASTE = 0x0302;
inline constexpr uint32_t WM_CLEAR = 0x0303;
inline constexpr uint32_t WM_UNDO = 0x0304;
// First private message number; the controls' private messages are WM_USER + n.
inline constexpr uint32_t WM_USER = 0x0400;
// The private messages the data-aware controls post to themselves:
// 1124: move a size grip to another corner (WParam 0 left, 1 right, 2 top, 3 bottom); also the
// grid's deferred layout, at most one queued.
inline constexpr uint32_t WM_SIZEGRIP_OR_LAYOUT = WM_USER + 100;
// 1125: an edit's image changed (lay out again); a drop-down calendar or calculator closes
// without accepting.
inline constexpr uint32_t WM_IMAGE_OR_CLOSEUP = WM_USER + 101;
// 1126: posted after a drop-down closed, so that the press that closed it does not reopen it.
inline constexpr uint32_t WM_DROPDOWN_CLOSED = WM_USER + 102;

// Edit-control messages (the standard edits answer them).
inline constexpr uint32_t EM_GETSEL = 0x00B0;
inline constexpr uint32_t EM_SETSEL = 0x00B1;
inline constexpr uint32_t EM_GETRECT = 0x00B2;
inline constexpr uint32_t EM_SETRECT = 0x00B3;
inline constexpr uint32_t EM_SETRECTNP = 0x00B4;
inline constexpr uint32_t EM_SCROLLCARET = 0x00B7;
inline constexpr uint32_t EM_GETMODIFY = 0x00B8;
inline constexpr uint32_t EM_SETMODIFY = 0x00B9;
inline constexpr uint32_t EM_REPLACESEL = 0x00C2;
inline constexpr uint32_t EM_LIMITTEXT = 0x00C5;
inline constexpr uint32_t EM_CANUNDO = 0x00C6;
inline constexpr uint32_t EM_UNDO = 0x00C7;
inline constexpr uint32_t EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr uint32_t EM_SETREADONLY = 0x00CF;
inline constexpr uint32_t EM_SETMARGINS = 0x00D3;
inline constexpr uint32_t EM_GETMARGINS = 0x00D4;

// Notification codes carried in the high word of WM_COMMAND's WParam.
inline constexpr uint16_t EN_SETFOCUS = 0x0100;
inline constexpr uint16_t EN_KILLFOCUS = 0x0200;
inline constexpr uint16_t EN_CHANGE = 0x0300;
inline constexpr uint16_t EN_UPDATE = 0x0400;
inline constexpr uint16_t EN_MAXTEXT = 0x0501;
inline constexpr uint16_t BN_CLICKED = 0;

// --- The controls' notices (CM_*) and the notices reflected to a child (CN_*) ---
inline constexpr uint32_t CM_BASE = 0xB000;
inline constexpr uint32_t CM_ACTIVATE = CM_BASE + 0;
inline constexpr uint32_t CM_DEACTIVATE = CM_BASE + 1;
inline constexpr uint32_t CM_GOTFOCUS = CM_BASE + 2;
inline constexpr uint32_t CM_LOSTFOCUS = CM_BASE + 3;
inline constexpr uint32_t CM_CANCELMODE = CM_BASE + 4;
inline constexpr uint32_t CM_DIALOGKEY = CM_BASE + 5;
inline constexpr uint32_t CM_DIALOGCHAR = CM_BASE + 6;
inline constexpr uint32_t CM_FOCUSCHANGED = CM_BASE + 7;
inline constexpr uint32_t CM_PARENTFONTCHANGED = CM_BASE + 8;
inline constexpr uint32_t CM_PARENTCOLORCHANGED = CM_BASE + 9;
inline constexpr uint32_t CM_HITTEST = CM_BASE + 10;
inline constexpr uint32_t CM_VISIBLECHANGED = CM_BASE + 11;
inline constexpr uint32_t CM_ENABLEDCHANGED = CM_BASE + 12;
inline constexpr uint32_t CM_COLORCHANGED = CM_BASE + 13;
inline constexpr uint32_t CM_FONTCHANGED = CM_BASE + 14;
inline constexpr uint32_t CM_CURSORCHANGED = CM_BASE + 15;
inline constexpr uint32_t CM_CTL3DCHANGED = CM_BASE + 16;
inline constexpr uint32_t CM_PARENTCTL3DCHANGED = CM_BASE + 17;
inline constexpr uint32_t CM_TEXTCHANGED = CM_BASE + 18;
inline constexpr uint32_t CM_MOUSEENTER = CM_BASE + 19;
inline constexpr uint32_t CM_MOUSELEAVE = CM_BASE + 20;
inline constexpr uint32_t CM_BUTTONPRESSED = CM_BASE + 24;
inline constexpr uint32_t CM_SHOWINGCHANGED = CM_BASE + 25;
inline constexpr uint32_t CM_ENTER = CM_BASE + 26;
inline constexpr uint32_t CM_EXIT = CM_BASE + 27;
inline constexpr uint32_t CM_DESIGNHITTEST = CM_BASE + 28;
inline constexpr uint32_t CM_WANTSPECIALKEY = CM_BASE + 30;
inline constexpr uint32_t CM_RELEASE = CM_BASE + 33;
inline constexpr uint32_t CM_SHOWHINTCHANGED = CM_BASE + 34;
inline constexpr uint32_t CM_PARENTSHOWHINTCHANGED = CM_BASE + 35;
inline constexpr uint32_t CM_SYSCOLORCHANGE = CM_BASE + 36;
inline constexpr uint32_t CM_TABSTOPCHANGED = CM_BASE + 40;
inline constexpr uint32_t CM_CONTROLLISTCHANGE = CM_BASE + 44;
inline constexpr uint32_t CM_CHILDKEY = CM_BASE + 46;
inline constexpr uint32_t CM_HINTSHOW = CM_BASE + 48;
inline constexpr uint32_t CM_RECREATEWND = CM_BASE + 51;
inline constexpr uint32_t CM_INVALIDATE = CM_BASE + 52;
inline constexpr uint32_t CM_CONTROLCHANGE = CM_BASE + 54;
inline constexpr uint32_t CM_CHANGED = CM_BASE + 55;
inline constexpr uint32_t CM_BORDERCHANGED = CM_BASE + 59;
inline constexpr uint32_t CM_BIDIMODECHANGED = CM_BASE + 60;
inline constexpr uint32_t CM_PARENTBIDIMODECHANGED = CM_BASE + 61;
inline constexpr uint32_t CM_ACTIONUPDATE = CM_BASE + 63;
inline constexpr uint32_t CM_ACTIONEXECUTE = CM_BASE + 64;
inline constexpr uint32_t CM_HINTSHOWPAUSE = CM_BASE + 65;
inline constexpr uint32_t CM_MOUSEWHEEL = CM_BASE + 67;
inline constexpr uint32_t CM_PARENTCHANGED = CM_BASE + 68;
inline constexpr uint32_t CM_IMECHANGED = CM_BASE + 69;

// A message sent to a parent (WM_COMMAND, WM_HSCROLL, WM_VSCROLL, keys) that the parent passes
// back to the child control that caused it, as CN_BASE + the message number.
inline constexpr uint32_t CN_BASE = 0xBC00;
inline constexpr uint32_t CN_COMMAND = CN_BASE + WM_COMMAND;
inline constexpr uint32_t CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
inline constexpr uint32_t CN_KEYUP = CN_BASE + WM_KEYUP;
inline constexpr uint32_t CN_CHAR = CN_BASE + WM_CHAR;
inline constexpr uint32_t CN_SYSKEYDOWN = CN_BASE + WM_SYSKEYDOWN;
inline constexpr uint32_t CN_SYSCHAR = CN_BASE + WM_SYSCHAR;
inline constexpr uint32_t CN_HSCROLL = CN_BASE + WM_HSCROLL;
inline constexpr uint32_t CN_VSCROLL = CN_BASE + WM_VSCROLL;

// --- Scroll bars ---
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;
inline constexpr int SB_BOTH = 3;
// Scroll request codes (low word of WM_HSCROLL / WM_VSCROLL WParam).
inline constexpr uint16_t SB_LINEUP = 0;
inline constexpr uint16_t SB_LINELEFT = 0;
inline constexpr uint16_t SB_LINEDOWN = 1;
inline constexpr uint16_t SB_LINERIGHT = 1;
inline constexpr uint16_t SB_PAGEUP = 2;
inline constexpr uint16_t SB_PAGELEFT = 2;
inline constexpr uint16_t SB_PAGEDOWN = 3;
inline constexpr uint16_t SB_PAGERIGHT = 3;
inline constexpr uint16_t SB_THUMBPOSITION = 4;
inline constexpr uint16_t SB_THUMBTRACK = 5;
inline constexpr uint16_t SB_TOP = 6;
inline constexpr uint16_t SB_LEFT = 6;
inline constexpr uint16_t SB_BOTTOM = 7;
inline constexpr uint16_t SB_RIGHT = 7;
inline constexpr uint16_t SB_ENDSCROLL = 8;

// --- Dialog codes (answers to WM_GETDLGCODE) ---
inline constexpr intptr_t DLGC_WANTARROWS = 0x0001;
inline constexpr intptr_t DLGC_WANTTAB = 0x0002;
inline constexpr intptr_t DLGC_WANTALLKEYS = 0x0004;
inline constexpr intptr_t DLGC_WANTMESSAGE = 0x0004;
inline constexpr intptr_t DLGC_HASSETSEL = 0x0008;
inline constexpr intptr_t DLGC_BUTTON = 0x2000;
inline constexpr intptr_t DLGC_WANTCHARS = 0x0080;

// --- Mouse key flags (WParam of mouse messages) ---
inline constexpr uint32_t MK_LBUTTON = 0x0001;
inline constexpr uint32_t MK_RBUTTON = 0x0002;
inline constexpr uint32_t MK_SHIFT = 0x0004;
inline constexpr uint32_t MK_CONTROL = 0x0008;
inline constexpr uint32_t MK_MBUTTON = 0x0010;
// One notch of the mouse wheel.
inline constexpr int WHEEL_DELTA = 120;

// --- Hit-test codes (answers to WM_NCHITTEST) ---
inline constexpr intptr_t HTERROR = -2;
inline constexpr intptr_t HTTRANSPARENT = -1;
inline constexpr intptr_t HTNOWHERE = 0;
inline constexpr intptr_t HTCLIENT = 1;
inline constexpr intptr_t HTCAPTION = 2;
inline constexpr intptr_t HTHSCROLL = 6;
inline constexpr intptr_t HTVSCROLL = 7;
inline constexpr intptr_t HTBORDER = 18;

// --- Mouse activation (answers to WM_MOUSEACTIVATE) ---
inline constexpr intptr_t MA_ACTIVATE = 1;
inline constexpr intptr_t MA_ACTIVATEANDEAT = 2;
inline constexpr intptr_t MA_NOACTIVATE = 3;
inline constexpr intptr_t MA_NOACTIVATEANDEAT = 4;

// WM_ACTIVATE states.
inline constexpr uint16_t WA_INACTIVE = 0;
inline constexpr uint16_t WA_ACTIVE = 1;
inline constexpr uint16_t WA_CLICKACTIVE = 2;

// WM_SIZE kinds.
inline constexpr uintptr_t SIZE_RESTORED = 0;
inline constexpr uintptr_t SIZE_MINIMIZED = 1;
inline constexpr uintptr_t SIZE_MAXIMIZED = 2;

// WM_SYSCOMMAND commands.
inline constexpr uintptr_t SC_MINIMIZE = 0xF020;
inline constexpr uintptr_t SC_MAXIMIZE = 0xF030;
inline constexpr uintptr_t SC_CLOSE = 0xF060;
inline constexpr uintptr_t SC_RESTORE = 0xF120;

// --- Virtual keys ---
inline constexpr uint16_t VK_LBUTTON = 0x01;
inline constexpr uint16_t VK_RBUTTON = 0x02;
inline constexpr uint16_t VK_CANCEL = 0x03;
inline constexpr uint16_t VK_MBUTTON = 0x04;
inline constexpr uint16_t VK_BACK = 0x08;
inline constexpr uint16_t VK_TAB = 0x09;
inline constexpr uint16_t VK_CLEAR = 0x0C;
inline constexpr uint16_t VK_RETURN = 0x0D;
inline constexpr uint16_t VK_SHIFT = 0x10;
inline constexpr uint16_t VK_CONTROL = 0x11;
inline constexpr uint16_t VK_MENU = 0x12;
inline constexpr uint16_t VK_PAUSE = 0x13;
inline constexpr uint16_t VK_CAPITAL = 0x14;
inline constexpr uint16_t VK_KANA = 0x15;
inline constexpr uint16_t VK_KANJI = 0x19;
inline constexpr uint16_t VK_ESCAPE = 0x1B;
inline constexpr uint16_t VK_CONVERT = 0x1C;
inline constexpr uint16_t VK_NONCONVERT = 0x1D;
inline constexpr uint16_t VK_SPACE = 0x20;
inline constexpr uint16_t VK_PRIOR = 0x21;
inline constexpr uint16_t VK_NEXT = 0x22;
inline constexpr uint16_t VK_END = 0x23;
inline constexpr uint16_t VK_HOME = 0x24;
inline constexpr uint16_t VK_LEFT = 0x25;
inline constexpr uint16_t VK_UP = 0x26;
inline constexpr uint16_t VK_RIGHT = 0x27;
inline constexpr uint16_t VK_DOWN = 0x28;
inline constexpr uint16_t VK_EXECUTE = 0x2B;
inline constexpr uint16_t VK_INSERT = 0x2D;
inline constexpr uint16_t VK_DELETE = 0x2E;
inline constexpr uint16_t VK_HELP = 0x2F;
// '0'..'9' and 'A'..'Z' are their ASCII codes.
inline constexpr uint16_t VK_LWIN = 0x5B;
inline constexpr uint16_t VK_APPS = 0x5D;
inline constexpr uint16_t VK_NUMPAD0 = 0x60;
inline constexpr uint16_t VK_MULTIPLY = 0x6A;
inline constexpr uint16_t VK_ADD = 0x6B;
inline constexpr uint16_t VK_SUBTRACT = 0x6D;
inline constexpr uint16_t VK_DECIMAL = 0x6E;
inline constexpr uint16_t VK_DIVIDE = 0x6F;
inline constexpr uint16_t VK_F1 = 0x70;
inline constexpr uint16_t VK_F2 = 0x71;
inline constexpr uint16_t VK_F3 = 0x72;
inline constexpr uint16_t VK_F4 = 0x73;
inline constexpr uint16_t VK_F5 = 0x74;
inline constexpr uint16_t VK_F10 = 0x79;
inline constexpr uint16_t VK_F12 = 0x7B;
inline constexpr uint16_t VK_NUMLOCK = 0x90;
inline constexpr uint16_t VK_SCROLL = 0x91;
inline constexpr uint16_t VK_LSHIFT = 0xA0;
inline constexpr uint16_t VK_RSHIFT = 0xA1;
inline constexpr uint16_t VK_LCONTROL = 0xA2;
inline constexpr uint16_t VK_RCONTROL = 0xA3;
inline constexpr uint16_t VK_LMENU = 0xA4;
inline constexpr uint16_t VK_RMENU = 0xA5;
inline constexpr uint16_t VK_OEM_1 = 0xBA;
inline constexpr uint16_t VK_OEM_PLUS = 0xBB;
inline constexpr uint16_t VK_OEM_COMMA = 0xBC;
inline constexpr uint16_t VK_OEM_MINUS = 0xBD;
inline constexpr uint16_t VK_OEM_PERIOD = 0xBE;
inline constexpr uint16_t VK_OEM_2 = 0xBF;
inline constexpr uint16_t VK_OEM_3 = 0xC0;
inline constexpr uint16_t VK_OEM_4 = 0xDB;
inline constexpr uint16_t VK_OEM_5 = 0xDC;
inline constexpr uint16_t VK_OEM_6 = 0xDD;
inline constexpr uint16_t VK_OEM_7 = 0xDE;  // the quote key (222)
inline constexpr uint16_t VK_PROCESSKEY = 0xE5;

// Key data (LParam of key messages): bit 29 Alt held, bit 30 the key was already down, bit 31
// released.
inline constexpr uint32_t KF_ALTDOWN = 0x20000000u;
inline constexpr uint32_t KF_REPEAT = 0x40000000u;
inline constexpr uint32_t KF_UP = 0x80000000u;

// --- Modifier and button state of an input event ---
enum TShiftStateFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateFlag>;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// The conversions between shift states, MK_* flags and key data are in Keyboard.h.

// --- Typed views of TMessage ---

struct TWMKey {  // WM_KEYDOWN/UP, WM_CHAR, WM_SYSKEYDOWN/UP, WM_SYSCHAR, CN_*, CM_DIALOGKEY ...
  TMessage& Message;
  uint16_t CharCode() const { return LoWord(Message.WParam); }
  void SetCharCode(uint16_t code) { Message.WParam = code; }
  intptr_t KeyData() const { return Message.LParam; }
  intptr_t& Result() { return Message.Result; }
};
using TWMChar = TWMKey;

struct TWMMouse {  // WM_xBUTTONDOWN/UP/DBLCLK, WM_MOUSEMOVE: position in client coordinates
  TMessage& Message;
  uint32_t Keys() const { return static_cast<uint32_t>(Message.WParam); }
  int32_t XPos() const { return LoSigned(static_cast<uintptr_t>(Message.LParam)); }
  int32_t YPos() const { return HiSigned(static_cast<uintptr_t>(Message.LParam)); }
  TPoint Pos() const { return LParamToPoint(Message.LParam); }
  void SetPos(TPoint p) { Message.LParam = PointToLParam(p); }
  intptr_t& Result() { return Message.Result; }
};

struct TWMMouseWheel {  // WM_MOUSEWHEEL: position in screen coordinates
  TMessage& Message;
  uint32_t Keys() const { return LoWord(Message.WParam); }
  int16_t WheelDelta() const { return HiSigned(Message.WParam); }
  TPoint Pos() const { return LParamToPoint(Message.LParam); }
  intptr_t& Result() { return Message.Result; }
};

struct TCMMouseWheel {  // CM_MOUSEWHEEL: WParam shift state bits and delta, LParam screen point
  TMessage& Message;
  TShiftState ShiftState() const { return TShiftState::FromBits(LoWord(Message.WParam)); }
  int16_t WheelDelta() const { return HiSigned(Message.WParam); }
  TPoint Pos() const { return LParamToPoint(Message.LParam); }
  intptr_t& Result() { return Message.Result; }
};

struct TWMScroll {  // WM_HSCROLL/WM_VSCROLL, CN_HSCROLL/CN_VSCROLL
  TMessage& Message;
  uint16_t ScrollCode() const { return LoWord(Message.WParam); }
  // The 16-bit position of SB_THUMBPOSITION / SB_THUMBTRACK; GetScrollInfo gives 32 bits.
  int16_t Pos() const { return HiSigned(Message.WParam); }
  // The scroll-bar control that sent it; 0 for a window's own scroll bar.
  HWND ScrollBar() const { return static_cast<HWND>(Message.LParam); }
  intptr_t& Result() { return Message.Result; }
};

struct TWMSize {
  TMessage& Message;
  uintptr_t SizeType() const { return Message.WParam; }
  int32_t Width() const { return LoWord(static_cast<uintptr_t>(Message.LParam)); }
  int32_t Height() const { return HiWord(static_cast<uintptr_t>(Message.LParam)); }
};

struct TWMSetFocus {  // WM_SETFOCUS: the window that lost the focus
  TMessage& Message;
  HWND FocusedWnd() const { return static_cast<HWND>(Message.WParam); }
};

struct TWMKillFocus {  // WM_KILLFOCUS: the window that receives the focus (0 for none)
  TMessage& Message;
  HWND FocusedWnd() const { return static_cast<HWND>(Message.WParam); }
};

struct TWMTimer {
  TMessage& Message;
  uintptr_t TimerID() const { return Message.WParam; }
};

struct TWMSetCursor {
  TMessage& Message;
  HWND CursorWnd() const { return static_cast<HWND>(Message.WParam); }
  int16_t HitTest() const { return LoSigned(static_cast<uintptr_t>(Message.LParam)); }
  uint16_t MouseMsg() const { return HiWord(static_cast<uintptr_t>(Message.LParam)); }
  intptr_t& Result() { return Message.Result; }
};

struct TWMCommand {
  TMessage& Message;
  uint16_t ItemID() const { return LoWord(Message.WParam); }
  uint16_t NotifyCode() const { return HiWord(Message.WParam); }
  HWND Ctl() const { return static_cast<HWND>(Message.LParam); }
  intptr_t& Result() { return Message.Result; }
};

struct TWMNCHitTest {  // screen coordinates
  TMessage& Message;
  TPoint Pos() const { return LParamToPoint(Message.LParam); }
  intptr_t& Result() { return Message.Result; }
};

struct TWMGetDlgCode {
  TMessage& Message;
  intptr_t& Result() { return Message.Result; }
};

class TControl;

struct TCMCancelMode {  // CM_CANCELMODE: the control that caused it
  TMessage& Message;
  TControl* Sender() const { return reinterpret_cast<TControl*>(Message.LParam); }
};

struct TCMFocusChanged {
  TMessage& Message;
  TControl* Sender() const { return reinterpret_cast<TControl*>(Message.LParam); }
};

struct TCMHitTest {  // CM_HITTEST, CM_DESIGNHITTEST: client coordinates; Result 1 claims it
  TMessage& Message;
  int32_t XPos() const { return LoSigned(static_cast<uintptr_t>(Message.LParam)); }
  int32_t YPos() const { return HiSigned(static_cast<uintptr_t>(Message.LParam)); }
  TPoint Pos() const { return LParamToPoint(Message.LParam); }
  intptr_t& Result() { return Message.Result; }
};

struct THintInfo;

struct TCMHintShow {  // CM_HINTSHOW: Result non-zero refuses the hint
  TMessage& Message;
  THintInfo* HintInfo() const { return reinterpret_cast<THintInfo*>(Message.LParam); }
  intptr_t& Result() { return Message.Result; }
};

struct TCMHintShowPause {  // CM_HINTSHOWPAUSE: WParam non-zero when a hint was just shown
  TMessage& Message;
  bool WasActive() const { return Message.WParam != 0; }
  int* Pause() const { return reinterpret_cast<int*>(Message.LParam); }
};

// Convenience to build a message record.
inline TMessage MakeMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0) {
  return TMessage{msg, wParam, lParam, 0};
}
