// What a table keeps between one statement or call and the next (the units its files cache,
// the header and unit copies a change keeps for the next one, a cursor's own run and append
// key, the journal kept between changes, the shared open table) while a second session works
// on the same table: on the same thread, on a thread of its own, in a process of its own. Each
// side sees what the other did at the points the engine promises, and nothing kept by one side
// undoes or hides the other's work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/core/TableJournal.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "engine/tables/tests/SideBySideSupport.h"
#include "platform/os/FileSystem.h"

namespace {

using namespace cursortest;
using sidebyside::TShape;
using sidebyside::TSide;

// K INTEGER (primary), V INTEGER (index ByV, not unique), Note VARCHAR(40).
TTableCreateInfo SideItems() {
  TTableCreateInfo info;
  info.Fields = {Field("K", dtInteger), Field("V", dtInteger), Field("Note", dtString, 40)};
  info.Indexes = {Index("PK", {1}, true), Index("ByV", {2})};
  info.SecondaryIndexCount = 1;
  info.IndexPageSize = 1024;
  return info;
}

void AppendItem(TDataCursor& c, int32_t k, int32_t v) {
  TRow row(c);
  row.Init();
  row.Int("K", k).Int("V", v).Str("Note", "note " + std::to_string(k));
  c.AppendRecord(row.Data());
}

// Sets V of the record with key k; false when there is none.
bool SetItem(TDataCursor& c, int32_t k, int32_t v) {
  TRow row(c);
  c.SetIndexName("");
  c.SetToBegin();
  while (c.GetNextRecord(row.Data()) == 0) {
    if (row.GetInt("K") != k) continue;
    c.GetCurrentRecord(row.Data(), true);
    row.Int("V", v);
    c.ModifyRecord(row.Data());
    return true;
  }
  return false;
}

// K -> V of every record, through the primary index; every record once through ByV too, in V
// order (else the map comes back empty).
std::map<int32_t, int32_t> ReadItems(TDataCursor& c) {
  std::map<int32_t, int32_t> items;
  TRow row(c);
  c.SetIndexName("");
  c.SetToBegin();
  while (c.GetNextRecord(row.Data()) == 0) items[row.GetInt("K")] = row.GetInt("V");
  c.SetIndexName("ByV");
  std::map<int32_t, int32_t> byV;
  int32_t last = INT32_MIN;
  bool ordered = true;
  c.SetToBegin();
  while (c.GetNextRecord(row.Data()) == 0) {
    ordered = ordered && row.GetInt("V") >= last;
    last = row.GetInt("V");
    byV[row.GetInt("K")] = row.GetInt("V");
  }
  c.SetIndexName("");
  EXPECT_TRUE(ordered) << "ByV out of order";
  EXPECT_EQ(byV, items) << "ByV and the records disagree";
  return items == byV && ordered ? items : std::map<int32_t, int32_t>{};
}

class SideBySideTest : public CursorTest, public ::testing::WithParamInterface<TShape> {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    auto c = Make("Items", SideItems());
    for (int32_t k = 1; k <= 200; ++k) AppendItem(*c, k, k * 10);
    for (int32_t k = 1; k <= 200; ++k) expected[k] = k * 10;
  }

  std::unique_ptr<sidebyside::TOtherSide> Other(std::vector<sidebyside::TStep> steps) {
    return std::make_unique<sidebyside::TOtherSide>(GetParam(), engine, dir.Path(), dir / "other-private/",
                                                    std::move(steps));
  }

  std::map<int32_t, int32_t> expected;
};

