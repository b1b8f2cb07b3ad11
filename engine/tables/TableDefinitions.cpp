// TDataCursor: the checks of table, field and index definitions that create and alter run,
// and the text-index parameters kept on the index file's parameter pages (the chain's layout
// is drawn in DataCursor.h).
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/IndexPage.h"
#include "engine/core/StringRoutines.h"
#include "engine/core/ValueTextCheck.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"
#include "platform/classlib/AnsiStrings.h"

namespace {

constexpr size_t MaxPasswordLength = 128;
constexpr uint32_t MinBlobBlock = 64;
constexpr uint32_t MaxBlobBlock = 65536;
// Key bytes of the record's own pseudo-fields: the value plus the one extra byte that
// ValidateIndexDefinition also adds to the key size of an ordinary field, so RecordID counts as 5.
constexpr uint32_t RecordIDKey = 4 + 1;
constexpr uint32_t RecordHashKey = 16 + 1;
constexpr uint32_t CharSetBytes = 32;

// SameShortText returns 0 for a match, as a compare function does, hence the test against zero.
bool SameWord(std::string_view a, std::string_view b) { return SameShortText(a, b) == 0; }

// A type missing from this list is refused by ValidateFieldDefinitions, so a new data type has to
// be added here before a table can use it.
bool KnownDataType(uint8_t type) {
  switch (type) {
    case dtString:
    case dtDate:
    case dtBlob:
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtFloat:
    case dtBCD:
    case dtBytes:
    case dtTime:
    case dtTimeStamp:
    case dtWord:
    case dtVarBytes:
    case dtLargeInt:
      return true;
    default:
      return false;
  }
}

// The pointer leads into the caller's vector and holds only while that vector is not changed; null
// means no field has the number.
const TFieldDefinition* FieldByNumber(const std::vector<TFieldDefinition>& fields, uint16_t number) {
  for (const TFieldDefinition& f : fields)
    if (f.FieldNo == number) return &f;
  return nullptr;
}

// Reads the parameter chain item by item; an item that does not fit the rest of a page (or
// the zeros a writer left there) starts on the next page.
class TParamsReader {
 public:
  // The first page is taken at once. With first 0 no page is held, and Count and Item both return
  // false.
  TParamsReader(std::function<TPage*(uint32_t)> get, std::function<void(TPage*&)> release, uint32_t first,
                uint32_t dataSize, uint32_t pageCount)
      : Get(std::move(get)), Release(std::move(release)), DataSize(dataSize), PagesLeft(pageCount) {
    Open(first);
  }
  // Page is null once the chain has ended, so the release callback must accept null.
  ~TParamsReader() { Release(Page); }
  TParamsReader(const TParamsReader&) = delete;
  TParamsReader& operator=(const TParamsReader&) = delete;

  // The next item's bytes; false when the chain ends. Items are never empty: zero lengths are
  // what a writer left at the end of a page.
  bool Item(std::string& bytes) {
    // Each pass either returns an item or moves one page on. With DataSize 100 and Position 90, a
    // length of 20 would end at 114, so the item is looked for on the next page. The sum is taken
    // in 64 bits because a damaged length near the 32-bit limit would otherwise wrap and seem to
    // fit.
    for (;;) {
      if (Page == nullptr) return false;
      if (Position + 4 <= DataSize) {
        const uint32_t length = GetU32(Page->Data() + Position);
        const bool fits = uint64_t{Position} + 4 + length <= DataSize;
        if (fits && length != 0) {
          bytes.assign(reinterpret_cast<const char*>(Page->Data() + Position + 4), length);
          Position += 4 + length;
          return true;
        }
      }
      // The link must be read before the page is released.
      const uint32_t next = Page->GetNextPage();
      Release(Page);
      Open(next);
    }
  }
  // Reads a bare number with no length before it and never moves to another page, so it has to be
  // called before the first Item. The value is read as signed, which lets the caller refuse a
  // negative count.
  bool Count(int64_t& count) {
    if (Page == nullptr || Position + 4 > DataSize) return false;
    count = GetI32(Page->Data() + Position);
    Position += 4;
    return true;
  }

