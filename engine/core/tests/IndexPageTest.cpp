/*
 * Checks how a B-tree page of the index file is built in memory, packed into a fixed-size image
 * and unpacked again. The fixture creates an index file with seven differently shaped index slots;
 * its helpers make a page for a slot, fill it, save its image and load that image into a fresh
 * page. The tests compare exact bytes, keys and packed sizes along this path, then feed in damaged
 * or overfull pages and expect VARURU_INDEXCORRUPT. The last ones send pages through the file's
 * buffer cache. Entries are numbered from 1, and the caller updates the packed size around inserts
 * and deletes.
 */
#include "engine/core/IndexPage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/IndexFile.h"
#include "engine/core/tests/FakeTableFile.h"
#include "engine/core/tests/TableFileTestSupport.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using fakes::TFakeCursor;
using fakes::TFakeTable;
using tabletest::Bytes;
using tabletest::Hex;
using tabletest::Poke;
using tabletest::Raised;

using Key = std::vector<uint8_t>;

constexpr uint32_t PageSize = 1024;
// An image starts with a 13-byte header, low bytes first: page type (1), entry count (2), prior
// page (4), next page (4), packed size (2). That leaves 1011 bytes for entries, the figure behind
// the capacity checks below.
constexpr uint32_t DataSize = PageSize - 13;

// Index slots of the fixture: key size, unique, compression, no key statistics.
struct TShape {
  uint16_t keySize;
  uint8_t unique, compression, noStatistics;
};
// Tests pick a shape by its position in this table, so moving a row changes what NewPage(n, ...)
// builds and which bytes are expected.
constexpr TShape Shapes[] = {
    {5, 1, 0, 0},   // 0: the default primary index
    {8, 0, 3, 0},   // 1: not unique, both compressions
    {8, 1, 1, 0},   // 2: unique, prefix
    {8, 1, 2, 0},   // 3: unique, trailing zeros
    {12, 0, 2, 0},  // 4: not unique, trailing zeros
    {6, 1, 0, 1},   // 5: no key statistics
    {8, 1, 7, 0},   // 6: an unknown compression code (taken as none)
};
constexpr uint8_t ShapeCount = sizeof(Shapes) / sizeof(Shapes[0]);

class IndexPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.StartEngine();
    table.IndexPageSize = PageSize;
    file = std::make_unique<TIndexFile>(&engine, &table);
    file->FileName = dir / "T.idx";
    file->CreateFile();
    // The count passed is 6, yet slots 0 to 6 are filled next: slot 0, the primary index, comes on
    // top of the count.
    file->SetIndexCount(ShapeCount - 1);
    for (uint8_t n = 0; n < ShapeCount; ++n) {
      TIndexDefinition* d = file->GetIndexDefinitionPtr(n);
      d->KeySize = Shapes[n].keySize;
      d->Unique = Shapes[n].unique;
      d->Compression = Shapes[n].compression;
      d->NoKeyStatistics = Shapes[n].noStatistics;
    }
  }

  // A scratch page cleared for index n.
  std::unique_ptr<TBuffer> NewPage(uint8_t n, uint8_t type) {
    // The buffer takes key size, uniqueness and compression from the definition of slot n, so a
    // test that wants another shape must change the definition before calling this.
    std::unique_ptr<TBuffer> b = file->NewBuffer(n);
    static_cast<TPage*>(b.get())->SetPageType(type);
    return b;
  }
  static TPage& P(std::unique_ptr<TBuffer>& b) { return *static_cast<TPage*>(b.get()); }

  // Appends keys with pointers 100, 101, ... keeping the packed size as the B-tree does.
  static void Fill(TPage& p, const std::vector<Key>& keys) {
    // The position is passed by reference: InsertEntry puts the key after it and moves it to the
    // new entry. On an empty page it goes from 0 to 1, so the first pointer is 99 + 1 = 100. The
    // packed size is updated last, when the entry is in place. Nothing sorts the keys here; they
    // stay in the order given.
    for (const Key& k : keys) {
      uint32_t position = p.GetKeyCount();
      p.InsertEntry(k.data(), position);
      p.SetEntryPointer(position, 99 + position);
      p.UpdatePackedSize(position, true);
    }
  }
  std::vector<uint8_t> Image(TPage& p) {
    std::vector<uint8_t> image(PageSize);
    // SaveImage raises VARURU_INDEXCORRUPT for an overfull page, so tests of that case call it
    // directly instead of using this helper.
    p.SaveImage(image.data(), image.size());
    return image;
  }
  // The image loaded into a fresh page of index n.
  std::unique_ptr<TBuffer> Loaded(uint8_t n, const std::vector<uint8_t>& image) {
    std::unique_ptr<TBuffer> b = file->NewBuffer(n);
    // The image carries no key size or compression mode; both come from slot n. The same bytes
    // loaded for another slot are therefore read by other rules, which the damaged-image test
    // makes use of.
    b->LoadImage(image.data(), image.size());
    return b;
  }
  static std::vector<Key> Keys(TPage& p) {
    std::vector<Key> keys;
    for (uint32_t n = 1; n <= p.GetKeyCount(); ++n) keys.emplace_back(p.GetEntryKey(n), p.GetEntryKey(n) + p.KeySize);
    return keys;
  }

  // Members are destroyed in reverse order, so the index file, which was given the addresses of
  // the engine and the table, goes before both. Keep it declared after them.
  TDataEngine engine;
  ostest::ScratchDir dir;
  TFakeTable table;
  TFakeCursor cursor;
  std::unique_ptr<TIndexFile> file;
};

