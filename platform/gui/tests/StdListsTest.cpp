/*
 * Exercises list boxes, combo boxes and the scroll bar with mouse and keyboard input on a headless
 * screen. The list tests share one list of ten items in a box with seven whole rows, so scrolling
 * is needed to reach the end. The combo box fixture logs change, open and close events in one
 * vector, which lets tests check their order as well as their number; the open list is a control
 * with its own window, reached through ListControl once it has been made. The closing tests set up
 * their own objects instead of using the fixtures.
 */
#include "platform/gui/StdLists.h"

#include <gtest/gtest.h>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/Input.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/tests/StdControlsSupport.h"

namespace {

// The order matters to the tests: "two" comes before "three", so typing "t" twice from the top
// finds them in turn.
const char* const kNumbers[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};

class ListsTest : public StdControlsTest {
 protected:
  TListBox* MakeList() {
    auto* list = Make<TListBox>(10, 10, 121, 97);  // client 117 x 93: 7 rows of 12 pixels
    for (const char* n : kNumbers) list->Items().Add(n);
    return list;
  }
};

// A list that draws its own scroll bar elsewhere: its window has none.
class TBarlessList : public TListBox {
 public:
  using TListBox::TListBox;

 protected:
  // The base class must fill in the style first; clearing the bit before that call would let it
  // come back.
  void CreateParams(TCreateParams& params) override {
    TListBox::CreateParams(params);
    params.Style &= ~WS_VSCROLL;
  }
};

TEST_F(ListsTest, PickingFromAListBoxWithTheMouseAndTheKeyboard) {
  TListBox* list = MakeList();
  int clicks = 0, doubles = 0;
  list->OnClick = [&](TObject*) { ++clicks; };
  list->OnDblClick = [&](TObject*) { ++doubles; };
  EXPECT_EQ(list->ItemIndex(), -1);
  // Row 2 covers 24 to 36, so y = 29 hits it. The click also gives the list the focus, which the
  // key presses below need.
  screen.Click(At(list, 20, 2 * 12 + 5));
  EXPECT_EQ(list->ItemIndex(), 2);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(list->Focused());
  screen.PressKey(VK_DOWN);
  EXPECT_EQ(list->ItemIndex(), 3);
  screen.PressKey(VK_END);
  EXPECT_EQ(list->ItemIndex(), 9);
  // The last row must be the seventh visible one: 9 - 7 + 1 = 3.
  EXPECT_EQ(list->TopIndex(), 3) << "the selected row is scrolled into view";
  screen.PressKey(VK_HOME);
  EXPECT_EQ(list->ItemIndex(), 0);
  EXPECT_EQ(list->TopIndex(), 0);
  // The search begins after the selected item, so the first "t" goes from "one" to "two" and the
  // second to "three".
  screen.TypeText("t");
  EXPECT_EQ(list->Items()[list->ItemIndex()], "two");
  screen.TypeText("t");
  EXPECT_EQ(list->Items()[list->ItemIndex()], "three");
  // One for the mouse click and one for each selection made by Down, End, Home and the two
  // letters: keyboard choices raise OnClick too.
  EXPECT_EQ(clicks, 6);
  // The program's choice notifies nothing.
  list->SetItemIndex(5);
  EXPECT_EQ(clicks, 6);
  // Keeps the earlier click from counting as part of this double click.
  screen.JumpClock(1000);
  screen.DoubleClick(At(list, 20, 5));
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(list->ItemIndex(), 0);
  // With the top at row 0, y = 90 falls in row 7 (84 to 96), which shows in part since the client
  // ends at 93. Below the items the flag decides: true gives -1, false gives the item count, 10.
  EXPECT_EQ(list->ItemAtPos({5, 90}, true), 7) << "the row cut by the bottom edge";
  EXPECT_EQ(list->ItemAtPos({5, 200}, true), -1);
  EXPECT_EQ(list->ItemAtPos({5, 200}, false), 10);
}

// テ is 83 65 and フ 83 74: their second bytes are 'e' and 't', which begin "eight" and "two".
TEST_F(ListsTest, ATypedDoubleByteCharacterSeeksItselfNotItsSecondByte) {
  TListBox* list = MakeList();
  list->Items().Add(Sjis("テスト"));
  list->SetFocus();
  ASSERT_TRUE(list->Focused());
  screen.TypeText(Sjis("テ"));
  // Stops before the index is used, as -1 stands for no selection.
  ASSERT_GE(list->ItemIndex(), 0);
  EXPECT_EQ(list->Items()[list->ItemIndex()], Sjis("テスト"));
  screen.TypeText(Sjis("フ"));
  EXPECT_EQ(list->Items()[list->ItemIndex()], Sjis("テスト")) << "no item begins with フ";
}

TEST_F(ListsTest, TheScrollBarFollowsTheItemsAndAListCanGoWithoutOne) {
  TListBox* list = MakeList();
  TScrollInfo si;
  ASSERT_TRUE(GetScrollInfo(list->Handle(), SB_VERT, si));
  EXPECT_EQ(si.nMax, 9);
  EXPECT_EQ(si.nPage, 7u);
  EXPECT_TRUE(IsScrollBarShowing(list->Handle(), SB_VERT));
  // The bar works in items: the last index is 9, a page is 7 rows, and a line step moves the top
  // by one.
  SendMessage(list->Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(list->TopIndex(), 1);
  list->SetFocus();
  // A notch down asks for three more rows, 1 + 3 = 4, but the last page begins at 10 - 7 = 3.
  screen.Wheel(At(list, 10, 10), -WHEEL_DELTA);
  EXPECT_EQ(list->TopIndex(), 3) << "at most the last page";
  while (list->Count() > 3) list->Items().Delete(list->Count() - 1);
  // Three items fit in seven rows, so the list goes back to the top by itself and hides the bar.
  EXPECT_EQ(list->TopIndex(), 0);
  EXPECT_FALSE(IsScrollBarShowing(list->Handle(), SB_VERT));
  auto* bare = Make<TBarlessList>(150, 10, 121, 97);
  for (const char* n : kNumbers) bare->Items().Add(n);
  EXPECT_FALSE(GetWindowLong(bare->Handle(), GWL_STYLE) & WS_VSCROLL);
  // Scrolling must not depend on the bar being there. Item rectangles are relative to the client
  // area, so the top row begins at 0.
  bare->SetTopIndex(2);
  EXPECT_EQ(bare->TopIndex(), 2);
  EXPECT_EQ(bare->ItemRect(2).Top, 0);
}

TEST_F(ListsTest, OwnerDrawnItemsGetTheirRowsAndStates) {
  TListBox* list = MakeList();
  list->SetStyle(lbOwnerDrawFixed);
  list->SetItemHeight(20);
  struct Drawn {
    int Index;
    TRect Rect;
    bool Selected;
    bool Focused;
  };
  std::vector<Drawn> drawn;
  list->OnDrawItem = [&](TWinControl*, int index, TRect rect, TOwnerDrawState state) {
    drawn.push_back({index, rect, state.Contains(odSelected), state.Contains(odFocused)});
  };
  list->SetItemIndex(1);
  list->SetFocus();
  // Called just for the repaint; the result is dropped because the handler above collects what
  // matters. Four rows of 20 take 80 of the 93 pixels, and the remaining 13 show part of a fifth.
  PaintOps(list, dkFillRect);
  ASSERT_EQ(drawn.size(), 5u) << "four whole rows and the part of a fifth in 93 pixels";
  EXPECT_EQ(drawn[1].Index, 1);
  EXPECT_EQ(drawn[1].Rect, Rect(0, 20, 117 - 16, 40)) << "the scroll bar takes 16 pixels";
  EXPECT_TRUE(drawn[1].Selected);
  EXPECT_TRUE(drawn[1].Focused);
  EXPECT_FALSE(drawn[0].Selected);
  EXPECT_EQ(list->VisibleRowCount(), 4);
}

TEST_F(ListsTest, ItemsKeepTheSelectionWhereItWasAndSortedListsInsertInOrder) {
  TListBox* list = MakeList();
  // The selection belongs to the item, not to the number: "four" moves from 3 to 4 when a line is
  // inserted before it and back when that is deleted. Deleting "four" itself leaves no selection
  // instead of passing it to the next item.
  list->SetItemIndex(3);
  list->Items().Insert(0, "zero");
  EXPECT_EQ(list->ItemIndex(), 4);
  list->Items().Delete(0);
  EXPECT_EQ(list->ItemIndex(), 3);
  list->Items().Delete(3);
  EXPECT_EQ(list->ItemIndex(), -1);
  auto* sorted = Make<TListBox>(150, 10, 121, 97);
  sorted->SetSorted(true);
  for (const char* n : {"pear", "Apple", "fig"}) sorted->Items().Add(n);
  EXPECT_EQ(sorted->Items().CommaText(), "Apple,fig,pear");
  // Three items have the indexes 0 to 2, so 3 is the first one refused.
  EXPECT_THROW(sorted->Items().Get(3), EStringListError);
}

TEST_F(ListsTest, AnExtendedMultipleSelection) {
  TListBox* list = MakeList();
  list->SetMultiSelect(true);
  screen.Click(At(list, 20, 1 * 12 + 5));
  // The key is held down across the click and then let go, so the following clicks are not
  // extended as well. The first click set the anchor at row 1, and the shifted one selects rows 1
  // to 3.
  InputKey(VK_SHIFT, true);
  screen.Click(At(list, 20, 3 * 12 + 5));
  InputKey(VK_SHIFT, false);
  EXPECT_EQ(list->SelCount(), 3);
  // With Ctrl a click flips just its own row: row 2 drops out, and 1 and 3 stay selected.
  InputKey(VK_CONTROL, true);
  screen.Click(At(list, 20, 2 * 12 + 5));
  InputKey(VK_CONTROL, false);
  screen.Process();
  EXPECT_EQ(list->SelCount(), 2);
  EXPECT_FALSE(list->Selected(2));
  EXPECT_TRUE(list->Selected(3));
  list->SelectAll();
  EXPECT_EQ(list->SelCount(), 10);
  list->ClearSelection();
  EXPECT_EQ(list->SelCount(), 0);
}

class ComboTest : public StdControlsTest {
 protected:
  TComboBox* combo = nullptr;
  // Filled by the handlers in call order; tests clear it before the part they want to check.
  std::vector<std::string> events;

  // The handlers are attached after the items and the first choice are in place, so the setup
  // itself logs nothing.
  void SetUp() override {
    StdControlsTest::SetUp();
    combo = Make<TComboBox>(10, 10, 145, 21);
    combo->SetStyle(csDropDownList);
    for (const char* op : {"=", ">=", "<=", ">", "<", "<>"}) combo->Items().Add(op);
    combo->SetItemIndex(0);
    combo->OnChange = [this](TObject*) { events.push_back("change " + combo->Text()); };
    combo->OnDropDown = [this](TObject*) { events.push_back("dropdown"); };
    combo->OnCloseUp = [this](TObject*) { events.push_back("closeup"); };
  }
  // The screen point of a row of the open list.
  TPoint Row(int row) {
    // The list must already have been made by opening the box. The point lies 3 pixels below the
    // top of the row, whatever the item height is.
    TComboListBox* list = combo->ListControl();
    return list->ClientToScreen({10, row * list->ItemHeight() + 3});
  }
};

TEST_F(ComboTest, PickingFromTheDropDownListWithTheMouse) {
  EXPECT_EQ(combo->Text(), "=");
  EXPECT_EQ(combo->Height(), 20);
  screen.Click(At(combo, 20, 8));
  ASSERT_TRUE(combo->DroppedDown());
  TComboListBox* list = combo->ListControl();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(IsWindowVisible(list->Handle()));
  EXPECT_EQ(list->Count(), 6);
  EXPECT_EQ(GetWindowRect(list->Handle()).Top, GetWindowRect(combo->Handle()).Bottom) << "the list opens under the box";
  screen.MoveMouse(Row(2));
  EXPECT_EQ(list->ItemIndex(), 2) << "the list follows the mouse";
  // The mouse last stood on row 2, so the result also shows that the clicked row counts and not
  // the one highlighted before.
  screen.Click(Row(1));
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_FALSE(IsWindowVisible(list->Handle()));
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_EQ(combo->Text(), ">=");
  // The list closes before the change is reported, so an OnChange handler finds the box already
  // closed.
  EXPECT_EQ(events, (std::vector<std::string>{"dropdown", "closeup", "change >="}));
  // A press outside the list closes it and changes nothing.
  events.clear();
  screen.Click(At(combo, 20, 8));
  ASSERT_TRUE(combo->DroppedDown());
  // A point right of and below both box and list, but still inside the host.
  screen.Click(At(combo, 300, 200));
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"dropdown", "closeup"}));
}

