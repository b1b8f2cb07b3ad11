// TBaseThread: the message layer of one server connection. It reads a request from the
// connection's byte stream, decodes it (digest, decryption, decompression; the message layout
// and its invariants are RemoteMessage.h's), hands the code to DispatchRequest, and sends the
// reply the handler built. Errors raised by a handler become error replies; a server callback
// borrows the connection in the middle of a handler.
//
// What the connection refuses before it reads or allocates anything (the network is not
// trusted):
//   - a digest that is not known, a total below 27 or above MaxMessageSize: closed, no reply;
//   - a message that does not arrive whole within ConnectionTimeout of its first byte: closed
//     (a half-sent message never pins the thread);
//   - a payload length past the bytes received, a payload that decompresses past the bound:
//     closed;
//   - a block read past the payload or wider than its destination: 15002, the connection stays.
// Before login only the handshake's small requests can come: a message above PreLoginMaxMessage
// is refused (closed) from its prefix, a payload inflates to no more than that, and a
// connection that has not logged in within LoginDeadlineMs of its start is closed, so clients
// that never log in hold neither memory nor a connection slot for long. Within its first
// LoginGraceMs (the server's setting) a connection is never closed to make room for another:
// a client that logs in at once is served, or refused at the limit, never cut off. After login
// the bounds are MaxMessageSize and ConnectionTimeout. A connection that needed large buffers
// gives them back at its end: a cached thread keeps only ordinary ones.
// Reply padding is zeroed.
//
// Threads: everything here belongs to the connection's thread, except EndConnection, which any
// thread calls to end the connection (a shutdown of the stream; the descriptor is closed only by
// the connection's thread). StreamGuard guards the stream pointer between the two.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/EngineHooks.h"
#include "engine/tables/RemoteMessage.h"
#include "server/ServerStream.h"

class TDataEngine;
class TDataServer;
class TBaseSession;

// Results of ReadRequest.
enum TReadRequestResult : int { rqNothing = 0, rqMessage = 1, rqBroken = 2 };

class TBaseThread {
 public:
  // server may be null (framing tests): nothing is logged then.
  TBaseThread(TDataEngine* engine, TDataServer* server);
  virtual ~TBaseThread();
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  // Serves one connection from its first request to its end, then runs ConnectionEnd. The
  // stream is the thread's for the connection and released at its end.
  void RunConnection(std::unique_ptr<TServerStream> stream);
  // From any thread: ends the connection; its thread wakes and closes it.
  void EndConnection();
  // From any thread, while the connection is open (IsConnected): ends it so that its thread
  // serves another (its listener's bound of waiting connections); logged as it ends.
  void EndToMakeRoom();
  // Asks the thread to stop after the request in hand.
  void Terminate();

  // ---- The message layer (the connection's thread) ----
  // rqNothing: nothing arrived within the time-out; rqMessage: one whole message is in;
  // rqBroken: unknown digest, bad total, a message cut short or a broken stream.
  int ReadRequest();
  // Decrypts (outside the first request of an encrypted connection) and decompresses; false for
  // a malformed message (the connection is closed).
  bool DecodeRequest();
  TMessageReader& Request() { return RequestReader; }
  // Starts an empty reply with result code 0.
  void BeginReply();
  TMessageWriter& Reply() { return ReplyWriter; }
  void SetResult(uint16_t code) { ReplyWriter.SetCode(code); }
  // Header, compression at the request's level, zeroed padding, encryption.
  void FinishReply();
  // Sends the finished reply; false when it did not go out whole.
  bool WriteReplyRaw();
  // The error reply of an exception a handler raised, logged.
  void ReplyException(const std::exception_ptr& error);
  // 11308 with eight empty texts.
  void ReplyUnknownRequest();
  // The request switch; the base answers every code with ReplyUnknownRequest.
  virtual void DispatchRequest(uint16_t code);
  // A short string parameter (at most 255 bytes), else 15002.
  std::string ReadShort();
  // The login request's two parameters: the block's length and the block, decrypted with the
  // connection's key, holding the user name and the password as short strings. A length over
  // two short strings or strings running past the block: 15002.
  void ReadLoginBlock(std::string& userName, std::string& password);
  // The handshake's pieces both ports share. Request 0's parameters: client version, encrypted
  // flag, client name, thread id.
  void ReadConnectParams();
  // Request 10's parameters: client version, session id, encrypted flag, client name, thread
  // id and last the re-connect token, empty when the client sent none (such a client cannot
  // take a session over); returns the token.
  std::string ReadReconnectParams(uint32_t& sessionId);
  // The reply of request 0: on success the session id, the server version and the signature.
  void ReplyConnect(uint16_t result);
  // A successful login: the user name and a fresh re-connect token, under the lock of the
  // session's list; false (nothing granted) when the session's connection was closed to make
  // room meanwhile.
  bool GrantLogin(std::recursive_mutex& listLock, const std::string& userName);
  // The reply of request 20: on success the re-connect token.
  void ReplyLogin(uint16_t result);
  // Tries to take a session over until attempt succeeds, or fails without busy (the session's
  // old connection is ended and lets go in its own time), or about 10 s have passed; tries
  // again every 200 ms. True when attempt succeeded.
  bool RetryReconnect(const std::function<bool(bool& busy)>& attempt);

