// Helpers shared by the data-set tests: a small in-memory data set, a recorder of data-set
// and data-source events, and a data link that records every notification it receives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/DataSource.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/dataset/MemDataSet.h"

// ID integer (required), NAME string(20), AGE smallint; rows ID = i, NAME = "n<i>",
// AGE = 20 + i for i = 1..count; opened.
template <typename T = TMemDataSet>
std::unique_ptr<T> MakePeople(int count, TComponent* owner = nullptr) {
  auto ds = std::make_unique<T>(owner);
  ds->SetName("People");
  ds->FieldDefs()->Add("ID", ftInteger, 0, true);
  ds->FieldDefs()->Add("NAME", ftString, 20);
  ds->FieldDefs()->Add("AGE", ftSmallint);
  ds->CreateDataSet();
  for (int i = 1; i <= count; ++i) {
    ds->AppendRecord({Variant(i), Variant("n" + std::to_string(i)), Variant(20 + i)});
  }
  ds->First();
  return ds;
}

inline int CurrentId(TDataSet& ds) { return ds.FieldByName("ID")->AsInteger(); }

// The IDs of the records from the current one to the end (the data set ends at Eof).
inline std::vector<int> RemainingIds(TDataSet& ds) {
  std::vector<int> ids;
  while (!ds.Eof()) {
    ids.push_back(CurrentId(ds));
    ds.Next();
  }
  return ids;
}

inline std::vector<int> AllIds(TDataSet& ds) {
  ds.First();
  return RemainingIds(ds);
}

// Records the events of a data set and of data sources as short texts, in order.
class TEventLog {
 public:
  void Attach(TDataSet& ds) {
    const auto hook = [this](const char* name) { return [this, name](TDataSet*) { Events.push_back(name); }; };
    ds.BeforeOpen = hook("BeforeOpen");
    ds.AfterOpen = hook("AfterOpen");
    ds.BeforeClose = hook("BeforeClose");
    ds.AfterClose = hook("AfterClose");
    ds.BeforeInsert = hook("BeforeInsert");
    ds.AfterInsert = hook("AfterInsert");
    ds.BeforeEdit = hook("BeforeEdit");
    ds.AfterEdit = hook("AfterEdit");
    ds.BeforePost = hook("BeforePost");
    ds.AfterPost = hook("AfterPost");
    ds.BeforeCancel = hook("BeforeCancel");
    ds.AfterCancel = hook("AfterCancel");
    ds.BeforeDelete = hook("BeforeDelete");
    ds.AfterDelete = hook("AfterDelete");
    ds.BeforeScroll = hook("BeforeScroll");
    ds.AfterScroll = hook("AfterScroll");
    ds.BeforeRefresh = hook("BeforeRefresh");
    ds.AfterRefresh = hook("AfterRefresh");
    ds.OnNewRecord = hook("OnNewRecord");
  }
  void Attach(TDataSource& source) {
    source.OnStateChange = [this, &source](TObject*) {
      Events.push_back("StateChange:" + std::to_string(static_cast<int>(source.State())));
    };
    source.OnDataChange = [this](TObject*, TField* field) {
      Events.push_back(field == nullptr ? std::string("DataChange") : "DataChange:" + field->FieldName());
    };
  }
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(Events);
    return taken;
  }

  std::vector<std::string> Events;
};

// A data link that records each notification with what it carries.
class TLogLink : public TDataLink {
 public:
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(Log);
    return taken;
  }
  std::vector<std::string> Log;

 protected:
  void ActiveChanged() override { Log.push_back(Active() ? "Active" : "Inactive"); }
  void CheckBrowseMode() override { Log.push_back("CheckBrowseMode"); }
  void DataSetChanged() override { Log.push_back("DataSetChanged"); }
  void DataSetScrolled(int distance) override { Log.push_back("Scrolled:" + std::to_string(distance)); }
  void EditingChanged() override { Log.push_back(Editing() ? "Editing" : "NotEditing"); }
  void FocusControl(TField** field) override {
    Log.push_back("Focus:" + (*field)->FieldName());
    if (TakeFocus) *field = nullptr;
    if (OnFocus) OnFocus();
  }
  void LayoutChanged() override { Log.push_back("LayoutChanged"); }
  void RecordChanged(TField* field) override {
    Log.push_back(field == nullptr ? std::string("RecordChanged") : "RecordChanged:" + field->FieldName());
  }
  void UpdateData() override {
    Log.push_back("UpdateData");
    if (OnUpdate) OnUpdate();
  }

 public:
  bool TakeFocus = false;
  std::function<void()> OnUpdate;
  std::function<void()> OnFocus;  // a control's handler run as the focus moves to it
};
