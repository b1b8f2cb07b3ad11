// Data sources and data links: the buffer window a link sees while the data set scrolls,
// each notification arriving once and in order, editing through a link, and the links
// and sources coming and going in any order.
#include "platform/dataset/DataSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/tests/DataSetTestSupport.h"

namespace {

using Strings = std::vector<std::string>;

struct TWindow {
  int First;
  int Active;
  int Records;
  friend bool operator==(const TWindow&, const TWindow&) = default;
};

TWindow WindowOf(const TDataLink& link) { return {link.FirstRecord(), link.ActiveRecord(), link.RecordCount()}; }

std::ostream& operator<<(std::ostream& os, const TWindow& w) {
  return os << "{first " << w.First << ", active " << w.Active << ", records " << w.Records << "}";
}

TEST(DataLink, WindowScrollsWithTheDataSetAndEachNoticeArrivesOnce) {
  auto ds = MakePeople(10);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TLogLink grid;  // a grid showing three rows
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  TLogLink edit;  // a single-record control
  edit.SetDataSource(&source);
  EXPECT_EQ(grid.Take(), (Strings{"Active"}));
  EXPECT_EQ(edit.Take(), (Strings{"Active"}));
  EXPECT_EQ(WindowOf(grid), (TWindow{0, 0, 3}));
  EXPECT_EQ(WindowOf(edit), (TWindow{0, 0, 1}));

  struct Step {
    std::function<void()> Move;
    std::string GridNotice;
    TWindow Grid;
    std::string EditNotice;
    int Id;
  };
  const std::vector<Step> steps = {
      {[&] { ds->Next(); }, "Scrolled:0", {0, 1, 3}, "Scrolled:1", 2},
      {[&] { ds->Next(); }, "Scrolled:0", {0, 2, 3}, "Scrolled:1", 3},
      // The window is full: the buffers move up by one record.
      {[&] { ds->Next(); }, "Scrolled:1", {0, 2, 3}, "Scrolled:1", 4},
      {[&] { ds->Prior(); }, "Scrolled:0", {0, 1, 3}, "Scrolled:-1", 3},
      {[&] { ds->Prior(); }, "Scrolled:0", {0, 0, 3}, "Scrolled:-1", 2},
      {[&] { ds->Prior(); }, "Scrolled:-1", {0, 0, 3}, "Scrolled:-1", 1},
      {[&] { ds->MoveBy(2); }, "Scrolled:0", {0, 2, 3}, "Scrolled:2", 3},
      {[&] { ds->Last(); }, "DataSetChanged", {0, 2, 3}, "DataSetChanged", 10},
      {[&] { ds->MoveBy(-5); }, "Scrolled:-3", {0, 0, 3}, "Scrolled:-5", 5},
      {[&] { ds->First(); }, "DataSetChanged", {0, 0, 3}, "DataSetChanged", 1},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    s.Move();
    // Every move first lets the controls post what they hold.
    EXPECT_EQ(grid.Take(), (Strings{"CheckBrowseMode", s.GridNotice})) << "step " << i;
    EXPECT_EQ(WindowOf(grid), s.Grid) << "step " << i;
    EXPECT_EQ(edit.Take(), (Strings{"CheckBrowseMode", s.EditNotice})) << "step " << i;
    EXPECT_EQ(edit.ActiveRecord(), 0) << "step " << i;
    EXPECT_EQ(CurrentId(*ds), s.Id) << "step " << i;
  }
}

TEST(DataLink, GrowingAndShrinkingTheWindowKeepsTheActiveRecord) {
  auto ds = MakePeople(10);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TLogLink grid;
  grid.SetDataSource(&source);
  ds->MoveBy(4);  // on 5
  grid.SetBufferCount(4);
  EXPECT_EQ(CurrentId(*ds), 5);
  EXPECT_EQ(grid.RecordCount(), 4);
  // The window is filled after the active record first, then before it.
  EXPECT_EQ(WindowOf(grid), (TWindow{0, 0, 4}));
  grid.SetBufferCount(2);
  EXPECT_EQ(CurrentId(*ds), 5);
  EXPECT_EQ(grid.ActiveRecord(), 0);
  EXPECT_EQ(grid.RecordCount(), 2);
  ds->Last();
  grid.SetBufferCount(20);  // more rows than records
  EXPECT_EQ(grid.RecordCount(), 10);
  EXPECT_EQ(grid.ActiveRecord(), 9);
  EXPECT_EQ(CurrentId(*ds), 10);
}

TEST(DataLink, PaintingWalksTheWindowThroughActiveRecord) {
  auto ds = MakePeople(5);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TLogLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  ds->Next();
  std::vector<std::string> rows;
  const int saved = grid.ActiveRecord();
  for (int row = 0; row < grid.RecordCount(); ++row) {
    grid.SetActiveRecord(row);
    rows.push_back(ds->FieldByName("NAME")->AsString());
  }
  grid.SetActiveRecord(saved);
  EXPECT_EQ(rows, (Strings{"n1", "n2", "n3"}));
  EXPECT_EQ(CurrentId(*ds), 2);
  EXPECT_THROW(grid.SetActiveRecord(3), EListError);  // beyond the records held
  EXPECT_THROW(grid.SetActiveRecord(-1), EListError);
  EXPECT_EQ(CurrentId(*ds), 2);
}

TEST(DataLink, NewRecordsTakeTheirPlaceInTheWindow) {
  auto ds = MakePeople(5);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TLogLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  const auto rows = [&] {
    Strings names;
    const int saved = grid.ActiveRecord();
    for (int row = 0; row < grid.RecordCount(); ++row) {
      grid.SetActiveRecord(row);
      names.push_back(ds->FieldByName("NAME")->IsNull() ? "-" : ds->FieldByName("NAME")->AsString());
    }
    grid.SetActiveRecord(saved);
    return names;
  };
  ds->MoveBy(2);  // n3 on the last row
  ds->Insert();   // before n3, which leaves the full window
  EXPECT_EQ(rows(), (Strings{"n1", "n2", "-"}));
  EXPECT_EQ(grid.ActiveRecord(), 2);
  ds->FieldByName("ID")->SetAsInteger(9);
  ds->FieldByName("NAME")->SetAsString("new");
  ds->Post();  // read back around the new record, which keeps its row
  EXPECT_EQ(rows(), (Strings{"n1", "n2", "new"}));
  EXPECT_EQ(grid.ActiveRecord(), 2);
  ds->Next();
  EXPECT_EQ(rows(), (Strings{"n2", "new", "n3"}));
  ds->Append();  // after the last record, with the records before it
  EXPECT_EQ(rows(), (Strings{"n4", "n5", "-"}));
  EXPECT_EQ(grid.ActiveRecord(), 2);
  ds->Cancel();
  EXPECT_EQ(rows(), (Strings{"n3", "n4", "n5"}));
  EXPECT_EQ(CurrentId(*ds), 5);
}

TEST(DataLink, EditingGoesThroughTheDataSourceAndTheLinksReadOnlyState) {
  auto ds = MakePeople(2);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TEventLog events;
  events.Attach(source);
  TLogLink link;
  link.SetDataSource(&source);
  link.Take();

  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_EQ(link.Take(), (Strings{"CheckBrowseMode", "Editing", "RecordChanged"}));
  EXPECT_EQ(events.Take(), (Strings{"StateChange:2", "DataChange"}));

  // A control writes its value when the record is posted; its own write is not echoed to it.
  link.OnUpdate = [&] { ds->FieldByName("NAME")->SetAsString("typed"); };
  int updateData = 0;
  source.OnUpdateData = [&](TObject*) { ++updateData; };
  ds->Post();
  EXPECT_EQ(link.Take(), (Strings{"UpdateData", "CheckBrowseMode", "NotEditing", "DataSetChanged"}));
  EXPECT_EQ(updateData, 1);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "typed");
  link.OnUpdate = nullptr;

