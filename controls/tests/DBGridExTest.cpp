/*
 * Checks the grid against live data sets: how columns, titles, footers, row selection and sums
 * follow a data source, its fields and its records. A typical test attaches a source to the grid,
 * changes the data set or a setting, and reads the result back through the grid's getters or its
 * recorded drawing. Most tests share a fixture with a counting grid over an in-memory data set;
 * one runs in a second fixture for each kind of data set. Data sources and data sets live outside
 * the grid, so grids are destroyed or detached before the data they use. The expected sums rest on
 * three records whose AMT values are 1.5, null and 3.0.
 */
#include "controls/DBGridEx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "controls/tests/DBGridExTestSupport.h"

namespace {

// A grid that counts what its data link asks of it.
class TCountingGrid : public TDBGridEx {
 public:
  using TDBGridEx::TDBGridEx;
  // Raised whenever the data link asks for pending edits; the base method is not called, so the
  // count is the only effect besides the hook below.
  int UpdateDataCalls = 0;
  int LayoutCalls = 0;
  // Optional hook run inside UpdateData, which lets a test call back into the data set while an
  // update is under way.
  std::function<void()> DuringUpdateData;

 protected:
  void UpdateData() override {
    ++UpdateDataCalls;
    if (DuringUpdateData) DuringUpdateData();
  }
  // Counts and then passes the call on, because the columns are rebuilt by the base method;
  // without it the layout tests would see stale columns.
  void DataLayoutChanged() override {
    ++LayoutCalls;
    TDBGridEx::DataLayoutChanged();
  }
};

// Member order matters on destruction: members go in reverse, so the source is gone before the
// rows it refers to.
class DBGridExTest : public ControlsExTest {
 protected:
  TGridRows made = MakeGridRows(gdkMemory);
  TDataSet* ds = made.DataSet.get();
  TDataSource source{nullptr};
  TCountingGrid* grid = nullptr;

  void SetUp() override {
    ControlsExTest::SetUp();
    source.SetDataSet(ds);
    grid = Make<TCountingGrid>(0, 0, 300, 200);
  }
  void TearDown() override {
    // The grid is deleted here, while source and data set still exist; they are members and are
    // destroyed only after TearDown.
    delete grid;
    ControlsExTest::TearDown();
  }
  // Field names in column order, so that one comparison checks both which columns exist and how
  // they are arranged.
  std::vector<std::string> ColumnNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < grid->Columns()->Count(); ++i) names.push_back(grid->Columns()->Items(i)->FieldName());
    return names;
  }
};

TEST_F(DBGridExTest, FieldMapGrowsAndAnswersBounds) {
  grid->SetDataSource(&source);
  // A second link on the same grid, driven by hand, so that mappings can be added without the
  // grid's own layout interfering.
  TGridDataLinkEx link(grid);
  link.SetDataSource(&source);
  link.SetSparseMap(true);
  struct Step {
    int mappings;  // total after adding
    int capacity;
  };
  // The map starts at 8 entries and doubles when full: 8 mappings still fit, the ninth takes it to
  // 16 and the seventeenth to 32. Growth in steps of 8 would give 24 there, which is why 17 is
  // tested.
  const Step steps[] = {{1, 8}, {8, 8}, {9, 16}, {17, 32}};
  for (const Step& s : steps) {
    while (link.FieldCount() < s.mappings) link.AddMapping(link.FieldCount() % 2 ? "MISSING" : "NAME");
    EXPECT_EQ(link.MapCapacity(), s.capacity) << s.mappings;
  }
  EXPECT_EQ(link.GetMappedField(0), ds->FieldByName("NAME"));
  EXPECT_EQ(link.GetMappedField(1), nullptr);   // a missing field maps to -1
  EXPECT_EQ(link.GetMappedField(-1), nullptr);
  EXPECT_EQ(link.GetMappedField(17), nullptr);  // at the count
  // Sparse mapping accepts a missing field, but the map then no longer stands for plain default
  // fields. Clearing it restores that answer.
  EXPECT_FALSE(link.DefaultFields());           // sparse with an unmapped entry
  link.ClearMapping();
  EXPECT_EQ(link.MapCapacity(), 0);
  EXPECT_TRUE(link.DefaultFields());

  link.SetSparseMap(false);
  // The same missing name that was mapped quietly above raises an error once the map is not
  // sparse.
  EXPECT_THROW(link.AddMapping("MISSING"), EDatabaseError);
}

