/*
 * Checks the memory file and the disk file against one contract: the fixture runs the shared cases
 * on both through TBaseFile, and the plain tests after it cover handle numbering, size limits,
 * region locks, open results and renaming. Opens return a positive handle or a negative error
 * code, and transfers return the bytes moved or -1. Read, Write and Seek work from the position
 * kept with the handle, so many expectations depend on where the line before left it. Disk files
 * live in a scratch directory made by each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BaseFile.h"
#include "engine/core/EngineErrors.h"
#include "platform/os/Errors.h"
#include "platform/os/FileSystem.h"
#include "platform/os/tests/TestSupport.h"

namespace {

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15 and so on. Neighbouring bytes
// differ, and a transfer shifted by a few bytes fails the comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// The same behaviour is asked of both kinds of file.
class BothKinds : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam())
      file = std::make_unique<TMemoryFile>(nullptr, "Memory/t.dat");
    else
      file = std::make_unique<TPhysicalFile>(nullptr, dir / "t.dat");
    handle = file->CreateFile(false);
    ASSERT_GT(handle, 0);
  }
  // GoogleTest runs this even after a failed ASSERT in SetUp, hence the test for a null file.
  void TearDown() override {
    if (file) file->CloseFile(handle);
  }

  // Reads the whole file through the shared handle and leaves the position at the end, so a test
  // must seek before its next positioned step. It uses EXPECT because a fatal ASSERT cannot stand
  // in a function that returns a value.
  std::vector<uint8_t> ReadAll() {
    std::vector<uint8_t> v(static_cast<size_t>(file->GetSize()));
    EXPECT_EQ(file->Seek(handle, 0, 0), 0);
    EXPECT_EQ(file->Read(handle, v.data(), static_cast<uint32_t>(v.size())), static_cast<int64_t>(v.size()));
    return v;
  }

  // Declared before file, so it is destroyed after it: the file object is gone before its
  // directory.
  ostest::ScratchDir dir;
  std::unique_ptr<TBaseFile> file;
  int32_t handle = 0;
};

TEST_P(BothKinds, WriteReadAcrossBlocksAndPastTheEnd) {
  // 196708 bytes: three whole blocks of 65536 and 100 bytes of a fourth.
  const std::vector<uint8_t> data = Bytes(3 * 65536 + 100, 1);
  ASSERT_EQ(file->Write(handle, data.data(), static_cast<uint32_t>(data.size())), static_cast<int64_t>(data.size()));
  EXPECT_EQ(file->GetSize(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(ReadAll(), data);

  std::vector<uint8_t> tail(500);
  ASSERT_EQ(file->Seek(handle, 0, static_cast<int64_t>(data.size()) - 100), static_cast<int64_t>(data.size()) - 100);
  EXPECT_EQ(file->Read(handle, tail.data(), 500), 100) << "a read past the end returns the bytes up to the size";
  EXPECT_EQ(0, std::memcmp(tail.data(), data.data() + data.size() - 100, 100));
  // The short read moved the position by the 100 bytes it returned, not by the 500 asked for, so
  // this one starts exactly at the size.
  EXPECT_EQ(file->Read(handle, tail.data(), 500), 0);
  ASSERT_EQ(file->Seek(handle, 0, static_cast<int64_t>(data.size()) + 50), static_cast<int64_t>(data.size()) + 50);
  EXPECT_EQ(file->Read(handle, tail.data(), 10), 0) << "a read beyond the size returns nothing";
}

TEST_P(BothKinds, WriteOfNothingCutsOrExtendsAtThePosition) {
  const std::vector<uint8_t> data = Bytes(100, 3);
  ASSERT_EQ(file->Write(handle, data.data(), 100), 100);
  ASSERT_EQ(file->Seek(handle, 0, 10), 10);
  // A count of zero is a command here, not a no-op: it sets the size to the handle's position,
  // cutting 100 bytes to 10.
  EXPECT_EQ(file->Write(handle, nullptr, 0), 0);
  EXPECT_EQ(file->GetSize(), 10);
  EXPECT_EQ(ReadAll(), std::vector<uint8_t>(data.begin(), data.begin() + 10));

  // Extending again shows zeros where the cut bytes were, never the old contents.
  ASSERT_EQ(file->Seek(handle, 0, 60), 60);
  const uint8_t x = 0xAB;
  ASSERT_EQ(file->Write(handle, &x, 1), 1);
  // One byte written at 60 makes the size 61: bytes 0 to 9 survive the cut, 10 to 59 are the zero
  // gap, and 60 holds the new value.
  std::vector<uint8_t> expected(61, 0);
  std::memcpy(expected.data(), data.data(), 10);
  expected[60] = 0xAB;
  EXPECT_EQ(ReadAll(), expected);
}

TEST_P(BothKinds, PositionedTransfersKeepTheHandlesPosition) {
  const std::vector<uint8_t> data = Bytes(200, 5);
  ASSERT_EQ(file->Write(handle, data.data(), 100), 100);
  ASSERT_EQ(file->Seek(handle, 0, 7), 7);
  // Starts at the current size of 100, so the file grows to 200; the read below asks for 170 to
  // 229 and gets 170 to 199.
  EXPECT_EQ(file->WriteAt(handle, 100, data.data() + 100, 100), 100);
  std::vector<uint8_t> part(60);
  EXPECT_EQ(file->ReadAt(handle, 170, part.data(), 60), 30) << "up to the size";
  EXPECT_EQ(0, std::memcmp(part.data(), data.data() + 170, 30));
  // Origin 1 with offset 0 moves nothing and returns the current position.
  EXPECT_EQ(file->Seek(handle, 1, 0), 7) << "the position stayed";
  EXPECT_EQ(file->WriteAt(handle, 50, nullptr, 0), 0) << "nothing written cuts the file there";
  EXPECT_EQ(file->GetSize(), 50);
  EXPECT_EQ(file->Seek(handle, 1, 0), 7);
  // 2^63 is one more than a signed 64-bit offset can hold, so the transfer is refused instead of
  // wrapping to a negative position.
  EXPECT_EQ(file->ReadAt(handle, uint64_t{1} << 63, part.data(), 1), -1);
  EXPECT_EQ(ReadAll(), std::vector<uint8_t>(data.begin(), data.begin() + 50));
}

TEST_P(BothKinds, SeekOrigins) {
  const std::vector<uint8_t> data = Bytes(1000, 5);
  ASSERT_EQ(file->Write(handle, data.data(), 1000), 1000);
  // The rows run in order on one handle, and those with origin 1 or an unknown origin build on the
  // row before: 200, then 200 + 50 = 250, then 250 - 100 = 150. With origin 2 the offset is
  // subtracted from the size: 1000 - 4 = 996 and 1000 + 24 = 1024.
  struct Case {
    uint16_t origin;
    int64_t offset;
    int64_t expected;
  } cases[] = {
      {0, 200, 200},  {1, 50, 250},   {1, -100, 150},
      {2, 4, 996},    // offset bytes before the end, for both kinds
      {2, 0, 1000},   {2, -24, 1024}, // a negative offset reaches beyond the end
      {7, 99, 1024},  // an unknown origin leaves the position
  };
  for (const Case& c : cases)
    EXPECT_EQ(file->Seek(handle, c.origin, c.offset), c.expected) << c.origin << "," << c.offset;

  ASSERT_EQ(file->Seek(handle, 2, 4), 996);
  uint8_t last[8] = {};
  EXPECT_EQ(file->Read(handle, last, 8), 4);
  EXPECT_EQ(0, std::memcmp(last, data.data() + 996, 4));

  // Before the start: refused, and the position stays.
  ASSERT_EQ(file->Seek(handle, 0, 300), 300);
  EXPECT_EQ(file->Seek(handle, 0, -1), -1);
  EXPECT_EQ(file->Seek(handle, 1, -301), -1);
  // From the end, 1000 - 1001 is -1, one byte before the start, just as 300 - 301 is in the line
  // above.
  EXPECT_EQ(file->Seek(handle, 2, 1001), -1);
  // Subtracting INT64_MIN from the size would give 1000 + 2^63, which overflows 64 bits, so it
  // must be refused before the arithmetic.
  EXPECT_EQ(file->Seek(handle, 2, INT64_MIN), -1);
  EXPECT_EQ(file->Seek(handle, 1, 0), 300);
}

// The parameter picks the class in SetUp: false the disk file, true the memory file. The lambda
// puts that word into the test's name, so a failure shows which kind broke.
INSTANTIATE_TEST_SUITE_P(Files, BothKinds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

TEST(MemoryFileTest, HandlesCountUpAndKeepTheirOwnPositions) {
  TMemoryFile f(nullptr, "m");
  const int32_t h1 = f.CreateFile(false);
  const int32_t h2 = f.OpenFile();
  EXPECT_EQ(h1, 1);
  EXPECT_EQ(h2, 2);
  EXPECT_EQ(f.UserCount(), 2);
  const uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_EQ(f.Write(h1, data, 4), 4);
  uint8_t got[4] = {};
  EXPECT_EQ(f.Read(h2, got, 4), 4) << "the second handle is still at 0";
  EXPECT_EQ(0, std::memcmp(got, data, 4));
  f.CloseFile(h1);
  f.CloseFile(h1);  // ignored
  EXPECT_EQ(f.IndexOfHandle(h1), -1);
  // Closing the first handle moves the second from index 1 to 0, while its number stays 2: an
  // index holds only until the next close, a handle number for as long as it is open.
  EXPECT_EQ(f.IndexOfHandle(h2), 0);
  EXPECT_EQ(f.Read(h1, got, 4), 0) << "a closed handle reads nothing";
  EXPECT_EQ(f.Write(h1, data, 4), 0);
  EXPECT_EQ(f.Seek(h1, 0, 1), 0);
  EXPECT_EQ(f.OpenFile(), 3) << "numbers are never reused";
}

TEST(MemoryFileTest, StaysWithinItsSizeLimit) {
  TMemoryFile f(nullptr, "m");
  const int32_t h = f.CreateFile(false);
  const uint8_t data[2] = {1, 2};
  // Seeking allocates nothing and is not held to the limit; the write is. Two bytes from the limit
  // minus one would end one byte past it, and the whole write is refused, not shortened.
  ASSERT_EQ(f.Seek(h, 0, static_cast<int64_t>(MaxMemoryFileSize) - 1), static_cast<int64_t>(MaxMemoryFileSize) - 1);
  EXPECT_EQ(f.Write(h, data, 2), -1) << "one byte over the limit";
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(f.GetSize(), 0) << "nothing written";
  EXPECT_EQ(f.Capacity(), 0u) << "nothing allocated";
  ASSERT_EQ(f.Seek(h, 0, 1LL << 40), 1LL << 40);
  EXPECT_EQ(f.Write(h, nullptr, 0), -1) << "nor extended past it";
  EXPECT_EQ(f.GetSize(), 0);
}

TEST(MemoryFileTest, CreateDropsTheContents) {
  TMemoryFile f(nullptr, "m");
  int32_t h = f.CreateFile(false);
  const std::vector<uint8_t> data = Bytes(70000, 9);
  ASSERT_EQ(f.Write(h, data.data(), 70000), 70000);
  // Capacity grows in whole blocks of 65536: 70000 bytes need two, so 131072.
  EXPECT_EQ(f.Capacity(), 2u * 65536);
  f.CloseFile(h);
  h = f.CreateFile(false);
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(f.Capacity(), 0u);
}

TEST(BaseFileTest, RegionLocks) {
  TMemoryFile f(nullptr, "m");
  ASSERT_TRUE(f.LockRegion(105, 96));  // [105, 200]
  EXPECT_FALSE(f.LockRegion(100, 10)) << "[100, 109] overlaps";
  EXPECT_FALSE(f.LockRegion(200, 1));
  EXPECT_FALSE(f.LockRegion(50, 1000)) << "a range around a held one";
  // 110 + 91 is 201, the first byte after the held [105, 200]; neighbours do not conflict.
  EXPECT_TRUE(f.LockRegion(110 + 91, 20)) << "[201, 220] touches only";
  EXPECT_TRUE(f.LockRegion(0, 105));
  EXPECT_FALSE(f.LockRegion(5, 0)) << "an empty range";
  EXPECT_FALSE(f.LockRegion(UINT64_MAX, 2)) << "a range past the last byte";
  // A count of 1 ends on the highest offset itself, whereas the count of 2 above would run past
  // it.
  EXPECT_TRUE(f.LockRegion(UINT64_MAX, 1));
  EXPECT_FALSE(f.UnlockRegion(105, 95)) << "an unlock names the exact range";
  EXPECT_FALSE(f.UnlockRegion(106, 96));
  EXPECT_TRUE(f.UnlockRegion(105, 96));
  EXPECT_FALSE(f.UnlockRegion(105, 96));
  EXPECT_TRUE(f.UnlockRegion(0, 105));
  // [100, 109] reaches into both [0, 104] and [105, 200], so it succeeds only because both were
  // released.
  EXPECT_TRUE(f.LockRegion(100, 10)) << "free again";
}

// Neighbouring ranges released with one call (the records a transaction held), for a memory
// file as the platform's handles do it for a file on disk.
TEST(BaseFileTest, RegionRunsUnlockWholeOrNotAtAll) {
  TMemoryFile f(nullptr, "m");
  // Five separate locks of one byte each, at 100 to 104, followed by one wider lock and, after a
  // gap, a lone byte at 120.
  for (uint64_t at = 100; at < 105; ++at) ASSERT_TRUE(f.LockRegion(at, 1));
  ASSERT_TRUE(f.LockRegion(105, 10));  // [105, 114]
  ASSERT_TRUE(f.LockRegion(120, 1));
  EXPECT_FALSE(f.UnlockRegionRun(99, 16)) << "byte 99 is not locked";
  EXPECT_FALSE(f.UnlockRegionRun(100, 10)) << "cuts [105, 114]";
  EXPECT_FALSE(f.UnlockRegionRun(100, 21)) << "bytes 115 to 119 are not locked";
  EXPECT_FALSE(f.UnlockRegionRun(100, 0));
  EXPECT_FALSE(f.LockRegion(104, 1)) << "a refused run releases nothing";
  // [102, 114] takes in three single-byte locks and the whole of [105, 114]; a run may span
  // several locks as long as it leaves no gap and splits none.
  EXPECT_TRUE(f.UnlockRegionRun(102, 13));
  EXPECT_TRUE(f.LockRegion(102, 13)) << "free again";
  EXPECT_FALSE(f.LockRegion(101, 1)) << "the bytes before the run stay locked";
  EXPECT_TRUE(f.UnlockRegionRun(120, 1));
  EXPECT_TRUE(f.LockRegion(120, 1));
}

TEST(PhysicalFileTest, OpenAndCreateResults) {
  ostest::ScratchDir dir;
  const std::string name = dir / "p.dat";
  TPhysicalFile f(nullptr, name);
  EXPECT_EQ(f.OpenFile(), -static_cast<int32_t>(VARURU_OSENOENT));
  EXPECT_EQ(f.CreateFile(true), 1) << "create-new on a fresh name";
  // These three bytes show below that a refused create-new does not truncate the file.
  const uint8_t data[3] = {7, 8, 9};
  ASSERT_EQ(f.Write(1, data, 3), 3);
  f.CloseFile(1);

  TPhysicalFile g(nullptr, name);
  EXPECT_EQ(g.CreateFile(true), -static_cast<int32_t>(VARURU_OSEACCES)) << "create-new on an existing file";
  EXPECT_EQ(g.GetSize(), 3) << "and the file is untouched";
  const int32_t h = g.CreateFile(false);
  EXPECT_GT(h, 0);
  EXPECT_EQ(g.GetSize(), 0) << "create truncates";
  g.CloseFile(h);
}

TEST(PhysicalFileTest, ReadOnlyAttributeTurnsAWritingOpenIntoAReadingOne) {
  ostest::ScratchDir dir;
  const std::string name = dir / "ro.dat";
  {
    TPhysicalFile f(nullptr, name);
    const int32_t h = f.CreateFile(false);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(f.Write(h, data, 5), 5);
    f.CloseFile(h);
  }
  ASSERT_TRUE(os::SetReadOnly(name, true));
  TPhysicalFile f(nullptr, name);
  const int32_t h = f.OpenFile();
  ASSERT_GT(h, 0);
  // The test sets neither flag: the open finds the attribute, falls back to reading and records
  // that in both.
  EXPECT_TRUE(f.ReadOnly);
  EXPECT_TRUE(f.ForcedReadOnly);
  uint8_t got[5] = {};
  EXPECT_EQ(f.Read(h, got, 5), 5);
  EXPECT_EQ(got[4], 5);
  EXPECT_EQ(f.Write(h, got, 5), -1) << "the handle only reads";
  f.CloseFile(h);
  // A memory file answers 0 for a closed handle; a disk file reports -1 here.
  EXPECT_EQ(f.Read(h, got, 5), -1) << "no operating-system handle after the last close";
  os::SetReadOnly(name, false);
}

TEST(PhysicalFileTest, RenameAndDeleteByName) {
  ostest::ScratchDir dir;
  TPhysicalFile f(nullptr, dir / "a.dat");
  const int32_t h = f.CreateFile(false);
  EXPECT_LT(f.RenameFile(dir / "b.dat"), 0) << "a file in use keeps its name";
  f.CloseFile(h);
  EXPECT_EQ(f.RenameFile(dir / "b.dat"), 0);
  EXPECT_EQ(f.FileName(), dir / "b.dat");
  EXPECT_TRUE(os::FileExists(dir / "b.dat"));
  // Deletes b.dat, the name the object took over from the successful rename; the second delete
  // then finds nothing under it.
  EXPECT_EQ(f.DeleteFile(), 0);
  EXPECT_FALSE(os::FileExists(dir / "b.dat"));
  EXPECT_EQ(f.DeleteFile(), -static_cast<int32_t>(VARURU_OSENOENT));
}

// The locks of a file on disk behave as those of a memory file, though the platform's byte-range
// locks are per process: two sessions of one process must still exclude each other.
TEST(PhysicalFileTest, RegionLocksRefuseOverlapsAndUnlockOnlyTheLockedRange) {
  ostest::ScratchDir dir;
  TPhysicalFile f(nullptr, dir / "locks.dat");
  const int32_t h = f.CreateFile(false);
  ASSERT_GT(h, 0);
  ASSERT_TRUE(f.LockRegion(105, 96));  // [105, 200]
  EXPECT_FALSE(f.LockRegion(100, 10)) << "[100, 109] overlaps";
  // The calls take no handle, so a range already held conflicts even with an identical request
  // through the same object.
  EXPECT_FALSE(f.LockRegion(105, 96)) << "the same range twice";
  EXPECT_TRUE(f.LockRegion(201, 20)) << "[201, 220] touches only";
  EXPECT_FALSE(f.UnlockRegion(105, 95)) << "an unlock names the exact range";
  EXPECT_TRUE(f.UnlockRegion(105, 96));
  EXPECT_FALSE(f.UnlockRegion(105, 96));
  // Lies inside the released [105, 200], so the unlock freed the middle of the range too, while
  // [201, 220] is still held.
  EXPECT_TRUE(f.LockRegion(110, 11)) << "[110, 120] is free again";
  EXPECT_TRUE(f.UnlockRegion(110, 11));
  EXPECT_TRUE(f.UnlockRegion(201, 20));
  f.CloseFile(h);
}

}  // namespace
