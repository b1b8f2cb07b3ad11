#include "engine/core/TableJournal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <zlib.h>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineFile.h"
#include "platform/os/FileSystem.h"
#include "platform/os/tests/TestSupport.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Three files of distinct bytes, open through the engine's file layer as a table's would be.
// The journal's checksum gives zlib's values for every length, alignment and seed: the short
// tails, the single blocks after the fourfold ones and long images alike.
TEST(JournalCrcTest, AgreesWithZlib) {
  std::vector<uint8_t> bytes(70000);
  uint32_t x = 12345;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  const size_t lengths[] = {0, 1, 15, 16, 63, 64, 65, 79, 80, 127, 128, 129, 200, 4096, 4096 + 16 + 7, 65536, 69990};
  const uint32_t seeds[] = {0, 1, 0xFFFFFFFF, 0x8D3A19C4};
  for (const size_t n : lengths)
    for (const size_t offset : {0, 1, 7})
      for (const uint32_t seed : seeds) {
        const uint8_t* p = bytes.data() + offset;
        EXPECT_EQ(JournalCrc32(seed, p, n), static_cast<uint32_t>(crc32(seed, p, static_cast<uInt>(n))))
            << n << " bytes at " << offset << ", seed " << seed;
      }
}

class TableJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t k = 0; k < 3; ++k) {
      std::string bytes(2000 + 700 * k, '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 + k) % 26);
      Original[k] = bytes;
      WriteAll(Path(k), bytes);
    }
    OpenFiles();
  }

  void OpenFiles() {
    for (size_t k = 0; k < 3; ++k) {
      Handles[k] = std::make_unique<TEngineFile>(&engine);
      Handles[k]->FileName = dir / (std::string("T") + Extensions[k]);
      Handles[k]->OpenFile();
      Files[k] = Handles[k].get();
    }
  }
  void CloseFiles() {
    for (auto& h : Handles) h.reset();
  }
  // Back to the original bytes.
  void Reset() {
    CloseFiles();
    for (size_t k = 0; k < 3; ++k) WriteAll(Path(k), Original[k]);
    OpenFiles();
  }
  std::string Path(size_t k) const { return dir / (std::string("T") + Extensions[k]); }
  std::string JournalPath() const { return TableJournalPath(Path(0)); }

  // A change: bytes overwritten in every file, one file grown, one cut.
  void Change(TTableJournal& j) {
    j.Cover(0, 100, 50);
    Files[0]->WriteAt(100, "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", 50);
    j.Cover(0, 120, 10);  // already covered: nothing new
    Files[0]->WriteAt(120, "YYYYYYYYYY", 10);
    j.Cover(1, 1500, 3000);  // reaches past the end: only the old bytes are journaled
    std::string big(3000, 'Z');
    Files[1]->WriteAt(1500, big.data(), static_cast<uint32_t>(big.size()));
    j.Cover(2, 1000, UINT64_MAX);
    Files[2]->WriteAt(1000, nullptr, 0);
    j.Cover(0, 0, 512);
    Files[0]->WriteAt(0, "HEADER", 6);
  }

  // The journal a writer left when it died after overwriting 50 bytes of the data file at 100.
  std::string AbandonedOverwrite() {
    TTableJournal j(&engine);
    j.Begin(JournalPath(), Files, 0, false);
    j.Cover(0, 100, 50);
    Files[0]->WriteAt(100, std::string(50, 'X').data(), 50);
    j.Abandon();
    return ReadAll(JournalPath());
  }

  void ExpectOriginal() {
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(ReadAll(Path(k)) == Original[k]) << "file " << k;
  }

  static constexpr const char* Extensions[3] = {".dat", ".idx", ".blb"};
  TDataEngine engine;
  ostest::ScratchDir dir;
  std::array<std::string, 3> Original;
  std::array<std::unique_ptr<TEngineFile>, 3> Handles;
  TJournalFiles Files{};
  std::vector<std::string> Logged;
  std::function<void(const std::string&)> Log = [this](const std::string& l) { Logged.push_back(l); };
};

