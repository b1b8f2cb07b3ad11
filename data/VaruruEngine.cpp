/*
 * Holds the single engine component: it configures the data engine, starts and stops it with its
 * servers, keeps the list of sessions, and turns the engine's hooks into component events. A
 * static object creates the component and the default session when the program starts and releases
 * them at its end. Engine and server settings can be changed only while the engine is stopped.
 * Stopping deactivates the sessions before the engine itself. For custom functions the engine
 * first asks for the names, which also fills the catalog; each call then has its arguments
 * unpacked into parameters and the handler's result packed back into bytes.
 */
#include "data/VaruruEngine.h"

#include <algorithm>

#include "data/DataMessages.h"
#include "data/VaruruClasses.h"
#include "data/VaruruFunctions.h"
#include "data/VaruruParams.h"
#include "data/VaruruSession.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/expr/FunctionLibrary.h"
#include "engine/sql/QueryParamBlock.h"
#include "platform/classlib/Bcd.h"
#include "platform/classlib/Variants.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/dataset/DBCommon.h"

TVARURUEngine* Engine = nullptr;
TVARURUSession* Session = nullptr;

namespace {

TVARURUEngine* TheEngine = nullptr;  // the one object, whatever the creations
// Creations not yet released, at most 2; the object is deleted when this falls to 0.
int InstanceCount = 0;

// The unit's start and end: the engine component and the default session "Default".
struct TComponentUnit {
  TComponentUnit() {
    RegisterTablesLayer();
    Engine = TVARURUEngine::Create();
    // Needs the engine in place, and comes before any other session because the first to join the
    // engine's empty list is marked as the default.
    Session = new TVARURUSession(nullptr);
    Session->SetSessionName("Default");
  }
  ~TComponentUnit() {
    // The session goes with the engine component (it frees every session component).
    TVARURUEngine::Release(Engine);
    Session = nullptr;
  }
};

}  // namespace

os::CriticalSection& EngineCriticalSection() {
  // Allocated once and never deleted, so it can still be locked while static objects are
  // destroyed, as Unit's destructor does through Release. Being local to the function, it is also
  // ready for whichever static constructor asks first.
  static os::CriticalSection* section = new os::CriticalSection;  // lives until exit
  return *section;
}

namespace {
// Built during static initialisation, whose order between source files is not fixed, so static
// objects elsewhere cannot count on Engine or Session being set yet.
const TComponentUnit Unit;
}

// ---- Creation and destruction ----------------------------------------------------------------

TVARURUEngine* TVARURUEngine::Create(TComponent* /*owner*/) {
  std::lock_guard<os::CriticalSection> guard(EngineCriticalSection());
  if (TheEngine == nullptr) {
    TheEngine = new TVARURUEngine();
  } else if (InstanceCount >= 2) {
    DatabaseError(SEngineExists);
  }
  ++InstanceCount;
  Engine = TheEngine;
  return TheEngine;
}

void TVARURUEngine::Release(TVARURUEngine* engine) {
  // A null pointer or one that is not the current engine is ignored and does not touch the count.
  if (engine == nullptr || engine != TheEngine) return;
  std::lock_guard<os::CriticalSection> guard(EngineCriticalSection());
  if (--InstanceCount > 0) return;
  // Both global pointers are cleared only afterwards, so the sessions freed by the destructor can
  // still reach the engine through them.
  delete TheEngine;
  TheEngine = nullptr;
  Engine = nullptr;
}

