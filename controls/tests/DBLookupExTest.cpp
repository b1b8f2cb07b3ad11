/*
 * Exercises a database lookup combo box and its drop-down grid on a headless screen: the tests
 * send keys, mouse input and window messages, then check the key, the text and the events that
 * follow. MakeList fills a data set with ID and NAME rows, in memory or in an engine table, and
 * LookupComboTest joins it to a combo through a data source, so the same checks can run on both
 * kinds. BoundLookupComboTest adds a second data set whose field the combo edits. The width tests
 * build their own screen with wider double-byte characters. Controls refer to data sources and
 * these to data sets, so the host with its controls is destroyed first.
 */
#include "controls/DBLookupEx.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "controls/DBGridEx.h"
#include "controls/DBGridExEditor.h"
#include "controls/tests/ControlsTestSupport.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/ShortCuts.h"
#include "platform/gui/ScrollBars.h"

#if defined(CONTROLS_WITH_DATA)
#include "data/VaruruDatabase.h"
#include "data/VaruruEngine.h"
#include "data/VaruruSession.h"
#include "data/VaruruQuery.h"
#include "data/VaruruTable.h"
#include "platform/os/tests/TestSupport.h"
#endif

namespace {

// The list of the combos: ID (integer) and NAME (string of 20), from the in-memory data set
// or from an engine table (through the data-access components, when they are built).
enum TListKind { lkMemory, lkEngineTable };

// Keep is a shared_ptr to void because the real type is a struct local to MakeList; the pointer
// remembers how to destroy it. It stays null for the in-memory list.
struct TList {
  std::shared_ptr<void> Keep;  // what the data set needs alive (the database and its folder)
  std::unique_ptr<TDataSet> DataSet;
};

// ABC and abd differ in case and part only at the third letter, so a search for "ab" must stop at
// the first and "abd" must reach the second. 山田 is two double-byte characters, four bytes, and Xyz
// is the one name of these that starts with x.
const char* const kNames[] = {"ABC", "abd", "山田", "Xyz"};

// Returns the list open and on its first row, with IDs counted from 1. Without CONTROLS_WITH_DATA
// no branch fills DataSet for lkEngineTable, and the code after the branches dereferences it, so a
// caller must skip that kind beforehand, as the fixture's SetUp does.
TList MakeList(TListKind kind, int rows) {
  TList list;
  if (kind == lkMemory) {
    auto ds = std::make_unique<TMemDataSet>(nullptr);
    ds->SetName("Customers");
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->FieldDefs()->Add("NAME", ftString, 20);
    ds->CreateDataSet();
    list.DataSet = std::move(ds);
  }
#if defined(CONTROLS_WITH_DATA)
  if (kind == lkEngineTable) {
    // Database is declared after Dir and is therefore destroyed before it, while its folder still
    // exists.
    struct TFolder {
      ostest::ScratchDir Dir;
      TVARURUDatabase Database{nullptr};
    };
    auto folder = std::make_shared<TFolder>();
    folder->Database.SetDatabaseName("LookupList");
    folder->Database.SetDirectory(folder->Dir.Path());
    auto table = std::make_unique<TVARURUTable>(nullptr);
    table->SetName("Customers");
    // The same name as the database above. AListOnAQuery reaches this table through it as well, so
    // the two places must change together.
    table->SetDatabaseName("LookupList");
    table->SetTableName("Customers");
    table->FieldDefs()->Add("ID", ftInteger);
    table->FieldDefs()->Add("NAME", ftString, 20);
    table->CreateTable();
    table->Open();
    list.Keep = folder;
    list.DataSet = std::move(table);
  }
#endif
  TDataSet& ds = *list.DataSet;
  for (int i = 0; i < rows; ++i) {
    // Adding 10000 and cutting the first digit pads the number to four digits: row 998 gives
    // 10998, then N0998, and has the ID 999. The first four rows take the fixed names instead.
    const std::string name = i < 4 ? Sjis(kNames[i]) : "N" + std::to_string(10000 + i).substr(1);
    ds.AppendRecord({Variant(i + 1), Variant(name)});
  }
  ds.First();
  return list;
}

// Each test gets a fresh list, data source and combo, and the parameter picks the kind of data
// set. The list pointer is only a shortcut to the data set that made owns.
class LookupComboTest : public ControlsExTest, public ::testing::WithParamInterface<TListKind> {
 protected:
  TList made;
  TDataSet* list = nullptr;
  std::unique_ptr<TDataSource> listSource = std::make_unique<TDataSource>(nullptr);
  TDBLookupComboboxEx* combo = nullptr;
  int keyChanges = 0;

  // SetUp calls this after construction is complete, so an override in a derived fixture takes
  // effect and can ask for a longer list.
  virtual int ListRows() { return 4; }

