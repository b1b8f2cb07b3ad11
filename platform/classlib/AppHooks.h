// The application object's exception handling as the layers below the screen reach it. The
// data-set layer and the program hand an exception they cannot let escape (one raised inside
// an event of the message loop, say) to the application object; the screen's application
// installs the handler that shows it, and without one the message goes to standard error.
//
// Also the silent exception: EAbort, raised by Abort to leave an operation quietly; the
// application's handler ignores it.
#pragma once

#include <exception>

#include "platform/classlib/Method.h"
#include "platform/classlib/SysUtils.h"
#include "platform/classlib/System.h"

// Leaves an operation without a message ("Operation aborted").
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// Raises EAbort.
[[noreturn]] void Abort();

// The handler the screen's application object installs: shows the exception (the sender is the
// object that reported it, may be nullptr).
using TExceptionEvent = TMethod<void(TObject* sender, const std::exception& error)>;

// Installs the handler (an unassigned one restores the default); returns the previous one.
// Installed at start-up, before other threads run.
TExceptionEvent SetApplicationExceptionHandler(TExceptionEvent handler);

// Hands the exception being handled (call it inside a catch block; elsewhere it does nothing)
// to the handler: EAbort is ignored; an exception derived from std::exception goes to the
// handler, or without one (or when the handler raises) its message goes to standard error;
// anything else is reported there as an exception of an unknown kind. Nothing escapes.
void ApplicationHandleException(TObject* sender);
