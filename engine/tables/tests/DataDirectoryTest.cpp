/*
 * Drives a database folder through sessions, with fake tables that log what is done to them, so
 * that the tests can pin the order of opens, commits, closes and frees. A session opens the
 * directory, the directory hands out shared table objects, and a transaction on the directory
 * takes in its tables. Locks live with the folder, so two sessions of one engine or two processes
 * hold each other off. The fixture gives each test a new engine, scratch folder and log.
 */
#include "engine/tables/DataDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/core/BaseFile.h"
#include "engine/core/OSWrappers.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "platform/classlib/StringList.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using tablestest::FakeTable;
using tablestest::Raised;
using Log = std::vector<std::string>;

void WriteFile(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }

// The cast checks nothing. It holds because the fixture's FakeTables is in place while the
// directory makes its tables.
FakeTable* Fake(TDirectoryTable* t) { return static_cast<FakeTable*>(t); }

class DataDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { tablestest::StartQuickEngine(engine); }

  // One session gives the same object for the same folder, so tests that need two users of the
  // folder open it through s1 and s2. The name "Sales" differs from the path, which lets a test
  // tell which of the two an answer came from.
  TDataDirectory* Open(TDataSession& s) {
    TDataDirectory* d = s.OpenDataDirectory("Sales", dir.Path());
    tablestest::QuickLockFile(d);
    return d;
  }
  // The scratch path ends in a delimiter and the database name does not, so the last character is
  // cut off.
  std::string DatabaseName() const { return dir.Path().substr(0, dir.Path().size() - 1); }
  std::vector<std::string> Names(TDataDirectory* d) {
    TStringList list;
    d->GetTableNames(list);
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list[i]);
    return names;
  }

  // The order of these members matters, as they are destroyed from the last to the first. The
  // sessions go while the fake tables, the folder with its lock file and the engine they point to
  // are still there.
  TDataEngine engine;
  ostest::ScratchDir dir;
  tablestest::FakeTables tables;
  TDataSession s1{&engine}, s2{&engine};
};

TEST_F(DataDirectoryTest, NamesForMessages) {
  TDataDirectory* d = Open(s1);
  EXPECT_EQ(d->GetDatabaseNameSetting(), "Sales");
  EXPECT_EQ(d->GetDatabaseName(), DatabaseName()) << "a local folder names itself";
  // The name is worked out at the call, so changing the engine type changes the answer of a
  // directory that is already open.
  engine.EngineType = etServer;
  EXPECT_EQ(d->GetDatabaseName(), "Sales") << "a server names the database";
  engine.EngineType = etLocal;
  // An in-memory database opened without a path has no folder to be named after, so its own name
  // is used even on a local engine.
  EXPECT_EQ(s1.OpenDataDirectory("Memory", "")->GetDatabaseName(), "Memory");

  // 70 bytes become 60; a double-byte character across the limit goes whole.
  const std::string seventy = std::string(59, 'n') + "\x83\x41" + std::string(9, 'n');
  // The two-byte character takes bytes 60 and 61 of the name. A plain cut at 60 would keep its
  // first half, so the cut falls back to 59. The folder is a new one because opening the first
  // again would return the directory already made.
  TDataDirectory* longName = s1.OpenDataDirectory(seventy, dir / "other");
  EXPECT_EQ(longName->GetDatabaseNameSetting(), std::string(59, 'n'));
  // These 63 bytes have no character lying across the limit, so the full 60 are kept.
  const std::string sixty = std::string(60, 'n') + "xyz";
  EXPECT_EQ(s1.OpenDataDirectory(sixty, dir / "third")->GetDatabaseNameSetting(), std::string(60, 'n'));
}

