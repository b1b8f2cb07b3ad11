// TDataCursor: the field map, record buffers and field values, default values, bookmarks'
// keys, the key list, and the wrappers around the table files' buffers (records, index pages,
// the free chains).
#include <algorithm>
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/Md5.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ValueConversion.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/SysUtils.h"
#include "platform/text/Cp932.h"

namespace {

// The record ID and record hash have no null flag before their data, so ReadFieldValue reads them
// apart from the others and WriteFieldValue leaves them alone.
bool IsSystemField(const TFieldDefinition& def) {
  return def.FieldNo == TFieldDefinition::RecordIDNumber || def.FieldNo == TFieldDefinition::RecordHashNumber;
}

// SameShortText answers 0 for a match, like a comparison, so its result must not be used as a bool
// directly.
bool SameWord(std::string_view a, std::string_view b) { return SameShortText(a, b) == 0; }

// Bytes a field's data takes in a record and in a value buffer.
uint32_t ValueBytes(const TFieldDefinition& def) { return def.DataType == dtBlob ? 4u : def.DataSize; }

// The value must have room for ValueTextBufferSize bytes whatever the text's length: the whole
// buffer is cleared, and a longer text is cut so that a terminating zero stays.
void PutText(uint8_t* value, std::string_view text) {
  const size_t n = std::min(text.size(), ValueTextBufferSize - 1);
  std::memset(value, 0, ValueTextBufferSize);
  std::memcpy(value, text.data(), n);
}

}  // namespace

// ---- Record buffer prefix ---------------------------------------------------------------------

uint32_t TDataCursor::GetBufferRecordNumber(const uint8_t* record) { return GetU32(record + 1); }
// Prefix offsets used here: record number at 1, record ID at 5, hash at 9. These accessors check
// nothing, so the buffer must hold at least the whole prefix.
void TDataCursor::SetBufferRecordNumber(uint8_t* record, uint32_t number) { PutU32(record + 1, number); }
uint32_t TDataCursor::GetBufferRecordID(const uint8_t* record) { return GetU32(record + 5); }
void TDataCursor::SetBufferRecordID(uint8_t* record, uint32_t id) { PutU32(record + 5, id); }

TMD5Digest TDataCursor::GetBufferRecordHash(const uint8_t* record) {
  TMD5Digest hash{};
  std::memcpy(hash.data(), record + 9, hash.size());
  return hash;
}

void TDataCursor::SetBufferRecordHash(uint8_t* record, const TMD5Digest& hash) {
  std::memcpy(record + 9, hash.data(), hash.size());
}

// Hashes the bytes after the prefix up to the table's record length. The stored number, ID and
// hash don't take part, nor do computed fields, which lie behind that length. A BLOB counts by its
// flag, reference and version, not by its contents.
TMD5Digest TDataCursor::CalcRecordHash(const uint8_t* record) const {
  TMD5Digest hash{};
  const uint16_t length = GetRecordLength();
  MD5Buffer(record + RecordPrefixSize, length > RecordPrefixSize ? length - RecordPrefixSize : 0, hash);
  return hash;
}

// 0 without a table; SetFieldDefinitions takes that as the sign to work out the size from the
// fields.
uint16_t TDataCursor::GetRecordLength() const { return Table ? Table->GetDataFile().GetRecordLength() : 0; }
uint16_t TDataCursor::GetBlobFieldCount() const { return Table ? Table->GetDataFile().GetBlobFieldCount() : 0; }

// ---- Field map --------------------------------------------------------------------------------

const TDataCursor::TCursorField& TDataCursor::MappedField(uint16_t n) const {
  // Positions in the map count from 1, so 0 is refused before the subtraction below.
  if (n < 1 || n > Fields.size()) RaiseCursorError(VARURU_OUTOFRANGE, std::to_string(n));
  return Fields[n - 1u];
}

const TFieldDefinition& TDataCursor::GetMappedFieldDefinition(uint16_t n) const { return MappedField(n).Def; }

