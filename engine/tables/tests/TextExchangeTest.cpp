// Delimited text export and import: the exact bytes written, every line rule of the import,
// each refusal with its text, code page 932 values whose trail byte is a backslash or the
// delimiter, lines longer than a read chunk, and an export read back by the import.
#include "engine/core/DateTimeTexts.h"
#include "engine/tables/ExchangeSupport.h"
#include "engine/tables/tests/ExchangeTestSupport.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/text/Cp932.h"

namespace {

using namespace cursortest;
using namespace exchangetest;

// I INTEGER, S STRING(20) default "dflt", N FLOAT, D DATE, B BLOB, W SMALLINT.
TTableCreateInfo Lines() {
  TTableCreateInfo info;
  TFieldDefinition s = Field("S", dtString, 20);
  s.DefaultValue = "dflt";
  info.Fields = {Field("I", dtInteger), s, Field("N", dtFloat), Field("D", dtDate), Field("B", dtBlob),
                 Field("W", dtSmallInt)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  return info;
}

class TextExchangeTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    c = Make("Lines", Lines());
    path = dir / "data.txt";
  }

  std::vector<const TFieldDefinition*> Columns(std::initializer_list<const char*> names) {
    std::vector<const TFieldDefinition*> list;
    for (const char* n : names) list.push_back(n == nullptr ? nullptr : &c->FindField(n));
    return list;
  }

  int32_t Import(const std::string& text, std::initializer_list<const char*> names = {"I", "S", "N", "D", "B", "W"},
                 bool withHeaders = false, char delimiter = ',') {
    WriteFile(path, text);
    return c->ImportTable(path, delimiter, Columns(names), "yyyy/mm/dd", "hh:nn:ss", ',', withHeaders, false);
  }

  // The 11309 detail an import raises, or "code N" for another code, or "" when none.
  std::string ImportFailure(const std::string& text, std::initializer_list<const char*> names = {"I", "S"},
                            bool withHeaders = false) {
    std::array<std::string, EngineErrorContextCount> context;
    const uint16_t code = Raised([&] { Import(text, names, withHeaders); }, nullptr, &context);
    if (code == 0) return "";
    return code == VARURU_IMPORTERROR ? context[6] : "code " + std::to_string(code);
  }

  // "I|S" of every record in order.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    TRow row(*c);
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0)
      rows.push_back((row.IsNull("I") ? std::string("-") : std::to_string(row.GetInt("I"))) + "|" +
                     (row.IsNull("S") ? std::string("-") : row.GetStr("S")));
    return rows;
  }

  void Add(int32_t i, const std::string& s) {
    TRow row(*c);
    row.Init();
    row.Int("I", i).Str("S", s);
    c->AppendRecord(row.Data());
  }

  std::unique_ptr<TDataCursor> c;
  std::string path;
};

TEST_F(TextExchangeTest, ExportWritesTheLineFormatExactly) {
  TRow row(*c);
  row.Init();
  row.Int("I", -5).Str("S", "say \"hi\", ok");
  SetRaw(*c, row.Data(), 3, Stored(dtFloat, 8, 0, "2.5"));
  SetRaw(*c, row.Data(), 4, Stored(dtDate, 4, 0, "2024-05-06"));
  PutBlobBytes(*c, row.Data(), 5, "never written");
  SetRaw(*c, row.Data(), 6, Stored(dtSmallInt, 2, 0, "7"));
  c->AppendRecord(row.Data());
  row.Clear();
  c->AppendRecord(row.Data());

  TProgressLog log;
  log.Attach(*c);
  const auto all = Columns({"I", "S", "N", "D", "B", "W"});
  EXPECT_EQ(c->ExportTable(path, ';', all, "yyyy/mm/dd", "hh:nn:ss", ',', true, false), 2);
  EXPECT_EQ(FileBytes(path),
            "I;S;N;D;B;W\r\n"
            "-5;\"say \"\"hi\"\", ok\";2,5;2024/05/06;;7\r\n"
            ";;;;;\r\n");
  EXPECT_EQ(log.Percents, (std::vector<uint16_t>{50, 100}));

  // Without headers, fewer columns in another order.
  EXPECT_EQ(c->ExportTable(path, ',', Columns({"W", "I"}), "", "", '.', false, false), 2);
  EXPECT_EQ(FileBytes(path), "7,-5\r\n,\r\n");

  // Nothing visible: the header alone, or an empty file.
  c->SetRange(false, nullptr, 0, nullptr, 0);
  const uint32_t none = c->AddFilter("I = 1000");
  c->ActivateFilter(none);
  EXPECT_EQ(c->ExportTable(path, ',', Columns({"I"}), "", "", '.', true, false), 0);
  EXPECT_EQ(FileBytes(path), "I\r\n");
  EXPECT_EQ(c->ExportTable(path, ',', Columns({"I"}), "", "", '.', false, false), 0);
  EXPECT_EQ(FileBytes(path), "");

  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { c->ExportTable(path, ',', {}, "", "", '.', true, false); }, nullptr, &context),
            VARURU_EXPORTERROR);
  EXPECT_EQ(context[6], "No fields specified for export data");
}

