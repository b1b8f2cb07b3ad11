// The check and repair of a BLOB field's block chain: sound chains pass silently, each defect
// is one log line, a repair leaves a chain that loads again (and passes a second check), a
// verification writes nothing, and no block stays held, also when a read fails.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/core/BlobFile.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

constexpr uint16_t BlobNo = 2;      // the table field number of Data
// The payload of one block, from which the tests work out chain lengths: 3 * 46 = 138 bytes fill
// three blocks exactly, and 139 bytes need a fourth that holds a single byte.
constexpr uint32_t BlockData = 46;  // 64-byte blocks less their header

const std::string Recursive = "Recursive intra-block pointer in BLOB file for physical record # ";
const std::string Pointer = "Invalid intra-block pointer in BLOB file for physical record # ";
const std::string Offset = "Invalid BLOB offset in BLOB file for physical record # ";
const std::string Mismatch = "BLOB size mismatch in BLOB file for physical record # ";
const std::string BlockSize = "Invalid block size in BLOB file for physical record # ";

struct TSink {
  std::vector<std::string> Lines;
  void OnLog(TDataCursor*, const std::string& line) { Lines.push_back(line); }
};

// A stored record: its physical number and what its BLOB field names.
struct TStored {
  uint32_t RecordNo = 0;
  int32_t First = 0;
  uint32_t Version = 0;
};

// Public: the case tables below work on the fixture from their own lambdas.
class BlobChainCheckTest : public CursorTest {
 public:
  void SetUp() override {
    CursorTest::SetUp();
    c = Make("Chains", BlobTable());
    c->SetLogEvent(TCursorLogEvent::Of<&TSink::OnLog>(&sink));
  }

  TBlobFile& File() { return c->GetTable()->GetBlobFile(); }
  std::string BlobPath() const { return dir.Path() + "Chains.blb"; }

  // Appends a record whose BLOB holds n pattern bytes (none: no chain).
  TStored Append(int32_t code, size_t n) {
    TRow row(*c);
    row.Init();
    row.Int("Code", code);
    if (n > 0) {
      const std::vector<uint8_t> bytes = Pattern(n);
      int32_t size = 0;
      // The BLOB is put into the row before the row is appended, so the stored record already
      // names its chain.
      c->OpenBlob(BlobNo, row.Data(), false, size, false, true, 2);
      c->PutBlob(BlobNo, row.Data(), true, 0, static_cast<int32_t>(n), bytes.data());
    }
    c->AppendRecord(row.Data());
    // The record is read back through the cursor, which relies on the append leaving the cursor on
    // the new record.
    return Current();
  }

  TStored Current() {
    TRow row(*c);
    EXPECT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
    // In the record buffer the number of the chain's first block lies at offset 1 of the field and
    // the version at offset 5, four bytes each.
    const uint8_t* f = row.Data() + c->GetTableFieldDefinition(BlobNo)->Offset;
    return {TDataCursor::GetBufferRecordNumber(row.Data()), GetI32(f + 1), GetU32(f + 5)};
  }

  // The blocks of a chain in link order, from its first block (at most the file's count).
  std::vector<uint32_t> Blocks(uint32_t first) {
    std::vector<uint32_t> got;
    // A link of 0 ends the chain. The bound ends the walk when links form a loop: a chain without
    // repeats cannot have more blocks than the file.
    for (uint32_t b = first; b != 0 && got.size() < File().GetBufferCount(); b = Header(b).Next) got.push_back(b);
    return got;
  }

