// TDataCursor: the position in the active index's order (or in physical order), its range and
// the filtered view it is narrowed to: first and last, stepping, record numbers and counts,
// positioning on a key or a bookmark, re-finding the record after a change.
//
// A position is the current leaf entry: its page, its entry index, a copy of its key and its
// record number (the entry's pointer), with its ordinal in the index (RecNo). BOF and EOF say
// that the cursor stands before the first or after the last record while resting on that
// record; both with no entry mean no position at all.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/IndexPage.h"
#include "engine/expr/ExpToken.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"

namespace {

bool Indexed(uint8_t active) { return active != NoIndex && active != ChoosingIndex; }

// The reads of the records a join's key searches list. The rows above often come in the order
// their records were added (a range of reports, then the lines of each), and then each
// search's records lie just past the last one's in the file. A miss that falls close past the
// records the cursor's last miss brought in reads ahead as far as one read run goes, into the
// cache, where the next searches find theirs. Any other miss reads its record and the listed
// records right after it that are its neighbours in the file: scattered searches read no more
// than they take.
class TListedReader final : public TRecordReader {
 public:
  TListedReader(TDataCursor& cursor, uint32_t& runFirst, uint32_t& runEnd, uint32_t last)
      : TRecordReader(cursor), RunFirst(runFirst), RunEnd(runEnd), Last(last) {}

  // The listed records that follow the wanted one (none: only the wanted one is known).
  const uint32_t* Following = nullptr;
  size_t FollowingCount = 0;

  uint32_t CountRecordsAhead(uint32_t limit, uint8_t direction) override {
    if (direction > 1 || Wanted == 0 || Wanted > Last) return 1;
    // Close: within a quarter of a run past the last miss's records.
    const uint64_t reach = uint64_t{RunEnd} + std::max<uint32_t>(limit / 4, 1);
    limit = std::clamp<uint32_t>(Last - Wanted + 1, 1, std::max<uint32_t>(limit, 1));
    uint32_t count = 1;
    if (RunEnd != 0 && Wanted >= RunFirst && Wanted <= reach) {
      count = limit;
    } else {
      while (count < limit && count - 1 < FollowingCount && Following[count - 1] == Wanted + count) ++count;
    }
    RunFirst = Wanted;
    RunEnd = Wanted + count;
    return count;
  }

 private:
  uint32_t& RunFirst;
  uint32_t& RunEnd;
  const uint32_t Last;  // the file's last record as the read found it
};

}  // namespace

// ---- State ------------------------------------------------------------------------------------

void TDataCursor::ResetPosition() {
  RecNo = 0;
  Bof = Eof = true;
  CurPage = 0;
  CurEntry = 0;
  CurPointer = 0;
  std::fill(CurKey.begin(), CurKey.end(), 0);
  CurrentPhysical = 0;
  KeyListPos = 0;
}

void TDataCursor::MakeCurrent(TPage& page, uint32_t entry, int32_t recno) {
  // Records are numbered from 1: a leaf entry without one is damage, which would otherwise read
  // as a blank record and lose the cursor's place in the index.
  const uint32_t pointer = page.GetEntryPointer(entry);
  if (pointer == 0) RaiseCursorError(VARURU_INDEXCORRUPT);
  CurPage = page.BufferNo;
  CurEntry = entry;
  std::memcpy(CurKey.data(), page.GetEntryKey(entry), KeySize);
  CurPointer = pointer;
  RecNo = recno;
  Bof = Eof = false;
}

bool TDataCursor::InView(uint32_t record) const {
  if (!Filtered) return true;
  return View && record <= static_cast<uint32_t>(View->RecordCount()) && View->IsSet(static_cast<int32_t>(record));
}

bool TDataCursor::InRangeForward(const uint8_t* key) const {
  return !RangeSet || CompareKeys(key, RangeEndKey.data(), KeySize) <= 0;
}

bool TDataCursor::InRangeBackward(const uint8_t* key) const {
  return !RangeSet || CompareKeys(key, RangeStartKey.data(), KeySize) >= 0;
}

bool TDataCursor::ViewIsEmpty() const { return Filtered && View && FilteredCount == 0; }

bool TDataCursor::KeyListMode() const {
  return Filtered && Indexed(ActiveIndex) && !KeyList.empty() && KeyListIndex == ActiveIndex;
}

uint32_t TDataCursor::GetTableRecordCount() const { return Table ? DataFile().GetRecordCount() : 0; }
uint32_t TDataCursor::GetLastPhysicalRecord() const { return Table ? DataFile().GetBufferCount() : 0; }

uint32_t TDataCursor::GetCurrentRecordID() const {
  if (!Indexed(ActiveIndex)) return CurrentPhysical;
  return CurPage != 0 ? CurPointer : 0;
}

int32_t TDataCursor::GetRecordNumber() const {
  if (RecNo < 1) return 0;
  const int64_t first = RangeSet ? RangeFirst : 1;
  return static_cast<int32_t>(std::max<int64_t>(0, int64_t{RecNo} - first + 1));
}

int32_t TDataCursor::GetRecordCount() {
  if (!Open) return 0;
  if (IsRemote()) return ServerRecordCount;
  if (Filtered) return FilteredCount;
  if (RangeFirst < 1 || RangeLast < 1) return 0;
  return std::max(0, RangeLast - RangeFirst + 1);
}

void TDataCursor::CheckStatus(uint16_t code) const {
  if (code != 0) RaiseCursorError(code);
}

// ---- The current entry ------------------------------------------------------------------------

TPage* TDataCursor::GetCurrentLeaf() {
  if (CurPage == 0 || CurPage > IndexFile().GetBufferCount()) return nullptr;
  TBuffer* b = nullptr;
  if (!IndexFile().GetBuffer(this, ActiveIndex, b, 0, false, CurPage)) throw TCursorRestart{};
  auto* page = static_cast<TPage*>(b);
  const bool holds = page->IsLeaf() && page->KeySize == KeySize && CurEntry >= 1 && CurEntry <= page->GetKeyCount() &&
                     std::memcmp(page->GetEntryKey(CurEntry), CurKey.data(), KeySize) == 0 &&
                     page->GetEntryPointer(CurEntry) == CurPointer;
  if (!holds) {
    IndexFile().ReleaseBuffer(b);
    return nullptr;
  }
  return page;
}

