#include "engine/core/RecordsBitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

// Mask of the bits at and above position pos (0..31).
inline uint32_t BitsFrom(uint32_t pos) { return ~uint32_t{0} << pos; }
// Mask of the bits at and below position pos (0..31).
inline uint32_t BitsUpTo(uint32_t pos) { return ~uint32_t{0} >> (31 - pos); }

// Set bits of a word. Spelled out: without a popcount instruction in the baseline target,
// std::popcount becomes a library call per word.
inline int Popcount(uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int>((x * 0x01010101u) >> 24);
}

// Position of the n-th (from 1) lowest set bit of word; word holds at least n bits.
inline uint32_t NthLowest(uint32_t word, int64_t n) {
  for (; n > 1; --n) word &= word - 1;
  return static_cast<uint32_t>(std::countr_zero(word));
}

// Position of the n-th (from 1) highest set bit of word; word holds at least n bits.
inline uint32_t NthHighest(uint32_t word, int64_t n) {
  for (; n > 1; --n) word &= ~(uint32_t{0x80000000} >> std::countl_zero(word));
  return static_cast<uint32_t>(31 - std::countl_zero(word));
}

}  // namespace

void TRecordsBitmap::SetSize(int32_t n) {
  if (n < 0 || n > kMaxRecordCount) throw std::invalid_argument("Records bitmap size out of range");
  if (n == recordCount_) return;

  const int32_t oldWords = wordCount_;
  recordCount_ = n;
  tailBits_ = n % 32;
  bitCount_ = (n + 31) / 32 * 32;  // n <= kMaxRecordCount, so this does not overflow
  wordCount_ = bitCount_ / 32;

  if (n == 0) {
    bits_.reset();
    capacity_ = 0;
    spanFirst_ = spanEnd_ = 0;
    return;
  }
  const int32_t needed = wordCount_ * 4;
  if (needed > capacity_) {
    const int32_t capacity = (needed + kBlockSize - 1) / kBlockSize * kBlockSize;
    std::unique_ptr<uint32_t[]> grown(new uint32_t[capacity / 4]());  // zero-filled
    if (bits_) std::memcpy(grown.get(), bits_.get(), static_cast<size_t>(capacity_));
    bits_ = std::move(grown);
    capacity_ = capacity;
  }
  // Shrinking: clear what the smaller size no longer covers, so that it stays clear if the
  // bitmap grows again within its storage. Past oldWords everything is clear already.
  if (wordCount_ < oldWords) {
    std::fill(bits_.get() + wordCount_, bits_.get() + oldWords, 0u);
    NarrowSpan(spanFirst_, std::min(spanEnd_, wordCount_));
  }
  ClearTail();
}

void TRecordsBitmap::ClearTail() {
  if (tailBits_ != 0) bits_[wordCount_ - 1] &= ~BitsFrom(static_cast<uint32_t>(tailBits_));
}

void TRecordsBitmap::Cover(int32_t w) {
  if (spanFirst_ == spanEnd_) {
    spanFirst_ = w;
    spanEnd_ = w + 1;
    return;
  }
  spanFirst_ = std::min(spanFirst_, w);
  spanEnd_ = std::max(spanEnd_, w + 1);
}

void TRecordsBitmap::NarrowSpan(int32_t from, int32_t to) {
  from = std::max(from, spanFirst_);
  to = std::min(to, spanEnd_);
  if (from >= to) {
    if (spanFirst_ < spanEnd_) std::fill(bits_.get() + spanFirst_, bits_.get() + spanEnd_, 0u);
    spanFirst_ = spanEnd_ = 0;
    return;
  }
  std::fill(bits_.get() + spanFirst_, bits_.get() + from, 0u);
  std::fill(bits_.get() + to, bits_.get() + spanEnd_, 0u);
  spanFirst_ = from;
  spanEnd_ = to;
}

void TRecordsBitmap::SetBit(int32_t record) {
  if (record < 1 || record > recordCount_) return;
  const uint32_t bit = static_cast<uint32_t>(record - 1);
  bits_[bit / 32] |= uint32_t{1} << (bit % 32);
  Cover(static_cast<int32_t>(bit / 32));
}

int32_t TRecordsBitmap::CountSet() const {
  int32_t count = 0;  // at most recordCount_
  for (int32_t i = spanFirst_; i < spanEnd_; ++i) count += Popcount(bits_[i]);
  return count;
}

