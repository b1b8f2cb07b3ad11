// Searching a cursor's table: by keys of the active index (exact, nearest, leading fields, a
// partial last text) and by field values through a fitting index or a temporary filter.
#include <algorithm>
#include <cstring>

#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/EngineErrors.h"
#include "engine/expr/ExpToken.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"
#include "platform/text/Cp932.h"

namespace {

// Bounds a Locate's field list. The remote request sends an array of this many two-byte numbers
// whatever the field count, so the constant is also part of the message layout.
constexpr uint16_t MaxLocateFields = 128;

// Index 0 counts as an index here; only the two reserved numbers are refused.
bool IndexedNo(uint8_t n) { return n != NoIndex && n != ChoosingIndex; }

}  // namespace

// Number of leading key bytes a search compares: each field takes its size plus one byte, and
// partialLength adds a piece of the next field. With fields of 4 and 20 bytes, one whole field and
// a partial length of 3 give 5 + 4 = 9.
uint32_t TDataCursor::ComparedKeySize(int32_t fieldCount, uint16_t partialLength) const {
  // A count of 0 or less means all fields, unless a partial length is given: then no field is
  // whole and the first one is the partial text.
  uint32_t n = fieldCount <= 0 ? (partialLength == 0 ? KeyFieldCount : 0u)
                               : std::min<uint32_t>(static_cast<uint32_t>(fieldCount), KeyFieldCount);
  uint32_t size = 0;
  for (uint32_t i = 0; i < n; ++i) size += KeyFieldSize(i) + 1;
  // A partial length beyond the field's size is cut to it. Once every field is already counted,
  // the partial length has no effect.
  if (partialLength > 0 && n < KeyFieldCount) size += std::min<uint32_t>(partialLength, KeyFieldSize(n)) + 1u;
  return std::min<uint32_t>(size, KeySize);
}

// Brings CurrentRecord up to date even when the caller wants no copy. With no records, nothing is
// read and the buffer is copied as it stands.
void TDataCursor::CopyCurrentRecordOut(uint8_t* recordOut) {
  if (GetRecordCount() > 0) ReadCurrentRecord(0);
  if (recordOut != nullptr) std::memcpy(recordOut, CurrentRecord.data(), RecordSize);
}

// With isKey, source is a finished key of the active index; otherwise it is a record image that
// BuildKey turns into one. recordOut is filled even on a miss, with the record the cursor ended
// on.
bool TDataCursor::FindKey(bool isKey, const uint8_t* source, uint8_t* recordOut, uint16_t partialLength,
                          bool nearest, int32_t fieldCount) {
  if (source == nullptr) return false;
  RequireOpen();
  if (IsRemote()) {
    // The key is built here; the server searches with it as it stands.
    std::vector<uint8_t> key(MaxKeySize, 0);
    if (isKey)
      std::memcpy(key.data(), source, GetKeySize());
    else
      BuildKey(source, key.data());
    return RemoteFind(key.data(), fieldCount, nearest, partialLength, recordOut);
  }
  RefreshIfChanged();
  return InReadBracket([&] {
    std::vector<uint8_t> key(MaxKeySize, 0);
    if (isKey)
      std::memcpy(key.data(), source, GetKeySize());
    else
      BuildKey(source, key.data());
    bool found = false;
    // The whole key can be searched when no index is active, or when a unique index is asked for
    // all its fields. Otherwise several entries may share the compared bytes, so the other branch
    // lands on the first of them and compares only those bytes.
    if (!IndexedNo(ActiveIndex) ||
        (KeyUnique && (fieldCount >= KeyFieldCount || (fieldCount == 0 && partialLength == 0)))) {
      found = FindIndexKey(key.data(), nearest, false);
    } else {
      const uint32_t size = ComparedKeySize(fieldCount, partialLength);
      // Only the entry landed on is tested, so the bytes past size must sort before those of every
      // match. For the prefix AB and the entries ABA and ABC, a leftover tail as in ABX would land
      // beyond both.
      PadKeyLow(key.data(), size);
      FindIndexKey(key.data(), true);
      // Equality is enough here, so plain bytes are compared and a descending field needs no
      // special care. The Eof test keeps a search that ran past the end from counting as a match.
      found = GetRecordCount() > 0 && !Eof && CurPage != 0 && std::memcmp(CurKey.data(), key.data(), size) == 0;
    }
    // Comes after found is settled, since that test reads Eof. The caller is then left on the last
    // record rather than past it.
    if (Eof && GetRecordCount() > 0) GotoLastKey();
    CopyCurrentRecordOut(recordOut);
    return found;
  });
}

