// The optimiser against plain evaluation: random filters over an indexed column A and an
// unindexed twin B holding the same values (NULLs included) must select the same records,
// before and after records are deleted and changed.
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

  // The N of every record the cursor shows.
  std::set<int32_t> Selected() {
    std::set<int32_t> got;
    TRow row(*c);
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) got.insert(row.GetInt("N"));
    EXPECT_EQ(static_cast<size_t>(c->GetRecordCount()), got.size());
    return got;
  }

  std::set<int32_t> Run(const std::string& expression, uint8_t* level = nullptr) {
    const uint32_t h = c->AddFilter(expression);
    if (level != nullptr) *level = c->GetFilterLevel(h);
    c->ActivateFilter(h);
    std::set<int32_t> got = Selected();
    c->DropFilter(h);
    return got;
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

  void CompareMany(int count) {
    int optimised = 0;
    for (int i = 0; i < count; ++i) {
      const std::string condition = Condition(0);
      uint8_t level = 0;
      const std::set<int32_t> indexed = Run(On(condition, 'A'), &level);
      const std::set<int32_t> evaluated = Run(On(condition, 'B'));
      EXPECT_EQ(indexed, evaluated) << condition;
      optimised += level == 2 ? 1 : 0;
    }
    EXPECT_GT(optimised, count / 10);  // the index path was really taken
  }

  std::mt19937 rng{20261212};
  std::unique_ptr<TDataCursor> c;
};

TEST_F(FilterOptimizerTest, IndexAndEvaluationSelectTheSameRecords) {
  CompareMany(150);
  c->SetIndexName("A");
  CompareMany(50);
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

}  // namespace
