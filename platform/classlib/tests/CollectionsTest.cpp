/*
 * Checks how a collection owns, numbers, orders and copies its items, and which notices it sends
 * while doing so. Items report their changes to the collection, which passes them to Update and
 * Notify; the test collection turns both into text, so a whole sequence can be compared at once.
 * Brackets of BeginUpdate and EndUpdate hold back the Update calls but not the Notify calls. The
 * last test adds an owning component, from which items derive their name path.
 */
#include "platform/classlib/Collections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/classlib/Rtti.h"

namespace {

class TColumn : public TCollectionItem {
 public:
  explicit TColumn(TCollection* collection) : TCollectionItem(collection) {}

  int Width() const { return width_; }
  void SetWidth(int value) {
    // Setting the same width is no change and must not send a notice.
    if (value == width_) return;
    width_ = value;
    // False means that only this item changed, so Update gets the item; changes of order or count
    // pass null instead.
    Changed(false);
  }
  std::string Title;

  void Assign(const TObject* source) override {
    if (const auto* other = dynamic_cast<const TColumn*>(source)) {
      // The fields are written directly, without Changed. When a whole collection is assigned, its
      // bracket sends the notice.
      width_ = other->width_;
      Title = other->Title;
      return;
    }
    // Any other source, null included, goes to the base, which decides how to refuse it.
    TCollectionItem::Assign(source);
  }
  std::string GetDisplayName() const override { return Title.empty() ? TCollectionItem::GetDisplayName() : Title; }

 private:
  int width_ = 64;
};

// Records every change and notice as text: "update *" for all items, "update <title>" for one.
class TColumns : public TCollection {
 public:
  // The factory given here creates each item, which is what makes the static casts to TColumn
  // below valid.
  TColumns() : TCollection(&CollectionItemClassOf<TColumn>) {}
  TColumn* Items(int i) const { return static_cast<TColumn*>(TCollection::Items(i)); }
  TColumn* Add() { return static_cast<TColumn*>(TCollection::Add()); }
  std::vector<std::string> Log;

 protected:
  void Update(TCollectionItem* item) override {
    Log.push_back(item == nullptr ? "update *" : "update " + static_cast<TColumn*>(item)->Title);
  }
  void Notify(TCollectionItem* item, TCollectionNotification action) override {
    // Indexed by the notification value, so the order must match the enumeration.
    static const char* names[] = {"added", "extracting", "deleting"};
    // The added notice comes after construction, so the item is a complete TColumn.
    const auto* column = dynamic_cast<TColumn*>(item);
    Log.push_back(std::string(names[action]) + (column != nullptr ? " column" : " ?"));
  }
};

using Log = std::vector<std::string>;

TEST(Collections, AddInsertAndDeleteNotifyInOrder) {
  TColumns columns;
  TColumn* a = columns.Add();
  a->Title = "A";
  TColumn* b = static_cast<TColumn*>(columns.Insert(0));
  b->Title = "B";
  EXPECT_EQ(columns.Log, (Log{"added column", "update *", "added column", "update *"}));
  EXPECT_EQ(columns.Items(0), b);
  EXPECT_EQ(a->Index(), 1);
  // IDs follow creation and indexes follow position: b was inserted in front, so it has index 0
  // but ID 1.
  EXPECT_EQ(a->ID(), 0);
  EXPECT_EQ(b->ID(), 1);
  EXPECT_EQ(columns.FindItemID(1), b);
  EXPECT_EQ(columns.FindItemID(7), nullptr);

  columns.Log.clear();
  a->SetWidth(100);
  EXPECT_EQ(columns.Log, (Log{"update A"}));

  columns.Log.clear();
  columns.Delete(0);
  // The notice goes out while the item is still whole, and its later destruction adds no
  // extracting notice.
  EXPECT_EQ(columns.Log, (Log{"deleting column", "update *"}));
  EXPECT_EQ(columns.Count(), 1);

  columns.Log.clear();
  delete a;  // an item destroyed on its own leaves its collection
  EXPECT_EQ(columns.Count(), 0);
  // Here the destructor of TColumn has already finished when the base part leaves the collection,
  // so the cast gives null and the log shows a question mark.
  EXPECT_EQ(columns.Log, (Log{"extracting ?", "update *"}));
  EXPECT_EQ(columns.Add()->ID(), 2);  // IDs are never reused
}

TEST(Collections, UpdateBracketSendsOneNoticeForAll) {
  TColumns columns;
  columns.BeginUpdate();
  columns.Add()->Title = "A";
  columns.Add()->SetWidth(10);
  columns.BeginUpdate();
  columns.Items(0)->SetWidth(5);
  // The count goes from 2 to 1, so the inner end stays silent; only the outer one, reaching 0,
  // reports.
  columns.EndUpdate();
  EXPECT_EQ(columns.Log, (Log{"added column", "added column"}));
  columns.EndUpdate();
  EXPECT_EQ(columns.Log.back(), "update *");
  EXPECT_EQ(columns.UpdateCount(), 0);

  columns.Log.clear();
  columns.Clear();
  // Clear brackets itself: one notice for each item, then a single change for all.
  EXPECT_EQ(columns.Log, (Log{"deleting column", "deleting column", "update *"}));
  columns.Log.clear();
  columns.Clear();  // nothing to clear, nothing to tell
  EXPECT_TRUE(columns.Log.empty());
}

TEST(Collections, SetIndexMovesAndClamps) {
  TColumns columns;
  for (const char* t : {"A", "B", "C"}) columns.Add()->Title = t;
  columns.Log.clear();
  // The order goes from A B C to B C A. Index 99 then clamps to the last place, giving C A B, and
  // -5 clamps to the first, giving B C A. Exchanging 0 and 2 ends with A C B.
  columns.Items(0)->SetIndex(2);
  EXPECT_EQ(columns.Items(2)->Title, "A");
  EXPECT_EQ(columns.Log, (Log{"update *"}));
  columns.Items(0)->SetIndex(99);
  EXPECT_EQ(columns.Items(2)->Title, "B");
  columns.Items(2)->SetIndex(-5);
  EXPECT_EQ(columns.Items(0)->Title, "B");
  columns.Exchange(0, 2);
  EXPECT_EQ(columns.Items(0)->Title, "A");
  // Exchange and Delete refuse a bad index, unlike SetIndex, which clamps it.
  EXPECT_THROW(columns.Exchange(0, 3), EListError);
  try {
    columns.Items(3);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (3)");
  }
  EXPECT_THROW(columns.Delete(-1), EListError);
}

TEST(Collections, AssignCopiesItemsAndMovingItemsBetweenCollections) {
  TColumns source;
  source.Add()->Title = "A";
  source.Add()->SetWidth(7);
  TColumns target;
  target.Add()->Title = "old";
  target.Log.clear();
  target.Assign(&source);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target.Items(0)->Title, "A");
  EXPECT_EQ(target.Items(1)->Width(), 7);
  // One bracket: the notices of the clear and the adds end in one change for all.
  EXPECT_EQ(target.Log.back(), "update *");
  EXPECT_EQ(std::count(target.Log.begin(), target.Log.end(), "update *"), 1);

