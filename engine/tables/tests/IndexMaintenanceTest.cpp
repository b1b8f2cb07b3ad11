// Adding and deleting indexes on an open table: key sizes, builds from the records, a unique
// build meeting a duplicate, and the record count kept.
#include <algorithm>
#include <vector>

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

// A secondary index added to the table leaves the cursor's index, its range and its filter as
// they were; deleting the active index goes back to the primary index without a range.
TEST_F(IndexMaintenanceTest, AnAddedIndexKeepsTheRangeAndFilterOfTheActiveOne) {
  c->AddSecondaryIndex(Index("ByA", {1}, true));
  c->SetIndexName("ByA");
  TRow low(*c), high(*c);
  low.Int("A", 5);
  high.Int("A", 20);
  c->SetRange(false, low.Data(), 0, high.Data(), 0);
  const uint32_t filter = c->AddFilter("A < 8 OR A > 17");
  c->ActivateFilter(filter);
  const std::vector<int32_t> view{5, 6, 7, 18, 19, 20};
  ASSERT_EQ(Order(), view);
  c->AddSecondaryIndex(Index("ByName", {2}));
  EXPECT_EQ(c->GetActiveIndexName(), "ByA");
  EXPECT_TRUE(c->IsRangeSet());
  EXPECT_EQ(Order(), view);
  EXPECT_EQ(c->GetRecordCount(), 6);
  c->DeleteIndex("ByA");
  EXPECT_FALSE(c->IsRangeSet());
  EXPECT_EQ(c->GetRecordCount(), 20);  // the filter alone
}

// The RecordID primary index is no index of the user's: deleting it, alone or with all the
// others, keeps its keys, and every record stays in its order and can be changed.
TEST_F(IndexMaintenanceTest, DeletingTheRecordIDPrimaryIndexKeepsItsKeys) {
  c->AddSecondaryIndex(Index("ByA", {1}));
  c->DeleteIndex("");
  EXPECT_TRUE(c->HasDefaultPrimaryIndex());
  EXPECT_EQ(c->GetIndexCount(), 1);
  EXPECT_EQ(Order().size(), 30u);
  c->DeleteAllIndexes();
  EXPECT_EQ(c->GetIndexCount(), 0);
  c->SetIndexName("");
  EXPECT_EQ(Order().size(), 30u);
  TRow row(*c);
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  c->DeleteRecord(row.Data());
  EXPECT_EQ(Order().size(), 29u);
  c->CloseCursor();
  EXPECT_TRUE(c->RepairTable(true, false, false, false, false));
}

// A build reports each time the percentage done grows by the session's progress percentage
// (5 at the default of 20 steps), and 100 at the end.
TEST_F(IndexMaintenanceTest, ABuildReportsProgressByThePercentage) {
  struct TWatch {
    std::vector<uint16_t> Seen;
    void Progress(TDataCursor*, uint16_t percent) { Seen.push_back(percent); }
  } watch;
  c->SetProgressEvent(TCursorProgressEvent::Of<&TWatch::Progress>(&watch));
  ASSERT_EQ(c->GetSession()->GetProgressPercent(), 5);
  c->AddSecondaryIndex(Index("ByA", {1}));
  // 30 records, each 3.33 %: a report once 5 % more are done.
  EXPECT_EQ(watch.Seen, (std::vector<uint16_t>{6, 13, 20, 26, 33, 40, 46, 53, 60, 66, 73, 80, 86, 93, 100}));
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

// Going on past the first duplicate removes that record; stopping at a later one puts the
// table back as it was before the build, the removed record included.
TEST_F(IndexMaintenanceTest, AUniqueBuildStoppedAfterARemovalLeavesTheTableAsItWas) {
  struct TAsk {
    int Calls = 0;
    std::vector<std::string> Contexts;
    void Lost(TDataCursor*, uint8_t, const std::string& context, bool& proceed, bool&) {
      Contexts.push_back(context);
      proceed = ++Calls < 2;
    }
  };
  const std::vector<int32_t> before = Order();
  for (const bool primary : {false, true}) {
    SCOPED_TRACE(primary ? "primary" : "secondary");
    TAsk ask;
    c->SetDataLostEvent(TCursorDataLostEvent::Of<&TAsk::Lost>(&ask));
    const TIndexDefinition byName = Index("UName", {2}, true);
    EXPECT_EQ(tablestest::Raised([&] {
                if (primary) c->AddPrimaryIndex(byName);
                else c->AddSecondaryIndex(byName);
              }),
              VARURU_KEYVIOL);
    EXPECT_EQ(ask.Calls, 2);
    // The context names the index, as in an alteration.
    EXPECT_EQ(ask.Contexts, (std::vector<std::string>{"UName", "UName"}));
    EXPECT_EQ(c->GetRecordCount(), 30);
    EXPECT_EQ(c->GetIndexCount(), 0);
    EXPECT_TRUE(c->HasDefaultPrimaryIndex());
    EXPECT_EQ(Order(), before);
    // What is on disk agrees: every record there, every index entry sound.
    c->CloseCursor();
    TDataCursor check(db);
    check.SetTableName("Plain");
    check.SetExclusive(true);
    EXPECT_TRUE(check.RepairTable(true, false, false, false, false));
    c->OpenCursor();
    EXPECT_EQ(c->GetRecordCount(), 30);
    EXPECT_EQ(Order(), before);
  }
}

}  // namespace

