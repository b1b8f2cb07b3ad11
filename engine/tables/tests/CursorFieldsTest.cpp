// Field values in record buffers: what a write stores for each kind of value, what a read
// reports, the default values a new record starts with, and the lookups of fields by number
// and name.
#include "engine/core/Md5.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "platform/classlib/DateTime.h"

namespace {

using namespace cursortest;

// Builds the seven-field table that most of these tests work on. The fixture opens a cursor on it,
// and the tests then set a value in a row buffer with SetFieldValue and read it back with
// GetFieldValue, without appending a record. They pass field numbers as literals, so the numbers
// depend on the order of the field list. The last test makes a second table of its own, whose
// fields carry default texts, and checks what Init puts into a row.
TTableCreateInfo Kinds() {
  TTableCreateInfo info;
  TFieldDefinition upper = Field("Upper", dtString, 10);
  // Option 2 stores text in upper case and option 1 below in lower case: "MiXed" becomes "MIXED"
  // in field 3 and "mixed" in field 4.
  upper.Options = 2;
  TFieldDefinition lower = Field("Lower", dtString, 10);
  lower.Options = 1;
  // Numbers count from 1 in this order: Count is 5, Flag 6, Notes 7. A field inserted earlier
  // shifts the literals in the tests.
  info.Fields = {Field("Text", dtString, 10),      Field("Fixed", dtString, 10, stFixedChar),
                 upper,                            lower,
                 Field("Count", dtInteger),        Field("Flag", dtBoolean),
                 Field("Notes", dtBlob, 0, stMemo)};
  return info;
}

// GoogleTest builds a new fixture for each test, so no test sees another's cursor.
class CursorFieldsTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    c = Make("Kinds", Kinds());
  }
  // The zeroed buffer supplies the terminator, so text must be shorter than ValueTextBufferSize.
  void Write(uint16_t field, TRow& row, const std::string& text) {
    uint8_t value[ValueTextBufferSize] = {};
    std::memcpy(value, text.data(), text.size());
    c->SetFieldValue(field, row.Data(), value);
  }
  std::unique_ptr<TDataCursor> c;
};

TEST_F(CursorFieldsTest, StringsAreCutTrimmedAndCased) {
  TRow row(*c);
  // Lengths are in bytes. Six double-byte characters (12 bytes) are cut to five, filling the 10.
  // With a leading "a" the text has 11 bytes, and a cut at 10 would split the last character, so 9
  // are stored.
  struct TCase {
    uint16_t Field;
    std::string Given;
    bool Null;
    std::string Stored;
  } cases[] = {
      {1, "   ", true, ""},                       // blanks only: null
      {2, "   ", false, "   "},                   // a fixed-character field keeps them
      {1, "abc  ", false, "abc"},                 // trailing blanks go
      {1, "abcdefghijk", false, "abcdefghij"},    // 11 characters into 10
      {3, "MiXed", false, "MIXED"},
      {4, "MiXed", false, "mixed"},
      // Double-byte text is cut between characters: ア イ ウ エ オ are two bytes each.
      {1, "\x83\x41\x83\x43\x83\x45\x83\x47\x83\x49\x83\x41", false, "\x83\x41\x83\x43\x83\x45\x83\x47\x83\x49"},
      {1, "a\x83\x41\x83\x43\x83\x45\x83\x47\x83\x49", false, "a\x83\x41\x83\x43\x83\x45\x83\x47"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Given);
    // The row is shared by the cases, so it is emptied before each write.
    row.Clear();
    Write(t.Field, row, t.Given);
    uint8_t value[ValueTextBufferSize];
    bool isNull = false;
    c->GetFieldValue(t.Field, row.Data(), value, isNull);
    EXPECT_EQ(isNull, t.Null);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value)), t.Stored);
  }
}

TEST_F(CursorFieldsTest, NullsBooleansAndBlobHandles) {
  TRow row(*c);
  // A value goes in first, so the zero read below shows that setting null also cleared the stored
  // bytes.
  row.Int("Count", 77);
  row.Null("Count");
  uint8_t value[ValueTextBufferSize];
  // The filler makes a read that leaves the buffer untouched fail the zero check.
  std::memset(value, 0xEE, sizeof value);
  bool isNull = false;
  c->GetFieldValue(5, row.Data(), value, isNull);
  EXPECT_TRUE(isNull);
  EXPECT_EQ(GetI32(value), 0) << "a null reads as the zero bytes stored for it";

  // A boolean written as 7 is stored as 1.
  uint8_t seven[ValueTextBufferSize] = {7, 0};
  c->SetFieldValue(6, row.Data(), seven);
  c->GetFieldValue(6, row.Data(), value, isNull);
  EXPECT_EQ(GetU16(value), 1u);

  // Handle 0 is null. A negative handle is null only when the caller asks for it, and even then -3
  // reads back unchanged.
  struct {
    int32_t Handle;
    bool NegativeIsNull;
    bool Null;
  } handles[] = {{0, false, true}, {12, false, false}, {-3, false, false}, {-3, true, true}};
  for (const auto& h : handles) {
    uint8_t handle[ValueTextBufferSize] = {};
    PutI32(handle, h.Handle);
    c->SetFieldValue(7, row.Data(), handle, false, h.NegativeIsNull);
    c->GetFieldValue(7, row.Data(), value, isNull);
    EXPECT_EQ(isNull, h.Null) << h.Handle;
    EXPECT_EQ(GetI32(value), h.Handle);
  }
}