  struct TBlockHeader {
    uint32_t Prior, Next, Used, Version, Total;
    bool Modified;
  };
  // The values are copied out while the block is held, and the block is released before returning,
  // so a call leaves no use behind for Uses to count.
  TBlockHeader Header(uint32_t number) {
    TBuffer* raw = nullptr;
    EXPECT_TRUE(File().GetBuffer(nullptr, 0, raw, 0, false, number));
    auto* b = static_cast<TBlock*>(raw);
    const TBlockHeader h{b->GetPriorBlock(), b->GetNextBlock(), b->GetUsedSize(),
                         b->GetBlobID(),     b->GetBlobSize(),  b->Modified};
    File().ReleaseBuffer(raw);
    return h;
  }
  // Changes a block header directly in the BLOB file's cache, as damage would have left it.
  void Edit(uint32_t number, const std::function<void(TBlock&)>& change) {
    // A failing ASSERT_TRUE leaves only this function, before the change is applied; the calling
    // test goes on.
    TBuffer* raw = nullptr;
    ASSERT_TRUE(File().GetBuffer(nullptr, 0, raw, 0, false, number));
    change(*static_cast<TBlock*>(raw));
    File().ReleaseBuffer(raw);
  }
  // Uses of a block beyond the one this call takes.
  uint32_t Uses(uint32_t number) {
    TBuffer* raw = nullptr;
    EXPECT_TRUE(File().GetBuffer(nullptr, 0, raw, 0, false, number));
    // The count includes the use taken just above, so a block that nobody else holds gives 0.
    const uint32_t uses = raw->UseCount - 1;
    File().ReleaseBuffer(raw);
    return uses;
  }

  // Returns whether the chain was found sound. first goes in as the chain's first block and comes
  // back as 0 when a repair can keep nothing of the chain. The sink is emptied beforehand, so
  // Lines holds the output of the latest check alone.
  bool Check(bool verifyOnly, int32_t& first, const TStored& s, bool adopt = false) {
    sink.Lines.clear();
    return c->VerifyBlobChain(verifyOnly, first, adopt, s.RecordNo, s.Version);
  }

  // The BLOB of the record the cursor stands on, read through the cursor.
  std::vector<uint8_t> ReadBlob() {
    TRow row(*c);
    EXPECT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
    // If OpenBlob left this unset, the cast below would turn -1 into a size no vector can have and
    // the constructor would throw, rather than let it pass for an empty BLOB.
    int32_t size = -1;
    c->OpenBlob(BlobNo, row.Data(), false, size, false, true, 1);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    int32_t read = 0;
    c->GetBlob(BlobNo, row.Data(), true, read, size, out.data(), 0);
    c->FreeBlob(BlobNo, row.Data(), true, false);
    // Cut to what GetBlob reports as delivered, so a short read shows up as a shorter vector when
    // the caller compares.
    out.resize(static_cast<size_t>(read));
    return out;
  }

  std::unique_ptr<TDataCursor> c;
  TSink sink;
};

TEST_F(BlobChainCheckTest, SoundChainsPassWithoutALogLine) {
  const TStored none = Append(1, 0);
  const TStored one = Append(2, 10);
  const TStored full = Append(3, 3 * BlockData);
  const TStored ragged = Append(4, 3 * BlockData + 1);
  EXPECT_EQ(none.First, 0);
  // The appends leave changed blocks in the cache. They are written out first, so that a Modified
  // flag found below can only come from the check.
  c->FlushBuffers(true, false, true, true, true);
  for (const TStored& s : {none, one, full, ragged}) {
    for (const bool verifyOnly : {true, false}) {
      int32_t first = s.First;
      EXPECT_TRUE(Check(verifyOnly, first, s)) << "record " << s.RecordNo;
      EXPECT_EQ(first, s.First);
      EXPECT_TRUE(sink.Lines.empty()) << sink.Lines.front();
    }
    // For the record without a BLOB, First is 0 and this loop has nothing to visit.
    for (const uint32_t b : Blocks(static_cast<uint32_t>(s.First))) {
      EXPECT_FALSE(Header(b).Modified) << "a sound chain is not rewritten";
      EXPECT_EQ(Uses(b), 0u) << "every block given back";
    }
  }
  EXPECT_EQ(Blocks(static_cast<uint32_t>(ragged.First)).size(), 4u);
}

