// Painting of the data grid: lines region by region, then each visible cell (titles with sort
// markers and multi-level captions, data cells with text, images, check boxes and edit
// buttons, footers, indicator glyphs), the highlight colours decided by the grid style, 3-D
// edges and the focus. Only visible cells are painted; a data cell is drawn with the data
// link's active record switched to its row and restored afterwards.
#include <algorithm>
#include <cmath>

#include "controls/DBGridEx.h"
#include "controls/DBGridExText.h"
#include "controls/ToolCtrlsEx.h"
#include "controls/ToolCtrlsExPopups.h"
#include "platform/gui/Bitmaps.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/Resources.h"
#include "platform/gui/SysMetrics.h"

namespace {

// Line colour of the fixed parts in the flat look, and of the data area when the grid itself is
// silver.
constexpr TColor kGreyLine = static_cast<TColor>(RGB(128, 128, 128));
constexpr TColor kDarkFixed = static_cast<TColor>(RGB(64, 64, 64));
// Pixels kept at the right of a title for the sort marker; a sort number, if there is one, starts
// right after them.
constexpr int32_t kSortMarkerRoom = 16;
// The matched part of an incremental search: black on yellow.
constexpr TColor kIncSearchBackground = static_cast<TColor>(RGB(255, 255, 0));

// The indicator glyphs (0 current, 1 edit, 2 insert, 3 selected, 5 selected current, 6 current
// during incremental search) and the sort markers (0 down, 1 up), shared by every grid.
class TGridGlyphs {
 public:
  // The order of the names fixes the image indexes that the drawing code passes as plain numbers.
  // The second DBMULTIDOTEH fills index 4 so that the last two names land on 5 and 6. The 10 by 10
  // size is a starting value that AddGlyph replaces when a bitmap differs.
  TGridGlyphs() : indicators_(nullptr, 10, 10), markers_(nullptr, 10, 10) {
    for (const char* name : {"DBGARROWEH", "DBEDITEH", "DBINSERTEH", "DBMULTIDOTEH", "DBMULTIDOTEH", "DBMULTIARROWEH",
                             "DBGARROWEHW"}) {
      AddGlyph(indicators_, name);
    }
    for (const char* name : {"DBSMDOWNEH", "DBSMUPEH"}) AddGlyph(markers_, name);
  }
  const TCustomImageList& Indicators() const { return indicators_; }
  const TCustomImageList& Markers() const { return markers_; }

 private:
  static void AddGlyph(TCustomImageList& list, const char* name) {
    TBitmap bitmap;
    // A resource that fails to load still adds an image, of the list's current size, because
    // skipping it would shift the index of each later glyph.
    if (!LoadBitmapResource(name, bitmap)) {
      bitmap.SetSize(list.Width(), list.Height());
    }
    if (bitmap.Width() != list.Width() || bitmap.Height() != list.Height()) {
      list.SetWidth(bitmap.Width());
      list.SetHeight(bitmap.Height());
    }
    // White pixels become the transparent mask, so the cell's background shows through the glyph.
    list.AddMasked(bitmap, clWhite);
  }

  TCustomImageList indicators_;
  TCustomImageList markers_;
};

// The lists are built at the first call, so the resources are loaded when a glyph is first needed
// and not at program start.
const TGridGlyphs& Glyphs() {
  static const TGridGlyphs glyphs;
  return glyphs;
}

// Kept as a static inside a function so that it exists whenever it is first asked for, even when a
// style is constructed during static initialisation and reads it through SysColorChanged.
std::function<int32_t()>& ColorCountSource() {
  static std::function<int32_t()> source;
  return source;
}

}  // namespace

// ---- Style ----

TColor BlendColorEx(TColor color1, TColor color2, bool dark) {
  // System colours such as clHighlight are resolved to real RGB values first; their raw constants
  // hold no usable channels.
  const TColorRef a = ColorToRGB(color1);
  const TColorRef b = ColorToRGB(color2);
  // Takes the midpoint, moves it 60 percent of the way to 225, and with dark stretches its
  // distance from 122 by a quarter. For 255 and 0 that gives 127.5, then 186, and with dark 202.
  auto channel = [dark](int c1, int c2) {
    double m = c1 + (c2 - c1) * 0.5;
    m = m + (225 - m) * 0.6;
    if (dark) m = m - (122 - m) * 0.25;
    // The clamp is needed at the bright end: 255 with 255 gives 237 after the second step and
    // 265.75 with dark, which would wrap in a uint8_t.
    return static_cast<uint8_t>(std::clamp(std::lround(m), 0L, 255L));
  };
  return static_cast<TColor>(RGB(channel(a & 0xFF, b & 0xFF), channel((a >> 8) & 0xFF, (b >> 8) & 0xFF),
                                 channel((a >> 16) & 0xFF, (b >> 16) & 0xFF)));
}

TDBGridExStyle::TDBGridExStyle() { SysColorChanged(); }

TDBGridExStyle::~TDBGridExStyle() {
  for (TCustomDBGridEx* grid : grids_) grid->SetStyle(nullptr);
}

// A second registration of the same grid is ignored, so the list holds a grid at most once.
void TDBGridExStyle::RegisterGrid(TCustomDBGridEx* grid) {
  if (!IsGridRegistered(grid)) grids_.push_back(grid);
}

bool TDBGridExStyle::IsGridRegistered(TCustomDBGridEx* grid) const {
  return std::find(grids_.begin(), grids_.end(), grid) != grids_.end();
}

// Removing a grid that was not registered leaves the list unchanged.
void TDBGridExStyle::UnregisterGrid(TCustomDBGridEx* grid) {
  grids_.erase(std::remove(grids_.begin(), grids_.end(), grid), grids_.end());
}

// The source is shared by all styles, but just the default style is refreshed here. Another style
// object takes up the new source at its next SysColorChanged.
void TDBGridExStyle::SetColorCountSource(std::function<int32_t()> source) {
  ColorCountSource() = std::move(source);
  if (TDBGridExStyle* style = DBGridExDefaultStyle()) style->SysColorChanged();
}

void TDBGridExStyle::SysColorChanged() {
  const auto& source = ColorCountSource();
  // Without a source the count is -1, which is also the one value that lets the highlight methods
  // blend colours; any other count makes them use plain system colours.
  colorCount_ = source ? source() : -1;
}