TEST_F(TableJournalTest, RollBackAndRecoveryPutTheFilesBack) {
  {
    TTableJournal j(&engine);
    j.Begin(JournalPath(), Files, 0, false);
    EXPECT_TRUE(os::FileExists(JournalPath()));
    Change(j);
    j.RollBack();
    EXPECT_FALSE(j.IsActive());
    EXPECT_FALSE(os::FileExists(JournalPath()));
    ExpectOriginal();
  }
  {
    // A writer that dies: its journal stays and its lock goes.
    TTableJournal j(&engine);
    j.Begin(JournalPath(), Files, 0, false);
    Change(j);
    EXPECT_EQ(RecoverTableJournal(&engine, JournalPath(), Files, false, Log), TJournalOutcome::Live)
        << "a living writer's journal is left alone";
    EXPECT_TRUE(ReadAll(Path(0)) != Original[0]);
    j.Abandon();
    EXPECT_TRUE(os::FileExists(JournalPath()));
    EXPECT_FALSE(TableJournalLive(JournalPath()));
    EXPECT_EQ(RecoverTableJournal(&engine, JournalPath(), Files, true, Log), TJournalOutcome::Applied);
    ExpectOriginal();
    EXPECT_FALSE(os::FileExists(JournalPath()));
    EXPECT_EQ(RecoverTableJournal(&engine, JournalPath(), Files, false, Log), TJournalOutcome::None);
  }
  {
    // A finished change leaves no journal and keeps its bytes.
    TTableJournal j(&engine);
    j.Begin(JournalPath(), Files, 0, true);
    Change(j);
    j.End();
    EXPECT_FALSE(os::FileExists(JournalPath()));
    EXPECT_TRUE(ReadAll(Path(2)) == Original[2].substr(0, 1000));
  }
  EXPECT_TRUE(Logged.empty());
}

// An empty journal goes only when nobody holds its lock: one kept between changes (its keeper's
// descriptor still open, or let go) or left empty by a writer that died goes; one a writer has
// begun a change in (still empty, its header waiting for the first entries) stays, and so does
// one with a change in it, living or not, which the next open must still roll back.
TEST_F(TableJournalTest, OnlyAnEmptyJournalNobodyHoldsIsRemoved) {
  const struct {
    const char* What;
    std::function<void(TTableJournal&)> Leave;
    bool Removed;
  } cases[] = {
      {"none", [](TTableJournal&) {}, true},
      {"kept between changes",
       [&](TTableJournal& j) {
         j.Begin(JournalPath(), Files, 0, false);
         Change(j);
         j.End(true);
       },
       true},
      {"kept, its descriptor let go",
       [&](TTableJournal& j) {
         j.Begin(JournalPath(), Files, 0, false);
         Change(j);
         j.End(true);
         j.LetGoKept();
       },
       true},
      {"empty, its writer gone before the first entry",
       [&](TTableJournal& j) {
         j.Begin(JournalPath(), Files, 0, false, true);
         j.Abandon();
       },
       true},
      {"empty, a change begun in it", [&](TTableJournal& j) { j.Begin(JournalPath(), Files, 0, false, true); },
       false},
      {"a living writer's change",
       [&](TTableJournal& j) {
         j.Begin(JournalPath(), Files, 0, false);
         Change(j);
       },
       false},
      {"a change whose writer died",
       [&](TTableJournal& j) {
         j.Begin(JournalPath(), Files, 0, false);
         Change(j);
         j.Abandon();
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Reset();
    TTableJournal j(&engine);
    c.Leave(j);
    const std::optional<uint64_t> before = TableJournalSize(JournalPath());
    EXPECT_EQ(RemoveEmptyTableJournal(JournalPath()), c.Removed);
    EXPECT_EQ(os::FileExists(JournalPath()), !c.Removed);
    if (!c.Removed) {
      EXPECT_EQ(TableJournalSize(JournalPath()), before) << "left as it was";
    }
    if (j.IsActive()) j.Abandon();
    if (before.value_or(0) > 0) {
      EXPECT_EQ(RecoverTableJournal(&engine, JournalPath(), Files, false, Log), TJournalOutcome::Applied);
      ExpectOriginal();
    }
    RemoveEmptyTableJournal(JournalPath());
  }
  EXPECT_TRUE(Logged.empty());
}

// A stretch is journaled once: a cover over stretches journaled before adds entries for the
// gaps between them alone (the file's first 512 bytes are in the journal from its start), and
// the rollback still puts every byte back.
TEST_F(TableJournalTest, OnlyGapsBetweenCoveredStretchesAreJournaled) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<uint64_t, uint64_t>> Covers;  // position, count in the data file
    uint64_t Images;                                    // image bytes journaled after the start
    uint64_t Entries;                                   // and the entries holding them
  } cases[] = {
      {"apart", {{600, 40}, {700, 40}}, 80, 2},
      {"touching", {{600, 40}, {640, 40}}, 80, 2},
      {"again inside", {{600, 100}, {620, 10}}, 100, 1},
      {"over two and the gaps", {{600, 20}, {700, 20}, {590, 200}}, 200, 5},
      {"before, then bridging", {{900, 50}, {600, 50}, {640, 270}}, 350, 3},
      {"from the header on", {{500, 100}}, 88, 1},
      {"to the file's end", {{1900, UINT64_MAX}, {1950, 10}}, 100, 1},
  };
  for (const TCase& c : cases) {
    TTableJournal j(&engine);
    j.Begin(JournalPath(), Files, 0, false);
    const uint64_t start = TableJournalSize(JournalPath()).value_or(0);
    for (const auto& [position, count] : c.Covers) {
      j.Cover(0, position, count);
      const std::string overwrite(std::min<uint64_t>(count, 2000 - position), '#');
      Files[0]->WriteAt(position, overwrite.data(), static_cast<uint32_t>(overwrite.size()));
    }
    EXPECT_EQ(TableJournalSize(JournalPath()).value_or(0) - start,
              c.Images + c.Entries * (JournalEntryHeaderSize + 4))
        << c.Name;
    j.RollBack();
    ExpectOriginal();
  }
}

