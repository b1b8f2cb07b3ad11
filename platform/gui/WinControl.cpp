// TWinControl: the windowed control (declared in Controls.h).
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/classlib/AppHooks.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/gui/Controls.h"
#include "platform/gui/GuiErrors.h"
#include "platform/gui/GuiMessages.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/Screen.h"
#include "platform/gui/WindowPaint.h"
#include "platform/text/Cp932.h"

std::unordered_map<HWND, TWinControl*>& ControlWindows();
void ControlDestroyedNotice(TControl* control);
void InstallControlFilters();
void FreeDeviceContexts();
void SetMouseControl(TControl* control);

namespace {

// Counts how deep window messages are nested, over all controls together: a handler that sends
// another message re-enters WindowMessage before the first one has returned.
int& DispatchDepth() {
  static int depth = 0;
  return depth;
}

// Lists the subtree depth first, a control ahead of its own children. A panel P holding A and B,
// followed by C, gives P, A, B, C, which is the order Tab walks through.
void AddTabOrder(const TWinControl* control, std::vector<TWinControl*>& list) {
  for (TWinControl* c : control->TabList()) {
    list.push_back(c);
    AddTabOrder(c, list);
  }
}

}  // namespace

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {
  InstallControlFilters();
  // The brush erases the background, so it starts from the control's colour; CMColorChanged keeps
  // the two in step later.
  brush_.SetColor(Color());
}

// The control has no owner, so the caller has to free it. With a nonzero parentWindow,
// SetParentWindow ends in UpdateShowing, which makes the window at once if the control is visible.
TWinControl* TWinControl::CreateParented(HWND parentWindow) {
  auto* control = new TWinControl(nullptr);
  control->SetParentWindow(parentWindow);
  return control;
}

// Focus and parent are dealt with first, while the window still exists; RemoveControl destroys the
// window too, so the DestroyHandle below serves controls that have no parent. Virtual calls made
// from here reach TWinControl's own versions, because the derived parts are already gone.
TWinControl::~TWinControl() {
  Destroying();
  ControlDestroyedNotice(this);
  activeControl_ = nullptr;
  if (parent_) {
    RemoveFocus(true);
    parent_->RemoveControl(this);
  }
  if (handle_) DestroyHandle();
  // Children go with their parent, whoever owns them.
  while (!controls_.empty()) {
    TControl* c = controls_.back();
    // The child is taken off both lists and its parent_ is cleared before the delete. Otherwise
    // its destructor would call RemoveControl on this half-destroyed parent.
    controls_.pop_back();
    tabList_.erase(std::remove(tabList_.begin(), tabList_.end(), c), tabList_.end());
    c->parent_ = nullptr;
    delete c;
  }
}

// --- Window ---

void TWinControl::WindowMessage(HWND window, TMessage& message) {
  // Messages arrive while the window is being made, before CreateWindowEx answers.
  if (!handle_ && creatingHandle_) {
    // Taking the handle from the first message lets handlers that run during creation use handle_.
    // With it still zero, a call of Handle() from such a handler would start a second creation.
    handle_ = window;
    ControlWindows()[window] = this;
  }
  // Raised before the handler runs, so a nested message ends with a depth above zero and leaves
  // alone the device contexts that the outer handler is still drawing with.
  ++DispatchDepth();
  try {
    WindowProc(message);
  } catch (...) {
    ApplicationHandleException(this);
  }
  // Contexts that canvases took outside paint passes are given back between messages.
  if (--DispatchDepth() == 0) FreeDeviceContexts();
}

HWND TWinControl::Handle() {
  // The window is made on first demand. CreateParams asks parent_->Handle() in turn, so asking a
  // deeply nested control for its handle creates the windows of its ancestors first.
  if (!handle_) CreateHandle();
  return handle_;
}

void TWinControl::CreateParams(TCreateParams& params) {
  params.Caption = GetText();
  params.Style = WS_CHILD | WS_CLIPSIBLINGS;
  if (ControlStyle().Contains(csAcceptsControls)) params.Style |= WS_CLIPCHILDREN;
  if (!Enabled()) params.Style |= WS_DISABLED;
  if (tabStop_) params.Style |= WS_TABSTOP;
  params.ExStyle = 0;
  params.X = Left();
  params.Y = Top();
  params.Width = Width();
  params.Height = Height();
  // A parent control wins over a bare parent window; parentWindow_ counts just for a control
  // without parent_.
  params.WndParent = parent_ ? parent_->Handle() : parentWindow_;
  params.ClassStyle = CS_VREDRAW | CS_HREDRAW;
  if (ControlStyle().Contains(csDoubleClicks)) params.ClassStyle |= CS_DBLCLKS;
}

void TWinControl::CreateWnd() {
  TCreateParams params;
  CreateParams(params);
  // A child window cannot exist without a parent. The test is on the style that CreateParams left,
  // so a derived class that clears WS_CHILD may go without one.
  if ((params.Style & WS_CHILD) && params.WndParent == 0) throw EInvalidOperation(FormatText(SParentRequired, {Name()}));
  CreateWindowHandle(params);
  if (!handle_) throw EInvalidOperation(FormatText(SWindowCreateFailed, {Name()}));
}

void TWinControl::CreateWindowHandle(const TCreateParams& params) {
  const HWND window = CreateWindowEx(params, this);
  // handle_ is normally filled in already by WindowMessage during creation. This covers a window
  // that sent no message on the way.
  if (window && !handle_) {
    handle_ = window;
    ControlWindows()[window] = this;
  }
}

void TWinControl::DestroyWnd() {
  // DestroyWindow leads to WMNCDestroy, which clears handle_ itself; that is why handle_ is tested
  // a second time.
  if (handle_) DestroyWindow(handle_);
  if (handle_) {
    // The window core did not send WM_NCDESTROY (the window was gone already).
    ControlWindows().erase(handle_);
    handle_ = 0;
  }
}

