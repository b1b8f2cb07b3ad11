// The table component over real tables: opening by name and index, navigation, editing with
// its events and old values, definitions both ways, filters, searching, ranges, master-detail
// and maintenance.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "data/DataMessages.h"
#include "data/tests/DataTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "platform/classlib/Streams.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/DataSource.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/dataset/BlobFields.h"
#include "platform/dataset/FieldTypes.h"

namespace {

using namespace datatest;
using Strings = std::vector<std::string>;

class TableTest : public ComponentTest {};

TEST_F(TableTest, OpensNavigatesAndCounts) {
  TVARURUTable* t = Items(5);
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->RecordCount(), 5);
  EXPECT_EQ(AllIds(*t), (std::vector<int>{10, 20, 30, 40, 50}));
  t->Last();
  EXPECT_EQ(CurrentId(*t), 50);
  EXPECT_EQ(t->RecNo(), 5);
  t->SetRecNo(2);
  EXPECT_EQ(CurrentId(*t), 20);
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "item20");
  EXPECT_DOUBLE_EQ(t->FieldByName("PRICE")->AsFloat(), 2.0);
  EXPECT_EQ(t->FieldByName("NAME")->Origin(), "Items.NAME");
  EXPECT_EQ(ErrorOf([&] { t->SetTableName("Other"); }), std::string("Items: ") + SDataSetOpen);
}

TEST_F(TableTest, IndexNameAndIndexFieldNamesChooseTheOrder) {
  TVARURUTable* t = Items(0);
  for (const char* name : {"b", "C", "a"}) t->AppendRecord({Variant(static_cast<int>(name[0])), Variant(name)});
  auto names = [&] {
    Strings got;
    for (t->First(); !t->Eof(); t->Next()) got.push_back(t->FieldByName("NAME")->AsString());
    return got;
  };
  EXPECT_EQ(names(), (Strings{"C", "a", "b"}));  // by ID: 'C' 67, 'a' 97, 'b' 98
  t->SetIndexName("ByName");
  EXPECT_EQ(t->IndexName(), "ByName");
  EXPECT_EQ(names(), (Strings{"a", "b", "C"}));  // case-insensitive index
  t->SetIndexFieldNames("id");
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(t->IndexFieldNames(), "id");
  EXPECT_EQ(names(), (Strings{"C", "a", "b"}));
  EXPECT_EQ(ErrorOf([&] { t->SetIndexFieldNames("PRICE"); }),
            "Items: \x8D\x80\x96\xDA 'PRICE' \x82\xCC\x83\x43\x83\x93\x83\x66\x83\x62\x83\x4E\x83\x58\x82\xF0\x8E\x9D\x82\xC1"
            "\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1");
  EXPECT_EQ(t->IndexFieldNames(), "id");  // the failed change left the index as it was
  EXPECT_EQ(CodeOf([&] { t->SetIndexName("NoSuchIndex"); }), 10022);

  // Opening closed with an index already chosen.
  t->Close();
  t->SetIndexName("ByName");
  t->Open();
  EXPECT_EQ(names(), (Strings{"a", "b", "C"}));
}

TEST_F(TableTest, FieldListsPickTheLeadingIndexButNeverADescendingOne) {
  TVARURUTable* t = Table("Keys");
  for (const char* f : {"A", "B", "C", "D"}) t->FieldDefs()->Add(f, ftInteger);
  t->IndexDefs()->Add("ABC", "A;B;C", {});
  TVARURUIndexDef* desc = t->IndexDefs()->Add("DescD", "D", {});
  desc->SetOptions(TIndexOptions{ixDescending});
  EXPECT_EQ(desc->DescFields(), "D");
  t->CreateTable();
  t->SetIndexFieldNames("A;B");
  t->Open();
  EXPECT_EQ(t->IndexDefs()->FindIndexForFields("A;B")->Name(), "ABC");
  EXPECT_EQ(t->IndexDefs()->FindIndexForFields("A;B;C")->Name(), "ABC");
  EXPECT_EQ(t->IndexDefs()->FindIndexForFields("A;BC"), nullptr);
  EXPECT_EQ(t->IndexDefs()->FindIndexForFields("D"), nullptr);
  EXPECT_EQ(t->IndexFieldCount(), 3);
  TVARURUIndexDef* primary = t->IndexDefs()->Items(0);
  EXPECT_TRUE(primary->Options().Contains(ixPrimary));
  TVARURUIndexDef* read = t->IndexDefs()->Find("DescD");
  EXPECT_EQ(read->Fields(), "D");
  EXPECT_EQ(read->DescFields(), "D");
}

// An index given as descending by its options alone names its fields descending and is
// created so: its records come largest first.
TEST_F(TableTest, AnIndexAddedDescendingIsCreatedDescending) {
  TVARURUTable* t = Table("Desc");
  t->FieldDefs()->Add("ID", ftInteger);
  TVARURUIndexDef* desc = t->IndexDefs()->Add("ByIdDesc", "ID", TIndexOptions{ixDescending});
  EXPECT_EQ(desc->DescFields(), "ID");
  EXPECT_EQ(t->IndexDefs()->Add("ById", "ID", {})->DescFields(), "");
  t->CreateTable();
  t->SetIndexName("ByIdDesc");
  t->Open();
  for (int id : {2, 3, 1}) t->AppendRecord({Variant(id)});
  EXPECT_EQ(AllIds(*t), (std::vector<int>{3, 2, 1}));
}

