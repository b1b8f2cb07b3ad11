// The filter list: handles, order, activation, errors and the levels the optimiser gives; the
// sorted key list of a small filtered view and its upkeep as records change.
#include <algorithm>
#include <array>
#include <iterator>
#include <numeric>
#include <optional>
#include <random>

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/tables/Filter.h"
#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

TTableCreateInfo People() {
  TTableCreateInfo info;
  info.Fields = {Field("Age", dtInteger), Field("Name", dtString, 10), Field("Score", dtInteger)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("Age", {1})};
  info.IndexPageSize = 1024;
  return info;
}

// True when call raises code (with exactly message, when one is given).
bool Fails(const std::function<void()>& call, uint16_t code, const std::string& message = {}) {
  std::string got;
  const uint16_t raised = Raised(call, &got);
  EXPECT_EQ(raised, code);
  const bool ends = got.size() >= message.size() && got.compare(got.size() - message.size(), message.size(), message) == 0;
  EXPECT_TRUE(ends) << got;
  return raised == code && ends;
}

class CursorFiltersTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    c = Make("People", People());
    TRow row(*c);
    for (int32_t i = 1; i <= 20; ++i) {
      row.Clear();
      row.Int("Age", i).Str("Name", "p" + std::to_string(i)).Int("Score", i % 4);
      c->AppendRecord(row.Data());
    }
  }

  static bool EvenAge(void* userData, TDataCursor* cursor, const uint8_t* record, uint32_t) {
    ++*static_cast<int*>(userData);
    uint8_t value[ValueTextBufferSize] = {};
    bool isNull = false;
    cursor->GetFieldValue(1, record, value, isNull);
    return !isNull && GetI32(value) % 2 == 0;
  }

  // The Age of every record the cursor shows, in its order; the count must agree.
  std::vector<int32_t> Ages() {
    std::vector<int32_t> ages;
    TRow row(*c);
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) ages.push_back(row.GetInt("Age"));
    EXPECT_EQ(static_cast<size_t>(c->GetRecordCount()), ages.size());
    return ages;
  }

  std::unique_ptr<TDataCursor> c;
};

TEST_F(CursorFiltersTest, FiltersCombineAndComeAndGo) {
  int calls = 0;
  const uint32_t even = c->AddCallbackFilter(&EvenAge, &calls);
  const uint32_t young = c->AddFilter("Age <= 10");
  EXPECT_NE(even, 0u);
  EXPECT_NE(even, young);
  EXPECT_EQ(c->GetRecordCount(), 20);  // added inactive
  c->ActivateFilter(0);
  EXPECT_EQ(c->GetRecordCount(), 5);
  EXPECT_GT(calls, 0);
  c->DeactivateFilter(even);
  EXPECT_EQ(c->GetRecordCount(), 10);
  c->DropFilter(young);
  EXPECT_EQ(c->GetFilterCount(), 1u);
  EXPECT_EQ(c->GetRecordCount(), 20);
  c->DropFilter(0);
  EXPECT_EQ(c->GetFilterCount(), 0u);
}

// The system fields are columns a filter may name, as the table's own fields are: the records
// were appended in Age order, so each one's RecordID is its Age.
TEST_F(CursorFiltersTest, FiltersNameTheSystemFields) {
  const std::pair<const char*, std::vector<int32_t>> cases[] = {
      {"RecordID = 3", {3}},
      {"recordid BETWEEN 2 AND 4 AND Age <> 3", {2, 4}},
      {"RecordID IN (1, 20) OR Age = 7", {1, 7, 20}},
      {"RecordHash IS NULL", {}},
  };
  for (const auto& [text, ages] : cases) {
    const uint32_t handle = c->AddFilter(text);
    c->ActivateFilter(handle);
    EXPECT_EQ(Ages(), ages) << text;
    c->DropFilter(handle);
  }
  const uint32_t handle = c->AddFilter("RecordHash IS NOT NULL AND RecordID > 18");
  c->ActivateFilter(handle);
  EXPECT_EQ(Ages(), (std::vector<int32_t>{19, 20}));
}

