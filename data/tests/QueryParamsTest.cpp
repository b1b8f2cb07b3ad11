// The statement scanner, the parameter objects and the parameter block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/DataMessages.h"
#include "data/VaruruParams.h"
#include "data/tests/DataTestSupport.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/sql/QueryParamBlock.h"
#include "platform/classlib/Bcd.h"
#include "platform/classlib/Params.h"
#include "platform/classlib/StringList.h"
#include "platform/dataset/DataSetMessages.h"

namespace {

using datatest::ErrorOf;

// One row of the scanner's table: a text and what ScanAll must collect from it. Params runs on
// over all statements of the text, without marking where one ends.
struct TScanCase {
  const char* Name;
  std::string Sql;
  std::vector<std::string> Statements;  // in order
  std::vector<std::string> Params;      // of every statement, in order
};

// Scans every statement of sql, collecting the parameter names of each.
void ScanAll(const std::string& sql, std::vector<std::string>& statements, std::vector<std::string>& names) {
  // One list serves all statements in turn, so the names are copied out right after each scan.
  TVARURUParams params;
  // Positions count from 1, so the text is used up once position is greater than its size. An
  // empty text yields no statement at all.
  size_t position = 1;
  while (position <= sql.size()) {
    std::string statement;
    const size_t before = position;
    ParseSQLParams(&params, sql, position, statement, true);
    // A scan that did not advance would loop forever. The assertion leaves just this helper, which
    // has to return void for that; the caller still compares what was collected.
    ASSERT_GT(position, before);
    statements.push_back(statement);
    for (int i = 0; i < params.Count(); ++i) names.push_back(params.Items(i)->Name());
  }
}

TEST(QueryScannerTest, Cases) {
  // 表 is 0x95 0x5C and ソ 0x83 0x5C; 倭 0x98 0x5D, 榛 0x9E 0x5B hold "]" and "[" as trail bytes.
  const std::string hyo = "\x95\x5C";
  const std::string so = "\x83\x5C";
  // A scanner that went byte by byte would take this 0x5D for the closing bracket and cut the name
  // after a lone lead byte.
  const std::string wa = "\x98\x5D";
  const std::string shin = "\x9E\x5B";
  // A parameter becomes "?" and its name loses the quotes or brackets. A comment vanishes but the
  // blanks around it stay, hence the two blanks in "SELECT  ?". Something left open runs to the
  // end of the text. A colon without a name still turns into "?" but adds no parameter. Between
  // two semicolons lies an empty statement, while blanks and comments after the last one make
  // none.
  const std::vector<TScanCase> cases = {
      {"literal keeps its colon", "SELECT * FROM T WHERE A = :A AND B = ':B'", {"SELECT * FROM T WHERE A = ? AND B = ':B'"}, {"A"}},
      {"quoted name with a blank", "SELECT :\"my name\", :[my name]", {"SELECT ?, ?"}, {"my name", "my name"}},
      {"doubled quote in a name", "SELECT :\"a\"\"b\"", {"SELECT ?"}, {"a\"b"}},
      {"two statements, blanks and comment after", "SELECT 1; SELECT :X;\r\n  /* end */ ",
       {"SELECT 1", "SELECT ?"}, {"X"}},
      {"comment removed inside", "SELECT /* :C */ :D", {"SELECT  ?"}, {"D"}},
      {"unterminated comment", "SELECT 1 /* open", {"SELECT 1 "}, {}},
      {"unterminated literal", "SELECT ':A", {"SELECT ':A"}, {}},
      {"unterminated quoted name", "SELECT :\"abc", {"SELECT ?"}, {"abc"}},
      {"unterminated bracketed name", "SELECT :[abc", {"SELECT ?"}, {"abc"}},
      {"colon without a name", "SELECT : , :", {"SELECT ? , ?"}, {}},
      {"doubled apostrophe", "SELECT 'it''s :x' , :y", {"SELECT 'it''s :x' , ?"}, {"y"}},
      {"bracket keeps its colon", "SELECT [a:b] FROM T", {"SELECT [a:b] FROM T"}, {}},
      {"name characters", "WHERE A=:p_1!$@x+1", {"WHERE A=?+1"}, {"p_1!$@x"}},
      {"double-byte names, trail 0x5C", "WHERE A=:" + hyo + "1 AND B=:" + so, {"WHERE A=? AND B=?"},
       {hyo + "1", so}},
      {"bracketed name with trail 0x5D", "WHERE A=:[" + wa + "x]", {"WHERE A=?"}, {wa + "x"}},
      {"bracketed identifier with trail 0x5D and 0x5B", "SELECT [" + wa + ":" + shin + "] , :Q",
       {"SELECT [" + wa + ":" + shin + "] , ?"}, {"Q"}},
      {"trail byte in a literal", "SELECT '" + so + "' , :R", {"SELECT '" + so + "' , ?"}, {"R"}},
      {"empty statement ends", "SELECT 1;;SELECT 2", {"SELECT 1", "", "SELECT 2"}, {}},
  };
  for (const TScanCase& c : cases) {
    std::vector<std::string> statements;
    std::vector<std::string> names;
    ScanAll(c.Sql, statements, names);
    EXPECT_EQ(statements, c.Statements) << c.Name;
    EXPECT_EQ(names, c.Params) << c.Name;
  }
}

TEST(QueryScannerTest, PositionPassesTheEndAfterTheLastSemicolon) {
  const std::string sql = "SELECT 1;  \r\n/* x */\r\n";
  size_t position = 1;
  std::string statement;
  // Without a list the call just splits the text and moves the position.
  ParseSQLParams(nullptr, sql, position, statement, false);
  EXPECT_EQ(statement, "SELECT 1");
  // The blanks and the comment after the semicolon are passed over too. If position stopped before
  // them, a loop like the one in ScanAll would get one more, empty statement.
  EXPECT_GT(position, sql.size());
}

TEST(QueryParamTest, TypedWritesAndReads) {
  TVARURUParams params;
  TVARURUParam* p = params.Add();
  p->SetName("P");
  struct TCase {
    std::function<void()> Write;
    TFieldType Type;
    std::string Text;
  };
  // All cases write to the same parameter, so each write has to replace the type and value left by
  // the one before. 65535 must not come back as -1, and 1 << 40 needs more than 32 bits. Currency
  // is scaled by 10,000: 12345 reads as 1.2345, and 20000 as "2" without trailing zeros.
  const std::vector<TCase> cases = {
      {[&] { p->SetAsString("abc"); }, ftString, "abc"},
      {[&] { p->SetAsMemo("memo"); }, ftMemo, "memo"},
      {[&] { p->SetAsBlob(std::string("\x01\x02", 2)); }, ftBlob, std::string("\x01\x02", 2)},
      {[&] { p->SetAsInteger(-7); }, ftInteger, "-7"},
      {[&] { p->SetAsSmallInt(-3); }, ftSmallint, "-3"},
      {[&] { p->SetAsWord(65535); }, ftWord, "65535"},
      {[&] { p->SetAsLargeInt(int64_t{1} << 40); }, ftLargeint, "1099511627776"},
      {[&] { p->SetAsBoolean(true); }, ftBoolean, "True"},
      {[&] { p->SetAsFloat(2.5); }, ftFloat, "2.5"},
      {[&] { p->SetAsCurrency(Currency::FromScaled(12345)); }, ftCurrency, "1.2345"},
      {[&] { p->SetAsBCD(Currency::FromScaled(20000)); }, ftBCD, "2"},
  };
  for (const TCase& c : cases) {
    c.Write();
    EXPECT_EQ(p->DataType(), c.Type) << c.Text;
    EXPECT_EQ(p->AsString(), c.Text);
    EXPECT_TRUE(p->Bound());
    EXPECT_FALSE(p->IsNull());
  }
  p->SetAsInteger(42);
  // A value can be read as another type than it was written: the integer 42 also reads as a float
  // and as a large integer.
  EXPECT_EQ(p->AsInteger(), 42);
  EXPECT_DOUBLE_EQ(p->AsFloat(), 42.0);
  EXPECT_EQ(p->AsLargeInt(), 42);
  p->SetAsDate(TDateTime{45413.0});
  EXPECT_EQ(p->DataType(), ftDate);
  EXPECT_DOUBLE_EQ(p->AsDateTime(), 45413.0);
  // A null parameter reads as the empty value of the type asked for, without an error.
  p->Clear();
  EXPECT_TRUE(p->IsNull());
  EXPECT_EQ(p->AsString(), "");
  EXPECT_EQ(p->AsInteger(), 0);
  EXPECT_FALSE(p->AsBoolean());
  EXPECT_DOUBLE_EQ(p->AsFloat(), 0.0);
}

TEST(QueryParamTest, TypeTakenFromTheValue) {
  // The type follows the kind of the variant. A byte widens to ftSmallint, a single to ftFloat,
  // and narrow and wide text both give ftString. A currency gives ftBCD, not ftCurrency. A word
  // has no type of its own here and stays ftUnknown, yet the parameter counts as bound.
  const std::vector<std::pair<Variant, TFieldType>> cases = {
      {Variant::FromSmallint(1), ftSmallint}, {Variant::FromByte(1), ftSmallint},
      {Variant(1), ftInteger},               {Variant::FromSingle(1.5f), ftFloat},
      {Variant(1.5), ftFloat},               {Variant(Currency::FromScaled(1)), ftBCD},
      {VarFromDateTime(TDateTime{1.0}), ftDateTime}, {Variant("x"), ftString},
      {Variant(u"x"), ftString},              {Variant(true), ftBoolean},
      {Variant(int64_t{5}), ftLargeint},      {Variant::FromWord(3), ftUnknown},
  };
  for (const auto& [value, type] : cases) {
    // A new list for each value, so that no case sees a type left by the one before.
    TVARURUParams params;
    TVARURUParam* p = params.Add();
    p->SetValue(value);
    EXPECT_EQ(p->DataType(), type) << value.VType();
    EXPECT_TRUE(p->Bound());
  }
  TVARURUParams params;
  TVARURUParam* p = params.Add();
  // Null and an empty variant differ: Null is a value, so the parameter is bound and null, while
  // an empty variant takes the binding away.
  p->SetValue(Null());
  EXPECT_TRUE(p->Bound());
  EXPECT_TRUE(p->IsNull());
  p->SetValue(Variant());
  EXPECT_FALSE(p->Bound());
}

TEST(QueryParamTest, DuplicateNamesShareTheFirstValue) {
  TVARURUParams params;
  std::string statement;
  size_t position = 1;
  ParseSQLParams(&params, "SELECT * FROM T WHERE A = :a OR B = :A", position, statement, true);
  // Two markers make two entries, although their names differ only in case and so mean the same
  // parameter.
  ASSERT_EQ(params.Count(), 2);
  params.ParamByName("A")->SetAsInteger(5);
  EXPECT_EQ(params.Items(0)->AsInteger(), 5);
  EXPECT_EQ(params.Items(1)->AsInteger(), 5);
  EXPECT_EQ(params.Items(1), params.Items(0));  // Items answers with the first
  // Rebuilding the list forgets the old references.
  params.Delete(0);
  // What was the second entry is now the first. The 5 was stored in the deleted one, so this entry
  // shows its own value, which was never set.
  EXPECT_TRUE(params.Items(0)->IsNull());
}

TEST(QueryParamTest, ParamByNameMessageAndEquality) {
  TComponent owner(nullptr);
  // The owner's name leads the error text, which lets a message be traced to its component.
  owner.SetName("Query1");
  TVARURUParams params(&owner);
  EXPECT_EQ(ErrorOf([&] { params.ParamByName("nope"); }),
            "Query1: " + std::string("\x83\x70\x83\x89\x83\x81\x81\x5B\x83\x5E 'nope' \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1"));
  TVARURUParams a;
  TVARURUParams b;
  // Both lists start out equal. The value and the name are put back before the next change, so the
  // checks on value, name and bound flag each see a single difference.
  for (TVARURUParams* ps : {&a, &b}) {
    ps->Add()->SetName("X");
    ps->Items(0)->SetAsInteger(1);
  }
  EXPECT_TRUE(a.IsEqual(b));
  b.Items(0)->SetAsInteger(2);
  EXPECT_FALSE(a.IsEqual(b));
  b.Items(0)->SetAsInteger(1);
  b.Items(0)->SetName("x");
  EXPECT_FALSE(a.IsEqual(b));  // names compare with case
  b.Items(0)->SetName("X");
  b.Items(0)->SetBound(false);
  EXPECT_FALSE(a.IsEqual(b));
  b.Add();
  EXPECT_FALSE(a.IsEqual(b));
}

TEST(QueryParamTest, Assignments) {
  TVARURUParams params;
  TVARURUParam* p = params.Add();
  TParams classParams;
  auto* cp = static_cast<TParam*>(classParams.Add());
  cp->SetName("C");
  cp->SetDataType(ftInteger);
  cp->SetValue(Variant(9));
  // Takes over name, type and value from the class library's parameter, and the result counts as
  // bound.
  p->Assign(cp);
  EXPECT_EQ(p->Name(), "C");
  EXPECT_EQ(p->DataType(), ftInteger);
  EXPECT_EQ(p->AsInteger(), 9);
  EXPECT_TRUE(p->Bound());

  p->SetAsString("back");
  // The other direction: value and type replace the integer that cp held.
  cp->Assign(p);
  EXPECT_EQ(cp->Value().AsString(), "back");
  EXPECT_EQ(cp->DataType(), ftString);
  EXPECT_EQ(cp->Name(), "C");

  TStringList lines;
  lines.Add("one");
  lines.Add("two");
  // A string list becomes one memo text, with the line breaks that Text writes.
  p->Assign(&lines);
  EXPECT_EQ(p->DataType(), ftMemo);
  EXPECT_EQ(p->AsString(), lines.Text());

  TVARURUParams other;
  TVARURUParam* q = other.Add();
  q->SetName("C");
  // Clear drops the value but keeps the type, so the copy is null and still ftMemo from the list
  // assigned above.
  p->Clear();
  q->Assign(p);
  EXPECT_TRUE(q->IsNull());
  EXPECT_EQ(q->DataType(), ftMemo);

  TVARURUParams source;
  source.Add()->SetName("c");
  source.Items(0)->SetAsInteger(3);
  source.Add()->SetName("missing");
  // Values are matched by name without regard to case: "c" sets "C" to 3. A name with no
  // counterpart is passed over and adds nothing, so the count stays 1.
  other.AssignValues(source);
  EXPECT_EQ(other.Count(), 1);
  EXPECT_EQ(other.Items(0)->AsInteger(), 3);
}

// The block of one parameter set by write.
TQueryParamBlock BlockOf(const std::function<void(TVARURUParam&)>& write, const std::string& name = "P") {
  // These parameters are gone when the function returns, so the block has to hold its own copy of
  // all it needs, blob texts included.
  TVARURUParams params;
  TVARURUParam* p = params.Add();
  p->SetName(name);
  write(*p);
  TQueryParamBlock block;
  // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_EQ(BuildParamBlock(params, block), 1);
  return block;
}

TEST(QueryParamBlockTest, LayoutByType) {
  struct TCase {
    const char* Name;
    std::function<void(TVARURUParam&)> Write;
    uint8_t DataType, SubType;
    // Counts the value bytes without the flag byte in front, so the buffer is one byte longer.
    uint16_t Size;
    std::vector<uint8_t> Value;  // after the flag byte
  };
  // Numbers are stored lowest byte first. "ab " loses its trailing blank, but the size still
  // counts it along with the closing zero: 3 + 1 is 4, and the rest is filled with zeros. True is
  // a word of all ones. Currency travels as a double marked by its subtype: 10000 scaled is 1.0.
  // Day 739,007 is 0x0B46BF and 21,600,000 is 0x01499700.
  const std::vector<TCase> cases = {
      {"string", [](TVARURUParam& p) { p.SetAsString("ab "); }, dtString, 0, 4, {'a', 'b', 0, 0}},
      {"smallint", [](TVARURUParam& p) { p.SetAsSmallInt(-2); }, dtSmallInt, 0, 2, {0xFE, 0xFF}},
      {"word", [](TVARURUParam& p) { p.SetAsWord(0x1234); }, dtWord, 0, 2, {0x34, 0x12}},
      {"boolean", [](TVARURUParam& p) { p.SetAsBoolean(true); }, dtBoolean, 0, 2, {0xFF, 0xFF}},
      {"integer", [](TVARURUParam& p) { p.SetAsInteger(0x01020304); }, dtInteger, 0, 4, {4, 3, 2, 1}},
      {"largeint", [](TVARURUParam& p) { p.SetAsLargeInt(-1); }, dtLargeInt, 0, 8, std::vector<uint8_t>(8, 0xFF)},
      {"float", [](TVARURUParam& p) { p.SetAsFloat(1.0); }, dtFloat, 0, 8, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"currency", [](TVARURUParam& p) { p.SetAsCurrency(Currency::FromScaled(10000)); }, dtFloat, stMoney, 8,
       {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      // 2024-05-01 is day 739,007 counted from 0001-01-01 as day 1.
      {"date", [](TVARURUParam& p) { p.SetAsDate(TDateTime{45413.0}); }, dtDate, 0, 4, {0xBF, 0x46, 0x0B, 0x00}},
      // 06:00 is 21,600,000 ms.
      {"time", [](TVARURUParam& p) { p.SetAsTime(TDateTime{0.25}); }, dtTime, 0, 4, {0x00, 0x97, 0x49, 0x01}},
  };
  for (const TCase& c : cases) {
    const TQueryParamBlock block = BlockOf(c.Write);
    ASSERT_EQ(block.Descriptors.size(), 1u) << c.Name;
    const TFieldDefinition& d = block.Descriptors[0];
    EXPECT_EQ(d.FieldNo, 1) << c.Name;
    EXPECT_EQ(d.Name, "P") << c.Name;
    EXPECT_EQ(d.DataType, c.DataType) << c.Name;
    EXPECT_EQ(d.SubType, c.SubType) << c.Name;
    EXPECT_EQ(d.Size, c.Size) << c.Name;
    EXPECT_EQ(d.Offset, 0) << c.Name;
    // Fatal, since the next lines read the flag byte and everything after it.
    ASSERT_EQ(block.Buffer.size(), c.Size + 1u) << c.Name;
    EXPECT_EQ(block.Buffer[0], 1) << c.Name;
    EXPECT_EQ(std::vector<uint8_t>(block.Buffer.begin() + 1, block.Buffer.end()), c.Value) << c.Name;
  }
}

TEST(QueryParamBlockTest, BcdDateTimeAndOffsets) {
  TVARURUParams params;
  params.Add()->SetName("A");
  params.Add()->SetName("B");
  params.Add()->SetName("C");
  params.Items(0)->SetAsBCD(Currency::FromScaled(12345));
  params.Items(1)->SetAsDateTime(TDateTime{45413.5});
  params.Items(2)->SetAsInteger(1);
  TQueryParamBlock block;
  ASSERT_EQ(BuildParamBlock(params, block), 3);
  EXPECT_EQ(block.Descriptors[0].DataType, dtBCD);
  EXPECT_EQ(block.Descriptors[0].Decimals, 4);
  EXPECT_EQ(block.Descriptors[0].Size, 34);
  // An offset points at a value's flag byte. The BCD takes 1 + 34 bytes, so the time stamp starts
  // at 35; that takes 1 + 8, so the integer starts at 44 and ends the buffer at 49.
  EXPECT_EQ(block.Descriptors[1].Offset, 35);
  EXPECT_EQ(block.Descriptors[2].Offset, 35 + 9);
  EXPECT_EQ(block.Descriptors[2].FieldNo, 3);
  EXPECT_EQ(block.Buffer.size(), 35u + 9u + 5u);
  // The BCD begins after its flag byte. Its four decimals match currency's scale, so 1.2345 comes
  // back as exactly 12345.
  const TBcd bcd = TBcd::FromBytes(std::span<const uint8_t, TBcd::Size>(block.Buffer.data() + 1, TBcd::Size));
  EXPECT_EQ(bcd.Precision, 32);
  EXPECT_EQ(bcd.Places(), 4);
  EXPECT_EQ(BcdToCurr(bcd)->Value, 12345);
  // The time stamp in milliseconds: day number times a day's milliseconds, plus the time.
  EXPECT_DOUBLE_EQ(GetF64(block.Buffer.data() + 36), 739007.0 * 86400000.0 + 43200000.0);
}

TEST(QueryParamBlockTest, NullsBlanksAndLongStrings) {
  // A flag byte of 0 means null. Empty text and text of blanks alone are sent as null, and so is a
  // parameter that has a type but no value.
  EXPECT_EQ(BlockOf([](TVARURUParam& p) { p.SetAsString(""); }).Buffer[0], 0);
  EXPECT_EQ(BlockOf([](TVARURUParam& p) { p.SetAsString("   "); }).Buffer[0], 0);
  EXPECT_EQ(BlockOf([](TVARURUParam& p) { p.SetDataType(ftInteger); }).Buffer[0], 0);
  // A fixed-width string keeps its blanks.
  const TQueryParamBlock fixed = BlockOf([](TVARURUParam& p) {
    p.SetAsString("  ");
    // Set after the text, because SetAsString makes the type ftString again.
    p.SetDataType(ftFixedChar);
  });
  EXPECT_EQ(fixed.Descriptors[0].SubType, stFixedChar);
  EXPECT_EQ(fixed.Buffer[0], 1);
  EXPECT_EQ(fixed.Buffer[1], ' ');

  // Too long for a string value, so it goes as a memo; the 500-byte strings further down still
  // fit. The buffer then holds eight bytes: the length at 1, after the flag, and at 5 the number
  // under which the block keeps the text.
  const std::string text(600, 'x');
  const TQueryParamBlock memo = BlockOf([&](TVARURUParam& p) { p.SetAsString(text); });
  EXPECT_EQ(memo.Descriptors[0].DataType, dtBlob);
  EXPECT_EQ(memo.Descriptors[0].SubType, stMemo);
  EXPECT_EQ(memo.Descriptors[0].Size, 8);
  EXPECT_EQ(GetU32(memo.Buffer.data() + 1), 600u);
  // Checked first, because the next line dereferences it.
  ASSERT_NE(memo.Blob(GetU32(memo.Buffer.data() + 5)), nullptr);
  EXPECT_EQ(*memo.Blob(GetU32(memo.Buffer.data() + 5)), text);
  const TQueryParamBlock graphic = BlockOf([](TVARURUParam& p) {
    p.SetAsBlob("img");
    p.SetDataType(ftGraphic);
  });
  EXPECT_EQ(graphic.Descriptors[0].SubType, stGraphic);
  EXPECT_EQ(graphic.Descriptors[0].Size, 8);
}

TEST(QueryParamBlockTest, ALongNameIsCutBetweenCharacters) {
  std::string kanji;
  for (int i = 0; i < 30; ++i) kanji += "\x8A\xBF";  // 30 double-byte characters, 60 bytes
  const TQueryParamBlock block = BlockOf([](TVARURUParam& p) { p.SetAsInteger(1); }, "P" + kanji);
  // The single byte P shifts the two-byte characters: 1 + 29 * 2 is 59 bytes. A cut at 60 would
  // leave the lead byte of the thirtieth character alone at the end.
  EXPECT_EQ(block.Descriptors[0].Name, "P" + kanji.substr(0, 58));
}

TEST(QueryParamBlockTest, TypeErrors) {
  TComponent owner(nullptr);
  owner.SetName("Q");
  TVARURUParams params(&owner);
  TVARURUParam* p = params.Add();
  p->SetName("P");
  TQueryParamBlock block;
  // The parameter has no type yet. ftVariant is refused with the same text, while a cursor is a
  // known type that can't be sent and gets its own message.
  EXPECT_EQ(ErrorOf([&] { BuildParamBlock(params, block); }), "Q: No parameter type for parameter 'P'");
  p->SetDataType(ftVariant);
  EXPECT_EQ(ErrorOf([&] { BuildParamBlock(params, block); }), "Q: No parameter type for parameter 'P'");
  p->SetDataType(ftCursor);
  EXPECT_EQ(ErrorOf([&] { BuildParamBlock(params, block); }),
            "Q: " + std::string(SUnsupportedFieldType).replace(std::string(SUnsupportedFieldType).find("%s"), 2, "P"));
}

TEST(QueryParamBlockTest, LimitsAreRefusedBeforeAnythingIsWritten) {
  TVARURUParams many;
  // Integers take 5 bytes each, so 1024 of them stay far below the size limit and it is the count
  // that is refused; 1023 is the most accepted.
  for (int i = 0; i < 1024; ++i) many.Add()->SetAsInteger(i);
  TQueryParamBlock block;
  EXPECT_EQ(ErrorOf([&] { BuildParamBlock(many, block); }), SParamBlockTooLarge);
  many.Delete(0);
  EXPECT_EQ(BuildParamBlock(many, block), 1023);

  // 131 strings of 500 bytes would wrap the 16-bit offsets.
  TVARURUParams wide;
  // Each string takes a flag byte, 500 characters and a closing zero, 502 bytes. 131 of them make
  // 65,762, past the 65,535 of a 16-bit offset; 130 make 65,260 and fit.
  for (int i = 0; i < 131; ++i) wide.Add()->SetAsString(std::string(500, 'a'));
  EXPECT_EQ(ErrorOf([&] { BuildParamBlock(wide, block); }), SParamBlockTooLarge);
  // The block still held the 1023 integers of the build before, so a refused build must leave it
  // empty and not with old content.
  EXPECT_TRUE(block.Buffer.empty());
  wide.Delete(0);
  EXPECT_EQ(BuildParamBlock(wide, block), 130);
  EXPECT_EQ(block.Buffer.size(), 130u * 502u);
  EXPECT_EQ(block.Descriptors[129].Offset, 129u * 502u);
}

TEST(QueryParamBlockTest, RoundTrip) {
  TVARURUParams params;
  const auto add = [&](const std::string& name) {
    TVARURUParam* p = params.Add();
    p->SetName(name);
    return p;
  };
  add("S")->SetAsString("text");
  add("I")->SetAsInteger(-5);
  add("W")->SetAsWord(7);
  add("B")->SetAsBoolean(true);
  add("F")->SetAsFloat(0.5);
  add("L")->SetAsLargeInt(int64_t{1} << 50);
  add("C")->SetAsBCD(Currency::FromScaled(-12345));
  add("D")->SetAsDate(TDateTime{45413.0});
  add("T")->SetAsTime(TDateTime{0.75});
  add("DT")->SetAsDateTime(TDateTime{45413.25});
  add("M")->SetAsString(std::string(700, 'm'));
  // Has a type but no value, so it must come back as null.
  add("N")->SetDataType(ftInteger);
  TQueryParamBlock block;
  const uint16_t count = BuildParamBlock(params, block);
  TVARURUParams back;
  ReadParamBlock(back, count, block);
  // Fatal, because the loop reads both lists by the same index.
  ASSERT_EQ(back.Count(), params.Count());
  for (int i = 0; i < params.Count(); ++i) {
    TVARURUParam* a = params.Items(i);
    TVARURUParam* b = back.Items(i);
    EXPECT_EQ(b->Name(), a->Name());
    EXPECT_EQ(b->IsNull(), a->IsNull()) << a->Name();
    EXPECT_EQ(b->AsString(), a->AsString()) << a->Name();
  }
  // The loop leaves types out because they may change on the way: the 700 characters went in as
  // ftString and return as ftMemo, the form they had in the block.
  EXPECT_EQ(back.ParamByName("M")->DataType(), ftMemo);
  EXPECT_EQ(back.ParamByName("D")->DataType(), ftDate);
  EXPECT_EQ(back.ParamByName("C")->DataType(), ftBCD);
}

}  // namespace

namespace {

// Appends one item of the old format: the name's length and bytes, the type, the value's length
// and bytes, then a byte each for null and bound.
void PutLegacy(std::string& out, const std::string& name, uint8_t type, const std::string& value, bool null,
               bool bound) {
  // Lowest byte first on any host, so 4 is written as 04 00 00 00.
  const auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  u32(static_cast<uint32_t>(name.size()));
  out += name;
  out += static_cast<char>(type);
  // An item of unknown type has no value part, not even a length of 0. Writing one would shift the
  // null and bound bytes after it.
  if (type != ftUnknown) {
    u32(static_cast<uint32_t>(value.size()));
    out += value;
  }
  out += static_cast<char>(null ? 1 : 0);
  out += static_cast<char>(bound ? 1 : 0);
}

TEST(QueryParamDataTest, LegacyDataProperty) {
  // The image opens with the item count, 4. The length is given because the text would otherwise
  // end at its first zero byte.
  std::string image("\x04\x00\x00\x00", 4);
  PutLegacy(image, "I", ftInteger, std::string("\x2A\x00\x00\x00", 4), false, true);
  // Text is stored with its closing zero, which counts in the length of 4 but is not part of the
  // value read back.
  PutLegacy(image, "S", ftString, std::string("abc\0", 4), false, true);
  // A blob has no closing zero. Although not bound, it keeps its value.
  PutLegacy(image, "B", ftBlob, "raw", false, false);
  PutLegacy(image, "U", ftUnknown, "", true, false);
  TMemoryStream stream;
  stream.WriteBuffer(image.data(), image.size());
  // Writing leaves the position at the end, so it goes back to the start before reading.
  stream.SetPosition(0);
  TVARURUParams params;
  ReadLegacyParamData(stream, params);
  ASSERT_EQ(params.Count(), 4);
  EXPECT_EQ(params.Items(0)->AsInteger(), 42);
  EXPECT_TRUE(params.Items(0)->Bound());
  EXPECT_EQ(params.Items(1)->AsString(), "abc");
  EXPECT_EQ(params.Items(2)->AsString(), "raw");
  EXPECT_FALSE(params.Items(2)->Bound());
  EXPECT_EQ(params.Items(3)->DataType(), ftUnknown);
  EXPECT_TRUE(params.Items(3)->IsNull());

  // Every cut of the image is refused, never read past.
  for (size_t cut = 0; cut < image.size(); ++cut) {
    // The cuts run from no bytes at all, where even the count is missing, to one byte short of the
    // whole, where just the last bound byte is.
    TMemoryStream part;
    part.WriteBuffer(image.data(), cut);
    part.SetPosition(0);
    TVARURUParams none;
    EXPECT_THROW(ReadLegacyParamData(part, none), EReadError) << cut;
  }
  // A count far beyond the bytes ends at the first missing item.
  std::string huge("\xFF\xFF\xFF\x7F", 4);
  TMemoryStream big;
  big.WriteBuffer(huge.data(), huge.size());
  big.SetPosition(0);
  EXPECT_THROW(ReadLegacyParamData(big, params), EReadError);
}

}  // namespace
