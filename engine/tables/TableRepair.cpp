// TDataCursor: verification and repair of a whole table, and the header checks that the open
// and the repair forward to the shared table.
//
// One routine serves both modes: verification reports and changes nothing but the header's
// record count; repair mends in place. The table is opened exclusively in maintenance mode
// (no header validation, no positioning, no brackets), so a damaged table opens. Every finding
// is one log line; the texts below are the system's own and callers compare them byte for
// byte:
//   start and end   "Verification|Repair of table <name> started|completed at <date time>"
//   per record N    RecordID 0, invalid BLOB offset, an unexpected error (the pass goes on)
//   indexes         a missing entry anywhere sends the repair through the rebuild pass, in
//                   which a later record whose key a unique index already holds is deleted
//   counters        last RecordID and last auto-increment value below the highest seen
// Order within one record: RecordID, index entries, auto-increment values, BLOB fields in
// field order, text index.
//
// The BLOB file's free-block chain is checked after the record pass against the blocks the
// records' chains hold; a repair builds it anew from the blocks no record holds.
//
// The free-record chain is built anew by the repair's record pass: its head is first set to
// "empty", then each deleted record is linked in. Linking records into a chain that still
// held them would make it loop.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"
#include "engine/tables/DataSession.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/DateTimeText.h"

struct TDataCursor::TRepairState {
  bool VerifyOnly = true;
  bool FixBlobIDs = false;
  bool Force = false;
  bool Result = true;
  bool IndexSound = true;     // also cleared by any failing index or text-index check
  int32_t HighestRecordID = 0;
  int32_t HighestAutoInc = 0;
  uint32_t ActiveCount = 0;
  // Each active record's index entries to look for, looked up in key order: one after another
  // they descend along the same pages.
  TDeferredKeys Entries;
  // A verification that could not read the text-index parameters cannot split texts as the
  // index did: the text-index check is left out rather than reported as a mismatch.
  bool TextParamsUnreadable = false;
  // The BLOB blocks the active records' chains hold, by block number, and whether every
  // record's BLOB fields were checked to the end (an error on a record leaves its chains
  // unknown).
  std::vector<bool> BlobBlocksInUse;
  bool BlobUseComplete = true;
  // Every field's flag byte and stored bytes lie within the record. Damaged definitions that a
  // verification leaves as they are may place a field past it: the header check has reported
  // them, and the passes then check each record's own prefix only, not its fields (no key can
  // be built, no BLOB reference read).
  bool FieldsInRecord = true;
  // What a finding's line ends with in this mode.
  std::string Fixed() const { return VerifyOnly ? "" : ", error fixed"; }
};

namespace {

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

uint16_t ErrorCode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EVARURUEngineError& e) {
    return e.ErrorCode;
  } catch (...) {
    return 0;
  }
}

std::string NowText() { return DateTimeToStr(Now()); }

// Puts the cursor's open flags back when the operation ends.
class TFlagRestore {
 public:
  TFlagRestore(bool& flag, bool value) : Flag(flag), Saved(flag) { Flag = value; }
  ~TFlagRestore() { Flag = Saved; }
  TFlagRestore(const TFlagRestore&) = delete;
  TFlagRestore& operator=(const TFlagRestore&) = delete;

 private:
  bool& Flag;   // the cursor's flag
  bool Saved;   // its value before the operation
};

}  // namespace

// ---- Header checks ----------------------------------------------------------------------------

void TDataCursor::VerifyHeaders(bool verifyOnly, bool& dataSound, bool& indexSound, bool& blobSound) {
  RequireOpen();
  if (IsRemote()) RaiseRemote();
  Table->VerifyHeaders(this, verifyOnly, dataSound, indexSound, blobSound);
}

void TDataCursor::ValidateHeaders() {
  RequireOpen();
  if (IsRemote()) RaiseRemote();
  Table->ValidateHeaders();
}

// ---- The operation ----------------------------------------------------------------------------

