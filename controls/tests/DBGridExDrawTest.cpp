#include <gtest/gtest.h>

#include <algorithm>

#include "controls/tests/DBGridExTestSupport.h"
#include "platform/classlib/DateTime.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/Screen.h"
#include "platform/gui/WindowPaint.h"

namespace {

class DBGridExDrawTest : public DBGridExFixture {
 protected:
  // The fill of a cell's whole rectangle (the last one painted there).
  TColorRef CellFill(const std::vector<TDrawOp>& ops, int32_t col, int32_t row) {
    const TRect r = grid->CellRect(col, row);
    TColorRef color = 0xFFFFFFFF;
    for (const TDrawOp& op : ops) {
      if (op.Kind == dkFillRect && op.Rect == r) color = op.Brush.Color;
    }
    return color;
  }
  // The raised edges of cells (not the window's frame nor the scroll bar's).
  std::vector<TDrawOp> CellEdges(const std::vector<TDrawOp>& ops) {
    std::vector<TDrawOp> out;
    for (const TDrawOp& op : Of(ops, dkDrawEdge)) {
      if (op.Rect.Height() <= grid->RowHeights(0) && op.Rect.Right <= grid->ClientWidth()) out.push_back(op);
    }
    return out;
  }
  static std::vector<TDrawOp> Of(const std::vector<TDrawOp>& ops, TDrawOpKind kind) {
    std::vector<TDrawOp> out;
    std::copy_if(ops.begin(), ops.end(), std::back_inserter(out), [kind](const TDrawOp& op) { return op.Kind == kind; });
    return out;
  }
  // The indicator glyph drawn in a grid row (-1: none).
  int IndicatorGlyph(const std::vector<TDrawOp>& ops, int32_t row) {
    const TRect r = grid->CellRect(0, row);
    for (const TDrawOp& op : Of(ops, dkDrawImage)) {
      if (op.Rect.Left >= r.Left && op.Rect.Right <= r.Right && op.Rect.Top >= r.Top && op.Rect.Bottom <= r.Bottom) {
        return op.ImageIndex;
      }
    }
    return -1;
  }
  bool HasText(const std::vector<TDrawOp>& ops, const std::string& text, int32_t minTop = 0) {
    for (const TDrawOp& op : ops) {
      if ((op.Kind == dkTextRect || op.Kind == dkTextOut || op.Kind == dkDrawText) && op.Text == text &&
          op.Rect.Top >= minTop) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(DBGridExDrawTest, IndicatorGlyphsFollowTheDataSetState) {
  Open();
  TDBGridOptions options = grid->Options();
  options.Include(dgMultiSelect);
  grid->SetOptions(options);
  EXPECT_EQ(IndicatorGlyph(Repaint(), 1), 0);
  ds->Edit();
  EXPECT_EQ(IndicatorGlyph(Repaint(), 1), 1);
  ds->Cancel();
  grid->SelectedRows()->SetCurrentRowSelected(true);
  EXPECT_EQ(IndicatorGlyph(Repaint(), 1), 5);
  ds->Next();
  auto ops = Repaint();
  EXPECT_EQ(IndicatorGlyph(ops, 1), 3);  // selected, not current
  EXPECT_EQ(IndicatorGlyph(ops, 2), 0);
  ds->Append();
  ops = Repaint();
  EXPECT_EQ(IndicatorGlyph(ops, 1 + grid->DataLink()->ActiveRecord()), 2);
  ds->Cancel();
}

TEST_F(DBGridExDrawTest, CheckBoxesButtonsAndDefaultDrawing) {
  TMemDataSet data(nullptr);
  data.FieldDefs()->Add("DONE", ftBoolean);
  data.FieldDefs()->Add("NAME", ftString, 8);
  data.CreateDataSet();
  data.AppendRecord({Variant(true), Variant("x")});
  data.AppendRecord({Variant(false), Variant("y")});
  data.AppendRecord({Null(), Variant("z")});
  data.First();
  source.SetDataSet(&data);
  grid = Make<TDBGridEx>(0, 0, 300, 200);
  grid->SetDataSource(&source);
  auto frames = Of(Repaint(), dkDrawFrameControl);
  std::vector<uint32_t> states;
  for (const TDrawOp& op : frames) if (op.Flags == DFC_BUTTON) states.push_back(op.Flags2 & (DFCS_CHECKED | DFCS_BUTTON3STATE));
  EXPECT_EQ(states, (std::vector<uint32_t>{DFCS_CHECKED, 0, DFCS_CHECKED | DFCS_BUTTON3STATE}));

  // An always-shown edit button takes its width from the text.
  TColumnEx* name = grid->Columns()->Items(1);
  name->SetButtonStyle(cbsEllipsis);
  name->SetAlwaysShowEditButton(true);
  const TRect cell = grid->CellRect(2, 1);
  bool narrowed = false;
  for (const TDrawOp& op : Repaint()) {
    if (op.Text == "x") narrowed = op.Rect.Right <= cell.Right - grid->EditButtonWidth();
  }
  EXPECT_TRUE(narrowed);

  grid->SetDefaultDrawing(false);
  int drawn = 0;
  grid->OnDrawColumnCell = [&](TObject*, const TRect&, int, TColumnEx*, TGridDrawState) { ++drawn; };
  const auto ops = Repaint();
  EXPECT_FALSE(HasText(ops, "x"));
  EXPECT_TRUE(Of(ops, dkDrawFrameControl).empty());
  EXPECT_TRUE(HasText(ops, "NAME"));
  EXPECT_EQ(drawn, 6);
  delete grid;
  grid = nullptr;
  source.SetDataSet(nullptr);
}

// The buttons a cell shows follow the column's edit style, as the editor's do, and the extra
// edit buttons stand at the outer edge: each compared pixel by pixel with the button painted
// alone in the cell's colour.
TEST_F(DBGridExDrawTest, CellButtonsFollowTheEditStyleAndTheExtraButtons) {
  TMemDataSet data(nullptr);
  data.FieldDefs()->Add("DAY", ftDate);
  data.FieldDefs()->Add("COUNT", ftInteger);
  data.FieldDefs()->Add("NOTE", ftString, 8);
  data.FieldDefs()->Add("PICK", ftString, 8);
  data.FieldDefs()->Add("RATE", ftFloat);
  data.FieldDefs()->Add("MORE", ftString, 8);
  data.CreateDataSet();
  for (int i = 0; i < 3; ++i) {
    data.AppendRecord({Variant(EncodeDate(2026, 6, 1 + i)), Variant(i), Variant("n"), Variant("p"), Variant(1.5),
                       Variant("m")});
  }
  data.First();
  source.SetDataSet(&data);
  grid = Make<TDBGridEx>(0, 0, 640, 200);
  grid->SetDataSource(&source);
  screen.Process();
  const int32_t w = grid->EditButtonWidth();
  struct TCase {
    const char* Field;
    TColumnButtonStyleEx ButtonStyle;
    std::vector<std::pair<TDrawButtonControlStyleEx, int32_t>> Want;  // left to right; empty: no button
  };
  const TCase cases[] = {
      {"DAY", cbsAuto, {{bcsDropDownEx, w}}},    // calendar
      {"COUNT", cbsUpDown, {{bcsUpDownEx, w}}},
      {"NOTE", cbsAuto, {}},                     // plain text: no button
      {"PICK", cbsEllipsis, {{bcsEllipsisEx, w}}},
      {"RATE", cbsDropDown, {{bcsDropDownEx, w}}},  // calculator
      {"MORE", cbsNone, {{bcsPlusEx, 14}, {bcsEllipsisEx, w}}},
  };
  grid->BeginLayout();
  grid->Columns()->Clear();
  for (const TCase& c : cases) {
    TColumnEx* column = grid->Columns()->Add();
    column->SetFieldName(c.Field);
    column->SetWidth(90);
    column->SetButtonStyle(c.ButtonStyle);
    column->SetAlwaysShowEditButton(true);
  }
  TColumnEx* more = grid->Columns()->Items(5);
  TEditButtonEx* plus = more->EditButtons()->Add();
  plus->SetStyle(ebsPlusEx);
  plus->SetWidth(14);
  TEditButtonEx* hidden = more->EditButtons()->Add();
  hidden->SetStyle(ebsUpDownEx);
  hidden->SetVisible(false);
  more->EditButtons()->Add()->SetStyle(ebsEllipsisEx);
  grid->EndLayout();
  screen.Process();

  TBitmap shot(grid->Width(), grid->Height());
  grid->PaintTo(shot.Canvas().Handle(), 0, 0);
  // The client area starts inside the grid's border.
  const TPoint client = grid->ClientToScreen({0, 0});
  const TPoint window = grid->Parent()->ClientToScreen({grid->Left(), grid->Top()});
  const int32_t dx = client.X - window.X, dy = client.Y - window.Y;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Field);
    const TRect cell = OffsetRectBy(grid->CellRect(static_cast<int32_t>(i) + 1, 2), dx, dy);  // not the current row
    const TColorRef background = ColorToRGB(grid->Columns()->Items(static_cast<int>(i))->Color());
    TBitmap want(cell.Width(), cell.Height());
    want.Canvas().Brush().SetColor(grid->Columns()->Items(static_cast<int>(i))->Color());
    want.Canvas().FillRect(Rect(0, 0, cell.Width(), cell.Height()));
    int32_t total = 0;
    for (const auto& b : c.Want) total += b.second;
    int32_t left = cell.Width() - total;
    for (const auto& b : c.Want) {
      PaintButtonControlEx(want.Canvas(), Rect(left, 0, left + b.second, cell.Height()),
                           grid->Columns()->Items(static_cast<int>(i))->Color(), b.first, 0, false, false, true,
                           cbUnchecked);
      left += b.second;
    }
    // The right part of the cell, where the buttons stand (or only the background without any).
    const int32_t from = cell.Width() - std::max(total, w + 4);
    int differing = 0;
    for (int32_t y = 0; y < cell.Height(); ++y) {
      for (int32_t x = from; x < cell.Width(); ++x) {
        if (shot.PixelRGB(cell.Left + x, cell.Top + y) != want.PixelRGB(x, y)) ++differing;
      }
    }
    EXPECT_EQ(differing, 0) << "background " << background;
  }
  delete grid;
  grid = nullptr;
  source.SetDataSet(nullptr);
}

// OnDrawDataCell follows the drawing of each data cell of default columns, with its field;
// customised columns raise only OnDrawColumnCell. SortLocal is a plain flag.
// A key image larger than its cell is centred in it and cut at its edges: nothing of it falls
// on the grid lines or the neighbouring cells.
TEST_F(DBGridExDrawTest, KeyImagesStayInsideTheirCells) {
  Open();
  TCustomImageList images(nullptr, 16, 16);
  TBitmap red;
  red.SetSize(16, 16);
  red.Canvas().Brush().SetColor(clRed);
  red.Canvas().FillRect(Rect(0, 0, 16, 16));
  images.Add(red, nullptr);
  images.Add(red, nullptr);
  TColumnEx* id = grid->Columns()->Items(0);
  id->KeyList()->Add("1");
  id->KeyList()->Add("2");
  id->SetImageList(&images);
  id->SetNotInKeyListIndex(1);  // the third record's image too
  id->SetWidth(10);
  grid->SetFlat(true);  // rows of 14 pixels
  screen.Process();
  ASSERT_EQ(id->ColumnType(), ckKeyImages);
  ASSERT_LT(grid->DefaultRowHeight(), 16);
  TBitmap shot(grid->Width(), grid->Height());
  grid->PaintTo(shot.Canvas().Handle(), 0, 0);
  const TPoint client = grid->ClientToScreen({0, 0});
  const TPoint window = grid->Parent()->ClientToScreen({grid->Left(), grid->Top()});
  const int32_t dx = client.X - window.X, dy = client.Y - window.Y;
  const int col = grid->IndicatorOffset();
  for (int row = 1; row <= 3; ++row) {
    SCOPED_TRACE(row);
    const TRect cell = grid->CellRect(col, row);
    int inside = 0, outside = 0;
    for (int32_t y = cell.Top - 1; y <= cell.Bottom; ++y) {  // the lines above and below too
      for (int32_t x = cell.Left - 3; x < cell.Right + 3; ++x) {
        if (shot.Canvas().Pixel(x + dx, y + dy) != RGB(255, 0, 0)) continue;
        const bool in = x >= cell.Left && x < cell.Right && y >= cell.Top && y < cell.Bottom;
        (in ? inside : outside) += 1;
      }
    }
    EXPECT_EQ(inside, cell.Width() * cell.Height());
    EXPECT_EQ(outside, 0);
  }
}

TEST_F(DBGridExDrawTest, OnDrawDataCellForDefaultColumns) {
  Open();
  std::vector<std::string> fields;
  int columnCells = 0;
  grid->OnDrawDataCell = [&](TObject*, const TRect&, TField* field, TGridDrawState) {
    fields.push_back(field ? field->FieldName() : "-");
  };
  grid->OnDrawColumnCell = [&](TObject*, const TRect&, int, TColumnEx*, TGridDrawState) { ++columnCells; };
  Repaint();
  EXPECT_EQ(fields.size(), 9u);  // three rows of three fields
  EXPECT_EQ(fields[0], "ID");
  EXPECT_EQ(columnCells, 9);
  CustomColumns({"ID", "NAME"});
  fields.clear();
  columnCells = 0;
  Repaint();
  EXPECT_TRUE(fields.empty());
  EXPECT_EQ(columnCells, 6);
  EXPECT_FALSE(grid->SortLocal());
  grid->SetSortLocal(true);
  EXPECT_TRUE(grid->SortLocal());
}

// A vertical title is written upwards from the bottom of its cell, placed across the column by
// the title's alignment.
TEST_F(DBGridExDrawTest, VerticalTitlesRunUpFromTheBottomByTheirAlignment) {
  Open();
  grid->SetTitleHeight(60);
  TColumnEx* name = grid->Columns()->Items(1);
  name->SetWidth(60);
  name->Title()->SetOrientation(tohVertical);
  const TRect cell = grid->CellRect(2, 0);
  std::vector<int32_t> xs;
  for (const TAlignment alignment : {taLeftJustify, taCenter, taRightJustify}) {
    name->Title()->SetAlignment(alignment);
    const auto ops = Repaint();
    const TDrawOp* text = nullptr;
    for (const TDrawOp& op : ops) {
      if (op.Kind == dkTextRect && op.Text == "NAME") text = &op;
    }
    ASSERT_NE(text, nullptr) << alignment;
    ASSERT_EQ(text->Points.size(), 1u);
    EXPECT_GE(text->Points[0].Y, cell.Bottom - 4) << "starts at the bottom";
    xs.push_back(text->Points[0].X);
  }
  EXPECT_LE(xs[0], cell.Left + 3);
  EXPECT_LT(xs[0], xs[1]);
  EXPECT_LT(xs[1], xs[2]);
  EXPECT_GE(xs[2], cell.Right - 20);
}

// Title and footer fonts and the footer colour follow the parent while the grid does; a font
// or colour of the program's own ends that; a system colour change empties the button cache.
TEST_F(DBGridExDrawTest, TitleFooterFontsAndFooterColourFollowTheParent) {
  Open();
  TWinControl* parent = grid->Parent();
  ASSERT_NE(parent, nullptr);
  grid->SetParentFont(true);
  grid->SetParentColor(true);
  parent->Font().SetHeight(-18);
  screen.Process();
  EXPECT_EQ(grid->TitleFont().Height(), -18);
  EXPECT_EQ(grid->FooterFont().Height(), -18);
  EXPECT_TRUE(grid->ParentFont());
  parent->SetColor(clYellow);
  screen.Process();
  EXPECT_EQ(grid->FooterColor(), clYellow);
  grid->TitleFont().SetHeight(-10);
  EXPECT_FALSE(grid->ParentFont());
  parent->Font().SetHeight(-22);
  screen.Process();
  EXPECT_EQ(grid->TitleFont().Height(), -10);
  grid->SetFooterColor(clAqua);
  EXPECT_FALSE(grid->ParentColor());

  TBitmap shot(20, 20);
  const bool cached = UseButtonsBitmapCache;
  UseButtonsBitmapCache = true;
  PaintButtonControlEx(shot.Canvas(), Rect(0, 0, 16, 16), clBtnFace, bcsEllipsisEx, 0, false, false, true, cbUnchecked);
  UseButtonsBitmapCache = cached;
  ASSERT_GT(ButtonsBitmapCache().Count(), 0);
  grid->Perform(CM_SYSCOLORCHANGE, 0, 0);
  EXPECT_EQ(ButtonsBitmapCache().Count(), 0);
}

TEST_F(DBGridExDrawTest, FootersAtTheBottomWithTheirValues) {
  Open();
  grid->SumList()->SetActive(true);
  grid->SetFooterRowCount(2);
  TColumnEx* amt = grid->Columns()->Items(2);
  amt->Footers()->Add()->SetValueType(fvtSum);
  amt->Footers()->Add()->SetValueType(fvtCount);
  TColumnEx* name = grid->Columns()->Items(1);
  name->Footers()->Add()->SetValueType(fvtStaticText);
  name->Footers()->Items(0)->SetValue(Sjis("合計"));
  const int32_t band = grid->ClientHeight() - 2 * (grid->DefaultRowHeight() + 1);
  auto ops = Repaint();
  EXPECT_TRUE(HasText(ops, "4.5", band));
  EXPECT_TRUE(HasText(ops, "3", band));
  EXPECT_TRUE(HasText(ops, Sjis("合計"), band));
  ds->Edit();
  ds->FieldByName("AMT")->SetAsFloat(10);
  ds->Post();
  ops = Repaint();
  EXPECT_TRUE(HasText(ops, "13", band));
  grid->OnGetFooterParams = [](TObject*, int, int row, TColumnEx*, TFont&, TColor& background, TAlignment&,
                               TGridDrawState, std::string& text) {
    if (row == 1) text = "n=" + text;
    background = clYellow;
  };
  ops = Repaint();
  EXPECT_TRUE(HasText(ops, "n=3", band));
  // The last footer row ends one line above the bottom of the client area.
  const TRect titleCell = grid->CellRect(3, 0);
  const int32_t top = grid->ClientHeight() - grid->DefaultRowHeight() - 1;
  const TRect footer{titleCell.Left, top, titleCell.Right, top + grid->DefaultRowHeight()};
  bool yellow = false;
  for (const TDrawOp& op : Of(ops, dkFillRect)) yellow = yellow || (op.Rect == footer && op.Brush.Color == ColorToRGB(clYellow));
  EXPECT_TRUE(yellow);
}

TEST_F(DBGridExDrawTest, LinesEdgesAndFocus) {
  Open();
  auto ops = Repaint();
  std::vector<TColorRef> colors;
  for (const TDrawOp& op : Of(ops, dkLine)) colors.push_back(op.Pen.Color);
  EXPECT_NE(std::find(colors.begin(), colors.end(), ColorToRGB(clBlack)), colors.end());
  EXPECT_NE(std::find(colors.begin(), colors.end(), ColorToRGB(clSilver)), colors.end());
  // Raised edges on the fixed cells only: the title row and the indicator column.
  const int fixedCells = grid->ColCount() + grid->DataLink()->RecordCount();
  EXPECT_EQ(static_cast<int>(CellEdges(ops).size()), fixedCells);
  EXPECT_TRUE(Of(ops, dkDrawFocusRect).empty());

  grid->SetFlat(true);
  grid->SetOptionsEx(TDBGridExOptions{dghFixed3D, dghData3D, dghHighlightFocus});
  ops = Repaint();
  colors.clear();
  for (const TDrawOp& op : Of(ops, dkLine)) colors.push_back(op.Pen.Color);
  EXPECT_NE(std::find(colors.begin(), colors.end(), RGB(128, 128, 128)), colors.end());
  EXPECT_EQ(std::find(colors.begin(), colors.end(), ColorToRGB(clBlack)), colors.end());
  EXPECT_EQ(static_cast<int>(CellEdges(ops).size()), fixedCells + 3 * grid->DataLink()->RecordCount());

  Focus(grid);
  ops = Repaint();
  const auto focus = Of(ops, dkDrawFocusRect);
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].Rect, grid->CellRect(grid->Col(), grid->Row()));
}

