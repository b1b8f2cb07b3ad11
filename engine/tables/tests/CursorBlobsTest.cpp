// BLOB access through the cursor: writing and reading back across blocks, opens counted per
// field, rewrites that reuse the chain's blocks, truncation and deletion that free them, and
// every refusal with its code and message.
#include <functional>
#include <numeric>

#include "engine/core/BlobFile.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/tests/BlobBlockCount.h"
#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

constexpr uint16_t BlobNo = 2;       // the cursor's and the table's field number of Data
constexpr uint32_t BlockData = 46;   // 64-byte blocks less their header

class CursorBlobsTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    c = Make("Blobs", BlobTable());
  }

  int32_t Reference(const TRow& row) const {
    return GetI32(row.Data() + c->GetTableFieldDefinition(BlobNo)->Offset + 1);
  }

  // Opens the BLOB of the row for writing, replaces its contents and frees nothing.
  void Write(TRow& row, const std::vector<uint8_t>& bytes) {
    int32_t size = -1;
    c->OpenBlob(BlobNo, row.Data(), false, size, false, false, 2);
    c->TruncateBlob(BlobNo, row.Data(), false, 0);
    c->PutBlob(BlobNo, row.Data(), false, 0, static_cast<int32_t>(bytes.size()), bytes.data());
  }

  void Append(int32_t code, const std::vector<uint8_t>& bytes) {
    TRow row(*c);
    row.Init();
    row.Int("Code", code);
    if (!bytes.empty()) Write(row, bytes);
    c->AppendRecord(row.Data());
  }

  std::vector<uint8_t> ReadCurrent() {
    TRow row(*c);
    EXPECT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
    int32_t size = -1;
    c->OpenBlob(BlobNo, row.Data(), false, size, false, false, 1);
    std::vector<uint8_t> out(static_cast<size_t>(size) + 8, 0xEE);
    int32_t read = -1;
    c->GetBlob(BlobNo, row.Data(), false, read, static_cast<int32_t>(out.size()), out.data(), 0);
    EXPECT_EQ(read, size);
    c->FreeBlob(BlobNo, row.Data(), false, false);
    out.resize(static_cast<size_t>(read));
    return out;
  }

  void Rewrite(const std::vector<uint8_t>& bytes) {
    TRow row(*c);
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
    Write(row, bytes);
    c->ModifyRecord(row.Data());
  }

  std::unique_ptr<TDataCursor> c;
};

// A clone for an insert owns a copy of each BLOB (a 3,000-byte memo over many blocks): the
// original's BLOB is closed again, and a later rewrite of either leaves the other as it was.
TEST_F(CursorBlobsTest, ACloneOwnsACopyOfEachBlob) {
  const std::vector<uint8_t> memo = Pattern(3000, 7);
  Append(1, memo);
  Append(2, {});
  TRow row(*c);
  c->SetToRecordNumber(1);
  ASSERT_EQ(c->CloneCurrentRecord(row.Data()), 0);
  EXPECT_EQ(c->GetOpenBlobCount(), 1u) << "the clone's own BLOB alone is open";
  row.Int("Code", 3);
  c->AppendRecord(row.Data());
  EXPECT_EQ(c->GetOpenBlobCount(), 0u);
  c->SetToRecordNumber(2);
  ASSERT_EQ(c->CloneCurrentRecord(row.Data()), 0);
  EXPECT_TRUE(row.IsNull("Data")) << "an empty BLOB clones as null";
  EXPECT_EQ(c->GetOpenBlobCount(), 0u);

  c->SetToRecordNumber(1);
  EXPECT_EQ(ReadCurrent(), memo);
  Rewrite(Pattern(10, 1));
  c->SetToRecordNumber(3);
  TRow clone(*c);
  ASSERT_EQ(c->GetCurrentRecord(clone.Data(), false), 0);
  EXPECT_EQ(clone.GetInt("Code"), 3);
  EXPECT_EQ(ReadCurrent(), memo);
  Rewrite(Pattern(20, 2));
  c->SetToRecordNumber(1);
  EXPECT_EQ(ReadCurrent(), Pattern(10, 1));
}