const TFieldDefinition& TDataCursor::FindMappedFieldByNumber(uint16_t number) const {
  for (const TCursorField& f : Fields)
    if (f.Def.FieldNo == number) return f.Def;
  RaiseCursorError(VARURU_OUTOFRANGE, std::to_string(number));
}

// The system fields are asked from the data file before the map is tried. For other fields
// FieldsByNumber decides whether n is a field number or a position in the map.
const TFieldDefinition& TDataCursor::GetCursorFieldDefinition(uint16_t n) const {
  if ((n == TFieldDefinition::RecordIDNumber || n == TFieldDefinition::RecordHashNumber) && Table)
    return *DataFile().FindFieldByNumber(n);
  return FieldsByNumber ? FindMappedFieldByNumber(n) : GetMappedFieldDefinition(n);
}

const std::string& TDataCursor::GetFieldFullName(uint16_t n) const { return MappedField(n).FullName; }

// Takes the field's position in the table, whatever FieldsByNumber says; null without a table.
const TFieldDefinition* TDataCursor::GetTableFieldDefinition(uint16_t tableField) const {
  return Table ? DataFile().GetFieldDefinition(tableField) : nullptr;
}

// Unlike GetTableFieldDefinition, this follows FieldsByNumber, so the same argument can name
// another field on such a cursor.
const TFieldDefinition* TDataCursor::GetFieldDefinition(uint16_t tableField) const {
  if (!Table) return nullptr;
  return FieldsByNumber ? DataFile().FindFieldByNumber(tableField) : DataFile().GetFieldDefinition(tableField);
}

// Gives the cursor's own copy of the definition, computed fields included, and raises for an
// unknown name. HasField asks the same without raising.
const TFieldDefinition& TDataCursor::FindField(std::string_view name) const {
  for (const TCursorField& f : Fields)
    if (SameWord(f.Def.Name, name)) return f.Def;
  RaiseCursorError(VARURU_OUTOFRANGE, name);
}

bool TDataCursor::HasField(std::string_view name) const {
  return std::any_of(Fields.begin(), Fields.end(), [&](const TCursorField& f) { return SameWord(f.Def.Name, name); });
}

// Gives the table's definition instead of the cursor's copy: null for a field with no table field
// behind it, an error for a name the cursor doesn't have.
const TFieldDefinition* TDataCursor::FindFieldDefinition(std::string_view name) const {
  for (const TCursorField& f : Fields)
    if (SameWord(f.Def.Name, name)) return f.TableField != 0 ? GetTableFieldDefinition(f.TableField) : nullptr;
  RaiseCursorError(VARURU_OUTOFRANGE, name);
}

const TFieldDefinition* TDataCursor::FindTableField(std::string_view name) const {
  return Table ? DataFile().FindFieldByName(std::string(name)) : nullptr;
}

int16_t TDataCursor::GetFieldNumberByName(std::string_view name) const {
  return Table ? DataFile().GetFieldNumberByName(std::string(name)) : 0;
}

// Stores the definition in the data file, then refreshes each copy in the map from what the file
// now holds, so that the two don't drift apart.
void TDataCursor::SetTableFieldDefinition(uint16_t tableField, const TFieldDefinition& def) {
  if (!Table) RaiseCursorError(VARURU_OUTOFRANGE, std::to_string(tableField));
  DataFile().SetFieldDefinition(tableField, def);
  for (TCursorField& f : Fields)
    if (f.TableField == tableField) {
      if (const TFieldDefinition* stored = DataFile().GetFieldDefinition(tableField)) {
        // The cursor's offset survives the copy, as record buffers are already laid out by it.
        const uint16_t offset = f.Def.Offset;
        f.Def = *stored;
        f.Def.Offset = offset;
        f.Def.Expression = nullptr;
      }
    }
}

const TIndexDefinition* TDataCursor::GetIndexDefinition(uint8_t n) const {
  return Table ? IndexFile().GetIndexDefinitionPtr(n) : nullptr;
}

