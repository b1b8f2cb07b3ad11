// Request 1251: a procedure of the host program run on the session's engine session. The
// procedure must be one the configuration names and the user may run (bit 0 of the user's
// rights on it), else 11300; its parameters are read as a statement's (at most 1023, each
// definition checked, slots laid out here); its progress goes to the client as callback 7.
#include <string>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "server/DataServer.h"
#include "server/ServerProcedure.h"
#include "server/ServerRequests.h"
#include "server/ServerSession.h"

namespace {

constexpr uint16_t ProcedureNotFound = 11300;
constexpr uint32_t RightRun = 1;

}  // namespace

void TServerThread::HandleProcedure() {
  const std::string name = Request().ReadText();
  TServerSession* session = MainSession();
  std::string description;
  if (!Server->GetConfiguration().GetProcedure(name, description) ||
      (Server->GetConfiguration().GetProcedureRights(session->UserName, name) & RightRun) == 0)
    RaiseError(Engine, ProcedureNotFound, {}, {}, {}, {}, {}, {}, {}, name);
  TServerProcedureParams params;
  ReadStatementParams(params.Definitions, params.Values, params.Blobs);
  const std::string sessionName = session->UserName + "_" + std::to_string(session->GetSessionId());
  uint32_t count = 0;
  uint16_t code = 0;
  {
    // Procedures run one at a time, as the host's handler expects, but outside the session
    // hooks' lock: one that waits for its client (its progress answer) must not hold up the
    // connects, logins and disconnects of other clients.
    std::lock_guard<std::mutex> guard(Server->ProcedureLock);
    Engine->DoServerProcedure(session->GetEngineSession(), sessionName, name, &params, count, code);
  }
  BeginReply();
  Reply().WriteU16(static_cast<uint16_t>(params.Definitions.size()));
  uint8_t image[768];
  for (const TFieldDefinition& def : params.Definitions) {
    def.SaveImage(image);
    Reply().Write(image, sizeof image);
  }
  size_t blob = 0;
  for (const TFieldDefinition& def : params.Definitions) {
    const uint8_t* slot = params.Values.data() + def.Offset;
    if (def.DataType != dtBlob) {
      Reply().Write(slot, size_t{def.DataSize} + 1);
      continue;
    }
    // The descriptor's address is the server's own: the length and bytes go from the list.
    const std::string& bytes = params.Blobs[blob++];
    uint8_t wire[9] = {slot[0]};
    const bool hasValue = slot[0] != 0;
    PutU32(wire + 1, hasValue ? static_cast<uint32_t>(bytes.size()) : 0);
    Reply().Write(wire, sizeof wire);
    Reply().Write(bytes.data(), hasValue ? bytes.size() : 0);
  }
  FinishReply();
}