TEST_F(TableTest, EditingPostsThroughTheCursorWithEveryEventAndOldValues) {
  TVARURUTable* t = Items(3);
  TEventLog log;
  log.Attach(*t);
  t->Edit();
  t->FieldByName("ID")->SetAsInteger(35);  // moves after 30 in key order
  t->FieldByName("PRICE")->SetAsFloat(9.5);
  EXPECT_DOUBLE_EQ(t->FieldByName("PRICE")->OldValue().AsFloat(), 1.0);
  EXPECT_EQ(t->FieldByName("ID")->OldValue().AsInteger(), 10);
  t->Post();
  EXPECT_EQ(log.Take(), (Strings{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
  EXPECT_EQ(CurrentId(*t), 35);
  EXPECT_EQ(t->RecNo(), 3);
  t->Append();
  EXPECT_EQ(t->RecNo(), -1);
  t->FieldByName("ID")->SetAsInteger(5);
  t->Post();
  EXPECT_EQ(log.Take(), (Strings{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforePost",
                               "AfterPost"}));
  EXPECT_EQ(CurrentId(*t), 5);
  EXPECT_EQ(t->RecNo(), 1);

  t->Append();
  t->FieldByName("ID")->SetAsInteger(20);  // held already: the unique index refuses it
  std::vector<uint16_t> postErrors;
  t->OnPostError = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
    postErrors.push_back(GetErrorCode(e));
    action = daFail;
  };
  EXPECT_EQ(CodeOf([&] { t->Post(); }), 9729);
  EXPECT_EQ(postErrors, (std::vector<uint16_t>{9729}));
  EXPECT_EQ(t->State(), dsInsert);
  t->Cancel();
  log.Take();

  ASSERT_TRUE(t->Locate("ID", Variant(20), {}));
  t->Delete();
  EXPECT_EQ(log.Take(), (Strings{"BeforeScroll", "AfterScroll", "BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(AllIds(*t), (std::vector<int>{5, 30, 35}));
  t->Append();
  EXPECT_EQ(ErrorOf([&] { t->Post(); }), "Field 'ID' must have a value");
  t->Cancel();
  EXPECT_EQ(ErrorOf([&] { t->FieldByName("NAME")->SetAsString("x"); }), "Items: Table is not in edit or insert mode");

  // What was posted is in the table for another component.
  TVARURUTable* again = Table("Items");
  again->Open();
  EXPECT_EQ(AllIds(*again), (std::vector<int>{5, 30, 35}));
  again->Last();
  EXPECT_DOUBLE_EQ(again->FieldByName("PRICE")->AsFloat(), 9.5);
}

TEST_F(TableTest, DefinitionsMapEveryTypeBothWays) {
  TVARURUTable* t = Table("Types");
  struct Case {
    const char* name;
    TFieldType type;
    int size;
    TFieldType readBack;
    int readSize;
  };
  const Case cases[] = {
      {"S", ftString, 12, ftString, 12},         {"SI", ftSmallint, 0, ftSmallint, 0},
      {"I", ftInteger, 0, ftInteger, 0},         {"W", ftWord, 0, ftWord, 0},
      {"BO", ftBoolean, 0, ftBoolean, 0},        {"F", ftFloat, 0, ftFloat, 0},
      {"CU", ftCurrency, 0, ftCurrency, 0},      {"BC", ftBCD, 2, ftBCD, 2},
      {"D", ftDate, 0, ftDate, 0},               {"T", ftTime, 0, ftTime, 0},
      {"DT", ftDateTime, 0, ftDateTime, 0},      {"BY", ftBytes, 8, ftBytes, 8},
      {"VB", ftVarBytes, 9, ftVarBytes, 9},      {"AI", ftAutoInc, 0, ftAutoInc, 0},
      {"BL", ftBlob, 0, ftBlob, 0},              {"ME", ftMemo, 0, ftMemo, 0},
      {"GR", ftGraphic, 0, ftGraphic, 0},        {"FC", ftFixedChar, 5, ftFixedChar, 5},
      {"LI", ftLargeint, 0, ftLargeint, 0},      {"FM", ftFmtMemo, 0, ftMemo, 0},
  };
  for (const Case& c : cases) t->FieldDefs()->Add(c.name, c.type, c.size);
  t->FieldDefs()->Find("S")->SetRequired(true);
  t->FieldDefs()->Find("S")->SetDescription("the text");
  t->FieldDefs()->Find("S")->SetCharCase(fcUpperCase);
  t->FieldDefs()->Find("I")->SetDefaultValue("7");
  t->CreateTable();

  TVARURUTable* reader = Table("Types");
  reader->FieldDefs()->Update();  // read from the closed table
  ASSERT_EQ(reader->FieldDefs()->Count(), static_cast<int>(std::size(cases)));
  for (const Case& c : cases) {
    const TVARURUFieldDef* d = reader->FieldDefs()->Find(c.name);
    EXPECT_EQ(d->DataType(), c.readBack) << c.name;
    EXPECT_EQ(d->Size(), c.readSize) << c.name;
  }
  EXPECT_TRUE(reader->FieldDefs()->Find("S")->Required());
  EXPECT_EQ(reader->FieldDefs()->Find("S")->Description(), "the text");
  EXPECT_EQ(reader->FieldDefs()->Find("S")->CharCase(), fcUpperCase);
  EXPECT_EQ(reader->FieldDefs()->Find("I")->DefaultValue(), "7");
  EXPECT_EQ(reader->Database(), nullptr);  // the definitions' database use has ended

  reader->SetAutoDisplayLabels(true);
  reader->Open();
  EXPECT_EQ(reader->FieldByName("S")->DisplayLabel(), "the text");
  reader->Append();
  EXPECT_EQ(reader->FieldByName("I")->AsInteger(), 7);  // the engine's default
  reader->FieldByName("S")->SetAsString("abc");
  reader->Post();
  EXPECT_EQ(reader->FieldByName("S")->AsString(), "ABC");
  EXPECT_TRUE(dynamic_cast<TMemoField*>(reader->FieldByName("ME")) != nullptr);
}

// A definition's name and texts longer than the table keeps are cut between characters: a
// double-byte character that does not fit whole is left out, not split.
TEST_F(TableTest, DefinitionTextsTooLongAreCutBetweenCharacters) {
  std::string kanji;
  for (int i = 0; i < 50; ++i) kanji += "\x8A\xBF";  // 50 double-byte characters, 100 bytes
  TVARURUTable* t = Table("Long");
  TVARURUFieldDef* text = t->FieldDefs()->Add("N" + kanji.substr(0, 60), ftString, 120);  // 61 bytes
  text->SetDescription("D" + kanji);                                                    // 101 bytes
  text->SetDefaultValue("V" + kanji);
  text->SetMinValue("A" + kanji);
  text->SetMaxValue("Z" + kanji);
  t->CreateTable();

  TVARURUTable* reader = Table("Long");
  reader->FieldDefs()->Update();
  ASSERT_EQ(reader->FieldDefs()->Count(), 1);
  const TVARURUFieldDef* d = reader->FieldDefs()->Items(0);
  EXPECT_EQ(d->Name(), "N" + kanji.substr(0, 58));
  EXPECT_EQ(d->Description(), "D" + kanji.substr(0, 98));
  EXPECT_EQ(d->DefaultValue(), "V" + kanji.substr(0, 98));
  EXPECT_EQ(d->MinValue(), "A" + kanji.substr(0, 98));
  EXPECT_EQ(d->MaxValue(), "Z" + kanji.substr(0, 98));
}

// What is written through the fields comes back whole after the table is opened again, and
// finds its record in Locate and in a filter; a closing table posts its pending edit.
TEST_F(TableTest, FieldValuesComeBackWholeAndAreFound) {
  TVARURUTable* t = Table("Values");
  t->FieldDefs()->Add("ID", ftInteger, 0, true);
  t->FieldDefs()->Add("S", ftString, 10);
  t->FieldDefs()->Add("SI", ftSmallint);
  t->FieldDefs()->Add("W", ftWord);
  t->FieldDefs()->Add("BO", ftBoolean);
  t->FieldDefs()->Add("F", ftFloat);
  t->FieldDefs()->Add("CU", ftCurrency);
  t->FieldDefs()->Add("BC", ftBCD, 4);
  t->FieldDefs()->Add("D", ftDate);
  t->FieldDefs()->Add("T", ftTime);
  t->FieldDefs()->Add("DT", ftDateTime);
  t->FieldDefs()->Add("LI", ftLargeint);
  t->FieldDefs()->Add("FC", ftFixedChar, 5);
  t->IndexDefs()->Add("", "ID", TIndexOptions{ixPrimary, ixUnique});
  t->CreateTable();
  t->Open();
  const std::string japanese = "\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c";  // five characters, code page 932
  const TEdgeValues edge;
  const TDateTime d = edge.Date;
  const TDateTime tm = edge.Time;
  const TDateTime dt = edge.Stamp;
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  t->FieldByName("S")->SetAsString(japanese);
  t->FieldByName("SI")->SetAsInteger(-32768);
  t->FieldByName("W")->SetAsInteger(65535);
  t->FieldByName("BO")->SetAsBoolean(true);
  t->FieldByName("F")->SetAsFloat(-1.25e-7);
  t->FieldByName("CU")->SetAsFloat(-12.3456);
  t->FieldByName("BC")->SetAsString("-1234.5678");
  t->FieldByName("D")->SetAsDateTime(d);
  t->FieldByName("T")->SetAsDateTime(tm);
  t->FieldByName("DT")->SetAsDateTime(dt);
  t->FieldByName("LI")->SetAsString("-9000000000000000000");
  t->FieldByName("FC")->SetAsString("ab");
  t->Post();
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("S")->AsString(), japanese);
  ExpectEdgeValues(*t, edge);
  EXPECT_EQ(t->FieldByName("FC")->AsString(), "ab");

  EXPECT_TRUE(t->Locate("D", VarFromDateTime(d), {}));
  EXPECT_TRUE(t->Locate("W", Variant(65535), {}));
  EXPECT_TRUE(t->Locate("BO", Variant(true), {}));
  EXPECT_TRUE(t->Locate("CU", Variant(-12.3456), {}));
  EXPECT_TRUE(t->Locate("DT", VarFromDateTime(dt), {}));
  EXPECT_TRUE(t->Locate("FC", Variant("ab"), {}));
  EXPECT_TRUE(t->Locate("S", Variant(japanese.substr(0, 6)), TLocateOptions{loPartialKey}));
  t->SetFilterText("D < '1900-01-01' AND W = 65535");
  t->SetFiltered(true);
  EXPECT_EQ(t->RecordCount(), 1);
  t->SetFiltered(false);

  t->Edit();
  t->FieldByName("S")->Clear();
  t->FieldByName("D")->Clear();
  t->Post();
  EXPECT_TRUE(t->FieldByName("S")->IsNull());
  EXPECT_TRUE(t->Locate("D", Variant::MakeNull(), {}));
  t->Edit();
  t->FieldByName("SI")->SetAsInteger(7);
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("SI")->AsInteger(), 7);
}

TEST_F(TableTest, DefinitionRulesAreRefusedWithTheirMessages) {
  TVARURUTable* t = Table("Bad");
  const std::string invalidSize = SInvalidFieldSize;
  EXPECT_EQ(ErrorOf([&] { t->FieldDefs()->Add("S", ftString, 513); }), invalidSize);
  EXPECT_EQ(ErrorOf([&] { t->FieldDefs()->Add("B", ftBCD, 33); }), invalidSize);
  EXPECT_EQ(ErrorOf([&] { t->FieldDefs()->Add("I", ftInteger, 1); }), invalidSize);
  t->FieldDefs()->Clear();
  EXPECT_EQ(ErrorOf([&] { t->FieldDefs()->Add("", ftInteger); }), std::string("Bad: ") + SFieldNameMissing);
  TVARURUFieldDef* s = t->FieldDefs()->Add("S", ftInteger);
  s->SetDataType(ftString);
  EXPECT_EQ(s->Size(), 20);
  s->SetDataType(ftGuid);
  EXPECT_EQ(s->Size(), 38);
  t->IndexDefs()->Add("One", "S", TIndexOptions{ixPrimary});
  EXPECT_EQ(ErrorOf([&] { t->IndexDefs()->Add("one", "S", {}); }), "Bad: " + FormatText(SDuplicateIndexName, {"one"}));
  t->IndexDefs()->Add("Two", "S", TIndexOptions{ixPrimary});
  EXPECT_EQ(ErrorOf([&] { t->CreateTable(); }), "Bad: Only one primary index allowed per table");
  EXPECT_EQ(ErrorOf([&] { t->IndexDefs()->Find("Three"); }),
            std::string("Bad: ") + "\x83\x43\x83\x93\x83\x66\x83\x62\x83\x4E\x83\x58 'Three' \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1");

  // A lone primary definition placed third goes to the front.
  TVARURUTable* u = Table("Moved");
  u->FieldDefs()->Add("A", ftInteger);
  u->FieldDefs()->Add("B", ftInteger);
  u->IndexDefs()->Add("ByA", "A", {});
  u->IndexDefs()->Add("ByB", "B", {});
  u->IndexDefs()->Add("", "B", TIndexOptions{ixPrimary});
  u->CreateTable();
  EXPECT_TRUE(u->IndexDefs()->Items(0)->Options().Contains(ixPrimary));
  EXPECT_EQ(u->IndexDefs()->Items(0)->GetDisplayName(), "<Primary>");
  u->IndexDefs()->SetUpdated(false);
  u->IndexDefs()->Update();
  ASSERT_EQ(u->IndexDefs()->Count(), 3);
  EXPECT_EQ(u->IndexDefs()->Items(0)->Fields(), "B");
  EXPECT_TRUE(u->IndexDefs()->Items(0)->Options().Contains(ixUnique));
}

TEST_F(TableTest, FiltersCountAndFindFirstSearchesWithoutFiltered) {
  TVARURUTable* t = Items(6);
  t->SetFilterText("ID > 20 AND ID < 60");
  EXPECT_EQ(t->RecordCount(), 6);  // not yet filtered
  t->SetFiltered(true);
  EXPECT_EQ(AllIds(*t), (std::vector<int>{30, 40, 50}));
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_FALSE(t->IsSequenced());
  Engine->SetFilterRecordCounts(false);
  EXPECT_EQ(t->RecordCount(), 6);  // the table's count
  EXPECT_TRUE(t->IsSequenced());
  Engine->SetFilterRecordCounts(true);

  // OnFilterRecord joins the expression.
  t->SetOnFilterRecord([](TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->AsInteger() != 40; });
  EXPECT_EQ(AllIds(*t), (std::vector<int>{30, 50}));
  t->SetOnFilterRecord(nullptr);

  // The same text again: the filter stays, the data set goes to the first record.
  t->Last();
  t->SetFilterText("ID > 20 AND ID < 60");
  EXPECT_EQ(CurrentId(*t), 30);
  t->SetFilterOptions(TFilterOptions{foCaseInsensitive});
  t->SetFilterText("NAME = 'ITEM40'");
  EXPECT_EQ(AllIds(*t), (std::vector<int>{40}));

  // FindFirst applies the filter for the search only.
  t->SetFilterOptions({});
  t->SetFilterText("PRICE >= 3");
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 6);
  t->Last();
  EXPECT_TRUE(t->FindFirst());
  EXPECT_EQ(CurrentId(*t), 30);
  EXPECT_TRUE(t->FindNext());
  EXPECT_EQ(CurrentId(*t), 40);
  EXPECT_TRUE(t->FindLast());
  EXPECT_EQ(CurrentId(*t), 60);
  EXPECT_FALSE(t->FindNext());
  EXPECT_EQ(CurrentId(*t), 60);
  EXPECT_TRUE(t->FindPrior());
  EXPECT_EQ(CurrentId(*t), 50);
  t->Next();
  EXPECT_EQ(CurrentId(*t), 60);  // the records between are all there again
  EXPECT_EQ(CodeOf([&] { t->SetFilterText("ID = = 2"); }), 10051);
}

TEST_F(TableTest, LocateAndLookupKeepTheirLimits) {
  TVARURUTable* t = Items(5);
  EXPECT_TRUE(t->Locate("NAME", Variant("ITEM3"), TLocateOptions{loCaseInsensitive, loPartialKey}));
  EXPECT_EQ(CurrentId(*t), 30);
  EXPECT_FALSE(t->Locate("NAME", Variant("ITEM3"), TLocateOptions{loPartialKey}));
  EXPECT_EQ(CurrentId(*t), 30);
  EXPECT_TRUE(t->Locate("ID;PRICE", VarArrayOf({Variant(50), Variant(5.0)}), {}));
  EXPECT_EQ(CurrentId(*t), 50);
  // A partial key applies to a string last field only.
  EXPECT_FALSE(t->Locate("PRICE", Variant(4.5), TLocateOptions{loPartialKey}));

  EXPECT_EQ(ErrorOf([&] { t->Locate("", Variant(1), {}); }), "Items: No fields specified for locate");
  std::string many = "ID";
  for (int i = 1; i < 129; ++i) many += ";ID";
  EXPECT_EQ(ErrorOf([&] { t->Locate(many, Variant(1), {}); }), "Items: Too many fields for locate");
  std::string exactly = "ID";
  for (int i = 1; i < 128; ++i) exactly += ";ID";
  std::vector<Variant> values(128, Variant(20));
  EXPECT_TRUE(t->Locate(exactly, VarArrayOf(std::span<const Variant>(values)), {}));
  EXPECT_EQ(CurrentId(*t), 20);

  EXPECT_EQ(t->Lookup("ID", Variant(40), "NAME").AsString(), "item40");
  const Variant both = t->Lookup("ID", Variant(40), "NAME;PRICE");
  EXPECT_EQ(both.ElementAt(1).AsFloat(), 4.0);
  EXPECT_TRUE(t->Lookup("ID", Variant(99), "NAME").IsNull());
  EXPECT_EQ(CurrentId(*t), 20);  // Lookup never moves the visible record
  t->Next();
  EXPECT_EQ(CurrentId(*t), 30);

  // A calculated field has no field of the table to search: the data set's own message, for
  // Locate and Lookup alike; as a result field of Lookup it is calculated.
  t->Close();
  for (int i = 0; i < t->TDataSet::FieldDefs()->Count(); ++i) t->TDataSet::FieldDefs()->Items(i)->CreateField(t);
  auto* doubled = new TIntegerField(t);
  doubled->SetFieldName("DOUBLED");
  doubled->SetFieldKind(fkCalculated);
  doubled->SetDataSet(t);
  t->OnCalcFields = [](TDataSet* d) { d->FieldByName("DOUBLED")->SetAsInteger(d->FieldByName("ID")->AsInteger() * 2); };
  t->Open();
  const std::string notFound = "Items: " + FormatText(SFieldNotFound, {"DOUBLED"});
  EXPECT_EQ(ErrorOf([&] { t->Locate("DOUBLED", Variant(40), {}); }), notFound);
  EXPECT_EQ(ErrorOf([&] { t->Lookup("ID;DOUBLED", VarArrayOf({Variant(20), Variant(40)}), "NAME"); }), notFound);
  EXPECT_EQ(t->Lookup("ID", Variant(20), "DOUBLED").AsInteger(), 40);
}

TEST_F(TableTest, KeyEditingFindsAndRefusesFieldsOutsideTheIndex) {
  TVARURUTable* t = Items(5);
  t->SetKey();
  EXPECT_EQ(t->State(), dsSetKey);
  EXPECT_EQ(ErrorOf([&] { t->FieldByName("NAME")->SetAsString("x"); }),
            "Items: Field 'NAME' is not in the current index");
  t->FieldByName("ID")->SetAsInteger(25);
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 25);  // reads the key buffer
  EXPECT_TRUE(t->GotoKey());
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(CurrentId(*t), 30);  // the first key at or after 25
  EXPECT_TRUE(t->KeyModified());
  EXPECT_TRUE(t->FindKey({Variant(50)}));
  EXPECT_EQ(CurrentId(*t), 50);
  EXPECT_FALSE(t->FindKey({Variant(60)}));
  EXPECT_EQ(CurrentId(*t), 50);
  t->SetKey();
  t->FieldByName("ID")->SetAsInteger(10);
  t->Cancel();  // the key of the last find comes back
  EXPECT_FALSE(t->GotoKey());
  EXPECT_EQ(CurrentId(*t), 50);
  EXPECT_EQ(ErrorOf([&] { t->GetIndexField(1); }), "Items: Field index out of range");
}

// A read-only field refuses edits but still takes search values: a key to find, a value to
// locate.
TEST_F(TableTest, AReadOnlyFieldTakesKeysAndLocateValues) {
  TVARURUTable* t = Items(3);
  TField* id = t->FieldByName("ID");
  id->SetReadOnly(true);
  t->Edit();
  EXPECT_EQ(ErrorOf([&] { id->SetAsInteger(99); }), "Items: Field 'ID' cannot be modified");
  t->Cancel();
  EXPECT_TRUE(t->Locate("ID", Variant(20), {}));
  EXPECT_EQ(CurrentId(*t), 20);
  t->SetKey();
  EXPECT_EQ(ErrorOf([&] { id->SetAsInteger(30); }), "(no error)");
  EXPECT_TRUE(t->GotoKey());
  EXPECT_EQ(CurrentId(*t), 30);
}

// The refusals name the field by its name, not by a label shown to the user.
TEST_F(TableTest, RefusalsNameTheFieldNotItsLabel) {
  TVARURUTable* t = Items(3);
  TField* id = t->FieldByName("ID");
  TField* name = t->FieldByName("NAME");
  id->SetDisplayLabel("Number");
  name->SetDisplayLabel("Item name");
  t->SetKey();
  EXPECT_EQ(ErrorOf([&] { name->SetAsString("x"); }), "Items: Field 'NAME' is not in the current index");
  t->Cancel();
  id->SetReadOnly(true);
  t->Edit();
  EXPECT_EQ(ErrorOf([&] { id->SetAsInteger(99); }), "Items: Field 'ID' cannot be modified");
  t->Cancel();
}

TEST_F(TableTest, ADetailFollowsItsMaster) {
  TVARURUTable* customers = Items(3, "Customers");
  TVARURUTable* orders = Table("Orders");
  orders->FieldDefs()->Add("CUST", ftInteger, 0, true);
  orders->FieldDefs()->Add("NO", ftInteger, 0, true);
  orders->FieldDefs()->Add("WHAT", ftString, 10);
  orders->IndexDefs()->Add("", "CUST;NO", TIndexOptions{ixPrimary, ixUnique});
  orders->CreateTable();
  orders->Open();
  for (int c : {10, 20, 30})
    for (int n = 1; n <= c / 10; ++n) orders->AppendRecord({Variant(c), Variant(n), Variant("o")});
  TDataSource source(nullptr);
  source.SetDataSet(customers);
  orders->SetMasterSource(&source);
  orders->SetMasterFields("ID");
  customers->First();
  EXPECT_EQ(orders->RecordCount(), 1);
  customers->Next();
  EXPECT_EQ(orders->RecordCount(), 2);
  EXPECT_EQ(orders->FieldByName("CUST")->AsInteger(), 20);
  customers->Last();
  EXPECT_EQ(orders->RecordCount(), 3);
  orders->Append();
  EXPECT_EQ(orders->FieldByName("CUST")->AsInteger(), 30);  // the master's key comes in
  orders->FieldByName("NO")->SetAsInteger(4);
  orders->Post();
  EXPECT_EQ(orders->RecordCount(), 4);
  std::vector<TField*> masterFields, detailFields;
  orders->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0]->FieldName(), "ID");
  ASSERT_EQ(detailFields.size(), 2u);
  EXPECT_EQ(detailFields[0]->FieldName(), "CUST");
  EXPECT_FALSE(orders->ApplyRange());  // the same range again does not touch the cursor
  TDataSource back(nullptr);
  back.SetDataSet(orders);
  EXPECT_EQ(ErrorOf([&] { customers->SetMasterSource(&back); }), "Customers: Circular data links are not allowed");
  orders->SetMasterSource(nullptr);  // the range goes with the master
  EXPECT_EQ(orders->RecordCount(), 7);
}

