// The zlib buffer wrapper: the engine's compression when the application sets no compression
// hook. Output is a zlib stream (RFC 1950: two header bytes, deflate data, Adler-32 trailer).
//
// Failures throw the class library's Exception with "Compression error: " or
// "Decompression error: " followed by zlib's message for the failing code. Input that is not a
// whole zlib stream is refused: corrupt data, a stream that ends before its end marker, a
// stream that needs a preset dictionary, and a stream that would inflate past
// MaxDecompressedSize bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest output DecompressBuffer produces (1 GiB). No engine buffer comes near it (records,
// BLOB pieces, messages, the server configuration); it stops a few bytes of hostile input
// from demanding unbounded memory.
inline constexpr size_t MaxDecompressedSize = size_t{1} << 30;

// Deflates count bytes at level (0 to 9; zlib's -1 is its default) into a new zlib stream.
// in may be null when count is 0.
std::vector<uint8_t> CompressBuffer(const void* in, size_t count, int level);

// Inflates one whole zlib stream of count bytes; bytes after the stream's end are ignored.
// Output of more than limit bytes is refused (limit is a parameter so that a test can reach it
// without a gigabyte of memory).
std::vector<uint8_t> DecompressBuffer(const void* in, size_t count, size_t limit = MaxDecompressedSize);
