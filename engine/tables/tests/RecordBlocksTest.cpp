// Record blocks: the six block reads with their ends and slots, and the refresh, add, update
// and delete blocks with their per-record results, another session's change or delete
// reported as 8708 and no record lock left behind.
#include "engine/tables/tests/ExchangeTestSupport.h"

namespace {

using namespace cursortest;
using namespace exchangetest;

// The tests hand a cursor two parallel buffers, one of fixed-size record slots and one of key
// slots, and check what comes back in them and in the count. TBlock owns both buffers, and its
// Count goes to the reads by reference, so a short read lowers it. After a refresh or a write,
// byte 0 of a record slot holds the entry's result and bytes 1-4 can hold an error code. The
// fixture fills the table through one session and lets a second one change or delete records after
// the block was read, which makes the copies in the slots stale.
constexpr uint8_t Junk = 0xEE;

// Code INTEGER, Name STRING(10), Data BLOB; index ByCode on Code, unique.
TTableCreateInfo Blocks() {
  TTableCreateInfo info;
  info.Fields = {Field("Code", dtInteger), Field("Name", dtString, 10), Field("Data", dtBlob)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("ByCode", {1}, true)};
  // Small enough that the 150-byte BLOB of the add test needs more than two blocks.
  info.BlobBlockSize = 64;
  return info;
}

// count slots of records and keys, filled with junk so that zeroed slots show.
struct TBlock {
  // The key buffer is sized from the cursor as it stands now, so choose the index before making a
  // block.
  TBlock(TDataCursor& c, uint32_t slots)
      : C(c),
        Count(slots),
        Records(slots * size_t{c.GetRecordSize()}, Junk),
        Keys(slots * size_t{c.GetKeySize()}, Junk) {}
  // Slots count from 1, as in the expectations: slot 1 is at offset 0, slot 3 at two record sizes.
  // Slot 0 would wrap around, since slot is unsigned.
  uint8_t* Record(uint32_t slot) { return Records.data() + (slot - 1) * size_t{C.GetRecordSize()}; }
  uint8_t* Key(uint32_t slot) { return Keys.data() + (slot - 1) * size_t{C.GetKeySize()}; }
  int32_t Code(uint32_t slot) {
    uint8_t value[513] = {};
    bool isNull = true;
    C.GetFieldValue(1, Record(slot), value, isNull);
    // -1 stands for a null Code; the tables here use Codes from 1 up, so it can't pass for a real
    // one.
    return isNull ? -1 : GetI32(value);
  }
  // Codes of slots first..last.
  std::vector<int32_t> Codes(uint32_t first, uint32_t last) {
    std::vector<int32_t> codes;
    for (uint32_t s = first; s <= last; ++s) codes.push_back(Code(s));
    return codes;
  }
  bool Zeroed(uint32_t slot) {
    // Both halves of the slot must be zero. A slot the call never touched still holds Junk and
    // fails here.
    const uint8_t* r = Record(slot);
    const uint8_t* k = Key(slot);
    return std::all_of(r, r + C.GetRecordSize(), [](uint8_t b) { return b == 0; }) &&
           std::all_of(k, k + C.GetKeySize(), [](uint8_t b) { return b == 0; });
  }
  uint8_t Result(uint32_t slot) { return Record(slot)[0]; }
  // Read this together with Result: a successful delete leaves these four bytes as they were, so
  // they are not an error code then.
  uint32_t ResultCode(uint32_t slot) { return GetU32(Record(slot) + 1); }

  TDataCursor& C;
  uint32_t Count;
  std::vector<uint8_t> Records;
  std::vector<uint8_t> Keys;
};

// Field data of add and update: Code, Name, then a BLOB descriptor.
std::vector<uint8_t> FieldData(int32_t code, const std::string& name, const std::string& blob) {
  // Each field is a flag byte, 1 for a value and 0 for null, followed by its bytes at full width.
  // An empty name therefore still takes its 11 bytes.
  TBytes b;
  b.U8(1).U32(static_cast<uint32_t>(code));
  std::string padded = name;
  // Ten characters and a closing zero; the fields after Name rely on this fixed width.
  padded.resize(11, '\0');
  b.U8(name.empty() ? 0 : 1).Text(padded);
  // The descriptor carries the length and the address of the bytes, not the bytes themselves. The
  // caller's string must outlive the block call, so the tests keep it in a named variable.
  const uint8_t* address = reinterpret_cast<const uint8_t*>(blob.data());
  b.U8(1).U32(static_cast<uint32_t>(blob.size())).Raw(&address, sizeof address);
  return b.Data;
}

class RecordBlocksTest : public CursorTest {
 protected:
  // Codes run from 1 to records in the order of appending, so record n has Code n. The name
  // "Blocks" is the same on each call.
  std::unique_ptr<TDataCursor> Table(int records) {
    auto c = Make("Blocks", Blocks());
    for (int i = 1; i <= records; ++i) {
      TRow row(*c);
      row.Init();
      row.Int("Code", i).Str("Name", "n" + std::to_string(i));
      c->AppendRecord(row.Data());
    }
    c->SetIndexName("ByCode");
    return c;
  }

