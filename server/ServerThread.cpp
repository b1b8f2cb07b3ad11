#include "server/ServerThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <stdexcept>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "platform/os/Clock.h"
#include "platform/os/LockWait.h"
#include "platform/os/System.h"
#include "platform/text/Cp932.h"
#include "server/DataServer.h"
#include "server/ServerLog.h"
#include "server/ServerSession.h"

namespace {

constexpr uint32_t ChunkSize = 65536;  // bytes per receive or send
constexpr uint32_t MaxLoginBlock = 2 * 256 + 8;  // two short strings, whole 8-byte blocks
constexpr int ReconnectRetryMs = 200;
constexpr uint32_t ReconnectWaitMs = 10000;  // how long a re-connect waits for the old connection

// The file name of a path without its directory, and without its extension unless that is the
// table data extension (the client shows which table, not where it lies).
std::string ReplyFileName(TDataEngine* engine, const std::string& path) {
  // A 0x5C that is the second byte of a double-byte character ("表") is no delimiter.
  size_t start = 0;
  for (size_t i = 0; i < path.size(); i = mbcs::NextCharPos(path, i))
    if (path[i] == '/' || path[i] == '\\') start = i + 1;
  std::string name = path.substr(start);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) {
    std::string extension = name.substr(dot);
    std::string data = engine->TableDataExtension;
    auto lower = [](std::string s) {
      for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return s;
    };
    if (lower(extension) != lower(data)) name.resize(dot);
  }
  return name;
}

// The text of an engine error raised here as the log keeps it. Its first context string is the
// server's name in the client's copy of the message, where the client puts the name it reached
// the server by (the reply does not carry it); the log's copy names the address the client
// reached.
std::string LoggedMessage(const EVARURUEngineError& e, const std::string& serverAddress) {
  if (!e.Context[0].empty() || serverAddress.empty()) return e.what();
  TEngineErrorContext context;
  context.ErrorCode = e.ErrorCode;
  context.OSErrorCode = e.OSErrorCode;
  context.SocketErrorCode = e.SocketErrorCode;
  context.Strings = e.Context;
  context.Strings[0] = serverAddress;
  return EVARURUEngineError(context).what();
}

}  // namespace

TBaseThread::TBaseThread(TDataEngine* engine, TDataServer* server)
    : Engine(engine), Server(server), Started(os::TickCount()), RequestReader(engine) {}

TBaseThread::~TBaseThread() = default;

bool TBaseThread::IsConnected() const {
  std::lock_guard<std::mutex> guard(StreamGuard);
  return Stream && Stream->IsOpen();
}

void TBaseThread::EndConnection() {
  std::lock_guard<std::mutex> guard(StreamGuard);
  if (Stream) Stream->Shutdown();
}

void TBaseThread::EndToMakeRoom() {
  MadeRoom = true;
  EndConnection();
}

void TBaseThread::Terminate() {
  Terminated = true;
  EndConnection();
  // A handler waiting for a lock gives it up now (refused as a lock that stays taken).
  os::WakeLockWaiters();
}

void TBaseThread::CloseStream() {
  std::lock_guard<std::mutex> guard(StreamGuard);
  if (Stream) Stream->Close();
}

void TBaseThread::ResetConnection() {
  FirstRequest = true;
  Session = nullptr;
  DisconnectAfterReply = false;
  SkipReply = false;
  InCallback = false;
  {
    std::lock_guard<std::mutex> guard(StreamGuard);
    RemoteAddress = Stream ? ToShortString(Stream->PeerAddress()) : std::string();
    LocalAddress = Stream ? Stream->LocalAddress() : std::string();
  }
  ClientName.clear();
  ClientVersion = 0;
  ClientThreadId = 0;
  Encrypted = false;
  LoggedIn = Server == nullptr;  // a bare message layer (framing tests) has no login
  Started = os::TickCount();
  LargestMessage = 0;
  if (Server) {
    Crypto = Server->CopyCrypto();
    TimeoutMs = Server->GetConnectionTimeoutMs();
  }
}

