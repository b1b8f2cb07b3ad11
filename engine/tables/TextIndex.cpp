// The text index (index 31) of a table: its keys kept in step with inserts, modifications and
// deletions, built and verified record by record, the evaluator's TEXTSEARCH and TEXTOCCURS,
// and the filter conditions on TEXTSEARCH that the index answers.
//
// Text-index key (68 bytes at the start of a zero-filled key buffer):
//   OFFSET SIZE FIELD
//        0    1 u8  1 (not null)
//        1    2 u16 stored field number, big-endian
//        3   61     the word upper-cased under the table's locale, zero-padded (the splitter
//                   keeps at most 61 bytes of a word, never half a character)
//       64    4     the record's RecordID, big-endian with the sign bit flipped (EncodeKeyInt32)
// The B-tree entry points at the record's physical record number. Stop words have no key, and
// a word that occurs several times in a field has one key.
//
// A filter must select the same records through the index as by evaluation. Both paths split
// with the same routine (the engine's hooks, the table's parameters, the cut of long words) and
// compare words upper-cased under the table's locale, case-sensitively, as the index orders its
// keys. What the keys cannot tell is left to evaluation:
//   - a prefix search ("ca*") that a stop word could satisfy (stop words have no keys), and any
//     prefix under a locale other than 0, whose collation need not keep a prefix's words
//     together;
//   - a NULL field and an empty one both have no keys and no words: TEXTSEARCH is false for
//     them unless the search has no word to look for, in which case every record passes, on
//     both paths.
#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/KeyEncoding.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ExpNodeTests.h"
#include "engine/expr/ExpToken.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"

namespace {

constexpr uint32_t TextKeyFieldAt = 1;
constexpr uint32_t TextKeyWordAt = 3;
constexpr uint32_t TextKeyWordSize = 61;
constexpr uint32_t TextKeyIDAt = 64;
constexpr uint32_t TextKeyLength = 68;

// Runs step when the scope ends. A failure of the step is dropped: the steps free an internal
// BLOB or give back a bitmap, neither of which fails short of corruption that the next
// operation reports.
template <typename F>
class TAtExit {
 public:
  explicit TAtExit(F step) : Step(std::move(step)) {}
  ~TAtExit() {
    try {
      Step();
    } catch (...) {
    }
  }
  TAtExit(const TAtExit&) = delete;
  TAtExit& operator=(const TAtExit&) = delete;

 private:
  F Step;
};

bool IsMemo(const TFieldDefinition& d) { return d.DataType == dtBlob && d.SubType == stMemo; }
bool IsTextType(const TFieldDefinition& d) { return d.DataType == dtString || IsMemo(d); }
bool EndsWithStar(const std::string& w) { return !w.empty() && w.back() == '*'; }

// Words compare as the text index orders its keys: upper-cased, case-sensitively.
bool SameWord(uint32_t locale, std::string_view a, std::string_view b) {
  return a == b || (locale != 0 && LocaleCompare(locale, a, b, false) == 0);
}

bool StartsWithWord(uint32_t locale, std::string_view word, std::string_view prefix) {
  return word.size() >= prefix.size() && SameWord(locale, word.substr(0, prefix.size()), prefix);
}

// A comparison of two Booleans (FALSE below TRUE).
bool Holds(uint8_t op, int a, int b) {
  switch (op) {
    case opEqual: return a == b;
    case opNotEqual: return a != b;
    case opGreater: return a > b;
    case opLess: return a < b;
    case opGreaterEqual: return a >= b;
    case opLessEqual: return a <= b;
    default: return false;
  }
}

}  // namespace

struct TDataCursor::TTextQuery {
  std::vector<std::pair<std::string, bool>> Words;  // upper-cased; true: a prefix (its '*' dropped)
};

// ---- Fields and words -------------------------------------------------------------------------

bool TDataCursor::HasTextIndex() const {
  const TIndexDefinition* def = GetIndexDefinition(TextIndexNumber);
  return def != nullptr && def->KeyFieldCount > 0 && def->FieldNumbers[0] != 0;
}

