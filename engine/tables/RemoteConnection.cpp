// The remote session's connection: connect, login, session parameters, reconnect, logout, the
// sending and receiving of messages, the reply loop with its callbacks, and the ping.
//
// Rules the code keeps:
//   - every request runs under the session lock (RemoteRequest, Logout, the ping), and every
//     call on the socket under the socket lock;
//   - a request is sent again only when it did not go out whole: once its last byte is out, the
//     server may have run it, and a second insert or delete must not happen. A connection the
//     server has already closed (its idle time-out) is noticed before sending and reconnected;
//     one that replied less than TRemoteLink::FreshReplyMs ago is not asked (it cannot have
//     been idle that long);
//   - a reply is input from the network: its total is checked before anything is allocated, the
//     buffer grows as bytes arrive, and every read is bounded (RemoteMessage.h);
//   - a wait for data that runs out asks OnRemoteTimeout, also in the middle of a reply, so a
//     vanished server ends in the time-out handling instead of a hang.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/Md5.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/RemoteConnection.h"
#include "platform/classlib/AppHooks.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/SocketError.h"
#include "platform/os/Clock.h"
#include "platform/os/Errors.h"
#include "platform/os/System.h"

namespace {

constexpr uint32_t ChunkSize = 65536;  // bytes per socket call
constexpr int MaxLoginAttempts = 3;

// Cut between characters: a long double-byte user name keeps whole characters, as the server does.
std::string Short(const std::string& s) { return ToShortString(s); }

// Percent done, rounded, without overflow for any 32-bit sizes.
uint16_t PercentOf(uint32_t done, uint32_t total) {
  if (total == 0) return 100;
  return static_cast<uint16_t>((uint64_t{done} * 200 + total) / (uint64_t{total} * 2));
}

// The computer name and process id, as connect and reconnect send them.
std::string ClientName() { return Short(os::ComputerName().substr(0, 15) + std::to_string(os::ProcessId())); }

}  // namespace

// ---- Settings that reach the connection ----------------------------------------------------

bool TDataSession::IsLoggedIn() const { return Link && Link->LoggedIn; }
uint32_t TDataSession::GetConnectionId() const { return Link ? Link->ConnectionId : 0; }
int64_t TDataSession::GetServerVersion() const { return Link ? Link->ServerVersion : 0; }
std::string TDataSession::GetRemoteName() const { return RemoteHost.empty() ? RemoteAddress : RemoteHost; }

void TDataSession::SetRemotePing(bool value) {
  if (value == RemotePing) return;
  RemotePing = value;
  if (value) StartPing();
  else StopPing();
}

void TDataSession::SetRemotePingInterval(uint16_t seconds) {
  if (seconds == RemotePingInterval) return;
  RemotePingInterval = seconds;
  StopPing();
  StartPing();
}

// ---- Request layer -------------------------------------------------------------------------

void TDataSession::SetRequestCode(uint16_t code) { Link->Request.SetCode(code); }
void TDataSession::BeginRequest() { Link->Request.Begin(); }
TMessageWriter& TDataSession::Request() { return Link->Request; }
TMessageReader& TDataSession::Reply() { return Link->Reply; }
uint16_t TDataSession::GetReplyCode() const { return Link->Reply.GetCode(); }

void TDataSession::FinishRequest() {
  const bool encrypt = RemoteEncryption && !Link->Handshake;
  Link->Request.Finish(Engine, RemoteCompression, encrypt ? &Link->Crypto : nullptr);
}

void TDataSession::Trace(uint8_t kind, uint32_t started, uint16_t code, uint32_t size) {
  if (!RemoteTrace || !OnRemoteTrace) return;
  TRemoteTraceRecord record;
  record.DateTime = Now();
  record.EventKind = kind;
  record.Duration = os::ElapsedTicks(started, os::TickCount());
  record.RemoteEncryption = RemoteEncryption;
  record.RemoteCompression = RemoteCompression;
  record.RemoteHost = Short(RemoteHost);
  record.RemoteAddress = Short(RemoteAddress);
  record.RemotePort = RemotePort;
  record.RemoteService = Short(RemoteService);
  record.RemoteUser = Short(RemoteUser);
  if (kind == rtSend) {
    record.RequestCode = code;
    record.RequestName = GetRequestName(code);
    record.RequestSize = size;
  } else if (kind == rtReceive) {
    record.ReplyCode = code;
    record.ReplyName = GetErrorName(code);
    record.ReplySize = size;
  }
  OnRemoteTrace(record);
}

