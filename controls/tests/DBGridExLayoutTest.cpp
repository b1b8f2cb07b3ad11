#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "controls/tests/DBGridExTestSupport.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ScrollBars.h"

namespace {

class DBGridExLayoutTest : public DBGridExFixture {};

// The headless font is 12 pixels: "Wg" is 12 high.
TEST_F(DBGridExLayoutTest, RowHeightFollowsFontLinesAndFitting) {
  Open();
  struct Case {
    int rowHeight;
    int rowLines;
    bool flat;
    bool rowLinesOption;
    bool fit;
    int32_t want;
  };
  const Case cases[] = {
      {0, 0, false, true, false, 12 + 3 + 1},  // font height, spacing and the line
      {0, 0, true, true, false, 12 + 1 + 1},   // flat rows are closer
      {0, 0, false, false, false, 12 + 3},     // no row lines
      {30, 0, false, true, false, 30},
      {4, 2, false, true, false, 2 * 12 + 4},  // lines of the font plus RowHeight
      {30, 0, false, true, true, 2 * 12 + 4},  // 26 is 2 lines and 2 pixels: down to 2 lines
      {35, 0, false, true, true, 3 * 12 + 4},  // 31 is 2 lines and 7 pixels: up to 3 lines
      {10, 0, false, true, true, 12 + 4},      // less than a line becomes one line
  };
  for (const Case& c : cases) {
    grid->BeginLayout();
    TDBGridOptions options = grid->Options();
    if (c.rowLinesOption) {
      options.Include(dgRowLines);
    } else {
      options.Exclude(dgRowLines);
    }
    grid->SetOptions(options);
    grid->SetFlat(c.flat);
    TDBGridExOptions ex = grid->OptionsEx();
    if (c.fit) {
      ex.Include(dghFitRowHeightToText);
    } else {
      ex.Exclude(dghFitRowHeightToText);
    }
    grid->SetOptionsEx(ex);
    grid->SetRowHeight(c.rowHeight);
    grid->SetRowLines(c.rowLines);
    grid->EndLayout();
    EXPECT_EQ(grid->DefaultRowHeight(), c.want) << c.rowHeight << "/" << c.rowLines << " fit " << c.fit;
    // Edit buttons are a scroll bar wide (16) unless a row is too low for one (up to 24).
    EXPECT_EQ(grid->EditButtonWidth(), c.want <= 24 ? c.want : 16) << c.want;
    if (c.fit) {
      EXPECT_EQ(grid->RowHeight(), 4);
      EXPECT_EQ(grid->RowLines(), (c.want - 4) / 12);
    }
  }
}

TEST_F(DBGridExLayoutTest, TitleHeightAndNegativeSettings) {
  Open();
  EXPECT_EQ(grid->RowHeights(0), 12 + 4);
  grid->SetTitleLines(2);
  EXPECT_EQ(grid->RowHeights(0), 2 * 12 + 2 + 1);
  grid->SetTitleLines(0);
  grid->SetTitleHeight(0);
  EXPECT_EQ(grid->RowHeights(0), 16);

  grid->SetFrozenCols(1);
  grid->SetFooterRowCount(1);
  grid->SetFrozenCols(-1);
  grid->SetFooterRowCount(-3);
  grid->SetRowHeight(-5);
  grid->SetRowLines(-2);
  EXPECT_EQ(grid->FrozenCols(), 1);
  EXPECT_EQ(grid->FooterRowCount(), 1);
  EXPECT_EQ(grid->RowHeight(), 0);
  EXPECT_EQ(grid->RowLines(), 0);
}

TEST_F(DBGridExLayoutTest, NewGridAndRowSelectOptions) {
  Open();
  EXPECT_TRUE(grid->Options().Contains(dgTitles));
  EXPECT_TRUE(grid->Options().Contains(dgIndicator));
  EXPECT_EQ(grid->FooterRowCount(), 0);
  EXPECT_EQ(grid->OptionsEx(), (TDBGridExOptions{dghFixed3D, dghHighlightFocus, dghClearSelection}));
  TDBGridOptions options = grid->Options();
  options.Include(dgRowSelect);
  options.Include(dgAlwaysShowEditor);
  grid->SetOptions(options);
  EXPECT_TRUE(grid->Options().Contains(dgRowSelect));
  EXPECT_FALSE(grid->Options().Contains(dgEditing));
  EXPECT_FALSE(grid->Options().Contains(dgAlwaysShowEditor));
}

TEST_F(DBGridExLayoutTest, FrozenColumnsCountHiddenOnesInside) {
  Open();
  grid->SetFrozenCols(1);
  EXPECT_EQ(grid->FixedCols(), 2);  // indicator and ID
  grid->Columns()->Items(0)->SetVisible(false);
  // ID is hidden: NAME is the one frozen visible column, ID still inside the frozen area.
  EXPECT_EQ(grid->FixedCols(), 3);
  EXPECT_EQ(grid->VisibleColumns().size(), 2u);
  EXPECT_EQ(grid->ColWidths(1), 0);  // hidden (its line is not drawn either)
  grid->Columns()->Items(0)->SetVisible(true);
  grid->Columns()->Items(1)->SetVisible(false);
  // The hidden NAME follows the frozen area directly.
  EXPECT_EQ(grid->FixedCols(), 3);
}

// A hidden column takes no room, nor does its line: the next visible column follows the line
// of the one before, a multi-level caption over it is as wide as its visible columns, and
// fitted widths fill the client area exactly.
TEST_F(DBGridExLayoutTest, HiddenColumnsTakeNoRoom) {
  struct Case {
    int hidden;  // data column
    bool lines;
  };
  const Case cases[] = {{0, true}, {1, true}, {2, true}, {1, false}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hidden) + (c.lines ? " with lines" : " without lines"));
    Open();
    CustomColumns({"ID", "NAME", "AMT"});
    const int32_t widths[] = {70, 60, 50};
    grid->BeginLayout();
    for (int i = 0; i < 3; ++i) {
      TColumnEx* column = grid->Columns()->Items(i);
      column->SetWidth(widths[i]);
      column->Title()->SetCaption(std::string("A|") + column->FieldName());
    }
    grid->Columns()->Items(c.hidden)->SetVisible(false);
    TDBGridOptions options = grid->Options();
    if (c.lines) {
      options.Include(dgColLines);
    } else {
      options.Exclude(dgColLines);
    }
    grid->SetOptions(options);
    grid->SetUseMultiTitle(true);
    grid->EndLayout();
    screen.Process();
    const int32_t lw = c.lines ? grid->GridLineWidth() : 0;
    std::vector<int32_t> shown;  // grid columns of the visible data columns
    int32_t want = -lw;          // the caption over all three
    for (int i = 0; i < 3; ++i) {
      if (i == c.hidden) continue;
      shown.push_back(i + 1);
      want += widths[i] + lw;
    }
    EXPECT_EQ(grid->CellRect(shown[1], 1).Left, grid->CellRect(shown[0], 1).Right + lw);
    ASSERT_NE(grid->HeadTree()->Child, nullptr);
    EXPECT_EQ(grid->HeadTree()->Child->Text, "A");
    EXPECT_EQ(grid->HeadTree()->Child->Width, want);
    // The caption's background as painted, the fill just before its text.
    TRect fill;
    TRect caption;
    for (const TDrawOp& op : Repaint()) {
      if (op.Kind == dkFillRect) fill = op.Rect;
      if ((op.Kind == dkTextRect || op.Kind == dkDrawText) && op.Text == "A") caption = fill;
    }
    EXPECT_EQ(caption.Left, grid->CellRect(shown[0], 0).Left);
    EXPECT_EQ(caption.Width(), want);

