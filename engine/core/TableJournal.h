// The rollback journal of a table, and the commit record that binds the journals of one
// commit over several tables. A change (a write bracket, a transaction's commit, an exclusive
// table's writes up to its flush) first puts into the journal what it will overwrite, then
// writes the table files; once every byte of the change is in the files the journal goes.
// A journal found later without a living writer means the change stopped half-way: putting
// the journaled bytes back and cutting the files to their journaled lengths gives the table as
// it was before the change.
//
// Journal file: the data file's name as the file system spells it, with "-jnl" appended
// ("WORK_REPORT_TBL.dat-jnl"), so that every process names it alike whatever case it was given.
// No table uses that extension, and a plain copy of the table files (the program's backup)
// leaves it out.
// All integers little-endian.
//   OFFSET SIZE FIELD
//        0   16 signature digest: MD5 of the writing engine's signature
//       16    8 "VJOURNL1"
//       24    8 u64 commit id: 0 for a change of this table alone; otherwise the id of the
//               commit record (below) without which the change counts as committed
//       32   40 data file:  u8 covered (1) or not (0), 7 zero, u64 device, u64 inode, u64
//               birth time (ns since 1970; 0 where the file system keeps none), u64 length
//               before the change
//       72   40 index file: the same
//      112   40 BLOB file:  the same
//      152    4 u32 CRC-32 of bytes 0 to 151
//      156    4 zero
//      160      entries, one after another:
//               +0  1 u8 file (0 data, 1 index, 2 BLOB)
//               +1  3 zero
//               +4  4 u32 n: bytes of the image
//               +8  8 u64 offset of the image in that file
//              +16  n the bytes the file held there before the change
//            +16+n  4 u32 CRC-32 of the entry's first 16 + n bytes, seeded with the header's
//
// Invariants the writer keeps: the header and the first 512 bytes (the header) of each covered
// file are in the journal before any byte of a table file changes; an entry is in the journal
// before any byte it covers changes; images cover only bytes below the journaled length (what
// lies beyond is cut away by a rollback). So a torn last entry (short, or a bad CRC) covers
// bytes that were never written, and a rollback stops before it. A file is cut only after the
// bytes it loses are journaled, so the entries put back all a file lacks of its journaled
// length: recovery cuts a longer file to that length but lengthens a shorter one only by what
// the entries write. The header of a change that is not durable waits in memory for the
// change's first entries and goes out with them in one write (or alone, at the first Cover
// that adds none), still before the first table byte changes; until then the journal is empty,
// as between changes, and a crash leaves nothing to undo. A table flushing several files
// announces all their first units together, so that one write puts the header and all their
// entries out. A flush announces the units it is about to write first and their entries go
// into the journal with one write, before any of those units is written. With durable set
// (forced flushes) the journal is synced before the table files are touched and after each
// entry or batch of entries added, and the table files are synced before the journal is
// removed.
//
// Kept journal: a change of one table alone, not durable, may end by cutting its journal to
// zero bytes instead of removing it (End(true)); the writer then lets go of the lock and keeps
// the descriptor for its next change, which writes into the same file while the name still
// leads to it. A zero-length journal holds no change: every process passes it by, and removing
// it under its lock never loses a change (RemoveEmptyTableJournal). It stays while other
// handles have the table open, for their changes to reuse, and goes at the close that leaves
// the data file open nowhere else, at an exclusive open, or before the table's files are
// renamed, deleted or replaced; one left by a killed writer goes the same ways. A writer that
// meets one left by another process takes it over.
//
// Liveness: the writer holds a byte-range lock (JournalLockOffset) on the journal for the
// journal's whole life and removes the name before it lets go. Whoever takes that lock
// without waiting knows the writer is gone; a lock held means a living writer, and the
// journal is left alone.
//
// Commit record: "varuru-<16 hex digits of the id>.cmt-jnl" in the table's folder.
//   OFFSET SIZE FIELD
//        0   16 signature digest
//       16    8 "VCOMMIT1"
//       24    8 u64 commit id
//       32    4 u32 count of journal names
//       36      names: u8 length and that many bytes each (names without folder)
//      end    4 u32 CRC-32 of everything before it
// It is made before the first journal of the commit and removed once every table of the
// commit is written: its removal is the commit. A journal whose commit record is gone belongs
// to a committed change and is removed unapplied; one whose record is there is rolled back,
// and whoever removes the last journal named by a record removes the record too.
//
// Locks: a TTableJournal belongs to one table object and is used under the table's write
// bracket (or its exclusive open); recovery runs under the table's write lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/File.h"

class TDataEngine;
class TEngineFile;

