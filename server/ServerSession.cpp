/*
 * Keeps a session apart from the network connection that serves it, so that a logged-in client can
 * lose its connection and take the session up again. The free functions tie a session to a
 * connection thread, untie it, and decide whether a re-connecting client may have it.
 * TServerSession adds an engine session whose events come back to it for folders, rights, file
 * names, passwords and progress. Objects given to the client are entered in its handle tables and
 * looked up again by number on later requests. The hooks report each stage to the engine under one
 * shared lock.
 */
#include "server/ServerSession.h"

#include <random>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/LockFile.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/DateTime.h"
#include "platform/os/FileSystem.h"
#include "server/DataServer.h"
#include "server/ServerConfig.h"
#include "server/ServerThread.h"

namespace {

// The object a handle names when this session gave it out and it still lives as that object;
// a stale entry is dropped.
template <typename T>
T* FindHandle(std::map<uint32_t, T*>& handles, uint32_t handle) {
  // The handle must pass two tests: this session's table holds it, and the number still resolves
  // to the very object stored there. The second catches an object freed since it was added, and a
  // number that now belongs to something else. Because a failed lookup erases its entry, a caller
  // must not be iterating over the same map.
  auto it = handles.find(handle);
  if (it == handles.end()) return nullptr;
  if (FindSafeObject(handle) != static_cast<TSafeObject*>(it->second)) {
    handles.erase(it);
    return nullptr;
  }
  return it->second;
}

}  // namespace

// ---- TBaseSession --------------------------------------------------------------------------

TBaseSession::TBaseSession(TDataServer* server) : Server(server), Created(Now()), LastAttach(Created) {}

TBaseSession::~TBaseSession() = default;

// Both pointers are set together, since each side reaches the other through its own. The address
// is stored twice because DetachSession clears ConnectAddress, while LastConnectAddress stays for
// the disconnect event and for later use.
void AttachSession(TBaseSession* session, TBaseThread* thread) {
  thread->Session = session;
  session->Connection = thread;
  session->ConnectAddress = thread->GetRemoteAddress();
  session->LastConnectAddress = thread->GetRemoteAddress();
  session->ClientName = thread->ClientName;
  session->Encrypted = thread->IsEncrypted();
  session->LastAttach = Now();
}

// A non-empty UserName counts as logged in and decides which hook runs: a disconnect for a session
// that may be resumed, a logout for one that never got that far. A logged-in session with no
// connection is left as it is, so detaching it twice reports only one disconnect.
void DetachSession(TBaseSession* session) {
  const bool loggedIn = !session->UserName.empty();
  if (!session->Connection) {
    if (!loggedIn) session->LogoutHook();
    return;
  }
  // The hook comes first, while the connection and address fields are still filled in.
  if (loggedIn) session->DisconnectHook();
  else session->LogoutHook();
  TBaseThread* thread = session->Connection;
  // The thread is told to end before the links are cut; afterwards neither object points to the
  // other, and the null Connection is what lets MayReconnect accept this session.
  thread->EndConnection();
  session->LastAttach = Now();
  thread->Session = nullptr;
  session->ConnectAddress.clear();
  session->Encrypted = false;
  session->Connection = nullptr;
}

// On a false result, busy tells the two kinds of refusal apart: false means the client has no
// claim to the session, true means it proved its claim but the session is still attached. The
// token's length is checked before SameToken, which reads exactly ReconnectTokenSize bytes from
// both sides.
bool MayReconnect(TBaseSession* session, const TBaseThread* thread, const std::string& token, bool& busy) {
  busy = false;
  if (session->Removed || !SameText(session->ClientName, thread->ClientName)) return false;
  // Only the client that logged in holds the token; a session without one cannot be taken over.
  if (!session->HasToken || token.size() != ReconnectTokenSize ||
      !SameToken(session->Token.data(), reinterpret_cast<const uint8_t*>(token.data())))
    return false;
  // The old connection is asked to end but is not detached here, so this attempt fails and a later
  // one can succeed once DetachSession has run.
  if (session->Connection) {
    session->Connection->EndConnection();
    busy = true;
    return false;
  }
  return true;
}