// Entries held back go into the journal together when released, before the bytes they
// cover change; entries dropped leave their bytes uncovered, to be journaled when they change.
TEST_F(TableJournalTest, HeldEntriesGoOutTogetherOrNotAtAll) {
  {
    TTableJournal j(&engine);
    j.Begin(JournalPath(), Files, 0, true);
    const std::string header = ReadAll(JournalPath());
    j.Hold();
    j.Cover(0, 600, 40);
    j.Cover(1, 900, 100);
    j.Cover(2, 0, 700);  // past the 512 header bytes already journaled
    EXPECT_EQ(ReadAll(JournalPath()), header) << "held, not written yet";
    j.Release(true);
    EXPECT_GT(ReadAll(JournalPath()).size(), header.size() + 40 + 100 + 188);
    Files[0]->WriteAt(600, std::string(40, 'Q').data(), 40);
    Files[1]->WriteAt(900, std::string(100, 'R').data(), 100);
    Files[2]->WriteAt(0, std::string(700, 'S').data(), 700);
    j.Abandon();  // the writer dies: recovery reads what the release wrote
    EXPECT_EQ(RecoverTableJournal(&engine, JournalPath(), Files, false, Log), TJournalOutcome::Applied);
    ExpectOriginal();
  }
  {
    TTableJournal j(&engine);
    j.Begin(JournalPath(), Files, 0, false);
    const std::string header = ReadAll(JournalPath());
    j.Hold();
    j.Cover(0, 700, 30);
    j.Release(false);
    EXPECT_EQ(ReadAll(JournalPath()), header) << "dropped: nothing written";
    j.Cover(0, 700, 30);  // covered for real now that it changes
    Files[0]->WriteAt(700, std::string(30, 'T').data(), 30);
    j.RollBack();
    ExpectOriginal();
  }
  EXPECT_TRUE(Logged.empty());
}

