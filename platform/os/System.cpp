#include "platform/os/System.h"

#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/os/Errors.h"
#include "platform/text/Cp932.h"

namespace os {

namespace {

constexpr size_t MaxComputerName = 15;

}  // namespace

std::string ComputerName() {
  char host[256] = {};
  std::string name;
  if (gethostname(host, sizeof host - 1) == 0) name = host;
  name = name.substr(0, name.find('.'));
  std::string r;
  for (char c : name) {
    if (r.size() == MaxComputerName) break;
    if (static_cast<unsigned char>(c) >= 0x80) continue;  // host names are ASCII; drop anything else
    r += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return r.empty() ? "LOCALHOST" : r;
}

namespace {

// The process id once asked for (0: not yet). getpid is a system call every time, and the lock
// paths ask for it per request; a forked child forgets the parent's.
std::atomic<uint32_t> KnownProcessId{0};

void ForgetProcessId() { KnownProcessId.store(0, std::memory_order_relaxed); }

}  // namespace

uint32_t ProcessId() {
  static const bool forgetsInChild = pthread_atfork(nullptr, nullptr, ForgetProcessId) == 0;
  uint32_t id = KnownProcessId.load(std::memory_order_relaxed);
  if (id != 0) return id;
  id = static_cast<uint32_t>(getpid());
  // Without the fork handler nothing is kept: each call asks again.
  if (forgetsInChild) KnownProcessId.store(id, std::memory_order_relaxed);
  return id;
}

uint32_t ThreadId() { return static_cast<uint32_t>(gettid()); }

bool ProcessIsGone(uint32_t id) {
  // Signal 0 only asks whether the process exists; ids past pid_t's range name none.
  if (id == 0 || id > static_cast<uint32_t>(INT32_MAX)) return true;
  return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

namespace {

// The name that stands in for the real one, and the lock around it.
std::mutex& UserNameLock() {
  static std::mutex lock;
  return lock;
}
std::optional<std::string>& UserNameOverride() {
  static std::optional<std::string> name;
  return name;
}

}  // namespace

void SetUserName(std::optional<std::string> name) {
  std::lock_guard<std::mutex> guard(UserNameLock());
  UserNameOverride() = std::move(name);
}

std::string UserName() {
  {
    std::lock_guard<std::mutex> guard(UserNameLock());
    if (UserNameOverride()) return *UserNameOverride();
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int r;
  while ((r = getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (r != 0 || found == nullptr || found->pw_name == nullptr) {
    Fail(r != 0 ? ErrorFromErrno(r) : ERROR_FILE_NOT_FOUND);
    return std::string();
  }
  auto cp = mbcs::Utf8ToCp932(found->pw_name);
  if (!cp) {
    Fail(ERROR_INVALID_NAME);
    return std::string();
  }
  return *cp;
}

OsVersion Version() { return OsVersion{6, 1, 7601, 2}; }

uint64_t AllocatedBytes() {
  const struct mallinfo2 info = mallinfo2();
  return uint64_t{info.uordblks} + uint64_t{info.hblkhd};
}

void ReleaseFreeMemory() noexcept { malloc_trim(0); }

void LimitHeapArenas(int count) noexcept { mallopt(M_ARENA_MAX, count); }

void PrefaultPages(void* memory, size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + size) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)memory;
  (void)size;
#endif
}

}  // namespace os
