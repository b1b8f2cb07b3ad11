// TConfiguration: everything the database server keeps between runs. The general settings
// (address lists, the logins switch, connection and dead-session limits, the temporary
// directory), the server users, the server databases and procedures with the rights of
// user-name patterns on them, and the scheduled events.
//
// The server object makes one, gives it the file name and the configuration password, loads
// it (ServerConfigFile.cpp holds the file's layout and its reading and writing), applies it,
// and saves it when it goes. The main-port handlers ask it for address, login, database and
// rights decisions; the admin-port handlers read and change it; the scheduled-event timer
// reads the events and records their runs.
//
// Locks: one recursive critical section guards every member; every public operation holds it
// for its whole run, the file writing inside a changing operation included. Every changing
// operation (all but SetEventRunning) sets Modified and writes the whole file at once.
//
// Names of users, databases, procedures and events are list keys compared without regard to
// letter case; user names meet user-name patterns through WildcardMatch. Directories keep '/'
// as the delimiter (a '\' entered is turned into '/').
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/EngineHooks.h"
#include "engine/core/Md5.h"
#include "platform/classlib/StringList.h"
#include "platform/classlib/System.h"
#include "platform/os/Sync.h"

class TDataEngine;
class TEngineFile;

// Categories and event types of the server log entries the configuration and the scheduled
// events write.
namespace ConfigLog {
inline constexpr uint8_t Information = 0;
inline constexpr uint8_t Warning = 1;
inline constexpr uint8_t Error = 2;
inline constexpr uint8_t EventConfiguration = 14;
inline constexpr uint8_t EventScheduled = 15;
}  // namespace ConfigLog

// What the configuration asks of the server object that owns it: its log. Called with the
// configuration's section held; the implementation takes only the log's own lock.
class TConfigurationLog {
 public:
  virtual void LogConfigurationEvent(uint8_t category, uint8_t eventType, const std::string& message) = 0;

 protected:
  ~TConfigurationLog() = default;
};

// The default administrator's password (the default configuration password is the engine's
// default remote-encryption password, DataSession.h).
inline constexpr const char* DefaultAdminPassword = "DbAdmin";
inline constexpr const char* DefaultAdminName = "Admin";

inline constexpr int64_t ConfigVersion = 40500;
// Rights bit n grants right n; bit 0 is open and read. Bits 0 to 10 are used.
inline constexpr uint32_t AllRights = 2047;

// A '*' matches any run of characters, a '?' one character (a double-byte character whole);
// letters compare without regard to case. The pattern "*" matches every text.
bool WildcardMatch(std::string_view text, std::string_view pattern);

// The general settings, as GetConfig answers them and ModifyConfig takes them.
struct TConfigSettings {
  bool LoginsDisabled = false;
  uint16_t MaxConnections = 100;
  uint16_t ConnectionTimeout = 300;      // seconds
  uint16_t DeadSessionInterval = 30;     // seconds
  uint16_t DeadSessionExpiry = 43200;    // seconds
  uint16_t MaxDeadSessions = 64;
  std::string TempDirectory;             // at most 255 bytes
  std::vector<std::string> AllowedAddresses;  // address patterns
  std::vector<std::string> BlockedAddresses;
};

struct TConfigUser : TObject {
  std::string FullName;     // only the default administrator fills it
  std::string Password;     // compared byte for byte
  std::string Description;
  bool Admin = false;
};

struct TConfigRightsEntry : TObject {
  uint32_t RightsMask = 1;  // a new entry grants open and read until its mask is set
};

// A sorted, case-insensitive, duplicate-ignoring list of names, each owning one T.
template <class T>
class TConfigList {
 public:
  TConfigList() {
    Names.SetCaseSensitive(false);
    Names.SetSorted(true);
    Names.Duplicates = dupIgnore;
  }
  ~TConfigList() { Clear(); }
  TConfigList(const TConfigList&) = delete;
  TConfigList& operator=(const TConfigList&) = delete;

  int Count() const { return Names.Count(); }
  std::string Name(int index) const { return Names.Get(index); }
  T& Item(int index) const { return *static_cast<T*>(Names.GetObject(index)); }
  // The entry of name, or null.
  T* Find(const std::string& name) const {
    int index = 0;
    return Names.Find(Key(name), index) ? &Item(index) : nullptr;
  }
  // Adds name with item; false (item dropped) when the name is held already.
  bool Add(const std::string& name, std::unique_ptr<T> item) {
    int index = 0;
    if (Names.Find(Key(name), index)) return false;
    Names.AddObject(Key(name), item.get());
    item.release();
    return true;
  }
  bool Delete(const std::string& name) {
    int index = 0;
    if (!Names.Find(Key(name), index)) return false;
    delete &Item(index);
    Names.Delete(index);
    return true;
  }
  void Clear() {
    for (int i = 0; i < Names.Count(); ++i) delete &Item(i);
    Names.Clear();
  }
  void GetNames(TStrings& list) const {
    for (int i = 0; i < Names.Count(); ++i) list.Add(Names.Get(i));
  }