// Builds the new map aside and puts it in place only after the last check, so a refused definition
// leaves the old map and RecordSize as they were. Computed fields are laid out behind the table's
// record, where they never reach the file's part of the buffer.
void TDataCursor::SetFieldDefinitions(const std::vector<TFieldDefinition>& defs) {
  std::vector<TFieldDefinition> copies = defs;
  ValidateFieldDefinitions(copies, false, true);
  uint32_t size = GetRecordLength();
  if (size == 0) {
    // Without a record length the buffer must reach the end of the furthest stored field: its
    // offset, one flag byte and its data.
    size = RecordPrefixSize;
    for (const TFieldDefinition& d : copies)
      if (!d.Computed) size = std::max<uint32_t>(size, uint32_t{d.Offset} + 1 + d.DataSize);
  }
  std::vector<TCursorField> fields;
  bool computed = false;
  for (TFieldDefinition& d : copies) {
    TCursorField f;
    if (d.Computed) {
      // A computed field takes one flag byte and its data. With a record length of 100 and a
      // DataSize of 8, the flag is at 100, the data at 101 to 108, and the size grows to 109. The
      // limit is tested before the offset is narrowed to 16 bits.
      if (size + 1u + d.DataSize > MaxRecordLength) RaiseCursorError(VARURU_RECTOOBIG);
      d.Offset = static_cast<uint16_t>(size);
      size += 1u + d.DataSize;
      computed = true;
    } else {
      f.TableField = d.FieldNo;
    }
    f.Def = d;
    f.FullName = CopyLeft(TableName + "." + d.Name, TFieldDefinition::MaxTextLength);
    fields.push_back(std::move(f));
  }
  Fields = std::move(fields);
  HasComputed = computed;
  RecordSize = static_cast<uint16_t>(size);
  // Growing keeps the bytes already there and clears the new ones, but may move the buffers:
  // pointers into them taken before this call are no longer valid.
  if (Open) {
    CurrentRecord.resize(RecordSize, 0);
    EditRecord.resize(RecordSize, 0);
  }
}

// ---- Field values -----------------------------------------------------------------------------

void TDataCursor::ReadFieldValue(const TFieldDefinition& def, const uint8_t* record, uint8_t* value,
                                 bool& isNull) const {
  // No flag byte here: the data starts at the offset itself, and the value is not null.
  if (IsSystemField(def)) {
    isNull = false;
    if (value) {
      std::memset(value, 0, def.DataSize);
      std::memcpy(value, record + def.Offset, def.DataSize);
    }
    return;
  }
  const uint32_t bytes = ValueBytes(def);
  // Checked against RecordSize, which covers the computed fields too, before a byte of the record
  // is touched.
  if (uint32_t{def.Offset} + 1 + bytes > RecordSize) RaiseCursorError(VARURU_HEADERCORRUPT, def.Name);
  // Only a flag of exactly 1 means a value; any other byte reads as null. The data is copied even
  // then, so callers must look at isNull.
  isNull = record[def.Offset] != 1;
  if (value) {
    std::memset(value, 0, bytes);
    std::memcpy(value, record + def.Offset + 1, bytes);
  }
}

