// Find and locate: exact, nearest, leading-field and partial searches, locate through an index
// and by a scan, and where the cursor rests afterwards.
#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

// Grp INTEGER, Name STRING(10), Code INTEGER; GrpName over (Grp, Name), Code unique.
TTableCreateInfo Items() {
  TTableCreateInfo info;
  info.Fields = {Field("Grp", dtInteger), Field("Name", dtString, 10), Field("Code", dtInteger)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("GrpName", {1, 2}), Index("Code", {3}, true)};
  info.IndexPageSize = 1024;
  return info;
}

class FindLocateTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    c = Make("Items", Items());
    TRow row(*c);
    const char* names[] = {"alpha", "beta", "gamma"};
    for (int32_t g = 1; g <= 3; ++g)
      for (int32_t n = 0; n < 3; ++n) {
        row.Clear();
        row.Int("Grp", g).Str("Name", names[n]).Int("Code", g * 10 + n * 2);
        c->AppendRecord(row.Data());
      }
    row.Clear();
    row.Int("Grp", 2).Str("Name", "beta").Int("Code", 99);  // a second (2, beta)
    c->AppendRecord(row.Data());
  }

  int32_t CurrentCode() {
    TRow row(*c);
    EXPECT_EQ(c->CloneCurrentRecord(row.Data()), 0);
    return row.GetInt("Code");
  }

  std::unique_ptr<TDataCursor> c;
};

TEST_F(FindLocateTest, FindKeyExactNearestAndPastTheEnd) {
  c->SetIndexName("Code");
  TRow search(*c);
  TRow out(*c);
  struct TCase {
    int32_t Code;
    bool Nearest;
    bool Found;
    int32_t LandsOn;
  };
  const TCase cases[] = {{22, false, true, 22}, {23, true, false, 24}, {5, true, false, 10}, {100, true, false, 99}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Code);
    search.Clear();
    search.Int("Code", t.Code);
    out.Clear();
    EXPECT_EQ(c->FindKey(false, search.Data(), out.Data(), 0, t.Nearest, 0), t.Found);
    EXPECT_EQ(CurrentCode(), t.LandsOn);
    if (t.Found) {
      EXPECT_EQ(out.GetInt("Code"), t.Code);
    }
  }
  EXPECT_FALSE(c->FindKey(false, nullptr, nullptr, 0, true, 0));
}

TEST_F(FindLocateTest, LeadingFieldsAndPartialTexts) {
  c->SetIndexName("GrpName");
  TRow search(*c);
  search.Int("Grp", 2);
  EXPECT_TRUE(c->FindKey(false, search.Data(), nullptr, 0, false, 1));
  EXPECT_EQ(CurrentCode(), 20);  // the first of the group
  search.Int("Grp", 2).Str("Name", "beta");
  EXPECT_TRUE(c->FindKey(false, search.Data(), nullptr, 0, false, 2));
  EXPECT_EQ(CurrentCode(), 22);  // the first of two equal keys: the lower RecordID
  search.Int("Grp", 2).Str("Name", "gaxx");
  EXPECT_TRUE(c->FindKey(false, search.Data(), nullptr, 2, false, 1));
  EXPECT_EQ(CurrentCode(), 24);
  search.Int("Grp", 2).Str("Name", "delta");
  EXPECT_FALSE(c->FindKey(false, search.Data(), nullptr, 0, false, 2));
  EXPECT_EQ(CurrentCode(), 24);  // moved to the next key all the same
  search.Int("Grp", 7);
  EXPECT_FALSE(c->FindKey(false, search.Data(), nullptr, 0, true, 1));
  EXPECT_EQ(CurrentCode(), 34);  // the last record
}

TEST_F(FindLocateTest, LocateThroughAnIndexOrAScan) {
  c->SetIndexName("Code");
  TRow values(*c);
  TRow out(*c);
  const uint16_t grpName[] = {1, 2};
  values.Int("Grp", 3).Str("Name", "beta");
  EXPECT_TRUE(c->Locate(2, grpName, values.Data(), false, 0, out.Data()));
  EXPECT_EQ(out.GetInt("Code"), 32);
  EXPECT_EQ(CurrentCode(), 32);
  EXPECT_EQ(c->GetActiveIndexName(), "Code");

  const uint16_t name[] = {2};
  struct TCase {
    const char* Name;
    bool CaseInsensitive;
    uint16_t Partial;
    bool Found;
    int32_t Code;
  };
  const TCase cases[] = {{"gamma", false, 0, true, 14},
                         {"GAMMA", false, 0, false, 0},
                         {"GAMMA", true, 0, true, 14},
                         {"gamxyz", false, 3, true, 14},
                         {"Gam", true, 3, true, 14},
                         {"omega", false, 0, false, 0}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    c->SetToBegin();
    TRow rest(*c);
    ASSERT_EQ(c->GetNextRecord(rest.Data()), 0);
    values.Clear();
    values.Str("Name", t.Name);
    out.Clear();
    EXPECT_EQ(c->Locate(1, name, values.Data(), t.CaseInsensitive, t.Partial, out.Data()), t.Found);
    EXPECT_EQ(CurrentCode(), t.Found ? t.Code : 10);  // not found: back where it was
    if (t.Found) {
      EXPECT_EQ(out.GetInt("Code"), t.Code);
    }
    EXPECT_EQ(c->GetFilterCount(), 0u);
    EXPECT_EQ(c->GetRecordCount(), 10);
  }
  const uint16_t bad[] = {77};
  EXPECT_EQ(tablestest::Raised([&] { c->Locate(1, bad, values.Data(), false, 0, nullptr); }), VARURU_OUTOFRANGE);
}