bool TDataCursor::LocateCurrent(TPageHold& page, uint32_t& entry) {
  if (CurPage == 0) return false;
  page.Reset(GetCurrentLeaf());
  if (page) {
    entry = CurEntry;
    return true;
  }
  // The page changed under the position (this cursor's own edits, a table change): the entry
  // is found again by its key, keeping the ends the cursor had.
  const bool wasBof = Bof;
  const bool wasEof = Eof;
  std::vector<uint8_t> key(CurKey.begin(), CurKey.begin() + KeySize);
  int32_t recno = 0;
  bool found = false;
  if (!Descend(key.data(), TSearch::NearestOn, page, entry, recno, found)) {
    ResetPosition();
    return false;
  }
  MakeCurrent(*page, entry, recno);
  Bof = wasBof;
  Eof = wasEof;
  return true;
}

// ---- Stepping ---------------------------------------------------------------------------------

bool TDataCursor::StepEntry(TPageHold& page, uint32_t& entry, int32_t& recno, bool forward, bool inRange) {
  for (;;) {
    // The entries of this leaf that lie out of the view are passed over here, without a step
    // each: a selective filter leaves most of an index's entries out.
    if (Filtered) {
      const uint32_t count = page->GetKeyCount();
      uint32_t e = entry;
      if (forward) {
        while (e < count && !InView(page->GetEntryPointer(e + 1))) ++e;
      } else if (e <= count) {
        while (e > 1 && !InView(page->GetEntryPointer(e - 1))) --e;
      }
      recno += static_cast<int32_t>(e) - static_cast<int32_t>(entry);
      entry = e;
    }
    const bool moved = forward ? NextIndexEntry(page, entry, recno) : PriorIndexEntry(page, entry, recno);
    if (!moved) return false;
    if (!InView(page->GetEntryPointer(entry))) continue;
    if (inRange && RangeSet &&
        !(forward ? InRangeForward(page->GetEntryKey(entry)) : InRangeBackward(page->GetEntryKey(entry))))
      return false;
    return true;
  }
}

bool TDataCursor::RecordIsActive(uint32_t record, uint8_t direction, bool keep) {
  if (record == 0 || record > GetLastPhysicalRecord()) return false;
  if (keep && direction != 0 && !StepsIntoCache && CurrentRecord.size() >= RecordPrefixSize) {
    // A record of the cursor's current run goes straight into the kept image.
    StepImage.resize(CurrentRecord.size());
    if (DataFile().CopyFromRun(StepRun, record, StepImage.data(), StepImage.size())) {
      if (TRecord::StatusOf(StepImage.data(), StepImage.size()) != 0) return false;  // deleted
      StepImageNo = record;
      return true;
    }
  }
  TRecordHold r(GetRecordBuffer(record, direction, direction != 0, nullptr, StepsIntoCache));
  if (r->GetStatus() != 0) return false;
  if (keep) {
    // What ReadCurrentRecord would copy out of the same buffer.
    StepImage.resize(CurrentRecord.size());
    const size_t length = std::min<size_t>(r->Size(), StepImage.size());
    std::memcpy(StepImage.data(), r->Data(), length);
    std::fill(StepImage.begin() + static_cast<std::ptrdiff_t>(length), StepImage.end(), 0);
    StepImageNo = record;
  }
  return true;
}

bool TDataCursor::GotoPhysicalEnd(bool last) {
  const int32_t size = View ? View->RecordCount() : 0;
  int32_t r = last ? size + 1 : 0;
  while (last ? View->FindPrior(r) : View->FindNext(r)) {
    if (RecordIsActive(static_cast<uint32_t>(r), 0, true)) {
      CurrentPhysical = static_cast<uint32_t>(r);
      RecNo = 0;
      Bof = Eof = false;
      return true;
    }
  }
  ResetPosition();
  return false;
}

bool TDataCursor::StepPhysical(int32_t n) {
  if (CurrentPhysical == 0) {
    if (n > 0) Eof = true;
    if (n < 0) Bof = true;
    return false;
  }
  const bool forward = n > 0;
  uint64_t steps = forward ? uint64_t(n) : uint64_t(-int64_t{n});
  int32_t r = static_cast<int32_t>(CurrentPhysical);
  while (steps > 0) {
    int32_t next = r;
    bool found = false;
    while (forward ? View->FindNext(next) : View->FindPrior(next)) {
      // The last step keeps the image it looked at for the read that follows.
      if (RecordIsActive(static_cast<uint32_t>(next), forward ? 1 : 2, steps == 1)) {
        found = true;
        break;
      }
    }
    if (!found) {
      CurrentPhysical = static_cast<uint32_t>(r);
      if (forward)
        Eof = true;
      else
        Bof = true;
      return false;
    }
    r = next;
    CurrentPhysical = static_cast<uint32_t>(r);
    Bof = Eof = false;
    --steps;
  }
  return true;
}