TVARURUEngine::TVARURUEngine()
    : TComponent(nullptr),
      functions_(std::make_unique<TVARURUFunctions>(this)),
      catalog_(std::make_unique<TVARURUFunctionCatalog>()) {
  RegisterVaruruClasses();
  engine_ = CreateDataEngine();
  // These two hooks stay installed for the component's whole life; a call without a handler simply
  // yields NULL.
  engine_->OnGetCustomFunctions = TGetCustomFunctionsEvent::Of<&TVARURUEngine::DoGetCustomFunctions>(this);
  engine_->OnCustomFunction = TCustomFunctionEvent::Of<&TVARURUEngine::DoCustomFunction>(this);
  RegisterCustomFunctionCatalog(catalog_.get());
  engine_->SetEngineSignature(DefaultEngineSignature);
  // The defaults go straight into the fields instead of through the setters, so no minimum or
  // range check applies to them: a changed default has to respect the setters' limits by itself.
  engine_->EngineType = etLocal;
  engine_->LargeFileSupport = false;
  engine_->MaxTableDataBufferSize = 32768;
  engine_->MaxTableDataBufferCount = 8192;
  engine_->MaxTableIndexBufferSize = 65536;
  engine_->MaxTableIndexBufferCount = 8192;
  engine_->MaxTableBlobBufferSize = 32768;
  engine_->MaxTableBlobBufferCount = 8192;
  engine_->TableDataExtension = ".dat";
  engine_->TableIndexExtension = ".idx";
  engine_->TableBlobExtension = ".blb";
  engine_->TableDataBackupExtension = ".dbk";
  engine_->TableIndexBackupExtension = ".ibk";
  engine_->TableBlobBackupExtension = ".bbk";
  engine_->TableDataUpgradeExtension = ".dup";
  engine_->TableIndexUpgradeExtension = ".iup";
  engine_->TableBlobUpgradeExtension = ".bup";
  engine_->TableFilterIndexThreshhold = 1;
  engine_->TableFilterScanThreshhold = 90;
  engine_->TableReadLockWaitTime = 3;
  engine_->TableReadLockRetryCount = 32768;
  engine_->TableWriteLockWaitTime = 3;
  engine_->TableWriteLockRetryCount = 32768;
  engine_->TableTransLockWaitTime = 3;
  engine_->TableTransLockRetryCount = 32768;
  server_.ServerName = "DBSRVR";
  server_.ServerDescription = "VARURU Database Server";
  server_.ServerMainPort = 12005;
  server_.ServerMainThreadCacheSize = 10;
  server_.ServerAdminPort = 12006;
  server_.ServerAdminThreadCacheSize = 1;
  server_.ServerEncryptionPassword = DefaultRemoteEncryptionPassword;
  server_.ServerConfigFileName = "dbsrvr.scf";
  server_.ServerConfigPassword = DefaultRemoteEncryptionPassword;

  // The server hooks are installed once and for all. Each trampoline looks at its event when it is
  // called, so a program can assign or clear these events at any time without touching the engine.
  engine_->OnServerStart = TServerNotifyEvent::Of<&TVARURUEngine::DoServerStart>(this);
  engine_->OnServerStop = TServerNotifyEvent::Of<&TVARURUEngine::DoServerStop>(this);
  engine_->OnServerLogEvent = TServerLogEventEvent::Of<&TVARURUEngine::DoServerLogEvent>(this);
  engine_->OnServerLogCount = TServerLogCountEvent::Of<&TVARURUEngine::DoServerLogCount>(this);
  engine_->OnServerLogRecord = TServerLogRecordEvent::Of<&TVARURUEngine::DoServerLogRecord>(this);
  engine_->OnServerConnect = TServerConnectEvent::Of<&TVARURUEngine::DoServerConnect>(this);
  engine_->OnServerReconnect = TServerReconnectEvent::Of<&TVARURUEngine::DoServerReconnect>(this);
  engine_->OnServerLogin = TServerLoginEvent::Of<&TVARURUEngine::DoServerLogin>(this);
  engine_->OnServerLogout = TServerLogoutEvent::Of<&TVARURUEngine::DoServerLogout>(this);
  engine_->OnServerDisconnect = TServerDisconnectEvent::Of<&TVARURUEngine::DoServerDisconnect>(this);
  engine_->OnServerScheduledEvent = TServerScheduledEventEvent::Of<&TVARURUEngine::DoServerScheduledEvent>(this);
  engine_->OnServerProcedure = TServerProcedureEvent::Of<&TVARURUEngine::DoServerProcedure>(this);
}

TVARURUEngine::~TVARURUEngine() {
  try {
    // The order below matters: stop the engine, free the sessions while engine_ still exists,
    // detach the hooks that point to this object, and only then free the engine.
    SetActive(false);
  } catch (...) {
    // Nothing can be reported while the unit ends; the sessions are freed regardless.
  }
  FreeSessions();
  engine_->OnGetCustomFunctions = {};
  engine_->OnCustomFunction = {};
  // Unregisters the catalog only if it is still this object's, so that one registered by someone
  // else in the meantime stays.
  if (CustomFunctionCatalog() == catalog_.get()) RegisterCustomFunctionCatalog(nullptr);
  FreeDataEngine();
  engine_ = nullptr;
}

