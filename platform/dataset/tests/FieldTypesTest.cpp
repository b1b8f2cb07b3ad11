// The field classes of each data type: their native buffer forms (the engine's value
// encodings), conversions, display and edit texts, and range checks.
#include "platform/dataset/FieldTypes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "platform/classlib/Bcd.h"
#include "platform/classlib/DateTime.h"
#include "platform/dataset/BlobFields.h"
#include "platform/dataset/MemDataSet.h"

namespace {

// Works on the base class Exception, so conversion errors are turned into their messages along
// with database errors. The result "(no error)" means that the action returned normally.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message;
  }
  return "(no error)";
}

// One data set with a single field of the type, opened and in insert state.
struct TOneField {
  // Keeps the field alive: Field is a plain pointer into this data set and must not be used after
  // it is gone.
  std::unique_ptr<TMemDataSet> DataSet = std::make_unique<TMemDataSet>(nullptr);
  TField* Field = nullptr;

  // The order matters. The definition has to be there before CreateDataSet makes the field from
  // it, Append then provides a record that can be written to, and only after that is the field
  // fetched.
  TOneField(TFieldType type, int size = 0, const char* name = "F") {
    DataSet->FieldDefs()->Add(name, type, size);
    DataSet->CreateDataSet();
    DataSet->Append();
    Field = DataSet->Fields()->Fields(0);
  }

  // Reads the field's native bytes, with the buffer sized by DataSize. GetData must report a
  // value, so call this only after one has been set. The check is an EXPECT because an ASSERT
  // cannot be used in a function that returns a value.
  std::vector<uint8_t> Raw() const {
    std::vector<uint8_t> bytes(static_cast<size_t>(Field->DataSize()));
    EXPECT_TRUE(Field->GetData(bytes.data()));
    return bytes;
  }
};

// Takes ints so that characters and numbers can be mixed in one list without narrowing errors.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> b;
  for (int v : values) b.push_back(static_cast<uint8_t>(v));
  return b;
}

// Gives the lowest n bytes of v, least significant first: BytesOf(693594, 4) is 5A 95 0A 00, since
// 693594 is 0x0A955A.
std::vector<uint8_t> BytesOf(uint64_t v, int n) {
  std::vector<uint8_t> b;
  for (int i = 0; i < n; ++i, v >>= 8) b.push_back(static_cast<uint8_t>(v & 0xFF));
  return b;
}