TEST_F(ComboTest, TheKeyboardStepsOpensAcceptsAndCancels) {
  combo->SetFocus();
  screen.PressKey(VK_DOWN);
  EXPECT_EQ(combo->Text(), ">=");
  screen.PressKey(VK_END);
  EXPECT_EQ(combo->Text(), "<>");
  screen.PressKey(VK_UP);
  EXPECT_EQ(combo->Text(), "<");
  // The search starts after "<" at index 4, passes "<>", wraps round to "=" and stops at ">=",
  // index 1.
  screen.TypeText(">");
  EXPECT_EQ(combo->Text(), ">=") << "a character picks the next item beginning with it";
  events.clear();
  screen.PressKey(VK_F4);
  ASSERT_TRUE(combo->DroppedDown());
  // From index 1 the highlight moves to 3, which is ">". The box takes it over on Enter, and that
  // is the one change logged in this part.
  screen.PressKey(VK_DOWN);
  screen.PressKey(VK_DOWN);
  EXPECT_EQ(combo->Text(), ">=") << "moving in the open list changes nothing yet";
  screen.TypeKey(VK_RETURN);
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(combo->Text(), ">");
  screen.PressKey(VK_DOWN, {ssAlt});
  ASSERT_TRUE(combo->DroppedDown()) << "Alt+Down opens the list";
  EXPECT_TRUE(combo->Focused());
  // The highlight moves on to "<", and Escape throws that away: the second opening logs no change.
  screen.PressKey(VK_DOWN);
  screen.TypeKey(VK_ESCAPE);
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(combo->Text(), ">");
  EXPECT_EQ(events, (std::vector<std::string>{"dropdown", "closeup", "change >", "dropdown", "closeup"}));
  // Setting the text picks the item with it; a text without an item empties the box.
  combo->SetText("<=");
  EXPECT_EQ(combo->ItemIndex(), 2);
  combo->SetText("??");
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), "");
}

