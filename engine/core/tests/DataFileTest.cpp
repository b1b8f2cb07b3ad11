#include "engine/core/DataFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/Md5.h"
#include "engine/core/tests/FakeTableFile.h"
#include "engine/core/tests/TableFileTestSupport.h"
#include "platform/classlib/DateTime.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using fakes::TFakeCursor;
using fakes::TFakeTable;
using tabletest::Bytes;
using tabletest::Hex;
using tabletest::Poke;
using tabletest::Raised;

TFieldDefinition Field(const std::string& name, uint8_t type, uint16_t size = 0, uint8_t subType = 0) {
  TFieldDefinition d;
  d.Name = name;
  d.DataType = type;
  d.SubType = subType;
  d.Size = size;
  SetFieldDataSize(d);
  SetFieldDataDecimals(d);
  return d;
}

// Field numbers and offsets in order, the first offset 25.
std::vector<TFieldDefinition> Laid(std::vector<TFieldDefinition> defs) {
  uint32_t offset = RecordPrefixSize;
  for (size_t i = 0; i < defs.size(); ++i) {
    defs[i].FieldNo = static_cast<uint16_t>(i + 1);
    defs[i].Offset = static_cast<uint16_t>(offset);
    offset += defs[i].DataSize + 1u;
  }
  return defs;
}

// Name STRING(20), Qty INTEGER, Notes BLOB (memo): flag bytes at 25, 47 and 52; 61 bytes, so a
// record length of 64.
std::vector<TFieldDefinition> SampleFields() {
  return Laid({Field("Name", dtString, 20), Field("Qty", dtInteger), Field("Notes", dtBlob, 0, stMemo)});
}

constexpr uint64_t FieldsAt = TableHeaderSize;

class DataFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    engine.StartEngine();
    table.Engine = &engine;
  }

  std::unique_ptr<TDataFile> NewFile() {
    auto f = std::make_unique<TDataFile>(&engine, &table);
    f->InMemory = GetParam();
    f->FileName = GetParam() ? "Memory/T.dat" : dir / "T.dat";
    return f;
  }
  // A new table with these fields, header and definitions written, left open.
  std::unique_ptr<TDataFile> Create(const std::vector<TFieldDefinition>& defs, bool encrypted = false) {
    auto f = NewFile();
    f->CreateFile();
    TMD5Digest block;
    MD5String("password block", block);
    table.Encrypted = encrypted;
    f->SetTableInfo(0, 3, 7, encrypted, block, "Work reports", 4096, 1024, 100);
    f->BuildHeader(defs);
    f->WriteHeader(false);
    f->WriteFieldDefinitions();
    return f;
  }
  std::unique_ptr<TDataFile> Reopen(std::unique_ptr<TDataFile>& f) {
    f.reset();
    auto g = NewFile();
    g->OpenFile();
    return g;
  }
  // Appends a record: RecordID id, Name text, Qty qty; its hash set; flushed.
  void Append(TDataFile& f, uint32_t id, const std::string& name, int32_t qty) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(f.GetBuffer(&cursor, 0, b, 0, false, f.GetBufferCount() + 1));
    auto* r = static_cast<TRecord*>(b);
    r->SetRecordID(id);
    r->Data()[25] = 1;
    std::memcpy(r->Data() + 26, name.data(), name.size());
    r->Data()[47] = 1;
    PutI32(r->Data() + 48, qty);
    r->SetRecordHash(r->CalcRecordHash());
    f.IncRecordCount();
    f.ReleaseBuffer(b);
    f.FlushBuffers();
  }
  // A table of count records, RecordID 100 + n each, reopened.
  std::unique_ptr<TDataFile> Numbered(uint32_t count) {
    auto f = Create(SampleFields());
    for (uint32_t i = 1; i <= count; ++i) Append(*f, 100 + i, "R" + std::to_string(i), static_cast<int32_t>(i));
    f->WriteHeader(false);
    return Reopen(f);
  }
  TRecord* Get(TDataFile& f, uint32_t n) {
    TBuffer* b = nullptr;
    EXPECT_TRUE(f.GetBuffer(&cursor, 0, b, 0, false, n));
    return static_cast<TRecord*>(b);
  }

  TDataEngine engine;
  ostest::ScratchDir dir;
  TFakeTable table;
  TFakeCursor cursor;
};

