/*
 * Keeps a table in memory and serves it through the TDataSet interface. BuildStore turns the field
 * definitions into slots, and each stored record has a data block laid out by those slots, a list
 * of BLOB contents and an id that serves as its bookmark. Reads go from GetRecord through
 * LoadRecord, which copies a record into a row buffer and applies the master range and the filter.
 * Edits work on the active buffer and on copies of the BLOBs until InternalPost stores them. The
 * cursor is an index into the store, with -1 before the first record and the record count after
 * the last.
 */
#include "platform/dataset/MemDataSet.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/AppHooks.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/NumberText.h"
#include "platform/dataset/BlobFields.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/dataset/MemFilter.h"

namespace {

constexpr int kMaxRecordDataSize = 1 << 24;  // bounds a record so that offsets stay in int

// Reads the low byte first, one byte at a time, so the number may start at any offset in a buffer;
// ids follow the field data and are not aligned.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The counterpart of GetU32: 0x01020304 is written as the bytes 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

// The sizes the field classes take (see their CheckTypeSize); fixed-size types ignore it.
bool SizeFitsType(TFieldType type, int size) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return size >= 1 && size <= 32767;
    case ftBytes:
    case ftVarBytes:
      return size >= 1 && size <= 65535;
    case ftBCD:
      return size >= 0 && size <= 32;
    case ftGuid:
      return size == 0 || size == 38;
    default:
      return true;
  }
}

// The bytes of a binary value: a byte array's bytes, else the value's text.
std::string BytesOf(const Variant& v) {
  if (v.VType() == (varArray | varByte)) {
    const auto bytes = v.ByteData();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return VarToStr(v);
}

// A null key matches just a null value, and a null value matches no other key. Texts obey the
// options; binary and other values ignore them.
bool ValueMatches(const Variant& value, const Variant& key, TLocateOptions options) {
  if (VarIsNullOrEmpty(key)) return VarIsNullOrEmpty(value);
  if (VarIsNullOrEmpty(value)) return false;
  if (value.IsArray()) {
    // A binary field: byte for byte against a byte array or a text.
    if (key.IsArray() && key.VType() != (varArray | varByte)) return false;
    return BytesOf(value) == BytesOf(key);
  }
  if (VarIsStr(value)) {
    // The key is turned into text, so a numeric key can match a text field. Upper-casing comes
    // before the partial comparison, so that both options work together: key "sm" then finds
    // "Smith". An empty partial key matches any text that is not null.
    std::string a = value.AsString();
    std::string b = VarToStr(key);
    if (options.Contains(loCaseInsensitive)) {
      a = AnsiUpperCase(a);
      b = AnsiUpperCase(b);
    }
    if (options.Contains(loPartialKey)) return a.compare(0, b.size(), b) == 0;
    return a == b;
  }
  try {
    return VarCompareValue(value, key) == vrEqual;
  } catch (const EVariantError&) {
    return false;  // a key that does not convert to the field's type matches nothing
  } catch (const EConvertError&) {
    return false;
  }
}

}  // namespace

// ---- the BLOB stream ----

