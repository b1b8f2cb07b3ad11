// TDataCursor: the counted B+-trees of the indexes. Every operation works on the active index:
// descent and page searches, insert with page splits, delete with the removal of empty pages
// and the merging or balancing of inner pages, stepping along the leaves.
//
// Invariants kept: entries of a page ascend under CompareKeys; an inner entry's key is the
// lowest key of its child's subtree and its key count the number of leaf entries below it;
// the pages of a level form one doubly linked list; a root has type 0 or 3 and at least one
// entry; only an empty index has root 0.
#include <algorithm>
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/IndexPage.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"

namespace {

constexpr uint8_t MaxPathLevels = 64;

bool IsInner(const TPage& page) { return page.GetPageType() == ptRootInner || page.GetPageType() == ptInner; }
bool IsRoot(const TPage& page) { return page.GetPageType() == ptRootInner || page.GetPageType() == ptRootLeaf; }

}  // namespace

// ---- Path -------------------------------------------------------------------------------------

void TDataCursor::ClearPath() {
  Path.fill(TPathLevel{});
  PathLevel = 1;
}

void TDataCursor::PushPathLevel() {
  if (PathLevel >= MaxPathLevels) RaiseCursorError(VARURU_INDEXCORRUPT);
  ++PathLevel;
}

void TDataCursor::PopPathLevel() {
  if (PathLevel > 1) --PathLevel;
}

// ---- Searching one page -----------------------------------------------------------------------

uint32_t TDataCursor::SearchPage(TPage& page, const uint8_t* key, TSearch mode, int32_t& keysBefore,
                                 bool& found) const {
  const uint32_t count = page.GetKeyCount();
  if (count == 0) RaiseCursorError(VARURU_INDEXCORRUPT);
  const bool leaf = page.IsLeaf();
  found = false;
  uint32_t position = 0;
  if (mode == TSearch::First) {
    position = 1;
  } else if (mode == TSearch::Last) {
    position = count;
  } else {
    uint32_t lo = 1;
    uint32_t hi = count;
    uint32_t equal = 0;
    // Keys appended in ascending order (an import, a numbering) go past the last entry: one
    // comparison settles it.
    if (CompareKeys(page.GetEntryKey(count), key, KeySize) < 0) lo = count + 1;
    while (lo <= hi) {
      const uint32_t mid = (lo + hi) / 2;
      const int c = CompareKeys(page.GetEntryKey(mid), key, KeySize);
      if (c < 0) {
        lo = mid + 1;
      } else if (c == 0) {
        equal = mid;
        break;
      } else {
        hi = mid - 1;
      }
    }
    const uint32_t below = equal ? equal : hi;  // last entry at or before the key; 0 when none
    const uint32_t above = equal ? equal : lo;  // first entry at or after it; count + 1 when none
    found = equal != 0;
    switch (mode) {
      case TSearch::Exact:
      case TSearch::Probe:
        position = std::max<uint32_t>(below, 1);
        found = found && leaf;
        break;
      case TSearch::InsertPos:
        position = below;
        break;
      case TSearch::NearestOn:
      case TSearch::FirstAtOrAfter:
        position = leaf ? std::min(above, count) : std::max<uint32_t>(below, 1);
        break;
      default:  // DeletePos, NearestOff, LastAtOrBefore
        position = std::max<uint32_t>(below, 1);
        break;
    }
  }
  if (mode != TSearch::InsertPos && mode != TSearch::DeletePos && mode != TSearch::Probe && position > 1) {
    const uint64_t sum = uint64_t(uint32_t(keysBefore)) + page.GetKeysBefore(position);
    keysBefore = static_cast<int32_t>(std::min<uint64_t>(sum, INT32_MAX - 1));
  }
  return position;
}

