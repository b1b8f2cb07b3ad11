// The base grid: TCustomGrid (cells in columns and rows, some fixed at the top and left, the
// others scrolling; the current cell and a selection of cells; scroll bars, keys and wheel;
// sizing and moving of columns and rows by mouse; an in-place editor over the current cell),
// TDrawGrid (cells drawn by OnDrawCell) and TStringGrid (cells holding texts).
//
// Geometry: column c is ColWidths(c) pixels wide, followed by a grid line of GridLineWidth
// pixels when vertical lines show there (goFixedVertLine for fixed columns, goVertLine for the
// others); rows likewise. The fixed columns are always at the left, then the scrolling columns
// from LeftCol as far as the client area reaches; a point on a grid line belongs to the cell
// before the line. Descendants change the layout by overriding CalcDrawInfoXY (a footer band,
// for one) and the sizing by overriding CalcSizingState.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/Sets.h"
#include "platform/gui/Controls.h"
#include "platform/gui/Mask.h"

class TCustomGrid;

enum TGridOption {
  goFixedVertLine,
  goFixedHorzLine,
  goVertLine,
  goHorzLine,
  goRangeSelect,        // Shift and dragging select a range of cells
  goDrawFocusSelected,  // the focused cell is drawn selected too
  goRowSizing,
  goColSizing,
  goRowMoving,
  goColMoving,
  goEditing,
  goTabs,               // Tab and Shift+Tab move between cells
  goRowSelect,          // whole rows are selected
  goAlwaysShowEditor,
  goThumbTracking,      // the grid follows the scroll box while it is dragged
};
using TGridOptions = TSet<TGridOption>;

enum TGridDrawStateFlag { gdSelected, gdFocused, gdFixed };
using TGridDrawState = TSet<TGridDrawStateFlag>;

enum TGridState { gsNormal, gsSelecting, gsRowSizing, gsColSizing, gsRowMoving, gsColMoving };
enum TGridScrollDirectionFlag { sdLeft, sdRight, sdUp, sdDown };
using TGridScrollDirection = TSet<TGridScrollDirectionFlag>;

struct TGridCoord {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TGridCoord&, const TGridCoord&) = default;
};

// A range of cells, both corners included.
struct TGridRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  bool Contains(int32_t col, int32_t row) const { return col >= Left && col <= Right && row >= Top && row <= Bottom; }
  friend bool operator==(const TGridRect&, const TGridRect&) = default;
};

// The layout of one axis in pixels, for the client extent it was computed for.
struct TGridAxisDrawInfo {
  int32_t EffectiveLineWidth = 0;  // the width of a line between scrolling cells
  int32_t FixedLineWidth = 0;      // the width of a line after a fixed cell
  int32_t FixedBoundary = 0;       // where the fixed cells end
  int32_t GridBoundary = 0;        // where the last drawn cell (and its line) ends
  int32_t GridExtent = 0;          // the client width or height
  int32_t LastFullVisibleCell = 0; // the last scrolling cell wholly inside (at least the first)
  int32_t FullVisBoundary = 0;     // where that cell's line ends
  int32_t FixedCellCount = 0;
  int32_t FirstGridCell = 0;       // LeftCol or TopRow
  int32_t GridCellCount = 0;       // ColCount or RowCount
  // The end of the band that scrolling cells may use (the client extent unless a descendant
  // keeps a band at the end, as a footer).
  int32_t ScrollBoundary = 0;
  std::function<int32_t(int32_t)> GetExtent;  // the width or height of a cell

  // The cell under a coordinate: a fixed cell, a scrolling one from FirstGridCell, or -1.
  int32_t CellAt(int32_t pos) const;
  // The start of a cell (fixed or from FirstGridCell); -1 when it is scrolled out or beyond.
  int32_t CellStart(int32_t cell) const;
  int32_t LineAfter(int32_t cell) const { return cell < FixedCellCount ? FixedLineWidth : EffectiveLineWidth; }
};

struct TGridDrawInfo {
  TGridAxisDrawInfo Horz;
  TGridAxisDrawInfo Vert;
};

