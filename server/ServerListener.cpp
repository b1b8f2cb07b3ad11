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
    Dispatch(std::make_unique<TSocketStream>(std::move(client)));
  }
}

void TServerListener::Dispatch(std::unique_ptr<TServerStream> stream) {
  std::lock_guard<std::mutex> guard(Mutex);
  ReapFinished();
  if (MaxPending > 0 && !MakeRoomForPending()) return;  // the stream closes as it goes
  for (auto& worker : Workers) {
    if (worker->Waiting && !worker->Pending) {
      worker->Pending = std::move(stream);
      worker->Waiting = false;
      --Idle;
      worker->Wake.notify_all();
      return;
    }
  }
  auto worker = std::make_unique<TWorker>();
  worker->Connection = Factory();
  worker->Pending = std::move(stream);
  TWorker* raw = worker.get();
  Workers.push_back(std::move(worker));
  raw->Thread = std::thread([this, raw] { WorkerLoop(raw); });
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
    worker->Arrival = ++Arrivals;
    guard.unlock();
    worker->Connection->RunConnection(std::move(stream));
    guard.lock();
    worker->Serving = false;
    ++Ended;
  }
  worker->Finished = true;
}

bool TServerListener::MakeRoomForPending() {
  int pending = 0;
  TWorker* oldest = nullptr;
  for (auto& worker : Workers) {
    if (worker->Pending) {
      ++pending;
    } else if (worker->Serving && !worker->Evicted && !worker->Connection->IsLoggedIn()) {
      ++pending;
      if (oldest == nullptr || worker->Arrival < oldest->Arrival) oldest = worker.get();
    }
  }
  if (pending < MaxPending) return true;
  if (oldest == nullptr) return false;
  oldest->Evicted = true;
  oldest->Connection->EndConnection();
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
