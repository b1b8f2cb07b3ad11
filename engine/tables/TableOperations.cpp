// TDataCursor: whole-table operations: create, delete, rename, empty, optimize and copy, the
// closed table's header, and the table facts read from it.
//
// Optimize rebuilds a table into a work directory and then brings the new files in with
// ReplaceTableFiles (CursorInternals.h), which a failure or a crash at any point leaves undone
// or completed. A copy is made under a free name beside its target and comes in the same way.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/core/BlobFile.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/EngineFile.h"
#include "engine/core/StringRoutines.h"
#include "engine/core/TableJournal.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/FirstFailure.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Path.h"

namespace {

// One name of a table's three files: its folder, its name and whether the backup extensions
// are meant.
struct TFileSet {
  std::string Directory;
  std::string Name;
  bool Backup = false;
};

std::array<std::string, 3> FileNames(const TDataEngine& e, const TFileSet& set) {
  const std::string& data = e.TableDataExtension;
  if (set.Backup)
    return {set.Directory + ForceFileExt(set.Name, data, e.TableDataBackupExtension),
            set.Directory + ForceFileExt(set.Name, data, e.TableIndexBackupExtension),
            set.Directory + ForceFileExt(set.Name, data, e.TableBlobBackupExtension)};
  return {set.Directory + ForceFileExt(set.Name, data, e.TableDataExtension),
          set.Directory + ForceFileExt(set.Name, data, e.TableIndexExtension),
          set.Directory + ForceFileExt(set.Name, data, e.TableBlobExtension)};
}

// Renames the files of source that exist to the names of target (existing files of those
// names are deleted first with replace). A failure puts back what was already renamed.
void MoveFiles(TDataEngine* e, bool inMemory, const std::array<std::string, 3>& source,
               const std::array<std::string, 3>& target, bool replace) {
  std::vector<size_t> done;
  try {
    for (size_t i = 0; i < 3; ++i) {
      if (!e->FileExists(source[i], inMemory)) continue;
      if (replace && e->FileExists(target[i], inMemory)) {
        TEngineFile old(e);
        old.FileName = target[i];
        old.InMemory = inMemory;
        old.DeleteFile();
      }
      TEngineFile f(e);
      f.FileName = source[i];
      f.InMemory = inMemory;
      f.RenameFile(target[i]);
      done.push_back(i);
    }
  } catch (...) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      try {
        TEngineFile f(e);
        f.FileName = target[*it];
        f.InMemory = inMemory;
        f.RenameFile(source[*it]);
      } catch (...) {
        // The first failure is the one reported.
      }
    }
    throw;
  }
}

// The same for a table's files: those of from to the names of to (a backup set replaces).
void MoveTableFiles(TDataEngine* e, bool inMemory, const TFileSet& from, const TFileSet& to) {
  MoveFiles(e, inMemory, FileNames(*e, from), FileNames(*e, to), to.Backup);
}

void DeleteTableFiles(TDataEngine* e, bool inMemory, const TFileSet& set) {
  TFirstFailure failures;
  for (const std::string& name : FileNames(*e, set)) {
    if (!e->FileExists(name, inMemory)) continue;
    failures.Run([&] {
      TEngineFile f(e);
      f.FileName = name;
      f.InMemory = inMemory;
      f.DeleteFile();
    });
  }
  failures.Rethrow();
}

uint8_t CharSetEmpty(const TCharSet& set) {
  return std::all_of(set.begin(), set.end(), [](uint8_t b) { return b == 0; }) ? 1 : 0;
}

}  // namespace

// ---- Create -----------------------------------------------------------------------------------

