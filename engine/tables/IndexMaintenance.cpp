// Adding and removing the indexes of an open table: a new index's keys built from every
// active record (duplicates in a unique index offered to the data-lost event), indexes
// deleted with their pages, and the RecordID primary index rebuilt.
#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/RemoteMessage.h"
#include "platform/classlib/AnsiStrings.h"

namespace {

// The definition and flag blocks of requests 600 and 610.
std::function<void(TMessageWriter&)> WriteIndexRequest(const TIndexDefinition& definition, uint8_t flag) {
  return [&definition, flag](TMessageWriter& w) {
    uint8_t image[IndexDefinitionSize];
    definition.SaveImage(image);
    w.Write(image, sizeof image);
    w.WriteU8(flag);
  };
}

bool SameName(const std::string& a, const std::string& b) { return SameShortText(Trim(a), Trim(b)) == 0; }

}  // namespace

bool TDataCursor::HasDefaultPrimaryIndex() const {
  const TIndexDefinition* def = GetIndexDefinition(0);
  return def != nullptr && def->FieldNumbers[0] == TFieldDefinition::RecordIDNumber;
}

uint16_t TDataCursor::NewIndexKeySize(const TIndexDefinition& definition, bool secondary) const {
  const auto raise = [&] { RaiseCursorError(VARURU_INVALIDKEY, {}, definition.Name); };
  uint32_t size = 0;
  const uint32_t count = std::min<uint32_t>(definition.KeyFieldCount, MaxKeyFields);
  for (uint32_t i = 0; i < count && definition.FieldNumbers[i] != 0; ++i) {
    const uint16_t number = definition.FieldNumbers[i];
    const TFieldDefinition* def = DataFile().FindFieldByNumber(number);
    if (def == nullptr) RaiseCursorError(VARURU_OUTOFRANGE, std::to_string(number), definition.Name);
    size += (number == TFieldDefinition::RecordIDNumber     ? 4u
             : number == TFieldDefinition::RecordHashNumber ? 16u
                                                            : FieldKeySize(*def)) +
            1u;
  }
  if (secondary && size == 0) raise();
  // The limits hold for the key as stored, RecordID suffix included.
  if (secondary && definition.Unique == 0) size += 4;
  if (size == 0 || size > MaxKeySize || size > GetPageDataSize() / 3) raise();
  return static_cast<uint16_t>(size);
}

// A build that the data-lost answer stops goes back to the files as they were when it began:
// its keys, the new definition and the records that earlier answers removed are all still in
// the cache only (changed units never leave it unwritten), and are dropped with it. Inside a
// transaction the cache holds the transaction's own changes too; there the build keeps the
// records it removed and takes out only the index.
bool TDataCursor::BuildIndexKeys(uint8_t n) {
  const uint8_t saved = ActiveIndex;
  const bool savedFiltered = Filtered;
  bool proceed = true;
  bool stopAsking = false;
  std::vector<uint8_t> image;
  std::vector<uint8_t> key(MaxKeySize, 0);
  const uint32_t last = GetLastPhysicalRecord();
  const uint16_t step = std::max<uint16_t>(1, GetSession()->GetProgressPercent());
  uint16_t reported = 0;
  for (uint32_t r = 1; r <= last && proceed; ++r) {
    try {
      if (ReadStoredRecord(r, image)) {
        SetActiveIndex(n);
        BuildKey(image.data(), key.data());
        if (KeyUnique && KeyExists(key.data())) RaiseKeyViolation();
        AddKey(key.data(), r);
      }
    } catch (const EVARURUEngineError& e) {
      if (e.ErrorCode == VARURU_KEYVIOL) {
        // The context is the index the key violates, as an alteration's rebuild gives it.
        if (!stopAsking) DoDataLost(1, e.Context[5], proceed, stopAsking);
        if (proceed) PurgeRecord(r, n);
      } else if (!stopAsking) {
        DoDataLost(0, {}, proceed, stopAsking);
      }
      if (!proceed) {
        SetActiveIndex(saved);
        Filtered = savedFiltered;
        throw;
      }
    }
    const auto percent = static_cast<uint16_t>(uint64_t{r} * 100 / last);
    if (percent >= reported + step || (percent == 100 && reported != 100)) {
      reported = percent;
      DoProgress(percent);
    }
  }
  SetActiveIndex(saved);
  Filtered = savedFiltered;
  return proceed;
}

