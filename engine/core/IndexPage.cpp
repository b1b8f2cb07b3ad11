/*
 * Converts B-tree pages between their packed disk image and an in-memory array of equal slots, and
 * edits those slots by position. Clear takes the key size and options from an index definition,
 * and LoadImage relies on them being set, because they decide slot size and packing mode. Between
 * loading and SaveImage, entries are reached through a bounds-checked Slot, while a running packed
 * size tells IsOverfull when a compressed leaf has outgrown its page. That running size stays
 * right only if UpdatePackedSize is called after an insertion but before a deletion. SaveImage
 * computes the derived counts again and refuses entries that do not fit.
 */
#include "engine/core/IndexPage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/IndexFile.h"

namespace {

constexpr size_t TypeAt = 0;
constexpr size_t CountAt = 1;
constexpr size_t PriorAt = 3;
constexpr size_t NextAt = 7;
constexpr size_t PackedAt = 11;
constexpr uint8_t MaxCount = 254;  // the most a prefix or trailing count says

// Bytes of one entry's key that a compressed leaf stores, and whether the last 4 key bytes are
// stored apart (a key that is not unique, with at least 5 bytes after its prefix). False when
// p and t do not fit the key.
bool StoredBytes(uint32_t keySize, bool unique, uint32_t p, uint32_t t, uint32_t& stored, bool& tail) {
  if (p > keySize) return false;
  const uint32_t rest = keySize - p;
  // Example for a non-unique key of 20 bytes with p = 6: rest is 14, so the last 4 bytes go apart
  // and t may be at most 10. With t = 3, stored is 7, and 7 + 4 tail bytes make up the 14 - 3
  // bytes kept.
  tail = !unique && rest >= 5;
  if (tail) {
    if (t > rest - 4) return false;
    stored = rest - 4 - t;
  } else {
    // A non-unique key with fewer than 5 bytes left is stored in one piece. It must have t = 0,
    // which matches what CalcTrailing gives for it.
    if (t > rest || (!unique && t != 0)) return false;
    stored = rest - t;
  }
  return true;
}

}  // namespace

TPage::TPage(TIndexFile* owner, TBufferRoom room) : TBuffer(owner, room), File(owner) {}

void TPage::Corrupt() const { File->RaiseBuffersCorrupt(); }

// The mode follows the page type and the compression code at once, but p, t and the packed size
// stay as they were. After a change of either, ComputePackedSize has to bring them into line.
uint8_t TPage::Mode() const { return IsLeaf() && Compression <= 3 ? Compression : 0; }

// ---- Header fields ------------------------------------------------------------------------

void TPage::SetHeaderU16(size_t offset, uint16_t value) {
  // Writing the value already held leaves Modified alone, so a setter that changes nothing does
  // not mark the page.
  if (GetU16(PageHeader.data() + offset) == value) return;
  PutU16(PageHeader.data() + offset, value);
  Modified = true;
}

void TPage::SetHeaderU32(size_t offset, uint32_t value) {
  if (GetU32(PageHeader.data() + offset) == value) return;
  PutU32(PageHeader.data() + offset, value);
  Modified = true;
}

void TPage::SetPageType(uint8_t type) {
  if (PageHeader[TypeAt] == type) return;
  PageHeader[TypeAt] = type;
  Modified = true;
}

uint16_t TPage::GetKeyCount() const { return GetU16(PageHeader.data() + CountAt); }

// Resizes the slot array before the count changes. The packed size is not adjusted here.
void TPage::SetKeyCount(uint16_t n) {
  if (n == GetKeyCount()) return;
  SetSize(uint32_t{n} * SlotSize());
  SetHeaderU16(CountAt, n);
}