bool TDataCursor::RepairTable(bool verifyOnly, bool fixBlobIDs, bool sendProgress, bool sendLog,
                              bool forceIndexRebuild) {
  RequireClosed();
  RequireExclusive();
  if (!verifyOnly) RequireWritable();
  if (IsRemote()) {
    bool sound = false;
    RemoteRequest(
        REQUEST_REPAIRTABLE,
        [&](TMessageWriter& w) {
          w.WriteText(TableName);
          for (const bool flag : {verifyOnly, fixBlobIDs, sendProgress, sendLog, forceIndexRebuild}) w.WriteBool(flag);
        },
        [&](TMessageReader& r) { sound = r.ReadBool(); });
    return sound;
  }

  TRepairState state;
  state.VerifyOnly = verifyOnly;
  state.FixBlobIDs = fixBlobIDs;
  state.Force = forceIndexRebuild;
  bool dataSound = true;
  bool indexSound = true;
  bool blobSound = true;

  TFlagRestore maintenance(Maintenance, true);
  TFlagRestore noValidation(NoValidation, true);
  TFlagRestore noPositioning(NoPositioning, true);
  TFlagRestore physical(PhysicalOrder, true);
  OpenCursor();
  try {
    // Files that are read-only on disk open the cursor read-only: a repair there would mend
    // nothing it reports as fixed.
    if (!verifyOnly) RequireWritable();
    TBusy busy(*this);
    const std::string mode = verifyOnly ? "Verification" : "Repair";
    DoLog(mode + " of table " + TableName + " started at " + NowText());
    const std::string headerStep = verifyOnly ? "Verifying headers" : "Repairing headers";
    DoSteppedProgress(headerStep, 0);

    VerifyHeaders(verifyOnly, dataSound, indexSound, blobSound);
    state.IndexSound = indexSound;
    const size_t recordLength = DataFile().GetRecordLength();
    state.FieldsInRecord = std::all_of(Fields.begin(), Fields.end(), [&](const TCursorField& f) {
      return size_t{f.Def.Offset} + 1 + f.Def.DataSize <= recordLength;
    });
    if (!(dataSound && indexSound && blobSound)) state.Result = false;

    try {
      LoadTextIndexParams();
      TextParamsLoaded = true;
    } catch (...) {
      if (verifyOnly) {
        DoLog("Invalid or corrupt text indexing parameters in index");
        state.TextParamsUnreadable = true;
      } else {
        DoLog("Invalid or corrupt text indexing parameters in index, error fixed");
        TLocaleStringList defaults;
        defaults.SetLocaleID(LocaleID);
        defaults.SetSorted(true);
        defaults.Duplicates = dupIgnore;
        TCharSet spaces{};
        TCharSet includes{};
        TDataEngine::GetTextIndexDefaults(defaults, spaces, includes);
        std::vector<std::string> words;
        for (int i = 0; i < defaults.Count(); ++i) words.push_back(defaults[i]);
        SetTextIndexParams(words, spaces, includes);
        state.IndexSound = false;
      }
    }
    DoSteppedProgress(headerStep, 100);
    SetActiveIndex(NoIndex);

    // The record pass. A repair links the deleted records into a new free chain.
    const std::string recordStep = verifyOnly ? "Verifying record and BLOB data" : "Repairing record and BLOB data";
    if (!verifyOnly) DataFile().SetFirstFreeRecord(0);
    uint16_t reported = 0;
    const uint32_t whole = RepairWholeRecords();
    TRecordPassReader reader(*this, RepairLastRecord(whole));
    for (uint32_t n = 1; n <= RepairLastRecord(whole); ++n) {
      RepairCheckRecord(state, n, reader);
      if (state.Entries.Full()) RepairFindEntries(state);
      RepairProgress(recordStep, n, RepairLastRecord(whole), reported);
    }
    RepairFindEntries(state);
    if (reported != 100) DoSteppedProgress(recordStep, 100);
    // Before the rebuild pass, whose deletions free their BLOBs onto the chain.
    if (DataFile().GetBlobFieldCount() > 0 &&
        !VerifyFreeBlobChain(verifyOnly, state.BlobBlocksInUse, state.BlobUseComplete))
      state.Result = false;
    // Every record found its keys; an index holding more keys than there are records names
    // records that are gone.
    if (!forceIndexRebuild && state.IndexSound && !RepairIndexCountsMatch(state.ActiveCount)) state.IndexSound = false;

    if (forceIndexRebuild || !state.IndexSound) {
      if (verifyOnly) {
        DoLog("Indexes do not match record data and are invalid");
      } else {
        if (!forceIndexRebuild) DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
        RepairRebuildIndexes(state);
      }
      if (!forceIndexRebuild) {
        if (!verifyOnly) DoLog("Invalid indexes fixed");
        state.Result = false;
      }
    }

    TDataFile& data = DataFile();
    if (static_cast<int32_t>(data.GetLastRecordID()) < state.HighestRecordID) {
      DoLog("Invalid next available record ID" + state.Fixed());
      if (!verifyOnly) data.SetLastRecordID(static_cast<uint32_t>(state.HighestRecordID));
      state.Result = false;
    }
    if (static_cast<int32_t>(data.GetLastAutoInc()) < state.HighestAutoInc) {
      DoLog("Invalid next available auto-increment value" + state.Fixed());
      if (!verifyOnly) data.SetLastAutoInc(static_cast<uint32_t>(state.HighestAutoInc));
      state.Result = false;
    }
    // The count is mended silently, verification included: nothing but the count depends on it.
    if (data.GetRecordCount() != state.ActiveCount) data.SetRecordCount(state.ActiveCount);

    DoLog(mode + " of table " + TableName + " completed at " + NowText());
  } catch (...) {
    try {
      CloseCursor(true);
    } catch (...) {
      // The operation's own failure is the one reported.
    }
    throw;
  }
  CloseCursor(false);
  return state.Result;
}

