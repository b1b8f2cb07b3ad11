#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/BaseFile.h"
#include "engine/core/BufferCache.h"
#include "engine/core/BufferCacheMemory.h"
#include "engine/core/DataEngine.h"
#include "engine/core/tests/FakeTableFile.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using fakes::TFakeCursor;
using fakes::TFakeTable;
using fakes::TUnitFile;

constexpr uint32_t Unit = 16;

// Unit n of version v: the number in its first four bytes, v in the others.
std::vector<uint8_t> Stamp(uint32_t n, uint8_t v) {
  std::vector<uint8_t> b(Unit, v);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(n >> (8 * i));
  return b;
}

uint16_t Raised(const std::function<void()>& call, std::string* database = nullptr, std::string* table = nullptr) {
  try {
    call();
  } catch (const EVARURUEngineError& e) {
    if (database) *database = e.Context[2];
    if (table) *table = e.Context[3];
    return e.ErrorCode;
  }
  return 0;
}

// Files of stamped units and ways of looking at them.
class TCacheFixture : public ::testing::Test {
 protected:
  void SetUp() override { engine.StartEngine(); }
  virtual bool InMemoryFiles() const = 0;

  std::unique_ptr<TUnitFile> NewFile(uint32_t unitSize = Unit) {
    auto f = std::make_unique<TUnitFile>(&engine, &table, unitSize);
    f->InMemory = InMemoryFiles();
    f->FileName = InMemoryFiles() ? "Memory/t.dat" : dir / "t.dat";
    return f;
  }

  // A file of n units, each stamped with version 1, written and opened again (not
  // exclusively) with an empty cache.
  std::unique_ptr<TUnitFile> Filled(uint32_t n) {
    {
      auto f = NewFile();
      f->Create();
      for (uint32_t i = 1; i <= n; ++i) Put(*f, i, 1);
      f->FlushBuffers();
      f->WriteHeader(true);
    }
    auto f = NewFile();
    f->Open();
    return f;
  }

  TBuffer* Get(TUnitFile& f, uint32_t n, uint8_t direction = 0, bool readAhead = false) {
    TBuffer* b = nullptr;
    EXPECT_TRUE(f.GetBuffer(&cursor, 0, b, direction, readAhead, n));
    return b;
  }
  void Put(TUnitFile& f, uint32_t n, uint8_t v) {
    TBuffer* b = Get(f, n);
    const std::vector<uint8_t> s = Stamp(n, v);
    b->SetData(s.data(), s.size());
    f.ReleaseBuffer(b);
  }
  // The version of unit n as the cache gives it.
  int Version(TUnitFile& f, uint32_t n) {
    TBuffer* b = Get(f, n);
    const int v = std::memcmp(b->Data(), Stamp(n, b->Data()[4]).data(), Unit) == 0 ? b->Data()[4] : -1;
    f.ReleaseBuffer(b);
    return v;
  }
  // Unit n stamped with version v in the file behind the cache's back (which the change lock
  // rules out in real use), to tell a kept undo image from the file.
  void WriteBehind(TUnitFile& f, uint32_t n, uint8_t v) {
    const std::vector<uint8_t> s = Stamp(n, v);
    f.WriteAt(TUnitFile::HeaderSize + uint64_t{n - 1} * Unit, s.data(), Unit);
  }
  // The versions ReadUndoImage gives for units first .. first + count - 1, read at once.
  std::vector<int> UndoVersions(TUnitFile& f, uint32_t first, uint32_t count) {
    std::vector<uint8_t> raw(uint64_t{count} * Unit);
    f.ReadUndoImage(TUnitFile::HeaderSize + uint64_t{first - 1} * Unit, raw.data(), static_cast<uint32_t>(raw.size()));
    std::vector<int> versions;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* u = raw.data() + uint64_t{i} * Unit;
      versions.push_back(std::memcmp(u, Stamp(first + i, u[4]).data(), Unit) == 0 ? u[4] : -1);
    }
    return versions;
  }
  // The version of unit n in the file itself.
  int StoredVersion(TUnitFile& f, uint32_t n) {
    uint8_t raw[Unit];
    if (f.ReadAt(TUnitFile::HeaderSize + uint64_t{n - 1} * Unit, raw, Unit, true) != Unit) return -2;
    return std::memcmp(raw, Stamp(n, raw[4]).data(), Unit) == 0 ? raw[4] : -1;
  }
  // A file of 40 units with a cache of capacity units, read four at a time by stepping reads.
  std::unique_ptr<TUnitFile> Stepped(uint32_t capacity) {
    auto f = Filled(40);
    f->Capacity = capacity;
    f->ReadAheadSetting = 4;
    f->ResetCache();
    cursor.Ahead = 4;
    return f;
  }
  // A session's cursor over f that, asked at a miss, finds another session's change by the
  // header's counter and drops the cache.
  static void RefreshOnChange(TFakeCursor& c, TUnitFile& f) {
    c.Refresh = [&f] {
      if (!f.RefreshHeader()) return false;
      f.FreeBuffers();
      return true;
    };
  }
  // The unit numbers in the cache, probed without reading the file (nor appending to it).
  std::set<uint32_t> Cached(TUnitFile& f, uint32_t upTo) {
    EXPECT_LE(upTo, f.GetBufferCount());
    std::set<uint32_t> cached;
    TFakeCursor probe;
    probe.Refresh = [] { return true; };  // any miss answers "changed": nothing is read
    for (uint32_t n = 1; n <= upTo; ++n) {
      TBuffer* b = nullptr;
      if (f.GetBuffer(&probe, 0, b, 0, false, n)) {
        cached.insert(n);
        f.ReleaseBuffer(b);
      }
    }
    return cached;
  }

  TDataEngine engine;
  ostest::ScratchDir dir;
  TFakeTable table;
  TFakeCursor cursor;
};

// Every test runs on a disk file and on a memory file.
class BufferCacheTest : public TCacheFixture, public ::testing::WithParamInterface<bool> {
 protected:
  bool InMemoryFiles() const override { return GetParam(); }
};

TEST_P(BufferCacheTest, AppendedUnitsStayInMemoryUntilFlushed) {
  auto f = NewFile();
  f->Create();
  const uint64_t headerOnly = f->GetSize();
  Put(*f, 1, 7);
  Put(*f, 2, 7);
  EXPECT_EQ(f->GetBufferCount(), 2u) << "counted in the header";
  EXPECT_TRUE(f->HeaderChanged);
  EXPECT_EQ(f->GetSize(), headerOnly) << "not in the file yet";
  EXPECT_EQ(cursor.Refreshes, 0) << "and the file was never read";

  TBuffer* held = Get(*f, 3);
  held->SetData(Stamp(3, 7).data(), Unit);
  EXPECT_TRUE(f->FlushBuffers());
  EXPECT_EQ(f->CalcFileSize(), TUnitFile::HeaderSize + 3 * Unit);
  EXPECT_EQ(f->GetSize(), TUnitFile::HeaderSize + 2 * Unit) << "a unit in use is not written";
  EXPECT_EQ(StoredVersion(*f, 1), 7);
  EXPECT_EQ(StoredVersion(*f, 2), 7);
  EXPECT_FALSE(f->FlushBuffers()) << "nothing left that may be written";
  f->ReleaseBuffer(held);
  EXPECT_TRUE(f->FlushBuffers());
  EXPECT_EQ(StoredVersion(*f, 3), 7);
}

TEST_P(BufferCacheTest, FlushWritesRunsOfConsecutiveUnits) {
  auto f = Filled(10);
  for (uint32_t n : {9u, 3u, 5u, 4u}) Put(*f, n, 2);
  table.Writes = 0;
  EXPECT_TRUE(f->FlushBuffers());
  EXPECT_EQ(table.Writes, 2) << "3 to 5, then 9";
  for (uint32_t n = 1; n <= 10; ++n)
    EXPECT_EQ(StoredVersion(*f, n), (n >= 3 && n <= 5) || n == 9 ? 2 : 1) << n;
}

