// TDataCursor: table alteration. The new definitions and settings are compared with the
// table's, and the least work that suffices is done:
//   nothing    no stored byte changes: definitions and header settings are rewritten
//   rebuild    only indexes or text-index parameters changed: the changed indexes are emptied
//              and refilled in place, inside the index file's backup bracket
//   restructure anything else: a new table is built in the work folder, every record copied
//              with per-field conversion, and the new files replace the old ones through the
//              staged swap (ReplaceTableFiles), so a failed move never loses the table
// A record or value that cannot be carried over asks the data-lost event (causes 0 to 4 with
// their context); clearing Continue stops the alteration and leaves the table as it was.
// A field definition's number names the old field whose data it receives.
#include <algorithm>
#include <cstring>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ValueConversion.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/FirstFailure.h"

// What one alteration decides and asks along the way.
struct TDataCursor::TAlterState {
  TTableCreateInfo Info;               // the new definitions and settings, checked
  uint32_t LastAutoInc = 0;            // the value to keep (the table's when -1 was given)
  std::vector<std::string> StopWords;  // the new text-index parameters
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
  bool NoBackup = false;
  bool Proceed = true;                 // the data-lost event's Continue
  bool StopAsking = false;             // the data-lost event's StopAsking
  uint16_t Reported = 0;               // the last progress percent sent

  // Asks the event unless told to stop asking; false when the alteration is to stop.
  bool Lost(TDataCursor& cursor, uint8_t cause, const std::string& context) {
    if (!StopAsking) cursor.DoDataLost(cause, context, Proceed, StopAsking);
    return Proceed;
  }
};

namespace {

// Loss causes.
constexpr uint8_t LossOther = 0;
constexpr uint8_t LossKey = 1;
constexpr uint8_t LossCheck = 2;
constexpr uint8_t LossNoField = 3;
constexpr uint8_t LossConversion = 4;

bool SameCharSet(const TCharSet& a, const TCharSet& b) { return std::memcmp(a.data(), b.data(), a.size()) == 0; }
bool EmptyCharSet(const TCharSet& set) {
  return std::all_of(set.begin(), set.end(), [](uint8_t b) { return b == 0; });
}

// The context an engine error carries for a data loss: the index (1) or field (2) it names.
std::string LossContext(const EVARURUEngineError& e, uint8_t cause) { return e.Context[cause == LossKey ? 5 : 4]; }

}  // namespace

void TDataCursor::AlterTable(const TTableCreateInfo& info, int32_t lastAutoInc, const std::vector<std::string>* stopWords,
                             const TCharSet& spaceChars, const TCharSet& includeChars, bool noBackup,
                             bool progressWanted, bool dataLostWanted) {
  RequireClosed();
  RequireExclusive();
  RequireWritable();
  TAlterState state;
  state.Info = info;
  state.Info.IndexPageSize = static_cast<uint32_t>(RoundUpTo(state.Info.IndexPageSize, 8));
  state.Info.BlobBlockSize = static_cast<uint32_t>(RoundUpTo(state.Info.BlobBlockSize, 8));
  ValidateTableDefinition(state.Info, true);
  if (IsRemote()) {
    SendAlterTable(state.Info, lastAutoInc, stopWords, spaceChars, includeChars, noBackup, progressWanted,
                   dataLostWanted);
    return;
  }
  state.NoBackup = noBackup;

  const bool physical = PhysicalOrder;
  PhysicalOrder = true;
  try {
    OpenCursor();
  } catch (...) {
    PhysicalOrder = physical;
    throw;
  }
  PhysicalOrder = physical;
  try {
    TBusy busy(*this);
    SetActiveIndex(NoIndex);
    state.LastAutoInc = lastAutoInc == -1 ? DataFile().GetLastAutoInc() : static_cast<uint32_t>(lastAutoInc);
    GetTextIndexParams();
    TLocaleStringList words;
    words.SetLocaleID(state.Info.LocaleID);
    words.SetSorted(true);
    if (stopWords != nullptr) {
      for (const std::string& w : *stopWords) words.Add(w);
    } else {
      for (int i = 0; i < StopWords.Count(); ++i) words.Add(StopWords[i]);
    }
    for (int i = 0; i < words.Count(); ++i) state.StopWords.push_back(words[i]);
    state.SpaceChars = EmptyCharSet(spaceChars) ? SpaceChars : spaceChars;
    state.IncludeChars = EmptyCharSet(includeChars) ? IncludeChars : includeChars;

    if (AlterNeedsRestructure(state)) {
      AlterRestructure(state);
      return;
    }
    if (AlterNeedsIndexRebuild(state) && !AlterRebuildIndexes(state)) {
      CloseCursor(true);
      return;
    }
    AlterWriteDefinitions(state);
  } catch (...) {
    try {
      CloseCursor(true);
    } catch (...) {
      // The alteration's own failure is the one reported.
    }
    throw;
  }
  CloseCursor(false);
}

