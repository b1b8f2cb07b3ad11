/*
 * Gives stream access to one BLOB field by passing each read, write and cut to the data set's
 * cursor together with the record buffer taken at creation. The constructor opens the BLOB and
 * registers the stream with the data set, which can later detach it through DataSetGone or
 * EditEnded. After that the pointers are null and the other methods do no BLOB work.
 */
#include "data/VaruruBlobStream.h"

#include <limits>

#include "data/DataMessages.h"
#include "data/VaruruDataSet.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/DataCursor.h"
#include "platform/dataset/BlobFields.h"

namespace {
constexpr int MaxOpenTries = 10;
constexpr uint8_t ModeRead = 1;
constexpr uint8_t ModeReadWrite = 2;

// Positions are 32-bit in the engine calls; a sum outside that range stops at the nearest limit
// instead of wrapping.
int32_t ClampPosition(int64_t p) {
  if (p > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (p < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(p);
}
}  // namespace

TVARURUBlobStream::TVARURUBlobStream(TBlobField* field, TBlobStreamMode mode)
    : field_(field), dataSet_(dynamic_cast<TVARURUDataSet*>(field->DataSet())) {
  if (dataSet_ == nullptr) return;
  fieldNo_ = static_cast<uint16_t>(field->FieldNo() > 0 ? field->FieldNo() : 0);
  for (int tries = 0; tries < MaxOpenTries; ++tries) {
    buffer_ = dataSet_->GetActiveRecBuf();
    // Without a record buffer the stream stays unopened and reads 0 bytes, but is still registered
    // so that the data set can detach it.
    if (buffer_ == nullptr) {
      dataSet_->AddBlobStream(this);
      return;
    }
    const TDataSetState state = dataSet_->State();
    if (state != dsFilter && state != dsOldValue && field_->Modified()) break;  // the engine BLOB is open
    uint8_t openMode = ModeRead;
    if (mode != bmRead) {
      if (field_->ReadOnly()) DatabaseErrorFmt(SFieldCannotBeModified, {field_->FieldName()}, dataSet_);
      if (state != dsEdit && state != dsInsert) DatabaseError(SNotEditingTable, dataSet_);
      openMode = ModeReadWrite;
    }
    TDataCursor* cursor = dataSet_->Handle();
    if (cursor == nullptr) break;
    try {
      int32_t size = 0;
      cursor->OpenBlob(fieldNo_, buffer_, false, size, false, false, openMode);
      break;
    } catch (const EVARURUEngineError& e) {
      // Only a read is retried. The next pass fetches the record buffer again, as Refresh may have
      // changed it.
      if (e.ErrorCode != VARURU_KEYORRECDELETED || mode != bmRead) throw;
      dataSet_->Refresh();
    }
  }
  opened_ = true;
  ofEdit_ = dataSet_->State() == dsEdit || dataSet_->State() == dsInsert;
  // The position is still 0, so this empties the BLOB and marks the stream as modified even if
  // nothing is written later.
  if (mode == bmWrite) Truncate();
  dataSet_->AddBlobStream(this);  // last: a constructor that throws leaves nothing behind
}

TVARURUBlobStream::~TVARURUBlobStream() {
  if (dataSet_ == nullptr) return;
  dataSet_->RemoveBlobStream(this);
  if (!opened_) return;
  try {
    // Must precede the test below: a field marked as modified keeps its BLOB open for the rest of
    // the edit, outside the filter and old-value states.
    if (modified_) field_->SetModified(true);
    const TDataSetState state = dataSet_->State();
    if ((state == dsFilter || state == dsOldValue || !field_->Modified()) && dataSet_->Handle() != nullptr) {
      dataSet_->Handle()->FreeBlob(fieldNo_, buffer_, false, false);
    }
    if (modified_) dataSet_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
  } catch (...) {
    // A destructor cannot report; the BLOB is freed with the record's buffers at the latest.
  }
}

int32_t TVARURUBlobStream::Read(void* buffer, int32_t count) {
  if (!opened_ || dataSet_ == nullptr || dataSet_->Handle() == nullptr) return 0;
  int32_t read = 0;
  dataSet_->Handle()->GetBlob(fieldNo_, buffer_, false, read, count, static_cast<uint8_t*>(buffer), position_);
  position_ += read;
  return read;
}

int32_t TVARURUBlobStream::Write(const void* buffer, int32_t count) {
  if (!opened_ || dataSet_ == nullptr) return 0;
  if (dataSet_->Handle() != nullptr) {
    dataSet_->Handle()->PutBlob(fieldNo_, buffer_, false, position_, count, static_cast<const uint8_t*>(buffer));
  }
  // Added in 64 bits: 2147483000 + 1000 gives 2147484000, which is clamped to 2147483647.
  position_ = ClampPosition(static_cast<int64_t>(position_) + count);
  modified_ = true;
  return count;
}

int64_t TVARURUBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning:
      position_ = ClampPosition(offset);
      break;
    case soCurrent:
      position_ = ClampPosition(position_ + offset);
      break;
    case soEnd: {
      int32_t size = 0;
      if (opened_ && dataSet_ != nullptr && dataSet_->Handle() != nullptr)
        dataSet_->Handle()->GetBlobSize(fieldNo_, buffer_, false, size);
      // The offset is added to the size: 100 bytes and -10 give 90. An unopened stream counts as
      // size 0.
      position_ = ClampPosition(offset + size);
      break;
    }
  }
  return position_;
}

void TVARURUBlobStream::DataSetGone() {
  opened_ = false;
  dataSet_ = nullptr;
  field_ = nullptr;
  buffer_ = nullptr;
}

void TVARURUBlobStream::EditEnded() {
  // Done before DataSetGone clears field_; the destructor then returns at once and could no longer
  // mark the field.
  if (opened_ && modified_) field_->SetModified(true);
  DataSetGone();
}

void TVARURUBlobStream::Truncate() {
  if (!opened_ || dataSet_ == nullptr) return;
  if (dataSet_->Handle() != nullptr) dataSet_->Handle()->TruncateBlob(fieldNo_, buffer_, false, position_);
  modified_ = true;
}