TEST_P(BufferCacheTest, ReadAheadForward) {
  auto f = Filled(20);
  cursor.Ahead = 4;
  EXPECT_EQ(Version(*f, 5), 1);
  TBuffer* b = Get(*f, 5, 1, true);
  f->ReleaseBuffer(b);
  EXPECT_EQ(cursor.Refreshes, 1);
  EXPECT_EQ(Cached(*f, 20), (std::set<uint32_t>{5}));

  f->FreeBuffers();
  cursor.Refreshes = 0;
  b = Get(*f, 5, 1, true);
  f->ReleaseBuffer(b);
  EXPECT_EQ(cursor.Refreshes, 1) << "one miss";
  EXPECT_EQ(Cached(*f, 20), (std::set<uint32_t>{5, 6, 7, 8}));
  for (uint32_t n = 5; n <= 8; ++n) EXPECT_EQ(Version(*f, n), 1);

  // Near the end the run stops at the last unit; a careless cursor stops at the limit.
  f->FreeBuffers();
  cursor.Ahead = 8;
  f->ReleaseBuffer(Get(*f, 18, 1, true));
  EXPECT_EQ(Cached(*f, 20), (std::set<uint32_t>{18, 19, 20}));
  f->FreeBuffers();
  cursor.Ahead = 1000;
  cursor.IgnoreLimit = true;
  f->ReadAheadSetting = 3;
  f->ResetCache();
  f->ReleaseBuffer(Get(*f, 2, 1, true));
  EXPECT_EQ(Cached(*f, 20), (std::set<uint32_t>{2, 3, 4}));
}

TEST_P(BufferCacheTest, ReadAheadBackwardNeverGoesBelowUnitOne) {
  auto f = Filled(20);
  cursor.Ahead = 4;
  f->ReleaseBuffer(Get(*f, 10, 2, true));
  EXPECT_EQ(Cached(*f, 20), (std::set<uint32_t>{7, 8, 9, 10}));
  for (uint32_t n = 7; n <= 10; ++n) EXPECT_EQ(Version(*f, n), 1);

  for (uint32_t ahead : {3u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(ahead);
    f->FreeBuffers();
    cursor.Ahead = ahead;
    cursor.IgnoreLimit = true;
    f->ReleaseBuffer(Get(*f, 2, 2, true));
    EXPECT_EQ(Cached(*f, 20), (std::set<uint32_t>{1, 2}));
    EXPECT_EQ(Version(*f, 1), 1);
    EXPECT_EQ(Version(*f, 2), 1);
  }
}

// A scan in index order names scattered units: those in the file and not cached come in, and
// in a cache of twice the list or less only they; the bytes between close ones are read but not
// kept.
TEST_P(BufferCacheTest, ScatteredReadAheadBringsInTheNamedUnits) {
  auto f = Filled(600);
  f->Capacity = 32;
  f->ReadAheadSetting = 16;
  f->ResetCache();
  Put(*f, 300, 2);  // changed and cached: never read over
  cursor.Refreshes = 0;
  cursor.AheadList = {40, 3, 300, 5, 20, 41, 0, 601, 5, 40, 590};
  TBuffer* b = Get(*f, 40, 1, true);
  EXPECT_EQ(b->BufferNo, 40u);
  f->ReleaseBuffer(b);
  EXPECT_EQ(cursor.Refreshes, 1) << "one miss";
  EXPECT_EQ(Cached(*f, 600), (std::set<uint32_t>{3, 5, 20, 40, 41, 300, 590}));
  for (uint32_t n : {3u, 5u, 20u, 40u, 41u, 590u}) EXPECT_EQ(Version(*f, n), 1) << n;
  EXPECT_EQ(Version(*f, 300), 2);
  EXPECT_EQ(cursor.Refreshes, 1) << "every named unit was read with the wanted one";

  // At most the read-ahead limit, counted from the wanted unit; without one the list is not
  // asked, and a list not led by the wanted unit is ignored.
  f->FlushBuffers();
  f->FreeBuffers();
  cursor.IgnoreLimit = true;
  cursor.AheadList.clear();
  for (uint32_t n = 500; n > 400; n -= 5) cursor.AheadList.push_back(n);
  f->ReleaseBuffer(Get(*f, 500, 1, true));
  std::set<uint32_t> expected;
  for (uint32_t n = 500; n > 420; n -= 5) expected.insert(n);
  EXPECT_EQ(Cached(*f, 600), expected);
  f->FreeBuffers();
  f->ReleaseBuffer(Get(*f, 500, 0, true));
  f->ReleaseBuffer(Get(*f, 499, 1, true));
  EXPECT_EQ(Cached(*f, 600), (std::set<uint32_t>{499, 500}));
}

// A pass in a scattered order through a file the cache can hold (beside room for two lists)
// reads each part of it once: what a read brings in besides the named units is kept, and the
// pass then finds it. A cache that cannot hold the file keeps them only in its spare room: the
// units it held stay, changed ones unwritten, and it never grows past its capacity. Either way
// the pass sees every unit.
TEST_P(BufferCacheTest, AScatteredPassKeepsWhatItReadsWhereTheCacheHasRoom) {
  constexpr uint32_t units = 2000;
  // Every unit once, in an order that jumps about the file (7 is prime to 2000).
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < units; ++i) order.push_back(1 + (i * 7u) % units);
  struct Case {
    uint32_t capacity;
    bool holdsFile;
  } cases[] = {{4096, true}, {300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    auto f = Filled(units);
    f->Capacity = c.capacity;
    f->ReadAheadSetting = c.capacity / 4;  // lists of a quarter of the cache: half of it is room
    f->ResetCache();
    Put(*f, 1500, 2);  // changed, and held in the cache all along
    TBuffer* held = Get(*f, 1700);
    const TBufferedFile::TCacheCounts before = f->GetCacheCounts();
    for (size_t i = 0; i < order.size(); ++i) {
      // The list a cursor gives: the wanted unit and those after it in the pass.
      cursor.AheadList.assign(order.begin() + static_cast<std::ptrdiff_t>(i),
                              order.begin() + static_cast<std::ptrdiff_t>(std::min(order.size(), i + 100)));
      TBuffer* b = Get(*f, order[i], 1, true);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(b->BufferNo, order[i]);
      ASSERT_EQ(b->Data()[4], order[i] == 1500 ? 2 : 1) << order[i];
      f->ReleaseBuffer(b);
      ASSERT_LE(f->CachedCount(), c.capacity);
    }
    const TBufferedFile::TCacheCounts after = f->GetCacheCounts();
    const uint64_t reads = after.Reads - before.Reads;
    if (c.holdsFile) {
      // One read of up to 8,192 units (16 bytes each), then hits only.
      EXPECT_EQ(reads, 1u);
      EXPECT_EQ(f->CachedCount(), units);
    } else {
      EXPECT_GT(reads, 1u);
    }
    EXPECT_EQ(held->BufferNo, 1700u);
    f->ReleaseBuffer(held);
    EXPECT_EQ(Version(*f, 1500), 2);
    EXPECT_EQ(StoredVersion(*f, 1500), 1) << "never written to make room";
    cursor.AheadList.clear();
  }
}

// A pass takes a scattered read's units in its list's order while a large cache asks ahead for
// the next ones; what happens to them meanwhile wins over anything asked for: a unit another
// holder changed, the cache emptied or trimmed, a unit taken out of the list's order, a list
// longer than the cache.
TEST_P(BufferCacheTest, APassFollowingItsListSeesWhatHappensMeanwhile) {
  struct Case {
    uint32_t capacity;
    uint32_t others;  // units read before the pass, none of them in its list
    int misses;       // stepping reads that miss (-1: not counted)
  } cases[] = {{256, 0, 2}, {16, 0, -1}, {20000, 17000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    auto f = Filled(600 + c.others);
    f->Capacity = c.capacity;
    f->ReadAheadSetting = 64;
    f->ResetCache();
    for (uint32_t n = 601; n <= 600 + c.others; ++n) f->ReleaseBuffer(Get(*f, n));
    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < 48; ++i) list.push_back(1 + (i * 37u) % 600);
    cursor.Refreshes = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const size_t k = i == 20 ? 21 : i == 21 ? 20 : i;  // these two the other way round
      cursor.AheadList.assign(list.begin() + static_cast<std::ptrdiff_t>(k), list.end());
      if (i == 5) Put(*f, list[10], 2);  // changed by another holder before the pass comes to it
      if (i == 12 && c.others == 0) f->FreeBuffers();
      if (i == 12 && c.others > 0) {
        f->Capacity = c.others - 500;  // the consumed units and the least recent others go
        f->TrimBuffers();
        ASSERT_LE(f->CachedCount(), c.others - 500);
      }
      TBuffer* b = Get(*f, list[k], 1, true);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(b->BufferNo, list[k]);
      EXPECT_EQ(b->Data()[4], k == 10 ? 2 : 1) << list[k];
      f->ReleaseBuffer(b);
      ASSERT_LE(f->CachedCount(), std::max(f->Capacity, c.capacity));
    }
    if (c.misses > 0) {
      EXPECT_EQ(cursor.Refreshes, c.misses);
    }
    cursor.AheadList.clear();
  }
}