// A join re-runs one filter per row above it: replacing its tree judges that filter again and
// leaves the others' records standing, until the table grows.
TEST_F(CursorFiltersTest, ReplacingOneFilterJudgesOnlyThatOne) {
  int calls = 0;
  const uint32_t even = c->AddCallbackFilter(&EvenAge, &calls);
  const uint32_t link = c->AddFilter("Age <= 10");
  c->ActivateFilter(0);
  EXPECT_EQ(Ages(), (std::vector<int32_t>{2, 4, 6, 8, 10}));
  for (int32_t age : {4, 7, 12}) {
    const int before = calls;
    auto* tree = const_cast<TExpToken*>(c->GetFilterTree(link));
    ASSERT_NE(tree, nullptr);
    // Age = age, in the tree's own nodes: the comparison's constant changed, its operator too.
    tree->Code = opEqual;
    tree->Right->SetInt32Value(age);
    c->ReplaceFilterExpression(tree, true, link);
    EXPECT_EQ(calls, before);
    EXPECT_EQ(Ages(), age % 2 == 0 ? std::vector<int32_t>{age} : std::vector<int32_t>{}) << age;
  }
  TRow row(*c);
  row.Int("Age", 12).Str("Name", "again");
  c->AppendRecord(row.Data());  // judged by both filters as it comes in
  EXPECT_EQ(Ages(), (std::vector<int32_t>{12, 12}));
  const int before = calls;
  c->ReplaceFilterExpression(const_cast<TExpToken*>(c->GetFilterTree(link)), true, link);
  EXPECT_EQ(Ages(), (std::vector<int32_t>{12, 12}));
  EXPECT_EQ(calls, before);
  c->DeactivateFilter(even);
  EXPECT_EQ(Ages(), (std::vector<int32_t>{12, 12}));
}

// A join's link filter per row above: the constants of the tree change in place and the
// filter keeps its plan. Every rebinding selects what a filter made afresh with those values
// selects, in the same order, a value the plan's index range cannot take (NULL, another type)
// included, and the cursor reads from its beginning whatever record it stood on before.
TEST_F(CursorFiltersTest, RebindingValuesSelectsWhatAFreshFilterSelects) {
  // With the rebound filter set aside meanwhile.
  auto freshAges = [&](const std::string& text, uint32_t aside) {
    c->DeactivateFilter(aside);
    const uint32_t h = c->AddFilter(text);
    c->ActivateFilter(h);
    std::vector<int32_t> ages = Ages();
    c->DropFilter(h);
    c->ActivateFilter(aside);
    return ages;
  };
  // The constant nodes of a parsed filter, to copy into the bound tree.
  auto constantOf = [&](const std::string& text) {
    const uint32_t h = c->AddFilter(text);
    TExpToken* copy = NewExpToken();
    copy->Assign(*c->GetFilterTree(h)->Right);
    c->DropFilter(h);
    return TExpTreePtr(copy);
  };
  auto rebind = [&](TExpToken* constant, const TExpToken& value) {
    TExpToken* const parent = constant->Parent;
    constant->Assign(value);
    constant->Parent = parent;
  };
  const uint32_t odd = c->AddFilter("Score <> 2");  // stays as it is throughout
  c->ActivateFilter(odd);
  const uint32_t link = c->AddFilter("Age = 3");
  c->ActivateFilter(link);
  ASSERT_EQ(c->GetFilterLevel(link), 2);
  TExpToken* value = c->GetFilterTree(link)->Right;
  for (const char* text : {"Age = 5", "Age = 6", "Age = 40", "Age = NULL", "Age = 7.0", "Age = 11"}) {
    SCOPED_TRACE(text);
    TExpTreePtr wanted = constantOf(text);
    const std::vector<int32_t> expected = freshAges(text, link);
    TRow row(*c);
    c->SetToBegin();
    c->GetNextRecord(row.Data());  // wherever the cursor stood, it reads from the beginning
    rebind(value, *wanted);
    c->RebindFilterValues(link);
    std::vector<int32_t> ages;
    while (c->GetNextRecord(row.Data()) == 0) ages.push_back(row.GetInt("Age"));
    EXPECT_EQ(ages, expected);
    EXPECT_EQ(Ages(), expected);
  }
  // Two bounds of one column: one walk over the index between them, moved.
  c->DropFilter(link);
  const uint32_t range = c->AddFilter("Age > 2 AND Age < 6");
  c->ActivateFilter(range);
  TExpToken* tree = const_cast<TExpToken*>(c->GetFilterTree(range));
  for (const auto& [low, high] : {std::pair{"Age > 10", "Age < 15"}, {"Age > 18", "Age < 30"}, {"Age > 2.5", "Age < 9"}}) {
    SCOPED_TRACE(low);
    TExpTreePtr l = constantOf(low), h = constantOf(high);
    const std::vector<int32_t> expected = freshAges(std::string(low) + " AND " + high, range);
    ASSERT_EQ(c->GetFilterTree(range), tree);
    // The optimiser may have put either bound first.
    const bool lowFirst = tree->Left->Code == opGreater;
    rebind((lowFirst ? tree->Left : tree->Right)->Right, *l);
    rebind((lowFirst ? tree->Right : tree->Left)->Right, *h);
    c->RebindFilterValues(range);
    EXPECT_EQ(Ages(), expected);
  }
  EXPECT_EQ(Raised([&] { c->RebindFilterValues(999); }), VARURU_NOSUCHFILTER);
}