// An export whose lines the drive does not take reports the write error, never a count: a
// write refused on the way (a full local disk), or the lines refused only when they are taken
// to the device (a network drive that stores a file at its close).
TEST_F(TextExchangeTest, AnExportTheDriveRefusesReportsTheWriteError) {
  Add(1, "one");
  Add(2, "two");
  struct TRefusal {
    std::string Path;
    static uint32_t Flush(void* context, std::string_view path, bool) {
      return path == static_cast<TRefusal*>(context)->Path ? os::ERROR_DISK_FULL : 0;
    }
  } refusal{path};
  TWriteFault write;
  const struct {
    const char* Why;
    std::function<void()> Arm;
  } cases[] = {
      {"a write refused", [&] { write = TWriteFault{1, 0}; os::SetWriteFaultHook(TWriteFault::Hook, &write); }},
      {"the flush refused", [&] { os::SetFlushFaultHook(TRefusal::Flush, &refusal); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Why);
    k.Arm();
    std::string message;
    const uint16_t code =
        Raised([&] { c->ExportTable(path, ',', Columns({"I", "S"}), "", "", '.', false, false); }, &message);
    os::SetWriteFaultHook(nullptr, nullptr);
    os::SetFlushFaultHook(nullptr, nullptr);
    EXPECT_EQ(code, VARURU_WRITEERR);
    EXPECT_NE(message.find(path), std::string::npos) << message;
  }
  EXPECT_EQ(c->ExportTable(path, ',', Columns({"I", "S"}), "", "", '.', false, false), 2);
}

// An export file named like a file of another table, closed, is refused as it is when that
// table is open, and the table keeps its records.
TEST_F(TextExchangeTest, AnExportOverAFileOfTheDatabaseIsRefused) {
  Add(1, "one");
  Make("Other", Lines(), false);
  {
    auto other = OpenCursor("Other");
    TRow row(*other);
    row.Init();
    row.Int("I", 7);
    other->AppendRecord(row.Data());
  }
  for (const char* ext : {".dat", ".idx"}) {
    SCOPED_TRACE(ext);
    const std::string file = dir / ("Other" + std::string(ext));
    const std::string before = FileBytes(file);
    std::string message;
    EXPECT_EQ(Raised([&] { c->ExportTable(file, ',', Columns({"I"}), "", "", '.', false, false); }, &message),
              VARURU_OSEACCES);
    EXPECT_EQ(message, "VARURU Engine Error # 11013 Access denied to table '" + file + "'");
    EXPECT_EQ(FileBytes(file), before);
  }
  EXPECT_EQ(OpenCursor("Other")->GetRecordCount(), 1);
}

TEST_F(TextExchangeTest, ImportFollowsTheLineRules) {
  TProgressLog log;
  log.Attach(*c);
  // Quotes of both kinds, an empty column (the default stays), a blank line, a line of
  // delimiters only, a BLOB column, and a last line without its line end.
  std::array<std::string, EngineErrorContextCount> context;
  int32_t n = 0;
  EXPECT_EQ(Raised(
                [&] {
                  n = Import(
                      "1,'It''s',\"2,5\",2024/05/06,blob text,-3\r\n"
                      "2,,,,,\r\n"
                      "\r\n"
                      ",,\r\n"
                      "  3,\"say \"\"hi\"\"\"\r\n"
                      "4,last");
                },
                nullptr, &context),
            0)
      << context[4];
  EXPECT_EQ(n, 5);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|It's", "2|dflt", "-|dflt", "3|say \"hi\"", "4|last"}));
  EXPECT_EQ(log.Percents, (std::vector<uint16_t>{100}));
  TRow row(*c);
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  bool isNull = true;
  EXPECT_EQ(GetRaw(*c, row.Data(), 3, isNull), Stored(dtFloat, 8, 0, "2.5"));
  EXPECT_EQ(GetRaw(*c, row.Data(), 4, isNull), Stored(dtDate, 4, 0, "2024-05-06"));
  EXPECT_EQ(GetRaw(*c, row.Data(), 6, isNull), Stored(dtSmallInt, 2, 0, "-3"));
  GetRaw(*c, row.Data(), 5, isNull);
  EXPECT_TRUE(isNull) << "a BLOB column imports as null";

  // A skipped column, and a header line that names the columns in its own order.
  EXPECT_EQ(Import("9,skipped,x\r\n", {"I", nullptr, "S"}), 1);
  // A line whose one value lies in a skipped column has no values: no record.
  EXPECT_EQ(Import("skipped\r\nskipped", {nullptr, "S"}), 0);
  EXPECT_EQ(Import("S,,I\r\nhead,ignored,10\r\n", {}, true), 1);
  EXPECT_EQ(Rows().back(), "10|head");
  EXPECT_EQ(Rows()[5], "9|x");

  log.Percents.clear();
  EXPECT_EQ(Import(""), 0);
  EXPECT_EQ(log.Percents, (std::vector<uint16_t>{100})) << "an empty file reports 100";
}

TEST_F(TextExchangeTest, ImportRefusalsKeepTheRecordsBeforeThem) {
  const struct {
    const char* what;
    std::string text;
    std::initializer_list<const char*> names;
    bool headers;
    const char* failure;
  } cases[] = {
      {"carriage return alone",
       "1,a\r2,b\r\n",
       {"I", "S"},
       false,
       "Missing line feed after carriage return in import data"},
      {"too many columns", "1,a,b\r\n", {"I", "S"}, false, "Invalid number of fields in import data"},
      {"not a number", "x1,a\r\n", {"I", "S"}, false, "Invalid data value in import data"},
      {"beyond a small integer", "1,a,70000\r\n", {"I", "S", "W"}, false, "Invalid data value in import data"},
      {"unclosed quote", "1,\"abc\r\n", {"I", "S"}, false, "Missing double quote after 'abc' in import data"},
      {"zero byte",
       std::string("1,a\r\n2,b\0c\r\n3,d\r\n", 15),
       {"I", "S"},
       false,
       "Embedded NULL (0x00) found in import data"},
      {"no fields", "1\r\n", {}, false, "No fields specified for import data"},
      {"blank header", "\r\n1,a\r\n", {}, true, "No fields specified for import data"},
      {"header of delimiters", ",,\r\n1,a\r\n", {}, true, "No fields specified for import data"},
      {"unknown header name", "I,Nope\r\n", {}, true, "code 9985"},
  };
  for (const auto& k : cases) EXPECT_EQ(ImportFailure(k.text, k.names, k.headers), k.failure) << k.what;
  EXPECT_EQ(Rows(), std::vector<std::string>{}) << "no line before a refusal in these";

  EXPECT_EQ(ImportFailure("1,a\r\n2,b\r\nbad,c\r\n4,d\r\n"), "Invalid data value in import data");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|a", "2|b"}));
}

TEST_F(TextExchangeTest, ImportLeavesTheCursorOnTheLastRecordAppended) {
  TTableCreateInfo info = Lines();
  info.Indexes.push_back(Index("ByS", {2}));
  auto k = Make("Keyed", info);
  k->SetIndexName("ByS");
  const auto columns = std::vector<const TFieldDefinition*>{&k->FindField("I"), &k->FindField("S")};
  const auto import = [&](const std::string& text) {
    WriteFile(path, text);
    return k->ImportTable(path, ',', columns, "", "", '.', false, false);
  };
  // "S bof eof" of the record the cursor stands on, then of the one after it.
  const auto where = [&] {
    TRow row(*k);
    std::string at = k->GetCurrentRecord(row.Data(), false) == 0 ? row.GetStr("S") : "none";
    at += std::string(k->IsBof() ? " bof" : "") + (k->IsEof() ? " eof" : "");
    at += " > " + (k->GetNextRecord(row.Data()) == 0 ? row.GetStr("S") : std::string("end"));
    return at;
  };

  // Over several chunks with progress reports between them; the last line sorts in the middle.
  std::string text;
  for (int i = 0; i < 4000; ++i) text += std::to_string(i) + ",k" + std::to_string(10000 + (i * 7919) % 4000) + "\r\n";
  EXPECT_EQ(import(text), 4000);
  EXPECT_EQ(where(), "k10081 > k10082");

  // From before the first record: BOF stays only while every record appended comes first.
  k->SetToBegin();
  EXPECT_EQ(import("1,a2\r\n2,a1\r\n"), 2);
  EXPECT_EQ(where(), "none bof > a1") << "before the first record, a1";
  k->SetToBegin();
  EXPECT_EQ(import("3,zz\r\n4,a0\r\n"), 2);
  EXPECT_EQ(where(), "a0 > a1");

  // A refused line leaves the cursor on the record of the line before it.
  k->SetToEnd();
  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { import("5,k11000x\r\n6,k11000y\r\nbad,k0\r\n"); }, nullptr, &context),
            VARURU_IMPORTERROR);
  EXPECT_EQ(where(), "k11000y > k11001");
}

