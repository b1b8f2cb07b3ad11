// The grid driven through the screen's input: keys, characters, mouse presses, moves and
// releases, the timers on the fake clock, the cursors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controls/DBGridEx.h"
#include "controls/DBGridExEditor.h"
#include "controls/tests/ControlsTestSupport.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/Hints.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/StdCtrls.h"

#if defined(CONTROLS_WITH_DATA)
#include "data/VaruruDatabase.h"
#include "data/VaruruTable.h"
#include "platform/os/tests/TestSupport.h"
#endif

namespace {

// Rows: ID 1..n, NAME, FLAG ("Y"/"N"/null), AMT.
std::unique_ptr<TMemDataSet> MakeRows(const std::vector<std::string>& names) {
  auto ds = std::make_unique<TMemDataSet>(nullptr);
  ds->FieldDefs()->Add("ID", ftInteger);
  ds->FieldDefs()->Add("NAME", ftString, 20);
  ds->FieldDefs()->Add("FLAG", ftString, 1);
  ds->FieldDefs()->Add("AMT", ftInteger);
  ds->CreateDataSet();
  int id = 1;
  for (const std::string& name : names) {
    ds->AppendRecord({Variant(id), Variant(name), Variant(id % 2 ? "Y" : "N"), Variant(id * 10)});
    ++id;
  }
  ds->First();
  return ds;
}

class DBGridExInputTest : public ControlsExTest {
 protected:
  std::unique_ptr<TMemDataSet> rows = MakeRows({"apple", "banana", "cherry", "date", "elder", "fig"});
  TDataSet* ds = rows.get();
  TDataSource source{nullptr};
  TDBGridEx* grid = nullptr;

  void SetUp() override {
    ControlsExTest::SetUp();
    source.SetDataSet(ds);
    grid = Make<TDBGridEx>(0, 0, 360, 240);
    grid->SetDataSource(&source);
    screen.Process();
    Focus(grid);
  }
  void TearDown() override {
    delete grid;
    ControlsExTest::TearDown();
  }
  int Id() { return ds->FieldByName("ID")->AsInteger(); }
  // Fresh rows on the grid, then Ctrl+Delete answered with answer (0: no box expected); the
  // box's text must be question (UTF-8; nullptr: no box at all).
  void FreshRows() {
    rows = MakeRows({"apple", "banana", "cherry", "date", "elder", "fig"});
    ds = rows.get();
    source.SetDataSet(ds);
    screen.Process();
  }
  void CtrlDeleteAsks(int answer, const char* question) {
    screen.ClearDialogs();
    if (answer) screen.AnswerMessageBox(answer);
    Press(VK_DELETE, {ssCtrl});
    if (question) {
      ASSERT_EQ(screen.MessageBoxes().size(), 1u);
      EXPECT_EQ(screen.MessageBoxes()[0].Text, Sjis(question));
      EXPECT_EQ(screen.MessageBoxes()[0].Caption, Sjis("確認"));
    } else {
      EXPECT_TRUE(screen.MessageBoxes().empty());
    }
  }
  // The client centre of a grid cell, on the screen.
  TPoint CellPoint(int col, int row) {
    const TRect r = grid->CellRect(col, row);
    return At(grid, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  }
  void Press(uint16_t vk, TShiftState shift = {}) { screen.PressKey(vk, shift); }
  void Option(TDBGridOption option, bool on) {
    TDBGridOptions options = grid->Options();
    on ? options.Include(option) : options.Exclude(option);
    grid->SetOptions(options);
  }
  void OptionEx(TDBGridExOption option, bool on) {
    TDBGridExOptions options = grid->OptionsEx();
    on ? options.Include(option) : options.Exclude(option);
    grid->SetOptionsEx(options);
  }
  // A single click: the clock moves first, so that it never pairs with the last one.
  void Click(TPoint p) {
    screen.AdvanceClock(1000);
    screen.Click(p);
  }
  // Customised columns on the fields, in order; the last one a check-box column on FLAG
  // when `checkFlag`.
  std::vector<TColumnEx*> UseColumns(const std::vector<const char*>& fields, bool checkFlag) {
    std::vector<TColumnEx*> out;
    grid->BeginLayout();
    grid->Columns()->Clear();
    for (const char* name : fields) {
      TColumnEx* c = grid->Columns()->Add();
      c->SetFieldName(name);
      out.push_back(c);
    }
    if (checkFlag) {
      TColumnEx* flag = out.back();
      flag->KeyList()->Add("Y");
      flag->KeyList()->Add("N");
      flag->SetCheckboxes(true);
    }
    grid->EndLayout();
    screen.Process();
    return out;
  }
  void Type(uint16_t vk, TShiftState shift = {}) { screen.TypeKey(vk, shift); }
};

// ---- Navigation keys ----

struct TNavCase {
  const char* Name;
  uint16_t Key;
  TShiftState Shift;
  bool RowSelect;
  int StartId;      // record made current first
  int StartCol;     // data column made current first
  int WantId;
  int WantCol;
};

TEST_F(DBGridExInputTest, NavigationKeysMoveRecordsAndColumns) {
  const TNavCase cases[] = {
      {"Down", VK_DOWN, {}, false, 1, 0, 2, 0},
      {"Up", VK_UP, {}, false, 3, 0, 2, 0},
      {"Up at the first", VK_UP, {}, false, 1, 0, 1, 0},
      {"Right", VK_RIGHT, {}, false, 1, 0, 1, 1},
      {"Left", VK_LEFT, {}, false, 1, 2, 1, 1},
      {"Ctrl+Right: last column", VK_RIGHT, {ssCtrl}, false, 1, 0, 1, 3},
      {"Ctrl+Left: first column", VK_LEFT, {ssCtrl}, false, 1, 3, 1, 0},
      {"Home: first column", VK_HOME, {}, false, 2, 2, 2, 0},
      {"End: last column", VK_END, {}, false, 2, 1, 2, 3},
      {"Ctrl+Home: first record", VK_HOME, {ssCtrl}, false, 4, 1, 1, 1},
      {"Ctrl+End: last record", VK_END, {ssCtrl}, false, 2, 1, 6, 1},
      {"Home with row select: first record", VK_HOME, {}, true, 4, 0, 1, 0},
      {"End with row select: last record", VK_END, {}, true, 2, 0, 6, 0},
      {"Right with row select keeps the column", VK_RIGHT, {}, true, 2, 0, 2, 0},
      {"Page Down", VK_NEXT, {}, false, 1, 0, 6, 0},
      {"Page Up", VK_PRIOR, {}, false, 6, 0, 1, 0},
  };
  for (const TNavCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Option(dgRowSelect, c.RowSelect);
    ds->Locate("ID", Variant(c.StartId), {});
    grid->SetSelectedIndex(c.StartCol);
    screen.Process();
    Press(c.Key, c.Shift);
    EXPECT_EQ(Id(), c.WantId);
    EXPECT_EQ(grid->SelectedIndex(), c.WantCol);
  }
}

// A page is the records on screen: the footer band below them (and the filter row above)
// is no part of it, so Page Down brings the record after the last one shown to the top.
TEST_F(DBGridExInputTest, PageKeysStepOverTheRecordsOnScreenNotTheFooters) {
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) names.push_back("n" + std::to_string(i));
  rows = MakeRows(names);
  ds = rows.get();
  source.SetDataSet(ds);
  grid->SetFooterRowCount(1);
  for (const bool filterRow : {false, true}) {
    SCOPED_TRACE(filterRow);
    grid->STFilter()->SetVisible(filterRow);
    ds->First();
    screen.Process();
    const int shown = grid->DataLink()->RecordCount();
    ASSERT_GT(shown, 3);
    Press(VK_NEXT);
    EXPECT_EQ(Id(), 1 + shown);
    Press(VK_NEXT);
    EXPECT_EQ(Id(), 1 + 2 * shown);
    Press(VK_PRIOR);
    EXPECT_EQ(Id(), 1 + shown);
  }
}

TEST_F(DBGridExInputTest, ShiftWithMultiSelectExtendsTheRecordSelection) {
  Option(dgMultiSelect, true);
  Press(VK_DOWN, {ssShift});
  Press(VK_DOWN, {ssShift});
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(grid->SelectedRows()->Count(), 3);
  // Without Shift the cursor moves; Ctrl+Up clears first (dghClearSelection).
  Press(VK_UP, {ssCtrl});
  EXPECT_EQ(grid->SelectedRows()->Count(), 0);
}

// ---- Append, insert, cancel ----

struct TAppendCase {
  const char* Name;
  bool ReadOnly;
  bool Editing;
  bool AllowAppend;
  bool WantAppend;
};

TEST_F(DBGridExInputTest, DownOnTheLastRecordAppendsOnlyWhenAllowed) {
  const TAppendCase cases[] = {
      {"allowed", false, true, true, true},
      {"read-only grid", true, true, true, false},
      {"no editing option", false, false, true, false},
      {"append not allowed", false, true, false, false},
  };
  for (const TAppendCase& c : cases) {
    SCOPED_TRACE(c.Name);
    grid->SetReadOnly(c.ReadOnly);
    Option(dgEditing, c.Editing);
    TDBGridExAllowedOperations ops{alopInsertEx, alopUpdateEx, alopDeleteEx};
    if (c.AllowAppend) ops.Include(alopAppendEx);
    grid->SetAllowedOperations(ops);
    ds->Last();
    screen.Process();
    Press(VK_DOWN);
    EXPECT_EQ(ds->State() == dsInsert, c.WantAppend);
    if (ds->State() == dsInsert) ds->Cancel();
  }
}

TEST_F(DBGridExInputTest, UpCancelsAnUnmodifiedAppendAndDownLeavesIt) {
  ds->Last();
  Press(VK_DOWN);
  ASSERT_EQ(ds->State(), dsInsert);
  Press(VK_DOWN);  // at the end of the data set: nothing
  EXPECT_EQ(ds->State(), dsInsert);
  Press(VK_UP);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 6);
  EXPECT_EQ(Id(), 6);
}