TEST_F(DataDirectoryTest, TablesOfTheFolder) {
  WriteFile(dir / "Orders.dat");
  WriteFile(dir / "items.DAT");
  WriteFile(dir / "Orders.idx");
  WriteFile(dir / "notes.txt");
  TDataDirectory* d = Open(s1);
  // The order ignores case: by plain byte values "Orders" would come before "items". The extension
  // is matched without case too, and is taken off the name.
  EXPECT_EQ(Names(d), (std::vector<std::string>{"items", "Orders"}));

  // The name is trimmed and ".dat" may be given or left out. Another extension is not exchanged
  // for it, so "Orders.idx" is no table although that file exists beside Orders.dat, and "notes"
  // has only a text file.
  const struct {
    const char* name;
    bool exists;
  } cases[] = {{"Orders", true},  {"orders", true},   {"ORDERS.DAT", true}, {" Orders.dat ", true},
               {"Items", true},   {"Orders.idx", false}, {"notes", false},  {"Missing", false}};
  for (const auto& c : cases) EXPECT_EQ(d->TableExists(c.name), c.exists) << c.name;

  // An open table answers at once, whether or not its files are there yet.
  d->OpenTable("Fresh", false, false, false, 0);
  EXPECT_TRUE(d->TableExists("fresh.dat"));
  EXPECT_TRUE(d->TableExists("FRESH"));
}

TEST_F(DataDirectoryTest, TablesOfTheInMemoryDatabase) {
  TBaseFile* file = nullptr;
  for (const char* name : {"Mem1.dat", "mem2.dat", "Mem1.idx"}) {
    ASSERT_GT(engine.CreateFile(name, true, file, false, false), 0);
    // Closing the handle does not remove an in-memory file. The engine keeps it, and the directory
    // opened below finds it there.
    engine.CloseFile(file, true, 1);
  }
  TDataDirectory* d = s1.OpenDataDirectory("memory", "");
  EXPECT_EQ(Names(d), (std::vector<std::string>{"Mem1", "mem2"}));
  EXPECT_TRUE(d->TableExists("MEM2"));
  EXPECT_FALSE(d->TableExists("Mem3"));
  // Two and not three: the .idx file is no table of its own.
  EXPECT_EQ(d->GetLocks()->TableCount(), 2) << "the new lock file lists them";
}

