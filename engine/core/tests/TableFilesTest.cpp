// The three files of one table together: a table's settings come from its data file header,
// records, index pages and BLOB chains go through the caches, and everything reads back after
// the files are closed and opened again, plain or enciphered with the engine's own cipher.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BlobFile.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataFile.h"
#include "engine/core/DataTypes.h"
#include "engine/core/IndexFile.h"
#include "engine/core/IndexPage.h"
#include "engine/core/Md5.h"
#include "engine/core/tests/FakeTableFile.h"
#include "engine/core/tests/TableFileTestSupport.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using fakes::TFakeCursor;
using tabletest::Bytes;
using tabletest::Hex;

// The shared open table as its files see it: its settings are the data file's.
class TTable final : public TTableFileOwner {
 public:
  explicit TTable(TDataEngine& engine) : Engine(engine) {}

  std::string GetTableName() const override { return "Reports"; }
  std::string GetDatabaseName() const override { return "Work"; }
  bool IsRemote() const override { return false; }
  bool InTransaction() const override { return false; }
  // This flag lives in the table, not in a file object, so one write through the data, index or
  // BLOB file marks all three, and it outlasts Close().
  bool GetFilesWritten() const override { return Written; }
  void SetFilesWritten() override { Written = true; }
  bool ForceBufferFlush() const override { return false; }
  void BeforeFileWrite(TBufferedFile&, uint64_t, uint64_t, const void*) override {}
  // Sizes and the encryption flag are forwarded to Data, so Make() has to set that pointer before
  // a file asks for them, and they hold real values only once the data file's header is built or
  // read.
  uint32_t GetIndexPageSize() const override { return Data->GetIndexPageSize(); }
  uint32_t GetBlobBlockSize() const override { return Data->GetBlobBlockSize(); }
  bool IsEncrypted() const override { return Data->IsEncrypted(); }
  void EncryptBuffer(uint8_t* buffer, size_t length) override { Engine.EncryptBuffer(Crypto, buffer, length); }
  void DecryptBuffer(uint8_t* buffer, size_t length) override { Engine.DecryptBuffer(Crypto, buffer, length); }
  // Compares enciphered blocks, never the password itself. A mismatch raises the rights error that
  // the second test expects.
  void CheckPassword(const uint8_t block[16]) override {
    if (std::memcmp(block, PasswordBlock.data(), 16) != 0)
      RaiseError(&Engine, VARURU_NOTSUFFTABLERIGHTS, {}, {}, GetDatabaseName(), GetTableName());
  }
  void ReadReply(void*, size_t) override {}
  const TFieldDefinition* FindFieldByNumber(uint16_t number) const override { return Data->FindFieldByNumber(number); }

  // The key and the stored block of a password, as the table's password object makes them.
  void SetPassword(const std::string& password) {
    // The MD5 digest of the password serves twice: it is the cipher key, and, enciphered under
    // that same key, it becomes the stored block. Crypto must therefore be set before
    // EncryptBuffer runs. Calling this again replaces both key and block, while a header already
    // on disk keeps its old block.
    TMD5Digest digest;
    MD5String(password, digest);
    Crypto = Engine.InitCrypto(digest.data(), digest.size());
    PasswordBlock = digest;
    Engine.EncryptBuffer(Crypto, PasswordBlock.data(), PasswordBlock.size());
  }

  TDataEngine& Engine;
  // Not owned. It must be pointed at the new object each time the data file is rebuilt.
  TDataFile* Data = nullptr;
  TCryptoContext Crypto;
  TMD5Digest PasswordBlock{};
  bool Written = false;
};

// Offset is that of the field's flag byte; the value starts one byte later. SetFieldDataSize comes
// last because it works from the type and size set above it.
TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint16_t size, uint16_t offset,
                       uint8_t subType = 0) {
  TFieldDefinition d;
  d.FieldNo = number;
  d.Name = name;
  d.DataType = type;
  d.SubType = subType;
  d.Size = size;
  d.Offset = offset;
  SetFieldDataSize(d);
  return d;
}

