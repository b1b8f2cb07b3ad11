/*
 * Runs a data-bound grid: its columns with their titles and footers, the link to the data set, the
 * record selection, the scroll bars and the layout options. A column value is either its own,
 * noted in a flag or in assigned_, or is looked up on each read from the field or the grid's
 * defaults. Setters end in a change notice that reaches TDBGridColumnsEx::Update, which repaints
 * one column or lays the grid out again. Footers keep items in the grid's sum list and read their
 * totals back from it. The data link passes data set events to the grid and tracks typed but
 * unsaved text.
 */
#include "controls/DBGridEx.h"

#include <algorithm>

#include "controls/DBGridExText.h"
#include "controls/PropFilerEx.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/classlib/NumberText.h"
#include "platform/dataset/FieldTypes.h"

namespace {

// Makes an owned font on first use. A change made to it from outside (a program setting its
// size, a form stream reading it) makes it the owner's own (onOwn); the owner's copies of a
// default font are made while `copying` is set and do not.
TFont& MakeOwnFont(std::unique_ptr<TFont>& font, const bool& copying, std::function<void()> onOwn) {
  // The handler is installed once, together with the font, so onOwn is used on the first call
  // only; later calls just return the font. The caller's `copying` flag is held by reference and
  // has to live as long as the font does.
  if (!font) {
    font = std::make_unique<TFont>();
    // Capturing the flag by reference lets the handler see its value at the moment of each change.
    // A captured copy would stay at the value it had when the font was made.
    font->OnChange = [&copying, onOwn = std::move(onOwn)](TObject*) {
      if (!copying) onOwn();
    };
  }
  return *font;
}

}  // namespace

// ---- TColumnFooterEx ----

TColumnFooterEx::TColumnFooterEx(TCollection* collection) : TCollectionItem(collection) {
  if (auto* footers = dynamic_cast<TColumnFootersEx*>(collection)) column_ = footers->Column();
}

// The column's single footer belongs to no collection, so it is given its column directly. Its
// change notices travel through column_, as there is no collection to carry them.
TColumnFooterEx::TColumnFooterEx(TColumnEx* column, std::nullptr_t) : TCollectionItem(nullptr), column_(column) {}

// The footer owns its sum item, so it must be destroyed while the grid's sum list still exists.
// The grid's destructor keeps to this by clearing the columns before it frees the list.
TColumnFooterEx::~TColumnFooterEx() {
  delete sumItem_;
  sumItem_ = nullptr;
}

TAlignment TColumnFooterEx::Alignment() {
  // An own value wins, then the alignment of the column's field, then left. The lookup runs on
  // every call, so a footer without its own value follows later changes of the field.
  if (alignmentAssigned_) return alignment_;
  TField* field = column_ ? column_->Field() : nullptr;
  return field ? field->Alignment() : taLeftJustify;
}

void TColumnFooterEx::SetAlignment(TAlignment value) {
  // The comparison counts only once the value is the footer's own. Setting left on a footer that
  // merely inherits left still records it, and from then on the footer stops following the field.
  if (alignmentAssigned_ && alignment_ == value) return;
  alignment_ = value;
  alignmentAssigned_ = true;
  NotifyColumn();
}

void TColumnFooterEx::SetDisplayFormat(const std::string& value) {
  if (displayFormat_ == value) return;
  displayFormat_ = value;
  NotifyColumn();
}

void TColumnFooterEx::SetFieldName(const std::string& value) {
  fieldName_ = value;
  // The name decides which field is totalled, so the sum items are brought up to date before the
  // column is told to show the result.
  if (column_) column_->UpdateFooterSums();
  NotifyColumn();
}

void TColumnFooterEx::SetValue(const std::string& value) {
  value_ = value;
  NotifyColumn();
}

void TColumnFooterEx::SetValueType(TFooterValueType value) {
  if (valueType_ == value) return;
  valueType_ = value;
  // A new type may need a sum item where there was none, need another operation, or need none at
  // all. UpdateSumItem settles these three cases.
  if (column_) column_->UpdateFooterSums();
  NotifyColumn();
}

void TColumnFooterEx::RestoreDefaults() {
  // Only the flags are dropped. The old alignment and colour stay in their fields unread, and the
  // next Font() call overwrites the old font with the grid's.
  alignmentAssigned_ = false;
  colorAssigned_ = false;
  fontAssigned_ = false;
  NotifyColumn();
}

// Copies alignment, colour and font only where the source has its own; where it has none, this
// footer keeps what it had. The remaining values carry no flag and are copied in every case.
void TColumnFooterEx::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TColumnFooterEx*>(source)) {
    if (other->alignmentAssigned_) SetAlignment(other->alignment_);
    if (other->colorAssigned_) SetColor(other->color_);
    if (other->fontAssigned_ && other->font_) SetFont(*other->font_);
    SetEndEllipsis(other->endEllipsis_);
    SetWordWrap(other->wordWrap_);
    SetValueType(other->valueType_);
    SetFieldName(other->fieldName_);
    SetValue(other->value_);
    SetDisplayFormat(other->displayFormat_);
    return;
  }
  TCollectionItem::Assign(source);
}

void TColumnFooterEx::NotifyColumn() {
  if (column_) column_->MarkChanged(false);
}

// Brings the footer's item in the grid's sum list into line with its type and field name: creates
// it, changes it or removes it. Outside a grid there is no sum list, so nothing happens until the
// column has one.
void TColumnFooterEx::UpdateSumItem() {
  TCustomDBGridEx* grid = column_ ? column_->ColumnGrid() : nullptr;
  if (!grid) return;
  // Static text and field values are read directly by GetFooterValue, so only these three types
  // need a running total.
  const bool needsSum = valueType_ == fvtSum || valueType_ == fvtAvg || valueType_ == fvtCount;
  if (!needsSum) {
    delete sumItem_;
    sumItem_ = nullptr;
    return;
  }
  TDBSumCollection* sums = grid->SumList()->SumCollection();
  // The operation and the field name are set one after the other. Holding updates back keeps the
  // list from recalculating between them with a new operation on the old field.
  sums->BeginUpdate();
  try {
    if (!sumItem_) sumItem_ = sums->Add();
    if (valueType_ == fvtCount) {
      sumItem_->SetGroupOperation(goCount);
      // A count belongs to no field. The empty name is also the key GetFooterValue passes to
      // FindSum for a count, so the two must stay the same.
      sumItem_->SetFieldName("");
    } else {
      sumItem_->SetGroupOperation(valueType_ == fvtSum ? goSum : goAvg);
      // A footer without a field name totals its own column's field. GetFooterValue makes the same
      // choice when it looks the sum up; changing one side alone would make the lookup miss and
      // show 0.
      sumItem_->SetFieldName(fieldName_.empty() ? column_->FieldName() : fieldName_);
    }
  } catch (...) {
    // The update count has to be balanced on this path too, or the sum list would stay locked
    // after the error.
    sums->EndUpdate();
    throw;
  }
  sums->EndUpdate();  // the sum list recalculates
}

TColor TColumnFooterEx::Color() {
  if (colorAssigned_) return color_;
  TCustomDBGridEx* grid = column_ ? column_->ColumnGrid() : nullptr;
  return grid ? grid->FooterColor() : clWindow;
}

void TColumnFooterEx::SetColor(TColor value) {
  if (colorAssigned_ && color_ == value) return;
  color_ = value;
  colorAssigned_ = true;
  NotifyColumn();
}

TFont& TColumnFooterEx::OwnFont() {
  return MakeOwnFont(font_, copyingFont_, [this] {
    fontAssigned_ = true;
    NotifyColumn();
  });
}

// While the footer has no font of its own, each call copies the inherited font afresh. A caller
// that keeps the reference sees a later change of the grid's font only after Font() is called
// again.
TFont& TColumnFooterEx::Font() {
  TFont& font = OwnFont();
  if (!fontAssigned_) {
    // Assign fires the font's OnChange. Without this flag, merely reading the font would turn it
    // into the footer's own.
    TFlagScopeEx copying(copyingFont_);
    TCustomDBGridEx* grid = column_ ? column_->ColumnGrid() : nullptr;
    if (grid) {
      // The grid's footer font comes first; the column's font stands in only while the column is
      // in no grid.
      font.Assign(&grid->FooterFont());
    } else if (column_) {
      font.Assign(&column_->Font());
    }
  }
  return font;
}

void TColumnFooterEx::SetFont(const TFont& value) {
  {
    // The flag silences the notice from inside Assign. The scope closes first, then the font is
    // marked as own and the column is told once.
    TFlagScopeEx copying(copyingFont_);
    OwnFont().Assign(&value);
  }
  fontAssigned_ = true;
  NotifyColumn();
}

void TColumnFooterEx::SetEndEllipsis(bool value) {
  endEllipsis_ = value;
  NotifyColumn();
}

void TColumnFooterEx::SetWordWrap(bool value) {
  wordWrap_ = value;
  NotifyColumn();
}

TColumnFootersEx::TColumnFootersEx(TColumnEx* column)
    : TCollection(CollectionItemClassOf<TColumnFooterEx>), column_(column) {}

TPersistent* TColumnFootersEx::GetOwner() const { return column_; }

// ---- TColumnTitleEx ----

std::string TColumnTitleEx::Caption() const {
  // An own caption wins, then the field's display label, then the field name. A column on QTY
  // whose field is labelled Quantity shows Quantity; while no field is bound it shows QTY.
  if (column_->assigned_.Contains(avTitleCaption)) return caption_;
  if (TField* field = column_->Field()) return field->DisplayLabel();
  return column_->FieldName();
}

void TColumnTitleEx::SetCaption(const std::string& value) {
  // A default column of an open data set keeps no caption itself. The text goes to the field's
  // label, where Caption() finds it again, and the column stays a default one.
  if (column_->DefaultColumnOfActiveGrid() && column_->Field()) {
    column_->Field()->SetDisplayLabel(value);
    return;
  }
  if (column_->assigned_.Contains(avTitleCaption) && caption_ == value) return;
  caption_ = value;
  column_->assigned_.Include(avTitleCaption);
  column_->MarkChanged(false);
}

void TColumnTitleEx::RestoreDefaults() {
  // The title's flags live in the column's assigned_ set. Clearing them makes the getters fall
  // back to the defaults; the sort marker, image index and hint have no flag and stay as they are.
  for (TColumnAssignedValue v : {avTitleColor, avTitleCaption, avTitleAlignment, avTitleFont, avTitleButton,
                                 avTitleEndEllipsis, avTitleToolTips, avTitleOrientation}) {
    column_->assigned_.Exclude(v);
  }
  caption_.clear();
}