TEST_F(ComboTest, ATypedDoubleByteCharacterSeeksItselfNotItsSecondByte) {
  combo->Items().Add("equal");
  combo->Items().Add(Sjis("テスト"));  // テ is 83 65: its second byte is the 'e' of "equal"
  combo->SetFocus();
  screen.TypeText(Sjis("テ"));
  EXPECT_EQ(combo->Text(), Sjis("テスト"));
  // The search wraps from the last item, テスト, to the items before it and finds "equal", which the
  // lead-in テ had to pass over.
  screen.TypeText("e");
  EXPECT_EQ(combo->Text(), "equal");
}

TEST_F(ComboTest, TheDropDownStyleEditsItsTextInAnEdit) {
  combo->SetStyle(csDropDown);
  ASSERT_NE(combo->EditControl(), nullptr);
  // Removes the "=" from the box, so that typing starts with an empty edit.
  combo->SetItemIndex(-1);
  combo->SetFocus();
  EXPECT_TRUE(combo->EditControl()->Focused()) << "the edit takes the combo box's focus";
  events.clear();
  // Each character is a change of its own. After the second one the text equals item 5, and the
  // index follows it without a pick from the list.
  screen.TypeText("<>");
  EXPECT_EQ(combo->Text(), "<>");
  EXPECT_EQ(combo->ItemIndex(), 5);
  EXPECT_EQ(events, (std::vector<std::string>{"change <", "change <>"}));
  screen.TypeText(Sjis("あ"));
  EXPECT_EQ(combo->Text(), "<>" + Sjis("あ"));
  // In this style a text without an item is kept and the index becomes -1, whereas the list style
  // empties the box.
  EXPECT_EQ(combo->ItemIndex(), -1);
  // The button opens the list; an item replaces the text.
  screen.Click(At(combo, combo->ClientWidth() - 5, 8));
  ASSERT_TRUE(combo->DroppedDown());
  screen.Click(Row(0));
  EXPECT_EQ(combo->Text(), "=");
  combo->SetMaxLength(2);
  // With all text selected the typing replaces the "="; "a" and "b" fill the two bytes allowed and
  // "c" is refused.
  combo->EditControl()->SelectAll();
  screen.TypeText("abc");
  EXPECT_EQ(combo->Text(), "ab");
  // The edit has the tab stop.
  EXPECT_FALSE(combo->TabStop());
  EXPECT_TRUE(combo->EditControl()->TabStop());
}