// A detail whose master closes, or that loses its master source, shows all its records again;
// an empty master shows none.
TEST_F(TableTest, ADetailLetsGoOfItsMaster) {
  TVARURUTable* customers = Items(3, "Customers");
  TVARURUTable* orders = Table("Orders");
  orders->FieldDefs()->Add("CUST", ftInteger, 0, true);
  orders->FieldDefs()->Add("NO", ftInteger, 0, true);
  orders->IndexDefs()->Add("", "CUST;NO", TIndexOptions{ixPrimary, ixUnique});
  orders->CreateTable();
  orders->Open();
  for (int c : {10, 20, 30})
    for (int n = 1; n <= c / 10; ++n) orders->AppendRecord({Variant(c), Variant(n)});
  TDataSource source(nullptr);
  source.SetDataSet(customers);
  orders->SetMasterSource(&source);
  orders->SetMasterFields("ID");
  ASSERT_TRUE(customers->Locate("ID", Variant(20), {}));
  EXPECT_EQ(orders->RecordCount(), 2);
  customers->Close();
  EXPECT_EQ(orders->RecordCount(), 6);
  customers->Open();
  customers->Last();
  EXPECT_EQ(orders->RecordCount(), 3);
  orders->SetMasterSource(nullptr);
  EXPECT_EQ(orders->RecordCount(), 6);
  orders->SetMasterSource(&source);
  EXPECT_EQ(orders->RecordCount(), 3);
  customers->SetFilterText("ID > 100");
  customers->SetFiltered(true);
  EXPECT_EQ(orders->RecordCount(), 0);
}