void TWinControl::CreateHandle() {
  if (handle_) return;
  creatingHandle_ = true;
  try {
    CreateWnd();
  } catch (...) {
    creatingHandle_ = false;
    throw;
  }
  creatingHandle_ = false;
  // The window takes its place in the z-order of its siblings: below the next sibling that has
  // a window.
  if (parent_) {
    // controls_ runs from the back to the front of the z-order. With A, B and C in the list and
    // windows for A and C alone, creating B places it directly below C and so keeps it above A.
    // When no later sibling has a window, the new one stays where creation put it.
    auto& list = parent_->controls_;
    auto it = std::find(list.begin(), list.end(), static_cast<TControl*>(this));
    for (++it; it != list.end(); ++it) {
      auto* w = dynamic_cast<TWinControl*>(*it);
      if (w && w->handle_) {
        SetWindowPos(handle_, w->handle_, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
        break;
      }
    }
  }
  // The fields take over the rectangle that the window really got, which need not be the one asked
  // for.
  UpdateBounds();
}

void TWinControl::DestroyHandle() {
  if (!handle_) return;
  SetControlState(ControlState() + TControlState{csDestroyingHandle});
  // Child windows go before their parent's, so that their controls tear them down in step. The
  // child objects stay on the list and can get new windows later. The loop runs over a copy, since
  // handlers may change controls_ meanwhile.
  for (TControl* c : std::vector<TControl*>(controls_)) {
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
  }
  DestroyWnd();
  showing_ = false;
  SetControlState(ControlState() - TControlState{csDestroyingHandle});
}

void TWinControl::RecreateWnd() {
  // Without a window there is nothing to rebuild: the next creation reads the current properties
  // in CreateParams anyway.
  if (handle_) Perform(CM_RECREATEWND, 0, 0);
}

void TWinControl::SetParentWindow(HWND window) {
  if (parent_ || parentWindow_ == window) return;
  // The old window hangs under the former parent window, so it is dropped first, and
  // UpdateControlState then makes a new one if the control should show.
  if (handle_) DestroyHandle();
  parentWindow_ = window;
  UpdateControlState();
}

void TWinControl::UpdateBounds() {
  if (!handle_) return;
  UpdateBoundsFields(GetWindowRectInParent(handle_));
}

void TWinControl::UpdateShowing() {
  // A control shows when it is visible itself and its parent is showing. At the root, a parent
  // window or being a top-level control takes the parent's place.
  const bool show = Visible() && (parent_ ? parent_->showing_ : (parentWindow_ != 0 || ShowsAsTopLevel()));
  if (show) {
    if (!handle_) CreateHandle();
    // This pass serves a control that is showing already and has gained children. If showing_ is
    // still false here, a child sees its parent as hidden and gets no window; the second pass
    // below, after showing_ is set, catches up on that.
    for (TControl* c : std::vector<TControl*>(controls_)) {
      if (auto* w = dynamic_cast<TWinControl*>(c)) w->UpdateShowing();
    }
  }
  // Hiding changes this control's flag alone and leaves the children's flags as they were. A
  // child's showing_ can therefore be true under a hidden ancestor, which is why
  // UpdateControlState checks the whole chain.
  if (handle_ && showing_ != show) {
    showing_ = show;
    // Children made while this control was hidden show with it, before it shows itself (a
    // form that shows gives the focus to one of them).
    if (show) {
      for (TControl* c : std::vector<TControl*>(controls_)) {
        if (auto* w = dynamic_cast<TWinControl*>(c)) w->UpdateShowing();
      }
    }
    try {
      Perform(CM_SHOWINGCHANGED, 0, 0);
    } catch (...) {
      // The flag goes back to its old value, so that a later call sees the difference again and
      // retries the change.
      showing_ = !show;
      throw;
    }
  } else if (!handle_) {
    showing_ = false;
  }
}

void TWinControl::UpdateControlState() {
  // Below a hidden ancestor nothing is done now; the control is picked up when that ancestor shows
  // and runs UpdateShowing over its children.
  for (TWinControl* c = parent_; c; c = c->parent_) {
    if (!c->showing_) return;
  }
  UpdateShowing();
}

// --- Children ---

TControl* TWinControl::Controls(int index) const {
  if (index < 0 || index >= ControlCount()) throw EListError(FormatText(SListIndexError, {std::to_string(index)}));
  return controls_[static_cast<size_t>(index)];
}

// parent_ is set before any message goes out, because the handlers read the parent's values
// through it. A new child goes to the end of both lists, which makes it frontmost and last in the
// tab order. While the control is being read from a stream, the inherited values, the window and
// the alignment are left out.
void TWinControl::InsertControl(TControl* control) {
  control->parent_ = this;
  controls_.push_back(control);
  auto* win = dynamic_cast<TWinControl*>(control);
  if (win) tabList_.push_back(win);
  if (!control->ComponentState().Contains(csReading)) {
    control->Perform(CM_PARENTCOLORCHANGED, 0, 0);
    control->Perform(CM_PARENTFONTCHANGED, 0, 0);
    control->Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
    control->Perform(CM_PARENTBIDIMODECHANGED, 0, 0);
    if (win) {
      win->Perform(CM_PARENTCTL3DCHANGED, 0, 0);
      // Comes after the inherited colour, font and other values are settled, so the window is not
      // made with outdated ones.
      win->UpdateControlState();
    } else if (HandleAllocated()) {
      control->Invalidate();
    }
    Realign();
  }
  control->Perform(CM_PARENTCHANGED, 0, reinterpret_cast<intptr_t>(this));
  // The last argument tells the two cases apart: 1 for an inserted control, 0 for a removed one.
  Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<uintptr_t>(control), 1);
}

void TWinControl::RemoveControl(TControl* control) {
  if (control->parent_ != this) return;
  auto* win = dynamic_cast<TWinControl*>(control);
  if (win) {
    // Focus and window are taken away while the control is still linked, as RemoveFocus works
    // through parent_ and the top-level control. A control without a window just has its area
    // marked for repainting.
    win->RemoveFocus(true);
    win->DestroyHandle();
  } else if (HandleAllocated()) {
    control->Invalidate();
  }
  controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
  if (win) tabList_.erase(std::remove(tabList_.begin(), tabList_.end(), win), tabList_.end());
  // The active control may sit deeper inside the removed one, so containment is tested rather than
  // equality.
  if (activeControl_ && control->ContainsControl(activeControl_)) activeControl_ = nullptr;
  control->parent_ = nullptr;
  Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<uintptr_t>(control), 0);
  // A control in destruction is not told about its new parent, since its derived parts may be gone
  // already.
  if (!control->ComponentState().Contains(csDestroying)) control->Perform(CM_PARENTCHANGED, 0, 0);
  Realign();
}

TControl* TWinControl::ControlAtPos(TPoint p, bool allowDisabled, bool allowWinControls) {
  // Walks from the front of the z-order to the back, so the topmost control at the point wins.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    if (!allowWinControls && dynamic_cast<TWinControl*>(c)) continue;
    if (!c->Visible() || (!c->Enabled() && !allowDisabled)) continue;
    if (!c->BoundsRect().Contains(p)) continue;
    // The control has the last word on whether the point hits it, and is asked in its own
    // coordinates: for p (50,30) and a control at (40,20), the question is about (10,10). A zero
    // answer lets the search go on to the controls behind.
    if (c->Perform(CM_HITTEST, 0, PointToLParam({p.X - c->Left(), p.Y - c->Top()})) != 0) return c;
  }
  return nullptr;
}

void TWinControl::Broadcast(TMessage& message) {
  for (TControl* c : std::vector<TControl*>(controls_)) {
    c->WindowProc(message);
    // A nonzero result means that a child has dealt with the message, and the remaining children
    // do not see it. The same message object is passed along, so a result that is nonzero on entry
    // ends the loop after the first child.
    if (message.Result != 0) return;
  }
}

