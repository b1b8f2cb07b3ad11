// The allocation-leak counter: counts the C++ blocks the program allocates and releases while
// the counter is installed, and at the end warns when blocks were never released.
//
// Block layout of a counted allocator (LeakGetMem): a 16-byte header before the caller's bytes
//   OFFSET  SIZE  FIELD
//        0     4  marker: kCountedMark when the block was counted, else 0
//        4    12  padding, so that the caller's bytes keep the 16-byte alignment of malloc
// Only blocks allocated while the counter is installed carry the mark, so a block made before
// (or after) the window and released inside it does not disturb the count.
//
// The executable replaces the global operator new and delete with these routines
// (app/MemCheckHooks.h); the library and its tests use only the routines. The window is
// opened by MemCheckInitialize and closed by MemCheckFinalize, nested calls counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text/Cp932.h"

// Blocks allocated in the window and not released yet.
int32_t LeakCount();

void* LeakGetMem(size_t size);
// Answers 0 (the release cannot fail).
int LeakFreeMem(void* block);
void* LeakReallocMem(void* block, size_t size);

// Decimal text of a number, written digit by digit without the run-time library's formatting,
// so that it allocates as little as possible at the end of the program.
std::string LeakCountToText(int32_t value);

// Opens the counting window (outermost call only).
void MemCheckInitialize();
// Closes it (outermost call only); with blocks left, the warning box
// "<count> 回メモリーを解放し忘れています", caption "メモリーリークエラー", warning icon, OK.
void MemCheckFinalize();

inline const char* const SLeakMessageTail = mbcs::Cp932Text(" 回メモリーを解放し忘れています");
inline const char* const SLeakCaption = mbcs::Cp932Text("メモリーリークエラー");
