#include "engine/core/TableJournal.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/EngineFile.h"
#include "engine/core/Md5.h"
#include "platform/os/Errors.h"
#include "platform/os/FileSystem.h"

namespace {

constexpr char JournalMagic[8] = {'V', 'J', 'O', 'U', 'R', 'N', 'L', '1'};
constexpr char CommitMagic[8] = {'V', 'C', 'O', 'M', 'M', 'I', 'T', '1'};
constexpr size_t MagicOffset = 16;
constexpr size_t CommitIdOffset = 24;
constexpr size_t FilesOffset = 32;
constexpr size_t FileEntrySize = 40;
constexpr size_t HeaderCrcOffset = 152;
// The most bytes one entry holds (and one recovery read takes): a longer range is split.
constexpr uint32_t MaxEntryBytes = 1u << 20;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void RaiseJournalError(TDataEngine* engine, uint16_t code, const std::string& path) {
  RaiseError(engine, code, {}, {}, {}, path);
}

// The digest of the engine's own signature or of the default one.
bool AcceptedSignature(const TDataEngine& engine, const uint8_t* digest) {
  if (std::memcmp(digest, engine.SignatureDigest().data(), 16) == 0) return true;
  TMD5Digest standard;
  MD5String(DefaultEngineSignature, standard);
  return std::memcmp(digest, standard.data(), 16) == 0;
}

bool ReadExactly(os::File& file, uint8_t* buffer, size_t count) {
  return file.Read(buffer, count) == static_cast<int64_t>(count);
}

bool WriteWhole(os::File& file, uint64_t position, const uint8_t* bytes, size_t count) {
  return file.WriteAt(position, bytes, count) == static_cast<int64_t>(count);
}

// Changed bytes are journaled in blocks of this many: a finer cut would spend more on entry
// heads (20 bytes each) than it saves.
constexpr uint32_t ChangeBlockBytes = 64;

// Bytes compared at once while looking for the next changed block: a unit's unchanged stretches
// pass at the speed of memcmp.
constexpr uint32_t EqualRunBytes = 8 * ChangeBlockBytes;

// The first whole block from at (below end, both multiples of ChangeBlockBytes from the same
// start) whose bytes in old and now differ (changed) or agree (!changed); end when none does.
uint32_t ScanBlocks(const uint8_t* old, const uint8_t* now, uint32_t at, uint32_t end, bool changed) {
  for (; at < end; at += ChangeBlockBytes) {
    uint64_t differ = 0;
    for (uint32_t i = 0; i < ChangeBlockBytes; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, old + at + i, 8);
      std::memcpy(&b, now + at + i, 8);
      differ |= a ^ b;
    }
    if ((differ != 0) == changed) return at;
  }
  return end;
}

#if defined(__x86_64__)
// The same, 32 bytes at a time: a change's scan looks at every block of every unit it writes.
__attribute__((target("avx2"))) uint32_t ScanBlocksWide(const uint8_t* old, const uint8_t* now, uint32_t at,
                                                         uint32_t end, bool changed) {
  static_assert(ChangeBlockBytes == 64);
  for (; at < end; at += ChangeBlockBytes) {
    const __m256i* a = reinterpret_cast<const __m256i*>(old + at);
    const __m256i* b = reinterpret_cast<const __m256i*>(now + at);
    const __m256i x = _mm256_or_si256(_mm256_xor_si256(_mm256_loadu_si256(a), _mm256_loadu_si256(b)),
                                      _mm256_xor_si256(_mm256_loadu_si256(a + 1), _mm256_loadu_si256(b + 1)));
    if ((_mm256_testz_si256(x, x) == 0) == changed) return at;
  }
  return end;
}

bool CanScanWide() {
  static const bool can = __builtin_cpu_supports("avx2");
  return can;
}
#endif

// From the block at from (a multiple of ChangeBlockBytes below n), the first block whose bytes
// in old and now differ (changed) or agree (!changed); n when there is none. The last block
// may be short.
uint32_t NextChangedBlock(const uint8_t* old, const uint8_t* now, uint32_t n, uint32_t from, bool changed = true) {
  uint32_t at = from;
  if (changed)
    while (n - at > EqualRunBytes && std::memcmp(old + at, now + at, EqualRunBytes) == 0) at += EqualRunBytes;
  const uint32_t whole = at + (n - at) / ChangeBlockBytes * ChangeBlockBytes;
#if defined(__x86_64__)
  at = CanScanWide() ? ScanBlocksWide(old, now, at, whole, changed) : ScanBlocks(old, now, at, whole, changed);
#else
  at = ScanBlocks(old, now, at, whole, changed);
#endif
  if (at < whole || at == n) return at;
  // The short last block.
  return (std::memcmp(old + at, now + at, n - at) != 0) == changed ? at : n;
}