    grid->SetAutoFitColWidths(true);
    screen.Process();
    EXPECT_EQ(grid->CellRect(shown[1], 1).Left, grid->CellRect(shown[0], 1).Right + lw);
    EXPECT_EQ(grid->CellRect(shown[1], 1).Right + lw, grid->ClientWidth());
    delete grid;
    grid = nullptr;
    source.SetDataSet(nullptr);
  }
}

TEST_F(DBGridExLayoutTest, FooterRowsSitAtTheBottom) {
  Open(20);
  grid->SetFooterRowCount(2);
  const int records = grid->DataLink()->RecordCount();
  // Titles, the data rows, the spacer and two footers.
  EXPECT_EQ(grid->RowCount(), 1 + records + 1 + 2);
  EXPECT_EQ(RowsExtent(), grid->ClientHeight());
  EXPECT_EQ(grid->GetCellType(1, grid->RowCount() - 1).RowArea, 4);
  EXPECT_EQ(grid->GetCellType(1, grid->RowCount() - 1).LocalRow, 1);
  EXPECT_EQ(grid->GetCellType(1, 1 + records).RowArea, 3);
  EXPECT_EQ(grid->GetCellType(0, 1).ColKind, 0);
  try {
    grid->GetCellType(1, grid->RowCount());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Algorithm error in VUzavevOZOvodIr.GetCellType");
  }
  // Fewer records than rows: the spacer grows, the footers stay at the bottom.
  ds->SetFilterText("ID < 3");
  ds->SetFiltered(true);
  EXPECT_EQ(grid->RowCount(), 1 + 2 + 1 + 2);
  EXPECT_EQ(RowsExtent(), grid->ClientHeight());
}