bool TDataCursor::SkipLocal(int32_t n) {
  if (n == 0) return true;
  return Restartable([&] {
    if (!Indexed(ActiveIndex)) return StepPhysical(n);
    if (KeyListMode()) {
      const int64_t target = int64_t{KeyListPos} + n;
      const int64_t count = static_cast<int64_t>(KeyList.size());
      const int64_t at = std::clamp<int64_t>(target, 0, count - 1);
      KeyListPos = static_cast<int32_t>(at);
      if (!DescendToKey(KeyList[static_cast<size_t>(at)].data())) {
        ResetPosition();
        return false;
      }
      Bof = target < 0;
      Eof = target >= count;
      return !Bof && !Eof;
    }
    TPageHold page;
    uint32_t entry = 0;
    if (ViewIsEmpty() || !LocateCurrent(page, entry)) {
      if (n > 0) Eof = true;
      if (n < 0) Bof = true;
      return false;
    }
    int32_t recno = RecNo;
    const bool forward = n > 0;
    const uint64_t steps = forward ? uint64_t(n) : uint64_t(-int64_t{n});
    // The position changes once, at the end: an operation that starts over starts from where
    // it began.
    uint32_t goodPage = 0;
    uint32_t goodEntry = 0;
    int32_t goodRecno = 0;
    bool failed = false;
    for (uint64_t i = 0; i < steps; ++i) {
      if (!StepEntry(page, entry, recno, forward, true)) {
        failed = true;
        break;
      }
      goodPage = page->BufferNo;
      goodEntry = entry;
      goodRecno = recno;
    }
    if (goodPage != 0) {
      if (page->BufferNo != goodPage) page.Reset(GetIndexPage(goodPage));
      MakeCurrent(*page, goodEntry, goodRecno);
    }
    if (failed) {
      if (forward)
        Eof = true;
      else
        Bof = true;
    }
    return !failed;
  });
}

void TDataCursor::SkipRecords(int32_t n) {
  if (IsRemote()) {
    RemoteSkip(n);
    return;
  }
  InReadBracket([&] {
    SkipLocal(n);
    ReadCurrentRecord(n > 0 ? 1 : 2);
  });
}

// ---- First and last ---------------------------------------------------------------------------

bool TDataCursor::GotoEnd(bool last) {
  return Restartable([&] {
    if (!Indexed(ActiveIndex)) return GotoPhysicalEnd(last);
    if (KeyListMode()) {
      KeyListPos = last ? static_cast<int32_t>(KeyList.size()) - 1 : 0;
      if (DescendToKey(KeyList[static_cast<size_t>(KeyListPos)].data())) return true;
      ResetPosition();
      return false;
    }
    // An empty view has no entry to find: the index is not walked for none.
    if (GetTableRecordCount() == 0 || ViewIsEmpty()) {
      ResetPosition();
      return false;
    }
    TPageHold page;
    uint32_t entry = 0;
    int32_t recno = 0;
    bool found = false;
    if (!RangeSet) {
      if (!Descend(CurKey.data(), last ? TSearch::Last : TSearch::First, page, entry, recno, found)) {
        ResetPosition();
        return false;
      }
      if (!InView(page->GetEntryPointer(entry)) && !StepEntry(page, entry, recno, !last, false)) {
        ResetPosition();
        return false;
      }
      MakeCurrent(*page, entry, recno);
      return true;
    }
    const uint8_t* bound = last ? RangeEndKey.data() : RangeStartKey.data();
    if (!Descend(bound, last ? TSearch::LastAtOrBefore : TSearch::FirstAtOrAfter, page, entry, recno, found)) {
      ResetPosition();
      return false;
    }
    // The leaf's nearest entry may lie on the wrong side of the bound: its neighbour then is
    // the first (last) entry of the range.
    const int c = CompareKeys(page->GetEntryKey(entry), bound, KeySize);
    if ((!last && c < 0) || (last && c > 0)) {
      const bool moved = last ? PriorIndexEntry(page, entry, recno) : NextIndexEntry(page, entry, recno);
      if (!moved) {
        ResetPosition();
        return false;
      }
    }
    const uint8_t* key = page->GetEntryKey(entry);
    if (!InRangeForward(key) || !InRangeBackward(key)) {
      ResetPosition();
      return false;
    }
    if (!InView(page->GetEntryPointer(entry)) && !StepEntry(page, entry, recno, !last, true)) {
      ResetPosition();
      return false;
    }
    MakeCurrent(*page, entry, recno);
    return true;
  });
}

void TDataCursor::GotoFirstKey() { GotoEnd(false); }
void TDataCursor::GotoLastKey() { GotoEnd(true); }

// GotoEnd leaves the cursor on the view's first (last) entry or on none, so the step past it
// finds nothing and only sets the end flag. Stepping through the index it would walk every
// entry beyond the view's end before it gave up: with a selective filter, most of the index.
// A key list's step and a file-order step are cheap and keep their own path.
void TDataCursor::SetToBeginLocal() {
  GotoEnd(false);
  if (Indexed(ActiveIndex) && !KeyListMode())
    Bof = true;
  else
    SkipLocal(-1);
  ReadCurrentRecord(0);
}

void TDataCursor::SetToEndLocal() {
  GotoEnd(true);
  if (Indexed(ActiveIndex) && !KeyListMode())
    Eof = true;
  else
    SkipLocal(1);
  ReadCurrentRecord(0);
}

void TDataCursor::SetToBegin() {
  if (IsRemote()) return StateRequest(REQUEST_SETTOBEGIN, false);
  InReadBracket([&] { SetToBeginLocal(); });
}

void TDataCursor::SetToEnd() {
  if (IsRemote()) return StateRequest(REQUEST_SETTOEND, false);
  InReadBracket([&] { SetToEndLocal(); });
}

// ---- Record numbers ---------------------------------------------------------------------------

bool TDataCursor::DescendToOrdinal(int32_t ordinal, TPageHold& hold, uint32_t& entry, int32_t& recno) {
  hold.Reset(GetRootPage());
  if (!hold) return false;
  ClearPath();
  int64_t before = 0;
  for (;;) {
    const uint32_t count = hold->GetKeyCount();
    if (count == 0) RaiseCursorError(VARURU_INDEXCORRUPT);
    if (hold->IsLeaf()) {
      const int64_t wanted = int64_t{ordinal} - before;
      entry = static_cast<uint32_t>(std::clamp<int64_t>(wanted, 1, count));
      recno = static_cast<int32_t>(before + entry);
      Path[PathLevel] = {hold->BufferNo, entry};
      return true;
    }
    uint32_t e = 1;
    for (; e < count; ++e) {
      const uint32_t keys = hold->GetEntryKeyCount(e);
      if (before + keys >= ordinal) break;
      before += keys;
    }
    Path[PathLevel] = {hold->BufferNo, e};
    const uint32_t child = hold->GetEntryPointer(e);
    PushPathLevel();
    hold.Reset(GetIndexPage(child));
  }
}

