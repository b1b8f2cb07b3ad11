// TEngineFile: one user's handle on a file of the engine's file registry. The registry keeps
// one shared TBaseFile per file name and kind and hands out numbered user handles on it; every
// position, read and write goes through the handle, every byte-range lock through the shared
// object. This layer adds the name, the open flags, the engine's error reporting and compressed
// copies of the whole file. It is the base of the buffered table files (BufferCache.h) and is
// used directly for the lock file, backup files and other single files.
//
// Failures raise the engine error (RaiseError) with GetFileName() as the table-name argument.
// A handle is used by one thread at a time; handles of several sessions share one TBaseFile,
// and a seek that must stay together with the following read or write is bracketed by
// EnterFileSection/LeaveFileSection. ReadAt and WriteAt need no such bracket: they name their
// position.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/core/CompressedStream.h"

class TBaseFile;
namespace os {
struct FileIdentity;
}
class TDataEngine;

class TEngineFile {
 public:
  explicit TEngineFile(TDataEngine* engine);
  // Closes the handle when open (through this class's CloseFile: a descendant closes itself).
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // The name used in error texts; table files return the table name with their extension.
  virtual std::string GetFileName() const;
  // Opens an existing file (11010 when there is none); nothing when already open. ReadOnly is
  // in and out: set when the file could only be opened for reading; ReadOnlyAttribute is set
  // when the file's read-only attribute forced that.
  virtual void OpenFile();
  // Closes the handle; IsOpen is false afterwards in every case. Never raises.
  virtual void CloseFile();
  // Creates the file, truncating an existing one unless CreateNew is set, in which case an
  // existing file fails with 11013; opens it exclusively.
  virtual void CreateFile();

  // By name, on a closed file.
  void DeleteFile();
  void RenameFile(const std::string& newName);  // FileName becomes the new name

  // Compressed copies of the whole file (CompressedStream.h has the image and its rules).
  void CompressToNamedFile(const std::string& name, bool inMemory, uint8_t level,
                           const TFileProgressEvent& progress = {}, int32_t step = 0);
  void DecompressFromNamedFile(const std::string& name, bool inMemory, const TFileProgressEvent& progress = {},
                               int32_t step = 0);
  // Appends this file's image at dest's current position.
  void CompressToFile(TEngineFile& dest, uint8_t level, const TFileProgressEvent& progress = {}, int32_t step = 0);
  // Replaces this file by the image of uncompressedSize bytes at source's current position.
  void DecompressFromFile(TEngineFile& source, uint64_t uncompressedSize, const TFileProgressEvent& progress = {},
                          int32_t step = 0);
  // Reads past one image at source's current position.
  void SkipCompressedImage(TEngineFile& source, uint64_t uncompressedSize);

  // At the handle's position. A short read raises 9217 unless ignoreShort; returns the bytes
  // read. Any write that is not whole raises 9218; a count of 0 cuts or extends the file at
  // the position.
  uint32_t Read(void* buffer, uint32_t count, bool ignoreShort = false);
  void Write(const void* buffer, uint32_t count);
  // To the device; a failure raises 9218 (the data may not be there).
  void Flush();
  // Origin 0 from the start, 1 from the position, 2 offset bytes back from the end. The new
  // position, 0 without a file, -1 when the position would be before the start.
  int64_t Seek(int64_t offset, uint16_t origin);
  // Bytes in the file; 0 without a file; 9217 when it cannot be learnt.
  uint64_t GetSize();
  // The open disk file's identity and size, taken from the handle rather than the name;
  // false without one.
  bool GetIdentity(os::FileIdentity& identity);
  // Without a system call: the identity GetIdentity (of any handle on the file) took last,
  // with the size this process's writes since then left; false when not known. Writes of
  // other processes are not seen (see TBaseFile::TrackedIdentity).
  bool TrackedIdentity(os::FileIdentity& identity);
  // True while this handle is the file's only one: no other user in this process and no
  // other process with the file open (see TBaseFile::OnlyUser).
  bool OnlyOpener();
  // At position, without using or moving the handle's position (one positioned system call
  // for a disk file); results and errors as Read and Write.
  uint32_t ReadAt(uint64_t position, void* buffer, uint32_t count, bool ignoreShort = false);
  void WriteAt(uint64_t position, const void* buffer, uint32_t count);
  // The count bytes the file holds at position, for a journal's undo image: read as ReadAt
  // does, or taken from a copy a descendant can prove equal to them.
  virtual void ReadUndoImage(uint64_t position, uint8_t* buffer, uint32_t count) { ReadAt(position, buffer, count); }
  // Locks (lock true) or unlocks a byte range of the shared file; false without a file. The
  // locks belong to the shared object, not to this handle.
  bool SetRegionLock(bool lock, uint64_t offset, uint64_t length);
  // Unlocks at once the neighbouring locked ranges that make up exactly [offset, offset +
  // length); false, unlocking nothing, when they do not.
  bool UnlockRegionRun(uint64_t offset, uint64_t length);
  // Locks the count neighbouring bytes from offset at once, each unlockable on its own; false,
  // locking none, when any of them is locked.
  bool LockRegionRun(uint64_t offset, uint64_t count);
  bool FileExists();
  void EnterFileSection();
  void LeaveFileSection();

  // Raises code with GetFileName() as the table name.
  [[noreturn]] void RaiseFileError(uint16_t code) const;

  TDataEngine* Engine() const { return Owner; }

  // Moves (to a value no file of the process had before) at every open, creation, close and
  // write through this handle, and whenever a descendant forgets what it kept of the file: a
  // copy of the file's bytes taken at one value is as current as the file while the value
  // stands. Other handles' writes are not seen here; the table's change counters find those.
  uint64_t ContentStamp() const { return Stamp.load(std::memory_order_acquire); }

  bool InMemory = false;        // the file belongs to the in-memory database
  TBaseFile* BaseFile = nullptr;  // the shared object while open; owned by the registry
  std::string FileName;         // the name given to the registry
  int32_t Handle = 0;           // the user handle on BaseFile; 0 while closed
  bool Exclusive = false;       // open without sharing
  bool ReadOnly = false;        // in: open for reading; out: could only be opened for reading
  bool ReadOnlyAttribute = false;  // out: the read-only attribute forced a reading open
  bool IsOpen = false;
  bool Temporary = false;       // operating-system temporary attribute; deleted after its last close
  bool Hidden = false;          // operating-system hidden attribute
  bool CreateNew = false;       // CreateFile fails when the file exists
  bool MemoryFirst = false;     // CreateFile keeps a disk file's contents in memory up to the spill limit

 protected:
  void NewContentStamp();

 private:
  void Check(int32_t result) const;  // raises a negative registry result

  std::atomic<uint64_t> Stamp;

  TDataEngine* Owner;  // the engine, not owned
};