  void SetUp() override {
#if !defined(CONTROLS_WITH_DATA)
    // A skip returns from this SetUp alone. GoogleTest then leaves out the test body but still
    // calls TearDown, and a derived SetUp carries on unless it checks IsSkipped itself.
    if (GetParam() == lkEngineTable) {
      GTEST_SKIP() << "the engine-table run needs TVARURUTable of the data-access components order (data/)";
    }
#endif
    ControlsExTest::SetUp();
    made = MakeList(GetParam(), ListRows());
    list = made.DataSet.get();
    listSource->SetDataSet(list);
    combo = Make<TDBLookupComboboxEx>(10, 10, 150, 21);
    combo->SetName("Combo1");
    combo->SetListSource(listSource.get());
    combo->SetKeyField("ID");
    combo->SetListField("NAME");
    // Attached after the list has been set up, so that keyChanges counts only what the test itself
    // causes.
    combo->OnKeyValueChanged = [this](TObject*) { ++keyChanges; };
    screen.Process();
  }
  void TearDown() override {
    // The controls go before the data source they are linked to, and the source before its data
    // set. A derived TearDown may already have reset host; a second reset of a null pointer does
    // nothing.
    host.reset();
    listSource.reset();
    made = {};
    ControlsExTest::TearDown();
  }
  // Handles the messages still waiting after the key, so that the checks that follow see the
  // finished state.
  void Press(uint16_t vk, TShiftState shift = {}) {
    screen.PressKey(vk, shift);
    screen.Process();
  }
  TPopupDataGridEx* Popup() { return combo->PopupGrid(); }
  // A client point in the middle of a grid row of the pop-up.
  TPoint PopupRow(int gridRow) {
    // Grid rows include the rows above the list: with titles shown row 0 is the title row, and
    // with only the special row shown row 0 is that one. CellRect is in client coordinates, while
    // the screen's mouse calls take screen coordinates.
    const TRect r = Popup()->CellRect(0, gridRow);
    return Popup()->ClientToScreen({r.Left + 5, (r.Top + r.Bottom) / 2});
  }
};

// The counter follows each real change: 3 makes it 1, 3 again leaves it, 99 makes it 2 and null
// makes it 3. A key missing from the list is still kept as the key, so it counts although it shows
// no text.
TEST_P(LookupComboTest, KeyAndTextInStepAndAnUnchangedKeyFiresNothing) {
  ASSERT_TRUE(combo->ListActive());
  EXPECT_FALSE(combo->PlainEditMode());
  combo->SetKeyValue(Variant(3));
  EXPECT_EQ(combo->Text(), Sjis("山田"));
  EXPECT_EQ(keyChanges, 1);
  combo->SetKeyValue(Variant(3));
  EXPECT_EQ(keyChanges, 1) << "the same key again changes nothing";
  combo->SetKeyValue(Variant(99));
  EXPECT_EQ(combo->Text(), "") << "a key that is not in the list shows no text";
  combo->SetKeyValue(Null());
  EXPECT_EQ(keyChanges, 3);
  // The text from code is sought in the list (the whole text, any letter case).
  combo->SetText("XYZ");
  EXPECT_EQ(combo->KeyValue().AsInteger(), 4);
  EXPECT_EQ(combo->Text(), "Xyz");
  combo->SetText("nothing");
  EXPECT_EQ(combo->KeyValue().AsInteger(), 4) << "drop-down-list style: a text not in the list changes nothing";
  // The editable style keeps a text that the list does not have, and the key becomes null so that
  // it never stands for a row whose name is not shown.
  combo->SetStyle(csDropDownEx);
  combo->SetText("nothing");
  EXPECT_TRUE(VarIsNull(combo->KeyValue()));
  EXPECT_EQ(combo->Text(), "nothing");
}

// The search key is the text before the selection plus the new letter. After "a" the combo shows
// ABC with BC selected, after "b" only C is selected, and "abd" moves on to the second row with
// nothing left to select.
TEST_P(LookupComboTest, IncrementalSearchKeepsTheCaretAfterTheTypedLetters) {
  Focus(combo);
  screen.TypeText("a");
  EXPECT_EQ(combo->KeyValue().AsInteger(), 1);
  EXPECT_EQ(combo->Text(), "ABC");
  EXPECT_EQ(combo->SelStart(), 1);
  EXPECT_EQ(combo->SelLength(), 2);
  screen.TypeText("b");
  EXPECT_EQ(combo->Text(), "ABC") << "case-insensitive and partial: the first row that starts so";
  EXPECT_EQ(combo->SelStart(), 2);
  EXPECT_EQ(combo->SelText(), "C");
  screen.TypeText("d");
  EXPECT_EQ(combo->KeyValue().AsInteger(), 2);
  EXPECT_EQ(combo->Text(), "abd");
  EXPECT_EQ(combo->SelLength(), 0);
  // The search would be for "abdq". As no row starts so, text and key stay on abd, and the
  // Backspace steps below begin with the caret after its third letter.
  screen.TypeText("q");
  EXPECT_EQ(combo->Text(), "abd") << "a letter that finds nothing is dropped";
  EXPECT_EQ(combo->KeyValue().AsInteger(), 2);
  // Backspace grows the selection backwards from the end, a character at a time.
  screen.TypeKey(VK_BACK);
  EXPECT_EQ(combo->SelStart(), 2);
  EXPECT_EQ(combo->SelLength(), 1);
  screen.TypeKey(VK_BACK);
  EXPECT_EQ(combo->SelStart(), 1);
  EXPECT_EQ(combo->SelLength(), 2);
  // A double-byte character is searched whole.
  combo->SelectAll();
  // Positions and lengths count bytes, not characters: 山 takes bytes 0 and 1, so the completed 田
  // is a selection that starts at 2.
  screen.TypeText(Sjis("山"));
  EXPECT_EQ(combo->KeyValue().AsInteger(), 3);
  EXPECT_EQ(combo->Text(), Sjis("山田"));
  EXPECT_EQ(combo->SelText(), Sjis("田"));
  screen.TypeKey(VK_BACK);
  EXPECT_EQ(combo->SelText(), Sjis("山田")) << "the selection grows by a whole double-byte character";
  // With all four bytes selected the selection starts over from the end of the text: 4 less the
  // two bytes of 田 gives 2.
  screen.TypeKey(VK_BACK);
  EXPECT_EQ(combo->SelStart(), 2) << "all selected: one character back from the end";
  EXPECT_EQ(combo->SelText(), Sjis("田"));
}

// The key is null at the start, so the first Up has no row to leave and lands on ID 1. Two Downs
// then go through 2 to 3. Text and selection follow each step with the list closed.
TEST_P(LookupComboTest, UpDownAndDeleteMoveAndClearTheKey) {
  Focus(combo);
  Press(VK_UP);
  EXPECT_EQ(combo->KeyValue().AsInteger(), 1) << "a key not in the list goes to the first row";
  Press(VK_UP);
  EXPECT_EQ(combo->KeyValue().AsInteger(), 1) << "Up on the first row stays there";
  Press(VK_DOWN);
  Press(VK_DOWN);
  EXPECT_EQ(combo->KeyValue().AsInteger(), 3);
  EXPECT_EQ(combo->Text(), Sjis("山田"));
  EXPECT_EQ(combo->SelLength(), static_cast<int>(combo->Text().size())) << "all selected";
  Press(VK_DELETE);
  EXPECT_TRUE(VarIsNull(combo->KeyValue())) << "unbound: Delete clears the key";
  EXPECT_EQ(combo->Text(), "");
  EXPECT_TRUE(VarIsNull(combo->Value()));
}

// Follows one combo through the ways to end a drop-down: Enter, Escape, a click on a row and a
// release outside. The pop-up has a key of its own while it is open, and the combo takes that key
// over only on an accepting close.
TEST_P(LookupComboTest, TheDropDownShowsAtMostTheListsRowsAndAcceptsOnARow) {
  combo->DropDownBox().SetAutoDrop(true);
  combo->SetKeyValue(Variant(2));
  Focus(combo);
  // The typed letter searches at once, so the combo's key is already 4 when the list appears.
  // Moving inside the pop-up afterwards no longer changes the combo's key.
  screen.TypeText("x");  // a printable key drops the list down first
  ASSERT_TRUE(combo->ListVisible());
  EXPECT_EQ(combo->KeyValue().AsInteger(), 4);
  EXPECT_EQ(Popup()->RowCount(), 4) << "Rows 7, but the list has 4 records";
  EXPECT_EQ(Popup()->Height(), Popup()->HeightForRows(4));
  EXPECT_GE(Popup()->Width(), combo->Width());
  EXPECT_TRUE(VarEqualsEx(Popup()->KeyValue(), Variant(4)));
  // Keys go to the pop-up while it is open; Enter accepts.
  Press(VK_UP);
  EXPECT_EQ(Popup()->KeyValue().AsInteger(), 3);
  EXPECT_EQ(combo->KeyValue().AsInteger(), 4) << "the key changes only on accepting";
  screen.TypeKey(VK_RETURN);
  EXPECT_FALSE(combo->ListVisible());
  EXPECT_EQ(combo->KeyValue().AsInteger(), 3);
  EXPECT_EQ(combo->Text(), Sjis("山田"));
  // Escape cancels.
  combo->DropDown();
  // The pop-up moves from 3 towards the last row, and the cancel must leave the combo on 3.
  Press(VK_DOWN);
  screen.TypeKey(VK_ESCAPE);
  EXPECT_FALSE(combo->ListVisible());
  EXPECT_EQ(combo->KeyValue().AsInteger(), 3);
  // A click on a row accepts it; a click on the titles does not close the list.
  combo->DropDownBox().SetShowTitles(true);
  combo->DropDownBox().SetRows(2);
  // Collects the accept flag of each close, so both the number of closes and the way each one
  // ended can be checked.
  std::vector<bool> closes;
  combo->OnCloseUp = [&](TObject*, bool accept) { closes.push_back(accept); };
  combo->DropDown();
  ASSERT_TRUE(combo->ListVisible());
  EXPECT_EQ(Popup()->RowCount(), 2);
  screen.Click(PopupRow(0));
  EXPECT_TRUE(combo->ListVisible()) << "the title row chooses nothing";
  EXPECT_TRUE(closes.empty());
  // With two rows shown for four records, the first visible row depends on where the list was
  // scrolled. Its text is therefore read from the pop-up and not assumed. CellText counts list
  // rows from 0, so this is the row that PopupRow(1) clicks under the titles.
  const std::string firstShown = Popup()->CellText(0, 0);
  screen.Click(PopupRow(1));
  EXPECT_FALSE(combo->ListVisible());
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(closes[0]);
  EXPECT_EQ(combo->Text(), firstShown);
  // A release outside the pop-up cancels.
  combo->DropDown();
  // The press is on a list row and only the release is outside, which shows that the release
  // decides the outcome.
  screen.MouseDown(PopupRow(1));
  screen.MouseUp(combo->ClientToScreen({-50, -5}));
  EXPECT_FALSE(combo->ListVisible());
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_FALSE(closes[1]);
}

// Checks the limits of 1 and 100 rows, then a resize with the mouse. The pop-up grid can be
// fetched before the first drop-down, and the same object is used after it.
TEST_P(LookupComboTest, RowsAreClampedAndTheUsersSizeIsWrittenBack) {
  TPopupDataGridEx* grid = Popup();
  combo->DropDownBox().SetSizable(true);
  combo->DropDown();
  ASSERT_TRUE(combo->ListVisible());
  // The pair {3, 3} has to come last: the drag below starts from three rows and is expected to end
  // with two.
  for (const auto& [asked, shown] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {500, 100}, {3, 3}}) {
    grid->SetRowCount(asked);
    EXPECT_EQ(grid->RowCount(), shown) << asked;
    EXPECT_EQ(grid->Height(), grid->HeightForRows(shown)) << asked;
  }
  EXPECT_EQ(grid->HeightForRows(0), grid->HeightForRows(1));
  EXPECT_EQ(grid->HeightForRows(101), grid->HeightForRows(100));
  // The user drags the grip: the height snaps to whole rows, and the close-up keeps the size.
  ASSERT_TRUE(grid->SizeGrip()->Visible());
  // A point two pixels in from the grip's lower right corner, in screen coordinates.
  const TPoint grip = grid->SizeGrip()->ClientToScreen({grid->SizeGrip()->Width() - 2, grid->SizeGrip()->Height() - 2});
  // The difference of two heights is one row alone, as the borders and whatever else both heights
  // share cancel out.
  const int32_t rowHeight = grid->HeightForRows(2) - grid->HeightForRows(1);
  screen.MouseDown(grip);
  // The mouse goes up by one row less 3 pixels, so three rows shrink to two rows and 3 pixels. The
  // pop-up must round that to two whole rows.
  screen.MoveMouse({grip.X + 30, grip.Y - rowHeight + 3});
  screen.MouseUp({grip.X + 30, grip.Y - rowHeight + 3});
  EXPECT_TRUE(grid->UserResized());
  EXPECT_EQ(grid->RowCount(), 2);
  const int32_t width = grid->Width();
  combo->CloseUp(false);
  EXPECT_EQ(combo->DropDownBox().Rows(), 2) << "written back on cancel too";
  EXPECT_EQ(combo->DropDownBox().Width(), width);
}

