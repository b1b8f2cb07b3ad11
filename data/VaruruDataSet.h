// TVARURUDataSet: the class library's data set over one engine cursor, the common base of the
// table and query components. It lays out the record buffers, fills them from the cursor,
// hands edited buffers back to the cursor's insert, modify and delete, turns bookmarks into
// cursor positions, maps the engine's field definitions to the class library's, counts
// records, and carries the filters, searches, key buffers and ranges the table builds on.
//
// Units:
//   VaruruDataSet.cpp      buffers, reading, editing, bookmarks, fields, counts, BLOB access
//   DataSetSearch.cpp      filters, FindFirst..FindLast, Locate, Lookup, key editing, ranges,
//                          the maintenance events' trampolines
//
// Record buffer (every buffer of the data set: active, calc, temporary, old values):
//   OFFSET                 SIZE          FIELD
//        0                 RecordSize    the cursor's record image (DataCursor.h), read and
//                                        written only through the cursor's field operations
//   RecordSize             CalcSize      calc area: per calculated or lookup field at its Offset
//                                        a has-value byte (0 null) and the value
//   RecInfoOfs             4             u32 logical record number (1-based in the active index
//                                        and range); all bits set for a record being inserted
//   RecInfoOfs + 4         1             u8 bookmark flag: 0 current, 1 BOF, 2 EOF, 3 inserted
//   RecInfoOfs + 5         3             reserved
//   BookmarkOfs            BookmarkSize  the active index's key of the record (4 bytes, the
//                                        physical record number, without an index)
// RecInfoOfs = RecordSize + CalcSize, BookmarkOfs = RecInfoOfs + 8. Offsets are computed in
// 32 bits: a record of up to 65,535 bytes, a large calc area and a 4106-byte key can pass
// 65,535 together, and a 16-bit sum would wrap and leave the buffers too small.
//
// Key buffer (six: lookup, range start, range end, current range start, current range end,
// save):
//   0 u8 modified (keys set by the user), 1 u8 exclusive, 2..3 reserved, 4 i32 field count,
//   8 the cursor's record image holding the key field values.
//
// A data set belongs to one thread at a time, as its cursor does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"

class TDataCursor;
class TVARURUBlobStream;

// The maintenance events (published by the table component).
using TSteppedProgressEvent = std::function<void(TObject* sender, const std::string& step, uint16_t percentDone)>;
using TLogEvent = std::function<void(TObject* sender, const std::string& logMessage)>;
using TProgressEvent = std::function<void(TObject* sender, uint16_t percentDone)>;
enum TDataLossCause : uint8_t { dlUnknown = 0, dlKeyViolation = 1 };
using TDataLostEvent = std::function<void(TObject* sender, TDataLossCause cause, const std::string& contextInfo,
                                          bool& continueWork, bool& stopAsking)>;

// How a delimited-text import or export reads and writes its file.
struct TTextTransferOptions {
  char Delimiter = ',';
  std::vector<std::string> Fields;  // empty: every field
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:nn:ss.zzz";
  char DecimalSeparator = '.';
  bool WithHeaders = false;         // the file's first line names the fields
};

// Which events an engine operation reports through.
enum TCursorEventSet : uint8_t {
  ceVerify,          // OnVerifyProgress, OnVerifyLog
  ceRepair,          // OnRepairProgress, OnRepairLog
  ceOptimize,        // OnOptimizeProgress
  ceImport,          // OnImportProgress
  ceExport,          // OnExportProgress
  ceLoadFromStream,  // OnLoadFromStreamProgress
  ceSaveToStream,    // OnSaveToStreamProgress
};

// The engine's field type and subtype as the class library's, and the size the field
// definition is given (the mapping of the data-set layer's field definitions).
void MapEngineFieldType(uint8_t dataType, uint8_t subType, uint16_t size, uint8_t decimals, TFieldType& type,
                        int& fieldSize);

class TVARURUDataSet : public TDataSet {
 public:
  explicit TVARURUDataSet(TComponent* owner);
  ~TVARURUDataSet() override;

  TDataCursor* Handle() const { return handle_.get(); }