TEST_P(DataFileTest, HeaderDefinitionsAndRecordsOnDisk) {
  auto f = Create(SampleFields());
  Append(*f, 41, "Press 3", 12);
  Append(*f, 42, "Lathe", -1);
  f->WriteHeader(false);

  // Header fields of the data file.
  const std::vector<uint8_t> h = Bytes(*f, 0, TableHeaderSize);
  EXPECT_EQ(Hex(h.data() + 29, 4), "03 00 00 00");       // next record number
  EXPECT_EQ(Hex(h.data() + 41, 12), "02 00 00 00 40 00 03 00 01 00 00 04");  // count, length 64, 3 fields, 1 BLOB, block 1024
  EXPECT_EQ(Hex(h.data() + 59, 4), "00 10 00 00");       // index page size 4096
  EXPECT_EQ(h[71], 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data() + 72), 12), "Work reports");
  EXPECT_EQ(Hex(h.data() + 189, 8), "00 00 00 00 03 00 07 00");  // locale 0, user versions 3.7
  EXPECT_EQ(Hex(h.data() + 37, 4), "64 00 00 00");       // last auto-increment 100
  EXPECT_NEAR(GetF64(h.data() + 63) + 693594.0, Now(), 1.0);

  // Field definition 2 (Qty) at 512 + 768.
  const std::vector<uint8_t> d = Bytes(*f, FieldsAt + 768, 768);
  EXPECT_EQ(Hex(d.data(), 6), "02 00 03 51 74 79");       // number 2, "Qty"
  EXPECT_EQ(Hex(d.data() + 164, 12), "06 00 00 00 00 04 00 00 2f 00 00 00");  // type 6, size 0, stored 4, offset 47
  // The BLOB field stores 8 bytes with its memo subtype.
  const std::vector<uint8_t> d3 = Bytes(*f, FieldsAt + 2 * 768, 768);
  EXPECT_EQ(Hex(d3.data() + 164, 10), "03 16 00 00 00 08 00 00 34 00");

  // Record 2 at 512 + 3 * 768 + 64.
  const std::vector<uint8_t> r = Bytes(*f, FieldsAt + 3 * 768 + 64, 64);
  EXPECT_EQ(Hex(r.data(), 9), "00 02 00 00 00 2a 00 00 00");  // active, number 2, RecordID 42
  TMD5Digest hash;
  MD5Buffer(r.data() + 25, 64 - 25, hash);
  EXPECT_EQ(Hex(r.data() + 9, 16), Hex(hash.data(), 16));
  EXPECT_EQ(Hex(r.data() + 25, 7), "01 4c 61 74 68 65 00");  // "Lathe"
  EXPECT_EQ(Hex(r.data() + 47, 5), "01 ff ff ff ff");

  // Back from disk.
  auto g = Reopen(f);
  EXPECT_EQ(g->GetRecordCount(), 2u);
  EXPECT_EQ(g->GetRecordLength(), 64);
  EXPECT_EQ(g->GetDescription(), "Work reports");
  EXPECT_EQ(g->GetUserMajorVersion(), 3);
  EXPECT_EQ(g->GetUserMinorVersion(), 7);
  EXPECT_EQ(g->GetHeaderSize(), 512u + 3 * 768);
  ASSERT_NE(g->GetFieldDefinition(3), nullptr);
  EXPECT_EQ(g->GetFieldDefinition(3)->Name, "Notes");
  EXPECT_EQ(g->GetFieldDefinition(3)->SubType, stMemo);
  TRecord* rec = Get(*g, 1);
  EXPECT_EQ(rec->GetRecordID(), 41u);
  EXPECT_EQ(rec->GetStatus(), 0);
  EXPECT_TRUE(MD5Equal(rec->GetRecordHash(), rec->CalcRecordHash()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec->Data() + 26)), "Press 3");
  g->ReleaseBuffer(rec);
  EXPECT_NO_THROW(g->ValidateHeader());
}

TEST_P(DataFileTest, RecordPrefixAndDataCopies) {
  auto f = Create(SampleFields());
  Append(*f, 1, "A", 1);
  TRecord* r = Get(*f, 1);
  EXPECT_EQ(GetU32(r->Data() + 1), 1u);  // an active record holds its own number
  EXPECT_EQ(r->GetNextFree(), 0u);

  // Deleting: the number field becomes the free-chain link.
  r->SetStatus(1);
  r->SetNextFree(7);
  EXPECT_EQ(r->GetNextFree(), 7u);
  EXPECT_TRUE(r->Modified);

  // SetData and GetData move bytes 25 on only.
  std::vector<uint8_t> image(64, 0xEE);
  r->SetData(image.data(), image.size());
  EXPECT_EQ(r->GetStatus(), 1);
  EXPECT_EQ(r->Data()[25], 0xEE);
  std::vector<uint8_t> out(64, 0);
  r->GetData(out.data(), out.size());
  EXPECT_EQ(out[24], 0);
  EXPECT_EQ(out[25], 0xEE);
  f->ReleaseBuffer(r);

  // A deleted record keeps its link when read back; an active one is given its number.
  f->FlushBuffers();
  f->FreeBuffers();
  r = Get(*f, 1);
  EXPECT_EQ(r->GetNextFree(), 7u);
  f->ReleaseBuffer(r);
}