// The items and bounds are set before there is a parent, so the inner edit has to appear with its
// window when the parent is assigned. The typed "la" also stays as it is and is not completed to
// "late".
TEST_F(ComboTest, AnEditingComboMadeBeforeItsParentShowsItsEdit) {
  auto* late = new TComboBox(host.get());
  late->Items().Add("late");
  late->SetBounds(10, 60, 145, 21);
  late->SetParent(host.get());
  screen.Process();
  ASSERT_NE(late->EditControl(), nullptr);
  EXPECT_TRUE(late->EditControl()->HandleAllocated());
  EXPECT_TRUE(IsWindowVisible(late->EditControl()->Handle()));
  late->SetFocus();
  screen.TypeText("la");
  EXPECT_EQ(late->Text(), "la");
}

// The colour shown at a client point of a control (its top-level window's surface).
TColorRef ShownPixel(THeadlessScreen& screen, TWinControl* c, int32_t x, int32_t y) {
  // Pixels are kept per top-level window, so the point goes from client to screen coordinates and
  // then has that window's corner subtracted.
  const TPoint p = c->ClientToScreen({x, y});
  const TRect window = GetWindowRect(GetTopLevelWindow(c->Handle()));
  return screen.Pixels(c->Handle()).PixelRGB(p.X - window.Left, p.Y - window.Top);
}

