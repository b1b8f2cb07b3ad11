// TVARURUEngine: the component face of the process's one storage engine object. It holds the
// engine settings as properties (each written through to the TDataEngine and frozen while the
// engine is active), starts and stops the engine, keeps the list of session components and
// the auto-session numbers, and turns the engine's hooks into component events.
//
// The unit makes one engine component (Engine) and the default session component (Session,
// named "Default") before main and frees them at exit. A program may ask for one more engine
// component (TVARURUEngine::Create): it is the same object; a third creation raises "An engine
// component already exists".
//
// Locks: the engine-wide critical section (EngineCriticalSection, recursive) serialises session
// start and stop, auto-session numbering and every session's LockSession bracket. The session
// list has its own lock. Settings are written by the program's thread while the engine is
// inactive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "platform/classlib/Classes.h"
#include "platform/os/Sync.h"

class TVARURUSession;
class TVARURUFunctions;
class TVARURUFunctionCatalog;
class TVARURUParams;
class Variant;
struct TCustomFunctionCall;

// Event types of the engine's hooks, each with the engine component as Sender.
using TCryptoInitComponentEvent =
    std::function<void(TObject* sender, const uint8_t* key, int32_t keyLength, void*& outData, int32_t& outDataBytes)>;
using TCryptoBlockComponentEvent = std::function<void(TObject* sender, void* data, uint8_t* blockBuffer)>;
using TCryptoResetComponentEvent = std::function<void(TObject* sender, void* data)>;
using TCompressComponentEvent = std::function<void(TObject* sender, const void* inBuffer, int32_t inBytes,
                                                   uint8_t level, void*& outBuffer, int32_t& outBytes)>;
using TDecompressComponentEvent =
    std::function<void(TObject* sender, const void* inBuffer, int32_t inBytes, void*& outBuffer, int32_t& outBytes)>;
using TTextIndexFilterComponentEvent = std::function<void(TObject* sender, const std::string& tableName,
                                                          const std::string& fieldName, std::string& textToIndex)>;
using TTextIndexTokenFilterComponentEvent =
    std::function<void(TObject* sender, const std::string& tableName, const std::string& fieldName,
                       const std::string& textIndexToken, bool& include)>;
// A custom function called from SQL or a filter: the arguments as parameters (unnamed, in
// order); Result left empty or null gives NULL.
using TCustomFunctionComponentEvent = std::function<void(TObject* sender, const std::string& functionName,
                                                         TVARURUParams& functionParams, Variant& result)>;
using TServerLogEventComponentEvent = std::function<void(TObject* sender, const TServerLogRecord& logRecord)>;
using TServerLogCountComponentEvent = std::function<void(TObject* sender, int32_t& logCount)>;
using TServerLogRecordComponentEvent =
    std::function<void(TObject* sender, int32_t number, TServerLogRecord& logRecord)>;
using TServerConnectComponentEvent =
    std::function<void(TObject* sender, bool isEncrypted, const std::string& connectAddress, void*& userData)>;
using TServerLoginComponentEvent = std::function<void(TObject* sender, const std::string& userName, void* userData)>;
using TServerLogoutComponentEvent = std::function<void(TObject* sender, void* userData)>;
using TServerDisconnectComponentEvent =
    std::function<void(TObject* sender, void* userData, const std::string& lastConnectAddress)>;
using TServerScheduledEventComponentEvent =
    std::function<void(TObject* sender, const std::string& eventName, bool& completed)>;
// A temporary session component attached to the server's session for the caller (freed after
// the call; its databases are that session's) and the procedure's name; the parameters travel
// in the server's own block, passed through untouched until the server lands.
using TServerProcedureComponentEvent =
    std::function<void(TObject* sender, TVARURUSession* serverSession, const std::string& procedureName)>;

class TVARURUEngine : public TComponent {
 public:
  // The unit's engine component; a second creation answers the same object, a third raises.
  static TVARURUEngine* Create(TComponent* owner = nullptr);
  // Gives back one creation; the last one frees the object (sessions, then the engine object).
  static void Release(TVARURUEngine* engine);

  TDataEngine* Handle() const { return handle_; }
  TDataEngine* EngineObject() const { return engine_; }

