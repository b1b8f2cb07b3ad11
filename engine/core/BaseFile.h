// The engine's file objects: TBaseFile, the shared object behind every file the engine opens,
// with its two kinds TPhysicalFile (an operating-system file) and TMemoryFile (the contents
// kept in memory, for the in-memory database and temporary results).
//
// One object stands for one file name and kind (the engine's file registry, FileRegistry.cpp,
// sees to that). Every user that opens it gets a numbered user handle: numbers count up from 1
// and are never reused by one object. A physical file has one operating-system handle for all
// its users, so its reads and writes go through that handle's single file pointer; a memory
// file keeps a position per user handle.
//
// Locks: every operation runs inside the object's own critical section (Section()), which is
// re-entrant. A caller that seeks and then reads or writes holds it across both, so that no
// other user moves the shared position in between.
//
// Failures never raise. Open, create, rename and delete return a negative engine error code
// (the operating-system error mapped by MapOSError); reads, writes, seeks and sizes return -1;
// flush and the locks return false; a handle that is not in the list reads and writes 0 bytes.
//
// Seeking: origin 0 counts from the start, 1 from the current position, 2 backwards from the
// end (the position becomes size - offset) for both kinds. A seek to a position before the
// start fails (-1) and leaves the position where it was.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/File.h"
#include "platform/os/Sync.h"

class TDataEngine;

// A memory file holds at most this many bytes: its positions and sizes stay within a signed
// 32-bit value, whatever the engine's file-size limit allows a disk file.
inline constexpr uint64_t MaxMemoryFileSize = 0x7FFFFFFF;

// Size of the data blocks of a memory file.
inline constexpr uint32_t MemoryFileBlockSize = 65536;

class TBaseFile {
 public:
  TBaseFile(TDataEngine* engine, std::string name);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  virtual bool IsMemoryFile() const = 0;

  // Index of the handle in the handle list; -1 when there is no user or no such handle.
  int IndexOfHandle(int32_t handle) const;
  // Bytes in the file, or -1 when the size cannot be learnt.
  virtual int64_t GetSize();
  // The open disk file's identity and size (false for a memory file, or when the system
  // cannot tell, with its last error set).
  virtual bool GetIdentity(os::FileIdentity& identity);
  // The identity GetIdentity took last, with the size this process's writes since then give
  // it, without asking the system; false when there is none or a write left the size unknown.
  // Other processes' writes are not seen: the caller proves there were none.
  virtual bool TrackedIdentity(os::FileIdentity& identity);
  // Creates (or, unless newOnly, truncates) the file and registers a new user handle at
  // position 0. With newOnly an existing disk file makes it fail with -11013 (for a memory
  // file the registry knows whether it exists). Returns the handle or a negative engine code.
  virtual int32_t CreateFile(bool newOnly);
  // Opens the file for one more user: the handle, or a negative engine code.
  virtual int32_t OpenFile();
  // Removes the handle; a handle not in the list is ignored.
  virtual void CloseFile(int32_t handle);
  virtual int32_t RenameFile(const std::string& newName);  // 0 or a negative engine code
  virtual int32_t DeleteFile();                            // 0 or a negative engine code
  // Bytes transferred, or -1 on failure. A write of 0 bytes cuts or extends the file at the
  // position.
  virtual int64_t Read(int32_t handle, void* buffer, uint32_t count);
  virtual int64_t Write(int32_t handle, const void* buffer, uint32_t count);
  // At position (below 2^63), leaving the handle's position where it was; as Read and Write
  // otherwise (a write of 0 bytes cuts or extends the file at position).
  virtual int64_t ReadAt(int32_t handle, uint64_t position, void* buffer, uint32_t count);
  virtual int64_t WriteAt(int32_t handle, uint64_t position, const void* buffer, uint32_t count);
  virtual bool Flush();
  // The new position, or -1 (see the top of this file).
  virtual int64_t Seek(int32_t handle, uint16_t origin, int64_t offset);
  // Locks or unlocks the bytes [offset, offset + length). A lock fails when any of them is
  // already locked; an unlock must name a locked range exactly.
  virtual bool LockRegion(uint64_t offset, uint64_t length);
  virtual bool UnlockRegion(uint64_t offset, uint64_t length);
  // Locks the count bytes from offset together, each a range of its own (UnlockRegion(byte,
  // 1) lets one go); fails, locking none, when any of them is locked.
  virtual bool LockRegionRun(uint64_t offset, uint64_t count);
  // Unlocks together the neighbouring locked ranges that make up exactly [offset, offset +
  // length); fails, unlocking nothing, when they do not.
  virtual bool UnlockRegionRun(uint64_t offset, uint64_t length);

  // True while the object holds the only copy of a disk-named file's contents: the registry
  // keeps it listed after its last user closes it (TSpillFile before its spill).
  virtual bool Resident() const { return false; }

  os::CriticalSection& Section() { return CS; }
  uint16_t UserCount() const;
  // True while the object has one user and, for a disk file, no other handle of any process
  // has the file open.
  virtual bool OnlyUser() { return UserCount() == 1; }
  const std::string& FileName() const { return Name; }

  // Flags of the current open, set by the registry (under its lock) before it opens or
  // creates the file and read back after.
  bool Exclusive = false;       // opened or created for one user only
  bool ReadOnly = false;        // open for reading only
  bool ForcedReadOnly = false;  // the read-only attribute turned a writing open into a reading one
  bool Temporary = false;       // deleted by the registry when its last user closes it
  bool Hidden = false;          // asked for the hidden attribute

