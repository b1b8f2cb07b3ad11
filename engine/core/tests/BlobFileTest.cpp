/*
 * Drives a BLOB file of fixed-size blocks twice, once as a disk file and once as an in-memory one,
 * through the same fixture. A file is created or reopened against the shared engine and table.
 * WriteChain then splits a BLOB over linked blocks, and ReadChain follows the next pointers to
 * join it again. Other tests compare raw bytes at fixed offsets, damage them on purpose and look
 * at which error code or repair line results. The table's settings must stand before a file is
 * created or opened. The last test stands apart from the fixture and covers the in-memory BLOB
 * buffer with its compression and open count.
 */
#include "engine/core/BlobFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/tests/FakeTableFile.h"
#include "engine/core/tests/TableFileTestSupport.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using fakes::TFakeCursor;
using fakes::TFakeTable;
using tabletest::Bytes;
using tabletest::Hex;
using tabletest::Poke;
using tabletest::Raised;

constexpr uint32_t BlockSize = 128;
// Each block begins with 18 bytes of its own header: prior block (4), next block (4), used size
// (2), BLOB id (4) and BLOB size (4). That leaves 128 - 18 = 110 bytes for data. Block n starts at
// 512 + (n - 1) * 128, after the 512-byte file header.
constexpr uint32_t DataSize = BlockSize - 18;

class BlobFileTest : public ::testing::TestWithParam<bool> {
 protected:
  // The block size is taken from the table, so it has to be set before a test makes its first
  // file.
  void SetUp() override {
    engine.StartEngine();
    table.BlobBlockSize = BlockSize;
  }

  std::unique_ptr<TBlobFile> NewFile() {
    auto f = std::make_unique<TBlobFile>(&engine, &table);
    f->InMemory = GetParam();
    f->FileName = GetParam() ? "Memory/T.blb" : dir / "T.blb";
    return f;
  }
  std::unique_ptr<TBlobFile> Create() {
    // CreateFile alone is not enough for the tests that look at raw header bytes; WriteHeader puts
    // the header into the file.
    auto f = NewFile();
    f->CreateFile();
    f->WriteHeader(false);
    return f;
  }
  std::unique_ptr<TBlobFile> Reopen(std::unique_ptr<TBlobFile>& f) {
    // The old object goes first, so the new one has to read its header and blocks from the file
    // instead of sharing cached ones. The caller's pointer is empty afterwards.
    f.reset();
    auto g = NewFile();
    g->OpenFile();
    return g;
  }
  TBlock* Get(TBlobFile& f, uint32_t n) {
    TBuffer* b = nullptr;
    // Block numbers start at 1, and asking for the count plus one appends a new block. The caller
    // gives the block back with ReleaseBuffer.
    EXPECT_TRUE(f.GetBuffer(&cursor, 0, b, 0, false, n));
    return static_cast<TBlock*>(b);
  }
  // Writes a BLOB of these bytes as a chain of new blocks, the way the cursor does.
  void WriteChain(TBlobFile& f, const std::vector<uint8_t>& blob, uint32_t id) {
    uint32_t prior = 0;
    for (size_t done = 0; done < blob.size();) {
      // The count has grown by one on each pass, so the blocks of one chain get consecutive
      // numbers.
      TBlock* b = Get(f, f.GetBufferCount() + 1);
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(DataSize, blob.size() - done));
      b->WriteData(0, n, blob.data() + done);
      b->SetPriorBlock(prior);
      b->SetBlobID(id);
      // Only the first block carries the size of the whole BLOB; later ones keep 0 there.
      if (prior == 0) b->SetBlobSize(static_cast<uint32_t>(blob.size()));
      // The link forward can only be set now, because the number of the new block was not known
      // when the prior one was written. The last block keeps next 0, which ends the chain.
      if (prior != 0) {
        TBlock* p = Get(f, prior);
        p->SetNextBlock(b->BufferNo);
        f.ReleaseBuffer(p);
      }
      prior = b->BufferNo;
      done += n;
      f.ReleaseBuffer(b);
    }
    // The raw byte checks read the file itself, so cached blocks and the header with its new block
    // count must be written out first.
    f.FlushBuffers();
    f.WriteHeader(false);
  }
  std::vector<uint8_t> ReadChain(TBlobFile& f, uint32_t first) {
    std::vector<uint8_t> out;
    for (uint32_t n = first; n != 0;) {
      TBlock* b = Get(f, n);
      std::vector<uint8_t> part(DataSize);
      // ReadData returns how many bytes it copied, and the resize cuts the last part down to them:
      // 150 bytes come back as 110 and 40.
      part.resize(b->ReadData(0, DataSize, part.data()));
      out.insert(out.end(), part.begin(), part.end());
      n = b->GetNextBlock();
      f.ReleaseBuffer(b);
    }
    return out;
  }

  // Files hold pointers to the engine and the table. As fixture members these outlive the file
  // objects, which are locals of the test bodies.
  TDataEngine engine;
  ostest::ScratchDir dir;
  TFakeTable table;
  TFakeCursor cursor;
};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + 5);
  return v;
}