namespace {

using namespace cursortest;

// Replacing a stored index definition or only its field list on the open table.
class IndexDefinitionUpdateTest : public IndexMaintenanceTest {
 protected:
  TIndexFile& Indexes() { return c->GetTable()->GetIndexFile(); }
  uint8_t HeaderModifiedByte() {
    std::array<uint8_t, TableHeaderSize> image{};
    Indexes().GetHeaderImage(image.data());
    return image[TIndexHeaderLayout::Modified];
  }
  std::vector<std::string> NameOrder() {
    std::vector<std::string> got;
    TRow row(*c);
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) got.push_back(row.GetStr("Name"));
    return got;
  }
};

TEST_F(IndexDefinitionUpdateTest, ANewDefinitionLeavesTheIndexEmptyUntilARebuild) {
  c->AddSecondaryIndex(Index("ByA", {1}));
  c->AddSecondaryIndex(Index("Twin", {2}, false, {1}));  // the key size the new definition must get
  c->SetIndexName("ByA");
  ASSERT_EQ(Order().size(), 30u);
  ASSERT_NE(Indexes().GetRootPage(1), 0u);
  const uint32_t changes = Indexes().GetChangeCount();

  TIndexDefinition def = Index("ByName", {2}, false, {1}, true, 1);
  def.NoKeyStatistics = 1;
  def.KeySize = 3;  // computed from the fields instead
  c->SetIndexDefinition(1, def);
  const TIndexDefinition& stored = *c->GetIndexDefinition(1);
  EXPECT_EQ(stored.Name, "ByName");
  EXPECT_EQ(stored.KeySize, c->GetIndexDefinition(2)->KeySize);
  EXPECT_EQ(stored.FieldNumbers[0], 2);
  EXPECT_EQ(stored.FieldNumbers[1], 0);
  EXPECT_EQ(stored.FieldDescending[0], 1);
  EXPECT_EQ(stored.CaseInsensitive, 1);
  EXPECT_EQ(stored.Compression, 1);
  EXPECT_EQ(stored.NoKeyStatistics, 1);
  EXPECT_EQ(Indexes().GetRootPage(1), 0u) << "no pages until rebuilt";
  EXPECT_NE(Indexes().GetRootPage(2), 0u);
  EXPECT_EQ(HeaderModifiedByte(), 1);
  EXPECT_GT(Indexes().GetChangeCount(), changes);
  EXPECT_EQ(c->GetActiveIndexName(), "ByName") << "the active index's layout reloaded";
  EXPECT_EQ(c->GetKeySize(), stored.KeySize);
  EXPECT_TRUE(Order().empty());

  c->RebuildIndexes();
  std::vector<std::string> names = NameOrder();
  ASSERT_EQ(names.size(), 30u);
  EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend())) << "descending by name";

  // Kept on disk; a second update of an index that is not active leaves the active one alone.
  c->CloseCursor();
  c->OpenCursor();
  c->SetIndexName("ByName");
  EXPECT_EQ(NameOrder(), names);
  c->SetIndexDefinition(2, Index("Ascending", {1}, true));
  EXPECT_EQ(c->GetActiveIndexName(), "ByName");
  EXPECT_EQ(c->GetIndexDefinition(2)->KeySize, 5) << "a unique key has no RecordID suffix";
  c->RebuildIndexes();
  c->SetIndexName("Ascending");
  const std::vector<int32_t> order = Order();
  EXPECT_EQ(order.size(), 30u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(IndexDefinitionUpdateTest, AFieldListKeepsThePagesAndTheRest) {
  c->AddSecondaryIndex(Index("ByA", {1}, false, {0}, false, 0));
  c->SetIndexName("ByA");
  const std::vector<int32_t> order = Order();
  const uint32_t root = Indexes().GetRootPage(1);
  const TIndexDefinition before = *c->GetIndexDefinition(1);

  TIndexDefinition list = Index("Renamed", {1}, true, {0}, true, 3);
  list.KeySize = 99;
  c->SetIndexFieldList(1, list);
  const TIndexDefinition& stored = *c->GetIndexDefinition(1);
  EXPECT_EQ(stored.Name, "Renamed");
  EXPECT_EQ(stored.KeySize, before.KeySize) << "only name, fields and descending flags change";
  EXPECT_EQ(stored.Unique, before.Unique);
  EXPECT_EQ(stored.CaseInsensitive, before.CaseInsensitive);
  EXPECT_EQ(stored.Compression, before.Compression);
  EXPECT_EQ(Indexes().GetRootPage(1), root);
  EXPECT_EQ(HeaderModifiedByte(), 1);
  EXPECT_EQ(c->GetActiveIndexName(), "Renamed");
  EXPECT_EQ(Order(), order);
  c->CloseCursor();
  c->OpenCursor();
  EXPECT_TRUE(c->IndexExists("Renamed"));

  // A field list keying another size would misread every key on the pages.
  EXPECT_EQ(tablestest::Raised([&] { c->SetIndexFieldList(1, Index("ByName", {2})); }), VARURU_INVALIDKEY);
  EXPECT_EQ(c->GetIndexDefinition(1)->Name, "Renamed");
}

TEST_F(IndexDefinitionUpdateTest, RefusalsChangeNothing) {
  c->AddSecondaryIndex(Index("ByA", {1}));
  const TIndexDefinition before = *c->GetIndexDefinition(1);
  const uint32_t root = Indexes().GetRootPage(1);
  struct TCase {
    const char* what;
    std::function<void()> call;
    uint16_t code;
  };
  const std::vector<TCase> cases = {
      {"index 32", [&] { c->SetIndexDefinition(32, Index("X", {1})); }, VARURU_INVALIDINDEXNAME},
      {"no index", [&] { c->SetIndexFieldList(NoIndex, Index("X", {1})); }, VARURU_INVALIDINDEXNAME},
      {"a key past a third of the page", [&] { c->SetIndexDefinition(1, Index("Big", {3})); }, VARURU_INVALIDKEY},
      {"no key fields", [&] { c->SetIndexDefinition(1, Index("None", {})); }, VARURU_INVALIDKEY},
      {"an unknown field", [&] { c->SetIndexDefinition(1, Index("Odd", {77})); }, VARURU_OUTOFRANGE},
  };
  for (const TCase& t : cases) {
    EXPECT_EQ(tablestest::Raised(t.call), t.code) << t.what;
    const TIndexDefinition& now = *c->GetIndexDefinition(1);
    EXPECT_EQ(now.Name, before.Name) << t.what;
    EXPECT_EQ(now.FieldNumbers, before.FieldNumbers) << t.what;
    EXPECT_EQ(Indexes().GetRootPage(1), root) << t.what;
  }
  c->CloseCursor();
  c->SetExclusive(false);
  c->OpenCursor();
  EXPECT_EQ(tablestest::Raised([&] { c->SetIndexDefinition(1, Index("X", {1})); }), VARURU_NEEDEXCLACCESS);
  EXPECT_EQ(tablestest::Raised([&] { c->SetIndexFieldList(1, Index("X", {1})); }), VARURU_NEEDEXCLACCESS);
}

}  // namespace