 protected:
  struct THandle {
    int32_t Number;     // the user handle
    uint64_t Position;  // the user's position (memory files; a physical file uses the OS pointer)
  };
  // A new handle at position 0; a negative engine code when the object has no handle left.
  int32_t AddHandle();
  // Position of a handle; null when it is not in the list.
  uint64_t* HandlePosition(int32_t handle);
  // The base position rules on the size field; see the implementation.
  int64_t BaseRead(int32_t handle, uint32_t count, uint64_t& newPosition);
  int64_t BaseWrite(int32_t handle, uint32_t count, uint64_t& newPosition);
  // transfer() run with the handle at position, the handle's position kept.
  template <typename Transfer>
  int64_t AtPosition(int32_t handle, uint64_t position, Transfer transfer);

  TDataEngine* Engine;  // owning engine, not owned
  std::string Name;     // the name the object was registered under
  uint64_t Size = 0;    // a memory file's size (a physical file asks the operating system)

 private:
  struct TLockedRange {
    uint64_t First;   // first locked byte
    uint64_t Last;    // last locked byte
    uint64_t Length;  // Last - First + 1
  };
  mutable os::CriticalSection CS;     // taken by every operation
  std::vector<TLockedRange> Locks;    // ranges held through the base locking (memory files)
  // Locks [offset, offset + length) as ranges of unit bytes each (unit divides length).
  bool TakeRegion(uint64_t offset, uint64_t length, uint64_t unit);
  std::vector<THandle> Handles;       // one per user, in the order they came
  uint32_t HandleCounter = 0;         // the last handle number given out
};

// An operating-system file. Its one operating-system handle is opened by the first user and
// closed by the last.
class TPhysicalFile final : public TBaseFile {
 public:
  TPhysicalFile(TDataEngine* engine, std::string name);
  ~TPhysicalFile() override;

  bool IsMemoryFile() const override { return false; }
  int64_t GetSize() override;
  bool GetIdentity(os::FileIdentity& identity) override;
  bool TrackedIdentity(os::FileIdentity& identity) override;
  bool OnlyUser() override;
  int32_t CreateFile(bool newOnly) override;
  int32_t OpenFile() override;
  void CloseFile(int32_t handle) override;
  int32_t RenameFile(const std::string& newName) override;
  int32_t DeleteFile() override;
  // At the operating-system file pointer, whichever user handle is given.
  int64_t Read(int32_t handle, void* buffer, uint32_t count) override;
  int64_t Write(int32_t handle, const void* buffer, uint32_t count) override;
  // One positioned system call each (more only when the kernel splits a transfer): the shared
  // file pointer is neither used nor moved.
  int64_t ReadAt(int32_t handle, uint64_t position, void* buffer, uint32_t count) override;
  int64_t WriteAt(int32_t handle, uint64_t position, const void* buffer, uint32_t count) override;
  bool Flush() override;
  int64_t Seek(int32_t handle, uint16_t origin, int64_t offset) override;
  bool LockRegion(uint64_t offset, uint64_t length) override;
  bool UnlockRegion(uint64_t offset, uint64_t length) override;
  bool LockRegionRun(uint64_t offset, uint64_t count) override;
  bool UnlockRegionRun(uint64_t offset, uint64_t length) override;

 private:
  void CloseOSHandle();

  os::File* OSHandle = nullptr;  // owned; null while no user has the file open
  // The descriptor's identity from its last status, its size kept up by every positioned
  // write since (all of this process's writes of the file come through here); unset while
  // closed and after a write whose effect on the size is not known.
  std::optional<os::FileIdentity> Tracked;
};

// Contents in memory as blocks of MemoryFileBlockSize bytes each (a memory file's, a spill
// file's before its spill). The functions take bytes across block boundaries; the blocks must
// cover them.
using TMemoryBlocks = std::vector<std::unique_ptr<uint8_t[]>>;
void ZeroBlockRange(TMemoryBlocks& blocks, uint64_t from, uint64_t to);  // to: cut to the blocks' end
void CopyFromBlocks(const TMemoryBlocks& blocks, uint64_t position, uint8_t* dst, uint64_t count);
void CopyToBlocks(TMemoryBlocks& blocks, uint64_t position, const uint8_t* src, uint64_t count);

// A file whose contents live in 64 KiB blocks in memory. Bytes between the size and the
// capacity are always zero, so a file extended by a seek and a write reads zeros in the gap.
class TMemoryFile final : public TBaseFile {
 public:
  TMemoryFile(TDataEngine* engine, std::string name);
  ~TMemoryFile() override;

  bool IsMemoryFile() const override { return true; }
  int32_t CreateFile(bool newOnly) override;
  int64_t Read(int32_t handle, void* buffer, uint32_t count) override;
  // Fails (-1, nothing written) when the file would grow beyond MaxMemoryFileSize or memory
  // runs out.
  int64_t Write(int32_t handle, const void* buffer, uint32_t count) override;

  uint64_t Capacity() const { return uint64_t{MemoryFileBlockSize} * Blocks.size(); }

 private:
  // n >= 1: rounds up to whole blocks and adds zero-filled blocks up to it; 0 frees every
  // block. False when memory runs out (the capacity is left as it was).
  bool SetCapacity(uint64_t n);

  TMemoryBlocks Blocks;  // each MemoryFileBlockSize bytes, owned
};