// The partial-compare and case-insensitive options select the same records whether the
// cursor's table is local or behind the server (where the options travel in the filter's tree).
TEST_F(CursorFiltersTest, OptionsSelectTheSameRecordsLocallyAndOverAConnection) {
  const struct {
    const char* Expression;
    bool PartialCompare;
    bool CaseInsensitive;
    int32_t Count;
  } cases[] = {
      {"Name = 'p1*'", true, false, 11},  {"Name = 'P1*'", true, false, 0},  {"Name = 'P1*'", true, true, 11},
      {"Name = 'p1*'", false, false, 0},  {"Name = 'P2'", false, true, 1},  {"Name <> 'P2'", true, true, 19},
      {"Name = 'P2'", true, false, 0},    {"Name <> 'p1*'", true, false, 9},
  };
  for (const auto& k : cases) {
    TFilterOptions options;
    options.PartialCompare = k.PartialCompare;
    options.CaseInsensitive = k.CaseInsensitive;
    const uint32_t h = c->AddFilter(k.Expression, options);
    c->ActivateFilter(h);
    EXPECT_EQ(c->GetRecordCount(), k.Count) << k.Expression << (k.PartialCompare ? ", partial" : "")
                                            << (k.CaseInsensitive ? ", ignoring case" : "");
    c->DropFilter(h);
  }
}

TEST_F(CursorFiltersTest, LevelsOfTheOptimiser) {
  struct TCase {
    const char* Expression;
    uint8_t Level;
  };
  const TCase cases[] = {
      {"Age = 5", 2},          {"5 < Age", 2},          {"Age BETWEEN 2 AND 4", 2}, {"Age IN (1, 3)", 2},
      {"Age IS NULL", 2},      {"Score = 1", 0},        {"Age = 3 OR Score = 1", 0}, {"Score = 1 AND Age > 3", 1},
      {"1 = 1", 2},            {"Age <> 3", 0},         {"Age > NULL", 0},           {"Age > 2.5", 0},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Expression);
    const uint32_t h = c->AddFilter(t.Expression);
    EXPECT_EQ(c->GetFilterLevel(h), t.Level);
    c->DropFilter(h);
  }
  // Swapped sides select as the column on the left would.
  const uint32_t h = c->AddFilter("5 < Age");
  c->ActivateFilter(h);
  EXPECT_EQ(c->GetRecordCount(), 15);
}

TEST_F(CursorFiltersTest, ErrorsAndLimits) {
  const struct {
    const char* Expression;
    const char* Message;
  } bad[] = {
      {"", "Filter error for the table 'People' - 'filter expression is empty'"},
      {"Age + 1", "Filter error for the table 'People' - 'filter expression must be a boolean expression'"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.Expression);
    EXPECT_TRUE(Fails([&] { c->AddFilter(b.Expression); }, VARURU_INVALIDFILTER, b.Message));
  }
  EXPECT_TRUE(Fails([&] { c->AddFilter("Nobody = 1"); }, VARURU_INVALIDFILTER));
  EXPECT_TRUE(Fails([&] { c->AddFilter("Age = = 1"); }, VARURU_INVALIDFILTER));
  EXPECT_TRUE(Fails([&] { c->AddFilter("Age = 1 AMD Score = 2"); }, VARURU_INVALIDFILTER,
                     "Filter error for the table 'People' - 'Unknown or unexpected symbol 'AMD' in filter expression'"));
  EXPECT_TRUE(Fails([&] { c->AddCallbackFilter(nullptr, nullptr); }, VARURU_INVALIDFILTER,
                     "Filter error for the table 'People' - 'invalid filter specified'"));
  EXPECT_EQ(c->GetFilterCount(), 0u);
  EXPECT_TRUE(Fails([&] { c->ActivateFilter(12345); }, VARURU_NOSUCHFILTER,
                     "Invalid filter handle specified for the table 'People'"));
  for (int i = 0; i < 64; ++i) c->AddFilter("Age > 0");
  EXPECT_TRUE(Fails([&] { c->AddFilter("Age > 0"); }, VARURU_INTERNALLIMIT,
                     "Too many filters defined for the table 'People'"));
  c->ActivateFilter(0);
  EXPECT_EQ(c->GetRecordCount(), 20);
}

