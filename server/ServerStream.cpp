/*
 * Implements the connection's byte streams over a socket and over memory, with one shared way of
 * reporting an end of data, a failure and a time-out. The socket stream forwards to its os::Socket
 * and translates the results. The memory stream keeps two buffers and three end flags under one
 * mutex; each change that a waiter may be waiting for notifies the shared condition variable. Its
 * timed receive is the base version, a wait followed by a receive.
 */
#include "server/ServerStream.h"

#include <algorithm>
#include <chrono>

#include "engine/core/StringRoutines.h"
#include "platform/os/Errors.h"

int64_t TServerStream::ReceiveWithin(void* data, size_t count, uint32_t timeoutMs) {
  // A pending end of data also counts as Ready, so it reaches the caller as Receive's 0, distinct
  // from TimedOut (-2) and failure (-1).
  switch (WaitReadable(timeoutMs)) {
    case TStreamWait::Ready: return Receive(data, count);
    case TStreamWait::Timeout: return TimedOut;
    default: return -1;
  }
}

// ---- TSocketStream -------------------------------------------------------------------------

TStreamWait TSocketStream::WaitReadable(uint32_t timeoutMs) {
  if (!Socket.IsOpen()) return TStreamWait::Failed;
  switch (Socket.WaitReadable(timeoutMs)) {
    case os::SocketWait::Ready: return TStreamWait::Ready;
    case os::SocketWait::Timeout: return TStreamWait::Timeout;
    default: return TStreamWait::Failed;
  }
}

int64_t TSocketStream::Receive(void* data, size_t count) {
  if (!Socket.IsOpen()) return -1;
  return Socket.Receive(data, count);
}

int64_t TSocketStream::ReceiveWithin(void* data, size_t count, uint32_t timeoutMs) {
  if (!Socket.IsOpen()) return -1;
  const int64_t n = Socket.ReceiveWithin(data, count, timeoutMs);
  // The error code is read straight after the failed call, before another socket call can replace
  // it.
  if (n < 0 && os::LastSocketError() == os::WSAETIMEDOUT) return TimedOut;
  return n;
}

bool TSocketStream::SendAll(const void* data, size_t count, uint32_t timeoutMs) {
  return Socket.IsOpen() && Socket.SendAll(data, count, timeoutMs);
}

std::string TSocketStream::PeerAddress() const { return ToShortString(Socket.PeerAddress()); }

std::string TSocketStream::LocalAddress() const { return ToShortString(Socket.LocalAddress()); }

// ---- TMemoryByteStream -------------------------------------------------------------------------

void TMemoryByteStream::Feed(const void* data, size_t count) {
  std::lock_guard<std::mutex> guard(Mutex);
  // Bytes fed after EndInput, Shutdown or Close are dropped, so an end of data, once reported,
  // stays final.
  if (InputEnded) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  Input.insert(Input.end(), bytes, bytes + count);
  Changed.notify_all();
}

void TMemoryByteStream::EndInput() {
  std::lock_guard<std::mutex> guard(Mutex);
  InputEnded = true;
  Changed.notify_all();
}

std::vector<uint8_t> TMemoryByteStream::TakeOutput() {
  std::lock_guard<std::mutex> guard(Mutex);
  std::vector<uint8_t> taken;
  taken.swap(Output);
  return taken;
}

bool TMemoryByteStream::WaitOutput(size_t count, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(Mutex);
  // Close ends the wait early, hence the second size check: with 4 bytes written and 10 wanted, a
  // Close gives false at once. Shutdown alone does not end it.
  return Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                          [&] { return Output.size() >= count || Closed; }) &&
         Output.size() >= count;
}

bool TMemoryByteStream::WaitClosed(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(Mutex);
  return Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return Closed; });
}

TStreamWait TMemoryByteStream::WaitReadable(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(Mutex);
  if (Closed) return TStreamWait::Failed;
  const bool ready = Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                      [&] { return !Input.empty() || InputEnded || Closed; });
  // Checked again because the wait releases the mutex, and Close may have run meanwhile.
  if (Closed) return TStreamWait::Failed;
  return ready ? TStreamWait::Ready : TStreamWait::Timeout;
}

int64_t TMemoryByteStream::Receive(void* data, size_t count) {
  std::lock_guard<std::mutex> guard(Mutex);
  if (Closed) return -1;
  // Never waits: with nothing fed it returns 0, which reads as the end of data, so WaitReadable
  // must come first.
  const size_t n = std::min(count, Input.size());
  std::copy_n(Input.begin(), n, static_cast<uint8_t*>(data));
  Input.erase(Input.begin(), Input.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<int64_t>(n);
}

bool TMemoryByteStream::SendAll(const void* data, size_t count, uint32_t) {
  std::lock_guard<std::mutex> guard(Mutex);
  if (Closed || ShutDown) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  Output.insert(Output.end(), bytes, bytes + count);
  Changed.notify_all();
  return true;
}

void TMemoryByteStream::Shutdown() {
  std::lock_guard<std::mutex> guard(Mutex);
  // Input already fed stays readable; Receive gives 0 only after it is used up.
  InputEnded = true;
  ShutDown = true;
  Changed.notify_all();
}

void TMemoryByteStream::Close() {
  std::lock_guard<std::mutex> guard(Mutex);
  // Unlike Shutdown, this makes unread input unreachable, while Output can still be taken.
  Closed = true;
  InputEnded = true;
  Changed.notify_all();
}

bool TMemoryByteStream::IsOpen() const {
  std::lock_guard<std::mutex> guard(Mutex);
  return !Closed;
}