using TRanges = std::vector<std::pair<uint64_t, uint64_t>>;

// The first range of covered that ends at or after at (ranges are disjoint: their ends are in
// order too).
TRanges::iterator FirstEndingFrom(TRanges& covered, uint64_t at) {
  if (covered.empty() || covered.back().second < at) return covered.end();
  return std::lower_bound(covered.begin(), covered.end(), at,
                          [](const std::pair<uint64_t, uint64_t>& r, uint64_t v) { return r.second < v; });
}

// Adds [start, end) to the ranges of covered, merging it with those it touches.
void MarkCovered(TRanges& covered, uint64_t start, uint64_t end) {
  const auto first = FirstEndingFrom(covered, start);
  auto last = first;
  while (last != covered.end() && last->first <= end) ++last;
  if (first == last) {
    covered.insert(first, {start, end});
    return;
  }
  first->first = std::min(first->first, start);
  first->second = std::max(end, std::prev(last)->second);
  covered.erase(std::next(first), last);
}

}  // namespace

namespace {
std::atomic<bool> JournalsEnabled{true};

uint32_t ZlibCrc(uint32_t seed, const uint8_t* bytes, size_t count) {
  uLong crc = seed;
  while (count > 0) {
    const uInt n = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
    crc = crc32(crc, bytes, n);
    bytes += n;
    count -= n;
  }
  return static_cast<uint32_t>(crc);
}

#if defined(__x86_64__)
// The CRC-32 of whole 16-byte blocks (count >= 64, a multiple of 16) by carry-less
// multiplication: four blocks folded in parallel, then one, then reduced to 32 bits (Barrett).
// crc and the result are the register without the pre- and post-inversion. Every journal byte
// passes through here once, and a change's undo images are most of what it writes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Load16(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x's two halves multiplied by k's, added to next.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t FoldCrc(uint32_t crc, const uint8_t* p, size_t count) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load16(p + 16), x3 = Load16(p + 32), x4 = Load16(p + 48);
  p += 64;
  count -= 64;
  for (; count >= 64; p += 64, count -= 64) {
    x1 = Fold(x1, k1k2, Load16(p));
    x2 = Fold(x2, k1k2, Load16(p + 16));
    x3 = Fold(x3, k1k2, Load16(p + 32));
    x4 = Fold(x4, k1k2, Load16(p + 48));
  }
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  for (; count >= 16; p += 16, count -= 16) x1 = Fold(x1, k3k4, Load16(p));
  // 128 bits to 64, then to 32.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}
#endif
}  // namespace

uint32_t JournalCrc32(uint32_t seed, const uint8_t* bytes, size_t count) {
#if defined(__x86_64__)
  if (count >= 64 && CanFold()) {
    const size_t whole = count & ~size_t{15};
    seed = ~FoldCrc(~seed, bytes, whole);
    bytes += whole;
    count -= whole;
  }
#endif
  return ZlibCrc(seed, bytes, count);
}

void SetTableJournalsEnabled(bool enabled) { JournalsEnabled.store(enabled, std::memory_order_relaxed); }
bool TableJournalsEnabled() { return JournalsEnabled.load(std::memory_order_relaxed); }

std::string TableJournalPath(const std::string& dataFilePath) { return dataFilePath + JournalSuffix; }

std::string CommitRecordPath(const std::string& directory, uint64_t id) {
  static const char hex[] = "0123456789abcdef";
  std::string digits(16, '0');
  for (int i = 15; i >= 0; --i, id >>= 4) digits[static_cast<size_t>(i)] = hex[id & 15];
  return directory + "varuru-" + digits + CommitRecordExtension;
}

uint64_t NewCommitId() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  uint64_t id = 0;
  while (id == 0) id = generator();
  return id;
}

// ---- The writer -----------------------------------------------------------------------------

