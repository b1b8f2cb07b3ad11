#include "platform/gui/Grids.h"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/tests/StdControlsSupport.h"

namespace {

struct TDrawnCell {
  int32_t Col, Row;
  TRect Rect;
  TGridDrawState State;
};

class GridTest : public StdControlsTest {
 protected:
  // A grid of cols x rows with one fixed column and row, cells 64 x 24 with 1-pixel lines, no
  // border and no scroll bars: the client area is exactly width x height.
  TStringGrid* MakeGrid(int32_t cols, int32_t rows, int32_t width, int32_t height, TScrollStyle bars = ssNone) {
    auto* g = Make<TStringGrid>(10, 10, width, height);
    g->SetBorderStyle(bsNone);
    g->SetScrollBars(bars);
    g->SetColCount(cols);
    g->SetRowCount(rows);
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) g->SetCells(c, r, std::to_string(c) + ":" + std::to_string(r));
    }
    screen.Process();
    return g;
  }
  std::vector<TDrawnCell> Repaint(TStringGrid* g) {
    std::vector<TDrawnCell> drawn;
    g->OnDrawCell = [&](TObject*, int32_t c, int32_t r, TRect rect, TGridDrawState s) {
      drawn.push_back({c, r, rect, s});
    };
    PaintOps(g, dkTextRect);
    g->OnDrawCell = nullptr;
    return drawn;
  }
};

TEST_F(GridTest, CellGeometryVisibleRangeAndHitTests) {
  TStringGrid* g = MakeGrid(5, 5, 200, 100);
  ASSERT_EQ(g->ClientWidth(), 200);
  ASSERT_EQ(g->ClientHeight(), 100);
  // Columns: 0..64 fixed, line, 65..129, line, 130..194, line, 195.. cut at 200.
  EXPECT_EQ(g->VisibleColCount(), 2);
  EXPECT_EQ(g->VisibleRowCount(), 3) << "the third row ends with its line exactly at the bottom";
  EXPECT_EQ(g->CellRect(0, 0), (TRect{0, 0, 64, 24}));
  EXPECT_EQ(g->CellRect(1, 1), (TRect{65, 25, 129, 49}));
  EXPECT_EQ(g->CellRect(3, 3), (TRect{195, 75, 200, 99})) << "cut by the client area";
  EXPECT_TRUE(g->CellRect(4, 1).IsEmpty());
  EXPECT_EQ(g->BoxRect(1, 1, 2, 2), (TRect{65, 25, 194, 74}));

  const struct {
    int32_t X, Y;
    TGridCoord Cell;
  } hits[] = {
      {0, 0, {0, 0}},   {63, 23, {0, 0}},  {64, 24, {0, 0}},    // a line belongs to the cell before it
      {65, 25, {1, 1}}, {129, 49, {1, 1}}, {130, 50, {2, 2}},
      {199, 99, {3, 3}}, {-1, 5, {-1, -1}}, {5, 100, {-1, -1}},
  };
  for (const auto& h : hits) EXPECT_EQ(g->MouseCoord(h.X, h.Y), h.Cell) << h.X << "," << h.Y;

  g->SetLeftCol(2);
  g->SetTopRow(2);
  EXPECT_EQ(g->LeftCol(), 2);
  EXPECT_TRUE(g->CellRect(1, 1).IsEmpty()) << "scrolled out";
  EXPECT_EQ(g->CellRect(2, 2), (TRect{65, 25, 129, 49}));
  EXPECT_EQ(g->CellRect(0, 2), (TRect{0, 25, 64, 49})) << "the fixed column stays";
  EXPECT_EQ(g->MouseCoord(70, 30), (TGridCoord{2, 2}));
  EXPECT_EQ(g->MouseCoord(10, 30), (TGridCoord{0, 2}));
  // The view cannot scroll past the point where the last cells are wholly shown.
  g->SetLeftCol(4);
  g->SetTopRow(4);
  EXPECT_EQ(g->LeftCol(), 3);
  EXPECT_EQ(g->TopRow(), 2);
}

