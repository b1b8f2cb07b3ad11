/*
 * Tests a bitmap of record numbers, counted from 1 and packed into 32-bit words, and a pool that
 * reuses such bitmaps. Small cases fix the word layout, the edges and the storage rules.
 * Randomised cases apply the same operations to a bitmap and to a plain boolean set, then compare
 * counts, single bits and searches in both directions. The generators have fixed seeds, so a
 * failing step can be repeated.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/core/RecordsBitmap.h"

namespace {

// A bitmap and the same set kept as plain booleans (index = record number).
struct Model {
  TRecordsBitmap bitmap;
  std::vector<bool> set;  // set[0] unused

  // The extra element lets a record number serve directly as the index; record n is the last
  // element.
  explicit Model(int32_t n) : set(static_cast<size_t>(n) + 1) { bitmap.SetSize(n); }
  // Sets both sides so that they stay in step. The record must lie in 1..n, since the vector
  // access is unchecked.
  void Set(int32_t r) {
    bitmap.SetBit(r);
    set[static_cast<size_t>(r)] = true;
  }
  int32_t Count() const {
    int32_t c = 0;
    for (size_t r = 1; r < set.size(); ++r) c += set[r];
    return c;
  }
};

// Fills a model with runs of clear, full and mixed words, so that whole-word shortcuts and
// bit-by-bit paths both run.
void Fill(Model& m, std::mt19937& rng) {
  const int32_t n = m.bitmap.RecordCount();
  int32_t r = 1;
  while (r <= n) {
    // Kind 0 leaves the run clear, 1 fills it, 2 sets about one record in eight and 3 about seven
    // in eight. Runs reach 100 records, enough to cover whole words.
    const int kind = static_cast<int>(rng() % 4);
    const int32_t run = 1 + static_cast<int32_t>(rng() % 100);
    for (int32_t i = 0; i < run && r <= n; ++i, ++r) {
      if (kind == 1 || (kind == 2 && rng() % 8 == 0) || (kind == 3 && rng() % 8 != 0)) m.Set(r);
    }
  }
}

// A failing ASSERT returns from this helper alone, so the calling test carries on with its next
// statement.
void ExpectSame(const Model& m) {
  ASSERT_EQ(m.bitmap.CountSet(), m.Count());
  for (int32_t r = 1; r <= m.bitmap.RecordCount(); ++r) {
    ASSERT_EQ(m.bitmap.IsSet(r), m.set[static_cast<size_t>(r)]) << "record " << r;
  }
}

TEST(RecordsBitmapTest, FortyRecordsUseEightBitsOfTheLastWord) {
  TRecordsBitmap b;
  b.SetSize(40);
  // 40 records are one full word and 8 bits of a second, which still occupies 64 bits of storage.
  EXPECT_EQ(b.TailBits(), 8);
  EXPECT_EQ(b.WordCount(), 2);
  EXPECT_EQ(b.BitCount(), 64);
  b.SetAll();
  EXPECT_EQ(b.CountSet(), 40);
  EXPECT_TRUE(b.IsSet(1));
  EXPECT_TRUE(b.IsSet(40));
  // The 24 unused bits must stay zero even after SetAll and Invert, otherwise they would be
  // counted as records.
  EXPECT_EQ(b.Bits()[1], 0xFFu);
  b.Invert();
  EXPECT_EQ(b.CountSet(), 0);
  EXPECT_EQ(b.Bits()[1], 0u);
  // Record 33 is bit 0 of the second word, so inverting turns 0x01 into 0xFE and leaves 39 records
  // set.
  b.SetBit(33);
  b.Invert();
  EXPECT_EQ(b.CountSet(), 39);
  EXPECT_EQ(b.Bits()[1], 0xFEu);
}

TEST(RecordsBitmapTest, SixtyFourRecordsUseWholeWords) {
  TRecordsBitmap b;
  b.SetSize(64);
  // Zero means that the last word is fully used, not that it is empty.
  EXPECT_EQ(b.TailBits(), 0);
  b.SetAll();
  EXPECT_EQ(b.Bits()[0], 0xFFFFFFFFu);
  EXPECT_EQ(b.Bits()[1], 0xFFFFFFFFu);
  EXPECT_EQ(b.CountSet(), 64);
  int32_t r = 0;
  // The second argument asks for the 64th set record after the start, so the search crosses both
  // words.
  ASSERT_TRUE(b.FindNext(r, 64));
  EXPECT_EQ(r, 64);
  b.ClearBit(64);
  b.Invert();
  EXPECT_EQ(b.CountSet(), 1);
  EXPECT_TRUE(b.IsSet(64));
}

TEST(RecordsBitmapTest, FindNextAndPrior) {
  TRecordsBitmap b;
  b.SetSize(100);
  for (int32_t r : {5, 9, 40}) b.SetBit(r);
  // Each row searches the set {5, 9, 40}. The start itself is excluded: next from 5 gives 9, and
  // prior from 40 gives 9. A start outside 1..100 still works, so next from -7 with count 2 gives
  // 9. A count below 1, or one larger than the records left, finds nothing and leaves the variable
  // at its start.
  const struct {
    bool next;
    int32_t from, count;
    bool found;
    int32_t result;  // the record left in the variable
  } cases[] = {
      {true, 0, 1, true, 5},    {true, 0, 3, true, 40},       {true, 5, 1, true, 9},
      {true, 4, 1, true, 5},    {true, 40, 1, false, 40},     {true, 100, 1, false, 100},
      {true, 0, 4, false, 0},   {true, 0, 0, false, 0},       {true, 0, -1, false, 0},
      {true, -7, 2, true, 9},   {true, INT_MIN, 1, true, 5},  {true, INT_MAX, 1, false, INT_MAX},
      {false, 1, 1, false, 1},  {false, 41, 1, true, 40},     {false, 40, 1, true, 9},
      {false, 100, 3, true, 5}, {false, 6, 1, true, 5},       {false, 5, 1, false, 5},
      {false, 101, 1, true, 40}, {false, INT_MAX, 2, true, 9}, {false, INT_MIN, 1, false, INT_MIN},
      {false, 100, 0, false, 100},
  };
  for (const auto& c : cases) {
    int32_t r = c.from;
    const bool found = c.next ? b.FindNext(r, c.count) : b.FindPrior(r, c.count);
    EXPECT_EQ(found, c.found) << (c.next ? "next" : "prior") << " from " << c.from << " count " << c.count;
    EXPECT_EQ(r, c.result) << (c.next ? "next" : "prior") << " from " << c.from << " count " << c.count;
  }
}

TEST(RecordsBitmapTest, AgreesWithAPlainSetOnMixedWords) {
  std::mt19937 rng(1234);
  // The sizes sit on and beside word edges, and 4097 is one record past the first block of
  // storage.
  for (int32_t n : {1, 31, 32, 33, 95, 96, 200, 1000, 4097}) {
    Model m(n);
    Fill(m, rng);
    ExpectSame(m);
    // Every record number from every start, for a few counts, against a linear scan.
    for (int32_t count : {1, 2, 33, 70}) {
      for (int32_t from = 0; from <= n + 1; ++from) {
        // Record numbers start at 1, so 0 can stand for "not found" in the linear scan.
        int32_t want = 0, seen = 0;
        for (int32_t r = from + 1; r <= n && want == 0; ++r) {
          if (m.set[static_cast<size_t>(r)] && ++seen == count) want = r;
        }
        int32_t r = from;
        ASSERT_EQ(m.bitmap.FindNext(r, count), want != 0) << "n " << n << " from " << from;
        ASSERT_EQ(r, want != 0 ? want : from);

        want = 0, seen = 0;
        // A start of n + 1 begins at record n, and a start of 0 gives -1, so the scan does not
        // run.
        for (int32_t q = std::min(from - 1, n); q >= 1 && want == 0; --q) {
          if (m.set[static_cast<size_t>(q)] && ++seen == count) want = q;
        }
        r = from;
        ASSERT_EQ(m.bitmap.FindPrior(r, count), want != 0) << "n " << n << " from " << from;
        ASSERT_EQ(r, want != 0 ? want : from);
      }
    }
  }
}

TEST(RecordsBitmapTest, AndOrInvertAgreeWithAPlainSet) {
  std::mt19937 rng(99);
  for (int32_t n : {7, 64, 77, 1000}) {
    Model a(n), b(n);
    Fill(a, rng);
    Fill(b, rng);
    // Set builds the expected sets here. The bitmaps are later overwritten with the computed
    // results, so ExpectSame compares the operation with the plain set and not with itself.
    Model both(n), either(n), neither(n);
    for (int32_t r = 1; r <= n; ++r) {
      const bool x = a.set[static_cast<size_t>(r)], y = b.set[static_cast<size_t>(r)];
      if (x && y) both.Set(r);
      if (x || y) either.Set(r);
      if (!x) neither.Set(r);
    }
    TRecordsBitmap t;
    t.Assign(a.bitmap);
    t.AndWith(b.bitmap);
    both.bitmap.Assign(t);
    ExpectSame(both);
    t.Assign(a.bitmap);
    t.OrWith(b.bitmap);
    either.bitmap.Assign(t);
    ExpectSame(either);
    // Inverted last, because the And and Or checks above need the original bits of a.
    a.bitmap.Invert();
    neither.bitmap.Assign(a.bitmap);
    ExpectSame(neither);
  }
}

// Long runs of every operation on sets of a few records far apart in large bitmaps (the
// shape of a join's records for one row), each step checked against plain sets: whatever
// the bitmap skips as known to be clear must really be clear.
TEST(RecordsBitmapTest, SparseSetsAgreeWithPlainSetsThroughEveryOperation) {
  std::mt19937 rng(5);
  const int32_t sizes[] = {33, 1000, 9000};
  for (int32_t n : sizes) {
    Model m[2] = {Model(n), Model(n)};
    auto pick = [&] { return 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
    for (int step = 0; step < 250; ++step) {
      // Both picks may name the same model. The And and Or cases skip that, while Assign lets it
      // through and so covers self-assignment.
      Model& a = m[rng() % 2];
      Model& b = m[rng() % 2];
      switch (rng() % 9) {
        case 0:
        case 1:
          for (int i = 0, k = 1 + static_cast<int>(rng() % 4); i < k; ++i) a.Set(pick());
          break;
        case 2: {
          const int32_t r = pick();
          a.bitmap.ClearBit(r);
          a.set[static_cast<size_t>(r)] = false;
          break;
        }
        case 3:
          a.bitmap.ClearAll();
          a.set.assign(a.set.size(), false);
          break;
        case 4:
          if (&a == &b) break;
          a.bitmap.AndWith(b.bitmap);
          for (size_t r = 1; r < a.set.size(); ++r) a.set[r] = a.set[r] && b.set[r];
          break;
        case 5:
          if (&a == &b) break;
          a.bitmap.OrWith(b.bitmap);
          for (size_t r = 1; r < a.set.size(); ++r) a.set[r] = a.set[r] || b.set[r];
          break;
        case 6:
          if (rng() % 8 != 0) break;  // rare: a full set stays full until cleared
          if (rng() % 2 != 0) {
            a.bitmap.SetAll();
            a.set.assign(a.set.size(), true);
          } else {
            a.bitmap.Invert();
            // The flip also sets the unused element 0, which is cleared again below because the
            // plain count and the search checks are about records from 1 up.
            a.set.flip();
          }
          a.set[0] = false;
          break;
        case 7:
          a.bitmap.Assign(b.bitmap);
          a.set = b.set;
          break;
        default: {
          // Shrink and grow back: the records past the smaller size come back clear.
          const int32_t keep = pick();
          // The kept size is between 1 and n; at n both calls leave the set as it was.
          a.bitmap.SetSize(keep);
          a.bitmap.SetSize(n);
          for (size_t r = static_cast<size_t>(keep) + 1; r < a.set.size(); ++r) a.set[r] = false;
          break;
        }
      }
      // Both models are checked after each step, so a change that leaked into the other bitmap
      // would show up too.
      for (const Model& x : m) {
        ASSERT_EQ(x.bitmap.CountSet(), x.Count()) << "size " << n << " step " << step;
        // Every set record found from either end, and nothing else.
        int32_t r = 0, found = 0;
        // Each hit becomes the next exclusive start, so the loop visits the set records in rising
        // order and ends at the first failed search.
        while (x.bitmap.FindNext(r)) {
          ASSERT_TRUE(x.set[static_cast<size_t>(r)]) << r;
          ++found;
        }
        ASSERT_EQ(found, x.Count());
        r = n + 1;
        found = 0;
        while (x.bitmap.FindPrior(r)) {
          ASSERT_TRUE(x.set[static_cast<size_t>(r)]) << r;
          ++found;
        }
        ASSERT_EQ(found, x.Count());
        const int32_t from = pick();
        int32_t next = from;
        int32_t expected = from + 1;
        while (expected <= n && !x.set[static_cast<size_t>(expected)]) ++expected;
        // Starts from a random record, set or not, where the loops above began only at the ends or
        // at a hit.
        ASSERT_EQ(x.bitmap.FindNext(next), expected <= n);
        if (expected <= n) {
          ASSERT_EQ(next, expected);
        }
      }
    }
  }
}

TEST(RecordsBitmapTest, ShrinkingDropsTheBitsPastTheNewSize) {
  TRecordsBitmap b;
  b.SetSize(100);
  b.SetAll();
  b.SetSize(40);
  EXPECT_EQ(b.CountSet(), 40);
  EXPECT_EQ(b.Bits()[1], 0xFFu) << "the last word keeps only its used bits";
  // All 40 records are set, so inverting must leave none. Bits kept from records 41 to 64 would
  // spoil the word checked above.
  b.Invert();
  EXPECT_EQ(b.CountSet(), 0);

  // Growing again within the storage brings nothing back.
  b.SetAll();
  // Records 11 to 40 were set until now. Dropping to 10 must wipe them, because growing to 100
  // reuses the same storage; inverting then sets 100 - 10 = 90.
  b.SetSize(10);
  b.SetSize(100);
  EXPECT_EQ(b.CountSet(), 10);
  EXPECT_FALSE(b.IsSet(11));
  EXPECT_FALSE(b.IsSet(100));
  int32_t r = 10;
  EXPECT_FALSE(b.FindNext(r));
  b.Invert();
  EXPECT_EQ(b.CountSet(), 90);
}

TEST(RecordsBitmapTest, StorageGrowsInBlocksAndIsReleasedAtZero) {
  TRecordsBitmap b;
  EXPECT_EQ(b.Capacity(), 0);
  EXPECT_EQ(b.Bits(), nullptr);
  b.SetSize(1);
  // One unit of capacity serves eight records, so the first 512 reach to record 4096 and record
  // 4097 needs a second block.
  EXPECT_EQ(b.Capacity(), 512);
  b.SetSize(4096);
  EXPECT_EQ(b.Capacity(), 512);
  b.SetBit(4096);
  b.SetSize(4097);
  EXPECT_EQ(b.Capacity(), 1024);
  EXPECT_TRUE(b.IsSet(4096)) << "existing bits survive growth";
  EXPECT_FALSE(b.IsSet(4097));
  b.SetSize(100);
  EXPECT_EQ(b.Capacity(), 1024) << "storage does not shrink";
  // Only size zero gives the storage back; other reductions keep it for later growth.
  b.SetSize(0);
  EXPECT_EQ(b.Capacity(), 0);
  EXPECT_EQ(b.Bits(), nullptr);
  EXPECT_EQ(b.WordCount(), 0);
}

TEST(RecordsBitmapTest, RefusesABadSizeAndKeepsItsBits) {
  TRecordsBitmap b;
  b.SetSize(50);
  b.SetBit(50);
  // A refused size must throw before anything changes, so that the old size and bits checked below
  // survive.
  EXPECT_THROW(b.SetSize(-1), std::invalid_argument);
  EXPECT_THROW(b.SetSize(INT_MIN), std::invalid_argument);
  EXPECT_THROW(b.SetSize(TRecordsBitmap::kMaxRecordCount + 1), std::invalid_argument);
  EXPECT_EQ(b.RecordCount(), 50);
  EXPECT_TRUE(b.IsSet(50));
}

TEST(RecordsBitmapTest, RecordNumbersOutsideTheSizeTouchNothing) {
  TRecordsBitmap empty;
  // A bitmap that was never sized has null storage, so these calls must all cope with having no
  // words.
  empty.SetBit(1);
  EXPECT_FALSE(empty.IsSet(1));
  empty.ClearBit(1);
  empty.SetAll();
  empty.Invert();
  empty.ClearAll();
  EXPECT_EQ(empty.CountSet(), 0);
  int32_t r = 0;
  EXPECT_FALSE(empty.FindNext(r));
  EXPECT_FALSE(empty.FindPrior(r));

  TRecordsBitmap b;
  b.SetSize(40);
  // Records 41 and 64 fall inside the second word's storage although the size is 40, so a check
  // against the storage alone would accept them. 65 lies past the last word.
  for (int32_t bad : {0, -1, 41, 64, 65, INT_MIN, INT_MAX}) {
    b.SetBit(bad);
    EXPECT_FALSE(b.IsSet(bad)) << bad;
  }
  EXPECT_EQ(b.CountSet(), 0);
  b.SetAll();
  for (int32_t bad : {0, 41, INT_MIN, INT_MAX}) b.ClearBit(bad);
  EXPECT_EQ(b.CountSet(), 40);
}

TEST(RecordsBitmapTest, AssignAndCombineAcrossSizes) {
  TRecordsBitmap small, big;
  small.SetSize(20);
  small.SetBit(3);
  big.SetSize(200);
  big.SetAll();

  TRecordsBitmap t;
  t.Assign(big);
  // Assign takes over the size as well, shrinking from 200 to 20, and the earlier full set must
  // leave no bits behind.
  t.Assign(small);
  EXPECT_EQ(t.RecordCount(), 20);
  EXPECT_EQ(t.CountSet(), 1);
  t.Assign(t);
  EXPECT_EQ(t.CountSet(), 1);

  // Records the other does not cover count as clear; its records past ours are ignored.
  t.OrWith(big);
  // The receiver keeps its own 20 records, so only the first 20 of the 200 set ones arrive.
  EXPECT_EQ(t.CountSet(), 20);
  // The smaller bitmap covers records 1 to 20 and has just 3 set, so records 21 to 200 are cleared
  // as well.
  big.AndWith(small);
  EXPECT_EQ(big.CountSet(), 1);
  EXPECT_TRUE(big.IsSet(3));
  TRecordsBitmap none;
  big.OrWith(none);
  EXPECT_EQ(big.CountSet(), 1);
  big.AndWith(none);
  EXPECT_EQ(big.CountSet(), 0);
}

TEST(RecordsBitmapStackTest, PopsTheLastPushedClearedWithItsSize) {
  TRecordsBitmapStack pool;
  // An empty pool hands out a new bitmap of size 0 instead of null.
  auto fresh = pool.Pop();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->RecordCount(), 0);

  fresh->SetSize(300);
  fresh->SetAll();
  // Raw pointers are kept for identity checks, since Push moves ownership into the pool and
  // empties the caller's variable.
  const TRecordsBitmap* first = fresh.get();
  auto other = pool.Pop();
  const TRecordsBitmap* second = other.get();
  pool.Push(fresh);
  pool.Push(other);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(pool.Count(), 2u);

  auto b = pool.Pop();
  EXPECT_EQ(b.get(), second);
  // Assigning to b destroys the bitmap it held instead of returning it to the pool, which is why
  // the count ends at 0.
  b = pool.Pop();
  EXPECT_EQ(b.get(), first);
  // The size from before the push is kept while the bits are cleared, so a caller that needs
  // another size must set it.
  EXPECT_EQ(b->RecordCount(), 300);
  EXPECT_EQ(b->CountSet(), 0);
  EXPECT_EQ(pool.Count(), 0u);

  std::unique_ptr<TRecordsBitmap> nothing;
  pool.Push(nothing);
  EXPECT_EQ(pool.Count(), 0u);
}

TEST(RecordsBitmapStackTest, KeepsAtMostSixtyFour) {
  TRecordsBitmapStack pool;
  std::vector<std::unique_ptr<TRecordsBitmap>> taken;
  // All 65 are taken before any is returned; popping and pushing in turn would keep reusing a
  // single bitmap.
  for (int i = 0; i < 65; ++i) taken.push_back(pool.Pop());
  for (auto& b : taken) pool.Push(b);
  EXPECT_EQ(pool.Count(), 64u);
  EXPECT_EQ(taken.back(), nullptr) << "the 65th is freed and its variable emptied";
}

TEST(RecordsBitmapStackTest, SharedByThreads) {
  TRecordsBitmapStack pool;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop variable changes. The pool is shared
    // by reference, so the joins below must come before it is used up or destroyed.
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 2000; ++i) {
        auto a = pool.Pop();
        auto b = pool.Pop();
        a->SetSize(64 + t);
        // The bitmap goes back with a bit set, so the final loop would notice if the pool handed
        // one out uncleared.
        a->SetBit(1);
        pool.Push(a);
        pool.Push(b);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(pool.Count(), 64u);
  // The count is read once at the start, because each Pop lowers it. The popped bitmap is freed at
  // the end of the statement.
  for (size_t i = pool.Count(); i > 0; --i) EXPECT_EQ(pool.Pop()->CountSet(), 0);
}

}  // namespace