void TDataCursor::CreateTable(const TTableCreateInfo& info, const TTextIndexParams* textParams, bool overwrite) {
  try {
    RequireClosed();
    RequireExclusive();
    RequireWritable();
    TTableCreateInfo definition = info;
    definition.IndexPageSize = static_cast<uint32_t>(RoundUpTo(definition.IndexPageSize, 8));
    definition.BlobBlockSize = static_cast<uint32_t>(RoundUpTo(definition.BlobBlockSize, 8));
    ValidateTableDefinition(definition, true);
    // Field numbers are positions in the data file: the index definitions follow them.
    for (size_t i = 0; i < definition.Fields.size(); ++i) {
      const uint16_t given = definition.Fields[i].FieldNo;
      const auto position = static_cast<uint16_t>(i + 1);
      if (given == position) continue;
      auto renumber = [&](TIndexDefinition& d) {
        for (uint32_t k = 0; k < d.KeyFieldCount; ++k)
          if (d.FieldNumbers[k] == given) d.FieldNumbers[k] = static_cast<uint16_t>(0x8000u | position);
      };
      for (TIndexDefinition& d : definition.Indexes) renumber(d);
      renumber(definition.TextIndex);
    }
    auto finish = [](TIndexDefinition& d) {
      for (uint32_t k = 0; k < d.KeyFieldCount; ++k)
        if (d.FieldNumbers[k] != TFieldDefinition::RecordIDNumber &&
            d.FieldNumbers[k] != TFieldDefinition::RecordHashNumber && (d.FieldNumbers[k] & 0x8000u))
          d.FieldNumbers[k] = static_cast<uint16_t>(d.FieldNumbers[k] & 0x7FFFu);
    };
    for (TIndexDefinition& d : definition.Indexes) finish(d);
    finish(definition.TextIndex);
    for (size_t i = 0; i < definition.Fields.size(); ++i) definition.Fields[i].FieldNo = static_cast<uint16_t>(i + 1);

    std::vector<std::string> stopWords;
    TCharSet spaces{};
    TCharSet includes{};
    {
      TLocaleStringList defaults;
      TDataEngine::GetTextIndexDefaults(defaults, spaces, includes);
      for (int i = 0; i < defaults.Count(); ++i) stopWords.push_back(defaults[i]);
    }
    if (textParams) {
      if (!textParams->StopWords.empty()) stopWords = textParams->StopWords;
      if (!CharSetEmpty(textParams->SpaceChars)) spaces = textParams->SpaceChars;
      if (!CharSetEmpty(textParams->IncludeChars)) includes = textParams->IncludeChars;
    }
    if (IsRemote()) {
      SendCreateTable(definition, stopWords, spaces, includes, overwrite);
      return;
    }

    const bool exists = Directory->TableExists(TableName);
    if (exists && !overwrite) RaiseCursorError(VARURU_TABLEEXISTS);
    // An old table of the name is not deleted first: the new table's making puts its files
    // aside and brings them back when it fails, so a make that fails keeps the old table. A
    // temporary table's files are made new-only: what it replaces goes first.
    if (exists && Temporary) Directory->DeleteTable(TableName);

    Directory->CreateTable(TableName, [&](TDirectoryTable& made) {
      auto* table = dynamic_cast<TDataTable*>(&made);
      if (table == nullptr) RaiseCursorError(VARURU_HEADERCORRUPT);
      table->SetTemporary(Temporary);
      table->SetMemoryFirst(Temporary && MemoryFirst);
      // The text-index parameters go into the new index file while the cursor borrows the
      // table, before an old table of the name goes; the table writes them when it closes.
      table->CreateTable(definition, [&] {
        TBusy busy(*this);
        Table = table;
        Open = true;
        LocaleID = definition.LocaleID;
        const uint8_t active = ActiveIndex;
        try {
          SetTextIndexParams(stopWords, spaces, includes);
          WriteTextIndexParams();
          table->FlushBuffers(false, true, false, true, true);
        } catch (...) {
          Table = nullptr;
          Open = false;
          ActiveIndex = active;
          throw;
        }
        Table = nullptr;
        Open = false;
        ActiveIndex = active;
        TextParamsLoaded = TextParamsChanged = false;
        StopWords.Clear();
      });
    });
  } catch (...) {
    try {
      CloseCursor(false);
    } catch (...) {
      // The create's own failure is the one reported.
    }
    throw;
  }
  CloseCursor(false);
}

// ---- Delete, rename, empty --------------------------------------------------------------------

void TDataCursor::DeleteTable() {
  RequireClosed();
  if (IsRemote()) return RemoteRequest(REQUEST_DELETETABLE, [&](TMessageWriter& w) { w.WriteText(TableName); });
  std::array<uint8_t, TableHeaderSize> header{};
  GetDataHeader(header);
  Directory->DeleteTable(TableName);
}

void TDataCursor::RenameTable(std::string_view newName) {
  RequireClosed();
  if (IsRemote()) {
    RemoteRequest(REQUEST_RENAMETABLE, [&](TMessageWriter& w) {
      w.WriteText(TableName);
      w.WriteText(newName);
    });
    return;
  }
  std::array<uint8_t, TableHeaderSize> header{};
  GetDataHeader(header);
  // The new name as a cursor keeps table names, so that a cursor can open the table under it.
  Directory->RenameTable(TableName,
                         CopyLeft(RemoveFileExt(newName, GetEngine()->TableDataExtension), TIndexDefinition::MaxNameLength));
}

void TDataCursor::EmptyTable() {
  RequireOpen();
  RequireExclusive();
  RequireWritable();
  if (IsRemote()) return StateRequest(REQUEST_EMPTYTABLE, false);
  TBusy busy(*this);
  if (Table->InTransaction()) {
    // Cut at once, the files would be past the transaction's reach: its rollback would put the
    // old headers back over files that no longer hold what they describe. Inside a transaction
    // every record goes as a delete does, and a rollback brings them back.
    const uint32_t last = GetLastPhysicalRecord();
    for (uint32_t r = 1; r <= last; ++r) PurgeRecord(r, NoIndex);
    DataFile().SetLastRecordID(0);
    DataFile().SetLastAutoInc(0);
    FlushBuffers(false, false, true, true, DataFile().GetBlobFieldCount() > 0);
  } else {
    GetTextIndexParams();  // kept across the emptying
    Table->EmptyTable();
    TextParamsChanged = true;
  }
  SaveChangeCounters();
  ClearRange();
  ResetPosition();
  RefreshRangeAndFilter();
  SetToBeginLocal();
}

// ---- Table facts ------------------------------------------------------------------------------

namespace {

// The data-file header of the cursor's table while it is closed.
std::array<uint8_t, TableHeaderSize> ClosedHeader(TDataCursor& cursor) {
  std::array<uint8_t, TableHeaderSize> h{};
  cursor.GetDataHeader(h);
  return h;
}

}  // namespace

uint32_t TDataCursor::GetLastAutoInc() {
  if (Open && Table) return DataFile().GetLastAutoInc();
  return GetU32(ClosedHeader(*this).data() + TDataHeaderLayout::LastAutoInc);
}