// Fault: a detail holding a record it cannot post (a required key cleared) raised out of the
// freeing of its master source, which ended the program, and out of the freeing of its master,
// which then kept its record buffers. Both now report the refusal to the application and go
// whole; the detail keeps its pending record.
TEST_F(TableTest, FreeingTheMasterOrItsSourceReportsADetailThatCannotPost) {
  TReportedErrors reports;
  Items(3, "Customers")->Close();
  TVARURUTable* orders = Items(0, "Orders");
  for (bool freeMaster : {false, true}) {
    auto customers = std::make_unique<TVARURUTable>(nullptr);
    customers->SetDatabaseName("Work");
    customers->SetTableName("Customers");
    customers->Open();
    auto source = std::make_unique<TDataSource>(nullptr);
    source->SetDataSet(customers.get());
    orders->SetMasterSource(source.get());
    orders->SetMasterFields("ID");
    orders->Append();
    EXPECT_EQ(orders->FieldByName("ID")->AsInteger(), 10);
    orders->FieldByName("ID")->Clear();
    orders->FieldByName("NAME")->SetAsString("pending");
    if (freeMaster) {
      customers.reset();
    } else {
      source.reset();
    }
    EXPECT_EQ(reports.Take(), Strings{"Field 'ID' must have a value"}) << freeMaster;
    EXPECT_EQ(orders->State(), dsInsert);
    EXPECT_EQ(orders->FieldByName("NAME")->AsString(), "pending");
    orders->Cancel();
    orders->SetMasterSource(nullptr);
  }
}