inline constexpr size_t JournalFileCount = 3;  // data, index, BLOB file
inline constexpr uint64_t JournalHeaderSize = 160;
inline constexpr uint32_t TableHeaderBytes = 512;  // each table file's header, journaled first
inline constexpr uint64_t JournalEntryHeaderSize = 16;
inline constexpr uint64_t JournalLockOffset = uint64_t{1} << 40;  // the writer's liveness lock
inline constexpr const char* JournalSuffix = "-jnl";
inline constexpr const char* CommitRecordExtension = ".cmt-jnl";

// For benchmarks and tests only: with false, no table keeps a journal (changes are written in
// place as they were before journals existed). True by default.
void SetTableJournalsEnabled(bool enabled);
bool TableJournalsEnabled();

// The CRC-32 of the journal's checksums, continuing from seed: the values of zlib's crc32.
uint32_t JournalCrc32(uint32_t seed, const uint8_t* bytes, size_t count);

// The journal of a table whose data file is dataFilePath.
std::string TableJournalPath(const std::string& dataFilePath);
// The commit record of commit id in directory (with its trailing '/', or empty).
std::string CommitRecordPath(const std::string& directory, uint64_t id);

// The table's three files as a journal sees them: a null or closed file is not covered.
using TJournalFiles = std::array<TEngineFile*, JournalFileCount>;

class TTableJournal {
 public:
  explicit TTableJournal(TDataEngine* engine);
  // A journal still active is closed without being removed (its change did not finish); a
  // kept one is let go.
  ~TTableJournal();
  TTableJournal(const TTableJournal&) = delete;
  TTableJournal& operator=(const TTableJournal&) = delete;

  bool IsActive() const { return Journal != nullptr; }
  bool HasKept() const { return Kept != nullptr; }
  uint64_t CommitId() const { return Commit; }

  // Starts a change of files: makes the journal at path (an existing one is replaced only by a
  // caller that settled it first), takes its lock and makes the header and the three headers.
  // They are written at once (and synced, when durable); with wait, for a change that is not
  // durable and whose every write comes after a Cover or a Release(true), they go out with the
  // first entries, or with the first Cover that needs none, in one write. Raises 9218 (with
  // the system's error) when it cannot.
  void Begin(const std::string& path, const TJournalFiles& files, uint64_t commitId, bool durable,
             bool wait = false);
  // Before bytes [position, position + count) of file (0 data, 1 index, 2 BLOB) change; a
  // count of UINT64_MAX reaches to the file's journaled end (a cut, or the file replaced).
  // With incoming (the count bytes about to be written), only the stretches (in blocks of 64
  // bytes) that the write changes get images: the rest is left uncovered, its old bytes still
  // in the file, so a later write that does change it is journaled then.
  void Cover(size_t file, uint64_t position, uint64_t count, const uint8_t* incoming = nullptr);
  // Between Hold and Release, Cover keeps its entries in memory: Release(true) puts them into
  // the journal with one write (synced when durable) before any byte they cover may change,
  // raising 9218 when it cannot; Release(false) forgets them, and the bytes count as not
  // covered. Nothing while no change runs.
  void Hold();
  void Release(bool write);
  // The change is in the files (synced by the caller when durable): the journal goes, or with
  // keep, for a change that is neither durable nor part of a commit over several tables, is cut
  // to zero bytes and kept for the next change (see above).
  void End(bool keep = false);
  // Closes the kept journal's descriptor; the file stays (see RemoveEmptyTableJournal).
  void LetGoKept() { Kept.reset(); }
  // Puts the files back as they were before the change (in this process, after a failed
  // write), then removes the journal. Raises when a file cannot be written back; the journal
  // then stays for recovery.
  void RollBack();
  // Lets go of an active journal without removing it (its change cannot finish here): whoever
  // meets it next rolls the files back.
  void Abandon() { Close(false); }

 private:
  // The entry for the count bytes at offset of file (what they hold before the change): kept
  // in Held while holding, else written at once.
  void AppendEntry(size_t file, uint64_t offset, const uint8_t* bytes, uint32_t count);
  void SealEntry(uint8_t* entry, size_t file, uint64_t offset, uint32_t count) const;
  // Cover's work once the header's turn is settled.
  void CoverRanges(size_t file, uint64_t position, uint64_t count, const uint8_t* incoming);
  // Puts Held (the waiting header first, when it waits) into the journal with one write.
  void WriteHeld();
  // Drops the entries in Held, keeping the header while it waits there.
  void DropHeldEntries();
  void Close(bool remove);
  bool SameAsLastEnd(size_t k, os::FileIdentity& id);
  // At a change's end: what it left the headers at, for the next change's SameAsLastEnd.
  void KeepEnds();
  void SyncJournal();
  // The kept journal for path, its lock taken, when the name still leads to it; else null.
  std::unique_ptr<os::File> TakeKept(const std::string& path);