bool TDataCursor::Descend(const uint8_t* key, TSearch mode, TPageHold& hold, uint32_t& entry, int32_t& recno,
                          bool& found) {
  hold.Reset(GetRootPage());
  if (!hold) return false;
  ClearPath();
  int32_t before = 0;
  for (;;) {
    bool f = false;
    const uint32_t position = SearchPage(*hold, key, mode, before, f);
    Path[PathLevel] = {hold->BufferNo, position};
    if (hold->IsLeaf()) {
      entry = position;
      recno = before + 1;
      found = f;
      return true;
    }
    const uint32_t child = hold->GetEntryPointer(position);
    PushPathLevel();
    hold.Reset(GetIndexPage(child));
    if (IsRoot(*hold)) RaiseCursorError(VARURU_INDEXCORRUPT);
  }
}

// ---- Searches of the active index -------------------------------------------------------------

bool TDataCursor::SearchKey(const uint8_t* key) {
  if (TailIndex == ActiveIndex && TailIndex != NoIndex && IndexFile().ChangeToken() == TailToken &&
      CompareKeys(TailKey.data(), key, KeySize) < 0)
    return false;
  return Restartable([&] {
    TPageHold hold;
    uint32_t entry = 0;
    int32_t recno = 0;
    bool found = false;
    return Descend(key, TSearch::Probe, hold, entry, recno, found) && found;
  });
}

bool TDataCursor::SearchKeyForRecord(const uint8_t* key, uint32_t record) {
  return Restartable([&] {
    TPageHold hold;
    uint32_t entry = 0;
    int32_t recno = 0;
    bool found = false;
    return Descend(key, TSearch::Probe, hold, entry, recno, found) && found && hold->GetEntryPointer(entry) == record;
  });
}

bool TDataCursor::DescendToExactKey(const uint8_t* key) {
  return Restartable([&] {
    TPageHold hold;
    uint32_t entry = 0;
    int32_t recno = 0;
    bool found = false;
    if (!Descend(key, TSearch::Exact, hold, entry, recno, found)) {
      ResetPosition();
      return false;
    }
    if (found) MakeCurrent(*hold, entry, recno);
    return found;
  });
}

// No restart loop of its own: the key is a filter key list's entry, and a restart (the table
// changed) rebuilds that list, freeing the key. The caller's loop starts over from the new list.
bool TDataCursor::DescendToKey(const uint8_t* key) {
  TPageHold hold;
  uint32_t entry = 0;
  int32_t recno = 0;
  bool found = false;
  if (GetTableRecordCount() == 0 || !Descend(key, TSearch::NearestOff, hold, entry, recno, found)) {
    ResetPosition();
    return false;
  }
  if (found) MakeCurrent(*hold, entry, recno);
  return found;
}

void TDataCursor::RaiseKeyViolation() const {
  RaiseCursorError(VARURU_KEYVIOL, {}, ActiveName.empty() ? std::string_view("Primary") : std::string_view(ActiveName));
}

// ---- Key maintenance --------------------------------------------------------------------------

void TDataCursor::AddKey(const uint8_t* key, uint32_t record) {
  TBusy busy(*this);
  InsertKey(key, record);
}

void TDataCursor::DeleteKey(const uint8_t* key) {
  TBusy busy(*this);
  if (!SearchKey(key)) RaiseCursorError(VARURU_INDEXCORRUPT);
  RemoveKey(key);
}

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t record) {
  TBusy busy(*this);
  if (!SearchKey(oldKey)) RaiseCursorError(VARURU_INDEXCORRUPT);
  RemoveKey(oldKey);
  InsertKey(newKey, record);
}