TEST_P(DataFileTest, RecordLengthAndBlobFieldLimits) {
  // 32743 bytes of fields (each with its flag byte) and the 25-byte prefix: exactly 32768.
  auto defs = [](uint32_t extra) {
    std::vector<TFieldDefinition> v;
    for (int i = 0; i < 63; ++i) v.push_back(Field("S" + std::to_string(i), dtString, 511));  // 513 each
    v.push_back(Field("Last", dtBytes, static_cast<uint16_t>(32743 - 63 * 513 - 1 + extra)));
    return Laid(v);
  };
  auto f = NewFile();
  f->CreateFile();
  f->BuildHeader(defs(0));
  EXPECT_EQ(f->GetRecordLength(), 32768);
  EXPECT_EQ(Raised([&] { f->BuildHeader(defs(1)); }), VARURU_RECTOOBIG);
  EXPECT_EQ(f->GetRecordLength(), 32768);  // a refused build changes nothing
  EXPECT_EQ(f->GetFieldCount(), 64);

  std::vector<TFieldDefinition> blobs;
  for (int i = 0; i < 128; ++i) blobs.push_back(Field("B" + std::to_string(i), dtBlob));
  f->BuildHeader(Laid(blobs));
  EXPECT_EQ(f->GetBlobFieldCount(), 128);
  blobs.push_back(Field("B128", dtBlob));
  EXPECT_EQ(Raised([&] { f->BuildHeader(Laid(blobs)); }), VARURU_BLOBLIMIT);

  EXPECT_EQ(Raised([&] { f->BuildHeader(std::vector<TFieldDefinition>(1025, Field("X", dtInteger))); }),
            VARURU_FLDLIMIT);

  // A computed field takes no room; the length is rounded up to a multiple of 8.
  auto computed = Field("C", dtFloat);
  computed.Computed = 1;
  f->BuildHeader(Laid({Field("I", dtInteger), computed}));
  EXPECT_EQ(f->GetRecordLength(), 32);
}

TEST_P(DataFileTest, CountersWrapAndResetWhenEmptied) {
  auto f = Create(SampleFields());
  f->SetLastRecordID(2147483646);
  EXPECT_EQ(f->IncLastRecordID(), 2147483647u);
  EXPECT_EQ(f->IncLastRecordID(), 1u);
  EXPECT_EQ(f->IncLastBlobID(), 1u);
  f->DecRecordCount();
  EXPECT_EQ(f->GetRecordCount(), 0u);

  Append(*f, 1, "A", 1);
  f->WriteHeader(false);
  f->WriteHeader(true);
  EXPECT_GE(f->GetChangeCount(), 2u);
  f->EmptyFile();
  EXPECT_EQ(f->GetSize(), 512u + 3 * 768);
  EXPECT_EQ(f->GetChangeCount(), 0u);
  EXPECT_EQ(f->GetBufferCount(), 0u);
  EXPECT_EQ(f->GetRecordCount(), 0u);
  EXPECT_EQ(f->GetLastRecordID(), 0u);
  EXPECT_EQ(f->GetLastAutoInc(), 0u);
  EXPECT_TRUE(f->WriteHeader(false));
  EXPECT_EQ(GetU32(Bytes(*f, 0, 4).data()), 1u);
  EXPECT_EQ(f->GetFieldCount(), 3);  // the definitions stay
}

TEST_P(DataFileTest, FieldLookup) {
  auto f = Create(SampleFields());
  EXPECT_EQ(f->FindFieldByName("recordid"), f->GetFieldDefinition(0xFFFF));
  EXPECT_EQ(f->FindFieldByName("RECORDHASH"), f->GetFieldDefinition(0xFFFE));
  EXPECT_EQ(f->FindFieldByName("qty"), f->GetFieldDefinition(2));
  EXPECT_EQ(f->FindFieldByName("Nothing"), nullptr);
  EXPECT_EQ(f->GetFieldNumberByName("RecordID"), -1);
  EXPECT_EQ(f->GetFieldNumberByName("recordhash"), -2);
  EXPECT_EQ(f->GetFieldNumberByName("NOTES"), 3);
  EXPECT_EQ(f->GetFieldNumberByName("x"), 0);
  EXPECT_EQ(f->GetFieldDefinition(0x12345)->Name, "RecordID");
  EXPECT_EQ(f->GetFieldDefinition(0), nullptr);
  EXPECT_EQ(f->GetFieldDefinition(4), nullptr);

  const TFieldDefinition* id = f->FindFieldByNumber(0xFFFF);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->DataType, dtInteger);
  EXPECT_EQ(id->DataSize, 4);
  EXPECT_EQ(id->Offset, 5);
  const TFieldDefinition* hash = f->FindFieldByNumber(0xFFFE);
  EXPECT_EQ(hash->DataType, dtBytes);
  EXPECT_EQ(hash->SubType, 100);
  EXPECT_EQ(hash->Size, 16);
  EXPECT_EQ(hash->Offset, 9);
  EXPECT_EQ(f->FindFieldByNumber(2)->Name, "Qty");

  // SetFieldDefinition keeps type, sizes and offsets.
  TFieldDefinition renamed = Field("Amount", dtFloat);
  renamed.FieldNo = 2;
  renamed.DefaultValue = "5";
  f->SetFieldDefinition(2, renamed);
  EXPECT_TRUE(f->DefinitionsChanged());
  EXPECT_EQ(f->GetFieldDefinition(2)->Name, "Amount");
  EXPECT_EQ(f->GetFieldDefinition(2)->DataType, dtInteger);
  EXPECT_EQ(f->GetFieldDefinition(2)->DefaultValue, "5");
  EXPECT_TRUE(f->WriteFieldDefinitions());
  EXPECT_FALSE(f->WriteFieldDefinitions());
}

