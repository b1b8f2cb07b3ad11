#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/BaseFile.h"
#include "engine/core/DataEngine.h"
#include "engine/core/SpillFile.h"
#include "platform/os/tests/TestSupport.h"

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

class SpillFileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSpillLimit(kLimit); }
  void TearDown() override {
    SetSpillLimit(DefaultSpillLimit);
    SetSpillBudget(DefaultSpillBudget);
  }

  // A memory-first file made new-only, as a result table's files are.
  int32_t Create(const std::string& name, TBaseFile*& file, bool temporary = false) {
    return engine.CreateFile(name, false, file, temporary, false, true, true);
  }
  int32_t Open(const std::string& name, TBaseFile*& file, bool temporary) {
    bool forced = false;
    bool readOnly = false;
    return engine.OpenFile(name, false, file, forced, readOnly, true, temporary, false);
  }
  // Three temporary memory-first files, named prefix_0.dat to prefix_2.dat.
  struct TMade {
    std::string name;
    TBaseFile* file = nullptr;
    int32_t handle = 0;
  };
  std::vector<TMade> MakeThree(const std::string& prefix) {
    std::vector<TMade> made(3);
    for (size_t i = 0; i < made.size(); ++i) {
      made[i].name = dir / (prefix + "_" + std::to_string(i) + ".dat");
      made[i].handle = Create(made[i].name, made[i].file, true);
      EXPECT_GT(made[i].handle, 0);
    }
    return made;
  }
  std::string ReadAll(TBaseFile& file, int32_t handle) {
    std::string s(static_cast<size_t>(file.GetSize()), '\0');
    EXPECT_EQ(file.ReadAt(handle, 0, s.data(), static_cast<uint32_t>(s.size())), static_cast<int64_t>(s.size()));
    return s;
  }

  static constexpr uint64_t kLimit = 3 * MemoryFileBlockSize;
  TDataEngine engine;
  ostest::ScratchDir dir;
};