// The order of the pop-up's columns is part of the combo's settings: after a move, ListField,
// ListFieldIndex and the cells of the special row must all change together. If one stayed behind,
// the combo would show the ID in place of the name.
TEST_P(LookupComboTest, ColumnsMovedInThePopupBecomeTheCombosList) {
  combo->SetListField("ID;NAME");
  // Index 1 of "ID;NAME" makes NAME the text shown. After the move NAME stands first, so the index
  // has to become 0.
  combo->SetListFieldIndex(1);
  TSpecRowEx& special = combo->DropDownBox().SpecRow();
  special.SetCellsText(Sjis("0;(なし)"));
  special.SetValue(Variant(-1));
  special.SetVisible(true);
  combo->DropDownBox().SetShowTitles(true);
  // This is a copy of the set, so the added option takes effect only through SetOptions below.
  auto options = combo->DropDownBox().Options();
  options.Include(dlgColumnResizeEx);
  combo->DropDownBox().SetOptions(options);
  combo->SetKeyValue(Variant(2));
  combo->DropDown();
  screen.Process();
  TPopupDataGridEx* grid = Popup();
  ASSERT_EQ(grid->Columns()->Count(), 2);
  const TRect idTitle = grid->CellRect(0, 0);
  const TRect nameTitle = grid->CellRect(1, 0);
  // The ID title dragged onto the NAME column, as the pop-up's window hears it (the combo
  // holds the mouse while its list is down).
  const int32_t y = (idTitle.Top + idTitle.Bottom) / 2;
  const int32_t x = (idTitle.Left + idTitle.Right) / 2;
  // These messages take client coordinates, which is what CellRect gives, so nothing is converted
  // here, unlike the clicks made through the screen.
  SendMessage(grid->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(x, y));
  SendMessage(grid->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(x + 10, y));
  SendMessage(grid->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(nameTitle.Right - 3, y));
  SendMessage(grid->Handle(), WM_LBUTTONUP, 0, MakeLParam(nameTitle.Right - 3, y));
  screen.Process();
  ASSERT_EQ(grid->ListField(), "NAME;ID");
  combo->CloseUp(false);
  EXPECT_EQ(combo->ListField(), "NAME;ID");
  EXPECT_EQ(combo->ListFieldIndex(), 0);
  EXPECT_EQ(combo->Text(), "abd") << "still the name";
  EXPECT_EQ(special.CellsText(), Sjis("(なし);0"));
  // The text now comes from the first cell of "(なし);0". Had the cells kept their old order, the
  // combo would show 0.
  combo->SetKeyValue(Variant(-1));
  EXPECT_EQ(combo->Text(), Sjis("(なし)"));
}

// The check handler can take the button role from a single title. Both titles are clicked, yet
// only column 0 gets a sort marker and a click event.
TEST_P(LookupComboTest, ThePopupAsksWhetherATitleIsAButton) {
  combo->SetListField("ID;NAME");
  combo->DropDownBox().SetShowTitles(true);
  auto options = combo->DropDownBox().Options();
  options.Include(dlgAutoSortMarkingEx);
  combo->DropDownBox().SetOptions(options);
  std::vector<int> asked;
  // The handler receives enabled with the pop-up's own answer and may overwrite it; the final
  // value decides whether the press counts.
  combo->OnDropDownBoxCheckButton() = [&](TObject* sender, int col, TColumnEx* column, bool& enabled) {
    EXPECT_EQ(sender, Popup());
    EXPECT_EQ(column, Popup()->Columns()->Items(col));
    EXPECT_TRUE(enabled) << "a sort-marking box's titles are buttons";
    asked.push_back(col);
    enabled = col != 1;  // the name column is not sorted by the user
  };
  std::vector<int> clicked;
  combo->OnDropDownBoxTitleBtnClick() = [&](TObject*, int col, TColumnEx*) { clicked.push_back(col); };
  combo->DropDown();
  screen.Process();
  // The refused column comes first, so the list of askings also shows that a refusal does not stop
  // the next title from being asked. Each press asks once, which gives 1 and then 0.
  for (int col : {1, 0}) {
    const TRect r = Popup()->CellRect(col, 0);
    const TPoint at{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
    SendMessage(Popup()->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(at.X, at.Y));
    SendMessage(Popup()->Handle(), WM_LBUTTONUP, 0, MakeLParam(at.X, at.Y));
    screen.Process();
  }
  EXPECT_EQ(asked, (std::vector<int>{1, 0}));
  EXPECT_EQ(clicked, std::vector<int>{0});
  EXPECT_EQ(Popup()->Columns()->Items(1)->Title()->SortMarker(), smNoneEx);
  EXPECT_EQ(Popup()->Columns()->Items(0)->Title()->SortMarker(), smDownEx);
  EXPECT_TRUE(combo->ListVisible());
}

// sortChanges is followed through the whole test: two plain clicks make it 2, a Ctrl click leaves
// it at 2 until the key goes up, and a close with a Ctrl click still waiting makes it 4.
TEST_P(LookupComboTest, PopupTitleClicksMarkTheSortWithoutClosingIt) {
  combo->SetListField("ID;NAME");
  combo->DropDownBox().SetShowTitles(true);
  int sortChanges = 0;
  std::vector<int> clicked;
  combo->OnDropDownBoxSortMarkingChanged() = [&](TObject* sender) {
    EXPECT_EQ(sender, Popup());
    ++sortChanges;
  };
  combo->OnDropDownBoxTitleBtnClick() = [&](TObject*, int col, TColumnEx*) { clicked.push_back(col); };
  // The pop-up's window hears the mouse (the combo holds it while its list is down).
  const auto clickTitle = [&](int col, TShiftState shift = {}) {
    const TRect r = Popup()->CellRect(col, 0);
    const int32_t x = (r.Left + r.Right) / 2;
    const int32_t y = (r.Top + r.Bottom) / 2;
    // The state of Ctrl travels in the message's key flags. On the release MK_LBUTTON is left out,
    // as the button is already up by then.
    const uint32_t keys = shift.Contains(ssCtrl) ? MK_CONTROL : 0;
    SendMessage(Popup()->Handle(), WM_LBUTTONDOWN, MK_LBUTTON | keys, MakeLParam(x, y));
    SendMessage(Popup()->Handle(), WM_LBUTTONUP, keys, MakeLParam(x, y));
    screen.Process();
  };
  // Looks the column up afresh on each call, so no pointer is held from one drop-down to the next.
  const auto marker = [&](int col) { return Popup()->Columns()->Items(col)->Title()->SortMarker(); };

  // Without sort marking in the box's options the titles are not buttons.
  combo->DropDown();
  screen.Process();
  clickTitle(1);
  EXPECT_EQ(marker(1), smNoneEx);
  EXPECT_TRUE(clicked.empty());
  combo->CloseUp(false);

  auto options = combo->DropDownBox().Options();
  options.Include(dlgAutoSortMarkingEx);
  options.Include(dlgMultiSortMarkingEx);
  combo->DropDownBox().SetOptions(options);
  combo->SetKeyValue(Variant(2));
  combo->DropDown();
  screen.Process();
  clickTitle(1);
  EXPECT_EQ(marker(1), smDownEx);
  EXPECT_EQ(sortChanges, 1);
  EXPECT_EQ(clicked, std::vector<int>{1});
  EXPECT_TRUE(combo->ListVisible()) << "a title click chooses no row";
  clickTitle(1);
  EXPECT_EQ(marker(1), smUpEx);
  EXPECT_EQ(sortChanges, 2);

  // With Ctrl the markers add up and the event waits for Ctrl to go up at the combo.
  clickTitle(0, TShiftState{ssCtrl});
  EXPECT_EQ(marker(0), smDownEx);
  EXPECT_EQ(marker(1), smUpEx);
  // Column 1 was marked first and keeps place 1, so column 0 becomes the second sort key.
  EXPECT_EQ(Popup()->Columns()->Items(0)->Title()->SortIndex(), 2);
  EXPECT_EQ(sortChanges, 2);
  Focus(combo);
  uint16_t ctrl = VK_CONTROL;
  // The key-up is sent to the combo, not to the pop-up, as the combo keeps the focus while its
  // list is down. It has to pass the event on for the waiting sort.
  combo->Perform(WM_KEYUP, ctrl, 0);
  screen.Process();
  EXPECT_EQ(sortChanges, 3);
  EXPECT_TRUE(combo->ListVisible());

  // Closed with a Ctrl click still waiting: the list is sorted before the pop-up lets it go.
  clickTitle(1, TShiftState{ssCtrl});
  EXPECT_EQ(sortChanges, 3);
  combo->CloseUp(false);
  EXPECT_EQ(sortChanges, 4);
  EXPECT_EQ(combo->KeyValue(), Variant(2));
}

// Covers the special row in the closed combo, by its shortcut and in the pop-up. It is no record
// of the list: it has the value -1 and a text of its own, and it also stands in for unknown keys
// until SetShowIfNotInKeyList turns that off.
TEST_P(LookupComboTest, TheSpecialRowStandsForItsValueAndForKeysNotInTheList) {
  TSpecRowEx& special = combo->DropDownBox().SpecRow();
  special.SetCellsText(Sjis("(なし)"));
  special.SetValue(Variant(-1));
  // Ctrl+Delete is used because Delete alone clears the key, so a result of -1 can come only from
  // the shortcut.
  special.SetShortCut(ShortCut(VK_DELETE, TShiftState{ssCtrl}));
  special.SetVisible(true);
  combo->SetKeyValue(Variant(-1));
  EXPECT_EQ(combo->Text(), Sjis("(なし)"));
  combo->SetKeyValue(Variant(2));
  EXPECT_EQ(combo->Text(), "abd");
  combo->SetKeyValue(Variant(77));
  EXPECT_EQ(combo->Text(), Sjis("(なし)")) << "shown for keys missing from the list";
  special.SetShowIfNotInKeyList(false);
  EXPECT_EQ(combo->Text(), "");
  // Its shortcut picks it.
  combo->SetKeyValue(Variant(1));
  Focus(combo);
  Press(VK_DELETE, TShiftState{ssCtrl});
  EXPECT_EQ(combo->KeyValue().AsInteger(), -1);
  EXPECT_EQ(combo->Text(), Sjis("(なし)"));
  // In the pop-up, Up past the first row selects it and Down leaves it for the first row.
  combo->SetKeyValue(Variant(1));
  combo->DropDown();
  TPopupDataGridEx* grid = Popup();
  // RowCount counts list rows only. The special row is visible here, and the count is still the
  // number of records.
  EXPECT_EQ(grid->RowCount(), 4);
  EXPECT_EQ(grid->Height(), grid->HeightForRows(4));
  EXPECT_FALSE(grid->SpecRowCurrent());
  Press(VK_UP);
  EXPECT_TRUE(grid->SpecRowCurrent());
  EXPECT_EQ(grid->KeyValue().AsInteger(), -1);
  EXPECT_EQ(grid->LookupText(), Sjis("(なし)"));
  Press(VK_UP);
  EXPECT_TRUE(grid->SpecRowCurrent());
  Press(VK_DOWN);
  EXPECT_FALSE(grid->SpecRowCurrent());
  EXPECT_EQ(grid->KeyValue().AsInteger(), 1);
  Press(VK_DOWN);
  EXPECT_EQ(grid->KeyValue().AsInteger(), 2);
  // A click on the special row accepts it.
  screen.Click(PopupRow(0));
  EXPECT_FALSE(combo->ListVisible());
  EXPECT_EQ(combo->KeyValue().AsInteger(), -1);
  EXPECT_EQ(combo->Text(), Sjis("(なし)"));
}

// Checks the exact message of each refusal and that a refused setter leaves the old value in
// place.
TEST_P(LookupComboTest, TheThreeErrorsWordForWord) {
  // The list is the data set the control's own source shows.
  TDataSource own(nullptr);
  own.SetDataSet(list);
  // Both setters are inside the try, so the test does not fix which of them notices that the combo
  // would write to the data set it lists. ADD_FAILURE throws nothing and is reached only if both
  // calls return.
  try {
    combo->SetDataSource(&own);
    combo->SetDataField("ID");
    ADD_FAILURE() << "a circular link was accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), Sjis("データ間の循環参照は許されません").c_str());
  }
  // own is destroyed at the end of this test, before TearDown destroys the combo, so the link to
  // it is cut here.
  combo->SetDataSource(nullptr);
  // A control inside a control grid: its field link's source is fixed.
  combo->DataLink().SetDataSourceFixed(true);
  for (const auto& set : std::vector<std::function<void()>>{[&] { combo->SetKeyField("NAME"); },
                                                           [&] { combo->SetListSource(nullptr); }}) {
    try {
      set();
      ADD_FAILURE() << "the setter was accepted";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), Sjis("指定された動作は DBCtrlGrid ではサポートされていません").c_str());
    }
  }
  // The flag is taken off again before the combo is torn down. KeyField still being ID shows that
  // the refused SetKeyField changed nothing.
  combo->DataLink().SetDataSourceFixed(false);
  EXPECT_EQ(combo->KeyField(), "ID");
}