void TWinControl::NotifyControls(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  TMessage m{msg, wParam, lParam, 0};
  Broadcast(m);
}

void TWinControl::EnableAlign() {
  // Calls nest, and the count does not drop below zero. A realign runs when the count is back at
  // zero and one was asked for in the meantime.
  if (alignDisabled_ > 0) --alignDisabled_;
  if (alignDisabled_ == 0 && ControlState().Contains(csAlignmentNeeded)) Realign();
}

void TWinControl::Realign() {
  if (alignDisabled_ > 0) {
    // The request is remembered instead of carried out; EnableAlign makes up for it.
    SetControlState(ControlState() + TControlState{csAlignmentNeeded});
    return;
  }
  // Placing the children can ask for alignment again. Such a nested call is dropped, which keeps
  // the pass from recursing.
  if (aligning_) return;
  aligning_ = true;
  SetControlState(ControlState() - TControlState{csAlignmentNeeded});
  try {
    TRect r = GetClientRect();
    AlignControls(nullptr, r);
  } catch (...) {
    aligning_ = false;
    throw;
  }
  aligning_ = false;
}

void TWinControl::ApplyAnchors(const TSize& oldClient, const TSize& newClient) {
  // Handles the children without an Align value. If the client width grows from 200 to 260, dx is
  // 60: a child of width 80 anchored left and right becomes 140 wide, one anchored right alone
  // moves from 100 to 160, and one with neither anchor moves from 100 to 130.
  const int32_t dx = newClient.cx - oldClient.cx;
  const int32_t dy = newClient.cy - oldClient.cy;
  if (dx == 0 && dy == 0) return;
  for (TControl* c : std::vector<TControl*>(controls_)) {
    if (c->Align() != alNone) continue;
    const TAnchors a = c->Anchors();
    int32_t l = c->Left(), t = c->Top(), w = c->Width(), h = c->Height();
    if (a.Contains(akRight)) {
      if (a.Contains(akLeft)) {
        w += dx;
      } else {
        l += dx;
      }
    } else if (!a.Contains(akLeft)) {
      l += dx / 2;  // neither side: stays centred
    }
    if (a.Contains(akBottom)) {
      if (a.Contains(akTop)) {
        h += dy;
      } else {
        t += dy;
      }
    } else if (!a.Contains(akTop)) {
      t += dy / 2;
    }
    // A client area that shrinks by more than the child's size would give a negative extent, so it
    // stops at zero.
    c->SetBounds(l, t, std::max(0, w), std::max(0, h));
  }
}

void TWinControl::AlignControls(TControl* /*control*/, TRect& rect) {
  AdjustClientRect(rect);
  const TSize client{GetClientRect().Width(), GetClientRect().Height()};
  // On the first pass alignedClient_ is still (0,0) and there is no earlier size to compare with,
  // so the anchored children keep their places and the size is just recorded.
  if ((alignedClient_.cx != 0 || alignedClient_.cy != 0) && !(alignedClient_ == client)) ApplyAnchors(alignedClient_, client);
  alignedClient_ = client;
  // The order of the kinds decides who gets the corners, and rect shrinks after each edge control.
  // In a client area of 100 by 80, a top control 20 high leaves (0,20,100,80); a left control 30
  // wide then gets a height of 60, and a client control is left with (30,20,100,80).
  for (TAlign kind : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* c : std::vector<TControl*>(controls_)) {
      if (c->Align() != kind || !c->Visible()) continue;
      switch (kind) {
        case alTop:
          c->SetBounds(rect.Left, rect.Top, rect.Width(), c->Height());
          // The height is read again after SetBounds, since the control may have refused the size.
          // The limit keeps rect from turning inside out when the controls need more room than
          // there is.
          rect.Top = std::min(rect.Bottom, rect.Top + c->Height());
          break;
        case alBottom:
          c->SetBounds(rect.Left, rect.Bottom - c->Height(), rect.Width(), c->Height());
          rect.Bottom = std::max(rect.Top, rect.Bottom - c->Height());
          break;
        case alLeft:
          c->SetBounds(rect.Left, rect.Top, c->Width(), rect.Height());
          rect.Left = std::min(rect.Right, rect.Left + c->Width());
          break;
        case alRight:
          c->SetBounds(rect.Right - c->Width(), rect.Top, c->Width(), rect.Height());
          rect.Right = std::max(rect.Left, rect.Right - c->Width());
          break;
        case alClient:
          // rect is not reduced here, so several client controls get the same rectangle and lie on
          // top of each other.
          c->SetBounds(rect.Left, rect.Top, rect.Width(), rect.Height());
          break;
        default: break;
      }
    }
  }
}

// --- Focus ---

bool TWinControl::Focused() { return handle_ != 0 && GetFocus() == handle_; }

// The whole chain up to the root has to be visible and enabled, this control included. For the
// root, showing_ or a visible window will do.
bool TWinControl::CanFocus() {
  TControl* c = this;
  TControl* root = this;
  for (; c; c = c->Parent()) {
    if (!c->Visible() || !c->Enabled()) return false;
    root = c;
  }
  auto* top = dynamic_cast<TWinControl*>(root);
  return top && (top->showing_ || (top->handle_ && IsWindowVisible(top->handle_)));
}

void TWinControl::SetFocus() {
  if (!CanFocus()) throw EInvalidOperation(SCannotFocus);
  ::SetFocus(Handle());
}

void TWinControl::RemoveFocus(bool removing) {
  TWinControl* host = TopLevelControl();
  if (!host || host == this || !host->activeControl_ || !ContainsControl(host->activeControl_)) return;
  // A control that is going away hears no exit notice: the focus is taken to have left it for
  // its parent already.
  if (removing) host->activeControl_ = (parent_ && parent_ != host) ? parent_ : nullptr;
  // Giving the focus to the host's window sends it WM_SETFOCUS, and its SetFocusedControl then
  // clears the active control.
  if (handle_ && IsAncestorOrSelf(handle_, GetFocus()) && host->handle_) ::SetFocus(host->handle_);
  // Covers the case where the system focus was elsewhere, so that no message has updated the host.
  if (host->activeControl_ && ContainsControl(host->activeControl_)) host->activeControl_ = nullptr;
}

int TWinControl::TabOrder() const {
  if (!parent_) return -1;
  const auto& list = parent_->tabList_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int value) {
  if (!parent_) return;
  auto& list = parent_->tabList_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // The limit is taken after the control has left the list. For A in A, B, C and a value of 5, the
  // list is down to B, C, the index becomes 2 and the result is B, C, A; a negative value puts the
  // control first.
  const int index = std::clamp(value, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + index, this);
}

