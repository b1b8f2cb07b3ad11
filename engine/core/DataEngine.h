// TDataEngine: the one storage-engine object of the process. Every engine part reads its
// settings from it, raises errors through its error context, takes pooled objects from it and
// calls the application's hooks through it.
//
// Locks: the engine lock (Lock/Unlock) is held while the process-wide format settings are
// switched; the error lock is held by RaiseError; the file-registry lock guards the registry.
// Settings are written by the component layer before use and read without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/core/EngineHooks.h"
#include "engine/core/RecordsBitmap.h"
#include "platform/classlib/Method.h"
#include "platform/os/Sync.h"

struct TFormatSettings;
using TCharSet = std::array<uint8_t, 32>;

class TBaseFile;
class TDataLocale;
class TDataSession;
class TStrings;
class TDataServer;
class TExpToken;
struct TCustomFunctionCall;

enum TEngineType : uint8_t { etLocal = 0, etServer = 1 };

// The twelve server settings of the engine component, handed to the server object.
struct TServerSettings {
  std::string ServerName;
  std::string ServerDescription;
  std::string ServerMainAddress;
  int32_t ServerMainPort = 12005;
  int32_t ServerMainThreadCacheSize = 10;
  std::string ServerAdminAddress;
  int32_t ServerAdminPort = 12006;
  int32_t ServerAdminThreadCacheSize = 1;
  bool ServerEncryptedOnly = false;
  std::string ServerEncryptionPassword;
  std::string ServerConfigFileName;
  std::string ServerConfigPassword;
};

// One server log entry, as the server lays it out (416 bytes).
struct TServerLogRecord {
  std::array<uint8_t, 416> Bytes{};
};

// The limits fixed at StartEngine by LargeFileSupport; zero before.
struct TEngineLimits {
  uint64_t MaxFileSize = 0;
  int32_t MaxRecordCount = 0;
  uint64_t LockFileLockBase = 0;     // lock-file byte ranges are counted down from here
  uint64_t RecordLockBase = 0;       // record locks are counted down from here
  uint64_t LockFileRegionSize = 0;
  uint64_t TransRegionSize = 0;
  uint64_t ReadLockRangeSize = 0;
  uint64_t LockFileSlotSize = 0;
  uint64_t AllSlotsSize = 0;         // 4096 slots
  uint64_t MaxRecordCount64 = 0;
  uint64_t SlotAreaTop = 0;          // lock-file lock base - region size
  uint64_t RegionStart1 = 0;         // the three region starts below the slot area
  uint64_t RegionStart2 = 0;
  uint64_t RegionStart3 = 0;
  uint64_t SemaphoreBase = 0;        // record-lock base - maximum record count
  uint64_t MaxSemaphoreNumber = 0;
};

// Hooks set by the engine component (method pointers: code and object).
// A block a hook hands back (a crypto context, a compressed or decompressed buffer) is allocated
// with std::malloc and becomes the engine's, which frees it with std::free. A hook that throws
// keeps whatever it allocated.
using TCryptoInitEvent = TMethod<void(const uint8_t* key, int32_t keyLength, void*& context, int32_t& contextSize)>;
using TCryptoBlockEvent = TMethod<void(void* context, uint8_t* block)>;
using TCryptoResetEvent = TMethod<void(void* context)>;
using TCompressEvent = TMethod<void(const void* in, int32_t inCount, uint8_t level, void*& out, int32_t& outCount)>;
using TDecompressEvent = TMethod<void(const void* in, int32_t inCount, void*& out, int32_t& outCount)>;
using TTextIndexFilterEvent = TMethod<void(const std::string& table, const std::string& field, std::string& text)>;
using TTextIndexTokenFilterEvent =
    TMethod<void(const std::string& table, const std::string& field, const std::string& word, bool& include)>;
using TCustomFunctionEvent = TMethod<void(TCustomFunctionCall& call, int32_t& result)>;
using TGetCustomFunctionsEvent = TMethod<void(std::vector<std::string>& names, uint16_t capacity)>;

using TServerNotifyEvent = TMethod<void()>;
using TServerLogEventEvent = TMethod<void(TServerLogRecord record)>;
using TServerLogCountEvent = TMethod<void(int32_t& count)>;
using TServerLogRecordEvent = TMethod<void(int32_t number, TServerLogRecord& record)>;
using TServerConnectEvent = TMethod<void(bool encrypted, const std::string& address, void*& userData)>;
using TServerReconnectEvent = TMethod<void(bool encrypted, const std::string& address, void* userData)>;
using TServerLoginEvent = TMethod<void(const std::string& userName, void* userData)>;
using TServerLogoutEvent = TMethod<void(void*& userData)>;
using TServerDisconnectEvent = TMethod<void(void* userData, const std::string& lastAddress)>;
using TServerScheduledEventEvent = TMethod<void(const std::string& eventName, bool& completed)>;
// The procedure's parameter list belongs to the server; the engine passes it through.
using TServerProcedureEvent =
    TMethod<void(TDataSession* session, const std::string& sessionName, const std::string& procedureName, void* params)>;

