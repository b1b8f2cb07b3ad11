#include "platform/os/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/os/Clock.h"
#include "platform/os/Errors.h"

namespace os {

namespace {

bool SocketFail(int error) {
  SetLastSocketError(SocketErrorFromErrno(error));
  return false;
}

// Every socket of ours is non-blocking: waits happen in poll, with their time-out.
int NewSocket() {
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (handle < 0) SocketFail(errno);
  return handle;
}

void SetNoDelay(int handle) {
  const int one = 1;
  ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // a missing option only costs speed
}

// poll for events within timeoutMs, restarted after a signal with the time that is left.
int PollFor(int handle, short events, uint32_t timeoutMs, short& revents) {
  const uint32_t start = TickCount();
  for (;;) {
    const uint32_t elapsed = ElapsedTicks(start, TickCount());
    const uint32_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
    pollfd entry{handle, events, 0};
    const int n = ::poll(&entry, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    revents = entry.revents;
    return n;
  }
}

// Microseconds on the monotonic clock (read without a system call).
uint64_t MonotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// The spin before a blocking wait. Measured on loopback with batches of 100 rows: the reply or
// the next request nearly always comes within 50 microseconds when it comes quickly at all;
// 25 and 100 gave the same times. None where this process may use one processor only.
uint32_t SpinMicros() {
  static const uint32_t micros = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1 ? 50u : 0u;
  }();
  return micros;
}

// Between two tries of the spin: a pause, and every second time a yield. The scheduler puts a
// woken thread near the thread that woke it, so a peer that had blocked may be waiting for this
// very processor: the yield lets it answer now rather than after the spin. Pauses in between
// keep the tries frequent, since a yield is a system call.
void SpinBreath(unsigned tries) {
  if (tries % 2 == 1) {
    ::sched_yield();
    return;
  }
  for (int i = 0; i < 8; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
}

}  // namespace

Socket::Socket(Socket&& other) noexcept
    : Handle(std::exchange(other.Handle, -1)),
      SpinCredit(std::exchange(other.SpinCredit, MaxSpinCredit)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    Handle = std::exchange(other.Handle, -1);
    SpinCredit = std::exchange(other.SpinCredit, MaxSpinCredit);
  }
  return *this;
}

bool Socket::WaitFor(short events, uint32_t timeoutMs) {
  short revents = 0;
  const int n = PollFor(Handle, events, timeoutMs, revents);
  if (n < 0) return SocketFail(errno);
  if (n == 0) {
    SetLastSocketError(WSAETIMEDOUT);
    return false;
  }
  return true;
}

bool Socket::Connect(const std::string& host, const std::string& service, uint32_t timeoutMs) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    SetLastSocketError(WSAHOST_NOT_FOUND);
    return false;
  }
  bool connected = false;
  for (addrinfo* entry = found; entry != nullptr && !connected; entry = entry->ai_next) {
    const int handle = NewSocket();
    if (handle < 0) break;
    Handle = handle;
    if (::connect(handle, entry->ai_addr, entry->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      int error = 0;
      socklen_t length = sizeof error;
      if (WaitFor(POLLOUT, timeoutMs) && ::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) == 0) {
        if (error == 0) connected = true;
        else SocketFail(error);
      }
    } else {
      SocketFail(errno);
    }
    if (!connected) Close();
  }
  ::freeaddrinfo(found);
  if (connected) SetNoDelay(Handle);
  return connected;
}

bool Socket::Listen(const std::string& address, uint16_t port, int backlog) {
  Close();
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  if (address.empty()) {
    bound.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) {
    SetLastSocketError(WSAEADDRNOTAVAIL);
    return false;
  }
  const int handle = NewSocket();
  if (handle < 0) return false;
  Handle = handle;
  const int one = 1;
  ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 || ::listen(handle, backlog) != 0) {
    const int error = errno;
    Close();
    return SocketFail(error);
  }
  return true;
}