void TDataCursor::AddSecondaryIndex(const TIndexDefinition& definition, uint8_t flag) {
  RequireOpen();
  RequireExclusive();
  RequireWritable();
  TIndexDefinition def = definition;
  def.KeySize = NewIndexKeySize(def, true);
  if (IsRemote()) {
    RemoteIndexChange(REQUEST_ADDSECONDARYINDEX, WriteIndexRequest(definition, flag), [&] {
      const uint8_t n = static_cast<uint8_t>(GetIndexCount() + 1);
      IndexFile().SetIndexCount(n);
      IndexFile().SetIndexDefinition(n, def);
    });
    return;
  }
  TBusy busy(*this);
  // The active index stays as it was, and so does a range set on it.
  InWriteBracket([&] {
    // The build starts from the files as they stand, so that a stopped one can go back to them
    // (see BuildIndexKeys).
    const bool undoable = !Table->InTransaction();
    if (undoable) FlushBuffers(true, false, false, false, false);
    const uint8_t n = IndexFile().ValidateSecondaryIndex(def);
    try {
      BuildIndexKeys(n);
    } catch (...) {
      if (undoable) {
        ReloadTableFiles(true, true, true);
        LoadActiveIndexDefinition(ActiveIndex);
        RefreshRangeAndFilter();
        throw;
      }
      // A stopped build leaves no half-filled index behind.
      const uint8_t saved = ActiveIndex == n ? uint8_t{0} : ActiveIndex;
      SetActiveIndex(n);
      FreeIndexPages(GetRootPageNo(), 0);
      SetActiveIndex(saved);
      IndexFile().DeleteIndexDefinition(n, true);
      IndexFile().WriteIndexDefinitions(true);
      throw;
    }
    IndexFile().WriteIndexDefinitions(true);
  });
  RefreshRangeAndFilter();
  SetToBegin();
}

void TDataCursor::AddPrimaryIndex(const TIndexDefinition& definition, uint8_t flag) {
  RequireOpen();
  RequireExclusive();
  RequireWritable();
  TIndexDefinition def = definition;
  def.Unique = 1;
  def.KeySize = NewIndexKeySize(def, false);
  if (IsRemote()) {
    RemoteIndexChange(REQUEST_ADDPRIMARYINDEX, WriteIndexRequest(definition, flag), [&] {
      IndexFile().SetIndexDefinition(0, def);
      LoadActiveIndexDefinition(0);
    });
    return;
  }
  TBusy busy(*this);
  InWriteBracket([&] {
    ClearRange();
    if (!HasDefaultPrimaryIndex()) RaiseCursorError(VARURU_PRIMARYKEYREDEFINE);
    const bool undoable = !Table->InTransaction();
    if (undoable) FlushBuffers(true, false, false, false, false);
    const uint8_t saved = ActiveIndex;
    SetActiveIndex(0);
    FreeIndexPages(GetRootPageNo(), 0);
    SetRootPage(0);
    SetActiveIndex(NoIndex);
    IndexFile().ValidatePrimaryIndex(def);
    if (saved != 0) SetActiveIndex(saved);
    try {
      BuildIndexKeys(0);
    } catch (...) {
      if (undoable) {
        ReloadTableFiles(true, true, true);
        LoadActiveIndexDefinition(ActiveIndex);
        RefreshRangeAndFilter();
        throw;
      }
      DeleteIndexLocal(0, true);
      IndexFile().WriteIndexDefinitions(true);
      throw;
    }
    IndexFile().WriteIndexDefinitions(true);
  });
  LoadActiveIndexDefinition(0);
  RefreshRangeAndFilter();
  SetToBegin();
}