uint32_t TPage::GetPriorPage() const { return GetU32(PageHeader.data() + PriorAt); }
void TPage::SetPriorPage(uint32_t page) { SetHeaderU32(PriorAt, page); }
uint32_t TPage::GetNextPage() const { return GetU32(PageHeader.data() + NextAt); }
void TPage::SetNextPage(uint32_t page) { SetHeaderU32(NextAt, page); }
uint16_t TPage::GetPackedSize() const { return GetU16(PageHeader.data() + PackedAt); }

// Takes a signed 64-bit value so that running subtractions cannot wrap, and saturates at 65535,
// which still reads as overfull for page sizes up to 16384. Modified is not set, so recomputing
// the size alone does not mark a page changed.
void TPage::SetPackedSize(int64_t size) {
  PutU16(PageHeader.data() + PackedAt, static_cast<uint16_t>(std::clamp<int64_t>(size, 0, UINT16_MAX)));
}

// ---- Entries ------------------------------------------------------------------------------

uint8_t* TPage::Slot(uint32_t n) {
  // The count and the data size are held separately, so both are tested. The 64-bit product keeps
  // a large n from wrapping past the test.
  if (n == 0 || n > GetKeyCount() || uint64_t{n} * SlotSize() > Size()) Corrupt();
  return Data() + uint64_t{n - 1} * SlotSize();
}

const uint8_t* TPage::Slot(uint32_t n) const {
  if (n == 0 || n > GetKeyCount() || uint64_t{n} * SlotSize() > Size()) Corrupt();
  return Data() + uint64_t{n - 1} * SlotSize();
}

uint8_t* TPage::GetEntryKey(uint32_t n) { return Slot(n); }

void TPage::SetEntryKey(uint32_t n, const uint8_t* key) {
  if (KeySize > 0) std::memcpy(Slot(n), key, KeySize);
  Modified = true;
}

uint32_t TPage::GetEntryPointer(uint32_t n) const {
  if (GetKeyCount() == 0) return 0;
  return GetU32(Slot(n) + KeySize);
}

void TPage::SetEntryPointer(uint32_t n, uint32_t pointer) {
  PutU32(Slot(n) + KeySize, pointer);
  Modified = true;
}

uint32_t TPage::GetEntryKeyCount(uint32_t n) const {
  if (IsLeaf()) return 1;
  return GetU32(Slot(n) + KeySize + 4);
}

void TPage::SetEntryKeyCount(uint32_t n, uint32_t count) {
  // A parameter page is not a leaf but holds raw data without slots, so it needs its own test
  // here; a count written into it would overwrite that data.
  if (IsLeaf() || GetPageType() == ptParameters || NoKeyStatistics || GetKeyCount() == 0) return;
  PutU32(Slot(n) + KeySize + 4, count);
  Modified = true;
}

void TPage::IncEntryKeyCount(uint32_t n) {
  if (IsLeaf() || GetPageType() == ptParameters || NoKeyStatistics || GetKeyCount() == 0) return;
  SetEntryKeyCount(n, GetEntryKeyCount(n) + 1);
}

void TPage::DecEntryKeyCount(uint32_t n) {
  if (IsLeaf() || GetPageType() == ptParameters || NoKeyStatistics || GetKeyCount() == 0) return;
  const uint32_t count = GetEntryKeyCount(n);
  // Stops at 0, since an unsigned count would otherwise wrap to 4294967295 and spoil the sums in
  // GetKeysBefore.
  SetEntryKeyCount(n, count == 0 ? 0 : count - 1);
}

uint8_t TPage::GetEntryPrefix(uint32_t n) const { return Slot(n)[KeySize + 8]; }
uint8_t TPage::GetEntryTrailing(uint32_t n) const { return Slot(n)[KeySize + 9]; }

// Asking for the keys before the entry after the last one makes the sum take in the whole page.
uint32_t TPage::GetTotalKeyCount() const { return GetKeysBefore(uint32_t{GetKeyCount()} + 1); }