// ---- Choosing the path ------------------------------------------------------------------------

bool TDataCursor::AlterNeedsRestructure(const TAlterState& state) {
  const TTableCreateInfo& info = state.Info;
  TDataFile& data = DataFile();
  if (data.IsEncrypted() != info.Encrypted) return true;
  if (info.Encrypted && Table->GetPassword() != info.Password) return true;
  if (data.GetIndexPageSize() != info.IndexPageSize || data.GetBlobBlockSize() != info.BlobBlockSize ||
      data.GetLocaleID() != info.LocaleID || data.GetFieldCount() != info.Fields.size())
    return true;
  for (uint16_t n = 1; n <= data.GetFieldCount(); ++n) {
    const TFieldDefinition* old = data.GetFieldDefinition(n);
    if (old == nullptr || FieldChanged(*old, info.Fields[n - 1u])) return true;
  }
  return false;
}

bool TDataCursor::AlterNeedsIndexRebuild(const TAlterState& state) {
  const TTableCreateInfo& info = state.Info;
  if (GetIndexCount() != info.SecondaryIndexCount) return true;
  if (AlterTextParamsChanged(state)) return true;
  for (uint8_t i = 0; i <= info.SecondaryIndexCount; ++i)
    if (IndexNeedsRebuild(*GetIndexDefinition(i), info.Indexes[i], info.Fields)) return true;
  return IndexNeedsRebuild(*GetIndexDefinition(TextIndexNumber), info.TextIndex, info.Fields);
}

bool TDataCursor::AlterTextParamsChanged(const TAlterState& state) {
  if (static_cast<size_t>(StopWords.Count()) != state.StopWords.size()) return true;
  for (int i = 0; i < StopWords.Count(); ++i)
    if (StopWords[i] != state.StopWords[static_cast<size_t>(i)]) return true;
  return !SameCharSet(SpaceChars, state.SpaceChars) || !SameCharSet(IncludeChars, state.IncludeChars);
}

// ---- Nothing but definitions --------------------------------------------------------------------

void TDataCursor::AlterWriteDefinitions(const TAlterState& state) {
  const TTableCreateInfo& info = state.Info;
  for (uint16_t n = 1; n <= info.Fields.size(); ++n) SetTableFieldDefinition(n, info.Fields[n - 1u]);
  for (uint8_t i = 0; i <= info.SecondaryIndexCount; ++i) SetIndexFieldList(i, info.Indexes[i]);
  SetTableInfo(info.LocaleID, info.UserMajorVersion, info.UserMinorVersion, info.Encrypted, info.Password,
               info.Description, info.IndexPageSize, info.BlobBlockSize, state.LastAutoInc);
  DataFile().WriteFieldDefinitions();
  IndexFile().WriteIndexDefinitions(true);
}

// ---- Index rebuild in place ---------------------------------------------------------------------