// One damaged chain per case, checked, repaired, and checked again; the record then loads
// what the repaired chain holds.
TEST_F(BlobChainCheckTest, EachDefectIsLoggedAndTheRepairedChainLoads) {
  struct TCase {
    const char* what;
    size_t size;                                                            // BLOB bytes
    std::function<void(BlobChainCheckTest&, const std::vector<uint32_t>&)> damage;  // the chain's blocks
    // Beginnings of the expected log lines in their order; the loop below adds the record number
    // and, for the repair, the suffix.
    std::vector<std::string> messages;
    size_t kept;     // bytes the repaired chain holds; 0: the record names no chain any more
    uint32_t cutAt;  // 1-based position of the block whose next link the repair clears; 0 none
  };
  const std::vector<TCase> cases = {
      {"the last block's next link points back at the first", 4 * BlockData,
       [](BlobChainCheckTest& t, const std::vector<uint32_t>& b) {
         // The third of four blocks is linked back to the first, which leaves the fourth
         // unreachable. The walk gathers 3 * 46 = 138 bytes against a total of 184, so the loop
         // also brings a size mismatch.
         t.Edit(b[2], [&](TBlock& k) { k.SetNextBlock(b[0]); });
       },
       {Recursive, Mismatch}, 3 * BlockData, 3},
      {"a next link beyond the last block", 3 * BlockData,
       [](BlobChainCheckTest& t, const std::vector<uint32_t>& b) {
         // The third block is lost with the link to it: 92 of 138 bytes remain, and the second
         // block becomes the last.
         t.Edit(b[1], [&](TBlock& k) { k.SetNextBlock(t.File().GetBufferCount() + 1); });
       },
       {Pointer, Mismatch}, 2 * BlockData, 2},
      {"a later block of another version", 3 * BlockData,
       [](BlobChainCheckTest& t, const std::vector<uint32_t>& b) {
         // A version that differs in a later block counts as a bad pointer to that block, so the
         // chain is cut before it and 46 bytes remain. The same damage in the first block costs
         // the whole chain, as a later case shows.
         t.Edit(b[1], [&](TBlock& k) { k.SetBlobID(k.GetBlobID() + 1); });
       },
       {Pointer, Mismatch}, BlockData, 1},
      {"a total larger than the chain", 3 * BlockData,
       [](BlobChainCheckTest& t, const std::vector<uint32_t>& b) {
         // The links are intact, so only the total is corrected, from 230 to the 138 bytes the
         // blocks hold.
         t.Edit(b[0], [&](TBlock& k) { k.SetBlobSize(5 * BlockData); });
       },
       {Mismatch}, 3 * BlockData, 0},
      {"a total smaller than the last block holds", 2 * BlockData + 20,
       [](BlobChainCheckTest& t, const std::vector<uint32_t>& b) {
         // The blocks hold 46 + 46 + 20 = 112 bytes while the total says 97. The blocks win over
         // the total, and no byte is lost.
         t.Edit(b[0], [&](TBlock& k) { k.SetBlobSize(2 * BlockData + 5); });
       },
       {Mismatch}, 2 * BlockData + 20, 0},
      {"a middle block not full", 3 * BlockData,
       [](BlobChainCheckTest& t, const std::vector<uint32_t>& b) {
         // A block that links on has to be full. The chain ends at the first one that is not,
         // keeping its 20 bytes: 46 + 20 = 66.
         t.Edit(b[1], [&](TBlock& k) { k.SetUsedSize(20); });
       },
       {BlockSize, Mismatch}, BlockData + 20, 2},
      {"a total that ends inside a block that links on", 2 * BlockData + 20,
       [](BlobChainCheckTest& t, const std::vector<uint32_t>& b) {
         // The used sizes add up to the total, 46 + 10 = 56, yet the second block still links to a
         // third. The total is reached, so the link is cleared and the total stays 56.
         t.Edit(b[0], [&](TBlock& k) { k.SetBlobSize(BlockData + 10); });
         t.Edit(b[1], [&](TBlock& k) { k.SetUsedSize(10); });
       },
       {Mismatch}, BlockData + 10, 2},
      {"a total that ends with the first block, which links on", 2 * BlockData,
       [](BlobChainCheckTest& t, const std::vector<uint32_t>& b) {
         // The same situation in the first block: its 30 bytes already make up the total, so the
         // link to the second is cleared.
         t.Edit(b[0], [&](TBlock& k) {
           k.SetBlobSize(30);
           k.SetUsedSize(30);
         });
       },
       {Mismatch}, 30, 1},
      {"a last block used past its end", 2 * BlockData,
       [](BlobChainCheckTest& t, const std::vector<uint32_t>& b) {
         // Only a damaged image holds such a size: written into a block the cache reads anew.
         t.c->FlushBuffers(true, false, true, true, true);
         // The flush has to come first: it puts the appended blocks into the file, and only then
         // can the cache drop its copies, so that the check reads the bytes changed below.
         t.File().FreeBuffers();
         // Blocks are numbered from 1 and follow the file header; the used size lies 8 bytes into
         // a block. For block 2 this gives the header size + 64 + 8.
         const uint64_t at = TableHeaderSize + uint64_t{b[1] - 1} * 64 + 8;
         std::fstream f(t.BlobPath(), std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(static_cast<std::streamoff>(at));
         // The used size becomes 65535 in a block with room for 46. The repair brings it back to
         // 46, which agrees with the total of 92, so no mismatch is logged.
         const char used[2] = {static_cast<char>(0xFF), static_cast<char>(0xFF)};
         f.write(used, 2);
       },
       {BlockSize}, 2 * BlockData, 0},
      {"a first block of another version", 2 * BlockData,
       [](BlobChainCheckTest& t, const std::vector<uint32_t>& b) {
         // With the first block belonging to another version, nothing ties the chain to the
         // record, and the record loses it whole.
         t.Edit(b[0], [&](TBlock& k) { k.SetBlobID(k.GetBlobID() + 3); });
       },
       {Offset}, 0, 0},
      {"a total of zero", 2 * BlockData,
       [](BlobChainCheckTest& t, const std::vector<uint32_t>& b) {
         t.Edit(b[0], [&](TBlock& k) { k.SetBlobSize(0); });
       },
       {Mismatch}, 0, 0},
      {"a total past 2^31 - 1", 2 * BlockData,
       [](BlobChainCheckTest& t, const std::vector<uint32_t>& b) {
         // One more than a signed 32-bit size can hold. Unlike the total of 230 above, such a
         // total is not corrected from the blocks: the chain is given up.
         t.Edit(b[0], [&](TBlock& k) { k.SetBlobSize(0x80000000u); });
       },
       {Mismatch}, 0, 0},
  };
  int32_t code = 0;
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.what);
    const TStored s = Append(++code, t.size);
    const std::vector<uint32_t> blocks = Blocks(static_cast<uint32_t>(s.First));
    t.damage(*this, blocks);
    const std::string number = std::to_string(s.RecordNo);

    int32_t first = s.First;
    EXPECT_FALSE(Check(true, first, s));
    std::vector<std::string> expected;
    for (const std::string& m : t.messages) expected.push_back(m + number);
    EXPECT_EQ(sink.Lines, expected);
    EXPECT_EQ(first, s.First) << "verifying changes nothing";

    // A repair returns false as well, because the result tells what was found. That the chain is
    // now sound is shown by the next check.
    EXPECT_FALSE(Check(false, first, s));
    for (std::string& line : expected) line += ", error fixed";
    EXPECT_EQ(sink.Lines, expected);
    // The list was taken before the damage, so it also covers the blocks the repair cut off.
    for (const uint32_t b : blocks) EXPECT_EQ(Uses(b), 0u) << "block " << b << " given back";
    if (t.kept == 0) {
      EXPECT_EQ(first, 0) << "the record is to name no chain";
      continue;
    }
    ASSERT_EQ(first, s.First);
    if (t.cutAt != 0) {
      EXPECT_EQ(Header(blocks[t.cutAt - 1]).Next, 0u);
    }
    EXPECT_EQ(Header(blocks[0]).Total, t.kept);

    EXPECT_TRUE(Check(true, first, s)) << "the repaired chain is sound";
    EXPECT_TRUE(sink.Lines.empty());
    // Repairs only shorten a chain or correct its sizes, so what remains must be the first kept
    // bytes of the original pattern.
    const std::vector<uint8_t> all = Pattern(t.size);
    EXPECT_EQ(ReadBlob(), std::vector<uint8_t>(all.begin(), all.begin() + static_cast<ptrdiff_t>(t.kept)));
  }

  // A first block outside the file is reported without reading (or appending) a block.
  const TStored s = Append(++code, BlockData);
  const uint32_t count = File().GetBufferCount();
  // Blocks are numbered from 1, so count + 1 is the first number outside the file.
  for (const int32_t bad : {static_cast<int32_t>(count + 1), static_cast<int32_t>(count + 50), -4}) {
    int32_t first = bad;
    EXPECT_FALSE(Check(true, first, s));
    EXPECT_EQ(sink.Lines, std::vector<std::string>{Offset + std::to_string(s.RecordNo)});
    EXPECT_EQ(first, bad);
    EXPECT_FALSE(Check(false, first, s));
    EXPECT_EQ(first, 0);
  }
  EXPECT_EQ(File().GetBufferCount(), count);
}