// The parameter is the encryption flag in the first test; in the second it only picks which wrong
// password is tried.
class TableFilesTest : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr uint32_t Records = 50;
  static constexpr uint32_t PageSize = 1024;
  static constexpr uint32_t BlockSize = 64;

  void SetUp() override {
    engine.StartEngine();
    table.SetPassword("secret");
    Make();
  }
  // Creates the objects and names their files but opens nothing, so each test decides between
  // CreateFile and OpenFile.
  void Make() {
    data = std::make_unique<TDataFile>(&engine, &table);
    index = std::make_unique<TIndexFile>(&engine, &table);
    blob = std::make_unique<TBlobFile>(&engine, &table);
    table.Data = data.get();
    data->FileName = dir / "Reports.dat";
    index->FileName = dir / "Reports.idx";
    blob->FileName = dir / "Reports.blb";
  }
  // The data file goes last because the table answers the other two from it while they are being
  // destroyed. Make() then replaces the pointer left in table.Data and gives the same names, so
  // the next OpenFile finds the files just written.
  void Close() {
    blob.reset();
    index.reset();
    data.reset();
    Make();
  }
  // Code INTEGER (flag at 25), Name STRING(20) (flag at 30), Notes memo (flag at 52): 61 bytes,
  // a record length of 64.
  static std::vector<TFieldDefinition> Fields() {
    // Each field is a flag plus its data: 25 + 1 + 4 = 30, 30 + 1 + 21 = 52, and 52 + 1 + 8 = 61.
    return {Field(1, "Code", dtInteger, 0, 25), Field(2, "Name", dtString, 20, 30),
            Field(3, "Notes", dtBlob, 0, 52, stMemo)};
  }
  // Gives "Machine 101" to "Machine 150": equal lengths, so record order is also key order, and a
  // long shared prefix for the index page to pack.
  static std::string NameOf(uint32_t i) { return "Machine " + std::to_string(100 + i); }

  // Members are destroyed in reverse order, so the files go before the table, directory and engine
  // they use.
  TDataEngine engine;
  ostest::ScratchDir dir;
  TTable table{engine};
  TFakeCursor cursor;
  std::unique_ptr<TDataFile> data;
  std::unique_ptr<TIndexFile> index;
  std::unique_ptr<TBlobFile> blob;
};