void TColumnTitleEx::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TColumnTitleEx*>(source)) {
    const TColumnAssignedValues assigned = other->column_->assigned_;
    // Each setter runs only for a value the source title has as its own, so inherited values are
    // not frozen into this title.
    if (assigned.Contains(avTitleCaption)) SetCaption(other->caption_);
    if (assigned.Contains(avTitleColor)) SetColor(other->color_);
    if (assigned.Contains(avTitleAlignment)) SetAlignment(other->alignment_);
    if (assigned.Contains(avTitleOrientation)) SetOrientation(other->orientation_);
    if (assigned.Contains(avTitleEndEllipsis)) SetEndEllipsis(other->endEllipsis_);
    if (assigned.Contains(avTitleFont) && other->font_) SetFont(*other->font_);
    if (assigned.Contains(avTitleButton)) SetTitleButton(other->titleButton_);
    if (assigned.Contains(avTitleToolTips)) SetToolTips(other->toolTips_);
    // The image index and the hint have no inherited form and no flag, so they are copied even
    // when empty.
    SetImageIndex(other->imageIndex_);
    hint_ = other->hint_;
    return;
  }
  TPersistent::Assign(source);
}

TFont& TColumnTitleEx::OwnFont() {
  return MakeOwnFont(font_, copyingFont_, [this] {
    column_->assigned_.Include(avTitleFont);
    column_->MarkChanged(false);
  });
}

TFont& TColumnTitleEx::Font() {
  TFont& font = OwnFont();
  TCustomDBGridEx* grid = column_->ColumnGrid();
  // The grid's title font is copied in only while the title has none of its own. Without a grid
  // the font is returned as it stands.
  if (!column_->assigned_.Contains(avTitleFont) && grid) {
    TFlagScopeEx copying(copyingFont_);
    font.Assign(&grid->TitleFont());
  }
  return font;
}

void TColumnTitleEx::SetFont(const TFont& value) {
  {
    TFlagScopeEx copying(copyingFont_);
    OwnFont().Assign(&value);
  }
  column_->assigned_.Include(avTitleFont);
  column_->MarkChanged(false);
}

// ---- Column defaults ----

TAlignment TColumnTitleDefValuesEx::Alignment() const {
  if (alignmentAssigned_) return alignment_;
  // Without an own value the default depends on the multi-title switch: centred when it is on,
  // left otherwise. Flipping that switch therefore moves the captions of titles that set nothing.
  return owner_->Grid() && owner_->Grid()->UseMultiTitle() ? taCenter : taLeftJustify;
}

void TColumnTitleDefValuesEx::SetAlignment(TAlignment value) {
  if (alignmentAssigned_ && alignment_ == value) return;
  alignment_ = value;
  alignmentAssigned_ = true;
  // Alignment and orientation lay the grid out again, while colour and end ellipsis below only
  // repaint, as they leave the cell sizes alone.
  if (owner_->Grid()) owner_->Grid()->GridLayoutChanged();
}

TColor TColumnTitleDefValuesEx::Color() const {
  if (colorAssigned_) return color_;
  // This is the middle of the lookup chain for title colours: the column's own colour, then this
  // default, then the grid's fixed colour, and clBtnFace where there is no grid.
  return owner_->Grid() ? owner_->Grid()->FixedColor() : clBtnFace;
}

void TColumnTitleDefValuesEx::SetColor(TColor value) {
  if (colorAssigned_ && color_ == value) return;
  color_ = value;
  colorAssigned_ = true;
  if (owner_->Grid()) owner_->Grid()->Invalidate();
}

void TColumnTitleDefValuesEx::SetEndEllipsis(bool value) {
  if (endEllipsis_ == value) return;
  endEllipsis_ = value;
  if (owner_->Grid()) owner_->Grid()->Invalidate();
}

void TColumnTitleDefValuesEx::SetOrientation(TTextOrientationEx value) {
  if (orientation_ == value) return;
  orientation_ = value;
  if (owner_->Grid()) owner_->Grid()->GridLayoutChanged();
}

void TColumnDefValuesEx::SetAlwaysShowEditButton(bool value) {
  if (alwaysShowEditButton_ == value) return;
  alwaysShowEditButton_ = value;
  // The defaults object may exist without a grid, so every use of grid_ is guarded. Columns read
  // these values at paint time, which is why a repaint is enough.
  if (grid_) grid_->Invalidate();
}

void TColumnDefValuesEx::SetEndEllipsis(bool value) {
  if (endEllipsis_ == value) return;
  endEllipsis_ = value;
  if (grid_) grid_->Invalidate();
}

// ---- Title look ----

TColor TColumnTitleEx::Color() const {
  if (column_->assigned_.Contains(avTitleColor)) return color_;
  TCustomDBGridEx* grid = column_->ColumnGrid();
  return grid ? grid->ColumnDefValues()->Title()->Color() : clBtnFace;
}

void TColumnTitleEx::SetColor(TColor value) {
  // A colour equal to the inherited one is still recorded as the title's own, so the title no
  // longer follows the grid's default afterwards.
  if (column_->assigned_.Contains(avTitleColor) && color_ == value) return;
  color_ = value;
  column_->assigned_.Include(avTitleColor);
  column_->MarkChanged(false);
}

TAlignment TColumnTitleEx::Alignment() const {
  if (column_->assigned_.Contains(avTitleAlignment)) return alignment_;
  TCustomDBGridEx* grid = column_->ColumnGrid();
  return grid ? grid->ColumnDefValues()->Title()->Alignment() : taLeftJustify;
}

void TColumnTitleEx::SetAlignment(TAlignment value) {
  if (column_->assigned_.Contains(avTitleAlignment) && alignment_ == value) return;
  alignment_ = value;
  column_->assigned_.Include(avTitleAlignment);
  column_->MarkChanged(false);
}

TTextOrientationEx TColumnTitleEx::Orientation() const {
  if (column_->assigned_.Contains(avTitleOrientation)) return orientation_;
  TCustomDBGridEx* grid = column_->ColumnGrid();
  return grid ? grid->ColumnDefValues()->Title()->Orientation() : tohHorizontal;
}

void TColumnTitleEx::SetOrientation(TTextOrientationEx value) {
  if (column_->assigned_.Contains(avTitleOrientation) && orientation_ == value) return;
  orientation_ = value;
  column_->assigned_.Include(avTitleOrientation);
  column_->MarkChanged(true);  // the title height may change
}

bool TColumnTitleEx::EndEllipsis() const {
  if (column_->assigned_.Contains(avTitleEndEllipsis)) return endEllipsis_;
  TCustomDBGridEx* grid = column_->ColumnGrid();
  return grid && grid->ColumnDefValues()->Title()->EndEllipsis();
}

void TColumnTitleEx::SetEndEllipsis(bool value) {
  if (column_->assigned_.Contains(avTitleEndEllipsis) && endEllipsis_ == value) return;
  endEllipsis_ = value;
  column_->assigned_.Include(avTitleEndEllipsis);
  column_->MarkChanged(false);
}

// Sets the marker and keeps the sort indexes of the marked titles numbered from 1 without gaps.
// Changing a marked title from one direction to the other leaves its place in the order alone.
void TColumnTitleEx::SetSortMarker(TSortMarkerEx value) {
  if (sortMarker_ == value) return;
  sortMarker_ = value;
  TCollection* columns = column_->Collection();
  // Inside a batch only the marker is stored. The indexes then come through SetSortIndex as given;
  // renumbering here would disturb an order that is only half set.
  if (columns && columns->UpdateCount() > 0) return;
  auto forOthers = [&](auto&& fn) {
    for (int i = 0; columns && i < columns->Count(); ++i) {
      auto* other = static_cast<TColumnEx*>(columns->Items(i));
      if (other != column_) fn(other->Title());
    }
  };
  TCustomDBGridEx* grid = column_->ColumnGrid();
  if (!grid || !grid->OptionsEx().Contains(dghMultiSortMarking)) {
    // Without multi-sorting one title at most carries a marker. The calls on the others pass
    // smNoneEx, which does not enter this branch again, so the recursion ends after one level.
    if (value != smNoneEx) forOthers([](TColumnTitleEx* other) { other->SetSortMarker(smNoneEx); });
    sortIndex_ = value == smNoneEx ? 0 : 1;
  } else if (value != smNoneEx && sortIndex_ == 0) {
    int32_t marked = 0;
    // A newly marked title goes to the end of the order: with two others already marked it gets
    // index 3.
    forOthers([&](TColumnTitleEx* other) { marked += other->sortIndex_ != 0 ? 1 : 0; });
    sortIndex_ = marked + 1;
  } else if (value == smNoneEx && sortIndex_ != 0) {
    forOthers([&](TColumnTitleEx* other) {
      // The titles behind the removed one move up. With indexes 1, 2 and 3, unmarking the second
      // turns the third's index into 2.
      if (other->sortIndex_ > sortIndex_) --other->sortIndex_;
    });
    sortIndex_ = 0;
  }
  column_->MarkChanged(false);
}

// Outside a batch this swaps places with the title that holds the wanted index. The set of indexes
// stays the same, so none is lost or used twice.
void TColumnTitleEx::SetSortIndex(int32_t value) {
  value = std::max<int32_t>(value, 0);
  if (value == sortIndex_) return;
  TCollection* columns = column_->Collection();
  if (columns && columns->UpdateCount() > 0) {
    // In a batch the index is taken unchecked, so that a saved order can be set title by title in
    // any sequence.
    sortIndex_ = value;
    return;
  }
  // Only a marked title has a place to give in exchange. Zero is refused because leaving the order
  // goes through SetSortMarker, which closes the gap.
  if (sortMarker_ == smNoneEx || !columns || value == 0) return;
  for (int i = 0; i < columns->Count(); ++i) {
    TColumnTitleEx* other = static_cast<TColumnEx*>(columns->Items(i))->Title();
    // With indexes 1, 2 and 3, giving the third title index 1 gives the first title index 3. If no
    // other title holds the value, nothing changes: 7 is ignored when three are marked.
    if (other != this && other->sortIndex_ == value) {
      other->sortIndex_ = sortIndex_;
      sortIndex_ = value;
      column_->MarkChanged(false);
      return;
    }
  }
}

