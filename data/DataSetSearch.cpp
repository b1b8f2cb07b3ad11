// TVARURUDataSet: the operations on sets of records: the Filter text and OnFilterRecord as
// filters on the cursor, FindFirst..FindLast, Locate and Lookup, key editing and the ranges
// detail tables follow their master with, and the trampolines of the maintenance events.
#include <algorithm>
#include <cstring>

#include "data/DataMessages.h"
#include "data/VaruruDataSet.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/DataCursor.h"
#include "platform/dataset/BlobFields.h"
#include "platform/dataset/DataSetMessages.h"

namespace {
// Translates the data set's filter, search, key and range operations into calls on the engine
// cursor in handle_, and passes the cursor's events back to the data set's own. Filters live in
// the cursor under the handles exprFilter_ and funcFilter_, where 0 means none. Searches move the
// cursor first and then Resync the data set to it, or call UpdateCursorPos to put the cursor back.
// Keys and ranges are edited as ordinary field values in keyBuffers_: byte 0 says whether the key
// is set, the field count is at offset 4 and the record image starts at offset 8. Temporary states
// and buffers are restored on exceptions too.
constexpr size_t MaxLocateFieldCount = 128;
}

// ---- Filters ---------------------------------------------------------------------------------

uint32_t TVARURUDataSet::MakeExpressionFilter() {
  // An empty text gives handle 0, which the other filter methods take as no filter. A filter made
  // here still has to be activated by the caller.
  if (Filter().empty()) return 0;
  TCursorFilterOptions options;
  options.CaseInsensitive = FilterOptions().Contains(foCaseInsensitive);
  // The option is negative and the engine's flag positive, so partial comparison is on unless
  // foNoPartialCompare is set.
  options.PartialCompare = !FilterOptions().Contains(foNoPartialCompare);
  return handle_->AddFilter(Filter(), options);
}

// Registers this data set as the user data that FilterCallback casts back, so the pointer must
// stay valid as long as the cursor holds the filter.
uint32_t TVARURUDataSet::MakeCallbackFilter() {
  if (!OnFilterRecord()) return 0;
  return handle_->AddCallbackFilter(&TVARURUDataSet::FilterCallback, this);
}

bool TVARURUDataSet::FilterCallback(void* userData, TDataCursor* /*cursor*/, const uint8_t* record,
                                    uint32_t /*recordNo*/) {
  auto* self = static_cast<TVARURUDataSet*>(userData);
  // With no event assigned there is nothing to reject a record, so it passes.
  if (!self->OnFilterRecord()) return true;
  // The engine hands its own record: the event reads (and may write) a copy.
  self->filterCopy_.assign(record, record + self->recordSize_);
  // The previous buffer is kept because the call can come while another operation, such as
  // LocateRecord, has filterBuffer_ pointing at its own buffer.
  TRecordBuffer savedBuffer = self->filterBuffer_;
  self->filterBuffer_ = self->filterCopy_.data();
  // In dsFilter the fields work on filterBuffer_, so the event sees the record being tested and
  // not the current one.
  const TDataSetState saved = self->SetTempState(dsFilter);
  // A handler that leaves the argument alone accepts the record.
  bool accept = true;
  try {
    self->OnFilterRecord()(self, accept);
  } catch (...) {
    self->RestoreState(saved);
    self->filterBuffer_ = savedBuffer;
    throw;
  }
  self->RestoreState(saved);
  self->filterBuffer_ = savedBuffer;
  return accept;
}

// The handle is a reference to exprFilter_ or funcFilter_, so the member is updated in place. The
// old filter is dropped first, and the new one becomes active at once if the data set is filtered;
// a new handle of 0 just removes the old filter.
void TVARURUDataSet::ReplaceFilter(uint32_t& handle, uint32_t newHandle) {
  if (handle != 0) handle_->DropFilter(handle);
  handle = newHandle;
  if (Filtered() && handle != 0) {
    CursorPosChanged();
    handle_->ActivateFilter(handle);
  }
}

// Switches the expression and the callback filter together and leaves Filtered as it is, which
// lets FindRecord use it for the length of one search.
void TVARURUDataSet::ActivateFilters(bool active) {
  for (uint32_t h : {exprFilter_, funcFilter_}) {
    if (h == 0) continue;
    if (active) {
      handle_->ActivateFilter(h);
    } else {
      handle_->DeactivateFilter(h);
    }
  }
}

