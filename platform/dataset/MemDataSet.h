// TMemDataSet: a data set whose records live in memory, built on the record-buffer protocol
// of TDataSet. Its store is made from FieldDefs (or, without definitions, from the
// persistent data fields) and keeps its records while the data set is closed and opened
// again. It supports every data type of the field classes, BLOB streams, calculated and
// lookup fields, bookmarks, Filter texts (MemFilter.h) and OnFilterRecord, Locate and Lookup,
// FindFirst/FindNext, auto-increment fields, and following a master through MasterSource
// and MasterFields.
//
// Records stay in the order they were inserted (Insert places a record before the active
// one, Append at the end). Appending, going to a bookmark and, without a filter or a master,
// record numbers and counts take constant time; searches, and numbers and counts through a
// filter or a master, walk the records.
//
// Record buffer (one per window slot, plus two of its own):
//
//   OFFSET                 SIZE             CONTENT
//   0                      RecordDataSize   the record: for each field definition, in order, a
//                                           has-value byte (0 = null) and its native value
//                                           (Field.h), nothing more for a BLOB
//   RecordDataSize         CalcFieldsSize   the calc area (a has-value byte and the value of each
//                                           calculated or lookup field at its Offset)
//   RecordDataSize + Calc  4                the bookmark: the record's id, u32 little-endian
//                                           (ids are never reused)
//   ... + 4                1                the bookmark flag (TBookmarkFlag)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSource.h"

class TMemFilter;

class TMemDataSet : public TDataSet {
 public:
  explicit TMemDataSet(TComponent* owner);
  ~TMemDataSet() override;

  // Makes an empty store from FieldDefs (or the persistent data fields) and opens.
  void CreateDataSet();
  // Deletes every record.
  void EmptyDataSet();
  // A read-only data set refuses edit, insert and delete.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);

  // Master-detail: with MasterSource and MasterFields set, only the records whose
  // DetailFields (by default the fields named like MasterFields) equal the master's current
  // values are visible, and a new record takes those values. The link applies as soon as
  // both are set, so DetailFields is set first when the names differ.
  TDataSource* MasterSource() const { return masterLink_->DataSource(); }
  // Raises "Circular data links are not allowed" when the source follows this data set.
  void SetMasterSource(TDataSource* value);
  const std::string& MasterFields() const { return masterLink_->FieldNames(); }
  void SetMasterFields(const std::string& value) { masterLink_->SetFieldNames(value); }
  const std::string& DetailFields() const { return detailFields_; }
  void SetDetailFields(const std::string& value);