  TDataEngine* Engine;                   // not owned
  std::unique_ptr<os::File> Journal;     // the open journal; null while no change runs
  std::string Path;                      // the journal's name while active
  std::unique_ptr<os::File> Kept;        // the zero-length journal kept between changes
  std::string KeptPath;                  // its name
  os::FileIdentity KeptIdentity;         // its device and inode
  std::optional<os::FileIdentity> JournalIdentity;  // the open journal's, once asked
  TJournalFiles Files{};                 // the covered files (null: not covered); not owned
  std::array<uint64_t, JournalFileCount> Lengths{};  // each file's length before the change
  // Byte ranges already journaled per file: [start, end) in order, merged (no two touch),
  // below Lengths[file]. A flush covers its units in order, so a range mostly joins the end.
  using TRanges = std::vector<std::pair<uint64_t, uint64_t>>;
  std::array<TRanges, JournalFileCount> Covered;
  uint64_t Commit = 0;                   // commit id of the change, 0 alone
  uint64_t End_ = 0;                     // bytes in the journal
  uint32_t Seed = 0;                     // the header's CRC, seeding every entry's
  bool Durable = false;                  // sync before the table files are touched
  bool Unsynced = false;                 // entries added since the last sync
  std::vector<uint8_t> Scratch;          // the header being built
  std::vector<uint8_t> Image;            // the bytes a stretch being covered holds now
  bool Holding = false;                  // between Hold and Release
  std::vector<uint8_t> Held;             // entries kept by Cover while holding, in order; else
                                         // the one entry being written; after the waiting
                                         // header (its first HeaderBytes) while HeaderWaits
  bool HeaderWaits = false;              // the header is in Held, not yet in the journal
  size_t HeaderBytes = 0;                // the header's bytes (with the files' headers)
  // Covered as it was at Hold: what Release(false) or a failed Release goes back to.
  std::array<TRanges, JournalFileCount> CoveredAtHold;
  using THead = std::array<uint8_t, TableHeaderBytes>;
  // Each covered file's header: as read at Begin, then as the change's writes leave it
  // (ChangeKnown while every write that touched it gave its 512 bytes whole).
  std::array<THead, JournalFileCount> Heads{};
  std::array<bool, JournalFileCount> ChangeKnown{};
  // The headers the last change of this journal that ended well left (EndKnown per file).
  std::array<THead, JournalFileCount> EndHeads{};
  std::array<bool, JournalFileCount> EndKnown{};
};

// What RecoverTableJournal found.
enum class TJournalOutcome {
  None,     // no journal
  Live,     // its writer is alive: left alone
  Ignored,  // torn, foreign or made for other files: not applied (logged); removed when torn
  Settled,  // its commit had finished: removed unapplied
  Applied,  // the files were rolled back and the journal removed
  Blocked,  // it must be applied but cannot be opened for that (read-only, say)
};

// Settles the journal at path for files (each open, on the names the journal was made for).
// Call under the table's write lock. Raises when the journal must be applied but a file cannot
// be written (the journal stays). log receives one line per journal ignored.
TJournalOutcome RecoverTableJournal(TDataEngine* engine, const std::string& path, const TJournalFiles& files,
                                    bool durable, const std::function<void(const std::string&)>& log);

// The bytes in the journal at path; nullopt when there is none. Zero: a kept journal, no change.
std::optional<uint64_t> TableJournalSize(const std::string& path);

// Whether a living writer holds the journal at path (false when there is none).
bool TableJournalLive(const std::string& path);

// Removes the journal at path unapplied (the files it covered are going away or being
// replaced). False when its writer is alive.
bool DiscardTableJournal(const std::string& path);

// Removes the journal at path when it holds no change: under its lock (no writer is in a
// change, nor taking it over) and empty. A journal with bytes in it, or a living writer's,
// stays. True when no journal is left under the name. Never raises.
bool RemoveEmptyTableJournal(const std::string& path);

// Makes the commit record of id naming the journals (names without folder); raises 9218.
void WriteCommitRecord(TDataEngine* engine, const std::string& directory, uint64_t id,
                       const std::vector<std::string>& journalNames, bool durable);
// Removes it: the commit is made. Raises 9218 when the name cannot go.
void RemoveCommitRecord(TDataEngine* engine, const std::string& directory, uint64_t id, bool durable);
// A fresh commit id (never 0).
uint64_t NewCommitId();
