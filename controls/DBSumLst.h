// Footer sum lists: running sums, averages and counts over the records of a data set, kept up
// to date from the data set's own events so that a grid footer never scans on repaint.
//
// A producer (TDBSumListProducer) owns a collection of items (TDBSum), each a field and an
// operation. While active it replaces ten of the data set's event handlers (AfterEdit,
// AfterInsert, AfterOpen, AfterPost, AfterScroll, BeforeDelete, AfterDelete, AfterClose,
// AfterCancel, and the master's AfterScroll) with its own, which call the saved ones on; it
// puts them back when deactivated or given another data set.
//
//   event                      what the totals do
//   AfterOpen                  full scan (RecalcAll)
//   AfterEdit / AfterInsert    remember the record's contribution before the change
//                              (after an insert: nothing yet, the before-edit value Null)
//   AfterPost                  total - contribution + the new value
//   BeforeDelete               remember the record's contribution and its bookmark
//   AfterDelete                total - that contribution (a delete that fails never gets here)
//   AfterCancel                nothing (a cancelled change never reached the totals)
//   AfterScroll                full scan when the filter changed since the last scan
//   master AfterScroll         full scan
//   AfterClose                 totals zero
//
// Totals are Currency: signed 64-bit ten-thousandths. A field value enters rounded half to
// even (round(AsFloat x 10000)); one counted record is 10000; every sum saturates at the
// range of the type instead of wrapping.
//
// With VirtualRecords on a data set that is not sequenced, the producer also keeps the
// bookmarks of all records in data-set order, so that it can answer record numbers and the
// record count; lookups and inserts there are binary searches with CompareBookmarks.
//
// GUI thread only: everything runs inside the data set's own event handlers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/Classes.h"
#include "platform/classlib/Collections.h"
#include "platform/classlib/Currency.h"
#include "platform/classlib/Variants.h"
#include "platform/dataset/DataSet.h"

class TDBSumListProducer;

enum TGroupOperation : uint8_t { goSum, goAvg, goCount };

// A value in ten-thousandths, rounded half to even, saturated at the 64-bit range (NaN: 0).
int64_t CurrencyUnitsOf(double value);
// a + b and a - b, saturated at the 64-bit range.
int64_t CurrencyAdd(int64_t a, int64_t b);
int64_t CurrencySub(int64_t a, int64_t b);
// total / count rounded half to even (0 for a zero count).
int64_t CurrencyAverage(int64_t total, int32_t count);

class TDBSum : public TCollectionItem {
 public:
  explicit TDBSum(TCollection* collection) : TCollectionItem(collection) {}

  // The summed field; empty for a plain record count.
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& value);
  TGroupOperation GroupOperation() const { return groupOperation_; }
  void SetGroupOperation(TGroupOperation value);
  // The result footers read.
  Currency SumValue() const { return Currency::FromScaled(sumValue_); }

  void Assign(const TObject* source) override;

 private:
  friend class TDBSumListProducer;

  // Whether the item takes part in the per-record work.
  bool TakesPart() const { return groupOperation_ == goCount || !fieldName_.empty(); }

  std::string fieldName_;
  TGroupOperation groupOperation_ = goSum;
  int64_t oldValue_ = 0;       // the record's contribution before the current edit
  int32_t avgCount_ = 0;       // non-null values seen (goAvg)
  int64_t avgTotal_ = 0;       // the running total behind an average (goAvg)
  Variant oldFieldValue_;      // the field's value before the current edit (goAvg)
  int64_t deleteValue_ = 0;    // the contribution of the record being deleted
  bool deleteCounted_ = false; // that record counted in an average
  int64_t sumValue_ = 0;       // SumValue in ten-thousandths
};

class TDBSumCollection : public TCollection {
 public:
  explicit TDBSumCollection(TDBSumListProducer* producer);

  TDBSum* Add() { return static_cast<TDBSum*>(TCollection::Add()); }
  TDBSum* Items(int index) const { return static_cast<TDBSum*>(TCollection::Items(index)); }
  // The first item with the operation and the field name (letter case ignored); nullptr.
  TDBSum* FindSum(TGroupOperation operation, std::string_view fieldName) const;
  TPersistent* GetOwner() const override;

 protected:
  // Any change of the items recalculates everything.
  void Update(TCollectionItem* item) override;

 private:
  TDBSumListProducer* producer_;  // not owned; owns this collection
};

class TDBSumListProducer : public TPersistent {
 public:
  // owner: the component whose loading and design state the producer respects (the grid).
  explicit TDBSumListProducer(TComponent* owner);
  // Deactivates without clearing the totals, then releases the bookmarks and the items.
  ~TDBSumListProducer() override;
  TDBSumListProducer(const TDBSumListProducer&) = delete;
  TDBSumListProducer& operator=(const TDBSumListProducer&) = delete;

