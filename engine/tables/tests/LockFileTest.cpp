#include "engine/tables/LockFile.h"

#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tables/tests/CursorTestSupport.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "platform/os/LockWait.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using tablestest::Raised;

// A lock file image: counter, L, then the names.
std::string Image(uint32_t counter, const std::vector<std::string>& names) {
  std::string block;
  for (const std::string& n : names) block += static_cast<char>(n.size()) + n;
  std::string out(8, '\0');
  const uint32_t length = static_cast<uint32_t>(block.size() + 4);
  for (int i = 0; i < 4; ++i) {
    out[static_cast<size_t>(i)] = static_cast<char>((counter >> (8 * i)) & 0xFF);
    out[static_cast<size_t>(4 + i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  return out + block;
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every test runs its directories in sessions of their own, as two users of one process do:
// their locks must exclude each other exactly as two processes' locks do.
class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override { tablestest::StartQuickEngine(engine); }

  TDataDirectory* Open(TDataSession& s) {
    TDataDirectory* d = s.OpenDataDirectory("", dir.Path());
    tablestest::QuickLockFile(d, 3, 1);  // refusals are expected here
    return d;
  }
  std::string LockFileBytes() const { return ReadFile(dir / "varuru.lck"); }
  // A handle of the test's own on the lock file, as another directory object of this process
  // has.
  std::unique_ptr<TEngineFile> LockFileHandle() {
    auto handle = std::make_unique<TEngineFile>(&engine);
    handle->FileName = dir / "varuru.lck";
    handle->OpenFile();
    return handle;
  }
  std::string DatabaseName() const { return dir.Path().substr(0, dir.Path().size() - 1); }
  void MakeTables(const std::vector<std::string>& names) {
    for (const std::string& n : names) WriteFile(dir / (n + ".dat"), "x");
  }

  TDataEngine engine;
  ostest::ScratchDir dir;
  TDataSession s1{&engine}, s2{&engine}, s3{&engine};
};

TEST_F(LockFileTest, AFreshFileListsTheTablesOfTheFolder) {
  MakeTables({"B", "A"});
  WriteFile(dir / "A.idx", "x");  // only data files name tables
  TDataDirectory* d = Open(s1);
  EXPECT_FALSE(d->IsReadOnly());
  EXPECT_EQ(LockFileBytes(), Image(1, {"A", "B"}));
  TDataDirectoryLocks* locks = d->GetLocks();
  ASSERT_EQ(locks->TableCount(), 2);
  EXPECT_EQ(locks->GetTable(0)->GetSlot(), 1);
  EXPECT_EQ(locks->GetTable(1)->GetTableName(), "B");
  EXPECT_EQ(locks->GetTable(1)->GetSlot(), 2);
}

TEST_F(LockFileTest, SlotsAreAppendedAndNeverReused) {
  MakeTables({"A", "B"});
  TDataDirectoryLocks* one = Open(s1)->GetLocks();
  TDataDirectoryLocks* two = Open(s2)->GetLocks();
  EXPECT_EQ(two->TableCount(), 2) << "the second opener reads the file the first made";

  TDataTableLocks* c = one->FindOrAddTable("C");
  EXPECT_EQ(c->GetSlot(), 3);
  EXPECT_EQ(LockFileBytes(), Image(2, {"A", "B", "C"}));
  EXPECT_EQ(one->FindOrAddTable(" c ")->GetSlot(), 3) << "names match trimmed and regardless of case";
  EXPECT_EQ(one->FindOrAddTable("a")->GetSlot(), 1);
  EXPECT_EQ(LockFileBytes(), Image(2, {"A", "B", "C"})) << "finding writes nothing";

  // The other directory learns slot 3 when it re-reads, keeping its own entries.
  TDataTableLocks* oldB = two->GetTable(1);
  two->ReadLockFile();
  ASSERT_EQ(two->TableCount(), 3);
  EXPECT_EQ(two->GetTable(1), oldB);
  EXPECT_EQ(two->GetTable(2)->GetTableName(), "C");
  EXPECT_EQ(two->FindOrAddTable("D")->GetSlot(), 4);

  // A deleted table keeps its slot: a new opener finds A at 1 and makes it there again.
  std::remove((dir / "A.dat").c_str());
  s1.CloseDataDirectory(one->GetDirectory());
  s2.CloseDataDirectory(two->GetDirectory());
  EXPECT_EQ(LockFileBytes(), Image(3, {"A", "B", "C", "D"}));
  TDataDirectoryLocks* three = Open(s3)->GetLocks();
  EXPECT_EQ(three->FindOrAddTable("A")->GetSlot(), 1);
  EXPECT_EQ(LockFileBytes(), Image(3, {"A", "B", "C", "D"}));
}

TEST_F(LockFileTest, AFileNeverWrittenIsFilledByItsNextOpener) {
  MakeTables({"A", "B"});
  WriteFile(dir / "varuru.lck", "");  // its maker lost it before writing
  TDataDirectory* d = Open(s1);
  EXPECT_FALSE(d->IsReadOnly());
  EXPECT_EQ(d->GetLocks()->TableCount(), 2);
  EXPECT_EQ(LockFileBytes(), Image(1, {"A", "B"}));
}

TEST_F(LockFileTest, TheCounterWrapsToOne) {
  WriteFile(dir / "varuru.lck", Image(2147483647, {"A"}));
  TDataDirectoryLocks* locks = Open(s1)->GetLocks();
  EXPECT_EQ(locks->GetChangeCounter(), 2147483647u);
  locks->FindOrAddTable("B");
  EXPECT_EQ(LockFileBytes(), Image(1, {"A", "B"}));
}

TEST_F(LockFileTest, AFullDatabaseTakesNoMoreTables) {
  std::vector<std::string> names;
  for (int i = 0; i < 4096; ++i) names.push_back("T" + std::to_string(i));
  WriteFile(dir / "varuru.lck", Image(7, names));
  TDataDirectoryLocks* locks = Open(s1)->GetLocks();
  EXPECT_EQ(locks->TableCount(), 4096);
  EXPECT_EQ(locks->FindOrAddTable("t4095")->GetSlot(), 4096);
  std::string message;
  EXPECT_EQ(Raised([&] { locks->FindOrAddTable("More"); }, &message), VARURU_DATABASEFULL);
  EXPECT_NE(message.find("The database '" + DatabaseName() + "' is full and cannot contain any more tables"),
            std::string::npos)
      << message;
  EXPECT_EQ(locks->TableCount(), 4096);
  // The write lock was let go on the way out.
  EXPECT_NO_THROW(Open(s2)->GetLocks()->LockFileWriteLock());
}

TEST_F(LockFileTest, DamagedFilesReadAsFarAsTheyGo) {
  struct Case {
    const char* what;
    std::string bytes;
    int tables;
  };
  std::string longL = Image(5, {"A", "B"});
  longL[4] = 100;  // L runs past the end of the file
  std::string cutName = Image(5, {"A", "BCD"});
  cutName.resize(cutName.size() - 1);  // the last name is cut short
  const Case cases[] = {
      {"empty file", "", 0},
      {"header only", std::string("\x05\0\0\0", 4), 0},
      {"L past the end", longL, 2},
      {"last name cut", cutName, 1},
      {"L below 4", std::string("\x05\0\0\0\x01\0\0\0\x01" "A", 10), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "varuru.lck", c.bytes);
    TDataSession session(&engine);
    TDataDirectory* d = Open(session);
    EXPECT_FALSE(d->IsReadOnly());
    EXPECT_EQ(d->GetLocks()->TableCount(), c.tables);
    EXPECT_EQ(d->GetLocks()->FindOrAddTable("Z")->GetSlot(), c.tables + 1);
  }
}

TEST_F(LockFileTest, LockFileLocksRefusedWithTheirMessages) {
  TDataDirectoryLocks* one = Open(s1)->GetLocks();
  TDataDirectoryLocks* two = Open(s2)->GetLocks();
  const std::string db = DatabaseName();

  // Readers share; a writer waits for every reader.
  one->LockFileReadLock();
  two->LockFileReadLock();
  std::string message;
  EXPECT_EQ(Raised([&] { two->LockFileWriteLock(); }, &message), VARURU_LOCKWRITELOCK);
  EXPECT_NE(message.find("Cannot write lock the lock file for the database '" + db + "'"), std::string::npos);
  one->LockFileReadUnlock();
  two->LockFileReadUnlock();

  one->LockFileWriteLock();
  EXPECT_EQ(Raised([&] { two->LockFileReadLock(); }, &message), VARURU_LOCKREADLOCK);
  EXPECT_NE(message.find("Cannot read lock the lock file for the database '" + db + "'"), std::string::npos);
  EXPECT_EQ(Raised([&] { two->FindOrAddTable("X"); }), VARURU_LOCKWRITELOCK);
  one->LockFileWriteUnlock();

  // Releasing what is not held.
  EXPECT_EQ(Raised([&] { two->LockFileWriteUnlock(); }, &message), VARURU_LOCKWRITEUNLOCK);
  EXPECT_NE(message.find("Cannot write unlock the lock file for the database '" + db + "'"), std::string::npos);
  EXPECT_EQ(Raised([&] { two->LockFileReadUnlock(); }, &message), VARURU_LOCKREADUNLOCK);
  EXPECT_NE(message.find("Cannot read unlock the lock file for the database '" + db + "'"), std::string::npos);
  EXPECT_EQ(two->FindOrAddTable("X")->GetSlot(), 1);
}

TEST_F(LockFileTest, TableReadersShareAndWritersExclude) {
  MakeTables({"A", "B"});
  TDataTableLocks* r1 = Open(s1)->GetLocks()->FindOrAddTable("A");
  TDataTableLocks* r2 = Open(s2)->GetLocks()->FindOrAddTable("A");
  TDataDirectoryLocks* third = Open(s3)->GetLocks();
  TDataTableLocks* w = third->FindOrAddTable("a");

  EXPECT_TRUE(r1->ReadLock());
  EXPECT_TRUE(r2->ReadLock());
  EXPECT_FALSE(r1->ReadLock()) << "a second read lock of one entry does nothing";
  std::string message;
  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { w->WriteLock(false); }, &message, &context), VARURU_WRITELOCK);
  EXPECT_NE(message.find("Cannot write lock the table 'A'"), std::string::npos) << message;
  EXPECT_EQ(context[2], DatabaseName());
  EXPECT_EQ(context[3], "A");
  EXPECT_EQ(w->GetLockState(), 0);
  TDataTableLocks* b = third->FindOrAddTable("B");
  EXPECT_NO_THROW(b->WriteLock(false)) << "another table's slot is free";
  EXPECT_EQ(b->GetLockState(), TDataTableLocks::lsWrite);
  b->WriteUnlock(false);
  r1->ReadUnlock();
  EXPECT_EQ(Raised([&] { w->WriteLock(false); }), VARURU_WRITELOCK) << "one reader is left";
  r2->ReadUnlock();

  EXPECT_FALSE(w->WriteLock(false)) << "no change lock asked, none taken";
  EXPECT_EQ(w->GetLockState(), TDataTableLocks::lsWrite);
  EXPECT_FALSE(w->WriteLock(true)) << "a held write lock makes a second one do nothing";
  EXPECT_FALSE(w->ReadLock()) << "no read lock while the entry writes";
  EXPECT_EQ(Raised([&] { r1->ReadLock(); }, &message), VARURU_READLOCK);
  EXPECT_NE(message.find("Cannot read lock the table 'A'"), std::string::npos);
  w->WriteUnlock(false);
  EXPECT_TRUE(r1->ReadLock());
  r1->ReadUnlock();
  r1->ReadUnlock();  // not held: nothing
  w->WriteUnlock(true);
}

// ---- Read locks meeting bytes this process holds ----

// Long enough that a read lock waiting for the holder of its byte (about 5 minutes in all)
// cannot end within the tests' bound; one that tries another byte after each wait needs a few.
constexpr uint32_t PatientRetries = 60000;
constexpr uint16_t PatientWaitMs = 5;
constexpr auto ReadBound = std::chrono::seconds(60);

// Takes (or lets go) the bytes r = 1 to 32767 of the read region from start through the handle,
// in one range: every other byte a reader may draw, as many readers of one table would hold
// them (one range rather than thousands of single bytes, which the system would list one by
// one).
void HoldHalfTheBytes(TEngineFile& handle, uint64_t start, bool hold) {
  ASSERT_TRUE(handle.SetRegionLock(hold, start, 32767));
}

// Read-locks and releases the entry times over on a thread of its own, each lock's waits
// cancelled once the bound has passed; true when they all ended by then, every lock granted.
bool ReadsEndInTime(TDataTableLocks* entry, int times) {
  std::atomic<bool> stop{false};
  auto done = std::async(std::launch::async, [&] {
    os::SetLockWaitCancel(&stop);
    bool granted = true;
    for (int i = 0; i < times && granted; ++i) {
      granted = Raised([&] { entry->ReadLock(); }) == 0;
      if (granted) entry->ReadUnlock();
    }
    os::SetLockWaitCancel(nullptr);
    return granted;
  });
  const bool inTime = done.wait_for(ReadBound) == std::future_status::ready;
  if (!inTime) {
    stop = true;
    os::WakeLockWaiters();
  }
  return done.get() && inTime;
}

// A table's read lock refused by a byte that another handle of this process holds draws a new
// byte after the wait time, as it does for another process's byte: with half the bytes of the
// slot held, and held until the reads end, each read lock is granted on one of the others.
TEST_F(LockFileTest, AReadLockTriesAnotherByteWhenThisProcessHoldsItsByte) {
  MakeTables({"A"});
  TDataDirectoryLocks* locks = Open(s1)->GetLocks();
  auto holder = LockFileHandle();
  HoldHalfTheBytes(*holder, locks->SlotStart(1), true);
  engine.TableReadLockRetryCount = PatientRetries;
  engine.TableReadLockWaitTime = PatientWaitMs;
  EXPECT_TRUE(ReadsEndInTime(locks->FindOrAddTable("A"), 20)) << "a read lock waited for the holder of its byte";
  HoldHalfTheBytes(*holder, locks->SlotStart(1), false);
}

// Two sessions, each holding read bytes of one table, reading the other's table over and over:
// neither waits for the other's bytes (each would let its own go only once its reads ended), so
// both end with every lock granted instead of waiting for each other until the retries run out.
TEST_F(LockFileTest, TwoSessionsReadingEachOthersTablesDoNotWaitForEachOther) {
  MakeTables({"A", "B"});
  TDataDirectoryLocks* one = Open(s1)->GetLocks();
  TDataDirectoryLocks* two = Open(s2)->GetLocks();
  struct TSide {
    uint64_t Holds;          // the read region half of whose bytes this side keeps
    TDataTableLocks* Reads;  // the other table's entry, read-locked again and again
  };
  const TSide sides[] = {{one->SlotStart(1), one->FindOrAddTable("B")}, {two->SlotStart(2), two->FindOrAddTable("A")}};
  engine.TableReadLockRetryCount = PatientRetries;
  engine.TableReadLockWaitTime = PatientWaitMs;
  std::barrier bothHold(2);
  std::vector<std::future<bool>> reads;
  for (const TSide& side : sides) {
    reads.push_back(std::async(std::launch::async, [&, side] {
      auto held = LockFileHandle();
      HoldHalfTheBytes(*held, side.Holds, true);
      bothHold.arrive_and_wait();
      const bool granted = ReadsEndInTime(side.Reads, 30);
      HoldHalfTheBytes(*held, side.Holds, false);
      return granted;
    }));
  }
  for (auto& side : reads) EXPECT_TRUE(side.get()) << "the two sessions waited for each other";
}

TEST_F(LockFileTest, UnlocksThatFailRaise) {
  MakeTables({"A"});
  TDataDirectoryLocks* locks = Open(s1)->GetLocks();
  TDataTableLocks* a = locks->FindOrAddTable("A");
  // A handle of the test's own on the shared file takes the entry's locks away from under it.
  TEngineFile thief(&engine);
  thief.FileName = dir / "varuru.lck";
  thief.OpenFile();

  std::string message;
  ASSERT_TRUE(a->ReadLock());
  bool stolen = false;
  for (uint64_t r = 1; r <= 65534 && !stolen; ++r) stolen = thief.SetRegionLock(false, locks->SlotStart(1) + r - 1, 1);
  ASSERT_TRUE(stolen);
  EXPECT_EQ(Raised([&] { a->ReadUnlock(); }, &message), VARURU_READUNLOCK);
  EXPECT_NE(message.find("Cannot read unlock the table 'A'"), std::string::npos);
  EXPECT_EQ(a->GetLockState(), 0);

  ASSERT_TRUE(a->WriteLock(true));
  ASSERT_TRUE(thief.SetRegionLock(false, locks->SlotStart(1), 65535));
  EXPECT_EQ(Raised([&] { a->WriteUnlock(true); }, &message), VARURU_WRITEUNLOCK);
  EXPECT_NE(message.find("Cannot write unlock the table 'A'"), std::string::npos);
  EXPECT_EQ(a->GetLockState(), 0) << "the change lock went all the same";
  EXPECT_NO_THROW(locks->TransactionLock());
  locks->TransactionUnlock();
}

TEST_F(LockFileTest, AFailedWriteLockGivesItsChangeLockBack) {
  MakeTables({"A"});
  TDataTableLocks* reader = Open(s1)->GetLocks()->FindOrAddTable("A");
  TDataTableLocks* writer = Open(s2)->GetLocks()->FindOrAddTable("A");
  TDataDirectoryLocks* third = Open(s3)->GetLocks();
  reader->ReadLock();
  EXPECT_EQ(Raised([&] { writer->WriteLock(true); }), VARURU_WRITELOCK);
  EXPECT_EQ(writer->GetLockState(), 0);
  EXPECT_NO_THROW(third->TransactionLock()) << "the change-lock byte is free again";
  third->TransactionUnlock();
  reader->ReadUnlock();

  EXPECT_TRUE(writer->WriteLock(true)) << "the change lock was taken by this call";
  EXPECT_EQ(writer->GetLockState(), TDataTableLocks::lsWrite | TDataTableLocks::lsChange);
  writer->WriteUnlock(false);
  EXPECT_EQ(writer->GetLockState(), TDataTableLocks::lsChange) << "the change lock stays until asked";
  EXPECT_FALSE(writer->WriteLock(true)) << "a change lock already held is not taken again";
  writer->WriteUnlock(true);
  EXPECT_EQ(writer->GetLockState(), 0);
}

TEST_F(LockFileTest, TransactionsAndChangeLocksExcludeEachOther) {
  MakeTables({"A", "B"});
  TDataDirectoryLocks* one = Open(s1)->GetLocks();
  TDataDirectoryLocks* two = Open(s2)->GetLocks();
  TDataTableLocks* twoA = two->FindOrAddTable("A");
  const std::string db = DatabaseName();

  one->TransactionLock();
  for (int i = 0; i < one->TableCount(); ++i)
    EXPECT_EQ(one->GetTable(i)->GetLockState(), TDataTableLocks::lsChange) << "marked, not locked";
  std::string message;
  EXPECT_EQ(Raised([&] { twoA->WriteLock(true); }, &message), VARURU_WRITELOCK);
  EXPECT_EQ(Raised([&] { two->TransactionLock(); }, &message), VARURU_TRANSLOCK);
  EXPECT_NE(message.find("Transaction cannot lock the database '" + db + "'"), std::string::npos);
  EXPECT_FALSE(twoA->WriteLock(false)) << "a write without a change lock still goes";
  twoA->WriteUnlock(false);

  // The holder's own entries write without change locks.
  TDataTableLocks* oneA = one->GetTable(0);
  EXPECT_FALSE(oneA->WriteLock(true));
  EXPECT_EQ(oneA->GetLockState(), TDataTableLocks::lsWrite | TDataTableLocks::lsChange);
  oneA->WriteUnlock(false);

  one->TransactionUnlock();
  EXPECT_EQ(oneA->GetLockState(), 0);
  EXPECT_TRUE(twoA->WriteLock(true));
  EXPECT_EQ(Raised([&] { one->TransactionLock(); }), VARURU_TRANSLOCK) << "a change lock keeps transactions out";
  twoA->WriteUnlock(true);
  EXPECT_NO_THROW(one->TransactionLock());
  one->TransactionUnlock();
  EXPECT_EQ(Raised([&] { one->TransactionUnlock(); }, &message), VARURU_TRANSUNLOCK);
  EXPECT_NE(message.find("Transaction cannot unlock the database '" + db + "'"), std::string::npos);
}

TEST_F(LockFileTest, TheAllTablesLockWaitsForEveryReader) {
  MakeTables({"A", "B"});
  TDataDirectoryLocks* one = Open(s1)->GetLocks();
  TDataDirectoryLocks* two = Open(s2)->GetLocks();
  TDataTableLocks* reader = two->FindOrAddTable("B");
  reader->ReadLock();
  EXPECT_EQ(Raised([&] { one->AllTablesWriteLock(); }), VARURU_TRANSLOCK);
  reader->ReadUnlock();
  one->AllTablesWriteLock();
  EXPECT_EQ(one->GetTable(1)->GetLockState(), TDataTableLocks::lsWrite);
  EXPECT_EQ(Raised([&] { reader->ReadLock(); }), VARURU_READLOCK);
  one->AllTablesWriteUnlock();
  EXPECT_EQ(one->GetTable(1)->GetLockState(), 0);
  EXPECT_TRUE(reader->ReadLock());
  reader->ReadUnlock();
  EXPECT_EQ(Raised([&] { one->AllTablesWriteUnlock(); }), VARURU_TRANSUNLOCK);
}

// A statement's write run keeps the slot locked from one bracket to the next; only its end, a
// pause (before a wait) or a bracket that also lets the change lock go lets readers in again.
// A pause never takes the lock from under an open bracket.
TEST_F(LockFileTest, AWriteRunKeepsTheSlotBetweenBrackets) {
  MakeTables({"A"});
  TDataTableLocks* writer = Open(s1)->GetLocks()->FindOrAddTable("A");
  TDataTableLocks* reader = Open(s2)->GetLocks()->FindOrAddTable("A");
  const auto readerKeptOut = [&] {
    if (Raised([&] { reader->ReadLock(); }) == VARURU_READLOCK) return true;
    reader->ReadUnlock();
    return false;
  };
  const auto bracket = [&] {
    writer->WriteLock(false);
    writer->WriteUnlock(false);
  };

  writer->BeginWriteRun();
  EXPECT_TRUE(writer->WriteRunOpen());
  bracket();
  EXPECT_EQ(writer->GetLockState(), TDataTableLocks::lsWrite) << "kept by the run";
  EXPECT_TRUE(readerKeptOut());
  bracket();
  EXPECT_TRUE(readerKeptOut());

  writer->PauseWriteRun();
  EXPECT_EQ(writer->GetLockState(), 0);
  EXPECT_FALSE(readerKeptOut());
  EXPECT_TRUE(writer->WriteRunOpen()) << "a pause does not end the run";
  writer->WriteLock(false);
  writer->PauseWriteRun();
  EXPECT_TRUE(readerKeptOut()) << "the open bracket keeps its lock";
  writer->WriteUnlock(false);
  EXPECT_TRUE(readerKeptOut());

  writer->WriteLock(true);
  writer->WriteUnlock(true);
  EXPECT_EQ(writer->GetLockState(), 0) << "a release of the change lock releases the slot too";
  EXPECT_FALSE(readerKeptOut());

  bracket();
  writer->EndWriteRun();
  EXPECT_FALSE(writer->WriteRunOpen());
  EXPECT_EQ(writer->GetLockState(), 0);
  EXPECT_FALSE(readerKeptOut());
  bracket();
  EXPECT_FALSE(readerKeptOut()) << "after the run each bracket releases its lock";
  EXPECT_NO_THROW(writer->EndWriteRun());
}

TEST_F(LockFileTest, LocksGoWithTheDirectory) {
  MakeTables({"A"});
  TDataDirectory* d = Open(s1);
  TDataTableLocks* a = d->GetLocks()->FindOrAddTable("A");
  a->ReadLock();
  d->GetLocks()->TransactionLock();
  TDataDirectoryLocks* other = Open(s2)->GetLocks();
  // The shared file stays open through the other session; the locks must not.
  s1.CloseDataDirectory(d);
  EXPECT_NO_THROW(other->TransactionLock());
  other->TransactionUnlock();
  EXPECT_NO_THROW(other->FindOrAddTable("A")->WriteLock(false)) << "and no read lock is left on A";
}

TEST_F(LockFileTest, PositionsCountDownFromTheLockBase) {
  TDataDirectoryLocks* locks = Open(s1)->GetLocks();
  const uint64_t b = 0xFFFFFFFFull;
  EXPECT_EQ(locks->LockFileRegionStart(), b - 65535);
  EXPECT_EQ(locks->TransRegionStart(), b - 69631);
  EXPECT_EQ(locks->ChangeLockByte(1), b - 65536);
  EXPECT_EQ(locks->ChangeLockByte(4096), b - 69631);
  EXPECT_EQ(locks->SlotStart(1), b - 69631 - 65535);
  EXPECT_EQ(locks->AllSlotsStart(), b - 69631 - 4096ull * 65535);
}

TEST(LockFileLargeTest, LargeFileLocksSitNearTheTopOfSignedRange) {
  TDataEngine engine;
  engine.LargeFileSupport = true;
  tablestest::StartQuickEngine(engine);
  ostest::ScratchDir dir;
  TDataSession s1(&engine), s2(&engine);
  TDataDirectory* d1 = s1.OpenDataDirectory("", dir.Path());
  TDataDirectory* d2 = s2.OpenDataDirectory("", dir.Path());
  EXPECT_EQ(d1->GetLocks()->LockBase(), 0x7FFFFFFFFFFFFFFFull);
  d1->GetLocks()->TransactionLock();
  EXPECT_EQ(Raised([&] { d2->GetLocks()->TransactionLock(); }), VARURU_TRANSLOCK);
  d1->GetLocks()->TransactionUnlock();
}

TEST_F(LockFileTest, AReadOnlyLockFileMeansNoLocks) {
  MakeTables({"A"});
  Open(s1);
  s1.CloseDataDirectory(s1.GetDirectory(0));
  ASSERT_EQ(chmod((dir / "varuru.lck").c_str(), 0444), 0);
  TDataDirectory* one = Open(s1);
  TDataDirectory* two = Open(s2);
  EXPECT_TRUE(one->IsReadOnly());
  EXPECT_TRUE(one->GetLocks()->NoLockFile());
  EXPECT_TRUE(one->GetLocks()->FindOrAddTable("A")->ReadLock());
  EXPECT_FALSE(two->GetLocks()->FindOrAddTable("A")->WriteLock(false)) << "granted without locking";
  EXPECT_NO_THROW(one->GetLocks()->TransactionLock());
  EXPECT_NO_THROW(two->GetLocks()->TransactionLock());
  one->GetLocks()->TransactionUnlock();
  two->GetLocks()->TransactionUnlock();
  EXPECT_EQ(ReadFile(dir / "varuru.lck"), Image(1, {"A"})) << "nothing written";
}

TEST_F(LockFileTest, AFolderThatTakesNoFileIsReadOnly) {
  TDataDirectory* d = s1.OpenDataDirectory("", dir / "missing");
  EXPECT_TRUE(d->IsReadOnly());
  EXPECT_TRUE(d->GetLocks()->NoLockFile());
}

TEST_F(LockFileTest, TheInMemoryDatabaseKeepsItsLockFileInMemory) {
  TDataDirectory* one = s1.OpenDataDirectory("Memory", "");
  TDataDirectory* two = s2.OpenDataDirectory("memory", "");
  tablestest::QuickLockFile(two, 3, 1);
  EXPECT_FALSE(one->IsReadOnly());
  EXPECT_TRUE(engine.FileExists("varuru.lck", true));
  EXPECT_FALSE(engine.FileExists("varuru.lck", false));
  EXPECT_EQ(one->GetLocks()->FindOrAddTable("M")->GetSlot(), 1);
  EXPECT_EQ(two->GetLocks()->FindOrAddTable("m")->GetSlot(), 1);
  one->GetLocks()->TransactionLock();
  EXPECT_EQ(Raised([&] { two->GetLocks()->TransactionLock(); }), VARURU_TRANSLOCK);
  one->GetLocks()->TransactionUnlock();
}

// ---- Across processes ----

// The child opens the directory in an engine of its own and follows the parent's orders:
// 1 take the transaction lock, 2 release it, 3 read-lock table A, 4 release it, 5 add table C,
// 0 end. It answers every order with 1 (done) or 2 (failed).
void LockServant(ostest::Child& parent, const std::string& path) {
  TDataEngine engine;
  tablestest::StartQuickEngine(engine);
  TDataSession session(&engine);
  TDataDirectory* d = session.OpenDataDirectory("", path);
  tablestest::QuickLockFile(d);
  TDataDirectoryLocks* locks = d->GetLocks();
  for (;;) {
    const uint32_t order = parent.Receive().value_or(0);
    if (order == 0) return;
    try {
      switch (order) {
        case 1: locks->TransactionLock(); break;
        case 2: locks->TransactionUnlock(); break;
        case 3: locks->FindOrAddTable("A")->ReadLock(); break;
        case 4: locks->FindOrAddTable("A")->ReadUnlock(); break;
        case 5: locks->FindOrAddTable("C"); break;
        default: break;
      }
      parent.Send(1);
    } catch (const EVARURUEngineError&) {
      parent.Send(2);
    }
  }
}

TEST_F(LockFileTest, ProcessesExcludeEachOther) {
  MakeTables({"A", "B"});
  ostest::Child child([&](ostest::Child& p) { LockServant(p, dir.Path()); });
  TDataDirectory* d = Open(s1);
  tablestest::QuickLockFile(d);  // the child may be opening the folder right now
  TDataDirectoryLocks* locks = d->GetLocks();
  TDataTableLocks* a = locks->FindOrAddTable("A");
  auto order = [&](uint32_t o) {
    child.Send(o);
    return child.Receive().value_or(0);
  };

  ASSERT_EQ(order(1), 1u) << "the child holds the transaction lock";
  EXPECT_EQ(Raised([&] { a->WriteLock(true); }), VARURU_WRITELOCK);
  EXPECT_EQ(Raised([&] { locks->TransactionLock(); }), VARURU_TRANSLOCK);
  EXPECT_FALSE(a->WriteLock(false)) << "writes without a change lock go on";
  a->WriteUnlock(false);
  ASSERT_EQ(order(2), 1u);
  EXPECT_TRUE(a->WriteLock(true)) << "granted once the transaction ended";
  EXPECT_EQ(order(1), 2u) << "and now the child's transaction waits for the change lock";
  a->WriteUnlock(true);

  ASSERT_EQ(order(3), 1u) << "the child reads A";
  EXPECT_TRUE(a->ReadLock()) << "readers of two processes share";
  a->ReadUnlock();
  EXPECT_EQ(Raised([&] { a->WriteLock(false); }), VARURU_WRITELOCK);
  ASSERT_EQ(order(4), 1u);
  EXPECT_FALSE(a->WriteLock(false));
  a->WriteUnlock(false);

  ASSERT_EQ(order(5), 1u) << "the child adds C";
  EXPECT_EQ(LockFileBytes(), Image(2, {"A", "B", "C"}));
  locks->ReadLockFile();
  ASSERT_EQ(locks->TableCount(), 3);
  EXPECT_EQ(locks->GetTable(2)->GetTableName(), "C");
  EXPECT_EQ(locks->FindOrAddTable("D")->GetSlot(), 4);

  child.Send(0);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(LockFileTest, TwoProcessesMakingTheFileAtOnceAgreeOnIt) {
  MakeTables({"A", "B", "C"});
  // Several makers race for the missing file; exactly one fills it, the others read it, and
  // every one ends with the same three slots.
  std::vector<std::unique_ptr<ostest::Child>> children;
  for (int i = 0; i < 4; ++i) {
    children.push_back(std::make_unique<ostest::Child>([&](ostest::Child& p) {
      p.Receive();
      TDataEngine engine;
      tablestest::StartQuickEngine(engine);
      TDataSession session(&engine);
      TDataDirectory* d = session.OpenDataDirectory("", dir.Path());
      if (d->IsReadOnly()) _exit(1);
      if (d->GetLocks()->TableCount() != 3) _exit(10 + d->GetLocks()->TableCount());
      _exit(d->GetLocks()->FindOrAddTable("B")->GetSlot() == 2 ? 0 : 3);
    }));
  }
  for (auto& c : children) c->Send(1);
  for (auto& c : children) EXPECT_EQ(c->Wait(), 0);
  EXPECT_EQ(LockFileBytes(), Image(1, {"A", "B", "C"}));
}

// ---- A folder of temporary tables ----

class TemporaryFolderTest : public cursortest::CursorTest {};

// The lock file of the folder for temporary tables outlives every program run, and each run
// names its tables after its own process and thread. Such tables are made and used
// exclusively, so they must take no slot: else runs long gone would fill the list, and a later
// run could make no table there.
TEST_F(TemporaryFolderTest, ExclusiveTemporaryTablesTakeNoSlot) {
  ostest::ScratchDir folder;
  std::vector<std::string> names;
  for (int i = 0; i < 4096; ++i) names.push_back(std::to_string(1000 + i) + "_" + std::to_string(500000 + i) + "_0");
  const std::string full = Image(4096, names);
  WriteFile(folder / "varuru.lck", full);
  session.SetPrivateDir(folder.Path());
  TTableCreateInfo info;
  info.Fields = {cursortest::Field("Code", dtInteger)};
  // Two results one after the other, each made as a query makes its result table.
  for (int query = 0; query < 2; ++query) {
    SCOPED_TRACE(query);
    const std::string path = session.GetPrivateDir();
    TDataDirectory* d = session.OpenDataDirectory(path, path);
    {
      TDataCursor c(d);
      c.SetTableName(d->GetTempTableName());
      c.SetTemporary(true);
      c.SetExclusive(true);
      EXPECT_NO_THROW({
        c.CreateTable(info);
        c.OpenCursor();
        cursortest::TRow row(c);
        row.Int("Code", query);
        c.AppendRecord(row.Data());
      });
      EXPECT_EQ(d->GetLocks()->TableCount(), 4096);
    }
    session.CloseDataDirectory(d);
  }
  // A restructure copies the table into a work table of that folder.
  Make("People", info, false);
  info.Fields.push_back(cursortest::Field("Name", dtString, 20));
  {
    TDataCursor c(db);
    c.SetTableName("People");
    c.SetExclusive(true);
    EXPECT_NO_THROW(c.AlterTable(info, -1, nullptr, TCharSet{}, TCharSet{}, true, false, false));
  }
  EXPECT_EQ(OpenCursor("People")->GetFieldCount(), 2);
  EXPECT_TRUE(ReadFile(folder / "varuru.lck") == full) << "the list is untouched";
}

}  // namespace