// A write whose new bytes are given journals only the stretches it changes; what it leaves as
// it was stays uncovered, and a later write in the same change that does change it journals it
// then from the file, where the old bytes still are.
TEST_F(TableJournalTest, OnlyTheStretchesAWriteChangesAreJournaled) {
  TTableJournal j(&engine);
  j.Begin(JournalPath(), Files, 0, false);
  j.Cover(1, 1500, 10);  // the header goes out with a first entry
  const uint64_t before = os::GetFileInfo(JournalPath())->size;
  auto write = [&](uint64_t position, std::string bytes, bool hold) {
    if (hold) j.Hold();
    j.Cover(0, position, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    if (hold) j.Release(true);
    Files[0]->WriteAt(position, bytes.data(), static_cast<uint32_t>(bytes.size()));
  };
  std::string now = Original[0].substr(600, 1000);
  now.replace(100, 10, "0123456789");
  now.replace(800, 5, "ABCDE");
  now[999] = '!';  // the last, short block
  write(600, now, true);
  const uint64_t first = os::GetFileInfo(JournalPath())->size - before;
  EXPECT_LT(first, 400u) << "three stretches, not the thousand bytes";
  now.replace(400, 3, "xyz");  // left unchanged by the first write
  now.replace(102, 2, "--");   // inside a stretch journaled already
  write(600, now, false);
  EXPECT_LT(os::GetFileInfo(JournalPath())->size - before, first + 150) << "only the new stretch";
  write(1550, std::string(300, 'W'), true);  // over journaled stretches and uncovered bytes
  j.Abandon();
  EXPECT_EQ(RecoverTableJournal(&engine, JournalPath(), Files, false, Log), TJournalOutcome::Applied);
  ExpectOriginal();
  EXPECT_TRUE(Logged.empty());
}

// The changed stretches of a write are found block by block (64 bytes), past long unchanged
// runs and up to a short last block: each case's changed blocks alone are journaled, one entry
// per stretch of touching blocks, and the rollback puts every byte back.
TEST_F(TableJournalTest, ChangedBlocksAreFoundWhereverTheyLie) {
  constexpr uint64_t At = 600, Count = 1400;  // 21 whole blocks and a short one of 56 bytes
  struct TCase {
    const char* Name;
    std::vector<std::pair<uint32_t, uint32_t>> Changes;  // offset in the write, bytes changed
    uint64_t Images;
    uint64_t Entries;
  } cases[] = {
      {"first byte", {{0, 1}}, 64, 1},
      {"end of the first block", {{63, 1}}, 64, 1},
      {"two touching blocks", {{63, 2}}, 128, 1},
      {"last byte of a long unchanged run", {{511, 1}}, 64, 1},
      {"just after a long unchanged run", {{512, 1}}, 64, 1},
      {"two far apart", {{1023, 1}, {1343, 1}}, 128, 2},
      {"short last block", {{1344, 1}}, 56, 1},
      {"last byte", {{1399, 1}}, 56, 1},
      {"a long stretch", {{100, 1100}}, 18 * 64, 1},
      {"everything", {{0, 1400}}, 1400, 1},
      {"nothing", {}, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTableJournal j(&engine);
    j.Begin(JournalPath(), Files, 0, false);
    j.Cover(1, 1500, 10);  // the header goes out with a first entry
    const uint64_t before = os::GetFileInfo(JournalPath())->size;
    std::string now = Original[0].substr(At, Count);
    for (const auto& [offset, count] : c.Changes)
      for (uint32_t i = offset; i < offset + count; ++i) now[i] = now[i] == '#' ? '$' : '#';
    j.Cover(0, At, Count, reinterpret_cast<const uint8_t*>(now.data()));
    EXPECT_EQ(os::GetFileInfo(JournalPath())->size - before, c.Images + c.Entries * (JournalEntryHeaderSize + 4));
    Files[0]->WriteAt(At, now.data(), static_cast<uint32_t>(now.size()));
    j.RollBack();
    ExpectOriginal();
  }
  EXPECT_TRUE(Logged.empty());
}

// Journals that must never be applied: each is ignored, logged and removed, the files kept.
TEST_F(TableJournalTest, TornForeignOrMisplacedJournalsAreNotApplied) {
  struct TCase {
    const char* What;
    std::function<void(std::string& journal)> Spoil;
    bool ReplaceFile;
  };
  const TCase cases[] = {
      {"bad header checksum", [](std::string& b) { b[40] ^= 1; }, false},
      {"torn header", [](std::string& b) { b.resize(100); }, false},
      {"foreign signature",
       [](std::string& b) {
         b[0] ^= 0x55;
         PutU32(reinterpret_cast<uint8_t*>(b.data()) + 152,
                static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data()), 152)));
       },
       false},
      {"files replaced since", [](std::string&) {}, true},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.What);
    Logged.clear();
    TTableJournal j(&engine);
    j.Begin(JournalPath(), Files, 0, false);
    Change(j);
    j.Abandon();
    std::string bytes = ReadAll(JournalPath());
    t.Spoil(bytes);
    WriteAll(JournalPath(), bytes);
    if (t.ReplaceFile) {
      CloseFiles();
      const std::string copy = ReadAll(Path(1));
      os::DeleteFile(Path(1));
      WriteAll(Path(1) + ".new", copy);  // a new inode under the old name
      os::MoveFile(Path(1) + ".new", Path(1));
      OpenFiles();
    }
    const std::array<std::string, 3> before{ReadAll(Path(0)), ReadAll(Path(1)), ReadAll(Path(2))};
    EXPECT_EQ(RecoverTableJournal(&engine, JournalPath(), Files, false, Log), TJournalOutcome::Ignored);
    EXPECT_EQ(Logged.size(), 1u);
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(ReadAll(Path(k)) == before[k]) << "file " << k;
    EXPECT_FALSE(os::FileExists(JournalPath()));
    Reset();
  }
}

