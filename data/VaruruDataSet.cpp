/*
 * Presents one engine cursor as a data set with record buffers, bookmarks and fields. OpenCursor
 * obtains the cursor from CreateHandle, and InternalOpen then reads its sizes, builds the fields,
 * lays out the buffers and makes the filters. Reads go from the cursor through GetRecord into a
 * buffer, which also receives the record number, flag, calculated fields and key. Field access
 * finds its buffer by the data set's state through GetActiveRecBuf, and InternalPost hands the
 * edited buffer back to the cursor. The offsets from ComputeLayout are shared by all of this, so
 * they must be recomputed when the bookmark size changes.
 */
#include "data/VaruruDataSet.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "data/DataMessages.h"
#include "data/VaruruBlobStream.h"
#include "data/VaruruClasses.h"
#include "data/VaruruEngine.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/DataCursor.h"
#include "platform/dataset/BlobFields.h"
#include "platform/dataset/DataSetMessages.h"

namespace {

// Statuses the cursor's reads answer besides 0.
constexpr uint16_t StatusBOF = VARURU_BOF;
constexpr uint16_t StatusEOF = VARURU_EOF;

// Engine type codes 0..23 as the class library's field types (subtypes refine some).
constexpr TFieldType TypeByEngineType[24] = {
    ftUnknown, ftString,  ftDate,    ftBlob,    ftBoolean, ftSmallint, ftInteger, ftFloat,
    ftBCD,     ftBytes,   ftTime,    ftDateTime, ftWord,   ftInteger,  ftUnknown, ftVarBytes,
    ftUnknown, ftUnknown, ftLargeint, ftLargeint, ftADT,   ftArray,    ftReference, ftDataSet,
};

}  // namespace

// The table gives the base type and the subtype may then refine it. The size stays 0 except for
// strings and bytes, which take the engine's size, and BCD, which takes its decimals: a dtString
// of size 20 with stFixedChar gives ftFixedChar and 20, a dtBCD with 4 decimals gives ftBCD and 4.
void MapEngineFieldType(uint8_t dataType, uint8_t subType, uint16_t size, uint8_t decimals, TFieldType& type,
                        int& fieldSize) {
  // Codes of 24 and above would index past the table; they become ftUnknown, and AddFieldDef makes
  // no definition for that type.
  type = dataType < 24 ? TypeByEngineType[dataType] : ftUnknown;
  fieldSize = 0;
  switch (dataType) {
    case dtString:
    case dtBytes:
    case dtVarBytes:
      if (subType == stFixedChar) type = ftFixedChar;
      if (subType == stWideString) type = ftWideString;
      if (subType == stGuid) type = ftGuid;
      fieldSize = size;
      break;
    case dtBlob:
      if (subType == 22 || subType == 24 || subType == 33) {
        type = ftMemo;
      } else if (subType == stGraphic) {
        type = ftGraphic;
      } else {
        type = ftBlob;
      }
      break;
    case dtInteger:
      if (subType == stAutoInc) type = ftAutoInc;
      break;
    case dtFloat:
      if (subType == stMoney) type = ftCurrency;
      break;
    case dtBCD:
      fieldSize = decimals;
      break;
    default:
      break;
  }
}

TVARURUDataSet::TVARURUDataSet(TComponent* owner) : TDataSet(owner) { RegisterVaruruClasses(); }

// In a destructor, virtual calls reach this class's overrides and no longer those of a descendant,
// so a descendant that needs its own closing steps must run them in its own destructor. Exceptions
// are caught because one leaving a destructor ends the program. The last call covers streams that
// are still listed when Close did not get as far as InternalClose.
TVARURUDataSet::~TVARURUDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
    InternalHandleException();
  }
  DetachBlobStreams();
}

void TVARURUDataSet::AddBlobStream(TVARURUBlobStream* stream) { blobStreams_.push_back(stream); }

void TVARURUDataSet::RemoveBlobStream(TVARURUBlobStream* stream) {
  blobStreams_.erase(std::remove(blobStreams_.begin(), blobStreams_.end(), stream), blobStreams_.end());
}

