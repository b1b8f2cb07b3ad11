// TDataCursor: the active index, the keys it builds from record buffers, the one comparison
// that orders the keys of every index, and the padding of partial keys.
#include <algorithm>
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/KeyEncoding.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"
#include "platform/classlib/AnsiStrings.h"

namespace {

// Loads an index definition into the cursor as a key layout, then builds, orders and pads keys by
// that layout. LoadActiveIndexDefinition sets the shared state (KeyFields, KeySize, KeyDescending,
// PlainKeyCompare), and BuildKey, CompareKeys and the two pad methods read it, so the index must
// be loaded before a key is touched. Outside the text index, a key is a run of fields, a flag byte
// then fixed-width data, with a RecordID suffix when the index is not unique. Changing the index
// by name or number drops the range, because its keys follow the old layout.
constexpr uint32_t TextKeyPrefix = 3;  // flag byte and field number of a text-index key
constexpr uint32_t TextKeyWord = 61;   // the word
constexpr uint32_t TextKeyTail = 4;    // the RecordID

// BuildKey does not read these two values at the definition's Offset, so the bounds check and the
// string tests have to leave them out.
bool IsSystemNumber(uint16_t number) {
  return number == TFieldDefinition::RecordIDNumber || number == TFieldDefinition::RecordHashNumber;
}

}  // namespace

// Slot 0 is not part of this count, so loops over the indexes run from 0 up to and including it.
uint8_t TDataCursor::GetIndexCount() const { return Table ? IndexFile().GetIndexCount() : 0; }

bool TDataCursor::IsIndexUnique(uint8_t n) const {
  const TIndexDefinition* def = GetIndexDefinition(n);
  return def != nullptr && def->Unique != 0;
}

bool TDataCursor::IndexExists(std::string_view name) const {
  return Table != nullptr && IndexFile().IndexNameExists(Trim(name));
}

// The size of the field's data only; its flag byte is not counted, so callers add 1 to step to the
// next field.
uint32_t TDataCursor::KeyFieldSize(uint32_t i) const {
  const TFieldDefinition* def = KeyFields[i];
  if (def->FieldNo == TFieldDefinition::RecordIDNumber) return 4;
  if (def->FieldNo == TFieldDefinition::RecordHashNumber) return 16;
  return FieldKeySize(*def);
}

void TDataCursor::SetActiveIndex(uint8_t n) {
  // The same number does not reload the layout. Code that has changed the definitions calls
  // LoadActiveIndexDefinition directly instead.
  if (n == ActiveIndex) return;
  LoadActiveIndexDefinition(n);
}