// A torn last entry covers bytes that were never written: the entries before it still apply.
TEST_F(TableJournalTest, ATornLastEntryIsLeftOut) {
  TTableJournal j(&engine);
  j.Begin(JournalPath(), Files, 0, false);
  j.Cover(0, 100, 50);
  Files[0]->WriteAt(100, std::string(50, 'X').data(), 50);
  const uint64_t complete = os::GetFileInfo(JournalPath())->size;
  j.Cover(1, 700, 20);
  j.Abandon();
  std::string bytes = ReadAll(JournalPath());
  bytes.resize(static_cast<size_t>(complete) + 10);  // the next entry cut short
  WriteAll(JournalPath(), bytes);
  EXPECT_EQ(RecoverTableJournal(&engine, JournalPath(), Files, false, Log), TJournalOutcome::Applied);
  ExpectOriginal();
}

// The journal's header CRC and every entry's made right again after an edit (the entries'
// are seeded with the header's).
void Reseal(std::string& journal) {
  auto* b = reinterpret_cast<uint8_t*>(journal.data());
  const auto crc = [](uint32_t seed, const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(seed, p, static_cast<uInt>(n)));
  };
  const uint32_t seed = crc(0, b, 152);
  PutU32(b + 152, seed);
  for (size_t at = JournalHeaderSize; at + JournalEntryHeaderSize + 4 <= journal.size();) {
    const uint32_t n = GetU32(b + at + 4);
    PutU32(b + at + JournalEntryHeaderSize + n, crc(seed, b + at, JournalEntryHeaderSize + n));
    at += JournalEntryHeaderSize + n + 4;
  }
}