void TVARURUDataSet::DetachBlobStreams() {
  // The list is emptied before the first call, so a stream that removes itself in response edits
  // the empty member and not the list being walked.
  for (TVARURUBlobStream* stream : std::exchange(blobStreams_, {})) stream->DataSetGone();
}

// A stream still held when its edit ends must not mark the field changed later (the next read
// would find no BLOB open) nor leave a changed BLOB open for the next post to write back.
void TVARURUDataSet::EndEditBlobStreams() {
  // The streams are collected first because RemoveBlobStream erases from the vector being walked.
  // Once removed, they get no DataSetGone call when the data set closes later.
  std::vector<TVARURUBlobStream*> ended;
  for (TVARURUBlobStream* stream : blobStreams_)
    if (stream->OfEdit()) ended.push_back(stream);
  for (TVARURUBlobStream* stream : ended) {
    RemoveBlobStream(stream);
    stream->EditEnded();
  }
}

// ---- Opening and closing ---------------------------------------------------------------------

TDataCursor* TVARURUDataSet::CreateHandle() { return nullptr; }

void TVARURUDataSet::DestroyHandle() {
  if (!handle_) return;
  if (handle_->IsResultSet()) {
    (void)handle_.release();  // the statement owns its result cursor
    return;
  }
  // The cursor is moved out first, so handle_ is already null while CloseCursor runs, and the
  // cursor is freed even if CloseCursor throws.
  std::unique_ptr<TDataCursor> cursor = std::move(handle_);
  cursor->CloseCursor();
}

bool TVARURUDataSet::IsCursorOpen() const { return handle_ != nullptr; }

void TVARURUDataSet::OpenCursor(bool infoQuery) {
  // A cursor that is already there is kept. It must be in handle_ before the base's part runs,
  // because InternalOpen and InternalInitFieldDefs use handle_ without testing it.
  if (!handle_) {
    TDataCursor* cursor = CreateHandle();
    if (cursor == nullptr) DatabaseError(SHandleError, this);
    handle_.reset(cursor);
  }
  TDataSet::OpenCursor(infoQuery);
}

void TVARURUDataSet::CloseCursor() {
  // The reverse order of OpenCursor: the base gives up fields and buffers while the cursor they
  // came from still exists.
  TDataSet::CloseCursor();
  DestroyHandle();
}

// The order matters. The record, key and calculated sizes must be known before ComputeLayout adds
// them up, and the old-value and key buffers are sized from its results. The filters come last, on
// a cursor that is already positioned at its beginning.
void TVARURUDataSet::InternalOpen() {
  recordSize_ = handle_->GetRecordSize();
  SetBookmarkSize(handle_->GetKeySize());
  canModify_ = !handle_->GetReadOnly();
  // Marking the definitions as out of date makes Update read them again from the cursor just
  // opened instead of keeping those of an earlier one.
  FieldDefs()->SetUpdated(false);
  FieldDefs()->Update();
  GetIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetDisplayLabels();
  SetFieldOrigins();
  ComputeLayout();
  oldValueBuffer_.assign(AllocationSize(), 0);
  AllocateKeyBuffers();
  handle_->SetReadAheadCount(readAheadCount_);
  handle_->SetToBegin();
  // Both filters are made whether or not Filtered is set; that property decides just whether they
  // are activated now.
  if (!Filter().empty()) exprFilter_ = MakeExpressionFilter();
  if (OnFilterRecord()) funcFilter_ = MakeCallbackFilter();
  if (Filtered()) ActivateFilters(true);
}

void TVARURUDataSet::InternalClose() {
  DetachBlobStreams();  // before the fields and buffers they work on go
  exprFilter_ = 0;
  funcFilter_ = 0;
  for (auto& k : keyBuffers_) k.clear();
  oldValueBuffer_.clear();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  indexFieldCount_ = 0;
  caseInsIndex_ = false;
}

// With a 100-byte record, 20 bytes of calculated fields and a 4-byte bookmark, the record info
// starts at 120, the bookmark at 128, and the buffer in use is 132 bytes long.
void TVARURUDataSet::ComputeLayout() {
  // 32-bit sums: see the file comment.
  recInfoOfs_ = recordSize_ + static_cast<uint32_t>(CalcFieldsSize());
  bookmarkOfs_ = recInfoOfs_ + 8;
  recBufSize_ = bookmarkOfs_ + static_cast<uint32_t>(BookmarkSize());
}