  // A cursor of a second session on the same table, on the record with that Code.
  std::unique_ptr<TDataCursor> Other(int32_t code) {
    other = OpenDatabase(session2);
    auto c = OpenCursor("Blocks", other);
    c->SetIndexName("ByCode");
    TRow probe(*c);
    // Code alone is enough, because ByCode covers only that field; being unique, it leads to one
    // record.
    probe.Int("Code", code);
    std::vector<uint8_t> key(MaxKeySize);
    c->BuildKey(probe.Data(), key.data());
    EXPECT_TRUE(c->SetToBookmark(key.data()));
    return c;
  }

  void Change(int32_t code, const std::string& name) {
    auto c = Other(code);
    TRow row(*c);
    // The first call reads the record the cursor stands on, the second reads it again for editing,
    // which ModifyRecord then completes. A failed ASSERT leaves only this helper, and the test
    // goes on.
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
    row.Str("Name", name);
    c->ModifyRecord(row.Data());
  }

  void Delete(int32_t code) {
    auto c = Other(code);
    TRow row(*c);
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
    c->DeleteRecord(row.Data());
  }

  // Whether the other session can lock the record now (nobody else holds it).
  bool OtherCanLock(int32_t code) {
    // With pessimistic locking the lock is taken when the edit begins, so a lock left by the first
    // session shows up here. The setting stays on session2 for later helper calls.
    session2.SetLockProtocol(lpPessimistic);
    auto c = Other(code);
    TRow row(*c);
    const uint16_t error = Raised([&] {
      c->GetCurrentRecord(row.Data(), false);
      c->GetCurrentRecord(row.Data(), true);
    });
    // Ends the edit, so the probe itself leaves no lock behind.
    c->CancelRecord();
    EXPECT_EQ(error, 0);
    return error == 0;
  }

