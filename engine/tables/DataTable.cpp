#include "engine/tables/DataTable.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/FirstFailure.h"
#include "engine/tables/LockFile.h"
#include "engine/tables/RemoteMessage.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/os/FileSystem.h"

namespace {

// Compression level of the index file's backup image.
constexpr uint8_t IndexBackupLevel = 6;

// A directory as given by a caller: '/' delimiters and a trailing '/' (empty stays empty: the
// in-memory root).
std::string DirectoryPath(const std::string& directory) {
  if (directory.empty()) return directory;
  return AddTrailingBackslash(FixPathDelimiters(directory));
}

// A file with the read-only attribute is neither deleted nor replaced (11013): every file of a
// table is asked before the first goes, so that the table goes whole or not at all.
void RefuseReadOnlyFiles(std::initializer_list<const TEngineFile*> files, bool memory) {
  for (const TEngineFile* f : files)
    if (!memory && os::IsReadOnly(f->FileName).value_or(false)) f->RaiseFileError(VARURU_OSEACCES);
}

// The files of a table that a new table of the same name replaces: moved under free names
// until the new table is whole, then deleted; put back when its making fails, so that a make
// that fails half-way leaves the old table as it was rather than neither. A file with the
// read-only attribute is not replaced (11013), as creating over it would be refused.
class TReplacedFiles {
 public:
  TReplacedFiles(TDataEngine& engine, bool memory) : Engine(engine), Memory(memory) {}
  ~TReplacedFiles() { PutBack(); }
  TReplacedFiles(const TReplacedFiles&) = delete;
  TReplacedFiles& operator=(const TReplacedFiles&) = delete;

  void StepAside(std::initializer_list<const TEngineFile*> files) {
    RefuseReadOnlyFiles(files, Memory);
    for (const TEngineFile* f : files) {
      if (!Engine.FileExists(f->FileName, Memory)) continue;
      std::string aside;
      for (uint32_t n = 0; aside.empty() || Engine.FileExists(aside, Memory); ++n)
        aside = f->FileName + ".old" + std::to_string(n);
      // A failure is the table file's own, named as its other errors are.
      const int32_t result = Engine.RenameFile(f->FileName, Memory, aside);
      if (result < 0) f->RaiseFileError(static_cast<uint16_t>(-static_cast<int64_t>(result)));
      Moved.emplace_back(f->FileName, aside);
    }
  }
  // The new table stands: the old files go (one that will not stays under its free name).
  void Drop() {
    for (const auto& [name, aside] : Moved) Engine.DeleteFile(aside, Memory);
    Moved.clear();
  }
  void PutBack() {
    for (auto it = Moved.rbegin(); it != Moved.rend(); ++it) Engine.RenameFile(it->second, Memory, it->first);
    Moved.clear();
  }

 private:
  TDataEngine& Engine;
  bool Memory;
  std::vector<std::pair<std::string, std::string>> Moved;  // the table file, where it stands aside
};

}  // namespace

std::unique_ptr<TDirectoryTable> CreateDataTable(TDataDirectory& directory, const std::string& tableName,
                                                 bool exclusive, uint8_t option, bool readOnly) {
  return std::make_unique<TDataTable>(&directory, tableName, exclusive, option, readOnly);
}

TDataTable::TDataTable(TDataDirectory* directory, std::string tableName, bool exclusive, uint8_t option,
                       bool readOnly)
    : Directory(directory),
      TableName(ToShortString(RemoveFileExt(Trim(tableName), directory->GetEngine()->TableDataExtension))),
      Option(option),
      Exclusive(exclusive),
      ReadOnly(readOnly), Password(directory->GetSession()), Journal(directory->GetEngine()) {
  TDataEngine* engine = GetEngine();
  Data = std::make_unique<TDataFile>(engine, this);
  Index = std::make_unique<TIndexFile>(engine, this);
  Blob = std::make_unique<TBlobFile>(engine, this);
  LockedRecords.SetSize(8192);
  DeferredUnlocks.SetSize(8192);
  const uint64_t semaphores = engine->Limits.MaxSemaphoreNumber;
  Semaphores.SetSize(static_cast<int32_t>(semaphores != 0 && semaphores < 65536 ? semaphores : 1024));
}

TDataTable::~TDataTable() {
  if (!Open) return;
  // The directory frees a table only outside its transaction; should a failed rollback have
  // left the flag, the table still closes, and its deferred locks go with the rest.
  InTrans = false;
  OpenCount = 0;
  try {
    CloseFiles(true);
  } catch (...) {
    // A destructor cannot report. A write that failed leaves the files open: they are closed
    // here without it, and every lock is released all the same.
    try {
      ReleaseAndCloseFiles();
    } catch (...) {
    }
  }
}

TDataSession* TDataTable::GetSession() const { return Directory->GetSession(); }
TDataEngine* TDataTable::GetEngine() const { return Directory->GetEngine(); }
std::string TDataTable::GetDatabaseName() const { return Directory->GetDatabaseName(); }
bool TDataTable::IsRemote() const { return GetSession()->IsRemote(); }
bool TDataTable::ForceBufferFlush() const { return GetSession()->GetForceBufferFlush(); }

void TDataTable::RaiseTableError(uint16_t code) const {
  RaiseError(GetEngine(), code, {}, {}, GetDatabaseName(), TableName);
}

void TDataTable::IncUseCount() {
  if (UseCount == std::numeric_limits<uint16_t>::max()) RaiseTableError(VARURU_OSEMFILE);
  ++UseCount;
}

void TDataTable::DecUseCount() {
  if (UseCount > 0) --UseCount;
}