namespace {

// The zero-length journal at path, its lock taken: made anew, or one kept there (by another
// process, or left by one that ended) taken over. Null with the last error set when neither
// can be had. Called under the table's write lock, so that no other writer begins meanwhile;
// a keeper closing the table may hold the lock for the moment it takes the name away.
std::unique_ptr<os::File> OpenEmptyJournal(const std::string& path) {
  constexpr int Attempts = 1000;
  for (int attempt = 0;; ++attempt) {
    // Named exactly: every process derives the name from the data file's spelling on disk and
    // looks for it exactly (see TableJournalPath), so no lookup by case is needed.
    std::unique_ptr<os::File> f =
        os::File::Open(path, os::FileAccess::ReadWrite, os::FileShare::ReadWrite, os::FileDisposition::CreateNewExact);
    if (f) {
      if (f->Lock(JournalLockOffset, 1)) return f;
      const uint32_t error = os::LastError();
      // Taken meanwhile by a process that found the new file empty under its name and may be
      // removing it (the last close of the table elsewhere): looked at again as any file met.
      if (error != os::ERROR_LOCK_VIOLATION) {
        f->RemoveName(path);
        os::SetLastError(error);
        return nullptr;
      }
    } else if (os::LastError() != os::ERROR_FILE_EXISTS && os::LastError() != os::ERROR_ALREADY_EXISTS) {
      return nullptr;
    }
    f = os::File::Open(path, os::FileAccess::ReadWrite, os::FileShare::ReadWrite);
    os::FileIdentity own, named;
    // Whatever leads elsewhere now had its name taken away by its keeper meanwhile.
    if (f && f->Lock(JournalLockOffset, 1) && f->GetIdentity(own) && os::GetExactFileIdentity(path, named) &&
        own.device == named.device && own.inode == named.inode) {
      if (own.size == 0) return f;
      os::SetLastError(os::ERROR_FILE_EXISTS);  // a change to settle first, never overwritten
      return nullptr;
    }
    if (attempt == Attempts) {
      os::SetLastError(os::ERROR_FILE_EXISTS);
      return nullptr;
    }
    std::this_thread::yield();
  }
}

}  // namespace

std::unique_ptr<os::File> TTableJournal::TakeKept(const std::string& path) {
  std::unique_ptr<os::File> kept = std::move(Kept);
  const std::string keptPath = std::move(KeptPath);
  KeptPath.clear();
  if (!kept || keptPath != path || !kept->Lock(JournalLockOffset, 1)) return nullptr;
  // Under the lock nobody else may take the name away; it must still lead here, and the file
  // hold nothing (no change of another writer that took it over and ended half-way). One look
  // at the name proves both: the same device and inode as the handle's (taken when it was
  // kept; an open handle's never change, and its inode number cannot go to another file while
  // it is open) is the same file, and a file has one size whoever asks, so the handle's own
  // status would tell nothing the name's does not.
  os::FileIdentity named;
  if (!os::GetExactFileIdentity(path, named) || named.size != 0 || named.device != KeptIdentity.device ||
      named.inode != KeptIdentity.inode)
    return nullptr;
  JournalIdentity = KeptIdentity;
  return kept;
}

TTableJournal::TTableJournal(TDataEngine* engine) : Engine(engine) {}

TTableJournal::~TTableJournal() = default;

// The length of file k without asking the system, when provably what the last change of this
// journal left it at: the file's size as this process's own writes since the last status
// keep it (TrackedIdentity), trusted only while no other process changed the file since that
// change ended. Every change of another process that moves a file's end also writes its
// header with the change counter moved on (a change stopped half-way is rolled back, the
// counters raised, by whoever finds its journal, before any new change begins), and the
// counter does not restart while this process has the table open (emptying and replacing
// take exclusive opens). So a header read under the write lock held now that is byte for
// byte the one the last change wrote shows that nobody else moved the end since. With true,
// id holds the identity and length and Heads[k] the header as read under that lock.
bool TTableJournal::SameAsLastEnd(size_t k, os::FileIdentity& id) {
  TEngineFile* f = Files[k];
  if (!f->TrackedIdentity(id) || id.size < TableHeaderBytes) return false;
  try {
    f->ReadUndoImage(0, Heads[k].data(), TableHeaderBytes);
  } catch (const EVARURUEngineError&) {
    return false;  // asked again below, as if nothing were known
  }
  return std::memcmp(Heads[k].data(), EndHeads[k].data(), TableHeaderBytes) == 0;
}

