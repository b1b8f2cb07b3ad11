// The counted B+-trees of a table's indexes: the shapes the tree takes as keys come and go,
// and a long random run of inserts, modifies and deletes checked against a model after each
// phase, index by index: order, counts, ordinals, record numbers, search by key, and the
// tree's own invariants read page by page.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "engine/core/IndexPage.h"
#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

// ---- Reading a tree page by page ----

struct TTreeFacts {
  uint32_t Keys = 0;    // leaf entries
  uint32_t Levels = 0;  // 0 for an empty index
  uint32_t RootType = 255;
  uint32_t RootEntries = 0;
};

class TTreeReader {
 public:
  TTreeReader(TDataCursor& cursor, uint8_t index) : C(cursor), Index(index), File(cursor.GetTable()->GetIndexFile()) {}

  // Walks the whole tree; every broken invariant is a test failure.
  TTreeFacts Check() {
    C.SetIndexNumber(Index);  // keys compare under their own index's layout
    TTreeFacts facts;
    const uint32_t root = File.GetRootPage(Index);
    if (root == 0) return facts;
    std::vector<uint8_t> lowest;
    facts.Keys = Walk(root, 1, facts, nullptr, lowest);
    // The leaf level read through its links holds the same keys, in order, both ways.
    CheckLevelLinks(facts.Keys);
    return facts;
  }

  // The leaf pages in the order of their next links, from the leftmost.
  std::vector<uint32_t> Leaves() {
    std::vector<uint32_t> leaves;
    for (uint32_t number = LeftmostLeaf(); number != 0;) {
      leaves.push_back(number);
      TPage* p = Get(number);
      number = p->GetNextPage();
      File.ReleaseBuffer(p);
    }
    return leaves;
  }

 private:
  // The number of leaf entries below page; lowest receives the page's lowest key.
  uint32_t Walk(uint32_t number, uint32_t level, TTreeFacts& facts, const uint8_t* expectLowest,
                std::vector<uint8_t>& lowest) {
    TPage* p = Get(number);
    const uint32_t count = p->GetKeyCount();
    const uint8_t type = p->GetPageType();
    if (level == 1) {
      facts.RootType = type;
      facts.RootEntries = count;
      EXPECT_TRUE(type == ptRootInner || type == ptRootLeaf) << "root type " << int(type);
    } else {
      EXPECT_TRUE(type == ptInner || type == ptLeaf) << "page " << number << " type " << int(type);
    }
    EXPECT_GT(count, 0u) << "empty page " << number;
    for (uint32_t e = 2; e <= count; ++e)
      EXPECT_LT(C.CompareKeys(p->GetEntryKey(e - 1), p->GetEntryKey(e), C.GetKeySize()), 0)
          << "page " << number << " entries " << e - 1 << " and " << e << " out of order";
    if (count > 0) lowest.assign(p->GetEntryKey(1), p->GetEntryKey(1) + C.GetKeySize());
    if (expectLowest && count > 0) {
      EXPECT_EQ(C.CompareKeys(expectLowest, p->GetEntryKey(1), C.GetKeySize()), 0)
          << "inner key of page " << number << " is not its lowest key";
    }
    uint32_t total = 0;
    if (p->IsLeaf()) {
      facts.Levels = std::max(facts.Levels, level);
      total = count;
    } else {
      for (uint32_t e = 1; e <= count; ++e) {
        std::vector<uint8_t> key(p->GetEntryKey(e), p->GetEntryKey(e) + C.GetKeySize());
        const uint32_t child = p->GetEntryPointer(e);
        const uint32_t stated = p->GetEntryKeyCount(e);
        std::vector<uint8_t> childLowest;
        const uint32_t below = Walk(child, level + 1, facts, key.data(), childLowest);
        EXPECT_EQ(stated, below) << "key count of entry " << e << " on page " << number;
        total += below;
      }
    }
    File.ReleaseBuffer(p);
    return total;
  }

  TPage* Get(uint32_t number) {
    TBuffer* b = nullptr;
    EXPECT_TRUE(File.GetBuffer(nullptr, Index, b, 0, false, number));
    return static_cast<TPage*>(b);
  }