bool TDataTable::ChangeLockCovered() const { return InTrans || Directory->InTransaction(); }

// ---- Files ------------------------------------------------------------------------------------

void TDataTable::SetFileNames(bool opening) {
  const TDataEngine* e = GetEngine();
  const std::string& dataExt = e->TableDataExtension;
  const bool memory = Directory->IsMemory();
  auto set = [&](TEngineFile& f, const std::string& ext) {
    f.FileName = Directory->GetDirectory() + ForceFileExt(TableName, dataExt, ext);
    f.Exclusive = Exclusive;
    f.ReadOnly = ReadOnly;
    f.InMemory = memory;
    f.Temporary = opening && (Temporary || (Option & TableOptionTemporary) != 0);
    f.CreateNew = false;
    f.MemoryFirst = MemoryFirst && !memory;
  };
  set(*Data, e->TableDataExtension);
  set(*Index, e->TableIndexExtension);
  set(*Blob, e->TableBlobExtension);
}

std::string TDataTable::BackupIndexName(const std::string& directory) const {
  const TDataEngine* e = GetEngine();
  return DirectoryPath(directory) + ForceFileExt(TableName, e->TableDataExtension, e->TableIndexBackupExtension);
}

void TDataTable::OpenTable() {
  if (OpenCount == std::numeric_limits<uint16_t>::max()) RaiseTableError(VARURU_OSEMFILE);
  ++OpenCount;
  FilesOpenedNow = !Open;
  if (Open) return;
  Open = true;
  if (IsRemote()) return;
  try {
    IndexFileRecreated = false;
    FilesWritten = false;
    SetFileNames(true);
    SettleSwap();
    OpenFiles();
    if (!Exclusive && !ReadOnlyAttribute) Entry = Directory->GetLocks()->FindOrAddTable(TableName);
    if (CheckJournal()) {
      // The headers and definitions were read and checked before the journal put its bytes
      // back: they are read and checked again (the sizes of pages and blocks, the
      // definitions), of what the files hold now. The files stay open: an exclusive open
      // keeps every other opener out throughout.
      OpenFiles();
    }
    if (Journaled()) {
      Data->TrackWrittenUnits(true);
      Index->TrackWrittenUnits(true);
      if (BlobOpen()) Blob->TrackWrittenUnits(true);
    }
  } catch (...) {
    // Nothing was changed yet, so nothing is written: the files close, the opener goes.
    if (OpenCount > 0) --OpenCount;
    try {
      ReleaseAndCloseFiles();
    } catch (...) {
    }
    throw;
  }
}

void TDataTable::OpenFiles() {
  Data->OpenFile();
  // Every process names the journal after the data file's spelling on disk, so that one
  // look-up of that exact name finds it whatever case each opener gave. A temporary table
  // keeps no journal: its folder is not searched for it.
  if (Temporary || (Option & TableOptionTemporary) != 0)
    JournalName.clear();
  else
    JournalName = TableJournalPath(os::ActualPath(Data->FileName).value_or(Data->FileName));
  try {
    Index->OpenFile();
  } catch (const EVARURUEngineError& e) {
    if (e.ErrorCode != VARURU_OSENOENT) throw;
    RecreateIndexFile();
  }
  if (HasBlobFields()) Blob->OpenFile();
  ReadOnly = Data->ReadOnly || Index->ReadOnly || (BlobOpen() && Blob->ReadOnly);
  ReadOnlyAttribute = Data->ReadOnlyAttribute || Index->ReadOnlyAttribute || (BlobOpen() && Blob->ReadOnlyAttribute);
  if (ReadOnlyAttribute) ReadOnly = true;
}

void TDataTable::RecreateIndexFile() {
  // New-only: of two openers that both found the file missing, the second opens the one the
  // first made instead of emptying it.
  Index->CreateNew = true;
  try {
    Index->CreateFile();
  } catch (const EVARURUEngineError& e) {
    Index->CreateNew = false;
    if (e.ErrorCode != VARURU_OSEACCES || !Index->FileExists()) throw;
    Index->OpenFile();
    return;
  }
  Index->CreateNew = false;
  IndexFileRecreated = true;
  struct TNoJournal {
    bool& Off;
    ~TNoJournal() { Off = false; }
  } noJournal{JournalOff = true};
  try {
    // Without a primary index no cursor could read the table; the RecordID index serves until
    // the indexes are rebuilt.
    if (Index->GetIndexDefinitionPtr(0)->KeyFieldCount == 0)
      Index->SetIndexDefinition(0, TIndexDefinition::DefaultPrimary());
    if (Index->GetIndexDefinitionPtr(TextIndexSlot)->Name.empty())
      Index->SetIndexDefinition(TextIndexSlot, TIndexDefinition::TextIndex());
    Index->WriteHeader(true);
    Index->WriteIndexDefinitions(true);
  } catch (...) {
    Index->CloseFile();
    throw;
  }
  Index->CloseFile();
  Index->OpenFile();
}

void TDataTable::CloseTable(bool discard) {
  if (!Open) return;
  if (OpenCount > 0) --OpenCount;
  if (OpenCount > 0 || InTrans) return;
  CloseFiles(discard);
}

void TDataTable::CloseFiles(bool discard) {
  if (!IsRemote() && Exclusive && !ReadOnly) {
    if (Temporary && discard)
      DiscardBuffers(true, false, false);
    else
      FlushBuffers(true, false, false, false, false);  // a failure keeps the files open, unwritten work kept
  }
  ReleaseAndCloseFiles();
}