  // ---- TDataSet ----
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int value) override;
  bool GetCanModify() override { return !readOnly_; }
  int GetRecordSize() override { return recordDataSize_; }
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) override;
  // Key values compare as the fields' values: texts by bytes (ignoring the case of single-byte
  // letters with loCaseInsensitive, as prefixes with loPartialKey), others by value.
  bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) override;
  bool GetFieldData(TField* field, void* buffer) override;
  bool GetFieldData(int fieldNo, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  void SetFilterText(const std::string& value) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(TFilterOptions value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& value) override;
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) override;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool IsCursorOpen() const override { return opened_; }
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalCancel() override;
  void InternalAddRecord(const void* buffer, bool append) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  bool FindRecord(bool restart, bool goForward) override;
  TDataSource* GetDataSource() override { return masterLink_->DataSource(); }
  void DoOnNewRecord() override;
  void DoBeforeClose() override;

 private:
  class TBlobStream;
  friend class TBlobStream;

  struct TFieldSlot {
    int FieldNo = 0;      // the definition's field number
    TFieldType DataType = ftUnknown;
    int Offset = 0;       // of the has-value byte in the record data
    int DataSize = 0;     // bytes of the value after it
    int BlobIndex = -1;   // index into a record's BLOBs, -1 for other types
  };
  struct TMemRecord {
    uint32_t Id = 0;                  // the record's bookmark
    std::vector<uint8_t> Data;        // recordDataSize_ bytes
    std::vector<std::string> Blobs;   // one per BLOB field
  };

  void BuildStore();
  const TFieldSlot* SlotOfFieldNo(int fieldNo) const;
  TRecordBuffer GetActiveRecBuf() const;
  uint32_t BufferId(TRecordBuffer buffer) const;
  int IndexOfId(uint32_t id) const;
  int IndexOfBuffer(TRecordBuffer buffer) const;
  // Every change of records_ goes through these three, which keep positions_ true.
  void InsertRecordAt(int position, std::unique_ptr<TMemRecord> record);
  void EraseRecordAt(int index);
  void ClearRecords();
  // Whether every record is visible (no master range, no active filter): then a record's
  // number is its index plus one.
  bool AllVisible() const { return !rangeActive_ && !FilterActive(false); }
  // Fills buffer from record index and answers whether it is visible: in the master's
  // range and (when filtered, or when filter is forced) accepted by the filter. Calculated
  // fields are computed when asked and whenever a filter runs; counting and numbering do
  // without them, so that OnCalcFields may count records.
  bool LoadRecord(int index, TRecordBuffer buffer, bool forceFilter, bool calculate = true);
  bool FilterActive(bool forceFilter) const;
  bool InRange(TRecordBuffer buffer);
  bool FilterAccepts(TRecordBuffer buffer);
  // Runs test with the fields reading buffer (dsFilter); restores the state and the filter
  // buffer afterwards, also when test raises.
  template <typename F>
  auto InFilterState(TRecordBuffer buffer, F&& test) -> decltype(test());
  bool RecordMatches(TRecordBuffer buffer, const std::vector<TField*>& fields, const std::vector<Variant>& values,
                     TLocateOptions options);
  // The first visible record whose fields match; -1 when none.
  int FindMatch(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
  void MasterChanged();
  void MasterDisabled();
  void ApplyMasterRange();
  void CompileFilter(const std::string& text);
  void RefreshAfterFilterChange();
  std::shared_ptr<std::string> EditBlob(int blobIndex);
  void FillAutoIncrements(TRecordBuffer buffer);

  // Store: lives while the component lives, also while closed.
  std::vector<TFieldSlot> slots_;                   // one per field definition
  std::vector<std::string> storeSignature_;         // the definitions the store was made for
  std::vector<std::unique_ptr<TMemRecord>> records_;
  // Record id to its index in records_. An entry is either right or points at a record of
  // another id (an insert or delete moved it); the records before positionsValid_ all have
  // right entries, so a miss re-derives only the records from there on.
  mutable std::unordered_map<uint32_t, int> positions_;
  mutable size_t positionsValid_ = 0;
  uint32_t nextId_ = 1;
  std::vector<int64_t> autoIncNext_;                // per slot: next auto-increment value
  int recordDataSize_ = 0;
  int blobCount_ = 0;
  bool storeMade_ = false;

  // Cursor and buffers: valid while open.
  bool opened_ = false;
  bool readOnly_ = false;
  int cursor_ = -1;                 // record index; -1 before the first, size() after the last
  int calcOffset_ = 0;              // of the calc area in a record buffer
  int infoOffset_ = 0;              // of the bookmark in a record buffer
  int bufferSize_ = 0;
  TRecordBuffer oldBuffer_ = nullptr;     // the record as it was when editing began
  TRecordBuffer filterBuffer_ = nullptr;  // the buffer the filter state reads (not owned)
  // BLOBs of the record being edited or inserted; shared with the BLOB streams on them, so
  // that a stream kept past the end of the edit writes into a detached copy.
  std::vector<std::shared_ptr<std::string>> editBlobs_;
  bool editing_ = false;                  // editBlobs_ and oldBuffer_ belong to an edit
  uint64_t editGeneration_ = 0;           // counts edits begun and ended; streams check it

  std::unique_ptr<TMemFilter> filter_;    // compiled Filter text; nullptr when empty
  std::unique_ptr<TMasterDataLink> masterLink_;
  std::string detailFields_;
  bool rangeActive_ = false;
  std::vector<TField*> rangeFields_;      // this data set's fields that follow the master
  std::vector<Variant> rangeValues_;      // the master's values they must equal
};
