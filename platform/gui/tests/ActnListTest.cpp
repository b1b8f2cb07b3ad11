/*
 * Checks how actions find their target, answer shortcuts, order their handlers and drive linked
 * controls, all on a headless screen. The fixture shows a host with two focusable controls, of
 * which just one offers the edit actions, and an action list that the tests fill. Focus decides
 * which control an edit action reaches, so tests set it before they update or execute. The target
 * records each call it receives, and the tests compare that record with the expected sequence.
 */
#include "platform/gui/ActnList.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/tests/TestControls.h"

namespace {

// A control that offers the edit actions, with a selection flag and a clipboard flag.
class TEditTarget : public TKeyControl, public IEditActionTarget {
 public:
  using TKeyControl::TKeyControl;
  // The tests flip these two flags directly to stand for a selection and for clipboard text; the
  // Can methods report them unchanged.
  bool HasSelection = false;
  bool ClipboardHasText = false;
  // Calls in order of arrival, so a test can check both which operations ran and their sequence.
  std::vector<std::string> Done;

  bool CanCut() override { return HasSelection; }
  bool CanCopy() override { return HasSelection; }
  bool CanPaste() override { return ClipboardHasText; }
  bool CanDelete() override { return HasSelection; }
  bool CanSelectAll() override { return true; }
  void CutToClipboard() override { Done.push_back("cut"); }
  void CopyToClipboard() override { Done.push_back("copy"); }
  void PasteFromClipboard() override { Done.push_back("paste"); }
  void ClearSelection() override { Done.push_back("delete"); }
  void SelectAll() override { Done.push_back("select all"); }
};

class ActnListTest : public ::testing::Test {
 protected:
  THeadlessScreen screen;
  std::unique_ptr<TTestHost> host = std::make_unique<TTestHost>(nullptr);
  // These raw pointers are created with host as owner and not deleted by the fixture; they must
  // not be used after TearDown resets host.
  TEditTarget* edit = nullptr;
  TKeyControl* other = nullptr;
  TActionList* list = nullptr;

  void SetUp() override {
    host->SetBounds(0, 0, 300, 200);
    host->Show();
    edit = new TEditTarget(host.get());
    edit->SetBounds(0, 0, 100, 20);
    edit->SetParent(host.get());
    other = new TKeyControl(host.get());
    other->SetBounds(0, 40, 100, 20);
    other->SetParent(host.get());
    list = new TActionList(host.get());
    screen.Process();
  }
  void TearDown() override { host.reset(); }

