// TDataSet: the class library's data set. It owns the state machine (browse, edit, insert,
// key editing and the temporary states), a window of record buffers around the active
// record, navigation, editing with its before/after and error events, calculated and lookup
// fields, bookmarks, filters, searching, master-detail links and the notices that keep data
// sources, data links and their controls in step. What a record is and where records live is
// left to descendants through the record-buffer protocol below.
//
// Record-buffer protocol. A descendant allocates its own record buffers (AllocRecordBuffer)
// with a layout of its choosing that holds, besides the record's data, the calc area
// (CalcFieldsSize bytes; a calculated or lookup field keeps a has-value byte and its value
// at its Offset there), a bookmark flag and the bookmark (BookmarkSize bytes). It fills a
// buffer in GetRecord (gmCurrent/gmNext/gmPrior from its cursor, answering grOK, grBOF,
// grEOF or grError) and computes the calculated fields with GetCalcFields; it moves its
// cursor in InternalFirst, InternalLast, InternalSetToRecord and InternalGotoBookmark; it
// stores records in InternalPost (the base checks required fields), InternalDelete and
// InternalAddRecord; and it copies field values in GetFieldData/SetFieldData, choosing the
// buffer by State (ActiveBuffer, CalcBuffer, TempBuffer or a buffer of its own).
//
// The buffer window. Buffers(0 .. BufferedRecordCount()-1) hold consecutive records, the
// active one at ActiveRecord(); BufferCount is the largest window any data link asks for
// (at least 1); the buffer after the last record is TempBuffer. The cursor of the descendant
// stands on the record of buffer CurrentRecord(), or -1 when unknown (CursorPosChanged);
// UpdateCursorPos brings it back to the active record.
//
// A data set belongs to one thread at a time (the user-interface thread); nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/Classes.h"
#include "platform/classlib/Streams.h"
#include "platform/classlib/StringList.h"
#include "platform/classlib/Variants.h"
#include "platform/dataset/DBCommon.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/FieldDefs.h"