TEST_F(DBGridExTest, DefaultColumnsFollowTheFields) {
  EXPECT_EQ(grid->Columns()->State(), cstDefault);
  grid->SetDataSource(&source);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"ID", "NAME", "AMT"}));
  EXPECT_EQ(grid->ColCount(), 4);  // the indicator and three data columns
  EXPECT_EQ(grid->FixedCols(), 1);
  EXPECT_EQ(grid->RowCount(), 4);  // the titles and three records
  // Columns built from fields are not stored, which is what separates them from columns the
  // program added.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(grid->Columns()->Items(i)->Stored());

  // A field moved in the data set moves its column on the next layout.
  ds->FieldByName("AMT")->SetIndex(0);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"AMT", "ID", "NAME"}));
  // A hidden field has no default column.
  ds->FieldByName("ID")->SetVisible(false);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"AMT", "NAME"}));

  ds->Close();
  EXPECT_EQ(grid->Columns()->Count(), 0);  // default fields of a closed data set
  // The fields are default ones and are made anew on opening, so the changed order and the hidden
  // ID are forgotten and the original three columns return.
  ds->Open();
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"ID", "NAME", "AMT"}));
}

TEST_F(DBGridExTest, CustomisedColumnsAreKept) {
  TColumnEx* name = grid->Columns()->Add();
  // Written in lower case on purpose: the field is found regardless of case, and the column then
  // takes over the data set's spelling.
  name->SetFieldName("name");
  TColumnEx* missing = grid->Columns()->Add();
  missing->SetFieldName("NONE");
  EXPECT_EQ(grid->Columns()->State(), cstCustomized);
  // Has to come before the data source is attached, because a column naming a field that does not
  // exist would otherwise raise an error while the map is built.
  grid->DataLink()->SetSparseMap(true);
  grid->SetDataSource(&source);
  EXPECT_EQ(grid->Columns()->Count(), 2);
  EXPECT_EQ(name->Field(), ds->FieldByName("NAME"));
  EXPECT_EQ(name->FieldName(), "NAME");  // as the data set spells it
  EXPECT_EQ(missing->Field(), nullptr);
  EXPECT_EQ(grid->DataLink()->GetMappedField(1), nullptr);
  EXPECT_EQ(grid->FieldColumns("Name"), name);
  try {
    grid->FieldColumns("ZZ");
    FAIL();
  } catch (const EInvalidGridOperation& e) {
    EXPECT_EQ(std::string(e.what()), Sjis("項目名 'ZZ' が存在しません。"));
  }
}

TEST_F(DBGridExTest, ColumnValuesComeFromFieldAndGridUntilAssigned) {
  grid->SetDataSource(&source);
  TColumnEx* id = grid->FieldColumns("ID");
  TColumnEx* name = grid->FieldColumns("NAME");
  EXPECT_EQ(id->Alignment(), taRightJustify);  // the integer field's alignment
  EXPECT_EQ(name->Alignment(), taLeftJustify);
  EXPECT_FALSE(name->ReadOnly());
  // The column has no read-only value of its own, so the grid's setting shows through in both
  // directions.
  grid->SetReadOnly(true);
  EXPECT_TRUE(name->ReadOnly());
  grid->SetReadOnly(false);

  // A default column writes through to its field.
  name->Title()->SetCaption(Sjis("氏名"));
  EXPECT_EQ(ds->FieldByName("NAME")->DisplayLabel(), Sjis("氏名"));
  EXPECT_FALSE(name->AssignedValues().Contains(avTitleCaption));
  EXPECT_EQ(name->Title()->Caption(), Sjis("氏名"));

  // Widths of a user's column: -1 stores nothing, limits clamp, the minimum wins.
  TColumnEx* own = grid->Columns()->Add();
  // Adding one column by hand turns the whole list from default to customised.
  EXPECT_EQ(grid->Columns()->State(), cstCustomized);
  own->SetWidth(64);
  own->SetWidth(-1);
  EXPECT_EQ(own->Width(), 64);
  own->SetMaxWidth(50);
  EXPECT_EQ(own->Width(), 50);
  own->SetMinWidth(80);
  EXPECT_EQ(own->Width(), 80);
  own->SetWidth(100);
  // Traced: the requested 100 is first cut to the maximum of 50 and then raised to the minimum of
  // 80. With the limits crossed like this, no request can change the width.
  EXPECT_EQ(own->Width(), 80);
}

