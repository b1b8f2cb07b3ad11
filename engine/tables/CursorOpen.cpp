// TDataCursor: life, opening and closing, the read and write brackets with change detection,
// and the events.
#include <algorithm>
#include <cstring>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/FirstFailure.h"
#include "engine/tables/LockFile.h"
#include "engine/tables/RemoteMessage.h"

TDataCursor::TDataCursor(TDataDirectory* directory, bool statementCursor)
    : Directory(directory), StatementCursor(statementCursor) {
  // A remote cursor asks the server for its handle; a statement's cursor gets its handle from
  // the statement.
  if (IsRemote() && !statementCursor) {
    GetSession()->RemoteRequest(
        REQUEST_CREATECURSOR, [&](TMessageWriter& w) { w.WriteU32(directory->ServerHandle); },
        [&](TMessageReader& r) { RemoteHandle = r.ReadU32(); });
  }
  StopWords.SetSorted(true);
  CurKey.assign(MaxKeySize, 0);
  RangeStartKey.assign(MaxKeySize, 0);
  RangeEndKey.assign(MaxKeySize, 0);
  if (!IsRemote()) {
    View = GetEngine()->PopRecordsBitmap();
    RangeBits = GetEngine()->PopRecordsBitmap();
  }
  Directory->AddCursor(this);
}

TDataCursor::~TDataCursor() {
  try {
    CloseCursor(true);
  } catch (...) {
    // A destructor cannot report; the directory releases the table with its own close.
  }
  if (IsRemote() && !StatementCursor) {
    try {
      RemoteRequest(REQUEST_FREECURSOR);
    } catch (...) {
      // A destructor cannot report; the server frees the cursor with the connection.
    }
  }
  if (View) GetEngine()->PushRecordsBitmap(View);
  if (RangeBits) GetEngine()->PushRecordsBitmap(RangeBits);
  Directory->RemoveCursor(this);
}

// ---- Small facts ------------------------------------------------------------------------------

TDataSession* TDataCursor::GetSession() const { return Directory->GetSession(); }
TDataEngine* TDataCursor::GetEngine() const { return Directory->GetEngine(); }
bool TDataCursor::IsRemote() const { return Directory->GetSession()->IsRemote(); }
std::string TDataCursor::GetDatabaseName() const { return Directory->GetDatabaseName(); }
uint16_t TDataCursor::GetProgressPercent() const { return GetSession()->GetProgressPercent(); }
bool TDataCursor::StrictChangeDetection() const { return GetSession()->GetStrictChangeDetection(); }
bool TDataCursor::SkipsBrackets() const { return Maintenance || ReadOnlyAttribute; }
// A table opened exclusively has no other opener anywhere (its files are shared with no one,
// and the directory refuses a second open): a record lock there could exclude nobody.
bool TDataCursor::SkipsRecordLocks() const { return SkipsBrackets() || Exclusive; }

void TDataCursor::RaiseCursorError(uint16_t code, std::string_view field, std::string_view index) const {
  RaiseError(GetEngine(), code, {}, {}, GetDatabaseName(), TableName, field, index);
}

void TDataCursor::RaiseRemote() const {
  const TDataSession* s = GetSession();
  RaiseError(GetEngine(), VARURU_REMOTECONNECT, s->RemoteHost.empty() ? s->RemoteAddress : s->RemoteHost);
}


void TDataCursor::RequireClosed() const {
  if (Open) RaiseCursorError(VARURU_TABLEOPEN);
}

void TDataCursor::RequireWritable() const {
  if (ReadOnly) RaiseCursorError(VARURU_OSEACCES);
}

void TDataCursor::RequireExclusive() const {
  if (!Exclusive) RaiseCursorError(VARURU_NEEDEXCLACCESS);
}

// ---- Name and flags ---------------------------------------------------------------------------

void TDataCursor::SetTableName(std::string_view name) {
  RequireClosed();
  std::string stored = CopyLeft(RemoveFileExt(name, GetEngine()->TableDataExtension), TIndexDefinition::MaxNameLength);
  if (stored != TableName) TableName = std::move(stored);
}

void TDataCursor::SetExclusive(bool value) {
  RequireClosed();
  Exclusive = value;
}

void TDataCursor::SetReadOnly(bool value) {
  RequireClosed();
  ReadOnly = value;
}

void TDataCursor::SetPhysicalOrder(bool value) {
  RequireClosed();
  PhysicalOrder = value;
}

void TDataCursor::SetTemporary(bool value) {
  RequireClosed();
  Temporary = value;
}

void TDataCursor::SetNoPositioning(bool value) {
  RequireClosed();
  NoPositioning = value;
}

