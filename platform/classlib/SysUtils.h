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