// A column's edit mask comes before its field's; its title has a font of its own once set (the
// grid's title font until then); Assign copies everything a column holds.
TEST_F(DBGridExTest, EditMaskTitleFontTagAndAFullAssign) {
  grid->SetDataSource(&source);
  // Set on the field only; the editor has to fetch it through the column, which has no mask yet.
  ds->FieldByName("NAME")->SetEditMask("LL;0;_");
  TColumnEx* name = grid->FieldColumns("NAME");
  screen.Process();
  Focus(grid);
  grid->SetSelectedIndex(name->Index());
  grid->SetEditorMode(true);
  ASSERT_NE(grid->InplaceEditor(), nullptr);
  EXPECT_EQ(grid->InplaceEditor()->EditMask(), "LL;0;_");
  // The editor is closed before the column's mask changes and opened again after it, so the next
  // check sees the mask chosen when editing starts.
  grid->SetEditorMode(false);
  name->SetEditMask("999;0;_");
  grid->SetEditorMode(true);
  EXPECT_EQ(grid->InplaceEditor()->EditMask(), "999;0;_");
  grid->SetEditorMode(false);

  grid->TitleFont().SetHeight(-17);
  EXPECT_EQ(name->Title()->Font().Height(), -17);
  EXPECT_FALSE(name->AssignedValues().Contains(avTitleFont));
  TFont bold;
  bold.SetHeight(-20);
  bold.SetStyle({fsBold});
  name->Title()->SetFont(bold);
  EXPECT_TRUE(name->AssignedValues().Contains(avTitleFont));
  // Changed once more after the column took its own font. The title stays at -20, where it
  // followed the grid to -17 before.
  grid->TitleFont().SetHeight(-12);
  EXPECT_EQ(name->Title()->Font().Height(), -20);

  // Assign: everything the column holds arrives in a column of another grid.
  name->SetTag(42);
  name->SetButtonStyle(cbsEllipsis);
  name->SetDropDownRows(12);
  name->SetDropDownWidth(150);
  name->SetAutoDropDown(true);
  name->SetDblClickNextVal(true);
  name->SetToolTips(true);
  name->SetDropDownSizing(true);
  name->SetDropDownShowTitles(true);
  name->SetLookupDisplayFields("NAME;ID");
  name->SetImeMode(imClose);
  name->Title()->SetColor(clYellow);
  name->Title()->SetAlignment(taCenter);
  name->Title()->SetTitleButton(true);
  name->Footer()->SetValueType(fvtCount);
  name->Footers()->Add()->SetValueType(fvtStaticText);
  name->EditButtons()->Add()->SetStyle(ebsPlusEx);
  name->MRUList()->SetActive(true);
  name->MRUList()->Items().Add("abc");
  name->DropDownBox()->SetAutoFitColWidths(true);
  // Handlers cannot be compared with each other, so counters show whether the copied ones are the
  // same: calling them on the copy must raise the counts captured here.
  int clicks = 0, notInList = 0, downs = 0;
  name->OnEditButtonClick = [&](TObject*, bool&) { ++clicks; };
  name->OnNotInList = [&](TObject*, const std::string&, bool&) { ++notInList; };
  name->OnEditButtonDown = [&](TObject*, bool, bool&, bool&) { ++downs; };
  TDBGridEx* other = Make<TDBGridEx>(0, 0, 300, 200);
  TColumnEx* copy = other->Columns()->Add();
  copy->Assign(name);
  EXPECT_EQ(copy->EditMask(), "999;0;_");
  EXPECT_EQ(copy->Tag(), 42);
  EXPECT_EQ(copy->ButtonStyle(), cbsEllipsis);
  EXPECT_EQ(copy->DropDownRows(), 12u);
  EXPECT_EQ(copy->DropDownWidth(), 150);
  EXPECT_TRUE(copy->AutoDropDown());
  EXPECT_TRUE(copy->DblClickNextVal());
  EXPECT_TRUE(copy->ToolTips());
  EXPECT_TRUE(copy->DropDownSizing());
  EXPECT_TRUE(copy->DropDownShowTitles());
  EXPECT_EQ(copy->LookupDisplayFields(), "NAME;ID");
  EXPECT_EQ(copy->ImeMode(), imClose);
  EXPECT_EQ(copy->Title()->Color(), clYellow);
  EXPECT_EQ(copy->Title()->Alignment(), taCenter);
  EXPECT_TRUE(copy->Title()->TitleButton());
  EXPECT_EQ(copy->Title()->Font().Height(), -20);
  EXPECT_EQ(copy->Footer()->ValueType(), fvtCount);
  ASSERT_EQ(copy->Footers()->Count(), 1);
  EXPECT_EQ(copy->Footers()->Items(0)->ValueType(), fvtStaticText);
  ASSERT_EQ(copy->EditButtons()->Count(), 1);
  EXPECT_EQ(copy->EditButtons()->Items(0)->Style(), ebsPlusEx);
  EXPECT_TRUE(copy->MRUList()->Active());
  EXPECT_EQ(copy->MRUList()->Items().Count(), 1);
  EXPECT_TRUE(copy->DropDownBox()->AutoFitColWidths());
  bool handled = false, top = false, repeat = false, recheck = false;
  // Each handler is called only if it is set, so one that was not copied shows up as a sum below 3
  // and not as an exception from an empty function.
  if (copy->OnEditButtonClick) copy->OnEditButtonClick(nullptr, handled);
  if (copy->OnNotInList) copy->OnNotInList(nullptr, "x", recheck);
  if (copy->OnEditButtonDown) copy->OnEditButtonDown(nullptr, top, repeat, handled);
  EXPECT_EQ(clicks + notInList + downs, 3);
  delete other;
}

