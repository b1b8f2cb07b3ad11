// The configuration file: reading and writing (ServerConfigFile.h has the layout).
#include "server/ServerConfig.h"

void TConfiguration::LoadConfiguration() {
  std::lock_guard<os::CriticalSection> lock(Section);
  SetDefaultConfiguration();
  Modified = false;
}

void TConfiguration::SaveConfiguration() {}