// Two ways to use the mouse: one press held from the button into the list, which chooses on
// release, and separate clicks, where moving only tracks. The rows count from 0 without titles, so
// PopupRow(2) is the record with ID 3.
TEST_P(LookupComboTest, TheMouseTracksTheListAndAPressDraggedFromTheButtonChooses) {
  combo->SetKeyValue(Variant(1));
  TEditButtonControlEx* button = combo->ButtonControl(0);
  ASSERT_NE(button, nullptr);
  const TPoint onButton = button->ClientToScreen({button->Width() / 2, button->Height() / 2});
  screen.MouseDown(onButton);
  ASSERT_TRUE(combo->ListVisible()) << "the button drops the list down";
  // Dragged into the list and released over the third row: that row is chosen.
  screen.MoveMouse(PopupRow(1));
  screen.MoveMouse(PopupRow(2));
  EXPECT_EQ(Popup()->KeyValue().AsInteger(), 3);
  screen.MouseUp(PopupRow(2));
  EXPECT_FALSE(combo->ListVisible());
  EXPECT_EQ(combo->KeyValue().AsInteger(), 3);
  // Open again: moving over the rows with no button held tracks them without choosing.
  screen.Click(onButton);
  ASSERT_TRUE(combo->ListVisible());
  screen.MoveMouse(PopupRow(0));
  EXPECT_EQ(Popup()->KeyValue().AsInteger(), 1);
  screen.MoveMouse(PopupRow(1));
  EXPECT_EQ(Popup()->KeyValue().AsInteger(), 2);
  EXPECT_TRUE(combo->ListVisible());
  EXPECT_EQ(combo->KeyValue().AsInteger(), 3);
  // The pop-up has tracked to key 2 by now. The combo still has 3 afterwards, so this close has
  // thrown the tracked row away.
  screen.Click(onButton);
  EXPECT_FALSE(combo->ListVisible()) << "the button closes it without choosing";
  EXPECT_EQ(combo->KeyValue().AsInteger(), 3);
  // In the drop-down-list style a press on the text places no caret.
  combo->SelectAll();
  screen.Click(combo->ClientToScreen({3, combo->ClientHeight() / 2}));
  EXPECT_EQ(combo->SelLength(), static_cast<int>(combo->Text().size()));
}

// Runs the same editing commands in both styles. The list style only ever shows a text of the
// list, while the editable style changes the text first and then looks for a row that matches all
// of it.
TEST_P(LookupComboTest, PasteCutAndReplacedSelectionsSearchTheList) {
  Focus(combo);
  // Drop-down list: a paste is typed as a search key, a cut takes nothing, and a replaced
  // selection is sought without being applied.
  Clipboard().SetAsText("xy");
  combo->SelectAll();
  // Pasting "xy" over the full selection searches for "xy" alone, finds Xyz and leaves the z
  // selected, as typing would.
  combo->PasteFromClipboard();
  EXPECT_EQ(combo->KeyValue().AsInteger(), 4);
  EXPECT_EQ(combo->Text(), "Xyz");
  EXPECT_EQ(combo->SelText(), "z");
  combo->SelectAll();
  combo->CutToClipboard();
  EXPECT_EQ(combo->Text(), "Xyz");
  EXPECT_EQ(combo->KeyValue().AsInteger(), 4);
  combo->Select(0, 3);
  std::string abd = "abd";
  // The message carries the address of a std::string, not of a character array, so the string must
  // be a variable that outlives the call.
  combo->Perform(EM_REPLACESEL, 0, reinterpret_cast<intptr_t>(&abd));
  EXPECT_EQ(combo->KeyValue().AsInteger(), 2);
  EXPECT_EQ(combo->Text(), "abd");
  std::string none = "none";
  combo->SelectAll();
  combo->Perform(EM_REPLACESEL, 0, reinterpret_cast<intptr_t>(&none));
  EXPECT_EQ(combo->Text(), "abd") << "not in the list: nothing changes";
  // Editable: Delete edits, then the whole text is sought.
  combo->SetStyle(csDropDownEx);
  combo->SetText("ABCx");
  EXPECT_TRUE(VarIsNull(combo->KeyValue()));
  // The caret stands before the x of ABCx. Delete removes that letter, and ABC then matches the
  // first row as a whole.
  combo->Select(3, 0);
  Press(VK_DELETE);
  EXPECT_EQ(combo->Text(), "ABC");
  EXPECT_EQ(combo->KeyValue().AsInteger(), 1);
  EXPECT_EQ(combo->SelStart(), 3);
  Clipboard().SetAsText("d");
  // Replaces the C of ABC with d. The result ABd matches abd when case is ignored, and the list's
  // spelling takes its place.
  combo->Select(2, 1);
  combo->PasteFromClipboard();
  EXPECT_EQ(combo->Text(), "abd") << "the list's own text of the found row";
  EXPECT_EQ(combo->KeyValue().AsInteger(), 2);
}