void TVARURUDataSet::AllocateKeyBuffers() {
  for (int i = 0; i < kiCount; ++i) {
    // The 8 extra bytes are the key buffer's header, and KeyImage skips them. The size does not
    // depend on the index, so SwitchToIndex leaves these buffers alone.
    keyBuffers_[i].assign(recordSize_ + 8, 0);
    InitKeyBuffer(static_cast<TKeyIndex>(i));
  }
}

// Zeroing resets the header (modified, exclusive, field count); the cursor then puts the image
// into its own cleared form. The buffer must already be allocated when a cursor is open, since
// KeyImage points 8 bytes into it.
void TVARURUDataSet::InitKeyBuffer(TKeyIndex index) {
  std::fill(keyBuffers_[index].begin(), keyBuffers_[index].end(), 0);
  if (handle_) handle_->ClearRecordBuffer(KeyImage(index));
}

// Everything is reset before the early returns, so a result set, or a cursor without an active
// index, ends up with no index fields and GetIsIndexField answers false. The field count is capped
// at the 128 entries of the map.
void TVARURUDataSet::GetIndexInfo() {
  caseInsIndex_ = false;
  indexFieldCount_ = 0;
  indexFieldMap_.fill(0);
  if (!handle_ || handle_->IsResultSet()) return;
  const uint8_t active = handle_->GetActiveIndex();
  const TIndexDefinition* def = active == NoIndex ? nullptr : handle_->GetIndexDefinition(active);
  if (def == nullptr) return;
  caseInsIndex_ = def->CaseInsensitive != 0;
  indexFieldCount_ = std::min<int>(def->KeyFieldCount, static_cast<int>(indexFieldMap_.size()));
  for (int i = 0; i < indexFieldCount_; ++i) indexFieldMap_[static_cast<size_t>(i)] = def->FieldNumbers[static_cast<size_t>(i)];
}

// The range goes first because its keys belong to the old index, and the cursor is put on the
// active record so that the switch starts from the record shown. If the key grows from 4 to 30
// bytes with the bookmark at 128, the offsets stay and recBufSize_ goes from 132 to 158.
void TVARURUDataSet::SwitchToIndex(const std::string& indexName) {
  CancelRange();
  UpdateCursorPos();
  handle_->SetIndexName(indexName);
  indexFieldCount_ = 0;
  caseInsIndex_ = false;
  // The buffers have room for any key (AllocationSize); the caller's Resync refills them.
  SetBookmarkSize(handle_->GetKeySize());
  ComputeLayout();
  GetIndexInfo();
}

// ---- Field definitions -----------------------------------------------------------------------

void TVARURUDataSet::ClearFieldDefs() { FieldDefs()->Clear(); }

void TVARURUDataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  // Hidden fields are skipped but the numbering is not closed up: with field 2 of 3 hidden, the
  // definitions carry the numbers 1 and 3.
  for (uint16_t n = 1; n <= handle_->GetFieldCount(); ++n)
    if (handle_->GetCursorFieldDefinition(n).Hidden == 0) AddFieldDef(*handle_, n);
}

void TVARURUDataSet::AddFieldDef(TDataCursor& cursor, uint16_t fieldNo) {
  const TFieldDefinition& def = cursor.GetCursorFieldDefinition(fieldNo);
  TFieldType type = ftUnknown;
  int size = 0;
  MapEngineFieldType(def.DataType, def.SubType, def.Size, def.Decimals, type, size);
  if (type == ftUnknown) return;
  FieldDefs()->BeginUpdate();
  try {
    TFieldDef* d = FieldDefs()->Add(def.Name, type, size, def.Required != 0);
    // The definition keeps the cursor's own field number, because field access later passes that
    // number straight back to the cursor.
    d->SetFieldNo(fieldNo);
  } catch (...) {
    FieldDefs()->EndUpdate();
    throw;
  }
  FieldDefs()->EndUpdate();
}

