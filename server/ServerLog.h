// The server log record: what the server hands to the engine's OnServerLogEvent and what the
// host's OnServerLogRecord answers for the admin log requests. Fields go in and out one by one.
//
// LOG RECORD (416 bytes, little-endian, short strings: a length byte, then that many bytes of a
// fixed field, the rest zero)
//
//   OFFSET  SIZE  FIELD
//        0     8  date-time (double, local time)
//        8     1  category: 0 information, 1 warning, 2 error
//        9     1  event type (TServerEventType)
//       10   256  message (short string, 255)
//      266     8  server engine version (int64, always 40500)
//      274     8  client engine version (int64, 0 when none)
//      282    61  client address (short string, 60)
//      343     1  encrypted connection (u8)
//      344    31  user name (short string, 30)
//      375     2  request code (u16)
//      377    31  request name (short string, 30)
//      408     4  connection thread id (u32)
//      412     4  session id (u32, 0 when none)
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/DataEngine.h"

enum TServerLogCategory : uint8_t { lcInformation = 0, lcWarning = 1, lcError = 2 };

enum TServerEventType : uint8_t {
  etRequestError = 0,
  etServerStart = 1,
  etServerStop = 2,
  etConnect = 3,
  etReconnect = 4,
  etDisconnect = 5,
  etLogin = 6,
  etLogout = 7,
  etDeadSessionRemoved = 8,
  etReconnectSessionNotFound = 9,
  etAddressBlocked = 10,
  etConnectionRejected = 11,
  etInvalidLogin = 12,
  etLoginDenied = 13,
  etConfiguration = 14,
  etScheduledEvent = 15,
};

inline constexpr int64_t ServerEngineVersion = 40500;

// The record's fields, unpacked.
struct TLogRecord {
  double DateTime = 0;
  uint8_t Category = lcInformation;
  uint8_t EventType = etRequestError;
  std::string Message;          // cut to 255 bytes when packed
  int64_t ServerVersion = ServerEngineVersion;
  int64_t ClientVersion = 0;
  std::string Address;          // cut to 60
  bool Encrypted = false;
  std::string UserName;         // cut to 30
  uint16_t RequestCode = 0;
  std::string RequestName;      // cut to 30
  uint32_t ThreadId = 0;
  uint32_t SessionId = 0;
};

// A client's text as the log shows it: each control character (0x00-0x1F, 0x7F) as "\xHH", so
// that no text a client sends can end a log line or forge another.
std::string EscapeControlCharacters(const std::string& text);

TServerLogRecord PackLogRecord(const TLogRecord& record);
TLogRecord UnpackLogRecord(const TServerLogRecord& packed);