bool TDataCursor::AlterRebuildIndexes(TAlterState& state) {
  const TTableCreateInfo& info = state.Info;
  TDataSession* session = GetSession();
  TDataDirectory* work = OpenWorkDirectory();
  const std::string workFolder = work->GetDirectory();
  bool committed = false;
  bool backedUp = false;
  try {
    // The index file as it was, to go back to when the event stops the rebuild.
    Table->BackupIndexFile(workFolder);
    backedUp = true;
    std::vector<uint8_t> changed(IndexSlotCount, 0);
    while (GetIndexCount() > info.SecondaryIndexCount) DeleteIndexLocal(GetIndexCount(), false);
    const uint8_t oldCount = GetIndexCount();
    for (uint8_t i = 0; i <= info.SecondaryIndexCount; ++i) {
      if (i <= oldCount && !IndexNeedsRebuild(*GetIndexDefinition(i), info.Indexes[i], info.Fields)) continue;
      changed[i] = 1;
      if (i <= oldCount) {
        SetActiveIndex(i);
        FreeIndexPages(GetRootPageNo(), 0);
        SetRootPage(0);
        SetActiveIndex(NoIndex);
      }
      IndexFile().SetIndexCount(std::max<uint8_t>(GetIndexCount(), i));
      SetIndexDefinition(i, info.Indexes[i]);
    }
    IndexFile().SetIndexCount(info.SecondaryIndexCount);
    const bool text = AlterTextParamsChanged(state) ||
                      IndexNeedsRebuild(*GetIndexDefinition(TextIndexNumber), info.TextIndex, info.Fields);
    if (text) {
      ClearTextIndex();
      SetIndexDefinition(TextIndexNumber, info.TextIndex);
      SetTextIndexParams(state.StopWords, state.SpaceChars, state.IncludeChars);
      WriteTextIndexParams();
    }
    SetActiveIndex(NoIndex);
    if (text || std::any_of(changed.begin(), changed.end(), [](uint8_t c) { return c != 0; }))
      AlterFillIndexes(state, changed, text);
    if (state.Proceed) {
      IndexFile().WriteIndexDefinitions(true);
      FlushBuffers(true, true, true, true, true);
      Table->RestoreIndexFile(workFolder, true, state.NoBackup);
      committed = true;
    } else {
      Table->RestoreIndexFile(workFolder, false, true);
      ReloadTableFiles(true, true, true);
      TextParamsLoaded = TextParamsChanged = false;
      committed = true;
    }
  } catch (...) {
    if (!committed) {
      TFirstFailure cleanup;
      // Without a whole image nothing of the index file has changed yet: there is nothing to
      // put back, and no image to put back with.
      if (backedUp) cleanup.Run([&] { Table->RestoreIndexFile(workFolder, false, true); });
      cleanup.Run([&] { ReloadTableFiles(true, true, true); });
      TextParamsLoaded = TextParamsChanged = false;
    }
    session->CloseDataDirectory(work);
    throw;
  }
  session->CloseDataDirectory(work);
  return state.Proceed;
}

