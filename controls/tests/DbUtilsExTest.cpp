/*
 * Covers three things: the lookup of feature objects by data set class, the parser that turns
 * filter text into one or two conditions, and the filter settings of grid columns and of the grid.
 * Parser results are flattened to a short string by Parsed and Show, so each table row is one text
 * and one expected string. The column tests send the same kind of text through a live grid and
 * check what it displays and keeps. Feature registrations and format settings are shared by the
 * whole process, so the tests that change them put them back.
 */
#include "controls/DbUtilsEx.h"

#include <gtest/gtest.h>

#include "controls/DBGridEx.h"
#include "controls/tests/ControlsTestSupport.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/NumberText.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/dataset/MemDataSet.h"

namespace {

// The name tells the tests which of several registered objects a lookup returned.
class TNamedFeatures : public TDatasetFeaturesEx {
 public:
  explicit TNamedFeatures(std::string name) : Name(std::move(name)) {}
  std::string Name;
};

std::string FeaturesOf(const TDataSet* ds) {
  // The cast gives null both for no object and for an object of another type, so "none" means that
  // none of this test's objects was found.
  auto* f = dynamic_cast<TNamedFeatures*>(GetDatasetFeaturesForDataSetEx(ds));
  return f ? f->Name : "none";
}

TEST(DbUtilsExTest, FeatureObjectsOfTheNearestRegisteredClass) {
  TMemDataSet ds(nullptr);
  EXPECT_EQ(FeaturesOf(&ds), "none");
  EXPECT_EQ(FeaturesOf(nullptr), "none");
  RegisterDatasetFeaturesEx("TDataSet", std::make_unique<TNamedFeatures>("any data set"));
  EXPECT_EQ(FeaturesOf(&ds), "any data set");  // an ancestor's
  RegisterDatasetFeaturesEx("tmemdataset", std::make_unique<TNamedFeatures>("memory"));
  EXPECT_EQ(FeaturesOf(&ds), "memory");  // the class's own, names compared without case
  // A class can be registered once only, and the check ignores case as the lookup does: this name
  // differs from "tmemdataset" just in its capitals.
  EXPECT_THROW(RegisterDatasetFeaturesEx("TMemDataSet", std::make_unique<TNamedFeatures>("again")), Exception);
  // With the class's own object gone, the lookup falls back to the ancestor's.
  UnregisterDatasetFeaturesEx("TMemDataSet");
  EXPECT_EQ(FeaturesOf(&ds), "any data set");
  // Removing the second registration as well leaves the registry without this test's objects for
  // the tests that follow.
  UnregisterDatasetFeaturesEx("TDataSet");
  EXPECT_EQ(FeaturesOf(&ds), "none");
}

// ---- The parser ----

// An operand written for comparison: d:1.5 (double), t:text (string), D:yyyy/mm/dd (date),
// [a;b] (array), - (unassigned).
std::string Show(const Variant& v) {
  // Arrays come first because their elements are shown by a recursive call, each with its own type
  // prefix.
  if (v.IsArray()) {
    std::string out = "[";
    for (int i = 0; i < v.ElementCount(); ++i) out += (i ? ";" : "") + Show(v.ElementAt(i));
    return out + "]";
  }
  if (v.IsEmpty()) return "-";
  // FloatToStr uses the current decimal separator, so the expected strings change with the format
  // settings.
  if (v.VType() == varDouble) return "d:" + FloatToStr(v.AsFloat());
  // The time is always written, so a date typed without one reads back with 00:00.
  if (v.VType() == varDate) return "D:" + FormatDateTime("yyyy/mm/dd hh:nn", v.AsDateTime());
  // Everything else is shown as text, including the operand of a Boolean filter: True gives
  // t:True.
  return "t:" + VarToStr(v);
}

// "op1 operand1 [relation op2 operand2]" by operator numbers.
std::string Parsed(TSTOperandTypeEx type, const std::string& text) {
  TSTFilterExpressionEx e;
  // The type must be set before parsing, because it decides how operands are converted and which
  // operator a bare value gets.
  e.ExpressionType = type;
  ParseSTFilterExpressionEx(text, e);
  std::string out = std::to_string(e.Operator1) + " " + Show(e.Operand1);
  // The second half is shown whenever a relation was read, even if no condition follows it: "=1
  // AND" gives "1 d:1 13 0 -".
  if (e.Relation != foNonEx) out += " " + std::to_string(e.Relation) + " " + std::to_string(e.Operator2) + " " + Show(e.Operand2);
  return out;
}

std::string ErrorOf(TSTOperandTypeEx type, const std::string& text) {
  try {
    Parsed(type, text);
  } catch (const Exception& e) {
    return e.Message;
  }
  // Returned when the text parses after all, so the failed comparison says so plainly.
  return "no error";
}

// Serves both tables: Expected is the flattened result in the first and the exception message in
// the second.
struct TParseCase {
  TSTOperandTypeEx Type;
  std::string Text;
  std::string Expected;
};

TEST(DbUtilsExTest, ParserReadsEveryForm) {
  // Operator numbers as the rows show them: 1 to 6 are =, <>, >, <, >= and <=; 7 and 8 are like
  // and not like; 9 and 10 are in and not in; 11 and 12 are null and not null; 13 and 14 are AND
  // and OR; 0 is none. So ">1 AND <5" reads as 3 with 1, joined by 13, then 4 with 5.
  const TParseCase cases[] = {
      {botNumberEx, "", "0 -"},
      {botNumberEx, "   ", "0 -"},
      {botNumberEx, "=5", "1 d:5"},
      {botNumberEx, "<>5", "2 d:5"},
      {botNumberEx, "!= 5", "2 d:5"},  // the two not-equal forms give one record
      {botNumberEx, "> 5", "3 d:5"},
      {botNumberEx, "<5", "4 d:5"},
      {botNumberEx, ">=5", "5 d:5"},
      {botNumberEx, "<= 5", "6 d:5"},
      {botStringEx, "~ab", "7 t:ab"},
      {botStringEx, "like ab", "7 t:ab"},
      {botStringEx, "!~ab", "8 t:ab"},
      {botStringEx, "not LIKE ab", "8 t:ab"},
      {botNumberEx, "In (1,2)", "9 [d:1;d:2]"},
      {botNumberEx, "in(1, 2 ,3)", "9 [d:1;d:2;d:3]"},
      {botNumberEx, "In (1)", "9 d:1"},  // a single value stays plain
      {botNumberEx, "!In (1,2)", "10 [d:1;d:2]"},
      {botStringEx, "not in ('a b','c')", "10 [t:a b;t:c]"},
      {botNumberEx, "=Null", "11 -"},
      {botNumberEx, "<> null", "12 -"},
      {botNumberEx, "NOT NULL", "12 -"},
      {botNumberEx, "!Null", "12 -"},
      {botNumberEx, "null", "11 -"},
      {botStringEx, "abc", "7 t:abc"},  // a bare value: like on text
      {botNumberEx, "5", "1 d:5"},      // equal on numbers
      {botBooleanEx, "True", "1 t:True"},
      {botStringEx, "a,b", "9 [t:a;t:b]"},  // a bare list: in
      {botNumberEx, "1,2", "9 [d:1;d:2]"},
      {botStringEx, "a b c", "7 t:a b c"},
      {botStringEx, "'x AND y'", "7 t:x AND y"},
      {botStringEx, "=''", "1 t:"},
      {botStringEx, "=it's", "1 t:it's"},
      {botStringEx, "=a,b", "1 t:a,b"},  // after a comparison a comma is part of the value
      {botNumberEx, ">1 AND <5", "3 d:1 13 4 d:5"},
      {botNumberEx, ">1 & <5", "3 d:1 13 4 d:5"},  // & and | stand for AND and OR
      {botNumberEx, "1 | 3", "1 d:1 14 1 d:3"},
      {botStringEx, "a or b", "7 t:a 14 7 t:b"},
      {botStringEx, "=a OR =null", "1 t:a 14 11 -"},
      {botNumberEx, "=1 AND", "1 d:1 13 0 -"},
      {botNumberEx, "=1 OR In (2,3", "1 d:1 14 9 [d:2;d:3]"},  // no ')' needed after a second list
      {botNumberEx, "=1 OR =2) anything", "1 d:1 14 1 d:2"},    // what follows is not examined
      {botStringEx, "'a' or 'b' c", "7 t:a 14 7 t:b"},
      {botDateTimeEx, "=2024/01/15", "1 D:2024/01/15 00:00"},
      {botDateTimeEx, ">2024/01/15 10:30", "3 D:2024/01/15 10:30"},
      {botNonEx, "=5", "1 t:5"},
      // Double-byte characters whose trail bytes are '|' and '~' are text, not operators.
      {botStringEx, "\x83\x7C\x83\x7E", "7 t:\x83\x7C\x83\x7E"},
  };
  for (const TParseCase& c : cases) {
    // Names the filter text in a failure, since all rows share one check.
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Parsed(c.Type, c.Text), c.Expected);
  }
}

