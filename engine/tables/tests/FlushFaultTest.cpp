// A write that fails in the middle of a flush (disk full, I/O error; injected through the
// fault hook of platform/os at every write in turn): the table is as it was before the flush,
// the error reaches the caller with its code, a failed commit leaves the transaction open with
// its changes, and the next commit writes them whole.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "engine/core/TableJournal.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

using namespace cursortest;

namespace {

// Fails the Nth write from now with the error given, once; counts every write.
struct TFault {
  uint32_t Countdown = 0;
  uint32_t Error = 0;
  uint32_t Writes = 0;
  static uint32_t Hook(void* context, uint64_t, size_t, int64_t) {
    auto* f = static_cast<TFault*>(context);
    ++f->Writes;
    if (f->Countdown > 0 && --f->Countdown == 0) return f->Error;
    return 0;
  }
};

// The table's three files, change counters left out (a rollback raises them on purpose).
std::vector<std::string> Snapshot(const ostest::ScratchDir& dir) {
  std::vector<std::string> files;
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    std::ifstream in(dir / (std::string("Faults") + ext), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() >= 4) bytes.replace(0, 4, 4, '\0');
    files.push_back(std::move(bytes));
  }
  return files;
}

class FlushFaultTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    TTableCreateInfo info;
    info.Fields = {Field("N", dtInteger), Field("Name", dtString, 20), Field("Notes", dtBlob, 0, stMemo)};
    info.Indexes = {Index("PK", {1}, true), Index("ByName", {2})};
    info.SecondaryIndexCount = 1;
    info.IndexPageSize = 1024;
    info.BlobBlockSize = 64;
    c = Make("Faults", info);
    for (int32_t n = 1; n <= 40; ++n) Insert(n);
  }
  void TearDown() override { os::SetWriteFaultHook(nullptr, nullptr); }

  void Insert(int32_t n) { InsertInto(*c, n); }
  static void InsertInto(TDataCursor& cursor, int32_t n) {
    TRow row(cursor);
    row.Init();
    row.Int("N", n).Str("Name", "name" + std::to_string(n % 7));
    const std::string notes(200 + n, 'a' + static_cast<char>(n % 26));
    int32_t size = -1;
    cursor.OpenBlob(3, row.Data(), false, size, false, false, 2);
    cursor.PutBlob(3, row.Data(), false, 0, static_cast<int32_t>(notes.size()),
                   reinterpret_cast<const uint8_t*>(notes.data()));
    cursor.AppendRecord(row.Data());
  }

  // The records by the primary index and by the secondary one; they must agree.
  std::set<int32_t> Records() {
    std::set<int32_t> byName;
    c->SetIndexName("ByName");
    TRow row(*c);
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) byName.insert(row.GetInt("N"));
    c->SetIndexName("");
    std::set<int32_t> all = VisibleNumbers(*c);
    EXPECT_EQ(all, byName);
    return all;
  }

  // How many writes the work makes, done without a fault and then undone by a rollback.
  uint32_t CountWrites(const std::function<void()>& work) {
    TFault counter;
    os::SetWriteFaultHook(&TFault::Hook, &counter);
    work();
    os::SetWriteFaultHook(nullptr, nullptr);
    return counter.Writes;
  }

  std::unique_ptr<TDataCursor> c;
};

