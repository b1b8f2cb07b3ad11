// Record reading: stepping from the ends, the copy of a record for an insert, one cursor put
// on another's record, and the changes of another session seen with and without strict
// change detection.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

TTableCreateInfo Counted() {
  TTableCreateInfo info;
  info.Fields = {Field("Serial", dtInteger, 0, stAutoInc), Field("Name", dtString, 12)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("ByName", {2})};
  return info;
}

class RecordReadingTest : public CursorTest {
 protected:
  void Add(TDataCursor& c, const char* name) {
    TRow row(c);
    row.Str("Name", name);
    c.AppendRecord(row.Data());
  }
};

// A table that only the transaction keeps open (its cursors closed) opens again as the
// transaction left it: its appends are not yet in the file, and the headers are not held
// against the file for it.
TEST_F(RecordReadingTest, ATableKeptByATransactionOpensAgainWithItsChanges) {
  auto c = Make("Counted", Counted());
  Add(*c, "kept");
  c->CloseCursor();
  db->StartTransaction();
  for (const char* name : {"one", "two"}) {
    auto writer = OpenCursor("Counted");
    Add(*writer, name);
  }
  {
    auto reader = OpenCursor("Counted");
    EXPECT_EQ(reader->GetRecordCount(), 3);
    reader->SetIndexName("ByName");
    TRow row(*reader);
    reader->SetToBegin();
    ASSERT_EQ(reader->GetNextRecord(row.Data()), 0);
    EXPECT_EQ(row.GetStr("Name"), "kept");
  }
  db->RollbackTransaction();
  EXPECT_EQ(OpenCursor("Counted")->GetRecordCount(), 1);
}

TEST_F(RecordReadingTest, StepsFromTheEnds) {
  auto c = Make("Counted", Counted());
  for (const char* n : {"b", "c", "a"}) Add(*c, n);
  c->SetIndexName("ByName");
  TRow row(*c);
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "a");
  c->SetToEnd();
  ASSERT_EQ(c->GetPriorRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "c");
  ASSERT_EQ(c->GetPriorRecord(row.Data()), 0);
  ASSERT_EQ(c->GetPriorRecord(row.Data()), 0);
  EXPECT_EQ(c->GetPriorRecord(row.Data()), VARURU_BOF);
  EXPECT_EQ(c->GetCurrentRecord(row.Data(), false), VARURU_BOF);
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "a");
}

TEST_F(RecordReadingTest, AClonesAutoIncrementFieldStaysNull) {
  auto c = Make("Counted", Counted());
  TRow row(*c);
  std::fill(row.Data(), row.Data() + c->GetRecordSize(), 0x5A);
  c->SetToBegin();
  EXPECT_EQ(c->CloneCurrentRecord(row.Data()), VARURU_NOCURRREC);
  EXPECT_EQ(row.Data()[30], 0x5A) << "nothing copied";
  Add(*c, "orig");
  ASSERT_EQ(c->CloneCurrentRecord(row.Data()), 0);
  EXPECT_TRUE(row.IsNull("Serial"));
  EXPECT_EQ(row.GetStr("Name"), "orig");
  EXPECT_EQ(row.RecordID(), 0u);
  c->AppendRecord(row.Data());
  EXPECT_EQ(row.GetInt("Serial"), 2);
}

TEST_F(RecordReadingTest, SetToCursorFindsTheOthersRecord) {
  auto a = Make("Counted", Counted());
  for (const char* n : {"x", "y", "z"}) Add(*a, n);
  auto b = OpenCursor("Counted");
  b->SetIndexName("ByName");
  a->SetToRecordNumber(2);
  TRow row(*a);
  ASSERT_EQ(a->GetCurrentRecord(row.Data(), false), 0);
  b->SetToCursor(*a);
  TRow other(*b);
  ASSERT_EQ(b->GetCurrentRecord(other.Data(), false), 0);
  EXPECT_EQ(other.GetStr("Name"), "y");
  auto c = OpenCursor("Counted");
  c->SetToCursor(*a);
  TRow same(*c);
  ASSERT_EQ(c->GetCurrentRecord(same.Data(), false), 0);
  c->DeleteRecord(same.Data());
  std::string message;
  EXPECT_EQ(Raised([&] { b->SetToCursor(*a); }, &message), VARURU_RECNOTFOUND);
  EXPECT_NE(message.find("Record not found in the table 'Counted'"), std::string::npos);
}