void TDataCursor::SetNoValidation(bool value) {
  RequireClosed();
  NoValidation = value;
}

// ---- Events -----------------------------------------------------------------------------------

void TDataCursor::SetEventData(void* object) {
  if (OnSteppedProgress) OnSteppedProgress.Data = object;
  if (OnLog) OnLog.Data = object;
  if (OnProgress) OnProgress.Data = object;
  if (OnDataLost) OnDataLost.Data = object;
}

void TDataCursor::DoLog(const std::string& line) {
  if (OnLog) OnLog(this, ToShortString(line));
}

void TDataCursor::DoSteppedProgress(const std::string& step, uint16_t percent) {
  if (OnSteppedProgress) OnSteppedProgress(this, ToShortString(step), percent);
}

void TDataCursor::DoProgress(uint16_t percent) {
  if (OnProgress) OnProgress(this, percent);
}

void TDataCursor::DoDataLost(uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking) {
  if (OnDataLost) OnDataLost(this, cause, context, proceed, stopAsking);
}

// ---- Opening ----------------------------------------------------------------------------------

void TDataCursor::OpenCursor(bool keepSessionLocked) {
  if (Open) return;
  Fields.clear();
  ActiveIndex = ChoosingIndex;
  TDirectoryTable* opened =
      Directory->OpenTable(TableName, Exclusive, StatementCursor, PhysicalOrder, Temporary ? TableOptionTemporary : 0);
  Table = dynamic_cast<TDataTable*>(opened);
  Open = true;
  if (Table == nullptr) {
    // Not a table this cursor can read: given back at once.
    Directory->CloseTable(opened, true, StatementCursor, PhysicalOrder);
    Open = false;
    ActiveIndex = NoIndex;
    RaiseCursorError(VARURU_HEADERCORRUPT);
  }
  try {
    if (IsRemote())
      OpenRemote(keepSessionLocked);
    else
      OpenLocal();
  } catch (...) {
    try {
      CloseCursor(true);
    } catch (...) {
      // The open's own failure is the one reported.
    }
    throw;
  }
}

void TDataCursor::OpenLocal() {
  TBusy busy(*this);
  if (Table->IsReadOnly()) ReadOnly = true;
  ReadOnlyAttribute = Table->HasReadOnlyAttribute();
  if (ReadOnlyAttribute) ReadOnly = true;
  // The headers' check and the first positioning read under one bracket of the table: the
  // cursor's own bracket takes it over once the cursor can keep one.
  struct THeld {
    TDataTable* Table;
    bool Held = false;
    void End() {
      if (!Held) return;
      Held = false;
      Table->EndRead();
    }
    ~THeld() {
      try {
        End();
      } catch (...) {
        // The open's own failure is the one reported.
      }
    }
  } held{Table};
  // Headers just read from the files are checked against them. Files found open (by another
  // cursor, or kept by the transaction after its last cursor closed) may hold changes not yet
  // written, so their headers run ahead of the files: they are not checked again.
  const bool fresh = Table->OpenedTheFiles();
  if (!NoPositioning && !NoValidation && fresh) {
    Table->BeginRead();
    held.Held = true;
    Table->ValidateHeaders();
  } else if (!NoPositioning && !fresh) {
    // Open here already: what another process wrote since is taken in now, so that a cursor
    // opened afterwards never starts from headers older than the files.
    Table->BeginRead();
    held.Held = true;
  }
  LocaleID = DataFile().GetLocaleID();
  GetEngine()->GetSortTable(LocaleID, SortTable.data());
  StopWords.SetLocaleID(LocaleID);
  CopyFieldDefinitions();
  SaveChangeCounters();
  RereadAt.reset();
  CurrentRecord.assign(RecordSize, 0);
  EditRecord.assign(RecordSize, 0);
  CurrentRecordNo = 0;
  EditRecordNo = 0;
  EditLock = 0;
  Filtered = false;
  ClearRange();
  ResetPosition();
  KeyList.clear();
  // The first opener of a table whose index file was missing fills the new one.
  if (Table->IsIndexFileRecreated() && fresh && !ReadOnly) {
    held.End();  // the rebuild writes under brackets of its own
    RebuildIndexes();
  }
  if (NoPositioning) return;
  const auto position = [&] {
    SetActiveIndex(PhysicalOrder ? NoIndex : 0);
    RefreshRangeAndFilter();
    SetToBegin();
  };
  if (!held.Held) return position();
  held.Held = false;  // the cursor's bracket ends the table's, also when it fails to begin
  InReadBracket(position);
}