uint32_t TDataCursor::RepairWholeRecords() {
  // A verification leaves a file cut short as it is (its header check reported it): the passes
  // stop at the last whole record instead of reading past the end.
  const uint64_t size = Table->GetDataFileSize();
  const uint64_t header = DataFile().GetHeaderSize();
  const uint16_t length = DataFile().GetRecordLength();
  const uint64_t whole = size > header && length > 0 ? (size - header) / length : 0;
  return static_cast<uint32_t>(std::min<uint64_t>(whole, UINT32_MAX));
}

void TDataCursor::RepairProgress(const std::string& step, uint32_t record, uint32_t last, uint16_t& reported) {
  if (last == 0) return;
  const auto percent = static_cast<uint16_t>(std::floor(static_cast<double>(record) / last * 100.0));
  if (reported + GetProgressPercent() <= percent) {
    DoSteppedProgress(step, percent);
    reported = percent;
  }
}

void TDataCursor::RepairFindEntries(TRepairState& state) {
  try {
    if (!TakeDeferredKeys(state.Entries, [&](const uint8_t* key, uint32_t record) {
          return state.IndexSound && SearchKeyForRecord(key, record);
        }))
      state.IndexSound = false;
  } catch (...) {
    state.IndexSound = false;
    for (std::vector<uint8_t>& entries : state.Entries.Entries) std::vector<uint8_t>().swap(entries);
    state.Entries.Bytes = 0;
    SetActiveIndex(NoIndex);
  }
}

bool TDataCursor::RepairIndexCountsMatch(uint32_t active) {
  std::vector<uint8_t> key(MaxKeySize, 0);
  try {
    for (uint8_t i = 0; i <= GetIndexCount(); ++i) {
      SetActiveIndex(i);
      const int32_t entries = Restartable([&]() -> int32_t {
        TPageHold hold;
        uint32_t entry = 0;
        int32_t recno = 0;
        bool found = false;
        return Descend(key.data(), TSearch::Last, hold, entry, recno, found) ? recno : 0;
      });
      if (entries < 0 || static_cast<uint32_t>(entries) != active) {
        SetActiveIndex(NoIndex);
        return false;
      }
    }
  } catch (...) {
    SetActiveIndex(NoIndex);
    return false;
  }
  SetActiveIndex(NoIndex);
  return true;
}

