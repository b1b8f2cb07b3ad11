// Record, table and semaphore locks of the shared table: in one session, between two sessions of
// one process (each with its own directory and table objects over the same files), across
// processes, inside transactions, and four processes at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/tables/DataTable.h"
#include "engine/tables/LockFile.h"
#include "engine/tables/tests/DataTableTestSupport.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using namespace datatabletest;
using tablestest::Raised;
using Clock = std::chrono::steady_clock;

class TableLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTablesLayer();
    tablestest::StartQuickEngine(engine);
    for (TDataSession* s : {&s1, &s2}) {
      s->SetLockRetryCount(2);
      s->SetLockWaitTime(1);
    }
    d1 = Open(s1);
    d2 = Open(s2);
    CreateTable(d1, "Orders", false);
  }
  // The table in both sessions, with records 1 to 3.
  void OpenBoth() {
    t1 = OpenTable(d1, "Orders");
    t2 = OpenTable(d2, "Orders");
    InsertRecords(*t1, {1, 2, 3});
  }
  TDataDirectory* Open(TDataSession& s) {
    TDataDirectory* d = s.OpenDataDirectory("Work", dir.Path());
    tablestest::QuickLockFile(d);
    return d;
  }
  std::string DatabaseName() const { return dir.Path().substr(0, dir.Path().size() - 1); }
  // A record lock as a cursor takes it: the read bracket it leaves is ended.
  bool Lock(TDataTable* t, uint32_t record) {
    const bool refreshed = t->LockRecord(record);
    t->EndRead();
    return refreshed;
  }
  uint16_t LockFails(TDataTable* t, uint32_t record) { return Raised([&] { Lock(t, record); }); }

  TDataEngine engine;
  ostest::ScratchDir dir;
  TDataSession s1{&engine}, s2{&engine};
  TDataDirectory* d1 = nullptr;
  TDataDirectory* d2 = nullptr;
  TDataTable* t1 = nullptr;
  TDataTable* t2 = nullptr;
};

TEST_F(TableLocksTest, RecordLocksOfOneSession) {
  OpenBoth();
  std::string message;
  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { t1->LockRecord(0); }, &message, &context), VARURU_RECLOCKFAILED);
  EXPECT_NE(message.find("Cannot lock record in the table 'Orders'"), std::string::npos) << message;
  EXPECT_EQ(context[2], DatabaseName());
  EXPECT_EQ(context[3], "Orders");
  EXPECT_EQ(LockFails(t1, static_cast<uint32_t>(engine.Limits.MaxRecordCount) + 1), VARURU_RECLOCKFAILED);

  EXPECT_FALSE(t1->LockRecord(2));
  EXPECT_EQ(t1->GetLockEntry()->GetLockState(), TDataTableLocks::lsRead) << "the read bracket is the caller's";
  t1->EndRead();
  EXPECT_TRUE(t1->IsRecordLocked(2));
  // A second cursor of the session: refused at once, and nothing changes.
  EXPECT_EQ(LockFails(t1, 2), VARURU_RECLOCKFAILED);
  EXPECT_TRUE(t1->IsRecordLocked(2));
  EXPECT_EQ(t1->GetLockEntry()->GetLockState(), 0);

  EXPECT_EQ(Raised([&] { t1->UnlockRecord(3); }, &message), VARURU_UNLOCKFAILED);
  EXPECT_NE(message.find("Cannot unlock the table or record in the table 'Orders'"), std::string::npos) << message;
  EXPECT_EQ(Raised([&] { t1->UnlockRecord(0); }), VARURU_UNLOCKFAILED);
  t1->UnlockRecord(2);
  EXPECT_FALSE(t1->IsRecordLocked(2));
  EXPECT_EQ(Raised([&] { t1->UnlockRecord(2); }), VARURU_UNLOCKFAILED);

  // The bytes: record n at the record-lock base minus n, the table below the base, semaphore s
  // below the table.
  const TEngineLimits& l = engine.Limits;
  TEngineFile probe(&engine);
  probe.FileName = dir / "Orders.dat";
  probe.OpenFile();
  Lock(t1, 3);
  EXPECT_FALSE(probe.SetRegionLock(true, l.RecordLockBase - 3, 1));
  ASSERT_TRUE(probe.SetRegionLock(true, l.RecordLockBase - 2, 1));
  ASSERT_TRUE(probe.SetRegionLock(false, l.RecordLockBase - 2, 1));
  t1->UnlockRecord(3);
  ASSERT_TRUE(t1->LockSemaphore(7));
  EXPECT_FALSE(probe.SetRegionLock(true, l.SemaphoreBase - 7, 1));
  EXPECT_EQ(l.SemaphoreBase, l.RecordLockBase - l.MaxRecordCount64);
  t1->UnlockSemaphore(7);
  t1->LockTable();
  EXPECT_FALSE(probe.SetRegionLock(true, l.RecordLockBase - l.MaxRecordCount64, 1));
  EXPECT_FALSE(probe.SetRegionLock(true, l.RecordLockBase - 1, 1));
  EXPECT_TRUE(probe.SetRegionLock(true, l.RecordLockBase, 1)) << "the base itself is no record's";
  probe.SetRegionLock(false, l.RecordLockBase, 1);
  t1->UnlockTable();
}

