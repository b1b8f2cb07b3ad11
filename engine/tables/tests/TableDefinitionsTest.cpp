// The checks of table, field and index definitions, and the text-index parameters stored in
// the index file.
#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

// Each check feeds one table definition to a cursor's validation and compares the code it is
// refused with, 0 meaning accepted. The limit tests are tables of cases, mostly a value just
// inside a limit beside one just outside it. Check works on a copy of the definition, so tests
// that read what validation fills in, offsets and key sizes, call the cursor directly. The last
// test creates a table and follows its rounded sizes and text-index parameters through opening,
// emptying, closing and reopening.
class TableDefinitionsTest : public CursorTest {
 protected:
  // The code a definition is refused with (0 when accepted), and the message.
  uint16_t Check(TTableCreateInfo info, std::string* message = nullptr) {
    TDataCursor c(db);
    // The name is quoted in the error text, which IndexDefinitions matches as 'T'.
    c.SetTableName("T");
    return Raised([&] { c.ValidateTableDefinition(info); }, message);
  }
  // A definition that passes as it stands, so a refusal comes from the one thing a case changes.
  // The length of Name also fixes the offsets checked in FieldDefinitions.
  static TTableCreateInfo Base() {
    TTableCreateInfo info;
    info.Fields = {Field("Name", dtString, 20), Field("Count", dtInteger)};
    info.IndexPageSize = 1024;
    return info;
  }
};

TEST_F(TableDefinitionsTest, TableLimits) {
  struct TCase {
    const char* What;
    // A plain function pointer: the lambdas below can capture nothing and work only on the
    // definition passed in.
    void (*Change)(TTableCreateInfo&);
    uint16_t Code;
  } cases[] = {
      {"page size 16384", [](TTableCreateInfo& i) { i.IndexPageSize = 16384; }, 0},
      {"page size 16385", [](TTableCreateInfo& i) { i.IndexPageSize = 16385; }, VARURU_INDEXLIMIT},
      {"block size 64", [](TTableCreateInfo& i) { i.BlobBlockSize = 64; }, 0},
      {"block size 63", [](TTableCreateInfo& i) { i.BlobBlockSize = 63; }, VARURU_BLOBLIMIT},
      {"no fields", [](TTableCreateInfo& i) { i.Fields.clear(); }, VARURU_FLDLIMIT},
      {"1024 fields",
       [](TTableCreateInfo& i) {
         i.Fields.clear();
         for (int n = 0; n < 1024; ++n) i.Fields.push_back(Field(("F" + std::to_string(n)).c_str(), dtInteger));
       },
       0},
      {"1025 fields",
       [](TTableCreateInfo& i) {
         // These are added to the two fields of Base: 2 + 1023 = 1025, one over the limit. The
         // case before clears the list first and so reaches exactly 1024.
         for (int n = 0; n < 1023; ++n) i.Fields.push_back(Field(("F" + std::to_string(n)).c_str(), dtInteger));
       },
       VARURU_FLDLIMIT},
      {"31 secondary indexes",
       [](TTableCreateInfo& i) {
         i.Indexes = {TIndexDefinition::DefaultPrimary()};
         // With the primary index already in the list this makes 32 in all. Field number 2 is
         // Count, as field numbers start at 1.
         for (int n = 0; n < 31; ++n) i.Indexes.push_back(Index(("I" + std::to_string(n)).c_str(), {2}));
       },
       VARURU_INDEXLIMIT},
      {"empty password",
       [](TTableCreateInfo& i) {
         i.Encrypted = true;
         // A password of nothing but blanks counts as empty.
         i.Password = "   ";
       },
       VARURU_INVALIDPASSWORD},
      {"unknown locale", [](TTableCreateInfo& i) { i.LocaleID = 0x7FFF1234; }, VARURU_CANNOTLOADLDDRV},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.What);
    // Built anew for each case, so no change carries over to the next.
    TTableCreateInfo info = Base();
    t.Change(info);
    EXPECT_EQ(Check(info), t.Code);
  }
}