void TWinControl::SetTabStop(bool value) {
  if (tabStop_ == value) return;
  tabStop_ = value;
  if (handle_) {
    // The live window's style is changed in place, so the window does not have to be recreated.
    const uint32_t style = static_cast<uint32_t>(GetWindowLong(handle_, GWL_STYLE));
    SetWindowLong(handle_, GWL_STYLE, static_cast<intptr_t>(value ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP)));
  }
  Perform(CM_TABSTOPCHANGED, 0, 0);
}

std::vector<TWinControl*> TWinControl::TabList() const { return tabList_; }

TWinControl* TWinControl::FindNextControl(TWinControl* current, bool goForward, bool checkTabStop, bool checkParent) {
  std::vector<TWinControl*> list;
  AddTabOrder(this, list);
  if (list.empty()) return nullptr;
  const int count = static_cast<int>(list.size());
  int start = static_cast<int>(std::find(list.begin(), list.end(), current) - list.begin());
  // A null or unknown current control starts just outside the direction of travel: going forward
  // from count - 1, the first one tried is index 0, and going backward from 0 it is count - 1.
  if (start == count) start = goForward ? count - 1 : 0;
  int i = start;
  do {
    if (goForward) {
      i = (i + 1) % count;
    } else {
      i = (i == 0 ? count : i) - 1;
    }
    TWinControl* c = list[static_cast<size_t>(i)];
    // The starting control is tried last, so it is returned itself when it qualifies and no other
    // does. With checkParent set, only direct children of this control count.
    if (c->CanFocus() && (!checkTabStop || c->TabStop()) && (!checkParent || c->Parent() == this)) return c;
  } while (i != start);
  return nullptr;
}

void TWinControl::SelectNext(TWinControl* current, bool goForward, bool checkTabStop) {
  // The fourth argument is the reverse of the third: a Tab move searches the whole subtree for tab
  // stops, while an arrow move stays among the direct children and ignores TabStop.
  TWinControl* next = FindNextControl(current, goForward, checkTabStop, !checkTabStop);
  if (next) next->SetFocus();
}

void TWinControl::SetActiveControl(TWinControl* control) {
  if (control && !ContainsControl(control)) return;
  if (control && handle_ && IsWindowVisible(handle_) && control->CanFocus()) {
    // Here activeControl_ is not written directly; it follows when WM_SETFOCUS reaches the control
    // and WndProc calls SetFocusedControl on the top-level control. A hidden form just remembers
    // the choice.
    control->SetFocus();
  } else {
    activeControl_ = control;
  }
}

bool TWinControl::SetFocusedControl(TWinControl* control) {
  // Focus on the host itself counts as having no active control.
  TWinControl* target = control == this ? nullptr : control;
  TWinControl* old = activeControl_;
  if (old == target) return true;
  activeControl_ = target;
  // CM_EXIT to the controls the focus leaves, innermost first...
  for (TControl* c = old; c && c != this; c = c->Parent()) {
    if (target && c->ContainsControl(target)) break;
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->Perform(CM_EXIT, 0, 0);
    if (activeControl_ != target) return true;  // an exit handler moved the focus on
  }
  // ... CM_ENTER to those it enters, outermost first.
  std::vector<TWinControl*> chain;
  for (TControl* c = target; c && c != this; c = c->Parent()) {
    if (old && c->ContainsControl(old)) break;
    if (auto* w = dynamic_cast<TWinControl*>(c)) chain.push_back(w);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    (*it)->Perform(CM_ENTER, 0, 0);
    // An enter handler may move the focus as well. The nested call has then sent the notices for
    // the newer target, so this one stops without CM_FOCUSCHANGED.
    if (activeControl_ != target) return true;
  }
  Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<intptr_t>(target ? static_cast<TControl*>(target) : this));
  return true;
}

void TWinControl::SetCtl3D(bool value) {
  // An equal value still has work to do while the control follows its parent: setting it
  // explicitly ends the following.
  if (ctl3D_ == value && !parentCtl3D_) return;
  ctl3D_ = value;
  parentCtl3D_ = false;
  Perform(CM_CTL3DCHANGED, 0, 0);
}

void TWinControl::SetParentCtl3D(bool value) {
  if (parentCtl3D_ == value) return;
  parentCtl3D_ = value;
  // Sent with WParam 0, which makes CMParentCtl3DChanged fetch the value from the parent. When the
  // flag has just been turned off, that handler returns at once.
  if (parent_ && !ComponentState().Contains(csReading)) Perform(CM_PARENTCTL3DCHANGED, 0, 0);
}

void TWinControl::SetImeMode(TImeMode value) {
  imeMode_ = value;
  // Without the focus it is enough to store the value, as WMSetFocus applies it when the focus
  // arrives.
  if (Focused()) SetIme();
}

void TWinControl::SetImeName(const std::string& value) {
  imeName_ = value;
  if (Focused()) SetIme();
}

void TWinControl::SetIme() {
  if (handle_) ScreenDevice().SetImeMode(handle_, imeMode_, imeName_);
}

// --- Geometry and painting ---

void TWinControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  left = ClampCoord(left);
  top = ClampCoord(top);
  width = std::clamp<int32_t>(width, 0, kMaxCoord);
  height = std::clamp<int32_t>(height, 0, kMaxCoord);
  // A refused size still lets the move through: the old width and height are put back and the new
  // corner is kept.
  if (!CanResize(width, height)) {
    width = Width();
    height = Height();
  }
  if (left == Left() && top == Top() && width == Width() && height == Height()) return;
  if (handle_) {
    // With a window the fields are not written here. They follow from the window's own messages,
    // whose handlers WMSize, WMMove and WMWindowPosChanged call UpdateBounds.
    SetWindowPos(handle_, 0, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    RequestAlign();
    return;
  }
  UpdateBoundsFields(Bounds(left, top, width, height));
  RequestAlign();
}

TRect TWinControl::GetClientRect() {
  if (handle_) return ::GetClientRect(handle_);
  return TControl::GetClientRect();
}

TPoint TWinControl::GetClientOrigin() {
  if (handle_) return ::ClientToScreen(handle_, {0, 0});
  return TControl::GetClientOrigin();
}

void TWinControl::SetClientSize(int32_t width, int32_t height) {
  const TRect client = GetClientRect();
  // The difference between the outer and the client size is the frame, and it is kept. With a
  // width of 110 and a client width of 100, asking for 200 sets a width of 210.
  SetBounds(Left(), Top(), Width() - client.Width() + width, Height() - client.Height() + height);
}

void TWinControl::SetTextValue(const std::string& value) {
  TControl::SetTextValue(value);
  if (handle_) SetWindowTextDirect(handle_, value);
}

void TWinControl::Invalidate() { Perform(CM_INVALIDATE, 0, 0); }

void TWinControl::Update() {
  if (handle_) UpdateWindow(handle_);
}

