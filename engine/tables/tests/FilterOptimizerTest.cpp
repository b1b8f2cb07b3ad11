// The optimiser against plain evaluation: random filters over an indexed column A and an
// unindexed twin B holding the same values (NULLs included) must select the same records,
// before and after records are deleted and changed, with and without estimates, the scan
// threshold and the reordering of ANDs. Estimates are the true counts; the threshold rejects
// and promotes as it should.
#include <random>
#include <set>

#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

// N INTEGER (the record's own number, unique index), A INTEGER indexed, B INTEGER, S STRING(10).
TTableCreateInfo Twins() {
  TTableCreateInfo info;
  info.Fields = {Field("N", dtInteger), Field("A", dtInteger), Field("B", dtInteger), Field("S", dtString, 10)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("A", {2}), Index("N", {1}, true)};
  info.IndexPageSize = 1024;
  return info;
}

class FilterOptimizerTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    c = Make("Twins", Twins());
    TRow row(*c);
    for (int32_t n = 1; n <= 300; ++n) {
      row.Clear();
      row.Int("N", n).Str("S", n % 3 == 0 ? "xy" + std::to_string(n) : "ab" + std::to_string(n));
      Put(row, static_cast<int32_t>(rng() % 23) - 11, rng() % 7 == 0);
      c->AppendRecord(row.Data());
    }
  }

  static void Put(TRow& row, int32_t v, bool null) {
    if (null) {
      row.Null("A").Null("B");
    } else {
      row.Int("A", v).Int("B", v);
    }
  }

  std::set<int32_t> Selected() { return VisibleNumbers(*c); }

  std::set<int32_t> Run(const std::string& expression, uint8_t* level = nullptr, const TFilterOptions& options = {}) {
    return FilteredNumbers(*c, expression, level, options);
  }

  std::string Constant() { return std::to_string(static_cast<int32_t>(rng() % 27) - 13); }

  std::string Condition(int depth) {
    const unsigned pick = depth > 2 ? rng() % 12 : rng() % 16;
    static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    switch (pick) {
      case 0: case 1: case 2: case 3: case 4: case 5:
        return rng() % 2 ? "@ " + std::string(ops[pick]) + " " + Constant()
                         : Constant() + " " + ops[pick] + " @";
      case 6: return "@ BETWEEN " + Constant() + " AND " + Constant();
      case 7: return "@ IN (" + Constant() + ", " + Constant() + ", " + Constant() + ")";
      case 8: return "@ IS NULL";
      case 9: return "@ IS NOT NULL";
      case 10: return rng() % 2 ? "@ > NULL" : (rng() % 2 ? "@ = NULL" : "@ <> NULL");
      case 11: return rng() % 2 ? "UPPER(S) LIKE 'XY%'" : "S LIKE 'ab1%'";
      case 12: return "NOT (" + Condition(depth + 1) + ")";
      case 13: return "@ NOT BETWEEN " + Constant() + " AND " + Constant();
      case 14: return "(" + Condition(depth + 1) + ") AND (" + Condition(depth + 1) + ")";
      default: return "(" + Condition(depth + 1) + ") OR (" + Condition(depth + 1) + ")";
    }
  }

  static std::string On(std::string text, char column) {
    for (char& ch : text)
      if (ch == '@') ch = column;
    return text;
  }

  void CompareMany(int count, const TFilterOptions& options = {}) {
    int optimised = 0;
    for (int i = 0; i < count; ++i) {
      const std::string condition = Condition(0);
      uint8_t level = 0;
      const std::set<int32_t> indexed = Run(On(condition, 'A'), &level, options);
      const std::set<int32_t> evaluated = Run(On(condition, 'B'));
      EXPECT_EQ(indexed, evaluated) << condition;
      optimised += level > 0 ? 1 : 0;
    }
    EXPECT_GT(optimised, count / 10);  // the index path was really taken
  }

  static TFilterOptions Estimating(bool threshold) {
    TFilterOptions o;
    o.Estimate = true;
    o.UseThreshold = threshold;
    return o;
  }

  std::mt19937 rng{20261212};
  std::unique_ptr<TDataCursor> c;
};

TEST_F(FilterOptimizerTest, IndexAndEvaluationSelectTheSameRecords) {
  CompareMany(150);
  c->SetIndexName("A");
  CompareMany(50);
}

TEST_F(FilterOptimizerTest, EstimatesThresholdAndReorderingSelectTheSameRecords) {
  CompareMany(100, Estimating(false));
  engine.TableFilterScanThreshhold = 40;  // many conditions rejected, some promoted again
  CompareMany(100, Estimating(true));
  c->SetIndexName("A");
  CompareMany(50, Estimating(true));
}

