// TSpillFile: a disk-named file whose contents stay in memory while they are small and move to
// the disk file of that name once the file would pass the spill limit. It serves the files of
// a statement's canned result, which only that statement's cursor reads: while the contents
// are in memory no system call is made for them, and a result of any size still never holds
// more than the limit in memory per file.
//
// The registry lists the object as a disk file (IsMemoryFile is false), so its name is taken
// in the folder for every opener of the process. The disk file is created new-only at the
// spill: a name some other file took on disk meanwhile makes the spilling write fail with the
// other file left untouched, and a file that never spilled deletes nothing on disk.
//
// Every user handle keeps its own position, and byte-range locks are the base object's own
// (no operating-system lock): only this process opens the file, exclusively.
//
// The contents in memory lie in blocks of MemoryFileBlockSize bytes, just as many as the size
// needs (a cut gives back the rest, so that an emptied result holds nothing it does not use);
// the bytes past the size within them are always zero, so a write past the end reads zeros in
// the gap. The process's budget counts these blocks whole. A block that a file gives back goes
// to a stack the process keeps (at most SpillPoolBytes): results come and go with every
// statement, and a block taken from there is memory the process already has, where a fresh
// one costs the system's page faults at its first use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BaseFile.h"

// Bytes a spill file keeps in memory at most; the default is DefaultSpillLimit.
inline constexpr uint64_t DefaultSpillLimit = 4u << 20;
uint64_t SpillLimit();
// Sets the limit for files that spill from now on (a test's small results reach the disk).
void SetSpillLimit(uint64_t bytes);
// Bytes all the spill files of the process keep in memory together at most (a server's many
// sessions each with a result open): a file that would grow past it spills, whatever its own
// size. The default is DefaultSpillBudget.
inline constexpr uint64_t DefaultSpillBudget = 64u << 20;
uint64_t SpillBudget();
void SetSpillBudget(uint64_t bytes);
// Bytes the spill files of the process keep in memory now: their blocks, whole.
uint64_t SpillBytesHeld();
// Bytes of blocks the process keeps for spill files to come, at most.
inline constexpr uint64_t SpillPoolBytes = 8u << 20;

class TSpillFile final : public TBaseFile {
 public:
  TSpillFile(TDataEngine* engine, std::string name);
  ~TSpillFile() override;

  bool IsMemoryFile() const override { return false; }
  bool Spilled() const;
  int64_t GetSize() override;
  bool GetIdentity(os::FileIdentity& identity) override;
  // newOnly fails (-11013) when a disk file of the name exists, as a disk file's create does.
  int32_t CreateFile(bool newOnly) override;
  int32_t OpenFile() override;
  void CloseFile(int32_t handle) override;
  int32_t RenameFile(const std::string& newName) override;
  int32_t DeleteFile() override;
  int64_t Read(int32_t handle, void* buffer, uint32_t count) override;
  int64_t Write(int32_t handle, const void* buffer, uint32_t count) override;
  int64_t ReadAt(int32_t handle, uint64_t position, void* buffer, uint32_t count) override;
  int64_t WriteAt(int32_t handle, uint64_t position, const void* buffer, uint32_t count) override;
  bool Flush() override;
  // Whether the object holds the only copy of the contents (not spilled): the registry keeps
  // it listed after its last user closes it, until it is deleted.
  bool Resident() const override;

 private:
  // Moves the contents to the disk file; false (nothing changed, last error set) when it
  // cannot be created new or written.
  bool Spill();
  // The disk file opened again for a user after every user had closed it.
  bool ReopenDisk();
  int64_t TransferAt(uint64_t position, void* buffer, uint32_t count);
  int64_t StoreAt(uint64_t position, const void* buffer, uint32_t count);
  // The process's count follows the blocks held now.
  void Hold();
  // Blocks to cover n bytes (zeroed ones added); false when memory runs out.
  bool Cover(uint64_t n);
  // The blocks past the first keep back to the process's stack (every block: the memory
  // contents are gone).
  void ReleaseBlocks(size_t keep = 0);

  bool InMemory = false;                // the contents are the blocks (created, not spilled)
  TMemoryBlocks Blocks;                 // the contents while InMemory
  uint64_t Held = 0;                    // bytes of blocks counted in the process's total
  std::unique_ptr<TPhysicalFile> Disk;  // after the spill
  int32_t DiskHandle = 0;               // 0 while no user has the spilled file open
};
