// Request 1251: a procedure of the host program runs on the caller's session under the name
// user "_" session id, reports its progress to the client as callback 7 (whose abort answer it
// sees), and the parameter list comes back as it left it; unknown and forbidden procedures and
// malformed lists are refused while the connection goes on.
#include <optional>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "server/ServerProcedure.h"
#include "server/tests/ServerFixture.h"

using namespace servertest;

namespace {

// The host's procedure: doubles its integer parameter, appends "!" to its BLOB parameter and
// reports one step of progress, keeping what it was given and told.
struct TProcedureHost {
  std::string SessionName;
  std::string Procedure;
  bool InProcedure = false;
  bool Aborted = false;
  void Run(TDataSession* session, const std::string& sessionName, const std::string& procedure, void* list) {
    SessionName = sessionName;
    Procedure = procedure;
    InProcedure = session->GetInProcedure();
    auto* params = static_cast<TServerProcedureParams*>(list);
    for (size_t i = 0; i < params->Definitions.size(); ++i) {
      uint8_t* slot = params->Values.data() + params->Definitions[i].Offset;
      if (params->Definitions[i].DataType == dtInteger) PutI32(slot + 1, GetI32(slot + 1) * 2);
    }
    if (!params->Blobs.empty()) params->Blobs[0] += "!";
    bool abort = false;
    if (session->OnRemoteProcedureProgress) session->OnRemoteProcedureProgress("Counting", 50, abort);
    Aborted = abort;
  }
};

void WriteDefinition(TMessageWriter& w, const char* name, uint8_t type) {
  TFieldDefinition def;
  def.Name = name;
  def.DataType = type;
  uint8_t image[768];
  def.SaveImage(image);
  w.Write(image, sizeof image);
}

// An integer parameter n and a BLOB parameter holding blob.
void WriteParams(TMessageWriter& w, int32_t n, const std::string& blob) {
  w.WriteU16(2);
  WriteDefinition(w, "N", dtInteger);
  WriteDefinition(w, "B", dtBlob);
  uint8_t value[5] = {1};
  PutI32(value + 1, n);
  w.Write(value, sizeof value);
  uint8_t slot[9] = {1};
  PutU32(slot + 1, static_cast<uint32_t>(blob.size()));
  w.Write(slot, sizeof slot);
  w.WriteText(blob);
}

class ServerProcedureTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    engine.OnServerProcedure = TServerProcedureEvent::Of<&TProcedureHost::Run>(&host);
    ASSERT_TRUE(server->GetConfiguration().AddProcedure("Tally", ""));
    ASSERT_TRUE(server->GetConfiguration().AddProcedure("Secret", ""));
    ASSERT_TRUE(server->GetConfiguration().AddProcedureUser("Tally", "Reader", 1));
    client.emplace(&clientEngine, server->GetMainPort());
    ASSERT_EQ(client->Connect(), 0);
    ASSERT_EQ(client->Login("Reader", "secret"), 0);
  }
  void TearDown() override {
    engine.OnServerProcedure = {};
    ServerFixture::TearDown();
  }
  int Run(const std::string& name, const std::function<void(TMessageWriter&)>& params) {
    return client->Call(REQUEST_PROCEDURE, [&](TMessageWriter& w) {
      w.WriteText(name);
      params(w);
    });
  }

  TProcedureHost host;
  std::optional<TRawClient> client;  // made once the server listens
};

}  // namespace

