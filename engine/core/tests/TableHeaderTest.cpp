/*
 * Tests the common header of a table file by comparing what the file object reports with the raw
 * bytes it stored. A minimal TTableFile subclass fills in the required overrides, and a fixture
 * hands out handles that share one engine and one fake table. The usual path is create, write the
 * header, then inspect it, spoil it or reopen it through a second handle. A created file is held
 * exclusively, so a test that reopens it must first let the creating handle go.
 */
#include "engine/core/TableHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/Md5.h"
#include "engine/core/tests/FakeTableFile.h"
#include "engine/core/tests/TableFileTestSupport.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using fakes::TFakeTable;
using tabletest::Bytes;
using tabletest::Hex;
using tabletest::Poke;
using tabletest::Raised;

// The common header alone: a table file of 16-byte units whose header-modified byte is 33.
class THeaderFile final : public TTableFile {
 public:
  THeaderFile(TDataEngine* engine, TTableFileOwner* table) : TTableFile(engine, table, 33) {}
  ~THeaderFile() override { CloseFile(); }

  // Leaves writing the header to the caller. A fresh header counts as changed, so the unforced
  // WriteHeader(false) in Created does write it.
  void Create() {
    TEngineFile::CreateFile();
    InitHeader();
  }
  // The order matters: the header must be read, and deciphered if need be, before CheckHeader can
  // judge its version and signature. An error from either step leaves the file open until the
  // destructor closes it, because OpenFile has already succeeded.
  void Open() {
    OpenFile();
    ReadHeader();
    CheckHeader();
    ResetCache();
  }

  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TBuffer>(this); }
  [[noreturn]] void RaiseBuffersCorrupt() override { RaiseTableError(VARURU_MEMOCORRUPT); }
  void CheckFileSize() override {}
  uint32_t GetCacheCapacity() override { return 8; }
  uint32_t GetReadAheadLimit() override { return 1; }
  uint32_t GetBufferSize() override { return 16; }
  uint16_t GetAllocationBlock() override { return 16; }
  uint64_t GetHeaderSize() override { return TableHeaderSize; }
  uint8_t GetSpareBufferLimit() override { return 4; }
  uint8_t GetRecentSearchDepth() override { return 2; }
  uint8_t GetCacheGrowth() override { return 2; }
  void ValidateHeader() override {}
  bool VerifyHeader(TTableFileCursor*, bool) override { return true; }

  using TTableFile::GetFirstFreeUnit;
  using TTableFile::SetFirstFreeUnit;

 protected:
  // The state of a file without units: numbering starts at 1, so a next unit of 1 means a buffer
  // count of 0, and a first free unit of 0 means an empty chain.
  void ResetHeaderCounters() override {
    SetNextUnit(1);
    SetFirstFreeUnit(0);
  }
};

class TableHeaderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { engine.StartEngine(); }

  // Each call within a test gives the same name, so a later handle reaches what an earlier one
  // stored. The handle keeps pointers to the fixture's engine and table and must not outlive them.
  std::unique_ptr<THeaderFile> NewFile() {
    auto f = std::make_unique<THeaderFile>(&engine, &table);
    f->InMemory = GetParam();
    f->FileName = GetParam() ? "Memory/h.blb" : dir / "h.blb";
    return f;
  }
  // A created file with its header written once.
  std::unique_ptr<THeaderFile> Created() {
    auto f = NewFile();
    f->Create();
    f->WriteHeader(false);
    return f;
  }

  TDataEngine engine;
  ostest::ScratchDir dir;
  TFakeTable table;
};

TEST_P(TableHeaderTest, NewHeaderLayout) {
  auto f = Created();
  const std::vector<uint8_t> h = Bytes(*f, 0, TableHeaderSize);
  ASSERT_EQ(f->GetSize(), TableHeaderSize);
  EXPECT_EQ(Hex(h.data(), 9), "01 00 00 00 00 00 00 00 06");  // change counter 1, version 6
  EXPECT_EQ(Hex(h.data() + 9, 16), Hex(engine.SignatureDigest().data(), 16));
  EXPECT_EQ(Hex(h.data() + 25, 8), "00 00 00 00 01 00 00 00");  // first free 0, next unit 1
  EXPECT_EQ(h[33], 1);  // written because it had changed
  for (size_t i = 34; i < TableHeaderSize; ++i) ASSERT_EQ(h[i], 0) << i;
  EXPECT_FALSE(f->IsHeaderChanged());

  // Nothing changed: no write unless forced; a forced write stores the flag as 0.
  EXPECT_FALSE(f->WriteHeader(false));
  EXPECT_TRUE(f->WriteHeader(true));
  const std::vector<uint8_t> again = Bytes(*f, 0, TableHeaderSize);
  EXPECT_EQ(GetU32(again.data()), 2u);
  EXPECT_EQ(again[33], 0);
}