TEST_F(CursorFiltersTest, EvaluateAfterOthersGoesLastAndIndexesKeepTheView) {
  int calls = 0;
  TFilterOptions last;
  last.EvaluateAfterOthers = true;
  const uint32_t cb = c->AddCallbackFilter(&EvenAge, &calls, last);
  const uint32_t expr = c->AddFilter("Age > 14");
  c->ActivateFilter(cb);
  c->ActivateFilter(expr);
  EXPECT_EQ(c->GetRecordCount(), 3);
  c->SetIndexName("Age");
  EXPECT_EQ(c->GetRecordCount(), 3);
  TRow row(*c);
  c->SetToBegin();
  std::vector<int32_t> ages;
  while (c->GetNextRecord(row.Data()) == 0) ages.push_back(row.GetInt("Age"));
  EXPECT_EQ(ages, (std::vector<int32_t>{16, 18, 20}));
  c->DropFilter(0);
  EXPECT_EQ(c->GetRecordCount(), 20);
}

// A row of Name, Qty, Price and Born (the table may end before Born); an unset value is NULL.
struct TMixedValues {
  const char* Name;  // nullptr: NULL
  std::optional<int32_t> Qty;
  std::optional<double> Price;
  std::optional<int32_t> Born = std::nullopt;
};

// Appends the rows to m and returns their record images.
std::vector<std::vector<uint8_t>> AppendMixed(TDataCursor& m, const std::vector<TMixedValues>& records) {
  std::vector<std::vector<uint8_t>> images;
  for (const TMixedValues& v : records) {
    TRow row(m);
    row.Clear();
    if (v.Name != nullptr) row.Str("Name", v.Name);
    if (v.Qty) row.Int("Qty", *v.Qty);
    uint8_t value[ValueTextBufferSize] = {};
    if (v.Price) {
      PutF64(value, *v.Price);
      m.SetFieldValue(3, row.Data(), value);
    }
    if (v.Born) row.Int("Born", *v.Born);
    m.AppendRecord(row.Data());
    images.emplace_back(row.Data(), row.Data() + m.GetRecordSize());
  }
  return images;
}

// A column compared with a constant is judged on the stored bytes exactly as the general
// evaluation judges it: NULLs, case, trailing blanks, the constant on either side, types that
// compare only after conversion (left to the evaluation), under the byte order and a collating
// locale; and the filter's records are the ones that evaluation lets pass.
TEST_F(CursorFiltersTest, AColumnComparedWithAConstantIsJudgedAsTheEvaluationJudges) {
  const char* conditions[] = {
      "Name = 'abc'",   "Name = 'abc '",  "Name <> 'abc'", "Name = 'ABC'",  "Name > 'ab'",   "Name <= 'ABC'",
      "'abc' = Name",   "'b' > Name",     "Name = ''",     "Name >= ''",    "Qty = 5",       "Qty <> 5",
      "Qty < 0",        "-7 >= Qty",      "Qty = 5.0",     "Qty < 2.5",     "Price = 2.5",   "Price > -1",
      "Price <> 2.5",   "Born = '2004-01-01'", "Born < '2004-01-01'", "Name = 'ab*'", "Name IS NULL",
      "Qty IS NOT NULL", "Name = 'abcdefghij'", "Name <> 'abcdefghi'", "Name = 'abcdefghijk'"};
  const int32_t born = 731581;  // 2004-01-01
  const std::vector<TMixedValues> records = {{"abc", 5, 2.5, born},         {"abc ", -7, -0.0, born - 1},
                                        {"ABC", 0, 1e300, born + 1},   {"", 5, -2.5, std::nullopt},
                                        {nullptr, std::nullopt, std::nullopt, born}, {"abd", 6, 2.5, born},
                                        {"ab", -8, std::nullopt, 0},   {"abcdefghij", 1, 0.5, born}};
  for (const uint32_t locale : {uint32_t{0}, uint32_t{0x0411}}) {
    TTableCreateInfo info;
    info.Fields = {Field("Name", dtString, 10), Field("Qty", dtInteger), Field("Price", dtFloat), Field("Born", dtDate)};
    info.Indexes = {TIndexDefinition::DefaultPrimary()};
    info.LocaleID = locale;
    std::unique_ptr<TDataCursor> m = Make("Mixed" + std::to_string(locale), info);
    const std::vector<std::vector<uint8_t>> images = AppendMixed(*m, records);
    TFilter owner(*m, 0, TFilterOptions{});
    int fast = 0;
    for (const char* condition : conditions) {
      for (const bool caseInsensitive : {false, true}) {
        TFilterOptions options;
        options.CaseInsensitive = caseInsensitive;
        const uint32_t h = m->AddFilter(condition, options);
        const TExpToken& tree = *m->GetFilterTree(h);
        // The filter puts the constant on the right; the same comparison the other way round.
        TExpTreePtr mirrored(CopyExpTree(tree));
        if (mirrored->Kind == nkBinary) {
          std::swap(mirrored->Left, mirrored->Right);
          const uint8_t mirror[] = {0, 0, 0, opEqual, opNotEqual, opLess, opGreater, opLessEqual, opGreaterEqual};
          if (mirrored->Code < std::size(mirror) && mirror[mirrored->Code] != 0) mirrored->Code = mirror[mirrored->Code];
        }
        int32_t passing = 0;
        for (const TExpToken* judgedTree : {&tree, static_cast<const TExpToken*>(mirrored.get())}) {
          TColumnComparison comparison;
          const bool prepared = comparison.Prepare(*m, *judgedTree);
          for (size_t r = 0; r < images.size(); ++r) {
            const TEvaluationContext context{images[r].data(), &owner, m->GetLocaleID(), &TFilter::FetchColumn};
            const TResultPtr evaluated = Evaluate(*judgedTree, context);
            const bool holds = !evaluated->IsNull && evaluated->WordValue() != 0;
            if (judgedTree == &tree) passing += holds ? 1 : 0;
            const std::optional<bool> judged = prepared ? comparison.Judge(images[r].data()) : std::nullopt;
            if (!judged) continue;
            ++fast;
            EXPECT_EQ(*judged, holds) << condition << ", record " << r << ", locale " << locale
                                      << (caseInsensitive ? ", ignoring case" : "")
                                      << (judgedTree == &tree ? "" : ", mirrored");
          }
        }
        m->ActivateFilter(h);
        EXPECT_EQ(m->GetRecordCount(), passing) << condition << ", locale " << locale;
        m->DropFilter(h);
      }
    }
    EXPECT_GT(fast, 100) << "the comparisons of columns with constants are judged on the bytes";
  }
}

