// TControl, the control canvas and the module-wide state of controls (the window-to-control
// map, the capture and mouse controls, dragging). TWinControl is in WinControl.cpp;
// TGraphicControl and TCustomControl in CustomControls.cpp.
#include "platform/gui/Controls.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/classlib/AppHooks.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/gui/ActnList.h"
#include "platform/gui/GuiErrors.h"
#include "platform/gui/GuiMessages.h"
#include "platform/gui/Hints.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/Screen.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowPaint.h"

// Module state shared with WinControl.cpp.
std::unordered_map<HWND, TWinControl*>& ControlWindows();
void ControlDestroyedNotice(TControl* control);

namespace {

// Set only while a graphic control has the capture through its parent's window. For a window
// control it stays null, and the captured window itself tells which control it is.
TControl*& CaptureControlRef() {
  static TControl* control = nullptr;
  return control;
}

// The control last told that the mouse entered it, or null.
TControl*& MouseControlRef() {
  static TControl* control = nullptr;
  return control;
}

// The state of the one drag that can run at a time. Control is set from BeginDrag until the drag
// ends; Started stays false until the mouse has moved far enough, unless the drag began at once.
struct TDragSession {
  TControl* Control = nullptr;
  bool Started = false;
  TPoint Start;               // screen
  int32_t Threshold = 0;
  TControl* Target = nullptr;  // the control under the mouse while dragging
  bool Accepted = false;
};

// Returns the live session, not a copy. Event handlers may end the drag, so callers look at
// Control again after calling one.
TDragSession& Drag() {
  static TDragSession session;
  return session;
}

}  // namespace

std::unordered_map<HWND, TWinControl*>& ControlWindows() {
  static std::unordered_map<HWND, TWinControl*> map;
  return map;
}

TWinControl* FindControl(HWND window) {
  auto& map = ControlWindows();
  auto it = map.find(window);
  return it == map.end() ? nullptr : it->second;
}

// Answers from the remembered graphic control if its claim still holds, otherwise from the window
// that has the capture; null when that window belongs to no control here.
TControl* GetCaptureControl() {
  TControl* c = CaptureControlRef();
  if (!c) {
    return FindControl(GetCapture());
  }
  // A graphic control keeps the capture only while its parent's window has it.
  if (c->Parent() && c->Parent()->HandleAllocated() && GetCapture() == c->Parent()->Handle()) return c;
  // The capture has moved on or the parent's window is gone, so the old claim is dropped here, at
  // the first query that notices it.
  CaptureControlRef() = nullptr;
  return FindControl(GetCapture());
}

// Releases the old capture first, so null simply means release. A window control captures with its
// own window; a graphic control borrows its parent's window and is remembered in
// CaptureControlRef. A graphic control without a parent gets no capture.
void SetCaptureControl(TControl* control) {
  ReleaseCapture();
  CaptureControlRef() = nullptr;
  if (!control) return;
  if (auto* win = dynamic_cast<TWinControl*>(control)) {
    SetCapture(win->Handle());
    return;
  }
  if (control->Parent()) {
    CaptureControlRef() = control;
    SetCapture(control->Parent()->Handle());
  }
}

TControl* MouseControl() { return MouseControlRef(); }

void SetMouseControl(TControl* control) {
  TControl* old = MouseControlRef();
  if (old == control) return;
  // Stored before the messages go out, so that their handlers already see the new control.
  MouseControlRef() = control;
  if (old) old->Perform(CM_MOUSELEAVE, 0, 0);
  // The leave handler may have moved the mouse control again or destroyed the new one, which
  // clears the reference; the enter notice goes out only if it is still current.
  if (control && MouseControlRef() == control) control->Perform(CM_MOUSEENTER, 0, 0);
}

TControl* DragControl() { return Drag().Control; }

// Climbs from the window under the point to the nearest ancestor that belongs to a control, then
// looks for a child control at that point. Returns null over windows that belong to no control.
TControl* FindDragTarget(TPoint screen, bool allowDisabled) {
  HWND window = WindowFromPoint(screen);
  TWinControl* control = nullptr;
  while (window && !(control = FindControl(window))) window = GetParent(window);
  if (!control) return nullptr;
  TControl* child = control->ControlAtPos(control->ScreenToClient(screen), allowDisabled);
  return child ? child : control;
}

// Called by the TControl destructor so that module state keeps no pointer to a dead control.
void ControlDestroyedNotice(TControl* control) {
  if (CaptureControlRef() == control) {
    CaptureControlRef() = nullptr;
  }
  if (MouseControlRef() == control) MouseControlRef() = nullptr;
  TDragSession& d = Drag();
  // Losing the dragged control drops the session without OnEndDrag. Losing only the target lets
  // the drag go on, and the next move picks a new target without sending a leave to the dead one.
  if (d.Control == control) d = TDragSession{};
  if (d.Target == control) d.Target = nullptr;
  HintManager().ControlDestroyed(control);
}

// --- Dragging: the loop hands the dragged control's mouse messages here ---

