/*
 * Drives os::File against real files, with each test working in an ostest::ScratchDir of its own.
 * A test opens a path, acts through the handle and then compares three views: the return value,
 * os::LastError() read straight after a refused call, and the disk itself, seen through a second
 * handle, std::filesystem or /proc/self/fd. Handles opened with FileShare::None are released
 * before the same file is opened again. The write and flush hooks are set by free functions and
 * hold a pointer to a local of the test, so they are cleared before that local goes out of scope.
 */
#include "platform/os/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/Errors.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using os::File;
using os::FileAccess;
using os::FileDisposition;
using os::FileShare;
using os::SeekOrigin;

// The temporary stream dies at the end of the statement, which flushes and closes it, so the text
// is on file before the caller's next open. An existing file is truncated first. Nothing here
// reports a failed write.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Moves the file pointer: it seeks to the start and ends up behind the last byte read, so a caller
// that needs a position must seek again. At most 4096 bytes come back, and a failed read gives the
// same empty string as an empty file.
std::string ReadAll(File& f) {
  std::string r(4096, '\0');
  f.Seek(0, SeekOrigin::Begin);
  int64_t n = f.Read(r.data(), r.size());
  // A failed read returns -1, which as a size_t would ask for an enormous string.
  r.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return r;
}

// The descriptors of this process open on path.
std::vector<int> DescriptorsOf(const std::filesystem::path& path) {
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    // An entry can vanish between the listing and the read of its link; with an error code it is
    // skipped instead of throwing.
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    // The link text is compared as it stands, so path must be spelled as the kernel spells it. A
    // file whose name was removed no longer matches, because Linux appends " (deleted)" to its
    // link.
    if (!ec && target == path) fds.push_back(std::stoi(e.path().filename().string()));
  }
  return fds;
}

// Counts the direct entries only: a folder counts as one, and "." and ".." are not listed.
size_t EntryCount(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(FileTest, WritesReadsAndSeeks) {
  ostest::ScratchDir dir;
  auto f = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateNew);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Write("hello world", 11), 11);
  EXPECT_EQ(f->Size(), 11);
  // A seek by 0 from the current place is how these tests ask for the pointer without moving it.
  EXPECT_EQ(f->Seek(0, SeekOrigin::Current), 11);
  EXPECT_EQ(f->Seek(6, SeekOrigin::Begin), 6);
  char buf[16] = {};
  // The buffer has room for 16 bytes, but from position 6 only 11 - 6 = 5 are left.
  EXPECT_EQ(f->Read(buf, sizeof buf), 5) << "a read stops at the end";
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f->Read(buf, sizeof buf), 0);
  // 11 - 5 = 6, then 6 - 2 = 4, where the three bytes "o w" begin.
  EXPECT_EQ(f->Seek(-5, SeekOrigin::End), 6);
  EXPECT_EQ(f->Seek(-2, SeekOrigin::Current), 4);
  EXPECT_EQ(f->Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "o w");
  EXPECT_TRUE(f->Flush());

  // Beyond the end is a position; before the start and past 2^63 - 1 are not.
  EXPECT_EQ(f->Seek(100, SeekOrigin::Begin), 100);
  EXPECT_EQ(f->Seek(-1, SeekOrigin::Begin), -1);
  EXPECT_EQ(os::LastError(), os::ERROR_NEGATIVE_SEEK);
  // The pointer stands at 100, so the target would be 100 - 200 = -100.
  EXPECT_EQ(f->Seek(-200, SeekOrigin::Current), -1);
  EXPECT_EQ(os::LastError(), os::ERROR_NEGATIVE_SEEK);
  // The end is at 11, and 11 + INT64_MAX does not fit a signed 64-bit position. That is reported
  // as a bad parameter, not as a negative seek.
  EXPECT_EQ(f->Seek(INT64_MAX, SeekOrigin::End), -1);
  EXPECT_EQ(os::LastError(), os::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(f->Seek(0, SeekOrigin::Current), 100) << "a failed seek leaves the pointer";
}

