// The configuration model: every operation takes the section for its whole run; changes end
// in Changed, which writes the whole file (ServerConfigFile.cpp).
#include "server/ServerConfig.h"

#include <mutex>

#include "engine/core/DataEngine.h"
#include "engine/core/StringRoutines.h"
#include "platform/classlib/AnsiStrings.h"
#include "engine/tables/DataSession.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Path.h"

namespace {

using TLock = std::lock_guard<os::CriticalSection>;

// The two ranges are the lead bytes of Shift-JIS. Single-byte half-width katakana (0xA1 to 0xDF)
// fall between them and so count as one-byte characters.
bool IsLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Folds only ASCII letters, for example 'a' (97) to 'A' (65), and returns other bytes unchanged,
// so the result does not depend on a locale.
uint8_t FoldAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// Length of the character at position i: 2 for a lead byte with its trail, else 1.
size_t CharLength(std::string_view s, size_t i) { return (IsLead(static_cast<uint8_t>(s[i])) && i + 1 < s.size()) ? 2 : 1; }

// The caller has already found that both characters have this length, so neither access runs past
// its string. Single bytes compare without regard to ASCII case.
bool SameChar(std::string_view a, size_t i, std::string_view b, size_t j, size_t length) {
  if (length == 1) return FoldAscii(static_cast<uint8_t>(a[i])) == FoldAscii(static_cast<uint8_t>(b[j]));
  // A trail byte can have the value of an ASCII letter: 0x83 0x41 and 0x83 0x61 are different
  // characters, and folding the trail would make them equal.
  return a.compare(i, length, b, j, length) == 0;  // a double-byte character compares whole
}

// The name with its extension (after the last '.' of the file name part) replaced by ext.
std::string ChangeFileExt(const std::string& name, std::string_view ext) {
  size_t start = os::FileNameStart(name);
  // The search covers the whole path, so the dot may belong to a directory. In "conf.d/main" it
  // lies before the file name part, and the test against start keeps the name whole: the result is
  // "conf.d/main.scf", not "conf.scf". A Shift-JIS trail byte is never '.', so a byte search is
  // enough.
  size_t dot = name.rfind('.');
  std::string stem = (dot != std::string::npos && dot >= start) ? name.substr(0, dot) : name;
  return stem + std::string(ext);
}

// The two vectors must be different objects, because the target is emptied before the source is
// read.
void ToStrings(const std::vector<std::string>& from, std::vector<std::string>& to) {
  to.clear();
  for (const std::string& s : from) to.push_back(ToShortString(s));
}

}  // namespace

// Case-insensitive for ASCII letters. '*' takes any run of characters, also an empty one, and '?'
// takes exactly one character, be it one byte or two. The whole text must match: an empty pattern
// fits only an empty text. Both positions move by whole characters, so a trail byte is never taken
// for the start of a character.
bool WildcardMatch(std::string_view text, std::string_view pattern) {
  // Greedy match with one back-track point: the last '*' seen and the text position it took.
  size_t t = 0, p = 0;
  size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    // A later '*' replaces the earlier back-track point. That loses no match, since the part
    // before it has already matched at its earliest place and the new '*' can take up whatever
    // follows.
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starT = t;
      continue;
    }
    if (p < pattern.size()) {
      // The length comes from the text, so that '?' steps over a double-byte character as a whole
      // and does not leave t on its trail byte.
      size_t tl = CharLength(text, t);
      if (pattern[p] == '?') {
        p += 1;
        t += tl;
        continue;
      }
      size_t pl = CharLength(pattern, p);
      if (pl == tl && SameChar(text, t, pattern, p, tl)) {
        p += pl;
        t += tl;
        continue;
      }
    }
    // Reached on a mismatch and also when the pattern is used up while text remains. Without an
    // earlier '*' nothing can absorb the difference. Otherwise that '*' takes one more character
    // and the pattern restarts right after it.
    if (starP == std::string_view::npos) return false;
    starT += CharLength(text, starT);
    t = starT;
    p = starP;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so only trailing '*' may be left over: "ab" fits "ab*" but not
  // "abc".
  return p == pattern.size();
}