TEST_F(DataDirectoryTest, TemporaryNames) {
  TDataDirectory* d = Open(s1);
  // A temporary name is built from process, thread and a counter: process 812 and thread 5 would
  // start with 812_5_0.dat. The counter moves on past names that are taken, by a file or by an
  // open table.
  const std::string prefix = std::to_string(GetProcessIdent()) + "_" + std::to_string(GetThreadIdent()) + "_";
  const std::string first = d->GetTempTableName();
  EXPECT_EQ(first, prefix + "0.dat");
  EXPECT_EQ(d->GetTempTableName(), first) << "nothing made in between: the same name";
  WriteFile(dir / first);
  // The call proposes a name and reserves nothing. It is the file written above that makes number
  // 0 taken and moves the answer to number 1.
  EXPECT_EQ(d->GetTempTableName(), prefix + "1.dat");
  d->OpenTable(prefix + "1", false, false, false, 0);
  EXPECT_EQ(d->GetTempTableName(), prefix + "2.dat") << "an open table counts as taken";

  // Another process asks the same folder: a name of its own.
  ostest::Child child([&](ostest::Child&) {
    // The child uses an engine and a session of its own, as a separate program would, and shares
    // nothing with the parent but the folder.
    TDataEngine other;
    tablestest::StartQuickEngine(other);
    TDataSession session(&other);
    const std::string name = session.OpenDataDirectory("", dir.Path())->GetTempTableName();
    // The verdict travels as the exit code: 0 if the name differs from the parent's and begins
    // with the child's own process number. _exit leaves without running destructors, so the
    // scratch folder stays for the parent to remove.
    _exit(name != first && name.rfind(std::to_string(getpid()) + "_", 0) == 0 ? 0 : 1);
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DataDirectoryTest, OpenTablesAreShared) {
  TDataDirectory* d = Open(s1);
  // The second argument asks for exclusive use, the next two are the mode flags and the last is
  // the option handed to the table. Flags that are equal count the caller as user and opener. Here
  // false/false and then true/true bring both counts to 2, and false/true afterwards raises the
  // open count alone to 3.
  TDirectoryTable* a = d->OpenTable("Orders", false, false, false, 7);
  EXPECT_EQ(d->OpenTable(" orders.dat ", false, true, true, 7), a) << "found by trimmed name without case";
  EXPECT_EQ(a->GetTableName(), "Orders");
  EXPECT_EQ(Fake(a)->Option, 7);
  EXPECT_FALSE(Fake(a)->ReadOnly);
  EXPECT_EQ(a->GetUseCount(), 2);
  EXPECT_EQ(a->GetOpenCount(), 2);
  EXPECT_EQ(d->FindTable("ORDERS"), a);

  // Exactly one of the two mode flags: an opener that does not count as a user.
  EXPECT_EQ(d->OpenTable("Orders", false, true, false, 0), a);
  EXPECT_EQ(a->GetUseCount(), 2);
  EXPECT_EQ(a->GetOpenCount(), 3);

  // CloseTable sets the caller's pointer to null, so a copy is passed and the original stays at
  // hand for reading the counts.
  TDirectoryTable* t = a;
  // A close must repeat the flags of its open, because they decide which counts go down. With
  // false/true the open count falls from 3 to 2 and the use count stays at 2.
  d->CloseTable(t, false, true, false);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(a->GetUseCount(), 2);
  t = a;
  d->CloseTable(t, false, false, false);
  EXPECT_EQ(a->GetUseCount(), 1);
  EXPECT_EQ(d->TableCount(), 1);
  t = a;
  // True as first argument turns this last close into the discarding one seen in the log. Both
  // counts reach 0 here, so the object is freed and the older pointer may no longer be used.
  d->CloseTable(t, true, true, true);
  EXPECT_EQ(d->TableCount(), 0) << "nobody uses or opens it: freed";
  // One "make" against three "open" entries: later openers get the first object, which is told of
  // each open.
  EXPECT_EQ(tables.log, (Log{"make Orders", "open Orders", "open Orders", "open Orders", "close Orders",
                             "close Orders", "close discard Orders", "free Orders"}));
}

TEST_F(DataDirectoryTest, AnUncountedOpenerKeepsTheTableAlive) {
  TDataDirectory* d = Open(s1);
  TDirectoryTable* statementTable = d->OpenTable("A", false, true, false, 0);
  TDirectoryTable* cursorTable = d->OpenTable("A", false, false, false, 0);
  // The use count drops to 0 here while the open count is still 1. Freeing on the use count alone
  // would leave the statement with a dead pointer.
  d->CloseTable(cursorTable, false, false, false);
  ASSERT_EQ(d->TableCount(), 1) << "still opened by the statement";
  EXPECT_EQ(statementTable->GetOpenCount(), 1);
  d->CloseTable(statementTable, false, true, false);
  EXPECT_EQ(d->TableCount(), 0);
  EXPECT_EQ(FakeTable::Live, 0);
}

TEST_F(DataDirectoryTest, ExclusiveOpensConflict) {
  TDataDirectory* d = Open(s1);
  // Exclusive use conflicts in both directions: nobody joins an exclusive holder, and nobody
  // becomes exclusive while another opener is there. A refused open must leave the counts as they
  // were, which the checks on both tables confirm.
  TDirectoryTable* a = d->OpenTable("A", true, false, false, 0);
  std::string message;
  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { d->OpenTable("a", false, false, false, 0); }, &message, &context), VARURU_OSEACCES);
  EXPECT_NE(message.find("Access denied to table 'A'"), std::string::npos) << message;
  // The error carries its details in numbered slots: 2 holds the database and 3 the table, spelled
  // as it was first opened and not as the "a" of the refused call.
  EXPECT_EQ(context[2], DatabaseName());
  EXPECT_EQ(context[3], "A");
  TDirectoryTable* b = d->OpenTable("B", false, false, false, 0);
  EXPECT_EQ(Raised([&] { d->OpenTable("B", true, false, false, 0); }), VARURU_OSEACCES);
  EXPECT_EQ(a->GetUseCount(), 1);
  EXPECT_EQ(b->GetOpenCount(), 1);
  d->CloseTable(a, false, false, false);
  EXPECT_TRUE(Fake(d->OpenTable("A", false, false, false, 0)) != nullptr) << "free again after the close";
}