void TDataCursor::SetLastAutoInc(uint32_t value) {
  RequireOpen();
  DataFile().SetLastAutoInc(value);
}

uint32_t TDataCursor::GetLastRecordID() {
  if (Open && Table) return DataFile().GetLastRecordID();
  return GetU32(ClosedHeader(*this).data() + TDataHeaderLayout::LastRecordID);
}

void TDataCursor::SetLastRecordID(uint32_t value) {
  RequireOpen();
  DataFile().SetLastRecordID(value);
}

uint32_t TDataCursor::GetIndexPageSize() {
  if (Open && Table) return DataFile().GetIndexPageSize();
  return GetU32(ClosedHeader(*this).data() + TDataHeaderLayout::IndexPageSize);
}

uint32_t TDataCursor::GetBlobBlockSize() {
  if (Open && Table) return DataFile().GetBlobBlockSize();
  return GetU32(ClosedHeader(*this).data() + TDataHeaderLayout::BlobBlockSize);
}

uint32_t TDataCursor::GetLocaleID() {
  if (Open && Table) return DataFile().GetLocaleID();
  return GetU32(ClosedHeader(*this).data() + TDataHeaderLayout::LocaleID);
}

uint16_t TDataCursor::GetUserMajorVersion() {
  if (Open && Table) return DataFile().GetUserMajorVersion();
  return GetU16(ClosedHeader(*this).data() + TDataHeaderLayout::UserMajorVersion);
}

uint16_t TDataCursor::GetUserMinorVersion() {
  if (Open && Table) return DataFile().GetUserMinorVersion();
  return GetU16(ClosedHeader(*this).data() + TDataHeaderLayout::UserMinorVersion);
}

std::string TDataCursor::GetDescription() {
  if (Open && Table) return DataFile().GetDescription();
  return GetShortString(ClosedHeader(*this).data() + TDataHeaderLayout::Description, TFieldDefinition::MaxTextLength);
}

uint32_t TDataCursor::GetPageDataSize() const { return Table ? IndexFile().GetPageDataSize() : 0; }
uint32_t TDataCursor::GetBlobBlockDataSize() const { return Table ? Table->GetBlobFile().GetBlockDataSize() : 0; }
uint32_t TDataCursor::GetIndexPageCount() const { return Table ? IndexFile().GetBufferCount() : 0; }

uint32_t TDataCursor::GetBlobBlockCount() const {
  return Table && Table->HasBlobFields() ? Table->GetBlobFile().GetBufferCount() : 0;
}

void TDataCursor::SetTableRecordCount(uint32_t count) {
  RequireOpen();
  DataFile().SetRecordCount(count);
}


void TDataCursor::ReloadTableFiles(bool trim, bool readHeaders, bool readIndexDefinitions) {
  RequireOpen();
  if (IsRemote()) RaiseRemote();
  Table->DiscardBuffers(trim, readHeaders, readIndexDefinitions);
  SaveChangeCounters();
}

// ---- Copying records into another table -------------------------------------------------------

TTableCreateInfo TDataCursor::DescribeTable(bool withIndexes) {
  TDataFile& data = DataFile();
  TTableCreateInfo info;
  for (uint16_t n = 1; n <= data.GetFieldCount(); ++n) {
    TFieldDefinition def = *data.GetFieldDefinition(n);
    def.Expression = nullptr;
    def.Computed = 0;
    info.Fields.push_back(std::move(def));
  }
  if (withIndexes) {
    for (uint8_t n = 0; n <= GetIndexCount(); ++n) info.Indexes.push_back(*GetIndexDefinition(n));
    info.TextIndex = *GetIndexDefinition(TextIndexNumber);
  } else {
    info.Indexes.push_back(TIndexDefinition::DefaultPrimary());
    info.TextIndex = TIndexDefinition::TextIndex();
  }
  info.SecondaryIndexCount = static_cast<uint8_t>(info.Indexes.size() - 1);
  info.Description = data.GetDescription();
  info.LocaleID = data.GetLocaleID();
  info.UserMajorVersion = data.GetUserMajorVersion();
  info.UserMinorVersion = data.GetUserMinorVersion();
  info.Encrypted = data.IsEncrypted();
  info.Password = Table->GetPassword();
  info.IndexPageSize = data.GetIndexPageSize();
  info.BlobBlockSize = data.GetBlobBlockSize();
  info.LastAutoInc = data.GetLastAutoInc();
  return info;
}