// Decides whether a data cell is highlighted and, if so, replaces the background and perhaps the
// font colour passed in. On false both are left as they came, so the colours set by the column and
// the events stay. A cell in the multi-selection is highlighted at once; the option and editor
// checks apply to the rest.
bool TDBGridExStyle::HighlightDataCellColor(TCustomDBGridEx* grid, int /*dataCol*/, int /*dataRow*/,
                                            bool isCurrentRow, bool isCurrentCell, TColor& background, TFont& font,
                                            TGridDrawState state, bool inMultiSelection) {
  const TDBGridOptions options = grid->Options();
  // The in-place editor takes the focus away from the grid while editing, so its focus counts as
  // the grid's own.
  const bool focused = grid->Focused() || (grid->InplaceEditor() && grid->InplaceEditor()->Focused());
  bool selected = inMultiSelection;
  bool focusHighlight = false;
  bool highlighted = selected;
  if (!selected) {
    selected = state.Contains(gdSelected) || (options.Contains(dgRowSelect) && isCurrentRow);
    focusHighlight = focused && grid->OptionsEx().Contains(dghHighlightFocus);
    // Row highlighting covers the current row except the current cell, which follows the ordinary
    // selection rules. Setting focusHighlight as well lets the row pass the test below without
    // focus and without dgAlwaysShowSelection.
    if (grid->OptionsEx().Contains(dghRowHighlight) && isCurrentRow &&
        grid->Selection()->SelectionType() == gstNon && !isCurrentCell) {
      selected = true;
      focusHighlight = true;
    }
    // While the editor is open this highlight is dropped, unless whole rows are selected.
    highlighted = selected && (options.Contains(dgAlwaysShowSelection) || focusHighlight) &&
                  (!grid->EditorMode() || options.Contains(dgRowSelect));
  }
  if (!highlighted) return false;
  // The part that gets the strongest colour: the whole current row with row selection, otherwise
  // just the current cell.
  const bool currentPart = options.Contains(dgRowSelect) ? isCurrentRow : isCurrentCell;
  const bool blend = blendedColors_ && colorCount_ == -1;
  if (focused) {
    // With focus, the other selected cells get a blend of their own background and keep their font
    // colour, so the current cell or row still stands out among them.
    if (blend && !currentPart) {
      background = BlendColorEx(background, clHighlight, true);
    } else {
      background = clHighlight;
      font.SetColor(clHighlightText);
    }
  } else if (currentPart && (options.Contains(dgAlwaysShowSelection) || focusHighlight)) {
    // Without focus the current part changes to the shadow colour. A current cell that is
    // highlighted just through the multi-selection, without dgAlwaysShowSelection, has
    // focusHighlight false and takes the weaker colour below.
    background = clBtnShadow;
    font.SetColor(clHighlightText);
  } else {
    background = blend ? BlendColorEx(background, clBtnShadow, false) : clBtnFace;
  }
  return true;
}

// Counterpart of HighlightDataCellColor for cells outside the data area. The caller has already
// decided whether to highlight; this method picks the colours, and on false it has changed
// nothing.
bool TDBGridExStyle::HighlightNoDataCellColor(TCustomDBGridEx* grid, bool highlight, int colKind, int rowArea,
                                              TColor& background, TFont& font) {
  if (!highlight) return false;
  // These cells get white on dark grey whether or not the grid has the focus; the remaining ones
  // follow the focus below.
  if ((colKind == 0 && rowArea == 3) || (colKind == 1 && rowArea == 0) || (colKind == 1 && rowArea == 1)) {
    background = kDarkFixed;
    font.SetColor(clWhite);
    return true;
  }
  const bool blend = blendedColors_ && colorCount_ == -1;
  if (grid->Focused()) {
    if (blend) {
      background = BlendColorEx(background, clHighlight, true);
    } else {
      background = clHighlight;
      font.SetColor(clHighlightText);
    }
  } else {
    background = blend ? BlendColorEx(background, clBtnShadow, false) : clBtnFace;
  }
  return true;
}

// One style object serves the whole program and is created at the first call. The result is never
// null and must not be deleted by the caller.
TDBGridExStyle* DBGridExDefaultStyle() {
  static TDBGridExStyle style;
  return &style;
}

// ---- Painting the control ----

void TCustomDBGridEx::SelectionChanged() {
  Invalidate();
  if (OnSelectionChanged) OnSelectionChanged(this);
}

void TCustomDBGridEx::Paint() {
  // While a layout is under way the sizes and positions may be half updated, so nothing is
  // painted.
  if (layingOut_) return;
  TCanvas& c = Canvas();
  TGridDrawInfo info;
  CalcDrawInfo(info);
  // Lines go first. The cell rectangles below leave out the line width, so the cells fill the
  // space between the lines without covering them.
  DrawLines(info);
  const TRect clip = c.ClipRect();
  const bool focused = Focused();
  // The base class name is needed because this class has its own Selection(), which returns the
  // selection object and not the rectangle of cells.
  const TGridRect sel = TCustomGrid::Selection();
  const bool editorShown = EditorMode() && InplaceEditor() && InplaceEditor()->Visible();
  auto paintCell = [&](int32_t col, int32_t row, const TRect& rect) {
    // Right and bottom edges are exclusive, so a cell that merely touches the clip rectangle is
    // skipped too.
    if (rect.IsEmpty() || rect.Right <= clip.Left || rect.Left >= clip.Right || rect.Bottom <= clip.Top || rect.Top >= clip.Bottom) return;
    TGridDrawState state;
    // Fixed cells get neither the focused nor the selected state, even if the selection rectangle
    // reaches them.
    if (col < FixedCols() || row < FixedRows()) {
      state.Include(gdFixed);
    } else {
      if (focused && col == Col() && row == Row()) state.Include(gdFocused);
      if (sel.Contains(col, row)) state.Include(gdSelected);
      if (editorShown && col == Col() && row == Row()) return;  // under the editor
    }
    DrawCell(col, row, rect, state);
  };
  // Visits the visible cells of one axis with their pixel positions: the fixed ones from 0, then
  // the scrolled ones from the first visible cell, starting at the fixed boundary. With fixed
  // widths 12 and 64 and lines of 1, the fixed cells start at 0 and 13. The position is summed in
  // 64 bits so that large extents cannot overflow it.
  auto forEach = [](const TGridAxisDrawInfo& a, auto&& fn) {
    int64_t pos = 0;
    for (int32_t i = 0; i < a.FixedCellCount && pos < a.GridExtent; ++i) {
      fn(i, static_cast<int32_t>(pos));
      pos += a.GetExtent(i) + a.FixedLineWidth;
    }
    pos = a.FixedBoundary;
    for (int32_t i = a.FirstGridCell; i < a.GridCellCount && pos < a.ScrollBoundary; ++i) {
      fn(i, static_cast<int32_t>(pos));
      pos += a.GetExtent(i) + a.EffectiveLineWidth;
    }
  };
  forEach(info.Vert, [&](int32_t row, int32_t y) {
    forEach(info.Horz, [&](int32_t col, int32_t x) { paintCell(col, row, {x, y, x + ColWidths(col), y + RowHeights(row)}); });
  });
  // The space past the last column and below the last row (above the footer band): what stood
  // there before (a row since gone) must not stay on the screen.
  const TRect client = ClientRect();
  c.Brush().SetColor(Color());
  // The strip on the right is cleared down to the client bottom, beside the footers as well, while
  // the fill below the rows stops at the last column, so the two do not overlap.
  if (info.Horz.GridBoundary < client.Right) c.FillRect({info.Horz.GridBoundary, 0, client.Right, client.Bottom});
  // With footers the clearing stops at the top of their band.
  const int32_t below = footerRowCount_ > 0 ? info.Vert.GridExtent - FooterBandHeight() : client.Bottom;
  if (info.Vert.GridBoundary < below) {
    c.FillRect({0, info.Vert.GridBoundary, std::min(info.Horz.GridBoundary, client.Right), below});
  }
  // The footer band at the bottom of the client area.
  if (footerRowCount_ > 0) {
    const int32_t pitch = DefaultRowHeight() + LineWidth(true);
    // The band is measured up from the bottom of the grid extent, so the footers stay in place
    // however the data rows are scrolled.
    const int32_t bandTop = info.Vert.GridExtent - FooterBandHeight();
    // Footers are the last rows of the grid: with 12 rows and 2 footers they are rows 10 and 11.
    const int firstFooterRow = RowCount() - footerRowCount_;
    for (int k = 0; k < footerRowCount_; ++k) {
      const int32_t y = bandTop + k * pitch;
      forEach(info.Horz, [&](int32_t col, int32_t x) {
        paintCell(col, firstFooterRow + k, {x, y, x + ColWidths(col), y + DefaultRowHeight()});
      });
    }
  }
  // DrawMultiTitleParents sets Drawn so that a shared caption is painted once per pass. Without
  // this reset the captions would be missing from the next painting.
  if (options_.Contains(dgTitles) && useMultiTitle_) headTree_->ForEach([](THeadTreeNode* node) { node->Drawn = false; });
  // With row selection a single focus rectangle encloses the whole current row; DrawDataCell
  // leaves out the one for the cell in that case.
  if (options_.Contains(dgRowSelect) && DefaultDrawing() && focused && !ComponentState().Contains(csDesigning)) {
    const TRect row = BoxRect(IndicatorOffset(), Row(), ColCount() - 1, Row());
    if (!row.IsEmpty()) {
      // The cells leave their own colours on the canvas, so known ones are set before the focus
      // rectangle is drawn.
      c.Font().SetColor(clWindowText);
      c.Brush().SetColor(clWindow);
      c.DrawFocusRect(row);
    }
  }
}

