// TDataSet: edit, insert, append, post, cancel and delete with their events and error
// events, browse-mode checks, and the required-field check of posting.
#include "platform/classlib/AppHooks.h"
#include "platform/dataset/BlobFields.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetMessages.h"

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly, this);
}

// Runs the operation until it succeeds or the error event gives up. The cursor is put back on the
// active record before each attempt, as a failed one or a handler may have moved it. Without a
// handler the action stays daFail and the same exception goes on to the caller. Exceptions other
// than EDatabaseError pass straight through and are never offered for retry.
void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      operation();
      return;
    } catch (EDatabaseError& error) {
      TDataAction action = daFail;
      if (errorEvent) errorEvent(this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
      // daRetry: run the operation again
    }
  }
}

// Closes only BLOB fields with unsaved changes and clears their flag. It runs once a record is
// posted, cancelled, deleted or cleared, so that no changed BLOB carries over to the next record.
void TDataSet::FreeFieldBuffers() {
  for (TField* f : fields_->list_) {
    if (auto* blob = dynamic_cast<TBlobField*>(f); blob != nullptr && blob->Modified()) {
      CloseBlob(blob);
      blob->SetModified(false);
    }
  }
}

void TDataSet::UpdateRecord() {
  if (!dsWriteModes.Contains(state_)) DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      // Tested only after UpdateRecord, so that values the links write during that notice can
      // still turn a cancel into a post.
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  // There is no record to edit in an empty data set, so editing starts a new one, with the insert
  // events instead of the edit events.
  if (bufferedRecords_ == 0) {
    Insert();
    return;
  }
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  // The state changes before OnNewRecord runs, so that its handler can already assign fields,
  // which SetFields for one allows only in an editing state. If the handler raises, the new record
  // is dropped and the window read again.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    InternalCancel();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(TResyncMode{});
    throw;
  }
  // Cleared after OnNewRecord, so default values set there do not count as changes.
  // CheckBrowseMode then cancels a new record nobody touched instead of posting it.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the buffers move: afterwards the active buffer is the new record. The bookmark
  // then ties the new record to the one it is inserted in front of.
  const TBookmark current = GetBookmark();
  MoveBuffer(bufferedRecords_, activeRecord_);
  try {
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (bufferedRecords_ == 0) {
      SetBookmarkFlag(buffer, bfBOF);
    } else if (!current.empty()) {
      SetBookmarkData(buffer, current.data());
    }
    // A full window does not grow: with 5 buffers, 3 held records become 4, but 5 stay 5.
    if (bufferedRecords_ < bufferCount_) ++bufferedRecords_;
    InternalInsert();
  } catch (...) {
    // The window holds a half-made record; read it again from the cursor.
    try {
      Resync(TResyncMode{});
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  // The window is rebuilt around the new record: it takes buffer 0 as the only one held, then
  // GetPriorRecords fetches the records that come before it.
  ClearBuffers();
  try {
    TRecordBuffer buffer = buffers_[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    bufferedRecords_ = 1;
    bof_ = false;
    GetPriorRecords();
    InternalInsert();
  } catch (...) {
    try {
      Resync(TResyncMode{});
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  EndInsertAppend();
}

void TDataSet::Post() {
  UpdateRecord();
  // In another state that UpdateRecord lets through, posting ends with the update notice: no
  // events, no InternalPost.
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  CheckOperation([this] { InternalPost(); }, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncMode{});
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  // Kept now because the state is dsBrowse by the time the scroll event at the end is due.
  // Dropping an inserted record makes another one active, so it counts as a scroll.
  const bool scrolls = state_ == dsInsert;
  if (scrolls) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncMode{});
  DoAfterCancel();
  if (scrolls) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  if (bufferedRecords_ == 0) DatabaseError(SDataSetEmpty, this);
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncMode{});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::SetFields(std::initializer_list<Variant> values) {
  if (!dsEditModes.Contains(state_)) DatabaseError(SNotEditing, this);
  int i = 0;
  for (const Variant& v : values) {
    // Values match fields by position, and an empty one still uses up its place: {1, empty, 3}
    // sets fields 0 and 2 and leaves field 1 alone.
    TField* field = fields_->Fields(i++);
    if (!v.IsEmpty()) field->SetValue(v);
  }
}

void TDataSet::InsertRecord(std::initializer_list<Variant> values) {
  Insert();
  SetFields(values);
  Post();
}

void TDataSet::AppendRecord(std::initializer_list<Variant> values) {
  Append();
  SetFields(values);
  Post();
}

void TDataSet::ClearFields() {
  if (!dsEditModes.Contains(state_)) DatabaseError(SNotEditing, this);
  DataEvent(deCheckBrowseMode, 0);
  FreeFieldBuffers();
  InternalInitRecord(ActiveBuffer());
  if (state_ != dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(deRecordChange, 0);
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

// Stops at the first data field that is required, writable and null. As the base InternalPost, it
// runs inside CheckOperation, so OnPostError sees the error and a retry checks all the fields
// again.
void TDataSet::CheckRequiredFields() {
  for (TField* f : fields_->list_) {
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
      // Moving the focus runs the controls' handlers, which may rebuild the field list: the
      // name is taken first, and neither the field nor the list is touched afterwards.
      const std::string name = f->DisplayName();
      f->FocusControl();
      DatabaseErrorFmt(SFieldRequired, {name});
    }
  }
}
