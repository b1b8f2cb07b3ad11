// Helpers of the server tests: a connection thread served over memory on a thread of its own,
// the client's side of its messages, and a scratch folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/tables/RemoteMessage.h"
#include "server/ServerStream.h"
#include "server/ServerThread.h"

namespace servertest {

constexpr uint32_t WaitMs = 20000;  // bound of every wait of a test

// A scratch folder, removed with its contents.
struct TScratch {
  TScratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varurusv-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    Path = pattern;
  }
  ~TScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  std::string Path;
};

// One connection of a thread over a memory stream: RunConnection runs on its own thread until
// the input ends or the thread closes the connection.
class TMemoryConnection {
 public:
  explicit TMemoryConnection(TBaseThread& thread) : Stream(&Memory) {
    Runner = std::thread([&thread, this] { thread.RunConnection(std::make_unique<TBorrowedStream>(Memory)); });
  }
  ~TMemoryConnection() { Finish(); }
  // Waits for the connection to end by itself (the server closed it); false when it did not.
  bool WaitClosed() { return Memory.WaitClosed(WaitMs); }
  // Ends the input and waits for the connection to end.
  void Finish() {
    if (!Runner.joinable()) return;
    Stream->EndInput();
    Runner.join();
  }
  void Send(const std::vector<uint8_t>& bytes) { Stream->Feed(bytes.data(), bytes.size()); }
  void Send(const TMessageWriter& message) { Stream->Feed(message.Data(), message.Total()); }
  // The next whole message written by the server, decoded into reader; false when none came.
  bool Receive(TMessageReader& reader, TCryptoContext* crypto = nullptr) {
    while (Pending.size() < MessagePrefixSize || Pending.size() < GetU32(Pending.data() + 16)) {
      const size_t need = Pending.size() < MessagePrefixSize ? MessagePrefixSize : GetU32(Pending.data() + 16);
      if (!Stream->WaitOutput(need - Pending.size(), WaitMs)) return false;
      const std::vector<uint8_t> more = Stream->TakeOutput();
      Pending.insert(Pending.end(), more.begin(), more.end());
    }
    const uint32_t total = GetU32(Pending.data() + 16);
    const bool loaded = reader.Load(Pending.data(), total);
    LastRaw.assign(Pending.begin(), Pending.begin() + total);
    Pending.erase(Pending.begin(), Pending.begin() + total);
    return loaded && reader.Decode(crypto);
  }
  // Everything written and not yet received as a message.
  size_t Unread() {
    const std::vector<uint8_t> more = Stream->TakeOutput();
    Pending.insert(Pending.end(), more.begin(), more.end());
    return Pending.size();
  }

  TMemoryByteStream Memory;           // the client's side; outlives the connection
  TMemoryByteStream* Stream;          // &Memory
  std::vector<uint8_t> LastRaw;   // the last message received, as it came
  std::thread Runner;

 private:
  std::vector<uint8_t> Pending;   // written by the server, not yet taken as a message
};

// A request with its blocks, sealed.
inline TMessageWriter MakeRequest(TDataEngine* engine, uint16_t code,
                                  const std::function<void(TMessageWriter&)>& write = {}, uint8_t level = 0,
                                  TCryptoContext* crypto = nullptr) {
  TMessageWriter w;
  w.SetCode(code);
  w.Begin();
  if (write) write(w);
  w.Finish(engine, level, crypto);
  return w;
}

}  // namespace servertest