void TDataCursor::FindRecordNumber(int32_t n) {
  Restartable([&] {
    if (!Indexed(ActiveIndex)) {
      if (!GotoPhysicalEnd(false)) return;
      if (n < 1) {
        Bof = true;
        return;
      }
      StepPhysical(n - 1);
      return;
    }
    if (!GotoEnd(false)) return;
    if (GetRecordNumber() > n) {
      Bof = true;
      Eof = false;
      return;
    }
    GotoEnd(true);
    if (GetRecordNumber() < n) {
      Eof = true;
      Bof = false;
      return;
    }
    const int32_t first = RangeSet ? RangeFirst : 1;
    TPageHold page;
    uint32_t entry = 0;
    int32_t recno = 0;
    if (!DescendToOrdinal(static_cast<int32_t>(std::min<int64_t>(int64_t{first} + n - 1, INT32_MAX)), page, entry,
                          recno)) {
      ResetPosition();
      return;
    }
    const uint8_t* key = page->GetEntryKey(entry);
    if (KeyListMode()) {
      // Record numbers are the index's with the list too: the n-th entry or the first listed
      // one after it (the last listed one numbers at least n).
      int32_t position = 0;
      SearchKeyList(key, position);
      KeyListPos = std::min<int32_t>(position, static_cast<int32_t>(KeyList.size()) - 1);
      page.Reset();
      if (!DescendToKey(KeyList[static_cast<size_t>(KeyListPos)].data())) ResetPosition();
      return;
    }
    if (!InView(page->GetEntryPointer(entry)) || !InRangeForward(key) || !InRangeBackward(key)) {
      if (!StepEntry(page, entry, recno, true, true)) {
        GotoEnd(true);
        return;
      }
    }
    MakeCurrent(*page, entry, recno);
  });
}

int32_t TDataCursor::SetToRecordNumber(int32_t n) {
  if (IsRemote()) {
    StateRequest(REQUEST_SETTORECNO, false, [&](TMessageWriter& w) { w.WriteI32(n); });
    return GetRecordNumber();
  }
  return InReadBracket([&] {
    FindRecordNumber(n);
    ReadCurrentRecord(0);
    return GetRecordNumber();
  });
}

// ---- Physical order ---------------------------------------------------------------------------

void TDataCursor::SnapToBitmap() {
  if (GetRecordCount() <= 0 || !View) {
    ResetPosition();
    return;
  }
  int32_t r = static_cast<int32_t>(CurrentPhysical) - 1;
  while (View->FindNext(r)) {
    if (RecordIsActive(static_cast<uint32_t>(r))) {
      CurrentPhysical = static_cast<uint32_t>(r);
      return;
    }
  }
  r = static_cast<int32_t>(CurrentPhysical) + 1;
  while (View->FindPrior(r)) {
    if (RecordIsActive(static_cast<uint32_t>(r))) {
      CurrentPhysical = static_cast<uint32_t>(r);
      return;
    }
  }
  ResetPosition();
}

void TDataCursor::GotoPhysicalPosition(int32_t n) {
  if (n == 0) return;
  Restartable([&] {
    Bof = Eof = false;
    RecNo = 0;
    const uint32_t last = GetLastPhysicalRecord();
    CurrentPhysical = n < 0 ? 1 : std::min<uint32_t>(static_cast<uint32_t>(n), last);
    SnapToBitmap();
  });
}

// ---- Positioning on a key ---------------------------------------------------------------------

void TDataCursor::RestoreEnds(bool wasBof, bool wasEof) {
  if (Bof && Eof) return;  // no position: nothing to keep
  // BOF stays only on the first record, EOF only on the last.
  if (wasBof) {
    if (SkipLocal(-1)) SkipLocal(1);
  } else {
    Bof = false;
  }
  if (wasEof) {
    if (SkipLocal(1)) SkipLocal(-1);
  } else {
    Eof = false;
  }
}

bool TDataCursor::FindIndexKey(const uint8_t* key, bool nearest, bool keepEnds) {
  if (IsRemote()) {
    // A remote cursor has no pages to descend: the bookmark request positions as this search
    // does, on the server's cursor. Found is whether the cursor stands on the key itself.
    // Keeping the ends belongs to the local re-synchronisation, which the server does.
    SetToBookmark(key, nearest);
    if (!Indexed(ActiveIndex)) return CurrentPhysical == GetU32(key) && CurrentPhysical != 0;
    return !Bof && !Eof && CurPage != 0 && CompareKeys(CurKey.data(), key, KeySize) == 0;
  }
  if (!Indexed(ActiveIndex)) {
    GotoPhysicalPosition(GetI32(key));
    return CurrentPhysical == GetU32(key) && CurrentPhysical != 0;
  }
  const bool wasBof = Bof;
  const bool wasEof = Eof;
  // Whether the entry found is the first of the view in the whole index: the search landed on
  // the index's first entry and no entry of the view lies from there to the one found.
  bool firstOfView = false;
  const bool result = Restartable([&] {
    firstOfView = false;
    if (GetRecordCount() == 0) {
      ResetPosition();
      return false;
    }
    if (KeyListMode()) {
      int32_t position = 0;
      const bool found = SearchKeyList(key, position);
      if (!found && !nearest) return false;
      const int32_t count = static_cast<int32_t>(KeyList.size());
      const bool above = position >= count;
      KeyListPos = above ? count - 1 : position;
      if (!DescendToKey(KeyList[static_cast<size_t>(KeyListPos)].data())) {
        ResetPosition();
        return false;
      }
      if (above) Eof = true;
      return found;
    }
    if (RangeSet) {
      if (CompareKeys(key, RangeStartKey.data(), KeySize) < 0) {
        if (nearest) GotoEnd(false);
        return false;
      }
      if (CompareKeys(key, RangeEndKey.data(), KeySize) > 0) {
        if (nearest && GotoEnd(true)) Eof = true;
        return false;
      }
    }
    TPageHold page;
    uint32_t entry = 0;
    int32_t recno = 0;
    bool found = false;
    if (!Descend(key, TSearch::NearestOn, page, entry, recno, found)) {
      ResetPosition();
      return false;
    }
    const bool indexStart = entry == 1 && page->GetPriorPage() == 0;
    const bool landedInView = InView(page->GetEntryPointer(entry));
    if (found && landedInView) {
      MakeCurrent(*page, entry, recno);
      firstOfView = indexStart;
      return true;
    }
    if (!nearest) return false;
    // The first entry at or after the key within the range and the view; none: the last one,
    // with EOF set.
    const uint8_t* k = page->GetEntryKey(entry);
    const bool stepped = CompareKeys(k, key, KeySize) < 0 || !landedInView;
    const bool ok = stepped ? StepEntry(page, entry, recno, true, true) : InRangeForward(k);
    if (ok) {
      MakeCurrent(*page, entry, recno);
      firstOfView = indexStart && !(stepped && landedInView);
      return false;
    }
    if (GotoEnd(true)) Eof = true;
    return false;
  });
  // Both ends at once meant no position at all: there is nothing to keep.
  if (keepEnds && !(wasBof && wasEof)) {
    if (firstOfView && wasBof && !wasEof) {
      // What RestoreEnds ends with: its step back from the view's first entry finds none (a
      // walk back over all the entries before it), which leaves BOF set.
      Bof = true;
      Eof = false;
    } else {
      RestoreEnds(wasBof, wasEof);
    }
  }
  return result;
}