// A statement's write run keeps the table's write lock between its rows; a record lock that has
// to wait lets it go first, so that readers do not wait as long as the record does. Inside an
// open bracket (an insert locks its slot there) the lock stays.
TEST_F(TableLocksTest, AWaitForARecordLetsAWriteRunGo) {
  OpenBoth();
  Lock(t2, 2);
  d1->StartTransaction();
  TDataTableLocks* writer = t1->GetLockEntry();
  TDataTableLocks* reader = t2->GetLockEntry();
  const auto readerKeptOut = [&] {
    if (Raised([&] { reader->ReadLock(); }) == VARURU_READLOCK) return true;
    reader->ReadUnlock();
    return false;
  };
  writer->BeginWriteRun();
  t1->BeginWrite();
  t1->EndWrite();
  EXPECT_TRUE(readerKeptOut()) << "kept by the run";

  t1->BeginWrite();
  EXPECT_EQ(LockFails(t1, 2), VARURU_RECLOCKFAILED);
  EXPECT_TRUE(readerKeptOut()) << "the open bracket keeps its lock through the wait";
  t1->EndWrite();
  EXPECT_TRUE(readerKeptOut());

  EXPECT_EQ(LockFails(t1, 2), VARURU_RECLOCKFAILED);
  EXPECT_FALSE(readerKeptOut()) << "let go for the wait";
  Lock(t1, 3);
  EXPECT_FALSE(readerKeptOut()) << "a lock had at once has nothing to let go";
  writer->EndWriteRun();
  d1->CommitTransaction(false, true);
  t2->UnlockRecord(2);
}