TEST_F(RecordReadingTest, AnotherSessionsInsertIsSeenAtTheNextBracketOrRefresh) {
  Make("Counted", Counted(), false);
  TDataSession other(&engine);
  other.SetLockRetryCount(2);
  other.SetLockWaitTime(1);
  TDataDirectory* d2 = OpenDatabase(other);
  auto reader = OpenCursor("Counted");
  auto writer = OpenCursor("Counted", d2);
  Add(*writer, "one");
  // Without strict change detection the reader notices only when it takes a lock or is told
  // to refresh.
  EXPECT_EQ(reader->GetRecordCount(), 0);
  reader->Refresh();
  EXPECT_EQ(reader->GetRecordCount(), 1);
  session.SetStrictChangeDetection(true);
  Add(*writer, "two");
  TRow row(*reader);
  reader->SetToBegin();
  EXPECT_EQ(reader->GetRecordCount(), 2) << "every read bracket looks";
  int seen = 0;
  while (reader->GetNextRecord(row.Data()) == 0) ++seen;
  EXPECT_EQ(seen, 2);
}

TEST_F(RecordReadingTest, AReaderWithTinyCachesFollowsAnotherSessionsSplits) {
  // One record and one page cached: nearly every read misses, and a miss is where a reader
  // without strict change detection notices the other session's writes and starts over.
  engine.MaxTableDataBufferSize = 1;
  engine.MaxTableIndexBufferSize = 1;
  TTableCreateInfo info;
  info.Fields = {Field("Key", dtInteger), Field("Pad", dtString, 40)};
  info.Indexes = {Index("", {1}, true)};
  info.IndexPageSize = 1024;
  auto writer = Make("Split", info);
  TRow row(*writer);
  for (int32_t k = 0; k < 400; k += 2) {
    row.Clear();
    row.Int("Key", k).Str("Pad", "even");
    writer->AppendRecord(row.Data());
  }
  TDataSession other(&engine);
  TDataDirectory* d2 = OpenDatabase(other);
  auto reader = OpenCursor("Split", d2);
  TRow got(*reader);
  std::vector<int32_t> keys;
  reader->SetToBegin();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(reader->GetNextRecord(got.Data()), 0);
    keys.push_back(got.GetInt("Key"));
  }
  for (int32_t k = 1; k < 400; k += 2) {
    row.Clear();
    row.Int("Key", k).Str("Pad", "odd");
    writer->AppendRecord(row.Data());
  }
  while (reader->GetNextRecord(got.Data()) == 0) keys.push_back(got.GetInt("Key"));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "no record twice";
  for (int32_t k = 0; k < 400; k += 2) EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), k)) << k;
  for (int32_t k = 103; k < 400; k += 2) EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), k)) << k;
  EXPECT_EQ(reader->GetRecordCount(), 400);

  // A descent that misses starts over on the table as it is now.
  for (int32_t k = 400; k < 600; ++k) {
    row.Clear();
    row.Int("Key", k).Str("Pad", "more");
    writer->AppendRecord(row.Data());
  }
  EXPECT_EQ(reader->SetToRecordNumber(550), 550);
  ASSERT_EQ(reader->GetCurrentRecord(got.Data(), false), 0);
  EXPECT_EQ(got.GetInt("Key"), 549);
  EXPECT_EQ(reader->GetRecordCount(), 600);
}