void TDataCursor::AlterFillIndexes(TAlterState& state, const std::vector<uint8_t>& changed, bool text) {
  std::vector<uint8_t> image;
  std::vector<uint8_t> key(MaxKeySize, 0);
  const uint8_t count = GetIndexCount();
  // The keys of changed indexes that are not unique go in after the pass, in key order.
  TDeferredKeys deferred;
  TRecordPassReader reader(*this, GetLastPhysicalRecord());
  for (uint32_t r = 1; r <= GetLastPhysicalRecord() && state.Proceed; ++r) {
    try {
      reader.Wanted = r;
      if (ReadStoredRecord(r, image, &reader)) {
        for (uint8_t i = 0; i <= count; ++i) {
          if (!changed[i] || !IsIndexUnique(i)) continue;
          SetActiveIndex(i);
          BuildKey(image.data(), key.data());
          if (KeyExists(key.data())) RaiseKeyViolation();
        }
        for (uint8_t i = 0; i <= count; ++i) {
          if (!changed[i]) continue;
          SetActiveIndex(i);
          BuildKey(image.data(), key.data());
          if (IsIndexUnique(i)) AddKey(key.data(), r);
          else DeferKey(deferred, key.data(), r);
        }
        SetActiveIndex(NoIndex);
        if (text) TextIndexBuildRecord(image.data());
      }
    } catch (const EVARURUEngineError& e) {
      const uint8_t failed = ActiveIndex;
      if (e.ErrorCode == VARURU_KEYVIOL) {
        state.Lost(*this, LossKey, LossContext(e, LossKey));
        // The record goes from every index that holds it, sparing the one that refused it.
        if (state.Proceed) PurgeRecord(r, failed);
      } else {
        state.Lost(*this, LossOther, {});
      }
      SetActiveIndex(NoIndex);
    } catch (...) {
      // Not an engine error: asked even when told to stop asking.
      bool ask = false;
      std::swap(ask, state.StopAsking);
      state.Lost(*this, LossOther, {});
      state.StopAsking = state.StopAsking || ask;
      SetActiveIndex(NoIndex);
    }
    if (deferred.Full() && state.Proceed) AddDeferredKeys(deferred);
    AlterProgress(state, r);
  }
  // A stopped rebuild puts the index file back as it was.
  if (state.Proceed) AddDeferredKeys(deferred);
  if (state.Reported != 100) DoProgress(100);
}

void TDataCursor::AlterProgress(TAlterState& state, uint32_t record) {
  const uint32_t last = GetLastPhysicalRecord();
  if (last == 0) return;
  const auto percent = static_cast<uint16_t>(uint64_t{record} * 100 / last);
  if (percent >= state.Reported + std::max<uint16_t>(GetProgressPercent(), 1)) {
    state.Reported = percent;
    DoProgress(percent);
  }
}

// ---- Restructure ------------------------------------------------------------------------------

void TDataCursor::AlterRestructure(TAlterState& state) {
  TDataSession* session = GetSession();
  TDataEngine* engine = GetEngine();
  TDataDirectory* work = OpenWorkDirectory();
  const std::string workName = RemoveFileExt(work->GetTempTableName(), engine->TableDataExtension);
  const bool addedPassword = state.Info.Encrypted && !session->FindPassword(state.Info.Password);
  if (addedPassword) session->AddPassword(state.Info.Password);
  bool made = false;
  try {
    {
      TDataCursor target(work);
      target.SetTableName(workName);
      target.SetExclusive(true);
      TTextIndexParams params{state.StopWords, state.SpaceChars, state.IncludeChars};
      target.CreateTable(state.Info, &params, true);
      made = true;
      // Nobody else reaches the work table: its units go to the file once, at the end.
      target.SetMaintenance(true);
      target.SetPreserveRecordIDs(true);
      target.SetPhysicalOrder(true);
      target.OpenCursor();
      TDeferredKeys deferred;
      target.DeferredKeys = &deferred;
      AlterCopyRecords(state, target);
      target.DeferredKeys = nullptr;
      if (state.Proceed) target.AddDeferredKeys(deferred);
      target.SetLastAutoInc(std::max(target.GetLastAutoInc(), state.LastAutoInc));
      target.SetLastRecordID(DataFile().GetLastRecordID());
      target.FlushBuffers(true, false, true, true, true);
      target.CloseCursor(false);
    }
    if (state.Reported != 100) DoProgress(100);
    CloseCursor(true);
    if (state.Proceed) {
      if (Directory->FindTable(TableName) != nullptr) RaiseCursorError(VARURU_OSEACCES);
      ReplaceTableFiles(*Directory, work->GetDirectory(), workName, TableName, state.NoBackup);
    } else {
      TDataCursor target(work);
      target.SetTableName(workName);
      target.DeleteTable();
    }
    made = false;
  } catch (...) {
    TFirstFailure cleanup;
    if (addedPassword) cleanup.Run([&] { session->DeletePassword(state.Info.Password); });
    cleanup.Run([&] { session->CloseDataDirectory(work); });
    (void)made;  // the work table stays for a look at what failed
    throw;
  }
  if (addedPassword) session->DeletePassword(state.Info.Password);
  session->CloseDataDirectory(work);
}