TEST(FileTest, SetEndCutsAndExtendsAtThePointer) {
  ostest::ScratchDir dir;
  auto f = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->Write("0123456789", 10), 10);
  // The pointer stood at 10 after the write; moving it to 4 makes SetEnd keep bytes 0 to 3.
  f->Seek(4, SeekOrigin::Begin);
  EXPECT_TRUE(f->SetEnd());
  EXPECT_EQ(f->Size(), 4);
  EXPECT_EQ(ReadAll(*f), "0123");
  // ReadAll left the pointer at 4, so it is set anew. At 8 it lies beyond the end, and SetEnd
  // fills bytes 4 to 7 with zeros.
  f->Seek(8, SeekOrigin::Begin);
  EXPECT_TRUE(f->SetEnd());
  EXPECT_EQ(f->Size(), 8);
  // The length is given because a string built from the bare literal would stop at the first zero
  // byte.
  EXPECT_EQ(ReadAll(*f), std::string("0123\0\0\0\0", 8));
}

TEST(FileTest, PositionedTransfersLeaveThePointer) {
  ostest::ScratchDir dir;
  auto f = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->Write("0123456789", 10), 10);
  ASSERT_EQ(f->Seek(3, SeekOrigin::Begin), 3);
  // The file held 10 bytes, so bytes 10 and 11 become the gap and the size grows to 14.
  EXPECT_EQ(f->WriteAt(12, "ab", 2), 2) << "beyond the end: the gap reads as zeros";
  char buf[16] = {};
  EXPECT_EQ(f->ReadAt(8, buf, sizeof buf), 6) << "a read stops at the end";
  EXPECT_EQ(std::string(buf, 6), std::string("89\0\0ab", 6));
  // Starting beyond the end, at 20 of 14 bytes, reads nothing and is no error.
  EXPECT_EQ(f->ReadAt(20, buf, 4), 0);
  EXPECT_EQ(f->Seek(0, SeekOrigin::Current), 3) << "the pointer did not move";
  // Cuts from 14 to 5 bytes by the size given, whereas SetEnd would have cut at the pointer, which
  // is 3.
  EXPECT_TRUE(f->SetSizeAt(5));
  EXPECT_EQ(f->Size(), 5);
  EXPECT_EQ(f->Seek(0, SeekOrigin::Current), 3);
  EXPECT_EQ(ReadAll(*f), "01234");

  EXPECT_EQ(f->ReadAt(uint64_t{INT64_MAX}, buf, 2), -1) << "a transfer must end by 2^63 - 1";
  EXPECT_EQ(os::LastError(), os::ERROR_INVALID_PARAMETER);
  // The handle shares nothing, so it has to go before the file can be opened a second time.
  f.reset();
  auto r = File::Open(dir / "a.dat", FileAccess::Read, FileShare::ReadWrite);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->WriteAt(0, "x", 1), -1);
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(r->SetSizeAt(0));
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
}

// A write hook that notes the position of each call before deciding, so refused calls are recorded
// too. Returning 0 lets the operation go on; another value fails it and is what LastError then
// gives. A call at 10 with a count of 0 passes.
uint32_t RefuseAtTen(void* context, uint64_t position, size_t count, int64_t) {
  static_cast<std::vector<uint64_t>*>(context)->push_back(position);
  return position == 10 && count > 0 ? os::ERROR_DISK_FULL : 0;
}

TEST(FileTest, TheWriteHookSeesPositionedWrites) {
  ostest::ScratchDir dir;
  auto f = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways);
  ASSERT_TRUE(f);
  std::vector<uint64_t> seen;
  os::SetWriteFaultHook(RefuseAtTen, &seen);
  EXPECT_EQ(f->WriteAt(4, "abc", 3), 3);
  EXPECT_EQ(f->WriteAt(10, "abc", 3), -1);
  EXPECT_EQ(os::LastError(), os::ERROR_DISK_FULL);
  EXPECT_TRUE(f->SetSizeAt(2));
  os::SetWriteFaultHook(nullptr, nullptr);
  // The refused write at 10 is in the list, and so is the size change, reported with its new size
  // 2 as the position.
  EXPECT_EQ(seen, (std::vector<uint64_t>{4, 10, 2}));
  EXPECT_EQ(f->Size(), 2) << "the refused write wrote nothing";
}