 private:
  void Open(uint32_t page) {
    // Cleared before Get, which may throw: the destructor would otherwise release the previous
    // page a second time.
    Page = nullptr;
    Position = 0;
    if (page == 0) return;
    if (PagesLeft-- == 0) throw TCursorRestart{};  // a chain longer than the file: a loop
    Page = Get(page);
  }

  std::function<TPage*(uint32_t)> Get;
  std::function<void(TPage*&)> Release;
  TPage* Page = nullptr;  // held while reading
  uint32_t Position = 0;  // in the page data
  uint32_t DataSize;      // of every page
  uint32_t PagesLeft;     // pages the chain may still take before it counts as a loop
};

}  // namespace

// ---- Table, field and index definitions -------------------------------------------------------

void TDataCursor::ValidateTableDefinition(TTableCreateInfo& info, bool assignOffsets) {
  if (info.Encrypted) {
    // The length limits apply to the trimmed text, so a password of spaces alone counts as empty.
    const std::string password = Trim(info.Password);
    if (password.empty() || password.size() > MaxPasswordLength) RaiseCursorError(VARURU_INVALIDPASSWORD);
  }
  if (info.LocaleID != 0 && !GetEngine()->IsValidLocaleID(info.LocaleID)) RaiseCursorError(VARURU_CANNOTLOADLDDRV);
  if (info.Fields.empty() || info.Fields.size() > MaxFieldCount) RaiseCursorError(VARURU_FLDLIMIT);
  if (info.IndexPageSize < MinIndexPageSize || info.IndexPageSize > MaxIndexPageSize)
    RaiseCursorError(VARURU_INDEXLIMIT);
  // The default primary index is added before the count is taken, so the subtraction below cannot
  // go under zero. The limit is one primary plus MaxSecondaryIndexes.
  if (info.Indexes.empty()) info.Indexes.push_back(TIndexDefinition::DefaultPrimary());
  if (info.Indexes.size() > 1u + MaxSecondaryIndexes) RaiseCursorError(VARURU_INDEXLIMIT);
  info.SecondaryIndexCount = static_cast<uint8_t>(info.Indexes.size() - 1);
  if (info.BlobBlockSize < MinBlobBlock || info.BlobBlockSize > MaxBlobBlock) RaiseCursorError(VARURU_BLOBLIMIT);
  // Fields go first, because the index checks look up their types and key sizes in the normalized
  // definitions.
  ValidateFieldDefinitions(info.Fields, assignOffsets, false);
  ValidateIndexDefinitions(info.Fields, info.Indexes, info.TextIndex, info.IndexPageSize);
}