void TBaseThread::ConnectionEnd() {
  if (MadeRoom) LogEvent(lcWarning, etConnectionRejected, MadeRoomMessage);
  Crypto = TCryptoContext();
  // Ordinary buffers are kept: the thread serves its next connection with them (the cache's
  // point).
  GiveBackBuffers();
  FirstRequest = false;
  DisconnectAfterReply = false;
  LoggedIn = false;
}

void TBaseThread::GiveBackBuffers() {
  if (LargestMessage <= OrdinaryMessage) return;
  LargestMessage = 0;
  {
    TMessageReader empty(Engine);
    RequestReader.Swap(empty);
  }
  // The writer's copies keep their capacity: only a new one starts empty.
  std::destroy_at(&ReplyWriter);
  std::construct_at(&ReplyWriter);
  // Freed blocks below the allocator's mapping threshold would stay with the process.
  os::ReleaseFreeMemory();
}

bool TBaseThread::PastLoginGrace(uint32_t graceMs) const {
  return !LoggedIn && os::TickCount() - Started >= graceMs;
}

int TBaseThread::NoLoginInTime() {
  LogEvent(lcWarning, etConnectionRejected, "Connection closed, no login within the deadline");
  return rqBroken;
}

uint32_t TBaseThread::WaitLimitMs() const {
  if (LoggedIn) return TimeoutMs;
  const uint32_t left = Started + LoginDeadlineMs - os::TickCount();
  if (left > LoginDeadlineMs) return 0;  // passed
  return std::min(TimeoutMs, left);
}

void TBaseThread::RunConnection(std::unique_ptr<TServerStream> stream) {
  // Before the stream is in: EndToMakeRoom is only asked of a connection that has its stream.
  MadeRoom = false;
  {
    std::lock_guard<std::mutex> guard(StreamGuard);
    Stream = std::move(stream);
  }
  // Bytes an earlier connection left unread are never this one's.
  InboxAt = InboxEnd = 0;
  // The lock waits of this thread's handlers end when the server stops. The thread takes its
  // own name back after each answer, not while it holds the lock it waited for.
  os::SetLockWaitCancel(&Terminated);
  os::DeferLockWaitName(true);
  try {
    if (!Terminated && IsConnected()) ResetConnection();
    while (!Terminated && IsConnected()) {
      int result;
      try {
        result = ReadRequest();
      } catch (const std::exception& e) {
        LogRequestError("Internal error receiving request [" + std::string(e.what()) + "]");
        break;
      }
      if (result != rqMessage) break;
      try {
        const bool goOn = ProcessRequest();
        os::RestoreLockWaitName();
        if (!goOn) break;
      } catch (const std::exception& e) {
        LogRequestError("Internal error processing request [" + std::string(e.what()) + "]");
        break;
      }
    }
  } catch (const std::exception& e) {
    LogRequestError("Internal error [" + std::string(e.what()) + "]");
  }
  CloseStream();
  try {
    ConnectionEnd();
  } catch (const std::exception& e) {
    LogRequestError("Internal error [" + std::string(e.what()) + "]");
  }
  os::SetLockWaitCancel(nullptr);
  os::DeferLockWaitName(false);
  std::lock_guard<std::mutex> guard(StreamGuard);
  Stream.reset();
}

int64_t TBaseThread::ReceiveBy(uint8_t* destination, uint32_t count, uint32_t deadline) {
  if (Terminated) return -1;
  // The deadline is a tick count: the time left is its distance, unless it has passed (then
  // only bytes already there are taken).
  uint32_t left = deadline - os::TickCount();
  if (left > TimeoutMs) left = 0;
  std::lock_guard<std::mutex> guard(SocketLock);
  const int64_t n = Stream->ReceiveWithin(destination, count, left);
  return n == TServerStream::TimedOut ? -1 : n;
}

