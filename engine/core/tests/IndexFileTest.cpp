/*
 * Checks how TIndexFile stores, validates, repairs and reloads its header and index definitions,
 * against a fake table and cursor. The fixture's tests run once on the disk and once in memory.
 * Create builds a file and writes it, Bytes and Poke look at or damage the stored bytes, and
 * Reopen closes the object and loads a new one, so that nothing but those bytes carries over. The
 * header takes 512 bytes and slot n of the definitions starts at 512 + n * 768: slot 0 is the
 * primary index, 1 to 30 the secondary ones and 31 the text index.
 */
#include "engine/core/IndexFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/IndexPage.h"
#include "engine/core/tests/FakeTableFile.h"
#include "engine/core/tests/TableFileTestSupport.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using fakes::TFakeCursor;
using fakes::TFakeTable;
using tabletest::Bytes;
using tabletest::Hex;
using tabletest::Poke;

TFieldDefinition Field(uint16_t number, const std::string& name, uint8_t type, uint16_t size = 0, uint8_t subType = 0) {
  TFieldDefinition d;
  d.FieldNo = number;
  d.Name = name;
  d.DataType = type;
  d.SubType = subType;
  d.Size = size;
  // Works on the filled definition, so it has to come after the type, subtype and size are set.
  SetFieldDataSize(d);
  return d;
}

// The engine error raised, with its field and index context strings.
struct TRaised {
  uint16_t code = 0;
  std::string field, index;
};
// Turns an engine error into a value that can be compared; code 0 means the call returned
// normally. Other exception types pass through and fail the test, which the test with damaged
// bytes relies on.
TRaised Raise(const std::function<void()>& call) {
  TRaised r;
  try {
    call();
  } catch (const EVARURUEngineError& e) {
    r.code = e.ErrorCode;
    r.field = e.Context[4];
    r.index = e.Context[5];
  }
  return r;
}

class IndexFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    engine.StartEngine();
    // The sizes matter to the tests below. A string key takes its size plus 2 bytes, so Code60
    // gives 60 and Text 502; with the 5 bytes of an integer field, Code and Code60 together make
    // 65.
    fields = {Field(1, "Code", dtInteger),        Field(2, "Name", dtString, 20),
              Field(3, "Photo", dtBlob, 0, stGraphic), Field(4, "Notes", dtBlob, 0, stMemo),
              Field(5, "Text", dtString, 500),    Field(6, "Code60", dtString, 58),
              Field(7, "Price", dtBCD)};
    // Gives null for numbers not in the list, such as 0 or 0xFFFF. The pointers lead into the
    // vector, so fields must not grow or be replaced while a file is in use.
    table.Fields = [this](uint16_t number) -> const TFieldDefinition* {
      for (const TFieldDefinition& f : fields)
        if (f.FieldNo == number) return &f;
      return nullptr;
    };
  }

  // Names the file without creating or opening it. That is enough for ComputeKeySize, so the tests
  // also use a temporary one to build definitions before any file exists.
  std::unique_ptr<TIndexFile> NewFile() {
    auto f = std::make_unique<TIndexFile>(&engine, &table);
    f->InMemory = GetParam();
    f->FileName = GetParam() ? "Memory/T.idx" : dir / "T.idx";
    return f;
  }
  // A definition on these fields with the key size they give.
  TIndexDefinition Index(TIndexFile& f, const std::string& name, bool unique, std::initializer_list<uint16_t> numbers) {
    TIndexDefinition d;
    d.Name = name;
    d.Unique = unique;
    // Stores each number at the current count and then raises the count: {2, 1} leaves 2 in place
    // 0, 1 in place 1 and a count of 2. The key size comes last, as it depends on the fields and
    // on Unique.
    for (uint16_t n : numbers) d.FieldNumbers[d.KeyFieldCount++] = n;
    d.KeySize = static_cast<uint16_t>(f.ComputeKeySize(d));
    return d;
  }
  // A new index file with the default primary index, a text index on Name and Notes, and the
  // given secondary indexes; header and definitions written.
  std::unique_ptr<TIndexFile> Create(std::initializer_list<TIndexDefinition> secondary = {}) {
    auto f = NewFile();
    f->CreateFile();
    f->ValidatePrimaryIndex(TIndexDefinition::DefaultPrimary());
    for (const TIndexDefinition& d : secondary) f->ValidateSecondaryIndex(d);
    TIndexDefinition text = TIndexDefinition::TextIndex();
    text.KeyFieldCount = 2;
    text.FieldNumbers[0] = 2;
    text.FieldNumbers[1] = 4;
    // The text index goes straight into its fixed slot, while the others pass through the Validate
    // methods, which check them and, for secondary indexes, choose the slot.
    f->SetIndexDefinition(TextIndexSlot, text);
    f->WriteHeader(false);
    f->WriteIndexDefinitions(false);
    return f;
  }
  // The old object is destroyed before the new one opens the same name, so the two never hold the
  // file together. The caller's pointer is null afterwards.
  std::unique_ptr<TIndexFile> Reopen(std::unique_ptr<TIndexFile>& f) {
    f.reset();
    auto g = NewFile();
    g->OpenFile();
    return g;
  }

  TDataEngine engine;
  ostest::ScratchDir dir;
  TFakeTable table;
  TFakeCursor cursor;
  std::vector<TFieldDefinition> fields;
};