 private:
  // Names are short strings: a longer one is looked up and kept cut to 255 bytes.
  static std::string Key(const std::string& name) { return name.substr(0, std::min<size_t>(name.size(), 255)); }

  TStringList Names;  // keys; each object a T owned by this list
};

struct TConfigDatabase : TObject {
  std::string Directory;    // as entered, '\' turned into '/'
  std::string Description;  // in memory only: never written to the file
  TConfigList<TConfigRightsEntry> Users;  // user-name patterns and their rights
};

struct TConfigProcedure : TObject {
  std::string Description;  // in memory only: never written to the file
  TConfigList<TConfigRightsEntry> Users;
};

// One scheduled event's schedule (ScheduledEvents.h gives the meaning at run time).
struct TConfigEventSchedule {
  std::string Description;
  uint8_t RunKind = 0;       // 0 once; 1, 2, 3 every Interval hours, days, weeks; 4 calendar
  TDateTime StartDate = 0;   // only the date part counts
  TDateTime EndDate = 0;
  TDateTime StartTime = 0;   // only the time of day counts
  TDateTime EndTime = 0;
  uint16_t Interval = 0;
  std::array<uint8_t, 7> Days{};     // day-of-week flags, Sunday first
  uint8_t DaySelector = 0;   // 1-31 a day of the month; 32-36 first..fourth, last Weekday
  uint8_t Weekday = 0;       // for DaySelector 32-36: Sunday = 1
  std::array<uint8_t, 12> Months{};  // month flags, January first
};

struct TConfigEvent : TObject {
  TConfigEventSchedule Schedule;
  TDateTime LastRun = 0;  // 0: never run
  uint32_t Running = 0;   // in memory only: set while the event's run is under way
};

class TConfiguration {
 public:
  // Made with the defaults of the settings (lists empty), version 40500 and the default
  // configuration password; engine serves the crypto and compression, log the log entries.
  TConfiguration(TDataEngine* engine, TConfigurationLog* log);
  ~TConfiguration();
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  // The configuration file: the name as the engine gives it (empty: "dbsrvr"), its extension
  // set to ".scf"; the backup beside it with ".scb".
  void SetFileName(const std::string& name);
  std::string GetFileName() const;
  std::string GetBackupFileName() const;

  // General settings.
  TConfigSettings GetConfig() const;
  void ModifyConfig(const TConfigSettings& settings);
  // Matches at least one allowed pattern and then no blocked pattern.
  bool IsAddressAllowed(const std::string& address) const;
  // A password that differs from the current one only in letter case leaves the old one (and
  // its key) in force.
  void SetConfigPassword(const std::string& password);

  // Users.
  bool CheckLogin(const std::string& name, const std::string& password) const;
  bool IsAdminUser(const std::string& name) const;
  void GetUserNames(TStrings& list) const;
  bool AddUser(const std::string& name, const std::string& password, bool admin, const std::string& description);
  bool ModifyUser(const std::string& name, const std::string& password, bool admin, const std::string& description);
  bool SetUserPassword(const std::string& name, const std::string& password);
  bool DeleteUser(const std::string& name);
  bool GetUser(const std::string& name, std::string& password, std::string& description, bool& admin) const;

  // Databases. With onlyPermitted, only those the user may open (an admin user: all).
  void GetDatabaseNames(const std::string& user, bool onlyPermitted, TStrings& list) const;
  // directoryFailed: the directory was missing and could not be made; nothing is added.
  bool AddDatabase(const std::string& name, const std::string& description, const std::string& directory,
                   bool& directoryFailed);
  bool ModifyDatabase(const std::string& name, const std::string& description, const std::string& directory,
                      bool& directoryFailed);
  bool DeleteDatabase(const std::string& name);
  bool GetDatabase(const std::string& name, std::string& description, std::string& directory) const;
  // The directory as a full path, when the user may open the database.
  bool GetDatabaseDirectory(const std::string& user, const std::string& name, std::string& directory) const;
  // AllRights for an admin user, else the first matching pattern's rights; 0 without one.
  uint32_t GetDatabaseRights(const std::string& user, const std::string& name) const;
  uint32_t GetDatabaseUserRights(const std::string& database, const std::string& user) const;
  bool GetDatabaseUserNames(const std::string& name, TStrings& list) const;
  bool AddDatabaseUser(const std::string& database, const std::string& pattern, uint32_t rights);
  bool ModifyDatabaseUser(const std::string& database, const std::string& pattern, uint32_t rights);
  bool DeleteDatabaseUser(const std::string& database, const std::string& pattern);
  bool GetDatabaseUser(const std::string& database, const std::string& pattern, uint32_t& rights) const;