// Splits the grid into bands (titles, data, footers) and parts (indicator, frozen, scrolled) and
// picks a colour for each. It relies on the boundaries from CalcDrawInfo and runs before any cell
// is painted.
void TCustomDBGridEx::DrawLines(const TGridDrawInfo& info) {
  if (!options_.Contains(dgColLines) && !options_.Contains(dgRowLines)) return;
  TCanvas& c = Canvas();
  const int32_t lw = GridLineWidth();
  const TColor fixedLine = flat_ ? kGreyLine : clBlack;
  // Silver lines would vanish on a silver grid, so they change to grey there.
  const TColor dataLine = Color() == clSilver ? kGreyLine : clSilver;
  const TColor footerLine = optionsEx_.Contains(dghFooter3D) || footerColor_ == clBtnFace ? fixedLine : dataLine;
  const int32_t titleBottom = info.Vert.FixedBoundary;
  const int32_t dataBottom = info.Vert.ScrollBoundary;
  const int32_t bottom = info.Vert.GridExtent;
  const int32_t indicatorRight = IndicatorOffset() ? ColWidths(0) + lw : 0;
  const int32_t frozenRight = info.Horz.FixedBoundary;
  const int32_t right = info.Horz.GridBoundary;
  auto line = [&](TColor color, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // Drops empty segments. A vertical line has equal x values, so it is skipped when its lower
    // end is not below its upper one, for instance a title part in a grid whose title band has no
    // height.
    if (x1 >= x2 && y1 >= y2) return;
    c.Pen().SetColor(color);
    c.Pen().SetWidth(lw);
    c.MoveTo(x1, y1);
    c.LineTo(x2, y2);
  };
  // Vertical lines: after each visible column, split into the title band, the data area and
  // the footer band.
  if (options_.Contains(dgColLines)) {
    auto vertical = [&](int32_t col, int32_t x) {
      const int dataCol = col - IndicatorOffset();
      if (dataCol >= 0 && dataCol < columns_->Count() && !columns_->Items(dataCol)->Visible()) return;
      // A pen wider than one pixel is centred on its path, so the path is moved by half the width
      // into the gap: by 0 for width 1, by 1 for width 3.
      const int32_t at = x + ColWidths(col) + lw / 2;
      const bool fixedCol = col < IndicatorOffset();
      const bool frozen = col < FixedCols() && !fixedCol;
      // The title part may start below the top so that it does not cut through a caption spanning
      // this column and the next.
      line(fixedLine, at, TitleLineTop(dataCol), at, titleBottom);
      // Frozen columns keep the data line colour unless they are shown in 3-D; the indicator
      // column uses the fixed colour in any case.
      line(fixedCol || (frozen && optionsEx_.Contains(dghFrozen3D)) ? fixedLine : dataLine, at, titleBottom, at, dataBottom);
      if (footerRowCount_ > 0) line(fixedCol ? fixedLine : footerLine, at, dataBottom, at, bottom);
    };
    int64_t pos = 0;
    for (int32_t i = 0; i < info.Horz.FixedCellCount; ++i) {
      vertical(i, static_cast<int32_t>(pos));
      pos += info.Horz.GetExtent(i) + info.Horz.FixedLineWidth;
    }
    pos = info.Horz.FixedBoundary;
    for (int32_t i = info.Horz.FirstGridCell; i < info.Horz.GridCellCount && pos < info.Horz.GridExtent; ++i) {
      vertical(i, static_cast<int32_t>(pos));
      pos += info.Horz.GetExtent(i) + info.Horz.EffectiveLineWidth;
    }
  }
  // Horizontal lines: after each row of the title band, the data area and the footer band.
  if (options_.Contains(dgRowLines)) {
    auto horizontal = [&](int32_t y, bool title, bool footer) {
      const int32_t at = y + lw / 2;
      // The piece under the indicator column is drawn separately, as it keeps the fixed colour in
      // all bands. Without an indicator indicatorRight is 0 and this piece is empty.
      line(fixedLine, 0, at, indicatorRight, at);
      const TColor color = title ? fixedLine : footer ? footerLine : dataLine;
      line(color, indicatorRight, at, right, at);
    };
    (void)frozenRight;
    int64_t pos = 0;
    for (int32_t i = 0; i < info.Vert.FixedCellCount; ++i) {
      // The row height is added before drawing because the line lies below its row.
      pos += RowHeights(i);
      horizontal(static_cast<int32_t>(pos), true, false);
      pos += info.Vert.FixedLineWidth;
    }
    pos = info.Vert.FixedBoundary;
    for (int32_t i = info.Vert.FirstGridCell; i < info.Vert.GridCellCount && pos < info.Vert.ScrollBoundary; ++i) {
      pos += RowHeights(i);
      horizontal(static_cast<int32_t>(pos), false, false);
      pos += info.Vert.EffectiveLineWidth;
    }
    const int32_t pitch = DefaultRowHeight() + lw;
    // Must match the band top and pitch that Paint uses, or the lines would run through the footer
    // cells. With a row height of 18 and lines of 1, the first two lie 18 and 37 pixels below the
    // end of the data area.
    for (int k = 0; k < footerRowCount_; ++k) horizontal(dataBottom + k * pitch + DefaultRowHeight(), false, true);
  }
}