  bool Active() const { return active_; }
  void SetActive(bool value);
  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* value);
  // On: RecalcAll clears the totals and leaves them to OnRecalcAll.
  bool ExternalRecalc() const { return externalRecalc_; }
  void SetExternalRecalc(bool value);
  // Keep the bookmarks of all records of a data set that is not sequenced.
  bool VirtualRecords() const { return virtualRecords_; }
  void SetVirtualRecords(bool value);
  TDBSumCollection* SumCollection() const { return sumCollection_; }
  TComponent* Owner() const { return owner_; }
  TPersistent* GetOwner() const override { return owner_; }

  // Called by the owner after it has been loaded.
  void Loaded();
  void Assign(const TObject* source) override;

  // Record numbers and counts, from the bookmark list where the data set cannot tell.
  virtual int GetRecNo();
  virtual void SetRecNo(int value);
  virtual int RecordCount();
  virtual bool IsSequenced();
  // The index of a bookmark in the list (binary search; the last answer is tried first);
  // -1 when it is not there.
  virtual int FindBookmarkIndex(const TBookmark& bookmark);
  virtual void ClearSumValues();
  virtual void RecalcAll();
  // Bookmarks kept (VirtualRecords).
  int BookmarkCount() const { return static_cast<int>(bookmarks_.size()); }

  TNotifyEvent OnAfterRecalcAll;
  TNotifyEvent OnRecalcAll;
  TNotifyEvent SumListChanged;  // after every change of the totals

 protected:
  virtual void SetDataSetEvents();
  virtual void ResetDataSetEvents();
  virtual void DataSetAfterCancel(TDataSet* dataSet);
  virtual void DataSetAfterClose(TDataSet* dataSet);
  virtual void DataSetAfterEdit(TDataSet* dataSet);
  virtual void DataSetAfterInsert(TDataSet* dataSet);
  virtual void DataSetAfterOpen(TDataSet* dataSet);
  virtual void DataSetAfterPost(TDataSet* dataSet);
  virtual void DataSetAfterScroll(TDataSet* dataSet);
  virtual void DataSetBeforeDelete(TDataSet* dataSet);
  virtual void DataSetAfterDelete(TDataSet* dataSet);
  virtual void MasterDataSetAfterScroll(TDataSet* dataSet);

  // The owner is loading, or designing while the producer does not work at design time.
  bool OwnerLoading() const;
  bool OwnerBlocksWork() const;
  bool OwnerDesigning() const;
  bool designTimeWork_ = false;  // work while the owner is in design mode
  bool eventsHooked_ = false;

 private:
  void Activate(bool recalculate);
  void Deactivate(bool clear);
  bool KeepsBookmarks();
  void ClearBookmarks();
  // Binary search: the index of the bookmark (found true) or where it would be inserted.
  int SearchBookmark(const TBookmark& bookmark, bool& found);
  // Puts a bookmark at its place in the list; answers the index (-1: empty or already there).
  int InsertBookmark(TBookmark bookmark);
  TDataSet* FindMasterDataSet() const;
  // What the active record adds to an item's total (sum, average) or count; counted: it
  // takes part (a non-null value, or any record for a plain count).
  int64_t CurrentContribution(const TDBSum* item, bool& counted);
  void FireChanged();

  TComponent* owner_;                  // not owned
  bool virtualRecords_ = false;
  bool calculating_ = false;           // inside RecalcAll's scan
  bool active_ = false;
  TDataSet* dataSet_ = nullptr;        // not owned
  bool externalRecalc_ = false;
  std::string oldFilter_;              // Filter at the end of the last RecalcAll
  bool oldFiltered_ = false;           // Filtered then
  TDataSet* masterDataSet_ = nullptr;  // not owned; found through "MasterSource" when hooking
  int recNoCache_ = -1;                // the last index FindBookmarkIndex answered
  TDBSumCollection* sumCollection_;    // owned
  bool pendingInsert_ = false;         // an inserted record gave no bookmark yet
  int insertedIndex_ = -1;             // where an inserted record's bookmark went, until posted
  std::vector<TBookmark> bookmarks_;   // VirtualRecords: all records, in data-set order
  int deleteIndex_ = -1;               // bookmark index of the record being deleted
  bool deletePending_ = false;         // BeforeDelete ran; AfterDelete applies it
  // The handlers replaced while hooked, called on from the producer's own.
  TDataSetNotifyEvent savedAfterCancel_, savedAfterClose_, savedAfterEdit_, savedAfterInsert_,
      savedAfterOpen_, savedAfterPost_, savedAfterScroll_, savedBeforeDelete_, savedAfterDelete_,
      savedMasterAfterScroll_;
};

// The grid's sum list: created by the grid with the grid as owner, working at design time
// too, but touching no data-set event while the grid is designed.
class TDBGridExSumList : public TDBSumListProducer {
 public:
  explicit TDBGridExSumList(TComponent* grid);

 protected:
  void SetDataSetEvents() override;
  void ResetDataSetEvents() override;
};
