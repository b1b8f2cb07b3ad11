/*
 * Tests for a file layer that finds names whatever their letter case, takes paths in code page 932
 * and reports failures through an error code kept by LastError, all on top of a POSIX file system.
 * Most tests build a scratch folder, set it up with the standard library or raw system calls, act
 * through the os functions, and then look at the disk again with the standard library, so the
 * layer is not checked only against itself. LastError is read straight after the failing call,
 * before another os call can change it. The time zone, TMPDIR, the current folder and the fault
 * hooks outlive a single call, so the tests that change them put them back. The exact-spelling
 * checks need a disk that tells upper and lower case apart.
 */
#include "platform/os/FileSystem.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/tests/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Creates the file or truncates an existing one. The stream is a temporary, so it is flushed and
// closed before the function returns and the next statement sees the whole text. It goes around
// the os layer, so the path is used byte for byte: exact case, and UTF-8 where a test wants a
// particular name on disk.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the bytes unchanged, by exact name. A file that can't be opened gives an empty string,
// the same as an empty file, so checks that must tell these apart also use fs::exists.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a test body with the local time zone set, and restores it.
class ScopedTimeZone {
 public:
  // The old value is copied into a string because setenv may invalidate the pointer getenv
  // returned. hadOld_ keeps an unset TZ apart from one set to an empty value. tzset makes the C
  // library take up the new zone.
  explicit ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    if (old != nullptr) old_ = old;
    hadOld_ = old != nullptr;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Nested instances unwind in reverse order of construction, so each puts back the value it
  // found, and the outermost one restores the process's own zone.
  ~ScopedTimeZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_;
};

