// The byte stream a connection thread reads requests from and writes replies to. The server
// serves a TCP socket through it; tests and the fuzz target serve memory, so the framing and the
// handlers run the same code on both.
//
// Threads: the connection thread alone reads, writes and closes; any thread may call Shutdown
// to end a connection that its thread is waiting on (the thread wakes, sees the end of data and
// closes the stream itself).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/Socket.h"

enum class TStreamWait {
  Ready,    // data, an end of data or an error is pending: Receive will not block
  Timeout,  // nothing within the time-out
  Failed,   // the stream is closed or broken
};

class TServerStream {
 public:
  TServerStream() = default;
  virtual ~TServerStream() = default;
  TServerStream(const TServerStream&) = delete;
  TServerStream& operator=(const TServerStream&) = delete;

  // Waits at most timeoutMs until Receive would not block.
  virtual TStreamWait WaitReadable(uint32_t timeoutMs) = 0;
  // Up to count pending bytes: the number read, 0 at the end of data, -1 on failure.
  virtual int64_t Receive(void* data, size_t count) = 0;
  // Up to count bytes of what arrives within timeoutMs: the number read, 0 at the end of data,
  // -1 on failure, TimedOut when nothing came in time. A socket takes bytes that are already
  // there without a wait, and spins briefly before it waits (os::Socket::ReceiveWithin).
  static constexpr int64_t TimedOut = -2;
  virtual int64_t ReceiveWithin(void* data, size_t count, uint32_t timeoutMs);
  // All count bytes, each wait bounded by timeoutMs; false on failure or time-out.
  virtual bool SendAll(const void* data, size_t count, uint32_t timeoutMs) = 0;
  // Ends both directions; callable from any thread.
  virtual void Shutdown() = 0;
  // Releases the stream; only its connection thread calls it.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Dotted address of the peer (at most 255 bytes), empty when unknown.
  virtual std::string PeerAddress() const = 0;
  // Dotted address the peer reached this end at (at most 255 bytes), empty when unknown.
  virtual std::string LocalAddress() const { return {}; }
};

// A TCP connection accepted by a listener.
class TSocketStream final : public TServerStream {
 public:
  explicit TSocketStream(os::Socket socket) : Socket(std::move(socket)) {}
  TStreamWait WaitReadable(uint32_t timeoutMs) override;
  int64_t Receive(void* data, size_t count) override;
  int64_t ReceiveWithin(void* data, size_t count, uint32_t timeoutMs) override;
  bool SendAll(const void* data, size_t count, uint32_t timeoutMs) override;
  void Shutdown() override { Socket.Shutdown(); }
  void Close() override { Socket.Close(); }
  bool IsOpen() const override { return Socket.IsOpen(); }
  std::string PeerAddress() const override;
  std::string LocalAddress() const override;

 private:
  os::Socket Socket;  // the connection; closed by Close or with the stream
};

// A stream over memory: the test (or the fuzz target) feeds the bytes a client would send and
// reads what the server wrote. Feeding is done from any thread; everything is under Mutex.
class TMemoryByteStream final : public TServerStream {
 public:
  explicit TMemoryByteStream(std::string peerAddress = "127.0.0.1") : Address(std::move(peerAddress)) {}

  // The client's side.
  void Feed(const void* data, size_t count);
  // No more bytes will come: Receive answers 0 once the fed bytes are read.
  void EndInput();
  // Takes everything written so far.
  std::vector<uint8_t> TakeOutput();
  // Waits at most timeoutMs until at least count bytes were written or the stream ended; true
  // when they were.
  bool WaitOutput(size_t count, uint32_t timeoutMs);
  // Waits at most timeoutMs until the server side closed the stream; true when it did.
  bool WaitClosed(uint32_t timeoutMs);

  TStreamWait WaitReadable(uint32_t timeoutMs) override;
  int64_t Receive(void* data, size_t count) override;
  bool SendAll(const void* data, size_t count, uint32_t timeoutMs) override;
  void Shutdown() override;
  void Close() override;
  bool IsOpen() const override;
  std::string PeerAddress() const override { return Address; }

 private:
  mutable std::mutex Mutex;         // guards everything below
  std::condition_variable Changed;  // input fed, output written, or the stream ended
  std::deque<uint8_t> Input;        // fed and not yet received
  std::vector<uint8_t> Output;      // written and not yet taken
  bool InputEnded = false;          // EndInput or Shutdown was called
  bool ShutDown = false;            // Shutdown was called: writes fail too
  bool Closed = false;              // Close was called
  std::string Address;              // what PeerAddress answers
};

// A stream the caller keeps: forwards every call to target, which outlives the connection (a
// test or the fuzz target reads what the server wrote after the connection has ended).
class TBorrowedStream final : public TServerStream {
 public:
  explicit TBorrowedStream(TServerStream& target) : Target(target) {}
  TStreamWait WaitReadable(uint32_t timeoutMs) override { return Target.WaitReadable(timeoutMs); }
  int64_t Receive(void* data, size_t count) override { return Target.Receive(data, count); }
  int64_t ReceiveWithin(void* data, size_t count, uint32_t timeoutMs) override {
    return Target.ReceiveWithin(data, count, timeoutMs);
  }
  bool SendAll(const void* data, size_t count, uint32_t timeoutMs) override {
    return Target.SendAll(data, count, timeoutMs);
  }
  void Shutdown() override { Target.Shutdown(); }
  void Close() override { Target.Close(); }
  bool IsOpen() const override { return Target.IsOpen(); }
  std::string PeerAddress() const override { return Target.PeerAddress(); }
  std::string LocalAddress() const override { return Target.LocalAddress(); }

 private:
  TServerStream& Target;  // not owned
};
