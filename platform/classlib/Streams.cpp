/*
 * Moves bytes between callers and memory, strings or open files through three primitives: Read,
 * Write and Seek. ReadBuffer, WriteBuffer and CopyFrom are built on these and turn a short count
 * into an exception, while a direct caller of Read or Write has to check the count itself.
 * TMemoryStream keeps its bytes in a vector but reads them through the raw pointer and size of its
 * base class, so a change of the vector's size has to be followed by SetPointer. TFileStream opens
 * its file first and then passes the raw handle to THandleStream, which does the transfers.
 */
#include "platform/classlib/Streams.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/Path.h"

namespace {

// Read and Write take and return int32_t, so larger transfers are split; 1 << 30 fits that type.
constexpr size_t kMaxChunk = 1u << 30;  // largest single Read or Write call
constexpr size_t kCopyBuffer = 64 * 1024;

// The new position of a seek, or -1 when it would lie before 0 or beyond int64.
int64_t SeekTarget(int64_t offset, TSeekOrigin origin, uint64_t position, uint64_t size) {
  int64_t base = 0;
  if (origin == soCurrent) base = static_cast<int64_t>(position);
  if (origin == soEnd) base = static_cast<int64_t>(size);
  // Tested before the addition, because signed overflow is undefined. A negative offset cannot
  // overflow against a base of 0 or more: -10 from the end of 4 bytes gives -6, reported as -1.
  if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) return -1;
  const int64_t target = base + offset;
  return target < 0 ? -1 : target;
}

[[noreturn]] void SeekError(int64_t offset) {
  throw EStreamError(FormatText(SSeekError, {std::to_string(offset)}));
}

}  // namespace

std::string SysErrorMessage(uint32_t error) {
  switch (error) {
    case os::ERROR_FILE_NOT_FOUND: return SOsFileNotFound;
    case os::ERROR_PATH_NOT_FOUND: return SOsPathNotFound;
    case os::ERROR_ACCESS_DENIED: return SOsAccessDenied;
    case os::ERROR_SHARING_VIOLATION: return SOsSharingViolation;
    case os::ERROR_LOCK_VIOLATION: return SOsLockViolation;
    case os::ERROR_FILE_EXISTS: case os::ERROR_ALREADY_EXISTS: return SOsFileExists;
    case os::ERROR_DISK_FULL: return SOsDiskFull;
    case os::ERROR_INVALID_NAME: return SOsInvalidName;
    case os::ERROR_TOO_MANY_OPEN_FILES: return SOsTooManyOpenFiles;
    // An error without its own text still shows its number.
    default: return FormatText(SOsOther, {std::to_string(error)});
  }
}

// ---- TStream ----

int64_t TStream::Size() {
  // The position is put back after the seek to the end, so asking for the size does not disturb a
  // read in progress.
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(int64_t /*newSize*/) { throw EStreamError(SSetSizeError); }

void TStream::ReadBuffer(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const auto chunk = static_cast<int32_t>(std::min(count, kMaxChunk));
    // One short Read is final and is not retried; bytes already read stay in the buffer and the
    // position stays advanced. A request for 2.5 GiB makes calls of 1, 1 and 0.5 GiB.
    if (Read(out, chunk) != chunk) throw EReadError(SReadError);
    out += chunk;
    count -= static_cast<size_t>(chunk);
  }
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const auto chunk = static_cast<int32_t>(std::min(count, kMaxChunk));
    // Chunks written before the failing one are not taken back.
    if (Write(in, chunk) != chunk) throw EWriteError(SWriteError);
    in += chunk;
    count -= static_cast<size_t>(chunk);
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    // Only a count of 0 rewinds the source; a positive count starts wherever the source stands.
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0) return 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, kCopyBuffer)));
  int64_t left = count;
  while (left > 0) {
    // A count of 150000 moves as 65536, 65536 and 18928 bytes. If the source runs out early,
    // ReadBuffer raises, and the blocks before that are already in this stream.
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, kCopyBuffer));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= static_cast<int64_t>(n);
  }
  return count;
}

// ---- TCustomMemoryStream ----

void TCustomMemoryStream::SetPointer(const uint8_t* memory, size_t size) {
  memory_ = memory;
  size_ = size;
}

int32_t TCustomMemoryStream::Read(void* buffer, int32_t count) {
  // The position may lie beyond the end, so it is compared first; otherwise the unsigned
  // subtraction below would wrap to a huge length.
  if (count <= 0 || position_ >= size_) return 0;
  const size_t n = std::min(static_cast<size_t>(count), size_ - position_);
  std::memcpy(buffer, memory_ + position_, n);
  position_ += n;
  return static_cast<int32_t>(n);
}

int32_t TCustomMemoryStream::Write(const void* /*buffer*/, int32_t /*count*/) { throw EWriteError(SWriteError); }

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t target = SeekTarget(offset, origin, position_, size_);
  if (target < 0) SeekError(offset);
  position_ = static_cast<size_t>(target);
  return target;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
  if (size_ > 0) stream.WriteBuffer(memory_, size_);
}

void TCustomMemoryStream::SaveToFile(std::string_view fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
  // Closed explicitly so that a failed close raises; the destructor would have no way to report
  // it.
  file.Close();
}

// ---- TMemoryStream ----

