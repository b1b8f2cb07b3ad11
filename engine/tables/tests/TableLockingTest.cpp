// Table locks, semaphores and the size of a table through the cursor.
#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

// Sets two cursors of different sessions on one table against each other: a holds a lock, b is
// refused, and b succeeds once a lets go. Semaphores report refusal by returning false, whereas
// table and record locks raise an error. The last test adds up the file sizes of a table without
// BLOB fields.
class TableLockingTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    TTableCreateInfo info;
    info.Fields = {Field("Code", dtInteger)};
    Make("Locks", info, false);
    // One retry after a short wait, so that each expected refusal of b comes quickly.
    other.SetLockRetryCount(1);
    other.SetLockWaitTime(1);
    a = OpenCursor("Locks");
    b = OpenCursor("Locks", OpenDatabase(other));
  }
  TDataSession other{&engine};
  // Declared after the session, so both cursors are destroyed before it.
  std::unique_ptr<TDataCursor> a, b;
};

TEST_F(TableLockingTest, SemaphoresAnswerWithoutRaising) {
  EXPECT_FALSE(a->LockSemaphore(0));
  // Valid numbers run from 1 to 1024; those on either side are refused.
  EXPECT_FALSE(a->LockSemaphore(1025));
  EXPECT_TRUE(a->LockSemaphore(1));
  EXPECT_TRUE(a->LockSemaphore(1024));
  EXPECT_FALSE(b->LockSemaphore(1));
  EXPECT_FALSE(b->UnlockSemaphore(1)) << "not b's to release";
  EXPECT_TRUE(a->UnlockSemaphore(1));
  EXPECT_TRUE(b->LockSemaphore(1));
  EXPECT_FALSE(a->UnlockSemaphore(2));
}

TEST_F(TableLockingTest, TheTableLockExcludesTheOtherSession) {
  std::string message;
  EXPECT_EQ(Raised([&] { a->UnlockTable(); }, &message), VARURU_UNLOCKFAILED);
  EXPECT_NE(message.find("Cannot unlock the table or record in the table 'Locks'"), std::string::npos);
  a->LockTable();
  // The lock does not nest: even its holder is refused a second one.
  EXPECT_EQ(Raised([&] { a->LockTable(); }, &message), VARURU_LOCKED);
  EXPECT_NE(message.find("Cannot lock the table 'Locks'"), std::string::npos);
  EXPECT_EQ(Raised([&] { b->LockTable(); }), VARURU_LOCKED);
  TRow row(*b);
  row.Int("Code", 1);
  // The append fails on its record lock, hence a different code from the refused LockTable.
  EXPECT_EQ(Raised([&] { b->AppendRecord(row.Data()); }), VARURU_RECLOCKFAILED);
  TRow mine(*a);
  mine.Int("Code", 2);
  a->AppendRecord(mine.Data());  // the table lock covers the record
  a->UnlockTable();
  b->AppendRecord(row.Data());
  // One record from each cursor; the refused append left none behind.
  EXPECT_EQ(b->GetTableRecordCount(), 2u);
}

TEST_F(TableLockingTest, TheSizeOfATableWithoutBlobFields) {
  TRow row(*a);
  for (int i = 0; i < 40; ++i) {
    row.Int("Code", i);
    a->AppendRecord(row.Data());
  }
  EXPECT_EQ(a->GetBlobFileSize(), 0u);
  EXPECT_EQ(a->GetTableSize(), a->GetDataFileSize() + a->GetIndexFileSize());
  // With this single field, 512 + 768 = 1280 bytes come before the 40 records.
  EXPECT_EQ(a->GetDataFileSize(), 512u + 768u + 40u * a->GetRecordLength());
  a->CloseCursor();
  EXPECT_EQ(a->GetTableSize(), 0u) << "a closed cursor";
}

}  // namespace