// Comparisons joined by AND are judged on the stored bytes as the evaluation judges the whole
// condition: a comparison that fails decides whatever the others give (NULL ones too), a NULL
// field leaves the record to the evaluation, nested ANDs and either order of the operands; a
// condition with anything else in it is left to the evaluation.
TEST_F(CursorFiltersTest, ComparisonsJoinedByAndAreJudgedAsTheEvaluationJudges) {
  struct TCase {
    const char* Condition;
    bool Prepared;
  };
  const TCase cases[] = {{"(Name = 'abc') AND (Qty = 5)", true},
                         {"Name = 'abc' AND Qty <> 5", true},
                         {"(Name = 'abc') AND (Qty = 5) AND (Price > 1)", true},
                         {"Name = 'abc' AND (Qty >= 0 AND 2.5 = Price)", true},
                         {"5 = Qty AND Name <> 'abc'", true},
                         {"Qty < 0 AND Name = 'ab'", true},
                         {"Name = 'x' AND Qty = 5", true},
                         {"Qty = 5 AND Qty = 6", true},
                         {"Name = 'abc' AND (Qty = 5 OR Qty = 6)", false},
                         {"Name = 'abc' AND Qty IS NULL", false},
                         {"Name = 'abc' OR Qty = 5", false}};
  const std::vector<TMixedValues> records = {{"abc", 5, 2.5},          {"abc", 6, 2.5},          {"abc", -7, 0.5},
                                        {"abc", std::nullopt, 2.5}, {nullptr, 5, 2.5},       {"ab", -8, std::nullopt},
                                        {"abc ", 5, 3.0},          {nullptr, std::nullopt, 1.0}, {"ABC", 5, 2.5}};
  TTableCreateInfo info;
  info.Fields = {Field("Name", dtString, 10), Field("Qty", dtInteger), Field("Price", dtFloat)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  std::unique_ptr<TDataCursor> m = Make("Joined", info);
  const std::vector<std::vector<uint8_t>> images = AppendMixed(*m, records);
  TFilter owner(*m, 0, TFilterOptions{});
  for (const TCase& c : cases) {
    const uint32_t h = m->AddFilter(c.Condition, TFilterOptions{});
    const TExpToken& tree = *m->GetFilterTree(h);
    TComparisonConjunction conjunction;
    EXPECT_EQ(conjunction.Prepare(*m, tree), c.Prepared) << c.Condition;
    int32_t passing = 0;
    int judgedOnBytes = 0;
    for (size_t r = 0; r < images.size(); ++r) {
      const TEvaluationContext context{images[r].data(), &owner, m->GetLocaleID(), &TFilter::FetchColumn};
      const TResultPtr evaluated = Evaluate(tree, context);
      const bool holds = !evaluated->IsNull && evaluated->WordValue() != 0;
      passing += holds ? 1 : 0;
      const std::optional<bool> judged = c.Prepared ? conjunction.Judge(images[r].data()) : std::nullopt;
      if (!judged) continue;
      ++judgedOnBytes;
      EXPECT_EQ(*judged, holds) << c.Condition << ", record " << r;
    }
    if (c.Prepared) {
      EXPECT_GT(judgedOnBytes, 0) << c.Condition;
    }
    m->ActivateFilter(h);
    EXPECT_EQ(m->GetRecordCount(), passing) << c.Condition;
    m->DropFilter(h);
  }
}

// K 1..1000 (unique index "K"), V = K % 100 (index "V"), inserted in shuffled order.
class FilterKeyListTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    TTableCreateInfo info;
    info.Fields = {Field("K", dtInteger), Field("V", dtInteger)};
    info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("K", {1}, true), Index("V", {2})};
    info.IndexPageSize = 1024;
    c = Make("Many", info);
    std::vector<int32_t> keys(1000);
    std::iota(keys.begin(), keys.end(), 1);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    TRow row(*c);
    for (int32_t k : keys) Append(k, k % 100);
    c->SetIndexName("K");
  }

  void Append(int32_t k, int32_t v) {
    TRow row(*c);
    row.Int("K", k).Int("V", v);
    c->AppendRecord(row.Data());
  }

  // What navigation shows: K and the record number forward, then K backward, the count, and
  // where each record number (those met, their neighbours, the ends) leads: K, the number
  // reported and the next record's K, or -1 at BOF or EOF.
  struct TWalk {
    std::vector<std::pair<int32_t, int32_t>> Forward;
    std::vector<int32_t> Backward;
    int32_t Count = 0;
    std::vector<std::array<int32_t, 3>> Numbers;
    bool operator==(const TWalk&) const = default;
  };
  TWalk Walk() {
    TWalk w;
    TRow row(*c);
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) w.Forward.emplace_back(row.GetInt("K"), c->GetRecordNumber());
    c->SetToEnd();
    while (c->GetPriorRecord(row.Data()) == 0) w.Backward.push_back(row.GetInt("K"));
    w.Count = c->GetRecordCount();
    std::vector<int32_t> numbers = {-1, 0, 1, 2, 999, 1000, 1001, 1002, 1003, 5000};
    for (const auto& [k, n] : w.Forward) numbers.insert(numbers.end(), {n - 1, n, n + 1});
    for (int32_t n : numbers) {
      const int32_t reported = c->SetToRecordNumber(n);
      const bool off = c->IsBof() || c->IsEof();
      const int32_t here = !off && c->GetCurrentRecord(row.Data(), false) == 0 ? row.GetInt("K") : -1;
      const int32_t next = c->GetNextRecord(row.Data()) == 0 ? row.GetInt("K") : -1;
      w.Numbers.push_back({here, reported, next});
    }
    return w;
  }

  // The walk of the same filter with the key list and without it.
  void ExpectSameWalks(uint32_t h, const std::vector<int32_t>& keys) {
    const TWalk listed = Walk();
    std::vector<int32_t> forward;
    for (const auto& [k, n] : listed.Forward) forward.push_back(k);
    EXPECT_EQ(forward, keys);
    EXPECT_EQ(listed.Backward, std::vector<int32_t>(keys.rbegin(), keys.rend()));
    EXPECT_EQ(listed.Count, static_cast<int32_t>(keys.size()));
    const uint8_t saved = engine.TableFilterIndexThreshhold;
    engine.TableFilterIndexThreshhold = 0;
    c->DeactivateFilter(h);
    c->ActivateFilter(h);
    EXPECT_EQ(c->GetFilterKeyListCount(), 0u);
    EXPECT_EQ(Walk(), listed);
    engine.TableFilterIndexThreshhold = saved;
    c->DeactivateFilter(h);
    c->ActivateFilter(h);
  }

  // The K of the records whose V is v, in K order.
  static std::vector<int32_t> KeysOf(int32_t v) {
    std::vector<int32_t> keys;
    for (int32_t k = v == 0 ? 100 : v; k <= 1000; k += 100) keys.push_back(k);
    return keys;
  }

  // Through cursor (this test's c unless named), which searches K's index.
  void Edit(int32_t k, int32_t newK, int32_t newV, TDataCursor* cursor = nullptr) {
    TDataCursor& e = cursor != nullptr ? *cursor : *c;
    TRow search(e), row(e);
    search.Int("K", k);
    ASSERT_TRUE(e.FindKey(false, search.Data(), row.Data(), 0, false, 0));
    ASSERT_EQ(e.GetCurrentRecord(row.Data(), true), 0);
    row.Int("K", newK).Int("V", newV);
    e.ModifyRecord(row.Data());
  }

  std::unique_ptr<TDataCursor> c;
};

