/*
 * Drives a database lookup grid through keys, mouse, scroll messages and property calls, then
 * checks its key, text, size and recorded drawing. The fixture links a six-record in-memory data
 * set to a data source and the source to the grid, and prepares a special row that a test attaches
 * when it needs one. Input goes through a simulated screen whose clock the tests move by hand, so
 * timed searches and scrolling give fixed results. The expectations lean on the list's contents,
 * so a change to the records shifts the keys and scroll positions expected further down.
 */
#include "controls/DBLookupGridsEx.h"

#include <gtest/gtest.h>

#include "controls/tests/ControlsTestSupport.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/ScrollBars.h"

namespace {

// A list of ID (integer) and NAME (string of 60) over the in-memory data set.
std::unique_ptr<TMemDataSet> MakeNames() {
  // The field definitions go in before CreateDataSet, which builds the data set from them.
  auto ds = std::make_unique<TMemDataSet>(nullptr);
  ds->SetName("Names");
  ds->FieldDefs()->Add("ID", ftInteger);
  ds->FieldDefs()->Add("NAME", ftString, 60);
  ds->CreateDataSet();
  std::string longName;
  // 25 double-byte characters make 50 bytes: within the 60-byte field, yet longer than the 32
  // bytes a search text may reach.
  for (int i = 0; i < 25; ++i) longName += Sjis("日");
  int id = 1;
  for (const std::string& name : {std::string("apple"), std::string("apricot"), std::string("banana"), Sjis("日本語"),
                                  Sjis("日曜日"), longName}) {
    // IDs follow the order of the names: apple 1, apricot 2, banana 3, the two short Japanese
    // names 4 and 5, the long one 6. The tests compare keys with these numbers.
    ds->AppendRecord({Variant(id++), Variant(name)});
  }
  // Appending leaves the cursor on the last record, so it is put back on apple.
  ds->First();
  return ds;
}

class LookupGridTest : public ControlsExTest {
 protected:
  std::unique_ptr<TMemDataSet> names = MakeNames();
  std::unique_ptr<TDataSource> source = std::make_unique<TDataSource>(nullptr);
  std::unique_ptr<TSpecRowEx> specialRow;
  TDBLookupGridEx* grid = nullptr;
  int keyChanges = 0;