uint32_t TDataCursor::CopyBlobChain(TDataCursor& target, uint32_t first) {
  if (first == 0) return 0;
  TBlobFile& source = Table->GetBlobFile();
  TBlobFile& into = target.Table->GetBlobFile();
  const uint32_t count = source.GetBufferCount();
  const uint32_t dataSize = source.GetBlockDataSize();
  if (into.GetBlockDataSize() != dataSize) RaiseCursorError(VARURU_MEMOCORRUPT);
  std::vector<uint8_t> bytes(dataSize);
  uint32_t newFirst = 0;
  TBuffer* previous = nullptr;
  struct TRelease {
    TBlobFile& File;
    TBuffer*& Buffer;
    ~TRelease() { File.ReleaseBuffer(Buffer); }
  } releasePrevious{into, previous};
  uint32_t block = first;
  for (uint32_t steps = 0; block != 0; ++steps) {
    if (block > count || steps >= count) RaiseCursorError(VARURU_MEMOCORRUPT);
    TBuffer* raw = nullptr;
    source.GetBuffer(nullptr, 0, raw, 0, false, block);
    TBlock* from = static_cast<TBlock*>(raw);
    uint32_t next = 0;
    try {
      const uint32_t used = from->GetUsedSize();
      if (used > dataSize) RaiseCursorError(VARURU_MEMOCORRUPT);
      from->ReadData(0, used, bytes.data());
      TBuffer* made = nullptr;
      into.GetBuffer(nullptr, 0, made, 0, false, into.GetBufferCount() + 1);
      TBlock* to = static_cast<TBlock*>(made);
      to->SetBlobID(from->GetBlobID());
      to->SetBlobSize(from->GetBlobSize());
      to->SetPriorBlock(previous ? previous->BufferNo : 0);
      to->SetNextBlock(0);
      to->WriteData(0, used, bytes.data());
      if (previous) {
        static_cast<TBlock*>(previous)->SetNextBlock(to->BufferNo);
        into.ReleaseBuffer(previous);
      } else {
        newFirst = to->BufferNo;
      }
      previous = to;
      next = from->GetNextBlock();
    } catch (...) {
      source.ReleaseBuffer(raw);
      throw;
    }
    source.ReleaseBuffer(raw);
    block = next;
  }
  return newFirst;
}

void TDataCursor::CopyCurrentRecord(TDataCursor& target, std::vector<uint8_t>& buffer) {
  // The copy starts empty, not with the target's defaults: a null stays null.
  target.ClearRecordBuffer(buffer.data());
  std::vector<uint8_t> value(ValueTextBufferSize + 1, 0);
  TDataFile& data = DataFile();
  for (uint16_t n = 1; n <= data.GetFieldCount(); ++n) {
    const TFieldDefinition* from = data.GetFieldDefinition(n);
    const TFieldDefinition* to = target.GetTableFieldDefinition(n);
    if (from == nullptr || to == nullptr) RaiseCursorError(VARURU_HEADERCORRUPT);
    bool isNull = false;
    ReadFieldValue(*from, CurrentRecord.data(), value.data(), isNull);
    if (isNull) continue;
    if (from->DataType == dtBlob) {
      const uint32_t first = CopyBlobChain(target, GetU32(CurrentRecord.data() + from->Offset + 1));
      uint8_t* field = buffer.data() + to->Offset;
      field[0] = first != 0 ? 1 : 0;
      PutU32(field + 1, first);
      std::memcpy(field + 5, CurrentRecord.data() + from->Offset + 5, 4);  // the BLOB version
      continue;
    }
    target.WriteFieldValue(*to, buffer.data(), value.data(), true, false);
  }
  SetBufferRecordID(buffer.data(), GetBufferRecordID(CurrentRecord.data()));
  SetBufferRecordHash(buffer.data(), GetBufferRecordHash(CurrentRecord.data()));
  target.AppendRecord(buffer.data(), false, false, false, true);
}

void TDataCursor::CopyRecordsTo(TDataCursor& target, bool visibleOnly) {
  std::vector<uint8_t> buffer(target.RecordSize, 0);
  const int64_t total = visibleOnly ? GetRecordCount() : GetTableRecordCount();
  const uint16_t step = std::max<uint16_t>(GetProgressPercent(), 1);
  int64_t done = 0;
  int64_t reported = 0;
  if (GotoEnd(false)) {
    for (;;) {
      ReadCurrentRecord(1);
      if (CurrentRecordNo != 0 && GetRecordStatus(CurrentRecord.data()) == 0) CopyCurrentRecord(target, buffer);
      ++done;
      if (total > 0) {
        const int64_t percent = std::min<int64_t>((done * 100 + total / 2) / total, 100);
        if (percent >= reported + step) {
          reported = percent;
          DoProgress(static_cast<uint16_t>(percent));
        }
      }
      if (!SkipLocal(1)) break;
    }
  }
  if (reported != 100) DoProgress(100);
}

// ---- Bringing rebuilt files in ----------------------------------------------------------------

