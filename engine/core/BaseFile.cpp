/*
 * Tracks a file's users by numbered handle and carries their reads, writes, seeks and byte-range
 * locks either to one operating-system file or to blocks in memory. The base class does the
 * position, size and lock bookkeeping without moving a byte. TMemoryFile lets BaseRead and
 * BaseWrite advance the position, then copies the bytes they stepped over; TPhysicalFile uses the
 * base for its handle list and sends transfers, seeks and locks to OS calls. Methods nest freely
 * because they share one re-entrant section per object. CreateFile or OpenFile has to supply a
 * handle before any transfer, and closing the last one closes the OS file.
 */
#include "engine/core/BaseFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "engine/core/EngineErrors.h"
#include "engine/core/OSWrappers.h"
#include "platform/os/Errors.h"
#include "platform/os/FileSystem.h"

namespace {

using Guard = std::lock_guard<os::CriticalSection>;

constexpr int64_t MaxPosition = std::numeric_limits<int64_t>::max();
// UserCount narrows the list size to 16 bits, so the cap keeps it exact: 65536 users would read as
// 0, which CloseFile takes as the signal to close the OS handle.
constexpr uint16_t MaxUsers = 0xFFFF;

// base + offset when that is a position (0 to 2^63 - 1); otherwise -1 with the last error set.
int64_t OffsetPosition(uint64_t base, int64_t offset) {
  // 128 bits hold any uint64_t base plus any int64_t offset, so the range test sees the true sum
  // rather than a wrapped one.
  const __int128 target = static_cast<__int128>(base) + offset;
  if (target < 0 || target > MaxPosition) {
    os::SetLastError(target < 0 ? os::ERROR_NEGATIVE_SEEK : os::ERROR_INVALID_PARAMETER);
    return -1;
  }
  return static_cast<int64_t>(target);
}

// base - offset, the position "offset bytes before" base.
int64_t BackwardPosition(uint64_t base, int64_t offset) {
  // Subtracts in 128 bits instead of negating the offset, which would overflow for the lowest
  // int64_t. With base 100, offset 30 gives 70 and offset -5 gives 105, past the end.
  const __int128 target = static_cast<__int128>(base) - offset;
  if (target < 0 || target > MaxPosition) {
    os::SetLastError(target < 0 ? os::ERROR_NEGATIVE_SEEK : os::ERROR_INVALID_PARAMETER);
    return -1;
  }
  return static_cast<int64_t>(target);
}

}  // namespace

// ---- TBaseFile ----------------------------------------------------------------------------

TBaseFile::TBaseFile(TDataEngine* engine, std::string name) : Engine(engine), Name(std::move(name)) {}

TBaseFile::~TBaseFile() = default;

int TBaseFile::IndexOfHandle(int32_t handle) const {
  Guard g(CS);
  for (size_t i = 0; i < Handles.size(); ++i)
    if (Handles[i].Number == handle) return static_cast<int>(i);
  return -1;
}

uint16_t TBaseFile::UserCount() const {
  Guard g(CS);
  return static_cast<uint16_t>(Handles.size());
}