TEST_P(BlobFileTest, ChainsOnDisk) {
  auto f = Create();
  EXPECT_EQ(Bytes(*f, 33, 1)[0], 1);  // the new header is written with its modified byte set
  const std::vector<uint8_t> blob = Pattern(150);
  WriteChain(*f, blob, 7);
  EXPECT_EQ(f->GetSize(), 512u + 2 * BlockSize);
  EXPECT_EQ(Hex(Bytes(*f, 25, 8).data(), 8), "00 00 00 00 03 00 00 00");  // no free block, next block 3
  const std::vector<uint8_t> b1 = Bytes(*f, 512, BlockSize);
  // Little-endian fields: prior 0, next 2, used size 0x6e = 110, id 7, BLOB size 0x96 = 150.
  EXPECT_EQ(Hex(b1.data(), 18), "00 00 00 00 02 00 00 00 6e 00 07 00 00 00 96 00 00 00");
  EXPECT_EQ(0, std::memcmp(b1.data() + 18, blob.data(), DataSize));
  const std::vector<uint8_t> b2 = Bytes(*f, 512 + BlockSize, BlockSize);
  // The second block points back to 1, has no next, and uses 0x28 = 40 bytes, the rest of 150 -
  // 110.
  EXPECT_EQ(Hex(b2.data(), 18), "01 00 00 00 00 00 00 00 28 00 07 00 00 00 00 00 00 00");
  EXPECT_EQ(0, std::memcmp(b2.data() + 18, blob.data() + DataSize, 40));

  auto g = Reopen(f);
  EXPECT_EQ(g->GetBufferCount(), 2u);
  EXPECT_EQ(ReadChain(*g, 1), blob);
  TBlock* first = Get(*g, 1);
  EXPECT_EQ(first->GetBlobSize(), 150u);
  EXPECT_EQ(first->GetBlobID(), 7u);
  EXPECT_EQ(first->GetPriorBlock(), 0u);
  g->ReleaseBuffer(first);
  EXPECT_NO_THROW(g->ValidateHeader());
  EXPECT_TRUE(g->VerifyHeader(&cursor, true));
}