  // Entry 1 followed down from the root; 0 for an empty index.
  uint32_t LeftmostLeaf() {
    uint32_t number = File.GetRootPage(Index);
    while (number != 0) {
      TPage* p = Get(number);
      const bool leaf = p->IsLeaf();
      const uint32_t child = leaf ? 0 : p->GetEntryPointer(1);
      File.ReleaseBuffer(p);
      if (leaf) break;
      number = child;
    }
    return number;
  }

  void CheckLevelLinks(uint32_t keys) {
    uint32_t number = LeftmostLeaf();
    uint32_t seen = 0;
    uint32_t prior = 0;
    std::vector<uint8_t> last;
    while (number != 0) {
      TPage* p = Get(number);
      EXPECT_EQ(p->GetPriorPage(), prior) << "prior link of leaf " << number;
      for (uint32_t e = 1; e <= p->GetKeyCount(); ++e) {
        if (!last.empty()) {
          EXPECT_LT(C.CompareKeys(last.data(), p->GetEntryKey(e), C.GetKeySize()), 0);
        }
        last.assign(p->GetEntryKey(e), p->GetEntryKey(e) + C.GetKeySize());
        ++seen;
      }
      prior = number;
      number = p->GetNextPage();
      File.ReleaseBuffer(p);
    }
    EXPECT_EQ(seen, keys) << "the leaf level holds another number of keys than the tree";
  }

  TDataCursor& C;
  uint8_t Index;
  TIndexFile& File;
};

// ---- Shapes ----

TTableCreateInfo Numbers(uint32_t pageSize = 1024) {
  TTableCreateInfo info;
  info.Fields = {Field("N", dtInteger), Field("Pad", dtString, 100)};
  info.Indexes = {Index("", {1}, true), Index("ByPad", {2})};
  info.IndexPageSize = pageSize;
  return info;
}

class IndexBTreeTest : public CursorTest {
 protected:
  void Insert(TDataCursor& c, int32_t n, const std::string& pad = "x") {
    TRow row(c);
    row.Int("N", n).Str("Pad", pad);
    c.AppendRecord(row.Data());
  }
  std::vector<uint8_t> KeyOf(TDataCursor& c, int32_t n) {
    TRow row(c);
    row.Int("N", n).Str("Pad", "x");
    std::vector<uint8_t> key(MaxKeySize);
    c.BuildKey(row.Data(), key.data());
    return key;
  }
};

TEST_F(IndexBTreeTest, AFirstKeyMakesARootLeafAndTheLastKeyTakesItAway) {
  auto c = Make("Numbers", Numbers());
  TTreeReader tree(*c, 0);
  EXPECT_EQ(c->GetTable()->GetIndexFile().GetRootPage(0), 0u);
  Insert(*c, 7);
  TTreeFacts f = tree.Check();
  EXPECT_EQ(f.RootType, ptRootLeaf);
  EXPECT_EQ(f.Keys, 1u);
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  c->DeleteRecord(row.Data());
  EXPECT_EQ(c->GetTable()->GetIndexFile().GetRootPage(0), 0u) << "an empty index has no root";
  EXPECT_EQ(c->GetTable()->GetIndexFile().GetRootPage(1), 0u);
  EXPECT_EQ(c->GetRecordCount(), 0);
}

TEST_F(IndexBTreeTest, ARootSplitGrowsTheTreeByALevelWithTwoEntries) {
  auto c = Make("Numbers", Numbers());
  TTreeReader tree(*c, 0);
  // Key size 5 and a 1024-byte page: 252 keys fit one leaf.
  int32_t n = 0;
  while (tree.Check().Levels < 2) Insert(*c, ++n);
  const TTreeFacts f = tree.Check();
  EXPECT_EQ(f.RootType, ptRootInner);
  EXPECT_EQ(f.RootEntries, 2u);
  EXPECT_EQ(f.Keys, static_cast<uint32_t>(n));
  EXPECT_EQ(n, 1011 / (5 + 4) + 1) << "the split came when a leaf was one key over its capacity";
}