// Normalizes the definitions in place and raises at the first bad one, so after an error the
// earlier fields are already changed. Without assignOffsets, missing numbers are refused, offsets
// stay as given and the record length is not checked.
void TDataCursor::ValidateFieldDefinitions(std::vector<TFieldDefinition>& defs, bool assignOffsets,
                                           bool allowComputed) {
  uint32_t offset = RecordPrefixSize;
  std::set<uint16_t> numbers;
  for (size_t i = 0; i < defs.size(); ++i) {
    TFieldDefinition& d = defs[i];
    // Names are trimmed and cut before they are compared, so two long names that differ only past
    // MaxNameLength count as duplicates.
    d.Name = CopyLeft(Trim(d.Name), TFieldDefinition::MaxNameLength);
    // RecordID and RecordHash are reserved for the pseudo-fields that indexes refer to by their
    // own numbers. The empty test comes first, since the last test reads the first character.
    bool badName = d.Name.empty() || SameWord(d.Name, "RecordID") || SameWord(d.Name, "RecordHash") ||
                   !IsIdentStart(d.Name[0]);
    for (size_t j = 0; j < i && !badName; ++j) badName = SameWord(defs[j].Name, d.Name);
    if (badName) RaiseCursorError(VARURU_INVALIDFIELDNAME, d.Name);

    // A missing number becomes the field's place, counted from 1. If the first field already has
    // number 3 and the third has none, the third also gets 3 and is refused below as a duplicate.
    if (d.FieldNo == 0 && assignOffsets) d.FieldNo = static_cast<uint16_t>(i + 1);
    if (!numbers.insert(d.FieldNo).second || d.FieldNo == 0 || !KnownDataType(d.DataType))
      RaiseCursorError(VARURU_INVALIDFLDTYPE, d.Name);

    if (d.DataType == dtString || d.DataType == dtBytes || d.DataType == dtVarBytes) {
      const uint16_t most = d.DataType == dtString && d.SubType == stWideString ? 256 : 512;
      if (d.Size < 1 || d.Size > most) RaiseCursorError(VARURU_INVALIDFLDTYPE, d.Name);
    } else {
      d.Size = 0;
    }
    for (const std::string* text : {&d.DefaultValue, &d.MinValue, &d.MaxValue})
      if (text->size() > TFieldDefinition::MaxTextLength || !IsValidValueText(*text, d.DataType))
        RaiseCursorError(VARURU_INVALIDVCHKSTRUCT, d.Name);
    if (d.CompressionLevel != 0 && (d.DataType != dtBlob || d.CompressionLevel > 9))
      RaiseCursorError(VARURU_INVALIDFLDTYPE, d.Name);
    if (d.Computed && !allowComputed) RaiseCursorError(VARURU_INVALIDFLDTYPE, d.Name);
    // Cleared before the range check, so stray decimals on another type are dropped and only a BCD
    // field can fail it.
    if (d.DataType != dtBCD) d.Decimals = 0;
    if (d.Decimals > 32) RaiseCursorError(VARURU_INVALIDFLDTYPE, d.Name);
    // Both calls come after Size and Decimals are settled; the DataSize they leave is what the
    // offsets below are built from.
    SetFieldDataSize(d);
    SetFieldDataDecimals(d);
    if (assignOffsets && !d.Computed) {
      // Each stored field takes one byte more than its data: after a field with DataSize 4 at
      // offset 20, the next starts at 25. The limit is tested in 32 bits, before the offset is
      // narrowed to 16. Computed fields take no room in the record.
      if (offset + 1u + d.DataSize > MaxRecordLength) RaiseCursorError(VARURU_RECTOOBIG);
      d.Offset = static_cast<uint16_t>(offset);
      offset += 1u + d.DataSize;
    }
  }
}

void TDataCursor::ValidateIndexDefinition(const std::vector<TFieldDefinition>& fields, TIndexDefinition& def,
                                          bool text, uint32_t indexPageSize) {
  // Must come first: the count bounds every walk over the fixed arrays below.
  if (def.KeyFieldCount > MaxKeyFields) RaiseCursorError(VARURU_INDEXLIMIT, {}, def.Name);
  // A whole index that runs backwards: every field descending.
  if (def.Descending &&
      std::all_of(def.FieldDescending.begin(), def.FieldDescending.begin() + def.KeyFieldCount,
                  [](uint8_t d) { return d == 0; }))
    std::fill(def.FieldDescending.begin(), def.FieldDescending.begin() + def.KeyFieldCount, 1);
  std::set<uint16_t> seen;
  uint32_t size = 0;
  for (uint32_t i = 0; i < def.KeyFieldCount; ++i) {
    const uint16_t number = def.FieldNumbers[i];
    // The pseudo-fields are not in the field list, so they are handled before the lookup. A text
    // index cannot use them, and neither may appear twice in one key.
    if (number == TFieldDefinition::RecordIDNumber || number == TFieldDefinition::RecordHashNumber) {
      if (text || !seen.insert(number).second)
        RaiseCursorError(VARURU_INVALIDIDXDESC, std::to_string(number), def.Name);
      size += number == TFieldDefinition::RecordIDNumber ? RecordIDKey : RecordHashKey;
      continue;
    }
    const TFieldDefinition* field = number != 0 ? FieldByNumber(fields, number) : nullptr;
    if (field == nullptr || !seen.insert(number).second)
      RaiseCursorError(VARURU_INVALIDIDXDESC, std::to_string(number), def.Name);
    const bool memo = field->DataType == dtBlob && field->SubType == stMemo;
    // A text index takes strings and memos only; an ordinary index takes any type but blobs.
    if (text ? !(field->DataType == dtString || memo) : field->DataType == dtBlob)
      RaiseCursorError(VARURU_SEARCHCOLREQD, field->Name, def.Name);
    size += FieldKeySize(*field) + 1u;
  }
  // The unused slots are cleared before Descending is worked out, as that test runs over the whole
  // array and a leftover flag would count.
  std::fill(def.FieldNumbers.begin() + def.KeyFieldCount, def.FieldNumbers.end(), 0);
  std::fill(def.FieldDescending.begin() + def.KeyFieldCount, def.FieldDescending.end(), 0);
  def.Descending = std::any_of(def.FieldDescending.begin(), def.FieldDescending.end(), [](uint8_t d) { return d; });
  if (text) return;
  // The key as stored: the RecordID suffix of an index that is not unique included, so that
  // no key outgrows the key buffers or a third of a page.
  const uint32_t keySize = size + (def.Unique ? 0 : 4);
  const uint32_t pageData = indexPageSize > PageHeaderSize ? indexPageSize - PageHeaderSize : 0;
  // The size is 0 when the index has no key fields, so a secondary index without fields is refused
  // here.
  if (size == 0 || keySize > MaxKeySize || keySize > pageData / 3) RaiseCursorError(VARURU_INVALIDKEY, {}, def.Name);
  def.KeySize = static_cast<uint16_t>(keySize);
  // An unknown compression level is turned off rather than refused.
  if (def.Compression > 3) def.Compression = 0;
}