  bool Active() const { return handle_ != nullptr; }
  // While loading only remembered; true starts the engine (and its servers for etServer),
  // false stops every session and then the engine.
  void SetActive(bool value);
  std::string EngineVersion() const;

  // ---- Settings: each write raises "Cannot perform this operation when the engine is
  // active" while active (outside loading), then goes to the engine object ----
  TEngineType EngineType() const { return engine_->EngineType; }
  void SetEngineType(TEngineType value);
  const std::string& EngineSignature() const { return engine_->GetEngineSignature(); }
  // Stored only when it differs ignoring case.
  void SetEngineSignature(const std::string& value);
  bool LargeFileSupport() const { return engine_->LargeFileSupport; }
  void SetLargeFileSupport(bool value);
  // Read by the data sets' record counts; never refused.
  bool FilterRecordCounts() const { return filterRecordCounts_; }
  void SetFilterRecordCounts(bool value) { filterRecordCounts_ = value; }
  // Values below the floor become the floor.
  int32_t MaxTableDataBufferSize() const { return engine_->MaxTableDataBufferSize; }
  void SetMaxTableDataBufferSize(int32_t value);
  int32_t MaxTableDataBufferCount() const { return engine_->MaxTableDataBufferCount; }
  void SetMaxTableDataBufferCount(int32_t value);
  int32_t MaxTableIndexBufferSize() const { return engine_->MaxTableIndexBufferSize; }
  void SetMaxTableIndexBufferSize(int32_t value);
  int32_t MaxTableIndexBufferCount() const { return engine_->MaxTableIndexBufferCount; }
  void SetMaxTableIndexBufferCount(int32_t value);
  int32_t MaxTableBlobBufferSize() const { return engine_->MaxTableBlobBufferSize; }
  void SetMaxTableBlobBufferSize(int32_t value);
  int32_t MaxTableBlobBufferCount() const { return engine_->MaxTableBlobBufferCount; }
  void SetMaxTableBlobBufferCount(int32_t value);
  // A text without a leading "." gets one; an empty text is ignored (a table file needs an
  // extension).
  const std::string& TableDataExtension() const { return engine_->TableDataExtension; }
  void SetTableDataExtension(const std::string& value);
  const std::string& TableIndexExtension() const { return engine_->TableIndexExtension; }
  void SetTableIndexExtension(const std::string& value);
  const std::string& TableBlobExtension() const { return engine_->TableBlobExtension; }
  void SetTableBlobExtension(const std::string& value);
  const std::string& TableDataBackupExtension() const { return engine_->TableDataBackupExtension; }
  void SetTableDataBackupExtension(const std::string& value);
  const std::string& TableIndexBackupExtension() const { return engine_->TableIndexBackupExtension; }
  void SetTableIndexBackupExtension(const std::string& value);
  const std::string& TableBlobBackupExtension() const { return engine_->TableBlobBackupExtension; }
  void SetTableBlobBackupExtension(const std::string& value);
  const std::string& TableDataUpgradeExtension() const { return engine_->TableDataUpgradeExtension; }
  void SetTableDataUpgradeExtension(const std::string& value);
  const std::string& TableIndexUpgradeExtension() const { return engine_->TableIndexUpgradeExtension; }
  void SetTableIndexUpgradeExtension(const std::string& value);
  const std::string& TableBlobUpgradeExtension() const { return engine_->TableBlobUpgradeExtension; }
  void SetTableBlobUpgradeExtension(const std::string& value);
  // Values above 100 are ignored.
  uint8_t TableFilterIndexThreshhold() const { return engine_->TableFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(uint8_t value);
  uint8_t TableFilterScanThreshhold() const { return engine_->TableFilterScanThreshhold; }
  void SetTableFilterScanThreshhold(uint8_t value);
  uint16_t TableReadLockWaitTime() const { return engine_->TableReadLockWaitTime; }
  void SetTableReadLockWaitTime(uint16_t value);
  uint16_t TableReadLockRetryCount() const { return engine_->TableReadLockRetryCount; }
  void SetTableReadLockRetryCount(uint16_t value);
  uint16_t TableWriteLockWaitTime() const { return engine_->TableWriteLockWaitTime; }
  void SetTableWriteLockWaitTime(uint16_t value);
  uint16_t TableWriteLockRetryCount() const { return engine_->TableWriteLockRetryCount; }
  void SetTableWriteLockRetryCount(uint16_t value);
  uint16_t TableTransLockWaitTime() const { return engine_->TableTransLockWaitTime; }
  void SetTableTransLockWaitTime(uint16_t value);
  uint16_t TableTransLockRetryCount() const { return engine_->TableTransLockRetryCount; }
  void SetTableTransLockRetryCount(uint16_t value);

  // The twelve server settings, stored and handed to the engine when it starts.
  const TServerSettings& ServerSettings() const { return server_; }
  const std::string& ServerName() const { return server_.ServerName; }
  void SetServerName(const std::string& value);
  const std::string& ServerDescription() const { return server_.ServerDescription; }
  void SetServerDescription(const std::string& value);
  const std::string& ServerMainAddress() const { return server_.ServerMainAddress; }
  void SetServerMainAddress(const std::string& value);
  int32_t ServerMainPort() const { return server_.ServerMainPort; }
  void SetServerMainPort(int32_t value);
  int32_t ServerMainThreadCacheSize() const { return server_.ServerMainThreadCacheSize; }
  void SetServerMainThreadCacheSize(int32_t value);
  const std::string& ServerAdminAddress() const { return server_.ServerAdminAddress; }
  void SetServerAdminAddress(const std::string& value);
  int32_t ServerAdminPort() const { return server_.ServerAdminPort; }
  void SetServerAdminPort(int32_t value);
  int32_t ServerAdminThreadCacheSize() const { return server_.ServerAdminThreadCacheSize; }
  void SetServerAdminThreadCacheSize(int32_t value);
  bool ServerEncryptedOnly() const { return server_.ServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool value);
  const std::string& ServerEncryptionPassword() const { return server_.ServerEncryptionPassword; }
  void SetServerEncryptionPassword(const std::string& value);
  const std::string& ServerConfigFileName() const { return server_.ServerConfigFileName; }
  void SetServerConfigFileName(const std::string& value);
  const std::string& ServerConfigPassword() const { return server_.ServerConfigPassword; }
  void SetServerConfigPassword(const std::string& value);

  // ---- Events: assigning installs the engine hook, clearing removes it ----
  void SetOnCryptoInit(TCryptoInitComponentEvent event);
  void SetOnEncryptBlock(TCryptoBlockComponentEvent event);
  void SetOnDecryptBlock(TCryptoBlockComponentEvent event);
  void SetOnCryptoReset(TCryptoResetComponentEvent event);
  void SetOnCompress(TCompressComponentEvent event);
  void SetOnDecompress(TDecompressComponentEvent event);
  void SetOnTextIndexFilter(TTextIndexFilterComponentEvent event);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterComponentEvent event);
  // The custom functions the engine knows from its start (refused while active).
  TVARURUFunctions* Functions() const { return functions_.get(); }
  void SetFunctions(const TVARURUFunctions& value);
  TCustomFunctionComponentEvent OnCustomFunction;

