/*
 * Carries commands from shortcuts, links and controls to whichever handler accepts them, and
 * reports property changes back to linked clients. A setter that receives a new value calls
 * Change, which reaches the clients through their TActionLink. Execute and Update try their
 * handlers in turn and stop at the first that returns true. Actions, links, lists and controls
 * hold plain pointers to each other, so registration is kept on both sides and destructors or
 * Notification clear it.
 */
#include "platform/gui/ActnList.h"

#include <algorithm>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/gui/ImgList.h"
#include "platform/gui/Screen.h"

// --- TBasicAction ---

TBasicAction::TBasicAction(TComponent* owner) : TComponent(owner) {}

TBasicAction::~TBasicAction() {
  Destroying();
  // The loop runs over a copy because SetAction(nullptr) calls back into UnRegisterChanges, which
  // erases from clients_ and would invalidate the iterators.
  const auto clients = clients_;
  for (TActionLink* link : clients) link->SetAction(nullptr);
}

bool TBasicAction::HandlesTarget(TObject*) { return false; }
void TBasicAction::UpdateTarget(TObject*) {}
void TBasicAction::ExecuteTarget(TObject*) {}

bool TBasicAction::Execute() {
  // An assigned handler counts as having handled the action whatever it does, since it has no way
  // to decline. For a contained action this means the focused control is not asked once OnExecute
  // is set.
  if (OnExecute) {
    OnExecute(this);
    return true;
  }
  return false;
}

bool TBasicAction::Update() {
  if (OnUpdate) {
    OnUpdate(this);
    return true;
  }
  return false;
}

void TBasicAction::RegisterChanges(TActionLink* link) {
  // Registering the same link twice leaves one entry, so one property change notifies it once.
  if (std::find(clients_.begin(), clients_.end(), link) == clients_.end()) clients_.push_back(link);
}

void TBasicAction::UnRegisterChanges(TActionLink* link) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), link), clients_.end());
}

void TBasicAction::Change() {
  // Iterates a copy so that a link's Change may register or unregister links without upsetting the
  // loop.
  const auto clients = clients_;
  for (TActionLink* link : clients) link->Change();
}

// --- Links ---

TActionLink::~TActionLink() {
  if (action_) action_->UnRegisterChanges(this);
}

void TActionLink::SetAction(TBasicAction* action) {
  if (action_ == action) return;
  // The old action must drop this link before action_ is overwritten; otherwise it would keep
  // notifying a link that now belongs elsewhere.
  if (action_) action_->UnRegisterChanges(this);
  action_ = action;
  if (action_) action_->RegisterChanges(this);
}

bool TActionLink::Execute(TComponent* component) {
  if (!action_) return false;
  // ActionComponent is set only for the length of this call, and is cleared on the exception path
  // too, so a later execution does not see a stale initiator.
  action_->ActionComponent = component;
  bool result = false;
  try {
    result = action_->Execute();
  } catch (...) {
    if (action_) action_->ActionComponent = nullptr;
    throw;
  }
  // Tested again because a handler may have detached this link, which leaves action_ null.
  if (action_) action_->ActionComponent = nullptr;
  return result;
}

bool TActionLink::Update() { return action_ && action_->Update(); }

void TControlActionLink::Change() {
  if (Action()) client_->ActionChange(Action(), false);
}

// --- Dispatch to the focused control ---

bool DispatchActionExecute(TBasicAction* action) {
  // Starts at the active control and climbs through its parents, so the innermost taker wins. With
  // no active control the loop does not run and the result is false.
  for (TControl* c = Screen().ActiveControl(); c; c = c->Parent()) {
    if (c->ExecuteAction(action)) return true;
  }
  return false;
}

bool DispatchActionUpdate(TBasicAction* action) {
  for (TControl* c = Screen().ActiveControl(); c; c = c->Parent()) {
    if (c->UpdateAction(action)) return true;
  }
  return false;
}

// --- TContainedAction ---

TContainedAction::~TContainedAction() { SetActionList(nullptr); }

// Moves the action between lists with both sides in step: it leaves the old vector before
// actionList_ changes, then goes to the end of the new one. Joining a list of three gives it Index
// 3. Passing null only detaches it.
void TContainedAction::SetActionList(TCustomActionList* list) {
  if (actionList_ == list) return;
  if (actionList_) {
    auto& a = actionList_->actions_;
    a.erase(std::remove(a.begin(), a.end(), this), a.end());
    actionList_->RemoveFreeNotification(this);
  }
  actionList_ = list;
  if (list) {
    list->actions_.push_back(this);
    list->FreeNotification(this);
  }
}