// Switching the option on relabels the fields at once; switching it off leaves the labels already
// given, as SetDisplayLabels then returns without touching them.
void TVARURUDataSet::SetAutoDisplayLabels(bool value) {
  if (value == autoDisplayLabels_) return;
  autoDisplayLabels_ = value;
  SetDisplayLabels();
}

void TVARURUDataSet::SetDisplayLabels() {
  if (!autoDisplayLabels_ || !handle_) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* f = Fields()->Fields(i);
    if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc && f->FieldKind() != fkAggregate) continue;
    // The number is checked before the cursor is asked for a definition. Fields without a
    // description keep the label they have.
    if (f->FieldNo() < 1 || f->FieldNo() > handle_->GetFieldCount()) continue;
    const std::string& description = handle_->GetCursorFieldDefinition(static_cast<uint16_t>(f->FieldNo())).Description;
    if (!description.empty()) f->SetDisplayLabel(description);
  }
}

// Picks fields by the same kind and number tests as SetDisplayLabels, but does not depend on
// AutoDisplayLabels.
void TVARURUDataSet::SetFieldOrigins() {
  if (!handle_) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* f = Fields()->Fields(i);
    if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc && f->FieldKind() != fkAggregate) continue;
    if (f->FieldNo() < 1 || f->FieldNo() > handle_->GetFieldCount()) continue;
    f->SetOrigin(handle_->GetFieldFullName(static_cast<uint16_t>(f->FieldNo())));
  }
}

// ---- Record buffers --------------------------------------------------------------------------

TRecordBuffer TVARURUDataSet::AllocRecordBuffer() { return new uint8_t[AllocationSize()](); }

// Room for the longest key: an index switch changes only the bookmark's size, and the buffers
// the data set already holds must take the new bookmark.
size_t TVARURUDataSet::AllocationSize() const { return static_cast<size_t>(bookmarkOfs_) + MaxKeySize; }

void TVARURUDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

int TVARURUDataSet::GetRecordSize() { return static_cast<int>(recordSize_); }

void TVARURUDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // GetRecNo reads this back as a signed number, so a record being inserted has the number -1.
  PutU32(buffer + recInfoOfs_, 0xFFFFFFFFu);
  SetBookmarkFlag(buffer, bfInserted);
}

void TVARURUDataSet::InternalInitRecord(TRecordBuffer buffer) { handle_->InitRecord(buffer); }

// Clears just the area between the record image and the record info. A zero has-value byte makes a
// calculated field null until it is set.
void TVARURUDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
}

TBookmarkFlag TVARURUDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[recInfoOfs_ + 4] & 3);
}

void TVARURUDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  buffer[recInfoOfs_ + 4] = static_cast<uint8_t>(value);
}

void TVARURUDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + bookmarkOfs_, static_cast<size_t>(BookmarkSize()));
}

void TVARURUDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + bookmarkOfs_, data, static_cast<size_t>(BookmarkSize()));
}

// Browsing an empty data set gives no buffer, so its fields read as null, while edit and insert
// skip that test because a first record is being built there. The key state returns the image
// behind the 8-byte header, so field access can treat it like a record.
TRecordBuffer TVARURUDataSet::GetActiveRecBuf() {
  switch (State()) {
    case dsBrowse:
    case dsBlockRead:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsSetKey:
      return keyBuffers_[keyBuffer_].empty() ? nullptr : KeyImage(keyBuffer_);
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return filterBuffer_;
    case dsOldValue:
      return oldValueBuffer_.empty() ? nullptr : oldValueBuffer_.data();
    default:
      return nullptr;
  }
}

// ---- Reading ---------------------------------------------------------------------------------

TGetResult TVARURUDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (!handle_) return grError;
  uint16_t status = 0;
  switch (mode) {
    case gmCurrent:
      status = handle_->GetCurrentRecord(buffer, false);
      break;
    case gmNext:
      status = handle_->GetNextRecord(buffer);
      break;
    case gmPrior:
      status = handle_->GetPriorRecord(buffer);
      break;
  }
  // The cursor has moved by now, so its record number and key are those of the record just read.
  // Both must be stored with the buffer, because InternalSetToRecord later finds the record again
  // by this key.
  if (status == 0) {
    SetBookmarkFlag(buffer, bfCurrent);
    PutU32(buffer + recInfoOfs_, static_cast<uint32_t>(handle_->GetRecordNumber()));
    GetCalcFields(buffer);
    handle_->GetCurrentKey(buffer + bookmarkOfs_);
    return grOK;
  }
  if (status == StatusBOF) return grBOF;
  if (status == StatusEOF) return grEOF;
  // Other statuses are raised if the caller asked for checking; otherwise they come back quietly
  // as grError.
  if (doCheck) handle_->CheckStatus(status);
  return grError;
}