TEST_F(DBGridExInputTest, DownCancelsAnUnmodifiedInsertInTheMiddle) {
  ds->Locate("ID", Variant(3), {});
  Press(VK_INSERT);
  ASSERT_EQ(ds->State(), dsInsert);
  Press(VK_DOWN);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 6);
}

TEST_F(DBGridExInputTest, InsertKeyInsertsOrAppendsByTheAllowedOperations) {
  grid->SetAllowedOperations({alopUpdateEx, alopAppendEx});
  ds->Locate("ID", Variant(2), {});
  Press(VK_INSERT);
  ASSERT_EQ(ds->State(), dsInsert);
  ds->FieldByName("ID")->SetAsInteger(99);
  ds->Post();
  ds->Last();
  EXPECT_EQ(Id(), 99);  // appended, not inserted before record 2
  grid->SetReadOnly(true);
  Press(VK_INSERT);
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST_F(DBGridExInputTest, EscapeCancelsTheDataSetEdit) {
  ds->Locate("ID", Variant(2), {});
  Press(VK_INSERT);
  ASSERT_EQ(ds->State(), dsInsert);
  Press(VK_ESCAPE);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 6);
}

// ---- Ctrl+Delete ----

struct TDeleteCase {
  const char* Name;
  bool Confirm;
  int SelectCount;      // records selected first (from the current one on)
  int Answer;           // IDOK or IDCANCEL; 0 when no box is expected
  const char* Question; // UTF-8; nullptr when no box is expected
  int WantCount;
};

TEST_F(DBGridExInputTest, CtrlDeleteAsksUnderConfirmDeleteAndDeletes) {
  const TDeleteCase cases[] = {
      {"no confirmation", false, 0, 0, nullptr, 5},
      {"confirmed", true, 0, IDOK, "レコードを削除してもよいですか？", 5},
      {"cancelled", true, 0, IDCANCEL, "レコードを削除してもよいですか？", 6},
      {"one selected", true, 1, IDOK, "レコードを削除してもよいですか？", 5},
      {"several selected", true, 3, IDOK, "選択されたレコードをすべて削除してよいですか？", 3},
      {"several cancelled", true, 3, IDCANCEL, "選択されたレコードをすべて削除してよいですか？", 6},
  };
  for (const TDeleteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FreshRows();
    Option(dgMultiSelect, true);
    Option(dgConfirmDelete, c.Confirm);
    ds->Locate("ID", Variant(2), {});
    for (int i = 0; i < c.SelectCount; ++i) {
      grid->SelectedRows()->SetCurrentRowSelected(true);
      ds->Next();
    }
    ds->Locate("ID", Variant(2), {});
    CtrlDeleteAsks(c.Answer, c.Question);
    EXPECT_EQ(ds->RecordCount(), c.WantCount);
  }
}

// A selected record that the program deleted meanwhile is passed over: the other selected
// records still go, with no error half-way.
TEST_F(DBGridExInputTest, CtrlDeletePassesOverASelectedRecordAlreadyGone) {
  Option(dgMultiSelect, true);
  Option(dgConfirmDelete, false);
  TErrorLog errors;
  for (const int id : {2, 4, 5}) {
    ds->Locate("ID", Variant(id), {});
    grid->SelectedRows()->SetCurrentRowSelected(true);
  }
  ds->Locate("ID", Variant(4), {});
  ds->Delete();
  screen.Process();
  CtrlDeleteAsks(0, nullptr);
  EXPECT_TRUE(errors.Messages.empty());
  std::vector<int> left;
  for (ds->First(); !ds->Eof(); ds->Next()) left.push_back(Id());
  EXPECT_EQ(left, (std::vector<int>{1, 3, 6}));
  EXPECT_EQ(grid->SelectedRows()->Count(), 0);
}

// Ctrl+Delete in the open cell editor is the grid's: it deletes the record as in the grid,
// with the same question, whether the editor was only opened or its text typed into.
TEST_F(DBGridExInputTest, CtrlDeleteInTheCellEditorDeletesTheRecord) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed);
    FreshRows();
    Option(dgConfirmDelete, true);
    Focus(grid);
    ds->Locate("ID", Variant(2), {});
    grid->SetSelectedIndex(1);
    screen.Process();
    if (typed)
      screen.TypeText("kiwi");
    else
      Press(VK_F2);
    ASSERT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Visible());
    CtrlDeleteAsks(IDOK, "レコードを削除してもよいですか？");
    EXPECT_EQ(ds->RecordCount(), 5);
    EXPECT_FALSE(ds->Locate("ID", Variant(2), {}));
  }
}

// With the delete action on, a cell, column or whole-grid selection is what Ctrl+Delete
// deletes, never the current record: cells and columns are cleared, the whole grid emptied.
TEST_F(DBGridExInputTest, CtrlDeleteDeletesACellColumnOrWholeGridSelection) {
  struct TCase {
    const char* Name;
    TDBGridExSelectionType Kind;
    bool Confirm;
    int Answer;            // 0 when no box is expected
    const char* Question;  // UTF-8; nullptr when no box is expected
    int WantCount;
    const char* WantNames;  // NAME of every record after the delete, "-" for null
  };
  const TCase cases[] = {
      {"rectangle asked", gstRectangle, true, IDOK, "選択セルをクリアーしますか？", 6, "apple - - date elder fig "},
      {"rectangle cancelled", gstRectangle, true, IDCANCEL, "選択セルをクリアーしますか？", 6,
       "apple banana cherry date elder fig "},
      {"rectangle at once", gstRectangle, false, 0, nullptr, 6, "apple - - date elder fig "},
      {"column", gstColumns, true, 0, nullptr, 6, "- - - - - - "},
      {"whole grid", gstAll, true, 0, nullptr, 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FreshRows();
    grid->SetEditActions({geaDeleteEx});
    Option(dgConfirmDelete, c.Confirm);
    ds->Locate("ID", Variant(2), {});
    if (c.Kind == gstRectangle) {
      grid->Selection()->Rect()->Select(1, ds->GetBookmark(), false);
      ds->Next();
      grid->Selection()->Rect()->Select(1, ds->GetBookmark(), true);
    } else if (c.Kind == gstColumns) {
      grid->Selection()->Columns()->Select(grid->Columns()->Items(1), false);
    } else {
      grid->Selection()->SelectAll();
    }
    ASSERT_EQ(grid->Selection()->SelectionType(), c.Kind);
    CtrlDeleteAsks(c.Answer, c.Question);
    EXPECT_EQ(ds->RecordCount(), c.WantCount);
    std::string names;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      names += ds->FieldByName("NAME")->IsNull() ? "-" : ds->FieldByName("NAME")->AsString();
      names += ' ';
    }
    EXPECT_EQ(names, c.WantNames);
    grid->Selection()->Clear();
  }
}

