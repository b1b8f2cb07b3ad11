// The screen: the one interface between the window core and what shows the windows. Two
// screens implement it: the headless screen (HeadlessScreen.h: fixed font metrics, recorded
// drawing, a fake clock, an in-memory clipboard, scripted message boxes) for exact tests, and
// the Qt screen for real windows. Everything above it (windows, messages, focus, capture,
// timers, scroll bars, caret, controls) is our own code and behaves the same on both.
//
// The screen provides: a clock, waiting for input, font metrics, native top-level windows with
// a paint surface each, paint devices for bitmaps, the mouse cursor, the monitors and their
// work areas, system metrics, the input-method mode, the beep, the clipboard's contents, and
// the message box and dialogs. It feeds input back through the window core's input functions
// (Input.h) and reports exposed, moved and closed native windows the same way.
//
// One screen is installed per process, on the screen thread, before any window exists.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/Messages.h"
#include "platform/gui/PaintDevice.h"
#include "platform/gui/Types.h"

class TBitmap;

// A monitor: its whole area and its work area (without task bars), screen coordinates.
struct TMonitorInfo {
  TRect Bounds;
  TRect WorkArea;
  bool Primary = false;
};

// A mouse cursor image: a standard shape the screen draws its own way, or our own picture.
enum TStandardCursor {
  scsNone,  // our own image
  scsArrow,
  scsIBeam,
  scsWait,
  scsCross,
  scsUpArrow,
  scsSizeNWSE,
  scsSizeNESW,
  scsSizeWE,
  scsSizeNS,
  scsSizeAll,
  scsNo,
  scsHand,
  scsAppStarting,
  scsHelp,
};

struct TCursorImage {
  std::string Name;                  // resource name or the standard shape's name
  TStandardCursor Standard = scsNone;
  int32_t Width = 0, Height = 0;
  TPoint HotSpot;
  std::vector<uint32_t> Pixels;      // 0xAARRGGBB, row by row; alpha 0 transparent
};

// Input-method modes a control asks for when it has the focus.
enum TImeMode { imDisable, imClose, imOpen, imDontCare, imSAlpha, imAlpha, imHira, imSKata, imKata, imChinese, imSHanguel, imHanguel };

// The data of one clipboard format.
struct TClipboardItem {
  uint32_t Format = 0;
  std::string FormatName;  // the registered name ("" for the standard formats)
  std::string Data;
};

// How a native window is made.
struct TNativeWindowParams {
  TRect Bounds;             // screen coordinates, the whole window
  std::string Caption;      // code page 932
  uint32_t Style = 0;       // WS_*
  uint32_t ExStyle = 0;     // WS_EX_*
  HWND Owner = 0;           // the window it stays above (popups), 0 for none
};

// A top-level window on the screen. Its surface covers the whole window (its own coordinates,
// (0, 0) at the top-left); the window core paints frames and client areas of the window and
// of all its child windows into it and then flushes what it painted.
class TNativeWindow {
 public:
  TNativeWindow() = default;
  TNativeWindow(const TNativeWindow&) = delete;
  TNativeWindow& operator=(const TNativeWindow&) = delete;
  virtual ~TNativeWindow() = default;

  virtual void SetBounds(const TRect& screenBounds) = 0;
  // Shows the window; with activate it takes the keyboard from other programs' windows.
  virtual void Show(bool activate) = 0;
  virtual void Hide() = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetStyle(uint32_t style, uint32_t exStyle) = 0;
  // Raises it above other windows and gives it the keyboard.
  virtual void Activate() = 0;
  // The surface is resized with the window and keeps its pixels where they overlap.
  virtual TPaintDevice& Surface() = 0;
  // The window core finished painting this part (window coordinates).
  virtual void Flush(const TRect& area) = 0;
  // The caret: a rectangle (window coordinates) to show blinking, or nullptr to hide it.
  virtual void SetCaret(const TRect* area) = 0;
  // Mouse input outside the window still reaches it while captured.
  virtual void SetMouseGrab(bool grab) = 0;
};

class IScreenDevice {
 public:
  IScreenDevice() = default;
  IScreenDevice(const IScreenDevice&) = delete;
  IScreenDevice& operator=(const IScreenDevice&) = delete;
  virtual ~IScreenDevice() = default;

  // --- Time and waiting ---
  // A monotonic clock in milliseconds.
  virtual uint64_t Milliseconds() = 0;
  // Waits until input may have arrived, a message was posted from another thread (WakeUp), or
  // the time passed; returns at once when input is already waiting. Native input is handed to
  // the window core (Input.h) from inside this call.
  virtual void WaitForInput(uint32_t timeoutMs) = 0;
  // Ends a WaitForInput early; may be called from any thread.
  virtual void WakeUp() = 0;