// A key field that no field object stands for (the RecordID of a table without a primary key)
// is named in the refusal, and the key editing it interrupted is left.
TEST_F(TableTest, AnIndexFieldWithoutAFieldIsNamed) {
  TVARURUTable* t = Table("Loose");
  t->FieldDefs()->Add("ID", ftInteger);
  t->FieldDefs()->Add("NAME", ftString, 10);
  t->CreateTable();
  t->Open();
  EXPECT_EQ(ErrorOf([&] { t->GetIndexField(0); }), "Loose: Cannot access index field 'RecordID'");
  EXPECT_EQ(ErrorOf([&] { t->FindKey({Variant(1)}); }), "Loose: Cannot access index field 'RecordID'");
  EXPECT_EQ(t->State(), dsBrowse);
}

TEST_F(TableTest, CopyOnAppendStartsFromTheCurrentRecordAndDefinitionsMarkStoreDefs) {
  Items(2)->Close();
  TVARURUTable* t = Table("Items");
  t->Open();
  t->IndexDefs()->Update();
  EXPECT_FALSE(t->StoreDefs());  // read from the table, not written by the program
  t->SetCopyOnAppend(true);
  t->First();
  t->Append();  // copies the record shown, not the last one
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "item10");
  EXPECT_EQ(t->FieldByName("NAME")->OldValue().AsString(), "item10");
  t->Cancel();
  t->Last();
  t->Insert();
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "item20");
  t->FieldByName("ID")->SetAsInteger(30);
  t->Post();
  EXPECT_EQ(AllIds(*t), (std::vector<int>{10, 20, 30}));
  t->SetCopyOnAppend(false);
  t->Append();
  EXPECT_TRUE(t->FieldByName("NAME")->IsNull());
  t->Cancel();
  TVARURUTable* u = Table("Fresh");
  u->FieldDefs()->Add("A", ftInteger);
  EXPECT_TRUE(u->StoreDefs());
}