// A record selection emptied (a plain click on a selected record clears it on release, or the
// program clears it) is no selection: Ctrl+Delete asks for the current record and deletes it.
TEST_F(DBGridExInputTest, CtrlDeleteOverAnEmptiedRecordSelectionDeletesTheCurrentRecord) {
  const int top = grid->TitleOffset();
  for (const bool byClick : {true, false}) {
    SCOPED_TRACE(byClick ? "cleared by a click" : "cleared by the program");
    FreshRows();
    Option(dgMultiSelect, true);
    Option(dgConfirmDelete, true);
    grid->SetEditActions({geaDeleteEx});
    Click(CellPoint(0, top + 1));
    screen.KeyDown(VK_CONTROL);
    Click(CellPoint(0, top + 3));
    screen.KeyUp(VK_CONTROL);
    ASSERT_EQ(grid->SelectedRows()->Count(), 2);
    ASSERT_EQ(grid->Selection()->SelectionType(), gstRecordBookmarks);
    if (byClick) {
      Click(CellPoint(grid->IndicatorOffset(), top + 3));
    } else {
      grid->SelectedRows()->Clear();
    }
    ASSERT_EQ(grid->SelectedRows()->Count(), 0);
    EXPECT_EQ(grid->Selection()->SelectionType(), gstNon);
    ASSERT_EQ(Id(), 4);
    CtrlDeleteAsks(IDOK, "レコードを削除してもよいですか？");
    EXPECT_EQ(ds->RecordCount(), 5);
    EXPECT_FALSE(ds->Locate("ID", Variant(4), {}));
  }
}

TEST_F(DBGridExInputTest, CtrlDeleteDoesNothingOnAReadOnlyGrid) {
  grid->SetReadOnly(true);
  screen.AnswerMessageBox(IDOK);
  Press(VK_DELETE, {ssCtrl});
  EXPECT_TRUE(screen.MessageBoxes().empty());
  EXPECT_EQ(ds->RecordCount(), 6);
}

// Each column switches the input method as the cursor enters it, before OnColEnter runs; a
// column without its own takes the grid's; the open editor follows; leaving the grid gives
// the screen its default back.
TEST_F(DBGridExInputTest, ColumnsSwitchTheInputMethodAsTheCursorEntersThem) {
  auto* other = Make<TEdit>(0, 250, 100, 20);
  grid->Columns()->Items(1)->SetImeMode(imOpen);  // NAME: names are typed in Japanese
  grid->Columns()->Items(1)->SetImeName("Japanese");
  grid->Columns()->Items(3)->SetImeMode(imClose);  // AMT: figures
  EXPECT_EQ(grid->Columns()->Items(2)->ImeMode(), imDontCare);  // the grid's
  std::vector<TImeMode> seen;
  grid->OnColEnter = [&](TObject*) { seen.push_back(screen.ImeModeOf(grid->Handle())); };
  grid->SetSelectedIndex(0);
  Focus(grid);
  Press(VK_RIGHT);
  EXPECT_EQ(screen.ImeModeOf(grid->Handle()), imOpen);
  EXPECT_EQ(screen.LastImeName(), "Japanese");
  Press(VK_RIGHT);
  Press(VK_RIGHT);
  EXPECT_EQ(seen, (std::vector<TImeMode>{imOpen, imDontCare, imClose}));
  screen.TypeText("5");
  ASSERT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Focused());
  EXPECT_EQ(screen.ImeModeOf(grid->InplaceEditor()->Handle()), imClose);
  Focus(other);
  EXPECT_EQ(screen.ImeModeOf(grid->Handle()), imOpen) << "the input method available again";
  EXPECT_EQ(grid->ImeMode(), imDontCare);
  EXPECT_EQ(grid->InplaceEditor()->ImeMode(), imDontCare);
  // Coming back into the same column switches again.
  Focus(grid);
  EXPECT_EQ(screen.ImeModeOf(grid->Handle()), imClose);
}

TEST_F(DBGridExInputTest, LeavingTheGridCancelsAnUntouchedNewRecordOnlyUnderCancelOnExit) {
  auto* other = Make<TEdit>(0, 250, 100, 20);
  for (const bool cancelOnExit : {true, false}) {
    SCOPED_TRACE(cancelOnExit);
    Option(dgCancelOnExit, cancelOnExit);
    Focus(grid);
    Press(VK_INSERT);
    ASSERT_EQ(ds->State(), dsInsert);
    Focus(other);
    EXPECT_EQ(ds->State(), cancelOnExit ? dsBrowse : dsInsert);
    if (ds->State() == dsInsert) ds->Cancel();
  }
  // A new record with a value is kept either way.
  Focus(grid);
  Press(VK_INSERT);
  ds->FieldByName("ID")->SetAsInteger(50);
  Focus(other);
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
}

// Leaving the grid with its editor open (a button of the form takes the focus and posts the
// record): the typed text is kept and the editor closes, unless it is always shown.
TEST_F(DBGridExInputTest, LeavingTheGridClosesItsEditorUnlessAlwaysShown) {
  auto* other = Make<TEdit>(0, 250, 100, 20);
  for (const bool always : {false, true}) {
    SCOPED_TRACE(always);
    Option(dgAlwaysShowEditor, always);
    Focus(grid);
    grid->SetSelectedIndex(1);
    screen.Process();
    screen.TypeText(always ? "fig" : "kiwi");
    ASSERT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Visible());
    Focus(other);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), always ? "fig" : "kiwi") << "the typed text is kept";
    if (ds->State() != dsBrowse) ds->Post();
    screen.Process();
    EXPECT_EQ(grid->InplaceEditor()->Visible(), always);
  }
}

// A post refused for a required field names the field: the grid takes the focus from the
// control that had it and opens its editor on the field's cell.
TEST_F(DBGridExInputTest, ARefusedPostBringsTheFocusToTheFieldsCell) {
  auto* other = Make<TEdit>(0, 250, 100, 20);
  ds->FieldByName("NAME")->SetRequired(true);
  Focus(other);
  ds->Edit();
  ds->FieldByName("NAME")->Clear();
  EXPECT_THROW(ds->Post(), Exception);
  screen.Process();
  EXPECT_EQ(grid->SelectedIndex(), 1);
  ASSERT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Visible());
  EXPECT_TRUE(grid->InplaceEditor()->Focused());
  ds->Cancel();
}

TEST_F(DBGridExInputTest, ReadOnlyGridOpensNoEditorAndInsertsNothing) {
  grid->SetReadOnly(true);
  grid->SetSelectedIndex(1);
  screen.Process();
  screen.TypeText("z");
  // The editor may show the cell, but read-only.
  if (grid->InplaceEditor() && grid->InplaceEditor()->Visible()) {
    EXPECT_TRUE(grid->InplaceEditor()->ReadOnly());
    EXPECT_EQ(grid->InplaceEditor()->Text(), "apple");
  }
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "apple");
  Press(VK_INSERT);
  ds->Last();
  Press(VK_DOWN);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 6);
}

TEST_F(DBGridExInputTest, TypingOpensTheEditorAndEnterPostsThroughTheColumn) {
  grid->SetSelectedIndex(1);
  screen.Process();
  screen.TypeText("kiwi");
  ASSERT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Visible());
  EXPECT_EQ(grid->InplaceEditor()->Text(), "kiwi");
  Type(VK_RETURN);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "kiwi");
}

// ---- Tab and Enter ----

// The open editor refuses what the cell's field cannot hold, as the closed one does: a letter
// or a double-byte digit in a number column beeps and leaves the text; a text column takes all.
TEST_F(DBGridExInputTest, TheOpenEditorRefusesCharactersTheFieldCannotHold) {
  struct TCase {
    const char* Field;
    const char* Typed;  // UTF-8
    const char* Want;   // UTF-8
    int Beeps;
  };
  const TCase cases[] = {
      {"AMT", "1a2", "12", 1},
      {"AMT", "-3１x", "-3", 2},
      {"NAME", "a1ソ表", "a1ソ表", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed);
    grid->SetSelectedIndex(grid->FieldColumns(c.Field)->Index());
    screen.Process();
    Press(VK_F2);
    ASSERT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Visible());
    grid->InplaceEditor()->SelectAll();
    const int beeps = screen.BeepCount();
    screen.TypeText(Sjis(c.Typed));
    EXPECT_EQ(grid->InplaceEditor()->Text(), Sjis(c.Want));
    EXPECT_EQ(screen.BeepCount() - beeps, c.Beeps);
    Type(VK_RETURN);
    EXPECT_EQ(ds->FieldByName(c.Field)->AsString(), Sjis(c.Want));
    Press(VK_ESCAPE);
  }
  // Typing that opens the editor keeps both bytes of each character too.
  Press(VK_ESCAPE);
  grid->SetSelectedIndex(1);
  screen.Process();
  ASSERT_FALSE(grid->InplaceEditor()->Visible());
  screen.TypeText(Sjis("表ソx"));
  EXPECT_EQ(grid->InplaceEditor()->Text(), Sjis("表ソx"));
}