void TDataSession::RaiseConnectionLost() {
  Disconnect();
  RaiseError(Engine, VARURU_REMOTECOMMLOST, GetRemoteName());
}

bool TDataSession::SendMessage() {
  TRemoteLink& link = *Link;
  const uint32_t started = os::TickCount();
  const uint32_t total = link.Request.Total();
  const uint32_t timeoutMs = uint32_t{RemoteTimeout} * 1000;
  uint32_t sent = 0;
  try {
    uint16_t lastPercent = 0;
    if (OnRemoteSendProgress) OnRemoteSendProgress(0, 0);
    while (sent < total) {
      const uint32_t chunk = std::min(ChunkSize, total - sent);
      int64_t n;
      {
        std::lock_guard<os::CriticalSection> guard(link.SocketLock);
        if (!link.Socket.IsOpen()) break;
        // Send the chunk whole: a kernel that takes part of it gets the rest at once.
        n = link.Socket.SendAll(link.Request.Data() + sent, chunk, timeoutMs) ? chunk : -1;
      }
      if (n <= 0) break;  // a failed or timed-out send ends the message half-sent
      sent += static_cast<uint32_t>(n);
      const uint16_t percent = PercentOf(sent, total);
      if (percent >= lastPercent + GetProgressPercent() && sent < total) {
        if (OnRemoteSendProgress) OnRemoteSendProgress(static_cast<int32_t>(sent), percent);
        lastPercent = percent;
      }
    }
    if (sent != total) return false;
    if (OnRemoteSendProgress) OnRemoteSendProgress(static_cast<int32_t>(sent), 100);
    Trace(rtSend, started, link.Request.GetCode(), total);
    return true;
  } catch (...) {
    return false;
  }
}

// Receives count bytes into destination, the inbox's first. A wait that runs out asks
// OnRemoteTimeout: before the first byte of a message (first) a time-out is reported to the
// caller as rrTimeout; inside a message the question is asked here, and a declined wait gives
// rrDeclined. A small rest is received together with whatever follows it into the inbox, so
// that a reply's prefix and payload come in one receive; a large one goes straight to its place.
int TDataSession::ReceiveBytes(uint8_t* destination, uint32_t count, bool first) {
  TRemoteLink& link = *Link;
  const uint32_t timeoutMs = uint32_t{RemoteTimeout} * 1000;
  const auto takeInbox = [&link](uint8_t* to, uint32_t n) {
    n = std::min(n, link.InboxEnd - link.InboxAt);
    if (n != 0) std::memcpy(to, link.Inbox.data() + link.InboxAt, n);
    link.InboxAt += n;
    return n;
  };
  uint32_t got = takeInbox(destination, count);
  while (got < count) {
    const uint32_t rest = count - got;
    const bool direct = rest >= ChunkSize;
    if (!direct && link.Inbox.size() < ChunkSize) link.Inbox.resize(ChunkSize);
    int64_t n;
    {
      // A reply already there is taken at once, one coming shortly after a short spin; only
      // then does the socket wait (os::Socket::ReceiveWithin).
      std::lock_guard<os::CriticalSection> guard(link.SocketLock);
      if (!link.Socket.IsOpen()) return rrFailed;
      n = link.Socket.ReceiveWithin(direct ? destination + got : link.Inbox.data(), ChunkSize, timeoutMs);
    }
    if (n < 0 && os::LastSocketError() == os::WSAETIMEDOUT) {
      if (first && got == 0) return rrTimeout;
      bool stay = false;
      if (OnRemoteTimeout) OnRemoteTimeout(stay);
      if (!stay) return rrDeclined;
      continue;
    }
    if (n <= 0) return rrFailed;
    if (direct) {
      got += static_cast<uint32_t>(n);
    } else {
      link.InboxAt = 0;
      link.InboxEnd = static_cast<uint32_t>(n);
      got += takeInbox(destination + got, rest);
    }
  }
  return rrReceived;
}