TEST_F(ComboTest, TheOpenListDrawsItsItemsOnItsOwnWindowNotOnTheBox) {
  combo->SetDroppedDown(true);
  screen.Process();
  TComboListBox* list = combo->ListControl();
  ASSERT_NE(list, nullptr);
  const HWND box = combo->Handle();
  // Takes every pixel of the client area row by row, so two snapshots can be compared directly.
  const auto face = [&] {  // the box as it shows, arrow included
    std::vector<TColorRef> out;
    for (int32_t y = 0; y < combo->ClientHeight(); ++y) {
      for (int32_t x = 0; x < combo->ClientWidth(); ++x) out.push_back(ShownPixel(screen, combo, x, y));
    }
    return out;
  };
  InvalidateRect(box, nullptr, true);  // the box drawn alone, as the open list stands over nothing of it
  UpdateWindow(box);
  screen.Process();
  const std::vector<TColorRef> before = face();
  ASSERT_EQ(ShownPixel(screen, combo, combo->ClientWidth() - 2, 1), ColorToRGB(clBtnFace)) << "the arrow's button";
  // Painting the list again draws every item on the list's window and nothing on the box.
  screen.ClearRecordings();
  InvalidateRect(list->Handle(), nullptr, true);
  UpdateWindow(list->Handle());
  screen.Process();
  // Restricted to the list's own handle, so text drawn on another window would be missing from the
  // comparison below.
  const std::vector<TDrawOp> drawn = screen.Recording(list->Handle()).OpsOfKind(dkDrawText, list->Handle());
  std::vector<std::string> texts;
  for (const TDrawOp& op : drawn) texts.push_back(op.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"=", ">=", "<=", ">", "<", "<>"}));
  EXPECT_TRUE(screen.Recording(box).Ops().empty()) << "the list drew on the box";
  // Compared inside EXPECT_TRUE, so a failure does not print thousands of colour values.
  EXPECT_TRUE(face() == before) << "the box's face changed under the list";
  // The chosen item's row shows in the highlight colours, the others on the window colour.
  const int32_t h = list->ItemHeight(), right = list->ClientWidth() - 2;
  // Sampled near the right edge, clear of the short texts, at half height of the first and then of
  // the second row. Item 0, "=", is the chosen one.
  EXPECT_EQ(ShownPixel(screen, list, right, h / 2), ColorToRGB(clHighlight));
  EXPECT_EQ(ShownPixel(screen, list, right, h + h / 2), ColorToRGB(clWindow));
  for (const TDrawOp& op : drawn) {
    EXPECT_EQ(op.TextColor, ColorToRGB(op.Text == "=" ? clHighlightText : clWindowText)) << op.Text;
  }
  combo->SetDroppedDown(false);
}