// Columns added to the box replace those the pop-up would build from ListField, while ListField
// still supplies the combo's text. The same columns are tried at their own widths, fitted to the
// pop-up, and finally removed.
TEST_P(LookupComboTest, CustomisedColumnsAreShownAsGivenAndAPickStillSetsTheKeyAndText) {
  TLookupComboboxDropDownBoxEx& box = combo->DropDownBox();
  ASSERT_NE(box.Columns(), nullptr);
  EXPECT_FALSE(box.ColumnsCustomized());
  TColumnEx* idColumn = box.Columns()->Add();
  idColumn->SetFieldName("ID");
  idColumn->Title()->SetCaption(Sjis("番号"));
  idColumn->SetWidth(40);
  TColumnEx* nameColumn = box.Columns()->Add();
  nameColumn->SetFieldName("NAME");
  nameColumn->Title()->SetCaption(Sjis("名前"));
  nameColumn->SetWidth(90);
  // A second column on the same field, but hidden: it must keep its place in the column list
  // without taking up any width.
  TColumnEx* hidden = box.Columns()->Add();
  hidden->SetFieldName("NAME");
  hidden->SetVisible(false);
  EXPECT_TRUE(box.ColumnsCustomized());
  // Fitting would stretch the widths of 40 and 90 that are checked below. The box width of -1
  // sizes the pop-up to its columns instead.
  box.SetAutoFitColWidths(false);
  box.SetShowTitles(true);
  box.SetWidth(-1);
  combo->SetKeyValue(Variant(2));
  combo->DropDown();
  screen.Process();
  TPopupDataGridEx* grid = Popup();
  // The list field NAME does not rebuild them: three columns, in their order and widths.
  ASSERT_EQ(grid->Columns()->Count(), 3);
  EXPECT_EQ(grid->Columns()->Items(0), idColumn);
  EXPECT_EQ(grid->Columns()->Items(1), nameColumn);
  EXPECT_EQ(grid->ColWidths(0), 40);
  EXPECT_EQ(grid->ColWidths(1), 90);
  EXPECT_LT(grid->ColWidths(2), 1) << "hidden";
  // The pop-up is as wide as its columns ask but no narrower than the combo. Width less
  // ClientWidth is the frame, which is taken off because the comparison is between client widths.
  EXPECT_EQ(grid->ClientWidth(), std::max(grid->ColumnsWidth(), combo->Width() - (grid->Width() - grid->ClientWidth())));
  // A row of the list counted from 0, as CellText expects. CellRect counts grid rows, so
  // FirstListRow is added where the drawing is checked.
  const int row = grid->DataLink()->ActiveRecord();
  EXPECT_EQ(grid->CellText(0, row), "2");
  EXPECT_EQ(grid->CellText(1, row), "abd");
  // The titles are drawn in their columns.
  screen.ClearRecordings();
  InvalidateRect(grid->Handle(), nullptr, true);
  UpdateWindow(grid->Handle());
  std::vector<TDrawOp> texts;
  for (const TDrawOp& op : screen.Recording(grid->Handle()).CanvasOps(grid->Handle())) {
    if (op.Kind == dkTextOut || op.Kind == dkTextRect || op.Kind == dkDrawText) texts.push_back(op);
  }
  // A text belongs to a cell if its upper left corner lies inside it. The right and bottom edges
  // are left out, so a text that starts on a border counts for one cell only.
  const auto drawnIn = [&](const std::string& text, int col, int gridRow) {
    const TRect cell = grid->CellRect(col, gridRow);
    return std::any_of(texts.begin(), texts.end(), [&](const TDrawOp& op) {
      return op.Text == text && op.Rect.Left >= cell.Left && op.Rect.Left < cell.Right && op.Rect.Top >= cell.Top &&
             op.Rect.Top < cell.Bottom;
    });
  };
  EXPECT_TRUE(drawnIn(Sjis("番号"), 0, 0));
  EXPECT_TRUE(drawnIn(Sjis("名前"), 1, 0));
  EXPECT_TRUE(drawnIn("abd", 1, grid->FirstListRow() + row));
  // A pick sets the key and shows the text field's text, not the first column's.
  Press(VK_DOWN);
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(combo->KeyValue().AsInteger(), 3);
  EXPECT_EQ(combo->Text(), Sjis("山田"));
  // Fitted to the width, the shown columns share it by their widths; the hidden one stays so.
  box.SetAutoFitColWidths(true);
  box.SetWidth(0);
  combo->DropDown();
  screen.Process();
  ASSERT_EQ(grid->Columns()->Count(), 3);
  EXPECT_LT(grid->ColWidths(2), 1);
  EXPECT_EQ(grid->ColumnsWidth(), grid->ClientWidth());
  // The widths should keep the proportion 90 to 40. Widths of 45 and 101, for example, give 101 *
  // 40 / 45 = 89.8; the tolerance of 4 allows for rounding to whole pixels.
  EXPECT_NEAR(grid->ColWidths(1) * 40.0 / grid->ColWidths(0), 90.0, 4.0);
  combo->CloseUp(false);
  // Cleared, the list shows its list fields again.
  box.Columns()->Clear();
  EXPECT_FALSE(box.ColumnsCustomized());
  combo->DropDown();
  ASSERT_EQ(grid->Columns()->Count(), 1);
  EXPECT_EQ(grid->Columns()->Items(0)->FieldName(), "NAME");
  // A column that is not stored was built by the pop-up from the list field and was not given by
  // the user.
  EXPECT_FALSE(grid->Columns()->Items(0)->Stored());
}

// Default values are read by columns the pop-up builds and by columns given in the box, but a
// value set on a column itself wins. The option for sort marking overrides the title-button
// default only while it is on.
TEST_P(LookupComboTest, ColumnDefValuesReachTheListsColumnsThatSetNothing) {
  TLookupComboboxDropDownBoxEx& box = combo->DropDownBox();
  ASSERT_NE(box.ColumnDefValues(), nullptr);
  box.ColumnDefValues()->Title()->SetColor(clYellow);
  box.ColumnDefValues()->Title()->SetTitleButton(true);
  box.ColumnDefValues()->SetToolTips(true);
  box.SetShowTitles(true);
  combo->SetListField("ID;NAME");
  combo->DropDown();
  screen.Process();
  TPopupDataGridEx* grid = Popup();
  ASSERT_EQ(grid->Columns()->Count(), 2);
  // Hides the fixture's member of the same name. This is the NAME column, built by the pop-up
  // because the box has no columns yet.
  TColumnEx* made = grid->Columns()->Items(1);
  EXPECT_EQ(made->Title()->Color(), clYellow);
  EXPECT_TRUE(made->Title()->TitleButton()) << "a box without sort marking keeps the defaults' title buttons";
  EXPECT_TRUE(made->ToolTips());
  const TRect title = grid->CellRect(1, 0);
  bool yellow = false;
  for (const TDrawOp& op : PaintOps(grid, dkFillRect)) {
    // The recorded brush holds a resolved colour, so the constant goes through ColorToRGB before
    // the comparison.
    yellow = yellow || (op.Rect.Left >= title.Left && op.Rect.Top == title.Top && op.Brush.Color == ColorToRGB(clYellow));
  }
  EXPECT_TRUE(yellow);
  combo->CloseUp(false);
  // Given columns read them too, unless they set their own.
  TColumnEx* given = box.Columns()->Add();
  given->SetFieldName("NAME");
  TColumnEx* own = box.Columns()->Add();
  own->SetFieldName("ID");
  own->Title()->SetColor(clAqua);
  combo->DropDown();
  EXPECT_EQ(given->Title()->Color(), clYellow);
  EXPECT_TRUE(given->Title()->TitleButton());
  EXPECT_EQ(own->Title()->Color(), clAqua);
  // Sort marking makes the titles buttons while it is on, and gives the defaults back after.
  combo->CloseUp(false);
  // The default is switched off first, so that a title button seen after the next drop-down can
  // come only from sort marking.
  box.ColumnDefValues()->Title()->SetTitleButton(false);
  auto options = box.Options();
  options.Include(dlgAutoSortMarkingEx);
  box.SetOptions(options);
  combo->DropDown();
  EXPECT_TRUE(given->Title()->TitleButton());
  combo->CloseUp(false);
  options.Exclude(dlgAutoSortMarkingEx);
  box.SetOptions(options);
  combo->DropDown();
  EXPECT_FALSE(given->Title()->TitleButton());
}

// Given columns are moved as objects of the box, so ListField stays NAME, unlike in the test where
// the columns come from the list fields. The special row's cells must still follow the columns, or
// its text would be read from the ID cell.
TEST_P(LookupComboTest, AGivenColumnMovedInThePopupKeepsTheTextAndTheSpecialRow) {
  TLookupComboboxDropDownBoxEx& box = combo->DropDownBox();
  for (const char* field : {"NAME", "ID"}) box.Columns()->Add()->SetFieldName(field);
  TSpecRowEx& special = box.SpecRow();
  special.SetCellsText(Sjis("(なし);0"));  // one cell per column
  special.SetValue(Variant(-1));
  special.SetVisible(true);
  box.SetShowTitles(true);
  auto options = box.Options();
  options.Include(dlgColumnResizeEx);
  box.SetOptions(options);
  combo->SetKeyValue(Variant(-1));
  EXPECT_EQ(combo->Text(), Sjis("(なし)"));
  combo->DropDown();
  screen.Process();
  TPopupDataGridEx* grid = Popup();
  ASSERT_TRUE(grid->SpecRowCurrent());
  EXPECT_EQ(grid->LookupText(), Sjis("(なし)"));
  // The ID title dragged onto the NAME column.
  const TRect nameTitle = grid->CellRect(0, 0);
  const TRect idTitle = grid->CellRect(1, 0);
  const int32_t y = (idTitle.Top + idTitle.Bottom) / 2;
  const int32_t x = (idTitle.Left + idTitle.Right) / 2;
  SendMessage(grid->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(x, y));
  SendMessage(grid->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(x - 10, y));
  SendMessage(grid->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(nameTitle.Left + 3, y));
  SendMessage(grid->Handle(), WM_LBUTTONUP, 0, MakeLParam(nameTitle.Left + 3, y));
  screen.Process();
  ASSERT_EQ(grid->Columns()->Items(0)->FieldName(), "ID");
  EXPECT_EQ(grid->Columns()->Count(), 2);
  EXPECT_EQ(special.CellsText(), Sjis("0;(なし)"));
  EXPECT_EQ(grid->ListField(), "NAME") << "given columns are not the list fields";
  // The move happens while the special row is current. Rearranging the columns must not push the
  // selection onto a record.
  EXPECT_TRUE(grid->SpecRowCurrent()) << "the special row stays selected";
  EXPECT_EQ(grid->LookupText(), Sjis("(なし)"));
  // Down to the first list row, and accepted: the key and the name.
  Press(VK_DOWN);
  EXPECT_EQ(grid->LookupText(), "ABC");
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(combo->ListField(), "NAME");
  EXPECT_EQ(combo->KeyValue().AsInteger(), 1);
  EXPECT_EQ(combo->Text(), "ABC");
  // The cell is now found by the NAME column, which has become the second one: in "0;(なし)" that is
  // the second cell.
  combo->SetKeyValue(Variant(-1));
  EXPECT_EQ(combo->Text(), Sjis("(なし)")) << "the special row's cell of the name column";
  combo->SetKeyValue(Variant(55));
  EXPECT_EQ(combo->Text(), Sjis("(なし)")) << "a key not in the list";
  // Its shortcut takes the same cell.
  special.SetShortCut(ShortCut(VK_DELETE, TShiftState{ssCtrl}));
  combo->SetKeyValue(Variant(2));
  Focus(combo);
  Press(VK_DELETE, TShiftState{ssCtrl});
  EXPECT_EQ(combo->KeyValue().AsInteger(), -1);
  EXPECT_EQ(combo->Text(), Sjis("(なし)"));
}