void TDataCursor::DeleteIndexLocal(uint8_t n, bool rebuild) {
  const bool defaultPrimary = n == 0 && HasDefaultPrimaryIndex();
  const uint8_t saved = ActiveIndex;
  if (!defaultPrimary) {
    SetActiveIndex(n);
    FreeIndexPages(GetRootPageNo(), 0);
    SetRootPage(0);
  }
  SetActiveIndex(NoIndex);
  // The RecordID primary index is what a removed primary index falls back to: it stays as it
  // is, keys and all. Removing its definition would empty its root and hide every record.
  if (!defaultPrimary) IndexFile().DeleteIndexDefinition(n, true);
  if (n == 0 && !defaultPrimary && rebuild) RebuildPrimaryIndex();
  SetActiveIndex(saved == n || saved > GetIndexCount() ? uint8_t{0} : saved);
}

void TDataCursor::RebuildPrimaryIndex() {
  const uint8_t saved = ActiveIndex;
  SetActiveIndex(0);
  FreeIndexPages(GetRootPageNo(), 0);
  SetRootPage(0);
  std::vector<uint8_t> image;
  std::vector<uint8_t> key(MaxKeySize, 0);
  uint32_t count = 0;
  const uint32_t last = GetLastPhysicalRecord();
  for (uint32_t r = 1; r <= last; ++r) {
    if (!ReadStoredRecord(r, image)) continue;
    ++count;
    BuildKey(image.data(), key.data());
    AddKey(key.data(), r);
  }
  DataFile().SetRecordCount(count);
  SetActiveIndex(saved);
}

// ---- Keys added in key order -------------------------------------------------------------------

void TDataCursor::DeferKey(TDeferredKeys& keys, const uint8_t* key, uint32_t record) {
  std::vector<uint8_t>& entries = keys.Entries[ActiveIndex];
  const size_t at = entries.size();
  entries.resize(at + KeySize + 4u);
  std::memcpy(entries.data() + at, key, KeySize);
  PutU32(entries.data() + at + KeySize, record);
  keys.Bytes += KeySize + 4u;
}

bool TDataCursor::TakeDeferredKeys(TDeferredKeys& keys, const std::function<bool(const uint8_t*, uint32_t)>& take) {
  std::vector<uint32_t> order;
  bool whole = true;
  for (uint8_t i = 0; i < IndexSlotCount && whole; ++i) {
    std::vector<uint8_t>& entries = keys.Entries[i];
    if (entries.empty()) continue;
    SetActiveIndex(i);
    const uint32_t width = KeySize + 4u;
    order.resize(entries.size() / width);
    for (uint32_t k = 0; k < order.size(); ++k) order[k] = k * width;
    const uint8_t* base = entries.data();
    const uint32_t size = KeySize;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return CompareKeys(base + a, base + b, size) < 0; });
    for (const uint32_t at : order)
      if (!take(base + at, GetU32(base + at + size))) {
        whole = false;
        break;
      }
  }
  for (std::vector<uint8_t>& entries : keys.Entries) std::vector<uint8_t>().swap(entries);
  keys.Bytes = 0;
  SetActiveIndex(NoIndex);
  return whole;
}

void TDataCursor::AddDeferredKeys(TDeferredKeys& keys) {
  TakeDeferredKeys(keys, [&](const uint8_t* key, uint32_t record) {
    AddKey(key, record);
    return true;
  });
}

void TDataCursor::DeleteIndex(std::string_view name) {
  RequireOpen();
  RequireExclusive();
  RequireWritable();
  const std::string wanted(name);
  uint8_t n = NoIndex;
  for (uint8_t i = 0; i <= GetIndexCount() && n == NoIndex; ++i) {
    const TIndexDefinition* def = GetIndexDefinition(i);
    if (def != nullptr && SameName(def->Name, wanted)) n = i;
  }
  if (n == NoIndex) RaiseCursorError(VARURU_INVALIDINDEXNAME, {}, Trim(name));
  if (IsRemote()) {
    RemoteIndexChange(
        REQUEST_DELETEINDEX, [&](TMessageWriter& w) { w.WriteText(wanted); },
        [&] {
          IndexFile().DeleteIndexDefinition(n, true);
          LoadActiveIndexDefinition(0);
        });
    return;
  }
  TBusy busy(*this);
  InWriteBracket([&] {
    ClearRange();
    DeleteIndexLocal(n, true);
    IndexFile().WriteIndexDefinitions(true);
  });
  LoadActiveIndexDefinition(0);  // the definitions moved: loaded again even when 0 was active
  RefreshRangeAndFilter();
  SetToBegin();
}