TEST_F(DBGridExTest, PaintsTitlesAndRecords) {
  grid->SetDataSource(&source);
  std::vector<std::string> texts;
  // Keeps only the text drawing operations and compares without regard to position, so the test
  // does not depend on cell coordinates.
  for (const TDrawOp& op : PaintOps(grid, dkTextRect)) texts.push_back(op.Text);
  for (const std::string& want : {std::string("ID"), std::string("NAME"), std::string("AMT"), Sjis("山田"),
                                  std::string("1"), std::string("1.5"), std::string("c")}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
  }
  ds->Last();
  EXPECT_EQ(grid->Row(), 3);
  // CellText counts data columns and records from zero, so (1, 1) is NAME of the second record.
  // Row() counts the title row as well, which is why the third record is row 3.
  EXPECT_EQ(grid->CellText(1, 1), "b");
}

TEST_F(DBGridExTest, DataLinkNotificationsReachTheGridOnce) {
  grid->SetDataSource(&source);
  // Attaching the source may already have caused layouts, so the count starts again here.
  grid->LayoutCalls = 0;
  ds->FieldByName("NAME")->SetIndex(2);
  EXPECT_EQ(grid->LayoutCalls, 1);

  ds->Edit();
  // Marks the link as changed. Without this the data set's UpdateRecord would not reach
  // UpdateData, as the last call in this test shows.
  grid->DataLink()->Modified();
  int nested = 0;
  // Calls UpdateRecord from inside the update. If the link did not guard against re-entry, nested
  // and the call count would go past one.
  grid->DuringUpdateData = [&] {
    ++nested;
    ds->UpdateRecord();  // re-entry does nothing
  };
  ds->UpdateRecord();
  EXPECT_EQ(grid->UpdateDataCalls, 1);
  EXPECT_EQ(nested, 1);
  ds->UpdateRecord();  // not modified since
  EXPECT_EQ(grid->UpdateDataCalls, 1);
  // Drops the pending edit, so the data set is not left in edit state when the grid goes away.
  ds->Cancel();
}

}  // namespace