uint32_t TPage::GetKeysBefore(uint32_t n) const {
  if (n == 0) return 0;
  // An n past the end is clamped. On an inner page with key counts 5, 7 and 3, n = 3 gives 12, and
  // n = 4 or more gives 15.
  const uint32_t last = std::min<uint32_t>(n - 1, GetKeyCount());
  if (IsLeaf()) return last;
  uint32_t sum = 0;
  for (uint32_t i = 1; i <= last; ++i) sum += GetEntryKeyCount(i);
  return sum;
}

void TPage::InsertEntry(const uint8_t* key, uint32_t& position) {
  const uint32_t count = GetKeyCount();
  // Position may equal the count, which appends. A count of 65535 is refused because the u16 in
  // the page header could not hold one more.
  if (position > count || count == UINT16_MAX) Corrupt();
  const uint32_t slot = SlotSize();
  // The slot address is taken after the resize, which may move the data. For the same reason key
  // should not point into this page's own entries. With 4 entries and position 2, old entries 3
  // and 4 become 4 and 5, and the new one is entry 3.
  SetSize((count + 1) * slot);
  uint8_t* at = Data() + uint64_t{position} * slot;
  std::memmove(at + slot, at, uint64_t{count - position} * slot);
  std::memset(at, 0, slot);
  if (KeySize > 0) std::memcpy(at, key, KeySize);
  PutU16(PageHeader.data() + CountAt, static_cast<uint16_t>(count + 1));
  ++position;
  Modified = true;
}

void TPage::DeleteEntry(uint32_t& position) {
  const uint32_t count = GetKeyCount();
  if (position == 0 || position > count) Corrupt();
  const uint32_t slot = SlotSize();
  uint8_t* at = Slot(position);
  // Entries move down before the array shrinks, or the last one would be cut off.
  std::memmove(at, at + slot, uint64_t{count - position} * slot);
  SetSize((count - 1) * slot);
  PutU16(PageHeader.data() + CountAt, static_cast<uint16_t>(count - 1));
  // Deleting entry 2 of 4 leaves position at 2, now the former entry 3; deleting entry 4 gives 3,
  // and deleting the only entry gives 0, a position InsertEntry accepts.
  position = std::min(position, count - 1);
  Modified = true;
}

// ---- Capacity and key compression ---------------------------------------------------------

uint32_t TPage::GetCapacity() const {
  const bool counts = !IsLeaf() && !NoKeyStatistics;
  // Counts unpacked entry sizes, not slot sizes. With 4096-byte pages (4083 data bytes) and key
  // size 5, a leaf holds 4083 / 9 = 453 entries and an inner page with key counts 4083 / 13 = 314.
  return File->GetPageDataSize() / (uint32_t{KeySize} + (counts ? 8 : 4));
}

// Slots in memory are not bound by the page size, so a page may be overfull for a while. Entries
// must be moved off it before SaveImage, which raises 8965 otherwise.
bool TPage::IsOverfull() const {
  if (Mode() != 0) return GetPackedSize() > File->GetPageDataSize();
  return GetKeyCount() > GetCapacity();
}

uint8_t TPage::CalcPrefix(uint32_t n) const {
  if (n <= 1) return 0;
  const uint8_t* a = Slot(n - 1);
  const uint8_t* b = Slot(n);
  // The cap keeps the count within one byte. On a non-unique index the prefix may run into the
  // last 4 key bytes, and then no trailing zeros are counted.
  const uint32_t most = std::min<uint32_t>(KeySize, MaxCount);
  uint32_t p = 0;
  while (p < most && a[p] == b[p]) ++p;
  return static_cast<uint8_t>(p);
}

uint8_t TPage::CalcTrailing(uint32_t n, uint8_t prefix) const {
  uint32_t end = KeySize;
  if (!Unique) {
    // Written as a sum because KeySize - prefix could wrap when unsigned.
    if (uint32_t{KeySize} < uint32_t{prefix} + 5) return 0;
    end -= 4;
  }
  // Counting backwards stops at the prefix, so a zero byte already covered by p is not taken off
  // twice. With key size 20, not unique, and prefix 6, only bytes 15 down to 6 are looked at.
  const uint8_t* key = Slot(n);
  uint32_t t = 0;
  while (t < MaxCount && end > prefix + t && key[end - 1 - t] == 0) ++t;
  return static_cast<uint8_t>(t);
}