// Another control changing another field of the record while the user types in a cell: the
// typed text stays in the editor and is still posted; a change of the cell's own field
// shows in the editor instead.
TEST_F(DBGridExInputTest, AChangeOfAnotherFieldKeepsTheTextBeingTyped) {
  grid->SetSelectedIndex(1);
  screen.Process();
  screen.TypeText(Sjis("ソ表"));
  ds->FieldByName("AMT")->SetAsInteger(99);
  screen.Process();
  EXPECT_EQ(grid->InplaceEditor()->Text(), Sjis("ソ表"));
  Type(VK_RETURN);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), Sjis("ソ表"));
  EXPECT_EQ(ds->FieldByName("AMT")->AsInteger(), 99);
  ds->Post();

  Press(VK_F2);
  screen.TypeText("x");
  ds->FieldByName("NAME")->SetAsString("other");
  screen.Process();
  EXPECT_EQ(grid->InplaceEditor()->Text(), "other");
  Type(VK_RETURN);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "other");
  ds->Cancel();
}

// The program moving the cursor to another column, or hiding the column of the open editor:
// what was typed reaches the field of the column left, and the grid keeps the keyboard.
TEST_F(DBGridExInputTest, AColumnChangeByTheProgramPostsTheTextBeingTyped) {
  std::vector<TColumnEx*> columns = UseColumns({"ID", "NAME", "FLAG", "AMT"}, false);
  grid->SetSelectedIndex(1);
  screen.Process();
  screen.TypeText("kiwi");
  grid->SetSelectedIndex(3);
  screen.Process();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "kiwi");
  EXPECT_EQ(ds->FieldByName("AMT")->AsInteger(), 10);

  grid->SetSelectedIndex(1);
  Press(VK_F2);
  ASSERT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Focused());
  grid->InplaceEditor()->SelectAll();
  screen.TypeText("zz");
  columns[1]->SetVisible(false);
  screen.Process();
  EXPECT_EQ(grid->SelectedIndex(), 0);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "zz");
  EXPECT_TRUE(grid->Focused());
  Press(VK_RIGHT);
  EXPECT_EQ(grid->SelectedIndex(), 2);
  // A cell that turns into a check box closes its editor; the grid keeps the keyboard.
  Press(VK_F2);
  ASSERT_TRUE(grid->InplaceEditor()->Focused());
  columns[2]->KeyList()->Add("Y");
  columns[2]->KeyList()->Add("N");
  columns[2]->SetCheckboxes(true);
  screen.Process();
  EXPECT_FALSE(grid->InplaceEditor()->Visible());
  EXPECT_TRUE(grid->Focused());
  ds->Cancel();
}

// Insert typed in the open editor (always shown, or opened by F2) inserts a record, the text
// typed so far posted first.
TEST_F(DBGridExInputTest, InsertFromTheOpenEditorInsertsARecord) {
  for (const bool alwaysShown : {true, false}) {
    SCOPED_TRACE(alwaysShown);
    FreshRows();
    Option(dgAlwaysShowEditor, alwaysShown);
    ds->Locate("ID", Variant(3), {});
    grid->SetSelectedIndex(1);
    screen.Process();
    if (!alwaysShown) Press(VK_F2);
    ASSERT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Visible());
    ASSERT_TRUE(grid->InplaceEditor()->Focused());
    grid->InplaceEditor()->SelectAll();
    screen.TypeText("kiwi");
    Press(VK_INSERT);
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_TRUE(ds->FieldByName("ID")->IsNull());
    ds->Cancel();
    ds->Locate("ID", Variant(3), {});
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "kiwi");
  }
}

TEST_F(DBGridExInputTest, TabWalksTheColumnsAndAppendsAfterTheLastCell) {
  ds->Last();
  grid->SetSelectedIndex(2);
  screen.Process();
  Press(VK_TAB);
  EXPECT_EQ(grid->SelectedIndex(), 3);
  Press(VK_TAB);  // past the last column of the last record: the Down rule appends
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(grid->SelectedIndex(), 0);
  Press(VK_TAB, {ssShift});  // back before the first column: the Up rule cancels
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(grid->SelectedIndex(), 3);
  EXPECT_EQ(Id(), 6);
}

// With the editor always shown, Tab posts what was typed and the editor, keeping the
// keyboard, opens on the next cell; past the last cell of the last record on the new record.
TEST_F(DBGridExInputTest, TabMovesAnAlwaysShownEditorWithTheKeyboard) {
  Option(dgAlwaysShowEditor, true);
  grid->SetSelectedIndex(1);
  screen.Process();
  ASSERT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Focused());
  grid->InplaceEditor()->SelectAll();
  screen.TypeText("kiwi");
  Press(VK_TAB);
  EXPECT_EQ(grid->SelectedIndex(), 2);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "kiwi");
  ASSERT_TRUE(grid->InplaceEditor()->Visible());
  EXPECT_TRUE(grid->InplaceEditor()->Focused());
  EXPECT_EQ(grid->InplaceEditor()->BoundsRect(), grid->CellRect(3, grid->TitleOffset()));
  EXPECT_EQ(grid->InplaceEditor()->Text(), "Y");
  Press(VK_DOWN);  // the keys still reach the grid
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(grid->InplaceEditor()->Text(), "N");
  ds->Last();
  grid->SetSelectedIndex(3);
  screen.Process();
  Press(VK_TAB);
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(grid->SelectedIndex(), 0);
  EXPECT_TRUE(grid->InplaceEditor()->Visible() && grid->InplaceEditor()->Focused());
  EXPECT_EQ(grid->InplaceEditor()->Text(), "");
  ds->Cancel();
}

TEST_F(DBGridExInputTest, EnterAsTabFromTheOpenEditorMovesOnAndKeepsTheText) {
  OptionEx(dghEnterAsTab, true);
  grid->SetSelectedIndex(1);
  screen.Process();
  screen.TypeText("kiwi");
  ASSERT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Visible());
  Type(VK_RETURN);
  EXPECT_EQ(grid->SelectedIndex(), 2);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "kiwi");
}

TEST_F(DBGridExInputTest, EnterActsAsTabOnlyWithEnterAsTab) {
  grid->SetSelectedIndex(0);
  OptionEx(dghEnterAsTab, true);
  Type(VK_RETURN);
  EXPECT_EQ(grid->SelectedIndex(), 1);
  OptionEx(dghEnterAsTab, false);
  Type(VK_RETURN);
  EXPECT_EQ(grid->SelectedIndex(), 1);
}

// ---- Values from keys ----

TEST_F(DBGridExInputTest, CtrlQuoteCopiesTheValueOfTheRowAbove) {
  ds->Locate("ID", Variant(3), {});
  grid->SetSelectedIndex(1);
  screen.Process();
  Press(VK_OEM_7, {ssCtrl});
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "banana");
  EXPECT_EQ(ds->State(), dsEdit);
  ds->Cancel();
  ds->First();  // no row above: nothing
  Press(VK_OEM_7, {ssCtrl});
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST_F(DBGridExInputTest, SpaceTogglesACheckBoxColumnThroughOnUpdateData) {
  TColumnEx* flag = UseColumns({"FLAG"}, true)[0];
  std::vector<std::string> written;
  flag->OnUpdateData = [&](TObject*, std::string& text, Variant& value, bool& useText, bool&) {
    written.push_back(useText ? text : VarToStr(value));
  };
  screen.Process();
  grid->SetSelectedIndex(0);
  ds->First();  // "Y"
  screen.Process();
  Type(VK_SPACE);
  EXPECT_EQ(ds->FieldByName("FLAG")->AsString(), "N");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], "N");
  Type(VK_SPACE);
  EXPECT_EQ(ds->FieldByName("FLAG")->AsString(), "Y");
}

TEST_F(DBGridExInputTest, ClicksOnACheckBoxToggleOnReleaseOrOnDoubleClickOnly) {
  TColumnEx* flag = UseColumns({"ID", "FLAG"}, true)[1];
  const int flagCol = grid->IndicatorOffset() + 1;
  const int row1 = grid->TitleOffset();
  Click(CellPoint(flagCol, row1));
  EXPECT_EQ(ds->FieldByName("FLAG")->AsString(), "N");
  ds->Cancel();
  flag->SetDblClickNextVal(true);
  screen.AdvanceClock(2000);  // no double click with the first press
  Click(CellPoint(flagCol, row1));
  EXPECT_EQ(ds->FieldByName("FLAG")->AsString(), "Y");  // a single click does not toggle
  screen.AdvanceClock(2000);
  screen.DoubleClick(CellPoint(flagCol, row1));
  EXPECT_EQ(ds->FieldByName("FLAG")->AsString(), "N");
}

// ---- Incremental search ----