int TDataSession::ReceiveMessage() {
  TRemoteLink& link = *Link;
  const uint32_t started = os::TickCount();
  try {
    uint8_t prefix[MessagePrefixSize];
    int result = ReceiveBytes(prefix, MessagePrefixSize, true);
    if (result != rrReceived) return result;
    if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(0, 0);
    // Digest and total are checked before a byte of buffer is given to the message.
    if (!link.Reply.Start(prefix)) return rrFailed;
    const uint32_t total = link.Reply.Expected();
    uint16_t lastPercent = 0;
    while (link.Reply.Received() < total) {
      // Chunks end at multiples of 64 KiB of the message, as the sender's do.
      const uint32_t n = std::min(ChunkSize - link.Reply.Received() % ChunkSize, total - link.Reply.Received());
      result = ReceiveBytes(link.Reply.Room(n), n, false);
      if (result != rrReceived) return result == rrDeclined ? rrDeclined : rrFailed;
      link.Reply.Commit(n);
      const uint16_t percent = PercentOf(link.Reply.Received(), total);
      if (percent >= lastPercent + GetProgressPercent() && link.Reply.Received() < total) {
        if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(static_cast<int32_t>(link.Reply.Received()), percent);
        lastPercent = percent;
      }
    }
    const bool decrypt = RemoteEncryption && !link.Handshake;
    if (!link.Reply.Decode(decrypt ? &link.Crypto : nullptr)) return rrFailed;
    link.LastReply = std::chrono::steady_clock::now();
    link.Replied = true;
    if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(static_cast<int32_t>(total), 100);
    Trace(rtReceive, started, link.Reply.GetCode(), link.Reply.Total());
    return rrReceived;
  } catch (...) {
    return rrFailed;
  }
}

void TDataSession::SendChecked() {
  if (!SendMessage()) RaiseConnectionLost();
}

bool TDataSession::ServeEventCallback(uint16_t kind, const TCallbackEvents& events) {
  TMessageReader& r = Reply();
  switch (kind) {
    case cbPercent: {
      const uint16_t percent = r.ReadU16();
      if (events.Percent) events.Percent(percent);
      return true;
    }
    case cbProgress: {
      const std::string step = r.ReadText();
      const uint16_t percent = r.ReadU16();
      if (events.Stepped) events.Stepped(step, percent);
      return true;
    }
    case cbLog: {
      const std::string line = r.ReadText();
      if (events.Log) events.Log(line);
      return true;
    }
    case cbDataLost: {
      const uint8_t cause = r.ReadU8();
      const std::string context = r.ReadText();
      bool proceed = r.ReadBool();
      bool stopAsking = r.ReadBool();
      if (events.DataLost) events.DataLost(cause, context, proceed, stopAsking);
      AnswerCallback([&](TMessageWriter& w) {
        w.WriteBool(proceed);
        w.WriteBool(stopAsking);
      });
      return true;
    }
    default:
      return false;
  }
}

void TDataSession::AnswerCallback(const std::function<void(TMessageWriter&)>& write) {
  SetRequestCode(REQUEST_CALLBACKRESPONSE);
  BeginRequest();
  if (write) write(Link->Request);
  FinishRequest();
  SendChecked();
}

int32_t TDataSession::ReceiveReply() {
  TRemoteLink& link = *Link;
  for (;;) {
    const int result = ReceiveMessage();
    if (result == rrTimeout) {
      bool stay = false;
      if (OnRemoteTimeout) OnRemoteTimeout(stay);
      if (stay) continue;
    }
    if (result == rrTimeout || result == rrDeclined) {
      Disconnect();
      Abort();
    }
    if (result != rrReceived) RaiseConnectionLost();
    if (link.Reply.GetCode() != VARURU_REMOTECALLBACK) return -1;
    const uint16_t kind = link.Reply.ReadU16();
    if (kind == cbPassword) {
      const bool retry = OnPassword ? OnPassword(this) : false;
      AnswerCallback([&](TMessageWriter& w) { w.WriteBool(retry); });
    } else if (kind == cbProcedureProgress) {
      const std::string status = link.Reply.ReadText();
      const uint16_t percent = link.Reply.ReadU16();
      bool abort = link.Reply.ReadBool();
      if (OnRemoteProcedureProgress) OnRemoteProcedureProgress(status, percent, abort);
      AnswerCallback([&](TMessageWriter& w) { w.WriteBool(abort); });
    } else {
      return kind;
    }
  }
}