// How the layers above make what the engine owns but cannot build itself: its default
// session (engine/tables) and its server object (server). Registered once at start-up.
struct TSessionFactory {
  TDataSession* (*Create)(TDataEngine* engine) = nullptr;
  void (*Free)(TDataSession* session) = nullptr;
  void (*SetInProcedure)(TDataSession* session, bool inProcedure) = nullptr;
  // Told before the engine's stop frees its files: lets go of what the session keeps open on
  // its own account.
  void (*EngineStopping)(TDataSession* session) = nullptr;
};
struct TServerFactory {
  TDataServer* (*Create)(TDataEngine* engine, const TServerSettings& settings) = nullptr;
  void (*Free)(TDataServer* server) = nullptr;
  void (*StartAdminServer)(TDataServer* server) = nullptr;
  void (*StartMainServer)(TDataServer* server) = nullptr;
};
void RegisterSessionFactory(const TSessionFactory& factory);
void RegisterServerFactory(const TServerFactory& factory);

class TDataEngine {
 public:
  TDataEngine();
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  void StartEngine(const TServerSettings& server = {});
  void StopEngine();
  void StartAdminServer();
  void StartMainServer();

  void SetEngineSignature(const std::string& signature);
  const std::string& GetEngineSignature() const { return EngineSignature; }
  const std::array<uint8_t, 16>& SignatureDigest() const { return EngineSignatureDigest; }

  void Lock() { EngineLock.Enter(); }
  void Unlock() { EngineLock.Leave(); }
  void LockFiles() { FilesLock.Enter(); }
  void UnlockFiles() { FilesLock.Leave(); }
  void LockError() { ErrorLock.Enter(); }
  void UnlockError() { ErrorLock.Leave(); }

  // Error context (kept under the error lock).
  void SetErrorContext(const TEngineErrorContext& context) { ErrorContext = context; }
  void ClearErrorContext() { ErrorContext = TEngineErrorContext{}; }
  const TEngineErrorContext& GetErrorContext() const { return ErrorContext; }

  // Expression-token pool: defined by the expression engine, which owns the pool's type.
  TExpToken* PopExpToken();
  void PushExpToken(TExpToken* token);
  std::shared_ptr<void> TokenPool;  // the expression engine's pool, made on first use

  // Records-bitmap pool.
  std::unique_ptr<TRecordsBitmap> PopRecordsBitmap() { return BitmapPool.Pop(); }
  void PushRecordsBitmap(std::unique_ptr<TRecordsBitmap>& bitmap) { BitmapPool.Push(bitmap); }

  // Sessions.
  TDataSession* CreateSession();
  void FreeSession(TDataSession* session);
  TDataSession* GetDefaultSession() const { return DefaultSession; }
  void SetDefaultSession(TDataSession* session) { DefaultSession = session; }
  // The session the component layer works in at the moment (a session component makes its own
  // current while it starts, stops or opens a database); the default session when none is set.
  // Only a pointer: setting it never changes which session the engine frees at its end.
  TDataSession* GetCurrentSession() const { return CurrentSession ? CurrentSession : DefaultSession; }
  void SetCurrentSession(TDataSession* session) { CurrentSession = session; }
  TDataServer* GetServer() const { return Server; }

  // File registry (FileRegistry.cpp): one shared TBaseFile per kind (in memory or not) and
  // name, each user with its own handle. All run under the file-registry lock and return a
  // handle (1 or more), 0, or a negative engine code; none raises.
  // memoryFirst makes a new disk-named file a TSpillFile (SpillFile.h).
  int32_t CreateFile(const std::string& name, bool inMemory, TBaseFile*& file, bool temporary, bool hidden,
                     bool newOnly = false, bool memoryFirst = false);
  int32_t OpenFile(const std::string& name, bool inMemory, TBaseFile*& file, bool& forcedReadOnly, bool& readOnly,
                   bool exclusive, bool temporary, bool hidden);
  int32_t CloseFile(TBaseFile* file, bool inMemory, int32_t handle);
  int32_t RenameFile(const std::string& name, bool inMemory, const std::string& newName);
  int32_t DeleteFile(const std::string& name, bool inMemory);
  bool FileExists(const std::string& name, bool inMemory);
  // Whether the registry lists a file of that name and kind, open or kept (a result held in
  // memory is listed only here): such a name cannot be made new.
  bool FileRegistered(const std::string& name, bool inMemory);
  void FindFiles(bool inMemory, const std::string& pattern, bool keepExtensions, TStrings& list);
  std::string MakeUniqueFileName(const std::string& directory, const std::string& suffix, bool inMemory);