// On leading fields the result is true for a match and also when no entry lies at or after the
// key. With first fields 10, 20 and 30, searching 20 gives true, 25 stands on 30 and gives false,
// and 40 stands on 30 and gives true.
bool TDataCursor::FindNearest(const uint8_t* record, int32_t fieldCount) {
  if (record == nullptr) return false;
  RequireOpen();
  if (IsRemote()) {
    // A nearest search on the server; on leading fields the answer is the local rule's, taken
    // from the key the server's cursor stands on afterwards.
    std::vector<uint8_t> key(MaxKeySize, 0);
    BuildKey(record, key.data());
    // Only some, but not all, of an index's fields count as leading; any other count is sent as 0
    // and searches the whole key.
    const bool leading = IndexedNo(ActiveIndex) && fieldCount >= 1 && fieldCount < KeyFieldCount;
    std::vector<uint8_t> current(RecordSize, 0);  // the current record is read again with it
    const bool found = RemoteFind(key.data(), leading ? fieldCount : 0, true, 0, current.data());
    if (!leading) return found;
    return GetRecordCount() > 0 && CurPage != 0 &&
           CompareKeys(CurKey.data(), key.data(), ComparedKeySize(fieldCount, 0)) <= 0;
  }
  return InReadBracket([&] {
    std::vector<uint8_t> key(MaxKeySize, 0);
    BuildKey(record, key.data());
    bool found = false;
    if (IndexedNo(ActiveIndex) && fieldCount >= 1 && fieldCount < KeyFieldCount) {
      const uint32_t size = ComparedKeySize(fieldCount, 0);
      PadKeyLow(key.data(), size);
      FindIndexKey(key.data(), true);
      // In the index's order (a descending field reverses its bytes' order); past the end the
      // cursor stands on the last key, which lies below the searched one.
      found = GetRecordCount() > 0 && CurPage != 0 && CompareKeys(CurKey.data(), key.data(), size) <= 0;
    } else {
      found = FindIndexKey(key.data(), true, false);
    }
    if (Eof && GetRecordCount() > 0) GotoLastKey();
    CopyCurrentRecordOut(nullptr);
    return found;
  });
}

// Finds this very record, not just one with equal field values. On a miss recordOut is left
// untouched, and DescendToExactKey makes no other entry current.
bool TDataCursor::FindRecord(const uint8_t* record, uint8_t* recordOut) {
  if (record == nullptr) return false;
  RequireOpen();
  if (IsRemote()) {
    // The whole key, RecordID suffix included, is a bookmark: the server finds it exactly.
    std::vector<uint8_t> key(MaxKeySize, 0);
    BuildKey(record, key.data());
    if (!SetToBookmark(key.data(), false)) return false;
    if (recordOut != nullptr) CheckStatus(GetCurrentRecord(recordOut, false));
    return true;
  }
  return InReadBracket([&] {
    std::vector<uint8_t> key(MaxKeySize, 0);
    BuildKey(record, key.data());
    if (!DescendToExactKey(key.data())) return false;
    CopyCurrentRecordOut(recordOut);
    return true;
  });
}