TEST_P(IndexFileTest, HeaderAndDefinitionsOnDisk) {
  TIndexDefinition byName = Index(*NewFile(), "ByName", false, {2, 1});
  byName.CaseInsensitive = 1;
  byName.Compression = 1;
  byName.FieldDescending[1] = 1;
  auto f = Create({byName});
  f->SetRootPage(1, 7);
  f->SetParamsPage(TextIndexSlot, 9);
  f->IncBufferCount();  // pages 7 and 9 are not there: the layout is all that matters here
  f->WriteHeader(false);

  // Counting a page writes nothing for it, so the file still ends after the definition slots.
  EXPECT_EQ(f->GetSize(), IndexFileHeaderSize);
  const std::vector<uint8_t> h = Bytes(*f, 0, 512);
  EXPECT_EQ(h[33], 1);                                    // one secondary index
  // Root pages are 4-byte little-endian numbers from offset 34, one for each of the 32 slots. The
  // parameter pages follow at 34 + 128 = 162, which puts slot 31 at 162 + 124 = 286.
  EXPECT_EQ(Hex(h.data() + 34, 8), "00 00 00 00 07 00 00 00");  // root pages of indexes 0 and 1
  EXPECT_EQ(Hex(h.data() + 286, 4), "09 00 00 00");      // the text index's parameter page
  EXPECT_EQ(h[290], 1);

  // Slot 1 at 512 + 768.
  const std::vector<uint8_t> d = Bytes(*f, 512 + 768, 768);
  // A length byte and room for 60 characters fill the first 61 bytes of a slot, so the key size
  // sits at offset 61, right behind the longest name. VerificationAndRepairLines makes use of
  // that.
  EXPECT_EQ(Hex(d.data(), 7), "06 42 79 4e 61 6d 65");   // "ByName"
  EXPECT_EQ(Hex(d.data() + 61, 2), "1f 00");             // key size 21 + 1 + 4 + 1 + 4 = 31
  EXPECT_EQ(Hex(d.data() + 126, 7), "00 01 00 01 02 00 01");  // descending, case, unique, compression, 2 fields, flags
  // The descending flags of up to 128 fields run from 131 to 258 and their 2-byte numbers from 259
  // to 514. Byte 515 is the next one free: 1 for the text index, 0 for an ordinary one.
  EXPECT_EQ(Hex(d.data() + 259, 6), "02 00 01 00 00 00");
  EXPECT_EQ(d[515], 0);
  // The primary index in slot 0, the text index in slot 31.
  const std::vector<uint8_t> p = Bytes(*f, 512, 768);
  EXPECT_EQ(Hex(p.data(), 1), "00");
  EXPECT_EQ(Hex(p.data() + 61, 2), "05 00");
  EXPECT_EQ(Hex(p.data() + 128, 3), "01 00 01");
  // Field number 0xFFFF stands for the RecordID, whose key takes 4 bytes and the one extra byte
  // each key field has: the 5 checked above.
  EXPECT_EQ(Hex(p.data() + 259, 4), "ff ff 00 00");
  const std::vector<uint8_t> t = Bytes(*f, 512 + 31 * 768, 768);
  EXPECT_EQ(Hex(t.data(), 9), "08 53 79 73 20 54 65 78 74");  // "Sys Text"
  EXPECT_EQ(Hex(t.data() + 61, 2), "44 00");
  EXPECT_EQ(t[129], 3);
  EXPECT_EQ(t[515], 1);

  auto g = Reopen(f);
  EXPECT_EQ(g->GetIndexCount(), 1);
  EXPECT_EQ(g->GetRootPage(1), 7u);
  EXPECT_EQ(g->GetParamsPage(31), 9u);
  EXPECT_EQ(g->GetIndexDefinitionPtr(1)->Name, "ByName");
  EXPECT_EQ(g->GetIndexDefinitionPtr(1)->FieldDescending[1], 1);
  EXPECT_TRUE(g->IsRecordIDPrimary());
  EXPECT_TRUE(g->IndexNameExists("BYNAME"));
  EXPECT_FALSE(g->IndexNameExists("Other"));
  EXPECT_EQ(g->GetIndexDefinitionPtr(31)->Name, "Sys Text");
}