TEST_F(DBGridExLayoutTest, AutoFitFillsTheRoomExactly) {
  Open();
  grid->Columns()->Items(0)->SetMaxWidth(40);
  grid->SetAutoFitColWidths(true);
  screen.Process();  // the vertical bar took its room: laid out again, later
  const int32_t room = grid->ClientWidth() - 11 - 3 - 1;  // indicator, three column lines, one more
  int32_t total = 0;
  for (int i = 0; i < grid->Columns()->Count(); ++i) total += grid->ColWidths(i + 1);
  EXPECT_EQ(total, room);
  EXPECT_EQ(grid->ColWidths(1), 40);  // held by its limit
  EXPECT_EQ(grid->ScrollBars(), ssNone);
  grid->SetBounds(0, 0, 400, 200);
  screen.Process();
  total = 0;
  for (int i = 0; i < grid->Columns()->Count(); ++i) total += grid->ColWidths(i + 1);
  EXPECT_EQ(total, grid->ClientWidth() - 15);
  grid->SetAutoFitColWidths(false);
  EXPECT_EQ(grid->ScrollBars(), ssHorizontal);
}

// A hidden current column gives way to the first visible one.
TEST_F(DBGridExLayoutTest, AHiddenCurrentColumnGivesWayToTheFirstVisibleOne) {
  Open();
  CustomColumns({"ID", "NAME", "AMT"});
  grid->SetSelectedIndex(2);
  grid->Columns()->Items(2)->SetVisible(false);
  EXPECT_EQ(grid->SelectedIndex(), 0);
  grid->Columns()->Items(0)->SetVisible(false);
  EXPECT_EQ(grid->SelectedIndex(), 1);
}

// On a fitted grid a width set on a column, by the program or by the user's sizing, is
// taken from its right neighbour: the column gets it and the columns still fill the room.
TEST_F(DBGridExLayoutTest, AWidthSetOnAFittedColumnIsTakenFromItsNeighbour) {
  Open();
  CustomColumns({"ID", "NAME", "AMT"});
  grid->SetAutoFitColWidths(true);
  screen.Process();
  auto widths = [&] {
    std::vector<int32_t> w;
    for (int i = 0; i < 3; ++i) w.push_back(grid->Columns()->Items(i)->Width());
    return w;
  };
  for (const bool byUser : {false, true}) {
    SCOPED_TRACE(byUser ? "the user" : "the program");
    const std::vector<int32_t> before = widths();
    if (byUser) {
      const TRect r = grid->CellRect(grid->IndicatorOffset(), 0);
      const TPoint border = At(grid, r.Right, (r.Top + r.Bottom) / 2);
      screen.AdvanceClock(1000);
      screen.MouseDown(border);
      screen.MoveMouse({border.X + 20, border.Y});
      screen.MouseUp({border.X + 20, border.Y});
    } else {
      grid->Columns()->Items(0)->SetWidth(before[0] + 20);
    }
    screen.Process();
    const std::vector<int32_t> after = widths();
    // Within the fitting's rounding.
    EXPECT_NEAR(after[0], before[0] + 20, 2);
    EXPECT_NEAR(after[1], before[1] - 20, 2);
    EXPECT_NEAR(after[2], before[2], 1);
    EXPECT_NEAR(after[0] + after[1] + after[2], before[0] + before[1] + before[2], 2);
    EXPECT_EQ(grid->ColWidths(1), after[0]);
  }
}

TEST_F(DBGridExLayoutTest, OneLayoutPerLockAndOneDeferredMessage) {
  Open();
  const int passes = grid->LayoutPasses();
  grid->BeginLayout();
  grid->SetFrozenCols(1);
  grid->SetFooterRowCount(1);
  grid->GridLayoutChanged();
  EXPECT_EQ(grid->LayoutPasses(), passes);
  grid->EndLayout();
  EXPECT_EQ(grid->LayoutPasses(), passes + 1);
  EXPECT_EQ(grid->FixedCols(), 2);

  grid->DeferLayout();
  grid->DeferLayout();
  int queued = 0;
  TMsg msg;
  while (PeekMessage(msg, grid->Handle(), WM_DEFERREDLAYOUTEX, WM_DEFERREDLAYOUTEX, PM_REMOVE)) ++queued;
  EXPECT_EQ(queued, 1);
  grid->DeferLayout();
  screen.Process();
  EXPECT_EQ(grid->LayoutPasses(), passes + 2);
}

// A column title in a font larger than the grid's title font: the title row grows to it (and
// to its lines), as the multi-level titles do, and shrinks again with the font; the caption is
// drawn whole inside the row.
TEST_F(DBGridExLayoutTest, TheTallestColumnTitleFontSetsTheTitleRow) {
  Open();
  CustomColumns({"ID", "NAME"});
  ASSERT_EQ(grid->RowHeights(0), 12 + 4);
  TColumnTitleEx* title = grid->Columns()->Items(1)->Title();
  title->Font().SetHeight(-20);
  EXPECT_EQ(grid->RowHeights(0), 20 + 4);
  const std::vector<TDrawOp> ops = Repaint();
  const auto caption = std::find_if(ops.begin(), ops.end(), [&](const TDrawOp& op) {
    return (op.Kind == dkTextRect || op.Kind == dkDrawText || op.Kind == dkTextOut) && op.Text == "NAME";
  });
  ASSERT_NE(caption, ops.end());
  EXPECT_EQ(caption->Font.Height, -20);
  const TRect cell = grid->CellRect(2, 0);
  EXPECT_GE(cell.Height(), 20 + 4);
  EXPECT_LE(caption->Rect.Bottom, cell.Bottom);
  grid->SetTitleLines(2);
  EXPECT_EQ(grid->RowHeights(0), 2 * 20 + 2 + 1);
  grid->SetTitleLines(0);
  title->Font().SetHeight(-10);
  EXPECT_EQ(grid->RowHeights(0), 12 + 4) << "the other column's font";

  title->Font().SetHeight(-12);
  grid->SetUseMultiTitle(true);
  const int32_t plain = grid->RowHeights(0);
  title->Font().SetHeight(-20);
  EXPECT_EQ(grid->RowHeights(0), plain + 8);
}

