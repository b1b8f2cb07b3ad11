/*
 * Keeps sums, averages and counts over the records of a data set, held as scaled 64-bit Currency
 * units, and a sorted bookmark list that supplies record numbers when the data set has none. The
 * producer puts its own handlers on the data set's events and calls the previous ones from them. A
 * full scan in RecalcAll sets the totals; edit, insert, post and delete handlers then adjust them
 * by differences, so the value captured before a change must match what the totals already hold.
 * Nothing is calculated until the producer is active, its owner has loaded and the events are
 * marked as hooked. Changing a sum item leads through the collection's Update to a new full scan.
 */
#include "controls/DBSumLst.h"

#include <cmath>
#include <limits>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Rtti.h"
#include "platform/dataset/DataSource.h"

namespace {

// Counts use the same scaled units as sums, so one record adds Currency::Scale and not 1, and
// goCount can share CurrencyAdd and CurrencySub with the other operations.
constexpr int64_t kOneRecord = Currency::Scale;  // one counted record
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Holds back a data set's notices for a scope, released on every path.
class TControlsDisabled {
 public:
  explicit TControlsDisabled(TDataSet* dataSet) : dataSet_(dataSet) { dataSet_->DisableControls(); }
  ~TControlsDisabled() { dataSet_->EnableControls(); }
  // A copy would call EnableControls a second time for a single DisableControls.
  TControlsDisabled(const TControlsDisabled&) = delete;
  TControlsDisabled& operator=(const TControlsDisabled&) = delete;

 private:
  TDataSet* dataSet_;
};

}  // namespace

// Scales a double to Currency units, with ties going to the even unit: a scaled 2.5 gives 2 and
// 3.5 gives 4. Out-of-range input saturates and NaN gives 0.
int64_t CurrencyUnitsOf(double value) {
  const double scaled = value * static_cast<double>(Currency::Scale);
  // NaN must go first: it fails both range comparisons below and would reach the integer cast,
  // which is undefined for it.
  if (std::isnan(scaled)) return 0;
  // 2^63 is exact in a double; anything at or beyond it saturates.
  if (scaled >= 9223372036854775808.0) return kMax;
  // Exactly -2^63 passes this test, because int64_t can hold it.
  if (scaled < -9223372036854775808.0) return kMin;
  const double rounded = std::nearbyint(scaled);  // the default mode: half to even
  if (rounded >= 9223372036854775808.0) return kMax;
  return static_cast<int64_t>(rounded);
}

int64_t CurrencyAdd(int64_t a, int64_t b) {
  int64_t out = 0;
  // Addition overflows only when both operands have the same sign, so the sign of b tells which
  // limit was crossed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

int64_t CurrencySub(int64_t a, int64_t b) {
  int64_t out = 0;
  // Subtracting a negative b can only overflow upwards and subtracting a positive one only
  // downwards, hence the test reversed from CurrencyAdd.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

// Divides a total in Currency units by a plain record count, rounding half to even. An average
// over no records is 0.
int64_t CurrencyAverage(int64_t total, int32_t count) {
  if (count == 0) return 0;
  // Exact in 128 bits: no overflow for kMin / -1 and no rounding through a double.
  const __int128 t = total;
  const __int128 c = count;
  // Division truncates toward zero, so the quotient may need one step away from zero; the
  // remainder decides that below.
  __int128 q = t / c;
  const __int128 r = t % c;
  const __int128 twice = (r < 0 ? -r : r) * 2;
  const __int128 absC = c < 0 ? -c : c;
  const bool negative = (t < 0) != (c < 0);
  // Twice the remainder against the divisor shows which side of a half the rest lies on. For 5 /
  // 2, q is 2 with a tie, and even 2 stays; for 7 / 2, q is 3 with a tie and becomes 4; for -7 /
  // 2, q goes from -3 to -4. The sign is worked out from the operands because q may be 0.
  if (twice > absC || (twice == absC && (q % 2 != 0))) q += negative ? -1 : 1;
  if (q > kMax) return kMax;
  if (q < kMin) return kMin;
  return static_cast<int64_t>(q);
}

// ---- TDBSum ----

void TDBSum::SetFieldName(const std::string& value) {
  if (fieldName_ == value) return;
  fieldName_ = value;
  // Changed reaches TDBSumCollection::Update, which rescans the data set; the equality test above
  // avoids that scan when nothing changed.
  Changed(false);
}

void TDBSum::SetGroupOperation(TGroupOperation value) {
  if (groupOperation_ == value) return;
  groupOperation_ = value;
  Changed(false);
}

void TDBSum::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TDBSum*>(source)) {
    groupOperation_ = other->groupOperation_;
    fieldName_ = other->fieldName_;
    oldValue_ = other->oldValue_;
    sumValue_ = other->sumValue_;
    // The values copied above stand only until a scan runs: Changed asks for one, and it starts
    // from zero if the producer is able to work.
    Changed(false);
    return;
  }
  TCollectionItem::Assign(source);
}