// A stream on one BLOB field of the active record. Read streams hold a copy of the contents;
// write streams change the edit's copy, which Post stores. The data set must outlive it.
class TMemDataSet::TBlobStream : public TStream {
 public:
  // A write stream shares the edit's string, so several streams on one field see each other's
  // changes and Post finds them without a copy back. A read stream takes its own copy, which later
  // edits do not alter.
  TBlobStream(TMemDataSet* dataSet, TField* field, TBlobStreamMode mode) : dataSet_(dataSet), field_(field) {
    const TFieldSlot* slot = dataSet->SlotOfFieldNo(field->FieldNo());
    if (slot == nullptr || slot->BlobIndex < 0) DatabaseErrorFmt(SNotBlobField, {field->DisplayName()}, dataSet);
    flagOffset_ = slot->Offset;
    const TDataSetState state = dataSet->State();
    if (mode != bmRead) {
      if (field->ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()}, dataSet);
      // Besides the state, editing_ must be set, because EditBlob indexes editBlobs_, which is
      // filled just while an edit is under way.
      if ((state != dsEdit && state != dsInsert) || !dataSet->editing_) DatabaseError(SNotEditing, dataSet);
      target_ = dataSet->EditBlob(slot->BlobIndex);
      generation_ = dataSet->editGeneration_;
      // bmWrite starts from empty contents and marks the field changed at once, so opening such a
      // stream and writing nothing still empties the field. Other write modes keep what is there.
      if (mode == bmWrite) {
        target_->clear();
        Written();
      }
      return;
    }
    TRecordBuffer rec = dataSet->GetActiveRecBuf();
    if (rec == nullptr) {
      target_ = std::make_shared<std::string>();
    } else if (dataSet->editing_ && rec == dataSet->ActiveBuffer() && (state == dsEdit || state == dsInsert)) {
      // During an edit the reader gets the edit's copy, so changes that are not posted yet are
      // visible.
      target_ = std::make_shared<std::string>(*dataSet->EditBlob(slot->BlobIndex));
    } else if (dataSet->GetBookmarkFlag(rec) == bfCurrent || rec == dataSet->oldBuffer_) {
      // The store still holds the contents from before the edit, which is what an old-value read
      // needs. A newly inserted row does not come here through its own buffer: its id can be that
      // of a neighbour, whose BLOB would then be shown.
      const int index = dataSet->IndexOfBuffer(rec);
      target_ = std::make_shared<std::string>(
          index >= 0 ? dataSet->records_[static_cast<size_t>(index)]->Blobs[static_cast<size_t>(slot->BlobIndex)]
                     : std::string());
    } else {
      target_ = std::make_shared<std::string>();
    }
    readOnly_ = true;
  }

  // The field-change event is sent once, when the stream is destroyed, not at each write, and is
  // dropped when the edit has ended meanwhile. A handler's exception is passed to the application,
  // because one that left a destructor would end the program.
  ~TBlobStream() override {
    if (!modified_ || generation_ != dataSet_->editGeneration_) return;
    try {
      dataSet_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
    } catch (...) {
      ApplicationHandleException(dataSet_);
    }
  }

  int32_t Read(void* buffer, int32_t count) override {
    // Seek may have put the position beyond the end; the comparison also keeps the subtraction
    // below from wrapping around.
    if (count <= 0 || position_ >= target_->size()) return 0;
    const size_t n = std::min(static_cast<size_t>(count), target_->size() - position_);
    std::memcpy(buffer, target_->data() + position_, n);
    position_ += n;
    return static_cast<int32_t>(n);
  }

  int32_t Write(const void* buffer, int32_t count) override {
    if (readOnly_ || count <= 0) return 0;
    CheckEdit();
    const size_t n = static_cast<size_t>(count);
    // Compared by subtraction, so that position plus count cannot overflow.
    if (position_ > target_->max_size() - n) return 0;
    // A write beyond the end fills the gap with zero bytes: with 4 bytes of contents, 3 bytes
    // written at position 10 give 13 bytes, of which 4 to 9 are zero.
    if (target_->size() < position_ + n) target_->resize(position_ + n, '\0');
    std::memcpy(target_->data() + position_, buffer, n);
    position_ += n;
    Written();
    return count;
  }

  // Positions beyond the end are allowed; those before the start or past the 64-bit range raise an
  // error and leave the position as it was. With 10 bytes of contents, -3 from soEnd gives 7 and
  // +5 gives 15.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = 0;
    if (origin == soCurrent) base = static_cast<int64_t>(position_);
    if (origin == soEnd) base = static_cast<int64_t>(target_->size());
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)) {
      throw EStreamError(FormatText(SSeekError, {std::to_string(offset)}));
    }
    position_ = static_cast<size_t>(base + offset);
    return base + offset;
  }

  int64_t Size() override { return static_cast<int64_t>(target_->size()); }

  void SetSize(int64_t newSize) override {
    if (readOnly_ || newSize < 0) TStream::SetSize(newSize);
    CheckEdit();
    // A larger size pads with zero bytes and a smaller one cuts. The position stays, even if it
    // now lies beyond the end.
    target_->resize(static_cast<size_t>(newSize), '\0');
    Written();
  }

 private:
  void CheckEdit() const {
    // The edit this stream was opened on has been posted or cancelled.
    if (generation_ != dataSet_->editGeneration_) DatabaseError(SNotEditing, dataSet_);
  }

  // Keeps the has-value byte in the active buffer in step with the contents, so a BLOB without
  // bytes reads as null. Each change of the contents must end here, or the destructor sends no
  // event.
  void Written() {
    modified_ = true;
    if (auto* blob = dynamic_cast<TBlobField*>(field_)) blob->SetModified(true);
    if (generation_ == dataSet_->editGeneration_) {
      dataSet_->ActiveBuffer()[flagOffset_] = target_->empty() ? 0 : 1;
    }
  }

  TMemDataSet* dataSet_;                 // not owned; outlives the stream
  TField* field_;                        // not owned
  std::shared_ptr<std::string> target_;  // the contents read or written
  size_t position_ = 0;                  // may lie beyond the end
  int flagOffset_ = 0;                   // of the field's has-value byte in a record buffer
  uint64_t generation_ = 0;              // the edit a write stream belongs to
  bool readOnly_ = false;
  bool modified_ = false;
};

// ---- construction ----

TMemDataSet::TMemDataSet(TComponent* owner)
    : TDataSet(owner), masterLink_(std::make_unique<TMasterDataLink>(this)) {
  // The handlers capture this object, which is why the destructor takes them off before it lets go
  // of the data source.
  masterLink_->OnMasterChange = [this](TObject*) { MasterChanged(); };
  masterLink_->OnMasterDisable = [this](TObject*) { MasterDisabled(); };
}

// Closing happens here because this class's overrides, InternalClose among them, can no longer be
// reached from the base destructor. Exceptions are handled on the spot, as a destructor must not
// let them out.
TMemDataSet::~TMemDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
    InternalHandleException();
  }
  masterLink_->OnMasterChange = nullptr;
  masterLink_->OnMasterDisable = nullptr;
  masterLink_->SetDataSource(nullptr);
}

// Clearing storeMade_ forces a new, empty store even when the definitions are unchanged, and the
// auto-increment counters restart at 1. BuildStore runs again when the data set opens, but then
// finds a matching signature and keeps this store.
void TMemDataSet::CreateDataSet() {
  CheckInactive();
  storeMade_ = false;
  BuildStore();
  Open();
}

// The auto-increment counters and nextId_ go on: after records 1 to 3 are removed the next one is
// numbered 4, and a bookmark of a removed record does not match a new one.
void TMemDataSet::EmptyDataSet() {
  if (Active()) CheckBrowseMode();
  ClearRecords();
  if (Active()) First();
}

void TMemDataSet::SetReadOnly(bool value) {
  if (Active()) CheckBrowseMode();
  readOnly_ = value;
}

void TMemDataSet::SetMasterSource(TDataSource* value) {
  // A master that itself depends on this data set would make the two follow each other without
  // end.
  if (value != nullptr && IsLinkedTo(value)) DatabaseError(SCircularDataLink, this);
  masterLink_->SetDataSource(value);
}

void TMemDataSet::SetDetailFields(const std::string& value) {
  detailFields_ = value;
  // An open detail takes the new fields at once; a closed one picks them up in InternalOpen.
  if (Active() && masterLink_->Active()) MasterChanged();
}

