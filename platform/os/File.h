// An open file with Windows semantics: share modes between handles and processes, exclusive
// byte-range locks, and a file pointer per handle.
//
// Paths are code page 932 with '/' as the delimiter (see Path.h) and match existing names
// regardless of ASCII letter case. Every failure sets the thread's last error (Errors.h).
//
// Behaviour worth knowing:
// - The descriptor is opened for reading and writing whenever the file's permissions allow,
//   so that write locks work on every handle; the handle itself allows only the access asked.
//   A file that the user may not read cannot be opened (ERROR_ACCESS_DENIED).
// - A file without any write permission bit carries the read-only attribute: opening it for
//   writing, or create-always over it, fails with ERROR_ACCESS_DENIED, also for root.
// - Share modes hold between all handles of this system, in this process and in others (see
//   FileLocks.h for how). A refused open fails with ERROR_SHARING_VIOLATION.
// - Where the descriptor can only be opened for reading (a file the user may not write), its
//   byte-range locks are shared locks in the kernel: they still exclude every other handle of
//   this process and writable handles of other processes, but not other such handles.
// - Opening anything but a regular file (a directory, say) fails with ERROR_ACCESS_DENIED.
// - The temporary attribute is accepted and ignored (the owner deletes temporary files). The
//   hidden attribute is accepted and ignored too: hiding on Linux is a leading dot in the
//   name, and renaming the caller's file is not this layer's call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace os {

enum class FileAccess { Read = 0, Write = 1, ReadWrite = 2 };

// What other handles may do while this one is open.
enum class FileShare { None, Read, Write, ReadWrite };

enum class FileDisposition {
  OpenExisting,  // the file must exist
  CreateAlways,  // create, or truncate an existing file (the same file, whatever its case)
  CreateNew,     // create; ERROR_FILE_EXISTS when a file of that name (in any case) exists
  // Create under exactly this name, without looking for one that differs in case (a name the
  // system derives from a file's spelling on disk and only ever looks up exactly, as a
  // table's journal); ERROR_FILE_EXISTS when that very name exists.
  CreateNewExact,
};

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

// Attribute bits, as Windows numbers them.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;

// Who a file is: device and inode, and the birth time (nanoseconds since 1970, 0 where the
// file system keeps none), which tells a new file from an old one whose inode number it was
// given again.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t birth = 0;
  uint64_t size = 0;  // bytes in the file when the identity was taken
};

// Calls on one File are not synchronised with each other: its owner serialises those that use
// the file pointer (Read, Write, Seek, SetEnd); the positioned ones (ReadAt, WriteAt,
// SetSizeAt) may run side by side. Locks of all handles meet in a process-wide table under its
// own mutex, so handles may be used from different threads.
class File {
 public:
  // Opens or creates the file; nullptr with the last error set on failure. attributes
  // (FILE_ATTRIBUTE_TEMPORARY, FILE_ATTRIBUTE_HIDDEN) are accepted and ignored, see above.
  static std::unique_ptr<File> Open(std::string_view path, FileAccess access, FileShare share,
                                    FileDisposition disposition = FileDisposition::OpenExisting,
                                    uint32_t attributes = 0);

