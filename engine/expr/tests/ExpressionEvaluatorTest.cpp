/*
 * Checks how checked expression trees are evaluated against a record, mostly by parsing a filter
 * text and comparing its outcome for a fake table. The table supplies column values through a
 * fetch callback and counts the calls, which lets tests prove that an operand was skipped. Many
 * conditions run both as checked and after PrepareExpression, and the two must agree. Further
 * tests cover casts, sub-selects through a registered service, copying and comparing trees, and
 * ConditionHolds, which must decide as Evaluate does. Results are new nodes owned by the caller.
 */
#include "engine/expr/ExpressionEvaluator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/OperatorEvaluation.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/expr/ValueConversion.h"
#include "engine/expr/tests/ExprTestSupport.h"
#include "engine/expr/tests/FakeTable.h"

namespace {

// A filter has to give a Boolean text. Anything else, such as a NULL or a number, fails the test
// and counts as no match.
bool Matches(std::string_view filter, TFakeTable& table, bool prepared = false) {
  const std::string r = EvalText(filter, table, prepared);
  EXPECT_TRUE(r == "true" || r == "false") << filter << ": " << r;
  return r == "true";
}

TEST(ExpressionEvaluatorTest, FiltersAgainstARecord) {
  TFakeTable table;
  const char* filter = "Qty = 5 AND Name LIKE 'x%'";
  struct Record {
    int32_t Qty;
    const char* Name;
    bool Expected;
  };
  const Record records[] = {{5, "xylophone", true}, {5, "axe", false}, {4, "xylophone", false}, {5, "x", true}};
  for (const Record& r : records) {
    table.SetInt32("Qty", r.Qty);
    table.SetString("Name", r.Name);
    EXPECT_EQ(Matches(filter, table), r.Expected) << r.Name;
    EXPECT_EQ(Matches(filter, table, true), r.Expected) << r.Name << " (prepared)";
  }
  // Qty is still 5 from the last record. With Name NULL, both LIKE and = come out as no match, and
  // IS NULL alone accepts the record.
  table.SetNull("Name");
  EXPECT_FALSE(Matches(filter, table));
  EXPECT_TRUE(Matches("Name IS NULL", table));
  EXPECT_FALSE(Matches("Name IS NOT NULL", table));
  EXPECT_FALSE(Matches("Qty <> 5 OR Name = 'x'", table));

  // Booleans, dates and money in one filter.
  table.SetWord("Active", 1);
  table.SetInt32("Born", 731581);  // 2004-01-01
  table.SetDouble("Price", 19.99);
  // The text literal is compared as a date, and 19.99 * 2 = 39.98 lies just above 39.9.
  EXPECT_TRUE(Matches("Active AND Born >= '2004-01-01' AND Price * 2 > 39.9", table));
  EXPECT_TRUE(Matches("NOT Active = FALSE", table));
  EXPECT_FALSE(Matches("NOT Active", table));
  // Adding a number to a date adds days: 731581 + 31 is the first of February.
  EXPECT_TRUE(Matches("Born + 31 = '2004-02-01'", table));
  // Dividing two integers keeps the fraction, so 5 / 2 is 2.5 and not 2.
  EXPECT_TRUE(Matches("EXTRACT(YEAR FROM Born) = 2004 AND Qty / 2 = 2.5", table));
}

// AND and OR evaluate their right operand first. A false right side settles AND and a true one
// settles OR, and the column on the left is then not fetched. When the right side leaves the
// result open, the left one costs its single fetch.
TEST(ExpressionEvaluatorTest, AndOrSkipTheLeftOperandWhenTheRightDecides) {
  TFakeTable table;
  table.SetString("Name", "a");
  table.FetchCount = 0;
  EXPECT_FALSE(Matches("Name = 'a' AND 1 = 0", table));
  EXPECT_EQ(table.FetchCount, 0);
  EXPECT_TRUE(Matches("Name = 'b' OR 1 = 1", table));
  EXPECT_EQ(table.FetchCount, 0);
  EXPECT_TRUE(Matches("Name = 'a' AND 1 = 1", table));
  EXPECT_EQ(table.FetchCount, 1);
  // An unset column on the left is never asked for.
  TExpTreePtr tree = ParseAndCheck("Qty = 1 AND 1 = 2", &table);
  // No fetch callback is given, so touching Qty would raise an error instead of just raising the
  // count.
  TResultPtr result(EvaluateExpression(tree.get(), nullptr, &table, 0, nullptr));
  EXPECT_EQ(result->WordValue(), 0);
}

TEST(ExpressionEvaluatorTest, AColumnWithoutAFetchRaises) {
  TFakeTable table;
  TExpTreePtr tree = ParseAndCheck("Qty = 1", &table);
  const EVARURUEngineError e = CatchEngineError([&] { TResultPtr r(EvaluateExpression(tree.get(), nullptr, nullptr, 0, nullptr)); });
  EXPECT_EQ(e.ErrorCode, VARURU_SQLPARSE);
  EXPECT_EQ(e.Context[6], "Internal error: Column 'Qty' specified illegally");
}

// The result of Qty + 1 keeps the operator's code and text but is a constant without operands,
// here 3 + 1 = 4. The evaluated tree is left to its owner, and a null tree gives a null result.
TEST(ExpressionEvaluatorTest, ResultNodesAreConstantsWithoutChildren) {
  TFakeTable table;
  table.SetInt32("Qty", 3);
  TExpTreePtr tree = ParseAndCheck("Qty + 1", &table);
  TResultPtr result(EvaluateExpression(tree.get(), &table.Values, &table, 0, &TFakeTable::Fetch));
  EXPECT_EQ(result->Kind, nkConstant);
  EXPECT_EQ(result->Code, opAdd);
  EXPECT_EQ(result->Text, "+");
  EXPECT_EQ(result->Left, nullptr);
  EXPECT_EQ(result->Right, nullptr);
  EXPECT_EQ(result->DataType, dtInteger);
  EXPECT_EQ(result->Int32Value(), 4);
  EXPECT_EQ(EvaluateExpression(nullptr, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST(ExpressionEvaluatorTest, Predicates) {
  TFakeTable table;
  struct Case {
    const char* Text;
    bool Expected;
  };
  // The table has no values set, so its columns are NULL. The predicates know two outcomes: a NULL
  // is found in a list that holds NULL, and NOT LIKE on NULL is true. The escaped byte strings
  // hold two-byte characters, some with a second byte of 0x5C or 0x5F, the codes of backslash and
  // underscore; LIKE must match whole characters and not take such a byte for a pattern sign.
  const Case cases[] = {
      {"Qty IN (1, NULL)", true},  // Qty is NULL
      {"2 NOT IN (1, NULL)", true},
      {"2 IN (1, 2, 3)", true},
      {"4 IN (1, 2, 3)", false},
      {"4 NOT IN (1, 2, 3)", true},
      {"5 BETWEEN 1 AND 10", true},
      {"5 BETWEEN 6 AND 10", false},
      {"5 NOT BETWEEN 6 AND 10", true},
      {"'b' BETWEEN 'a' AND 'c'", true},
      {"NULL LIKE '%'", false},
      {"NULL NOT LIKE '%'", true},
      {"Name LIKE '%'", false},
      {"'abc' LIKE 'a_c'", true},
      {"'abc' LIKE 'A%'", false},
      {"'a%c' LIKE 'a!%c' ESCAPE '!'", true},
      {"'abc' LIKE 'a!%c' ESCAPE '!'", false},
      {"'\x93\xFA\x96\x7B' LIKE '_\x96\x7B'", true},
      {"'\x83\x5C\x83\x41' LIKE '\x83\x5C%'", true},
      {"'\x83\x5F' LIKE '_'", true},
      {"'abc' NOT LIKE 'x%'", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Matches(c.Text, table), c.Expected) << c.Text;
    EXPECT_EQ(Matches(c.Text, table, true), c.Expected) << c.Text << " (prepared)";
  }
}

// The fetch count shows where evaluation stops. Qty = 1 already matches in the list, 0 is below
// the lower bound 1, IF evaluates the chosen branch alone, and COALESCE ends at its first value
// that is not NULL. The count is set back before each filter.
TEST(ExpressionEvaluatorTest, InStopsAtTheFirstMatchAndBetweenSkipsItsUpperBound) {
  TFakeTable table;
  table.SetInt32("Qty", 1);
  table.SetInt32("Big", 2);
  table.FetchCount = 0;
  EXPECT_TRUE(Matches("1 IN (Qty, Big)", table));
  EXPECT_EQ(table.FetchCount, 1);
  table.FetchCount = 0;
  EXPECT_FALSE(Matches("0 BETWEEN Qty AND Big", table));
  EXPECT_EQ(table.FetchCount, 1);
  table.FetchCount = 0;
  EXPECT_TRUE(Matches("IF(1 = 1 THEN Qty ELSE Big) = 1", table));
  EXPECT_EQ(table.FetchCount, 1);
  table.FetchCount = 0;
  EXPECT_TRUE(Matches("COALESCE(Qty, Big) = 1", table));
  EXPECT_EQ(table.FetchCount, 1);
}

// ---- Sub-selects --------------------------------------------------------------------------

class FakeSubSelects : public TSubSelectServices {
 public:
  // The fake answers for a query whose single integer column holds these values.
  std::vector<int32_t> Rows;  // the sub-select's result column
  int Calls = 0;
  int32_t SelectedColumnCount(TDataQuery*) override { return 1; }
  // The column gets the type of Rows, a 4-byte integer, so that the evaluator can build a
  // comparison with the value on the left.
  bool ResolveColumn(TDataQuery*, TExpToken& node) override {
    node.DataType = dtInteger;
    node.SetValueSize(4);
    return true;
  }
  // Returns how many rows satisfy the condition. The evaluator has to pass "value = column" with
  // the value already computed on the left; for the value 7 and rows 1 and 7 the answer is 1.
  uint32_t RefilterSubQuery(TDataQuery*, TExpToken& condition) override {
    ++Calls;
    EXPECT_EQ(condition.Code, opEqual);
    EXPECT_EQ(condition.Right->Kind, nkColumn);
    uint32_t n = 0;
    for (int32_t row : Rows) n += condition.Left->Int32Value() == row;
    return n;
  }
};

TEST(ExpressionEvaluatorTest, InASubSelectAsksTheQuery) {
  TExpTreePtr node(NewExpToken());
  node->Kind = nkPredicate;
  node->Code = opInSelect;
  node->DataType = dtBoolean;
  TExpToken* value = NewExpToken();
  value->Kind = nkConstant;
  value->DataType = dtInteger;
  value->SetInt32Value(7);
  TExpToken* select = NewExpToken();
  select->Kind = nkSubSelect;
  // The fake services do not look at the query pointer, so the node's own address will do.
  select->SubQuery = reinterpret_cast<TDataQuery*>(node.get());
  node->Arguments = {value, select};

  // Has to run before the services are registered, since it expects the error raised when there
  // are none.
  EXPECT_EQ(CatchEngineError([&] { TResultPtr r(EvaluateExpression(node.get(), nullptr, nullptr, 0, nullptr)); })
                .Context[6],
            "Sub-select queries are not available without an SQL statement");
  FakeSubSelects services;
  RegisterSubSelectServices(&services);
  services.Rows = {1, 7};
  TResultPtr r(EvaluateExpression(node.get(), nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(r->WordValue(), 1);
  // The sub-query is again asked for equal rows and the answer is turned round: one match makes
  // NOT IN false, and after the rows shrink to 1 alone, no match makes it true.
  node->Code = opNotInSelect;
  r.reset(EvaluateExpression(node.get(), nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(r->WordValue(), 0);
  services.Rows = {1};
  r.reset(EvaluateExpression(node.get(), nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(r->WordValue(), 1);
  EXPECT_EQ(services.Calls, 3);
  // The services object is local, so the registration must be withdrawn before it goes out of
  // scope.
  RegisterSubSelectServices(nullptr);
}

// ---- AssignCastValue ----------------------------------------------------------------------

TEST(ExpressionEvaluatorTest, AssignCastValue) {
  const auto node = [](uint8_t type, int32_t size) {
    auto n = std::make_unique<TExpToken>();
    n->DataType = type;
    n->SetValueSize(size);
    return n;
  };
  // NULL gives NULL.
  auto source = node(dtInteger, 4);
  source->IsNull = true;
  auto target = node(dtString, 10);
  AssignCastValue(*target, *source);
  EXPECT_TRUE(target->IsNull);
  // A number to a text cut to the target's size.
  source->IsNull = false;
  source->SetInt32Value(-123456);
  // The size of 5 includes the terminator, which leaves room for four characters of -123456.
  target = node(dtString, 5);
  AssignCastValue(*target, *source);
  EXPECT_FALSE(target->IsNull);
  EXPECT_EQ(target->StringValue(), "-123");
  EXPECT_EQ(target->ValueSize(), 5);
  // A failed conversion is a zeroed NULL.
  source = node(dtString, 4);
  source->SetStringValue("abc");
  target = node(dtInteger, 4);
  // The old value 99 must be gone afterwards: a failed cast sets the NULL flag and also clears the
  // value bytes.
  target->SetInt32Value(99);
  AssignCastValue(*target, *source);
  EXPECT_TRUE(target->IsNull);
  EXPECT_EQ(target->Int32Value(), 0);
  // Text to text, longer than 512 bytes, cut at a character boundary.
  source->SetStringValue(std::string(600, 'x') + "\x93\xFA");
  // Of 602 bytes one is the terminator, leaving 601 for text. The 601st byte would be the first
  // half of the two-byte character, so the cut falls back to 600.
  target = node(dtString, 602);
  AssignCastValue(*target, *source);
  EXPECT_EQ(target->StringValue(), std::string(600, 'x'));
  // A BLOB takes the bytes as they are; a text from a BLOB is cut and terminated.
  auto blob = node(dtBlob, 0);
  blob->SetStringValue("memo text");
  target = node(dtString, 5);
  AssignCastValue(*target, *blob);
  EXPECT_EQ(target->StringValue(), "memo");
  // The target's size of 3 gives way: a BLOB source hands over its nine characters and the
  // terminator, 10 bytes in all.
  target = node(dtBytes, 3);
  AssignCastValue(*target, *blob);
  EXPECT_EQ(target->ValueSize(), 10);
  EXPECT_EQ(std::memcmp(target->Value(), "memo text", 10), 0);
  target = node(dtBlob, 8);
  AssignCastValue(*target, *source);
  EXPECT_EQ(target->ValueSize(), source->ValueSize());
  // A BCD target takes its scale.
  source = node(dtFloat, 8);
  source->SetDoubleValue(2.345);
  target = node(dtBCD, 34);
  // A scale of 2 rounds 2.345 to 2.35. The value read back counts ten-thousandths, hence 23500.
  target->TypeExtra = 2;
  AssignCastValue(*target, *source);
  EXPECT_FALSE(target->IsNull);
  EXPECT_EQ(ReadBcdCurrency(target->Value())->Value, 23500);
}

// ---- Whole trees ----------------------------------------------------------------------------

TEST(ExpressionEvaluatorTest, CopyAndCompareTrees) {
  TFakeTable table;
  TExpTreePtr a = ParseAndCheck("UPPER(Name) LIKE 'A%' AND Qty IN (1, 2) OR -Price > 2", &table);
  TExpTreePtr copy(CopyExpTree(*a));
  EXPECT_NE(copy.get(), a.get());
  EXPECT_EQ(TreeText(copy.get()), TreeText(a.get()));
  EXPECT_TRUE(SameExpTree(a.get(), copy.get()));
  // A copy has parent links of its own: its root has no parent, and operands as well as arguments
  // point to nodes of the copy, not of the source tree.
  EXPECT_EQ(copy->Parent, nullptr);
  EXPECT_EQ(copy->Left->Parent, copy.get());
  EXPECT_EQ(copy->Left->Left->Arguments[0]->Parent, copy->Left->Left);
  EXPECT_EQ(CopyExpTreeOrNil(nullptr), nullptr);
  EXPECT_TRUE(SameExpTree(nullptr, nullptr));
  EXPECT_FALSE(SameExpTree(a.get(), nullptr));

  // The trees differ in a single constant here, and in the length of the IN list in the next case.
  TExpTreePtr b = ParseAndCheck("UPPER(Name) LIKE 'A%' AND Qty IN (1, 3) OR -Price > 2", &table);
  EXPECT_FALSE(SameExpTree(a.get(), b.get()));
  b = ParseAndCheck("UPPER(Name) LIKE 'A%' AND Qty IN (1, 2, 3) OR -Price > 2", &table);
  EXPECT_FALSE(SameExpTree(a.get(), b.get()));
  b = ParseAndCheck("upper(name) LIKE 'A%' AND qty IN (1, 2) OR -price > 2", &table);
  EXPECT_TRUE(SameExpTree(a.get(), b.get())) << "names compare ignoring case";

  // Two custom functions of the same argument and result types are still two functions.
  const auto custom = [&](const char* name) {
    TExpTreePtr call(NewExpToken());
    call->Kind = nkFunction;
    call->Code = fnCustom;
    call->Text = name;
    call->DataType = dtInteger;
    call->SetValueSize(4);
    call->Arguments.push_back(ParseAndCheck("Qty", &table).release());
    return call;
  };
  EXPECT_FALSE(SameExpTree(custom("Foo").get(), custom("Bar").get()));
  EXPECT_TRUE(SameExpTree(custom("Foo").get(), custom("FOO").get()));
}

// A sub-select node is its query: two nodes of different queries are different trees, a copy
// (which shares the query) the same.
TEST(ExpressionEvaluatorTest, SubSelectsCompareByTheirQuery) {
  TFakeTable table;
  int queryA = 0, queryB = 0;  // stand-ins: only the identity of the query counts
  // Builds "Qty IN (sub-select)" around the given query. The Text of the select node is the same
  // each time, which leaves SubQuery as the only difference between two such trees.
  const auto in = [&](int& query) {
    TExpTreePtr node(NewExpToken());
    node->Kind = nkPredicate;
    node->Code = opInSelect;
    node->Arguments.push_back(ParseAndCheck("Qty", &table).release());
    TExpToken* select = NewExpToken();
    select->Kind = nkSubSelect;
    select->Text = "SELECT";
    select->SubQuery = reinterpret_cast<TDataQuery*>(&query);
    node->Arguments.push_back(select);
    return node;
  };
  TExpTreePtr a = in(queryA);
  TExpTreePtr copy(CopyExpTree(*a));
  EXPECT_TRUE(SameExpTree(a.get(), copy.get()));
  EXPECT_TRUE(SameExpTree(a.get(), in(queryA).get()));
  EXPECT_FALSE(SameExpTree(a.get(), in(queryB).get())) << "two different sub-selects compared equal";
}

TEST(ExpressionEvaluatorTest, FirstColumnAndAggregateNames) {
  TFakeTable table;
  TExpTreePtr tree = ParseAndCheck("1 = 2 OR UPPER(Name) = 'A' AND Qty = 1", &table);
  // The search goes from left to right and into function arguments: "1 = 2" has no column, so the
  // Name inside UPPER comes before Qty.
  const TExpToken* first = FirstColumnNode(tree.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ColumnName, "Name");
  tree = ParseAndCheck("1 = 2", &table);
  EXPECT_EQ(FirstColumnNode(tree.get()), nullptr);
  EXPECT_EQ(AggregateCode("sum"), fnSum);
  EXPECT_EQ(AggregateCode("RunSum"), fnRunSum);
  EXPECT_EQ(AggregateCode("COUNT"), fnCount);
  EXPECT_EQ(AggregateCode("min"), fnMin);
  EXPECT_EQ(AggregateCode("MAX"), fnMax);
  EXPECT_EQ(AggregateCode("avg"), fnAvg);
  EXPECT_EQ(AggregateCode("stddev"), fnStdDev);
  // A name that is not an aggregate gives 0, also when it is a known function.
  EXPECT_EQ(AggregateCode("UPPER"), 0);
  EXPECT_EQ(AggregateCode(""), 0);
}

// The fake table's columns read in place, as a cursor gives its record's bytes.
int ViewCount = 0;
bool ViewFake(TObject*, const void* record, const TExpToken& column, TColumnBytes& view) {
  const auto& values = *static_cast<const std::vector<TFakeTable::TValue>*>(record);
  // Refusing BLOBs makes the evaluator fall back on the fetch callback for them.
  if (column.DataType == dtBlob) return false;
  // Field numbers count from 1, the table's values from 0.
  const TFakeTable::TValue& v = values[column.FieldNumber - 1];
  // The view points into the table's own bytes, so it holds only until that value is changed.
  view = {v.Bytes.data(), static_cast<uint32_t>(v.Bytes.size()), v.IsNull};
  ++ViewCount;
  return true;
}

// ConditionHolds may read columns in place instead of building result nodes. The records and
// conditions are chosen around values where such a shortcut could differ from Evaluate: mixed
// number widths, signs, NaN, NULL, dates against timestamps, and texts in two-byte characters.
TEST(ExpressionEvaluatorTest, ConditionHoldsAsTheEvaluationDecides) {
  const std::string kana = "\x83\x4A\x83\x69";  // two full-width katakana in CP932
  const std::vector<std::function<void(TFakeTable&)>> records = {
      [&](TFakeTable& t) {
        t.SetInt32("Qty", 5);
        // The setter takes unsigned values, so -3 is stored as 65533. Comparing Small with W,
        // which holds 65535, shows whether signed and unsigned columns are kept apart.
        t.SetWord("Small", static_cast<uint16_t>(-3));
        t.SetWord("W", 65535);
        // 2 to the power of 40 is 1099511627776, one more than the constant in the conditions and
        // beyond 32 bits.
        t.SetInt64("Big", int64_t{1} << 40);
        t.SetDouble("Price", 2.5);
        t.SetInt32("Born", 731581);
        // Times count milliseconds from midnight: 36000000 is 10:00, later than the 09:00 it is
        // compared with.
        t.SetInt32("At", 36000000);
        // One millisecond into the day that Born holds, so "Stamp > Born" is true by the smallest
        // step.
        t.SetDouble("Stamp", 731581.0 * 86400000.0 + 1);
        t.SetString("Name", "abc");
        t.SetString("Kana", kana);
        t.SetWord("Active", 1);
      },
      [&](TFakeTable& t) {
        t.SetInt32("Qty", -7);
        t.SetWord("Small", 300);
        t.SetWord("W", 0);
        t.SetInt64("Big", INT64_MIN);
        // NaN is not equal to itself, so "Price <> Price" and "Price >= Price" tell a real
        // floating-point comparison from one of bytes.
        t.SetDouble("Price", std::numeric_limits<double>::quiet_NaN());
        t.SetInt32("Born", 731500);
        t.SetInt32("At", 0);
        t.SetString("Name", "");
        t.SetString("Kana", "\xB6\xC5 ");  // half-width kana, a trailing blank
      },
      [](TFakeTable&) {},  // every value NULL
      [&](TFakeTable& t) {
        t.SetString("Name", "ABC");
        t.SetString("Kana", kana + "x");
        // Negative zero equals 0 although its bytes differ.
        t.SetDouble("Price", -0.0);
        t.SetInt32("Born", 731581);
      },
  };
  const char* conditions[] = {
      "Qty = 5", "Qty <> 5", "Qty < 0", "Qty >= -7", "Small > Qty", "W <= 65535", "W > Small",
      "Big > 1099511627775", "Big < Qty", "Price = 2.5", "Price <> Price", "Price < 3", "Price >= Price",
      "Price = 0", "Born < '2004-01-01'", "Born = Born", "At > '09:00'", "Stamp > Born", "Name = 'abc'",
      "Name > 'ab'", "Name < 'ABC'", "Name <= Kana", "Name = ''", "Kana = '\x83\x4A\x83\x69'", "Kana > '\xB6'",
      "Kana < 'z'", "'abc' = Name", "5 < Qty", "Qty = 5.0", "Qty < 2.5", "Name IS NULL", "Qty IS NOT NULL",
      "Qty = 5 AND Name = 'abc'", "Qty = 5 OR Price < 0", "(Qty > 0 AND Small < 0) OR Name >= 'b'",
      "NOT (Qty = 5)", "Qty + 1 = 6 AND Name <> ''", "Active = TRUE AND Qty = 5", "Qty BETWEEN 1 AND 9",
      "Name LIKE 'a%' AND Qty > 1", "Name = 'x*'", "Big = W OR Born <> Born", "Name <> 'abc'", "Name = 'ABC'",
      "Name <> ''", "Kana = '\xB6\xC5'", "Kana <> '\xB6\xC5 '", "Kana = Name", "Name <> Kana", "'ABC' <> Name"};
  for (const uint32_t locale : {uint32_t{0}, uint32_t{0x0411}}) {
    for (size_t r = 0; r < records.size(); ++r) {
      TFakeTable table;
      records[r](table);
      for (const char* condition : conditions) {
        for (const bool prepared : {false, true}) {
          TExpTreePtr tree = ParseAndCheck(condition, &table);
          // Preparing returns a tree of its own; reset then frees the checked one. Each pass
          // parses afresh, so no condition sees a tree changed by an earlier pass.
          if (prepared) tree.reset(PrepareExpression(tree.get(), &table, &TFakeTable::Fetch, false, false, locale));
          TEvaluationContext context{&table.Values, &table, locale, &TFakeTable::Fetch};
          // The context has no View yet, so this is the reference result through the fetch
          // callback. View is set afterwards, for ConditionHolds alone.
          const TResultPtr evaluated = Evaluate(*tree, context);
          context.View = &ViewFake;
          // A NULL result counts as not holding, the same as false.
          EXPECT_EQ(ConditionHolds(*tree, context), !evaluated->IsNull && evaluated->WordValue() != 0)
              << condition << ", record " << r << ", locale " << locale << (prepared ? ", prepared" : "");
        }
      }
    }
  }
  // Comparisons of columns with constants and with each other take no result node and no fetch.
  TFakeTable table;
  records[0](table);
  TExpTreePtr tree = ParseAndCheck("(Qty = 5 AND Name >= 'abc') OR Born < Born", &table);
  TEvaluationContext context{&table.Values, &table, 0, &TFakeTable::Fetch, &ViewFake};
  table.FetchCount = ViewCount = 0;
  EXPECT_TRUE(ConditionHolds(*tree, context));
  EXPECT_EQ(table.FetchCount, 0);
  // Born is viewed twice, Name and Qty once each. The right side of OR comes first and is false,
  // so the left side is needed too.
  EXPECT_EQ(ViewCount, 4);
  // A NULL column goes the general way.
  table.SetNull("Qty");
  EXPECT_FALSE(ConditionHolds(*tree, context));
  // The count was 0 until now, so this is the fetch of Qty alone; Name can still be read in place.
  EXPECT_EQ(table.FetchCount, 1);
}

TEST(ExpressionEvaluatorTest, TheDeepestTreesTheParserMakesAreCheckedAndEvaluated) {
  TFakeTable table;
  table.SetInt32("Qty", 1);
  std::string text = "Qty";
  // A thousand additions over Qty = 1 give 1001. The tree has about as many levels, and the
  // comparison added below puts one more on top, still within the limit of 1024.
  for (int i = 0; i < 1000; ++i) text += " + 1";
  EXPECT_EQ(EvalText(text, table), "1001");
  EXPECT_EQ(EvalText(text + " = 1001", table, true), "true");
  // A hand-made tree beyond the bound is refused before any walk.
  TExpTreePtr root(NewExpToken());
  TExpToken* node = root.get();
  // Each round turns the blank node into a negation and moves on to a new blank operand. The last
  // one becomes the constant, which makes the tree six levels higher than allowed.
  for (size_t i = 0; i < kMaxExpTreeHeight + 5; ++i) {
    node->Kind = nkUnary;
    node->Code = opNegate;
    node->Text = "-";
    node->Left = NewExpToken();
    node = node->Left;
  }
  node->Kind = nkConstant;
  node->DataType = dtInteger;
  node->SetInt32Value(1);
  TExpToken* r = root.get();
  EXPECT_EQ(CatchEngineError([&] { CheckExpression(VARURU_SQLPARSE, "", "", "source columns", r, nullptr, nullptr, false, true); })
                .Context[6],
            "Expression holds more than 1024 levels of operators and functions in source columns");
}

}  // namespace
