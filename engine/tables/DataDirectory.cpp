#include "engine/tables/DataDirectory.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/OSWrappers.h"
#include "engine/core/StringRoutines.h"
#include "engine/core/TableJournal.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/LockFile.h"
#include "engine/tables/RemoteMessage.h"
#include "platform/classlib/StringList.h"
#include "platform/os/FileSystem.h"

namespace {

TTableFactory TableFactory = nullptr;

std::string Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return std::string(s);
}

// Keeps the first failure of a series of steps that must all run.
struct TFirstFailure {
  std::exception_ptr Failure;
  template <typename Step>
  void Run(Step&& step) {
    try {
      step();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  void Rethrow() const {
    if (Failure) std::rethrow_exception(Failure);
  }
};

}  // namespace

void RegisterTableFactory(TTableFactory factory) { TableFactory = factory; }
TTableFactory GetTableFactory() { return TableFactory; }

TDataDirectory::TDataDirectory(TDataSession* session, std::string_view directory, std::string_view databaseName)
    : Session(session), DatabaseName(CopyLeft(databaseName, MaxDatabaseNameLength)),
      Memory(IsMemoryPath(DatabaseName)), Directory(ToShortString(directory)) {
  Locks = std::make_unique<TDataDirectoryLocks>(this);
  // A remote database lives on the server: no folder and no lock file here.
  if (!session->IsRemote()) {
    Locks->OpenLockFile();
    ReadOnly = Locks->NoLockFile();
  }
}

bool TDataDirectory::IsRemote() const { return Session->IsRemote(); }

void TDataDirectory::RemoteRequest(uint16_t code, const std::function<void(TMessageWriter&)>& write,
                                   const std::function<void(TMessageReader&)>& read) {
  // Backup and restore report through callbacks 4 and 5; the reply loop waits on after each.
  Session->HandleRequest(code, ServerHandle, write, read, [&](uint16_t kind) {
    TMessageReader& r = Session->Reply();
    if (kind == cbProgress) {
      const std::string file = r.ReadText();
      DoProgress(file, r.ReadU16());
      return true;
    }
    if (kind == cbLog) {
      DoLog(r.ReadText());
      return true;
    }
    return false;
  });
}

TDataDirectory::~TDataDirectory() {
  RollbackAtEnd();
  FreeStatements();
  FreeCursors();
  while (!Tables.empty()) {
    std::unique_ptr<TDirectoryTable> table = std::move(Tables.back());
    Tables.pop_back();
  }
  Locks.reset();
}

void TDataDirectory::RollbackAtEnd() noexcept {
  if (!InTrans || IsRemote()) return;
  // Nobody to report to; the rollback always ends the transaction, and whatever lock it could
  // not release goes with the lock file.
  try {
    RollbackTransaction();
  } catch (...) {
  }
}

void TDataDirectory::FreeStatements() {
  while (!Statements.empty()) {
    TDirectoryStatement* statement = Statements.back();
    Statements.pop_back();  // first, so that its own removal finds nothing
    delete statement;
  }
}

void TDataDirectory::FreeCursors() {
  while (!Cursors.empty()) {
    TDirectoryCursor* cursor = Cursors.back();
    Cursors.pop_back();
    delete cursor;
  }
}

TDataEngine* TDataDirectory::GetEngine() const { return Session->GetEngine(); }

std::string TDataDirectory::GetDatabaseName() const {
  // A remote database has no folder here: its messages name it as the server does.
  if (!IsMemory() && !Session->IsServerSession() && !Session->IsRemote()) return RemoveTrailingBackslash(Directory);
  return DatabaseName;
}

void TDataDirectory::RaiseTableError(uint16_t code, std::string_view tableName) const {
  RaiseError(GetEngine(), code, {}, {}, GetDatabaseName(), tableName);
}

std::string TDataDirectory::TableNameOf(std::string_view tableName) const {
  return RemoveFileExt(Trimmed(tableName), GetEngine()->TableDataExtension);
}

// ---- Tables in the folder ----

void TDataDirectory::GetTableNames(TStrings& list) {
  if (IsRemote()) {
    list.Clear();
    RemoteRequest(REQUEST_GETTABLENAMES, {}, [&](TMessageReader& r) {
      const uint32_t count = r.ReadU32();
      for (uint32_t i = 0; i < count; ++i) list.Add(r.ReadText());
    });
    return;
  }
  GetEngine()->FindFiles(IsMemory(), Directory + "*" + GetEngine()->TableDataExtension, false, list);
}

bool TDataDirectory::TableExists(std::string_view tableName) {
  // Open tables keep their names without the extension, so the open-table check compares
  // names without it: a table opened as "A" answers for "a.dat" too.
  if (FindTable(tableName) != nullptr) return true;
  if (IsRemote()) {
    bool exists = false;
    RemoteRequest(
        REQUEST_TABLEEXISTS, [&](TMessageWriter& w) { w.WriteText(tableName); },
        [&](TMessageReader& r) { exists = r.ReadBool(); });
    return exists;
  }
  const std::string& ext = GetEngine()->TableDataExtension;
  const std::string dataFile = Directory + ForceFileExt(Trimmed(tableName), ext, ext);
  // A swap of the table's files that a crash cut short ends first, whichever way its marker
  // says; one still running keeps the data file under its name all along.
  if (!IsMemory()) SettleTableSwap(GetEngine(), dataFile);
  return GetEngine()->FileExists(dataFile, IsMemory());
}

std::string TDataDirectory::GetTempTableName() {
  // The whole process and thread ids: a name free for this thread is then free for every
  // other thread and process too, until some thread makes the table (new-only). Within the
  // process a name is taken by any open table of it, whichever session or directory object
  // holds it: a result kept in memory is known to the engine's file registry alone, and a
  // thread may serve several sessions (two session components, a server's cached thread).
  const std::string prefix = std::to_string(GetProcessIdent()) + "_" + std::to_string(GetThreadIdent()) + "_";
  const std::string& ext = GetEngine()->TableDataExtension;
  for (uint64_t counter = 0;; ++counter) {
    std::string name = prefix + std::to_string(counter) + ext;
    if (IsRemote() || IsMemory()) {
      if (!TableExists(name)) return name;
      continue;
    }
    // Such a name has no letter but the extension's, which every process writes alike: the
    // exact name answers without a case-blind search of the folder.
    const std::string path = Directory + name;
    if (FindTable(name) == nullptr && !GetEngine()->FileRegistered(path, false) && !os::ExactFileExists(path))
      return name;
  }
}

// ---- Shared open tables ----

TDirectoryTable* TDataDirectory::FindTable(std::string_view tableName) const {
  const std::string wanted = TableNameOf(tableName);
  for (const auto& t : Tables)
    if (LocaleCompare(0, Trimmed(t->GetTableName()), wanted, true) == 0) return t.get();
  return nullptr;
}

TDataDirectory::TTableList::iterator TDataDirectory::FindListed(const TDirectoryTable* table) {
  return std::find_if(Tables.begin(), Tables.end(), [&](const auto& t) { return t.get() == table; });
}

std::unique_ptr<TDirectoryTable> TDataDirectory::MakeTable(const std::string& tableName, bool exclusive,
                                                           uint8_t option) {
  const TTableFactory factory = GetTableFactory();
  if (factory == nullptr) throw std::logic_error("no shared-table factory is registered");
  return factory(*this, tableName, exclusive, option, ReadOnly);
}

void TDataDirectory::FreeIfUnused(TTableList::iterator it) {
  const TDirectoryTable& t = **it;
  if (t.GetUseCount() > 0 || t.GetOpenCount() > 0 || t.InTransaction()) return;
  std::unique_ptr<TDirectoryTable> freed = std::move(*it);  // freed once out of the list
  Tables.erase(it);
}

TDirectoryTable* TDataDirectory::OpenTable(std::string_view tableName, bool exclusive, bool flagA, bool flagB,
                                           uint8_t option) {
  const bool countsAsUser = flagA == flagB;
  if (TDirectoryTable* t = FindTable(tableName)) {
    const bool used = t->GetUseCount() > 0 || t->GetOpenCount() > 0;
    if (used || t->InTransaction()) {
      // A table that only a transaction keeps open is free to be taken again, but exclusively
      // only when its files are held so: files the transaction keeps open shared stay open to
      // other processes, and a cursor that took them for its own would skip the record locks
      // and change checks that keep their work apart.
      const bool conflict = used ? t->GetExclusive() || exclusive : exclusive && !t->GetExclusive();
      if (conflict) RaiseTableError(VARURU_OSEACCES, t->GetTableName());
    } else {
      t->SetExclusive(exclusive);
      t->SetTableOption(option);
    }
    t->OpenTable();
    if (countsAsUser) t->IncUseCount();
    return t;
  }
  std::unique_ptr<TDirectoryTable> made = MakeTable(TableNameOf(tableName), exclusive, option);
  made->OpenTable();
  if (countsAsUser) made->IncUseCount();
  // A remote database's transaction is the server's: its tables here hold nothing to keep.
  if (InTrans && !flagB && !IsRemote()) made->StartTransaction();
  Tables.push_back(std::move(made));
  return Tables.back().get();
}

void TDataDirectory::CloseTable(TDirectoryTable*& table, bool discard, bool flagA, bool flagB) {
  const auto it = FindListed(table);
  // Not dereferenced: a table that is not listed may be long gone.
  if (it == Tables.end()) RaiseTableError(VARURU_OSENOENT, {});
  TDirectoryTable* t = it->get();
  table = nullptr;
  const bool countsAsUser = flagA == flagB;
  try {
    t->CloseTable(discard);
  } catch (...) {
    // The opener is gone all the same; the object stays listed until it is closed again or
    // the directory goes.
    if (countsAsUser) t->DecUseCount();
    throw;
  }
  if (countsAsUser) t->DecUseCount();
  FreeIfUnused(it);
}

void TDataDirectory::CloseUnusedTables() {
  TFirstFailure failures;
  for (size_t i = Tables.size(); i-- > 0;) {
    // Only what the transaction alone kept: an opener that does not count as a user still
    // has its table.
    if (i >= Tables.size() || Tables[i]->GetUseCount() > 0 || Tables[i]->GetOpenCount() > 0) continue;
    TDirectoryTable* t = Tables[i].get();
    failures.Run([&] { CloseTable(t, true, false, false); });
  }
  failures.Rethrow();
}

// ---- Create, delete and rename ----

void TDataDirectory::PrepareTableChange(const std::string& tableName) {
  if (ReadOnly) RaiseTableError(VARURU_OSEACCES, tableName);
  TDirectoryTable* t = FindTable(tableName);
  if (t == nullptr) return;
  // In use by a cursor or statement of this database, or held by its transaction (whose
  // files stay open until it ends): not to be changed under them.
  if (t->GetUseCount() > 0 || t->GetOpenCount() > 0 || t->InTransaction()) RaiseTableError(VARURU_OSEACCES, tableName);
  FreeIfUnused(FindListed(t));  // an idle object: the change runs on a fresh one
}

void TDataDirectory::CreateTable(std::string_view tableName, const std::function<void(TDirectoryTable&)>& create) {
  const std::string name = TableNameOf(tableName);
  PrepareTableChange(name);
  std::unique_ptr<TDirectoryTable> made = MakeTable(name, true, 0);
  create(*made);
}

void TDataDirectory::DeleteTable(std::string_view tableName) {
  const std::string name = TableNameOf(tableName);
  PrepareTableChange(name);
  MakeTable(name, false, 0)->DeleteTable();
}

void TDataDirectory::RenameTable(std::string_view tableName, std::string_view newName) {
  const std::string name = TableNameOf(tableName);
  PrepareTableChange(name);
  MakeTable(name, false, 0)->RenameTable(Directory, Trimmed(newName), false);
}

// ---- Transactions ----

void TDataDirectory::StartTransaction(bool noRequest) {
  if (IsRemote()) {
    // The flag follows the server's transaction (also one an SQL statement started), so that
    // callers can ask a remote database whether it is in one.
    if (!noRequest) RemoteRequest(REQUEST_STARTTRANS);
    InTrans = true;
    return;
  }
  if (ReadOnly || InTrans) return;
  Locks->TransactionLock();
  size_t enrolled = 0;
  try {
    for (; enrolled < Tables.size(); ++enrolled) Tables[enrolled]->StartTransaction();
  } catch (...) {
    // No half-started transaction: the tables that joined leave again, the lock goes.
    TFirstFailure ignored;
    while (enrolled-- > 0) ignored.Run([&] { Tables[enrolled]->RollbackTransaction(); });
    ignored.Run([&] { Locks->TransactionUnlock(); });
    throw;
  }
  InTrans = true;
}

void TDataDirectory::CommitTransaction(bool forceFlush, bool end, bool noRequest) {
  if (IsRemote()) {
    if (!noRequest) RemoteRequest(REQUEST_COMMITTRANS, [&](TMessageWriter& w) {
        w.WriteBool(forceFlush);
        w.WriteBool(end);
      });
    if (end) InTrans = false;
    return;
  }
  if (ReadOnly || !InTrans) return;
  Locks->AllTablesWriteLock();
  // Over several tables the commit is one commit record (engine/core/TableJournal.h): made
  // before the first table is written, removed once all are; its removal is the commit.
  std::vector<TDirectoryTable*> group;
  std::vector<std::string> journals;
  for (const auto& t : Tables) {
    std::string path = t->GetJournalPath();
    if (path.empty()) continue;
    group.push_back(t.get());
    journals.push_back(std::move(path));
  }
  const bool durable = forceFlush || Session->GetForceBufferFlush();
  uint64_t id = 0;
  try {
    if (group.size() > 1) {
      const uint64_t made = NewCommitId();
      WriteCommitRecord(GetEngine(), Directory, made, journals, durable);
      id = made;
      for (TDirectoryTable* t : group) t->SetCommitGroup(id);
    }
    for (size_t i = Tables.size(); i-- > 0;) Tables[i]->CommitTransaction(forceFlush, end);
    if (id != 0) RemoveCommitRecord(GetEngine(), Directory, id, durable);
  } catch (...) {
    // The transaction stays open; the commit's own lock does not. The tables already written
    // are put back first, and only then may the record go (a journal whose record is gone
    // counts as committed). Failures on the way would hide the commit's, the one reported.
    TFirstFailure ignored;
    if (id != 0) {
      for (TDirectoryTable* t : group) ignored.Run([&] { t->EndCommitGroup(false); });
      bool left = false;
      for (const std::string& j : journals) left = left || os::FileExists(j);
      if (!left) ignored.Run([&] { RemoveCommitRecord(GetEngine(), Directory, id, false); });
    }
    ignored.Run([&] { Locks->AllTablesWriteUnlock(); });
    throw;
  }
  TFirstFailure finished;
  for (TDirectoryTable* t : group) finished.Run([&] { t->EndCommitGroup(true); });
  finished.Run([&] { Locks->AllTablesWriteUnlock(); });
  finished.Rethrow();
  if (!end) return;
  InTrans = false;
  TFirstFailure failures;
  failures.Run([&] { Locks->TransactionUnlock(); });
  failures.Run([&] { CloseUnusedTables(); });
  failures.Rethrow();
}

void TDataDirectory::RollbackTransaction(bool noRequest) {
  if (IsRemote()) {
    if (!noRequest) RemoteRequest(REQUEST_ROLLBACKTRANS);
    InTrans = false;
    return;
  }
  if (ReadOnly || !InTrans) return;
  // Every step runs whatever the others do: a rollback always ends the transaction.
  TFirstFailure failures;
  for (size_t i = Tables.size(); i-- > 0;) failures.Run([&] { Tables[i]->RollbackTransaction(); });
  for (TDirectoryCursor* c : Cursors) c->TransactionRolledBack();
  InTrans = false;
  failures.Run([&] { Locks->TransactionUnlock(); });
  failures.Run([&] { CloseUnusedTables(); });
  failures.Rethrow();
}

// ---- Cursors, statements and events ----

void TDataDirectory::AddCursor(TDirectoryCursor* cursor) {
  if (std::find(Cursors.begin(), Cursors.end(), cursor) == Cursors.end()) Cursors.push_back(cursor);
}

void TDataDirectory::RemoveCursor(TDirectoryCursor* cursor) {
  Cursors.erase(std::remove(Cursors.begin(), Cursors.end(), cursor), Cursors.end());
}

void TDataDirectory::AddStatement(TDirectoryStatement* statement) {
  if (std::find(Statements.begin(), Statements.end(), statement) == Statements.end()) Statements.push_back(statement);
}

void TDataDirectory::RemoveStatement(TDirectoryStatement* statement) {
  Statements.erase(std::remove(Statements.begin(), Statements.end(), statement), Statements.end());
}

void TDataDirectory::SetEventData(void* object) {
  // The log event is rebound with the progress event: both run on the object of the
  // connection that asked for a backup or restore.
  if (OnProgress.Assigned()) OnProgress.Data = object;
  if (OnLog.Assigned()) OnLog.Data = object;
  for (TDirectoryCursor* c : Cursors) c->SetEventData(object);
  for (TDirectoryStatement* s : Statements) s->SetEventData(object);
}

void TDataDirectory::DoProgress(const std::string& fileName, uint16_t percentDone) {
  if (OnProgress) OnProgress(fileName, percentDone);
}

void TDataDirectory::DoLog(const std::string& text) {
  if (OnLog) OnLog(text);
}