TEST_F(IndexBTreeTest, AKeyBelowEveryKeyBecomesTheLowestKeyOfItsPath) {
  auto c = Make("Numbers", Numbers());
  for (int32_t n = 1000; n < 3000; n += 2) Insert(*c, n);
  Insert(*c, -5);
  TTreeReader tree(*c, 0);
  EXPECT_GE(tree.Check().Levels, 2u);  // the reader checks every inner key against its subtree
  c->SetIndexName("");
  c->SetToBegin();
  TRow row(*c);
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  EXPECT_EQ(row.GetInt("N"), -5);
  EXPECT_EQ(c->GetRecordNumber(), 1);
}

TEST_F(IndexBTreeTest, DeletingAKeyThatIsNotThereIsCorruptionAndChangesNothing) {
  auto c = Make("Numbers", Numbers());
  for (int32_t n = 1; n <= 600; ++n) Insert(*c, n);
  c->SetIndexName("");
  const TTreeFacts before = TTreeReader(*c, 0).Check();
  c->SetIndexName("");
  auto absent = KeyOf(*c, 10000);
  EXPECT_EQ(Raised([&] { c->DeleteKey(absent.data()); }), VARURU_INDEXCORRUPT);
  const TTreeFacts after = TTreeReader(*c, 0).Check();
  EXPECT_EQ(after.Keys, before.Keys);
  EXPECT_EQ(after.Levels, before.Levels);
  c->SetIndexName("");
  EXPECT_TRUE(c->KeyExists(KeyOf(*c, 600).data()));
}

// A damaged index file is reported and never walked for ever: a leaf whose entry count was
// raised by one (its last entry then points at no record); leaf links that lead back to an
// earlier leaf or to the leaf itself; keys out of order on a leaf whose next link leads out of
// the file, where the read taken again under the lock put the cursor back behind the entry it
// stood on. A scan in index order, in the direction that meets the damage, raises 8965 where
// it used to return a blank record and start over, or go round for ever.
TEST_F(IndexBTreeTest, DamagedLeavesAreReportedNotWalkedForEver) {
  // What a case does to the image of one leaf: the leaves in their order on the leaf level,
  // and the index's key size (leaf entries are key, u32 record number from byte 13).
  struct TLeaves {
    std::vector<uint32_t> Numbers;
    uint32_t KeySize;
    uint8_t* Entry(std::vector<uint8_t>& image, uint32_t e) const { return image.data() + 13 + (e - 1) * (KeySize + 4); }
  };
  using TDamage = std::function<void(std::vector<uint8_t>& image, const TLeaves& leaves)>;
  struct TCase {
    const char* Name;
    int32_t Keys;
    size_t Leaf;  // the damaged one, in the order of the leaf level; SIZE_MAX: the last
    TDamage Damage;
    bool Forward, Backward;  // the scans that meet the damage
  };
  constexpr size_t Last = SIZE_MAX;
  const TCase cases[] = {
      {"entry count raised", 3, 0,
       [](std::vector<uint8_t>& image, const TLeaves&) { PutU16(image.data() + 1, GetU16(image.data() + 1) + 1); }, true,
       true},
      {"last leaf's next link to the first", 600, Last,
       [](std::vector<uint8_t>& image, const TLeaves& leaves) { PutU32(image.data() + 7, leaves.Numbers.front()); },
       true, false},
      {"first leaf's prior link to the last", 600, 0,
       [](std::vector<uint8_t>& image, const TLeaves& leaves) { PutU32(image.data() + 3, leaves.Numbers.back()); },
       false, true},
      {"a leaf's next link to itself", 600, 1,
       [](std::vector<uint8_t>& image, const TLeaves& leaves) { PutU32(image.data() + 7, leaves.Numbers[1]); }, true,
       false},
      {"keys out of order, the next link out of the file", 5, 0,
       [](std::vector<uint8_t>& image, const TLeaves& leaves) {
         std::memcpy(leaves.Entry(image, 3), leaves.Entry(image, 5), leaves.KeySize);
         PutU32(image.data() + 7, 0x00FFFFFF);
       },
       true, false},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string name = "Damaged" + std::to_string(&k - cases);
    TLeaves leaves;
    uint64_t header = 0;
    uint32_t pageSize = 0;
    {
      auto c = Make(name, Numbers());
      for (int32_t n = 1; n <= k.Keys; ++n) Insert(*c, n);
      c->SetIndexName("");
      leaves.KeySize = c->GetKeySize();
      TIndexFile& file = c->GetTable()->GetIndexFile();
      header = file.GetHeaderSize();
      pageSize = file.GetBufferSize();
      leaves.Numbers = TTreeReader(*c, 0).Leaves();
      c->CloseCursor();
    }
    ASSERT_GE(leaves.Numbers.size(), k.Keys > 100 ? 3u : 1u);
    const uint32_t target = k.Leaf == Last ? leaves.Numbers.back() : leaves.Numbers[k.Leaf];
    {
      std::fstream f(dir.Path() + "/" + name + ".idx", std::ios::in | std::ios::out | std::ios::binary);
      const auto at = static_cast<std::streamoff>(header + uint64_t{target - 1} * pageSize);
      std::vector<uint8_t> image(pageSize);
      f.seekg(at);
      f.read(reinterpret_cast<char*>(image.data()), pageSize);
      k.Damage(image, leaves);
      f.seekp(at);
      f.write(reinterpret_cast<const char*>(image.data()), pageSize);
      ASSERT_TRUE(f.good());
    }
    auto c = OpenCursor(name);
    c->SetIndexName("");
    TRow row(*c);
    for (const bool forward : {true, false}) {
      // At most twice the keys: a scan still going then would go on for ever.
      int steps = 0;
      uint16_t ended = 0;
      const uint16_t raised = Raised([&] {
        forward ? c->SetToBegin() : c->SetToEnd();
        for (; steps < 2 * k.Keys && ended == 0; ++steps)
          ended = forward ? c->GetNextRecord(row.Data()) : c->GetPriorRecord(row.Data());
      });
      if (forward ? k.Forward : k.Backward) {
        EXPECT_EQ(raised, VARURU_INDEXCORRUPT) << (forward ? "forward" : "backward") << " after " << steps << " steps";
      } else {
        EXPECT_EQ(raised, 0) << (forward ? "forward" : "backward");
        EXPECT_EQ(steps, k.Keys + 1) << (forward ? "forward" : "backward");
      }
    }
  }
}

