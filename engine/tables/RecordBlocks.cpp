// TDataCursor: record blocks, many records per call. The database server answers a client's
// block requests (1270 to 1360) with these; locally each works inside the read bracket.
//
// On a remote session each is one request (RemoteMessage.h) and the reply lands in the
// caller's buffers.
//
// A block: Count record buffers (GetRecordSize() bytes each) back to back, and Count keys
// (GetKeySize() bytes each): key i is the bookmark of record i (the active index's key, or the
// u32 physical record number without an index).
//
// Per-entry result of the write and refresh operations, in the entry's own record prefix:
//   OFFSET SIZE FIELD
//        0    1 result:  refresh  0 re-read, 1 not found (record zeroed) or the re-read failed
//                        add      0 added, 2 failed
//                        update   0 updated, 1 not found (record zeroed), 2 failed
//                        delete   1 deleted or not found (record zeroed), 2 failed
//        1    4 u32 code: 8708 for "not found", the error's code for a failure; a deleted
//                 entry keeps what it had there
// A write that fails cancels its edit, so that no record lock stays behind, and the loop goes
// on with the next entry. Reads and refreshes run in one read bracket; the writes do not, since
// the write bracket of each change cannot be taken over this session's own read lock (each
// step brackets itself, and a change made between the find and the write is caught by the
// record hash).
//
// Field data of add and update, per cursor field in order:
//   non-BLOB  1 flag (0: null) + the field's stored size in bytes
//   BLOB      BlobDescriptorSize: 1 byte (not used), u32 length, the address of the bytes in
//             the caller's memory (pointer-wide; the wire form of a request has 4 bytes here)
// An update is refused with 8708 when the record's hash in the caller's buffer (bytes 9-24,
// from the block the caller read) is not that of the stored record: another user changed it.
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"

namespace {

// Writes a result and its code into an entry's prefix; not found also zeroes the entry.
void MarkEntry(uint8_t* record, size_t size, uint8_t result, uint32_t code, bool zero) {
  if (zero) std::memset(record, 0, size);
  record[0] = result;
  PutU32(record + 1, code);
}

// Frees every BLOB the entry's fields still hold open: after a failed write none of them is
// wanted any more.
void FreeEntryBlobs(TDataCursor& cursor, uint8_t* record) {
  cursor.FreeRecordBlobs(record);
  for (uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) {
    const TFieldDefinition& def = cursor.GetCursorFieldDefinition(n);
    if (def.DataType == dtBlob && GetI32(record + def.Offset + 1) < 0) {
      try {
        cursor.FreeBlob(n, record, false, false);
      } catch (const std::exception&) {
        // A handle that names no open BLOB (the caller's leftovers): nothing to free.
      }
    }
  }
}

// Slot (from 1) of a block: the record the cursor stands on and its key when onRecord, else
// both zeroed. Answers onRecord.
bool FillSlot(TDataCursor& cursor, bool onRecord, uint8_t direction, uint8_t* records, uint8_t* keys, uint32_t slot) {
  uint8_t* record = records + (slot - 1) * size_t{cursor.GetRecordSize()};
  uint8_t* key = keys + (slot - 1) * size_t{cursor.GetKeySize()};
  if (!onRecord) {
    cursor.ClearRecordBuffer(record);
    cursor.ClearKeyBuffer(key);
    return false;
  }
  cursor.ReadCurrentRecord(direction);
  std::memcpy(record, cursor.GetCurrentRecordBuffer(), cursor.GetRecordSize());
  cursor.GetCurrentKey(key);
  return true;
}

}  // namespace

// ---- Reading blocks ---------------------------------------------------------------------------

uint16_t TDataCursor::FillRecordBlockForward(uint32_t start, uint32_t& count, uint8_t* records, uint8_t* keys) {
  if (count < start) {
    count = start - 1;
    return CursorOK;
  }
  uint32_t filled = start - 1;
  uint16_t status = CursorOK;
  for (uint32_t slot = start; slot <= count; ++slot) {
    if (Bof)
      GotoFirstKey();
    else if (!Eof)
      SkipRecords(1);
    if (!FillSlot(*this, !Eof, 1, records, keys, slot)) {
      status = VARURU_EOF;
      break;
    }
    ++filled;
  }
  count = filled;
  return status;
}