// Below the limit nothing reaches the disk: closed by its maker it stays listed with its
// contents, reopened (now temporary) it reads the same, and its last close frees it.
TEST_F(SpillFileTest, ASmallFileNeverReachesTheDisk) {
  const std::string name = dir / "1_2_0.dat";
  TBaseFile* file = nullptr;
  const int32_t made = Create(name, file);
  ASSERT_GT(made, 0);
  const std::string contents = Pattern(kLimit - 10, 'a');
  ASSERT_EQ(file->Write(made, contents.data(), static_cast<uint32_t>(contents.size())),
            static_cast<int64_t>(contents.size()));
  EXPECT_EQ(engine.CloseFile(file, false, made), 0);
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_TRUE(engine.FileExists(name, false));

  TBaseFile* again = nullptr;
  const int32_t h = Open(name, again, true);
  ASSERT_GT(h, 0);
  EXPECT_EQ(again, file);
  EXPECT_EQ(ReadAll(*again, h), contents);
  // Locks are the object's own: the second overlapping lock is refused without a system call.
  EXPECT_TRUE(again->LockRegion(10, 5));
  EXPECT_FALSE(again->LockRegion(12, 1));
  EXPECT_TRUE(again->UnlockRegion(10, 5));
  EXPECT_EQ(engine.CloseFile(again, false, h), 0);
  EXPECT_FALSE(engine.FileExists(name, false));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// The process's files together keep no more than the budget in memory: a file that would grow
// past it spills though it is small itself, and what a file gives back lets the next stay.
TEST_F(SpillFileTest, TheProcessKeepsNoMoreThanItsBudgetInMemory) {
  const uint64_t before = SpillBytesHeld();
  SetSpillBudget(before + 2 * MemoryFileBlockSize);
  const std::string block = Pattern(MemoryFileBlockSize, 'k');
  std::vector<TMade> made = MakeThree("7");
  const auto put = [&](TMade& m, uint64_t at) {
    ASSERT_EQ(m.file->WriteAt(m.handle, at, block.data(), static_cast<uint32_t>(block.size())),
              static_cast<int64_t>(block.size()));
  };
  put(made[0], 0);
  put(made[0], MemoryFileBlockSize / 2);  // one and a half blocks, held in two
  EXPECT_EQ(SpillBytesHeld(), before + 2 * MemoryFileBlockSize);
  put(made[1], 0);  // would make three
  EXPECT_FALSE(std::filesystem::exists(made[0].name));
  EXPECT_TRUE(std::filesystem::exists(made[1].name));
  EXPECT_EQ(SpillBytesHeld(), before + 2 * MemoryFileBlockSize);
  EXPECT_EQ(ReadAll(*made[1].file, made[1].handle), block);

  EXPECT_EQ(engine.CloseFile(made[0].file, false, made[0].handle), 0);  // temporary: deleted
  EXPECT_EQ(SpillBytesHeld(), before);
  put(made[2], 0);
  EXPECT_FALSE(std::filesystem::exists(made[2].name));
  EXPECT_EQ(SpillBytesHeld(), before + MemoryFileBlockSize);
  for (size_t i = 1; i < made.size(); ++i) EXPECT_EQ(engine.CloseFile(made[i].file, false, made[i].handle), 0);
  EXPECT_EQ(SpillBytesHeld(), before);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// A file cut short (a result emptied to be filled again) gives back the blocks past its new
// size, so the budget goes on counting what the files really hold: what was cut makes room
// for others, and growth past the budget still spills.
TEST_F(SpillFileTest, ACutGivesBackItsBlocksAndTheBudgetStillHolds) {
  const uint64_t before = SpillBytesHeld();
  SetSpillBudget(before + 3 * MemoryFileBlockSize);
  std::vector<TMade> made = MakeThree("9");
  const auto put = [&](TMade& m, uint64_t at, const std::string& bytes) {
    ASSERT_EQ(m.file->WriteAt(m.handle, at, bytes.data(), static_cast<uint32_t>(bytes.size())),
              static_cast<int64_t>(bytes.size()));
  };
  const std::string full = Pattern(3 * MemoryFileBlockSize, 'e');
  put(made[0], 0, full);
  EXPECT_EQ(SpillBytesHeld(), before + 3 * MemoryFileBlockSize);
  put(made[0], 100, "");  // cut to one block
  EXPECT_EQ(SpillBytesHeld(), before + MemoryFileBlockSize);
  put(made[1], 0, Pattern(2 * MemoryFileBlockSize, 'g'));  // fits in what the cut gave back
  EXPECT_FALSE(std::filesystem::exists(made[1].name));
  EXPECT_EQ(SpillBytesHeld(), before + 3 * MemoryFileBlockSize);
  put(made[2], 0, Pattern(10, 'h'));  // a fourth block
  EXPECT_TRUE(std::filesystem::exists(made[2].name));
  put(made[0], 2 * MemoryFileBlockSize, Pattern(10, 'i'));  // the cut file grows again: past the budget
  EXPECT_TRUE(std::filesystem::exists(made[0].name));
  EXPECT_EQ(SpillBytesHeld(), before + 2 * MemoryFileBlockSize);
  std::string expected = full.substr(0, 100);
  expected.resize(2 * MemoryFileBlockSize, '\0');
  expected += Pattern(10, 'i');
  EXPECT_EQ(ReadAll(*made[0].file, made[0].handle), expected);
  for (TMade& m : made) EXPECT_EQ(engine.CloseFile(m.file, false, m.handle), 0);
  EXPECT_EQ(SpillBytesHeld(), before);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// Memory a file gave back serves the next file, which still reads zeros wherever it wrote
// nothing: in a gap a write past the end leaves, and past a cut that a later write extends.
TEST_F(SpillFileTest, AFileReadsZerosWhereItWroteNothingInMemoryAnotherFileUsed) {
  const std::string first = dir / "8_0.dat";
  TBaseFile* file = nullptr;
  int32_t h = Create(first, file, true);
  ASSERT_GT(h, 0);
  const std::string full = Pattern(2 * MemoryFileBlockSize + 500, 'f');
  ASSERT_EQ(file->Write(h, full.data(), static_cast<uint32_t>(full.size())), static_cast<int64_t>(full.size()));
  EXPECT_EQ(engine.CloseFile(file, false, h), 0);  // temporary: deleted, its memory given back

  const std::string second = dir / "8_1.dat";
  h = Create(second, file, true);
  ASSERT_GT(h, 0);
  std::string expected;
  const auto put = [&](uint64_t at, const std::string& bytes) {
    ASSERT_EQ(file->WriteAt(h, at, bytes.data(), static_cast<uint32_t>(bytes.size())),
              static_cast<int64_t>(bytes.size()));
    if (bytes.empty())
      expected.resize(at, '\0');
    else if (expected.size() < at + bytes.size())
      expected.resize(at + bytes.size(), '\0');
    expected.replace(at, bytes.size(), bytes);
    EXPECT_EQ(ReadAll(*file, h), expected);
  };
  put(0, Pattern(10, 'a'));
  put(MemoryFileBlockSize + MemoryFileBlockSize / 2, Pattern(10, 'b'));  // a gap over a block boundary
  put(100, "");                                                          // cut
  put(2 * MemoryFileBlockSize - 5, Pattern(10, 'c'));                    // extended again past the cut
  put(0, "");
  put(MemoryFileBlockSize - 3, Pattern(6, 'd'));
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_EQ(engine.CloseFile(file, false, h), 0);
}

// Every way of passing the limit moves the whole contents to the disk file of the name; the
// file then reads back byte for byte, and the temporary file's last close deletes it.
TEST_F(SpillFileTest, PastTheLimitTheContentsMoveToTheDiskFile) {
  struct Case {
    const char* what;
    uint64_t first;   // bytes written from 0 first
    uint64_t at;      // then a write at this position
    uint32_t count;   // of this many bytes (0 cuts or extends the file at 'at')
  };
  const Case cases[] = {
      {"an append that crosses the limit", kLimit - 100, kLimit - 100, 300},
      {"a write far beyond the end", 1000, kLimit + 5000, 10},
      {"an extension by a write of 0 bytes", 5000, kLimit + 1, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir / ("1_2_" + std::to_string(n++) + ".idx");
    TBaseFile* file = nullptr;
    const int32_t h = Create(name, file);
    ASSERT_GT(h, 0);
    std::string expected = Pattern(c.first, 'k');
    ASSERT_EQ(file->WriteAt(h, 0, expected.data(), static_cast<uint32_t>(expected.size())),
              static_cast<int64_t>(expected.size()));
    EXPECT_FALSE(std::filesystem::exists(name));
    const std::string more = Pattern(c.count, 'A');
    ASSERT_EQ(file->WriteAt(h, c.at, more.data(), c.count), c.count);
    if (expected.size() < c.at) expected.resize(c.at, '\0');
    if (c.count == 0) expected.resize(c.at, '\0');
    expected.replace(c.at, more.size(), more);
    EXPECT_EQ(file->GetSize(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(ReadAll(*file, h), expected);
    EXPECT_EQ(FileText(name), expected);
    // The handle's own position goes on after a spill too.
    ASSERT_EQ(file->Seek(h, 2, 4), static_cast<int64_t>(expected.size()) - 4);
    char tail[4];
    EXPECT_EQ(file->Read(h, tail, 4), 4);
    EXPECT_EQ(std::string(tail, 4), expected.substr(expected.size() - 4));
    EXPECT_EQ(engine.CloseFile(file, false, h), 0);

    // Closed, the spilled file is an ordinary disk file, reopened and deleted by its name.
    TBaseFile* again = nullptr;
    const int32_t h2 = Open(name, again, true);
    ASSERT_GT(h2, 0);
    EXPECT_EQ(ReadAll(*again, h2), expected);
    EXPECT_EQ(engine.CloseFile(again, false, h2), 0);
    EXPECT_FALSE(std::filesystem::exists(name));
  }
}

// A file that took the name on disk after the memory-first file was made is never written
// over or deleted: the spilling write fails and the contents stay readable in memory.
TEST_F(SpillFileTest, ANameTakenOnDiskIsNotOverwrittenAtTheSpill) {
  const std::string name = dir / "1_2_0.dat";
  TBaseFile* file = nullptr;
  const int32_t h = Create(name, file, true);
  ASSERT_GT(h, 0);
  const std::string contents = Pattern(1000, 'x');
  ASSERT_EQ(file->Write(h, contents.data(), static_cast<uint32_t>(contents.size())), 1000);
  {
    std::ofstream other(name, std::ios::binary);
    other << "someone else's";
  }
  const std::string big = Pattern(kLimit, 'b');
  EXPECT_EQ(file->Write(h, big.data(), static_cast<uint32_t>(big.size())), -1);
  EXPECT_EQ(FileText(name), "someone else's");
  EXPECT_EQ(ReadAll(*file, h), contents);
  EXPECT_EQ(engine.CloseFile(file, false, h), 0);
  EXPECT_EQ(FileText(name), "someone else's");

  // A disk file of the name makes a new-only create fail as a disk file's create would.
  TBaseFile* second = nullptr;
  EXPECT_EQ(Create(name, second), -static_cast<int32_t>(VARURU_OSEACCES));
  EXPECT_EQ(second, nullptr);
}

// The create looks only for the exact name; a disk file that holds the name in another
// spelling is still never written over: the spill, which looks the name up as the folder does,
// refuses it and the contents stay readable in memory.
TEST_F(SpillFileTest, ANameTakenInAnotherSpellingIsRefusedAtTheSpill) {
  const std::string name = dir / "1_2_0.dat";
  const std::string other = dir / "1_2_0.DAT";
  {
    std::ofstream out(other, std::ios::binary);
    out << "someone else's";
  }
  TBaseFile* file = nullptr;
  const int32_t h = Create(name, file, true);
  ASSERT_GT(h, 0);
  const std::string contents = Pattern(1000, 'y');
  ASSERT_EQ(file->Write(h, contents.data(), static_cast<uint32_t>(contents.size())), 1000);
  const std::string big = Pattern(kLimit, 'c');
  EXPECT_EQ(file->Write(h, big.data(), static_cast<uint32_t>(big.size())), -1);
  EXPECT_EQ(ReadAll(*file, h), contents);
  EXPECT_EQ(engine.CloseFile(file, false, h), 0);
  EXPECT_EQ(FileText(other), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(name));
}

}  // namespace