// Keys appended in order are checked for uniqueness against the highest key without a descent
// while nothing changed the index since: a key another writer put above them in between is
// still seen, and so is the highest key itself. The writer: a second cursor of the session, a
// cursor of another session, the cursor itself. One index only, so that no other index's
// insert comes between two appends.
TEST_F(IndexBTreeTest, AppendsInKeyOrderSeeTheKeysOthersAddedAboveThem) {
  TTableCreateInfo info = Numbers();
  info.Indexes.resize(1);
  auto c = Make("Numbers", info);
  TDataSession other{&engine};
  other.SetLockRetryCount(2);
  other.SetLockWaitTime(1);
  TDataDirectory* db2 = OpenDatabase(other);
  auto second = OpenCursor("Numbers");
  auto elsewhere = OpenCursor("Numbers", db2);
  int32_t n = 0;
  for (TDataCursor* writer : {second.get(), elsewhere.get(), c.get()}) {
    SCOPED_TRACE(n);
    for (int32_t k = 0; k < 300; ++k) Insert(*c, ++n);  // past a leaf's capacity: splits on the way
    Insert(*writer, n + 2);
    EXPECT_EQ(Raised([&] { Insert(*c, n + 2); }), VARURU_KEYVIOL) << "the key added above";
    Insert(*c, n + 1);  // below the other's key: fits in
    EXPECT_EQ(Raised([&] { Insert(*c, n + 1); }), VARURU_KEYVIOL);
    n += 2;
  }
  c->SetIndexName("");
  EXPECT_EQ(TTreeReader(*c, 0).Check().Keys, static_cast<uint32_t>(n));
  EXPECT_EQ(c->GetRecordCount(), n);
  elsewhere.reset();
  second.reset();
  other.CloseDataDirectory(db2);
}