void TDataCursor::WriteFieldValue(const TFieldDefinition& def, uint8_t* record, const uint8_t* value, bool force,
                                  bool negativeHandleIsNull) {
  // Writes to system fields, and to computed fields without force, are passed over without an
  // error.
  if ((def.Computed && !force) || IsSystemField(def)) return;
  const uint32_t bytes = ValueBytes(def);
  if (uint32_t{def.Offset} + 1 + bytes > RecordSize) RaiseCursorError(VARURU_HEADERCORRUPT, def.Name);
  uint8_t* flag = record + def.Offset;
  uint8_t* data = flag + 1;
  // Cleared first so that a shorter value leaves nothing of the old one behind, which the record
  // hash would take in. The value must therefore not point into this field's own data. For a BLOB
  // only the reference is cleared, not the version after it.
  std::memset(data, 0, bytes);
  if (value == nullptr) {
    *flag = 0;
  } else {
    switch (def.DataType) {
      case dtString: {
        // Wide strings are copied whole, with no trimming or case mapping; a zero first character
        // makes the field null.
        if (def.SubType == stWideString) {
          std::memcpy(data, value, bytes);
          *flag = (bytes >= 2 && (data[0] != 0 || data[1] != 0)) ? 1 : 0;
          break;
        }
        // size bytes of the value, cut to size - 1 between characters.
        const size_t limit = bytes > 0 ? bytes - 1 : 0;
        // The value needs no terminating zero if it fills the field. With a size of 11, eleven
        // characters without a zero give a length of 11, are cut to 10, and the last byte stays
        // zero.
        size_t length = 0;
        while (length < bytes && value[length] != 0) ++length;
        const std::string_view whole(reinterpret_cast<const char*>(value), length);
        std::string_view text = whole.substr(0, mbcs::FitLength(whole, limit));
        // Only fixed-length strings keep trailing spaces. In the others a text of nothing but
        // spaces becomes empty and is stored as null.
        if (def.SubType != stFixedChar)
          while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        // Only a case mapping needs a copy of its own.
        std::string mapped;
        if (def.Options == 1 || def.Options == 2) {
          mapped = text;
          if (def.Options == 1) LocaleLower(LocaleID, mapped);
          if (def.Options == 2) LocaleUpper(LocaleID, mapped);
          // The view now points into the mapped copy, which is why that string is declared outside
          // this block.
          text = mapped;
        }
        std::memcpy(data, text.data(), text.size());
        *flag = text.empty() ? 0 : 1;
        break;
      }
      case dtBlob: {
        // A block reference such as 57 sets the flag and 0 clears it. A negative one is an open
        // BLOB's handle, and the caller decides by negativeHandleIsNull whether it counts as null.
        const int32_t handle = GetI32(value);
        PutI32(data, handle);
        *flag = handle > 0 ? 1 : (handle == 0 ? 0 : (negativeHandleIsNull ? 0 : 1));
        break;
      }
      case dtBoolean:
        // Any nonzero value is stored as 1, so true has a single form in the record.
        PutU16(data, GetU16(value) != 0 ? 1 : 0);
        *flag = 1;
        break;
      default:
        std::memcpy(data, value, bytes);
        *flag = 1;
        break;
    }
  }
  // Runs after a write of null too. Computed fields are left out, since a handler that stores its
  // results through this method would otherwise call itself without end.
  if (!def.Computed) UpdateComputedFields(record);
}

// The user data is only kept and handed back as the handler's first argument, so it must stay
// valid while the handler is set. A null handler turns the updates off.
void TDataCursor::SetComputeFieldsHandler(TComputeFieldsHandler handler, void* userData) {
  ComputeFields = handler;
  ComputeFieldsData = userData;
}

void TDataCursor::UpdateComputedFields(uint8_t* record) {
  // Computed fields carry an expression only on the cursors of SQL results, whose statement
  // evaluates them; a table cursor has none to update.
  if (HasComputed && ComputeFields != nullptr) ComputeFields(ComputeFieldsData, *this, record);
}

void TDataCursor::GetFieldValue(uint16_t field, const uint8_t* record, uint8_t* value, bool& isNull) {
  ReadFieldValue(GetCursorFieldDefinition(field), record, value, isNull);
}

void TDataCursor::SetFieldValue(uint16_t field, uint8_t* record, const uint8_t* value, bool force,
                                bool negativeHandleIsNull) {
  WriteFieldValue(GetCursorFieldDefinition(field), record, value, force, negativeHandleIsNull);
}