void TDataTable::ReleaseAndCloseFiles() {
  TFirstFailure failures;
  failures.Run([&] { UnlockAllRecords(true); });
  failures.Run([&] { UnlockAllRecords(false); });
  if (!IsRemote()) {
    failures.Run([&] { UnlockAllSemaphores(); });
    if (Entry != nullptr) {
      failures.Run([&] { Entry->ReadUnlock(); });
      failures.Run([&] { Entry->WriteUnlock(!ChangeLockCovered()); });
    }
    // A change still open here did not finish: its journal stays for recovery. A journal kept
    // between changes (or left empty by a killed writer) stays while other handles, of this
    // process or others, have the table open, for their changes; the last one takes it away.
    Journal.Abandon();
    Journal.LetGoKept();
    if (Journaled() && !Directory->GetLocks()->NoLockFile() && TableJournalSize(JournalPath()) == 0u &&
        Data->OnlyOpener())
      RemoveEmptyTableJournal(JournalPath());
    CommitGroup = 0;
    Index->CloseFile();
    Blob->CloseFile();
    Data->CloseFile();
    IndexFileRecreated = false;
  }
  Entry = nullptr;
  Open = false;
  failures.Rethrow();
}

void TDataTable::CreateTable(const TTableCreateInfo& info, const std::function<void()>& complete) {
  if (OpenCount == std::numeric_limits<uint16_t>::max()) RaiseTableError(VARURU_OSEMFILE);
  ++OpenCount;
  Open = true;
  if (IsRemote()) return;
  FilesWritten = false;
  SetFileNames(false);
  std::vector<TEngineFile*> made;
  struct TNoJournal {
    bool& Off;
    ~TNoJournal() { Off = false; }
  } noJournal{JournalOff = true};
  TReplacedFiles replaced(*GetEngine(), Directory->IsMemory());
  try {
    // A journal of files of this name that are gone is no longer anyone's.
    if (!Temporary) SettleJournal(false);
    if (!Temporary) replaced.StepAside({Data.get(), Index.get(), Blob.get()});
    for (TEngineFile* f : {static_cast<TEngineFile*>(Data.get()), static_cast<TEngineFile*>(Index.get()),
                           static_cast<TEngineFile*>(Blob.get())})
      f->CreateNew = Temporary;
    Data->CreateFile();
    made.push_back(Data.get());
    if (Temporary)
      JournalName.clear();
    else
      JournalName = TableJournalPath(os::ActualPath(Data->FileName).value_or(Data->FileName));
    TMD5Digest block{};
    if (info.Encrypted) {
      GetSession()->AddPassword(info.Password);
      block = MakePasswordDigest(info.Password);
    }
    Data->SetTableInfo(info.LocaleID, info.UserMajorVersion, info.UserMinorVersion, info.Encrypted, block,
                       info.Description, info.IndexPageSize, info.BlobBlockSize, info.LastAutoInc);
    Data->BuildHeader(info.Fields);
    Data->WriteHeader(true);
    Data->WriteFieldDefinitions();

    Index->CreateFile();
    made.push_back(Index.get());
    Index->ValidatePrimaryIndex(info.Indexes.empty() ? TIndexDefinition::DefaultPrimary() : info.Indexes[0]);
    for (size_t i = 1; i < info.Indexes.size(); ++i) Index->ValidateSecondaryIndex(info.Indexes[i]);
    Index->SetIndexDefinition(TextIndexSlot, info.TextIndex);
    Index->WriteHeader(true);
    Index->WriteIndexDefinitions(true);

    if (HasBlobFields()) {
      Blob->CreateFile();
      made.push_back(Blob.get());
      Blob->WriteHeader(true);
    }
    if (complete) complete();
  } catch (...) {
    // No half-made table stays behind: what this call made goes again.
    for (TEngineFile* f : made) {
      f->CloseFile();
      try {
        f->DeleteFile();
      } catch (...) {
      }
    }
    Data->CloseFile();
    Index->CloseFile();
    Blob->CloseFile();
    replaced.PutBack();
    if (OpenCount > 0) --OpenCount;
    Open = false;
    throw;
  }
  replaced.Drop();
}

void TDataTable::DeleteTable() {
  if (IsRemote()) return;
  SetFileNames(false);
  SettleJournal(false);
  // The data file is the table: when it cannot go, nothing goes. An index file that is missing
  // needs no deleting (an open would have made a new one). All files step aside before any
  // goes: one that will not move (held open elsewhere) brings the others back, so the table
  // goes whole or not at all.
  if (!Data->FileExists()) Data->RaiseFileError(VARURU_OSENOENT);
  TReplacedFiles gone(*GetEngine(), Directory->IsMemory());
  gone.StepAside({Data.get(), Index.get(), Blob.get()});
  gone.Drop();
}