// Keys appended in order go down the right edge this cursor's last insert left, without a
// descent, while no unit of the index moved: here a maintenance cursor's, which writes its
// changes once at the end, as a statement fills its result. The tree they make is the very
// one descents make, page for page, through leaf and inner splits and root splits up to four
// levels. The second table takes the same keys with a probe for a lower key before each
// append, which hands out a page and so makes every insert descend.
TEST_F(IndexBTreeTest, AppendsDownTheRightEdgeBuildTheTreeADescentBuilds) {
  TTableCreateInfo info = Numbers();
  info.Indexes = {Index("", {2}, true)};  // wide keys: few per page, so the tree grows tall
  auto edge = Make("Edge", info);
  auto descent = Make("Descent", info);
  edge->SetMaintenance(true);
  descent->SetMaintenance(true);
  auto pad = [](int32_t n) {
    std::string text = std::to_string(n);
    return std::string(8 - text.size(), '0') + text + std::string(60, 'p');
  };
  const std::vector<uint8_t> lowest = [&] {
    TRow row(*descent);
    row.Int("N", 0).Str("Pad", "0");
    std::vector<uint8_t> key(MaxKeySize);
    descent->BuildKey(row.Data(), key.data());
    return key;
  }();
  auto append = [&](TDataCursor& c, int32_t n) {
    TRow row(c);
    row.Int("N", n).Str("Pad", pad(n));
    c.AppendRecord(row.Data(), false);  // as a result is filled: the cursor stays where it was
  };
  for (int32_t n = 1; n <= 1000; ++n) {
    append(*edge, n);
    EXPECT_FALSE(descent->KeyExists(lowest.data()));
    append(*descent, n);
    // Now and then mid-way, where a page's counts may have been raised since its last split.
    if (n % 89 == 0) {
      ASSERT_EQ(TTreeReader(*edge, 0).Check().Keys, static_cast<uint32_t>(n));
    }
  }
  const TTreeFacts facts = TTreeReader(*edge, 0).Check();
  EXPECT_EQ(facts.Keys, 1000u);
  EXPECT_GE(facts.Levels, 4u);
  EXPECT_EQ(TTreeReader(*descent, 0).Check().Levels, facts.Levels);
  TIndexFile& a = edge->GetTable()->GetIndexFile();
  TIndexFile& b = descent->GetTable()->GetIndexFile();
  ASSERT_EQ(a.GetBufferCount(), b.GetBufferCount());
  EXPECT_EQ(a.GetRootPage(0), b.GetRootPage(0));
  for (uint32_t page = 1; page <= a.GetBufferCount(); ++page) {
    TBuffer* pa = nullptr;
    TBuffer* pb = nullptr;
    ASSERT_TRUE(a.GetBuffer(nullptr, 0, pa, 0, false, page));
    ASSERT_TRUE(b.GetBuffer(nullptr, 0, pb, 0, false, page));
    EXPECT_EQ(std::memcmp(pa->Data(), pb->Data(), pa->Size()), 0) << "page " << page;
    a.ReleaseBuffer(pa);
    b.ReleaseBuffer(pb);
  }
  // The records read back in key order, each at its ordinal.
  edge->SetIndexName("");
  edge->SetToBegin();
  TRow row(*edge);
  for (int32_t n = 1; n <= 1000; ++n) {
    ASSERT_EQ(edge->GetNextRecord(row.Data()), 0);
    ASSERT_EQ(row.GetInt("N"), n);
    ASSERT_EQ(edge->GetRecordNumber(), n);
  }
}

