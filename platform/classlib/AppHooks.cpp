/*
 * Keeps one process-wide exception handler behind a mutex and routes the exception in flight to
 * it. Reporting rethrows that exception to sort it by type, with standard error as the fallback.
 */
#include "platform/classlib/AppHooks.h"

#include <cstdio>
#include <mutex>

#include "platform/classlib/ClasslibMessages.h"

namespace {

std::mutex& HandlerLock() {
  static std::mutex lock;
  return lock;
}

TExceptionEvent& Handler() {
  static TExceptionEvent handler;
  return handler;
}

void ShowOnStderr(const char* message) { std::fprintf(stderr, "%s\n", message); }

}  // namespace

void Abort() { throw EAbort(SOperationAborted); }

TExceptionEvent SetApplicationExceptionHandler(TExceptionEvent handler) {
  std::lock_guard<std::mutex> guard(HandlerLock());
  TExceptionEvent previous = Handler();
  Handler() = handler;
  return previous;
}

void ApplicationHandleException(TObject* sender) {
  const std::exception_ptr current = std::current_exception();
  if (!current) return;  // not called from a handler: nothing to report
  TExceptionEvent handler;
  {
    // The handler is copied under the lock but called after its release, since a handler that
    // installs another one would otherwise deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> guard(HandlerLock());
    handler = Handler();
  }
  try {
    // EAbort is caught first; a later clause would report it.
    std::rethrow_exception(current);
  } catch (const EAbort&) {
    return;
  } catch (const std::exception& e) {
    if (!handler.Assigned()) {
      ShowOnStderr(e.what());
      return;
    }
    try {
      handler(sender, e);
    } catch (...) {
      // The handler failed to show it; the message must not be lost.
      ShowOnStderr(e.what());
    }
  } catch (...) {
    ShowOnStderr(SUnknownException);
  }
}