namespace {

TEST_F(DBGridExTest, SelectedRowsAreKeptInDataSetOrder) {
  TBookmarkListEx* rows = grid->SelectedRows();
  try {
    // Before a data source is attached there is no current row to ask for, so the list refuses
    // with the message for a closed data set.
    rows->CurrentRow();
    FAIL();
  } catch (const EInvalidGridOperation& e) {
    EXPECT_EQ(std::string(e.what()), Sjis("データセットは閉じているため, この操作は実行できません"));
  }
  grid->SetDataSource(&source);
  int index = -1;
  // A failed search still gives an index: the place where the bookmark would be inserted, which is
  // 0 in an empty list.
  EXPECT_FALSE(rows->Find(ds->GetBookmark(), index));
  EXPECT_EQ(index, 0);

  struct Step {
    int id;
    bool select;
    std::vector<int> selected;  // IDs in list order afterwards
  };
  // Besides the order, the steps cover the no-ops: selecting 1 twice adds no duplicate, and
  // clearing 2 while it is not selected changes nothing. Selecting 2 last puts it between 1 and 3.
  const Step steps[] = {
      {3, true, {3}}, {1, true, {1, 3}}, {1, true, {1, 3}}, {2, false, {1, 3}}, {2, true, {1, 2, 3}}, {1, false, {2, 3}},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(ds->Locate("ID", Variant(s.id), {}));
    rows->SetCurrentRowSelected(s.select);
    EXPECT_EQ(rows->CurrentRowSelected(), s.select);
    std::vector<int> ids;
    // Reading the IDs moves the data set's cursor, so the position is saved first and restored
    // after the loop.
    const TBookmark keep = ds->GetBookmark();
    for (int i = 0; i < rows->Count(); ++i) {
      ds->GotoBookmark(rows->Items(i));
      ids.push_back(ds->FieldByName("ID")->AsInteger());
    }
    ds->GotoBookmark(keep);
    EXPECT_EQ(ids, s.selected) << s.id;
  }
  // Rows 2 and 3 of the window (grid rows 2 and 3 under the titles) are selected.
  EXPECT_EQ(rows->SelectionRect(), (TGridRect{0, 2, grid->ColCount() - 1, 3}));

  // Deletes the selected records from the data set and not just the selection: 2 and 3 go and only
  // record 1 is left.
  rows->Delete();
  EXPECT_EQ(rows->Count(), 0);
  EXPECT_EQ(ds->RecordCount(), 1);
  ds->First();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
  EXPECT_EQ(rows->SelectionRect(), (TGridRect{-1, -1, -1, -1}));

  // Selects a row again, so that closing the data set has a selection to clear.
  rows->SetCurrentRowSelected(true);
  ds->Close();
  EXPECT_EQ(rows->Count(), 0);  // the link went inactive
}

}  // namespace