void TWinControl::ScrollBy(int32_t deltaX, int32_t deltaY) {
  const bool visible = handle_ && IsWindowVisible(handle_);
  // ScrollWindow moves the child windows together with the pixels, so the loop below just reads
  // their new places back. Moving them again would shift them twice.
  if (visible) ScrollWindow(handle_, deltaX, deltaY, nullptr, nullptr);
  for (TControl* c : std::vector<TControl*>(controls_)) {
    auto* w = dynamic_cast<TWinControl*>(c);
    // A child without a window has nothing but its fields to move.
    if (!w || !w->handle_) {
      c->UpdateBoundsFields(OffsetRectBy(c->BoundsRect(), deltaX, deltaY));
    } else if (!visible) {
      SetWindowPos(w->handle_, 0, w->Left() + deltaX, w->Top() + deltaY, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
      w->UpdateBounds();
    }
  }
  Realign();
}

void TWinControl::PaintTo(HDC dc, int32_t x, int32_t y) {
  if (!dc) return;
  const int saved = dc->Save();
  // The origin moves twice, first to the control's corner and then to its client area. Children
  // are placed relative to the client area, so the recursive calls can pass their Left and Top
  // directly. Restore undoes the moves and the clip together.
  dc->MoveOrigin(x, y);
  dc->IntersectClip(Rect(0, 0, Width(), Height()));
  const TRect client = handle_ ? GetClientRectInWindow(handle_) : Rect(0, 0, Width(), Height());
  dc->MoveOrigin(client.Left, client.Top);
  SetControlState(ControlState() + TControlState{csPaintCopy});
  Perform(WM_ERASEBKGND, reinterpret_cast<uintptr_t>(dc), 0);
  // The context travels in WParam, which makes PaintHandler draw into it instead of calling
  // BeginPaint. Windowless children are drawn by this message as well, so the loop below visits
  // windowed ones alone.
  Perform(WM_PAINT, reinterpret_cast<uintptr_t>(dc), 0);
  SetControlState(ControlState() - TControlState{csPaintCopy});
  for (TControl* c : std::vector<TControl*>(controls_)) {
    auto* w = dynamic_cast<TWinControl*>(c);
    if (w && w->Visible()) w->PaintTo(dc, w->Left(), w->Top());
  }
  dc->Restore(saved);
}

void TWinControl::PaintHandler(TMessage& message) {
  HDC dc = reinterpret_cast<HDC>(message.WParam);
  TPaintStruct ps;
  // BeginPaint and EndPaint belong together and are used when the message brought no context. A
  // context from WParam belongs to the sender and is left open.
  if (!dc) dc = BeginPaint(handle_, ps);
  if (dc) {
    PaintWindow(dc);
    // The windowless children come after the control's own picture, because they are drawn on the
    // same surface and would be covered by it.
    PaintControls(dc, nullptr);
  }
  if (!message.WParam) EndPaint(handle_, ps);
}

void TWinControl::PaintWindow(HDC dc) {
  TMessage m{WM_PAINT, reinterpret_cast<uintptr_t>(dc), 0, 0};
  DefaultHandler(m);
}

void TWinControl::PaintControls(HDC dc, TControl* first) {
  auto list = controls_;
  // The list runs from back to front, so later controls paint over earlier ones. With first given,
  // painting starts there; if it is not a child of this control, nothing is painted.
  auto it = first ? std::find(list.begin(), list.end(), first) : list.begin();
  for (; it != list.end(); ++it) {
    TControl* c = *it;
    if (dynamic_cast<TWinControl*>(c) || !c->Visible()) continue;
    // The clip box is compared before the origin moves, while both rectangles are still in this
    // control's coordinates.
    if (Intersection(dc->ClipBox(), c->BoundsRect()).IsEmpty()) continue;
    const int saved = dc->Save();
    dc->MoveOrigin(c->Left(), c->Top());
    dc->IntersectClip(Rect(0, 0, c->Width(), c->Height()));
    c->Perform(WM_PAINT, reinterpret_cast<uintptr_t>(dc), 0);
    dc->Restore(saved);
  }
}

void TWinControl::Notification(TComponent* component, TOperation operation) {
  // The component is going away, so a pointer to it must not stay behind as the active control.
  if (operation == opRemove && component == activeControl_) activeControl_ = nullptr;
  TControl::Notification(component, operation);
}

// --- Message routing ---

bool TWinControl::IsControlMouseMsg(TMessage& message) {
  TControl* control = nullptr;
  TControl* capture = GetCaptureControl();
  // While this window holds the mouse capture, the position does not matter: the message goes to
  // the windowless child that asked for the capture, even when the pointer has left it. If the
  // capture is the control's own, control stays null and the message is handled here.
  if (handle_ && GetCapture() == handle_) {
    if (capture && capture != this && capture->Parent() == this && !dynamic_cast<TWinControl*>(capture)) control = capture;
  } else {
    control = ControlAtPos(LParamToPoint(message.LParam), false);
  }
  if (!control) return false;
  const TPoint p = LParamToPoint(message.LParam);
  // The point is shifted into the child's coordinates, which can be negative or beyond its size
  // during a capture.
  message.Result = control->Perform(message.Msg, message.WParam, PointToLParam({p.X - control->Left(), p.Y - control->Top()}));
  return true;
}

void TWinControl::UpdateMouseControl(TMessage& message) {
  const TPoint screen = ClientToScreen(LParamToPoint(message.LParam));
  SetMouseControl(FindDragTarget(screen, true));
}

void TWinControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_SETFOCUS: {
      TWinControl* host = TopLevelControl();
      // The top-level control records the new active control and sends the enter and exit notices
      // before this control handles the message. An answer of false ends the handling here.
      if (host && !host->SetFocusedControl(this)) return;
      break;
    }
    case WM_MOUSELEAVE:
      if (MouseControl() && (MouseControl() == this || ContainsControl(MouseControl()))) SetMouseControl(nullptr);
      return;
    case WM_CANCELMODE: {
      TControl* capture = GetCaptureControl();
      if (handle_ && GetCapture() == handle_ && capture && capture != this && capture->Parent() == this) {
        capture->Perform(WM_CANCELMODE, 0, 0);
      }
      break;
    }
    case WM_SYSCOLORCHANGE:
      Perform(CM_SYSCOLORCHANGE, 0, 0);
      break;
    default: break;
  }
  // The wheel is left out because its message carries screen coordinates in the Windows API, so
  // looking for a child with them as client coordinates would pick the wrong one.
  if (m.Msg >= WM_MOUSEFIRST && m.Msg <= WM_MOUSELAST && m.Msg != WM_MOUSEWHEEL) {
    // Has to run before the message is passed on, since IsControlMouseMsg ends the handling when a
    // windowless child takes the move.
    if (m.Msg == WM_MOUSEMOVE) UpdateMouseControl(m);
    if (IsControlMouseMsg(m)) return;
  }
  // Keys are swallowed while the control is being dragged.
  if (m.Msg >= WM_KEYFIRST && m.Msg <= WM_KEYLAST && Dragging()) return;
  TControl::WndProc(m);
}

