/*
 * Turns Qt events into the window core's input calls, and the core's window requests into calls on
 * a Qt widget. TQtSurfaceWidget takes the events, converts points to screen coordinates, keys to
 * virtual keys and text to code page 932, and reaches its TQtNativeWindow through owner_, which is
 * nullptr after Detach. TQtNativeWindow holds the bitmap that paintEvent copies out. Geometry runs
 * both ways: settingGeometry_ is true while the core moves the widget, so that Moved does not
 * report that change back. Input goes to the core inside a THandlerScope, as the call may destroy
 * the native window.
 */
#include "platform/gui/qt/QtWindow.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethod>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtGui/QWindow>

#include <algorithm>

#include "platform/gui/Input.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/qt/QtKeys.h"
#include "platform/gui/qt/QtScreen.h"
#include "platform/gui/qt/QtText.h"

namespace {

// Brackets a Qt event handler of ours, so that the screen deletes no widget under it.
class THandlerScope {
 public:
  explicit THandlerScope(TQtScreen& screen) : screen_(screen) { screen_.EnterHandler(); }
  ~THandlerScope() { screen_.LeaveHandler(); }
  // A copy would call LeaveHandler a second time for one EnterHandler.
  THandlerScope(const THandlerScope&) = delete;
  THandlerScope& operator=(const THandlerScope&) = delete;

 private:
  // The screen, not the native window: the latter may be gone by the time the destructor runs.
  TQtScreen& screen_;
};

TPoint ToPoint(const QPoint& p) { return {p.x(), p.y()}; }

TMouseButton ButtonOf(Qt::MouseButton b) {
  switch (b) {
    case Qt::RightButton: return mbRight;
    case Qt::MiddleButton: return mbMiddle;
    default: return mbLeft;
  }
}

// Checked before ButtonOf, whose default would turn a back or forward button into a left click.
bool KnownButton(Qt::MouseButton b) { return b == Qt::LeftButton || b == Qt::RightButton || b == Qt::MiddleButton; }

// The characters a key typed, as the keyboard's character messages: control characters the key
// makes (Backspace, Tab, Enter, Escape, Ctrl+letter) and printable text in code page 932;
// Delete's character and characters without a code page 932 form make none.
std::string TypedText(const QString& text) {
  std::string out;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u == 0x7F) continue;
    // Control characters skip the conversion and go out as one byte: Enter's "\r" gives 13.
    if (u < 0x20) {
      out += static_cast<char>(u);
      continue;
    }
    // One character can add two bytes: 日 adds 147, then 250.
    out += FromTypedQString(QString(c));
  }
  return out;
}

}  // namespace

// --- TQtSurfaceWidget ---

TQtSurfaceWidget::TQtSurfaceWidget(TQtNativeWindow* owner) : owner_(owner) {
  // Without tracking, Qt sends moves only while a button is held.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_InputMethodEnabled, true);
  // Compression could merge quick key presses into one event, and the core would miss key-downs.
  setAttribute(Qt::WA_KeyCompression, false);
}

void TQtSurfaceWidget::SetCaret(const TRect* area, int blinkMs) {
  // The old area is repainted too: the caret is drawn over the surface at paint time, so painting
  // the surface again removes it.
  if (caret_) update(QRect(caret_->Left, caret_->Top, caret_->Width(), caret_->Height()));
  if (area) {
    caret_ = *area;
    caretOn_ = true;
    update(QRect(area->Left, area->Top, area->Width(), area->Height()));
    if (blinkMs > 0) blink_.start(blinkMs, this);
  } else {
    caret_.reset();
    blink_.stop();
  }
  // Makes the input method ask inputMethodQuery again, so that its windows follow the caret.
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

void TQtSurfaceWidget::SetImeEnabled(bool enabled) {
  if (testAttribute(Qt::WA_InputMethodEnabled) == enabled) return;
  setAttribute(Qt::WA_InputMethodEnabled, enabled);
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImEnabled);
}

bool TQtSurfaceWidget::event(QEvent* e) {
  // Tab belongs to our own windows, not to Qt's focus chain.
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Qt reports Shift+Tab as Key_Backtab, so both codes are caught before QWidget::event can use
    // them to move the focus.
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
      keyPressEvent(k);
      return true;
    }
  }
  return QWidget::event(e);
}