TEST_P(IndexFileTest, KeySizes) {
  auto f = NewFile();
  f->CreateFile();
  // A non-unique index adds 4 bytes at the end of the key, so this one takes 9 where a unique
  // index on the same field takes 5.
  EXPECT_EQ(f->ComputeKeySize(Index(*f, "A", false, {1})), 4u + 1 + 4);
  EXPECT_EQ(f->ComputeKeySize(TIndexDefinition::DefaultPrimary()), 5u);
  EXPECT_EQ(f->ComputeKeySize(Index(*f, "H", true, {0xFFFE})), 17u);
  EXPECT_EQ(f->ComputeKeySize(Index(*f, "P", true, {7})), 9u);  // BCD keys take 8 bytes
  // Name takes 20 + 2 bytes and the RecordID 5; a unique index adds nothing more.
  EXPECT_EQ(f->ComputeKeySize(Index(*f, "S", true, {2, 0xFFFF})), 22u + 5);
}

TEST_P(IndexFileTest, NewDefinitionsAreCheckedAndRefusalsChangeNothing) {
  auto f = Create({Index(*NewFile(), "ByName", true, {2})});
  struct Case {
    const char* what;
    TIndexDefinition def;
    uint16_t code;
    const char* field;
  };
  TIndexDefinition tooMany = Index(*f, "Wide", true, {1});
  // Set after Index has run, so that the key size is still computed from the one real field. The
  // limit is 128 fields, the room a slot has.
  tooMany.KeyFieldCount = 129;
  const Case cases[] = {
      {"empty name", Index(*f, "", true, {1}), VARURU_INDEXNAMEREQUIRED, ""},
      {"bad first character", Index(*f, "1st", true, {1}), VARURU_INVALIDINDEXNAME, ""},
      {"name taken, any case", Index(*f, "BYNAME", true, {1}), VARURU_INDEXEXISTS, ""},
      {"BLOB key field", Index(*f, "ByPhoto", true, {1, 3}), VARURU_SEARCHCOLREQD, "Photo"},
      {"too many key fields", tooMany, VARURU_INDEXLIMIT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TRaised r = Raise([&] { f->ValidateSecondaryIndex(c.def); });
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.field, c.field);
    if (c.code == VARURU_INVALIDINDEXNAME || c.code == VARURU_SEARCHCOLREQD) {
      EXPECT_EQ(r.index, c.def.Name);
    }
    // Create wrote the definitions, so the changed mark was clear before the loop; a refusal that
    // had touched a slot or the mark would show here.
    EXPECT_EQ(f->GetIndexCount(), 1);
    EXPECT_FALSE(f->DefinitionsChanged());
  }

  // The 31st secondary index.
  for (int i = 2; i <= 30; ++i) EXPECT_EQ(f->ValidateSecondaryIndex(Index(*f, "I" + std::to_string(i), true, {1})), i);
  EXPECT_EQ(Raise([&] { f->ValidateSecondaryIndex(Index(*f, "I31", true, {1})); }).code, VARURU_INDEXLIMIT);

  // Primary indexes: a BLOB field, then a second primary index.
  EXPECT_EQ(Raise([&] { f->ValidatePrimaryIndex(Index(*f, "", true, {4})); }).code, VARURU_SEARCHCOLREQD);
  EXPECT_TRUE(f->GetIndexDefinitionPtr(0)->IsDefaultPrimary());
  // Replacing the default primary index is allowed, but once a defined one stands in slot 0 a
  // further one is refused.
  f->ValidatePrimaryIndex(Index(*f, "", true, {1}));
  EXPECT_FALSE(f->IsRecordIDPrimary());
  EXPECT_EQ(Raise([&] { f->ValidatePrimaryIndex(Index(*f, "", true, {2})); }).code, VARURU_PRIMARYKEYREDEFINE);
}