void TDataCursor::AlterCopyRecords(TAlterState& state, TDataCursor& target) {
  TDataFile& data = DataFile();
  std::vector<uint8_t> image;
  std::vector<uint8_t> record(target.GetRecordSize(), 0);
  std::vector<uint8_t> value(kConvertBufferSize, 0);
  TRecordPassReader reader(*this, GetLastPhysicalRecord());
  for (uint32_t r = 1; r <= GetLastPhysicalRecord() && state.Proceed; ++r) {
    reader.Wanted = r;
    if (!ReadStoredRecord(r, image, &reader)) {
      AlterProgress(state, r);
      continue;
    }
    target.InitRecord(record.data());
    for (uint16_t n = 1; n <= data.GetFieldCount() && state.Proceed; ++n) {
      const TFieldDefinition& from = *data.GetFieldDefinition(n);
      uint16_t to = 0;
      for (uint16_t k = 1; k <= target.GetFieldCount() && to == 0; ++k)
        if (state.Info.Fields[k - 1u].FieldNo == from.FieldNo) to = k;
      if (to == 0) {
        state.Lost(*this, LossNoField, from.Name);
        continue;
      }
      const TFieldDefinition& into = target.GetCursorFieldDefinition(to);
      std::fill(value.begin(), value.end(), 0);
      bool isNull = false;
      ReadFieldValue(from, image.data(), value.data(), isNull);
      if (isNull) continue;  // the new field keeps its default
      if (from.DataType == dtBlob) {
        if (into.DataType != dtBlob) {
          state.Lost(*this, LossConversion, from.Name);
          continue;
        }
        AlterCopyBlob(n, image.data(), target, to, record.data());
        continue;
      }
      if (!ConvertValue(from.DataType, from.DataSize, from.DataDecimals, into.DataType, into.DataSize,
                        into.DataDecimals, value.data())) {
        // A value the handler lets go leaves the new field at its default.
        state.Lost(*this, LossConversion, from.Name);
        continue;
      }
      target.SetFieldValue(to, record.data(), value.data());
    }
    if (state.Proceed) {
      SetBufferRecordID(record.data(), GetBufferRecordID(image.data()));
      try {
        // The keys are checked: a new unique index, or a string cut shorter, can make two old
        // records collide, and the later one is a loss rather than a second equal key.
        target.AppendRecord(record.data(), false, true, false, false);
      } catch (const EVARURUEngineError& e) {
        const uint8_t cause = e.ErrorCode == VARURU_KEYVIOL ? LossKey
                              : e.ErrorCode == VARURU_MINVALERR || e.ErrorCode == VARURU_MAXVALERR ||
                                      e.ErrorCode == VARURU_REQDERR
                                  ? LossCheck
                                  : LossOther;
        state.Lost(*this, cause, cause == LossOther ? std::string() : LossContext(e, cause));
      }
      target.FreeAllBlobs(true, true);
      if (target.DeferredKeys != nullptr && target.DeferredKeys->Full()) target.AddDeferredKeys(*target.DeferredKeys);
    }
    FreeAllBlobs(true, true);
    AlterProgress(state, r);
  }
}

void TDataCursor::AlterCopyBlob(uint16_t field, uint8_t* image, TDataCursor& target, uint16_t to, uint8_t* record) {
  int32_t size = 0;
  OpenBlob(field, image, true, size, true, true, 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
  int32_t read = 0;
  if (size > 0) GetBlob(field, image, true, read, size, bytes.data(), 0);
  FreeBlob(field, image, true, false);
  int32_t newSize = 0;
  target.OpenBlob(to, record, false, newSize, false, false, 2);
  if (read > 0) target.PutBlob(to, record, false, 0, read, bytes.data());
}