void TDataCursor::InsertKey(const uint8_t* key, uint32_t record) {
  if (InsertAtTail(key, record)) return;
  TailIndex = NoIndex;
  TailDepth = 0;
  TPageHold hold(GetRootPage());
  if (!hold) {
    hold.Reset(NewIndexPage());
    hold->SetPageType(ptRootLeaf);
    uint32_t position = 0;
    hold->InsertEntry(key, position);
    hold->SetEntryPointer(position, record);
    hold->UpdatePackedSize(position, true);
    SetRootPage(hold->BufferNo);
    RememberTail(key);
    return;
  }
  ClearPath();
  int32_t unused = 0;
  bool last = true;  // the key goes after every entry on the way: it becomes the highest
  for (;;) {
    bool found = false;
    uint32_t position = SearchPage(*hold, key, TSearch::InsertPos, unused, found);
    last = last && position == hold->GetKeyCount();
    if (hold->IsLeaf()) {
      Path[PathLevel] = {hold->BufferNo, position};
      break;
    }
    // A key below every key goes into the first child; the counts of the path rise on the way.
    if (position == 0) position = 1;
    Path[PathLevel] = {hold->BufferNo, position};
    hold->IncEntryKeyCount(position);
    const uint32_t child = hold->GetEntryPointer(position);
    PushPathLevel();
    hold.Reset(GetIndexPage(child));
    if (IsRoot(*hold)) RaiseCursorError(VARURU_INDEXCORRUPT);
  }
  InsertIntoPage(*hold, key, 0, record);
  if (!last) return;
  RememberTail(key);
  RememberTailPath(*hold);
}

// Keys that arrive in ascending order (a result's RecordIDs, an import in key order) go after
// the last entry of the rightmost leaf. While the index file's token shows that no unit of it
// changed since this cursor's last insert left the highest key there, the right edge it went
// down is the path a descent would take: the key goes in without the root lookup and the
// page searches, with the same counts raised and the same page changes.
bool TDataCursor::InsertAtTail(const uint8_t* key, uint32_t record) {
  if (TailDepth == 0 || TailIndex != ActiveIndex || TailIndex == NoIndex || IndexFile().ChangeToken() != TailToken ||
      GetRootPageNo() != TailPath[1] || CompareKeys(TailKey.data(), key, KeySize) >= 0)
    return false;
  const uint8_t depth = TailDepth;
  TailIndex = NoIndex;
  TailDepth = 0;
  PathLevel = 1;
  TPageHold hold;
  for (uint8_t level = 1;; ++level) {
    hold.Reset(GetIndexPage(TailPath[level]));
    const uint32_t count = hold->GetKeyCount();
    const bool leaf = level == depth;
    if (count == 0 || IsRoot(*hold) != (level == 1) || hold->IsLeaf() != leaf || hold->GetNextPage() != 0)
      RaiseCursorError(VARURU_INDEXCORRUPT);
    Path[PathLevel] = {hold->BufferNo, count};
    if (leaf) break;
    if (hold->GetEntryPointer(count) != TailPath[level + 1]) RaiseCursorError(VARURU_INDEXCORRUPT);
    hold->IncEntryKeyCount(count);
    PushPathLevel();
  }
  InsertIntoPage(*hold, key, 0, record);
  RememberTail(key);
  RememberTailPath(*hold);
  return true;
}

// After an insert that left key last on leaf, reached down the right edge: the path is kept
// unless the leaf split (it then has a right neighbour, and the edge moved).
void TDataCursor::RememberTailPath(const TPage& leaf) {
  if (TailIndex != ActiveIndex || leaf.GetNextPage() != 0 || Path[PathLevel].Page != leaf.BufferNo) return;
  for (uint8_t level = 1; level <= PathLevel; ++level) TailPath[level] = Path[level].Page;
  TailDepth = PathLevel;
}

// After the last change of this insert: the token then covers every page it handed out.
void TDataCursor::RememberTail(const uint8_t* key) {
  if (ActiveIndex == NoIndex || ActiveIndex == ChoosingIndex) return;
  TailKey.assign(key, key + KeySize);
  TailToken = IndexFile().ChangeToken();
  TailIndex = ActiveIndex;
}