int TContainedAction::Index() const {
  if (!actionList_) return -1;
  const auto& a = actionList_->actions_;
  auto it = std::find(a.begin(), a.end(), this);
  return it == a.end() ? -1 : static_cast<int>(it - a.begin());
}

bool TContainedAction::Execute() {
  // The list comes first and can claim the action by setting its handled flag, which keeps the
  // action's own handler from running.
  if (actionList_ && actionList_->ExecuteAction(this)) return true;
  if (TBasicAction::Execute()) return true;
  return DispatchActionExecute(this);
}

bool TContainedAction::Update() {
  if (actionList_ && actionList_->UpdateAction(this)) return true;
  if (TBasicAction::Update()) return true;
  return DispatchActionUpdate(this);
}

// --- TCustomAction ---

void TCustomAction::SetCaption(const std::string& value) {
  // Here and in the setters below, an unchanged value returns early. That spares clients needless
  // updates and ends the recursion when a client writes the same value back while being notified.
  if (caption_ == value) return;
  caption_ = value;
  Change();
}

void TCustomAction::SetChecked(bool value) {
  if (checked_ == value) return;
  checked_ = value;
  Change();
}

void TCustomAction::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  Change();
}

void TCustomAction::SetHint(const std::string& value) {
  if (hint_ == value) return;
  hint_ = value;
  Change();
}

void TCustomAction::SetImageIndex(int value) {
  if (imageIndex_ == value) return;
  imageIndex_ = value;
  Change();
}

void TCustomAction::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  Change();
}

void TCustomAction::SetShortCut(TShortCut value) {
  if (shortCut_ == value) return;
  shortCut_ = value;
  Change();
}

bool TCustomAction::Update() {
  // A true result means some handler had its chance to set the enabled state, so it is left alone.
  // Nothing here enables the action again after the automatic disabling; a handler or an
  // UpdateTarget such as TEditCut's has to do that.
  if (TContainedAction::Update()) return true;
  // Nothing handles the action: a standard action without its own handler disables itself.
  if (DisableIfNoHandler && !OnExecute) SetEnabled(false);
  return false;
}

bool TCustomAction::Execute() {
  // The result is ignored on purpose: what counts is enabled_, which Update may just have changed,
  // so it must be read afterwards.
  Update();
  return enabled_ && TContainedAction::Execute();
}

bool TCustomAction::HandleShortCut() { return Execute(); }

TAction::TAction(TComponent* owner) : TCustomAction(owner) { DisableIfNoHandler = true; }

// --- Lists ---

TCustomActionList::~TCustomActionList() {
  Destroying();
  // Copied because SetActionList(nullptr) erases each action from actions_ during the loop.
  const auto actions = actions_;
  for (TContainedAction* a : actions) a->SetActionList(nullptr);
}

TContainedAction* TCustomActionList::Actions(int index) const {
  if (index < 0 || index >= ActionCount()) throw EListError(FormatText(SListIndexError, {std::to_string(index)}));
  return actions_[static_cast<size_t>(index)];
}

void TCustomActionList::SetImages(TCustomImageList* images) {
  // The free notification moves along with the pointer, so that Notification can null images_ when
  // the image list goes away.
  if (images_) static_cast<TComponent*>(images_)->RemoveFreeNotification(this);
  images_ = images;
  if (images_) static_cast<TComponent*>(images_)->FreeNotification(this);
}

bool TCustomActionList::ExecuteAction(TBasicAction* action) {
  // Starts as false, so a handler that leaves the flag alone lets the action go on to its own
  // handler and then to the focused control.
  bool handled = false;
  if (OnExecute) OnExecute(action, handled);
  return handled;
}

bool TCustomActionList::UpdateAction(TBasicAction* action) {
  bool handled = false;
  if (OnUpdate) OnUpdate(action, handled);
  return handled;
}