bool TRecordsBitmap::FindNext(int32_t& record, int32_t count) const {
  if (count < 1) return false;
  const int64_t start = std::max<int64_t>(int64_t{record} + 1, 1);
  if (start > recordCount_) return false;

  const uint32_t bit = static_cast<uint32_t>(start - 1);
  int32_t w = static_cast<int32_t>(bit / 32);
  uint32_t mask = BitsFrom(bit % 32);
  if (w < spanFirst_) {
    w = spanFirst_;
    mask = ~uint32_t{0};
  }
  if (w >= spanEnd_) return false;
  uint32_t word = bits_[w] & mask;
  int64_t left = count;  // set records still to pass, this one included
  for (;;) {
    const int pc = left == 1 ? (word != 0) : Popcount(word);
    if (pc >= left) {
      record = w * 32 + static_cast<int32_t>(NthLowest(word, left)) + 1;
      return true;
    }
    left -= pc;
    if (++w >= spanEnd_) return false;
    word = bits_[w];
  }
}

bool TRecordsBitmap::FindPrior(int32_t& record, int32_t count) const {
  if (count < 1) return false;
  const int64_t start = std::min<int64_t>(int64_t{record} - 1, recordCount_);
  if (start < 1) return false;

  const uint32_t bit = static_cast<uint32_t>(start - 1);
  int32_t w = static_cast<int32_t>(bit / 32);
  uint32_t mask = BitsUpTo(bit % 32);
  if (w >= spanEnd_) {
    w = spanEnd_ - 1;
    mask = ~uint32_t{0};
  }
  if (w < spanFirst_ || spanFirst_ == spanEnd_) return false;
  uint32_t word = bits_[w] & mask;
  int64_t left = count;
  for (;;) {
    const int pc = left == 1 ? (word != 0) : Popcount(word);
    if (pc >= left) {
      record = w * 32 + static_cast<int32_t>(NthHighest(word, left)) + 1;
      return true;
    }
    left -= pc;
    if (w-- == spanFirst_) return false;
    word = bits_[w];
  }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  // Outside the other's span (and past its words) the result is clear.
  NarrowSpan(other.spanFirst_, std::min(other.spanEnd_, std::min(wordCount_, other.wordCount_)));
  for (int32_t i = spanFirst_; i < spanEnd_; ++i) bits_[i] &= other.bits_[i];
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  const int32_t common = std::min(wordCount_, other.wordCount_);
  const int32_t end = std::min(other.spanEnd_, common);
  if (other.spanFirst_ >= end) return;
  for (int32_t i = other.spanFirst_; i < end; ++i) bits_[i] |= other.bits_[i];
  Cover(other.spanFirst_);
  Cover(end - 1);
  ClearTail();
}

void TRecordsBitmap::Invert() {
  for (int32_t i = 0; i < wordCount_; ++i) bits_[i] = ~bits_[i];
  if (wordCount_ == 0) return;
  ClearTail();
  spanFirst_ = 0;
  spanEnd_ = wordCount_;
}

void TRecordsBitmap::ClearAll() { NarrowSpan(0, 0); }

void TRecordsBitmap::SetAll() {
  if (wordCount_ == 0) return;
  std::fill(bits_.get(), bits_.get() + wordCount_, ~uint32_t{0});
  ClearTail();
  spanFirst_ = 0;
  spanEnd_ = wordCount_;
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (&other == this) return;
  SetSize(other.recordCount_);
  ClearAll();
  if (other.spanFirst_ >= other.spanEnd_) return;
  std::copy(other.bits_.get() + other.spanFirst_, other.bits_.get() + other.spanEnd_, bits_.get() + other.spanFirst_);
  spanFirst_ = other.spanFirst_;
  spanEnd_ = other.spanEnd_;
}

TRecordsBitmapStack::TRecordsBitmapStack() { pool_.reserve(kMaxPooled); }

std::unique_ptr<TRecordsBitmap> TRecordsBitmapStack::Pop() {
  std::unique_ptr<TRecordsBitmap> bitmap;
  {
    std::lock_guard lock(section_);
    if (!pool_.empty()) {
      bitmap = std::move(pool_.back());
      pool_.pop_back();
    }
  }
  if (!bitmap) return std::make_unique<TRecordsBitmap>();
  bitmap->ClearAll();  // the caller's alone now: no need to hold the pool for this
  return bitmap;
}

void TRecordsBitmapStack::Push(std::unique_ptr<TRecordsBitmap>& bitmap) {
  if (!bitmap) return;
  std::unique_ptr<TRecordsBitmap> surplus;  // freed outside the section
  {
    std::lock_guard lock(section_);
    if (pool_.size() < kMaxPooled) {
      pool_.push_back(std::move(bitmap));
    } else {
      surplus = std::move(bitmap);
    }
  }
  bitmap.reset();
}

size_t TRecordsBitmapStack::Count() const {
  std::lock_guard lock(section_);
  return pool_.size();
}