TEST_F(FilterOptimizerTest, EstimatesAreTheTrueCounts) {
  c->SetIndexName("A");
  const uint16_t keySize = c->GetKeySize();
  c->SetIndexName("");
  const char* const cases[] = {
      "@ = 3",        "@ = 100",         "@ > 3",           "@ < -2",         "@ >= 11",
      "@ <= -11",     "@ > 11",          "-2 < @",          "@ IS NULL",      "@ IS NOT NULL",
      "@ = NULL",     "@ <> NULL",       "@ BETWEEN -3 AND 4", "@ BETWEEN 4 AND -3", "@ IN (1, 2, 2, 5)",
  };
  for (const char* condition : cases) {
    SCOPED_TRACE(condition);
    const uint32_t h = c->AddFilter(On(condition, 'A'), Estimating(false));
    const TExpToken* tree = c->GetFilterTree(h);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->OptimizeLevel, 2);
    const int32_t truth = static_cast<int32_t>(Run(On(condition, 'B')).size());
    EXPECT_EQ(tree->RecordEstimate, truth);
    EXPECT_EQ(tree->CostEstimate, truth * keySize);
    c->DropFilter(h);
  }
  // A unique index has no RecordID suffix: > and < end exactly at the value's own key.
  for (const char* bound : {"> 150", "< 1", ">= 300", "< 300", "> 0", "<= 150"}) {
    SCOPED_TRACE(bound);
    const uint32_t h = c->AddFilter(std::string("N ") + bound, Estimating(false));
    EXPECT_EQ(c->GetFilterTree(h)->RecordEstimate, static_cast<int32_t>(Run(std::string("N + 0 ") + bound).size()));
    c->DropFilter(h);
  }
}

TEST_F(FilterOptimizerTest, EstimateFilterCountAndCountKeyRange) {
  const uint32_t h = c->AddFilter("A = 3 AND B = 3");
  const TExpToken* tree = c->GetFilterTree(h);
  const TExpToken* indexed = tree->Left->Left->FieldNumber == 2 ? tree->Left : tree->Right;
  const TExpToken* other = indexed == tree->Left ? tree->Right : tree->Left;
  const uint8_t before = c->GetActiveIndex();
  const int32_t equal = static_cast<int32_t>(Run("B = 3").size());
  EXPECT_EQ(c->EstimateFilterCount(opEqual, *indexed->Left, indexed->Right, 0), equal);
  EXPECT_EQ(c->EstimateFilterCount(opNotEqual, *indexed->Left, indexed->Right, 0), equal);  // the positive form
  EXPECT_EQ(c->EstimateFilterCount(opIsNull, *indexed->Left, nullptr, 0), static_cast<int32_t>(Run("B IS NULL").size()));
  EXPECT_EQ(c->EstimateFilterCount(opEqual, *other->Left, other->Right, 0), -1);  // B has no index
  EXPECT_EQ(c->GetActiveIndex(), before);
  c->DropFilter(h);

  c->SetIndexName("A");
  std::vector<uint8_t> lowest(MaxKeySize, 0), highest(MaxKeySize, 0);
  c->PadKeyLow(lowest.data(), 0);
  c->PadKeyHigh(highest.data(), 0);
  EXPECT_EQ(c->CountKeyRange(lowest.data(), highest.data()), 300);
  EXPECT_EQ(c->CountKeyRange(highest.data(), lowest.data()), 0);
  EXPECT_EQ(c->CountKeyRange(lowest.data(), lowest.data()), 0);
}

TEST_F(FilterOptimizerTest, ShapesTheIndexCannotServe) {
  struct TCase {
    const char* Expression;
    uint8_t Level;
  };
  const TCase cases[] = {
      {"@ IN (1, B)", 0},        // a list value that is no constant
      {"@ = 3 OR B = 3", 0},     // one side evaluated: the whole OR is
      {"@ = 3 OR @ = 4", 2},
      {"B = 3 AND @ = 3", 1},
      {"NOT (@ = 3)", 0},        // inversions are evaluated
      // Under NOT a NULL operand makes the evaluator's AND depend on the order: none changes.
      {"NOT (S LIKE 'ab%' AND @ > 0)", 0},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Expression);
    uint8_t level = 9;
    const std::set<int32_t> got = Run(On(t.Expression, 'A'), &level, Estimating(false));
    EXPECT_EQ(level, t.Level);
    EXPECT_EQ(got, Run(On(t.Expression, 'B')));
  }
}