  // The server events are installed at creation; they fire only for a server engine.
  TNotifyEvent OnServerStart;
  TNotifyEvent OnServerStop;
  TServerLogEventComponentEvent OnServerLogEvent;
  TServerLogCountComponentEvent OnServerLogCount;
  TServerLogRecordComponentEvent OnServerLogRecord;
  TServerConnectComponentEvent OnServerConnect;
  TServerConnectComponentEvent OnServerReconnect;
  TServerLoginComponentEvent OnServerLogin;
  TServerLogoutComponentEvent OnServerLogout;
  TServerDisconnectComponentEvent OnServerDisconnect;
  TServerScheduledEventComponentEvent OnServerScheduledEvent;
  TServerProcedureComponentEvent OnServerProcedure;

  // ---- Sessions ----
  // Appends under the list's lock; the first session added becomes the default session.
  void AddSession(TVARURUSession* session);
  void RemoveSession(TVARURUSession* session);
  // An empty name gives the default session; else the first whose SessionName equals the
  // name ignoring case; nullptr when none.
  TVARURUSession* FindSession(const std::string& name);
  // FindSession; raises "Session name '%s' is not valid" when none.
  TVARURUSession* SessionByName(const std::string& name);
  int SessionCount();
  TVARURUSession* DefaultSession();
  // Stops every session, last first.
  void DeactivateSessions();