void TDataCursor::CopyFieldDefinitions() {
  const TDataFile& data = DataFile();
  const uint16_t count = data.GetFieldCount();
  Fields.clear();
  Fields.reserve(count);
  HasFieldChecks = HasDefaults = HasComputed = HasAutoInc = false;
  for (uint16_t n = 1; n <= count; ++n) {
    const TFieldDefinition* def = data.GetFieldDefinition(n);
    if (def == nullptr) RaiseCursorError(VARURU_HEADERCORRUPT);
    TCursorField f;
    f.Def = *def;
    f.Def.Expression = nullptr;
    f.TableField = n;
    if (!StatementCursor) f.FullName = CopyLeft(TableName + "." + def->Name, TFieldDefinition::MaxTextLength);
    if (def->Required || !def->MinValue.empty() || !def->MaxValue.empty()) HasFieldChecks = true;
    if (!def->DefaultValue.empty()) HasDefaults = true;
    if (def->DataType == dtInteger && def->SubType == stAutoInc) HasAutoInc = true;
    Fields.push_back(std::move(f));
  }
  RecordSize = data.GetRecordLength();
}

// ---- Closing ----------------------------------------------------------------------------------

void TDataCursor::ClearOpenState() {
  FreeAllFilters();
  Filtered = false;
  if (View) View->SetSize(0);
  if (RangeBits) RangeBits->SetSize(0);
  KeyList.clear();
  KeyListIndex = NoIndex;
  ClearRange();
  std::fill(RangeStartKey.begin(), RangeStartKey.end(), 0);
  std::fill(RangeEndKey.begin(), RangeEndKey.end(), 0);
  CurrentRecord.clear();
  EditRecord.clear();
  CurrentRecordNo = 0;
  EditRecordNo = 0;
  StepRun.Clear();
  ResetPosition();
}

void TDataCursor::CloseCursor(bool discard) {
  if (!Open) return;
  TBusy busy(*this);
  TFirstFailure failures;
  if (Table != nullptr && !IsRemote()) {
    // An edit left open keeps its lock only as long as the cursor.
    if (EditLock != 0) failures.Run([&] { Table->UnlockRecord(EditLock); });
    EditLock = 0;
    if (TextParamsChanged && !ReadOnly) failures.Run([&] { SaveTextIndexParams(); });
  }
  if (IsRemote()) {
    DropRecordBlock();
    if (!StatementCursor) failures.Run([&] { RemoteRequest(REQUEST_CLOSECURSOR); });
  }
  ClearOpenState();
  OpenBlobs.clear();  // open BLOBs belong to the table as it was opened
  TextParamsLoaded = TextParamsChanged = false;
  StopWords.Clear();
  if (Table != nullptr) {
    TDirectoryTable* table = Table;
    Table = nullptr;
    failures.Run([&] { Directory->CloseTable(table, discard, StatementCursor, PhysicalOrder); });
  }
  Fields.clear();
  RecordSize = 0;
  HasFieldChecks = HasDefaults = HasComputed = HasAutoInc = false;
  ActiveIndex = NoIndex;
  ActiveName.clear();
  KeySize = 0;
  KeyFieldCount = 0;
  ReadDepth = WriteDepth = 0;
  Open = false;
  failures.Rethrow();
}

void TDataCursor::Refresh() {
  if (!Open) return;
  if (IsRemote()) return StateRequest(REQUEST_REFRESH, true);
  // Inside the cursor's own read bracket the lock the refresh takes, if any, is that bracket's
  // and goes when it ends; the work after it reads on without taking the lock again.
  struct TEnd {
    TDataCursor& C;
    bool InBracket;
    ~TEnd() {
      if (InBracket) return;
      try {
        C.EndRead();
      } catch (...) {
      }
    }
  } end{*this, ReadDepth > 0};
  if (!RefreshIfChanged()) {
    TBusy busy(*this);
    std::vector<uint8_t> key(MaxKeySize, 0);
    GetCurrentKey(key.data());
    RefreshRangeAndFilter();
    SetToBookmark(key.data(), true, true);
  }
}

// ---- Change detection and brackets -------------------------------------------------------------

void TDataCursor::SaveChangeCounters() {
  RolledBack = false;
  if (Table == nullptr) return;
  ChangeCounters = {Table->GetDataChangeCount(), Table->GetIndexChangeCount(), Table->GetBlobChangeCount()};
}

void TDataCursor::TransactionRolledBack() { RolledBack = Open && !IsRemote(); }

bool TDataCursor::TableChanged() {
  if (Table == nullptr || Maintenance || ReadOnlyAttribute) return false;
  if (RolledBack) return true;
  if (Exclusive) return false;
  return ChangeCounters[0] != Table->GetDataChangeCount() || ChangeCounters[1] != Table->GetIndexChangeCount() ||
         ChangeCounters[2] != Table->GetBlobChangeCount();
}

