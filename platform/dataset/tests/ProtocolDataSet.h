// A data set that implements the record-buffer protocol the way the engine's data-set
// component does, over a fake cursor: its own record buffers (record image, calc area,
// record number, bookmark flag, bookmark), GetRecord turning cursor statuses into its four
// results, calculated fields read from the calc area by field number, an old-value buffer,
// key editing with key buffers for a find, and the cursor's read-ahead count for block
// reads. Nothing in the layer is specific to it: it proves that such a component slots in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/FieldTypes.h"

// The engine statuses the fake cursor answers.
inline constexpr uint16_t kStatusOK = 0;
inline constexpr uint16_t kStatusBOF = 8705;
inline constexpr uint16_t kStatusEOF = 8706;
inline constexpr uint16_t kStatusChanged = 8708;  // record changed by another user
inline constexpr uint16_t kStatusKeyViolation = 9729;

class EFakeEngineError : public EDatabaseError {
 public:
  explicit EFakeEngineError(uint16_t code)
      : EDatabaseError("Engine Error # " + std::to_string(code)), Code(code) {}
  uint16_t Code;
};

// A table of records kept in the order of an index on field 1 (a 32-bit integer key), read
// through a position as the engine's cursor reads: 0 before the first record, 1..n on a
// record (the logical record number), n + 1 after the last. A record image holds, per field
// definition, a has-value byte and the native value.
class TFakeCursor {
 public:
  void Define(const TFieldDefs& defs) {
    offsets_.clear();
    sizes_.clear();
    int offset = 0;
    for (int i = 0; i < defs.Count(); ++i) {
      offsets_.push_back(offset);
      sizes_.push_back(NativeDataSize(defs.Items(i)->DataType(), defs.Items(i)->Size()));
      offset += 1 + sizes_.back();
    }
    recordSize_ = offset;
  }
  int RecordSize() const { return recordSize_; }
  static int KeySize() { return 4; }

  int ReadAhead = 1;                 // records fetched per remote request
  std::vector<int> ReadAheadSeen;    // the read-ahead in force at each read
  uint16_t FailNextRead = kStatusOK; // a status the next read answers instead