// Field order matters: City, Name fits an index on City, Name, Zip when leadingOnly is set, but
// never one on Name, City.
bool TDataCursor::IndexMatchesFields(const TIndexDefinition& wanted, const TIndexDefinition& candidate,
                                     bool compareDescending, bool leadingOnly) const {
  if (!leadingOnly && wanted.KeyFieldCount != candidate.KeyFieldCount) return false;
  // Must come before the loops, which read both field arrays up to the wanted count.
  if (wanted.KeyFieldCount > candidate.KeyFieldCount || wanted.KeyFieldCount > MaxKeyFields) return false;
  bool strings = false;
  for (uint32_t i = 0; i < wanted.KeyFieldCount; ++i) {
    const TFieldDefinition* def = Table ? DataFile().FindFieldByNumber(wanted.FieldNumbers[i]) : nullptr;
    strings = strings || (def != nullptr && def->DataType == dtString);
  }
  // Case handling only decides when a text field is among those wanted; an index on numbers fits
  // either way.
  if (strings && (wanted.CaseInsensitive != 0) != (candidate.CaseInsensitive != 0)) return false;
  for (uint32_t i = 0; i < wanted.KeyFieldCount; ++i) {
    if (wanted.FieldNumbers[i] != candidate.FieldNumbers[i]) return false;
    if (compareDescending && wanted.FieldDescending[i] != candidate.FieldDescending[i]) return false;
  }
  return true;
}

// Returns the lowest-numbered index that starts with these fields, or NoIndex. Descending flags
// are ignored, because a search for equal values works in either direction.
uint8_t TDataCursor::FindIndexForFields(uint16_t fieldCount, const uint16_t* fieldNumbers, bool caseInsensitive) {
  if (fieldCount == 0 || fieldCount > MaxKeyFields || fieldNumbers == nullptr) return NoIndex;
  TIndexDefinition wanted;
  wanted.KeyFieldCount = static_cast<uint8_t>(fieldCount);
  wanted.CaseInsensitive = caseInsensitive ? 1 : 0;
  for (uint16_t i = 0; i < fieldCount; ++i) wanted.FieldNumbers[i] = fieldNumbers[i];
  // The upper bound is included because index 0 stands outside the count: a count of 3 tries 0 to
  // 3.
  for (uint8_t n = 0; n <= GetIndexCount(); ++n) {
    const TIndexDefinition* index = GetIndexDefinition(n);
    if (index != nullptr && index->KeyFieldCount > 0 && IndexMatchesFields(wanted, *index, false, true)) return n;
  }
  return NoIndex;
}

// values is a whole record image from which only the listed fields are used. partialLength applies
// to the last listed field.
bool TDataCursor::Locate(uint16_t fieldCount, const uint16_t* fieldNumbers, const uint8_t* values,
                         bool caseInsensitive, uint16_t partialLength, uint8_t* recordOut) {
  if (values == nullptr || fieldNumbers == nullptr || fieldCount == 0) return false;
  RequireOpen();
  // Checked before the remote branch, whose fixed array would otherwise overflow.
  if (fieldCount > MaxLocateFields) RaiseCursorError(VARURU_OUTOFRANGE, std::to_string(fieldCount));
  if (IsRemote()) {
    uint8_t numbers[2 * MaxLocateFields] = {};
    for (uint16_t i = 0; i < fieldCount; ++i) PutU16(numbers + 2 * i, fieldNumbers[i]);
    return RemoteSearch(
        REQUEST_LOCATE,
        [&](TMessageWriter& w) {
          w.WriteU16(fieldCount);
          w.Write(numbers, sizeof numbers);
          w.Write(values, RecordSize);
          w.WriteBool(caseInsensitive);
          w.WriteU16(partialLength);
        },
        recordOut);
  }
  for (uint16_t i = 0; i < fieldCount; ++i)
    if (DataFile().FindFieldByNumber(fieldNumbers[i]) == nullptr)
      RaiseCursorError(VARURU_OUTOFRANGE, std::to_string(fieldNumbers[i]));
  const uint8_t index = FindIndexForFields(fieldCount, fieldNumbers, caseInsensitive);
  // While a range is set, only the active index may serve; a different fitting index leads to the
  // scan.
  if (index != NoIndex && (!RangeSet || index == ActiveIndex)) {
    const bool partial = partialLength > 0;
    // With a partial text the last field is no longer a whole one: two fields and a length of 3
    // become one whole field plus 3 bytes of the second.
    return LocateByIndex(index, values, recordOut, partialLength, partial,
                         partial ? fieldCount - 1 : static_cast<int32_t>(fieldCount));
  }
  return LocateByScan(fieldCount, fieldNumbers, values, caseInsensitive, partialLength, recordOut);
}