  source.SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds->State(), dsBrowse);
  source.SetAutoEdit(true);
  link.SetReadOnly(true);
  EXPECT_FALSE(link.Edit());
  ds->Edit();
  EXPECT_FALSE(link.Editing());  // a read-only link never edits
  link.SetReadOnly(false);
  EXPECT_TRUE(link.Editing());
  ds->Cancel();
  link.Take();

  ds->FieldByName("AGE")->FocusControl();
  EXPECT_EQ(link.Take(), (Strings{"Focus:AGE"}));
  TLogLink second;
  second.SetDataSource(&source);
  second.Take();
  link.TakeFocus = true;
  ds->FieldByName("AGE")->FocusControl();
  EXPECT_EQ(link.Take(), (Strings{"Focus:AGE"}));
  EXPECT_TRUE(second.Take().empty());  // the request was taken by the first control
}

TEST(DataLink, DisabledSourceAndFixedSource) {
  auto ds = MakePeople(1);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TEventLog events;
  events.Attach(source);
  TLogLink link;
  link.SetDataSource(&source);
  link.Take();
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(source.State(), dsInactive);
  EXPECT_EQ(link.Take(), (Strings{"Inactive"}));
  EXPECT_EQ(events.Take(), (Strings{"StateChange:0"}));
  ds->Next();  // an inactive link hears nothing
  EXPECT_TRUE(link.Take().empty());
  source.SetEnabled(true);
  EXPECT_EQ(link.Take(), (Strings{"Active"}));
  EXPECT_EQ(events.Take(), (Strings{"StateChange:1", "DataChange"}));

  link.SetDataSourceFixed(true);
  TDataSource other(nullptr);
  other.SetName("Other");
  try {
    link.SetDataSource(&other);
    FAIL() << "a fixed data source changed";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message, std::string("Other: ") + SDataSourceFixed);
  }
  EXPECT_EQ(link.DataSource(), &source);
}