TEST_P(IndexFileTest, DeletingIndexes) {
  auto f = Create({Index(*NewFile(), "A", true, {1}), Index(*NewFile(), "B", true, {2}),
                   Index(*NewFile(), "C", false, {1}), Index(*NewFile(), "D", false, {2})});
  for (uint32_t n = 1; n <= 4; ++n) {
    // Each index gets page numbers made from its slot, 11 to 14 and 21 to 24, so the checks below
    // can tell whose pages moved where.
    f->SetRootPage(n, 10 + n);
    f->SetParamsPage(n, 20 + n);
  }
  // With true the later indexes move down one slot and take their pages along: C goes from 3 to 2
  // with root page 13. Slot 4 is left with an empty name and zero pages.
  f->DeleteIndexDefinition(2, true);
  EXPECT_EQ(f->GetIndexCount(), 3);
  EXPECT_EQ(f->GetIndexDefinitionPtr(2)->Name, "C");
  EXPECT_EQ(f->GetIndexDefinitionPtr(3)->Name, "D");
  EXPECT_EQ(f->GetIndexDefinitionPtr(4)->Name, "");
  EXPECT_EQ(f->GetRootPage(2), 13u);
  EXPECT_EQ(f->GetRootPage(3), 14u);
  EXPECT_EQ(f->GetRootPage(4), 0u);
  EXPECT_EQ(f->GetParamsPage(3), 24u);
  EXPECT_EQ(f->GetParamsPage(4), 0u);
  EXPECT_TRUE(f->IsHeaderChanged());
  EXPECT_TRUE(f->DefinitionsChanged());

  // The primary index goes back to the RecordID index.
  f->ValidatePrimaryIndex(Index(*f, "", true, {2}));
  f->SetRootPage(0, 5);
  // Slot 0 cannot be left empty, so deleting the primary index puts the default definition back.
  // Its root page goes to 0, since the old tree held other keys.
  f->DeleteIndexDefinition(0, false);
  EXPECT_TRUE(f->IsRecordIDPrimary());
  EXPECT_EQ(f->GetIndexDefinitionPtr(0)->KeySize, 5);
  EXPECT_EQ(f->GetRootPage(0), 0u);

  // The text index without a shift: its root goes, and nothing else.
  f->ValidatePrimaryIndex(Index(*f, "", true, {1}));
  f->SetRootPage(31, 6);
  f->DeleteIndexDefinition(31, false);
  EXPECT_EQ(f->GetRootPage(31), 0u);
  EXPECT_FALSE(f->IsRecordIDPrimary());
  EXPECT_EQ(f->GetIndexCount(), 3);
}

TEST_P(IndexFileTest, EncryptedHeaderAndDefinitions) {
  table.Encrypted = true;
  auto f = Create({Index(*NewFile(), "ByName", true, {2})});
  const std::vector<uint8_t> h = Bytes(*f, 0, 512);
  // Byte 8 of a plain header is 6. Bytes reads what is stored, past the decryption, so finding 6
  // here would mean the header went out unencrypted.
  EXPECT_NE(h[8], 6);
  const std::vector<uint8_t> d = Bytes(*f, 512 + 768, 7);
  EXPECT_NE(Hex(d.data(), 7), "06 42 79 4e 61 6d 65");
  // The fake cipher is an exclusive or and undoes itself, so a reload that decrypts exactly what
  // was encrypted gets the name back.
  auto g = Reopen(f);
  EXPECT_EQ(g->GetIndexDefinitionPtr(1)->Name, "ByName");
  EXPECT_NO_THROW(g->ValidateHeader());
}

