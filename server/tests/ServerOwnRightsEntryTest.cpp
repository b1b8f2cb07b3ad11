// Request 990 on the main port answers with the user's own entry on a database: the mask stored
// under his name, whatever a pattern or the admin flag would let him do there.
#include <gtest/gtest.h>

#include "server/tests/ServerFixture.h"

using namespace servertest;

namespace {

class ServerOwnRightsEntryTest : public ServerFixture {};

TEST_F(ServerOwnRightsEntryTest, OnlyAnEntryUnderTheUsersNameIsAnswered) {
  ASSERT_TRUE(server->GetConfiguration().AddUser("Clerk", "pw", false, ""));
  ASSERT_TRUE(server->GetConfiguration().AddDatabaseUser("Main", "Cl*", 1));
  ASSERT_TRUE(server->GetConfiguration().ModifyDatabaseUser("Main", "Reader", 0x6));
  struct TCase {
    const char* User;
    const char* Password;
    int Result;
    uint32_t Rights;
  };
  const TCase cases[] = {
      {"Admin", DefaultAdminPassword, VARURU_REMOTENODBUSER, 0},  // all rights, but no entry
      {"Clerk", "pw", VARURU_REMOTENODBUSER, 0},                  // only a pattern matches
      {"Reader", "secret", 0, 0x6},                               // an entry without the open right
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.User);
    TRawClient client = Raw();
    ASSERT_EQ(client.Connect(), 0);
    ASSERT_EQ(client.Login(c.User, c.Password), 0);
    const int code = client.Call(990, [&](TMessageWriter& w) {
      w.WriteText("main");
      w.WriteText(c.User);
    });
    EXPECT_EQ(code, c.Result);
    if (code == 0) {
      EXPECT_EQ(client.Reader.ReadU32(), c.Rights);
    }
  }
}

}  // namespace
