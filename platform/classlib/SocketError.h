// ESocketError: a failure of the socket under a remote connection, raised by the layer that
// owns the connection with the socket error number (platform/os/Errors.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/SysUtils.h"

class ESocketError : public Exception {
 public:
  explicit ESocketError(uint32_t number) : Exception("Socket error: " + std::to_string(number)), ErrorCode(number) {}

  uint32_t ErrorCode;  // the socket error number
};
