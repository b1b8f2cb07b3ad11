/*
 * Simulates a display in memory: each native window owns a bitmap, and drawing goes through its
 * recording device to the rasteriser and so to that bitmap. The screen keeps a map from window
 * handles to these native windows, which enter on creation and leave in their destructor. Input
 * helpers inject events and then run the message loop, whose waits and timers read the fake clock
 * held here. Dialog calls take their answers from queues and leave a record. The constructor
 * installs the screen and resets the shared input state; the destructor destroys the windows
 * before it puts the previous device back.
 */
#include "platform/gui/HeadlessScreen.h"

#include <algorithm>

#include "platform/gui/Graphics.h"
#include "platform/gui/GuiErrors.h"
#include "platform/gui/Input.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowCore.h"
#include "platform/text/Cp932.h"

namespace {

// Waits without any message or timer before the loop is taken to be stuck.
constexpr uint64_t kMaxIdleWaits = 10000;

// Positive and negative heights give the same size, so -16 and 16 are both 16 pixels. The negation
// runs in 64 bits because the lowest int32_t has no positive counterpart. The cap of 10000 keeps
// the metrics computed from it far from overflow.
int32_t PixelSize(const TFontDesc& font) {
  const int64_t h = font.Height < 0 ? -int64_t{font.Height} : font.Height;
  return h == 0 ? 12 : static_cast<int32_t>(std::min<int64_t>(h, 10000));
}

// Rounds up, so 15 and 16 pixels both give 8. Metrics and text extents share it and therefore
// agree.
int32_t HalfWidth(int32_t pixels) { return (pixels + 1) / 2; }

}  // namespace

// --- THeadlessNativeWindow ---

THeadlessNativeWindow::THeadlessNativeWindow(THeadlessScreen& screen, HWND window, const TNativeWindowParams& params)
    : screen_(screen),
      window_(window),
      bounds_(params.Bounds),
      caption_(params.Caption),
      style_(params.Style),
      exStyle_(params.ExStyle),
      raster_(surface_),
      recording_(raster_) {
  // Only the surface is cut; bounds_ keeps the requested size. A window 5000 wide reports 5000 but
  // has 4096 columns of pixels, and a negative width or height becomes 0.
  surface_.SetSize(std::clamp(bounds_.Width(), 0, kMaxSurface), std::clamp(bounds_.Height(), 0, kMaxSurface));
}

// The screen's map holds a bare pointer to this window, which would dangle if the entry stayed.
THeadlessNativeWindow::~THeadlessNativeWindow() { screen_.Unregister(window_); }

void THeadlessNativeWindow::SetBounds(const TRect& screenBounds) {
  bounds_ = screenBounds;
  surface_.SetSize(std::clamp(bounds_.Width(), 0, kMaxSurface), std::clamp(bounds_.Height(), 0, kMaxSurface));
}

void THeadlessNativeWindow::Show(bool activate) {
  visible_ = true;
  // Activation is only counted here; no focus moves.
  if (activate) ++activations_;
}

void THeadlessNativeWindow::Hide() { visible_ = false; }

// Drawing has already reached the surface by now, so a flush only adds its area to the region that
// tests inspect.
void THeadlessNativeWindow::Flush(const TRect& area) { flushed_.Union(area); }

void THeadlessNativeWindow::SetCaret(const TRect* area) {
  // A null area means that the caret is hidden.
  if (area) {
    caret_ = *area;
  } else {
    caret_.reset();
  }
}

// --- THeadlessScreen ---

THeadlessScreen::THeadlessScreen() {
  monitors_.push_back({Rect(0, 0, 1024, 768), Rect(0, 0, 1024, 728), true});
  // The device installed before is kept for the destructor, so nested screens must be destroyed in
  // the reverse order of their creation.
  previous_ = InstallScreenDevice(this);
  ResetKeyboardState();
  ResetInputState();
  ResetMessageQueue();
}

THeadlessScreen::~THeadlessScreen() {
  // Must come first: the native windows' destructors still call Unregister, which needs windows_
  // alive.
  DestroyAllWindows();
  ResetMessageQueue();
  ResetKeyboardState();
  ResetInputState();
  InstallScreenDevice(previous_);
}

void THeadlessScreen::Unregister(HWND window) { windows_.erase(window); }

void THeadlessScreen::WaitForInput(uint32_t timeoutMs) {
  // Time passes at once: waiting moves the clock to when the loop wanted to look again.
  now_ += std::min<uint32_t>(timeoutMs, 1000);
  // A queued message or a pending timer, even one far ahead, counts as a reason to go on waiting.
  // Only consecutive waits with neither add up, and the 10001st throws instead of hanging the
  // test.
  uint64_t due = 0;
  if (QueuedMessageCount() == 0 && !NextTimerDue(due)) {
    if (++idleWaits_ > kMaxIdleWaits) {
      // Cleared before the throw, so a later loop gets its full allowance again.
      idleWaits_ = 0;
      throw EInvalidOperation("The headless screen's message loop waits for input that never comes");
    }
  } else {
    idleWaits_ = 0;
  }
}

