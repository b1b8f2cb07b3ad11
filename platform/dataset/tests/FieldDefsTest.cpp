// Field and index definitions: adding, finding and their errors in the library's wording,
// the fields created from definitions, and the choice of an index for a list of fields.
#include "platform/dataset/FieldDefs.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dataset/FieldTypes.h"
#include "platform/dataset/MemDataSet.h"

namespace {

// Runs the action and hands back the message of a raised EDatabaseError, so the tests can compare
// the exact wording of an error. An action that returns normally gives "(no error)", which matches
// no expected message. An exception outside EDatabaseError is not caught here and fails the
// calling test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message;
  }
  return "(no error)";
}

// 項目 '%s' ... in code page 932.
const std::string kField = "\x8D\x80\x96\xDA";

TEST(FieldDefs, AddFindAndTheirErrors) {
  TMemDataSet ds(nullptr);
  ds.SetName("T");
  TFieldDefs& defs = *ds.FieldDefs();
  TFieldDef* a = defs.Add("A", ftString, 10, true);
  TFieldDef* b = defs.Add("B", ftInteger);
  // Numbers start at 1 in the order of adding, until SetFieldNo gives a definition a number of its
  // own.
  EXPECT_EQ(a->FieldNo(), 1);
  EXPECT_EQ(b->FieldNo(), 2);
  b->SetFieldNo(7);
  EXPECT_EQ(b->FieldNo(), 7);
  EXPECT_TRUE(a->Required());
  // The lookup ignores case. IndexOf counts from 0, so B is at index 1 although its first field
  // number was 2.
  EXPECT_EQ(defs.Find("a"), a);
  EXPECT_EQ(defs.IndexOf("B"), 1);
  EXPECT_EQ(ErrorOf([&] { defs.Add("", ftInteger); }), "T: \x8D\x80\x96\xDA\x96\xBC\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1");
  // The duplicate check ignores case as well, and the message quotes the name as the caller wrote
  // it, not as the list holds it.
  EXPECT_EQ(ErrorOf([&] { defs.Add("a", ftInteger); }), "T: Duplicate field name 'a'");
  EXPECT_EQ(ErrorOf([&] { b->SetName("A"); }), "T: Duplicate field name 'A'");
  EXPECT_EQ(ErrorOf([&] { defs.Find("C"); }),
            "T: " + kField + " 'C' \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1");
  TStringList names;
  // "A,B" also shows that the refused additions and the refused renaming changed nothing in the
  // list.
  defs.GetItemNames(names);
  EXPECT_EQ(names.CommaText(), "A,B");

  TFieldDef* copy = defs.AddFieldDef();
  EXPECT_THROW(copy->Assign(a), EDatabaseError);  // a name already held is refused first
  // The failed Assign must not leave a half-copied definition: the type is still the one a new
  // definition has.
  EXPECT_EQ(copy->DataType(), ftUnknown);
  // Names need to be unique only within one list, so the same definition can be copied here under
  // its own name.
  TFieldDefs other(nullptr);
  TFieldDef* moved = other.AddFieldDef();
  moved->Assign(a);
  EXPECT_EQ(moved->Name(), "A");
  EXPECT_EQ(moved->DataType(), ftString);
  EXPECT_EQ(moved->Size(), 10);
  EXPECT_TRUE(moved->Required());
}