TEST_F(FlushFaultTest, AFailedCommitPutsTheFilesBackAndKeepsTheTransaction) {
  auto work = [&] {
    for (int32_t n = 100; n < 130; ++n) Insert(n);
    TRow row(*c);
    c->SetToBegin();
    ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
    c->DeleteRecord(row.Data());
  };
  auto undo = [&] {
    db->StartTransaction();
    TRow row(*c);
    for (int32_t n = 100; n < 130; ++n) {
      c->SetToBegin();
      while (c->GetNextRecord(row.Data()) == 0)
        if (row.GetInt("N") == n) {
          c->DeleteRecord(row.Data());
          break;
        }
    }
    db->CommitTransaction(false, true);
  };
  db->StartTransaction();
  work();
  const uint32_t writes = CountWrites([&] { db->CommitTransaction(false, true); });
  ASSERT_GT(writes, 5u);
  undo();
  std::set<int32_t> before;
  struct TCase {
    uint32_t Error;
    uint32_t At;
  };
  std::vector<TCase> cases;
  for (uint32_t at = 1; at <= writes + 1; at += std::max<uint32_t>(1, writes / 12))
    cases.push_back({at % 2 ? os::ERROR_DISK_FULL : os::ERROR_IO_DEVICE, at});
  for (const TCase& t : cases) {
    SCOPED_TRACE("write " + std::to_string(t.At));
    before = Records();
    const auto files = Snapshot(dir);
    db->StartTransaction();
    work();
    TFault fault{t.At, t.Error};
    os::SetWriteFaultHook(&TFault::Hook, &fault);
    int32_t osError = 0;
    uint16_t code = 0;
    try {
      db->CommitTransaction(false, true);
    } catch (const EVARURUEngineError& e) {
      code = e.ErrorCode;
      osError = e.OSErrorCode;
    }
    os::SetWriteFaultHook(nullptr, nullptr);
    if (t.At > fault.Writes) {
      EXPECT_EQ(code, 0);  // past the commit's last write: nothing failed
      continue;
    }
    EXPECT_EQ(code, VARURU_WRITEERR);
    EXPECT_EQ(osError, static_cast<int32_t>(t.Error));
    EXPECT_EQ(Snapshot(dir), files) << "the files changed";
    EXPECT_FALSE(os::FileExists(dir / "Faults.dat-jnl"));
    EXPECT_TRUE(db->InTransaction()) << "a failed commit leaves the transaction open";
    // The next commit writes the whole change.
    db->CommitTransaction(false, true);
    std::set<int32_t> after = Records();
    EXPECT_EQ(after.size(), before.size() + 30 - 1);
    for (int32_t n = 100; n < 130; ++n) EXPECT_EQ(after.count(n), 1u);
    undo();
  }
}

// The journal of a transaction's commit takes each file's header from the copy read at the
// transaction's start, under the change lock it holds since. A byte of the data file's header
// (one the engine never uses) is changed here behind the table's back, which the lock rules
// out in real use, to tell the copy from the file: the failed commit puts back the copy.
TEST_F(FlushFaultTest, AFailedCommitPutsBackTheHeadersReadAtTheTransactionsStart) {
  constexpr std::streamoff Unused = 500;
  auto poke = [&](char value) {
    std::fstream f(dir / "Faults.dat", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(Unused);
    f.put(value);
  };
  db->StartTransaction();
  Insert(200);
  const uint32_t writes = CountWrites([&] { db->CommitTransaction(false, true); });
  ASSERT_GT(writes, 3u);
  const std::set<int32_t> before = Records();

  const auto files = Snapshot(dir);
  db->StartTransaction();
  Insert(201);
  poke('Z');
  TFault fault{writes, os::ERROR_DISK_FULL};  // the commit's last write: the index header
  os::SetWriteFaultHook(&TFault::Hook, &fault);
  const uint16_t code = tablestest::Raised([&] { db->CommitTransaction(false, true); });
  os::SetWriteFaultHook(nullptr, nullptr);
  EXPECT_EQ(code, VARURU_WRITEERR);
  EXPECT_EQ(Snapshot(dir), files) << "the header as the transaction read it";
  db->RollbackTransaction();
  EXPECT_EQ(Records(), before);
}

TEST_F(FlushFaultTest, AFailedInsertLeavesTheTableAsItWas) {
  const std::set<int32_t> before = Records();
  const uint32_t writes = CountWrites([&] { Insert(500); });
  {
    TRow row(*c);
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0)
      if (row.GetInt("N") == 500) {
        c->DeleteRecord(row.Data());
        break;
      }
  }
  for (uint32_t at = 1; at <= writes; ++at) {
    SCOPED_TRACE("write " + std::to_string(at));
    const auto files = Snapshot(dir);
    TFault fault{at, os::ERROR_DISK_FULL};
    os::SetWriteFaultHook(&TFault::Hook, &fault);
    const uint16_t code = tablestest::Raised([&] { Insert(500); });
    os::SetWriteFaultHook(nullptr, nullptr);
    EXPECT_EQ(code, VARURU_WRITEERR);
    EXPECT_EQ(Snapshot(dir), files);
    EXPECT_EQ(Records(), before);
  }
  Insert(500);
  EXPECT_EQ(Records().count(500), 1u);
}