// Searches in the given index, then finds the same record again in the cursor's own index, so the
// caller's order is unchanged. Unlike FindKey, it leaves recordOut untouched on a miss.
bool TDataCursor::LocateByIndex(uint8_t index, const uint8_t* values, uint8_t* recordOut, uint16_t partialLength,
                                bool partial, int32_t fieldCount) {
  return InReadBracket([&] {
    const bool savedFiltered = Filtered;
    TIndexRestore restore(*this);
    SetActiveIndex(index);
    // Set again after the switch, so that the search runs under the cursor's own filter setting.
    Filtered = savedFiltered;
    std::vector<uint8_t> key(MaxKeySize, 0);
    BuildKey(values, key.data());
    bool found = false;
    if ((fieldCount >= 1 && fieldCount < KeyFieldCount) || !KeyUnique || (partial && fieldCount == 0)) {
      const uint32_t size = ComparedKeySize(fieldCount, partialLength);
      PadKeyLow(key.data(), size);
      FindIndexKey(key.data(), true);
      found = GetRecordCount() > 0 && !Eof && CurPage != 0 && std::memcmp(CurKey.data(), key.data(), size) == 0;
    } else {
      found = FindIndexKey(key.data(), partial);
    }
    if (Eof && GetRecordCount() > 0) GotoLastKey();
    if (GetRecordCount() > 0) ReadCurrentRecord(0);
    // Copied before the index is restored, because the key for the cursor's own index is built
    // from this image.
    const std::vector<uint8_t> record(CurrentRecord);
    const bool any = CurrentRecordNo != 0;
    restore.Now();
    // The position again in the cursor's own index.
    if (any) {
      // BuildKey follows the active index, so this has to come after restore.Now(). The buffer has
      // MaxKeySize bytes and can be used for either index.
      BuildKey(record.data(), key.data());
      const bool again = FindIndexKey(key.data(), true);
      // Both searches must succeed. If the record does not turn up in the cursor's own index, the
      // cursor stays on the nearest entry and the result is false.
      found = found && again;
      if (Eof && GetRecordCount() > 0) GotoLastKey();
    }
    CopyCurrentRecordOut(found ? recordOut : nullptr);
    return found;
  });
}

