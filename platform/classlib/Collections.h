// The class library's collections: TCollection, an ordered list of TCollectionItem objects
// of one item class that it creates and frees, with change notices (Update) that can be held
// back by BeginUpdate/EndUpdate; TOwnedCollection, a collection that names its owner.
//
// A collection belongs to one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/classlib/Classes.h"

class TCollection;

enum TCollectionNotification {
  cnAdded,       // an item has joined (after its construction completed)
  cnExtracting,  // an item leaves because it is being destroyed on its own or moved away
  cnDeleting,    // the collection is about to destroy an item (Delete, Clear)
};

class TCollectionItem : public TPersistent {
 public:
  // Joins the collection (nullptr: none) at the end. The added notice and the change notice
  // are sent by TCollection::Add and Insert once the item is fully constructed, so items are
  // created through them (or through the collection's item class).
  explicit TCollectionItem(TCollection* collection);
  // Leaves the collection, which then sends cnExtracting (for an item destroyed on its own)
  // and a change notice.
  ~TCollectionItem() override;

  TCollection* Collection() const { return collection_; }
  // Moves the item to another collection (nullptr: none), with notices on both sides.
  virtual void SetCollection(TCollection* value);
  // A number unique within the collection, never reused.
  int ID() const { return id_; }
  // Position in the collection (-1 without one).
  int Index() const;
  // Moves the item within its collection (clamped to the valid range); notices all items.
  virtual void SetIndex(int value);

  std::string DisplayName() const { return GetDisplayName(); }
  // The base answers the class name.
  virtual std::string GetDisplayName() const;
  // "<collection's name path>[index]".
  std::string GetNamePath() const override;
  TPersistent* GetOwner() const override;

 protected:
  // Tells the collection that this item (or, with allItems, every item) changed, unless it is
  // inside BeginUpdate/EndUpdate.
  void Changed(bool allItems);

 private:
  friend class TCollection;

  TCollection* collection_ = nullptr;  // not owned; the collection owns the item
  int id_ = 0;
};

// Creates one item in the collection: the item class of a collection.
using TCollectionItemClass = TCollectionItem* (*)(TCollection* collection);

template <typename T>
TCollectionItem* CollectionItemClassOf(TCollection* collection) {
  return new T(collection);
}

class TCollection : public TPersistent {
 public:
  // itemClass creates the items (CollectionItemClassOf<TMyItem>).
  explicit TCollection(TCollectionItemClass itemClass);
  // Frees every item without notices; the items no longer see their collection then. A
  // descendant whose items need it while they go calls Clear in its own destructor.
  ~TCollection() override;

  // A new item at the end (Add) or at an index (Insert, clamped), then cnAdded and a change.
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  // Sends cnDeleting, then frees the item; raises EListError for a bad index.
  void Delete(int index);
  // Frees every item inside one update (one change notice).
  void Clear();
  // Swaps two items; raises EListError for a bad index.
  void Exchange(int index1, int index2);

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EListError "List index out of bounds (%d)".
  TCollectionItem* Items(int index) const;
  TCollectionItem* FindItemID(int id) const;
  TCollectionItemClass ItemClass() const { return itemClass_; }

  // Holds back change notices; the last EndUpdate sends one for all items.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  // From another collection: its items copied one by one (Add, then Assign of the item)
  // inside one update.
  void Assign(const TObject* source) override;
  // "<owner's name path>.<property name>" when the owner publishes this collection; else the
  // class name.
  std::string GetNamePath() const override;

 protected:
  // A change: of one item, or of all (item nullptr). The base does nothing.
  virtual void Update(TCollectionItem* item);
  // An item joins or leaves. The base does nothing.
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);
  // Sends Update(nullptr) unless inside BeginUpdate/EndUpdate.
  void Changed();

 private:
  friend class TCollectionItem;

  void InsertItem(TCollectionItem* item);  // joins silently; Add and Insert send the notices
  void RemoveItem(TCollectionItem* item, bool notify);
  void CheckIndex(int index) const;

  TCollectionItemClass itemClass_;
  std::vector<TCollectionItem*> items_;  // owned
  int nextID_ = 0;                       // ID of the next item to join
  int updateCount_ = 0;                  // BeginUpdate calls not yet ended
};

// A collection that knows the persistent object it belongs to (for names and streaming).
class TOwnedCollection : public TCollection {
 public:
  TOwnedCollection(TPersistent* owner, TCollectionItemClass itemClass) : TCollection(itemClass), owner_(owner) {}
  TPersistent* GetOwner() const override { return owner_; }

 private:
  TPersistent* owner_;  // not owned
};