  void SetUp() override {
    ControlsExTest::SetUp();
    source->SetDataSet(names.get());
    grid = Make<TDBLookupGridEx>(10, 10, 200, 100);
    grid->SetListSource(source.get());
    grid->SetKeyField("ID");
    grid->SetListField("NAME");
    grid->SetRowCount(4);
    // Counts key changes, so a test can tell a move of the key from a mere scroll of the list.
    grid->OnKeyChanged = [this](TObject*) { ++keyChanges; };
    specialRow = std::make_unique<TSpecRowEx>(grid);
    // The row is only prepared here; a test shows it with SetVisible and SetSpecRow. Its value 0
    // is no record's ID, so key 0 can only mean the special row.
    specialRow->SetCellsText(Sjis("(全て)"));
    specialRow->SetValue(Variant(0));
    screen.Process();
  }
  void TearDown() override {
    // The host goes before the data source, and the data set lives on until the fixture's members
    // are destroyed, so the source does not outlast the data set it points to.
    host.reset();
    source.reset();
    ControlsExTest::TearDown();
  }
  void Press(uint16_t vk) {
    screen.PressKey(vk);
    screen.Process();
  }
  int Key() const { return grid->KeyValue().AsInteger(); }
  // gridRow counts the rows of the grid, not the records: with titles shown, 0 is the title row.
  // The point lies in the first column, 4 pixels from its left edge and at half the row's height.
  TPoint RowPoint(TDBLookupGridEx* g, int gridRow) {
    const TRect r = g->CellRect(0, gridRow);
    return g->ClientToScreen({r.Left + 4, (r.Top + r.Bottom) / 2});
  }
};

TEST_F(LookupGridTest, RowCountIsClampedAndTheHeightSnapsToWholeRows) {
  // The height for one row includes whatever the grid adds around its rows. Subtracting it from
  // the height for two rows cancels that part and leaves the height of a single row.
  const int32_t one = grid->HeightForRows(1);
  const int32_t row = grid->HeightForRows(2) - one;
  ASSERT_GT(row, 0);
  // Pairs of the count asked for and the count kept: 0 rises to 1, 500 falls to 100, and 100 and 4
  // lie in the range and stay.
  for (const auto& [asked, rows] : std::vector<std::pair<int, int>>{{0, 1}, {500, 100}, {100, 100}, {4, 4}}) {
    grid->SetRowCount(asked);
    EXPECT_EQ(grid->RowCount(), rows) << asked;
    EXPECT_EQ(grid->Height(), one + (rows - 1) * row) << asked;
  }
  // A height between rows snaps down to whole rows (at least one).
  grid->SetHeight(one + 2 * row + row / 2);
  // The height asked for was three and a half rows, so the half row is cut off.
  EXPECT_EQ(grid->RowCount(), 3);
  EXPECT_EQ(grid->Height(), one + 2 * row);
  grid->SetHeight(3);
  // Three pixels hold no row at all, but the count does not fall below one.
  EXPECT_EQ(grid->RowCount(), 1);
  EXPECT_EQ(grid->Height(), one);
  // Titles and the special row each add a row's height; the list rows stay.
  grid->SetRowCount(3);
  const int32_t client = grid->ClientHeight();
  EXPECT_EQ(client, 3 * row);
  grid->SetShowTitles(true);
  EXPECT_EQ(grid->RowCount(), 3);
  // The title's height is read from the grid because it may differ from a list row's; the special
  // row below adds exactly one list row.
  EXPECT_EQ(grid->ClientHeight(), client + grid->RowHeights(0));
  specialRow->SetVisible(true);
  grid->SetSpecRow(specialRow.get());
  EXPECT_EQ(grid->RowCount(), 3);
  EXPECT_EQ(grid->ClientHeight(), client + grid->RowHeights(0) + row);
  // HeightForRows takes list rows only and adds the titles and the special row itself, so the
  // argument is still 3.
  EXPECT_EQ(grid->Height(), grid->HeightForRows(3));
}

TEST_F(LookupGridTest, TheSpecialRowIsSelectedByItsValueAndByMovingUpPastTheFirstRow) {
  specialRow->SetVisible(true);
  grid->SetSpecRow(specialRow.get());
  grid->SetKeyValue(Variant(0));
  EXPECT_TRUE(grid->SpecRowCurrent());
  EXPECT_EQ(grid->LookupText(), Sjis("(全て)"));
  // Drawn in the highlight colours with a focus rectangle.
  std::vector<TDrawOp> ops = PaintOps(grid, dkFillRect);
  // Without titles the special row is grid row 0.
  const TRect specCell = grid->CellRect(0, 0);
  bool highlighted = false;
  for (const TDrawOp& op : ops) {
    // The right edge is left out of the comparison, so a fill of another width still counts.
    const bool onSpecRow = op.Rect.Top == specCell.Top && op.Rect.Bottom == specCell.Bottom && op.Rect.Left == specCell.Left;
    highlighted = highlighted || (onSpecRow && op.Brush.Color == ColorToRGB(clHighlight));
  }
  EXPECT_TRUE(highlighted);
  EXPECT_FALSE(PaintOps(grid, dkDrawFocusRect).empty());
  // Keys: Down leaves it for the first row, Up from the first row comes back to it.
  Focus(grid);
  Press(VK_DOWN);
  EXPECT_FALSE(grid->SpecRowCurrent());
  EXPECT_EQ(Key(), 1);
  EXPECT_EQ(grid->LookupText(), "apple");
  Press(VK_DOWN);
  EXPECT_EQ(Key(), 2);
  Press(VK_UP);
  EXPECT_EQ(Key(), 1);
  EXPECT_FALSE(grid->SpecRowCurrent());
  Press(VK_UP);
  EXPECT_TRUE(grid->SpecRowCurrent()) << "the list reports BOF";
  EXPECT_EQ(Key(), 0);
  Press(VK_END);
  EXPECT_EQ(Key(), 6);
  Press(VK_HOME);
  EXPECT_TRUE(grid->SpecRowCurrent());
  // Six key presses, six changes: 1, 2, 1, 0, 6, 0. The SetKeyValue(0) at the start is not
  // counted, because setting the key from code does not raise OnKeyChanged.
  EXPECT_EQ(keyChanges, 6);
  // A key missing from the list stands on the special row while it stands for such keys.
  grid->SetKeyValue(Variant(42));
  // 42 is neither a record's ID nor the special row's value; the row is current only because
  // ShowIfNotInKeyList is on by default.
  EXPECT_TRUE(grid->SpecRowCurrent());
  specialRow->SetShowIfNotInKeyList(false);
  grid->SetKeyValue(Variant(43));
  EXPECT_FALSE(grid->SpecRowCurrent());
  EXPECT_EQ(grid->LookupText(), "apple") << "the list goes to its first row";
}

TEST_F(LookupGridTest, TheKeysRowIsDrawnHighlighted) {
  grid->SetKeyValue(Variant(2));
  EXPECT_EQ(grid->LookupText(), "apricot");
  std::vector<TDrawOp> texts = PaintOps(grid, dkTextOut);
  // A cell's text may be drawn by either kind of operation, so both are gathered before the
  // search.
  for (const TDrawOp& op : PaintOps(grid, dkTextRect)) texts.push_back(op);
  int found = 0;
  for (const TDrawOp& op : texts) {
    if (op.Text == "apricot") {
      ++found;
      EXPECT_EQ(op.TextColor, ColorToRGB(clHighlightText));
    } else if (op.Text == "apple") {
      EXPECT_NE(op.TextColor, ColorToRGB(clHighlightText));
    }
  }
  // Guards the loop above: had apricot not been drawn, none of its colour checks would have run.
  EXPECT_EQ(found, 1);
}

TEST_F(LookupGridTest, ColumnsDrawTheirOwnSpecialCellsOnceAssigned) {
  grid->SetListField("ID;NAME");
  grid->SetListFieldIndex(1);
  // The cell text holds one part per column, split at semicolons and in column order.
  specialRow->SetCellsText(Sjis("0;(全て)"));
  specialRow->SetColor(clYellow);
  specialRow->SetVisible(true);
  grid->SetSpecRow(specialRow.get());
  // The key stands on banana, so the special row is not current and is filled with its own colours
  // instead of the highlight.
  grid->SetKeyValue(Variant(3));
  ASSERT_EQ(grid->Columns()->Count(), 2);
  auto* idColumn = dynamic_cast<TDBLookupGridColumnEx*>(grid->Columns()->Items(0));
  auto* nameColumn = dynamic_cast<TDBLookupGridColumnEx*>(grid->Columns()->Items(1));
  ASSERT_TRUE(idColumn && nameColumn);
  TGridColumnSpecCellEx* idCell = idColumn->SpecCell();
  TGridColumnSpecCellEx* nameCell = nameColumn->SpecCell();
  // Until assigned, each cell reads the special row: its cell text, colour and font.
  EXPECT_EQ(idCell->Text(), "0");
  EXPECT_EQ(nameCell->Text(), Sjis("(全て)"));
  EXPECT_EQ(nameCell->Color(), clYellow);
  // Reading a value through the special row must not mark it as assigned, or later changes to the
  // row would no longer reach the cell.
  EXPECT_FALSE(nameCell->TextAssigned() || nameCell->ColorAssigned() || nameCell->FontAssigned());
  nameCell->SetText(Sjis("すべて"));
  nameCell->SetColor(clAqua);
  nameCell->OwnFont().SetHeight(-20);
  EXPECT_TRUE(nameCell->FontAssigned());
  EXPECT_EQ(idCell->Color(), clYellow);

  const TRect idRect = grid->CellRect(0, grid->SpecGridRow());
  const TRect nameRect = grid->CellRect(1, grid->SpecGridRow());
  // Earlier recordings are dropped and a repaint is forced at once, so the loop sees only drawing
  // done after the cell was changed.
  screen.ClearRecordings();
  InvalidateRect(grid->Handle(), nullptr, true);
  UpdateWindow(grid->Handle());
  bool idDrawn = false;
  bool nameDrawn = false;
  TColorRef nameFill = 0;
  for (const TDrawOp& op : screen.Recording(grid->Handle()).CanvasOps(grid->Handle())) {
    // A later fill at the same corner replaces an earlier one, so nameFill ends as the colour left
    // on the screen.
    if (op.Kind == dkFillRect && op.Rect.Left == nameRect.Left && op.Rect.Top == nameRect.Top) nameFill = op.Brush.Color;
    if (op.Kind != dkTextRect && op.Kind != dkTextOut) continue;
    if (op.Text == "0" && op.Rect.Left >= idRect.Left && op.Rect.Right <= idRect.Right) idDrawn = true;
    if (op.Text == Sjis("すべて") && op.Rect.Left >= nameRect.Left && op.Font.Height == -20) nameDrawn = true;
  }
  EXPECT_TRUE(idDrawn);
  EXPECT_TRUE(nameDrawn);
  EXPECT_EQ(nameFill, ColorToRGB(clAqua));
  // Assign copies only what the source cell assigned.
  TDBGridColumnsEx copies(nullptr, CollectionItemClassOf<TDBLookupGridColumnEx>);
  auto* copy = static_cast<TDBLookupGridColumnEx*>(copies.Add());
  copy->Assign(nameColumn);
  EXPECT_TRUE(copy->SpecCell()->TextAssigned());
  EXPECT_EQ(copy->SpecCell()->Text(), Sjis("すべて"));
  EXPECT_EQ(copy->SpecCell()->Font().Height(), -20);
  auto* plain = static_cast<TDBLookupGridColumnEx*>(copies.Add());
  plain->Assign(idColumn);
  // The ID cell shows "0" only through the special row, so there is no text of its own to copy.
  EXPECT_FALSE(plain->SpecCell()->TextAssigned());
}

TEST_F(LookupGridTest, AMovedColumnTakesItsListFieldAndSpecialCellAlong) {
  grid->SetListField("ID;NAME");
  grid->SetListFieldIndex(1);
  specialRow->SetCellsText(Sjis("0;(全て)"));
  specialRow->SetVisible(true);
  grid->SetSpecRow(specialRow.get());
  grid->SetShowTitles(true);
  // The option set is a copy, so it has to be written back. In the VCL's database grid
  // dgColumnResize also lets the user drag columns.
  auto options = grid->Options();
  options.Include(dgColumnResize);
  grid->SetOptions(options);
  grid->SetKeyValue(Variant(3));
  screen.Process();
  ASSERT_EQ(grid->Columns()->Count(), 2);
  auto* idColumn = dynamic_cast<TDBLookupGridColumnEx*>(grid->Columns()->Items(0));
  ASSERT_NE(idColumn, nullptr);
  // The ID title dragged onto the NAME column.
  const TRect idTitle = grid->CellRect(0, 0);
  const TRect nameTitle = grid->CellRect(1, 0);
  const TPoint start = grid->ClientToScreen({(idTitle.Left + idTitle.Right) / 2, (idTitle.Top + idTitle.Bottom) / 2});
  // The drop point is 3 pixels inside the right edge of the NAME title, well past its middle, so
  // the column lands after NAME.
  const TPoint end = grid->ClientToScreen({nameTitle.Right - 3, (nameTitle.Top + nameTitle.Bottom) / 2});
  screen.MouseDown(start);
  screen.MoveMouse({start.X + 10, start.Y});
  screen.MoveMouse(end);
  screen.MouseUp(end);
  screen.Process();
  // Compares pointers: the column object itself has moved and was not built anew, so what was set
  // on it is kept.
  ASSERT_EQ(grid->Columns()->Items(1), idColumn);
  EXPECT_EQ(grid->ListField(), "NAME;ID");
  // NAME was field 1 and is now field 0. Had the index stayed 1, the lookup text would be "3"
  // instead of "banana".
  EXPECT_EQ(grid->ListFieldIndex(), 0) << "the text stays with NAME";
  EXPECT_EQ(grid->LookupText(), "banana");
  EXPECT_EQ(specialRow->CellsText(), Sjis("(全て);0"));
  EXPECT_EQ(idColumn->SpecCell()->Text(), "0");
  EXPECT_EQ(Key(), 3);
}

TEST_F(LookupGridTest, ItsOwnColumnsAreDefaultOnesAndGivenColumnsOutliveTheListFields) {
  grid->SetListField("ID;NAME");
  ASSERT_EQ(grid->Columns()->Count(), 2);
  EXPECT_EQ(grid->Columns()->State(), cstDefault);
  EXPECT_FALSE(grid->ColumnsCustomized());
  // A width set on one of them is the column's own, never the list field's display width.
  const int32_t displayWidth = names->FieldByName("NAME")->DisplayWidth();
  grid->Columns()->Items(1)->SetWidth(77);
  EXPECT_EQ(grid->Columns()->Items(1)->Width(), 77);
  EXPECT_EQ(names->FieldByName("NAME")->DisplayWidth(), displayWidth);
  // Given columns stay through new list fields and a reopened list; the text is ListField's.
  grid->Columns()->Clear();
  // Adding columns by hand turns the default set into a customized one, which SetListField then
  // leaves alone.
  for (const char* field : {"NAME", "ID"}) grid->Columns()->Add()->SetFieldName(field);
  EXPECT_TRUE(grid->ColumnsCustomized());
  grid->SetListField("ID");
  names->Close();
  names->Open();
  ASSERT_EQ(grid->Columns()->Count(), 2);
  EXPECT_EQ(grid->Columns()->Items(0)->FieldName(), "NAME");
  grid->SetKeyValue(Variant(3));
  // ListField is ID, so the text is the number, although the first column of the same record shows
  // banana.
  EXPECT_EQ(grid->LookupText(), "3");
  EXPECT_EQ(grid->CellText(0, grid->DataLink()->ActiveRecord()), "banana");
  // The special row's text is the cell of the text field's column.
  specialRow->SetCellsText(Sjis("(全て);0"));
  specialRow->SetVisible(true);
  grid->SetSpecRow(specialRow.get());
  grid->SetKeyValue(Variant(0));
  // ID stands in column 1 of the given columns, so the second cell, "0", is used, though ID is the
  // only list field.
  EXPECT_EQ(grid->SpecTextCell("ID", grid->TextIndex()), 1);
  EXPECT_EQ(grid->LookupText(), "0");
}

// The base grid's column move, as a drag of a title ends in it.
class TMovableLookupGridEx : public TDBLookupGridEx {
 public:
  using TDBLookupGridEx::TDBLookupGridEx;
  using TCustomGrid::MoveColumn;
};

TEST_F(LookupGridTest, AnIndexOutOfRangeMeansTheFirstFieldAndKeepsItThroughMoves) {
  auto codes = std::make_unique<TMemDataSet>(nullptr);
  codes->FieldDefs()->Add("ID", ftInteger);
  codes->FieldDefs()->Add("NAME", ftString, 20);
  codes->FieldDefs()->Add("CODE", ftString, 20);
  codes->CreateDataSet();
  codes->AppendRecord({Variant(1), Variant("apple"), Variant("A-1")});
  codes->First();
  // Declared after the data set, so it is destroyed before it.
  TDataSource codeSource(nullptr);
  codeSource.SetDataSet(codes.get());
  auto* moving = Make<TMovableLookupGridEx>(10, 120, 240, 60);
  specialRow->SetCellsText("0;none;-");
  specialRow->SetVisible(true);
  moving->SetSpecRow(specialRow.get());
  moving->SetListSource(&codeSource);
  moving->SetKeyField("ID");
  struct TCase {
    int index;     // ListFieldIndex set
    int from, to;  // the move, as data columns
    const char* field;
    const char* specCell;  // the special row's text for its value
  };
  // ListField "NAME;ID;CODE": -1 and 7 stand for NAME, the first.
  const TCase cases[] = {
      {-1, 0, 2, "NAME", "none"}, {-1, 1, 0, "NAME", "none"}, {-1, 1, 2, "NAME", "none"},
      {7, 0, 1, "NAME", "none"},  {7, 2, 0, "NAME", "none"},  {0, 0, 2, "NAME", "none"},
      {2, 2, 0, "CODE", "-"},     {2, 0, 1, "CODE", "-"},     {1, 1, 2, "ID", "0"},
  };
  for (const TCase& c : cases) {
    // A move reorders both the list field and the special cells, so both are put back before the
    // next case.
    moving->SetListField("NAME;ID;CODE");
    specialRow->SetCellsText("none;0;-");
    moving->SetListFieldIndex(c.index);
    ASSERT_STREQ(moving->ListTextField()->FieldName().c_str(), c.field) << c.index;
    moving->MoveColumn(c.from, c.to);
    const std::string where = std::to_string(c.index) + ": " + std::to_string(c.from) + " to " + std::to_string(c.to);
    ASSERT_NE(moving->ListTextField(), nullptr) << where;
    EXPECT_STREQ(moving->ListTextField()->FieldName().c_str(), c.field) << where;
    // TextIndex must point at the column that shows the text field after the move, not at its old
    // place.
    EXPECT_EQ(moving->Columns()->Items(moving->TextIndex())->FieldName(), c.field) << where;
    moving->SetKeyValue(Variant(1));
    EXPECT_EQ(moving->LookupText(), std::string(c.field) == "NAME" ? "apple" : std::string(c.field) == "ID" ? "1" : "A-1")
        << where;
    moving->SetKeyValue(Variant(0));
    EXPECT_EQ(moving->LookupText(), c.specCell) << where;
  }
  // The grid outlives this function while codeSource does not, so it is detached first.
  moving->SetListSource(nullptr);
}

// Fitted columns leave no horizontal bar, whatever lays the grid out again, so a grid sized
// for whole rows shows them all.
TEST_F(LookupGridTest, FittedColumnsKeepTheHorizontalBarAwayThroughLayouts) {
  TColumnDropDownBoxEx box(nullptr);
  // The test relies on fitting being on by default, so it stops here if that changes.
  ASSERT_TRUE(box.AutoFitColWidths());
  grid->ApplyDropDownBox(box);
  grid->SetRowCount(3);
  grid->SetListField("ID;NAME");  // new columns: the base grid lays itself out again
  grid->SetShowTitles(true);
  grid->SetKeyValue(Variant(2));
  screen.Process();
  EXPECT_EQ(grid->ScrollBars(), ssNone);
  // The window style is checked as well, since the property alone would not show a bar still
  // present on the window.
  EXPECT_EQ(GetWindowLong(grid->Handle(), GWL_STYLE) & WS_HSCROLL, 0);
  EXPECT_EQ(grid->Height(), grid->HeightForRows(3));
  EXPECT_EQ(grid->DataLink()->RecordCount(), 3) << "three whole rows in view";
  box.SetAutoFitColWidths(false);
  // The box's new setting is handed to the grid by applying the box again.
  grid->ApplyDropDownBox(box);
  screen.Process();
  EXPECT_EQ(grid->ScrollBars(), ssHorizontal);
}

TEST(SpecialRowCellsTest, JoinedCellsSplitBackAndMoveWithTheirColumns) {
  // The hard cases for joining: a separator or quotes inside a cell, empty cells at either end, a
  // leading tab, double-byte text, and no cells at all.
  const std::vector<std::vector<std::string>> cases = {
      {"a", "b"}, {"a;b", "c"}, {"say \"hi\"", ""}, {"", "x"}, {"\ttab", Sjis("日本")}, {},
  };
  for (const auto& cells : cases) EXPECT_EQ(SplitCellsTextEx(JoinCellsTextEx(cells)), cells) << JoinCellsTextEx(cells);
  TSpecRowEx row(nullptr);
  row.SetCellsText("a;b;c");
  row.MoveCell(0, 2);
  EXPECT_EQ(row.CellsText(), "b;c;a");
  row.MoveCell(2, 0);
  EXPECT_EQ(row.CellsText(), "a;b;c");
  row.SetCellsText("a");
  row.MoveCell(0, 2);  // past the text: empty cells stand before it
  // The text is first padded to three cells, a and two empty ones; moving a to the end leaves the
  // two empty ones in front.
  EXPECT_EQ(row.CellsText(), ";;a");
  row.MoveCell(2, 0);
  // Back in front, a is followed by two empty cells, and trailing empty cells are not written.
  EXPECT_EQ(row.CellsText(), "a");
}

TEST_F(LookupGridTest, IncrementalSearchWithTheSharedPauseAndDoubleByteText) {
  Focus(grid);
  screen.TypeText("ap");
  // Both apple and apricot begin with "ap"; the first match in list order wins until the next
  // letter tells them apart.
  EXPECT_EQ(Key(), 1);
  EXPECT_EQ(grid->SearchText(), "ap");
  screen.TypeText("r");
  EXPECT_EQ(Key(), 2) << "apr";
  screen.TypeText("x");
  EXPECT_EQ(grid->SearchText(), "apr") << "a letter that finds nothing is dropped";
  EXPECT_EQ(Key(), 2);
  screen.JumpClock(2001);
  screen.TypeText("b");
  EXPECT_EQ(Key(), 3) << "a pause of more than 2 s starts a new search";
  screen.JumpClock(2001);
  screen.TypeText(Sjis("日曜"));
  EXPECT_EQ(Key(), 5);
  EXPECT_EQ(grid->SearchText(), Sjis("日曜"));
  screen.TypeKey(VK_BACK);
  // Backspace empties the whole search text, not just its last character.
  EXPECT_EQ(grid->SearchText(), "");
  // The search text ends at 32 bytes, never inside a double-byte character.
  screen.JumpClock(2001);
  std::string many;
  for (int i = 0; i < 20; ++i) many += Sjis("日");
  screen.TypeText(many);
  EXPECT_EQ(Key(), 6);
  // Twenty characters are 40 bytes; the first 16 fill the 32 bytes and the rest are dropped. The
  // list's long name has 25 of them, so it still matches.
  EXPECT_EQ(grid->SearchText().size(), kLookupSearchMaxBytes);
  EXPECT_EQ(mbcs::CharCount(grid->SearchText()), 16u);
  // One pause for every lookup grid: a key in another grid keeps this search going.
  auto* other = Make<TDBLookupGridEx>(220, 10, 150, 100);
  other->SetListSource(source.get());
  other->SetKeyField("ID");
  other->SetListField("NAME");
  screen.JumpClock(2001);
  screen.TypeText("ap");
  screen.JumpClock(1500);
  // Sent straight to the other grid, so the focus stays where it is and the next letter typed
  // reaches the first grid.
  other->Perform(WM_CHAR, 'b', 0);
  screen.JumpClock(1000);
  screen.TypeText("r");
  // With a pause of its own the grid would start afresh with "r", find no name and stay on key 1.
  EXPECT_EQ(Key(), 2) << "2.5 s after this grid's last key, but 1 s after the other grid's";
}

TEST_F(LookupGridTest, APressSelectsTheRowAndAPressOnTheTitlesDoesNot) {
  grid->SetShowTitles(true);
  std::vector<TMouseButton> presses;
  grid->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState, int32_t, int32_t) { presses.push_back(b); };
  grid->SetKeyValue(Variant(1));
  // The number of fixed rows is also the grid row of the first record, so first + 1 is apricot.
  const int first = grid->FixedRows();
  screen.Click(RowPoint(grid, first + 1));
  EXPECT_EQ(Key(), 2);
  EXPECT_EQ(presses.size(), 1u);
  screen.Click(RowPoint(grid, 0));
  EXPECT_EQ(Key(), 2) << "the title row selects nothing";
  screen.Click(RowPoint(grid, first + 2), mbRight);
  EXPECT_EQ(Key(), 2) << "only the left button selects";
  ASSERT_EQ(presses.size(), 3u) << "every press raises OnMouseDown";
  EXPECT_EQ(presses[2], mbRight);
}