TEST_F(DBGridExInputTest, TypingInAReadOnlyGridSearchesAndTheSearchEndsOnTheClock) {
  grid->SetReadOnly(true);
  OptionEx(dghIncSearch, true);
  grid->SetSelectedIndex(1);
  screen.Process();
  screen.TypeText("d");
  EXPECT_TRUE(grid->InplaceSearching());
  EXPECT_EQ(grid->InplaceSearchText(), "d");
  EXPECT_EQ(Id(), 4);
  screen.TypeText("x");  // no record starts with "dx": the character is dropped
  EXPECT_EQ(grid->InplaceSearchText(), "d");
  EXPECT_EQ(Id(), 4);
  screen.AdvanceClock(1499);
  EXPECT_TRUE(grid->InplaceSearching());
  screen.AdvanceClock(1);
  EXPECT_FALSE(grid->InplaceSearching());
  EXPECT_EQ(grid->InplaceSearchText(), "");
}

TEST_F(DBGridExInputTest, SearchNextPriorAndBackspaceOverADoubleByteCharacter) {
  rows = MakeRows({Sjis("山田"), Sjis("山本"), "x", Sjis("山田"), Sjis("川")});
  ds = rows.get();
  source.SetDataSet(ds);
  grid->SetReadOnly(true);
  OptionEx(dghIncSearch, true);
  grid->SetSelectedIndex(1);
  screen.Process();
  Press('F', {ssCtrl});
  EXPECT_TRUE(grid->InplaceSearching());
  screen.TypeText(Sjis("山田"));
  EXPECT_EQ(grid->InplaceSearchText(), Sjis("山田"));
  EXPECT_EQ(Id(), 1);
  Press(VK_RETURN, {ssCtrl});  // next
  EXPECT_EQ(Id(), 4);
  Press(VK_RETURN, {ssCtrl, ssShift});  // prior
  EXPECT_EQ(Id(), 1);
  Press(VK_BACK);  // both bytes of 田
  EXPECT_EQ(grid->InplaceSearchText(), Sjis("山"));
  Press(VK_ESCAPE);
  EXPECT_FALSE(grid->InplaceSearching());
}

// Ctrl+V while searching adds the clipboard's text to the search text: the records, which an
// ordinary paste would overwrite, stay as they are.
TEST_F(DBGridExInputTest, CtrlVWhileSearchingSearchesForTheClipboardText) {
  OptionEx(dghIncSearch, true);
  TDBGridExEditActions actions = grid->EditActions();
  actions.Include(geaPasteEx);
  grid->SetEditActions(actions);
  grid->SetSelectedIndex(1);
  screen.Process();
  Press('F', {ssCtrl});
  ASSERT_TRUE(grid->InplaceSearching());
  Clipboard().SetAsText("ch");
  Press('V', {ssCtrl});
  EXPECT_TRUE(grid->InplaceSearching());
  EXPECT_EQ(grid->InplaceSearchText(), "ch");
  EXPECT_EQ(Id(), 3);
  for (ds->First(); !ds->Eof(); ds->Next()) EXPECT_NE(ds->FieldByName("NAME")->AsString(), "ch");
}

// Ctrl+A selects everything only where there is something: an empty data set stays unselected.
TEST_F(DBGridExInputTest, CtrlASelectsAllOnlyRecordsThatExist) {
  Option(dgMultiSelect, true);
  TDBGridExEditActions actions = grid->EditActions();
  actions.Include(geaSelectAllEx);
  grid->SetEditActions(actions);
  Press('A', {ssCtrl});
  EXPECT_EQ(grid->Selection()->SelectionType(), gstAll);
  grid->Selection()->Clear();
  rows = MakeRows({});
  ds = rows.get();
  source.SetDataSet(ds);
  screen.Process();
  Press('A', {ssCtrl});
  EXPECT_EQ(grid->Selection()->SelectionType(), gstNon);
}

// ---- Mouse ----

TEST_F(DBGridExInputTest, ClickOnADataRowMovesTheRecordAndRaisesOnCellClick) {
  std::vector<TColumnEx*> clicked;
  grid->OnCellClick = [&](TColumnEx* column) { clicked.push_back(column); };
  const int row = grid->TitleOffset() + 2;
  Click(CellPoint(grid->IndicatorOffset() + 1, row));
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(grid->SelectedIndex(), 1);
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_EQ(clicked[0], grid->Columns()->Items(1));
}

TEST_F(DBGridExInputTest, TitleButtonClickAndReleaseOutside) {
  grid->Columns()->Items(1)->Title()->SetTitleButton(true);
  std::vector<int> clicks;
  grid->OnTitleBtnClick = [&](TObject*, int col, TColumnEx*) { clicks.push_back(col); };
  const int col = grid->IndicatorOffset() + 1;
  Click(CellPoint(col, 0));
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], col);
  // Pressed, then released over another cell: no click.
  screen.AdvanceClock(1000);
  screen.MouseDown(CellPoint(col, 0));
  screen.MouseUp(CellPoint(col, 2));
  EXPECT_EQ(clicks.size(), 1u);
}

// OnCheckButton decides whether a title acts as a button now: it may turn a title button off
// and a plain title into one.
TEST_F(DBGridExInputTest, OnCheckButtonDecidesWhetherATitleIsAButton) {
  grid->Columns()->Items(1)->Title()->SetTitleButton(true);
  std::vector<int> clicks, asked;
  grid->OnTitleBtnClick = [&](TObject*, int col, TColumnEx*) { clicks.push_back(col); };
  grid->OnCheckButton = [&](TObject*, int col, TColumnEx* column, bool& enabled) {
    asked.push_back(col);
    EXPECT_EQ(enabled, column->Title()->TitleButton());
    enabled = !enabled;
  };
  const int name = grid->IndicatorOffset() + 1, flag = grid->IndicatorOffset() + 2;
  Click(CellPoint(name, 0));
  Click(CellPoint(flag, 0));
  EXPECT_EQ(asked, (std::vector<int>{name, flag}));
  EXPECT_EQ(clicks, std::vector<int>{flag});
}

TEST_F(DBGridExInputTest, TitleButtonDraggedPastThreePixelsMovesTheColumn) {
  TColumnEx* name = grid->Columns()->Items(1);
  name->Title()->SetTitleButton(true);
  std::vector<int> clicks;
  grid->OnTitleBtnClick = [&](TObject*, int col, TColumnEx*) { clicks.push_back(col); };
  const int col = grid->IndicatorOffset() + 1;
  const TPoint start = CellPoint(col, 0);
  // Three pixels: still a button press.
  screen.MouseDown(start);
  screen.MoveMouse({start.X + 3, start.Y});
  screen.MouseUp({start.X + 3, start.Y});
  EXPECT_EQ(clicks.size(), 1u);
  EXPECT_EQ(name->Index(), 1);
  // Further, onto the next column: the column moves.
  std::vector<std::pair<int, int>> moves;
  grid->OnColumnMoved = [&](TObject*, int from, int to) { moves.push_back({from, to}); };
  screen.AdvanceClock(1000);
  screen.MouseDown(start);
  screen.MoveMouse({start.X + 10, start.Y});
  screen.MoveMouse(CellPoint(col + 1, 0));
  screen.MouseUp(CellPoint(col + 1, 0));
  EXPECT_EQ(clicks.size(), 1u);
  EXPECT_EQ(name->Index(), 2);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0], std::make_pair(1, 2));
}

TEST_F(DBGridExInputTest, CtrlClickedSortMarkersRaiseOneChangeWhenCtrlGoesUp) {
  OptionEx(dghAutoSortMarking, true);
  OptionEx(dghMultiSortMarking, true);
  grid->Columns()->Items(0)->Title()->SetTitleButton(true);
  grid->Columns()->Items(1)->Title()->SetTitleButton(true);
  int changes = 0;
  grid->OnSortMarkingChanged = [&](TObject*) { ++changes; };
  screen.KeyDown(VK_CONTROL);
  Click(CellPoint(grid->IndicatorOffset(), 0));
  Click(CellPoint(grid->IndicatorOffset() + 1, 0));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(grid->Columns()->Items(1)->Title()->SortMarker(), smDownEx);
  screen.KeyUp(VK_CONTROL);
  EXPECT_EQ(changes, 1);
  // Without Ctrl the change is raised at once; a second click turns the marker round.
  Click(CellPoint(grid->IndicatorOffset() + 1, 0));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(grid->Columns()->Items(1)->Title()->SortMarker(), smUpEx);
}