// ---- TDBSumCollection ----

TDBSumCollection::TDBSumCollection(TDBSumListProducer* producer)
    : TCollection(CollectionItemClassOf<TDBSum>), producer_(producer) {}

// Returns the first item that matches both operation and field name, ignoring case in the name, or
// null. Duplicates after the first are not reported.
TDBSum* TDBSumCollection::FindSum(TGroupOperation operation, std::string_view fieldName) const {
  for (int i = 0; i < Count(); ++i) {
    TDBSum* item = Items(i);
    if (item->GroupOperation() == operation && AnsiSameText(item->FieldName(), fieldName)) return item;
  }
  return nullptr;
}

TPersistent* TDBSumCollection::GetOwner() const { return producer_; }

void TDBSumCollection::Update(TCollectionItem* item) {
  TCollection::Update(item);
  TComponent* owner = producer_->Owner();
  // While the owner loads, items arrive one by one and Loaded does a single scan at the end; while
  // it is being destroyed, a scan would be wasted work on objects going away.
  if (owner && (owner->ComponentState().Contains(csLoading) || owner->ComponentState().Contains(csDestroying))) {
    return;
  }
  producer_->RecalcAll();
}

// ---- TDBSumListProducer ----

TDBSumListProducer::TDBSumListProducer(TComponent* owner)
    : owner_(owner), sumCollection_(new TDBSumCollection(this)) {}

TDBSumListProducer::~TDBSumListProducer() {
  // Unhooking must not fail out of a destructor; a data set half gone is simply forgotten.
  try {
    // This also sets active_ to false, so an Update raised while the items are deleted below ends
    // in RecalcAll's guard before it touches the collection pointer, by then null.
    Deactivate(false);
  } catch (...) {
  }
  ClearBookmarks();
  TDBSumCollection* items = sumCollection_;
  sumCollection_ = nullptr;
  delete items;
}

bool TDBSumListProducer::OwnerLoading() const {
  return owner_ && owner_->ComponentState().Contains(csLoading);
}

bool TDBSumListProducer::OwnerDesigning() const {
  return owner_ && owner_->ComponentState().Contains(csDesigning);
}

// At design time the producer stays idle unless designTimeWork_ is set, as TDBGridExSumList does.
bool TDBSumListProducer::OwnerBlocksWork() const { return OwnerDesigning() && !designTimeWork_; }

void TDBSumListProducer::SetActive(bool value) {
  if (value == active_) return;
  if (value) {
    Activate(true);
  } else {
    Deactivate(true);
  }
}

void TDBSumListProducer::Activate(bool recalculate) {
  // Set before the guard, so that a request made during loading is remembered and Loaded can
  // complete it.
  active_ = true;
  if (OwnerLoading() || OwnerBlocksWork()) return;
  // Hooking has to come before the scan, because RecalcAll refuses to run while eventsHooked_ is
  // false.
  SetDataSetEvents();
  if (recalculate) RecalcAll();
}

// With clear set, the totals go to zero and listeners are told; the destructor passes false so no
// callback runs from there.
void TDBSumListProducer::Deactivate(bool clear) {
  active_ = false;
  if (OwnerLoading() || OwnerBlocksWork()) return;
  ResetDataSetEvents();
  if (clear) ClearSumValues();
}

