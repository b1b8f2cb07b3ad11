// Facts about the machine, the process and the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace os {

// The host name as a computer name: up to the first '.', ASCII letters in upper case, cut to
// 15 bytes; "LOCALHOST" when the host has no usable name.
std::string ComputerName();

uint32_t ProcessId();
// True only when no process with the id exists (the kernel says so): a process of another
// user, or one the check may not see, counts as running.
bool ProcessIsGone(uint32_t id);
// The kernel's id of the calling thread (gettid), unique among the running threads.
uint32_t ThreadId();

// The login name of the process's effective user (code page 932); empty with the last error
// set when it cannot be found or has no code page 932 form.
std::string UserName();
// Replaces the name UserName answers (tests stand a given user in with it); nullopt goes back
// to the real one.
void SetUserName(std::optional<std::string> name);

struct OsVersion {
  uint32_t major;       // 6
  uint32_t minor;       // 1
  uint32_t build;       // 7601
  uint32_t platformId;  // 2: the NT family
};

// A fixed version: the layer offers the services of an NT 6.1 system, whatever the Linux
// kernel's own version, so that code which reads the version takes the modern paths.
OsVersion Version();

// Bytes the process's heap allocator has handed out and not taken back (small blocks and
// large mapped ones together).
uint64_t AllocatedBytes();

// Gives the heap allocator's free memory back to the system where whole pages are free, in
// every arena (a server after a burst of connections: each thread's arena keeps what its
// connection freed otherwise). Costs a walk over the free lists: call it when a burst has
// ended, not per request.
void ReleaseFreeMemory() noexcept;
// Bounds the heap allocator's arenas to count (the threads share them): call it before the
// threads start. Without it a process gets up to eight per processor, each kept for good.
void LimitHeapArenas(int count) noexcept;

// Has the system back the whole pages inside [memory, memory + size) now, in one call, where
// their first writes would otherwise take one page fault each (memory about to be filled). A
// hint: pages already there stay as they are, and a system without it does nothing.
void PrefaultPages(void* memory, size_t size) noexcept;

}  // namespace os