TEST(TextExchangeValues, IntegerTextsConvertAsTheStringConversionDoes) {
  // The reference: the engine's integer syntax and range test, then ConvertValue.
  const struct {
    uint8_t type;
    uint16_t size;
    bool (*valid)(std::string_view);
  } targets[] = {{dtSmallInt, 2, IsValidSmallIntText},
                 {dtInteger, 4, IsValidIntegerText},
                 {dtWord, 2, IsValidWordText},
                 {dtLargeInt, 8, IsValidLargeIntText}};
  const char* texts[] = {"0",          "-0",          "007",         "-1",          "32767",
                         "32768",      "-32768",      "-32769",      "65535",       "65536",
                         "2147483647", "2147483648",  "-2147483648", "-2147483649", "999999999999999999",
                         "-999999999999999999", "9223372036854775807", "-9223372036854775808",
                         "9223372036854775808", "1 ", " 1", "+5", "-", "", "12a", "$10", "0x10", "--1"};
  for (const auto& t : targets) {
    TFieldDefinition field;
    field.DataType = t.type;
    field.DataSize = t.size;
    for (const char* text : texts) {
      const std::string_view s(text);
      std::vector<uint8_t> expected(kConvertBufferSize, 0), got(kConvertBufferSize, 0);
      std::copy(s.begin(), s.end(), expected.begin());
      std::copy(s.begin(), s.end(), got.begin());
      const auto size = static_cast<uint16_t>(s.size());
      const bool ok = t.valid(s) && ConvertValue(dtString, size, 0, t.type, t.size, 0, expected.data());
      EXPECT_EQ(ConvertToField(dtString, size, 0, field, got.data()), ok) << int(t.type) << " '" << text << "'";
      if (ok) {
        EXPECT_EQ(got, expected) << int(t.type) << " '" << text << "'";
      }
    }
  }
}