// The counter moves in memory on a mark and again on the write that follows, so the stored value
// can skip numbers: here it goes 1, 3, 4.
TEST_P(TableHeaderTest, EveryWriteAndEveryMarkCountsAChange) {
  auto f = Created();
  EXPECT_EQ(f->GetChangeCount(), 1u);
  f->MarkHeaderChanged();
  EXPECT_EQ(f->GetChangeCount(), 2u);
  EXPECT_TRUE(f->IsHeaderChanged());
  EXPECT_TRUE(f->WriteHeader(false));
  EXPECT_EQ(f->GetChangeCount(), 3u);
  EXPECT_TRUE(f->WriteHeader(true));
  EXPECT_EQ(f->GetChangeCount(), 4u);
  EXPECT_EQ(GetU32(Bytes(*f, 0, 4).data()), 4u);
}

TEST_P(TableHeaderTest, UnitCountersAndFreeChainHead) {
  auto f = Created();
  EXPECT_EQ(f->GetBufferCount(), 0u);
  EXPECT_EQ(f->GetFirstFreeUnit(), 1u);  // empty chain: the next unit number
  f->IncBufferCount();
  f->IncBufferCount();
  EXPECT_EQ(f->GetBufferCount(), 2u);
  EXPECT_EQ(f->GetFirstFreeUnit(), 3u);
  f->WriteHeader(false);
  f->SetFirstFreeUnit(2);
  EXPECT_TRUE(f->IsHeaderChanged());
  EXPECT_EQ(f->GetFirstFreeUnit(), 2u);
  f->WriteHeader(false);
  // Setting the head to the value it already has must leave the changed flag clear, or the next
  // unforced WriteHeader would write and count a change for nothing.
  f->SetFirstFreeUnit(2);  // unchanged: no header write needed
  EXPECT_FALSE(f->IsHeaderChanged());
  EXPECT_EQ(Hex(Bytes(*f, 25, 8).data(), 8), "02 00 00 00 03 00 00 00");
}

TEST_P(TableHeaderTest, RefreshSeesAnotherHandlesWrite) {
  Created();  // created files are open exclusively: both handles below open it afresh
  auto a = NewFile();
  a->Open();
  auto b = NewFile();
  b->Open();
  EXPECT_FALSE(b->RefreshHeader());
  a->IncBufferCount();
  a->WriteHeader(false);
  // The refresh takes over the other handle's counters: next unit 2 gives a buffer count of 1. A
  // second refresh finds nothing new and returns false.
  EXPECT_TRUE(b->RefreshHeader());
  EXPECT_EQ(b->GetBufferCount(), 1u);
  EXPECT_FALSE(b->IsHeaderChanged());  // the stored modified byte is not taken as a change
  EXPECT_FALSE(b->RefreshHeader());
}

TEST_P(TableHeaderTest, EnciphersTheHeaderWhenTheTableIsEncrypted) {
  table.Encrypted = true;
  auto f = Created();
  const std::vector<uint8_t> stored = Bytes(*f, 0, TableHeaderSize);
  uint8_t plain[TableHeaderSize];
  // The image comes back in plain form with byte 33 already 0, since the write cleared the flag;
  // that byte is set to 1 below before the comparison.
  f->GetHeaderImage(plain);
  std::vector<uint8_t> deciphered = stored;
  TFakeTable::Scramble(deciphered.data(), deciphered.size());
  plain[33] = 1;  // as written: the header had changed
  EXPECT_EQ(Hex(deciphered.data(), TableHeaderSize), Hex(plain, TableHeaderSize));
  EXPECT_NE(stored[8], 6);

  f.reset();
  auto g = NewFile();
  g->Open();  // deciphered before the version test
  EXPECT_EQ(g->GetVersion(), 6);
}