TTextMetric THeadlessScreen::GetTextMetrics(const TFontDesc& font) {
  const int32_t p = PixelSize(font);
  TTextMetric tm;
  tm.Height = p;
  // Integer division rounds the descent down and the ascent takes the rest: 16 pixels give descent
  // 3, ascent 13, average width 8 and maximum width 16.
  tm.Descent = p / 5;
  tm.Ascent = p - tm.Descent;
  tm.AveCharWidth = HalfWidth(p);
  tm.MaxCharWidth = 2 * HalfWidth(p);
  return tm;
}

// Walks the text by characters, not bytes. With a 12-pixel font, one single-byte and one
// double-byte character measure 6 + 12 = 18. An empty text is 0 wide but still p high. The sum is
// 64-bit and saturates when it is returned.
TSize THeadlessScreen::TextExtent(const TFontDesc& font, std::string_view cp932) {
  const int32_t p = PixelSize(font);
  int64_t width = 0;
  for (size_t i = 0; i < cp932.size();) {
    const size_t n = mbcs::CharLength(cp932, i);
    width += (n == 2 ? 2 : 1) * int64_t{HalfWidth(p)};
    i += n;
  }
  return {SaturateInt(width), p};
}

std::vector<std::string> THeadlessScreen::FontNames() {
  return {kMSPGothic, kMSGothic, "Arial", "Courier New", "MS Sans Serif"};
}

std::unique_ptr<TNativeWindow> THeadlessScreen::CreateNativeWindow(HWND window, const TNativeWindowParams& params) {
  auto native = std::make_unique<THeadlessNativeWindow>(*this, window, params);
  // The caller receives ownership; the map only observes until the window's destructor removes the
  // entry.
  windows_[window] = native.get();
  return native;
}

std::unique_ptr<TPaintDevice> THeadlessScreen::CreateBitmapDevice(TBitmap& bitmap) {
  // Bitmaps are drawn without a recording device, so operations on them do not show up in
  // Recording.
  return std::make_unique<TRasterDevice>(bitmap);
}

void THeadlessScreen::SetCursor(const TCursorImage* cursor) { cursorName_ = cursor ? cursor->Name : std::string(); }

void THeadlessScreen::SetImeMode(HWND window, TImeMode mode, const std::string& imeName) {
  ime_[window] = mode;
  lastImeName_ = imeName;
}

TImeMode THeadlessScreen::ImeModeOf(HWND window) const {
  auto it = ime_.find(window);
  // A window whose mode was never set reads as imDontCare.
  return it == ime_.end() ? imDontCare : it->second;
}

void THeadlessScreen::Beep(uint32_t) { ++beeps_; }

int THeadlessScreen::MessageBox(HWND owner, const std::string& text, const std::string& caption, uint32_t flags) {
  TShownMessageBox box{owner, text, caption, flags, 0, false};
  // The callback goes first and sees the box with Answer 0, before it is added to boxes_. Its 0
  // passes the choice to the queue. A queued 0 is used up too, and leads to the default button
  // with Scripted false.
  int answer = OnMessageBox ? OnMessageBox(box) : 0;
  if (answer == 0 && !boxAnswers_.empty()) {
    answer = boxAnswers_.front();
    boxAnswers_.pop_front();
  }
  box.Scripted = answer != 0;
  if (answer == 0) answer = MessageBoxDefaultButton(flags);
  box.Answer = answer;
  boxes_.push_back(box);
  return answer;
}

bool THeadlessScreen::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  // The record starts with the caller's initial value and changes only on acceptance. A queued
  // nullopt is consumed and, like an empty queue, leaves value untouched and returns false.
  TShownDialog d{"InputQuery", caption, prompt, false, value};
  if (!inputAnswers_.empty()) {
    std::optional<std::string> answer = std::move(inputAnswers_.front());
    inputAnswers_.pop_front();
    if (answer) {
      value = *answer;
      d.Accepted = true;
      d.Value = value;
    }
  }
  dialogs_.push_back(d);
  return d.Accepted;
}

bool THeadlessScreen::BrowseForFolder(HWND, const std::string& caption, const std::string& root, std::string& folder) {
  // Follows the same scheme as InputQuery, with the root recorded as the prompt.
  TShownDialog d{"BrowseForFolder", caption, root, false, folder};
  if (!folderAnswers_.empty()) {
    std::optional<std::string> answer = std::move(folderAnswers_.front());
    folderAnswers_.pop_front();
    if (answer) {
      folder = *answer;
      d.Accepted = true;
      d.Value = folder;
    }
  }
  dialogs_.push_back(d);
  return d.Accepted;
}

void THeadlessScreen::AdvanceClock(uint32_t ms) {
  const uint64_t target = now_ + ms;
  // Messages already waiting run at the old time, so timers they start are seen by the search
  // below.
  Process();
  uint64_t due = 0;
  // With timers due 100 and 200 ms ahead and ms at 250, the clock stops at +100 and +200 and ends
  // at +250. The next due time is asked for anew after each stop, since handlers can start or stop
  // timers.
  while (NextTimerDue(due) && due <= target) {
    // A timer that is already overdue runs at the present time; the clock is not set back to it.
    if (due > now_) now_ = due;
    Process();
  }
  now_ = target;
  Process();
}