TEST_F(FilterOptimizerTest, ReorderingPutsTheBestConditionFirst) {
  // Without estimates: the indexed condition, wherever it stood in the chain.
  uint32_t h = c->AddFilter("B = 1 AND (B = 2 AND A = 3)");
  const TExpToken* tree = c->GetFilterTree(h);
  EXPECT_EQ(tree->OptimizeLevel, 1);
  ASSERT_EQ(tree->Left->Kind, nkBinary);
  EXPECT_EQ(tree->Left->Code, opEqual);
  EXPECT_EQ(tree->Left->Left->FieldNumber, 2);
  EXPECT_EQ(tree->Right->Code, opAnd);
  EXPECT_EQ(tree->Right->OptimizeLevel, 0);  // both evaluated conditions now share the inner AND
  EXPECT_EQ(tree->Left->Parent, tree);
  c->DropFilter(h);
  // With estimates: the cheapest of the indexed ones.
  h = c->AddFilter("(A > -100 AND B > 0) AND A = 5", Estimating(false));
  tree = c->GetFilterTree(h);
  EXPECT_EQ(tree->Left->Code, opEqual);
  EXPECT_EQ(tree->Left->Left->FieldNumber, 2);
  c->ActivateFilter(h);
  EXPECT_EQ(Selected(), Run("B > -100 AND B > 0 AND B = 5"));
  c->DropFilter(h);
}

TEST_F(FilterOptimizerTest, AUniqueIndexAgreesAtItsBounds) {
  // N + 0 is no plain column: evaluated record by record.
  for (const char* op : {"=", "<", ">", "<=", ">="})
    for (int32_t k : {0, 1, 150, 300, 301}) {
      const std::string bound = std::string(op) + " " + std::to_string(k);
      SCOPED_TRACE(bound);
      uint8_t level = 0;
      const std::set<int32_t> indexed = Run("N " + bound, &level);
      EXPECT_EQ(level, 2);
      EXPECT_EQ(indexed, Run("N + 0 " + bound));
    }
}

// The key just above the largest value and just below the smallest carry through every byte
// of the key: nothing lies beyond them, and the extremes themselves are still found.
TEST_F(FilterOptimizerTest, RangesAtTheExtremesOfAnInteger) {
  TRow row(*c);
  int32_t n = 1000;
  for (const int32_t v : {INT32_MIN, INT32_MIN + 1, -1, 0, 255, 256, INT32_MAX - 1, INT32_MAX}) {
    row.Clear();
    row.Int("N", ++n).Str("S", "x");
    Put(row, v, false);
    c->AppendRecord(row.Data());
  }
  for (const char* op : {"=", "<", ">", "<=", ">="})
    for (const char* k : {"-2147483648", "-2147483647", "-1", "0", "255", "256", "2147483646", "2147483647"}) {
      const std::string bound = std::string(op) + " " + k;
      SCOPED_TRACE(bound);
      uint8_t level = 0;
      const std::set<int32_t> indexed = Run("A " + bound, &level);
      EXPECT_EQ(level, 2);
      EXPECT_EQ(indexed, Run("B " + bound));
    }
}

TEST_F(FilterOptimizerTest, TwoBoundsOfOneColumnSelectTheirOverlap) {
  // Both bounds of one column are marked as one key range; its edges (strict bounds, equal
  // and crossing bounds, an equality beside a bound, NULL keys below every value) must agree
  // with evaluation, on the unique N and on A with its repeated and NULL values.
  static const char* const ops[] = {"=", "<", ">", "<=", ">="};
  const int32_t nBounds[] = {0, 1, 150, 151, 300, 301};
  const int32_t aBounds[] = {-12, -11, -1, 0, 3, 11, 12};
  for (const char* op1 : ops)
    for (const char* op2 : ops)
      for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(std::string(op1) + " " + op2 + " " + std::to_string(i));
        const int32_t n1 = nBounds[i], n2 = nBounds[(i * 5 + 2) % 6];
        uint8_t level = 0;
        const std::string n = "N " + std::string(op1) + " " + std::to_string(n1) + " AND N " + op2 + " " +
                              std::to_string(n2);
        EXPECT_EQ(Run(n, &level), Run("N + 0 " + std::string(op1) + " " + std::to_string(n1) + " AND N + 0 " + op2 +
                                      " " + std::to_string(n2)));
        EXPECT_EQ(level, 2);
        const std::string a1 = std::to_string(aBounds[i]), a2 = std::to_string(aBounds[(i * 3 + 4) % 7]);
        const std::string a = "@ " + std::string(op1) + " " + a1 + " AND " + a2 + " " + op2 + " @";
        EXPECT_EQ(Run(On(a, 'A'), &level), Run(On(a, 'B'))) << a;
        EXPECT_EQ(level, 2);
      }
}