void TDataCursor::ResyncAfterChange(const std::vector<uint8_t>& key) {
  TBusy busy(*this);
  SaveChangeCounters();
  RefreshRangeAndFilter();
  ResyncOnKey(key.data(), Bof, Eof);
}

bool TDataCursor::RefreshIfChanged() {
  if (!Open || Table == nullptr || SkipsBrackets() || IsRemote()) return false;
  if (Busy > 0) {
    // The operation cannot start over here, but what it reads from now on comes whole under
    // the read lock, which the open bracket releases. A unit left inconsistent with it by a
    // change fails its check, and a bracket begun without the lock then reads again.
    if (ReadDepth > 0) Table->BeginRead();
    return false;
  }
  TBusy busy(*this);
  // Asked at every cache miss: the key stays on the stack unfilled, and only a change (rare)
  // pays for the padded copy the resync takes.
  uint8_t key[MaxKeySize];
  const size_t keyLength = CurrentKeyLength();
  GetCurrentKey(key);
  const bool changed = Table->BeginRead();
  if (!changed && !TableChanged()) return false;
  ResyncAfterChange(PaddedKey(key, keyLength));
  return true;
}

void TDataCursor::CheckChangeCounters() {
  if (Busy > 0 || SkipsBrackets() || !TableChanged()) return;
  std::vector<uint8_t> key(MaxKeySize, 0);
  GetCurrentKey(key.data());
  RetriedUnderLock([&] { ResyncAfterChange(key); });
}

bool TDataCursor::ReadsUnlocked() const {
  if (Table == nullptr || SkipsBrackets() || Exclusive || IsRemote() || ReadDepth != 1 || WriteDepth != 0)
    return false;
  const TDataTableLocks* entry = Table->GetLockEntry();
  return entry != nullptr && !Table->IsTableLocked() && entry->GetLockState() == 0;
}

void TDataCursor::RereadUnderLock(const std::vector<uint8_t>& key, bool wasBof, bool wasEof,
                                  const std::exception_ptr& failure) {
  TBusy busy(*this);
  Table->BeginRead();  // nothing when a unit read since took the lock
  Table->DiscardBuffers(false, true, false);
  SaveChangeCounters();
  // Nothing changed the table since it was last read under the lock: what failed is in the
  // files themselves (damage), not another process's change met half-way. Put back on its key
  // again, the cursor would follow the damage round and round.
  if (RereadAt == ChangeCounters) std::rethrow_exception(failure);
  RereadAt = ChangeCounters;
  RefreshRangeAndFilter();
  ResyncOnKey(key.data(), wasBof, wasEof);
}

void TDataCursor::BeginRead() {
  if (!Open || Table == nullptr || SkipsBrackets()) return;
  if (ReadDepth++ > 0) return;
  try {
    if (StrictChangeDetection())
      RefreshIfChanged();
    else
      CheckChangeCounters();
  } catch (...) {
    --ReadDepth;
    try {
      Table->EndRead();
    } catch (...) {
      // The refresh's failure is the one reported.
    }
    throw;
  }
}

void TDataCursor::EndRead() {
  if (Table == nullptr || SkipsBrackets()) return;
  if (ReadDepth > 1) {
    --ReadDepth;
    return;
  }
  ReadDepth = 0;
  Table->EndRead();
}

void TDataCursor::BeginWrite() {
  if (Table == nullptr || SkipsBrackets()) return;
  if (WriteDepth++ > 0) return;
  try {
    // Taken at every append: the key stays on the stack unfilled, and only a change pays for
    // the padded copy the resync takes.
    uint8_t key[MaxKeySize];
    const size_t keyLength = CurrentKeyLength();
    GetCurrentKey(key);
    const bool wasBof = Bof;
    const bool wasEof = Eof;
    const bool changed = Table->BeginWrite();
    if (changed || TableChanged()) {
      try {
        TBusy busy(*this);
        SaveChangeCounters();
        RefreshRangeAndFilter();
        ResyncOnKey(PaddedKey(key, keyLength).data(), wasBof, wasEof);
      } catch (...) {
        Table->EndWrite();
        throw;
      }
    }
  } catch (...) {
    --WriteDepth;
    throw;
  }
}

void TDataCursor::EndWrite() {
  if (Table == nullptr || SkipsBrackets()) return;
  if (WriteDepth > 1) {
    --WriteDepth;
    return;
  }
  WriteDepth = 0;
  Table->EndWrite();
}