TEST_F(RecordReadingTest, ANewCursorSeesAnotherSessionsInsertAlthoughTheTableIsOpen) {
  Make("Counted", Counted(), false);
  TDataSession other(&engine);
  other.SetLockRetryCount(2);
  other.SetLockWaitTime(1);
  TDataDirectory* d2 = OpenDatabase(other);
  auto reader = OpenCursor("Counted");
  EXPECT_EQ(reader->GetRecordCount(), 0);
  auto writer = OpenCursor("Counted", d2);
  Add(*writer, "one");
  auto fresh = OpenCursor("Counted");
  EXPECT_EQ(fresh->GetRecordCount(), 1);
  TRow row(*fresh);
  fresh->SetToBegin();
  EXPECT_EQ(fresh->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "one");
}

// ---- Steps in RecordID order ----
// A step in RecordID order looks its record up once and keeps the image it checked for the
// read that follows. What the steps show must stay what a fresh read of the record shows:
// deleted slots passed over both ways and across a change of direction, a filter honoured,
// the bookmark that of the record returned, and a change made between two steps seen by the
// next one. With a cache of one record every step misses, with the default one most hit.
// With the default cache and with one of thousands of records, a step's miss reads the records
// ahead into the cursor's own run, outside the cache: a change by another cursor (flushed, or
// held in the cache by a transaction), by another session or by another process, and a record
// deleted and another appended into its slot, must not be served from a stale run.

TTableCreateInfo Slots() {
  TTableCreateInfo info;
  info.Fields = {Field("N", dtInteger), Field("Name", dtString, 12)};
  info.Indexes = {Index("", {1}, true)};
  return info;
}

class PhysicalStepsTest : public RecordReadingTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  // Records N = 1 .. count in slots 1 .. count, named "r<N>", less those deleted; the table
  // opened again, so that its cache starts empty and the steps read the records.
  std::unique_ptr<TDataCursor> Filled(int32_t count, const std::vector<int32_t>& deleted) {
    if (GetParam() > 0) {
      engine.MaxTableDataBufferSize = GetParam();
      engine.MaxTableDataBufferCount = std::max(engine.MaxTableDataBufferCount, GetParam() / 16);
    }
    auto c = Make("Slots", Slots());
    TRow row(*c);
    for (int32_t n = 1; n <= count; ++n) {
      row.Clear();
      row.Int("N", n).Str("Name", "r" + std::to_string(n));
      c->AppendRecord(row.Data());
    }
    c->SetIndexNumber(NoIndex);
    for (int32_t n : deleted) Delete(*c, n);
    c->CloseCursor();
    c->OpenCursor();
    c->SetIndexNumber(NoIndex);
    return c;
  }
  // A table of 30 records and a cursor that has stepped to record 5 from an empty cache (its
  // steps read the records ahead).
  std::unique_ptr<TDataCursor> ReaderAtFive() {
    auto reader = Filled(30, {});
    reader->SetToBegin();
    for (int32_t n = 1; n <= 5; ++n) EXPECT_EQ(Step(*reader, true), n);
    return reader;
  }
  // Another cursor on the table, in RecordID order.
  std::unique_ptr<TDataCursor> Other(TDataDirectory* d = nullptr) {
    auto c = OpenCursor("Slots", d);
    c->SetIndexNumber(NoIndex);
    return c;
  }
  // Deletes the record in slot n through the cursor (in RecordID order).
  void Delete(TDataCursor& c, int32_t n) {
    TRow row(c);
    ASSERT_TRUE(GoTo(c, n, row));
    c.DeleteRecord(row.Data());
  }
  // Gives the record in slot n another name through the cursor.
  void Rename(TDataCursor& c, int32_t n, const std::string& name) {
    TRow row(c);
    ASSERT_TRUE(GoTo(c, n, row));
    row.Str("Name", name);
    c.ModifyRecord(row.Data());
  }
  bool GoTo(TDataCursor& c, int32_t n, TRow& row) {
    uint8_t bookmark[4];
    PutU32(bookmark, static_cast<uint32_t>(n));
    return c.SetToBookmark(bookmark) && c.GetCurrentRecord(row.Data(), false) == 0;
  }
  // One step; checks that the record returned is the current one, by its name, its RecordID
  // and its bookmark. Answers N, or 0 at an end.
  int32_t Step(TDataCursor& c, bool forward) {
    TRow row(c);
    const uint16_t status = forward ? c.GetNextRecord(row.Data()) : c.GetPriorRecord(row.Data());
    if (status != 0) {
      EXPECT_EQ(status, forward ? VARURU_EOF : VARURU_BOF);
      return 0;
    }
    const int32_t n = row.GetInt("N");
    EXPECT_EQ(row.GetStr("Name").substr(0, 1), "r");
    EXPECT_EQ(row.RecordID(), static_cast<uint32_t>(n));
    uint8_t bookmark[4] = {};
    c.GetCurrentKey(bookmark);
    EXPECT_EQ(GetU32(bookmark), static_cast<uint32_t>(n));
    TRow current(c);
    EXPECT_EQ(c.GetCurrentRecord(current.Data(), false), 0);
    EXPECT_EQ(current.GetInt("N"), n);
    EXPECT_EQ(current.GetStr("Name"), row.GetStr("Name"));
    return n;
  }
  std::vector<int32_t> Walk(TDataCursor& c, bool forward) {
    std::vector<int32_t> seen;
    if (forward)
      c.SetToBegin();
    else
      c.SetToEnd();
    for (int32_t n; (n = Step(c, forward)) != 0;) seen.push_back(n);
    return seen;
  }
};