void TQtSurfaceWidget::paintEvent(QPaintEvent* e) {
  QPainter painter(this);
  // A detached widget can still be painted until the screen deletes it; its surface is gone by
  // then, so it gets plain white.
  if (!owner_) {
    painter.fillRect(e->rect(), Qt::white);
    return;
  }
  TBitmap& pixels = owner_->Pixels();
  if (pixels.Width() > 0 && pixels.Height() > 0) {
    // Wraps the bitmap's memory without copying it, so the view must not outlive this call. Rows
    // are width * 4 bytes apart: 1280 for a width of 320.
    const QImage view(reinterpret_cast<const uchar*>(pixels.Pixels().data()), pixels.Width(), pixels.Height(),
                      static_cast<qsizetype>(pixels.Width()) * 4, QImage::Format_RGB32);
    painter.drawImage(e->rect(), view, e->rect());
  }
  if (caret_ && caretOn_) {
    // The caret inverts what is under it, as the system's does.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // XOR with white flips each colour bit, so black under the caret shows white and white shows
    // black. The surface itself stays unchanged.
    painter.fillRect(QRect(caret_->Left, caret_->Top, caret_->Width(), caret_->Height()), Qt::white);
  }
}

void TQtSurfaceWidget::mousePressEvent(QMouseEvent* e) {
  if (!owner_ || !KnownButton(e->button())) return;
  THandlerScope scope(owner_->Screen());
  const TPoint p = ToPoint(e->globalPosition().toPoint());
  // The screen learns the point before the core gets the button. The second press of a double
  // click comes this way too, through mouseDoubleClickEvent.
  owner_->Screen().NoteMouse(p);
  InputMouseButton(p, ButtonOf(e->button()), true);
}

// The window core makes double clicks from the presses' timing itself.
void TQtSurfaceWidget::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void TQtSurfaceWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (!owner_ || !KnownButton(e->button())) return;
  THandlerScope scope(owner_->Screen());
  const TPoint p = ToPoint(e->globalPosition().toPoint());
  owner_->Screen().NoteMouse(p);
  InputMouseButton(p, ButtonOf(e->button()), false);
}

void TQtSurfaceWidget::mouseMoveEvent(QMouseEvent* e) {
  if (!owner_) return;
  THandlerScope scope(owner_->Screen());
  const TPoint p = ToPoint(e->globalPosition().toPoint());
  owner_->Screen().NoteMouse(p);
  InputMouseMove(p);
}

void TQtSurfaceWidget::wheelEvent(QWheelEvent* e) {
  if (!owner_) return;
  // Eighths of a degree, passed on unscaled: a common wheel notch of 15 degrees gives 120. Purely
  // horizontal scrolling gives 0 and is dropped.
  const int delta = e->angleDelta().y();
  if (delta == 0) return;
  THandlerScope scope(owner_->Screen());
  InputMouseWheel(ToPoint(e->globalPosition().toPoint()), delta);
}

void TQtSurfaceWidget::leaveEvent(QEvent*) {
  if (!owner_) return;
  THandlerScope scope(owner_->Screen());
  InputMouseLeft();
}

void TQtSurfaceWidget::keyPressEvent(QKeyEvent* e) {
  if (!owner_) return;
  THandlerScope scope(owner_->Screen());
  // Qt uses one key code for a digit on the main row and on the keypad; the modifier tells them
  // apart.
  const uint16_t vk = VirtualKeyOf(e->key(), (e->modifiers() & Qt::KeypadModifier) != 0);
  // Key first, then its characters: A gives key 65, then character 97. A key without a virtual key
  // (0) can still deliver text.
  if (vk != 0) InputKey(vk, true);
  const std::string typed = TypedText(e->text());
  if (!typed.empty()) InputText(typed);
}

void TQtSurfaceWidget::keyReleaseEvent(QKeyEvent* e) {
  // A held key repeats its press only, as the system's keyboard does.
  if (!owner_ || e->isAutoRepeat()) return;
  THandlerScope scope(owner_->Screen());
  const uint16_t vk = VirtualKeyOf(e->key(), (e->modifiers() & Qt::KeypadModifier) != 0);
  if (vk != 0) InputKey(vk, false);
}

void TQtSurfaceWidget::inputMethodEvent(QInputMethodEvent* e) {
  if (!owner_) return;
  THandlerScope scope(owner_->Screen());
  // Committed text arrives as character messages, double-byte characters as lead then trail
  // byte; characters without a code page 932 form are left out.
  const std::string text = FromTypedQString(e->commitString());
  // Text still being composed is not in the commit string, so such an event sends nothing.
  if (!text.empty()) InputText(text);
  e->accept();
}

QVariant TQtSurfaceWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled: return testAttribute(Qt::WA_InputMethodEnabled);
    case Qt::ImCursorRectangle:
      // At least one pixel wide, so that a caret of no width does not give Qt an empty rectangle.
      if (caret_) return QRect(caret_->Left, caret_->Top, std::max(1, caret_->Width()), caret_->Height());
      return QRect(0, 0, 1, height());
    default: return QWidget::inputMethodQuery(query);
  }
}