bool TDataCursor::IsTextIndexedField(uint16_t fieldNumber) const {
  const TIndexDefinition* def = GetIndexDefinition(TextIndexNumber);
  if (def == nullptr || fieldNumber == 0) return false;
  const uint32_t count = std::min<uint32_t>(def->KeyFieldCount, MaxKeyFields);
  for (uint32_t i = 0; i < count && def->FieldNumbers[i] != 0; ++i)
    if (def->FieldNumbers[i] == fieldNumber) return true;
  return false;
}

template <typename F>
void TDataCursor::ForEachTextField(F&& step) {
  TDataFile& data = DataFile();
  for (uint16_t n = 1; n <= data.GetFieldCount(); ++n) {
    const TFieldDefinition* def = data.GetFieldDefinition(n);
    if (def != nullptr && IsTextType(*def) && IsTextIndexedField(def->FieldNo)) step(*def);
  }
}

template <typename F>
auto TDataCursor::InTextIndex(F&& body) -> decltype(body()) {
  TIndexRestore restore(*this);
  SetActiveIndex(TextIndexNumber);
  return body();
}

uint32_t TDataCursor::TextWordCount(const TLocaleStringList& words, int index) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(words.GetObject(index)));
}

void TDataCursor::SplitTextForIndex(const std::string& tableName, const std::string& fieldName, bool wildcards,
                                    TLocaleStringList& words, std::string_view text) {
  GetTextIndexParams();
  words.Clear();
  words.SetLocaleID(LocaleID);
  words.Duplicates = dupIgnore;
  words.SetSorted(true);
  std::string filtered;
  const std::string_view source = GetEngine()->FilterIndexText(tableName, fieldName, text, filtered);
  GetEngine()->SplitIndexText(tableName, fieldName, source, words, SpaceChars, IncludeChars, true, wildcards);
}

std::set<std::string> TDataCursor::TextKeyWords(const std::string& fieldName, std::string_view text) {
  TLocaleStringList words;
  SplitTextForIndex(TableName, fieldName, false, words, text);
  std::set<std::string> keys;
  int at = 0;
  for (int i = 0; i < words.Count(); ++i) {
    std::string word = words[i];
    if (StopWords.Find(word, at)) continue;
    LocaleUpper(LocaleID, word);
    keys.insert(std::move(word));
  }
  return keys;
}

void TDataCursor::BuildTextKey(uint8_t* key, uint16_t fieldNumber, const std::string& upperWord,
                               uint32_t recordID) const {
  std::memset(key, 0, TextKeyLength);
  key[0] = 1;
  key[TextKeyFieldAt] = static_cast<uint8_t>(fieldNumber >> 8);
  key[TextKeyFieldAt + 1] = static_cast<uint8_t>(fieldNumber & 0xFF);
  std::memcpy(key + TextKeyWordAt, upperWord.data(), std::min<size_t>(upperWord.size(), TextKeyWordSize));
  EncodeKeyInt32(static_cast<int32_t>(recordID), key + TextKeyIDAt);
}

// ---- Keys of one field's text -----------------------------------------------------------------

void TDataCursor::AddTextKeys(uint16_t fieldNumber, const std::string& fieldName, uint32_t recordNo,
                              uint32_t recordID, std::string_view text) {
  const std::set<std::string> words = TextKeyWords(fieldName, text);
  if (words.empty()) return;
  InTextIndex([&] {
    std::vector<uint8_t> key(MaxKeySize, 0);
    for (const std::string& word : words) {
      BuildTextKey(key.data(), fieldNumber, word, recordID);
      AddKey(key.data(), recordNo);
    }
  });
}

bool TDataCursor::RemoveTextKey(const uint8_t* key) {
  TBusy busy(*this);
  if (!SearchKey(key)) return false;
  RemoveKey(key);
  return true;
}