// This side reads the table (its units cached, its cursor's run and step image kept); the other
// side changes a record and appends enough to split pages. With strict change detection the next
// read sees all of it; without it, this side's next change (whose bracket refreshes what was
// kept) and the reads after it do.
TEST_P(SideBySideTest, KeptUnitsAreReadAgainAfterTheOtherSidesChange) {
  auto other = Other({
      [](TSide& s) {
        TDataCursor& c = s.Open("w", "Items");
        if (!SetItem(c, 5, 9999)) return 1u;
        for (int32_t k = 201; k <= 260; ++k) AppendItem(c, k, 7);
        return 0u;
      },
      [](TSide& s) { return SetItem(s.Cursor("w"), 6, 8888) ? 0u : 1u; },
  });
  session.SetStrictChangeDetection(true);
  auto c = OpenCursor("Items");
  ASSERT_EQ(ReadItems(*c), expected);
  ASSERT_EQ(other->Do(0), 0u);
  expected[5] = 9999;
  for (int32_t k = 201; k <= 260; ++k) expected[k] = 7;
  EXPECT_EQ(ReadItems(*c), expected);
  EXPECT_EQ(c->GetRecordCount(), 260);

  session.SetStrictChangeDetection(false);
  ASSERT_EQ(ReadItems(*c), expected);
  ASSERT_EQ(other->Do(1), 0u);
  AppendItem(*c, 261, 1);
  expected[6] = 8888;
  expected[261] = 1;
  EXPECT_EQ(ReadItems(*c), expected);
  EXPECT_EQ(c->GetRecordCount(), 261);
}

// This cursor appends keys in order (each above the last: its uniqueness probe answers without a
// descent while the index is as it left it); the other side appends a key above them. This
// cursor's append of that key is refused, one below it fits.
TEST_P(SideBySideTest, AnAppendOfTheKeyTheOtherSideAddedAboveIsRefused) {
  auto other = Other({
      [](TSide& s) {
        AppendItem(s.Open("w", "Items"), 402, 2);
        return 0u;
      },
      [](TSide& s) {
        s.Session->SetStrictChangeDetection(true);  // read anew
        TDataCursor& c = s.Cursor("w");
        TRow row(c);
        uint32_t count = 0;
        c.SetToBegin();
        while (c.GetNextRecord(row.Data()) == 0) ++count;
        return count;
      },
  });
  auto c = OpenCursor("Items");
  for (int32_t k = 201; k <= 400; ++k) AppendItem(*c, k, 1);
  ASSERT_EQ(other->Do(0), 0u);
  EXPECT_EQ(Raised([&] { AppendItem(*c, 402, 3); }), VARURU_KEYVIOL) << "the other side's key";
  EXPECT_EQ(Raised([&] { AppendItem(*c, 401, 3); }), 0);
  EXPECT_EQ(Raised([&] { AppendItem(*c, 403, 3); }), 0);
  EXPECT_EQ(other->Do(1), 403u);
  for (int32_t k = 201; k <= 400; ++k) expected[k] = 1;
  expected[401] = 3;
  expected[402] = 2;
  expected[403] = 3;
  EXPECT_EQ(ReadItems(*c), expected);
}

// This side's transactions keep copies of what their commits wrote, and the files' ends, for
// the next change's journal; between two of them the other side changes a record in the same
// units and appends one. The second commit fails at each of its writes in turn and is rolled
// back: the files go back to what the other side left, never to this side's older copy of them.
TEST_P(SideBySideTest, AFailedCommitPutsBackTheOtherSidesChangeNotAnOlderCopy) {
  auto other = Other({
      [](TSide& s) {
        s.Open("w", "Items");
        return 0u;
      },
      [](TSide& s) {
        TDataCursor& c = s.Cursor("w");
        TRow row(c);
        c.SetToBegin();
        if (c.GetNextRecord(row.Data()) != 0) return 1u;
        const int32_t next = c.GetNextRecord(row.Data()) == 0 ? row.GetInt("V") + 1 : 0;  // K = 2
        if (!SetItem(c, 2, next)) return 1u;
        AppendItem(c, 1000 + next, next);
        return static_cast<uint32_t>(next);
      },
  });
  ASSERT_EQ(other->Do(0), 0u);
  session.SetStrictChangeDetection(true);
  auto c = OpenCursor("Items");
  bool committed = false;
  for (uint32_t fault = 1; !committed && fault < 200 && !HasFailure(); ++fault) {
    SCOPED_TRACE("write " + std::to_string(fault));
    const auto v = static_cast<int32_t>(fault);
    db->StartTransaction();
    ASSERT_TRUE(SetItem(*c, 1, 1000 + v));
    db->CommitTransaction(false, true);
    expected[1] = 1000 + v;
    const uint32_t bumped = other->Do(1);
    ASSERT_GT(bumped, 1u);
    expected[2] = static_cast<int32_t>(bumped);
    expected[1000 + expected[2]] = expected[2];

    db->StartTransaction();
    ASSERT_TRUE(SetItem(*c, 3, 3000 + v));
    ASSERT_TRUE(SetItem(*c, 150, 3000 + v));
    TWriteFault f;
    f.Countdown = fault;
    os::SetWriteFaultHook(&TWriteFault::Hook, &f);
    const uint16_t code = Raised([&] { db->CommitTransaction(false, true); });
    os::SetWriteFaultHook(nullptr, nullptr);
    if (code == 0) {
      committed = true;
      expected[3] = expected[150] = 3000 + v;
    } else {
      db->RollbackTransaction();
    }
    EXPECT_EQ(ReadItems(*c), expected);
  }
  EXPECT_TRUE(committed) << "the commit has fewer writes than the faults tried";
}

