// The engine's set of record numbers: one bit per record of a table, numbered from 1.
// Filters, ranges, the filter optimiser, the text index and the SQL engine pass record sets
// as these and combine them; a filtered cursor steps through its records with FindNext and
// FindPrior. TRecordsBitmapStack pools them, since one is needed for every filter evaluation.
//
// Record R (1 <= R <= RecordCount) is bit (R - 1) mod 32, bit 0 the least significant, of
// word (R - 1) / 32. Invariant kept by every operation: every bit past RecordCount, up to
// the end of the storage (Capacity bytes), is clear, so counting, inverting and growing
// again never see bits of an earlier, larger size.
//
// A record number outside 1..RecordCount is never an index into the storage: IsSet gives
// false for it and SetBit and ClearBit leave the bitmap as it is.
//
// The bitmap also keeps the span of words that may hold set bits (every word outside it is
// zero): a set marked from a short index range in a large table (a join's records for one
// outer row) is cleared, counted, combined and searched at the cost of its span, not of the
// table. The span only ever covers more than the set bits, never less.
//
// A bitmap belongs to one cursor or statement at a time and has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/os/Sync.h"

class TRecordsBitmap {
 public:
  // The largest RecordCount: BitCount (RecordCount rounded up to 32) must fit in 32 bits.
  static constexpr int32_t kMaxRecordCount = 0x7FFFFFE0;
  // Storage grows in steps of this many bytes and never shrinks while in use.
  static constexpr int32_t kBlockSize = 512;

  TRecordsBitmap() = default;  // no records, no storage
  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

  // Covers records 1..n. Storage grows in 512-byte blocks, zero-filled; it only shrinks
  // when n is 0, which releases it. Records up to the smaller size keep their bits; the
  // others are clear. std::invalid_argument when n is outside 0..kMaxRecordCount.
  void SetSize(int32_t n);

  // Inline: a filter's pass tests and clears one bit per record.
  bool IsSet(int32_t record) const {
    if (record < 1 || record > recordCount_) return false;
    const uint32_t bit = static_cast<uint32_t>(record - 1);
    return (bits_[bit / 32] >> (bit % 32) & 1u) != 0;
  }
  void SetBit(int32_t record);
  void ClearBit(int32_t record) {
    if (record < 1 || record > recordCount_) return;
    const uint32_t bit = static_cast<uint32_t>(record - 1);
    bits_[bit / 32] &= ~(uint32_t{1} << (bit % 32));
  }

  // Number of records in the set.
  int32_t CountSet() const;

  // Moves record to the count-th record of the set after it (count 1: the next one) and
  // returns true; false, leaving record as it is, when there are fewer than count such
  // records or count < 1. A record below 1 searches from the first record.
  bool FindNext(int32_t& record, int32_t count = 1) const;
  // The same towards record 1; a record past RecordCount searches from the last record.
  bool FindPrior(int32_t& record, int32_t count = 1) const;

  // this := this AND / OR other. Both normally cover the same records; records that the
  // other does not cover count as clear, and its records past this RecordCount are ignored.
  void AndWith(const TRecordsBitmap& other);
  void OrWith(const TRecordsBitmap& other);
  // Every record 1..RecordCount flips.
  void Invert();
  void ClearAll();
  // Records 1..RecordCount set.
  void SetAll();
  // Same RecordCount and bits as other.
  void Assign(const TRecordsBitmap& other);

  int32_t RecordCount() const { return recordCount_; }
  int32_t Capacity() const { return capacity_; }
  int32_t BitCount() const { return bitCount_; }
  int32_t TailBits() const { return tailBits_; }
  int32_t WordCount() const { return wordCount_; }
  // The WordCount words; null when there is no storage.
  const uint32_t* Bits() const { return bits_.get(); }

 private:
  // Clears the bits of the last word past RecordCount.
  void ClearTail();
  // The span covers word w.
  void Cover(int32_t w);
  // Zeroes the words of the span outside [from, to) and makes that the span (empty when
  // from >= to).
  void NarrowSpan(int32_t from, int32_t to);

  std::unique_ptr<uint32_t[]> bits_;  // Capacity / 4 words, owned
  int32_t capacity_ = 0;              // bytes of bits_, a multiple of kBlockSize
  int32_t recordCount_ = 0;           // N, the records covered
  int32_t bitCount_ = 0;              // N rounded up to a multiple of 32
  int32_t tailBits_ = 0;              // N mod 32: bits used in the last word, 0 when all are
  int32_t wordCount_ = 0;             // bitCount_ / 32
  int32_t spanFirst_ = 0;             // every word outside [spanFirst_, spanEnd_) is zero;
  int32_t spanEnd_ = 0;               // both 0 when no bit is set
};

// A pool of at most 64 bitmaps, shared by all threads of the process; the engine object
// owns one. Every operation runs inside the pool's critical section.
class TRecordsBitmapStack {
 public:
  static constexpr size_t kMaxPooled = 64;

  TRecordsBitmapStack();
  TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
  TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;

  // The last bitmap pushed, with every bit clear but its RecordCount kept (callers call
  // SetSize before use), or a new empty one when the pool is empty.
  std::unique_ptr<TRecordsBitmap> Pop();
  // Takes the bitmap back (freed when the pool already holds 64) and leaves the variable
  // empty; nothing when it is empty already.
  void Push(std::unique_ptr<TRecordsBitmap>& bitmap);
  // Bitmaps held now.
  size_t Count() const;

 private:
  mutable os::CriticalSection section_;                 // guards pool_
  std::vector<std::unique_ptr<TRecordsBitmap>> pool_;  // at most kMaxPooled, last pushed last
};