// The engine must be ready for use at this point, because SetConfigPassword calls it to build the
// first encryption context. The log may be null.
TConfiguration::TConfiguration(TDataEngine* engine, TConfigurationLog* log) : Engine(engine), LogSink(log) {
  Settings.TempDirectory = DefaultTempDirectory();
  SetConfigPassword(DefaultRemoteEncryptionPassword);
}

TConfiguration::~TConfiguration() {
  TLock lock(Section);
  Events.Clear();
  Users.Clear();
  Procedures.Clear();
  Databases.Clear();
}

// Whatever extension is given gives way to ".scf": "data/main.cfg" becomes "data/main.scf", and an
// empty name gives "dbsrvr.scf". This only sets the name and neither reads nor writes the file.
void TConfiguration::SetFileName(const std::string& name) {
  TLock lock(Section);
  FileName = ChangeFileExt(os::NormalizePath(name.empty() ? std::string("dbsrvr") : name), ".scf");
}

std::string TConfiguration::GetFileName() const {
  TLock lock(Section);
  return FileName;
}

// Derived from FileName on each call, so it follows a later SetFileName: "dbsrvr.scf" gives
// "dbsrvr.scb" in the same directory.
std::string TConfiguration::GetBackupFileName() const {
  TLock lock(Section);
  return ChangeFileExt(FileName, ".scb");
}

// Prefers the temporary directory of the user and falls back to the general one when the user has
// none.
std::string TConfiguration::DefaultTempDirectory() {
  std::string path = os::UserTempPath();
  return path.empty() ? os::TempPath() : path;
}

// Without a sink the message is dropped, so callers need no test of their own.
void TConfiguration::Log(uint8_t category, uint8_t eventType, const std::string& message) {
  if (LogSink != nullptr) LogSink->LogConfigurationEvent(category, eventType, message);
}

// Does not take the section itself. The caller must hold it and must have finished its edit, so
// that the file receives the complete new state.
void TConfiguration::Changed() {
  Modified = true;
  SaveConfiguration();
}

bool TConfiguration::IsModified() const {
  TLock lock(Section);
  return Modified;
}

// ---- General ------------------------------------------------------------------------------

TConfigSettings TConfiguration::GetConfig() const {
  TLock lock(Section);
  return Settings;
}

// Replaces the settings as a whole. To change one field, start from the result of GetConfig, or
// the other fields go back to whatever the argument holds.
void TConfiguration::ModifyConfig(const TConfigSettings& settings) {
  TLock lock(Section);
  // The new settings are completed in a local copy, so an exception during the conversions leaves
  // Settings as it was.
  TConfigSettings next = settings;
  next.TempDirectory = ToShortString(os::NormalizePath(settings.TempDirectory));
  ToStrings(settings.AllowedAddresses, next.AllowedAddresses);
  ToStrings(settings.BlockedAddresses, next.BlockedAddresses);
  Settings = std::move(next);
  Changed();
}

bool TConfiguration::IsAddressAllowed(const std::string& address) const {
  TLock lock(Section);
  bool allowed = false;
  for (const std::string& pattern : Settings.AllowedAddresses) {
    if (WildcardMatch(address, pattern)) {
      allowed = true;
      break;
    }
  }
  if (!allowed) return false;
  for (const std::string& pattern : Settings.BlockedAddresses) {
    if (WildcardMatch(address, pattern)) return false;
  }
  return true;
}

// Keeps password, digest and encryption context in step: the context is keyed with the MD5 digest
// of the password, not with the password itself. It does not write the configuration file.
void TConfiguration::SetConfigPassword(const std::string& password) {
  TLock lock(Section);
  std::string next = ToShortString(password);
  // An empty context means that none has been built yet, so the first call goes on even if the
  // password equals the stored one.
  if (!Crypto.Empty() && CompareText(next, ConfigPassword) == 0) return;
  ConfigPassword = next;
  MD5String(ConfigPassword, ConfigDigest);
  // Drops the old context first. Should InitCrypto throw, no context for the former password
  // remains beside the new digest.
  Crypto = TCryptoContext();
  Crypto = Engine->InitCrypto(ConfigDigest.data(), ConfigDigest.size());
}