TEST_P(TableHeaderTest, EmptyFileKeepsTheHeaderOnly) {
  auto f = Created();
  f->WriteAt(TableHeaderSize, "0123456789abcdef", 16);
  f->IncBufferCount();
  f->SetFirstFreeUnit(1);
  f->WriteHeader(false);
  f->EmptyFile();
  EXPECT_EQ(f->GetSize(), TableHeaderSize);
  EXPECT_EQ(f->GetBufferCount(), 0u);
  // The head reads 1 before and after for different reasons: first as the free unit set above, now
  // because the chain is empty and the next unit is 1.
  EXPECT_EQ(f->GetFirstFreeUnit(), 1u);
  EXPECT_TRUE(f->IsHeaderChanged());
}

TEST_P(TableHeaderTest, RefusesWrongVersionsAndForeignSignatures) {
  struct Case {
    const char* what;
    uint8_t version;
    const char* signature;  // the digest stored is MD5 of this; null: the engine's own
    uint16_t code;
  };
  const Case cases[] = {
      {"current", 6, nullptr, 0},
      {"default signature", 6, "WCOKGL_RUA", 0},
      {"older version", 5, nullptr, VARURU_OLDVERSION},
      {"first version", 0, nullptr, VARURU_OLDVERSION},
      {"newer version", 7, nullptr, VARURU_BADSIGNATURE},
      {"foreign signature", 6, "SOMEONE_ELSE", VARURU_BADSIGNATURE},
  };
  // Set before any file is created, so each one carries this signature's digest. The second case
  // then shows that the default signature is accepted as well as the engine's own.
  engine.SetEngineSignature("MY_OWN_ENGINE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto f = Created();
      // Byte 8 holds the version and bytes 9 to 24 the signature digest. They are altered after
      // the header is written, and the block's end closes the file for the reopening below.
      Poke(*f, 8, {c.version});
      if (c.signature) {
        TMD5Digest d;
        MD5String(c.signature, d);
        Poke(*f, 9, std::vector<uint8_t>(d.begin(), d.end()));
      }
    }
    auto g = NewFile();
    EXPECT_EQ(Raised([&] { g->Open(); }), c.code);
    EXPECT_TRUE(g->IsOpen);  // the caller closes it
  }
}

TEST_P(TableHeaderTest, ShortHeaderIsAReadError) {
  {
    auto f = Created();
    // A write of no bytes sets the file's end, here at 100, inside the header. ReadHeader then
    // fails before CheckHeader runs.
    f->WriteAt(100, nullptr, 0);
  }
  auto g = NewFile();
  EXPECT_EQ(Raised([&] { g->Open(); }), VARURU_READERR);
}

TEST_P(TableHeaderTest, RemoteHeaderComesFromTheReply) {
  table.Reply.assign(TableHeaderSize, 0);
  table.Reply[8] = 6;
  // The low byte of the next unit number: 5 means units 1 to 4 exist, hence the buffer count of 4.
  table.Reply[29] = 5;
  table.Reply[33] = 1;
  THeaderFile f(&engine, &table);
  f.ReadRemoteHeader();
  EXPECT_EQ(f.GetBufferCount(), 4u);
  EXPECT_FALSE(f.IsHeaderChanged());
  EXPECT_EQ(table.ReplyPosition, TableHeaderSize);
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, TableHeaderTest, ::testing::Values(false, true));

// A pointer is valid when it is 0, meaning no unit, or below the next unit number. With next unit
// 4, units 1 to 3 pass and 4 fails; 0 passes even when the next unit is 0.
TEST(TableHeaderPointers, ValidUnitPointers) {
  struct Case {
    uint32_t unit, nextUnit;
    bool valid;
  };
  const Case cases[] = {{0, 1, true}, {1, 1, false}, {0, 4, true}, {1, 4, true},
                        {3, 4, true}, {4, 4, false}, {0, 0, true}, {1, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(IsValidUnitPointer(c.unit, c.nextUnit), c.valid) << c.unit << " " << c.nextUnit;
}

}  // namespace