// Where a cell's text starts: 2 pixels in from a plain cell's corner, as far from a raised
// cell's (1 inside its edge), one pixel less on the flat grid; right-aligned text ends 3 pixels
// before the right side, inside a raised cell's edge.
TEST_F(DBGridExDrawTest, TextStandsInsideRaisedEdgesAndNearerOnTheFlatGrid) {
  Open();
  grid->SumList()->SetActive(true);
  grid->SetFooterRowCount(1);
  grid->Columns()->Items(0)->Footer()->SetValueType(fvtCount);  // "3", right-aligned
  grid->Columns()->Items(0)->Title()->SetAlignment(taRightJustify);
  // The start of a text drawn in a cell.
  auto origin = [&](const std::vector<TDrawOp>& ops, const std::string& text, const TRect& cell) {
    for (const TDrawOp& op : Of(ops, dkTextRect)) {
      if (op.Text == text && !op.Points.empty() && op.Rect.Left >= cell.Left && op.Rect.Right <= cell.Right &&
          op.Rect.Top >= cell.Top && op.Rect.Bottom <= cell.Bottom) {
        return op.Points[0];
      }
    }
    return TPoint{-1, -1};
  };
  const int32_t charWidth = 6;  // the headless screen's 12-pixel font
  struct TCase {
    const char* Name;
    bool Flat;
    TDBGridExOptions OptionsEx;
    int32_t Left, Top;       // "b" in NAME, left-aligned, from the cell's corner
    int32_t Right;           // the end of "2" in ID, right-aligned, before the cell's right side
    int32_t TitleRight;      // the end of the title "ID", right-aligned
    int32_t FooterRight;     // the end of the count "3"
  };
  const TCase cases[] = {
      {"plain", false, TDBGridExOptions{dghFixed3D}, 2, 2, 3, 4, 3},
      {"flat", true, TDBGridExOptions{dghFixed3D}, 1, 1, 3, 4, 3},
      {"raised", false, TDBGridExOptions{dghFixed3D, dghData3D, dghFooter3D}, 2, 2, 4, 4, 4},
      {"flat raised", true, TDBGridExOptions{dghFixed3D, dghData3D, dghFooter3D}, 1, 1, 4, 4, 4},
      {"no fixed edges", false, TDBGridExOptions{}, 2, 2, 3, 3, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    grid->SetFlat(c.Flat);
    grid->SetOptionsEx(c.OptionsEx);
    screen.Process();
    const auto ops = Repaint();
    const TRect name = grid->CellRect(2, 2);
    const TPoint b = origin(ops, "b", name);
    EXPECT_EQ(b.X - name.Left, c.Left);
    EXPECT_EQ(b.Y - name.Top, c.Top);
    const TRect id = grid->CellRect(1, 2);
    EXPECT_EQ(id.Right - (origin(ops, "2", id).X + charWidth), c.Right);
    const TRect title = grid->CellRect(1, 0);
    EXPECT_EQ(title.Right - (origin(ops, "ID", title).X + 2 * charWidth), c.TitleRight);
    const int32_t footerTop = grid->ClientHeight() - grid->DefaultRowHeight() - 1;
    const TRect footer{id.Left, footerTop, id.Right, footerTop + grid->DefaultRowHeight()};
    EXPECT_EQ(footer.Right - (origin(ops, "3", footer).X + charWidth), c.FooterRight);
  }
}

// The focused cell of a grid with raised data cells shows its focus rectangle over the edge.
TEST_F(DBGridExDrawTest, TheFocusShowsOnARaisedDataCell) {
  Open();
  grid->SetOptionsEx(TDBGridExOptions{dghFixed3D, dghData3D});
  const TRect cell = grid->CellRect(grid->Col(), grid->Row());
  // The pixels of the cell's top side that are not the edge's light colour.
  auto marked = [&] {
    TBitmap shot(grid->Width(), grid->Height());
    grid->PaintTo(shot.Canvas().Handle(), 0, 0);
    const TPoint client = grid->ClientToScreen({0, 0});
    const TPoint window = grid->Parent()->ClientToScreen({grid->Left(), grid->Top()});
    int n = 0;
    for (int32_t x = cell.Left; x < cell.Right - 1; ++x) {
      const TColor pixel = shot.Canvas().Pixel(x + client.X - window.X, cell.Top + client.Y - window.Y);
      n += static_cast<TColorRef>(pixel) != ColorToRGB(clBtnHighlight);
    }
    return n;
  };
  EXPECT_EQ(marked(), 0);
  Focus(grid);
  EXPECT_GT(marked(), cell.Width() / 4);
}

TEST_F(DBGridExDrawTest, TheFlatGridDrawsItsOwnThinSunkenBorder) {
  Open();
  // The frame operations on the whole window: edges by their kind, one-pixel frames in the
  // window-frame colour.
  auto frames = [&](TDrawOpKind kind, uint32_t edge) {
    screen.ClearRecordings();
    RedrawWindow(grid->Handle(), nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    const TRect whole = Rect(0, 0, grid->Width(), grid->Height());
    int n = 0;
    for (const TDrawOp& op : screen.Recording(grid->Handle()).CanvasOps(grid->Handle())) {
      if (op.Kind != kind || op.Rect != whole) continue;
      if (kind == dkDrawEdge ? op.Flags == edge : op.Brush.Color == ColorToRGB(clWindowFrame)) ++n;
    }
    return n;
  };
  const int32_t width3D = grid->ClientWidth();
  const int32_t height3D = grid->ClientHeight();
  EXPECT_EQ(frames(dkDrawEdge, EDGE_SUNKEN), 1) << "the usual 3-D border";
  EXPECT_EQ(frames(dkDrawEdge, BDR_SUNKENOUTER), 0);

  grid->SetFlat(true);
  screen.Process();
  EXPECT_EQ(grid->ClientWidth(), width3D + 2) << "one pixel on each side";
  EXPECT_EQ(grid->ClientHeight(), height3D + 2);
  EXPECT_EQ(frames(dkDrawEdge, BDR_SUNKENOUTER), 1);
  EXPECT_EQ(frames(dkDrawEdge, EDGE_SUNKEN), 0);

  // Without 3-D looks the flat border is a plain line.
  grid->SetCtl3D(false);
  grid->RecreateWnd();
  screen.Process();
  EXPECT_EQ(grid->ClientWidth(), width3D + 2);
  EXPECT_EQ(frames(dkFrameRect, 0), 1);
  EXPECT_EQ(frames(dkDrawEdge, BDR_SUNKENOUTER), 0);
  grid->SetCtl3D(true);

  grid->SetBorderStyle(bsNone);
  screen.Process();
  EXPECT_EQ(grid->ClientWidth(), width3D + 4);
  EXPECT_EQ(frames(dkDrawEdge, BDR_SUNKENOUTER), 0);

  grid->SetBorderStyle(bsSingle);
  grid->SetFlat(false);
  screen.Process();
  EXPECT_EQ(grid->ClientWidth(), width3D);
  EXPECT_EQ(frames(dkDrawEdge, EDGE_SUNKEN), 1);
}

TEST_F(DBGridExDrawTest, HighlightByFocusAndOptions) {
  Open();
  const int32_t col = grid->Col();
  const TColorRef window = ColorToRGB(clWindow);
  EXPECT_EQ(CellFill(Repaint(), col, 1), window);  // no focus, no always-show: plain
  TDBGridOptions options = grid->Options();
  options.Include(dgAlwaysShowSelection);
  grid->SetOptions(options);
  EXPECT_EQ(CellFill(Repaint(), col, 1), ColorToRGB(clBtnShadow));
  Focus(grid);
  EXPECT_EQ(CellFill(Repaint(), col, 1), ColorToRGB(clHighlight));
  EXPECT_EQ(CellFill(Repaint(), col, 2), window);

  // Row highlight: the other cells of the current row are blended while the grid has focus.
  grid->SetOptionsEx(TDBGridExOptions{dghFixed3D, dghHighlightFocus, dghRowHighlight});
  EXPECT_EQ(CellFill(Repaint(), col + 1, 1), ColorToRGB(BlendColorEx(clWindow, clHighlight, true)));
  // On a 256-colour display nothing is blended.
  int32_t colours = 256;
  TDBGridExStyle::SetColorCountSource([&colours] { return colours; });
  EXPECT_EQ(CellFill(Repaint(), col + 1, 1), ColorToRGB(clHighlight));
  // A system colour change reads the display's colour count again.
  colours = -1;
  SetSysColors({});
  EXPECT_EQ(grid->Style()->ColorCount(), -1);
  EXPECT_EQ(CellFill(Repaint(), col + 1, 1), ColorToRGB(BlendColorEx(clWindow, clHighlight, true)));
  TDBGridExStyle::SetColorCountSource(nullptr);

  // Records in a multi-selection are highlighted wherever the focus is.
  options.Include(dgMultiSelect);
  grid->SetOptions(options);
  ds->Last();
  grid->SelectedRows()->SetCurrentRowSelected(true);
  host->SetFocus();
  screen.Process();
  const auto ops = Repaint();
  EXPECT_EQ(CellFill(ops, 2, 3), ColorToRGB(BlendColorEx(clWindow, clBtnShadow, false)));
  EXPECT_EQ(CellFill(ops, 2, 1), window);
}

// Without a style the grid highlights in plain system colours: the focused cell, the cell
// kept selected without the focus, the rest of the current row, selected records and the
// titles of selected columns.
TEST_F(DBGridExDrawTest, WithoutAStyleTheGridHighlightsInSystemColours) {
  Open();
  DBGridExDefaultStyle()->UnregisterGrid(grid);
  grid->SetStyle(nullptr);
  const int32_t col = grid->Col();
  const TColorRef window = ColorToRGB(clWindow);
  EXPECT_EQ(CellFill(Repaint(), col, 1), window);  // no focus, no always-show: plain
  TDBGridOptions options = grid->Options();
  options.Include(dgAlwaysShowSelection);
  grid->SetOptions(options);
  EXPECT_EQ(CellFill(Repaint(), col, 1), ColorToRGB(clBtnShadow));
  Focus(grid);
  auto ops = Repaint();
  EXPECT_EQ(CellFill(ops, col, 1), ColorToRGB(clHighlight));
  EXPECT_EQ(CellFill(ops, col + 1, 1), window);
  EXPECT_EQ(CellFill(ops, col, 2), window);

  grid->SetOptionsEx(TDBGridExOptions{dghFixed3D, dghHighlightFocus, dghRowHighlight});
  EXPECT_EQ(CellFill(Repaint(), col + 1, 1), ColorToRGB(clHighlight));  // not blended

  options.Include(dgMultiSelect);
  grid->SetOptions(options);
  ds->Last();
  grid->SelectedRows()->SetCurrentRowSelected(true);
  ds->First();
  host->SetFocus();
  screen.Process();
  ops = Repaint();
  EXPECT_EQ(CellFill(ops, 2, 3), ColorToRGB(clBtnFace));
  EXPECT_EQ(CellFill(ops, 2, 2), window);

  grid->Selection()->Columns()->Select(grid->Columns()->Items(1), false);
  ops = Repaint();
  EXPECT_EQ(CellFill(ops, 2, 0), RGB(64, 64, 64));
  EXPECT_EQ(CellFill(ops, 3, 0), ColorToRGB(grid->Columns()->Items(2)->Title()->Color()));
  bool white = false;
  for (const TDrawOp& op : Of(ops, dkTextRect)) white |= op.Text == "NAME" && op.TextColor == RGB(255, 255, 255);
  EXPECT_TRUE(white);
}

TEST_F(DBGridExDrawTest, StyleBlendsRegistersAndLetsGridsGo) {
  struct Case {
    TColor a, b;
    bool dark;
    TColorRef want;
  };
  // m = (a + b) / 2; m += (225 - m) * 0.6; dark: m -= (122 - m) * 0.25.
  const Case cases[] = {
      {static_cast<TColor>(RGB(255, 255, 255)), static_cast<TColor>(RGB(0, 0, 0)), false, RGB(186, 186, 186)},
      {static_cast<TColor>(RGB(255, 255, 255)), static_cast<TColor>(RGB(0, 0, 0)), true, RGB(202, 202, 202)},
      {static_cast<TColor>(RGB(0, 0, 0)), static_cast<TColor>(RGB(0, 0, 0)), true, RGB(138, 138, 138)},
      {static_cast<TColor>(RGB(255, 0, 0)), static_cast<TColor>(RGB(255, 0, 0)), false, RGB(237, 135, 135)},
  };
  for (const Case& c : cases) EXPECT_EQ(ColorToRGB(BlendColorEx(c.a, c.b, c.dark)), c.want);

  Open();
  EXPECT_TRUE(DBGridExDefaultStyle()->IsGridRegistered(grid));
  auto own = std::make_unique<TDBGridExStyle>();
  DBGridExDefaultStyle()->UnregisterGrid(grid);
  own->RegisterGrid(grid);
  grid->SetStyle(own.get());
  own.reset();
  EXPECT_EQ(grid->Style(), nullptr);
  Repaint();  // paints without a style
}

TEST_F(DBGridExDrawTest, TitlesWithMarkersAndLevels) {
  Open();
  grid->Columns()->Items(1)->Title()->SetSortMarker(smDownEx);
  grid->Columns()->Items(2)->Title()->SetSortMarker(smUpEx);
  EXPECT_EQ(grid->Columns()->Items(1)->Title()->SortMarker(), smNoneEx);  // one marked column
  EXPECT_EQ(grid->Columns()->Items(2)->Title()->SortIndex(), 1);
  const TRect title = grid->CellRect(3, 0);
  bool marker = false;
  for (const TDrawOp& op : Of(Repaint(), dkDrawImage)) {
    if (op.ImageIndex == 1 && op.Rect.Left >= title.Right - 16 && op.Rect.Bottom <= title.Bottom) marker = true;
  }
  EXPECT_TRUE(marker);

  grid->Columns()->Items(0)->Title()->SetCaption("A|x");
  grid->Columns()->Items(1)->Title()->SetCaption("A|y");
  grid->SetUseMultiTitle(true);
  const auto ops = Repaint();
  // The shared caption is painted once, over both columns.
  int parents = 0;
  for (const TDrawOp& op : ops) {
    if ((op.Kind == dkTextRect || op.Kind == dkDrawText || op.Kind == dkTextOut) && op.Text == "A") ++parents;
  }
  EXPECT_EQ(parents, 1);
  EXPECT_TRUE(HasText(ops, "x"));
  EXPECT_TRUE(HasText(ops, "y"));
  EXPECT_GT(grid->RowHeights(0), 2 * 12);
}

// A caption changed while the grid shows regroups the multi-level title band at once, for
// the automatic columns (the caption is the field's label) and for customised ones alike.
TEST_F(DBGridExDrawTest, ChangedCaptionsRegroupTheTitleLevels) {
  // The top-level captions of the title band, left to right.
  auto topLevel = [&] {
    std::string out;
    const THeadTreeNode* first = grid->HeadTree()->Child;
    for (const THeadTreeNode* node = first; node; node = node->Next == first ? nullptr : node->Next) {
      out += (out.empty() ? "" : " ") + node->Text;
    }
    return out;
  };
  auto painted = [&](const std::vector<TDrawOp>& ops, const std::string& text) {
    int count = 0;
    for (const TDrawOp& op : ops) {
      if ((op.Kind == dkTextRect || op.Kind == dkDrawText || op.Kind == dkTextOut) && op.Text == text) ++count;
    }
    return count;
  };
  for (const bool customised : {false, true}) {
    SCOPED_TRACE(customised ? "customised columns" : "automatic columns");
    Open();
    if (customised) CustomColumns({"ID", "NAME", "AMT"});
    TColumnEx* id = grid->Columns()->Items(0);
    TColumnEx* name = grid->Columns()->Items(1);
    id->Title()->SetCaption("A|x");
    name->Title()->SetCaption("A|y");
    grid->SetUseMultiTitle(true);
    screen.Process();
    EXPECT_EQ(topLevel(), "A AMT");
    EXPECT_EQ(painted(Repaint(), "A"), 1);

    id->Title()->SetCaption("B|x");  // splits the group
    EXPECT_EQ(topLevel(), "B A AMT");
    auto ops = Repaint();
    EXPECT_EQ(painted(ops, "B"), 1);
    EXPECT_EQ(painted(ops, "A"), 1);
    EXPECT_EQ(painted(ops, "A|x"), 0);

    name->Title()->SetCaption("B|y");  // joins it again, under the new caption
    EXPECT_EQ(topLevel(), "B AMT");
    ASSERT_NE(grid->ColumnLeaf(1), nullptr);
    EXPECT_EQ(grid->ColumnLeaf(1)->Text, "y");
    EXPECT_EQ(grid->ColumnLeaf(1)->Host, grid->HeadTree()->Child);
    ops = Repaint();
    EXPECT_EQ(painted(ops, "B"), 1);
    EXPECT_EQ(painted(ops, "A"), 0);

    name->Title()->SetCaption("plain");  // one level only
    EXPECT_EQ(topLevel(), "B plain AMT");
    EXPECT_EQ(painted(Repaint(), "plain"), 1);
    delete grid;
    grid = nullptr;
    source.SetDataSet(nullptr);
  }
}

}  // namespace

namespace {

TEST_F(DBGridExDrawTest, ColumnDefaultsAndFooterLook) {
  Open();
  TColumnEx* name = grid->Columns()->Items(1);
  EXPECT_FALSE(name->AlwaysShowEditButton());
  grid->ColumnDefValues()->SetAlwaysShowEditButton(true);
  grid->ColumnDefValues()->SetEndEllipsis(true);
  EXPECT_TRUE(name->AlwaysShowEditButton());  // from the grid until the column sets its own
  EXPECT_TRUE(name->EndEllipsis());
  name->SetAlwaysShowEditButton(false);
  EXPECT_FALSE(name->AlwaysShowEditButton());
  EXPECT_EQ(name->Title()->Alignment(), taLeftJustify);
  grid->SetUseMultiTitle(true);
  EXPECT_EQ(name->Title()->Alignment(), taCenter);
  grid->ColumnDefValues()->Title()->SetColor(clAqua);
  EXPECT_EQ(name->Title()->Color(), clAqua);
  name->Title()->SetColor(clLime);
  EXPECT_EQ(grid->Columns()->Items(0)->Title()->Color(), clAqua);
  EXPECT_EQ(name->Title()->Color(), clLime);

  grid->SetFooterRowCount(1);
  grid->SetFooterColor(clYellow);
  TColumnFooterEx* footer = name->Footer();
  footer->SetValueType(fvtStaticText);
  footer->SetValue("x");
  EXPECT_EQ(footer->Color(), clYellow);
  footer->SetColor(clRed);
  grid->FooterFont().SetHeight(-20);
  EXPECT_EQ(footer->Font().Height(), -20);
  TFont own;
  own.SetHeight(-10);
  footer->SetFont(own);
  grid->FooterFont().SetHeight(-16);
  EXPECT_EQ(footer->Font().Height(), -10);
  bool red = false;
  for (const TDrawOp& op : Repaint()) {
    if (op.Kind == dkTextRect && op.Text == "x") red = op.Font.Height == -10;
  }
  EXPECT_TRUE(red);
  footer->RestoreDefaults();
  EXPECT_EQ(footer->Color(), clYellow);
  EXPECT_EQ(footer->Font().Height(), -16);
}

}  // namespace

namespace {

// The texts drawn inside a rectangle.
std::vector<std::string> TextsIn(const std::vector<TDrawOp>& ops, const TRect& r) {
  std::vector<std::string> out;
  for (const TDrawOp& op : ops) {
    if ((op.Kind == dkTextRect || op.Kind == dkTextOut || op.Kind == dkDrawText) && op.Rect.Left >= r.Left &&
        op.Rect.Right <= r.Right + 1 && op.Rect.Top >= r.Top && op.Rect.Bottom <= r.Bottom + 1) {
      out.push_back(op.Text);
    }
  }
  return out;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(DBGridExDrawTest, SeveralSortMarkersNumberTheirColumns) {
  Open();
  TDBGridExOptions options = grid->OptionsEx();
  options.Include(dghMultiSortMarking);
  grid->SetOptionsEx(options);
  TColumnTitleEx* titles[3] = {grid->Columns()->Items(0)->Title(), grid->Columns()->Items(1)->Title(),
                               grid->Columns()->Items(2)->Title()};
  titles[0]->SetSortMarker(smDownEx);
  titles[1]->SetSortMarker(smUpEx);
  titles[2]->SetSortMarker(smDownEx);
  EXPECT_EQ(titles[0]->SortIndex(), 1);
  EXPECT_EQ(titles[1]->SortIndex(), 2);
  EXPECT_EQ(titles[2]->SortIndex(), 3);
  titles[1]->SetSortMarker(smNoneEx);  // the gap closes
  EXPECT_EQ(titles[1]->SortIndex(), 0);
  EXPECT_EQ(titles[2]->SortIndex(), 2);
  titles[2]->SetSortIndex(5);  // no column holds 5: ignored
  EXPECT_EQ(titles[2]->SortIndex(), 2);
  titles[2]->SetSortIndex(1);  // swaps with the first
  EXPECT_EQ(titles[2]->SortIndex(), 1);
  EXPECT_EQ(titles[0]->SortIndex(), 2);
  titles[1]->SetSortIndex(1);  // not marked: ignored
  EXPECT_EQ(titles[1]->SortIndex(), 0);

  // Each marked title shows its number at the right, beside the marker.
  grid->Columns()->Items(0)->SetWidth(80);
  grid->Columns()->Items(2)->SetWidth(80);
  TRect first = grid->CellRect(grid->IndicatorOffset(), 0);
  TRect third = grid->CellRect(grid->IndicatorOffset() + 2, 0);
  auto ops = Repaint();
  EXPECT_TRUE(Contains(TextsIn(ops, {first.Right - 24, first.Top, first.Right, first.Bottom}), "2"));
  EXPECT_TRUE(Contains(TextsIn(ops, {third.Right - 24, third.Top, third.Right, third.Bottom}), "1"));
  int markers = 0;
  for (const TDrawOp& op : Of(ops, dkDrawImage)) markers += op.Rect.Bottom <= first.Bottom ? 1 : 0;
  EXPECT_EQ(markers, 2);

  // A narrow column gives up the number first, then the marker.
  TCustomImageList images(nullptr, 16, 16);
  TBitmap bitmap;
  bitmap.SetSize(16, 16);
  images.Add(bitmap, nullptr);
  grid->SetTitleImages(&images);
  titles[0]->SetImageIndex(0);
  struct Case {
    int32_t width;
    bool number;
    int markerGlyphs;
  };
  for (const Case& c : {Case{80, true, 1}, Case{36, false, 1}, Case{24, false, 0}}) {
    grid->Columns()->Items(0)->SetWidth(c.width);
    first = grid->CellRect(grid->IndicatorOffset(), 0);
    ops = Repaint();
    EXPECT_EQ(Contains(TextsIn(ops, first), "2"), c.number) << c.width;
    int glyphs = 0;
    for (const TDrawOp& op : Of(ops, dkDrawImage)) {
      glyphs += op.Rect.Left >= first.Left + 16 && op.Rect.Right <= first.Right && op.Rect.Bottom <= first.Bottom;
    }
    EXPECT_EQ(glyphs, c.markerGlyphs) << c.width;
  }
  grid->SetTitleImages(nullptr);
}

TEST_F(DBGridExDrawTest, TitleImagesStandLeftOfTheCaption) {
  Open();
  TCustomImageList* images = new TCustomImageList(nullptr, 12, 12);
  TBitmap bitmap;
  bitmap.SetSize(24, 12);
  images->Add(bitmap, nullptr);
  grid->SetTitleImages(images);
  TColumnEx* name = grid->Columns()->Items(1);
  name->SetWidth(90);
  name->Title()->SetImageIndex(1);
  const TRect title = grid->CellRect(grid->IndicatorOffset() + 1, 0);
  auto ops = Repaint();
  bool image = false;
  for (const TDrawOp& op : Of(ops, dkDrawImage)) {
    if (op.ImageIndex == 1 && op.Rect.Left >= title.Left && op.Rect.Right <= title.Left + 14) image = true;
  }
  EXPECT_TRUE(image);
  bool captionAfter = false;
  for (const TDrawOp& op : Of(ops, dkTextRect)) {
    if (op.Text == name->Title()->Caption() && op.Rect.Left >= title.Left + 12) captionAfter = true;
  }
  EXPECT_TRUE(captionAfter);
  // An image index beyond the list draws nothing and takes no room.
  name->Title()->SetImageIndex(7);
  bool any = false;
  for (const TDrawOp& op : Of(Repaint(), dkDrawImage)) any |= op.Rect.Top < title.Bottom && op.Rect.Left >= title.Left;
  EXPECT_FALSE(any);
  // The list going away leaves the grid without it.
  delete images;
  EXPECT_EQ(grid->TitleImages(), nullptr);
  Repaint();
}

TEST_F(DBGridExDrawTest, PressedTitleButtonLooksDownWhileTheMouseIsOverIt) {
  Open();
  TColumnEx* name = grid->Columns()->Items(1);
  name->Title()->SetTitleButton(true);
  std::vector<bool> isDown;
  grid->OnGetBtnParams = [&](TObject*, TColumnEx* column, TFont&, TColor&, TSortMarkerEx&, bool down) {
    if (column == name) isDown.push_back(down);
  };
  const TRect title = grid->CellRect(grid->IndicatorOffset() + 1, 0);
  auto sunken = [&](const std::vector<TDrawOp>& ops) {
    for (const TDrawOp& op : Of(ops, dkDrawEdge)) {
      if (op.Rect == title && (op.Flags & BDR_SUNKENOUTER)) return true;
    }
    return false;
  };
  const TPoint inside = At(grid, (title.Left + title.Right) / 2, (title.Top + title.Bottom) / 2);
  screen.MouseDown(inside);
  isDown.clear();
  EXPECT_TRUE(sunken(Repaint()));
  ASSERT_FALSE(isDown.empty());
  EXPECT_TRUE(isDown.back());
  screen.MoveMouse(At(grid, title.Left + 2, title.Bottom + 20));  // off the title: raised again
  isDown.clear();
  EXPECT_FALSE(sunken(Repaint()));
  ASSERT_FALSE(isDown.empty());
  EXPECT_FALSE(isDown.back());
  screen.MouseUp(At(grid, title.Left + 2, title.Bottom + 20));
  EXPECT_FALSE(sunken(Repaint()));
}

// On the screen a pressed title is sunken (shadow at its top-left, light at its bottom-right)
// with the raised titles around it, and raised again when let go.
TEST_F(DBGridExDrawTest, APressedTitleIsSunkenOnTheScreen) {
  Open();
  TColumnEx* name = grid->Columns()->Items(1);
  name->Title()->SetTitleButton(true);
  const TRect title = grid->CellRect(grid->IndicatorOffset() + 1, 0);
  // The colours of the title's top-left and bottom-right corners as the grid shows them.
  auto corners = [&] {
    TBitmap shot(grid->Width(), grid->Height());
    grid->PaintTo(shot.Canvas().Handle(), 0, 0);
    const TPoint client = grid->ClientToScreen({0, 0});
    const TPoint window = grid->Parent()->ClientToScreen({grid->Left(), grid->Top()});
    const int32_t dx = client.X - window.X, dy = client.Y - window.Y;
    return std::make_pair(static_cast<TColorRef>(shot.Canvas().Pixel(title.Left + dx, title.Top + dy)),
                          static_cast<TColorRef>(shot.Canvas().Pixel(title.Right - 1 + dx, title.Bottom - 1 + dy)));
  };
  const auto raised = std::make_pair(ColorToRGB(clBtnHighlight), ColorToRGB(clBtnShadow));
  const auto sunken = std::make_pair(ColorToRGB(clBtnShadow), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(corners(), raised);
  const TPoint inside = At(grid, (title.Left + title.Right) / 2, (title.Top + title.Bottom) / 2);
  screen.MouseDown(inside);
  EXPECT_EQ(corners(), sunken);
  screen.MouseUp(inside);
  EXPECT_EQ(corners(), raised);
}

TEST_F(DBGridExDrawTest, IncrementalSearchShowsItsMatchAndItsGlyph) {
  Open();
  grid->Columns()->Items(1)->SetWidth(90);
  grid->SetSelectedIndex(1);
  grid->SetFocus();
  screen.Process();
  grid->StartInplaceSearch();
  grid->InplaceSearch("B", 1500, TCustomDBGridEx::ismNewTextEx);  // case ignored: finds "b"
  ASSERT_TRUE(grid->InplaceSearching());
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
  const int row = grid->Row();
  auto ops = Repaint();
  EXPECT_EQ(IndicatorGlyph(ops, row), 6);
  const TRect cell = grid->CellRect(grid->Col(), row);
  bool yellow = false;
  for (const TDrawOp& op : Of(ops, dkTextRect)) {
    if (op.Text == "b" && op.Opaque && op.BkColor == RGB(255, 255, 0) && op.TextColor == 0 && op.Rect.Left >= cell.Left &&
        op.Rect.Right <= cell.Right) {
      yellow = true;
    }
  }
  EXPECT_TRUE(yellow);
  grid->StopInplaceSearch();
  ops = Repaint();
  EXPECT_EQ(IndicatorGlyph(ops, row), 0);
  for (const TDrawOp& op : Of(ops, dkTextRect)) EXPECT_FALSE(op.Opaque && op.BkColor == RGB(255, 255, 0));
}

}  // namespace