TEST(FieldTypes, NativeFormsAreTheEnginesValueEncodings) {
  const TDateTime firstDay = EncodeDate(1, 1, 1);
  // As a native time this is the count of milliseconds since midnight: 43200000 + 2040000 + 56000
  // + 789 = 45296789. The text leaves the milliseconds out.
  const TDateTime timeOfDay = EncodeTime(12, 34, 56, 789);
  // A native date counts days with 0001/01/01 as day 1, which makes TDateTime 0, 1899/12/30, day
  // 693594. A native date and time is a double holding milliseconds on that same count, so
  // TDateTime 0.5 is 693594 whole days plus 43200000 for noon.
  const double noonMs = 693594.0 * 86400000.0 + 43200000.0;
  struct Case {
    TFieldType type;
    int size;
    std::function<void(TField*)> set;
    std::vector<uint8_t> bytes;
    std::string text;
  };
  // String forms end with a zero, so size 5 takes 6 bytes, and a wide string of size 3 takes 8
  // because each unit has two. A fixed-length string keeps its trailing blanks in the record but
  // loses them in the text. Raw bytes have no terminator: short input to ftBytes is filled up with
  // zeros, and input too long for ftVarBytes is cut. A date drops its time of day, so 0.75 is
  // stored as day 693594.
  const std::vector<Case> cases = {
      {ftString, 5, [](TField* f) { f->SetAsString("abc"); }, Bytes({'a', 'b', 'c', 0, 0, 0}), "abc"},
      {ftString, 5, [](TField* f) { f->SetAsString("abcdefg"); }, Bytes({'a', 'b', 'c', 'd', 'e', 0}), "abcde"},
      // Truncation never splits a double-byte character.
      {ftString, 3, [](TField* f) { f->SetAsString("ab\x82\xA0"); }, Bytes({'a', 'b', 0, 0}), "ab"},
      {ftFixedChar, 4, [](TField* f) { f->SetAsString("ab  "); }, Bytes({'a', 'b', ' ', ' ', 0}), "ab"},
      {ftWideString, 3, [](TField* f) { f->SetAsString("a\x82\xA0"); }, Bytes({0x61, 0, 0x42, 0x30, 0, 0, 0, 0}),
       "a\x82\xA0"},
      {ftSmallint, 0, [](TField* f) { f->SetAsInteger(-2); }, Bytes({0xFE, 0xFF}), "-2"},
      {ftWord, 0, [](TField* f) { f->SetAsInteger(65535); }, Bytes({0xFF, 0xFF}), "65535"},
      {ftInteger, 0, [](TField* f) { f->SetAsInteger(0x01020304); }, Bytes({4, 3, 2, 1}), "16909060"},
      {ftAutoInc, 0, [](TField* f) { f->SetAsInteger(-1); }, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), "-1"},
      {ftLargeint, 0, [](TField* f) { f->SetAsLargeInt(-2); }, BytesOf(0xFFFFFFFFFFFFFFFEull, 8), "-2"},
      {ftBoolean, 0, [](TField* f) { f->SetAsBoolean(true); }, Bytes({1, 0}), "True"},
      {ftBoolean, 0, [](TField* f) { f->SetAsBoolean(false); }, Bytes({0, 0}), "False"},
      {ftFloat, 0, [](TField* f) { f->SetAsFloat(1.5); }, BytesOf(0x3FF8000000000000ull, 8), "1.5"},
      {ftCurrency, 0, [](TField* f) { f->SetAsFloat(-2.0); }, BytesOf(0xC000000000000000ull, 8), "-2"},
      {ftDate, 0, [=](TField* f) { f->SetAsDateTime(firstDay); }, Bytes({1, 0, 0, 0}), "0001/01/01"},
      {ftDate, 0, [](TField* f) { f->SetAsDateTime(0.75); }, BytesOf(693594, 4), "1899/12/30"},
      {ftTime, 0, [=](TField* f) { f->SetAsDateTime(timeOfDay); }, BytesOf(45296789, 4), "12:34:56"},
      {ftDateTime, 0, [](TField* f) { f->SetAsDateTime(0.5); }, BytesOf(std::bit_cast<uint64_t>(noonMs), 8),
       "1899/12/30 12:00:00"},
      {ftBytes, 3, [](TField* f) { f->SetAsString(std::string("\x01\x02", 2)); }, Bytes({1, 2, 0}),
       std::string("\x01\x02\x00", 3)},
      {ftVarBytes, 2, [](TField* f) { f->SetAsString("xyz"); }, Bytes({'x', 'y'}), "xy"},
  };
  for (const Case& c : cases) {
    TOneField one(c.type, c.size);
    // The size must agree between the field and NativeDataSize before any bytes are compared.
    ASSERT_EQ(one.Field->DataSize(), NativeDataSize(c.type, c.size)) << FieldTypeName(c.type);
    ASSERT_EQ(one.Field->DataSize(), static_cast<int>(c.bytes.size())) << FieldTypeName(c.type);
    c.set(one.Field);
    EXPECT_EQ(one.Raw(), c.bytes) << FieldTypeName(c.type) << " " << c.text;
    EXPECT_EQ(one.Field->AsString(), c.text) << FieldTypeName(c.type);
    // The form survives the trip through the store.
    one.DataSet->Post();
    // The first comparison read the record being edited; this one reads it after posting.
    EXPECT_EQ(one.Raw(), c.bytes) << FieldTypeName(c.type) << " after post";
  }
}