// A view that starts empty (a new report's lines) and gets records through this cursor's
// edits is listed once it holds any, and walks as the index would.
TEST_F(FilterKeyListTest, AnEmptyViewFilledByEditsGetsItsList) {
  const uint32_t h = c->AddFilter("V = 555");
  c->ActivateFilter(h);
  EXPECT_EQ(c->GetRecordCount(), 0);
  TRow row(*c);
  c->SetToBegin();
  EXPECT_NE(c->GetNextRecord(row.Data()), 0);
  Append(2001, 555);
  Append(2000, 555);
  EXPECT_EQ(c->GetFilterKeyListCount(), 2u);
  ExpectSameWalks(h, {2000, 2001});
}

// The list's reads keep the listed records and their neighbours in the cursor's own run, which
// the cursor's reads after a new list take them from: a record another cursor changed since
// is read as changed, whether it is listed anew, read first or stepped to.
TEST_F(FilterKeyListTest, RecordsAnotherCursorChangedAfterTheListWasReadAreReadAsChanged) {
  std::unique_ptr<TDataCursor> other = OpenCursor("Many");
  other->SetIndexName("K");
  const uint32_t h = c->AddFilter("V = 7");
  c->ActivateFilter(h);
  ASSERT_EQ(c->GetFilterKeyListCount(), 10u);
  TRow row(*c);
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  ASSERT_EQ(row.GetInt("K"), 7);
  // The first listed record gets a lower key, a later one a higher key and another V's
  // neighbour (read with them) the V of the view.
  Edit(7, 0, 7, other.get());
  Edit(407, 5000, 7, other.get());
  Edit(408, 408, 7, other.get());
  c->RebindFilterValues(h);
  std::vector<int32_t> walked;
  while (c->GetNextRecord(row.Data()) == 0) walked.push_back(row.GetInt("K"));
  EXPECT_EQ(walked, (std::vector<int32_t>{0, 107, 207, 307, 408, 507, 607, 707, 807, 907, 5000}));
}