// The flush hook's calls, and the one it refuses.
struct FlushCalls {
  std::vector<std::pair<std::string, bool>> seen;  // path and whether a close asked
  // Picks which kind of call fails: false refuses flushes and lets closes through, true does the
  // reverse.
  bool refuseClose = false;
  static uint32_t Hook(void* context, std::string_view path, bool closing) {
    auto* calls = static_cast<FlushCalls*>(context);
    // The view is copied into a string, so the record does not depend on how long the caller's
    // path lives.
    calls->seen.emplace_back(std::string(path), closing);
    return closing == calls->refuseClose ? os::ERROR_DISK_FULL : 0;
  }
};

// Close reports what the system's close reports, drops the descriptor with its share mode and
// locks whatever it reports, and leaves the destructor nothing to close.
TEST(FileTest, CloseReportsAFailedWriteAndClosesAllTheSame) {
  ostest::ScratchDir dir;
  auto f = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateNew);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->Write("abc", 3), 3);
  // Taken and never unlocked, so that the lock on the same byte through the second handle shows
  // that Close gave it up.
  ASSERT_TRUE(f->Lock(0, 1));
  EXPECT_TRUE(f->Close()) << os::LastError();
  EXPECT_TRUE(DescriptorsOf(dir / "a.dat").empty());
  EXPECT_FALSE(f->Close());
  EXPECT_EQ(os::LastError(), os::ERROR_INVALID_HANDLE);
  auto other = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None);
  ASSERT_TRUE(other) << "the share mode went with the close";
  EXPECT_TRUE(other->Lock(0, 1)) << "and so did the lock";
  EXPECT_EQ(ReadAll(*other), "abc");
  f.reset();  // nothing left to close: the other handle keeps its descriptor
  EXPECT_EQ(DescriptorsOf(dir / "a.dat").size(), 1u);
  // The rounds below open the file with FileShare::None, which this handle would prevent.
  other.reset();

  FlushCalls calls;
  os::SetFlushFaultHook(FlushCalls::Hook, &calls);
  for (bool refuseClose : {false, true}) {
    SCOPED_TRACE(refuseClose ? "close refused" : "flush refused");
    calls.refuseClose = refuseClose;
    auto g = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None);
    ASSERT_TRUE(g);
    const bool flushed = g->Flush();
    // Saved at once, since the close that follows may set another error.
    const uint32_t flushError = os::LastError();
    // In the round that refuses closes the flush succeeds, and in the other round it fails; the
    // close is the mirror image.
    EXPECT_EQ(flushed, refuseClose);
    const bool closed = g->Close();
    const uint32_t closeError = os::LastError();
    EXPECT_EQ(closed, !refuseClose);
    EXPECT_EQ(refuseClose ? closeError : flushError, os::ERROR_DISK_FULL);
    // Holds in both rounds: a refused close has still released its descriptor.
    EXPECT_TRUE(DescriptorsOf(dir / "a.dat").empty());
  }
  {
    // Destroyed without Close while the hook is still set, so a call from the destructor would
    // show up as a fifth entry in seen.
    auto quiet = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None);
    ASSERT_TRUE(quiet);
  }  // the destructor does not ask
  os::SetFlushFaultHook(nullptr, nullptr);
  const std::string path = dir / "a.dat";
  // Two rounds, each a flush (false) and then a close (true). The path arrives as it was given to
  // Open.
  EXPECT_EQ(calls.seen, (std::vector<std::pair<std::string, bool>>{
                            {path, false}, {path, true}, {path, false}, {path, true}}));
}