// A clone given up frees its copies, whichever way it is given up: by the cursor's cancel, or
// by freeing the record's BLOBs as the data set's cancel of an insert does. Left open, a copy
// made the next change of another record's memo fail with 8963, and any other post wrote it
// as a chain of no record. Before it is given up the copy reads as the source's memo, through
// a server too.
TEST_F(CursorBlobsTest, AClonedRecordGivenUpFreesItsCopies) {
  const std::vector<uint8_t> memo = Pattern(3000, 7);
  Append(1, memo);
  Append(2, Pattern(100, 3));
  struct TWay {
    const char* Name;
    std::function<void(TRow&)> GiveUp;
  };
  const TWay ways[] = {
      {"cancel", [&](TRow&) { c->CancelRecord(); }},
      {"record's BLOBs freed", [&](TRow& clone) { c->FreeRecordBlobs(clone.Data()); }},
  };
  int32_t code = 10;
  for (const TWay& way : ways) {
    for (const bool otherMemo : {true, false}) {
      SCOPED_TRACE(std::string(way.Name) + (otherMemo ? ", then another record's memo" : ", then a record"));
      c->SetToRecordNumber(1);
      TRow clone(*c);
      ASSERT_EQ(c->CloneCurrentRecord(clone.Data()), 0);
      int32_t size = -1;
      c->GetBlobSize(BlobNo, clone.Data(), false, size);
      ASSERT_EQ(size, 3000);
      std::vector<uint8_t> copy(3000, 0);
      int32_t read = 0;
      c->GetBlob(BlobNo, clone.Data(), false, read, size, copy.data(), 0);
      EXPECT_EQ(copy, memo);
      way.GiveUp(clone);
      EXPECT_EQ(c->GetOpenBlobCount(), 0u);

      if (otherMemo) {
        c->SetToRecordNumber(2);
        EXPECT_NO_THROW(Rewrite(Pattern(static_cast<size_t>(200 + code), 9)));
        EXPECT_EQ(ReadCurrent(), Pattern(static_cast<size_t>(200 + code), 9));
      } else {
        EXPECT_NO_THROW(Append(code, {}));
      }
      ++code;
      if (!session.IsRemote()) {
        EXPECT_EQ(tablestest::UnreferencedBlobBlocks(*c), 0u);
      }
    }
  }
  c->SetToRecordNumber(1);
  EXPECT_EQ(ReadCurrent(), memo);
  EXPECT_EQ(c->GetRecordCount(), 4);
}

TEST_F(CursorBlobsTest, WrittenBytesReadBackAcrossBlocks) {
  TRow row(*c);
  row.Init();
  row.Int("Code", 1);
  int32_t size = -1;
  c->OpenBlob(BlobNo, row.Data(), false, size, false, false, 2);
  EXPECT_EQ(size, 0);
  EXPECT_LT(Reference(row), 0) << "an open field holds a handle";
  const std::vector<uint8_t> bytes = Pattern(100, 3);
  c->PutBlob(BlobNo, row.Data(), false, 10, 100, bytes.data());
  c->GetBlobSize(BlobNo, row.Data(), false, size);
  EXPECT_EQ(size, 110) << "a write past the end grows the BLOB with zero bytes before it";
  c->AppendRecord(row.Data());
  EXPECT_EQ(c->GetOpenBlobCount(), 0u) << "posting frees the record's BLOBs";

  std::vector<uint8_t> expected(10, 0);
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(ReadCurrent(), expected);
  EXPECT_EQ(c->GetBlobFileSize(), TableHeaderSize + 3u * 64) << "110 bytes take three blocks";

  // Reads near the end: the last byte is there for any count.
  TRow stored(*c);
  ASSERT_EQ(c->GetCurrentRecord(stored.Data(), false), 0);
  const int32_t reference = Reference(stored);
  EXPECT_GT(reference, 0);
  c->OpenBlob(BlobNo, stored.Data(), false, size, false, false, 1);
  struct {
    int32_t offset, count, read;
  } const reads[] = {{109, 5, 1}, {109, 1, 1}, {100, 4, 4}, {110, 3, 0}, {500, 1, 0}, {0, 0, 0}};
  for (const auto& r : reads) {
    uint8_t out[8] = {};
    int32_t read = -1;
    c->GetBlob(BlobNo, stored.Data(), false, read, r.count, out, r.offset);
    EXPECT_EQ(read, r.read) << "offset " << r.offset << " count " << r.count;
    if (read > 0) {
      EXPECT_EQ(out[0], expected[static_cast<size_t>(r.offset)]);
    }
  }

  // A second open of the field is one more reference to the same BLOB.
  const int32_t handle = Reference(stored);
  c->OpenBlob(BlobNo, stored.Data(), false, size, false, false, 1);
  EXPECT_EQ(Reference(stored), handle);
  EXPECT_EQ(c->GetOpenBlobCount(), 1u);
  c->FreeBlob(BlobNo, stored.Data(), false, false);
  EXPECT_EQ(Reference(stored), handle) << "one reference remains";
  c->FreeBlob(BlobNo, stored.Data(), false, false);
  EXPECT_EQ(Reference(stored), reference) << "the last free restores the block reference";
  EXPECT_EQ(c->GetOpenBlobCount(), 0u);
}

