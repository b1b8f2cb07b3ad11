// The tests' admin client: a remote session of the client engine pointed at an admin port
// (encrypted, as that port requires), sending every request through the session's one request
// routine; and the parameters of a request written as a list.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/RemoteMessage.h"
#include "server/AdminRequests.h"
#include "server/ServerConfig.h"
#include "server/ServerLog.h"

namespace servertest {

// A request's parameters in order: TParams().T("name").U8(1) ...
class TParams {
 public:
  TParams& T(std::string text) { return Add([text](TMessageWriter& w) { w.WriteText(text); }); }
  TParams& U8(uint8_t v) { return Add([v](TMessageWriter& w) { w.WriteU8(v); }); }
  TParams& U16(uint16_t v) { return Add([v](TMessageWriter& w) { w.WriteU16(v); }); }
  TParams& U32(uint32_t v) { return Add([v](TMessageWriter& w) { w.WriteU32(v); }); }
  TParams& F64(double v) { return Add([v](TMessageWriter& w) { w.WriteF64(v); }); }
  TParams& Bytes(std::vector<uint8_t> v) { return Add([v](TMessageWriter& w) { w.Write(v.data(), v.size()); }); }
  TParams& Names(const std::vector<std::string>& names) {
    U32(static_cast<uint32_t>(names.size()));
    for (const std::string& n : names) T(n);
    return *this;
  }
  void WriteTo(TMessageWriter& w) const {
    for (const auto& item : Items) item(w);
  }

 private:
  TParams& Add(std::function<void(TMessageWriter&)> item) {
    Items.push_back(std::move(item));
    return *this;
  }
  std::vector<std::function<void(TMessageWriter&)>> Items;
};

// The event fields of requests 1010 and 1020: the name, then the schedule. daysSent is how
// many day-flag bytes go (7 in a sound request).
inline TParams EventParams(const std::string& name, const TConfigEventSchedule& s, size_t daysSent = 7) {
  return TParams()
      .T(name)
      .T(s.Description)
      .U8(s.RunKind)
      .F64(s.StartDate)
      .F64(s.EndDate)
      .F64(s.StartTime)
      .F64(s.EndTime)
      .U16(s.Interval)
      .Bytes(std::vector<uint8_t>(s.Days.begin(), s.Days.begin() + std::min(daysSent, s.Days.size())))
      .U8(s.DaySelector)
      .U8(s.Weekday)
      .Bytes(std::vector<uint8_t>(s.Months.begin(), s.Months.end()));
}

inline std::vector<std::string> ReadNames(TMessageReader& r) {
  std::vector<std::string> names(r.ReadU32());
  for (std::string& n : names) n = r.ReadText();
  return names;
}

class TAdminClient {
 public:
  TAdminClient(TDataEngine* engine, uint16_t port, const std::string& user = DefaultAdminName,
               const std::string& password = DefaultAdminPassword)
      : Session(engine) {
    Session.SetSessionType(stRemote);
    Session.SetRemoteEncryption(true);
    Session.RemoteAddress = "127.0.0.1";
    Session.RemotePort = port;
    Session.RemoteUser = user;
    Session.RemotePassword = password;
    Session.RemoteTimeout = 20;
  }
  // Connect and login; raises the refusal.
  void Open() {
    Session.Connect();
    Session.Login();
  }
  void Call(uint16_t code, const TParams& params = {}, const std::function<void(TMessageReader&)>& read = {}) {
    Session.RemoteRequest(code, [&](TMessageWriter& w) { params.WriteTo(w); }, read);
  }
  // The error code of a call (0 for success), its message and context kept.
  uint16_t Try(uint16_t code, const TParams& params = {}, const std::function<void(TMessageReader&)>& read = {}) {
    try {
      Call(code, params, read);
      Message.clear();
      return 0;
    } catch (const EVARURUEngineError& e) {
      Message = e.what();
      Context = e.Context;
      return e.ErrorCode;
    }
  }
  std::vector<std::string> Names(uint16_t code, const TParams& params = {}) {
    std::vector<std::string> names;
    Call(code, params, [&](TMessageReader& r) { names = ReadNames(r); });
    return names;
  }
  uint32_t U32(uint16_t code, const TParams& params = {}) {
    uint32_t value = 0;
    Call(code, params, [&](TMessageReader& r) { value = r.ReadU32(); });
    return value;
  }
  // Every record of the server's log, oldest first.
  std::vector<TLogRecord> Log() {
    std::vector<TLogRecord> records;
    const uint32_t count = U32(AdminRequest::GetLogCount);
    for (uint32_t i = 1; i <= count; ++i) {
      Call(AdminRequest::GetLogRecord, TParams().U32(i), [&](TMessageReader& r) {
        TServerLogRecord packed;
        if (r.Read(packed.Bytes.data(), packed.Bytes.size()) == packed.Bytes.size())
          records.push_back(UnpackLogRecord(packed));
      });
    }
    return records;
  }
  // The last log record with that message, or an empty one.
  TLogRecord LastLogged(const std::string& message) {
    const std::vector<TLogRecord> records = Log();
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      if (it->Message == message) return *it;
    return {};
  }

  // The latest record with the message once the server has written it: a logout gets no reply,
  // so its record may still be on its way. Each ask is a round trip; at most 30 s.
  TLogRecord WaitLogged(const std::string& message) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    TLogRecord found = LastLogged(message);
    while (found.Message.empty() && std::chrono::steady_clock::now() < deadline) found = LastLogged(message);
    return found;
  }

  TDataSession Session;
  std::string Message;                                      // of the last refused call
  std::array<std::string, EngineErrorContextCount> Context;  // of the last refused call
};

}  // namespace servertest