TEST_F(TableLocksTest, RecordAndTableLocksOfTwoSessions) {
  OpenBoth();
  Lock(t1, 1);
  EXPECT_EQ(LockFails(t2, 1), VARURU_RECLOCKFAILED) << "the other session holds it";
  EXPECT_FALSE(t2->IsRecordLocked(1));
  EXPECT_EQ(t2->GetLockEntry()->GetLockState(), 0) << "a failed lock leaves no bracket";
  Lock(t2, 2);

  std::string message;
  EXPECT_EQ(Raised([&] { t2->LockTable(); }, &message), VARURU_LOCKED) << "it holds a record itself";
  EXPECT_NE(message.find("Cannot lock the table 'Orders'"), std::string::npos) << message;
  t2->UnlockRecord(2);
  EXPECT_EQ(Raised([&] { t2->LockTable(); }), VARURU_LOCKED) << "the other session's record is in the way";
  EXPECT_FALSE(t2->IsTableLocked());
  t1->UnlockRecord(1);

  EXPECT_FALSE(t2->LockTable());
  EXPECT_TRUE(t2->IsTableLocked());
  EXPECT_EQ(LockFails(t1, 3), VARURU_RECLOCKFAILED) << "the table lock covers every record";
  EXPECT_EQ(Raised([&] { t1->LockTable(); }), VARURU_LOCKED);
  EXPECT_EQ(Raised([&] { t2->LockTable(); }), VARURU_LOCKED) << "held already";
  // The holder's own record locks and unlocks do nothing.
  EXPECT_FALSE(t2->LockRecord(3));
  EXPECT_FALSE(t2->IsRecordLocked(3));
  EXPECT_NO_THROW(t2->UnlockRecord(3));
  EXPECT_FALSE(t2->BeginRead()) << "a table lock needs no bracket";
  EXPECT_FALSE(t2->BeginWrite());

  // The other session still reads and writes under its brackets.
  InsertRecords(*t1, {4});
  t2->UnlockTable();
  EXPECT_EQ(Raised([&] { t2->UnlockTable(); }), VARURU_UNLOCKFAILED);
  // Taken again: the headers changed meanwhile, so the holder re-reads them.
  EXPECT_TRUE(t2->LockTable());
  EXPECT_EQ(t2->GetRecordCount(), 4u);
  t2->UnlockTable();
  Lock(t1, 3);
  t1->UnlockRecord(3);
}

// A run of records locked ahead, as a statement takes the rows it changes next: refused whole
// when another holds one; each handed over by its own lock without asking the system, those
// passed over let go then, and the rest let go on request, by a run taken beyond them, or at
// close.
TEST_F(TableLocksTest, RecordsLockedAheadAreHandedOverOrLetGo) {
  OpenBoth();
  InsertRecords(*t1, {4, 5, 6, 7, 8});
  Lock(t2, 5);
  EXPECT_FALSE(t1->LockRecordsAhead(3, 7)) << "record 5 is the other session's";
  EXPECT_FALSE(t1->IsRecordLockedAhead(3));
  Lock(t2, 3);  // nothing of the refused run is held
  t2->UnlockRecord(3);
  t2->UnlockRecord(5);

  ASSERT_TRUE(t1->LockRecordsAhead(2, 6));
  EXPECT_TRUE(t1->IsRecordLockedAhead(2) && t1->IsRecordLockedAhead(6));
  EXPECT_FALSE(t1->IsRecordLocked(2)) << "not handed over yet";
  EXPECT_EQ(LockFails(t2, 4), VARURU_RECLOCKFAILED);
  EXPECT_FALSE(t1->LockRecordsAhead(1, 1)) << "one run at a time";
  EXPECT_FALSE(Lock(t1, 4));
  EXPECT_TRUE(t1->IsRecordLocked(4));
  EXPECT_FALSE(t1->IsRecordLockedAhead(4));
  EXPECT_FALSE(t1->IsRecordLockedAhead(3)) << "passed over";
  Lock(t2, 2);
  Lock(t2, 3);
  EXPECT_EQ(LockFails(t2, 5), VARURU_RECLOCKFAILED) << "still ahead";

  ASSERT_TRUE(t1->LockRecordsAhead(8, 8)) << "beyond the run left: that run goes";
  Lock(t2, 5);
  Lock(t2, 6);
  EXPECT_EQ(LockFails(t2, 8), VARURU_RECLOCKFAILED);
  t1->ReleaseRecordsAhead();
  EXPECT_FALSE(t1->IsRecordLockedAhead(8));
  Lock(t2, 8);
  EXPECT_EQ(LockFails(t2, 4), VARURU_RECLOCKFAILED) << "the handed-over lock stays";
  t1->UnlockRecord(4);
  Lock(t2, 4);
  t2->UnlockAllRecords(false);

  ASSERT_TRUE(t1->LockRecordsAhead(7, 7));
  CloseTable(d1, t1);
  Lock(t2, 7);
}