void TVARURUDataSet::ChangeFilter(const std::string& text, TFilterOptions options) {
  const bool open = Active() && handle_;
  if (open) {
    CheckBrowseMode();
    if (text != Filter() || !(options == FilterOptions())) {
      // Built before the stored text changes, from the new text and options.
      TCursorFilterOptions engineOptions;
      engineOptions.CaseInsensitive = options.Contains(foCaseInsensitive);
      engineOptions.PartialCompare = !options.Contains(foNoPartialCompare);
      // If the engine refuses the text with an exception, nothing has been replaced yet: the old
      // filter, its handle and the stored text and options all still agree.
      const uint32_t h = text.empty() ? 0 : handle_->AddFilter(text, engineOptions);
      ReplaceFilter(exprFilter_, h);
    }
  }
  // On a closed data set this is all that happens; MakeExpressionFilter can later build the filter
  // from the stored values.
  TDataSet::SetFilterText(text);
  TDataSet::SetFilterOptions(options);
  // The old position may not pass the new filter, so the data set starts again from the first
  // record. This also happens when text and options are unchanged.
  if (open && Filtered()) First();
}

void TVARURUDataSet::SetFilterText(const std::string& value) { ChangeFilter(value, FilterOptions()); }

void TVARURUDataSet::SetFilterOptions(TFilterOptions value) { ChangeFilter(Filter(), value); }

void TVARURUDataSet::SetFiltered(bool value) {
  if (!Active() || !handle_) {
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value != Filtered()) {
    CursorPosChanged();
    // The cursor's filters are switched before the flag is stored, so an exception here leaves
    // Filtered at its old value.
    ActivateFilters(value);
    TDataSet::SetFiltered(value);
  }
  First();
}

void TVARURUDataSet::SetOnFilterRecord(const TFilterRecordEvent& value) {
  if (!Active() || !handle_) {
    TDataSet::SetOnFilterRecord(value);
    return;
  }
  CheckBrowseMode();
  // The event is stored before the callback is registered because FilterCallback reads
  // OnFilterRecord, not a copy of the handler.
  TDataSet::SetOnFilterRecord(value);
  ReplaceFilter(funcFilter_, value ? handle_->AddCallbackFilter(&TVARURUDataSet::FilterCallback, this) : 0);
  if (Filtered()) First();
}

// ---- FindFirst, FindNext, FindPrior, FindLast ------------------------------------------------

bool TVARURUDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // Puts the cursor on the data set's current record, from which a search without restart has to
  // step.
  UpdateCursorPos();
  CursorPosChanged();
  // Filters that are already on must stay on afterwards, so they are switched here only if
  // Filtered is off.
  const bool searchOnly = !Filtered();
  if (searchOnly) ActivateFilters(true);
  uint16_t status = 0;
  try {
    if (restart) {
      if (goForward) {
        handle_->SetToBegin();
      } else {
        handle_->SetToEnd();
      }
    }
    // The engine needs somewhere to put the record, but the contents are not used: Resync reads it
    // again from the cursor's position.
    std::vector<uint8_t> record(recordSize_, 0);
    status = goForward ? handle_->GetNextRecord(record.data()) : handle_->GetPriorRecord(record.data());
  } catch (...) {
    if (searchOnly) ActivateFilters(false);
    throw;
  }
  if (searchOnly) ActivateFilters(false);
  if (status == 0) {
    // Without the filters the cursor's position is still that record.
    Resync(TResyncMode{rmExact, rmCenter});
    SetFound(true);
    DoAfterScroll();
    return true;
  }
  // Nothing found: the cursor goes back to the record the search began from.
  UpdateCursorPos();
  return false;
}

// ---- Locate and Lookup -----------------------------------------------------------------------