// A data set that cannot tell record numbers.
class TUnsequencedDataSet : public TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  bool IsSequenced() override { return false; }
};

TEST_F(DBGridExLayoutTest, VerticalBarByRecordNumbersOrThreePositions) {
  Open(20);
  TScrollInfo si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(grid->Handle(), SB_VERT, si));
  const int page = grid->DataLink()->RecordCount();
  EXPECT_EQ(si.nMin, 1);
  EXPECT_EQ(static_cast<int>(si.nPage), page);
  EXPECT_EQ(si.nMax, 23 + page - 1);
  EXPECT_EQ(si.nPos, 1);
  ds->MoveBy(5);
  GetScrollInfo(grid->Handle(), SB_VERT, si);
  EXPECT_EQ(si.nPos, 6);
  SendMessage(grid->Handle(), WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_TRUE(ds->Eof());
  // A disabled grid keeps its record.
  grid->SetEnabled(false);
  SendMessage(grid->Handle(), WM_VSCROLL, SB_TOP, 0);
  SendMessage(grid->Handle(), WM_VSCROLL, SB_LINEUP, 0);
  EXPECT_TRUE(ds->Eof());
  grid->SetEnabled(true);
  // Line up goes to the row above the first one shown.
  SendMessage(grid->Handle(), WM_VSCROLL, SB_LINEUP, 0);
  EXPECT_EQ(ds->RecNo(), 23 - page);

  TUnsequencedDataSet other(nullptr);
  other.FieldDefs()->Add("ID", ftInteger);
  other.CreateDataSet();
  for (int i = 0; i < 30; ++i) other.AppendRecord({Variant(i)});
  other.First();
  source.SetDataSet(&other);
  screen.Process();
  GetScrollInfo(grid->Handle(), SB_VERT, si);
  EXPECT_EQ(si.nMin, 0);
  EXPECT_EQ(si.nMax, 4);
  EXPECT_EQ(si.nPos, 0);
  other.MoveBy(3);
  GetScrollInfo(grid->Handle(), SB_VERT, si);
  EXPECT_EQ(si.nPos, 2);
  SendMessage(grid->Handle(), WM_VSCROLL, SB_BOTTOM, 0);
  GetScrollInfo(grid->Handle(), SB_VERT, si);
  EXPECT_EQ(si.nPos, 4);
  SendMessage(grid->Handle(), WM_VSCROLL, SB_LINEUP, 0);
  EXPECT_EQ(other.FieldByName("ID")->AsInteger(), 29 - grid->DataLink()->RecordCount());
  source.SetDataSet(ds);
}

// A click on an arrow of the vertical bar scrolls the view by one row: the current record goes
// to the row that comes into view.
TEST_F(DBGridExLayoutTest, ScrollBarArrowsScrollTheViewByARow) {
  Open(20);
  const int page = grid->DataLink()->RecordCount();
  ASSERT_GT(page, 2);
  ASSERT_LT(page + 2, 23);
  auto click = [&](bool down) {
    TScrollInfo si;
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(grid->Handle(), SB_VERT, si));
    const TScrollBarLayout layout = LayoutScrollBar(ScrollBarRectInWindow(grid->Handle(), SB_VERT), true, si, 0);
    const TRect arrow = down ? layout.LineDown : layout.LineUp;
    const TPoint window = grid->Parent()->ClientToScreen({grid->Left(), grid->Top()});
    const TPoint at{window.X + (arrow.Left + arrow.Right) / 2, window.Y + (arrow.Top + arrow.Bottom) / 2};
    screen.MouseDown(at);
    screen.MouseUp(at);
    screen.Process();
  };
  auto firstShown = [&] { return grid->CellText(0, 0); };
  auto current = [&] { return ds->FieldByName("ID")->AsInteger(); };
  ds->MoveBy(1);  // inside the rows shown: one click still brings one new row
  screen.Process();
  click(true);
  EXPECT_EQ(firstShown(), "2");
  EXPECT_EQ(current(), page + 1);
  EXPECT_EQ(grid->Row(), grid->FixedRows() + page - 1);
  click(true);
  EXPECT_EQ(firstShown(), "3");
  EXPECT_EQ(current(), page + 2);
  click(false);
  EXPECT_EQ(firstShown(), "2");
  EXPECT_EQ(current(), 2);
  EXPECT_EQ(grid->Row(), grid->FixedRows());
  click(false);
  EXPECT_EQ(firstShown(), "1");
  EXPECT_EQ(current(), 1);
  // At the top the arrow goes to the first record and the view stays.
  click(false);
  EXPECT_EQ(firstShown(), "1");
  EXPECT_EQ(current(), 1);
  // At the bottom likewise.
  ds->Last();
  screen.Process();
  click(true);
  EXPECT_EQ(current(), 23);
  EXPECT_EQ(firstShown(), std::to_string(23 - page + 1));
}

