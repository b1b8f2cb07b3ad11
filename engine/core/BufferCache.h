// The buffer cache of a table's files. Each of a table's three files (data, index and BLOB
// file) is a TBufferedFile: a header followed by equal-sized units (records, index pages, BLOB
// blocks) numbered from 1:
//
//   OFFSET                                  SIZE             DESCRIPTION
//   0                                       GetHeaderSize()  header (and definitions)
//   GetHeaderSize() + (n - 1) * unit size   unit size        unit n, n = 1 .. GetBufferCount()
//
// The cache keeps a bounded set of units in memory as TBuffer objects, finds them by number
// (the few most recently used first, and the least recent, then a hash table), reads runs of
// neighbouring units in one positioned read (forward or backward from the wanted unit, never
// before unit 1 nor past the last) or, for a scan whose units lie scattered, the units it names
// in file order (those close together in one read; the units read with them are kept only in
// room the cache has to spare, and a pass that later takes such kept units fetches the next
// ones' memory together; in a large cache, a pass taking the named units in its list's order
// has the next few fetched as it goes), keeps changed units until FlushBuffers writes them back
// in runs of consecutive numbers (finding and sorting only the changed ones, which it lists),
// and recycles buffer objects through a small stack. New buffers' memory comes from the pool a batch at a time while the
// cache fills. Finding, adding and dropping a unit cost the same whatever the cache's size. The
// file classes supply sizes and limits through the abstract operations; the shared table
// (TTableFileOwner) drives flushing, trimming and discarding.
//
// Recency: a unit that a stepping read (read-ahead with a direction) brought in with others is
// streamed. When a stepping read takes a streamed unit again, the pass has consumed it: it
// goes to the least recently used end rather than the most recent one, so that the next read
// of the pass reuses the buffers it just left, still in the processor's cache, and a pass
// longer than the cache neither walks through the whole cache nor pushes out the units other
// reads use. Any other read of a unit makes it an ordinary one, kept in strict LRU order.
//
// A reader that steps through neighbouring units may bring its own run (TUnitRun): a miss
// that reads a run of neighbours then keeps the run's bytes there instead of placing every
// unit in the cache, and the reader's next steps take their units from it, so that units a
// scan only passes over never push out the ones other reads use, nor move in the recent-use
// list. A unit the cache holds changed or in use wins over the run's copy; one it holds as the
// file has it gives the same bytes. The run is used only while the file's content stamp
// (EngineFile.h) has not moved: any write of the file through this handle, and any drop of
// the cache (another session's change found, a rollback), forgets it.
//
// A file may have a miss window (GetMissWindowBytes): once single-unit misses keep coming near
// each other (each within a window's reach of one of the two before), a miss reads the chunk of
// neighbouring units around it and keeps their bytes raw, as stored, outside the cache, and the
// next misses that fall in it take their unit from there, unpacked then for the reader that
// asks (an index page's memory form depends on the caller's index).
// Like a reader's run, it holds only while the content stamp stands.
//
// Undo images: a unit read from the file while the table's transaction runs, or inside a
// write bracket that took the table's change lock itself (TTableFileOwner::KeepsUndoImages),
// keeps a copy of the bytes read (within the cache's size, or 1 MiB where the cache is smaller),
// and a unit a flush writes keeps a copy of the bytes written, so that the journal takes what a
// changed unit held from memory instead of reading the file again (ReadUndoImage). The copy
// equals the file's bytes for as long as it is kept: the transaction or the bracket holds the
// table's change lock (or the table is open exclusively) from its start, when the headers were
// taken anew, so no other writer, in this process or another, touches the file until the
// commit or the bracket's end; this object's own
// writes of a unit forget its copy before they reach the file, a unit leaving the cache takes
// its copy along, and the commit's flush forgets them all but those of the units it wrote.
// These stay for the next change, and hold what the cache's own unit holds: a change of
// another writer, found when the next bracket or transaction takes the headers anew, drops the
// cache and them with it, and a rollback that puts the file back drops them (DropUndoImages).
// The header has one copy too: the bytes of the last header read (NoteHeaderRead), made the
// transaction's or the bracket's copy when the table takes it at their start
// (KeepHeaderUndoImage). Its proof is the same lock held since that read; it stands while the
// content stamp has not moved (no write through this handle, no drop of the cache but the one
// that follows that very read, FreeBuffers(true)) and goes at the commit's flush like the
// units' copies read in the transaction.
//
// A buffer is spare (on the stack), cached (in the cache list, the hash table and the recent-use
// list), in use
// (UseCount above 0: never reused, written or dropped) or modified (never reused or dropped
// before a flush writes it). Inside a transaction nothing is flushed to make room, so the cache
// grows by GetCacheGrowth() at a time; TrimBuffers brings it back to GetCacheCapacity() once the
// changes are written.
//
// Locks: every cache operation holds the file's cache lock (its own critical section, taken
// before the shared file object's section, never after it). The cursor is asked
// (RefreshIfChanged, GetReadAheadCount) with the cache lock released. A buffer the caller holds
// (GetBuffer ... ReleaseBuffer) stays valid even when the cache is emptied meanwhile; it is
// recycled at its release.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/BufferCacheMemory.h"
#include "engine/core/EngineFile.h"
#include "engine/core/TableFileOwner.h"
#include "platform/os/Sync.h"