TEST(DataLink, LinksSourcesAndDataSetsMayGoInAnyOrder) {
  {  // the data set first
    auto ds = MakePeople(2);
    TDataSource source(nullptr);
    source.SetDataSet(ds.get());
    TLogLink link;
    link.SetDataSource(&source);
    link.Take();
    ds.reset();
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_EQ(source.State(), dsInactive);
    EXPECT_EQ(link.Take(), (Strings{"Inactive"}));
    EXPECT_EQ(link.DataSet(), nullptr);
  }
  {  // the source first
    auto ds = MakePeople(2);
    auto source = std::make_unique<TDataSource>(nullptr);
    source->SetDataSet(ds.get());
    TLogLink link;
    link.SetDataSource(source.get());
    link.SetBufferCount(2);
    source.reset();
    EXPECT_EQ(link.DataSource(), nullptr);
    EXPECT_FALSE(link.Active());
    ds->Next();  // the data set no longer knows the source
    EXPECT_EQ(CurrentId(*ds), 2);
  }
  {  // the link first; then the data set and the source owned by one component
    TComponent form(nullptr);
    auto* ds = new TMemDataSet(&form);
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->CreateDataSet();
    auto* source = new TDataSource(&form);
    source->SetDataSet(ds);
    {
      TLogLink link;
      link.SetDataSource(source);
      EXPECT_EQ(source->DataLinkCount(), 1);
    }
    EXPECT_EQ(source->DataLinkCount(), 0);
  }
}

TEST(DataLink, MasterLinkResolvesItsFieldsAndReportsChanges) {
  auto master = MakePeople(3);
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  auto detail = MakePeople(1);
  TMasterDataLink link(detail.get());
  Strings seen;
  link.OnMasterChange = [&](TObject*) { seen.push_back("change"); };
  link.OnMasterDisable = [&](TObject*) { seen.push_back("disable"); };
  link.SetDataSource(&source);
  EXPECT_EQ(seen, (Strings{"disable"}));  // no fields yet
  seen.clear();
  link.SetFieldNames("ID;AGE");
  ASSERT_EQ(link.Fields().size(), 2u);
  EXPECT_EQ(link.Fields()[1], master->FieldByName("AGE"));
  EXPECT_EQ(seen, (Strings{"change"}));
  seen.clear();
  master->Next();
  EXPECT_EQ(seen, (Strings{"change"}));
  seen.clear();
  master->Edit();
  seen.clear();
  master->FieldByName("NAME")->SetAsString("x");  // not a link field
  EXPECT_TRUE(seen.empty());
  master->FieldByName("AGE")->SetAsInteger(1);
  EXPECT_EQ(seen, (Strings{"change"}));
  master->Cancel();
  seen.clear();
  master->Close();
  EXPECT_EQ(seen, (Strings{"disable"}));
  EXPECT_TRUE(link.Fields().empty());
  EXPECT_EQ(link.GetDetailDataSet(), detail.get());
  link.SetFieldNames("NOPE");  // resolved only once the master is open
  EXPECT_TRUE(link.Fields().empty());
}

}  // namespace