TEST_P(BlobFileTest, BlockReadsAndWrites) {
  auto f = Create();
  TBlock* b = Get(*f, 1);
  const std::vector<uint8_t> ten = Pattern(10);
  EXPECT_EQ(b->WriteData(0, 10, ten.data()), 10u);
  EXPECT_EQ(b->GetUsedSize(), 10);
  const std::vector<uint8_t> five = {0xA, 0xB, 0xC, 0xD, 0xE};
  // A write sets the used size to its own end, even when that lowers it: 2 + 5 = 7, down from 10.
  b->WriteData(2, 5, five.data());
  EXPECT_EQ(b->GetUsedSize(), 7);

  std::vector<uint8_t> out(DataSize, 0xFF);
  EXPECT_EQ(b->ReadData(0, 50, out.data()), 7u);  // only the used bytes
  // The eighth byte is still 0xFF: nothing past the seven returned bytes is written to the output.
  EXPECT_EQ(Hex(out.data(), 8), Hex(ten.data(), 2) + " 0a 0b 0c 0d 0e ff");
  EXPECT_EQ(b->ReadData(5, 50, out.data()), 2u);  // from the offset to the used size
  EXPECT_EQ(b->ReadData(9, 5, out.data()), 0u);
  // The range ends exactly at 110, so it is not refused; it merely lies past the used size and
  // yields nothing.
  EXPECT_EQ(b->ReadData(100, 10, out.data()), 0u);

  // Refusals: a count above the data size, a range past the block, a used size past it.
  EXPECT_EQ(Raised([&] { b->ReadData(0, DataSize + 1, out.data()); }), VARURU_INVALIDBLOBLEN);
  EXPECT_EQ(Raised([&] { b->WriteData(0, DataSize + 1, out.data()); }), VARURU_INVALIDBLOBLEN);
  // 106 + 5 = 111 is one byte past the data area. The count itself is allowed, hence a different
  // code from the two calls above.
  EXPECT_EQ(Raised([&] { b->ReadData(DataSize - 4, 5, out.data()); }), VARURU_MEMOCORRUPT);
  EXPECT_EQ(Raised([&] { b->WriteData(DataSize, 1, out.data()); }), VARURU_MEMOCORRUPT);
  EXPECT_EQ(Raised([&] { b->SetUsedSize(DataSize + 1); }), VARURU_MEMOCORRUPT);
  // The refused calls left the used size alone.
  EXPECT_EQ(b->GetUsedSize(), 7);
  EXPECT_EQ(b->WriteData(DataSize - 1, 1, five.data()), 1u);  // the last byte of the block
  EXPECT_EQ(b->GetUsedSize(), DataSize);
  f->ReleaseBuffer(b);
}

TEST_P(BlobFileTest, DamagedUsedSizeIsKeptButNeverReadPast) {
  auto f = Create();
  WriteChain(*f, Pattern(30), 1);
  // Offset 8 of a block holds its used size; 60 EA is 0xEA60 in little-endian order.
  Poke(*f, 512 + 8, {0x60, 0xEA});  // 60000 used bytes
  auto g = Reopen(f);
  TBlock* b = Get(*g, 1);
  EXPECT_EQ(b->GetUsedSize(), 60000);  // the chain check of a repair sees it
  std::vector<uint8_t> out(DataSize);
  // The read is limited by the 110 bytes a block can hold, not by the stored 60000.
  EXPECT_EQ(b->ReadData(0, DataSize, out.data()), DataSize);
  EXPECT_EQ(b->ReadData(100, 10, out.data()), 10u);
  b->SetUsedSize(30);  // as a repair mends it
  g->ReleaseBuffer(b);
  g->FlushBuffers();
  EXPECT_EQ(Hex(Bytes(*g, 512 + 8, 2).data(), 2), "1e 00");
}