TEST_F(DBGridExInputTest, DraggingATitleBorderSizesTheColumnAndShowsTheSplitCursor) {
  TColumnEx* id = grid->Columns()->Items(0);
  const int col = grid->IndicatorOffset();
  const TRect r = grid->CellRect(col, 0);
  const int before = id->Width();
  const TPoint border = At(grid, r.Right, (r.Top + r.Bottom) / 2);
  screen.MoveMouse(border);
  EXPECT_EQ(screen.CursorName(), "CRHSPLIT");
  screen.MouseDown(border);
  screen.MoveMouse({border.X + 20, border.Y});
  screen.MouseUp({border.X + 20, border.Y});
  EXPECT_EQ(id->Width(), before + 20);
  // Three pixels right of the line is inside the 7-pixel zone, four is not.
  screen.MoveMouse({border.X + 20 + 3, border.Y});
  EXPECT_EQ(screen.CursorName(), "CRHSPLIT");
  screen.MoveMouse({border.X + 20 + 5, border.Y});
  EXPECT_NE(screen.CursorName(), "CRHSPLIT");
}

// Drags the right border of a grid column in the titles by dx pixels.
struct TBorderDrag {
  const char* Name;
  bool Trace;
  bool AutoFit;
  bool WholeRightPart;
};

TEST_F(DBGridExInputTest, SizingAColumnInTheTitlesByOptions) {
  const TBorderDrag cases[] = {
      {"plain", false, false, false},
      {"traced", true, false, false},
      {"auto-fit, next column gives", false, true, false},
      {"auto-fit, whole right part gives", false, true, true},
  };
  for (const TBorderDrag& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TColumnEx*> cols = UseColumns({"ID", "NAME", "FLAG", "AMT"}, false);
    grid->SetAutoFitColWidths(c.AutoFit);
    OptionEx(dghTraceColSizing, c.Trace);
    OptionEx(dghResizeWholeRightPart, c.WholeRightPart);
    screen.Process();
    std::vector<int> before;
    for (TColumnEx* col : cols) before.push_back(col->Width());
    int changes = 0;
    grid->OnColWidthsChanged = [&](TObject*) { ++changes; };
    const TRect r = grid->CellRect(grid->IndicatorOffset(), 0);
    const TPoint border = At(grid, r.Right, (r.Top + r.Bottom) / 2);
    screen.AdvanceClock(1000);
    screen.MouseDown(border);
    screen.MoveMouse({border.X + 20, border.Y});
    if (c.Trace) {
      EXPECT_EQ(cols[0]->Width(), before[0] + 20);  // followed while moving
    }
    screen.MouseUp({border.X + 20, border.Y});
    EXPECT_GT(changes, 0);
    if (!c.AutoFit) {
      EXPECT_EQ(cols[0]->Width(), before[0] + 20);
      EXPECT_EQ(cols[1]->Width(), before[1]);
    } else {
      int total = 0, totalBefore = 0;
      for (size_t i = 0; i < cols.size(); ++i) {
        total += cols[i]->Width();
        totalBefore += before[i];
      }
      EXPECT_GT(cols[0]->Width(), before[0]);
      EXPECT_LT(cols[1]->Width(), before[1]);
      if (c.WholeRightPart) {
        EXPECT_LT(cols[3]->Width(), before[3]);
      } else {
        EXPECT_EQ(cols[3]->Width(), before[3]);
      }
      EXPECT_NEAR(total, totalBefore, 3);  // the room stays filled
    }
    grid->OnColWidthsChanged = nullptr;
  }
}

TEST_F(DBGridExInputTest, DoubleClickOnATitleBorderFitsTheColumn) {
  OptionEx(dghDblClickOptimizeColWidth, true);
  TColumnEx* name = UseColumns({"NAME", "ID"}, false)[0];
  name->SetWidth(200);
  screen.Process();
  const TRect r = grid->CellRect(grid->IndicatorOffset(), 0);
  screen.AdvanceClock(1000);
  screen.DoubleClick(At(grid, r.Right, (r.Top + r.Bottom) / 2));
  // "banana", "cherry" and "elder" are the widest texts: 6 characters of 6 pixels, with the
  // cell's margin of 4.
  EXPECT_LT(name->Width(), 200);
  EXPECT_EQ(name->Width(), 6 * 6 + 4);
  // The selected columns are fitted with the one whose border is clicked.
  TColumnEx* id = grid->Columns()->Items(1);
  name->SetWidth(200);
  id->SetWidth(200);
  grid->Selection()->Columns()->Select(id, false);
  screen.Process();
  screen.AdvanceClock(1000);
  screen.DoubleClick(At(grid, grid->CellRect(grid->IndicatorOffset(), 0).Right, (r.Top + r.Bottom) / 2));
  EXPECT_EQ(name->Width(), 6 * 6 + 4);
  EXPECT_EQ(id->Width(), 2 * 6 + 4) << "its title, ID, is its widest text";
}

// With AlwaysShowEditButton the fitted width holds the buttons the cell draws: none for a
// plain-text column's style, every extra button with its own width, the list's button.
TEST_F(DBGridExInputTest, DoubleClickOnATitleBorderFitsTheColumnWithItsButtons) {
  OptionEx(dghDblClickOptimizeColWidth, true);
  struct TCase {
    const char* Name;
    bool PickList;
    std::vector<int32_t> Extras;  // widths of the extra buttons (0: the edit-button width)
    int32_t Buttons;
  };
  const int32_t button = grid->EditButtonWidth();
  const TCase cases[] = {
      {"plain text", false, {}, 0},
      {"plain text and two extra buttons", false, {20, 0}, 20 + button},
      {"pick list and an extra button", true, {20}, button + 20},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TColumnEx* name = UseColumns({"NAME", "ID"}, false)[0];
    name->SetAlwaysShowEditButton(true);
    if (c.PickList) name->PickList()->Add("apple");
    for (const int32_t width : c.Extras) name->EditButtons()->Add()->SetWidth(width);
    name->SetWidth(200);
    screen.Process();
    ASSERT_EQ(grid->CellEditButtonsWidth(name), c.Buttons);
    const TRect r = grid->CellRect(grid->IndicatorOffset(), 0);
    screen.AdvanceClock(1000);
    screen.DoubleClick(At(grid, r.Right, (r.Top + r.Bottom) / 2));
    EXPECT_EQ(name->Width(), 6 * 6 + 4 + c.Buttons);
  }
}

TEST_F(DBGridExInputTest, SizingARowGivesEveryRowItsHeight) {
  grid->SetRowSizingAllowed(true);
  screen.Process();
  const int top = grid->TitleOffset();
  const TRect r = grid->CellRect(0, top);
  const int before = r.Height();
  const TPoint border = At(grid, (r.Left + r.Right) / 2, r.Bottom);
  screen.AdvanceClock(1000);
  screen.MouseDown(border);
  screen.MoveMouse({border.X, border.Y + 10});
  screen.MouseUp({border.X, border.Y + 10});
  EXPECT_EQ(grid->RowLines(), 0);
  EXPECT_EQ(grid->CellRect(0, top + 2).Height(), before + 10);
}

TEST_F(DBGridExInputTest, IndicatorCursorWithMultiSelect) {
  Option(dgMultiSelect, true);
  screen.MoveMouse(CellPoint(0, grid->TitleOffset()));
  EXPECT_EQ(screen.CursorName(), "RIGHTCUREH");
  const TRect t = grid->CellRect(grid->IndicatorOffset() + 1, 0);
  screen.MoveMouse(At(grid, (t.Left + t.Right) / 2, t.Bottom - 2));
  EXPECT_EQ(screen.CursorName(), "DOWNCUREH");
}

TEST_F(DBGridExInputTest, ClickingRecordsWithCtrlAndShiftSelects) {
  Option(dgMultiSelect, true);
  const int col = 0;  // the indicator: records, not cells
  const int top = grid->TitleOffset();
  Click(CellPoint(col, top + 1));
  EXPECT_EQ(grid->SelectedRows()->Count(), 1);
  screen.KeyDown(VK_CONTROL);
  Click(CellPoint(col, top + 3));
  screen.KeyUp(VK_CONTROL);
  EXPECT_EQ(grid->SelectedRows()->Count(), 2);
  // A plain click in a data cell of a selected row clears the selection on release
  // (pressed and moved, it would drag the selection instead).
  Click(CellPoint(grid->IndicatorOffset(), top + 3));
  EXPECT_EQ(grid->SelectedRows()->Count(), 0);
  // In the indicator a plain click selects that record alone.
  Click(CellPoint(col, top + 1));
  Click(CellPoint(col, top + 2));
  EXPECT_EQ(grid->SelectedRows()->Count(), 1);
}