TEST_F(IndexPageTest, ClearTakesTheIndexDefinition) {
  auto b = NewPage(1, ptLeaf);
  EXPECT_EQ(P(b).KeySize, 8);
  EXPECT_EQ(P(b).Unique, 0);
  EXPECT_EQ(P(b).Compression, 3);
  EXPECT_EQ(P(b).GetKeyCount(), 0);
  EXPECT_EQ(b->Size(), 0u);
  // These two index numbers have no definition behind them, so their pages report key size 0 and
  // no compression.
  for (uint8_t none : {NoIndexNumber, ParamsIndexNumber}) {
    auto z = file->NewBuffer(none);
    EXPECT_EQ(P(z).KeySize, 0);
    EXPECT_EQ(P(z).Compression, 0);
  }
}

TEST_F(IndexPageTest, InnerPageImage) {
  auto b = NewPage(0, ptRootInner);
  TPage& p = P(b);
  // With key statistics an inner entry takes 5 + 4 + 4 = 13 bytes: key, page pointer, and the
  // number of keys below it. Two entries fill image bytes 13 to 38. The key counts 40 and 7 show
  // up as 28 and 07, the pointers 100 and 101 as 64 and 65.
  Fill(p, {{0x01, 0, 0, 0, 1}, {0x01, 0, 0, 0, 9}});
  p.SetEntryKeyCount(1, 40);
  p.SetEntryKeyCount(2, 7);
  p.SetPriorPage(3);
  p.SetNextPage(4);
  EXPECT_EQ(p.GetTotalKeyCount(), 47u);
  // GetKeysBefore leaves out the entry itself: before entry 2 lie only the 40 keys of entry 1.
  EXPECT_EQ(p.GetKeysBefore(2), 40u);
  EXPECT_EQ(p.GetEntryKeyCount(2), 7u);
  const std::vector<uint8_t> image = Image(p);
  EXPECT_EQ(Hex(image.data(), 13), "00 02 00 03 00 00 00 04 00 00 00 00 00");
  EXPECT_EQ(Hex(image.data() + 13, 26),
            "01 00 00 00 01 64 00 00 00 28 00 00 00 01 00 00 00 09 65 00 00 00 07 00 00 00");
  EXPECT_EQ(image[39], 0);
  EXPECT_FALSE(p.Modified);

  auto c = Loaded(0, image);
  EXPECT_EQ(Keys(P(c)), Keys(p));
  EXPECT_EQ(P(c).GetEntryPointer(2), 101u);
  EXPECT_EQ(P(c).GetEntryKeyCount(1), 40u);
  EXPECT_EQ(P(c).GetPriorPage(), 3u);
  EXPECT_EQ(P(c).GetNextPage(), 4u);
}

