#include <gtest/gtest.h>

#include "controls/tests/DBGridExTestSupport.h"
#include "platform/dataset/FieldTypes.h"

namespace {

// A grid over one record of every kind of value a column handles.
class DBGridExValuesTest : public ControlsExTest {
 protected:
  TMemDataSet data{nullptr};
  TDataSource source{nullptr};
  TDBGridEx* grid = nullptr;

  void SetUp() override {
    ControlsExTest::SetUp();
    data.FieldDefs()->Add("DONE", ftBoolean);
    data.FieldDefs()->Add("FLAG", ftString, 4);
    data.FieldDefs()->Add("KIND", ftString, 4);
    data.FieldDefs()->Add("N", ftInteger);
    data.FieldDefs()->Add("MEMO", ftMemo);
    data.CreateDataSet();
    data.AppendRecord({Variant(true), Variant("b"), Variant("K2"), Null(), Variant("long text")});
    data.First();
    source.SetDataSet(&data);
    grid = Make<TDBGridEx>(0, 0, 300, 200);
    grid->SetDataSource(&source);
  }
  void TearDown() override {
    delete grid;
    ControlsExTest::TearDown();
  }
  TColumnEx* Column(const char* name) { return grid->FieldColumns(name); }
  // The grid replaced by one of another class over the same source.
  template <class TGrid>
  TGrid* ReplaceGrid() {
    delete grid;
    auto* replaced = Make<TGrid>(0, 0, 300, 200);
    grid = replaced;
    grid->SetDataSource(&source);
    return replaced;
  }
  static void SetLines(TStrings* list, std::initializer_list<const char*> lines) {
    list->Clear();
    for (const char* line : lines) list->Add(line);
  }
};

TEST_F(DBGridExValuesTest, CheckBoxStatesFromBooleansAndKeyLists) {
  TColumnEx* done = Column("DONE");
  EXPECT_EQ(done->ColumnType(), ckCheckbox);  // a Boolean field without setting Checkboxes
  EXPECT_EQ(done->CheckboxState(), cbChecked);
  done->SetNextFieldValue(1.0);
  EXPECT_FALSE(data.FieldByName("DONE")->AsBoolean());
  done->SetCheckboxState(cbGrayed);
  EXPECT_TRUE(data.FieldByName("DONE")->IsNull());

  // Entry 0 lists the checked values, entry 1 the unchecked one; letter case is ignored.
  TColumnEx* flag = Column("FLAG");
  SetLines(flag->KeyList(), {"A;a", "b"});
  flag->SetCheckboxes(true);
  struct Case {
    Variant value;
    TCheckBoxState shown;
    const char* afterToggle;
  };
  const Case cases[] = {
      {Variant("a"), cbChecked, "b"},
      {Variant("b"), cbUnchecked, "A"},
      {Null(), cbGrayed, "A"},
      {Variant("z"), cbGrayed, "A"},
  };
  for (const Case& c : cases) {
    data.Edit();
    data.FieldByName("FLAG")->SetValue(c.value);
    EXPECT_EQ(flag->CheckboxState(), c.shown);
    flag->SetNextFieldValue(1.0);
    EXPECT_EQ(data.FieldByName("FLAG")->AsString(), c.afterToggle);
    data.Cancel();
  }
}

TEST_F(DBGridExValuesTest, KeyListsShowPicksAndCycle) {
  TColumnEx* kind = Column("KIND");
  SetLines(kind->KeyList(), {"K1", "K2", "K3"});
  SetLines(kind->PickList(), {"one", "two", "three", "other"});
  EXPECT_EQ(kind->ColumnType(), ckKeyPickList);
  EXPECT_EQ(kind->DisplayText(), "two");
  struct Case {
    const char* value;
    double step;
    const char* after;
  };
  const Case cases[] = {
      {"K2", 1.0, "K3"}, {"K3", 1.0, "K1"}, {"K1", -1.0, "K3"}, {"ZZ", 1.0, "K1"}, {"ZZ", -1.0, "K3"},
  };
  for (const Case& c : cases) {
    data.Edit();
    data.FieldByName("KIND")->SetAsString(c.value);
    kind->SetNextFieldValue(c.step);
    EXPECT_EQ(data.FieldByName("KIND")->AsString(), c.after) << c.value << " " << c.step;
    data.Cancel();
  }
  data.Edit();
  data.FieldByName("KIND")->SetAsString("ZZ");
  EXPECT_EQ(kind->DisplayText(), "");
  kind->SetNotInKeyListIndex(3);
  EXPECT_EQ(kind->DisplayText(), "other");
  data.Cancel();
}

TEST_F(DBGridExValuesTest, NumbersStepFromNullAndHandlersTakeTheWrite) {
  TColumnEx* n = Column("N");
  n->SetNextFieldValue(1.0);
  EXPECT_EQ(data.FieldByName("N")->AsInteger(), 0);
  n->SetNextFieldValue(1.0);
  EXPECT_EQ(data.FieldByName("N")->AsInteger(), 1);
  data.Post();

  std::vector<std::string> seen;
  n->OnUpdateData = [&](TObject*, std::string& text, Variant& value, bool& useText, bool& handled) {
    seen.push_back(text + "/" + VarToStr(value) + (useText ? "/text" : "/value"));
    handled = true;
  };
  n->UpdateDataValues("7", Variant(7), false);
  EXPECT_EQ(data.FieldByName("N")->AsInteger(), 1);
  EXPECT_EQ(seen, std::vector<std::string>{"7/7/value"});

  // A step hands the handler the field's text, or the editor's while the grid shows it.
  seen.clear();
  n->SetNextFieldValue(1.0);
  grid->SetFocus();
  grid->SetSelectedIndex(n->Index());
  grid->SetEditorMode(true);
  ASSERT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Visible());
  grid->InplaceEditor()->SetText("41");
  n->SetNextFieldValue(1.0);
  EXPECT_EQ(seen, (std::vector<std::string>{"1/2/value", "41/2/value"}));
}