void TDataTable::RenameTable(const std::string& targetDirectory, const std::string& newName, bool toBackup) {
  if (IsRemote()) return;
  TDataEngine* e = GetEngine();
  SetFileNames(false);
  SettleSwap();  // before the data file is looked for: a crashed swap ends first
  if (!Data->FileExists()) Data->RaiseFileError(VARURU_OSENOENT);
  SettleJournal(true);
  SetFileNames(false);
  const std::string target = DirectoryPath(targetDirectory);
  struct TStep {
    TEngineFile* File;
    const std::string* Extension;
    const std::string* BackupExtension;
  };
  const TStep steps[] = {{Data.get(), &e->TableDataExtension, &e->TableDataBackupExtension},
                         {Index.get(), &e->TableIndexExtension, &e->TableIndexBackupExtension},
                         {Blob.get(), &e->TableBlobExtension, &e->TableBlobBackupExtension}};
  struct TDone {
    TEngineFile* File;
    std::string OldName;
  };
  std::vector<TDone> done;
  try {
    for (const TStep& s : steps) {
      if (!s.File->FileExists()) continue;
      const std::string name =
          target + ForceFileExt(newName, e->TableDataExtension, toBackup ? *s.BackupExtension : *s.Extension);
      if (toBackup && e->FileExists(name, s.File->InMemory)) {
        TEngineFile old(e);
        old.FileName = name;
        old.InMemory = s.File->InMemory;
        old.DeleteFile();
      }
      std::string oldName = s.File->FileName;
      s.File->RenameFile(name);
      done.push_back({s.File, std::move(oldName)});
    }
  } catch (...) {
    // The table keeps one name: the files already renamed get their old names back.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      try {
        it->File->RenameFile(it->OldName);
      } catch (...) {
      }
    }
    throw;
  }
}

void TDataTable::EmptyTable() {
  if (!Open || IsRemote()) return;
  try {
    if (Data->IsOpen) Data->EmptyFile();
    if (Index->IsOpen) Index->EmptyFile();
    if (BlobOpen()) Blob->EmptyFile();
  } catch (...) {
    // A file that could not be emptied leaves none emptied: the journal puts back those
    // already cut, rather than a data file without records beside an index full of keys.
    if (Journal.IsActive() && !InTrans && CommitGroup == 0) RollBackChange(false);
    throw;
  }
  DiscardBuffers(true, false, false);
}

void TDataTable::EmptyIndexFile() {
  if (!Index->IsOpen) return;
  Index->EmptyFile();
  Index->FreeBuffers();
}

void TDataTable::BackupIndexFile(const std::string& directory) {
  FlushBuffers(false, false, false, false, false);
  const std::string name = BackupIndexName(directory);
  try {
    Index->CompressToNamedFile(name, Directory->IsMemory(), IndexBackupLevel);
  } catch (...) {
    // A cut-short image is no image of the index file: it must never be restored over it.
    GetEngine()->DeleteFile(name, Directory->IsMemory());
    throw;
  }
}

void TDataTable::RestoreIndexFile(const std::string& directory, bool keep, bool deleteBackup) {
  TDataEngine* e = GetEngine();
  const bool memory = Directory->IsMemory();
  const std::string name = BackupIndexName(directory);
  if (!keep) {
    // The whole index file changes: all of it goes into the journal first.
    BeforeFileWrite(*Index, 0, UINT64_MAX, nullptr);
    Index->DecompressFromNamedFile(name, memory);
    if (Journal.IsActive() && !InTrans) {
      if (DurableChange) Index->Flush();
      FinishChange();
    }
    // What the object held of the file is stale now.
    Index->FreeBuffers();
    Index->ReadHeader();
    Index->ReadIndexDefinitions();
  }
  TEngineFile backup(e);
  backup.FileName = name;
  backup.InMemory = memory;
  if (deleteBackup) {
    backup.DeleteFile();
    return;
  }
  const std::string own = BackupIndexName(Directory->GetDirectory());
  if (LocaleCompare(0, own, name, true) == 0) return;
  // Moved into the table's own directory: the image is copied as it is (level 0), so that it
  // stays an image of the index file.
  backup.OpenFile();
  try {
    backup.CompressToNamedFile(own, memory, 0);
  } catch (...) {
    backup.CloseFile();
    throw;
  }
  backup.CloseFile();
  backup.DeleteFile();
}

// ---- Brackets ---------------------------------------------------------------------------------

bool TDataTable::BeginRead() {
  if (Entry == nullptr || TableLocked || Entry->GetLockState() != 0) return false;
  Entry->ReadLock();
  try {
    CheckJournal();
    return RefreshHeaders();
  } catch (...) {
    // No bracket is left held behind a failure; the re-read's failure is the one reported.
    try {
      Entry->ReadUnlock();
    } catch (...) {
    }
    throw;
  }
}

void TDataTable::EndRead() {
  if (Entry == nullptr || TableLocked || (Entry->GetLockState() & TDataTableLocks::lsRead) == 0) return;
  Entry->ReadUnlock();
}

bool TDataTable::BeginWrite() {
  TakeWriteFailures();  // what failed before this bracket was settled then
  if (Entry == nullptr || TableLocked) return false;
  // A bracket inside this one keeps its state; a new one proves its own.
  if ((Entry->GetLockState() & TDataTableLocks::lsWrite) == 0) BracketOwnsChangeLock = false;
  const bool withChange = !ChangeLockCovered();
  if (!Entry->WriteLock(withChange)) return false;
  try {
    // In a transaction no other process may begin a change: a journal was met at its start.
    if (withChange) CheckJournal();
    const bool changed = RefreshHeaders();
    // The lock is this bracket's since the headers were read: the change's journal takes them,
    // and the units read from here on, from memory instead of reading them again.
    BracketOwnsChangeLock = withChange;
    if (withChange) KeepHeaderImages();
    return changed;
  } catch (...) {
    try {
      Entry->WriteUnlock(withChange);
    } catch (...) {
    }
    throw;
  }
}

void TDataTable::EndWrite() {
  if (Entry == nullptr || TableLocked) {
    // Without a lock bracket a change runs on until a flush. A write that failed inside this
    // bracket (the cache writing units back before the operation's flush, say) leaves the
    // operation half done in the cache and maybe in the files: both go back to the last flush.
    if (TakeWriteFailures() && !InTrans && CommitGroup == 0) RollBackChange(false);
    return;
  }
  TakeWriteFailures();
  BracketOwnsChangeLock = false;
  // A change that did not reach the end of its flush is undone before others may look.
  if (Journal.IsActive() && !InTrans && CommitGroup == 0) RollBackChange(false);
  Entry->WriteUnlock(!ChangeLockCovered());
}

