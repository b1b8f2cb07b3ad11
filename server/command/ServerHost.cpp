#include "server/command/ServerHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/NumberText.h"
#include "platform/classlib/StringList.h"
#include "server/DataServer.h"
#include "server/ServerLog.h"

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Resolved(const std::string& folder, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return folder + path;
}

const char* CategoryText(uint8_t category) {
  switch (category) {
    case lcWarning: return "WARNING";
    case lcError: return "ERROR";
    default: return "INFO";
  }
}

// "yyyy-mm-dd hh:nn:ss" of a date-time (days since 1899-12-30).
std::string DateTimeText(double dateTime) {
  const double seconds = std::floor((dateTime - 25569.0) * 86400.0 + 0.5);
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// A whole-number key: fallback when it is absent or empty; false for any other text, which a
// server must not take for its default (a mistyped port would be served on another one).
bool ReadWhole(TCustomIniFile& ini, const char* section, const char* key, int32_t fallback, int32_t& value) {
  const std::string text = Trim(ini.ReadString(section, key, ""));
  value = fallback;
  return text.empty() || TryStrToInt(text, value);
}

// A switch: 0 or 1 (any whole number, not 0 = on), or true/false, yes/no, on/off.
bool ReadSwitch(TCustomIniFile& ini, const char* section, const char* key, bool fallback, bool& value) {
  const std::string text = LowerCase(Trim(ini.ReadString(section, key, "")));
  int32_t number = 0;
  value = fallback;
  if (text.empty()) return true;
  if (TryStrToInt(text, number)) value = number != 0;
  else if (text == "true" || text == "yes" || text == "on") value = true;
  else if (text == "false" || text == "no" || text == "off") value = false;
  else return false;
  return true;
}

// A line the ini parser would pass over without a word is refused with its number: text that
// is no section header, no key=value and no comment (';' or '#'), a key before the first
// section, and a second section or key of a name already read (the parser reads the first
// alone). Each would leave a setting other than written, unseen.
std::string UnreadableLine(const std::string& text, const std::string& iniFile) {
  std::vector<std::string> seen;  // "section" and "section]key", lower case
  std::string section;
  bool inSection = false;
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(std::string_view(text).substr(start, end - start));
    ++number;
    start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    std::string name;
    const size_t equals = line.find('=');
    if (line[0] == '[' && line.find(']') != std::string::npos) {
      section = LowerCase(Trim(line.substr(1, line.find(']') - 1)));
      inSection = true;
      name = section;
    } else if (equals != std::string::npos && inSection) {
      name = section + "]" + LowerCase(Trim(line.substr(0, equals)));
    } else {
      return "Line " + std::to_string(number) + " of " + iniFile + " is " +
             (equals != std::string::npos ? "a key before any section" : "no section, key or comment") + ": " + line;
    }
    if (std::find(seen.begin(), seen.end(), name) != seen.end())
      return "Line " + std::to_string(number) + " of " + iniFile + " repeats an earlier " +
             (line[0] == '[' ? "section" : "key") + ": " + line;
    seen.push_back(name);
  }
  return {};
}

// A section or key the command does not know is a typing error that would leave its settings
// at their defaults (a misspelt [Server] would listen on every address): the file is refused.
std::string UnknownName(TCustomIniFile& ini, const std::string& iniFile) {
  static const std::vector<std::pair<const char*, std::vector<const char*>>> known = {
      {"Server",
       {"Name", "Description", "MainAddress", "MainPort", "MainThreadCacheSize", "AdminAddress", "AdminPort",
        "AdminThreadCacheSize", "EncryptedOnly", "EncryptionPassword", "ConfigFileName", "ConfigPassword"}},
      {"Log", {"File", "MaxRecords"}}};
  TStringList sections;
  ini.ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string section = sections.Get(i);
    const auto entry =
        std::find_if(known.begin(), known.end(), [&](const auto& k) { return SameText(k.first, section); });
    if (entry == known.end()) return "Unknown section [" + section + "] in " + iniFile;
    TStringList keys;
    ini.ReadSection(section, keys);
    for (int k = 0; k < keys.Count(); ++k) {
      const std::string key = keys.Get(k);
      const auto& names = entry->second;
      if (std::none_of(names.begin(), names.end(), [&](const char* name) { return SameText(name, key); }))
        return "Unknown key " + key + " in section [" + section + "] of " + iniFile;
    }
  }
  return {};
}

std::string BadValue(TCustomIniFile& ini, const std::string& iniFile, const char* section, const char* key,
                     const char* wanted) {
  return "[" + std::string(section) + "] " + key + "=" + ini.ReadString(section, key, "") + " in " + iniFile +
         " is not " + wanted;
}

}  // namespace

