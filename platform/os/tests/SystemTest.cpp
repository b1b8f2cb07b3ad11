#include "platform/os/System.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

TEST(SystemTest, ComputerNameIsTheShortHostNameInUpperCase) {
  const std::string name = os::ComputerName();
  ASSERT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string expected(host);
  expected = expected.substr(0, expected.find('.')).substr(0, 15);
  for (char& c : expected) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (!expected.empty()) {
    EXPECT_EQ(name, expected);
  }
}

TEST(SystemTest, ProcessAndThreadIds) {
  EXPECT_EQ(os::ProcessId(), static_cast<uint32_t>(getpid()));
  const uint32_t mine = os::ThreadId();
  EXPECT_EQ(mine, static_cast<uint32_t>(gettid()));
  uint32_t other = mine;
  std::thread t([&] { other = os::ThreadId(); });
  t.join();
  EXPECT_NE(other, mine);
}

// The id is kept once asked for; a forked child answers its own, not the parent's it
// inherited with the memory.
TEST(SystemTest, AForkedChildHasItsOwnProcessId) {
  const uint32_t parent = os::ProcessId();
  ASSERT_EQ(os::ProcessId(), parent);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uint32_t id = os::ProcessId();
    _exit(id == static_cast<uint32_t>(getpid()) && id != parent && os::ProcessId() == id ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(os::ProcessId(), parent);
}

// A child that has ended and been reaped is gone; this process and its parent are not.
TEST(SystemTest, ProcessIsGoneOnlyForAnEndedProcess) {
  EXPECT_FALSE(os::ProcessIsGone(os::ProcessId()));
  EXPECT_FALSE(os::ProcessIsGone(static_cast<uint32_t>(getppid())));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(os::ProcessIsGone(static_cast<uint32_t>(child)));
}

TEST(SystemTest, UserAndVersion) {
  const std::string real = os::UserName();
  EXPECT_FALSE(real.empty());
  // A name stood in (code page 932, any case) is answered as it is until taken back.
  os::SetUserName(std::string("taro\x8E\x52\x93\x63"));
  EXPECT_EQ(os::UserName(), "taro\x8E\x52\x93\x63");
  os::SetUserName(std::nullopt);
  EXPECT_EQ(os::UserName(), real);
  const os::OsVersion v = os::Version();
  EXPECT_EQ(v.major, 6u);
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.platformId, 2u);
}

}  // namespace