TEST_F(FilterOptimizerTest, DeletedAndChangedRecordsAgreeToo) {
  TRow row(*c);
  c->SetIndexName("");
  c->SetToBegin();
  for (int i = 0; i < 40 && c->GetNextRecord(row.Data()) == 0; ++i) {
    if (i % 2 == 0) {
      c->DeleteRecord(row.Data());
    } else {
      c->GetCurrentRecord(row.Data(), true);
      Put(row, static_cast<int32_t>(rng() % 23) - 11, i % 5 == 0);
      c->ModifyRecord(row.Data());
    }
  }
  CompareMany(100);
  engine.TableFilterScanThreshhold = 40;
  CompareMany(50, Estimating(true));
  // Constant filters and inversions never show deleted slots.
  EXPECT_EQ(Run("1 = 1").size(), 280u);
  EXPECT_EQ(Run("NOT (A IS NULL) OR A IS NULL").size(), 280u);
  EXPECT_TRUE(Run("1 = 0").empty());
}

TEST_F(FilterOptimizerTest, AnActiveFilterFollowsEdits) {
  for (const char* column : {"A", "B"}) {
    SCOPED_TRACE(column);
    const uint32_t h = c->AddFilter(std::string(column) + " >= 100");
    c->ActivateFilter(h);
    EXPECT_EQ(c->GetRecordCount(), 0);
    TRow row(*c);
    const int32_t n = column[0] == 'A' ? 1000 : 1001;
    row.Int("N", n).Int("A", 150).Int("B", 150).Str("S", "new");
    c->AppendRecord(row.Data());
    EXPECT_EQ(Selected(), std::set<int32_t>{n});
    c->SetToBegin();
    ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
    c->GetCurrentRecord(row.Data(), true);
    row.Int("A", 5).Int("B", 5);
    c->ModifyRecord(row.Data());
    EXPECT_EQ(c->GetRecordCount(), 0);
    c->DropFilter(h);
    c->SetToBegin();
  }
}

// Two active filters while records are changed, deleted and added under them, in physical
// and in index order: after every edit the view's count is the records that pass both, and
// the walk shows exactly those.
TEST_F(FilterOptimizerTest, EditsUnderActiveFiltersKeepTheViewAndItsCount) {
  int32_t next = 301;
  for (const uint8_t index : {NoIndex, uint8_t{0}}) {
    SCOPED_TRACE(int{index});
    c->SetIndexNumber(index);
    const uint32_t a = c->AddFilter("A >= 0");
    c->ActivateFilter(a);
    const uint32_t b = c->AddFilter("B <> 3");
    c->ActivateFilter(b);
    std::set<int32_t> expected = Selected();
    ASSERT_FALSE(expected.empty());
    TRow row(*c);
    c->SetToBegin();
    for (int edits = 0; edits < 60 && c->GetNextRecord(row.Data()) == 0; ++edits) {
      const int32_t n = row.GetInt("N");
      c->GetCurrentRecord(row.Data(), true);
      if (edits % 7 == 3) {
        c->DeleteRecord(row.Data(), false);
        expected.erase(n);
      } else {
        const auto v = static_cast<int32_t>(rng() % 9) - 2;
        Put(row, v, false);
        c->ModifyRecord(row.Data(), true, false);
        if (v < 0 || v == 3) expected.erase(n);
      }
      EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(expected.size())) << "after editing " << n;
    }
    for (int i = 0; i < 6; ++i, ++next) {
      row.Clear();
      row.Int("N", next).Str("S", "new");
      Put(row, i % 2 == 0 ? 3 : 4, false);
      c->AppendRecord(row.Data(), false);
      if (i % 2 != 0) expected.insert(next);
      EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(expected.size())) << "after adding " << next;
    }
    EXPECT_EQ(Selected(), expected);
    c->DropFilter(b);
    c->DropFilter(a);
  }
}