// The scattered units come in before the wanted one is taken: it is the most recent, and a
// cache too small for the list drops the others first.
TEST_P(BufferCacheTest, ScatteredReadAheadLeavesTheWantedUnitMostRecent) {
  auto f = Filled(600);
  f->Capacity = 4;
  f->ReadAheadSetting = 16;
  f->ResetCache();
  cursor.AheadList = {300, 10, 100, 200, 400, 500};
  f->ReleaseBuffer(Get(*f, 300, 1, true));
  const std::set<uint32_t> cached = Cached(*f, 600);
  EXPECT_EQ(cached.size(), 4u);
  EXPECT_TRUE(cached.count(300));
  EXPECT_EQ(Version(*f, 300), 1);
  cursor.AheadList.clear();
  f->ReleaseBuffer(Get(*f, 7));
  f->ReleaseBuffer(Get(*f, 8));
  f->ReleaseBuffer(Get(*f, 9));
  EXPECT_EQ(Cached(*f, 600), (std::set<uint32_t>{7, 8, 9, 300}));
}

// A file held whole (read again and again in no order, as a join's inner table is): its first
// miss reads every unit in one read and the cache keeps them all, whatever its limit, while a
// changed unit keeps its contents; holds nest, a header read keeps them, and the last release
// brings the cache back within its limit without writing anything. A larger file is not held.
TEST_P(BufferCacheTest, AHeldFileIsReadWholeOnceAndKeptUntilReleased) {
  constexpr uint32_t units = 50;
  auto f = Filled(units);
  f->Capacity = 4;
  f->ResetCache();
  EXPECT_FALSE(f->HoldWholeFile(units * Unit - 1));
  EXPECT_EQ(f->CacheLimit(), 4u);
  Put(*f, 7, 2);
  ASSERT_TRUE(f->HoldWholeFile(units * Unit));
  ASSERT_TRUE(f->HoldWholeFile(units * Unit));
  const uint64_t reads = f->GetCacheCounts().Reads;
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t i = 0; i < units; ++i) {
      const uint32_t n = 1 + (i * 17) % units;
      EXPECT_EQ(Version(*f, n), n == 7 ? 2 : 1) << n;
    }
  EXPECT_EQ(f->GetCacheCounts().Reads - reads, 1u) << "the whole file in one read";
  EXPECT_EQ(f->CachedCount(), units);
  f->ResetCache();
  EXPECT_EQ(f->CacheLimit(), units);

  table.Writes = 0;
  f->ReleaseWholeFile();
  EXPECT_EQ(f->CachedCount(), units) << "one hold is left";
  f->ReleaseWholeFile();
  f->ReleaseWholeFile();  // one too many: nothing
  EXPECT_EQ(table.Writes, 0);
  EXPECT_EQ(f->CacheLimit(), 4u);
  EXPECT_EQ(f->CachedCount(), 4u);
  EXPECT_EQ(Cached(*f, units).count(7), 1u) << "a changed unit is never dropped unwritten";
  EXPECT_EQ(StoredVersion(*f, 7), 1);
  EXPECT_TRUE(f->FlushBuffers());
  EXPECT_EQ(StoredVersion(*f, 7), 2);
}

// Short units cost more in buffer objects than in bytes: a file of very many is not held whole,
// however few bytes it has.
TEST_P(BufferCacheTest, AFileOfVeryManyUnitsIsNotHeldWhole) {
  constexpr uint32_t units = 32769;
  auto f = NewFile();
  f->Create();
  for (uint32_t n = 1; n <= units; ++n) {
    TBuffer* b = Get(*f, n);
    f->ReleaseBuffer(b);
  }
  f->FlushBuffers();
  EXPECT_FALSE(f->HoldWholeFile(uint64_t{units} * Unit));
  EXPECT_EQ(f->CacheLimit(), f->Capacity);
}

TEST_P(BufferCacheTest, TheWantedUnitIsTheMostRecent) {
  auto f = Filled(20);
  f->Capacity = 4;
  f->ResetCache();
  cursor.Ahead = 4;
  f->ReleaseBuffer(Get(*f, 5, 1, true));  // 8, 7, 6 come in first, 5 last
  f->ReleaseBuffer(Get(*f, 12));          // takes the place of the least recent: 8
  EXPECT_EQ(Cached(*f, 20), (std::set<uint32_t>{5, 6, 7, 12}));
}

// A pass (stepping reads with read-ahead) that is longer than the cache reuses the buffers it
// has just consumed, newest first, and leaves alone a unit found by a search; a unit that any
// other read takes is an ordinary one again.
TEST_P(BufferCacheTest, APassReusesWhatItConsumedAndKeepsSearchedUnits) {
  auto f = Stepped(8);
  f->ReleaseBuffer(Get(*f, 20));  // a search
  for (uint32_t n = 1; n <= 12; ++n) {
    TBuffer* b = Get(*f, n, 1, true);
    EXPECT_EQ(b->BufferNo, n);
    f->ReleaseBuffer(b);
  }
  EXPECT_EQ(cursor.Refreshes, 4) << "the search, then one miss per run of four";
  // The runs 5-8 and 9-12 took the units consumed last (4, then 8, 7, 6 and 3); unit 2,
  // consumed before them, the wanted units of the misses and the searched unit stayed.
  EXPECT_EQ(Cached(*f, 40), (std::set<uint32_t>{1, 2, 5, 9, 10, 11, 12, 20}));

  // Probed by plain reads (in ascending order), every cached unit is ordinary now: a stepping
  // read makes unit 1 the most recent, and misses take the least recent ones, 2 and 5.
  f->ReleaseBuffer(Get(*f, 1, 1, true));
  f->ReleaseBuffer(Get(*f, 13));
  f->ReleaseBuffer(Get(*f, 14));
  EXPECT_EQ(Cached(*f, 40), (std::set<uint32_t>{1, 9, 10, 11, 12, 13, 14, 20}));
}

// A copy of a unit is what the cache would hand out, a changed unit's contents included, and
// leaves the cache as it was: nothing placed, nothing moved in the recent-use order.
TEST_P(BufferCacheTest, ACopyOfAUnitLeavesTheCacheAsItWas) {
  auto f = Filled(10);
  f->Capacity = 3;
  f->ResetCache();
  f->ReleaseBuffer(Get(*f, 1));
  f->ReleaseBuffer(Get(*f, 2));
  Put(*f, 3, 9);  // changed, not written; least recent to most: 1, 2, 3
  std::unique_ptr<TBuffer> copy = f->NewBuffer(0);
  const uint64_t reads = f->GetCacheCounts().Reads;
  for (const auto& [n, version] : std::vector<std::pair<uint32_t, uint8_t>>{{1, 1}, {3, 9}, {5, 1}, {10, 1}}) {
    SCOPED_TRACE(n);
    f->CopyBuffer(n, *copy);
    EXPECT_EQ(copy->BufferNo, n);
    EXPECT_EQ(std::memcmp(copy->Data(), Stamp(n, version).data(), Unit), 0);
  }
  EXPECT_EQ(f->GetCacheCounts().Reads, reads + 2) << "the two uncached units, from the file";
  EXPECT_EQ(StoredVersion(*f, 3), 1) << "nothing written";
  // Had the copy of unit 1 made it recent, unit 2 would go now; had unit 5 been placed, 1 and 2.
  f->ReleaseBuffer(Get(*f, 6));
  EXPECT_EQ(Cached(*f, 10), (std::set<uint32_t>{2, 3, 6}));
  EXPECT_EQ(Raised([&] { f->CopyBuffer(0, *copy); }), VARURU_FILECORRUPT);
  EXPECT_EQ(Raised([&] { f->CopyBuffer(11, *copy); }), VARURU_READERR) << "past the end";
  EXPECT_EQ(f->GetBufferCount(), 10u);
  f->DisposeBuffer(copy);
}