namespace {

void DragTo(TPoint screen) {
  TDragSession& d = Drag();
  TControl* target = FindDragTarget(screen, false);
  // The old target hears dsDragLeave before the new one hears dsDragEnter; its answer is not used.
  if (d.Target && d.Target != target) {
    bool ignored = false;
    const TPoint p = d.Target->ScreenToClient(screen);
    d.Target->DragOver(d.Control, p.X, p.Y, dsDragLeave, ignored);
  }
  // Stays false with no control under the mouse, which shows the no-drop cursor.
  bool accept = false;
  if (target) {
    const TPoint p = target->ScreenToClient(screen);
    // d.Target still holds the previous target here, which is what tells a move from an enter; it
    // is updated only afterwards.
    target->DragOver(d.Control, p.X, p.Y, target == d.Target ? dsDragMove : dsDragEnter, accept);
  }
  d.Target = target;
  d.Accepted = accept;
  ::SetCursor(CursorHandleOf(accept ? d.Control->DragCursor() : crNoDrop));
}

// Returns true to use up a message and false to let it go on to its window.
bool DragFilter(TMsg& msg) {
  TDragSession& d = Drag();
  if (!d.Control) return false;
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
    d.Control->EndDrag(false);
    return true;
  }
  if (msg.message < WM_MOUSEFIRST || msg.message > WM_MOUSELAST) return false;
  const TPoint screen = msg.pt;
  switch (msg.message) {
    case WM_MOUSEMOVE:
      if (!d.Started) {
        // Both distances must be under the threshold to hold the drag back. With a start of (100,
        // 100) and a threshold of 4, (103, 98) is still a press and (104, 100) starts the drag.
        // The subtraction is done in 64 bits so that it cannot overflow.
        if (std::abs(int64_t{screen.X} - d.Start.X) < d.Threshold && std::abs(int64_t{screen.Y} - d.Start.Y) < d.Threshold) {
          return false;  // not yet a drag: the control still sees the move
        }
        d.Started = true;
        d.Control->DoStartDrag();
        // The OnStartDrag handler may have ended the drag; the move is used up all the same.
        if (!Drag().Control) return true;
      }
      DragTo(screen);
      return true;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (!d.Started) {
        // Released before the threshold: no drag; the release goes on as usual.
        Drag() = TDragSession{};
        return false;
      }
      d.Control->EndDrag(true);
      return true;
    default:
      // Other mouse messages are held back once the drag has started and pass through before that.
      return d.Started;
  }
}

// Key messages go to the focused control first as CN_* notices (dialog keys, reflected keys).
bool KeyFilter(TMsg& msg) {
  if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return false;
  // Keys go to the window with the mouse capture if there is one, otherwise to the window the
  // message was meant for.
  HWND target = GetCapture();
  if (!target) target = msg.hwnd;
  if (!target || !FindControl(target)) return false;
  // A result other than 0 means the control used the key, and the message stops here.
  return SendMessage(target, CN_BASE + msg.message, msg.wParam, msg.lParam) != 0;
}

}  // namespace

void InstallControlFilters() {
  // The initialiser of the static runs once, so BeginDrag can call this each time without adding
  // the filters again.
  static const bool installed = [] {
    AddMessageFilter(DragFilter);
    AddMessageFilter(KeyFilter);
    return true;
  }();
  (void)installed;
}

// --- TControl ---

TControl::TControl(TComponent* owner) : TComponent(owner) {
  // Perform sends messages through WindowProc, so code that replaces it sees them before the
  // control does.
  WindowProc = DefaultWindowProc();
  // A change made directly to the font object also reaches the control this way.
  font_.OnChange = [this](TObject*) { FontChanged(); };
}

TControl::~TControl() {
  Destroying();
  // Capture, mouse and drag pointers are cleared before the parent lets the control go. The action
  // link is owned by the control and deleted with it.
  ControlDestroyedNotice(this);
  if (parent_) parent_->RemoveControl(this);
  delete actionLink_;
  actionLink_ = nullptr;
}

// Calls the control directly, without the message queue, and returns when the handlers are done.
// The result is 0 unless a handler sets it.
intptr_t TControl::Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  TMessage m{msg, wParam, lParam, 0};
  WindowProc(m);
  return m.Result;
}

void TControl::WndProc(TMessage& m) {
  if (m.Msg >= WM_MOUSEFIRST && m.Msg <= WM_MOUSELAST) {
    // Controls that do not want double clicks see a second press.
    if (!controlStyle_.Contains(csDoubleClicks) &&
        (m.Msg == WM_LBUTTONDBLCLK || m.Msg == WM_RBUTTONDBLCLK || m.Msg == WM_MBUTTONDBLCLK)) {
      // The distance from double click to press is 2 for all three buttons, so the left button's
      // constants serve for each.
      m.Msg -= WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
    }
    // The hint code sees mouse messages before the control acts on them, even those that start a
    // drag.
    HintMouseMessage(this, m);
    switch (m.Msg) {
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
        if (dragMode_ == dmAutomatic && !ComponentState().Contains(csDesigning)) {
          // The press is used up by the drag, so WMLButtonDown does not run, csClicked is not set
          // and no Click follows, even if the mouse never moves.
          BeginAutoDrag();
          return;
        }
        controlState_.Include(csLButtonDown);
        break;
      case WM_LBUTTONUP: controlState_.Exclude(csLButtonDown); break;
      default: break;
    }
  }
  Dispatch(m);
}