TEST_F(TableDefinitionsTest, FieldDefinitions) {
  struct TCase {
    const char* What;
    TFieldDefinition Field;
    uint16_t Code;
  };
  // Takes the definition by value and returns the changed copy, so that a case can be written as a
  // single initializer.
  auto with = [](TFieldDefinition d, void (*change)(TFieldDefinition&)) {
    change(d);
    return d;
  };
  // Names are compared without regard to case: NAME collides with the Name of Base, and recordid
  // and RECORDHASH are refused in either case. The limit of a wide string is half that of a plain
  // one, 256 against 512.
  const TCase cases[] = {
      {"string of 512", Field("S", dtString, 512), 0},
      {"string of 513", Field("S", dtString, 513), VARURU_INVALIDFLDTYPE},
      {"wide string of 256", Field("S", dtString, 256, stWideString), 0},
      {"wide string of 257", Field("S", dtString, 257, stWideString), VARURU_INVALIDFLDTYPE},
      {"string of 0", Field("S", dtString, 0), VARURU_INVALIDFLDTYPE},
      {"no type", Field("S", dtUnknown), VARURU_INVALIDFLDTYPE},
      {"recordid", Field("recordid", dtInteger), VARURU_INVALIDFIELDNAME},
      {"RecordHash", Field("RECORDHASH", dtInteger), VARURU_INVALIDFIELDNAME},
      {"same name", Field("NAME", dtInteger), VARURU_INVALIDFIELDNAME},
      {"digit first", Field("1st", dtInteger), VARURU_INVALIDFIELDNAME},
      {"blank name", Field("  ", dtInteger), VARURU_INVALIDFIELDNAME},
      {"bad default", with(Field("D", dtDate), [](TFieldDefinition& d) { d.DefaultValue = "yesterday"; }),
       VARURU_INVALIDVCHKSTRUCT},
      {"bad maximum", with(Field("N", dtInteger), [](TFieldDefinition& d) { d.MaxValue = "12x"; }),
       VARURU_INVALIDVCHKSTRUCT},
      {"compressed integer", with(Field("N", dtInteger), [](TFieldDefinition& d) { d.CompressionLevel = 1; }),
       VARURU_INVALIDFLDTYPE},
      {"BLOB level 10", with(Field("B", dtBlob), [](TFieldDefinition& d) { d.CompressionLevel = 10; }),
       VARURU_INVALIDFLDTYPE},
      {"computed", with(Field("C", dtInteger), [](TFieldDefinition& d) { d.Computed = 1; }), VARURU_INVALIDFLDTYPE},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.What);
    TTableCreateInfo info = Base();
    // Added behind Name and Count; the duplicate-name case depends on Name being there already.
    info.Fields.push_back(t.Field);
    std::string message;
    EXPECT_EQ(Check(info, &message), t.Code);
    if (t.Code == VARURU_INVALIDFIELDNAME) {
      EXPECT_NE(message.find("Invalid or duplicate field name"), std::string::npos) << message;
    }
  }
  // Offsets follow the record prefix, each field's flag byte and stored bytes.
  TTableCreateInfo info = Base();
  TDataCursor c(db);
  // Called directly because Check would fill in the offsets of its own copy and drop them.
  c.ValidateTableDefinition(info);
  EXPECT_EQ(info.Fields[0].Offset, 25);
  // The 20-character string takes 21 stored bytes, so the second field starts at 25 + 1 + 21 = 47.
  EXPECT_EQ(info.Fields[1].Offset, 25 + 1 + 21);
}