void TDataCursor::DeleteAllIndexes() {
  RequireOpen();
  RequireExclusive();
  RequireWritable();
  if (IsRemote()) {
    RemoteIndexChange(REQUEST_DELETEALLINDEXES, {}, [&] {
      for (int n = GetIndexCount(); n >= 0; --n) IndexFile().DeleteIndexDefinition(static_cast<uint8_t>(n), true);
      LoadActiveIndexDefinition(0);
    });
    return;
  }
  TBusy busy(*this);
  InWriteBracket([&] {
    ClearRange();
    for (int n = GetIndexCount(); n >= 0; --n) DeleteIndexLocal(static_cast<uint8_t>(n), true);
    IndexFile().WriteIndexDefinitions(true);
  });
  LoadActiveIndexDefinition(0);  // the definitions moved: loaded again even when 0 was active
  RefreshRangeAndFilter();
  SetToBegin();
}

// ---- Definition updates -----------------------------------------------------------------------
// Stored definition bytes (IndexFile.h) and what the updates write:
//   0 name, 61 key size, 126-130 options and key field count, 131 per-field descending flags,
//   259 field numbers, 515 no key statistics: SetIndexDefinition; name, 131 and 259 only:
//   SetIndexFieldList. Bytes 516 and 518 to 767 are always stored as zero; 517 (a repair's
//   removal mark) is kept.

void TDataCursor::SetIndexDefinition(uint8_t n, const TIndexDefinition& definition) {
  RequireOpen();
  if (IsRemote()) RaiseRemote();
  RequireExclusive();
  RequireWritable();
  if (n >= IndexSlotCount) RaiseCursorError(VARURU_INVALIDINDEXNAME, {}, std::to_string(n));
  TIndexDefinition def = definition;
  def.Name = CopyLeft(def.Name, TIndexDefinition::MaxNameLength);
  if (n != TextIndexNumber) {
    // The keys a rebuild writes must fit the key buffer and a third of a page.
    def.KeySize = NewIndexKeySize(def, true);
  } else if (def.KeySize == 0 || def.KeySize > MaxKeySize || def.KeySize > GetPageDataSize() / 3) {
    RaiseCursorError(VARURU_INVALIDKEY, {}, def.Name);
  }
  TBusy busy(*this);
  InWriteBracket([&] {
    TIndexFile& file = IndexFile();
    const uint8_t mark = file.GetIndexDefinitionPtr(n)->RemovalMark;
    // Root page 0 (the index is empty until rebuilt), header-modified, definitions changed.
    file.SetIndexDefinition(n, def);
    file.GetIndexDefinitionPtr(n)->RemovalMark = mark;
    file.MarkHeaderChanged();
    SaveChangeCounters();  // written with the next flush; the change is this cursor's own
  });
  if (n == ActiveIndex) {
    // The position and range were keys of the pages the index no longer has.
    LoadActiveIndexDefinition(n);
    ClearRange();
    RefreshRangeAndFilter();
    ResetPosition();
  }
}

void TDataCursor::SetIndexFieldList(uint8_t n, const TIndexDefinition& definition) {
  RequireOpen();
  if (IsRemote()) RaiseRemote();
  RequireExclusive();
  RequireWritable();
  if (n >= IndexSlotCount) RaiseCursorError(VARURU_INVALIDINDEXNAME, {}, std::to_string(n));
  const TIndexDefinition& stored = *GetIndexDefinition(n);
  TIndexDefinition def = stored;
  def.Name = CopyLeft(definition.Name, TIndexDefinition::MaxNameLength);
  def.FieldDescending = definition.FieldDescending;
  def.FieldNumbers = definition.FieldNumbers;
  // The pages keep their keys: fields that key another size would make every key misread.
  if (n != TextIndexNumber && NewIndexKeySize(def, true) != stored.KeySize)
    RaiseCursorError(VARURU_INVALIDKEY, {}, def.Name);
  TBusy busy(*this);
  InWriteBracket([&] {
    IndexFile().UpdateIndexDefinition(n, def);
    IndexFile().MarkHeaderChanged();
    SaveChangeCounters();
  });
  if (n == ActiveIndex) LoadActiveIndexDefinition(n);
}