// Routes known messages to their own handlers and the rest to DefaultHandler. Many of the handlers
// pass their message on to DefaultHandler too, so an override of it also sees messages that have a
// handler.
void TControl::Dispatch(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN: { TWMMouse v{m}; WMLButtonDown(v); return; }
    case WM_LBUTTONUP: { TWMMouse v{m}; WMLButtonUp(v); return; }
    case WM_LBUTTONDBLCLK: { TWMMouse v{m}; WMLButtonDblClk(v); return; }
    case WM_RBUTTONDOWN: { TWMMouse v{m}; WMRButtonDown(v); return; }
    case WM_RBUTTONUP: { TWMMouse v{m}; WMRButtonUp(v); return; }
    case WM_RBUTTONDBLCLK: { TWMMouse v{m}; WMRButtonDblClk(v); return; }
    case WM_MBUTTONDOWN: { TWMMouse v{m}; WMMButtonDown(v); return; }
    case WM_MBUTTONUP: { TWMMouse v{m}; WMMButtonUp(v); return; }
    case WM_MBUTTONDBLCLK: { TWMMouse v{m}; WMMButtonDblClk(v); return; }
    case WM_MOUSEMOVE: { TWMMouse v{m}; WMMouseMove(v); return; }
    case WM_CANCELMODE: WMCancelMode(m); return;
    case WM_CONTEXTMENU: WMContextMenu(m); return;
    case CM_ENABLEDCHANGED: CMEnabledChanged(m); return;
    case CM_VISIBLECHANGED: CMVisibleChanged(m); return;
    case CM_FONTCHANGED: CMFontChanged(m); return;
    case CM_COLORCHANGED: CMColorChanged(m); return;
    case CM_PARENTFONTCHANGED: CMParentFontChanged(m); return;
    case CM_PARENTCOLORCHANGED: CMParentColorChanged(m); return;
    case CM_PARENTSHOWHINTCHANGED: CMParentShowHintChanged(m); return;
    case CM_PARENTBIDIMODECHANGED: CMParentBiDiModeChanged(m); return;
    case CM_SYSCOLORCHANGE: CMSysColorChange(m); return;
    case CM_HINTSHOW: { TCMHintShow v{m}; CMHintShow(v); return; }
    case CM_HINTSHOWPAUSE: { TCMHintShowPause v{m}; CMHintShowPause(v); return; }
    case CM_MOUSEENTER: CMMouseEnter(m); return;
    case CM_MOUSELEAVE: CMMouseLeave(m); return;
    case CM_MOUSEWHEEL: { TCMMouseWheel v{m}; CMMouseWheel(v); return; }
    case CM_TEXTCHANGED: CMTextChanged(m); return;
    case CM_HITTEST: { TCMHitTest v{m}; CMHitTest(v); return; }
    case CM_DESIGNHITTEST: { TCMHitTest v{m}; CMDesignHitTest(v); return; }
    case CM_CURSORCHANGED: CMCursorChanged(m); return;
    case CM_PARENTCHANGED: CMParentChanged(m); return;
    default: DefaultHandler(m); return;
  }
}

void TControl::DefaultHandler(TMessage& m) {
  switch (m.Msg) {
    case WM_GETTEXT:
      // LParam points to a std::string, not to a character buffer. With none given, only the
      // length in bytes is returned.
      if (m.LParam) *reinterpret_cast<std::string*>(m.LParam) = GetText();
      m.Result = static_cast<intptr_t>(GetText().size());
      break;
    case WM_GETTEXTLENGTH: m.Result = static_cast<intptr_t>(GetText().size()); break;
    case WM_SETTEXT:
      // Writes the field directly, so no CM_TEXTCHANGED is sent, unlike SetText.
      if (m.LParam) text_ = *reinterpret_cast<const std::string*>(m.LParam);
      m.Result = 1;
      break;
    default: break;
  }
}

// --- Tree ---

void TControl::SetParent(TWinControl* parent) {
  if (parent_ == parent) return;
  // A parent may not be this control or lie inside it.
  for (const TControl* c = parent; c; c = c->parent_) {
    // Thrown before anything has changed, so the control keeps its old parent.
    if (c == this) throw EInvalidOperation(SControlParentLoop);
  }
  // Leaves the old parent before entering the new one, so it is never in two child lists. A null
  // parent just detaches it.
  if (parent_) parent_->RemoveControl(this);
  if (parent) parent->InsertControl(this);
}

// Returns null when the topmost control is not a window control, as for a graphic control without
// a parent.
TWinControl* TControl::TopLevelControl() {
  TControl* c = this;
  while (c->parent_) c = c->parent_;
  return dynamic_cast<TWinControl*>(c);
}

TComponent* TControl::GetParentComponent() const { return parent_; }

void TControl::SetParentComponent(TComponent* parent) {
  // Anything but a window control is ignored, null included, so this cannot detach the control.
  if (auto* p = dynamic_cast<TWinControl*>(parent)) SetParent(p);
}

// A control contains itself; null is contained in nothing.
bool TControl::ContainsControl(const TControl* control) const {
  for (const TControl* c = control; c; c = c->parent_) {
    if (c == this) return true;
  }
  return false;
}