void TDataCursor::ResyncOnKey(const uint8_t* key, bool wasBof, bool wasEof) {
  if (ActiveIndex == ChoosingIndex) return;
  if (wasBof && wasEof) {
    // No position before: the cursor stands before the first record, where a read begins.
    SetToBeginLocal();
    return;
  }
  if (!Indexed(ActiveIndex)) {
    const int32_t physical = GetI32(key);
    GotoPhysicalPosition(physical == 0 ? 1 : physical);
    RestoreEnds(wasBof, wasEof);
  } else {
    Bof = wasBof;
    Eof = wasEof;
    FindIndexKey(key, true, true);
  }
  ReadCurrentRecord(0);
}

void TDataCursor::ResyncPosition() {
  if (ActiveIndex == ChoosingIndex) return;
  if (!Indexed(ActiveIndex)) {
    RecNo = 0;
    if (CurrentPhysical == 0 && CurrentRecordNo != 0) CurrentPhysical = CurrentRecordNo;
    const bool wasBof = Bof;
    const bool wasEof = Eof;
    if (CurrentPhysical == 0) {
      GotoEnd(false);
      SkipLocal(-1);
    } else {
      SnapToBitmap();
      if (wasBof) SkipLocal(-1);
      if (wasEof) SkipLocal(1);
    }
    ReadCurrentRecord(0);
    return;
  }
  if (CurrentRecordNo == 0) {
    // No record yet: the cursor goes before the first (after the last) record.
    if (Eof && !Bof)
      SetToEndLocal();
    else
      SetToBeginLocal();
    return;
  }
  std::vector<uint8_t> key(MaxKeySize, 0);
  BuildKey(CurrentRecord.data(), key.data());
  FindIndexKey(key.data(), true, true);
  ReadCurrentRecord(0);
}

bool TDataCursor::SetToBookmark(const uint8_t* bookmark, bool nearest, bool noBracket) {
  if (IsRemote()) {
    bool found = false;
    StateRequest(
        REQUEST_SETTOBOOKMARK, false,
        [&](TMessageWriter& w) {
          w.Write(bookmark, GetKeySize());
          w.WriteBool(nearest);
          w.WriteBool(noBracket);
        },
        [&](TMessageReader& r) { found = r.ReadBool(); });
    return found;
  }
  auto body = [&] {
    if (ActiveIndex == ChoosingIndex) return false;
    const int32_t physical = GetI32(bookmark);
    if (!Indexed(ActiveIndex)) {
      if (physical == 0)
        ResetPosition();
      else
        GotoPhysicalPosition(physical);
    } else {
      FindIndexKey(bookmark, nearest, false);
    }
    ReadCurrentRecord(1);
    if (nearest) return true;
    std::vector<uint8_t> current(MaxKeySize, 0);
    GetCurrentKey(current.data());
    return !(Bof && Eof) && CompareBookmarks(bookmark, current.data()) == 0;
  };
  if (noBracket) return body();
  return InReadBracket(body);
}

// ---- Reading the current record ---------------------------------------------------------------

void TDataCursor::ReadCurrentRecord(uint8_t direction) {
  ScanSteps = InStep ? ScanSteps + 1 : 0;
  // A step's read takes the image the step has just looked at, in the same bracket: one
  // lookup per record instead of two.
  const uint32_t kept = std::exchange(StepImageNo, 0);
  for (int attempt = 0;; ++attempt) {
    const uint32_t id = GetCurrentRecordID();
    if (id == 0) {
      std::fill(CurrentRecord.begin(), CurrentRecord.end(), 0);
      CurrentRecordNo = 0;
      return;
    }
    if (InStep && kept == id && attempt == 0 && StepImage.size() == CurrentRecord.size()) {
      std::memcpy(CurrentRecord.data(), StepImage.data(), CurrentRecord.size());
      CurrentRecordNo = id;
      UpdateComputedFields(CurrentRecord.data());
      return;
    }
    // A record of the cursor's own run (a filter's key list has just read it) is taken from
    // there whichever way the cursor moved, as a step takes it: the run is current and the
    // cache holds no changed copy (else the cache's is taken).
    if (!StepsIntoCache && attempt == 0 && DataFile().CopyFromRun(StepRun, id, CurrentRecord.data(), CurrentRecord.size())) {
      CurrentRecordNo = id;
      UpdateComputedFields(CurrentRecord.data());
      return;
    }
    const bool fromRun = !StepsIntoCache && direction == 0 && StepRun.Spans(id);
    try {
      TRecordHold record(fromRun ? GetRecordBuffer(id, 1, true) : GetRecordBuffer(id, direction, direction != 0));
      const size_t length = std::min<size_t>(record->Size(), CurrentRecord.size());
      std::memcpy(CurrentRecord.data(), record->Data(), length);
      std::fill(CurrentRecord.begin() + static_cast<std::ptrdiff_t>(length), CurrentRecord.end(), 0);
      CurrentRecordNo = id;
      UpdateComputedFields(CurrentRecord.data());
      return;
    } catch (const TCursorRestart&) {
      // The table changed while the record was fetched; the cursor stands on its record again.
      if (attempt >= MaxCursorRestarts) RaiseCursorError(VARURU_FILECORRUPT);
    }
  }
}