void TWinControl::Dispatch(TMessage& m) {
  switch (m.Msg) {
    case WM_PAINT: WMPaint(m); return;
    case WM_ERASEBKGND: WMEraseBkgnd(m); return;
    case WM_NCPAINT: WMNCPaint(m); return;
    case WM_NCCALCSIZE: WMNCCalcSize(m); return;
    case WM_NCHITTEST: { TWMNCHitTest v{m}; WMNCHitTest(v); return; }
    case WM_SETFOCUS: { TWMSetFocus v{m}; WMSetFocus(v); return; }
    case WM_KILLFOCUS: { TWMKillFocus v{m}; WMKillFocus(v); return; }
    case WM_KEYDOWN: { TWMKey v{m}; WMKeyDown(v); return; }
    case WM_KEYUP: { TWMKey v{m}; WMKeyUp(v); return; }
    case WM_CHAR: { TWMKey v{m}; WMChar(v); return; }
    case WM_SYSKEYDOWN: { TWMKey v{m}; WMSysKeyDown(v); return; }
    case WM_SYSKEYUP: { TWMKey v{m}; WMSysKeyUp(v); return; }
    case WM_SYSCHAR: { TWMKey v{m}; WMSysChar(v); return; }
    case WM_GETDLGCODE: { TWMGetDlgCode v{m}; WMGetDlgCode(v); return; }
    case WM_SIZE: { TWMSize v{m}; WMSize(v); return; }
    case WM_MOVE: WMMove(m); return;
    case WM_WINDOWPOSCHANGED: WMWindowPosChanged(m); return;
    case WM_SETCURSOR: { TWMSetCursor v{m}; WMSetCursor(v); return; }
    case WM_COMMAND: { TWMCommand v{m}; WMCommand(v); return; }
    case WM_HSCROLL: { TWMScroll v{m}; WMHScroll(v); return; }
    case WM_VSCROLL: { TWMScroll v{m}; WMVScroll(v); return; }
    case WM_TIMER: { TWMTimer v{m}; WMTimer(v); return; }
    case WM_MOUSEWHEEL: { TWMMouseWheel v{m}; WMMouseWheel(v); return; }
    case WM_CUT: WMCut(m); return;
    case WM_COPY: WMCopy(m); return;
    case WM_PASTE: WMPaste(m); return;
    case WM_CLEAR: WMClear(m); return;
    case WM_UNDO: WMUndo(m); return;
    case WM_IME_STARTCOMPOSITION: WMImeStartComposition(m); return;
    case WM_CAPTURECHANGED: WMCaptureChanged(m); return;
    case WM_DESTROY: WMDestroy(m); return;
    case WM_NCDESTROY: WMNCDestroy(m); return;
    case CM_ENTER: CMEnter(m); return;
    case CM_EXIT: CMExit(m); return;
    case CM_FOCUSCHANGED: { TCMFocusChanged v{m}; CMFocusChanged(v); return; }
    case CM_DIALOGKEY: { TWMKey v{m}; CMDialogKey(v); return; }
    case CM_DIALOGCHAR: { TWMKey v{m}; CMDialogChar(v); return; }
    case CM_WANTSPECIALKEY: { TWMKey v{m}; CMWantSpecialKey(v); return; }
    case CM_CHILDKEY: CMChildKey(m); return;
    case CM_CANCELMODE: { TCMCancelMode v{m}; CMCancelMode(v); return; }
    case CM_SHOWINGCHANGED: CMShowingChanged(m); return;
    case CM_RECREATEWND: CMRecreateWnd(m); return;
    case CM_CTL3DCHANGED: CMCtl3DChanged(m); return;
    case CM_PARENTCTL3DCHANGED: CMParentCtl3DChanged(m); return;
    case CM_BORDERCHANGED: CMBorderChanged(m); return;
    case CM_INVALIDATE: CMInvalidate(m); return;
    case CM_CONTROLLISTCHANGE: CMControlListChange(m); return;
    case CM_SHOWHINTCHANGED: NotifyControls(CM_PARENTSHOWHINTCHANGED); return;
    case CN_KEYDOWN: { TWMKey v{m}; CNKeyDown(v); return; }
    case CN_KEYUP: { TWMKey v{m}; CNKeyUp(v); return; }
    case CN_CHAR: { TWMKey v{m}; CNChar(v); return; }
    case CN_SYSKEYDOWN: { TWMKey v{m}; CNSysKeyDown(v); return; }
    case CN_SYSCHAR: { TWMKey v{m}; CNSysChar(v); return; }
    case CN_COMMAND: { TWMCommand v{m}; CNCommand(v); return; }
    case CN_HSCROLL: { TWMScroll v{m}; CNHScroll(v); return; }
    case CN_VSCROLL: { TWMScroll v{m}; CNVScroll(v); return; }
    // Colour, font, enabled and visible changes have no case above. They go to TControl::Dispatch,
    // although this class has handlers of its own for them further down.
    default: TControl::Dispatch(m); return;
  }
}

void TWinControl::DefaultHandler(TMessage& m) {
  // Text requests are answered by TControl whether or not there is a window, so both cases give
  // the same text.
  if (m.Msg == WM_GETTEXT || m.Msg == WM_GETTEXTLENGTH || m.Msg == WM_SETTEXT) {
    TControl::DefaultHandler(m);
    return;
  }
  if (handle_) {
    m.Result = DefWindowProc(handle_, m);
    return;
  }
  TControl::DefaultHandler(m);
}

bool TWinControl::DoControlMsg(HWND child, TMessage& message) {
  TWinControl* control = FindControl(child);
  if (!control || control == this) return false;
  // Sends a notification that a child window addressed to its parent back to the child's control,
  // with CN_BASE added so that it cannot be confused with the plain message. False tells the
  // caller that no other control was behind the handle and that default handling is due.
  message.Result = control->Perform(message.Msg + CN_BASE, message.WParam, message.LParam);
  return true;
}

// --- Keyboard ---