// Returns 0, a line from the very top, when either column has no leaf. DrawLines also passes -1
// for an indicator column and asks one past the last column, so ColumnLeaf has to accept such
// indexes.
int32_t TCustomDBGridEx::TitleLineTop(int dataCol) const {
  // With multi-level titles the line after a column starts below the captions it shares with
  // the next column.
  THeadTreeNode* leaf = ColumnLeaf(dataCol);
  THeadTreeNode* next = ColumnLeaf(dataCol + 1);
  if (!leaf || !next) return 0;
  std::vector<THeadTreeNode*> a;
  std::vector<THeadTreeNode*> b;
  // Collects the captions above the leaf from the top level down. The root, the node without a
  // Host, is left out because it has no caption band of its own.
  for (THeadTreeNode* up = leaf->Host; up && up->Host; up = up->Host) a.insert(a.begin(), up);
  for (THeadTreeNode* up = next->Host; up && up->Host; up = up->Host) b.insert(b.begin(), up);
  int32_t top = 0;
  // Adds up the heights of the common levels and stops at the first difference. Paths A, B and A,
  // C with A 20 pixels high give 20.
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) top += a[i]->Height;
  return top;
}

// ---- Painting a cell ----

void TCustomDBGridEx::DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) {
  if (rect.IsEmpty()) return;
  TCanvas& c = Canvas();
  // While the form is still loading, columns and data may be incomplete, so the cell is just
  // filled.
  if (ComponentState().Contains(csLoading)) {
    c.Brush().SetColor(Color());
    c.FillRect(rect);
    return;
  }
  // Column kind 0 is the indicator and 1 a data column. Row areas are 0 for titles, 1 for the
  // filter row, 2 for data and 4 for footers; other areas are filled with the fixed colour below.
  const TCellTypeEx type = GetCellType(col, row);
  // A pressed title keeps the sunken edge it draws itself.
  const bool pressed = type.ColKind == 1 && type.RowArea == 0 && titlePressedLook_ && pressedTitleCol_ == col;
  const bool raised = CellRaised(type.ColKind, type.RowArea, col) && !pressed;
  if (type.ColKind == 0) {
    DrawIndicatorCell(row, type, rect);
  } else if (type.RowArea == 0) {
    DrawTitleCell(type.DataCol, rect, state);
  } else if (type.RowArea == 1) {
    DrawFilterCell(type.DataCol, rect, state);
  } else if (type.RowArea == 2) {
    // Cleared first because DrawDataCell returns early for cells without data and would leave the
    // value untouched.
    focusRectDue_ = false;
    DrawDataCell(type.DataCol, type.LocalRow, rect, state);
  } else if (type.RowArea == 4) {
    DrawFooterCell(type.DataCol, type.LocalRow, rect, state);
  } else {
    c.Brush().SetColor(FixedColor());
    c.FillRect(rect);
  }
  if (raised) {
    // DrawEdge takes a rectangle it may change, so it gets a copy.
    TRect edge = rect;
    DrawEdge(c, edge, BDR_RAISEDINNER, BF_RECT);
  }
  if (focusRectDue_) {
    focusRectDue_ = false;
    c.Brush().SetColor(Color());
    c.DrawFocusRect(rect);
  }
}

// Works like the style's method, which it calls when a style is set: true means highlighted and
// colours replaced, false means nothing changed.
bool TCustomDBGridEx::HighlightDataCell(int dataCol, int dataRow, bool isCurrentRow, bool isCurrentCell,
                                        TColor& background, TFont& font, TGridDrawState state, bool inMultiSelection) {
  if (style_) {
    return style_->HighlightDataCellColor(this, dataCol, dataRow, isCurrentRow, isCurrentCell, background, font, state,
                                          inMultiSelection);
  }
  // Without a style: plain system colours, nothing blended.
  const bool rowSelect = options_.Contains(dgRowSelect);
  const bool focused = Focused() || (InplaceEditor() && InplaceEditor()->Focused());
  const bool showSelection =
      options_.Contains(dgAlwaysShowSelection) || (focused && optionsEx_.Contains(dghHighlightFocus));
  bool highlighted = inMultiSelection;
  // During an update the position is in motion, so the highlight of the current cell is held back.
  // Multi-selected cells and row selection are not affected.
  if (!highlighted && (!InUpdate() || rowSelect)) {
    const bool selected = state.Contains(gdSelected) || (rowSelect && isCurrentRow);
    const bool rowHighlight =
        optionsEx_.Contains(dghRowHighlight) && isCurrentRow && selection_->SelectionType() == gstNon;
    // Row highlighting needs neither the focus nor dgAlwaysShowSelection; the other selected cells
    // need showSelection.
    highlighted = (selected && showSelection) || rowHighlight;
  }
  if (!highlighted) return false;
  // Unlike the style, this path gives all highlighted cells the same colour while the grid has the
  // focus, whether they are current or not.
  if (focused) {
    background = clHighlight;
    font.SetColor(clHighlightText);
  } else if ((rowSelect ? isCurrentRow : isCurrentCell) && showSelection) {
    background = clBtnShadow;
    font.SetColor(clHighlightText);
  } else {
    background = clBtnFace;
  }
  return true;
}

