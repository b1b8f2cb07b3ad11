// TDataSet: the window of record buffers, navigation, Resync and calculated fields.
//
// The window's invariants: buffers_ holds bufferCount_ + 1 buffers while the cursor is open;
// buffers_[0 .. bufferedRecords_-1] hold consecutive records in the cursor's order with the
// active record at activeRecord_ (0 when the data set is empty); currentRecord_ is the
// buffer whose record the descendant's cursor stands on, or -1 when unknown.
#include <algorithm>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/DataSource.h"

// The cast to size_t lets one comparison reject a negative index as well as one past the end, so a
// closed data set with no buffers yields nullptr. On an open but empty data set this still returns
// buffers_[0], so a non-null result does not prove that a record exists.
TRecordBuffer TDataSet::ActiveBuffer() const {
  const auto i = static_cast<size_t>(activeRecord_);
  return i < buffers_.size() ? buffers_[i] : nullptr;
}

// Gives the spare slot just past the buffered records. The next GetNextRecord, GetPriorRecord or
// Resync reads into this same slot, so its contents last only until then.
TRecordBuffer TDataSet::TempBuffer() const {
  const auto i = static_cast<size_t>(bufferedRecords_);
  return i < buffers_.size() ? buffers_[i] : nullptr;
}

TRecordBuffer TDataSet::Buffers(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= buffers_.size()) {
    throw EListError(FormatText(SListIndexError, {std::to_string(index)}));
  }
  return buffers_[static_cast<size_t>(index)];
}