namespace {

constexpr char SwapMagic[8] = {'V', 'S', 'W', 'A', 'P', 'M', 'K', '1'};
constexpr size_t SwapPhaseOffset = 8;
constexpr size_t SwapFixedSize = 16;
constexpr uint8_t SwapStaging = 0;   // the new files come into the folder; the old ones stand
constexpr uint8_t SwapSwapping = 1;  // the old files give way and the new ones take the name

// What a swap marker says: the staged and the aside name (without folder or extension), and
// whether the old files are discarded (else the aside name is the table's, with the backup
// extensions).
struct TSwapPlan {
  std::string Staged;
  std::string Aside;
  bool Discard = false;
  uint8_t Phase = SwapStaging;
};

uint32_t SwapCrc(const std::vector<uint8_t>& bytes) {
  // Everything but the phase byte (written alone) and the CRC itself.
  uint32_t crc = JournalCrc32(0, bytes.data(), SwapPhaseOffset);
  crc = JournalCrc32(crc, bytes.data() + SwapPhaseOffset + 1, 3);
  return JournalCrc32(crc, bytes.data() + SwapFixedSize, bytes.size() - SwapFixedSize);
}

std::vector<uint8_t> EncodeSwapPlan(const TSwapPlan& plan) {
  std::vector<uint8_t> bytes(SwapFixedSize, 0);
  std::memcpy(bytes.data(), SwapMagic, sizeof SwapMagic);
  bytes[SwapPhaseOffset] = plan.Phase;
  bytes[SwapPhaseOffset + 1] = plan.Discard ? 1 : 0;
  for (const std::string* name : {&plan.Staged, &plan.Aside}) {
    bytes.push_back(static_cast<uint8_t>(name->size()));
    bytes.insert(bytes.end(), name->begin(), name->end());
  }
  PutU32(bytes.data() + 12, SwapCrc(bytes));
  return bytes;
}

std::optional<TSwapPlan> DecodeSwapPlan(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < SwapFixedSize + 2 || std::memcmp(bytes.data(), SwapMagic, sizeof SwapMagic) != 0) return std::nullopt;
  if (GetU32(bytes.data() + 12) != SwapCrc(bytes)) return std::nullopt;
  TSwapPlan plan;
  plan.Phase = bytes[SwapPhaseOffset];
  plan.Discard = bytes[SwapPhaseOffset + 1] != 0;
  if (plan.Phase > SwapSwapping) return std::nullopt;
  size_t at = SwapFixedSize;
  for (std::string* name : {&plan.Staged, &plan.Aside}) {
    if (at >= bytes.size() || at + 1 + bytes[at] > bytes.size()) return std::nullopt;
    name->assign(reinterpret_cast<const char*>(bytes.data()) + at + 1, bytes[at]);
    at += 1 + bytes[at];
  }
  if (at != bytes.size() || plan.Staged.empty() || plan.Aside.empty()) return std::nullopt;
  return plan;
}

[[noreturn]] void RaiseSwapError(TDataEngine* engine, uint16_t code, const std::string& path) {
  RaiseError(engine, code, {}, {}, {}, path);
}

void RenameTableFile(TDataEngine* e, const std::string& from, const std::string& to) {
  TEngineFile f(e);
  f.FileName = from;
  f.RenameFile(to);
}

// Brings a swap to an end by what the folder shows: while staging, or while the staged data
// file still waits (the old data file still has the table's name), it is undone; once the
// staged data file has taken the table's name it is completed. Each step is safe to repeat.
void FinishSwap(TDataEngine* e, const std::string& folder, const std::string& dataFile, const TSwapPlan& plan) {
  const TFileSet table{"", dataFile, false};
  const TFileSet staged{folder, plan.Staged, false};
  const TFileSet aside = plan.Discard ? TFileSet{folder, plan.Aside, false} : TFileSet{"", dataFile, true};
  const auto tableNames = FileNames(*e, table);
  const auto stagedNames = FileNames(*e, staged);
  const auto asideNames = FileNames(*e, aside);
  if (plan.Phase == SwapStaging) {
    DeleteTableFiles(e, false, staged);
    return;
  }
  if (e->FileExists(stagedNames[0], false)) {
    for (size_t i = 1; i < 3; ++i)
      if (e->FileExists(asideNames[i], false) && !e->FileExists(tableNames[i], false))
        RenameTableFile(e, asideNames[i], tableNames[i]);
    // A backup copy of a data file that stays in use goes: the stale backups went before the
    // swap began, so this one is the swap's own.
    if (!plan.Discard && e->FileExists(asideNames[0], false)) {
      TEngineFile f(e);
      f.FileName = asideNames[0];
      f.DeleteFile();
    }
    DeleteTableFiles(e, false, staged);
    return;
  }
  for (size_t i = 1; i < 3; ++i)
    if (e->FileExists(stagedNames[i], false)) RenameTableFile(e, stagedNames[i], tableNames[i]);
  if (plan.Discard) DeleteTableFiles(e, false, aside);
}

// The marker of a swap in progress, beside the table's data file: written before the first
// file moves, its lock held for the swap's life, its name removed at the end. Left behind by
// a swap that did not end, it tells whoever next asks for the table how to end it.
class TSwapMarker {
 public:
  TSwapMarker(TDataEngine* engine, const std::string& dataFile, const TSwapPlan& plan)
      : Engine(engine), Path(TableSwapPath(dataFile)), DataFile(dataFile), Plan(plan) {
    File = os::File::Open(Path, os::FileAccess::ReadWrite, os::FileShare::ReadWrite, os::FileDisposition::CreateNewExact);
    if (!File) RaiseSwapError(Engine, os::LastError() == os::ERROR_FILE_EXISTS ? VARURU_OSEACCES : VARURU_WRITEERR, Path);
    const std::vector<uint8_t> bytes = EncodeSwapPlan(Plan);
    if (!File->Lock(JournalLockOffset, 1) || File->WriteAt(0, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()) ||
        !File->Flush() || !os::SyncDirectory(Folder())) {
      File->RemoveName(Path);
      RaiseSwapError(Engine, VARURU_WRITEERR, Path);
    }
  }
  // A marker still here was not settled: its lock goes, and whoever asks next settles it.
  ~TSwapMarker() = default;
  TSwapMarker(const TSwapMarker&) = delete;
  TSwapMarker& operator=(const TSwapMarker&) = delete;