TEST(DbUtilsExTest, ParserErrorsCarryTheWholeText) {
  // Syntax errors end with the text exactly as typed, leading blank included, as the " not in 1"
  // row shows. Conversion errors quote just the value that failed. An unclosed list is an error
  // here as the first condition, although the table above accepts it as the second.
  const TParseCase cases[] = {
      {botNumberEx, "In (1,2", "')' expected: In (1,2"},
      {botNumberEx, "(", "Error in expression: ("},
      {botNumberEx, "( 5", "Error in expression: ( 5"},
      {botNumberEx, "> null", "Unexpected expression before Null: > null"},
      {botNumberEx, "= )", "Unexpected expression after operator: = )"},
      {botNumberEx, "=", "Unexpected expression after operator: ="},
      {botNumberEx, "= <", "Unexpected expression after operator: = <"},
      {botNumberEx, "=1 )", "Incorrect expression: =1 )"},
      {botNumberEx, "=1 AND )", "Incorrect expression: =1 AND )"},
      {botNumberEx, "=1 =2", "Unexpected AND or OR: =1 =2"},
      {botStringEx, "'a' 'b'", "Unexpected AND or OR: 'a' 'b'"},
      {botNumberEx, "AND 5", "Unexpected AND or OR: AND 5"},
      {botStringEx, "'abc", "Quote is absent: 'abc"},
      {botStringEx, "=1 or 'x", "Quote is absent: =1 or 'x"},
      {botNumberEx, "IN 1,2", "'(' expected: IN 1,2"},
      {botNumberEx, " not in 1", "'(' expected:  not in 1"},
      {botNumberEx, "=abc", "'abc' is not a valid floating point value"},
      {botNumberEx, "In (1,x)", "'x' is not a valid floating point value"},
      {botDateTimeEx, "=abc", "'abc' is not a valid date and time"},
  };
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ErrorOf(c.Type, c.Text), c.Expected);
  }
}