TEST_F(ComboTest, AProgramsItemDrawingPaintsIntoTheOpenListAndLeavesTheBoxCanvasAsItWas) {
  combo->SetDroppedDown(true);
  screen.Process();
  TComboListBox* list = combo->ListControl();
  ASSERT_NE(list, nullptr);
  // The handler draws through the combo box's canvas even for items of the open list. For that
  // time the canvas must lead to the list's window, and afterwards its context, brush and font
  // must be as before, which is why they are noted here.
  TCanvas& canvas = combo->Canvas();
  const bool hadContext = canvas.HandleAllocated();
  const TColor brush = canvas.Brush().Color(), font = canvas.Font().Color();
  std::vector<TColor> given;  // the brush each item was handed
  combo->OnDrawItem = [&](TWinControl*, int, TRect rect, TOwnerDrawState) {
    // Read before the handler changes it. The red brush and lime font are left set on purpose: the
    // next item must still be handed its own colours.
    given.push_back(canvas.Brush().Color());
    canvas.Brush().SetColor(clRed);
    canvas.Font().SetColor(clLime);
    canvas.FillRect(rect);
  };
  screen.ClearRecordings();
  InvalidateRect(list->Handle(), nullptr, true);
  UpdateWindow(list->Handle());
  screen.Process();
  EXPECT_EQ(given, (std::vector<TColor>{clHighlight, clWindow, clWindow, clWindow, clWindow, clWindow}));
  EXPECT_EQ(ShownPixel(screen, list, list->ClientWidth() - 2, list->ItemHeight() + 3), ColorToRGB(clRed));
  EXPECT_TRUE(screen.Recording(combo->Handle()).Ops().empty()) << "the handler drew on the box";
  EXPECT_EQ(canvas.HandleAllocated(), hadContext);
  EXPECT_EQ(canvas.Brush().Color(), brush);
  EXPECT_EQ(canvas.Font().Color(), font);
  combo->SetDroppedDown(false);
}

