// The headless screen: a screen without a display, for exact tests of windows, controls and
// forms. It has
// - a fake clock that moves only when told (AdvanceClock runs every timer that falls due on
//   the way, in order);
// - fixed font metrics: a font of P pixels (the absolute Height, 12 when it is 0) has cells P
//   high with the ascent P - P/5, single-byte characters (P+1)/2 wide and double-byte ones
//   twice that, whatever the face, weight or slant;
// - native windows whose surfaces are bitmaps drawn by the software rasteriser (characters as
//   solid blocks) through a recording device, so tests read back both the operations and the
//   pixels;
// - one monitor of 1024 x 768 with a work area of 1024 x 728 (changeable);
// - an in-memory clipboard;
// - scripted message boxes, input boxes and folder dialogs: answers queued by the test (or a
//   callback), and a record of every box shown; a box without a scripted answer gets its
//   default button and a dialog without one is cancelled;
// - input helpers that inject mouse and keyboard input and then run the message loop.
//
// Install it with InstallScreenDevice (the constructor does) before creating windows; the
// destructor uninstalls it and destroys every window.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/RasterDevice.h"
#include "platform/gui/RecordingDevice.h"
#include "platform/gui/ScreenDevice.h"

class THeadlessScreen;

class THeadlessNativeWindow : public TNativeWindow {
 public:
  // Surfaces are at most this many pixels wide and high (larger windows are cut).
  static constexpr int32_t kMaxSurface = 4096;

  THeadlessNativeWindow(THeadlessScreen& screen, HWND window, const TNativeWindowParams& params);
  ~THeadlessNativeWindow() override;

  void SetBounds(const TRect& screenBounds) override;
  void Show(bool activate) override;
  void Hide() override;
  void SetCaption(const std::string& caption) override { caption_ = caption; }
  void SetStyle(uint32_t style, uint32_t exStyle) override {
    style_ = style;
    exStyle_ = exStyle;
  }
  void Activate() override { ++activations_; }
  TPaintDevice& Surface() override { return recording_; }
  void Flush(const TRect& area) override;
  void SetCaret(const TRect* area) override;
  void SetMouseGrab(bool grab) override { grabbed_ = grab; }

  HWND Window() const { return window_; }
  const TRect& Bounds() const { return bounds_; }
  bool Visible() const { return visible_; }
  const std::string& Caption() const { return caption_; }
  uint32_t Style() const { return style_; }
  uint32_t ExStyle() const { return exStyle_; }
  int Activations() const { return activations_; }
  bool Grabbed() const { return grabbed_; }
  // The caret rectangle (window coordinates) while shown.
  const std::optional<TRect>& Caret() const { return caret_; }
  TRecordingDevice& Recording() { return recording_; }
  // The surface's pixels (window coordinates).
  TBitmap& Pixels() { return surface_; }
  // Everything flushed since the last ClearFlushed, as one region.
  const TRegion& Flushed() const { return flushed_; }
  void ClearFlushed() { flushed_.Clear(); }

 private:
  THeadlessScreen& screen_;
  HWND window_;
  TRect bounds_;
  bool visible_ = false;
  std::string caption_;
  uint32_t style_ = 0;
  uint32_t exStyle_ = 0;
  int activations_ = 0;
  bool grabbed_ = false;
  std::optional<TRect> caret_;
  TBitmap surface_;
  TRasterDevice raster_;
  TRecordingDevice recording_;
  TRegion flushed_;
};

// A message box as it was shown.
struct TShownMessageBox {
  HWND Owner = 0;
  std::string Text;
  std::string Caption;
  uint32_t Flags = 0;
  int Answer = 0;
  bool Scripted = false;  // answered from the script (else by its default button)
};

struct TShownDialog {
  std::string Kind;     // "InputQuery" or "BrowseForFolder"
  std::string Caption;
  std::string Prompt;   // the prompt, or the folder dialog's root
  bool Accepted = false;
  std::string Value;
};

class THeadlessScreen : public IScreenDevice {
 public:
  // Installs itself; the clock starts at 1,000,000 ms.
  THeadlessScreen();
  // Destroys every window, empties the queue and uninstalls itself.
  ~THeadlessScreen() override;