TEST_P(PhysicalStepsTest, DeletedSlotsArePassedOverBothWays) {
  const std::vector<int32_t> deleted{1, 2, 17, 18, 19, 33, 40};
  auto c = Filled(40, deleted);
  std::vector<int32_t> expected;
  for (int32_t n = 1; n <= 40; ++n)
    if (std::find(deleted.begin(), deleted.end(), n) == deleted.end()) expected.push_back(n);
  EXPECT_EQ(Walk(*c, true), expected);
  std::vector<int32_t> back = Walk(*c, false);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, expected);

  // Turning round reads the record stepped to, not the one the last step looked at.
  c->SetToBegin();
  for (int32_t n : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20}) ASSERT_EQ(Step(*c, true), n);
  EXPECT_EQ(Step(*c, false), 16);
  EXPECT_EQ(Step(*c, false), 15);
  EXPECT_EQ(Step(*c, true), 16);
  EXPECT_EQ(Step(*c, true), 20);
  // A skip of several records and a read without a step land on the right record too.
  c->SkipRecords(3);
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(row.GetInt("N"), 23);
  EXPECT_EQ(Step(*c, true), 24);
  c->SkipRecords(-10);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(row.GetInt("N"), 11);
  EXPECT_EQ(Step(*c, false), 10);

  // A filter narrows the steps both ways.
  const uint32_t h = c->AddFilter("N BETWEEN 15 AND 35");
  c->ActivateFilter(h);
  EXPECT_EQ(Walk(*c, true), (std::vector<int32_t>{15, 16, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 34, 35}));
  EXPECT_EQ(Walk(*c, false), (std::vector<int32_t>{35, 34, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 16, 15}));
  c->DropFilter(h);
}