void TVARURUEngine::FreeSessions() {
  for (;;) {
    TVARURUSession* last = nullptr;
    {
      std::lock_guard<std::mutex> guard(sessionsLock_);
      if (sessions_.empty()) break;
      // The lock covers only the look at the list. RemoveSession takes the same std::mutex, which
      // cannot be locked twice by one thread, so deleting the session inside this block would
      // hang. Working from the back, the session that joined first goes last.
      last = sessions_.back();
    }
    delete last;  // leaves the list itself
    if (last == Session) Session = nullptr;
  }
}

std::string TVARURUEngine::EngineVersion() const { return SEngineVersionText; }

void TVARURUEngine::Loaded() {
  TComponent::Loaded();
  // Applies the value that SetActive could only store while the component was loading.
  SetActive(streamedActive_);
}

void TVARURUEngine::SetActive(bool value) {
  if (ComponentState().Contains(csLoading)) {
    streamedActive_ = value;
    return;
  }
  // Starting a running engine or stopping a stopped one does nothing, so the servers are not
  // started twice.
  if (value == Active()) return;
  if (value) {
    engine_->StartEngine(server_);
    handle_ = engine_;
    engine_->StartAdminServer();
    engine_->StartMainServer();
  } else {
    // Sessions go first, as they work on the running engine. If one of them throws, the engine is
    // not stopped and handle_ keeps its value.
    DeactivateSessions();
    engine_->StopEngine();
    handle_ = nullptr;
  }
}

void TVARURUEngine::CheckInactive() const {
  // While loading, settings pass whatever the engine's state, since stored properties arrive
  // before Loaded.
  if (!ComponentState().Contains(csLoading) && Active()) DatabaseError(SEngineActive);
}

// ---- Settings --------------------------------------------------------------------------------

template <typename T>
void TVARURUEngine::SetEngineSetting(T& setting, T value) {
  // Throws before the assignment, so a refused change leaves the old value in place.
  CheckInactive();
  setting = value;
}

// Both parameters deduce the same T, so a setter's argument must have exactly the type of its
// field or the call does not compile. The value comes by reference because many server settings
// are strings.
template <typename T>
void TVARURUEngine::SetServerSetting(T& setting, const T& value) {
  CheckInactive();
  setting = value;
}

void TVARURUEngine::SetEngineType(TEngineType value) { SetEngineSetting(engine_->EngineType, value); }

void TVARURUEngine::SetEngineSignature(const std::string& value) {
  CheckInactive();
  // The comparison ignores letter case, so a signature that differs from the current one only in
  // case is not applied.
  if (!AnsiSameText(value, engine_->GetEngineSignature())) engine_->SetEngineSignature(value);
}

void TVARURUEngine::SetLargeFileSupport(bool value) { SetEngineSetting(engine_->LargeFileSupport, value); }

void TVARURUEngine::SetBufferSetting(int32_t& setting, int32_t value, int32_t floor) {
  // Too small a value is raised to the floor without an error: a data buffer size of 4096 becomes
  // 8192 and a count of 10 becomes 16. There is no upper limit.
  SetEngineSetting(setting, std::max(value, floor));
}

void TVARURUEngine::SetMaxTableDataBufferSize(int32_t value) {
  SetBufferSetting(engine_->MaxTableDataBufferSize, value, 8192);
}
void TVARURUEngine::SetMaxTableDataBufferCount(int32_t value) {
  SetBufferSetting(engine_->MaxTableDataBufferCount, value, 16);
}
void TVARURUEngine::SetMaxTableIndexBufferSize(int32_t value) {
  SetBufferSetting(engine_->MaxTableIndexBufferSize, value, 32768);
}
void TVARURUEngine::SetMaxTableIndexBufferCount(int32_t value) {
  SetBufferSetting(engine_->MaxTableIndexBufferCount, value, 8);
}
void TVARURUEngine::SetMaxTableBlobBufferSize(int32_t value) {
  SetBufferSetting(engine_->MaxTableBlobBufferSize, value, 8192);
}
void TVARURUEngine::SetMaxTableBlobBufferCount(int32_t value) {
  SetBufferSetting(engine_->MaxTableBlobBufferCount, value, 32);
}

void TVARURUEngine::SetExtension(std::string& setting, const std::string& value) {
  // Comes before the test for an empty value, so even an assignment that would be ignored raises
  // an error while the engine is active.
  CheckInactive();
  if (value.empty()) return;
  // Accepts the extension with or without its dot: "dat" and ".dat" both give ".dat". An empty
  // value has already returned above, which makes value[0] a real character.
  setting = value[0] == '.' ? value : "." + value;
}