TEST_F(LookupGridTest, TheScrollBarAndTheWheelMoveTheListButNotTheKey) {
  grid->SetRowCount(3);
  grid->SetKeyValue(Variant(1));
  // fMask chooses the fields GetScrollInfo fills in, so it is set before the first call.
  TScrollInfo si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(grid->Handle(), SB_VERT, si));
  EXPECT_EQ(si.nMax, 5) << "record numbers 0 .. count - 1";
  EXPECT_EQ(si.nPage, 3u);
  EXPECT_EQ(si.nPos, 0);
  grid->Perform(WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(Key(), 1);
  // The data scrolls beneath the grid, so the grid's own top row stays right after the fixed rows.
  EXPECT_EQ(grid->TopRow(), grid->FixedRows());
  ASSERT_TRUE(GetScrollInfo(grid->Handle(), SB_VERT, si));
  EXPECT_EQ(si.nPos, 1) << "one row past the window";
  grid->Perform(WM_VSCROLL, SB_PAGEDOWN, 0);
  ASSERT_TRUE(GetScrollInfo(grid->Handle(), SB_VERT, si));
  // Six records less the three in view leave 3 as the furthest position; a page down stops there.
  EXPECT_EQ(si.nPos, 3) << "the last screenful";
  grid->Perform(WM_VSCROLL, MakeWParam(SB_THUMBPOSITION, 0), 0);
  ASSERT_TRUE(GetScrollInfo(grid->Handle(), SB_VERT, si));
  EXPECT_EQ(si.nPos, 0);
  Wheel(grid, -WHEEL_DELTA);
  ASSERT_TRUE(GetScrollInfo(grid->Handle(), SB_VERT, si));
  EXPECT_EQ(si.nPos, 1);
  EXPECT_EQ(Key(), 1) << "scrolling leaves the key";
  EXPECT_EQ(keyChanges, 0);
}

