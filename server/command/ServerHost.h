// The host of the server command: reads the command's ini file, makes a server engine with the
// twelve server settings, writes the server's log records as text lines to the log file and
// keeps the latest of them in a bounded list, which answers the log requests of the admin port.
//
// INI FILE (every key optional; relative paths are taken from the ini file's folder)
//   [Server]  Name ("DBSRVR"), Description ("VARURU Database Server"), MainAddress, MainPort (12005),
//             MainThreadCacheSize (10), AdminAddress, AdminPort (12006), AdminThreadCacheSize (1),
//             EncryptedOnly (0), EncryptionPassword, ConfigFileName ("dbsrvr"), ConfigPassword
//   [Log]     File ("varurusv.log"), MaxRecords (10000; the records kept for the log requests)
// Comments begin with ';' or '#'; a UTF-8 byte order mark is passed over. A line that is no
// section, key or comment, a key before the first section, a section or key not named here, a
// number that is no whole number, or a switch that is none of 0/1, true/false, yes/no, on/off
// refuses the file (an empty value is the default); so do a log file that cannot be written and
// a configuration file whose folder does not exist.
//
// Threads: the log events come from any server thread; Mutex guards the file and the list.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "engine/core/DataEngine.h"

struct THostSettings {
  TServerSettings Server;
  std::string LogFile;      // full path
  int32_t MaxRecords = 10000;
};

// Reads the ini file; an error text (empty when it was read) for a file that is missing or
// that others than its owner may write (it holds the passwords and names the files written).
std::string ReadHostSettings(const std::string& iniFile, THostSettings& settings);

class TServerHost {
 public:
  explicit TServerHost(const THostSettings& settings);
  ~TServerHost();
  TServerHost(const TServerHost&) = delete;
  TServerHost& operator=(const TServerHost&) = delete;

  // Starts the engine as a server and both ports; raises when a port cannot be bound.
  void Start();
  // Stops both ports and frees the server (the configuration is saved).
  void Stop();
  TDataEngine& GetEngine() { return Engine; }
  // The system's reason when the log file could not be opened for writing (a server would log
  // nowhere), 0 when it is open.
  int LogOpenError() const { return LogError; }
  const std::string& LogFile() const { return Settings.LogFile; }
  // The lines telling where the server listens, once started.
  std::string ReadyText();

 private:
  void LogEvent(TServerLogRecord record);
  void LogCount(int32_t& count);
  void LogRecord(int32_t number, TServerLogRecord& record);
  void ScheduledEvent(const std::string& eventName, bool& completed);
  void WriteLine(const std::string& line);

  THostSettings Settings;
  TDataEngine Engine;
  std::mutex Mutex;                     // guards Records and LogHandle
  std::deque<TServerLogRecord> Records; // the latest records, oldest first
  int LogHandle = -1;                   // the log file, appended to
  int LogError = 0;                     // errno of its opening, 0 when open
};