void TQtSurfaceWidget::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (!owner_) return;
  if (e->type() == QEvent::WindowStateChange) {
    // The user brought back from the task bar a window the program had minimised.
    if (!(windowState() & Qt::WindowMinimized) && IsIconic(owner_->Window())) {
      // Posted, so the restore runs from the message loop and not inside Qt's state change. Show
      // calls showNormal only when IsIconic is already false, so a restore by the core does not
      // post another.
      PostMessage(owner_->Window(), WM_SYSCOMMAND, SC_RESTORE, 0);
    }
    return;
  }
  if (e->type() != QEvent::ActivationChange) return;
  THandlerScope scope(owner_->Screen());
  const bool active = isActiveWindow();
  if (active && !IsWindowEnabled(owner_->Window())) {
    // The window manager activated a window that a modal run disabled: the activation goes
    // back to the window the core keeps active.
    if (TQtNativeWindow* current = owner_->Screen().NativeWindow(GetActiveWindow()); current && current != owner_) current->Activate();
    // The core is not told of this activation, so its own active window stays as it was.
    return;
  }
  if (!active) {
    // Keys held when another program took the keyboard would stay down for us forever.
    for (uint16_t vk : {VK_SHIFT, VK_CONTROL, VK_MENU}) {
      // A negative result has the top bit set, which means the key is down. The releases go in
      // before the core hears of the deactivation below.
      if (GetAsyncKeyState(vk) < 0) InputKey(vk, false);
    }
  }
  NativeWindowActivated(owner_->Window(), active);
}

void TQtSurfaceWidget::closeEvent(QCloseEvent* e) {
  // The window core decides; the form's close steps may refuse.
  e->ignore();
  if (!owner_) return;
  THandlerScope scope(owner_->Screen());
  NativeWindowCloseRequested(owner_->Window());
}

void TQtSurfaceWidget::Moved() {
  // Skips changes that SetBounds or SetStyle is making, and moves of a widget that is not shown.
  if (!owner_ || owner_->SettingGeometry() || !isVisible()) return;
  THandlerScope scope(owner_->Screen());
  // For a top-level widget geometry() leaves out the window manager's frame, so the core gets the
  // area the surface covers.
  const QRect g = geometry();
  NativeWindowMoved(owner_->Window(), Bounds(g.x(), g.y(), g.width(), g.height()));
}

void TQtSurfaceWidget::moveEvent(QMoveEvent*) { Moved(); }

void TQtSurfaceWidget::resizeEvent(QResizeEvent* e) {
  // Before Moved, so that the surface has its new size when the core reacts.
  if (owner_) owner_->ResizeSurface(e->size().width(), e->size().height());
  Moved();
}

void TQtSurfaceWidget::timerEvent(QTimerEvent* e) {
  if (e->timerId() != blink_.timerId()) {
    QWidget::timerEvent(e);
    return;
  }
  caretOn_ = !caretOn_;
  if (caret_) update(QRect(caret_->Left, caret_->Top, caret_->Width(), caret_->Height()));
}

// --- TQtNativeWindow ---

TQtNativeWindow::TQtNativeWindow(TQtScreen& screen, HWND window, const TNativeWindowParams& params)
    : screen_(screen),
      window_(window),
      owner_(params.Owner),
      style_(params.Style),
      exStyle_(params.ExStyle),
      device_(surface_),
      widget_(new TQtSurfaceWidget(this)) {
  widget_->setWindowFlags(FlagsFor(style_, exStyle_, owner_));
  widget_->setWindowTitle(ToQString(params.Caption));
  screen_.Register(window_, this);
  SetBounds(params.Bounds);
  // Comes after setWindowFlags, which can replace the native window that carries the transient
  // parent.
  ApplyTransientParent();
}

TQtNativeWindow::~TQtNativeWindow() {
  // The order matters: no lookup finds this window any more, then Detach cuts the widget off, so
  // that the events hide() causes do not reach a half-destroyed object. Retire leaves the deletion
  // to the screen.
  screen_.Unregister(window_);
  widget_->Detach();
  widget_->hide();
  screen_.Retire(widget_);
}

Qt::WindowFlags TQtNativeWindow::FlagsFor(uint32_t style, uint32_t exStyle, HWND owner) const {
  // WS_CAPTION is made of two bits, so the whole mask is compared; a style with only the border
  // bit is not framed.
  const bool framed = (style & WS_CAPTION) == WS_CAPTION || (style & WS_THICKFRAME) != 0;
  Qt::WindowFlags flags;
  if (framed) {
    if (exStyle & WS_EX_TOOLWINDOW) {
      flags = Qt::Tool;
    } else if ((exStyle & WS_EX_DLGMODALFRAME) || owner != 0) {
      flags = Qt::Dialog;
    } else {
      flags = Qt::Window;
    }
    // CustomizeWindowHint turns off Qt's default buttons, so only those the style asks for appear:
    // WS_CAPTION with WS_SYSMENU gives a title, menu and close box, but no minimise or maximise
    // button.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if (style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
  } else if (exStyle & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW)) {
    // Hints and drop-downs: above their form, never taking its keyboard.
    flags = Qt::ToolTip | Qt::FramelessWindowHint;
  } else {
    flags = Qt::Window | Qt::FramelessWindowHint;
  }
  if (exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
  if (exStyle & WS_EX_NOACTIVATE) flags |= Qt::WindowDoesNotAcceptFocus;
  return flags;
}