// Texts: A (indexed, case-sensitive; a case-insensitive index on it comes first), its
// unindexed twin B, and F holding the same under a case-insensitive index only; C (fixed
// characters, keeping trailing blanks; indexed with N after it, keys compressed) and its twin
// D; E a distinct text per record under a unique index. Texts are code page 932 bytes: single
// bytes >= 0x80, double-byte characters (one with a second byte of '\'), prefixes of one
// another, trailing blanks, and empty texts, which are stored as NULL. The table's locale is
// the parameter.
class TextFilterTest : public CursorTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    TTableCreateInfo info;
    info.Fields = {Field("N", dtInteger),
                   Field("A", dtString, 8),
                   Field("B", dtString, 8),
                   Field("C", dtString, 8, stFixedChar),
                   Field("D", dtString, 8, stFixedChar),
                   Field("E", dtString, 8),
                   Field("F", dtString, 8)};
    info.Indexes = {TIndexDefinition::DefaultPrimary(),
                    Index("AI", {2}, false, {}, true),
                    Index("A", {2}),
                    Index("C", {4, 1}, false, {}, false, 3),
                    Index("N", {1}, true),
                    Index("E", {6}, true),
                    Index("FI", {7}, false, {}, true)};
    info.IndexPageSize = 1024;
    info.LocaleID = GetParam();
    if (!engine.IsValidLocaleID(info.LocaleID)) GTEST_SKIP() << "no collation for the locale";
    c = Make("Texts", info);
    TRow row(*c);
    for (int32_t n = 1; n <= 300; ++n) {
      row.Clear();
      row.Int("N", n).Str("E", "k" + std::to_string(n));
      Put(row);
      c->AppendRecord(row.Data());
    }
  }

  static const std::vector<std::string>& Stored() {
    static const std::vector<std::string> texts = {
        "",         "a",        "a ",       "ab",       "ab ",     "abc",      "abcdefgh", "b",
        "B",        "A",        " a",       "\xb1",     "\xb1\xb2", "\x82\xa0", "\x82\xa0\x82\xa2",
        "\x88\x9f", "\x83\x5c", "z\x82\xa0", "\x81\x40", "a\x82\xa0", "\x82\xa0 ", "\xdf",
    };
    return texts;
  }

  void Put(TRow& row) {
    const std::string& ab = Stored()[rng() % Stored().size()];
    const std::string& cd = Stored()[rng() % Stored().size()];
    if (rng() % 8 == 0) {
      row.Null("A").Null("B").Null("F");
    } else {
      row.Str("A", ab).Str("B", ab).Str("F", ab);
    }
    if (rng() % 8 == 0) {
      row.Null("C").Null("D");
    } else {
      row.Str("C", cd).Str("D", cd);
    }
  }

  std::set<int32_t> Selected() { return VisibleNumbers(*c); }

  std::set<int32_t> Run(const std::string& expression, uint8_t* level = nullptr, const TFilterOptions& options = {}) {
    return FilteredNumbers(*c, expression, level, options);
  }

  // A stored text, or one that is not stored: between, before and after stored ones, and
  // one longer than the fields.
  std::string Constant() {
    static const char* const others[] = {"aa", "abd", "\x82\xa1", "c", "\x9f", "abcdefg", "abcdefghi", "\xfc\xfc"};
    if (rng() % 4 == 0) return "'" + std::string(others[rng() % std::size(others)]) + "'";
    return "'" + Stored()[rng() % Stored().size()] + "'";
  }

  std::string Condition(int depth) {
    const unsigned pick = depth > 2 ? rng() % 11 : rng() % 15;
    static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    switch (pick) {
      case 0: case 1: case 2: case 3: case 4: case 5:
        return rng() % 3 ? "@ " + std::string(ops[pick]) + " " + Constant()
                         : Constant() + " " + ops[pick] + " @";
      case 6: return "@ BETWEEN " + Constant() + " AND " + Constant();
      case 7: return "@ IN (" + Constant() + ", " + Constant() + ", " + Constant() + ")";
      case 8: return rng() % 2 ? "@ IS NULL" : "@ IS NOT NULL";
      case 9: return rng() % 2 ? "@ > NULL" : (rng() % 2 ? "@ = NULL" : "@ <> NULL");
      case 10: return "@ NOT BETWEEN " + Constant() + " AND " + Constant();
      case 11: return "NOT (" + Condition(depth + 1) + ")";
      case 12: return "@ NOT IN (" + Constant() + ", " + Constant() + ")";
      case 13: return "(" + Condition(depth + 1) + ") AND (" + Condition(depth + 1) + ")";
      default: return "(" + Condition(depth + 1) + ") OR (" + Condition(depth + 1) + ")";
    }
  }

  static std::string On(std::string text, char column) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\'') i = text.find('\'', i + 1);  // texts hold no quote
      else if (text[i] == '@') text[i] = column;
    }
    return text;
  }

  // Each condition on both pairs of twins; the nonempty and the indexed results counted so
  // that neither the index path nor the comparison is idle.
  void CompareMany(int count, const TFilterOptions& options = {}) {
    int optimised = 0;
    int nonempty = 0;
    for (int i = 0; i < count; ++i) {
      const std::string condition = Condition(0);
      for (const char* twins : {"AB", "CD"}) {
        uint8_t level = 0;
        const std::set<int32_t> indexed = Run(On(condition, twins[0]), &level, options);
        const std::set<int32_t> evaluated = Run(On(condition, twins[1]));
        EXPECT_EQ(indexed, evaluated) << On(condition, twins[0]);
        optimised += level > 0 ? 1 : 0;
        nonempty += evaluated.empty() ? 0 : 1;
      }
    }
    EXPECT_GT(optimised, count / 5);
    EXPECT_GT(nonempty, count / 2);
  }

  static TFilterOptions Estimating(bool threshold) {
    TFilterOptions o;
    o.Estimate = true;
    o.UseThreshold = threshold;
    return o;
  }

  std::mt19937 rng{20261213};
  std::unique_ptr<TDataCursor> c;
};