bool Socket::Accept(Socket& client, uint32_t timeoutMs) {
  if (!WaitFor(POLLIN, timeoutMs)) return false;
  const int handle = ::accept4(Handle, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (handle < 0) return SocketFail(errno);
  SetNoDelay(handle);
  client = Socket(handle);
  return true;
}

SocketWait Socket::WaitReadable(uint32_t timeoutMs) {
  short revents = 0;
  const int n = PollFor(Handle, POLLIN, timeoutMs, revents);
  if (n < 0) {
    SocketFail(errno);
    return SocketWait::Failed;
  }
  return n == 0 ? SocketWait::Timeout : SocketWait::Ready;
}

bool Socket::PeerClosed() {
  if (Handle < 0) return true;
  short revents = 0;
  if (PollFor(Handle, POLLIN, 0, revents) <= 0) return false;
  if (revents & (POLLERR | POLLNVAL)) return true;
  uint8_t byte = 0;
  const ssize_t n = ::recv(Handle, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int64_t Socket::Send(const void* data, size_t count, uint32_t timeoutMs) {
  if (count == 0) return 0;
  // The send buffer nearly always has room: the wait comes only when the kernel took nothing.
  for (bool waited = false;;) {
    const ssize_t n = ::send(Handle, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SocketFail(errno);
      return -1;
    }
    if (waited) return 0;
    if (!WaitFor(POLLOUT, timeoutMs)) return LastSocketError() == WSAETIMEDOUT ? 0 : -1;
    waited = true;
  }
}

int64_t Socket::Receive(void* data, size_t count) {
  for (;;) {
    const ssize_t n = ::recv(Handle, data, count, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    SocketFail(errno);
    return -1;
  }
}

int64_t Socket::ReceiveWithin(void* data, size_t count, uint32_t timeoutMs) {
  const uint64_t spinMicros = SpinCredit > 0 ? std::min<uint64_t>(SpinMicros(), uint64_t{timeoutMs} * 1000) : 0;
  uint64_t started = 0;  // the first miss; an answer that is there at once costs no clock read
  for (unsigned tries = 0;; ++tries) {
    const ssize_t n = ::recv(Handle, data, count, MSG_DONTWAIT);
    if (n >= 0) {
      NoteAnswer(started == 0 ? 0 : MonotonicMicros() - started, spinMicros);
      return n;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      SocketFail(error);
      return -1;
    }
    const uint64_t now = MonotonicMicros();
    if (started == 0) started = now;
    const uint64_t waited = now - started;
    if (waited < spinMicros) {
      SpinBreath(tries);
      continue;
    }
    // Nothing within the spin: the usual wait, for what is left of the time-out.
    const uint64_t timeoutMicros = uint64_t{timeoutMs} * 1000;
    const uint64_t left = waited >= timeoutMicros ? 0 : timeoutMicros - waited;
    if (left == 0) {
      NoteAnswer(UINT64_MAX, spinMicros);  // none at all: as slow as an answer can be
      SetLastSocketError(WSAETIMEDOUT);
      return -1;
    }
    if (!WaitFor(POLLIN, static_cast<uint32_t>((left + 999) / 1000))) {
      if (LastSocketError() == WSAETIMEDOUT) NoteAnswer(UINT64_MAX, spinMicros);
      return -1;
    }
  }
}

void Socket::NoteAnswer(uint64_t waitedMicros, uint64_t spunMicros) {
  // While it spins, an answer within the spin earns the whole credit back and one that missed
  // it costs a unit: an idle connection, a peer that takes longer (a compressed batch) or a
  // machine too busy to run the peer soon stops the spinning. Once stopped, an answer within two
  // spins' time starts it again: that time includes this thread's wake-up and, when the peer
  // has stopped spinning too, the peer's, which the spin of both ends will save.
  if (SpinCredit > 0) {
    if (waitedMicros <= spunMicros) SpinCredit = MaxSpinCredit;
    else --SpinCredit;
  } else if (waitedMicros <= ResumeSpins * uint64_t{SpinMicros()}) {
    SpinCredit = MaxSpinCredit;
  }
}

bool Socket::SendAll(const void* data, size_t count, uint32_t timeoutMs) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  while (sent < count) {
    const int64_t n = Send(bytes + sent, count - sent, timeoutMs);
    if (n < 0) return false;
    if (n == 0) {
      SetLastSocketError(WSAETIMEDOUT);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool Socket::ReceiveAll(void* data, size_t count, uint32_t timeoutMs) {
  auto* bytes = static_cast<uint8_t*>(data);
  size_t received = 0;
  while (received < count) {
    if (!WaitFor(POLLIN, timeoutMs)) return false;
    const int64_t n = Receive(bytes + received, count - received);
    if (n < 0) {
      if (LastSocketError() == WSAEWOULDBLOCK) continue;  // woken without data; wait again
      return false;
    }
    if (n == 0) {
      SetLastSocketError(WSAECONNRESET);
      return false;
    }
    received += static_cast<size_t>(n);
  }
  return true;
}

void Socket::Shutdown() {
  if (Handle >= 0) ::shutdown(Handle, SHUT_RDWR);
}

void Socket::Close() {
  if (Handle >= 0) {
    ::close(Handle);
    Handle = -1;
  }
}

namespace {
// The dotted address of one end of the socket: getpeername's or getsockname's.
std::string EndAddress(int handle, int (*query)(int, sockaddr*, socklen_t*)) {
  sockaddr_in end{};
  socklen_t length = sizeof end;
  if (handle < 0 || query(handle, reinterpret_cast<sockaddr*>(&end), &length) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &end.sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}
}  // namespace

std::string Socket::PeerAddress() const { return EndAddress(Handle, ::getpeername); }

std::string Socket::LocalAddress() const { return EndAddress(Handle, ::getsockname); }

uint16_t Socket::LocalPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (Handle < 0 || ::getsockname(Handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

}  // namespace os