void TDataCursor::ValidateIndexDefinitions(const std::vector<TFieldDefinition>& fields,
                                           std::vector<TIndexDefinition>& indexes, TIndexDefinition& textIndex,
                                           uint32_t indexPageSize) {
  if (indexes.empty()) indexes.push_back(TIndexDefinition::DefaultPrimary());
  for (size_t i = 0; i < indexes.size(); ++i) {
    TIndexDefinition& d = indexes[i];
    // A primary index without fields is replaced whole by the default, whatever else it had set.
    if (i == 0 && d.KeyFieldCount == 0) {
      d = TIndexDefinition::DefaultPrimary();
      continue;
    }
    // The primary index is known by its slot: it carries no name.
    d.Name = i == 0 ? std::string() : CopyLeft(Trim(d.Name), TIndexDefinition::MaxNameLength);
    const bool named = !d.Name.empty();
    if ((i > 0 || named) && (!named || !IsIdentStart(d.Name[0]))) RaiseCursorError(VARURU_INVALIDINDEXNAME, {}, d.Name);
    // Starts at 1 because the primary index has no name to clash with.
    for (size_t j = 1; j < i; ++j)
      if (SameWord(indexes[j].Name, d.Name)) RaiseCursorError(VARURU_INDEXEXISTS, {}, d.Name);
    if (i == 0) d.Unique = 1;  // the primary index is always unique
    ValidateIndexDefinition(fields, d, false, indexPageSize);
  }
  if (textIndex.KeyFieldCount > 0) {
    // Only the field list is taken from the caller; all other settings come from the standard text
    // index. The caller's definition is replaced only after the check has passed.
    TIndexDefinition text = TIndexDefinition::TextIndex();
    text.KeyFieldCount = textIndex.KeyFieldCount;
    text.FieldNumbers = textIndex.FieldNumbers;
    ValidateIndexDefinition(fields, text, true, indexPageSize);
    textIndex = text;
  } else {
    textIndex = TIndexDefinition::TextIndex();
  }
}

// A new name alone is not a change. Of the subtypes, only a plain field becoming autoincrement
// counts. DataSize and DataDecimals are compared, so both definitions need them filled in
// beforehand.
bool TDataCursor::FieldChanged(const TFieldDefinition& before, const TFieldDefinition& after) {
  const bool same = before.FieldNo == after.FieldNo && before.DataType == after.DataType &&
                    before.DataSize == after.DataSize && before.DataDecimals == after.DataDecimals &&
                    before.Required == after.Required && before.Options == after.Options &&
                    before.CompressionLevel == after.CompressionLevel &&
                    SameWord(before.DefaultValue, after.DefaultValue) && SameWord(before.MinValue, after.MinValue) &&
                    SameWord(before.MaxValue, after.MaxValue) &&
                    !(after.SubType == stAutoInc && before.SubType == 0);
  return !same;
}

