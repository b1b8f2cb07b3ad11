// What the configuration and scheduled-event tests share: a log that keeps its entries and a
// configuration on a file in a scratch folder.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "platform/os/tests/TestSupport.h"
#include "server/ServerConfig.h"

namespace configtest {

struct TLogEntry {
  uint8_t Category;
  uint8_t EventType;
  std::string Message;
};

class TRecordingLog : public TConfigurationLog {
 public:
  void LogConfigurationEvent(uint8_t category, uint8_t eventType, const std::string& message) override {
    std::lock_guard<std::mutex> lock(Mutex);
    Entries.push_back({category, eventType, message});
  }
  std::vector<TLogEntry> Take() {
    std::lock_guard<std::mutex> lock(Mutex);
    std::vector<TLogEntry> taken;
    taken.swap(Entries);
    return taken;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const TLogEntry& entry : Take()) texts.push_back(entry.Message);
    return texts;
  }

 private:
  std::mutex Mutex;
  std::vector<TLogEntry> Entries;
};

// A configuration as the server object makes it: file name, password, load.
inline std::unique_ptr<TConfiguration> OpenConfig(TDataEngine& engine, TRecordingLog& log, const std::string& file,
                                                  const std::string& password = {}) {
  auto config = std::make_unique<TConfiguration>(&engine, &log);
  config->SetFileName(file);
  if (!password.empty()) config->SetConfigPassword(password);
  config->LoadConfiguration();
  return config;
}

inline std::vector<std::string> Names(const TStringList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Get(i));
  return names;
}

}  // namespace configtest