// ---- Users --------------------------------------------------------------------------------

bool TConfiguration::CheckLogin(const std::string& name, const std::string& password) const {
  TLock lock(Section);
  const TConfigUser* user = Users.Find(name);
  return user != nullptr && user->Password == password;
}

// An unknown user is not an administrator. GetDatabaseDirectory, RightsOf and AddPermittedNames
// call this while the section is already held, so the section must allow the same thread to enter
// it again.
bool TConfiguration::IsAdminUser(const std::string& name) const {
  TLock lock(Section);
  const TConfigUser* user = Users.Find(name);
  return user != nullptr && user->Admin;
}

void TConfiguration::GetUserNames(TStrings& list) const {
  TLock lock(Section);
  Users.GetNames(list);
}

bool TConfiguration::AddUser(const std::string& name, const std::string& password, bool admin,
                             const std::string& description) {
  TLock lock(Section);
  auto user = std::make_unique<TConfigUser>();
  user->Password = ToShortString(password);
  user->Description = ToShortString(description);
  user->Admin = admin;
  // The entry is complete before it enters the list. If Add refuses it, the file is not written.
  if (!Users.Add(ToShortString(name), std::move(user))) return false;
  Changed();
  return true;
}

// Replaces password, description and admin flag together, so the caller has to pass the current
// value of whatever should stay. The name and FullName are not touched.
bool TConfiguration::ModifyUser(const std::string& name, const std::string& password, bool admin,
                                const std::string& description) {
  TLock lock(Section);
  TConfigUser* user = Users.Find(name);
  if (user == nullptr) return false;
  user->Password = ToShortString(password);
  user->Description = ToShortString(description);
  user->Admin = admin;
  Changed();
  return true;
}

bool TConfiguration::SetUserPassword(const std::string& name, const std::string& password) {
  TLock lock(Section);
  TConfigUser* user = Users.Find(name);
  if (user == nullptr) return false;
  user->Password = ToShortString(password);
  Changed();
  return true;
}

bool TConfiguration::DeleteUser(const std::string& name) {
  TLock lock(Section);
  // The deletion runs first as the argument, and ChangeIf then saves only if an entry was really
  // removed.
  return ChangeIf(Users.Delete(name));
}

// The output arguments keep their former values when the user is unknown.
bool TConfiguration::GetUser(const std::string& name, std::string& password, std::string& description,
                             bool& admin) const {
  TLock lock(Section);
  const TConfigUser* user = Users.Find(name);
  if (user == nullptr) return false;
  password = user->Password;
  description = user->Description;
  admin = user->Admin;
  return true;
}

// ---- Databases ----------------------------------------------------------------------------

uint32_t TConfiguration::MatchRights(const TConfigList<TConfigRightsEntry>& users, const std::string& user) {
  for (int i = 0; i < users.Count(); ++i) {
    if (WildcardMatch(user, users.Name(i))) return users.Item(i).RightsMask;
  }
  return 0;
}

// A path that starts with the delimiter is taken as absolute. Anything else is placed under the
// current directory of the process: "data" with "/srv" current gives "/srv/data", and an empty
// path gives "/srv".
std::string TConfiguration::ExpandDirectory(const std::string& directory) {
  std::string path = os::NormalizePath(directory);
  if (!path.empty() && path[0] == os::PathDelimiter) return path;
  std::string current = os::CurrentDirectory().value_or(std::string());
  if (path.empty()) return current;
  return current + os::PathDelimiter + path;
}