TEST(FileTest, DispositionsAndMissingNames) {
  ostest::ScratchDir dir;
  // An absent file in an existing folder is a missing file; once the folder itself is absent, the
  // error is a missing path, also when creating, since Open makes no folders.
  auto missing = File::Open(dir / "none.dat", FileAccess::Read, FileShare::ReadWrite);
  EXPECT_FALSE(missing);
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(File::Open(dir / "nodir/none.dat", FileAccess::Read, FileShare::ReadWrite));
  EXPECT_EQ(os::LastError(), os::ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(File::Open(dir / "nodir/new.dat", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways));
  EXPECT_EQ(os::LastError(), os::ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(File::Open("", FileAccess::Read, FileShare::ReadWrite));
  EXPECT_EQ(os::LastError(), os::ERROR_PATH_NOT_FOUND);

  WriteText(dir / "Data.Dat", "abc");
  EXPECT_FALSE(File::Open(dir / "data.dat", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateNew));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_EXISTS) << "create-new sees the name in any case";

  // Finds Data.Dat under a third spelling and empties it in place, so the name on disk keeps its
  // old spelling.
  auto f = File::Open(dir / "DATA.DAT", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways);
  ASSERT_TRUE(f) << os::LastError();
  EXPECT_EQ(f->Size(), 0) << "create-always truncates the file of that name";
  f.reset();
  EXPECT_EQ(EntryCount(dir.Path()), 1u) << "no second file that differs only in case";
  EXPECT_TRUE(std::filesystem::exists(dir / "Data.Dat"));
}

// An exact create neither finds nor refuses a name that differs in case; the exact name it
// refuses, and a missing folder is a missing path.
TEST(FileTest, AnExactCreateLooksOnlyAtTheNameAsSpelled) {
  ostest::ScratchDir dir;
  WriteText(dir / "T.DAT-JNL", "other");
  auto f = File::Open(dir / "T.dat-jnl", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateNewExact);
  ASSERT_TRUE(f) << os::LastError();
  EXPECT_EQ(f->WriteAt(0, "mine", 4), 4);
  f.reset();
  EXPECT_EQ(EntryCount(dir.Path()), 2u);
  // Both files now match this name if case is ignored; the one spelled exactly so is opened.
  EXPECT_EQ(ReadAll(*File::Open(dir / "T.DAT-JNL", FileAccess::Read, FileShare::ReadWrite)), "other");

  EXPECT_FALSE(File::Open(dir / "T.dat-jnl", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateNewExact));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_EXISTS);
  EXPECT_FALSE(File::Open(dir / "nodir/T.dat-jnl", FileAccess::ReadWrite, FileShare::ReadWrite,
                          FileDisposition::CreateNewExact));
  EXPECT_EQ(os::LastError(), os::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(EntryCount(dir.Path()), 2u);
}

TEST(FileTest, NamesMatchRegardlessOfCase) {
  ostest::ScratchDir dir;
  std::filesystem::create_directory(dir / "Sub");
  WriteText(dir / "Sub/Mixed.Dat", "content");
  auto f = File::Open(dir / "sUB/mIXED.dAT", FileAccess::Read, FileShare::ReadWrite);
  ASSERT_TRUE(f) << os::LastError();
  EXPECT_EQ(ReadAll(*f), "content");
  auto g = File::Open(dir / "SUB\\MIXED.DAT", FileAccess::Read, FileShare::ReadWrite);
  EXPECT_TRUE(g) << "backslash delimiters are accepted too";

  // A new file in a folder named in another case goes into that folder.
  auto h = File::Open(dir / "SUB/new.dat", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateNew);
  ASSERT_TRUE(h) << os::LastError();
  EXPECT_TRUE(std::filesystem::exists(dir / "Sub/new.dat"));
}

TEST(FileTest, CodePage932NamesBecomeUtf8OnDisk) {
  ostest::ScratchDir dir;
  // "表.dat": the trail byte of 表 is 0x5C, which must not split the name.
  auto f = File::Open(dir / "\x95\x5C.dat", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateNew);
  ASSERT_TRUE(f) << os::LastError();
  // The two code page bytes 95 5C have become the three UTF-8 bytes E8 A1 A8.
  EXPECT_TRUE(std::filesystem::exists(dir / "\xE8\xA1\xA8.dat"));
}

TEST(FileTest, NamesWithoutAUtf8FormAreRefused) {
  ostest::ScratchDir dir;
  // 0x81 opens a two-byte character in code page 932. In the first name "." cannot be its second
  // byte, and in the second name nothing follows it.
  for (const std::string name : {"bad\x81.dat", "bad\x81"}) {
    EXPECT_FALSE(File::Open(dir / name, FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways));
    EXPECT_EQ(os::LastError(), os::ERROR_INVALID_NAME);
  }
  // The length 8 keeps the zero byte and the ".dat" behind it in the name; a plain literal would
  // end at "nul".
  EXPECT_FALSE(File::Open(dir / std::string("nul\0.dat", 8), FileAccess::ReadWrite, FileShare::None,
                          FileDisposition::CreateAlways));
  EXPECT_EQ(os::LastError(), os::ERROR_INVALID_NAME);
  EXPECT_EQ(EntryCount(dir.Path()), 0u) << "nothing was created under a mangled name";
}

TEST(FileTest, HandlesAllowOnlyTheAccessAsked) {
  ostest::ScratchDir dir;
  WriteText(dir / "a.dat", "abc");
  char buf[4];
  auto r = File::Open(dir / "a.dat", FileAccess::Read, FileShare::ReadWrite);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Write("x", 1), -1);
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(r->SetEnd());
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(r->Read(buf, 3), 3);

  auto w = File::Open(dir / "a.dat", FileAccess::Write, FileShare::ReadWrite);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Read(buf, 1), -1);
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(w->Write("xy", 2), 2);
  // The write through w went over the first two bytes only: opening for writing had not truncated
  // "abc".
  EXPECT_EQ(ReadAll(*r), "xyc");
}

