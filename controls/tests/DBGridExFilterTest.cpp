#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/DbUtilsEx.h"
#include "platform/classlib/DateTimeText.h"
#include "controls/tests/DBGridExTestSupport.h"

namespace {

class DBGridExFilterTest : public DBGridExFixture {
 protected:
  // The grid over the rows with the filter row shown and the focus.
  void OpenWithFilterRow(int moreRows = 0) {
    Open(moreRows);
    grid->STFilter()->SetVisible(true);
    screen.Process();
    Focus(grid);
  }
  void Press(uint16_t vk, TShiftState shift = {}) {
    screen.PressKey(vk, shift);
    screen.Process();
  }
  void Type(std::string_view text) {
    screen.TypeText(text);
    screen.Process();
  }
  void Option(TDBGridOption option, bool on) {
    TDBGridOptions options = grid->Options();
    on ? options.Include(option) : options.Exclude(option);
    grid->SetOptions(options);
    screen.Process();
  }
  std::string FilterText(const char* field) { return grid->FieldColumns(field)->STFilter()->ExpressionStr(); }
  // A press in the filter cell of a data column.
  void ClickFilterCell(int dataCol) {
    const TRect r = grid->CellRect(dataCol + grid->IndicatorOffset(), grid->TitleOffset() - 1);
    screen.AdvanceClock(1000);
    screen.Click(At(grid, r.Left + 4, (r.Top + r.Bottom) / 2));
    screen.Process();
  }
  bool EditorFocused() { return grid->FilterEdit() && grid->FilterEdit()->Focused(); }
};

TEST_F(DBGridExFilterTest, RowLiesBetweenTitlesAndData) {
  Open();
  EXPECT_EQ(grid->TitleOffset(), 1);
  const int32_t dataTop = grid->CellRect(1, 1).Top;
  grid->STFilter()->SetVisible(true);
  screen.Process();
  EXPECT_EQ(grid->TitleOffset(), 2);
  EXPECT_EQ(grid->FixedRows(), 2);
  EXPECT_EQ(grid->GetCellType(1, 0).RowArea, 0);
  EXPECT_EQ(grid->GetCellType(1, 1).RowArea, 1);
  EXPECT_EQ(grid->GetCellType(1, 2).RowArea, 2);
  EXPECT_EQ(grid->GetCellType(1, 2).LocalRow, 0);
  EXPECT_EQ(grid->RowHeights(1), grid->DefaultRowHeight());
  EXPECT_EQ(grid->CellRect(1, 1).Top, dataTop);  // the filter row took the first data row's place

  // Its cells show the columns' texts in blue on the lightened fixed colour.
  grid->FieldColumns("NAME")->STFilter()->SetExpressionStr("~ab");
  grid->SetFixedColor(static_cast<TColor>(RGB(200, 160, 8)));
  EXPECT_EQ(ColorToRGB(grid->FilterColor()), RGB(225, 180, 9));
  bool shown = false;
  for (const TDrawOp& op : Repaint()) {
    if (op.Text != "~ab") continue;
    shown = true;
    EXPECT_EQ(op.TextColor, RGB(0, 0, 255));
    EXPECT_EQ(op.Rect.Top, grid->CellRect(2, 1).Top);  // in the filter cell of NAME
  }
  EXPECT_TRUE(shown);

  grid->STFilter()->SetVisible(false);
  screen.Process();
  EXPECT_EQ(grid->TitleOffset(), 1);
  EXPECT_EQ(grid->GetCellType(1, 1).RowArea, 2);
}

TEST_F(DBGridExFilterTest, UpOnTheFirstRecordOpensTheEditorAndItsKeysMoveIt) {
  OpenWithFilterRow();
  grid->SetSelectedIndex(1);
  Press(VK_UP);
  ASSERT_TRUE(grid->FilterEditing());
  EXPECT_EQ(grid->FilterCol(), 1);
  EXPECT_TRUE(EditorFocused());
  EXPECT_EQ(grid->FilterEdit()->BoundsRect(), grid->CellRect(2, 1));
  Type("b");

  // Right at the end of the text: the next cell, the text kept in the column's filter.
  Press(VK_RIGHT);
  EXPECT_EQ(grid->FilterCol(), 2);
  EXPECT_EQ(FilterText("NAME"), "b");
  EXPECT_EQ(grid->SelectedIndex(), 2);
  EXPECT_EQ(grid->FieldColumns("NAME")->STFilter()->Expression().Operator1, foLikeEx);
  Type(">2");
  Press(VK_LEFT);  // inside the text: the caret moves
  EXPECT_EQ(grid->FilterCol(), 2);
  Press(VK_HOME);  // to the start of the text
  EXPECT_EQ(grid->FilterCol(), 2);
  Press(VK_LEFT);  // at the start: the previous cell
  EXPECT_EQ(grid->FilterCol(), 1);
  EXPECT_EQ(FilterText("AMT"), ">2");
  EXPECT_EQ(grid->FilterEdit()->Text(), "b");  // the cell's text is reloaded
  Press(VK_RIGHT, {ssCtrl});
  EXPECT_EQ(grid->FilterCol(), 2);
  Press(VK_LEFT, {ssCtrl});
  EXPECT_EQ(grid->FilterCol(), 0);
  Press(VK_END, {ssCtrl});
  EXPECT_EQ(grid->FilterCol(), 2);
  Press(VK_HOME, {ssCtrl});
  EXPECT_EQ(grid->FilterCol(), 0);
  // Tab wraps round the cells; Shift+Tab goes back.
  Press(VK_TAB, {ssShift});
  EXPECT_EQ(grid->FilterCol(), 2);
  Press(VK_TAB);
  EXPECT_EQ(grid->FilterCol(), 0);
  Press(VK_UP);  // stays in the row
  EXPECT_TRUE(grid->FilterEditing());
  EXPECT_TRUE(EditorFocused());
  // F2: the caret to the end, nothing selected.
  Type("12");
  grid->FilterEdit()->SetSelStart(0);
  grid->FilterEdit()->SetSelLength(1);
  Press(VK_F2);
  EXPECT_EQ(grid->FilterEdit()->SelStart(), 2);
  EXPECT_EQ(grid->FilterEdit()->SelLength(), 0);

  // Hiding the row closes the editor.
  grid->STFilter()->SetVisible(false);
  screen.Process();
  EXPECT_FALSE(grid->FilterEditing());
  EXPECT_FALSE(grid->FilterEdit()->InplaceVisible());
}

TEST_F(DBGridExFilterTest, TabStaysOnTheOnlyCellAndNeedsTabsOption) {
  OpenWithFilterRow();
  grid->FieldColumns("ID")->STFilter()->SetVisible(false);
  grid->FieldColumns("AMT")->SetVisible(false);
  screen.Process();
  grid->SetSelectedIndex(1);
  Press(VK_UP);
  ASSERT_EQ(grid->FilterCol(), 1);
  Press(VK_TAB);
  EXPECT_EQ(grid->FilterCol(), 1);
  Press(VK_RIGHT, {ssCtrl});
  EXPECT_EQ(grid->FilterCol(), 1);
  EXPECT_TRUE(grid->FilterEditing());

  grid->FieldColumns("AMT")->SetVisible(true);
  Option(dgTabs, false);
  grid->SetSelectedIndex(1);
  Press(VK_UP);
  ASSERT_EQ(grid->FilterCol(), 1);
  Press(VK_TAB);
  EXPECT_EQ(grid->FilterCol(), 1);
  Press(VK_RIGHT);
  EXPECT_EQ(grid->FilterCol(), 2);
}

TEST_F(DBGridExFilterTest, EnterAppliesThroughOnApplyFilterElseTheDataService) {
  OpenWithFilterRow();
  int applied = 0;
  std::string seen;
  grid->OnApplyFilter = [&](TObject* sender) {
    ++applied;
    EXPECT_EQ(sender, grid);
    seen = grid->FieldColumns("ID")->STFilter()->GetExpressionAsText();
  };
  Press(VK_UP);
  Type(">=2");
  screen.TypeKey(VK_RETURN);
  screen.Process();
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(seen, ">= 2");
  EXPECT_TRUE(grid->FilterEditing());  // the editor stays on its cell
  EXPECT_EQ(grid->FilterEdit()->Text(), ">=2");

  // Without the event the data service's runs (nothing registers a feature object).
  grid->OnApplyFilter = nullptr;
  int serviced = 0;
  DBGridExDataService().OnApplyFilter = [&](TCustomDBGridEx* g, TDataSet* d, bool reopen) {
    ++serviced;
    EXPECT_EQ(g, grid);
    EXPECT_EQ(d, ds);
    EXPECT_TRUE(reopen);
  };
  screen.TypeKey(VK_RETURN);
  screen.Process();
  DBGridExDataService().OnApplyFilter = nullptr;
  EXPECT_EQ(serviced, 1);
  EXPECT_EQ(applied, 1);
  screen.TypeKey(VK_RETURN);  // no event, no feature object: nothing happens
  screen.Process();

  // A text that does not parse: the message, the text kept, no half condition.
  Type("x");
  EXPECT_THROW(grid->ApplyFilter(), EConvertError);
  EXPECT_EQ(FilterText("ID"), ">=2x");
  EXPECT_EQ(grid->FieldColumns("ID")->STFilter()->Expression().Operator1, foNonEx);
}

TEST_F(DBGridExFilterTest, DownLeavesTheRowForTheFirstVisibleRecord) {
  OpenWithFilterRow(30);
  for (int i = 0; i < 20; ++i) Press(VK_DOWN);
  const std::string top = grid->CellText(0, 0);
  ASSERT_NE(top, "1");  // the window has scrolled
  const int current = ds->FieldByName("ID")->AsInteger();
  Press(VK_UP);  // not on the first record: an ordinary move
  EXPECT_FALSE(grid->FilterEditing());
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), current - 1);
  grid->SetSelectedIndex(2);
  Press(VK_UP, {ssCtrl});
  ASSERT_TRUE(grid->FilterEditing());
  Press(VK_RIGHT, {ssCtrl});
  Press(VK_LEFT);
  ASSERT_EQ(grid->FilterCol(), 1);
  Press(VK_DOWN);
  EXPECT_FALSE(grid->FilterEditing());
  EXPECT_FALSE(grid->FilterEdit()->InplaceVisible());
  EXPECT_EQ(ds->FieldByName("ID")->AsString(), top);
  EXPECT_EQ(grid->SelectedIndex(), 1);
  EXPECT_TRUE(grid->Focused());

  // With Ctrl the record stays.
  Press(VK_DOWN);
  const int kept = ds->FieldByName("ID")->AsInteger();
  Press(VK_UP, {ssCtrl});
  Press(VK_DOWN, {ssCtrl});
  EXPECT_FALSE(grid->FilterEditing());
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), kept);
}