  // The lowest free auto-session number, marked used (under the engine-wide section).
  int32_t TakeAutoSessionNumber();
  void ReleaseAutoSessionNumber(int32_t number);

  // Raises "Cannot perform this operation when the engine is active" while active and not
  // loading.
  void CheckInactive() const;

 protected:
  void Loaded() override;

 private:
  TVARURUEngine();
  ~TVARURUEngine() override;

  void SetBufferSetting(int32_t& setting, int32_t value, int32_t floor);
  void SetExtension(std::string& setting, const std::string& value);
  template <typename T>
  void SetEngineSetting(T& setting, T value);
  template <typename T>
  void SetServerSetting(T& setting, const T& value);
  void FreeSessions();

  // Trampolines installed on the engine object.
  void DoCryptoInit(const uint8_t* key, int32_t keyLength, void*& context, int32_t& contextSize);
  void DoEncryptBlock(void* context, uint8_t* block);
  void DoDecryptBlock(void* context, uint8_t* block);
  void DoCryptoReset(void* context);
  void DoCompress(const void* in, int32_t inCount, uint8_t level, void*& out, int32_t& outCount);
  void DoDecompress(const void* in, int32_t inCount, void*& out, int32_t& outCount);
  void DoTextIndexFilter(const std::string& table, const std::string& field, std::string& text);
  void DoTextIndexTokenFilter(const std::string& table, const std::string& field, const std::string& word,
                              bool& include);
  void DoGetCustomFunctions(std::vector<std::string>& names, uint16_t capacity);
  void DoCustomFunction(TCustomFunctionCall& call, int32_t& result);
  void DoServerStart();
  void DoServerStop();
  void DoServerLogEvent(TServerLogRecord record);
  void DoServerLogCount(int32_t& count);
  void DoServerLogRecord(int32_t number, TServerLogRecord& record);
  void DoServerConnect(bool encrypted, const std::string& address, void*& userData);
  void DoServerReconnect(bool encrypted, const std::string& address, void* userData);
  void DoServerLogin(const std::string& userName, void* userData);
  void DoServerLogout(void*& userData);
  void DoServerDisconnect(void* userData, const std::string& lastAddress);
  void DoServerScheduledEvent(const std::string& eventName, bool& completed);
  void DoServerProcedure(TDataSession* session, const std::string& sessionName, const std::string& procedureName,
                         void* params);

  TDataEngine* handle_ = nullptr;   // the engine object while active
  TDataEngine* engine_ = nullptr;   // the engine object, owned through CreateDataEngine
  bool streamedActive_ = false;     // Active written while loading
  bool filterRecordCounts_ = true;
  TServerSettings server_;
  std::unique_ptr<TVARURUFunctions> functions_;
  std::unique_ptr<TVARURUFunctionCatalog> catalog_;  // registered while this component lives
  std::mutex sessionsLock_;         // guards sessions_
  std::vector<TVARURUSession*> sessions_;  // not owned (each removes itself); [0] the default
  std::vector<bool> autoNumbers_;   // under the engine-wide critical section
  TCryptoInitComponentEvent onCryptoInit_;
  TCryptoBlockComponentEvent onEncryptBlock_;
  TCryptoBlockComponentEvent onDecryptBlock_;
  TCryptoResetComponentEvent onCryptoReset_;
  TCompressComponentEvent onCompress_;
  TDecompressComponentEvent onDecompress_;
  TTextIndexFilterComponentEvent onTextIndexFilter_;
  TTextIndexTokenFilterComponentEvent onTextIndexTokenFilter_;
};

// The unit's globals: the engine component and the default session component "Default".
extern TVARURUEngine* Engine;
extern TVARURUSession* Session;

// The engine-wide critical section (recursive).
os::CriticalSection& EngineCriticalSection();
