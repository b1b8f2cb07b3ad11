// The grid of the export, import and clipboard tests: reports with Japanese text (including
// "ソ" and "表", whose trail bytes are "\" and "\x95"), quotes, ";", tabs and CR LF in cells,
// nulls, numbers, dates, Booleans and a lookup column over a table of kinds.
#pragma once

#include <memory>
#include <string>

#include "controls/DBGridExImpExp.h"
#include "controls/tests/DBGridExTestSupport.h"
#include "platform/classlib/DateTime.h"
#include "platform/dataset/FieldTypes.h"

class DBGridExImpExpFixture : public DBGridExFixture {
 protected:
  std::unique_ptr<TMemDataSet> kinds;   // KID, NAME

  // The reports (ID, NAME, AMT, DAY, OK, KID and the lookup KIND) over the in-memory data set
  // or an engine table.
  void Open(TGridDataSetKind kind = gdkMemory) {
    kinds = std::make_unique<TMemDataSet>(nullptr);
    kinds->FieldDefs()->Add("KID", ftInteger);
    kinds->FieldDefs()->Add("NAME", ftString, 20);
    kinds->CreateDataSet();
    kinds->AppendRecord({Variant(10), Variant(Sjis("機械"))});
    kinds->AppendRecord({Variant(20), Variant("Welding")});
    OpenRows(MakeReports(kind), 600);
  }
  void TearDown() override {
    DBGridExFixture::TearDown();
    // The reports' lookup field refers to the kinds: the reports go first.
    source.SetDataSet(nullptr);
    made = TGridRows();
  }

  TGridRows MakeReports(TGridDataSetKind kind) {
    TGridRows rows;
    // The definitions through the data set's own FieldDefs (an engine table keeps its own).
    auto define = [](auto* set) {
      set->FieldDefs()->Add("ID", ftInteger);
      set->FieldDefs()->Add("NAME", ftString, 30);
      set->FieldDefs()->Add("AMT", ftFloat);
      set->FieldDefs()->Add("DAY", ftDate);
      set->FieldDefs()->Add("OK", ftBoolean);
      set->FieldDefs()->Add("KID", ftInteger);
    };
    // Persistent fields: the data fields and the lookup of the kind's name.
    auto lookupField = [this](TDataSet* set) {
      auto add = [set](TField* f, const char* name, int size = 0) {
        f->SetFieldName(name);
        if (size) f->SetSize(size);
        f->SetDataSet(set);
      };
      add(new TIntegerField(set), "ID");
      add(new TStringField(set), "NAME", 30);
      add(new TFloatField(set), "AMT");
      add(new TDateField(set), "DAY");
      add(new TBooleanField(set), "OK");
      add(new TIntegerField(set), "KID");
      auto* kindName = new TStringField(set);
      kindName->SetFieldName("KIND");
      kindName->SetSize(20);
      kindName->SetFieldKind(fkLookup);
      kindName->SetLookupDataSet(kinds.get());
      kindName->SetKeyFields("KID");
      kindName->SetLookupKeyFields("KID");
      kindName->SetLookupResultField("NAME");
      kindName->SetDataSet(set);
    };
    if (kind == gdkMemory) {
      auto set = std::make_unique<TMemDataSet>(nullptr);
      define(set.get());
      lookupField(set.get());
      set->CreateDataSet();
      rows.DataSet = std::move(set);
    }
#if defined(CONTROLS_WITH_DATA)
    if (kind == gdkEngineTable) {
      rows = EngineTableRows("GridIo", "Reports", [&](TVARURUTable& table) { define(&table); },
                             [&](TVARURUTable& table) { lookupField(&table); });
    }
#endif
    TDataSet* set = rows.DataSet.get();
    auto add = [set](int id, const Variant& name, const Variant& amt, const Variant& day, const Variant& ok,
                     const Variant& kid) {
      set->Append();
      set->FieldByName("ID")->SetValue(Variant(id));
      set->FieldByName("NAME")->SetValue(name);
      set->FieldByName("AMT")->SetValue(amt);
      if (!day.IsNull()) set->FieldByName("DAY")->SetAsDateTime(day.AsFloat());
      set->FieldByName("OK")->SetValue(ok);
      set->FieldByName("KID")->SetValue(kid);
      set->Post();
    };
    add(1, Variant(Sjis("ソ表")), Variant(1.5), Variant(EncodeDate(2024, 1, 2)), Variant(true), Variant(10));
    add(2, Variant("a\"b;c"), Null(), Null(), Variant(false), Variant(20));
    add(3, Variant("x\ty\r\nz"), Variant(-3.25), Variant(EncodeDate(2024, 3, 4)), Null(), Null());
    set->First();
    return rows;
  }

  // The grid's export of a format as bytes.
  template <class TExport>
  std::string Export(bool all = false) {
    TStringStream stream;
    ExportDBGridExToStream<TExport>(grid, stream, all);
    return stream.DataString();
  }
  template <class TImport>
  void Import(const std::string& bytes, bool all = false) {
    TStringStream stream(bytes);
    ImportDBGridExFromStream<TImport>(grid, stream, all);
  }
  TColumnEx* Column(const char* fieldName) { return grid->FieldColumns(fieldName); }
  TBookmark BookmarkOf(int id) {
    EXPECT_TRUE(ds->Locate("ID", Variant(id), {}));
    return ds->GetBookmark();
  }
  void MultiSelect() {
    TDBGridOptions options = grid->Options();
    options.Include(dgMultiSelect);
    grid->SetOptions(options);
  }
  // Selects the records of these ids.
  void SelectRecords(std::initializer_list<int> ids) {
    MultiSelect();
    for (int id : ids) {
      BookmarkOf(id);
      grid->SelectedRows()->SetCurrentRowSelected(true);
    }
    ds->First();
  }
  // Selects the rectangle from (column, id) to (column, id).
  void SelectRect(const char* fromField, int fromId, const char* toField, int toId) {
    MultiSelect();
    grid->Selection()->Rect()->Select(Column(fromField)->Index(), BookmarkOf(fromId), false);
    grid->Selection()->Rect()->Select(Column(toField)->Index(), BookmarkOf(toId), true);
    ds->First();
  }
  void SelectColumns(std::initializer_list<const char*> fields) {
    MultiSelect();
    bool add = false;
    for (const char* f : fields) {
      grid->Selection()->Columns()->Select(Column(f), add);
      add = true;
    }
  }
  // A field's value as text ("<null>" for null) at the record of an id.
  std::string At(int id, const char* field) {
    BookmarkOf(id);
    TField* f = ds->FieldByName(field);
    return f->IsNull() ? "<null>" : f->AsString();
  }
};
