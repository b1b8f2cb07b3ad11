// TDataCursor: the write path. Insert, modify and delete of a record with its RecordID,
// auto-increment values and record hash, the required, minimum and maximum checks, the refusal
// of duplicate keys in unique indexes, the upkeep of every index, the chain of deleted
// records, the edit start with its lock and change check, and the record locks.
//
// Order of locks: the table's write bracket first, the record lock inside it; released in the
// opposite order, also on failure. Every check comes before the first change to a file, so a
// refused change leaves the files as they were.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ValueConversion.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/RemoteMessage.h"

namespace {

constexpr uint32_t MaxCounterValue = 2147483647;

// Runs at the end of a scope whatever happens; a failure of the step is passed on only when
// the scope itself succeeded.
template <typename F>
class TFinally {
 public:
  explicit TFinally(F step) : Step(std::move(step)) {}
  ~TFinally() noexcept(false) {
    if (std::uncaught_exceptions() > Pending) {
      try {
        Step();
      } catch (...) {
        // The scope's own failure is the one reported.
      }
    } else {
      Step();
    }
  }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F Step;
  int Pending = std::uncaught_exceptions();
};

template <typename T>
int Compare(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

void TDataCursor::RequireOpen() const {
  if (!Open || Table == nullptr) RaiseCursorError(VARURU_OSEBADF);
}

void TDataCursor::ClearEditRecord() {
  std::fill(EditRecord.begin(), EditRecord.end(), 0);
  EditRecordNo = 0;
}

bool TDataCursor::ReadStoredRecord(uint32_t number, std::vector<uint8_t>& image, TTableFileCursor* ahead,
                                   bool cached) {
  if (number == 0 || number > GetLastPhysicalRecord()) return false;
  TRecordHold record(ahead != nullptr ? GetRecordBuffer(number, 1, true, ahead, cached) : GetRecordBuffer(number));
  if (record->GetStatus() != 0) return false;
  image.assign(RecordSize, 0);
  std::memcpy(image.data(), record->Data(), std::min<size_t>(record->Size(), GetRecordLength()));
  return true;
}

void TDataCursor::WriteRecordImage(uint32_t number, const uint8_t* image) {
  TRecordHold record(GetRecordBuffer(number));
  std::memcpy(record->Data(), image, GetRecordLength());
  record->Modified = true;
}


// ---- Checks and counters ----------------------------------------------------------------------

bool TDataCursor::CheckFieldLimit(const std::string& limit, int mode, const TFieldDefinition& def,
                                  const uint8_t* value) const {
  std::vector<uint8_t> bound(ValueTextBufferSize, 0);
  if (!BuildValueFromText(def, limit, bound.data())) return true;  // a limit that is no value binds nothing
  int c = 0;
  switch (def.DataType) {
    case dtString:
      c = LocaleCompare(LocaleID, reinterpret_cast<const char*>(value), reinterpret_cast<const char*>(bound.data()),
                        false);
      break;
    case dtDate:
    case dtTime:
    case dtInteger:
      c = Compare(GetI32(value), GetI32(bound.data()));
      break;
    case dtSmallInt:
      c = Compare(GetI16(value), GetI16(bound.data()));
      break;
    case dtWord:
      c = Compare(GetU16(value), GetU16(bound.data()));
      break;
    case dtBoolean:
      // FALSE below TRUE: a minimum of TRUE refuses FALSE, a maximum of FALSE refuses TRUE.
      c = Compare<int>(GetU16(value) != 0, GetU16(bound.data()) != 0);
      break;
    case dtLargeInt:
      c = Compare(GetI64(value), GetI64(bound.data()));
      break;
    case dtFloat:
    case dtTimeStamp:
      c = Compare(GetF64(value), GetF64(bound.data()));
      break;
    case dtBCD: {
      const auto a = ReadBcdCurrency(value);
      const auto b = ReadBcdCurrency(bound.data());
      if (!a || !b) return true;
      c = Compare(*a, *b);
      break;
    }
    default:
      return true;
  }
  return mode == 0 ? c >= 0 : c <= 0;
}

void TDataCursor::ValidateRecord(const uint8_t* record) {
  std::vector<uint8_t> value(ValueTextBufferSize, 0);
  const uint16_t count = DataFile().GetFieldCount();
  for (uint16_t n = 1; n <= count; ++n) {
    const TFieldDefinition* def = DataFile().GetFieldDefinition(n);
    if (def == nullptr || (!def->Required && def->MinValue.empty() && def->MaxValue.empty())) continue;
    std::fill(value.begin(), value.end(), 0);
    bool isNull = false;
    ReadFieldValue(*def, record, value.data(), isNull);
    if (def->Required && isNull) RaiseCursorError(VARURU_REQDERR, def->Name);
    if (!def->MinValue.empty() && !CheckFieldLimit(def->MinValue, 0, *def, value.data()))
      RaiseCursorError(VARURU_MINVALERR, def->Name);
    if (!def->MaxValue.empty() && !CheckFieldLimit(def->MaxValue, 1, *def, value.data()))
      RaiseCursorError(VARURU_MAXVALERR, def->Name);
  }
}

void TDataCursor::ApplyAutoIncrement(uint8_t* record, int mode) {
  TDataFile& data = DataFile();
  const uint16_t count = data.GetFieldCount();
  for (uint16_t n = 1; n <= count; ++n) {
    const TFieldDefinition* def = data.GetFieldDefinition(n);
    if (def == nullptr || def->DataType != dtInteger || def->SubType != stAutoInc) continue;
    const bool isNull = record[def->Offset] != 1;
    if (mode == 0) {
      if (!isNull) continue;
      const uint32_t last = data.GetLastAutoInc();
      if (last >= MaxCounterValue) {
        WriteFieldValue(*def, record, nullptr, true, false);  // the counter is used up: null
      } else {
        uint8_t value[4];
        PutI32(value, static_cast<int32_t>(last + 1));
        WriteFieldValue(*def, record, value, true, false);
      }
    } else if (!isNull) {
      const int32_t value = GetI32(record + def->Offset + 1);
      if (value > static_cast<int32_t>(data.GetLastAutoInc())) data.SetLastAutoInc(static_cast<uint32_t>(value));
    }
  }
}

void TDataCursor::AssignRecordID(uint8_t* record, int mode) {
  TDataFile& data = DataFile();
  if (mode == 0) {
    if (PreserveRecordIDs) return;
    const uint32_t last = data.GetLastRecordID();
    SetBufferRecordID(record, last >= MaxCounterValue ? 0 : last + 1);
  } else {
    const uint32_t id = GetBufferRecordID(record);
    if (id > data.GetLastRecordID()) data.SetLastRecordID(id);
  }
}

bool TDataCursor::KeyHasRecordID() const {
  if (ActiveIndex == NoIndex || ActiveIndex == ChoosingIndex) return false;
  for (uint32_t i = 0; i < KeyFieldCount; ++i)
    if (KeyFields[i] != nullptr && KeyFields[i]->FieldNo == TFieldDefinition::RecordIDNumber) return true;
  return false;
}

// ---- Record locks -----------------------------------------------------------------------------

void TDataCursor::LockRecord(uint32_t record) {
  RequireOpen();
  if (SkipsRecordLocks()) return;
  const uint32_t n = record != 0 ? record : GetCurrentRecordID();
  if (IsRemote()) {
    // The server holds the lock; the table only keeps count of it.
    Table->LockRecord(n);
    return;
  }
  // Called alone, outside a read or write, it brackets itself: the table's lock lets go of the
  // read bracket it may take only to its caller, and left held it would shut the table to every
  // other writer.
  if (ReadDepth == 0 && WriteDepth == 0 && Table != nullptr && !SkipsBrackets()) {
    BeginRead();
    try {
      LockRecord(n);
    } catch (...) {
      EndRead();
      throw;
    }
    EndRead();
    return;
  }
  // On the stack: a statement locks every row it changes, and a heap block per lock shows.
  std::array<uint8_t, MaxKeySize> key{};
  GetCurrentKey(key.data());
  const bool wasBof = Bof;
  const bool wasEof = Eof;
  const bool changed = Table->LockRecord(n);
  if (!changed && !TableChanged()) return;
  TBusy busy(*this);
  SaveChangeCounters();
  RefreshRangeAndFilter();
  ResyncOnKey(key.data(), wasBof, wasEof);
}

void TDataCursor::LockRecordsAhead(uint32_t record, uint32_t max) {
  // A maintenance cursor's optimistic change takes no record lock to hand one over to.
  const bool takesLocks = !SkipsRecordLocks() && !(Maintenance && GetSession()->GetLockProtocol() == lpOptimistic);
  if (!Open || Table == nullptr || IsRemote() || !takesLocks || ActiveIndex != NoIndex || record == 0 || max < 2 ||
      Table->IsRecordLockedAhead(record))
    return;
  const uint32_t following = Restartable([&] {
    const uint32_t last = GetLastPhysicalRecord();
    uint32_t count = 0;
    // The view holds only records that pass every active filter; deleted slots are passed over
    // as a step meets them. Read as a forward step reads, so the walk finds them read.
    for (uint32_t next = record + 1; count < max - 1 && next > record && next <= last; ++next, ++count)
      if (!InView(next) || !RecordIsActive(next, 1, false)) break;
    return count;
  });
  // Refused (any of them held): each is locked on its own as the caller meets it.
  if (following > 0) Table->LockRecordsAhead(record, record + following);
}

void TDataCursor::UnlockRecord(uint32_t record, bool localOnly) {
  RequireOpen();
  if (SkipsRecordLocks()) return;
  if (IsRemote() && !localOnly) RemoteRequest(REQUEST_UNLOCKRECORD, [&](TMessageWriter& w) { w.WriteU32(record); });
  Table->UnlockRecord(record);
  if (record == EditLock) EditLock = 0;
}

// ---- Insert -----------------------------------------------------------------------------------

void TDataCursor::AppendRecord(uint8_t* record, bool reposition, bool computeHash, bool skipKeyCheck,
                               bool keepAutoInc) {
  RequireOpen();
  RequireWritable();
  if (IsRemote()) {
    // Hash, key check and auto-increment are the server's own settings.
    StateRequest(REQUEST_APPENDRECORD, true, [&](TMessageWriter& w) {
      const std::vector<uint8_t> image = ServerImage(record);
      w.Write(image.data(), image.size());
      w.WriteBool(reposition);
      WriteRemoteBlobs(w, image);
    });
    FreeAllBlobs(true, true);
    return;
  }
  if (DataFile().GetBlobFieldCount() > 0) CheckBlobHandles(record);
  TBusy busy(*this);
  InWriteBracket([&] {
    ClearEditRecord();
    const uint32_t slot = GetFirstFreeRecord();
    LockRecord(slot);
    EditRecordNo = slot;
    TFinally unlock([&] {
      const uint32_t locked = EditRecordNo;
      ClearEditRecord();
      if (!SkipsRecordLocks()) Table->UnlockRecord(locked);
    });
    const uint8_t savedIndex = ActiveIndex;
    // Each index's key layout is loaded once here (the first load may follow a header refresh
    // by the write bracket, so it is never skipped where a bracket ran: a statement's result,
    // which only this cursor reaches, takes no bracket and keeps its layout); the cursor's own
    // index comes back at the end.
    bool loadedHere = Temporary && Exclusive && SkipsBrackets();
    auto use = [&](uint8_t n) {
      if (loadedHere && ActiveIndex == n) return;
      LoadActiveIndexDefinition(n);
      loadedHere = true;
    };
    TFinally restore([&] {
      if (!loadedHere || ActiveIndex != savedIndex) LoadActiveIndexDefinition(savedIndex);
    });

    const uint16_t length = GetRecordLength();
    const bool rollback = HasAutoInc && !keepAutoInc;
    if (rollback) {
      std::memcpy(EditRecord.data() + 5, record + 5, 4);
      std::memcpy(EditRecord.data() + RecordPrefixSize, record + RecordPrefixSize, length - RecordPrefixSize);
    }
    AppendKey.resize(MaxKeySize);
    uint8_t* const key = AppendKey.data();
    try {
      if (rollback) ApplyAutoIncrement(record, 0);
      if (HasFieldChecks) ValidateRecord(record);
      AssignRecordID(record, 0);
      // A RecordID numbered here lies above every RecordID the table holds, so a unique key
      // that contains it cannot exist yet. Where only this cursor reaches the table (a
      // statement's result) nothing else can have broken that, and the search is skipped.
      const bool freshID = Temporary && Exclusive && !PreserveRecordIDs && GetBufferRecordID(record) != 0;
      if (computeHash) SetBufferRecordHash(record, CalcRecordHash(record));
      const uint8_t count = GetIndexCount();
      if (!skipKeyCheck) {
        for (uint8_t i = 0; i <= count; ++i) {
          if (!IsIndexUnique(i)) continue;
          use(i);
          if (freshID && KeyHasRecordID()) continue;
          BuildKey(record, key);
          if (KeyExists(key)) RaiseKeyViolation();
        }
      }
      // The checks are done: from here on the files change.
      if (HasAutoInc) ApplyAutoIncrement(record, 1);
      AssignRecordID(record, 1);
      for (uint8_t i = 0; i <= count; ++i) {
        use(i);
        BuildKey(record, key);
        // A gathered key goes in later; one that later appends test must be in the index now.
        if (DeferredKeys != nullptr && (skipKeyCheck || !IsIndexUnique(i))) DeferKey(*DeferredKeys, key, slot);
        else AddKey(key, slot);
      }
      {
        TRecordHold stored(AllocateRecord());
        if (stored->BufferNo != slot) RaiseCursorError(VARURU_FILECORRUPT);
        uint8_t* image = stored->Data();
        std::memset(image, 0, length);
        PutU32(image + 1, slot);
        std::memcpy(image + 5, record + 5, 4 + 16);
        std::memcpy(image + RecordPrefixSize, record + RecordPrefixSize, length - RecordPrefixSize);
        stored->Modified = true;
        DataFile().IncRecordCount();
        // Before the BLOB write-back frees the open BLOBs that hold the memos' text.
        TextIndexAddRecord(image);
        const bool blobs = DataFile().GetBlobFieldCount() > 0 && WriteRecordBlobs(image, false);
        std::fill(CurrentRecord.begin(), CurrentRecord.end(), 0);
        std::memcpy(CurrentRecord.data(), image, length);
        CurrentRecordNo = slot;
        stored.Release();
        FlushBuffers(false, false, true, true, blobs);
      }
    } catch (...) {
      if (rollback) {
        std::memcpy(record + 5, EditRecord.data() + 5, 4);
        std::memcpy(record + RecordPrefixSize, EditRecord.data() + RecordPrefixSize, length - RecordPrefixSize);
      }
      throw;
    }
    use(savedIndex);
    // Without re-positioning the cursor keeps its entry, found again by its key when it steps.
    UpdateViewAfterInsert(slot, CurrentRecord.data(), CurrentRecord.data());
    if (reposition) {
      // The new record is the current one. In physical order its key is its slot, which a
      // reused deleted slot puts anywhere, not where the cursor stood.
      if (ActiveIndex == NoIndex) {
        CurrentPhysical = slot;
        Bof = Eof = false;
      }
      ResyncPosition();
    }
  });
}

// ---- Modify -----------------------------------------------------------------------------------

void TDataCursor::ModifyRecord(uint8_t* record, bool unlockAfter, bool reposition, bool skipKeyCheck) {
  RequireOpen();
  RequireWritable();
  if (IsRemote()) {
    TMD5Digest written{};
    StateRequest(REQUEST_MODIFYRECORD, true, [&](TMessageWriter& w) {
      const std::vector<uint8_t> image = ServerImage(record);
      w.Write(image.data(), image.size());
      w.WriteBool(unlockAfter);
      w.WriteBool(reposition);
      WriteRemoteBlobs(w, image);
      written = ServerWrittenHash(image);
    });
    // As a local modify leaves it: the buffer carries the hash of the record as stored now, so
    // that the next edit of the same buffer is compared with this write and not the one before.
    SetBufferRecordHash(record, written);
    // The server's modify freed its BLOB buffers, which the client's open BLOBs stand for.
    if (DataFile().GetBlobFieldCount() > 0) FreeAllBlobs(true, true);
    if (unlockAfter) ForgetRemoteLock();
    return;
  }
  if (DataFile().GetBlobFieldCount() > 0) CheckBlobHandles(record);
  TBusy busy(*this);
  const bool optimistic = GetSession()->GetLockProtocol() == lpOptimistic;
  InWriteBracket([&] {
    // The record the cursor stands on, as stored now.
    const uint32_t number = GetCurrentRecordID();
    if (number == 0 || (Bof && Eof)) RaiseCursorError(VARURU_NOCURRREC);
    CurrentRecordNo = number;
    // The record as stored now: another user's change since the edit began is seen here.
    std::vector<uint8_t> stored;
    if (!ReadStoredRecord(number, stored)) RaiseCursorError(VARURU_KEYORRECDELETED);
    std::memcpy(CurrentRecord.data(), stored.data(), GetRecordLength());

    bool lockedHere = false;
    if (!Maintenance) {
      if (optimistic) {
        if (EditRecordNo != number ||
            !MD5Equal(GetBufferRecordHash(EditRecord.data()), GetBufferRecordHash(CurrentRecord.data())))
          RaiseCursorError(VARURU_KEYORRECDELETED);
        LockRecord(number);
        lockedHere = true;
      } else if (EditLock != number) {
        // No edit start holds the record: it is locked for the write, and the caller's copy
        // must still be the stored record.
        if (!MD5Equal(GetBufferRecordHash(record), GetBufferRecordHash(CurrentRecord.data())))
          RaiseCursorError(VARURU_KEYORRECDELETED);
        LockRecord(number);
        lockedHere = true;
      }
    }
    // A post its checks refuse changes nothing and leaves the edit open as it began, so that
    // the caller may mend the values and post again (an optimistic post compares the record
    // as the edit read it); once the files change the edit is over, whatever happens next.
    bool writing = false;
    TFinally unlock([&] {
      if (writing) ClearEditRecord();
      if (lockedHere && !SkipsRecordLocks()) Table->UnlockRecord(number);
    });
    const uint8_t savedIndex = ActiveIndex;
    TFinally restore([&] { LoadActiveIndexDefinition(savedIndex); });

    const uint16_t length = GetRecordLength();
    if (HasFieldChecks) ValidateRecord(record);
    if (!PreserveRecordIDs) SetBufferRecordID(record, GetBufferRecordID(CurrentRecord.data()));
    SetBufferRecordHash(record, CalcRecordHash(record));
    const uint8_t count = GetIndexCount();
    // Each index's old and new key are built once; only the indexes whose key changes are
    // searched and changed (most changes leave every key as it was).
    struct TKeyChange {
      uint8_t Index;
      std::vector<uint8_t> Old, New;
    };
    std::vector<TKeyChange> changes;
    {
      std::array<uint8_t, MaxKeySize> newKey{};
      std::array<uint8_t, MaxKeySize> oldKey{};
      for (uint8_t i = 0; i <= count; ++i) {
        LoadActiveIndexDefinition(i);
        BuildKey(record, newKey.data());
        BuildKey(CurrentRecord.data(), oldKey.data());
        const bool differs = std::memcmp(newKey.data(), oldKey.data(), KeySize) != 0;
        // A unique key that compares unequal must not be taken by another record already.
        const bool checked = !skipKeyCheck && IsIndexUnique(i) && CompareKeys(newKey.data(), oldKey.data(), KeySize) != 0;
        if (checked && KeyExists(newKey.data())) RaiseKeyViolation();
        if (differs) changes.push_back({i, {oldKey.begin(), oldKey.end()}, {newKey.begin(), newKey.end()}});
      }
    }
    // Every old key that changes must be in its index before any index changes.
    for (const TKeyChange& c : changes) {
      LoadActiveIndexDefinition(c.Index);
      if (!SearchKeyForRecord(c.Old.data(), number)) RaiseCursorError(VARURU_INDEXCORRUPT, {}, ActiveName);
    }
    // The checks are done: from here on the files change.
    writing = true;
    AssignRecordID(record, 1);
    const bool indexChanged = !changes.empty();
    for (TKeyChange& c : changes) {
      LoadActiveIndexDefinition(c.Index);
      ReplaceKey(c.Old.data(), c.New.data(), number);
    }
    LoadActiveIndexDefinition(savedIndex);
    std::vector<uint8_t> before(CurrentRecord.begin(), CurrentRecord.end());
    std::memcpy(CurrentRecord.data() + 5, record + 5, 4 + 16);
    std::memcpy(CurrentRecord.data() + RecordPrefixSize, record + RecordPrefixSize, length - RecordPrefixSize);
    // Before the BLOB write-back: a changed memo's new text is still in its open BLOB.
    const bool textChanged = TextIndexModifyRecord(CurrentRecord.data(), before.data());
    const bool blobs = DataFile().GetBlobFieldCount() > 0 && WriteRecordBlobs(CurrentRecord.data(), false);
    WriteRecordImage(number, CurrentRecord.data());
    FlushBuffers(false, false, true, indexChanged || textChanged, blobs);
    if (unlockAfter && !optimistic && EditLock == number && !SkipsRecordLocks()) {
      EditLock = 0;
      Table->UnlockRecord(number);
    }
    UpdateViewAfterInsert(number, CurrentRecord.data(), before.data());
    if (reposition) ResyncPosition();
  });
}

// ---- Delete -----------------------------------------------------------------------------------

void TDataCursor::DeleteRecord(const uint8_t* record, bool reposition) {
  RequireOpen();
  RequireWritable();
  if (IsRemote()) {
    StateRequest(REQUEST_DELETERECORD, true, [&](TMessageWriter& w) {
      const std::vector<uint8_t> image = ServerImage(record);
      w.Write(image.data(), image.size());
      w.WriteBool(reposition);
    });
    return;
  }
  TBusy busy(*this);
  InWriteBracket([&] {
    // The record the cursor stands on, as stored now.
    const uint32_t number = GetCurrentRecordID();
    if (number == 0 || (Bof && Eof)) RaiseCursorError(VARURU_NOCURRREC);
    CurrentRecordNo = number;
    std::vector<uint8_t> stored;
    if (!ReadStoredRecord(number, stored)) RaiseCursorError(VARURU_KEYORRECDELETED);
    std::memcpy(CurrentRecord.data(), stored.data(), GetRecordLength());
    std::copy(CurrentRecord.begin(), CurrentRecord.end(), EditRecord.begin());
    EditRecordNo = number;
    if (!Maintenance &&
        !MD5Equal(GetBufferRecordHash(record), GetBufferRecordHash(CurrentRecord.data())))
      RaiseCursorError(VARURU_KEYORRECDELETED);
    // An edit start of this cursor may hold the record already: the delete ends that edit.
    const bool heldByEdit = EditLock == number;
    if (!heldByEdit) LockRecord(number);
    TFinally unlock([&] {
      ClearEditRecord();
      if (!SkipsRecordLocks()) {
        if (heldByEdit) EditLock = 0;
        Table->UnlockRecord(number);
      }
    });
    const uint8_t savedIndex = ActiveIndex;
    TFinally restore([&] { LoadActiveIndexDefinition(savedIndex); });

    std::vector<uint8_t> key(MaxKeySize, 0);
    const uint8_t count = GetIndexCount();
    // Every key must be there before any goes: a missing one is index corruption, reported
    // before the table changes.
    for (uint8_t i = 0; i <= count; ++i) {
      LoadActiveIndexDefinition(i);
      BuildKey(CurrentRecord.data(), key.data());
      if (!SearchKeyForRecord(key.data(), number)) RaiseCursorError(VARURU_INDEXCORRUPT, {}, ActiveName);
    }
    for (uint8_t i = 0; i <= count; ++i) {
      LoadActiveIndexDefinition(i);
      BuildKey(CurrentRecord.data(), key.data());
      DeleteKey(key.data());
    }
    LoadActiveIndexDefinition(savedIndex);
    DataFile().DecRecordCount();
    // Before the BLOB write-back empties the memos whose words go.
    TextIndexDeleteRecord(CurrentRecord.data());
    const bool blobs = DataFile().GetBlobFieldCount() > 0 && WriteRecordBlobs(CurrentRecord.data(), true);
    {
      TRecordHold slot(GetRecordBuffer(number));
      FreeRecordSlot(*slot);
      std::memcpy(CurrentRecord.data(), slot->Data(), RecordPrefixSize);
    }
    FlushBuffers(false, false, true, true, blobs);
    UpdateViewAfterDelete(number, record);
    if (reposition) ResyncPosition();
  });
}

void TDataCursor::PurgeRecord(uint32_t record, uint8_t skipIndex) {
  RequireOpen();
  TBusy busy(*this);
  std::vector<uint8_t> image;
  if (!ReadStoredRecord(record, image)) return;
  const uint8_t savedIndex = ActiveIndex;
  TFinally restore([&] { LoadActiveIndexDefinition(savedIndex); });
  std::vector<uint8_t> key(MaxKeySize, 0);
  const uint8_t count = GetIndexCount();
  for (uint8_t i = 0; i <= count; ++i) {
    if (i == skipIndex) continue;
    LoadActiveIndexDefinition(i);
    BuildKey(image.data(), key.data());
    if (SearchKeyForRecord(key.data(), record)) DeleteKey(key.data());
  }
  if (skipIndex != TextIndexNumber) TextIndexDeleteRecord(image.data());
  LoadActiveIndexDefinition(savedIndex);
  DataFile().DecRecordCount();
  if (DataFile().GetBlobFieldCount() > 0) WriteRecordBlobs(image.data(), true);
  TRecordHold slot(GetRecordBuffer(record));
  FreeRecordSlot(*slot);
}

// ---- Edit start and cancel --------------------------------------------------------------------

// The insert that a clone began is given up too: its copies of the source's BLOBs go (on a
// remote cursor the server's cancel frees its own).
void TDataCursor::CancelRecord() {
  if (IsRemote()) {
    RemoteRequest(REQUEST_CANCELRECORD);
    FreeClonedBlobs();
    ForgetRemoteLock();
    return;
  }
  FreeClonedBlobs();
  // Only the lock this cursor's edit start took, and only while it is held.
  const uint32_t locked = EditLock;
  EditLock = 0;
  ClearEditRecord();
  if (locked != 0 && Table != nullptr && !SkipsRecordLocks() && Table->IsRecordLocked(locked))
    Table->UnlockRecord(locked);
}

uint16_t TDataCursor::GetCurrentRecord(uint8_t* record, bool lock) {
  RequireOpen();
  if (IsRemote()) {
    uint16_t status = CursorOK;
    std::vector<uint8_t> sent(RecordSize, 0);
    if (record != nullptr) std::memcpy(sent.data(), record, RecordSize);
    StateRequest(
        REQUEST_GETCURRECORD, true,
        [&](TMessageWriter& w) {
          w.Write(sent.data(), sent.size());
          w.WriteBool(lock);
        },
        [&](TMessageReader& r) { status = r.ReadU16(); }, [&](TMessageReader& r) { ReadRecordImage(r, record); });
    // The server holds the edit's lock; a pessimistic session keeps count of it.
    const uint32_t locked = GetCurrentRecordID();
    if (status == CursorOK && lock && GetSession()->GetLockProtocol() == lpPessimistic && locked != 0 &&
        !Table->IsRecordLocked(locked))
      LockRecord(locked);
    return status;
  }
  return InReadBracket([&]() -> uint16_t {
    uint16_t status = CursorOK;
    if (Bof && Eof)
      status = VARURU_NOCURRREC;
    else if (Bof)
      status = VARURU_BOF;
    else if (Eof)
      status = VARURU_EOF;
    if (status != CursorOK) {
      if (record) ClearRecordBuffer(record);
      return status;
    }
    if (!lock) {
      ReadCurrentRecord(0);
      if (record) std::memcpy(record, CurrentRecord.data(), RecordSize);
      return CursorOK;
    }
    TBusy busy(*this);  // the record is read by its number: no re-positioning under it
    const uint32_t number = GetCurrentRecordID();
    const bool optimistic = GetSession()->GetLockProtocol() == lpOptimistic;
    bool lockedHere = false;
    if (!optimistic && EditLock != number) {
      LockRecord(number);
      lockedHere = !SkipsRecordLocks();
    }
    try {
      // Read again once the lock is granted: what was read before waiting may be stale.
      std::vector<uint8_t> stored;
      if (!ReadStoredRecord(number, stored)) RaiseCursorError(VARURU_KEYORRECDELETED);
      const bool compare = optimistic || !Maintenance;
      if (compare && record && !MD5Equal(GetBufferRecordHash(record), GetBufferRecordHash(stored.data())))
        RaiseCursorError(VARURU_KEYORRECDELETED);
      std::memcpy(CurrentRecord.data(), stored.data(), GetRecordLength());
      CurrentRecordNo = number;
      std::copy(CurrentRecord.begin(), CurrentRecord.end(), EditRecord.begin());
      EditRecordNo = number;
    } catch (...) {
      if (lockedHere) {
        try {
          Table->UnlockRecord(number);
        } catch (...) {
          // The refusal is the one reported.
        }
      }
      throw;
    }
    if (lockedHere) EditLock = number;
    if (record) std::memcpy(record, CurrentRecord.data(), RecordSize);
    return CursorOK;
  });
}