// A unit the pass reads twice in a row (to test it, then to copy it) is found at the end it
// was sent to, and a held streamed unit is never reused.
TEST_P(BufferCacheTest, AConsumedUnitIsFoundAgainAndNeverReusedWhileHeld) {
  auto f = Stepped(4);
  for (uint32_t n = 1; n <= 4; ++n) {
    f->ReleaseBuffer(Get(*f, n, 1, true));
    TBuffer* again = Get(*f, n, 1, true);
    EXPECT_EQ(again->BufferNo, n);
    f->ReleaseBuffer(again);
  }
  TBuffer* held = Get(*f, 4, 1, true);  // consumed and at the least recent end, but held
  f->ReleaseBuffer(Get(*f, 5, 1, true));
  EXPECT_EQ(held->BufferNo, 4u);
  EXPECT_EQ(Version(*f, 4), 1);
  EXPECT_TRUE(Cached(*f, 40).count(4));
  f->ReleaseBuffer(held);
  EXPECT_EQ(cursor.Refreshes, 2);
}

TEST_P(BufferCacheTest, AChangedUnitInsideARunKeepsItsContents) {
  auto f = Filled(10);
  Put(*f, 5, 9);  // changed, not written
  TBuffer* held = Get(*f, 6);
  held->Data()[8] = 0x77;  // a user's change in progress
  f->FreeBuffers();
  EXPECT_EQ(held->Data()[8], 0x77) << "a held buffer outlives the cache";
  f->ReleaseBuffer(held);

  Put(*f, 5, 9);
  held = Get(*f, 6);
  held->Data()[8] = 0x77;
  cursor.Ahead = 5;
  f->ReleaseBuffer(Get(*f, 3, 1, true));  // the run 3 to 7 passes over both
  EXPECT_EQ(held->Data()[8], 0x77);
  f->ReleaseBuffer(held);
  EXPECT_EQ(Version(*f, 5), 9);
  EXPECT_EQ(StoredVersion(*f, 5), 1);
}

TEST_P(BufferCacheTest, AFullCacheGrowsInsideATransactionAndIsTrimmedBack) {
  auto f = Filled(12);
  f->Capacity = 4;
  f->Growth = 2;
  f->ResetCache();
  table.Transaction = true;
  table.Writes = 0;
  for (uint32_t n = 1; n <= 9; ++n) Put(*f, n, 3);
  EXPECT_EQ(f->CachedCount(), 9u);
  EXPECT_EQ(f->CacheLimit(), 10u) << "4, then 6, 8, 10";
  EXPECT_EQ(table.Writes, 0) << "a transaction keeps its changes in the cache";
  for (uint32_t n = 10; n <= 12; ++n) EXPECT_EQ(Version(*f, n), 1);
  EXPECT_EQ(f->CacheLimit(), 10u) << "units read in a transaction take each other's places";
  EXPECT_EQ(f->CachedCount(), 10u);

  table.Transaction = false;
  EXPECT_TRUE(f->FlushBuffers());
  f->TrimBuffers();
  EXPECT_EQ(f->CachedCount(), 4u);
  EXPECT_EQ(f->CacheLimit(), 4u);
  for (uint32_t n = 1; n <= 12; ++n) EXPECT_EQ(StoredVersion(*f, n), n <= 9 ? 3 : 1) << n;

  // Outside a transaction a cache full of changes is flushed to make room instead.
  table.Writes = 0;
  for (uint32_t n = 1; n <= 12; ++n) Put(*f, n, 4);
  EXPECT_EQ(f->CacheLimit(), 4u);
  EXPECT_GT(table.Writes, 0);
  f->FlushBuffers();
  for (uint32_t n = 1; n <= 12; ++n) EXPECT_EQ(StoredVersion(*f, n), 4) << n;
}

TEST_P(BufferCacheTest, TrimmingWritesChangesBeforeDroppingThem) {
  auto f = Filled(6);
  f->Capacity = 6;
  f->ResetCache();
  for (uint32_t n = 1; n <= 6; ++n) Put(*f, n, 5);
  f->Capacity = 2;
  f->TrimBuffers();
  EXPECT_EQ(f->CachedCount(), 2u);
  for (uint32_t n = 1; n <= 6; ++n) EXPECT_EQ(StoredVersion(*f, n), 5) << n;
}

TEST_P(BufferCacheTest, StaleUnitsAreDroppedWhenTheHeaderCounterMoves) {
  auto a = Filled(5);
  auto b = NewFile();
  b->Open();  // another session's table on the same file
  TFakeCursor cursorB;
  RefreshOnChange(cursorB, *b);
  TBuffer* x = nullptr;
  ASSERT_TRUE(b->GetBuffer(&cursorB, 0, x, 0, false, 1));
  b->ReleaseBuffer(x);
  EXPECT_EQ(x->Data()[4], 1);

  Put(*a, 1, 6);
  a->FlushBuffers();
  a->WriteHeader(true);

  // B's next miss finds the counter moved: no buffer, the cache is emptied, the caller repeats.
  EXPECT_FALSE(b->GetBuffer(&cursorB, 0, x, 0, false, 2));
  EXPECT_EQ(x, nullptr);
  EXPECT_EQ(b->CachedCount(), 0u);
  ASSERT_TRUE(b->GetBuffer(&cursorB, 0, x, 0, false, 1));
  EXPECT_EQ(x->Data()[4], 6) << "read afresh";
  b->ReleaseBuffer(x);

  // A session that detects changes at every read bracket is not asked on a miss.
  cursorB.Strict = true;
  cursorB.Refreshes = 0;
  Put(*a, 2, 6);
  a->FlushBuffers();
  a->WriteHeader(true);
  ASSERT_TRUE(b->GetBuffer(&cursorB, 0, x, 0, false, 2));
  b->ReleaseBuffer(x);
  EXPECT_EQ(cursorB.Refreshes, 0);
}

TEST_P(BufferCacheTest, Refusals) {
  auto f = Filled(3);
  std::string database;
  std::string tableName;
  EXPECT_EQ(Raised([&] { Get(*f, 0); }, &database, &tableName), VARURU_FILECORRUPT);
  EXPECT_EQ(database, "DB");
  EXPECT_EQ(tableName, "T");
  // A unit past the end is the file's read error, named as a failed header read or write
  // names it.
  EXPECT_EQ(Raised([&] { Get(*f, 6); }, &database, &tableName), VARURU_READERR) << "a unit past the end";
  EXPECT_EQ(tableName, f->GetFileName());
  table.Transaction = true;
  table.FilesWritten = true;
  EXPECT_EQ(Raised([&] { Get(*f, 6); }), VARURU_FILECORRUPT) << "a short read allowed, yet no unit";
  table.Transaction = false;

  f->NextUnit = static_cast<uint32_t>(MaxMemoryFileSize / Unit);  // a file of nearly 2 GiB
  const uint16_t code = Raised([&] { Get(*f, f->NextUnit); });
  if (GetParam())
    EXPECT_EQ(code, VARURU_TABLEFULL) << "a memory file stays below 2 GiB";
  else
    EXPECT_EQ(code, 0) << "a disk file may grow to the engine's limit";
  f->FreeBuffers();
  f->NextUnit = static_cast<uint32_t>((engine.Limits.MaxFileSize - TUnitFile::HeaderSize) / Unit) + 1;
  EXPECT_EQ(Raised([&] { Get(*f, f->NextUnit); }), VARURU_TABLEFULL);
}

// A unit class whose image may be refused, as an index page with an impossible count is.
class TPickyBuffer : public TBuffer {
 public:
  using TBuffer::TBuffer;
  void LoadImage(const uint8_t* image, size_t length) override {
    if (length > 4 && image[4] == 0xEE) RaiseError(Owner->Engine(), VARURU_INDEXCORRUPT);
    TBuffer::LoadImage(image, length);
  }
};

TEST_P(BufferCacheTest, ARefusedImageIsNotKept) {
  {
    auto f = NewFile();
    f->Create();
    Put(*f, 1, 1);
    Put(*f, 2, 0xEE);
    Put(*f, 3, 1);
    f->FlushBuffers();
    f->WriteHeader(true);
  }
  auto f = NewFile();
  f->MakeBuffer = [](TBufferedFile* owner) { return std::make_unique<TPickyBuffer>(owner); };
  f->Open();
  cursor.Ahead = 3;
  EXPECT_EQ(Raised([&] { Get(*f, 1, 1, true); }), VARURU_INDEXCORRUPT);
  EXPECT_EQ(Cached(*f, 3), (std::set<uint32_t>{3})) << "the unit read before the refused one stays";
  EXPECT_EQ(Raised([&] { Get(*f, 2); }), VARURU_INDEXCORRUPT) << "refused again, never served from the cache";
  EXPECT_EQ(Version(*f, 1), 1);
}

