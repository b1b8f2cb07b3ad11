/*
 * Keeps two separate error numbers per thread, one general and one for sockets, and translates
 * errno values into either numbering. The Fail helpers store a general error and return false, so
 * a failing function can report and return in one statement. The socket translation just returns
 * its number; the caller has to store it with SetLastSocketError.
 */
#include "platform/os/Errors.h"

#include <cerrno>

namespace os {

namespace {

thread_local uint32_t lastError = 0;
thread_local uint32_t lastSocketError = 0;

}  // namespace

uint32_t LastError() { return lastError; }
void SetLastError(uint32_t error) { lastError = error; }

uint32_t LastSocketError() { return lastSocketError; }
void SetLastSocketError(uint32_t error) { lastSocketError = error; }

// Several errno values may share one result, so the translation can't be reversed. On Linux some
// errno names are equal, such as EAGAIN and EWOULDBLOCK, and adding the second name as a case
// would not compile.
uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENODEV:
    case ENXIO: return ERROR_INVALID_DRIVE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    // A lock request that would have to wait fails with EAGAIN, hence a lock violation here, while
    // the socket table reads the same value as would-block.
    case EAGAIN:
    case EDEADLK: return ERROR_LOCK_VIOLATION;
    case ENOLCK: return ERROR_SHARING_BUFFER_EXCEEDED;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL:
    case EOVERFLOW: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ESPIPE: return ERROR_SEEK_ON_DEVICE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EIO: return ERROR_IO_DEVICE;
    case EMLINK: return ERROR_TOO_MANY_LINKS;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    // EINTR, which is 4 on Linux, has no case above and becomes 0x20000004. The mask keeps an odd
    // or negative value from reaching the marker bit.
    default: return ErrnoErrorBase | (static_cast<uint32_t>(error) & 0xFFFFu);
  }
}

uint32_t SocketErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;  // a send on a connection the peer has reset
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN: return WSAEHOSTUNREACH;
    default: return ErrnoErrorBase | (static_cast<uint32_t>(error) & 0xFFFFu);
  }
}

// errno is read here, so no call that may change it should come between the failure and this one.
bool FailWithErrno() { return FailWithErrno(errno); }

bool FailWithErrno(int error) {
  lastError = ErrorFromErrno(error);
  return false;
}

// Takes a number that is already translated; an errno value belongs in FailWithErrno instead.
bool Fail(uint32_t error) {
  lastError = error;
  return false;
}

}  // namespace os