TEST_P(DataFileTest, OneByteTooLongFailsValidationAndRepairCutsIt) {
  auto f = Create(SampleFields());
  Append(*f, 1, "A", 1);
  f->WriteHeader(false);
  const uint64_t size = f->GetSize();
  f->WriteAt(size, "x", 1);
  EXPECT_EQ(Raised([&] { f->ValidateHeader(); }), VARURU_HEADERCORRUPT);

  EXPECT_FALSE(f->VerifyHeader(&cursor, true));
  EXPECT_EQ(cursor.Log, std::vector<std::string>{"Physical records not aligned on even record size boundaries"});
  EXPECT_EQ(f->GetSize(), size + 1);  // verification changes nothing

  cursor.Log.clear();
  EXPECT_FALSE(f->VerifyHeader(&cursor, false));
  EXPECT_EQ(cursor.Log,
            std::vector<std::string>{"Physical records not aligned on even record size boundaries, error fixed"});
  EXPECT_EQ(f->GetSize(), size);
  EXPECT_NO_THROW(f->ValidateHeader());
  cursor.Log.clear();
  EXPECT_TRUE(f->VerifyHeader(&cursor, true));
  EXPECT_TRUE(cursor.Log.empty());
}

// Damage made to a written table, as raw bytes of definition n (1-based) at offset.
struct TPoke {
  uint32_t field;  // 0: the header
  size_t offset;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
std::vector<uint8_t> U32(uint32_t v) {
  std::vector<uint8_t> b(4);
  PutU32(b.data(), v);
  return b;
}
std::vector<uint8_t> Short(const std::string& s) {
  std::vector<uint8_t> b(s.size() + 1);
  b[0] = static_cast<uint8_t>(s.size());
  for (size_t i = 0; i < s.size(); ++i) b[i + 1] = static_cast<uint8_t>(s[i]);
  return b;
}

TEST_P(DataFileTest, VerificationAndRepairLines) {
  const std::string longName(61, 'N');
  auto f = Create(Laid({Field("Blank", dtInteger), Field("Nine", dtInteger), Field("Long", dtInteger),
                        Field("Dup", dtInteger), Field("dup", dtInteger), Field("Sized", dtInteger),
                        Field("Def", dtInteger), Field("Dec", dtInteger), Field("Off", dtInteger),
                        Field("Num", dtInteger), Field("Big", dtString, 600)}));
  const TPoke pokes[] = {
      {1, 2, {0}},                       // blank name
      {2, 2, Short("9Lives")},           // first character
      {3, 2, Short(longName)},           // 61 characters (runs into the description's length byte)
      {6, 166, U16(5)},                  // a size on an integer
      {7, 176, Short("low")},            // minimum, maximum and default not integers
      {7, 277, Short("high")},
      {7, 378, Short("none")},
      {8, 168, {2}},                     // decimals on an integer
      {9, 172, U16(99)},                 // offset
      {10, 0, U16(77)},                  // field number
      {0, 45, U16(64)},                  // record length
      {0, 29, U32(3)},                   // next record number
      {0, 25, U32(9)},                   // first free record
      {0, 49, U16(2)},                   // BLOB field count
  };
  for (const TPoke& p : pokes)
    Poke(*f, p.field ? FieldsAt + (p.field - 1) * 768 + p.offset : p.offset, p.bytes);
  auto g = Reopen(f);
  EXPECT_EQ(Raised([&] { g->ValidateHeader(); }), VARURU_HEADERCORRUPT);

  const std::vector<std::string> verified = {
      "Invalid field name (blank) for field # 1 in table header",
      "Invalid field name (first character) for field 9Lives in table header",
      "Invalid field name (too long) for field " + longName + " in table header",
      "Invalid field name (duplicate) for field Dup in table header",
      "Invalid field length for field Sized in table header",
      "Invalid default value for field Def in table header",
      "Invalid minimum value for field Def in table header",
      "Invalid maximum value for field Def in table header",
      "Invalid field decimals for field Dec in table header",
      "Invalid field offset for field Off in table header",
      "Invalid field number for field Num in table header",
      "Invalid field length for field Big in table header (600)",
      "Invalid physical record length in table header",
      "Physical record count not correct",
      "Invalid next free record pointer",
      "Invalid BLOB field count in table header",
  };
  EXPECT_FALSE(g->VerifyHeader(&cursor, true));
  EXPECT_EQ(cursor.Log, verified);

  cursor.Log.clear();
  EXPECT_FALSE(g->VerifyHeader(&cursor, false));
  const std::vector<std::string> repaired = {
      "Invalid field name (blank) for field # 1 in table header, error fixed",
      "Invalid field name (first character) for field 9Lives in table header, error fixed",
      "Invalid field name (too long) for field " + longName + " in table header, error fixed",
      "Invalid field name (duplicate) for field Dup in table header, error fixed",
      "Invalid field length for field Sized in table header, error fixed",
      "Invalid default value for field Def in table header, error fixed",
      "Invalid minimum value for field Def in table header, error fixed",
      "Invalid maximum value for field Def in table header, error fixed",
      "Invalid field decimals for field Dec in table header, error fixed",
      "Invalid field offset for field Off in table header, error fixed",
      "Invalid field number for field Num in table header, error fixed",
      "Invalid field length for field Big in table header (600), error fixed",
      "Invalid physical record length in table header, error fixed",
      "Physical record count not correct, error fixed",
      "Invalid next free record pointer, error fixed",
      "Invalid BLOB field count in table header, error fixed",
  };
  EXPECT_EQ(cursor.Log, repaired);
  EXPECT_EQ(g->GetFieldDefinition(1)->Name, "Repaired_Fld1");
  EXPECT_EQ(g->GetFieldDefinition(2)->Name, "_9Lives");
  EXPECT_EQ(g->GetFieldDefinition(3)->Name, std::string(60, 'N'));
  EXPECT_EQ(g->GetFieldDefinition(4)->Name, "_4Dup");  // the earlier of the two is renamed
  EXPECT_EQ(g->GetFieldDefinition(5)->Name, "dup");
  EXPECT_EQ(g->GetFieldDefinition(11)->Size, 512);
  EXPECT_EQ(g->GetRecordLength(), 592);  // 25 + 10 * 5 + 514, rounded up
  EXPECT_EQ(g->GetFirstFreeRecord(), 1u);  // 0: the chain is empty
  EXPECT_EQ(g->GetVersion(), 6);
  EXPECT_TRUE(g->IsHeaderChanged());
  EXPECT_TRUE(g->DefinitionsChanged());

  // Written and read again, the table passes both tests.
  g->WriteHeader(false);
  g->WriteFieldDefinitions();
  auto h = Reopen(g);
  EXPECT_NO_THROW(h->ValidateHeader());
  cursor.Log.clear();
  EXPECT_TRUE(h->VerifyHeader(&cursor, true));
  EXPECT_TRUE(cursor.Log.empty());
}

TEST_P(DataFileTest, FaultsRepairCannotMend) {
  auto f = Create(Laid({Field("Kind", dtInteger), Field("Text", dtString, 10)}));
  Poke(*f, FieldsAt + 164, {0});                // type 0
  Poke(*f, FieldsAt + 768 + 166, U16(0));       // a string of no characters
  Poke(*f, FieldsAt + 768 + 172, U16(26));      // offset as the shrunken first field leaves it
  auto g = Reopen(f);
  EXPECT_FALSE(g->VerifyHeader(&cursor, true));
  EXPECT_EQ(cursor.Log, (std::vector<std::string>{"Invalid field data type (Unknown) for field Kind in table header",
                                                   "Invalid field length for field Text in table header (0)",
                                                   "Invalid physical record length in table header"}));
  cursor.Log.clear();
  EXPECT_FALSE(g->VerifyHeader(&cursor, false));
  EXPECT_EQ(cursor.Log,
            (std::vector<std::string>{"Invalid field data type (Unknown) for field Kind in table header, error cannot be fixed",
                                      "Invalid field length for field Text in table header (0), error cannot be fixed",
                                      "Invalid physical record length in table header, error fixed"}));
  EXPECT_EQ(Raised([&] { g->ValidateHeader(); }), VARURU_HEADERCORRUPT);
}

TEST_P(DataFileTest, UnknownLocaleIsRefused) {
  auto f = Create(SampleFields());
  Poke(*f, 189, U32(0x7FFF1234));
  auto g = Reopen(f);
  EXPECT_EQ(Raised([&] { g->ValidateHeader(); }), VARURU_CANNOTLOADLDDRV);
}

TEST_P(DataFileTest, EncryptedTable) {
  auto f = Create(SampleFields(), true);
  Append(*f, 5, "Secret", 3);
  f->WriteHeader(false);
  const std::vector<uint8_t> h = Bytes(*f, 0, 512);
  EXPECT_EQ(h[8], 6);     // the header stays plain
  EXPECT_EQ(h[172], 1);
  const std::vector<uint8_t> def = Bytes(*f, FieldsAt, 768);
  EXPECT_NE(Hex(def.data(), 2), "01 00");  // definitions enciphered
  const std::vector<uint8_t> rec = Bytes(*f, FieldsAt + 3 * 768, 64);
  EXPECT_NE(rec[5], 5);                    // so is the record

  auto g = Reopen(f);
  TMD5Digest block;
  MD5String("password block", block);
  EXPECT_EQ(Hex(table.PasswordBlock.data(), 16), Hex(block.data(), 16));
  EXPECT_EQ(g->GetFieldDefinition(1)->Name, "Name");
  TRecord* r = Get(*g, 1);
  EXPECT_EQ(r->GetRecordID(), 5u);
  EXPECT_TRUE(MD5Equal(r->GetRecordHash(), r->CalcRecordHash()));
  g->ReleaseBuffer(r);

  g.reset();
  table.RefusePassword = true;
  auto k = NewFile();
  EXPECT_EQ(Raised([&] { k->OpenFile(); }), VARURU_NOTSUFFTABLERIGHTS);
}

TEST_P(DataFileTest, RecordTableAndSemaphoreLocks) {
  auto f = Create(SampleFields());
  f.reset();
  auto a = NewFile();
  a->OpenFile();
  auto b = NewFile();
  b->OpenFile();
  EXPECT_TRUE(a->LockRecord(3));
  EXPECT_FALSE(b->LockRecord(3));  // the locks are the shared file's
  EXPECT_TRUE(b->LockRecord(4));
  EXPECT_FALSE(a->LockTable());    // the table range covers every record byte
  EXPECT_TRUE(a->UnlockRecord(3));
  EXPECT_TRUE(b->UnlockRecord(4));
  EXPECT_TRUE(a->LockTable());
  EXPECT_FALSE(b->LockRecord(1));
  EXPECT_FALSE(b->LockRecord(200000000));
  EXPECT_TRUE(b->LockSemaphore(1));  // semaphores lie below the record range
  EXPECT_TRUE(a->UnlockTable());
  EXPECT_TRUE(b->UnlockSemaphore(1));
  EXPECT_FALSE(a->LockRecord(0));
  EXPECT_FALSE(a->LockRecord(200000001));
  EXPECT_FALSE(a->LockSemaphore(0));
  EXPECT_FALSE(a->LockSemaphore(1025));
}

// Other processes find the locks by their bytes: record n at the record-lock base - n, the table
// as the whole record range below the base, semaphore n below that range.
TEST_P(DataFileTest, LocksTakeTheirAgreedBytes) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    engine.LargeFileSupport = large;
    engine.StartEngine();
    Create(SampleFields()).reset();
    auto a = NewFile();
    a->OpenFile();
    auto raw = NewFile();  // another handle, locking plain bytes of the same file
    raw->OpenFile();
    const uint64_t base = engine.Limits.RecordLockBase;
    const uint64_t records = engine.Limits.MaxRecordCount64;
    auto free = [&](uint64_t at) { return raw->SetRegionLock(true, at, 1) && raw->SetRegionLock(false, at, 1); };