void TColumnTitleEx::SetImageIndex(int32_t value) {
  if (imageIndex_ == value) return;
  imageIndex_ = value;
  if (TCustomDBGridEx* grid = column_->ColumnGrid()) grid->GridLayoutChanged();
}

// ---- TColumnEx ----

TColumnEx::TColumnEx(TCollection* collection)
    : TCollectionItem(collection),
      title_(std::make_unique<TColumnTitleEx>(this)),
      footer_(std::make_unique<TColumnFooterEx>(this, nullptr)),
      footers_(std::make_unique<TColumnFootersEx>(this)) {}

TColumnEx::~TColumnEx() {
  // A column freed on its own leaves the grid's column selection while it is still a column
  // (the collection hears of it only once this part of it is gone).
  TCustomDBGridEx* grid = ColumnGrid();
  if (grid && grid->Selection()) grid->Selection()->Columns()->Forget(this);
  FreeLookupDropDown();
  // The footers' sum items leave the grid's sum list with them.
  footers_->Clear();
  // Both kinds of footer go here, while the column is still whole, because their destructors
  // remove sum items from the grid's list.
  footer_.reset();
}

TColumnFooterEx* TColumnEx::UsedFooter(int row) const {
  // Rows beyond the footers list fall back to the single footer. With two entries in the list,
  // rows 0 and 1 use them and row 2 uses footer_; with an empty list every row does.
  return row >= 0 && row < footers_->Count() ? footers_->Items(row) : footer_.get();
}

void TColumnEx::UpdateFooterSums() {
  if (!ColumnGrid()) return;
  footer_->UpdateSumItem();
  for (int i = 0; i < footers_->Count(); ++i) footers_->Items(i)->UpdateSumItem();
}

TCustomDBGridEx* TColumnEx::ColumnGrid() const {
  // A column that is in no collection, or in one of another kind, has no grid. Callers have to
  // expect null.
  auto* columns = dynamic_cast<TDBGridColumnsEx*>(Collection());
  return columns ? columns->Grid() : nullptr;
}

bool TColumnEx::DefaultColumnOfActiveGrid() {
  TCustomDBGridEx* grid = ColumnGrid();
  // Such a column only mirrors its field, so the caption, alignment and read-only setters write to
  // the field instead of storing a value here.
  return IsDefaultColumn() && grid && grid->DataLink()->Active();
}

// Binds the column to its field on first use and remembers it. A name that is not found is not
// remembered as missing, so the search is repeated on the next call and succeeds once the field
// exists.
TField* TColumnEx::Field() {
  TCustomDBGridEx* grid = ColumnGrid();
  if (!field_ && !fieldName_.empty() && grid && grid->DataLink()->DataSet()) {
    TDataSet* ds = grid->DataLink()->DataSet();
    // A closed data set with default fields has no field objects yet, as they are made on opening.
    // Returning early leaves the name in place for a later try.
    if (!ds->Active() && ds->DefaultFields()) return nullptr;
    TField* found = ds->FindField(fieldName_);
    if (found != field_) {
      // field_ is set before the footers are updated, so a call that comes back here ends at the
      // first test instead of searching again.
      field_ = found;
      if (found) fieldName_ = found->FieldName();
      UpdateFooterSums();
    }
  }
  return field_;
}

void TColumnEx::SetFieldName(const std::string& value) {
  TField* found = nullptr;
  TCustomDBGridEx* grid = ColumnGrid();
  // While a form is loading the data set may not have its fields yet, so only the name is stored.
  // Field() does the binding later.
  if (grid && grid->DataLink()->DataSet() && !grid->ComponentState().Contains(csLoading) && !value.empty()) {
    found = grid->DataLink()->DataSet()->FindField(value);
  }
  fieldName_ = value;
  SetField(found);
  // SetField returns without a notice when the field stays the same, for instance when one unknown
  // name replaces another. The changed name still has to be announced.
  Changed(false);
}

void TColumnEx::SetField(TField* value) {
  if (field_ == value) return;
  field_ = value;
  // The name takes the field's own spelling, whatever the case in which it was asked for.
  if (value) fieldName_ = value->FieldName();
  // A default column is nothing beyond its field: losing the field clears the name, and a new
  // field drops the values that belonged to the old one. A customised column keeps both.
  if (IsDefaultColumn()) {
    if (!value) fieldName_.clear();
    RestoreDefaults();
  }
  UpdateFooterSums();
  Changed(false);
}

TAlignment TColumnEx::Alignment() {
  if (assigned_.Contains(avAlignment)) return alignment_;
  TField* field = Field();
  return field ? field->Alignment() : taLeftJustify;
}

void TColumnEx::SetAlignment(TAlignment value) {
  if (DefaultColumnOfActiveGrid() && Field()) {
    Field()->SetAlignment(value);
    return;
  }
  if (assigned_.Contains(avAlignment) && alignment_ == value) return;
  alignment_ = value;
  assigned_.Include(avAlignment);
  Changed(false);
}

bool TColumnEx::ReadOnly() {
  // An own value is final. Without one, the column is read-only as soon as either the grid or the
  // field is.
  if (assigned_.Contains(avReadOnly)) return readOnly_;
  TCustomDBGridEx* grid = ColumnGrid();
  if (grid && grid->ReadOnly()) return true;
  TField* field = Field();
  return field && field->ReadOnly();
}

void TColumnEx::SetReadOnly(bool value) {
  if (DefaultColumnOfActiveGrid() && Field()) {
    Field()->SetReadOnly(value);
    return;
  }
  if (assigned_.Contains(avReadOnly) && readOnly_ == value) return;
  readOnly_ = value;
  assigned_.Include(avReadOnly);
  Changed(false);
}

int32_t TCustomDBGridEx::DisplayWidthUnit() { return Canvas().TextWidth("0"); }

int32_t TColumnEx::DefaultWidth() {
  TCustomDBGridEx* grid = ColumnGrid();
  if (!grid) return 64;
  TField* field = Field();
  if (!field) return grid->DefaultColWidth();
  // The field's DisplayWidth in the grid font's digit width, plus the cell's margins.
  const int32_t digit = grid->DisplayWidthUnit();
  // With digits 7 pixels wide, a field of DisplayWidth 10 gives 7 * 10 + 4 = 74 pixels.
  return digit * field->DisplayWidth() + 4;
}

int32_t TColumnEx::Width() { return assigned_.Contains(avWidth) ? width_ : DefaultWidth(); }

// Decides whether a width becomes the column's own. For a default column it first updates the
// field's DisplayWidth, and the test against DefaultWidth() below then already uses the new value.
void TColumnEx::SetWidth(int32_t value) {
  TCustomDBGridEx* grid = ColumnGrid();
  if (IsDefaultColumn() && grid) {
    if (grid->HandleAllocated() && Field()) {
      // At least 1, because the digit width is the divisor on the next line.
      const int32_t digit = std::max<int32_t>(1, grid->DisplayWidthUnit());
      // Turns pixels back into characters, the reverse of DefaultWidth. With 7-pixel digits, 74
      // gives (74 - 4 + 3 - 3) / 7 = 10 and 81 gives 11. Widths too small for this formula end at
      // 0 rather than below.
      Field()->SetDisplayWidth(std::max<int32_t>(0, (value - 4 + digit / 2 - 3) / digit));
    }
    // While the data set's layout is changing, a width reaching a default column comes from that
    // layout and not from a choice, so it must not be recorded as the column's own.
    if (grid->InLayoutChange() && !assigned_.Contains(avWidth)) return;
  }
  // A width equal to the default is not recorded, so the column goes on following its field. With
  // 7-pixel digits, setting 81 makes the field 11 wide and stores nothing; 76 leaves it at 10,
  // whose default is 74, so 76 is stored.
  if (!assigned_.Contains(avWidth) && value == DefaultWidth()) {
    Changed(false);
    return;
  }
  // The value -1 stands for no width: nothing is stored and the column is only reported as
  // changed.
  if (value != -1) {
    width_ = value;
    assigned_.Include(avWidth);
    // The maximum is applied first, so the minimum wins where the two conflict: with a minimum of
    // 100 and a maximum of 80, a width of 90 becomes 80 and then 100. A maximum below 1 is no
    // limit.
    if (maxWidth_ >= 1 && maxWidth_ < width_) width_ = maxWidth_;
    if (minWidth_ > width_) width_ = minWidth_;
  }
  Changed(false);
}

void TColumnEx::SetMinWidth(int32_t value) {
  minWidth_ = value;
  // The limit is stored first because SetWidth clamps against it. A value of 0 or less removes the
  // limit and leaves the present width alone.
  if (value > 0 && Width() < value) SetWidth(value);
}

void TColumnEx::SetMaxWidth(int32_t value) {
  maxWidth_ = value;
  if (value > 0 && Width() > value) SetWidth(value);
}

void TColumnEx::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  // Passing true reports the whole collection rather than this one column, so Update lays the grid
  // out again and the neighbouring columns close up or make room.
  Changed(true);
}

void TColumnEx::RestoreDefaults() {
  title_->RestoreDefaults();
  const bool keepWidth = assigned_.Contains(avWidth);
  assigned_ = TColumnAssignedValues();
  // The width is not among the values defaults restore.
  if (keepWidth) assigned_.Include(avWidth);
  // The lists are freed rather than emptied. A null list means the column has none, which Assign
  // relies on; PickList() and KeyList() make a new one on demand.
  pickList_.reset();
  keyList_.reset();
  Changed(false);
}

std::string TColumnEx::GetDisplayName() const {
  return fieldName_.empty() ? TCollectionItem::GetDisplayName() : fieldName_;
}