  void SetPhase(uint8_t phase) {
    Plan.Phase = phase;
    if (File->WriteAt(SwapPhaseOffset, &phase, 1) != 1 || !File->Flush()) RaiseSwapError(Engine, VARURU_WRITEERR, Path);
  }

  // Ends the swap by the marker's rules and removes the marker.
  void Finish() {
    FinishSwap(Engine, Folder(), DataFile, Plan);
    // The names the swap left are on the device before the marker that could settle it goes.
    if (!os::SyncDirectory(Folder())) RaiseSwapError(Engine, VARURU_WRITEERR, Path);
    Remove();
  }

  void Remove() {
    if (!File->RemoveName(Path)) RaiseSwapError(Engine, VARURU_WRITEERR, Path);
    File.reset();
  }

 private:
  std::string Folder() const {
    const std::string folder = Path.substr(0, os::FileNameStart(Path));
    return folder.empty() ? "." : folder;
  }

  TDataEngine* Engine;            // not owned
  std::string Path;               // the marker
  std::string DataFile;           // the table's data file, as the marker's name spells it
  TSwapPlan Plan;
  std::unique_ptr<os::File> File;  // open and locked while the marker is the swap's
};

}  // namespace

std::string TableSwapPath(const std::string& dataFile) {
  // Named after the data file's spelling on disk, as the journal is; while the data file is
  // not there, the marker itself is looked up regardless of case.
  if (auto actual = os::ActualPath(dataFile)) return *actual + TableSwapSuffix;
  const std::string marker = dataFile + TableSwapSuffix;
  return os::ActualPath(marker).value_or(marker);
}

TSwapOutcome SettleTableSwap(TDataEngine* engine, const std::string& dataFile) {
  const std::string path = TableSwapPath(dataFile);
  if (!os::ExactFileExists(path)) return TSwapOutcome::None;
  std::unique_ptr<os::File> f = os::File::Open(path, os::FileAccess::ReadWrite, os::FileShare::ReadWrite);
  if (!f) {
    const uint32_t error = os::LastError();
    if (error == os::ERROR_FILE_NOT_FOUND || error == os::ERROR_PATH_NOT_FOUND) return TSwapOutcome::None;
    RaiseSwapError(engine, VARURU_OSEACCES, path);
  }
  if (!f->Lock(JournalLockOffset, 1)) return TSwapOutcome::Live;
  // The writer removes the name before it lets go of the lock: a name that leads elsewhere
  // now belonged to a swap that ended.
  os::FileIdentity own, named;
  if (!f->GetIdentity(own) || !os::GetExactFileIdentity(path, named) || own.device != named.device ||
      own.inode != named.inode)
    return TSwapOutcome::None;
  const int64_t size = f->Size();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::clamp<int64_t>(size, 0, 1024)));
  const bool read = size > 0 && size <= 1024 && f->ReadAt(0, bytes.data(), bytes.size()) == size;
  // A marker that does not read whole was cut short while it was made, before any file moved.
  if (const std::optional<TSwapPlan> plan = read ? DecodeSwapPlan(bytes) : std::nullopt) {
    const std::string table = path.substr(0, path.size() - std::strlen(TableSwapSuffix));
    FinishSwap(engine, path.substr(0, os::FileNameStart(path)), table, *plan);
  }
  if (!f->RemoveName(path)) RaiseSwapError(engine, VARURU_WRITEERR, path);
  return TSwapOutcome::Settled;
}

