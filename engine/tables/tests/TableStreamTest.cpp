// Table streams: the image byte for byte for a table of every type (BLOB, memo and NULL
// included), a save and load round trip, and every refusal of a block that is not one, with
// the records appended before it kept.
#include "engine/core/Md5.h"
#include "engine/tables/tests/ExchangeTestSupport.h"

namespace {

using namespace cursortest;
using namespace exchangetest;

// Saves tables to and loads them from an in-memory block, and compares the blocks with ones built
// by hand through TBytes. A block is a signature digest, a version, a field count, one descriptor
// per field, then for each record a flag per field with the value behind it when it has one. The
// fixture builds headers and a record of every type, and turns a refused load into a text the
// tests can compare. Loads append to the cursor's table, so tests that load several blocks into
// one cursor count the records of all of them.
constexpr uint16_t FS = 1, FD = 2, FB = 3, FL = 4, FI16 = 5, FI32 = 6, FF = 7, FN = 8, FY = 9, FT = 10, FTS = 11,
                   FW = 12, FLI = 13, FM = 14;

// The 16 raw bytes of the MD5 of the signature text; the text itself is not in the block.
std::vector<uint8_t> Digest(const std::string& signature) {
  TMD5Digest d;
  MD5String(signature, d);
  return {d.begin(), d.end()};
}

// The field constants number the fields from 1 in the order of AllTypes(), the same order as the
// descriptors a save writes, so a change in that order has to be made in both places.
class TableStreamTest : public CursorTest {
 protected:
  // One record with a value in every field, one with none.
  void FillAllTypes(TDataCursor& c) {
    TRow row(c);
    row.Init();
    SetRaw(c, row.Data(), FS, Stored(dtString, 6, 0, "ab\"c"));
    SetRaw(c, row.Data(), FD, Stored(dtDate, 4, 0, "2024-05-06"));
    // The length is given because the literal starts with a zero byte, at which a plain C string
    // would end. The 7 bytes are 0, 1, 2 and "blob".
    PutBlobBytes(c, row.Data(), FB, std::string("\0\1\2blob", 7));
    SetRaw(c, row.Data(), FL, Stored(dtBoolean, 2, 0, "TRUE"));
    SetRaw(c, row.Data(), FI16, Stored(dtSmallInt, 2, 0, "-7"));
    SetRaw(c, row.Data(), FI32, Stored(dtInteger, 4, 0, "123456"));
    SetRaw(c, row.Data(), FF, Stored(dtFloat, 8, 0, "2.5"));
    SetRaw(c, row.Data(), FN, Stored(dtBCD, 34, 2, "12.34"));
    // The zero in the middle shows that raw bytes are saved by the field's size and do not stop at
    // a terminator.
    SetRaw(c, row.Data(), FY, {0xAA, 0x00, 0x55});
    SetRaw(c, row.Data(), FT, Stored(dtTime, 4, 0, "12:34:56"));
    SetRaw(c, row.Data(), FTS, Stored(dtTimeStamp, 8, 0, "2024-05-06 01:02:03"));
    SetRaw(c, row.Data(), FW, Stored(dtWord, 2, 0, "65535"));
    // A value below the 32-bit range, so a save that kept only four bytes would show in the image.
    SetRaw(c, row.Data(), FLI, Stored(dtLargeInt, 8, 0, "-9000000000"));
    PutBlobBytes(c, row.Data(), FM, "memo text");
    c.AppendRecord(row.Data());
    // Clearing the buffer makes each field null, so the second record adds just 14 zero flags to
    // the image.
    row.Clear();
    c.AppendRecord(row.Data());
  }

  // Gives only the fixed 26 bytes: 16 of digest, 8 of version and 2 of field count. The caller
  // appends the descriptors in the width its version needs: two-byte sizes for 40500, one-byte
  // sizes for 40100.
  TBytes Header(uint16_t fields, int64_t version = 40500, const std::string& signature = DefaultEngineSignature) {
    TBytes b;
    b.Bytes(Digest(signature)).I64(version).U16(fields);
    return b;
  }

  // The 11312 detail a load of the block raises, or the code when it is another.
  std::string LoadFailure(TDataCursor& c, const std::vector<uint8_t>& block) {
    std::array<std::string, EngineErrorContextCount> context;
    const uint16_t code =
        Raised([&] { c.LoadFromStream(block.data(), static_cast<int32_t>(block.size()), false); }, nullptr, &context);
    // Another code comes back as text too, such as "code 9985", so one string comparison covers
    // both kinds of refusal in the case table.
    if (code != VARURU_LOADSTREAMERROR) return "code " + std::to_string(code);
    return context[6];
  }

