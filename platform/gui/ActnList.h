// Actions: commands that several controls share (TBasicAction, TCustomAction with caption,
// enabled state, hint, image and shortcuts), kept in action lists, linked to the controls that
// show them, and the standard edit actions (cut, copy, paste, delete, select all) that work on
// the focused control when it offers them (IEditActionTarget).
//
// Executing an action runs, in this order, its list's OnExecute, its own OnExecute, or the
// focused control and its parents (ExecuteAction: a control that handles the action's target
// carries it out). Updating works the same way with OnUpdate and UpdateAction; a standard action
// that no control handles is disabled.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/classlib/Classes.h"
#include "platform/gui/Controls.h"
#include "platform/gui/ShortCuts.h"

class TActionLink;
class TCustomActionList;
class TCustomImageList;

class TBasicAction : public TComponent {
 public:
  explicit TBasicAction(TComponent* owner);
  ~TBasicAction() override;

  // Whether the action can work on the target (a control, say); the base cannot.
  virtual bool HandlesTarget(TObject* target);
  virtual void UpdateTarget(TObject* target);
  virtual void ExecuteTarget(TObject* target);
  // Carries the action out; true when something did.
  virtual bool Execute();
  // Brings the action's state up to date; true when something did.
  virtual bool Update();

  // The component that started the current execution (a button's control, say).
  TComponent* ActionComponent = nullptr;
  TNotifyEvent OnExecute;
  TNotifyEvent OnUpdate;

  void RegisterChanges(TActionLink* link);
  void UnRegisterChanges(TActionLink* link);

 protected:
  // Tells every linked client that a property changed.
  void Change();

 private:
  std::vector<TActionLink*> clients_;  // not owned
};

// The tie between an action and one client (a control, a menu item).
class TActionLink : public TObject {
 public:
  TActionLink() = default;
  TActionLink(const TActionLink&) = delete;
  TActionLink& operator=(const TActionLink&) = delete;
  ~TActionLink() override;

  TBasicAction* Action() const { return action_; }
  void SetAction(TBasicAction* action);
  // Executes the action for the given component.
  virtual bool Execute(TComponent* component);
  virtual bool Update();
  // The action's properties changed.
  virtual void Change() {}

 private:
  TBasicAction* action_ = nullptr;  // not owned
};

class TControlActionLink : public TActionLink {
 public:
  explicit TControlActionLink(TControl* client) : client_(client) {}
  void Change() override;

 private:
  TControl* client_;  // not owned; owns this link
};

// An action that belongs to an action list.
class TContainedAction : public TBasicAction {
 public:
  explicit TContainedAction(TComponent* owner) : TBasicAction(owner) {}
  ~TContainedAction() override;

  TCustomActionList* ActionList() const { return actionList_; }
  void SetActionList(TCustomActionList* list);
  const std::string& Category() const { return category_; }
  void SetCategory(const std::string& value) { category_ = value; }
  int Index() const;

  bool Execute() override;
  bool Update() override;

 private:
  friend class TCustomActionList;
  TCustomActionList* actionList_ = nullptr;  // not owned; the list refers back
  std::string category_;
};

class TCustomAction : public TContainedAction {
 public:
  explicit TCustomAction(TComponent* owner) : TContainedAction(owner) {}

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value);
  bool Checked() const { return checked_; }
  void SetChecked(bool value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value);
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  TShortCut ShortCut() const { return shortCut_; }
  void SetShortCut(TShortCut value);
  std::vector<TShortCut>& SecondaryShortCuts() { return secondary_; }
  // Without an OnExecute handler and no control that handles it, the action disables itself.
  bool DisableIfNoHandler = true;

  // Updates first; executes only while enabled.
  bool Execute() override;
  bool Update() override;
  // The action's shortcut was pressed: executes it; true when it ran.
  virtual bool HandleShortCut();

 private:
  std::string caption_;
  bool checked_ = false;
  bool enabled_ = true;
  std::string hint_;
  int imageIndex_ = -1;
  bool visible_ = true;
  TShortCut shortCut_ = scNone;
  std::vector<TShortCut> secondary_;
};

class TAction : public TCustomAction {
 public:
  explicit TAction(TComponent* owner);
};

using TActionEvent = std::function<void(TBasicAction* Action, bool& Handled)>;

class TCustomActionList : public TComponent {
 public:
  explicit TCustomActionList(TComponent* owner) : TComponent(owner) {}
  ~TCustomActionList() override;

  int ActionCount() const { return static_cast<int>(actions_.size()); }
  TContainedAction* Actions(int index) const;
  TCustomImageList* Images() const { return images_; }
  void SetImages(TCustomImageList* images);

  // The list's handlers for its actions; true when handled.
  virtual bool ExecuteAction(TBasicAction* action);
  virtual bool UpdateAction(TBasicAction* action);
  // The key (a key-down message) is the shortcut of one of the actions: that action runs.
  bool IsShortCut(const TWMKey& message);

  TActionEvent OnExecute;
  TActionEvent OnUpdate;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TContainedAction;
  std::vector<TContainedAction*> actions_;  // not owned (their owner frees them)
  TCustomImageList* images_ = nullptr;      // not owned
};

class TActionList : public TCustomActionList {
 public:
  explicit TActionList(TComponent* owner) : TCustomActionList(owner) {}
};

// What a control offers the standard edit actions.
class IEditActionTarget {
 public:
  virtual bool CanCut() = 0;
  virtual bool CanCopy() = 0;
  virtual bool CanPaste() = 0;
  virtual bool CanDelete() = 0;
  virtual bool CanSelectAll() = 0;
  virtual void CutToClipboard() = 0;
  virtual void CopyToClipboard() = 0;
  virtual void PasteFromClipboard() = 0;
  virtual void ClearSelection() = 0;
  virtual void SelectAll() = 0;

 protected:
  ~IEditActionTarget() = default;
};

// An action that works on the focused control (or on Control, when set) through
// IEditActionTarget.
class TEditAction : public TCustomAction {
 public:
  explicit TEditAction(TComponent* owner);
  TWinControl* Control() const { return control_; }
  void SetControl(TWinControl* control);
  bool HandlesTarget(TObject* target) override;

 protected:
  IEditActionTarget* TargetOf(TObject* target);
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TWinControl* control_ = nullptr;  // not owned; watched
};

class TEditCut : public TEditAction {
 public:
  explicit TEditCut(TComponent* owner);
  void UpdateTarget(TObject* target) override;
  void ExecuteTarget(TObject* target) override;
};

class TEditCopy : public TEditAction {
 public:
  explicit TEditCopy(TComponent* owner);
  void UpdateTarget(TObject* target) override;
  void ExecuteTarget(TObject* target) override;
};

class TEditPaste : public TEditAction {
 public:
  explicit TEditPaste(TComponent* owner);
  void UpdateTarget(TObject* target) override;
  void ExecuteTarget(TObject* target) override;
};

class TEditDelete : public TEditAction {
 public:
  explicit TEditDelete(TComponent* owner);
  void UpdateTarget(TObject* target) override;
  void ExecuteTarget(TObject* target) override;
};

class TEditSelectAll : public TEditAction {
 public:
  explicit TEditSelectAll(TComponent* owner);
  void UpdateTarget(TObject* target) override;
  void ExecuteTarget(TObject* target) override;
};

// Offers the action to the focused control and its parents; true when one took it.
bool DispatchActionExecute(TBasicAction* action);
bool DispatchActionUpdate(TBasicAction* action);