namespace {

// ReplaceTableFiles with the new files named one by one (data, index, BLOB; a name that names
// no file is passed over).
void ReplaceTableFilesWith(TDataDirectory& directory, const std::array<std::string, 3>& newFiles,
                           const std::string& tableName, bool discardOldFiles) {
  TDataEngine* engine = directory.GetEngine();
  const std::string dataExt = engine->TableDataExtension;
  const bool memory = directory.IsMemory();
  const std::string folder = directory.GetDirectory();
  // The new files come into the table's folder under a free name before anything of the old
  // table moves.
  const std::string staged = RemoveFileExt(directory.GetTempTableName(), dataExt);
  if (memory) {
    // Nothing of a memory folder outlives the process: no marker is needed.
    MoveFiles(engine, memory, newFiles, FileNames(*engine, {folder, staged, false}), false);
    const TFileSet old = discardOldFiles ? TFileSet{folder, RemoveFileExt(directory.GetTempTableName(), dataExt), false}
                                         : TFileSet{folder, tableName, true};
    try {
      MoveTableFiles(engine, memory, {folder, tableName, false}, old);
      try {
        MoveTableFiles(engine, memory, {folder, staged, false}, {folder, tableName, false});
      } catch (...) {
        MoveTableFiles(engine, memory, old, {folder, tableName, false});
        throw;
      }
    } catch (...) {
      try {
        DeleteTableFiles(engine, memory, {folder, staged, false});
      } catch (...) {
        // The move's failure is the one reported.
      }
      throw;
    }
    if (discardOldFiles) DeleteTableFiles(engine, memory, old);
    return;
  }
  // On disk the table's data file never leaves its name: the old one stays until the new one
  // replaces it in one step, which is the swap's point of no return. The index and BLOB files
  // move around it, and the marker tells whoever comes after a crash which way to finish.
  // The old files' free name follows from the staged one: both are in the marker before
  // anything moves. No table of the folder's free names ends so.
  const TFileSet old = discardOldFiles ? TFileSet{folder, staged + "_old", false} : TFileSet{folder, tableName, true};
  const auto tableNames = FileNames(*engine, {folder, tableName, false});
  const auto stagedNames = FileNames(*engine, {folder, staged, false});
  const auto oldNames = FileNames(*engine, old);
  if (!engine->FileExists(tableNames[0], false)) RaiseSwapError(engine, VARURU_OSENOENT, tableNames[0]);
  // A file with the read-only attribute is not replaced, and the swap must not find that out
  // half-way: the attribute would travel with the file to its free name and hold up every later
  // open of the table in ending the swap.
  for (const std::string& name : tableNames)
    if (os::IsReadOnly(name).value_or(false)) RaiseSwapError(engine, VARURU_OSEACCES, name);
  const std::string dataFile = os::ActualPath(tableNames[0]).value_or(tableNames[0]);
  // Stale backups (or files under the free name, which none should hold) go first, so that
  // every file under the old files' names later is the swap's own.
  DeleteTableFiles(engine, false, old);
  TSwapMarker marker(engine, dataFile, {staged, old.Name, discardOldFiles, SwapStaging});
  try {
    MoveFiles(engine, false, newFiles, stagedNames, false);
    marker.SetPhase(SwapSwapping);
    for (size_t i = 1; i < 3; ++i)
      if (engine->FileExists(tableNames[i], false)) RenameTableFile(engine, tableNames[i], oldNames[i]);
    if (!discardOldFiles && !os::CopyFile(dataFile, oldNames[0], true))
      RaiseSwapError(engine, MapOSError(), oldNames[0]);
    if (!os::MoveFileReplacing(stagedNames[0], dataFile)) RaiseSwapError(engine, MapOSError(), dataFile);
    marker.Finish();
  } catch (...) {
    // The same rules as after a crash: undone before the data file was replaced, completed
    // after. When that fails too, the marker stays for whoever asks for the table next.
    try {
      marker.Finish();
    } catch (...) {
      // The swap's failure is the one reported.
    }
    throw;
  }
}

// Puts a whole table's files (data, index, BLOB; a name that names no file is passed over) under
// the table's name, in place of a table of that name when there is one (the old files
// discarded), so that a failure or a crash at any point leaves the table old or new, whole.
void PutTableFiles(TDataDirectory& directory, const std::array<std::string, 3>& newFiles, const std::string& tableName) {
  TDataEngine* engine = directory.GetEngine();
  const bool memory = directory.IsMemory();
  const auto tableNames = FileNames(*engine, {directory.GetDirectory(), tableName, false});
  // A swap of the table's files that a crash cut short ends first.
  if (!memory) SettleTableSwap(engine, tableNames[0]);
  if (engine->FileExists(tableNames[0], memory)) return ReplaceTableFilesWith(directory, newFiles, tableName, true);
  // No table of that name: files it left without a data file belong to none and give way; the
  // data file comes last, so that the table is there only once it is whole.
  DeleteTableFiles(engine, memory, {directory.GetDirectory(), tableName, false});
  MoveFiles(engine, memory, {newFiles[1], newFiles[2], newFiles[0]}, {tableNames[1], tableNames[2], tableNames[0]},
            false);
}

}  // namespace

void ReplaceTableFiles(TDataDirectory& directory, const std::string& workDirectory, const std::string& workName,
                       const std::string& tableName, bool discardOldFiles) {
  ReplaceTableFilesWith(directory, FileNames(*directory.GetEngine(), {workDirectory, workName, false}), tableName,
                        discardOldFiles);
}

void TDataDirectory::PutRestoredFiles(const std::array<std::string, 3>& newFiles, const std::string& tableName) {
  PutTableFiles(*this, newFiles, tableName);
}

TDataDirectory* TDataCursor::OpenWorkDirectory() {
  TDataSession* session = GetSession();
  return Directory->IsMemory() ? session->OpenDataDirectory("Memory", "Temp")
                               : session->OpenDataDirectory("", session->GetPrivateDir());
}

// ---- Optimize ---------------------------------------------------------------------------------