  // Locales.
  const std::vector<std::unique_ptr<TDataLocale>>& Locales() const { return LocaleList; }
  bool IsValidLocaleID(uint32_t id) const;
  bool LocaleNameExists(const std::string& name) const;
  uint32_t GetLocaleID(const std::string& name) const;
  void GetSortTable(uint32_t id, uint8_t table[256]);

  // Format settings (the text import and export switch the process-wide settings to a
  // table's locale and back, under the engine lock).
  static void SaveFormatSettings(TFormatSettings& settings);
  static void RestoreFormatSettings(const TFormatSettings& settings);
  // The settings of a locale: fixed ones for 0, else the locale's own as the system's locale
  // data gives them, and the defaults where it has none.
  static void UseStandardFormatSettings(uint32_t localeID, TFormatSettings& settings);

  // Server hook dispatchers: nothing happens unless the engine is a server and the hook set.
  void DoServerStart();
  void DoServerStop();
  void DoServerLogEvent(const TServerLogRecord& record);
  int32_t DoServerLogCount();
  TServerLogRecord DoServerLogRecord(int32_t number);
  void* DoServerConnect(bool encrypted, const std::string& address);
  void DoServerReconnect(bool encrypted, const std::string& address, void* userData);
  void DoServerLogin(const std::string& userName, void* userData);
  void DoServerLogout(void*& userData);
  void DoServerDisconnect(void* userData, const std::string& lastAddress);
  void DoServerScheduledEvent(const std::string& eventName, bool& completed);
  void DoServerProcedure(TDataSession* session, const std::string& sessionName,
                         const std::string& procedureName, void* params, uint32_t& count, uint16_t& code);

  // Settings (the engine component's published properties of the same names).
  TEngineType EngineType = etLocal;
  bool LargeFileSupport = false;
  int32_t MaxTableDataBufferSize = 32768;
  int32_t MaxTableDataBufferCount = 8192;
  int32_t MaxTableIndexBufferSize = 65536;
  int32_t MaxTableIndexBufferCount = 8192;
  int32_t MaxTableBlobBufferSize = 32768;
  int32_t MaxTableBlobBufferCount = 8192;
  std::string TableDataExtension = ".dat";
  std::string TableIndexExtension = ".idx";
  std::string TableBlobExtension = ".blb";
  std::string TableDataBackupExtension = ".dbk";
  std::string TableIndexBackupExtension = ".ibk";
  std::string TableBlobBackupExtension = ".bbk";
  std::string TableDataUpgradeExtension = ".dup";
  std::string TableIndexUpgradeExtension = ".iup";
  std::string TableBlobUpgradeExtension = ".bup";
  uint8_t TableFilterIndexThreshhold = 1;
  uint8_t TableFilterScanThreshhold = 90;
  uint16_t TableReadLockWaitTime = 3;
  uint16_t TableReadLockRetryCount = 32768;
  uint16_t TableWriteLockWaitTime = 3;
  uint16_t TableWriteLockRetryCount = 32768;
  uint16_t TableTransLockWaitTime = 3;
  uint16_t TableTransLockRetryCount = 32768;

  // Set by StartEngine when the system is of the old family; never on this platform.
  bool OldSystem = false;
  TEngineLimits Limits;

  // Custom function names loaded at start from OnGetCustomFunctions (at most 1023).
  static constexpr uint16_t MaxCustomFunctions = 1023;
  std::vector<std::string> CustomFunctionNames;
  void LoadCustomFunctionNames();
  void FreeCustomFunctionNames();
  // The first loaded name equal to name, ASCII letters compared without regard to case (never a
  // double-byte character's trail byte); null when there is none.
  const std::string* FindCustomFunction(std::string_view name) const;
  // result := 0, then OnCustomFunction when set, with the evaluator's call passed through.
  void DoCustomFunction(TCustomFunctionCall& call, int32_t& result);

  // Table format versions, as a table header numbers them: 0 "1.00" to 6 "4.00".
  static bool IsValidTableVersion(int32_t index);
  static std::string GetTableVersionText(int32_t index);  // empty for an invalid index