bool TVARURUDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  // Buffers flagged BOF, EOF or inserted stand for no stored record. The cursor may be elsewhere
  // after filling the window, so it is moved to the active record before the read.
  if (!handle_ || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return handle_->GetCurrentRecord(buffer, false) == 0;
}

void TVARURUDataSet::InternalFirst() { handle_->SetToBegin(); }
void TVARURUDataSet::InternalLast() { handle_->SetToEnd(); }

// The window is filled with the cursor reading ahead at least as many records as it holds.
template <typename F>
int TVARURUDataSet::WithWindowReadAhead(F&& fill) {
  const int32_t saved = handle_->GetReadAheadCount();
  // A window of 20 buffers raises a read-ahead of 1 to 20, while a setting of 50 stays at 50. The
  // old count is put back on both the normal and the failing path.
  handle_->SetReadAheadCount(std::max(BufferCount(), saved));
  int n = 0;
  try {
    n = fill();
  } catch (...) {
    handle_->SetReadAheadCount(saved);
    throw;
  }
  handle_->SetReadAheadCount(saved);
  return n;
}

int TVARURUDataSet::GetNextRecords() {
  return WithWindowReadAhead([this] { return TDataSet::GetNextRecords(); });
}

int TVARURUDataSet::GetPriorRecords() {
  return WithWindowReadAhead([this] { return TDataSet::GetPriorRecords(); });
}

void TVARURUDataSet::SetBlockReadSize(int value) {
  TDataSet::SetBlockReadSize(value);
  // A value of 0 or less leaves the read-ahead as it was. The new count is also remembered, so
  // InternalOpen applies it to the next cursor.
  if (value > 0 && value != readAheadCount_) {
    readAheadCount_ = value;
    if (handle_) handle_->SetReadAheadCount(value);
  }
}

// ---- Counts and numbers ----------------------------------------------------------------------

bool TVARURUDataSet::FilterRecordCounts() const { return Engine == nullptr || Engine->FilterRecordCounts(); }

// The cursor's own count is returned unless filtered counting is off and a filter or a second
// result is in force; then the table's record count is returned, which can be higher than the
// number of records that can be reached.
int TVARURUDataSet::GetRecordCount() {
  CheckActive();
  if (!handle_) return 0;
  if (FilterRecordCounts()) return handle_->GetRecordCount();
  const bool secondResult = handle_->IsResultSet() && handle_->IsSecondResult();
  if (!handle_->IsFilterActive() && !secondResult) return handle_->GetRecordCount();
  return static_cast<int>(handle_->GetTableRecordCount());
}

int TVARURUDataSet::GetExactRecordCount() { return handle_ ? handle_->GetRecordCount() : 0; }

bool TVARURUDataSet::IsSequenced() {
  if (!handle_) return false;
  if (!FilterRecordCounts()) return true;
  return !handle_->IsFilterActive() && !(handle_->IsResultSet() && handle_->IsSecondResult());
}

int TVARURUDataSet::GetRecNo() {
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  // The answer -1 covers a missing buffer and an empty data set, and also a record being inserted.
  if (buffer == nullptr || (State() != dsCalcFields && IsEmpty())) return -1;
  return static_cast<int32_t>(GetU32(buffer + recInfoOfs_));
}

// Setting the present number again fires no scroll events. Otherwise the cursor moves first and
// Resync then rebuilds the window around its new position.
void TVARURUDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  if (value == GetRecNo()) return;
  DoBeforeScroll();
  handle_->SetToRecordNumber(value);
  Resync(TResyncMode{rmCenter});
  DoAfterScroll();
}

bool TVARURUDataSet::GetCanModify() { return canModify_; }

