/*
 * Exercises thin wrappers over operating system services: events, critical sections, locale ids,
 * system queries, file handles and directory listing. The file tests work in a scratch directory
 * and follow one file through creation, sharing conflicts, renaming and deletion, reading the last
 * error straight after a failing call. One test also goes through the data engine and its file
 * class, to show that a file with an unusual timestamp still opens and reads.
 */
#include <gtest/gtest.h>

#include <utime.h>

#include <cmath>
#include <ctime>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineFile.h"
#include "engine/core/OSWrappers.h"
#include "platform/classlib/StringList.h"
#include "platform/os/Errors.h"
#include "platform/os/FileSystem.h"
#include "platform/os/tests/TestSupport.h"

namespace {

TEST(OSWrappersTest, EventWaitResults) {
  TEventHandle e = CreateManualEvent();
  EXPECT_EQ(WaitEvent(e, 0), 2) << "a clear event times out at once";
  EXPECT_TRUE(SignalEvent(e));
  EXPECT_EQ(WaitEvent(e, 0), 1);
  EXPECT_EQ(WaitEvent(e, 1000), 1) << "manual reset: still signalled";
  EXPECT_TRUE(ClearEvent(e));
  EXPECT_EQ(WaitEvent(e, 1), 2);
  // Closing also sets the variable to null, so the wait below runs without an event and gives 3
  // rather than the time-out result 2.
  CloseOSHandle(e);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(WaitEvent(e, 0), 3) << "no event: any other result";
}

TEST(OSWrappersTest, SectionsAndTicks) {
  TCriticalSection* cs = NewSection();
  InitSection(cs);
  EnterSection(cs);
  // The owning thread may enter again without blocking, and each entry needs its own leave.
  EnterSection(cs);
  LeaveSection(cs);
  LeaveSection(cs);
  DoneSection(cs);
  FreeSection(cs);
  EXPECT_EQ(cs, nullptr);
  FreeSection(cs);  // nothing when already nil
  // Unsigned subtraction carries across the counter's wrap: 0x10 - 0xFFFFFFF0 is 0x20, or 32.
  EXPECT_EQ(ElapsedTicks(0xFFFFFFF0u, 0x10u), 32u);
}

TEST(OSWrappersTest, LocaleIds) {
  // The sublanguage starts at bit 10 and the sort id at bit 16: (1 << 10) | 7 is 0x0407, and (1 <<
  // 16) | 0x0407 is 0x10407.
  EXPECT_EQ(MakeLangId(0x07, 0x01), 0x0407u);
  EXPECT_EQ(MakeLocaleId(0x0407, 1), 0x10407u);
  EXPECT_EQ(PrimaryLangId(0x0407), 0x07u);
  EXPECT_EQ(SubLangId(0x0407), 0x01u);
  EXPECT_EQ(SubLangId(0x10407), 0x01u) << "the sort id is not part of the sublanguage";
  EXPECT_TRUE(IsValidLocaleId(0x0411));
  EXPECT_FALSE(IsValidLocaleId(0x7777));
}

TEST(OSWrappersTest, SystemQueries) {
  EXPECT_LE(GetComputerNameStr().size(), 15u);
  EXPECT_FALSE(GetComputerNameStr().empty());
  EXPECT_EQ(GetTempPathStr().back(), '/');
  EXPECT_FALSE(GetCurrentDirStr().empty());
  EXPECT_EQ(OSVersionNumber(), Currency::FromScaled(61000)) << "6.1";
  EXPECT_EQ(OSPlatformId(), 2u);
  // NowUTC counts days from 1899-12-30: 1970-01-01 is day 25569.
  const double expected = 25569.0 + static_cast<double>(std::time(nullptr)) / 86400.0;
  // Allows five seconds, written as a fraction of a day, between the two clock readings.
  EXPECT_NEAR(NowUTC(), expected, 5.0 / 86400.0);
}

TEST(OSWrappersTest, FilesThroughHandles) {
  ostest::ScratchDir dir;
  const std::string name = dir.Path() + "t.dat";
  // -1 means the file could not be queried, here with error 2 (not found); an existing writable
  // file gives 0, as checked further down.
  EXPECT_EQ(OSFileReadOnly(name), -1);
  EXPECT_EQ(OSLastError(), 2u);
  EXPECT_FALSE(OSFileExists(name));

  TOSFileHandle h = OSCreateFile(name, false, false);
  ASSERT_NE(h, InvalidOSFileHandle);
  EXPECT_EQ(OSWriteFile(h, "abcdef", 6), 6);
  // Reading from offset 2 leaves 4 of the 6 bytes, fewer than the 8 asked for. The zeroed buffer
  // ends the string for the comparison.
  EXPECT_EQ(OSSeekFile(h, 2, 0), 2);
  char buf[8] = {};
  EXPECT_EQ(OSReadFile(h, buf, 8), 4);
  EXPECT_STREQ(buf, "cdef");
  EXPECT_EQ(OSSeekFile(h, 3, 0), 3);
  // Truncation cuts at the current position, 3, which the seek from the end (origin 2) then
  // reports as the size.
  EXPECT_TRUE(OSTruncateFile(h));
  EXPECT_EQ(OSSeekFile(h, 0, 2), 3);
  EXPECT_TRUE(OSFlushFile(h));
  // The locked byte lies far past the 3-byte file, so a range need not exist to be locked. A
  // second lock on it fails even through the same handle.
  EXPECT_TRUE(OSLockFile(h, 4294967295ull - 10, 1));
  EXPECT_FALSE(OSLockFile(h, 4294967295ull - 10, 1));
  EXPECT_TRUE(OSUnlockFile(h, 4294967295ull - 10, 1));

  EXPECT_EQ(OSOpenFile(name, fmOpenRead | fmShareDenyNone, false, false), InvalidOSFileHandle)
      << "the creating handle shares nothing";
  EXPECT_EQ(OSLastError(), 32u);
  EXPECT_TRUE(OSCloseFile(h));

  EXPECT_TRUE(OSFileExists(name));
  EXPECT_NE(OSFileAge(name), -1);
  EXPECT_EQ(OSFileReadOnly(name), 0);
  // Two readers that each deny writing can coexist. While they are open, a read-write open fails
  // although it denies nothing itself, and so does deletion.
  TOSFileHandle r1 = OSOpenFile(name, fmOpenRead | fmShareDenyWrite, false, false);
  TOSFileHandle r2 = OSOpenFile(name, fmOpenRead | fmShareDenyWrite, false, false);
  EXPECT_NE(r1, InvalidOSFileHandle);
  EXPECT_NE(r2, InvalidOSFileHandle);
  EXPECT_EQ(OSOpenFile(name, fmOpenReadWrite | fmShareDenyNone, false, false), InvalidOSFileHandle);
  EXPECT_EQ(OSWriteFile(r1, "x", 1), -1) << "a read handle cannot write";
  EXPECT_FALSE(OSDeleteFile(name));
  EXPECT_TRUE(OSCloseFile(r1));
  EXPECT_TRUE(OSCloseFile(r2));
  EXPECT_EQ(OSOpenFile(name, 3, false, false), InvalidOSFileHandle) << "access 3 is not a mode";
  EXPECT_EQ(OSLastError(), 87u);

  EXPECT_EQ(OSCreateNewFile(name, false, false), InvalidOSFileHandle);
  EXPECT_EQ(OSLastError(), 80u);
  EXPECT_TRUE(OSRenameFile(name, dir.Path() + "u.dat"));
  EXPECT_TRUE(OSDeleteFile(dir.Path() + "U.DAT")) << "names match regardless of case";
  EXPECT_FALSE(OSCloseFile(InvalidOSFileHandle));
  EXPECT_EQ(OSReadFile(InvalidOSFileHandle, buf, 1), -1);
}

// A file keeps existing whatever its last-write time: one from before 1980 or after 2107 (a
// copy restored with its archive's time, say) has no DOS date-time, yet opens as any other.
TEST(OSWrappersTest, AFileExistsWhateverItsTime) {
  ostest::ScratchDir dir;
  const std::string name = dir.Path() + "old.dat";
  TOSFileHandle h = OSCreateFile(name, false, false);
  ASSERT_NE(h, InvalidOSFileHandle);
  EXPECT_EQ(OSWriteFile(h, "abc", 3), 3);
  EXPECT_TRUE(OSCloseFile(h));
  TDataEngine engine;
  // DOS date-times cover 1980 to 2107, so each of these values falls outside. The -1 from
  // OSFileAge therefore cannot be taken to mean that the file is absent.
  for (const time_t when : {time_t{0}, time_t{157766400} /* 1975 */, time_t{4354819200} /* 2108 */}) {
    SCOPED_TRACE(when);
    const utimbuf times{when, when};
    ASSERT_EQ(utime(name.c_str(), &times), 0);
    EXPECT_EQ(OSFileAge(name), -1) << "no DOS date-time for it";
    EXPECT_TRUE(OSFileExists(name));
    EXPECT_TRUE(engine.FileExists(name, false));
    TEngineFile f(&engine);
    f.FileName = name;
    f.OpenFile();
    char got[4] = {};
    EXPECT_EQ(f.Read(got, 3), 3u);
    EXPECT_STREQ(got, "abc");
    f.CloseFile();
  }
  EXPECT_FALSE(OSFileExists(dir.Path())) << "a directory is no file";
}

TEST(OSWrappersTest, ListFileNames) {
  ostest::ScratchDir dir;
  for (const char* n : {"a.dat", "b.idx"}) OSCloseFile(OSCreateFile(dir.Path() + n, false, false));
  ASSERT_TRUE(os::CreateDirectory(dir.Path() + "c.dat"));
  // The listing must replace what the list held, so this entry has to vanish.
  TStringList list;
  list.Add("stale");
  // With false the names come back without extensions, with true (below) they keep them. The list
  // is sorted before checking because directory order is not something to rely on.
  ListFileNames(list, dir.Path() + "*.*", false);
  list.Sort();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "a");
  EXPECT_EQ(list[1], "b");
  ListFileNames(list, dir.Path() + "*.dat", true);
  ASSERT_EQ(list.Count(), 1) << "a directory matching the pattern is not listed";
  EXPECT_EQ(list[0], "a.dat");
}

}  // namespace