// The prefix comes first because it limits the trailing count. A count the mode does not use is
// stored as 0, so StoredBytes can be given both in every mode.
void TPage::UpdateCounts(uint32_t n) {
  const uint8_t mode = Mode();
  const uint8_t p = mode == 1 || mode == 3 ? CalcPrefix(n) : 0;
  const uint8_t t = mode == 2 || mode == 3 ? CalcTrailing(n, p) : 0;
  uint8_t* slot = Slot(n);
  slot[KeySize + 8] = p;
  slot[KeySize + 9] = t;
}

// Works from the p and t held in the slot, so they must be current. The last 4 bytes of a
// non-unique key are already within k - p - t: key size 20, p = 6 and t = 3 in mode 3 give 2 + 11
// + 4 = 17.
uint32_t TPage::EntryPackedSize(uint32_t n) const {
  const uint32_t k = KeySize;
  const uint32_t p = GetEntryPrefix(n);
  const uint32_t t = GetEntryTrailing(n);
  switch (Mode()) {
    case 1:
      return 1 + (k - std::min(p, k)) + 4;
    case 2:
      return 1 + (k - std::min(t, k)) + 4;
    case 3:
      return 2 + (k - std::min(p + t, k)) + 4;
    default:
      return 0;
  }
}

void TPage::UpdatePackedSize(uint32_t n, bool inserted) {
  const uint8_t mode = Mode();
  if (mode == 0) {
    SetPackedSize(0);
    return;
  }
  const uint32_t count = GetKeyCount();
  int64_t size = GetPackedSize();
  if (inserted) {
    UpdateCounts(n);
    size += EntryPackedSize(n);
    if (n < count) {
      // The following entry still has the counts made against its former neighbour. Its old size
      // must come off before UpdateCounts replaces them, or the running size drifts.
      size -= EntryPackedSize(n + 1);
      UpdateCounts(n + 1);
      size += EntryPackedSize(n + 1);
    }
  } else {
    size -= EntryPackedSize(n);
    // Entry n is still in place here. In mode 2 the next entry does not depend on its neighbour
    // and keeps its size. Example in mode 1 with unique 4-byte keys AAAA, ABBB, ABBC (9 + 8 + 6 =
    // 23): removing ABBB drops the prefix of ABBC from 3 to 1, so 23 - 8 - 6 + 8 = 17.
    if ((mode == 1 || mode == 3) && n < count) {
      size -= EntryPackedSize(n + 1);
      // Its new neighbour is entry n - 1: compare with that key directly.
      uint8_t* next = Slot(n + 1);
      uint32_t p = 0;
      if (n > 1) {
        const uint8_t* before = Slot(n - 1);
        const uint32_t most = std::min<uint32_t>(KeySize, MaxCount);
        while (p < most && before[p] == next[p]) ++p;
      }
      next[KeySize + 8] = static_cast<uint8_t>(p);
      if (mode == 3) next[KeySize + 9] = CalcTrailing(n + 1, static_cast<uint8_t>(p));
      size += EntryPackedSize(n + 1);
    }
  }
  SetPackedSize(size);
  Modified = true;
}

void TPage::ComputePackedSize() {
  if (Mode() == 0) {
    SetPackedSize(0);
    return;
  }
  int64_t size = 0;
  for (uint32_t n = 1; n <= GetKeyCount(); ++n) {
    UpdateCounts(n);
    size += EntryPackedSize(n);
  }
  SetPackedSize(size);
}

void TPage::ResizeToPageSize() { SetSize(File->GetPageDataSize()); }

// ---- Buffer operations --------------------------------------------------------------------

