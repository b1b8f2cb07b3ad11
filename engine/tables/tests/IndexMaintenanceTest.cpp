// Adding and deleting indexes on an open table: key sizes, builds from the records, a unique
// build meeting a duplicate, and the record count kept.
#include <algorithm>

#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

TTableCreateInfo Plain() {
  TTableCreateInfo info;
  info.Fields = {Field("A", dtInteger), Field("Name", dtString, 10), Field("Long", dtString, 400)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  info.IndexPageSize = 1024;
  return info;
}

class IndexMaintenanceTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    c = Make("Plain", Plain(), false);
    c->SetExclusive(true);
    c->OpenCursor();
    TRow row(*c);
    for (int32_t i = 1; i <= 30; ++i) {
      row.Clear();
      row.Int("A", (i * 7) % 31).Str("Name", "n" + std::to_string(i % 10));
      c->AppendRecord(row.Data());
    }
  }

  std::vector<int32_t> Order() {
    std::vector<int32_t> got;
    TRow row(*c);
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) got.push_back(row.GetInt("A"));
    return got;
  }

  std::unique_ptr<TDataCursor> c;
};

TEST_F(IndexMaintenanceTest, AddedIndexesOrderEveryRecord) {
  c->AddSecondaryIndex(Index("ByA", {1}));
  EXPECT_EQ(c->GetIndexDefinition(1)->KeySize, 9);  // flag, 4 bytes, RecordID suffix
  c->SetIndexName("byA");
  const std::vector<int32_t> order = Order();
  ASSERT_EQ(order.size(), 30u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  c->AddPrimaryIndex(Index("", {1}, true));
  EXPECT_FALSE(c->HasDefaultPrimaryIndex());
  EXPECT_EQ(c->GetActiveIndex(), 0);
  EXPECT_EQ(Order(), order);
  EXPECT_EQ(c->GetRecordCount(), 30);
  EXPECT_EQ(tablestest::Raised([&] { c->AddPrimaryIndex(Index("", {2}, true)); }), VARURU_PRIMARYKEYREDEFINE);

  c->DeleteIndex(" BYA ");
  EXPECT_EQ(c->GetIndexCount(), 0);
  EXPECT_EQ(tablestest::Raised([&] { c->SetIndexName("ByA"); }), VARURU_INVALIDINDEXNAME);
  EXPECT_EQ(tablestest::Raised([&] { c->DeleteIndex("Nothing"); }), VARURU_INVALIDINDEXNAME);
  c->AddSecondaryIndex(Index("ByName", {2}));
  c->DeleteAllIndexes();
  EXPECT_TRUE(c->HasDefaultPrimaryIndex());
  EXPECT_EQ(c->GetIndexCount(), 0);
  EXPECT_EQ(c->GetRecordCount(), 30);
  EXPECT_EQ(c->GetTableRecordCount(), 30u);
}

TEST_F(IndexMaintenanceTest, KeySizesAreCheckedWithTheirSuffix) {
  std::string message;
  EXPECT_EQ(tablestest::Raised([&] { c->AddSecondaryIndex(Index("Big", {3})); }, &message), VARURU_INVALIDKEY);
  EXPECT_NE(message.find("Invalid key size specified in the index 'Big' for the table 'Plain'"), std::string::npos);
  EXPECT_EQ(tablestest::Raised([&] { c->AddSecondaryIndex(Index("None", {})); }), VARURU_INVALIDKEY);
  EXPECT_EQ(c->GetIndexCount(), 0);
  c->CloseCursor();
  c->SetExclusive(false);
  c->OpenCursor();
  EXPECT_EQ(tablestest::Raised([&] { c->AddSecondaryIndex(Index("ByA", {1})); }), VARURU_NEEDEXCLACCESS);
}

TEST_F(IndexMaintenanceTest, AUniqueBuildMeetingDuplicatesAsksTheDataLostEvent) {
  struct TAsk {
    int Calls = 0;
    bool Proceed = true;
    void Lost(TDataCursor*, uint8_t cause, const std::string&, bool& proceed, bool& stopAsking) {
      ++Calls;
      EXPECT_EQ(cause, 1);
      proceed = Proceed;
      stopAsking = false;
    }
  } ask;
  c->SetDataLostEvent(TCursorDataLostEvent::Of<&TAsk::Lost>(&ask));
  ask.Proceed = false;
  EXPECT_EQ(tablestest::Raised([&] { c->AddSecondaryIndex(Index("UName", {2}, true)); }), VARURU_KEYVIOL);
  EXPECT_EQ(ask.Calls, 1);
  EXPECT_EQ(c->GetIndexCount(), 0);  // nothing half-built stays
  EXPECT_EQ(c->GetRecordCount(), 30);
  ask.Proceed = true;
  c->AddSecondaryIndex(Index("UName", {2}, true));
  EXPECT_EQ(ask.Calls, 1 + 20);  // ten names, three records each
  EXPECT_EQ(c->GetRecordCount(), 10);
  c->SetIndexName("UName");
  EXPECT_EQ(c->GetRecordCount(), 10);
}

}  // namespace
