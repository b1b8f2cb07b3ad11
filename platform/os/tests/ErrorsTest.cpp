/*
 * Checks that errno values become Windows error and socket numbers, and that each thread keeps its
 * own last errors. The mapping functions are called directly and their results compared. The other
 * tests store a number through the setters or the Fail helpers and read it back through LastError
 * and LastSocketError. No file or socket is opened.
 */
#include "platform/os/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

TEST(ErrorsTest, ErrnoMapsToWindowsNumbers) {
  const struct {
    int error;
    uint32_t expected;
  } cases[] = {
      {0, os::ERROR_SUCCESS},
      {ENOENT, os::ERROR_FILE_NOT_FOUND},
      {ENOTDIR, os::ERROR_PATH_NOT_FOUND},
      {EMFILE, os::ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, os::ERROR_TOO_MANY_OPEN_FILES},
      {EACCES, os::ERROR_ACCESS_DENIED},
      {EPERM, os::ERROR_ACCESS_DENIED},
      {EROFS, os::ERROR_ACCESS_DENIED},
      {EISDIR, os::ERROR_ACCESS_DENIED},
      {EBADF, os::ERROR_INVALID_HANDLE},
      {ENOMEM, os::ERROR_NOT_ENOUGH_MEMORY},
      {ENODEV, os::ERROR_INVALID_DRIVE},
      {EXDEV, os::ERROR_NOT_SAME_DEVICE},
      {ETXTBSY, os::ERROR_SHARING_VIOLATION},
      {EAGAIN, os::ERROR_LOCK_VIOLATION},
      {EEXIST, os::ERROR_FILE_EXISTS},
      {EINVAL, os::ERROR_INVALID_PARAMETER},
      {ENOSPC, os::ERROR_DISK_FULL},
      {EDQUOT, os::ERROR_DISK_FULL},
      {ENAMETOOLONG, os::ERROR_FILENAME_EXCED_RANGE},
      {ENOTEMPTY, os::ERROR_DIR_NOT_EMPTY},
      {EFBIG, os::ERROR_FILE_TOO_LARGE},
      {EIO, os::ERROR_IO_DEVICE},
      // Without a counterpart the errno stays readable in the number.
      {ECHRNG, os::ErrnoErrorBase | ECHRNG},
  };
  for (const auto& c : cases) EXPECT_EQ(os::ErrorFromErrno(c.error), c.expected) << "errno " << c.error;
}

TEST(ErrorsTest, SocketErrnoMapsToSocketNumbers) {
  EXPECT_EQ(os::SocketErrorFromErrno(0), 0u);
  EXPECT_EQ(os::SocketErrorFromErrno(ECONNREFUSED), os::WSAECONNREFUSED);
  EXPECT_EQ(os::SocketErrorFromErrno(ECONNRESET), os::WSAECONNRESET);
  // EPIPE comes from writing to a connection that has already ended, so it shares its number with
  // ECONNRESET.
  EXPECT_EQ(os::SocketErrorFromErrno(EPIPE), os::WSAECONNRESET);
  EXPECT_EQ(os::SocketErrorFromErrno(ETIMEDOUT), os::WSAETIMEDOUT);
  EXPECT_EQ(os::SocketErrorFromErrno(EAGAIN), os::WSAEWOULDBLOCK);
}

TEST(ErrorsTest, LastErrorsAreKeptPerThread) {
  os::SetLastError(os::ERROR_LOCK_VIOLATION);
  os::SetLastSocketError(os::WSAECONNRESET);
  // Both start at 1, so the zeros expected below can only come from the thread.
  uint32_t seenError = 1, seenSocket = 1;
  std::thread t([&] {
    seenError = os::LastError();
    seenSocket = os::LastSocketError();
    // Set after the reads: if the threads shared one store, the checks after join would find these
    // two numbers instead of the first ones.
    os::SetLastError(os::ERROR_DISK_FULL);
    os::SetLastSocketError(os::WSAETIMEDOUT);
  });
  t.join();
  EXPECT_EQ(seenError, 0u) << "a new thread starts without an error";
  EXPECT_EQ(seenSocket, 0u);
  EXPECT_EQ(os::LastError(), os::ERROR_LOCK_VIOLATION);
  EXPECT_EQ(os::LastSocketError(), os::WSAECONNRESET);
}

TEST(ErrorsTest, FailHelpersSetTheLastErrorAndAnswerFalse) {
  EXPECT_FALSE(os::FailWithErrno(ENOENT));
  EXPECT_EQ(os::LastError(), os::ERROR_FILE_NOT_FOUND);
  // The overload without an argument reads errno, so nothing may come between this line and the
  // call.
  errno = EACCES;
  EXPECT_FALSE(os::FailWithErrno());
  EXPECT_EQ(os::LastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(os::Fail(os::ERROR_NOT_LOCKED));
  EXPECT_EQ(os::LastError(), os::ERROR_NOT_LOCKED);
}

}  // namespace