TEST_F(DataDirectoryTest, CloseAndFailedOpen) {
  TDataDirectory* d = Open(s1);
  // This table was made by the test and not by the directory, so it is missing from the
  // directory's list and the close must be refused before the pointer is cleared.
  FakeTable stranger("X", false, 0, false);
  TDirectoryTable* t = &stranger;
  std::string message;
  EXPECT_EQ(Raised([&] { d->CloseTable(t, false, false, false); }, &message), VARURU_OSENOENT);
  EXPECT_NE(message.find("does not exist"), std::string::npos);
  EXPECT_EQ(t, &stranger) << "not touched";

  FakeTable::FailNextOpen = true;
  EXPECT_EQ(Raised([&] { d->OpenTable("Broken", false, false, false, 0); }), VARURU_OSENOENT);
  // The table object is made before it is opened, so when the open throws it has to be both freed
  // and kept off the list.
  EXPECT_EQ(d->TableCount(), 0) << "a table that failed to open is not kept";
  EXPECT_EQ(FakeTable::Live, 1) << "only the stranger";
}

TEST_F(DataDirectoryTest, CreateDeleteAndRename) {
  TDataDirectory* d = Open(s1);
  // Creating works on a passing table object: it is made exclusive, handed to the callback and
  // freed afterwards. The table is not open when the call returns, so a caller must open it
  // separately.
  d->CreateTable("New.dat", [](TDirectoryTable& t) {
    EXPECT_TRUE(t.GetExclusive());
    EXPECT_EQ(t.GetTableName(), "New");
  });
  d->DeleteTable("Old");
  d->RenameTable("Old", " Renamed ");
  // Delete and rename use a passing object as well. The new name reaches the table trimmed, with
  // the folder in front and without an extension.
  EXPECT_EQ(tables.log, (Log{"make New", "free New", "make Old", "delete Old", "free Old", "make Old",
                             "rename " + dir.Path() + "Renamed Old", "free Old"}));
  EXPECT_EQ(FakeTable::Live, 0);

  // A table in use in this database is not to be changed under its user.
  TDirectoryTable* busy = d->OpenTable("Busy", false, false, false, 0);
  // The log is emptied after the open, so an empty log later proves that the refusals came before
  // a table object was made.
  tables.log.clear();
  std::string message;
  EXPECT_EQ(Raised([&] { d->DeleteTable("busy"); }, &message), VARURU_OSEACCES);
  // The message names the table as the caller typed it, in lower case, and not as the open table
  // spells it.
  EXPECT_NE(message.find("Access denied to table 'busy'"), std::string::npos) << message;
  EXPECT_EQ(Raised([&] { d->RenameTable("Busy", "Other"); }), VARURU_OSEACCES);
  EXPECT_EQ(Raised([&] { d->CreateTable("Busy", [](TDirectoryTable&) {}); }), VARURU_OSEACCES);
  EXPECT_TRUE(tables.log.empty()) << "nothing ran";
  EXPECT_EQ(d->FindTable("Busy"), busy);
}

TEST_F(DataDirectoryTest, AReadOnlyDatabaseRefusesChanges) {
  // The first open makes the lock file, which must exist before its mode can be changed. The
  // directory is then closed so that the next open meets the file afresh.
  Open(s1);
  s1.CloseDataDirectory(s1.GetDirectory(0));
  // The directory counts as read-only when its lock file cannot be written. Root may write in
  // spite of the mode, so for such a user the assertion on IsReadOnly ends the test.
  ASSERT_EQ(chmod((dir / "varuru.lck").c_str(), 0444), 0);
  TDataDirectory* d = Open(s1);
  ASSERT_TRUE(d->IsReadOnly());
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { d->CreateTable("A", [](TDirectoryTable&) {}); }, [&] { d->DeleteTable("A"); },
           [&] { d->RenameTable("A", "B"); }})
    EXPECT_EQ(Raised(change), VARURU_OSEACCES);
  TDirectoryTable* a = d->OpenTable("A", false, false, false, 0);
  EXPECT_TRUE(Fake(a)->ReadOnly) << "tables of a read-only database are read-only";
  // The call returns quietly and does not throw, so a caller has to ask InTransaction to learn
  // whether one was started.
  d->StartTransaction();
  EXPECT_FALSE(d->InTransaction()) << "no transaction on a read-only database";
  EXPECT_FALSE(a->InTransaction());
}