TEST_F(LookupGridTest, HoldingTheButtonOutsideScrollsARowPerTick) {
  specialRow->SetVisible(true);
  grid->SetSpecRow(specialRow.get());
  grid->SetRowCount(3);
  grid->SetKeyValue(Variant(2));
  const int first = grid->FirstListRow();
  // The active record counts from the top of the window, so it is added to the first list row,
  // which lies below the special row.
  const TRect row = grid->CellRect(0, first + grid->DataLink()->ActiveRecord());
  screen.MouseDown(grid->ClientToScreen({row.Left + 4, (row.Top + row.Bottom) / 2}));
  EXPECT_EQ(Key(), 2);
  // 10 pixels below the client area: a tick every 200 - 15 * 10 = 50 ms.
  screen.MoveMouse(grid->ClientToScreen({row.Left + 4, grid->ClientHeight() + 9}));
  // The move itself may already shift the key, so the ticks are counted from the key read here.
  const int afterMove = Key();
  screen.AdvanceClock(50);
  EXPECT_EQ(Key(), afterMove + 1);
  screen.AdvanceClock(100);
  // 100 ms are two more ticks, three in all since the move.
  EXPECT_EQ(Key(), afterMove + 3);
  // Far above: every tick at once (0 ms); past the first row comes the special row.
  screen.MoveMouse(grid->ClientToScreen({row.Left + 4, -40}));
  screen.AdvanceClock(200);
  EXPECT_TRUE(grid->SpecRowCurrent());
  screen.MouseUp(grid->ClientToScreen({row.Left + 4, -40}));
  // Read after the release, so only a timer still running could change the count during the next
  // 500 ms.
  const int changes = keyChanges;
  screen.AdvanceClock(500);
  EXPECT_EQ(keyChanges, changes) << "the release stops it";
}

TEST_F(LookupGridTest, ListAndKeyFieldsAreCheckedAgainstTheList) {
  EXPECT_THROW(grid->SetKeyField("MISSING"), EDatabaseError);
  // The rejected field leaves the list inactive until a valid key field is set.
  EXPECT_FALSE(grid->ListActive());
  grid->SetKeyField("ID");
  EXPECT_TRUE(grid->ListActive());
  // A fixed data source stands for a grid placed inside a control grid, where even an existing
  // field is refused as a new key.
  grid->DataLink()->SetDataSourceFixed(true);
  try {
    grid->SetKeyField("NAME");
    // Reached only when nothing was thrown; without it the test would pass silently.
    ADD_FAILURE() << "accepted inside a control grid";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), Sjis("指定された動作は DBCtrlGrid ではサポートされていません").c_str());
  }
  grid->DataLink()->SetDataSourceFixed(false);
  // Closing the list forgets its fields; opening it again binds them.
  names->Close();
  EXPECT_FALSE(grid->ListActive());
  EXPECT_EQ(grid->LookupText(), "");
  names->Open();
  // Neither field is set again here, so the names must have survived the close.
  EXPECT_TRUE(grid->ListActive());
}

}  // namespace
