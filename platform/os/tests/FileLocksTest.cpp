// Share modes and byte-range locks between handles of one process and between processes.
#include "platform/os/FileLocks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using os::File;
using os::FileAccess;
using os::FileDisposition;
using os::FileShare;

constexpr uint64_t Max = static_cast<uint64_t>(INT64_MAX);  // 2^63 - 1
// First of the bytes that Lock refuses to callers. The range test below expects 2^62 and 2^62 + 7
// to be refused, and 2^62 - 1 and 2^62 + 8 to be granted.
constexpr uint64_t Reserved = uint64_t{1} << 62;

// Shares both reading and writing, so two such handles of one file can be open together and only
// their byte locks can clash.
std::unique_ptr<File> OpenShared(const std::string& path, FileAccess access = FileAccess::ReadWrite) {
  return File::Open(path, access, FileShare::ReadWrite);
}

// The temporary stream is closed at the end of the statement, so it holds no descriptor when the
// test opens the file. The four bytes matter to the size check of the exclusive-open test.
void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "data"; }

// What the child saw: 0 when the call succeeded, else the last error.
uint32_t Outcome(bool ok) { return ok ? 0 : os::LastError(); }

// The check runs both ways: the second access must be in the first share mode, and the first
// access in the second share mode. In the fourth row the second handle only reads, which the first
// allows, but it does not share the writing the first already has, so it is refused.
TEST(ShareModeTest, SecondOpenFollowsWindowsRules) {
  const struct {
    FileAccess firstAccess;
    FileShare firstShare;
    FileAccess secondAccess;
    FileShare secondShare;
    bool allowed;
  } cases[] = {
      {FileAccess::Read, FileShare::Read, FileAccess::Read, FileShare::Read, true},
      {FileAccess::Read, FileShare::Read, FileAccess::Write, FileShare::ReadWrite, false},
      {FileAccess::Read, FileShare::ReadWrite, FileAccess::Write, FileShare::ReadWrite, true},
      {FileAccess::ReadWrite, FileShare::ReadWrite, FileAccess::Read, FileShare::Read, false},
      {FileAccess::ReadWrite, FileShare::ReadWrite, FileAccess::ReadWrite, FileShare::ReadWrite, true},
      {FileAccess::Write, FileShare::Write, FileAccess::Write, FileShare::Write, true},
      {FileAccess::Write, FileShare::Write, FileAccess::Read, FileShare::ReadWrite, false},
      {FileAccess::Write, FileShare::Read, FileAccess::Read, FileShare::ReadWrite, true},
      {FileAccess::Write, FileShare::Read, FileAccess::Read, FileShare::Read, false},
      {FileAccess::Read, FileShare::None, FileAccess::Read, FileShare::ReadWrite, false},
      {FileAccess::Read, FileShare::ReadWrite, FileAccess::Read, FileShare::None, false},
  };
  ostest::ScratchDir dir;
  Touch(dir / "a.dat");
  int i = 0;
  for (const auto& c : cases) {
    // Both handles close at the end of each pass, so no case sees the share modes of the one
    // before.
    auto first = File::Open(dir / "a.dat", c.firstAccess, c.firstShare);
    ASSERT_TRUE(first) << "case " << i;
    // Spelled in another case on purpose: the name must lead to the same file, or no refusal would
    // ever show.
    auto second = File::Open(dir / "A.DAT", c.secondAccess, c.secondShare);
    EXPECT_EQ(second != nullptr, c.allowed) << "case " << i;
    if (!c.allowed) {
      EXPECT_EQ(os::LastError(), os::ERROR_SHARING_VIOLATION) << "case " << i;
    }
    ++i;
  }
}