TEST_F(CursorFieldsTest, LookupsByNumberAndName) {
  // Names match in any case. System fields have negative numbers, and 0 means no such field, where
  // FindField raises instead.
  EXPECT_EQ(c->GetFieldNumberByName("recordid"), -1);
  EXPECT_EQ(c->GetFieldNumberByName("RECORDHASH"), -2);
  EXPECT_EQ(c->GetFieldNumberByName("count"), 5);
  EXPECT_EQ(c->GetFieldNumberByName("Nope"), 0);
  EXPECT_TRUE(c->HasField("NOTES"));
  EXPECT_EQ(c->FindField("flag").Name, "Flag");
  std::string message;
  EXPECT_EQ(Raised([&] { c->FindField("Nope"); }, &message), VARURU_OUTOFRANGE);
  EXPECT_NE(message.find("Invalid field number or name 'Nope' specified for the table 'Kinds'"), std::string::npos);
  // 8 is one past the last field.
  EXPECT_EQ(Raised([&] { c->GetCursorFieldDefinition(8); }, &message), VARURU_OUTOFRANGE);
  EXPECT_NE(message.find("'8'"), std::string::npos);
  EXPECT_EQ(c->GetFieldFullName(5), "Kinds.Count");

  // The system fields read from the record prefix and are never null.
  TRow row(*c);
  TDataCursor::SetBufferRecordID(row.Data(), 4242);
  uint8_t value[ValueTextBufferSize];
  bool isNull = true;
  c->GetTableFieldValue(TFieldDefinition::RecordIDNumber, row.Data(), value, isNull);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(GetU32(value), 4242u);
}

TEST_F(CursorFieldsTest, NewRecordsStartWithTheirDefaults) {
  TTableCreateInfo info;
  auto with = [](TFieldDefinition d, const char* text) {
    d.DefaultValue = text;
    return d;
  };
  info.Fields = {with(Field("Guid", dtString, 38), "current_guid"), with(Field("Day", dtDate), "2024-05-06"),
                 with(Field("Today", dtDate), "CURRENT_DATE"),      with(Field("Yes", dtBoolean), "TRUE"),
                 with(Field("Rate", dtFloat), "1.5"),               with(Field("Money", dtBCD), "12.34"),
                 with(Field("At", dtTime), "10:30"),                with(Field("Big", dtLargeInt), "-9000000000"),
                 Field("Plain", dtInteger)};
  // Index 5 is Money, which is field number 6 to the cursor.
  info.Fields[5].Decimals = 2;
  auto d = Make("Defaults", info);
  TRow a(*d), b(*d);
  a.Init();
  b.Init();
  // 32 hex digits, 4 hyphens and 2 braces make 38.
  EXPECT_EQ(a.GetStr("Guid").size(), 38u);
  EXPECT_EQ(a.GetStr("Guid").front(), '{');
  EXPECT_NE(a.GetStr("Guid"), b.GetStr("Guid")) << "a new GUID for every record";
  EXPECT_EQ(a.GetInt("Day"), DateTimeToTimeStamp(EncodeDate(2024, 5, 6)).Date);
  EXPECT_EQ(a.GetInt("Today"), DateTimeToTimeStamp(Date()).Date);
  uint8_t value[ValueTextBufferSize];
  bool isNull = false;
  d->GetFieldValue(4, a.Data(), value, isNull);
  EXPECT_EQ(GetU16(value), 1u);
  d->GetFieldValue(5, a.Data(), value, isNull);
  EXPECT_EQ(GetF64(value), 1.5);
  d->GetFieldValue(6, a.Data(), value, isNull);
  EXPECT_FALSE(isNull);
  // Times are milliseconds since midnight: 630 minutes give 37800000.
  EXPECT_EQ(a.GetInt("At"), (10 * 60 + 30) * 60000);
  d->GetFieldValue(8, a.Data(), value, isNull);
  // The value lies outside the 32-bit range, so a narrowed default would show.
  EXPECT_EQ(GetI64(value), -9000000000);
  EXPECT_TRUE(a.IsNull("Plain"));
}

}  // namespace