// A writer cuts a file only after journaling what it cuts away, so a file found shorter than
// its journaled length gets back what the entries hold and no more: a length that the entries
// do not fill (a journal that does not fit the files, say one edited) never lengthens the file
// with zeros, nor fails the recovery when no file may be that long.
TEST_F(TableJournalTest, AShorterFileIsLengthenedOnlyByWhatTheEntriesPutBack) {
  struct TCase {
    const char* What;
    uint64_t Length;          // the data file's journaled length (it holds 2000 bytes)
    uint64_t EntryAt;         // an entry of 100 bytes of 'G' there; 0 for none
    uint64_t Expected;        // the data file's length after the recovery
  } cases[] = {
      {"a megabyte longer, no entry there", 2000 + (1u << 20), 0, 2000},
      {"longer than any file may be", uint64_t{1} << 62, 0, 2000},
      {"an entry past the file's end", 2000 + (1u << 20), 2100, 2200},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Logged.clear();
    std::string bytes = AbandonedOverwrite();
    PutU64(reinterpret_cast<uint8_t*>(bytes.data()) + 32 + 32, c.Length);
    if (c.EntryAt != 0) {
      std::string entry(JournalEntryHeaderSize + 100 + 4, 'G');
      auto* e = reinterpret_cast<uint8_t*>(entry.data());
      std::memset(e, 0, JournalEntryHeaderSize);
      PutU32(e + 4, 100);
      PutU64(e + 8, c.EntryAt);
      bytes += entry;
    }
    Reseal(bytes);
    WriteAll(JournalPath(), bytes);
    EXPECT_EQ(RecoverTableJournal(&engine, JournalPath(), Files, false, Log), TJournalOutcome::Applied);
    EXPECT_FALSE(os::FileExists(JournalPath()));
    std::string expected = Original[0];
    if (c.EntryAt != 0) expected += std::string(c.EntryAt - 2000, '\0') + std::string(100, 'G');
    EXPECT_EQ(os::GetFileInfo(Path(0))->size, c.Expected);
    EXPECT_TRUE(ReadAll(Path(0)) == expected);
    EXPECT_TRUE(Logged.empty());
    Reset();
  }
}

// An entry of no bytes puts nothing back: it neither cuts the file at its offset nor lengthens
// the file to it (the file layer takes a write of no bytes as setting the file's end there).
TEST_F(TableJournalTest, AnEntryOfNoBytesPutsNothingBack) {
  for (const uint64_t offset : {uint64_t{100}, uint64_t{1999}}) {
    SCOPED_TRACE(offset);
    std::string bytes = AbandonedOverwrite();
    std::string entry(JournalEntryHeaderSize + 4, '\0');
    PutU64(reinterpret_cast<uint8_t*>(entry.data()) + 8, offset);
    bytes += entry;
    Reseal(bytes);
    WriteAll(JournalPath(), bytes);
    EXPECT_EQ(RecoverTableJournal(&engine, JournalPath(), Files, false, Log), TJournalOutcome::Applied);
    ExpectOriginal();
    Reset();
  }
}

// A journal of a commit over several tables applies while the commit record is there, and is
// removed unapplied once the record is gone (the commit was made); the last journal the record
// names takes the record with it.
TEST_F(TableJournalTest, ACommitRecordDecidesWhetherTheJournalApplies) {
  const uint64_t id = NewCommitId();
  const std::string other = dir / "Other.dat-jnl";
  for (bool recordThere : {false, true}) {
    SCOPED_TRACE(recordThere ? "record there" : "record gone");
    Reset();
    if (recordThere) WriteCommitRecord(&engine, dir.Path(), id, {JournalPath(), other}, false);
    TTableJournal j(&engine);
    j.Begin(JournalPath(), Files, id, false);
    Change(j);
    j.Abandon();
    const std::string changed = ReadAll(Path(0));
    EXPECT_EQ(RecoverTableJournal(&engine, JournalPath(), Files, false, Log),
              recordThere ? TJournalOutcome::Applied : TJournalOutcome::Settled);
    if (recordThere)
      ExpectOriginal();
    else
      EXPECT_TRUE(ReadAll(Path(0)) == changed);
    EXPECT_FALSE(os::FileExists(JournalPath()));
    EXPECT_FALSE(os::FileExists(CommitRecordPath(dir.Path(), id)));
  }
  // While another journal it names is left, the record stays.
  WriteCommitRecord(&engine, dir.Path(), id, {JournalPath(), other}, false);
  WriteAll(other, "x");
  TTableJournal j(&engine);
  j.Begin(JournalPath(), Files, id, false);
  j.Abandon();
  EXPECT_EQ(RecoverTableJournal(&engine, JournalPath(), Files, false, Log), TJournalOutcome::Applied);
  EXPECT_TRUE(os::FileExists(CommitRecordPath(dir.Path(), id)));
  RemoveCommitRecord(&engine, dir.Path(), id, false);
  EXPECT_FALSE(os::FileExists(CommitRecordPath(dir.Path(), id)));
}

}  // namespace