// For titles, filter cells and the indicator column. Callers may ignore the result, because
// without a highlight the colours stay as passed.
bool TCustomDBGridEx::HighlightFixedCell(bool highlight, int colKind, int rowArea, TColor& background, TFont& font) {
  if (style_) return style_->HighlightNoDataCellColor(this, highlight, colKind, rowArea, background, font);
  if (!highlight) return false;
  if ((colKind == 1 && rowArea <= 1) || (colKind == 0 && rowArea != 3)) {
    background = kDarkFixed;
    font.SetColor(clWhite);
  } else if (Focused()) {
    background = clHighlight;
    font.SetColor(clHighlightText);
  } else {
    background = clBtnFace;
  }
  return true;
}

// Says whether a cell gets a raised edge. CellTextBox asks the same question, so the edge drawn by
// DrawCell and the room left for it agree.
bool TCustomDBGridEx::CellRaised(int colKind, int rowArea, int32_t col) const {
  const bool frozen = colKind == 1 && col < FixedCols();
  const bool aboveFooters = colKind == 0 && rowArea == 3;
  // dghFixed3D covers the titles, the filter row and the indicator column. The indicator cell
  // above the footers is held back, since it is raised only together with 3-D data or 3-D footers,
  // as tested further down.
  if (optionsEx_.Contains(dghFixed3D) && (colKind == 0 || rowArea <= 1) && !aboveFooters) return true;
  if (optionsEx_.Contains(dghFooter3D) && rowArea == 4) return true;
  if (optionsEx_.Contains(dghData3D) && colKind == 1 && rowArea == 2) return true;
  if (aboveFooters && optionsEx_.Contains(dghFixed3D) &&
      (optionsEx_.Contains(dghData3D) || optionsEx_.Contains(dghFooter3D))) {
    return true;
  }
  return optionsEx_.Contains(dghFrozen3D) && frozen && rowArea == 2;
}

int32_t TCustomDBGridEx::CellTextBox(int rowArea, int32_t col, TRect& box) const {
  // A raised cell keeps its edge clear and its text one pixel nearer that edge; the flat look
  // brings the text one pixel closer still (its rows are two pixels lower).
  const bool raised = CellRaised(1, rowArea, col);
  if (raised) {
    // The max calls keep the box from turning inside out in a tiny cell: one from 0 to 1 becomes
    // the empty box from 1 to 1.
    box = {box.Left + 1, box.Top + 1, std::max(box.Left + 1, box.Right - 1), std::max(box.Top + 1, box.Bottom - 1)};
  }
  // A raised cell returns 1 for a box already moved in by 1, a plain cell returns 2, so both texts
  // start 2 pixels from the cell's border. The flat look takes 1 off either, down to 0 for a
  // raised flat cell.
  return (raised ? 1 : 2) - (flat_ ? 1 : 0);
}

// Answers for data, title, footer and indicator cells alike. The bookmark matters just for data
// rows, so a title can pass an empty one; for a data row it must be that of the row being painted.
bool TCustomDBGridEx::CellIsSelected(int32_t col, int32_t row, const TBookmark& bookmark, int dataCol) {
  const TDBGridExSelectionType kind = selection_->SelectionType();
  if (kind == gstAll) return true;
  if (kind == gstNon) return false;
  const int titles = TitleOffset();
  const bool dataRow = dataLink_->Active() && row >= titles && row < titles + DataRowCount();
  // An indicator cell counts as selected only when whole records are selected and its record is
  // among them.
  if (col < IndicatorOffset()) {
    return dataRow && kind == gstRecordBookmarks && selectedRows_->IndexOf(bookmark) >= 0;
  }
  if (dataRow) return selection_->DataCellSelected(dataCol, bookmark);
  // Outside the data rows a cell belongs to the selection through its column, so selected columns
  // also show in their titles.
  return kind == gstColumns && dataCol >= 0 && dataCol < columns_->Count() &&
         selection_->Columns()->Contains(columns_->Items(dataCol));
}

int TCustomDBGridEx::SortMarkedColumnCount() const {
  int count = 0;
  for (int i = 0; i < columns_->Count(); ++i) count += columns_->Items(i)->Title()->SortIndex() != 0 ? 1 : 0;
  return count;
}

// Finds how much of the title's right end the marker and number may take, giving up the number
// first and then the marker. With 16 pixels of image and a number 7 wide, a 40 pixel title keeps
// both (40 - 23 = 17), one of 38 loses the number (15 is less than 16), and one of 30 loses the
// marker too. The number is measured in the canvas font, so the title font must be set before the
// call.
TCustomDBGridEx::TSortMarkerRoomEx TCustomDBGridEx::SortMarkerRoom(TColumnEx* column, TSortMarkerEx marker,
                                                                  const TRect& rect, int32_t imageWidth) {
  TSortMarkerRoomEx room;
  if (marker == smNoneEx) return room;
  room.Marker = true;
  room.Width = kSortMarkerRoom;
  const int32_t index = column->Title()->SortIndex();
  // A number is of use only for telling several sorted columns apart, so a single one shows just
  // its marker.
  if (index > 0 && SortMarkedColumnCount() > 1) {
    room.Number = true;
    room.Width += Canvas().TextWidth(std::to_string(index));
  }
  // The text must not start left of the image: the number goes first, then the marker.
  auto tooNarrow = [&] { return rect.Right - room.Width < rect.Left + imageWidth; };
  if (tooNarrow() && room.Number) {
    room.Number = false;
    room.Width = kSortMarkerRoom;
  }
  if (tooNarrow()) room = TSortMarkerRoomEx();
  return room;
}

// The grid refers to the list without owning it. The free notification lets it hear of the list's
// destruction, and the request to the previous list is withdrawn first.
void TCustomDBGridEx::SetTitleImages(TCustomImageList* value) {
  if (titleImages_ == value) return;
  if (titleImages_) titleImages_->RemoveFreeNotification(this);
  titleImages_ = value;
  titleImagesLink_.SetSender(value);
  titleImagesLink_.OnChange = [this](TObject*) { Invalidate(); };
  if (value) value->FreeNotification(this);
  Invalidate();
}