TEST_F(DBGridExFilterTest, PressesOpenAndCloseTheEditor) {
  OpenWithFilterRow();
  ClickFilterCell(2);
  ASSERT_TRUE(grid->FilterEditing());
  EXPECT_EQ(grid->FilterCol(), 2);
  EXPECT_EQ(grid->SelectedIndex(), 2);
  EXPECT_TRUE(EditorFocused());
  Type("3");
  // A press on a data cell closes the editor and keeps its text.
  const TRect data = grid->CellRect(1, 3);
  screen.AdvanceClock(1000);
  screen.Click(At(grid, data.Left + 3, data.Top + 3));
  screen.Process();
  EXPECT_FALSE(grid->FilterEditing());
  EXPECT_EQ(FilterText("AMT"), "3");
  EXPECT_TRUE(grid->Focused());
  // Reopened, the cell's text comes back.
  ClickFilterCell(2);
  EXPECT_EQ(grid->FilterEdit()->Text(), "3");
}

TEST_F(DBGridExFilterTest, SelectionKeepsTheEditorClosed) {
  OpenWithFilterRow();
  grid->Selection()->SelectAll();
  screen.Process();
  Press(VK_UP);
  EXPECT_FALSE(grid->FilterEditing());
  ClickFilterCell(1);
  EXPECT_FALSE(grid->FilterEditing());
  grid->StartEditFilter(1);
  EXPECT_FALSE(grid->FilterEditing());

  // A selection made while the editor is open closes it at the next layout.
  grid->Selection()->Clear();
  grid->StartEditFilter(1);
  ASSERT_TRUE(grid->FilterEditing());
  grid->Selection()->SelectAll();
  grid->GridLayoutChanged();
  screen.Process();
  EXPECT_FALSE(grid->FilterEditing());
  EXPECT_FALSE(grid->FilterEdit()->InplaceVisible());
}