TEST(FileSystemTest, InfoAndAttributes) {
  ostest::ScratchDir dir;
  WriteText(dir / "File.dat", "12345");
  WriteText(dir / ".hidden", "");
  WriteText(dir / "ro.dat", "");
  chmod((dir / "ro.dat").c_str(), 0444);
  fs::create_directory(dir / "Sub");

  // The file on disk is File.dat, so this passes only if the lookup ignores case. The later
  // lookups mix the case for the same reason.
  auto info = os::GetFileInfo(dir / "file.DAT");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->attributes, os::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(info->size, 5u);
  EXPECT_NEAR(static_cast<double>(info->lastWriteTime), static_cast<double>(time(nullptr)), 60.0);
  EXPECT_EQ(os::GetFileInfo(dir / ".hidden")->attributes, os::FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(os::GetFileInfo(dir / "ro.dat")->attributes, os::FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(os::GetFileInfo(dir / "sub")->attributes, os::FILE_ATTRIBUTE_DIRECTORY);

  EXPECT_TRUE(os::FileExists(dir / "FILE.dat"));
  EXPECT_FALSE(os::FileExists(dir / "sub"));
  EXPECT_TRUE(os::DirectoryExists(dir / "SUB"));
  EXPECT_FALSE(os::DirectoryExists(dir / "file.dat"));
  EXPECT_FALSE(os::FileExists(dir / "none"));

  EXPECT_EQ(os::IsReadOnly(dir / "RO.DAT"), true);
  EXPECT_EQ(os::IsReadOnly(dir / "file.dat"), false);
  // A missing last component gives ERROR_FILE_NOT_FOUND, while a missing folder before it, as in
  // no/none below, gives ERROR_PATH_NOT_FOUND. The other tests rely on the same split.
  EXPECT_FALSE(os::IsReadOnly(dir / "none"));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(os::GetFileInfo(dir / "no/none"));
  EXPECT_EQ(os::LastError(), os::ERROR_PATH_NOT_FOUND);

  EXPECT_TRUE(os::SetReadOnly(dir / "FILE.DAT", true));
  EXPECT_EQ(os::IsReadOnly(dir / "File.dat"), true);
  EXPECT_TRUE(os::SetReadOnly(dir / "FILE.DAT", false));
  EXPECT_EQ(os::IsReadOnly(dir / "File.dat"), false);
}

TEST(FileSystemTest, LocalDosDateTime) {
  ScopedTimeZone tz("UTC0");
  // The high word holds the date as (year - 1980) << 9 | month << 5 | day, and the low word holds
  // the time as hour << 11 | minute << 5 | second / 2. Here 0x5865 is 44, 3, 5 and 0x70E4 is 14,
  // 7, 4. The odd second 9 is halved to 4, so it would read back as 8.
  EXPECT_EQ(os::LocalDosDateTime(1709647629), 0x586570E4u) << "2024-03-05 14:07:09";
  EXPECT_EQ(os::LocalDosDateTime(315532800), 0x00210000u) << "1980-01-01 00:00:00, the first";
  // The year has seven bits counted from 1980, so only 1980 to 2107 can be expressed. Years on
  // either side give no value instead of wrapping, and so do the extreme inputs below.
  EXPECT_FALSE(os::LocalDosDateTime(297043200)) << "1979";
  EXPECT_TRUE(os::LocalDosDateTime(4336329600)) << "2107";
  EXPECT_FALSE(os::LocalDosDateTime(4367952000)) << "2108";
  EXPECT_FALSE(os::LocalDosDateTime(INT64_MAX));
  EXPECT_FALSE(os::LocalDosDateTime(INT64_MIN));
  // POSIX zone strings count hours west of Greenwich as positive, so JST-9 is nine hours ahead of
  // UTC. The same instant moves from 14:07 to 23:07, and only the hour bits change: 0x70E4 becomes
  // 0xB8E4.
  ScopedTimeZone japan("JST-9");
  EXPECT_EQ(os::LocalDosDateTime(1709647629), 0x5865B8E4u) << "local time: 23:07:09";
}

TEST(FileSystemTest, FileAgeOfFilesOnly) {
  ostest::ScratchDir dir;
  WriteText(dir / "a.dat", "x");
  const time_t when = 1709647629;
  // utimensat takes the access time first and the modification time second. Both are set, so the
  // expected age doesn't depend on when the test runs.
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.dat").c_str(), times, 0), 0);
  EXPECT_EQ(os::FileAge(dir / "A.DAT"), os::LocalDosDateTime(when));
  EXPECT_FALSE(os::FileAge(dir / "none.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);
  fs::create_directory(dir / "sub");
  // A folder has a modification time too, but FileAge treats it as if no file of that name
  // existed.
  EXPECT_FALSE(os::FileAge(dir / "sub"));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);
}

TEST(FileSystemTest, DeleteFile) {
  ostest::ScratchDir dir;
  WriteText(dir / "Gone.dat", "x");
  EXPECT_TRUE(os::DeleteFile(dir / "gone.DAT"));
  EXPECT_FALSE(fs::exists(dir / "Gone.dat"));

  EXPECT_FALSE(os::DeleteFile(dir / "gone.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(os::DeleteFile(dir / "no/gone.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_PATH_NOT_FOUND);

  fs::create_directory(dir / "sub");
  EXPECT_FALSE(os::DeleteFile(dir / "sub"));
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);

  WriteText(dir / "ro.dat", "x");
  chmod((dir / "ro.dat").c_str(), 0444);
  // POSIX unlink looks at the permissions of the containing folder, not of the file, so it would
  // normally remove this one. The refusal has to come from the layer's own check of the read-only
  // state.
  EXPECT_FALSE(os::DeleteFile(dir / "ro.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::exists(dir / "ro.dat"));

  WriteText(dir / "open.dat", "x");
  // Even a handle that shares both reading and writing blocks deletion. Dropping the handle with
  // reset is what lets the last DeleteFile succeed.
  auto f = os::File::Open(dir / "open.dat", os::FileAccess::Read, os::FileShare::ReadWrite);
  ASSERT_TRUE(f);
  EXPECT_FALSE(os::DeleteFile(dir / "OPEN.dat")) << "held by a handle of this process";
  EXPECT_EQ(os::LastError(), os::ERROR_SHARING_VIOLATION);
  f.reset();
  EXPECT_TRUE(os::DeleteFile(dir / "open.dat"));
}

TEST(FileSystemTest, DeleteNeverRemovesAFileThatIsOpen) {
  // One thread opens the file and compares what its handle reads with what the name reads;
  // another deletes it whenever it can and puts a new file (a new number) in its place. A
  // handle on a file that was deleted under it would read an old number.
  ostest::ScratchDir dir;
  const std::string path = dir / "a.dat";
  WriteText(path, "0");
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0}, opened{0};
  std::thread reader([&] {
    // Stops after 200 successful opens. The limit on attempts keeps the test from running forever
    // if opens keep failing, and the final check on opened then reports the shortfall.
    for (int i = 0; opened < 200 && i < 100000; ++i) {
      auto f = os::File::Open(path, os::FileAccess::Read, os::FileShare::ReadWrite);
      // An open may fail in the gap between the deletion and the rename that puts the next file in
      // place. Such a try counts toward i but not toward opened.
      if (!f) continue;
      ++opened;
      char buf[32];
      int64_t n = f->Read(buf, sizeof buf);
      // While the handle is open the name must still lead to the same file, so both reads give the
      // same number. Had the file been deleted underneath, ReadText would return either an empty
      // string or a later number.
      if (n <= 0 || std::string(buf, static_cast<size_t>(n)) != ReadText(path)) ++mismatches;
    }
    done = true;
  });
  int deleted = 0;
  while (!done) {
    // A refused delete is the expected result while the reader holds its handle, so the loop
    // simply tries again until the reader sets done.
    if (!os::DeleteFile(path)) continue;
    ++deleted;
    // The number is written under another name and then renamed, so the reader can never open a
    // half-written or empty a.dat. After the third deletion, for example, the file holds 3.
    WriteText(dir / "next", std::to_string(deleted));
    fs::rename(dir / "next", path);
  }
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(opened.load(), 200);
}

TEST(FileSystemTest, MoveNeverReplaces) {
  ostest::ScratchDir dir;
  WriteText(dir / "a.dat", "a");
  WriteText(dir / "B.dat", "b");
  EXPECT_FALSE(os::MoveFile(dir / "a.dat", dir / "B.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(os::MoveFile(dir / "a.dat", dir / "b.DAT")) << "the target exists in another case";
  EXPECT_EQ(os::LastError(), os::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadText(dir / "B.dat"), "b");
  EXPECT_EQ(ReadText(dir / "a.dat"), "a");

  EXPECT_FALSE(os::MoveFile(dir / "none.dat", dir / "c.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(os::MoveFile(dir / "a.dat", dir / "no/c.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_PATH_NOT_FOUND);
  // 0x81 starts a double-byte character in code page 932, but the dot after it is not a valid
  // second byte. The name can't be converted, so it is refused before it can reach the disk in
  // some altered form.
  EXPECT_FALSE(os::MoveFile(dir / "a.dat", dir / "bad\x81.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_INVALID_NAME);

  auto f = os::File::Open(dir / "a.dat", os::FileAccess::Read, os::FileShare::ReadWrite);
  ASSERT_TRUE(f);
  // The target name is free here, so the open source alone causes the refusal. Once the handle is
  // released the same move goes through.
  EXPECT_FALSE(os::MoveFile(dir / "a.dat", dir / "c.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_SHARING_VIOLATION);
  f.reset();

  EXPECT_TRUE(os::MoveFile(dir / "A.DAT", dir / "c.dat")) << "the source in any case";
  EXPECT_EQ(ReadText(dir / "c.dat"), "a");
  EXPECT_FALSE(fs::exists(dir / "a.dat"));
}

TEST(FileSystemTest, MoveReplacingPutsTheFileInPlaceInOneStep) {
  ostest::ScratchDir dir;
  WriteText(dir / "new.dat", "new");
  WriteText(dir / "Table.DAT", "old");
  EXPECT_TRUE(os::MoveFileReplacing(dir / "NEW.dat", dir / "table.dat")) << os::LastError();
  EXPECT_EQ(ReadText(dir / "Table.DAT"), "new") << "the replaced file's spelling stays";
  EXPECT_FALSE(fs::exists(dir / "new.dat"));
  // With exact spelling there must be no table.dat, which shows that the move replaced Table.DAT
  // and did not put a second file beside it.
  EXPECT_FALSE(fs::exists(dir / "table.dat"));
  EXPECT_TRUE(os::MoveFileReplacing(dir / "Table.DAT", dir / "fresh.dat")) << "no file to replace";
  EXPECT_EQ(ReadText(dir / "fresh.dat"), "new");

  WriteText(dir / "other.dat", "other");
  // Each row sets up one obstacle to replacing fresh.dat with other.dat: a handle on the source, a
  // handle on the target, or a read-only target. Whichever it is, both files must keep their
  // contents.
  struct TCase {
    const char* Open;  // the file a handle holds open, or none
    bool ReadOnlyTarget;
    uint32_t Error;
  };
  const TCase cases[] = {{"other.dat", false, os::ERROR_SHARING_VIOLATION},
                         {"fresh.dat", false, os::ERROR_SHARING_VIOLATION},
                         {nullptr, true, os::ERROR_ACCESS_DENIED}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Open ? c.Open : "read-only");
    // Declared inside the loop so that the handle closes at the end of each round and can't cause
    // the refusal expected in the next one.
    std::unique_ptr<os::File> held;
    if (c.Open) held = os::File::Open(dir / c.Open, os::FileAccess::Read, os::FileShare::ReadWrite);
    if (c.ReadOnlyTarget) {
      ASSERT_TRUE(os::SetReadOnly(dir / "fresh.dat", true));
    }
    EXPECT_FALSE(os::MoveFileReplacing(dir / "other.dat", dir / "fresh.dat"));
    EXPECT_EQ(os::LastError(), c.Error);
    if (c.ReadOnlyTarget) {
      ASSERT_TRUE(os::SetReadOnly(dir / "fresh.dat", false));
    }
    EXPECT_EQ(ReadText(dir / "fresh.dat"), "new");
    EXPECT_EQ(ReadText(dir / "other.dat"), "other");
  }
  EXPECT_FALSE(os::MoveFileReplacing(dir / "none.dat", dir / "fresh.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);
}

// The rename hook sees every move and may fail one, which then moves nothing.
TEST(FileSystemTest, RenameFaultHookFailsTheMoveItAnswers) {
  ostest::ScratchDir dir;
  WriteText(dir / "a.dat", "a");
  WriteText(dir / "b.dat", "b");
  // Static so that the lambda can count without a capture, since only a lambda without captures
  // converts to a plain function pointer.
  static int seen = 0;
  os::SetRenameFaultHook(
      [](void*, std::string_view, std::string_view to) -> uint32_t {
        ++seen;
        // A nonzero answer becomes the error of the move, and 0 lets it go ahead. Of the three
        // moves below, the two to c.dat are refused and the one to b.dat is carried out, so seen
        // reaches 3.
        return to.ends_with("c.dat") ? os::ERROR_DISK_FULL : 0;
      },
      nullptr);
  EXPECT_FALSE(os::MoveFile(dir / "a.dat", dir / "c.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_DISK_FULL);
  EXPECT_FALSE(os::MoveFileReplacing(dir / "a.dat", dir / "c.dat"));
  EXPECT_TRUE(os::MoveFileReplacing(dir / "a.dat", dir / "b.dat"));
  os::SetRenameFaultHook(nullptr, nullptr);
  EXPECT_EQ(seen, 3);
  EXPECT_FALSE(fs::exists(dir / "c.dat"));
  EXPECT_EQ(ReadText(dir / "b.dat"), "a");
}

TEST(FileSystemTest, MoveChangesTheCaseOfAName) {
  ostest::ScratchDir dir;
  WriteText(dir / "name.dat", "x");
  // A lookup that ignores case finds the source itself under the new name. That match must not
  // count as an existing target, or a name could never change its case.
  EXPECT_TRUE(os::MoveFile(dir / "name.dat", dir / "Name.DAT")) << os::LastError();
  EXPECT_TRUE(fs::exists(dir / "Name.DAT"));
  EXPECT_FALSE(fs::exists(dir / "name.dat"));
  EXPECT_TRUE(os::MoveFile(dir / "Name.DAT", dir / "Name.DAT")) << "to itself: nothing to do";
  EXPECT_TRUE(fs::exists(dir / "Name.DAT"));
}

TEST(FileSystemTest, MoveDirectoriesAndIntoFolders) {
  ostest::ScratchDir dir;
  fs::create_directory(dir / "Old");
  WriteText(dir / "Old/x.dat", "x");
  EXPECT_TRUE(os::MoveFile(dir / "old", dir / "New"));
  EXPECT_EQ(ReadText(dir / "New/x.dat"), "x");
  fs::create_directory(dir / "Other");
  // Naming an existing folder as the target is a collision. The source is not moved inside it.
  EXPECT_FALSE(os::MoveFile(dir / "new", dir / "OTHER"));
  EXPECT_EQ(os::LastError(), os::ERROR_ALREADY_EXISTS);
  // The folder parts of both paths are found whatever their case, while the new last component
  // keeps the spelling given, y.dat.
  EXPECT_TRUE(os::MoveFile(dir / "NEW/X.DAT", dir / "other/y.dat"));
  EXPECT_EQ(ReadText(dir / "Other/y.dat"), "x");
}

TEST(FileSystemTest, MoveAcrossFileSystems) {
  struct stat a, b;
  // Needs two folders with different device numbers, because a rename works only within one file
  // system. Where they are the same, or one is missing, the test is skipped.
  if (stat("/dev/shm", &b) != 0 || stat("/tmp", &a) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  ostest::ScratchDir here;
  ostest::ScratchDir there("/dev/shm");
  WriteText(here / "a.dat", "contents");
  // A fixed time in the past, so that the check after the move can tell a preserved modification
  // time from the time of copying.
  const timespec times[2] = {{1709647629, 0}, {1709647629, 0}};
  utimensat(AT_FDCWD, (here / "a.dat").c_str(), times, 0);
  WriteText(there / "B.dat", "b");
  EXPECT_FALSE(os::MoveFile(here / "a.dat", there / "b.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(os::MoveFile(here / "A.dat", there / "c.dat")) << os::LastError();
  EXPECT_FALSE(fs::exists(here / "a.dat"));
  EXPECT_EQ(ReadText(there / "c.dat"), "contents");
  EXPECT_EQ(os::GetFileInfo(there / "c.dat")->lastWriteTime, 1709647629);
  // Two entries are expected, B.dat and c.dat. One more would be a leftover of the copying that
  // replaces a rename between devices.
  EXPECT_EQ(std::distance(fs::directory_iterator(there.Path()), fs::directory_iterator()), 2)
      << "no temporary file left behind";

  fs::create_directory(here / "sub");
  // Only files are carried over to another file system. A folder is refused with
  // ERROR_NOT_SAME_DEVICE.
  EXPECT_FALSE(os::MoveFile(here / "sub", there / "sub"));
  EXPECT_EQ(os::LastError(), os::ERROR_NOT_SAME_DEVICE);
}

TEST(FileSystemTest, CopyFile) {
  ostest::ScratchDir dir;
  WriteText(dir / "a.dat", "contents");
  const timespec times[2] = {{1709647629, 0}, {1709647629, 0}};
  utimensat(AT_FDCWD, (dir / "a.dat").c_str(), times, 0);
  // With true as the last argument an existing target, found in any case, makes the copy fail.
  // With false it is overwritten.
  ASSERT_TRUE(os::CopyFile(dir / "A.DAT", dir / "b.dat", true));
  EXPECT_EQ(ReadText(dir / "b.dat"), "contents");
  EXPECT_EQ(os::GetFileInfo(dir / "b.dat")->lastWriteTime, 1709647629);
  EXPECT_FALSE(os::CopyFile(dir / "a.dat", dir / "B.DAT", true));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_EXISTS);
  // The old text has 30 bytes and the new one 8, so a copy that overwrote without truncating would
  // leave 22 old bytes at the end and fail the comparison.
  WriteText(dir / "b.dat", "a much longer text than before");
  ASSERT_TRUE(os::CopyFile(dir / "a.dat", dir / "B.DAT", false));
  EXPECT_EQ(ReadText(dir / "b.dat"), "contents");
  EXPECT_FALSE(fs::exists(dir / "B.DAT"));
  chmod((dir / "a.dat").c_str(), 0444);
  ASSERT_TRUE(os::CopyFile(dir / "a.dat", dir / "c.dat", true));
  EXPECT_EQ(os::IsReadOnly(dir / "c.dat"), true) << "the read-only attribute goes with the copy";
  // c.dat became read-only through the previous copy, so even a copy that is allowed to overwrite
  // must leave it alone.
  EXPECT_FALSE(os::CopyFile(dir / "a.dat", dir / "c.dat", false));
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(os::CopyFile(dir / "none.dat", dir / "d.dat", false));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(dir / "d.dat"));
}

// A copy whose target's close reports a failed write (a full network drive that takes the data
// only at the close) is no copy: the caller is told, with the system's reason.
TEST(FileSystemTest, CopyFileFailsWhenTheCloseReportsAFailedWrite) {
  ostest::ScratchDir dir;
  WriteText(dir / "a.dat", "contents");
  struct Refusal {
    std::string target;
    // Answers with an error only for the closing call on the target, so the earlier steps of the
    // copy go through and the failure appears at the last moment. The target path arrives through
    // context because a plain function pointer carries no state.
    static uint32_t Hook(void* context, std::string_view path, bool closing) {
      return closing && path == static_cast<Refusal*>(context)->target ? os::ERROR_DISK_FULL : 0;
    }
  } refusal{dir / "b.dat"};
  os::SetFlushFaultHook(Refusal::Hook, &refusal);
  const bool copied = os::CopyFile(dir / "a.dat", dir / "b.dat", false);
  // Saved before the hook is removed and the checks run, so that no later os call can replace the
  // code the copy left.
  const uint32_t error = os::LastError();
  os::SetFlushFaultHook(nullptr, nullptr);
  EXPECT_FALSE(copied);
  EXPECT_EQ(error, os::ERROR_DISK_FULL);
  // An open that shares nothing would be refused while another handle on b.dat remained, so its
  // success shows that the failed close still released the file.
  EXPECT_NE(os::File::Open(dir / "b.dat", os::FileAccess::ReadWrite, os::FileShare::None), nullptr)
      << "the target's handle is closed all the same";
}

// A folder's entries are synced when it exists; the flush fault hook is asked with the folder's
// path as given and can fail the sync as a failing device would.
TEST(FileSystemTest, SyncDirectoryAndItsFault) {
  ostest::ScratchDir dir;
  ASSERT_TRUE(os::CreateDirectory(dir / "Sub"));
  EXPECT_TRUE(os::SyncDirectory(dir / "sub")) << os::LastError();
  EXPECT_FALSE(os::SyncDirectory(dir / "none"));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);
  struct Calls {
    std::vector<std::pair<std::string, bool>> seen;
    static uint32_t Hook(void* context, std::string_view path, bool closing) {
      // The view is copied into a string because the record is compared after the calls that
      // supplied the paths have returned.
      static_cast<Calls*>(context)->seen.emplace_back(std::string(path), closing);
      return path.ends_with("sub") ? os::ERROR_WRITE_FAULT : 0;
    }
  } calls;
  os::SetFlushFaultHook(Calls::Hook, &calls);
  const bool refused = os::SyncDirectory(dir / "sub");
  const uint32_t error = os::LastError();
  const bool synced = os::SyncDirectory(dir.Path());
  os::SetFlushFaultHook(nullptr, nullptr);
  EXPECT_FALSE(refused);
  EXPECT_EQ(error, os::ERROR_WRITE_FAULT);
  EXPECT_TRUE(synced);
  // The folder is Sub on disk but is reported as sub, the spelling the caller passed. closing is
  // false for both, as nothing is being closed from the hook's point of view.
  EXPECT_EQ(calls.seen, (std::vector<std::pair<std::string, bool>>{{dir / "sub", false}, {dir.Path(), false}}));
}

// A copy only reads its source: it succeeds whatever others have open for reading or writing,
// and only an open that shares nothing keeps it out.
TEST(FileSystemTest, CopyFileReadsBesideOtherHandles) {
  ostest::ScratchDir dir;
  WriteText(dir / "a.dat", "contents");
  // The first two rows hold write access, so they pass only if the copy's own open tolerates a
  // writer. The last row shares nothing, and the copy must then fail with a sharing violation.
  struct Case {
    const char* why;
    os::FileAccess access;
    os::FileShare share;
    bool copied;
  } cases[] = {
      {"open for writing, sharing both", os::FileAccess::ReadWrite, os::FileShare::ReadWrite, true},
      {"open for writing, sharing reading", os::FileAccess::Write, os::FileShare::Read, true},
      {"open for reading, sharing reading", os::FileAccess::Read, os::FileShare::Read, true},
      {"open sharing nothing", os::FileAccess::ReadWrite, os::FileShare::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::unique_ptr<os::File> held = os::File::Open(dir / "a.dat", c.access, c.share);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(os::CopyFile(dir / "a.dat", dir / "b.dat", false), c.copied);
    if (c.copied) {
      EXPECT_EQ(ReadText(dir / "b.dat"), "contents");
    } else {
      EXPECT_EQ(os::LastError(), os::ERROR_SHARING_VIOLATION);
    }
    held.reset();
    // The copy's reading handle does not outlive it: an exclusive open follows at once.
    EXPECT_NE(os::File::Open(dir / "a.dat", os::FileAccess::ReadWrite, os::FileShare::None), nullptr);
    // Clears the target for the next round. fs::remove does not fail when the refused copy left no
    // file.
    fs::remove(dir / "b.dat");
  }
}

TEST(FileSystemTest, Directories) {
  ostest::ScratchDir dir;
  EXPECT_TRUE(os::CreateDirectory(dir / "Sub"));
  EXPECT_FALSE(os::CreateDirectory(dir / "SUB"));
  EXPECT_EQ(os::LastError(), os::ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(os::CreateDirectory(dir / "no/sub"));
  EXPECT_EQ(os::LastError(), os::ERROR_PATH_NOT_FOUND);
  // These two bytes are one character in code page 932, and the second has the value of a
  // backslash. It must not be read as a path separator. On disk the name is stored as UTF-8, which
  // the next check looks up by its three bytes.
  EXPECT_TRUE(os::CreateDirectory(dir / "sub/\x95\x5C"));
  EXPECT_TRUE(fs::is_directory(dir / "Sub/\xE8\xA1\xA8"));

  EXPECT_FALSE(os::RemoveDirectory(dir / "sub"));
  EXPECT_EQ(os::LastError(), os::ERROR_DIR_NOT_EMPTY);
  WriteText(dir / "f.dat", "");
  EXPECT_FALSE(os::RemoveDirectory(dir / "f.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_DIRECTORY);
  EXPECT_TRUE(os::RemoveDirectory(dir / "SUB/\x95\x5C"));
  EXPECT_TRUE(os::RemoveDirectory(dir / "SUB"));
  EXPECT_FALSE(os::RemoveDirectory(dir / "sub"));
  // The missing folder is itself the last component, so the error is ERROR_FILE_NOT_FOUND, as for
  // a missing file.
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);
}

TEST(FileSystemTest, CurrentAndTemporaryFolders) {
  ostest::ScratchDir dir;
  fs::create_directory(dir / "\xE8\xA1\xA8");  // 表
  // The current folder belongs to the whole process, so it is remembered here and set again below,
  // before the scratch folder goes away.
  auto before = os::CurrentDirectory();
  ASSERT_TRUE(before);
  ASSERT_TRUE(os::SetCurrentDirectory(dir / "\x95\x5C"));
  EXPECT_EQ(os::CurrentDirectory(), dir / "\x95\x5C");
  // WriteText knows nothing of the os layer, so finding this file under the scratch folder shows
  // that SetCurrentDirectory changed the real working directory of the process.
  WriteText("rel.dat", "x");
  EXPECT_TRUE(os::FileExists("REL.DAT")) << "relative names resolve in the current folder";
  EXPECT_TRUE(os::FileExists(dir / "\x95\x5C/rel.dat"));
  ASSERT_TRUE(os::SetCurrentDirectory(*before));
  EXPECT_FALSE(os::SetCurrentDirectory(dir / "none"));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);

  const std::string temp = os::TempPath();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '/');
  EXPECT_TRUE(os::DirectoryExists(temp));
}

TEST(FileSystemTest, TempPathFollowsTmpdirWhenUsable) {
  ostest::ScratchDir dir;
  const char* old = getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv. The old pointer itself is
  // used later only to tell unset from set.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", (dir.Path() + "x").c_str(), 1);
  EXPECT_EQ(os::TempPath(), "/tmp/") << "missing folder";
  fs::create_directory(dir / "x");
  // The variable hasn't changed since the previous check, only the folder now exists. TempPath
  // therefore looks at the disk on each call, and it adds the closing slash that the variable
  // lacks.
  EXPECT_EQ(os::TempPath(), dir / "x/");
  fs::create_directory(dir / "\xC3\xA9");  // é has no code page 932 form
  setenv("TMPDIR", (dir / "\xC3\xA9").c_str(), 1);
  EXPECT_EQ(os::TempPath(), "/tmp/");
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(FileSystemTest, UserTempPathIsPrivateToTheUser) {
  ostest::ScratchDir dir;
  const char* old = getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", dir.Path().c_str(), 1);
  // The folder name ends in the effective user id, which gives each user a folder of their own
  // within a shared temporary folder.
  const std::string own = dir.Path() + "varuru-" + std::to_string(geteuid()) + "/";

  EXPECT_EQ(os::UserTempPath(), own);
  struct stat st;
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(os::UserTempPath(), own) << "an existing private folder is used again";

  // chmod is not subject to the umask, so the mode really becomes 0777. UserTempPath must refuse
  // such a folder and return an empty path, not tighten the mode and carry on.
  chmod(own.c_str(), 0777);
  EXPECT_EQ(os::UserTempPath(), "") << "a folder others may write to is refused";
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
  fs::remove(own);
  fs::create_directory(dir / "elsewhere");
  // The link's name is built again without the closing slash of own, because a new link can't be
  // created under a name that ends in a slash.
  fs::create_directory_symlink(dir / "elsewhere", dir / ("varuru-" + std::to_string(geteuid())));
  EXPECT_EQ(os::UserTempPath(), "") << "a link in its place is refused";

  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(FileSystemTest, FindFilesByPattern) {
  ostest::ScratchDir dir;
  fs::create_directory(dir / "Sub");
  for (const char* name : {"a.dat", "B.DAT", "c.idx", "ab.dat", "\xE8\xA1\xA8.dat", "\xC3\xA9.dat", "noext"}) {
    WriteText(dir / (std::string("Sub/") + name), "12");
  }
  fs::create_directory(dir / "Sub/d.dat");

  using Names = std::vector<std::string>;
  // The order ignores case, which puts B.DAT after ab.dat. The folder d.dat fits the pattern but
  // is not a file, so it is left out.
  EXPECT_EQ(os::ListFileNames(dir / "sub/*.dat"), (Names{"a.dat", "ab.dat", "B.DAT", "\x95\x5C.dat"}))
      << "files only; the name without a code page 932 form is left out";
  EXPECT_EQ(os::ListFileNames(dir / "SUB/?.DAT"), (Names{"a.dat", "B.DAT", "\x95\x5C.dat"}));
  // The pattern *.* also takes names without a dot, so noext counts. Of the seven files only the
  // one without a code page 932 form is missing, which leaves six.
  EXPECT_EQ(os::ListFileNames(dir / "Sub/*.*").size(), 6u);
  EXPECT_EQ(os::ListFileNames(dir / "Sub/noext.*"), Names{"noext"});
  EXPECT_EQ(os::ListFileNames(dir / "Sub/b.dat"), Names{"B.DAT"});
  EXPECT_TRUE(os::ListFileNames(dir / "Sub/*.blb").empty());
  // ListFileNames gives an empty list for a missing folder. Callers who must tell that from a
  // folder without matches need FindFiles, which fails with ERROR_PATH_NOT_FOUND.
  EXPECT_TRUE(os::ListFileNames(dir / "none/*.dat").empty());

  auto all = os::FindFiles(dir / "Sub/*");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 7u);
  // FindFiles lists folders too, so there are seven entries: the six files and d.dat. Sorted
  // without regard to case they begin a.dat, ab.dat, B.DAT, c.idx, which puts d.dat at index 4.
  const os::FindEntry& d = (*all)[4];
  EXPECT_EQ(d.name, "d.dat");
  EXPECT_EQ(d.attributes, os::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ((*all)[0].size, 2u);
  EXPECT_EQ((*all)[0].attributes, os::FILE_ATTRIBUTE_NORMAL);

  EXPECT_FALSE(os::FindFiles(dir / "none/*.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_PATH_NOT_FOUND);
  auto empty = os::FindFiles(dir / "Sub/*.blb");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Names on disk with a yen sign or an overline (made by another program) have no code page
// 932 form: neither listed nor found under the backslash or tilde the converter would put in
// their place, and a file of that spelling is a file of its own.
TEST(FileSystemTest, NamesOnDiskAreNeverTakenForALookAlike) {
  ostest::ScratchDir dir;
  fs::create_directory(dir / "x");
  // If the yen sign were turned into a backslash, the name written next would read as y.dat inside
  // folder x. This file makes such a mix-up lead to something that exists.
  WriteText(dir / "x/y.dat", "inner");
  WriteText(dir / "x\xC2\xA5y.dat", "yen");
  // The literal is split because a hex escape takes in as many hex digits as follow, and the b of
  // b.dat would become part of it.
  WriteText(dir / "a\xE2\x80\xBE" "b.dat", "overline");
  using Names = std::vector<std::string>;
  EXPECT_EQ(os::ListFileNames(dir / "*.dat"), Names{}) << "not as x\\y.dat nor as a~b.dat";
  EXPECT_FALSE(os::FileExists(dir / "A~B.DAT"));
  // CreateNew fails if the name is already taken, so success shows that the overline file was not
  // mistaken for a~b.dat.
  auto f = os::File::Open(dir / "a~b.dat", os::FileAccess::ReadWrite, os::FileShare::None, os::FileDisposition::CreateNew);
  ASSERT_TRUE(f) << os::LastError();
  f.reset();
  EXPECT_EQ(ReadText(dir / "a\xE2\x80\xBE" "b.dat"), "overline");
  EXPECT_EQ(os::ListFileNames(dir / "*.dat"), Names{"a~b.dat"});
}

TEST(FileSystemTest, MatchesFilePattern) {
  // The pattern must cover the whole name, so *.da does not match abc.dat. For abcbc against a*bc
  // the star first stops before the earlier bc, fails because text is left over, and has to grow
  // to cover it. In the double-byte rows, 0x61 and 0x41 are second bytes and so not the letters a
  // and A, and a backslash in the pattern must not match the second half of a character.
  const struct {
    std::string name, pattern;
    bool matches;
  } cases[] = {
      {"abc.dat", "*.DAT", true},
      {"abc.dat", "a?c.*", true},
      {"abc.dat", "*.idx", false},
      {"abc.dat", "*.da", false},
      {"abc", "*.*", true},
      {"abc", "a*.*", true},
      {"abcd", "a*c", false},
      {"abcbc", "a*bc", true},
      {"abc", "a*c*", true},
      {"", "*", true},
      {"a", "", false},
      {"\x95\x5C.dat", "?.dat", true},          // a double-byte character is one
      {"\x95\x5C.dat", "??.dat", false},
      {"\x83\x61", "\x83\x41", false},          // trail bytes never fold
      {"x\x83\x61", "X\x83\x61", true},
      {"\x83\x5C" "a", "*\\A", false},           // 0x5C here is a trail byte, not '\\'
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::MatchesFilePattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  }
}

}  // namespace
