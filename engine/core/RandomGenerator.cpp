/*
 * Keeps one process-wide seed in an atomic, so setting, reading and stepping it need no lock.
 */
#include "engine/core/RandomGenerator.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

namespace {

std::atomic<uint32_t> Seed{0};

}  // namespace

void SetRandomSeed(uint32_t seed) { Seed.store(seed, std::memory_order_relaxed); }

uint32_t RandomSeed() { return Seed.load(std::memory_order_relaxed); }

uint32_t NextRandomSeed() {
  uint32_t old = Seed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    // A failed exchange reloads old, so next is worked out again and no other thread's step is
    // lost.
    next = old * 134775813u + 1u;
  } while (!Seed.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return next;
}

void SeedRandomFromClock() {
  const auto now = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  // The process id, shifted into the high half, separates processes started at the same instant.
  SetRandomSeed(static_cast<uint32_t>(now ^ (now >> 32)) ^ (static_cast<uint32_t>(getpid()) << 16));
}