// Makes sure the directory exists, creating parents as needed. An empty path counts as success and
// creates nothing. Directories made before a failure stay on disk.
bool TConfiguration::ForceDirectory(const std::string& directory) {
  if (directory.empty()) return true;
  std::string full = ExpandDirectory(directory);
  while (full.size() > 1 && full.back() == os::PathDelimiter) full.pop_back();
  if (os::DirectoryExists(full)) return true;
  // Every missing component from the root down.
  for (size_t i = 1; i <= full.size(); ++i) {
    // Stops only where a component ends. For "/srv/data" that is i = 4, giving "/srv", and i = 9,
    // the full length, giving "/srv/data". Starting at 1 leaves out the empty part before the root
    // delimiter.
    if (i < full.size() && full[i] != os::PathDelimiter) continue;
    std::string part = full.substr(0, i);
    if (os::DirectoryExists(part)) continue;
    // Another process may create the directory between the test and this call, so a failed
    // creation still counts as success if the directory is there now.
    if (!os::CreateDirectory(part) && !os::DirectoryExists(part)) return false;
  }
  return os::DirectoryExists(full);
}

void TConfiguration::GetDatabaseNames(const std::string& user, bool onlyPermitted, TStrings& list) const {
  TLock lock(Section);
  AddPermittedNames(Databases, user, onlyPermitted, list);
}

bool TConfiguration::AddDatabase(const std::string& name, const std::string& description,
                                 const std::string& directory, bool& directoryFailed) {
  TLock lock(Section);
  // Cleared first, so that on a false result the caller can tell a directory that could not be
  // made from a name that was refused.
  directoryFailed = false;
  // Tested before ForceDirectory, so a name already in use leaves no new directory on disk.
  if (Databases.Find(name) != nullptr) return false;
  if (!ForceDirectory(directory)) {
    directoryFailed = true;
    return false;
  }
  auto database = std::make_unique<TConfigDatabase>();
  database->Description = ToShortString(description);
  // Stored normalized but not expanded: a relative directory stays relative and is resolved each
  // time GetDatabaseDirectory is called.
  database->Directory = ToShortString(os::NormalizePath(directory));
  Databases.Add(ToShortString(name), std::move(database));
  Changed();
  return true;
}

bool TConfiguration::ModifyDatabase(const std::string& name, const std::string& description,
                                    const std::string& directory, bool& directoryFailed) {
  TLock lock(Section);
  directoryFailed = false;
  TConfigDatabase* database = Databases.Find(name);
  if (database == nullptr) return false;
  // The directory is secured before any field changes, so a failure leaves the entry as it was.
  // The user patterns of the database are kept, and no files are moved from the former directory.
  if (!ForceDirectory(directory)) {
    directoryFailed = true;
    return false;
  }
  database->Description = ToShortString(description);
  database->Directory = ToShortString(os::NormalizePath(directory));
  Changed();
  return true;
}

bool TConfiguration::DeleteDatabase(const std::string& name) {
  TLock lock(Section);
  return ChangeIf(Databases.Delete(name));
}

// Gives the directory as stored, possibly relative, and checks no rights. GetDatabaseDirectory is
// the variant that does both.
bool TConfiguration::GetDatabase(const std::string& name, std::string& description, std::string& directory) const {
  TLock lock(Section);
  const TConfigDatabase* database = Databases.Find(name);
  if (database == nullptr) return false;
  description = database->Description;
  directory = database->Directory;
  return true;
}

bool TConfiguration::GetDatabaseDirectory(const std::string& user, const std::string& name,
                                          std::string& directory) const {
  TLock lock(Section);
  const TConfigDatabase* database = Databases.Find(name);
  if (database == nullptr) return false;
  // Bit 1 is the open right: mask 5 has it (5 & 1 = 1), mask 6 does not (6 & 1 = 0).
  // Administrators need no pattern. A missing right and an unknown database both return false, and
  // directory is then left unchanged.
  if (!IsAdminUser(user) && (MatchRights(database->Users, user) & 1) == 0) return false;
  directory = ExpandDirectory(database->Directory);
  return true;
}