  // Only the list is set here, so shortcuts that a test reads from the action come from its own
  // constructor.
  template <typename T>
  T* Standard() {
    auto* a = new T(host.get());
    a->SetActionList(list);
    return a;
  }
};

TEST_F(ActnListTest, StandardEditActionsWorkOnTheFocusedControlThatOffersThem) {
  auto* copy = Standard<TEditCopy>();
  auto* paste = Standard<TEditPaste>();
  auto* selectAll = Standard<TEditSelectAll>();
  auto* cut = Standard<TEditCut>();
  auto* del = Standard<TEditDelete>();
  EXPECT_EQ(copy->ShortCut(), scCtrl | 'C');
  EXPECT_EQ(del->ShortCut(), VK_DELETE);
  edit->SetFocus();
  // A changed flag shows in Enabled() after an update, which is why Update() is called again once
  // the selection is set.
  copy->Update();
  EXPECT_FALSE(copy->Enabled()) << "nothing selected";
  edit->HasSelection = true;
  copy->Update();
  EXPECT_TRUE(copy->Enabled());
  EXPECT_TRUE(copy->Execute());
  EXPECT_TRUE(cut->Execute());
  EXPECT_TRUE(del->Execute());
  // No Update() comes between the two paste calls, so Execute() itself has to look at the target's
  // present state: refused first, run once the flag is set.
  EXPECT_FALSE(paste->Execute()) << "the clipboard holds no text: disabled";
  edit->ClipboardHasText = true;
  EXPECT_TRUE(paste->Execute());
  EXPECT_TRUE(selectAll->Execute());
  EXPECT_EQ(edit->Done, (std::vector<std::string>{"copy", "cut", "delete", "paste", "select all"}));
  // With the focus on a control that offers nothing, the actions disable themselves.
  other->SetFocus();
  copy->Update();
  EXPECT_FALSE(copy->Enabled());
  EXPECT_FALSE(copy->Execute());
  // The edit still has its selection, yet the count stays at 5: losing the focus alone keeps the
  // action from reaching it.
  EXPECT_EQ(edit->Done.size(), 5u);
}

TEST_F(ActnListTest, ShortcutsOfTheListRunTheirActions) {
  auto* copy = Standard<TEditCopy>();
  copy->SecondaryShortCuts().push_back(scCtrl | VK_INSERT);
  edit->HasSelection = true;
  edit->SetFocus();
  // The key messages carry only the key code, so Ctrl must be down in the keyboard state before
  // they are matched. It is released once the last one is checked.
  ApplyKeyTransition(VK_CONTROL, true);
  TMessage key{WM_KEYDOWN, 'C', 1, 0};
  EXPECT_TRUE(list->IsShortCut(TWMKey{key}));
  TMessage insert{WM_KEYDOWN, VK_INSERT, 1, 0};
  EXPECT_TRUE(list->IsShortCut(TWMKey{insert}));
  TMessage x{WM_KEYDOWN, 'Q', 1, 0};
  EXPECT_FALSE(list->IsShortCut(TWMKey{x}));
  ApplyKeyTransition(VK_CONTROL, false);
  // Primary and secondary shortcut each ran the action once; Ctrl+Q matched nothing and added no
  // entry.
  EXPECT_EQ(edit->Done, (std::vector<std::string>{"copy", "copy"}));
}

TEST_F(ActnListTest, HandlersRunInOrderListThenActionThenControls) {
  std::vector<std::string> log;
  auto* action = new TAction(host.get());
  action->SetActionList(list);
  action->OnExecute = [&](TObject*) { log.push_back("action"); };
  list->OnExecute = [&](TBasicAction* a, bool& handled) {
    log.push_back("list");
    // The first run has a Tag other than 1, so the list passes the action on and the log gets
    // "list", "action". With Tag 1 the list handles it, and only "list" is added.
    handled = a->Tag == 1;
  };
  EXPECT_TRUE(action->Execute());
  action->Tag = 1;
  EXPECT_TRUE(action->Execute());
  EXPECT_EQ(log, (std::vector<std::string>{"list", "action", "list"}));
  action->SetEnabled(false);
  action->DisableIfNoHandler = false;
  log.clear();
  // The list claims the update without touching Enabled, so the action is still disabled when
  // Execute() decides. The log was cleared before, so an empty one proves that neither execute
  // handler ran.
  list->OnUpdate = [](TBasicAction*, bool& handled) { handled = true; };
  EXPECT_FALSE(action->Execute()) << "a disabled action does not run";
  EXPECT_TRUE(log.empty());
}

TEST_F(ActnListTest, ALinkedControlFollowsTheActionAndClicksIt) {
  int runs = 0;
  auto* action = new TAction(host.get());
  action->SetCaption("Go");
  action->OnExecute = [&](TObject*) { ++runs; };
  // Linking takes over the caption set earlier; later changes to caption and enabled state must
  // follow without linking again.
  other->SetAction(action);
  EXPECT_EQ(other->Caption(), "Go");
  action->SetEnabled(false);
  EXPECT_FALSE(other->Enabled());
  action->SetEnabled(true);
  action->SetCaption("Again");
  EXPECT_EQ(other->Caption(), "Again");
  // The action was enabled again above, as its control has to be enabled to take the click.
  screen.Click(other->ClientToScreen({3, 3}));
  EXPECT_EQ(runs, 1);
  // Deleted while still linked, so the control has to drop its pointer or it would be left
  // dangling.
  delete action;
  EXPECT_EQ(other->Action(), nullptr) << "a freed action lets go of its controls";
}

}  // namespace