// --- Geometry ---

void TControl::UpdateBoundsFields(const TRect& r) {
  // Sets the fields alone, with no repaint, alignment or Resize; SetBounds is the one that does
  // those.
  left_ = r.Left;
  top_ = r.Top;
  width_ = r.Width();
  height_ = r.Height();
}

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  left = ClampCoord(left);
  top = ClampCoord(top);
  width = std::clamp<int32_t>(width, 0, kMaxCoord);
  height = std::clamp<int32_t>(height, 0, kMaxCoord);
  // A refused size keeps the old one, but the new position is still applied.
  if (!CanResize(width, height)) {
    width = width_;
    height = height_;
  }
  // Stopping when nothing changes also ends the round of calls when the parent's alignment sets
  // the bounds a control already has.
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  const bool sized = width != width_ || height != height_;
  // The old area must be marked before the fields change, because BoundsRect reads them;
  // Invalidate below then marks the new area.
  if (visible_ && parent_ && parent_->HandleAllocated()) {
    const TRect old = BoundsRect();
    InvalidateRect(parent_->Handle(), &old, true);
  }
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Invalidate();
  RequestAlign();
  // A mere move does not raise Resize, nor does a size set while loading.
  if (sized && !ComponentState().Contains(csLoading)) Resize();
}

TRect TControl::GetClientRect() { return Rect(0, 0, width_, height_); }

TPoint TControl::GetClientOrigin() {
  if (!parent_) return {left_, top_};
  const TPoint p = parent_->ClientOrigin();
  // Adds up the offsets through the parents: with the parent's client area at (100, 50) and the
  // control at (8, 20), the origin is (108, 70), and ScreenToClient turns (110, 75) into (2, 5).
  return OffsetPoint(p, left_, top_);
}

void TControl::SetClientSize(int32_t width, int32_t height) { SetBounds(left_, top_, width, height); }

TPoint TControl::ClientToScreen(TPoint p) {
  const TPoint o = ClientOrigin();
  return OffsetPoint(p, o.X, o.Y);
}

TPoint TControl::ScreenToClient(TPoint p) {
  const TPoint o = ClientOrigin();
  return OffsetPoint(p, -o.X, -o.Y);
}

void TControl::SetAlign(TAlign value) {
  if (align_ == value) return;
  align_ = value;
  // The anchors are reset to the edges the alignment holds. Other values, such as alNone, leave
  // them as they are.
  if (value == alTop || value == alBottom) {
    anchors_ = {akLeft, akTop, akRight};
  } else if (value == alLeft || value == alRight) {
    anchors_ = {akLeft, akTop, akBottom};
  } else if (value == alClient) {
    anchors_ = {akLeft, akTop, akRight, akBottom};
  }
  RequestAlign();
}

void TControl::SetAnchors(TAnchors value) { anchors_ = value; }

void TControl::RequestAlign() {
  if (parent_) parent_->Realign();
}

// --- State ---

void TControl::SetVisible(bool value) {
  if (visible_ == value) return;
  VisibleChanging();
  visible_ = value;
  // Sent after the field changes, so handlers read the new state. The parent then aligns again,
  // since the space taken by its children may differ.
  Perform(CM_VISIBLECHANGED, value ? 1 : 0, 0);
  RequestAlign();
}

void TControl::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  Perform(CM_ENABLEDCHANGED, 0, 0);
}

void TControl::SetColor(TColor value) {
  // A colour equal to the inherited one still goes through while parentColor_ is set, because
  // setting it explicitly must cut the tie to the parent.
  if (color_ == value && !parentColor_) return;
  color_ = value;
  parentColor_ = false;
  Perform(CM_COLORCHANGED, 0, 0);
}

