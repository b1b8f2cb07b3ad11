/*
 * Checks the totals a sum list keeps over a data set: a full scan sets them, and later edits,
 * inserts and deletes move them. Expected amounts are int64 units of one ten-thousandth, so 150000
 * stands for 15.0. TSumFixture fills an in-memory data set and activates a list on it; the tests
 * then change the data set directly and read the totals back from the items. The list takes over
 * event handlers of the data set while it is active, so tests that set handlers of their own do it
 * before activation.
 */
#include "controls/DBSumLst.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/MemDataSet.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// An in-memory data set that can refuse a delete (as a locked record does) and can say it is
// not sequenced, so that the bookmark list of VirtualRecords is in use.
class TTestDataSet : public TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  // Read at the moment of the delete, so a test can switch it on after the fixture has filled the
  // data set and off again for a retry.
  bool FailDelete = false;
  bool Sequenced = true;
  bool IsSequenced() override { return Sequenced; }

 protected:
  void InternalDelete() override {
    // Throws before the base call, so the record is still stored when the caller sees the
    // exception.
    if (FailDelete) DatabaseError("Record locked by another user", this);
    TMemDataSet::InternalDelete();
  }
};

TEST(DBSumCurrency, RoundsHalfToEvenAndSaturates) {
  struct Case {
    double value;
    int64_t units;
  };
  // Values are scaled by 10000 and rounded: 0.00004 is 0.4 units and gives 0, 0.00006 is 0.6 and
  // gives 1. Out-of-range values clamp to the nearer limit, while NaN gives 0. No value here is an
  // exact half; the ties are in the averages below.
  const Case cases[] = {
      {0.00004, 0}, {0.00006, 1}, {2.5, 25000}, {-1.25, -12500}, {1e300, kMax}, {-1e300, kMin}, {NAN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CurrencyUnitsOf(c.value), c.units) << c.value;

  struct AvgCase {
    int64_t total;
    int32_t count;
    int64_t average;
  };
  // Ties go to the even neighbour on both sides of zero: 5/2 = 2.5 gives 2, 7/2 = 3.5 gives 4. A
  // count of zero gives 0 instead of dividing. kMin / -1 would be one more than kMax, so it
  // clamps.
  const AvgCase averages[] = {{5, 2, 2}, {7, 2, 4}, {-5, 2, -2}, {-7, 2, -4}, {1, 3, 0}, {2, 3, 1}, {9, 0, 0}, {kMin, -1, kMax}};
  for (const AvgCase& c : averages) EXPECT_EQ(CurrencyAverage(c.total, c.count), c.average) << c.total << "/" << c.count;

  EXPECT_EQ(CurrencyAdd(kMax, 1), kMax);
  EXPECT_EQ(CurrencyAdd(kMin, -1), kMin);
  EXPECT_EQ(CurrencySub(kMin, 1), kMin);
  // Subtracting a negative number can overflow upwards, so the subtraction has to clamp at both
  // ends.
  EXPECT_EQ(CurrencySub(kMax, -1), kMax);
}

// ID, AMT (float, may be null) and NAME; items: sum, average and non-null count of AMT, and a
// plain record count.
struct TSumFixture {
  // Members are destroyed in reverse order: the list goes first, while the data set it is attached
  // to and its owner still exist.
  TComponent Owner{nullptr};
  std::unique_ptr<TTestDataSet> Ds = std::make_unique<TTestDataSet>(nullptr);
  TDBGridExSumList SumList{&Owner};
  TDBSum* Sum = nullptr;
  TDBSum* Avg = nullptr;
  TDBSum* CountAmt = nullptr;
  TDBSum* CountAll = nullptr;
  int Changes = 0;

  explicit TSumFixture(std::initializer_list<Variant> amounts, bool sequenced = true) {
    Ds->SetName("Amounts");
    // Set before the list is attached, so the list never sees the answer of IsSequenced change.
    Ds->Sequenced = sequenced;
    Ds->FieldDefs()->Add("ID", ftInteger);
    Ds->FieldDefs()->Add("AMT", ftFloat);
    Ds->CreateDataSet();
    int id = 1;
    // IDs run from 1 in the order of the amounts, so a test can name the third amount as ID 3.
    for (const Variant& a : amounts) Ds->AppendRecord({Variant(id++), a});
    Ds->First();
    SumList.SumCollection()->BeginUpdate();
    Sum = SumList.SumCollection()->Add();
    // The operation is left at its default, which adds up the field.
    Sum->SetFieldName("AMT");
    Avg = SumList.SumCollection()->Add();
    Avg->SetFieldName("AMT");
    Avg->SetGroupOperation(goAvg);
    CountAmt = SumList.SumCollection()->Add();
    // Written in lower case on purpose: the item must still find the field AMT.
    CountAmt->SetFieldName("amt");
    CountAmt->SetGroupOperation(goCount);
    CountAll = SumList.SumCollection()->Add();
    // With no field name the item counts records, including those whose AMT is null.
    CountAll->SetGroupOperation(goCount);
    SumList.SumCollection()->EndUpdate();
    // Hooked up before activation, so the count may already be above zero when a test starts;
    // compare it with an earlier reading, not with a fixed number.
    SumList.SumListChanged = [this](TObject*) { ++Changes; };
    SumList.SetDataSet(Ds.get());
    SumList.SetActive(true);
  }
  // sum, average, non-null count and record count, as values times 10000
  std::vector<int64_t> Totals() const {
    // Counts are scaled like amounts: two records read as 20000.
    return {Sum->SumValue().Value, Avg->SumValue().Value, CountAmt->SumValue().Value, CountAll->SumValue().Value};
  }
  // ASSERT_TRUE returns from this function only. After a failed Locate the test is marked as
  // failed, but the caller continues on the current record.
  void Go(int id) { ASSERT_TRUE(Ds->Locate("ID", Variant(id), {})); }
  void SetAmt(int id, const Variant& value) {
    Go(id);
    Ds->Edit();
    Ds->FieldByName("AMT")->SetValue(value);
    Ds->Post();
  }
};

TEST(DBSumList, FullScanOverTheRecords) {
  TSumFixture f({Variant(5.0), Null(), Variant(10.0)});
  // The null adds nothing to the sum and is left out of the divisor: 15 / 2 = 7.5, with two
  // non-null values in three records.
  EXPECT_EQ(f.Totals(), (std::vector<int64_t>{150000, 75000, 20000, 30000}));
  EXPECT_EQ(f.Ds->RecNo(), 1);  // a scan leaves the data set on its first record

  TSumFixture empty({});
  EXPECT_EQ(empty.Totals(), (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(f.SumList.SumCollection()->FindSum(goCount, "AMT"), f.CountAmt);
  EXPECT_EQ(f.SumList.SumCollection()->FindSum(goAvg, "NAME"), nullptr);
}

// Each change is applied by difference from the record's own contribution.
TEST(DBSumList, EditsInsertsAndDeletesAdjustTheTotals) {
  // The steps share one fixture and each starts from the records the previous one left, so the
  // expected totals hold only in this order.
  struct Step {
    const char* what;
    std::function<void(TSumFixture&)> run;
    std::vector<int64_t> totals;  // after the step
  };
  // After the second step the amounts are 7, 3 and 10: 20 / 3 = 6.66667 rounds to 66667 units.
  const std::vector<Step> steps = {
      {"edit 5 to 7", [](TSumFixture& f) { f.SetAmt(1, Variant(7.0)); }, {170000, 85000, 20000, 30000}},
      {"edit null to 3", [](TSumFixture& f) { f.SetAmt(2, Variant(3.0)); }, {200000, 66667, 30000, 30000}},
      {"edit 3 to null", [](TSumFixture& f) { f.SetAmt(2, Null()); }, {170000, 85000, 20000, 30000}},
      {"insert with a default value",
       [](TSumFixture& f) {
         // The amount comes from the handler and is never set by the step itself, yet it must
         // count: 17 + 4 = 21, and 21 / 3 = 7.
         f.Ds->OnNewRecord = [](TDataSet* ds) { ds->FieldByName("AMT")->SetAsFloat(4.0); };
         f.Ds->Insert();
         f.Ds->FieldByName("ID")->SetAsInteger(9);
         f.Ds->Post();
         // Removed so that the default applies to this record alone; the next step appends again.
         f.Ds->OnNewRecord = nullptr;
       },
       {210000, 70000, 30000, 40000}},
      {"insert then cancel",
       [](TSumFixture& f) {
         f.Ds->Append();
         f.Ds->FieldByName("AMT")->SetAsFloat(100.0);
         f.Ds->Cancel();
       },
       {210000, 70000, 30000, 40000}},
      {"edit then cancel",
       [](TSumFixture& f) {
         f.Go(3);
         f.Ds->Edit();
         f.Ds->FieldByName("AMT")->SetAsFloat(1000.0);
         f.Ds->Cancel();
       },
       {210000, 70000, 30000, 40000}},
      {"delete 10",
       [](TSumFixture& f) {
         // The remaining amounts are 7, null and 4: the sum is 11 and the average 5.5 over two
         // values.
         f.Go(3);
         f.Ds->Delete();
       },
       {110000, 55000, 20000, 30000}},
      {"delete a null",
       [](TSumFixture& f) {
         f.Go(2);
         f.Ds->Delete();
       },
       {110000, 55000, 20000, 20000}},
      {"delete while editing takes the stored value",
       [](TSumFixture& f) {
         f.Go(1);
         f.Ds->Edit();
         // The record holds 7 in storage and 500 in the edit buffer. The delete must take off 7:
         // 11 - 7 = 4.
         f.Ds->FieldByName("AMT")->SetAsFloat(500.0);
         f.Ds->Delete();
       },
       {40000, 40000, 10000, 10000}},
  };
  TSumFixture f({Variant(5.0), Null(), Variant(10.0)});
  for (const Step& s : steps) {
    const int before = f.Changes;
    s.run(f);
    EXPECT_EQ(f.Totals(), s.totals) << s.what;
    // Reconciles with a full scan: the difference arithmetic never drifts.
    f.SumList.RecalcAll();
    EXPECT_EQ(f.Totals(), s.totals) << s.what << " (rescanned)";
    // Read after RecalcAll, so the increase covers the step and the rescan together, also for
    // steps that end in Cancel.
    EXPECT_GT(f.Changes, before) << s.what;
  }
}

TEST(DBSumList, AFailedDeleteChangesNothing) {
  TSumFixture f({Variant(5.0), Variant(10.0)}, false);
  f.SumList.SetVirtualRecords(true);
  const std::vector<int64_t> totals = f.Totals();
  f.Go(2);
  f.Ds->FailDelete = true;
  // The exception must reach the caller with the totals and the bookmark list as they were; the
  // same delete then succeeds below.
  EXPECT_THROW(f.Ds->Delete(), EDatabaseError);
  EXPECT_EQ(f.Totals(), totals);
  EXPECT_EQ(f.SumList.RecordCount(), 2);
  f.Ds->FailDelete = false;
  f.Go(2);
  f.Ds->Delete();
  EXPECT_EQ(f.Totals(), (std::vector<int64_t>{50000, 50000, 10000, 10000}));
  EXPECT_EQ(f.SumList.RecordCount(), 1);
}

TEST(DBSumList, FilterChangeRecalculatesOnTheNextScroll) {
  TSumFixture f({Variant(5.0), Variant(10.0), Variant(20.0)});
  f.Ds->SetFilterText("AMT > 6");
  f.Ds->SetFiltered(true);
  // The move to the first record is the scroll that triggers the recalculation. The filter keeps
  // 10 and 20: sum 30, average 15.
  f.Ds->First();
  EXPECT_EQ(f.Totals(), (std::vector<int64_t>{300000, 150000, 20000, 20000}));
  f.Ds->SetFilterText("AMT > 15");
  f.Ds->First();
  EXPECT_EQ(f.Sum->SumValue().Value, 200000);
  f.Ds->SetFiltered(false);
  f.Ds->First();
  EXPECT_EQ(f.Sum->SumValue().Value, 350000);
}

TEST(DBSumList, MasterScrollRecalculates) {
  auto master = std::make_unique<TMemDataSet>(nullptr);
  master->SetName("Master");
  master->FieldDefs()->Add("ID", ftInteger);
  master->CreateDataSet();
  for (int id = 1; id <= 2; ++id) master->AppendRecord({Variant(id)});
  master->First();
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  auto detail = std::make_unique<TMemDataSet>(nullptr);
  detail->SetName("Detail");
  detail->FieldDefs()->Add("MASTER_ID", ftInteger);
  detail->FieldDefs()->Add("AMT", ftFloat);
  detail->CreateDataSet();
  // The rows of the two masters are interleaved: master 1 owns 1.5 + 2.5 = 4, master 2 owns 20 +
  // 30 + 50 = 100.
  const double rows[][2] = {{1, 1.5}, {2, 20}, {1, 2.5}, {2, 30}, {2, 50}};
  for (const auto& r : rows) detail->AppendRecord({Variant(static_cast<int>(r[0])), Variant(r[1])});
  // The link is made after the rows are in, so appending them is not bound to the current master
  // record.
  detail->SetDetailFields("MASTER_ID");
  detail->SetMasterSource(&source);
  detail->SetMasterFields("ID");

  int userScrolls = 0;
  // Assigned before the list is activated, so this is the handler the list has to save, call and
  // put back.
  master->AfterScroll = [&](TDataSet*) { ++userScrolls; };
  TComponent owner(nullptr);
  TDBGridExSumList list(&owner);
  TDBSum* sum = list.SumCollection()->Add();
  sum->SetFieldName("AMT");
  list.SetDataSet(detail.get());
  list.SetActive(true);
  EXPECT_EQ(sum->SumValue().Value, 40000);
  master->Next();
  EXPECT_EQ(sum->SumValue().Value, 1000000);
  EXPECT_EQ(userScrolls, 1);  // the saved handler runs on
  list.SetActive(false);
  EXPECT_EQ(sum->SumValue().Value, 0);
  master->First();
  EXPECT_EQ(userScrolls, 2);  // the handler is back in its place
  EXPECT_EQ(sum->SumValue().Value, 0);
}

TEST(DBSumList, HandlersAreSavedAndRestored) {
  TSumFixture f({Variant(1.0)});
  // The fixture activates the list, so it is switched off while the handlers are set; switching it
  // on again makes it save them.
  f.SumList.SetActive(false);
  int posts = 0;
  int deletes = 0;
  f.Ds->AfterPost = [&](TDataSet*) { ++posts; };
  f.Ds->AfterDelete = [&](TDataSet*) { ++deletes; };
  f.SumList.SetActive(true);
  f.SetAmt(1, Variant(2.0));
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(f.Sum->SumValue().Value, 20000);
  f.SumList.SetActive(false);
  f.SetAmt(1, Variant(3.0));
  EXPECT_EQ(posts, 2);
  EXPECT_EQ(f.Sum->SumValue().Value, 0);
  f.Ds->Delete();
  EXPECT_EQ(deletes, 1);

  // Close clears, open scans again.
  TSumFixture g({Variant(1.0), Variant(2.0)});
  g.Ds->Close();
  EXPECT_EQ(g.Sum->SumValue().Value, 0);
  g.Ds->Open();
  EXPECT_EQ(g.Sum->SumValue().Value, 30000);
}

TEST(DBSumList, ItemChangesRecalculate) {
  TSumFixture f({Variant(2.0), Variant(4.0)});
  f.Sum->SetGroupOperation(goAvg);
  EXPECT_EQ(f.Sum->SumValue().Value, 30000);
  // Switching external recalculation on clears the totals at once.
  f.SumList.SetExternalRecalc(true);
  EXPECT_EQ(f.Totals(), (std::vector<int64_t>{0, 0, 0, 0}));
}

// VirtualRecords on a data set that is not sequenced: record numbers from the bookmark list,
// which stays in data-set order through inserts in the middle.
TEST(DBSumList, VirtualRecordsFollowMiddleInserts) {
  TSumFixture f({Variant(1.0), Variant(2.0), Variant(3.0), Variant(4.0)}, false);
  f.SumList.SetVirtualRecords(true);
  EXPECT_TRUE(f.SumList.IsSequenced());
  EXPECT_EQ(f.SumList.RecordCount(), 4);
  struct Insert {
    int before;  // the ID of the record the new one goes before
    int id;
  };
  // The IDs go from 1 2 3 4 to 1 2 10 3 4, then 11 1 2 10 3 4, then 11 1 2 12 10 3 4, and end as
  // 11 1 2 12 10 3 13 4. ID 2 is therefore record 3 below.
  const Insert inserts[] = {{3, 10}, {1, 11}, {10, 12}, {4, 13}};
  for (const Insert& in : inserts) {
    f.Go(in.before);
    f.Ds->Insert();
    f.Ds->FieldByName("ID")->SetAsInteger(in.id);
    f.Ds->FieldByName("AMT")->SetAsFloat(1.0);
    f.Ds->Post();
  }
  f.Go(2);
  // A cancelled insert must leave no entry in the bookmark list.
  f.Ds->Insert();
  f.Ds->Cancel();
  EXPECT_EQ(f.SumList.RecordCount(), 8);
  int n = 0;
  for (f.Ds->First(); !f.Ds->Eof(); f.Ds->Next()) EXPECT_EQ(f.SumList.GetRecNo(), ++n);
  EXPECT_EQ(n, 8);
  f.SumList.SetRecNo(3);
  EXPECT_EQ(f.Ds->FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(f.SumList.FindBookmarkIndex(""), -1);
  EXPECT_EQ(f.Sum->SumValue().Value, 140000);
}

}  // namespace
