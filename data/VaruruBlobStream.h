// TVARURUBlobStream: the stream a data set hands out for a BLOB field of its current record.
// It reads and writes the field's contents through the cursor's BLOB operations on the record
// buffer the data set was on at creation, so memo, graphic and binary fields are edited as
// streams. Several streams on one modified field share the engine BLOB the first write opened:
// it stays open until the record is posted or cancelled.
#pragma once

#include <cstdint>

#include "platform/classlib/Streams.h"
#include "platform/dataset/DBCommon.h"

class TBlobField;
class TVARURUDataSet;

class TVARURUBlobStream : public TStream {
 public:
  // Opens the field's BLOB on the active record buffer: for writing the data set must be
  // editing or inserting ("Table is not in edit or insert mode") and the field writable
  // ("Field '%s' cannot be modified"), and the BLOB is emptied. A read that finds the record
  // changed by another user (8708) refreshes the data set and tries again, up to ten times.
  TVARURUBlobStream(TBlobField* field, TBlobStreamMode mode);
  ~TVARURUBlobStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Not bounded: a position past the end reads nothing, one before the start is refused by
  // the engine.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Cuts the BLOB at the position.
  void Truncate();
  // The data set closes or is freed: the stream reads and writes nothing from now on.
  void DataSetGone();
  // Opened while the record was being edited or inserted.
  bool OfEdit() const { return ofEdit_; }
  // The edit it was opened in is posted or cancelled: what it wrote is the field's change (the
  // cancel then gives it up with the record's other BLOBs), and from now on it reads and writes
  // nothing, as the engine BLOB it worked on goes with the edit.
  void EditEnded();

 private:
  TBlobField* field_;           // not owned
  TVARURUDataSet* dataSet_;     // not owned; the field's data set
  uint8_t* buffer_ = nullptr;   // the record buffer the stream works on
  uint16_t fieldNo_ = 0;        // the field's number in the cursor
  bool opened_ = false;
  bool modified_ = false;       // the stream wrote
  bool ofEdit_ = false;         // opened in the edit or insert state
  int32_t position_ = 0;
};