void TControl::SetParentColor(bool value) {
  if (parentColor_ == value) return;
  parentColor_ = value;
  // Handled by CMParentColorChanged, which copies the parent's colour, or does nothing if the flag
  // was just cleared. While the control is being read the message is held back, and Loaded sends
  // it later.
  if (parent_ && !ComponentState().Contains(csReading)) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TControl::FontChanged() {
  // settingFont_ is set while the parent's font is being copied in; any other change makes the
  // font the control's own.
  if (!settingFont_) parentFont_ = false;
  Perform(CM_FONTCHANGED, 0, 0);
}

void TControl::SetParentFont(bool value) {
  if (parentFont_ == value) return;
  parentFont_ = value;
  if (parent_ && !ComponentState().Contains(csReading)) Perform(CM_PARENTFONTCHANGED, 0, 0);
}

void TControl::SetText(const std::string& value) {
  if (GetText() == value) return;
  SetTextValue(value);
  Perform(CM_TEXTCHANGED, 0, 0);
}

void TControl::SetTextValue(const std::string& value) { text_ = value; }

void TControl::SetShowHint(bool value) {
  if (showHint_ == value && !parentShowHint_) return;
  showHint_ = value;
  parentShowHint_ = false;
  Perform(CM_SHOWHINTCHANGED, 0, 0);
}

void TControl::SetParentShowHint(bool value) {
  if (parentShowHint_ == value) return;
  parentShowHint_ = value;
  if (parent_ && !ComponentState().Contains(csReading)) Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
}

void TControl::SetCursor(TCursor value) {
  if (cursor_ == value) return;
  cursor_ = value;
  Perform(CM_CURSORCHANGED, 0, 0);
}

void TControl::SetPopupMenu(TComponent* menu) {
  if (popupMenu_ == menu) return;
  // The free notification lets Notification clear the pointer when the menu is destroyed first.
  if (popupMenu_) popupMenu_->RemoveFreeNotification(this);
  popupMenu_ = menu;
  if (menu) menu->FreeNotification(this);
}

void TControl::SetBiDiMode(TBiDiMode value) {
  if (biDiMode_ == value && !parentBiDiMode_) return;
  biDiMode_ = value;
  parentBiDiMode_ = false;
  Perform(CM_BIDIMODECHANGED, 0, 0);
}

void TControl::SetParentBiDiMode(bool value) {
  if (parentBiDiMode_ == value) return;
  parentBiDiMode_ = value;
  if (parent_ && !ComponentState().Contains(csReading)) Perform(CM_PARENTBIDIMODECHANGED, 0, 0);
}

bool TControl::MouseCapture() { return GetCaptureControl() == this; }

void TControl::SetMouseCapture(bool value) {
  // This also keeps a control from releasing a capture that another control holds.
  if (MouseCapture() == value) return;
  if (value) {
    SetCaptureControl(this);
  } else {
    SetCaptureControl(nullptr);
  }
}

// The window the control is drawn in, here its parent's; 0 without a parent.
HWND TControl::WindowHandle() { return parent_ ? parent_->Handle() : 0; }

void TControl::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove) {
    if (component == popupMenu_) popupMenu_ = nullptr;
    // SetAction(nullptr) deletes the link, so a destroyed action leaves no pointer behind.
    if (actionLink_ && component == actionLink_->Action()) SetAction(nullptr);
  }
  TComponent::Notification(component, operation);
}

void TControl::Loaded() {
  TComponent::Loaded();
  if (parent_) {
    // Fetches what the setters held back while the control was being read, for those settings that
    // still follow the parent.
    if (parentColor_) Perform(CM_PARENTCOLORCHANGED, 0, 0);
    if (parentFont_) Perform(CM_PARENTFONTCHANGED, 0, 0);
    if (parentShowHint_) Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
  }
  RequestAlign();
}

// --- Painting ---

void TControl::Invalidate() {
  if (!visible_ || !parent_ || !parent_->HandleAllocated()) return;
  const TRect r = BoundsRect();
  // An opaque control covers its own area, so the background is not erased first, which avoids
  // flicker.
  InvalidateRect(parent_->Handle(), &r, !controlStyle_.Contains(csOpaque));
}