TEST(TextExchangeValues, DecimalTextsConvertAsTheNumberConversionDoes) {
  // The plain ones, which take the short way, first.
  const char* texts[] = {"0",   "-0",  "-0.0",  "1.5", "0.1", "-123.456", "007.50", "12345678901234567890.123456789",
                         "1,5", "1.",  ".5",    "-.5", "1.2.3", "1e5",    " 1.5",   "1.5 ",
                         "+1.5", "-",  "",      "1-2"};
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  all.push_back(std::string(330, '9'));          // beyond the double range
  all.push_back("0." + std::string(340, '0') + "1");  // below it
  for (const char separator : {'.', ',', '-', 'e'}) {
    for (const std::string& text : all) {
      std::vector<char> expected(ValueTextBufferSize, 0), got(ValueTextBufferSize, 0);
      std::copy(text.begin(), text.end(), expected.begin());
      std::copy(text.begin(), text.end(), got.begin());
      const bool ok = ImportTextToNumber(expected.data(), dtFloat, 0, separator);
      const bool fast = PlainDecimalToFloat(got.data(), separator);
      if (separator == '.' && &text - all.data() < 8) {
        EXPECT_TRUE(fast) << text;
      }
      if (fast) {
        EXPECT_TRUE(ok) << separator << " '" << text << "'";
        EXPECT_EQ(got, expected) << separator << " '" << text << "'";
      } else {
        EXPECT_EQ(std::string(got.data()), text) << "untouched: " << separator << " '" << text << "'";
      }
    }
  }
}