  int32_t Count(TDataCursor& c) { return c.GetRecordCount(); }
};

TEST_F(TableStreamTest, ImageOfEveryTypeByteForByte) {
  auto c = Make("All", AllTypes());
  FillAllTypes(*c);
  std::vector<uint8_t> data;
  c->SaveToStream(data, false);

  TBytes want = Header(14);
  // Written out as numbers so that a changed type constant shows up here. The type code is not the
  // field number: LI is field 13 with type 18. The memo M has type 3 like the BLOB B, as a
  // descriptor does not hold the subtype.
  const struct {
    const char* name;
    uint8_t type;
    uint16_t size;
    uint8_t decimals;
  } descriptors[] = {{"S", 1, 6, 0},   {"D", 2, 4, 0},  {"B", 3, 8, 0},   {"L", 4, 2, 0}, {"I16", 5, 2, 0},
                     {"I32", 6, 4, 0}, {"F", 7, 8, 0},  {"N", 8, 34, 2},  {"Y", 9, 3, 0}, {"T", 10, 4, 0},
                     {"TS", 11, 8, 0}, {"W", 12, 2, 0}, {"LI", 18, 8, 0}, {"M", 3, 8, 0}};
  for (const auto& d : descriptors) want.U8(d.type).U16(d.size).U8(d.decimals).Short(d.name);
  want.U8(1).Bytes(Stored(dtString, 6, 0, "ab\"c"));
  want.U8(1).Bytes(Stored(dtDate, 4, 0, "2024-05-06"));
  // A BLOB value carries its own four-byte length after the flag, while plain values have the
  // fixed width of their type.
  want.U8(1).U32(7).Raw("\0\1\2blob", 7);
  want.U8(1).U16(1);
  want.U8(1).U16(static_cast<uint16_t>(-7));
  want.U8(1).U32(123456);
  want.U8(1).F64(2.5);
  want.U8(1).Bytes(Stored(dtBCD, 34, 2, "12.34"));
  want.U8(1).Bytes({0xAA, 0x00, 0x55});
  // A time is stored as milliseconds since midnight: 12:34:56 is 45296 seconds, so 45296000.
  want.U8(1).U32((12 * 3600 + 34 * 60 + 56) * 1000);
  want.U8(1).Bytes(Stored(dtTimeStamp, 8, 0, "2024-05-06 01:02:03"));
  want.U8(1).U16(65535);
  want.U8(1).I64(-9000000000);
  want.U8(1).U32(9).Text("memo text");
  // A null field is its zero flag alone, with no value bytes after it.
  for (int i = 0; i < 14; ++i) want.U8(0);
  EXPECT_EQ(data, want.Data);
}

TEST_F(TableStreamTest, LoadThenSaveGivesTheSameBlock) {
  auto from = Make("All", AllTypes());
  FillAllTypes(*from);
  std::vector<uint8_t> first;
  from->SaveToStream(first, false);
  auto to = Make("Copy", AllTypes());
  to->LoadFromStream(first.data(), static_cast<int32_t>(first.size()), false);
  EXPECT_EQ(Count(*to), 2);
  std::vector<uint8_t> second;
  to->SaveToStream(second, false);
  EXPECT_EQ(second, first);

  TRow row(*to);
  to->SetToBegin();
  ASSERT_EQ(to->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(GetBlobBytes(*to, row.Data(), FM), "memo text");
  ASSERT_EQ(to->GetNextRecord(row.Data()), 0);
  // Starts as false so that the check passes only if the read sets it.
  bool isNull = false;
  GetRaw(*to, row.Data(), FB, isNull);
  EXPECT_TRUE(isNull);
}

// An empty BLOB (a value of no bytes) is kept apart from a null one through a load and a
// save, beside BLOBs of a compressed field, which load and save uncompressed.
TEST_F(TableStreamTest, AnEmptyBlobStaysApartFromANullOne) {
  TTableCreateInfo info;
  info.Fields = {Field("I", dtInteger), Field("B", dtBlob), Field("M", dtBlob, 0, stMemo)};
  info.Fields[2].CompressionLevel = 9;
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  info.BlobBlockSize = 64;
  auto c = Make("T", info);
  TBytes block = Header(3);
  block.U8(dtInteger).U16(4).U8(0).Short("I").U8(dtBlob).U16(8).U8(0).Short("B");
  block.U8(dtBlob).U16(8).U8(0).Short("M");
  // An empty BLOB is flag 1 with a length of 0, a null one is flag 0 with no length at all.
  block.U8(1).U32(1).U8(1).U32(0).U8(0);                          // B empty, M null
  block.U8(1).U32(2).U8(0).U8(1).U32(0);                          // B null, M empty
  block.U8(1).U32(3).U8(1).U32(3).Text("abc").U8(1).U32(200).Text(std::string(200, 'm'));
  c->LoadFromStream(block.Data.data(), static_cast<int32_t>(block.Data.size()), false);
  TRow row(*c);
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  EXPECT_FALSE(row.IsNull("B"));
  EXPECT_TRUE(row.IsNull("M"));
  EXPECT_EQ(GetBlobBytes(*c, row.Data(), 2), "");
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  EXPECT_TRUE(row.IsNull("B"));
  EXPECT_FALSE(row.IsNull("M"));
  std::vector<uint8_t> saved;
  c->SaveToStream(saved, false);
  // The 200 bytes of the compressed memo must come back with their plain length and content, or
  // the blocks would differ.
  EXPECT_EQ(saved, block.Data);
}

TEST_F(TableStreamTest, SignaturesVersionsAndPartialFieldLists) {
  TTableCreateInfo info;
  TFieldDefinition note = Field("Note", dtString, 10);
  note.DefaultValue = "none";
  info.Fields = {Field("A", dtSmallInt), note, Field("C", dtInteger)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  auto c = Make("T", info);
  // With another signature set, the engine still takes blocks signed with the default one; a third
  // signature is refused below.
  engine.SetEngineSignature("OTHER_SIGN");

  // A 40100 block: one-byte sizes; field A given as a 32-bit integer, converted; flag 2 is null.
  for (const std::string& signature : {std::string(DefaultEngineSignature), std::string("OTHER_SIGN")}) {
    TBytes b = Header(2, 40100, signature);
    // The lower-case "a" has to find field A. Its four-byte 300 fits the SMALLINT and is
    // converted.
    b.U8(dtInteger).U8(4).U8(0).Short("a").U8(dtInteger).U8(4).U8(0).Short("C");
    b.U8(1).U32(300).U8(2);
    c->LoadFromStream(b.Data.data(), static_cast<int32_t>(b.Data.size()), false);
  }
  // One record from each of the two signatures, since the second load appends to the first.
  EXPECT_EQ(Count(*c), 2);
  TRow row(*c);
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  uint8_t value[513] = {};
  bool isNull = true;
  c->GetFieldValue(1, row.Data(), value, isNull);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(GetI16(value), 300);
  EXPECT_EQ(row.GetStr("Note"), "none") << "a field the block does not name keeps its default";
  EXPECT_TRUE(row.IsNull("C"));

  TBytes other = Header(0, 40500, "THIRD_SIGN");
  EXPECT_EQ(LoadFailure(*c, other.Data), "Invalid signature in stream data");
  engine.SetEngineSignature(DefaultEngineSignature);
}

TEST_F(TableStreamTest, BlocksThatAreNotStreamsAreRefused) {
  TTableCreateInfo info;
  info.Fields = {Field("I", dtSmallInt), Field("B", dtBlob)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  auto c = Make("T", info);
  const auto head = [&](uint16_t n) { return Header(n); };
  const auto withI = [&](uint8_t type = dtSmallInt, uint16_t size = 2) {
    TBytes b = head(1);
    b.U8(type).U16(size).U8(0).Short("I");
    return b;
  };
  const auto withIB = [&] {
    TBytes b = head(2);
    b.U8(dtSmallInt).U16(2).U8(0).Short("I").U8(dtBlob).U16(8).U8(0).Short("B");
    return b;
  };
  // The cases run in the order a block is read: signature, version, field count, descriptors,
  // values. Each block is valid up to the fault it names, so the text tells which step refused it.
  // In "cut BLOB data", for example, the length says 5 and 3 bytes follow.
  const struct {
    const char* what;
    std::vector<uint8_t> block;
    const char* failure;
  } cases[] = {
      {"short signature", std::vector<uint8_t>(15, 0), "Invalid signature in stream data"},
      {"short version", TBytes().Bytes(Digest(DefaultEngineSignature)).U32(0).Data,
       "Invalid engine version number in stream data"},
      {"no field count", TBytes().Bytes(Digest(DefaultEngineSignature)).I64(40500).U8(0).Data,
       "Invalid field count in stream data"},
      {"1025 fields", head(1025).Data, "Invalid field count in stream data"},
      {"no fields but bytes", head(0).U8(1).Data, "Invalid field count in stream data"},
      {"cut descriptor", head(1).U8(dtSmallInt).U16(2).U8(0).U8(5).Text("I").Data,
       "Invalid field definitions in stream data"},
      {"value wider than its buffer", withI(dtString, 600).Data, "Invalid field definitions in stream data"},
      {"unknown field", head(1).U8(dtSmallInt).U16(2).U8(0).Short("Nope").Data, "code 9985"},
      {"cut value", withI().U8(1).U8(7).Data, "Invalid data value in stream data"},
      {"BLOB value for a plain field", withI(dtBlob, 8).U8(1).U32(2).U16(7).Data, "Invalid data value in stream data"},
      {"plain value for a BLOB field", head(1).U8(dtInteger).U16(4).U8(0).Short("B").U8(1).U32(1).Data,
       "Invalid data value in stream data"},
      {"out of range", withI(dtInteger, 4).U8(1).U32(70000).Data, "Invalid data value in stream data"},
      {"no flag", withIB().U8(1).U16(1).Data, "Invalid NULL byte in stream data"},
      {"cut BLOB size", withIB().U8(0).U8(1).U16(1).Data, "Invalid BLOB field size in stream data"},
      {"cut BLOB data", withIB().U8(0).U8(1).U32(5).Text("abc").Data, "Invalid BLOB data value in stream data"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(LoadFailure(*c, k.block), k.failure) << k.what;
    // A refusal in the middle of a record must also release the BLOBs already opened for it.
    EXPECT_EQ(c->GetOpenBlobCount(), 0u) << k.what;
  }
  // All cases share one cursor, so a record left behind by any of them would show here.
  EXPECT_EQ(Count(*c), 0);

  // Records before the bad one stay.
  TBytes b = withIB();
  b.U8(1).U16(1).U8(1).U32(2).Text("xy");
  // The length claims 9 bytes but only the 5 of "short" follow, so the second record fails after
  // the first was appended.
  b.U8(1).U16(2).U8(1).U32(9).Text("short");
  EXPECT_EQ(LoadFailure(*c, b.Data), "Invalid BLOB data value in stream data");
  EXPECT_EQ(Count(*c), 1);
  EXPECT_EQ(c->GetOpenBlobCount(), 0u);

  // No descriptors follow, so the load fails at the first of them and not at the count, as 1025
  // does above.
  TBytes most = head(1024);
  EXPECT_EQ(LoadFailure(*c, most.Data), "Invalid field definitions in stream data") << "1024 is a count it accepts";
}

TEST_F(TableStreamTest, EmptyBlocksAndProgress) {
  TTableCreateInfo info;
  info.Fields = {Field("I", dtInteger), Field("B", dtBlob)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  auto c = Make("T", info);
  TProgressLog log;
  log.Attach(*c);
  // A null block with a size of zero or less is no error: it reports 100 once and adds nothing.
  c->LoadFromStream(nullptr, 0, false);
  c->LoadFromStream(nullptr, -5, false);
  EXPECT_EQ(log.Percents, (std::vector<uint16_t>{100, 100}));

  log.Percents.clear();
  std::vector<uint8_t> empty;
  c->SaveToStream(empty, false);
  EXPECT_EQ(log.Percents, (std::vector<uint16_t>{100}));
  TBytes header = Header(2);
  header.U8(dtInteger).U16(4).U8(0).Short("I").U8(dtBlob).U16(8).U8(0).Short("B");
  EXPECT_EQ(empty, header.Data) << "no records: the header and descriptors alone";
  log.Percents.clear();
  c->LoadFromStream(empty.data(), static_cast<int32_t>(empty.size()), false);
  EXPECT_EQ(log.Percents, (std::vector<uint16_t>{100}));

  // 40 records in steps of at least 5 percent.
  TBytes block = header;
  // Each record is 6 bytes: a flag and four bytes for I, then a zero flag for B. One record is 2.5
  // percent of the 40.
  for (int i = 1; i <= 40; ++i) block.U8(1).U32(static_cast<uint32_t>(i)).U8(0);
  log.Percents.clear();
  c->LoadFromStream(block.Data.data(), static_cast<int32_t>(block.Data.size()), false);
  EXPECT_EQ(Count(*c), 40);
  ASSERT_FALSE(log.Percents.empty());
  EXPECT_EQ(log.Percents.back(), 100);
  // The last step is left out, since the closing 100 may come less than 5 after the report before
  // it.
  for (size_t i = 1; i + 1 < log.Percents.size(); ++i) EXPECT_GE(log.Percents[i], log.Percents[i - 1] + 5);

  // A filter: only the records it lets through are saved.
  log.Percents.clear();
  const uint32_t h = c->AddFilter("I <= 2");
  c->ActivateFilter(h);
  std::vector<uint8_t> two;
  c->SaveToStream(two, false);
  // Two records of 6 bytes each: flag and integer are 5, the null flag of B is 1.
  EXPECT_EQ(two.size(), header.Data.size() + 2 * (5 + 1));
  // The percentages count the 2 records that pass the filter and not the 40 in the table, hence 50
  // after the first.
  EXPECT_EQ(log.Percents, (std::vector<uint16_t>{50, 100}));
}

}  // namespace