// ---- the store ----

void TMemDataSet::InternalInitFieldDefs() {
  // Existing definitions win over the field objects.
  if (FieldDefs()->Count() > 0) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* f = Fields()->Fields(i);
    // Fields of the other kinds get no place in the stored record.
    if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc) continue;
    TFieldDef* def = FieldDefs()->AddFieldDef();
    def->SetName(f->FieldName());
    def->SetDataType(f->DataType());
    def->SetSize(f->HasSize() ? f->Size() : 0);
    def->SetRequired(f->Required());
    def->SetInternalCalcField(f->FieldKind() == fkInternalCalc);
    if (auto* bcd = dynamic_cast<TBCDField*>(f)) def->SetPrecision(bcd->Precision());
  }
}

// Makes the slot layout, or keeps the present store when the definitions have not changed. That is
// how records survive closing and reopening, while a changed name, type, size or field number
// discards them.
void TMemDataSet::BuildStore() {
  if (FieldDefs()->Count() == 0) InternalInitFieldDefs();
  if (FieldDefs()->Count() == 0) DatabaseError(SNoFieldsDefined, this);
  std::vector<std::string> signature;
  for (int i = 0; i < FieldDefs()->Count(); ++i) {
    const TFieldDef* def = FieldDefs()->Items(i);
    // The separator keeps the parts apart, so that a name ending in a digit cannot run into the
    // type number and look like another definition.
    signature.push_back(def->Name() + '\x01' + std::to_string(def->DataType()) + '\x01' + std::to_string(def->Size()) +
                        '\x01' + std::to_string(def->FieldNo()));
  }
  if (storeMade_ && signature == storeSignature_) return;

  // The layout is built in local variables and taken over after all definitions have passed, so a
  // refused definition leaves the old slots and records as they were.
  std::vector<TFieldSlot> slots;
  int offset = 0;
  int blobs = 0;
  for (int i = 0; i < FieldDefs()->Count(); ++i) {
    const TFieldDef* def = FieldDefs()->Items(i);
    if (def->DataType() == ftUnknown) DatabaseErrorFmt(SUnknownFieldType, {def->Name()}, this);
    const int size = NativeDataSize(def->DataType(), def->Size());
    if (size < 0) DatabaseErrorFmt(SUnsupportedFieldType, {def->Name()}, this);
    if (!SizeFitsType(def->DataType(), def->Size())) DatabaseError(SInvalidFieldSize, this);
    // Each slot takes one has-value byte and its data. The test subtracts from the limit, so the
    // sum cannot overflow before it is checked.
    if (size > kMaxRecordDataSize - offset - 1) DatabaseError(SInvalidFieldSize, this);
    for (const TFieldSlot& other : slots) {
      // A field number names one slot: two definitions with one number would mix sizes.
      if (other.FieldNo == def->FieldNo()) DatabaseErrorFmt(SDuplicateFieldName, {def->Name()}, this);
    }
    TFieldSlot slot;
    slot.FieldNo = def->FieldNo();
    slot.DataType = def->DataType();
    slot.Offset = offset;
    slot.DataSize = size;
    // A size of 0 marks a BLOB: the record data holds just its has-value byte, and the contents
    // lie in the record's Blobs under this index.
    if (size == 0) slot.BlobIndex = blobs++;
    slots.push_back(slot);
    // Slots of 4, 11 and 0 data bytes start at offsets 0, 5 and 17, which makes a record of 18
    // bytes.
    offset += 1 + size;
  }
  slots_ = std::move(slots);
  recordDataSize_ = offset;
  blobCount_ = blobs;
  // Records in the old layout cannot be read through the new slots.
  ClearRecords();
  // One counter for each slot, so that both share an index; just the ftAutoInc slots use theirs.
  autoIncNext_.assign(slots_.size(), 1);
  storeSignature_ = std::move(signature);
  storeMade_ = true;
}

const TMemDataSet::TFieldSlot* TMemDataSet::SlotOfFieldNo(int fieldNo) const {
  for (const TFieldSlot& slot : slots_) {
    if (slot.FieldNo == fieldNo) return &slot;
  }
  return nullptr;
}

// InternalInsert leaves null entries, which get their string here on first use. The index must be
// that of a slot in the present layout, and an edit must be under way.
std::shared_ptr<std::string> TMemDataSet::EditBlob(int blobIndex) {
  auto& blob = editBlobs_[static_cast<size_t>(blobIndex)];
  if (!blob) blob = std::make_shared<std::string>();
  return blob;
}

uint32_t TMemDataSet::BufferId(TRecordBuffer buffer) const { return GetU32(buffer + infoOffset_); }

// Finds a record's index through positions_, whose entries are known to be right for the first
// positionsValid_ records. Later entries may be stale, so each hit is checked against the record's
// id, and the map is brought up to date just when that check fails.
int TMemDataSet::IndexOfId(uint32_t id) const {
  const auto rightEntry = [&]() -> int {
    const auto it = positions_.find(id);
    if (it == positions_.end()) return -1;
    const auto index = static_cast<size_t>(it->second);
    return index < records_.size() && records_[index]->Id == id ? it->second : -1;
  };
  const int index = rightEntry();
  if (index >= 0 || positionsValid_ >= records_.size()) return index;
  // Only the tail is renumbered, so a run of inserts or deletes costs one pass at the next failed
  // search instead of one for each change.
  for (size_t i = positionsValid_; i < records_.size(); ++i) positions_[records_[i]->Id] = static_cast<int>(i);
  positionsValid_ = records_.size();
  return rightEntry();
}