// Like GetFieldValue, but the field is counted in the table and not in the cursor's map, so
// computed fields can't be reached here.
void TDataCursor::GetTableFieldValue(uint16_t field, const uint8_t* record, uint8_t* value, bool& isNull) {
  const TFieldDefinition* def = GetTableFieldDefinition(field);
  if (def == nullptr) RaiseCursorError(VARURU_OUTOFRANGE, std::to_string(field));
  ReadFieldValue(*def, record, value, isNull);
}

void TDataCursor::SetTableFieldValue(uint16_t field, uint8_t* record, const uint8_t* value,
                                     bool negativeHandleIsNull) {
  const TFieldDefinition* def = GetTableFieldDefinition(field);
  if (def == nullptr) RaiseCursorError(VARURU_OUTOFRANGE, std::to_string(field));
  WriteFieldValue(*def, record, value, false, negativeHandleIsNull);
}

// Clears the prefix and the computed fields too, so the buffer must have RecordSize bytes. With
// all flags 0, each field other than the system fields reads as null.
void TDataCursor::ClearRecordBuffer(uint8_t* record) const { std::memset(record, 0, RecordSize); }

// Turns a default's text into a field value, with the CURRENT_ words taken at the moment of the
// call. The value must hold ValueTextBufferSize bytes, and its contents count only when the answer
// is true.
bool TDataCursor::BuildValueFromText(const TFieldDefinition& def, const std::string& text, uint8_t* value) const {
  std::memset(value, 0, ValueTextBufferSize);
  try {
    switch (def.DataType) {
      case dtString:
        PutText(value, SameWord(text, "CURRENT_GUID") ? NewGuidText() : text);
        return true;
      case dtDate:
        PutI32(value, DateTimeToTimeStamp(SameWord(text, "CURRENT_DATE") ? Date() : SQLTextToDate(text)).Date);
        return true;
      case dtTime:
        // The time is kept as milliseconds since midnight: 01:30:00 gives 5400000.
        PutI32(value, DateTimeToTimeStamp(SameWord(text, "CURRENT_TIME") ? Time() : SQLTextToTime(text)).Time);
        return true;
      case dtTimeStamp: {
        TDateTime moment;
        // All three words are accepted for a timestamp; CURRENT_DATE gives today without a time of
        // day.
        if (SameWord(text, "CURRENT_TIMESTAMP"))
          moment = Now();
        else if (SameWord(text, "CURRENT_DATE"))
          moment = Date();
        else if (SameWord(text, "CURRENT_TIME"))
          moment = Time();
        else
          moment = SQLTextToTimestamp(text);
        PutF64(value, TimeStampToMSecs(DateTimeToTimeStamp(moment)));
        return true;
      }
      case dtBoolean:
        // Other spellings, such as 1 or YES, give no value.
        if (SameWord(text, "TRUE") || SameWord(text, "FALSE")) {
          PutU16(value, SameWord(text, "TRUE") ? 1 : 0);
          return true;
        }
        return false;
      case dtSmallInt:
      case dtInteger:
      case dtWord:
      case dtLargeInt:
      case dtFloat:
      case dtBCD:
        // The text is converted in place: it goes into the value buffer as a string, and the
        // number replaces it. The length passed counts the terminating zero, so 42 is passed with
        // 3.
        PutText(value, text);
        return ConvertValue(dtString, static_cast<uint16_t>(text.size() + 1), 0, def.DataType, def.DataSize,
                            def.DataDecimals, value);
      default:
        return false;
    }
  } catch (const Exception&) {
    std::memset(value, 0, ValueTextBufferSize);
    return false;  // a text that does not convert gives no value
  }
}

// Starts from an all-null record and sets the defaults through SetTableFieldValue, so they are
// trimmed and case-mapped like a user's values. A default that doesn't convert leaves its field
// null.
void TDataCursor::InitRecord(uint8_t* record) {
  ClearRecordBuffer(record);
  if (!HasDefaults || !Table) return;
  std::vector<uint8_t> value(ValueTextBufferSize);
  const uint16_t count = DataFile().GetFieldCount();
  for (uint16_t n = 1; n <= count; ++n) {
    const TFieldDefinition* def = DataFile().GetFieldDefinition(n);
    if (def == nullptr || def->DefaultValue.empty()) continue;
    if (BuildValueFromText(*def, def->DefaultValue, value.data())) SetTableFieldValue(n, record, value.data());
  }
}

