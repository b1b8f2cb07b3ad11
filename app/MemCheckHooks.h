// The global operator new and delete of the executable, routed through the leak counter.
// Included by exactly one source of the executable (app/main.cpp); never by the library.
#pragma once

#include <new>

#include "app/MemCheck.h"

void* operator new(size_t size) {
  if (void* p = LeakGetMem(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return LeakGetMem(size == 0 ? 1 : size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return LeakGetMem(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { LeakFreeMem(p); }
void operator delete[](void* p) noexcept { LeakFreeMem(p); }
void operator delete(void* p, size_t) noexcept { LeakFreeMem(p); }
void operator delete[](void* p, size_t) noexcept { LeakFreeMem(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { LeakFreeMem(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { LeakFreeMem(p); }