TEST_P(TextFilterTest, IndexAndEvaluationSelectTheSameRecords) {
  CompareMany(120);
  c->SetIndexName("C");
  CompareMany(40);
  c->SetIndexName("AI");
  CompareMany(40);
}

TEST_P(TextFilterTest, TwoBoundsOfOneColumnSelectTheirOverlap) {
  // One key range from two text bounds: the null keys (empty texts) at the low end, prefixes,
  // trailing blanks and double-byte characters at the edges.
  static const char* const ops[] = {"=", "<", ">", "<=", ">="};
  for (int i = 0; i < 150; ++i) {
    const std::string condition =
        "@ " + std::string(ops[rng() % 5]) + " " + Constant() + " AND @ " + ops[rng() % 5] + " " + Constant();
    for (const char* twins : {"AB", "CD"}) {
      EXPECT_EQ(Run(On(condition, twins[0])), Run(On(condition, twins[1]))) << On(condition, twins[0]);
    }
  }
}

TEST_P(TextFilterTest, EstimatesThresholdAndReorderingSelectTheSameRecords) {
  CompareMany(80, Estimating(false));
  engine.TableFilterScanThreshhold = 40;
  CompareMany(80, Estimating(true));
}

TEST_P(TextFilterTest, InsertedChangedAndDeletedRecordsAgreeToo) {
  TRow row(*c);
  c->SetIndexName("");
  c->SetToBegin();
  for (int i = 0; i < 60 && c->GetNextRecord(row.Data()) == 0; ++i) {
    if (i % 3 == 0) {
      c->DeleteRecord(row.Data());
    } else {
      c->GetCurrentRecord(row.Data(), true);
      Put(row);
      c->ModifyRecord(row.Data());
    }
  }
  for (int32_t n = 301; n <= 330; ++n) {
    row.Clear();
    row.Int("N", n).Str("E", "k" + std::to_string(n));
    Put(row);
    c->AppendRecord(row.Data());
  }
  CompareMany(80);
  // An active filter follows further edits through the index path as through evaluation.
  for (const char* twins : {"AB", "CD"}) {
    const std::string condition = "@ < 'ab' OR @ IN ('\x82\xa0', 'b')";
    const std::string first(1, twins[0]), second(1, twins[1]);
    const uint32_t indexed = c->AddFilter(On(condition, twins[0]));
    EXPECT_EQ(c->GetFilterLevel(indexed), 2);
    c->ActivateFilter(indexed);
    row.Clear();
    row.Int("N", 400).Str("E", "k400").Str(first.c_str(), "b").Str(second.c_str(), "b");
    c->AppendRecord(row.Data());
    std::set<int32_t> shown = Selected();
    EXPECT_EQ(shown.count(400), 1u);
    c->DropFilter(indexed);
    EXPECT_EQ(shown, Run(On(condition, twins[1])));
    const uint32_t again = c->AddFilter(On(condition, twins[0]));
    c->ActivateFilter(again);
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0 && row.GetInt("N") != 400) {
    }
    ASSERT_EQ(row.GetInt("N"), 400);
    c->GetCurrentRecord(row.Data(), true);
    row.Null(first.c_str()).Null(second.c_str());  // NULL < 'ab'
    c->ModifyRecord(row.Data());
    shown = Selected();
    EXPECT_EQ(shown.count(400), 1u);
    c->DropFilter(again);
    EXPECT_EQ(shown, Run(On(condition, twins[1])));
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0 && row.GetInt("N") != 400) {
    }
    c->DeleteRecord(row.Data());
  }
}

TEST_P(TextFilterTest, EstimatesAreTheTrueCounts) {
  const char* const cases[] = {
      "@ = 'ab'",     "@ = 'aa'",           "@ < 'b'",        "@ <= '\x01'",   "@ >= '\x01'",
      "@ < '\x01'",   "@ > 'ab'",           "@ >= 'ab'",      "@ > '\x82\xa0'", "@ <= 'a '",
      "@ IS NULL",    "@ IS NOT NULL",      "@ = NULL",       "@ <> NULL",      "'b' > @",
      "@ BETWEEN 'a' AND '\x82\xa0'",       "@ BETWEEN '\x01' AND 'ab'",       "@ BETWEEN 'b' AND 'a'",
      "@ IN ('a', 'ab', 'a', 'zz')",        "@ = 'abcdefgh'",   "@ < '\xfc\xfc'",
  };
  for (const char* twins : {"AB", "CD"}) {
    for (const char* condition : cases) {
      SCOPED_TRACE(On(condition, twins[0]));
      const uint32_t h = c->AddFilter(On(condition, twins[0]), Estimating(false));
      const TExpToken* tree = c->GetFilterTree(h);
      ASSERT_NE(tree, nullptr);
      EXPECT_EQ(tree->OptimizeLevel, 2);
      const int32_t truth = static_cast<int32_t>(Run(On(condition, twins[1])).size());
      EXPECT_EQ(tree->RecordEstimate, truth);
      c->ActivateFilter(h);
      EXPECT_EQ(c->GetRecordCount(), truth);
      c->DropFilter(h);
    }
  }
  // NULL fields meet the range conditions as the empty text, which sorts before every other
  // (an empty constant is a NULL one, evaluated).
  const std::set<int32_t> nulls = Run("B IS NULL");
  ASSERT_FALSE(nulls.empty());
  EXPECT_EQ(Run("A < '\x01'"), nulls);
  EXPECT_EQ(Run("A <= '\x01'"), nulls);
  EXPECT_EQ(Run("A >= '\x01'"), Run("B IS NOT NULL"));
  EXPECT_TRUE(Run("A > '\xfc\xfc'").empty());
  EXPECT_EQ(Run("A < '\xfc\xfc'").size(), 300u);
}