bool TDataCursor::ModifyTextKeys(uint16_t fieldNumber, const std::string& fieldName, uint32_t recordNo,
                                 uint32_t oldRecordID, uint32_t newRecordID, std::string_view oldText,
                                 std::string_view newText) {
  std::set<std::string> before = TextKeyWords(fieldName, oldText);
  std::set<std::string> after = TextKeyWords(fieldName, newText);
  if (oldRecordID == newRecordID) {
    // A word in both texts keeps its key.
    for (auto it = after.begin(); it != after.end();) {
      if (before.erase(*it) != 0)
        it = after.erase(it);
      else
        ++it;
    }
  }
  if (before.empty() && after.empty()) return false;
  return InTextIndex([&] {
    bool changed = false;
    std::vector<uint8_t> key(MaxKeySize, 0);
    // The old keys carry the old RecordID; a key already missing is passed over, so that a
    // damaged index does not stop the change half-way.
    for (const std::string& word : before) {
      BuildTextKey(key.data(), fieldNumber, word, oldRecordID);
      changed = RemoveTextKey(key.data()) || changed;
    }
    for (const std::string& word : after) {
      BuildTextKey(key.data(), fieldNumber, word, newRecordID);
      AddKey(key.data(), recordNo);
      changed = true;
    }
    return changed;
  });
}

void TDataCursor::DeleteTextKeys(uint16_t fieldNumber, const std::string& fieldName, uint32_t recordID,
                                 std::string_view text) {
  const std::set<std::string> words = TextKeyWords(fieldName, text);
  if (words.empty()) return;
  InTextIndex([&] {
    std::vector<uint8_t> key(MaxKeySize, 0);
    for (const std::string& word : words) {
      BuildTextKey(key.data(), fieldNumber, word, recordID);
      RemoveTextKey(key.data());
    }
  });
}

bool TDataCursor::VerifyTextKeys(uint16_t fieldNumber, const std::string& fieldName, uint32_t recordNo,
                                 uint32_t recordID, std::string_view text) {
  const std::set<std::string> words = TextKeyWords(fieldName, text);
  if (words.empty()) return true;
  return InTextIndex([&] {
    std::vector<uint8_t> key(MaxKeySize, 0);
    for (const std::string& word : words) {
      BuildTextKey(key.data(), fieldNumber, word, recordID);
      if (!SearchKeyForRecord(key.data(), recordNo)) return false;
    }
    return true;
  });
}

// ---- Field texts of a record ------------------------------------------------------------------

std::string TDataCursor::ReadMemoText(const TFieldDefinition& def, const uint8_t* record) {
  RequireOpen();
  if (IsRemote()) RaiseRemote();
  const uint8_t* field = record + def.Offset;
  if (field[0] != 1) return {};
  const int32_t reference = GetI32(field + 1);
  if (reference < 0) {
    const TOpenBlob* blob = FindOpenBlob(reference);
    if (blob == nullptr) RaiseCursorError(VARURU_INVALIDBLOBHANDLE, def.Name);
    const std::vector<uint8_t>& data = blob->Buffer->Data;
    return std::string(data.begin(), data.end());
  }
  if (reference == 0) return {};
  // The BLOB is opened on a copy, so that the caller's buffer keeps its block reference.
  TDataFile& data = DataFile();
  uint16_t position = 0;
  for (uint16_t n = 1; n <= data.GetFieldCount() && position == 0; ++n) {
    const TFieldDefinition* d = data.GetFieldDefinition(n);
    if (d != nullptr && d->FieldNo == def.FieldNo) position = n;
  }
  if (position == 0) RaiseCursorError(VARURU_NOTABLOB, def.Name);
  const uint16_t tableField = FieldsByNumber ? def.FieldNo : position;
  const uint16_t length = GetRecordLength();
  std::vector<uint8_t> copy(std::max<size_t>(RecordSize, length), 0);
  std::memcpy(copy.data(), record, length);
  int32_t size = 0;
  OpenBlob(tableField, copy.data(), true, size, true, true, 2);
  TAtExit release([&] { FreeBlob(tableField, copy.data(), true, false); });
  const TOpenBlob* blob = FindOpenBlob(GetI32(copy.data() + def.Offset + 1));
  if (blob == nullptr) RaiseCursorError(VARURU_INVALIDBLOBHANDLE, def.Name);
  const std::vector<uint8_t>& bytes = blob->Buffer->Data;
  return std::string(bytes.begin(), bytes.end());
}