// The target starts with a column of its own, so a count of 1 after Assign proves that columns are
// replaced and not added to. An empty source must likewise remove those copied before.
TEST_P(LookupComboTest, AssignCopiesGivenColumnsAndClearsThemForADefaultSource) {
  auto* other = Make<TDBLookupComboboxEx>(10, 40, 150, 21);
  other->DropDownBox().Columns()->Add()->SetFieldName("ID");
  TColumnEx* given = combo->DropDownBox().Columns()->Add();
  given->SetFieldName("NAME");
  given->Title()->SetCaption(Sjis("名前"));
  other->DropDownBox().Assign(&combo->DropDownBox());
  ASSERT_TRUE(other->DropDownBox().ColumnsCustomized());
  ASSERT_EQ(other->DropDownBox().Columns()->Count(), 1);
  EXPECT_EQ(other->DropDownBox().Columns()->Items(0)->FieldName(), "NAME");
  EXPECT_EQ(other->DropDownBox().Columns()->Items(0)->Title()->Caption(), Sjis("名前"));
  combo->DropDownBox().Columns()->Clear();
  other->DropDownBox().Assign(&combo->DropDownBox());
  EXPECT_FALSE(other->DropDownBox().ColumnsCustomized());
  EXPECT_EQ(other->DropDownBox().Columns()->Count(), 0);
}

// A list that shows all of its rows has no scroll bar beside them: a list that knows record
// numbers, one filtered (an engine table then has none), and an empty one; a list longer than
// the drop-down keeps its bar.
TEST_P(LookupComboTest, AListShownWholeHasNoScrollBar) {
  Focus(combo);
  // Opens the list with Alt+Down, asks about the bar while the pop-up is visible, then closes it
  // with Escape, so each call starts from a closed list.
  auto barAfterDropDown = [&](int rows) {
    combo->DropDownBox().SetRows(rows);
    Press(VK_DOWN, TShiftState{ssAlt});
    EXPECT_TRUE(combo->ListVisible());
    const bool bar = IsScrollBarShowing(Popup()->Handle(), SB_VERT);
    screen.TypeKey(VK_ESCAPE);
    EXPECT_FALSE(combo->ListVisible());
    return bar;
  };
  EXPECT_FALSE(barAfterDropDown(4));
  EXPECT_FALSE(barAfterDropDown(7));
  EXPECT_TRUE(barAfterDropDown(3));
  // Drops the row with ID 1 and leaves three. Three rows then show the list whole, while two are
  // one too few.
  list->SetFilterText("ID > 1");
  list->SetFiltered(true);
  ASSERT_EQ(list->RecordCount(), 3);
  EXPECT_FALSE(barAfterDropDown(3));
  EXPECT_TRUE(barAfterDropDown(2));
  list->SetFilterText("ID > 10");
  ASSERT_EQ(list->RecordCount(), 0);
  // Zero rows are asked for on an empty list, and the pop-up still shows one blank row, the lower
  // limit of its row count.
  EXPECT_FALSE(barAfterDropDown(0));
  EXPECT_EQ(Popup()->RowCount(), 1);
}

// Runs each LookupComboTest case once for each kind. GoogleTest also applies this to cases of the
// suite that are defined further down.
INSTANTIATE_TEST_SUITE_P(Lists, LookupComboTest, ::testing::Values(lkMemory, lkEngineTable));

// --- Bound to a field, and in lookup-field mode ---

class BoundLookupComboTest : public LookupComboTest {
 protected:
  // The data set that is edited, as opposed to the list that is looked into. Its CUST_ID holds an
  // ID of the list.
  std::unique_ptr<TMemDataSet> jobs = std::make_unique<TMemDataSet>(nullptr);
  std::unique_ptr<TDataSource> jobSource = std::make_unique<TDataSource>(nullptr);
  TStringField* lookup = nullptr;

  void SetUp() override {
    LookupComboTest::SetUp();
    // The base SetUp returns normally after a skip with list still null, so going on would tie the
    // lookup field to no data set.
    if (IsSkipped()) return;
    jobs->SetName("Jobs");
    jobs->FieldDefs()->Add("JOB_ID", ftInteger);
    jobs->FieldDefs()->Add("CUST_ID", ftInteger);
    // Persistent fields: the two data fields and a lookup field on the list.
    for (const char* name : {"JOB_ID", "CUST_ID"}) {
      // The data set is passed as the owner and frees the field, so no pointer is kept here.
      auto* f = new TIntegerField(jobs.get());
      f->SetFieldName(name);
      f->SetDataSet(jobs.get());
    }
    // A calculated link: the value of CUST_ID is looked for in the list's ID and the NAME found
    // there is the field's value. The first job has CUST_ID 2 and so reads abd.
    lookup = new TStringField(jobs.get());
    lookup->SetFieldName("CUST_NAME");
    lookup->SetSize(20);
    lookup->SetFieldKind(fkLookup);
    lookup->SetLookupDataSet(list);
    lookup->SetKeyFields("CUST_ID");
    lookup->SetLookupKeyFields("ID");
    lookup->SetLookupResultField("NAME");
    lookup->SetDataSet(jobs.get());
    jobs->CreateDataSet();
    jobs->AppendRecord({Variant(1), Variant(2)});
    jobs->AppendRecord({Variant(2), Null()});
    // Appending leaves the second job current, and the tests expect to start on the one that has a
    // key.
    jobs->First();
    jobSource->SetDataSet(jobs.get());
  }
  // The lookup field refers to the list, so jobs must be gone before the base TearDown frees the
  // list.
  void TearDown() override {
    host.reset();
    jobSource.reset();
    jobs.reset();
    LookupComboTest::TearDown();
  }
};

// Follows the key in both directions: moving in jobs changes the combo, and keys pressed in the
// combo put jobs into edit state and change CUST_ID. The later parts cover the cases in which the
// field must keep its value.
TEST_P(BoundLookupComboTest, TheKeyFollowsTheRecordAndAPickIsWrittenToTheField) {
  combo->SetDataSource(jobSource.get());
  combo->SetDataField("CUST_ID");
  EXPECT_FALSE(combo->LookupFieldMode());
  EXPECT_EQ(combo->KeyValue().AsInteger(), 2);
  EXPECT_EQ(combo->Text(), "abd");
  jobs->Next();
  EXPECT_TRUE(VarIsNull(combo->KeyValue()));
  EXPECT_EQ(combo->Text(), "");
  Focus(combo);
  Press(VK_DOWN);
  EXPECT_EQ(jobs->State(), dsEdit);
  EXPECT_EQ(jobs->FieldByName("CUST_ID")->AsInteger(), 1) << "the master field receives the key";
  EXPECT_EQ(combo->Text(), "ABC");
  // Delete: the field is not required, so the key goes.
  Press(VK_DELETE);
  EXPECT_TRUE(jobs->FieldByName("CUST_ID")->IsNull());
  jobs->Post();
  // A required master field keeps its key unless all the text is selected.
  jobs->FieldByName("CUST_ID")->SetRequired(true);
  jobs->First();
  Focus(combo);
  // Only the b of abd is selected, so Delete must leave the required key alone. With the whole
  // text selected the same key press clears it.
  combo->Select(1, 1);
  Press(VK_DELETE);
  EXPECT_EQ(jobs->FieldByName("CUST_ID")->AsInteger(), 2);
  combo->SelectAll();
  Press(VK_DELETE);
  EXPECT_TRUE(jobs->FieldByName("CUST_ID")->IsNull());
  // Undoes the cleared key, so the first job has 2 again for the check that follows.
  jobs->Cancel();
  // A data set that cannot be put into edit state takes no key.
  jobs->First();
  // Without automatic editing the combo cannot start an edit, so Down has to leave both the field
  // and the state as they are.
  jobSource->SetAutoEdit(false);
  Press(VK_DOWN);
  EXPECT_EQ(jobs->FieldByName("CUST_ID")->AsInteger(), 2);
  EXPECT_EQ(jobs->State(), dsBrowse);
}

TEST_P(BoundLookupComboTest, APaintedCopyShowsTheListsTextNotTheKey) {
  // The using line makes GetDisplayText callable from the test.
  struct TProbe : TDBLookupComboboxEx {
    using TDBLookupComboboxEx::TDBLookupComboboxEx;
    using TDBLookupComboboxEx::GetDisplayText;
  };
  auto* probe = Make<TProbe>(10, 40, 150, 21);
  probe->SetListSource(listSource.get());
  probe->SetKeyField("ID");
  probe->SetListField("NAME");
  probe->SetDataSource(jobSource.get());
  probe->SetDataField("CUST_ID");
  ASSERT_EQ(probe->Text(), "abd");
  // A copy of the state set, which has to be written back with SetControlState after each change.
  TControlState state = probe->ControlState();
  state.Include(csPaintCopy);
  probe->SetControlState(state);
  EXPECT_EQ(probe->GetDisplayText(), "abd");
  // With csPaintCopy on, the text must come from the current record of jobs. The second job has no
  // customer, so a leftover abd would mean that an old text was shown.
  jobs->Next();  // no key: no text
  EXPECT_EQ(probe->GetDisplayText(), "");
  state.Exclude(csPaintCopy);
  probe->SetControlState(state);
}