TEST_P(PhysicalStepsTest, AChangeBetweenTwoStepsIsSeenByTheNext) {
  session.SetStrictChangeDetection(true);
  auto reader = ReaderAtFive();
  TRow row(*reader);

  // Another cursor of the same session changes the next record (the reader has read it
  // ahead already) and deletes the one after.
  auto other = Other();
  Rename(*other, 6, "r6 changed");
  Delete(*other, 7);
  ASSERT_EQ(reader->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "r6 changed");
  EXPECT_EQ(Step(*reader, true), 8);

  // Another session does the same; strict change detection makes the next step see it.
  TDataSession second(&engine);
  second.SetLockRetryCount(2);
  second.SetLockWaitTime(1);
  auto writer = Other(OpenDatabase(second));
  Rename(*writer, 9, "r9 elsewhere");
  Delete(*writer, 10);
  ASSERT_EQ(reader->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(row.GetInt("N"), 9);
  EXPECT_EQ(row.GetStr("Name"), "r9 elsewhere");
  EXPECT_EQ(Step(*reader, true), 11);
  // ... and backward as well.
  Rename(*writer, 8, "r8 back");
  ASSERT_EQ(reader->GetPriorRecord(row.Data()), 0);
  EXPECT_EQ(row.GetInt("N"), 9);
  ASSERT_EQ(reader->GetPriorRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "r8 back");
  // The last record, changed while the reader stands on it, read again from the end.
  reader->SetToEnd();
  ASSERT_EQ(reader->GetPriorRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "r30");
  Rename(*writer, 30, "r30 last");
  EXPECT_EQ(reader->GetNextRecord(row.Data()), VARURU_EOF);
  ASSERT_EQ(reader->GetPriorRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "r30 last");
}

// A transaction keeps another cursor's changes in the cache, unwritten: the file is as it was
// when the reader read its run, and only the cache knows better. A record deleted there and
// another appended into its slot are seen too, in both directions.
TEST_P(PhysicalStepsTest, AChangeKeptInTheCacheByATransactionWinsOverTheRun) {
  auto reader = ReaderAtFive();
  TRow row(*reader);
  auto other = Other();
  db->StartTransaction();
  Rename(*other, 6, "r6 trans");
  Delete(*other, 7);
  Rename(*other, 29, "r29 trans");
  ASSERT_EQ(reader->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "r6 trans");
  EXPECT_EQ(Step(*reader, true), 8);
  // The slot the delete freed takes the next record appended.
  TRow added(*other);
  added.Int("N", 7).Str("Name", "r7 appended");
  other->AppendRecord(added.Data());
  ASSERT_EQ(reader->GetPriorRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "r7 appended");
  uint8_t bookmark[4] = {};
  reader->GetCurrentKey(bookmark);
  EXPECT_EQ(GetU32(bookmark), 7u);
  for (int32_t n = 8; n <= 28; ++n) ASSERT_EQ(Step(*reader, true), n);
  ASSERT_EQ(reader->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "r29 trans");
  db->CommitTransaction(false, true);
  EXPECT_EQ(Step(*reader, true), 30);
  // The committed state read afresh from the end.
  reader->SetToEnd();
  ASSERT_EQ(Step(*reader, false), 30);
  ASSERT_EQ(reader->GetPriorRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "r29 trans");
}

// Another process renames a record ahead of the reader, deletes the next and appends one into
// the freed slot; strict change detection makes the reader's next step see all of it.
TEST_P(PhysicalStepsTest, AnotherProcessesChangeBetweenTwoStepsIsSeenByTheNext) {
  session.SetStrictChangeDetection(true);
  auto reader = ReaderAtFive();
  TRow row(*reader);
  const std::string path = dir.Path();
  {
    ostest::Child child([&](ostest::Child&) {
      TDataEngine other;
      tablestest::StartQuickEngine(other);
      TDataSession s(&other);
      s.SetLockRetryCount(2);
      s.SetLockWaitTime(1);
      TDataDirectory* d = tablestest::OpenTestDatabase(s, "Work", path);
      tablestest::QuickLockFile(d);
      TDataCursor writer(d);
      writer.SetTableName("Slots");
      writer.OpenCursor();
      writer.SetIndexNumber(NoIndex);
      Rename(writer, 6, "r6 elsewhere");
      Delete(writer, 7);
      TRow added(writer);
      added.Int("N", 7).Str("Name", "r7 elsewhere");
      writer.AppendRecord(added.Data());
      if (::testing::Test::HasFailure()) throw std::runtime_error("the writer failed");
    });
    ASSERT_EQ(child.Wait(), 0);
  }
  ASSERT_EQ(reader->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(row.GetInt("N"), 6);
  EXPECT_EQ(row.GetStr("Name"), "r6 elsewhere");
  ASSERT_EQ(reader->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(row.GetStr("Name"), "r7 elsewhere");
  EXPECT_EQ(row.RecordID(), 31u);
  EXPECT_EQ(Step(*reader, true), 8);
}

// 1 byte: a cache of one record; 0: the engine's default; 256 KB: thousands of records.
INSTANTIATE_TEST_SUITE_P(Caches, PhysicalStepsTest, ::testing::Values(1, 0, 256 * 1024));

}  // namespace

// A scan in index order names the records ahead of it (the data file reads them in file
// order): those the steps will reach, in their order, within the range and both ways.
class RecordsAheadTest : public RecordReadingTest {
 protected:
  // 300 records whose names run against their order in the file, on pages of 1024 bytes.
  std::unique_ptr<TDataCursor> Reversed() {
    TTableCreateInfo info = Counted();
    info.IndexPageSize = 1024;
    auto c = Make("Reversed", info);
    char name[8];
    for (int i = 299; i >= 0; --i) {
      std::snprintf(name, sizeof name, "n%03d", i);
      Add(*c, name);
    }
    c->SetIndexName("ByName");
    return c;
  }
  // The records of the next count steps in the direction, the current one first.
  std::vector<uint32_t> Stepped(TDataCursor& c, int count, bool forward) {
    TRow row(c);
    std::vector<uint32_t> records;
    c.GetCurrentRecord(row.Data(), false);
    records.push_back(row.RecordID());
    while (static_cast<int>(records.size()) < count &&
           (forward ? c.GetNextRecord(row.Data()) : c.GetPriorRecord(row.Data())) == 0)
      records.push_back(row.RecordID());
    return records;
  }
};

TEST_F(RecordsAheadTest, NamesTheRecordsTheStepsReach) {
  auto c = Reversed();
  TRow row(*c);
  std::vector<uint32_t> listed;
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(c->GetNextRecord(row.Data()), 0);  // inside the first leaf
  for (uint32_t limit : {4u, 40u}) {
    SCOPED_TRACE(limit);
    c->ListRecordsAhead(limit, 1, listed);
    TDataCursor other(db);
    other.SetTableName("Reversed");
    other.OpenCursor();
    other.SetIndexName("ByName");
    other.SetToCursor(*c);
    const std::vector<uint32_t> stepped = Stepped(other, static_cast<int>(limit), true);
    EXPECT_EQ(listed, stepped);
  }
  c->ListRecordsAhead(1000, 1, listed);
  EXPECT_EQ(listed.size(), 42u) << "twice the 21 steps so far";
  c->ListRecordsAhead(1000, 2, listed);
  ASSERT_EQ(listed.size(), 21u) << "back to the first record";
  EXPECT_EQ(listed.front(), c->GetCurrentRecordID());
  EXPECT_EQ(listed.back(), 300u) << "n000 is the last in the file";

  // A range ends the list; physical order and a single record name nothing.
  TRow from(*c), to(*c);
  from.Str("Name", "n100");
  to.Str("Name", "n104");
  c->SetRange(false, from.Data(), 0, to.Data(), 0);
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  c->ListRecordsAhead(100, 1, listed);
  EXPECT_TRUE(listed.empty()) << "a lone step";
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  c->ListRecordsAhead(100, 1, listed);
  EXPECT_EQ(listed, (std::vector<uint32_t>{198, 197, 196}));
  c->ListRecordsAhead(3, 1, listed);
  EXPECT_TRUE(listed.empty());
  std::vector<uint8_t> bookmark(MaxKeySize);
  c->GetCurrentKey(bookmark.data());
  ASSERT_TRUE(c->SetToBookmark(bookmark.data()));
  c->ListRecordsAhead(100, 1, listed);
  EXPECT_TRUE(listed.empty()) << "a search";
  c->SetIndexNumber(NoIndex);
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  c->ListRecordsAhead(100, 1, listed);
  EXPECT_TRUE(listed.empty());
}

// With caches of a few records and pages, every step of a scan in index order reads ahead:
// both ways, each record once and in key order, a change made meanwhile included.
TEST_F(RecordsAheadTest, ScansWithSmallCachesSeeEveryRecord) {
  engine.MaxTableDataBufferSize = 16 * 64;
  engine.MaxTableIndexBufferSize = 4 * 1024;
  auto c = Reversed();
  TRow row(*c);
  std::vector<std::string> names;
  c->SetToBegin();
  while (c->GetNextRecord(row.Data()) == 0) {
    names.push_back(row.GetStr("Name"));
    if (names.size() == 150) {
      // A record a few steps ahead, read ahead already, changes its name and keeps its place.
      TDataCursor other(db);
      other.SetTableName("Reversed");
      other.OpenCursor();
      other.SetIndexName("ByName");
      TRow changed(other);
      changed.Str("Name", "n155");
      ASSERT_TRUE(other.FindKey(false, changed.Data(), changed.Data(), 0, false, 0));
      changed.Str("Name", "n155x");
      other.ModifyRecord(changed.Data());
    }
  }
  ASSERT_EQ(names.size(), 300u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names[155], "n155x");
  std::vector<std::string> back;
  c->SetToEnd();
  while (c->GetPriorRecord(row.Data()) == 0) back.push_back(row.GetStr("Name"));
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, names);
}

// A view that shows few of the entries ends the walk after about twice the leaves its limit
// would fill, rather than reading on through the rest of the index for the records it lacks.
TEST_F(RecordsAheadTest, ASparseViewEndsTheWalk) {
  engine.MaxTableIndexBufferSize = 4 * 1024;
  TTableCreateInfo info = Counted();
  info.IndexPageSize = 1024;
  auto c = Make("Sparse", info);
  char name[8];
  for (int i = 0; i < 4000; ++i) {
    std::snprintf(name, sizeof name, "n%04d", i);
    Add(*c, name);
  }
  c->SetIndexName("ByName");
  const auto everyTwentieth = [](void*, TDataCursor*, const uint8_t*, uint32_t recordNo) {
    return recordNo % 20 == 0;
  };
  c->ActivateFilter(c->AddCallbackFilter(everyTwentieth, nullptr));
  TRow row(*c);
  c->SetToBegin();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(c->GetNextRecord(row.Data()), 0);  // half the view
  TIndexFile& index = c->GetTable()->GetIndexFile();
  const uint64_t readsBefore = index.GetCacheCounts().Reads;
  std::vector<uint32_t> listed;
  c->ListRecordsAhead(1000, 1, listed);  // 200 after 100 steps; 101 are left
  const uint64_t reads = index.GetCacheCounts().Reads - readsBefore;
  ASSERT_GT(listed.size(), 1u);
  EXPECT_LT(listed.size(), 101u) << "the walk ended before the view did";
  const uint64_t leavesLeft = index.GetBufferCount() / 2;  // about half the index is left
  EXPECT_LT(reads, leavesLeft / 2) << "a bounded walk, not the rest of the index";
  TDataCursor other(db);
  other.SetTableName("Sparse");
  other.OpenCursor();
  other.SetIndexName("ByName");
  other.ActivateFilter(other.AddCallbackFilter(everyTwentieth, nullptr));
  other.SetToCursor(*c);
  std::vector<uint32_t> stepped = Stepped(other, 101, true);
  ASSERT_GE(stepped.size(), listed.size());
  stepped.resize(listed.size());
  EXPECT_EQ(listed, stepped) << "the records the steps reach, in their order";
  other.CloseCursor();
}

// The list reaches as far as its limit whatever the index cache's size: the leaves past half
// the cache are copied rather than cached, so that the walk does not push out the leaf the
// scan stands on.
TEST_F(RecordsAheadTest, WalksPastTheIndexCacheWithoutPushingItsLeavesOut) {
  for (int32_t indexCache : {4 * 1024, 1 << 20}) {
    SCOPED_TRACE(indexCache);
    engine.MaxTableIndexBufferSize = indexCache;
    auto c = Reversed();
    TRow row(*c);
    c->SetToBegin();
    for (int i = 0; i < 150; ++i) ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
    TIndexFile& index = c->GetTable()->GetIndexFile();
    std::vector<uint32_t> listed;
    c->ListRecordsAhead(1000, 1, listed);  // 300 after 150 steps
    const uint64_t readsBeforeStep = index.GetCacheCounts().Reads;
    ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
    EXPECT_EQ(index.GetCacheCounts().Reads, readsBeforeStep) << "the scan's leaf is still cached";
    ASSERT_EQ(listed.size(), 151u) << "the rest of the index";
    TDataCursor other(db);
    other.SetTableName("Reversed");
    other.OpenCursor();
    other.SetIndexName("ByName");
    other.SetToCursor(*c);
    EXPECT_EQ(std::vector<uint32_t>(listed.begin() + 1, listed.end()), Stepped(other, 1000, true))
        << "in the steps' order";
    other.CloseCursor();
    c->CloseCursor();
    c.reset();
    db->DeleteTable("Reversed");
  }
}

// A filtered view read in file order names the view's next records, those the steps reach,
// both ways; a scan over a sparse view then reads its scattered records a run at a time
// instead of one read each, and sees each of them once, a record deleted meanwhile passed
// over.
TEST_F(RecordsAheadTest, AViewInFileOrderNamesItsNextRecords) {
  engine.MaxTableDataBufferSize = 64 * 64;
  TTableCreateInfo info = Counted();
  auto c = Make("Scattered", info);
  char name[8];
  for (int i = 0; i < 4000; ++i) {
    std::snprintf(name, sizeof name, "n%04d", i);
    Add(*c, name);
  }
  c->CloseCursor();
  c->OpenCursor();  // a cold cache
  c->SetIndexNumber(NoIndex);
  const auto everyTwentieth = [](void*, TDataCursor*, const uint8_t*, uint32_t recordNo) {
    return recordNo % 20 == 0;
  };
  c->ActivateFilter(c->AddCallbackFilter(everyTwentieth, nullptr));
  ASSERT_EQ(c->GetRecordCount(), 200);
  TRow row(*c);
  c->SetToBegin();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  ASSERT_EQ(c->GetCurrentRecordID(), 200u);
  std::vector<uint32_t> listed;
  c->ListRecordsAhead(6, 1, listed);
  EXPECT_EQ(listed, (std::vector<uint32_t>{220, 240, 260, 280, 300, 320}));
  c->ListRecordsAhead(1000, 2, listed);
  EXPECT_EQ(listed, (std::vector<uint32_t>{180, 160, 140, 120, 100, 80, 60, 40, 20})) << "back to the first";
  c->ListRecordsAhead(3, 1, listed);
  EXPECT_TRUE(listed.empty()) << "too few to be worth a list";

  {
    TDataCursor other(db);
    other.SetTableName("Scattered");
    other.OpenCursor();
    TRow gone(other);
    other.SetIndexNumber(NoIndex);
    other.SetToBegin();
    while (other.GetNextRecord(gone.Data()) == 0 && gone.RecordID() != 2000) {
    }
    ASSERT_EQ(gone.RecordID(), 2000u);
    other.DeleteRecord(gone.Data());
    other.CloseCursor();
  }
  // The first step builds the view anew (the table changed), reading the whole table.
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  std::vector<uint32_t> seen{row.RecordID()};
  TDataFile& data = c->GetTable()->GetDataFile();
  const uint64_t readsBefore = data.GetCacheCounts().Reads;
  while (c->GetNextRecord(row.Data()) == 0) seen.push_back(row.RecordID());
  const uint64_t reads = data.GetCacheCounts().Reads - readsBefore;
  ASSERT_EQ(seen.size(), 199u);
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], (i < 99 ? i + 1 : i + 2) * 20) << i;
  EXPECT_LT(reads, 30u) << "runs of the view's records, not one read each";
}
