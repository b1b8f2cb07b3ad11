// TDataSet: opening and closing, fields and their binding, notices to data sources,
// controls disabling, filters, bookmarks, searching and the protocol's defaults. Navigation
// and the buffer window are in DataSetBuffers.cpp, editing in DataSetEditing.cpp.
#include "platform/dataset/DataSet.h"

#include <algorithm>

#include "platform/classlib/AppHooks.h"
#include "platform/dataset/DataSetClasses.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/FieldTypes.h"

namespace {

// Field types whose native forms are the same, so that a field of one may show a field
// definition of the other.
int NativeGroup(TFieldType type) {
  // Types that share a number are interchangeable in BindFields: an ftInteger field accepts an
  // ftAutoInc definition, both being 2.
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
      return 1;
    case ftInteger:
    case ftAutoInc:
      return 2;
    case ftFloat:
    case ftCurrency:
      return 3;
    case ftBytes:
    case ftVarBytes:
      return 4;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return 5;
    default:
      // Other types match only themselves; adding 100 keeps their numbers clear of groups 1 to 5.
      return 100 + static_cast<int>(type);
  }
}

}  // namespace

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner), fields_(std::make_unique<TFields>(this)), fieldDefs_(std::make_unique<TFieldDefs>(this)) {
  RegisterDataSetClasses();
}

TDataSet::~TDataSet() {
  Destroying();
  // A descendant closes the data set in its own destructor: the protocol's operations are
  // gone by now. What remains is this layer's own bookkeeping.
  std::vector<TDataSource*> sources;
  // The member list is emptied before the sources are told, so a notice sent from one of their
  // handlers finds no source to reach.
  sources.swap(dataSources_);
  for (TDataSource* source : sources) {
    source->dataSet_ = nullptr;
    try {
      source->UpdateState();
    } catch (...) {
      ApplicationHandleException(this);  // as in closing: reported, and the data set goes
    }
  }
  // Taking the list away and clearing each back pointer before the delete keeps a dying field from
  // reaching into this half-destroyed data set. Fields with another owner are only detached and
  // stay alive.
  std::vector<TField*> fields = fields_->list_;
  fields_->list_.clear();
  for (TField* f : fields) {
    f->dataSet_ = nullptr;
    f->fieldNo_ = 0;
    if (f->Owner() == this) delete f;
  }
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(SDataSetOpen, this);
}

// ---- opening and closing ----