void TWinControl::KeyDown(uint16_t& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TWinControl::KeyPress(char& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TWinControl::KeyUp(uint16_t& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

bool TWinControl::DoKeyDown(TWMKey& message) {
  TWinControl* host = TopLevelControl();
  // With KeyPreview on, the top-level control sees the key before this one and can consume it. The
  // test for this keeps the host from calling itself without end.
  if (host && host != this && host->KeyPreview() && host->DoKeyDown(message)) return true;
  if (ControlStyle().Contains(csNoStdEvents)) return false;
  uint16_t key = message.CharCode();
  KeyDown(key, KeyDataToShiftState(message.KeyData()));
  // The handler may replace the key, and writing it back lets default handling see the new one. A
  // key set to 0 counts as consumed, and the callers then skip DefaultHandler.
  message.SetCharCode(key);
  return key == 0;
}

bool TWinControl::DoKeyPress(TWMKey& message) {
  TWinControl* host = TopLevelControl();
  if (host && host != this && host->KeyPreview() && host->DoKeyPress(message)) return true;
  if (ControlStyle().Contains(csNoStdEvents)) return false;
  char key = static_cast<char>(message.CharCode() & 0xFF);
  KeyPress(key);
  // The cast through uint8_t keeps bytes above 7F positive: where char is signed, 83 would
  // otherwise be widened to FF83.
  message.SetCharCode(static_cast<uint8_t>(key));
  return key == 0;
}

bool TWinControl::DoKeyUp(TWMKey& message) {
  TWinControl* host = TopLevelControl();
  if (host && host != this && host->KeyPreview() && host->DoKeyUp(message)) return true;
  if (ControlStyle().Contains(csNoStdEvents)) return false;
  uint16_t key = message.CharCode();
  KeyUp(key, KeyDataToShiftState(message.KeyData()));
  message.SetCharCode(key);
  return key == 0;
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

// --- Message handlers ---

void TWinControl::WMPaint(TMessage& message) { PaintHandler(message); }

void TWinControl::WMEraseBkgnd(TMessage& message) {
  HDC dc = reinterpret_cast<HDC>(message.WParam);
  if (dc) {
    TCanvas canvas;
    canvas.SetHandle(dc);
    canvas.Brush().Assign(&brush_);
    canvas.FillRect(GetClientRect());
    // The context is borrowed from the message, so the canvas lets go of it before it is
    // destroyed.
    canvas.SetHandle(nullptr);
  }
  // A nonzero answer says that the background is done, so the default handling does not erase it
  // again.
  message.Result = 1;
}

void TWinControl::WMNCPaint(TMessage& message) { DefaultHandler(message); }
void TWinControl::WMNCCalcSize(TMessage& message) { DefaultHandler(message); }
void TWinControl::WMNCHitTest(TWMNCHitTest& message) { DefaultHandler(message.Message); }

void TWinControl::WMSetFocus(TWMSetFocus& message) {
  DefaultHandler(message.Message);
  SetIme();
}

void TWinControl::WMKillFocus(TWMKillFocus& message) { DefaultHandler(message.Message); }

void TWinControl::WMKeyDown(TWMKey& message) {
  if (!DoKeyDown(message)) DefaultHandler(message.Message);
}

void TWinControl::WMKeyUp(TWMKey& message) {
  if (!DoKeyUp(message)) DefaultHandler(message.Message);
}

void TWinControl::WMChar(TWMKey& message) {
  if (!DoKeyPress(message)) DefaultHandler(message.Message);
}

void TWinControl::WMSysKeyDown(TWMKey& message) {
  if (!DoKeyDown(message)) DefaultHandler(message.Message);
}

void TWinControl::WMSysKeyUp(TWMKey& message) {
  if (!DoKeyUp(message)) DefaultHandler(message.Message);
}

void TWinControl::WMSysChar(TWMKey& message) { DefaultHandler(message.Message); }

void TWinControl::WMGetDlgCode(TWMGetDlgCode& message) { DefaultHandler(message.Message); }

void TWinControl::WMSize(TWMSize& message) {
  // The focus has just arrived, so the input method gets this control's mode and name now.
  UpdateBounds();
  DefaultHandler(message.Message);
  Realign();
  if (!ComponentState().Contains(csLoading)) Resize();
}

void TWinControl::WMMove(TMessage& message) {
  UpdateBounds();
  DefaultHandler(message);
}

void TWinControl::WMWindowPosChanged(TMessage& message) {
  UpdateBounds();
  DefaultHandler(message);
}

void TWinControl::WMSetCursor(TWMSetCursor& message) {
  if (message.CursorWnd() == handle_ && message.HitTest() == HTCLIENT) {
    TCursor cursor = Screen().Cursor();
    if (cursor == crDefault) {
      TControl* child = ControlAtPos(ScreenToClient(::GetCursorPos()), false);
      if (child) cursor = child->Cursor();
      if (cursor == crDefault) cursor = Cursor();
    }
    if (cursor != crDefault) {
      ::SetCursor(CursorHandleOf(cursor));
      message.Result() = 1;
      return;
    }
  }
  DefaultHandler(message.Message);
}

void TWinControl::WMCommand(TWMCommand& message) {
  if (!DoControlMsg(message.Ctl(), message.Message)) DefaultHandler(message.Message);
}

void TWinControl::WMHScroll(TWMScroll& message) {
  if (!DoControlMsg(message.ScrollBar(), message.Message)) DefaultHandler(message.Message);
}

void TWinControl::WMVScroll(TWMScroll& message) {
  if (!DoControlMsg(message.ScrollBar(), message.Message)) DefaultHandler(message.Message);
}

void TWinControl::WMTimer(TWMTimer& message) { DefaultHandler(message.Message); }

void TWinControl::WMMouseWheel(TWMMouseWheel& message) {
  const TShiftState shift = KeysToShiftState(message.Keys());
  message.Result() = Perform(CM_MOUSEWHEEL, MakeWParam(static_cast<int32_t>(shift.Bits()), message.WheelDelta()), message.Message.LParam);
  if (message.Result() == 0) DefaultHandler(message.Message);
}

void TWinControl::WMCut(TMessage& message) { DefaultHandler(message); }
void TWinControl::WMCopy(TMessage& message) { DefaultHandler(message); }
void TWinControl::WMPaste(TMessage& message) { DefaultHandler(message); }
void TWinControl::WMClear(TMessage& message) { DefaultHandler(message); }
void TWinControl::WMUndo(TMessage& message) { DefaultHandler(message); }
void TWinControl::WMImeStartComposition(TMessage& message) { DefaultHandler(message); }
void TWinControl::WMCaptureChanged(TMessage& message) { DefaultHandler(message); }
void TWinControl::WMDestroy(TMessage& message) { DefaultHandler(message); }

void TWinControl::WMNCDestroy(TMessage& message) {
  DefaultHandler(message);
  ControlWindows().erase(handle_);
  handle_ = 0;
  showing_ = false;
}

void TWinControl::CMEnter(TMessage&) { DoEnter(); }
void TWinControl::CMExit(TMessage&) { DoExit(); }
void TWinControl::CMFocusChanged(TCMFocusChanged& message) { Broadcast(message.Message); }

void TWinControl::CMDialogKey(TWMKey& message) {
  // With Alt held the keys are shortcuts (Alt+Down drops a list down), not focus moves.
  if (!parent_ && GetKeyState(VK_MENU) >= 0) {
    const uint16_t key = message.CharCode();
    if (key == VK_TAB && GetKeyState(VK_CONTROL) >= 0) {
      SelectNext(activeControl_, GetKeyState(VK_SHIFT) >= 0, true);
      message.Result() = 1;
      return;
    }
    if (key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN) {
      if (activeControl_ && activeControl_->Parent()) {
        activeControl_->Parent()->SelectNext(activeControl_, key == VK_RIGHT || key == VK_DOWN, false);
        message.Result() = 1;
      }
      return;
    }
  }
  Broadcast(message.Message);
}

void TWinControl::CMDialogChar(TWMKey& message) { Broadcast(message.Message); }
void TWinControl::CMWantSpecialKey(TWMKey& message) { DefaultHandler(message.Message); }

void TWinControl::CMChildKey(TMessage& message) {
  if (parent_) {
    message.Result = parent_->Perform(CM_CHILDKEY, message.WParam, message.LParam);
    return;
  }
  DefaultHandler(message);
}

void TWinControl::CMCancelMode(TCMCancelMode& message) { DefaultHandler(message.Message); }

void TWinControl::CMShowingChanged(TMessage&) {
  if (!handle_) return;
  SetWindowPos(handle_, 0, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | (showing_ ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void TWinControl::CMRecreateWnd(TMessage&) {
  const bool wasFocused = Focused();
  DestroyHandle();
  UpdateControlState();
  if (wasFocused && handle_) ::SetFocus(handle_);
}

void TWinControl::CMCtl3DChanged(TMessage&) { NotifyControls(CM_PARENTCTL3DCHANGED); }

void TWinControl::CMParentCtl3DChanged(TMessage& message) {
  if (!parentCtl3D_) return;
  if (message.WParam != 0) {
    SetCtl3D(message.LParam != 0);
  } else if (parent_) {
    SetCtl3D(parent_->ctl3D_);
  }
  parentCtl3D_ = true;
}

void TWinControl::CMBorderChanged(TMessage& message) {
  DefaultHandler(message);
  if (handle_) {
    SetWindowPos(handle_, 0, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
    if (Visible()) Invalidate();
  }
}

void TWinControl::CMInvalidate(TMessage&) {
  if (handle_) InvalidateRect(handle_, nullptr, !ControlStyle().Contains(csOpaque));
}

void TWinControl::CMControlListChange(TMessage& message) { DefaultHandler(message); }

void TWinControl::CNKeyDown(TWMKey& message) {
  message.Result() = 1;
  if (!ComponentState().Contains(csDesigning)) {
    if (Perform(CM_CHILDKEY, message.CharCode(), reinterpret_cast<intptr_t>(this)) != 0) return;
    intptr_t mask = 0;
    switch (message.CharCode()) {
      case VK_TAB: mask = DLGC_WANTTAB; break;
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN: mask = DLGC_WANTARROWS; break;
      case VK_RETURN:
      case VK_EXECUTE:
      case VK_ESCAPE:
      case VK_CANCEL: mask = DLGC_WANTALLKEYS; break;
      default: break;
    }
    if (mask != 0 && Perform(CM_WANTSPECIALKEY, message.CharCode(), message.KeyData()) == 0 &&
        (Perform(WM_GETDLGCODE, 0, 0) & mask) == 0) {
      TWinControl* host = TopLevelControl();
      if (host && host->Perform(CM_DIALOGKEY, message.CharCode(), message.KeyData()) != 0) return;
    }
  }
  message.Result() = 0;
}

void TWinControl::CNKeyUp(TWMKey& message) { message.Result() = 0; }

namespace {

// The window whose queued character is the second byte of a double-byte one, and that byte
// (the screen thread's alone, as all key handling).
struct TQueuedTrailByte {
  HWND Window = 0;
  uint16_t Byte = 0;
};
TQueuedTrailByte g_queuedTrailByte;

}  // namespace

void TWinControl::CNChar(TWMKey& message) {
  message.Result() = 0;
  if (ComponentState().Contains(csDesigning) || message.CharCode() == 0) return;
  if ((Perform(WM_GETDLGCODE, 0, 0) & DLGC_WANTCHARS) != 0) return;
  // No accelerator is a double-byte character, nor its second byte ('S' of ゴ, 83 53); the
  // control still gets both bytes.
  const TQueuedTrailByte trail = std::exchange(g_queuedTrailByte, {});
  if (HandleAllocated() && trail.Window == Handle() && trail.Byte == message.CharCode()) return;
  if (message.CharCode() <= 0xFF && mbcs::IsLeadByte(static_cast<uint8_t>(message.CharCode()))) {
    TMsg next;
    if (HandleAllocated() && PeekMessage(next, Handle(), WM_CHAR, WM_CHAR, PM_NOREMOVE))
      g_queuedTrailByte = {Handle(), static_cast<uint16_t>(next.wParam & 0xFF)};
    return;
  }
  TWinControl* host = TopLevelControl();
  if (host && host->Perform(CM_DIALOGCHAR, message.CharCode(), message.KeyData()) != 0) message.Result() = 1;
}

void TWinControl::CNSysKeyDown(TWMKey& message) {
  message.Result() = 0;
  if (ComponentState().Contains(csDesigning)) return;
  TWinControl* host = TopLevelControl();
  if (host && message.CharCode() != VK_MENU && host->Perform(CM_DIALOGKEY, message.CharCode(), message.KeyData()) != 0) {
    message.Result() = 1;
  }
}

void TWinControl::CNSysChar(TWMKey& message) {
  message.Result() = 0;
  if (ComponentState().Contains(csDesigning) || message.CharCode() == VK_SPACE) return;
  TWinControl* host = TopLevelControl();
  if (host) message.Result() = host->Perform(CM_DIALOGCHAR, message.CharCode(), message.KeyData());
}

void TWinControl::CNCommand(TWMCommand& message) { DefaultHandler(message.Message); }
void TWinControl::CNHScroll(TWMScroll& message) { DefaultHandler(message.Message); }
void TWinControl::CNVScroll(TWMScroll& message) { DefaultHandler(message.Message); }

void TWinControl::CMColorChanged(TMessage& message) {
  TControl::CMColorChanged(message);
  brush_.SetColor(Color());
  NotifyControls(CM_PARENTCOLORCHANGED);
}

void TWinControl::CMFontChanged(TMessage& message) {
  TControl::CMFontChanged(message);
  NotifyControls(CM_PARENTFONTCHANGED);
}

void TWinControl::CMEnabledChanged(TMessage& message) {
  if (!Enabled() && parent_) RemoveFocus(false);
  if (handle_) EnableWindow(handle_, Enabled());
  TControl::CMEnabledChanged(message);
}

void TWinControl::CMVisibleChanged(TMessage&) {
  if (!Visible() && parent_) RemoveFocus(false);
  UpdateControlState();
}

void TWinControl::CMSysColorChange(TMessage& message) {
  Invalidate();
  Broadcast(message);
}

void TWinControl::CMParentBiDiModeChanged(TMessage& message) {
  TControl::CMParentBiDiModeChanged(message);
  NotifyControls(CM_PARENTBIDIMODECHANGED);
}

void TWinControl::CMMouseWheel(TCMMouseWheel& message) { TControl::CMMouseWheel(message); }