void TTableJournal::Begin(const std::string& path, const TJournalFiles& files, uint64_t commitId, bool durable,
                          bool wait) {
  Close(false);
  Files = files;
  Commit = commitId;
  Durable = durable;
  Unsynced = false;
  for (auto& c : Covered) c.clear();
  // What the last change left each file's header at is of use to this change alone.
  const std::array<bool, JournalFileCount> endKnown = EndKnown;
  EndKnown.fill(false);
  // The header and the first entries (each file's header) go out in one write.
  std::vector<uint8_t>& bytes = Scratch;
  bytes.assign(JournalHeaderSize, 0);
  uint8_t* header = bytes.data();
  std::memcpy(header, Engine->SignatureDigest().data(), 16);
  std::memcpy(header + MagicOffset, JournalMagic, sizeof JournalMagic);
  PutU64(header + CommitIdOffset, commitId);
  std::array<uint32_t, JournalFileCount> headBytes{};  // of each file's header, in Heads
  for (size_t k = 0; k < JournalFileCount; ++k) {
    TEngineFile* f = Files[k];
    ChangeKnown[k] = false;
    if (f == nullptr || !f->IsOpen) {
      Files[k] = nullptr;
      continue;
    }
    os::FileIdentity id;
    if (!(endKnown[k] && SameAsLastEnd(k, id))) {
      if (!f->GetIdentity(id)) f->RaiseFileError(VARURU_WRITEERR);
      headBytes[k] = static_cast<uint32_t>(std::min<uint64_t>(id.size, TableHeaderBytes));
      if (headBytes[k] > 0) f->ReadUndoImage(0, Heads[k].data(), headBytes[k]);
    } else {
      headBytes[k] = TableHeaderBytes;
    }
    ChangeKnown[k] = headBytes[k] == TableHeaderBytes;
    Lengths[k] = id.size;
    uint8_t* e = header + FilesOffset + k * FileEntrySize;
    e[0] = 1;
    PutU64(e + 8, id.device);
    PutU64(e + 16, id.inode);
    PutU64(e + 24, id.birth);
    PutU64(e + 32, Lengths[k]);
  }
  Seed = JournalCrc32(0, header, HeaderCrcOffset);
  PutU32(header + HeaderCrcOffset, Seed);
  for (size_t k = 0; k < JournalFileCount; ++k) {
    if (Files[k] == nullptr) continue;
    const uint32_t n = headBytes[k];
    if (n == 0) continue;
    const size_t at = bytes.size();
    bytes.resize(at + JournalEntryHeaderSize + n + 4);
    std::memcpy(bytes.data() + at + JournalEntryHeaderSize, Heads[k].data(), n);
    SealEntry(bytes.data() + at, k, 0, n);
    Covered[k].push_back({0, n});
  }

  std::unique_ptr<os::File> journal = TakeKept(path);
  if (!journal) {
    journal = OpenEmptyJournal(path);
    JournalIdentity.reset();
  }
  if (!journal) RaiseJournalError(Engine, VARURU_WRITEERR, path);
  Journal = std::move(journal);
  Path = path;
  End_ = 0;
  // With wait, the header waits in Held for the change's first entries (or its first write of
  // a table byte) and goes out in the same write, still before any table byte changes.
  Held.swap(bytes);
  HeaderBytes = Held.size();
  HeaderWaits = true;
  if (wait && !Durable) return;
  try {
    WriteHeld();
    if (Durable) {
      SyncJournal();
      // The journal's name must outlive a power loss as surely as its bytes.
      if (!os::SyncDirectory(DirectoryOf(Path).empty() ? "." : DirectoryOf(Path)))
        RaiseJournalError(Engine, VARURU_WRITEERR, Path);
    }
  } catch (...) {
    Close(true);
    throw;
  }
}

void TTableJournal::DropHeldEntries() { Held.resize(HeaderWaits ? HeaderBytes : 0); }

void TTableJournal::WriteHeld() {
  if (Held.empty()) return;
  if (!WriteWhole(*Journal, End_, Held.data(), Held.size())) {
    const uint32_t error = os::LastError();
    // A part written is a torn tail that covers nothing yet: a rollback stops before it. A
    // torn header is cut away, so that nobody finds a journal that was never whole.
    if (HeaderWaits) Journal->SetSizeAt(0);
    os::SetLastError(error);
    RaiseJournalError(Engine, VARURU_WRITEERR, Path);
  }
  End_ += Held.size();
  Unsynced = true;
  HeaderWaits = false;
  Held.clear();
}

void TTableJournal::Cover(size_t file, uint64_t position, uint64_t count, const uint8_t* incoming) {
  if (!Journal || file >= JournalFileCount || Files[file] == nullptr) return;
  if (position < TableHeaderBytes) {
    // What the header will hold once the write is done: the next change's proof (Begin).
    if (position == 0 && count >= TableHeaderBytes && count != UINT64_MAX && incoming != nullptr)
      std::memcpy(Heads[file].data(), incoming, TableHeaderBytes);
    else
      ChangeKnown[file] = false;
  }
  if (!Holding && HeaderWaits) {
    // The journal's header goes out with this write's entries, or alone when it needs none,
    // before the bytes change.
    Hold();
    try {
      CoverRanges(file, position, count, incoming);
    } catch (...) {
      Release(false);
      throw;
    }
    Release(true);
    return;
  }
  CoverRanges(file, position, count, incoming);
  if (Durable && Unsynced && !Holding) SyncJournal();
}

