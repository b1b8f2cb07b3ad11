// The Qt screen: the screen of a real run. Qt provides the windows (top-level widgets showing
// the surfaces the window core paints), the fonts (the IPA fonts for the Windows Japanese
// faces), keyboard, mouse and input-method text, the clipboard shared with other programs,
// the mouse cursors, the monitors and the folder dialog (in Japanese, through Qt's own
// translations); the message box and the input box are our own drawn forms (Dialogs.h). Everything else, the windows' behaviour included, is the
// window core's.
//
// The clipboard: text goes both ways as plain text; formats registered by name (the grid's
// "GRIDBIF", say) travel as the MIME type "application/x-ovaret-format;name=<name>" (the name in
// hexadecimal when it is not plain ASCII), so copies of this program exchange them.
//
// This header carries no Qt types, so the program can hold a screen without Qt's headers.
//
// Belongs to the thread that makes it (Qt's GUI thread).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gui/ScreenDevice.h"

class QApplication;
class QObject;
class QWidget;
class TQtNativeWindow;

class TQtScreen : public IScreenDevice {
 public:
  // Uses the running Qt application object, or makes one (with argc/argv, which must outlive
  // the screen) and deletes it with the screen. Installs the font substitutions and itself.
  TQtScreen();
  TQtScreen(int& argc, char** argv);
  // Destroys every window and uninstalls itself.
  ~TQtScreen() override;
  TQtScreen(const TQtScreen&) = delete;
  TQtScreen& operator=(const TQtScreen&) = delete;

  // --- IScreenDevice ---
  uint64_t Milliseconds() override;
  void WaitForInput(uint32_t timeoutMs) override;
  void WakeUp() override;
  TTextMetric GetTextMetrics(const TFontDesc& font) override;
  TSize TextExtent(const TFontDesc& font, std::string_view cp932) override;
  std::vector<std::string> FontNames() override;
  std::unique_ptr<TNativeWindow> CreateNativeWindow(HWND window, const TNativeWindowParams& params) override;
  std::unique_ptr<TPaintDevice> CreateBitmapDevice(TBitmap& bitmap) override;
  void SetCursor(const TCursorImage* cursor) override;
  TPoint CursorPos() override;
  void SetCursorPos(TPoint p) override;
  std::vector<TMonitorInfo> Monitors() override;
  uint32_t DoubleClickTime() override;
  uint32_t CaretBlinkTime() override;
  void SetImeMode(HWND window, TImeMode mode, const std::string& imeName) override;
  void Beep(uint32_t type) override;
  std::vector<TClipboardItem> ReadClipboard() override;
  void WriteClipboard(const std::vector<TClipboardItem>& items) override;
  int MessageBox(HWND owner, const std::string& text, const std::string& caption, uint32_t flags) override;
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
  bool BrowseForFolder(HWND owner, const std::string& caption, const std::string& root, std::string& folder) override;

  // --- For the native windows and tests ---
  // The native window of a top-level window (nullptr when it has none).
  TQtNativeWindow* NativeWindow(HWND topLevel) const;
  // The widget of a top-level window (nullptr when it has none).
  QWidget* WidgetOf(HWND topLevel) const;
  void Register(HWND window, TQtNativeWindow* native) { windows_[window] = native; }
  void Unregister(HWND window) { windows_.erase(window); }
  // Takes a widget whose native window went away; deleted when no Qt handler runs.
  void Retire(QWidget* widget);
  // Qt event handlers of our widgets bracket themselves with these.
  void EnterHandler() { ++handlerDepth_; }
  void LeaveHandler() { --handlerDepth_; }
  // The mouse was seen at this screen point.
  void NoteMouse(TPoint p) { mouse_ = p; }

 private:
  void Init();
  void DeleteRetired();

  std::unique_ptr<QApplication> ownApplication_;   // made here when none ran
  std::map<HWND, TQtNativeWindow*> windows_;       // not owned: the window core owns them
  std::vector<QWidget*> retired_;                  // owned until deleted
  int handlerDepth_ = 0;                           // Qt event handlers of ours running now
  std::optional<TPoint> mouse_;                    // last mouse position our widgets saw
  std::unique_ptr<QObject> waker_;                 // receives the wait's time-out
  std::unique_ptr<QObject> rootColormap_;          // under X: windows take the root's colormap
  bool cursorOverridden_ = false;                  // an override cursor is pushed
  IScreenDevice* previous_ = nullptr;
};