bool TDataCursor::StoredFieldText(const TFieldDefinition& def, const uint8_t* record, std::string& text) {
  text.clear();
  if (record[def.Offset] != 1) return false;
  if (IsMemo(def)) {
    text = ReadMemoText(def, record);
    // The evaluator sees a memo as text up to its first NUL byte; the keys see the same.
    text.resize(strnlen(text.data(), text.size()));
    return true;
  }
  std::vector<uint8_t> value(std::max<size_t>(ValueTextBufferSize, def.DataSize + 1u), 0);
  bool isNull = false;
  ReadFieldValue(def, record, value.data(), isNull);
  if (isNull) return false;
  text.assign(reinterpret_cast<const char*>(value.data()),
              strnlen(reinterpret_cast<const char*>(value.data()), def.DataSize));
  return true;
}

// ---- Per record -------------------------------------------------------------------------------

void TDataCursor::TextIndexAddRecord(const uint8_t* record) {
  if (IsRemote()) RaiseRemote();
  if (!HasTextIndex()) return;
  const uint32_t recordNo = GetBufferRecordNumber(record);
  const uint32_t recordID = GetBufferRecordID(record);
  std::string text;
  ForEachTextField([&](const TFieldDefinition& def) {
    if (StoredFieldText(def, record, text)) AddTextKeys(def.FieldNo, def.Name, recordNo, recordID, text);
  });
}

void TDataCursor::TextIndexBuildRecord(const uint8_t* record) { TextIndexAddRecord(record); }

bool TDataCursor::TextIndexModifyRecord(const uint8_t* newRecord, const uint8_t* oldRecord) {
  if (IsRemote()) RaiseRemote();
  if (!HasTextIndex()) return false;
  const uint32_t recordNo = GetBufferRecordNumber(newRecord);
  const uint32_t oldID = GetBufferRecordID(oldRecord);
  const uint32_t newID = GetBufferRecordID(newRecord);
  bool changed = false;
  std::string before;
  std::string after;
  ForEachTextField([&](const TFieldDefinition& def) {
    if (IsMemo(def)) {
      const uint8_t* now = newRecord + def.Offset;
      const uint8_t* was = oldRecord + def.Offset;
      const int32_t reference = GetI32(now + 1);
      if (reference < 0) {
        const TOpenBlob* blob = FindOpenBlob(reference);
        if (blob == nullptr || !blob->Buffer->Modified) return;
      } else if (reference == GetI32(was + 1) && now[0] == was[0]) {
        return;  // the same stored text
      }
      // The old text as stored; the new one from the open, changed BLOB (or another chain).
      StoredFieldText(def, oldRecord, before);
      StoredFieldText(def, newRecord, after);
    } else {
      const bool hadText = StoredFieldText(def, oldRecord, before);
      const bool hasText = StoredFieldText(def, newRecord, after);
      if (!hadText && !hasText) return;
    }
    changed = ModifyTextKeys(def.FieldNo, def.Name, recordNo, oldID, newID, before, after) || changed;
  });
  return changed;
}

void TDataCursor::TextIndexDeleteRecord(const uint8_t* record) {
  if (IsRemote()) RaiseRemote();
  if (!HasTextIndex()) return;
  const uint32_t recordID = GetBufferRecordID(record);
  std::string text;
  ForEachTextField([&](const TFieldDefinition& def) {
    if (StoredFieldText(def, record, text)) DeleteTextKeys(def.FieldNo, def.Name, recordID, text);
  });
}

bool TDataCursor::TextIndexVerifyRecord(const uint8_t* record) {
  if (IsRemote()) RaiseRemote();
  if (!HasTextIndex()) return true;
  const uint32_t recordNo = GetBufferRecordNumber(record);
  const uint32_t recordID = GetBufferRecordID(record);
  bool complete = true;
  std::string text;
  ForEachTextField([&](const TFieldDefinition& def) {
    if (complete && StoredFieldText(def, record, text))
      complete = VerifyTextKeys(def.FieldNo, def.Name, recordNo, recordID, text);
  });
  return complete;
}