TReconnectToken MakeReconnectToken() {
  std::random_device source;  // the kernel's random source
  TReconnectToken token{};
  for (size_t i = 0; i < token.size(); i += 4) {
    const uint32_t word = source();
    // Splits each 32-bit word low byte first: 0x11223344 becomes 44, 33, 22, 11. The second bound
    // on j stops the last word at the array's end if the size is not a multiple of four.
    for (size_t j = 0; j < 4 && i + j < token.size(); ++j) token[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  return token;
}

bool SameToken(const uint8_t* a, const uint8_t* b) {
  uint8_t difference = 0;
  // Differences are gathered over the whole length with no early exit, so the time taken does not
  // show how many leading bytes matched.
  for (size_t i = 0; i < ReconnectTokenSize; ++i) difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
  return difference == 0;
}

// ---- TServerSession ------------------------------------------------------------------------

TServerSession::TServerSession(TDataServer* server) : TBaseSession(server) {
  // The engine session and the events bound below keep the address of this object, so it must stay
  // in place for as long as the engine session lives.
  EngineSession = std::make_unique<TDataSession>(server->GetEngine(), this);
  std::string temp = server->GetConfiguration().GetConfig().TempDirectory;
  if (temp.empty()) temp = os::UserTempPath();
  EngineSession->SetPrivateDir(temp);
  EngineSession->OnGetDatabaseDirectory = TGetDatabaseDirectoryEvent::Of<&TServerSession::GetDatabaseDirectory>(this);
  EngineSession->OnGetDatabaseRights = TGetDatabaseRightsEvent::Of<&TServerSession::GetDatabaseRights>(this);
  EngineSession->OnGetServerFileName = TGetServerFileNameEvent::Of<&TServerSession::ConfineFileName>(this);
  EngineSession->OnCheckRights = TCheckRightsEvent::Of<&TServerSession::CheckRights>(this);
  EngineSession->OnPassword = TPasswordEvent::Of<&TServerSession::AskPassword>(this);
  EngineSession->OnRemoteProcedureProgress =
      TProcedureProgressEvent::Of<&TServerSession::ProcedureProgress>(this);
}

// The explicit reset ends the engine session while the handle tables and the other members its
// events use still exist.
TServerSession::~TServerSession() {
  // Directories, cursors and statements go with the engine session (each rolls back).
  EngineSession.reset();
}

// UserData is the engine's answer to the connect event and is handed back in every later hook, so
// this one has to run before the others. The lock lets one session at a time into these events;
// being recursive, it can be taken again by the thread that holds it.
void TServerSession::ConnectHook() {
  std::lock_guard<std::recursive_mutex> guard(Server->CallbackLock);
  UserData = Server->GetEngine()->DoServerConnect(Encrypted, ConnectAddress);
}

void TServerSession::ReconnectHook() {
  std::lock_guard<std::recursive_mutex> guard(Server->CallbackLock);
  Server->GetEngine()->DoServerReconnect(Encrypted, ConnectAddress, UserData);
}

void TServerSession::LoginHook() {
  std::lock_guard<std::recursive_mutex> guard(Server->CallbackLock);
  Server->GetEngine()->DoServerLogin(UserName, UserData);
}

void TServerSession::LogoutHook() {
  std::lock_guard<std::recursive_mutex> guard(Server->CallbackLock);
  Server->GetEngine()->DoServerLogout(UserData);
}

void TServerSession::DisconnectHook() {
  std::lock_guard<std::recursive_mutex> guard(Server->CallbackLock);
  Server->GetEngine()->DoServerDisconnect(UserData, LastConnectAddress);
}

// The tables store plain pointers and own nothing; the object's own safe handle is the key, so
// adding it twice leaves one entry.
uint32_t TServerSession::AddDirectory(TDataDirectory* directory) {
  Directories[directory->SafeHandle()] = directory;
  return directory->SafeHandle();
}

uint32_t TServerSession::AddCursor(TDataCursor* cursor) {
  Cursors[cursor->SafeHandle()] = cursor;
  return cursor->SafeHandle();
}

uint32_t TServerSession::AddStatement(TQueryStatement* statement) {
  Statements[statement->SafeHandle()] = statement;
  return statement->SafeHandle();
}

TDataDirectory* TServerSession::FindDirectory(uint32_t handle) { return FindHandle(Directories, handle); }
TDataCursor* TServerSession::FindCursor(uint32_t handle) { return FindHandle(Cursors, handle); }
TQueryStatement* TServerSession::FindStatement(uint32_t handle) { return FindHandle(Statements, handle); }

void TServerSession::GetDatabaseDirectory(const std::string& databaseName, std::string& directory) {
  // An empty answer would mean the server's current folder: an unknown or forbidden database is
  // refused instead.
  if (IsMemoryName(databaseName)) {
    // The in-memory database is not looked up in the configuration; the client's name is given in
    // place of a folder.
    directory = ClientName;
    return;
  }
  if (!Server->GetConfiguration().GetDatabaseDirectory(UserName, databaseName, directory) || directory.empty())
    RaiseError(Server->GetEngine(), VARURU_REMOTENODB, {}, {}, databaseName);
}

// Turns a bare file name into a full path in place, or raises and leaves it unchanged. Name and
// extensions are both lowered first, so with an extension of ".dat" the name "Orders.DAT" is still
// recognised as a table file. In-memory databases are refused whatever the name.
void TServerSession::ConfineFileName(TDataDirectory* directory, std::string& fileName) {
  auto lowered = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  auto endsWith = [](const std::string& text, const std::string& suffix) {
    // The length test must come first: for a text shorter than the suffix the subtraction would
    // wrap around.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  TDataEngine* engine = Server->GetEngine();
  const std::string lower = lowered(fileName);
  const bool namesTable = endsWith(lower, lowered(engine->TableDataExtension)) ||
                          endsWith(lower, lowered(engine->TableIndexExtension)) ||
                          endsWith(lower, lowered(engine->TableBlobExtension)) || lower == LockFileName;
  if (!IsPlainName(fileName) || namesTable || directory->IsMemory())
    RaiseError(engine, VARURU_OSEACCES, {}, {}, directory->GetDatabaseName(), fileName);
  // The two parts are joined with nothing between them, which relies on the directory text ending
  // in a separator.
  fileName = directory->GetDirectory() + fileName;
}

// The first open directory with a matching name, in handle order, supplies the rights. When none
// matches, rights is left untouched and the caller has to find them elsewhere.
bool TServerSession::OpenDatabaseRights(const std::string& databaseName, uint32_t& rights) {
  std::vector<uint32_t> handles;  // FindDirectory drops stale entries from the map
  for (const auto& entry : Directories) handles.push_back(entry.first);
  for (const uint32_t handle : handles) {
    const TDataDirectory* directory = FindDirectory(handle);
    if (directory == nullptr || !SameText(directory->GetDatabaseNameSetting(), databaseName)) continue;
    rights = directory->Rights;
    return true;
  }
  return false;
}

void TServerSession::GetDatabaseRights(const std::string& databaseName, uint32_t& rights) {
  rights = IsMemoryName(databaseName) ? AllRights : Server->GetConfiguration().GetDatabaseRights(UserName, databaseName);
}

bool TServerSession::CheckRights(const std::string& databaseName, uint8_t rightsCode) {
  // Codes 0 to 10 are bit positions in the mask; higher ones are not checked here, which also
  // keeps the shift below within 32 bits.
  if (rightsCode > 10) return true;
  // The mask stored when the client opened the database holds; a database the client never
  // opened (a statement naming another one) is looked up in the configuration.
  uint32_t rights = 0;
  if (!OpenDatabaseRights(databaseName, rights)) GetDatabaseRights(databaseName, rights);
  // Code 3 tests the value 8, so a mask of 7 is refused and a mask of 15 passes. Refusal is an
  // exception, never a false result.
  if ((rights & (uint32_t{1} << rightsCode)) == 0)
    RaiseError(Server->GetEngine(), VARURU_REMOTENOTAUTH, {}, UserName, databaseName);
  return true;
}

// The client decides: its reply fills retry. A session without a connection has nobody to ask and
// answers false.
bool TServerSession::AskPassword(TDataSession*) {
  bool retry = false;
  if (Connection)
    Connection->SendCallback(cbPassword, {}, true, [&](TMessageReader& r) { retry = r.ReadBool(); });
  return retry;
}

// The current abort value goes out with the progress and the client's reply replaces it. While
// disconnected nothing is sent and abort keeps its value, so the procedure is not stopped for lack
// of a client.
void TServerSession::ProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort) {
  if (!Connection) return;
  Connection->SendCallback(
      cbProcedureProgress,
      [&](TMessageWriter& w) {
        w.WriteText(ToShortString(status));
        w.WriteU16(percentDone);
        w.WriteBool(abort);
      },
      true, [&](TMessageReader& r) { abort = r.ReadBool(); });
}

bool IsMemoryName(const std::string& name) {
  // Checking the length first keeps every index in the loop within both strings.
  if (name.size() != 6) return false;
  static const char memory[] = "memory";
  for (size_t i = 0; i < 6; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != memory[i]) return false;
  }
  return true;
}

bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Two dots are refused anywhere, so "a..b" fails as well as "..".
  if (name.find('\0') != std::string::npos || name.find("..") != std::string::npos) return false;
  // Double-byte aware: a trail byte may be 0x5C ('\') inside a character of code page 932.
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // These ranges are lead bytes: 0x83 0x5C is skipped as one character, while the 0x5C in "a\b"
    // is reached on its own and refused. A lead byte at the very end just moves i past the size
    // and ends the loop.
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      ++i;  // the trail byte is part of the character
      continue;
    }
    if (c == '/' || c == '\\') return false;
  }
  return true;
}