// The combo shows the list field's text, not its integer key: it aligns as that text does.
TEST_P(BoundLookupComboTest, TheTextIsAlignedAsTheListFieldNotAsTheKey) {
  // A plain edit on the same integer field serves as the comparison: the number is right-aligned
  // there, so a left-aligned combo cannot have taken its alignment from CUST_ID.
  auto* plain = Make<TDBEditEx>(10, 40, 150, 21);
  plain->SetDataSource(jobSource.get());
  plain->SetDataField("CUST_ID");
  EXPECT_EQ(plain->Alignment(), taRightJustify) << "an edit of the integer itself";
  combo->SetDataSource(jobSource.get());
  combo->SetDataField("CUST_ID");
  ASSERT_EQ(combo->Text(), "abd");
  EXPECT_EQ(combo->Alignment(), taLeftJustify);
  combo->SetListField("ID");
  EXPECT_EQ(combo->Alignment(), taRightJustify) << "a list field that is a number";
  combo->SetListField("NAME");
  combo->SetAlignment(taCenter);
  EXPECT_EQ(combo->Alignment(), taCenter) << "an alignment set is kept";
}

// While the list is open a typed letter sets the combo's key, and the test checks the field after
// the list has closed. Enter and a change of focus must both bring the found key into CUST_ID.
TEST_P(BoundLookupComboTest, TypingWithAutoDropWritesTheKeyOnAcceptAndOnLeaving) {
  combo->SetDataSource(jobSource.get());
  combo->SetDataField("CUST_ID");
  combo->DropDownBox().SetAutoDrop(true);
  auto* other = Make<TDBEditEx>(10, 60, 100, 21);
  Focus(combo);
  screen.TypeText("x");
  ASSERT_TRUE(combo->ListVisible());
  EXPECT_EQ(combo->KeyValue().AsInteger(), 4);
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(jobs->FieldByName("CUST_ID")->AsInteger(), 4) << "accepting writes the master field";
  // Ends the first edit, so the second key has to start a new one by itself.
  jobs->Post();
  // Typed, then left with the list still open: the list closes, and the found key is written.
  combo->SelectAll();
  screen.TypeText("a");
  ASSERT_TRUE(combo->ListVisible());
  Focus(other);
  EXPECT_FALSE(combo->ListVisible());
  EXPECT_EQ(jobs->FieldByName("CUST_ID")->AsInteger(), 1);
  EXPECT_EQ(combo->Text(), "ABC");
}

TEST_P(BoundLookupComboTest, ALookupFieldGivesTheListAndTheKeys) {
  // The list settings from the base SetUp are removed first, so the list can come only from the
  // lookup field.
  combo->SetListSource(nullptr);
  combo->SetKeyField("");
  combo->SetListField("");
  combo->SetDataSource(jobSource.get());
  // CUST_NAME is only looked up. The combo takes CUST_ID as its master field, reads the key 2 from
  // it and writes a pick back to it.
  combo->SetDataField("CUST_NAME");
  ASSERT_TRUE(combo->LookupFieldMode());
  EXPECT_TRUE(combo->ListActive());
  EXPECT_EQ(combo->KeyField(), "") << "read as empty in lookup-field mode";
  EXPECT_EQ(combo->ListSource(), nullptr);
  ASSERT_EQ(combo->MasterFields().size(), 1u);
  EXPECT_EQ(combo->MasterFields()[0]->FieldName(), "CUST_ID");
  EXPECT_EQ(combo->KeyValue().AsInteger(), 2);
  EXPECT_EQ(combo->Text(), "abd");
  // Picking from the pop-up writes the master field.
  combo->DropDown();
  ASSERT_TRUE(combo->ListVisible());
  Press(VK_DOWN);
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(jobs->FieldByName("CUST_ID")->AsInteger(), 3);
  EXPECT_EQ(combo->Text(), Sjis("山田"));
  // Drops the picked key before the refused setters are tried.
  jobs->Cancel();
  for (const auto& set : std::vector<std::function<void()>>{[&] { combo->SetKeyField("ID"); },
                                                           [&] { combo->SetListSource(listSource.get()); }}) {
    try {
      set();
      ADD_FAILURE() << "the setter was accepted";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), Sjis("指定したプロパティは Lookup フィールドで指定済みです").c_str());
    }
  }
  combo->SetDataField("CUST_ID");
  EXPECT_FALSE(combo->LookupFieldMode());
  EXPECT_EQ(combo->KeyField(), "") << "leaving lookup-field mode empties the key fields";
}

// A derived fixture is a suite of its own and inherits no tests from LookupComboTest, so it needs
// its own instantiation.
INSTANTIATE_TEST_SUITE_P(Lists, BoundLookupComboTest, ::testing::Values(lkMemory, lkEngineTable));

// --- Unbound search combos: the typed text, OnNotInList ---

// A headless screen whose double-byte characters are `extra` pixels wider than two digits, as
// a proportional Japanese font may draw them.
class TWideKanjiScreen : public THeadlessScreen {
 public:
  explicit TWideKanjiScreen(int32_t extra) : extra_(extra) {}
  // Steps through the text by character, so the second byte of a pair is never taken for a
  // character. Ten double-byte characters with 3 extra pixels each make the text 30 pixels wider.
  TSize TextExtent(const TFontDesc& font, std::string_view cp932) override {
    TSize size = THeadlessScreen::TextExtent(font, cp932);
    for (size_t i = 0; i < cp932.size(); i = mbcs::NextCharPos(cp932, i)) {
      if (mbcs::CharLength(cp932, i) == 2) size.cx += extra_;
    }
    return size;
  }

 private:
  int32_t extra_;
};

// The using lines take over the constructors and make ListFieldsWidth callable from the test.
class ExposedLookupCombo : public TDBLookupComboboxEx {
 public:
  using TDBLookupComboboxEx::TDBLookupComboboxEx;
  using TDBLookupComboboxEx::ListFieldsWidth;
};

// A list name of the field's full display width in double-byte characters (ten in NAME of
// twenty) fits the list fields' width and the fitted pop-up's column, in a font whose
// double-byte characters are two digits wide (the digit formula) and in one where they are
// wider.
TEST(LookupComboWidthTest, AListNameOfTheFieldsFullWidthFitsTheList) {
  const std::string longest = Sjis("駅前マンション新築棟");
  ASSERT_EQ(longest.size(), 20u);
  for (const int32_t extra : {0, 3}) {
    SCOPED_TRACE(extra);
    // Each pass has its own screen, created before the host and its controls so that they are
    // measured with its fonts and are gone before it is.
    TWideKanjiScreen screen(extra);
    auto host = std::make_unique<TTestHost>(nullptr);
    host->SetBounds(100, 100, 400, 300);
    host->Show();
    TMemDataSet list(nullptr);
    list.FieldDefs()->Add("ID", ftInteger);
    list.FieldDefs()->Add("NAME", ftString, 20);
    list.CreateDataSet();
    list.AppendRecord({Variant(1), Variant(Sjis("山田"))});
    list.AppendRecord({Variant(2), Variant(longest)});
    TDataSource source(nullptr);
    source.SetDataSet(&list);
    auto* combo = new ExposedLookupCombo(host.get());
    // Narrower than the name, so the width of the pop-up must come from its column and not from
    // the combo.
    combo->SetBounds(10, 10, 60, 21);
    combo->SetParent(host.get());
    combo->SetListSource(&source);
    combo->SetKeyField("ID");
    combo->SetListField("NAME");
    combo->DropDownBox().SetAutoFitColWidths(false);
    combo->DropDownBox().SetWidth(-1);
    screen.Process();

    const int32_t digit = combo->Canvas().TextWidth("0");
    const int32_t nameWidth = combo->Canvas().TextWidth(longest);
    // Confirms the measuring itself before it is relied on. With a digit 6 pixels wide, for
    // example, the name takes 120 pixels without the extra and 150 with it.
    ASSERT_EQ(nameWidth, 20 * digit + 10 * extra);
    if (extra == 0) {
      EXPECT_EQ(combo->ListFieldsWidth(), 20 * digit + 4) << "the digit formula";
    } else {
      EXPECT_GE(combo->ListFieldsWidth(), nameWidth + 4);
    }
    combo->SetFocus();
    combo->DropDown();
    screen.Process();
    ASSERT_TRUE(combo->ListVisible());
    TPopupDataGridEx* grid = combo->PopupGrid();
    // The long name is in the second record, hence one row below the first list row, while
    // CellText counts from the list's own row 0.
    const TRect cell = grid->CellRect(0, grid->FirstListRow() + 1);
    ASSERT_EQ(grid->CellText(0, 1), longest);
    if (extra == 0) {
      EXPECT_EQ(cell.Right - cell.Left, 20 * digit + 4) << "the digit formula";
    } else {
      EXPECT_GE(cell.Right - cell.Left, nameWidth + 4);
    }
    EXPECT_LE(cell.Right, grid->ClientWidth());
    combo->CloseUp(false);
    // The list and its source were declared after host and would be destroyed before it at the end
    // of the pass. The controls linked to them therefore have to go now.
    host.reset();
  }
}