TEST_F(DataDirectoryTest, TransactionEnrolsCommitsAndEnds) {
  TDataDirectory* d = Open(s1);
  TDataDirectory* other = Open(s2);
  TDirectoryTable* a = d->OpenTable("A", false, false, false, 0);
  d->CommitTransaction(true, true);  // none running: nothing
  d->RollbackTransaction();
  d->StartTransaction();
  d->StartTransaction();  // running: nothing
  EXPECT_TRUE(d->InTransaction());
  TDirectoryTable* b = d->OpenTable("B", false, false, false, 0);  // joins
  TDirectoryTable* c = d->OpenTable("C", false, false, true, 0);   // flag B set: stays out
  EXPECT_TRUE(a->InTransaction());
  EXPECT_TRUE(b->InTransaction());
  EXPECT_FALSE(c->InTransaction());
  // A folder has one transaction at a time, and this holds between two sessions of the same
  // process too.
  EXPECT_EQ(Raised([&] { other->StartTransaction(); }), VARURU_TRANSLOCK);

  // Closing the last user of a member keeps the object until the transaction ends.
  d->CloseTable(b, false, false, false);
  // B has no user left but is still counted, because the commit or rollback to come has to reach
  // its changes.
  EXPECT_EQ(d->TableCount(), 3);
  tables.log.clear();
  // The first argument asks for a flush and the second ends the transaction, as the words "flush"
  // and "end" in the log show. With both false the changes are committed, and the members and the
  // lock stay.
  d->CommitTransaction(false, false);
  EXPECT_TRUE(d->InTransaction()) << "a commit without end keeps the transaction";
  EXPECT_EQ(Raised([&] { other->StartTransaction(); }), VARURU_TRANSLOCK) << "and its lock";
  d->CommitTransaction(true, true);
  EXPECT_FALSE(d->InTransaction());
  // B is closed and freed after the last table has committed, so the list does not shrink while
  // the commit walks it.
  EXPECT_EQ(tables.log, (Log{"commit C", "commit B", "commit A", "commit flush end C", "commit flush end B",
                             "commit flush end A", "close discard B", "free B"}))
      << "every open table, last first (a table outside the transaction ignores it); B goes once unused, "
         "C stays with its opener";
  EXPECT_EQ(d->TableCount(), 2);
  EXPECT_NO_THROW(other->StartTransaction());
  other->RollbackTransaction();
}

TEST_F(DataDirectoryTest, RollbackEndsTheTransaction) {
  TDataDirectory* d = Open(s1);
  TDataDirectory* other = Open(s2);
  d->OpenTable("A", false, false, false, 0);
  TDirectoryTable* b = d->OpenTable("B", false, false, false, 0);
  d->StartTransaction();
  d->CloseTable(b, false, false, false);
  tables.log.clear();
  d->RollbackTransaction();
  EXPECT_FALSE(d->InTransaction());
  // Rollback has no form that keeps the transaction: it undoes the tables, last first, then frees
  // the unused B and gives up the transaction lock.
  EXPECT_EQ(tables.log, (Log{"rollback B", "rollback A", "close discard B", "free B"}));
  EXPECT_NO_THROW(other->StartTransaction());
  other->RollbackTransaction();
}

TEST_F(DataDirectoryTest, AFailingCommitKeepsTheTransactionButNotTheCommitLock) {
  TDataDirectory* d = Open(s1);
  TDataDirectory* other = Open(s2);
  TDirectoryTable* a = d->OpenTable("A", false, false, false, 0);
  d->StartTransaction();
  Fake(a)->FailCommit = true;
  // A commit holds a write lock over the tables while it runs. When a table throws, that lock must
  // be given back, or other sessions could not even read. The transaction stays, so the caller can
  // try again or roll back.
  EXPECT_EQ(Raised([&] { d->CommitTransaction(false, true); }), VARURU_WRITEERR);
  EXPECT_TRUE(d->InTransaction());
  // The all-tables write lock is gone: another session can read the table.
  TDataTableLocks* reader = other->GetLocks()->FindOrAddTable("A");
  EXPECT_TRUE(reader->ReadLock());
  reader->ReadUnlock();
  Fake(a)->FailCommit = false;
  // The same transaction is committed again without a new start, which shows that the failure left
  // it usable.
  d->CommitTransaction(false, true);
  EXPECT_FALSE(d->InTransaction());
}