  // Encryption in 8-byte blocks with chaining: each step goes to its hook when set, else to
  // Blowfish on the context. The services fail only when a hook does (its exception passes on)
  // or when the built-in cipher is handed a hook's context it cannot work on.
  TCryptoContext InitCrypto(const uint8_t* key, size_t keyLength);
  void EncryptBlock(TCryptoContext& context, uint8_t* block);  // 8 bytes in place
  void DecryptBlock(TCryptoContext& context, uint8_t* block);  // 8 bytes in place
  void ResetCrypto(TCryptoContext& context);                    // chain := initial vector
  // Every whole 8-byte block in place, the last length mod 8 bytes left plain, then
  // ResetCrypto, also when a hook fails part-way, so the next buffer starts afresh.
  void EncryptBuffer(TCryptoContext& context, uint8_t* buffer, size_t length);
  void DecryptBuffer(TCryptoContext& context, uint8_t* buffer, size_t length);

  // Compression through OnCompress/OnDecompress when set, else zlib (Compression.h). Any
  // failure raises 15001 (VARURU_COMPRESS) or 15002 (VARURU_UNCOMPRESS), with no context.
  std::vector<uint8_t> CompressBuffer(const void* in, size_t count, uint8_t level);
  // Output beyond limit bytes is refused (15002) from the hook as from zlib.
  std::vector<uint8_t> DecompressBuffer(const void* in, size_t count, size_t limit = size_t{1} << 30);

  // Text indexes. FilterIndexText gives text itself without a hook, else the hook's result,
  // kept in filtered. DoTextIndexTokenFilter sets include true without a hook, and when the
  // hook throws (the exception is dropped: a failing filter keeps the word).
  std::string_view FilterIndexText(const std::string& table, const std::string& field, std::string_view text,
                                   std::string& filtered);
  void DoTextIndexTokenFilter(const std::string& table, const std::string& field, const std::string& word,
                              bool& include);
  // Splits text into words: a space character ends a word, an include character (or '*' when
  // wildcards are allowed) joins it, anything else is skipped. A word keeps at most 61 bytes,
  // and a double-byte character always joins or leaves whole. The list is cleared first; in
  // list mode each word is added with its starting position as its object, in count mode each
  // distinct word once with the number of its occurrences (at most 65535). Words the token
  // filter refuses are left out.
  void SplitIndexText(const std::string& table, const std::string& field, std::string_view text, TStrings& list,
                      const TCharSet& spaceChars, const TCharSet& includeChars, bool countMode, bool wildcards);
  // The default stop words, space characters and include characters of a text index.
  static void GetTextIndexDefaults(TStrings& stopWords, TCharSet& spaceChars, TCharSet& includeChars);

  TCryptoInitEvent OnCryptoInit;
  TCryptoBlockEvent OnEncryptBlock;
  TCryptoBlockEvent OnDecryptBlock;
  TCryptoResetEvent OnCryptoReset;
  TCompressEvent OnCompress;
  TDecompressEvent OnDecompress;
  TTextIndexFilterEvent OnTextIndexFilter;
  TTextIndexTokenFilterEvent OnTextIndexTokenFilter;
  TCustomFunctionEvent OnCustomFunction;
  TGetCustomFunctionsEvent OnGetCustomFunctions;
  TServerNotifyEvent OnServerStart;
  TServerNotifyEvent OnServerStop;
  TServerLogEventEvent OnServerLogEvent;
  TServerLogCountEvent OnServerLogCount;
  TServerLogRecordEvent OnServerLogRecord;
  TServerConnectEvent OnServerConnect;
  TServerReconnectEvent OnServerReconnect;
  TServerLoginEvent OnServerLogin;
  TServerLogoutEvent OnServerLogout;
  TServerDisconnectEvent OnServerDisconnect;
  TServerScheduledEventEvent OnServerScheduledEvent;
  TServerProcedureEvent OnServerProcedure;

 private:
  void BuildLocaleList();
  bool ServerHooksLive() const { return EngineType == etServer; }

  os::CriticalSection EngineLock;
  os::CriticalSection ErrorLock;
  os::CriticalSection FilesLock;
  TEngineErrorContext ErrorContext;  // under ErrorLock
  std::vector<std::unique_ptr<TBaseFile>> FileList;  // the file registry, under FilesLock
  TRecordsBitmapStack BitmapPool;    // has its own lock
  std::vector<std::unique_ptr<TDataLocale>> LocaleList;
  TDataSession* DefaultSession = nullptr;  // made by the registered session factory
  TDataSession* CurrentSession = nullptr;  // not owned; null stands for DefaultSession
  TDataServer* Server = nullptr;           // a server engine's server object, once started
  std::string EngineSignature;
  std::array<uint8_t, 16> EngineSignatureDigest{};
};

// The process-wide engine object.
TDataEngine* CreateDataEngine();
void FreeDataEngine();
TDataEngine* DataEngine();

inline constexpr const char* DefaultEngineSignature = "WCOKGL_RUA";
inline constexpr int32_t EngineVersionNumber = 40500;
