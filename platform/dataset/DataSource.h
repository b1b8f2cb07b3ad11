// TDataSource, the component that connects data-aware controls (and detail data sets) to a
// data set, and TDataLink, the object through which each of them hears the data set's
// notices and sees its window of records. TDetailDataLink marks the links of detail data
// sets; TMasterDataLink is the one a detail data set uses to follow its master.
//
// A data link's window: the link asks for BufferCount records; the data set keeps at least
// that many buffers, and the link shows the BufferCount (or fewer) records that start at its
// first record, with ActiveRecord the data set's active record counted from there. The
// window follows the data set's scrolling: after every change or scroll notice the active
// record lies inside it.
//
// Everything runs on the thread that owns the data set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/classlib/Classes.h"
#include "platform/dataset/DBCommon.h"

using TDataChangeEvent = std::function<void(TObject* sender, TField* field)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner);
  // Detaches its data links and leaves its data set.
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  // Raises "Circular data links are not allowed" when the data set follows this source.
  void SetDataSet(TDataSet* value);
  // Off: the links see the data set as inactive.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Edit puts a browsing data set into edit state only with AutoEdit (default true).
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool value) { autoEdit_ = value; }
  // The data set's state as the links see it (dsInactive without an enabled data set).
  TDataSetState State() const { return state_; }
  // Starts editing the data set when AutoEdit allows it and it is browsing.
  void Edit();
  // Whether the data set follows this source through its master links.
  bool IsLinkedTo(TDataSet* dataSet) const;
  int DataLinkCount() const { return static_cast<int>(links_.size()); }

  TNotifyEvent OnStateChange;     // after State changed
  TDataChangeEvent OnDataChange;  // a field (or, with nullptr, the record or records) changed
  TNotifyEvent OnUpdateData;      // before the record is posted: write pending values

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void DataEvent(TDataEvent event, intptr_t info);
  void NotifyDataLinks(TDataEvent event, intptr_t info);
  void NotifyDetailLinks(TDataEvent event, intptr_t info);
  void SetState(TDataSetState value);
  void UpdateState();
  void DoDataChange(TField* field);

  TDataSet* dataSet_ = nullptr;      // not owned; the data set lists this source
  std::vector<TDataLink*> links_;    // not owned; each link refers back to this source
  TDataSetState state_ = dsInactive;
  bool enabled_ = true;
  bool autoEdit_ = true;
};

class TDataLink : public TPersistent {
 public:
  TDataLink() = default;
  // Leaves its data source.
  ~TDataLink() override;

  TDataSource* DataSource() const { return dataSource_; }
  // Raises "The data source of this link cannot be changed" when DataSourceFixed.
  void SetDataSource(TDataSource* value);
  bool DataSourceFixed() const { return dataSourceFixed_; }
  void SetDataSourceFixed(bool value) { dataSourceFixed_ = value; }
  // The data source's data set (nullptr without one).
  TDataSet* DataSet() const;
  // The data source is enabled and its data set open.
  bool Active() const { return active_; }
  // The data set is in edit, insert or key-editing state and the link is not read-only.
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  // Puts the data set into edit state (through the data source's AutoEdit) unless the link
  // is read-only; answers Editing.
  bool Edit();
  // Writes the controls' pending values (UpdateData), guarded against re-entry.
  void UpdateRecord();

  // The window (see the file comment). ActiveRecord is 0 in key editing; setting it makes
  // another record of the window the data set's active one, for painting: callers restore it.
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int value);
  // Records of the window that hold data (up to BufferCount).
  int RecordCount() const;
  // First record of the window in the data set's buffers.
  int FirstRecord() const { return firstRecord_; }
  bool Bof() const;
  bool Eof() const;

  // Called by the data source for each data-set notice.
  void DataEvent(TDataEvent event, intptr_t info);

 protected:
  // The notifications descendants override. The base: DataSetChanged calls
  // RecordChanged(nullptr), DataSetScrolled and LayoutChanged call DataSetChanged, the
  // others do nothing.
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged();
  virtual void DataSetScrolled(int distance);
  virtual void EditingChanged() {}
  // A field asks for the focus; a receiver that takes it sets *field to nullptr.
  virtual void FocusControl(TField** field);
  virtual void LayoutChanged();
  virtual void RecordChanged(TField* field);
  virtual void UpdateData() {}
  // The detail data set behind this link, for circular-link checks (nullptr here).
  virtual TDataSet* GetDetailDataSet() { return nullptr; }

 private:
  friend class TDataSource;
  friend class TDataSet;

  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  void UpdateRange();

  TDataSource* dataSource_ = nullptr;  // not owned; the source lists this link
  bool dataSourceFixed_ = false;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;              // inside UpdateRecord: field changes are not echoed
  int bufferCount_ = 1;
  int firstRecord_ = 0;                // window start in the data set's buffers
};

// The links of detail data sets (the data set notifies them even in block reads).
class TDetailDataLink : public TDataLink {
 public:
  TDataSet* GetDetailDataSet() override { return nullptr; }
};

// The link through which a detail data set follows its master: it resolves the master
// fields named by FieldNames when the master opens and calls OnMasterChange when the
// master's record (or one of those fields) changes and OnMasterDisable when the master
// closes or has no fields.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detailDataSet) : detail_(detailDataSet) {}

  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& value);
  // The master fields, resolved while the link is active.
  const std::vector<TField*>& Fields() const { return fields_; }
  TDataSet* GetDetailDataSet() override { return detail_; }

  TNotifyEvent OnMasterChange;
  TNotifyEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  void DoMasterChange();
  void DoMasterDisable();

  TDataSet* detail_;             // not owned; the data set that follows the master
  std::string fieldNames_;
  std::vector<TField*> fields_;  // not owned; fields of the master data set
};
