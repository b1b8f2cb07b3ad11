// The process's random number generator: RAND reads it, and every engine start seeds it from
// the clock, so that two processes do not draw the same numbers.
// seed = seed x 134775813 + 1 (mod 2^32); each draw returns the new seed.
#pragma once

#include <cstdint>

void SetRandomSeed(uint32_t seed);
uint32_t RandomSeed();
// Steps the generator; safe from several threads at once.
uint32_t NextRandomSeed();
// Seeds the generator from the system time (nanoseconds) and the process id.
void SeedRandomFromClock();