    ASSERT_TRUE(a->LockRecord(3));
    EXPECT_FALSE(free(base - 3));
    EXPECT_TRUE(free(base - 2));
    EXPECT_TRUE(free(base - 4));
    EXPECT_TRUE(a->UnlockRecord(3));

    ASSERT_TRUE(a->LockTable());
    EXPECT_FALSE(free(base - records));
    EXPECT_FALSE(free(base - 1));
    EXPECT_TRUE(free(base));
    EXPECT_TRUE(free(base - records - 1));
    EXPECT_TRUE(a->UnlockTable());

    ASSERT_TRUE(a->LockSemaphore(5));
    EXPECT_FALSE(free(base - records - 5));
    EXPECT_TRUE(free(base - records - 4));
    EXPECT_TRUE(a->UnlockSemaphore(5));
  }
}

TEST_P(DataFileTest, OpenRefusesImpossibleCountsAndCorruptRecordLengths) {
  {
    auto f = Create(SampleFields());
    Poke(*f, 47, U16(1025));
  }
  auto g = NewFile();
  EXPECT_EQ(Raised([&] { g->OpenFile(); }), VARURU_HEADERCORRUPT);
  g.reset();

  // Definitions cut short: a read error.
  {
    auto f = Create(SampleFields());
    f->WriteAt(FieldsAt + 768, nullptr, 0);
  }
  g = NewFile();
  EXPECT_EQ(Raised([&] { g->OpenFile(); }), VARURU_READERR);
  g.reset();

  // A record length below the record prefix opens (a repair must be able to mend it), but no
  // record is read or appended through it.
  {
    auto f = Create(SampleFields());
    Append(*f, 1, "A", 1);
    f->WriteHeader(false);
    Poke(*f, 45, U16(8));
  }
  g = NewFile();
  g->OpenFile();
  TBuffer* b = nullptr;
  EXPECT_EQ(Raised([&] { g->GetBuffer(&cursor, 0, b, 0, false, 1); }), VARURU_HEADERCORRUPT);
  EXPECT_EQ(Raised([&] { g->GetBuffer(&cursor, 0, b, 0, false, g->GetBufferCount() + 1); }), VARURU_HEADERCORRUPT);
  std::unique_ptr<TBuffer> scratch = g->NewBuffer(0);
  auto* r = static_cast<TRecord*>(scratch.get());
  r->SetRecordID(9);
  EXPECT_EQ(r->GetRecordID(), 0u);
  g->DisposeBuffer(scratch);
  EXPECT_FALSE(g->VerifyHeader(&cursor, false));  // the length is mended
  EXPECT_EQ(g->GetRecordLength(), 64);
  r = Get(*g, 1);
  EXPECT_EQ(r->GetRecordID(), 1u);
  g->ReleaseBuffer(r);
}