// ---- Bookmarks -------------------------------------------------------------------------------

void TVARURUDataSet::InternalGotoBookmark(const void* bookmark) {
  // Unlike InternalSetToRecord, which accepts a neighbouring position, a bookmark that is not
  // found is raised as an error here.
  if (!handle_->SetToBookmark(static_cast<const uint8_t*>(bookmark))) handle_->CheckStatus(VARURU_RECNOTFOUND);
}

// The record of a buffer may have gone meanwhile (deleted by another user): the cursor then
// stands where it was, and the next read takes its neighbour.
void TVARURUDataSet::InternalSetToRecord(TRecordBuffer buffer) { handle_->SetToBookmark(buffer + bookmarkOfs_, true); }

// The check really moves the cursor, so the base is told first that its idea of the cursor
// position no longer holds. A bookmark of another length, such as one taken under an index with a
// different key size, is refused before the cursor reads it.
bool TVARURUDataSet::BookmarkValid(const TBookmark& bookmark) {
  CursorPosChanged();
  if (!handle_ || bookmark.size() != static_cast<size_t>(BookmarkSize())) return false;
  return handle_->SetToBookmark(reinterpret_cast<const uint8_t*>(bookmark.data()));
}

int TVARURUDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  static const int table[2][2] = {{2, -1}, {1, 0}};  // [bookmark1 nil][bookmark2 nil]; 2: ask the cursor
  // An empty bookmark sorts after a filled one, and two empty ones are equal.
  const int r = table[bookmark1.empty()][bookmark2.empty()];
  if (r != 2) return r;
  const size_t size = static_cast<size_t>(BookmarkSize());
  if (!handle_ || bookmark1.size() != size || bookmark2.size() != size) return 0;
  const int32_t c = handle_->CompareBookmarks(reinterpret_cast<const uint8_t*>(bookmark1.data()),
                                              reinterpret_cast<const uint8_t*>(bookmark2.data()));
  // This must come before the sign test, which would turn 2 into 1. Since bookmarks of the wrong
  // size also give 0, that answer does not prove that both name the same record.
  if (c == 2) return 0;
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- Editing ---------------------------------------------------------------------------------

void TVARURUDataSet::InternalEdit() {
  // Editing starts from the record as the cursor reads it now, not from the copy on display. The
  // status is raised after the copy, so the old values match the active buffer even when the read
  // failed.
  const uint16_t status = handle_->GetCurrentRecord(ActiveBuffer(), true);
  std::memcpy(oldValueBuffer_.data(), ActiveBuffer(), recordSize_);
  handle_->CheckStatus(status);
}

void TVARURUDataSet::InternalPost() {
  TDataSet::InternalPost();
  // If the cursor raises here, the steps below are skipped and the BLOB streams stay attached to
  // the edit that is still open.
  if (State() == dsEdit) {
    handle_->ModifyRecord(ActiveBuffer(), true, true, false);
  } else {
    handle_->AppendRecord(ActiveBuffer(), true, true, false, false);
  }
  EndEditBlobStreams();
  BlobsReleased();
}

// The cursor's post and cancel write back and free every BLOB the record had open: the BLOB
// fields hold nothing that CloseBlob would still have to free.
void TVARURUDataSet::BlobsReleased() {
  for (int i = 0; i < FieldCount(); ++i)
    if (auto* blob = dynamic_cast<TBlobField*>(Fields()->Fields(i))) blob->SetModified(false);
}

void TVARURUDataSet::InternalAddRecord(const void* buffer, bool /*append*/) {
  // The cursor writes the record's prefix (number, RecordID, hash) into the buffer it posts.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + recordSize_);
  handle_->AppendRecord(copy.data(), true, true, false, false);
}

void TVARURUDataSet::InternalDelete() {
  // Open BLOBs are dealt with first, while the active buffer still holds their handles; the record
  // is deleted after that.
  InternalCancel();
  FreeFieldBuffers();
  handle_->DeleteRecord(ActiveBuffer(), true);
}