void TMemoryStream::Resize(size_t size) {
  try {
    data_.resize(size);
  } catch (const std::bad_alloc&) {
    throw EStreamError(SMemoryStreamError);
  } catch (const std::length_error&) {
    throw EStreamError(SMemoryStreamError);
  }
  // Resizing may move the vector's storage, so the base's view is renewed here. If the resize
  // raises, the vector and the old view both remain as they were.
  SetPointer(data_.data(), data_.size());
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const size_t end = position_ + static_cast<size_t>(count);
  // An unsigned sum smaller than one of its terms has wrapped around.
  if (end < position_) throw EStreamError(SMemoryStreamError);
  // Grows only: a write inside the content leaves the bytes after it in place. With the position
  // beyond the end, the resize also creates the gap, filled with zeros.
  if (end > data_.size()) Resize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) SeekError(newSize);
  // Checked before the cast, which would drop the high bits where size_t is narrower than int64_t.
  if (static_cast<uint64_t>(newSize) > std::numeric_limits<size_t>::max() / 2) throw EStreamError(SMemoryStreamError);
  Resize(static_cast<size_t>(newSize));
  // Unlike Seek, a cut does not leave the position beyond the new end.
  if (position_ > data_.size()) position_ = data_.size();
}

void TMemoryStream::Clear() {
  data_.clear();
  // clear() alone keeps the capacity; this asks for the memory to be given back.
  data_.shrink_to_fit();
  SetPointer(nullptr, 0);
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const int64_t size = stream.Size();
  // The old content is replaced before the read, so a read that fails does not bring it back.
  SetSize(size);
  if (size > 0) stream.ReadBuffer(data_.data(), static_cast<size_t>(size));
  position_ = 0;
}

void TMemoryStream::LoadFromFile(std::string_view fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// ---- TStringStream ----

int32_t TStringStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || position_ >= data_.size()) return 0;
  const size_t n = std::min(static_cast<size_t>(count), data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return static_cast<int32_t>(n);
}

int32_t TStringStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const size_t end = position_ + static_cast<size_t>(count);
  try {
    // Writing "XY" at position 2 of "abcdef" gives "abXYef"; the string grows only when the write
    // ends beyond it.
    if (end > data_.size()) data_.resize(end);
  } catch (const std::exception&) {
    throw EStreamError(SMemoryStreamError);
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t target = SeekTarget(offset, origin, position_, data_.size());
  if (target < 0) SeekError(offset);
  position_ = static_cast<size_t>(target);
  return target;
}

void TStringStream::SetSize(int64_t newSize) {
  if (newSize < 0) SeekError(newSize);
  try {
    data_.resize(static_cast<size_t>(newSize));
  } catch (const std::exception&) {
    throw EStreamError(SMemoryStreamError);
  }
  if (position_ > data_.size()) position_ = data_.size();
}

// ---- THandleStream ----

int32_t THandleStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || handle_ == nullptr) return 0;
  const int64_t n = handle_->Read(buffer, static_cast<size_t>(count));
  // A negative result marks a failure and becomes 0, which looks the same as the end of the file
  // to the caller.
  return n < 0 ? 0 : static_cast<int32_t>(n);
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || handle_ == nullptr) return 0;
  const int64_t n = handle_->Write(buffer, static_cast<size_t>(count));
  return n < 0 ? 0 : static_cast<int32_t>(n);
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (handle_ == nullptr) SeekError(offset);
  const auto how = origin == soBeginning ? os::SeekOrigin::Begin
                   : origin == soCurrent ? os::SeekOrigin::Current
                                         : os::SeekOrigin::End;
  const int64_t position = handle_->Seek(offset, how);
  if (position < 0) SeekError(offset);
  return position;
}

int64_t THandleStream::Size() {
  if (handle_ == nullptr) return 0;
  const int64_t size = handle_->Size();
  if (size < 0) throw EStreamError(SysErrorMessage(os::LastError()));
  return size;
}

void THandleStream::SetSize(int64_t newSize) {
  // Sets the file's end at the current position, so the stream is left at newSize. Seek raises on
  // a null handle, which keeps the next line from dereferencing one.
  Seek(newSize, soBeginning);
  if (!handle_->SetEnd()) throw EWriteError(SWriteError);
}

// ---- TFileStream ----

TFileStream::TFileStream(std::string_view fileName, uint16_t mode)
    : THandleStream(nullptr), fileName_(os::NormalizePath(fileName)) {
  os::FileShare share = os::FileShare::None;
  // The share modes are named for what they deny, the os values for what they allow: denying
  // writes means sharing reads.
  switch (mode & 0x00F0) {
    case fmShareDenyWrite: share = os::FileShare::Read; break;
    case fmShareDenyRead: share = os::FileShare::Write; break;
    case fmShareDenyNone: share = os::FileShare::ReadWrite; break;
    default: break;  // compatibility and exclusive: no sharing
  }
  // All the bits of fmCreate must be set; the open modes use only the low two bits, and the share
  // bits lie between the two.
  if ((mode & fmCreate) == fmCreate) {
    file_ = os::File::Open(fileName_, os::FileAccess::ReadWrite, share, os::FileDisposition::CreateAlways);
    if (!file_) throw EFCreateError(FormatText(SFCreateError, {fileName_, SysErrorMessage(os::LastError())}));
  } else {
    os::FileAccess access = os::FileAccess::Read;
    if ((mode & 3) == fmOpenWrite) access = os::FileAccess::Write;
    if ((mode & 3) == fmOpenReadWrite) access = os::FileAccess::ReadWrite;
    file_ = os::File::Open(fileName_, access, share, os::FileDisposition::OpenExisting);
    // LastError is read at once, before another call on the file system could replace it.
    if (!file_) throw EFOpenError(FormatText(SFOpenError, {fileName_, SysErrorMessage(os::LastError())}));
  }
  SetHandle(file_.get());
}

// Defined here because deleting the os::File needs its complete type, which the header only
// declares.
TFileStream::~TFileStream() = default;

void TFileStream::Close() {
  if (!file_->Close()) throw EWriteError(SWriteError);
}