TEST(FieldDefs, CreateFieldMakesTheTypesClass) {
  TMemDataSet ds(nullptr);
  TFieldDefs& defs = *ds.FieldDefs();
  TFieldDef* name = defs.Add("NAME", ftString, 30, true);
  // Adding to the present set keeps the required flag that came from the last argument of Add; the
  // created field has to show both.
  name->SetAttributes(name->Attributes() + TFieldAttributes{faReadonly});
  // For a BCD field the size is the number of decimals, so the total number of digits is set
  // separately as the precision.
  TFieldDef* amount = defs.Add("AMOUNT", ftBCD, 2);
  amount->SetPrecision(12);
  TField* f = name->CreateField(&ds);
  EXPECT_NE(dynamic_cast<TStringField*>(f), nullptr);
  EXPECT_EQ(f->Size(), 30);
  EXPECT_TRUE(f->Required());
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_EQ(f->DataSet(), &ds);
  // The data set passed to CreateField becomes the owner too, so the test deletes no field itself.
  EXPECT_EQ(f->Owner(), &ds);
  auto* bcd = dynamic_cast<TBCDField*>(amount->CreateField(&ds));
  ASSERT_NE(bcd, nullptr);
  EXPECT_EQ(bcd->Size(), 2);
  EXPECT_EQ(bcd->Precision(), 12);

  TFieldDef* unknown = defs.Add("X", ftUnknown);
  // 項目 'X' の型がわかりません
  EXPECT_EQ(ErrorOf([&] { unknown->CreateField(&ds); }),
            kField + " 'X' \x82\xCC\x8C\x5E\x82\xAA\x82\xED\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1");
  TFieldDef* adt = defs.Add("Y", ftADT);
  // 項目 'Y' はサポートされていない種類です。
  EXPECT_EQ(ErrorOf([&] { adt->CreateField(&ds); }),
            kField +
                " 'Y' \x82\xCD\x83\x54\x83\x7C\x81\x5B\x83\x67\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x8E\xED"
                "\x97\xDE\x82\xC5\x82\xB7\x81\x42");
  EXPECT_EQ(ds.FieldCount(), 2);  // the refused definitions left no field behind
  // X and Y are still among the definitions, so creating the data set has to fail and leave it
  // closed.
  EXPECT_THROW(ds.CreateDataSet(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
}

TEST(IndexDefs, FindAnIndexForFields) {
  TMemDataSet ds(nullptr);
  ds.SetName("T");
  TIndexDefs defs(&ds);
  defs.Add("", "ID", {ixPrimary, ixUnique});
  // This index and the expression index below stand earlier in the list and match "NAME" exactly,
  // yet the search for "NAME" must pass over both and end at ByNameCity.
  defs.Add("ByNameDesc", "NAME", {ixDescending});
  defs.Add("ByExpr", "NAME", {ixExpression});
  defs.Add("ByNameCity", "NAME;CITY;ZIP", {});
  // A case-insensitive index may serve a case-sensitive request, as "NAME;CITY" shows, but not the
  // other way round.
  defs.Add("ByNameCI", "NAME;CITY", {ixCaseInsensitive});
  defs.Add("ByNam", "NAMES", {});

  struct Case {
    const char* fields;
    bool caseInsensitive;
    const char* expected;  // nullptr: none
  };
  const std::vector<Case> cases = {
      {"id", false, ""},
      {"NAME;CITY", false, "ByNameCI"},        // exact beats prefix
      {"NAME", false, "ByNameCity"},           // prefix followed by ';', not "NAMES"
      {"NAME;CITY;ZIP", false, "ByNameCity"},  // exact
      {"NAME;CITY;ZIP", true, nullptr},        // the only candidate is case-sensitive
      {"NAME", true, "ByNameCI"},
      {"CITY", false, nullptr},
  };
  for (const Case& c : cases) {
    // Fields must lead the index: "CITY" finds nothing although two indexes hold it in second
    // place. Between two prefix matches for "NAME", the earlier one in the list wins.
    TIndexDef* def = defs.FindIndexForFields(c.fields, c.caseInsensitive);
    if (c.expected == nullptr) {
      EXPECT_EQ(def, nullptr) << c.fields;
    } else {
      // The assertion ends the test on a null result, before the name is read through the pointer.
      ASSERT_NE(def, nullptr) << c.fields;
      EXPECT_EQ(def->Name(), c.expected) << c.fields;
    }
  }
  // 項目 'CITY' のインデックスを持っていません
  EXPECT_EQ(ErrorOf([&] { defs.GetIndexForFields("CITY"); }),
            "T: " + kField +
                " 'CITY' \x82\xCC\x83\x43\x83\x93\x83\x66\x83\x62\x83\x4E\x83\x58\x82\xF0\x8E\x9D\x82\xC1\x82\xC4\x82\xA2"
                "\x82\xDC\x82\xB9\x82\xF1");
  // インデックス名 'BYNAM' が重複しています
  EXPECT_EQ(ErrorOf([&] { defs.Add("BYNAM", "X", {}); }),
            "T: \x83\x43\x83\x93\x83\x66\x83\x62\x83\x4E\x83\x58\x96\xBC 'BYNAM' \x82\xAA\x8F\x64\x95\xA1\x82\xB5\x82\xC4"
            "\x82\xA2\x82\xDC\x82\xB7");
  // インデックス 'Nope' が見つかりません
  EXPECT_EQ(ErrorOf([&] { defs.Find("Nope"); }),
            "T: \x83\x43\x83\x93\x83\x66\x83\x62\x83\x4E\x83\x58 'Nope' \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC"
            "\x82\xB9\x82\xF1");
  TIndexDefs other(nullptr);
  TIndexDef* copy = other.AddIndexDef();
  copy->Assign(defs.Find("ByNameCI"));
  EXPECT_EQ(copy->Name(), "ByNameCI");
  EXPECT_EQ(copy->Fields(), "NAME;CITY");
  EXPECT_TRUE(copy->Options().Contains(ixCaseInsensitive));
}

}  // namespace