void TDataCursor::LoadActiveIndexDefinition(uint8_t n) {
  if (n == ChoosingIndex) {
    // A cursor opened without positioning: no index chosen, no key layout.
    ActiveIndex = ChoosingIndex;
    ActiveName.clear();
    KeySize = 0;
    KeyFieldCount = 0;
    return;
  }
  if (n == NoIndex) {
    ActiveIndex = NoIndex;
    ActiveName.clear();
    KeySize = 0;
    KeyFieldCount = 0;
    KeyUnique = false;
    PlainKeyCompare = true;
    Filtered = true;  // physical order walks the view bitmap
    return;
  }
  const TIndexDefinition* def = GetIndexDefinition(n);
  // The field count is checked before the loop fills the fixed-size array. Every check comes
  // before the first member is assigned, so an error leaves the previous index's layout whole.
  if (def == nullptr || def->KeyFieldCount > MaxKeyFields) RaiseCursorError(VARURU_INDEXCORRUPT);
  // Loaded at every append: only the key's own fields are filled and copied.
  std::array<const TFieldDefinition*, MaxKeyFields> fields;
  uint32_t size = 0;
  bool strings = false;
  bool descending = false;
  for (uint32_t i = 0; i < def->KeyFieldCount; ++i) {
    const TFieldDefinition* field = DataFile().FindFieldByNumber(def->FieldNumbers[i]);
    // The extra 1 is the null flag stored ahead of the data: a field at offset 100 with 20 data
    // bytes needs a record of at least 121 bytes.
    if (field == nullptr || (!IsSystemNumber(field->FieldNo) &&
                             uint32_t{field->Offset} + 1 + field->DataSize > DataFile().GetRecordLength()))
      RaiseCursorError(VARURU_INDEXCORRUPT, {}, def->Name);
    fields[i] = field;
    size += (field->FieldNo == TFieldDefinition::RecordIDNumber     ? 4u
             : field->FieldNo == TFieldDefinition::RecordHashNumber ? 16u
                                                                    : FieldKeySize(*field)) +
            1u;
    strings = strings || (field->DataType == dtString && !IsSystemNumber(field->FieldNo));
    descending = descending || def->FieldDescending[i] != 0;
  }
  if (n == TextIndexNumber) {
    if (def->KeySize != TextKeyPrefix + TextKeyWord + TextKeyTail) RaiseCursorError(VARURU_INDEXCORRUPT, {}, def->Name);
  } else if (def->KeyFieldCount == 0 || size + (def->Unique ? 0 : 4) != def->KeySize || def->KeySize > MaxKeySize) {
    // The key sizes the pages are sized by must be the keys this cursor builds.
    RaiseCursorError(VARURU_INDEXCORRUPT, {}, def->Name);
  }
  ActiveIndex = n;
  ActiveName = def->Name;
  KeySize = def->KeySize;
  // With no fields counted, PadKey skips its field loop for the text index and pads the rest of
  // the key as plain ascending bytes.
  KeyFieldCount = n == TextIndexNumber ? 0 : def->KeyFieldCount;
  KeyUnique = def->Unique != 0;
  KeyCaseInsensitive = def->CaseInsensitive != 0;
  KeyDescending = def->FieldDescending;
  std::copy_n(fields.begin(), def->KeyFieldCount, KeyFields.begin());
  // The entries past them stay null: a longer key loaded before left a run of them to clear.
  for (size_t i = def->KeyFieldCount; i < MaxKeyFields && KeyFields[i] != nullptr; ++i) KeyFields[i] = nullptr;
  // Raw bytes give the index order only if no field is descending and no string needs the locale's
  // order. Wide strings also clear this flag, though CompareKeys then compares them as bytes.
  PlainKeyCompare = n != TextIndexNumber && !descending && (LocaleID == 0 || !strings);
  // Set afresh here because the physical order forces it to true.
  Filtered = HasActiveFilters();
}

void TDataCursor::SetIndexName(std::string_view name) {
  const std::string wanted = Trim(name);
  // Naming the index that is already active leaves its range and position alone.
  if (ActiveIndex != NoIndex && ActiveIndex != ChoosingIndex && SameShortText(ActiveName, wanted) == 0) return;
  const uint8_t count = GetIndexCount();
  for (uint8_t n = 0; n <= count; ++n) {
    const TIndexDefinition* def = GetIndexDefinition(n);
    if (def != nullptr && SameShortText(Trim(def->Name), wanted) == 0) {
      if (IsRemote()) {
        // The key layout changes before the state is read: its keys are the new index's.
        StateRequest(REQUEST_SETINDEXNAME, true, [&](TMessageWriter& w) { w.WriteText(wanted); },
                     [&](TMessageReader&) {
                       RangeSet = false;
                       SetActiveIndex(n);
                     });
        return;
      }
      SetIndexNumber(n);
      return;
    }
  }
  RaiseCursorError(VARURU_INVALIDINDEXNAME, {}, wanted);
}

// The range is cleared while the old layout is still loaded. The filter and the position are
// brought up to date only after the new layout is in place, as they work with its keys.
void TDataCursor::SetIndexNumber(uint8_t n) {
  if (n == ActiveIndex) return;
  if (n != NoIndex && n > GetIndexCount() && n != TextIndexNumber) RaiseCursorError(VARURU_INVALIDINDEXNAME, {}, std::to_string(n));
  InReadBracket([&] {
    TBusy busy(*this);
    ClearRange();
    SetActiveIndex(n);
    RefreshRangeAndFilter();
    ResyncPosition();
  });
}

// Only an index's first field counts, and the lowest matching slot wins. Case matters for string
// fields alone, and not when anyCase is set. The range and position are not touched here, and
// without a match the active index stays.
bool TDataCursor::SelectIndexForField(uint16_t field, bool caseInsensitive, bool anyCase) {
  const TFieldDefinition* def = Table ? DataFile().FindFieldByNumber(field) : nullptr;
  const bool string = def != nullptr && def->DataType == dtString;
  for (uint8_t n = 0; n <= GetIndexCount(); ++n) {
    const TIndexDefinition* index = GetIndexDefinition(n);
    if (index == nullptr || index->KeyFieldCount == 0 || index->FieldNumbers[0] != field) continue;
    if (!anyCase && string && (index->CaseInsensitive != 0) != caseInsensitive) continue;
    SetActiveIndex(n);
    return true;
  }
  return false;
}