// The click that brings the focus into the grid is an ordinary click, even on a selected
// record: it selects that record alone instead of holding the selection for a drag.
TEST_F(DBGridExInputTest, AClickThatBringsTheFocusSelectsTheRecordAlone) {
  auto* other = Make<TEdit>(0, 250, 100, 20);
  Option(dgMultiSelect, true);
  Option(dgRowSelect, true);
  const int top = grid->TitleOffset();
  Click(CellPoint(0, top + 1));
  screen.KeyDown(VK_CONTROL);
  Click(CellPoint(0, top + 3));
  screen.KeyUp(VK_CONTROL);
  ASSERT_EQ(grid->SelectedRows()->Count(), 2);
  Focus(other);
  Click(CellPoint(grid->IndicatorOffset(), top + 3));
  EXPECT_TRUE(grid->Focused());
  EXPECT_EQ(grid->SelectedRows()->Count(), 1);
  EXPECT_TRUE(grid->SelectedRows()->CurrentRowSelected());
  // Focused, the same click on a selected record clears the selection on release.
  Click(CellPoint(grid->IndicatorOffset(), top + 3));
  EXPECT_EQ(grid->SelectedRows()->Count(), 0);
}

TEST_F(DBGridExInputTest, DraggingOverCellsSelectsARectangleAndAPlainClickClearsIt) {
  const int top = grid->TitleOffset();
  const int first = grid->IndicatorOffset();
  screen.MouseDown(CellPoint(first, top));
  EXPECT_EQ(grid->Selection()->SelectionType(), gstNon);  // one cell is no selection
  screen.MoveMouse(CellPoint(first + 2, top + 2));
  screen.MouseUp(CellPoint(first + 2, top + 2));
  ASSERT_EQ(grid->Selection()->SelectionType(), gstRectangle);
  EXPECT_EQ(grid->Selection()->Rect()->GetLeftCol(), 0);
  EXPECT_EQ(grid->Selection()->Rect()->GetRightCol(), 2);
  EXPECT_EQ(Id(), 3);
  // Shift+click stretches it from the same anchor.
  screen.KeyDown(VK_SHIFT);
  Click(CellPoint(first + 3, top + 3));
  screen.KeyUp(VK_SHIFT);
  EXPECT_EQ(grid->Selection()->Rect()->GetRightCol(), 3);
  // Shift+Right with multi-select stretches by key; a plain Right clears.
  Option(dgMultiSelect, true);
  Press(VK_LEFT, {ssShift});
  EXPECT_EQ(grid->Selection()->Rect()->GetRightCol(), 2);
  Press(VK_RIGHT);
  EXPECT_EQ(grid->Selection()->SelectionType(), gstNon);
}

TEST_F(DBGridExInputTest, CellToolTipsShowOnlyCutOffTextAtOnce) {
  rows = MakeRows({"a", "a long name cut off"});
  ds = rows.get();
  source.SetDataSet(ds);
  TColumnEx* name = UseColumns({"ID", "NAME"}, false)[1];
  name->SetWidth(60);
  name->SetToolTips(true);
  grid->SetShowHint(true);
  HintManager().CancelHint();
  screen.Process();
  const int col = grid->IndicatorOffset() + 1;
  const int top = grid->TitleOffset();
  screen.MoveMouse(CellPoint(col, top));  // "a" fits
  screen.AdvanceClock(10);
  EXPECT_EQ(HintManager().HintText(), "");
  screen.MoveMouse(CellPoint(col, top + 1));
  screen.AdvanceClock(10);  // no pause over tool-tip cells
  EXPECT_EQ(HintManager().HintText(), "a long name cut off");
  // Ctrl held: none.
  HintManager().CancelHint();
  screen.KeyDown(VK_CONTROL);
  screen.MoveMouse(CellPoint(col, top));
  screen.MoveMouse(CellPoint(col, top + 1));
  screen.AdvanceClock(10);
  EXPECT_EQ(HintManager().HintText(), "");
  screen.KeyUp(VK_CONTROL);
  // A title's own hint wins, with its short part.
  HintManager().CancelHint();
  name->Title()->SetHint("Name|The person's name");
  screen.MoveMouse(CellPoint(col, 0));
  screen.AdvanceClock(1000);
  EXPECT_EQ(HintManager().HintText(), "Name");
  HintManager().CancelHint();
}

// With AlwaysShowEditButton a cell's tool tip leaves out the buttons the cell draws: a plain
// text column has none (its whole width is text, up to its right edge), extra buttons take
// their own widths (a mouse over them shows no tip).
TEST_F(DBGridExInputTest, CellToolTipsLeaveOutTheButtonsTheCellDraws) {
  rows = MakeRows({"abcdefghi", "a long name cut off"});
  ds = rows.get();
  source.SetDataSet(ds);
  TColumnEx* name = UseColumns({"ID", "NAME"}, false)[1];
  name->SetWidth(60);  // 56 pixels of text room: 9 characters of 6 pixels fit
  name->SetToolTips(true);
  name->SetAlwaysShowEditButton(true);
  grid->SetShowHint(true);
  screen.Process();
  const int col = grid->IndicatorOffset() + 1;
  const int top = grid->TitleOffset();
  auto tipAt = [&](int row, int32_t fromRight) {
    HintManager().CancelHint();
    const TRect r = grid->CellRect(col, row);
    screen.MoveMouse(At(grid, r.Right - fromRight, (r.Top + r.Bottom) / 2));
    screen.AdvanceClock(10);
    std::string text = HintManager().HintText();
    HintManager().CancelHint();
    return text;
  };
  ASSERT_EQ(grid->CellEditButtonsWidth(name), 0);
  EXPECT_EQ(tipAt(top, 30), "") << "fits the plain cell";
  EXPECT_EQ(tipAt(top + 1, 3), "a long name cut off") << "at the plain cell's right edge";
  name->EditButtons()->Add()->SetWidth(20);
  screen.Process();
  EXPECT_EQ(tipAt(top, 30), "abcdefghi") << "cut off by the extra button";
  EXPECT_EQ(tipAt(top + 1, 18), "") << "over the extra button";
  EXPECT_EQ(tipAt(top + 1, 22), "a long name cut off");
}

// A tool tip shows the text the cell shows (as its parameter events make it), and a word-wrapped
// cell whose lines all fit needs none.
TEST_F(DBGridExInputTest, CellToolTipsFollowTheCellsTextAndItsLines) {
  rows = MakeRows({"a", "a long name cut off"});
  ds = rows.get();
  source.SetDataSet(ds);
  TColumnEx* name = UseColumns({"ID", "NAME"}, false)[1];
  name->SetWidth(60);
  name->SetToolTips(true);
  grid->SetShowHint(true);
  const int col = grid->IndicatorOffset() + 1;
  const int top = grid->TitleOffset();
  int32_t tipWidth = 0;
  auto tipOver = [&](int row) {
    HintManager().CancelHint();
    screen.MoveMouse(CellPoint(col, row));
    screen.AdvanceClock(1000);
    std::string text = HintManager().HintText();
    tipWidth = HintManager().HintWindow() ? HintManager().HintWindow()->Width() : 0;
    HintManager().CancelHint();
    return text;
  };
  name->OnGetCellParams = [](TObject*, bool, TColCellParamsEx& params) {
    if (params.Text == "a") params.Text = "a, then a long remark";
  };
  screen.Process();
  EXPECT_EQ(tipOver(top), "a, then a long remark");
  name->OnGetCellParams = nullptr;

  // Four lines of 12 pixels: the long name breaks into three within the 56 pixels of text room.
  grid->SetRowLines(4);
  name->SetWordWrap(true);
  screen.Process();
  ASSERT_TRUE(grid->MultiLine());
  EXPECT_EQ(tipOver(top + 1), "");
  grid->SetRowLines(2);  // two lines: cut off
  screen.Process();
  EXPECT_EQ(tipOver(top + 1), "a long name cut off");
  EXPECT_LT(tipWidth, 19 * 6) << "broken into lines as wide as the cell's";  // 6 pixels a character
}

// A multi-level title's tool tip shows its own lowest level, over that level's band only, and
// a tool tip is measured and shown in the font of what it stands for.
TEST_F(DBGridExInputTest, TitleToolTipsShowTheirOwnLevelInTheTitleFont) {
  TColumnEx* name = UseColumns({"ID", "NAME"}, false)[1];
  name->SetWidth(40);
  name->Title()->SetCaption("Group|a long leaf caption");
  name->Title()->SetToolTips(true);
  TFont big;
  big.Assign(&grid->TitleFont());
  big.SetHeight(-20);
  name->Title()->SetFont(big);
  grid->SetUseMultiTitle(true);
  grid->SetShowHint(true);
  HintManager().CancelHint();
  screen.Process();
  const int col = grid->IndicatorOffset() + 1;
  const TRect title = grid->CellRect(col, 0);
  // Over the upper level: no tool tip.
  screen.MoveMouse(At(grid, (title.Left + title.Right) / 2, title.Top + 2));
  screen.AdvanceClock(10);
  EXPECT_EQ(HintManager().HintText(), "");
  screen.MoveMouse(At(grid, (title.Left + title.Right) / 2, title.Bottom - 3));
  screen.AdvanceClock(10);
  EXPECT_EQ(HintManager().HintText(), "a long leaf caption");
  ASSERT_NE(HintManager().HintWindow(), nullptr);
  EXPECT_EQ(HintManager().HintWindow()->Font().Height(), -20);
  TBitmap measure(8, 8);
  measure.Canvas().Font().Assign(&big);
  EXPECT_GE(HintManager().HintWindow()->Width(), measure.Canvas().TextWidth("a long leaf caption"));
  HintManager().CancelHint();
}