void TDataSet::SetActive(bool value) {
  if (ComponentState().Contains(csLoading) || ComponentState().Contains(csReading)) {
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    // Stands outside the try block: an exception from BeforeOpen stops the opening before there is
    // a cursor to undo.
    DoBeforeOpen();
    try {
      OpenCursor(false);
    } catch (...) {
      try {
        // This also runs after a half-finished open, so a descendant's InternalClose has to cope
        // with an InternalOpen that failed partway.
        CloseCursor();
      } catch (...) {
        // The open failed; a failure while undoing it must not hide why.
      }
      throw;
    }
    // The state changes only once the cursor is open and the window is sized, because SetState
    // notifies the data sources at once.
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    const bool destroying = ComponentState().Contains(csDestroying);
    if (!destroying) DoBeforeClose();
    if (destroying) {
      // Going away, the data set closes whatever its links answer: a detail that cannot post
      // its pending record is reported, and the cursor and buffers are freed all the same.
      try {
        // SetState assigns the state before it notifies, so the data set is already inactive when
        // a link throws here.
        SetState(dsInactive);
      } catch (...) {
        InternalHandleException();
      }
    } else {
      SetState(dsInactive);
    }
    CloseCursor();
    if (!destroying) DoAfterClose();
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  // A query for definitions leaves the buffers, bof_ and internalOpenComplete_ alone; only a real
  // open goes through DoInternalOpen.
  if (infoQuery) {
    InternalInitFieldDefs();
  } else {
    DoInternalOpen();
  }
}

void TDataSet::DoInternalOpen() {
  // Must be settled before InternalOpen, where a descendant may create the default fields.
  // Afterwards the count would no longer be 0 and they would pass for persistent ones.
  defaultFields_ = fields_->Count() == 0;
  InternalOpen();
  internalOpenComplete_ = true;
  // The window is sized only after InternalOpen, which lets the descendant settle its record
  // layout first.
  UpdateBufferCount();
  bof_ = true;
}

void TDataSet::CloseCursor() {
  blockReadSize_ = 0;
  internalOpenComplete_ = false;
  // Field caches and record buffers go before InternalClose, while the descendant still has what
  // it needs to free them.
  FreeFieldBuffers();
  ClearBuffers();
  ResizeBufferList(0);
  bufferCount_ = 0;
  calcBuffer_ = nullptr;
  InternalClose();
  // Reset after InternalClose, so that a descendant can still ask there whether the fields were
  // made at open and should be destroyed.
  defaultFields_ = false;
}

void TDataSet::InitFieldDefs() {
  // An open cursor can answer directly. Otherwise CloseCursor follows the query although this
  // class's OpenCursor(true) never called InternalOpen, so InternalClose must work without it.
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    try {
      CloseCursor();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  CloseCursor();
}

void TDataSet::Loaded() {
  // The inherited call comes first: while csLoading or csReading is set, SetActive would merely
  // remember the value again.
  TComponent::Loaded();
  if (streamedActive_) {
    // Cleared before the attempt, so that a failed open is not repeated by a later call.
    streamedActive_ = false;
    try {
      SetActive(true);
    } catch (...) {
      // In the designer a failed open is reported and the component stays loaded but closed;
      // elsewhere the exception goes on to the caller.
      if (!ComponentState().Contains(csDesigning)) throw;
      InternalHandleException();
    }
  }
}

void TDataSet::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) {
  if (defaultFields_) return;  // made at open from the definitions: not part of a layout
  // The loop runs over a copy, so a proc that changes the field list does not upset the iteration.
  const std::vector<TField*> fields = fields_->list_;
  for (TField* f : fields) {
    if (f->Owner() == root) proc(f);
  }
}

// ---- fields ----

void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_->Count(); ++i) {
    TFieldDef* def = fieldDefs_->Items(i);
    // A skipped definition stays in FieldDefs, so the column is still described there although no
    // field is made for it.
    if (def->DataType() == ftUnknown || def->Attributes().Contains(faHiddenCol)) continue;
    def->CreateField(this);
  }
}

void TDataSet::DestroyFields() { fields_->Clear(); }

void TDataSet::BindFields(bool binding) {
  // Both results are rebuilt from nothing on every call: binding again does not add to the earlier
  // layout, and unbinding leaves an empty calc area.
  calcFieldsSize_ = 0;
  internalCalcFields_ = false;
  for (TField* f : fields_->list_) {
    if (!binding) {
      f->Bind(false);
      f->fieldNo_ = 0;
      f->offset_ = 0;
      continue;
    }
    const TFieldKind kind = f->FieldKind();
    if (kind == fkCalculated || kind == fkLookup || kind == fkAggregate) {
      // These values live in the calc area, in one fixed slot each, which rules out BLOBs and
      // fields without a data size.
      if (f->IsBlob() || f->DataSize() <= 0) DatabaseErrorFmt(SCalcFieldNotAllowed, {f->DisplayName()}, this);
      if (kind == fkLookup) {
        if (f->LookupDataSet() == nullptr || f->KeyFields().empty() || f->LookupKeyFields().empty() ||
            f->LookupResultField().empty()) {
          DatabaseErrorFmt(SLookupInfoError, {f->DisplayName()}, this);
        }
        if (f->LookupDataSet() == this) DatabaseError(SCircularDataLink, this);
        // The list itself is not used. GetFieldList is called so that a key name this data set
        // lacks raises its error while binding and not at the first lookup.
        std::vector<TField*> keys;
        GetFieldList(keys, f->KeyFields());
      }
      // -1 marks a field that has no field definition behind it; 0 is the number of an unbound
      // field.
      f->fieldNo_ = -1;
      f->offset_ = calcFieldsSize_;
      // The extra byte is the has-value flag. Two fields of 4 and 8 bytes get offsets 0 and 5, and
      // the area ends up 14 bytes long.
      calcFieldsSize_ += f->DataSize() + 1;
    } else {
      // Data and internal-calc fields both need a definition of the same name. The qualified call
      // picks the base class's Find, whose null answer becomes this layer's own error below.
      auto* def = static_cast<TFieldDef*>(fieldDefs_->TDefCollection::Find(f->FieldName()));
      if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {f->DisplayName()}, this);
      if (NativeGroup(f->DataType()) != NativeGroup(def->DataType())) {
        DatabaseErrorFmt(SFieldTypeMismatch, {f->DisplayName(), FieldTypeName(f->DataType()), FieldTypeName(def->DataType())},
                         this);
      }
      if (f->HasSize() && !f->IsBlob() && f->Size() != def->Size()) {
        DatabaseErrorFmt(SFieldSizeMismatch,
                         {f->DisplayName(), std::to_string(f->Size()), std::to_string(def->Size())}, this);
      }
      // The descendant copies DataSize bytes between the field and its record slot, which
      // it sized from the definition: the two must agree.
      const int native = NativeDataSize(def->DataType(), def->Size());
      if (!f->IsBlob() && native != f->DataSize()) {
        DatabaseErrorFmt(SFieldSizeMismatch, {f->DisplayName(), std::to_string(f->DataSize()), std::to_string(native)},
                         this);
      }
      // One such definition is enough to make DataEvent refresh the internal-calc fields whenever
      // a data field changes.
      if (def->InternalCalcField()) internalCalcFields_ = true;
      f->fieldNo_ = def->FieldNo();
      f->offset_ = 0;
    }
    // A failed check throws out of the loop, so fields before the offending one are already bound
    // and those after it have not been touched.
    f->Bind(true);
  }
}