TEST(FieldTypes, BcdAndGuidForms) {
  TOneField bcd(ftBCD, 2);
  // Currency counts ten-thousandths, so 15000 is 1.5.
  bcd.Field->SetAsCurrency(Currency::FromScaled(15000));  // 1.5
  // Two header bytes are followed by the digits, two to a byte. With precision 32 the digits fill
  // 16 bytes, and the rest of the 34 stays zero. The last two digits are the decimals, so 1.5 ends
  // in 01 50.
  std::vector<uint8_t> expected(34, 0);
  expected[0] = 32;    // precision
  expected[1] = 2;     // places
  expected[2 + 14] = 0x01;  // digits 28..31 of 32: "0150"
  expected[2 + 15] = 0x50;
  EXPECT_EQ(bcd.Raw(), expected);
  EXPECT_EQ(bcd.Field->AsString(), "1.5");
  EXPECT_EQ(bcd.Field->AsFloat(), 1.5);
  bcd.Field->SetAsString("-12.345");  // rounded to the field's two decimals
  // The tie goes away from zero: -12.345 becomes -12.35, or -123500 ten-thousandths. Rounding half
  // to even would give -12.34.
  EXPECT_EQ(bcd.Field->AsCurrency().Value, -123500);
  // A malformed BCD in the record is reported, not read.
  std::vector<uint8_t> bad(34, 0);
  bad[0] = 99;
  // SetData takes the bytes as they are; the bad precision is noticed only when the value is
  // converted.
  bcd.Field->SetData(bad.data());
  EXPECT_EQ(ErrorOf([&] { bcd.Field->AsCurrency(); }), "Field 'F' holds an invalid BCD value");

  TOneField guid(ftGuid, 38);
  // The 38 characters of the text form, braces included, plus the terminating zero.
  EXPECT_EQ(guid.Field->DataSize(), 39);
  guid.Field->SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(guid.Field->AsString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
}

TEST(FieldTypes, BooleanReadsAnyNonZeroWordAsTrueAndTakesItsDisplayValues) {
  TOneField one(ftBoolean, 0, "LIVE");
  // Setting the field to true writes 1, 0, but reading has to accept other non-zero words as well.
  const uint8_t engineTrue[2] = {0xFF, 0xFF};
  one.Field->SetData(engineTrue);
  EXPECT_TRUE(one.Field->AsBoolean());
  auto* b = dynamic_cast<TBooleanField*>(one.Field);
  ASSERT_NE(b, nullptr);
  b->SetDisplayValues("Yes;No");
  EXPECT_EQ(b->DisplayText(), "Yes");
  // The start of a display text is enough, in either case: "n" stands for "No" and "YE" for "Yes".
  b->SetText("n");
  EXPECT_FALSE(b->AsBoolean());
  b->SetText("YE");
  EXPECT_TRUE(b->AsBoolean());
  b->SetText("");
  EXPECT_TRUE(b->IsNull());
  EXPECT_EQ(ErrorOf([&] { b->SetText("maybe"); }), "'maybe' is not a valid Boolean value for field 'LIVE'");
  EXPECT_EQ(ErrorOf([&] { b->SetDisplayValues("Yes"); }), "'Yes' is not a valid pair of Boolean texts");
  EXPECT_EQ(ErrorOf([&] { b->AsDateTime(); }), "Field 'LIVE' cannot be read or written as DateTime");
  // A string value goes through the display texts too, and what is read back is a Boolean, not the
  // string.
  b->SetValue(Variant("No"));
  EXPECT_EQ(b->Value().VType(), varBoolean);
  EXPECT_FALSE(b->AsBoolean());
}

TEST(FieldTypes, RangeChecksRefuseTheValueAndKeepTheOldOne) {
  TOneField work(ftInteger, 0, "WORK_TIME");
  auto* minutes = dynamic_cast<TIntegerField*>(work.Field);
  ASSERT_NE(minutes, nullptr);
  // Setting one limit puts both into force: with the minimum left at 0, the field now refuses -1.
  minutes->SetMaxValue(5999);  // MinValue stays 0
  minutes->SetAsInteger(480);
  struct Case {
    std::function<void()> set;
    std::string error;
  };
  // The type's own limits are checked before the field's: 1e20 does not fit 32 bits, so its
  // message names the integer range instead of 0 to 5999. Text that is no number fails earlier
  // still, with a message of its own.
  const std::vector<Case> cases = {
      {[&] { minutes->SetAsInteger(6000); },
       "6000 is out of range for field 'WORK_TIME': the value must lie between 0 and 5999"},
      {[&] { minutes->SetText("-1"); }, "-1 is out of range for field 'WORK_TIME': the value must lie between 0 and 5999"},
      {[&] { minutes->SetValue(Variant(1e20)); },
       "1E20 is out of range for field 'WORK_TIME': the value must lie between -2147483648 and 2147483647"},
      {[&] { minutes->SetText("12a"); }, "'12a' is not a valid integer value for field 'WORK_TIME'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.set), c.error);
    // The value set before the loop must survive each refusal, so a failed setter may not touch
    // the record.
    EXPECT_EQ(minutes->AsInteger(), 480);
  }
  // The limits themselves are allowed values.
  minutes->SetText("5999");
  EXPECT_EQ(minutes->AsInteger(), 5999);
  minutes->SetAsFloat(2.5);  // half to even
  EXPECT_EQ(minutes->AsInteger(), 2);

  TOneField small(ftSmallint, 0, "S");
  // No limits were set here, so the range in the message is that of the 16-bit type, although the
  // setter takes a 32-bit value.
  EXPECT_EQ(ErrorOf([&] { small.Field->SetAsInteger(40000); }),
            "40000 is out of range for field 'S': the value must lie between -32768 and 32767");
  TOneField word(ftWord, 0, "W");
  EXPECT_EQ(ErrorOf([&] { word.Field->SetAsInteger(-1); }),
            "-1 is out of range for field 'W': the value must lie between 0 and 65535");
  TOneField real(ftFloat, 0, "R");
  auto* f = dynamic_cast<TFloatField*>(real.Field);
  f->SetMinValue(-1);
  f->SetMaxValue(1);
  EXPECT_EQ(ErrorOf([&] { f->SetAsFloat(1.5); }), "1.5 is out of range for field 'R': the value must lie between -1 and 1");
  EXPECT_EQ(ErrorOf([&] { f->SetText("1,5x"); }), "'1,5x' is not a valid number for field 'R'");
  // NaN compares false with both limits, so a plain test for too small or too large would let it
  // through.
  EXPECT_THROW(f->SetAsFloat(std::nan("")), EDatabaseError);
  TOneField big(ftLargeint, 0, "L");
  big.Field->SetAsLargeInt(int64_t{1} << 40);
  // 2 to the power of 40 fits the field but not 32 bits; reading it as an integer raises an error
  // instead of cutting it off.
  EXPECT_THROW(big.Field->AsInteger(), EDatabaseError);
}

TEST(FieldTypes, DisplayFormatsShapeTheDisplayTextAndEditTextStaysReadable) {
  TOneField price(ftInteger, 0, "PRODUCT_PRICE");
  auto* p = dynamic_cast<TIntegerField*>(price.Field);
  // The quoted part is copied literally, and the backslash is the byte that code page 932 fonts
  // show as the yen sign.
  p->SetDisplayFormat("'\\'#,##0");
  p->SetAsInteger(1234567);
  EXPECT_EQ(p->DisplayText(), "\\1,234,567");
  // The display format leaves the edit text alone, so no currency sign or separators get in the
  // way of reading it back.
  EXPECT_EQ(p->Text(), "1234567");
  p->SetText(p->Text());  // the edit text reads back
  EXPECT_EQ(p->AsInteger(), 1234567);
  p->SetEditFormat("0.00");
  // In turn, the edit format shapes the edit text.
  EXPECT_EQ(p->Text(), "1234567.00");

  TOneField money(ftCurrency);
  money.Field->SetAsFloat(1234.5);
  EXPECT_EQ(money.Field->DisplayText(), "\\1,235");  // the Japanese settings: yen, no decimals
  EXPECT_EQ(money.Field->Text(), "1235");

  TOneField day(ftDate);
  day.Field->SetAsDateTime(EncodeDate(2005, 3, 15));
  EXPECT_EQ(day.Field->DisplayText(), "2005/03/15");
  auto* d = dynamic_cast<TDateTimeField*>(day.Field);
  d->SetDisplayFormat("yyyy\x94\x4Em\x8C\x8E");  // 年 and 月
  // The literal is split because a hex escape takes as many hex digits as follow: joined, the 3
  // would become part of \x4E. The single m gives the month without a leading zero.
  EXPECT_EQ(d->DisplayText(), "2005\x94\x4E" "3\x8C\x8E");
  EXPECT_EQ(d->Text(), "2005/03/15");
  d->SetText("2006/1/2");
  EXPECT_EQ(d->AsDateTime(), EncodeDate(2006, 1, 2));
  EXPECT_THROW(d->SetText("2006/13/2"), EConvertError);
  // Blank text clears the field instead of failing as a malformed date, and a null date shows no
  // text.
  d->SetText(" ");
  EXPECT_TRUE(d->IsNull());
  EXPECT_EQ(d->DisplayText(), "");
}

TEST(FieldTypes, VariantsCarryEachTypesValue) {
  struct Case {
    TFieldType type;
    int size;
    Variant in;
    TVarType out;
  };
  // The type of the variant read back depends on the field, not on what was assigned: "7" put into
  // a smallint comes back as varInteger, and 1.25 put into a BCD field as varCurrency. Byte and
  // blob fields give byte arrays, whereas a memo gives a string.
  const std::vector<Case> cases = {
      {ftString, 10, Variant(42), varString},
      {ftSmallint, 0, Variant("7"), varInteger},
      {ftInteger, 0, Variant(2.5), varInteger},
      {ftLargeint, 0, Variant(int64_t{1} << 40), varInt64},
      {ftFloat, 0, Variant(1), varDouble},
      {ftBCD, 4, Variant(1.25), varCurrency},
      {ftBoolean, 0, Variant(true), varBoolean},
      {ftDateTime, 0, Variant::FromDate(1.5), varDate},
      {ftBytes, 2, Variant("ab"), varArray | varByte},
      {ftMemo, 0, Variant("memo"), varString},
      {ftBlob, 0, Variant("bin"), varArray | varByte},
  };
  for (const Case& c : cases) {
    TOneField one(c.type, c.size);
    // A field in a newly appended record starts as null, and assigning Null() below has to bring
    // it back there.
    EXPECT_EQ(one.Field->Value().VType(), varNull) << FieldTypeName(c.type);
    one.Field->SetValue(c.in);
    EXPECT_EQ(one.Field->Value().VType(), c.out) << FieldTypeName(c.type);
    one.Field->SetValue(Null());
    EXPECT_TRUE(one.Field->IsNull()) << FieldTypeName(c.type);
  }
}

TEST(FieldTypes, FactoryAndDefaultsOfEachClass) {
  struct Case {
    TFieldType type;
    int displayWidth;
    TAlignment alignment;
    bool valid5;
    bool validDot;
  };
  // Several widths equal the longest text of the type: 11 for -2147483648, 6 for -32768, 5 for
  // 65535 and for False, 10 for a date such as 2005/03/15. The whole-number fields refuse the
  // decimal point.
  const std::vector<Case> cases = {
      {ftString, 20, taLeftJustify, true, true},    {ftInteger, 11, taRightJustify, true, false},
      {ftSmallint, 6, taRightJustify, true, false}, {ftWord, 5, taRightJustify, true, false},
      {ftFloat, 10, taRightJustify, true, true},    {ftBoolean, 5, taLeftJustify, true, true},
      {ftDate, 10, taLeftJustify, true, true},
  };
  for (const Case& c : cases) {
    // Without an owner the caller has to free the field, hence the unique_ptr.
    std::unique_ptr<TField> f(CreateFieldOfType(c.type, nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->DataType(), c.type);
    EXPECT_EQ(f->DisplayWidth(), c.displayWidth) << FieldTypeName(c.type);
    EXPECT_EQ(f->Alignment(), c.alignment) << FieldTypeName(c.type);
    EXPECT_EQ(f->IsValidChar('5'), c.valid5) << FieldTypeName(c.type);
    EXPECT_EQ(f->IsValidChar('.'), c.validDot) << FieldTypeName(c.type);
  }
  // Types without a field class give null from the factory and -1 as their size, so callers must
  // check before using either.
  for (TFieldType t : {ftUnknown, ftADT, ftArray, ftCursor, ftVariant, ftFMTBcd}) {
    EXPECT_EQ(CreateFieldOfType(t, nullptr), nullptr);
    EXPECT_EQ(NativeDataSize(t, 0), -1);
  }
  std::unique_ptr<TField> s(CreateFieldOfType(ftString, nullptr));
  // A string field needs a size above zero, while an integer field has a fixed one and refuses to
  // be given any such as 4.
  EXPECT_THROW(s->SetSize(0), EDatabaseError);
  std::unique_ptr<TField> i(CreateFieldOfType(ftInteger, nullptr));
  EXPECT_THROW(i->SetSize(4), EDatabaseError);
  EXPECT_THROW(i->AsInteger(), EDatabaseError);  // no data set
}

}  // namespace
