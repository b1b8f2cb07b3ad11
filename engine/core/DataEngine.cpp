/*
 * Creates, starts, stops and destroys the process's one engine object, and gives it its locale
 * list, locale format settings and server event dispatch. The session factory has to be registered
 * before CreateDataEngine, because the constructor makes the default session at once; the server
 * factory is needed by StartEngine. EngineType, LargeFileSupport and the custom function hook are
 * read by StartEngine, so they are set before it, and the lock limits computed there serve the
 * file classes afterwards. StopEngine undoes the start in an order that lets sessions and the
 * server go before the file objects they may use, and the destructor runs it again.
 */
#include "engine/core/DataEngine.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <malloc.h>

#include "engine/core/BaseFile.h"
#include "engine/core/DataLocale.h"
#include "engine/core/Md5.h"
#include "engine/core/RandomGenerator.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/text/Collation.h"
#include "platform/text/Locale.h"
#include "platform/text/LocaleFormats.h"

namespace {

// Null before CreateDataEngine and after FreeDataEngine, so DataEngine() returns null outside that
// span.
TDataEngine* GlobalEngine = nullptr;
TSessionFactory SessionFactory;
TServerFactory ServerFactory;

constexpr uint32_t GermanGermany = 0x0407;
// The German id 0x0407 in the low 16 bits, with sort order 1 in the bits above them.
constexpr uint32_t GermanPhoneBook = 0x10407;

// Locale names compare under the user's locale, ignoring case.
bool SameLocaleName(const std::string& a, const std::string& b) {
  return mbcs::CompareLocale(mbcs::kUserDefaultLocale, mbcs::kCompareNoCase, a, b) == 0;
}

}  // namespace

// The function pointers are copied. An engine that already exists keeps the default session it
// made with the earlier ones, but frees it through the pointers registered last.
void RegisterSessionFactory(const TSessionFactory& factory) { SessionFactory = factory; }
void RegisterServerFactory(const TServerFactory& factory) { ServerFactory = factory; }

TDataEngine* CreateDataEngine() {
  if (GlobalEngine == nullptr) GlobalEngine = new TDataEngine();
  return GlobalEngine;
}

void FreeDataEngine() {
  // The pointer is cleared only after the delete, so DataEngine() still answers while the
  // destructor frees the session and the server.
  delete GlobalEngine;
  GlobalEngine = nullptr;
}

TDataEngine* DataEngine() { return GlobalEngine; }

TDataEngine::TDataEngine() {
  BuildLocaleList();
  // The engine is passed as an argument because GlobalEngine is assigned only after this
  // constructor returns. Without a registered factory the default session stays null.
  if (SessionFactory.Create) DefaultSession = SessionFactory.Create(this);
  SetEngineSignature(DefaultEngineSignature);
}

TDataEngine::~TDataEngine() {
  // The session first: its open databases still use files of the registry that StopEngine
  // empties.
  if (DefaultSession && SessionFactory.Free) SessionFactory.Free(DefaultSession);
  DefaultSession = nullptr;
  // Only forgotten, not freed, since the engine does not own it. With both pointers null, the
  // StopEngine call below notifies no session.
  CurrentSession = nullptr;
  StopEngine();
  LocaleList.clear();
}

namespace {

// A statement's tables and result free a few MB together at its end. With the allocator's
// default 128 KB trim threshold that memory went back to the system after every statement, and
// giving it back unmaps pages: every processor that ran the process then drops its address
// translations, which on a loaded machine cost more than a cold statement's work. Up to 8 MB of
// free heap stays for the next statement instead; blocks up to 1 MB stay on the heap (a fixed
// trim threshold also fixes the mapping threshold, which otherwise grows with use).
void KeepStatementMemory() {
  // mallopt acts on the whole process. The initializer of a function-local static runs once, even
  // when several threads arrive together, so later starts skip both calls.
  static const bool done = [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
    return true;
  }();
  (void)done;
}

}  // namespace

