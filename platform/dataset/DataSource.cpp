/*
 * Carries a data set's notices to the links and event handlers of a source. A notice enters at
 * TDataSource::DataEvent, reaches the links first and then OnDataChange or OnUpdateData. State
 * changes go through UpdateState and SetState instead: the source stores its state before telling
 * the links, because they work out their active and editing flags from it. Each active link keeps
 * its own window start in step with the data set's active record. A master link turns the same
 * notices into OnMasterChange or OnMasterDisable for its detail data set.
 */
#include "platform/dataset/DataSource.h"

#include <algorithm>

#include "platform/classlib/AppHooks.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetClasses.h"
#include "platform/dataset/DataSetMessages.h"

// ---- TDataSource ----

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) { RegisterDataSetClasses(); }

TDataSource::~TDataSource() {
  // Comes first so that csDestroying is set: SetState then still tells the links but no longer
  // calls OnStateChange or OnDataChange.
  Destroying();
  // A link told that its source goes may refuse (a detail that cannot post its pending record
  // when its master goes): the refusal is reported and every link is let go all the same. A
  // link is off the list before it is told.
  while (!links_.empty()) {
    try {
      RemoveDataLink(links_.back());
    } catch (...) {
      ApplicationHandleException(this);
    }
  }
  if (dataSet_ != nullptr) {
    try {
      dataSet_->RemoveDataSource(this);
    } catch (...) {
      ApplicationHandleException(this);
    }
  }
}

void TDataSource::SetDataSet(TDataSet* value) {
  if (value == dataSet_) return;
  // Checked before the old data set is left, so a refused change keeps the present connection.
  if (value != nullptr && IsLinkedTo(value)) DatabaseError(SCircularDataLink, this);
  if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
  if (value != nullptr) value->AddDataSource(this);
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  if (autoEdit_ && state_ == dsBrowse && dataSet_ != nullptr) dataSet_->Edit();
}

// Walks from the data set to its master, that one's master and so on. If detail D follows this
// source, the first step finds it, and SetDataSet refuses D.
bool TDataSource::IsLinkedTo(TDataSet* dataSet) const {
  for (int depth = 0; dataSet != nullptr && depth < 1000; ++depth) {
    TDataSource* source = dataSet->GetDataSource();
    if (source == nullptr) return false;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  // A null data set means the chain ended without meeting this source. One still going after 1000
  // steps is taken as circular and answers true.
  return dataSet != nullptr;
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The data set detaches its sources when it is destroyed; this only guards a reference
  // that was left behind.
  if (operation == opRemove && component != nullptr && component == dataSet_) {
    dataSet_ = nullptr;
    UpdateState();
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  links_.push_back(link);
  link->dataSource_ = this;
  // The data set makes room for the new link's window before the link becomes active and
  // calculates its position in the buffers.
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
  link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  // Cleared before UpdateState, so that the link finds no source and turns inactive. It is also
  // off the list before UpdateBufferCount, which therefore no longer finds it here.
  link->dataSource_ = nullptr;
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  link->UpdateState();
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
  // Loops over a copy, since a handler that adds or removes links would invalidate iterators into
  // links_. Links added meanwhile do not get this notice.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    // A handler may remove links while they are told.
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, info);
  }
}