void TMemDataSet::InsertRecordAt(int position, std::unique_ptr<TMemRecord> record) {
  const auto at = static_cast<size_t>(position);
  const uint32_t id = record->Id;
  records_.insert(records_.begin() + position, std::move(record));
  // The records after the new one moved; an append moves none.
  if (positionsValid_ > at) positionsValid_ = at;
  // With 5 records and all entries right, an insert at 2 lowers positionsValid_ to 2 and then
  // raises it to 3, since the new entry is right as well. An append at 5 raises it to 6, so
  // loading records in order never causes a renumbering.
  positions_[id] = position;
  if (positionsValid_ == at) positionsValid_ = at + 1;
}

// Records after the erased one move down by one, so their entries count as stale: erasing index 2
// of 5 leaves the first 2 as known.
void TMemDataSet::EraseRecordAt(int index) {
  const auto at = static_cast<size_t>(index);
  positions_.erase(records_[at]->Id);
  records_.erase(records_.begin() + index);
  if (positionsValid_ > at) positionsValid_ = at;
}

void TMemDataSet::ClearRecords() {
  records_.clear();
  positions_.clear();
  positionsValid_ = 0;
}

int TMemDataSet::IndexOfBuffer(TRecordBuffer buffer) const { return IndexOfId(BufferId(buffer)); }

// ---- opening ----

void TMemDataSet::InternalOpen() {
  BuildStore();
  FieldDefs()->SetUpdated(true);
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // A row buffer holds the stored data, then the calculated fields, then 4 bytes of record id and
  // 1 byte of bookmark flag. The offsets must be set before the first buffer is allocated, since
  // bufferSize_ depends on them.
  calcOffset_ = recordDataSize_;
  infoOffset_ = calcOffset_ + CalcFieldsSize();
  bufferSize_ = infoOffset_ + 5;
  SetBookmarkSize(4);
  oldBuffer_ = AllocRecordBuffer();
  cursor_ = -1;
  editing_ = false;
  editBlobs_.clear();
  ++editGeneration_;
  // A filter text that does not compile raises here, before opened_ lets GetRecord deliver
  // records.
  CompileFilter(Filter());
  opened_ = true;
  // The range needs bound fields to look up, and must stand before the first record is read.
  ApplyMasterRange();
}

// Leaves records_ and the slots alone, so the data is there again at the next opening.
void TMemDataSet::InternalClose() {
  opened_ = false;
  if (oldBuffer_ != nullptr) FreeRecordBuffer(oldBuffer_);
  filterBuffer_ = nullptr;
  editBlobs_.clear();
  editing_ = false;
  // A write stream that is still open belongs to an edit that is over, and refuses further writes.
  ++editGeneration_;
  rangeActive_ = false;
  // These are pointers to fields, which DestroyFields below may free.
  rangeFields_.clear();
  rangeValues_.clear();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  cursor_ = -1;
}

TRecordBuffer TMemDataSet::AllocRecordBuffer() {
  // The parentheses fill the buffer with zeros, so each field starts as null.
  auto* buffer = new uint8_t[static_cast<size_t>(bufferSize_)]();
  return buffer;
}

void TMemDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void TMemDataSet::DoBeforeClose() {
  // A pending edit is settled before the base class goes on with the close, while the buffers
  // still exist.
  if (dsEditModes.Contains(State())) CheckBrowseMode();
  TDataSet::DoBeforeClose();
}

// ---- reading ----

TRecordBuffer TMemDataSet::GetActiveRecBuf() const {
  // Picks the buffer that field reads and writes work on, by state; the code that computes,
  // filters or compares just switches the state and uses the fields as usual. A null result makes
  // fields read as null.
  switch (State()) {
    case dsBrowse:
    case dsBlockRead:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      // No test for an empty data set here: an insert into one has a valid active buffer.
      return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc:
      return CalcBuffer();
    case dsFilter:
      return filterBuffer_;
    case dsOldValue:
    case dsCurValue:
      // Without an edit the old and current values are those of the active row.
      if (editing_) return oldBuffer_;
      return IsEmpty() ? nullptr : ActiveBuffer();
    default:
      return nullptr;
  }
}

// Runs a test with the fields reading from the given buffer instead of the active row. State and
// buffer are both saved and put back, also after an exception, so that calls can be nested. The
// result is taken before the state is restored, because afterwards the fields no longer see this
// buffer.
template <typename F>
auto TMemDataSet::InFilterState(TRecordBuffer buffer, F&& test) -> decltype(test()) {
  const TRecordBuffer savedBuffer = filterBuffer_;
  const TDataSetState saved = SetTempState(dsFilter);
  filterBuffer_ = buffer;
  try {
    auto result = test();
    RestoreState(saved);
    filterBuffer_ = savedBuffer;
    return result;
  } catch (...) {
    RestoreState(saved);
    filterBuffer_ = savedBuffer;
    throw;
  }
}

bool TMemDataSet::InRange(TRecordBuffer buffer) {
  return InFilterState(buffer, [&] {
    for (size_t i = 0; i < rangeFields_.size(); ++i) {
      const Variant value = rangeFields_[i]->Value();
      // Tested first because ValueMatches would pair null with null: a master without a value has
      // no details, and a detail without one belongs to no master.
      if (VarIsNullOrEmpty(value) || VarIsNullOrEmpty(rangeValues_[i])) return false;
      if (!ValueMatches(value, rangeValues_[i], TLocateOptions{})) return false;
    }
    return true;
  });
}

bool TMemDataSet::FilterAccepts(TRecordBuffer buffer) {
  return InFilterState(buffer, [&] {
    bool accept = true;
    if (filter_) accept = filter_->Evaluate(*this, FilterOptions());
    // The event is asked about records that passed the filter text, and finds accept already true.
    if (accept && OnFilterRecord()) OnFilterRecord()(this, accept);
    return accept;
  });
}

