// The connection of a remote session to its database server: what the session keeps for it,
// the trace record it reports, and the ping thread. The session's own members that run the
// connection (Connect, Login, SendRequest, ...) are declared in DataSession.h and written in
// RemoteConnection.cpp; the message format is RemoteMessage.h.
//
// Locks: the session lock is held around every request, the ping included, so that two threads'
// messages never interleave on the connection; the socket lock is held around every call on
// the socket. Lock order: session lock, then socket lock. The ping is stopped (its thread
// joined) only without the session lock held, since the ping thread takes it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/EngineHooks.h"
#include "engine/core/ThreadTimer.h"
#include "engine/tables/RemoteMessage.h"
#include "platform/os/Socket.h"
#include "platform/os/Sync.h"

class TDataSession;

// Kinds of trace record.
enum TRemoteTraceKind : uint8_t { rtConnect = 0, rtReconnect = 1, rtDisconnect = 2, rtSend = 3, rtReceive = 4 };

// What OnRemoteTrace receives for each connect, reconnect, disconnect, send and receive.
struct TRemoteTraceRecord {
  double DateTime = 0;          // local time of the event
  uint8_t EventKind = rtConnect;
  uint32_t Duration = 0;        // milliseconds, tick difference modulo 2^32
  bool RemoteEncryption = false;
  uint8_t RemoteCompression = 0;
  std::string RemoteHost;       // each text at most 255 bytes
  std::string RemoteAddress;
  int32_t RemotePort = 0;
  std::string RemoteService;
  std::string RemoteUser;
  uint16_t RequestCode = 0;     // send records only
  std::string RequestName;
  uint32_t RequestSize = 0;     // total length on the wire
  uint16_t ReplyCode = 0;       // receive records only
  std::string ReplyName;        // the engine error name of the result code
  uint32_t ReplySize = 0;       // total length after decoding
};

// Serves a callback kind that the reply loop does not serve itself: reads the rest of the
// callback from the reply, answers with request 780 when the kind needs one, and returns true;
// false for a kind it does not know.
using TRemoteCallbackHandler = std::function<bool(uint16_t kind)>;

// Results of ReceiveMessage.
enum TReceiveResult : int { rrTimeout = 0, rrReceived = 1, rrFailed = 2, rrDeclined = 3 };

// The connection state a remote session owns. Fields under the session lock unless said.
struct TRemoteLink {
  explicit TRemoteLink(TDataEngine* engine) : Reply(engine) {}

  os::Socket Socket;                 // under SocketLock
  os::CriticalSection SocketLock;
  TMessageWriter Request;            // the request being built or sent
  TMessageReader Reply;              // the last reply
  TCryptoContext Crypto;             // keyed with the MD5 of RemoteEncryptionPassword
  bool Handshake = false;            // connect and reconnect messages go unencrypted
  bool LoggedIn = false;
  uint32_t ConnectionId = 0;         // the server's id of the connection, for a reconnect
  int64_t ServerVersion = 0;         // from the connect reply
  std::string ReconnectToken;        // from the login reply; sent last with a reconnect
  // Bytes received past the message being read (most often a reply's payload, read with its
  // prefix): one receive serves a whole reply. Emptied with every new socket.
  std::vector<uint8_t> Inbox;
  uint32_t InboxAt = 0;              // next unread byte of Inbox
  uint32_t InboxEnd = 0;             // end of the bytes received into Inbox
  // When the last reply of this socket came, and whether one has: the check that the server has
  // not hung up is skipped while it is fresh (FreshReplyMs).
  std::chrono::steady_clock::time_point LastReply;
  bool Replied = false;

  // A connection whose last reply came less than this many milliseconds ago is not checked for
  // a hang-up before the next request. The check (a system call) would cost every round trip of
  // a scan, and it gains nothing there: a connection busy with requests this close together is
  // as likely to be cut in the middle of one as between two. A server drops an idle connection
  // only after its ConnectionTimeout, and a person's next step comes later than this, so those
  // are still checked and reconnected before the request goes out. A peer that went away
  // inside the window is noticed by the exchange itself and reported as a lost connection, as
  // one that goes away in the middle of a request is. Tests set it to 0 to act out an idle
  // connection without waiting.
  static inline std::atomic<uint32_t> FreshReplyMs{100};

  // Ping: the timer's thread sets PingPending and wakes the ping thread, which sends request 1.
  TThreadTimer PingTimer;
  std::unique_ptr<std::thread> PingThread;  // the running ping thread, or none
  os::Event PingWake{true, false};          // manual reset
  std::atomic<bool> PingTerminated{false};
  std::atomic<bool> PingPending{false};
};