TEST_F(IndexPageTest, InnerPageWithoutKeyStatisticsAndLeafCounts) {
  auto b = NewPage(5, ptInner);
  TPage& p = P(b);
  Fill(p, {{1, 2, 3, 4, 5, 6}});
  p.SetEntryKeyCount(1, 9);  // no key statistics: nothing happens
  EXPECT_EQ(p.GetEntryKeyCount(1), 0u);
  EXPECT_EQ(Hex(Image(p).data() + 13, 12), "01 02 03 04 05 06 64 00 00 00 00 00");
  // Without the count field an entry is 6 + 4 = 10 bytes, so 101 fit. Below, the leaf of slot 0
  // takes 9 bytes per entry (112 fit) and its inner page 13 (77 fit).
  EXPECT_EQ(p.GetCapacity(), DataSize / (6 + 4));

  auto leaf = NewPage(0, ptLeaf);
  Fill(P(leaf), {{1, 0, 0, 0, 1}, {1, 0, 0, 0, 2}, {1, 0, 0, 0, 3}});
  // On a leaf each entry stands for one key. Setting a count has no effect, and the total is
  // simply the number of entries.
  P(leaf).SetEntryKeyCount(2, 5);
  EXPECT_EQ(P(leaf).GetEntryKeyCount(2), 1u);
  EXPECT_EQ(P(leaf).GetTotalKeyCount(), 3u);
  EXPECT_EQ(P(leaf).GetKeysBefore(3), 2u);
  EXPECT_EQ(P(leaf).GetCapacity(), DataSize / (5 + 4));
  EXPECT_EQ(Hex(Image(P(leaf)).data() + 13, 9), "01 00 00 00 01 64 00 00 00");

  auto inner = NewPage(0, ptRootInner);
  EXPECT_EQ(P(inner).GetCapacity(), DataSize / (5 + 8));
  // Asking for a pointer beyond the last entry gives 0, while GetEntryKey raises in the same
  // situation.
  EXPECT_EQ(P(inner).GetEntryPointer(1), 0u);  // an empty page
}

TEST_F(IndexPageTest, BothCompressionsOnAKeyThatIsNotUnique) {
  auto b = NewPage(1, ptRootLeaf);
  TPage& p = P(b);
  const Key first = {0x10, 0x20, 0x30, 0x40, 0x50, 0x00, 0x00, 0x07};
  const Key second = {0x10, 0x20, 0x30, 0x40, 0x50, 0xB5, 0xB6, 0xB7};  // 5 bytes shared
  // In mode 3 each entry is stored as prefix count, trailing-zero count, the remaining key bytes
  // and the 4-byte pointer. The second key drops its 5 shared bytes and keeps b5 b6 b7. The total,
  // 23, appears in the header as 17 00.
  Fill(p, {first, second});
  EXPECT_EQ(p.GetEntryPrefix(2), 5);
  EXPECT_EQ(p.GetEntryTrailing(2), 0);  // K - p below 5
  EXPECT_EQ(p.GetEntryPrefix(1), 0);
  EXPECT_EQ(p.GetEntryTrailing(1), 0);  // the zeros before the last 4 bytes: key bytes 0-3 have none
  // 2 + 8 + 4 for the first, 2 + 3 + 4 for the second.
  EXPECT_EQ(p.GetPackedSize(), 14 + 9);
  const std::vector<uint8_t> image = Image(p);
  EXPECT_EQ(Hex(image.data(), 13), "03 02 00 00 00 00 00 00 00 00 00 17 00");
  EXPECT_EQ(Hex(image.data() + 13, 23),
            "00 00 10 20 30 40 50 00 00 07 64 00 00 00 05 00 b5 b6 b7 65 00 00 00");
  auto c = Loaded(1, image);
  EXPECT_EQ(Keys(P(c)), Keys(p));
  EXPECT_EQ(P(c).GetPackedSize(), 23);
}