  TDataSession session2{&engine};
  TDataDirectory* other = nullptr;
};

TEST_F(RecordBlocksTest, ReadsFromEitherEndStepAndStopAtTheEnds) {
  {
    auto empty = Table(0);
    TBlock b(*empty, 10);
    EXPECT_EQ(empty->ReadFirstRecordBlock(b.Count, b.Records.data(), b.Keys.data()), VARURU_EOF);
    EXPECT_EQ(b.Count, 0u);
    EXPECT_TRUE(b.Zeroed(1));
    // The next Table call creates "Blocks" again, so this one has to be closed and deleted first.
    empty->CloseCursor();
    empty->SetExclusive(true);
    empty->DeleteTable();
  }
  auto c = Table(12);
  TBlock b(*c, 5);
  EXPECT_EQ(c->ReadFirstRecordBlock(b.Count, b.Records.data(), b.Keys.data()), 0);
  EXPECT_EQ(b.Codes(1, 5), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(c->ReadNextRecordBlock(b.Count, b.Records.data(), b.Keys.data()), 0);
  EXPECT_EQ(b.Codes(1, 5), (std::vector<int32_t>{6, 7, 8, 9, 10}));
  // Ten of the twelve records are read, so two are left: the call reports the end yet still
  // delivers them.
  EXPECT_EQ(c->ReadNextRecordBlock(b.Count, b.Records.data(), b.Keys.data()), VARURU_EOF);
  EXPECT_EQ(b.Count, 2u);
  EXPECT_EQ(b.Codes(1, 2), (std::vector<int32_t>{11, 12}));
  EXPECT_TRUE(b.Zeroed(3));

  // Each key is the bookmark of its record.
  TBlock first(*c, 3);
  c->ReadFirstRecordBlock(first.Count, first.Records.data(), first.Keys.data());
  ASSERT_TRUE(c->SetToBookmark(first.Key(2)));
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(row.GetInt("Code"), 2);

  // Prior from the third record: two entries in the last slots.
  ASSERT_TRUE(c->SetToBookmark(first.Key(3)));
  // The record the cursor stands on is not part of the block, so from Code 3 only 1 and 2 come
  // back.
  TBlock prior(*c, 10);
  EXPECT_EQ(c->ReadPriorRecordBlock(prior.Count, prior.Records.data(), prior.Keys.data()), VARURU_BOF);
  EXPECT_EQ(prior.Count, 2u);
  EXPECT_EQ(prior.Codes(9, 10), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(prior.Zeroed(8));

  TBlock absolute(*c, 3);
  // The position is the number of records to skip: 3 starts at Code 4, and 10 leaves just 11 and
  // 12.
  EXPECT_EQ(c->ReadAbsoluteRecordBlock(3, absolute.Count, absolute.Records.data(), absolute.Keys.data()), 0);
  EXPECT_EQ(absolute.Codes(1, 3), (std::vector<int32_t>{4, 5, 6}));
  EXPECT_EQ(c->ReadAbsoluteRecordBlock(10, absolute.Count, absolute.Records.data(), absolute.Keys.data()), VARURU_EOF);
  EXPECT_EQ(absolute.Count, 2u);
  EXPECT_EQ(absolute.Codes(1, 2), (std::vector<int32_t>{11, 12}));

  // A bookmark: offset 0 starts with its record, 2 two after it; restore goes back to it.
  std::vector<uint8_t> five(first.Key(1), first.Key(1) + c->GetKeySize());
  TBlock near(*c, 5);
  c->ReadAbsoluteRecordBlock(4, near.Count, near.Records.data(), near.Keys.data());
  // Skipping four records puts Code 5 in slot 1; its key replaces the first contents of five,
  // which only gave it the right size.
  std::copy(near.Key(1), near.Key(1) + c->GetKeySize(), five.begin());
  TBlock mark(*c, 2);
  EXPECT_EQ(c->ReadBookmarkRecordBlock(0, five.data(), false, mark.Count, mark.Records.data(), mark.Keys.data()), 0);
  EXPECT_EQ(mark.Codes(1, 2), (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(c->ReadBookmarkRecordBlock(2, five.data(), true, mark.Count, mark.Records.data(), mark.Keys.data()), 0);
  EXPECT_EQ(mark.Codes(1, 2), (std::vector<int32_t>{7, 8}));
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(row.GetInt("Code"), 5) << "restore puts the cursor back on the bookmark";
  std::vector<uint8_t> unknown(five);
  // The Code sits behind the key's first byte, the same flag-then-value form as in FieldData.
  PutU32(unknown.data() + 1, 0x7FFFFFF0);  // a Code no record has
  EXPECT_EQ(c->ReadBookmarkRecordBlock(0, unknown.data(), false, mark.Count, mark.Records.data(), mark.Keys.data()),
            VARURU_EOF);
  EXPECT_EQ(mark.Count, 0u);
}

TEST_F(RecordBlocksTest, LastBlockOfASmallTableComesToTheFront) {
  auto c = Table(4);
  // Without an index the records come in physical order, which equals Code order here.
  c->SetIndexNumber(NoIndex);
  TBlock b(*c, 10);
  EXPECT_EQ(c->ReadLastRecordBlock(b.Count, b.Records.data(), b.Keys.data()), VARURU_BOF);
  // The four entries fill slots 1-4, unlike a short prior read, which fills the last slots.
  EXPECT_EQ(b.Count, 4u);
  EXPECT_EQ(b.Codes(1, 4), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(GetU32(b.Key(3)), 3u) << "without an index a key is the physical record number";
}

TEST_F(RecordBlocksTest, RefreshReReadsAndReportsWhatIsGone) {
  auto c = Table(3);
  TBlock b(*c, 3);
  c->ReadFirstRecordBlock(b.Count, b.Records.data(), b.Keys.data());
  Change(2, "changed");
  Delete(3);
  c->RefreshRecordBlock(3, b.Records.data(), b.Keys.data());
  EXPECT_EQ(b.Result(1), 0);
  // A change by the other session is no error for a refresh: the slot simply takes the new data.
  EXPECT_EQ(b.Result(2), 0);
  TRow row(*c);
  std::copy(b.Record(2), b.Record(2) + c->GetRecordSize(), row.Data());
  EXPECT_EQ(row.GetStr("Name"), "changed");
  EXPECT_EQ(b.Result(3), 1);
  EXPECT_EQ(b.ResultCode(3), VARURU_KEYORRECDELETED);
  EXPECT_TRUE(std::all_of(b.Record(3) + 5, b.Record(3) + c->GetRecordSize(), [](uint8_t v) { return v == 0; }));
}

TEST_F(RecordBlocksTest, AddAndUpdateReportEachRecordsResult) {
  auto c = Table(2);
  const std::string bytes(150, 'z');
  TBlock added(*c, 1);
  c->InitRecord(added.Record(1));
  // A value the call can't return for one entry, so the 1 below must come from the call.
  uint32_t count = 9;
  std::vector<uint8_t> data = FieldData(7, "seven", bytes);
  c->AddRecordBlock(count, data.data(), added.Record(1), added.Key(1));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(added.Result(1), 0);
  ASSERT_TRUE(c->SetToBookmark(added.Key(1)));
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(row.GetInt("Code"), 7);
  EXPECT_EQ(GetBlobBytes(*c, row.Data(), 3), bytes);

  // A duplicate Code fails alone, with no BLOB left open.
  c->InitRecord(added.Record(1));
  const std::string x = "x", none;
  data = FieldData(7, "again", x);
  c->AddRecordBlock(count, data.data(), added.Record(1), added.Key(1));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(added.Result(1), 2);
  EXPECT_EQ(added.ResultCode(1), VARURU_KEYVIOL);
  EXPECT_EQ(c->GetOpenBlobCount(), 0u);

  // Update: the client's copy of record 1 is current, that of record 2 is not.
  session.SetLockProtocol(lpPessimistic);
  TBlock b(*c, 2);
  c->ReadFirstRecordBlock(b.Count, b.Records.data(), b.Keys.data());
  data = FieldData(1, "one", none);
  c->UpdateRecordBlock(count, data.data(), b.Record(1), b.Key(1));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(b.Result(1), 0) << b.ResultCode(1);
  // Comes after the block read, so slot 2 still holds the old version and the update must refuse
  // it. Result 2 marks a record that still exists, 1 one that is gone; both carry the same code.
  Change(2, "theirs");
  data = FieldData(2, "mine", none);
  c->UpdateRecordBlock(count, data.data(), b.Record(2), b.Key(2));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(b.Result(2), 2);
  EXPECT_EQ(b.ResultCode(2), VARURU_KEYORRECDELETED);
  EXPECT_TRUE(OtherCanLock(2)) << "the failed update left no record lock";
  Delete(1);
  c->UpdateRecordBlock(count, data.data(), b.Record(1), b.Key(1));
  EXPECT_EQ(b.Result(1), 1);
  EXPECT_EQ(b.ResultCode(1), VARURU_KEYORRECDELETED);
}

TEST_F(RecordBlocksTest, DeleteGoesOnPastEntriesAnotherUserTouched) {
  auto c = Table(4);
  // Shows that record 3 can be locked before the test starts, so the same check at the end speaks
  // for the delete alone.
  EXPECT_TRUE(OtherCanLock(3));
  TBlock b(*c, 4);
  c->ReadFirstRecordBlock(b.Count, b.Records.data(), b.Keys.data());
  Delete(2);
  Change(3, "theirs");
  // Saved before the call, to compare with the slot afterwards.
  const uint32_t kept = GetU32(b.Record(1) + 1);
  uint32_t deleted = 99;
  c->DeleteRecordBlock(4, deleted, b.Records.data(), b.Keys.data());
  // Only entries 1 and 4 count. Entry 2 also gets result 1, but the other session deleted it, and
  // its error code tells the two cases apart.
  EXPECT_EQ(deleted, 2u);
  EXPECT_EQ(b.Result(1), 1);
  EXPECT_EQ(GetU32(b.Record(1) + 1), kept) << "a deleted entry keeps its bytes 1-4";
  EXPECT_EQ(b.Result(2), 1);
  EXPECT_EQ(b.ResultCode(2), VARURU_KEYORRECDELETED);
  EXPECT_EQ(b.Result(3), 2);
  EXPECT_EQ(b.ResultCode(3), VARURU_KEYORRECDELETED);
  EXPECT_EQ(b.Result(4), 1) << b.ResultCode(4);
  // Four records less one deleted by the other session and two by the block leave record 3.
  EXPECT_EQ(c->GetRecordCount(), 1);
  EXPECT_TRUE(OtherCanLock(3)) << "the failed delete left no record lock";
}

}  // namespace