// forceFilter applies the filter while Filtered is off, which FindRecord uses to search without
// hiding records.
bool TMemDataSet::FilterActive(bool forceFilter) const {
  return (Filtered() || forceFilter) && (filter_ || OnFilterRecord());
}

// Copies the record at index into buffer and tells whether it is visible. The buffer is
// overwritten even when the answer is false. The master range applies in any case; calculated
// fields stay null unless asked for or needed by a filter.
bool TMemDataSet::LoadRecord(int index, TRecordBuffer buffer, bool forceFilter, bool calculate) {
  const TMemRecord& record = *records_[static_cast<size_t>(index)];
  std::memcpy(buffer, record.Data.data(), static_cast<size_t>(recordDataSize_));
  PutU32(buffer + infoOffset_, record.Id);
  buffer[infoOffset_ + 4] = static_cast<uint8_t>(bfCurrent);
  if (rangeActive_ && !InRange(buffer)) return false;
  ClearCalcFields(buffer);
  const bool filter = FilterActive(forceFilter);
  // A filter may read calculated fields, so they are computed before it.
  if (calculate || filter) GetCalcFields(buffer);
  if (filter && !FilterAccepts(buffer)) return false;
  return true;
}

// Moves cursor_ to the next or previous visible record and loads it. With 3 records, the cursor at
// 0 and record 1 filtered out, gmNext lands on 2. When none is left the cursor stops at the record
// count or at -1, so that the opposite direction starts from the outermost record.
TGetResult TMemDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool /*doCheck*/) {
  if (!opened_) return grError;
  const int size = static_cast<int>(records_.size());
  switch (mode) {
    case gmCurrent:
      if (cursor_ < 0) return grBOF;
      if (cursor_ >= size) return grEOF;
      return LoadRecord(cursor_, buffer, false) ? grOK : grError;
    case gmNext:
      for (int i = std::max(cursor_ + 1, 0); i < size; ++i) {
        if (LoadRecord(i, buffer, false)) {
          cursor_ = i;
          return grOK;
        }
      }
      cursor_ = size;
      return grEOF;
    case gmPrior:
      // The cursor may have been left beyond a store that has since shrunk.
      for (int i = std::min(cursor_, size) - 1; i >= 0; --i) {
        if (LoadRecord(i, buffer, false)) {
          cursor_ = i;
          return grOK;
        }
      }
      cursor_ = -1;
      return grBOF;
  }
  return grError;
}

bool TMemDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  // A row being inserted is not in the store yet and does not count as a current record.
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  std::memcpy(buffer, ActiveBuffer(), static_cast<size_t>(bufferSize_));
  return true;
}

void TMemDataSet::InternalInitRecord(TRecordBuffer buffer) {
  // Zeroing the has-value bytes makes each stored field null. The id and flag behind them are left
  // alone, since InternalPost needs them to place the record.
  std::memset(buffer, 0, static_cast<size_t>(recordDataSize_));
}

void TMemDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + calcOffset_, 0, static_cast<size_t>(CalcFieldsSize()));
}

// Stands before the first record, so that the next gmNext starts at index 0.
void TMemDataSet::InternalFirst() { cursor_ = -1; }

void TMemDataSet::InternalLast() { cursor_ = static_cast<int>(records_.size()); }

// The buffer's id bytes have the form of a bookmark and can be used as one directly.
void TMemDataSet::InternalSetToRecord(TRecordBuffer buffer) { InternalGotoBookmark(buffer + infoOffset_); }

TBookmarkFlag TMemDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[infoOffset_ + 4] & 3);
}

void TMemDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  buffer[infoOffset_ + 4] = static_cast<uint8_t>(value);
}

void TMemDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) { std::memcpy(data, buffer + infoOffset_, 4); }

void TMemDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + infoOffset_, data, 4);
}

// Raises for a record that has been deleted, but does not look at the filter or range: the cursor
// may land on a hidden record.
void TMemDataSet::InternalGotoBookmark(const void* bookmark) {
  const int index = IndexOfId(GetU32(static_cast<const uint8_t*>(bookmark)));
  if (index < 0) DatabaseError(SRecordNotFound, this);
  cursor_ = index;
}

bool TMemDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!opened_ || bookmark.size() != 4) return false;
  return IndexOfId(GetU32(reinterpret_cast<const uint8_t*>(bookmark.data()))) >= 0;
}

// Order follows the place in the store, not the id, because a record inserted in the middle has a
// higher id than those after it. A bookmark whose record is gone compares as equal.
int TMemDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  if (bookmark1.empty() || bookmark2.empty()) return TDataSet::CompareBookmarks(bookmark1, bookmark2);
  if (bookmark1.size() != 4 || bookmark2.size() != 4) return 0;
  const int a = IndexOfId(GetU32(reinterpret_cast<const uint8_t*>(bookmark1.data())));
  const int b = IndexOfId(GetU32(reinterpret_cast<const uint8_t*>(bookmark2.data())));
  if (a < 0 || b < 0) return 0;
  return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- field data ----

