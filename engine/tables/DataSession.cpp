/*
 * Implements a session that hands out use-counted database directories and holds the table
 * passwords, working either on local folders or as a client of a database server. Opening a
 * database first searches the session's list and raises the use count of a match; otherwise a new
 * directory is listed with count 1, and the close that brings the count to 0 frees it. Remote
 * sessions turn the same calls into requests, so the Remote flag is tested before local work
 * starts. Passwords keep a digest and a cipher context, which lets a table header's block be
 * matched without knowing which password made it. At the end the directories are emptied in stages
 * across the whole list before any is freed, because their statements and cursors may refer to one
 * another.
 */
#include "engine/tables/DataSession.h"

#include <algorithm>
#include <utility>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/OSWrappers.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataTable.h"
#include "engine/tables/RemoteConnection.h"
#include "engine/tables/RemoteMessage.h"
#include "platform/os/FileSystem.h"

namespace {

// Every byte up to 32 counts as blank, so tabs and line ends go as well as spaces. The unsigned
// cast keeps bytes from 128 up, which may be negative as plain char, from being taken for blanks.
// A text of blanks alone gives an empty string.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return std::string(s);
}

// A path as a directory is known by: '/' delimiters, trimmed, with a trailing '/'.
std::string DirectoryPath(std::string_view path) { return ToShortString(AddTrailingBackslash(FixPathDelimiters(path))); }

template <typename Event>
void Rebind(Event& event, void* object) {
  // An event without a handler is left alone.
  if (event.Assigned()) event.Data = object;
}

// The engine is passed twice because it is both the engine used and the owner of its default
// session.
TDataSession* CreateTablesSession(TDataEngine* engine) { return new TDataSession(engine, engine); }
void FreeTablesSession(TDataSession* session) { delete session; }
void SetTablesSessionInProcedure(TDataSession* session, bool inProcedure) { session->SetInProcedure(inProcedure); }
// The session outlives this call; only its kept use of the private folder is given up, and a later
// temporary table would open the folder again.
void TablesSessionEngineStopping(TDataSession* session) { session->ReleasePrivateDirectory(); }

// Linking the session unit installs the factory before main; RegisterTablesLayer does the
// same for a program that wants to say so.
[[maybe_unused]] const bool FactoryInstalled = (RegisterTablesLayer(), true);

}  // namespace

void RegisterTablesLayer() {
  RegisterSessionFactory(
      TSessionFactory{CreateTablesSession, FreeTablesSession, SetTablesSessionInProcedure, TablesSessionEngineStopping});
  RegisterTableFactory(CreateDataTable);
}

// ---- TDataPassword ------------------------------------------------------------------------

TDataPassword::TDataPassword(TDataSession* owner) : Owner(owner) {}

void TDataPassword::SetPassword(std::string_view text) {
  std::string password = ToShortString(text);
  // Digest and context are built in locals and the members assigned last, so an exception from
  // InitCrypto leaves the old text, digest and context still matching one another.
  TMD5Digest digest;
  MD5String(password, digest);
  auto context = std::make_shared<TCryptoContext>(Owner->GetEngine()->InitCrypto(digest.data(), digest.size()));
  Password = std::move(password);
  Digest = digest;
  Context = std::move(context);
}

// The inverse of EncryptedDigest: a block made there from the same text decrypts back to Digest.
// The work is done on a copy, since DecryptBuffer changes its buffer and the caller tries the same
// block on further passwords.
bool TDataPassword::Check(const uint8_t block[16]) const {
  if (!Context) return false;
  uint8_t copy[16];
  std::copy(block, block + 16, copy);
  Owner->GetEngine()->DecryptBuffer(*Context, copy, sizeof copy);
  return std::equal(copy, copy + 16, Digest.begin());
}

// A text is kept as its first 255 characters: the same text finds the password again.
bool TDataPassword::SameAs(std::string_view text) const { return Password == ToShortString(text); }

void TDataPassword::Assign(const TDataPassword& source) {
  Password = source.Password;
  Digest = source.Digest;
  // Only the shared pointer is copied, so both objects use one context. SetPassword later on
  // either one installs a fresh context and leaves the other's key as it was.
  Context = source.Context;
}