// A second start without a stop recomputes the limits and reloads the function names, but keeps
// the server object it already has.
void TDataEngine::StartEngine(const TServerSettings& server) {
  KeepStatementMemory();
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  SeedRandomFromClock();
  OldSystem = false;  // no platform of the old family exists here

  const bool large = LargeFileSupport;
  // Lock bytes are counted down from the top of the offset range, far above any data. With small
  // files the base is 4294967295, the 200000000 record bytes reach down to 4094967295 and the 1024
  // semaphores to 4094966271, still above the 4000000000 byte file limit. A change to one of these
  // numbers has to keep that gap.
  const uint64_t topBase = large ? 0x7FFFFFFFFFFFFFFFull : 0xFFFFFFFFull;
  TEngineLimits& l = Limits;
  l.MaxFileSize = large ? 128000000000ull : 4000000000ull;
  l.MaxRecordCount = large ? 1000000000 : 200000000;
  l.LockFileLockBase = topBase;
  l.RecordLockBase = topBase;
  l.LockFileRegionSize = 65535;
  l.TransRegionSize = 4096;
  l.ReadLockRangeSize = 65535;
  l.LockFileSlotSize = 65535;
  l.AllSlotsSize = 4096 * l.LockFileSlotSize;
  // With small files this gives 4294967295 - 65535 = 4294901760, and the three region starts share
  // 4294901760 - 4096 = 4294897664.
  l.SlotAreaTop = l.LockFileLockBase - l.LockFileRegionSize;
  l.RegionStart1 = l.SlotAreaTop - l.TransRegionSize;
  l.RegionStart2 = l.RegionStart1;
  l.RegionStart3 = l.RegionStart1;
  l.MaxRecordCount64 = static_cast<uint64_t>(l.MaxRecordCount);
  // Record n locks byte RecordLockBase - n, so this is the byte of the highest record. Semaphores
  // start at n = 1 below it and never meet a record lock.
  l.SemaphoreBase = l.RecordLockBase - l.MaxRecordCount64;
  l.MaxSemaphoreNumber = 1024;

  LoadCustomFunctionNames();

  // A local engine leaves Server null, which turns StartAdminServer and StartMainServer into calls
  // without effect.
  if (EngineType == etServer && Server == nullptr && ServerFactory.Create)
    Server = ServerFactory.Create(this, server);
}

// May be called repeatedly or without a start: the lists are then empty and Server is null, so
// those steps do nothing.
void TDataEngine::StopEngine() {
  // The sessions the engine knows outlive the stop; what they keep open must not keep a file
  // object the registry is about to free.
  if (SessionFactory.EngineStopping) {
    if (DefaultSession) SessionFactory.EngineStopping(DefaultSession);
    // The comparison keeps a session that is both default and current from being told twice.
    if (CurrentSession && CurrentSession != DefaultSession) SessionFactory.EngineStopping(CurrentSession);
  }
  FreeCustomFunctionNames();
  // The server is freed while the file objects still exist; the registry is emptied last.
  if (Server) {
    if (ServerFactory.Free) ServerFactory.Free(Server);
    Server = nullptr;
  }
  LockFiles();
  // Destroys the file objects whatever handles are still out, so pointers to them are invalid from
  // here on.
  FileList.clear();
  UnlockFiles();
}

void TDataEngine::StartAdminServer() {
  if (Server && ServerFactory.StartAdminServer) ServerFactory.StartAdminServer(Server);
}

void TDataEngine::StartMainServer() {
  if (Server && ServerFactory.StartMainServer) ServerFactory.StartMainServer(Server);
}

void TDataEngine::SetEngineSignature(const std::string& signature) {
  // The digest is taken from the cut text, so signatures that agree in their first 255 bytes have
  // the same digest. Both fields change together here.
  EngineSignature = signature.substr(0, 255);
  MD5String(EngineSignature, EngineSignatureDigest);
}