void TTableJournal::CoverRanges(size_t file, uint64_t position, uint64_t count, const uint8_t* incoming) {
  const uint64_t limit = Lengths[file];
  if (position >= limit) return;
  const uint64_t end = count >= limit - position ? limit : position + count;
  TRanges& covered = Covered[file];
  // Each gap of [position, end) that no entry covers yet is journaled and merged in.
  for (uint64_t at = position; at < end;) {
    // The first range that ends after at: it either holds at or starts after it.
    auto next = FirstEndingFrom(covered, at);
    if (next != covered.end() && next->second == at) ++next;
    if (next != covered.end() && next->first <= at) {
      at = next->second;
      continue;
    }
    const uint64_t gapEnd = next != covered.end() ? std::min(next->first, end) : end;
    for (uint64_t p = at; p < gapEnd;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(gapEnd - p, MaxEntryBytes));
      // Grown only, never cut: a resize up to a unit's size would clear it again each time.
      if (Image.size() < n) Image.resize(n);
      Files[file]->ReadUndoImage(p, Image.data(), n);
      if (incoming == nullptr) {
        AppendEntry(file, p, Image.data(), n);
        MarkCovered(covered, p, p + n);
      } else {
        // Only the stretches that change: what the write leaves as it is needs no image, and
        // stays uncovered, so the file keeps its old bytes there for a later write to journal.
        const uint8_t* now = incoming + (p - position);
        for (uint32_t from = 0; from < n;) {
          const uint32_t first = NextChangedBlock(Image.data(), now, n, from);
          if (first == n) break;
          const uint32_t last = NextChangedBlock(Image.data(), now, n, first, false);
          AppendEntry(file, p + first, Image.data() + first, last - first);
          MarkCovered(covered, p + first, p + last);
          from = last;
        }
      }
      p += n;
    }
    at = gapEnd;
  }
}

void TTableJournal::Hold() {
  if (!Journal || Holding) return;
  Holding = true;
  if (!HeaderWaits) Held.clear();
  CoveredAtHold = Covered;  // each vector copied into the room it already has
}

void TTableJournal::Release(bool write) {
  if (!Holding) return;
  Holding = false;
  if (!write || !Journal) {
    Covered.swap(CoveredAtHold);
    DropHeldEntries();
    ChangeKnown.fill(false);  // announced writes that do not come
    return;
  }
  try {
    WriteHeld();
  } catch (...) {
    Covered.swap(CoveredAtHold);
    DropHeldEntries();
    throw;
  }
  if (Durable && Unsynced) SyncJournal();
}

// Fills in the head and the CRC of the entry at e whose count bytes follow its head.
void TTableJournal::SealEntry(uint8_t* e, size_t file, uint64_t offset, uint32_t count) const {
  std::memset(e, 0, JournalEntryHeaderSize);
  e[0] = static_cast<uint8_t>(file);
  PutU32(e + 4, count);
  PutU64(e + 8, offset);
  PutU32(e + JournalEntryHeaderSize + count, JournalCrc32(Seed, e, JournalEntryHeaderSize + count));
}

void TTableJournal::AppendEntry(size_t file, uint64_t offset, const uint8_t* bytes, uint32_t count) {
  const size_t at = Held.size();
  uint8_t head[JournalEntryHeaderSize] = {};
  Held.insert(Held.end(), head, head + sizeof head);
  Held.insert(Held.end(), bytes, bytes + count);
  Held.insert(Held.end(), head, head + 4);  // room for the CRC
  SealEntry(Held.data() + at, file, offset, count);
  if (Holding) return;
  try {
    WriteHeld();
  } catch (...) {
    DropHeldEntries();
    throw;
  }
}

void TTableJournal::SyncJournal() {
  if (!Journal->Flush()) RaiseJournalError(Engine, VARURU_WRITEERR, Path);
  Unsynced = false;
}