TEST_F(TableDefinitionsTest, IndexDefinitions) {
  struct TCase {
    const char* What;
    std::vector<TFieldDefinition> Fields;
    TIndexDefinition Index;
    uint16_t Code;
  };
  // A string key takes its length plus one stored byte and one flag byte: 335 + 1 + 1 = 337. An
  // index that is not unique adds 4 for the RecordID: 331 + 1 + 1 + 4 = 337. Three keys of 337
  // take 1011 of the 1024 bytes.
  const TCase cases[] = {
      // A page of 1024 bytes holds at least three keys of 337 bytes.
      {"unique key of 337", {Field("K", dtString, 335)}, Index("I", {1}, true), 0},
      {"unique key of 338", {Field("K", dtString, 336)}, Index("I", {1}, true), VARURU_INVALIDKEY},
      // The RecordID suffix counts: 334 bytes of fields make a key of 338.
      {"key of 338 with its suffix", {Field("K", dtString, 332)}, Index("I", {1}), VARURU_INVALIDKEY},
      {"key of 337 with its suffix", {Field("K", dtString, 331)}, Index("I", {1}), 0},
      {"unknown field", {Field("K", dtInteger)}, Index("I", {9}), VARURU_INVALIDIDXDESC},
      {"field twice", {Field("K", dtInteger)}, Index("I", {1, 1}), VARURU_INVALIDIDXDESC},
      {"BLOB field", {Field("K", dtBlob)}, Index("I", {1}), VARURU_SEARCHCOLREQD},
      {"no name", {Field("K", dtInteger)}, Index("", {1}), VARURU_INVALIDINDEXNAME},
      {"bad name", {Field("K", dtInteger)}, Index("#I", {1}), VARURU_INVALIDINDEXNAME},
      {"no fields", {Field("K", dtInteger)}, Index("I", {}), VARURU_INVALIDKEY},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.What);
    TTableCreateInfo info;
    // Base is not used here, so the field of the case is number 1 and the only one.
    info.Fields = t.Fields;
    info.IndexPageSize = 1024;
    info.Indexes = {TIndexDefinition::DefaultPrimary(), t.Index};
    std::string message;
    EXPECT_EQ(Check(info, &message), t.Code);
    // The code is tested first, so FieldNumbers[0] is not read for the case with an empty list.
    // The duplicate field gives the same code, but its message is not compared.
    if (t.Code == VARURU_INVALIDIDXDESC && t.Index.FieldNumbers[0] == 9) {
      EXPECT_NE(message.find("Invalid field number '9' specified in the index 'I' for the table 'T'"),
                std::string::npos)
          << message;
    }
  }
  TTableCreateInfo twice;
  twice.Fields = {Field("K", dtInteger)};
  // Index names that differ only in case count as the same name.
  twice.Indexes = {TIndexDefinition::DefaultPrimary(), Index("Same", {1}), Index("SAME", {1})};
  EXPECT_EQ(Check(twice), VARURU_INDEXEXISTS);

  TTableCreateInfo sized;
  sized.Fields = {Field("K", dtInteger)};
  sized.Indexes = {TIndexDefinition::DefaultPrimary(), Index("I", {1})};
  TDataCursor c(db);
  // Validation writes KeySize into the definition it is given, so again no copy may come between.
  c.ValidateTableDefinition(sized);
  EXPECT_EQ(sized.Indexes[1].KeySize, 1 + 4 + 4) << "flag, integer, RecordID";
}

TEST_F(TableDefinitionsTest, CreateRoundsSizesAndKeepsTextIndexParameters) {
  TTableCreateInfo info = Base();
  // Neither size is a multiple of 8: 100 comes back as 104 and 1020 as 1024.
  info.BlobBlockSize = 100;
  info.IndexPageSize = 1020;
  TTextIndexParams params;
  // Longer than the 1024-byte page, to force the cut checked below. IncludeChars is left empty on
  // purpose, while SpaceChars is given.
  params.StopWords = {"ONE", "TWO", std::string(2000, 'w')};
  params.SpaceChars = StringToCharSet(" ,");
  TDataCursor c(db);
  c.SetTableName("Params");
  c.SetExclusive(true);
  c.CreateTable(info, &params);
  // Creating does not open the cursor, so both sizes are read while it is closed.
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(c.GetBlobBlockSize(), 104u);
  EXPECT_EQ(c.GetIndexPageSize(), 1024u);
  c.OpenCursor();
  // The reference serves only until the table is emptied; the checks after reopening fetch the
  // list again.
  const TLocaleStringList& words = c.GetTextIndexStopWords();
  ASSERT_EQ(words.Count(), 3);
  EXPECT_EQ(words[0], "ONE");
  EXPECT_EQ(words[1], "TWO");
  // 1024 - 13 - 4 leaves 1007 of the 2000 characters.
  EXPECT_EQ(words[2].size(), 1024u - 13u - 4u) << "a word longer than a page is cut to what a page holds";
  EXPECT_EQ(c.GetTextIndexSpaceChars(), StringToCharSet(" ,"));
  TCharSet defaultSpaces{}, defaultIncludes{};
  TLocaleStringList defaults;
  // Only the include characters are compared; the other two arguments are there because the call
  // fills all three.
  TDataEngine::GetTextIndexDefaults(defaults, defaultSpaces, defaultIncludes);
  EXPECT_EQ(c.GetTextIndexIncludeChars(), defaultIncludes) << "an empty set given: the default kept";

  // Emptying the table keeps them; new ones written at close are read at the next open.
  c.EmptyTable();
  c.SetTextIndexParams({"THREE"}, StringToCharSet(";"), StringToCharSet("abc"));
  c.CloseCursor();
  c.SetExclusive(false);
  c.OpenCursor();
  // One word, not four: the new list replaces the old one. The assertion also guards the index on
  // the next line.
  ASSERT_EQ(c.GetTextIndexStopWords().Count(), 1);
  EXPECT_EQ(c.GetTextIndexStopWords()[0], "THREE");
  // Unlike the empty set given at creation, a set with characters in it replaces the default.
  EXPECT_EQ(c.GetTextIndexIncludeChars(), StringToCharSet("abc"));
}

}  // namespace