TEST_F(GridTest, LinesSizesAndFixedCountsChangeTheLayout) {
  TStringGrid* g = MakeGrid(4, 4, 300, 200);
  g->SetOptions(g->Options() - TGridOptions{goVertLine, goFixedVertLine});
  EXPECT_EQ(g->CellRect(2, 1), (TRect{128, 25, 192, 49})) << "no vertical lines";
  g->SetOptions(g->Options() + TGridOptions{goVertLine, goFixedVertLine});
  g->SetGridLineWidth(3);
  EXPECT_EQ(g->CellRect(2, 1), (TRect{134, 27, 198, 51}));
  g->SetGridLineWidth(1);
  g->SetColWidths(1, 10);
  g->SetRowHeights(0, 5);
  EXPECT_EQ(g->CellRect(2, 1), (TRect{76, 6, 140, 30}));
  g->SetFixedCols(0);
  g->SetFixedRows(0);
  EXPECT_EQ(g->CellRect(0, 0), (TRect{0, 0, 64, 5}));
  EXPECT_EQ(g->Col(), 1) << "the current cell keeps its place";
  EXPECT_THROW(g->SetFixedCols(4), EInvalidOperation);
  EXPECT_THROW(g->SetColWidths(9, 10), EInvalidOperation);
  g->SetColCount(2);
  EXPECT_EQ(g->ColCount(), 2);
  g->SetFixedCols(1);
  g->SetColCount(1);  // the fixed columns give way
  EXPECT_EQ(g->FixedCols(), 0);
  EXPECT_EQ(g->Col(), 0);
}

TEST_F(GridTest, ClickingAndEveryNavigationKey) {
  TStringGrid* g = MakeGrid(10, 30, 300, 150);  // 4 whole columns, 5 whole rows
  g->SetOptions(g->Options() + TGridOptions{goTabs});
  int clicks = 0;
  g->OnClick = [&](TObject*) { ++clicks; };
  screen.Click(At(g, 70, 30));
  EXPECT_TRUE(g->Focused());
  EXPECT_EQ(g->Col(), 1);
  EXPECT_EQ(g->Row(), 1);
  screen.Click(At(g, 140, 80));
  EXPECT_EQ((TGridCoord{g->Col(), g->Row()}), (TGridCoord{2, 3}));
  EXPECT_GE(clicks, 1);
  screen.Click(At(g, 10, 80));  // a fixed cell selects nothing
  EXPECT_EQ(g->Col(), 2);
  // Shift and a click, or a drag, select a range from the current cell.
  screen.KeyDown(VK_SHIFT);
  screen.Click(At(g, 210, 110));
  screen.KeyUp(VK_SHIFT);
  EXPECT_EQ(g->Selection(), (TGridRect{2, 3, 3, 4}));
  screen.MouseDown(At(g, 70, 30));
  screen.MoveMouse(At(g, 140, 55));
  screen.MouseUp(At(g, 140, 55));
  EXPECT_EQ(g->Selection(), (TGridRect{1, 1, 2, 2}));
  screen.Click(At(g, 140, 80));

  const struct {
    uint16_t Key;
    TShiftState Shift;
    int32_t Col, Row;
  } steps[] = {
      {VK_DOWN, {}, 2, 4},   {VK_UP, {}, 2, 3},      {VK_RIGHT, {}, 3, 3},  {VK_LEFT, {}, 2, 3},
      {VK_LEFT, {}, 1, 3},   {VK_LEFT, {}, 1, 3},    // stops at the fixed column
      {VK_END, {}, 9, 3},    {VK_HOME, {}, 1, 3},    {VK_NEXT, {}, 1, 8},   {VK_PRIOR, {}, 1, 3},
      {VK_END, {ssCtrl}, 9, 29}, {VK_DOWN, {}, 9, 29}, {VK_TAB, {}, 9, 29},  {VK_HOME, {ssCtrl}, 1, 1},
      {VK_UP, {}, 1, 1},     {VK_TAB, {}, 2, 1},     {VK_TAB, {ssShift}, 1, 1}, {VK_TAB, {ssShift}, 1, 1},
  };
  for (const auto& s : steps) {
    screen.PressKey(s.Key, s.Shift);
    EXPECT_EQ((TGridCoord{g->Col(), g->Row()}), (TGridCoord{s.Col, s.Row})) << "key " << s.Key;
  }
  screen.PressKey(VK_END);
  EXPECT_EQ(g->Col(), 9);
  screen.PressKey(VK_TAB);  // wraps to the next row
  EXPECT_EQ((TGridCoord{g->Col(), g->Row()}), (TGridCoord{1, 2}));
  // Shift with the arrows selects a range; a move without it collapses it.
  screen.PressKey(VK_DOWN, {ssShift});
  screen.PressKey(VK_RIGHT, {ssShift});
  EXPECT_EQ(g->Selection(), (TGridRect{1, 2, 2, 3}));
  screen.PressKey(VK_RIGHT);
  EXPECT_EQ(g->Selection(), (TGridRect{3, 3, 3, 3}));
}