TEST_F(IndexPageTest, TrailingZerosOfAKeyThatIsNotUniqueKeepItsLastFourBytes) {
  auto b = NewPage(4, ptLeaf);
  TPage& p = P(b);
  const Key k = {0x41, 0x42, 0, 0, 0, 0, 0, 0, 0xDE, 0xAD, 0, 0};
  Fill(p, {k});
  // The last four bytes, de ad 00 00, are stored even though two of them are zero. Only the run
  // just before them counts, key bytes 2 to 7. The entry is then one count byte, 6 key bytes and
  // the pointer, 11 bytes in all.
  EXPECT_EQ(p.GetEntryTrailing(1), 6);
  EXPECT_EQ(p.GetPackedSize(), 1 + (12 - 6) + 4);
  EXPECT_EQ(Hex(Image(p).data() + 13, 11), "06 41 42 de ad 00 00 64 00 00 00");
  auto c = Loaded(4, Image(p));
  EXPECT_EQ(Keys(P(c)), std::vector<Key>{k});
}

// Every mode round-trips random keys, and the packed size kept by inserts and removals equals
// the one computed afresh.
TEST_F(IndexPageTest, CompressedLeavesRoundTripAndKeepTheirPackedSize) {
  // A fixed seed makes the same keys on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (uint8_t n : {1, 2, 3, 4, 6}) {
    SCOPED_TRACE(int(n));
    auto b = NewPage(n, ptLeaf);
    TPage& p = P(b);
    std::vector<Key> keys;
    for (int i = 0; i < 40; ++i) {
      Key k(p.KeySize, 0);
      const size_t used = random() % (k.size() + 1);
      for (size_t j = 0; j < used; ++j) k[j] = static_cast<uint8_t>(random() % 3);  // many shared prefixes
      if (random() % 2) k.back() = static_cast<uint8_t>(random());
      keys.push_back(k);
    }
    // A prefix is counted against the preceding entry, so sorting brings similar keys together and
    // gives long prefixes. It also lets the keys vector mirror the page entry for entry.
    // Duplicates may occur and are kept.
    std::sort(keys.begin(), keys.end());
    Fill(p, keys);
    // Take out every third entry the way the B-tree does: sizes first, then the entry.
    for (uint32_t pos = p.GetKeyCount(); pos >= 1; pos -= std::min<uint32_t>(pos, 3)) {
      // The entry must still be there when its size is taken off. Its successor is affected too,
      // because that key's prefix will be measured against a different neighbour.
      p.UpdatePackedSize(pos, false);
      // DeleteEntry may lower the position it is given: removing entry 40 of 40 leaves it at 39.
      // The copy protects the loop counter, which runs 40, 37, ... 4, 1.
      uint32_t at = pos;
      p.DeleteEntry(at);
      keys.erase(keys.begin() + (pos - 1));
      if (pos < 3) break;
    }
    const uint16_t kept = p.GetPackedSize();
    p.ComputePackedSize();
    EXPECT_EQ(p.GetPackedSize(), kept);
    auto c = Loaded(n, Image(p));
    EXPECT_EQ(Keys(P(c)), keys);
    // Slot 6 has the unknown code 7, which counts as no compression, so its loaded page reports
    // packed size 0.
    EXPECT_EQ(P(c).GetPackedSize(), n == 6 ? 0 : kept);
  }
}