using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
// An error of Post, Edit or Delete: the handler chooses to raise it (daFail, the default),
// abort silently (daAbort) or retry the operation (daRetry).
using TDataSetErrorEvent = std::function<void(TDataSet* dataSet, EDatabaseError& error, TDataAction& action)>;
// A record offered to the filter: leave accept true to show it.
using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  // Detaches its data sources, destroys the fields it created and releases the persistent
  // ones. The protocol's overrides are gone by then, so a descendant's destructor begins
  // with Destroying() and Close() (handing a failure to InternalHandleException).
  ~TDataSet() override;

  // ---- opening and state ----
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  // While the component is loading, only remembers the value (Loaded opens).
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  // A data field changed since edit or insert began.
  bool Modified() const { return modified_; }
  // The fields were created by the data set at open (no persistent fields).
  bool DefaultFields() const { return defaultFields_; }
  void CheckActive() const;
  void CheckInactive() const;

  // Holds back the notices to data sources (nested); EnableControls sends what is due:
  // the state when it changed, then one data-set change (or layout change) notice.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ != 0; }

  // ---- navigation ----
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves by distance records (posting or cancelling a pending edit first); answers the
  // records actually moved, negative backward.
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return activeRecord_ >= bufferedRecords_; }
  void Refresh();
  // The number of records (-1 when the data set cannot tell); descendants answer it.
  virtual int GetRecordCount();
  int RecordCount() { return GetRecordCount(); }
  // The active record's number from 1 (-1 when unknown); setting moves there.
  virtual int GetRecNo();
  virtual void SetRecNo(int value);
  int RecNo() { return GetRecNo(); }
  // Whether record numbers and counts are exact.
  virtual bool IsSequenced();
  virtual bool IsUniDirectional() const { return false; }
  // Whether the data set accepts edits at all.
  virtual bool GetCanModify();
  bool CanModify() { return GetCanModify(); }
  virtual int GetRecordSize();
  int RecordSize() { return GetRecordSize(); }

  // ---- editing ----
  // Begins editing the active record (inserting when the data set is empty).
  void Edit();
  // A new record before the active one / after the last one, in insert state.
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Insert or Append, then the values into the fields in order (Empty leaves a field as it
  // is, Null clears it), then Post.
  void InsertRecord(std::initializer_list<Variant> values);
  void AppendRecord(std::initializer_list<Variant> values);
  // The values into the fields in order, in edit or insert state.
  void SetFields(std::initializer_list<Variant> values);
  // Every field of the active record back to its initial value.
  void ClearFields();
  // Asks the controls to write their pending values (deUpdateRecord).
  void UpdateRecord();
  // Posts a modified edit, cancels an unmodified one, posts key editing.
  void CheckBrowseMode();
  // Positions the descendant's cursor on the active record.
  void UpdateCursorPos();
  // Forgets where the descendant's cursor stands.
  void CursorPosChanged() { currentRecord_ = -1; }
  // Re-reads the buffers around the current record (see TResyncMode).
  void Resync(TResyncMode mode);

  // ---- fields ----
  TFields* Fields() const { return fields_.get(); }
  TFieldDefs* FieldDefs() const { return fieldDefs_.get(); }
  int FieldCount() const { return fields_->Count(); }
  TField* FieldByName(std::string_view name) const { return fields_->FieldByName(name); }
  TField* FindField(std::string_view name) const { return fields_->FindField(name); }
  TField* FieldByNumber(int fieldNo) const { return fields_->FieldByNumber(fieldNo); }
  // The fields named in a ";"-separated list; raises the field-not-found error for a name
  // the data set lacks.
  void GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const;
  void GetFieldNames(TStrings& list) const;
  // One field's value, or a variant array of the values of several ";"-separated fields.
  Variant FieldValues(std::string_view fieldNames) const;
  void SetFieldValues(std::string_view fieldNames, const Variant& value);
  // Fills FieldDefs from the store (through the descendant's InternalInitFieldDefs).
  virtual void InitFieldDefs();
  // Re-reads index definitions; nothing here (data sets with indexes override it).
  virtual void UpdateIndexDefs() {}
  // Bytes of the calc area of a record buffer.
  int CalcFieldsSize() const { return calcFieldsSize_; }
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }

  // Field data transfer (called by the fields): copy the native form of the field's value
  // into buffer (nullptr: only the null test) and answer whether it is not null; store a
  // value (nullptr: null). The base answers false and refuses the write.
  virtual bool GetFieldData(TField* field, void* buffer);
  virtual bool GetFieldData(int fieldNo, void* buffer);
  virtual void SetFieldData(TField* field, const void* buffer);
  // A field's value as another state sees it (old, new, current values).
  virtual Variant GetStateFieldValue(TDataSetState state, TField* field);
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);

  // ---- bookmarks ----
  // The active record's bookmark (empty when none is available).
  TBookmark GetBookmark();
  // Moves to the bookmarked record (nothing for an empty bookmark); raises "Invalid
  // bookmark" for one of the wrong size.
  void GotoBookmark(const TBookmark& bookmark);
  void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1 as the first bookmark's record comes before, is, or comes after the second's.
  virtual int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2);
  TBookmarkStr Bookmark() { return GetBookmark(); }
  void SetBookmark(const TBookmarkStr& value) { GotoBookmark(value); }
  // The active record is a stored record (browse, edit or block read, not empty).
  bool BookmarkAvailable();
  int BookmarkSize() const { return bookmarkSize_; }

  // ---- searching ----
  // Moves to the first record whose key fields hold the values; false (and no move) when
  // none. The base finds nothing.
  virtual bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
  // The result fields' values of the first matching record, without moving; Null when none.
  virtual Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields);
  // Searches through the filter (Filter and OnFilterRecord) even when Filtered is false.
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }

  // ---- filters ----
  const std::string& Filter() const { return filterText_; }
  virtual void SetFilterText(const std::string& value);
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions value);
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& value);

  // ---- BLOB fields ----
  // A stream on the BLOB field of the active record (the caller owns it). The base raises
  // "Operation not supported".
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // Releases what the data set holds for a BLOB field of the active record.
  virtual void CloseBlob(TField* field);
  // The whole contents of the BLOB field with that number on the active record, into
  // buffer (grown when shorter); answers the size (0 without such a field or record).
  virtual int64_t GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer);

  // ---- block reads ----
  // Above 0: the data set enters dsBlockRead, where moves notify only detail data sets;
  // 0 returns to browse and refreshes the controls.
  int BlockReadSize() const { return blockReadSize_; }
  virtual void SetBlockReadSize(int value);

  // ---- master-detail ----
  // The data source of the master this data set follows (nullptr here).
  TDataSource* DataSource() { return GetDataSource(); }
  // The master's fields and this data set's fields that link them (nothing here).
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
  // Whether the data source lies upstream of this data set (it or its masters follow it).
  bool IsLinkedTo(TDataSource* dataSource);

  // Sends a notice to the data sources (and through them to the data links); see
  // TDataEvent for the Info of each.
  virtual void DataEvent(TDataEvent event, intptr_t info);

  // ---- events ----
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

 protected:
  // ---- the record-buffer protocol ----
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  // Frees the buffer and sets it to nullptr.
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // InternalInitRecord, ClearCalcFields, then the bfInserted flag.
  virtual void InitRecord(TRecordBuffer buffer);
  // Empties the calc area; nothing here.
  virtual void ClearCalcFields(TRecordBuffer buffer);
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer);
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value);
  // Copy BookmarkSize bytes out of / into the buffer's bookmark.
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data);
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data);
  // Positions the cursor on a bookmark of BookmarkSize bytes.
  virtual void InternalGotoBookmark(const void* bookmark);
  // Stores the active buffer; the base raises "Field '%s' must have a value" for a
  // required data field that is null.
  virtual void InternalPost();
  virtual void InternalDelete();
  virtual void InternalEdit();
  virtual void InternalInsert();
  virtual void InternalCancel();
  virtual void InternalRefresh();
  // Adds the record in buffer directly (at the end when append, else before the current
  // record). The base raises "Operation not supported"; the layer does not call it.
  virtual void InternalAddRecord(const void* buffer, bool append);
  // Hands the exception being handled to the application's exception handler.
  virtual void InternalHandleException();
  // Copies the current record into buffer; false when there is none. The base answers false.
  virtual bool GetCurrentRecord(TRecordBuffer buffer);
  virtual bool GetIsIndexField(const TField* field);
  virtual bool FindRecord(bool restart, bool goForward);
  virtual TDataSource* GetDataSource() { return nullptr; }
  // Recomputes internal-calc fields; nothing here.
  virtual void RefreshInternalCalcFields(TRecordBuffer buffer);
  // The step of Next in block-read mode; the base moves by one.
  virtual void BlockReadNext();

  // ---- opening machinery ----
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  void DoInternalOpen();
  // Creates a field for each field definition not marked hidden (owned by the data set).
  virtual void CreateFields();
  virtual void DestroyFields();
  // Binds every field to its field definition (field number, size and type checks) and
  // lays out the calc area; unbinds with false.
  virtual void BindFields(bool binding);
  bool InternalCalcFieldsPresent() const { return internalCalcFields_; }

  // ---- events, overridable ----
  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  virtual void DoBeforeRefresh();
  virtual void DoAfterRefresh();
  virtual void DoOnCalcFields();
  virtual void DoOnNewRecord();

  // ---- state machinery ----
  void SetState(TDataSetState value);
  // Enters a temporary state (with the notices held back); RestoreState returns.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void SetModified(bool value) { modified_ = value; }
  void SetFound(bool value) { found_ = value; }
  void SetBookmarkSize(int value) { bookmarkSize_ = value; }
  // Runs the operation with the cursor on the active record; an EDatabaseError goes to the
  // error event, which may retry it.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);
  // Lets BLOB fields drop what they cached for the active record.
  void FreeFieldBuffers();
  // Computes calculated and lookup fields of the buffer in dsCalcFields (when there are any).
  void GetCalcFields(TRecordBuffer buffer);
  // Clears the calc area, computes lookup fields, then OnCalcFields; CalcBuffer is buffer.
  virtual void CalculateFields(TRecordBuffer buffer);

  // ---- the buffer window ----
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer TempBuffer() const;
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  TRecordBuffer Buffers(int index) const;
  int BufferCount() const { return bufferCount_; }
  int BufferedRecordCount() const { return bufferedRecords_; }
  int ActiveRecord() const { return activeRecord_; }
  int CurrentRecord() const { return currentRecord_; }
  // Fill the window after / before the records held; answer the records read.
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  virtual bool GetNextRecord();
  virtual bool GetPriorRecord();
  void ClearBuffers();
  void ActivateBuffers();
  // Positions the cursor on the record of buffer index (by its bookmark flag).
  void SetCurrentRecord(int index);
  // The window size the data links need.
  void UpdateBufferCount();
  void SetBufferCount(int value);

  void Loaded() override;
  // Its fields owned by root, written in stored layouts as children of the data set.
  void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) override;

 private:
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;

  void BeginInsertAppend();
  void EndInsertAppend();
  void MoveBuffer(int curIndex, int newIndex);
  void AdjustFirstRecord(int delta);
  void NotifyDetails(TDataEvent event, intptr_t info);
  void AddDataSource(TDataSource* dataSource);
  void RemoveDataSource(TDataSource* dataSource);
  void ResizeBufferList(int count);
  void CheckCanModify();
  void CheckRequiredFields();

  TDataSetState state_ = dsInactive;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  bool defaultFields_ = false;
  bool internalOpenComplete_ = false;
  bool streamedActive_ = false;           // Active was set while loading
  bool autoCalcFields_ = true;
  bool internalCalcFields_ = false;       // some field is of kind internal-calc
  int calcFieldsSize_ = 0;
  int bookmarkSize_ = 0;
  int blockReadSize_ = 0;
  int disableCount_ = 0;                  // DisableControls and temporary states
  TDataSetState disableState_ = dsInactive;   // state when controls were disabled
  TDataEvent enableEvent_ = deDataSetChange;  // notice EnableControls sends
  std::unique_ptr<TFields> fields_;
  std::unique_ptr<TFieldDefs> fieldDefs_;
  std::vector<TDataSource*> dataSources_;  // not owned; each refers back to this data set

  // The window: buffers_ has bufferCount_ + 1 entries, each allocated by the descendant;
  // buffers_[0 .. bufferedRecords_-1] hold records, buffers_[bufferedRecords_] is TempBuffer.
  std::vector<TRecordBuffer> buffers_;
  int bufferCount_ = 0;
  int bufferedRecords_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  TRecordBuffer calcBuffer_ = nullptr;    // the buffer whose calc fields are being computed

  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;
};