void TDataEngine::LoadCustomFunctionNames() {
  // Cleared first, so a restart does not add the names twice and an engine without the hook ends
  // with an empty list.
  CustomFunctionNames.clear();
  if (!OnGetCustomFunctions) return;
  OnGetCustomFunctions(CustomFunctionNames, MaxCustomFunctions);
  // The capacity handed to the hook is only a request. The limit of 1023 names, and of 255 bytes
  // for each name, is enforced here.
  if (CustomFunctionNames.size() > MaxCustomFunctions) CustomFunctionNames.resize(MaxCustomFunctions);
  for (std::string& name : CustomFunctionNames)
    if (name.size() > 255) name.resize(255);
}

void TDataEngine::FreeCustomFunctionNames() { CustomFunctionNames.clear(); }

// Returns null when no session factory is registered. The caller gives the session back through
// FreeSession.
TDataSession* TDataEngine::CreateSession() {
  return SessionFactory.Create ? SessionFactory.Create(this) : nullptr;
}

void TDataEngine::FreeSession(TDataSession* session) {
  // Reset before the free, so GetCurrentSession falls back to the default session instead of
  // returning a freed one. DefaultSession is left alone; the destructor frees that one.
  if (session == CurrentSession) CurrentSession = nullptr;
  if (session && SessionFactory.Free) SessionFactory.Free(session);
}

void TDataEngine::BuildLocaleList() {
  for (const mbcs::LocaleInfo& info : mbcs::SystemLocales()) {
    LocaleList.push_back(std::make_unique<TDataLocale>(this, info.id, info.name, info.abbreviation));
    // The phone book order is listed only if the system has the German locale it belongs to.
    if (info.id == GermanGermany)
      LocaleList.push_back(std::make_unique<TDataLocale>(this, GermanPhoneBook, "German (German Phone Book)", "DEP"));
  }
  std::stable_sort(LocaleList.begin(), LocaleList.end(),
                   [](const auto& a, const auto& b) {
                     return mbcs::CompareLocale(mbcs::kUserDefaultLocale, mbcs::kCompareCase, a->Name, b->Name) < 0;
                   });
  // Inserted after the sort so that it is first whatever the other names are; GetSortTable relies
  // on front() being this entry.
  LocaleList.insert(LocaleList.begin(), std::make_unique<TDataLocale>(this, 0, "ANSI Standard", "ANSI"));
}

// Id 0 is the built-in ANSI entry, which the system does not know. Other ids are asked of the
// system, not looked up in LocaleList.
bool TDataEngine::IsValidLocaleID(uint32_t id) const { return id == 0 || mbcs::IsInstalledLocale(id); }

bool TDataEngine::LocaleNameExists(const std::string& name) const {
  return std::any_of(LocaleList.begin(), LocaleList.end(),
                     [&](const auto& l) { return SameLocaleName(l->Name, name); });
}

uint32_t TDataEngine::GetLocaleID(const std::string& name) const {
  for (const auto& l : LocaleList)
    if (SameLocaleName(l->Name, name)) return l->LocaleID;
  // 0 is also the id of "ANSI Standard", so only LocaleNameExists can tell an unknown name from
  // that one.
  return 0;
}

void TDataEngine::GetSortTable(uint32_t id, uint8_t table[256]) {
  // The ANSI table is filled in first, so an id that is not in the list still leaves all 256
  // entries set.
  LocaleList.front()->GetSortTable(table);
  for (const auto& l : LocaleList) {
    if (l->LocaleID == id) {
      l->GetSortTable(table);
      break;
    }
  }
}

// Format settings.

void TDataEngine::SaveFormatSettings(TFormatSettings& settings) { settings = FormatSettings(); }

void TDataEngine::RestoreFormatSettings(const TFormatSettings& settings) { FormatSettings() = settings; }