TEST(DbUtilsExTest, CommaDecimalSeparatorMakesCommasPartOfNumbers) {
  TFormatSettings& fs = FormatSettings();
  // A full copy is taken because fs refers to the shared settings, which other code reads too.
  const TFormatSettings saved = fs;
  fs.DecimalSeparator = ',';
  EXPECT_EQ(Parsed(botNumberEx, "1,5"), "1 d:1,5");  // shown with the comma too
  // The comma stays inside each number, while the blank and the operators still end it.
  EXPECT_EQ(Parsed(botNumberEx, ">1,5 AND <2,25"), "3 d:1,5 13 4 d:2,25");
  EXPECT_EQ(Parsed(botNumberEx, "In (1,5)"), "9 [d:1;d:5]");  // after In the comma separates
  EXPECT_EQ(Parsed(botStringEx, "a,b"), "9 [t:a;t:b]");     // only numbers take it
  EXPECT_EQ(ErrorOf(botNumberEx, "=1.5"), "'1.5' is not a valid floating point value");
  // Restored before the last checks, which need the original separator. The checks above are
  // EXPECTs, so a failed comparison still reaches this line.
  fs = saved;
  EXPECT_EQ(Parsed(botNumberEx, "=1.5"), "1 d:1.5");
  // After an equals sign a comma does not start a list, so the whole of 1,5 goes to the number
  // conversion and fails there.
  EXPECT_EQ(ErrorOf(botNumberEx, "=1,5"), "'1,5' is not a valid floating point value");
  EXPECT_EQ(ErrorOf(botNumberEx, "=1,5"), "'1,5' is not a valid floating point value");
}