TEST(FileTest, ReadOnlyFilesOpenForReadingOnly) {
  ostest::ScratchDir dir;
  WriteText(dir / "ro.dat", "abc");
  ASSERT_EQ(chmod((dir / "ro.dat").c_str(), 0444), 0);
  // Refused also for root, who could write the file: the attribute is what counts.
  for (auto access : {FileAccess::Write, FileAccess::ReadWrite}) {
    EXPECT_FALSE(File::Open(dir / "ro.dat", access, FileShare::ReadWrite));
    EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
  }
  // Create-always would empty the file, so it must be refused before it truncates; the read of
  // "abc" below shows that it was.
  EXPECT_FALSE(File::Open(dir / "RO.DAT", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways));
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
  auto f = File::Open(dir / "ro.dat", FileAccess::Read, FileShare::Read);
  ASSERT_TRUE(f);
  EXPECT_EQ(ReadAll(*f), "abc");
}

TEST(FileTest, DirectoriesCannotBeOpenedAsFiles) {
  ostest::ScratchDir dir;
  std::filesystem::create_directory(dir / "sub");
  for (auto access : {FileAccess::Read, FileAccess::ReadWrite}) {
    EXPECT_FALSE(File::Open(dir / "sub", access, FileShare::ReadWrite));
    EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
  }
  EXPECT_FALSE(File::Open(dir / "SUB", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways));
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
}

TEST(FileTest, DescriptorsAreClosedOnExec) {
  ostest::ScratchDir dir;
  auto f = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateNew);
  ASSERT_TRUE(f);
  const std::vector<int> fds = DescriptorsOf(dir / "a.dat");
  // With no descriptor found the loop below would pass without checking anything.
  EXPECT_FALSE(fds.empty());
  for (int fd : fds) EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

// An existing file is opened without blocking (a FIFO must not stall the open) and then made
// blocking again, keeping the access it was opened with.
TEST(FileTest, OpenedFilesBlockAndKeepTheirAccess) {
  ostest::ScratchDir dir;
  WriteText(dir / "rw.dat", "abc");
  // A handle asked only to read still gets a descriptor open for writing where the file allows
  // it: its byte-range write locks need one (the handle itself refuses to write).
  for (FileAccess access : {FileAccess::ReadWrite, FileAccess::Read}) {
    SCOPED_TRACE(static_cast<int>(access));
    auto f = File::Open(dir / "rw.dat", access, FileShare::ReadWrite);
    ASSERT_TRUE(f);
    const std::vector<int> fds = DescriptorsOf(dir / "rw.dat");
    ASSERT_EQ(fds.size(), 1u);
    const int flags = fcntl(fds[0], F_GETFL);
    ASSERT_NE(flags, -1);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    // The access mode is a value within a mask, not a bit of its own (O_RDONLY is 0), so it is
    // masked out and compared whole.
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  }
}