TEST_F(IndexBTreeTest, InnerPagesMergeAndTheRootGivesWayAsKeysGo) {
  // Large keys make small inner pages, so deletes reach merges, borrows and root collapses.
  TTableCreateInfo info;
  info.Fields = {Field("Big", dtString, 100)};
  info.Indexes = {Index("", {1}, true)};
  info.IndexPageSize = 1024;
  auto c = Make("Wide", info);
  std::mt19937 random(5);
  std::vector<std::string> keys;
  for (int i = 0; i < 600; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "k%08u", static_cast<unsigned>(random()));
    keys.push_back(text);
    TRow row(*c);
    row.Str("Big", text);
    c->AppendRecord(row.Data());
  }
  TTreeReader tree(*c, 0);
  const uint32_t levels = tree.Check().Levels;
  EXPECT_GE(levels, 3u);
  std::shuffle(keys.begin(), keys.end(), random);
  c->SetIndexName("");
  TRow row(*c);
  for (size_t i = 0; i < keys.size(); ++i) {
    TRow probe(*c);
    probe.Str("Big", keys[i]);
    std::vector<uint8_t> key(MaxKeySize);
    c->BuildKey(probe.Data(), key.data());
    ASSERT_TRUE(c->FindIndexKey(key.data(), false));
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
    c->DeleteRecord(row.Data());
    if (i % 50 == 0) {
      const TTreeFacts f = tree.Check();
      EXPECT_EQ(f.Keys, keys.size() - i - 1);
    }
  }
  EXPECT_EQ(c->GetTable()->GetIndexFile().GetRootPage(0), 0u);
}

// ---- The long random run ----

// One record of the model.
struct TModelRow {
  int32_t Id = 0;
  std::optional<std::string> Name;
  std::optional<int32_t> Score;
  std::string Code;
  uint32_t RecordID = 0;
};

std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// -1, 0, 1 for a null-able value in an ascending (or descending) field.
template <typename T>
int CompareField(const std::optional<T>& a, const std::optional<T>& b, bool descending) {
  int c = 0;
  if (!a && !b)
    c = 0;
  else if (!a)
    c = -1;
  else if (!b)
    c = 1;
  else
    c = *a < *b ? -1 : (*b < *a ? 1 : 0);
  return descending ? -c : c;
}

class RandomIndexTest : public CursorTest {
 protected:
  // ID unique primary; Name case-insensitive; Score descending; Code unique; Name and Score
  // with compressed leaves.
  static TTableCreateInfo Layout() {
    TTableCreateInfo info;
    info.Fields = {Field("ID", dtInteger), Field("Name", dtString, 12), Field("Score", dtInteger),
                   Field("Code", dtString, 8)};
    info.Indexes = {Index("", {1}, true), Index("ByName", {2}, false, {}, true), Index("ByScore", {3}, false, {1}),
                    Index("ByCode", {4}, true), Index("ByNameScore", {2, 3}, false, {0, 1}, false, 3)};
    info.IndexPageSize = 1024;
    return info;
  }

  using TLess = std::function<int(const TModelRow&, const TModelRow&)>;

  // The index order of the model's rows: the index's fields, then RecordID in the indexes
  // that are not unique.
  std::vector<std::pair<std::string, TLess>> Orders() {
    auto byRecordID = [](const TModelRow& a, const TModelRow& b) {
      return a.RecordID < b.RecordID ? -1 : (a.RecordID > b.RecordID ? 1 : 0);
    };
    return {
        {"", [](const TModelRow& a, const TModelRow& b) { return a.Id < b.Id ? -1 : (a.Id > b.Id ? 1 : 0); }},
        {"ByName",
         [=](const TModelRow& a, const TModelRow& b) {
           std::optional<std::string> x = a.Name ? std::optional<std::string>(Upper(*a.Name)) : std::nullopt;
           std::optional<std::string> y = b.Name ? std::optional<std::string>(Upper(*b.Name)) : std::nullopt;
           const int c = CompareField(x, y, false);
           return c != 0 ? c : byRecordID(a, b);
         }},
        {"ByScore",
         [=](const TModelRow& a, const TModelRow& b) {
           const int c = CompareField(a.Score, b.Score, true);
           return c != 0 ? c : byRecordID(a, b);
         }},
        {"ByCode",
         [](const TModelRow& a, const TModelRow& b) { return a.Code < b.Code ? -1 : (a.Code > b.Code ? 1 : 0); }},
        {"ByNameScore",
         [=](const TModelRow& a, const TModelRow& b) {
           int c = CompareField(a.Name, b.Name, false);
           if (c == 0) c = CompareField(a.Score, b.Score, true);
           return c != 0 ? c : byRecordID(a, b);
         }},
    };
  }