bool TMemDataSet::GetFieldData(TField* field, void* buffer) {
  // Positive field numbers name stored slots, negative ones lie in the calculated part of the
  // buffer, and 0 has no data.
  if (field->FieldNo() > 0) return GetFieldData(field->FieldNo(), buffer);
  if (field->FieldNo() == 0) return false;
  switch (State()) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsCalcFields:
    case dsBlockRead:
    case dsFilter:
    case dsNewValue:
      break;
    // Calculated fields have no old or current value and read as null in those states.
    default:
      return false;
  }
  TRecordBuffer rec = GetActiveRecBuf();
  if (rec == nullptr) return false;
  const uint8_t* slot = rec + calcOffset_ + field->Offset();
  if (slot[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

bool TMemDataSet::GetFieldData(int fieldNo, void* buffer) {
  TRecordBuffer rec = GetActiveRecBuf();
  if (rec == nullptr) return false;
  const TFieldSlot* slot = SlotOfFieldNo(fieldNo);
  if (slot == nullptr) return false;
  if (rec[slot->Offset] == 0) return false;
  // A null buffer just asks whether there is a value. A BLOB has no data here either, so its
  // has-value byte is the whole answer.
  if (buffer != nullptr && slot->DataSize > 0) {
    std::memcpy(buffer, rec + slot->Offset + 1, static_cast<size_t>(slot->DataSize));
  }
  return true;
}

// Writes one field of the buffer that GetActiveRecBuf picks; a null buffer clears it. The checks
// and Validate come before the write to a stored field, so a refused value leaves the old one in
// place.
void TMemDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  if (!dsWriteModes.Contains(state)) DatabaseError(SNotEditing, this);
  TRecordBuffer rec = GetActiveRecBuf();
  if (rec == nullptr || field->FieldNo() == 0) DatabaseError(SNotEditing, this);
  if (field->FieldNo() < 0) {
    uint8_t* slot = rec + calcOffset_ + field->Offset();
    const auto size = static_cast<size_t>(field->DataSize());
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) {
      std::memcpy(slot + 1, buffer, size);
    } else {
      // The data bytes are zeroed too, so that no old value stays behind a cleared flag.
      std::memset(slot + 1, 0, size);
    }
  } else {
    // While fields are being calculated, just the calculated ones may be written.
    if (state == dsCalcFields) DatabaseError(SNotEditing, this);
    if (field->ReadOnly() && state != dsFilter) DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()}, this);
    const TFieldSlot* slot = SlotOfFieldNo(field->FieldNo());
    if (slot == nullptr) DatabaseErrorFmt(SFieldNotFound, {field->DisplayName()}, this);
    field->Validate(buffer);
    if (slot->BlobIndex >= 0) {
      // A BLOB's contents go through its streams; a null write empties it.
      if (buffer == nullptr && editing_ && (state == dsEdit || state == dsInsert)) {
        // Open write streams share this string and see it emptied.
        EditBlob(slot->BlobIndex)->clear();
        rec[slot->Offset] = 0;
      }
    } else {
      uint8_t* p = rec + slot->Offset;
      p[0] = buffer != nullptr ? 1 : 0;
      if (buffer != nullptr) {
        std::memcpy(p + 1, buffer, static_cast<size_t>(slot->DataSize));
      } else {
        std::memset(p + 1, 0, static_cast<size_t>(slot->DataSize));
      }
    }
  }
  // In the states left out the write goes to a working buffer or is part of a computation, so no
  // change of the row is announced.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }
}

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  CheckActive();
  return std::make_unique<TBlobStream>(this, field, mode);
}

// ---- editing ----

void TMemDataSet::InternalEdit() {
  // Prepares an edit that can be dropped without touching the store: the old values go to
  // oldBuffer_ and the BLOBs are copied, so InternalCancel needs to restore nothing.
  TRecordBuffer active = ActiveBuffer();
  const int index = IndexOfBuffer(active);
  if (index < 0) DatabaseError(SRecordNotFound, this);
  const TMemRecord& record = *records_[static_cast<size_t>(index)];
  std::memcpy(oldBuffer_, active, static_cast<size_t>(bufferSize_));
  // The first copy brings the id, the flag and the calculated fields; the stored part then comes
  // from the record itself, whatever the active buffer holds.
  std::memcpy(oldBuffer_, record.Data.data(), static_cast<size_t>(recordDataSize_));
  editBlobs_.clear();
  for (const std::string& blob : record.Blobs) editBlobs_.push_back(std::make_shared<std::string>(blob));
  editing_ = true;
  ++editGeneration_;
}

void TMemDataSet::InternalInsert() {
  // The old values of a new record are null.
  std::memset(oldBuffer_, 0, static_cast<size_t>(bufferSize_));
  // Entries stay empty until EditBlob is asked for one.
  editBlobs_.assign(static_cast<size_t>(blobCount_), nullptr);
  editing_ = true;
  ++editGeneration_;
}

void TMemDataSet::InternalCancel() {
  editBlobs_.clear();
  editing_ = false;
  ++editGeneration_;
}

// Numbers the empty ftAutoInc fields of a buffer and moves the counter past values given by hand.
// With the counter at 1, a null field gets 1; a record that brings 10 moves the counter to 11, and
// a later one with 3 leaves it there.
void TMemDataSet::FillAutoIncrements(TRecordBuffer buffer) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    const TFieldSlot& slot = slots_[i];
    if (slot.DataType != ftAutoInc) continue;
    uint8_t* p = buffer + slot.Offset;
    int64_t& next = autoIncNext_[i];
    if (p[0] == 0) {
      // The counter has 64 bits, so the largest 32-bit number can still be given out and the
      // overflow shows at the next record.
      if (next > std::numeric_limits<int32_t>::max()) {
        DatabaseErrorFmt(SFieldRangeError, {IntToStr(next), FieldDefs()->Items(static_cast<int>(i))->Name(), "1",
                                            IntToStr(std::numeric_limits<int32_t>::max())},
                         this);
      }
      p[0] = 1;
      PutU32(p + 1, static_cast<uint32_t>(next++));
    } else {
      next = std::max<int64_t>(next, int64_t{static_cast<int32_t>(GetU32(p + 1))} + 1);
    }
  }
}