uint32_t TDataCursor::OptimizeTable(std::string_view indexName, bool discardOldFiles) {
  RequireClosed();
  RequireExclusive();
  if (IsRemote()) {
    RequireWritable();
    RemoteRequest(REQUEST_OPTIMIZETABLE, [&](TMessageWriter& w) {
      w.WriteText(TableName);
      w.WriteText(indexName);
      w.WriteBool(discardOldFiles);
      w.WriteBool(static_cast<bool>(OnProgress));
    });
    return 0;  // the reply carries no count of records
  }
  RequireWritable();
  TDataSession* session = GetSession();
  TDataEngine* engine = GetEngine();
  const std::string dataExt = engine->TableDataExtension;
  OpenCursor();
  TDataDirectory* work = nullptr;
  std::string workName;
  bool made = false;
  uint32_t copied = 0;
  try {
    SetIndexName(indexName);
    work = OpenWorkDirectory();
    workName = RemoveFileExt(work->GetTempTableName(), dataExt);
    TTableCreateInfo info = DescribeTable(true);
    GetTextIndexParams();
    TTextIndexParams params;
    for (int i = 0; i < StopWords.Count(); ++i) params.StopWords.push_back(StopWords[i]);
    params.SpaceChars = SpaceChars;
    params.IncludeChars = IncludeChars;
    const uint32_t lastAutoInc = DataFile().GetLastAutoInc();
    const uint32_t lastRecordID = DataFile().GetLastRecordID();
    {
      TDataCursor target(work);
      target.SetTableName(workName);
      target.SetExclusive(true);
      target.CreateTable(info, &params, true);
      made = true;
      target.SetMaintenance(true);
      target.SetPreserveRecordIDs(true);
      target.SetPhysicalOrder(true);
      target.OpenCursor();
      CopyRecordsTo(target, false);
      copied = static_cast<uint32_t>(std::max(target.GetRecordCount(), 0));
      target.SetLastAutoInc(lastAutoInc);
      target.SetLastRecordID(lastRecordID);
      target.FlushBuffers(true, false, true, true, true);
      target.CloseCursor(false);
    }
    CloseCursor(true);

    if (Directory->FindTable(TableName) != nullptr) RaiseCursorError(VARURU_OSEACCES);
    // A failed swap leaves the work files only where nothing moved them yet.
    ReplaceTableFiles(*Directory, work->GetDirectory(), workName, TableName, discardOldFiles);
    made = false;
  } catch (...) {
    TFirstFailure cleanup;
    cleanup.Run([&] { CloseCursor(true); });
    if (work != nullptr) {
      if (made) cleanup.Run([&] { DeleteTableFiles(engine, work->IsMemory(), {work->GetDirectory(), workName, false}); });
      cleanup.Run([&] { session->CloseDataDirectory(work); });
    }
    throw;
  }
  session->CloseDataDirectory(work);
  return copied;
}

// ---- Copy -------------------------------------------------------------------------------------

void TDataCursor::CopyTable(std::string_view targetDatabase, std::string_view targetTable, bool copyIndexes) {
  RequireOpen();
  if (IsRemote()) {
    StateRequest(REQUEST_COPYTABLE, false, [&](TMessageWriter& w) {
      w.WriteText(targetDatabase);
      w.WriteText(targetTable);
      w.WriteBool(copyIndexes);
      w.WriteBool(static_cast<bool>(OnProgress));
    });
    return;
  }
  TDataSession* session = GetSession();
  TDataEngine* engine = GetEngine();
  TDataDirectory* target = Directory;
  bool opened = false;
  const std::string database = FixPathDelimiters(targetDatabase);
  if (!database.empty()) {
    if (session->IsServerSession()) {
      target = session->OpenHookedDatabase(database, 4);
      if (target == nullptr) RaiseCursorError(VARURU_OSEACCES);
      opened = true;
    } else {
      target = IsMemoryPath(database) ? session->OpenDataDirectory("Memory", "") : session->OpenDataDirectory("", database);
      opened = true;
    }
  }
  // The copy is made under a free name beside the target and takes the target's name only once
  // it is whole: a copy that fails or stops half-way leaves a table of that name as it was, and
  // a copy to a new name leaves no table.
  std::string building;
  try {
    TTableCreateInfo info = DescribeTable(copyIndexes);
    // The copy is a table of the user's: a query result's working columns are plain there.
    for (TFieldDefinition& f : info.Fields) f.Hidden = 0;
    GetTextIndexParams();
    TTextIndexParams params;
    for (int i = 0; i < StopWords.Count(); ++i) params.StopWords.push_back(StopWords[i]);
    params.SpaceChars = SpaceChars;
    params.IncludeChars = IncludeChars;
    const uint32_t lastAutoInc = DataFile().GetLastAutoInc();
    const uint32_t lastRecordID = DataFile().GetLastRecordID();
    TDataCursor copy(target);
    copy.SetTableName(targetTable);
    const std::string name = copy.GetTableName();  // as a cursor keeps table names
    // What refuses a make over the name (a read-only database, a table in use) refuses the copy
    // before anything is copied; the same step puts the copy in place at the end.
    target->CreateTable(name, [](TDirectoryTable&) {});
    building = RemoveFileExt(target->GetTempTableName(), engine->TableDataExtension);
    copy.SetTableName(building);
    copy.SetExclusive(true);
    copy.CreateTable(info, &params, true);
    copy.SetMaintenance(true);
    copy.SetPreserveRecordIDs(true);
    copy.SetPhysicalOrder(true);
    copy.OpenCursor();
    TBusy busy(*this);
    InReadBracket([&] { CopyRecordsTo(copy, true); });
    copy.SetLastAutoInc(lastAutoInc);
    copy.SetLastRecordID(lastRecordID);
    copy.FlushBuffers(true, false, true, true, true);
    copy.CloseCursor(false);
    target->CreateTable(name, [&](TDirectoryTable& replaced) {
      // A journal a dead writer left belongs to the files about to be replaced.
      replaced.SettleJournal(false);
      PutTableFiles(*target, FileNames(*engine, {target->GetDirectory(), building, false}), replaced.GetTableName());
    });
    building.clear();
  } catch (...) {
    // What the copy's making left under its free name goes; the copy's failure is the one
    // reported.
    TFirstFailure cleanup;
    if (!building.empty())
      cleanup.Run([&] { DeleteTableFiles(engine, target->IsMemory(), {target->GetDirectory(), building, false}); });
    if (opened) cleanup.Run([&] { session->CloseDataDirectory(target); });
    throw;
  }
  if (opened) session->CloseDataDirectory(target);
}
