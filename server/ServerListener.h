// TServerListener: one listening port of the server. An accept thread waits for connections
// (in bounded waits, so Stop is noticed); each accepted connection is handed to an idle
// connection thread of the cache, or to a new one. A thread whose connection ends goes back to
// the cache while fewer than the cache size are idle, and ends otherwise.
//
// A listener may bound its connections that have not logged in (the admin port, whose
// connections have no slot limit of their own): when a new one comes while that many wait for
// their login, the one waiting longest is closed to make room. A client that logs in at once
// gets in however many connect and wait; one that only connects keeps no thread for long.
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

  // maxPending: the most connections not logged in at once; 0: no bound.
  explicit TServerListener(TThreadFactory factory, int maxPending = 0)
      : Factory(std::move(factory)), MaxPending(maxPending) {}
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

 private:
  struct TWorker {
    std::unique_ptr<TBaseThread> Connection;   // the connection thread's state
    std::unique_ptr<TServerStream> Pending;    // a connection handed over, under Mutex
    bool Quit = false;                         // under Mutex
    bool Waiting = false;                      // idle in the cache, under Mutex
    bool Finished = false;                     // the thread has ended, under Mutex
    bool Serving = false;                      // runs a connection, under Mutex
    bool Evicted = false;                      // its connection was ended to make room, under Mutex
    uint64_t Arrival = 0;                      // when its connection came (a sequence), under Mutex
    std::condition_variable Wake;
    std::thread Thread;
  };

  void AcceptLoop();
  void WorkerLoop(TWorker* worker);
  void Dispatch(std::unique_ptr<TServerStream> stream);
  void ReapFinished();  // joins the threads that have ended; Mutex held
  // In a quiet moment of the accept thread (no connection came within its wait): joins the
  // threads that have ended, so that their stacks go now rather than at the next connection,
  // and, when connections ended since the last time, gives the heap's free pages back to the
  // system (otherwise what a burst of connections used stays with their threads' arenas).
  void ReleaseEnded();
  // With MaxPending connections not logged in, ends the one waiting longest (false when none
  // of them has begun yet); Mutex held.
  bool MakeRoomForPending();

  TThreadFactory Factory;
  const int MaxPending;            // connections not logged in at once; 0: no bound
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
