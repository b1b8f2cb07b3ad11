// TServerListener: one listening port of the server. An accept thread waits for connections
// (in bounded waits, so Stop is noticed); each accepted connection is handed to an idle
// connection thread of the cache, or to a new one. A thread whose connection ends goes back to
// the cache while fewer than the cache size are idle, and ends otherwise.
//
// A listener may bound its connections that wait (TBaseThread::IsWaiting: on the admin port
// those that have not logged in, on the main port those not yet admitted by a connect; the
// main port's admitted ones are bounded by its connection limit): when a new one comes while
// that many wait, the one waiting longest is closed to make room. A client that connects and
// logs in at once gets in however many connect and wait; one that only connects, or sends
// nothing, keeps no thread for long.
//
// A connection for which no thread can be made (the system has none to give, or no memory) is
// refused: it is closed and logged ("Connection rejected, no thread for it [reason]"), and the
// listener goes on accepting.
//
// Threads: Start and Stop are called by the server's owner (never by a connection thread of
// this listener). Workers is guarded by Mutex; each worker's hand-over slot by the same mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/Socket.h"
#include "server/ServerStream.h"
#include "server/ServerThread.h"

class TServerListener {
 public:
  using TThreadFactory = std::function<std::unique_ptr<TBaseThread>()>;
  // The most connections that may wait at once, asked as each connection comes; 0: no bound.
  using TWaitingLimit = std::function<int()>;
  // Takes the listener's own log lines: a connection refused for want of a thread, one closed
  // to make room before its thread took it up.
  using TListenerLog = std::function<void(const std::string& message)>;
  // Starts a connection's thread running body; throws as std::thread does when it cannot.
  using TThreadStarter = std::function<std::thread(std::function<void()> body)>;

  explicit TServerListener(TThreadFactory factory, TWaitingLimit waitingLimit = {}, TListenerLog log = {})
      : Factory(std::move(factory)), WaitingLimit(std::move(waitingLimit)), Log(std::move(log)) {}
  ~TServerListener() { Stop(); }
  TServerListener(const TServerListener&) = delete;
  TServerListener& operator=(const TServerListener&) = delete;

  // Binds address (empty: every address) and port (0: an ephemeral one) and starts accepting;
  // false with the socket error set when the port cannot be bound.
  bool Start(const std::string& address, uint16_t port, int cacheSize);
  // Stops accepting, ends every connection and waits for every thread.
  void Stop();
  bool IsActive() const { return Active; }
  uint16_t GetPort() const { return Port; }
  // Ends every connection (their threads stay).
  void EndConnections();
  // Replaces the way connection threads are started (a test makes it fail as the system may);
  // called before Start.
  void SetThreadStarter(TThreadStarter starter) { StartThread = std::move(starter); }

 private:
  struct TWorker {
    std::unique_ptr<TBaseThread> Connection;   // the connection thread's state
    std::unique_ptr<TServerStream> Pending;    // a connection handed over, under Mutex
    bool Quit = false;                         // under Mutex
    bool Waiting = false;                      // idle in the cache, under Mutex
    bool Finished = false;                     // the thread has ended, under Mutex
    bool Serving = false;                      // runs a connection, under Mutex
    bool Evicted = false;                      // its connection was ended to make room, under Mutex
    uint64_t Arrival = 0;                      // when its connection was handed over (a sequence), under Mutex
    std::condition_variable Wake;
    std::thread Thread;
  };

  void AcceptLoop();
  void WorkerLoop(TWorker* worker);
  // Hands the connection to an idle thread or a new one; throws when no thread can be made (the
  // connection is then closed).
  void Dispatch(std::unique_ptr<TServerStream> stream);
  void ReapFinished();  // joins the threads that have ended; Mutex held
  // In a quiet moment of the accept thread (no connection came within its wait): joins the
  // threads that have ended, so that their stacks go now rather than at the next connection,
  // and, when connections ended since the last time, gives the heap's free pages back to the
  // system (otherwise what a burst of connections used stays with their threads' arenas).
  void ReleaseEnded();
  // With limit connections waiting, ends the one waiting longest (false when none of them can
  // be ended: none has its stream in yet); Mutex held.
  bool MakeRoomForWaiting(int limit);

  TThreadFactory Factory;
  const TWaitingLimit WaitingLimit;  // connections waiting at once; none: no bound
  const TListenerLog Log;            // may be empty
  TThreadStarter StartThread = [](std::function<void()> body) { return std::thread(std::move(body)); };
  os::Socket Listener;             // used by the accept thread only while it runs
  std::thread AcceptThread;
  std::atomic<bool> Active{false};
  std::atomic<bool> Stopping{false};
  uint16_t Port = 0;
  int CacheSize = 0;
  std::mutex Mutex;                // guards Workers, Idle and every worker's slot
  std::list<std::unique_ptr<TWorker>> Workers;
  int Idle = 0;                    // workers waiting for a connection
  uint64_t Arrivals = 0;           // connections handed over so far, under Mutex
  uint64_t Ended = 0;              // connections ended so far, under Mutex
  uint64_t EndedAtRelease = 0;     // Ended when the free pages were last given back, under Mutex
};