void TTableJournal::End(bool keep) {
  if (!Journal) return;
  if (keep && !Durable && Commit == 0) {
    // Cutting the journal is the change's end as its removal would be: a process that finds it
    // empty has nothing to put back.
    // (A journal that never got its header holds nothing yet.)
    if (End_ > 0 && !Journal->SetSizeAt(0)) RaiseJournalError(Engine, VARURU_WRITEERR, Path);
    Holding = false;
    Held.clear();
    // The handle's identity is asked once per file kept, not at each change that reuses it.
    if (!JournalIdentity) {
      os::FileIdentity id;
      if (Journal->GetIdentity(id)) JournalIdentity = id;
    }
    if (JournalIdentity && Journal->Unlock(JournalLockOffset, 1)) {
      Kept = std::move(Journal);
      KeptPath = Path;
      KeptIdentity = *JournalIdentity;
    }
    KeepEnds();
    Close(false);
    return;
  }
  if (!Journal->RemoveName(Path)) RaiseJournalError(Engine, VARURU_WRITEERR, Path);
  if (Durable && !os::SyncDirectory(DirectoryOf(Path).empty() ? "." : DirectoryOf(Path)))
    RaiseJournalError(Engine, VARURU_WRITEERR, Path);
  KeepEnds();
  Close(false);
}

void TTableJournal::KeepEnds() {
  for (size_t k = 0; k < JournalFileCount; ++k) {
    EndKnown[k] = ChangeKnown[k];
    if (EndKnown[k]) EndHeads[k] = Heads[k];
  }
  ChangeKnown.fill(false);
}

void TTableJournal::Close(bool remove) {
  // A change that ends here did not finish: nothing is known of the files it leaves.
  ChangeKnown.fill(false);
  Holding = false;
  HeaderWaits = false;
  Held.clear();
  if (Journal && remove) Journal->RemoveName(Path);
  Journal.reset();  // the lock goes with the descriptor, after the name
  Path.clear();
  for (auto& c : Covered) c.clear();
  Commit = 0;
}

void TTableJournal::RollBack() {
  if (!Journal) return;
  ChangeKnown.fill(false);  // the headers go back to what they were: asked anew next time
  // Lengths first (the images all lie below them), then the images in the order they came.
  for (size_t k = 0; k < JournalFileCount; ++k)
    if (Files[k] != nullptr) Files[k]->WriteAt(Lengths[k], nullptr, 0);
  std::vector<uint8_t> entry;
  uint64_t at = JournalHeaderSize;
  while (at < End_) {
    uint8_t head[JournalEntryHeaderSize];
    if (Journal->ReadAt(at, head, sizeof head) != static_cast<int64_t>(sizeof head))
      RaiseJournalError(Engine, VARURU_READERR, Path);
    const uint32_t n = GetU32(head + 4);
    const size_t file = head[0];
    entry.resize(n);
    if (file >= JournalFileCount || Files[file] == nullptr ||
        Journal->ReadAt(at + JournalEntryHeaderSize, entry.data(), n) != static_cast<int64_t>(n))
      RaiseJournalError(Engine, VARURU_READERR, Path);
    Files[file]->WriteAt(GetU64(head + 8), entry.data(), n);
    at += JournalEntryHeaderSize + n + 4;
  }
  if (Durable)
    for (TEngineFile* f : Files)
      if (f != nullptr) f->Flush();
  End();
}

// ---- Recovery -------------------------------------------------------------------------------

namespace {

// A journal opened for settling, its lock taken.
struct TOpenedJournal {
  std::unique_ptr<os::File> File;
  TJournalOutcome Outcome = TJournalOutcome::None;  // None: opened and locked, go on
};

TOpenedJournal OpenJournal(const std::string& path) {
  TOpenedJournal j;
  if (!os::FileExists(path)) return j;
  j.File = os::File::Open(path, os::FileAccess::ReadWrite, os::FileShare::ReadWrite);
  if (!j.File) {
    const uint32_t error = os::LastError();
    j.Outcome = error == os::ERROR_FILE_NOT_FOUND || error == os::ERROR_PATH_NOT_FOUND ? TJournalOutcome::None
                                                                                        : TJournalOutcome::Blocked;
    return j;
  }
  if (!j.File->Lock(JournalLockOffset, 1)) {
    j.File.reset();
    j.Outcome = TJournalOutcome::Live;
    return j;
  }
  // The writer removes the name before it lets go of the lock: a name that leads elsewhere now
  // was a finished change.
  uint64_t device = 0, inode = 0;
  if (!os::GetFileIdentity(path, device, inode) || device != j.File->Device() || inode != j.File->Inode()) {
    j.File.reset();
    j.Outcome = TJournalOutcome::None;
  }
  return j;
}

// The names a commit record lists; false when it cannot be read whole.
bool ReadCommitRecord(const TDataEngine& engine, const std::string& path, uint64_t id, std::vector<std::string>& names) {
  std::unique_ptr<os::File> f = os::File::Open(path, os::FileAccess::Read, os::FileShare::ReadWrite);
  if (!f) return false;
  const int64_t size = f->Size();
  if (size < 40 || size > (1 << 24)) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!ReadExactly(*f, bytes.data(), bytes.size())) return false;
  const size_t body = bytes.size() - 4;
  if (GetU32(bytes.data() + body) != JournalCrc32(0, bytes.data(), body)) return false;
  if (!AcceptedSignature(engine, bytes.data()) || std::memcmp(bytes.data() + MagicOffset, CommitMagic, 8) != 0 ||
      GetU64(bytes.data() + CommitIdOffset) != id)
    return false;
  const uint32_t count = GetU32(bytes.data() + 32);
  size_t at = 36;
  for (uint32_t i = 0; i < count; ++i) {
    if (at >= body) return false;
    const size_t n = bytes[at++];
    if (n > body - at) return false;
    names.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), n);
    at += n;
  }
  return true;
}