bool TBaseThread::ReceiveExact(uint8_t* destination, uint32_t count, uint32_t deadline) {
  uint32_t got = TakeInbox(destination, count);
  while (got < count) {
    if (Terminated) return false;
    const uint32_t rest = count - got;
    if (rest >= ChunkSize) {
      // A large message goes straight to its place.
      const int64_t n = ReceiveBy(destination + got, std::min(ChunkSize, rest), deadline);
      if (n <= 0) return false;  // end of data or a failure: the message stays incomplete
      got += static_cast<uint32_t>(n);
      continue;
    }
    // A small rest is read with whatever follows it (the next request, or the rest of this
    // one's payload after its prefix) into the inbox, which the next read takes first.
    if (Inbox.size() < ChunkSize) Inbox.resize(ChunkSize);
    const int64_t n = ReceiveBy(Inbox.data(), ChunkSize, deadline);
    if (n <= 0) return false;
    InboxAt = 0;
    InboxEnd = static_cast<uint32_t>(n);
    got += TakeInbox(destination + got, rest);
  }
  return true;
}

uint32_t TBaseThread::TakeInbox(uint8_t* destination, uint32_t count) {
  const uint32_t n = std::min(count, InboxEnd - InboxAt);
  if (n != 0) std::memcpy(destination, Inbox.data() + InboxAt, n);
  InboxAt += n;
  return n;
}

int TBaseThread::ReadRequest() {
  if (InboxAt == InboxEnd) {
    // The next request, with whatever follows it, goes into the inbox in one receive; the
    // stream takes it at once when it is there (or comes within a short spin) and waits only
    // when it is not.
    if (Inbox.size() < ChunkSize) Inbox.resize(ChunkSize);
    int64_t n;
    const uint32_t limit = WaitLimitMs();
    if (limit == 0) return NoLoginInTime();
    {
      std::lock_guard<std::mutex> guard(SocketLock);
      n = Stream->ReceiveWithin(Inbox.data(), ChunkSize, limit);
    }
    if (n == TServerStream::TimedOut) return LoggedIn ? rqNothing : NoLoginInTime();
    if (n <= 0) return rqBroken;  // end of data or a failure
    InboxAt = 0;
    InboxEnd = static_cast<uint32_t>(n);
  }
  // Once a message has begun it must arrive whole within the time-out.
  const uint32_t deadline = os::TickCount() + std::max<uint32_t>(WaitLimitMs(), 1);
  uint8_t prefix[MessagePrefixSize];
  if (!ReceiveExact(prefix, MessagePrefixSize, deadline)) return rqBroken;
  // Digest and total are checked before any buffer is given to the message.
  if (!LoggedIn && GetU32(prefix + 16) > PreLoginMaxMessage) {
    LogEvent(lcWarning, etConnectionRejected, "Connection closed, message too large before login");
    return rqBroken;
  }
  if (!RequestReader.Start(prefix)) return rqBroken;
  LargestMessage = std::max<size_t>(LargestMessage, RequestReader.Expected());
  while (RequestReader.Received() < RequestReader.Expected()) {
    const uint32_t n = std::min(ChunkSize, RequestReader.Expected() - RequestReader.Received());
    if (!ReceiveExact(RequestReader.Room(n), n, deadline)) return rqBroken;
    RequestReader.Commit(n);
  }
  return rqMessage;
}

bool TBaseThread::DecodeRequest() {
  const bool decrypt = Encrypted && !FirstRequest;
  if (!RequestReader.Decode(decrypt ? &Crypto : nullptr, LoggedIn ? DecompressLimit : PreLoginMaxMessage)) return false;
  LargestMessage = std::max<size_t>(LargestMessage, RequestReader.Total());
  return true;
}

void TBaseThread::BeginReply() {
  ReplyWriter.SetCode(0);
  ReplyWriter.Begin();
}

void TBaseThread::FinishReply() {
  const bool encrypt = Encrypted && !FirstRequest;
  ReplyWriter.Finish(Engine, RequestReader.GetHeader().Level, encrypt ? &Crypto : nullptr);
}