TEST_F(CursorBlobsTest, RewritesReuseBlocksAndFreedBlocksServeTheNextBlob) {
  Append(1, Pattern(3 * BlockData, 1));
  const uint64_t threeBlocks = c->GetBlobFileSize();
  EXPECT_EQ(threeBlocks, TableHeaderSize + 3u * 64);

  Rewrite(Pattern(3 * BlockData, 9));  // the same length in place
  EXPECT_EQ(ReadCurrent(), Pattern(3 * BlockData, 9));
  EXPECT_EQ(c->GetBlobFileSize(), threeBlocks);

  Rewrite(Pattern(20, 5));  // one block kept, two freed
  EXPECT_EQ(ReadCurrent(), Pattern(20, 5));
  EXPECT_EQ(c->GetBlobFileSize(), threeBlocks);

  Append(2, Pattern(2 * BlockData, 7));  // takes the two freed blocks
  EXPECT_EQ(ReadCurrent(), Pattern(2 * BlockData, 7));
  EXPECT_EQ(c->GetBlobFileSize(), threeBlocks) << "freed blocks are reused before the file grows";

  Rewrite(Pattern(2 * BlockData + 1, 4));  // one block more than the chain has
  EXPECT_EQ(ReadCurrent(), Pattern(2 * BlockData + 1, 4));
  EXPECT_EQ(c->GetBlobFileSize(), threeBlocks + 64);

  c->SetToBegin();
  TRow first(*c);
  ASSERT_EQ(c->GetNextRecord(first.Data()), 0);
  EXPECT_EQ(first.GetInt("Code"), 1);
  EXPECT_EQ(ReadCurrent(), Pattern(20, 5)) << "the other record's BLOB is untouched";
}

TEST_F(CursorBlobsTest, ABufferRewritesItsBlobAgainAfterEachPost) {
  Append(1, Pattern(30, 1));
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  // Each edit start compares the hash the previous post left in the buffer, an emptied BLOB's
  // too, and reads the stored record into it.
  for (const size_t size : {size_t{2 * BlockData}, size_t{10}, size_t{0}, size_t{5}}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
    Write(row, Pattern(size, static_cast<uint8_t>(size)));
    c->ModifyRecord(row.Data());
    EXPECT_EQ(ReadCurrent(), Pattern(size, static_cast<uint8_t>(size)));
  }
}

TEST_F(CursorBlobsTest, TruncateAndDeleteFreeTheChain) {
  Append(1, Pattern(3 * BlockData, 1));
  const uint64_t threeBlocks = c->GetBlobFileSize();

  // Truncated to nothing and posted: no chain, a null field, the blocks free.
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
  int32_t size = -1;
  c->OpenBlob(BlobNo, row.Data(), false, size, false, false, 2);
  EXPECT_EQ(size, static_cast<int32_t>(3 * BlockData));
  c->TruncateBlob(BlobNo, row.Data(), false, 0);
  c->ModifyRecord(row.Data());
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(Reference(row), 0);
  EXPECT_TRUE(row.IsNull("Data"));
  EXPECT_TRUE(ReadCurrent().empty());

  Append(2, Pattern(3 * BlockData, 2));
  EXPECT_EQ(c->GetBlobFileSize(), threeBlocks) << "the truncated BLOB's blocks were free";

  // Deleting the record frees its chain too.
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  c->DeleteRecord(row.Data());
  Append(3, Pattern(3 * BlockData, 3));
  EXPECT_EQ(c->GetBlobFileSize(), threeBlocks) << "the deleted record's blocks were free";
  EXPECT_EQ(ReadCurrent(), Pattern(3 * BlockData, 3));

  // Growing by truncation adds zero bytes.
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
  c->OpenBlob(BlobNo, row.Data(), false, size, false, false, 2);
  c->TruncateBlob(BlobNo, row.Data(), false, 5);
  c->TruncateBlob(BlobNo, row.Data(), false, 8);
  c->ModifyRecord(row.Data());
  std::vector<uint8_t> expected = Pattern(5, 3);
  expected.resize(8, 0);
  EXPECT_EQ(ReadCurrent(), expected);
}

