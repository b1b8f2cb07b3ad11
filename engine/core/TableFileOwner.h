// What a table's files (data, index and BLOB file) ask of the layers above them. The shared
// open table and the cursor are built in engine/tables, above this library, so the files see
// them only through these two interfaces, which those classes implement.
//
// The buffer cache calls the TTableFileOwner members while it holds its own lock: they answer
// from the table's state and never call back into the table's files. The TTableFileCursor
// members are called without any lock of the files held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TBufferedFile;
struct TFieldDefinition;

// The shared open table, as its files see it.
class TTableFileOwner {
 public:
  virtual std::string GetTableName() const = 0;
  virtual std::string GetDatabaseName() const = 0;  // for error texts
  // The table belongs to a remote session: its files hold only their headers, read from the
  // server's reply.
  virtual bool IsRemote() const = 0;
  // The table is inside a transaction: changed units stay in the cache until it ends.
  virtual bool InTransaction() const = 0;
  // The table holds its change lock since it last took its headers anew: a transaction, or a
  // write bracket that took the lock itself. No other writer touches the files meanwhile, so a
  // unit read from the file now keeps its bytes there until this table writes it.
  virtual bool KeepsUndoImages() const { return InTransaction(); }
  // Whether any of the table's files has been written since they were opened; every write of
  // a unit or a header sets it.
  virtual bool GetFilesWritten() const = 0;
  virtual void SetFilesWritten() = 0;
  // The table's session wants every flush carried through to the device.
  virtual bool ForceBufferFlush() const = 0;
  // Called before bytes [position, position + count) of one of the table's files change (count
  // UINT64_MAX: from position to the end, a cut or a replacement), so that the table can put
  // what they held into its journal first; bytes (null for a cut) are the count bytes about to
  // be written. May raise: the write then does not happen.
  virtual void BeforeFileWrite(TBufferedFile& file, uint64_t position, uint64_t count, const void* bytes) = 0;
  // Around a batch of BeforeFileWrite calls made before any of the writes they announce: what
  // the table keeps for them may be put out at once by EndFileWrites(true), which raises when it
  // cannot (none of the writes may happen then). EndFileWrites(false) drops the batch after a
  // failure before any of its writes.
  virtual void BeginFileWrites() {}
  virtual void EndFileWrites(bool proceed) { (void)proceed; }

  // Settings the table file classes take from their table (the data file holds them).
  virtual uint32_t GetIndexPageSize() const = 0;
  virtual uint32_t GetBlobBlockSize() const = 0;
  virtual bool IsEncrypted() const = 0;
  // In place, whole 8-byte blocks, with the table password's key.
  virtual void EncryptBuffer(uint8_t* buffer, size_t length) = 0;
  virtual void DecryptBuffer(uint8_t* buffer, size_t length) = 0;
  // Finds the session password that opens the stored 16-byte password block; raises 10498
  // when none does.
  virtual void CheckPassword(const uint8_t block[16]) = 0;
  // Reads the next count bytes of the remote session's reply (remote tables only).
  virtual void ReadReply(void* destination, size_t count) = 0;
  // The field definition whose stored field number is number (0xFFFF RecordID and 0xFFFE
  // RecordHash included), or null; the index file checks its key fields with it. The
  // definition belongs to the data file and stays valid while its definitions are unchanged.
  virtual const TFieldDefinition* FindFieldByNumber(uint16_t number) const = 0;

 protected:
  ~TTableFileOwner() = default;  // not deleted through this interface
};

// A cursor of the table, as the table's files see it.
class TTableFileCursor {
 public:
  // The cursor's session detects other sessions' changes at every read bracket; the cache
  // then need not ask on a miss.
  virtual bool StrictChangeDetection() const = 0;
  // True when another session changed the table since the cursor last looked (the header
  // change counters moved); the cursor has then taken the table's new state, the table has
  // dropped the stale buffers, and the caller repeats its operation.
  virtual bool RefreshIfChanged() = 0;
  // How many records, the wanted one first, going forward (direction 0 or 1) or backward
  // (any other value), the cursor expects to read next: 1 to limit.
  virtual uint32_t CountRecordsAhead(uint32_t limit, uint8_t direction) = 0;
  // True when the cursor uses the records of its own run as soon as they are read, within the
  // read bracket that reads them (a filter's pass), and keeps none for later: a run then holds
  // no record longer than a read takes, and may be as long as one read allows rather than the
  // cache, whose size bounds how long a stepping reader goes without a miss.
  virtual bool UsesRunAtOnce() const { return false; }
  // The records the cursor expects to read next in that direction when they lie scattered
  // over the file (a scan in index order): the wanted one first, at most limit, in the
  // cursor's order. Leaves records empty when it cannot tell; the data file then reads the
  // run CountRecordsAhead gives.
  virtual void ListRecordsAhead(uint32_t limit, uint8_t direction, std::vector<uint32_t>& records) {
    (void)limit;
    (void)direction;
    records.clear();
  }
  // One line of a verification or repair report.
  virtual void DoLog(const std::string& line) = 0;
  // Reads the next count bytes of the cursor's fetched reply (remote cursors only).
  virtual void ReadReply(void* destination, size_t count) = 0;

 protected:
  ~TTableFileCursor() = default;
};
