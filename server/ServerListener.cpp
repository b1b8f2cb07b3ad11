#include "server/ServerListener.h"

#include "platform/os/System.h"

namespace {
constexpr uint32_t AcceptWaitMs = 200;  // how soon the accept thread notices Stop
}

bool TServerListener::Start(const std::string& address, uint16_t port, int cacheSize) {
  if (Active) return true;
  if (!Listener.Listen(address, port, 128)) return false;
  Port = Listener.LocalPort();
  CacheSize = cacheSize < 0 ? 0 : cacheSize;
  Stopping = false;
  Active = true;
  AcceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

void TServerListener::Stop() {
  if (!Active) return;
  Stopping = true;
  if (AcceptThread.joinable()) AcceptThread.join();
  Listener.Close();
  std::list<std::unique_ptr<TWorker>> workers;
  {
    std::lock_guard<std::mutex> guard(Mutex);
    for (auto& worker : Workers) {
      worker->Quit = true;
      worker->Connection->Terminate();
      worker->Wake.notify_all();
    }
    workers.swap(Workers);
  }
  for (auto& worker : workers)
    if (worker->Thread.joinable()) worker->Thread.join();
  Active = false;
  Port = 0;
}

void TServerListener::EndConnections() {
  std::lock_guard<std::mutex> guard(Mutex);
  for (auto& worker : Workers) worker->Connection->EndConnection();
}

void TServerListener::AcceptLoop() {
  while (!Stopping) {
    os::Socket client;
    if (!Listener.Accept(client, AcceptWaitMs)) {
      ReleaseEnded();
      continue;
    }
    if (Stopping) break;
    // A connection that gets no thread is refused (its socket closes as it goes); the others,
    // and the server, go on.
    try {
      Dispatch(std::make_unique<TSocketStream>(std::move(client)));
    } catch (const std::exception& e) {
      if (Log) Log(std::string("Connection rejected, no thread for it [") + e.what() + "]");
    }
  }
}

void TServerListener::Dispatch(std::unique_ptr<TServerStream> stream) {
  // Asked before the lock: the limit may come from a configuration with a lock of its own.
  const int limit = WaitingLimit ? WaitingLimit() : 0;
  std::lock_guard<std::mutex> guard(Mutex);
  ReapFinished();
  if (limit > 0 && !MakeRoomForWaiting(limit)) return;  // the stream closes as it goes
  for (auto& worker : Workers) {
    if (worker->Waiting && !worker->Pending) {
      // It leaves the cache's count itself as it wakes: the hand-over may yet be taken back.
      worker->Pending = std::move(stream);
      worker->Arrival = ++Arrivals;
      worker->Wake.notify_all();
      return;
    }
  }
  // Listed first, so that nothing can fail once its thread runs; a worker whose thread cannot
  // be made goes again, with the stream still the caller's.
  Workers.push_back(std::make_unique<TWorker>());
  TWorker* raw = Workers.back().get();
  try {
    raw->Connection = Factory();
    raw->Thread = StartThread([this, raw] { WorkerLoop(raw); });
  } catch (...) {
    Workers.pop_back();
    throw;
  }
  raw->Pending = std::move(stream);  // the thread waits for Mutex before it looks
  raw->Arrival = ++Arrivals;
}

void TServerListener::WorkerLoop(TWorker* worker) {
  std::unique_lock<std::mutex> guard(Mutex);
  for (;;) {
    if (!worker->Pending) {
      // Idle: stay in the cache while it has room, else end.
      if (worker->Quit || Idle >= CacheSize) break;
      ++Idle;
      worker->Waiting = true;
      worker->Wake.wait(guard, [&] { return worker->Pending || worker->Quit; });
      if (worker->Waiting) {
        worker->Waiting = false;
        --Idle;
      }
      if (!worker->Pending) break;
    }
    std::unique_ptr<TServerStream> stream = std::move(worker->Pending);
    worker->Serving = true;
    worker->Evicted = false;
    guard.unlock();
    worker->Connection->RunConnection(std::move(stream));
    guard.lock();
    worker->Serving = false;
    ++Ended;
  }
  worker->Finished = true;
}

bool TServerListener::MakeRoomForWaiting(int limit) {
  int waiting = 0;
  TWorker* oldest = nullptr;
  for (auto& worker : Workers) {
    const bool handedOver = worker->Pending != nullptr;
    if (!handedOver && !(worker->Serving && !worker->Evicted && worker->Connection->IsWaiting())) continue;
    ++waiting;
    // One its thread is taking up this moment (its stream not in yet), or closing, is passed
    // over: there is nothing to end.
    if (!handedOver && !worker->Connection->IsConnected()) continue;
    if (oldest == nullptr || worker->Arrival < oldest->Arrival) oldest = worker.get();
  }
  if (waiting < limit) return true;
  if (oldest == nullptr) return false;
  if (oldest->Pending) {
    // Not taken up by its thread yet: closed here (the thread finds nothing and waits again).
    oldest->Pending.reset();
    if (Log) Log(TBaseThread::MadeRoomMessage);
  } else {
    oldest->Evicted = true;
    oldest->Connection->EndToMakeRoom();
  }
  return true;
}

void TServerListener::ReleaseEnded() {
  {
    std::lock_guard<std::mutex> guard(Mutex);
    ReapFinished();
    if (Ended == EndedAtRelease) return;
    EndedAtRelease = Ended;
  }
  os::ReleaseFreeMemory();
}

void TServerListener::ReapFinished() {
  for (auto it = Workers.begin(); it != Workers.end();) {
    if ((*it)->Finished) {
      if ((*it)->Thread.joinable()) (*it)->Thread.join();
      it = Workers.erase(it);
    } else {
      ++it;
    }
  }
}
