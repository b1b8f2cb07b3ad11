// Long runs of inserts, changes and deletes checked against a plain model of the table after
// every few steps: every index's order, ranges and record numbers, filters walked both ways,
// locate through an index and by a scan, another session's view, transactions committed or
// rolled back whole, and two sessions editing the same records without losing a change.
// The seeds are fixed: a failure repeats.
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <tuple>

#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

struct TModelRow {
  int32_t A;
  std::string B;
  int32_t C;
};

using TSeen = std::vector<std::tuple<int32_t, std::string, int32_t>>;

class EditModelTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    other.SetLockRetryCount(1);
    other.SetLockWaitTime(1);
    db2 = OpenDatabase(other);
  }

  // (A, B, C) of every record the cursor walks from its start.
  static TSeen Walk(TDataCursor& c) {
    TSeen seen;
    TRow row(c);
    c.SetToBegin();
    while (c.GetNextRecord(row.Data()) == 0) seen.emplace_back(row.GetInt("A"), row.GetStr("B"), row.GetInt("C"));
    return seen;
  }

  // The same walked from the end, put back in forward order.
  static TSeen WalkBack(TDataCursor& c) {
    TSeen seen;
    TRow row(c);
    c.SetToEnd();
    while (c.GetPriorRecord(row.Data()) == 0) seen.emplace_back(row.GetInt("A"), row.GetStr("B"), row.GetInt("C"));
    std::reverse(seen.begin(), seen.end());
    return seen;
  }

  // Verification of the closed table finds nothing wrong.
  void ExpectSound(const std::string& name) {
    TDataCursor v(db);
    v.SetTableName(name);
    v.SetExclusive(true);
    EXPECT_TRUE(v.RepairTable(true, false, false, false, false)) << "the files are sound at the end";
  }

  TDataSession other{&engine};
  TDataDirectory* db2 = nullptr;
};

