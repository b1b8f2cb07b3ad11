// The other side of a side-by-side test: a second session on the same database, beside the
// test's own, in one of three shapes: on the test's own thread (two sessions of one engine
// taking turns), on a thread of its own (the same engine), or in a process of its own (an
// engine of its own). The test fixes beforehand every step the other side may take, and asks
// for them one at a time: each runs to its end before Do returns, so that the order of what
// both sides do is the test's, whatever the shape.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "platform/os/tests/TestSupport.h"

namespace sidebyside {

enum class TShape { OneThread, TwoThreads, TwoProcesses };

inline std::string ShapeName(const ::testing::TestParamInfo<TShape>& info) {
  switch (info.param) {
    case TShape::OneThread: return "TwoSessionsOnOneThread";
    case TShape::TwoThreads: return "TwoThreads";
    case TShape::TwoProcesses: return "TwoProcesses";
  }
  return "?";
}

inline auto AllShapes() { return ::testing::Values(TShape::OneThread, TShape::TwoThreads, TShape::TwoProcesses); }

// An answer of the other side that is an engine error: this bit and the error's code.
inline constexpr uint32_t Raised = 1u << 31;
// An answer for any other exception.
inline constexpr uint32_t Failed = 0xFFFFFFFFu;

// What the other side works with, kept from one step to the next.
struct TSide {
  TDataSession* Session = nullptr;
  TDataDirectory* Db = nullptr;
  std::map<std::string, std::unique_ptr<TDataCursor>> Cursors;  // named by the steps

  // A cursor on table, opened and kept under name.
  TDataCursor& Open(const std::string& name, const std::string& table) {
    auto c = std::make_unique<TDataCursor>(Db);
    c->SetTableName(table);
    c->OpenCursor();
    return *(Cursors[name] = std::move(c));
  }
  TDataCursor& Cursor(const std::string& name) { return *Cursors.at(name); }
  void Close(const std::string& name) { Cursors.erase(name); }
};

// A step of the other side: its answer (a value the test compares, 0 for none).
using TStep = std::function<uint32_t(TSide&)>;

class TOtherSide {
 public:
  // engine: the test's own, whose sessions the in-process shapes use; folder: the database
  // (ending in '/'); privateDir: the other session's private folder (made when missing).
  TOtherSide(TShape shape, TDataEngine& engine, std::string folder, std::string privateDir, std::vector<TStep> steps)
      : Shape(shape), Folder(std::move(folder)), PrivateDir(std::move(privateDir)), Steps(std::move(steps)) {
    std::filesystem::create_directories(PrivateDir);
    switch (Shape) {
      case TShape::OneThread:
        Own = std::make_unique<TOwnSide>(engine, *this);
        break;
      case TShape::TwoThreads:
        Worker = std::thread([this, &engine] { Serve(engine); });
        break;
      case TShape::TwoProcesses:
        Child = std::make_unique<ostest::Child>([this](ostest::Child& parent) {
          TDataEngine own;
          tablestest::StartQuickEngine(own, 200, 5);
          TOwnSide side(own, *this);
          for (;;) {
            const uint32_t step = parent.Receive().value_or(UINT32_MAX);
            if (step >= Steps.size()) break;
            parent.Send(side.Run(Steps[step]));
          }
          side.Side.Cursors.clear();
        });
        break;
    }
  }

  ~TOtherSide() { End(); }
  TOtherSide(const TOtherSide&) = delete;
  TOtherSide& operator=(const TOtherSide&) = delete;

  // Runs the step on the other side and answers what it answered.
  uint32_t Do(size_t step) {
    switch (Shape) {
      case TShape::OneThread:
        return Own->Run(Steps.at(step));
      case TShape::TwoThreads: {
        std::unique_lock<std::mutex> lock(Mutex);
        Asked = step;
        Answer.reset();
        Changed.notify_all();
        if (!Changed.wait_for(lock, std::chrono::milliseconds(ostest::Child::TimeoutMs), [&] { return Answer.has_value(); })) {
          ADD_FAILURE() << "the other thread did not answer";
          return Failed;
        }
        return *Answer;
      }
      case TShape::TwoProcesses:
        Child->Send(static_cast<uint32_t>(step));
        return Child->Receive().value_or(Failed);
    }
    return Failed;
  }

  // The other side closes its cursors and its session ends (its process or thread with it).
  void End() {
    switch (Shape) {
      case TShape::OneThread:
        Own.reset();
        break;
      case TShape::TwoThreads:
        if (Worker.joinable()) {
          {
            std::lock_guard<std::mutex> lock(Mutex);
            Ending = true;
            Changed.notify_all();
          }
          Worker.join();
        }
        break;
      case TShape::TwoProcesses:
        if (Child) {
          Child->Send(UINT32_MAX);
          EXPECT_EQ(Child->Wait(), 0) << "the other process";
          Child.reset();
        }
        break;
    }
  }

 private:
  // A session of engine on the database, and the steps run in it.
  struct TOwnSide {
    TOwnSide(TDataEngine& engine, const TOtherSide& o) : Session(&engine) {
      Session.SetLockRetryCount(200);
      Session.SetLockWaitTime(5);
      Session.SetPrivateDir(o.PrivateDir);
      Side.Session = &Session;
      Side.Db = Session.OpenDataDirectory("Other", o.Folder);
      tablestest::QuickLockFile(Side.Db);
    }
    ~TOwnSide() { Side.Cursors.clear(); }
    uint32_t Run(const TStep& step) {
      try {
        return step(Side);
      } catch (const EVARURUEngineError& e) {
        return Raised | e.ErrorCode;
      } catch (...) {
        return Failed;
      }
    }
    TDataSession Session;
    TSide Side;
  };

  void Serve(TDataEngine& engine) {
    TOwnSide side(engine, *this);
    std::unique_lock<std::mutex> lock(Mutex);
    for (;;) {
      Changed.wait(lock, [&] { return Ending || Asked.has_value(); });
      if (Ending) break;
      const size_t step = *Asked;
      Asked.reset();
      lock.unlock();
      const uint32_t answer = side.Run(Steps.at(step));
      lock.lock();
      Answer = answer;
      Changed.notify_all();
    }
  }

  TShape Shape;
  std::string Folder;
  std::string PrivateDir;
  std::vector<TStep> Steps;
  std::unique_ptr<TOwnSide> Own;         // OneThread
  std::thread Worker;                    // TwoThreads
  std::mutex Mutex;                      // guards the three below
  std::condition_variable Changed;
  std::optional<size_t> Asked;
  std::optional<uint32_t> Answer;
  bool Ending = false;
  std::unique_ptr<ostest::Child> Child;  // TwoProcesses
};

}  // namespace sidebyside
