// What the server object does for its admin port (declared in DataServer.h): the admin session
// list, the main sessions an admin disconnects or removes, and the facts and settings the
// admin requests read or change.
//
// Removing a main session never frees it under a thread that is serving it: a connected
// session is only marked and its connection ended; its own thread frees it when the
// connection ends (RemoveSession). A dead session has no thread and goes at once, under the
// list lock.
#include <mutex>

#include "platform/classlib/DateTime.h"
#include "platform/os/System.h"
#include "server/DataServer.h"
#include "server/ServerListener.h"
#include "server/ServerLog.h"
#include "server/ServerThread.h"

namespace {

void LogRemovalError(TDataServer& server, const std::string& what, const std::exception& e) {
  TLogRecord record;
  record.Category = lcError;
  record.EventType = etDisconnect;
  record.Message = "Internal error removing " + what + " [" + e.what() + "]";
  server.LogServerEvent(record);
}

}  // namespace

// ---- Admin session list (AdminLock) --------------------------------------------------------

TAdminSession* TDataServer::AddAdminSession(TBaseThread* thread) {
  std::lock_guard<std::recursive_mutex> guard(AdminLock);
  AdminSessions.push_back(std::make_unique<TAdminSession>(this));
  TAdminSession* session = AdminSessions.back().get();
  AttachSession(session, thread);
  return session;
}

bool TDataServer::ReconnectAdminSession(TBaseThread* thread, uint32_t sessionId, const std::string& token,
                                        bool& busy) {
  busy = false;
  std::lock_guard<std::recursive_mutex> guard(AdminLock);
  for (auto& s : AdminSessions) {
    if (s->GetSessionId() != sessionId) continue;
    if (!MayReconnect(s.get(), thread, token, busy)) return false;
    AttachSession(s.get(), thread);
    return true;
  }
  return false;
}

bool TDataServer::RemoveAdminSession(TBaseSession* session) {
  std::lock_guard<std::recursive_mutex> guard(AdminLock);
  for (size_t i = 0; i < AdminSessions.size(); ++i) {
    if (AdminSessions[i].get() != session) continue;
    try {
      if (session->Removed) session->UserName.clear();
      DetachSession(session);
      if (session->UserName.empty()) AdminSessions.erase(AdminSessions.begin() + static_cast<std::ptrdiff_t>(i));
    } catch (const std::exception& e) {
      LogRemovalError(*this, "admin session", e);
    }
    return true;
  }
  return false;
}

bool TDataServer::EndAdminSession(TBaseSession* session) {
  std::lock_guard<std::recursive_mutex> guard(AdminLock);
  for (auto& s : AdminSessions) {
    if (s.get() == session) {
      session->UserName.clear();
      break;
    }
  }
  return RemoveAdminSession(session);
}

void TDataServer::RemoveAllAdminSessions() {
  std::lock_guard<std::recursive_mutex> guard(AdminLock);
  for (size_t i = AdminSessions.size(); i-- > 0;) {
    TAdminSession& s = *AdminSessions[i];
    if (s.Connection) {
      s.Removed = true;
      s.Connection->EndConnection();  // its thread frees it when the connection ends
    } else {
      AdminSessions.erase(AdminSessions.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void TDataServer::SweepDeadAdminSessions() {
  const TConfigSettings settings = Config->GetConfig();
  std::lock_guard<std::recursive_mutex> guard(AdminLock);
  // One walk: the dead sessions kept are counted, so the first MaxDeadSessions of them stay.
  int kept = 0;
  for (size_t i = 0; i < AdminSessions.size();) {
    TAdminSession& s = *AdminSessions[i];
    const bool expired =
        settings.DeadSessionExpiry != 0 && (Now() - s.LastAttach) * 86400.0 > settings.DeadSessionExpiry;
    if (s.Connection || (kept < settings.MaxDeadSessions && !expired)) {
      kept += s.Connection ? 0 : 1;
      ++i;
      continue;
    }
    TLogRecord record;
    record.Category = lcWarning;
    record.EventType = etDeadSessionRemoved;
    record.Message = "Dead admin session removed";
    record.UserName = s.UserName;
    record.Address = s.LastConnectAddress;
    record.SessionId = s.GetSessionId();
    AdminSessions.erase(AdminSessions.begin() + static_cast<std::ptrdiff_t>(i));
    LogServerEvent(record);
  }
}

int TDataServer::GetAdminSessionCount() {
  std::lock_guard<std::recursive_mutex> guard(AdminLock);
  return static_cast<int>(AdminSessions.size());
}

// ---- Main sessions an admin names ----------------------------------------------------------

bool TDataServer::DisconnectSessionById(uint32_t sessionId) {
  std::lock_guard<std::recursive_mutex> guard(MainLock);
  for (auto& s : Sessions) {
    if (s->GetSessionId() != sessionId) continue;
    if (!s->Connection) return false;
    // Its own thread detaches it when the connection has ended (a logged-in session stays dead).
    s->Connection->EndConnection();
    return true;
  }
  return false;
}

bool TDataServer::RemoveSessionById(uint32_t sessionId) {
  std::lock_guard<std::recursive_mutex> guard(MainLock);
  for (size_t i = 0; i < Sessions.size(); ++i) {
    TServerSession& s = *Sessions[i];
    if (s.GetSessionId() != sessionId) continue;
    if (s.Connection) {
      s.Removed = true;
      s.Connection->EndConnection();
      return true;
    }
    try {
      s.LogoutHook();
      FreeSessionAt(i);
    } catch (const std::exception& e) {
      LogRemovalError(*this, "session", e);
    }
    return true;
  }
  return false;
}

// ---- Facts and settings --------------------------------------------------------------------

double TDataServer::GetMemoryUsage() const { return static_cast<double>(os::AllocatedBytes()) / 1024.0 / 1024.0; }

void TDataServer::SetDeadSessionInterval(uint16_t seconds) {
  std::lock_guard<std::mutex> guard(TimerLock);
  if (DeadTimer) DeadTimer->SetInterval(uint32_t{seconds} * 1000);
}

int32_t TDataServer::GetServerMainPort() const {
  return MainListener->IsActive() ? MainListener->GetPort() : Settings.ServerMainPort;
}

int32_t TDataServer::GetServerAdminPort() const {
  return AdminListener->IsActive() ? AdminListener->GetPort() : Settings.ServerAdminPort;
}
