/*
 * Keeps an ordered list of owned items and reports changes at two levels: Notify for one item
 * joining or leaving, Update for the collection's new state. Update is held back while
 * updateCount_ is above zero. Items and collection point at each other, and InsertItem and
 * RemoveItem change both sides together. An item's destructor uses its back pointer to leave the
 * list, so code here that deletes an item clears that pointer first.
 */
#include "platform/classlib/Collections.h"

#include <algorithm>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/Rtti.h"

namespace {

// Keeps a collection inside BeginUpdate/EndUpdate for a scope, also when it raises.
class TUpdateScope {
 public:
  explicit TUpdateScope(TCollection& c) : c_(c) { c_.BeginUpdate(); }
  ~TUpdateScope() { c_.EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

 private:
  TCollection& c_;
};

}  // namespace

// ---- TCollectionItem ----

TCollectionItem::TCollectionItem(TCollection* collection) {
  // Joins without cnAdded or Update, since the derived part does not exist yet;
  // TCollection::Insert sends both after construction.
  if (collection != nullptr) collection->InsertItem(this);
}

TCollectionItem::~TCollectionItem() {
  if (collection_ != nullptr) collection_->RemoveItem(this, true);
}

void TCollectionItem::SetCollection(TCollection* value) {
  if (value == collection_) return;
  if (collection_ != nullptr) collection_->RemoveItem(this, true);
  if (value != nullptr) {
    value->InsertItem(this);
    value->Notify(this, cnAdded);
    value->Changed();
  }
}

int TCollectionItem::Index() const {
  if (collection_ == nullptr) return -1;
  const auto& items = collection_->items_;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int value) {
  const int current = Index();
  if (current < 0) return;
  auto& items = collection_->items_;
  value = std::clamp(value, 0, static_cast<int>(items.size()) - 1);
  if (value == current) return;
  // value is the final position: in A B C D, moving index 0 to 2 gives B C D, then B C A D.
  items.erase(items.begin() + current);
  items.insert(items.begin() + value, this);
  Changed(true);
}

std::string TCollectionItem::GetDisplayName() const { return ClassName(); }

std::string TCollectionItem::GetNamePath() const {
  if (collection_ == nullptr) return ClassName();
  return collection_->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

TPersistent* TCollectionItem::GetOwner() const { return collection_; }

void TCollectionItem::Changed(bool allItems) {
  if (collection_ != nullptr && collection_->updateCount_ == 0) collection_->Update(allItems ? nullptr : this);
}

// ---- TCollection ----

TCollection::TCollection(TCollectionItemClass itemClass) : itemClass_(itemClass) {}

TCollection::~TCollection() {
  // Holds back Update while the items go; clearing collection_ below keeps their destructors from
  // calling RemoveItem.
  updateCount_ = 1;
  while (!items_.empty()) {
    TCollectionItem* item = items_.back();
    items_.pop_back();
    item->collection_ = nullptr;
    delete item;
  }
}

void TCollection::InsertItem(TCollectionItem* item) {
  items_.push_back(item);
  item->collection_ = this;
  item->id_ = nextID_++;
}

void TCollection::RemoveItem(TCollectionItem* item, bool notify) {
  // Sent while the item is still listed, so its Index() is valid in the handler.
  if (notify) Notify(item, cnExtracting);
  items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
  item->collection_ = nullptr;
  if (notify) Changed();
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int index) {
  TCollectionItem* item = itemClass_(this);
  if (item->collection_ != this) {
    // An item class that did not join the item to this collection.
    if (item->collection_ != nullptr) item->collection_->RemoveItem(item, true);
    InsertItem(item);
  }
  // Count() now includes the new item. With three items, Insert(1) finds it at 3, clamps against 3
  // and moves it to 1; Insert(-5) puts it first.
  index = std::clamp(index, 0, Count() - 1);
  if (items_[static_cast<size_t>(index)] != item) {
    items_.pop_back();
    items_.insert(items_.begin() + index, item);
  }
  Notify(item, cnAdded);
  Changed();
  return item;
}

void TCollection::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EListError(FormatText(SListIndexError, {std::to_string(index)}));
}

void TCollection::Delete(int index) {
  CheckIndex(index);
  TCollectionItem* item = items_[static_cast<size_t>(index)];
  Notify(item, cnDeleting);
  // No cnExtracting here, as cnDeleting has gone out; the call also clears collection_, so the
  // destructor stays silent.
  RemoveItem(item, false);
  delete item;
  Changed();
}

void TCollection::Clear() {
  if (items_.empty()) return;
  TUpdateScope update(*this);
  while (!items_.empty()) Delete(Count() - 1);
}

void TCollection::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  Changed();
}

TCollectionItem* TCollection::Items(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* item : items_) {
    if (item->id_ == id) return item;
  }
  return nullptr;
}

void TCollection::BeginUpdate() { ++updateCount_; }

void TCollection::EndUpdate() {
  if (updateCount_ > 0) --updateCount_;
  // Called at each nesting level but acts only at zero; that Update follows even if nothing
  // changed meanwhile.
  Changed();
}

void TCollection::Changed() {
  if (updateCount_ == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem* /*item*/) {}

void TCollection::Notify(TCollectionItem* /*item*/, TCollectionNotification /*action*/) {}

void TCollection::Assign(const TObject* source) {
  const auto* other = dynamic_cast<const TCollection*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Clear would otherwise empty the source before it is copied.
  if (other == this) return;
  TUpdateScope update(*this);
  Clear();
  // Add creates items through this collection's itemClass_, so each new item's Assign decides
  // whether it accepts the source item; a refusal raises and leaves the items added so far.
  for (const TCollectionItem* item : other->items_) Add()->Assign(item);
}

std::string TCollection::GetNamePath() const {
  const TPersistent* owner = GetOwner();
  if (owner == nullptr) return ClassName();
  const std::string ownerPath = owner->GetNamePath();
  if (ownerPath.empty()) return ClassName();
  // Finds the owner's property whose value is this very collection, giving for example
  // Grid1.Columns; without one the class name is used.
  for (const TPropInfo* prop : GetPropList(owner)) {
    if (prop->Kind == tkClass && prop->GetObj(*owner) == this) return ownerPath + "." + prop->Name;
  }
  return ClassName();
}