void TDataSet::GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const {
  list.clear();
  // An unknown name throws partway, with the fields found before it already in the list.
  for (const std::string& name : SplitFieldNames(fieldNames)) list.push_back(FieldByName(name));
}

void TDataSet::GetFieldNames(TStrings& list) const {
  if (fields_->Count() > 0) {
    fields_->GetFieldNames(list);
  } else {
    fieldDefs_->GetItemNames(list);
  }
}

Variant TDataSet::FieldValues(std::string_view fieldNames) const {
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  if (list.size() == 1) return list[0]->Value();
  // The bounds are inclusive: three names give 0 to 2.
  Variant values = VarArrayCreate({0, static_cast<int>(list.size()) - 1}, varVariant);
  for (size_t i = 0; i < list.size(); ++i) values.PutElement(static_cast<int>(i), list[i]->Value());
  return values;
}

void TDataSet::SetFieldValues(std::string_view fieldNames, const Variant& value) {
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  // A single field takes the value as it stands, even an array. Several fields need an array with
  // exactly one element for each, which is checked before the first field is changed.
  if (list.size() == 1) {
    list[0]->SetValue(value);
    return;
  }
  if (!value.IsArray() || value.ElementCount() != static_cast<int>(list.size())) {
    DatabaseError(SLocateValueCount, this);
  }
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetValue(value.ElementAt(static_cast<int>(i)));
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  // The state has to be restored on both paths below; otherwise the data set would stay in the
  // temporary state with its notices held back.
  const TDataSetState saved = SetTempState(state);
  Variant value;
  try {
    value = field->Value();
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return value;
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  // Data sources hear nothing of this write, since the notices are held back. A deFieldChange sent
  // meanwhile still sets modified_ for a data field.
  const TDataSetState saved = SetTempState(state);
  try {
    field->SetValue(value);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

bool TDataSet::GetFieldData(TField* /*field*/, void* /*buffer*/) { return false; }

bool TDataSet::GetFieldData(int /*fieldNo*/, void* /*buffer*/) { return false; }

// A descendant that accepts edits must override this; without an override every field write ends
// in an error.
void TDataSet::SetFieldData(TField* /*field*/, const void* /*buffer*/) { DatabaseError(SNotEditing, this); }

// ---- notices ----

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  switch (event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(info);
      const TFieldKind kind = field->FieldKind();
      // Calculated and lookup values are derived from others, so a change to them does not mark
      // the record as modified.
      if (kind == fkData || kind == fkInternalCalc) modified_ = true;
      // Key values are search input and not record contents, so in dsSetKey neither the
      // calculations nor the field's Change run.
      if (state_ != dsSetKey) {
        // The order matters: internally calculated fields first, then calculated and lookup
        // fields, and Change last, so that code reacting to the change finds the derived values up
        // to date.
        if (internalCalcFields_ && kind == fkData) RefreshInternalCalcFields(ActiveBuffer());
        if (calcFieldsSize_ != 0 && autoCalcFields_ && kind == fkData) CalculateFields(ActiveBuffer());
        field->Change();
      }
      break;
    }
    case dePropertyChange:
      fieldDefs_->SetUpdated(false);
      break;
    default:
      break;
  }
  if (!ControlsDisabled() && state_ != dsBlockRead) {
    // Handlers may add or remove sources, hence the copy. A source that has gone is only compared
    // by address and not called.
    const std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* source : sources) {
      // A handler may detach a data source while it is told.
      if (std::find(dataSources_.begin(), dataSources_.end(), source) != dataSources_.end()) {
        source->DataEvent(event, info);
      }
    }
    return;
  }
  // Held-back notices are not queued. What remains of them is this: closing or a layout change
  // upgrades the notice that EnableControls will send from deDataSetChange to deLayoutChange.
  if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) enableEvent_ = deLayoutChange;
  // Detail data sets must follow the master during block reads, although the other links are not
  // told.
  if (state_ == dsBlockRead && !ControlsDisabled()) NotifyDetails(event, info);
}