bool TDataCursor::IndexNeedsRebuild(const TIndexDefinition& before, const TIndexDefinition& after,
                                    const std::vector<TFieldDefinition>& newFields) const {
  // A field that the old index uses but the new table lacks is an error, raised before any
  // comparison, even if the new index no longer uses it.
  for (uint32_t i = 0; i < before.KeyFieldCount && i < MaxKeyFields; ++i) {
    const uint16_t number = before.FieldNumbers[i];
    if (number != TFieldDefinition::RecordIDNumber && number != TFieldDefinition::RecordHashNumber &&
        FieldByNumber(newFields, number) == nullptr)
      RaiseCursorError(VARURU_OUTOFRANGE, std::to_string(number));
  }
  // KeySize is the total of the field key sizes, so a field that grew can show here though its
  // number is unchanged.
  if (before.Unique != after.Unique || before.CaseInsensitive != after.CaseInsensitive ||
      before.Compression != after.Compression || before.KeyFieldCount != after.KeyFieldCount ||
      before.KeySize != after.KeySize)
    return true;
  // Order counts: an index on fields 1,2 changed to 2,1 needs a rebuild.
  for (uint32_t i = 0; i < before.KeyFieldCount && i < MaxKeyFields; ++i)
    if (before.FieldNumbers[i] != after.FieldNumbers[i] || before.FieldDescending[i] != after.FieldDescending[i])
      return true;
  return false;
}

// ---- Text-index parameters --------------------------------------------------------------------

void TDataCursor::GetTextIndexParams() {
  if (TextParamsLoaded) return;
  if (!Table) RaiseCursorError(VARURU_OSENOENT);
  if (IsRemote())
    RemoteRequest(REQUEST_TEXTINDEXPARAMS, {}, [&](TMessageReader& r) { ReadTextParams(r); });
  else
    LoadTextIndexParams();
  // Set only after a successful load, so a failed one is tried again at the next call.
  TextParamsLoaded = true;
}

// The reference is to the cursor's own list, which a later SetTextIndexParams refills; the
// character sets are returned as copies.
const TLocaleStringList& TDataCursor::GetTextIndexStopWords() {
  GetTextIndexParams();
  return StopWords;
}

TCharSet TDataCursor::GetTextIndexSpaceChars() {
  GetTextIndexParams();
  return SpaceChars;
}

TCharSet TDataCursor::GetTextIndexIncludeChars() {
  GetTextIndexParams();
  return IncludeChars;
}

void TDataCursor::SetTextIndexParams(const std::vector<std::string>& stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
  StopWords.Clear();
  StopWords.SetLocaleID(LocaleID);
  // Empty words are dropped because a stored length of zero tells the reader to go on to the next
  // page.
  for (const std::string& w : stopWords)
    if (!w.empty()) StopWords.Add(w);
  SpaceChars = spaceChars;
  IncludeChars = includeChars;
  // Marked as loaded so that the getters do not read the stored values over these. Nothing reaches
  // the file until SaveTextIndexParams.
  TextParamsLoaded = true;
  TextParamsChanged = true;
}