TEST_F(TableLocksTest, RetriesFollowTheSessionsSettings) {
  OpenBoth();
  Lock(t1, 1);
  ASSERT_TRUE(t1->LockSemaphore(1));

  // No retries: one try and no wait, however long the wait time. One wait of 65.5 s would
  // show far beyond any slowness of a loaded machine.
  s2.SetLockRetryCount(0);
  s2.SetLockWaitTime(65535);
  auto start = Clock::now();
  EXPECT_EQ(LockFails(t2, 1), VARURU_RECLOCKFAILED);
  EXPECT_EQ(Raised([&] { t2->LockTable(); }), VARURU_LOCKED);
  EXPECT_FALSE(t2->LockSemaphore(1));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(65535));

  // Three retries of 20 ms each.
  s2.SetLockRetryCount(3);
  s2.SetLockWaitTime(20);
  start = Clock::now();
  EXPECT_EQ(LockFails(t2, 1), VARURU_RECLOCKFAILED);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60));
  t1->UnlockRecord(1);
  t1->UnlockSemaphore(1);
}

// A retry count of 255 ends: each kind of lock gives up after 256 tries. Run in a child so that
// a lock that retried for ever could not hold up the tests.
TEST_F(TableLocksTest, ARetryCountOf255Ends) {
  ostest::Child child([&](ostest::Child&) {
    TDataEngine e;
    tablestest::StartQuickEngine(e);
    TDataSession a(&e), b(&e);
    b.SetLockRetryCount(255);
    b.SetLockWaitTime(0);
    TDataDirectory* da = a.OpenDataDirectory("Work", dir.Path());
    TDataDirectory* db = b.OpenDataDirectory("Work", dir.Path());
    TDataTable* ta = OpenTable(da, "Orders");
    TDataTable* tb = OpenTable(db, "Orders");
    ta->LockRecord(1);
    ta->EndRead();
    if (!ta->LockSemaphore(1)) _exit(1);
    if (tb->LockSemaphore(1)) _exit(2);
    if (Raised([&] { tb->LockRecord(1); }) != VARURU_RECLOCKFAILED) _exit(3);
    if (Raised([&] { tb->LockTable(); }) != VARURU_LOCKED) _exit(4);
    _exit(0);
  });
  EXPECT_EQ(child.Wait(), 0);
}

// The end of a transaction lets go of neighbouring deferred records together: every one of
// them, and nothing this session still holds or another session has.
TEST_F(TableLocksTest, TheEndOfATransactionReleasesEveryDeferredRecord) {
  OpenBoth();
  InsertRecords(*t1, {4, 5, 6, 7, 8, 9, 10, 11, 12});
  Lock(t2, 12);
  d1->StartTransaction();
  for (uint32_t r : {1, 2, 3, 4, 5, 7, 9, 10, 11}) {
    Lock(t1, r);
    t1->UnlockRecord(r);
  }
  Lock(t1, 6);  // still held when the transaction ends
  EXPECT_EQ(LockFails(t1, 12), VARURU_RECLOCKFAILED);
  d1->CommitTransaction(false, true);
  for (uint32_t r : {1, 2, 3, 4, 5, 7, 9, 10, 11}) {
    EXPECT_FALSE(t1->IsRecordUnlockDeferred(r)) << r;
    Lock(t2, r);
    t2->UnlockRecord(r);
  }
  EXPECT_TRUE(t1->IsRecordLocked(6));
  EXPECT_EQ(LockFails(t2, 6), VARURU_RECLOCKFAILED) << "a record held, not deferred, stays held";
  EXPECT_EQ(LockFails(t1, 12), VARURU_RECLOCKFAILED) << "the other session's record is still its own";
  t1->UnlockRecord(6);
  t2->UnlockRecord(12);
  Lock(t2, 6);
  t2->UnlockRecord(6);

  // Released when the table closes, the held ones together as well.
  for (uint32_t r : {1, 2, 3, 8}) Lock(t1, r);
  t1->UnlockAllRecords(false);
  for (uint32_t r : {1, 2, 3, 8}) {
    EXPECT_FALSE(t1->IsRecordLocked(r)) << r;
    Lock(t2, r);
    t2->UnlockRecord(r);
  }
}