// ---- The record pass --------------------------------------------------------------------------

void TDataCursor::RepairCheckRecord(TRepairState& state, uint32_t number, TRecordPassReader& reader) {
  const std::string tail = std::to_string(number);
  reader.Wanted = number;
  TRecordHold record(GetRecordBuffer(number, 1, true, &reader, true));
  try {
    uint8_t* bytes = record->Data();
    const bool active = record->GetStatus() == 0;
    if (record->GetRecordID() == 0) {
      DoLog("Logical record ID for physical record # " + tail + " is " + (state.VerifyOnly ? "invalid" : "invalid, error fixed"));
      if (!state.VerifyOnly) record->SetRecordID(DataFile().IncLastRecordID());
      state.Result = false;
    }
    if (!active) {
      if (state.FieldsInRecord) RepairCheckBlobs(state, *record, false);
      if (!state.VerifyOnly) FreeRecordSlot(*record);
      return;
    }
    const auto id = static_cast<int32_t>(record->GetRecordID());
    if (id > state.HighestRecordID) state.HighestRecordID = id;
    ++state.ActiveCount;
    if (!state.FieldsInRecord) {
      state.IndexSound = false;
      state.BlobUseComplete = false;
      return;
    }

    if (!state.Force && state.IndexSound) {
      std::vector<uint8_t> key(MaxKeySize, 0);
      try {
        for (uint8_t i = 0; i <= GetIndexCount(); ++i) {
          SetActiveIndex(i);
          BuildKey(bytes, key.data());
          DeferKey(state.Entries, key.data(), number);
        }
      } catch (...) {
        state.IndexSound = false;
      }
      SetActiveIndex(NoIndex);
    }

    if (HasAutoInc) {
      std::vector<uint8_t> value(ValueTextBufferSize, 0);
      for (const TCursorField& f : Fields) {
        if (f.Def.DataType != dtInteger || f.Def.SubType != stAutoInc) continue;
        bool isNull = false;
        ReadFieldValue(f.Def, bytes, value.data(), isNull);
        const int32_t v = GetI32(value.data());
        if (!isNull && v != 0 && v > state.HighestAutoInc) state.HighestAutoInc = v;
      }
    }

    RepairCheckBlobs(state, *record, true);

    if (!state.Force && state.IndexSound && !state.TextParamsUnreadable) {
      try {
        if (!TextIndexVerifyRecord(bytes)) state.IndexSound = false;
      } catch (...) {
        state.IndexSound = false;
      }
      SetActiveIndex(NoIndex);
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    state.BlobUseComplete = false;
    DoLog("Unexpected error '" + ErrorText(error) + "'" +
          (state.VerifyOnly ? " during verification for physical record # " + tail + ", continuing with verification"
                            : " during repair for physical record # " + tail + ", continuing with repair"));
    state.Result = false;
    SetActiveIndex(NoIndex);
  }
}

void TDataCursor::RepairCheckBlobs(TRepairState& state, TRecord& record, bool active) {
  if (DataFile().GetBlobFieldCount() == 0) return;
  const std::string line = "Invalid BLOB offset into BLOB file for physical record # " + std::to_string(record.BufferNo);
  uint8_t* bytes = record.Data();
  bool changed = false;
  for (const TCursorField& f : Fields) {
    if (f.Def.DataType != dtBlob) continue;
    uint8_t* field = bytes + f.Def.Offset;
    const bool isNull = field[0] == 0;
    int32_t block = GetI32(field + 1);
    if (block == 0) continue;
    if (!active || isNull) {
      DoLog(line + state.Fixed());
      if (!state.VerifyOnly) {
        field[0] = 0;
        PutI32(field + 1, 0);
        changed = true;
      }
      state.Result = false;
      continue;
    }
    if (block < 0 || static_cast<uint32_t>(block) > GetBlobBlockCount()) {
      DoLog(line + state.Fixed());
      if (!state.VerifyOnly) {
        PutI32(field + 1, 0);
        changed = true;
      }
      state.Result = false;
      continue;
    }
    std::vector<uint32_t> chain;
    if (!VerifyBlobChain(state.VerifyOnly, block, state.FixBlobIDs, record.BufferNo, GetU32(field + 5), &chain))
      state.Result = false;
    for (const uint32_t b : chain) {
      if (b >= state.BlobBlocksInUse.size()) state.BlobBlocksInUse.resize(size_t{b} + 1, false);
      state.BlobBlocksInUse[b] = true;
    }
    if (!state.VerifyOnly) {
      field[0] = 1;
      PutI32(field + 1, block);
      changed = true;
    }
  }
  if (changed) {
    record.Modified = true;
    if (active) record.SetRecordHash(record.CalcRecordHash());
  }
}

// ---- The rebuild pass -------------------------------------------------------------------------

void TDataCursor::RepairRebuildIndexes(TRepairState& state) {
  TextParamsChanged = true;
  Table->EmptyIndexFile();
  SetActiveIndex(NoIndex);
  const std::string step = state.Force ? "Rebuilding indexes" : "Repairing indexes";
  std::vector<uint8_t> image(GetRecordLength());
  std::vector<uint8_t> key(MaxKeySize, 0);
  uint16_t reported = 0;
  // The keys of indexes that are not unique go in after the pass, in key order.
  TDeferredKeys deferred;
  const uint32_t whole = RepairWholeRecords();
  TRecordPassReader reader(*this, RepairLastRecord(whole));
  for (uint32_t n = 1; n <= RepairLastRecord(whole); ++n) {
    const std::string tail = std::to_string(n);
    try {
      {
        reader.Wanted = n;
        TRecordHold record(GetRecordBuffer(n, 1, true, &reader, true));
        if (record->GetStatus() == 0) std::memcpy(image.data(), record->Data(), image.size());
        else image[0] = 1;
      }
      // Fields placed past the record (FieldsInRecord) give no keys: the record stays, unindexed.
      if (image[0] == 0 && state.FieldsInRecord) {
        try {
          const uint8_t count = GetIndexCount();
          for (uint8_t i = 0; i <= count; ++i) {
            if (!IsIndexUnique(i)) continue;
            SetActiveIndex(i);
            BuildKey(image.data(), key.data());
            if (KeyExists(key.data())) RaiseKeyViolation();
          }
          for (uint8_t i = 0; i <= count; ++i) {
            SetActiveIndex(i);
            BuildKey(image.data(), key.data());
            if (IsIndexUnique(i)) AddKey(key.data(), n);
            else DeferKey(deferred, key.data(), n);
          }
          SetActiveIndex(NoIndex);
          TextIndexBuildRecord(image.data());
        } catch (...) {
          SetActiveIndex(NoIndex);
          if (ErrorCode(std::current_exception()) != VARURU_KEYVIOL) throw;
          DoLog("Error rebuilding index keys for physical record # " + tail + ", " +
                "error fixed but physical record deleted");
          RepairDeleteDuplicate(n, image);
          --state.ActiveCount;
          state.Result = false;
        }
      }
    } catch (...) {
      SetActiveIndex(NoIndex);
      DoLog("Unexpected error '" + ErrorText(std::current_exception()) + "'" +
            " during rebuild of index keys for physical record # " + tail + ", continuing with repair");
      state.Result = false;
    }
    if (deferred.Full()) AddDeferredKeys(deferred);
    RepairProgress(step, n, RepairLastRecord(whole), reported);
  }
  AddDeferredKeys(deferred);
  if (reported != 100) DoSteppedProgress(step, 100);
}

void TDataCursor::RepairDeleteDuplicate(uint32_t number, std::vector<uint8_t>& image) {
  // The record's words were never added in this pass; removing them passes over those absent.
  TextIndexDeleteRecord(image.data());
  if (DataFile().GetBlobFieldCount() > 0) WriteRecordBlobs(image.data(), true);
  TRecordHold record(GetRecordBuffer(number));
  std::memcpy(record->Data(), image.data(), image.size());
  record->Modified = true;
  FreeRecordSlot(*record);
}
