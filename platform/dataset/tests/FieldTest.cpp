// TField and TFields: the display properties the controls read and the notices they send,
// text events, the field list, and fields coming and going with their data sets.
#include "platform/dataset/Field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/tests/DataSetTestSupport.h"

namespace {

using Strings = std::vector<std::string>;

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message;
  }
  return "(no error)";
}

TEST(Field, DisplayPropertiesAndTheNoticesTheySend) {
  auto ds = MakePeople(2);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TLogLink link;
  link.SetDataSource(&source);
  link.Take();
  TField* name = ds->FieldByName("NAME");

  EXPECT_EQ(name->DisplayLabel(), "NAME");
  name->SetDisplayLabel("\x8E\x81\x96\xBC");  // 氏名
  EXPECT_EQ(name->DisplayName(), "\x8E\x81\x96\xBC");
  EXPECT_EQ(link.Take(), (Strings{"LayoutChanged"}));
  name->SetDisplayLabel("NAME");  // the field name itself: back to the default
  EXPECT_EQ(link.Take(), (Strings{"LayoutChanged"}));
  name->SetDisplayLabel("NAME");  // no change, no notice
  EXPECT_TRUE(link.Take().empty());

  EXPECT_EQ(name->DisplayWidth(), 20);
  name->SetDisplayWidth(7);
  EXPECT_EQ(name->DisplayWidth(), 7);
  name->SetVisible(false);
  name->SetAlignment(taCenter);
  name->SetEditMask("999;0;_");
  name->SetReadOnly(true);
  EXPECT_EQ(link.Take(), (Strings{"LayoutChanged", "LayoutChanged", "DataSetChanged", "DataSetChanged", "DataSetChanged"}));

  name->SetIndex(0);
  EXPECT_EQ(ds->Fields()->Fields(0), name);
  EXPECT_EQ(name->Index(), 0);
  EXPECT_EQ(link.Take(), (Strings{"LayoutChanged"}));
  name->SetIndex(99);  // clamped to the last place
  EXPECT_EQ(name->Index(), 2);
}

TEST(Field, TextEventsReplaceTheTypesConversions) {
  auto ds = MakePeople(1);
  TField* age = ds->FieldByName("AGE");
  age->OnGetText = [](TField* f, std::string& text, bool display) {
    text = f->IsNull() ? "-" : (display ? f->AsString() + " years" : f->AsString());
  };
  std::vector<std::string> written;
  age->OnSetText = [&](TField* f, const std::string& text) {
    written.push_back(text);
    f->SetAsInteger(static_cast<int32_t>(text.size()));
  };
  EXPECT_EQ(age->DisplayText(), "21 years");
  EXPECT_EQ(age->Text(), "21");
  ds->Edit();
  age->SetText("abcd");
  EXPECT_EQ(written, (Strings{"abcd"}));
  EXPECT_EQ(age->AsInteger(), 4);
  age->Clear();
  EXPECT_EQ(age->DisplayText(), "-");
  age->Assign(ds->FieldByName("ID"));
  EXPECT_EQ(age->AsInteger(), 1);
  ds->Cancel();
}

TEST(Field, FieldListChecksNamesAndIndexes) {
  auto ds = MakePeople(1);
  TFields& fields = *ds->Fields();
  EXPECT_EQ(fields.FieldByNumber(2), ds->FieldByName("NAME"));
  EXPECT_EQ(fields.FieldByNumber(9), nullptr);
  EXPECT_EQ(fields.FindField("nope"), nullptr);
  EXPECT_EQ(ErrorOf([&] { fields.Fields(3); }), "List index out of bounds (3)");
  EXPECT_EQ(ErrorOf([&] { fields.CheckFieldName("age"); }), "People: Duplicate field name 'age'");
  TStringList names;
  ds->GetFieldNames(names);
  EXPECT_EQ(names.CommaText(), "ID,NAME,AGE");

  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 0);  // default fields go with the cursor
  auto* age = new TIntegerField(ds.get());
  age->SetFieldName("AGE");
  age->SetDataSet(ds.get());
  auto* extra = new TIntegerField(ds.get());
  extra->SetFieldName("age");
  EXPECT_EQ(ErrorOf([&] { extra->SetDataSet(ds.get()); }), "People: Duplicate field name 'age'");
  EXPECT_EQ(extra->DataSet(), nullptr);
  delete extra;
}

TEST(Field, FieldsAndDataSetsComeAndGoInAnyOrder) {
  {  // persistent fields owned by a form, the data set created after them
    TComponent form(nullptr);
    auto* id = new TIntegerField(&form);
    id->SetFieldName("ID");
    auto* ds = new TMemDataSet(&form);
    id->SetDataSet(ds);
    ds->CreateDataSet();
    ds->AppendRecord({Variant(1)});
    EXPECT_EQ(id->AsInteger(), 1);
  }  // the data set goes first and lets the field go
  {  // a field destroyed while its data set is open closes the data set
    auto ds = MakePeople(2);
    auto* age = new TIntegerField(nullptr);
    age->SetFieldName("X");
    ds->Close();
    age->SetDataSet(ds.get());
    EXPECT_EQ(ErrorOf([&] { age->SetDataSet(nullptr); ds->Open(); }), "(no error)");
    ds->Close();
    age->SetDataSet(ds.get());
    delete age;
    EXPECT_FALSE(ds->Active());
    EXPECT_EQ(ds->FindField("X"), nullptr);
  }
  {  // a lookup data set destroyed under its field
    auto ds = MakePeople(1);
    ds->Close();
    auto classes = MakePeople(1);
    auto* look = new TStringField(ds.get());
    look->SetFieldName("LOOK");
    look->SetFieldKind(fkLookup);
    look->SetLookupDataSet(classes.get());
    classes.reset();
    EXPECT_EQ(look->LookupDataSet(), nullptr);
  }
}

TEST(Field, OpenDataSetRefusesFieldListChanges) {
  auto ds = MakePeople(1);
  auto* f = new TIntegerField(nullptr);
  f->SetFieldName("NEW");
  EXPECT_EQ(ErrorOf([&] { f->SetDataSet(ds.get()); }), std::string("People: ") + SDataSetOpen);
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("AGE")->SetFieldKind(fkCalculated); }), std::string("People: ") + SDataSetOpen);
  delete f;
  EXPECT_EQ(ErrorOf([&] { TIntegerField orphan(nullptr); orphan.AsInteger(); }), "Field '' belongs to no data set");
}

}  // namespace