  // A server callback of the given kind in the middle of a handler: the handler's reply is kept
  // aside, the callback (result 11284, the kind, then what write appends) is sent, and when
  // waits is set the requests the client sends meanwhile are served until its answer (780)
  // comes; read then takes the answer's blocks. False when no answer came (the caller keeps
  // its default).
  bool SendCallback(uint16_t kind, const std::function<void(TMessageWriter&)>& write, bool waits,
                    const std::function<void(TMessageReader&)>& read = {});

  // ---- Connection state ----
  TDataEngine* GetEngine() const { return Engine; }
  TDataServer* GetServer() const { return Server; }
  bool IsConnected() const;
  bool IsTerminated() const { return Terminated; }
  bool IsFirstRequest() const { return FirstRequest; }
  bool IsEncrypted() const { return Encrypted; }
  const std::string& GetRemoteAddress() const { return RemoteAddress; }
  uint16_t GetRequestCode() const { return RequestCode; }
  TCryptoContext& GetCrypto() { return Crypto; }
  // The time-out of every wait for data; set from the configuration at each connection.
  void SetTimeoutMs(uint32_t value) { TimeoutMs = value; }
  uint32_t GetTimeoutMs() const { return TimeoutMs; }
  // The bound of a decompressed request (MaxMessageSize; tests lower it).
  void SetDecompressLimit(size_t value) { DecompressLimit = value; }
  bool IsLoggedIn() const { return LoggedIn; }
  // Not logged in graceMs after the connection's start: another connection may take its room.
  bool PastLoginGrace(uint32_t graceMs) const;
  // Whether the connection counts against its listener's bound of connections that wait: until
  // it has logged in (the admin port, which has no connection limit of its own).
  virtual bool IsWaiting() const { return !LoggedIn; }

  static constexpr uint32_t PreLoginMaxMessage = 4096;  // a login block is at most 520 bytes
  static constexpr uint32_t LoginDeadlineMs = 10000;
  static constexpr uint32_t LoginGraceMs = 3000;  // the server's default
  static constexpr const char* MadeRoomMessage =
      "Connection closed, no login before another connection needed its thread";
  static constexpr size_t OrdinaryMessage = 1 << 20;    // buffers a cached thread keeps

  // What request 0 or 10 told of the client (read by the session on Attach).
  int64_t ClientVersion = 0;
  std::string ClientName;        // computer name and process id, as the client sends them
  uint32_t ClientThreadId = 0;
  bool DisconnectAfterReply = false;  // a refused connect or re-connect: close after the reply
  bool SkipReply = false;             // the handler ended the connection (logout)
  // The session the connection serves; changed under the server's session-list lock.
  TBaseSession* Session = nullptr;