TEST(TextExchangeValues, PlainTextsGoIntoTheFieldAsTheGeneralConversionPutsThem) {
  const std::string kana = mbcs::Utf8ToCp932("ab日本").value();  // 2 + 2 + 2 bytes
  const struct {
    uint8_t type;
    uint16_t size;
    uint8_t subType;
    std::string text;
    bool fast;  // the plain form is taken; otherwise the general path decides
  } cases[] = {
      {dtInteger, 4, 0, "123", true},
      {dtInteger, 4, 0, "-2147483648", true},
      {dtInteger, 4, 0, "2147483648", false},  // out of range: refused by the general path
      {dtSmallInt, 2, 0, "-32768", true},
      {dtWord, 2, 0, "-1", false},
      {dtLargeInt, 8, 0, "-999999999999999999", true},
      {dtInteger, 4, 0, "1 ", false},
      {dtFloat, 8, 0, "-123.456", true},
      {dtFloat, 8, 0, "1e5", false},
      {dtString, 20, 0, "hello", true},
      {dtString, 20, 0, "", true},
      {dtString, 3, 0, "abcdef", true},  // cut to the size
      {dtString, 5, 0, kana, true},      // cut before the character the size splits
      {dtString, 4, 0, kana, true},
      {dtString, 20, stWideString, "ab", false},
      {dtDate, 4, 0, "2024-01-02", false},
  };
  for (const auto& c : cases) {
    TFieldDefinition field;
    field.DataType = c.type;
    field.DataSize = c.size;
    field.SubType = c.subType;
    std::vector<uint8_t> got(kConvertBufferSize, 0xEE), expected(kConvertBufferSize, 0);
    const bool fast = PlainTextToField(c.text, field, '.', got.data());
    EXPECT_EQ(fast, c.fast) << int(c.type) << " '" << c.text << "'";
    if (!fast) continue;
    std::copy(c.text.begin(), c.text.end(), expected.begin());
    const bool ok = c.type == dtFloat
                        ? ImportTextToNumber(reinterpret_cast<char*>(expected.data()), dtFloat, 0, '.')
                        : ConvertToField(dtString, static_cast<uint16_t>(c.text.size()), 0, field, expected.data());
    ASSERT_TRUE(ok) << int(c.type) << " '" << c.text << "'";
    // What the field takes: a number's bytes, a string up to its terminator.
    const size_t bytes =
        c.type == dtString ? std::strlen(reinterpret_cast<const char*>(expected.data())) + 1 : c.size;
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + bytes, got.begin()))
        << int(c.type) << " '" << c.text << "'";
  }
}