void TDBSumListProducer::SetDataSet(TDataSet* value) {
  if (value == dataSet_) {
    // Setting the same data set again normally does nothing, but if it is being destroyed this is
    // the moment to unhook and drop the pointer.
    if (dataSet_ && dataSet_->ComponentState().Contains(csDestroying)) {
      ResetDataSetEvents();
      dataSet_ = nullptr;
    }
    return;
  }
  // Only the pointer is stored here; after loading, Loaded hooks the events and scans.
  if (OwnerLoading() || OwnerBlocksWork()) {
    dataSet_ = value;
    return;
  }
  const bool wasActive = active_;
  // The old data set must be unhooked while dataSet_ still points to it, since ResetDataSetEvents
  // works through that pointer. Deactivate also clears active_, which is why its state was saved
  // first.
  Deactivate(true);
  dataSet_ = value;
  if (wasActive) Activate(true);
}

void TDBSumListProducer::Loaded() {
  // Activate is called directly because SetActive would return at once with active_ already true.
  // The owner must no longer report csLoading by now, or Activate stops early.
  if (dataSet_ && active_) Activate(true);
}

void TDBSumListProducer::SetExternalRecalc(bool value) {
  if (value == externalRecalc_) return;
  externalRecalc_ = value;
  RecalcAll();
}

void TDBSumListProducer::SetVirtualRecords(bool value) {
  if (value == virtualRecords_) return;
  virtualRecords_ = value;
  // Only switching on needs a scan, to build the bookmark list. With the flag off, the record
  // number methods go straight to the data set and ignore the list.
  if (value) RecalcAll();
}

void TDBSumListProducer::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TDBSumListProducer*>(source)) {
    SetActive(other->active_);
    SetDataSet(other->dataSet_);
    SetExternalRecalc(other->externalRecalc_);
    sumCollection_->Assign(other->sumCollection_);
    SumListChanged = other->SumListChanged;
    SetVirtualRecords(other->virtualRecords_);
    OnAfterRecalcAll = other->OnAfterRecalcAll;
    OnRecalcAll = other->OnRecalcAll;
    return;
  }
  TPersistent::Assign(source);
}

void TDBSumListProducer::FireChanged() {
  if (SumListChanged) SumListChanged(this);
}

// Zeroes the results and the running average parts, then notifies. RecalcAll starts with this, so
// listeners see the zeros first and the new totals in a second notice.
void TDBSumListProducer::ClearSumValues() {
  for (int i = 0; i < sumCollection_->Count(); ++i) {
    TDBSum* item = sumCollection_->Items(i);
    item->sumValue_ = 0;
    item->oldValue_ = 0;
    item->avgTotal_ = 0;
    item->avgCount_ = 0;
  }
  FireChanged();
}

bool TDBSumListProducer::KeepsBookmarks() {
  // A sequenced data set gives record numbers itself, so the list is kept only for the others.
  return dataSet_ && virtualRecords_ && !dataSet_->IsSequenced();
}

void TDBSumListProducer::ClearBookmarks() {
  bookmarks_.clear();
  // Both indexes point into the list just emptied, so they must be dropped with it.
  recNoCache_ = -1;
  insertedIndex_ = -1;
}

// ---- record numbers over the bookmark list ----

int TDBSumListProducer::GetRecNo() {
  if (!dataSet_) return -1;
  if (virtualRecords_ && active_ && !dataSet_->IsSequenced()) {
    // List indexes start at 0 and record numbers at 1. A record not in the list gives -1 + 1 = 0,
    // while -1 is returned when there is no data set.
    return FindBookmarkIndex(dataSet_->GetBookmark()) + 1;
  }
  return dataSet_->RecNo();
}

void TDBSumListProducer::SetRecNo(int value) {
  if (!dataSet_) return;
  if (virtualRecords_ && active_ && !dataSet_->IsSequenced()) {
    // Numbers outside 1 to the list size are ignored and the cursor stays where it is.
    if (value >= 1 && value <= static_cast<int>(bookmarks_.size())) dataSet_->GotoBookmark(bookmarks_[value - 1]);
    return;
  }
  dataSet_->SetRecNo(value);
}