namespace {

// A null list stands for an unknown database or procedure, as UsersOf reports it. This helper and
// the ones below take no lock and rely on the caller holding the section.
bool AddRightsEntry(TConfigList<TConfigRightsEntry>* users, const std::string& pattern, uint32_t rights) {
  if (users == nullptr) return false;
  auto entry = std::make_unique<TConfigRightsEntry>();
  entry->RightsMask = rights;
  return users->Add(ToShortString(pattern), std::move(entry));
}

// The pattern is the key of the entry here and goes to Find, not to WildcardMatch: "a*" names the
// entry "a*", not the users it covers.
bool SetRightsEntry(TConfigList<TConfigRightsEntry>* users, const std::string& pattern, uint32_t rights) {
  TConfigRightsEntry* entry = users == nullptr ? nullptr : users->Find(pattern);
  if (entry == nullptr) return false;
  entry->RightsMask = rights;
  return true;
}

bool GetRightsEntry(const TConfigList<TConfigRightsEntry>* users, const std::string& pattern, uint32_t& rights) {
  const TConfigRightsEntry* entry = users == nullptr ? nullptr : users->Find(pattern);
  if (entry == nullptr) return false;
  rights = entry->RightsMask;
  return true;
}

// Finds the pattern list of a database or procedure, or null if the name is unknown. The pointer
// leads into the item itself, so it may be used only while the section is held and the item is
// still in its list.
template <class T>
TConfigList<TConfigRightsEntry>* UsersOf(const TConfigList<T>& list, const std::string& name) {
  T* item = list.Find(name);
  return item == nullptr ? nullptr : &item->Users;
}

// False means that the database or procedure is unknown. One that exists without patterns gives
// true and adds no names.
bool GetPatterns(const TConfigList<TConfigRightsEntry>* users, TStrings& list) {
  if (users == nullptr) return false;
  users->GetNames(list);
  return true;
}

}  // namespace

// The names of a database or procedure list, or only those whose patterns give the user the
// open right (all for an admin user).
template <class T>
void TConfiguration::AddPermittedNames(const TConfigList<T>& items, const std::string& user, bool onlyPermitted,
                                       TStrings& list) const {
  // Looked up once, since the answer is the same for every item. Names are appended, and the list
  // is not cleared here.
  bool admin = IsAdminUser(user);
  for (int i = 0; i < items.Count(); ++i) {
    if (onlyPermitted && !admin && (MatchRights(items.Item(i).Users, user) & 1) == 0) continue;
    list.Add(items.Name(i));
  }
}

// The admin test comes first, so an administrator gets AllRights without any look at the patterns,
// even when users is null. For others an unknown item gives 0.
uint32_t TConfiguration::RightsOf(const std::string& user, const TConfigList<TConfigRightsEntry>* users) const {
  if (IsAdminUser(user)) return AllRights;
  return users == nullptr ? 0 : MatchRights(*users, user);
}

// Hands the result of an edit through and writes the file only if the edit succeeded. The caller
// must hold the section, as for Changed.
bool TConfiguration::ChangeIf(bool done) {
  if (done) Changed();
  return done;
}

uint32_t TConfiguration::GetDatabaseRights(const std::string& user, const std::string& name) const {
  TLock lock(Section);
  return RightsOf(user, UsersOf(Databases, name));
}

// Unlike GetDatabaseRights this looks only at the patterns and ignores the admin flag, so an
// administrator whom no pattern covers gets 0 here.
uint32_t TConfiguration::GetDatabaseUserRights(const std::string& database, const std::string& user) const {
  TLock lock(Section);
  const TConfigList<TConfigRightsEntry>* users = UsersOf(Databases, database);
  return users == nullptr ? 0 : MatchRights(*users, user);
}

bool TConfiguration::GetDatabaseUserNames(const std::string& name, TStrings& list) const {
  TLock lock(Section);
  return GetPatterns(UsersOf(Databases, name), list);
}

bool TConfiguration::AddDatabaseUser(const std::string& database, const std::string& pattern, uint32_t rights) {
  TLock lock(Section);
  return ChangeIf(AddRightsEntry(UsersOf(Databases, database), pattern, rights));
}

// Success triggers a save even if the new mask equals the old one.
bool TConfiguration::ModifyDatabaseUser(const std::string& database, const std::string& pattern, uint32_t rights) {
  TLock lock(Section);
  return ChangeIf(SetRightsEntry(UsersOf(Databases, database), pattern, rights));
}