  void Fill(TRow& row, const TModelRow& m) {
    row.Clear();
    row.Int("ID", m.Id).Str("Code", m.Code);
    if (m.Name)
      row.Str("Name", *m.Name);
    else
      row.Null("Name");
    if (m.Score)
      row.Int("Score", *m.Score);
    else
      row.Null("Score");
  }

  TModelRow RandomRow(int32_t id) {
    static const char* names[] = {"abe", "Abe", "ABE", "ito", "Kato", "kato", "mori", "Sato", "suzuki", "Tanaka"};
    TModelRow m;
    m.Id = id;
    if (Random() % 10 != 0) m.Name = std::string(names[Random() % 10]) + (Random() % 3 ? "" : std::to_string(Random() % 7));
    if (Random() % 12 != 0) m.Score = static_cast<int32_t>(Random() % 200) - 100;
    return m;
  }

  std::string FreshCode() { return "C" + std::to_string(NextCode++); }

  // Puts the cursor (primary index) on the record of id.
  void Seek(TDataCursor& c, int32_t id) {
    TRow probe(c);
    probe.Int("ID", id);
    std::vector<uint8_t> key(MaxKeySize);
    c.BuildKey(probe.Data(), key.data());
    ASSERT_TRUE(c.FindIndexKey(key.data(), false)) << "id " << id;
  }

  void CheckAgainstModel(TDataCursor& c, const char* phase) {
    SCOPED_TRACE(phase);
    uint8_t n = 0;
    for (auto& [name, order] : Orders()) {
      SCOPED_TRACE("index '" + name + "'");
      std::vector<const TModelRow*> rows;
      for (auto& [id, m] : Model) rows.push_back(&m);
      const auto& less = order;  // a name of its own: a lambda may not capture a structured binding everywhere
      std::sort(rows.begin(), rows.end(), [&](const TModelRow* a, const TModelRow* b) { return less(*a, *b) < 0; });
      c.SetIndexName(name);
      ASSERT_EQ(c.GetActiveIndex(), n);
      const TTreeFacts facts = TTreeReader(c, n).Check();
      EXPECT_EQ(facts.Keys, rows.size());
      EXPECT_EQ(c.GetRecordCount(), static_cast<int32_t>(rows.size()));
      c.SetToBegin();
      TRow row(c);
      size_t i = 0;
      std::vector<std::vector<uint8_t>> keys;
      while (c.GetNextRecord(row.Data()) == 0) {
        ASSERT_LT(i, rows.size());
        ASSERT_EQ(row.GetInt("ID"), rows[i]->Id) << "position " << i + 1;
        ASSERT_EQ(c.GetRecordNumber(), static_cast<int32_t>(i + 1));
        ASSERT_EQ(c.GetCurrentRecordID(), Physical.at(rows[i]->Id));
        ASSERT_EQ(row.RecordID(), rows[i]->RecordID);
        keys.emplace_back(MaxKeySize);
        c.GetCurrentKey(keys.back().data());
        ++i;
      }
      ASSERT_EQ(i, rows.size());
      // Ordinals and keys lead back to the same records.
      for (int probe = 0; probe < 200 && !rows.empty(); ++probe) {
        const size_t at = Random() % rows.size();
        ASSERT_EQ(c.SetToRecordNumber(static_cast<int32_t>(at + 1)), static_cast<int32_t>(at + 1));
        ASSERT_EQ(c.GetCurrentRecordID(), Physical.at(rows[at]->Id));
      }
      for (size_t k = 0; k < keys.size(); k += 7) {
        ASSERT_TRUE(c.FindIndexKey(keys[k].data(), false)) << "key " << k;
        ASSERT_EQ(c.GetCurrentRecordID(), Physical.at(rows[k]->Id));
        ASSERT_EQ(c.GetRecordNumber(), static_cast<int32_t>(k + 1));
        ASSERT_TRUE(c.SearchKeyForRecord(keys[k].data(), Physical.at(rows[k]->Id)));
      }
      ++n;
    }
    c.SetIndexName("");
  }