bool TDataTable::KeepsUndoImages() const {
  return InTrans ||
         (BracketOwnsChangeLock && Entry != nullptr && (Entry->GetLockState() & TDataTableLocks::lsChange) != 0);
}

bool TDataTable::RefreshHeaders() {
  if (!Open || IsRemote() || !Data->IsOpen) return false;
  const bool blob = BlobOpen();
  // Each drop follows the read of that file's header under the lock held now: the header's
  // copy stays for the journal (FreeBuffers(true)).
  if (Index->IsOpen && Index->RefreshHeader()) {
    // The index changes with the data: the data header is taken anew even when its counter
    // did not move.
    Index->FreeBuffers(true);
    Data->ReadHeader();
    Data->FreeBuffers(true);
    if (blob && Blob->RefreshHeader()) Blob->FreeBuffers(true);
    return true;
  }
  if (Data->RefreshHeader()) {
    Data->FreeBuffers(true);
    if (blob && Blob->RefreshHeader()) Blob->FreeBuffers(true);
    return true;
  }
  if (blob && Blob->RefreshHeader()) {
    Blob->FreeBuffers(true);
    return true;
  }
  return false;
}

uint32_t TDataTable::GetDataChangeCount() { return Data->GetChangeCount(); }
uint32_t TDataTable::GetIndexChangeCount() { return Index->GetChangeCount(); }
uint32_t TDataTable::GetBlobChangeCount() { return HasBlobFields() ? Blob->GetChangeCount() : 0; }

// ---- Transactions -----------------------------------------------------------------------------

void TDataTable::StartTransaction() {
  if (ReadOnly || InTrans) return;
  if (!IsRemote()) {
    if (Exclusive) FlushBuffers(false, false, false, false, false);
    CheckJournal();
    if (Entry != nullptr) Entry->MarkChangeLock(true);
    RefreshHeaders();
    KeepHeaderImages();
  }
  InTrans = true;
}

void TDataTable::CommitTransaction(bool forceFlush, bool end) {
  if (ReadOnly || !InTrans) return;
  InTrans = false;
  CommitRunning = true;
  try {
    FlushBuffers(end && CommitGroup == 0, false, forceFlush, false, false);
  } catch (...) {
    // The transaction goes on, its changes still in the cache: the directory keeps it open
    // for a rollback or another commit.
    CommitRunning = false;
    InTrans = true;
    throw;
  }
  CommitRunning = false;
  if (!end) InTrans = true;
  if (CommitGroup != 0) {
    // The rest waits for the commit record's removal (EndCommitGroup).
    GroupCommitted = true;
    GroupEnd = end;
    return;
  }
  UnlockAllRecords(true);
}

std::string TDataTable::GetJournalPath() const {
  return Journaled() && InTrans ? JournalPath() : std::string();
}

std::string TDataTable::JournalPath() const {
  if (Open && !JournalName.empty()) return JournalName;
  return TableJournalPath(os::ActualPath(Data->FileName).value_or(Data->FileName));
}

void TDataTable::SetCommitGroup(uint64_t id) {
  CommitGroup = id;
  GroupCommitted = false;
  GroupEnd = false;
}

void TDataTable::EndCommitGroup(bool committed) {
  if (CommitGroup == 0) return;
  CommitGroup = 0;
  if (!GroupCommitted) return;
  GroupCommitted = false;
  if (!committed) {
    if (Journal.IsActive()) RollBackChange(true);
    InTrans = true;
    return;
  }
  TFirstFailure failures;
  failures.Run([&] { FinishChange(); });
  if (GroupEnd) {
    failures.Run([&] { Data->TrimBuffers(); });
    failures.Run([&] { Index->TrimBuffers(); });
    if (BlobOpen()) failures.Run([&] { Blob->TrimBuffers(); });
  }
  failures.Run([&] { UnlockAllRecords(true); });
  failures.Rethrow();
}

void TDataTable::RollbackTransaction() {
  if (ReadOnly || !InTrans) return;
  InTrans = false;
  TFirstFailure failures;
  if (!IsRemote()) failures.Run([&] { DiscardBuffers(true, true, true); });
  failures.Run([&] { UnlockAllRecords(true); });
  failures.Rethrow();
}

// ---- Buffers ----------------------------------------------------------------------------------