void TVARURUEngine::SetTableDataExtension(const std::string& v) { SetExtension(engine_->TableDataExtension, v); }
void TVARURUEngine::SetTableIndexExtension(const std::string& v) { SetExtension(engine_->TableIndexExtension, v); }
void TVARURUEngine::SetTableBlobExtension(const std::string& v) { SetExtension(engine_->TableBlobExtension, v); }
void TVARURUEngine::SetTableDataBackupExtension(const std::string& v) {
  SetExtension(engine_->TableDataBackupExtension, v);
}
void TVARURUEngine::SetTableIndexBackupExtension(const std::string& v) {
  SetExtension(engine_->TableIndexBackupExtension, v);
}
void TVARURUEngine::SetTableBlobBackupExtension(const std::string& v) {
  SetExtension(engine_->TableBlobBackupExtension, v);
}
void TVARURUEngine::SetTableDataUpgradeExtension(const std::string& v) {
  SetExtension(engine_->TableDataUpgradeExtension, v);
}
void TVARURUEngine::SetTableIndexUpgradeExtension(const std::string& v) {
  SetExtension(engine_->TableIndexUpgradeExtension, v);
}
void TVARURUEngine::SetTableBlobUpgradeExtension(const std::string& v) {
  SetExtension(engine_->TableBlobUpgradeExtension, v);
}

void TVARURUEngine::SetTableFilterIndexThreshhold(uint8_t value) {
  CheckInactive();
  // Values above 100 are dropped without an error: assigning 101 leaves the former setting.
  if (value <= 100) engine_->TableFilterIndexThreshhold = value;
}
void TVARURUEngine::SetTableFilterScanThreshhold(uint8_t value) {
  CheckInactive();
  // Same range rule as for the index threshold: 0 to 100 is stored, anything higher is ignored.
  if (value <= 100) engine_->TableFilterScanThreshhold = value;
}
void TVARURUEngine::SetTableReadLockWaitTime(uint16_t v) { SetEngineSetting(engine_->TableReadLockWaitTime, v); }
void TVARURUEngine::SetTableReadLockRetryCount(uint16_t v) { SetEngineSetting(engine_->TableReadLockRetryCount, v); }
void TVARURUEngine::SetTableWriteLockWaitTime(uint16_t v) { SetEngineSetting(engine_->TableWriteLockWaitTime, v); }
void TVARURUEngine::SetTableWriteLockRetryCount(uint16_t v) {
  SetEngineSetting(engine_->TableWriteLockRetryCount, v);
}
void TVARURUEngine::SetTableTransLockWaitTime(uint16_t v) { SetEngineSetting(engine_->TableTransLockWaitTime, v); }
void TVARURUEngine::SetTableTransLockRetryCount(uint16_t v) {
  SetEngineSetting(engine_->TableTransLockRetryCount, v);
}

void TVARURUEngine::SetServerName(const std::string& v) { SetServerSetting(server_.ServerName, v); }
void TVARURUEngine::SetServerDescription(const std::string& v) { SetServerSetting(server_.ServerDescription, v); }
void TVARURUEngine::SetServerMainAddress(const std::string& v) { SetServerSetting(server_.ServerMainAddress, v); }
void TVARURUEngine::SetServerMainPort(int32_t v) { SetServerSetting(server_.ServerMainPort, v); }
void TVARURUEngine::SetServerMainThreadCacheSize(int32_t v) {
  SetServerSetting(server_.ServerMainThreadCacheSize, v);
}
void TVARURUEngine::SetServerAdminAddress(const std::string& v) { SetServerSetting(server_.ServerAdminAddress, v); }
void TVARURUEngine::SetServerAdminPort(int32_t v) { SetServerSetting(server_.ServerAdminPort, v); }
void TVARURUEngine::SetServerAdminThreadCacheSize(int32_t v) {
  SetServerSetting(server_.ServerAdminThreadCacheSize, v);
}
void TVARURUEngine::SetServerEncryptedOnly(bool v) { SetServerSetting(server_.ServerEncryptedOnly, v); }
void TVARURUEngine::SetServerEncryptionPassword(const std::string& v) {
  SetServerSetting(server_.ServerEncryptionPassword, v);
}
void TVARURUEngine::SetServerConfigFileName(const std::string& v) {
  SetServerSetting(server_.ServerConfigFileName, v);
}
void TVARURUEngine::SetServerConfigPassword(const std::string& v) {
  SetServerSetting(server_.ServerConfigPassword, v);
}