// A partial length counts bytes of the searched text, as a caller takes a string's length; a
// scan must not read it as that many double-byte characters of the record.
TEST_F(FindLocateTest, PartialLocateOfADoubleBytePrefixByScan) {
  TRow row(*c);
  row.Int("Grp", 4).Str("Name", "\x8E\x52\x93\x63\x91\xBE").Int("Code", 50);  // Yamada Ta...
  c->AppendRecord(row.Data());
  c->SetIndexName("Code");
  const uint16_t name[] = {2};
  struct TCase {
    const char* Name;
    uint16_t Partial;
    bool Found;
  };
  const TCase cases[] = {{"\x8E\x52", 2, true},                  // one double-byte character
                         {"\x8E\x52\x93\x63", 4, true},          // two of them
                         {"\x8E\x52\x93\x63\x91\xBE", 6, true},  // the whole text
                         {"\x8E\x52x", 3, false},                  // a single byte where a pair is
                         {"\x93\x63", 2, false}};                  // not a prefix
  TRow values(*c);
  TRow out(*c);
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Partial);
    values.Clear();
    values.Str("Name", t.Name);
    EXPECT_EQ(c->Locate(1, name, values.Data(), false, t.Partial, out.Data()), t.Found);
    if (t.Found) {
      EXPECT_EQ(out.GetInt("Code"), 50);
    }
  }
}

TEST_F(FindLocateTest, LocateNullAndARangeOnAnotherIndex) {
  TRow row(*c);
  row.Int("Grp", 5).Null("Name").Int("Code", 50);
  c->AppendRecord(row.Data());
  c->SetIndexName("Code");
  TRow values(*c);
  values.Null("Name");
  const uint16_t name[] = {2};
  EXPECT_TRUE(c->Locate(1, name, values.Data(), false, 0, nullptr));
  EXPECT_EQ(CurrentCode(), 50);
  TRow low(*c);
  TRow high(*c);
  low.Int("Code", 20);
  high.Int("Code", 30);
  c->SetRange(false, low.Data(), 0, high.Data(), 0);
  const uint16_t grpName[] = {1, 2};
  values.Int("Grp", 1).Str("Name", "alpha");
  EXPECT_FALSE(c->Locate(2, grpName, values.Data(), false, 0, nullptr));  // outside the range
  values.Int("Grp", 3).Str("Name", "alpha");
  EXPECT_TRUE(c->Locate(2, grpName, values.Data(), false, 0, nullptr));
  EXPECT_EQ(CurrentCode(), 30);
}

// A nearest search on the leading fields answers whether the cursor rests at or below the
// searched values in the index's own order: a descending field turns that order round, and
// past the last key the cursor rests on the last one, which lies below.
TEST_F(FindLocateTest, NearestOnLeadingFieldsFollowsTheIndexOrder) {
  TTableCreateInfo info;
  info.Fields = {Field("N", dtInteger), Field("M", dtInteger)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("Up", {1, 2}), Index("Down", {1, 2}, false, {1, 0})};
  auto n = Make("Nums", info);
  TRow row(*n);
  for (int32_t v : {10, 20, 30}) {
    row.Clear();
    row.Int("N", v).Int("M", 1);
    n->AppendRecord(row.Data());
  }
  struct TCase {
    const char* Index;
    int32_t Search;
    bool Found;
    int32_t LandsOn;
  };
  const TCase cases[] = {{"Up", 20, true, 20},   {"Up", 25, false, 30},   {"Up", 5, false, 10},
                         {"Up", 40, true, 30},   {"Down", 20, true, 20},  {"Down", 25, false, 20},
                         {"Down", 40, false, 30}, {"Down", 5, true, 10}};
  TRow search(*n);
  TRow current(*n);
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::string(t.Index) + " " + std::to_string(t.Search));
    n->SetIndexName(t.Index);
    search.Clear();
    search.Int("N", t.Search).Int("M", 1);
    EXPECT_EQ(n->FindNearest(search.Data(), 1), t.Found);
    ASSERT_EQ(n->GetCurrentRecord(current.Data(), false), 0);
    EXPECT_EQ(current.GetInt("N"), t.LandsOn);
  }
}

}  // namespace