void TMemDataSet::InternalPost() {
  // Comes first, so that an exception from the base class leaves the store unchanged.
  TDataSet::InternalPost();
  TRecordBuffer buffer = ActiveBuffer();
  const auto copyBlobs = [this](std::vector<std::string>& blobs) {
    blobs.assign(static_cast<size_t>(blobCount_), std::string());
    if (!editing_) return;
    for (size_t i = 0; i < editBlobs_.size() && i < blobs.size(); ++i) {
      if (editBlobs_[i]) blobs[i] = *editBlobs_[i];
    }
  };
  if (State() == dsEdit) {
    const int index = IndexOfBuffer(buffer);
    if (index < 0) DatabaseError(SRecordNotFound, this);
    // The record is changed in place and keeps its id and position, so bookmarks stay valid.
    TMemRecord& record = *records_[static_cast<size_t>(index)];
    FillAutoIncrements(buffer);
    record.Data.assign(buffer, buffer + recordDataSize_);
    copyBlobs(record.Blobs);
    cursor_ = index;
  } else {
    FillAutoIncrements(buffer);
    auto record = std::make_unique<TMemRecord>();
    record->Id = nextId_++;
    record->Data.assign(buffer, buffer + recordDataSize_);
    copyBlobs(record->Blobs);
    const int size = static_cast<int>(records_.size());
    int position = size;
    switch (GetBookmarkFlag(buffer)) {
      case bfBOF:
        position = 0;
        break;
      case bfInserted: {
        // The buffer of an inserted row carries the id of the record it is to stand before. If
        // that record is gone, the new one goes to the end.
        const int before = IndexOfBuffer(buffer);
        position = before >= 0 ? before : size;
        break;
      }
      default:
        break;
    }
    InsertRecordAt(position, std::move(record));
    cursor_ = position;
  }
  // The edit ends after the record is stored; an exception above leaves it open with its BLOB
  // copies.
  editBlobs_.clear();
  editing_ = false;
  ++editGeneration_;
}

void TMemDataSet::InternalAddRecord(const void* buffer, bool append) {
  auto record = std::make_unique<TMemRecord>();
  record->Id = nextId_++;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  record->Data.assign(bytes, bytes + recordDataSize_);
  record->Blobs.assign(static_cast<size_t>(blobCount_), std::string());
  // Works on the new record's data, since the caller's buffer is constant and does not get the
  // numbers.
  FillAutoIncrements(record->Data.data());
  const int size = static_cast<int>(records_.size());
  // Without append the record goes in before the cursor; clamping turns -1, before the first
  // record, into 0.
  const int position = append ? size : std::clamp(cursor_, 0, size);
  InsertRecordAt(position, std::move(record));
  cursor_ = position;
}

void TMemDataSet::InternalDelete() {
  const int index = IndexOfBuffer(ActiveBuffer());
  if (index < 0) DatabaseError(SRecordNotFound, this);
  EraseRecordAt(index);
  // The record that followed now has this index and becomes current. After the last record was
  // deleted the index equals the count, which reads as the end.
  cursor_ = index;
  editBlobs_.clear();
  editing_ = false;
  ++editGeneration_;
}

// ---- counting and searching ----

int TMemDataSet::GetRecordCount() {
  CheckActive();
  // Otherwise each record is loaded and tested, so the count costs a pass over the store and one
  // filter call for each record in range. The scratch buffer leaves the cursor and the rows alone.
  if (AllVisible()) return static_cast<int>(records_.size());
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize_));
  int count = 0;
  for (int i = 0; i < static_cast<int>(records_.size()); ++i) {
    if (LoadRecord(i, buffer.data(), false, false)) ++count;
  }
  return count;
}

// The number counts visible records from 1: with the second of five filtered out, the third has
// number 2. An empty data set or a row not posted yet gives -1.
int TMemDataSet::GetRecNo() {
  CheckActive();
  TRecordBuffer rec = State() == dsCalcFields ? CalcBuffer() : (IsEmpty() ? nullptr : ActiveBuffer());
  if (rec == nullptr || GetBookmarkFlag(rec) != bfCurrent) return -1;
  const int index = IndexOfBuffer(rec);
  if (index < 0) return -1;
  if (AllVisible()) return index + 1;
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize_));
  int number = 0;
  for (int i = 0; i <= index; ++i) {
    if (LoadRecord(i, buffer.data(), false, false)) ++number;
  }
  return number;
}

void TMemDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  // Moving to the present number triggers no scroll events.
  if (value == GetRecNo()) return;
  const int size = static_cast<int>(records_.size());
  int index = -1;
  if (AllVisible()) {
    if (value >= 1 && value <= size) index = value - 1;
  } else {
    std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize_));
    int number = 0;
    for (int i = 0; i < size && index < 0; ++i) {
      // The number rises just for visible records, because the load is tested first.
      if (LoadRecord(i, buffer.data(), false, false) && ++number == value) index = i;
    }
  }
  // A number outside the visible records is ignored.
  if (index < 0) return;
  DoBeforeScroll();
  cursor_ = index;
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

bool TMemDataSet::RecordMatches(TRecordBuffer buffer, const std::vector<TField*>& fields,
                                const std::vector<Variant>& values, TLocateOptions options) {
  return InFilterState(buffer, [&] {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!ValueMatches(fields[i]->Value(), values[i], options)) return false;
    }
    return true;
  });
}