void TDataCursor::ClearTextIndex() {
  if (IsRemote()) RaiseRemote();
  if (GetIndexDefinition(TextIndexNumber) == nullptr) return;
  InTextIndex([&] {
    FreeIndexPages(GetRootPageNo(), 0);
    SetRootPage(0);
  });
}

// ---- TEXTSEARCH and TEXTOCCURS ----------------------------------------------------------------

int64_t TDataCursor::MatchTextWords(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                                    std::string_view words, bool count) {
  if (IsRemote()) RaiseRemote();
  const std::string fieldName = fieldNumber >= 1 && fieldNumber <= GetFieldCount()
                                    ? GetCursorFieldDefinition(fieldNumber).Name
                                    : std::string(columnName);
  TLocaleStringList search;
  TLocaleStringList found;
  SplitTextForIndex(TableName, fieldName, true, search, words);
  if (search.Count() == 0) return count ? 0 : 1;
  SplitTextForIndex(TableName, fieldName, false, found, text);
  std::vector<std::pair<std::string, uint32_t>> upper;
  upper.reserve(static_cast<size_t>(found.Count()));
  for (int i = 0; i < found.Count(); ++i) {
    upper.emplace_back(found[i], TextWordCount(found, i));
    LocaleUpper(LocaleID, upper.back().first);
  }
  int64_t total = 0;
  int at = 0;
  for (int i = 0; i < search.Count(); ++i) {
    std::string word = search[i];
    const bool prefix = EndsWithStar(word);
    if (prefix)
      word.pop_back();
    else if (StopWords.Find(word, at))
      continue;
    LocaleUpper(LocaleID, word);
    bool any = false;
    for (const auto& [candidate, occurrences] : upper) {
      if (prefix ? StartsWithWord(LocaleID, candidate, word) : SameWord(LocaleID, candidate, word)) {
        any = true;
        total += occurrences;
      }
    }
    if (!count && !any) return 0;
  }
  return count ? total : 1;
}

int32_t TDataCursor::TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                                std::string_view words) {
  return MatchTextWords(fieldNumber, columnName, text, words, false) > 0 ? 1 : 0;
}