using TDrawCellEvent = std::function<void(TObject* Sender, int32_t ACol, int32_t ARow, TRect Rect, TGridDrawState State)>;
using TSelectCellEvent = std::function<void(TObject* Sender, int32_t ACol, int32_t ARow, bool& CanSelect)>;
using TMovedEvent = std::function<void(TObject* Sender, int32_t FromIndex, int32_t ToIndex)>;
using TGetEditEvent = std::function<void(TObject* Sender, int32_t ACol, int32_t ARow, std::string& Value)>;
using TSetEditEvent = std::function<void(TObject* Sender, int32_t ACol, int32_t ARow, const std::string& Value)>;

// The editor the grid places over the current cell. Navigation keys it does not need go to
// the grid; Enter ends editing (the text goes to the cell), Escape ends it without saving.
class TInplaceEdit : public TCustomMaskEdit {
 public:
  explicit TInplaceEdit(TComponent* owner);

  TCustomGrid* Grid() const { return grid_; }
  // Places the editor over a rectangle of the grid and shows it.
  void Move(const TRect& loc);
  // Hides the editor (the grid keeps or takes the focus).
  void HideEditor();
  // Puts the focus in the editor when the grid is focused.
  void SetFocusFromGrid();
  // Reads the cell's text and mask again.
  void UpdateEditor();

 protected:
  friend class TCustomGrid;
  // The editor was moved or sized (a descendant lays out its buttons here).
  virtual void BoundsChanged();
  // Fills the editor from the grid's current cell (a descendant takes the column's settings).
  virtual void UpdateContents();
  void CreateParams(TCreateParams& params) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;
  void WMKillFocus(TWMKillFocus& message) override;
  bool EditCanModify() override;
  bool CanChangeText() override;

 private:
  void SetGrid(TCustomGrid* grid) { grid_ = grid; }
  TCustomGrid* grid_ = nullptr;
  bool moving_ = false;
};

class TCustomGrid : public TCustomControl {
 public:
  explicit TCustomGrid(TComponent* owner);
  ~TCustomGrid() override;