TEST_F(GridTest, ScrollingByKeysWheelAndScrollBar) {
  TStringGrid* g = MakeGrid(10, 30, 300, 150, ssBoth);
  g->SetFocus();
  screen.Process();
  const int rows = g->VisibleRowCount();
  ASSERT_GT(rows, 1);
  TScrollInfo si;
  ASSERT_TRUE(GetScrollInfo(g->Handle(), SB_VERT, si));
  EXPECT_EQ(si.nMax, 28);
  EXPECT_EQ(si.nPage, static_cast<uint32_t>(rows));
  EXPECT_EQ(si.nPos, 0);
  // Moving below the last whole row scrolls just enough.
  for (int i = 0; i < rows; ++i) screen.PressKey(VK_DOWN);
  EXPECT_EQ(g->Row(), 1 + rows);
  EXPECT_EQ(g->TopRow(), 2);
  ASSERT_TRUE(GetScrollInfo(g->Handle(), SB_VERT, si));
  EXPECT_EQ(si.nPos, 1);
  screen.PressKey(VK_NEXT);
  EXPECT_EQ(g->TopRow(), 2 + rows);
  screen.PressKey(VK_HOME, {ssCtrl});
  EXPECT_EQ(g->TopRow(), 1);
  // The wheel moves the current row.
  screen.Wheel(At(g, 100, 50), -WHEEL_DELTA);
  EXPECT_EQ(g->Row(), 2);
  screen.Wheel(At(g, 100, 50), WHEEL_DELTA);
  screen.Wheel(At(g, 100, 50), WHEEL_DELTA);
  EXPECT_EQ(g->Row(), 1);
  // The scroll bars move the view, not the current cell.
  SendMessage(g->Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(g->TopRow(), 2);
  SendMessage(g->Handle(), WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_EQ(g->TopRow(), 2 + g->VisibleRowCount());
  SendMessage(g->Handle(), WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(g->TopRow(), 30 - g->VisibleRowCount());
  SendMessage(g->Handle(), WM_VSCROLL, SB_THUMBPOSITION | (5u << 16), 0);
  EXPECT_EQ(g->TopRow(), 6);
  SendMessage(g->Handle(), WM_HSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(g->LeftCol(), 2);
  SendMessage(g->Handle(), WM_HSCROLL, SB_TOP, 0);
  EXPECT_EQ(g->LeftCol(), 1);
  EXPECT_EQ(g->Row(), 1);
}

TEST_F(GridTest, DraggingOutsideScrollsByTheTimer) {
  TStringGrid* g = MakeGrid(5, 30, 300, 150);
  screen.MouseDown(At(g, 70, 30));
  screen.MoveMouse(At(g, 70, 200));
  const int32_t before = g->Row();
  screen.AdvanceClock(300);
  EXPECT_GT(g->Row(), before);
  EXPECT_GT(g->TopRow(), 1);
  EXPECT_EQ(g->Selection().Top, 1) << "the drag selects from where it began";
  screen.MouseUp(At(g, 70, 200));
  const int32_t row = g->Row();
  screen.AdvanceClock(300);
  EXPECT_EQ(g->Row(), row) << "the timer stops with the release";
}

TEST_F(GridTest, SizingAndMovingColumnsWithTheMouse) {
  TStringGrid* g = MakeGrid(5, 5, 300, 150);
  g->SetOptions(g->Options() + TGridOptions{goColSizing, goColMoving, goRowSizing});
  // The line after column 1 is at x 129, in the fixed row.
  screen.MouseDown(At(g, 129, 10));
  EXPECT_EQ(g->GridState(), gsColSizing);
  screen.MoveMouse(At(g, 150, 10));
  screen.MouseUp(At(g, 150, 10));
  EXPECT_EQ(g->ColWidths(1), 85);
  EXPECT_EQ(g->GridState(), gsNormal);
  // Rows size in the fixed column.
  screen.MouseDown(At(g, 10, 49));
  EXPECT_EQ(g->GridState(), gsRowSizing);
  screen.MouseUp(At(g, 10, 59));
  EXPECT_EQ(g->RowHeights(1), 34);
  // Dragging a title moves the column with its cells.
  std::vector<std::pair<int, int>> moves;
  g->OnColumnMoved = [&](TObject*, int32_t from, int32_t to) { moves.emplace_back(from, to); };
  g->SetCol(1);
  screen.MouseDown(At(g, 100, 10));
  EXPECT_EQ(g->GridState(), gsColMoving);
  screen.MoveMouse(At(g, 200, 10));
  screen.MouseUp(At(g, 200, 10));
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0], std::make_pair(1, 2));
  EXPECT_EQ(g->Cells(2, 3), "1:3");
  EXPECT_EQ(g->Cells(1, 3), "2:3");
  EXPECT_EQ(g->ColWidths(2), 85) << "the width travels with the column";
  EXPECT_EQ(g->Col(), 2) << "the current column follows";
  // Rows move by their titles in the fixed column.
  g->SetOptions(g->Options() + TGridOptions{goRowMoving});
  std::vector<std::pair<int, int>> rowMoves;
  g->OnRowMoved = [&](TObject*, int32_t from, int32_t to) { rowMoves.emplace_back(from, to); };
  screen.MouseDown(At(g, 10, 65));  // row 2 (row 1 is 34 high now)
  EXPECT_EQ(g->GridState(), gsRowMoving);
  screen.MoveMouse(At(g, 10, 30));
  screen.MouseUp(At(g, 10, 30));
  ASSERT_EQ(rowMoves.size(), 1u);
  EXPECT_EQ(rowMoves[0], std::make_pair(2, 1));
  EXPECT_EQ(g->Cells(3, 1), "3:2");
  EXPECT_EQ(g->RowHeights(2), 34);
  // The cursor shows where a line can be dragged.
  screen.MoveMouse(At(g, 64, 10));
  EXPECT_EQ(screen.CursorName(), "CRHSPLIT");
  screen.MoveMouse(At(g, 10, 24));
  EXPECT_EQ(screen.CursorName(), "CRVSPLIT");
  screen.MoveMouse(At(g, 100, 100));
  EXPECT_NE(screen.CursorName(), "CRHSPLIT");
  // Without the options the same presses select cells.
  g->SetOptions(g->Options() - TGridOptions{goColSizing, goColMoving});
  screen.Click(At(g, 129, 10));
  EXPECT_EQ(g->GridState(), gsNormal);
  EXPECT_EQ(g->ColWidths(1), 64);
}

TEST_F(GridTest, EditingACellInPlace) {
  TStringGrid* g = MakeGrid(4, 5, 300, 150);
  g->SetOptions(g->Options() + TGridOptions{goEditing});
  screen.Click(At(g, 140, 55));
  EXPECT_FALSE(g->EditorMode()) << "a click on another cell only moves there";
  // Typing opens the editor over the cell, replacing the text.
  screen.TypeText("ab");
  ASSERT_TRUE(g->EditorMode());
  TInplaceEdit* ed = g->InplaceEditor();
  ASSERT_NE(ed, nullptr);
  EXPECT_TRUE(ed->Visible());
  EXPECT_TRUE(ed->Focused());
  EXPECT_EQ(ed->BoundsRect(), g->CellRect(2, 2));
  EXPECT_EQ(ed->Text(), "ab");
  screen.TypeText(Sjis("日本"));
  EXPECT_EQ(ed->Text(), "ab" + Sjis("日本"));
  screen.TypeKey(VK_RETURN);
  EXPECT_FALSE(g->EditorMode());
  EXPECT_FALSE(ed->Visible());
  EXPECT_TRUE(g->Focused());
  EXPECT_EQ(g->Cells(2, 2), "ab" + Sjis("日本"));
  // F2 opens it on the text; Escape leaves without saving.
  screen.PressKey(VK_F2);
  EXPECT_TRUE(ed->Visible());
  EXPECT_EQ(ed->Text(), "ab" + Sjis("日本"));
  screen.TypeText("zz");
  screen.TypeKey(VK_ESCAPE);
  EXPECT_FALSE(ed->Visible());
  EXPECT_EQ(g->Cells(2, 2), "ab" + Sjis("日本"));
  // Moving away with an arrow takes the text and closes the editor.
  screen.TypeText("q");
  screen.PressKey(VK_DOWN);
  EXPECT_EQ(g->Cells(2, 2), "q");
  EXPECT_EQ(g->Row(), 3);
  EXPECT_FALSE(ed->Visible());
  // Always showing the editor: it follows the current cell.
  g->SetOptions(g->Options() + TGridOptions{goAlwaysShowEditor});
  g->SetFocus();
  screen.Process();
  EXPECT_TRUE(ed->Visible());
  EXPECT_EQ(ed->Text(), "2:3");
  screen.PressKey(VK_DOWN);
  EXPECT_TRUE(ed->Visible());
  EXPECT_EQ(ed->BoundsRect(), g->CellRect(2, 4));
  EXPECT_EQ(ed->Text(), "2:4");
  // A click on the current cell opens the editor without always-show.
  g->SetOptions(g->Options() - TGridOptions{goAlwaysShowEditor});
  screen.TypeKey(VK_ESCAPE);
  EXPECT_FALSE(ed->Visible());
  screen.Click(At(g, 140, 5 + 4 * 25));
  EXPECT_TRUE(ed->Visible());
}

// A grid of a number: digits and the exponent's E open the editor, as a float field's column
// takes them.
class TNumberGrid : public TStringGrid {
 public:
  using TStringGrid::TStringGrid;

 protected:
  bool CanEditAcceptKey(char key) override { return (key >= '0' && key <= '9') || key == 'E'; }
};

// A refused double-byte character goes whole: the second byte of ・ (81 45, the '/' key with
// the input method on) is an 'E' the grid takes.
TEST_F(GridTest, ARefusedDoubleByteCharacterDoesNotOpenTheEditorByItsSecondByte) {
  auto* g = Make<TNumberGrid>(10, 10, 300, 150);
  g->SetOptions(g->Options() + TGridOptions{goEditing});
  g->SetFocus();
  screen.Process();
  screen.TypeText(Sjis("・"));
  EXPECT_FALSE(g->EditorMode());
  screen.TypeText("5E");
  ASSERT_TRUE(g->EditorMode());
  EXPECT_EQ(g->InplaceEditor()->Text(), "5E");
}

TEST_F(GridTest, CellsAreDrawnWithTheirStates) {
  TStringGrid* g = MakeGrid(4, 4, 200, 100);
  g->SetFocus();
  screen.Process();
  screen.PressKey(VK_DOWN, {ssShift});
  std::vector<TDrawnCell> drawn = Repaint(g);
  auto find = [&](int32_t c, int32_t r) -> const TDrawnCell* {
    for (const auto& d : drawn) {
      if (d.Col == c && d.Row == r) return &d;
    }
    return nullptr;
  };
  ASSERT_NE(find(0, 0), nullptr);
  EXPECT_EQ(find(0, 0)->State, TGridDrawState{gdFixed});
  EXPECT_EQ(find(2, 0)->State, TGridDrawState{gdFixed});
  EXPECT_EQ(find(1, 2)->State, (TGridDrawState{gdFocused, gdSelected}));
  EXPECT_EQ(find(1, 1)->State, TGridDrawState{gdSelected});
  EXPECT_EQ(find(2, 2)->State, TGridDrawState{});
  EXPECT_EQ(find(1, 1)->Rect, g->CellRect(1, 1));
  ASSERT_NE(find(3, 1), nullptr);
  EXPECT_EQ(find(3, 1)->Rect, (TRect{195, 25, 259, 49})) << "a cell cut by the edge is drawn whole";
  // The texts go into their cells.
  const auto texts = PaintOps(g, dkTextRect);
  bool sawCell = false;
  for (const auto& op : texts) sawCell |= op.Text == "2:2";
  EXPECT_TRUE(sawCell);
  // Without the focus nothing is focused, and with row select the whole row is selected.
  g->SetOptions(g->Options() + TGridOptions{goRowSelect});
  host->SetFocus();
  screen.Process();
  drawn = Repaint(g);
  EXPECT_EQ(find(1, 2)->State, TGridDrawState{gdSelected});
  EXPECT_EQ(find(2, 2)->State, TGridDrawState{gdSelected});
}

TEST_F(GridTest, LongTextIsShortenedByWholeCharacters) {
  TStringGrid* g = MakeGrid(3, 3, 200, 100);
  // 12-pixel font: double-byte characters are 12 wide; the cell has room for 60 pixels.
  g->SetCells(1, 1, Sjis("日本語のテキスト"));
  const auto ops = PaintOps(g, dkTextRect);
  std::string shown;
  for (const auto& op : ops) {
    if (op.Text.find("...") != std::string::npos) shown = op.Text;
  }
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown, Sjis("日本語") + "...") << "three whole characters and the dots fit";
}

// What a descendant overrides: a band kept at the bottom, a column that cannot be selected,
// one that cannot be edited, one that cannot be sized, and the top-left notice.
class TBandGrid : public TStringGrid {
 public:
  using TStringGrid::TStringGrid;
  int TopLeftChanges = 0;

 protected:
  void CalcDrawInfoXY(TGridDrawInfo& info, int32_t useWidth, int32_t useHeight) override {
    InitAxisInfo(info, useWidth, useHeight);
    info.Vert.ScrollBoundary = std::max(info.Vert.FixedBoundary, useHeight - 30);
    CalcAxis(info.Horz);
    CalcAxis(info.Vert);
  }
  bool SelectCell(int32_t col, int32_t row) override { return col != 2 && TStringGrid::SelectCell(col, row); }
  bool CanEditShow() override { return Col() != 3 && TStringGrid::CanEditShow(); }
  void CalcSizingState(int32_t x, int32_t y, TGridState& state, int32_t& index, int32_t& sizingPos, int32_t& sizingOfs,
                       TGridDrawInfo& fixedInfo) override {
    TStringGrid::CalcSizingState(x, y, state, index, sizingPos, sizingOfs, fixedInfo);
    if (state == gsColSizing && index == 1) state = gsNormal;
  }
  void TopLeftChanged() override {
    ++TopLeftChanges;
    TStringGrid::TopLeftChanged();
  }
};

TEST_F(GridTest, TheHooksADescendantOverrides) {
  auto* g = Make<TBandGrid>(10, 10, 300, 155);
  g->SetBorderStyle(bsNone);
  g->SetScrollBars(ssNone);
  g->SetColCount(5);
  g->SetRowCount(20);
  g->SetOptions(g->Options() + TGridOptions{goEditing, goColSizing});
  screen.Process();
  // 125 pixels for rows: the title and four rows; the band below holds no cells.
  EXPECT_EQ(g->VisibleRowCount(), 4);
  EXPECT_EQ(g->MouseCoord(70, 130), (TGridCoord{-1, -1}));
  screen.Click(At(g, 70, 30));
  for (int i = 0; i < 4; ++i) screen.PressKey(VK_DOWN);
  EXPECT_EQ(g->Row(), 5);
  EXPECT_EQ(g->TopRow(), 2) << "scrolled when the row reached the band";
  EXPECT_EQ(g->TopLeftChanges, 1);
  screen.PressKey(VK_RIGHT);
  EXPECT_EQ(g->Col(), 1) << "column 2 refuses the cursor";
  screen.Click(At(g, 140, 30));
  EXPECT_EQ(g->Col(), 1);
  g->SetCol(3);
  screen.TypeText("x");
  EXPECT_FALSE(g->InplaceEditor() != nullptr && g->InplaceEditor()->Visible()) << "column 3 cannot be edited";
  EXPECT_EQ(g->Cells(3, 5), "");
  screen.MouseDown(At(g, 129, 10));
  EXPECT_NE(g->GridState(), gsColSizing) << "column 1 cannot be sized";
  screen.MouseUp(At(g, 129, 10));
  screen.MouseDown(At(g, 194, 10));
  EXPECT_EQ(g->GridState(), gsColSizing);
  screen.MouseUp(At(g, 204, 10));
  EXPECT_EQ(g->ColWidths(2), 74);
}

}  // namespace