TEST_F(TableTest, ReadOnlyTablesCannotBeModified) {
  Items(1);
  TVARURUTable* t = Table("Items");
  t->SetReadOnly(true);
  t->Open();
  EXPECT_TRUE(t->ReadOnly());
  EXPECT_FALSE(t->CanModify());
  EXPECT_EQ(ErrorOf([&] { t->SetReadOnly(false); }), std::string("Items: ") + SDataSetOpen);
}

// Opened read-write, a table whose files are marked read-only opens read-only and says so.
TEST_F(TableTest, ATableOnReadOnlyFilesReportsItselfReadOnly) {
  Items(1);
  tables.clear();
  for (const char* ext : {".dat", ".idx"}) ASSERT_EQ(::chmod((dir.Path() + "Items" + ext).c_str(), 0444), 0);
  TVARURUTable* t = Table("Items");
  ASSERT_FALSE(t->ReadOnly());
  t->Open();
  EXPECT_TRUE(t->ReadOnly());
  EXPECT_FALSE(t->CanModify());
  EXPECT_EQ(CurrentId(*t), 10);
}

// Fault: the record buffer's offsets were computed in 16 bits, so a wide record with large
// calculated fields wrapped past 65,535 and the buffers came out too small.
TEST_F(TableTest, AWideTableWithLargeCalculatedFieldsKeepsItsBuffersWhole) {
  TVARURUTable* t = Table("Wide");
  t->FieldDefs()->Add("ID", ftInteger, 0, true);
  for (int i = 0; i < 60; ++i) t->FieldDefs()->Add("S" + std::to_string(i), ftString, 512);
  t->IndexDefs()->Add("", "ID", TIndexOptions{ixPrimary, ixUnique});
  t->CreateTable();
  t->FieldDefs()->Update();
  for (int i = 0; i < t->TDataSet::FieldDefs()->Count(); ++i) t->TDataSet::FieldDefs()->Items(i)->CreateField(t);
  std::vector<TStringField*> calc;
  for (int i = 0; i < 5; ++i) {
    auto* f = new TStringField(t);
    f->SetFieldName("C" + std::to_string(i));
    f->SetSize(8000);
    f->SetFieldKind(fkCalculated);
    f->SetDataSet(t);
    calc.push_back(f);
  }
  t->OnCalcFields = [&](TDataSet* ds) {
    const std::string id = std::to_string(ds->FieldByName("ID")->AsInteger());
    for (size_t i = 0; i < calc.size(); ++i) calc[i]->SetAsString(std::string(7999, static_cast<char>('a' + i)) + id.substr(0, 1));
  };
  t->Open();
  EXPECT_GT(t->RecordBufferSize(), 65535u);
  EXPECT_EQ(t->RecInfoOffset(), static_cast<uint32_t>(t->RecordSize() + t->CalcFieldsSize()));
  EXPECT_EQ(t->RecordBufferSize(), t->BookmarkOffset() + static_cast<uint32_t>(t->BookmarkSize()));
  for (int id = 1; id <= 3; ++id) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(id);
    t->FieldByName("S59")->SetAsString(std::string(512, 'z'));
    t->Post();
  }
  EXPECT_EQ(AllIds(*t), (std::vector<int>{1, 2, 3}));
  t->First();
  EXPECT_EQ(calc[4]->AsString(), std::string(7999, 'e') + "1");
  EXPECT_EQ(t->FieldByName("S59")->AsString(), std::string(512, 'z'));
  t->Last();
  EXPECT_EQ(t->RecNo(), 3);
  EXPECT_EQ(calc[0]->AsString(), std::string(7999, 'a') + "3");
}