void TDataCursor::InsertIntoPage(TPage& page, const uint8_t* key, uint32_t keyCount, uint32_t pointer) {
  const uint8_t level = PathLevel;
  uint32_t position = Path[level].Entry;
  page.InsertEntry(key, position);
  Path[level].Entry = position;
  page.SetEntryPointer(position, pointer);
  page.SetEntryKeyCount(position, keyCount);
  page.UpdatePackedSize(position, true);
  if (position == 1) UpdateParentKey(key);
  if (!page.IsOverfull()) return;

  TPageHold right(NewIndexPage());
  const bool root = IsRoot(page);
  SplitPage(page, *right);
  if (root) {
    if (level != 1) RaiseCursorError(VARURU_TABLEFULL);
    TPageHold top(NewIndexPage());
    top->SetPageType(ptRootInner);
    uint32_t at = 0;
    top->InsertEntry(page.GetEntryKey(1), at);
    top->SetEntryPointer(at, page.BufferNo);
    top->SetEntryKeyCount(at, page.GetTotalKeyCount());
    top->InsertEntry(right->GetEntryKey(1), at);
    top->SetEntryPointer(at, right->BufferNo);
    top->SetEntryKeyCount(at, right->GetTotalKeyCount());
    top->ComputePackedSize();
    SetRootPage(top->BufferNo);
    return;
  }
  if (level <= 1) RaiseCursorError(VARURU_INDEXCORRUPT);
  TPageHold parent(GetIndexPage(Path[level - 1].Page));
  PopPathLevel();
  const uint32_t entry = Path[PathLevel].Entry;
  if (entry == 0 || entry > parent->GetKeyCount() || parent->GetEntryPointer(entry) != page.BufferNo)
    RaiseCursorError(VARURU_INDEXCORRUPT);
  parent->SetEntryKeyCount(entry, page.GetTotalKeyCount());
  InsertIntoPage(*parent, right->GetEntryKey(1), right->GetTotalKeyCount(), right->BufferNo);
  PathLevel = level;
}

void TDataCursor::UpdateParentKey(const uint8_t* key) {
  const uint8_t level = PathLevel;
  while (PathLevel > 1 && Path[PathLevel].Entry == 1) {
    TPageHold parent(GetIndexPage(Path[PathLevel - 1].Page));
    PopPathLevel();
    uint32_t& entry = Path[PathLevel].Entry;
    if (entry == 0) entry = 1;
    if (entry > parent->GetKeyCount()) RaiseCursorError(VARURU_INDEXCORRUPT);
    parent->SetEntryKey(entry, key);
  }
  PathLevel = level;
}

void TDataCursor::MoveEntries(TPage& from, uint32_t first, uint32_t count, TPage& to, uint32_t at) {
  if (count == 0) return;
  const uint32_t slot = uint32_t{from.KeySize} + 10;
  const uint32_t fromCount = from.GetKeyCount();
  const uint32_t toCount = to.GetKeyCount();
  to.SetKeyCount(static_cast<uint16_t>(toCount + count));
  uint8_t* target = to.Data();
  std::memmove(target + uint64_t{at + count} * slot, target + uint64_t{at} * slot, uint64_t{toCount - at} * slot);
  std::memcpy(target + uint64_t{at} * slot, from.Data() + uint64_t{first - 1} * slot, uint64_t{count} * slot);
  uint8_t* source = from.Data();
  std::memmove(source + uint64_t{first - 1} * slot, source + uint64_t{first - 1 + count} * slot,
               uint64_t{fromCount - (first - 1 + count)} * slot);
  from.SetKeyCount(static_cast<uint16_t>(fromCount - count));
  from.Modified = true;
  to.Modified = true;
}