void TCustomDBGridEx::DrawTitleCell(int dataCol, const TRect& rect, TGridDrawState /*state*/) {
  TCanvas& c = Canvas();
  if (dataCol < 0 || dataCol >= columns_->Count()) {
    c.Brush().SetColor(FixedColor());
    c.FillRect(rect);
    return;
  }
  TColumnEx* column = columns_->Items(dataCol);
  // Copied to the canvas so that the event below can change the font for this painting without
  // touching the column's own. It also has to be in place before SortMarkerRoom measures the
  // number.
  c.Font().Assign(&column->Title()->Font());
  TColor background = column->Title()->Color();
  TSortMarkerEx marker = column->Title()->SortMarker();
  // Pressed while the mouse stays over the pressed title button.
  const bool down = titlePressedLook_ && pressedTitleCol_ == dataCol + IndicatorOffset();
  // Runs before the selection is applied, so a highlight overrides the colours the event has set.
  if (OnGetBtnParams) OnGetBtnParams(this, column, c.Font(), background, marker, down);
  const bool selected = CellIsSelected(dataCol + IndicatorOffset(), 0, TBookmark(), dataCol);
  HighlightFixedCell(selected, 1, 0, background, c.Font());
  TRect textRect = rect;
  const int32_t offset = CellTextBox(0, dataCol + IndicatorOffset(), textRect);
  std::string caption = column->Title()->Caption();
  THeadTreeNode* leaf = useMultiTitle_ ? ColumnLeaf(dataCol) : nullptr;
  if (leaf) {
    int32_t top = rect.Top;
    // Adds the heights of all captions above this leaf, which gives the top of the column's own
    // part of the title.
    for (THeadTreeNode* up = leaf->Host; up && up->Host; up = up->Host) top += up->Height;
    textRect.Top = std::min(rect.Bottom, top + 3);
    caption = leaf->Text;
  }
  c.Brush().SetColor(background);
  // With multi-level titles just the leaf's own part is filled; the 3 subtracted undo the text gap
  // added above. Filling the whole cell would wipe out a shared caption already painted for an
  // earlier column and not painted again in this pass.
  c.FillRect(leaf ? TRect{rect.Left, std::min(rect.Bottom, textRect.Top - 3), rect.Right, rect.Bottom} : rect);
  if (down) {
    // The conditional applies to the whole condition: 2 pixels for tall or multi-level titles, 1
    // for a plain one. Image, marker and text all derive from the shifted rectangle and so move
    // together.
    const int32_t shift = titleHeight_ != 0 || titleLines_ != 0 || leaf ? 2 : 1;
    textRect = {textRect.Left + shift, textRect.Top + shift, textRect.Right + shift, textRect.Bottom + shift};
  }
  const int32_t imageIndex = column->Title()->ImageIndex();
  // An index outside the list counts as no image and takes no room.
  const bool image = titleImages_ && imageIndex >= 0 && imageIndex < titleImages_->Count();
  const int32_t imageWidth = image ? titleImages_->Width() : 0;
  const TSortMarkerRoomEx room = SortMarkerRoom(column, marker, textRect, imageWidth);
  // Taken before textRect is narrowed, since it is the strip at the right that the text gives up.
  const TRect markerArea{textRect.Right - room.Width, textRect.Top, textRect.Right, textRect.Bottom};
  textRect.Left += imageWidth;
  textRect.Right = std::max(textRect.Left, textRect.Right - room.Width);
  const bool wrap = titleHeight_ != 0 || titleLines_ != 0 || leaf != nullptr;
  if (column->Title()->Orientation() == tohVertical) {
    // Written upwards from the bottom; across the column the title's alignment places the line.
    const int32_t lineHeight = c.TextHeight(caption);
    int32_t x = textRect.Left + offset;
    if (column->Title()->Alignment() == taRightJustify) x = textRect.Right - lineHeight;
    if (column->Title()->Alignment() == taCenter) x = (textRect.Left + textRect.Right) / 2 - lineHeight / 2;
    // The orientation is in tenths of a degree. It is set back afterwards, or the sort number
    // drawn later would be turned too.
    c.Font().SetOrientation(900);
    c.SetBkMode(bkTransparent);
    TRect clipRect = textRect;
    c.TextRect(clipRect, x, textRect.Bottom - offset, caption);
    c.Font().SetOrientation(0);
  } else {
    WriteTextEx(c, textRect, false, 0, 0, column->Title()->EndEllipsis(), wrap, leaf ? tlCenterEx : tlTopEx,
                column->Title()->Alignment(), caption, offset, offset);
  }
  if (image) {
    DrawImageEx(c, {textRect.Left - imageWidth, textRect.Top, textRect.Left, textRect.Bottom}, titleImages_, imageIndex,
                false);
  }
  if (room.Marker) {
    const TCustomImageList& markers = Glyphs().Markers();
    // The marker is centred within its reserved strip: one 10 pixels wide starts 3 pixels in.
    const int32_t x = markerArea.Left + (kSortMarkerRoom - markers.Width()) / 2;
    const int32_t y = markerArea.Top + (markerArea.Height() - markers.Height()) / 2;
    markers.Draw(c, x, y, marker == smDownEx ? 0 : 1);
  }
  if (room.Number) {
    const std::string number = std::to_string(column->Title()->SortIndex());
    c.SetBkMode(bkTransparent);
    const TRect numberRect{markerArea.Left + kSortMarkerRoom, markerArea.Top, markerArea.Right, markerArea.Bottom};
    c.TextRect(numberRect, numberRect.Left, numberRect.Top + (numberRect.Height() - c.TextHeight(number)) / 2, number);
  }
  if (down) {
    // The sunken edge comes after the contents, which would otherwise cover it; DrawCell adds no
    // raised edge to a pressed title.
    TRect edge = rect;
    DrawEdge(c, edge, BDR_SUNKENOUTER, BF_RECT);
  }
  if (leaf) DrawMultiTitleParents(leaf, rect);
}

// Called for each title cell painted, and climbs from its leaf through the captions above it. The
// first column painted under a caption paints it over its whole span, and Drawn makes the later
// columns skip it.
void TCustomDBGridEx::DrawMultiTitleParents(THeadTreeNode* leaf, const TRect& leafRect) {
  TCanvas& c = Canvas();
  const int32_t lw = LineWidth(false);
  for (THeadTreeNode* node = leaf->Host; node && node->Host; node = node->Host) {
    if (node->Drawn) continue;
    node->Drawn = true;
    // The caption spans from the first to the last leaf below it, as far as they are shown.
    int first = -1;
    int last = -1;
    node->ForEach([&](THeadTreeNode* below) {
      if (!below->Child && below->Column) {
        // Lowest and highest grid column among the leaves below this caption. A leaf is a node
        // without children that has a column.
        const int col = below->Column->Index() + IndicatorOffset();
        if (first < 0 || col < first) first = col;
        last = std::max(last, col);
      }
    });
    if (first < 0) continue;
    const TRect span = BoxRect(first, 0, last, 0);
    int32_t top = leafRect.Top;
    // Here just the captions above this node count, so the sum is the top of its own band.
    for (THeadTreeNode* up = node->Host; up && up->Host; up = up->Host) top += up->Height;
    TRect r{span.Left, top, span.Right + lw * 0, std::min(leafRect.Bottom, top + node->Height)};
    if (r.IsEmpty()) continue;
    c.Font().Assign(titleFont_.get());
    c.Brush().SetColor(FixedColor());
    c.FillRect(r);
    WriteTextEx(c, r, false, 0, 0, false, true, tlCenterEx, taCenter, node->Text, 2, 2);
    if (options_.Contains(dgRowLines)) {
      // DrawLines draws a line only under the whole title row, so the separator below a shared
      // caption is drawn here, in the lowest pixel row of its band.
      c.Pen().SetColor(flat_ ? kGreyLine : clBlack);
      c.MoveTo(r.Left, r.Bottom - 1);
      c.LineTo(r.Right, r.Bottom - 1);
    }
    if (optionsEx_.Contains(dghFixed3D)) {
      TRect edge = r;
      DrawEdge(c, edge, BDR_RAISEDINNER, BF_RECT);
    }
  }
}

