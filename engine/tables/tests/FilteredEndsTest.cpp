// The ends of a filtered view walked through an index of many leaves: going to the beginning
// or the end, reading on from there, and a filter activated while the cursor stands before its
// first record or on a record, for views at the index's start, end, middle and scattered.
#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

constexpr int32_t kRows = 1500;

// N INTEGER (1..kRows, added out of order), M = N mod 7; index ByN over N, small pages.
TTableCreateInfo Numbers() {
  TTableCreateInfo info;
  info.Fields = {Field("N", dtInteger), Field("M", dtInteger)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("ByN", {1})};
  info.IndexPageSize = 1024;
  return info;
}

class FilteredEndsTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    c = Make("Numbers", Numbers());
    TRow row(*c);
    // 7919 is prime to kRows: every N once, the file order unlike the index's.
    for (int32_t i = 0; i < kRows; ++i) {
      const int32_t n = static_cast<int32_t>((int64_t{i} * 7919) % kRows) + 1;
      row.Clear();
      row.Int("N", n).Int("M", n % 7);
      c->AppendRecord(row.Data());
    }
    c->SetIndexName("ByN");
  }

  // Every N read from the cursor's position on.
  std::vector<int32_t> ReadOn() {
    std::vector<int32_t> got;
    TRow row(*c);
    while (c->GetNextRecord(row.Data()) == CursorOK) got.push_back(row.GetInt("N"));
    return got;
  }

  std::unique_ptr<TDataCursor> c;
};

struct TViewCase {
  const char* filter;
  bool (*keeps)(int32_t n);
};

const TViewCase kViews[] = {
    {"N >= 1400", [](int32_t n) { return n >= 1400; }},
    {"N <= 60", [](int32_t n) { return n <= 60; }},
    {"(N >= 700) AND (N <= 760)", [](int32_t n) { return n >= 700 && n <= 760; }},
    {"M = 3", [](int32_t n) { return n % 7 == 3; }},
};

TEST_F(FilteredEndsTest, TheEndsOfAViewAndAFilterActivatedBeforeTheFirstRecord) {
  for (const TViewCase& view : kViews) {
    SCOPED_TRACE(view.filter);
    std::vector<int32_t> wanted;
    for (int32_t n = 1; n <= kRows; ++n)
      if (view.keeps(n)) wanted.push_back(n);
    TRow row(*c);
    c->SetToBegin();
    ASSERT_TRUE(c->IsBof());
    const uint32_t handle = c->AddFilter(view.filter);
    c->ActivateFilter(handle);
    // Activated before the first record, the cursor stays there.
    EXPECT_TRUE(c->IsBof());
    EXPECT_FALSE(c->IsEof());
    EXPECT_EQ(c->GetPriorRecord(row.Data()), VARURU_BOF);
    EXPECT_EQ(ReadOn(), wanted);

    c->SetToBegin();
    EXPECT_TRUE(c->IsBof());
    EXPECT_EQ(c->GetPriorRecord(row.Data()), VARURU_BOF);
    ASSERT_EQ(c->GetNextRecord(row.Data()), CursorOK);
    EXPECT_EQ(row.GetInt("N"), wanted.front());
    EXPECT_EQ(c->GetPriorRecord(row.Data()), VARURU_BOF);

    c->SetToEnd();
    EXPECT_TRUE(c->IsEof());
    EXPECT_EQ(c->GetNextRecord(row.Data()), VARURU_EOF);
    ASSERT_EQ(c->GetPriorRecord(row.Data()), CursorOK);
    EXPECT_EQ(row.GetInt("N"), wanted.back());
    EXPECT_EQ(c->GetNextRecord(row.Data()), VARURU_EOF);

    c->DropFilter(handle);
    EXPECT_EQ(c->GetRecordCount(), kRows);
  }
}

TEST_F(FilteredEndsTest, AFilterActivatedOnTheFirstRecordKeepsTheCursorOnARecord) {
  // Standing on the index's first record (not before it), the cursor goes to the view's first
  // record at or after it and stands on it.
  TRow row(*c);
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), CursorOK);
  ASSERT_EQ(row.GetInt("N"), 1);
  const uint32_t handle = c->AddFilter("N >= 1400");
  c->ActivateFilter(handle);
  EXPECT_FALSE(c->IsBof());
  EXPECT_FALSE(c->IsEof());
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), CursorOK);
  EXPECT_EQ(row.GetInt("N"), 1400);
  EXPECT_EQ(c->GetPriorRecord(row.Data()), VARURU_BOF);
  c->DropFilter(handle);
}

}  // namespace