// After a journal of commit id went: the record goes too once no journal it names is left.
void SettleCommitRecord(const TDataEngine& engine, const std::string& directory, uint64_t id) {
  const std::string record = CommitRecordPath(directory, id);
  std::vector<std::string> names;
  if (!ReadCommitRecord(engine, record, id, names)) return;  // unreadable: left for a person to look at
  for (const std::string& n : names) {
    const std::optional<uint64_t> size = TableJournalSize(directory + n);
    if (size && *size > 0) return;  // an empty one is kept between changes: it holds none
  }
  os::DeleteFile(record);
}

}  // namespace

std::optional<uint64_t> TableJournalSize(const std::string& path) {
  os::FileIdentity id;
  if (!os::GetExactFileIdentity(path, id)) return std::nullopt;
  return id.size;
}

bool TableJournalLive(const std::string& path) {
  std::unique_ptr<os::File> f = os::File::Open(path, os::FileAccess::Read, os::FileShare::ReadWrite);
  return f && !f->Lock(JournalLockOffset, 1);
}

bool DiscardTableJournal(const std::string& path) {
  TOpenedJournal j = OpenJournal(path);
  if (j.Outcome == TJournalOutcome::Live || j.Outcome == TJournalOutcome::Blocked) return false;
  if (!j.File) return true;
  return j.File->RemoveName(path);
}

bool RemoveEmptyTableJournal(const std::string& path) {
  TOpenedJournal j = OpenJournal(path);
  if (!j.File) return j.Outcome == TJournalOutcome::None;
  // Under the lock: a writer puts bytes into it only while holding that lock, so one found
  // empty now holds no change, and nobody can begin one in it before the name is gone.
  os::FileIdentity own;
  if (!j.File->GetIdentity(own) || own.size != 0) return false;
  return j.File->RemoveName(path);
}