TEST_F(DBGridExFilterTest, EditorFollowsItsColumnWhenColumnsMove) {
  OpenWithFilterRow();
  CustomColumns({"ID", "NAME", "AMT"});
  ClickFilterCell(1);
  Type("x");
  EXPECT_TRUE(grid->FilterTextChanged());  // told by the editor's change notice
  // NAME dragged to the right end by its title.
  const TRect title = grid->CellRect(2, 0);
  const TRect last = grid->CellRect(3, 0);
  const TPoint start = At(grid, (title.Left + title.Right) / 2, 5);
  const TPoint end = At(grid, (last.Left + last.Right) / 2, 5);
  screen.AdvanceClock(1000);
  screen.MouseDown(start);
  screen.MoveMouse({start.X + 10, start.Y});
  screen.MoveMouse(end);
  screen.MouseUp(end);
  screen.Process();
  ASSERT_EQ(grid->Columns()->Items(2)->FieldName(), "NAME");
  ASSERT_TRUE(grid->FilterEditing());
  EXPECT_EQ(grid->FilterCol(), 2);
  EXPECT_EQ(grid->FilterEdit()->BoundsRect(), grid->CellRect(3, 1));
  grid->StopEditFilter();
  EXPECT_EQ(FilterText("NAME"), "x");
  EXPECT_EQ(FilterText("AMT"), "");
}

