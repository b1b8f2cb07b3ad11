// The filter list: handles, order, activation, errors and the levels the optimiser gives.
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

}  // namespace