int TDBSumListProducer::RecordCount() {
  if (!dataSet_) return 0;
  if (virtualRecords_ && active_ && !dataSet_->IsSequenced()) return static_cast<int>(bookmarks_.size());
  return dataSet_->RecordCount();
}

bool TDBSumListProducer::IsSequenced() {
  if (!dataSet_) return false;
  if (dataSet_->IsSequenced()) return true;
  // An empty list counts as sequenced only when the data set itself is empty; otherwise the list
  // has not been built and cannot give numbers.
  if (virtualRecords_ && active_) return !bookmarks_.empty() || (dataSet_->Bof() && dataSet_->Eof());
  return false;
}

// Binary search that returns the match, or else the position where the bookmark belongs. It needs
// bookmarks_ to be in CompareBookmarks order. For a bookmark between the second and third of
// three: middle 1 is smaller, so low is 2; middle 2 is greater, so high is 1; the result is 2 with
// found false.
int TDBSumListProducer::SearchBookmark(const TBookmark& bookmark, bool& found) {
  found = false;
  int low = 0;
  int high = static_cast<int>(bookmarks_.size()) - 1;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const int cmp = dataSet_->CompareBookmarks(bookmarks_[middle], bookmark);
    if (cmp == 0) {
      found = true;
      return middle;
    }
    if (cmp < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

// Keeps the list sorted and free of duplicates. It returns the new index, or -1 for an empty or
// already listed bookmark, so a caller that stores the result never later removes an entry it did
// not add.
int TDBSumListProducer::InsertBookmark(TBookmark bookmark) {
  // An insertion shifts the entries behind it, so the cached index may no longer fit.
  recNoCache_ = -1;
  if (bookmark.empty()) return -1;
  bool found = false;
  const int at = SearchBookmark(bookmark, found);
  if (found) return -1;
  bookmarks_.insert(bookmarks_.begin() + at, std::move(bookmark));
  return at;
}

int TDBSumListProducer::FindBookmarkIndex(const TBookmark& bookmark) {
  if (!dataSet_ || bookmarks_.empty() || bookmark.empty()) return -1;
  // Scrolling asks for neighbours of the last answer: try it first.
  if (recNoCache_ >= 0 && recNoCache_ < static_cast<int>(bookmarks_.size()) &&
      dataSet_->CompareBookmarks(bookmarks_[recNoCache_], bookmark) == 0) {
    return recNoCache_;
  }
  bool found = false;
  const int index = SearchBookmark(bookmark, found);
  if (!found) return -1;
  recNoCache_ = index;
  return index;
}

// ---- hooking ----

TDataSet* TDBSumListProducer::FindMasterDataSet() const {
  const TPropInfo* prop = GetPropInfo(dataSet_, "MasterSource");
  if (!prop || (prop->Kind != tkReference && prop->Kind != tkClass) || !prop->GetObj) return nullptr;
  auto* source = dynamic_cast<TDataSource*>(prop->GetObj(*dataSet_));
  return source ? source->DataSet() : nullptr;
}

void TDBSumListProducer::SetDataSetEvents() {
  // Hooking twice would save the producer's own handlers as the previous ones, and each would then
  // call itself without end.
  if (!dataSet_ || eventsHooked_) return;
  auto hook = [this](TDataSetNotifyEvent& event, TDataSetNotifyEvent& saved, void (TDBSumListProducer::*own)(TDataSet*)) {
    saved = event;
    // The handler holds a raw this, so the events must be restored before the producer dies.
    event = [this, own](TDataSet* ds) { (this->*own)(ds); };
  };
  hook(dataSet_->AfterEdit, savedAfterEdit_, &TDBSumListProducer::DataSetAfterEdit);
  hook(dataSet_->AfterInsert, savedAfterInsert_, &TDBSumListProducer::DataSetAfterInsert);
  hook(dataSet_->AfterOpen, savedAfterOpen_, &TDBSumListProducer::DataSetAfterOpen);
  hook(dataSet_->AfterPost, savedAfterPost_, &TDBSumListProducer::DataSetAfterPost);
  hook(dataSet_->AfterScroll, savedAfterScroll_, &TDBSumListProducer::DataSetAfterScroll);
  hook(dataSet_->BeforeDelete, savedBeforeDelete_, &TDBSumListProducer::DataSetBeforeDelete);
  hook(dataSet_->AfterDelete, savedAfterDelete_, &TDBSumListProducer::DataSetAfterDelete);
  hook(dataSet_->AfterClose, savedAfterClose_, &TDBSumListProducer::DataSetAfterClose);
  hook(dataSet_->AfterCancel, savedAfterCancel_, &TDBSumListProducer::DataSetAfterCancel);
  // The master found now is remembered, so unhooking reaches the same object even if MasterSource
  // points elsewhere by then.
  masterDataSet_ = FindMasterDataSet();
  if (masterDataSet_) {
    hook(masterDataSet_->AfterScroll, savedMasterAfterScroll_, &TDBSumListProducer::MasterDataSetAfterScroll);
  }
  eventsHooked_ = true;
}

void TDBSumListProducer::ResetDataSetEvents() {
  if (dataSet_ && eventsHooked_) {
    dataSet_->AfterEdit = std::move(savedAfterEdit_);
    dataSet_->AfterInsert = std::move(savedAfterInsert_);
    dataSet_->AfterOpen = std::move(savedAfterOpen_);
    dataSet_->AfterPost = std::move(savedAfterPost_);
    dataSet_->AfterScroll = std::move(savedAfterScroll_);
    dataSet_->BeforeDelete = std::move(savedBeforeDelete_);
    dataSet_->AfterDelete = std::move(savedAfterDelete_);
    dataSet_->AfterClose = std::move(savedAfterClose_);
    dataSet_->AfterCancel = std::move(savedAfterCancel_);
    if (masterDataSet_) masterDataSet_->AfterScroll = std::move(savedMasterAfterScroll_);
  }
  // Runs even when nothing was hooked, leaving no old handler behind that could be called for a
  // different data set.
  savedAfterEdit_ = savedAfterInsert_ = savedAfterOpen_ = savedAfterPost_ = savedAfterScroll_ = nullptr;
  savedBeforeDelete_ = savedAfterDelete_ = savedAfterClose_ = savedAfterCancel_ = savedMasterAfterScroll_ = nullptr;
  masterDataSet_ = nullptr;
  eventsHooked_ = false;
  deletePending_ = false;
  ClearBookmarks();
}

// ---- the full scan ----

void TDBSumListProducer::RecalcAll() {
  if (OwnerBlocksWork()) return;
  if (OwnerLoading() || !active_ || !dataSet_ || !dataSet_->Active() || !eventsHooked_) return;
  ClearSumValues();
  recNoCache_ = -1;
  if (OnRecalcAll) OnRecalcAll(this);
  if (!externalRecalc_) {
    bool anyTakesPart = false;
    for (int i = 0; i < sumCollection_->Count(); ++i) anyTakesPart = anyTakesPart || sumCollection_->Items(i)->TakesPart();
    const bool keepBookmarks = KeepsBookmarks();
    // The scan is needed for bookmarks alone too, even when no item takes part.
    if (anyTakesPart || keepBookmarks) {
      TControlsDisabled disabled(dataSet_);
      ClearBookmarks();
      // Moving through the records fires AfterScroll, which could start another scan from within
      // this one; the scroll handlers return while this flag is set.
      calculating_ = true;
      try {
        dataSet_->First();
        while (!dataSet_->Eof()) {
          for (int i = 0; i < sumCollection_->Count(); ++i) {
            TDBSum* item = sumCollection_->Items(i);
            if (!item->TakesPart()) continue;
            switch (item->groupOperation_) {
              case goSum: {
                TField* field = dataSet_->FieldByName(item->fieldName_);
                // Each value is rounded to Currency units before it is added, the same way the
                // post and delete handlers treat it, so later differences cancel exactly.
                if (!field->IsNull()) item->sumValue_ = CurrencyAdd(item->sumValue_, CurrencyUnitsOf(field->AsFloat()));
                break;
              }
              case goAvg: {
                TField* field = dataSet_->FieldByName(item->fieldName_);
                if (!field->IsNull()) {
                  // Null values count neither in the total nor in the divisor: 10, null and 20
                  // average to 15, not 10.
                  ++item->avgCount_;
                  item->avgTotal_ = CurrencyAdd(item->avgTotal_, CurrencyUnitsOf(field->AsFloat()));
                }
                break;
              }
              case goCount:
                // Without a field name every record counts; with one, only records where that
                // field is not null.
                if (item->fieldName_.empty() || !dataSet_->FieldByName(item->fieldName_)->IsNull()) {
                  item->sumValue_ = CurrencyAdd(item->sumValue_, kOneRecord);
                }
                break;
            }
          }
          // Appended without a search, so the scan order has to agree with CompareBookmarks for
          // SearchBookmark to work.
          if (keepBookmarks) bookmarks_.push_back(dataSet_->GetBookmark());
          dataSet_->Next();
        }
        // The cursor ends on the first record, not on the one that was current before the scan.
        dataSet_->First();
      } catch (...) {
        // Left set after a failed scan, the flag would keep the scroll handlers from ever
        // recalculating.
        calculating_ = false;
        throw;
      }
      for (int i = 0; i < sumCollection_->Count(); ++i) {
        TDBSum* item = sumCollection_->Items(i);
        // The average is derived only once the total and count are complete; the handlers later
        // redo it from these same two parts.
        if (item->groupOperation_ == goAvg) item->sumValue_ = CurrencyAverage(item->avgTotal_, item->avgCount_);
      }
    }
    if (OnAfterRecalcAll) OnAfterRecalcAll(this);
  }
  // Remembers the filter these totals were made under, so that DataSetAfterScroll can notice a
  // change.
  oldFiltered_ = dataSet_->Filtered();
  oldFilter_ = dataSet_->Filter();
  // Cleared only here, after controls are enabled again and the callback has run, so scrolling
  // caused by either does not start a new scan.
  calculating_ = false;
  FireChanged();
}

// ---- the per-record handlers ----

int64_t TDBSumListProducer::CurrentContribution(const TDBSum* item, bool& counted) {
  if (item->groupOperation_ == goCount) {
    counted = item->fieldName_.empty() || !dataSet_->FieldByName(item->fieldName_)->IsNull();
    return counted ? kOneRecord : 0;
  }
  TField* field = dataSet_->FieldByName(item->fieldName_);
  counted = !field->IsNull();
  return counted ? CurrencyUnitsOf(field->AsFloat()) : 0;
}

void TDBSumListProducer::DataSetAfterOpen(TDataSet* dataSet) {
  if (active_) RecalcAll();
  if (savedAfterOpen_) savedAfterOpen_(dataSet);
}

void TDBSumListProducer::DataSetAfterClose(TDataSet* dataSet) {
  if (active_) {
    ClearSumValues();
    calculating_ = false;
    ClearBookmarks();
  }
  if (savedAfterClose_) savedAfterClose_(dataSet);
}

void TDBSumListProducer::DataSetAfterEdit(TDataSet* dataSet) {
  if (active_) {
    for (int i = 0; i < sumCollection_->Count(); ++i) {
      TDBSum* item = sumCollection_->Items(i);
      if (!item->TakesPart()) continue;
      bool counted = false;
      // Editing has just begun, so the fields still hold the values that are in the totals;
      // DataSetAfterPost subtracts this amount.
      item->oldValue_ = CurrentContribution(item, counted);
      if (item->groupOperation_ != goCount) item->oldFieldValue_ = dataSet_->FieldByName(item->fieldName_)->Value();
    }
  }
  if (savedAfterEdit_) savedAfterEdit_(dataSet);
}

void TDBSumListProducer::DataSetAfterInsert(TDataSet* dataSet) {
  if (active_) {
    // A new record is in no total yet, whatever default values it starts with.
    for (int i = 0; i < sumCollection_->Count(); ++i) {
      TDBSum* item = sumCollection_->Items(i);
      if (!item->TakesPart()) continue;
      item->oldValue_ = 0;
      item->oldFieldValue_ = Null();
    }
    if (KeepsBookmarks()) {
      TBookmark bookmark = dataSet_->GetBookmark();
      if (bookmark.empty()) {
        // The record has no bookmark yet; DataSetAfterPost adds it to the list once it has one.
        pendingInsert_ = true;
      } else {
        insertedIndex_ = InsertBookmark(std::move(bookmark));
      }
    }
  }
  if (savedAfterInsert_) savedAfterInsert_(dataSet);
}

void TDBSumListProducer::DataSetAfterPost(TDataSet* dataSet) {
  if (active_) {
    for (int i = 0; i < sumCollection_->Count(); ++i) {
      TDBSum* item = sumCollection_->Items(i);
      if (!item->TakesPart()) continue;
      switch (item->groupOperation_) {
        case goSum: {
          TField* field = dataSet_->FieldByName(item->fieldName_);
          // Takes the old amount out and puts the posted one in. With a total of 100 and a record
          // edited from 30 to 50, this goes to 70 and then 120. An inserted record has an old
          // amount of 0 and is simply added.
          item->sumValue_ = CurrencySub(item->sumValue_, item->oldValue_);
          if (!field->IsNull()) item->sumValue_ = CurrencyAdd(item->sumValue_, CurrencyUnitsOf(field->AsFloat()));
          break;
        }
        case goAvg: {
          TField* field = dataSet_->FieldByName(item->fieldName_);
          // Tells whether the record was already in the divisor. If 20 becomes null in a total of
          // 60 over 3 records, the total drops to 40, the count to 2, and the average stays 20.
          const bool counted = !item->oldFieldValue_.IsNull() && !item->oldFieldValue_.IsEmpty();
          item->avgTotal_ = CurrencySub(item->avgTotal_, item->oldValue_);
          if (!field->IsNull()) {
            if (!counted) ++item->avgCount_;
            item->avgTotal_ = CurrencyAdd(item->avgTotal_, CurrencyUnitsOf(field->AsFloat()));
          } else if (counted) {
            --item->avgCount_;
          }
          item->sumValue_ = CurrencyAverage(item->avgTotal_, item->avgCount_);
          break;
        }
        case goCount: {
          const bool nullField = !item->fieldName_.empty() && dataSet_->FieldByName(item->fieldName_)->IsNull();
          // A record counted before and after loses one and gains one, so the count moves only for
          // an insert or when the field turns to or from null.
          item->sumValue_ = CurrencySub(item->sumValue_, item->oldValue_);
          if (!nullField) item->sumValue_ = CurrencyAdd(item->sumValue_, kOneRecord);
          break;
        }
      }
      // The record now stands in the totals with its posted values.
      item->oldValue_ = 0;
      item->oldFieldValue_ = Null();
    }
    if (pendingInsert_ && KeepsBookmarks()) InsertBookmark(dataSet_->GetBookmark());
    pendingInsert_ = false;
    // Once posted, the record stays listed; a later cancel must not remove it.
    insertedIndex_ = -1;
    FireChanged();
  }
  if (savedAfterPost_) savedAfterPost_(dataSet);
}

void TDBSumListProducer::DataSetBeforeDelete(TDataSet* dataSet) {
  // Runs before the capture, so if the previous handler throws to stop the delete, no pending
  // delete is set up here.
  if (savedBeforeDelete_) savedBeforeDelete_(dataSet);
  deletePending_ = false;
  if (!active_) return;
  // A record deleted while being edited stands in the totals with its values before the edit.
  const bool editing = dataSet_->State() == dsEdit;
  for (int i = 0; i < sumCollection_->Count(); ++i) {
    TDBSum* item = sumCollection_->Items(i);
    if (!item->TakesPart()) continue;
    if (editing) {
      item->deleteValue_ = item->oldValue_;
      item->deleteCounted_ = !item->oldFieldValue_.IsNull() && !item->oldFieldValue_.IsEmpty();
      continue;
    }
    // Captured now because the record's fields are gone by the time DataSetAfterDelete runs.
    item->deleteValue_ = CurrentContribution(item, item->deleteCounted_);
  }
  deleteIndex_ = KeepsBookmarks() ? FindBookmarkIndex(dataSet_->GetBookmark()) : -1;
  deletePending_ = true;
}

void TDBSumListProducer::DataSetAfterDelete(TDataSet* dataSet) {
  // Acts only on amounts captured by the matching DataSetBeforeDelete, and only once for each
  // capture.
  if (active_ && deletePending_) {
    deletePending_ = false;
    for (int i = 0; i < sumCollection_->Count(); ++i) {
      TDBSum* item = sumCollection_->Items(i);
      if (!item->TakesPart()) continue;
      switch (item->groupOperation_) {
        case goSum:
        case goCount:
          // One subtraction serves both operations: the captured amount is the value for a sum,
          // one scaled record for a count, and 0 where the field was null.
          item->sumValue_ = CurrencySub(item->sumValue_, item->deleteValue_);
          break;
        case goAvg:
          item->avgTotal_ = CurrencySub(item->avgTotal_, item->deleteValue_);
          if (item->deleteCounted_ && item->avgCount_ > 0) --item->avgCount_;
          item->sumValue_ = CurrencyAverage(item->avgTotal_, item->avgCount_);
          break;
      }
      item->oldValue_ = 0;
      item->oldFieldValue_ = Null();
    }
    if (deleteIndex_ >= 0 && deleteIndex_ < static_cast<int>(bookmarks_.size())) {
      bookmarks_.erase(bookmarks_.begin() + deleteIndex_);
    }
    deleteIndex_ = -1;
    // Entries behind the erased one moved down by one, so the cached index is dropped.
    recNoCache_ = -1;
    FireChanged();
  }
  if (savedAfterDelete_) savedAfterDelete_(dataSet);
}

// Totals need no repair here, because edits and inserts change them only on post; only the
// bookmark list is put back.
void TDBSumListProducer::DataSetAfterCancel(TDataSet* dataSet) {
  if (savedAfterCancel_) savedAfterCancel_(dataSet);
  // An inserted record that gave its bookmark at once leaves the list with the cancel.
  if (insertedIndex_ >= 0 && insertedIndex_ < static_cast<int>(bookmarks_.size())) {
    bookmarks_.erase(bookmarks_.begin() + insertedIndex_);
    recNoCache_ = -1;
  }
  insertedIndex_ = -1;
  pendingInsert_ = false;
}

void TDBSumListProducer::DataSetAfterScroll(TDataSet* dataSet) {
  if (savedAfterScroll_) savedAfterScroll_(dataSet);
  if (!active_ || calculating_) return;
  // A filter change is detected on the next scroll. The filter text matters only while filtering
  // is on, so editing it with the filter off causes no scan.
  if (dataSet_->Filtered() != oldFiltered_ || (dataSet_->Filtered() && dataSet_->Filter() != oldFilter_)) RecalcAll();
}

void TDBSumListProducer::MasterDataSetAfterScroll(TDataSet* dataSet) {
  if (savedMasterAfterScroll_) savedMasterAfterScroll_(dataSet);
  // Moving the master selects a different set of detail records, so differences are no use and a
  // full scan is needed.
  if (active_ && !calculating_) RecalcAll();
}

// ---- TDBGridExSumList ----

TDBGridExSumList::TDBGridExSumList(TComponent* grid) : TDBSumListProducer(grid) { designTimeWork_ = true; }

void TDBGridExSumList::SetDataSetEvents() {
  if (OwnerDesigning()) {
    // Only marks the events as hooked, which is enough for RecalcAll to run at design time while
    // the data set's own handlers stay untouched.
    eventsHooked_ = true;
    return;
  }
  TDBSumListProducer::SetDataSetEvents();
}

void TDBGridExSumList::ResetDataSetEvents() {
  if (OwnerDesigning()) {
    // Mirrors the design-time hooking: no handlers were replaced, so there are none to put back.
    eventsHooked_ = false;
    return;
  }
  TDBSumListProducer::ResetDataSetEvents();
}