TJournalOutcome RecoverTableJournal(TDataEngine* engine, const std::string& path, const TJournalFiles& files,
                                    bool durable, const std::function<void(const std::string&)>& log) {
  TOpenedJournal j = OpenJournal(path);
  if (!j.File) return j.Outcome;
  if (j.File->Size() == 0) {
    // Kept between changes by a writer that has gone or will make it anew: no change in it.
    j.File->RemoveName(path);
    return TJournalOutcome::None;
  }
  auto ignore = [&](const std::string& why) {
    if (log) log("Journal " + path + " ignored: " + why);
    j.File->RemoveName(path);
    return TJournalOutcome::Ignored;
  };

  uint8_t header[JournalHeaderSize];
  if (!ReadExactly(*j.File, header, sizeof header)) return ignore("torn header");
  const uint32_t seed = JournalCrc32(0, header, HeaderCrcOffset);
  if (GetU32(header + HeaderCrcOffset) != seed) return ignore("bad checksum");
  if (!AcceptedSignature(*engine, header) || std::memcmp(header + MagicOffset, JournalMagic, 8) != 0)
    return ignore("foreign signature");
  std::array<uint64_t, JournalFileCount> lengths{};
  std::array<uint64_t, JournalFileCount> sizes{};  // each covered file's size as found
  std::array<bool, JournalFileCount> covered{};
  for (size_t k = 0; k < JournalFileCount; ++k) {
    const uint8_t* e = header + FilesOffset + k * FileEntrySize;
    covered[k] = e[0] != 0;
    if (!covered[k]) continue;
    TEngineFile* f = files[k];
    os::FileIdentity id;
    if (f == nullptr || !f->IsOpen || !f->GetIdentity(id) || id.device != GetU64(e + 8) ||
        id.inode != GetU64(e + 16) || id.birth != GetU64(e + 24))
      return ignore("made for other files");
    lengths[k] = GetU64(e + 32);
    sizes[k] = id.size;
  }
  const uint64_t commit = GetU64(header + CommitIdOffset);
  const std::string directory = DirectoryOf(path);
  if (commit != 0 && !os::FileExists(CommitRecordPath(directory, commit))) {
    // The commit this change belonged to was made: nothing to undo.
    j.File->RemoveName(path);
    j.File.reset();
    return TJournalOutcome::Settled;
  }

  // A file found longer is cut to its journaled length. One found shorter is not lengthened:
  // a writer journals the bytes it cuts away before it cuts, so the entries put back all that
  // lies between; a stretch they leave out (a journal that does not fit these files) stays out
  // rather than coming back as zeros, up to a length no table file may have.
  for (size_t k = 0; k < JournalFileCount; ++k)
    if (covered[k] && lengths[k] < sizes[k]) files[k]->WriteAt(lengths[k], nullptr, 0);
  std::vector<uint8_t> entry;
  for (;;) {
    uint8_t head[JournalEntryHeaderSize];
    if (!ReadExactly(*j.File, head, sizeof head)) break;
    const size_t file = head[0];
    const uint32_t n = GetU32(head + 4);
    const uint64_t offset = GetU64(head + 8);
    // A head that cannot be right ends the journal like a torn entry: it was never finished.
    if (file >= JournalFileCount || !covered[file] || n > MaxEntryBytes || offset > lengths[file] ||
        n > lengths[file] - offset)
      break;
    entry.resize(JournalEntryHeaderSize + n + 4);
    std::memcpy(entry.data(), head, sizeof head);
    if (!ReadExactly(*j.File, entry.data() + JournalEntryHeaderSize, n + 4)) break;
    if (GetU32(entry.data() + JournalEntryHeaderSize + n) != JournalCrc32(seed, entry.data(), JournalEntryHeaderSize + n)) break;
    // An image of no bytes puts nothing back (a write of none would set the file's end).
    if (n > 0) files[file]->WriteAt(offset, entry.data() + JournalEntryHeaderSize, n);
  }
  if (durable)
    for (size_t k = 0; k < JournalFileCount; ++k)
      if (covered[k]) files[k]->Flush();
  if (!j.File->RemoveName(path)) RaiseJournalError(engine, VARURU_WRITEERR, path);
  j.File.reset();
  if (commit != 0) SettleCommitRecord(*engine, directory, commit);
  return TJournalOutcome::Applied;
}

// ---- Commit records -------------------------------------------------------------------------

void WriteCommitRecord(TDataEngine* engine, const std::string& directory, uint64_t id,
                       const std::vector<std::string>& journalNames, bool durable) {
  std::vector<uint8_t> bytes(36);
  std::memcpy(bytes.data(), engine->SignatureDigest().data(), 16);
  std::memcpy(bytes.data() + MagicOffset, CommitMagic, 8);
  PutU64(bytes.data() + CommitIdOffset, id);
  PutU32(bytes.data() + 32, static_cast<uint32_t>(journalNames.size()));
  for (const std::string& name : journalNames) {
    const std::string n = NameOf(name).substr(0, 255);
    bytes.push_back(static_cast<uint8_t>(n.size()));
    bytes.insert(bytes.end(), n.begin(), n.end());
  }
  const uint32_t crc = JournalCrc32(0, bytes.data(), bytes.size());
  bytes.resize(bytes.size() + 4);
  PutU32(bytes.data() + bytes.size() - 4, crc);
  const std::string path = CommitRecordPath(directory, id);
  std::unique_ptr<os::File> f =
      os::File::Open(path, os::FileAccess::ReadWrite, os::FileShare::ReadWrite, os::FileDisposition::CreateNew);
  if (!f) RaiseJournalError(engine, VARURU_WRITEERR, path);
  if (!WriteWhole(*f, 0, bytes.data(), bytes.size()) || (durable && !f->Flush())) {
    const uint32_t error = os::LastError();
    f->RemoveName(path);
    os::SetLastError(error);
    RaiseJournalError(engine, VARURU_WRITEERR, path);
  }
  if (durable && !os::SyncDirectory(directory.empty() ? "." : directory)) {
    f->RemoveName(path);
    RaiseJournalError(engine, VARURU_WRITEERR, path);
  }
}

void RemoveCommitRecord(TDataEngine* engine, const std::string& directory, uint64_t id, bool durable) {
  const std::string path = CommitRecordPath(directory, id);
  if (!os::DeleteFile(path) && os::LastError() != os::ERROR_FILE_NOT_FOUND)
    RaiseJournalError(engine, VARURU_WRITEERR, path);
  if (durable && !os::SyncDirectory(directory.empty() ? "." : directory))
    RaiseJournalError(engine, VARURU_WRITEERR, path);
}
