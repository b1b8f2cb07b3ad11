/*
 * Tests popup menus by queueing the input first and then calling Popup, which works through that
 * input and comes back once the menu has closed. Each sequence therefore ends with something that
 * closes the menu: a choice, Escape or a press outside. The items append their captions to one
 * shared list, and the tests compare that list with what should have been chosen.
 */
#include "platform/gui/Menus.h"

#include <gtest/gtest.h>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/Input.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/tests/StdControlsSupport.h"

namespace {

class MenusTest : public StdControlsTest {
 protected:
  std::unique_ptr<TPopupMenu> menu = std::make_unique<TPopupMenu>(nullptr);
  std::vector<std::string> clicked;

  void SetUp() override {
    StdControlsTest::SetUp();
    // The indexes used below follow this order: 0 Open, 1 the line, 2 the disabled item, 3 Save.
    // The line and the disabled item get a click handler too, so choosing one by mistake would
    // show in the list.
    for (const char* caption : {"&Open", "-", "Disabled", "&Save"}) {
      auto* item = new TMenuItem(nullptr);
      item->SetCaption(caption);
      item->OnClick = [this, caption](TObject*) { clicked.push_back(caption); };
      menu->Items().Add(item);
    }
    menu->Items().Items(2)->SetEnabled(false);
  }
  void TearDown() override {
    // Frees the menu while the base fixture is still set up; its own member destructor would run
    // only after the base TearDown.
    menu.reset();
    StdControlsTest::TearDown();
  }
  static void Key(uint16_t vk) {
    InputKey(vk, true);
    InputKey(vk, false);
  }
  // The screen point inside a shown item of a menu popped up at (x, y).
  TPoint ItemPoint(int index, int32_t x, int32_t y) {
    // The rectangle is relative to the menu's corner and can be asked for before the menu is
    // shown, which lets a test aim the mouse ahead of Popup.
    const TRect r = menu->ItemRect(index);
    return {x + r.Left + 5, y + r.Top + 3};
  }
};

TEST_F(MenusTest, TheKeyboardMovesOverEnabledItemsAndEnterChooses) {
  Key(VK_DOWN);
  // The first Down lands on Open; this one passes 1 and 2 and lands on Save.
  Key(VK_DOWN);
  Key(VK_RETURN);
  menu->Popup(200, 150);
  EXPECT_EQ(clicked, (std::vector<std::string>{"&Save"})) << "the line and the disabled item are skipped";
  EXPECT_FALSE(menu->Showing());
  // The mouse capture must be free again once Popup has returned.
  EXPECT_EQ(GetCapture(), 0u);
  Key(VK_DOWN);
  Key(VK_ESCAPE);
  menu->Popup(200, 150);
  EXPECT_EQ(clicked.size(), 1u) << "Escape chooses nothing";
  InputChar('o');
  menu->Popup(200, 150);
  EXPECT_EQ(clicked.back(), "&Open") << "an accelerator chooses its item";
  Key(VK_UP);
  Key(VK_RETURN);
  menu->Popup(200, 150);
  EXPECT_EQ(clicked.back(), "&Save") << "Up from nothing starts at the end";
}

// No accelerator is a double-byte character, nor its second byte: that of ゴ (83 53) is an 'S'.
TEST_F(MenusTest, ATypedDoubleByteCharacterChoosesNoItemByItsSecondByte) {
  InputText(Sjis("ゴ"));
  // Nothing has been chosen, so the menu needs Escape to close.
  Key(VK_ESCAPE);
  menu->Popup(200, 150);
  EXPECT_EQ(clicked, std::vector<std::string>{});
  // The same letter typed as a plain character does choose Save, and lower case is enough.
  InputChar('s');
  menu->Popup(200, 150);
  EXPECT_EQ(clicked, (std::vector<std::string>{"&Save"}));
}

TEST_F(MenusTest, TheMouseHighlightsAndChoosesAndAPressOutsideDismisses) {
  const TPoint save = ItemPoint(3, 200, 150);
  InputMouseMove(save);
  InputMouseButton(save, mbLeft, true);
  InputMouseButton(save, mbLeft, false);
  menu->Popup(200, 150);
  EXPECT_EQ(clicked, (std::vector<std::string>{"&Save"}));
  const TPoint disabled = ItemPoint(2, 200, 150);
  InputMouseButton(disabled, mbLeft, true);
  InputMouseButton(disabled, mbLeft, false);
  // A press on the host outside the menu.
  InputMouseButton({120, 120}, mbLeft, true);
  InputMouseButton({120, 120}, mbLeft, false);
  menu->Popup(200, 150);
  // Still only Save from the first popup: neither the disabled item nor the press outside added a
  // click.
  EXPECT_EQ(clicked.size(), 1u);
  // The item rectangles follow the font: 12-pixel text and 3 pixels above and below.
  EXPECT_EQ(menu->ItemRect(0), Rect(2, 2, menu->ItemRect(0).Right, 20));
  // A line is lower than a text item, 8 pixels against 18.
  EXPECT_EQ(menu->ItemRect(1).Height(), 8);
}

TEST_F(MenusTest, ARightClickPopsUpTheControlsMenuAtTheMouse) {
  auto* memo = Make<TMemo>(10, 10, 150, 80);
  memo->SetPopupMenu(menu.get());
  memo->SetFocus();
  TPoint where;
  // Notes the popup point as the menu opens, to compare with the mouse position later.
  menu->OnPopup = [&](TObject*) { where = menu->PopupPoint(); };
  const TPoint p = At(memo, 20, 20);
  InputMouseButton(p, mbRight, true);
  InputMouseButton(p, mbRight, false);
  // These keys are queued behind the right click, so the menu that the click opens takes them
  // before Process() returns.
  InputKey(VK_DOWN, true);
  InputKey(VK_DOWN, false);
  InputKey(VK_RETURN, true);
  // Enter also yields a character. The menu has to swallow it, or the focused memo would receive a
  // line break.
  InputChar(13);
  InputKey(VK_RETURN, false);
  screen.Process();
  EXPECT_EQ(clicked, (std::vector<std::string>{"&Open"}));
  EXPECT_EQ(where, p);
  EXPECT_EQ(menu->PopupComponent(), memo);
  EXPECT_EQ(memo->Text(), "") << "the Enter that chose the item does not reach the memo";
  // The menu outlives the memo here, so it must drop its pointer to it.
  delete memo;
  EXPECT_EQ(menu->PopupComponent(), nullptr);
}

TEST_F(MenusTest, ItemsNestCheckAsRadioGroupsAndAnswerShortcuts) {
  TMenuItem& root = menu->Items();
  auto* sub = new TMenuItem(nullptr);
  sub->SetCaption("More");
  root.Add(sub);
  auto* a = new TMenuItem(nullptr);
  auto* b = new TMenuItem(nullptr);
  for (TMenuItem* item : {a, b}) {
    item->SetRadioItem(true);
    item->SetGroupIndex(1);
    sub->Add(item);
  }
  a->SetChecked(true);
  // Both items are radio items of group 1, so checking b clears a.
  b->SetChecked(true);
  EXPECT_FALSE(a->Checked());
  b->SetShortCut(ShortCut('B', {ssCtrl}));
  int runs = 0;
  b->OnClick = [&](TObject*) { ++runs; };
  EXPECT_EQ(root.FindShortCut(ShortCut('B', {ssCtrl})), b);
  b->SetEnabled(false);
  EXPECT_EQ(root.FindShortCut(ShortCut('B', {ssCtrl})), nullptr);
  // b lies inside sub, so taking sub as a child would make the menu contain itself.
  EXPECT_THROW(b->Add(sub), EInvalidOperation);
  EXPECT_THROW(root.Items(10), EListError);
  // Deleting the submenu also takes it out of root, which is back to the four items of SetUp. The
  // lookups above only found b and did not run it.
  delete sub;
  EXPECT_EQ(root.Count(), 4);
  EXPECT_EQ(runs, 0);
}

}  // namespace