bool TBaseThread::WriteReplyRaw() {
  if (Terminated) return false;
  // One send for the whole reply: the kernel takes what it can and the stream waits, each wait
  // bounded, for room for the rest; a shutdown from another thread ends it.
  LargestMessage = std::max<size_t>(LargestMessage, ReplyWriter.Total());
  std::lock_guard<std::mutex> guard(SocketLock);
  return Stream && Stream->SendAll(ReplyWriter.Data(), ReplyWriter.Total(), TimeoutMs);
}

bool TBaseThread::ProcessRequest() {
  // A message that cannot be decoded (a client keyed with another password, a corrupt payload)
  // ends the connection through the loop's handler, which logs it.
  if (!DecodeRequest()) RaiseError(Engine, VARURU_UNCOMPRESS);
  RequestCode = RequestReader.GetCode();
  SkipReply = false;
  try {
    DispatchRequest(RequestCode);
  } catch (...) {
    ReplyException(std::current_exception());
  }
  if (RequestCode == REQUEST_PING) return true;  // no reply, and the first-request flag stays
  if (SkipReply || Terminated || !IsConnected()) return false;
  const bool sent = WriteReplyRaw();
  FirstRequest = false;
  return sent && !DisconnectAfterReply;
}

void TBaseThread::ReplyException(const std::exception_ptr& error) {
  uint16_t code = VARURU_REMOTEUNKNOWN;
  std::string message;
  std::array<std::string, 8> texts;
  try {
    std::rethrow_exception(error);
  } catch (const EVARURUEngineError& e) {
    code = e.ErrorCode;
    message = LoggedMessage(e, LocalAddress);
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = e.Context[i + 1];
    texts[2] = ReplyFileName(Engine, texts[2]);
  } catch (const std::exception& e) {
    message = e.what();
    texts[5] = message;
  } catch (...) {
    message = "Unknown exception";
    texts[5] = message;
  }
  LogRequestError(ToShortString("Engine error [" + message + "]"));
  BeginReply();
  SetResult(code);
  for (const std::string& text : texts) ReplyWriter.WriteText(ToShortString(text));
  FinishReply();
}

void TBaseThread::ReplyUnknownRequest() {
  BeginReply();
  SetResult(VARURU_REMOTEINVREQUEST);
  for (int i = 0; i < 8; ++i) ReplyWriter.WriteText({});
  FinishReply();
}

void TBaseThread::DispatchRequest(uint16_t) { ReplyUnknownRequest(); }

std::string TBaseThread::ReadShort() {
  char text[255];
  const size_t n = Request().Read(text, sizeof text);
  return std::string(text, n);
}

void TBaseThread::ReadConnectParams() {
  ClientVersion = Request().ReadI64();
  Encrypted = Request().ReadBool();
  ClientName = ReadShort();
  ClientThreadId = Request().ReadU32();
}

std::string TBaseThread::ReadReconnectParams(uint32_t& sessionId) {
  ClientVersion = Request().ReadI64();
  sessionId = Request().ReadU32();
  Encrypted = Request().ReadBool();
  ClientName = ReadShort();
  ClientThreadId = Request().ReadU32();
  std::string token;
  if (!Request().AtEnd()) {
    char bytes[ReconnectTokenSize] = {};
    const size_t n = Request().Read(bytes, sizeof bytes);
    token.assign(bytes, n);
  }
  return token;
}

void TBaseThread::ReplyConnect(uint16_t result) {
  BeginReply();
  SetResult(result);
  if (result == 0) {
    ReplyWriter.WriteU32(Session->GetSessionId());
    ReplyWriter.WriteI64(ServerEngineVersion);
    ReplyWriter.WriteText("VARURUSV");
  }
  FinishReply();
}

bool TBaseThread::GrantLogin(std::recursive_mutex& listLock, const std::string& userName) {
  std::lock_guard<std::recursive_mutex> guard(listLock);
  if (Session->Evicted) return false;
  Session->UserName = userName;
  Session->Token = MakeReconnectToken();
  Session->HasToken = true;
  LoggedIn = true;
  return true;
}