// The work-report program's maintenance run: each of its eleven tables repaired without a
// forced rebuild, then optimised; a damaged counter is mended on the way and every record stays.
TEST_F(TableTest, RepairWithoutForceThenOptimiseOverElevenTables) {
  std::vector<std::string> names;
  for (int n = 1; n <= 11; ++n) {
    names.push_back("T" + std::to_string(n));
    TVARURUTable* t = Items(n, names.back());
    if (n % 2 == 0) {
      t->First();
      t->Delete();
    }
    t->Close();
  }
  {
    // T5's record count is wrong; the repair corrects it silently.
    TDataCursor c(database->Handle());
    c.SetTableName("T5");
    c.SetExclusive(true);
    c.OpenCursor();
    c.SetTableRecordCount(99);
    c.CloseCursor();
  }
  tables.clear();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TVARURUTable* t = Table(name);
    std::vector<std::string> log;
    t->OnRepairLog = [&](TObject*, const std::string& line) { log.push_back(line); };
    EXPECT_TRUE(t->RepairTable(false));
    EXPECT_EQ(log.size(), 2u);
    t->OptimizeTable("", true);
  }
  for (int n = 1; n <= 11; ++n) {
    TVARURUTable* t = Table(names[static_cast<size_t>(n - 1)]);
    t->Open();
    EXPECT_EQ(t->RecordCount(), n % 2 == 0 ? n - 1 : n) << n;
    t->Close();
  }
}