  void SetToBegin() { position_ = 0; }
  void SetToEnd() { position_ = Count() + 1; }
  uint16_t GetCurrentRecord(uint8_t* image) { return Read(position_, image); }
  uint16_t GetNextRecord(uint8_t* image) {
    if (position_ <= Count()) ++position_;
    return Read(position_, image);
  }
  uint16_t GetPriorRecord(uint8_t* image) {
    if (position_ > 0) --position_;
    return Read(position_, image);
  }
  int GetRecordNumber() const { return position_; }
  void GetCurrentKey(uint8_t* key) const { std::memcpy(key, rows_[static_cast<size_t>(position_ - 1)].data() + 1, 4); }
  uint16_t SetToBookmark(const uint8_t* key) {
    const int i = Find(KeyOf(key));
    if (i < 0) return kStatusChanged;
    position_ = i + 1;
    return kStatusOK;
  }
  void SetToRecordNumber(int number) { position_ = std::clamp(number, 0, Count() + 1); }
  int Count() const { return static_cast<int>(rows_.size()); }
  // -1, 0 or 1 by key; 2 when a key is unknown.
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) const {
    const int i = Find(KeyOf(a));
    const int j = Find(KeyOf(b));
    if (i < 0 || j < 0) return 2;
    return i < j ? -1 : (i > j ? 1 : 0);
  }

  void InitRecord(uint8_t* image) const { std::memset(image, 0, static_cast<size_t>(recordSize_)); }
  // Copies a field's value out; false when it is null.
  bool GetFieldValue(int fieldNo, const uint8_t* image, void* value) const {
    const size_t i = static_cast<size_t>(fieldNo - 1);
    if (image[offsets_[i]] == 0) return false;
    if (value != nullptr) std::memcpy(value, image + offsets_[i] + 1, static_cast<size_t>(sizes_[i]));
    return true;
  }
  void SetFieldValue(int fieldNo, uint8_t* image, const void* value) const {
    const size_t i = static_cast<size_t>(fieldNo - 1);
    image[offsets_[i]] = value != nullptr ? 1 : 0;
    if (value != nullptr) {
      std::memcpy(image + offsets_[i] + 1, value, static_cast<size_t>(sizes_[i]));
    } else {
      std::memset(image + offsets_[i] + 1, 0, static_cast<size_t>(sizes_[i]));
    }
  }

  // Stores a new record in key order and stands on it.
  uint16_t AppendRecord(const uint8_t* image) {
    if (image[0] == 0 || Find(KeyOf(image + 1)) >= 0) return kStatusKeyViolation;
    std::vector<uint8_t> row(image, image + recordSize_);
    const int at = LowerBound(KeyOf(image + 1));
    rows_.insert(rows_.begin() + at, std::move(row));
    position_ = at + 1;
    return kStatusOK;
  }
  // Replaces the current record, re-sorting it by its key, and stands on it.
  uint16_t ModifyRecord(const uint8_t* image) {
    if (position_ < 1 || position_ > Count()) return kStatusChanged;
    std::vector<uint8_t> old = rows_[static_cast<size_t>(position_ - 1)];
    rows_.erase(rows_.begin() + (position_ - 1));
    const uint16_t status = AppendRecord(image);
    if (status != kStatusOK) {
      rows_.insert(rows_.begin() + LowerBound(KeyOf(old.data() + 1)), std::move(old));
    }
    return status;
  }
  uint16_t DeleteRecord() {
    if (position_ < 1 || position_ > Count()) return kStatusChanged;
    rows_.erase(rows_.begin() + (position_ - 1));
    return kStatusOK;  // the position now names the next record
  }
  // Stands on the first record whose key is at least the key field's value of the image.
  bool FindKey(const uint8_t* keyImage) {
    if (keyImage[0] == 0) return false;
    const int at = LowerBound(KeyOf(keyImage + 1));
    if (at >= Count()) return false;
    position_ = at + 1;
    return true;
  }

 private:
  static int32_t KeyOf(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
  }
  int Find(int32_t key) const {
    const int at = LowerBound(key);
    return at < Count() && KeyOf(rows_[static_cast<size_t>(at)].data() + 1) == key ? at : -1;
  }
  int LowerBound(int32_t key) const {
    int at = 0;
    while (at < Count() && KeyOf(rows_[static_cast<size_t>(at)].data() + 1) < key) ++at;
    return at;
  }
  uint16_t Read(int position, uint8_t* image) {
    ReadAheadSeen.push_back(ReadAhead);
    if (FailNextRead != kStatusOK) {
      const uint16_t status = FailNextRead;
      FailNextRead = kStatusOK;
      return status;
    }
    if (position < 1) return kStatusBOF;
    if (position > Count()) return kStatusEOF;
    std::memcpy(image, rows_[static_cast<size_t>(position - 1)].data(), static_cast<size_t>(recordSize_));
    return kStatusOK;
  }

  std::vector<int> offsets_;  // of each field's has-value byte
  std::vector<int> sizes_;    // of each field's value
  int recordSize_ = 0;
  std::vector<std::vector<uint8_t>> rows_;  // in key order
  int position_ = 0;
};

// Fields ID (integer, required, the index key), NAME (string 10) and PRICE (float).
//
// Record buffer:  record image (RecordSize) | calc area (CalcFieldsSize) | record number (4,
// -1 while inserting) | bookmark flag (1) | reserved (3) | bookmark (BookmarkSize).
// Key buffer:     modified (1) | exclusive (1) | reserved (2) | field count (4) | record image.
class TProtocolDataSet : public TDataSet {
 public:
  explicit TProtocolDataSet(TComponent* owner) : TDataSet(owner) {}
  ~TProtocolDataSet() override {
    Destroying();
    Close();
  }

  TFakeCursor Cursor;
  int ReadAheadCount = 1;

  int RecInfoOffset() const { return recInfoOfs_; }
  int BookmarkOffset() const { return bookmarkOfs_; }
  int RecordBufferSize() const { return recBufSize_; }
  // The raw active buffer (for the tests' look at the layout).
  TRecordBuffer RawActiveBuffer() const { return ActiveBuffer(); }
  TBookmarkFlag FlagOf(TRecordBuffer buffer) { return GetBookmarkFlag(buffer); }