TEST_F(TableLocksTest, ReleasesInsideATransactionWaitForItsEnd) {
  OpenBoth();
  d1->StartTransaction();
  Lock(t1, 1);
  t1->UnlockRecord(1);
  EXPECT_FALSE(t1->IsRecordLocked(1));
  EXPECT_TRUE(t1->IsRecordUnlockDeferred(1));
  EXPECT_EQ(LockFails(t2, 1), VARURU_RECLOCKFAILED) << "the system lock stays until the transaction ends";
  // Locked again in the same transaction: the lock it still has serves.
  EXPECT_FALSE(t1->LockRecord(1));
  EXPECT_TRUE(t1->IsRecordLocked(1));
  EXPECT_FALSE(t1->IsRecordUnlockDeferred(1));
  t1->UnlockRecord(1);
  EXPECT_EQ(Raised([&] { t1->LockTable(); }), VARURU_LOCKED) << "a deferred record counts as held";
  d1->CommitTransaction(false, true);
  EXPECT_FALSE(t1->IsRecordUnlockDeferred(1));
  Lock(t2, 1);
  t2->UnlockRecord(1);

  // The table lock the same way; a rollback ends the wait too.
  d1->StartTransaction();
  t1->LockTable();
  t1->UnlockTable();
  EXPECT_TRUE(t1->IsTableUnlockDeferred());
  EXPECT_FALSE(t1->IsTableLocked());
  EXPECT_EQ(LockFails(t2, 2), VARURU_RECLOCKFAILED);
  EXPECT_FALSE(t1->LockRecord(2)) << "the deferred table lock still covers the records";
  EXPECT_FALSE(t1->IsRecordLocked(2));
  d1->RollbackTransaction();
  EXPECT_FALSE(t1->IsTableUnlockDeferred());
  Lock(t2, 2);
  t2->UnlockRecord(2);

  // A table lock taken again before the end is held after it.
  d1->StartTransaction();
  t1->LockTable();
  t1->UnlockTable();
  t1->LockTable();
  EXPECT_FALSE(t1->IsTableUnlockDeferred());
  d1->CommitTransaction(false, true);
  EXPECT_TRUE(t1->IsTableLocked());
  EXPECT_EQ(LockFails(t2, 2), VARURU_RECLOCKFAILED);
  t1->UnlockTable();
  Lock(t2, 2);
  t2->UnlockRecord(2);

  // A commit that does not end the transaction keeps the deferred locks.
  d1->StartTransaction();
  Lock(t1, 3);
  t1->UnlockRecord(3);
  d1->CommitTransaction(false, false);
  EXPECT_TRUE(t1->IsRecordUnlockDeferred(3));
  EXPECT_EQ(LockFails(t2, 3), VARURU_RECLOCKFAILED);
  d1->CommitTransaction(false, true);
  Lock(t2, 3);
}