TEST_F(FilterKeyListTest, OnePerCentGetsAListAndWalksAsTheIndexWould) {
  const uint32_t ten = c->AddFilter("V = 7");
  c->ActivateFilter(ten);
  EXPECT_EQ(c->GetFilterKeyListCount(), 10u);  // 10 of 1000: 1 per cent
  ExpectSameWalks(ten, KeysOf(7));
  // Positioning on a key goes through the list too.
  TRow row(*c);
  row.Int("K", 307);
  EXPECT_TRUE(c->FindKey(false, row.Data(), nullptr, 0, false, 0));
  row.Int("K", 308);
  EXPECT_FALSE(c->FindKey(false, row.Data(), nullptr, 0, false, 0));
  c->DropFilter(ten);
  EXPECT_EQ(c->GetFilterKeyListCount(), 0u);

  const uint32_t eleven = c->AddFilter("V = 7 OR K = 1000");
  c->ActivateFilter(eleven);
  EXPECT_EQ(c->GetRecordCount(), 11);
  EXPECT_EQ(c->GetFilterKeyListCount(), 0u);  // 1.1 per cent
  c->DropFilter(eleven);

  // No list in physical order, nor with a range.
  const uint32_t h = c->AddFilter("V = 7");
  c->ActivateFilter(h);
  c->SetIndexName("");
  EXPECT_EQ(c->GetFilterKeyListCount(), 10u);  // the RecordID index serves as well
  c->SetIndexNumber(NoIndex);
  EXPECT_EQ(c->GetFilterKeyListCount(), 0u);
  EXPECT_EQ(c->GetRecordCount(), 10);
  c->SetIndexName("K");
  TRow low(*c), high(*c);
  low.Int("K", 1);
  high.Int("K", 500);
  c->SetRange(false, low.Data(), 0, high.Data(), 0);
  EXPECT_EQ(c->GetFilterKeyListCount(), 0u);
  EXPECT_EQ(c->GetRecordCount(), 5);
}

TEST_F(FilterKeyListTest, InsertsModifiesAndDeletesKeepTheListRight) {
  const uint32_t h = c->AddFilter("V = 7");
  c->ActivateFilter(h);
  ASSERT_EQ(c->GetFilterKeyListCount(), 10u);
  std::vector<int32_t> keys = KeysOf(7);

  Append(1007, 7);  // joins the view
  Append(1050, 50);  // does not
  keys.push_back(1007);
  EXPECT_EQ(c->GetFilterKeyListCount(), 11u);  // kept, even past one per cent
  ExpectSameWalks(h, keys);
  EXPECT_EQ(c->GetFilterKeyListCount(), 0u);  // rebuilt: now above the threshold

  engine.TableFilterIndexThreshhold = 2;
  c->DeactivateFilter(h);
  c->ActivateFilter(h);
  ASSERT_EQ(c->GetFilterKeyListCount(), 11u);
  Edit(307, 0, 7);  // a new key: moves to the front
  keys.erase(std::find(keys.begin(), keys.end(), 307));
  keys.insert(keys.begin(), 0);
  Edit(0, 0, 7);  // an unchanged record stays listed once
  Edit(507, 507, 8);  // leaves the view
  keys.erase(std::find(keys.begin(), keys.end(), 507));
  EXPECT_EQ(c->GetFilterKeyListCount(), keys.size());
  ExpectSameWalks(h, keys);

  TRow search(*c), row(*c);
  search.Int("K", 707);
  ASSERT_TRUE(c->FindKey(false, search.Data(), row.Data(), 0, false, 0));
  c->DeleteRecord(row.Data());
  keys.erase(std::find(keys.begin(), keys.end(), 707));
  EXPECT_EQ(c->GetFilterKeyListCount(), keys.size());
  ExpectSameWalks(h, keys);
}