namespace {

const char* const EnglishShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const EnglishLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
// Index 0 is Sunday. The locale's own names replace these index by index and have to start on the
// same day.
const char* const EnglishShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const EnglishLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

void EnglishNames(TFormatSettings& s) {
  for (int i = 0; i < 12; ++i) {
    s.ShortMonthNames[static_cast<size_t>(i)] = EnglishShortMonths[i];
    s.LongMonthNames[static_cast<size_t>(i)] = EnglishLongMonths[i];
  }
  for (int i = 0; i < 7; ++i) {
    s.ShortDayNames[static_cast<size_t>(i)] = EnglishShortDays[i];
    s.LongDayNames[static_cast<size_t>(i)] = EnglishLongDays[i];
  }
}

// Short and long time formats from the hour part and the 12-hour suffix.
void TimeFormats(TFormatSettings& s, const char* hour, bool twelveHour) {
  // For example "h" with a 12-hour clock gives "h:mm AMPM" and "h:mm:ss AMPM"; "hh" without one
  // gives "hh:mm" and "hh:mm:ss".
  const std::string suffix = twelveHour ? " AMPM" : "";
  s.ShortTimeFormat = std::string(hour) + ":mm" + suffix;
  s.LongTimeFormat = std::string(hour) + ":mm:ss" + suffix;
}

}  // namespace

void TDataEngine::UseStandardFormatSettings(uint32_t localeID, TFormatSettings& s) {
  // Starts from a fresh object, so nothing of the caller's earlier settings survives in a field
  // that is not set below.
  s = TFormatSettings{};
  if (localeID == 0) {
    s.CurrencyString = "";
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 0;
    s.ThousandSeparator = ',';
    s.DecimalSeparator = '.';
    s.CurrencyDecimals = 2;
    s.DateSeparator = '-';
    s.ShortDateFormat = "yyyy-mm-dd";
    s.LongDateFormat = "dddd, mmmm dd, yyyy";
    s.TimeSeparator = ':';
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    TimeFormats(s, "hh", true);
    EnglishNames(s);
    return;
  }
  // The mask drops the sort order bits, so 0x10411 is treated as Japanese just like 0x0411.
  if ((localeID & 0xFFFF) == 0x0411) {  // Japanese: the system's own settings
    s = JapaneseFormatSettings();
    // Replaces the time formats just copied: always a 24-hour clock without a leading zero, "h:mm"
    // and "h:mm:ss".
    TimeFormats(s, "h", false);
    return;
  }
  // The defaults, each replaced by the locale's own value where the system's data has one.
  s.CurrencyString = "$";
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.CurrencyDecimals = 0;
  s.DateSeparator = '/';
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM dd, yyyy";
  s.TimeSeparator = ':';
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  EnglishNames(s);
  const mbcs::LocaleFormats f = mbcs::ReadLocaleFormats(localeID);
  // Generic because the fields differ in type. A value that is absent leaves the default set above
  // in place.
  const auto take = [](auto& target, const auto& value) {
    if (value) target = *value;
  };
  take(s.CurrencyString, f.currencySymbol);
  take(s.CurrencyFormat, f.currencyFormat);
  take(s.NegCurrFormat, f.negCurrFormat);
  take(s.ThousandSeparator, f.thousandSeparator);
  take(s.DecimalSeparator, f.decimalSeparator);
  take(s.CurrencyDecimals, f.currencyDecimals);
  take(s.DateSeparator, f.dateSeparator);
  take(s.ShortDateFormat, f.shortDateFormat);
  take(s.LongDateFormat, f.longDateFormat);
  take(s.TimeSeparator, f.timeSeparator);
  take(s.TimeAMString, f.amString);
  take(s.TimePMString, f.pmString);
  for (size_t m = 0; m < 12; ++m) {
    take(s.ShortMonthNames[m], f.shortMonthNames[m]);
    take(s.LongMonthNames[m], f.longMonthNames[m]);
  }
  for (size_t d = 0; d < 7; ++d) {
    take(s.ShortDayNames[d], f.shortDayNames[d]);
    take(s.LongDayNames[d], f.longDayNames[d]);
  }
  // Built from two flags instead of being taken as text. When the system gives neither, the result
  // is "h:mm AMPM".
  TimeFormats(s, f.hourLeadingZero.value_or(false) ? "hh" : "h", f.twelveHour.value_or(true));
}