// The digest is both the key of the context and the text being encrypted, so the block can be
// checked from the password alone. Without a context the result is 16 zero bytes.
std::array<uint8_t, 16> TDataPassword::EncryptedDigest() const {
  std::array<uint8_t, 16> block{};
  if (!Context) return block;
  std::copy(Digest.begin(), Digest.end(), block.begin());
  Owner->GetEngine()->EncryptBuffer(*Context, block.data(), block.size());
  return block;
}

void TDataPassword::EncryptBuffer(uint8_t* buffer, size_t length) const {
  if (Context) Owner->GetEngine()->EncryptBuffer(*Context, buffer, length);
}

void TDataPassword::DecryptBuffer(uint8_t* buffer, size_t length) const {
  if (Context) Owner->GetEngine()->DecryptBuffer(*Context, buffer, length);
}

// ---- TDataSession -------------------------------------------------------------------------

TDataSession::TDataSession(TDataEngine* engine, void* owner)
    : Engine(engine), Owner(owner), Link(std::make_unique<TRemoteLink>(engine)) {
  // Temporary tables go to a folder of this user's own rather than the shared temporary
  // folder; where that cannot be had, to the temporary folder (their names and their
  // new-only creation still keep them apart there).
  std::string privateDir = os::UserTempPath();
  PrivateDir = privateDir.empty() ? GetTempPathStr() : privateDir;
}

TDataSession::~TDataSession() {
  // A remote session closes its connection without a logout request.
  StopPing();
  Disconnect();
  // No directory goes before every statement and cursor that may use it has gone; the list is
  // walked by index and read afresh at every step.
  Ending = true;
  // Plainly cleared rather than released: the object is still in Directories and is freed with the
  // rest below.
  PrivateDirectory = nullptr;
  // Three separate passes, not one pass doing all three steps for each directory: a statement
  // freed in the second may hold cursors or uses in a directory further along, which must still
  // exist.
  for (size_t i = 0; i < Directories.size(); ++i) Directories[i]->RollbackAtEnd();
  for (size_t i = 0; i < Directories.size(); ++i) Directories[i]->FreeStatements();
  for (size_t i = 0; i < Directories.size(); ++i) Directories[i]->FreeCursors();
  // Directories before passwords: their tables may still hold copies of the passwords.
  while (!Directories.empty()) {
    // Taken out of the list before it is destroyed at the end of the loop body, so a lookup made
    // by its destructor cannot find a half-destroyed directory.
    std::unique_ptr<TDataDirectory> last = std::move(Directories.back());
    Directories.pop_back();
  }
  while (!Passwords.empty()) Passwords.pop_back();  // the local list only, never a request
}

void TDataSession::RaiseNotConnected() const { RaiseError(Engine, VARURU_REMOTECONNECT, GetRemoteName()); }

TDataDirectory* TDataSession::OpenRemoteDirectory(std::string_view databaseName, bool noRequest) {
  const std::string name = Trimmed(databaseName);
  // With a request the lock is held from the connection check to the listing of the new directory.
  // RemoteRequest locks too, so this relies on the same thread being able to enter the lock again.
  // With noRequest no lock is taken.
  std::unique_lock<os::CriticalSection> guard(SessionLock, std::defer_lock);
  if (!noRequest) {
    guard.lock();
    // Done before the list is searched, so even a database already open is handed out only after
    // the connection has been checked.
    CheckConnection();
  }
  // A match costs no request: the server knows one handle per listed database, and the openers are
  // counted here alone.
  for (auto& d : Directories) {
    if (LocaleCompare(0, d->GetDatabaseNameSetting(), name, true) == 0) {
      ++d->UseCount;
      return d.get();
    }
  }
  auto made = std::make_unique<TDataDirectory>(this, std::string_view(), name);
  if (!noRequest) {
    // The directory is not listed yet, so a refused request destroys it and leaves the list
    // unchanged. With noRequest the handle stays 0.
    RemoteRequest(
        REQUEST_OPENDATADIR, [&](TMessageWriter& w) { w.WriteText(name); },
        [&](TMessageReader& r) {
          // The reads must keep the order of the reply: handle first, then the read-only flag.
          made->ServerHandle = r.ReadU32();
          made->ReadOnly = r.ReadBool();
        });
  }
  made->UseCount = 1;
  Directories.push_back(std::move(made));
  return Directories.back().get();
}