void TDataSet::NotifyDetails(TDataEvent event, intptr_t info) {
  const std::vector<TDataSource*> sources = dataSources_;
  for (TDataSource* source : sources) {
    if (std::find(dataSources_.begin(), dataSources_.end(), source) != dataSources_.end()) {
      source->NotifyDetailLinks(event, info);
    }
  }
}

void TDataSet::DisableControls() {
  // Only the outermost call records the state, so that EnableControls compares with what held
  // before the whole nested block.
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = deDataSetChange;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  // A surplus call is ignored and cannot drive the count below 0.
  if (disableCount_ == 0) return;
  if (--disableCount_ != 0) return;
  // Example: a data set in dsBrowse is closed and reopened while disabled. The state is dsBrowse
  // again, so no deUpdateState goes out, but closing had set enableEvent_ to deLayoutChange, and
  // that is sent. If either the old or the new state is dsInactive, the second notice is dropped.
  if (disableState_ != state_) DataEvent(deUpdateState, 0);
  if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_, 0);
}

void TDataSet::SetState(TDataSetState value) {
  // Setting the same state again sends nothing and leaves modified_ as it is; a real change clears
  // it before the sources are told.
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState old = state_;
  // Assigned directly and not through SetState, so modified_ survives and no deUpdateState goes
  // out. Each call must be paired with RestoreState, given the value returned here, or the
  // controls stay disabled.
  state_ = value;
  ++disableCount_;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  if (disableCount_ > 0) --disableCount_;
}

void TDataSet::AddDataSource(TDataSource* dataSource) {
  // The source has to be listed before UpdateBufferCount, since the window size depends on what
  // the data links ask for. The notice then goes to the new source directly, bypassing the
  // ControlsDisabled test in DataEvent.
  dataSources_.push_back(dataSource);
  dataSource->dataSet_ = this;
  UpdateBufferCount();
  dataSource->DataEvent(deUpdateState, 0);
}

void TDataSet::RemoveDataSource(TDataSource* dataSource) {
  // Detached first, so that the source has no data set when it is notified. The window is resized
  // last, when its links no longer count.
  dataSource->dataSet_ = nullptr;
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), dataSource), dataSources_.end());
  dataSource->DataEvent(deUpdateState, 0);
  UpdateBufferCount();
}

// ---- events ----