TEST_F(TextExchangeTest, LongLinesAndChunksAreParsedWhole) {
  // 3000 lines over several 64 KiB chunks, the first longer than a whole chunk.
  std::string text = "0,\"" + std::string(70000, 'x') + "\"\r\n";
  for (int i = 1; i < 3000; ++i) text += std::to_string(i) + ",'" + std::string(40, 'a' + i % 26) + "'\r\n";
  EXPECT_EQ(Import(text, {"I", "S"}), 3000);
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 3000u);
  EXPECT_EQ(rows[0], "0|" + std::string(20, 'x'));
  EXPECT_EQ(rows[2999], "2999|" + std::string(20, 'a' + 2999 % 26));
}

// The export quotes a string holding a line break; where a 64 KiB chunk ends just after the
// break inside the quotes, the value is carried whole into the next chunk.
TEST_F(TextExchangeTest, ALineBreakInsideQuotesDoesNotEndAChunk) {
  // The quoted value's line feed is the chunk's byte 65530; its line ends after the chunk.
  std::string text = "0,\"" + std::string(65519, 'p') + "\"\r\n";
  text += "1,\"a\r\nb, \"\"c\"\"\"\r\n";
  ASSERT_EQ(text.find("a\r\n") + 2, 65530u);
  for (int i = 2; i < 100; ++i) text += std::to_string(i) + ",z\r\n";
  EXPECT_EQ(ImportFailure(text), "");
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[1], "1|a\r\nb, \"c\"");
  EXPECT_EQ(rows[99], "99|z");
}

TEST_F(TextExchangeTest, AnImportInATransactionGoesWithIt) {
  // Over several chunks: the cache keeps every record until the transaction ends.
  std::string text;
  for (int i = 0; i < 6000; ++i) text += std::to_string(i) + ",name" + std::to_string(i) + "\r\n";
  db->StartTransaction();
  EXPECT_EQ(Import(text, {"I", "S"}), 6000);
  db->RollbackTransaction();
  EXPECT_EQ(Rows().size(), 0u);
  db->StartTransaction();
  EXPECT_EQ(Import(text, {"I", "S"}), 6000);
  db->CommitTransaction(false, true);
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 6000u);
  EXPECT_EQ(rows[0], "0|name0");
  EXPECT_EQ(rows[5999], "5999|name5999");
}

TEST_F(TextExchangeTest, CodePage932ValuesSurviveExportAndImport) {
  // 0x95 0x5C (a trail byte that is a backslash) and 0x81 0x7C (a trail byte that is '|').
  const std::string hyou = "\x95\x5C";
  const std::string minus = "\x81\x7C";
  EXPECT_EQ(Import("1|" + hyou + minus + "x|2\r\n", {"I", "S", "N"}, false, '|'), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|" + hyou + minus + "x"}));

  Add(2, "a\"" + minus + "\"" + hyou);
  Add(3, "z");
  const auto all = Columns({"I", "S", "N", "D", "W"});
  EXPECT_EQ(c->ExportTable(path, '|', all, "dd.mm.yyyy", "hh:nn:ss", ',', true, false), 3);
  auto copy = Make("Copy", Lines());
  const int32_t n = copy->ImportTable(path, '|', {}, "dd.mm.yyyy", "hh:nn:ss", ',', true, false);
  EXPECT_EQ(n, 3);
  std::vector<uint8_t> a, b;
  c->SaveToStream(a, false);
  copy->SaveToStream(b, false);
  EXPECT_EQ(a, b) << "export then import reproduces the values";
}

}  // namespace