  // Procedures: as the databases, without a directory.
  void GetProcedureNames(const std::string& user, bool onlyPermitted, TStrings& list) const;
  bool AddProcedure(const std::string& name, const std::string& description);
  bool ModifyProcedure(const std::string& name, const std::string& description);
  bool DeleteProcedure(const std::string& name);
  bool GetProcedure(const std::string& name, std::string& description) const;
  uint32_t GetProcedureRights(const std::string& user, const std::string& name) const;
  uint32_t GetProcedureUserRights(const std::string& procedure, const std::string& user) const;
  bool GetProcedureUserNames(const std::string& name, TStrings& list) const;
  bool AddProcedureUser(const std::string& procedure, const std::string& pattern, uint32_t rights);
  bool ModifyProcedureUser(const std::string& procedure, const std::string& pattern, uint32_t rights);
  bool DeleteProcedureUser(const std::string& procedure, const std::string& pattern);
  bool GetProcedureUser(const std::string& procedure, const std::string& pattern, uint32_t& rights) const;

  // Events.
  void GetEventNames(TStrings& list) const;
  bool AddEvent(const std::string& name, const TConfigEventSchedule& schedule);
  // Replaces the schedule; LastRun and Running stay.
  bool ModifyEvent(const std::string& name, const TConfigEventSchedule& schedule);
  bool DeleteEvent(const std::string& name);
  bool GetEvent(const std::string& name, TConfigEventSchedule& schedule, TDateTime& lastRun,
                uint32_t& running) const;
  // Running only: no Modified, no save.
  bool SetEventRunning(const std::string& name, uint32_t value);
  // Sets Running to 1 only when it is 0; false when the event is missing or already running.
  // The scheduled-event check claims an event with it before starting its run.
  bool ClaimEventRun(const std::string& name);
  bool SetEventLastRun(const std::string& name, TDateTime lastRun);

  // Life cycle.
  // Adds "*" to the allowed addresses and the default administrator (unless a user "Admin"
  // is held), sets the other settings to their defaults; clears no list, leaves Modified.
  void SetDefaultConfiguration();
  // Makes TempDirectory with its missing parents when it does not exist.
  void ApplyConfiguration();
  // ServerConfigFile.cpp: the file's layout and its rules.
  void LoadConfiguration();
  void SaveConfiguration();

  bool IsModified() const;

 private:
  friend class TConfigurationFile;

  void Changed();  // Modified, then the whole file written
  // Renames a file that failed to load to a name never used before and logs that name.
  void KeepFileAside();
  static std::string DefaultTempDirectory();
  // Makes a missing directory (with its parents); false when that fails. Empty text is fine.
  static bool ForceDirectory(const std::string& directory);
  static std::string ExpandDirectory(const std::string& directory);
  static uint32_t MatchRights(const TConfigList<TConfigRightsEntry>& users, const std::string& user);
  template <class T>
  void AddPermittedNames(const TConfigList<T>& items, const std::string& user, bool onlyPermitted,
                         TStrings& list) const;
  // AllRights for an admin user, else the first matching pattern's rights (0 without a list).
  uint32_t RightsOf(const std::string& user, const TConfigList<TConfigRightsEntry>* users) const;
  bool ChangeIf(bool done);  // Changed when done; returns done
  void Log(uint8_t category, uint8_t eventType, const std::string& message);

  TDataEngine* Engine;                    // crypto and compression services
  TConfigurationLog* LogSink;             // the owning server's log; may be null
  mutable os::CriticalSection Section;    // guards every member below
  std::string ConfigPassword;             // the file's password (at most 255 bytes)
  TMD5Digest ConfigDigest{};              // MD5 of ConfigPassword: the file's key
  TCryptoContext Crypto;                  // made from ConfigDigest
  std::string FileName;                   // the configuration file; the backup beside it
  TConfigSettings Settings;
  TConfigList<TConfigUser> Users;
  TConfigList<TConfigDatabase> Databases;
  TConfigList<TConfigProcedure> Procedures;
  TConfigList<TConfigEvent> Events;
  bool Modified = false;
};