// A unit class whose memory form depends on what the reader asks for, as an index page's
// key size comes from the caller's index: byte 5 holds the arg of the read that made it.
class TArgBuffer : public TBuffer {
 public:
  using TBuffer::TBuffer;
  void Clear(uint8_t arg) override {
    TBuffer::Clear(arg);
    Arg = arg;
  }
  void LoadImage(const uint8_t* image, size_t length) override {
    TBuffer::LoadImage(image, length);
    if (length > 5) Data()[5] = Arg;
  }
  uint8_t Arg = 0;
};

// Single-unit misses that keep coming read the file in chunks: each unit still comes as its own
// bytes, unpacked for the read that asked, and no chunk outlives a change of the file.
TEST_P(BufferCacheTest, AMissWindowServesEachUnitCurrentAndForItsReader) {
  auto a = Filled(300);
  auto b = NewFile();
  b->MissWindow = 128u << 10;
  b->Capacity = 4;
  b->MakeBuffer = [](TBufferedFile* owner) { return std::make_unique<TArgBuffer>(owner); };
  b->Open();  // another session's table on the same file
  TFakeCursor cursorB;
  RefreshOnChange(cursorB, *b);
  // Unit n through b for reader arg: its version, -1 for another unit's bytes or another
  // reader's form, 0 when the read found the table changed (the caller repeats).
  const auto versionB = [&](uint32_t n, uint8_t arg) {
    TBuffer* x = nullptr;
    if (!b->GetBuffer(&cursorB, arg, x, 0, false, n)) return 0;
    std::vector<uint8_t> expected = Stamp(n, x->Data()[4]);
    expected[5] = arg;
    const int v = std::memcmp(x->Data(), expected.data(), Unit) == 0 ? x->Data()[4] : -1;
    b->ReleaseBuffer(x);
    return v;
  };
  // Forward, backward and far apart, two readers in turn: the first misses read alone, then
  // one chunk serves the rest.
  const uint32_t order[] = {7, 8, 9, 10, 11, 12, 300, 299, 150, 1, 151, 2, 77, 76, 200};
  uint8_t arg = 1;
  for (const uint32_t n : order) {
    EXPECT_EQ(versionB(n, arg), 1) << n;
    arg = arg == 1 ? 2 : 1;
  }
  EXPECT_EQ(b->GetCacheCounts().Reads, 4u) << "three misses alone, then one chunk";

  // Another session's change: found at the next miss, after which no unit comes from the
  // chunk read before it.
  Put(*a, 120, 7);
  Put(*a, 13, 7);
  a->FlushBuffers();
  a->WriteHeader(true);
  EXPECT_EQ(versionB(120, 1), 0);
  EXPECT_EQ(versionB(120, 1), 7);
  EXPECT_EQ(versionB(13, 2), 7);
  EXPECT_EQ(versionB(14, 2), 1);

  // A session that detects changes at its read brackets: the bracket's drop ends the chunk.
  cursorB.Strict = true;
  Put(*a, 121, 8);
  a->FlushBuffers();
  a->WriteHeader(true);
  ASSERT_TRUE(b->RefreshHeader());
  b->FreeBuffers();
  for (const uint32_t n : {122u, 123u, 124u, 125u}) EXPECT_EQ(versionB(n, 1), 1);
  EXPECT_EQ(versionB(121, 1), 8);

  // Its own write: the unit written, pushed out of the small cache, comes back as written.
  cursorB.Strict = false;
  a.reset();
  TBuffer* x = nullptr;
  ASSERT_TRUE(b->GetBuffer(&cursorB, 1, x, 0, false, 130));
  const std::vector<uint8_t> nine = Stamp(130, 9);
  x->SetData(nine.data(), nine.size());
  b->ReleaseBuffer(x);
  b->FlushBuffers();
  for (const uint32_t n : {131u, 132u, 133u, 134u, 135u}) EXPECT_EQ(versionB(n, 1), 1);
  EXPECT_EQ(versionB(130, 1), 9);

  // In a transaction every miss reads its unit itself (it keeps the bytes read as an undo image).
  table.Transaction = true;
  const uint64_t reads = b->GetCacheCounts().Reads;
  for (const uint32_t n : {40u, 41u, 42u}) EXPECT_EQ(versionB(n, 1), 1);
  EXPECT_EQ(b->GetCacheCounts().Reads, reads + 3);
  table.Transaction = false;
}

// Misses scattered over a file larger than a window (one row by key, again and again) read
// their units alone however many come; misses that then keep falling near each other read a
// chunk as before, also when two places of the file take turns (two indexes of one file).
TEST_P(BufferCacheTest, AMissWindowWaitsForMissesNearEachOther) {
  const uint32_t r = (128u << 10) / Unit;  // units a window holds
  Filled(8 * r);
  auto f = NewFile();
  f->MissWindow = 128u << 10;
  f->Capacity = 4;
  f->Open();
  const auto readsOf = [&](std::initializer_list<uint32_t> units) {
    const TBufferedFile::TCacheCounts before = f->GetCacheCounts();
    for (const uint32_t n : units) EXPECT_EQ(Version(*f, n), 1) << n;
    const TBufferedFile::TCacheCounts after = f->GetCacheCounts();
    return std::pair{after.Reads - before.Reads, after.BytesRead - before.BytesRead};
  };
  constexpr uint64_t Chunk = 128u << 10;
  // Each at least a window away from the two misses before it.
  EXPECT_EQ(readsOf({1, 2 * r, 4 * r, 6 * r, 8 * r, 3 * r, 5 * r + r / 2}), std::pair(7ul, 7ul * Unit))
      << "each scattered miss read alone";
  EXPECT_EQ(readsOf({r - 5, r - 3, r - 1, r + 1, r + 2, r + 5}), std::pair(4ul, 3ul * Unit + Chunk))
      << "three near misses alone, then one chunk serves the rest";
  EXPECT_EQ(readsOf({6 * r + 1, 3 * r + 1, 6 * r + 3, 3 * r + 3}), std::pair(4ul, 4ul * Unit));
  EXPECT_EQ(readsOf({6 * r + 5}), std::pair(1ul, Chunk)) << "two places in turn, each miss near the one before last";
}

TEST_P(BufferCacheTest, AFailedWriteLeavesTheUnitsChanged) {
  if (GetParam()) GTEST_SKIP() << "memory files have no read-only handles";
  Filled(2);
  auto f = NewFile();
  f->ReadOnly = true;
  f->Open();
  Put(*f, 1, 8);
  EXPECT_EQ(Raised([&] { f->FlushBuffers(); }), VARURU_WRITEERR);
  EXPECT_EQ(Raised([&] { f->FlushBuffers(); }), VARURU_WRITEERR) << "still waiting to be written";
  EXPECT_EQ(Version(*f, 1), 8);
  f->FreeBuffers();
}