void TDataCursor::SplitPage(TPage& page, TPage& right) {
  const uint32_t count = page.GetKeyCount();
  const uint32_t keep = count - count / 2;
  MoveEntries(page, keep + 1, count - keep, right, 0);
  const uint8_t type = IsInner(page) ? ptInner : ptLeaf;
  page.SetPageType(type);
  right.SetPageType(type);
  const uint32_t next = page.GetNextPage();
  right.SetNextPage(next);
  if (next != 0) {
    TPageHold neighbour(GetIndexPage(next));
    neighbour->SetPriorPage(right.BufferNo);
  }
  page.SetNextPage(right.BufferNo);
  right.SetPriorPage(page.BufferNo);
  page.ComputePackedSize();
  right.ComputePackedSize();
  if (!page.IsOverfull() && !right.IsOverfull()) return;
  // Compressed leaves: an even split by count may still leave one side too big.
  if (!page.IsOverfull()) {
    while (right.IsOverfull() && right.GetKeyCount() > 1) {
      MoveEntries(right, 1, 1, page, page.GetKeyCount());
      page.ComputePackedSize();
      right.ComputePackedSize();
      if (page.IsOverfull()) RaiseCursorError(VARURU_INDEXCORRUPT);
    }
  } else {
    while (page.IsOverfull() && page.GetKeyCount() > 1) {
      MoveEntries(page, page.GetKeyCount(), 1, right, 0);
      page.ComputePackedSize();
      right.ComputePackedSize();
      if (right.IsOverfull()) RaiseCursorError(VARURU_INDEXCORRUPT);
    }
  }
  if (page.IsOverfull() || right.IsOverfull()) RaiseCursorError(VARURU_INDEXCORRUPT);
}

void TDataCursor::RemoveKey(const uint8_t* key) {
  TPageHold hold(GetRootPage());
  if (!hold) RaiseCursorError(VARURU_INDEXCORRUPT);
  ClearPath();
  int32_t unused = 0;
  for (;;) {
    bool found = false;
    const uint32_t position = SearchPage(*hold, key, TSearch::DeletePos, unused, found);
    Path[PathLevel] = {hold->BufferNo, position};
    if (hold->IsLeaf()) break;
    hold->DecEntryKeyCount(position);
    const uint32_t child = hold->GetEntryPointer(position);
    PushPathLevel();
    hold.Reset(GetIndexPage(child));
    if (IsRoot(*hold)) RaiseCursorError(VARURU_INDEXCORRUPT);
  }
  DeleteFromPage(*hold);
}

void TDataCursor::DeleteFromPage(TPage& page) {
  const uint8_t level = PathLevel;
  uint32_t position = Path[level].Entry;
  page.UpdatePackedSize(position, false);
  page.DeleteEntry(position);
  Path[level].Entry = position;
  const uint32_t count = page.GetKeyCount();
  if (count > 0 && position == 1) UpdateParentKey(page.GetEntryKey(1));

  const uint8_t type = page.GetPageType();
  if (type == ptRootLeaf || (type == ptRootInner && count == 0)) {
    if (count == 0) {
      FreeIndexPage(page);
      SetRootPage(0);
    }
    return;
  }
  if (type == ptRootInner) {
    // A root with one child gives way to it: the tree shrinks by one level.
    if (count == 1) {
      TPageHold child(GetIndexPage(page.GetEntryPointer(1)));
      child->SetPageType(child->IsLeaf() ? ptRootLeaf : ptRootInner);
      child->SetPriorPage(0);
      child->SetNextPage(0);
      SetRootPage(child->BufferNo);
      FreeIndexPage(page);
    }
    return;
  }
  if (count == 0) {
    // An empty page below the root leaves its level and its parent's entry for it goes.
    if (level <= 1) RaiseCursorError(VARURU_INDEXCORRUPT);
    TPageHold parent(GetIndexPage(Path[level - 1].Page));
    const uint32_t prior = page.GetPriorPage();
    const uint32_t next = page.GetNextPage();
    if (next != 0) {
      TPageHold n(GetIndexPage(next));
      n->SetPriorPage(prior);
    }
    if (prior != 0) {
      TPageHold p(GetIndexPage(prior));
      p->SetNextPage(next);
    }
    FreeIndexPage(page);
    PopPathLevel();
    DeleteFromPage(*parent);
    PathLevel = level;
    return;
  }
  if (page.IsLeaf()) return;  // leaves are never merged: they go only when empty
  if (count >= page.GetCapacity() / 2) return;
  RebalanceInner(page);
}