void TPage::Assign(const TBuffer& other) {
  const auto* page = dynamic_cast<const TPage*>(&other);
  if (!page) {
    TBuffer::Assign(other);
    return;
  }
  // Key size and options travel with the entries, because the slot layout depends on them. File is
  // fixed at construction, so the page keeps its own index file.
  BufferNo = page->BufferNo;
  Modified = page->Modified;
  PageHeader = page->PageHeader;
  KeySize = page->KeySize;
  Unique = page->Unique;
  NoKeyStatistics = page->NoKeyStatistics;
  Compression = page->Compression;
  SetSize(page->Size());
  if (Size() > 0) std::memcpy(Data(), page->Data(), Size());
}

void TPage::Clear(uint8_t indexNumber) {
  TBuffer::Clear(indexNumber);
  SetSize(0);
  PageHeader.fill(0);
  // A number without a definition gives null and so a key size of 0. The zeroed header reads as an
  // empty page of type 0.
  const TIndexDefinition* def = File->GetIndexDefinitionPtr(indexNumber);
  KeySize = def ? def->KeySize : 0;
  Unique = def ? def->Unique : 0;
  NoKeyStatistics = def ? def->NoKeyStatistics : 0;
  Compression = def ? def->Compression : 0;
}

void TPage::LoadImage(const uint8_t* image, size_t length) {
  const uint32_t dataSize = File->GetPageDataSize();
  if (length < PageHeaderSize + uint64_t{dataSize}) Corrupt();
  // Deciphering works on a copy, so the caller's image stays as it was. The header is enciphered
  // too, so type and count can be read only afterwards.
  std::vector<uint8_t> plain(image, image + PageHeaderSize + dataSize);
  if (File->GetTable()->IsEncrypted()) File->GetTable()->DecryptBuffer(plain.data(), plain.size());
  std::memcpy(PageHeader.data(), plain.data(), PageHeaderSize);
  Modified = false;

  const uint8_t type = GetPageType();
  if (type > ptParameters) Corrupt();
  if (type == ptParameters) {
    SetSize(dataSize);
    if (dataSize > 0) std::memcpy(Data(), plain.data() + PageHeaderSize, dataSize);
    return;
  }

  // The entry count against the page before anything is sized by it: every packed entry takes
  // at least its pointer, its count bytes, and the key bytes no prefix or trailing count can
  // take away.
  const uint32_t count = GetKeyCount();
  const uint8_t mode = Mode();
  const uint32_t k = KeySize;
  // With key size 600 in a compressed mode, at most 508 key bytes can be missing, so an entry
  // takes at least 1 + 4 + 92 = 97 bytes and 4083 data bytes allow 42 entries. The bound is loose
  // on purpose; the reader checks the exact length entry by entry.
  uint64_t least = 0;
  if (mode == 0)
    least = k + 4 + (!IsLeaf() && !NoKeyStatistics ? 4 : 0);
  else
    least = 1 + 4 + (k > 2u * MaxCount ? k - 2u * MaxCount : 0);
  if (uint64_t{count} * least > dataSize) Corrupt();

  SetSize(count * SlotSize());
  TByteReader r(plain.data() + PageHeaderSize, dataSize);
  for (uint32_t n = 1; n <= count; ++n) {
    uint8_t* slot = Data() + uint64_t{n - 1} * SlotSize();
    std::memset(slot, 0, SlotSize());
    if (mode == 0) {
      r.Bytes(slot, k);
      PutU32(slot + k, r.U32());
      if (!IsLeaf() && !NoKeyStatistics) PutU32(slot + k + 4, r.U32());
    } else {
      const uint32_t p = mode == 1 || mode == 3 ? r.U8() : 0;
      const uint32_t t = mode == 2 || mode == 3 ? r.U8() : 0;
      uint32_t stored = 0;
      bool tail = false;
      // The counts are tested before any copying. The first entry must have p = 0, because there
      // is no slot before it to copy from.
      if (!r.Ok() || (n == 1 && p != 0) || !StoredBytes(k, Unique != 0, p, t, stored, tail)) Corrupt();
      // The previous slot already holds its whole key, which is why entries are unpacked in
      // ascending order. For a non-unique key of 20 bytes with p = 6 and t = 3, bytes 0 to 5 come
      // from it, 6 to 12 are read, 13 to 15 stay zero and 16 to 19 are read as the tail.
      if (p > 0) std::memcpy(slot, slot - SlotSize(), p);
      r.Bytes(slot + p, stored);  // the t zeros after them are already there
      if (tail) r.Bytes(slot + k - 4, 4);
      PutU32(slot + k, r.U32());
      slot[k + 8] = static_cast<uint8_t>(p);
      slot[k + 9] = static_cast<uint8_t>(t);
    }
    if (!r.Ok()) Corrupt();
  }
  // The packed size is what the entries took, whatever the image said.
  SetPackedSize(mode == 0 ? 0 : static_cast<int64_t>(dataSize - r.Remaining()));
}

