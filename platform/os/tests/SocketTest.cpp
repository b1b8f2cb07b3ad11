#include "platform/os/Socket.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/Errors.h"

namespace {

// A connected pair on 127.0.0.1: the listener's accepted end and the client end.
struct SocketPair {
  SocketPair() {
    EXPECT_TRUE(listener.Listen("127.0.0.1", 0));
    port = listener.LocalPort();
    EXPECT_NE(port, 0);
    EXPECT_TRUE(client.Connect("127.0.0.1", std::to_string(port), 5000));
    EXPECT_TRUE(listener.Accept(server, 5000));
  }
  os::Socket listener, client, server;
  uint16_t port = 0;
};

TEST(SocketTest, ConnectSendReceiveAndPeerAddress) {
  SocketPair pair;
  EXPECT_EQ(pair.server.PeerAddress(), "127.0.0.1");
  EXPECT_EQ(pair.server.LocalAddress(), "127.0.0.1");
  EXPECT_EQ(os::Socket().LocalAddress(), "");
  const char text[] = "hello";
  ASSERT_TRUE(pair.client.SendAll(text, 5, 5000));
  char got[5] = {};
  ASSERT_TRUE(pair.server.ReceiveAll(got, 5, 5000));
  EXPECT_EQ(std::memcmp(got, text, 5), 0);
}

// TCP may deliver a message in pieces: ReceiveAll gathers them.
TEST(SocketTest, ReceiveAllGathersPieces) {
  SocketPair pair;
  std::thread writer([&] {
    for (uint8_t i = 0; i < 10; ++i) pair.client.SendAll(&i, 1, 5000);
  });
  uint8_t got[10] = {};
  EXPECT_TRUE(pair.server.ReceiveAll(got, 10, 5000));
  writer.join();
  for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(got[i], i);
}

TEST(SocketTest, TimeoutsAndEndOfData) {
  SocketPair pair;
  EXPECT_EQ(pair.server.WaitReadable(0), os::SocketWait::Timeout);
  EXPECT_FALSE(pair.server.PeerClosed());
  uint8_t byte = 0;
  EXPECT_FALSE(pair.server.ReceiveAll(&byte, 1, 10));
  EXPECT_EQ(os::LastSocketError(), os::WSAETIMEDOUT);
  EXPECT_EQ(pair.server.Receive(&byte, 1), -1);
  EXPECT_EQ(os::LastSocketError(), os::WSAEWOULDBLOCK);

  pair.client.Close();
  EXPECT_EQ(pair.server.WaitReadable(5000), os::SocketWait::Ready);
  EXPECT_TRUE(pair.server.PeerClosed());
  EXPECT_EQ(pair.server.Receive(&byte, 1), 0);
  EXPECT_FALSE(pair.server.ReceiveAll(&byte, 1, 5000));
}

TEST(SocketTest, SendToClosedPeerFailsWithoutSignal) {
  SocketPair pair;
  pair.server.Close();
  std::vector<uint8_t> data(1 << 16, 7);
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) failed = !pair.client.SendAll(data.data(), data.size(), 2000);
  EXPECT_TRUE(failed);
}

TEST(SocketTest, ShutdownWakesAWaitingReader) {
  SocketPair pair;
  std::thread other([&] { pair.server.Shutdown(); });
  EXPECT_EQ(pair.server.WaitReadable(10000), os::SocketWait::Ready);
  other.join();
  uint8_t byte = 0;
  EXPECT_EQ(pair.server.Receive(&byte, 1), 0);
}