void TDataCursor::RebalanceInner(TPage& page) {
  const uint8_t level = PathLevel;
  if (level <= 1) RaiseCursorError(VARURU_INDEXCORRUPT);
  TPageHold parent(GetIndexPage(Path[level - 1].Page));
  PopPathLevel();
  const uint32_t p = Path[PathLevel].Entry;
  const uint32_t c = parent->GetKeyCount();
  if (p == 0 || p > c || parent->GetEntryPointer(p) != page.BufferNo) RaiseCursorError(VARURU_INDEXCORRUPT);
  if (c < 2) {
    // No sibling under the same parent: the page stays as it is.
    PathLevel = level;
    return;
  }
  const uint32_t count = page.GetKeyCount();
  const uint32_t capacity = page.GetCapacity();
  if (p > 1) {
    TPageHold left(GetIndexPage(parent->GetEntryPointer(p - 1)));
    if (left->GetNextPage() != page.BufferNo || !IsInner(*left)) RaiseCursorError(VARURU_INDEXCORRUPT);
    const uint32_t leftCount = left->GetKeyCount();
    if (count + leftCount < capacity) {
      MoveEntries(page, 1, count, *left, leftCount);
      const uint32_t next = page.GetNextPage();
      left->SetNextPage(next);
      if (next != 0) {
        TPageHold n(GetIndexPage(next));
        n->SetPriorPage(left->BufferNo);
      }
      FreeIndexPage(page);
      parent->SetEntryKeyCount(p - 1, left->GetTotalKeyCount());
      DeleteFromPage(*parent);  // entry p
    } else {
      const uint32_t total = count + leftCount;
      const uint32_t leftKeep = total - total / 2;
      if (leftCount > leftKeep)
        MoveEntries(*left, leftKeep + 1, leftCount - leftKeep, page, 0);
      else if (leftCount < leftKeep)
        MoveEntries(page, 1, leftKeep - leftCount, *left, leftCount);
      parent->SetEntryKey(p, page.GetEntryKey(1));
      parent->SetEntryKeyCount(p, page.GetTotalKeyCount());
      parent->SetEntryKeyCount(p - 1, left->GetTotalKeyCount());
    }
  } else {
    TPageHold right(GetIndexPage(parent->GetEntryPointer(2)));
    if (right->GetPriorPage() != page.BufferNo || !IsInner(*right)) RaiseCursorError(VARURU_INDEXCORRUPT);
    const uint32_t rightCount = right->GetKeyCount();
    if (count + rightCount < capacity) {
      MoveEntries(page, 1, count, *right, 0);
      const uint32_t prior = page.GetPriorPage();
      right->SetPriorPage(prior);
      if (prior != 0) {
        TPageHold n(GetIndexPage(prior));
        n->SetNextPage(right->BufferNo);
      }
      FreeIndexPage(page);
      parent->SetEntryKey(2, right->GetEntryKey(1));
      parent->SetEntryKeyCount(2, right->GetTotalKeyCount());
      DeleteFromPage(*parent);  // entry 1
    } else {
      const uint32_t total = count + rightCount;
      const uint32_t keep = total / 2;
      if (keep > count)
        MoveEntries(*right, 1, keep - count, page, count);
      else if (keep < count)
        MoveEntries(page, keep + 1, count - keep, *right, 0);
      parent->SetEntryKeyCount(1, page.GetTotalKeyCount());
      parent->SetEntryKey(2, right->GetEntryKey(1));
      parent->SetEntryKeyCount(2, right->GetTotalKeyCount());
    }
  }
  PathLevel = level;
}

// ---- Stepping along the leaves ----------------------------------------------------------------

void TDataCursor::MoveToNeighbourLeaf(TPageHold& page, uint32_t number, bool right) {
  // Keys only ascend along the leaf level, so a link that leads back (a loop in a damaged file)
  // is found at the first step over it and a scan never walks it for ever.
  if (number == page->BufferNo) RaiseCursorError(VARURU_INDEXCORRUPT);
  TPageHold n(GetIndexPage(number));
  if (n->GetKeyCount() == 0 || !n->IsLeaf()) RaiseCursorError(VARURU_INDEXCORRUPT);
  TPage& left = right ? *page : *n;
  TPage& rightPage = right ? *n : *page;
  if (CompareKeys(left.GetEntryKey(left.GetKeyCount()), rightPage.GetEntryKey(1), KeySize) > 0)
    RaiseCursorError(VARURU_INDEXCORRUPT);
  page = std::move(n);
}