// A INTEGER, B STRING(10), C INTEGER unique; AB over (A, B); Bd over (B descending, A).
TEST_F(EditModelTest, IndexesRangesFiltersAndLocateFollowEveryEdit) {
  TTableCreateInfo info;
  info.Fields = {Field("A", dtInteger), Field("B", dtString, 10), Field("C", dtInteger)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("AB", {1, 2}), Index("C", {3}, true),
                  Index("Bd", {2, 1}, false, {1, 0})};
  info.IndexPageSize = 1024;  // small pages: splits and merges all along the run
  auto c = Make("Model", info);
  other.SetStrictChangeDetection(true);
  auto o = OpenCursor("Model", db2);
  std::mt19937 rng(12345);
  std::vector<TModelRow> model;
  TRow row(*c);
  const auto hasC = [&](int32_t v) {
    return std::any_of(model.begin(), model.end(), [&](const TModelRow& m) { return m.C == v; });
  };
  for (int step = 0; step < 1500 && !HasFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    c->SetIndexName("C");
    const unsigned op = rng() % 10;
    if (op < 6 || model.empty()) {
      const TModelRow r{static_cast<int32_t>(rng() % 20), std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 4)),
                        static_cast<int32_t>(rng() % 5000)};
      const bool duplicate = hasC(r.C);
      row.Clear();
      row.Int("A", r.A).Str("B", r.B).Int("C", r.C);
      EXPECT_EQ(Raised([&] { c->AppendRecord(row.Data()); }), duplicate ? VARURU_KEYVIOL : 0);
      if (!duplicate) model.push_back(r);
      continue;
    }
    TModelRow& m = model[rng() % model.size()];
    TRow key(*c);
    key.Int("C", m.C);
    ASSERT_TRUE(c->FindKey(false, key.Data(), row.Data(), 0, false, 0));
    if (op < 8) {
      ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
      const int32_t a = static_cast<int32_t>(rng() % 20);
      const int32_t cv = static_cast<int32_t>(rng() % 5000);
      const bool duplicate = cv != m.C && hasC(cv);
      row.Int("A", a).Int("C", cv);
      EXPECT_EQ(Raised([&] { c->ModifyRecord(row.Data()); }), duplicate ? VARURU_KEYVIOL : 0);
      if (duplicate) {
        c->CancelRecord();
        continue;
      }
      m.A = a;
      m.C = cv;
      TRow now(*c);
      ASSERT_EQ(c->GetCurrentRecord(now.Data(), false), 0);
      EXPECT_EQ(now.GetInt("C"), cv) << "the cursor stands on the changed record";
    } else {
      c->DeleteRecord(row.Data());
      model.erase(model.begin() + (&m - model.data()));
    }
    if (step % 50 != 49) continue;

    // C order, here and in the other session.
    TSeen want;
    for (const TModelRow& r : model) want.emplace_back(r.A, r.B, r.C);
    std::sort(want.begin(), want.end(), [](const auto& x, const auto& y) { return std::get<2>(x) < std::get<2>(y); });
    EXPECT_EQ(Walk(*c), want);
    EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(model.size()));
    o->SetIndexName("C");
    EXPECT_EQ(Walk(*o), want) << "the other session";
    EXPECT_EQ(o->GetRecordCount(), static_cast<int32_t>(model.size()));

    // AB order (equal keys by RecordID, which the model does not keep: compared without it).
    c->SetIndexName("AB");
    std::vector<std::pair<int32_t, std::string>> ab, abWant;
    for (const auto& t : Walk(*c)) ab.emplace_back(std::get<0>(t), std::get<1>(t));
    for (const TModelRow& r : model) abWant.emplace_back(r.A, r.B);
    std::sort(abWant.begin(), abWant.end());
    EXPECT_EQ(ab, abWant);

    // A range on the leading field of AB, and each record number within it.
    const int32_t lo = static_cast<int32_t>(rng() % 20);
    const int32_t hi = lo + static_cast<int32_t>(rng() % 6);
    TRow low(*c), high(*c);
    low.Int("A", lo);
    high.Int("A", hi);
    c->SetRange(false, low.Data(), 1, high.Data(), 1);
    const auto inRange = static_cast<int32_t>(
        std::count_if(model.begin(), model.end(), [&](const TModelRow& r) { return r.A >= lo && r.A <= hi; }));
    EXPECT_EQ(static_cast<int32_t>(Walk(*c).size()), inRange);
    EXPECT_EQ(c->GetRecordCount(), inRange);
    for (int32_t n = 1; n <= inRange; ++n) EXPECT_EQ(c->SetToRecordNumber(n), n);
    c->ResetRange();

    // Bd: B descending, then A, then RecordID.
    c->SetIndexName("Bd");
    std::vector<std::pair<std::string, int32_t>> bd, bdWant;
    for (const auto& t : Walk(*c)) bd.emplace_back(std::get<1>(t), std::get<0>(t));
    for (const TModelRow& r : model) bdWant.emplace_back(r.B, r.A);
    std::sort(bdWant.begin(), bdWant.end(), [](const auto& x, const auto& y) {
      return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    EXPECT_EQ(bd, bdWant);

    // A filter under each index, walked both ways.
    for (const char* index : {"C", "AB", "Bd", ""}) {
      c->SetIndexName(index);
      const auto x = static_cast<int32_t>(rng() % 5000);
      std::string expression;
      std::function<bool(const TModelRow&)> keep;
      switch (rng() % 4) {
        case 0:
          expression = "C < " + std::to_string(x);
          keep = [x](const TModelRow& r) { return r.C < x; };
          break;
        case 1:
          expression = "A = " + std::to_string(x % 20);
          keep = [x](const TModelRow& r) { return r.A == x % 20; };
          break;
        case 2: {
          const std::string b(1 + x % 3, static_cast<char>('a' + x % 4));
          expression = "B = '" + b + "'";
          keep = [b](const TModelRow& r) { return r.B == b; };
          break;
        }
        default:
          expression = "(A > 15) OR (C > " + std::to_string(x) + ")";
          keep = [x](const TModelRow& r) { return r.A > 15 || r.C > x; };
      }
      SCOPED_TRACE(expression + " under index '" + index + "'");
      const uint32_t h = c->AddFilter(expression);
      c->ActivateFilter(h);
      const TSeen seen = Walk(*c);
      const auto kept = static_cast<int32_t>(std::count_if(model.begin(), model.end(), keep));
      EXPECT_EQ(static_cast<int32_t>(seen.size()), kept);
      EXPECT_EQ(c->GetRecordCount(), kept);
      for (const auto& [a, b, cv] : seen) EXPECT_TRUE(keep({a, b, cv})) << "C " << cv;
      EXPECT_EQ(WalkBack(*c), seen);
      c->DropFilter(h);
    }

    // Locate by a scan (A has no index of its own) and through the unique index on C.
    if (!model.empty()) {
      const TModelRow& m2 = model[rng() % model.size()];
      TRow values(*c), out(*c);
      const uint16_t byA[] = {1};
      values.Int("A", m2.A);
      EXPECT_TRUE(c->Locate(1, byA, values.Data(), false, 0, out.Data()));
      EXPECT_EQ(out.GetInt("A"), m2.A);
      const uint16_t byC[] = {3};
      values.Int("C", m2.C);
      EXPECT_TRUE(c->Locate(1, byC, values.Data(), false, 0, out.Data()));
      EXPECT_EQ(out.GetInt("C"), m2.C);
      TRow now(*c);
      ASSERT_EQ(c->GetCurrentRecord(now.Data(), false), 0);
      EXPECT_EQ(now.GetInt("C"), m2.C) << "locate leaves the cursor on the record";
    }
  }
  c->CloseCursor();
  o->CloseCursor();
  ExpectSound("Model");
}