// ReceiveWithin, whether the bytes are there at once, come during its spin or after it has
// given the spin up and waits: the same bytes, the same ends. In every other round, waits that
// time out come first and use the spin's credit up, so that round's wait does not spin.
TEST(SocketTest, ReceiveWithinTakesWhatArrivesAndEndsAsReceiveAllDoes) {
  SocketPair pair;
  uint8_t got[8] = {};
  // Nothing there and no time: at once, a time-out.
  EXPECT_EQ(pair.server.ReceiveWithin(got, sizeof got, 0), -1);
  EXPECT_EQ(os::LastSocketError(), os::WSAETIMEDOUT);

  // Bytes already there come at once, no more than asked for; the rest stays for the next call.
  const char text[] = "abcdefghij";
  ASSERT_TRUE(pair.client.SendAll(text, 10, 5000));
  int64_t n = 0;
  size_t total = 0;
  char all[10] = {};
  while (total < 10 && (n = pair.server.ReceiveWithin(all + total, std::min<size_t>(4, 10 - total), 5000)) > 0)
    total += static_cast<size_t>(n);
  EXPECT_EQ(total, 10u);
  EXPECT_EQ(std::memcmp(all, text, 10), 0);

  for (int round = 0; round < 40; ++round) {
    // Several short waits with nothing sent: each a time-out, none a failure.
    for (int i = 0; i < (round % 2 == 0 ? 6 : 0); ++i) {
      EXPECT_EQ(pair.server.ReceiveWithin(got, sizeof got, 1), -1);
      EXPECT_EQ(os::LastSocketError(), os::WSAETIMEDOUT);
    }
    // Then bytes sent by another thread while the receiver spins or waits.
    const uint8_t value = static_cast<uint8_t>(round);
    std::thread writer([&] { pair.client.SendAll(&value, 1, 5000); });
    n = pair.server.ReceiveWithin(got, sizeof got, 10000);
    writer.join();
    ASSERT_EQ(n, 1) << "round " << round;
    EXPECT_EQ(got[0], value);
  }

  // The peer's end of data: 0, also for a receiver that waits for it.
  std::thread closer([&] { pair.client.Close(); });
  EXPECT_EQ(pair.server.ReceiveWithin(got, sizeof got, 10000), 0);
  closer.join();
}

// Another thread's Shutdown ends a ReceiveWithin that waits, as it ends WaitReadable.
TEST(SocketTest, ShutdownEndsAReceiveWithin) {
  SocketPair pair;
  uint8_t byte = 0;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pair.server.ReceiveWithin(&byte, 1, 1), -1);
  std::thread other([&] { pair.server.Shutdown(); });
  EXPECT_EQ(pair.server.ReceiveWithin(&byte, 1, 10000), 0);
  other.join();
}

// Request and reply between two threads that share one processor: neither may hold it in a
// spin the other needs to answer. Run in a child process pinned to one processor, so that the
// pinning stays there; the child reports by its exit status.
TEST(SocketTest, AnExchangeOnOneProcessorGoesOn) {
  // The child alone holds the pipe's write end: it closes when the child ends, however it ends.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) _exit(2);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(3);
    os::Socket listener, client, server;
    if (!listener.Listen("127.0.0.1", 0) || !client.Connect("127.0.0.1", std::to_string(listener.LocalPort()), 5000) ||
        !listener.Accept(server, 5000))
      _exit(4);
    constexpr int Exchanges = 2000;
    std::thread answering([&] {
      uint8_t byte = 0;
      for (int i = 0; i < Exchanges; ++i)
        if (server.ReceiveWithin(&byte, 1, 10000) != 1 || !server.SendAll(&byte, 1, 10000)) return;
    });
    int done = 0;
    for (uint8_t byte = 0; done < Exchanges; ++done) {
      const uint8_t sent = static_cast<uint8_t>(done);
      if (!client.SendAll(&sent, 1, 10000) || client.ReceiveWithin(&byte, 1, 10000) != 1 || byte != sent) break;
    }
    client.Shutdown();
    answering.join();
    _exit(done == Exchanges ? 0 : 5);
  }
  // Bounded: each of the child's waits ends within ten seconds, and this wait within a minute.
  close(ends[1]);
  pollfd end{ends[0], POLLIN, 0};
  int ready = 0;
  do ready = poll(&end, 1, 60000);
  while (ready < 0 && errno == EINTR);
  close(ends[0]);
  int status = 0;
  if (ready == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the exchange on one processor did not end";
  }
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SocketTest, ConnectFailures) {
  os::Socket closedPort;
  ASSERT_TRUE(closedPort.Listen("127.0.0.1", 0));
  const std::string port = std::to_string(closedPort.LocalPort());
  closedPort.Close();  // nobody listens there any more
  os::Socket client;
  EXPECT_FALSE(client.Connect("127.0.0.1", port, 5000));
  EXPECT_EQ(os::LastSocketError(), os::WSAECONNREFUSED);
  EXPECT_FALSE(client.IsOpen());
  os::Socket listener;
  EXPECT_FALSE(listener.Listen("not an address", 0));
}

TEST(SocketTest, AcceptTimesOut) {
  os::Socket listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  os::Socket client;
  EXPECT_FALSE(listener.Accept(client, 10));
  EXPECT_EQ(os::LastSocketError(), os::WSAETIMEDOUT);
}

}  // namespace