// Large integers and auto-increment keys are not stepped; the other numbers are.
TEST_F(DBGridExValuesTest, LargeIntegersAndAutoIncrementsAreNotStepped) {
  TMemDataSet numbers(nullptr);
  numbers.FieldDefs()->Add("BIG", ftLargeint);
  numbers.FieldDefs()->Add("AUTO", ftAutoInc);
  numbers.FieldDefs()->Add("SMALL", ftSmallint);
  numbers.FieldDefs()->Add("CUR", ftCurrency);
  numbers.CreateDataSet();
  numbers.Append();
  numbers.FieldByName("BIG")->SetAsInteger(5);
  numbers.FieldByName("SMALL")->SetAsInteger(5);
  numbers.FieldByName("CUR")->SetAsFloat(5);
  numbers.Post();
  TDataSource numbersSource(nullptr);
  numbersSource.SetDataSet(&numbers);
  grid->SetDataSource(&numbersSource);
  const std::string autoBefore = numbers.FieldByName("AUTO")->AsString();
  for (const char* name : {"BIG", "AUTO", "SMALL", "CUR"}) Column(name)->SetNextFieldValue(1.0);
  EXPECT_EQ(numbers.FieldByName("BIG")->AsString(), "5");
  EXPECT_EQ(numbers.FieldByName("AUTO")->AsString(), autoBefore);
  EXPECT_EQ(numbers.FieldByName("SMALL")->AsInteger(), 6);
  EXPECT_EQ(numbers.FieldByName("CUR")->AsFloat(), 6.0);
  numbers.Cancel();
  grid->SetDataSource(nullptr);
}

// A lookup column steps through the list it drops down: the drop-down box's own list source
// when it has one (here a list in another order, without the current key), else the
// lookup field's list.
TEST_F(DBGridExValuesTest, LookupsStepThroughTheDropDownsList) {
  auto makeKinds = [](std::initializer_list<std::pair<int, const char*>> rows) {
    auto kinds = std::make_unique<TMemDataSet>(nullptr);
    kinds->FieldDefs()->Add("KID", ftInteger);
    kinds->FieldDefs()->Add("NAME", ftString, 10);
    kinds->CreateDataSet();
    for (const auto& [id, name] : rows) kinds->AppendRecord({Variant(id), Variant(name)});
    kinds->First();
    return kinds;
  };
  auto kinds = makeKinds({{10, "a"}, {20, "b"}, {30, "c"}});
  auto picks = makeKinds({{30, "c"}, {20, "b"}});
  TMemDataSet jobs(nullptr);
  auto* kid = new TIntegerField(&jobs);
  kid->SetFieldName("KID");
  kid->SetDataSet(&jobs);
  auto* kind = new TStringField(&jobs);
  kind->SetFieldName("KIND");
  kind->SetSize(10);
  kind->SetFieldKind(fkLookup);
  kind->SetLookupDataSet(kinds.get());
  kind->SetKeyFields("KID");
  kind->SetLookupKeyFields("KID");
  kind->SetLookupResultField("NAME");
  kind->SetDataSet(&jobs);
  jobs.CreateDataSet();
  jobs.AppendRecord({Variant(10)});
  jobs.First();
  TDataSource jobsSource(nullptr);
  jobsSource.SetDataSet(&jobs);
  grid->SetDataSource(&jobsSource);
  TColumnEx* column = Column("KIND");
  ASSERT_EQ(column->ColumnType(), ckLookup);
  column->SetNextFieldValue(1.0);  // the lookup field's own list: 10 -> 20
  EXPECT_EQ(jobs.FieldByName("KID")->AsInteger(), 20);
  jobs.Cancel();
  TDataSource picksSource(nullptr);
  picksSource.SetDataSet(picks.get());
  column->DropDownBox()->SetListSource(&picksSource);
  column->SetNextFieldValue(1.0);  // 10 is not in the drop-down's list: its first row
  EXPECT_EQ(jobs.FieldByName("KID")->AsInteger(), 30);
  column->SetNextFieldValue(1.0);
  EXPECT_EQ(jobs.FieldByName("KID")->AsInteger(), 20);
  jobs.Cancel();
  column->DropDownBox()->SetListSource(nullptr);
  grid->SetDataSource(nullptr);
}