namespace {

TEST_F(DBGridExTest, SumListFollowsTheDataSource) {
  TDBSum* sum = grid->SumList()->SumCollection()->Add();
  sum->SetFieldName("AMT");
  grid->SumList()->SetActive(true);
  // An active sum without data gives 0 and raises no error, so the sum list may be set up before a
  // source is attached.
  EXPECT_EQ(sum->SumValue().Value, 0);  // no data set yet
  grid->SetDataSource(&source);
  // The value is the sum times 10000: 1.5 and 3.0 make 4.5, held as 45000.
  EXPECT_EQ(sum->SumValue().Value, 45000);
  ds->Last();
  ds->Edit();
  ds->FieldByName("AMT")->SetAsFloat(10.0);
  ds->Post();
  // The last record goes from 3.0 to 10.0, so the total is 11.5. The sum follows the post without
  // being asked to recalculate.
  EXPECT_EQ(sum->SumValue().Value, 115000);

  // Another data source: the first data set gets its handlers back.
  TGridRows otherRows = MakeGridRows(gdkMemory);
  TDataSet* other = otherRows.DataSet.get();
  TDataSource otherSource(nullptr);
  otherSource.SetDataSet(other);
  grid->SetDataSource(&otherSource);
  EXPECT_EQ(sum->SumValue().Value, 45000);
  // The sum list listens to a data set through its event handlers. This one had no AfterPost of
  // its own, so it must be empty again after the switch, while the new data set now has one.
  EXPECT_FALSE(ds->AfterPost);
  EXPECT_TRUE(other->AfterPost);
  // Detaches before the local source and rows go out of scope, as the grid lives on until
  // TearDown.
  grid->SetDataSource(nullptr);
  EXPECT_FALSE(other->AfterPost);
}

}  // namespace

namespace {

// Runs the same test once for each kind of data set, so both have to give the grid the same rows
// and sums.
class DBGridExKindTest : public ControlsExTest, public ::testing::WithParamInterface<TGridDataSetKind> {
 protected:
  // Left empty until SetUp, where the kind is taken from the test parameter.
  TGridRows made;
  TDataSet* ds = nullptr;
  std::unique_ptr<TDataSource> source = std::make_unique<TDataSource>(nullptr);
  TDBGridEx* grid = nullptr;

  void SetUp() override {
#if !defined(CONTROLS_WITH_DATA)
    // Skipping happens before anything is created. TearDown still runs after a skip, and resetting
    // empty pointers and rows there does no harm.
    if (GetParam() == gdkEngineTable) {
      GTEST_SKIP() << "the engine-table run needs TVARURUTable of the data-access components order (data/), "
                      "which has not landed yet";
    }
#endif
    ControlsExTest::SetUp();
    made = MakeGridRows(GetParam());
    ds = made.DataSet.get();
    source->SetDataSet(ds);
    grid = Make<TDBGridEx>(0, 0, 300, 200);
  }
  void TearDown() override {
    // Goes from the users to the data: host first, then the source, then the rows that own the
    // data set. Held by unique_ptr, the source can be destroyed at exactly this point.
    host.reset();
    source.reset();
    made = TGridRows();
  }
};

TEST_P(DBGridExKindTest, ShowsSumsAndFollowsChanges) {
  TDBSum* sum = grid->SumList()->SumCollection()->Add();
  sum->SetFieldName("AMT");
  TDBSum* avg = grid->SumList()->SumCollection()->Add();
  avg->SetFieldName("AMT");
  avg->SetGroupOperation(goAvg);
  grid->SumList()->SetActive(true);
  grid->SetDataSource(source.get());
  EXPECT_EQ(grid->Columns()->Count(), 3);
  EXPECT_EQ(grid->RowCount(), 4);
  EXPECT_EQ(grid->CellText(1, 0), Sjis("山田"));
  EXPECT_EQ(sum->SumValue().Value, 45000);
  // The null amount is not counted: 4.5 over two values gives 2.25, where dividing by all three
  // records would give 1.5.
  EXPECT_EQ(avg->SumValue().Value, 22500);

  ASSERT_TRUE(ds->Locate("ID", Variant(2), {}));
  ds->Edit();
  // Turns the null into 4.5, so the sum grows to 9.0 and the average is now taken over three
  // values, giving 3.0.
  ds->FieldByName("AMT")->SetAsFloat(4.5);
  ds->Post();
  EXPECT_EQ(sum->SumValue().Value, 90000);
  EXPECT_EQ(avg->SumValue().Value, 30000);
  EXPECT_EQ(grid->CellText(2, 1), "4.5");

  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(4);
  ds->FieldByName("AMT")->SetAsFloat(1.0);
  ds->Post();
  EXPECT_EQ(sum->SumValue().Value, 100000);
  // Four records and the title row.
  EXPECT_EQ(grid->RowCount(), 5);

  ds->First();
  grid->SelectedRows()->SetCurrentRowSelected(true);
  ds->Last();
  grid->SelectedRows()->SetCurrentRowSelected(true);
  // Removes the first and the last record, with amounts 1.5 and 1.0, so 10.0 falls to 7.5. The
  // sums have to follow deletions made through the selection too.
  grid->SelectedRows()->Delete();
  EXPECT_EQ(ds->RecordCount(), 2);
  EXPECT_EQ(sum->SumValue().Value, 75000);
  EXPECT_EQ(grid->RowCount(), 3);
}

// The lambda gives each run a readable suffix in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Kinds, DBGridExKindTest, ::testing::Values(gdkMemory, gdkEngineTable),
                         [](const auto& info) { return info.param == gdkMemory ? "Memory" : "EngineTable"; });

}  // namespace