TEST_P(BlobFileTest, VerificationAndRepairLines) {
  auto f = Create();
  WriteChain(*f, Pattern(250), 1);  // 3 blocks
  // A write of no bytes cuts the file at the offset, here 512 + 256 + 64 = 832. The header still
  // counts three blocks while only two whole ones remain, and the free pointer 9 set next lies
  // past both counts.
  f->WriteAt(512 + 2 * BlockSize + BlockSize / 2, nullptr, 0);  // 2.5 blocks
  f->SetFirstFreeBlock(9);
  f->WriteHeader(false);
  EXPECT_EQ(Raised([&] { f->ValidateHeader(); }), VARURU_HEADERCORRUPT);

  // With true the check only reports: it logs the three faults and leaves the length at 832.
  EXPECT_FALSE(f->VerifyHeader(&cursor, true));
  EXPECT_EQ(cursor.Log, (std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries",
                                                   "Physical BLOB block count not correct",
                                                   "Invalid free BLOB block pointer in header"}));
  EXPECT_EQ(f->GetSize(), 512u + 2 * BlockSize + BlockSize / 2);

  cursor.Log.clear();
  table.ForceFlush = true;
  // With false the same faults are mended. The half block is cut off, which brings the length to
  // 768 and the count to 2.
  EXPECT_FALSE(f->VerifyHeader(&cursor, false));
  EXPECT_EQ(cursor.Log,
            (std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries, error fixed",
                                      "Physical BLOB block count not correct, error fixed",
                                      "Invalid free BLOB block pointer in header, error fixed"}));
  EXPECT_EQ(f->GetSize(), 512u + 2 * BlockSize);
  EXPECT_EQ(f->GetBufferCount(), 2u);
  // A free pointer one past the block count stands for no free blocks, so 2 blocks give 3.
  EXPECT_EQ(f->GetFirstFreeBlock(), 3u);  // empty chain
  EXPECT_TRUE(f->IsHeaderChanged());
  EXPECT_NO_THROW(f->ValidateHeader());
  cursor.Log.clear();
  EXPECT_TRUE(f->VerifyHeader(&cursor, true));
  EXPECT_TRUE(cursor.Log.empty());
}

TEST_P(BlobFileTest, BlockSizeOfTheTable) {
  // The returned file is dropped at once; it only leaves something on which OpenFile can fail for
  // its block size.
  Create();
  // One below the smallest size, one above the largest, and zero. Opening reports a corrupt
  // header, creating a limit error, for the same sizes.
  for (uint32_t size : {63u, 65544u, 0u}) {
    table.BlobBlockSize = size;
    auto g = NewFile();
    EXPECT_EQ(Raised([&] { g->OpenFile(); }), VARURU_HEADERCORRUPT) << size;
    g.reset();
    g = NewFile();
    EXPECT_EQ(Raised([&] { g->CreateFile(); }), VARURU_BLOBLIMIT) << size;
  }
  for (uint32_t size : {64u, 65536u}) {
    table.BlobBlockSize = size;
    auto g = NewFile();
    EXPECT_NO_THROW(g->CreateFile());
    // At the upper limit 65536 - 18 = 65518 data bytes still fit the two-byte used size.
    EXPECT_EQ(g->GetBlockDataSize(), size - 18);
  }
}

TEST_P(BlobFileTest, EncryptedBlocks) {
  // Set before Create, since creating already writes the header.
  table.Encrypted = true;
  auto f = Create();
  EXPECT_NE(Bytes(*f, 8, 1)[0], 6);  // the BLOB header is enciphered too
  const std::vector<uint8_t> blob = Pattern(120);
  WriteChain(*f, blob, 3);
  EXPECT_NE(Hex(Bytes(*f, 512 + 18, 8).data(), 8), Hex(blob.data(), 8));
  auto g = Reopen(f);
  EXPECT_EQ(ReadChain(*g, 1), blob);
}

TEST_P(BlobFileTest, EmptyFile) {
  auto f = Create();
  WriteChain(*f, Pattern(300), 1);
  f->SetFirstFreeBlock(2);
  // Cached blocks are dropped before the file is emptied, so none of the three outlives its place
  // in the file.
  f->FreeBuffers();
  f->EmptyFile();
  EXPECT_EQ(f->GetSize(), 512u);
  EXPECT_EQ(f->GetBufferCount(), 0u);
  // Zero blocks plus one: the empty free chain again.
  EXPECT_EQ(f->GetFirstFreeBlock(), 1u);
  EXPECT_EQ(f->GetVersion(), 6);
  EXPECT_TRUE(f->IsHeaderChanged());
}