void TDataTable::FlushBuffers(bool trim, bool writeDataHeader, bool force, bool writeBlobHeader,
                              bool writeIndexHeader) {
  if (ReadOnly || !Open || IsRemote()) return;
  if (InTrans) {
    MarkHeadersChanged(writeDataHeader, writeIndexHeader, writeBlobHeader);
    return;
  }
  const bool toDevice = force || ForceBufferFlush();
  if (toDevice) DurableChange = true;
  // What was announced belongs to this flush's change alone.
  struct TAnnouncedGo {
    TDataTable& T;
    ~TAnnouncedGo() {
      T.Data->ForgetAnnounced();
      T.Index->ForgetAnnounced();
      T.Blob->ForgetAnnounced();
    }
  } announcedGo{*this};
  try {
    AnnounceFlush();
    // Units before headers: whoever sees a header's new counter finds the units it counts.
    // With a journal the order only matters to readers that take no lock.
    if (Data->IsOpen) {
      bool wrote = Data->FlushBuffers();
      wrote = Data->WriteFieldDefinitions() || wrote;
      wrote = Data->WriteHeader(writeDataHeader) || wrote;
      if ((wrote && toDevice) || (Journal.IsActive() && DurableChange)) Data->Flush();
    }
    if (Index->IsOpen) {
      bool wrote = Index->FlushBuffers();
      wrote = Index->WriteIndexDefinitions(writeIndexHeader) || wrote;
      wrote = Index->WriteHeader(writeIndexHeader) || wrote;
      if ((wrote && toDevice) || (Journal.IsActive() && DurableChange)) Index->Flush();
    }
    if (BlobOpen()) {
      bool wrote = Blob->FlushBuffers();
      wrote = Blob->WriteHeader(writeBlobHeader) || wrote;
      if ((wrote && toDevice) || (Journal.IsActive() && DurableChange)) Blob->Flush();
    }
    // In a commit over several tables the journal stays until every table is written.
    if (CommitGroup == 0) FinishChange();
  } catch (...) {
    RollBackChange(CommitRunning || Exclusive);
    throw;
  }
  // Trimmed only now: a failure above may need every unit it wrote still in the cache.
  if (trim) {
    if (Data->IsOpen) Data->TrimBuffers();
    if (Index->IsOpen) Index->TrimBuffers();
    if (BlobOpen()) Blob->TrimBuffers();
  }
}

// ---- The journal ------------------------------------------------------------------------------

void TDataTable::AnnounceFlush() {
  // Units per file: a flush of more writes so much that one journal write more or less does
  // not count, and its images are made batch by batch as it writes.
  constexpr size_t MaxAnnouncedUnits = 64;
  if (!Journaled() || !Data->IsOpen) return;
  // Flushed one file after the other, the data file's units and header would go out before
  // the index file's units are announced, and the journal would take two writes (its header
  // with the data file's entries, then the index's). Announced all at once before the first
  // write, the header and every file's entries go out with one write, still before any byte
  // they cover changes; each file's flush then finds its units announced.
  const bool index = Index->IsOpen && Index->PrepareAnnouncement(MaxAnnouncedUnits);
  const bool blob = BlobOpen() && Blob->PrepareAnnouncement(MaxAnnouncedUnits);
  if (!index && !blob) return;  // the data file's flush journals its own with the header
  const bool data = Data->PrepareAnnouncement(MaxAnnouncedUnits);
  // A failure counts as the failed write its own flush would have met (the bracket's end sees
  // it as such).
  auto failed = [&] {
    for (TTableFile* f : {static_cast<TTableFile*>(Data.get()), static_cast<TTableFile*>(Index.get()),
                          static_cast<TTableFile*>(Blob.get())})
      f->AnnouncementFailed();
  };
  try {
    BeginFileWrites();
    if (data) Data->AnnouncePrepared();
    if (index) Index->AnnouncePrepared();
    if (blob) Blob->AnnouncePrepared();
  } catch (...) {
    try {
      EndFileWrites(false);
    } catch (...) {
      // The announcement's own failure is the one reported.
    }
    failed();
    throw;
  }
  try {
    EndFileWrites(true);
  } catch (...) {
    failed();
    throw;
  }
}

bool TDataTable::TakeWriteFailures() {
  bool failed = Data->TakeWriteFailure();
  failed = Index->TakeWriteFailure() || failed;
  return Blob->TakeWriteFailure() || failed;
}

bool TDataTable::Journaled() const {
  return Open && !JournalOff && TableJournalsEnabled() && !ReadOnly && !Temporary && (Option & TableOptionTemporary) == 0 &&
         !Directory->IsMemory() && !IsRemote();
}

TJournalFiles TDataTable::JournalFiles() {
  return {Data.get(), Index->IsOpen ? Index.get() : nullptr, BlobOpen() ? Blob.get() : nullptr};
}

void TDataTable::KeepHeaderImages() {
  if (!Journaled()) return;
  // The headers were just read under the change lock, which the transaction holds until its
  // commit (the write bracket until its end): the journal takes them from these copies instead
  // of reading them again. Only the files RefreshHeaders reads.
  if (Data->IsOpen) Data->KeepHeaderUndoImage();
  if (Index->IsOpen) Index->KeepHeaderUndoImage();
  if (BlobOpen()) Blob->KeepHeaderUndoImage();
}

void TDataTable::BeginJournal() {
  if (Journal.IsActive()) return;
  if (!CommitRunning && !KeepsUndoImages()) {
    // Neither a transaction nor this bracket holds the change lock since the copies were
    // read: the files are read.
    for (TTableFile* f : {static_cast<TTableFile*>(Data.get()), static_cast<TTableFile*>(Index.get()),
                          static_cast<TTableFile*>(Blob.get())})
      f->ForgetHeaderUndoImage();
  }
  // Every write of a table file comes after BeforeFileWrite or EndFileWrites(true): the
  // journal's header may wait for the first of them.
  Journal.Begin(JournalPath(), JournalFiles(), CommitGroup, DurableChange || ForceBufferFlush(), true);
  DurableChange = DurableChange || ForceBufferFlush();
}

void TDataTable::BeginFileWrites() {
  if (!Journaled()) return;
  BeginJournal();
  Journal.Hold();
}

void TDataTable::EndFileWrites(bool proceed) { Journal.Release(proceed); }

void TDataTable::BeforeFileWrite(TBufferedFile& file, uint64_t position, uint64_t count, const void* bytes) {
  if (!Journaled()) return;
  BeginJournal();
  const size_t kind = &file == Data.get() ? 0 : (&file == Index.get() ? 1 : 2);
  Journal.Cover(kind, position, count, static_cast<const uint8_t*>(bytes));
}