bool TConfiguration::DeleteDatabaseUser(const std::string& database, const std::string& pattern) {
  TLock lock(Section);
  TConfigList<TConfigRightsEntry>* users = UsersOf(Databases, database);
  // The null test guards against an unknown database. Both that and an unknown pattern give false
  // without a save.
  return ChangeIf(users != nullptr && users->Delete(pattern));
}

bool TConfiguration::GetDatabaseUser(const std::string& database, const std::string& pattern,
                                     uint32_t& rights) const {
  TLock lock(Section);
  return GetRightsEntry(UsersOf(Databases, database), pattern, rights);
}

// ---- Procedures ---------------------------------------------------------------------------

void TConfiguration::GetProcedureNames(const std::string& user, bool onlyPermitted, TStrings& list) const {
  TLock lock(Section);
  AddPermittedNames(Procedures, user, onlyPermitted, list);
}

// A new procedure has no rights entries from here, so until AddProcedureUser adds patterns only
// administrators have rights to it.
bool TConfiguration::AddProcedure(const std::string& name, const std::string& description) {
  TLock lock(Section);
  auto procedure = std::make_unique<TConfigProcedure>();
  procedure->Description = ToShortString(description);
  if (!Procedures.Add(ToShortString(name), std::move(procedure))) return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyProcedure(const std::string& name, const std::string& description) {
  TLock lock(Section);
  TConfigProcedure* procedure = Procedures.Find(name);
  if (procedure == nullptr) return false;
  // Only the description changes. The rights entries of the procedure stay in force.
  procedure->Description = ToShortString(description);
  Changed();
  return true;
}

bool TConfiguration::DeleteProcedure(const std::string& name) {
  TLock lock(Section);
  return ChangeIf(Procedures.Delete(name));
}

bool TConfiguration::GetProcedure(const std::string& name, std::string& description) const {
  TLock lock(Section);
  const TConfigProcedure* procedure = Procedures.Find(name);
  if (procedure == nullptr) return false;
  description = procedure->Description;
  return true;
}

uint32_t TConfiguration::GetProcedureRights(const std::string& user, const std::string& name) const {
  TLock lock(Section);
  return RightsOf(user, UsersOf(Procedures, name));
}

// Patterns only, without the admin flag, as in GetDatabaseUserRights. GetProcedureRights includes
// it.
uint32_t TConfiguration::GetProcedureUserRights(const std::string& procedure, const std::string& user) const {
  TLock lock(Section);
  const TConfigList<TConfigRightsEntry>* users = UsersOf(Procedures, procedure);
  return users == nullptr ? 0 : MatchRights(*users, user);
}

bool TConfiguration::GetProcedureUserNames(const std::string& name, TStrings& list) const {
  TLock lock(Section);
  return GetPatterns(UsersOf(Procedures, name), list);
}

bool TConfiguration::AddProcedureUser(const std::string& procedure, const std::string& pattern, uint32_t rights) {
  TLock lock(Section);
  return ChangeIf(AddRightsEntry(UsersOf(Procedures, procedure), pattern, rights));
}

bool TConfiguration::ModifyProcedureUser(const std::string& procedure, const std::string& pattern,
                                         uint32_t rights) {
  TLock lock(Section);
  return ChangeIf(SetRightsEntry(UsersOf(Procedures, procedure), pattern, rights));
}

bool TConfiguration::DeleteProcedureUser(const std::string& procedure, const std::string& pattern) {
  TLock lock(Section);
  TConfigList<TConfigRightsEntry>* users = UsersOf(Procedures, procedure);
  return ChangeIf(users != nullptr && users->Delete(pattern));
}

bool TConfiguration::GetProcedureUser(const std::string& procedure, const std::string& pattern,
                                      uint32_t& rights) const {
  TLock lock(Section);
  return GetRightsEntry(UsersOf(Procedures, procedure), pattern, rights);
}

// ---- Events -------------------------------------------------------------------------------

void TConfiguration::GetEventNames(TStrings& list) const {
  TLock lock(Section);
  Events.GetNames(list);
}

bool TConfiguration::AddEvent(const std::string& name, const TConfigEventSchedule& schedule) {
  TLock lock(Section);
  auto event = std::make_unique<TConfigEvent>();
  // The schedule is copied whole and then its description is replaced by the converted one, so
  // fields added to the schedule later are carried over without a change here.
  event->Schedule = schedule;
  event->Schedule.Description = ToShortString(schedule.Description);
  if (!Events.Add(ToShortString(name), std::move(event))) return false;
  Changed();
  return true;
}

// LastRun and Running belong to the event and not to its schedule, so they survive the change: an
// event claimed for a run stays claimed.
bool TConfiguration::ModifyEvent(const std::string& name, const TConfigEventSchedule& schedule) {
  TLock lock(Section);
  TConfigEvent* event = Events.Find(name);
  if (event == nullptr) return false;
  event->Schedule = schedule;
  event->Schedule.Description = ToShortString(schedule.Description);
  Changed();
  return true;
}

bool TConfiguration::DeleteEvent(const std::string& name) {
  TLock lock(Section);
  return ChangeIf(Events.Delete(name));
}

bool TConfiguration::GetEvent(const std::string& name, TConfigEventSchedule& schedule, TDateTime& lastRun,
                              uint32_t& running) const {
  TLock lock(Section);
  const TConfigEvent* event = Events.Find(name);
  if (event == nullptr) return false;
  schedule = event->Schedule;
  lastRun = event->LastRun;
  running = event->Running;
  return true;
}

// Does not call Changed, so starting and ending a run causes no write of the file. A value of 0
// makes the event available to ClaimEventRun again.
bool TConfiguration::SetEventRunning(const std::string& name, uint32_t value) {
  TLock lock(Section);
  TConfigEvent* event = Events.Find(name);
  if (event == nullptr) return false;
  event->Running = value;
  return true;
}

// Test and set happen within one hold of the section, so when two threads try to start the same
// event only one gets true. That one has to call SetEventRunning with 0 after the run, or later
// claims fail. An unknown event also gives false.
bool TConfiguration::ClaimEventRun(const std::string& name) {
  TLock lock(Section);
  TConfigEvent* event = Events.Find(name);
  if (event == nullptr || event->Running != 0) return false;
  event->Running = 1;
  return true;
}

// Unlike SetEventRunning this ends in a save. It does not release the claim on the event.
bool TConfiguration::SetEventLastRun(const std::string& name, TDateTime lastRun) {
  TLock lock(Section);
  TConfigEvent* event = Events.Find(name);
  if (event == nullptr) return false;
  event->LastRun = lastRun;
  Changed();
  return true;
}

// ---- Life cycle ---------------------------------------------------------------------------

void TConfiguration::SetDefaultConfiguration() {
  TLock lock(Section);
  // Needed because IsAddressAllowed refuses every address that fits no allowed pattern. "*" fits
  // all of them.
  Settings.AllowedAddresses.push_back("*");
  Settings.LoginsDisabled = false;
  // A freshly constructed settings object supplies the limits, so their default values are defined
  // only in the type.
  TConfigSettings defaults;
  Settings.MaxConnections = defaults.MaxConnections;
  Settings.ConnectionTimeout = defaults.ConnectionTimeout;
  Settings.DeadSessionInterval = defaults.DeadSessionInterval;
  Settings.DeadSessionExpiry = defaults.DeadSessionExpiry;
  Settings.MaxDeadSessions = defaults.MaxDeadSessions;
  Settings.TempDirectory = DefaultTempDirectory();
  auto admin = std::make_unique<TConfigUser>();
  admin->FullName = "Server Administrator";
  admin->Password = DefaultAdminPassword;
  admin->Description =
      "Default Administrator - For security reasons please remove after establishing existing users and "
      "administrators";
  // The flag lets this user see and open every database and procedure without any pattern.
  admin->Admin = true;
  Users.Add(DefaultAdminName, std::move(admin));
}

// Creates the temporary directory now in force if it does not exist. SetDefaultConfiguration only
// stores the path, so this has to run after the settings are in place.
void TConfiguration::ApplyConfiguration() {
  TLock lock(Section);
  ForceDirectory(Settings.TempDirectory);
}