// A lookup on two key fields steps and writes both keys; a null clears both.
TEST_F(DBGridExValuesTest, LookupsOnTwoKeyFieldsWriteBoth) {
  TMemDataSet list(nullptr);
  list.FieldDefs()->Add("Y", ftInteger);
  list.FieldDefs()->Add("N", ftInteger);
  list.FieldDefs()->Add("NAME", ftString, 10);
  list.CreateDataSet();
  list.AppendRecord({Variant(1), Variant(1), Variant("a")});
  list.AppendRecord({Variant(1), Variant(2), Variant("b")});
  list.First();
  TMemDataSet rows(nullptr);
  for (const char* name : {"Y", "N"}) {
    auto* f = new TIntegerField(&rows);
    f->SetFieldName(name);
    f->SetDataSet(&rows);
  }
  auto* both = new TStringField(&rows);
  both->SetFieldName("BOTH");
  both->SetSize(10);
  both->SetFieldKind(fkLookup);
  both->SetLookupDataSet(&list);
  both->SetKeyFields("Y;N");
  both->SetLookupKeyFields("Y;N");
  both->SetLookupResultField("NAME");
  both->SetDataSet(&rows);
  rows.CreateDataSet();
  rows.AppendRecord({Variant(1), Variant(1)});
  rows.First();
  TDataSource rowsSource(nullptr);
  rowsSource.SetDataSet(&rows);
  grid->SetDataSource(&rowsSource);
  TColumnEx* column = Column("BOTH");
  column->SetNextFieldValue(1.0);
  EXPECT_EQ(rows.FieldByName("Y")->AsInteger(), 1);
  EXPECT_EQ(rows.FieldByName("N")->AsInteger(), 2);
  EXPECT_EQ(rows.FieldByName("BOTH")->AsString(), "b");
  column->UpdateDataValues("", Null(), false);
  EXPECT_TRUE(rows.FieldByName("Y")->IsNull());
  EXPECT_TRUE(rows.FieldByName("N")->IsNull());
  rows.Cancel();
  grid->SetDataSource(nullptr);
}

TEST_F(DBGridExValuesTest, WhatMayBeModified) {
  EXPECT_TRUE(Column("N")->ColumnCanModify(false));
  // A memo is a BLOB: editable only when drawn as text.
  EXPECT_FALSE(Column("MEMO")->ColumnCanModify(false));
  grid->SetDrawMemoText(true);
  EXPECT_TRUE(Column("MEMO")->ColumnCanModify(false));
  EXPECT_EQ(Column("MEMO")->DisplayText(), "long text");
  grid->SetReadOnly(true);
  EXPECT_FALSE(Column("N")->ColumnCanModify(false));
  grid->SetReadOnly(false);
  grid->SetAllowedOperations(TDBGridExAllowedOperations{alopInsertEx});
  EXPECT_FALSE(Column("N")->ColumnCanModify(false));
  data.Insert();
  EXPECT_TRUE(Column("N")->ColumnCanModify(false));
  data.Cancel();
  grid->SetAllowedOperations(TDBGridExAllowedOperations{alopInsertEx, alopUpdateEx, alopDeleteEx, alopAppendEx});
  EXPECT_TRUE(Column("N")->ColumnCanModify(true));  // explicit: the record goes into edit
  EXPECT_EQ(data.State(), dsEdit);
  data.Cancel();
}