TEST_F(DataDirectoryTest, CursorsAndStatementsAreFreedAndRebound) {
  // One class plays both roles, so the same destructor can report from the cursor list and from
  // the statement list.
  struct Member : TDirectoryCursor, TDirectoryStatement {
    Member(TDataDirectory* d, Log& log, std::string name) : Dir(d), Events(log), Name(std::move(name)) {}
    ~Member() override {
      // Both removals run although a member sits in one list, so removing something that is not
      // listed must do no harm. They also run while the directory is freeing its members, so that
      // loop has to bear a list that shrinks under it.
      Dir->RemoveCursor(this);
      Dir->RemoveStatement(this);
      Events.push_back("free " + Name);
    }
    void SetEventData(void* object) override { Bound = object; }
    TDataDirectory* Dir;
    Log& Events;
    std::string Name;
    void* Bound = nullptr;
  };
  Log events;
  auto owned = std::make_unique<TDataSession>(&engine);
  TDataDirectory* d = owned->OpenDataDirectory("", dir.Path());
  auto* cursor = new Member(d, events, "cursor");
  auto* statement = new Member(d, events, "statement");
  auto* gone = new Member(d, events, "gone");
  d->AddCursor(cursor);
  // Adding the same cursor again changes nothing: with "gone" the count is 2, not 3.
  d->AddCursor(cursor);
  d->AddStatement(statement);
  d->AddCursor(gone);
  EXPECT_EQ(d->CursorCount(), 2);
  delete gone;  // removes itself
  EXPECT_EQ(d->CursorCount(), 1);

  struct Sink {
    void Progress(const std::string&, uint16_t) {}
  } a, b;
  d->SetProgressEvent(TDirectoryProgressEvent::Of<&Sink::Progress>(&a));
  // The new object is handed from the session to the directory and on to its cursors and
  // statements. Neither member is told directly.
  owned->SetEventData(&b);
  EXPECT_EQ(cursor->Bound, &b);
  EXPECT_EQ(statement->Bound, &b);
  events.clear();
  owned.reset();
  // Freeing the session frees the directory, which owns its members and deletes the statements
  // before the cursors. "gone" does not appear, as it left the list when it was deleted.
  EXPECT_EQ(events, (Log{"free statement", "free cursor"}));
}

// ---- Across processes ----

TEST_F(DataDirectoryTest, ATransactionInOneProcessHoldsOffAnothersWrites) {
  WriteFile(dir / "A.dat");
  ostest::Child child([&](ostest::Child& parent) {
    TDataEngine engine2;
    tablestest::StartQuickEngine(engine2);
    TDataSession session(&engine2);
    TDataDirectory* d = session.OpenDataDirectory("", dir.Path());
    d->OpenTable("A", false, false, false, 0);
    d->StartTransaction();
    // The two processes take turns by messages: 1 says that the transaction runs, and the child
    // then waits while the parent tries its locks. After the commit the child reports 1 for ended
    // or 2 for still running.
    parent.Send(1);
    parent.Receive();
    d->CommitTransaction(false, true);
    parent.Send(d->InTransaction() ? 2 : 1);
    // The child stays alive until the parent has tried the locks again, so what frees them is the
    // commit and not the end of the process.
    parent.Receive();
  });
  TDataDirectory* d = Open(s1);
  TDataTableLocks* a = d->GetLocks()->FindOrAddTable("A");
  // With no answer from the child the value becomes 0, which fails the assertion.
  ASSERT_EQ(child.Receive().value_or(0), 1u) << "the child's transaction runs";

  std::string message;
  // Table A joined the child's transaction, so a write lock on it is refused with an error, not
  // with a false result.
  EXPECT_EQ(Raised([&] { a->WriteLock(true); }, &message), VARURU_WRITELOCK);
  EXPECT_NE(message.find("Cannot write lock the table 'A'"), std::string::npos);
  EXPECT_EQ(Raised([&] { d->StartTransaction(); }, &message), VARURU_TRANSLOCK);
  EXPECT_NE(message.find("Transaction cannot lock the database '" + DatabaseName() + "'"), std::string::npos);
  EXPECT_FALSE(d->InTransaction());

  child.Send(1);
  ASSERT_EQ(child.Receive().value_or(0), 1u) << "the child committed and ended";
  EXPECT_TRUE(a->WriteLock(true)) << "granted once the transaction ended";
  a->WriteUnlock(true);
  d->StartTransaction();
  EXPECT_TRUE(d->InTransaction());
  d->RollbackTransaction();
  // The value is not looked at. The message just lets the child finish.
  child.Send(0);
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