void TDataSession::SendRequest(const std::function<bool(uint16_t kind)>& serve) {
  TRemoteLink& link = *Link;
  bool lost = !Connected;
  const std::chrono::milliseconds freshFor(TRemoteLink::FreshReplyMs.load(std::memory_order_relaxed));
  const bool fresh = link.Replied && std::chrono::steady_clock::now() - link.LastReply < freshFor;
  if (!lost && !fresh && link.InboxAt == link.InboxEnd) {
    // Unread bytes count as an open connection, in the inbox as in the socket.
    std::lock_guard<os::CriticalSection> guard(link.SocketLock);
    lost = link.Socket.PeerClosed();
  }
  if (lost) {
    // The server hung up while the connection sat idle: nothing of this request has gone out.
    Disconnect();
    CheckConnection();
  }
  if (!SendMessage()) {
    // Not gone out whole, so the server cannot have run it: once more on a new connection.
    Disconnect();
    bool proceed = true;
    if (OnRemoteReconnect) OnRemoteReconnect(proceed);
    if (!proceed) RaiseError(Engine, VARURU_REMOTECOMMLOST, GetRemoteName());
    Reconnect();
    SendChecked();
  }
  try {
    for (;;) {
      const int32_t kind = ReceiveReply();
      if (kind < 0) return;
      if (serve && serve(static_cast<uint16_t>(kind))) continue;
      // The server waits for an answer this client cannot give: the exchange is broken.
      RaiseError(Engine, VARURU_REMOTECALLBACKERR, GetRemoteName());
    }
  } catch (...) {
    // A callback left unanswered (malformed, or its event raised) would keep the server's
    // operation waiting for its answer: closing the connection ends that wait. A lost
    // connection is closed already.
    Disconnect();
    throw;
  }
}

void TDataSession::CheckReply() {
  TMessageReader& reply = Link->Reply;
  const uint16_t code = reply.GetCode();
  if (code == 0) return;
  std::array<std::string, 8> texts;
  for (std::string& t : texts) {
    if (reply.AtEnd()) break;
    t = Short(reply.ReadText());
  }
  RaiseError(Engine, code, GetRemoteName(), texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6],
             texts[7]);
}

void TDataSession::RemoteRequest(uint16_t code, const std::function<void(TMessageWriter&)>& write,
                                 const std::function<void(TMessageReader&)>& read,
                                 const std::function<bool(uint16_t kind)>& serve) {
  std::lock_guard<os::CriticalSection> guard(SessionLock);
  CheckConnection();
  SetRequestCode(code);
  BeginRequest();
  if (write) write(Link->Request);
  FinishRequest();
  SendRequest(serve);
  CheckReply();
  if (read) read(Link->Reply);
}

void TDataSession::HandleRequest(uint16_t code, uint32_t handle, const std::function<void(TMessageWriter&)>& write,
                                 const std::function<void(TMessageReader&)>& read,
                                 const std::function<bool(uint16_t kind)>& serve) {
  RemoteRequest(
      code,
      [&](TMessageWriter& w) {
        w.WriteU32(handle);
        if (write) write(w);
      },
      read, serve);
}

// ---- Connection life -----------------------------------------------------------------------

void TDataSession::OpenSocket(uint8_t traceKind) {
  const uint32_t started = os::TickCount();
  Link->ConnectionId = traceKind == rtConnect ? 0 : Link->ConnectionId;
  const std::string host = RemoteHost.empty() ? RemoteAddress : RemoteHost;
  const std::string service = RemoteService.empty() ? std::to_string(RemotePort) : RemoteService;
  bool opened;
  {
    std::lock_guard<os::CriticalSection> guard(Link->SocketLock);
    opened = Link->Socket.Connect(host, service, uint32_t{RemoteTimeout} * 1000);
  }
  // Bytes of an earlier connection are never this one's, nor is its last reply.
  Link->InboxAt = Link->InboxEnd = 0;
  Link->Replied = false;
  if (!opened) throw ESocketError(os::LastSocketError());
  Connected = true;
  Trace(traceKind, started, 0, 0);
}