TEST_P(IndexFileTest, EmptyFileKeepsTheDefinitions) {
  auto f = Create({Index(*NewFile(), "ByName", true, {2})});
  TBuffer* b = nullptr;
  // Page 1 does not exist yet, so asking for it makes a new page; the size check below counts its
  // 4096 bytes once it is flushed.
  ASSERT_TRUE(f->GetBuffer(&cursor, 1, b, 0, false, 1));
  static_cast<TPage*>(b)->SetPageType(ptRootLeaf);
  f->ReleaseBuffer(b);
  f->SetRootPage(1, 1);
  f->SetParamsPage(31, 1);
  f->FlushBuffers();
  f->WriteHeader(false);
  EXPECT_EQ(f->GetSize(), IndexFileHeaderSize + 4096);
  // Buffers go first, so that none is left for a page that EmptyFile cuts away.
  f->FreeBuffers();
  f->EmptyFile();
  EXPECT_EQ(f->GetSize(), IndexFileHeaderSize);
  EXPECT_EQ(f->GetBufferCount(), 0u);
  // Page numbers must fall to 0 with the pages, or the header would point past the end of the
  // file. The definitions do not depend on pages and stay.
  EXPECT_EQ(f->GetRootPage(1), 0u);
  EXPECT_EQ(f->GetParamsPage(31), 0u);
  EXPECT_EQ(f->GetIndexCount(), 1);
  EXPECT_EQ(f->GetIndexDefinitionPtr(1)->Name, "ByName");
  EXPECT_NO_THROW(f->ValidateHeader());
}

// The header's write at the end of each change forces the definitions' write too: the 24 KB
// go out only when they would change the bytes there, or the slots were marked changed.
TEST_P(IndexFileTest, ForcedDefinitionsWriteOnlyWhenTheBytesDiffer) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    table.Encrypted = encrypted;
    auto f = Create({Index(*NewFile(), "ByName", true, {2})});
    // A byte in a slot nobody reads: a write of the area would zero it.
    const uint64_t unused = 512 + 20 * 768 + 100;
    Poke(*f, unused, {0x5A});
    const int writes = table.Writes;
    // The stored area now differs from the slots, yet nothing is written: the comparison is with
    // the bytes this object last wrote or read, not with a fresh look at the file. The poked byte
    // surviving confirms it.
    EXPECT_FALSE(f->WriteIndexDefinitions(true));
    EXPECT_EQ(table.Writes, writes);
    EXPECT_EQ(Bytes(*f, unused, 1)[0], 0x5A);

    // Changed through the slot itself, without the changed mark: the forced write sees it.
    f->GetIndexDefinitionPtr(1)->Name = "ByNom";
    EXPECT_TRUE(f->WriteIndexDefinitions(true));
    // Checked as "not 5A" because the value depends on the round: plain it is 0, while the fake
    // cipher turns that zero into A5 + 4 = A9, the byte being the fifth of its 8-byte block.
    EXPECT_NE(Bytes(*f, unused, 1)[0], 0x5A);
    EXPECT_FALSE(f->WriteIndexDefinitions(true));

    // Read from a file whose area holds more than the slots say: the first forced write puts
    // the area in order, as it always did.
    Poke(*f, unused, {0x5A});
    auto g = Reopen(f);
    EXPECT_EQ(g->GetIndexDefinitionPtr(1)->Name, "ByNom");
    EXPECT_TRUE(g->WriteIndexDefinitions(true));
    EXPECT_NE(Bytes(*g, unused, 1)[0], 0x5A);
    EXPECT_FALSE(g->WriteIndexDefinitions(true));
    // A new slot is marked changed and written unforced.
    g->ValidateSecondaryIndex(Index(*g, "ByCode", true, {1}));
    EXPECT_TRUE(g->WriteIndexDefinitions(false));
    // The number of secondary indexes is kept in the header, so without this write the reopened
    // file would not know about the second one.
    g->WriteHeader(false);
    auto h = Reopen(g);
    EXPECT_EQ(h->GetIndexDefinitionPtr(2)->Name, "ByCode");
  }
}