std::string ReadHostSettings(const std::string& iniFile, THostSettings& settings) {
  struct stat info {};
  if (stat(iniFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "Cannot read the ini file " + iniFile;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "The ini file " + iniFile + " may be written by others than its owner; refused (chmod go-w)";
  std::string text;
  {
    std::ifstream in(iniFile, std::ios::binary);
    if (!in) return "Cannot read the ini file " + iniFile;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  // An editor's UTF-8 byte order mark would hide the first section header.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (std::string unreadable = UnreadableLine(text, iniFile); !unreadable.empty()) return unreadable;
  const std::string folder = FolderOf(iniFile);
  TMemIniFile ini(iniFile);
  ini.SetText(text);
  if (std::string unknown = UnknownName(ini, iniFile); !unknown.empty()) return unknown;
  TServerSettings& s = settings.Server;
  // The engine component's defaults, which clients show when the ini names no server.
  s.ServerName = ini.ReadString("Server", "Name", "DBSRVR");
  s.ServerDescription = ini.ReadString("Server", "Description", "VARURU Database Server");
  s.ServerMainAddress = ini.ReadString("Server", "MainAddress", "");
  struct TWhole {
    const char* Section;
    const char* Key;
    int32_t Fallback;
    int32_t* Value;
  };
  const TWhole wholes[] = {{"Server", "MainPort", 12005, &s.ServerMainPort},
                           {"Server", "MainThreadCacheSize", 10, &s.ServerMainThreadCacheSize},
                           {"Server", "AdminPort", 12006, &s.ServerAdminPort},
                           {"Server", "AdminThreadCacheSize", 1, &s.ServerAdminThreadCacheSize},
                           {"Log", "MaxRecords", 10000, &settings.MaxRecords}};
  for (const TWhole& w : wholes)
    if (!ReadWhole(ini, w.Section, w.Key, w.Fallback, *w.Value))
      return BadValue(ini, iniFile, w.Section, w.Key, "a whole number");
  s.ServerAdminAddress = ini.ReadString("Server", "AdminAddress", "");
  if (!ReadSwitch(ini, "Server", "EncryptedOnly", false, s.ServerEncryptedOnly))
    return BadValue(ini, iniFile, "Server", "EncryptedOnly", "0 or 1");
  s.ServerEncryptionPassword = ini.ReadString("Server", "EncryptionPassword", "");
  s.ServerConfigFileName = Resolved(folder, ini.ReadString("Server", "ConfigFileName", "dbsrvr"));
  s.ServerConfigPassword = ini.ReadString("Server", "ConfigPassword", "");
  // A missing configuration file starts on the defaults; one that could never be written would
  // lose every change the administrator makes.
  const std::string configFolder = FolderOf(s.ServerConfigFileName);
  struct stat folderInfo {};
  if (!configFolder.empty() && (stat(configFolder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)))
    return "The folder " + configFolder + " of ConfigFileName in " + iniFile + " does not exist";
  settings.LogFile = Resolved(folder, ini.ReadString("Log", "File", "varurusv.log"));
  if (settings.MaxRecords < 0) settings.MaxRecords = 0;
  for (int32_t port : {s.ServerMainPort, s.ServerAdminPort})
    if (port < 0 || port > 65535) return "Port " + std::to_string(port) + " out of range in " + iniFile;
  return {};
}

TServerHost::TServerHost(const THostSettings& settings) : Settings(settings) {
  LogHandle = ::open(Settings.LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (LogHandle < 0) LogError = errno;
  Engine.EngineType = etServer;
  Engine.OnServerLogEvent = TServerLogEventEvent::Of<&TServerHost::LogEvent>(this);
  Engine.OnServerLogCount = TServerLogCountEvent::Of<&TServerHost::LogCount>(this);
  Engine.OnServerLogRecord = TServerLogRecordEvent::Of<&TServerHost::LogRecord>(this);
  Engine.OnServerScheduledEvent = TServerScheduledEventEvent::Of<&TServerHost::ScheduledEvent>(this);
}

TServerHost::~TServerHost() {
  Stop();
  if (LogHandle >= 0) ::close(LogHandle);
}

void TServerHost::Start() {
  RegisterServerLayer();
  Engine.StartEngine(Settings.Server);
  Engine.StartAdminServer();
  Engine.StartMainServer();
}

void TServerHost::Stop() { Engine.StopEngine(); }

std::string TServerHost::ReadyText() {
  TDataServer* server = Engine.GetServer();
  if (!server) return {};
  auto where = [](const std::string& address) { return address.empty() ? std::string("all addresses") : address; };
  return "Main server listening on " + where(Settings.Server.ServerMainAddress) + " port " +
         std::to_string(server->GetMainPort()) + "\nAdmin server listening on " +
         where(Settings.Server.ServerAdminAddress) + " port " + std::to_string(server->GetAdminPort()) + "\n";
}

void TServerHost::WriteLine(const std::string& line) {
  if (LogHandle < 0) return;
  std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(LogHandle, text.data() + done, text.size() - done);
    if (n <= 0) return;  // a full disk loses log lines, never the server
    done += static_cast<size_t>(n);
  }
}

void TServerHost::LogEvent(TServerLogRecord packed) {
  const TLogRecord r = UnpackLogRecord(packed);
  std::string line = DateTimeText(r.DateTime) + " " + CategoryText(r.Category) + " [" +
                     std::to_string(r.EventType) + "] " + r.Message;
  if (!r.UserName.empty() || !r.Address.empty()) line += " (" + r.UserName + "@" + r.Address + ")";
  // Only a connection's records were written while a request was in hand (a start, a stop or a
  // configuration record has none, though its code reads 0).
  if (r.ThreadId != 0) line += " request " + std::to_string(r.RequestCode);
  if (r.SessionId != 0) line += " session " + std::to_string(r.SessionId);
  std::lock_guard<std::mutex> guard(Mutex);
  WriteLine(line);
  if (Settings.MaxRecords == 0) return;
  Records.push_back(packed);
  while (Records.size() > static_cast<size_t>(Settings.MaxRecords)) Records.pop_front();
}

void TServerHost::LogCount(int32_t& count) {
  std::lock_guard<std::mutex> guard(Mutex);
  count = static_cast<int32_t>(Records.size());
}

void TServerHost::LogRecord(int32_t number, TServerLogRecord& record) {
  std::lock_guard<std::mutex> guard(Mutex);
  if (number >= 1 && static_cast<size_t>(number) <= Records.size()) record = Records[static_cast<size_t>(number - 1)];
}

void TServerHost::ScheduledEvent(const std::string& eventName, bool& completed) {
  // What an event does belongs to a host program of its own; this one records that it ran.
  std::lock_guard<std::mutex> guard(Mutex);
  WriteLine("Scheduled event " + eventName + " run");
  completed = true;
}