TEST_P(DataFileTest, CorruptBytesGiveAnErrorOrAWellFormedRead) {
  std::mt19937 random(1234);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    uint64_t size = 0;
    {
      auto f = Create(SampleFields());
      for (uint32_t i = 1; i <= 4; ++i) Append(*f, i, "Row", static_cast<int32_t>(i));
      f->WriteHeader(false);
      size = f->GetSize();
      if (round % 3 == 2) {
        f->WriteAt(random() % size, nullptr, 0);  // truncated somewhere
      } else {
        for (int k = 0; k < 1 + round % 4; ++k) {
          // Mostly the header and definitions, where damage matters most.
          const uint64_t at = random() % (k == 0 ? 700 : size);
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
        g->VerifyHeader(&cursor, false);  // as a repair would, then read on
      }
      for (uint32_t n = 1; n <= std::min<uint32_t>(g->GetBufferCount(), 8); ++n) {
        TRecord* r = Get(*g, n);
        r->CalcRecordHash();
        g->ReleaseBuffer(r);
      }
    });
    EXPECT_TRUE(code == 0 || (code >= 8961 && code <= 8965) || code == VARURU_READERR || code == VARURU_OLDVERSION ||
                code == VARURU_BADSIGNATURE || code == VARURU_CANNOTLOADLDDRV || code == VARURU_TABLEFULL)
        << code;
  }
}