class TBufferedFile;

// Room for a buffer's data in the same allocation as the buffer itself (MakeBuffer): Bytes
// long, not zeroed, inside a chunk of ChunkBytes that the buffer gives back when deleted; Used
// is the owner's GetBufferSize(), at most Size.
struct TBufferRoom {
  uint8_t* Bytes = nullptr;
  uint32_t Size = 0;
  uint32_t ChunkBytes = 0;
  uint32_t Used = 0;
};

// One cached unit. Descendants (records, index pages, BLOB blocks) override the image
// operations where their in-memory form differs from the bytes on disk.
class TBuffer {
 public:
  // Data of the owner's GetBufferSize() bytes, zeroed; with room (MakeBuffer), the data lies
  // in it when it fits, and is left as it is until the first Clear.
  explicit TBuffer(TBufferedFile* owner, TBufferRoom room = {});
  virtual ~TBuffer();
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;
  // A buffer made by MakeBuffer gives its chunk back (BufferCacheMemory.h); any other one
  // came from the heap. The destructor runs here, so that the chunk's size can be read first.
  static void operator delete(TBuffer* p, std::destroying_delete_t) noexcept;

  virtual void SetBufferNo(uint32_t n);
  // Modified, BufferNo and min(own size, other's size) bytes of data.
  virtual void Assign(const TBuffer& other);
  // Copies min(Size(), length) bytes in; modified.
  virtual void SetData(const uint8_t* src, size_t length);
  // Copies min(Size(), length) bytes out.
  virtual void GetData(uint8_t* dst, size_t length) const;
  // Zeroes all allocated bytes; not modified. arg is for descendants (an index number).
  virtual void Clear(uint8_t arg);
  // Takes the on-disk image of one unit (length is the unit size); not modified.
  virtual void LoadImage(const uint8_t* image, size_t length);
  // Turns the on-disk images of count units from number first on, length bytes apart in units
  // (length: this buffer's size), into what LoadImage makes of each, in place: a reader's run
  // holds its units so. This one goes through the buffer unit by unit; a kind whose memory
  // form needs no buffer makes them without the copies.
  virtual void LoadImagesInPlace(uint32_t first, uint8_t* units, uint32_t count, size_t length);
  // Produces the on-disk image of one unit; not modified.
  virtual void SaveImage(uint8_t* image, size_t length);
  // Same size and bytes as another buffer's.
  virtual bool SameAs(const TBuffer& other) const;
  // The first Size() bytes of mem (length bytes long) equal the data.
  virtual bool SameData(const uint8_t* mem, size_t length) const;

  // Resizes the data; memory grows in steps of the owner's GetAllocationBlock(), kept bytes
  // stay, new ones are zero.
  void SetSize(uint32_t n);
  void AddUse() { ++UseCount; }
  void DropUse() {
    if (UseCount > 0) --UseCount;
  }
  void ClearUses() { UseCount = 0; }

  uint8_t* Data() { return Bytes; }
  const uint8_t* Data() const { return Bytes; }
  uint32_t Size() const { return UsedBytes; }
  uint32_t Allocated() const { return AllocatedBytes; }

  // The fields lie in this order so that an object is 72 bytes and what a look-up, a hand-out
  // and a recency move touch shares its first memory line: a large cache's new buffers then
  // take fewer lines of memory not touched before.
  TBufferedFile* const Owner;  // the file the buffer belongs to
  bool Modified = false;       // the data differs from the file

 private:
  friend class TBufferedFile;
  friend class TBufferStack;
  bool Orphaned = false;             // dropped from the cache while in use; recycled at release
  bool Streamed = false;             // brought in by a stepping read with others (see above)
  bool RunImage = false;             // a reader's run buffer (TUnitRun), never cached
  bool OwnsBytes = false;            // the data outgrew the chunk's room (AllocateBufferMemory)
  bool KeptAhead = false;            // kept by a scattered read besides the named units, not taken yet
  bool Listed = false;               // its number is in the owner's ChangedUnits

 public:
  uint32_t UseCount = 0;       // current users
  uint32_t BufferNo = 0;       // the unit number (1-based); 0 while spare

 private:
  uint8_t* Bytes = nullptr;          // the data, AllocatedBytes long: the room, or owned (OwnsBytes)
  TBuffer* Older = nullptr;          // toward the least recently used end of the recent-use list
  TBuffer* Newer = nullptr;          // toward the most recently used end
  uint32_t AllocatedBytes = 0;
  uint32_t UsedBytes = 0;            // the data's size, at most AllocatedBytes
  uint32_t ChunkBytes = 0;           // the pooled chunk holding buffer and room (0: heap object)
  uint32_t Slot = 0;                 // index in the owner's cache list while cached
};