void TColumnEx::Assign(const TObject* source) {
  auto* other = const_cast<TColumnEx*>(dynamic_cast<const TColumnEx*>(source));
  if (!other) {
    TCollectionItem::Assign(source);
    return;
  }
  // Dozens of setters follow, each with its own change notice. The batch merges them into one
  // layout at the end; a column outside a collection has nothing to hold back.
  if (Collection()) Collection()->BeginUpdate();
  try {
    // Own values are dropped first, so whatever the source merely inherits is inherited here too.
    // The width is the exception, as RestoreDefaults keeps it.
    RestoreDefaults();
    // The field comes before the other values, because several setters compare with a default
    // taken from the field, such as its width or its word wrap.
    SetFieldName(other->fieldName_);
    if (other->assigned_.Contains(avWidth)) SetWidth(other->width_);
    if (other->assigned_.Contains(avAlignment)) SetAlignment(other->alignment_);
    if (other->assigned_.Contains(avReadOnly)) SetReadOnly(other->readOnly_);
    if (other->assigned_.Contains(avColor)) SetColor(other->color_);
    if (other->assigned_.Contains(avFont) && other->font_) SetFont(*other->font_);
    title_->Assign(other->title_.get());
    if (other->pickList_) SetPickList(other->pickList_.get());
    if (other->assigned_.Contains(avWordWrap)) SetWordWrap(other->wordWrap_);
    if (other->assigned_.Contains(avEndEllipsis)) SetEndEllipsis(other->endEllipsis_);
    if (other->assigned_.Contains(avAlwaysShowEditButton)) SetAlwaysShowEditButton(other->alwaysShowEditButton_);
    if (other->assigned_.Contains(avImeMode)) SetImeMode(other->imeMode_);
    if (other->assigned_.Contains(avImeName)) SetImeName(other->imeName_);
    if (other->keyList_) SetKeyList(other->keyList_.get());
    if (other->assigned_.Contains(avCheckboxes)) SetCheckboxes(other->checkboxes_);
    increment_ = other->increment_;
    SetButtonStyle(other->buttonStyle_);
    dropDownRows_ = other->dropDownRows_;
    SetDropDownWidth(other->dropDownWidth_);
    if (other->assigned_.Contains(avLookupDisplayFields)) SetLookupDisplayFields(other->lookupDisplayFields_);
    SetAutoDropDown(other->AutoDropDown());
    SetDblClickNextVal(other->DblClickNextVal());
    SetToolTips(other->ToolTips());
    SetDropDownSizing(other->DropDownSizing());
    SetDropDownShowTitles(other->DropDownShowTitles());
    baseWidth_ = other->baseWidth_;
    autoFitColWidth_ = other->autoFitColWidth_;
    Footer()->Assign(other->Footer());
    Footers()->Assign(other->Footers());
    tag_ = other->tag_;
    // These parts are copied only if the source has made them. Testing the members instead of
    // calling the getters avoids creating empty parts on the source.
    if (other->editButtons_) EditButtons()->Assign(other->editButtons_.get());
    if (other->dropDownBox_) DropDownBox()->Assign(other->dropDownBox_.get());
    if (other->mruList_) MRUList()->Assign(other->mruList_.get());
    OnNotInList = other->OnNotInList;
    OnEditButtonClick = other->OnEditButtonClick;
    OnEditButtonDown = other->OnEditButtonDown;
    SetVisible(other->visible_);
    imageList_ = other->imageList_;
    SetPopupMenu(other->popupMenu_);
    notInKeyListIndex_ = other->notInKeyListIndex_;
    minWidth_ = other->minWidth_;
    maxWidth_ = other->maxWidth_;
    OnGetCellParams = other->OnGetCellParams;
    OnUpdateData = other->OnUpdateData;
    SetDisplayFormat(other->displayFormat_);
    SetEditMask(other->editMask_);
  } catch (...) {
    // The batch is closed on failure too, or the grid would never lay out its columns again.
    if (Collection()) Collection()->EndUpdate();
    throw;
  }
  if (Collection()) Collection()->EndUpdate();
}

void TColumnEx::SetEditMask(const std::string& value) {
  if (editMask_ == value) return;
  editMask_ = value;
  Changed(false);
}

TImeMode TColumnEx::ImeMode() {
  if (assigned_.Contains(avImeMode)) return imeMode_;
  TCustomDBGridEx* grid = ColumnGrid();
  return grid ? grid->ImeMode() : imDontCare;
}

void TColumnEx::SetImeMode(TImeMode value) {
  // A value equal to the grid's is not recorded, so the column keeps following the grid.
  // SetImeName does the same, whereas SetColor records even an equal value.
  if (!assigned_.Contains(avImeMode) && value == ImeMode()) {
    Changed(false);
    return;
  }
  if (assigned_.Contains(avImeMode) && imeMode_ == value) return;
  imeMode_ = value;
  assigned_.Include(avImeMode);
  Changed(false);
}

std::string TColumnEx::ImeName() {
  if (assigned_.Contains(avImeName)) return imeName_;
  TCustomDBGridEx* grid = ColumnGrid();
  return grid ? grid->ImeName() : std::string();
}

void TColumnEx::SetImeName(const std::string& value) {
  if (!assigned_.Contains(avImeName) && value == ImeName()) {
    Changed(false);
    return;
  }
  if (assigned_.Contains(avImeName) && imeName_ == value) return;
  imeName_ = value;
  assigned_.Include(avImeName);
  Changed(false);
}

TColor TColumnEx::Color() {
  if (assigned_.Contains(avColor)) return color_;
  TCustomDBGridEx* grid = ColumnGrid();
  return grid ? grid->Color() : clWindow;
}

void TColumnEx::SetColor(TColor value) {
  if (assigned_.Contains(avColor) && color_ == value) return;
  color_ = value;
  assigned_.Include(avColor);
  Changed(false);
}

TFont& TColumnEx::OwnFont() {
  return MakeOwnFont(font_, copyingFont_, [this] {
    // Reached when the program changes a property of the font returned by Font(), such as its
    // size. From then on the column no longer copies the grid's font.
    assigned_.Include(avFont);
    Changed(false);
  });
}

TFont& TColumnEx::Font() {
  TFont& font = OwnFont();
  TCustomDBGridEx* grid = ColumnGrid();
  if (!assigned_.Contains(avFont) && grid) {
    TFlagScopeEx copying(copyingFont_);
    font.Assign(&grid->Font());
  }
  return font;
}

void TColumnEx::SetFont(const TFont& value) {
  {
    TFlagScopeEx copying(copyingFont_);
    OwnFont().Assign(&value);
  }
  assigned_.Include(avFont);
  Changed(false);
}

bool TColumnEx::Checkboxes() {
  if (assigned_.Contains(avCheckboxes)) return checkboxes_;
  TField* field = Field();
  // Boolean fields show check boxes unless the column says otherwise.
  return field && field->DataType() == ftBoolean;
}

void TColumnEx::SetCheckboxes(bool value) {
  if (assigned_.Contains(avCheckboxes) && checkboxes_ == value) return;
  checkboxes_ = value;
  assigned_.Include(avCheckboxes);
  Changed(false);
}

bool TColumnEx::WordWrap() {
  if (assigned_.Contains(avWordWrap)) return wordWrap_;
  TField* field = Field();
  if (!field) return false;
  const TFieldType type = field->DataType();
  // Text and memo fields wrap by default. The value can therefore change when another field is
  // bound, as long as the column has none of its own.
  return type == ftString || type == ftMemo || type == ftFmtMemo || type == ftWideString;
}

void TColumnEx::SetWordWrap(bool value) {
  // While a form stream is read the field is not bound yet, so the default is not known: a
  // value read is the column's own.
  TCustomDBGridEx* grid = ColumnGrid();
  const bool loading = grid && grid->ComponentState().Contains(csLoading);
  if (!assigned_.Contains(avWordWrap) && !loading && value == WordWrap()) {
    Changed(false);
    return;
  }
  wordWrap_ = value;
  assigned_.Include(avWordWrap);
  Changed(false);
}

bool TColumnEx::EndEllipsis() {
  if (assigned_.Contains(avEndEllipsis)) return endEllipsis_;
  // Without an own value this comes from the grid's column defaults, and is false outside a grid.
  TCustomDBGridEx* grid = ColumnGrid();
  return grid && grid->ColumnDefValues()->EndEllipsis();
}

void TColumnEx::SetEndEllipsis(bool value) {
  if (assigned_.Contains(avEndEllipsis) && endEllipsis_ == value) return;
  endEllipsis_ = value;
  assigned_.Include(avEndEllipsis);
  Changed(false);
}

bool TColumnEx::AlwaysShowEditButton() {
  if (assigned_.Contains(avAlwaysShowEditButton)) return alwaysShowEditButton_;
  TCustomDBGridEx* grid = ColumnGrid();
  return grid && grid->ColumnDefValues()->AlwaysShowEditButton();
}

void TColumnEx::SetAlwaysShowEditButton(bool value) {
  if (assigned_.Contains(avAlwaysShowEditButton) && alwaysShowEditButton_ == value) return;
  alwaysShowEditButton_ = value;
  assigned_.Include(avAlwaysShowEditButton);
  Changed(false);
}

void TColumnEx::SetAutoFitColWidth(bool value) {
  autoFitColWidth_ = value;
  TCustomDBGridEx* grid = ColumnGrid();
  // baseWidth_ is the width a column has before fitting. When a column joins or leaves the fitting
  // it starts again from there and not from a width already stretched or shrunk. While loading the
  // base widths are not known yet.
  if (grid && grid->AutoFitColWidths() && !grid->ComponentState().Contains(csLoading)) SetWidth(baseWidth_);
  Changed(false);
}

TStrings* TColumnEx::KeyList() {
  // Merely asking for the list creates it, and keyList_ then counts as present in Assign. Code
  // that only wants to know whether there is a list should test the member.
  if (!keyList_) keyList_ = std::make_unique<TStringList>();
  return keyList_.get();
}

void TColumnEx::SetKeyList(const TStrings* value) {
  if (!value) {
    keyList_.reset();
  } else {
    KeyList()->Assign(*value);
  }
  if (TCustomDBGridEx* grid = ColumnGrid()) grid->GridLayoutChanged();
}

TStrings* TColumnEx::PickList() {
  if (!pickList_) pickList_ = std::make_unique<TStringList>();
  return pickList_.get();
}

void TColumnEx::SetPickList(const TStrings* value) {
  if (!value) {
    pickList_.reset();
  } else {
    PickList()->Assign(*value);
  }
  Changed(false);
}

void TColumnEx::SetNotInKeyListIndex(int32_t value) {
  notInKeyListIndex_ = value;
  if (TCustomDBGridEx* grid = ColumnGrid()) grid->GridLayoutChanged();
}

void TColumnEx::SetDisplayFormat(const std::string& value) {
  if (displayFormat_ == value) return;
  displayFormat_ = value;
  Changed(false);
}

void TColumnEx::SetImageList(TCustomImageList* value) {
  imageList_ = value;
  TCustomDBGridEx* grid = ColumnGrid();
  // The grid asks to be told when the image list is destroyed; its Notification then clears this
  // pointer, which the column does not own.
  if (value && grid) value->FreeNotification(grid);
  if (grid) grid->GridLayoutChanged();
}

void TColumnEx::GetColCellParams(bool editMode, TColCellParamsEx& params) {
  if (OnGetCellParams) OnGetCellParams(this, editMode, params);
}