bool TCustomActionList::IsShortCut(const TWMKey& message) {
  const TShortCut pressed = ShortCutFromMessage(message);
  if (pressed == scNone) return false;
  for (TContainedAction* a : std::vector<TContainedAction*>(actions_)) {
    auto* action = dynamic_cast<TCustomAction*>(a);
    if (!action) continue;
    const auto& secondary = action->SecondaryShortCuts();
    if (action->ShortCut() == pressed || std::find(secondary.begin(), secondary.end(), pressed) != secondary.end()) {
      // The first match settles the key, even when its action is disabled and returns false; a
      // later action with the same shortcut is not tried.
      return action->HandleShortCut();
    }
  }
  return false;
}

void TCustomActionList::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove) {
    if (images_ && component == static_cast<TComponent*>(images_)) images_ = nullptr;
    // Matched by address alone. Both sides are cleared directly here, without going through
    // SetActionList.
    auto it = std::find(actions_.begin(), actions_.end(), component);
    if (it != actions_.end()) {
      (*it)->actionList_ = nullptr;
      actions_.erase(it);
    }
  }
  TComponent::Notification(component, operation);
}

// --- Edit actions ---

TEditAction::TEditAction(TComponent* owner) : TCustomAction(owner) { DisableIfNoHandler = true; }

void TEditAction::SetControl(TWinControl* control) {
  if (control_ == control) return;
  if (control_) control_->RemoveFreeNotification(this);
  control_ = control;
  if (control_) control_->FreeNotification(this);
}

void TEditAction::Notification(TComponent* component, TOperation operation) {
  // Without this, HandlesTarget would go on comparing targets with a control that no longer
  // exists.
  if (operation == opRemove && component == control_) control_ = nullptr;
  TCustomAction::Notification(component, operation);
}

IEditActionTarget* TEditAction::TargetOf(TObject* target) { return dynamic_cast<IEditActionTarget*>(target); }

// A target must offer IEditActionTarget in either case. When control_ is set, only that control
// matches and focus is not checked; otherwise the target must be a window control that has the
// focus.
bool TEditAction::HandlesTarget(TObject* target) {
  if (!TargetOf(target)) return false;
  if (control_) return target == control_;
  auto* control = dynamic_cast<TWinControl*>(target);
  return control && control->Focused();
}

TEditCut::TEditCut(TComponent* owner) : TEditAction(owner) {
  // The ampersand marks the caption's access key, here the t. The shortcut is the Ctrl flag
  // combined with the key's letter code.
  SetCaption("Cu&t");
  SetShortCut(scCtrl | 'X');
}
// TargetOf is dereferenced unchecked here and in the sibling methods, so callers must first have
// had true from HandlesTarget for this target. Clients hear of it only when the answer differs
// from the current enabled state.
void TEditCut::UpdateTarget(TObject* target) { SetEnabled(TargetOf(target)->CanCut()); }
void TEditCut::ExecuteTarget(TObject* target) { TargetOf(target)->CutToClipboard(); }

TEditCopy::TEditCopy(TComponent* owner) : TEditAction(owner) {
  SetCaption("&Copy");
  SetShortCut(scCtrl | 'C');
}
void TEditCopy::UpdateTarget(TObject* target) { SetEnabled(TargetOf(target)->CanCopy()); }
void TEditCopy::ExecuteTarget(TObject* target) { TargetOf(target)->CopyToClipboard(); }

TEditPaste::TEditPaste(TComponent* owner) : TEditAction(owner) {
  SetCaption("&Paste");
  SetShortCut(scCtrl | 'V');
}
void TEditPaste::UpdateTarget(TObject* target) { SetEnabled(TargetOf(target)->CanPaste()); }
void TEditPaste::ExecuteTarget(TObject* target) { TargetOf(target)->PasteFromClipboard(); }

TEditDelete::TEditDelete(TComponent* owner) : TEditAction(owner) {
  SetCaption("&Delete");
  // A bare key with no modifier bit, unlike the other four edit actions.
  SetShortCut(VK_DELETE);
}
void TEditDelete::UpdateTarget(TObject* target) { SetEnabled(TargetOf(target)->CanDelete()); }
void TEditDelete::ExecuteTarget(TObject* target) { TargetOf(target)->ClearSelection(); }

TEditSelectAll::TEditSelectAll(TComponent* owner) : TEditAction(owner) {
  SetCaption("Select &All");
  SetShortCut(scCtrl | 'A');
}
void TEditSelectAll::UpdateTarget(TObject* target) { SetEnabled(TargetOf(target)->CanSelectAll()); }
void TEditSelectAll::ExecuteTarget(TObject* target) { TargetOf(target)->SelectAll(); }