namespace {

TEST_F(TextExchangeTest, EveryTypeReadsBackAsExported) {
  // Every non-BLOB type at its edges, under several delimiters and patterns; BLOBs come back null.
  auto all = Make("All", AllTypes());
  const struct {
    const char *s, *d, *l, *i16, *i32, *f, *n, *t, *ts, *w, *li;
  } rows[] = {
      {"ab\"c", "2024-05-06", "TRUE", "-7", "123456", "2.5", "12.34", "12:34:56", "2024-05-06 01:02:03", "65535",
       "-9000000000"},
      {"x,y;z", "0001-01-01", "FALSE", "-32768", "-2147483648", "-0.125", "-99.99", "00:00:00.001",
       "1999-12-31 23:59:59.999", "0", "9223372036854775807"},
      {"'q'", "9999-12-31", "TRUE", "32767", "2147483647", "1E300", "0.01", "23:59:59.999", "2000-02-29 12:00:00", "1",
       "-9223372036854775808"},
      {" \x95\x5C", "2000-02-29", "FALSE", "0", "0", "123456789.125", "-0.01", "12:00:00", "2024-01-01 00:00:00", "2",
       "0"}};
  for (const auto& r : rows) {
    TRow row(*all);
    row.Init();
    SetRaw(*all, row.Data(), 1, Stored(dtString, 6, 0, r.s));
    SetRaw(*all, row.Data(), 2, Stored(dtDate, 4, 0, r.d));
    PutBlobBytes(*all, row.Data(), 3, "blob");
    SetRaw(*all, row.Data(), 4, Stored(dtBoolean, 2, 0, r.l));
    SetRaw(*all, row.Data(), 5, Stored(dtSmallInt, 2, 0, r.i16));
    SetRaw(*all, row.Data(), 6, Stored(dtInteger, 4, 0, r.i32));
    SetRaw(*all, row.Data(), 7, Stored(dtFloat, 8, 0, r.f));
    SetRaw(*all, row.Data(), 8, Stored(dtBCD, 34, 2, r.n));
    SetRaw(*all, row.Data(), 9, {0x41, 0x42, 0x43});
    SetRaw(*all, row.Data(), 10, Stored(dtTime, 4, 0, r.t));
    SetRaw(*all, row.Data(), 11, Stored(dtTimeStamp, 8, 0, r.ts));
    SetRaw(*all, row.Data(), 12, Stored(dtWord, 2, 0, r.w));
    SetRaw(*all, row.Data(), 13, Stored(dtLargeInt, 8, 0, r.li));
    PutBlobBytes(*all, row.Data(), 14, "memo");
    all->AppendRecord(row.Data());
  }
  TRow empty(*all);
  empty.Clear();
  all->AppendRecord(empty.Data());
  std::vector<const TFieldDefinition*> fields;
  for (uint16_t n = 1; n <= all->GetFieldCount(); ++n) fields.push_back(&all->GetCursorFieldDefinition(n));

  const struct {
    char delimiter;
    const char* date;
    const char* time;
  } formats[] = {{',', "yyyy-mm-dd", "hh:nn:ss.zzz"}, {';', "dd/mm/yyyy", "hh:mm:ss.zzz ampm"},
                 {'\t', "m.d.yyyy", "h:nn:ss.zzz AMPM"}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.date);
    ASSERT_EQ(all->ExportTable(path, f.delimiter, fields, f.date, f.time, '.', true, false), 5);
    auto copy = Make("Copy", AllTypes());
    std::array<std::string, EngineErrorContextCount> context;
    int32_t n = 0;
    ASSERT_EQ(Raised([&] { n = copy->ImportTable(path, f.delimiter, {}, f.date, f.time, '.', true, false); }, nullptr,
                     &context),
              0)
        << context[6] << "\n" << FileBytes(path);
    EXPECT_EQ(n, 5);
    TRow a(*all), b(*copy);
    all->SetToBegin();
    copy->SetToBegin();
    for (int record = 1; all->GetNextRecord(a.Data()) == 0; ++record) {
      ASSERT_EQ(copy->GetNextRecord(b.Data()), 0);
      for (uint16_t field = 1; field <= all->GetFieldCount(); ++field) {
        bool nullA = false, nullB = false;
        const auto valueA = GetRaw(*all, a.Data(), field, nullA);
        const auto valueB = GetRaw(*copy, b.Data(), field, nullB);
        const bool blob = all->GetCursorFieldDefinition(field).DataType == dtBlob;
        EXPECT_EQ(nullB, nullA || blob) << "record " << record << ", " << all->GetCursorFieldDefinition(field).Name;
        if (!nullA && !blob) {
          EXPECT_EQ(valueB, valueA) << "record " << record << ", " << all->GetCursorFieldDefinition(field).Name;
        }
      }
    }
    copy->CloseCursor();
    copy->DeleteTable();
  }
}