TEST_F(BlobChainCheckTest, AdoptedVersionsAreAcceptedAndRewrittenOnlyWhenRepairing) {
  const TStored s = Append(1, 3 * BlockData);
  const std::vector<uint32_t> blocks = Blocks(static_cast<uint32_t>(s.First));
  ASSERT_EQ(blocks.size(), 3u);
  c->FlushBuffers(true, false, true, true, true);
  TStored newer = s;
  // The record now claims a version 9 above the one its blocks carry, which without adoption is
  // the defect of a foreign first block.
  newer.Version = s.Version + 9;
  int32_t first = s.First;

  EXPECT_FALSE(Check(true, first, newer));
  EXPECT_EQ(sink.Lines, std::vector<std::string>{Offset + std::to_string(s.RecordNo)});

  EXPECT_TRUE(Check(true, first, newer, true));
  EXPECT_TRUE(sink.Lines.empty());
  for (const uint32_t b : blocks) {
    EXPECT_EQ(Header(b).Version, s.Version) << "verifying adopts nothing";
    EXPECT_FALSE(Header(b).Modified);
  }

  // Adopting a version is no defect: the repair rewrites all three blocks, yet returns true and
  // logs nothing.
  EXPECT_TRUE(Check(false, first, newer, true));
  EXPECT_TRUE(sink.Lines.empty());
  EXPECT_EQ(first, s.First);
  c->CloseCursor();
  c->OpenCursor();
  for (const uint32_t b : blocks) EXPECT_EQ(Header(b).Version, newer.Version) << "written back";
  EXPECT_TRUE(Check(true, first, newer));
  EXPECT_TRUE(sink.Lines.empty());
}