TEST_P(DataFileTest, ReadAheadAsksTheCursor) {
  auto f = Create(SampleFields());
  for (uint32_t i = 1; i <= 6; ++i) Append(*f, i, "R", 1);
  f->WriteHeader(false);
  auto g = Reopen(f);
  EXPECT_EQ(g->GetReadAheadLimit(), std::max<uint32_t>(g->GetCacheCapacity() / 2, 1));
  cursor.Ahead = 4;
  TBuffer* b = nullptr;
  ASSERT_TRUE(g->GetBuffer(&cursor, 0, b, 1, true, 2));
  g->ReleaseBuffer(b);
  EXPECT_EQ(g->CachedCount(), 4u);  // records 2 to 5 in one read
}

// A stepping reader's run makes its records' memory form without a buffer: each record it
// gives, and the bytes it lends in place, equal what the cache's own loading makes of it, for
// plain and enciphered tables, active records and deleted ones (whose bytes 1 to 4 chain the
// free records instead of holding the number). The run takes no room in the cache, so a cache
// of four records (read-ahead two) lets it be four records long: two reads bring eight.
TEST_P(DataFileTest, ARunGivesEachRecordAsTheCacheLoadsIt) {
  engine.MaxTableDataBufferCount = 4;
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "enciphered" : "plain");
    auto f = Create(SampleFields(), encrypted);
    constexpr uint32_t Count = 8;
    for (uint32_t i = 1; i <= Count; ++i) Append(*f, 100 + i, "R" + std::to_string(i), static_cast<int32_t>(i));
    for (const uint32_t n : {2u, 7u}) {
      TRecord* r = Get(*f, n);
      r->SetStatus(1);
      r->SetNextFree(n == 2 ? 7 : 0);
      f->ReleaseBuffer(r);
    }
    f->FlushBuffers();
    f->WriteHeader(false);
    auto g = Reopen(f);
    const uint32_t length = g->GetBufferSize();
    // The general way: each record loaded into a scratch buffer, the cache left out.
    std::vector<std::vector<uint8_t>> loaded;
    std::unique_ptr<TBuffer> scratch = g->NewBuffer(0);
    for (uint32_t n = 1; n <= Count; ++n) {
      g->CopyBuffer(n, *scratch);
      loaded.emplace_back(scratch->Data(), scratch->Data() + length);
    }
    ASSERT_EQ(g->CachedCount(), 0u);
    ASSERT_EQ(g->GetReadAheadLimit(), 2u);
    cursor.Ahead = Count;
    TUnitRun run;
    const uint64_t readsBefore = g->GetCacheCounts().Reads;
    for (uint32_t n = 1; n <= Count; ++n) {
      TBuffer* b = nullptr;
      ASSERT_TRUE(g->GetBuffer(&cursor, 0, b, 1, true, n, &run));
      EXPECT_EQ(Hex(b->Data(), length), Hex(loaded[n - 1].data(), length)) << n;
      g->ReleaseBuffer(b);
      const uint8_t* held = g->RunUnit(run, n, length);
      ASSERT_NE(held, nullptr) << n;
      EXPECT_EQ(Hex(held, length), Hex(loaded[n - 1].data(), length)) << n;
      EXPECT_EQ(g->RunUnit(run, n, length + 1), nullptr) << "a longer record is copied, zeros after";
    }
    EXPECT_EQ(g->CachedCount(), 0u) << "the records came from the run";
    EXPECT_EQ(g->GetCacheCounts().Reads - readsBefore, 2u);
    g->DisposeBuffer(scratch);
    g.reset();
    std::filesystem::remove(dir / "T.dat");
  }
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, DataFileTest, ::testing::Values(false, true));