TEST_F(TextExchangeTest, AValueCutToItsLongestLengthKeepsWholeCharacters) {
  // 'a' and 300 double-byte characters: byte 512 is the trail byte of the 256th character.
  TTableCreateInfo info;
  info.Fields = {Field("I", dtInteger), Field("S", dtString, 512)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  auto wide = Make("Wide", info);
  std::string value = "a";
  for (int i = 0; i < 300; ++i) value += "\x95\x5C";  // 表, its trail byte a backslash
  WriteFile(path, "1,\"" + value + "\"\r\n2," + value + "\r\n");
  const std::vector<const TFieldDefinition*> all{&wide->FindField("I"), &wide->FindField("S")};
  EXPECT_EQ(wide->ImportTable(path, ',', all, "", "", '.', false, false), 2);
  TRow row(*wide);
  wide->SetToBegin();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(wide->GetNextRecord(row.Data()), 0);
    EXPECT_EQ(row.GetStr("S"), value.substr(0, 511)) << "quoted and unquoted";
  }
}

TEST_F(TextExchangeTest, TimesReadBackAsWritten) {
  // The morning and afternoon markers an "ampm" pattern writes are the locale's (午前, 午後);
  // "nn" writes the minutes.
  TTableCreateInfo info;
  info.Fields = {Field("I", dtInteger), Field("T", dtTime), Field("TS", dtTimeStamp)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  auto times = Make("Times", info);
  const struct {
    const char* time;
    const char* stamp;
  } values[] = {{"00:00:00", "1999-12-31 23:59:59"}, {"12:30:00.250", "2024-05-06 00:00:01"},
                {"13:04:05.678", "2024-05-06 12:00:00"}};
  int32_t i = 0;
  for (const auto& v : values) {
    TRow row(*times);
    row.Init();
    row.Int("I", ++i);
    SetRaw(*times, row.Data(), 2, Stored(dtTime, 4, 0, v.time));
    SetRaw(*times, row.Data(), 3, Stored(dtTimeStamp, 8, 0, v.stamp));
    times->AppendRecord(row.Data());
  }
  const std::vector<const TFieldDefinition*> all{&times->FindField("I"), &times->FindField("T"),
                                                 &times->FindField("TS")};
  const struct {
    const char* pattern;
    const char* firstLine;
  } patterns[] = {
      {"hh:mm:ss.zzz ampm", "1,12:00:00.000 \x8C\xDF\x91\x4F,1999-12-31 11:59:59.000 \x8C\xDF\x8C\xE3\r\n"},
      {"hh:nn:ss.zzz", "1,00:00:00.000,1999-12-31 23:59:59.000\r\n"},
      {"h.nn.ss.zzz AMPM", "1,12.00.00.000 \x8C\xDF\x91\x4F,1999-12-31 11.59.59.000 \x8C\xDF\x8C\xE3\r\n"},
  };
  for (const auto& p : patterns) {
    SCOPED_TRACE(p.pattern);
    ASSERT_EQ(times->ExportTable(path, ',', all, "yyyy-mm-dd", p.pattern, '.', false, false), 3);
    const std::string text = FileBytes(path);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), p.firstLine);
    auto copy = Make("TimesCopy", info);
    std::array<std::string, EngineErrorContextCount> context;
    int32_t n = 0;
    EXPECT_EQ(Raised([&] { n = copy->ImportTable(path, ',', all, "yyyy-mm-dd", p.pattern, '.', false, false); },
                     nullptr, &context),
              0)
        << context[6];
    EXPECT_EQ(n, 3);
    std::vector<uint8_t> a, b;
    times->SaveToStream(a, false);
    copy->SaveToStream(b, false);
    EXPECT_EQ(a, b) << "export then import reproduces the times";
    copy->CloseCursor();
    copy->DeleteTable();
  }
}

}  // namespace
