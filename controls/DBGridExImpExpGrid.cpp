// The grid's side of export, import and the clipboard: its view position kept across them,
// the copy, cut, paste and delete operations with their "can" tests, and the standard edit
// actions served as EditActions allows.
#include "controls/DBGridExImpExp.h"
#include "platform/gui/Clipboard.h"

// Measures how far the current record is from the middle visible row and bookmarks the record
// there, so RestoreViewPosition can return to that record first and then step back to the current
// one.
void TCustomDBGridEx::SaveViewPosition() {
  TDataSet* ds = dataLink_->DataSet();
  // Clearing first matters: after the early return below, an empty bookmark tells
  // RestoreViewPosition that there is nothing to restore.
  viewBookmark_.clear();
  viewOffset_ = 0;
  if (!ds || !dataLink_->Active() || ds->IsEmpty()) return;
  const int count = dataLink_->BufferCount();
  // With 10 rows and active row 2, this is 2 - 5 + 1 = -2, so the cursor moves 2 down to row 4;
  // with 9 rows the middle is also row 4.
  const int offset = dataLink_->ActiveRecord() - count / 2 + (count + 1) % 2;
  // Near either end the data set may move less than asked: remember how far it went.
  viewOffset_ = -ds->MoveBy(-offset);
  viewBookmark_ = ds->GetBookmark();
  ds->MoveBy(viewOffset_);
}

void TCustomDBGridEx::RestoreViewPosition() {
  TDataSet* ds = dataLink_->DataSet();
  // The bookmarked record may have gone since the save, for instance through a deletion, so the
  // bookmark is tested before the jump.
  if (!ds || !dataLink_->Active() || viewBookmark_.empty() || !ds->BookmarkValid(viewBookmark_)) return;
  ds->GotoBookmark(viewBookmark_);
  ds->MoveBy(viewOffset_);
}

bool TCustomDBGridEx::CanCopySelectionEx() { return dataLink_->Active() && selection_->SelectionType() != gstNon; }

bool TCustomDBGridEx::CanDeleteSelectionEx() {
  if (!dataLink_->Active() || ReadOnly()) return false;
  TDataSet* ds = dataLink_->DataSet();
  if (ds->IsEmpty() || !ds->CanModify()) return false;
  // Whole records need the delete permission, while a rectangle or columns only have their cells
  // cleared, which counts as an update.
  switch (selection_->SelectionType()) {
    case gstRecordBookmarks:
    case gstAll:
      return allowedOperations_.Contains(alopDeleteEx);
    case gstRectangle:
    case gstColumns:
      return allowedOperations_.Contains(alopUpdateEx);
    default:
      return false;
  }
}

bool TCustomDBGridEx::CanCutSelectionEx() { return CanCopySelectionEx() && CanDeleteSelectionEx(); }

bool TCustomDBGridEx::CanPasteEx() {
  if (!dataLink_->Active() || ReadOnly()) return false;
  TDataSet* ds = dataLink_->DataSet();
  if (!ds->CanModify()) return false;
  // A record still being inserted accepts a paste without the update permission.
  if (ds->State() != dsInsert && !allowedOperations_.Contains(alopUpdateEx)) return false;
  return IsClipboardFormatAvailable(CF_GRIDBIFEx()) || IsClipboardFormatAvailable(CF_TEXT);
}

bool TCustomDBGridEx::CanSelectAll() {
  return dataLink_->Active() && !dataLink_->DataSet()->IsEmpty() && allowedSelections_.Contains(gstAll);
}

void TCustomDBGridEx::CopySelectionEx() { CopyDBGridExToClipboard(this, false); }

void TCustomDBGridEx::CutSelectionEx() {
  // Copying must come first, while the selected data still exists; an exception here also prevents
  // the deletion.
  CopyDBGridExToClipboard(this, false);
  DeleteDBGridExSelection(this, false);
}

void TCustomDBGridEx::PasteEx() { PasteDBGridExFromClipboard(this, false); }

void TCustomDBGridEx::DeleteSelectionEx() { DeleteDBGridExSelection(this, false); }

void TCustomDBGridEx::SelectAll() { selection_->SelectAll(); }

bool TCustomDBGridEx::ServesEditAction(TBasicAction* action) const {
  if (dynamic_cast<TEditCut*>(action)) return editActions_.Contains(geaCutEx);
  if (dynamic_cast<TEditCopy*>(action)) return editActions_.Contains(geaCopyEx);
  if (dynamic_cast<TEditPaste*>(action)) return editActions_.Contains(geaPasteEx);
  if (dynamic_cast<TEditDelete*>(action)) return editActions_.Contains(geaDeleteEx);
  if (dynamic_cast<TEditSelectAll*>(action)) return editActions_.Contains(geaSelectAllEx);
  // Actions other than these five are left to the base class.
  return true;
}

bool TCustomDBGridEx::ExecuteAction(TBasicAction* action) {
  return ServesEditAction(action) && TCustomGrid::ExecuteAction(action);
}

bool TCustomDBGridEx::UpdateAction(TBasicAction* action) {
  // Uses the same test as ExecuteAction, so an edit action left out of editActions_ is neither
  // updated nor executed here.
  return ServesEditAction(action) && TCustomGrid::UpdateAction(action);
}