void TControl::Update() {
  if (parent_) parent_->Update();
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

void TControl::BringToFront() {
  if (!parent_) {
    if (auto* win = dynamic_cast<TWinControl*>(this); win && win->HandleAllocated()) BringWindowToTop(win->Handle());
    return;
  }
  auto& list = parent_->controls_;
  // The order of the list is the stacking order, with the last entry in front. A window control
  // must have its system window moved as well; a graphic one is drawn by its parent and only needs
  // a repaint.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  list.push_back(this);
  if (auto* win = dynamic_cast<TWinControl*>(this); win && win->HandleAllocated()) {
    // The zeros are not a position or size: SWP_NOMOVE and SWP_NOSIZE make the call change the
    // order alone.
    SetWindowPos(win->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  } else {
    Invalidate();
  }
}

void TControl::SendToBack() {
  if (!parent_) return;
  auto& list = parent_->controls_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // The first entry lies behind all the others.
  list.insert(list.begin(), this);
  if (auto* win = dynamic_cast<TWinControl*>(this); win && win->HandleAllocated()) {
    SetWindowPos(win->Handle(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  } else {
    Invalidate();
  }
}

// --- Dynamic methods ---

void TControl::Click() {
  // An OnClick handler replaces the action: the action runs only when there is none.
  if (OnClick) {
    OnClick(this);
  } else if (actionLink_ && actionLink_->Action()) {
    actionLink_->Execute(this);
  }
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

bool TControl::DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  if (!handled) {
    // Tried only if OnMouseWheel did not handle the turn. A negative delta is down; zero counts as
    // up.
    handled = wheelDelta < 0 ? DoMouseWheelDown(shift, mousePos) : DoMouseWheelUp(shift, mousePos);
  }
  return handled;
}

bool TControl::DoMouseWheelDown(TShiftState shift, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheelDown) OnMouseWheelDown(this, shift, mousePos, handled);
  return handled;
}

bool TControl::DoMouseWheelUp(TShiftState shift, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheelUp) OnMouseWheelUp(this, shift, mousePos, handled);
  return handled;
}

void TControl::DoContextPopup(TPoint mousePos, bool& handled) {
  if (OnContextPopup) OnContextPopup(this, mousePos, handled);
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::Changed() { Perform(CM_CHANGED, 0, reinterpret_cast<intptr_t>(this)); }

void TControl::SendCancelMode(TControl* sender) {
  TWinControl* host = TopLevelControl();
  // Tells the window's active control that something else is being used, unless that control is
  // the sender. The sender travels in LParam.
  if (host && host->ActiveControl() && host->ActiveControl() != sender) {
    host->ActiveControl()->Perform(CM_CANCELMODE, 0, reinterpret_cast<intptr_t>(sender));
  }
}

void TControl::DoMouseDown(TWMMouse& message, TMouseButton button, TShiftState shift) {
  if (controlStyle_.Contains(csNoStdEvents)) return;
  // The extra shift state is how the double-click handlers add ssDouble.
  MouseDown(button, KeysToShiftState(message.Keys()) + shift, message.XPos(), message.YPos());
}

void TControl::DoMouseUp(TWMMouse& message, TMouseButton button) {
  if (controlStyle_.Contains(csNoStdEvents)) return;
  MouseUp(button, KeysToShiftState(message.Keys()), message.XPos(), message.YPos());
}

// --- Drag ---

void TControl::BeginDrag(bool immediate, int32_t threshold) {
  TDragSession& d = Drag();
  // A second drag is ignored while one is running.
  if (d.Control) return;
  InstallControlFilters();
  d = TDragSession{};
  d.Control = this;
  d.Start = GetCursorPos();
  // A negative threshold takes the system's drag width, at least 1. A threshold of 0 starts the
  // drag at the first mouse move.
  d.Threshold = threshold < 0 ? std::max(GetSystemMetrics(SM_CXDRAG), 1) : threshold;
  // With the capture, moves and the release arrive even when the mouse is outside the control.
  SetMouseCapture(true);
  if (immediate) {
    d.Started = true;
    DoStartDrag();
    // The OnStartDrag handler may already have ended the drag, so the session is read again.
    if (Drag().Control == this) DragTo(GetCursorPos());
  }
}

void TControl::BeginAutoDrag() { BeginDrag(false); }

void TControl::EndDrag(bool drop) {
  // Works on a copy and clears the session first, so handlers called below see no drag, and a
  // nested EndDrag returns at once.
  TDragSession d = Drag();
  if (d.Control != this) return;
  Drag() = TDragSession{};
  if (MouseCapture()) SetMouseCapture(false);
  // Without a start there was no OnStartDrag, so no OnEndDrag follows either.
  if (!d.Started) return;
  if (d.Target) {
    bool ignored = false;
    const TPoint p = d.Target->ScreenToClient(GetCursorPos());
    d.Target->DragOver(this, p.X, p.Y, dsDragLeave, ignored);
  }
  (void)drop;  // a drop does nothing: no target takes the dragged control
  const TPoint p = ScreenToClient(GetCursorPos());
  DoEndDrag(nullptr, p.X, p.Y);
  ::SetCursor(CursorHandleOf(crDefault));
}

bool TControl::Dragging() const { return Drag().Control == this; }

void TControl::DoStartDrag() {
  if (OnStartDrag) OnStartDrag(this);
}

void TControl::DoEndDrag(TObject* target, int32_t x, int32_t y) {
  if (OnEndDrag) OnEndDrag(this, target, x, y);
}

void TControl::DragOver(TObject* source, int32_t x, int32_t y, TDragState state, bool& accept) {
  // The starting answer is yes if there is an OnDragDrop handler; OnDragOver can then change it.
  accept = static_cast<bool>(OnDragDrop);
  if (OnDragOver) OnDragOver(this, source, x, y, state, accept);
}

// --- Actions ---

TBasicAction* TControl::Action() const { return actionLink_ ? actionLink_->Action() : nullptr; }

void TControl::SetAction(TBasicAction* action) {
  if (!action) {
    // Removing the action leaves the caption, hint and other values copied from it in place.
    delete actionLink_;
    actionLink_ = nullptr;
    return;
  }
  // The link is made on first use and kept when another action replaces the current one.
  if (!actionLink_) actionLink_ = new TControlActionLink(this);
  actionLink_->SetAction(action);
  action->FreeNotification(this);
  ActionChange(action, ComponentState().Contains(csLoading));
}

void TControl::ActionChange(TObject* sender, bool /*checkDefaults*/) {
  auto* action = dynamic_cast<TCustomAction*>(sender);
  if (!action) return;
  // The values go through the setters, so each real change sends its usual notices. A sender that
  // is not a TCustomAction changes nothing.
  SetCaption(action->Caption());
  SetEnabled(action->Enabled());
  SetHint(action->Hint());
  SetVisible(action->Visible());
}

bool TControl::ExecuteAction(TBasicAction* action) {
  // The action itself decides whether this control suits it; false tells the caller that nothing
  // was done.
  if (action && action->HandlesTarget(this)) {
    action->ExecuteTarget(this);
    return true;
  }
  return false;
}

bool TControl::UpdateAction(TBasicAction* action) {
  if (action && action->HandlesTarget(this)) {
    action->UpdateTarget(this);
    return true;
  }
  return false;
}

// --- Message handlers ---

void TControl::WMLButtonDown(TWMMouse& message) {
  SendCancelMode(this);
  // Default handling comes first, so a control's own reaction to the press is over before
  // OnMouseDown runs.
  DefaultHandler(message.Message);
  if (controlStyle_.Contains(csCaptureMouse)) SetMouseCapture(true);
  // Arms the click; WMLButtonUp completes it.
  if (controlStyle_.Contains(csClickEvents)) controlState_.Include(csClicked);
  DoMouseDown(message, mbLeft, {});
}

void TControl::WMLButtonUp(TWMMouse& message) {
  DefaultHandler(message.Message);
  if (controlStyle_.Contains(csCaptureMouse)) SetMouseCapture(false);
  if (controlState_.Contains(csClicked)) {
    // Cleared even if the release is outside, which cancels the click, and cleared before Click so
    // that a message handled inside it cannot click twice. Click runs before OnMouseUp, after the
    // capture has been released.
    controlState_.Exclude(csClicked);
    if (GetClientRect().Contains(message.Pos())) Click();
  }
  DoMouseUp(message, mbLeft);
}

void TControl::WMLButtonDblClk(TWMMouse& message) {
  SendCancelMode(this);
  DefaultHandler(message.Message);
  if (controlStyle_.Contains(csCaptureMouse)) SetMouseCapture(true);
  // csClicked is not set here, so the release after a double click raises no second Click. Without
  // csDoubleClicks, WndProc makes this a plain press and there are two Clicks instead.
  if (controlStyle_.Contains(csClickEvents)) DblClick();
  DoMouseDown(message, mbLeft, {ssDouble});
}

void TControl::WMRButtonDown(TWMMouse& message) {
  DefaultHandler(message.Message);
  DoMouseDown(message, mbRight, {});
}

void TControl::WMRButtonUp(TWMMouse& message) {
  DefaultHandler(message.Message);
  DoMouseUp(message, mbRight);
}

void TControl::WMRButtonDblClk(TWMMouse& message) {
  DefaultHandler(message.Message);
  DoMouseDown(message, mbRight, {ssDouble});
}

void TControl::WMMButtonDown(TWMMouse& message) {
  DefaultHandler(message.Message);
  DoMouseDown(message, mbMiddle, {});
}

void TControl::WMMButtonUp(TWMMouse& message) {
  DefaultHandler(message.Message);
  DoMouseUp(message, mbMiddle);
}

void TControl::WMMButtonDblClk(TWMMouse& message) {
  DefaultHandler(message.Message);
  DoMouseDown(message, mbMiddle, {ssDouble});
}

void TControl::WMMouseMove(TWMMouse& message) {
  DefaultHandler(message.Message);
  if (!controlStyle_.Contains(csNoStdEvents)) MouseMove(KeysToShiftState(message.Keys()), message.XPos(), message.YPos());
}

void TControl::WMCancelMode(TMessage& message) {
  if (MouseCapture()) SetMouseCapture(false);
  DefaultHandler(message);
}

void TControl::WMContextMenu(TMessage& message) {
  // A result already set means the message has been handled.
  if (message.Result != 0) return;
  TPoint pt = LParamToPoint(message.LParam);
  // (-1, -1) marks a request from the keyboard. It is passed on unconverted so that OnContextPopup
  // can recognise it; the menu then opens at the control's top-left corner.
  TPoint temp = (pt.X == -1 && pt.Y == -1) ? TPoint{-1, -1} : ScreenToClient(pt);
  bool handled = false;
  DoContextPopup(temp, handled);
  message.Result = handled ? 1 : 0;
  if (handled) return;
  // Gives null both for no menu and for a component that is not a popup menu.
  auto* menu = dynamic_cast<IPopupMenu*>(popupMenu_);
  if (menu && menu->AutoPopup()) {
    SendCancelMode(nullptr);
    menu->SetPopupComponent(this);
    if (pt.X == -1 && pt.Y == -1) pt = ClientToScreen({0, 0});
    menu->Popup(pt.X, pt.Y);
    message.Result = 1;
    return;
  }
  DefaultHandler(message);
}

void TControl::CMEnabledChanged(TMessage& message) {
  Invalidate();
  DefaultHandler(message);
}

void TControl::CMVisibleChanged(TMessage& message) {
  // Marks the area directly because Invalidate does nothing once visible_ is false, and a hidden
  // control would stay on the screen.
  if (parent_ && parent_->HandleAllocated()) {
    const TRect r = BoundsRect();
    InvalidateRect(parent_->Handle(), &r, true);
  }
  DefaultHandler(message);
}

void TControl::CMFontChanged(TMessage& message) {
  Invalidate();
  DefaultHandler(message);
}

void TControl::CMColorChanged(TMessage& message) {
  Invalidate();
  DefaultHandler(message);
}

void TControl::CMParentFontChanged(TMessage& message) {
  if (!parentFont_) return;
  // Without this flag, assigning the font would run FontChanged and clear parentFont_.
  settingFont_ = true;
  // The sender may pass the font along in LParam; otherwise it is read from the parent.
  if (message.WParam != 0 && message.LParam != 0) {
    font_.Assign(reinterpret_cast<const TFont*>(message.LParam));
  } else if (parent_) {
    font_.Assign(&parent_->font_);
  }
  settingFont_ = false;
  parentFont_ = true;
}

void TControl::CMParentColorChanged(TMessage& message) {
  if (!parentColor_) return;
  TColor c = color_;
  if (message.WParam != 0) {
    c = static_cast<TColor>(message.LParam);
  } else if (parent_) {
    c = parent_->color_;
  }
  SetColor(c);
  // SetColor has just cleared the flag, as for an explicit colour, so it is set again to keep
  // following the parent. The hint and BiDi handlers below do the same.
  parentColor_ = true;
}

void TControl::CMParentShowHintChanged(TMessage& message) {
  if (parentShowHint_ && parent_) {
    SetShowHint(parent_->showHint_);
    parentShowHint_ = true;
  }
  DefaultHandler(message);
}

void TControl::CMParentBiDiModeChanged(TMessage& message) {
  if (parentBiDiMode_ && parent_) {
    SetBiDiMode(parent_->biDiMode_);
    parentBiDiMode_ = true;
  }
  DefaultHandler(message);
}

void TControl::CMSysColorChange(TMessage& message) {
  Invalidate();
  DefaultHandler(message);
}

void TControl::CMHintShow(TCMHintShow& message) { DefaultHandler(message.Message); }

void TControl::CMHintShowPause(TCMHintShowPause& message) { DefaultHandler(message.Message); }

void TControl::CMMouseEnter(TMessage& message) {
  // Each parent passes the notice on with itself in LParam, so it climbs to the top. The event
  // fires only for LParam 0, on the control the mouse entered itself.
  if (parent_) parent_->Perform(CM_MOUSEENTER, 0, reinterpret_cast<intptr_t>(this));
  if (message.LParam == 0 && OnMouseEnter) OnMouseEnter(this);
}

void TControl::CMMouseLeave(TMessage& message) {
  if (parent_) parent_->Perform(CM_MOUSELEAVE, 0, reinterpret_cast<intptr_t>(this));
  if (message.LParam == 0 && OnMouseLeave) OnMouseLeave(this);
}

void TControl::CMMouseWheel(TCMMouseWheel& message) {
  message.Result() = DoMouseWheel(message.ShiftState(), message.WheelDelta(), message.Pos()) ? 1 : 0;
}

void TControl::CMTextChanged(TMessage& message) { DefaultHandler(message); }

void TControl::CMHitTest(TCMHitTest& message) { message.Result() = HTCLIENT; }

void TControl::CMDesignHitTest(TCMHitTest& message) { DefaultHandler(message.Message); }

void TControl::CMCursorChanged(TMessage& message) {
  // With the mouse over this control or one inside it, WM_SETCURSOR shows the new cursor at once
  // and not only at the next move. This is skipped while any window has the capture.
  if (MouseControl() == this || (MouseControl() && ContainsControl(MouseControl()))) {
    const HWND window = WindowHandle();
    if (window && !GetCapture()) SendMessage(window, WM_SETCURSOR, window, MakeLParam(HTCLIENT, WM_MOUSEMOVE));
  }
  DefaultHandler(message);
}

void TControl::CMParentChanged(TMessage& message) { DefaultHandler(message); }

// --- TControlCanvas ---

namespace {

std::unordered_set<TControlCanvas*>& CanvasesWithContexts() {
  static std::unordered_set<TControlCanvas*> set;
  return set;
}

}  // namespace

void FreeDeviceContexts() {
  // Loops over a copy, because FreeHandle takes each canvas out of the set and would break a loop
  // over the set itself.
  const auto canvases = CanvasesWithContexts();
  for (TControlCanvas* c : canvases) c->FreeHandle();
}

TControlCanvas::~TControlCanvas() { FreeHandle(); }

void TControlCanvas::SetControl(TControl* control) {
  if (control_ == control) return;
  // The context belongs to the old control's window, so it must go before the control changes; a
  // new one is made when next needed.
  FreeHandle();
  control_ = control;
}

void TControlCanvas::FreeHandle() {
  if (!own_) return;
  // The canvas may have been given another handle since; only the one made here is cleared. The
  // context is then released with the window it came from.
  if (HandleAllocated() && Handle() == own_) ClearHandle();
  ReleaseDC(ownWindow_, own_);
  own_ = nullptr;
  ownWindow_ = 0;
  CanvasesWithContexts().erase(this);
}

void TControlCanvas::CreateHandle() {
  if (!control_) return;
  HDC dc = nullptr;
  HWND window = 0;
  if (auto* win = dynamic_cast<TWinControl*>(control_)) {
    window = win->Handle();
    dc = GetDC(window);
  } else if (control_->Parent()) {
    window = control_->Parent()->Handle();
    dc = GetDC(window);
    if (dc) {
      // A graphic control draws on its parent's window: the origin moves so that its (0, 0) falls
      // on its Left and Top, and the clip, given in the moved coordinates, keeps it inside its own
      // size.
      dc->MoveOrigin(control_->Left(), control_->Top());
      dc->IntersectClip(Rect(0, 0, control_->Width(), control_->Height()));
    }
  }
  // Without a context nothing is recorded, so FreeHandle has nothing to release.
  if (!dc) return;
  own_ = dc;
  ownWindow_ = window;
  CanvasesWithContexts().insert(this);
  SetHandle(dc);
}