TEST_F(TableTest, MaintenanceWorksOnClosedTables) {
  Items(4);
  tables.clear();
  TVARURUTable* t = Table("Items");
  EXPECT_TRUE(t->Exists());
  std::vector<uint16_t> progress;
  t->OnOptimizeProgress = [&](TObject*, uint16_t p) { progress.push_back(p); };
  t->OptimizeTable("ByName", true);
  EXPECT_FALSE(progress.empty());
  t->Open();
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_EQ(ErrorOf([&] { t->DeleteTable(); }), std::string("Items: ") + SDataSetOpen);
  EXPECT_EQ(CodeOf([&] { t->EmptyTable(); }), 10253);  // the open cursor is not exclusive
  t->Close();
  t->EmptyTable();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  t->Open();
  EXPECT_EQ(CodeOf([&] { Table("Items")->RepairTable(false); }), 11013);  // open elsewhere
  t->Close();
  // The repair runs with the component's events: its log starts and ends the run.
  std::vector<std::string> repairLog;
  t->OnRepairLog = [&](TObject*, const std::string& line) { repairLog.push_back(line); };
  EXPECT_TRUE(t->RepairTable(false));
  ASSERT_EQ(repairLog.size(), 2u);
  EXPECT_EQ(repairLog[0].rfind("Repair of table Items started at ", 0), 0u);
  t->OnRepairLog = nullptr;
  t->DeleteTable();
  EXPECT_FALSE(t->Exists());
  EXPECT_EQ(CodeOf([&] { t->Open(); }), 11010);
  EXPECT_EQ(t->Database(), nullptr);
}

TEST_F(TableTest, TransfersGoThroughTheEngineCursor) {
  TVARURUTable* source = Items(3);
  std::vector<uint16_t> saved, exported;
  source->OnSaveToStreamProgress = [&](TObject*, uint16_t p) { saved.push_back(p); };
  source->OnExportProgress = [&](TObject*, uint16_t p) { exported.push_back(p); };
  TMemoryStream stream;
  source->SaveToStream(stream);
  EXPECT_GT(stream.Size(), 0);
  EXPECT_FALSE(saved.empty());
  TTextTransferOptions csv;
  csv.Fields = {"ID", "NAME"};
  const std::string text = dir.Path() + "/items.txt";
  source->ExportTable(text, csv);
  EXPECT_FALSE(exported.empty());

  // A stream loads after what the table holds; the text appends its two columns.
  TVARURUTable* copy = Items(0, "Copy");
  stream.SetPosition(0);
  copy->LoadFromStream(stream);
  EXPECT_EQ(AllIds(*copy), (std::vector<int>{10, 20, 30}));
  copy->First();
  EXPECT_EQ(copy->FieldByName("NAME")->AsString(), "item10");
  TVARURUTable* fromText = Items(0, "FromText");
  fromText->ImportTable(text, csv);
  EXPECT_EQ(AllIds(*fromText), (std::vector<int>{10, 20, 30}));
  fromText->First();
  EXPECT_EQ(fromText->FieldByName("NAME")->AsString(), "item10");
  EXPECT_TRUE(fromText->FieldByName("PRICE")->IsNull());

  // What is not a table stream, an unknown field or a missing file, is refused with the engine's code.
  TMemoryStream junk;
  junk.WriteBuffer("not a table", 11);
  junk.SetPosition(0);
  EXPECT_EQ(CodeOf([&] { copy->LoadFromStream(junk); }), 11312);
  TTextTransferOptions none;
  none.Fields = {"NO_SUCH_FIELD"};
  EXPECT_EQ(CodeOf([&] { source->ExportTable(dir.Path() + "/none.txt", none); }), 9985);  // no such field
  EXPECT_EQ(CodeOf([&] { copy->ImportTable(dir.Path() + "/missing.txt", csv); }), 11010);  // no such file
  EXPECT_EQ(AllIds(*copy), (std::vector<int>{10, 20, 30}));
}

}  // namespace