TEST(ShareModeTest, ExclusiveOpenRefusesAndIsRefusedInOneProcess) {
  ostest::ScratchDir dir;
  Touch(dir / "a.dat");
  auto shared = OpenShared(dir / "a.dat", FileAccess::Read);
  ASSERT_TRUE(shared);
  EXPECT_FALSE(File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None));
  EXPECT_EQ(os::LastError(), os::ERROR_SHARING_VIOLATION);
  // The shared handle has to go first; while it is open the exclusive open is refused, as just
  // shown.
  shared.reset();
  auto exclusive = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None);
  ASSERT_TRUE(exclusive);
  EXPECT_FALSE(OpenShared(dir / "a.dat", FileAccess::Read));
  EXPECT_EQ(os::LastError(), os::ERROR_SHARING_VIOLATION);
  // Create-always would empty the file, so the share check has to come before any truncation.
  EXPECT_FALSE(File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways));
  EXPECT_EQ(os::LastError(), os::ERROR_SHARING_VIOLATION);
  // Two bytes written over the start of "data" leave the size at 4. Had the refused open truncated
  // the file, the size would now be 2.
  ASSERT_EQ(exclusive->Write("xy", 2), 2);
  EXPECT_EQ(exclusive->Size(), 4) << "a refused create-always truncates nothing";
}

TEST(ShareModeTest, ExclusiveOpenRefusesAndIsRefusedAcrossProcesses) {
  ostest::ScratchDir dir;
  Touch(dir / "a.dat");
  // The child reports each result as a number, and the parent makes the checks. The two take
  // turns: a Receive on one side waits for the Send on the other, which fixes the order of opens
  // and closes.
  ostest::Child child([&](ostest::Child& self) {
    auto f = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None);
    self.Send(Outcome(f != nullptr));
    self.Receive();  // the parent has tried
    f.reset();
    // Sent only after the handle is closed, so the parent's next open cannot run ahead of the
    // release.
    self.Send(0);
    self.Receive();  // the parent holds the file exclusively now
    self.Send(Outcome(OpenShared(dir / "a.dat", FileAccess::Read) != nullptr));
  });
  ASSERT_EQ(child.Receive(), 0u);
  EXPECT_FALSE(OpenShared(dir / "a.dat", FileAccess::Read));
  EXPECT_EQ(os::LastError(), os::ERROR_SHARING_VIOLATION);
  child.Send(0);
  ASSERT_EQ(child.Receive(), 0u);
  // Stays open to the end of the test, so the child's last attempt meets an exclusive holder.
  auto mine = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None);
  EXPECT_TRUE(mine) << "the child's close freed the file";
  child.Send(0);
  EXPECT_EQ(child.Receive(), os::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(child.Wait(), 0);
}

// Four threads race for one exclusive handle, 200 tries each. A refused try is simply skipped, as
// losing the race is expected.
TEST(ShareModeTest, ConcurrentExclusiveOpensNeverBothSucceed) {
  ostest::ScratchDir dir;
  Touch(dir / "a.dat");
  std::atomic<int> holders{0}, overlaps{0}, successes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto f = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::None);
        if (!f) continue;
        ++successes;
        // The thread that holds the file must be the only one counted, so any value but 1 after
        // the increment means two exclusive handles at once.
        if (++holders != 1) ++overlaps;
        // Counted down while f is still open. After the close another thread could already have
        // opened the file and would count an overlap that never was.
        --holders;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Without this the test would also pass if every open failed.
  EXPECT_GT(successes.load(), 0);
}