void TVARURUDataSet::InternalCancel() {
  EndEditBlobStreams();  // their changes are then given up with the fields' buffers
  // An inserted record has not been handed to the cursor before AppendRecord, so there is no edit
  // for the cursor to cancel.
  if (State() == dsEdit) handle_->CancelRecord();
  // The BLOBs read stay unchanged and go here; those the edit changed are left to the fields'
  // buffers being freed (CloseBlob), which the cancel does next. Left open, a changed BLOB would
  // be written back with the next record the cursor posts.
  handle_->FreeRecordBlobs(ActiveBuffer());
}

void TVARURUDataSet::InternalRefresh() { handle_->Refresh(); }

void TVARURUDataSet::Post() {
  TDataSet::Post();
  // In the key state there is no record to write; the key buffer being edited is committed
  // instead, and Cancel gives it up in the same way.
  if (State() == dsSetKey) PostKeyBuffer(true);
}

void TVARURUDataSet::Cancel() {
  TDataSet::Cancel();
  if (State() == dsSetKey) PostKeyBuffer(false);
}

void TVARURUDataSet::DoBeforeClose() {
  // A pending edit is settled before the close goes on, and an exception raised here stops the
  // close.
  if (Active()) CheckBrowseMode();
  TDataSet::DoBeforeClose();
}

// The record a new one copies is the one the data set showed when Insert or Append began:
// Append moves the cursor past the end before the new record exists.
void TVARURUDataSet::DoBeforeInsert() {
  // Without CopyOnAppend this stores an empty bookmark, which DoOnNewRecord takes to mean that
  // there is nothing to copy.
  appendSource_ = copyOnAppend_ ? GetBookmark() : TBookmark();
  TDataSet::DoBeforeInsert();
}

void TVARURUDataSet::DoOnNewRecord() {
  if (handle_ && !oldValueBuffer_.empty()) {
    bool copied = false;
    if (copyOnAppend_ && !appendSource_.empty()) {
      // If the source record can no longer be found, the clone is not attempted and the old values
      // are cleared instead. The cursor may have moved either way, so the base is told in both
      // cases.
      copied = handle_->SetToBookmark(reinterpret_cast<const uint8_t*>(appendSource_.data())) &&
               handle_->CloneCurrentRecord(ActiveBuffer()) == 0;
      CursorPosChanged();
    }
    if (copied) {
      std::memcpy(oldValueBuffer_.data(), ActiveBuffer(), recordSize_);
    } else {
      handle_->ClearRecordBuffer(oldValueBuffer_.data());
    }
  }
  // The source serves one new record. The base's step comes last, so it sees the copied values
  // already in place.
  appendSource_.clear();
  TDataSet::DoOnNewRecord();
}

// ---- Field data ------------------------------------------------------------------------------

bool TVARURUDataSet::GetFieldData(TField* field, void* buffer) {
  if (field->FieldNo() > 0) return GetFieldData(field->FieldNo(), buffer);
  const TDataSetState s = State();
  TRecordBuffer rec = GetActiveRecBuf();
  // The key state is left out because a key buffer ends with its record image and has no
  // calculated area behind it.
  if (s != dsBrowse && s != dsEdit && s != dsInsert && s != dsCalcFields && s != dsBlockRead) return false;
  if (rec == nullptr) return false;
  const uint8_t* slot = rec + recordSize_ + static_cast<uint32_t>(field->Offset());
  // With a 100-byte record and a field Offset of 9, the has-value byte is at 109 and the value
  // starts at 110. A null buffer just asks whether there is a value.
  if (slot[0] != 0 && buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
  return slot[0] != 0;
}

bool TVARURUDataSet::GetFieldData(int fieldNo, void* buffer) {
  TRecordBuffer rec = GetActiveRecBuf();
  if (rec == nullptr || !handle_ || fieldNo < 1 || fieldNo > handle_->GetFieldCount()) return false;
  // Starting from true means the field reads as null unless the cursor says otherwise.
  bool isNull = true;
  handle_->GetFieldValue(static_cast<uint16_t>(fieldNo), rec, static_cast<uint8_t*>(buffer), isNull);
  return !isNull;
}

void TVARURUDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState s = State();
  if (!dsWriteModes.Contains(s)) DatabaseError(SNotEditingTable, this);
  // With an active index, just its key fields may be set in the key state; without one, this test
  // refuses only fields with a negative number.
  if (s == dsSetKey && (field->FieldNo() < 0 || (indexFieldCount_ > 0 && !field->IsIndexField()))) {
    DatabaseErrorFmt(SNotIndexField, {field->FieldName()}, this);
  }
  TRecordBuffer rec = GetActiveRecBuf();
  if (rec == nullptr) DatabaseError(SNotEditingTable, this);
  if (field->FieldNo() < 1) {
    uint8_t* slot = rec + recordSize_ + static_cast<uint32_t>(field->Offset());
    // Storing null clears the has-value byte and leaves the old value bytes behind, which
    // GetFieldData then ignores.
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
  } else {
    if (s == dsCalcFields) DatabaseError(SNotEditingTable, this);
    // Read-only fields can still take search keys and filter values, since those do not change the
    // stored record.
    if (field->ReadOnly() && s != dsSetKey && s != dsFilter) {
      DatabaseErrorFmt(SFieldCannotBeModified, {field->FieldName()}, this);
    }
    // Validation comes before the store, so a refused value leaves the record buffer as it was.
    field->Validate(buffer);
    if (field->FieldKind() != fkInternalCalc) {
      handle_->SetFieldValue(static_cast<uint16_t>(field->FieldNo()), rec, static_cast<const uint8_t*>(buffer));
    }
  }
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TVARURUDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  if (state == dsOldValue) DatabaseErrorFmt(SFieldCannotBeModified, {field->FieldName()}, this);
  TDataSet::SetStateFieldValue(state, field, value);
}