TEST_P(TextFilterTest, WhatTheIndexLeavesToEvaluation) {
  struct TCase {
    const char* Expression;  // @ the indexed column, # its unindexed twin
    uint8_t Level;
  };
  const TCase cases[] = {
      {"@ = 'ab'", 2},
      {"@ IN ('a', 'b')", 2},
      {"@ BETWEEN 'a' AND 'b'", 2},
      {"@ = 'abcdefghi'", 0},             // longer than the field: its key would be cut
      {"@ < 'abcdefghi'", 0},
      {"@ IN ('a', 'abcdefghi')", 0},
      {"@ > NULL", 0},                    // a NULL constant in a range: evaluated
      {"@ <> 'ab'", 0},                   // inversions are evaluated
      {"NOT (@ = 'ab')", 0},
      {"@ NOT IN ('a', 'b')", 0},
      {"UPPER(@) = UPPER('ab')", 0},      // compared without case
      {"@ = 'ab' AND # = 'ab'", 1},
      {"@ = 'ab' OR # = 'ab'", 0},
  };
  const auto on = [](std::string text, char indexed) {
    for (char& ch : text) ch = ch == '@' ? indexed : ch == '#' ? 'B' : ch;
    return text;
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Expression);
    uint8_t level = 9;
    const std::set<int32_t> got = Run(on(t.Expression, 'A'), &level);
    EXPECT_EQ(level, t.Level);
    const std::set<int32_t> evaluated = Run(on(t.Expression, 'B'));
    EXPECT_EQ(got, evaluated);
    // F has a case-insensitive index only.
    EXPECT_EQ(Run(on(t.Expression, 'F'), &level), evaluated);
    EXPECT_EQ(level, 0);
  }
  // A case-insensitive filter leaves its texts to the evaluator.
  TFilterOptions noCase;
  noCase.CaseInsensitive = true;
  for (const char* condition : {"@ < 'b'", "@ = 'ab'", "@ IN ('A', 'b')", "@ BETWEEN 'A' AND 'a'"}) {
    SCOPED_TRACE(condition);
    uint8_t level = 9;
    const std::set<int32_t> got = Run(On(condition, 'A'), &level, noCase);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(got, Run(On(condition, 'B'), nullptr, noCase));
  }
}

TEST_P(TextFilterTest, AUniqueTextIndexAgreesAtItsBounds) {
  for (const char* op : {"=", "<", ">", "<=", ">="})
    for (const char* k : {"k1", "k150", "k300", "k", "k99", "k999", "\x01", "l"}) {
      const std::string bound = std::string(op) + " '" + k + "'";
      SCOPED_TRACE(bound);
      uint8_t level = 0;
      const uint32_t h = c->AddFilter("E " + bound, Estimating(false));
      level = c->GetFilterLevel(h);
      const int32_t estimate = c->GetFilterTree(h)->RecordEstimate;
      c->ActivateFilter(h);
      const std::set<int32_t> indexed = Selected();
      c->DropFilter(h);
      const std::set<int32_t> evaluated = Run("E || '' " + bound);
      EXPECT_EQ(level, 2);
      EXPECT_EQ(indexed, evaluated);
      EXPECT_EQ(estimate, static_cast<int32_t>(evaluated.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, TextFilterTest, ::testing::Values(0u, 0x0411u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return info.param == 0 ? std::string("Bytes") : "Locale" + std::to_string(info.param);
                         });

// K the record's number 1..100 (unique index), X 1 for 95 records and 2 for 5 (index), Y the
// same as X without an index, D the record's number under a descending index.
class ScanThresholdTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    TTableCreateInfo info;
    info.Fields = {Field("K", dtInteger), Field("X", dtInteger), Field("Y", dtInteger), Field("D", dtInteger)};
    info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("K", {1}, true), Index("X", {2}),
                    Index("D", {4}, false, {1})};
    info.IndexPageSize = 1024;
    c = Make("Skew", info);
    TRow row(*c);
    for (int32_t k = 1; k <= 100; ++k) {
      const int32_t x = k <= 95 ? 1 : 2;
      row.Clear();
      row.Int("K", k).Int("X", x).Int("Y", x).Int("D", k);
      c->AppendRecord(row.Data());
    }
    engine.TableFilterScanThreshhold = 90;
  }

  struct TResult {
    uint8_t Level;
    const TExpToken* Tree;
    int32_t Count;
    uint32_t Handle;
  };
  TResult Add(const char* expression, bool threshold = true) {
    TFilterOptions o;
    o.Estimate = true;
    o.UseThreshold = threshold;
    const uint32_t h = c->AddFilter(expression, o);
    c->ActivateFilter(h);
    return {c->GetFilterLevel(h), c->GetFilterTree(h), c->GetRecordCount(), h};
  }

  std::unique_ptr<TDataCursor> c;
};