  bool AutoDisplayLabels() const { return autoDisplayLabels_; }
  void SetAutoDisplayLabels(bool value);
  bool CopyOnAppend() const { return copyOnAppend_; }
  void SetCopyOnAppend(bool value) { copyOnAppend_ = value; }

  // The layout of the record buffers (see the file comment).
  uint32_t RecInfoOffset() const { return recInfoOfs_; }
  uint32_t BookmarkOffset() const { return bookmarkOfs_; }
  uint32_t RecordBufferSize() const { return recBufSize_; }
  // Buffers are allocated with room for the longest key (an index switch keeps them).
  int GetRecordSize() override;

  // ---- counts and numbers ----
  int GetRecordCount() override;
  virtual int GetExactRecordCount();
  int GetRecNo() override;
  void SetRecNo(int value) override;
  bool IsSequenced() override;
  bool GetCanModify() override;

  // ---- editing ----
  void Post() override;
  void Cancel() override;
  void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) override;
  bool GetFieldData(TField* field, void* buffer) override;
  bool GetFieldData(int fieldNo, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;

  // ---- bookmarks ----
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) override;

  // ---- BLOB fields ----
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  void CloseBlob(TField* field) override;
  int64_t GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) override;
  void SetBlockReadSize(int value) override;

  // ---- searching and filters (DataSetSearch.cpp) ----
  bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) override;
  void SetFilterText(const std::string& value) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(TFilterOptions value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& value) override;

  // Key editing of the lookup key buffer: SetKey enters it, the index fields take the key,
  // GotoKey posts it and moves to the first record at or after the key (false, without a
  // move, when there is none); FindKey does all three for the leading index fields.
  void SetKey();
  bool GotoKey();
  bool FindKey(const std::vector<Variant>& keyValues);
  // The lookup key buffer holds keys set by the user.
  bool KeyModified() const;

  // Key field i (0-based) of the active index: "Field index out of range" outside the key
  // fields, "Cannot access index field '%s'" when the data set has no field for it.
  TField* GetIndexField(int index);
  void SetIndexField(int index, const Variant& value);
  int IndexFieldCount() const { return indexFieldCount_; }
  // The range-start key takes the source fields' values for the leading index fields; the
  // range end the same.
  void SetKeyFields(const std::vector<TField*>& sourceFields);
  // Sets the range of the key buffers on the cursor; false when no cursor or unchanged.
  bool ApplyRange();
  // Removes the cursor's range; false when none was set.
  bool CancelRange();

  // ---- the maintenance events ----
  TSteppedProgressEvent OnVerifyProgress;
  TLogEvent OnVerifyLog;
  TSteppedProgressEvent OnRepairProgress;
  TLogEvent OnRepairLog;
  TSteppedProgressEvent OnUpgradeProgress;
  TLogEvent OnUpgradeLog;
  TProgressEvent OnIndexProgress;
  TProgressEvent OnCopyProgress;
  TProgressEvent OnOptimizeProgress;
  TProgressEvent OnAlterProgress;
  TDataLostEvent OnDataLost;
  TProgressEvent OnImportProgress;
  TProgressEvent OnExportProgress;
  TProgressEvent OnLoadFromStreamProgress;
  TProgressEvent OnSaveToStreamProgress;

  // The transfers the table and query components give their cursors to.
  virtual void ImportTable(const std::string& fileName, const TTextTransferOptions& options) = 0;
  virtual void ExportTable(const std::string& fileName, const TTextTransferOptions& options) = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;

  // The buffer field access works on in the current state; nullptr when none.
  TRecordBuffer GetActiveRecBuf();

  // The BLOB streams handed out on this data set's records. Closing or freeing the data set
  // leaves them reading and writing nothing: their field and record buffer go with it.
  void AddBlobStream(TVARURUBlobStream* stream);
  void RemoveBlobStream(TVARURUBlobStream* stream);

 protected:
  // ---- the record-buffer protocol ----
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool IsCursorOpen() const override;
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
  void InternalCancel() override;
  void InternalRefresh() override;
  void InternalAddRecord(const void* buffer, bool append) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  bool GetIsIndexField(const TField* field) override;
  bool FindRecord(bool restart, bool goForward) override;
  int GetNextRecords() override;
  int GetPriorRecords() override;
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void DoBeforeClose() override;
  void DoBeforeInsert() override;
  void DoOnNewRecord() override;

  // ---- what the descendants supply or use ----
  // The cursor to work on (nullptr here; the table and query components open one).
  virtual TDataCursor* CreateHandle();
  // Closes and frees the cursor unless it belongs to an SQL statement's result.
  virtual void DestroyHandle();
  // One field definition from field fieldNo of the cursor.
  virtual void AddFieldDef(TDataCursor& cursor, uint16_t fieldNo);
  virtual void ClearFieldDefs();
  void SetDisplayLabels();
  void SetFieldOrigins();
  // Selects the index by name and lays the buffers out again for its bookmark size.
  void SwitchToIndex(const std::string& indexName);
  void GetIndexInfo();
  // Posts (true) or cancels (false) the key buffer being edited.
  void PostKeyBuffer(bool commit);
  // The cursor's events for one operation through this data set's events (cleared with
  // none = true).
  void InstallCursorEvents(TDataCursor& cursor, TCursorEventSet events, bool none = false);

 private:
  enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave, kiCount };

  void ComputeLayout();
  size_t AllocationSize() const;
  void BlobsReleased();
  void DetachBlobStreams();
  void EndEditBlobStreams();
  template <typename F>
  int WithWindowReadAhead(F&& fill);
  void AllocateKeyBuffers();
  void InitKeyBuffer(TKeyIndex index);
  uint8_t* KeyImage(TKeyIndex index) { return keyBuffers_[index].data() + 8; }
  // Filters of the cursor for the Filter text and the OnFilterRecord event.
  uint32_t MakeExpressionFilter();
  uint32_t MakeCallbackFilter();
  void ReplaceFilter(uint32_t& handle, uint32_t newHandle);
  void ActivateFilters(bool active);
  void ChangeFilter(const std::string& text, TFilterOptions options);
  static bool FilterCallback(void* userData, TDataCursor* cursor, const uint8_t* record, uint32_t recordNo);
  bool LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
  uint32_t LeadingKeySize(int fieldCount) const;
  bool FilterRecordCounts() const;

  // Cursor event trampolines.
  void CursorSteppedProgress(TDataCursor* sender, const std::string& step, uint16_t percent);
  void CursorLog(TDataCursor* sender, const std::string& line);
  void CursorProgress(TDataCursor* sender, uint16_t percent);
  void CursorDataLost(TDataCursor* sender, uint8_t cause, const std::string& context, bool& proceed,
                      bool& stopAsking);

  std::unique_ptr<TDataCursor> handle_;  // owned unless a statement's result cursor
  uint32_t exprFilter_ = 0;              // the Filter text's filter on the cursor; 0 none
  uint32_t funcFilter_ = 0;              // the OnFilterRecord filter; 0 none
  TRecordBuffer filterBuffer_ = nullptr; // what field access reads in the filter state
  std::vector<uint8_t> filterCopy_;      // a record offered to OnFilterRecord (the engine's is const)
  std::array<uint16_t, 128> indexFieldMap_{};  // key field numbers of the active index
  bool caseInsIndex_ = false;
  bool canModify_ = false;
  std::vector<uint8_t> oldValueBuffer_;  // a whole record buffer: the record before editing
  std::array<std::vector<uint8_t>, kiCount> keyBuffers_;  // each RecordSize + 8 bytes
  TKeyIndex keyBuffer_ = kiLookup;       // the key buffer being edited
  int indexFieldCount_ = 0;
  uint32_t recordSize_ = 0;              // the cursor's record size
  uint32_t bookmarkOfs_ = 0;
  uint32_t recInfoOfs_ = 0;
  uint32_t recBufSize_ = 0;
  bool autoDisplayLabels_ = false;
  bool copyOnAppend_ = false;
  TBookmark appendSource_;               // with CopyOnAppend: the record shown when Insert began
  int32_t readAheadCount_ = 1;
  TCursorEventSet activeEvents_ = ceVerify;  // the events the cursor's trampolines reach
  bool eventsInstalled_ = false;
  std::vector<TVARURUBlobStream*> blobStreams_;  // not owned; each removes itself when freed
};