TEST(DbUtilsExTest, OperandTypesAndOperatorTexts) {
  EXPECT_EQ(STFldTypeMapEx(ftString), botStringEx);
  EXPECT_EQ(STFldTypeMapEx(ftMemo), botStringEx);
  // GUID fields are filtered as text, like strings and memos.
  EXPECT_EQ(STFldTypeMapEx(ftGuid), botStringEx);
  EXPECT_EQ(STFldTypeMapEx(ftInteger), botNumberEx);
  EXPECT_EQ(STFldTypeMapEx(ftFMTBcd), botNumberEx);
  EXPECT_EQ(STFldTypeMapEx(ftAutoInc), botNumberEx);
  EXPECT_EQ(STFldTypeMapEx(ftTimeStamp), botDateTimeEx);
  EXPECT_EQ(STFldTypeMapEx(ftTime), botDateTimeEx);
  EXPECT_EQ(STFldTypeMapEx(ftBoolean), botBooleanEx);
  // A blob has no operand type.
  EXPECT_EQ(STFldTypeMapEx(ftBlob), botNonEx);
  EXPECT_EQ(STFilterOperatorsStrEx[foNotInEx], "!In");
  // The table holds the bare word for both null operators. The <> seen in the display test for
  // "not null" is therefore not part of this entry.
  EXPECT_EQ(STFilterOperatorsStrEx[foNotNullEx], "Null");
  EXPECT_EQ(STFilterOperatorsStrEx[foOrEx], "OR");
  EXPECT_EQ(STFilterOperatorsStrEx[foValueEx], "");
}

// ---- Column and grid filter settings ----

class STFilterTest : public ControlsExTest {
 protected:
  void SetUp() override {
    // The base class is set up first and torn down last, so the grid lives entirely between the
    // two.
    ControlsExTest::SetUp();
    ds.FieldDefs()->Add("ID", ftInteger);
    ds.FieldDefs()->Add("NAME", ftString, 10);
    ds.FieldDefs()->Add("DAY", ftDate);
    // The fields exist before the grid is connected, so its columns can be looked up by field
    // name.
    ds.CreateDataSet();
    source.SetDataSet(&ds);
    grid = Make<TDBGridEx>(0, 0, 300, 200);
    grid->SetDataSource(&source);
  }
  void TearDown() override {
    // Deleted here because ds and source are members and outlive TearDown; the grid must not
    // outlast the data it shows.
    delete grid;
    ControlsExTest::TearDown();
  }
  TColumnEx* Column(const std::string& name) { return grid->FieldColumns(name); }
  std::string Display(const std::string& name, const std::string& text) {
    TSTColumnFilterEx* f = Column(name)->STFilter();
    // The text stays on the column afterwards; each case simply replaces the one before it.
    f->SetExpressionStr(text);
    return f->GetExpressionAsText();
  }

  TMemDataSet ds{nullptr};
  TDataSource source{nullptr};
  TDBGridEx* grid = nullptr;
};

TEST_F(STFilterTest, DisplayTexts) {
  // The display is built from the parsed conditions and not from the typed text, so different
  // spellings come out alike: "1,2" shows as "In (1,2)". Text operands gain quotes, dates are
  // padded, and a trailing OR with nothing after it is dropped, so "=1 or" shows as "= 1".
  const struct {
    const char* Field;
    const char* Text;
    const char* Shown;
  } cases[] = {
      {"ID", "In (1, 2)", "In (1,2)"},  // no space after the commas
      {"ID", "1,2", "In (1,2)"},
      {"ID", "!In (3)", "!In (3)"},
      {"ID", ">1 & <2.5", "> 1 AND < 2.5"},
      {"ID", "=null", "=Null"},
      {"ID", "not null", "<>Null"},
      {"ID", "=1 or", "= 1"},
      {"NAME", "it's", "~ 'it's'"},  // inner quotes are not doubled
      {"NAME", "a,b", "In ('a','b')"},
      {"NAME", "=x OR ~y", "= 'x' OR ~ 'y'"},
      {"DAY", "=2024/1/5", "= 2024/01/05"},
      {"ID", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Display(c.Field, c.Text), c.Shown);
  }
}