void TCustomDBGridEx::DrawDataCell(int dataCol, int dataRow, const TRect& rect, TGridDrawState state) {
  TCanvas& c = Canvas();
  // A cell without a record or column is filled in the fixed colour while the data link is active
  // and in the grid's own colour otherwise.
  if (!dataLink_->Active() || dataRow >= DataRowCount() || dataCol < 0 || dataCol >= columns_->Count()) {
    c.Brush().SetColor(dataLink_->Active() ? FixedColor() : Color());
    c.FillRect(rect);
    return;
  }
  TColumnEx* column = columns_->Items(dataCol);
  // Must be read before WithDataRow switches the active record; afterwards CurrentDataRow would
  // give the row being painted and each row would look current.
  const int saved = CurrentDataRow();
  WithDataRow(dataRow, [&] {
    const TColumnKindEx kind = column->ColumnType();
    const bool isCurrentRow = dataRow == saved;
    const bool isCurrentCell = isCurrentRow && dataCol == SelectedIndex();
    c.Font().Assign(&column->Font());
    // Started afresh for each cell so that nothing carries over from the last one. The column's
    // values go in first, then OnGetCellParams, then GetColCellParams may change them, and the
    // highlight is applied last.
    cellParams_ = TColCellParamsEx();
    cellParams_.Alignment = column->Alignment();
    cellParams_.Background = column->Color();
    cellParams_.Col = dataCol + IndicatorOffset();
    cellParams_.Row = dataRow + TitleOffset();
    // Points at the canvas font, so a change made through the parameters takes effect at once.
    cellParams_.Font = &c.Font();
    cellParams_.ReadOnly = column->ReadOnly();
    cellParams_.State = state;
    // Reads the active record, so it has to stay inside WithDataRow, like the image index and the
    // check state below.
    cellParams_.Text = column->DisplayText();
    cellParams_.ImageIndex = kind == ckKeyImages ? column->ImageIndexOfValue() : -1;
    cellParams_.CheckState = kind == ckCheckbox ? column->CheckboxState() : cbUnchecked;
    // The event takes the background by reference, so a local copy goes through it, back into the
    // parameters for GetColCellParams, and out again.
    TColor background = cellParams_.Background;
    if (OnGetCellParams) OnGetCellParams(this, column, c.Font(), background, state);
    cellParams_.Background = background;
    column->GetColCellParams(false, cellParams_);
    background = cellParams_.Background;
    bool inMulti = false;
    // The bookmark is fetched only when there is a multi-selection to compare it with. It
    // identifies the row being painted, since the record is already switched.
    if (options_.Contains(dgMultiSelect) && selection_->SelectionType() != gstNon) {
      const TBookmark bookmark = dataLink_->DataSet()->GetBookmark();
      inMulti = CellIsSelected(cellParams_.Col, cellParams_.Row, bookmark, dataCol);
    }
    if (HighlightDataCell(dataCol, dataRow, isCurrentRow, isCurrentCell, background, c.Font(), state, inMulti)) {
      // Added so that the drawing events below also see cells highlighted by the multi-selection
      // or the row as selected.
      state.Include(gdSelected);
    }
    c.Brush().SetColor(background);
    c.FillRect(rect);
    if (DefaultDrawing()) {
      TRect content = rect;
      const int32_t offset = CellTextBox(2, cellParams_.Col, content);
      const TRect inside = content;  // within a raised cell's edge
      // The content gives up the room of the edit buttons; in a cell narrower than its buttons it
      // shrinks to nothing and not below.
      content.Right = std::max(content.Left, content.Right - CellEditButtonsWidth(column));
      if (kind == ckCheckbox) {
        // The box has the size of the system's menu check mark and is centred: 13 pixels in a
        // content 50 wide start at 18.
        const int32_t size = GetSystemMetrics(SM_CXMENUCHECK);
        const TRect box{content.Left + (content.Width() - size) / 2, content.Top + (content.Height() - size) / 2,
                        content.Left + (content.Width() - size) / 2 + size, content.Top + (content.Height() - size) / 2 + size};
        DrawButtonImageEx(c, box, bcsCheckboxEx, 0, false, flat_, false, true, cellParams_.CheckState);
      } else if (kind == ckKeyImages) {
        // Centred, and cut at the cell's edges when it is larger than the cell.
        DrawImageEx(c, content, column->ImageList(), cellParams_.ImageIndex, false);
      } else {
        WriteTextEx(c, content, false, 0, 0, column->EndEllipsis(), column->WordWrap() && multiLine_, tlTopEx,
                    cellParams_.Alignment, cellParams_.Text, offset, offset);
        if (incSearching_ && isCurrentCell && !incSearchText_.empty()) {
          DrawIncSearchMatch(content, offset, column, cellParams_.Text);
        }
      }
      int32_t left = content.Right;
      for (const TCellEditButtonEx& b : CellEditButtons(column)) {
        // The buttons follow the content and are cut at the inner edge. Two of 17 pixels in a cell
        // 30 wide take 0 to 17 and 17 to 30.
        const TRect buttonRect{left, inside.Top, std::min(left + b.Width, inside.Right), inside.Bottom};
        if (!buttonRect.IsEmpty()) PaintButtonControlEx(c, buttonRect, background, b.Style, 0, flat_, false, true, cbUnchecked);
        left += b.Width;
      }
    }
    // Both events run after the default drawing, so a handler paints over it, and they also run
    // when default drawing is off. This one is limited to columns in their default state.
    if (OnDrawDataCell && columns_->State() == cstDefault) OnDrawDataCell(this, rect, column->Field(), state);
    if (OnDrawColumnCell) OnDrawColumnCell(this, rect, dataCol, column, state);
    // Drawn by the cell painter after the cell's edge, which would cover it.
    focusRectDue_ = DefaultDrawing() && isCurrentCell && Focused() && !options_.Contains(dgRowSelect) && !InUpdate() &&
                    !ComponentState().Contains(csDesigning);
  });
}