void TDataCursor::LoadTextIndexParams() {
  StopWords.Clear();
  StopWords.SetLocaleID(LocaleID);
  const uint32_t first = IndexFile().GetParamsPage(TextIndexNumber);
  // No chain has been stored, so the engine's defaults apply.
  if (first == 0) {
    TDataEngine::GetTextIndexDefaults(StopWords, SpaceChars, IncludeChars);
    return;
  }
  TIndexFile& index = IndexFile();
  auto load = [&] {
    // Cleared inside the lambda, so that a repeated run does not add the words of a broken-off one
    // twice.
    StopWords.Clear();
    TParamsReader reader([&](uint32_t page) { return GetParamsPage(page); },
                         [&](TPage*& page) { ReleaseIndexPage(page); }, first, index.GetPageDataSize(),
                         index.GetBufferCount());
    int64_t count = 0;
    if (!reader.Count(count) || count < 0) RaiseCursorError(VARURU_INDEXCORRUPT);
    std::string item;
    for (int64_t i = 0; i < count; ++i) {
      if (!reader.Item(item)) RaiseCursorError(VARURU_INDEXCORRUPT);
      StopWords.Add(item);
    }
    // An item shorter than 32 bytes fills only the start of a set, so the rest must already be
    // zero.
    SpaceChars.fill(0);
    IncludeChars.fill(0);
    // The order must match WriteTextIndexParams: the words, then the space characters, then the
    // include characters.
    for (TCharSet* set : {&SpaceChars, &IncludeChars}) {
      if (!reader.Item(item)) RaiseCursorError(VARURU_INDEXCORRUPT);
      std::memcpy(set->data(), item.data(), std::min<size_t>(item.size(), CharSetBytes));
    }
  };
  try {
    Restartable(load);
  } catch (...) {
    // No half-read list is left behind.
    StopWords.Clear();
    throw;
  }
}

void TDataCursor::WriteTextIndexParams() {
  TIndexFile& index = IndexFile();
  const uint32_t dataSize = index.GetPageDataSize();
  // A page must hold a length and some data; the subtraction in put relies on this.
  if (dataSize < 8) RaiseCursorError(VARURU_INDEXCORRUPT);
  // The old chain goes to the free pages; the parameters are written afresh.
  uint32_t old = index.GetParamsPage(TextIndexNumber);
  // The guard stops a chain that loops. With a buffer count of 3, four pages are let through and a
  // fifth raises the error.
  for (uint32_t guard = index.GetBufferCount() + 1; old != 0; --guard) {
    if (guard == 0) RaiseCursorError(VARURU_INDEXCORRUPT);
    TPageHold page(GetParamsPage(old));
    // The link is read while the page is still in use, before it is freed.
    old = page->GetNextPage();
    FreeIndexPage(*page);
  }
  index.SetParamsPage(TextIndexNumber, 0);

  TPageHold page(NewParamsPage());
  index.SetParamsPage(TextIndexNumber, page->BufferNo);
  uint32_t position = 0;
  // Makes sure the bytes fit the current page, or links a new page both ways and continues at its
  // start. An item is therefore never split across pages.
  auto room = [&](uint32_t bytes) {
    if (position + bytes <= dataSize) return;
    TPageHold next(NewParamsPage());
    page->SetNextPage(next->BufferNo);
    next->SetPriorPage(page->BufferNo);
    page = std::move(next);
    position = 0;
  };
  auto put = [&](std::string_view bytes) {
    // A word longer than a page is cut to what one page holds.
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(bytes.size(), dataSize - 4));
    room(4 + length);
    PutU32(page->Data() + position, length);
    std::memcpy(page->Data() + position + 4, bytes.data(), length);
    position += 4 + length;
    page->Modified = true;
  };
  room(4);
  // The count has no length before it, which is why the reader takes it with Count and not Item.
  PutU32(page->Data(), static_cast<uint32_t>(StopWords.Count()));
  position = 4;
  for (int i = 0; i < StopWords.Count(); ++i) put(StopWords[i]);
  put(std::string_view(reinterpret_cast<const char*>(SpaceChars.data()), CharSetBytes));
  put(std::string_view(reinterpret_cast<const char*>(IncludeChars.data()), CharSetBytes));
}

void TDataCursor::SaveTextIndexParams() {
  // A remote cursor saves nothing here, and its changed mark stays set.
  if (!TextParamsChanged || !Table || IsRemote()) return;
  TBusy busy(*this);
  BeginWrite();
  try {
    WriteTextIndexParams();
    FlushBuffers(true, false, false, true, false);
  } catch (...) {
    // The write is ended on failure too. TextParamsChanged is still set then, so a later call
    // tries the save again.
    EndWrite();
    throw;
  }
  EndWrite();
  TextParamsChanged = false;
}