  // ---- key editing ----
  void SetKey() {
    CheckBrowseMode();
    std::memcpy(saveKey_.data(), lookupKey_.data(), lookupKey_.size());
    InitKeyBuffer(lookupKey_.data());
    SetState(dsSetKey);
    SetModified(false);
    DataEvent(deDataSetChange, 0);
  }
  bool GotoKey() {
    CheckBrowseMode();  // posts the key buffer
    DoBeforeScroll();
    CursorPosChanged();
    const bool found = Cursor.FindKey(lookupKey_.data() + 8);
    if (found) {
      Resync(TResyncMode{rmExact, rmCenter});
      DoAfterScroll();
    }
    return found;
  }
  bool FindKey(const Variant& id) {
    SetKey();
    FieldByName("ID")->SetValue(id);
    return GotoKey();
  }
  bool KeyModified() const { return lookupKey_[0] != 0; }

  void Post() override {
    TDataSet::Post();
    if (State() == dsSetKey) PostKeyBuffer(true);
  }
  void Cancel() override {
    TDataSet::Cancel();
    if (State() == dsSetKey) PostKeyBuffer(false);
  }

  // ---- counts, numbers, bookmarks ----
  int GetRecordCount() override {
    CheckActive();
    return Cursor.Count();
  }
  int GetRecNo() override {
    TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (buffer == nullptr || (State() != dsCalcFields && IsEmpty())) return -1;
    return static_cast<int32_t>(GetU32(buffer + recInfoOfs_));
  }
  void SetRecNo(int value) override {
    CheckBrowseMode();
    if (value == GetRecNo()) return;
    DoBeforeScroll();
    Cursor.SetToRecordNumber(value);
    Resync(TResyncMode{rmCenter});
    DoAfterScroll();
  }
  bool BookmarkValid(const TBookmark& bookmark) override {
    CursorPosChanged();
    return bookmark.size() == 4 && Cursor.SetToBookmark(reinterpret_cast<const uint8_t*>(bookmark.data())) == kStatusOK;
  }
  int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) override {
    static const int table[2][2] = {{2, -1}, {1, 0}};  // [b1 is nil][b2 is nil]; 2: ask the cursor
    const int r = table[b1.empty()][b2.empty()];
    if (r != 2) return r;
    const int c = Cursor.CompareBookmarks(reinterpret_cast<const uint8_t*>(b1.data()),
                                          reinterpret_cast<const uint8_t*>(b2.data()));
    return c == 2 ? 0 : c;
  }

  // ---- field data ----
  bool GetFieldData(TField* field, void* buffer) override {
    if (field->FieldNo() > 0) return GetFieldData(field->FieldNo(), buffer);
    const TDataSetState s = State();
    // Other states have no calc area to read: the field reads as null there.
    if (s != dsBrowse && s != dsEdit && s != dsInsert && s != dsCalcFields && s != dsBlockRead) return false;
    TRecordBuffer rec = GetActiveRecBuf();
    if (rec == nullptr) return false;
    const uint8_t* slot = rec + Cursor.RecordSize() + field->Offset();
    if (slot[0] != 0 && buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
    return slot[0] != 0;
  }
  bool GetFieldData(int fieldNo, void* buffer) override {
    TRecordBuffer rec = GetActiveRecBuf();
    return rec != nullptr && Cursor.GetFieldValue(fieldNo, rec, buffer);
  }
  void SetFieldData(TField* field, const void* buffer) override {
    const TDataSetState s = State();
    if (!dsWriteModes.Contains(s)) DatabaseError("Table is not in edit or insert mode", this);
    if (s == dsSetKey && (field->FieldNo() < 0 || !field->IsIndexField())) {
      DatabaseErrorFmt("Field '%s' is not in the current index", {field->DisplayName()}, this);
    }
    TRecordBuffer rec = GetActiveRecBuf();
    if (rec == nullptr) DatabaseError("Table is not in edit or insert mode", this);
    if (field->FieldNo() < 1) {
      uint8_t* slot = rec + Cursor.RecordSize() + field->Offset();
      slot[0] = buffer != nullptr ? 1 : 0;
      if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
    } else {
      if (s == dsCalcFields) DatabaseError("Table is not in edit or insert mode", this);
      if (field->ReadOnly() && s != dsSetKey && s != dsFilter) {
        DatabaseErrorFmt("Field '%s' cannot be modified", {field->DisplayName()}, this);
      }
      field->Validate(buffer);
      Cursor.SetFieldValue(field->FieldNo(), rec, buffer);
    }
    if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }
  void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) override {
    if (state == dsOldValue) DatabaseErrorFmt("Field '%s' cannot be modified", {field->DisplayName()}, this);
    TDataSet::SetStateFieldValue(state, field, value);
  }

  // ---- block reads ----
  void SetBlockReadSize(int value) override {
    TDataSet::SetBlockReadSize(value);
    if (value > 0 && value != ReadAheadCount) {
      ReadAheadCount = value;
      if (opened_) Cursor.ReadAhead = value;
    }
  }

 protected:
  TRecordBuffer AllocRecordBuffer() override { return new uint8_t[static_cast<size_t>(recBufSize_)](); }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    delete[] buffer;
    buffer = nullptr;
  }
  int GetRecordSize() override { return Cursor.RecordSize(); }
  void InitRecord(TRecordBuffer buffer) override {
    TDataSet::InitRecord(buffer);
    PutU32(buffer + recInfoOfs_, 0xFFFFFFFFu);
    SetBookmarkFlag(buffer, bfInserted);
  }
  void InternalInitRecord(TRecordBuffer buffer) override { Cursor.InitRecord(buffer); }
  void ClearCalcFields(TRecordBuffer buffer) override {
    std::memset(buffer + Cursor.RecordSize(), 0, static_cast<size_t>(CalcFieldsSize()));
  }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    if (!opened_) return grError;
    uint16_t status = kStatusOK;
    switch (mode) {
      case gmCurrent:
        status = Cursor.GetCurrentRecord(buffer);
        break;
      case gmNext:
        status = Cursor.GetNextRecord(buffer);
        break;
      case gmPrior:
        status = Cursor.GetPriorRecord(buffer);
        break;
    }
    if (status == kStatusOK) {
      SetBookmarkFlag(buffer, bfCurrent);
      PutU32(buffer + recInfoOfs_, static_cast<uint32_t>(Cursor.GetRecordNumber()));
      GetCalcFields(buffer);
      Cursor.GetCurrentKey(buffer + bookmarkOfs_);
      return grOK;
    }
    if (status == kStatusBOF) return grBOF;
    if (status == kStatusEOF) return grEOF;
    if (doCheck) throw EFakeEngineError(status);
    return grError;
  }
  int GetNextRecords() override {
    const int saved = Cursor.ReadAhead;
    Cursor.ReadAhead = std::max(BufferCount(), saved);
    int n = 0;
    try {
      n = TDataSet::GetNextRecords();
    } catch (...) {
      Cursor.ReadAhead = saved;
      throw;
    }
    Cursor.ReadAhead = saved;
    return n;
  }
  bool IsCursorOpen() const override { return opened_; }
  void InternalInitFieldDefs() override {
    FieldDefs()->Clear();
    FieldDefs()->Add("ID", ftInteger, 0, true);
    FieldDefs()->Add("NAME", ftString, 10);
    FieldDefs()->Add("PRICE", ftFloat);
  }
  void InternalOpen() override {
    opened_ = true;  // the cursor is held from here on, as the component's handle is
    FieldDefs()->SetUpdated(false);
    FieldDefs()->Update();
    Cursor.Define(*FieldDefs());
    SetBookmarkSize(TFakeCursor::KeySize());
    if (DefaultFields()) CreateFields();
    BindFields(true);
    recInfoOfs_ = Cursor.RecordSize() + CalcFieldsSize();
    bookmarkOfs_ = recInfoOfs_ + 8;
    recBufSize_ = bookmarkOfs_ + BookmarkSize();
    oldValueBuffer_.assign(static_cast<size_t>(recBufSize_), 0);
    lookupKey_.assign(static_cast<size_t>(Cursor.RecordSize() + 8), 0);
    saveKey_.assign(lookupKey_.size(), 0);
    InitKeyBuffer(lookupKey_.data());
    Cursor.ReadAhead = ReadAheadCount;
    Cursor.SetToBegin();
  }
  void InternalClose() override {
    opened_ = false;
    BindFields(false);
    if (DefaultFields()) DestroyFields();
  }
  void InternalFirst() override { Cursor.SetToBegin(); }
  void InternalLast() override { Cursor.SetToEnd(); }
  void InternalSetToRecord(TRecordBuffer buffer) override { InternalGotoBookmark(buffer + bookmarkOfs_); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    return static_cast<TBookmarkFlag>(buffer[recInfoOfs_ + 4] & 3);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override {
    buffer[recInfoOfs_ + 4] = static_cast<uint8_t>(value);
  }
  void GetBookmarkData(TRecordBuffer buffer, void* data) override {
    std::memcpy(data, buffer + bookmarkOfs_, static_cast<size_t>(BookmarkSize()));
  }
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
    std::memcpy(buffer + bookmarkOfs_, data, static_cast<size_t>(BookmarkSize()));
  }
  void InternalGotoBookmark(const void* bookmark) override {
    const uint16_t status = Cursor.SetToBookmark(static_cast<const uint8_t*>(bookmark));
    if (status != kStatusOK) throw EFakeEngineError(status);
  }
  void InternalEdit() override {
    const uint16_t status = Cursor.GetCurrentRecord(ActiveBuffer());
    std::memcpy(oldValueBuffer_.data(), ActiveBuffer(), static_cast<size_t>(Cursor.RecordSize()));
    if (status != kStatusOK) throw EFakeEngineError(status);
  }
  void InternalPost() override {
    TDataSet::InternalPost();
    const uint16_t status =
        State() == dsEdit ? Cursor.ModifyRecord(ActiveBuffer()) : Cursor.AppendRecord(ActiveBuffer());
    if (status != kStatusOK) throw EFakeEngineError(status);
  }
  void InternalAddRecord(const void* buffer, bool /*append*/) override {
    const uint16_t status = Cursor.AppendRecord(static_cast<const uint8_t*>(buffer));
    if (status != kStatusOK) throw EFakeEngineError(status);
  }
  void InternalDelete() override {
    const uint16_t status = Cursor.DeleteRecord();
    if (status != kStatusOK) throw EFakeEngineError(status);
  }
  bool GetIsIndexField(const TField* field) override { return field->FieldNo() == 1; }

 private:
  static uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  static void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v & 0xFF);
  }

  // The buffer field access works on, by state.
  TRecordBuffer GetActiveRecBuf() {
    switch (State()) {
      case dsBrowse:
      case dsBlockRead:
        return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit:
      case dsInsert:
      case dsNewValue:
        return ActiveBuffer();
      case dsSetKey:
        return lookupKey_.data() + 8;
      case dsCalcFields:
        return CalcBuffer();
      case dsOldValue:
        return oldValueBuffer_.data();
      default:
        return nullptr;
    }
  }
  void InitKeyBuffer(uint8_t* key) {
    std::memset(key, 0, lookupKey_.size());
    Cursor.InitRecord(key + 8);
  }
  void PostKeyBuffer(bool commit) {
    DataEvent(deCheckBrowseMode, 0);
    if (commit) {
      lookupKey_[0] = Modified() ? 1 : 0;
    } else {
      std::memcpy(lookupKey_.data(), saveKey_.data(), lookupKey_.size());
    }
    SetState(dsBrowse);
    DataEvent(deDataSetChange, 0);
  }

  bool opened_ = false;
  int recInfoOfs_ = 0;
  int bookmarkOfs_ = 0;
  int recBufSize_ = 0;
  std::vector<uint8_t> oldValueBuffer_;  // the record image as it was when editing began
  std::vector<uint8_t> lookupKey_;       // the key buffer of a find
  std::vector<uint8_t> saveKey_;         // its copy from before key editing began
};
