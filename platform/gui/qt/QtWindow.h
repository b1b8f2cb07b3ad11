// A native window of the Qt screen: a top-level Qt widget that shows a surface (a bitmap the
// window core paints into, through TQtPaintDevice) and hands what the user does to the window
// core's input functions: mouse, wheel, keys and the characters they type, input-method text
// (as code page 932 character messages), activation, moves and resizes by the window manager,
// and the close box.
//
// The widget is not owned by the window core's record directly: when the core destroys the
// native window, the widget is handed to the screen, which deletes it once no Qt event handler
// runs (a handler may be what made the core destroy it).
#pragma once

#include <QtCore/QBasicTimer>
#include <QtWidgets/QWidget>

#include <optional>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/qt/QtPaintDevice.h"

class TQtScreen;
class TQtNativeWindow;

class TQtSurfaceWidget : public QWidget {
 public:
  explicit TQtSurfaceWidget(TQtNativeWindow* owner);
  // The native window went away: events are ignored from now on.
  void Detach() { owner_ = nullptr; }
  // Shows the caret (window coordinates) or hides it (nullptr).
  void SetCaret(const TRect* area, int blinkMs);
  void SetImeEnabled(bool enabled);

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  bool focusNextPrevChild(bool) override { return false; }

 private:
  void Moved();

  TQtNativeWindow* owner_;   // nullptr once detached
  std::optional<TRect> caret_;
  bool caretOn_ = false;     // the blink's visible phase
  QBasicTimer blink_;
};

class TQtNativeWindow : public TNativeWindow {
 public:
  TQtNativeWindow(TQtScreen& screen, HWND window, const TNativeWindowParams& params);
  ~TQtNativeWindow() override;

  void SetBounds(const TRect& screenBounds) override;
  void Show(bool activate) override;
  void Hide() override;
  void SetCaption(const std::string& caption) override;
  void SetStyle(uint32_t style, uint32_t exStyle) override;
  void Activate() override;
  TPaintDevice& Surface() override { return device_; }
  void Flush(const TRect& area) override;
  void SetCaret(const TRect* area) override;
  void SetMouseGrab(bool grab) override;

  HWND Window() const { return window_; }
  TQtScreen& Screen() { return screen_; }
  QWidget* Widget() const { return widget_; }
  // The surface's pixels (window coordinates).
  TBitmap& Pixels() { return surface_; }
  // Whether the window core is moving the widget (its move and resize events are ours).
  bool SettingGeometry() const { return settingGeometry_; }
  // The widget's size changed: the surface follows, keeping its pixels where they overlap.
  void ResizeSurface(int32_t width, int32_t height);

 private:
  Qt::WindowFlags FlagsFor(uint32_t style, uint32_t exStyle, HWND owner) const;
  void ApplyTransientParent();

  TQtScreen& screen_;
  HWND window_;
  HWND owner_;                 // the window it stays above (0: none)
  uint32_t style_;
  uint32_t exStyle_;
  TBitmap surface_;            // the window's pixels, the backing store Qt shows
  TQtPaintDevice device_;
  TQtSurfaceWidget* widget_;   // owned; handed to the screen to delete when this goes
  bool settingGeometry_ = false;
};