TEST_F(DBGridExFilterTest, HolderAnswers) {
  OpenWithFilterRow();
  grid->StartEditFilter(0);
  EXPECT_FALSE(grid->InplaceEditorReadOnly());
  const TPoint p = At(grid, 40, 100);
  screen.AdvanceClock(1000);
  screen.Click(p);
  screen.Process();
  TPoint pos;
  uint32_t time = 0;
  grid->GetMouseDownInfo(pos, time);
  EXPECT_EQ(pos, p);
  EXPECT_NE(time, 0u);
  grid->GetMouseDownInfo(pos, time);  // handed out once
  EXPECT_EQ(time, 0u);
}

// The filter editor is a date-time edit without a mask: any text goes in, and its value is
// the date-time the text reads as. Reloading it from a column clears the value and hides the
// calendar button.
TEST_F(DBGridExFilterTest, EditorHoldsTheDateItsTextReadsAs) {
  OpenWithFilterRow();
  Press(VK_UP);
  Press(VK_RIGHT);  // on NAME, where a date is a text like any other
  ASSERT_EQ(grid->FilterCol(), 1);
  TInplaceFilterEditEx* editor = grid->FilterEdit();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Kind(), dtkCustomEx);
  EXPECT_FALSE(editor->EditButton().Visible());
  const TDateTime day = EncodeDate(2024, 5, 1);
  const std::string dayText = DateTimeToStr(day);
  Type(dayText);
  EXPECT_EQ(editor->Text(), dayText);
  ASSERT_FALSE(VarIsNullOrEmpty(editor->Value()));
  EXPECT_EQ(editor->Value().AsDateTime(), day);
  Type(" x");  // no longer a date: the text stays, the value goes
  EXPECT_EQ(editor->Text(), dayText + " x");
  EXPECT_TRUE(VarIsNullOrEmpty(editor->Value()));
  editor->SetText(dayText);
  EXPECT_EQ(editor->Value().AsDateTime(), day);
  editor->SetText(">=2");  // set from outside the same way
  EXPECT_EQ(editor->Text(), ">=2");
  EXPECT_TRUE(VarIsNullOrEmpty(editor->Value()));

  // Reloaded from the column: the column's text, no date, the button still hidden.
  editor->SetText(dayText);
  editor->EditButton().SetVisible(true);
  grid->FieldColumns("AMT")->STFilter()->SetExpressionStr(">5");
  Press(VK_RIGHT, TShiftState{ssCtrl});  // to the last filter cell
  ASSERT_EQ(grid->FilterCol(), 2);
  EXPECT_EQ(editor->Text(), ">5");
  EXPECT_TRUE(VarIsNullOrEmpty(editor->Value()));
  EXPECT_FALSE(editor->EditButton().Visible());
}