TEST_F(CursorBlobsTest, RefusalsCarryTheirCodesAndMessages) {
  Append(1, Pattern(2 * BlockData, 1));
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  uint8_t out[16] = {};
  int32_t n = 0;
  struct TCase {
    const char* what;
    std::function<void()> call;
    uint16_t code;
    const char* message;
  };
  const std::vector<TCase> cases = {
      {"read without open", [&] { c->GetBlob(BlobNo, row.Data(), false, n, 4, out, 0); }, VARURU_INVALIDBLOBHANDLE,
       "Invalid BLOB handle for the table '"},
      {"write without open", [&] { c->PutBlob(BlobNo, row.Data(), false, 0, 4, out); }, VARURU_INVALIDBLOBHANDLE,
       "Invalid BLOB handle for the table '"},
      {"size without open", [&] { c->GetBlobSize(BlobNo, row.Data(), false, n); }, VARURU_INVALIDBLOBHANDLE,
       "Invalid BLOB handle for the table '"},
      {"free without open", [&] { c->FreeBlob(BlobNo, row.Data(), false, false); }, VARURU_INVALIDBLOBHANDLE,
       "Invalid BLOB handle for the table '"},
      {"not a BLOB", [&] { c->OpenBlob(1, row.Data(), false, n, false, false, 1); }, VARURU_NOTABLOB,
       "Invalid BLOB field 'Code' specified for the table '"},
      {"no such field", [&] { c->OpenBlob(9, row.Data(), false, n, false, false, 1); }, VARURU_NOTABLOB,
       "Invalid BLOB field"},
  };
  for (const TCase& t : cases) {
    std::string message;
    EXPECT_EQ(Raised(t.call, &message), t.code) << t.what;
    EXPECT_NE(message.find(t.message), std::string::npos) << t.what << ": " << message;
  }

  // Lengths and offsets below zero, and writes that would pass 2^31 - 1 bytes.
  int32_t size = 0;
  c->OpenBlob(BlobNo, row.Data(), false, size, false, false, 2);
  std::string message;
  EXPECT_EQ(Raised([&] { c->GetBlob(BlobNo, row.Data(), false, n, -1, out, 0); }, &message), VARURU_INVALIDBLOBLEN);
  EXPECT_NE(message.find("Invalid BLOB length in the table '"), std::string::npos) << message;
  EXPECT_EQ(Raised([&] { c->GetBlob(BlobNo, row.Data(), false, n, 1, out, -1); }), VARURU_INVALIDBLOBLEN);
  EXPECT_EQ(Raised([&] { c->PutBlob(BlobNo, row.Data(), false, 2147483647, 2, out); }), VARURU_INVALIDBLOBLEN);
  EXPECT_EQ(Raised([&] { c->TruncateBlob(BlobNo, row.Data(), false, -1); }), VARURU_INVALIDBLOBLEN);
  c->GetBlobSize(BlobNo, row.Data(), false, size);
  EXPECT_EQ(size, static_cast<int32_t>(2 * BlockData)) << "a refused call changes nothing";

  // A handle of a BLOB already freed: refused by open and by posting.
  TRow stale(*c);
  std::copy(row.Data(), row.Data() + c->GetRecordSize(), stale.Data());
  c->FreeAllBlobs(true, false);
  EXPECT_EQ(c->GetOpenBlobCount(), 0u);
  EXPECT_EQ(Raised([&] { c->OpenBlob(BlobNo, stale.Data(), false, n, false, false, 1); }, &message),
            VARURU_INVALIDBLOBOFFSET);
  EXPECT_NE(message.find("Invalid BLOB offset into the table '"), std::string::npos) << message;
  stale.Int("Code", 2);
  EXPECT_EQ(Raised([&] { c->AppendRecord(stale.Data()); }), VARURU_INVALIDBLOBHANDLE);
  EXPECT_EQ(c->GetRecordCount(), 1) << "the refused insert changed nothing";

  // A record whose BLOB was rewritten since it was read.
  TRow old(*c);
  ASSERT_EQ(c->GetCurrentRecord(old.Data(), false), 0);
  Rewrite(Pattern(10, 1));
  EXPECT_EQ(Raised([&] { c->OpenBlob(BlobNo, old.Data(), false, n, false, false, 1); }), VARURU_KEYORRECDELETED);
  EXPECT_EQ(c->GetOpenBlobCount(), 0u) << "a failed open leaves no BLOB behind";
}