bool TDataCursor::NextIndexEntry(TPageHold& page, uint32_t& entry, int32_t& recno) {
  if (entry < page->GetKeyCount()) {
    ++entry;
    ++recno;
    return true;
  }
  const uint32_t next = page->GetNextPage();
  if (next == 0) return false;
  MoveToNeighbourLeaf(page, next, true);
  entry = 1;
  ++recno;
  return true;
}

bool TDataCursor::PriorIndexEntry(TPageHold& page, uint32_t& entry, int32_t& recno) {
  if (entry > 1) {
    entry = std::min<uint32_t>(entry - 1, page->GetKeyCount());
    --recno;
    return true;
  }
  const uint32_t prior = page->GetPriorPage();
  if (prior == 0) return false;
  MoveToNeighbourLeaf(page, prior, false);
  entry = page->GetKeyCount();
  --recno;
  return true;
}

uint32_t TDataCursor::CountPageRun(TPage& page, uint32_t limit, uint32_t position, bool forward) const {
  const uint32_t count = page.GetKeyCount();
  if (position == 0 || position > count || limit == 0) return 1;
  const uint32_t first = page.GetEntryPointer(position);
  uint32_t run = 1;
  while (run < limit) {
    const uint64_t at = forward ? uint64_t{position} + run : uint64_t{position} - run;
    if (at == 0 || at > count) break;
    const uint64_t wanted = forward ? uint64_t{first} + run : uint64_t{first} - run;
    if (page.GetEntryPointer(static_cast<uint32_t>(at)) != wanted) break;
    ++run;
  }
  return run;
}

// ---- Whole trees ------------------------------------------------------------------------------

void TDataCursor::FreeIndexPages(uint32_t page, uint32_t depth) {
  if (page == 0) return;
  if (depth >= MaxPathLevels) RaiseCursorError(VARURU_INDEXCORRUPT);
  TPageHold hold(GetIndexPage(page));
  if (IsInner(*hold))
    for (uint32_t e = 1; e <= hold->GetKeyCount(); ++e) FreeIndexPages(hold->GetEntryPointer(e), depth + 1);
  FreeIndexPage(*hold);
}

void TDataCursor::RebuildIndexes() {
  TBusy busy(*this);
  BeginWrite();
  const uint8_t saved = ActiveIndex;
  try {
    const uint8_t count = GetIndexCount();
    for (uint8_t n = 0; n <= count; ++n) {
      SetActiveIndex(n);
      FreeIndexPages(GetRootPageNo(), 0);
      SetRootPage(0);
    }
    if (HasTextIndex()) ClearTextIndex();
    std::vector<uint8_t> image(GetRecordLength());
    std::vector<uint8_t> key(MaxKeySize);
    const uint32_t last = DataFile().GetBufferCount();
    uint32_t active = 0;
    for (uint32_t r = 1; r <= last; ++r) {
      {
        TRecordHold record(GetRecordBuffer(r));
        if (record->GetStatus() != 0) continue;
        std::memcpy(image.data(), record->Data(), image.size());
      }
      ++active;
      for (uint8_t n = 0; n <= count; ++n) {
        SetActiveIndex(n);
        BuildKey(image.data(), key.data());
        // A record whose key a unique index already holds stays out of that index.
        if (KeyUnique && KeyExists(key.data())) continue;
        AddKey(key.data(), r);
      }
      TextIndexBuildRecord(image.data());
    }
    DataFile().SetRecordCount(active);
    FlushBuffers(true, false, true, true, false);
  } catch (...) {
    LoadActiveIndexDefinition(saved);
    EndWrite();
    throw;
  }
  LoadActiveIndexDefinition(saved);
  EndWrite();
}
