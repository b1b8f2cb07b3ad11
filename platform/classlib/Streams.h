// The class library's streams: TStream (the abstract byte stream with a position), memory and
// string streams, THandleStream over an open file of platform/os, and TFileStream, which
// opens its own file by name. Also the exception classes of streams and of component
// streaming.
//
// A stream belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/SysUtils.h"
#include "platform/classlib/System.h"

namespace os {
class File;
}

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
// A file that could not be created or opened ("Cannot open file \"%s\". %s").
class EFileStreamError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EFileStreamError {
 public:
  using EFileStreamError::EFileStreamError;
};
class EFOpenError : public EFileStreamError {
 public:
  using EFileStreamError::EFileStreamError;
};
// Component streaming errors.
class EFilerError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// A read that found fewer bytes than asked ("Stream read error"), or a component stream that
// is malformed (a wrong signature, a bad value, a truncated record).
class EReadError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
class EWriteError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
// A class name that the registry does not know ("Class %s not found").
class EClassNotFound : public EFilerError {
 public:
  using EFilerError::EFilerError;
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes at the position and advances it; returns the bytes read (0 at
  // the end, and for a count of 0 or below).
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes count bytes at the position and advances it; returns the bytes written.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Moves the position; returns the new one.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  // The size in bytes; the base seeks to the end and back.
  virtual int64_t Size();
  // Cuts or extends the stream; the base raises EStreamError (a stream that cannot).
  virtual void SetSize(int64_t newSize);

  // Read and Write for exactly count bytes; EReadError "Stream read error" / EWriteError
  // "Stream write error" when fewer move.
  void ReadBuffer(void* buffer, size_t count);
  void WriteBuffer(const void* buffer, size_t count);
  // Copies count bytes from the source's position into this stream; a count of 0 copies the
  // whole source from its start. Returns the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over a block of memory that it does not own; reading and seeking only. A write
// raises EStreamError unless a descendant allows it.
class TCustomMemoryStream : public TStream {
 public:
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Positions from 0 up; beyond the end is allowed (reads there give 0 bytes). A position
  // below 0 raises EStreamError.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(size_); }

  const uint8_t* Memory() const { return memory_; }
  // Writes every byte (from 0, whatever the position) to the stream or the file. A short
  // write raises the stream's write error, and so does one the file's close reports failed.
  void SaveToStream(TStream& stream);
  void SaveToFile(std::string_view fileName);

 protected:
  void SetPointer(const uint8_t* memory, size_t size);
  size_t position_ = 0;  // may lie beyond size_

 private:
  const uint8_t* memory_ = nullptr;  // not owned; size_ bytes
  size_t size_ = 0;
};

// A stream over a view of bytes kept elsewhere (the view must outlive it).
class TBytesStream : public TCustomMemoryStream {
 public:
  TBytesStream(const void* data, size_t size) { SetPointer(static_cast<const uint8_t*>(data), size); }
};

// A growable stream in memory that owns its bytes.
class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() = default;
  // Writing beyond the end fills the gap with zeros.
  int32_t Write(const void* buffer, int32_t count) override;
  void SetSize(int64_t newSize) override;
  void Clear();
  // Replaces the content with the whole of the stream or file; the position becomes 0.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(std::string_view fileName);
  using TCustomMemoryStream::Memory;
  uint8_t* Memory() { return data_.data(); }

 private:
  void Resize(size_t size);
  std::vector<uint8_t> data_;  // the bytes; Size() of them are the stream
};

// A memory stream whose bytes are a std::string.
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string data = {}) : data_(std::move(data)) {}
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t newSize) override;
  const std::string& DataString() const { return data_; }

 private:
  std::string data_;
  size_t position_ = 0;  // may lie beyond the end
};

// A stream over a file that is already open. It does not own the file unless a descendant
// hands it over (TFileStream). Failures of the file read and write as 0 bytes (the file's
// last error says why); a failed seek raises EStreamError.
class THandleStream : public TStream {
 public:
  explicit THandleStream(os::File* handle) : handle_(handle) {}
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;
  os::File* Handle() const { return handle_; }

 protected:
  void SetHandle(os::File* handle) { handle_ = handle; }

 private:
  os::File* handle_;  // not owned
};

// Open modes of TFileStream: fmCreate, or one of fmOpenRead, fmOpenWrite, fmOpenReadWrite;
// or'ed with one share mode (none given: exclusive).
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public THandleStream {
 public:
  // Opens the file (a code page 932 path, '/' or '\\' delimited); fmCreate creates or
  // truncates it for reading and writing. Raises EFCreateError or EFOpenError with the
  // system's reason.
  TFileStream(std::string_view fileName, uint16_t mode);
  ~TFileStream() override;
  const std::string& FileName() const { return fileName_; }
  // Closes the file now; raises the write error when the close reports that what was written
  // did not get there (a network drive may store a file only at its close and say only there
  // that it did not fit). The stream may only be destroyed afterwards.
  void Close();

 private:
  std::unique_ptr<os::File> file_;  // owned; the handle of the base
  std::string fileName_;
};

// The reason text of a Windows error number of platform/os, for messages.
std::string SysErrorMessage(uint32_t error);