// The editor's text goes into the field by the column's kind.
class TPostingGrid : public TDBGridEx {
 public:
  using TDBGridEx::TDBGridEx;
  using TDBGridEx::GetEditText;
  using TDBGridEx::PostEditText;
};

TEST_F(DBGridExValuesTest, PostingPerColumnKind) {
  delete grid;
  auto* posting = Make<TPostingGrid>(0, 0, 300, 200);
  grid = posting;
  grid->SetDataSource(&source);
  TColumnEx* kind = Column("KIND");
  SetLines(kind->KeyList(), {"K1", "K2"});
  SetLines(kind->PickList(), {"one", "two"});
  EXPECT_EQ(posting->GetEditText(kind->Index() + 1, 1), "two");
  struct Case {
    const char* column;
    const char* text;
    bool null;
    const char* stored;
  };
  const Case cases[] = {
      {"KIND", "one", false, "K1"},   // the pick's key
      {"KIND", "", true, ""},         // an empty text clears the field
      {"KIND", "nine", false, "K2"},  // a text not in the list changes nothing
      {"N", "42", false, "42"},       // by the field's own text conversion
  };
  for (const Case& c : cases) {
    data.Edit();
    posting->PostEditText(Column(c.column), c.text);
    TField* field = data.FieldByName(c.column);
    EXPECT_EQ(field->IsNull(), c.null) << c.column << " " << c.text;
    if (!c.null) {
      EXPECT_EQ(field->AsString(), c.stored) << c.column << " " << c.text;
    }
    data.Cancel();
  }
}

// A posted text that a pick list or key list lacks reaches the column's not-in-list handler
// (never for an empty text); a handler that adds it and asks for a recheck gets it written.
TEST_F(DBGridExValuesTest, PostingATextNotInTheListAsksTheNotInListHandler) {
  auto* posting = ReplaceGrid<TPostingGrid>();
  TColumnEx* kind = Column("KIND");
  SetLines(kind->KeyList(), {"K1", "K2"});
  SetLines(kind->PickList(), {"one", "two"});
  std::vector<std::string> asked;
  bool add = false;
  kind->OnNotInList = [&](TObject* sender, const std::string& text, bool& recheck) {
    EXPECT_EQ(sender, kind);
    asked.push_back(text);
    if (add) {
      kind->PickList()->Add(text);
      kind->KeyList()->Add("K" + std::to_string(kind->KeyList()->Count() + 1));
      recheck = true;
    }
  };
  data.Edit();
  posting->PostEditText(kind, "nine");  // not in the list: asked, nothing written
  EXPECT_EQ(data.FieldByName("KIND")->AsString(), "K2");
  posting->PostEditText(kind, "one");   // in the list: not asked
  posting->PostEditText(kind, "");      // empty: cleared, not asked
  EXPECT_TRUE(data.FieldByName("KIND")->IsNull());
  add = true;
  posting->PostEditText(kind, "ten");   // added by the handler: written
  EXPECT_EQ(data.FieldByName("KIND")->AsString(), "K3");
  data.Cancel();
  EXPECT_EQ(asked, (std::vector<std::string>{"nine", "ten"}));

  // A pick-list column is asked, and takes the text all the same.
  kind->SetKeyList(nullptr);
  SetLines(kind->PickList(), {"one", "two"});
  ASSERT_EQ(kind->ColumnType(), ckPickList);
  add = false;
  asked.clear();
  data.Edit();
  posting->PostEditText(kind, "two");
  posting->PostEditText(kind, "free");
  EXPECT_EQ(data.FieldByName("KIND")->AsString(), "free");
  data.Cancel();
  EXPECT_EQ(asked, (std::vector<std::string>{"free"}));
}

TEST_F(DBGridExValuesTest, DisplayFormatsNumbersAndDates) {
  TColumnEx* n = Column("N");
  data.Edit();
  data.FieldByName("N")->SetAsInteger(1234);
  n->SetDisplayFormat("#,##0");
  EXPECT_EQ(n->DisplayText(), "1,234");
  data.FieldByName("N")->Clear();
  EXPECT_EQ(n->DisplayText(), "");
  data.Cancel();
  EXPECT_EQ(Column("FLAG")->ColumnType(), ckText);
  EXPECT_FALSE(Column("N")->WordWrap());
  EXPECT_TRUE(Column("FLAG")->WordWrap());
}

}  // namespace