// The undo image of a unit read inside the transaction of a journaled file comes from the
// copy taken at its read, not from the file; the file's bytes are changed here behind the
// cache's back (which the change lock rules out in real use) to tell the two apart. Units read
// outside a transaction or not read at all, the unit's own write, a drop of the cache and the
// transaction's end all leave the file to be read.
TEST_P(BufferCacheTest, UndoImagesComeFromUnitsReadInTheTransaction) {
  auto f = Filled(8);
  f->TrackWrittenUnits(true);
  auto behind = [&](uint32_t n, uint8_t v) { WriteBehind(*f, n, v); };
  auto undo = [&](uint32_t first, uint32_t count) { return UndoVersions(*f, first, count); };
  EXPECT_EQ(Version(*f, 7), 1) << "read before the transaction: no copy";
  table.Transaction = true;
  for (uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(Version(*f, n), 1);
  for (uint32_t n = 1; n <= 8; ++n) behind(n, 5);
  EXPECT_EQ(undo(1, 1), std::vector<int>{1});
  EXPECT_EQ(undo(2, 3), (std::vector<int>{1, 1, 1})) << "a run of copied units";
  EXPECT_EQ(undo(4, 2), (std::vector<int>{5, 5})) << "unit 5 has no copy: the run is read";
  EXPECT_EQ(undo(7, 1), std::vector<int>{5});
  EXPECT_EQ(undo(8, 1), std::vector<int>{5}) << "never read";

  Put(*f, 2, 6);
  f->FlushBuffers();
  EXPECT_EQ(undo(2, 1), std::vector<int>{6}) << "written: the copy went before the write";
  EXPECT_EQ(undo(1, 1), std::vector<int>{1});
  f->FreeBuffers();
  EXPECT_EQ(undo(1, 1), std::vector<int>{5}) << "dropped with the cache";

  EXPECT_EQ(Version(*f, 3), 5);
  behind(3, 7);
  EXPECT_EQ(undo(3, 1), std::vector<int>{5});
  table.Transaction = false;
  f->FlushBuffers();
  EXPECT_EQ(undo(3, 1), std::vector<int>{7}) << "the commit's flush forgets every copy";
  f->FreeBuffers();
  EXPECT_EQ(Version(*f, 4), 5);
  behind(4, 8);
  EXPECT_EQ(undo(4, 1), std::vector<int>{8}) << "read outside a transaction: no copy";

  table.Transaction = true;
  f->TrackWrittenUnits(false);
  f->FreeBuffers();
  EXPECT_EQ(Version(*f, 4), 8);
  behind(4, 9);
  EXPECT_EQ(undo(4, 1), std::vector<int>{9}) << "a file without a journal keeps no copies";
  table.Transaction = false;
}

// A write bracket that took the change lock itself keeps copies of the units it reads as a
// transaction does: its change's journal takes them from memory. Once the bracket ends, a unit
// read is read without a copy again, and the flush that ends the change keeps only the copies
// of what it wrote.
TEST_P(BufferCacheTest, UndoImagesComeFromUnitsReadInAWriteBracket) {
  auto f = Filled(6);
  f->TrackWrittenUnits(true);
  table.WriteBracket = true;
  EXPECT_EQ(Version(*f, 1), 1);
  EXPECT_EQ(Version(*f, 2), 1);
  for (uint32_t n = 1; n <= 6; ++n) WriteBehind(*f, n, 5);
  EXPECT_EQ(UndoVersions(*f, 1, 2), (std::vector<int>{1, 1})) << "read in the bracket: the copies";
  EXPECT_EQ(UndoVersions(*f, 3, 1), std::vector<int>{5}) << "never read";
  Put(*f, 1, 6);
  f->FlushBuffers();
  table.WriteBracket = false;
  EXPECT_EQ(UndoVersions(*f, 1, 1), std::vector<int>{6}) << "written: the bytes written";
  EXPECT_EQ(UndoVersions(*f, 2, 1), std::vector<int>{5}) << "the flush ending the change forgets what was read";
  f->FreeBuffers();
  EXPECT_EQ(Version(*f, 4), 5);
  WriteBehind(*f, 4, 8);
  EXPECT_EQ(UndoVersions(*f, 4, 1), std::vector<int>{8}) << "read outside a bracket: no copy";
}

// The header's copy is the last header read. A drop of the cache right after that read, under
// the same lock (FreeBuffers(true): the change just found), keeps it; any other drop, a write
// of the file, or a read since, leaves the header to be read from the file.
TEST_P(BufferCacheTest, TheHeadersCopySurvivesOnlyTheDropThatFollowsItsRead) {
  struct Case {
    const char* Name;
    std::function<void(TUnitFile&)> AfterRead;
    bool FromCopy;
  };
  const std::vector<Case> cases = {
      {"nothing", [](TUnitFile&) {}, true},
      {"the drop after the read", [](TUnitFile& f) { f.FreeBuffers(true); }, true},
      {"another drop", [](TUnitFile& f) { f.FreeBuffers(); }, false},
      {"a write of the file", [this](TUnitFile& f) { WriteBehind(f, 2, 3); }, false},
      {"a drop after a write",
       [this](TUnitFile& f) {
         WriteBehind(f, 2, 3);
         f.FreeBuffers(true);
       },
       false},
  };
  auto f = Filled(2);
  f->TrackWrittenUnits(true);
  auto other = NewFile();  // another writer's handle: its writes leave f's stamp as it is
  other->Open();
  std::vector<uint8_t> header(TUnitFile::HeaderSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    header.assign(header.size(), 0x11);
    f->WriteAt(0, header.data(), static_cast<uint32_t>(header.size()));
    ASSERT_EQ(f->ReadAt(0, header.data(), static_cast<uint32_t>(header.size()), true), header.size());
    f->NoteHeaderRead(header.data(), static_cast<uint32_t>(header.size()));
    c.AfterRead(*f);
    f->KeepHeaderUndoImage();
    std::vector<uint8_t> changed(header.size(), 0x22);
    other->WriteAt(0, changed.data(), static_cast<uint32_t>(changed.size()));  // behind the copy's back
    std::vector<uint8_t> undo(header.size());
    f->ReadUndoImage(0, undo.data(), static_cast<uint32_t>(undo.size()));
    EXPECT_EQ(undo[0], c.FromCopy ? 0x11 : 0x22);
  }
}

// A transaction that changes more units than a small cache holds keeps a copy of each one it
// read: the cache grows for them, and the commit takes every image from memory.
TEST_P(BufferCacheTest, UndoImagesOutgrowASmallCache) {
  auto f = Filled(8);
  f->Capacity = 2;
  f->ResetCache();
  f->TrackWrittenUnits(true);
  table.Transaction = true;
  for (uint32_t n = 1; n <= 6; ++n) Put(*f, n, 2);
  for (uint32_t n = 1; n <= 6; ++n) WriteBehind(*f, n, 5);
  EXPECT_EQ(UndoVersions(*f, 1, 6), std::vector<int>(6, 1));
  table.Transaction = false;
  f->FreeBuffers();
}

// The units a commit writes keep the bytes written as their copies, for the next change of
// the same units; a rollback, which puts the file back under them, drops them.
TEST_P(BufferCacheTest, UnitsACommitWroteKeepTheirBytesAsUndoImages) {
  auto f = Filled(4);
  f->TrackWrittenUnits(true);
  table.Transaction = true;
  Put(*f, 2, 6);
  EXPECT_EQ(Version(*f, 3), 1);
  table.Transaction = false;
  f->FlushBuffers();
  WriteBehind(*f, 2, 7);
  WriteBehind(*f, 3, 7);
  EXPECT_EQ(UndoVersions(*f, 2, 1), std::vector<int>{6}) << "written by the commit";
  EXPECT_EQ(UndoVersions(*f, 3, 1), std::vector<int>{7}) << "only read: forgotten at the commit";
  f->DropUndoImages();
  EXPECT_EQ(UndoVersions(*f, 2, 1), std::vector<int>{7});
  f->FreeBuffers();
}

// Copies forgotten (a unit leaving a small cache, the commit's end) hold later units: round
// after round, each unit's copy is the bytes that unit held, never those another unit's copy
// held in the same memory before.
TEST_P(BufferCacheTest, ReusedUndoImagesHoldTheirOwnUnit) {
  auto f = Filled(8);
  f->Capacity = 2;
  f->ResetCache();
  f->TrackWrittenUnits(true);
  std::vector<int> stored(9, 1);  // by unit number
  for (uint8_t round = 0; round < 8; ++round) {
    // Two units the last round did not touch: read from the file, each keeps a copy.
    const uint32_t a = 2u * round % 8 + 1, b = a + 1;
    table.Transaction = true;
    EXPECT_EQ(Version(*f, a), stored[a]);
    EXPECT_EQ(Version(*f, b), stored[b]);
    Put(*f, a, static_cast<uint8_t>(20 + round));
    // Behind the cache's back: a copy still gives the old bytes, the file the new ones.
    WriteBehind(*f, a, 99);
    WriteBehind(*f, b, 99);
    EXPECT_EQ(UndoVersions(*f, a, 2), (std::vector<int>{stored[a], stored[b]})) << "round " << int{round};
    WriteBehind(*f, a, static_cast<uint8_t>(stored[a]));
    WriteBehind(*f, b, static_cast<uint8_t>(stored[b]));
    table.Transaction = false;
    f->FlushBuffers();
    stored[a] = 20 + round;
    WriteBehind(*f, a, 98);
    EXPECT_EQ(UndoVersions(*f, a, 1), std::vector<int>{stored[a]}) << "written by the commit, round " << int{round};
    WriteBehind(*f, a, static_cast<uint8_t>(stored[a]));
  }
  f->FreeBuffers();
}

TEST_P(BufferCacheTest, EmptyFileKeepsOnlyTheHeader) {
  auto f = Filled(4);
  table.Writes = 0;
  f->FreeBuffers();
  f->EmptyFile();
  EXPECT_EQ(f->GetSize(), TUnitFile::HeaderSize);
  EXPECT_EQ(f->GetBufferCount(), 0u);
  EXPECT_EQ(table.Writes, 1);
  Put(*f, 1, 2);
  f->FlushBuffers();
  EXPECT_EQ(StoredVersion(*f, 1), 2);
}

TEST_P(BufferCacheTest, ScratchBuffersAreRecycled) {
  auto f = Filled(1);
  std::unique_ptr<TBuffer> a = f->NewBuffer(0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Size(), Unit);
  EXPECT_EQ(a->Allocated(), 64u) << "memory in steps of the allocation block";
  a->Data()[0] = 1;
  a->Modified = true;
  TBuffer* raw = a.get();
  f->DisposeBuffer(a);
  EXPECT_EQ(a, nullptr);
  std::unique_ptr<TBuffer> b = f->NewBuffer(0);
  EXPECT_EQ(b.get(), raw) << "the same object again";
  EXPECT_EQ(b->Data()[0], 0) << "cleared";
  EXPECT_FALSE(b->Modified);
  b->SetSize(100);
  EXPECT_EQ(b->Allocated(), 128u);
  f->DisposeBuffer(b);
}

// While the cache fills, its new buffers' memory comes from the pool a batch at a time; what a
// batch leaves unused goes back when the cache is emptied, when it is trimmed and when the file
// goes, and a cache already full takes its scratch buffers one at a time.
TEST_P(BufferCacheTest, MemoryTakenAheadForNewBuffersIsGivenBack) {
  constexpr uint32_t big = 3900;  // sixteen to a block: one batch spans four blocks
  const size_t before = BufferMemoryBlockCount();
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    {
      auto f = NewFile(big);
      f->Capacity = 1000;
      f->Create();
      for (uint32_t n = 1; n <= 3; ++n) {
        TBuffer* b = Get(*f, n);
        ASSERT_NE(b, nullptr);
        std::memset(b->Data(), static_cast<int>(n), big);  // the whole of each unit is its own
        f->ReleaseBuffer(b);
      }
      ASSERT_EQ(f->CachedCount(), 3u);
      for (uint32_t n = 1; n <= 3; ++n) {
        TBuffer* b = Get(*f, n);
        EXPECT_EQ(b->Data()[0], n);
        EXPECT_EQ(b->Data()[big - 1], n);
        f->ReleaseBuffer(b);
      }
      EXPECT_GE(BufferMemoryBlockCount(), before + 3) << "a batch taken ahead";
      if (way == 0) {
        f->FreeBuffers();
      } else if (way == 1) {
        f->FlushBuffers();
        f->Capacity = 1;
        f->TrimBuffers();
        EXPECT_EQ(f->CachedCount(), 1u);
      }
      // The buffers themselves stay as spares (or cached) in one block; the batch's rest is back.
      if (way < 2) {
        EXPECT_LE(BufferMemoryBlockCount(), before + 2);
      }
    }
    EXPECT_LE(BufferMemoryBlockCount(), before + 1) << "one emptied block may stay for the next fill";
  }
  // A full cache: a scratch buffer takes no batch.
  auto f = NewFile(big);
  f->Capacity = 1;
  f->Create();
  TBuffer* b = Get(*f, 1);
  f->ReleaseBuffer(b);
  const size_t full = BufferMemoryBlockCount();
  std::unique_ptr<TBuffer> scratch = f->NewBuffer(0);
  EXPECT_LE(BufferMemoryBlockCount(), full + 1);
  f->DisposeBuffer(scratch);
}