// Setting both bof_ and eof_ marks the window as empty, and MoveBy then refuses to move in either
// direction. No buffer is freed here; only the bookkeeping is reset.
void TDataSet::ClearBuffers() {
  bufferedRecords_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

// Declares buffers_[0] to be the single valid, active record with the cursor standing on it. The
// caller must already have read the record into that slot. Both end flags are cleared, so First
// and Last set theirs again afterwards.
void TDataSet::ActivateBuffers() {
  bufferedRecords_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves only the pointer, not the record data, and shifts the buffers in between by one.
// currentRecord_ follows its buffer: moving 0 to 5 while currentRecord_ is 3 makes it 2.
// activeRecord_ is not touched, so callers must adjust it themselves.
void TDataSet::MoveBuffer(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  const auto cur = static_cast<size_t>(curIndex);
  const auto target = static_cast<size_t>(newIndex);
  TRecordBuffer moved = buffers_[cur];
  buffers_.erase(buffers_.begin() + static_cast<std::ptrdiff_t>(cur));
  buffers_.insert(buffers_.begin() + static_cast<std::ptrdiff_t>(target), moved);
  if (currentRecord_ == curIndex) {
    currentRecord_ = newIndex;
  } else if (curIndex > newIndex && currentRecord_ >= newIndex && currentRecord_ < curIndex) {
    ++currentRecord_;
  } else if (curIndex < newIndex && currentRecord_ > curIndex && currentRecord_ <= newIndex) {
    --currentRecord_;
  }
}

// The count includes the spare slot, so an open window asks for its size plus one, and 0 frees
// everything. Each pointer leaves the list before it is freed, so the list never holds a released
// buffer.
void TDataSet::ResizeBufferList(int count) {
  const auto n = static_cast<size_t>(std::max(count, 0));
  while (buffers_.size() > n) {
    TRecordBuffer b = buffers_.back();
    buffers_.pop_back();
    FreeRecordBuffer(b);
  }
  while (buffers_.size() < n) buffers_.push_back(AllocRecordBuffer());
}

// Keeps each active link's firstRecord_ on the same record after the window's contents move by
// delta positions. The result is clamped at 0.
void TDataSet::AdjustFirstRecord(int delta) {
  if (delta == 0) return;
  for (TDataSource* source : dataSources_) {
    for (TDataLink* link : source->links_) {
      if (link->active_) link->firstRecord_ = std::max(0, link->firstRecord_ + delta);
    }
  }
}

// The window is shared by all links, so it takes the largest bufferCount_ any of them asks for,
// and at least 1.
void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  int count = 1;
  for (TDataSource* source : dataSources_) {
    for (TDataLink* link : source->links_) count = std::max(count, link->bufferCount_);
  }
  SetBufferCount(count);
}

void TDataSet::SetBufferCount(int value) {
  value = std::max(value, 1);
  if (value == bufferCount_) return;
  if (value < bufferCount_ && bufferedRecords_ > 0) {
    // Keep the active record: drop records before it until it fits, then after it.
    const int newActive = std::min(activeRecord_, value - 1);
    // Example: shrinking to 3 with the active record at 4 gives newActive 2 and shift 2. The
    // rotation moves the two leading buffers behind the remaining records, where they can be
    // reused or trimmed, and the old record 4 lands at index 2.
    const int shift = activeRecord_ - newActive;
    if (shift > 0) {
      std::rotate(buffers_.begin(), buffers_.begin() + shift, buffers_.begin() + bufferedRecords_);
      bufferedRecords_ -= shift;
      activeRecord_ = newActive;
      currentRecord_ = currentRecord_ >= shift ? currentRecord_ - shift : -1;
      AdjustFirstRecord(-shift);
    }
    if (bufferedRecords_ > value) {
      bufferedRecords_ = value;
      if (currentRecord_ >= value) currentRecord_ = -1;
    }
  }
  ResizeBufferList(value + 1);
  bufferCount_ = value;
  // Fills new room with following records first. Only if the end is reached are earlier ones
  // added, and since those push the existing records down, the links are shifted by the same
  // number.
  GetNextRecords();
  AdjustFirstRecord(GetPriorRecords());
}

// Moves the descendant's cursor onto the record held in the given buffer, so that a following
// relative read starts there. The bookmark flag decides how: a real record is sought directly,
// while the BOF and EOF marks go to the matching end. A unidirectional cursor cannot be
// repositioned, so only the index is noted.
void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  if (!IsUniDirectional()) {
    TRecordBuffer buffer = buffers_[static_cast<size_t>(index)];
    switch (GetBookmarkFlag(buffer)) {
      case bfCurrent:
      case bfInserted:
        InternalSetToRecord(buffer);
        break;
      case bfBOF:
        InternalFirst();
        break;
      case bfEOF:
        InternalLast();
        break;
    }
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (bufferedRecords_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (bufferedRecords_ > 0) {
    SetCurrentRecord(bufferedRecords_ - 1);
    // While inserting, an active buffer flagged bfCurrent refers to the record the cursor already
    // stands on, which is not itself in the window. Reading with gmNext would skip it, so it is
    // fetched with gmCurrent.
    if (state_ == dsInsert && currentRecord_ == activeRecord_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
      mode = gmCurrent;
    }
  }
  // The read goes into the spare slot, so a failure leaves the buffered records as they were.
  const bool ok = GetRecord(buffers_[static_cast<size_t>(bufferedRecords_)], mode, true) == grOK;
  if (ok) {
    if (bufferedRecords_ == 0) {
      ActivateBuffers();
    } else if (bufferedRecords_ < bufferCount_) {
      ++bufferedRecords_;
    } else {
      // The window is full: the oldest buffer becomes the new spare and the record just read
      // slides into the last valid position. activeRecord_ keeps its index and therefore now names
      // the following record, which MoveBy relies on.
      MoveBuffer(0, bufferedRecords_);
    }
    currentRecord_ = bufferedRecords_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (bufferedRecords_ > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(buffers_[static_cast<size_t>(bufferedRecords_)], gmPrior, true) == grOK;
  if (ok) {
    if (bufferedRecords_ == 0) {
      ActivateBuffers();
    } else {
      // The new record goes to the front. If the window grows, activeRecord_ is raised to stay on
      // its record; if it was full, the last record drops into the spare slot and the active index
      // now names the preceding record.
      MoveBuffer(bufferedRecords_, 0);
      if (bufferedRecords_ < bufferCount_) {
        ++bufferedRecords_;
        ++activeRecord_;
      }
    }
    currentRecord_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (bufferedRecords_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (bufferedRecords_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Reading the first record cleared bof_ through ActivateBuffers, so it is set again once the
  // window is filled.
  bof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // The first read makes the last record active at index 0. Every further one is put before it
    // and raises activeRecord_, so the last record stays active at the bottom of the window.
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Next() {
  if (blockReadSize_ > 0) {
    BlockReadNext();
  } else {
    MoveBy(1);
  }
}

void TDataSet::Prior() { MoveBy(-1); }

// Returns the signed number of records actually moved, which is smaller than distance when an end
// is hit. With a full window of 5 and the last record active, MoveBy(3) scrolls three times,
// returns 3 and reports -3 to the links. The scroll events run even if nothing moves.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    const int oldRecords = bufferedRecords_;
    int scrolled = 0;  // how far the buffer contents moved: negative when records left at the top
    const auto notify = [&] {
      if (bufferedRecords_ != oldRecords) {
        DataEvent(deDataSetChange, 0);
      } else {
        DataEvent(deDataSetScroll, scrolled);
      }
    };
    try {
      while (distance > 0) {
        if (activeRecord_ < bufferedRecords_ - 1) {
          ++activeRecord_;
        } else {
          const int shifts = bufferedRecords_ < bufferCount_ ? 0 : 1;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          scrolled -= shifts;
          if (shifts == 0) ++activeRecord_;
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          const int shifts = bufferedRecords_ < bufferCount_ ? 0 : 1;
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          scrolled += shifts;
          // GetPriorRecord keeps the active index on the same record when the window grew.
          if (shifts == 0) --activeRecord_;
        }
        ++distance;
        --result;
      }
    } catch (...) {
      // Steps completed before the exception have already changed the window, so the links are
      // told before it is passed on.
      notify();
      throw;
    }
    notify();
  }
  DoAfterScroll();
  return result;
}

void TDataSet::Refresh() {
  DoBeforeRefresh();
  CheckBrowseMode();
  // Puts the cursor on the active record before the refresh, because Resync rebuilds the window
  // from the cursor's position.
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    Resync(TResyncMode{});
    throw;
  }
  Resync(TResyncMode{});
  DoAfterRefresh();
}

// Rebuilds the window around the cursor's record. With rmExact a missing record raises an error;
// otherwise the next and then the prior record stand in, and the window is emptied if none can be
// read.
void TDataSet::Resync(TResyncMode mode) {
  if (IsUniDirectional() || buffers_.empty()) return;
  TRecordBuffer temp = buffers_[static_cast<size_t>(bufferedRecords_)];
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(temp, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
  } else if (GetRecord(temp, gmCurrent, false) != grOK && GetRecord(temp, gmNext, false) != grOK &&
             GetRecord(temp, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of records wanted above the active one: its old index, or with rmCenter half the
  // window, for example 4 of 10. If too few records follow, GetPriorRecords fills the remainder
  // from above.
  int count = mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(bufferedRecords_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ == 0 && !internalCalcFields_) return;
  // OnCalcFields may read other records (a count, a lookup) whose calculation points
  // CalcBuffer elsewhere; the outer calculation gets its buffer back.
  const TRecordBuffer savedBuffer = calcBuffer_;
  const TDataSetState saved = SetTempState(dsCalcFields);
  try {
    CalculateFields(buffer);
  } catch (...) {
    RestoreState(saved);
    calcBuffer_ = savedBuffer;
    throw;
  }
  RestoreState(saved);
  calcBuffer_ = savedBuffer;
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  calcBuffer_ = buffer;
  // Values are cleared first and lookups filled before the event, so its handler can read them.
  // Under dsInternalCalc both steps are skipped. The loop walks a copy of the list, so a change to
  // the list during a lookup cannot invalidate it.
  if (state_ != dsInternalCalc) {
    ClearCalcFields(buffer);
    const std::vector<TField*> fields = fields_->list_;
    for (TField* f : fields) {
      if (f->FieldKind() == fkLookup) f->CalcLookupValue();
    }
  }
  DoOnCalcFields();
}