void TQtNativeWindow::ApplyTransientParent() {
  QWidget* ownerWidget = owner_ ? screen_.WidgetOf(owner_) : nullptr;
  if (!ownerWidget) return;
  // winId() forces the native window into being; before that windowHandle() may be nullptr.
  widget_->winId();
  ownerWidget->winId();
  if (widget_->windowHandle() && ownerWidget->windowHandle()) widget_->windowHandle()->setTransientParent(ownerWidget->windowHandle());
}

void TQtNativeWindow::SetBounds(const TRect& screenBounds) {
  const int32_t w = std::max(0, screenBounds.Width()), h = std::max(0, screenBounds.Height());
  ResizeSurface(w, h);
  // Covers the size limits as well as setGeometry, since either can resize the widget and send
  // events.
  settingGeometry_ = true;
  // Qt cannot show a window of no size; such a window shows one pixel of nothing.
  const QRect g(screenBounds.Left, screenBounds.Top, std::max(1, w), std::max(1, h));
  const bool sizeable = (style_ & WS_THICKFRAME) != 0;
  if (!sizeable && ((style_ & WS_CAPTION) == WS_CAPTION)) {
    widget_->setFixedSize(g.size());
  } else {
    // Lifts the limits an earlier setFixedSize left, which would otherwise hold setGeometry to the
    // old size.
    widget_->setMinimumSize(0, 0);
    widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  widget_->setGeometry(g);
  settingGeometry_ = false;
}

void TQtNativeWindow::ResizeSurface(int32_t width, int32_t height) {
  // At four bytes a pixel the largest surface, 8192 by 8192, takes 256 MiB.
  width = std::clamp(width, 0, 8192);
  height = std::clamp(height, 0, 8192);
  if (surface_.Width() != width || surface_.Height() != height) surface_.SetSize(width, height);
}

void TQtNativeWindow::Show(bool activate) {
  // Qt reads this attribute when the window is shown, so it has to be set first.
  widget_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
  if (IsIconic(window_)) {
    widget_->showMinimized();
    return;
  }
  if (widget_->isMinimized()) {
    // show() alone would leave a minimised widget minimised.
    widget_->showNormal();
  } else {
    widget_->show();
  }
  if (activate) {
    widget_->raise();
    widget_->activateWindow();
  }
}

void TQtNativeWindow::Hide() {
  // The window core hides a minimised window; on the desktop it goes to the task bar instead,
  // where the user can bring it back.
  if (IsIconic(window_)) {
    widget_->showMinimized();
  } else {
    widget_->hide();
  }
}

void TQtNativeWindow::SetCaption(const std::string& caption) { widget_->setWindowTitle(ToQString(caption)); }

void TQtNativeWindow::SetStyle(uint32_t style, uint32_t exStyle) {
  const Qt::WindowFlags before = FlagsFor(style_, exStyle_, owner_);
  style_ = style;
  exStyle_ = exStyle;
  const Qt::WindowFlags after = FlagsFor(style_, exStyle_, owner_);
  // Style bits that FlagsFor does not turn into a different flag end here, stored but without the
  // hide and show.
  if (before == after) return;
  // New flags make Qt hide the window; it comes back as it was.
  const bool visible = widget_->isVisible();
  const QRect g = widget_->geometry();
  settingGeometry_ = true;
  widget_->setWindowFlags(after);
  widget_->setGeometry(g);
  settingGeometry_ = false;
  // The new flags may have given the widget another native window, which has no transient parent
  // yet.
  ApplyTransientParent();
  if (visible) widget_->show();
}

void TQtNativeWindow::Activate() {
  if (widget_->isMinimized()) widget_->showNormal();
  widget_->raise();
  widget_->activateWindow();
}

void TQtNativeWindow::Flush(const TRect& area) {
  // Only asks for a repaint; the pixels reach the desktop later, in paintEvent.
  if (!area.IsEmpty()) widget_->update(QRect(area.Left, area.Top, area.Width(), area.Height()));
}

void TQtNativeWindow::SetCaret(const TRect* area) { widget_->SetCaret(area, static_cast<int>(screen_.CaretBlinkTime())); }

void TQtNativeWindow::SetMouseGrab(bool grab) {
  if (grab) {
    if (widget_->isVisible()) widget_->grabMouse();
  } else if (QWidget::mouseGrabber() == widget_) {
    // Reached only if this widget holds the grab, so a late release does not take it from another
    // window.
    widget_->releaseMouse();
  }
}
