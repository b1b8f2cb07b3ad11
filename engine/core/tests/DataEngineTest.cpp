/*
 * Checks the engine object: its default settings, the limits that StartEngine derives, the locale
 * list with its sort tables, the server hooks, the global instance and the format settings per
 * locale. Order matters in several places. Limits and custom function names are filled by
 * StartEngine, and StopEngine empties the names again, while the server hooks depend on EngineType
 * at the moment of the call. Most tests use an engine of their own, but the global engine and the
 * global format settings are shared by the process, so the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataLocale.h"
#include "engine/core/Md5.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/text/Collation.h"
#include "platform/text/Cp932.h"
#include "platform/text/Locale.h"

namespace {

TEST(DataEngineTest, Defaults) {
  TDataEngine e;
  EXPECT_EQ(e.EngineType, etLocal);
  EXPECT_EQ(e.GetEngineSignature(), "WCOKGL_RUA");
  TMD5Digest digest;
  MD5String("WCOKGL_RUA", digest);
  // The digest is the MD5 of the signature text, already in place before any call to
  // SetEngineSignature.
  EXPECT_EQ(e.SignatureDigest(), digest);
  const std::string extensions[] = {e.TableDataExtension,        e.TableIndexExtension,       e.TableBlobExtension,
                                    e.TableDataBackupExtension,  e.TableIndexBackupExtension, e.TableBlobBackupExtension,
                                    e.TableDataUpgradeExtension, e.TableIndexUpgradeExtension, e.TableBlobUpgradeExtension};
  const std::string expected[] = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk", ".dup", ".iup", ".bup"};
  // The two arrays run in parallel: data, index and blob, first for the tables, then for backups,
  // then for upgrades.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(extensions[i], expected[i]);
  EXPECT_EQ(e.MaxTableDataBufferSize, 32768);
  EXPECT_EQ(e.MaxTableDataBufferCount, 8192);
  EXPECT_EQ(e.MaxTableIndexBufferSize, 65536);
  EXPECT_EQ(e.MaxTableIndexBufferCount, 8192);
  EXPECT_EQ(e.MaxTableBlobBufferSize, 32768);
  EXPECT_EQ(e.MaxTableBlobBufferCount, 8192);
  EXPECT_EQ(e.TableFilterIndexThreshhold, 1);
  EXPECT_EQ(e.TableFilterScanThreshhold, 90);
  for (uint16_t wait : {e.TableReadLockWaitTime, e.TableWriteLockWaitTime, e.TableTransLockWaitTime}) EXPECT_EQ(wait, 3);
  for (uint16_t retries : {e.TableReadLockRetryCount, e.TableWriteLockRetryCount, e.TableTransLockRetryCount})
    EXPECT_EQ(retries, 32768);
  EXPECT_EQ(e.Limits.MaxFileSize, 0u) << "limits are fixed only by StartEngine";
}

TEST(DataEngineTest, SignatureAndDigestChangeTogether) {
  TDataEngine e;
  e.SetEngineSignature("OTHER");
  TMD5Digest digest;
  MD5String("OTHER", digest);
  EXPECT_EQ(e.GetEngineSignature(), "OTHER");
  EXPECT_EQ(e.SignatureDigest(), digest);
}

TEST(DataEngineTest, LimitSets) {
  struct Case {
    bool large;
    uint64_t maxFile;
    int32_t maxRecords;
    // The top of the lock ranges, from which the other positions are counted down: 2^32 - 1 for
    // small files and 2^63 - 1 for large ones.
    uint64_t base;
  } cases[] = {
      {false, 4000000000ull, 200000000, 4294967295ull},
      {true, 128000000000ull, 1000000000, 0x7FFFFFFFFFFFFFFFull},
  };
  for (const Case& c : cases) {
    TDataEngine e;
    // Must be set before StartEngine, which picks the set of limits from it.
    e.LargeFileSupport = c.large;
    e.StartEngine();
    const TEngineLimits& l = e.Limits;
    EXPECT_EQ(l.MaxFileSize, c.maxFile);
    EXPECT_EQ(l.MaxRecordCount, c.maxRecords);
    EXPECT_EQ(l.LockFileLockBase, c.base);
    EXPECT_EQ(l.RecordLockBase, c.base);
    EXPECT_EQ(l.LockFileRegionSize, 65535u);
    EXPECT_EQ(l.TransRegionSize, 4096u);
    EXPECT_EQ(l.ReadLockRangeSize, 65535u);
    EXPECT_EQ(l.LockFileSlotSize, 65535u);
    EXPECT_EQ(l.AllSlotsSize, 4096u * 65535u);
    EXPECT_EQ(l.SlotAreaTop, c.base - 65535);
    // Counted down from the base: for small files 4294967295 - 65535 = 4294901760 is the top of
    // the slot area, and 4096 less, 4294897664, is where the regions start.
    EXPECT_EQ(l.RegionStart1, c.base - 65535 - 4096);
    EXPECT_EQ(l.RegionStart2, l.RegionStart1);
    EXPECT_EQ(l.RegionStart3, l.RegionStart1);
    EXPECT_EQ(l.MaxRecordCount64, static_cast<uint64_t>(c.maxRecords));
    // One position per possible record below the base: 4294967295 - 200000000 = 4094967295 for
    // small files, which is still above the largest file size of 4000000000.
    EXPECT_EQ(l.SemaphoreBase, c.base - static_cast<uint64_t>(c.maxRecords));
    EXPECT_EQ(l.MaxSemaphoreNumber, 1024u);
  }
}

TEST(DataEngineTest, LocaleList) {
  TDataEngine e;
  const auto& locales = e.Locales();
  ASSERT_FALSE(locales.empty());
  EXPECT_EQ(locales[0]->Name, "ANSI Standard");
  EXPECT_EQ(locales[0]->LocaleID, 0u);
  EXPECT_EQ(locales[0]->Abbreviation, "ANSI");
  // The ANSI entry stands first whatever its name, so the ordering begins at entry 1 and the first
  // pair compared is 1 and 2.
  for (size_t i = 2; i < locales.size(); ++i)
    EXPECT_LT(mbcs::CompareLocale(mbcs::kUserDefaultLocale, mbcs::kCompareCase, locales[i - 1]->Name, locales[i]->Name), 0);
  EXPECT_EQ(e.GetLocaleID("japanese"), 0x0411u) << "names match regardless of case";
  // The low 16 bits, 0x0407, are German; the 1 above them selects the phone book sort order.
  EXPECT_EQ(e.GetLocaleID("German (German Phone Book)"), 0x10407u);
  // An unknown name gives 0, which is also the ID of the ANSI entry. Only LocaleNameExists tells
  // the two apart.
  EXPECT_EQ(e.GetLocaleID("Klingon"), 0u);
  EXPECT_TRUE(e.LocaleNameExists("ENGLISH (UNITED STATES)"));
  EXPECT_FALSE(e.LocaleNameExists("Klingon"));
  EXPECT_TRUE(e.IsValidLocaleID(0));
  EXPECT_TRUE(e.IsValidLocaleID(0x0411));
  EXPECT_TRUE(e.IsValidLocaleID(0x10407));
  EXPECT_FALSE(e.IsValidLocaleID(0x7777));
}

TEST(DataEngineTest, SortTableOfUnknownIdIsTheAnsiIdentity) {
  TDataEngine e;
  uint8_t table[256];
  // An ID without a locale falls back to the table of ID 0, in which each byte value stands at its
  // own position.
  e.GetSortTable(0x7777, table);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
  e.GetSortTable(0, table);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
}

TEST(DataEngineTest, SortTableOfALocaleListsCharactersInItsOrder) {
  TDataEngine e;
  uint8_t table[256];
  e.GetSortTable(0x0409, table);
  std::array<int, 256> rank{};
  std::array<bool, 256> seen{};
  for (int i = 0; i < 256; ++i) {
    // The table maps a position to a character; rank is its inverse, from a character to its
    // position, which is what comparing two letters needs.
    rank[table[i]] = i;
    seen[table[i]] = true;
  }
  // 256 entries that cover all 256 values leave no room for a duplicate, so no character is lost
  // or listed twice.
  for (bool s : seen) ASSERT_TRUE(s) << "the table is a permutation";
  EXPECT_LT(rank['a'], rank['b']);
  EXPECT_LT(rank['B'], rank['c']) << "letters collate alphabetically, not by code";
  EXPECT_LT(rank['9'], rank['a']);
}

// Cursors of several sessions open at once and each asks for its table's sort table: the
// first use, which builds it, must give every one of them the whole table.
TEST(DataEngineTest, SortTableBuiltOnceWhenManyThreadsAskFirst) {
  TDataLocale reference(nullptr, 0x0411, "Japanese", "JPN");
  std::array<uint8_t, 256> expected{};
  // Built on this thread alone before any race, as the answer the threads' tables must match.
  reference.GetSortTable(expected.data());
  for (int round = 0; round < 4; ++round) {
    // A new object for each round, since the table is built on first use and a used locale would
    // have nothing left to race for.
    TDataLocale locale(nullptr, 0x0411, "Japanese", "JPN");
    constexpr int Threads = 8;
    std::array<std::array<uint8_t, 256>, Threads> tables{};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread counts itself in and then waits for the rest, so thread creation does not
        // spread the first calls out in time.
        ready.fetch_add(1);
        while (ready.load() < Threads) std::this_thread::yield();  // all start together
        // Each thread writes only to its own array, and the arrays are read after the joins, so
        // they need no lock.
        locale.GetSortTable(tables[static_cast<size_t>(t)].data());
      });
    }
    for (std::thread& th : threads) th.join();
    for (const auto& table : tables) ASSERT_EQ(table, expected) << "round " << round;
  }
}

// Counts the calls that reach it. Connect hands back the log's own address and LogCount gives 7,
// values that cannot be mistaken for the defaults of null and 0.
struct HookLog {
  int starts = 0;
  int logins = 0;
  int procedures = 0;
  void Start() { ++starts; }
  void Login(const std::string&, void*) { ++logins; }
  void Connect(bool, const std::string&, void*& userData) { userData = this; }
  void LogCount(int32_t& count) { count = 7; }
  void Procedure(TDataSession*, const std::string&, const std::string&, void*) { ++procedures; }
};

TEST(DataEngineTest, ServerHooksRunOnlyOnAServerEngine) {
  // Declared before the engine, so it outlives the events that hold its address.
  HookLog log;
  TDataEngine e;
  e.OnServerStart = TServerNotifyEvent::Of<&HookLog::Start>(&log);
  e.OnServerLogin = TServerLoginEvent::Of<&HookLog::Login>(&log);
  e.OnServerConnect = TServerConnectEvent::Of<&HookLog::Connect>(&log);
  e.OnServerLogCount = TServerLogCountEvent::Of<&HookLog::LogCount>(&log);
  e.OnServerProcedure = TServerProcedureEvent::Of<&HookLog::Procedure>(&log);
  // Starts at 9 so that the zero expected below must have been written by DoServerProcedure, even
  // though no hook ran.
  uint32_t count = 9;
  uint16_t code = 9;

  e.StartEngine();
  e.DoServerStart();
  e.DoServerLogin("u", nullptr);
  EXPECT_EQ(e.DoServerConnect(false, "a"), nullptr);
  EXPECT_EQ(e.DoServerLogCount(), 0);
  e.DoServerProcedure(nullptr, "s", "p", nullptr, count, code);
  EXPECT_EQ(log.starts + log.logins + log.procedures, 0) << "a local engine never calls a server hook";
  EXPECT_EQ(e.GetServer(), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(code, 0u);

  // The type is looked at on each call: the change takes effect at once, without a new
  // StartEngine.
  e.EngineType = etServer;
  e.DoServerStart();
  e.DoServerLogin("u", nullptr);
  EXPECT_EQ(e.DoServerConnect(true, "a"), &log);
  EXPECT_EQ(e.DoServerLogCount(), 7);
  e.DoServerProcedure(nullptr, "s", "p", nullptr, count, code);
  EXPECT_EQ(log.starts, 1);
  EXPECT_EQ(log.logins, 1);
  EXPECT_EQ(log.procedures, 1);
}

TEST(DataEngineTest, UnsetHooksGiveTheirDefaults) {
  TDataEngine e;
  e.EngineType = etServer;
  EXPECT_EQ(e.DoServerConnect(false, "a"), nullptr);
  EXPECT_EQ(e.DoServerLogCount(), 0);
  TServerLogRecord r = e.DoServerLogRecord(1);
  // With no hook to fill it, the record comes back zeroed and not with leftover memory.
  for (uint8_t b : r.Bytes) ASSERT_EQ(b, 0);
}

struct NameSource {
  size_t count;
  void Fill(std::vector<std::string>& names, uint16_t capacity) {
    // The engine tells the hook how many names it has room for. Fill checks the number but adds
    // all its names regardless, so the engine has to do the cutting.
    EXPECT_EQ(capacity, 1023);
    for (size_t i = 0; i < count; ++i) names.push_back("F" + std::to_string(i));
  }
};

TEST(DataEngineTest, CustomFunctionNamesLoadAtStartAndFreeAtStop) {
  // More than the capacity on purpose: of F0 to F1499 only 1023 names may stay.
  NameSource source{1500};
  TDataEngine e;
  e.OnGetCustomFunctions = TGetCustomFunctionsEvent::Of<&NameSource::Fill>(&source);
  e.StartEngine();
  EXPECT_EQ(e.CustomFunctionNames.size(), 1023u) << "never more than the capacity";
  e.StopEngine();
  EXPECT_TRUE(e.CustomFunctionNames.empty());
}

TEST(DataEngineTest, GlobalEngineIsMadeOnceAndFreed) {
  TDataEngine* first = CreateDataEngine();
  // A second call returns the existing engine, so callers need not know who came first.
  EXPECT_EQ(CreateDataEngine(), first);
  EXPECT_EQ(DataEngine(), first);
  FreeDataEngine();
  // DataEngine only looks the instance up; after the free it gives null and does not make a new
  // one.
  EXPECT_EQ(DataEngine(), nullptr);
  FreeDataEngine();  // a second free is harmless
}

}  // namespace

namespace {

TEST(DataEngineFormatTest, StandardSettings) {
  TFormatSettings s;
  // ID 0 takes fixed settings that belong to no country: dates with the year first and no currency
  // sign.
  TDataEngine::UseStandardFormatSettings(0, s);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm AMPM");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss AMPM");
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  // Weeks start on Sunday, so index 6 is Saturday.
  EXPECT_EQ(s.LongDayNames[6], "Saturday");

  // The same record is filled again for each locale, so a field left unset would show the value of
  // the locale before it.
  TDataEngine::UseStandardFormatSettings(0x0409, s);
  EXPECT_EQ(s.CurrencyString, "$");
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(s.LongTimeFormat, "h:mm:ss AMPM");

  TDataEngine::UseStandardFormatSettings(0x0411, s);
  EXPECT_EQ(s.DateSeparator, '/');
  EXPECT_EQ(s.ShortTimeFormat, "h:mm") << "24-hour clock: no suffix";

}

// Every other locale the engine offers takes its own conventions from the system's locale
// data; a value code page 932 cannot write (the euro sign) falls back to what it can.
std::string LowerAscii(std::string s) {
  mbcs::LowerAscii(s);
  return s;
}

TEST(DataEngineFormatTest, EachLocaleHasItsOwnSettings) {
  TFormatSettings s;
  TDataEngine::UseStandardFormatSettings(0x0407, s);
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.ThousandSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.CurrencyString, "EUR");
  // Format 3 puts the sign after the amount with a space between, and 8 does the same for negative
  // amounts with the minus in front.
  EXPECT_EQ(s.CurrencyFormat, 3) << "1 EUR";
  EXPECT_EQ(s.NegCurrFormat, 8) << "-1 EUR";
  EXPECT_EQ(s.DateSeparator, '.');
  EXPECT_EQ(s.ShortDateFormat, "d/M/yyyy");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm") << "24-hour clock with two-digit hours";
  EXPECT_EQ(s.LongMonthNames[0], "Januar");
  EXPECT_EQ(s.LongDayNames[0], "Sonntag");
  TFormatSettings phoneBook;
  // The phone book variant differs from 0x0407 only in its sort order, so its date format must be
  // the German one.
  TDataEngine::UseStandardFormatSettings(0x10407, phoneBook);
  EXPECT_EQ(phoneBook.ShortDateFormat, s.ShortDateFormat);

  TDataEngine::UseStandardFormatSettings(0x0809, s);
  EXPECT_EQ(s.ShortDateFormat, "dd/MM/yyyy");
  EXPECT_EQ(s.DateSeparator, '/');
  EXPECT_EQ(s.DecimalSeparator, '.');

  TDataEngine::UseStandardFormatSettings(0x040C, s);
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.ThousandSeparator, ' ');

  // Rules that must hold for any locale the system offers. Equal separators, for one, would make
  // 1.234 ambiguous.
  for (const mbcs::LocaleInfo& l : mbcs::SystemLocales()) {
    SCOPED_TRACE(l.name);
    TDataEngine::UseStandardFormatSettings(l.id, s);
    EXPECT_NE(s.DecimalSeparator, s.ThousandSeparator);
    for (const char letter : {'y', 'm', 'd'})  // the letters count in either case
      EXPECT_NE(LowerAscii(s.ShortDateFormat).find(letter), std::string::npos) << s.ShortDateFormat;
    for (const std::string& name : s.LongMonthNames) EXPECT_FALSE(name.empty());
    for (const std::string& name : s.ShortDayNames) EXPECT_FALSE(name.empty());
  }
}

TEST(DataEngineFormatTest, SaveAndRestore) {
  TFormatSettings saved, english;
  // Saved before anything is changed: the settings are global to the process, and later tests
  // would otherwise run with the English ones.
  TDataEngine::SaveFormatSettings(saved);
  TDataEngine::UseStandardFormatSettings(0x0409, english);
  // Restoring is a plain assignment of the given record, so it also serves to put settings in
  // force that were never saved.
  TDataEngine::RestoreFormatSettings(english);
  EXPECT_EQ(FormatSettings().CurrencyString, "$");
  TDataEngine::RestoreFormatSettings(saved);
  EXPECT_EQ(FormatSettings().CurrencyString, saved.CurrencyString);
}

}  // namespace