TEST_F(STFilterTest, ColumnFilterFollowsItsField) {
  // A column without a field keeps operand type none: nothing to show, whatever was typed.
  TDBGridEx* other = Make<TDBGridEx>(0, 0, 100, 100);
  // This grid has no data source, so the added column has no field to take an operand type from.
  other->Columns()->Add();
  TSTColumnFilterEx* noField = other->Columns()->Items(0)->STFilter();
  noField->SetExpressionStr("=5");
  EXPECT_EQ(noField->Expression().ExpressionType, botNonEx);
  EXPECT_EQ(noField->GetExpressionAsText(), "");
  // The typed text is kept even though it produced nothing to display.
  EXPECT_EQ(noField->ExpressionStr(), "=5");

  TSTColumnFilterEx* id = Column("ID")->STFilter();
  EXPECT_TRUE(id->Visible());
  EXPECT_EQ(id->FieldName(), "ID");
  EXPECT_EQ(id->ListSource(), nullptr);
  id->SetExpressionStr(">1 AND <5");
  EXPECT_EQ(Show(id->Operand1()), "d:1");
  EXPECT_EQ(Show(id->Operand2()), "d:5");
  // A text that does not parse stays as typed; no half condition is left behind.
  EXPECT_THROW(id->SetExpressionStr(">1 AND <x"), EConvertError);
  EXPECT_EQ(id->ExpressionStr(), ">1 AND <x");
  EXPECT_EQ(id->Expression().Operator1, foNonEx);
  // The operand type survives the failed parse, so a corrected number can be typed next.
  EXPECT_EQ(id->Expression().ExpressionType, botNumberEx);
  EXPECT_EQ(id->GetExpressionAsText(), "");

  // Assign copies DataField and Visible only.
  TSTColumnFilterEx copy(nullptr);
  // Only the name is stored; the data set has no field ID2.
  id->SetDataField("ID2");
  id->SetVisible(false);
  copy.Assign(id);
  EXPECT_EQ(copy.DataField(), "ID2");
  EXPECT_FALSE(copy.Visible());
  // The source still holds the text that failed to parse, so an empty text here shows it was not
  // copied.
  EXPECT_EQ(copy.ExpressionStr(), "");
  // A grid filter is a different class from a column filter, and Assign refuses it with an
  // exception.
  EXPECT_THROW(copy.Assign(grid->STFilter()), EConvertError);
}

TEST_F(STFilterTest, HidingTheRowResetsTheFilterOutsideAnUpdate) {
  int applied = 0;
  // Counts how often the grid asks for its filter to be applied.
  grid->OnApplyFilter = [&](TObject*) { ++applied; };
  TSTDBGridExFilter* f = grid->STFilter();
  EXPECT_FALSE(f->Visible());
  EXPECT_FALSE(f->Local());
  f->SetVisible(true);
  EXPECT_EQ(grid->FilterRowCount(), 1);
  // Setting the text alone applies nothing: the count is still 0 after the update below.
  Column("ID")->STFilter()->SetExpressionStr("=1");

  // Inside an update the filter is kept.
  f->BeginUpdate();
  f->SetVisible(false);
  // Ending the update does not catch up on the reset, but the filter row is gone all the same.
  f->EndUpdate();
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(Column("ID")->STFilter()->ExpressionStr(), "=1");
  EXPECT_EQ(grid->FilterRowCount(), 0);

  // Shown again first, because the reset comes from the change from visible to hidden.
  f->SetVisible(true);
  f->SetVisible(false);
  // Hiding the row clears the column's text and condition and applies the filter once, so the data
  // is no longer limited by a filter nobody can see.
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(Column("ID")->STFilter()->ExpressionStr(), "");
  EXPECT_EQ(Column("ID")->STFilter()->Expression().Operator1, foNonEx);

  // A filter object can stand alone without a grid, which makes it usable as a plain source for
  // Assign.
  TSTDBGridExFilter other(nullptr);
  other.SetVisible(true);
  other.SetLocal(true);
  f->Assign(&other);
  EXPECT_TRUE(f->Visible());
  EXPECT_TRUE(f->Local());
}

}  // namespace