// ---- Settings ----

void TDataSession::SetProgressSteps(uint16_t value) {
  if (value == ProgressSteps) return;
  // Stored before the resend, here and in the setters below, so the new value stays in force
  // locally even if sending raises.
  ProgressSteps = value;
  ResendSessionParams();
}

uint16_t TDataSession::GetProgressPercent() const {
  // Whole-number division: 20 steps give 5 percent, 30 give 3, and more than 100 give 0.
  return ProgressSteps == 0 ? 100 : static_cast<uint16_t>(100 / ProgressSteps);
}

void TDataSession::SetForceBufferFlush(bool value) {
  if (value == ForceBufferFlush) return;
  ForceBufferFlush = value;
  ResendSessionParams();
}
void TDataSession::SetStrictChangeDetection(bool value) {
  if (value == StrictChangeDetection) return;
  StrictChangeDetection = value;
  ResendSessionParams();
}
void TDataSession::SetLockRetryCount(uint8_t value) {
  if (value == LockRetryCount) return;
  LockRetryCount = value;
  ResendSessionParams();
}
void TDataSession::SetLockWaitTime(uint16_t value) {
  if (value == LockWaitTime) return;
  LockWaitTime = value;
  ResendSessionParams();
}
void TDataSession::SetLockProtocol(TLockProtocol value) {
  if (value == LockProtocol) return;
  LockProtocol = value;
  ResendSessionParams();
}

std::string TDataSession::GetPrivateDir() const {
  if (!PrivateDir.empty()) return PrivateDir;
  // Worked out at each call and not stored, so the answer follows a change of the current folder.
  return DirectoryPath(GetCurrentDirStr());
}

void TDataSession::SetPrivateDir(std::string_view path) {
  const std::string value = Trimmed(path).empty() ? std::string() : DirectoryPath(path);
  // An exact comparison of the normalised text: a path that differs only in letter case counts as
  // a change and releases the kept directory.
  if (value == PrivateDir) return;
  PrivateDir = value;
  ReleasePrivateDirectory();
}

void TDataSession::ReleasePrivateDirectory() {
  // The member is cleared before the close, which may free the object, so it never points to a
  // freed directory.
  TDataDirectory* kept = std::exchange(PrivateDirectory, nullptr);
  if (kept != nullptr) CloseDataDirectory(kept);
}

// The first local open leaves a count of 2, one for the caller and one kept by the session. When
// the caller closes, the count falls to 1 and the folder stays open; the next open raises it to 2
// again. Callers therefore close it exactly like any other directory.
TDataDirectory* TDataSession::OpenPrivateDirectory() {
  const std::string folder = GetPrivateDir();
  // A remote session sends the folder as the database name and keeps no use of its own, so
  // PrivateDirectory stays null.
  if (Remote) return OpenDataDirectory(folder, folder);
  const std::string path = DirectoryPath(folder);
  // An empty setting follows the current folder: a kept directory elsewhere is let go.
  if (PrivateDirectory != nullptr && LocaleCompare(0, PrivateDirectory->GetDirectory(), path, true) != 0)
    ReleasePrivateDirectory();
  // May find one even when the session keeps none: a caller can still hold the private object
  // after its kept use was released.
  TDataDirectory* directory = FindLocalDirectory(path, false, true);
  if (directory != nullptr)
    ++directory->UseCount;
  else
    directory = AddDirectory(path, folder, true);
  if (PrivateDirectory == nullptr) {
    ++directory->UseCount;
    PrivateDirectory = directory;
  }
  return directory;
}

void TDataSession::SetSessionType(bool remote) {
  if (Connected || remote == Remote) return;
  ReleasePrivateDirectory();  // a local directory, let go while still local
  Remote = remote;
}

void TDataSession::SetRemoteEncryption(bool value) {
  if (!Connected) RemoteEncryption = value;
}

void TDataSession::SetRemoteEncryptionPassword(std::string_view value) {
  if (!Connected) RemoteEncryptionPassword = ToShortString(value);
}

// ---- Events and server hooks ----

