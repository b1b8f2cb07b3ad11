// The server configuration file: one file written whole after every change, read once when
// the server object is made.
//
// Current layout (version 40500, the only one written). Integers little-endian.
//
//   OFFSET  SIZE  DESCRIPTION
//        0     8  version, int64 = 40500, plain
//        8   ...  the body, compressed (TDataEngine::CompressBuffer, level 9), then encrypted
//                 in place (TDataEngine::EncryptBuffer) with the key made from the MD5 digest
//                 of the configuration password; whole 8-byte blocks only, so the last
//                 (length mod 8) bytes stay plain
//
// Body, in this order; a string is a u32 length L (0..255) and L characters, no terminator;
// a date-time an f64 (days since 1899-12-30, fraction the time of day):
//   1. allowed address patterns: u32 count, count strings
//   2. blocked address patterns: u32 count, count strings
//   3. LoginsDisabled: u8
//   4. MaxConnections, ConnectionTimeout, DeadSessionInterval, DeadSessionExpiry,
//      MaxDeadSessions: five u16
//   5. TempDirectory: string
//   6. users: u32 count; each: name, FullName, Password (plain inside the encrypted block),
//      Description (strings), Admin (u8)
//   7. databases: u32 count; each: name, Directory (strings), u32 count of patterns; each
//      pattern: string, RightsMask (u32). The description is not stored.
//   8. procedures: u32 count; each: name (string), u32 count of patterns; each pattern:
//      string, RightsMask (u32). The description is not stored.
//   9. events: u32 count; each: name, Description (strings), RunKind (u8), start date, end
//      date, start time, end time (four f64), 4 bytes: Interval (u16) and the first two
//      day-of-week flags again, the seven day-of-week flags (7 u8, Sunday first),
//      DaySelector (u8), Weekday (u8), twelve month flags (12 u8), LastRun (f64).
//      A reader takes the interval from the 4 bytes and the day flags from the 7 after them.
// Each list in its sorted order.
//
// Older layouts, by the version at offset 0:
//   40000..40400  the same compressed and encrypted block without item 8 (procedures)
//   below 40000   no compression, no encryption: the body follows the version and holds items
//                 1 to 7; every string's characters are scrambled with XorScramble (seeds
//                 OldLayoutSeedA, OldLayoutSeedB, afresh for each string) and a pattern's
//                 rights are one u8
//   above 40400   the current layout
//
// Invariants of reading: a string longer than 255 bytes, a body that ends before what its
// counts announce and a decompressed body above MaxConfigBodySize make the file corrupt;
// nothing is read past the end of the buffer. Bytes after the last item are left unread (a
// later version may add items there).
//
// Saving never leaves the file half-written: the new image goes to "<file>.tmp" (owner-only
// access, synced), then the old file is removed and the new one renamed into place. A missing
// file with a "<file>.tmp" beside it is a save cut short after its image was complete, and is
// taken up at the next load. The backup ("<name>.scb", the old file's compressed image) is
// made the same way. A file that fails to load is renamed aside under a name never used
// before, which the log gives, so that the next save cannot overwrite it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/classlib/SysUtils.h"

class TConfiguration;

// A configuration body or file that breaks the layout.
class EConfigFileCorrupt : public Exception {
 public:
  explicit EConfigFileCorrupt(std::string message) : Exception(std::move(message)) {}
};

inline constexpr uint8_t OldLayoutSeedA = 0x3C;
inline constexpr uint8_t OldLayoutSeedB = 0xC9;
// The largest body a file may hold once decompressed (and the largest old-layout file).
inline constexpr size_t MaxConfigBodySize = size_t{64} << 20;

class TConfigurationFile {
 public:
  enum class TLayout { Plain, WithoutProcedures, Current };
  static TLayout LayoutOf(int64_t version);

  // Items 1 to 9 of the current layout.
  static std::vector<uint8_t> WriteBody(const TConfiguration& config);
  // Reads the items the layout holds into config's lists (each entry added once complete);
  // raises EConfigFileCorrupt when the body breaks an invariant above.
  static void ReadBody(TConfiguration& config, const uint8_t* data, size_t size, TLayout layout);
  // The whole file: version and encrypted, compressed body.
  static std::vector<uint8_t> WriteImage(TConfiguration& config);
  // Reads a whole file image (version included) into config; raises on any fault.
  static void ReadImage(TConfiguration& config, const uint8_t* data, size_t size);
};