TEST_F(ServerProcedureTest, RunsWithProgressAndWritesTheListBack) {
  ASSERT_EQ(Run("tally", [](TMessageWriter& w) { WriteParams(w, 21, "abc"); }), VARURU_REMOTECALLBACK);
  EXPECT_EQ(client->Reader.ReadU16(), cbProcedureProgress);
  EXPECT_EQ(client->Reader.ReadText(), "Counting");
  EXPECT_EQ(client->Reader.ReadU16(), 50);
  EXPECT_FALSE(client->Reader.ReadBool());
  ASSERT_EQ(client->Call(REQUEST_CALLBACKRESPONSE, [](TMessageWriter& w) { w.WriteBool(true); }), 0);

  EXPECT_EQ(host.Procedure, "tally");
  EXPECT_EQ(host.SessionName, "Reader_" + std::to_string(client->SessionId));
  EXPECT_TRUE(host.InProcedure);
  EXPECT_TRUE(host.Aborted) << "the client's answer reaches the procedure";
  ASSERT_EQ(client->Reader.ReadU16(), 2);
  TFieldDefinition def;
  uint8_t image[768];
  ASSERT_EQ(client->Reader.Read(image, sizeof image), sizeof image);
  ASSERT_TRUE(def.LoadImage(image));
  EXPECT_EQ(def.Name, "N");
  ASSERT_EQ(client->Reader.Read(image, sizeof image), sizeof image);
  uint8_t value[5];
  ASSERT_EQ(client->Reader.Read(value, sizeof value), sizeof value);
  EXPECT_EQ(GetI32(value + 1), 42);
  uint8_t slot[9];
  ASSERT_EQ(client->Reader.Read(slot, sizeof slot), sizeof slot);
  EXPECT_EQ(GetU32(slot + 1), 4u);
  EXPECT_EQ(client->Reader.ReadText(), "abc!");
  EXPECT_TRUE(client->Reader.AtEnd());
}

TEST_F(ServerProcedureTest, RefusedProceduresAndListsLeaveTheConnection) {
  struct TCase {
    const char* Name;
    std::string Procedure;
    std::function<void(TMessageWriter&)> Params;
    int Code;
  };
  const TCase cases[] = {
      {"unknown procedure", "Nothing", [](TMessageWriter& w) { w.WriteU16(0); }, 11300},
      {"procedure the user may not run", "Secret", [](TMessageWriter& w) { w.WriteU16(0); }, 11300},
      {"more than 1023 parameters", "Tally", [](TMessageWriter& w) { w.WriteU16(1024); }, VARURU_UNCOMPRESS},
      {"a value narrower than its parameter", "Tally",
       [](TMessageWriter& w) {
         w.WriteU16(1);
         WriteDefinition(w, "N", dtInteger);
         w.WriteU16(7);
       },
       VARURU_UNCOMPRESS},
      {"BLOB bytes other than its length", "Tally",
       [](TMessageWriter& w) {
         w.WriteU16(1);
         WriteDefinition(w, "B", dtBlob);
         uint8_t slot[9] = {1, 200};
         w.Write(slot, sizeof slot);
         w.WriteText("short");
       },
       VARURU_UNCOMPRESS},
      {"the list missing", "Tally", [](TMessageWriter&) {}, VARURU_UNCOMPRESS},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Run(c.Procedure, c.Params), c.Code);
    EXPECT_EQ(host.Procedure, "") << "nothing ran";
  }
  std::array<std::string, 8> context;  // the arguments 2 to 9
  ASSERT_EQ(Run("Secret", [](TMessageWriter& w) { w.WriteU16(0); }), 11300);
  for (std::string& text : context) text = client->Reader.ReadText();
  EXPECT_EQ(context[6], "Secret") << "the procedure is context string 8";
  // An empty list runs, and comes back empty.
  ASSERT_EQ(Run("Tally", [](TMessageWriter& w) { w.WriteU16(0); }), VARURU_REMOTECALLBACK);
  ASSERT_EQ(client->Call(REQUEST_CALLBACKRESPONSE, [](TMessageWriter& w) { w.WriteBool(false); }), 0);
  EXPECT_EQ(client->Reader.ReadU16(), 0);
  EXPECT_FALSE(host.Aborted);
}

// A procedure waiting for its client's answer holds up no one else: another client connects,
// logs in and leaves meanwhile, and the procedure then finishes with the answer.
TEST_F(ServerProcedureTest, OtherClientsComeAndGoWhileAProcedureWaits) {
  ASSERT_EQ(Run("Tally", [](TMessageWriter& w) { w.WriteU16(0); }), VARURU_REMOTECALLBACK);
  {
    TRawClient other = Raw();
    EXPECT_EQ(other.Connect(40500, "HOST5678"), 0);
    EXPECT_EQ(other.Login("Reader", "secret"), 0);
  }
  ASSERT_EQ(client->Call(REQUEST_CALLBACKRESPONSE, [](TMessageWriter& w) { w.WriteBool(true); }), 0);
  EXPECT_EQ(client->Reader.ReadU16(), 0);
  EXPECT_TRUE(host.Aborted);
}