void TDataSession::SetEventData(void* object) {
  Rebind(OnRemoteLogin, object);
  Rebind(OnRemoteSendProgress, object);
  Rebind(OnRemoteReceiveProgress, object);
  Rebind(OnRemoteTrace, object);
  Rebind(OnRemoteReconnect, object);
  Rebind(OnGetDatabaseDirectory, object);
  Rebind(OnGetDatabaseRights, object);
  Rebind(OnGetServerFileName, object);
  Rebind(OnCheckRights, object);
  // While a procedure runs, OnPassword may belong to the procedure, so the session's own event is
  // the one waiting in SavedPasswordEvent.
  Rebind(InProcedure ? SavedPasswordEvent : OnPassword, object);
  Rebind(OnRemoteProcedureProgress, object);
  for (auto& d : Directories) d->SetEventData(object);
}

// Calls are expected to alternate, starting with true. Setting saves OnPassword but leaves it in
// place; clearing without an earlier set would put an empty event into OnPassword.
void TDataSession::SetInProcedure(bool value) {
  if (value) {
    SavedPasswordEvent = OnPassword;
  } else {
    OnPassword = SavedPasswordEvent;
    SavedPasswordEvent = {};
  }
  InProcedure = value;
}

bool TDataSession::IsServerSession() const { return Engine->EngineType == etServer && !InProcedure; }

std::string TDataSession::ServerFileName(TDataDirectory* directory, const std::string& fileName) {
  if (!IsServerSession()) return fileName;
  // A client's name never reaches the server's file system unconfined.
  if (!OnGetServerFileName) RaiseError(Engine, VARURU_OSEACCES, {}, {}, directory->GetDatabaseName(), fileName);
  // The hook receives the client's name in path and overwrites it with the answer; an exception
  // from the hook passes straight to the caller.
  std::string path = fileName;
  OnGetServerFileName(directory, path);
  return path;
}

void TDataSession::DoGetDatabaseDirectory(const std::string& databaseName, std::string& directory) {
  if (OnGetDatabaseDirectory) OnGetDatabaseDirectory(databaseName, directory);
}

void TDataSession::DoGetDatabaseRights(const std::string& databaseName, uint32_t& rights) {
  if (OnGetDatabaseRights) OnGetDatabaseRights(databaseName, rights);
}

bool TDataSession::DoCheckRights(const std::string& databaseName, uint8_t rightsCode) {
  return !OnCheckRights || OnCheckRights(databaseName, rightsCode);
}

TDataDirectory* TDataSession::OpenHookedDatabase(const std::string& databaseName, uint8_t rightsCode) {
  // Stays empty when no directory hook is assigned, and OpenDataDirectory then takes the current
  // folder for a database on disk.
  std::string folder;
  DoGetDatabaseDirectory(databaseName, folder);
  TDataDirectory* directory = OpenDataDirectory(databaseName, folder);
  try {
    uint32_t rights = 0;
    DoGetDatabaseRights(databaseName, rights);
    // Written to the shared directory object, so opening the same folder again replaces the rights
    // seen by its earlier openers too.
    directory->Rights = rights;
    if (DoCheckRights(databaseName, rightsCode)) return directory;
  } catch (...) {
    CloseDataDirectory(directory);
    throw;
  }
  // Undoes just this call's use; a directory that was already open before it stays open.
  CloseDataDirectory(directory);
  return nullptr;
}

// ---- Passwords ----

void TDataSession::AddPassword(std::string_view text) {
  if (Remote) return RemoteRequest(REQUEST_ADDPASSWORD, [&](TMessageWriter& w) { w.WriteText(text); });
  // The duplicate test applies to local sessions; a remote one sends the text and leaves the
  // decision to the server.
  if (text.empty() || FindPassword(text)) return;
  auto password = std::make_unique<TDataPassword>(this);
  password->SetPassword(text);
  Passwords.push_back(std::move(password));
}

void TDataSession::DeletePassword(std::string_view text) {
  if (Remote) return RemoteRequest(REQUEST_DELPASSWORD, [&](TMessageWriter& w) { w.WriteText(text); });
  const auto it = std::find_if(Passwords.begin(), Passwords.end(), [&](const auto& p) { return p->SameAs(text); });
  if (it != Passwords.end()) Passwords.erase(it);
}