// A commit that fails after the field definitions reached the file puts them back with the
// rest; the next commit must write them again.
TEST_F(FlushFaultTest, AFailedCommitWritesChangedDefinitionsAgainNextTime) {
  c->CloseCursor();
  c = OpenCursor("Faults", nullptr, true);
  auto describe = [&](const std::string& text) {
    TFieldDefinition def = *c->GetTableFieldDefinition(2);
    def.Description = text;
    c->SetTableFieldDefinition(2, def);
  };
  db->StartTransaction();
  describe("counted");
  Insert(700);
  const uint32_t writes = CountWrites([&] { db->CommitTransaction(false, true); });
  ASSERT_GT(writes, 3u);
  for (uint32_t at = 2; at <= writes; ++at) {
    SCOPED_TRACE("write " + std::to_string(at));
    const std::string text = "described " + std::to_string(at);
    db->StartTransaction();
    describe(text);
    Insert(700 + static_cast<int32_t>(at));
    TFault fault{at, os::ERROR_DISK_FULL};
    os::SetWriteFaultHook(&TFault::Hook, &fault);
    const uint16_t code = tablestest::Raised([&] { db->CommitTransaction(false, true); });
    os::SetWriteFaultHook(nullptr, nullptr);
    if (code == 0) continue;  // this commit made fewer writes
    EXPECT_EQ(code, VARURU_WRITEERR);
    ASSERT_TRUE(db->InTransaction());
    db->CommitTransaction(false, true);
    c->CloseCursor();
    c = OpenCursor("Faults", nullptr, true);
    EXPECT_EQ(c->GetTableFieldDefinition(2)->Description, text);
    EXPECT_EQ(Records().count(700 + static_cast<int32_t>(at)), 1u);
  }
}

// An exclusive or table-locked writer keeps no read or write lock bracket: with caches of one
// or two units, the cache writes units back in the middle of an insert, before its flush. A
// failure there leaves the table as it was before the insert, however far the insert had got.
TEST_F(FlushFaultTest, AWriteBackFailingInsideAnInsertLeavesTheTableAsItWas) {
  c->CloseCursor();
  engine.MaxTableDataBufferCount = 1;
  engine.MaxTableIndexBufferCount = 2;
  engine.MaxTableBlobBufferCount = 1;
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "table lock");
    c = OpenCursor("Faults", nullptr, exclusive);
    if (!exclusive) c->LockTable();
    auto remove = [&] {
      TRow row(*c);
      c->SetToBegin();
      while (c->GetNextRecord(row.Data()) == 0)
        if (row.GetInt("N") == 600) {
          c->DeleteRecord(row.Data());
          break;
        }
    };
    // Each try below starts from the same state: a deleted slot for the insert to reuse.
    Insert(600);
    remove();
    const std::set<int32_t> before = Records();
    const uint32_t writes = CountWrites([&] { Insert(600); });
    ASSERT_GT(writes, 3u);
    remove();
    for (uint32_t at = 1; at <= writes; ++at) {
      SCOPED_TRACE("write " + std::to_string(at));
      const auto files = Snapshot(dir);
      TFault fault{at, at % 2 ? os::ERROR_DISK_FULL : os::ERROR_IO_DEVICE};
      os::SetWriteFaultHook(&TFault::Hook, &fault);
      int32_t osError = 0;
      uint16_t code = 0;
      try {
        Insert(600);
      } catch (const EVARURUEngineError& e) {
        code = e.ErrorCode;
        osError = e.OSErrorCode;
      }
      os::SetWriteFaultHook(nullptr, nullptr);
      EXPECT_EQ(code, VARURU_WRITEERR);
      EXPECT_EQ(osError, static_cast<int32_t>(fault.Error));
      EXPECT_TRUE(Snapshot(dir) == files) << "the files changed";
      EXPECT_FALSE(os::FileExists(dir / "Faults.dat-jnl"));
      EXPECT_EQ(Records(), before);
    }
    // The next insert is written whole, and a fresh open sees what this cursor sees.
    Insert(600);
    if (!exclusive) c->UnlockTable();
    c->CloseCursor();
    c = OpenCursor("Faults");
    std::set<int32_t> expected = before;
    expected.insert(600);
    EXPECT_EQ(Records(), expected);
    remove();
    c->CloseCursor();
  }
}