void TDataSet::DoBeforeOpen() {
  // Calling an empty std::function throws std::bad_function_call, so this and the wrappers below
  // test for a handler first. An override that does not call the inherited method silences the
  // event.
  if (BeforeOpen) BeforeOpen(this);
}
void TDataSet::DoAfterOpen() {
  if (AfterOpen) AfterOpen(this);
}
void TDataSet::DoBeforeClose() {
  if (BeforeClose) BeforeClose(this);
}
void TDataSet::DoAfterClose() {
  if (AfterClose) AfterClose(this);
}
void TDataSet::DoBeforeInsert() {
  if (BeforeInsert) BeforeInsert(this);
}
void TDataSet::DoAfterInsert() {
  if (AfterInsert) AfterInsert(this);
}
void TDataSet::DoBeforeEdit() {
  if (BeforeEdit) BeforeEdit(this);
}
void TDataSet::DoAfterEdit() {
  if (AfterEdit) AfterEdit(this);
}
void TDataSet::DoBeforePost() {
  if (BeforePost) BeforePost(this);
}
void TDataSet::DoAfterPost() {
  if (AfterPost) AfterPost(this);
}
void TDataSet::DoBeforeCancel() {
  if (BeforeCancel) BeforeCancel(this);
}
void TDataSet::DoAfterCancel() {
  if (AfterCancel) AfterCancel(this);
}
void TDataSet::DoBeforeDelete() {
  if (BeforeDelete) BeforeDelete(this);
}
void TDataSet::DoAfterDelete() {
  if (AfterDelete) AfterDelete(this);
}
void TDataSet::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(this);
}
void TDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(this);
}
void TDataSet::DoBeforeRefresh() {
  if (BeforeRefresh) BeforeRefresh(this);
}
void TDataSet::DoAfterRefresh() {
  if (AfterRefresh) AfterRefresh(this);
}
void TDataSet::DoOnCalcFields() {
  if (OnCalcFields) OnCalcFields(this);
}
void TDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(this);
}

// ---- filters ----

void TDataSet::SetFilterText(const std::string& value) { filterText_ = value; }

// The base only stores the filter settings; applying them to the records is left to a descendant's
// override.
void TDataSet::SetFiltered(bool value) { filtered_ = value; }

void TDataSet::SetFilterOptions(TFilterOptions value) { filterOptions_ = value; }

void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& value) { onFilterRecord_ = value; }

// ---- bookmarks ----

bool TDataSet::BookmarkAvailable() {
  // A record not yet posted carries bfInserted and so has no bookmark, whatever the state says.
  return (state_ == dsBrowse || state_ == dsEdit || state_ == dsBlockRead) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  // bookmarkSize_ starts at 0, so the answer stays empty until a descendant calls SetBookmarkSize.
  if (!BookmarkAvailable() || bookmarkSize_ <= 0) return {};
  TBookmark bookmark(static_cast<size_t>(bookmarkSize_), '\0');
  GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  // Pending changes are settled first, so they are posted or cancelled even when the size check
  // then rejects the bookmark.
  CheckBrowseMode();
  // InternalGotoBookmark receives a bare pointer and has to rely on bookmarkSize_ bytes being
  // there.
  if (static_cast<int>(bookmark.size()) != bookmarkSize_) DatabaseError(SInvalidBookmark, this);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& /*bookmark*/) { return false; }

int TDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  // An empty bookmark sorts after a non-empty one. Two non-empty bookmarks compare as 0 whatever
  // their bytes, so telling records apart needs an override.
  if (bookmark1.empty() && bookmark2.empty()) return 0;
  if (bookmark1.empty()) return 1;
  if (bookmark2.empty()) return -1;
  return 0;
}

// ---- searching ----

bool TDataSet::Locate(std::string_view /*keyFields*/, const Variant& /*keyValues*/, TLocateOptions /*options*/) {
  return false;
}

Variant TDataSet::Lookup(std::string_view /*keyFields*/, const Variant& /*keyValues*/,
                         std::string_view /*resultFields*/) {
  return Null();
}

bool TDataSet::FindRecord(bool /*restart*/, bool /*goForward*/) {
  // Cleared so that Found does not go on reporting an earlier success.
  found_ = false;
  return false;
}

// ---- BLOBs, block reads, master-detail ----

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* /*field*/, TBlobStreamMode /*mode*/) {
  DatabaseError(SOperationNotSupported, this);
}

void TDataSet::CloseBlob(TField* /*field*/) {}