TEST_F(FilterKeyListTest, AWideRangeSelectsAsANarrowOne) {
  // Deleted slots inside the range: a range marked from the keys outside it must not show them.
  TRow search(*c), row(*c);
  for (int32_t k : {5, 6, 400, 995, 996}) {
    search.Int("K", k);
    ASSERT_TRUE(c->FindKey(false, search.Data(), row.Data(), 0, false, 0));
    c->DeleteRecord(row.Data());
  }
  auto present = [](int32_t k) { return k != 5 && k != 6 && k != 400 && k != 995 && k != 996; };
  struct TCase {
    const char* Expression;
    bool (*Passes)(int32_t k);
  };
  const TCase cases[] = {
      {"1 = 1", [](int32_t) { return true; }},
      {"V = 7", [](int32_t k) { return k % 100 == 7; }},
      {"V < 3 OR V > 97", [](int32_t k) { return k % 100 < 3 || k % 100 > 97; }},
      {"K + 0 > 900", [](int32_t k) { return k > 900; }},
  };
  // Bounds on existing keys and on deleted ones; a wide range and a narrow one.
  for (const auto& [from, to] : {std::pair{4, 997}, std::pair{5, 995}, std::pair{7, 994}, std::pair{1, 10}}) {
    TRow low(*c), high(*c);
    low.Int("K", from);
    high.Int("K", to);
    c->SetRange(false, low.Data(), 0, high.Data(), 0);
    for (const TCase& t : cases) {
      SCOPED_TRACE(std::string(t.Expression) + " in " + std::to_string(from) + ".." + std::to_string(to));
      const uint32_t h = c->AddFilter(t.Expression);
      c->ActivateFilter(h);
      std::vector<int32_t> expected;
      for (int32_t k = from; k <= to; ++k)
        if (present(k) && t.Passes(k)) expected.push_back(k);
      std::vector<int32_t> got;
      c->SetToBegin();
      while (c->GetNextRecord(row.Data()) == 0) got.push_back(row.GetInt("K"));
      EXPECT_EQ(got, expected);
      EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(expected.size()));
      c->DropFilter(h);
    }
    c->ResetRange();
  }
}

// A step along a filter's key list can meet a page another session changed: the cursor then
// rebuilds its view (and the list) and starts the step again, which must take its key from the
// new list, not the freed one, and pass over a record that no longer matches.
TEST_F(CursorFiltersTest, AStepAlongTheKeyListFollowsAnotherSessionsChange) {
  if (session.IsRemote()) GTEST_SKIP() << "the server's cursor keeps its own view";
  engine.MaxTableIndexBufferSize = 2048;  // page reads miss the cache
  engine.MaxTableDataBufferSize = 2048;
  TTableCreateInfo info;
  info.Fields = {Field("K", dtInteger), Field("V", dtInteger)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("K", {1}, true), Index("V", {2})};
  info.IndexPageSize = 1024;
  std::unique_ptr<TDataCursor> c = Make("Many", info);
  TRow row(*c);
  for (int32_t k = 1; k <= 1000; ++k) {
    row.Clear();
    row.Int("K", k).Int("V", k % 100);
    c->AppendRecord(row.Data());
  }
  c->SetIndexName("K");
  c->ActivateFilter(c->AddFilter("V = 7"));
  ASSERT_EQ(c->GetFilterKeyListCount(), 10u);
  TDataSession s2{&engine};
  std::unique_ptr<TDataCursor> o = OpenCursor("Many", OpenDatabase(s2));
  o->SetIndexName("K");
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(row.GetInt("K"), 7);
  TRow key(*o), other(*o);
  key.Int("K", 107);
  ASSERT_TRUE(o->FindKey(false, key.Data(), other.Data(), 0, false, 0));
  ASSERT_EQ(o->GetCurrentRecord(other.Data(), true), 0);
  other.Int("V", 8);
  o->ModifyRecord(other.Data());
  std::vector<int32_t> walked;
  while (c->GetNextRecord(row.Data()) == 0) walked.push_back(row.GetInt("K"));
  EXPECT_EQ(walked, (std::vector<int32_t>{207, 307, 407, 507, 607, 707, 807, 907}));
}

}  // namespace