// Request 0 or 10 and its reply, unencrypted. A refusal disconnects and raises the server's code;
// so does any other failure of the exchange: a connection without it is of no use to a server,
// and left open it would keep the next Connect from making a new one.
void TDataSession::ExchangeConnectParams(uint16_t code) {
  TRemoteLink& link = *Link;
  link.Handshake = true;
  try {
    SetRequestCode(code);
    BeginRequest();
    link.Request.WriteI64(EngineVersionNumber);
    if (code == REQUEST_RECONNECT) link.Request.WriteU32(link.ConnectionId);
    link.Request.WriteBool(RemoteEncryption);
    link.Request.WriteText(ClientName());
    link.Request.WriteU32(os::ThreadId());
    if (code == REQUEST_RECONNECT) link.Request.WriteText(link.ReconnectToken);
    FinishRequest();
    SendChecked();
    const int result = ReceiveMessage();
    if (result != rrReceived) RaiseConnectionLost();
    link.Handshake = false;
  } catch (...) {
    link.Handshake = false;
    Disconnect();
    throw;
  }
  const uint16_t result = link.Reply.GetCode();
  if (result != 0) {
    Disconnect();
    RaiseError(Engine, result, GetRemoteName());
  }
  if (code == REQUEST_CONNECTPARAMS) {
    try {
      link.ConnectionId = link.Reply.ReadU32();
      // This server sends its version in 8 bytes; other servers send a 32-bit value there,
      // which serves as well: nothing else depends on it.
      size_t n = 0;
      const uint8_t* second = link.Reply.ReadBlock(n);
      if (n == 8) link.ServerVersion = GetI64(second);
      else if (n == 4) link.ServerVersion = GetI32(second);
      else RaiseError(Engine, VARURU_UNCOMPRESS);
      if (!link.Reply.AtEnd()) link.Reply.ReadText();  // the server's text is not used
    } catch (...) {
      Disconnect();
      throw;
    }
  }
}

void TDataSession::Connect() {
  if (Connected) return;
  std::lock_guard<os::CriticalSection> guard(SessionLock);
  OpenSocket(rtConnect);
  TMD5Digest digest{};
  MD5String(RemoteEncryptionPassword, digest);
  Link->Crypto = TCryptoContext();
  Link->Crypto = Engine->InitCrypto(digest.data(), digest.size());
  ExchangeConnectParams(REQUEST_CONNECTPARAMS);
}

void TDataSession::Reconnect() {
  if (Connected) return;
  std::lock_guard<os::CriticalSection> guard(SessionLock);
  OpenSocket(rtReconnect);
  // The request being sent when the connection was lost goes out again after this exchange.
  const TMessageWriter saved = Link->Request;
  try {
    ExchangeConnectParams(REQUEST_RECONNECT);
  } catch (...) {
    Link->Request = saved;
    throw;
  }
  Link->Request = saved;
}

void TDataSession::Disconnect() {
  if (!Link) return;
  if (Connected) {
    const uint32_t started = os::TickCount();
    {
      std::lock_guard<os::CriticalSection> guard(Link->SocketLock);
      Link->Socket.Close();
    }
    Connected = false;
    Trace(rtDisconnect, started, 0, 0);
  }
  std::lock_guard<os::CriticalSection> guard(Link->SocketLock);
  Link->Socket.Close();
  Link->InboxAt = Link->InboxEnd = 0;
  Link->Replied = false;
}

void TDataSession::CheckConnection() {
  if (Connected) return;
  // Only a logged-in session has a connection to go back to; any other has never been
  // connected or has logged out, and no request can go anywhere.
  if (!Link->LoggedIn) RaiseNotConnected();
  bool proceed = true;
  if (OnRemoteReconnect) OnRemoteReconnect(proceed);
  if (proceed) Reconnect();
  // A declined reconnect ends the operation here: a send that failed for want of a connection
  // would ask the handler again.
  if (!Connected) RaiseError(Engine, VARURU_REMOTECOMMLOST, GetRemoteName());
}

void TDataSession::Login() {
  TRemoteLink& link = *Link;
  {
    std::lock_guard<os::CriticalSection> guard(SessionLock);
    for (int attempts = 0;;) {
      if (RemoteUser.empty() || RemotePassword.empty()) {
        std::string user = RemoteUser, password = RemotePassword;
        if (!OnRemoteLogin || !OnRemoteLogin(user, password)) {
          Disconnect();
          Abort();
        }
        RemoteUser = Short(user);
        RemotePassword = Short(password);
        // A person may take longer at the prompt than the server waits for a login: a
        // connection it has closed meanwhile is made anew before the credentials go out.
        bool closed = !Connected;
        if (!closed) {
          std::lock_guard<os::CriticalSection> socketGuard(link.SocketLock);
          closed = link.InboxAt == link.InboxEnd && link.Socket.PeerClosed();
        }
        if (closed) {
          Disconnect();
          Connect();
        }
      }
      // Length byte and text of each, zero-filled to whole 8-byte blocks, always encrypted.
      const size_t n = (RemoteUser.size() + 1 + RemotePassword.size() + 1 + 7) / 8 * 8;
      std::vector<uint8_t> credentials(n, 0);
      credentials[0] = static_cast<uint8_t>(RemoteUser.size());
      std::memcpy(credentials.data() + 1, RemoteUser.data(), RemoteUser.size());
      credentials[1 + RemoteUser.size()] = static_cast<uint8_t>(RemotePassword.size());
      std::memcpy(credentials.data() + 2 + RemoteUser.size(), RemotePassword.data(), RemotePassword.size());
      Engine->EncryptBuffer(link.Crypto, credentials.data(), n);
      CheckConnection();
      SetRequestCode(REQUEST_LOGIN);
      BeginRequest();
      link.Request.WriteU32(static_cast<uint32_t>(n));
      link.Request.Write(credentials.data(), n);
      FinishRequest();
      SendRequest();
      const uint16_t result = GetReplyCode();
      if (result == 0) {
        char token[ReconnectTokenSize] = {};
        const size_t got = link.Reply.AtEnd() ? 0 : link.Reply.Read(token, sizeof token);
        link.ReconnectToken.assign(token, got);
        break;
      }
      if (result == VARURU_REMOTEINVLOGIN) {
        RemoteUser.clear();
        RemotePassword.clear();
        if (++attempts < MaxLoginAttempts) continue;
      }
      Disconnect();
      RaiseError(Engine, result, GetRemoteName(), RemoteUser);
    }
    link.LoggedIn = true;
  }
  StartPing();
}