uint32_t TDataCursor::CountRecordsAhead(uint32_t limit, uint8_t direction) {
  uint32_t count = 1;
  const bool forward = direction <= 1;
  try {
    if (Indexed(ActiveIndex)) {
      if (CurPage != 0 && CurPage <= IndexFile().GetBufferCount()) {
        TBuffer* b = nullptr;
        if (IndexFile().GetBuffer(nullptr, ActiveIndex, b, 0, false, CurPage)) {
          auto* page = static_cast<TPage*>(b);
          if (page->IsLeaf() && page->KeySize == KeySize) count = CountPageRun(*page, limit, CurEntry, forward);
          IndexFile().ReleaseBuffer(b);
        }
      }
    } else if (View && CurrentPhysical != 0) {
      int64_t r = CurrentPhysical;
      while (count < limit) {
        r += forward ? 1 : -1;
        if (r < 1 || r > View->RecordCount() || !View->IsSet(static_cast<int32_t>(r))) break;
        ++count;
      }
    }
  } catch (...) {
    count = 1;  // a guess only: a page that cannot be had means no read-ahead
  }
  ++ReadAheadCalls;
  ReadAheadTotal += count;
  return std::clamp<uint32_t>(count, 1, std::max<uint32_t>(limit, 1));
}

void TDataCursor::ListRecordsAhead(uint32_t limit, uint8_t direction, std::vector<uint32_t>& records) {
  records.clear();
  // A lone read (a search, a single step) wants its record only; a scan earns more the
  // longer it runs.
  limit = static_cast<uint32_t>(std::min<uint64_t>(limit, uint64_t{ScanSteps} * 2));
  const bool forward = direction <= 1;
  if (!Indexed(ActiveIndex)) {
    // A filtered view in file order: its next records are the view's next set bits, the
    // wanted one (the first after the current record) first.
    if (!View || CurrentPhysical == 0 || limit < 4) return;
    int32_t r = static_cast<int32_t>(CurrentPhysical);
    while (records.size() < limit && (forward ? View->FindNext(r) : View->FindPrior(r)))
      records.push_back(static_cast<uint32_t>(r));
    return;
  }
  if (KeyListMode() || CurPage == 0 || limit < 4) return;
  TIndexFile& index = IndexFile();
  // A longer list lets the data file read its records in fewer, fuller reads, so the walk goes
  // as far as the limit (which grows with the data cache). The leaves it walks first are taken
  // through the index cache, where the scan finds them when it comes to them; half the cache
  // leaves room for the pages above the leaves and the other cursors' pages. The scan reaches
  // the leaves past those only after the cache has turned over, so they are copied into a
  // scratch page instead of pushing out the pages in use now.
  uint32_t cachedLeft = std::max<uint32_t>(index.CacheLimit() / 2, 1);
  // Leaves in all: twice as many as the limit fills at the first leaf's capacity, so that
  // sparse leaves, a view that takes few of the entries or a chain of empty leaves end the walk
  // rather than read on through the whole index.
  uint64_t pagesLeft = cachedLeft;
  std::unique_ptr<TBuffer> copy;  // the scratch page, freed with the list made
  uint32_t pageNo = CurPage;
  uint32_t entry = CurEntry;
  try {
    while (records.size() < limit && pageNo != 0 && pageNo <= index.GetBufferCount() && pagesLeft-- > 0) {
      TPageHold held;
      TPage* page = nullptr;
      if (cachedLeft > 0) {
        --cachedLeft;
        TBuffer* b = nullptr;
        if (!index.GetBuffer(nullptr, ActiveIndex, b, 0, false, pageNo)) break;
        held.Reset(static_cast<TPage*>(b));
        page = held.Get();
      } else {
        if (!copy) copy = index.NewBuffer(ActiveIndex);
        index.CopyBuffer(pageNo, *copy);
        page = static_cast<TPage*>(copy.get());
      }
      if (!page->IsLeaf() || page->KeySize != KeySize) break;
      const uint32_t count = page->GetKeyCount();
      if (records.empty()) {
        // The walk starts from the current entry as it stands; a page changed under it means
        // no list at all.
        if (entry < 1 || entry > count || page->GetEntryPointer(entry) != CurPointer) break;
        const uint64_t perLeaf = std::max<uint32_t>(page->GetCapacity(), 2);
        pagesLeft = std::max<uint64_t>(pagesLeft, 2 * ((limit + perLeaf - 1) / perLeaf));
      } else {
        entry = forward ? 1 : count;
      }
      for (; entry >= 1 && entry <= count && records.size() < limit; forward ? ++entry : --entry) {
        const uint8_t* key = page->GetEntryKey(entry);
        if (!records.empty() && RangeSet && !(forward ? InRangeForward(key) : InRangeBackward(key))) return;
        const uint32_t pointer = page->GetEntryPointer(entry);
        if (records.empty() || InView(pointer)) records.push_back(pointer);
      }
      pageNo = forward ? page->GetNextPage() : page->GetPriorPage();
    }
  } catch (...) {
    records.clear();  // a guess only: a page that cannot be had means no read-ahead
  }
}

// ---- A join's direct key search ---------------------------------------------------------------