void TPage::SaveImage(uint8_t* image, size_t length) {
  const uint32_t dataSize = File->GetPageDataSize();
  if (length < PageHeaderSize + uint64_t{dataSize}) Corrupt();
  // Clears the whole image, so the bytes after the last entry hold zeros rather than earlier
  // buffer contents.
  std::memset(image, 0, length);
  uint8_t* out = image + PageHeaderSize;

  if (GetPageType() == ptParameters) {
    const uint32_t n = std::min(Size(), dataSize);
    if (n > 0) std::memcpy(out, Data(), n);
  } else {
    const uint8_t mode = Mode();
    const uint32_t count = GetKeyCount();
    const uint32_t k = KeySize;
    if (uint64_t{count} * SlotSize() > Size()) Corrupt();
    // The counts are derived data: made afresh, so that what is written always unpacks to
    // the keys held.
    ComputePackedSize();
    const uint64_t need = mode != 0 ? GetPackedSize()
                                    : uint64_t{count} * (k + 4 + (!IsLeaf() && !NoKeyStatistics ? 4 : 0));
    // Tested before the first entry is written, so the loop cannot run past the page. A packed
    // size saturated at 65535 fails here too.
    if (need > dataSize) Corrupt();
    uint8_t* w = out;
    for (uint32_t n = 1; n <= count; ++n) {
      const uint8_t* slot = Slot(n);
      if (mode == 0) {
        std::memcpy(w, slot, k);
        w += k;
        std::memcpy(w, slot + k, 4);
        w += 4;
        if (!IsLeaf() && !NoKeyStatistics) {
          std::memcpy(w, slot + k + 4, 4);
          w += 4;
        }
        continue;
      }
      const uint32_t p = slot[k + 8];
      const uint32_t t = slot[k + 9];
      uint32_t stored = 0;
      bool tail = false;
      if (!StoredBytes(k, Unique != 0, p, t, stored, tail)) Corrupt();
      if (mode == 1 || mode == 3) *w++ = static_cast<uint8_t>(p);
      if (mode == 2 || mode == 3) *w++ = static_cast<uint8_t>(t);
      std::memcpy(w, slot + p, stored);
      w += stored;
      if (tail) {
        std::memcpy(w, slot + k - 4, 4);
        w += 4;
      }
      std::memcpy(w, slot + k, 4);
      w += 4;
    }
  }
  // The header is copied after ComputePackedSize so that the image carries the fresh size, and
  // enciphering comes last because it covers header and entries together.
  std::memcpy(image, PageHeader.data(), PageHeaderSize);
  if (File->GetTable()->IsEncrypted()) File->GetTable()->EncryptBuffer(image, PageHeaderSize + dataSize);
  // Reached only when every check has passed, so a page that could not be packed keeps its
  // modified mark.
  Modified = false;
}