TEST_P(IndexFileTest, OpenRefusals) {
  {
    auto f = Create();
    // Byte 33 is the number of secondary indexes; 31 is one more than the slots allow, and the
    // open refuses it before any slot is used.
    Poke(*f, 33, {31});
  }
  auto g = NewFile();
  EXPECT_EQ(Raise([&] { g->OpenFile(); }).code, VARURU_HEADERCORRUPT);
  g.reset();

  // Makes a good file again over the damaged one and closes it at once, so the refusals below come
  // from the page size alone.
  Create();
  for (uint32_t size : {512u, 16392u, 0u}) {
    table.IndexPageSize = size;
    g = NewFile();
    EXPECT_EQ(Raise([&] { g->OpenFile(); }).code, VARURU_HEADERCORRUPT) << size;
    g.reset();
    // The same sizes are refused at creation too, with another code: an existing file is called
    // corrupt, while a new one is over the limits.
    g = NewFile();
    EXPECT_EQ(Raise([&] { g->CreateFile(); }).code, VARURU_INDEXLIMIT) << size;
    g.reset();
  }
}

TEST_P(IndexFileTest, VerificationAndRepairLines) {
  const std::string longName = std::string(60, 'N') + "A";
  {
    auto f = Create();
    TIndexDefinition prim = Index(*f, "Prim", true, {1});
    // SetIndexDefinition stores what it is given without checks, which is how the faulty
    // definitions below get into the file.
    f->SetIndexDefinition(0, prim);
    const TIndexDefinition slots[] = {
        Index(*f, "9Bad", true, {1}),
        Index(*f, "LongName", true, {1, 6}),  // key size 65: 'A', the 61st character below
        Index(*f, "Twin", true, {1}),
        Index(*f, "twin", true, {1}),
        Index(*f, "Holes", true, {1, 0, 2}),
        Index(*f, "Blobby", true, {1, 3}),
        Index(*f, "Huge", true, {5, 5, 5}),
        Index(*f, "BadSize", true, {1}),
        Index(*f, "Rooted", true, {1}),
    };
    uint8_t n = 0;
    for (const TIndexDefinition& d : slots) f->SetIndexDefinition(++n, d);
    f->SetIndexCount(n);
    f->GetIndexDefinitionPtr(8)->KeySize = 99;
    // The file has no pages at all, so root page 50, the parameter page 3 and the free page 5 set
    // below all point nowhere.
    f->SetRootPage(9, 50);
    f->SetParamsPage(9, 3);
    TIndexDefinition* text = f->GetIndexDefinitionPtr(31);
    text->Name = "Words";
    text->KeySize = 60;
    text->FieldNumbers[2] = 1;
    text->KeyFieldCount = 3;
    f->SetFirstFreePage(5);
    f->WriteHeader(false);
    // Forced, because edits through GetIndexDefinitionPtr do not set the changed mark.
    f->WriteIndexDefinitions(true);
    std::vector<uint8_t> name(62, 'N');
    // Builds a name of 61 characters, one more than a slot has room for. Length 61 is followed by
    // 60 times N, and the last character falls on the low byte of the key size. That size is 65,
    // the code of 'A', so the name is too long while the key size stays right.
    name[0] = 61;
    name[61] = 'A';
    Poke(*f, 512 + 2 * 768, name);
  }
  auto f = NewFile();
  f->OpenFile();
  EXPECT_EQ(f->GetIndexDefinitionPtr(2)->Name, longName);
  EXPECT_EQ(Raise([&] { f->ValidateHeader(); }).code, VARURU_HEADERCORRUPT);

  // With true VerifyHeader just reports, which is why the second run with false finds the same
  // faults again. ValidateHeader above stops with an error instead of listing them.
  EXPECT_FALSE(f->VerifyHeader(&cursor, true));
  // Lines come in the order header, slot 0, slots 1 to 9, slot 31. A bad field can cause more
  // lines: without the BLOB field, Blobby's key should be 5 bytes and not 14, and its count 1 and
  // not 2. Huge takes 3 * 502 = 1506.
  const std::vector<std::string> verified = {
      "Invalid free index page pointer",
      "Invalid primary index definition",
      "Invalid index name for index 9Bad",
      "Invalid index name (too long) for index " + longName,
      "Duplicate index name for index Twin",
      "Invalid field number 0 in index Holes",
      "Invalid key field count of 3 for index Holes",
      "Invalid field number 3 in index Blobby",
      "Invalid key size of 14 for index Blobby",
      "Invalid key field count of 2 for index Blobby",
      "Invalid key size of 1506 for index Huge",
      "Invalid key size of 99 for index BadSize",
      "Invalid root page pointer for index Rooted",
      "Invalid data root page pointer for index Rooted",
      "Invalid index definition for index Words",
      "Invalid field number 1 in index Words",
      "Invalid key field count of 3 for index Words",
  };
  EXPECT_EQ(cursor.Log, verified);

  cursor.Log.clear();
  // The result is still false when everything could be fixed: it tells whether faults were found,
  // not whether any are left.
  EXPECT_FALSE(f->VerifyHeader(&cursor, false));
  // Repairs take effect at once and show in later lines: the text index is restored before its
  // fields are checked, so these name "Sys Text" and no longer "Words".
  const std::vector<std::string> repaired = {
      "Invalid free index page pointer, error fixed",
      "Invalid primary index definition, error fixed",
      "Invalid index name for index 9Bad, error fixed",
      "Invalid index name (too long) for index " + longName + ", error fixed",
      "Duplicate index name for index Twin, error fixed",
      "Invalid field number 0 in index Holes, error fixed and field removed from index",
      "Invalid key field count of 3 for index Holes, error fixed",
      "Invalid field number 3 in index Blobby, error fixed and field removed from index",
      "Invalid key size of 14 for index Blobby, error fixed",
      "Invalid key field count of 2 for index Blobby, error fixed",
      "Invalid key size of 1506 for index Huge, error fixed and index removed",
      "Invalid key size of 99 for index BadSize, error fixed",
      "Invalid root page pointer for index Rooted, error fixed",
      "Invalid data root page pointer for index Rooted, error fixed",
      "Invalid index definition for index Words, error fixed",
      "Invalid field number 1 in index Sys Text, error fixed and field removed from index",
      "Invalid key field count of 3 for index Sys Text, error fixed",
  };
  EXPECT_EQ(cursor.Log, repaired);
  EXPECT_EQ(f->GetIndexCount(), 8);  // Huge removed, the later indexes moved down
  EXPECT_TRUE(f->IsRecordIDPrimary());
  EXPECT_EQ(f->GetIndexDefinitionPtr(1)->Name, "_9Bad");
  EXPECT_EQ(f->GetIndexDefinitionPtr(2)->Name, std::string(60, 'N'));
  // Of two equal names the first is changed and the later one keeps its own. The underscore also
  // gives "9Bad" a valid first character.
  EXPECT_EQ(f->GetIndexDefinitionPtr(3)->Name, "_Twin");
  EXPECT_EQ(f->GetIndexDefinitionPtr(5)->KeyFieldCount, 2);
  // Field 0 is taken out and the one behind it moves up, so {1, 0, 2} becomes {1, 2}.
  EXPECT_EQ(f->GetIndexDefinitionPtr(5)->FieldNumbers[1], 2);
  EXPECT_EQ(f->GetIndexDefinitionPtr(7)->Name, "BadSize");
  EXPECT_EQ(f->GetIndexDefinitionPtr(7)->KeySize, 5);
  EXPECT_EQ(f->GetIndexDefinitionPtr(8)->Name, "Rooted");

  // Unforced writes are enough here because the repair marks what it changes; the reopened file
  // would otherwise still hold the faults.
  f->WriteHeader(false);
  f->WriteIndexDefinitions(false);
  auto g = Reopen(f);
  EXPECT_NO_THROW(g->ValidateHeader());
  cursor.Log.clear();
  EXPECT_TRUE(g->VerifyHeader(&cursor, true));
  // The message is evaluated when the check fails, so front() is not called on an empty log.
  EXPECT_TRUE(cursor.Log.empty()) << cursor.Log.front();
}