int64_t TDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) {
  TField* field = FieldByNumber(fieldNo);
  if (field == nullptr || !field->IsBlob() || IsEmpty()) return 0;
  std::unique_ptr<TStream> stream = CreateBlobStream(field, bmRead);
  const int64_t size = stream->Size();
  if (size <= 0) return 0;
  // Read in chunks: the stream's count is 32-bit.
  if (buffer.size() < static_cast<uint64_t>(size)) buffer.resize(static_cast<size_t>(size));
  int64_t done = 0;
  while (done < size) {
    // Each read asks for at most 1 MiB: with full reads, 2.5 MiB takes three, the last of 0.5 MiB.
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 20));
    const int32_t n = stream->Read(buffer.data() + done, chunk);
    // A stream that ends early stops the loop. The count returned, not the buffer's size, tells
    // how many bytes are valid, as the buffer is never shrunk.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

void TDataSet::SetBlockReadSize(int value) {
  if (value > 0) {
    CheckActive();
    // In block-read state only the size changes; coming from another state, a pending edit is
    // settled first.
    if (state_ != dsBlockRead) CheckBrowseMode();
    blockReadSize_ = value;
    SetState(dsBlockRead);
    return;
  }
  blockReadSize_ = 0;
  // Outside block-read state a value of 0 clears the size and sends nothing.
  if (state_ == dsBlockRead) {
    SetState(dsBrowse);
    // The controls missed every move made while reading in blocks.
    DataEvent(deDataSetChange, 0);
  }
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
}

bool TDataSet::IsLinkedTo(TDataSource* dataSource) {
  // Bounded so that a cycle already present cannot loop forever.
  for (int depth = 0; dataSource != nullptr && depth < 1000; ++depth) {
    TDataSet* ds = dataSource->DataSet();
    if (ds == nullptr) return false;
    if (ds == this) return true;
    // Climbs one master per turn. Asked of a master about a source on its detail, the loop visits
    // the detail, then the detail's own source, and finds the master: true.
    dataSource = ds->GetDataSource();
  }
  // Still set only when the 1000 steps ran out; such a chain counts as linked.
  return dataSource != nullptr;
}

// ---- protocol defaults ----

void TDataSet::InitRecord(TRecordBuffer buffer) {
  // Comes first because a descendant may overwrite the whole buffer here, which would undo the
  // cleared calc area and the flag.
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::ClearCalcFields(TRecordBuffer /*buffer*/) {}

// Without an override every buffer counts as holding a stored record, even one just marked
// bfInserted by InitRecord.
TBookmarkFlag TDataSet::GetBookmarkFlag(TRecordBuffer /*buffer*/) { return bfCurrent; }

void TDataSet::SetBookmarkFlag(TRecordBuffer /*buffer*/, TBookmarkFlag /*value*/) {}

void TDataSet::GetBookmarkData(TRecordBuffer /*buffer*/, void* /*data*/) {}

void TDataSet::SetBookmarkData(TRecordBuffer /*buffer*/, const void* /*data*/) {}

// Operations that need a descendant's storage code raise an error by default, while notifications
// such as InternalEdit and InternalCancel may be left out and do nothing.
void TDataSet::InternalGotoBookmark(const void* /*bookmark*/) { DatabaseError(SOperationNotSupported, this); }

void TDataSet::InternalDelete() { DatabaseError(SOperationNotSupported, this); }

void TDataSet::InternalEdit() {}

void TDataSet::InternalInsert() {}

void TDataSet::InternalCancel() {}

void TDataSet::InternalRefresh() {}

void TDataSet::InternalAddRecord(const void* /*buffer*/, bool /*append*/) { DatabaseError(SOperationNotSupported, this); }

void TDataSet::InternalHandleException() { ApplicationHandleException(this); }

bool TDataSet::GetCurrentRecord(TRecordBuffer /*buffer*/) { return false; }

bool TDataSet::GetIsIndexField(const TField* /*field*/) { return false; }

void TDataSet::RefreshInternalCalcFields(TRecordBuffer /*buffer*/) {}

void TDataSet::BlockReadNext() { MoveBy(1); }

int TDataSet::GetRecordCount() { return -1; }

int TDataSet::GetRecNo() { return -1; }

void TDataSet::SetRecNo(int /*value*/) {}

bool TDataSet::IsSequenced() { return true; }

// A read-only descendant has to override this, as the base allows editing.
bool TDataSet::GetCanModify() { return true; }

int TDataSet::GetRecordSize() { return 0; }