// The thumb of the three-position bar dragged and let go: the ends go to the first and the last
// record, the quarter marks page up and down, the middle stays.
TEST_F(DBGridExLayoutTest, ThreePositionThumbPagesAtItsQuarterMarks) {
  Open();
  TUnsequencedDataSet other(nullptr);
  other.FieldDefs()->Add("ID", ftInteger);
  other.CreateDataSet();
  for (int i = 1; i <= 60; ++i) other.AppendRecord({Variant(i)});
  other.First();
  source.SetDataSet(&other);
  screen.Process();
  const int page = grid->VisibleDataRowCount();
  ASSERT_GT(page, 3);
  // Drags the thumb from where it stands to the place of a position and lets it go.
  auto dragTo = [&](int pos) {
    TScrollInfo si;
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(grid->Handle(), SB_VERT, si));
    const TRect bar = ScrollBarRectInWindow(grid->Handle(), SB_VERT);
    const TScrollBarLayout layout = LayoutScrollBar(bar, true, si, 0);
    const TPoint window = grid->Parent()->ClientToScreen({grid->Left(), grid->Top()});
    const int32_t x = window.X + (layout.Thumb.Left + layout.Thumb.Right) / 2;
    const int32_t from = window.Y + (layout.Thumb.Top + layout.Thumb.Bottom) / 2;
    const int32_t thumb = layout.Thumb.Height();
    const int32_t track = layout.Track.Height() - thumb;
    const int32_t to = window.Y + layout.Track.Top + thumb / 2 + track * pos / 4;
    screen.MouseDown({x, from});
    screen.MoveMouse({x, (from + to) / 2});
    screen.MoveMouse({x, to});
    screen.MouseUp({x, to});
    screen.Process();
  };
  auto id = [&] { return other.FieldByName("ID")->AsInteger(); };
  other.MoveBy(30);
  screen.Process();
  ASSERT_EQ(id(), 31);
  dragTo(3);
  EXPECT_EQ(id(), 31 + page);
  dragTo(1);
  EXPECT_EQ(id(), 31);
  dragTo(2);
  EXPECT_EQ(id(), 31);
  dragTo(4);
  EXPECT_EQ(id(), 60);
  dragTo(0);
  EXPECT_EQ(id(), 1);
  // Tracking: the data set follows the thumb while it is dragged, and its release moves
  // nothing more.
  grid->VertScrollBar()->SetTracking(true);
  other.MoveBy(30);
  screen.Process();
  dragTo(3);
  EXPECT_EQ(id(), 31 + page);
  source.SetDataSet(ds);
}

TEST_F(DBGridExLayoutTest, ScrollsMoveTheDataBandOnlyAndNeverTheFooters) {
  Open(40);
  grid->SetFooterRowCount(1);
  const int rows = grid->DataLink()->RecordCount();
  ASSERT_GT(rows, 3);
  const int32_t footerTop = grid->ClientHeight() - (grid->DefaultRowHeight() + 1);
  ds->MoveBy(rows - 1);  // to the last row shown: no scroll yet
  screen.Process();
  struct Case {
    int move;
    bool windowScroll;  // the pixels move (fewer rows than shown) or all is repainted
  };
  for (const Case& c : {Case{1, true}, Case{2, true}, Case{rows + 3, false}}) {
    screen.ClearRecordings();
    ds->MoveBy(c.move);
    screen.Process();
    const auto scrolls = screen.Recording(grid->Handle()).OpsOfKind(dkScrollRect);
    ASSERT_EQ(scrolls.size(), c.windowScroll ? 1u : 0u) << c.move;
    if (c.windowScroll) {
      EXPECT_EQ(scrolls[0].Dy, -c.move * grid->DefaultRowHeight() - c.move);
      EXPECT_LE(scrolls[0].Rect.Bottom, footerTop);
      EXPECT_GE(scrolls[0].Rect.Top, grid->RowHeights(0));
    }
    EXPECT_EQ(grid->Row(), 1 + grid->DataLink()->ActiveRecord());
  }
}