TEST_F(ComboTest, OwnerDrawnItemsAreDrawnInTheBoxAndInTheList) {
  combo->SetStyle(csOwnerDrawFixed);
  combo->SetItemHeight(18);
  // The item height plus 8 pixels, 18 + 8 = 26.
  EXPECT_EQ(combo->Height(), 26);
  std::vector<std::pair<int, bool>> drawn;
  combo->OnDrawItem = [&](TWinControl*, int index, TRect, TOwnerDrawState state) {
    drawn.push_back({index, state.Contains(odComboBoxEdit)});
  };
  PaintOps(combo, dkFillRect);
  // While closed, the box draws just its chosen item, marked with odComboBoxEdit so that a handler
  // can tell it from a list row.
  EXPECT_EQ(drawn, (std::vector<std::pair<int, bool>>{{0, true}}));
  drawn.clear();
  combo->SetDroppedDown(true);
  screen.Process();
  // Counts the list rows alone, because the box may draw its own item again while the list opens.
  const auto inList = std::count_if(drawn.begin(), drawn.end(), [](const auto& d) { return !d.second; });
  EXPECT_EQ(inList, 6);
  combo->SetDroppedDown(false);
}

TEST(ScrollBarTest, TheBarScrollsByItsStepsAndClampsItsPosition) {
  THeadlessScreen screen;
  // Declared after the screen and so destroyed before it, while its window can still be taken
  // down.
  TTestHost host(nullptr);
  host.SetBounds(0, 0, 300, 200);
  host.Show();
  auto* bar = new TScrollBar(&host);
  bar->SetParent(&host);
  bar->SetBounds(10, 10, 200, 16);
  bar->SetParams(0, 0, 100);
  bar->SetLargeChange(10);
  // The page size limits the position: 100 - 11 + 1 = 90 is the highest one reachable, not 100.
  bar->SetPageSize(11);
  screen.Process();
  std::vector<std::string> log;
  bar->OnScroll = [&](TObject*, TScrollCode code, int32_t& pos) { log.push_back(std::to_string(code) + ":" + std::to_string(pos)); };
  bar->OnChange = [&](TObject*) { log.push_back("change " + std::to_string(bar->Position())); };
  bar->SetFocus();
  // Right adds the small step, 0 to 1, Page Down the large one, 1 to 11, and End goes to the limit
  // of 90.
  screen.PressKey(VK_RIGHT);
  EXPECT_EQ(bar->Position(), 1);
  screen.PressKey(VK_NEXT);
  EXPECT_EQ(bar->Position(), 11);
  screen.PressKey(VK_END);
  EXPECT_EQ(bar->Position(), 90) << "the last page begins at Max - PageSize + 1";
  // Each step reports OnScroll first, with code 1 and the new position 1, and then OnChange, by
  // which time Position has the new value.
  EXPECT_EQ(log.front(), "1:1");
  EXPECT_EQ(log[1], "change 1");
  // The arrow at the left end, pressed with the mouse.
  const int before = bar->Position();
  // The point is 3 pixels from the left end and halfway down the 16-pixel bar, so it hits the
  // arrow and steps from 90 to 89.
  screen.Click(bar->ClientToScreen({3, 8}));
  EXPECT_EQ(bar->Position(), before - 1);
  TScrollInfo si;
  ASSERT_TRUE(GetScrollInfo(bar->Handle(), SB_CTL, si));
  EXPECT_EQ(si.nPos, before - 1);
  // A maximum below the minimum throws, while a position out of range is moved to the nearest end.
  EXPECT_THROW(bar->SetParams(0, 10, 5), EInvalidOperation);
  bar->SetPosition(-5);
  EXPECT_EQ(bar->Position(), 0);
}

// Neither control has a parent or a window, so items and selection must be kept in the objects
// themselves; the combo box answers its text from the chosen item.
TEST(ListsWithoutScreenTest, ListsAreMadeAndFilledBeforeAScreenIsInstalled) {
  ASSERT_FALSE(ScreenDeviceInstalled());
  TListBox list(nullptr);
  list.Items().Add("a");
  list.SetItemIndex(0);
  TComboBox combo(nullptr);
  combo.Items().Add("b");
  combo.SetItemIndex(0);
  EXPECT_EQ(list.ItemIndex(), 0);
  EXPECT_EQ(combo.Text(), "b");
}

}  // namespace