  // --- Cells ---
  int32_t ColCount() const { return colCount_; }
  void SetColCount(int32_t value);
  int32_t RowCount() const { return rowCount_; }
  void SetRowCount(int32_t value);
  int32_t FixedCols() const { return fixedCols_; }
  void SetFixedCols(int32_t value);
  int32_t FixedRows() const { return fixedRows_; }
  void SetFixedRows(int32_t value);
  int32_t DefaultColWidth() const { return defaultColWidth_; }
  // Sets every column to the width.
  void SetDefaultColWidth(int32_t value);
  int32_t DefaultRowHeight() const { return defaultRowHeight_; }
  void SetDefaultRowHeight(int32_t value);
  int32_t ColWidths(int32_t col) const;
  void SetColWidths(int32_t col, int32_t value);
  int32_t RowHeights(int32_t row) const;
  void SetRowHeights(int32_t row, int32_t value);
  int32_t GridLineWidth() const { return gridLineWidth_; }
  void SetGridLineWidth(int32_t value);
  TColor FixedColor() const { return fixedColor_; }
  void SetFixedColor(TColor value);
  TGridOptions Options() const { return options_; }
  void SetOptions(TGridOptions value);
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle value);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  bool DefaultDrawing() const { return defaultDrawing_; }
  void SetDefaultDrawing(bool value) { defaultDrawing_ = value; }

  // --- The current cell and the visible range ---
  int32_t Col() const { return current_.X; }
  void SetCol(int32_t value);
  int32_t Row() const { return current_.Y; }
  void SetRow(int32_t value);
  TGridRect Selection() const;
  void SetSelection(const TGridRect& value);
  int32_t LeftCol() const { return topLeft_.X; }
  void SetLeftCol(int32_t value);
  int32_t TopRow() const { return topLeft_.Y; }
  void SetTopRow(int32_t value);
  // Scrolling columns and rows wholly visible (at least 1 while any scrolling cell exists).
  int32_t VisibleColCount();
  int32_t VisibleRowCount();
  TGridState GridState() const { return gridState_; }

  // --- Geometry (client coordinates) ---
  // The layout for the client area as it is now.
  void CalcDrawInfo(TGridDrawInfo& info);
  // The rectangle of a cell without its lines; empty when the cell is not visible.
  TRect CellRect(int32_t col, int32_t row);
  // The rectangle of a range of cells, clipped to the visible ones.
  TRect BoxRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // The cell under a client point; -1 for a coordinate outside every cell.
  TGridCoord MouseCoord(int32_t x, int32_t y);

  // --- The editor ---
  bool EditorMode() const { return editorMode_; }
  void SetEditorMode(bool value);
  TInplaceEdit* InplaceEditor() const { return editor_; }

  TDrawCellEvent OnDrawCell;
  TSelectCellEvent OnSelectCell;
  TMovedEvent OnColumnMoved;
  TMovedEvent OnRowMoved;
  TNotifyEvent OnTopLeftChanged;
  TGetEditEvent OnGetEditText;
  TGetEditEvent OnGetEditMask;
  TSetEditEvent OnSetEditText;

 protected:
  friend class TInplaceEdit;

  // --- Layout hooks ---
  // The layout of both axes for a client width and height. A descendant may change the result
  // (a band kept at the bottom: lower Vert.ScrollBoundary before the scrolling rows are laid).
  virtual void CalcDrawInfoXY(TGridDrawInfo& info, int32_t useWidth, int32_t useHeight);
  // Lays out one axis: fixed cells, then scrolling cells from FirstGridCell up to ScrollBoundary.
  static void CalcAxis(TGridAxisDrawInfo& axis);
  // Fills an axis' settings (counts, first cell, line widths, extents) before CalcAxis.
  void InitAxisInfo(TGridDrawInfo& info, int32_t useWidth, int32_t useHeight);
  // Whether the point is on a sizing border: the state (gsNormal when not), the index of the
  // column or row, where its line is and the point's offset from it.
  virtual void CalcSizingState(int32_t x, int32_t y, TGridState& state, int32_t& index, int32_t& sizingPos,
                               int32_t& sizingOfs, TGridDrawInfo& fixedInfo);

  // --- Notices ---
  virtual void ColumnMoved(int32_t fromIndex, int32_t toIndex);
  virtual void RowMoved(int32_t fromIndex, int32_t toIndex);
  virtual void ColWidthsChanged();
  virtual void RowHeightsChanged();
  virtual void TopLeftChanged();
  // The size or count of cells changed (repaint, scroll bars, editor).
  virtual void SizeChanged(int32_t oldColCount, int32_t oldRowCount);
  virtual void LayoutChanged();

  // --- Selection and editing hooks ---
  virtual bool SelectCell(int32_t col, int32_t row);
  virtual bool CanEditShow();
  virtual bool CanEditAcceptKey(char key);
  // Whether the current cell may change now; the editor asks at each change of its text (a
  // data grid puts its record into edit), never when it shows.
  virtual bool CanEditModify();
  virtual std::string GetEditText(int32_t col, int32_t row);
  virtual std::string GetEditMask(int32_t col, int32_t row);
  virtual void SetEditText(int32_t col, int32_t row, const std::string& value);
  virtual TInplaceEdit* CreateEditor();
  virtual void ShowEditor();
  virtual void HideEditor();
  // Shows the editor with a key typed in it.
  void ShowEditorChar(char ch);
  // Takes the editor's text into the cell when it changed.
  void UpdateText();
  void InvalidateEditor();
  // Places the editor over the current cell (when the editor mode is on).
  void UpdateEdit();

  // --- Drawing ---
  void Paint() override;
  virtual void DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) = 0;
  // Writes a cell's text in the canvas' font, shortened with "..." by whole characters when it
  // does not fit.
  void DrawCellText(const TRect& rect, const std::string& text);
  void InvalidateCell(int32_t col, int32_t row);
  void InvalidateCol(int32_t col);
  void InvalidateRow(int32_t row);
  void InvalidateGrid() { Invalidate(); }
  void InvalidateRect(const TGridRect& r);

  // --- Moving the cursor and the view ---
  // Moves the current cell (SelectCell may refuse); moveAnchor also collapses the selection;
  // show scrolls it into view.
  void MoveColRow(int32_t col, int32_t row, bool moveAnchor, bool show);
  void FocusCell(int32_t col, int32_t row, bool moveAnchor);
  void MoveTopLeft(int32_t left, int32_t top);
  void ClampInView(const TGridCoord& coord);
  void MoveColumn(int32_t fromIndex, int32_t toIndex);
  void MoveRow(int32_t fromIndex, int32_t toIndex);
  void UpdateScrollRange();
  void UpdateScrollPos();
  // A scroll bar message on one bar (SB_VERT or SB_HORZ).
  void ModifyScrollBar(int bar, uint16_t code, int32_t pos);
  // The scroll timer ticked while selecting with the mouse outside the cells.
  virtual void TimedScroll(TGridScrollDirection direction);

  // --- Input ---
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  bool DoMouseWheelDown(TShiftState shift, TPoint mousePos) override;
  bool DoMouseWheelUp(TShiftState shift, TPoint mousePos) override;
  void Resize() override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;
  void WMHScroll(TWMScroll& message) override;
  void WMVScroll(TWMScroll& message) override;
  void WMTimer(TWMTimer& message) override;
  void WMSetCursor(TWMSetCursor& message) override;
  void WMSetFocus(TWMSetFocus& message) override;
  void WMKillFocus(TWMKillFocus& message) override;
  void WMCancelMode(TMessage& message) override;
  void CMFontChanged(TMessage& message) override;

  // The sizing or moving in progress: what is being sized or moved, and where.
  int32_t sizingIndex_ = 0;
  int32_t sizingPos_ = 0;
  int32_t sizingOfs_ = 0;
  int32_t moveIndex_ = 0;
  int32_t movePos_ = 0;
  TGridState gridState_ = gsNormal;

 private:
  void CheckCount(int32_t value, int32_t fixed, const char* what) const;
  void ChangeSize(int32_t newColCount, int32_t newRowCount);
  void SetSizes(std::vector<int32_t>& sizes, int32_t count, int32_t defaultSize);
  void ScrollTimerStart();
  void ScrollTimerStop();
  void SelectAt(int32_t x, int32_t y, bool extend);
  void DrawSizingLine(const TGridDrawInfo& info);
  int32_t PageRows();
  int32_t PageCols();

  int32_t colCount_ = 5;
  int32_t rowCount_ = 5;
  int32_t fixedCols_ = 1;
  int32_t fixedRows_ = 1;
  int32_t defaultColWidth_ = 64;
  int32_t defaultRowHeight_ = 24;
  int32_t gridLineWidth_ = 1;
  std::vector<int32_t> colWidths_;
  std::vector<int32_t> rowHeights_;
  TColor fixedColor_ = clBtnFace;
  TGridOptions options_;
  TScrollStyle scrollBars_ = ssBoth;
  TBorderStyle borderStyle_ = bsSingle;
  bool defaultDrawing_ = true;
  TGridCoord current_;
  TGridCoord anchor_;
  TGridCoord topLeft_;
  bool editorMode_ = false;
  TInplaceEdit* editor_ = nullptr;  // owned as a component of the grid
  bool scrollTimer_ = false;
  TPoint lastMouse_;
  int32_t sizingLine_ = -1;  // where the sizing line is drawn (-1: none)
};