// A buffer of type T (a TBuffer taking (owner, room)) and room for the owner's
// GetBufferSize() bytes of data, rounded up to its allocation step, in one allocation
// (TBufferedFile::TakeBufferChunk), not zeroed: TBufferStack::Pop clears every buffer it hands
// out.
template <typename T, typename Owner>
std::unique_ptr<TBuffer> MakeBuffer(Owner* owner) {
  constexpr size_t head = (sizeof(T) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                          alignof(std::max_align_t);
  const uint32_t step = std::max<uint32_t>(owner->GetAllocationBlock(), 1);
  const uint32_t used = owner->GetBufferSize();
  const uint64_t room = (uint64_t{used} + step - 1) / step * step;
  if (room > UINT32_MAX - head) return std::make_unique<T>(owner);
  const auto chunk = static_cast<uint32_t>(head + room);
  auto* memory = static_cast<uint8_t*>(owner->TakeBufferChunk(chunk));
  try {
    return std::unique_ptr<TBuffer>(
        ::new (memory) T(owner, TBufferRoom{memory + head, static_cast<uint32_t>(room), chunk, used}));
  } catch (...) {
    FreeBufferMemory(memory, chunk);
    throw;
  }
}

// The cached buffers of one file by unit number: open addressing with linear probing in a
// power-of-two table kept at most half full, so that a lookup looks at one or two entries
// whatever the number of units. Eight consecutive numbers share a group of neighbouring entries
// (the groups themselves hashed apart), so that a run of units touches few memory lines.
// Guarded by the owner's cache lock.
class TBufferIndex {
 public:
  TBuffer* Find(uint32_t number) const;
  // Asks the processor for the entry where a look-up of number starts.
  void Prefetch(uint32_t number) const;
  // Adds a buffer whose number (above 0) is not in the table.
  void Insert(TBuffer* buffer);
  // Makes room for count entries in all, so that adding them rebuilds nothing.
  void Reserve(size_t count);
  // Removes the entry of number when there is one (never for 0, the number of no unit).
  void Erase(uint32_t number);
  // Halves the table while its entries fill less than an eighth of it, in one rebuild (a trim
  // after a transaction erases most of them; Erase itself never shrinks the table).
  void Fit();
  // Empties the table and gives its memory back.
  void Clear();

 private:
  struct TEntry {
    uint32_t Number = 0;  // 0: an empty entry
    TBuffer* Buffer = nullptr;
  };
  static constexpr size_t GroupSize = 8;  // consecutive numbers kept side by side
  size_t Home(uint32_t number) const;
  void Rebuild(size_t capacity);

  std::vector<TEntry> Entries;  // a power of two long (at least GroupSize), or empty
  size_t Count = 0;
  unsigned Shift = 0;           // 64 - log2(Entries.size() / GroupSize)
};

// Spare buffers of one file, at most the owner's GetSpareBufferLimit() of them. Guarded by the
// owner's cache lock.
class TBufferStack {
 public:
  explicit TBufferStack(TBufferedFile* owner) : Owner(owner) {}
  TBufferStack(const TBufferStack&) = delete;
  TBufferStack& operator=(const TBufferStack&) = delete;

  // The newest spare, or a new buffer from the owner's CreateBuffer; cleared with arg and
  // without uses.
  std::unique_ptr<TBuffer> Pop(uint8_t arg);
  // Keeps the buffer as a spare while there is room, else frees it; buffer becomes null.
  void Push(std::unique_ptr<TBuffer>& buffer);
  void Clear() { Spares.clear(); }
  size_t Count() const { return Spares.size(); }
  uint64_t MadeCount() const { return Made; }

 private:
  TBufferedFile* Owner;
  uint64_t Made = 0;  // buffers made (CreateBuffer) since the file object was made
  std::vector<std::unique_ptr<TBuffer>> Spares;  // owned
};

// The run of neighbouring units one stepping reader last read (see above): owned by the
// reader, filled by TBufferedFile::GetBuffer under the file's cache lock and taken from with
// or without it. The reader uses it from one thread at a time.
class TUnitRun {
 public:
  TUnitRun() = default;
  TUnitRun(const TUnitRun&) = delete;
  TUnitRun& operator=(const TUnitRun&) = delete;
  // Forgets the units and gives the memory back.
  void Clear() {
    Stamp = 0;
    First = Count = 0;
    Bytes.clear();
    Bytes.shrink_to_fit();
    Whole.reset();
    Loaded.clear();
    Made.clear();
    ChunkUnits = 0;
    Held.clear();
    Held.shrink_to_fit();
    Image.reset();
  }
  // Whether the run was read with the unit number in it (it may be out of date since).
  bool Spans(uint32_t number) const { return Stamp != 0 && number >= First && number - First < Count; }

 private:
  friend class TBufferedFile;
  uint64_t Stamp = 0;              // the file's content stamp before the read; 0: none held
  uint32_t First = 0;              // the run's first unit
  uint32_t Count = 0;              // whole units in Bytes from First on
  uint32_t UnitSize = 0;           // bytes per unit when read
  std::vector<uint8_t> Bytes;      // the units in memory form (TBuffer::LoadImage), UnitSize apart
  // Instead of Bytes, for a whole file's units (OpenFileImage): memory the process keeps for
  // the next image; bit i of Loaded: the units of chunk i (ChunkUnits each) were read; of
  // Made: unit First + i is in memory form.
  std::unique_ptr<TScratchBytes> Whole;
  std::vector<uint64_t> Loaded;
  std::vector<uint64_t> Made;
  uint32_t ChunkUnits = 0;
  const uint8_t* Data() const { return Whole ? Whole->Data() : Bytes.data(); }
  // Bit i: the cache held unit First + i changed or in use after the read. While the cache
  // has handed out no buffer since (HandOuts still the file's), a unit without its bit is
  // either not cached or cached as the file has it, and the run's copy is taken without asking
  // the cache.
  std::vector<uint64_t> Held;
  uint64_t HandOuts = 0;
  std::unique_ptr<TBuffer> Image;  // of the file read: makes Bytes, and holds the unit handed out
};

class TBufferedFile : public TEngineFile {
 public:
  TBufferedFile(TDataEngine* engine, TTableFileOwner* table);
  // Closes the handle without writing anything; a file class closes itself (CloseFile) in its
  // own destructor when it must.
  ~TBufferedFile() override;

  void OpenFile() override;   // only when not already open
  void CloseFile() override;  // drops the cached units unwritten, then closes

  // ---- What the file classes supply ----
  // A buffer of this file's kind (MakeBuffer: uncleared, TBufferStack::Pop clears it).
  virtual std::unique_ptr<TBuffer> CreateBuffer() = 0;
  // Memory for one new buffer (MakeBuffer), chunkBytes long, not zeroed, given back by
  // FreeBufferMemory. While the cache fills, the pool hands it out a batch at a time, under
  // one taking of its lock, and the rest waits here for the next new buffers. Under the cache
  // lock, as every CreateBuffer is.
  void* TakeBufferChunk(uint32_t chunkBytes);
  // Raises this file kind's corruption error with the table and database name.
  [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
  virtual void CheckFileSize() = 0;         // raises 9479 when the file may not grow by a unit
  virtual void IncBufferCount() = 0;        // one more unit, header changed
  virtual uint32_t GetCacheCapacity() = 0;  // the cache limit, in buffers
  virtual uint32_t GetReadAheadLimit() = 0; // most units one read may bring in
  virtual uint32_t GetBufferSize() = 0;     // bytes per unit
  virtual uint16_t GetAllocationBlock() = 0;  // memory growth step of buffer data
  virtual uint64_t GetHeaderSize() = 0;     // bytes before unit 1
  virtual uint32_t GetBufferCount() = 0;    // units in the file
  virtual uint32_t GetChangeCount() = 0;    // the header's change counter
  virtual uint8_t GetSpareBufferLimit() = 0;
  virtual uint8_t GetRecentSearchDepth() = 0;
  virtual uint8_t GetCacheGrowth() = 0;
  // Most bytes of units the miss window may hold (see WindowUnit); 0 here: no window.
  virtual uint64_t GetMissWindowBytes() { return 0; }
  // Units wanted for one read in the direction; 1 here.
  virtual uint32_t GetReadAheadCount(TTableFileCursor* cursor, uint8_t direction);
  // The same for a stepping read into the reader's own run, which may be longer
  // (CurrentOwnRunLimit): GetReadAheadCount here.
  virtual uint32_t GetRunAheadCount(TTableFileCursor* cursor, uint8_t direction);
  // Units wanted next in the direction when they are not neighbours (the wanted one first,
  // at most the read-ahead limit); asked when GetReadAheadCount gives 1. None here.
  virtual void ListUnitsAhead(TTableFileCursor* cursor, uint8_t direction, std::vector<uint32_t>& units);
  // Cache limit := GetCacheCapacity(), read-ahead limit := GetReadAheadLimit(); after the
  // header is read at open.
  virtual void ResetCache();
  virtual void ReadHeader() = 0;
  virtual bool WriteHeader(bool force) = 0;
  virtual void MarkHeaderChanged() = 0;
  // Cuts the file after its header (flushed to the device when the session forces flushes);
  // the file classes then reset their header counters.
  virtual void EmptyFile();
  virtual void ValidateHeader() = 0;
  virtual bool VerifyHeader(TTableFileCursor* cursor, bool verifyOnly) = 0;
  virtual bool RefreshHeader() = 0;

  // ---- The cache ----
  // Gives unit number with one use held by the caller (ReleaseBuffer gives it back).
  // number = GetBufferCount() + 1 appends a unit, in memory until flushed. On a miss, a cursor
  // whose session does not detect changes strictly is asked RefreshIfChanged first: when the
  // table changed, the result is false and buffer null (the caller repeats its operation).
  // direction: 0 none, 1 forward, other backward; with readAhead and a direction, up to
  // GetReadAheadCount units are read at once, or, when that is 1, the units ListUnitsAhead
  // names, in file order, neighbours that lie close together in one read. Raises RaiseBuffersCorrupt for number 0 or a unit
  // that cannot be had, 9217 when the read fails.
  // With run, a stepping read takes a unit the cache lacks from the run when it is current,
  // and a miss that reads neighbours keeps them in the run, uncached (see above); the buffer
  // given is then the run's, for reading only, and valid until its release.
  bool GetBuffer(TTableFileCursor* cursor, uint8_t arg, TBuffer*& buffer, uint8_t direction, bool readAhead,
                 uint32_t number, TUnitRun* run = nullptr);
  void ReleaseBuffer(TBuffer* buffer);  // null is ignored
  // Unit number as GetBuffer would give it, copied into scratch (a buffer of this file from
  // NewBuffer) without placing it in the cache or moving it in the recent-use list: a cached
  // copy wins over the file's bytes. For a reader that looks far past where it stands, whose
  // look must not push out the units in use now. Raises as GetBuffer does for a unit that
  // cannot be had (one past the file's end included: nothing is appended).
  void CopyBuffer(uint32_t number, TBuffer& scratch);
  // What a stepping read with run would give of unit number, copied into dst (length bytes,
  // zero past the unit), when the run holds the unit current and the cache is known not to:
  // no lock, no buffer held. False otherwise; the caller then asks GetBuffer.
  bool CopyFromRun(const TUnitRun& run, uint32_t number, uint8_t* dst, size_t length) const;
  // A statement's nested-loop lookups into an inner table too large for the cache to keep
  // whole would read each record with a system call of its own. Instead the caller's run
  // becomes an image of the whole file (at most maxBytes of units; false, and the run empty,
  // for a larger or empty file), filled a long read at a time as CopyFromImage comes to units
  // not read yet, and held in memory form.
  bool OpenFileImage(uint8_t arg, TUnitRun& run, uint64_t maxBytes);
  // As CopyFromRun for an image from OpenFileImage, reading the unit's part of the file first
  // when it is not in yet; false when the image does not hold the unit current (another
  // unit, a write or a drop of the cache since it was opened, a changed copy in the cache):
  // the caller then asks GetBuffer.
  bool CopyFromImage(TUnitRun& run, uint32_t number, uint8_t* dst, size_t length);
  // The bytes CopyFromRun would copy, where the run holds them, when the unit has at least
  // length bytes (no zeros to add): read in place, valid until the run is read again. Null
  // otherwise.
  const uint8_t* RunUnit(const TUnitRun& run, uint32_t number, size_t length) const;
  // The units from number on that RunUnit would give in place, each at least length bytes:
  // Count of them, Stride bytes apart from Bytes (number's). Valid as RunUnit's bytes, until
  // the run is read again; for a pass that judges many records between two of its reads.
  struct TRunSpan {
    const uint8_t* Bytes = nullptr;
    uint32_t First = 0;
    uint32_t Count = 0;
    uint32_t Stride = 0;
    // Unit number's bytes when the span holds it, else null.
    const uint8_t* Unit(uint32_t number) const {
      const uint32_t i = number - First;  // below First wraps past Count
      return i < Count ? Bytes + uint64_t{i} * Stride : nullptr;
    }
  };
  // False (span emptied) when RunUnit would give null for number.
  bool RunSpanAt(const TUnitRun& run, uint32_t number, size_t length, TRunSpan& span) const;
  // Scratch buffers outside the cache (the table's work records and pages).
  std::unique_ptr<TBuffer> NewBuffer(uint8_t arg);
  void DisposeBuffer(std::unique_ptr<TBuffer>& buffer);
  // Writes every modified unit not in use; false when there was none.
  bool FlushBuffers();
  // So that a table flushing several files journals all their units with one write before
  // the first byte of any of them changes: PrepareAnnouncement makes the images of the units
  // FlushBuffers would write now (true; false when there are none, or more than maxUnits or
  // one batch); AnnouncePrepared then announces them to the table (BeforeFileWrite, inside the
  // table's BeginFileWrites and EndFileWrites). The next FlushBuffers writes those images
  // without announcing them again when it writes the same units and nothing of the file
  // changed since (ChangeToken); otherwise, or after ForgetAnnounced (the change they were
  // announced to ended), it announces its own.
  bool PrepareAnnouncement(size_t maxUnits);
  void AnnouncePrepared();
  void ForgetAnnounced();
  // The announcement could not be made: as when a flush's own fails, a write failed.
  void AnnouncementFailed();
  // Drops every cached unit without writing it. headerJustRead: the caller read the header
  // (NoteHeaderRead) right before, under the lock it still holds, so the header's copy stays.
  void FreeBuffers(bool headerJustRead = false);
  // Drops the least recently used units (flushing once when all are changed) until the cache
  // is within GetCacheCapacity() again.
  void TrimBuffers();
  // A statement's nested-loop lookups read a small inner table's units over and over, in no
  // order. While the file is held, the cache may keep every unit of it (at most maxBytes of
  // units; false, and nothing held, for a larger file), and a miss reads the whole file in
  // long runs, so that each unit comes from the file once (again only after the cache was
  // dropped, when a change by another session was found). Holds nest; the last release brings
  // the cache back within its limit, dropping unchanged units only (nothing is written).
  bool HoldWholeFile(uint64_t maxBytes);
  void ReleaseWholeFile();
  // Room in the look-up table and the list for about units more cached units (bounded), so
  // that a pass known to append that many, which a transaction keeps here, does not grow them
  // step by step, moving every entry at each step. A hint: the cache's limit stays.
  void ReserveUnits(uint32_t units);
  uint64_t CalcFileSize();  // GetHeaderSize() + GetBufferCount() * GetBufferSize()
  // With on, FlushBuffers remembers the units it writes from now on (a change's journal is
  // open); off forgets them. RemarkWrittenUnits marks those still cached modified again, so
  // that the next flush writes them whole after a rollback put the file back (definitions
  // written meanwhile too); false when any of them has left the cache meanwhile.
  void TrackWrittenUnits(bool on);
  bool RemarkWrittenUnits();
  // Takes the bytes from the units' undo images when one is kept for every unit of the range
  // (see above), else reads the file.
  void ReadUndoImage(uint64_t position, uint8_t* buffer, uint32_t count) override;
  // Moves whenever a unit of the file may have changed in this process's view: a buffer
  // handed out (only its holder changes it), a write of the file or a drop of the cache (the
  // content stamp). What a reader remembers of the units holds while the token stands.
  std::pair<uint64_t, uint64_t> ChangeToken() const {
    return {HandOuts.load(std::memory_order_acquire), ContentStamp()};
  }
  // The file went back under the copies (a rollback): none is kept.
  void DropUndoImages();
  // The count bytes at offset 0 just read from the file, as stored (still enciphered).
  void NoteHeaderRead(const uint8_t* image, uint32_t count);
  // The last header read becomes the transaction's (or write bracket's) copy when nothing was
  // written or dropped since; called under the table's change lock, right after the headers
  // were taken anew.
  void KeepHeaderUndoImage();
  // The header's copy goes (its proof does not reach this change).
  void ForgetHeaderUndoImage();
  // Whether a write of the file's bytes failed (or could not be journaled) since the last
  // call; clears it.
  bool TakeWriteFailure() { return WriteFailed.exchange(false); }

  std::string GetTableName() const;
  std::string GetDatabaseName() const;
  TTableFileOwner* GetTable() const { return Table; }

  uint32_t CachedCount() const;    // units in the cache
  uint32_t CacheLimit() const;     // the cache's present capacity
  // What the cache did since the file object was made, for benchmarks and tests.
  struct TCacheCounts {
    uint64_t Reads = 0;        // positioned reads of units
    uint64_t BytesRead = 0;    // bytes those reads asked for
    uint64_t BuffersMade = 0;  // new buffer objects (the rest were reused)
  };
  TCacheCounts GetCacheCounts() const;
  uint32_t CurrentReadAheadLimit() const { return ReadAheadLimit.load(std::memory_order_relaxed); }
  // The most neighbouring units one read brings in: the read-ahead limit within the longest
  // read.
  uint32_t CurrentReadRunLimit();
  // The most neighbouring units one read into a reader's own run brings in: they take no room
  // in the cache, so the cache's size bounds them, not the read-ahead limit, within the
  // longest such read.
  // For a reader that uses its run at once (TTableFileCursor::UsesRunAtOnce), the longest
  // such read only.
  uint32_t CurrentOwnRunLimit(bool atOnce = false);
  // The most scattered units one read brings in: the read-ahead limit, at most a few
  // thousand.
  uint32_t CurrentScatteredLimit() const;

 protected:
  // Every write of the file's bytes goes through here: the table journals what they held
  // first (count 0 cuts or extends the file at position).
  void WriteTableBytes(uint64_t position, const void* buffer, uint32_t count);
  // A file that keeps definitions after its header calls this when it wrote them; a rollback
  // of the change then has RemarkDefinitions mark them changed again.
  void NoteDefinitionsWritten();
  virtual void RemarkDefinitions() {}
  // Raises code with the table name and the database name.
  [[noreturn]] void RaiseTableError(uint16_t code) const;
  // The engine's file-size limit (fixed by StartEngine); lower for an in-memory file.
  uint64_t GetMaxFileSize() const;
  // max(1, min(sizeSetting div unitSize, countSetting)); countSetting alone (at least 1) for a
  // unit size of 0.
  static uint32_t CacheCapacityFor(int32_t sizeSetting, int32_t countSetting, uint32_t unitSize);

  TTableFileOwner* const Table;  // the shared open table, not owned

 private:
  TBuffer* FindRecentBuffer(uint32_t number);
  TBuffer* FindCachedBuffer(uint32_t number) const;
  void LinkRecent(TBuffer* buffer);
  void LinkOldest(TBuffer* buffer);
  void UnlinkRecent(TBuffer* buffer);
  void TouchBuffer(TBuffer* buffer);
  void TakeFound(TBuffer* buffer, bool stepping);
  void CountHandOut() { HandOuts.store(HandOuts.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  TBuffer* FindVictim();
  TBuffer* ObtainBuffer(uint8_t arg, uint32_t number, bool knownAbsent = false);
  std::unique_ptr<TBuffer> RemoveCached(TBuffer* buffer);
  void DropCached(TBuffer* buffer);
  void Recycle(std::unique_ptr<TBuffer>& buffer);
  void ReleaseFreshChunks();
  void ListChanged(TBuffer* buffer);
  TBuffer* VictimLookahead();
  void PrefetchVictim(TBuffer*& ahead) const;
  void ReadBuffers(uint8_t arg, uint32_t number, uint8_t direction, uint32_t count, bool stepping);
  bool ReadWholeFile(uint8_t arg);
  const uint8_t* WindowUnit(uint32_t number, uint32_t unitSize);
  bool InReaderRun(uint32_t number);
  // GetCacheCapacity(), or the units of a held file when more.
  uint32_t CapacityTarget();
  // Drops the least recently used units neither changed nor in use while the cache holds more
  // than target.
  void DropOldest(uint32_t target);
  void ReadScattered(uint8_t arg, std::vector<uint32_t>& units);
  bool HasRoomForOthers(size_t namedToCome) const;
  void FetchUnitsAhead(TTableFileCursor* cursor, uint8_t direction) noexcept;
  void FollowPass(uint32_t number);
  void PlaceOthers(uint8_t arg, const uint8_t* bytes, uint32_t first, uint32_t count, const uint32_t* named,
                   size_t namedCount, size_t namedLater, size_t& budget);
  const uint8_t* RunImageOf(const TUnitRun& run, uint32_t number, bool locked) const;
  static bool RunEndsBefore(const TUnitRun& run, uint32_t number, uint8_t direction);
  TBuffer* TakeFromRun(TUnitRun& run, uint32_t number, bool locked);
  TBuffer* ReadIntoRun(uint8_t arg, TUnitRun& run, uint32_t number, uint8_t direction, uint32_t count);
  bool FillRun(TUnitRun& run, uint32_t first, uint64_t size);
  void MarkRunHeld(TUnitRun& run);
  template <typename F>
  void ReadRun(uint64_t position, uint64_t size, F&& place);
  TBuffer* PlaceUnit(uint8_t arg, uint32_t number, const uint8_t* image, uint32_t unitSize, bool streamed);
  bool ShortReadAllowed() const;
  void KeepUndoImage(uint32_t number, const uint8_t* image, uint32_t unitSize);
  // Into images (UndoImages or WrittenImages), within the same limit; false when refused.
  bool CopyUndoImage(std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>>& images, uint32_t number,
                     const uint8_t* image, uint32_t unitSize);
  // The end of a flush: outside a transaction only the copies of the units it wrote stay.
  void SettleUndoImages();
  // Forgets the images of the units that bytes [position, position + count) overlap.
  void ForgetUndoImages(uint64_t position, uint64_t count);
  void ForgetUndoImage(uint32_t number);
  void ForgetAllUndoImages();
  using TUndoImages = std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>>;
  // Keeps an image's node (and its bytes) for the next copy instead of freeing it: a short
  // transaction copies and forgets a few dozen units each time.
  void SpareUndoImage(TUndoImages::node_type node);
  uint32_t ReadUnits(uint64_t position, uint8_t* data, uint64_t size, bool mayBeShort = false);

  mutable os::CriticalSection CacheLock;  // guards everything below
  uint32_t ReadSize = 0;                  // bytes of the read in progress (0 when none)
  uint64_t ReadPosition = 0;              // file position of the read in progress
  TBuffer* RecentHead = nullptr;          // most recently used cached buffer
  TBuffer* RecentTail = nullptr;          // least recently used cached buffer
  // Every cached buffer, owned, in no particular order: each knows its place (Slot), and the
  // last one fills the place of one that leaves.
  std::vector<std::unique_ptr<TBuffer>> CacheList;
  TBufferIndex CacheIndex;                // the cached buffers by number
  uint32_t CacheCapacity = 0;             // the cache limit; grows when nothing can be reused
  uint32_t WholeHolds = 0;                // HoldWholeFile calls not yet released
  uint32_t WholeUnits = 0;                // the units of the file when it was first held
  std::vector<TBuffer*> FlushList;        // scratch list of the buffers one flush writes
  // The units PrepareAnnouncement took, in order, and their images; Sent once announced, at
  // AnnouncedToken.
  enum class TAnnounced : uint8_t { None, Prepared, Sent };
  TAnnounced Announced = TAnnounced::None;
  std::vector<uint32_t> AnnouncedUnits;
  std::vector<uint8_t> AnnouncedImages;  // only grows: the room stays for the next flush
  std::pair<uint64_t, uint64_t> AnnouncedToken;
  // The numbers of the units released changed (or marked changed again) since they were last
  // written: every cached unit changed and not in use is among them, so that a flush looks at
  // these only, not at the whole cache. A number may have left the cache or been written
  // meanwhile; a buffer is listed once (Listed) while it stays cached.
  std::vector<uint32_t> ChangedUnits;
  std::vector<std::pair<uint32_t, const TBuffer*>> RunFound;  // scratch: a run's cached units
  std::vector<std::unique_ptr<TBuffer>> Orphans;  // dropped while in use, until released
  TBufferStack BufferStack;               // spare buffers
  // Memory taken for new buffers and not yet used (TakeBufferChunk): FreshChunkBytes each,
  // handed out from FreshNext on, in address order.
  std::vector<void*> FreshChunks;
  size_t FreshNext = 0;
  uint32_t FreshChunkBytes = 0;
  std::atomic<uint32_t> ReadAheadLimit{1};  // the most units one read brings in
  // Buffers handed out (or cached) ever: only a buffer handed out can be changed by its holder,
  // so a unit found unchanged stays so while the count stands (TUnitRun). Read without the
  // cache lock.
  std::atomic<uint64_t> HandOuts{0};
  // Uses of cached (or dropped) buffers handed out and not yet released.
  uint64_t UsesOut = 0;
  // A buffer released changed, a failed write or a rollback may have left changed units in
  // the cache; false once a flush wrote every changed unit not in use, or the cache emptied.
  // Only a holder changes a buffer, so with it false and no use out, no cached unit differs
  // from the file.
  bool MayHoldChanged = false;
  // A search found every cached buffer changed or in use, and the cache has done nothing since
  // that could have made one reusable (a release, a flush, a load): the next search is skipped.
  // Without it, a transaction's growing cache would be searched whole at every growth step. A
  // buffer that its holder cleans by itself is seen at the next such event.
  bool NoVictim = false;
  bool TrackWrites = false;               // WrittenUnits is being kept
  std::vector<uint32_t> WrittenUnits;     // units written since tracking began
  bool DefinitionsWritten = false;        // definitions written since tracking began
  std::atomic<bool> WriteFailed{false};   // a write failed since TakeWriteFailure
  uint32_t KeptHits = 0;                  // stepping hits on KeptAhead units since the last look-ahead
  uint32_t LookAheadSpacing = 64;         // such hits between two look-aheads (FetchUnitsAhead)
  std::vector<uint32_t> PassOrder;        // the last scattered read's list, in the pass's order
  size_t PassNext = 0;                    // the one of them the pass takes next (FollowPass)
  // Undo images by unit number, UndoImageSize bytes each (see above).
  std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>> UndoImages;
  // The copies of the units one flush wrote, joined to UndoImages at its end.
  std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>> WrittenImages;
  uint32_t UndoImageSize = 0;
  // Nodes of forgotten images, SpareImageSize bytes each, reused by CopyUndoImage.
  std::vector<TUndoImages::node_type> SpareImages;
  uint32_t SpareImageSize = 0;
  std::vector<uint8_t> HeaderRead;        // the bytes of the last header read (journaled files)
  uint64_t HeaderReadStamp = 0;           // the content stamp at that read
  bool HeaderUndo = false;                // HeaderRead is the transaction's or write bracket's copy
  // The miss window: raw bytes (as stored, not unpacked) of WindowCount units from WindowFirst
  // on, filled a chunk of WindowChunkUnits at a time as misses come to them, current while the
  // content stamp is WindowStamp. Raw, because a unit's memory form may depend on what the
  // caller asks for (an index page's key size comes from the caller's index): a miss takes its
  // unit's bytes from here and unpacks them as it would the file's. Any write through this
  // handle or drop of the cache moves the stamp and the window starts over.
  // A whole file's image scratch: its spare keeps the memory mapped from one statement to the
  // next (a page fault per 4 KB costs as much as the read it saves).
  std::unique_ptr<TScratchBytes> Window;
  uint32_t WindowFirst = 0;
  uint32_t WindowCount = 0;
  uint32_t WindowUnitSize = 0;
  uint32_t WindowChunkUnits = 0;
  uint64_t WindowStamp = 0;
  std::vector<uint64_t> WindowLoaded;  // bit per chunk
  uint32_t LastMiss = 0;      // the unit of the last miss that came to the window
  uint32_t MissBefore = 0;    // and of the one before it
  uint32_t SingleMisses = 0;  // single-unit misses in a row, each within a window of one of those
  uint64_t ReadCount = 0;                 // positioned reads of units (TCacheCounts)
  uint64_t ReadBytes = 0;                 // bytes they asked for
};