TEST_F(ScanThresholdTest, ABroadConditionIsRejectedUnlessBesideAnIndexedOne) {
  TResult r = Add("X = 1");
  EXPECT_EQ(r.Level, 0);
  EXPECT_EQ(r.Tree->ThresholdRejected, 1);
  EXPECT_EQ(r.Tree->RecordEstimate, 95);
  EXPECT_EQ(r.Count, 95);
  c->DropFilter(0);

  r = Add("X = 1", false);  // no threshold: answered from the index
  EXPECT_EQ(r.Level, 2);
  EXPECT_EQ(r.Tree->ThresholdRejected, 0);
  c->DropFilter(0);

  r = Add("X = 1 AND K <= 10");  // promoted beside the selective condition
  EXPECT_EQ(r.Level, 2);
  EXPECT_EQ(r.Tree->Left->OptimizeLevel, 2);
  EXPECT_EQ(r.Tree->Right->OptimizeLevel, 2);
  EXPECT_EQ(r.Tree->Left->ThresholdRejected + r.Tree->Right->ThresholdRejected, 0);
  EXPECT_EQ(r.Tree->RecordEstimate, 10);  // an AND: the smaller side
  EXPECT_EQ(r.Count, 10);
  c->DropFilter(0);

  r = Add("X = 1 AND Y = 2");  // nothing to lean on: evaluated
  EXPECT_EQ(r.Level, 0);
  EXPECT_EQ(r.Count, 0);
  c->DropFilter(0);

  r = Add("X = 1 OR K = 99");
  EXPECT_EQ(r.Level, 2);
  EXPECT_EQ(r.Tree->RecordEstimate, 95);  // an OR: the larger side
  EXPECT_EQ(r.Count, 96);
  c->DropFilter(0);
}

TEST_F(ScanThresholdTest, TheLimitIsAWholePercentageOfTheRecords) {
  struct TCase {
    uint8_t Percent;
    const char* Expression;
    uint8_t Level;
  };
  const TCase cases[] = {
      {90, "K <= 90", 2}, {90, "K <= 91", 0},  {100, "X = 1", 2}, {0, "K = 1", 0},
      {150, "K <= 91", 0}, {150, "K <= 90", 2},  // above 100 is no percentage: the default stands
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Expression + std::string(" at ") + std::to_string(t.Percent));
    engine.TableFilterScanThreshhold = t.Percent;
    const TResult r = Add(t.Expression);
    EXPECT_EQ(r.Level, t.Level);
    EXPECT_EQ(r.Tree->ThresholdRejected, t.Level == 0 ? 1 : 0);
    c->DropFilter(0);
  }
}

TEST_F(ScanThresholdTest, ADescendingIndexIsNotUsedButSelectsRight) {
  c->SetIndexName("D");
  for (const char* expression : {"D > 95", "D < 3", "D BETWEEN 10 AND 12", "D IS NULL"}) {
    SCOPED_TRACE(expression);
    const TResult r = Add(expression);
    EXPECT_EQ(r.Level, 0);
    EXPECT_EQ(r.Tree->ThresholdRejected, 0);
    std::string twin = expression;
    twin[0] = 'K';
    const uint32_t h = c->AddFilter(twin);
    c->DeactivateFilter(r.Handle);
    c->ActivateFilter(h);
    EXPECT_EQ(c->GetRecordCount(), r.Count);
    c->DropFilter(0);
  }
  // In descending order the records come highest first.
  Add("D > 97");
  TRow row(*c);
  std::vector<int32_t> got;
  c->SetToBegin();
  while (c->GetNextRecord(row.Data()) == 0) got.push_back(row.GetInt("D"));
  EXPECT_EQ(got, (std::vector<int32_t>{100, 99, 98}));
}

}  // namespace