// Turns the wanted values into a temporary filter and takes the first record that passes it, in
// the active order. A miss returns to the starting position.
bool TDataCursor::LocateByScan(uint16_t fieldCount, const uint16_t* fieldNumbers, const uint8_t* values,
                               bool caseInsensitive, uint16_t partialLength, uint8_t* recordOut) {
  std::vector<uint8_t> bookmark(MaxKeySize, 0);
  // Taken before the filter exists, because activating it and going to the first key lose the
  // position.
  GetCurrentKey(bookmark.data());
  // Field = value for every field, joined by AND; a NULL value asks for a NULL field.
  TExpTreePtr tree;
  for (uint16_t i = 0; i < fieldCount; ++i) {
    const TFieldDefinition& def = FindMappedFieldByNumber(fieldNumbers[i]);
    const int16_t position = GetFieldNumberByName(def.Name);
    if (position <= 0 || def.DataType == dtBlob) RaiseCursorError(VARURU_OUTOFRANGE, def.Name);
    TExpTreePtr comparison(NewExpToken());
    TExpToken* column = NewExpToken();
    comparison->Left = column;
    column->Parent = comparison.get();
    TExpToken* constant = NewExpToken();
    comparison->Right = constant;
    constant->Parent = comparison.get();
    column->Kind = nkColumn;
    column->ColumnName = def.Name;
    column->FieldNumber = static_cast<uint16_t>(position);
    column->DataType = constant->DataType = def.DataType;
    column->SubType = constant->SubType = def.SubType;
    column->TypeExtra = constant->TypeExtra = def.DataDecimals;
    column->SetValueSize(def.DataSize);
    constant->Kind = nkConstant;
    // The buffer is made large enough for any value's text while reading; the size is then cut to
    // the real one.
    constant->SetValueSize(std::max<int32_t>(def.DataSize, static_cast<int32_t>(ValueTextBufferSize)));
    bool isNull = false;
    ReadFieldValue(def, values, constant->Value(), isNull);
    constant->IsNull = isNull;
    const bool text = def.DataType == dtString;
    // A text constant keeps its length plus the terminator, so Tokyo takes 6 bytes. The limit of
    // one less than the buffer leaves room for that terminator.
    if (text)
      constant->SetValueSize(static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(constant->Value()),
                                                          ValueTextBufferSize - 1)) + 1);
    else
      constant->SetValueSize(def.DataSize);
    comparison->Text = "=";
    comparison->Code = opEqual;
    comparison->DataType = dtBoolean;
    comparison->Kind = nkBinary;
    // A NULL text stays with the plain comparison, as there is no text to match by case or prefix.
    if (text && !isNull && (caseInsensitive || (partialLength > 0 && i + 1 == fieldCount))) {
      comparison->Kind = nkWildcard;
      comparison->AuxByte1 = caseInsensitive ? 1 : 0;
      // The partial length counts bytes of the searched text (its callers take a string's
      // length); the wildcard comparison counts characters, so a double-byte prefix is
      // converted here rather than compared over twice as many characters.
      uint32_t compareLength = 0;
      if (i + 1 == fieldCount && partialLength > 0) {
        const std::string_view searched(reinterpret_cast<const char*>(constant->Value()),
                                        static_cast<size_t>(constant->ValueSize() - 1));
        // A length of 4 over two double-byte characters gives 2 characters. A length of 7 over ABC
        // gives 3 + (7 - 3) = 7.
        const std::string_view prefix = searched.substr(0, partialLength);
        // A length past the searched text still asks for that many characters of the record.
        compareLength = static_cast<uint32_t>(mbcs::CharCount(prefix) + (partialLength - prefix.size()));
      }
      comparison->AuxValue = compareLength;
    }
    if (!tree) {
      tree = std::move(comparison);
      continue;
    }
    // Allocated before either side is released, so a failure here leaves both owned. Three fields
    // nest as ((A AND B) AND C).
    TExpTreePtr both(NewExpToken());
    both->Kind = nkBinary;
    both->Code = opAnd;
    both->Text = "AND";
    both->DataType = dtBoolean;
    both->Left = tree.release();
    both->Right = comparison.release();
    both->Left->Parent = both->Right->Parent = both.get();
    tree = std::move(both);
  }
  const uint32_t handle = AddFilterTree(tree.release(), true);
  bool found = false;
  try {
    ActivateFilter(handle);
    if (GetRecordCount() > 0) {
      InReadBracket([&] {
        GotoFirstKey();
        Bof = Eof = false;
        ReadCurrentRecord(0);
      });
      // Copied while the filter is still active, before dropping it can affect the current record.
      if (recordOut != nullptr) std::memcpy(recordOut, CurrentRecord.data(), RecordSize);
      found = true;
    }
  } catch (...) {
    try {
      DropFilter(handle);
    } catch (...) {
      // The search's failure is the one reported.
    }
    throw;
  }
  DropFilter(handle);
  // Only after the filter is gone, since the old position need not pass it.
  if (!found) SetToBookmark(bookmark.data(), true);
  return found;
}