TEST(ShareModeTest, DeleteAndMoveFailWhileAnotherProcessHoldsTheFile) {
  ostest::ScratchDir dir;
  Touch(dir / "a.dat");
  ostest::Child child([&](ostest::Child& self) {
    auto f = OpenShared(dir / "a.dat", FileAccess::Read);
    self.Send(Outcome(f != nullptr));
    // Keeps f open until the parent has tried to delete and to move the file; f closes when the
    // lambda returns.
    self.Receive();
  });
  ASSERT_EQ(child.Receive(), 0u);
  EXPECT_FALSE(os::DeleteFile(dir / "a.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(os::MoveFile(dir / "A.dat", dir / "b.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_SHARING_VIOLATION);
  child.Send(0);
  // Waiting for the child's exit makes sure its handle is gone before the move is tried again.
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(os::MoveFile(dir / "a.dat", dir / "b.dat")) << os::LastError();
  EXPECT_TRUE(os::DeleteFile(dir / "b.dat")) << os::LastError();
}

TEST(ByteRangeLockTest, OneHandleCannotLockARangeTwice) {
  ostest::ScratchDir dir;
  auto f = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateNew);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->Lock(100, 10));
  // Covers 105 to 200, of which 105 to 109 are already held. The handle's own lock refuses it just
  // as another handle's would.
  EXPECT_FALSE(f->Lock(105, 96)) << "overlaps [100, 109]";
  EXPECT_EQ(os::LastError(), os::ERROR_LOCK_VIOLATION);
  EXPECT_FALSE(f->Lock(100, 10)) << "the same range again";
  // Covers 0 to 100 and so meets the held range in its first byte only.
  EXPECT_FALSE(f->Lock(0, 101));
  EXPECT_TRUE(f->Lock(110, 11)) << "adjacent";
  EXPECT_TRUE(f->Lock(99, 1));

  // Unlock wants a range exactly as it was locked, with the same offset and the same length. It
  // neither splits a range nor joins several.
  EXPECT_FALSE(f->Unlock(100, 5)) << "part of a range";
  EXPECT_EQ(os::LastError(), os::ERROR_NOT_LOCKED);
  EXPECT_FALSE(f->Unlock(99, 12)) << "two ranges together";
  EXPECT_EQ(os::LastError(), os::ERROR_NOT_LOCKED);
  EXPECT_TRUE(f->Unlock(100, 10));
  EXPECT_FALSE(f->Unlock(100, 10)) << "already unlocked";
  EXPECT_EQ(os::LastError(), os::ERROR_NOT_LOCKED);
  EXPECT_TRUE(f->Lock(100, 10)) << "free again; the neighbours stay locked";
  // Byte 110 is the first of the range locked as [110, 120], which the release of [100, 109] must
  // not touch.
  EXPECT_FALSE(f->Lock(110, 1));
}