// ---- Keys -------------------------------------------------------------------------------------

void TDataCursor::BuildKey(const uint8_t* record, uint8_t* key) {
  // Clears the whole key first, so bytes that no field writes are the same in every key.
  std::memset(key, 0, GetKeySize());
  if (ActiveIndex == NoIndex) {
    PutU32(key, GetBufferRecordNumber(record));
    return;
  }
  if (ActiveIndex == TextIndexNumber) return;  // text-index keys are the text index's own
  // Each field clears the part it is read from (its stored size and one byte more).
  std::array<uint8_t, ValueTextBufferSize + 1> value;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < KeyFieldCount; ++i) {
    const TFieldDefinition& def = *KeyFields[i];
    uint8_t* out = key + offset;
    if (def.FieldNo == TFieldDefinition::RecordIDNumber) {
      out[0] = 1;
      EncodeKeyInt32(static_cast<int32_t>(GetBufferRecordID(record)), out + 1);
      offset += 5;
      continue;
    }
    if (def.FieldNo == TFieldDefinition::RecordHashNumber) {
      out[0] = 1;
      // The hash is copied straight from bytes 9 to 24 of the record, and its flag is always 1.
      std::memcpy(out + 1, record + 9, 16);
      offset += 17;
      continue;
    }
    // Any flag value other than 1 counts as null.
    const bool isNull = record[def.Offset] != 1;
    out[0] = isNull ? 0 : 1;
    // A null field's key bytes are those of a zero value; its flag alone orders it.
    std::memset(value.data(), 0, def.DataSize + 1u);
    if (!isNull) std::memcpy(value.data(), record + def.Offset + 1, def.DataSize);
    const bool upper = KeyCaseInsensitive && def.DataType == dtString;
    try {
      EncodeFieldKey(def, value.data(), out, LocaleID, upper);
    } catch (const std::exception&) {
      // A malformed stored BCD value: keyed as zero rather than failing every read of the row.
      std::memset(value.data(), 0, def.DataSize + 1u);
      // The flag byte set above stays, so a malformed value sorts among the non-null zeros and not
      // among the nulls.
      EncodeFieldKey(def, value.data(), out, LocaleID, false);
    }
    offset += FieldKeySize(def) + 1u;
  }
  // The suffix keeps rows with equal field values apart, giving each its own key.
  if (!KeyUnique) EncodeKeyInt32(static_cast<int32_t>(GetBufferRecordID(record)), key + offset);
}