// A reader that uses its run at once is not bound by the cache: with a cache of four records,
// the eight it steps through come in one read, as many as one read allows; another reader's
// runs stay the cache's length.
TEST_P(DataFileTest, ARunUsedAtOnceIsAsLongAsOneRead) {
  engine.MaxTableDataBufferCount = 4;
  constexpr uint32_t Count = 8;
  auto g = Numbered(Count);
  cursor.Ahead = Count;
  for (const bool atOnce : {false, true}) {
    SCOPED_TRACE(atOnce ? "at once" : "kept");
    cursor.AtOnce = atOnce;
    TUnitRun run;
    const uint64_t readsBefore = g->GetCacheCounts().Reads;
    for (uint32_t n = 1; n <= Count; ++n) {
      TBuffer* b = nullptr;
      ASSERT_TRUE(g->GetBuffer(&cursor, 0, b, 1, true, n, &run));
      EXPECT_EQ(static_cast<TRecord*>(b)->GetRecordID(), 100 + n);
      g->ReleaseBuffer(b);
    }
    EXPECT_EQ(g->GetCacheCounts().Reads - readsBefore, atOnce ? 1u : 2u);
    EXPECT_EQ(g->CachedCount(), 0u);
  }
}

// A run lends the records from one on in a span: exactly those RunUnit lends one by one, up
// to the first the cache held in use when the run was read, and none once the cache has
// handed out a buffer since.
TEST_P(DataFileTest, ARunSpanHoldsWhatItsUnitsLend) {
  engine.MaxTableDataBufferCount = 8;
  constexpr uint32_t Count = 8;
  auto g = Numbered(Count);
  const uint32_t length = g->GetBufferSize();
  TRecord* inUse = Get(*g, 3);  // held through the run's read
  cursor.Ahead = 6;
  TUnitRun run;
  TBuffer* b = nullptr;
  ASSERT_TRUE(g->GetBuffer(&cursor, 0, b, 1, true, 1, &run));
  g->ReleaseBuffer(b);
  struct TCase {
    uint32_t Number;
    uint32_t Count;  // 0: no span
  };
  // The run holds 1 to 6, record 3 the cache's.
  const TCase cases[] = {{1, 2}, {2, 1}, {3, 0}, {4, 3}, {6, 1}, {7, 0}, {0, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Number);
    TBufferedFile::TRunSpan span;
    ASSERT_EQ(g->RunSpanAt(run, c.Number, length, span), c.Count > 0);
    EXPECT_EQ(span.Count, c.Count);
    if (c.Count == 0) {
      if (c.Number != 0) {
        EXPECT_EQ(g->RunUnit(run, c.Number, length), nullptr);
      }
      continue;
    }
    EXPECT_EQ(span.Unit(c.Number - 1), nullptr);
    EXPECT_EQ(span.Unit(c.Number + c.Count), nullptr);
    for (uint32_t n = c.Number; n < c.Number + c.Count; ++n) {
      const uint8_t* held = g->RunUnit(run, n, length);
      ASSERT_NE(held, nullptr) << n;
      EXPECT_EQ(span.Unit(n), held) << n;
    }
    EXPECT_FALSE(g->RunSpanAt(run, c.Number, length + 1, span)) << "a longer record is copied, zeros after";
  }
  g->ReleaseBuffer(inUse);
  TRecord* other = Get(*g, 8);
  TBufferedFile::TRunSpan span;
  EXPECT_FALSE(g->RunSpanAt(run, 1, length, span)) << "a buffer handed out since";
  EXPECT_EQ(span.Count, 0u);
  g->ReleaseBuffer(other);
}

TEST(DataFileRemote, HeaderDefinitionsAndStateFromTheReply) {
  TDataEngine engine;
  engine.StartEngine();
  TFakeTable table;
  std::vector<uint8_t> header(512, 0);
  header[8] = 6;
  PutU16(header.data() + 47, 2);
  PutU16(header.data() + 45, 32);
  table.Reply = header;
  for (const TFieldDefinition& d : Laid({Field("A", dtInteger), Field("B", dtWord)})) {
    uint8_t image[768];
    d.SaveImage(image);
    table.Reply.insert(table.Reply.end(), image, image + 768);
  }
  std::vector<uint8_t> state(20);
  PutU32(state.data(), 9);
  PutU32(state.data() + 4, 33);
  PutF64(state.data() + 8, 45000.5);
  PutU32(state.data() + 16, 8);
  table.Reply.insert(table.Reply.end(), state.begin(), state.end());

  TDataFile f(&engine, &table);
  f.ReadRemoteHeader();
  ASSERT_EQ(f.GetFieldCount(), 2);
  EXPECT_EQ(f.GetFieldDefinition(2)->Name, "B");
  f.ReadRemoteState();
  EXPECT_EQ(f.GetBufferCount(), 9u);
  EXPECT_EQ(f.GetLastAutoInc(), 33u);
  EXPECT_DOUBLE_EQ(f.GetLastUpdated(), 45000.5);
  EXPECT_EQ(f.GetRecordCount(), 8u);
  EXPECT_EQ(table.ReplyPosition, table.Reply.size());

  TFakeCursor cursor;
  cursor.Reply = state;
  PutU32(cursor.Reply.data(), 1);
  f.ReadCursorRemoteState(&cursor);
  EXPECT_EQ(f.GetBufferCount(), 1u);
}

}  // namespace
