// The class library's root exception classes.
#pragma once

#include <exception>
#include <string>

// Root of every exception the system raises; carries the message text (code page 932).
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }

  std::string Message;
};

// Misuse of a data set or a database component ("Missing table name", ...); the engine's
// own error class descends from it.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// A text that does not convert to a number, date or time, or a date or time that cannot be
// encoded ("'%s' is not a valid date", "Invalid argument to date encode").
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A file of the run-time library's file routines that could not be opened, read or written
// ("I/O error 2"); ErrorCode is the operating system's error number.
class EInOutError : public Exception {
 public:
  EInOutError(std::string message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}

  int ErrorCode;
};
