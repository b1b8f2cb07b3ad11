// TDataCursor: record-at-a-time reading. Next and prior records with read-ahead, the copy of
// the current record for an insert, putting one cursor on another's record, and the server's
// taking of a client's position.
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"

void TDataCursor::ReadRecordInto(uint8_t* record, uint8_t direction) {
  InStep = true;
  try {
    ReadCurrentRecord(direction);
  } catch (...) {
    InStep = false;
    throw;
  }
  InStep = false;
  if (record) std::memcpy(record, CurrentRecord.data(), RecordSize);
}

uint16_t TDataCursor::GetNextRecord(uint8_t* record) {
  RequireOpen();
  if (IsRemote()) return RemoteStep(REQUEST_GETNEXTRECORD, record);
  return InReadBracket([&]() -> uint16_t {
    StepImageNo = 0;  // only this step's own image may be taken
    if (Bof)
      GotoEnd(false);
    else
      SkipLocal(1);
    if (Eof) {
      if (record) ClearRecordBuffer(record);
      return VARURU_EOF;
    }
    ReadRecordInto(record, 1);
    return CursorOK;
  });
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* record) {
  RequireOpen();
  if (IsRemote()) return RemoteStep(REQUEST_GETPRIORRECORD, record);
  return InReadBracket([&]() -> uint16_t {
    StepImageNo = 0;  // only this step's own image may be taken
    if (Eof)
      GotoEnd(true);
    else
      SkipLocal(-1);
    if (Bof) {
      if (record) ClearRecordBuffer(record);
      return VARURU_BOF;
    }
    ReadRecordInto(record, 2);
    return CursorOK;
  });
}

uint16_t TDataCursor::CloneCurrentRecord(uint8_t* record) {
  RequireOpen();
  if (IsRemote()) {
    uint16_t status = CursorOK;
    StateRequest(
        REQUEST_CLONECURRECORD, true, {}, [&](TMessageReader& r) { status = r.ReadU16(); },
        [&](TMessageReader& r) {
          ReadRecordImage(r, record);
          if (status != CursorOK || record == nullptr) return;
          // The server copied each BLOB of the clone already (its reference in the field) and
          // sent the copies' contents in field order: the client takes over those buffers.
          for (uint16_t n = 1; n <= GetFieldCount(); ++n) {
            const TFieldDefinition& def = GetCursorFieldDefinition(n);
            if (def.DataType != dtBlob || GetI32(record + def.Offset + 1) >= 0) continue;
            size_t got = 0;
            const uint8_t* data = nullptr;
            // A server that sends no contents leaves the copy empty here until it is posted.
            if (!r.AtEnd()) {
              const uint32_t size = r.ReadU32();
              if (size > 0) data = r.ReadBlock(got);
              if (got != size) RaiseError(GetEngine(), VARURU_UNCOMPRESS);
            }
            TakeClonedServerBlob(BlobField(n, false), record, data, got);
          }
        });
    return status;
  }
  return InReadBracket([&]() -> uint16_t {
    if (Bof && Eof) return VARURU_NOCURRREC;
    ReadCurrentRecord(0);
    ClearRecordBuffer(record);
    std::vector<uint8_t> value(ValueTextBufferSize + 1, 0);
    // The source's BLOBs are opened on a copy of the current record: an open puts its handle
    // into the record image.
    std::vector<uint8_t> source;
    try {
      for (uint16_t n = 1; n <= GetFieldCount(); ++n) {
        const TFieldDefinition& def = GetCursorFieldDefinition(n);
        bool isNull = false;
        ReadFieldValue(def, CurrentRecord.data(), value.data(), isNull);
        if (isNull) continue;
        // A new auto-increment value comes with the insert.
        if (def.DataType == dtInteger && def.SubType == stAutoInc) continue;
        if (def.DataType == dtBlob) {
          // The clone gets a BLOB of its own, never a share of the source's stored chain.
          if (source.empty()) source = CurrentRecord;
          AlterCopyBlob(MappedField(n).TableField, source.data(), *this, n, record);
          if (TOpenBlob* copy = FindOpenBlob(GetI32(record + def.Offset + 1))) copy->Cloned = true;
          continue;
        }
        WriteFieldValue(def, record, value.data(), true, false);
      }
    } catch (...) {
      // A clone that fails keeps none of the copies it made.
      FreeRecordBlobs(record);
      throw;
    }
    return CursorOK;
  });
}

void TDataCursor::SetToCursor(TDataCursor& other) {
  RequireOpen();
  if (IsRemote()) {
    StateRequest(REQUEST_SETTOCURSOR, true, [&](TMessageWriter& w) {
      w.WriteU32(other.RemoteHandle);
      other.WritePosition(w);
    });
    return;
  }
  InReadBracket([&] {
    if (other.Table != Table) RaiseCursorError(VARURU_RECNOTFOUND);
    bool found = false;
    if (ActiveIndex == NoIndex || ActiveIndex == ChoosingIndex) {
      GotoPhysicalPosition(static_cast<int32_t>(other.CurrentRecordNo));
      found = other.CurrentRecordNo != 0 && CurrentPhysical == other.CurrentRecordNo;
    } else {
      std::vector<uint8_t> key(MaxKeySize, 0);
      BuildKey(other.CurrentRecord.data(), key.data());
      found = FindIndexKey(key.data(), false);
    }
    ReadCurrentRecord(0);
    if (!found) RaiseCursorError(VARURU_RECNOTFOUND);
  });
}

void TDataCursor::SyncPosition(const uint8_t* key, bool bof, bool eof) {
  if (Synced) return;
  Bof = bof;
  Eof = eof;
  std::vector<uint8_t> current(MaxKeySize, 0);
  GetCurrentKey(current.data());
  if (CompareBookmarks(key, current.data()) != 0) SetToBookmark(key, true, false);
  Bof = bof;
  Eof = eof;
  Synced = true;
}