bool TVARURUDataSet::LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  if (fields.empty()) DatabaseError(SNoLocateFieldsGiven, this);
  if (fields.size() > MaxLocateFieldCount) DatabaseError(STooManyLocateFields, this);
  TRecordBuffer buffer = TempBuffer();
  TRecordBuffer savedFilterBuffer = filterBuffer_;
  filterBuffer_ = buffer;
  // From here SetValue and AsString work on the temporary buffer through filterBuffer_, so the
  // current record is not touched.
  const TDataSetState saved = SetTempState(dsFilter);
  bool found = false;
  try {
    handle_->ClearRecordBuffer(buffer);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i]->IsBlob()) DatabaseErrorFmt(SBlobLocateNotAllowed, {fields[i]->FieldName()}, this);
      // An array gives one value per field, in the order of keyFields. A single value goes to the
      // first field, and further fields stay as ClearRecordBuffer left them.
      if (keyValues.IsArray()) {
        fields[i]->SetValue(keyValues.ElementAt(static_cast<int>(i)));
      } else if (i == 0) {
        fields[i]->SetValue(keyValues);
      }
    }
    uint16_t partialLength = 0;
    // Partial matching applies to the last field alone and only if it is a string. Searching for
    // "AB" gives a length of 2; the length is in bytes and capped at 65535 to fit the engine's 16
    // bits.
    if (options.Contains(loPartialKey) && fields.back()->DataType() == ftString) {
      partialLength = static_cast<uint16_t>(std::min<size_t>(fields.back()->AsString().size(), 0xFFFF));
    }
    std::vector<uint16_t> numbers;
    for (TField* f : fields) {
      // A calculated or lookup field has no cursor field: the data set's own message, not the
      // cursor's.
      const TFieldDefinition* def = handle_->HasField(f->FieldName()) ? handle_->FindFieldDefinition(f->FieldName()) : nullptr;
      if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {f->FieldName()}, this);
      numbers.push_back(def->FieldNo);
    }
    found = handle_->Locate(static_cast<uint16_t>(numbers.size()), numbers.data(), buffer,
                            options.Contains(loCaseInsensitive), partialLength, buffer);
  } catch (...) {
    RestoreState(saved);
    filterBuffer_ = savedFilterBuffer;
    throw;
  }
  RestoreState(saved);
  filterBuffer_ = savedFilterBuffer;
  return found;
}