// The journal a change keeps between changes stays while the other side has the table open,
// whichever side changed it last, and goes with the last close of either.
TEST_P(SideBySideTest, TheKeptJournalGoesWithTheLastCloseOfEitherSide) {
  const std::string journal = dir / "Items.dat-jnl";
  auto kept = [journal] { return TableJournalSize(journal) == std::optional<uint64_t>(0); };
  auto other = Other({
      [kept](TSide& s) {
        TDataCursor& c = s.Open("w", "Items");
        AppendItem(c, 301, 1);
        s.Close("w");
        return kept() ? 1u : 0u;
      },
      [kept](TSide& s) {
        AppendItem(s.Open("w", "Items"), 302, 1);
        return kept() ? 1u : 0u;
      },
      [journal](TSide& s) {
        s.Close("w");
        return os::FileExists(journal) ? 1u : 0u;
      },
  });
  auto c = OpenCursor("Items");
  AppendItem(*c, 300, 1);
  EXPECT_TRUE(kept());
  EXPECT_EQ(other->Do(0), 1u) << "left for this side, which has the table open";
  AppendItem(*c, 303, 1);
  c.reset();
  EXPECT_FALSE(os::FileExists(journal)) << "this side's close was the last";

  EXPECT_EQ(other->Do(1), 1u);
  c = OpenCursor("Items");
  AppendItem(*c, 304, 1);
  c.reset();
  EXPECT_TRUE(kept()) << "left for the other side, which has the table open";
  EXPECT_EQ(other->Do(2), 0u) << "the other side's close was the last";
}

// A table one side has open is refused to the other side's exclusive open, until it closes.
TEST_P(SideBySideTest, AnExclusiveOpenWaitsForTheOtherSidesClose) {
  auto exclusiveOpen = [](TDataDirectory* d) {
    TDataCursor c(d);
    c.SetTableName("Items");
    c.SetExclusive(true);
    c.OpenCursor();
    c.CloseCursor();
  };
  auto other = Other({
      [](TSide& s) {
        s.Open("w", "Items");
        return 0u;
      },
      [](TSide& s) {
        s.Close("w");
        return 0u;
      },
      [exclusiveOpen](TSide& s) {
        exclusiveOpen(s.Db);
        return 0u;
      },
  });
  ASSERT_EQ(other->Do(0), 0u);
  EXPECT_EQ(Raised([&] { exclusiveOpen(db); }), VARURU_OSEACCES);
  ASSERT_EQ(other->Do(1), 0u);
  EXPECT_EQ(Raised([&] { exclusiveOpen(db); }), 0);
  auto c = OpenCursor("Items");
  EXPECT_EQ(other->Do(2), sidebyside::Raised | VARURU_OSEACCES);
  c.reset();
  EXPECT_EQ(other->Do(2), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SideBySideTest, sidebyside::AllShapes(), sidebyside::ShapeName);

}  // namespace