namespace {

// The data file's length as the journal's header gives it.
uint64_t JournaledDataLength(const std::string& journalPath) {
  const std::string bytes = ReadAll(journalPath);
  if (bytes.size() < JournalHeaderSize) return UINT64_MAX;
  return GetU64(reinterpret_cast<const uint8_t*>(bytes.data()) + 32 + 32);
}

// Overwrites or appends bytes the way another process would: not through the engine's files.
void WriteOutside(const std::string& path, uint64_t position, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(position));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// A change may take a file's length from what the last change of the same journal left it at
// instead of asking the system, but only while the header is byte for byte the one that change
// wrote: a file another process grew (writing its header, as every change does) is journaled at
// its real length, and so is one this process changed through another handle or left as a
// rolled-back change left it. The rollback then keeps the other writer's bytes.
TEST_F(TableJournalTest, AKnownLengthIsTrustedOnlyWhileTheHeaderIsTheLastChangesOwn) {
  auto header = [](char mark) {
    std::string h(512, mark);
    h[0] = 'H';
    return h;
  };
  // A change of this journal that writes the data file's header whole and appends to it.
  auto change = [&](TTableJournal& j, char mark, bool end) {
    j.Begin(JournalPath(), Files, 0, false);
    const std::string h = header(mark);
    j.Cover(0, 0, 512, reinterpret_cast<const uint8_t*>(h.data()));
    Files[0]->WriteAt(0, h.data(), 512);
    const uint64_t size = Files[0]->GetSize();
    j.Cover(0, size, 100);
    Files[0]->WriteAt(size, std::string(100, mark).data(), 100);
    if (end) j.End(true);
  };
  struct TCase {
    const char* What;
    std::function<void(TTableJournal& j)> Between;  // after the first change
  } cases[] = {
      {"nobody else wrote", [](TTableJournal&) {}},
      {"another process appended and wrote its header",
       [&](TTableJournal&) {
         const uint64_t size = os::GetFileInfo(Path(0))->size;
         WriteOutside(Path(0), size, std::string(300, 'P'));
         WriteOutside(Path(0), 0, header('P'));
       }},
      {"another process cut the file and wrote its header",
       [&](TTableJournal&) {
         std::filesystem::resize_file(Path(0), 1500);
         WriteOutside(Path(0), 0, header('C'));
       }},
      {"another handle of this process appended",
       [&](TTableJournal&) {
         TEngineFile other(&engine);
         other.FileName = Path(0);
         other.OpenFile();
         other.WriteAt(other.GetSize(), std::string(200, 'O').data(), 200);
       }},
      {"another handle of this process cut the file",
       [&](TTableJournal&) {
         TEngineFile other(&engine);
         other.FileName = Path(0);
         other.OpenFile();
         other.WriteAt(1200, nullptr, 0);
       }},
      {"the change after it was rolled back",
       [&](TTableJournal& j) {
         change(j, 'R', false);
         j.RollBack();
       }},
  };
  for (const TCase& c : cases) {
    Reset();
    TTableJournal j(&engine);
    change(j, 'A', true);
    c.Between(j);
    const std::string before = ReadAll(Path(0));
    j.Begin(JournalPath(), Files, 0, false);
    EXPECT_EQ(JournaledDataLength(JournalPath()), before.size()) << c.What;
    j.Cover(0, 0, 512);
    Files[0]->WriteAt(0, header('B').data(), 512);
    Files[0]->WriteAt(before.size() + 50, "tail", 4);
    j.RollBack();
    EXPECT_TRUE(ReadAll(Path(0)) == before) << c.What;
  }
  EXPECT_TRUE(Logged.empty());
}