  TColumn* moved = source.Items(0);
  // The item changes owner without being copied: the pointer stays valid and the item lands at the
  // end of the target.
  moved->SetCollection(&target);
  EXPECT_EQ(source.Count(), 1);
  EXPECT_EQ(target.Count(), 3);
  EXPECT_EQ(moved->Collection(), &target);
  EXPECT_EQ(moved->Index(), 2);

  TComponent notACollection(nullptr);
  EXPECT_THROW(target.Assign(&notACollection), EConvertError);
}

// A component that publishes its collection, for the name path.
class TGrid : public TComponent {
 public:
  explicit TGrid(TComponent* owner) : TComponent(owner), columns_(this, &CollectionItemClassOf<TColumn>) {}
  TOwnedCollection& Columns() { return columns_; }
  const TOwnedCollection& Columns() const { return columns_; }

 private:
  TOwnedCollection columns_;
};

TEST(Collections, NamePathAndDisplayName) {
  // The return type must be spelled out as a reference; a deduced one would make the lambda return
  // a copy of the collection instead of the grid's own.
  RegisterClass<TGrid, TComponent>("TCollectionsTestGrid").Object("Columns", [](const TGrid& g) -> const TOwnedCollection& {
    return g.Columns();
  });
  TGrid grid(nullptr);
  grid.SetName("Grid1");
  auto* column = static_cast<TColumn*>(grid.Columns().Add());
  static_cast<TColumn*>(grid.Columns().Add())->Title = "Price";
  EXPECT_EQ(grid.Columns().GetOwner(), &grid);
  // The path joins the owner's name, the property under which the collection is published, and the
  // item's index.
  EXPECT_EQ(column->GetNamePath(), "Grid1.Columns[0]");
  EXPECT_EQ(grid.Columns().Items(1)->DisplayName(), "Price");
  EXPECT_EQ(column->Collection()->GetNamePath(), "Grid1.Columns");

  TColumns loose;  // no owner: the class name (unregistered: its C++ name)
  EXPECT_EQ(loose.GetNamePath(), "(anonymous namespace)::TColumns");
}

}  // namespace