TEST_F(DBGridExInputTest, DraggingRecordsPastTheBottomScrollsOnTheTimer) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("n" + std::to_string(i));
  rows = MakeRows(names);
  ds = rows.get();
  source.SetDataSet(ds);
  Option(dgMultiSelect, true);
  screen.Process();
  TGridDrawInfo info;
  grid->CalcDrawInfo(info);
  const int onScreen = grid->DataLink()->RecordCount();
  screen.AdvanceClock(1000);
  screen.MouseDown(CellPoint(0, grid->TitleOffset()));
  // 12 pixels below the rows: 2 rows a tick, every 200 - 15 * 12 = 20 ms after the first 200.
  const TPoint below = At(grid, 5, info.Vert.GridBoundary - 1 + 12);
  screen.MoveMouse(below);
  EXPECT_EQ(Id(), onScreen);
  screen.AdvanceClock(199);
  EXPECT_EQ(Id(), onScreen);
  screen.AdvanceClock(1);
  EXPECT_EQ(Id(), onScreen + 2);
  screen.AdvanceClock(20);
  EXPECT_EQ(Id(), onScreen + 4);
  screen.MouseUp(below);
  screen.AdvanceClock(200);
  EXPECT_EQ(Id(), onScreen + 4);
  EXPECT_EQ(grid->SelectedRows()->Count(), onScreen + 4);
}

TEST_F(DBGridExInputTest, PressesInTheLowestPixelsOfTitlesSelectColumns) {
  Option(dgMultiSelect, true);
  screen.Process();
  auto bandPoint = [&](int dataCol) {
    const TRect r = grid->CellRect(grid->IndicatorOffset() + dataCol, 0);
    return At(grid, (r.Left + r.Right) / 2, r.Bottom - 2);
  };
  TDBGridExSelectionCols* cols = grid->Selection()->Columns();
  Click(bandPoint(1));
  ASSERT_EQ(grid->Selection()->SelectionType(), gstColumns);
  EXPECT_EQ(cols->Count(), 1);
  screen.KeyDown(VK_SHIFT);
  Click(bandPoint(3));
  screen.KeyUp(VK_SHIFT);
  EXPECT_EQ(cols->Count(), 3);
  screen.KeyDown(VK_CONTROL);
  Click(bandPoint(2));
  screen.KeyUp(VK_CONTROL);
  EXPECT_EQ(cols->Count(), 2);
  EXPECT_FALSE(cols->Contains(grid->Columns()->Items(2)));
  // Dragging along the band stretches the selection.
  screen.AdvanceClock(1000);
  screen.MouseDown(bandPoint(0));
  screen.MoveMouse(bandPoint(2));
  screen.MouseUp(bandPoint(2));
  EXPECT_EQ(cols->Count(), 3);
}

TEST_F(DBGridExInputTest, RightClickPopsTheColumnsOwnMenuElseTheGrids) {
  UseColumns({"ID", "NAME", "AMT"}, false);
  TPopupMenu gridMenu(nullptr);
  TPopupMenu columnMenu(nullptr);
  int gridPops = 0;
  int columnPops = 0;
  gridMenu.OnPopup = [&](TObject*) { ++gridPops; };
  columnMenu.OnPopup = [&](TObject*) { ++columnPops; };
  grid->SetPopupMenu(&gridMenu);
  grid->Columns()->Items(1)->SetPopupMenu(&columnMenu);
  const int withMenu = grid->IndicatorOffset() + 1;
  struct Case {
    const char* where;
    TPoint at;
    bool columnMenuPops;
  };
  const Case cases[] = {
      {"data cell", CellPoint(withMenu, 2), true},
      {"title", CellPoint(withMenu, 0), true},
      {"another column", CellPoint(withMenu - 1, 2), false},
      {"indicator", CellPoint(0, 2), false},
  };
  for (const Case& c : cases) {
    const int columnBefore = columnPops;
    const int gridBefore = gridPops;
    screen.AdvanceClock(1000);
    screen.Click(c.at, mbRight);
    screen.Process();
    EXPECT_EQ(columnPops - columnBefore, c.columnMenuPops ? 1 : 0) << c.where;
    EXPECT_EQ(gridPops - gridBefore, c.columnMenuPops ? 0 : 1) << c.where;
    if (c.columnMenuPops) {
      EXPECT_EQ(columnMenu.PopupComponent(), grid) << c.where;
      EXPECT_EQ(columnMenu.PopupPoint(), c.at) << c.where;
    }
  }
  // Without auto-popup the column's menu stays shut: the grid's shows.
  columnMenu.SetAutoPopup(false);
  screen.AdvanceClock(1000);
  screen.Click(CellPoint(withMenu, 2), mbRight);
  screen.Process();
  EXPECT_EQ(columnPops, 2);
  EXPECT_EQ(gridPops, 3);
  grid->SetPopupMenu(nullptr);

  // A menu two columns share, freed: cleared from both; a copied column takes the menu.
  auto* shared = new TPopupMenu(nullptr);
  grid->Columns()->Items(0)->SetPopupMenu(shared);
  grid->Columns()->Items(2)->Assign(grid->Columns()->Items(0));
  EXPECT_EQ(grid->Columns()->Items(2)->PopupMenu(), shared);
  delete shared;
  EXPECT_EQ(grid->Columns()->Items(0)->PopupMenu(), nullptr);
  EXPECT_EQ(grid->Columns()->Items(2)->PopupMenu(), nullptr);
  EXPECT_EQ(grid->Columns()->Items(1)->PopupMenu(), &columnMenu);
  grid->Columns()->Items(1)->SetPopupMenu(nullptr);
}

TEST_F(DBGridExInputTest, WheelMovesTheRecord) {
  Wheel(grid, -120);
  EXPECT_EQ(Id(), 2);
  Wheel(grid, 120);
  EXPECT_EQ(Id(), 1);
}

#if defined(CONTROLS_WITH_DATA)
// The keys over an engine table of 1,000 rows: the grid moves the table's cursor, appends and
// deletes through it, and searches it.
TEST_F(DBGridExInputTest, KeysOverAnEngineTableOfAThousandRows) {
  ostest::ScratchDir dir;
  TVARURUDatabase database(nullptr);
  database.SetDatabaseName("GridKeys");
  database.SetDirectory(dir.Path());
  TVARURUTable table(nullptr);
  table.SetDatabaseName("GridKeys");
  table.SetTableName("Rows");
  table.FieldDefs()->Add("ID", ftInteger);
  table.FieldDefs()->Add("NAME", ftString, 20);
  table.CreateTable();
  table.Open();
  for (int i = 1; i <= 1000; ++i) table.AppendRecord({Variant(i), Variant(Sjis("行") + std::to_string(i))});
  table.First();
  source.SetDataSet(&table);
  OptionEx(dghIncSearch, true);
  screen.Process();
  auto id = [&] { return table.FieldByName("ID")->AsInteger(); };
  Press(VK_END, {ssCtrl});
  EXPECT_EQ(id(), 1000);
  Press(VK_HOME, {ssCtrl});
  EXPECT_EQ(id(), 1);
  Press(VK_NEXT);
  EXPECT_EQ(id(), 1 + grid->VisibleRowCount());
  // Incremental search in the read-only grid.
  grid->SetReadOnly(true);
  grid->SetSelectedIndex(1);
  screen.Process();
  screen.TypeText(Sjis("行777"));
  EXPECT_EQ(id(), 777);
  Press(VK_ESCAPE);
  grid->SetReadOnly(false);
  // Down on the last row appends; Up cancels it.
  Press(VK_END, {ssCtrl});
  Press(VK_DOWN);
  EXPECT_EQ(table.State(), dsInsert);
  Press(VK_UP);
  EXPECT_EQ(table.State(), dsBrowse);
  // A confirmed delete of the current row.
  screen.AnswerMessageBox(IDOK);
  Press(VK_DELETE, {ssCtrl});
  EXPECT_EQ(table.RecordCount(), 999);
  source.SetDataSet(nullptr);
  table.Close();
}
#endif





}  // namespace