bool TDataCursor::ListEqualKeyRecords(const TExpToken& node, std::vector<uint32_t>& records) {
  records.clear();
  RequireOpen();
  if (IsRemote() || ActiveIndex == TextIndexNumber || ActiveIndex == ChoosingIndex) return false;
  if (node.Kind != nkBinary || node.Code != opEqual || node.OptimizeLevel != 2 || node.AuxByte1 != 0) return false;
  const TExpToken* column = node.Left;
  const TExpToken* constant = node.Right;
  if (column == nullptr || column->Kind != nkColumn || constant == nullptr || constant->Kind != nkConstant ||
      constant->IsNull)
    return false;
  return InReadBracket([&] {
    return Restartable([&] {
      records.clear();
      const uint8_t active = ActiveIndex;
      uint8_t searched = NoIndex;
      {
        TIndexRestore restore(*this);
        if (!IndexableColumn(*column)) return false;
        const TFieldDefinition& def = GetCursorFieldDefinition(column->FieldNumber);
        if (!FindFilterIndex(def.FieldNo, false, def.DataType != dtString || def.SubType == stWideString ||
                                                     def.SubType == stGuid))
          return false;
        if (LookupKeys.size() < 3 * MaxKeySize) LookupKeys.resize(3 * MaxKeySize);
        uint8_t* const low = LookupKeys.data();
        uint8_t* const high = low + MaxKeySize;
        uint8_t* const value = high + MaxKeySize;
        uint32_t significant = 0;
        if (!BuildFilterKeyRange(opEqual, *column, constant, low, high, value, significant)) return false;
        searched = ActiveIndex;
        TPageHold page;
        uint32_t entry = 0;
        int32_t recno = 0;
        bool found = false;
        if (CompareKeys(low, high, KeySize) <= 0 &&
            Descend(low, TSearch::FirstAtOrAfter, page, entry, recno, found) &&
            (CompareKeys(page->GetEntryKey(entry), low, KeySize) >= 0 || NextIndexEntry(page, entry, recno))) {
          do {
            if (CompareKeys(page->GetEntryKey(entry), high, KeySize) > 0) break;
            // The cursor's own filters stand: only records of its view.
            if (const uint32_t record = page->GetEntryPointer(entry); record >= 1 && InView(record))
              records.push_back(record);
          } while (NextIndexEntry(page, entry, recno));
        }
      }
      if (searched == active || records.size() < 2) return true;
      if (!Indexed(active)) {
        std::sort(records.begin(), records.end());
        return true;
      }
      // Another index found them: they go in the active index's order, by their keys in it.
      // The keys lie side by side at the key's own size (a buffer of the largest size each
      // cost more than the search, for the few records a search lists).
      const size_t keySize = std::min<size_t>(KeySize, MaxKeySize);
      std::vector<uint8_t> keys;
      keys.reserve(records.size() * keySize);
      std::vector<uint32_t> kept;
      kept.reserve(records.size());
      // Each key is built in the search's key buffers, done with now.
      uint8_t* const built = LookupKeys.data();
      std::vector<uint8_t> image;
      const uint32_t last = GetLastPhysicalRecord();
      TListedReader reader(*this, ListedRunFirst, ListedRunEnd, last);
      for (size_t i = 0; i < records.size(); ++i) {
        const uint32_t record = records[i];
        if (record == 0 || record > last) continue;
        reader.Wanted = record;
        reader.Following = records.data() + i + 1;
        reader.FollowingCount = records.size() - i - 1;
        // Into the cache, not the cursor's own run: the join reads the record again next.
        if (!ReadStoredRecord(record, image, &reader, true)) continue;
        std::fill_n(built, keySize, uint8_t{0});
        BuildKey(image.data(), built);
        keys.insert(keys.end(), built, built + keySize);
        kept.push_back(record);
      }
      std::vector<uint32_t> order(kept.size());
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      const auto before = [&](uint32_t a, uint32_t b) {
        return CompareKeys(keys.data() + a * keySize, keys.data() + b * keySize, KeySize) < 0;
      };
      // A search lists a few records mostly: those are put in order where they stand.
      if (order.size() <= 8) {
        for (size_t i = 1; i < order.size(); ++i)
          for (size_t j = i; j > 0 && before(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
      } else {
        std::stable_sort(order.begin(), order.end(), before);
      }
      records.clear();
      for (const uint32_t i : order) records.push_back(kept[i]);
      return true;
    });
  });
}

bool TDataCursor::ReadListedRecord(uint32_t number, uint8_t* record) {
  RequireOpen();
  return InReadBracket([&] {
    return Restartable([&] {
      if (number == 0 || number > GetLastPhysicalRecord()) return false;
      {
        // Looked up by key, not a pass: no run of its own, but a miss close after the last
        // one reads ahead into the cache (TListedReader).
        TListedReader reader(*this, ListedRunFirst, ListedRunEnd, GetLastPhysicalRecord());
        reader.Wanted = number;
        TRecordHold held(GetRecordBuffer(number, 1, true, &reader, true));
        if (held->GetStatus() != 0) return false;
        const size_t length = std::min<size_t>(held->Size(), CurrentRecord.size());
        std::memcpy(CurrentRecord.data(), held->Data(), length);
        std::fill(CurrentRecord.begin() + static_cast<std::ptrdiff_t>(length), CurrentRecord.end(), 0);
      }
      CurrentRecordNo = number;
      UpdateComputedFields(CurrentRecord.data());
      std::memcpy(record, CurrentRecord.data(), RecordSize);
      return true;
    });
  });
}

// ---- Ranges -----------------------------------------------------------------------------------

void TDataCursor::ClearRange() {
  RangeSet = false;
  std::fill(RangeStartKey.begin(), RangeStartKey.end(), 0);
  std::fill(RangeEndKey.begin(), RangeEndKey.end(), 0);
  RangeFirst = 1;
  RangeLast = static_cast<int32_t>(std::min<uint32_t>(GetTableRecordCount(), INT32_MAX));
}

void TDataCursor::SetRangeKeys(const uint8_t* start, const uint8_t* end) {
  std::fill(RangeStartKey.begin(), RangeStartKey.end(), 0);
  std::fill(RangeEndKey.begin(), RangeEndKey.end(), 0);
  std::memcpy(RangeStartKey.data(), start, KeySize);
  std::memcpy(RangeEndKey.data(), end, KeySize);
  RangeSet = true;
}

void TDataCursor::CalcRangeBounds() {
  if (BoundsSuppressed || BoundsBusy) return;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{BoundsBusy};
  BoundsBusy = true;
  if (!Indexed(ActiveIndex) || !RangeSet) {
    RangeFirst = 1;
    RangeLast = static_cast<int32_t>(std::min<uint32_t>(GetTableRecordCount(), INT32_MAX));
    return;
  }
  if (CompareKeys(RangeStartKey.data(), RangeEndKey.data(), KeySize) > 0) {
    RangeFirst = RangeLast = 0;
    return;
  }
  Restartable([&] {
    TPageHold page;
    uint32_t entry = 0;
    int32_t recno = 0;
    bool found = false;
    RangeFirst = 0;
    if (Descend(RangeStartKey.data(), TSearch::FirstAtOrAfter, page, entry, recno, found)) {
      if (CompareKeys(page->GetEntryKey(entry), RangeStartKey.data(), KeySize) >= 0)
        RangeFirst = recno;
      else if (NextIndexEntry(page, entry, recno))
        RangeFirst = recno;
    }
    RangeLast = 0;
    if (Descend(RangeEndKey.data(), TSearch::LastAtOrBefore, page, entry, recno, found)) {
      if (CompareKeys(page->GetEntryKey(entry), RangeEndKey.data(), KeySize) <= 0)
        RangeLast = recno;
      else if (PriorIndexEntry(page, entry, recno))
        RangeLast = recno;
    }
  });
}

void TDataCursor::RebuildFilterView() {
  if (!Filtered || !View) return;
  if (HasActiveFilters()) {
    RebuildFilters();
    return;
  }
  // Without filters the view of physical order is every record slot; deleted ones are passed
  // over as they are met.
  const uint32_t last = GetLastPhysicalRecord();
  View->SetSize(static_cast<int32_t>(std::min<uint32_t>(last, TRecordsBitmap::kMaxRecordCount)));
  View->SetAll();
  FilteredCount = static_cast<int32_t>(std::min<uint32_t>(GetTableRecordCount(), INT32_MAX));
}

void TDataCursor::RefreshRangeAndFilter() {
  CalcRangeBounds();
  if (Filtered) RebuildFilterView();
}

void TDataCursor::UpdateViewAfterInsert(uint32_t record, const uint8_t* newImage, const uint8_t* oldImage) {
  CalcRangeBounds();
  if (!Filtered || !View) return;
  if (HasActiveFilters()) {
    FilterRecordChanged(record, newImage, oldImage, false);
    return;
  }
  if (record > static_cast<uint32_t>(View->RecordCount()) && record <= TRecordsBitmap::kMaxRecordCount)
    View->SetSize(static_cast<int32_t>(record));
  View->SetBit(static_cast<int32_t>(record));
  FilteredCount = static_cast<int32_t>(std::min<uint32_t>(GetTableRecordCount(), INT32_MAX));
}

void TDataCursor::UpdateViewAfterDelete(uint32_t record, const uint8_t* image) {
  CalcRangeBounds();
  if (!Filtered || !View) return;
  if (HasActiveFilters()) {
    FilterRecordChanged(record, image, image, true);
    return;
  }
  View->ClearBit(static_cast<int32_t>(record));
  FilteredCount = static_cast<int32_t>(std::min<uint32_t>(GetTableRecordCount(), INT32_MAX));
}

void TDataCursor::SetRange(bool isKey, const uint8_t* start, int32_t startFields, const uint8_t* end,
                           int32_t endFields) {
  if (!Indexed(ActiveIndex)) return;  // a range orders keys: physical order has none
  std::vector<uint8_t> low(MaxKeySize, 0);
  std::vector<uint8_t> high(MaxKeySize, 0);
  auto fieldBytes = [&](int32_t fields) {
    uint32_t size = 0;
    const uint32_t n = fields <= 0 ? KeyFieldCount : std::min<uint32_t>(static_cast<uint32_t>(fields), KeyFieldCount);
    for (uint32_t i = 0; i < n; ++i) size += KeyFieldSize(i) + 1;
    return size;
  };
  const bool partial = [&](int32_t fields) {
    return (fields > 0 && static_cast<uint32_t>(fields) < KeyFieldCount) || !KeyUnique;
  }(startFields);
  // An open end is no bound at all: the lowest or the highest key.
  if (start) {
    if (isKey)
      std::memcpy(low.data(), start, KeySize);
    else
      BuildKey(start, low.data());
    if (partial) PadKeyLow(low.data(), fieldBytes(startFields));
  } else {
    PadKeyLow(low.data(), 0);
  }
  const bool endPartial = (endFields > 0 && static_cast<uint32_t>(endFields) < KeyFieldCount) || !KeyUnique;
  if (end) {
    if (isKey)
      std::memcpy(high.data(), end, KeySize);
    else
      BuildKey(end, high.data());
    if (endPartial) PadKeyHigh(high.data(), fieldBytes(endFields));
  } else {
    PadKeyHigh(high.data(), 0);
  }
  if (IsRemote()) {
    // Keys are built here; the server takes them as they stand.
    StateRequest(REQUEST_SETRANGE, true, [&](TMessageWriter& w) {
      w.Write(low.data(), KeySize);
      w.WriteI32(startFields);
      w.Write(high.data(), KeySize);
      w.WriteI32(endFields);
    });
    RangeSet = true;
    return;
  }
  InReadBracket([&] {
    TBusy busy(*this);
    SetRangeKeys(low.data(), high.data());
    RefreshRangeAndFilter();
    ResyncPosition();
  });
}

void TDataCursor::ResetRange() {
  if (IsRemote()) {
    StateRequest(REQUEST_RESETRANGE, true, {}, [&](TMessageReader&) { RangeSet = false; });
    return;
  }
  InReadBracket([&] {
    TBusy busy(*this);
    ClearRange();
    RefreshRangeAndFilter();
    ResyncPosition();
  });
}