// Batches of inserts (with memos), changes and deletes, each alone, in a committed transaction
// or in one rolled back; both sessions see exactly the committed state after each batch.
TEST_F(EditModelTest, TransactionsKeepOrDropWholeBatches) {
  TTableCreateInfo info;
  info.Fields = {Field("A", dtInteger), Field("B", dtString, 10), Field("C", dtInteger), Field("D", dtBlob)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("AB", {1, 2}), Index("C", {3}, true)};
  info.IndexPageSize = 1024;
  info.BlobBlockSize = 64;
  auto c = Make("Batches", info);
  auto o = OpenCursor("Batches", db2);
  other.SetStrictChangeDetection(true);
  std::mt19937 rng(777);
  using TState = std::map<int32_t, std::pair<int32_t, std::string>>;  // C -> (A, memo)
  TState model;
  const auto seen = [](TDataCursor& cur) {
    TState got;
    TRow r(cur);
    cur.SetIndexName("C");
    cur.SetToBegin();
    while (cur.GetNextRecord(r.Data()) == 0) {
      std::string memo;
      bool isNull = false;
      cur.GetFieldValue(4, r.Data(), nullptr, isNull);
      if (!isNull) {
        int32_t size = 0;
        cur.OpenBlob(4, r.Data(), false, size, false, false, 1);
        memo.resize(static_cast<size_t>(size));
        int32_t read = 0;
        if (size > 0) cur.GetBlob(4, r.Data(), false, read, size, reinterpret_cast<uint8_t*>(memo.data()), 0);
        cur.FreeBlob(4, r.Data(), false, false);
      }
      got[r.GetInt("C")] = {r.GetInt("A"), memo};
    }
    return got;
  };
  TRow row(*c);
  for (int round = 0; round < 40 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool inTransaction = rng() % 2 == 0;
    const bool commit = rng() % 2 == 0;
    TState working = model;
    if (inTransaction) db->StartTransaction();
    for (int k = 0; k < 15; ++k) {
      c->SetIndexName("C");
      const unsigned op = rng() % 3;
      if (op == 0 || working.empty()) {
        const auto cv = static_cast<int32_t>(rng() % 300);
        if (working.count(cv) != 0) continue;
        const std::string memo(rng() % 200, static_cast<char>('a' + rng() % 26));
        row.Clear();
        row.Int("A", static_cast<int32_t>(rng() % 10)).Int("C", cv);
        if (!memo.empty()) {
          int32_t size = 0;
          c->OpenBlob(4, row.Data(), false, size, false, false, 2);
          c->PutBlob(4, row.Data(), false, 0, static_cast<int32_t>(memo.size()),
                     reinterpret_cast<const uint8_t*>(memo.data()));
        }
        c->AppendRecord(row.Data());
        working[cv] = {row.GetInt("A"), memo};
        continue;
      }
      auto it = working.begin();
      std::advance(it, static_cast<long>(rng() % working.size()));
      TRow key(*c);
      key.Int("C", it->first);
      ASSERT_TRUE(c->FindKey(false, key.Data(), row.Data(), 0, false, 0));
      if (op == 1) {
        ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
        const auto a = static_cast<int32_t>(rng() % 10);
        row.Int("A", a);
        c->ModifyRecord(row.Data());
        it->second.first = a;
      } else {
        c->DeleteRecord(row.Data());
        working.erase(it);
      }
    }
    if (inTransaction && commit) db->CommitTransaction(false, true);
    if (inTransaction && !commit) db->RollbackTransaction();
    if (!inTransaction || commit) model = working;
    EXPECT_EQ(seen(*c), model);
    EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(model.size()));
    EXPECT_EQ(seen(*o), model) << "the other session";
  }
  c->CloseCursor();
  o->CloseCursor();
  ExpectSound("Batches");
}