// ---- Events and their trampolines ------------------------------------------------------------

namespace {
// Installs the hook while the event is assigned, removes it when cleared.
template <typename Event, typename Hook>
void Install(Event& slot, Event event, Hook& hook, const Hook& trampoline) {
  slot = std::move(event);
  // Tests the slot and not the event, which has been moved from. With an empty hook the engine
  // sees no handler at all, instead of a trampoline that would do nothing.
  hook = slot ? trampoline : Hook{};
}
}  // namespace

void TVARURUEngine::SetOnCryptoInit(TCryptoInitComponentEvent event) {
  Install(onCryptoInit_, std::move(event), engine_->OnCryptoInit,
          TCryptoInitEvent::Of<&TVARURUEngine::DoCryptoInit>(this));
}
void TVARURUEngine::SetOnEncryptBlock(TCryptoBlockComponentEvent event) {
  Install(onEncryptBlock_, std::move(event), engine_->OnEncryptBlock,
          TCryptoBlockEvent::Of<&TVARURUEngine::DoEncryptBlock>(this));
}
void TVARURUEngine::SetOnDecryptBlock(TCryptoBlockComponentEvent event) {
  Install(onDecryptBlock_, std::move(event), engine_->OnDecryptBlock,
          TCryptoBlockEvent::Of<&TVARURUEngine::DoDecryptBlock>(this));
}
void TVARURUEngine::SetOnCryptoReset(TCryptoResetComponentEvent event) {
  Install(onCryptoReset_, std::move(event), engine_->OnCryptoReset,
          TCryptoResetEvent::Of<&TVARURUEngine::DoCryptoReset>(this));
}
void TVARURUEngine::SetOnCompress(TCompressComponentEvent event) {
  Install(onCompress_, std::move(event), engine_->OnCompress, TCompressEvent::Of<&TVARURUEngine::DoCompress>(this));
}
void TVARURUEngine::SetOnDecompress(TDecompressComponentEvent event) {
  Install(onDecompress_, std::move(event), engine_->OnDecompress,
          TDecompressEvent::Of<&TVARURUEngine::DoDecompress>(this));
}
void TVARURUEngine::SetOnTextIndexFilter(TTextIndexFilterComponentEvent event) {
  Install(onTextIndexFilter_, std::move(event), engine_->OnTextIndexFilter,
          TTextIndexFilterEvent::Of<&TVARURUEngine::DoTextIndexFilter>(this));
}
void TVARURUEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterComponentEvent event) {
  Install(onTextIndexTokenFilter_, std::move(event), engine_->OnTextIndexTokenFilter,
          TTextIndexTokenFilterEvent::Of<&TVARURUEngine::DoTextIndexTokenFilter>(this));
}