void TDataSession::SendSessionParams() {
  std::lock_guard<os::CriticalSection> guard(SessionLock);
  SetRequestCode(REQUEST_SESSIONPARAMS);
  BeginRequest();
  TMessageWriter& w = Link->Request;
  w.WriteBool(ForceBufferFlush);
  w.WriteBool(StrictChangeDetection);
  w.WriteU8(LockRetryCount);
  w.WriteU16(LockWaitTime);
  w.WriteU8(static_cast<uint8_t>(LockProtocol));
  w.WriteU16(ProgressSteps);
  FinishRequest();
  SendRequest();
  CheckReply();
}

void TDataSession::ResendSessionParams() {
  if (Remote && IsLoggedIn()) SendSessionParams();
}

void TDataSession::Logout() {
  if (!IsLoggedIn()) return;
  StopPing();
  std::lock_guard<os::CriticalSection> guard(SessionLock);
  try {
    CheckConnection();
    SetRequestCode(REQUEST_LOGOUT);
    BeginRequest();
    FinishRequest();
    SendChecked();  // no reply is awaited
  } catch (...) {
    Link->LoggedIn = false;
    Disconnect();
    throw;
  }
  Link->LoggedIn = false;
  Disconnect();
}

// ---- Ping ----------------------------------------------------------------------------------

void TDataSession::StartPing() {
  if (!Link || !Link->LoggedIn || !RemotePing || Link->PingThread) return;
  TRemoteLink& link = *Link;
  link.PingTerminated = false;
  link.PingPending = false;
  link.PingWake.Reset();
  link.PingThread = std::make_unique<std::thread>([this] { PingExecute(); });
  link.PingTimer.SetOnTimer(TThreadTimerEvent::Of<&TDataSession::PingTick>(this));
  link.PingTimer.SetInterval(uint32_t{RemotePingInterval} * 1000);
  link.PingTimer.SetEnabled(true);
}

void TDataSession::StopPing() {
  if (!Link) return;
  TRemoteLink& link = *Link;
  link.PingTimer.SetEnabled(false);
  if (link.PingThread) {
    link.PingTerminated = true;
    link.PingWake.Set();
    link.PingThread->join();
    link.PingThread.reset();
  }
}

// On the timer's thread: only a flag and a signal, so stopping the timer never waits on a lock.
void TDataSession::PingTick(TThreadTimer*) {
  if (Link->PingPending.exchange(true)) return;  // a tick while a ping is pending is dropped
  Link->PingWake.Set();
}

void TDataSession::PingExecute() {
  TRemoteLink& link = *Link;
  for (;;) {
    if (link.PingWake.Wait(os::INFINITE) != os::WaitResult::Signaled) return;
    link.PingWake.Reset();
    if (link.PingTerminated) return;
    {
      std::lock_guard<os::CriticalSection> guard(SessionLock);
      try {
        CheckConnection();
        SetRequestCode(REQUEST_PING);
        BeginRequest();
        FinishRequest();
        SendChecked();  // no reply is awaited
      } catch (...) {
        // Ignored: a failed send has disconnected the session, and the next operation
        // reconnects.
      }
    }
    link.PingPending = false;
  }
}