// Only the first size bytes take part, so a partial key can be matched against full ones; size may
// end inside a field.
int TDataCursor::CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t size) const {
  if (ActiveIndex == NoIndex) return CompareRecordIDs(GetI32(a), GetI32(b));
  if (ActiveIndex == TextIndexNumber) {
    int c = CompareBuffers(a, b, static_cast<uint16_t>(std::min(size, TextKeyPrefix)), false);
    if (c != 0 || size <= TextKeyPrefix) return c;
    // Only the word follows the locale; the prefix and the RecordID are compared as bytes. With a
    // size of 10, the 3 prefix bytes are followed by 7 bytes of the word.
    c = LocaleCompare(LocaleID, reinterpret_cast<const char*>(a + TextKeyPrefix),
                      reinterpret_cast<const char*>(b + TextKeyPrefix), false,
                      std::min(size - TextKeyPrefix, TextKeyWord));
    if (c != 0 || size <= TextKeyPrefix + TextKeyWord) return c;
    return CompareBuffers(a + TextKeyPrefix + TextKeyWord, b + TextKeyPrefix + TextKeyWord,
                          static_cast<uint16_t>(std::min(size - TextKeyPrefix - TextKeyWord, TextKeyTail)), false);
  }
  if (PlainKeyCompare) return CompareBuffers(a, b, static_cast<uint16_t>(size), false);
  uint32_t offset = 0;
  for (uint32_t i = 0; i < KeyFieldCount && offset < size; ++i) {
    const uint32_t fieldSize = KeyFieldSize(i);
    const bool descending = KeyDescending[i] != 0;
    const TFieldDefinition& def = *KeyFields[i];
    if (LocaleID != 0 && def.DataType == dtString && def.SubType != stWideString && !IsSystemNumber(def.FieldNo)) {
      // The flag is not text, so it is compared as a byte before the locale comparison sees the
      // characters.
      int c = CompareBuffers(a + offset, b + offset, 1, descending);
      if (c != 0) return c;
      // Cannot wrap below zero, as the loop runs only while offset < size. It is 0 when the
      // partial key ends on the flag: offset 5 and size 6 give 6 - 5 - 1 = 0.
      const uint32_t n = std::min(fieldSize, size - offset - 1);
      if (n > 0) {
        c = LocaleCompare(LocaleID, reinterpret_cast<const char*>(a + offset + 1),
                          reinterpret_cast<const char*>(b + offset + 1), false, n);
        // LocaleCompare is given no direction, so its result is negated here, whereas
        // CompareBuffers takes the direction as an argument.
        if (c != 0) return descending ? -c : c;
      }
      offset += n + 1;
      continue;
    }
    const uint32_t n = std::min(fieldSize + 1, size - offset);
    const int c = CompareBuffers(a + offset, b + offset, static_cast<uint16_t>(n), descending);
    if (c != 0) return c;
    offset += n;
  }
  // What remains is the RecordID suffix, which ascends even when every field descends; PadKey
  // fills it by the same rule.
  if (offset < size) return CompareBuffers(a + offset, b + offset, static_cast<uint16_t>(size - offset), false);
  return 0;
}

namespace {

// What a key byte is padded with: the lowest or the highest value of its kind.
struct TPadValues {
  uint8_t Flag;
  uint8_t Char;
  uint8_t Other;
};

}  // namespace

// Fills the key from byte size up to keySize and leaves the given bytes as they are. Its field
// widths and directions must match those of CompareKeys, or the padded key would not bound the
// keys that share its prefix.
static void PadKey(uint8_t* key, uint32_t size, uint32_t keySize, uint32_t fieldCount,
                   const std::array<const TFieldDefinition*, MaxKeyFields>& fields,
                   const std::array<uint8_t, MaxKeyFields>& descending, bool high, uint8_t highestChar) {
  const TPadValues low{0x00, 0x00, 0x00};
  const TPadValues top{0xFF, highestChar, 0xFF};
  uint32_t offset = 0;
  for (uint32_t i = 0; i < fieldCount && offset < keySize; ++i) {
    const TFieldDefinition& def = *fields[i];
    const uint32_t fieldSize = def.FieldNo == TFieldDefinition::RecordIDNumber     ? 4
                               : def.FieldNo == TFieldDefinition::RecordHashNumber ? 16
                                                                                   : FieldKeySize(def);
    const bool string = def.DataType == dtString && def.SubType != stWideString && !IsSystemNumber(def.FieldNo);
    // A descending field swaps the two ends. Take an ascending and a descending 4-byte field plus
    // suffix, 14 bytes in all, with the first 5 given: padding low writes 0xFF to bytes 5 to 9 and
    // 0x00 to bytes 10 to 13.
    const TPadValues& v = (high != (descending[i] != 0)) ? top : low;
    for (uint32_t b = 0; b <= fieldSize && offset + b < keySize; ++b) {
      // The given part may stop in the middle of a field; only the rest of that field is padded.
      if (offset + b < size) continue;
      key[offset + b] = b == 0 ? v.Flag : (string ? v.Char : v.Other);
    }
    offset += fieldSize + 1;
  }
  // The RecordID suffix of an index that is not unique: always ascending.
  for (; offset < keySize; ++offset)
    if (offset >= size) key[offset] = high ? 0xFF : 0x00;
}

// Depends on the loaded layout: in physical order KeySize is 0 and nothing is written.
void TDataCursor::PadKeyLow(uint8_t* key, uint32_t size) const {
  PadKey(key, size, KeySize, KeyFieldCount, KeyFields, KeyDescending, false, SortTable[255]);
}

void TDataCursor::PadKeyHigh(uint8_t* key, uint32_t size) const {
  PadKey(key, size, KeySize, KeyFieldCount, KeyFields, KeyDescending, true, SortTable[255]);
}