void TDataSession::DeleteAllPasswords() {
  if (Remote) return RemoteRequest(REQUEST_DELALLPASSWORDS, {});
  while (!Passwords.empty()) Passwords.pop_back();
}

bool TDataSession::FindPassword(std::string_view text) const { return FindPasswordObject(text) != nullptr; }

TDataPassword* TDataSession::FindPasswordObject(std::string_view text) const {
  for (const auto& p : Passwords)
    if (p->SameAs(text)) return p.get();
  return nullptr;
}

TDataPassword* TDataSession::FindPasswordIgnoringCase(std::string_view text) const {
  // SameShortText answers like a comparison, with 0 for equal.
  for (const auto& p : Passwords)
    if (SameShortText(p->GetPassword(), ToShortString(text)) == 0) return p.get();
  return nullptr;
}

// Passwords are tried in the order added, each costing one decryption. The block names no
// password, so trying them is the only way to find the right one.
TDataPassword* TDataSession::FindPasswordForBlock(const uint8_t block[16]) const {
  for (const auto& p : Passwords)
    if (p->Check(block)) return p.get();
  return nullptr;
}

// ---- Directories ----

TDataDirectory* TDataSession::OpenDataDirectory(std::string_view databaseName, std::string_view directory,
                                                bool noRequest) {
  // The folder is not passed on, since the server places the database; noRequest matters only on
  // this path.
  if (Remote) return OpenRemoteDirectory(databaseName, noRequest);
  // The database name alone decides between memory and disk, while the path comes from directory.
  // An empty directory gives an empty path in memory, but the current folder on disk.
  const bool memory = IsMemoryPath(databaseName);
  std::string path;
  if (memory)
    path = Trimmed(directory).empty() ? std::string() : DirectoryPath(directory);
  else
    path = DirectoryPath(Trimmed(directory).empty() ? GetCurrentDirStr() : std::string(directory));

  // An existing directory keeps the name it was first opened with, even when this call uses
  // another for the same folder.
  if (TDataDirectory* open = FindLocalDirectory(path, memory, false)) {
    ++open->UseCount;
    return open;
  }
  return AddDirectory(path, Trimmed(databaseName), false);
}

TDataDirectory* TDataSession::FindLocalDirectory(const std::string& path, bool memory, bool sessionPrivate) const {
  // A folder on disk and the in-memory database are never the same directory, whatever the
  // paths say.
  for (const auto& d : Directories)
    if (d->SessionPrivate == sessionPrivate && d->IsMemory() == memory &&
        LocaleCompare(0, d->GetDirectory(), path, true) == 0)
      return d.get();
  return nullptr;
}

TDataDirectory* TDataSession::AddDirectory(std::string_view path, std::string_view databaseName, bool sessionPrivate) {
  // If the constructor raises, nothing has been listed and no count has changed.
  auto made = std::make_unique<TDataDirectory>(this, path, databaseName);
  made->SessionPrivate = sessionPrivate;
  made->UseCount = 1;
  Directories.push_back(std::move(made));
  return Directories.back().get();
}

void TDataSession::CloseDataDirectory(TDataDirectory* directory, bool noRequest) {
  // The pointer is only compared, never followed, until it is found in the list.
  const auto it =
      std::find_if(Directories.begin(), Directories.end(), [&](const auto& d) { return d.get() == directory; });
  if (it == Directories.end() || (*it)->UseCount == 0) return;
  // From 2 the count drops to 1 and the directory stays; from 1 it reaches 0 and the close goes
  // on. While the session ends, the count still drops but the object stays for the destructor,
  // which walks the list by index and decides the order.
  if (--(*it)->UseCount > 0 || Ending) return;
  if (Remote && !noRequest) {
    const uint32_t handle = (*it)->ServerHandle;
    try {
      RemoteRequest(REQUEST_CLOSEDATADIR, [&](TMessageWriter& w) { w.WriteU32(handle); });
    } catch (...) {
      // Ignored: the server frees the database with the connection when the request is lost.
    }
  }
  // Destroying a directory can free statements that close other directories through this same
  // method and so change the list. Moving it out and erasing first means the iterator is no longer
  // needed when that happens, at return.
  std::unique_ptr<TDataDirectory> closing = std::move(*it);  // freed once out of the list
  Directories.erase(it);
}