TEST_P(BlobFileTest, CorruptBytesGiveAnErrorOrAWellFormedRead) {
  // The fixed seed makes each run damage the same bytes, so a failing round number can be
  // repeated.
  std::mt19937 random(5);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    {
      auto f = Create();
      WriteChain(*f, Pattern(500), 1);
      const uint64_t size = f->GetSize();
      // Every fourth round cuts the file short at a random place. The others change one to three
      // bytes, and in odd rounds the first of these falls into the first 64 bytes of the header.
      if (round % 4 == 3) {
        f->WriteAt(random() % size, nullptr, 0);
      } else {
        for (int k = 0; k < 1 + round % 3; ++k) {
          const uint64_t at = k == 0 && round % 2 ? random() % 64 : 512 + random() % (size - 512);
          Poke(*f, at, {static_cast<uint8_t>(random())});
        }
      }
    }
    auto g = NewFile();
    const uint16_t code = Raised([&] {
      g->OpenFile();
      try {
        g->ValidateHeader();
      } catch (const EVARURUEngineError&) {
        g->VerifyHeader(&cursor, false);
      }
      // Follow the chain as far as it goes, never more blocks than the file has.
      uint32_t n = g->GetBufferCount() >= 1 ? 1 : 0;
      // A changed next pointer can lead back to an earlier block. The step limit ends such a loop;
      // the undamaged chain has five blocks (4 * 110 + 60).
      for (uint32_t steps = 0; n != 0 && n <= g->GetBufferCount() && steps < 10; ++steps) {
        TBlock* b = Get(*g, n);
        std::vector<uint8_t> out(DataSize);
        b->ReadData(0, DataSize, out.data());
        n = b->GetNextBlock();
        g->ReleaseBuffer(b);
      }
    });
    // Code 0 means nothing was raised. Damage may go unnoticed or end in one of these errors, but
    // in no other.
    EXPECT_TRUE(code == 0 || code == VARURU_HEADERCORRUPT || code == VARURU_MEMOCORRUPT || code == VARURU_READERR ||
                code == VARURU_OLDVERSION || code == VARURU_BADSIGNATURE)
        << code;
  }
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, BlobFileTest, ::testing::Values(false, true));

TEST(BlobBuffer, CompressionFollowsTheField) {
  TDataEngine engine;
  engine.StartEngine();
  TFakeCursor cursor;
  TFieldDefinition field;
  field.DataType = 3;
  TBlobBuffer blob(&engine, &cursor);
  EXPECT_NE(blob.SafeHandle(), 0u);
  blob.Field = &field;
  blob.SetSize(4000);
  EXPECT_TRUE(blob.Modified);
  // A short repeating pattern, so that compression is sure to shrink it.
  for (size_t i = 0; i < blob.Data.size(); ++i) blob.Data[i] = static_cast<uint8_t>(i % 7);
  const std::vector<uint8_t> plain = blob.Data;

  blob.Compress();  // level 0: unchanged
  EXPECT_EQ(blob.Data, plain);
  field.CompressionLevel = 6;
  blob.Compress();
  EXPECT_EQ(blob.Data, engine.CompressBuffer(plain.data(), plain.size(), 6));
  EXPECT_LT(blob.Data.size(), plain.size());
  blob.Decompress();
  EXPECT_EQ(blob.Data, plain);

  blob.KeepOriginal();
  EXPECT_EQ(blob.Original, plain);
  // Cleared by hand to show that setting the size it already has does not count as a change.
  blob.Modified = false;
  blob.SetSize(4000);
  EXPECT_FALSE(blob.Modified);
  blob.Release();
  EXPECT_EQ(blob.OpenCount, 0);
  blob.AddRef();
  blob.AddRef();
  blob.Release();
  EXPECT_EQ(blob.OpenCount, 1);

  // Level 6 is still set on the field, so Decompress does try to unpack these bytes.
  blob.Data = {1, 2, 3};  // not a compressed image
  EXPECT_EQ(Raised([&] { blob.Decompress(); }), VARURU_UNCOMPRESS);
}

}  // namespace