// A new buffer and its data are one allocation, with the data right behind the buffer; memory
// given back by other buffers (dirty) comes out zeroed; data grown past its room moves out and
// keeps its bytes; a buffer made the ordinary way still goes back to the heap.
TEST_P(BufferCacheTest, NewBuffersHoldTheirDataAndComeZeroed) {
  auto f = Filled(1);
  std::vector<std::unique_ptr<TBuffer>> buffers;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      std::unique_ptr<TBuffer> b = f->NewBuffer(0);
      const auto* object = reinterpret_cast<const uint8_t*>(b.get());
      ASSERT_GT(b->Data(), object);
      ASSERT_LT(b->Data(), object + sizeof(TBuffer) + 64) << "the data in the same allocation";
      ASSERT_EQ(b->Size(), Unit);
      for (uint32_t k = 0; k < b->Allocated(); ++k) ASSERT_EQ(b->Data()[k], 0) << round << " byte " << k;
      std::memset(b->Data(), 0xEE, b->Allocated());
      buffers.push_back(std::move(b));
    }
    for (auto& b : buffers) f->DisposeBuffer(b);  // beyond the spares, back to the pool dirty
    buffers.clear();
  }
  std::unique_ptr<TBuffer> grown = f->NewBuffer(0);
  std::memset(grown->Data(), 0x11, grown->Size());
  grown->SetSize(1000);
  EXPECT_EQ(grown->Data()[Unit - 1], 0x11);
  EXPECT_EQ(grown->Data()[999], 0);
  grown.reset();
  auto heap = std::make_unique<TBuffer>(f.get());
  EXPECT_EQ(heap->Size(), Unit);
  EXPECT_EQ(heap->Data()[0], 0);
  heap.reset();
}