TEST_P(IndexFileTest, CorruptBytesGiveAnErrorOrAWellFormedRead) {
  // A fixed seed gives the same damage on each run, and the traced round number says which file
  // failed.
  std::mt19937 random(99);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    {
      auto f = Create({Index(*NewFile(), "ByName", false, {2}), Index(*NewFile(), "ByCode", true, {1})});
      f->GetIndexDefinitionPtr(1)->Compression = 3;
      f->WriteIndexDefinitions(true);
      TBuffer* b = nullptr;
      f->GetBuffer(&cursor, 1, b, 0, false, 1);
      auto* p = static_cast<TPage*>(b);
      p->SetPageType(ptRootLeaf);
      for (uint32_t i = 0; i < 20; ++i) {
        std::vector<uint8_t> key(p->KeySize, 0);
        // Keys rise with i, so each goes in behind the last. Three in a row share their leading
        // byte (i = 3, 4 and 5 all start with 'B'), which gives the compression something in
        // common to pack.
        key[1] = static_cast<uint8_t>('A' + i / 3);
        key[2] = static_cast<uint8_t>('a' + i);
        key[p->KeySize - 1] = static_cast<uint8_t>(i);
        uint32_t at = i;
        p->InsertEntry(key.data(), at);
        p->SetEntryPointer(at, i + 1);
        p->UpdatePackedSize(at, true);
      }
      f->ReleaseBuffer(b);
      f->SetRootPage(1, 1);
      f->FlushBuffers();
      f->WriteHeader(false);
      const uint64_t size = f->GetSize();
      if (round % 4 == 3) {
        f->WriteAt(IndexFileHeaderSize + random() % 4096, nullptr, 0);
      } else {
        // One to three bytes are damaged. In odd rounds the first one falls in the 512-byte header
        // and the others behind the definition slots: round 5 hits the header once and the page
        // twice. The slots themselves are left alone.
        for (int k = 0; k < 1 + round % 3; ++k) {
          const uint64_t at = k == 0 && round % 2 ? random() % 512 : IndexFileHeaderSize + random() % (size - IndexFileHeaderSize);
          Poke(*f, at, {static_cast<uint8_t>(random())});
        }
      }
    }
    auto g = NewFile();
    const uint16_t code = Raise([&] {
      g->OpenFile();
      try {
        g->ValidateHeader();
      } catch (const EVARURUEngineError&) {
        // A header that fails validation is repaired, and the round goes on to the page with
        // whatever the repair left.
        g->VerifyHeader(&cursor, false);
      }
      if (g->GetBufferCount() >= 1) {
        TBuffer* b = nullptr;
        g->GetBuffer(&cursor, 1, b, 0, false, 1);
        auto* p = static_cast<TPage*>(b);
        // Asking for each entry makes the page work through its packed data, with a key count that
        // may itself be damaged.
        for (uint32_t n = 1; n <= p->GetKeyCount(); ++n) p->GetEntryPointer(n);
        g->ReleaseBuffer(b);
      }
    }).code;
    // Code 0 is fine as well: a random byte can equal the old one or land where nothing reads it.
    // What must not happen is another error code or a different kind of exception.
    EXPECT_TRUE(code == 0 || code == VARURU_INDEXCORRUPT || code == VARURU_HEADERCORRUPT || code == VARURU_READERR ||
                code == VARURU_OLDVERSION || code == VARURU_BADSIGNATURE)
        << code;
  }
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, IndexFileTest, ::testing::Values(false, true));