// Two sessions take turns on the same records in either lock protocol: a change made on a
// stale copy is refused with 8708, a delete of a record already gone is refused, a second
// editor of a locked record gets 10258 (pessimistic) or the first editor's post gets 8708
// (optimistic). No change is lost, both see the same table, and no record lock stays behind.
TEST_F(EditModelTest, TwoSessionsEditingTheSameRecordsLoseNoChange) {
  TTableCreateInfo info;
  info.Fields = {Field("K", dtInteger), Field("V", dtInteger)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("K", {1}, true)};
  Make("Shared", info, false);
  session.SetLockRetryCount(1);
  std::unique_ptr<TDataCursor> cursors[2] = {OpenCursor("Shared"), OpenCursor("Shared", db2)};
  for (auto& c : cursors) c->SetIndexName("K");
  std::map<int32_t, int32_t> model;  // K -> V
  std::mt19937 rng(3);
  const auto seek = [](TDataCursor& c, int32_t k, TRow& out) {
    TRow key(c);
    key.Int("K", k);
    return c.FindKey(false, key.Data(), out.Data(), 0, false, 0);
  };
  for (int step = 0; step < 300 && !HasFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const TLockProtocol protocol = rng() % 2 != 0 ? lpOptimistic : lpPessimistic;
    session.SetLockProtocol(protocol);
    other.SetLockProtocol(protocol);
    const unsigned first = rng() % 2;
    TDataCursor& a = *cursors[first];
    TDataCursor& b = *cursors[1 - first];
    if (model.size() < 5 || rng() % 4 == 0) {
      const auto k = static_cast<int32_t>(rng() % 50);
      TRow r(a);
      r.Int("K", k).Int("V", 0);
      const int code = Raised([&] { a.AppendRecord(r.Data()); });
      EXPECT_EQ(code, model.count(k) != 0 ? VARURU_KEYVIOL : 0);
      if (code == 0) model[k] = 0;
      continue;
    }
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng() % model.size()));
    const int32_t k = it->first;
    TRow ra(a), rb(b);
    ASSERT_TRUE(seek(a, k, ra));
    switch (rng() % 4) {
      case 0: {  // b changes the record after a read it
        ASSERT_TRUE(seek(b, k, rb));
        ASSERT_EQ(b.GetCurrentRecord(rb.Data(), true), 0);
        rb.Int("V", 10000 + step);
        b.ModifyRecord(rb.Data());
        model[k] = 10000 + step;
        EXPECT_EQ(Raised([&] {
                    a.CheckStatus(a.GetCurrentRecord(ra.Data(), true));
                    ra.Int("V", 20000 + step);
                    a.ModifyRecord(ra.Data());
                  }),
                  VARURU_KEYORRECDELETED);
        a.CancelRecord();
        break;
      }
      case 1:  // b deletes the record after a read it
        ASSERT_TRUE(seek(b, k, rb));
        b.DeleteRecord(rb.Data());
        model.erase(k);
        EXPECT_NE(Raised([&] { a.DeleteRecord(ra.Data()); }), 0);
        break;
      case 2: {  // both edit at once
        ASSERT_EQ(a.GetCurrentRecord(ra.Data(), true), 0);
        ASSERT_TRUE(seek(b, k, rb));
        const int code = Raised([&] {
          b.CheckStatus(b.GetCurrentRecord(rb.Data(), true));
          rb.Int("V", 10000 + step);
          b.ModifyRecord(rb.Data());
        });
        EXPECT_EQ(code, protocol == lpPessimistic ? VARURU_RECLOCKFAILED : 0);
        if (code != 0) b.CancelRecord();
        else model[k] = 10000 + step;
        ra.Int("V", 20000 + step);
        const int codeA = Raised([&] { a.ModifyRecord(ra.Data()); });
        EXPECT_EQ(codeA, protocol == lpPessimistic ? 0 : VARURU_KEYORRECDELETED);
        if (codeA == 0) model[k] = 20000 + step;
        a.CancelRecord();
        break;
      }
      default:
        ASSERT_EQ(a.GetCurrentRecord(ra.Data(), true), 0);
        ra.Int("V", 30000 + step);
        a.ModifyRecord(ra.Data());
        model[k] = 30000 + step;
    }
    for (auto& c : cursors) {
      c->Refresh();
      std::map<int32_t, int32_t> got;
      TRow r(*c);
      c->SetToBegin();
      while (c->GetNextRecord(r.Data()) == 0) got[r.GetInt("K")] = r.GetInt("V");
      EXPECT_EQ(got, model);
    }
    // Every record can be taken for an edit by either session: no lock was left behind.
    for (const auto& entry : model) {
      for (auto& c : cursors) {
        const TLockProtocol was = c->GetSession()->GetLockProtocol();
        c->GetSession()->SetLockProtocol(lpPessimistic);
        TRow r(*c);
        ASSERT_TRUE(seek(*c, entry.first, r));
        EXPECT_EQ(Raised([&] {
                    c->CheckStatus(c->GetCurrentRecord(r.Data(), true));
                    c->CancelRecord();
                  }),
                  0)
            << "K " << entry.first;
        c->GetSession()->SetLockProtocol(was);
      }
    }
  }
}

}  // namespace