// A grid whose cells are drawn by OnDrawCell.
class TDrawGrid : public TCustomGrid {
 public:
  explicit TDrawGrid(TComponent* owner) : TCustomGrid(owner) {}

 protected:
  void DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) override;
  std::string GetEditText(int32_t col, int32_t row) override;
  std::string GetEditMask(int32_t col, int32_t row) override;
  void SetEditText(int32_t col, int32_t row, const std::string& value) override;
  void ColumnMoved(int32_t fromIndex, int32_t toIndex) override;
  void RowMoved(int32_t fromIndex, int32_t toIndex) override;
  void TopLeftChanged() override;
  bool SelectCell(int32_t col, int32_t row) override;
};

// A grid whose cells hold texts (code page 932), drawn in the cell and edited in place.
class TStringGrid : public TDrawGrid {
 public:
  explicit TStringGrid(TComponent* owner) : TDrawGrid(owner) {}
  // The text of a cell ("" when never set or outside the grid).
  std::string Cells(int32_t col, int32_t row) const;
  void SetCells(int32_t col, int32_t row, const std::string& value);

 protected:
  void DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) override;
  std::string GetEditText(int32_t col, int32_t row) override;
  void SetEditText(int32_t col, int32_t row, const std::string& value) override;
  void ColumnMoved(int32_t fromIndex, int32_t toIndex) override;
  void RowMoved(int32_t fromIndex, int32_t toIndex) override;

 private:
  std::vector<std::vector<std::string>> cells_;  // [row][col], grown on demand
};