void TBaseThread::ReplyLogin(uint16_t result) {
  BeginReply();
  SetResult(result);
  if (result == 0) ReplyWriter.Write(Session->Token.data(), Session->Token.size());
  FinishReply();
}

bool TBaseThread::RetryReconnect(const std::function<bool(bool& busy)>& attempt) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    bool busy = false;
    if (attempt(busy)) {
      LoggedIn = true;  // only a logged-in session has the token a take-over needs
      return true;
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    if (!busy || IsTerminated() || waited > std::chrono::milliseconds(ReconnectWaitMs)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ReconnectRetryMs));
  }
}

void TBaseThread::ReadLoginBlock(std::string& userName, std::string& password) {
  const uint32_t length = Request().ReadU32();
  if (length > MaxLoginBlock) RaiseError(Engine, VARURU_UNCOMPRESS);
  uint8_t block[MaxLoginBlock] = {};
  if (Request().Read(block, sizeof block) != length) RaiseError(Engine, VARURU_UNCOMPRESS);
  Engine->DecryptBuffer(GetCrypto(), block, length);
  // Each string is a length byte and that many bytes, both inside the block.
  size_t at = 0;
  auto take = [&]() {
    if (at >= length) RaiseError(Engine, VARURU_UNCOMPRESS);
    const size_t n = block[at];
    if (at + 1 + n > length) RaiseError(Engine, VARURU_UNCOMPRESS);
    std::string text(reinterpret_cast<const char*>(block + at + 1), n);
    at += 1 + n;
    return text;
  };
  userName = take();
  password = take();
}

bool TBaseThread::ServesDuringCallback(uint16_t code) const {
  return code == REQUEST_PING || code == REQUEST_ADDPASSWORD || code == REQUEST_DELPASSWORD ||
         code == REQUEST_DELALLPASSWORDS;
}

bool TBaseThread::SendCallback(uint16_t kind, const std::function<void(TMessageWriter&)>& write, bool waits,
                               const std::function<void(TMessageReader&)>& read) {
  if (InCallback || !IsConnected()) return false;
  const TMessageWriter saved = ReplyWriter;
  InCallback = true;
  bool answered = false;
  try {
    BeginReply();
    SetResult(VARURU_REMOTECALLBACK);
    ReplyWriter.WriteU16(kind);
    if (write) write(ReplyWriter);
    FinishReply();
    const bool sent = WriteReplyRaw();
    if (!sent) EndConnection();
    while (sent && waits && !Terminated && IsConnected()) {
      if (ReadRequest() != rqMessage) {
        EndConnection();
        break;
      }
      if (!DecodeRequest()) {
        EndConnection();
        break;
      }
      const uint16_t code = RequestReader.GetCode();
      if (code == REQUEST_CALLBACKRESPONSE) {
        answered = true;
        if (read) read(RequestReader);
        break;
      }
      // Another request before the answer: served unless it could touch the running operation.
      try {
        if (ServesDuringCallback(code)) DispatchRequest(code);
        else ReplyUnknownRequest();
      } catch (...) {
        ReplyException(std::current_exception());
      }
      if (code != REQUEST_PING && !WriteReplyRaw()) EndConnection();
    }
  } catch (...) {
    ReplyWriter = saved;
    InCallback = false;
    throw;
  }
  ReplyWriter = saved;
  InCallback = false;
  return answered;
}

void TBaseThread::LogRequestError(const std::string& message) { LogEvent(lcError, etRequestError, message); }

void TBaseThread::LogEvent(uint8_t category, uint8_t eventType, const std::string& message,
                           const std::string& userName) {
  if (!Server) return;
  TLogRecord record;
  record.Category = category;
  record.EventType = eventType;
  record.Message = message;
  record.ClientVersion = ClientVersion;
  record.Address = RemoteAddress;
  record.Encrypted = Encrypted;
  record.UserName = userName;
  record.RequestCode = RequestCode;
  record.ThreadId = os::ThreadId();
  record.SessionId = LogSessionId();
  Server->LogServerEvent(record);
}