void TDataTable::FinishChange() {
  DurableChange = false;
  if (!Journal.IsActive()) return;
  Journal.End(true);
  for (TTableFile* f : {static_cast<TTableFile*>(Data.get()), static_cast<TTableFile*>(Index.get()),
                        static_cast<TTableFile*>(Blob.get())})
    if (f->IsOpen) f->TrackWrittenUnits(true);
}

std::array<uint32_t, JournalFileCount> TDataTable::StoredChangeCounters() {
  std::array<uint32_t, JournalFileCount> counters{};
  if (Data->IsOpen) counters[0] = Data->ReadStoredChangeCount();
  if (Index->IsOpen) counters[1] = Index->ReadStoredChangeCount();
  if (BlobOpen()) counters[2] = Blob->ReadStoredChangeCount();
  return counters;
}

void TDataTable::RaiseChangeCounters(const std::array<uint32_t, JournalFileCount>& before) {
  TTableFile* files[] = {Data.get(), Index.get(), BlobOpen() ? Blob.get() : nullptr};
  for (size_t k = 0; k < JournalFileCount; ++k) {
    TTableFile* f = files[k];
    if (f == nullptr || !f->IsOpen) continue;
    const uint32_t restored = f->ReadStoredChangeCount();
    uint32_t next = std::max(before[k], restored) + 1;
    if (next == before[k] || next == restored) ++next;  // past a wrap
    f->WriteStoredChangeCount(next);
    if (ForceBufferFlush()) f->Flush();
  }
}

void TDataTable::RollBackChange(bool keepCache) noexcept {
  DurableChange = false;
  if (!Journaled()) return;  // written in place: the failed units stay changed in the cache
  bool cacheKept = false;
  try {
    if (!Journal.IsActive()) {
      // The journal could not even be begun: no byte of the change reached the files.
      cacheKept = keepCache;
    } else {
      // The files go back under the copies the flush kept of what it wrote.
      Data->DropUndoImages();
      Index->DropUndoImages();
      Blob->DropUndoImages();
      const auto before = StoredChangeCounters();
      // What the failed change wrote goes back; its counters move past every state seen.
      std::array<uint32_t, JournalFileCount> held{Data->GetChangeCount(), Index->GetChangeCount(),
                                                  BlobOpen() ? Blob->GetChangeCount() : 0};
      std::array<uint32_t, JournalFileCount> seen{};
      for (size_t k = 0; k < JournalFileCount; ++k) seen[k] = std::max(before[k], held[k]);
      Journal.RollBack();
      RaiseChangeCounters(seen);
      const auto now = StoredChangeCounters();
      if (keepCache) {
        bool all = Data->RemarkWrittenUnits();
        all = (!Index->IsOpen || Index->RemarkWrittenUnits()) && all;
        all = (!BlobOpen() || Blob->RemarkWrittenUnits()) && all;
        if (all) {
          // The cache holds the whole change again; the headers are written with it.
          Data->AdoptChangeCount(now[0]);
          if (Index->IsOpen) Index->AdoptChangeCount(now[1]);
          if (BlobOpen()) Blob->AdoptChangeCount(now[2]);
          cacheKept = true;
        }
      }
    }
  } catch (...) {
    // The files could not be put back: the journal stays for whoever opens the table next.
    Journal.Abandon();
  }
  if (cacheKept) return;
  try {
    DiscardBuffers(true, true, true);
  } catch (...) {
    // The next bracket re-reads the headers.
  }
}

bool TDataTable::RecoverJournal() {
  const auto before = StoredChangeCounters();
  const TJournalOutcome outcome =
      RecoverTableJournal(GetEngine(), JournalPath(), JournalFiles(), ForceBufferFlush(),
                          [&](const std::string& line) { Directory->DoLog(line); });
  if (outcome == TJournalOutcome::Blocked) RaiseJournalError(VARURU_OSEACCES);
  if (outcome != TJournalOutcome::Applied) return false;
  RaiseChangeCounters(before);
  DiscardBuffers(false, true, true);
  return true;
}

void TDataTable::RaiseJournalError(uint16_t code) const {
  RaiseError(GetEngine(), code, {}, {}, GetDatabaseName(), JournalPath());
}

bool TDataTable::CheckJournal() {
  if (!Open || IsRemote() || Directory->IsMemory() || Journal.IsActive() || JournalOff) return false;
  if (Temporary || (Option & TableOptionTemporary) != 0) return false;
  const std::string path = JournalPath();
  const std::optional<uint64_t> size = TableJournalSize(path);
  if (!size) return false;
  if (*size == 0) {
    // A journal kept between changes holds none. One left behind by a writer that has gone
    // is cleared away by an exclusive opener.
    if (Entry == nullptr && !ReadOnly && !Journal.HasKept() && !Directory->GetLocks()->NoLockFile()) RecoverJournal();
    return false;
  }
  if (ReadOnly || Directory->GetLocks()->NoLockFile()) {
    // Nothing here may write the files back; opening them as they are could show a change
    // half made. Only a journal whose writer lives (a table-locked writer) lets the reader in.
    if (TableJournalLive(path)) return false;
    RaiseJournalError(VARURU_OSEACCES);
  }
  if (Entry == nullptr || (Entry->GetLockState() & TDataTableLocks::lsWrite) != 0) {
    // Exclusive (nobody else has the files open) or under the write lock already.
    return RecoverJournal();
  }
  const bool hadRead = (Entry->GetLockState() & TDataTableLocks::lsRead) != 0;
  if (hadRead) Entry->ReadUnlock();
  bool tookChange = false;
  bool applied = false;
  try {
    tookChange = Entry->WriteLock(!ChangeLockCovered());
    applied = RecoverJournal();
  } catch (...) {
    TFirstFailure ignored;
    ignored.Run([&] { Entry->WriteUnlock(tookChange); });
    if (hadRead) ignored.Run([&] { Entry->ReadLock(); });
    throw;
  }
  Entry->WriteUnlock(tookChange);
  if (hadRead) Entry->ReadLock();
  return applied;
}