  // --- Fonts ---
  virtual TTextMetric GetTextMetrics(const TFontDesc& font) = 0;
  // Width and height of a single line of text (no tab expansion, no rotation).
  virtual TSize TextExtent(const TFontDesc& font, std::string_view cp932) = 0;
  // The font face names the screen offers (code page 932).
  virtual std::vector<std::string> FontNames() = 0;

  // --- Windows and bitmaps ---
  virtual std::unique_ptr<TNativeWindow> CreateNativeWindow(HWND window, const TNativeWindowParams& params) = 0;
  // A device drawing into the bitmap's pixels (the bitmap outlives it and keeps its size while
  // it exists).
  virtual std::unique_ptr<TPaintDevice> CreateBitmapDevice(TBitmap& bitmap) = 0;

  // --- Mouse ---
  virtual void SetCursor(const TCursorImage* cursor) = 0;  // nullptr hides it
  virtual TPoint CursorPos() = 0;
  virtual void SetCursorPos(TPoint p) = 0;

  // --- Monitors and metrics ---
  virtual std::vector<TMonitorInfo> Monitors() = 0;
  // A system metric (SM_*); the base answers the fixed values of SysMetrics.h.
  virtual int32_t SystemMetric(int index);
  // The longest time between the presses of a double click (milliseconds).
  virtual uint32_t DoubleClickTime() { return 500; }
  virtual uint32_t CaretBlinkTime() { return 530; }
  virtual int32_t PixelsPerInch() { return 96; }

  // --- Keyboard ---
  // The focused window asks for this input-method mode (imDontCare leaves it as it is).
  virtual void SetImeMode(HWND window, TImeMode mode, const std::string& imeName) = 0;
  virtual void Beep(uint32_t type) = 0;

  // --- Clipboard ---
  // Everything on the clipboard now.
  virtual std::vector<TClipboardItem> ReadClipboard() = 0;
  // Replaces the clipboard's contents.
  virtual void WriteClipboard(const std::vector<TClipboardItem>& items) = 0;

  // --- Dialogs ---
  // A message box (MB_* flags); answers the ID* of the button pressed.
  virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption, uint32_t flags) = 0;
  // The input box: true with the text when accepted, false when cancelled.
  virtual bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;
  // The folder dialog, starting at root (a folder, code page 932); true with the chosen folder.
  virtual bool BrowseForFolder(HWND owner, const std::string& caption, const std::string& root,
                               std::string& folder) = 0;
};

// Installs the screen (nullptr removes it); the caller keeps it alive while installed. Returns
// the previous one.
IScreenDevice* InstallScreenDevice(IScreenDevice* screen);
// The installed screen; raises EInvalidOperation "No screen is installed" without one.
IScreenDevice& ScreenDevice();
bool ScreenDeviceInstalled();
// True on the thread that installed the screen (the screen thread).
bool OnScreenThread();

// --- Message box flags and answers ---
inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_OKCANCEL = 0x00000001;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr uint32_t MB_YESNOCANCEL = 0x00000003;
inline constexpr uint32_t MB_YESNO = 0x00000004;
inline constexpr uint32_t MB_RETRYCANCEL = 0x00000005;
inline constexpr uint32_t MB_ICONHAND = 0x00000010;
inline constexpr uint32_t MB_ICONSTOP = 0x00000010;
inline constexpr uint32_t MB_ICONERROR = 0x00000010;
inline constexpr uint32_t MB_ICONQUESTION = 0x00000020;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x00000030;
inline constexpr uint32_t MB_ICONWARNING = 0x00000030;
inline constexpr uint32_t MB_ICONASTERISK = 0x00000040;
inline constexpr uint32_t MB_ICONINFORMATION = 0x00000040;
inline constexpr uint32_t MB_DEFBUTTON1 = 0x00000000;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x00000100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x00000200;
inline constexpr uint32_t MB_TYPEMASK = 0x0000000F;
inline constexpr uint32_t MB_ICONMASK = 0x000000F0;
inline constexpr uint32_t MB_DEFMASK = 0x00000F00;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The buttons of a message box type, in order, and the one its MB_DEFBUTTONn picks.
std::vector<int> MessageBoxButtons(uint32_t flags);
int MessageBoxDefaultButton(uint32_t flags);

// Beep types (MessageBeep).
inline constexpr uint32_t MB_BEEP_SIMPLE = 0xFFFFFFFFu;