TEST_P(TableFilesTest, CreateWriteCloseReopenRead) {
  const bool encrypted = GetParam();
  // ---- Create the three files ----
  data->CreateFile();
  // The page and block sizes given here are what the table reports to the index and BLOB files, so
  // the data file is set up first.
  data->SetTableInfo(0, 1, 0, encrypted, table.PasswordBlock, "Daily reports", PageSize, BlockSize, 0);
  data->BuildHeader(Fields());
  ASSERT_EQ(data->GetRecordLength(), 64);
  data->WriteHeader(false);
  data->WriteFieldDefinitions();

  index->CreateFile();
  index->ValidatePrimaryIndex(TIndexDefinition::DefaultPrimary());
  TIndexDefinition byName;
  byName.Name = "ByName";
  byName.KeyFieldCount = 1;
  byName.FieldNumbers[0] = 2;
  byName.Compression = 3;
  // Computed only after the fields are set: 21 bytes of name, 1 flag byte and 4 bytes of record
  // number make 26.
  byName.KeySize = static_cast<uint16_t>(index->ComputeKeySize(byName));
  ASSERT_EQ(byName.KeySize, 21 + 1 + 4);
  EXPECT_EQ(index->ValidateSecondaryIndex(byName), 1);
  TIndexDefinition text = TIndexDefinition::TextIndex();
  text.KeyFieldCount = 2;
  text.FieldNumbers[0] = 2;
  text.FieldNumbers[1] = 3;
  index->SetIndexDefinition(TextIndexSlot, text);
  index->WriteHeader(false);
  index->WriteIndexDefinitions(false);

  blob->CreateFile();
  blob->WriteHeader(false);

  // ---- Records, one BLOB and the ByName index through the caches ----
  const std::vector<uint8_t> notes = [] {
    // The 26-letter cycle does not divide the 46 data bytes of a block, so the seven blocks start
    // with different letters (a, u, o, i, c, w, q) and a swapped block would show.
    std::vector<uint8_t> v(300);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>('a' + i % 26);
    return v;
  }();
  const uint32_t blobID = data->IncLastBlobID();
  uint32_t prior = 0;
  // Asking for the buffer one past the count appends a block. 300 bytes fill six blocks of 46 and
  // leave 24 for the seventh.
  for (size_t done = 0; done < notes.size();) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(blob->GetBuffer(&cursor, 0, b, 0, false, blob->GetBufferCount() + 1));
    auto* block = static_cast<TBlock*>(b);
    const uint32_t n = std::min<uint32_t>(blob->GetBlockDataSize(), static_cast<uint32_t>(notes.size() - done));
    block->WriteData(0, n, notes.data() + done);
    block->SetPriorBlock(prior);
    block->SetBlobID(blobID);
    // Only the first block of the chain carries the total size.
    if (prior == 0) block->SetBlobSize(static_cast<uint32_t>(notes.size()));
    // A block's successor has no number until it is appended, so the forward link is set by going
    // back to the prior block. The last block gets none, which ends the chain for the reader
    // below.
    if (prior != 0) {
      TBuffer* p = nullptr;
      ASSERT_TRUE(blob->GetBuffer(&cursor, 0, p, 0, false, prior));
      static_cast<TBlock*>(p)->SetNextBlock(block->BufferNo);
      blob->ReleaseBuffer(p);
    }
    prior = block->BufferNo;
    done += n;
    blob->ReleaseBuffer(b);
  }
  const uint32_t blocks = blob->GetBufferCount();
  EXPECT_EQ(blocks, (300 + 45) / 46);

  TBuffer* pageBuffer = nullptr;
  // This one page stays held through the whole record loop and is released after the root is set.
  ASSERT_TRUE(index->GetBuffer(&cursor, 1, pageBuffer, 0, false, 1));
  auto* page = static_cast<TPage*>(pageBuffer);
  page->SetPageType(ptRootLeaf);
  TFieldDefinition nameField = *data->GetFieldDefinition(2);
  for (uint32_t i = 1; i <= Records; ++i) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(data->GetBuffer(&cursor, 0, b, 0, false, data->GetBufferCount() + 1));
    auto* r = static_cast<TRecord*>(b);
    r->SetRecordID(data->IncLastRecordID());
    r->Data()[25] = 1;
    PutI32(r->Data() + 26, static_cast<int32_t>(i * 10));
    r->Data()[30] = 1;
    const std::string name = NameOf(i);
    // No terminator is copied; reading the name back as a C string relies on the rest of the new
    // record being zero.
    std::memcpy(r->Data() + 31, name.data(), name.size());
    if (i == 1) {
      r->Data()[52] = 1;
      PutU32(r->Data() + 53, 1);       // the first block of the BLOB
      PutU32(r->Data() + 57, blobID);  // and its version
    }
    // Taken after the last change to the record's data, since the read-back recomputes it and
    // compares.
    r->SetRecordHash(r->CalcRecordHash());
    data->IncRecordCount();

    // Key layout: flag at 0, name at 1 to 21, record number at 22 to 25.
    std::vector<uint8_t> key(page->KeySize, 0);
    key[0] = 1;
    EncodeFieldKey(nameField, r->Data() + 31, key.data(), 0, false);
    PutU32(key.data() + 22, i);  // the record number ends a key that is not unique
    // Names arrive in ascending order, so each key goes after the last one. The calls after
    // InsertEntry use position as it leaves it, and the read-back finds entry i at position i,
    // counted from 1.
    uint32_t position = page->GetKeyCount();
    page->InsertEntry(key.data(), position);
    page->SetEntryPointer(position, i);
    page->UpdatePackedSize(position, true);
    data->ReleaseBuffer(b);
  }
  index->SetRootPage(1, 1);
  index->ReleaseBuffer(page);

  // Must precede Close(): the buffers carry the records, pages and blocks, and the headers the
  // counts, last IDs and root page gathered above.
  for (TTableFile* f : std::initializer_list<TTableFile*>{data.get(), index.get(), blob.get()}) {
    f->FlushBuffers();
    f->WriteHeader(false);
  }
  Close();

  // ---- The bytes where the layouts put them ----
  {
    // A separate handle reads past the cache and without deciphering. It goes out of scope before
    // the files are opened again.
    TEngineFile raw(&engine);
    raw.FileName = dir / "Reports.dat";
    raw.OpenFile();
    const std::vector<uint8_t> h = Bytes(raw, 0, 512);
    EXPECT_EQ(h[8], 6);
    // The header bytes checked here read the same in both runs; only this flag differs.
    EXPECT_EQ(h[172], encrypted ? 1 : 0);
    EXPECT_EQ(Hex(h.data() + 29, 4), "33 00 00 00");  // 51: 50 records + 1
    EXPECT_EQ(Hex(h.data() + 51, 12), "40 00 00 00 01 00 00 00 00 04 00 00");  // block 64, BLOB id 1, page 1024
    // 512 of header, 2304 of field definitions and 3200 of records: 6016 bytes.
    EXPECT_EQ(raw.GetSize(), 512u + 3 * 768 + Records * 64);
    const std::vector<uint8_t> record = Bytes(raw, 512 + 3 * 768 + 64, 64);  // record 2
    if (encrypted)
      EXPECT_NE(Hex(record.data(), 9), "00 02 00 00 00 02 00 00 00");
    else
      EXPECT_EQ(Hex(record.data(), 9), "00 02 00 00 00 02 00 00 00");
  }

  // ---- Open again and read everything back ----
  data->OpenFile();
  // Opened after the data file, whose header supplies the page size, block size and encryption
  // flag.
  index->OpenFile();
  blob->OpenFile();
  for (TTableFile* f : std::initializer_list<TTableFile*>{data.get(), index.get(), blob.get()}) {
    EXPECT_NO_THROW(f->ValidateHeader());
    EXPECT_TRUE(f->VerifyHeader(&cursor, true));
  }
  EXPECT_TRUE(cursor.Log.empty());
  EXPECT_EQ(data->GetRecordCount(), Records);
  EXPECT_EQ(data->GetLastRecordID(), Records);
  EXPECT_EQ(data->GetDescription(), "Daily reports");
  EXPECT_EQ(index->GetIndexDefinitionPtr(1)->Name, "ByName");
  EXPECT_EQ(blob->GetBufferCount(), blocks);

  cursor.Ahead = 8;
  for (uint32_t i = 1; i <= Records; ++i) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(data->GetBuffer(&cursor, 0, b, 1, true, i));
    auto* r = static_cast<TRecord*>(b);
    EXPECT_EQ(r->GetStatus(), 0);
    EXPECT_EQ(r->GetRecordID(), i);
    EXPECT_TRUE(MD5Equal(r->GetRecordHash(), r->CalcRecordHash())) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->Data() + 31)), NameOf(i));
    EXPECT_EQ(GetI32(r->Data() + 26), static_cast<int32_t>(i * 10));
    data->ReleaseBuffer(b);
  }

  ASSERT_TRUE(index->GetBuffer(&cursor, 1, pageBuffer, 0, false, index->GetRootPage(1)));
  page = static_cast<TPage*>(pageBuffer);
  ASSERT_EQ(page->GetKeyCount(), Records);
  for (uint32_t i = 1; i <= Records; ++i) {
    EXPECT_EQ(page->GetEntryPointer(i), i);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page->GetEntryKey(i) + 1)), NameOf(i));
  }
  // Unpacked, 50 entries of 30 bytes would take 1500 bytes, more than the 1024-byte page holds, so
  // the single root leaf depends on packing.
  EXPECT_LT(page->GetPackedSize(), Records * (26u + 4));  // the shared prefixes were packed away
  index->ReleaseBuffer(page);

  std::vector<uint8_t> read;
  for (uint32_t n = 1; n != 0;) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(blob->GetBuffer(&cursor, 0, b, 0, false, n));
    auto* block = static_cast<TBlock*>(b);
    EXPECT_EQ(block->GetBlobID(), 1u);
    std::vector<uint8_t> part(blob->GetBlockDataSize());
    // ReadData returns the bytes actually held, which trims the last part from 46 to 24.
    part.resize(block->ReadData(0, static_cast<uint32_t>(part.size()), part.data()));
    read.insert(read.end(), part.begin(), part.end());
    n = block->GetNextBlock();
    blob->ReleaseBuffer(b);
  }
  EXPECT_EQ(read, notes);
}

TEST_P(TableFilesTest, AWrongPasswordOpensNothing) {
  data->CreateFile();
  // Encryption is on in both runs, whatever the parameter.
  data->SetTableInfo(0, 1, 0, true, table.PasswordBlock, "", PageSize, BlockSize, 0);
  data->BuildHeader(Fields());
  data->WriteHeader(false);
  data->WriteFieldDefinitions();
  Close();
  // Changed after Close(), so the header on disk still holds the block made from "secret". One of
  // the two wrong passwords differs from it only in case.
  table.SetPassword(GetParam() ? "Secret" : "");
  EXPECT_EQ(tabletest::Raised([&] { data->OpenFile(); }), VARURU_NOTSUFFTABLERIGHTS);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, TableFilesTest, ::testing::Values(false, true));

}  // namespace