bool TVARURUDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  // Runs before the search, so the before-scroll event comes even if nothing is found; the
  // after-scroll event comes only on success.
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, options);
  if (found) {
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

Variant TVARURUDataSet::Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) {
  Variant result = Variant::MakeNull();
  // The record is now in the temporary buffer. There is no Resync here, so the data set's own
  // records stay as they were.
  if (!LocateRecord(keyFields, keyValues, {})) return result;
  // Calculated fields may be among the results, so they are computed on the found record before
  // the values are read.
  const TDataSetState saved = SetTempState(dsCalcFields);
  try {
    CalculateFields(TempBuffer());
    result = FieldValues(resultFields);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return result;
}

// ---- Key editing and ranges ------------------------------------------------------------------

TField* TVARURUDataSet::GetIndexField(int index) {
  if (index < 0 || index >= indexFieldCount_) DatabaseError(SFieldIndexError, this);
  const uint16_t number = indexFieldMap_[static_cast<size_t>(index)];
  for (int i = 0; i < FieldCount(); ++i) {
    TField* f = Fields()->Fields(i);
    // Fields with no positive number have no cursor field to translate and are skipped.
    if (f->FieldNo() > 0 && handle_->GetCursorFieldDefinition(static_cast<uint16_t>(f->FieldNo())).FieldNo == number)
      return f;
  }
  // No field matched: the rest only finds a name for the error, which ends the method by an
  // exception.
  std::string name;
  if (number == TFieldDefinition::RecordIDNumber) {
    name = "RecordID";
  } else if (number == TFieldDefinition::RecordHashNumber) {
    name = "RecordHash";
  } else if (const TFieldDefinition* def = handle_->GetTableFieldDefinition(number)) {
    name = def->Name;
  }
  DatabaseErrorFmt(SIndexFieldMissing, {name}, this);
}

void TVARURUDataSet::SetIndexField(int index, const Variant& value) { GetIndexField(index)->SetValue(value); }

void TVARURUDataSet::SetKey() {
  CheckBrowseMode();
  // The former key is kept so that PostKeyBuffer can put it back when the editing is cancelled.
  keyBuffers_[kiSave] = keyBuffers_[kiLookup];
  InitKeyBuffer(kiLookup);
  keyBuffer_ = kiLookup;
  SetState(dsSetKey);
  SetModified(false);
  DataEvent(deDataSetChange, 0);
}

void TVARURUDataSet::PostKeyBuffer(bool commit) {
  // Sent before Modified is read, so that changes made in response to the event still count.
  DataEvent(deCheckBrowseMode, 0);
  if (commit) {
    // Byte 0 records whether any value was set; KeyModified reads the same byte.
    keyBuffers_[keyBuffer_][0] = Modified() ? 1 : 0;
  } else {
    keyBuffers_[keyBuffer_] = keyBuffers_[kiSave];
  }
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

bool TVARURUDataSet::KeyModified() const { return !keyBuffers_[kiLookup].empty() && keyBuffers_[kiLookup][0] != 0; }

// Each key field takes one byte more than its FieldKeySize, and a field without a table definition
// counts as 4. Two fields of sizes 4 and 20 give 5 + 21 = 26 bytes.
uint32_t TVARURUDataSet::LeadingKeySize(int fieldCount) const {
  uint32_t size = 0;
  for (int i = 0; i < fieldCount && i < indexFieldCount_; ++i) {
    const TFieldDefinition* def = handle_->GetTableFieldDefinition(indexFieldMap_[static_cast<size_t>(i)]);
    size += 1 + (def != nullptr ? FieldKeySize(*def) : 4u);
  }
  return size;
}

bool TVARURUDataSet::GotoKey() {
  CheckBrowseMode();  // posts the key buffer
  DoBeforeScroll();
  CursorPosChanged();
  const uint8_t* image = KeyImage(kiLookup);
  int fieldCount = 0;
  for (int i = 0; i < indexFieldCount_; ++i) {
    bool isNull = true;
    const uint16_t stored = indexFieldMap_[static_cast<size_t>(i)];
    const TFieldDefinition* def = handle_->GetTableFieldDefinition(stored);
    if (def == nullptr) break;
    handle_->ReadFieldValue(*def, image, nullptr, isNull);
    // Only the unbroken run of filled fields from the left counts. With 5, null, 7 in three index
    // fields, fieldCount ends as 1 and the 7 is ignored.
    if (isNull) break;
    fieldCount = i + 1;
  }
  // Without a leading value there is nothing to search for; the cursor returns to the current
  // record.
  if (fieldCount == 0) {
    UpdateCursorPos();
    return false;
  }
  std::vector<uint8_t> wanted(MaxKeySize, 0);
  handle_->BuildKey(image, wanted.data());
  handle_->FindKey(false, image, nullptr, 0, true, fieldCount);
  std::vector<uint8_t> landed(MaxKeySize, 0);
  bool found = !handle_->IsEof() && !handle_->IsBof() && handle_->GetRecordCount() > 0;
  if (found) {
    handle_->GetCurrentKey(landed.data());
    found = handle_->CompareKeys(landed.data(), wanted.data(), LeadingKeySize(fieldCount)) >= 0;
  }
  if (!found) {
    UpdateCursorPos();
    return false;
  }
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

bool TVARURUDataSet::FindKey(const std::vector<Variant>& keyValues) {
  SetKey();
  try {
    // Fewer values than index fields are allowed: the rest stay unset and GotoKey searches by the
    // leading ones. Too many raise SFieldIndexError from GetIndexField.
    for (size_t i = 0; i < keyValues.size(); ++i) SetIndexField(static_cast<int>(i), keyValues[i]);
  } catch (...) {
    Cancel();
    throw;
  }
  return GotoKey();
}

// Builds a range from the master's field values, assigned by position to the leading index fields.
// Nothing reaches the cursor until ApplyRange.
void TVARURUDataSet::SetKeyFields(const std::vector<TField*>& sourceFields) {
  // Together with dsSetKey this directs the field assignments to the range start buffer; it is set
  // back to kiLookup on both ways out.
  keyBuffer_ = kiRangeStart;
  InitKeyBuffer(kiRangeStart);
  const TDataSetState saved = SetTempState(dsSetKey);
  try {
    keyBuffers_[kiRangeStart][0] = 1;
    for (size_t i = 0; i < sourceFields.size(); ++i) GetIndexField(static_cast<int>(i))->Assign(sourceFields[i]);
    PutI32(keyBuffers_[kiRangeStart].data() + 4, static_cast<int32_t>(sourceFields.size()));
  } catch (...) {
    RestoreState(saved);
    keyBuffer_ = kiLookup;
    throw;
  }
  RestoreState(saved);
  keyBuffer_ = kiLookup;
  // Start and end are equal, so the range holds the records whose leading index fields match the
  // master's.
  keyBuffers_[kiRangeEnd] = keyBuffers_[kiRangeStart];
}

bool TVARURUDataSet::ApplyRange() {
  if (!handle_) return false;
  // The same range is already in effect. False tells the caller that nothing changed.
  if (keyBuffers_[kiRangeStart] == keyBuffers_[kiCurRangeStart] && keyBuffers_[kiRangeEnd] == keyBuffers_[kiCurRangeEnd])
    return false;
  const std::vector<uint8_t>& start = keyBuffers_[kiRangeStart];
  const std::vector<uint8_t>& end = keyBuffers_[kiRangeEnd];
  const int32_t startFields = GetI32(start.data() + 4);
  const int32_t endFields = GetI32(end.data() + 4);
  // With an end set, both bounds are passed as built keys; without one, the start is passed as a
  // record image, which the first argument of SetRange tells the cursor.
  if (end[0] != 0) {
    std::vector<uint8_t> startKey(MaxKeySize, 0);
    std::vector<uint8_t> endKey(MaxKeySize, 0);
    if (start[0] != 0) handle_->BuildKey(start.data() + 8, startKey.data());
    handle_->BuildKey(end.data() + 8, endKey.data());
    handle_->SetRange(true, start[0] != 0 ? startKey.data() : nullptr, startFields, endKey.data(), endFields);
  } else {
    handle_->SetRange(false, start[0] != 0 ? start.data() + 8 : nullptr, startFields, nullptr, 0);
  }
  // Noted as current only after SetRange has returned, so a range that failed with an exception is
  // tried again next time.
  keyBuffers_[kiCurRangeStart] = keyBuffers_[kiRangeStart];
  keyBuffers_[kiCurRangeEnd] = keyBuffers_[kiRangeEnd];
  return true;
}

bool TVARURUDataSet::CancelRange() {
  if (!handle_) return false;
  // Looks at the range in effect, not the one being prepared. The emptiness test protects the read
  // of byte 0 in a buffer not yet initialised.
  const bool startSet = !keyBuffers_[kiCurRangeStart].empty() && keyBuffers_[kiCurRangeStart][0] != 0;
  const bool endSet = !keyBuffers_[kiCurRangeEnd].empty() && keyBuffers_[kiCurRangeEnd][0] != 0;
  if (!startSet && !endSet) return false;
  handle_->ResetRange();
  // Clearing the current copies makes a later ApplyRange see a difference and set the prepared
  // range again.
  InitKeyBuffer(kiCurRangeStart);
  InitKeyBuffer(kiCurRangeEnd);
  return true;
}

// ---- Maintenance events ----------------------------------------------------------------------

void TVARURUDataSet::InstallCursorEvents(TDataCursor& cursor, TCursorEventSet events, bool none) {
  // The cursor's events do not say which operation runs, so the handlers below choose the data
  // set's event by this value. It must be set before the operation starts.
  activeEvents_ = events;
  if (none) {
    cursor.SetSteppedProgressEvent({});
    cursor.SetLogEvent({});
    cursor.SetProgressEvent({});
    cursor.SetDataLostEvent({});
    return;
  }
  cursor.SetSteppedProgressEvent(TCursorSteppedProgressEvent::Of<&TVARURUDataSet::CursorSteppedProgress>(this));
  cursor.SetLogEvent(TCursorLogEvent::Of<&TVARURUDataSet::CursorLog>(this));
  cursor.SetProgressEvent(TCursorProgressEvent::Of<&TVARURUDataSet::CursorProgress>(this));
  cursor.SetDataLostEvent(TCursorDataLostEvent::Of<&TVARURUDataSet::CursorDataLost>(this));
}

void TVARURUDataSet::CursorSteppedProgress(TDataCursor* /*sender*/, const std::string& step, uint16_t percent) {
  // Anything but verify and repair is reported as an upgrade. A pointer is taken so that the event
  // is not copied.
  const TSteppedProgressEvent* e = activeEvents_ == ceVerify   ? &OnVerifyProgress
                                   : activeEvents_ == ceRepair ? &OnRepairProgress
                                                               : &OnUpgradeProgress;
  if (*e) (*e)(this, step, percent);
}

void TVARURUDataSet::CursorLog(TDataCursor* /*sender*/, const std::string& line) {
  const TLogEvent* e = activeEvents_ == ceVerify ? &OnVerifyLog : activeEvents_ == ceRepair ? &OnRepairLog : &OnUpgradeLog;
  if (*e) (*e)(this, line);
}

void TVARURUDataSet::CursorProgress(TDataCursor* /*sender*/, uint16_t percent) {
  const TProgressEvent* e = nullptr;
  switch (activeEvents_) {
    case ceOptimize: e = &OnOptimizeProgress; break;
    case ceImport: e = &OnImportProgress; break;
    case ceExport: e = &OnExportProgress; break;
    case ceLoadFromStream: e = &OnLoadFromStreamProgress; break;
    case ceSaveToStream: e = &OnSaveToStreamProgress; break;
    // An operation without a case of its own reports through OnIndexProgress.
    default: e = &OnIndexProgress; break;
  }
  if (*e) (*e)(this, percent);
}

void TVARURUDataSet::CursorDataLost(TDataCursor* /*sender*/, uint8_t cause, const std::string& context,
                                    bool& proceed, bool& stopAsking) {
  // With no handler, proceed and stopAsking keep the values the cursor passed in. The cause is
  // cast by number, so TDataLossCause has to keep the engine's numbering.
  if (OnDataLost) OnDataLost(this, static_cast<TDataLossCause>(cause), context, proceed, stopAsking);
}