// ---- TDBGridColumnsEx ----

TDBGridColumnsEx::TDBGridColumnsEx(TCustomDBGridEx* grid)
    : TCollection(CollectionItemClassOf<TDBGridColumnEx>), grid_(grid) {}

TDBGridColumnsEx::TDBGridColumnsEx(TCustomDBGridEx* grid, TCollectionItemClass itemClass)
    : TCollection(itemClass), grid_(grid) {}

TColumnEx* TDBGridColumnsEx::Add() {
  // A user's column turns a default set into a customised one: the columns built from the
  // fields are kept as they stand rather than rebuilt around it.
  BeginUpdate();
  TColumnEx* column = nullptr;
  try {
    // State() looks at the first column only, so all existing columns have to change together with
    // the new one.
    for (int i = 0; i < Count(); ++i) Items(i)->stored_ = true;
    column = static_cast<TColumnEx*>(TCollection::Add());
    column->stored_ = true;
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return column;
}

// Adds a column built from a field. stored_ is settled before EndUpdate lets the notice out, so
// the layout that follows already sees the column as a default one.
TColumnEx* TDBGridColumnsEx::AddDefault() {
  BeginUpdate();
  TColumnEx* column = nullptr;
  try {
    column = static_cast<TColumnEx*>(TCollection::Add());
    column->stored_ = false;
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return column;
}

TDBGridColumnsStateEx TDBGridColumnsEx::State() const {
  // An empty set counts as default. The first column speaks for the rest, which holds because Add
  // marks them all as stored.
  return Count() == 0 || !Items(0)->Stored() ? cstDefault : cstCustomized;
}

TPersistent* TDBGridColumnsEx::GetOwner() const { return grid_; }

void TDBGridColumnsEx::Notify(TCollectionItem* item, TCollectionNotification action) {
  TCollection::Notify(item, action);
  // A column leaving the grid leaves its selection too.
  // A column being destroyed is no column any more here (it forgot itself): nothing to do.
  if (grid_ && (action == cnDeleting || action == cnExtracting)) {
    if (auto* column = dynamic_cast<TColumnEx*>(item)) grid_->Selection()->Columns()->Forget(column);
  }
}

// Given one column, tries to get by with setting its width and repainting it; given none, it lays
// out the whole grid. The cheap path is taken only when the column already has its place in the
// grid and the title row still fits.
void TDBGridColumnsEx::Update(TCollectionItem* item) {
  TCollection::Update(item);
  // During loading, Loaded does the layout at the end. While layingOut_ is set the layout itself
  // is changing the columns, and answering that would start it again from within.
  if (!grid_ || grid_->ComponentState().Contains(csLoading) || grid_->layingOut_) return;
  bool relaid = true;
  if (item) {
    auto* column = static_cast<TColumnEx*>(item);
    // Grid columns include the indicator: with an offset of 1, column 2 is grid column 3.
    const int gridCol = column->Index() + grid_->IndicatorOffset();
    if (gridCol < grid_->ColCount()) {
      // A hidden column keeps its place in the grid at width 0, so column numbers do not shift.
      const int32_t width = column->Visible() ? column->Width() : 0;
      const int32_t shown = grid_->ColWidths(gridCol);
      if (grid_->AutoFitColWidths() && !grid_->ComponentState().Contains(csDesigning) && column->Visible() &&
          shown > 0 && width > 0 && shown != width) {
        // A width set on a fitted column (by the program; the user's sizing comes through
        // ColWidthsChanged): the base widths take the change and the grid fits again.
        grid_->ResizeAutoFitColumn(column->Index(), width, shown);
      } else {
        if (shown != width) grid_->SetColWidths(gridCol, width);
        grid_->InvalidateCol(gridCol);
        if (gridCol == grid_->Col()) grid_->EditorFollowsLayout();
        // Multi-level titles are built from the captions (and widths) at layout time: a
        // caption changed on a shown grid must regroup the title band; a title font that
        // needs another height makes the title row fit it.
        relaid = grid_->UseMultiTitle() ||
                 (grid_->Options().Contains(dgTitles) && grid_->MeasuredTitleHeight() != grid_->RowHeights(0));
      }
    }
  }
  if (relaid) grid_->GridLayoutChanged();
  // A hidden current column gives way to the first visible one.
  const int selected = grid_->SelectedIndex();
  // This runs after the layout because SetSelectedIndex checks the target against the grid's
  // column count. If no column is visible, the current one stays.
  if (selected >= 0 && selected < Count() && !Items(selected)->Visible()) {
    for (int i = 0; i < Count(); ++i) {
      if (Items(i)->Visible()) {
        grid_->SetSelectedIndex(i);
        break;
      }
    }
  }
}

// ---- TGridDataLinkEx ----

bool TGridDataLinkEx::AddMapping(const std::string& fieldName) {
  // The map holds one slot per column, in the order of the calls, with the field's index in the
  // data set or -1 for an unbound column.
  if (fieldCount_ >= kMaxMapSize) throw EInvalidGridOperation(SGridColumnLimit);
  TField* field = nullptr;
  // A column without a field name (just added, not bound yet) is unbound, not an error.
  if (DataSet() && !fieldName.empty()) {
    // With a sparse map an unknown name just leaves the column unbound. Otherwise FieldByName
    // raises an error for it.
    field = sparseMap_ ? DataSet()->FindField(fieldName) : DataSet()->FieldByName(fieldName);
  }
  if (fieldCount_ == static_cast<int>(fieldMap_.size())) {
    // Capacity goes 8, 16, 32 and so on, up to kMaxMapSize. The check at the top guarantees that
    // even the capped size has room for one more slot, and new slots start as unbound.
    size_t capacity = fieldMap_.empty() ? 8 : fieldMap_.size() * 2;
    capacity = std::max<size_t>(capacity, static_cast<size_t>(fieldCount_) + 1);
    capacity = std::min<size_t>(capacity, kMaxMapSize);
    fieldMap_.resize(capacity, -1);
  }
  fieldMap_[fieldCount_] = field ? field->Index() : -1;
  // The grid hears when the field is destroyed and clears the pointers its columns hold to it.
  if (field) field->FreeNotification(grid_);
  ++fieldCount_;
  return true;
}

void TGridDataLinkEx::ClearMapping() {
  fieldMap_.clear();
  fieldMap_.shrink_to_fit();
  fieldCount_ = 0;
}

TField* TGridDataLinkEx::GetMappedField(int i) const {
  if (i < 0 || i >= fieldCount_ || fieldMap_[i] < 0 || !DataSet()) return nullptr;
  const int index = fieldMap_[i];
  // The map may be older than the data set's fields. An index beyond the present count gives null
  // instead of reading past the list.
  return index < DataSet()->FieldCount() ? DataSet()->Fields()->Fields(index) : nullptr;
}

bool TGridDataLinkEx::DefaultFields() const {
  if (!DataSet()) return true;
  if (!DataSet()->DefaultFields()) return false;
  if (!sparseMap_) return true;
  for (int i = 0; i < fieldCount_; ++i) {
    // One unbound column in a sparse map is enough to say that the columns do not simply mirror
    // the fields.
    if (fieldMap_[i] < 0) return false;
  }
  return true;
}

void TGridDataLinkEx::Reset() {
  // Typed text goes first: while there is some, only the record's values are shown again and the
  // edit stays open. A further call, with nothing typed left, cancels the edit of the record.
  if (modified_) {
    RecordChanged(nullptr);
  } else if (DataSet()) {
    DataSet()->Cancel();
  }
}

void TGridDataLinkEx::ActiveChanged() {
  grid_->LinkActive(Active());
  modified_ = false;
}

void TGridDataLinkEx::DataSetChanged() {
  grid_->DataChanged();
  modified_ = false;
}

void TGridDataLinkEx::DataSetScrolled(int distance) { grid_->Scroll(distance); }

void TGridDataLinkEx::EditingChanged() { grid_->EditingChanged(); }

void TGridDataLinkEx::FocusControl(TField** field) {
  if (!field || !*field) return;
  TField* target = *field;
  for (int i = 0; i < grid_->Columns()->Count(); ++i) {
    // The loop does not stop at the first match, so with several columns on one field the last of
    // them is selected.
    if (grid_->Columns()->Items(i)->Field() == target) grid_->SetSelectedIndex(i);
  }
  // The grid takes the focus (the field is named because a post refused its value), and the
  // user lands in the field's cell with the editor open.
  if (grid_->SelectedField() != target || !grid_->CanFocus()) return;
  if (!grid_->Focused()) grid_->SetFocus();
  // Taking the focus runs other controls' exit handlers and can fail. The request is marked as
  // handled only once the grid really has the focus; otherwise another control may still answer
  // it.
  if (!grid_->Focused()) return;
  *field = nullptr;
  grid_->SetEditorMode(true);
}

void TGridDataLinkEx::LayoutChanged() {
  // The earlier value is put back rather than false, so a nested call does not end the outer one's
  // state. TColumnEx::SetWidth reads the flag to keep layout widths from becoming own widths.
  const bool saved = grid_->inLayoutChange_;
  grid_->inLayoutChange_ = true;
  try {
    grid_->DataLayoutChanged();
  } catch (...) {
    grid_->inLayoutChange_ = saved;
    throw;
  }
  grid_->inLayoutChange_ = saved;
  TDataLink::LayoutChanged();
}

void TGridDataLinkEx::RecordChanged(TField* field) {
  // Asked before the grid handles the change, since that may alter the editor state the answer
  // depends on. If the typed text is kept, it still counts as modified and will be written later.
  const bool keep = grid_->KeepsTypedText(field);
  grid_->RecordChanged(field);
  if (!keep) modified_ = false;
}

void TGridDataLinkEx::UpdateData() {
  // Writing the values can make the data set ask for them again. The guard turns that inner
  // request into a no-op.
  if (inUpdateData_) return;
  inUpdateData_ = true;
  try {
    if (modified_) grid_->UpdateData();
  } catch (...) {
    // modified_ stays set on failure, so the text the user typed is still regarded as unsaved and
    // can be corrected.
    inUpdateData_ = false;
    throw;
  }
  inUpdateData_ = false;
  modified_ = false;
}

// ---- TBookmarkListEx ----

TBookmarkListEx::~TBookmarkListEx() {
  list_.clear();
  // The grid is going too: nothing to repaint.
}

void TBookmarkListEx::Clear() {
  // Clearing an empty list raises no event and no repaint.
  if (list_.empty()) return;
  list_.clear();
  ListChanged();
  // An emptied list is no selection: Ctrl+Delete goes to the current record again.
  grid_->Selection()->UpdateState();
  grid_->SelectionChanged();
}

TBookmark TBookmarkListEx::CurrentRow() const {
  if (!linked_ || !grid_->DataLink()->DataSet()) throw EInvalidGridOperation(SDataSetClosed);
  return grid_->DataLink()->DataSet()->GetBookmark();
}

bool TBookmarkListEx::CurrentRowSelected() {
  int index = 0;
  return Find(CurrentRow(), index);
}

void TBookmarkListEx::SetCurrentRowSelected(bool value) {
  TBookmark current = CurrentRow();
  if (current.empty()) return;  // a record being inserted has no bookmark to select
  int index = 0;
  // Nothing to do if the record already is as wanted. Otherwise index is its position in the list
  // or, if absent, the place where it belongs.
  if (Find(current, index) == value) return;
  if (value) {
    // Inserting at the position Find returned keeps the list in bookmark order, which its binary
    // search depends on. Appending instead would make later lookups miss.
    list_.insert(list_.begin() + index, std::move(current));
  } else {
    list_.erase(list_.begin() + index);
  }
  // Must follow each change of the list, because the answer remembered in Find holds only while
  // the list is unchanged.
  ListChanged();
  grid_->InvalidateRow(grid_->Row());
  TDBGridExSelection* selection = grid_->Selection();
  if (value && selection->SelectionType() != gstRecordBookmarks) {
    // Another kind of selection gives way to the records (the list itself stays).
    if (selection->SelectionType() == gstRectangle) selection->Rect()->Clear();
    if (selection->SelectionType() == gstColumns) selection->Columns()->Clear();
    selection->SetSelectionType(gstRecordBookmarks);
  }
  selection->UpdateState();
  grid_->SelectionChanged();
}

// Binary search over the sorted bookmarks. On a miss, index is the place to insert at: for a
// bookmark between the second and third of three it is 2. The last answer is remembered, as the
// same record is often asked for several times in a row.
bool TBookmarkListEx::Find(const TBookmark& item, int& index) {
  if (item == cacheKey_ && cacheIndex_ >= 0) {
    index = cacheIndex_;
    return cacheFound_;
  }
  TDataSet* ds = grid_->DataLink()->DataSet();
  bool found = false;
  int low = 0;
  int high = Count() - 1;
  while (low <= high && ds) {
    const int middle = low + (high - low) / 2;
    const int cmp = ds->CompareBookmarks(list_[middle], item);
    // On a match low becomes middle and high middle - 1, which ends the loop with low on the
    // match. Finding the last of three: middle 1 is too small, middle 2 matches, index is 2.
    if (cmp >= 0) {
      high = middle - 1;
      if (cmp == 0) {
        found = true;
        low = middle;
      }
    } else {
      low = middle + 1;
    }
  }
  index = low;
  cacheKey_ = item;
  cacheIndex_ = low;
  cacheFound_ = found;
  return found;
}

int TBookmarkListEx::IndexOf(const TBookmark& item) {
  int index = 0;
  return Find(item, index) ? index : -1;
}

void TBookmarkListEx::Delete() {
  TDataSet* ds = grid_->DataLink()->DataSet();
  if (!ds || list_.empty()) return;
  // The grid and other controls stay still while the cursor jumps from record to record, and catch
  // up once at the end.
  ds->DisableControls();
  try {
    // Works from the back, so the remaining entries keep their order and positions. Each pass
    // either removes an entry or throws, so the loop ends.
    while (!list_.empty()) {
      try {
        ds->GotoBookmark(list_.back());
      } catch (const Exception&) {
        // A selected record that something else deleted meanwhile is simply no longer
        // selected; the others still go.
        if (ds->BookmarkValid(list_.back())) throw;
        list_.pop_back();
        ListChanged();
        continue;
      }
      ds->Delete();
      // The entry goes only after its record has been deleted. If a deletion fails, that record
      // and those not yet reached stay selected.
      list_.pop_back();
      ListChanged();
    }
  } catch (...) {
    ListChanged();
    ds->EnableControls();
    grid_->Selection()->UpdateState();
    grid_->SelectionChanged();
    throw;
  }
  ds->EnableControls();
  grid_->Selection()->UpdateState();
  grid_->SelectionChanged();
}

void TBookmarkListEx::LinkActive(bool value) {
  // Bookmarks mean nothing once the data set is closed or opened again, so the list is emptied on
  // both occasions.
  Clear();
  grid_->SelectionChanged();
  linked_ = value;
}

TGridRect TBookmarkListEx::SelectionRect() {
  // Four times -1 means that no selected record is on screen.
  TGridRect rect{-1, -1, -1, -1};
  TGridDataLinkEx* link = grid_->DataLink();
  if (!linked_ || !link->Active() || list_.empty()) return rect;
  TDataSet* ds = link->DataSet();
  // Reading a row's bookmark means moving the link's active record, so the position is kept and
  // put back on both ways out.
  const int saved = link->ActiveRecord();
  try {
    for (int i = 0; i < link->RecordCount(); ++i) {
      link->SetActiveRecord(i);
      int index = 0;
      if (!Find(ds->GetBookmark(), index)) continue;
      const int row = i + grid_->TitleOffset();
      // The rectangle runs from the first selected row to the last and covers unselected rows
      // between them. With a title offset of 1, selected records 1 and 3 give rows 2 to 4.
      if (rect.Top < 0) rect.Top = row;
      rect.Bottom = row;
    }
  } catch (...) {
    link->SetActiveRecord(saved);
    throw;
  }
  link->SetActiveRecord(saved);
  if (rect.Top >= 0) {
    rect.Left = 0;
    rect.Right = grid_->ColCount() - 1;
  }
  return rect;
}

// ---- TCustomDBGridEx ----

TCustomDBGridEx::TCustomDBGridEx(TComponent* owner)
    : TCustomGrid(owner),
      dataLink_(std::make_unique<TGridDataLinkEx>(this)),
      columns_(std::make_unique<TDBGridColumnsEx>(this)),
      selectedRows_(std::make_unique<TBookmarkListEx>(this)),
      sumList_(std::make_unique<TDBGridExSumList>(this)),
      headTree_(std::make_unique<THeadTreeNode>()),
      selection_(std::make_unique<TDBGridExSelection>(this)),
      titleFont_(std::make_unique<TFont>()),
      footerFont_(std::make_unique<TFont>()),
      horzScrollBar_(std::make_unique<TDBGridExScrollBar>(this, SB_HORZ)),
      vertScrollBar_(std::make_unique<TVertDBGridExScrollBar>(this)),
      columnDefValues_(std::make_unique<TDBGridExColumnDefValuesEx>(this)) {
  RegisterDBGridExClasses();
  // The first copies are made before the handlers below are attached; otherwise they would switch
  // off ParentFont in every new grid.
  titleFont_->Assign(&Font());
  footerFont_->Assign(&Font());
  // A title or footer font of the program's own: the grid no longer follows its parent's font.
  titleFont_->OnChange = [this](TObject*) {
    if (!takingParentFont_ && !ComponentState().Contains(csLoading)) SetParentFont(false);
    if (options_.Contains(dgTitles)) GridLayoutChanged();
  };
  footerFont_->OnChange = [this](TObject*) {
    if (!takingParentFont_ && !ComponentState().Contains(csLoading)) SetParentFont(false);
    if (footerRowCount_ > 0) GridLayoutChanged();
  };
  optionsEx_ = TDBGridExOptions{dghFixed3D, dghHighlightFocus, dghClearSelection};
  allowedOperations_ = TDBGridExAllowedOperations{alopInsertEx, alopUpdateEx, alopDeleteEx, alopAppendEx};
  allowedSelections_ = TDBGridExAllowedSelections{gstRecordBookmarks, gstRectangle, gstColumns, gstAll};
  // The vertical bar follows the data set, not the base grid's rows.
  SetScrollBars(ssHorizontal);
  style_ = DBGridExDefaultStyle();
  style_->RegisterGrid(this);
  // New totals repaint the footers.
  sumList_->SumListChanged = [this](TObject*) {
    if (HandleAllocated() && footerRowCount_ > 0) Invalidate();
  };
  sumList_->OnRecalcAll = [this](TObject* sender) {
    if (OnSumListRecalcAll) OnSumListRecalcAll(sender);
  };
  sumList_->OnAfterRecalcAll = [this](TObject* sender) {
    if (OnSumListAfterRecalcAll) OnSumListAfterRecalcAll(sender);
  };
  // Comes near the end because changing the options can lay the grid out, which needs the columns,
  // fonts and style set up above.
  SetOptions(TDBGridOptions{dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs,
                            dgConfirmDelete, dgCancelOnExit});
  InternalLayout();
}

TCustomDBGridEx::~TCustomDBGridEx() {
  if (style_) style_->UnregisterGrid(this);
  // An attached scroll bar may outlive the grid. It gets its own window procedure back before the
  // object behind the replaced one goes.
  horzScrollBar_->Detach();
  vertScrollBar_->Detach();
  layingOut_ = true;  // the columns go without laying the grid out
  sumList_->SetActive(false);  // gives the data set its handlers back
  // The columns go while the sum list and the selection still exist, because their footers remove
  // sum items and the columns leave the selection. Freeing the list first would leave those sum
  // item pointers dangling.
  columns_->Clear();
  sumList_.reset();
  dataLink_->SetDataSource(nullptr);
}

void TCustomDBGridEx::SetDataSource(TDataSource* value) {
  if (value == dataLink_->DataSource()) return;
  // The selection goes while the old data set is still linked, since its bookmarks belong to that
  // data set.
  if (optionsEx_.Contains(dghClearSelection)) selection_->Clear();
  dataLink_->SetDataSource(value);
  // If the source is destroyed before the grid, Notification is called and unlinks it.
  if (value) value->FreeNotification(this);
  LinkActive(dataLink_->Active());
}

void TCustomDBGridEx::SetOptions(TDBGridOptions value) {
  // Selecting whole rows rules out cell editing, so both editing options are dropped however the
  // caller combined them.
  if (value.Contains(dgRowSelect)) {
    value.Exclude(dgEditing);
    value.Exclude(dgAlwaysShowEditor);
  }
  // Starts from the base grid's present options, so those with no counterpart here are left as
  // they are.
  TGridOptions base = TCustomGrid::Options();
  auto map = [&](TDBGridOption from, TGridOption to) {
    if (value.Contains(from)) {
      base.Include(to);
    } else {
      base.Exclude(to);
    }
  };
  map(dgColLines, goVertLine);
  map(dgColLines, goFixedVertLine);
  map(dgRowLines, goHorzLine);
  map(dgRowLines, goFixedHorzLine);
  map(dgEditing, goEditing);
  map(dgAlwaysShowEditor, goAlwaysShowEditor);
  map(dgTabs, goTabs);
  map(dgRowSelect, goRowSelect);
  // One option drives both sizing and moving of columns, just as one line option drives the lines
  // of the normal and the fixed cells.
  map(dgColumnResize, goColSizing);
  map(dgColumnResize, goColMoving);
  TCustomGrid::SetOptions(base);
  // Compares the old options with the new ones, so it has to run before options_ is overwritten
  // below.
  if (options_.Contains(dgMultiSelect) && !value.Contains(dgMultiSelect) && optionsEx_.Contains(dghClearSelection)) {
    selection_->Clear();
  }
  const TDBGridOptions old = options_;
  options_ = value;
  bool relayout = false;
  // Only these options affect the layout. Changing others, such as dgTabs or dgConfirmDelete,
  // costs no new layout.
  for (TDBGridOption o : {dgEditing, dgAlwaysShowEditor, dgTitles, dgIndicator, dgColLines, dgRowLines, dgRowSelect,
                          dgAlwaysShowSelection}) {
    if (old.Contains(o) != value.Contains(o)) relayout = true;
  }
  if (relayout) GridLayoutChanged();
  if (EditorMode()) UpdateEdit();
}

void TCustomDBGridEx::SetOptionsEx(TDBGridExOptions value) {
  if (value == optionsEx_) return;
  const bool fit = value.Contains(dghFitRowHeightToText) != optionsEx_.Contains(dghFitRowHeightToText);
  const bool fixed3D = value.Contains(dghFixed3D) != optionsEx_.Contains(dghFixed3D);
  optionsEx_ = value;
  // Fitting rows to their text and the 3D look of fixed cells affect sizes; the other extended
  // options need only a repaint.
  if (fit || fixed3D) {
    GridLayoutChanged();
  } else {
    Invalidate();
  }
}

void TCustomDBGridEx::SetAllowedSelections(TDBGridExAllowedSelections value) {
  allowedSelections_ = value;
  // A selection of a kind that is no longer allowed is dropped at once, so the current type and
  // the allowed set never disagree after this call.
  if (selection_->SelectionType() != gstNon && !CanSelectType(selection_->SelectionType())) selection_->Clear();
}

bool TCustomDBGridEx::CanSelectType(TDBGridExSelectionType type) const {
  if (type == gstNon) return true;
  if (!options_.Contains(dgMultiSelect) || !allowedSelections_.Contains(type)) return false;
  // With whole rows selected, rectangles and column selections are refused; single records and
  // everything remain possible.
  return !options_.Contains(dgRowSelect) || type == gstRecordBookmarks || type == gstAll;
}

void TCustomDBGridEx::SetFooterRowCount(int value) {
  if (value < 0 || value == footerRowCount_) return;
  footerRowCount_ = value;
  UpdateMemTable();  // footers end the whole-data-set row mode
  GridLayoutChanged();
}

void TCustomDBGridEx::SetFooterColor(TColor value) {
  if (value == footerColor_) return;
  if (!ComponentState().Contains(csLoading)) SetParentColor(false);
  footerColor_ = value;
  if (!ComponentState().Contains(csLoading)) SetParentColor(false);
  if (footerRowCount_ > 0) Invalidate();
}

void TCustomDBGridEx::SetFrozenCols(int value) {
  if (value < 0 || value == frozenCols_) return;
  frozenCols_ = value;
  GridLayoutChanged();
}

void TCustomDBGridEx::SetRowHeight(int value) {
  rowHeight_ = std::max(0, value);
  GridLayoutChanged();
}

void TCustomDBGridEx::SetRowLines(int value) {
  rowLines_ = std::max(0, value);
  GridLayoutChanged();
}

void TCustomDBGridEx::SetTitleHeight(int value) {
  titleHeight_ = std::max(0, value);
  GridLayoutChanged();
}

void TCustomDBGridEx::SetTitleLines(int value) {
  titleLines_ = std::max(0, value);
  GridLayoutChanged();
}

void TCustomDBGridEx::SetVTitleMargin(int value) {
  vTitleMargin_ = value;
  GridLayoutChanged();
}

void TCustomDBGridEx::SetFlat(bool value) {
  if (flat_ == value) return;
  flat_ = value;
  // The border moves between the window's frame and the grid's own drawing.
  if (HandleAllocated() && BorderStyle() == bsSingle) RecreateWnd();
  GridLayoutChanged();
}

void TCustomDBGridEx::SetAutoFitColWidths(bool value) {
  if (autoFitColWidths_ == value) return;
  if (value && !ComponentState().Contains(csLoading)) {
    // The present widths become the base widths before fitting starts. During loading they are not
    // final yet, so Loaded does this step instead.
    for (int i = 0; i < columns_->Count(); ++i) columns_->Items(i)->baseWidth_ = columns_->Items(i)->Width();
  }
  autoFitColWidths_ = value;
  if (!value) {
    // autoFitColWidths_ is already false here, so the widths are set as they are and not
    // redistributed among the columns. The batch turns the changes into one layout.
    BeginLayout();
    try {
      for (int i = 0; i < columns_->Count(); ++i) columns_->Items(i)->SetWidth(columns_->Items(i)->baseWidth_);
    } catch (...) {
      EndLayout();
      throw;
    }
    horzScrollBar_->SetVisible(true);
    EndLayout();
    return;
  }
  GridLayoutChanged();
}

void TCustomDBGridEx::SetMinAutoFitWidth(int value) {
  minAutoFitWidth_ = std::max(0, value);
  GridLayoutChanged();
}

void TCustomDBGridEx::SetDrawMemoText(bool value) {
  if (drawMemoText_ == value) return;
  drawMemoText_ = value;
  Invalidate();
}

void TDBGridExScrollBar::SetVisible(bool value) {
  const TScrollBarVisibleModeEx mode = value ? sbAutoShowEx : sbNeverShowEx;
  if (visibleMode_ != mode) {
    visibleMode_ = mode;
    grid_->GridLayoutChanged();
  }
  // An attached bar is shown or hidden even if the mode was already right, as its own visibility
  // may have been changed elsewhere.
  if (extScrollBar_) extScrollBar_->SetVisible(value);
}

void TDBGridExScrollBar::SetVisibleMode(TScrollBarVisibleModeEx value) {
  if (visibleMode_ == value) return;
  visibleMode_ = value;
  // The vertical bar needs only its range and visibility refreshed, while the horizontal one leads
  // to a new layout.
  if (kind_ == SB_VERT) {
    grid_->UpdateScrollBars();
  } else {
    grid_->GridLayoutChanged();
  }
  grid_->Invalidate();
}

void TDBGridExScrollBar::SetExtScrollBar(TScrollBar* value) {
  if (value == extScrollBar_) return;
  // A bar whose window procedure is already replaced is in use by another control. Hooking it
  // twice would make the order of detaching matter.
  if (value && value->WindowProcReplaced()) {
    throw Exception("Possible " + value->Name() + " already attached to the other control.");
  }
  Detach();
  if (value) {
    extScrollBar_ = value;
    // The old procedure is kept because ExtScrollBarWndProc passes every message on to it and
    // Detach puts it back.
    extOldWindowProc_ = value->WindowProc;
    value->WindowProc = TWndMethodRef::Of<&TDBGridExScrollBar::ExtScrollBarWndProc>(this);
    value->FreeNotification(grid_);
  }
  // A grid that is being destroyed only records the change; laying it out would touch parts that
  // may be gone.
  if (grid_->ComponentState().Contains(csDestroying)) return;
  grid_->GridLayoutChanged();
  grid_->UpdateScrollBars();
  grid_->Invalidate();
}

void TDBGridExScrollBar::Detach() {
  if (!extScrollBar_) return;
  // The old procedure is put back only if the grid's is still the active one. If something else
  // has hooked the bar since, restoring would cut that hook off.
  if (extScrollBar_->WindowProc == TWndMethodRef::Of<&TDBGridExScrollBar::ExtScrollBarWndProc>(this)) {
    extScrollBar_->WindowProc = extOldWindowProc_;
  }
  extScrollBar_->RemoveFreeNotification(grid_);
  extScrollBar_ = nullptr;
  extOldWindowProc_ = {};
}

void TDBGridExScrollBar::ExtScrollBarWndProc(TMessage& message) {
  // Remembered because the bar's own handlers may attach another bar or none. The final step then
  // leaves the scroll bars alone.
  TScrollBar* bar = extScrollBar_;
  const bool scroll = message.Msg == CN_HSCROLL || message.Msg == CN_VSCROLL;
  // The grid scrolls first, reading the thumb from the bar; then the bar's own handling runs
  // (its events fire).
  if (scroll) grid_->Perform(kind_ == SB_HORZ ? WM_HSCROLL : WM_VSCROLL, message.WParam, 0);
  extOldWindowProc_(message);
  // The bar's own step may leave its thumb where the grid is not: show where the grid went. A
  // dragged thumb stays under the mouse.
  if (scroll && extScrollBar_ == bar && TWMScroll{message}.ScrollCode() != SB_THUMBTRACK) grid_->UpdateScrollBars();
}

bool TDBGridExScrollBar::IsScrollBarShowing() const {
  if (extScrollBar_) return extScrollBar_->Visible();
  if (!Visible() || !grid_->HandleAllocated()) return false;
  // For the grid's own bar the answer comes from the window style, which tells whether Windows has
  // the bar on at the moment and not just whether it is allowed.
  const uint32_t style = static_cast<uint32_t>(GetWindowLong(grid_->Handle(), GWL_STYLE));
  return (style & (kind_ == SB_HORZ ? WS_HSCROLL : WS_VSCROLL)) != 0;
}

bool TDBGridExScrollBar::GetScrollInfo(TScrollInfo& info) const {
  // An attached bar is a control with its own window, hence SB_CTL; the grid's built-in bars are
  // addressed by their kind.
  if (extScrollBar_) return extScrollBar_->HandleAllocated() && ::GetScrollInfo(extScrollBar_->Handle(), SB_CTL, info);
  return grid_->HandleAllocated() && ::GetScrollInfo(grid_->Handle(), kind_, info);
}

void TDBGridExScrollBar::Assign(const TObject* source) {
  const auto* other = dynamic_cast<const TDBGridExScrollBar*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  SetVisible(other->Visible());
  SetTracking(other->Tracking());
  SetExtScrollBar(other->ExtScrollBar());
}

TPersistent* TDBGridExScrollBar::GetOwner() const { return grid_; }

void TCustomDBGridEx::SetUseMultiTitle(bool value) {
  if (useMultiTitle_ == value) return;
  useMultiTitle_ = value;
  GridLayoutChanged();
}

THeadTreeNode* TCustomDBGridEx::ColumnLeaf(int dataCol) const {
  // Any column without a leaf in the title tree gives null, so callers need no range check of
  // their own.
  return dataCol >= 0 && dataCol < static_cast<int>(leaves_.size()) ? leaves_[dataCol] : nullptr;
}

void TCustomDBGridEx::SetReadOnly(bool value) {
  readOnly_ = value;
  Invalidate();
}

TColumnEx* TCustomDBGridEx::FieldColumns(std::string_view fieldName) const {
  // Searches from the end, so of several columns on one field the last is returned. Case does not
  // matter, and a name that is not found raises an error instead of giving null.
  for (int i = columns_->Count() - 1; i >= 0; --i) {
    if (AnsiSameText(columns_->Items(i)->FieldName(), fieldName)) return columns_->Items(i);
  }
  throw EInvalidGridOperation(Format(SFieldNameNotFound, {std::string(fieldName)}));
}

// Formats a total the way its field would show it. The footer's format comes first, then the
// field's, then a default by data type; types that are not numbers give an empty text.
std::string FooterNumberTextEx(TField* field, Currency value, const std::string& footerFormat) {
  const double asFloat = value.ToDouble();
  const auto* numeric = dynamic_cast<TNumericField*>(field);
  const std::string& fieldFormat = numeric ? numeric->DisplayFormat() : std::string();
  const int currencyDecimals = FormatSettings().CurrencyDecimals;
  switch (field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      if (!footerFormat.empty()) return FormatFloat(footerFormat, asFloat);
      if (!fieldFormat.empty()) return FormatFloat(fieldFormat, asFloat);
      // Currency holds a scaled integer, and this division drops the fraction: without a format,
      // an average of 2.5 over an integer field shows as 2.
      return std::to_string(value.Value / Currency::Scale);
    case ftFloat:
    case ftCurrency: {
      if (!footerFormat.empty()) return FormatFloat(footerFormat, asFloat);
      if (!fieldFormat.empty()) return FormatFloat(fieldFormat, asFloat);
      const auto* f = dynamic_cast<TFloatField*>(field);
      const int precision = f ? f->Precision() : 15;
      if (f && f->Currency()) return FloatToStrF(asFloat, ffCurrency, precision, currencyDecimals);
      return FloatToStrF(asFloat, ffGeneral, precision, 0);
    }
    case ftBCD:
    case ftFMTBcd: {
      if (!footerFormat.empty()) return FormatFloat(footerFormat, asFloat);
      if (!fieldFormat.empty()) return FormatFloat(fieldFormat, asFloat);
      const auto* f = dynamic_cast<TBCDField*>(field);
      // The total stays in Currency here instead of passing through a double, so large amounts
      // keep their exact digits. The two formatted cases above do use the double.
      if (f && f->Currency()) return CurrToStrF(value, ffCurrency, currencyDecimals);
      return CurrToStrF(value, ffGeneral, 0);
    }
    default:
      return "";
  }
}

// Gives the text of one footer cell. Sums, averages and counts are only looked up here;
// UpdateSumItem has entered them in the sum list beforehand.
std::string TCustomDBGridEx::GetFooterValue(int row, TColumnEx* column) {
  TColumnFooterEx* footer = column->UsedFooter(row);
  TDataSet* ds = DataSource() ? DataSource()->DataSet() : nullptr;
  switch (footer->ValueType()) {
    case fvtSum:
    case fvtAvg: {
      if (!ds) return "0";
      TField* field = ds->FindField(footer->FieldName().empty() ? column->FieldName() : footer->FieldName());
      if (!field) return "0";
      // The key must match what UpdateSumItem stored, which is the operation together with the
      // field name. A sum that is not there shows as 0 and is not an error.
      TDBSum* sum = sumList_->SumCollection()->FindSum(footer->ValueType() == fvtAvg ? goAvg : goSum, field->FieldName());
      if (!sum) return "0";
      return FooterNumberTextEx(field, sum->SumValue(), footer->DisplayFormat());
    }
    case fvtCount: {
      TDBSum* sum = sumList_->SumCollection()->FindSum(goCount, "");
      // Before a count exists the cell shows 0, formatted like any other count.
      const double count = sum ? sum->SumValue().ToDouble() : 0.0;
      if (!footer->DisplayFormat().empty()) return FormatFloat(footer->DisplayFormat(), count);
      return FloatToStrF(count, ffGeneral, 15, 0);
    }
    case fvtFieldValue: {
      if (!ds || !ds->Active() || footer->FieldName().empty()) return "";
      // Shows the field's value in the current record, so the text changes as the cursor moves.
      return FormattedFieldTextEx(ds->FieldByName(footer->FieldName()), footer->DisplayFormat());
    }
    case fvtStaticText:
      return footer->Value();
    case fvtNon:
      break;
  }
  return "";
}

void TCustomDBGridEx::SetSelectedIndex(int value) {
  const int col = value + IndicatorOffset();
  // The current-column change of the keys and the mouse: what is being typed reaches the
  // field of the column being left before the cursor moves.
  // With whole rows selected that change leaves the base grid's cursor alone: set it here.
  if (value < 0 || col >= ColCount()) return;
  if (options_.Contains(dgRowSelect)) {
    SetCol(col);
  } else {
    MoveToColumn(col, 0, false);
  }
}

TField* TCustomDBGridEx::SelectedField() const {
  const int index = SelectedIndex();
  // The cursor may stand on no column, for instance in an empty grid, and then there is no field.
  if (index < 0 || index >= columns_->Count()) return nullptr;
  return columns_->Items(index)->Field();
}

void TCustomDBGridEx::SelectField(TField* field) {
  if (!field) return;
  for (int i = 0; i < columns_->Count(); ++i) {
    if (columns_->Items(i)->Field() == field) SetSelectedIndex(i);
  }
}

std::string TCustomDBGridEx::CellText(int dataCol, int dataRow) {
  if (!dataLink_->Active() || dataCol < 0 || dataCol >= columns_->Count()) return "";
  if (dataRow < 0 || dataRow >= DataRowCount()) return "";
  std::string text;
  // DisplayText reads the record the data link stands on, so it has to run inside WithDataRow;
  // called directly, it would give the current record's text for every row.
  WithDataRow(dataRow, [&] { text = columns_->Items(dataCol)->DisplayText(); });
  return text;
}

void TCustomDBGridEx::Notification(TComponent* component, TOperation operation) {
  TCustomGrid::Notification(component, operation);
  // Only a component being destroyed matters here. The grid owns none of these objects, so each
  // pointer to the one that is going has to be cleared.
  if (operation != opRemove) return;
  if (component == dataLink_->DataSource()) {
    SetDataSource(nullptr);
    return;
  }
  if (memTable_ && component == dataLink_->DataSet()) {
    memTable_ = nullptr;
    return;
  }
  if (dynamic_cast<TField*>(component)) {
    for (int i = 0; i < columns_->Count(); ++i) {
      // The pointer is cleared directly and not through SetField, which would erase a default
      // column's name and reset its values. With the name kept, Field() can bind to a new field of
      // that name.
      if (columns_->Items(i)->field_ == component) columns_->Items(i)->field_ = nullptr;
    }
    return;
  }
  // A menu is told of as a bare component: its own part is gone by now.
  for (int i = 0; i < columns_->Count(); ++i) {
    if (columns_->Items(i)->popupMenu_ == component) columns_->Items(i)->popupMenu_ = nullptr;
  }
  TDBGridExScrollBar* const bars[] = {horzScrollBar_.get(), vertScrollBar_.get()};
  for (TDBGridExScrollBar* bar : bars) {
    // Going away: its window procedure goes with it.
    if (bar->extScrollBar_ == component) {
      bar->extScrollBar_ = nullptr;
      bar->extOldWindowProc_ = {};
      if (!ComponentState().Contains(csDestroying)) GridLayoutChanged();
      return;
    }
  }
  for (int i = 0; i < columns_->Count(); ++i) {
    if (columns_->Items(i)->imageList_ == component) columns_->Items(i)->imageList_ = nullptr;
  }
  if (component == titleImages_) SetTitleImages(nullptr);
  for (int i = 0; i < columns_->Count(); ++i) {
    TColumnEx* column = columns_->Items(i);
    // Only the list source is cleared; the drop-down box and its other settings stay with the
    // column.
    if (column->dropDownBox_ && column->dropDownBox_->ListSource() == component) column->dropDownBox_->SetListSource(nullptr);
  }
}

void TCustomDBGridEx::Loaded() {
  TCustomGrid::Loaded();
  if (autoFitColWidths_) {
    // Makes up for the step SetAutoFitColWidths skips during loading: the widths just read become
    // the base widths before the first fit alters them.
    for (int i = 0; i < columns_->Count(); ++i) columns_->Items(i)->baseWidth_ = columns_->Items(i)->Width();
    // Written directly, as SetVisible would start a layout that InternalLayout performs below
    // anyway.
    horzScrollBar_->visibleMode_ = sbNeverShowEx;
  }
  sumList_->Loaded();
  InternalLayout();
  DeferLayout();
}

// ---- Unit start-up ----

namespace {
// The storage interceptors of the grid's columns (their width) and column collections (their
// order by field name).
[[maybe_unused]] const bool kInterceptorsRegistered = [] {
  // Runs during static initialisation, before main. The registry it calls must therefore not
  // depend on a static object of another source file having been built already.
  RegisterClassPropertyInterceptor(TPersistentClassEx::Of<TColumnEx>(),
                                   TInterceptorClassEx::Of<TColumnExPropertyInterceptor>());
  RegisterClassPropertyInterceptor(TPersistentClassEx::Of<TDBGridColumnsEx>(),
                                   TInterceptorClassEx::Of<TColumnsExPropertyInterceptor>());
  return true;
}();
}  // namespace
