// TCP sockets (IPv4): the connection of a remote session to its database server, and the
// listening side for the server and for test peers.
//
// Every call is bounded in time where it can wait: connecting, accepting and waiting for data
// take a time-out in milliseconds; Send moves what the kernel takes, waiting only when it takes
// nothing at once; Receive moves what the kernel has, after a wait said it may. Failures return false (or -1) and set the calling thread's last
// socket error to one of the socket numbers of Errors.h (WSAETIMEDOUT for a time-out of
// Connect, WSAHOST_NOT_FOUND for a name that does not resolve).
//
// Answers come quickly: a request's reply, or the next request right after a reply, usually
// follows within a few tens of microseconds, and on a virtual machine a blocking wait (the sleep,
// the wake-up, the peer's wake-up call inside its send) costs more than that. ReceiveWithin
// therefore tries the receive again for a bounded spin before it blocks in poll. The spin adapts
// to the connection: after several spins in a row that the answer missed (an idle connection,
// a slow peer, a machine too busy to run the peer at once) the socket stops spinning until an
// answer comes quickly again. Where this process may use one processor only it never spins:
// the peer needs that processor to answer.
//
// Descriptors are opened with SOCK_CLOEXEC; sends never raise SIGPIPE (MSG_NOSIGNAL); connected
// sockets have TCP_NODELAY, since a request is one write followed by a wait for its reply.
//
// Threads: one thread uses a socket at a time, except Shutdown, which another thread may call to
// end a connection that the owning thread is waiting on; only the owning thread closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

// What a wait for data found.
enum class SocketWait {
  Ready,    // data, an end of data or an error is pending: Receive will not block
  Timeout,  // nothing within the time-out
  Failed,   // the wait itself failed (last socket error set)
};

class Socket {
 public:
  Socket() = default;
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Connects to host (a name or a dotted IPv4 address) at service (a port number in decimal or
  // a service name) within timeoutMs. Closes whatever the socket held first.
  bool Connect(const std::string& host, const std::string& service, uint32_t timeoutMs);
  // Binds to address (empty: every interface) and port (0: an ephemeral port) and listens.
  bool Listen(const std::string& address, uint16_t port, int backlog = 16);
  // Waits at most timeoutMs for a connection on a listening socket and hands it to client.
  bool Accept(Socket& client, uint32_t timeoutMs);

  // Waits at most timeoutMs (0 only tests) until Receive would not block.
  SocketWait WaitReadable(uint32_t timeoutMs);
  // True when the peer has closed its side or the connection has failed, without consuming
  // data: a pending end of data or error with no bytes before it. A connection with unread data
  // counts as open.
  bool PeerClosed();

  // Sends up to count bytes; returns the number the kernel took (may be fewer, 0 when it takes
  // none within timeoutMs), or -1 on failure.
  int64_t Send(const void* data, size_t count, uint32_t timeoutMs);
  // Receives up to count bytes of what is pending: the number read, 0 at the end of data, -1 on
  // failure (WSAEWOULDBLOCK when nothing is pending: sockets never block, wait first).
  int64_t Receive(void* data, size_t count);
  // Receives up to count bytes of what arrives within timeoutMs: a receive first, then (see
  // above) a bounded spin, then a wait. The number read, 0 at the end of data, -1 on failure
  // (WSAETIMEDOUT when nothing came in time).
  int64_t ReceiveWithin(void* data, size_t count, uint32_t timeoutMs);
  // Sends all count bytes, each wait bounded by timeoutMs; false on failure or time-out.
  bool SendAll(const void* data, size_t count, uint32_t timeoutMs);
  // Receives exactly count bytes, each wait bounded by timeoutMs: TCP may hand a message over in
  // any number of pieces. False on failure, end of data or time-out.
  bool ReceiveAll(void* data, size_t count, uint32_t timeoutMs);

  // Ends both directions; a thread waiting on the socket wakes up. The descriptor stays open.
  void Shutdown();
  void Close();

  bool IsOpen() const { return Handle >= 0; }
  // Dotted address of the peer, empty when unknown.
  std::string PeerAddress() const;
  // Dotted address of this end (of a connection: the address the peer reached), empty when
  // unknown.
  std::string LocalAddress() const;
  // Port the socket is bound to (a listening socket's ephemeral port), 0 when unknown.
  uint16_t LocalPort() const;

 private:
  explicit Socket(int handle) : Handle(handle) {}
  bool WaitFor(short events, uint32_t timeoutMs);  // poll; false with the last error set
  // Adapts SpinCredit to one wait: how long the answer took, how long the wait might spin.
  void NoteAnswer(uint64_t waitedMicros, uint64_t spunMicros);

  static constexpr uint8_t MaxSpinCredit = 4;  // missed spins in a row before spinning stops
  static constexpr uint8_t ResumeSpins = 2;    // without spinning, an answer within 2 spins' time
                                               // starts the spin again

  int Handle = -1;                      // the descriptor, -1 when closed
  uint8_t SpinCredit = MaxSpinCredit;   // ReceiveWithin spins while this is above 0
};

}  // namespace os