// Prefix and trailing counts are single bytes: on long keys both stop at 254.
TEST_F(IndexPageTest, LongKeysCountAtMost254SharedOrZeroBytes) {
  Key a(300, 0);  // 10 bytes, then zeros
  std::fill(a.begin(), a.begin() + 10, 7);
  Key b(300, 0);  // 290 bytes, then zeros: shares 10 with a
  std::fill(b.begin(), b.begin() + 290, 7);
  Key c = b;      // shares 299 with b
  c[299] = 5;
  struct Case {
    uint8_t index, mode;
    uint16_t packed;
  } cases[] = {
      {2, 1, 305 + 295 + 51},  // p: 0, 10, 254
      {2, 2, 51 + 295 + 305},  // t: 254, 10, 0
      {2, 3, 52 + 286 + 52},   // (p, t): (0, 254), (10, 10), (254, 0)
      {1, 3, 52 + 290 + 46},   // not unique, the last 4 bytes kept: (0, 254), (10, 6), (254, 6)
  };
  for (const Case& x : cases) {
    SCOPED_TRACE(int(x.index) * 10 + x.mode);
    // The definition is changed before NewPage reads it. Packed sizes follow from 300 key bytes,
    // less prefix and zeros, plus the counts and a 4-byte pointer. In mode 1 the prefixes 0, 10
    // and 254 give 1 + 300 + 4 = 305, then 295, then 51.
    TIndexDefinition* d = file->GetIndexDefinitionPtr(x.index);
    d->KeySize = 300;
    d->Compression = x.mode;
    auto page = NewPage(x.index, ptLeaf);
    Fill(P(page), {a, b, c});
    EXPECT_EQ(P(page).GetPackedSize(), x.packed);
    auto back = Loaded(x.index, Image(P(page)));
    EXPECT_EQ(Keys(P(back)), (std::vector<Key>{a, b, c}));
    EXPECT_EQ(P(back).GetPackedSize(), x.packed);
  }
}

TEST_F(IndexPageTest, InsertAndDeletePositions) {
  auto b = NewPage(2, ptLeaf);
  TPage& p = P(b);
  Fill(p, {{1, 1, 1, 1, 1, 1, 1, 1}, {3, 3, 3, 3, 3, 3, 3, 3}});
  uint32_t position = 1;
  const Key two = {2, 2, 2, 2, 2, 2, 2, 2};
  // Inserting after position 1 makes the key entry 2 and moves the old second entry, with its
  // pointer 101, to 3. The new entry's pointer stays 0 until it is set.
  p.InsertEntry(two.data(), position);
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(p.GetKeyCount(), 3);
  EXPECT_EQ(Key(p.GetEntryKey(2), p.GetEntryKey(2) + 8), two);
  EXPECT_EQ(p.GetEntryPointer(2), 0u);
  EXPECT_EQ(p.GetEntryPointer(3), 101u);
  position = 3;
  p.DeleteEntry(position);
  EXPECT_EQ(position, 2u);  // clamped to the new count
  EXPECT_EQ(p.GetKeyCount(), 2);
  EXPECT_EQ(Raised([&] { p.GetEntryKey(3); }), VARURU_INDEXCORRUPT);
  uint32_t bad = 5;
  EXPECT_EQ(Raised([&] { p.InsertEntry(two.data(), bad); }), VARURU_INDEXCORRUPT);
  // Deleting needs a real entry, so 0 is refused, whereas InsertEntry accepts 0 as the place
  // before the first entry.
  bad = 0;
  EXPECT_EQ(Raised([&] { p.DeleteEntry(bad); }), VARURU_INDEXCORRUPT);
}

