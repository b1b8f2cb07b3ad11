// The engine component's custom functions: the registry, its signature records and refusals,
// and calls from SQL and from a filter with each result type.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/DataMessages.h"
#include "data/VaruruFunctions.h"
#include "data/VaruruQuery.h"
#include "data/tests/DataTestSupport.h"
#include "engine/core/DataTypes.h"
#include "platform/classlib/StringList.h"
#include "platform/dataset/Field.h"

namespace {

using datatest::ErrorOf;

// Parameters are added in the order of the argument list, which is the order BuildFunctionList
// writes them in and the handler reads them by index. They get a type but no name. An empty list
// makes a function without parameters.
TVARURUFunction* AddFunction(TVARURUFunctions& functions, const std::string& name, TFieldType result,
                             std::initializer_list<TFieldType> arguments) {
  TVARURUFunction* f = functions.Add();
  f->SetName(name);
  f->SetResultType(result);
  for (TFieldType a : arguments) f->Params()->Add()->SetDataType(a);
  return f;
}

// The fixed layout of a signature record: byte 0 is the name's length, the name follows from byte
// 1 and is zero-filled up to byte 128, 129 and 130 are the result's type and subtype, 131 is the
// parameter count, and two bytes per parameter start at 132.
TEST(CustomFunctionRegistryTest, SignatureRecords) {
  TVARURUFunctions functions(nullptr);
  AddFunction(functions, "Mix", ftMemo, {ftInteger, ftString, ftCurrency, ftBlob, ftGraphic});
  AddFunction(functions, "NOARGS", ftDate, {});
  std::vector<TFunctionRecord> records;
  ASSERT_EQ(BuildFunctionList(functions, records), 2u);
  const TFunctionRecord& r = records[0];
  EXPECT_EQ(r[0], 3);
  EXPECT_EQ(std::string(r.begin() + 1, r.begin() + 4), "Mix");
  EXPECT_TRUE(std::all_of(r.begin() + 4, r.begin() + 129, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(r[129], dtBlob);
  EXPECT_EQ(r[130], stMemo);
  EXPECT_EQ(r[131], 5);
  // Five parameters take 5 x 2 bytes, 132 to 141. Each pair is type then subtype, with 0 for a
  // plain type. The subtype alone tells ftGraphic from ftBlob, and ftCurrency travels as a float
  // marked stMoney.
  const std::vector<uint8_t> args(r.begin() + 132, r.begin() + 142);
  EXPECT_EQ(args, (std::vector<uint8_t>{dtInteger, 0, dtString, 0, dtFloat, stMoney, dtBlob, 0, dtBlob, stGraphic}));
  EXPECT_TRUE(std::all_of(r.begin() + 142, r.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(records[1][129], dtDate);
  EXPECT_EQ(records[1][131], 0);
  EXPECT_TRUE(std::all_of(records[1].begin() + 132, records[1].end(), [](uint8_t b) { return b == 0; }));
}

TEST(CustomFunctionRegistryTest, RefusalsAndLookup) {
  // The owner's name becomes the prefix of the registry's messages, so it is set before any
  // refusal is provoked.
  TComponent owner(nullptr);
  owner.SetName("Engine1");
  TVARURUFunctions functions(&owner);
  std::vector<TFunctionRecord> records;
  AddFunction(functions, "F", ftUnknown, {});
  EXPECT_EQ(ErrorOf([&] { BuildFunctionList(functions, records); }), "Engine1: No function result type for function 'F'");
  functions.Items(0)->SetResultType(ftInteger);
  functions.Items(0)->Params()->Add();
  EXPECT_EQ(ErrorOf([&] { BuildFunctionList(functions, records); }),
            "Engine1: Function parameter data type missing for function 'F'");
  functions.Items(0)->Params()->Clear();
  // The limit is tested on both sides: 64 parameters build a record, the 65th is refused. Adding
  // it succeeds, because the count is checked only when the list is built.
  for (int i = 0; i < 64; ++i) functions.Items(0)->Params()->Add()->SetDataType(ftInteger);
  EXPECT_EQ(BuildFunctionList(functions, records), 1u);
  EXPECT_EQ(records[0][131], 64);
  functions.Items(0)->Params()->Add()->SetDataType(ftInteger);
  EXPECT_EQ(ErrorOf([&] { BuildFunctionList(functions, records); }),
            "Engine1: Too many parameters for function 'F' (at most 64)");

  // Names differing only in case may both be registered. Looking up "G" answers the entry "g" at
  // index 1, not the exact match at index 2.
  AddFunction(functions, "g", ftInteger, {});
  AddFunction(functions, "G", ftString, {});
  EXPECT_EQ(functions.FindFunction("G")->ResultType(), ftInteger);  // the first of either case
  EXPECT_EQ(ErrorOf([&] { functions.FindFunction("H"); }), "Engine1: Function 'H' not found");
  EXPECT_EQ(functions.Items(1)->DisplayName(), "g");

  TVARURUFunctions copy(nullptr);
  copy.Assign(&functions);
  ASSERT_EQ(copy.Count(), 3);
  // Assign copies the parameters too, including the 65 that BuildFunctionList would refuse.
  EXPECT_EQ(copy.Items(0)->Params()->Count(), 65);
  EXPECT_EQ(copy.Items(2)->ResultType(), ftString);
}

class CustomFunctionCallTest : public datatest::ComponentTest {
 protected:
  // The engine outlives the test, so its functions and handler must not leak into the next one;
  // the handler also refers to locals of the test body. The base goes first because it stops the
  // engine, and a running engine refuses changes to functions.
  void TearDown() override {
    ComponentTest::TearDown();
    Engine->Functions()->Clear();
    Engine->OnCustomFunction = nullptr;
  }
};

TEST_F(CustomFunctionCallTest, CalledFromSqlAndFilters) {
  TVARURUFunctions& f = *Engine->Functions();
  AddFunction(f, "TWICE", ftInteger, {ftInteger});
  AddFunction(f, "GREET", ftString, {ftString});
  AddFunction(f, "BIG", ftBoolean, {ftFloat});
  AddFunction(f, "HALF", ftFloat, {ftInteger});
  AddFunction(f, "NEXTDAY", ftDate, {ftDate});
  AddFunction(f, "WIDE", ftLargeint, {ftInteger});
  AddFunction(f, "NOTHING", ftInteger, {ftInteger});
  std::vector<std::string> calls;
  // One handler serves all the functions and picks the result by name. A branch must give a value
  // that fits the registered result type.
  Engine->OnCustomFunction = [&](TObject* sender, const std::string& name, TVARURUParams& params, Variant& result) {
    EXPECT_EQ(sender, Engine);
    calls.push_back(name);
    TVARURUParam* a = params.Items(0);
    if (name == "TWICE") result = Variant(a->AsInteger() * 2);
    if (name == "GREET") result = Variant("hi " + a->AsString());
    if (name == "BIG") result = Variant(a->AsFloat() > 2.0);
    if (name == "HALF") result = Variant(a->AsInteger() / 2.0);
    if (name == "NEXTDAY") result = VarFromDateTime(TDateTime{a->AsDateTime() + 1.0});
    // Widened before the shift, since shifting a 32-bit integer by 33 is undefined. For ID 30 the
    // result is 257698037760, which a 32-bit result could not hold.
    if (name == "WIDE") result = Variant(int64_t{a->AsInteger()} << 33);
    if (name == "NOTHING") result = Null();
  };
  // Changes are refused once the engine runs.
  TVARURUTable* items = Items(3);
  EXPECT_EQ(ErrorOf([&] { f.Items(0)->SetName("X"); }), std::string(SEngineActive));
  EXPECT_EQ(ErrorOf([&] { f.Items(0)->Params()->Items(0)->SetDataType(ftString); }), std::string(SEngineActive));
  EXPECT_EQ(ErrorOf([&] { AddFunction(f, "LATE", ftInteger, {}); }), std::string(SEngineActive));
  // AddFunction appends before it sets the name, so a refused setter leaves an unfinished entry at
  // the end of the list.
  f.Delete(f.Count() - 1);
  items->Close();

  TVARURUQuery q(nullptr);
  q.SetDatabaseName("Work");
  q.SQL()->SetText(
      "SELECT ID, TWICE(ID) AS T, GREET(NAME) AS G, HALF(ID) AS H, WIDE(ID) AS W, NOTHING(ID) AS N, "
      "NEXTDAY(CAST('2024-05-31' AS DATE)) AS D FROM Items WHERE BIG(PRICE) ORDER BY ID");
  q.Open();
  // The prices are 1, 2 and 3 and BIG asks for more than 2.0, so only ID 30 passes.
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.FieldByName("ID")->AsInteger(), 30);
  EXPECT_EQ(q.FieldByName("T")->AsInteger(), 60);
  EXPECT_EQ(q.FieldByName("G")->AsString(), "hi item30");
  EXPECT_DOUBLE_EQ(q.FieldByName("H")->Value().AsFloat(), 15.0);
  EXPECT_EQ(q.FieldByName("W")->Value().AsInt64(), int64_t{30} << 33);
  EXPECT_TRUE(q.FieldByName("N")->IsNull());
  EXPECT_DOUBLE_EQ(q.FieldByName("D")->Value().AsDateTime(), 45444.0);  // 2024-06-01
  q.Close();

  // A filter of the table component calls it too.
  items->SetFilterText("TWICE(ID) > 30");
  items->SetFiltered(true);
  items->Open();
  // TWICE gives 20, 40 and 60, so IDs 20 and 30 pass. The count follows the filter because
  // ResetEngine switches filtered record counts on.
  EXPECT_EQ(items->RecordCount(), 2);
  // The calls are searched for one name, not compared whole, so the test does not depend on how
  // often or in what order the engine evaluates them.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "BIG"), calls.end());
}

}  // namespace