// The one list of buttons for both measuring and painting, in the order they appear: the column's
// own button first, then the visible extra ones. It is empty for a null column and for one that
// does not keep its buttons shown.
std::vector<TCustomDBGridEx::TCellEditButtonEx> TCustomDBGridEx::CellEditButtons(TColumnEx* column) {
  std::vector<TCellEditButtonEx> buttons;
  if (!column || !column->AlwaysShowEditButton()) return buttons;
  switch (ColumnEditStyle(column)) {
    case esText: break;
    case esEllipsis: buttons.push_back({bcsEllipsisEx, editButtonWidth_}); break;
    case esUpDown: buttons.push_back({bcsUpDownEx, editButtonWidth_}); break;
    default: buttons.push_back({bcsDropDownEx, editButtonWidth_}); break;  // the lists, the calendar, the calculator
  }
  if (TEditButtonsEx* extra = column->EditButtonsIfMade()) {
    for (int i = 0; i < extra->Count(); ++i) {
      const TEditButtonEx* b = extra->Items(i);
      // An extra button without a width of its own gets the grid's default width.
      if (b->Visible()) buttons.push_back({EditButtonDrawStyle(b->Style()), b->Width() > 0 ? b->Width() : editButtonWidth_});
    }
  }
  return buttons;
}

int32_t TCustomDBGridEx::CellEditButtonsWidth(TColumnEx* column) {
  int32_t width = 0;
  for (const TCellEditButtonEx& b : CellEditButtons(column)) width += b.Width;
  return width;
}

// Paints the start of the text a second time over the cell already drawn, so it must place the
// text exactly as WriteTextEx did with the same box and offset.
void TCustomDBGridEx::DrawIncSearchMatch(const TRect& content, int32_t offset, TColumnEx* column,
                                         const std::string& text) {
  if (!(Focused() || options_.Contains(dgAlwaysShowSelection)) || InUpdate() ||
      ComponentState().Contains(csDesigning)) {
    return;
  }
  // Only while the grid is its form's active control (or has no form around it).
  TWinControl* top = this;
  while (top->Parent()) top = top->Parent();
  if (top != this && top->ActiveControl() != this) return;
  TCanvas& c = Canvas();
  // Cut from the cell's text by the length of the search text, so the cell's own spelling shows
  // even if letter case differs.
  const std::string matched = text.substr(0, std::min(text.size(), incSearchText_.size()));
  const int32_t width = c.TextWidth(matched);
  int32_t x = content.Left + offset;
  const TAlignment alignment = column->Alignment();
  // Right and centred text is measured as a whole, because the matched part starts where the full
  // text starts.
  if (alignment == taRightJustify) x = content.Right - c.TextWidth(text) - 3;
  if (alignment == taCenter) x = content.Left + content.Width() / 2 - c.TextWidth(text) / 2;
  // x may lie left of the content when the text is wider than the cell. The box is then cut to the
  // content while the text is still written from x, so the letters stay on top of the ones below.
  const TRect box{std::max(x, content.Left), content.Top, std::min(x + width, content.Right), content.Bottom};
  if (box.IsEmpty()) return;
  c.Brush().SetColor(kIncSearchBackground);
  c.Font().SetColor(clBlack);
  c.TextRect(box, x, content.Top + offset, matched);
}

void TCustomDBGridEx::DrawFooterCell(int dataCol, int footerRow, const TRect& rect, TGridDrawState state) {
  TCanvas& c = Canvas();
  if (dataCol < 0 || dataCol >= columns_->Count()) {
    c.Brush().SetColor(footerColor_);
    c.FillRect(rect);
    return;
  }
  TColumnEx* column = columns_->Items(dataCol);
  // The result is used without a test, so UsedFooter has to return a footer for any row below the
  // footer count.
  TColumnFooterEx* footer = column->UsedFooter(footerRow);
  c.Font().Assign(&footer->Font());
  TColor background = footer->Color();
  TAlignment alignment = footer->Alignment();
  std::string text = GetFooterValue(footerRow, column);
  // The handler may change colours, alignment and text before anything is painted; it is not
  // called when default drawing is off.
  if (DefaultDrawing() && OnGetFooterParams) {
    OnGetFooterParams(this, dataCol, footerRow, column, c.Font(), background, alignment, state, text);
  }
  c.Brush().SetColor(background);
  c.FillRect(rect);
  if (DefaultDrawing()) {
    TRect textRect = rect;
    const int32_t offset = CellTextBox(4, dataCol + IndicatorOffset(), textRect);
    WriteTextEx(c, textRect, false, 0, 0, footer->EndEllipsis(), footer->WordWrap() && multiLine_, tlTopEx, alignment,
                text, offset, offset);
  }
  // Called last, with or without default drawing, so a handler can add to the footer or paint it
  // by itself.
  if (OnDrawFooterCell) OnDrawFooterCell(this, dataCol, footerRow, column, rect, state);
}

void TCustomDBGridEx::DrawIndicatorCell(int32_t row, const TCellTypeEx& type, const TRect& rect) {
  TCanvas& c = Canvas();
  TColor background = FixedColor();
  // The title cell of the indicator column shows that everything is selected.
  if (type.RowArea == 0 && selection_->SelectionType() == gstAll) HighlightFixedCell(true, 0, 0, background, c.Font());
  c.Brush().SetColor(background);
  c.FillRect(rect);
  // Other areas and rows without a record stay a plain filled cell.
  if (type.RowArea != 2 || !dataLink_->Active() || type.LocalRow >= DataRowCount()) return;
  const int saved = CurrentDataRow();
  bool selected = false;
  // The row must be made active to get its bookmark; that switch is saved when no record is
  // selected.
  if (options_.Contains(dgMultiSelect) && selectedRows_->Count() > 0) {
    WithDataRow(type.LocalRow, [&] { selected = selectedRows_->IndexOf(dataLink_->DataSet()->GetBookmark()) >= 0; });
  }
  int glyph = -1;
  if (type.LocalRow == saved) {
    // Remembers the grid row in which the current record's glyph was last painted.
    indicatorRow_ = row;
    switch (dataLink_->DataSet()->State()) {
      case dsEdit: glyph = 1; break;
      case dsInsert: glyph = 2; break;
      // On the current row editing and inserting come before the selection, and the selection
      // before the incremental search.
      default: glyph = selected ? 5 : incSearching_ ? 6 : 0; break;
    }
  } else if (selected) {
    glyph = 3;
  }
  // A row that is neither current nor selected has no glyph.
  if (glyph < 0) return;
  const TCustomImageList& glyphs = Glyphs().Indicators();
  glyphs.Draw(c, rect.Left + (rect.Width() - glyphs.Width()) / 2, rect.Top + (rect.Height() - glyphs.Height()) / 2, glyph);
}
