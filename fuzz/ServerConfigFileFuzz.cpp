// Feeds arbitrary bytes to the server configuration file reader: as a body of each layout, as a
// whole file image, and as the configuration file itself loaded from the in-memory registry.
//
// Input: the bytes of a body or of a whole file. A corrupt-file error from the body reader and
// an engine error from decompression are the expected outcomes; a load never raises. Anything
// else (a crash, a sanitizer report, another exception, a body that does not survive its own
// save and load) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/EngineFile.h"
#include "server/ServerConfig.h"
#include "server/ServerConfigFile.h"

namespace {

// Keeps the names of files set aside so that the registry does not fill up.
class TAsideLog : public TConfigurationLog {
 public:
  void LogConfigurationEvent(uint8_t, uint8_t, const std::string& message) override {
    const std::string prefix = "Configuration file kept as ";
    if (message.rfind(prefix, 0) == 0) Aside.push_back(message.substr(prefix.size()));
  }
  std::vector<std::string> Aside;
};

TDataEngine& Engine() {
  static TDataEngine* engine = new TDataEngine;
  return *engine;
}

void ReadAs(const uint8_t* data, size_t size, TConfigurationFile::TLayout layout) {
  TConfiguration config(&Engine(), nullptr);
  try {
    TConfigurationFile::ReadBody(config, data, size, layout);
  } catch (const EConfigFileCorrupt&) {
    return;
  }
  // What was read is written again and reads back to the same body.
  std::vector<uint8_t> body = TConfigurationFile::WriteBody(config);
  TConfiguration again(&Engine(), nullptr);
  TConfigurationFile::ReadBody(again, body.data(), body.size(), TConfigurationFile::TLayout::Current);
  if (TConfigurationFile::WriteBody(again) != body) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadAs(data, size, TConfigurationFile::TLayout::Plain);
  ReadAs(data, size, TConfigurationFile::TLayout::WithoutProcedures);
  ReadAs(data, size, TConfigurationFile::TLayout::Current);

  TAsideLog log;
  {
    TConfiguration config(&Engine(), &log);
    try {
      TConfigurationFile::ReadImage(config, data, size);
    } catch (const EConfigFileCorrupt&) {
    } catch (const EVARURUEngineError&) {
    }
  }

  const std::string name = "Memory/fuzz.scf";
  {
    TEngineFile file(&Engine());
    file.FileName = name;
    file.InMemory = true;
    file.CreateFile();
    if (size > 0) file.Write(data, static_cast<uint32_t>(size));
    file.CloseFile();
  }
  {
    TConfiguration config(&Engine(), &log);
    config.SetFileName(name);
    config.LoadConfiguration();
  }
  log.Aside.push_back(name);
  for (const std::string& leftover : log.Aside) {
    TEngineFile file(&Engine());
    file.FileName = leftover;
    file.InMemory = true;
    if (file.FileExists()) file.DeleteFile();
  }
  return 0;
}
