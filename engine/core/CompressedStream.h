// Compressed stream images: one file's whole contents copied, optionally compressed, into
// another file and back. It is the format of table images inside backup files and the engine's
// way to copy and move table files.
//
// Image layout (little-endian):
//   OFFSET SIZE DESCRIPTION
//        0   16 marker: MD5 of the 11 characters "VARURU_COMP"      (only when level is not 0)
//       16    1 compression level, 1 to 9                           (only when level is not 0)
//       17  ... one chunk per 64 KiB block of the source (every block but the last is full;
//               an empty source has no chunk):
//           +0    4 L: compressed length of the chunk, signed 32-bit
//           +4    L the block compressed by TDataEngine::CompressBuffer (zlib, or the
//                   application's compression hook)
// With level 0 the image is the source's bytes as they are: no marker, no level, no lengths.
// There is no count and no end marker; a reader knows the uncompressed size from elsewhere
// (a backup stores it) or reads to the end of the file. An image whose first 16 bytes are not
// the marker is read as level 0.
//
// A reader trusts no length: a positive chunk length beyond what one compressed 64 KiB block
// can be (CompressedChunkLimit for zlib, HookChunkLimit when a decompression hook is set,
// since a hook's output is opaque) is refused before anything is allocated, as is a chunk that
// is cut short or inflates to more than 64 KiB, and an image that yields fewer or more bytes
// than the size it is said to hold. A length of 0 ends the chunks; a negative one ends them too
// when the size is known, and is passed over when reading a whole named file.
//
// Every copy holds both files' critical sections throughout. Results: 0 (or the handle of the
// named file's create or open) on success, or a negative engine code: -9217 when a file cannot
// be read, -9218 when it cannot be written, or the registry's code for the named file. Errors
// in the image and compression failures raise 15002 and 15001 (TDataEngine::CompressBuffer
// and DecompressBuffer); the named file is closed either way.
//
// Progress: called with the file's name and 0 first, 100 last, and in between after a block
// whenever the percent done (bytes done * 100 / all bytes, cut to an integer) has reached at
// least the last reported percent plus step. Compressing reports the source's name, restoring
// the target's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/classlib/Method.h"

class TBaseFile;
class TDataEngine;

using TFileProgressEvent = TMethod<void(const std::string& fileName, int32_t percent)>;

inline constexpr uint32_t CompressedBlockSize = 65536;
// zlib's bound for one 64 KiB block: 65536 + 16 + 4 + 13.
inline constexpr uint32_t CompressedChunkLimit = 65569;
inline constexpr uint32_t HookChunkLimit = 16u << 20;

// Creates the named file (not temporary, not hidden) and writes the source's whole contents
// into it as one image, flushed to the device (-9218 when that fails); the new file is closed
// afterwards. The create's result is returned when it fails or the copy succeeds.
int32_t CompressToNamedFile(TDataEngine& engine, TBaseFile& source, int32_t sourceHandle, const std::string& newName,
                            bool inMemory, uint8_t level, const TFileProgressEvent& progress, int32_t step);
// Writes the source's contents as one image at the destination's current position.
int32_t CompressToFile(TDataEngine& engine, TBaseFile& source, int32_t sourceHandle, TBaseFile& dest,
                       int32_t destHandle, uint8_t level, const TFileProgressEvent& progress, int32_t step);
// Opens the named file exclusively and makes the target its decoded contents from position 0
// on (the target ends where they end); the named file is closed afterwards.
int32_t DecompressFromNamedFile(TDataEngine& engine, TBaseFile& target, int32_t targetHandle, const std::string& name,
                                bool inMemory, const TFileProgressEvent& progress, int32_t step);
// Reads one image of uncompressedSize bytes from the source's current position and makes
// the target those bytes (the target ends where they end).
int32_t DecompressFromFile(TDataEngine& engine, TBaseFile& target, int32_t targetHandle, TBaseFile& source,
                           int32_t sourceHandle, uint64_t uncompressedSize, const TFileProgressEvent& progress,
                           int32_t step);
// Reads past one image of uncompressedSize bytes at the source's current position.
int32_t SkipCompressedImage(TDataEngine& engine, TBaseFile& source, int32_t sourceHandle, uint64_t uncompressedSize);