void THeadlessScreen::Process() { ProcessMessages(); }

void THeadlessScreen::MoveMouse(TPoint screen) {
  // Set before the input is injected, so handlers that ask for the cursor position get the new
  // one.
  cursorPos_ = screen;
  InputMouseMove(screen);
  Process();
}

void THeadlessScreen::MouseDown(TPoint screen, TMouseButton button) {
  cursorPos_ = screen;
  InputMouseButton(screen, button, true);
  Process();
}

void THeadlessScreen::MouseUp(TPoint screen, TMouseButton button) {
  cursorPos_ = screen;
  InputMouseButton(screen, button, false);
  Process();
}

void THeadlessScreen::Click(TPoint screen, TMouseButton button) {
  MouseDown(screen, button);
  MouseUp(screen, button);
}

void THeadlessScreen::DoubleClick(TPoint screen) {
  // The loop runs within each click, so the first click's messages are handled before the second
  // begins.
  Click(screen);
  Click(screen);
}

void THeadlessScreen::Wheel(TPoint screen, int32_t delta) {
  cursorPos_ = screen;
  InputMouseWheel(screen, delta);
  Process();
}

TPoint THeadlessScreen::ScreenPoint(HWND window, TPoint client) const { return ClientToScreen(window, client); }

void THeadlessScreen::KeyDown(uint16_t vk) {
  InputKey(vk, true);
  Process();
}

void THeadlessScreen::KeyUp(uint16_t vk) {
  InputKey(vk, false);
  Process();
}

void THeadlessScreen::PressKey(uint16_t vk, TShiftState shift) {
  // The whole sequence is injected before the loop runs once at the end. Modifiers are released in
  // the reverse order of pressing, so they enclose the key.
  if (shift.Contains(ssShift)) InputKey(VK_SHIFT, true);
  if (shift.Contains(ssCtrl)) InputKey(VK_CONTROL, true);
  if (shift.Contains(ssAlt)) InputKey(VK_MENU, true);
  InputKey(vk, true);
  InputKey(vk, false);
  if (shift.Contains(ssAlt)) InputKey(VK_MENU, false);
  if (shift.Contains(ssCtrl)) InputKey(VK_CONTROL, false);
  if (shift.Contains(ssShift)) InputKey(VK_SHIFT, false);
  Process();
}

void THeadlessScreen::TypeKey(uint16_t vk, TShiftState shift) {
  // -1 stands for a key without a character. Ctrl with C gives 67 - 65 + 1 = 3, while Ctrl with a
  // digit gives none. Alt has no influence on the choice.
  int ch = -1;
  if (vk >= 'A' && vk <= 'Z') {
    if (shift.Contains(ssCtrl)) {
      ch = vk - 'A' + 1;
    } else {
      ch = shift.Contains(ssShift) ? vk : vk - 'A' + 'a';
    }
  } else if (vk >= '0' && vk <= '9' && !shift.Contains(ssCtrl)) {
    ch = vk;
  } else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_BACK || vk == VK_TAB) {
    // These key codes equal their character codes, so no conversion is needed.
    ch = vk;
  }
  if (shift.Contains(ssShift)) InputKey(VK_SHIFT, true);
  if (shift.Contains(ssCtrl)) InputKey(VK_CONTROL, true);
  if (shift.Contains(ssAlt)) InputKey(VK_MENU, true);
  InputKey(vk, true);
  if (ch >= 0) InputChar(static_cast<uint8_t>(ch));
  InputKey(vk, false);
  if (shift.Contains(ssAlt)) InputKey(VK_MENU, false);
  if (shift.Contains(ssCtrl)) InputKey(VK_CONTROL, false);
  if (shift.Contains(ssShift)) InputKey(VK_SHIFT, false);
  Process();
}

void THeadlessScreen::TypeText(std::string_view cp932) {
  InputText(cp932);
  Process();
}

THeadlessNativeWindow* THeadlessScreen::NativeWindow(HWND topLevel) const {
  // Holds top-level windows by their own handle; a child's handle must first go through
  // GetTopLevelWindow, as Recording and Pixels do.
  auto it = windows_.find(topLevel);
  return it == windows_.end() ? nullptr : it->second;
}

TRecordingDevice& THeadlessScreen::Recording(HWND window) const {
  THeadlessNativeWindow* native = NativeWindow(GetTopLevelWindow(window));
  // A child has no recording of its own: the result also holds what the other windows under the
  // same top-level window drew.
  if (!native) throw EInvalidOperation("The window is not shown by a native window of the headless screen");
  return native->Recording();
}

TBitmap& THeadlessScreen::Pixels(HWND window) const {
  THeadlessNativeWindow* native = NativeWindow(GetTopLevelWindow(window));
  if (!native) throw EInvalidOperation("The window is not shown by a native window of the headless screen");
  return native->Pixels();
}

void THeadlessScreen::ClearRecordings() {
  for (auto& entry : windows_) {
    entry.second->Recording().Clear();
    // The flushed region is reset along with the operations; the pixels stay as they are.
    entry.second->ClearFlushed();
  }
}