// ---- Bookmarks --------------------------------------------------------------------------------

void TDataCursor::GetCurrentKey(uint8_t* buffer) const {
  // With no index in use the key is the physical record number, 4 bytes; otherwise the buffer must
  // have room for KeySize bytes. Without a current page the key is all zeros.
  if (ActiveIndex == NoIndex || ActiveIndex == ChoosingIndex) {
    PutU32(buffer, CurrentPhysical);
    return;
  }
  if (CurPage != 0)
    std::memcpy(buffer, CurKey.data(), KeySize);
  else
    std::memset(buffer, 0, KeySize);
}

void TDataCursor::ClearKeyBuffer(uint8_t* buffer) const { std::memset(buffer, 0, GetKeySize()); }

int32_t TDataCursor::CompareBookmarks(const uint8_t* a, const uint8_t* b) const {
  // Without an index a bookmark's key is a record number, as GetCurrentKey writes it, and is
  // compared as a number, not byte by byte.
  if (ActiveIndex == NoIndex) return CompareRecordIDs(GetI32(a), GetI32(b));
  return CompareKeys(a, b, KeySize);
}

// ---- Key list ---------------------------------------------------------------------------------

bool TDataCursor::SearchKeyList(const uint8_t* key, int32_t& position) const {
  // A binary search that needs KeyList in the order of CompareKeys. On a miss the position is
  // where the key would have to be inserted to keep that order; for an empty list it stays 0.
  position = 0;
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(KeyList.size()) - 1;
  int last = 0;
  int64_t middle = 0;
  while (low <= high) {
    middle = (low + high) / 2;
    last = CompareKeys(KeyList[static_cast<size_t>(middle)].data(), key, KeySize);
    if (last == 0) {
      position = static_cast<int32_t>(middle);
      return true;
    }
    if (last > 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  if (KeyList.empty()) return false;
  // The last key probed lies next to the gap. In 10, 20, 30 a search for 25 ends on 30, which is
  // greater, and gives 2; a search for 35 ends on 30, which is smaller, and gives 3, the end of
  // the list.
  position = static_cast<int32_t>(last < 0 ? std::min<int64_t>(middle + 1, static_cast<int64_t>(KeyList.size())) : middle);
  return false;
}

void TDataCursor::ClearKeyList() {
  KeyList.clear();
  KeyListPos = 0;
}

// ---- File buffers -----------------------------------------------------------------------------

TDataFile& TDataCursor::DataFile() const { return Table->GetDataFile(); }
// Needs a table, like DataFile; methods that may run without one test Table first.
TIndexFile& TDataCursor::IndexFile() const { return Table->GetIndexFile(); }

TRecord* TDataCursor::GetRecordBuffer(uint32_t record, uint8_t direction, bool readAhead, TTableFileCursor* asker,
                                      bool cached) {
  TDataFile& data = DataFile();
  // Record numbers count from 1, and a link past the last record is treated as damage to the file.
  if (record == 0 || record > data.GetBufferCount()) RaiseCursorError(VARURU_FILECORRUPT);
  TBuffer* b = nullptr;
  // The run is passed only for uncached read-ahead in a direction; other reads leave the cursor's
  // StepRun alone.
  TUnitRun* run = readAhead && direction != 0 && !cached ? &StepRun : nullptr;
  // A refused buffer is no error: TCursorRestart unwinds to the caller, and no buffer is held at
  // this point.
  if (!data.GetBuffer(asker != nullptr ? asker : this, 0, b, direction, readAhead, record, run)) throw TCursorRestart{};
  if (b->Size() < data.GetRecordLength()) {
    // Given back before the raise, as the caller never gets the pointer and could not release it.
    data.ReleaseBuffer(b);
    RaiseCursorError(VARURU_FILECORRUPT);
  }
  return static_cast<TRecord*>(b);
}

// Clears the caller's pointer, so a second release does nothing.
void TDataCursor::ReleaseRecordBuffer(TRecord*& buffer) {
  if (buffer == nullptr) return;
  DataFile().ReleaseBuffer(buffer);
  buffer = nullptr;
}

uint32_t TDataCursor::GetFirstFreeRecord() const { return DataFile().GetFirstFreeRecord(); }

// Takes the head of the free chain, or the number after the last record when the chain is empty.
// With 10 records, a head of 4 reuses record 4 and moves the head to its link, while a head of 11
// adds a record. The caller holds the buffer and must release it.
TRecord* TDataCursor::AllocateRecord() {
  TDataFile& data = DataFile();
  const uint32_t count = data.GetBufferCount();
  const uint32_t slot = data.GetFirstFreeRecord();
  if (slot == 0 || slot > count + 1) RaiseCursorError(VARURU_FILECORRUPT);
  TBuffer* b = nullptr;
  if (!data.GetBuffer(this, 0, b, 0, false, slot)) throw TCursorRestart{};
  auto* r = static_cast<TRecord*>(b);
  if (slot <= count) {
    // Only a deleted record may be taken from the chain: an active one there would be lost.
    const uint32_t next = r->GetNextFree();
    if (r->GetStatus() == 0 || next > count) {
      data.ReleaseBuffer(b);
      RaiseCursorError(VARURU_FILECORRUPT);
    }
    data.SetFirstFreeRecord(next);
  }
  return r;
}

// Puts the record at the front of the free chain, so the last one freed is the first reused. The
// buffer stays held by the caller.
void TDataCursor::FreeRecordSlot(TRecord& record) {
  TDataFile& data = DataFile();
  const uint32_t head = data.GetFirstFreeRecord();
  // A head one past the last record means an empty chain and is stored as 0. With 10 records, a
  // head of 11 gives the link 0; stored as 11, it would fail the test for next in AllocateRecord.
  const uint32_t link = head == data.GetBufferCount() + 1 ? 0 : head;
  record.SetStatus(1);
  record.SetNextFree(link);
  // The record's BLOB chains were given back before: a deleted record names none.
  for (uint16_t n = 1; data.GetBlobFieldCount() > 0 && n <= data.GetFieldCount(); ++n) {
    const TFieldDefinition* def = data.GetFieldDefinition(n);
    if (def == nullptr || def->DataType != dtBlob || def->Offset + 5u > record.Size()) continue;
    // Clears the flag and the 4-byte reference; the version behind them stays.
    std::memset(record.Data() + def->Offset, 0, 5);
  }
  data.SetFirstFreeRecord(record.BufferNo);
}

// ActiveIndex and KeySize must already belong to the same index: a page whose key size differs is
// refused as corrupt. The page is held until ReleaseIndexPage.
TPage* TDataCursor::GetIndexPage(uint32_t page) {
  TIndexFile& index = IndexFile();
  if (page == 0 || page > index.GetBufferCount()) RaiseCursorError(VARURU_INDEXCORRUPT);
  TBuffer* b = nullptr;
  if (!index.GetBuffer(this, ActiveIndex, b, 0, false, page)) throw TCursorRestart{};
  auto* p = static_cast<TPage*>(b);
  if (p->GetPageType() == ptParameters || p->KeySize != KeySize) {
    index.ReleaseBuffer(b);
    RaiseCursorError(VARURU_INDEXCORRUPT);
  }
  return p;
}

void TDataCursor::ReleaseIndexPage(TPage*& page) {
  if (page == nullptr) return;
  IndexFile().ReleaseBuffer(page);
  page = nullptr;
}

// Works like AllocateRecord: the head of the free chain, or a new page at the end. The page comes
// back cleared for ActiveIndex, held and marked as modified.
TPage* TDataCursor::NewIndexPage() {
  TIndexFile& index = IndexFile();
  const uint32_t count = index.GetBufferCount();
  const uint32_t number = index.GetFirstFreePage();
  if (number == 0 || number > count + 1) RaiseCursorError(VARURU_INDEXCORRUPT);
  TBuffer* b = nullptr;
  if (!index.GetBuffer(this, ActiveIndex, b, 0, false, number)) throw TCursorRestart{};
  auto* p = static_cast<TPage*>(b);
  if (number <= count) {
    const uint32_t next = p->GetNextPage();
    // FreeIndexPage sets the key count to 0, so a page with keys in the free chain is still in use
    // and must not be overwritten.
    if (p->GetKeyCount() != 0 || next > count) {
      index.ReleaseBuffer(b);
      RaiseCursorError(VARURU_INDEXCORRUPT);
    }
    index.SetFirstFreePage(next);
  }
  p->Clear(ActiveIndex);
  p->Modified = true;
  return p;
}

// The page must already be unlinked from its tree, as its neighbour links are overwritten here:
// the next link now serves the free chain. The caller still has to release it.
void TDataCursor::FreeIndexPage(TPage& page) {
  TIndexFile& index = IndexFile();
  page.SetKeyCount(0);
  page.SetPriorPage(0);
  const uint32_t head = index.GetFirstFreePage();
  page.SetNextPage(head == index.GetBufferCount() + 1 ? 0 : head);
  index.SetFirstFreePage(page.BufferNo);
  page.Modified = true;
}

TPage* TDataCursor::GetParamsPage(uint32_t page) {
  TIndexFile& index = IndexFile();
  if (page == 0 || page > index.GetBufferCount()) RaiseCursorError(VARURU_INDEXCORRUPT);
  TBuffer* b = nullptr;
  if (!index.GetBuffer(this, ParamsIndexNumber, b, 0, false, page)) throw TCursorRestart{};
  auto* p = static_cast<TPage*>(b);
  // The reverse of the test in GetIndexPage, so that neither kind of page is taken for the other.
  if (p->GetPageType() != ptParameters) {
    index.ReleaseBuffer(b);
    RaiseCursorError(VARURU_INDEXCORRUPT);
  }
  return p;
}

TPage* TDataCursor::NewParamsPage() {
  const uint8_t active = ActiveIndex;
  // NewIndexPage reads the index number from ActiveIndex, so it is switched for the call and put
  // back on both ways out. Left switched, later page reads would go to the wrong index.
  ActiveIndex = ParamsIndexNumber;
  TPage* p = nullptr;
  try {
    p = NewIndexPage();
  } catch (...) {
    ActiveIndex = active;
    throw;
  }
  ActiveIndex = active;
  p->SetPageType(ptParameters);
  // Resized first, so that the clearing below covers the full page.
  p->ResizeToPageSize();
  std::memset(p->Data(), 0, p->Size());
  p->Modified = true;
  return p;
}

uint32_t TDataCursor::GetRootPageNo() const { return IndexFile().GetRootPage(ActiveIndex); }

TPage* TDataCursor::GetRootPage() {
  const uint32_t root = GetRootPageNo();
  // An index without a root page is empty: callers get null and must test for it.
  if (root == 0) return nullptr;
  TPage* p = GetIndexPage(root);
  const uint8_t type = p->GetPageType();
  // An empty index has no root page at all, so a root without keys is damage, as is a page of
  // another type.
  if ((type != ptRootInner && type != ptRootLeaf) || p->GetKeyCount() == 0) {
    ReleaseIndexPage(p);
    RaiseCursorError(VARURU_INDEXCORRUPT);
  }
  return p;
}

// Sets the root of the active index only; 0 makes GetRootPage report it as empty.
void TDataCursor::SetRootPage(uint32_t page) { IndexFile().SetRootPage(ActiveIndex, page); }