// The handle speaks for the file it opened, whatever its name leads to later: its identity
// comes from the descriptor, and RemoveName takes away only a name that still leads to it.
TEST(FileTest, TheHandleKnowsItsFileWhateverTheNameNowLeadsTo) {
  ostest::ScratchDir dir;
  auto f = File::Open(dir / "Journal.dat", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateNew);
  ASSERT_TRUE(f) << os::LastError();
  ASSERT_EQ(f->WriteAt(0, "12345", 5), 5);
  os::FileIdentity own;
  ASSERT_TRUE(f->GetIdentity(own)) << os::LastError();
  uint64_t device = 0, inode = 0, birth = 0;
  // Asks by name, in another case, for what GetIdentity took from the descriptor; the two must
  // agree on device, inode and birth.
  ASSERT_TRUE(os::GetFileIdentity(dir / "journal.DAT", device, inode, &birth));
  EXPECT_EQ(own.device, device);
  EXPECT_EQ(own.inode, inode);
  EXPECT_EQ(own.birth, birth);
  EXPECT_EQ(own.size, 5u);

  // Another file takes the name (as after a delete by a process that ignores share modes).
  ASSERT_EQ(rename((dir / "Journal.dat").c_str(), (dir / "moved.dat").c_str()), 0);
  // The old file still exists as moved.dat, so this new one cannot have been given its inode
  // number.
  WriteText(dir / "Journal.dat", "other");
  os::FileIdentity later;
  ASSERT_TRUE(f->GetIdentity(later));
  EXPECT_EQ(later.inode, own.inode) << "the descriptor's file, not the name's";
  EXPECT_TRUE(f->RemoveName(dir / "Journal.dat")) << "nothing to do is no failure";
  EXPECT_TRUE(std::filesystem::exists(dir / "Journal.dat")) << "another file's name stays";

  // Back under its own name, spelled in another case: the name goes, the handle stays usable.
  ASSERT_EQ(rename((dir / "moved.dat").c_str(), (dir / "Journal.dat").c_str()), 0);
  auto g = File::Open(dir / "JOURNAL.dat", FileAccess::Read, FileShare::ReadWrite);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->RemoveName(dir / "JOURNAL.dat"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Journal.dat"));
  // On POSIX systems a file without a name lives on while a descriptor is open on it, so f still
  // sees its 5 bytes.
  EXPECT_EQ(f->Size(), 5);
}

TEST(FileTest, UnknownModesAndDanglingLinks) {
  ostest::ScratchDir dir;
  // Create-new would make the file if the mode were let through, so the entry count of 0 below
  // shows that the modes are checked before the disk is touched.
  EXPECT_FALSE(File::Open(dir / "a.dat", static_cast<FileAccess>(7), FileShare::None, FileDisposition::CreateNew));
  EXPECT_EQ(os::LastError(), os::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(File::Open(dir / "a.dat", FileAccess::Read, static_cast<FileShare>(9), FileDisposition::CreateNew));
  EXPECT_EQ(os::LastError(), os::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(File::Open(dir / "a.dat", FileAccess::Read, FileShare::None, static_cast<FileDisposition>(5)));
  EXPECT_EQ(os::LastError(), os::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EntryCount(dir.Path()), 0u);

  // The link's target does not exist. Creating through it is refused as access denied, whereas
  // opening an existing file reports it as not found.
  ASSERT_EQ(symlink("nowhere", (dir / "link.dat").c_str()), 0);
  EXPECT_FALSE(File::Open(dir / "link.dat", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways));
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(File::Open(dir / "link.dat", FileAccess::Read, FileShare::None));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);
}

}  // namespace