void TDataSource::NotifyDetailLinks(TDataEvent event, intptr_t info) {
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    if (dynamic_cast<TDetailDataLink*>(link) == nullptr) continue;
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, info);
  }
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // Handled ahead of the inactive check below, as this is the notice that brings an inactive
  // source back to life.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyDataLinks(event, info);
  switch (event) {
    case deFieldChange:
      DoDataChange(reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      DoDataChange(nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::UpdateState() {
  SetState(enabled_ && dataSet_ != nullptr ? dataSet_->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState value) {
  if (value == state_) return;
  const TDataSetState prior = state_;
  state_ = value;
  NotifyDataLinks(deUpdateState, 0);
  if (ComponentState().Contains(csDestroying)) return;
  if (OnStateChange) OnStateChange(this);
  // Coming out of the inactive state makes a record visible for the first time, so handlers are
  // told of a data change as well.
  if (prior == dsInactive) DoDataChange(nullptr);
}

void TDataSource::DoDataChange(TField* field) {
  if (OnDataChange) OnDataChange(this, field);
}

// ---- TDataLink ----

TDataLink::~TDataLink() {
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
}

TDataSet* TDataLink::DataSet() const { return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* value) {
  if (value == dataSource_) return;
  if (dataSourceFixed_) DatabaseError(SDataSourceFixed, value);
  if (TDataSet* detail = GetDetailDataSet(); detail != nullptr && value != nullptr && detail->IsLinkedTo(value)) {
    DatabaseError(SCircularDataLink, detail);
  }
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
  if (value != nullptr) value->AddDataLink(this);
}

void TDataLink::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  readOnly_ = value;
  UpdateState();
}

bool TDataLink::Edit() {
  if (!readOnly_ && dataSource_ != nullptr) dataSource_->Edit();
  // A successful edit has already reached this link as a state notice, so editing_ is up to date
  // here.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While set, DataEvent drops field and record changes, so a control is not refreshed by the
  // value it is just writing. It is reset on failure too, or the link would stay deaf to them.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (!active_ || ds == nullptr || dataSource_->State() == dsSetKey) return 0;
  return ds->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int value) {
  TDataSet* ds = DataSet();
  if (!active_ || ds == nullptr || dataSource_->State() == dsSetKey) return;
  const int target = value + firstRecord_;
  // Only records the window holds may become active; anything else would point past them.
  if (target < 0 || target > std::max(0, ds->bufferedRecords_ - 1)) {
    throw EListError(FormatText(SListIndexError, {std::to_string(value)}));
  }
  ds->activeRecord_ = target;
}

void TDataLink::SetBufferCount(int value) {
  value = std::max(value, 1);
  if (value == bufferCount_) return;
  bufferCount_ = value;
  if (active_) {
    // Runs twice: first to fit the window start to the new size, then again because
    // UpdateBufferCount may change the data set's buffers or active record.
    UpdateRange();
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!active_ || ds == nullptr) return 0;
  // With 8 held records, a window start of 5 and room for 10, the answer is 3.
  return std::clamp(ds->bufferedRecords_ - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Bof() const {
  TDataSet* ds = DataSet();
  return ds == nullptr || ds->Bof();
}

bool TDataLink::Eof() const {
  TDataSet* ds = DataSet();
  return ds == nullptr || ds->Eof();
}

void TDataLink::UpdateState() {
  const TDataSetState state = dataSource_ != nullptr ? dataSource_->State() : dsInactive;
  SetActive(state != dsInactive);
  SetEditing(dsEditModes.Contains(state) && !readOnly_);
}

void TDataLink::SetActive(bool value) {
  if (value == active_) return;
  active_ = value;
  if (value) {
    UpdateRange();
  } else {
    firstRecord_ = 0;
  }
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (value == editing_) return;
  editing_ = value;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (ds == nullptr) return;
  const int active = ds->activeRecord_;
  // Keeps the active record inside the window with the least movement. With active record 7,
  // window size 5 and 10 data set buffers, lo is 3 and hi is 5: a start of 0 becomes 3, 4 stays, 6
  // becomes 5.
  const int lo = std::max(0, active - bufferCount_ + 1);
  const int hi = std::max(lo, std::min(std::max(0, ds->bufferCount_ - bufferCount_), active));
  firstRecord_ = std::clamp(firstRecord_, lo, hi);
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int count = 0;
      TDataSet* ds = DataSet();
      if (dataSource_->State() != dsSetKey && ds != nullptr) {
        const int active = ds->activeRecord_;
        // On a scroll, info is the shift of the records within the buffers, and the window moves
        // along before it is checked. Start 2, size 3, info -1 and active record 4 give first 1
        // and last 3, so count is 1 and the start returns to 2. DataSetScrolled gets that count,
        // not info.
        const int first = firstRecord_ + (event == deDataSetScroll ? static_cast<int>(info) : 0);
        const int last = first + bufferCount_ - 1;
        if (active > last) {
          count = active - last;
        } else if (active < first) {
          count = active - first;
        }
        firstRecord_ = std::max(0, first + count);
      }
      if (event == deDataSetChange) {
        DataSetChanged();
      } else if (event == deDataSetScroll) {
        DataSetScrolled(count);
      } else {
        LayoutChanged();
      }
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl: {
      // Once a control has taken the focus it clears the reference; the others need not hear.
      auto** field = reinterpret_cast<TField**>(info);
      if (field != nullptr && *field != nullptr) FocusControl(field);
      break;
    }
    default:
      break;
  }
}

void TDataLink::DataSetChanged() { RecordChanged(nullptr); }

void TDataLink::DataSetScrolled(int /*distance*/) { DataSetChanged(); }

void TDataLink::FocusControl(TField** /*field*/) {}

void TDataLink::LayoutChanged() { DataSetChanged(); }

void TDataLink::RecordChanged(TField* /*field*/) {}

// ---- TMasterDataLink ----

void TMasterDataLink::SetFieldNames(const std::string& value) {
  if (value == fieldNames_) return;
  fieldNames_ = value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // Emptied first, so that no pointers to the master's fields remain once it closes. The catch
  // below drops a partly filled list for the same reason.
  fields_.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(fields_, fieldNames_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  if (detail_->Active() && !detail_->ComponentState().Contains(csDestroying)) {
    if (Active() && !fields_.empty()) {
      DoMasterChange();
    } else {
      DoMasterDisable();
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // Before the master leaves its record, the detail posts or cancels its own pending one. An
  // exception from there stops the master's operation.
  if (detail_->Active()) detail_->CheckBrowseMode();
}

// A layout change may have replaced the master's field objects, so the names are resolved again.
void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() == dsSetKey || !detail_->Active() || fields_.empty()) return;
  // A null field stands for the whole record. A change to a master field that is not in the list
  // leaves the detail as it is.
  if (field == nullptr || std::find(fields_.begin(), fields_.end(), field) != fields_.end()) DoMasterChange();
}

void TMasterDataLink::DoMasterChange() {
  if (OnMasterChange) OnMasterChange(this);
}

void TMasterDataLink::DoMasterDisable() {
  if (OnMasterDisable) OnMasterDisable(this);
}