// Neighbouring ranges of one handle released with one call, as a commit releases the records
// it held: only an exact run of this handle's own ranges goes, and then all of it.
TEST(ByteRangeLockTest, UnlockRunReleasesExactlyANeighbouringRun) {
  ostest::ScratchDir dir;
  Touch(dir / "a.dat");
  auto a = OpenShared(dir / "a.dat");
  auto b = OpenShared(dir / "a.dat");
  ASSERT_TRUE(a && b);
  for (uint64_t at = 100; at < 110; ++at) ASSERT_TRUE(a->Lock(at, 1)) << at;
  // The handle a now holds ten single bytes 100 to 109, then [110, 114] as one range, and byte 120
  // after a gap. Byte 121 belongs to b, so a run can fail at a gap, inside a range or at another
  // owner.
  ASSERT_TRUE(a->Lock(110, 5));
  ASSERT_TRUE(a->Lock(120, 1));
  ASSERT_TRUE(b->Lock(121, 1));
  const struct {
    uint64_t offset, length;
    const char* why;
  } refused[] = {
      {99, 12, "starts on a free byte"},
      {100, 12, "cuts the range [110, 114]"},
      {101, 20, "runs over the free bytes 115 to 119"},
      {120, 2, "byte 121 is another handle's"},
      {130, 1, "nothing held there"},
      {100, 0, "empty"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(a->UnlockRun(c.offset, c.length)) << c.why;
    EXPECT_NE(os::LastError(), 0u) << c.why;
  }
  // Tried through b, because any byte that a still holds refuses it: 100 is the first byte of the
  // refused runs and 114 the last before the gap.
  EXPECT_FALSE(b->Lock(100, 1)) << "a refused run releases nothing";
  EXPECT_FALSE(b->Lock(114, 1));
  // From a this would be a complete run, 100 to 114, so only the wrong owner can be the reason for
  // the refusal.
  EXPECT_FALSE(b->UnlockRun(100, 15)) << "another handle's run";

  ASSERT_TRUE(a->UnlockRun(103, 12)) << "three single bytes and [110, 114] after them";
  EXPECT_TRUE(b->Lock(103, 12)) << "released for other handles";
  EXPECT_FALSE(b->Lock(102, 1)) << "the bytes before the run stay";
  // Besides being free for others, the range must have left a's own records, or a could release it
  // a second time.
  EXPECT_FALSE(a->Unlock(110, 5)) << "gone from the handle's own ranges too";
  // Bytes 100 to 102 are what the release from 103 on left behind.
  EXPECT_TRUE(a->UnlockRun(100, 3));
  EXPECT_TRUE(a->UnlockRun(120, 1)) << "a run of one range";
  EXPECT_TRUE(b->Lock(100, 3));
  EXPECT_TRUE(b->Lock(120, 1));
}

// Many records locked with one call, as a statement takes the rows it changes next: each byte
// is then a range of its own, and a run that meets anything held takes nothing.
TEST(ByteRangeLockTest, LockRunTakesEachByteOnItsOwnOrNone) {
  ostest::ScratchDir dir;
  Touch(dir / "a.dat");
  auto a = OpenShared(dir / "a.dat");
  auto b = OpenShared(dir / "a.dat");
  ASSERT_TRUE(a && b);
  // A lock the system holds for a description this process's table does not know.
  const int raw = open((dir / "a.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  // The braces zero the whole structure, which F_OFD_SETLK needs: it refuses a request whose l_pid
  // is not 0.
  struct flock f {};
  f.l_type = F_WRLCK;
  f.l_whence = SEEK_SET;
  f.l_start = 107;
  f.l_len = 1;
  // An open-file-description lock belongs to the descriptor's open description, not to the
  // process, so it conflicts with locks taken through other descriptions here too.
  ASSERT_EQ(fcntl(raw, F_OFD_SETLK, &f), 0);
  ASSERT_TRUE(b->Lock(120, 1));
  const struct {
    uint64_t offset, count;
    uint32_t error;
    const char* why;
  } refused[] = {
      {100, 10, os::ERROR_LOCK_VIOLATION, "byte 107 is held by the system for another description"},
      {115, 10, os::ERROR_LOCK_VIOLATION, "byte 120 is another handle's"},
      {100, 0, os::ERROR_INVALID_PARAMETER, "empty"},
      {os::detail::ReservedLockBase - 2, 4, os::ERROR_INVALID_PARAMETER, "reaches the reserved bytes"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(a->LockRun(c.offset, c.count)) << c.why;
    EXPECT_EQ(os::LastError(), c.error) << c.why;
  }
  // Bytes 100 to 106 come before the held byte 107, so a run taken byte by byte could have kept
  // them. In the same way 115 to 119 come before byte 120 in the second case.
  EXPECT_TRUE(b->Lock(100, 7)) << "a refused run holds nothing";
  EXPECT_TRUE(b->Unlock(100, 7));
  EXPECT_TRUE(b->Lock(115, 5));
  EXPECT_TRUE(b->Unlock(115, 5));

  // Frees byte 107, the only obstacle in 100 to 109, so the run refused above can now be granted.
  f.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(raw, F_OFD_SETLK, &f), 0);
  ASSERT_TRUE(a->LockRun(100, 10));
  // The first byte, one in the middle and the last stand for the whole run.
  for (const uint64_t at : {100, 105, 109}) EXPECT_FALSE(b->Lock(at, 1)) << at;
  f.l_type = F_WRLCK;
  // The structure still describes byte 107, now inside a's run. Asking the kernel directly shows
  // that the run is not only noted in this process's table.
  EXPECT_NE(fcntl(raw, F_OFD_SETLK, &f), 0) << "held by the system too";
  EXPECT_TRUE(b->Lock(110, 1)) << "the byte after the run";
  EXPECT_FALSE(a->LockRun(99, 2)) << "meets the run's first byte";
  // LockRun(100, 10) left ten ranges of one byte, and Unlock takes exactly one range, so the run
  // must go through UnlockRun or byte by byte.
  EXPECT_FALSE(a->Unlock(100, 10)) << "not one range but ten";
  EXPECT_TRUE(a->Unlock(104, 1)) << "one byte on its own";
  EXPECT_TRUE(b->Lock(104, 1));
  // With 104 released, two runs remain, 100 to 103 and 105 to 109. One call across the gap would
  // be refused.
  EXPECT_TRUE(a->UnlockRun(100, 4));
  EXPECT_TRUE(a->UnlockRun(105, 5));
  EXPECT_TRUE(b->Lock(100, 4));
  EXPECT_TRUE(b->Lock(105, 5));
  close(raw);
}

TEST(ByteRangeLockTest, ManyHeldRangesEachRefuseOnlyWhatMeetsThem) {
  ostest::ScratchDir dir;
  auto f = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateNew);
  ASSERT_TRUE(f);
  // Record-lock bytes 10 apart, as a transaction holding many records leaves them.
  for (uint64_t r = 0; r < 1000; ++r) ASSERT_TRUE(f->Lock(1000 + 10 * r, 2)) << r;
  // The held ranges run from [1000, 1001] and [1010, 1011] up to [10990, 10991]. So 1002 with
  // length 8 ends at 1009 and fits the gap, while 1009 with length 2 reaches 1010.
  struct Case {
    uint64_t offset, length;
    bool granted;
  } cases[] = {
      {0, 1000, true},      // ends just before the first range
      {0, 1001, false},     // reaches the first range's first byte
      {1002, 8, true},      // fills the gap between two ranges exactly
      {1001, 2, false},     // meets the first range's last byte
      {1009, 2, false},     // meets the second range's first byte
      {1500, 100, false},   // covers several ranges
      {10992, 10, true},    // just after the last range
      {10988, 3, false},    // meets the last range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f->Lock(c.offset, c.length), c.granted) << c.offset << "+" << c.length;
    // Granted ranges are given back at once. If [1002, 1009] stayed locked, the later case at 1009
    // would be refused for the wrong reason.
    if (c.granted) {
      EXPECT_TRUE(f->Unlock(c.offset, c.length));
    }
  }
  for (uint64_t r = 0; r < 1000; ++r) ASSERT_TRUE(f->Unlock(1000 + 10 * r, 2)) << r;
  // Spans every range used above, so a single one left behind would refuse it.
  EXPECT_TRUE(f->Lock(0, 20000)) << "all free again";
}

TEST(ByteRangeLockTest, HandlesOfOneProcessExcludeEachOther) {
  ostest::ScratchDir dir;
  Touch(dir / "a.dat");
  auto a = OpenShared(dir / "a.dat");
  // The second handle uses another spelling of the name, yet both must share one set of locks.
  auto b = OpenShared(dir / "A.DAT");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Lock(100, 10));
  EXPECT_FALSE(b->Lock(109, 1));
  EXPECT_EQ(os::LastError(), os::ERROR_LOCK_VIOLATION);
  EXPECT_FALSE(b->Unlock(100, 10)) << "another handle's range";
  EXPECT_EQ(os::LastError(), os::ERROR_NOT_LOCKED);
  // Ends at 99, right before a's range, so neighbours in different handles do not clash.
  EXPECT_TRUE(b->Lock(0, 100));

  // Closing a third handle of the file, or a plain descriptor, keeps the locks of the others.
  OpenShared(dir / "a.dat").reset();
  // Classic POSIX record locks of a process are dropped when it closes any descriptor of the file.
  // The locks here must outlive that.
  close(open((dir / "a.dat").c_str(), O_RDONLY | O_CLOEXEC));
  // Each handle tries a byte the other holds: 105 is in a's range and 50 in b's, so both locks are
  // shown to be alive.
  EXPECT_FALSE(b->Lock(105, 1));
  EXPECT_FALSE(a->Lock(50, 1));

  a.reset();
  EXPECT_TRUE(b->Lock(100, 10)) << "closing a handle drops its locks";
}

// The kernel grants a write lock only through a descriptor open for writing and a read lock only
// through one open for reading, so handles with just one of the two accesses are tested on their
// own.
TEST(ByteRangeLockTest, ReadOnlyAndWriteOnlyHandlesLock) {
  ostest::ScratchDir dir;
  Touch(dir / "a.dat");
  auto r = OpenShared(dir / "a.dat", FileAccess::Read);
  auto w = OpenShared(dir / "a.dat", FileAccess::Write);
  ASSERT_TRUE(r && w);
  EXPECT_TRUE(r->Lock(0, 10));
  EXPECT_TRUE(w->Lock(10, 10));
  EXPECT_FALSE(w->Lock(5, 1));
  EXPECT_FALSE(r->Lock(15, 1));
  EXPECT_TRUE(r->Unlock(0, 10));
  EXPECT_TRUE(w->Unlock(10, 10));
}

TEST(ByteRangeLockTest, RangesUpTo2Pow63Minus1) {
  ostest::ScratchDir dir;
  auto f = File::Open(dir / "a.dat", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateNew);
  ASSERT_TRUE(f);
  // The engine's large-file lock regions sit just below 2^63 - 1.
  EXPECT_TRUE(f->Lock(Max - 65535, 65535));
  // The range above ends at 2^63 - 2, since it starts 65535 below the top and is 65535 long. The
  // very last byte is therefore still free.
  EXPECT_TRUE(f->Lock(Max, 1)) << "the last byte";
  EXPECT_TRUE(f->Unlock(Max, 1));
  // Its first byte, 2^63 - 2, is the last one of the large range. It is granted below once that
  // range is unlocked.
  EXPECT_FALSE(f->Lock(Max - 1, 2));
  EXPECT_EQ(os::LastError(), os::ERROR_LOCK_VIOLATION);
  EXPECT_TRUE(f->Unlock(Max - 65535, 65535));
  EXPECT_TRUE(f->Lock(Max - 1, 2));
  EXPECT_TRUE(f->Lock(Reserved + 8, 1)) << "just past the reserved bytes";
  EXPECT_TRUE(f->Lock(Reserved - 1, 1)) << "just before them";
  // Some of these also meet locks held at this point: the first row starts on the locked last
  // byte. The expected error is still the one for a bad parameter, so the arguments must be
  // checked before any conflict.
  const struct {
    uint64_t offset, length;
  } refused[] = {
      {Max, 2},            // ends past 2^63 - 1
      {Max + 1, 1},        // starts there
      {0, UINT64_MAX},     // wraps around
      {UINT64_MAX, 2},     // wraps around
      {50, 0},             // empty
      {Reserved, 1},       // the share-mode bytes
      {Reserved + 7, 1},
      {Reserved - 2, 4},
      {0, Max},            // covers them
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(f->Lock(c.offset, c.length)) << c.offset << "+" << c.length;
    EXPECT_EQ(os::LastError(), os::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(f->Unlock(c.offset, c.length));
  }
}

TEST(ByteRangeLockTest, LocksHoldAgainstAnotherProcess) {
  ostest::ScratchDir dir;
  Touch(dir / "a.dat");
  // Forked before anything is locked or opened here, so the child shares no open file
  // description and no table entry with this process.
  ostest::Child child([&](ostest::Child& self) {
    auto f = OpenShared(dir / "a.dat", FileAccess::Read);
    // Leaves without running the exit handlers or flushing the buffers that the fork copied from
    // the parent.
    if (!f) _exit(2);
    for (;;) {
      auto offset = self.Receive();
      // This value ends the probing; no probe uses it as an offset.
      if (*offset == UINT32_MAX) break;
      bool ok = f->Lock(*offset, 1);
      self.Send(Outcome(ok));
      // Released at once, so a granted probe stands in the way of neither later probes nor the
      // parent.
      if (ok) f->Unlock(*offset, 1);
    }
    // Finally hold a lock for the parent to run into.
    self.Send(Outcome(f->Lock(500, 10)));
    self.Receive();
  });
  auto a = OpenShared(dir / "a.dat", FileAccess::Read);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Lock(100, 10));
  // Another descriptor of the file opened and closed here does not drop the locks.
  close(open((dir / "a.dat").c_str(), O_RDWR | O_CLOEXEC));
  // The parent holds 100 to 109: 105 lies inside, 109 is the last byte, and 110 and 99 are the
  // free neighbours.
  const struct {
    uint32_t offset;
    uint32_t expected;
  } probes[] = {{105, os::ERROR_LOCK_VIOLATION}, {109, os::ERROR_LOCK_VIOLATION}, {110, 0}, {99, 0}};
  for (const auto& p : probes) {
    child.Send(p.offset);
    EXPECT_EQ(child.Receive(), p.expected) << p.offset;
  }
  ASSERT_TRUE(a->Unlock(100, 10));
  child.Send(105);
  EXPECT_EQ(child.Receive(), 0u) << "unlocked";
  child.Send(UINT32_MAX);
  // This answer means the child now holds 500 to 509, so the next lock cannot be tried too early.
  ASSERT_EQ(child.Receive(), 0u);
  // Covers 509 to 513 and meets the child's range in byte 509 alone.
  EXPECT_FALSE(a->Lock(509, 5));
  EXPECT_EQ(os::LastError(), os::ERROR_LOCK_VIOLATION);
  child.Send(0);
  // The process must have ended before its locks are sure to be gone, so the wait comes before the
  // last try.
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(a->Lock(509, 5)) << "the child's locks went with it";
}

// A file the user may not write is opened through a read-only descriptor: shared guard, shared
// kernel locks. Run as another user when the tests run as root, who may write anything.
TEST(ByteRangeLockTest, ReadOnlyDescriptorsTakePart) {
  ostest::ScratchDir dir;
  Touch(dir / "ro.dat");
  ASSERT_EQ(chmod((dir / "ro.dat").c_str(), 0444), 0);
  // Lets another user reach files in the directory, as the child may switch to one.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ostest::Child child([&](ostest::Child& self) {
    // The group is changed first: once the user is no longer root, the process may not change its
    // group any more.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    if (open((dir / "ro.dat").c_str(), O_RDWR | O_CLOEXEC) >= 0) _exit(4);  // must not be writable
    auto f = File::Open(dir / "RO.dat", FileAccess::Read, FileShare::Read);
    self.Send(Outcome(f != nullptr));
    if (!f) return;
    self.Send(Outcome(f->Lock(0, 10)));
    self.Send(Outcome(f->Lock(5, 1)));
    self.Send(Outcome(File::Open(dir / "ro.dat", FileAccess::Read, FileShare::None) != nullptr));
    // Keeps f and its lock alive while the parent makes its own attempts.
    self.Receive();
  });
  ASSERT_EQ(child.Receive(), 0u) << "open";
  EXPECT_EQ(child.Receive(), 0u) << "lock";
  EXPECT_EQ(child.Receive(), os::ERROR_LOCK_VIOLATION) << "the same range again";
  EXPECT_EQ(child.Receive(), os::ERROR_SHARING_VIOLATION) << "a second handle that denies reading";

  EXPECT_FALSE(File::Open(dir / "ro.dat", FileAccess::Read, FileShare::None));
  EXPECT_EQ(os::LastError(), os::ERROR_SHARING_VIOLATION);
  auto mine = File::Open(dir / "ro.dat", FileAccess::Read, FileShare::Read);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(mine->Lock(9, 1)) << "the child's shared lock excludes a lock here";
  EXPECT_EQ(os::LastError(), os::ERROR_LOCK_VIOLATION);
  // The child's range ends at 9, so byte 10 is free even though 9 was refused.
  EXPECT_TRUE(mine->Lock(10, 1));
  EXPECT_FALSE(os::MoveFile(dir / "ro.dat", dir / "moved.dat"));
  EXPECT_EQ(os::LastError(), os::ERROR_SHARING_VIOLATION);
  child.Send(0);
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
