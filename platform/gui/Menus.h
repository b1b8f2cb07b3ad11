// Popup menus: TMenuItem (a command with a caption, check mark, enabled state, shortcut and
// OnClick; "-" is a separator line) and TPopupMenu, which a control pops up on a right click
// (its PopupMenu, through IPopupMenu) or the program pops up at a screen point.
//
// Popup runs a modal menu loop, as the system's menu does: it shows the menu, takes every key
// and mouse message until an item is chosen or the menu is dismissed (Escape, Alt, a press
// outside it), hides it, and only then runs the chosen item's Click. Up and Down (and Home,
// End) move the highlight over the enabled items, Enter chooses it, a character chooses the
// item whose '&' accelerator it is; the mouse highlights the item under it and a release on
// an enabled item chooses it. Items with sub-items show an arrow but do not open a sub-menu.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/Controls.h"
#include "platform/gui/ShortCuts.h"

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  // Deletes its sub-items and leaves its parent item.
  ~TMenuItem() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value) { caption_ = value; }
  bool IsLine() const { return caption_ == "-"; }
  bool Checked() const { return checked_; }
  // Checking a radio item unchecks the other radio items of its group under the same parent.
  void SetChecked(bool value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value) { enabled_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  // The default item is drawn bold.
  bool Default() const { return default_; }
  void SetDefault(bool value) { default_ = value; }
  bool RadioItem() const { return radioItem_; }
  void SetRadioItem(bool value) { radioItem_ = value; }
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int value) { groupIndex_ = value; }
  TShortCut ShortCut() const { return shortCut_; }
  void SetShortCut(TShortCut value) { shortCut_ = value; }
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value) { hint_ = value; }

  // Sub-items (owned by this item whoever their component owner is).
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int index) const;
  TMenuItem* Parent() const { return parent_; }
  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  // Takes the item out without deleting it.
  void Remove(TMenuItem* item);
  // Deletes the item at index.
  void Delete(int index);
  void Clear();
  int IndexOf(const TMenuItem* item) const;
  // The visible, enabled sub-item (at any depth) with this shortcut.
  TMenuItem* FindShortCut(TShortCut shortCut);

  // Runs OnClick (and toggles nothing: the handler decides).
  virtual void Click();
  TNotifyEvent OnClick;

 private:
  std::string caption_;
  bool checked_ = false;
  bool enabled_ = true;
  bool visible_ = true;
  bool default_ = false;
  bool radioItem_ = false;
  int groupIndex_ = 0;
  TShortCut shortCut_ = scNone;
  std::string hint_;
  std::vector<TMenuItem*> items_;  // owned
  TMenuItem* parent_ = nullptr;    // not owned
};

enum TPopupAlignment { paLeft, paRight, paCenter };

class TPopupMenuWindow;

class TPopupMenu : public TComponent, public IPopupMenu {
 public:
  explicit TPopupMenu(TComponent* owner);
  ~TPopupMenu() override;

  // The root item; the menu shows its sub-items.
  TMenuItem& Items() { return *items_; }
  bool AutoPopup() const override { return autoPopup_; }
  void SetAutoPopup(bool value) { autoPopup_ = value; }
  // Which side of the point the menu opens on.
  TPopupAlignment Alignment() const { return alignment_; }
  void SetAlignment(TPopupAlignment value) { alignment_ = value; }
  // The control the menu was popped up for (nullptr when popped up by the program).
  TComponent* PopupComponent() const { return popupComponent_; }
  void SetPopupComponent(TComponent* component) override;
  TPoint PopupPoint() const { return popupPoint_; }
  // Shows the menu at a screen point and runs the menu loop; returns when it closed (after
  // the chosen item's Click).
  void Popup(int32_t x, int32_t y) override;
  bool Showing() const { return active_; }
  // Runs the item with the shortcut of a key-down message; true when one ran.
  bool IsShortCut(const TWMKey& message);

  // The rectangle of the index-th shown item in the menu window (window coordinates): tests
  // and descendants place the mouse with it. -1 past the end.
  TRect ItemRect(int index);

  // Before the menu shows (items may be changed here).
  TNotifyEvent OnPopup;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TPopupMenuWindow;
  // The items shown: the visible sub-items of the root.
  std::vector<TMenuItem*> ShownItems() const;
  TSize MenuSize();
  int32_t ItemHeight(const TMenuItem* item);
  int ItemAt(TPoint screen);
  void MoveHighlight(int step, bool fromEnd);
  bool Selectable(int index) const;
  void MenuKey(const TMsg& msg);
  void MenuMouse(const TMsg& msg);

  std::unique_ptr<TMenuItem> items_;
  bool autoPopup_ = true;
  TPopupAlignment alignment_ = paLeft;
  TComponent* popupComponent_ = nullptr;  // not owned; watched
  TPoint popupPoint_;
  TPopupMenuWindow* window_ = nullptr;    // owned
  bool active_ = false;
  int highlight_ = -1;
  TMenuItem* chosen_ = nullptr;
  std::vector<TMenuItem*> shown_;         // while the menu is up
};