int32_t TDataCursor::TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                                std::string_view words) {
  const int64_t n = MatchTextWords(fieldNumber, columnName, text, words, true);
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// ---- Filter conditions answered by the text index ---------------------------------------------

const TFieldDefinition* TDataCursor::TextSearchField(const TExpToken& call) {
  if (!IsTextSearchNode(&call) || call.Arguments.size() < 2) return nullptr;
  const TExpToken* words = call.Arguments[0];
  const TExpToken* column = call.Arguments[1];
  if (words == nullptr || words->Kind != nkConstant || words->IsNull || words->DataType != dtString) return nullptr;
  if (column == nullptr || column->Kind != nkColumn || column->FieldNumber == 0 || column->FieldNumber > GetFieldCount())
    return nullptr;
  const TCursorField& field = Fields[column->FieldNumber - 1u];
  if (field.TableField == 0 || !HasTextIndex()) return nullptr;
  const TFieldDefinition* def = DataFile().FindFieldByNumber(field.Def.FieldNo);
  if (def == nullptr || !IsTextType(*def) || !IsTextIndexedField(def->FieldNo)) return nullptr;
  return def;
}

bool TDataCursor::SplitSearchWords(const TFieldDefinition& field, std::string_view words, TTextQuery& query) {
  TLocaleStringList search;
  SplitTextForIndex(TableName, field.Name, true, search, words);
  query.Words.clear();
  int at = 0;
  for (int i = 0; i < search.Count(); ++i) {
    std::string word = search[i];
    const bool prefix = EndsWithStar(word);
    if (prefix) {
      word.pop_back();
      LocaleUpper(LocaleID, word);
      if (LocaleID != 0) return false;
      // A stop word the prefix could match has no key: only evaluation sees it.
      for (int s = 0; s < StopWords.Count(); ++s) {
        std::string stop = StopWords[s];
        LocaleUpper(LocaleID, stop);
        if (StartsWithWord(LocaleID, stop, word)) return false;
      }
    } else {
      if (StopWords.Find(word, at)) continue;
      LocaleUpper(LocaleID, word);
    }
    query.Words.emplace_back(std::move(word), prefix);
  }
  return true;
}

bool TDataCursor::IsTextIndexComparison(const TExpToken& node) {
  if (node.Kind != nkBinary || node.Code < opEqual || node.Code > opLessEqual || !IsTextSearchNode(node.Left))
    return false;
  if (node.Right == nullptr || node.Right->Kind != nkConstant || node.Right->DataType != dtBoolean) return false;
  const TFieldDefinition* field = TextSearchField(*node.Left);
  TTextQuery query;
  return field != nullptr && SplitSearchWords(*field, node.Left->Arguments[0]->StringValue(), query);
}

bool TDataCursor::MarkTextSearchRecords(const TExpToken& node, TRecordsBitmap& bits) {
  if (!IsTextIndexComparison(node)) return false;
  const TFieldDefinition& field = *TextSearchField(*node.Left);
  TTextQuery query;
  if (!SplitSearchWords(field, node.Left->Arguments[0]->StringValue(), query)) return false;
  const TExpToken& constant = *node.Right;
  // TEXTSEARCH is never NULL; a NULL constant makes every comparison unknown.
  const int value = constant.WordValue() != 0 ? 1 : 0;
  const bool whenTrue = !constant.IsNull && Holds(node.Code, 1, value);
  const bool whenFalse = !constant.IsNull && Holds(node.Code, 0, value);
  if (!whenTrue && !whenFalse) {
    bits.ClearAll();
    return true;
  }
  if (whenTrue && whenFalse) {
    MarkActiveRecords(bits);
    return true;
  }
  if (query.Words.empty()) {
    // No word to look for: the search holds for every record, as it does when evaluated.
    MarkActiveRecords(bits);
  } else {
    InTextIndex([&] {
      std::unique_ptr<TRecordsBitmap> word = GetEngine()->PopRecordsBitmap();
      TAtExit giveBack([&] { GetEngine()->PushRecordsBitmap(word); });
      word->SetSize(bits.RecordCount());
      std::vector<uint8_t> low(MaxKeySize, 0);
      std::vector<uint8_t> high(MaxKeySize, 0);
      bool first = true;
      for (const auto& [text, prefix] : query.Words) {
        BuildTextKey(low.data(), field.FieldNo, text, 0);
        const uint32_t significant = TextKeyWordAt + static_cast<uint32_t>(std::min<size_t>(text.size(), TextKeyWordSize));
        std::memcpy(high.data(), low.data(), TextKeyLength);
        // A whole word ends at its zero padding; a prefix runs on with any character.
        const uint32_t from = prefix ? significant : TextKeyIDAt;
        std::fill(low.begin() + from, low.begin() + TextKeyIDAt, SortTable[0]);
        std::fill(high.begin() + from, high.begin() + TextKeyIDAt, SortTable[255]);
        std::fill(low.begin() + TextKeyIDAt, low.begin() + TextKeyLength, uint8_t{0x00});
        std::fill(high.begin() + TextKeyIDAt, high.begin() + TextKeyLength, uint8_t{0xFF});
        MarkKeyRange(low.data(), high.data(), first ? bits : *word);
        if (!first) bits.AndWith(*word);
        first = false;
      }
    });
  }
  if (whenFalse) {
    bits.Invert();
    std::unique_ptr<TRecordsBitmap> active = GetEngine()->PopRecordsBitmap();
    TAtExit giveBack([&] { GetEngine()->PushRecordsBitmap(active); });
    active->SetSize(bits.RecordCount());
    MarkActiveRecords(*active);
    bits.AndWith(*active);
  }
  return true;
}