// The engine's hooks carry no sender, so this and the following trampolines add the component as
// first argument. Reference parameters are passed straight through: what the handler sets reaches
// the engine, and without a handler they keep the values the engine passed in.
void TVARURUEngine::DoCryptoInit(const uint8_t* key, int32_t keyLength, void*& context, int32_t& contextSize) {
  if (onCryptoInit_) onCryptoInit_(this, key, keyLength, context, contextSize);
}
void TVARURUEngine::DoEncryptBlock(void* context, uint8_t* block) {
  if (onEncryptBlock_) onEncryptBlock_(this, context, block);
}
void TVARURUEngine::DoDecryptBlock(void* context, uint8_t* block) {
  if (onDecryptBlock_) onDecryptBlock_(this, context, block);
}
void TVARURUEngine::DoCryptoReset(void* context) {
  if (onCryptoReset_) onCryptoReset_(this, context);
}
void TVARURUEngine::DoCompress(const void* in, int32_t inCount, uint8_t level, void*& out, int32_t& outCount) {
  if (onCompress_) onCompress_(this, in, inCount, level, out, outCount);
}
void TVARURUEngine::DoDecompress(const void* in, int32_t inCount, void*& out, int32_t& outCount) {
  if (onDecompress_) onDecompress_(this, in, inCount, out, outCount);
}
void TVARURUEngine::DoTextIndexFilter(const std::string& table, const std::string& field, std::string& text) {
  if (onTextIndexFilter_) onTextIndexFilter_(this, table, field, text);
}
void TVARURUEngine::DoTextIndexTokenFilter(const std::string& table, const std::string& field,
                                           const std::string& word, bool& include) {
  // Without a handler include stays as the engine set it, so the engine's own choice for the word
  // stands.
  if (onTextIndexTokenFilter_) onTextIndexTokenFilter_(this, table, field, word, include);
}
void TVARURUEngine::DoServerStart() {
  if (OnServerStart) OnServerStart(this);
}
void TVARURUEngine::DoServerStop() {
  if (OnServerStop) OnServerStop(this);
}
void TVARURUEngine::DoServerLogEvent(TServerLogRecord record) {
  if (OnServerLogEvent) OnServerLogEvent(this, record);
}
void TVARURUEngine::DoServerLogCount(int32_t& count) {
  // The handler answers by changing count; with none assigned the engine gets its own number back.
  if (OnServerLogCount) OnServerLogCount(this, count);
}
void TVARURUEngine::DoServerLogRecord(int32_t number, TServerLogRecord& record) {
  if (OnServerLogRecord) OnServerLogRecord(this, number, record);
}
void TVARURUEngine::DoServerConnect(bool encrypted, const std::string& address, void*& userData) {
  if (OnServerConnect) OnServerConnect(this, encrypted, address, userData);
}
void TVARURUEngine::DoServerReconnect(bool encrypted, const std::string& address, void* userData) {
  if (OnServerReconnect) OnServerReconnect(this, encrypted, address, userData);
}
void TVARURUEngine::DoServerLogin(const std::string& userName, void* userData) {
  if (OnServerLogin) OnServerLogin(this, userName, userData);
}
void TVARURUEngine::DoServerLogout(void*& userData) {
  if (OnServerLogout) OnServerLogout(this, userData);
}
void TVARURUEngine::DoServerDisconnect(void* userData, const std::string& lastAddress) {
  if (OnServerDisconnect) OnServerDisconnect(this, userData, lastAddress);
}
void TVARURUEngine::DoServerScheduledEvent(const std::string& eventName, bool& completed) {
  // The handler reports through completed, which is left untouched when no handler is assigned.
  if (OnServerScheduledEvent) OnServerScheduledEvent(this, eventName, completed);
}
void TVARURUEngine::DoServerProcedure(TDataSession* session, const std::string& sessionName,
                                      const std::string& procedureName, void* /*params*/) {
  // Leaves before a session component is built, so without a handler the procedure call has no
  // effect.
  if (!OnServerProcedure) return;
  // The component only borrows the server's session: stopping it at its end lets the session go.
  TVARURUSession attached(nullptr);
  // The component lives on the stack and is destroyed on return, so a handler must not keep the
  // pointer it receives.
  attached.Attach(session, sessionName);
  OnServerProcedure(this, &attached, procedureName);
}

// ---- Sessions --------------------------------------------------------------------------------

void TVARURUEngine::AddSession(TVARURUSession* session) {
  std::lock_guard<std::mutex> guard(sessionsLock_);
  // The first session in an empty list becomes the default. This also holds when the list has been
  // emptied and filled again, so there is a default whatever the session is called.
  if (sessions_.empty()) session->MarkDefault();
  sessions_.push_back(session);
}

void TVARURUEngine::RemoveSession(TVARURUSession* session) {
  std::lock_guard<std::mutex> guard(sessionsLock_);
  // A session that is not in the list is no error; the erase then removes nothing.
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

TVARURUSession* TVARURUEngine::FindSession(const std::string& name) {
  std::lock_guard<std::mutex> guard(sessionsLock_);
  // An empty name stands for the default session and is looked up by its mark, not by the name
  // "Default", so renaming that session does not hide it.
  if (name.empty()) {
    for (TVARURUSession* s : sessions_)
      if (s->IsDefault()) return s;
    return nullptr;
  }
  for (TVARURUSession* s : sessions_)
    if (AnsiSameText(s->SessionName(), name)) return s;
  return nullptr;
}

TVARURUSession* TVARURUEngine::SessionByName(const std::string& name) {
  TVARURUSession* s = FindSession(name);
  // Raises the error for an unknown name, which lets callers use the result without a null test.
  if (s == nullptr) DatabaseErrorFmt(SInvalidSessionName, {name});
  return s;
}

int TVARURUEngine::SessionCount() {
  std::lock_guard<std::mutex> guard(sessionsLock_);
  return static_cast<int>(sessions_.size());
}

TVARURUSession* TVARURUEngine::DefaultSession() { return FindSession(std::string()); }

void TVARURUEngine::DeactivateSessions() {
  std::vector<TVARURUSession*> list;
  {
    std::lock_guard<std::mutex> guard(sessionsLock_);
    // Works on a copy so that the lock is free while sessions close: a handler that calls
    // FindSession or SessionCount would otherwise block on the mutex its own thread holds.
    list = sessions_;
  }
  // Latest session first, so the one that joined first is stopped last.
  for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)->SetActive(false);
}