TEST_F(BlobChainCheckTest, VerifyingWritesNothingToTheFile) {
  const TStored s = Append(1, 4 * BlockData);
  const std::vector<uint32_t> blocks = Blocks(static_cast<uint32_t>(s.First));
  // Three kinds of damage at once: a prior link on the first block, a foreign version in the
  // second, and a fourth block that links back to the second.
  Edit(blocks[0], [](TBlock& k) { k.SetPriorBlock(7); });
  Edit(blocks[1], [&](TBlock& k) { k.SetBlobID(s.Version + 1); });
  Edit(blocks[3], [&](TBlock& k) { k.SetNextBlock(blocks[1]); });
  // The damage has to be in the file before the snapshot is taken; written out later, it would
  // look like a write by the check.
  c->FlushBuffers(true, false, true, true, true);
  const std::string path = BlobPath();
  auto bytes = [&] {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  const std::vector<char> before = bytes();
  // Two failed reads would compare equal as empty vectors.
  ASSERT_FALSE(before.empty());

  const std::string number = std::to_string(s.RecordNo);
  int32_t first = s.First;
  EXPECT_FALSE(Check(true, first, s, false));
  // Without adoption the walk stops at the second block, with 46 of 184 bytes, and never meets the
  // loop.
  EXPECT_EQ(sink.Lines, (std::vector<std::string>{Pointer + number, Mismatch + number}));
  EXPECT_FALSE(Check(true, first, s, true));
  // With adoption it gets to the fourth block and finds the loop there. All 184 bytes have been
  // gathered by then, so no mismatch follows.
  EXPECT_EQ(sink.Lines, std::vector<std::string>{Recursive + number});
  c->CloseCursor();
  // Compared only after the close, when blocks the checks had wrongly changed would have been
  // written.
  EXPECT_EQ(bytes(), before);

  // The same chain repaired: the first block's prior link cleared, the later version adopted,
  // the loop cut; all four blocks hold the total.
  c->OpenCursor();
  EXPECT_FALSE(Check(false, first, s, true));
  EXPECT_EQ(sink.Lines, std::vector<std::string>{Recursive + number + ", error fixed"});
  c->CloseCursor();
  EXPECT_NE(bytes(), before);
  c->OpenCursor();
  EXPECT_EQ(Header(blocks[0]).Prior, 0u);
  EXPECT_EQ(Header(blocks[1]).Version, s.Version);
  EXPECT_EQ(Header(blocks[3]).Next, 0u);
  // Passing without adoption shows that the second block now carries the record's version.
  EXPECT_TRUE(Check(true, first, s));
  // The reopened cursor has to be put on the record first, since ReadBlob reads the current one.
  c->SetToBegin();
  TRow row(*c);
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(ReadBlob(), Pattern(4 * BlockData));
}

TEST_F(BlobChainCheckTest, NoBlockStaysHeldWhenAReadFails) {
  const TStored s = Append(1, 3 * BlockData);
  const std::vector<uint32_t> blocks = Blocks(static_cast<uint32_t>(s.First));
  ASSERT_EQ(blocks.size(), 3u);
  c->FlushBuffers(true, false, true, true, true);
  File().FreeBuffers();
  // The file loses its last block behind the cache's back: reading it fails.
  std::filesystem::resize_file(BlobPath(), TableHeaderSize + 2 * 64);
  int32_t first = s.First;
  EXPECT_EQ(tablestest::Raised([&] { Check(true, first, s); }), VARURU_READERR);
  EXPECT_EQ(tablestest::Raised([&] { Check(false, first, s); }), VARURU_READERR);
  // The third block is left out, as asking for its uses would have to read it too.
  EXPECT_EQ(Uses(blocks[0]), 0u);
  EXPECT_EQ(Uses(blocks[1]), 0u);
}

TEST_F(BlobChainCheckTest, RepairingNeedsAWritableCursor) {
  const TStored s = Append(1, BlockData);
  c->CloseCursor();
  c->SetReadOnly(true);
  c->OpenCursor();
  int32_t first = s.First;
  EXPECT_TRUE(Check(true, first, s));
  // The chain is sound, so the refusal does not depend on there being anything to repair.
  EXPECT_EQ(tablestest::Raised([&] { Check(false, first, s); }), VARURU_OSEACCES);
}

}  // namespace