TEST_F(DBGridExLayoutTest, FieldColumnsNamesTheMissingField) {
  Open();
  EXPECT_EQ(grid->FieldColumns("name"), grid->Columns()->Items(1));
  try {
    grid->FieldColumns("NOPE");
    FAIL();
  } catch (const EInvalidGridOperation& e) {
    EXPECT_EQ(std::string(e.what()), Sjis("項目名 'NOPE' が存在しません。"));
  }
}

}  // namespace

namespace {

// The grid as the program's forms use it (footers with sums, a check of the scrolling and the
// painting) over each kind of data set.
class DBGridExLayoutKindTest : public DBGridExFixture, public ::testing::WithParamInterface<TGridDataSetKind> {};

TEST_P(DBGridExLayoutKindTest, FootersAndScrollingOverEachDataSet) {
#if !defined(CONTROLS_WITH_DATA)
  if (GetParam() == gdkEngineTable) GTEST_SKIP() << "the engine-table run needs the data-access components (data/)";
#endif
  Open(37, GetParam());  // 40 records
  grid->SumList()->SetActive(true);
  grid->SetFooterRowCount(1);
  grid->Columns()->Items(0)->Footer()->SetValueType(fvtCount);
  grid->Columns()->Items(2)->Footer()->SetValueType(fvtSum);
  EXPECT_EQ(RowsExtent(), grid->ClientHeight());
  const int32_t footerTop = grid->ClientHeight() - grid->DefaultRowHeight() - 1;
  auto footerTexts = [&] {
    std::vector<std::string> texts;
    for (const TDrawOp& op : Repaint()) {
      if ((op.Kind == dkTextRect || op.Kind == dkTextOut) && op.Rect.Top >= footerTop && !op.Text.empty()) {
        texts.push_back(op.Text);
      }
    }
    return texts;
  };
  // 1.5 + 3 + (4 + ... + 40)
  EXPECT_EQ(footerTexts(), (std::vector<std::string>{"40", "818.5"}));
  const int rows = grid->DataLink()->RecordCount();
  ds->MoveBy(rows);  // past the last row shown: the window scrolls by one row
  screen.ClearRecordings();
  ds->MoveBy(1);
  screen.Process();
  const auto scrolls = screen.Recording(grid->Handle()).OpsOfKind(dkScrollRect);
  ASSERT_EQ(scrolls.size(), 1u);
  EXPECT_LE(scrolls[0].Rect.Bottom, footerTop);
  ds->Edit();
  ds->FieldByName("AMT")->SetAsFloat(0);
  ds->Post();
  // The current record is the one after the rows first shown and the one scrolled in.
  char want[32];
  std::snprintf(want, sizeof want, "%g", 818.5 - (rows + 2));
  EXPECT_EQ(footerTexts(), (std::vector<std::string>{"40", want}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DBGridExLayoutKindTest, ::testing::Values(gdkMemory, gdkEngineTable),
                         [](const ::testing::TestParamInfo<TGridDataSetKind>& info) {
                           return info.param == gdkMemory ? std::string("Memory") : std::string("EngineTable");
                         });

}  // namespace

namespace {

// A data set that offers the whole-data-set row mode: every record is a grid row. It selects a
// row's record for reading by moving to it with the controls disabled, and back afterwards.
class TMemTableDataSet : public TMemDataSet, public IMemTableEx {
 public:
  using TMemDataSet::TMemDataSet;
  int Fetched = 0;
  int FetchRecords(int count) override {
    Fetched += count;
    return 0;
  }
  int GetActiveRecNo() override { return RecNo() - 1; }
  int GetRecordsCount() override { return RecordCount(); }
  void InstantReadEnter(int index) override {
    DisableControls();
    saved_ = RecNo();
    SetRecNo(index + 1);
  }
  void InstantReadLeave() override {
    SetRecNo(saved_);
    EnableControls();
  }

 private:
  int saved_ = 0;
};

TEST_F(DBGridExLayoutTest, WholeDataSetRowModeShowsEveryRecord) {
  TMemTableDataSet data(nullptr);
  data.FieldDefs()->Add("ID", ftInteger);
  data.CreateDataSet();
  for (int i = 1; i <= 30; ++i) data.AppendRecord({Variant(i)});
  data.First();
  source.SetDataSet(&data);
  grid = Make<TDBGridEx>(0, 0, 300, 200);
  grid->SetDataSource(&source);
  screen.Process();
  ASSERT_EQ(grid->MemTable(), static_cast<IMemTableEx*>(&data));
  EXPECT_EQ(grid->RowCount(), 1 + 30);
  EXPECT_EQ(grid->Row(), 1);
  EXPECT_EQ(grid->CellText(0, 20), "21");
  EXPECT_EQ(data.RecNo(), 1);  // reading a row leaves the data set where it was

  // The current record is kept in view; the view scrolls over rows, the data set stays.
  data.Last();
  screen.Process();
  EXPECT_EQ(grid->Row(), 30);
  EXPECT_GT(grid->TopRow(), 1);
  std::vector<std::string> texts;
  for (const TDrawOp& op : Repaint()) {
    if (op.Kind == dkTextRect) texts.push_back(op.Text);
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "30"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "1"), texts.end());
  TScrollInfo si;
  si.fMask = SIF_ALL;
  GetScrollInfo(grid->Handle(), SB_VERT, si);
  EXPECT_EQ(si.nMin, 1);
  EXPECT_EQ(si.nMax, 30);
  EXPECT_EQ(si.nPos, grid->TopRow());
  SendMessage(grid->Handle(), WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(grid->TopRow(), 1);
  SendMessage(grid->Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(grid->TopRow(), 2);
  EXPECT_EQ(data.RecNo(), 30);
  SendMessage(grid->Handle(), WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(grid->TopRow() + grid->VisibleRowCount() - 1, 30);
  EXPECT_GT(data.Fetched, 0);  // the last row in view asks for more

  // Footers end the mode: the buffer window again.
  grid->SetFooterRowCount(1);
  EXPECT_EQ(grid->MemTable(), nullptr);
  EXPECT_EQ(grid->RowCount(), 1 + grid->DataLink()->RecordCount() + 2);
  grid->SetFooterRowCount(0);
  EXPECT_NE(grid->MemTable(), nullptr);
  delete grid;
  grid = nullptr;
  source.SetDataSet(nullptr);
}

// Bars standing in for the grid window's own: a scroll-bar control beside the grid.
class DBGridExExtScrollBarTest : public DBGridExLayoutTest {
 protected:
  TScrollBar* MakeBar(TScrollBarKind kind, const char* name) {
    auto* bar = kind == sbHorizontal ? Make<TScrollBar>(0, 210, 200, 17) : Make<TScrollBar>(310, 0, 17, 200);
    bar->SetKind(kind);
    if (kind == sbVertical) bar->SetBounds(310, 0, 17, 200);
    bar->SetName(name);
    screen.Process();
    return bar;
  }
  // A screen point in a part of the bar (its layout as the screen draws it).
  TPoint BarPoint(TScrollBar* bar, TRect TScrollBarLayout::*part) {
    TScrollInfo si;
    si.fMask = SIF_ALL;
    GetScrollInfo(bar->Handle(), SB_CTL, si);
    const TScrollBarLayout layout = LayoutScrollBar(bar->ClientRect(), bar->Kind() == sbVertical, si, 0);
    const TRect r = layout.*part;
    return ClientToScreen(bar->Handle(), {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
  }
};

TEST_F(DBGridExExtScrollBarTest, HorizontalBarSpreadsTheLeftColumnsOver127) {
  OpenRows(MakeGridRows(gdkMemory), 120);
  TScrollBar* bar = MakeBar(sbHorizontal, "HBar");
  grid->HorzScrollBar()->SetExtScrollBar(bar);
  EXPECT_TRUE(bar->WindowProcReplaced());
  EXPECT_EQ(grid->ScrollBars(), ssNone);  // the window's own bar gives way
  EXPECT_FALSE(IsScrollBarShowing(grid->Handle(), SB_HORZ));
  EXPECT_EQ(bar->Min(), 0);
  EXPECT_EQ(bar->Max(), 127);
  EXPECT_EQ(bar->Position(), 0);
  EXPECT_EQ(bar->PageSize(), 0);
  ASSERT_EQ(grid->FixedCols(), 1);
  int changes = 0;
  bar->OnChange = [&](TObject*) { ++changes; };

  // A press on the bar's arrow scrolls the grid one column; the bar shows where it went.
  screen.Click(BarPoint(bar, &TScrollBarLayout::LineDown));
  screen.Process();
  EXPECT_EQ(grid->LeftCol(), 2);
  EXPECT_EQ(bar->Position(), 64);  // 1 of 2 columns: 63.5, halves away from zero
  EXPECT_GT(changes, 0);  // the bar's own handling still ran

  // The thumb dragged to the end: the last left column once released (no tracking).
  const TPoint thumb = BarPoint(bar, &TScrollBarLayout::Thumb);
  screen.MouseDown(thumb);
  screen.MoveMouse({thumb.X + 500, thumb.Y});
  EXPECT_EQ(grid->LeftCol(), 2);
  screen.MouseUp({thumb.X + 500, thumb.Y});
  screen.Process();
  EXPECT_EQ(grid->LeftCol(), 3);
  EXPECT_EQ(bar->Position(), 127);

  // Keys move the columns: the bar follows.
  grid->SetLeftCol(1);
  EXPECT_EQ(bar->Position(), 0);

  // With tracking the grid follows the dragged thumb.
  grid->HorzScrollBar()->SetTracking(true);
  const TPoint start = BarPoint(bar, &TScrollBarLayout::Thumb);
  screen.MouseDown(start);
  screen.MoveMouse({start.X + 500, start.Y});
  EXPECT_EQ(grid->LeftCol(), 3);
  screen.MouseUp({start.X + 500, start.Y});

  // Wide enough for every column: nothing to scroll.
  grid->SetBounds(0, 0, 400, 200);
  screen.Process();
  EXPECT_EQ(bar->Max(), 0);
  EXPECT_EQ(bar->Position(), 0);

  grid->HorzScrollBar()->SetExtScrollBar(nullptr);
  EXPECT_FALSE(bar->WindowProcReplaced());
  EXPECT_EQ(grid->ScrollBars(), ssHorizontal);
}

TEST_F(DBGridExExtScrollBarTest, VerticalBarTakesTheRecordRangeAndMovesTheDataSet) {
  Open(20);
  TScrollBar* bar = MakeBar(sbVertical, "VBar");
  grid->VertScrollBar()->SetExtScrollBar(bar);
  const int page = grid->DataLink()->RecordCount();
  EXPECT_EQ(bar->Min(), 1);
  EXPECT_EQ(bar->Max(), 23 + page - 1);
  EXPECT_EQ(bar->PageSize(), page);
  EXPECT_EQ(bar->Position(), 1);
  EXPECT_FALSE(IsScrollBarShowing(grid->Handle(), SB_VERT));  // the window's bar is empty
  EXPECT_TRUE(grid->VertScrollBar()->IsScrollBarShowing());

  screen.Click(BarPoint(bar, &TScrollBarLayout::LineDown));
  screen.Process();
  EXPECT_EQ(ds->RecNo(), page + 1);  // the row below the last one shown
  EXPECT_EQ(bar->Position(), page + 1);  // not moved once more by the bar's own step
  ds->MoveBy(5);
  EXPECT_EQ(bar->Position(), page + 6);

  // Dragged to the end: the thumb's place read from the bar gives the record.
  const TPoint thumb = BarPoint(bar, &TScrollBarLayout::Thumb);
  screen.MouseDown(thumb);
  screen.MoveMouse({thumb.X, thumb.Y + 500});
  screen.MouseUp({thumb.X, thumb.Y + 500});
  screen.Process();
  EXPECT_TRUE(ds->Eof() || ds->RecNo() == 23);
  EXPECT_EQ(bar->Position(), 23);

  // Hiding the grid's bar hides the control; the mode is kept.
  grid->VertScrollBar()->SetVisible(false);
  EXPECT_FALSE(bar->Visible());
  EXPECT_EQ(grid->VertScrollBar()->VisibleMode(), sbNeverShowEx);
  EXPECT_FALSE(grid->VertScrollBar()->IsScrollBarShowing());
  grid->VertScrollBar()->SetVisible(true);
  EXPECT_TRUE(bar->Visible());
  EXPECT_EQ(grid->VertScrollBar()->VisibleMode(), sbAutoShowEx);

  // An empty data set: a page larger than the range is cut to it.
  ds->First();
  while (!ds->IsEmpty()) ds->Delete();
  screen.Process();
  EXPECT_EQ(bar->Min(), 1);
  EXPECT_LE(bar->PageSize(), bar->Max() - bar->Min() + 1);
}

TEST_F(DBGridExExtScrollBarTest, ABarDrivesOneGridAndGoesBackWhenEitherGoes) {
  Open();
  TScrollBar* bar = MakeBar(sbHorizontal, "Bar1");
  grid->HorzScrollBar()->SetExtScrollBar(bar);
  auto* other = Make<TDBGridEx>(0, 0, 100, 100);
  for (TDBGridExScrollBar* target : {other->HorzScrollBar(), grid->VertScrollBar()}) {
    try {
      target->SetExtScrollBar(bar);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Possible Bar1 already attached to the other control.");
    }
    EXPECT_EQ(target->ExtScrollBar(), nullptr);
  }
  // Assign copies the bar along with the settings: refused the same way while attached here.
  TDBGridExScrollBar copy(other, SB_HORZ);
  copy.SetTracking(true);
  copy.SetVisible(false);
  other->HorzScrollBar()->Assign(&copy);
  EXPECT_TRUE(other->HorzScrollBar()->Tracking());
  EXPECT_EQ(other->HorzScrollBar()->VisibleMode(), sbNeverShowEx);
  EXPECT_EQ(other->ScrollBars(), ssNone);

  // The grid goes: the bar has its own window procedure again and scrolls by itself.
  delete grid;
  grid = nullptr;
  EXPECT_FALSE(bar->WindowProcReplaced());
  other->HorzScrollBar()->SetExtScrollBar(bar);
  EXPECT_TRUE(bar->WindowProcReplaced());
  // The bar goes: the grid forgets it.
  delete bar;
  EXPECT_EQ(other->HorzScrollBar()->ExtScrollBar(), nullptr);
  other->HorzScrollBar()->SetVisible(true);
  EXPECT_EQ(other->ScrollBars(), ssHorizontal);
  delete other;
}

}  // namespace