TEST_F(IndexPageTest, EmptyAndParameterPages) {
  auto e = NewPage(1, ptLeaf);
  std::vector<uint8_t> image = Image(P(e));
  EXPECT_EQ(Hex(image.data(), 13), "02 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t c) { return c == 0 || c == 2; }));

  auto b = NewPage(ParamsIndexNumber, ptParameters);
  TPage& p = P(b);
  // A parameter page has no entries. It must be sized to the full 1011 bytes before it is written
  // to, and its data goes into the image unchanged after the header.
  p.ResizeToPageSize();
  ASSERT_EQ(p.Size(), DataSize);
  for (uint32_t i = 0; i < DataSize; ++i) p.Data()[i] = static_cast<uint8_t>(i * 7 + 1);
  p.SetNextPage(12);
  image = Image(p);
  EXPECT_EQ(0, std::memcmp(image.data() + 13, p.Data(), DataSize));
  auto c = Loaded(ParamsIndexNumber, image);
  EXPECT_EQ(P(c).GetPageType(), ptParameters);
  EXPECT_EQ(P(c).GetNextPage(), 12u);
  ASSERT_EQ(c->Size(), DataSize);
  EXPECT_EQ(0, std::memcmp(c->Data(), p.Data(), DataSize));
}

TEST_F(IndexPageTest, AssignCopiesThePage) {
  auto b = NewPage(1, ptLeaf);
  Fill(P(b), {{1, 2, 3, 4, 5, 6, 7, 8}});
  b->BufferNo = 6;
  // The target starts with another key size and page type to show that Assign replaces these too,
  // not just the entries. The copy is marked as modified.
  auto c = NewPage(0, ptRootInner);
  c->Assign(*b);
  EXPECT_EQ(c->BufferNo, 6u);
  EXPECT_TRUE(c->Modified);
  EXPECT_EQ(P(c).KeySize, 8);
  EXPECT_EQ(P(c).GetPageType(), ptLeaf);
  EXPECT_EQ(Keys(P(c)), Keys(P(b)));
  EXPECT_EQ(P(c).GetPackedSize(), P(b).GetPackedSize());
}

TEST_F(IndexPageTest, OverfullPagesAreNotWritten) {
  auto b = NewPage(0, ptLeaf);
  TPage& p = P(b);
  const uint32_t capacity = p.GetCapacity();
  std::vector<Key> keys;
  // The loop includes capacity itself, so it makes 113 keys. At 9 bytes each they need 1017 of the
  // 1011 bytes; after one deletion 112 keys need 1008 and fit.
  for (uint32_t i = 0; i <= capacity; ++i) keys.push_back({1, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
  Fill(p, keys);
  EXPECT_TRUE(p.IsOverfull());
  std::vector<uint8_t> image(PageSize);
  EXPECT_EQ(Raised([&] { p.SaveImage(image.data(), image.size()); }), VARURU_INDEXCORRUPT);
  uint32_t last = p.GetKeyCount();
  p.DeleteEntry(last);
  EXPECT_FALSE(p.IsOverfull());
  EXPECT_NO_THROW(p.SaveImage(image.data(), image.size()));

  // On a compressed leaf the packed size decides.
  auto c = NewPage(2, ptLeaf);
  keys.clear();
  for (uint32_t i = 0; i < 100; ++i) {
    Key k(8);
    // The address difference is the byte's index within the key. The first byte changes by 37 from
    // key to key, so neighbours share no prefix and each entry keeps its full 13 bytes: 1300 in
    // total.
    for (auto& x : k) x = static_cast<uint8_t>(i * 37 + (&x - k.data()) * 11 + 1);
    keys.push_back(k);
  }
  Fill(P(c), keys);  // 100 x 13 bytes
  EXPECT_TRUE(P(c).IsOverfull());
}

// Images that do not hold together: each raises 8965 and nothing is read past the image.
TEST_F(IndexPageTest, DamagedImagesAreRefused) {
  // A sound compressed page to damage: index 1 (K = 8, not unique, mode 3).
  auto b = NewPage(1, ptLeaf);
  Fill(P(b), {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 9, 9, 9, 9, 9}});
  const std::vector<uint8_t> sound = Image(P(b));
  // The offsets below rely on this layout: entry 1 has its two counts at 13 and 14, and after 14
  // bytes entry 2 starts at 27. Zeros here also ensure that the edits really change something.
  ASSERT_EQ(Hex(sound.data() + 13, 2), "00 00");
  struct Case {
    const char* what;
    uint8_t index;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"unknown page type", 1, 0, {9}},
      {"more entries than the page holds", 1, 1, {0xFF, 0x00}},
      {"entry count of an uncompressed page", 0, 1, {0xFF, 0x00}},
      {"a prefix on the first entry", 1, 13, {1}},
      {"a prefix longer than the key", 1, 27, {9}},
      {"trailing zeros eating the record number", 1, 14, {5}},
      {"trailing count past the key", 1, 14, {200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so it is refused for its own fault alone.
    std::vector<uint8_t> image = sound;
    std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + static_cast<ptrdiff_t>(c.offset));
    EXPECT_EQ(Raised([&] { Loaded(c.index, image); }), VARURU_INDEXCORRUPT);
  }
  // A count the page could hold, but entries that run off its end.
  std::vector<uint8_t> image(PageSize, 0);
  image[0] = ptLeaf;
  PutU16(image.data() + 1, 150);
  std::memset(image.data() + 13, 0, DataSize);  // p = t = 0: 14 bytes each, 150 do not fit
  EXPECT_EQ(Raised([&] { Loaded(1, image); }), VARURU_INDEXCORRUPT);
  // The same page unpacks when its count fits.
  PutU16(image.data() + 1, 72);
  auto ok = Loaded(1, image);
  EXPECT_EQ(P(ok).GetKeyCount(), 72);
  EXPECT_EQ(P(ok).GetPackedSize(), 72 * 14);
}

TEST_F(IndexPageTest, PagesThroughTheCacheAndOnDisk) {
  TBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(&cursor, 1, b, 0, false, 1));
  auto* p = static_cast<TPage*>(b);
  p->SetPageType(ptRootLeaf);
  Fill(*p, {{1, 2, 3, 4, 5, 6, 7, 8}});
  file->SetRootPage(1, 1);
  // The page is released before the flush. The file then holds its header followed by page 1, so
  // that page starts at IndexFileHeaderSize.
  file->ReleaseBuffer(b);
  file->FlushBuffers();
  file->WriteHeader(false);
  file->WriteIndexDefinitions(true);
  EXPECT_EQ(file->GetSize(), IndexFileHeaderSize + PageSize);
  EXPECT_EQ(Hex(Bytes(*file, IndexFileHeaderSize, 13 + 16).data(), 13 + 16),
            "03 01 00 00 00 00 00 00 00 00 00 0e 00 00 00 01 02 03 04 05 06 07 08 64 00 00 00 00 00");

  // A damaged page read through the cache: 8965, and the page is not kept.
  Poke(*file, IndexFileHeaderSize + 13, {3});
  // Dropping the cached copy forces the next GetBuffer to read the altered bytes from disk. The
  // altered byte is the prefix count of the first entry, which must be 0.
  file->FreeBuffers();
  EXPECT_EQ(Raised([&] { file->GetBuffer(&cursor, 1, b, 0, false, 1); }), VARURU_INDEXCORRUPT);
  EXPECT_EQ(file->CachedCount(), 0u);
}

TEST_F(IndexPageTest, EncryptedPages) {
  // Set before the page is saved, so that even the type byte of the image differs from its plain
  // value. Loading has to undo this before the header can be read.
  table.Encrypted = true;
  auto b = NewPage(2, ptLeaf);
  Fill(P(b), {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 9, 9, 9, 9}});
  const std::vector<uint8_t> image = Image(P(b));
  EXPECT_NE(image[0], ptLeaf);
  auto c = Loaded(2, image);
  EXPECT_EQ(Keys(P(c)), Keys(P(b)));
}

TEST_F(IndexPageTest, AFailedImageLeavesTheRunChanged) {
  TBuffer* a = nullptr;
  TBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(&cursor, 0, a, 0, false, 1));
  ASSERT_TRUE(file->GetBuffer(&cursor, 0, b, 0, false, 2));
  static_cast<TPage*>(a)->SetPageType(ptLeaf);
  static_cast<TPage*>(b)->SetPageType(ptLeaf);
  // One key more than fits is enough to make saving page 2 fail. The keys are all equal, which
  // Fill accepts.
  std::vector<Key> keys(static_cast<TPage*>(b)->GetCapacity() + 1, Key{1, 0, 0, 0, 1});
  Fill(*static_cast<TPage*>(b), keys);  // page 2 cannot be written
  file->ReleaseBuffer(a);
  file->ReleaseBuffer(b);
  EXPECT_EQ(Raised([&] { file->FlushBuffers(); }), VARURU_INDEXCORRUPT);
  // If the flag were cleared once an image is made, the failed flush would lose page 1's changes:
  // no later flush would know that it still has to be written.
  EXPECT_TRUE(a->Modified);  // page 1 was imaged, but never written
  EXPECT_TRUE(b->Modified);
}

}  // namespace