TEST_F(TableLocksTest, SemaphoresAnswerWithoutRaising) {
  OpenBoth();
  struct {
    int64_t number;
    bool valid;
  } cases[] = {{0, false}, {-1, false}, {1025, false}, {int64_t{1} << 40, false}, {1, true}, {1024, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(t1->LockSemaphore(c.number), c.valid) << c.number;
    EXPECT_EQ(t1->IsSemaphoreLocked(c.number), c.valid) << c.number;
  }
  EXPECT_FALSE(t1->LockSemaphore(1)) << "held by this session already";
  EXPECT_FALSE(t2->LockSemaphore(1)) << "held by the other session";
  EXPECT_FALSE(t2->UnlockSemaphore(1)) << "not the other session's to release";
  EXPECT_FALSE(t2->LockSemaphore(1)) << "still held";
  EXPECT_FALSE(t1->UnlockSemaphore(0));
  EXPECT_FALSE(t1->UnlockSemaphore(2));
  EXPECT_TRUE(t1->UnlockSemaphore(1));
  EXPECT_FALSE(t1->IsSemaphoreLocked(1));
  EXPECT_TRUE(t2->LockSemaphore(1));
  t1->UnlockAllSemaphores();
  EXPECT_FALSE(t1->IsSemaphoreLocked(1024));
  EXPECT_TRUE(t2->LockSemaphore(1024));
}

TEST_F(TableLocksTest, TheLastCloseReleasesEverything) {
  OpenBoth();
  Lock(t1, 1);
  Lock(t1, 2);
  ASSERT_TRUE(t1->LockSemaphore(9));
  CloseTable(d1, t1);
  Lock(t2, 1);
  Lock(t2, 2);
  EXPECT_TRUE(t2->LockSemaphore(9));
  t2->UnlockAllRecords(false);
  EXPECT_FALSE(t2->IsRecordLocked(1) || t2->IsRecordLocked(2));
  EXPECT_FALSE(t2->LockTable());
  t2->UnlockAllRecords(false);
  EXPECT_FALSE(t2->IsTableLocked());
}

TEST_F(TableLocksTest, ProcessesExcludeEachOther) {
  // The servant is made while this process holds no lock: it inherits nothing of them.
  TDataTable* filler = OpenTable(d1, "Orders");
  InsertRecords(*filler, {1, 2, 3, 4});
  CloseTable(d1, filler);
  ostest::Child servant([&](ostest::Child& p) { TableServant(p, dir.Path(), "Orders"); });
  TDataTable* t = OpenTable(d1, "Orders");

  ASSERT_EQ(Ask(servant, oLockRecord, 1), 0u);
  EXPECT_EQ(LockFails(t, 1), VARURU_RECLOCKFAILED);
  EXPECT_EQ(Raised([&] { t->LockTable(); }), VARURU_LOCKED);
  Lock(t, 2);
  EXPECT_EQ(Ask(servant, oLockRecord, 2), Failed | VARURU_RECLOCKFAILED);
  EXPECT_EQ(Ask(servant, oLockTable), Failed | VARURU_LOCKED);
  t->UnlockRecord(2);
  EXPECT_EQ(Ask(servant, oUnlockRecord, 1), 0u);
  EXPECT_EQ(Ask(servant, oUnlockRecord, 1), Failed | VARURU_UNLOCKFAILED);

  EXPECT_EQ(Ask(servant, oLockTable), 0u);
  EXPECT_EQ(LockFails(t, 3), VARURU_RECLOCKFAILED);
  EXPECT_EQ(Ask(servant, oUnlockTable), 0u);
  Lock(t, 3);
  t->UnlockRecord(3);

  EXPECT_EQ(Ask(servant, oLockSemaphore, 12), 1u);
  EXPECT_FALSE(t->LockSemaphore(12));
  EXPECT_TRUE(t->LockSemaphore(13));
  EXPECT_EQ(Ask(servant, oLockSemaphore, 13), 0u);
  EXPECT_EQ(Ask(servant, oUnlockSemaphore, 12), 1u);
  EXPECT_TRUE(t->LockSemaphore(12));

  // The servant's transaction keeps a released record until it commits.
  EXPECT_EQ(Ask(servant, oStartTransaction), 0u);
  EXPECT_EQ(Ask(servant, oLockRecord, 4), 0u);
  EXPECT_EQ(Ask(servant, oUnlockRecord, 4), 0u);
  EXPECT_EQ(LockFails(t, 4), VARURU_RECLOCKFAILED);
  EXPECT_EQ(Ask(servant, oCommit), 0u);
  Lock(t, 4);
  EXPECT_EQ(Ask(servant, oLockRecord, 4), Failed | VARURU_RECLOCKFAILED);

  servant.Send(Order(oEnd));
  EXPECT_EQ(servant.Wait(), 0);
}

// ---- Four processes at once ----

// Regions of the check file, 8 bytes each: 1 to 4 the records, 0 the table, 8 and 9 the two
// semaphores, 12 the write bracket. A holder writes its id into every region its lock covers,
// waits, finds its id still there, and clears them before it releases: a second holder at the
// same time would have found a region taken or its id overwritten. Region 16 is set once any
// worker was refused a lock.
constexpr int StressRecords = 4;
constexpr int TableRegion = 0;
constexpr int SemaphoreRegion = 8;
constexpr int WriteRegion = 12;
constexpr int RefusedRegion = 16;

struct TStressCounts {
  uint32_t Granted = 0;
  uint32_t Refused = 0;
  uint32_t Violations = 0;
  uint32_t Inserted = 0;
  uint32_t Unexpected = 0;  // errors other than a refusal
};

class TCheckFile {
 public:
  explicit TCheckFile(const std::string& path) : Fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~TCheckFile() {
    if (Fd >= 0) ::close(Fd);
  }
  TCheckFile(const TCheckFile&) = delete;
  TCheckFile& operator=(const TCheckFile&) = delete;

  // Takes the regions for id; false when any was taken or is taken from under it meanwhile.
  bool Hold(const std::vector<int>& regions, uint64_t id) {
    bool sound = true;
    for (int r : regions) sound = Get(r) == 0 && sound;
    for (int r : regions) Put(r, id);
    ::usleep(200);
    for (int r : regions) sound = Get(r) == id && sound;
    for (int r : regions) Put(r, 0);
    return sound;
  }
  void NoteRefusal() { Put(RefusedRegion, 1); }
  bool AnyRefusal() { return Get(RefusedRegion) == 1; }

 private:
  uint64_t Get(int region) {
    uint64_t v = ~uint64_t{0};
    if (::pread(Fd, &v, sizeof v, region * 8) != sizeof v) return ~uint64_t{0};
    return v;
  }
  void Put(int region, uint64_t v) {
    if (::pwrite(Fd, &v, sizeof v, region * 8) != sizeof v) ::_exit(90);
  }

  int Fd;  // owned
};

// One stress process: two sessions of its own on the table, taking and releasing locks and
// writing records at random until the deadline.
// ready is called once the worker has opened everything; it returns when the worker may
// start. The worker then runs for window, and on until it was granted a lock at least once and
// some worker was refused one (a loaded machine may run the workers one after another through
// the whole window), within a generous bound.
TStressCounts StressWorker(const std::string& path, const std::function<void()>& ready, Clock::duration window) {
  TStressCounts counts;
  TDataEngine engine;
  engine.TableReadLockRetryCount = 300;
  engine.TableReadLockWaitTime = 1;
  engine.TableWriteLockRetryCount = 300;
  engine.TableWriteLockWaitTime = 1;
  engine.TableTransLockRetryCount = 300;
  engine.TableTransLockWaitTime = 1;
  engine.StartEngine();
  TCheckFile check(path + "check.bin");
  std::unique_ptr<TDataSession> sessions[2] = {std::make_unique<TDataSession>(&engine),
                                               std::make_unique<TDataSession>(&engine)};
  TDataTable* tables[2];
  for (int i = 0; i < 2; ++i) {
    sessions[i]->SetLockRetryCount(3);
    sessions[i]->SetLockWaitTime(1);
    TDataDirectory* d = sessions[i]->OpenDataDirectory("Work", path);
    tablestest::QuickLockFile(d, 300, 1);
    tables[i] = OpenTable(d, "Stress");
  }
  std::minstd_rand random(static_cast<uint32_t>(getpid()));
  auto note = [&](bool sound) {
    ++counts.Granted;
    if (!sound) ++counts.Violations;
  };
  ready();
  const auto start = Clock::now();
  const auto windowEnd = start + window;
  const auto bound = start + std::chrono::seconds(120);
  auto refuse = [&] {
    ++counts.Refused;
    check.NoteRefusal();
  };
  while ((Clock::now() < windowEnd || counts.Granted == 0 || !check.AnyRefusal()) && Clock::now() < bound) {
    const int which = static_cast<int>(random() % 2);
    TDataTable& t = *tables[which];
    const uint64_t id = uint64_t{static_cast<uint32_t>(getpid())} << 1 | static_cast<uint64_t>(which);
    const uint32_t op = random() % 4;
    try {
      if (op == 0) {
        const auto record = static_cast<uint32_t>(1 + random() % StressRecords);
        t.LockRecord(record);
        t.EndRead();
        note(check.Hold({static_cast<int>(record)}, id));
        t.UnlockRecord(record);
      } else if (op == 1) {
        t.LockTable();
        note(check.Hold({TableRegion, 1, 2, 3, 4}, id));
        t.UnlockTable();
      } else if (op == 2) {
        const int64_t semaphore = 1 + static_cast<int64_t>(random() % 2);
        if (t.LockSemaphore(semaphore)) {
          note(check.Hold({SemaphoreRegion + static_cast<int>(semaphore) - 1}, id));
          if (!t.UnlockSemaphore(semaphore)) ++counts.Unexpected;
        } else {
          refuse();
        }
      } else {
        t.BeginWrite();
        try {
          AddRecord(t, static_cast<int32_t>(getpid()));
          t.FlushBuffers(false, true, false, false, false);
          note(check.Hold({WriteRegion}, id));
        } catch (...) {
          t.EndWrite();
          throw;
        }
        t.EndWrite();
        ++counts.Inserted;
      }
    } catch (const EVARURUEngineError& e) {
      const bool refusal = e.ErrorCode == VARURU_RECLOCKFAILED || e.ErrorCode == VARURU_LOCKED ||
                           e.ErrorCode == VARURU_WRITELOCK || e.ErrorCode == VARURU_READLOCK;
      if (refusal) {
        refuse();
      } else {
        ++counts.Unexpected;
      }
    }
  }
  return counts;
}

TEST_F(TableLocksTest, FourProcessesNeverHoldOneLockTogether) {
  CreateTable(d1, "Stress", false);
  {
    std::vector<char> zeros(256, 0);
    const int fd = ::open((dir / "check.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, zeros.data(), zeros.size()), static_cast<ssize_t>(zeros.size()));
    ::close(fd);
  }
  std::vector<std::unique_ptr<ostest::Child>> workers;
  for (int i = 0; i < 4; ++i) {
    workers.push_back(std::make_unique<ostest::Child>([&](ostest::Child& p) {
      // All four start together once each has opened its tables, so that they contend.
      const TStressCounts c = StressWorker(
          dir.Path(),
          [&] {
            p.Send(2);
            if (p.Receive().value_or(0) != 1) _exit(1);
          },
          std::chrono::milliseconds(1500));
      for (uint32_t v : {c.Granted, c.Refused, c.Violations, c.Inserted, c.Unexpected}) p.Send(v);
      _exit(0);
    }));
  }
  for (auto& w : workers) ASSERT_EQ(w->Receive().value_or(0), 2u) << "a worker did not get ready";
  for (auto& w : workers) w->Send(1);

  TStressCounts total;
  for (auto& w : workers) {
    uint32_t v[5];
    for (uint32_t& x : v) x = w->Receive().value_or(~0u);
    EXPECT_EQ(w->Wait(), 0);
    EXPECT_GT(v[0], 0u) << "every worker was granted locks";
    total.Granted += v[0];
    total.Refused += v[1];
    total.Violations += v[2];
    total.Inserted += v[3];
    total.Unexpected += v[4];
  }
  EXPECT_EQ(total.Violations, 0u) << "two holders of one lock";
  EXPECT_EQ(total.Unexpected, 0u);
  EXPECT_GT(total.Refused, 0u) << "the workers did contend";
  EXPECT_GT(total.Inserted, 0u);

  // Every record written under a write bracket is there once.
  TDataTable* t = OpenTable(d1, "Stress");
  EXPECT_EQ(t->GetRecordCount(), total.Inserted);
  EXPECT_EQ(t->GetDataFile().GetBufferCount(), total.Inserted);
  for (uint32_t r = 1; r <= t->GetRecordCount(); ++r) ASSERT_NE(GetCode(*t, r), 0) << r;
}

}  // namespace