  // Closes the descriptor, which drops this handle's share mode and byte-range locks. A failure
  // the close reports is lost here: a writer that must know calls Close first.
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to count bytes at the file pointer and advances it; returns the bytes read (fewer
  // only at the end of the file, 0 there) or -1 on failure (ERROR_ACCESS_DENIED on a handle
  // opened for writing only).
  int64_t Read(void* buffer, size_t count);
  // Writes count bytes at the file pointer and advances it; returns count or -1 on failure
  // (ERROR_ACCESS_DENIED on a handle opened for reading only, ERROR_DISK_FULL, ...).
  int64_t Write(const void* buffer, size_t count);
  // At the given position, leaving the file pointer where it is: one system call for the
  // whole transfer (more only when the kernel splits it), so that users of one descriptor
  // need not serialise a seek with the transfer that follows. Same results as Read and Write.
  int64_t ReadAt(uint64_t position, void* buffer, size_t count);
  int64_t WriteAt(uint64_t position, const void* buffer, size_t count);
  // Cuts or extends the file to size bytes (writing handles only); the file pointer stays.
  bool SetSizeAt(uint64_t size);
  // Moves the file pointer to distance from the origin; returns the new position, or -1 on
  // failure (ERROR_NEGATIVE_SEEK before the start, ERROR_INVALID_PARAMETER beyond 2^63 - 1).
  // Positions beyond the end are allowed.
  int64_t Seek(int64_t distance, SeekOrigin origin);
  // The file's size in bytes, or -1 on failure; the file pointer does not move.
  int64_t Size() const;
  // Cuts or extends the file at the file pointer (writing handles only).
  bool SetEnd();
  // Writes the file's data and metadata through to the device.
  bool Flush();
  // Closes the descriptor now, as the destructor would, and says whether the system stored what
  // was written through it: false with the last error set (ERROR_DISK_FULL, say) when the close
  // reports a failed write. A network file system may send written data to the server only at
  // the close (or a Flush) and report there that it did not fit. The descriptor is gone either
  // way: the handle may only be destroyed afterwards.
  bool Close();

  // Locks the bytes [offset, offset + length) exclusively. Fails with ERROR_LOCK_VIOLATION
  // when any of them is locked by any handle, this one and this process included, and with
  // ERROR_INVALID_PARAMETER for an empty range, one that ends beyond 2^63 - 1, or one that
  // touches the bytes from 2^62 to 2^62 + 7 (reserved for share modes).
  bool Lock(uint64_t offset, uint64_t length);
  // Locks the count bytes from offset with one system call, each as a range of its own (as
  // count calls of Lock(byte, 1) would, many records taken together); else nothing is locked.
  bool LockRun(uint64_t offset, uint64_t count);
  // Unlocks a range that this handle locked with exactly this offset and length; else
  // ERROR_NOT_LOCKED.
  bool Unlock(uint64_t offset, uint64_t length);
  // Unlocks at once the neighbouring ranges this handle locked that together make up exactly
  // [offset, offset + length) (many records released together); else ERROR_NOT_LOCKED and
  // nothing is released.
  bool UnlockRun(uint64_t offset, uint64_t length);

  FileAccess Access() const { return access_; }

  // The file's identity (device and inode), which a name may later stop naming.
  uint64_t Device() const { return static_cast<uint64_t>(dev_); }
  uint64_t Inode() const { return static_cast<uint64_t>(ino_); }
  // The open file's identity with its birth time and present size, in one system call and
  // without going through a name; false with the last error set on failure.
  bool GetIdentity(FileIdentity& identity) const;
  // Removes path when it still names this very file, while this handle (and its locks) stay
  // open: the holder of a lock can take the name away before anyone else may take the lock.
  // True also when the name is already gone or names another file (nothing is removed then).
  bool RemoveName(std::string_view path);
  // True when another handle, of this process or another, has the file open now (or when
  // the system cannot tell: the safe answer for a caller that would take something away).
  bool OpenedByOthers() const;

 private:
  File(int fd, FileAccess access, bool writableFd, dev_t dev, ino_t ino, std::string_view path, std::string native);

  int fd_;           // owned descriptor, opened with O_CLOEXEC; -1 once Close has run
  FileAccess access_;  // what this handle allows, whatever the descriptor could do
  bool writableFd_;  // the descriptor is open for writing (write locks possible)
  dev_t dev_;        // device and inode: the key of this file's locks in this process
  ino_t ino_;
  std::string path_;    // the path the file was opened by, as given
  std::string native_;  // what it resolved to then: RemoveName of the same path starts there
};

// Test hook for fault injection: when set, every Write, WriteAt, SetEnd and SetSizeAt asks it
// first, with the position, the byte count (0 for SetEnd and SetSizeAt) and the file's present
// size. A non-zero answer is a Windows error number (ERROR_DISK_FULL, say) with which the call fails, writing nothing; 0
// lets it go on. The hook may also end the process (a test's kill at the Nth write). Set it
// only while no other thread writes.
using WriteFaultHook = uint32_t (*)(void* context, uint64_t position, size_t count, int64_t size);
void SetWriteFaultHook(WriteFaultHook hook, void* context);

// Test hook for fault injection where writes report late: when set, every Flush and Close asks
// it first, with the path the file was opened by and whether the call is a Close, and so does
// every SyncDirectory (FileSystem.h), the flush of a folder's entries, with the folder's path
// as given (closing false). A non-zero answer is a Windows error number with which the call
// fails: a Flush or SyncDirectory syncs nothing, a Close still closes the descriptor (as a
// close that reports a failed write has). 0 lets it go on. The destructor does not ask. Set
// it only while no other thread flushes, syncs or closes files.
using FlushFaultHook = uint32_t (*)(void* context, std::string_view path, bool closing);
void SetFlushFaultHook(FlushFaultHook hook, void* context);

namespace detail {
// What the flush fault hook answers for path (0 when none is set); for SyncDirectory.
uint32_t InjectedFlushFault(std::string_view path, bool closing);
}  // namespace detail

// Identity of the file a name leads to now; false (last error set) when there is none.
bool GetFileIdentity(std::string_view path, uint64_t& device, uint64_t& inode, uint64_t* birth = nullptr);
// The identity and size of the file named exactly path (no look-up by case), in one system
// call; false with the last error set (ERROR_FILE_NOT_FOUND when there is none).
bool GetExactFileIdentity(std::string_view path, FileIdentity& identity);

}  // namespace os