void TDataTable::SettleSwap() {
  if (IsRemote() || Directory->IsMemory() || Temporary || (Option & TableOptionTemporary) != 0) return;
  // A swap still running (its writer alive) leaves the table in use until it ends.
  if (SettleTableSwap(GetEngine(), Data->FileName) == TSwapOutcome::Live) RaiseTableError(VARURU_OSEACCES);
}

void TDataTable::SettleJournal(bool filesStay) {
  if (IsRemote() || Directory->IsMemory()) return;
  if (!Open) SetFileNames(false);
  SettleSwap();
  const std::string path = JournalPath();
  if (!os::FileExists(path)) return;
  if (filesStay) {
    if (Open) {
      CheckJournal();
    } else {
      OpenTable();
      CloseTable(false);
      SetFileNames(false);
    }
    if (!os::FileExists(path)) return;
    // A journal kept between changes holds none: it goes before the files change names.
    if (TableJournalSize(path).value_or(0) == 0 && DiscardTableJournal(path)) return;
  } else if (DiscardTableJournal(path)) {
    return;
  }
  RaiseJournalError(VARURU_OSEACCES);
}

void TDataTable::DiscardBuffers(bool trim, bool rereadHeaders, bool rereadIndexDefinitions) {
  if (!Open || IsRemote()) return;
  auto discard = [&](TTableFile& f) {
    f.FreeBuffers();
    if (trim) f.TrimBuffers();
    if (rereadHeaders) f.ReadHeader();
  };
  if (Data->IsOpen) discard(*Data);
  if (Index->IsOpen) {
    discard(*Index);
    if (rereadIndexDefinitions) Index->ReadIndexDefinitions();
  }
  if (BlobOpen()) discard(*Blob);
}

void TDataTable::FlushOSBuffers() {
  if (ReadOnly || ForceBufferFlush() || !Open || IsRemote()) return;
  if (Data->IsOpen) Data->Flush();
  if (Index->IsOpen) Index->Flush();
  if (BlobOpen()) Blob->Flush();
}

void TDataTable::MarkHeadersChanged(bool data, bool index, bool blob) {
  if (data && Data->IsOpen) Data->MarkHeaderChanged();
  if (index && Index->IsOpen) Index->MarkHeaderChanged();
  if (blob && BlobOpen()) Blob->MarkHeaderChanged();
}

// ---- Files ------------------------------------------------------------------------------------

uint64_t TDataTable::GetDataFileSize() { return Data->IsOpen ? Data->GetSize() : 0; }
uint64_t TDataTable::GetIndexFileSize() { return Index->IsOpen ? Index->GetSize() : 0; }
uint64_t TDataTable::GetBlobFileSize() { return BlobOpen() ? Blob->GetSize() : 0; }

void TDataTable::VerifyHeaders(TTableFileCursor* cursor, bool verifyOnly, bool& dataSound, bool& indexSound,
                               bool& blobSound) {
  dataSound = Data->VerifyHeader(cursor, verifyOnly);
  indexSound = Index->VerifyHeader(cursor, verifyOnly);
  blobSound = !HasBlobFields() || Blob->VerifyHeader(cursor, verifyOnly);
}

void TDataTable::ValidateHeaders() {
  Data->ValidateHeader();
  if (!IndexFileRecreated) Index->ValidateHeader();
  if (HasBlobFields()) Blob->ValidateHeader();
}

// ---- Passwords --------------------------------------------------------------------------------

template <typename Find>
TDataPassword& TDataTable::FindSessionPassword(Find find) {
  TDataSession* session = GetSession();
  for (;;) {
    if (TDataPassword* p = find(*session)) return *p;
    // The event adds a password to the session and answers whether to look again.
    if (!session->OnPassword || !session->OnPassword(session)) RaiseTableError(VARURU_NOTSUFFTABLERIGHTS);
  }
}

void TDataTable::CheckPassword(const uint8_t block[16]) {
  Password.Assign(FindSessionPassword([&](TDataSession& s) { return s.FindPasswordForBlock(block); }));
}

TMD5Digest TDataTable::MakePasswordDigest(const std::string& password) {
  Password.Assign(FindSessionPassword([&](TDataSession& s) { return s.FindPasswordObject(password); }));
  return Password.EncryptedDigest();
}

void TDataTable::SetTableInfo(uint32_t localeID, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                              const std::string& password, const std::string& description, uint32_t indexPageSize,
                              uint32_t blobBlockSize, uint32_t lastAutoInc) {
  TMD5Digest block{};
  if (encrypted) block = MakePasswordDigest(password);
  Data->SetTableInfo(localeID, userMajor, userMinor, encrypted, block, description, indexPageSize, blobBlockSize,
                     lastAutoInc);
}

void TDataTable::ReadReply(void* destination, size_t count) {
  TMessageReader& reply = GetSession()->Reply();
  if (reply.Read(destination, count) != count) RaiseError(GetEngine(), VARURU_UNCOMPRESS);
}