bool TVARURUDataSet::GetIsIndexField(const TField* field) {
  const int n = field->FieldNo();
  if (n < 1 || !handle_) return false;
  // The map holds stored field numbers; a table cursor's field n is stored field n.
  const uint16_t stored = handle_->GetCursorFieldDefinition(static_cast<uint16_t>(n)).FieldNo;
  for (int i = 0; i < indexFieldCount_; ++i)
    if (indexFieldMap_[static_cast<size_t>(i)] == stored) return true;
  return false;
}

// ---- BLOB fields -----------------------------------------------------------------------------

std::unique_ptr<TStream> TVARURUDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (blob == nullptr) DatabaseErrorFmt(SNotBlobField, {field->DisplayName()}, this);
  // The caller owns the stream; the data set's own list holds plain pointers and frees nothing.
  return std::make_unique<TVARURUBlobStream>(blob, mode);
}

// The value starts one byte after the field's Offset, so for an Offset of 40 the number is read
// from bytes 41 to 44. A value of -3 is an open handle and is freed; 17 is a block reference and
// is left alone.
void TVARURUDataSet::CloseBlob(TField* field) {
  TRecordBuffer rec = GetActiveRecBuf();
  if (rec == nullptr || !handle_ || field->FieldNo() < 1) return;
  const auto n = static_cast<uint16_t>(field->FieldNo());
  // Only a field that holds an open BLOB (a handle, below 0, in place of its block reference).
  if (GetI32(rec + handle_->GetCursorFieldDefinition(n).Offset + 1) < 0) handle_->FreeBlob(n, rec, false, false);
}

int64_t TVARURUDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) {
  TRecordBuffer rec = GetActiveRecBuf();
  if (rec == nullptr || !handle_ || fieldNo < 1) return 0;
  const auto n = static_cast<uint16_t>(fieldNo);
  int32_t size = 0;
  handle_->OpenBlob(n, rec, false, size, false, false, 1);
  try {
    if (size > 0) {
      // The buffer grows but does not shrink: a 30-byte BLOB read into a 100-byte buffer leaves it
      // at 100, so callers must go by the returned size.
      if (buffer.size() < static_cast<size_t>(size)) buffer.resize(static_cast<size_t>(size));
      int32_t read = 0;
      handle_->GetBlob(n, rec, false, read, size, buffer.data(), 0);
    }
  } catch (...) {
    // The BLOB is freed on the failing path too; otherwise its handle would stay open in the
    // record buffer.
    handle_->FreeBlob(n, rec, false, false);
    throw;
  }
  handle_->FreeBlob(n, rec, false, false);
  return size;
}