// Server hook dispatchers.

void TDataEngine::DoServerStart() {
  if (ServerHooksLive() && OnServerStart) OnServerStart();
}

void TDataEngine::DoServerStop() {
  if (ServerHooksLive() && OnServerStop) OnServerStop();
}

// The hook's parameter is by value, so it works on its own copy of the record.
void TDataEngine::DoServerLogEvent(const TServerLogRecord& record) {
  if (ServerHooksLive() && OnServerLogEvent) OnServerLogEvent(record);
}

int32_t TDataEngine::DoServerLogCount() {
  // The answer when the engine is no server or has no hook, and when the hook leaves the count
  // untouched.
  int32_t count = 0;
  if (ServerHooksLive() && OnServerLogCount) OnServerLogCount(count);
  return count;
}

TServerLogRecord TDataEngine::DoServerLogRecord(int32_t number) {
  TServerLogRecord record;  // zero-filled
  if (ServerHooksLive() && OnServerLogRecord) OnServerLogRecord(number, record);
  return record;
}

// The pointer the hook stores is its own. The engine returns it without keeping it, and the caller
// passes it to the later reconnect, login, logout and disconnect calls.
void* TDataEngine::DoServerConnect(bool encrypted, const std::string& address) {
  void* userData = nullptr;
  if (ServerHooksLive() && OnServerConnect) OnServerConnect(encrypted, address, userData);
  return userData;
}

void TDataEngine::DoServerReconnect(bool encrypted, const std::string& address, void* userData) {
  if (ServerHooksLive() && OnServerReconnect) OnServerReconnect(encrypted, address, userData);
}

void TDataEngine::DoServerLogin(const std::string& userName, void* userData) {
  if (ServerHooksLive() && OnServerLogin) OnServerLogin(userName, userData);
}

// Passed by reference, unlike in the other calls, so the hook can clear or replace the pointer the
// caller holds.
void TDataEngine::DoServerLogout(void*& userData) {
  if (ServerHooksLive() && OnServerLogout) OnServerLogout(userData);
}

void TDataEngine::DoServerDisconnect(void* userData, const std::string& lastAddress) {
  if (ServerHooksLive() && OnServerDisconnect) OnServerDisconnect(userData, lastAddress);
}

// completed is left as it came in when no hook runs, so the caller has to give it a starting
// value.
void TDataEngine::DoServerScheduledEvent(const std::string& eventName, bool& completed) {
  if (ServerHooksLive() && OnServerScheduledEvent) OnServerScheduledEvent(eventName, completed);
}

void TDataEngine::DoServerProcedure(TDataSession* session, const std::string& sessionName,
                                    const std::string& procedureName, void* params, uint32_t& count,
                                    uint16_t& code) {
  // Set before the early return, so both are defined on every path. The hook does not receive
  // them.
  count = 0;
  code = 0;
  if (!ServerHooksLive() || !OnServerProcedure) return;
  if (SessionFactory.SetInProcedure) SessionFactory.SetInProcedure(session, true);
  // The mark is taken off before the exception passes on; otherwise a failing procedure would
  // leave the session marked as running one.
  try {
    OnServerProcedure(session, sessionName, procedureName, params);
  } catch (...) {
    if (SessionFactory.SetInProcedure) SessionFactory.SetInProcedure(session, false);
    throw;
  }
  if (SessionFactory.SetInProcedure) SessionFactory.SetInProcedure(session, false);
}