TEST_F(CursorBlobsTest, ChainsShorterThanTheirSizeOrLoopingAreRefused) {
  Append(1, Pattern(2 * BlockData, 1));
  Append(2, Pattern(3 * BlockData, 2));  // blocks enough in the file for a longer size
  c->SetToBegin();
  TRow row(*c);
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  const uint32_t first = static_cast<uint32_t>(Reference(row));
  TBlobFile& file = c->GetTable()->GetBlobFile();
  // Each damage is stored in the file: a reader that meets it reads the file again before
  // calling it corrupt.
  auto edit = [&](uint32_t number, const std::function<void(TBlock&)>& change) {
    TBuffer* raw = nullptr;
    ASSERT_TRUE(file.GetBuffer(nullptr, 0, raw, 0, false, number));
    change(*static_cast<TBlock*>(raw));
    raw->Modified = true;
    file.ReleaseBuffer(raw);
    file.FlushBuffers();
  };
  int32_t n = 0;
  std::string message;

  edit(first, [](TBlock& b) { b.SetBlobSize(2 * BlockData + 1); });
  EXPECT_EQ(Raised([&] { c->OpenBlob(BlobNo, row.Data(), false, n, false, false, 1); }, &message), VARURU_ENDOFBLOB);
  EXPECT_NE(message.find("End of BLOB field in the table '"), std::string::npos) << message;

  edit(first, [&](TBlock& b) { b.SetBlobSize(3 * BlockData); });
  uint32_t second = 0;
  edit(first, [&](TBlock& b) { second = b.GetNextBlock(); });
  edit(second, [&](TBlock& b) { b.SetNextBlock(first); });
  EXPECT_EQ(Raised([&] { c->OpenBlob(BlobNo, row.Data(), false, n, false, false, 1); }), VARURU_MEMOCORRUPT);
  edit(second, [&](TBlock& b) { b.SetNextBlock(99); });
  EXPECT_EQ(Raised([&] { c->OpenBlob(BlobNo, row.Data(), false, n, false, false, 1); }), VARURU_MEMOCORRUPT);
  EXPECT_EQ(c->GetOpenBlobCount(), 0u);
}

TEST_F(CursorBlobsTest, TheOpenLimitIsOneHundredTwentyEight) {
  std::vector<TRow> rows;
  rows.reserve(129);
  int32_t n = 0;
  for (int i = 0; i < 128; ++i) {
    rows.emplace_back(*c);
    rows.back().Init();
    c->OpenBlob(BlobNo, rows.back().Data(), false, n, false, false, 2);
  }
  rows.emplace_back(*c);
  rows.back().Init();
  EXPECT_EQ(Raised([&] { c->OpenBlob(BlobNo, rows.back().Data(), false, n, false, false, 2); }),
            VARURU_OPENBLOBLIMIT);
  c->FreeRecordBlobs(rows.front().Data());
  EXPECT_EQ(c->GetOpenBlobCount(), 127u) << "an unmodified BLOB of the record is freed";
  c->PutBlob(BlobNo, rows[1].Data(), false, 0, 1, reinterpret_cast<const uint8_t*>("x"));
  c->FreeRecordBlobs(rows[1].Data());
  EXPECT_EQ(c->GetOpenBlobCount(), 127u) << "a modified one stays";
  c->CloseCursor(true);
  EXPECT_EQ(c->GetOpenBlobCount(), 0u) << "closing frees every open BLOB";
  c->OpenCursor();
  EXPECT_EQ(Raised([&] { c->GetBlobSize(BlobNo, rows[1].Data(), false, n); }), VARURU_INVALIDBLOBHANDLE);
}

}  // namespace

namespace {

using namespace cursortest;

class CursorBlobsCompressedTest : public CursorTest {};

TEST_F(CursorBlobsCompressedTest, CompressedFieldsStoreLessAndReadBackWhole) {
  TTableCreateInfo info = BlobTable();
  info.Fields[1].CompressionLevel = 6;
  auto c = Make("Packed", info);
  const std::vector<uint8_t> bytes(2000, 'A');
  TRow row(*c);
  row.Init();
  int32_t size = 0;
  c->OpenBlob(BlobNo, row.Data(), false, size, false, false, 2);
  c->PutBlob(BlobNo, row.Data(), false, 0, static_cast<int32_t>(bytes.size()), bytes.data());
  c->AppendRecord(row.Data());
  EXPECT_LT(c->GetBlobFileSize(), TableHeaderSize + 2000u / BlockData * 64) << "stored compressed";
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  c->OpenBlob(BlobNo, row.Data(), false, size, false, false, 1);
  ASSERT_EQ(size, 2000);
  std::vector<uint8_t> out(2000);
  int32_t read = 0;
  c->GetBlob(BlobNo, row.Data(), false, read, 2000, out.data(), 0);
  EXPECT_EQ(out, bytes);
}

}  // namespace