  // --- IScreenDevice ---
  uint64_t Milliseconds() override { return now_; }
  void WaitForInput(uint32_t timeoutMs) override;
  void WakeUp() override {}
  TTextMetric GetTextMetrics(const TFontDesc& font) override;
  TSize TextExtent(const TFontDesc& font, std::string_view cp932) override;
  std::vector<std::string> FontNames() override;
  std::unique_ptr<TNativeWindow> CreateNativeWindow(HWND window, const TNativeWindowParams& params) override;
  std::unique_ptr<TPaintDevice> CreateBitmapDevice(TBitmap& bitmap) override;
  void SetCursor(const TCursorImage* cursor) override;
  TPoint CursorPos() override { return cursorPos_; }
  void SetCursorPos(TPoint p) override { cursorPos_ = p; }
  std::vector<TMonitorInfo> Monitors() override { return monitors_; }
  void SetImeMode(HWND window, TImeMode mode, const std::string& imeName) override;
  void Beep(uint32_t type) override;
  std::vector<TClipboardItem> ReadClipboard() override { return clipboard_; }
  void WriteClipboard(const std::vector<TClipboardItem>& items) override { clipboard_ = items; }
  int MessageBox(HWND owner, const std::string& text, const std::string& caption, uint32_t flags) override;
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
  bool BrowseForFolder(HWND owner, const std::string& caption, const std::string& root, std::string& folder) override;

  // --- Clock ---
  // Moves the clock forward, stopping at every timer that falls due on the way to run the
  // message loop there, and runs it once more at the end.
  void AdvanceClock(uint32_t ms);
  // Moves the clock without running anything.
  void JumpClock(uint32_t ms) { now_ += ms; }

  // --- Input (each runs the message loop afterwards) ---
  void MoveMouse(TPoint screen);
  void MouseDown(TPoint screen, TMouseButton button = mbLeft);
  void MouseUp(TPoint screen, TMouseButton button = mbLeft);
  // Press and release at the point.
  void Click(TPoint screen, TMouseButton button = mbLeft);
  // Two clicks in a row without the clock moving.
  void DoubleClick(TPoint screen);
  void Wheel(TPoint screen, int32_t delta);
  // Client coordinates of a window to the screen.
  TPoint ScreenPoint(HWND window, TPoint client) const;
  void KeyDown(uint16_t vk);
  void KeyUp(uint16_t vk);
  // The modifiers of shift go down, then the key down and up, then the modifiers up.
  void PressKey(uint16_t vk, TShiftState shift = {});
  // As PressKey, with the character message the key makes between its down and up, as the
  // keyboard produces it: letters (upper case with Shift, control codes 1..26 with Ctrl),
  // digits, Space, Enter (13), Escape (27), Backspace (8) and Tab (9). Other keys make none.
  void TypeKey(uint16_t vk, TShiftState shift = {});
  // Character messages for each byte of the text (code page 932).
  void TypeText(std::string_view cp932);
  // Runs the message loop until nothing is waiting.
  void Process();

  // --- Windows ---
  THeadlessNativeWindow* NativeWindow(HWND topLevel) const;
  // The recording and pixels of the top-level window that shows the window.
  TRecordingDevice& Recording(HWND window) const;
  TBitmap& Pixels(HWND window) const;
  // Clears the recordings of every native window.
  void ClearRecordings();

  // --- Monitors, cursor, keyboard, beeps ---
  void SetMonitors(std::vector<TMonitorInfo> monitors) { monitors_ = std::move(monitors); }
  // Name of the cursor shown now ("IDC_ARROW", "DOWNCUREH", "" when hidden).
  const std::string& CursorName() const { return cursorName_; }
  TImeMode ImeModeOf(HWND window) const;
  const std::string& LastImeName() const { return lastImeName_; }
  int BeepCount() const { return beeps_; }

  // --- Dialog scripts ---
  void AnswerMessageBox(int answer) { boxAnswers_.push_back(answer); }
  // Answers the next input box: a text accepts it, nullopt cancels.
  void AnswerInputQuery(std::optional<std::string> value) { inputAnswers_.push_back(std::move(value)); }
  void AnswerFolder(std::optional<std::string> folder) { folderAnswers_.push_back(std::move(folder)); }
  // Called for each message box before the queue is consulted; answer 0 leaves it to the queue.
  std::function<int(const TShownMessageBox&)> OnMessageBox;
  const std::vector<TShownMessageBox>& MessageBoxes() const { return boxes_; }
  const std::vector<TShownDialog>& Dialogs() const { return dialogs_; }
  void ClearDialogs() {
    boxes_.clear();
    dialogs_.clear();
  }

 private:
  void Unregister(HWND window);
  friend class THeadlessNativeWindow;

  uint64_t now_ = 1000000;
  uint64_t idleWaits_ = 0;
  TPoint cursorPos_;
  std::string cursorName_;
  std::vector<TMonitorInfo> monitors_;
  std::map<HWND, THeadlessNativeWindow*> windows_;  // not owned: the window core owns them
  std::map<HWND, TImeMode> ime_;
  std::string lastImeName_;
  int beeps_ = 0;
  std::vector<TClipboardItem> clipboard_;
  std::deque<int> boxAnswers_;
  std::deque<std::optional<std::string>> inputAnswers_;
  std::deque<std::optional<std::string>> folderAnswers_;
  std::vector<TShownMessageBox> boxes_;
  std::vector<TShownDialog> dialogs_;
  IScreenDevice* previous_ = nullptr;
};