int32_t TVARURUEngine::TakeAutoSessionNumber() {
  std::lock_guard<os::CriticalSection> guard(EngineCriticalSection());
  // The lowest free number is reused before the list grows. With 0, 1 and 2 taken and 1 released,
  // the next call returns 1 and the one after it 3.
  for (size_t i = 0; i < autoNumbers_.size(); ++i) {
    if (!autoNumbers_[i]) {
      autoNumbers_[i] = true;
      return static_cast<int32_t>(i);
    }
  }
  autoNumbers_.push_back(true);
  return static_cast<int32_t>(autoNumbers_.size() - 1);
}

void TVARURUEngine::ReleaseAutoSessionNumber(int32_t number) {
  std::lock_guard<os::CriticalSection> guard(EngineCriticalSection());
  // Numbers outside the list are ignored. The entry is only marked free and the list never
  // shrinks, so the other numbers keep their places.
  if (number >= 0 && static_cast<size_t>(number) < autoNumbers_.size()) autoNumbers_[static_cast<size_t>(number)] = false;
}

// ---- Custom functions ------------------------------------------------------------------------

void TVARURUEngine::SetFunctions(const TVARURUFunctions& value) { functions_->Assign(&value); }

void TVARURUEngine::DoGetCustomFunctions(std::vector<std::string>& names, uint16_t capacity) {
  std::vector<TFunctionRecord> records;
  BuildFunctionList(*functions_, records);
  // Cut before the catalog is loaded, so that catalog and names hold the same functions in the
  // same order: with 80 records and a capacity of 50, both get the first 50.
  if (records.size() > capacity) records.resize(capacity);
  catalog_->Load(records);
  names.clear();
  for (const TFunctionRecord& r : records) names.push_back(GetShortString(r.data(), 128));
}

