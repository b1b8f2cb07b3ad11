/*
 * Keeps a running count of memory blocks that were allocated inside a counting window and are
 * still held. LeakGetMem reads the counting flag once and stamps the answer into the block's
 * header; from then on the release and the resize go by that stamp, not by the flag. A block from
 * the window therefore still lowers the count when it is freed after the window closes. Each block
 * passed to LeakFreeMem or LeakReallocMem must come from these routines, since they step back over
 * the header to find the real start.
 */
#include "app/MemCheck.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/gui/Dialogs.h"
#include "platform/gui/ScreenDevice.h"

namespace {

constexpr size_t kHeader = 16;
constexpr uint32_t kCountedMark = 0x4C45414Bu;  // "LEAK"

// The count and the window. Atomics stand for the critical section: they serialise the
// updates of every thread without a lock of their own.
std::atomic<int32_t> leakCount{0};
std::atomic<bool> counting{false};
int nesting = 0;  // initialise/finalise pairs; touched on the main thread only

uint32_t MarkOf(const void* block) {
  uint32_t mark;
  std::memcpy(&mark, static_cast<const char*>(block) - kHeader, sizeof mark);
  return mark;
}

void SetMark(void* raw, bool counted) {
  const uint32_t mark = counted ? kCountedMark : 0;
  std::memcpy(raw, &mark, sizeof mark);
}

}  // namespace

int32_t LeakCount() { return leakCount.load(); }

void* LeakGetMem(size_t size) {
  // Adding the header to a size near SIZE_MAX would wrap to a tiny allocation.
  if (size > SIZE_MAX - kHeader) return nullptr;
  void* raw = std::malloc(size + kHeader);
  if (raw == nullptr) return nullptr;
  const bool counted = counting.load(std::memory_order_relaxed);
  SetMark(raw, counted);
  if (counted) leakCount.fetch_add(1);
  return static_cast<char*>(raw) + kHeader;
}

int LeakFreeMem(void* block) {
  if (block == nullptr) {
    std::free(block);
    return 0;
  }
  if (MarkOf(block) == kCountedMark) leakCount.fetch_sub(1);
  std::free(static_cast<char*>(block) - kHeader);
  return 0;
}

void* LeakReallocMem(void* block, size_t size) {
  if (block == nullptr) return LeakGetMem(size);
  if (size > SIZE_MAX - kHeader) return nullptr;
  const bool wasCounted = MarkOf(block) == kCountedMark;
  void* raw = std::realloc(static_cast<char*>(block) - kHeader, size + kHeader);
  // A failed resize leaves the old block, its mark and the count as they were.
  if (raw == nullptr) return nullptr;
  void* result = static_cast<char*>(raw) + kHeader;
  if (result != block) {
    // A moved block counts as the old one released and a new one made.
    const bool counted = counting.load(std::memory_order_relaxed);
    if (wasCounted) leakCount.fetch_sub(1);
    if (counted) leakCount.fetch_add(1);
    SetMark(raw, counted);
  }
  return result;
}

std::string LeakCountToText(int32_t value) {
  static const char kDigits[] = "0123456789";
  // Room for ten digits and a sign.
  char buffer[12];
  size_t pos = sizeof buffer;
  // Negating as unsigned also handles the lowest value: -2147483648 gives 2147483648.
  uint32_t rest = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    buffer[--pos] = kDigits[rest % 10];
    rest /= 10;
  } while (rest != 0);
  if (value < 0) buffer[--pos] = '-';
  return std::string(buffer + pos, sizeof buffer - pos);
}

void MemCheckInitialize() {
  if (nesting++ == 0) counting = true;
}

void MemCheckFinalize() {
  if (nesting == 0 || --nesting != 0) return;
  // Counting stops first, so the strings built for the message are not counted.
  counting = false;
  const int32_t left = leakCount.load();
  if (left > 0) MessageBox(LeakCountToText(left) + SLeakMessageTail, SLeakCaption, MB_ICONWARNING | MB_OK);
}