// Takes no lock itself, so the caller must hold the section. May reallocate the list, which
// invalidates pointers from HandlePosition.
int32_t TBaseFile::AddHandle() {
  // The counter stops at 2^31 - 1 so that every number given out is positive and cannot be
  // confused with a negative error code, even when few users are open at the time.
  if (Handles.size() >= MaxUsers || HandleCounter >= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    return -static_cast<int32_t>(VARURU_OSEMFILE);
  ++HandleCounter;
  Handles.push_back({static_cast<int32_t>(HandleCounter), 0});
  return static_cast<int32_t>(HandleCounter);
}

// The pointer leads into the handle vector: use it under the section and drop it once a handle is
// added or removed.
uint64_t* TBaseFile::HandlePosition(int32_t handle) {
  for (THandle& h : Handles)
    if (h.Number == handle) return &h.Position;
  return nullptr;
}

int64_t TBaseFile::GetSize() {
  Guard g(CS);
  return static_cast<int64_t>(Size);
}

bool TBaseFile::GetIdentity(os::FileIdentity&) { return false; }
bool TBaseFile::TrackedIdentity(os::FileIdentity&) { return false; }

int32_t TBaseFile::CreateFile(bool) {
  Guard g(CS);
  const int32_t handle = AddHandle();
  // The size is reset once a handle exists, so a refused create leaves it alone.
  if (handle > 0) Size = 0;
  return handle;
}

int32_t TBaseFile::OpenFile() {
  Guard g(CS);
  return AddHandle();
}

void TBaseFile::CloseFile(int32_t handle) {
  Guard g(CS);
  const auto it = std::find_if(Handles.begin(), Handles.end(), [&](const THandle& h) { return h.Number == handle; });
  if (it != Handles.end()) Handles.erase(it);
}

int32_t TBaseFile::RenameFile(const std::string& newName) {
  Guard g(CS);
  Name = newName;
  return 0;
}

int32_t TBaseFile::DeleteFile() { return 0; }

// A position at or beyond the size reads nothing; otherwise up to the size.
int64_t TBaseFile::BaseRead(int32_t handle, uint32_t count, uint64_t& newPosition) {
  // Size 100, position 90 and count 20 give n = 10 and newPosition 100. TMemoryFile::Read finds
  // where the bytes began as newPosition - n = 90.
  uint64_t* position = HandlePosition(handle);
  if (!position) return 0;
  newPosition = *position;
  // Guards the unsigned subtraction below, which would wrap to a huge length for a position beyond
  // the size. At exactly the size, n comes out as 0.
  if (*position > Size) return 0;
  const uint64_t n = std::min<uint64_t>(count, Size - *position);
  *position += n;
  newPosition = *position;
  return static_cast<int64_t>(n);
}

// Count 0 makes the position the size; otherwise the size grows to cover what was written.
int64_t TBaseFile::BaseWrite(int32_t handle, uint32_t count, uint64_t& newPosition) {
  uint64_t* position = HandlePosition(handle);
  if (!position) return 0;
  // Works in both directions: with Size 100, a position of 40 cuts the file to 40 and a position
  // of 150 extends it to 150.
  if (count == 0) {
    Size = *position;
    newPosition = *position;
    return 0;
  }
  *position += count;  // positions stay below 2^63, so this cannot wrap
  Size = std::max(Size, *position);
  newPosition = *position;
  return count;
}

// Moves the position and reports the count but leaves the buffer untouched; copying is up to an
// override.
int64_t TBaseFile::Read(int32_t handle, void*, uint32_t count) {
  Guard g(CS);
  uint64_t p = 0;
  return BaseRead(handle, count, p);
}

int64_t TBaseFile::Write(int32_t handle, const void*, uint32_t count) {
  Guard g(CS);
  uint64_t p = 0;
  return BaseWrite(handle, count, p);
}

// A seek and the transfer, the handle's position put back after: memory files keep one
// position per handle, so this costs no system call.
template <typename Transfer>
int64_t TBaseFile::AtPosition(int32_t handle, uint64_t position, Transfer transfer) {
  Guard g(CS);
  const uint64_t* at = HandlePosition(handle);
  if (!at) return 0;
  // A copy of the value, since the seek and the transfer both change the position that the pointer
  // refers to.
  const uint64_t kept = *at;
  // The range test comes before the cast because a position of 2^63 or more would turn negative as
  // int64_t.
  if (position > static_cast<uint64_t>(MaxPosition) || Seek(handle, 0, static_cast<int64_t>(position)) < 0) {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Calls the virtual Read or Write, so a derived class's copying is used. A failure arrives as -1
  // in n, not as an early return, so the position is restored in that case too.
  const int64_t n = transfer();
  *HandlePosition(handle) = kept;
  return n;
}

int64_t TBaseFile::ReadAt(int32_t handle, uint64_t position, void* buffer, uint32_t count) {
  return AtPosition(handle, position, [&] { return Read(handle, buffer, count); });
}

int64_t TBaseFile::WriteAt(int32_t handle, uint64_t position, const void* buffer, uint32_t count) {
  return AtPosition(handle, position, [&] { return Write(handle, buffer, count); });
}

bool TBaseFile::Flush() { return true; }

int64_t TBaseFile::Seek(int32_t handle, uint16_t origin, int64_t offset) {
  Guard g(CS);
  uint64_t* position = HandlePosition(handle);
  if (!position) return 0;
  int64_t target;
  switch (origin) {
    case 0:
      target = OffsetPosition(0, offset);
      break;
    case 1:
      target = OffsetPosition(*position, offset);
      break;
    case 2:
      target = BackwardPosition(Size, offset);
      break;
    // An unknown origin moves nothing and reports the current position.
    default:
      return static_cast<int64_t>(*position);
  }
  // A target of -1 means the helper refused and set the last error; the position then stays as it
  // was.
  if (target >= 0) *position = static_cast<uint64_t>(target);
  return target;
}

bool TBaseFile::LockRegion(uint64_t offset, uint64_t length) { return TakeRegion(offset, length, length); }

bool TBaseFile::TakeRegion(uint64_t offset, uint64_t length, uint64_t unit) {
  Guard g(CS);
  // Length 0 is refused first, since length - 1 would wrap. The second test makes sure the last
  // byte fits in 64 bits, so a range may still end at byte 2^64 - 1.
  if (length == 0 || offset > std::numeric_limits<uint64_t>::max() - (length - 1)) return false;
  const uint64_t last = offset + (length - 1);
  // The whole range is checked before anything is added, so a conflict leaves the list unchanged.
  // It also means that held ranges never overlap, which UnlockRegionRun relies on.
  for (const TLockedRange& r : Locks)
    if (r.First <= last && offset <= r.Last) return false;
  // Offset 100 and length 3 give one range 100-102 with unit 3, or three one-byte ranges with unit
  // 1. Comparing the distance at - offset, not at itself, still ends the loop when at wraps past
  // 2^64.
  for (uint64_t at = offset; at - offset < length; at += unit) Locks.push_back({at, at + (unit - 1), unit});
  return true;
}

bool TBaseFile::UnlockRegion(uint64_t offset, uint64_t length) {
  Guard g(CS);
  const auto it = std::find_if(Locks.begin(), Locks.end(),
                               [&](const TLockedRange& r) { return r.First == offset && r.Length == length; });
  if (it == Locks.end()) return false;
  Locks.erase(it);
  return true;
}

bool TBaseFile::LockRegionRun(uint64_t offset, uint64_t count) { return TakeRegion(offset, count, 1); }

bool TBaseFile::UnlockRegionRun(uint64_t offset, uint64_t length) {
  Guard g(CS);
  if (length == 0 || offset > std::numeric_limits<uint64_t>::max() - (length - 1)) return false;
  const uint64_t last = offset + (length - 1);
  // Every range inside [offset, last] goes; they must fill it, and none may reach out of it.
  uint64_t covered = 0;
  // Since held ranges never overlap, their lengths adding up to the requested length proves there
  // is no gap. With 10-14 and 16-19 held, asking for 10-19 covers 5 + 4 = 9 of 10 and fails.
  for (const TLockedRange& r : Locks) {
    if (r.Last < offset || r.First > last) continue;
    if (r.First < offset || r.Last > last) return false;
    covered += r.Length;
  }
  if (covered != length) return false;
  // Removal waits until every check has passed, so a refused call leaves all the locks in place.
  std::erase_if(Locks, [&](const TLockedRange& r) { return r.First >= offset && r.Last <= last; });
  return true;
}

// ---- TPhysicalFile ------------------------------------------------------------------------

TPhysicalFile::TPhysicalFile(TDataEngine* engine, std::string name) : TBaseFile(engine, std::move(name)) {}

TPhysicalFile::~TPhysicalFile() { CloseOSHandle(); }

// Does nothing harmful when no file is open, so the destructor can call it after the last
// CloseFile already has.
void TPhysicalFile::CloseOSHandle() {
  if (OSHandle) OSCloseFile(OSHandle);
  OSHandle = nullptr;
  Tracked.reset();
}

int64_t TPhysicalFile::GetSize() {
  Guard g(Section());
  // An open file is measured through its handle; a closed one is looked up by name.
  if (OSHandle) return OSHandle->Size();
  const std::optional<os::FileInfo> info = os::GetFileInfo(Name);
  if (!info) return -1;
  return static_cast<int64_t>(info->size);
}

bool TPhysicalFile::GetIdentity(os::FileIdentity& identity) {
  Guard g(Section());
  // Cleared before asking, so a failed query cannot leave an older identity for TrackedIdentity to
  // return.
  Tracked.reset();
  if (OSHandle == nullptr || !OSHandle->GetIdentity(identity)) return false;
  Tracked = identity;
  return true;
}

bool TPhysicalFile::TrackedIdentity(os::FileIdentity& identity) {
  Guard g(Section());
  if (OSHandle == nullptr || !Tracked) return false;
  identity = *Tracked;
  return true;
}

bool TPhysicalFile::OnlyUser() {
  Guard g(Section());
  return UserCount() == 1 && OSHandle != nullptr && !OSHandle->OpenedByOthers();
}

int32_t TPhysicalFile::CreateFile(bool newOnly) {
  Guard g(Section());
  if (OSHandle) return -static_cast<int32_t>(VARURU_OSEACCES);  // has users: the registry never asks this
  // newOnly leaves the existence check to the OS call itself, and the error test below turns an
  // existing file into the access error.
  TOSFileHandle h = newOnly ? OSCreateNewFile(Name, Temporary, Hidden) : OSCreateFile(Name, Temporary, Hidden);
  if (!h) {
    const uint32_t error = os::LastError();
    if (newOnly && (error == os::ERROR_FILE_EXISTS || error == os::ERROR_ALREADY_EXISTS))
      return -static_cast<int32_t>(VARURU_OSEACCES);
    return -static_cast<int32_t>(MapOSError());
  }
  OSHandle = h;
  Tracked.reset();
  ReadOnly = false;
  ForcedReadOnly = false;
  const int32_t handle = TBaseFile::CreateFile(newOnly);
  // No user was registered, so no later CloseFile would release the OS handle just opened.
  if (handle < 0) CloseOSHandle();
  return handle;
}

int32_t TPhysicalFile::OpenFile() {
  Guard g(Section());
  // Only the first user opens the OS file. Later users get a handle on the one already open, with
  // the access and sharing it was opened with.
  if (UserCount() == 0) {
    ForcedReadOnly = false;
    const uint32_t share = Exclusive ? fmShareExclusive : fmShareDenyNone;
    // The open for writing refuses a file with the read-only attribute, so once it succeeds
    // the attribute is known to be off: it is asked for only when that open fails or only
    // reading was wanted (two path look-ups fewer for every table opened).
    TOSFileHandle h = ReadOnly ? InvalidOSFileHandle : OSOpenFile(Name, fmOpenReadWrite | share, Temporary, Hidden);
    if (!h) {
      const int attribute = OSFileReadOnly(Name);
      // A negative answer means the attribute could not be read, so that error is reported without
      // another attempt to open.
      if (attribute < 0) return -static_cast<int32_t>(MapOSError());
      if (attribute == 1) {
        ReadOnly = true;
        ForcedReadOnly = true;
      }
      h = OSOpenFile(Name, (ReadOnly ? fmOpenRead : fmOpenReadWrite) | share, Temporary, Hidden);
      // Last resort when the attribute is off but writing is still refused: the file opens for
      // reading and ReadOnly tells the caller so, while ForcedReadOnly stays false.
      if (!h && !ReadOnly) {
        h = OSOpenFile(Name, fmOpenRead | share, Temporary, Hidden);
        if (h) ReadOnly = true;
      }
    }
    if (!h) return -static_cast<int32_t>(MapOSError());
    OSHandle = h;
    Tracked.reset();
  }
  const int32_t handle = AddHandle();
  // Closes the OS file only if nobody uses it; when the object has run out of handles, the
  // existing users keep theirs.
  if (handle < 0 && UserCount() == 0) CloseOSHandle();
  return handle;
}

void TPhysicalFile::CloseFile(int32_t handle) {
  Guard g(Section());
  TBaseFile::CloseFile(handle);
  // The base call has to come first, because the count must already exclude the departing user.
  if (UserCount() == 0) CloseOSHandle();
}

int32_t TPhysicalFile::RenameFile(const std::string& newName) {
  Guard g(Section());
  Tracked.reset();
  if (!OSRenameFile(Name, newName)) return -static_cast<int32_t>(MapOSError());
  Name = newName;
  return 0;
}

int32_t TPhysicalFile::DeleteFile() {
  Guard g(Section());
  Tracked.reset();
  return OSDeleteFile(Name) ? 0 : -static_cast<int32_t>(MapOSError());
}

int64_t TPhysicalFile::Read(int32_t, void* buffer, uint32_t count) {
  Guard g(Section());
  if (!OSHandle) {
    os::SetLastError(os::ERROR_INVALID_HANDLE);
    return -1;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    // Pieces of at most 1 GiB fit the int32_t length and result of the OS call: a count of 3 GiB
    // takes three rounds.
    const int32_t piece = static_cast<int32_t>(std::min<uint64_t>(count - done, 1u << 30));
    const int32_t n = OSReadFile(OSHandle, p + done, piece);
    // Bytes from earlier pieces are not reported, although the file pointer may have moved past
    // them.
    if (n < 0) return -1;
    done += static_cast<uint32_t>(n);
    if (n < piece) break;  // the end of the file
  }
  return static_cast<int64_t>(done);
}

int64_t TPhysicalFile::Write(int32_t, const void* buffer, uint32_t count) {
  Guard g(Section());
  Tracked.reset();  // at the file pointer: where it ends is not kept here
  if (!OSHandle) {
    os::SetLastError(os::ERROR_INVALID_HANDLE);
    return -1;
  }
  if (count == 0) return OSTruncateFile(OSHandle) ? 0 : -1;
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    const int32_t piece = static_cast<int32_t>(std::min<uint64_t>(count - done, 1u << 30));
    const int32_t n = OSWriteFile(OSHandle, p + done, piece);
    // Unlike in Read, a short piece is a failure, even though part of the data may already be in
    // the file.
    if (n != piece) return -1;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t TPhysicalFile::ReadAt(int32_t, uint64_t position, void* buffer, uint32_t count) {
  Guard g(Section());
  if (!OSHandle) {
    os::SetLastError(os::ERROR_INVALID_HANDLE);
    return -1;
  }
  return OSReadFileAt(OSHandle, position, buffer, count);
}

int64_t TPhysicalFile::WriteAt(int32_t, uint64_t position, const void* buffer, uint32_t count) {
  Guard g(Section());
  if (!OSHandle) {
    os::SetLastError(os::ERROR_INVALID_HANDLE);
    return -1;
  }
  if (count == 0) {
    const bool cut = OSSetFileSize(OSHandle, position);
    // The new size is known exactly after a successful cut or extension, so the tracked identity
    // stays usable without asking the system again.
    if (cut && Tracked) Tracked->size = position;
    else Tracked.reset();
    return cut ? 0 : -1;
  }
  const int64_t n = OSWriteFileAt(OSHandle, position, buffer, count);
  if (n != count) {
    Tracked.reset();  // part of it may have landed
    return -1;
  }
  // Writing inside the file leaves the size alone; writing past it moves the end. A tracked size
  // of 100 with 20 bytes at 90 becomes 110.
  if (Tracked) Tracked->size = std::max(Tracked->size, position + count);
  return n;
}

bool TPhysicalFile::Flush() {
  Guard g(Section());
  return OSFlushFile(OSHandle);
}

int64_t TPhysicalFile::Seek(int32_t, uint16_t origin, int64_t offset) {
  Guard g(Section());
  if (!OSHandle) {
    os::SetLastError(os::ERROR_INVALID_HANDLE);
    return -1;
  }
  switch (origin) {
    case 0:
      return OSSeekFile(OSHandle, offset, 0);
    case 1:
      return OSSeekFile(OSHandle, offset, 1);
    case 2: {
      // offset bytes before the end, as for memory files (the callers seek back by a remainder)
      const int64_t size = OSHandle->Size();
      if (size < 0) return -1;
      // The end-relative offset is turned into an absolute position first, so a target before the
      // start is refused without the file pointer moving.
      const int64_t target = BackwardPosition(static_cast<uint64_t>(size), offset);
      return target < 0 ? -1 : OSSeekFile(OSHandle, target, 0);
    }
    default:
      // Seeking by 0 from the current position reports the pointer without moving it, matching the
      // base class for an unknown origin.
      return OSSeekFile(OSHandle, 0, 1);
  }
}

bool TPhysicalFile::LockRegion(uint64_t offset, uint64_t length) {
  Guard g(Section());
  return OSHandle && OSLockFile(OSHandle, offset, length);
}

bool TPhysicalFile::UnlockRegion(uint64_t offset, uint64_t length) {
  Guard g(Section());
  return OSHandle && OSUnlockFile(OSHandle, offset, length);
}

bool TPhysicalFile::LockRegionRun(uint64_t offset, uint64_t count) {
  Guard g(Section());
  return OSHandle && OSLockFileRun(OSHandle, offset, count);
}

bool TPhysicalFile::UnlockRegionRun(uint64_t offset, uint64_t length) {
  Guard g(Section());
  return OSHandle && OSUnlockFileRun(OSHandle, offset, length);
}

// ---- TMemoryFile --------------------------------------------------------------------------

TMemoryFile::TMemoryFile(TDataEngine* engine, std::string name) : TBaseFile(engine, std::move(name)) {}

TMemoryFile::~TMemoryFile() = default;

bool TMemoryFile::SetCapacity(uint64_t n) {
  if (n == 0) {
    Blocks.clear();
    return true;
  }
  // Rounds up: 65536 bytes need 1 block, 65537 need 2. When enough blocks exist the loop adds
  // none, so a smaller non-zero n never shrinks the file's storage.
  const uint64_t wanted = (n + MemoryFileBlockSize - 1) / MemoryFileBlockSize;
  const size_t had = Blocks.size();
  try {
    while (Blocks.size() < wanted) Blocks.push_back(std::make_unique<uint8_t[]>(MemoryFileBlockSize));  // zeroed
  } catch (const std::bad_alloc&) {
    // Drops the blocks added before memory ran out, so the call either succeeds in full or changes
    // nothing.
    Blocks.resize(had);
    os::SetLastError(os::ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

void ZeroBlockRange(TMemoryBlocks& blocks, uint64_t from, uint64_t to) {
  to = std::min(to, uint64_t{MemoryFileBlockSize} * blocks.size());
  while (from < to) {
    const uint64_t offset = from % MemoryFileBlockSize;
    // Each round stops at a block's end. From 65000 to 66000 clears 536 bytes in block 0, then 464
    // at the start of block 1.
    const uint64_t n = std::min(to - from, MemoryFileBlockSize - offset);
    std::memset(blocks[from / MemoryFileBlockSize].get() + offset, 0, n);
    from += n;
  }
}

// Splits at block boundaries as ZeroBlockRange does, but without clipping: a range past the last
// block would index outside the vector.
void CopyFromBlocks(const TMemoryBlocks& blocks, uint64_t position, uint8_t* dst, uint64_t count) {
  while (count > 0) {
    const uint64_t offset = position % MemoryFileBlockSize;
    const uint64_t n = std::min(count, MemoryFileBlockSize - offset);
    std::memcpy(dst, blocks[position / MemoryFileBlockSize].get() + offset, n);
    dst += n;
    position += n;
    count -= n;
  }
}

void CopyToBlocks(TMemoryBlocks& blocks, uint64_t position, const uint8_t* src, uint64_t count) {
  while (count > 0) {
    const uint64_t offset = position % MemoryFileBlockSize;
    const uint64_t n = std::min(count, MemoryFileBlockSize - offset);
    std::memcpy(blocks[position / MemoryFileBlockSize].get() + offset, src, n);
    src += n;
    position += n;
    count -= n;
  }
}

int32_t TMemoryFile::CreateFile(bool newOnly) {
  Guard g(Section());
  SetCapacity(0);
  return TBaseFile::CreateFile(newOnly);
}

int64_t TMemoryFile::Read(int32_t handle, void* buffer, uint32_t count) {
  Guard g(Section());
  uint64_t p = 0;
  const int64_t n = BaseRead(handle, count, p);
  // BaseRead has already moved the position to p, so the copy starts n bytes earlier.
  if (n > 0) CopyFromBlocks(Blocks, p - static_cast<uint64_t>(n), static_cast<uint8_t*>(buffer), static_cast<uint64_t>(n));
  return n;
}

int64_t TMemoryFile::Write(int32_t handle, const void* buffer, uint32_t count) {
  Guard g(Section());
  const uint64_t* position = HandlePosition(handle);
  if (!position) return 0;
  const uint64_t end = *position + count;
  // Checked before any change, so a write that is too large leaves position, size and blocks
  // alone. A cut or extension by a zero count obeys the same limit.
  if (end > MaxMemoryFileSize) {
    os::SetLastError(os::ERROR_FILE_TOO_LARGE);
    return -1;
  }
  uint64_t p = 0;
  if (count == 0) {
    if (!SetCapacity(end)) return -1;
    // Blocks are kept on a cut, so old bytes would otherwise reappear. After cutting from 100 to
    // 40 and writing at 60, bytes 40-59 read as zeros. A cut to 0 has already freed the blocks,
    // and the range is clipped to nothing.
    if (end < Size) ZeroBlockRange(Blocks, end, Size);  // keeps the bytes beyond the size zero
    return BaseWrite(handle, 0, p);
  }
  // Storage grows before BaseWrite moves the position and size, so running out of memory leaves
  // both unchanged and the size never exceeds the blocks behind it.
  if (end > Size && !SetCapacity(end)) return -1;
  const int64_t n = BaseWrite(handle, count, p);
  CopyToBlocks(Blocks, p - static_cast<uint64_t>(n), static_cast<const uint8_t*>(buffer), static_cast<uint64_t>(n));
  return n;
}