// A feature object that records what the grid's data service hands it.
class TRecordingFeatures : public TDatasetFeaturesEx {
 public:
  explicit TRecordingFeatures(std::vector<std::string>* calls) : calls_(calls) {}
  void ApplySorting(TCustomDBGridEx* grid, TDataSet* dataSet, bool isReopen) override {
    calls_->push_back("sort " + grid->Name() + " " + dataSet->Name() + (isReopen ? " reopen" : ""));
  }
  void ApplyFilter(TCustomDBGridEx* grid, TDataSet* dataSet, bool isReopen) override {
    calls_->push_back("filter " + grid->Name() + " " + dataSet->Name() + (isReopen ? " reopen" : ""));
  }

 private:
  std::vector<std::string>* calls_;
};

// A sort marker clicked with dghAutoSortMarking and no OnSortMarkingChanged reaches the data
// service: its event when set, else the feature object of the data set's class.
TEST_F(DBGridExFilterTest, SortMarkersAreAppliedThroughTheDataService) {
  Open();
  grid->SetName("Grid");
  ds->SetName("Rows");
  TDBGridExOptions options = grid->OptionsEx();
  options.Include(dghAutoSortMarking);
  grid->SetOptionsEx(options);
  grid->Columns()->Items(0)->Title()->SetTitleButton(true);
  screen.Process();
  const auto clickTitle = [&] {
    const TRect r = grid->CellRect(grid->IndicatorOffset(), 0);
    screen.AdvanceClock(1000);
    screen.Click(At(grid, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
    screen.Process();
  };
  std::vector<std::string> calls;
  clickTitle();  // nothing registered, no event: the marker changes, nothing else
  EXPECT_EQ(grid->Columns()->Items(0)->Title()->SortMarker(), smDownEx);

  RegisterDatasetFeaturesEx("TDataSet", std::make_unique<TRecordingFeatures>(&calls));
  clickTitle();
  EXPECT_EQ(calls, std::vector<std::string>{"sort Grid Rows reopen"});
  grid->ApplyFilter();  // the filter row's apply reaches the same object
  EXPECT_EQ(calls.back(), "filter Grid Rows reopen");

  calls.clear();
  int serviced = 0;
  DBGridExDataService().OnApplySorting = [&](TCustomDBGridEx* g, TDataSet* d, bool reopen) {
    ++serviced;
    EXPECT_EQ(g, grid);
    EXPECT_EQ(d, ds);
    EXPECT_TRUE(reopen);
  };
  clickTitle();
  EXPECT_EQ(serviced, 1);
  EXPECT_TRUE(calls.empty());  // the event takes the place of the feature object
  DBGridExDataService().OnApplySorting = nullptr;

  // The grid's own event, when assigned, keeps the service out.
  int own = 0;
  grid->OnSortMarkingChanged = [&](TObject*) { ++own; };
  clickTitle();
  EXPECT_EQ(own, 1);
  EXPECT_TRUE(calls.empty());
  UnregisterDatasetFeaturesEx("TDataSet");
}

}  // namespace