  std::mt19937 Random{20240611};
  std::map<int32_t, TModelRow> Model;
  std::vector<int32_t> Ids;  // the keys of Model in order: the n-th row at once, not by a walk

  // The row at position n of Model's order.
  std::map<int32_t, TModelRow>::iterator ModelAt(size_t n) { return Model.find(Ids[n]); }
  std::map<int32_t, uint32_t> Physical;  // id -> physical record number
  int32_t NextCode = 0;
};

TEST_F(RandomIndexTest, EveryIndexFollowsInsertsModifiesAndDeletes) {
  auto c = Make("Random", Layout());
  TRow row(*c);
  int32_t nextId = 1;
  uint32_t lastRecordID = 0;
  auto insert = [&](int count) {
    for (int k = 0; k < count; ++k) {
      TModelRow m = RandomRow(nextId);
      const bool clash = !Model.empty() && Random() % 25 == 0;
      m.Code = clash ? ModelAt(Random() % Model.size())->second.Code : FreshCode();
      Fill(row, m);
      if (clash) {
        ASSERT_EQ(Raised([&] { c->AppendRecord(row.Data()); }), VARURU_KEYVIOL);
        continue;
      }
      c->AppendRecord(row.Data());
      m.RecordID = row.RecordID();
      ASSERT_EQ(m.RecordID, ++lastRecordID);
      Physical[m.Id] = c->GetCurrentRecordID();
      Model[m.Id] = m;
      Ids.push_back(m.Id);  // ids only grow: the order holds
      ++nextId;
    }
  };
  auto modify = [&](int count) {
    for (int k = 0; k < count && !Model.empty(); ++k) {
      const size_t at = Random() % Model.size();
      auto it = ModelAt(at);
      Seek(*c, it->first);
      ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
      ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
      const std::vector<uint8_t> hash(row.Data() + 9, row.Data() + 25);
      TModelRow m = RandomRow(it->first);
      m.RecordID = it->second.RecordID;
      const bool clash = Model.size() > 1 && Random() % 20 == 0;
      if (clash) {
        size_t o = Random() % Model.size();
        if (o == at) o = o + 1 == Model.size() ? 0 : o + 1;
        auto other = ModelAt(o);
        m.Code = other->second.Code;
      } else {
        m.Code = Random() % 2 ? it->second.Code : FreshCode();
      }
      Fill(row, m);
      std::memcpy(row.Data() + 9, hash.data(), 16);  // the hash as read
      if (clash) {
        ASSERT_EQ(Raised([&] { c->ModifyRecord(row.Data()); }), VARURU_KEYVIOL);
        c->CancelRecord();
        continue;
      }
      c->ModifyRecord(row.Data());
      Model[it->first] = m;
    }
  };
  auto remove = [&](int count) {
    for (int k = 0; k < count && !Model.empty(); ++k) {
      const size_t at = Random() % Model.size();
      auto it = ModelAt(at);
      Seek(*c, it->first);
      ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
      c->DeleteRecord(row.Data());
      Physical.erase(it->first);
      Model.erase(it);
      Ids.erase(Ids.begin() + static_cast<std::ptrdiff_t>(at));
    }
  };

  insert(12000);
  CheckAgainstModel(*c, "after the inserts");
  modify(6000);
  CheckAgainstModel(*c, "after the modifies");
  remove(7000);
  CheckAgainstModel(*c, "after the deletes");
  insert(6000);  // into the slots the deletes freed
  EXPECT_LE(c->GetLastPhysicalRecord(), 12000u + 6000u - 7000u + 1000u);
  modify(3000);
  remove(3000);
  CheckAgainstModel(*c, "after the mixed phase");
  remove(static_cast<int>(Model.size()));
  CheckAgainstModel(*c, "after deleting every record");
  for (uint8_t n = 0; n <= 4; ++n) EXPECT_EQ(c->GetTable()->GetIndexFile().GetRootPage(n), 0u);

  // Closed and opened again, the files hold what the cursor left.
  c->CloseCursor();
  c->OpenCursor();
  insert(500);
  CheckAgainstModel(*c, "after reopening");
}

}  // namespace