uint16_t TDataCursor::FillRecordBlockBackward(uint32_t& count, uint8_t* records, uint8_t* keys, bool compact) {
  uint32_t filled = 0;
  uint16_t status = CursorOK;
  for (uint32_t slot = count; slot >= 1; --slot) {
    if (Eof)
      GotoLastKey();
    else if (!Bof)
      SkipRecords(-1);
    if (!FillSlot(*this, !Bof, 2, records, keys, slot)) {
      status = VARURU_BOF;
      break;
    }
    ++filled;
  }
  if (compact && filled < count && filled > 0) {
    const size_t recordSize = RecordSize, keySize = GetKeySize();
    std::memmove(records, records + (count - filled) * recordSize, filled * recordSize);
    std::memmove(keys, keys + (count - filled) * keySize, filled * keySize);
  }
  count = filled;
  return status;
}

uint16_t TDataCursor::ReadFirstRecordBlock(uint32_t& count, uint8_t* records, uint8_t* keys) {
  RequireOpen();
  if (IsRemote()) return RemoteReadBlock(REQUEST_READFIRSTRECORDBLOCK, {}, count, records, keys);
  return InReadBracket([&] {
    GotoFirstKey();
    SkipRecords(-1);
    return FillRecordBlockForward(1, count, records, keys);
  });
}

uint16_t TDataCursor::ReadNextRecordBlock(uint32_t& count, uint8_t* records, uint8_t* keys) {
  RequireOpen();
  if (IsRemote()) return RemoteReadBlock(REQUEST_READNEXTRECORDBLOCK, {}, count, records, keys);
  return InReadBracket([&] { return FillRecordBlockForward(1, count, records, keys); });
}

uint16_t TDataCursor::ReadPriorRecordBlock(uint32_t& count, uint8_t* records, uint8_t* keys) {
  RequireOpen();
  if (IsRemote()) return RemoteReadBlock(REQUEST_READPRIORRECORDBLOCK, {}, count, records, keys);
  return InReadBracket([&] { return FillRecordBlockBackward(count, records, keys, false); });
}

uint16_t TDataCursor::ReadLastRecordBlock(uint32_t& count, uint8_t* records, uint8_t* keys) {
  RequireOpen();
  if (IsRemote()) return RemoteReadBlock(REQUEST_READLASTRECORDBLOCK, {}, count, records, keys);
  return InReadBracket([&] {
    GotoLastKey();
    SkipRecords(1);
    return FillRecordBlockBackward(count, records, keys, true);
  });
}

uint16_t TDataCursor::ReadAbsoluteRecordBlock(int32_t recNo, uint32_t& count, uint8_t* records, uint8_t* keys) {
  RequireOpen();
  if (IsRemote())
    return RemoteReadBlock(
        REQUEST_READABSOLUTERECORDBLOCK, [&](TMessageWriter& w) { w.WriteI32(recNo); }, count, records, keys);
  return InReadBracket([&] {
    const int32_t total = GetRecordCount();
    // From whichever end lies nearer: the cursor then stands on record recNo.
    if (total / 2 < recNo) {
      GotoLastKey();
      SkipRecords(-(total - recNo));
    } else {
      GotoFirstKey();
      SkipRecords(recNo - 1);
    }
    return FillRecordBlockForward(1, count, records, keys);
  });
}

uint16_t TDataCursor::ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool restore, uint32_t& count,
                                              uint8_t* records, uint8_t* keys) {
  RequireOpen();
  if (IsRemote())
    return RemoteReadBlock(
        REQUEST_READBOOKMARKRECORDBLOCK,
        [&](TMessageWriter& w) {
          w.WriteI32(offset);
          w.Write(bookmark, GetKeySize());
          w.WriteBool(restore);
        },
        count, records, keys);
  return InReadBracket([&]() -> uint16_t {
    if (!SetToBookmark(bookmark, false, true)) {
      count = 0;
      return VARURU_EOF;
    }
    SkipRecords(offset - 1);
    Eof = false;
    const uint16_t status = FillRecordBlockForward(1, count, records, keys);
    if (restore) SetToBookmark(bookmark, true, true);
    return status;
  });
}

// ---- Writing blocks ---------------------------------------------------------------------------

void TDataCursor::RefreshRecordBlock(uint32_t count, uint8_t* records, uint8_t* keys) {
  RequireOpen();
  const size_t recordSize = RecordSize, keySize = GetKeySize();
  if (IsRemote()) {
    StateRequest(
        REQUEST_REFRESHRECORDBLOCK, false,
        [&](TMessageWriter& w) {
          w.WriteU32(count);
          w.Write(records, count * recordSize);
          w.Write(keys, count * keySize);
        },
        {},
        [&](TMessageReader&) {
          ReadReply(records, count * recordSize);
          ReadReply(keys, count * keySize);
        });
    return;
  }
  InReadBracket([&] {
    if (!StrictChangeDetection()) Refresh();
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* record = records + i * recordSize;
      uint8_t* key = keys + i * keySize;
      if (!SetToBookmark(key, false, true)) {
        MarkEntry(record, recordSize, 1, VARURU_KEYORRECDELETED, true);
        continue;
      }
      try {
        CheckStatus(GetCurrentRecord(record, false));
        record[0] = 0;
        GetCurrentKey(key);
      } catch (const std::exception& e) {
        MarkEntry(record, recordSize, 1, GetErrorCode(e), false);
      }
    }
  });
}