 protected:
  // Per connection, before the first request.
  virtual void ResetConnection();
  // After the last request, the stream already closed.
  virtual void ConnectionEnd();
  // Logs an error of the connection (category error, event type request error).
  void LogRequestError(const std::string& message);
 public:
  // One server log entry about this connection: its session, address, encryption, request
  // code and client version; userName as given (the login's entries name the user tried).
  void LogEvent(uint8_t category, uint8_t eventType, const std::string& message, const std::string& userName);
  void LogEvent(uint8_t category, uint8_t eventType, const std::string& message) {
    LogEvent(category, eventType, message, LogUserName());
  }

 protected:
  // The session's user name for the log; empty without a session.
  virtual std::string LogUserName() const { return {}; }
  virtual uint32_t LogSessionId() const { return 0; }
  // Whether a request that arrives during a callback may run before the answer: only those
  // that touch no object a running operation uses.
  virtual bool ServesDuringCallback(uint16_t code) const;

  TDataEngine* Engine;  // not owned
  TDataServer* Server;  // not owned; null in framing tests

 private:
  // Reads count bytes by the deadline (tick count), the inbox's first; false on a broken
  // stream or time-out.
  bool ReceiveExact(uint8_t* destination, uint32_t count, uint32_t deadline);
  // The time-out of a wait for data: ConnectionTimeout, before login at most the time left
  // to the login deadline.
  uint32_t WaitLimitMs() const;
  // Logs the closing of a connection that did not log in by its deadline; rqBroken.
  int NoLoginInTime();
  // Frees the request and reply buffers when the connection needed more than ordinary ones.
  void GiveBackBuffers();
  // Up to count bytes from the stream, waiting by the deadline only when none is there yet
  // (after the deadline, only bytes already there): the number read, 0 at the end of data, -1
  // on failure or time-out.
  int64_t ReceiveBy(uint8_t* destination, uint32_t count, uint32_t deadline);
  // Up to count bytes out of the inbox; the number taken.
  uint32_t TakeInbox(uint8_t* destination, uint32_t count);
  // One request: decode, dispatch, reply. False when the connection is to close.
  bool ProcessRequest();
  void CloseStream();

  mutable std::mutex StreamGuard;          // guards the Stream pointer against EndConnection
  std::unique_ptr<TServerStream> Stream;   // the connection, or null between connections
  std::mutex SocketLock;                   // held around every receive and send
  std::atomic<bool> Terminated{false};
  bool FirstRequest = true;       // the first request and its reply travel unencrypted
  bool Encrypted = false;         // the client asked for encryption (request 0 or 10)
  TCryptoContext Crypto;          // the connection's own copy of the server's key
  std::string RemoteAddress;      // the peer's address, at most 255 bytes
  std::string LocalAddress;       // the address the peer reached the server at, at most 255 bytes
  uint16_t RequestCode = 0;       // of the request in hand
  uint32_t TimeoutMs = 300000;    // ConnectionTimeout in milliseconds
  size_t DecompressLimit = MaxMessageSize;
  bool InCallback = false;        // a callback waits for its answer: callbacks do not nest
  // The connection's session has logged in (or was taken over); read by the listener too.
  std::atomic<bool> LoggedIn{false};
  // Tick count of the connection's start (its login is due LoginDeadlineMs later); read by
  // other threads.
  std::atomic<uint32_t> Started{0};
  std::atomic<bool> MadeRoom{false};  // EndToMakeRoom ended the connection
  size_t LargestMessage = 0;      // the largest request or reply of the connection
  // Bytes read past the message in hand (most often the rest of a request read with its
  // prefix): one receive serves a whole request. Kept between connections, emptied at each.
  std::vector<uint8_t> Inbox;
  uint32_t InboxAt = 0;           // next unread byte of Inbox
  uint32_t InboxEnd = 0;          // end of the bytes read into Inbox
  TMessageReader RequestReader;   // the request in hand
  TMessageWriter ReplyWriter;     // the reply being built

  friend class TServerThread;     // set Encrypted from the connect request
  friend class TAdminThread;
};