namespace {

TEST_F(DBGridExTest, MultiLevelTitlesFollowTheCaptions) {
  grid->SetDataSource(&source);
  // Without multi-level titles there is no title tree, so a column has no leaf.
  EXPECT_EQ(grid->ColumnLeaf(0), nullptr);
  // The bar in a caption separates the levels. Neighbouring captions that share the part before it
  // are joined under one parent node.
  grid->FieldColumns("ID")->Title()->SetCaption("Key|ID");
  grid->FieldColumns("NAME")->Title()->SetCaption("Key|Name");
  grid->SetUseMultiTitle(true);
  THeadTreeNode* key = grid->HeadTree()->Child;
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Text, "Key");
  EXPECT_EQ(grid->ColumnLeaf(0)->Host, key);
  EXPECT_EQ(grid->ColumnLeaf(1)->Text, "Name");
  // AMT has no bar in its caption, so its leaf hangs directly from the root.
  EXPECT_EQ(grid->ColumnLeaf(2)->Host, grid->HeadTree());
  // The parent spans both columns and the one-pixel line between them.
  EXPECT_EQ(key->Width, grid->FieldColumns("ID")->Width() + grid->FieldColumns("NAME")->Width() + 1);
}

}  // namespace

namespace {

TEST_F(DBGridExTest, FootersShowSumsCountsValuesAndTexts) {
  grid->SumList()->SetActive(true);
  grid->SetDataSource(&source);
  TColumnEx* id = grid->FieldColumns("ID");
  TColumnEx* amt = grid->FieldColumns("AMT");
  TColumnEx* name = grid->FieldColumns("NAME");
  struct Case {
    TColumnEx* column;
    TFooterValueType type;
    std::string fieldName;
    std::string format;
    std::string value;
    std::string text;
  };
  // The expected texts come from amounts 1.5, null and 3.0 and IDs 1, 2 and 3: the AMT average is
  // 4.5 / 2 = 2.25 and the ID average 6 / 3 = 2.
  const Case cases[] = {
      {amt, fvtSum, "", "", "", "4.5"},
      {amt, fvtAvg, "", "", "", "2.25"},
      {amt, fvtSum, "", "0.00", "", "4.50"},
      {id, fvtSum, "", "", "", "6"},
      {id, fvtAvg, "", "", "", "2"},
      {id, fvtSum, "", "#,##0.0", "", "6.0"},
      {name, fvtSum, "AMT", "", "", "4.5"},  // a footer may sum another field
      {name, fvtCount, "", "", "", "3"},
      {name, fvtFieldValue, "NAME", "", "", Sjis("山田")},
      {name, fvtStaticText, "", "", Sjis("合計"), Sjis("合計")},
      {name, fvtNon, "", "", "x", ""},
  };
  for (const Case& c : cases) {
    TColumnFooterEx* footer = c.column->Footer();
    // The type is switched off while the other settings change and set last, so a sum is set up
    // with the field of this case and not of the previous one.
    footer->SetValueType(fvtNon);
    footer->SetFieldName(c.fieldName);
    footer->SetDisplayFormat(c.format);
    footer->SetValue(c.value);
    footer->SetValueType(c.type);
    EXPECT_EQ(grid->GetFooterValue(0, c.column), c.text) << c.column->FieldName() << " " << int(c.type);
    footer->SetValueType(fvtNon);
    EXPECT_EQ(footer->SumItem(), nullptr);  // freed with its value type
  }
  // No sum items may pile up in the shared collection after a footer has passed through all the
  // types.
  EXPECT_EQ(grid->SumList()->SumCollection()->Count(), 0);

  // A footer row beyond the Footers collection uses the column's own Footer.
  TColumnFooterEx* second = amt->Footers()->Add();
  second->SetValueType(fvtSum);
  amt->Footer()->SetValueType(fvtStaticText);
  amt->Footer()->SetValue("t");
  // Row 0 is the only item in Footers and shows the sum; row 1 lies past its end and falls back to
  // Footer, whose text is "t".
  EXPECT_EQ(grid->GetFooterValue(0, amt), "4.5");
  EXPECT_EQ(grid->GetFooterValue(1, amt), "t");
  ds->Last();
  ds->Edit();
  ds->FieldByName("AMT")->SetAsFloat(10.0);
  ds->Post();
  EXPECT_EQ(grid->GetFooterValue(0, amt), "11.5");
}

// A field-value footer formats its field as a cell of the column would: a date by the
// footer's format, a null as nothing, a text field under a format as nothing.
TEST_F(DBGridExTest, FieldValueFootersFormatDatesNumbersAndNulls) {
  TMemDataSet days(nullptr);
  days.FieldDefs()->Add("DAY", ftDate);
  days.FieldDefs()->Add("AMT", ftFloat);
  days.FieldDefs()->Add("NAME", ftString, 10);
  days.CreateDataSet();
  days.Append();
  days.FieldByName("DAY")->SetAsDateTime(EncodeDate(2024, 3, 5));
  days.FieldByName("AMT")->SetAsFloat(1.5);
  days.FieldByName("NAME")->SetAsString("x");
  days.Post();
  // A second record of nulls, so that each case can be checked for a value and for a null by
  // moving one record on.
  days.AppendRecord({Null(), Null(), Null()});
  days.First();
  TDataSource daysSource(nullptr);
  daysSource.SetDataSet(&days);
  grid->SetDataSource(&daysSource);
  TColumnFooterEx* footer = grid->FieldColumns("DAY")->Footer();
  footer->SetValueType(fvtFieldValue);
  // The footer belongs to the DAY column in all cases and only its field name changes, so the
  // field named by the footer decides the text and not the column's own.
  const struct {
    const char* Field;
    const char* Format;
    std::string FirstRecord;
    std::string SecondRecord;
  } cases[] = {
      {"DAY", "yyyy-mm", "2024-03", ""},
      {"DAY", "", "2024/03/05", ""},
      {"AMT", "0.00", "1.50", ""},
      {"NAME", "0.00", "", ""},
      {"NAME", "", "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + " " + c.Format);
    footer->SetFieldName(c.Field);
    footer->SetDisplayFormat(c.Format);
    // The previous case left the cursor on the second record, so each one starts again from the
    // first.
    days.First();
    EXPECT_EQ(grid->GetFooterValue(0, grid->FieldColumns("DAY")), c.FirstRecord);
    days.Next();
    EXPECT_EQ(grid->GetFooterValue(0, grid->FieldColumns("DAY")), c.SecondRecord);
  }
  // The data set and its source are locals that end with this test, while the grid lives until
  // TearDown, so the grid has to let go of them here.
  grid->SetDataSource(nullptr);
}

}  // namespace