void TDataCursor::SetBlockFields(const uint8_t* fieldData, uint8_t* record) {
  const uint8_t* p = fieldData;
  for (uint16_t n = 1; n <= GetFieldCount(); ++n) {
    const TFieldDefinition& def = GetCursorFieldDefinition(n);
    if (def.DataType != dtBlob) {
      SetFieldValue(n, record, p[0] != 0 ? p + 1 : nullptr);
      p += 1 + def.DataSize;
      continue;
    }
    // The BLOB is rewritten whatever the descriptor's first byte says.
    const uint32_t length = GetU32(p + 1);
    const uint8_t* bytes = nullptr;
    std::memcpy(&bytes, p + 5, sizeof bytes);
    int32_t size = 0;
    OpenBlob(n, record, false, size, false, false, 2);
    TruncateBlob(n, record, false, 0);
    if (length > 0) PutBlob(n, record, false, 0, static_cast<int32_t>(length), bytes);
    p += BlobDescriptorSize;
  }
}

void TDataCursor::AddRecordBlock(uint32_t& count, const uint8_t* fieldData, uint8_t* record, uint8_t* key) {
  RequireOpen();
  if (IsRemote()) return RemoteWriteBlock(REQUEST_ADDRECORDBLOCK, count, fieldData, record, key);
  count = 0;
  try {
    SetBlockFields(fieldData, record);
    AppendRecord(record, true, true, false, false);
    record[0] = 0;
    GetCurrentKey(key);
    count = 1;
  } catch (const std::exception& e) {
    CancelRecord();
    MarkEntry(record, RecordSize, 2, GetErrorCode(e), false);
  }
  FreeEntryBlobs(*this, record);
}

void TDataCursor::UpdateRecordBlock(uint32_t& count, const uint8_t* fieldData, uint8_t* record, uint8_t* key) {
  RequireOpen();
  if (IsRemote()) return RemoteWriteBlock(REQUEST_UPDATERECORDBLOCK, count, fieldData, record, key);
  count = 0;
  if (!SetToBookmark(key)) {
    MarkEntry(record, RecordSize, 1, VARURU_KEYORRECDELETED, true);
    return;
  }
  try {
    const TMD5Digest seen = GetBufferRecordHash(record);
    CheckStatus(GetCurrentRecord(record, true));
    if (!MD5Equal(seen, GetBufferRecordHash(record))) RaiseCursorError(VARURU_KEYORRECDELETED);
    SetBlockFields(fieldData, record);
    ModifyRecord(record, true, true, false);
    record[0] = 0;
    GetCurrentKey(key);
    count = 1;
  } catch (const std::exception& e) {
    CancelRecord();
    MarkEntry(record, RecordSize, 2, GetErrorCode(e), false);
  }
  FreeEntryBlobs(*this, record);
}

void TDataCursor::DeleteRecordBlock(uint32_t count, uint32_t& deleted, uint8_t* records, uint8_t* keys) {
  RequireOpen();
  deleted = 0;
  const size_t recordSize = RecordSize, keySize = GetKeySize();
  if (IsRemote()) {
    StateRequest(
        REQUEST_DELETERECORDBLOCK, false,
        [&](TMessageWriter& w) {
          w.WriteU32(count);
          w.Write(records, count * recordSize);
          w.Write(keys, count * keySize);
        },
        {},
        [&](TMessageReader& r) {
          deleted = r.ReadU32();
          if (deleted > count) RaiseError(GetEngine(), VARURU_UNCOMPRESS);
          ReadReply(records, count * recordSize);
        });
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* record = records + i * recordSize;
    if (!SetToBookmark(keys + i * keySize)) {
      MarkEntry(record, recordSize, 1, VARURU_KEYORRECDELETED, true);
      continue;
    }
    try {
      DeleteRecord(record, true);
      SkipRecords(-1);
      record[0] = 1;
      ++deleted;
    } catch (const std::exception& e) {
      CancelRecord();
      MarkEntry(record, recordSize, 2, GetErrorCode(e), false);
    }
  }
}