namespace {

// The call's arguments as a parameter block: BLOB values move out of the record into the
// block's own bytes.
TQueryParamBlock ArgumentBlock(const TCustomFunctionCall& call) {
  TQueryParamBlock block;
  // Bounded by both counts, so an argument count larger than the list of definitions does not read
  // past its end.
  for (size_t i = 0; i < call.ArgumentCount && i < call.FieldDefinitions.size(); ++i) {
    TFieldDefinition d = call.Field(i);
    const size_t from = d.Offset;
    // A BLOB's bytes lie in the record itself, and their number is in DataSize; other types use
    // Size.
    const size_t size = d.DataType == dtBlob ? d.DataSize : d.Size;
    // A slot is one leading byte followed by the value: at offset 10 with size 4 it needs 15
    // bytes. The first one that does not fit ends the loop, and the block then holds fewer
    // parameters than the call had arguments.
    if (from + 1 + size > call.Parameters.size()) break;
    const uint8_t* slot = call.Parameters.data() + from;
    // The parameters go out unnamed, so they can be told apart only by position.
    d.Name.clear();
    // Offsets are counted anew for the packed block: after a first 4-byte argument, which takes 5
    // bytes with its leading byte, the second starts at 5.
    d.Offset = static_cast<uint16_t>(block.Buffer.size());
    if (d.DataType == dtBlob) {
      std::string bytes(slot + 1, slot + 1 + size);
      // Cuts the text at its first zero byte. A std::string's data always ends in one, so the
      // search stops even when the value has no terminator.
      if (d.SubType == stMemo) bytes.resize(std::string_view(bytes.data()).size());  // the value's terminator
      block.Blobs.push_back(std::move(bytes));
      d.Size = d.DataSize = 8;
      // Grown before data() is used below, because growing may move the buffer. The 9 bytes are
      // the leading byte, 4 for the length and 4 for the BLOB's number.
      block.Buffer.resize(d.Offset + 9u, 0);
      block.Buffer[d.Offset] = slot[0];
      PutU32(block.Buffer.data() + d.Offset + 1, static_cast<uint32_t>(block.Blobs.back().size()));
      // The number counts from 1: the BLOB was added just above, so the first one in the block
      // gets 1.
      PutU32(block.Buffer.data() + d.Offset + 5, static_cast<uint32_t>(block.Blobs.size()));
    } else {
      block.Buffer.insert(block.Buffer.end(), slot, slot + 1 + size);
    }
    block.Descriptors.push_back(d);
  }
  return block;
}

// The handler's result as the engine's value of the result type; nullopt for NULL.
std::optional<std::vector<uint8_t>> ResultBytes(const Variant& v, uint8_t type, uint8_t subType) {
  // A handler that never assigns its value leaves the variant empty, which counts as NULL here.
  if (VarIsNullOrEmpty(v)) return std::nullopt;
  std::vector<uint8_t> out;
  // Sizes out to n zero bytes and returns their address for the Put functions to write into.
  const auto fixed = [&out](size_t n) { out.assign(n, 0); return out.data(); };
  switch (type) {
    case dtString:
    case dtBlob: {
      // Booleans are spelled out here, so the text is "True" or "False" whatever the variant's own
      // conversion would give.
      const std::string text = v.VType() == varBoolean ? (v.AsBoolean() ? "True" : "False") : v.AsString();
      out.assign(text.begin(), text.end());
      // Strings and memos carry a closing zero byte, so "abc" becomes 4 bytes; other BLOBs are
      // passed on at their exact length.
      if (type == dtString || subType == stMemo) out.push_back(0);
      break;
    }
    // Only the low 16 bits are kept, so 70000 comes out as 4464; no range error is raised.
    case dtSmallInt: PutI16(fixed(2), static_cast<int16_t>(v.AsInteger())); break;
    // The same cut to 16 bits without a sign: -1 becomes 65535.
    case dtWord: PutU16(fixed(2), static_cast<uint16_t>(v.AsInteger())); break;
    // A boolean takes 2 bytes, not 1.
    case dtBoolean: PutU16(fixed(2), v.AsBoolean() ? 1 : 0); break;
    case dtInteger: PutI32(fixed(4), v.AsInteger()); break;
    case dtLargeInt: PutI64(fixed(8), v.AsInt64()); break;
    case dtFloat: PutF64(fixed(8), v.AsFloat()); break;
    case dtBCD: {
      // The value passes through currency, which holds four decimals, so further digits are lost.
      // If the conversion fails the result is NULL.
      const std::optional<TBcd> bcd = CurrToBcd(v.AsCurrency(), 32, 4);
      if (!bcd) return std::nullopt;
      bcd->ToBytes(std::span<uint8_t, TBcd::Size>(fixed(TBcd::Size), TBcd::Size));
      break;
    }
    // Keeps only the day number; the time part of the handler's value is dropped.
    case dtDate: PutI32(fixed(4), DateTimeToTimeStamp(v.AsDateTime()).Date); break;
    // Keeps only the milliseconds since midnight, so 06:00 gives 21600000 whatever the date.
    case dtTime: PutI32(fixed(4), DateTimeToTimeStamp(v.AsDateTime()).Time); break;
    // Joins both halves into one count of milliseconds, stored as a double.
    case dtTimeStamp: PutF64(fixed(8), TimeStampToMSecs(DateTimeToTimeStamp(v.AsDateTime()))); break;
    // A result type not listed above becomes NULL instead of an error.
    default: return std::nullopt;
  }
  return out;
}

}  // namespace

void TVARURUEngine::DoCustomFunction(TCustomFunctionCall& call, int32_t& /*result*/) {
  // Cleared first, so the result is NULL when there is no handler or when one throws.
  call.Result.reset();
  if (!OnCustomFunction) return;
  TVARURUParams params;
  const TQueryParamBlock block = ArgumentBlock(call);
  ReadParamBlock(params, static_cast<uint16_t>(block.Descriptors.size()), block);
  Variant value;
  // The handler sees the arguments as parameters and answers through value alone.
  OnCustomFunction(this, call.Name, params, value);
  TCustomFunctionDefinition definition;
  uint8_t subType = 0;
  // The call itself gives only the result type. The subtype comes from the catalog filled by
  // DoGetCustomFunctions; for a name not found there it stays 0. It matters only for BLOB results,
  // where it decides on the closing zero byte.
  if (catalog_->FindCustomFunctionDefinition(call.Name, definition)) subType = definition.ResultSubType;
  call.Result = ResultBytes(value, call.ResultType, subType);
}
