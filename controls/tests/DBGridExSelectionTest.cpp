/*
 * Tests how a grid's selection object moves between no selection, records, a rectangle, columns
 * and everything. Each test starts from a freshly opened dataset with multi-select switched on,
 * changes the selection through its rectangle, column or record part, then reads the result back
 * as a type, a cell test or a grid rectangle. The parts share one selection type, so emptying the
 * active part must bring it back to gstNon. Dataset position matters too: bookmarks are obtained
 * by moving the cursor, and record selection acts on the current record.
 */
#include <gtest/gtest.h>

#include "controls/tests/DBGridExTestSupport.h"

namespace {

class DBGridExSelectionTest : public DBGridExFixture {
 protected:
  void SetUp() override {
    DBGridExFixture::SetUp();
    Open(3);  // six records, six columns' worth of indexes below
    // Multi-select has to be on before any test selects: the case table below expects a rectangle
    // to be refused without it.
    TDBGridOptions options = grid->Options();
    options.Include(dgMultiSelect);
    grid->SetOptions(options);
  }
  TDBGridExSelection* sel() { return grid->Selection(); }
  TColumnEx* col(int i) { return grid->Columns()->Items(i); }
  // Indexes come out in the selection's own order, so comparing with a literal vector checks the
  // sorting as well. They are read at call time and therefore reflect renumbering after a column
  // is deleted.
  std::vector<int> SelectedColumns() {
    std::vector<int> out;
    for (int i = 0; i < sel()->Columns()->Count(); ++i) out.push_back(sel()->Columns()->Items(i)->Index());
    return out;
  }
  // Leaves the dataset on the record it found, so a caller that depends on the current record must
  // reposition afterwards.
  TBookmark BookmarkOf(int id) {
    EXPECT_TRUE(ds->Locate("ID", Variant(id), {}));
    return ds->GetBookmark();
  }
};

TEST_F(DBGridExSelectionTest, WhichKindsMayBeMade) {
  struct Case {
    bool multi;
    bool rowSelect;
    TDBGridExAllowedSelections allowed;
    TDBGridExSelectionType type;
    bool can;
  };
  const TDBGridExAllowedSelections all{gstRecordBookmarks, gstRectangle, gstColumns, gstAll};
  // Row select rules out a rectangle but not records or everything. The last case has suitable
  // options and fails only because gstAll is missing from the allowed set.
  const Case cases[] = {
      {false, false, all, gstNon, true},         {false, false, all, gstRectangle, false},
      {true, false, all, gstRectangle, true},    {true, true, all, gstRectangle, false},
      {true, true, all, gstRecordBookmarks, true}, {true, true, all, gstAll, true},
      {true, false, {gstColumns}, gstAll, false},
  };
  for (const Case& c : cases) {
    TDBGridOptions options = grid->Options();
    // Both flags are set or cleared every time, since the options read from the grid still carry
    // the previous case's values.
    c.multi ? options.Include(dgMultiSelect) : options.Exclude(dgMultiSelect);
    c.rowSelect ? options.Include(dgRowSelect) : options.Exclude(dgRowSelect);
    grid->SetOptions(options);
    grid->SetAllowedSelections(c.allowed);
    EXPECT_EQ(grid->CanSelectType(c.type), c.can) << c.type;
  }
}

TEST_F(DBGridExSelectionTest, RectanglesByBookmark) {
  const TBookmark b2 = BookmarkOf(2);
  const TBookmark b4 = BookmarkOf(4);
  sel()->Rect()->Select(1, b2, false);
  EXPECT_EQ(sel()->SelectionType(), gstNon);  // one cell is no rectangle
  sel()->Rect()->Select(2, b4, true);
  EXPECT_EQ(sel()->SelectionType(), gstRectangle);
  struct Case {
    int col;
    int id;
    bool in;
  };
  // The rectangle spans columns 1 to 2 and records 2 to 4. The cases take both corners and an
  // inner cell, then one cell to the left, one below and one above.
  for (const Case& c : {Case{1, 2, true}, Case{2, 3, true}, Case{2, 4, true}, Case{0, 3, false}, Case{1, 5, false},
                        Case{1, 1, false}}) {
    EXPECT_EQ(sel()->DataCellSelected(c.col, BookmarkOf(c.id)), c.in) << c.col << "," << c.id;
  }
  // The lookups moved the cursor, and the rectangle is expressed in window rows, so the window
  // must start at record 1 again.
  ds->First();
  // Records 2 to 4 are rows 2 to 4 of the window, data columns 1 and 2 grid columns 2 and 3.
  EXPECT_EQ(sel()->SelectionToGridRect(), (TGridRect{2, 2, 3, 4}));
  // Selecting back onto the anchor with Shift ends the rectangle.
  sel()->Rect()->Select(1, b2, true);
  EXPECT_EQ(sel()->SelectionType(), gstNon);

  // Without a new rectangle the check after Close would pass trivially, as the type is already
  // gstNon here.
  sel()->Rect()->Select(2, b4, true);
  ds->Close();
  EXPECT_EQ(sel()->SelectionType(), gstNon);  // the link went inactive
  const char* messages[] = {"Error in function TDBGridExSelectionRect.CellSelected",
                            "Error in TDBGridExSelectionRect.GetBottomRow"};
  // FAIL returns from the test, so reaching the next block proves that the exception was thrown.
  try {
    sel()->Rect()->CellSelected(0, b2);
    FAIL();
  } catch (const EInvalidGridOperation& e) {
    EXPECT_STREQ(e.what(), messages[0]);
  }
  try {
    sel()->Rect()->GetBottomRow();
    FAIL();
  } catch (const EInvalidGridOperation& e) {
    EXPECT_STREQ(e.what(), messages[1]);
  }
}

TEST_F(DBGridExSelectionTest, ColumnsStaySortedAndShiftExtendsFromTheAnchor) {
  sel()->Columns()->Select(col(2), false);
  // Column 0 is added after column 2 yet is listed first.
  sel()->Columns()->InvertColumn(col(0));
  EXPECT_EQ(SelectedColumns(), (std::vector<int>{0, 2}));
  sel()->Columns()->InvertColumn(col(0));
  sel()->Columns()->InvertColumn(col(2));
  EXPECT_EQ(sel()->SelectionType(), gstNon);  // Ctrl on the only selected column

  // Three more columns to walk over.
  grid->Columns()->BeginUpdate();
  for (const char* name : {"ID", "NAME", "AMT"}) grid->Columns()->Add()->SetFieldName(name);
  grid->Columns()->EndUpdate();
  // Fatal on purpose, because the steps below index columns 3 and 4.
  ASSERT_EQ(grid->Columns()->Count(), 6);
  sel()->Columns()->Select(col(2), false);
  sel()->Columns()->SelectShift(col(4));
  EXPECT_EQ(SelectedColumns(), (std::vector<int>{2, 3, 4}));
  // Back left past the anchor: what the first extension added goes, the left side comes.
  sel()->Columns()->SelectShift(col(0));
  EXPECT_EQ(SelectedColumns(), (std::vector<int>{0, 1, 2}));
  // The anchor is still column 2: had the previous Shift moved it to 0, the result would be 0 to
  // 3.
  sel()->Columns()->SelectShift(col(3));
  EXPECT_EQ(SelectedColumns(), (std::vector<int>{2, 3}));
  // Data columns 2 and 3 are grid columns 3 and 4, and the rows start at 0, unlike the record
  // rectangle above.
  EXPECT_EQ(sel()->SelectionToGridRect(), (TGridRect{3, 0, 4, grid->RowCount()}));
  EXPECT_TRUE(sel()->DataCellSelected(3, BookmarkOf(1)));
  EXPECT_FALSE(sel()->DataCellSelected(1, BookmarkOf(1)));
  grid->Columns()->Delete(3);
  // The former column 4 now has index 3 and must not inherit the deleted column's selection.
  sel()->Columns()->Refresh();
  EXPECT_EQ(SelectedColumns(), (std::vector<int>{2}));
}

TEST_F(DBGridExSelectionTest, RecordsAllAndClearing) {
  ds->First();
  grid->SelectedRows()->SetCurrentRowSelected(true);
  EXPECT_EQ(sel()->SelectionType(), gstRecordBookmarks);
  EXPECT_TRUE(sel()->DataCellSelected(0, ds->GetBookmark()));
  grid->SelectedRows()->SetCurrentRowSelected(false);
  EXPECT_EQ(sel()->SelectionType(), gstNon);  // the last one left

  grid->SelectedRows()->SetCurrentRowSelected(true);
  sel()->SelectAll();
  EXPECT_EQ(sel()->SelectionType(), gstAll);
  EXPECT_EQ(grid->SelectedRows()->Count(), 0);  // the records gave way
  EXPECT_EQ(sel()->SelectionToGridRect(), (TGridRect{0, 0, grid->ColCount(), grid->RowCount()}));

  // Removing multi-select clears the selection (under dghClearSelection).
  sel()->Clear();
  grid->SelectedRows()->SetCurrentRowSelected(true);
  TDBGridOptions options = grid->Options();
  options.Exclude(dgMultiSelect);
  grid->SetOptions(options);
  EXPECT_EQ(grid->SelectedRows()->Count(), 0);
  EXPECT_EQ(sel()->SelectionType(), gstNon);
  // With nothing selected, all four coordinates are -1.
  EXPECT_EQ(sel()->SelectionToGridRect(), (TGridRect{-1, -1, -1, -1}));
}

// Columns freed while selected (one by one, as a program frees them, or through the
// collection) leave the column selection; when none is left nothing stays selected and the
// editor opens again.
TEST_F(DBGridExSelectionTest, FreedColumnsLeaveTheColumnSelection) {
  CustomColumns({"ID", "NAME", "AMT", "ID"});
  sel()->Columns()->Select(col(0), false);
  sel()->Columns()->SelectShift(col(2));
  ASSERT_EQ(SelectedColumns(), (std::vector<int>{0, 1, 2}));
  // Frees the object directly, bypassing the collection's Delete. The selected columns 0 and 2
  // remain and are renumbered 0 and 1.
  delete col(1);
  screen.Process();
  EXPECT_EQ(SelectedColumns(), (std::vector<int>{0, 1}));
  EXPECT_EQ(sel()->SelectionType(), gstColumns);
  // Index 1 is now the third original column. The fourth was never selected and outlives these
  // deletions, leaving the editor a cell to open on.
  grid->Columns()->Delete(1);
  delete col(0);
  screen.Process();
  EXPECT_EQ(sel()->SelectionType(), gstNon);
  EXPECT_EQ(sel()->Columns()->Count(), 0);
  grid->SetFocus();
  screen.Process();
  screen.PressKey(VK_F2);
  EXPECT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Visible());
}

}  // namespace