// The same name in a grid's lookup column (the list of its lookup field, sized to its column).
TEST(LookupComboWidthTest, AGridLookupListShowsAFieldsFullWidthName) {
  const std::string longest = Sjis("駅前マンション新築棟");
  TWideKanjiScreen screen(3);
  auto host = std::make_unique<TTestHost>(nullptr);
  host->SetBounds(100, 100, 400, 300);
  host->Show();
  TMemDataSet jobs(nullptr);
  jobs.FieldDefs()->Add("JOB_ID", ftInteger);
  jobs.FieldDefs()->Add("NAME", ftString, 20);
  jobs.CreateDataSet();
  jobs.AppendRecord({Variant(1), Variant(longest)});
  TMemDataSet splits(nullptr);
  splits.FieldDefs()->Add("JOB_ID", ftInteger);
  // A field is made for JOB_ID by hand because the lookup field is also made by hand, and it finds
  // its key in JOB_ID.
  splits.FieldDefs()->Items(0)->CreateField(&splits);
  auto* jobName = new TStringField(&splits);
  jobName->SetFieldName("JOB_NAME");
  jobName->SetSize(20);
  jobName->SetFieldKind(fkLookup);
  jobName->SetLookupDataSet(&jobs);
  jobName->SetKeyFields("JOB_ID");
  jobName->SetLookupKeyFields("JOB_ID");
  jobName->SetLookupResultField("NAME");
  jobName->SetDataSet(&splits);
  splits.CreateDataSet();
  splits.AppendRecord({Variant(1)});
  TDataSource source(nullptr);
  source.SetDataSet(&splits);
  auto* grid = new TDBGridEx(host.get());
  grid->SetBounds(0, 0, 300, 150);
  grid->SetParent(host.get());
  TColumnEx* column = grid->Columns()->Add();
  column->SetFieldName("JOB_NAME");
  // Too narrow for the name on purpose: the drop-down width of -1 has to size the list to its own
  // column instead.
  column->SetWidth(80);
  column->SetDropDownWidth(-1);
  column->DropDownBox()->SetAutoFitColWidths(false);
  grid->SetDataSource(&source);
  screen.Process();
  grid->SetFocus();
  screen.Process();
  screen.PressKey(VK_F2);
  // The cast gives null if the grid has another kind of editor or none, and the assertion then
  // ends the test before it is used.
  auto* editor = dynamic_cast<TDBGridInplaceEdit*>(grid->InplaceEditor());
  ASSERT_NE(editor, nullptr);
  editor->DropDown();
  screen.Process();
  ASSERT_TRUE(editor->ListVisible());
  TPopupDataGridEx* list = editor->LookupGrid();
  ASSERT_EQ(list->CellText(0, 0), longest);
  const TRect cell = list->CellRect(0, list->FirstListRow());
  EXPECT_GE(cell.Right - cell.Left, list->Canvas().TextWidth(longest) + 4);
  EXPECT_LE(cell.Right, list->ClientWidth());
  editor->CloseUp(false);
  // As in the test above, the data sets and the source were declared after host, so the grid must
  // be destroyed before they are.
  host.reset();
}

// Fitted to the pop-up's width, the columns keep their own widths (and the list field its
// display width): a later drop-down sized to its columns (-1) takes those, not the last fit.
// A size the user gives the pop-up becomes the columns' own.
TEST_P(LookupComboTest, AFitToThePopupLeavesTheColumnsOwnWidths) {
  ASSERT_TRUE(combo->DropDownBox().AutoFitColWidths());
  // Far wider than the column needs, so the fit has room to stretch it and the shown width differs
  // clearly from its own.
  combo->SetWidth(300);
  combo->DropDown();
  screen.Process();
  TPopupDataGridEx* grid = Popup();
  // The field is 20 characters wide, so the column's own width is 20 digits and 4 pixels.
  const int32_t own = 20 * grid->Canvas().TextWidth("0") + 4;
  EXPECT_GT(grid->ColWidths(0), own) << "fitted to 300 pixels";
  EXPECT_EQ(grid->Columns()->Items(0)->Width(), own);
  EXPECT_EQ(list->FieldByName("NAME")->DisplayWidth(), 20);
  combo->CloseUp(false);

  // The combo is now narrower than the column, so the pop-up's width can come only from the
  // column's own width. A width left over from the fit to 300 would show here.
  combo->SetWidth(50);
  combo->DropDownBox().SetWidth(-1);
  combo->DropDownBox().SetSizable(true);
  combo->DropDown();
  screen.Process();
  EXPECT_EQ(grid->ColWidths(0), own);
  EXPECT_EQ(grid->ClientWidth(), grid->ColumnsOwnWidth());

  const TPoint grip = grid->SizeGrip()->ClientToScreen({grid->SizeGrip()->Width() - 2, grid->SizeGrip()->Height() - 2});
  screen.MouseDown(grip);
  // The drag goes sideways only. The rows stay as they are and the 30 pixels go to the one column.
  screen.MoveMouse({grip.X + 30, grip.Y});
  screen.MouseUp({grip.X + 30, grip.Y});
  ASSERT_TRUE(grid->UserResized());
  EXPECT_EQ(grid->Columns()->Items(0)->Width(), grid->ColWidths(0)) << "the user's size is the column's own";
  EXPECT_GT(grid->ColWidths(0), own);
  combo->CloseUp(false);
}

// Completion, deletion and the event in one run: "ab" completes to ABC, Backspace takes the
// completed C away, and z makes ABz, which no row has. Leaving the combo then asks once, with the
// text as it stands.
TEST_P(LookupComboTest, UnboundEditableComboAsksOnNotInList) {
  combo->SetStyle(csDropDownEx);
  std::vector<std::string> asked;
  combo->OnNotInList = [&](TObject*, const std::string& text, bool& recheck) {
    asked.push_back(text);
    list->AppendRecord({Variant(50), Variant(text)});
    // Asks for a second search after the handler returns. It finds the row just added and takes
    // its ID 50 as the key.
    recheck = true;
  };
  Focus(combo);
  screen.TypeText("ab");
  EXPECT_EQ(combo->Text(), "ABC") << "typing at the end completes";
  EXPECT_EQ(combo->SelText(), "C");
  screen.TypeKey(VK_BACK);
  EXPECT_EQ(combo->Text(), "AB");
  EXPECT_TRUE(VarIsNull(combo->KeyValue())) << "the whole text AB is no row";
  screen.TypeText("z");
  EXPECT_EQ(combo->Text(), "ABz");
  Focus(Make<TDBEditEx>(10, 60, 100, 21));  // leaving the combo updates its data
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "ABz");
  EXPECT_EQ(combo->KeyValue().AsInteger(), 50) << "the row the handler added is taken";
}

#if defined(CONTROLS_WITH_DATA)

// --- A list of 1,000 engine rows and a list on a query ---

class LargeLookupTest : public LookupComboTest {
 protected:
  // Enough rows for the fixed names to run out, so the test below works with numbered ones such as
  // N0998.
  int ListRows() override { return 1000; }
};

// The search in lower case finds N0998, whose ID is 999 because IDs start at 1. One Page Down from
// there has a single row left to go.
TEST_P(LargeLookupTest, SearchesAndPagesThroughAThousandRows) {
  Focus(combo);
  screen.TypeText("n0998");
  EXPECT_EQ(combo->KeyValue().AsInteger(), 999);
  EXPECT_EQ(combo->Text(), "N0998");
  combo->DropDownBox().SetRows(10);
  combo->DropDown();
  ASSERT_TRUE(combo->ListVisible());
  EXPECT_EQ(Popup()->RowCount(), 10);
  Press(VK_NEXT);
  EXPECT_EQ(Popup()->KeyValue().AsInteger(), 1000) << "Page Down stops at the last row";
  Press(VK_HOME, TShiftState{ssCtrl});
  EXPECT_EQ(Popup()->KeyValue().AsInteger(), 1);
  // Ten rows are shown, so a page is nine: from ID 1 to ID 10, whose name is N0009.
  Press(VK_NEXT);
  EXPECT_EQ(Popup()->KeyValue().AsInteger(), 10) << "a page is the rows shown less one";
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(combo->KeyValue().AsInteger(), 10);
  EXPECT_EQ(combo->Text(), "N0009");
}

// This suite runs on the engine table only.
INSTANTIATE_TEST_SUITE_P(Lists, LargeLookupTest, ::testing::Values(lkEngineTable));

TEST_P(LookupComboTest, AListOnAQuery) {
  if (GetParam() != lkEngineTable) GTEST_SKIP() << "the query reads the engine table";
  // The query's result lives in the session's private folder, kept out of the working folder.
  struct TPrivateDir {
    // The destructor body runs before Dir is destroyed, so the session's setting changes while the
    // folder still exists. The object is declared ahead of the query, which is therefore destroyed
    // first.
    ostest::ScratchDir Dir;
    TPrivateDir() { Session->SetPrivateDir(Dir.Path()); }
    ~TPrivateDir() { Session->SetPrivateDir(std::string()); }
  } privateDir;
  TVARURUQuery query(nullptr);
  query.SetDatabaseName("LookupList");
  // Leaves out ABC and orders the other three by name, so the row order differs from the order of
  // the IDs. Down from Xyz, ID 4, must then reach abd, ID 2.
  query.SQL()->SetText("SELECT ID, NAME FROM Customers WHERE ID > 1 ORDER BY NAME");
  query.Open();
  TDataSource querySource(nullptr);
  querySource.SetDataSet(&query);
  combo->SetListSource(&querySource);
  combo->DropDownBox().SetAutoDrop(true);
  combo->DropDownBox().SetRows(query.RecordCount());
  combo->SetKeyValue(Variant(3));
  EXPECT_EQ(combo->Text(), Sjis("山田"));
  Focus(combo);
  screen.TypeText("x");
  ASSERT_TRUE(combo->ListVisible());
  EXPECT_EQ(Popup()->RowCount(), 3);
  EXPECT_EQ(combo->KeyValue().AsInteger(), 4);
  Press(VK_DOWN);
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(combo->Text(), "abd") << "the query's order: Xyz, abd, 山田";
  EXPECT_EQ(combo->KeyValue().AsInteger(), 2);
  // The query and its source end with this test, before TearDown destroys the combo, so the combo
  // lets go of them here.
  combo->SetListSource(nullptr);
}

#endif

}  // namespace
