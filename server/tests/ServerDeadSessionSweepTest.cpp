// The dead-session sweep by count: the first dead sessions in list order (the oldest) stay, up
// to MaxDeadSessions, and later ones go; with no expiry, age alone removes none.
#include <gtest/gtest.h>

#include "server/tests/ServerFixture.h"

using namespace servertest;

namespace {

class ServerDeadSessionSweepTest : public ServerFixture {};

std::vector<uint32_t> SessionIds(TDataServer& server) {
  std::vector<uint32_t> ids;
  for (int n = 1;; ++n) {
    uint32_t id = 0;
    double created = 0, lastAttach = 0;
    std::string user, address, lastAddress;
    bool encrypted = false;
    if (!server.GetSessionInfo(n, id, created, lastAttach, user, address, encrypted, lastAddress)) return ids;
    ids.push_back(id);
  }
}

TEST_F(ServerDeadSessionSweepTest, TheOldestStayUpToTheCount) {
  TConfigSettings s = server->GetConfiguration().GetConfig();
  s.MaxDeadSessions = 2;
  s.DeadSessionExpiry = 0;
  server->GetConfiguration().ModifyConfig(s);
  std::vector<uint32_t> dead;
  for (int i = 0; i < 3; ++i) {
    TRawClient c = Raw();
    ASSERT_EQ(c.Connect(), 0);
    ASSERT_EQ(c.Login("Reader", "secret"), 0);
    dead.push_back(c.SessionId);
    c.Socket.Close();
    ASSERT_TRUE(WaitUntil([&] { return server->GetConnectedSessionCount() == 0; }));
  }
  // A live session after them is no dead one and stays.
  TRawClient live = Raw();
  ASSERT_EQ(live.Connect(), 0);
  ASSERT_EQ(live.Login("Reader", "secret"), 0);
  ASSERT_EQ(SessionIds(*server), (std::vector<uint32_t>{dead[0], dead[1], dead[2], live.SessionId}));

  server->SweepDeadSessions();
  EXPECT_EQ(SessionIds(*server), (std::vector<uint32_t>{dead[0], dead[1], live.SessionId}));
  const TLogRecord removed = log.Find("Dead session removed");
  EXPECT_EQ(removed.Category, lcWarning);
  EXPECT_EQ(removed.SessionId, dead[2]);
  EXPECT_EQ(removed.UserName, "Reader");
  EXPECT_EQ(removed.Address, "127.0.0.1");

  // At the count, with no expiry, a later sweep keeps them all.
  server->SweepDeadSessions();
  EXPECT_EQ(SessionIds(*server), (std::vector<uint32_t>{dead[0], dead[1], live.SessionId}));
}

}  // namespace