TEST_P(BufferCacheTest, ThreadsShareOneCache) {
  auto f = Filled(50);
  f->Capacity = 8;
  f->ResetCache();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      TFakeCursor own;
      own.Ahead = 3;
      uint32_t x = 12345u + static_cast<uint32_t>(t);
      for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        const uint32_t n = 1 + (x >> 8) % 50;
        TBuffer* b = nullptr;
        if (!f->GetBuffer(&own, 0, b, static_cast<uint8_t>(i % 3), true, n)) continue;
        if (std::memcmp(b->Data(), Stamp(n, 1).data(), Unit) != 0) ++wrong;
        f->ReleaseBuffer(b);
        if (i % 500 == 0) f->TrimBuffers();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(f->CachedCount(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Files, BufferCacheTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

// The cache at its smallest (one unit) and large (thousands of units), on disk files: its
// eviction order, its write-back under pressure and its change detection must not depend on how
// many units it holds.
class CacheSizeTest : public TCacheFixture, public ::testing::WithParamInterface<uint32_t> {
 protected:
  bool InMemoryFiles() const override { return false; }

  // A file of Units() units of version 1, opened with a cache of GetParam() units.
  std::unique_ptr<TUnitFile> Sized() {
    auto f = Filled(Units());
    f->Capacity = GetParam();
    f->ReadAheadSetting = GetParam();
    f->ResetCache();
    return f;
  }
  uint32_t Units() const { return GetParam() * 3 + 5; }
  // Another process gives every unit of the file version v, writes it and its header.
  static void StampAllInAnotherProcess(const std::string& name, uint8_t v) {
    ostest::Child writer([&](ostest::Child&) {
      TDataEngine own;
      own.StartEngine();
      TFakeTable ownTable;
      TUnitFile g(&own, &ownTable, Unit);
      g.FileName = name;
      g.Open();
      for (uint32_t n = 1; n <= g.GetBufferCount(); ++n) {
        TBuffer* b = nullptr;
        if (!g.GetBuffer(nullptr, 0, b, 0, false, n)) _exit(1);
        b->SetData(Stamp(n, v).data(), Unit);
        g.ReleaseBuffer(b);
      }
      g.FlushBuffers();
      g.WriteHeader(true);
    });
    ASSERT_EQ(writer.Wait(), 0);
  }
};

TEST_P(CacheSizeTest, TheLeastRecentlyUsedUnitGoesFirst) {
  const uint32_t c = GetParam();
  auto f = Sized();
  for (uint32_t n = 1; n <= c; ++n) EXPECT_EQ(Version(*f, n), 1);
  EXPECT_EQ(Version(*f, 1), 1);  // unit 1 becomes the most recent
  EXPECT_EQ(Version(*f, c + 1), 1);
  EXPECT_EQ(f->CachedCount(), c);
  std::set<uint32_t> expected{c + 1};
  if (c > 1) {
    expected.insert(1);
    for (uint32_t n = 3; n <= c; ++n) expected.insert(n);  // unit 2 was the oldest
  }
  EXPECT_EQ(Cached(*f, c + 1), expected);

  // A unit in use stays through any number of misses (a cache of one unit grows to hold
  // another beside it) and is trimmed like the rest once released.
  TBuffer* held = Get(*f, Units());
  for (uint32_t n = 1; n < Units(); ++n) EXPECT_EQ(Version(*f, n), 1) << n;
  EXPECT_EQ(held->BufferNo, Units());
  EXPECT_EQ(Cached(*f, Units()).count(Units()), 1u);
  f->ReleaseBuffer(held);
  f->TrimBuffers();
  EXPECT_EQ(f->CachedCount(), c);
}

TEST_P(CacheSizeTest, ChangesSurviveManyMisses) {
  auto f = Sized();
  // Every third unit changed, more of them than the cache holds, then all read in orders that
  // miss at nearly every step.
  table.Writes = 0;
  for (uint32_t n = 1; n <= Units(); n += 3) Put(*f, n, 2);
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t i = 0; i < Units(); ++i) {
      const uint32_t n = pass == 0 ? Units() - i : 1 + (i * 7919u) % Units();
      EXPECT_EQ(Version(*f, n), n % 3 == 1 ? 2 : 1) << n;
    }
  EXPECT_GT(table.Writes, 0) << "written back to make room";
  EXPECT_LE(f->CachedCount(), GetParam());
  f->FlushBuffers();
  for (uint32_t n = 1; n <= Units(); ++n) EXPECT_EQ(StoredVersion(*f, n), n % 3 == 1 ? 2 : 1) << n;
}

TEST_P(CacheSizeTest, AnotherProcessesWriteIsSeenAtTheNextMiss) {
  const uint32_t c = GetParam();
  auto f = Sized();
  cursor.Refresh = [&] {
    if (!f->RefreshHeader()) return false;
    f->FreeBuffers();
    return true;
  };
  for (uint32_t n = 1; n <= c; ++n) EXPECT_EQ(Version(*f, n), 1);

  StampAllInAnotherProcess(f->FileName, 3);

  EXPECT_EQ(Version(*f, c), 1) << "a cached unit is served until a miss asks";
  TBuffer* b = nullptr;
  EXPECT_FALSE(f->GetBuffer(&cursor, 0, b, 0, false, c + 1)) << "the miss finds the table changed";
  EXPECT_EQ(f->CachedCount(), 0u);
  for (uint32_t n = 1; n <= Units(); ++n) EXPECT_EQ(Version(*f, n), 3) << n;
}

// A stepping reader with its own run: the units it passes over stay out of the cache and those
// the cache holds stay there, a unit the cache holds changed wins over the run's copy wherever
// it falls in the runs, and a write of the file or a drop of the cache (another process's
// change found) makes the run be read again.
TEST_P(CacheSizeTest, AReadersRunKeepsOutOfTheCacheAndYieldsToEveryChange) {
  const uint32_t c = GetParam();
  auto f = Sized();
  cursor.Ahead = Units();
  TUnitRun run;
  // The version of unit n as a forward step with the run gives it.
  auto stepped = [&](uint32_t n) {
    TBuffer* b = nullptr;
    if (!f->GetBuffer(&cursor, 0, b, 1, true, n, &run)) return -3;
    const int v = std::memcmp(b->Data(), Stamp(n, b->Data()[4]).data(), Unit) == 0 ? b->Data()[4] : -1;
    f->ReleaseBuffer(b);
    return v;
  };
  std::set<uint32_t> held;
  for (uint32_t n = 3; n <= Units(); n += 89) {
    EXPECT_EQ(Version(*f, n), 1);  // cached as the file has it
    held.insert(n);
  }
  for (uint32_t n = 5; n <= Units(); n += 97) {
    Put(*f, n, 2);  // changed in the cache only (a cache of one unit writes the one before)
    held.insert(n);
  }
  for (uint32_t n = 1; n <= Units(); ++n) ASSERT_EQ(stepped(n), n >= 5 && (n - 5) % 97 == 0 ? 2 : 1) << n;
  // With a cache of one unit the read-ahead limit allows no run: the cache reads as before.
  if (c > 1) {
    EXPECT_EQ(Cached(*f, Units()), held) << "units passed over are not cached, cached ones stay";
  }
  f->FlushBuffers();

  ASSERT_EQ(stepped(1), 1);
  Put(*f, 3, 2);  // changed in the cache only
  EXPECT_EQ(stepped(2), 1);
  EXPECT_EQ(stepped(3), 2) << "the cache's changed copy wins";
  f->FlushBuffers();
  EXPECT_EQ(StoredVersion(*f, 3), 2);
  EXPECT_EQ(stepped(3), 2);
  EXPECT_EQ(stepped(4), 1);

  StampAllInAnotherProcess(f->FileName, 3);
  // What the table does when a bracket finds the change.
  ASSERT_TRUE(f->RefreshHeader());
  f->FreeBuffers();
  for (uint32_t n = 5; n <= Units(); ++n) ASSERT_EQ(stepped(n), 3) << n;
}

uint32_t FailEveryWrite(void*, uint64_t, size_t, int64_t) { return os::ERROR_DISK_FULL; }

TEST_P(CacheSizeTest, AFailedFlushKeepsItsUnits) {
  const uint32_t c = GetParam();
  auto f = Sized();
  for (uint32_t n = 1; n <= c; ++n) Put(*f, n, 4);
  os::SetWriteFaultHook(FailEveryWrite, nullptr);
  EXPECT_EQ(Raised([&] { f->FlushBuffers(); }), VARURU_WRITEERR);
  // A miss in a cache full of changes must flush to make room: it fails the same way.
  EXPECT_EQ(Raised([&] { Version(*f, c + 1); }), VARURU_WRITEERR);
  os::SetWriteFaultHook(nullptr, nullptr);
  EXPECT_EQ(f->CachedCount(), c) << "nothing dropped";
  for (uint32_t n = 1; n <= c; ++n) EXPECT_EQ(StoredVersion(*f, n), 1) << n;
  for (uint32_t n = 1; n <= Units(); ++n) EXPECT_EQ(Version(*f, n), n <= c ? 4 : 1) << n;
  f->FlushBuffers();
  for (uint32_t n = 1; n <= Units(); ++n) EXPECT_EQ(StoredVersion(*f, n), n <= c ? 4 : 1) << n;
}

INSTANTIATE_TEST_SUITE_P(Sizes, CacheSizeTest, ::testing::Values(1u, 4096u),
                         [](const auto& info) { return info.param == 1 ? "OneUnit" : "Thousands"; });

// The hash table against a set: runs of neighbouring numbers (which share groups of entries)
// and scattered ones, added and dropped in many orders, through growth and shrinking.
TEST(BufferIndexTest, FindsWhatWasAddedAndNothingElse) {
  TDataEngine engine;
  TFakeTable table;
  TUnitFile file(&engine, &table, Unit);
  std::vector<std::unique_ptr<TBuffer>> buffers;
  std::map<uint32_t, TBuffer*> present;
  TBufferIndex index;
  uint32_t seed = 12345;
  auto random = [&] { return seed = seed * 1103515245u + 12345u; };
  auto add = [&](uint32_t n) {
    if (n == 0 || present.count(n)) return;
    buffers.push_back(std::make_unique<TBuffer>(&file));
    buffers.back()->BufferNo = n;
    index.Insert(buffers.back().get());
    present[n] = buffers.back().get();
  };
  auto check = [&](uint32_t upTo) {
    for (uint32_t n = 1; n <= upTo; ++n) {
      const auto it = present.find(n);
      ASSERT_EQ(index.Find(n), it == present.end() ? nullptr : it->second) << n;
    }
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    if (round == 2) index.Reserve(20000);  // sized ahead with entries in it: none is lost
    for (uint32_t run = 0; run < 40; ++run) {
      const uint32_t first = 1 + random() % 5000;
      for (uint32_t n = first; n < first + 1 + random() % 300; ++n) add(n);
      add(1 + random() % 5000);
    }
    check(5400);
    // Drop most: every other run of seven, and then some at random.
    std::vector<uint32_t> numbers;
    for (const auto& [n, b] : present) numbers.push_back(n);
    for (uint32_t n : numbers)
      if ((n / 7) % 2 == 0 || random() % 5 == 0) {
        index.Erase(n);
        present.erase(n);
      }
    index.Erase(0);
    index.Erase(6000);  // absent: nothing happens
    check(5400);
    index.Fit();  // the table shrinks to what is left
    check(5400);
  }
  index.Clear();
  EXPECT_EQ(index.Find(present.begin()->first), nullptr);
}

TEST(BufferCacheCapacityTest, FromTheEngineSettings) {
  struct Case {
    int32_t size, count;
    uint32_t unit, expected;
  } cases[] = {
      {32768, 8192, 128, 256}, {32768, 8192, 0, 8192}, {100, 8192, 128, 1},
      {65536, 8, 4096, 8},     {-5, -5, 16, 1},        {32768, 0, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TUnitFile::CacheCapacityFor(c.size, c.count, c.unit), c.expected) << c.size << " " << c.count << " " << c.unit;
}

}  // namespace