// The journal of an insert takes each file's header from the copy read when its write bracket
// took the change lock, also when that read found another session's change and dropped the
// cache. A byte of the data file's header (one the engine never uses) is changed behind the
// table's back inside the bracket, which the lock rules out in real use, to tell the copy from
// the file: the failed insert puts back the copy.
TEST_F(FlushFaultTest, AFailedInsertPutsBackTheHeadersReadAtItsBracketsStart) {
  constexpr std::streamoff Unused = 500;
  TDataSession other{&engine};
  other.SetLockRetryCount(2);
  other.SetLockWaitTime(1);
  auto sibling = OpenCursor("Faults", OpenDatabase(other));
  for (const bool changedBefore : {false, true}) {
    SCOPED_TRACE(changedBefore ? "after another session's insert" : "unchanged");
    if (changedBefore) InsertInto(*sibling, 801);
    const auto files = Snapshot(dir);
    c->BeginWrite();
    {
      std::fstream f(dir / "Faults.dat", std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(Unused);
      f.put(changedBefore ? 'Y' : 'Z');  // unlike what the other case may have left
    }
    TFault fault{2, os::ERROR_DISK_FULL};  // past the journal's start, which takes the headers
    os::SetWriteFaultHook(&TFault::Hook, &fault);
    const uint16_t code = tablestest::Raised([&] { Insert(900); });
    os::SetWriteFaultHook(nullptr, nullptr);
    c->EndWrite();
    EXPECT_EQ(code, VARURU_WRITEERR);
    EXPECT_TRUE(Snapshot(dir) == files) << "the header as the bracket read it";
    EXPECT_EQ(Records().count(900), 0u);
  }
}

// Two sessions of one process take turns inserting, and another process inserts between some
// of the turns, so that each insert's write bracket finds the table changed and reads it anew.
// An insert failing at any of its writes puts back exactly the files it found, the others'
// rows with them: what its journal took from memory was read inside its own bracket. Every
// session then sees every row that was confirmed, by both indexes.
TEST_F(FlushFaultTest, InsertsTakingTurnsWithOtherWritersPutBackWhatTheyFound) {
  TDataSession other{&engine};
  other.SetLockRetryCount(2);
  other.SetLockWaitTime(1);
  auto sibling = OpenCursor("Faults", OpenDatabase(other));
  // Another process's insert: a child with an engine of its own.
  auto insertElsewhere = [&](int32_t n) {
    const pid_t pid = fork();
    if (pid == 0) {
      int status = 0;
      try {
        TDataEngine e;
        tablestest::StartQuickEngine(e);
        TDataSession s{&e};
        auto cursor = OpenCursor("Faults", OpenDatabase(s));
        InsertInto(*cursor, n);
        cursor->CloseCursor();
      } catch (...) {
        status = 3;
      }
      _exit(status);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  };
  std::set<int32_t> expected = Records();
  InsertInto(*sibling, 1000);
  expected.insert(1000);
  const uint32_t writes = CountWrites([&] { Insert(1001); });
  expected.insert(1001);
  ASSERT_GT(writes, 5u);
  int32_t next = 1002;
  for (uint32_t at = 1; at <= writes + 1; ++at) {
    SCOPED_TRACE("write " + std::to_string(at));
    InsertInto(*sibling, next);
    expected.insert(next++);
    if (at % 2 == 0) {
      insertElsewhere(next);
      expected.insert(next++);
    }
    const auto files = Snapshot(dir);
    TFault fault{at, at % 2 ? os::ERROR_DISK_FULL : os::ERROR_IO_DEVICE};
    os::SetWriteFaultHook(&TFault::Hook, &fault);
    const uint16_t code = tablestest::Raised([&] { Insert(next); });
    os::SetWriteFaultHook(nullptr, nullptr);
    if (at > fault.Writes) {
      EXPECT_EQ(code, 0);  // past the insert's last write: nothing failed
      expected.insert(next++);
      continue;
    }
    EXPECT_EQ(code, VARURU_WRITEERR);
    EXPECT_TRUE(Snapshot(dir) == files) << "the files changed";
    EXPECT_EQ(Records(), expected);
    ++next;
  }
  Insert(next);
  expected.insert(next);
  EXPECT_EQ(Records(), expected);
  EXPECT_EQ(VisibleNumbers(*sibling), expected);
}

// A small commit that changes all three files announces their units together: the journal
// takes its header and every file's entries with one write, before the first byte of any
// table file changes (with the journal's cut to zero at the end, two writes more than the
// same commit without a journal). Each write of that order failed in turn, the first being
// the journal's, leaves the files as they were.
TEST_F(FlushFaultTest, AllFilesOfACommitAreJournaledWithOneWriteBeforeAnyOfThemChanges) {
  int32_t next = 1000;
  // Ten inserts into the data, index and BLOB files, in a transaction.
  auto work = [&] {
    db->StartTransaction();
    for (int k = 0; k < 10; ++k) Insert(next + k * 3);
  };
  auto commitWrites = [&](bool journal) {
    SetTableJournalsEnabled(journal);
    work();
    const uint32_t writes = CountWrites([&] { db->CommitTransaction(false, true); });
    SetTableJournalsEnabled(true);
    next += 100;
    return writes;
  };
  const uint32_t plain = commitWrites(false);
  const uint32_t journaled = commitWrites(true);
  EXPECT_EQ(journaled, plain + 2) << "the journal's header and entries in one write, then its cut";
  for (uint32_t at = 1; at <= journaled; ++at) {
    SCOPED_TRACE("write " + std::to_string(at));
    const std::set<int32_t> before = Records();
    const auto files = Snapshot(dir);
    work();
    TFault fault{at, at % 2 ? os::ERROR_DISK_FULL : os::ERROR_IO_DEVICE};
    os::SetWriteFaultHook(&TFault::Hook, &fault);
    const uint16_t code = tablestest::Raised([&] { db->CommitTransaction(false, true); });
    os::SetWriteFaultHook(nullptr, nullptr);
    EXPECT_EQ(code, VARURU_WRITEERR);
    EXPECT_TRUE(Snapshot(dir) == files) << "the files changed";
    EXPECT_FALSE(os::FileExists(dir / "Faults.dat-jnl") && TableJournalSize(dir / "Faults.dat-jnl").value_or(0) > 0);
    db->RollbackTransaction();
    EXPECT_EQ(Records(), before);
    next += 100;
  }
  // And without a fault the commit is whole.
  work();
  db->CommitTransaction(false, true);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(Records().count(next + k * 3), 1u);
}

}  // namespace