// No file is created here: ReadRemoteHeader takes everything from the table's reply, so the test
// needs neither the fixture nor its two kinds of file.
TEST(IndexFileRemote, HeaderAndDefinitionsFromTheReply) {
  TDataEngine engine;
  engine.StartEngine();
  TFakeTable table;
  std::vector<uint8_t> header(512, 0);
  header[8] = 6;
  header[33] = 1;
  table.Reply = header;
  // The reply carries no empty slots: after the 512 header bytes come the primary index, as many
  // secondary ones as byte 33 says, and then the text index. With one secondary index that makes
  // 512 + 3 * 768 = 2816 bytes, and the third definition has to land in slot 31.
  TIndexDefinition defs[3] = {TIndexDefinition::DefaultPrimary(), TIndexDefinition::DefaultPrimary(),
                              TIndexDefinition::TextIndex()};
  defs[1].Name = "Second";
  for (const TIndexDefinition& d : defs) {
    uint8_t image[768];
    d.SaveImage(image);
    table.Reply.insert(table.Reply.end(), image, image + 768);
  }
  TIndexFile f(&engine, &table);
  f.ReadRemoteHeader();
  EXPECT_EQ(f.GetIndexCount(), 1);
  EXPECT_EQ(f.GetIndexDefinitionPtr(1)->Name, "Second");
  EXPECT_EQ(f.GetIndexDefinitionPtr(31)->Name, "Sys Text");
  // Nothing of the reply may be left over, or the next reader would start in the middle of it.
  EXPECT_EQ(table.ReplyPosition, table.Reply.size());
}

}  // namespace