// Returns the store index of the first visible record whose key fields all match, or -1. It does
// not move the cursor, so Locate and Lookup can both build on it.
int TMemDataSet::FindMatch(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  if (fields.empty()) DatabaseError(SNoLocateFields, this);
  for (TField* f : fields) {
    if (f->IsBlob()) DatabaseErrorFmt(SBlobLocateField, {f->DisplayName()}, this);
  }
  std::vector<Variant> values;
  if (fields.size() == 1) {
    // A single field takes its value plain or as an array of one element. A byte array is not
    // unwrapped, as it is itself the value of a binary field.
    const bool wrapped = keyValues.VType() == (varArray | varVariant) && keyValues.ElementCount() == 1;
    values.push_back(wrapped ? keyValues.ElementAt(0) : keyValues);
  } else {
    if (!keyValues.IsArray() || keyValues.ElementCount() != static_cast<int>(fields.size())) {
      DatabaseError(SLocateValueCount, this);
    }
    for (int i = 0; i < keyValues.ElementCount(); ++i) values.push_back(keyValues.ElementAt(i));
  }
  // Calculated fields have negative numbers; computing them for each record is worth it just when
  // one is a key.
  const bool calculate = std::any_of(fields.begin(), fields.end(), [](TField* f) { return f->FieldNo() < 0; });
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize_));
  for (int i = 0; i < static_cast<int>(records_.size()); ++i) {
    if (LoadRecord(i, buffer.data(), false, calculate) && RecordMatches(buffer.data(), fields, values, options)) {
      return i;
    }
  }
  return -1;
}

bool TMemDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  const int index = FindMatch(keyFields, keyValues, options);
  // A failed search ends before the scroll events and leaves the current row as it is.
  if (index < 0) return false;
  DoBeforeScroll();
  cursor_ = index;
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

Variant TMemDataSet::Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) {
  CheckActive();
  const int index = FindMatch(keyFields, keyValues, TLocateOptions{});
  if (index < 0) return Null();
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize_));
  // Loaded again with calculated fields, because a result field may be one even if no key was.
  LoadRecord(index, buffer.data(), false, true);
  // The results are read from the scratch buffer, so the active row does not change.
  return InFilterState(buffer.data(), [&] { return FieldValues(resultFields); });
}

bool TMemDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // Brings the cursor to the active row, from which the search goes on when it does not restart.
  UpdateCursorPos();
  CursorPosChanged();
  const int size = static_cast<int>(records_.size());
  const int step = goForward ? 1 : -1;
  int i = restart ? (goForward ? 0 : size - 1) : cursor_ + step;
  // Keeps a start from before the first or after the last record inside the store; an empty store
  // skips the loop.
  i = goForward ? std::max(i, 0) : std::min(i, size - 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize_));
  for (; i >= 0 && i < size; i += step) {
    // The filter is forced, so the search honours it while Filtered is off.
    if (!LoadRecord(i, buffer.data(), true, false)) continue;
    cursor_ = i;
    Resync(TResyncMode{rmExact, rmCenter});
    SetFound(true);
    DoAfterScroll();
    return true;
  }
  return false;
}

// ---- filters ----

void TMemDataSet::CompileFilter(const std::string& text) {
  if (Trim(text).empty()) {
    filter_.reset();
    return;
  }
  // Compiled before the old filter is replaced, so a text with an error raises and leaves the old
  // filter working.
  auto compiled = std::make_unique<TMemFilter>(text);
  filter_ = std::move(compiled);
}

void TMemDataSet::RefreshAfterFilterChange() {
  // While Filtered is off the visible records do not depend on the filter, and the row can stay.
  if (Active() && Filtered()) First();
}

void TMemDataSet::SetFilterText(const std::string& value) {
  if (Active()) CheckBrowseMode();
  // Comes before the base class takes the text, so that a faulty one changes neither Filter nor
  // the compiled form.
  if (value != Filter()) CompileFilter(value);
  TDataSet::SetFilterText(value);
  RefreshAfterFilterChange();
}

void TMemDataSet::SetFiltered(bool value) {
  if (!Active()) {
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  TDataSet::SetFiltered(value);
  First();
}

void TMemDataSet::SetFilterOptions(TFilterOptions value) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetFilterOptions(value);
  RefreshAfterFilterChange();
}

void TMemDataSet::SetOnFilterRecord(const TFilterRecordEvent& value) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(value);
  RefreshAfterFilterChange();
}

// ---- master-detail ----

void TMemDataSet::ApplyMasterRange() {
  // The old range goes first and the new one is switched on last, so an error in between leaves no
  // half-built range in force.
  rangeActive_ = false;
  rangeFields_.clear();
  rangeValues_.clear();
  if (!masterLink_->Active() || masterLink_->Fields().empty()) return;
  std::vector<TField*> fields;
  // With DetailFields empty, the master's field names are used for the detail as well.
  GetFieldList(fields, detailFields_.empty() ? MasterFields() : detailFields_);
  if (fields.size() != masterLink_->Fields().size()) DatabaseError(SMasterFieldsMismatch, this);
  // The master's values are copied here and do not follow it by themselves; MasterChanged calls
  // this again for each new master record.
  for (TField* master : masterLink_->Fields()) rangeValues_.push_back(master->Value());
  rangeFields_ = std::move(fields);
  rangeActive_ = true;
}

void TMemDataSet::MasterChanged() {
  if (!Active()) return;
  // An edit in the detail is settled under the old range before the new values replace it.
  CheckBrowseMode();
  ApplyMasterRange();
  First();
}

void TMemDataSet::MasterDisabled() {
  if (!Active()) return;
  CheckBrowseMode();
  // Without a master the records of all masters are shown.
  rangeActive_ = false;
  rangeFields_.clear();
  rangeValues_.clear();
  First();
}

void TMemDataSet::DoOnNewRecord() {
  if (rangeActive_) {
    // Gives a new detail record the master's key, so that it lies in the range once posted. This
    // comes before the base class's step, so a handler of the new-record event finds the values
    // set.
    for (size_t i = 0; i < rangeFields_.size(); ++i) rangeFields_[i]->SetValue(rangeValues_[i]);
  }
  TDataSet::DoOnNewRecord();
}

void TMemDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  // The two lists belong together by position; without master fields both are empty.
  masterFields = masterLink_->Fields();
  detailFields.clear();
  if (!masterFields.empty()) GetFieldList(detailFields, detailFields_.empty() ? MasterFields() : detailFields_);
}
