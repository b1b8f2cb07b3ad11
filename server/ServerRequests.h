// The connection threads of the two ports: TServerThread serves the main port's requests
// (connect, re-connect, login, logout, and the handlers of the sessions, databases,
// transactions, backups and cursors of a logged-in session). The admin port's thread is
// AdminRequests.h's.
//
// Gates of the main dispatch, in order: 1 is ignored (no reply); 0 and 10 are served without a
// session (once per connection); every other request needs the connection's session (11308),
// 20 is served then; every other request needs a logged-in session (11308).
//
// Handles a client sends are looked up in the requesting session's own handle table
// (ServerSession.h): another session's object, a freed one, or one of another kind is 11308.
// Names a client sends are confined: a table name is a plain name (no '/', '\', "..", NUL), a
// file name of backup, restore, import and export a plain name inside the database's folder
// that names no table or lock file, else 11013.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/ServerThread.h"

class TDataServer;
class TServerSession;
class TDataDirectory;
class TDataCursor;
class TQueryStatement;

class TServerThread final : public TBaseThread {
 public:
  explicit TServerThread(TDataServer* server);

  void DispatchRequest(uint16_t code) override;
  // Until a connect or re-connect admits it: the admitted ones are bounded by the connection
  // limit, and one within its login grace is never closed for another.
  bool IsWaiting() const override { return !Admitted; }

 protected:
  void ConnectionEnd() override;
  std::string LogUserName() const override;
  uint32_t LogSessionId() const override;

 private:
  TServerSession* MainSession() const;

  std::atomic<bool> Admitted{false};  // a connect or re-connect let it in; read by the listener

  // The gates request 0 and 10 share (encryption, connection limit, address), each refusal
  // logged as what ("Connection" or "Re-connection") "rejected, ..."; when all pass, attach
  // runs under the same hold of the session list's lock as the count: 0, or 11280 when it
  // failed.
  uint16_t CheckConnectionGates(const std::string& what, const std::function<bool()>& attach);
  // Connect, re-connect, login, logout: false refuses the connection (closed after the reply).
  bool HandleConnect();
  bool HandleReconnect();
  void HandleLogin();
  void HandleLogout();

  // Reads a handle and finds it in the session's table, else 11308.
  TDataDirectory* ReadDirectory();
  TDataCursor* ReadCursor();
  // A plain table name, else 11013.
  std::string ReadTableName(TDataDirectory* directory);
  // A file name of backup, restore, import and export: plain, inside the database's folder, no
  // table or lock file; the full path, else 11013.
  std::string ReadFileName(TDataDirectory* directory);
  // A database name (not a path: 11294).
  std::string ReadDatabaseName();
  // Raises 11288 when the directory's rights lack the bit.
  void CheckRight(TDataDirectory* directory, unsigned bit);
  // Table names as backup and restore take them.
  void ReadNames(class TStrings& names);
  // The directory's progress (4) and log (5) events go to the client as callbacks while an
  // operation runs.
  void RunWithDirectoryCallbacks(TDataDirectory* directory, const std::function<void()>& operation);

  void HandleSessionParams();
  void HandleGetTableNames();
  void HandleOpenDataDir();
  void HandleCloseDataDir();
  void HandlePassword(uint16_t code);
  void HandleTransaction(uint16_t code);
  void HandleBackup();
  void HandleBackupInfo();
  void HandleRestore();
  void HandleCreateCursor();
  void HandleFreeCursor();
  void HandleTableExists();
  // Cursors: the position prefix (c, key, BOF, EOF) taken by the cursor before the operation,
  // and the cursor-state and table-information blocks of the replies (RemoteMessage.h).
  TDataCursor* ReadPositionedCursor();
  void WriteCursorState(TDataCursor* cursor);
  void WriteTableInfo(TDataCursor* cursor, TDataDirectory* directory);
  void HandleOpenCursor();
  void HandleCursorCall(uint16_t code);
  void HandleStep(uint16_t code);
  void HandleAppendOrDelete(uint16_t code);
  void HandleModify();
  void HandlePositioned(uint16_t code);
  // Request 240's BLOB values: the contents of each BLOB the clone in record copied.
  void WriteClonedBlobs(TDataCursor* cursor, uint8_t* record);
  void HandleLocks(uint16_t code);
  // A record image of exactly the cursor's record size, else 15002.
  std::vector<uint8_t> ReadRecordImage(TDataCursor* cursor);
  // The modified BLOBs that come with an insert or a change: each names, by the server's
  // reference the record holds in one of its BLOB fields, a BLOB this cursor opened; its bytes
  // replace the BLOB's. Any other reference is 11308.
  void ReadBlobValues(TDataCursor* cursor, uint8_t* record);

  // ---- ServerCursorHandlers.cpp: searches, ranges, whole-table operations, BLOBs, filters ----
  // Table names of the maintenance requests: the cursor closed, made exclusive (and writable
  // unless only read) for the operation.
  void PrepareClosedTable(TDataCursor* cursor, const std::string& table, bool writable);
  // A definition set as 470 and 480 send it, each image passing the engine's image check.
  void ReadDefinitions(struct TTableCreateInfo& info);
  // The table settings and text-index parameters of 470 and 480; lastAutoInc as sent.
  void ReadTableSettings(struct TTableCreateInfo& info, uint32_t& lastAutoInc);
  bool ReadTextParams(std::vector<std::string>& stopWords, std::array<uint8_t, 32>& spaces,
                      std::array<uint8_t, 32>& includes);
  void HandleSetToCursor();
  void HandleSetToBookmark();
  void HandleFind();
  void HandleLocate();
  void HandleRange(uint16_t code);
  void HandleGetDataHeader();
  void HandleCreateTable();
  void HandleAlterTable();
  void HandleRepairTable();
  void HandleTableOperation(uint16_t code);
  void HandleOpenBlob();
  void HandleFreeBlob(uint16_t code);
  void HandleAddFilter(uint16_t code);
  void HandleFilterChange(uint16_t code);

  // ---- ServerBlockHandlers.cpp: record blocks, upgrade, exchange, streams, indexes ----
  // 15002 when count entries of size bytes would not fit in a reply.
  void CheckBlockSize(uint32_t count, size_t size);
  // Fills the block from the next request block, which must be exactly its size (15002).
  void ReadBlock(std::vector<uint8_t>& block);
  void HandleReadRecordBlock(uint16_t code);
  void HandleRefreshOrDeleteBlock(uint16_t code);
  void HandleWriteRecordBlock(uint16_t code);
  void HandleUpgradeTable();
  void HandleExchange(uint16_t code);
  void HandleStream(uint16_t code);
  void HandleIndexChange(uint16_t code);
  void HandleTextIndexParams();
  // 670 to 700 on a BLOB the cursor opened with 640: offsets and sizes past what a reply may
  // carry are 10029, a byte count other than its block's 15002.
  void HandleBlobPiece(uint16_t code);

  // ---- ServerStatements.cpp: statements 790 to 830 ----
  TQueryStatement* ReadStatement();
  // The statement's result cursor leaves the handle table (a new prepare or the end makes it).
  void ForgetResult(TQueryStatement* statement);
  // The parameters of 810, laid out here (offsets and sizes are the engine's, not the
  // sender's); BLOB bytes are kept in blobs, which the descriptors in values point into.
  void ReadStatementParams(std::vector<struct TFieldDefinition>& defs, std::vector<uint8_t>& values,
                           std::vector<std::string>& blobs);
  void HandleCreateStatement();
  void HandlePrepareStatement();
  void HandleExecuteStatement();
  void HandleFreeStatement();
  void HandleSaveResult();

  // ---- ServerProcedure.cpp: request 1251 ----
  void HandleProcedure();

  void HandleNameList(uint16_t code);
  // Request 990: the session's own rights on a database (11297 for another user or one not
  // on the database, 11294 for an unknown database).
  void HandleGetDatabaseUser();
  void HandleServerText(uint16_t code);
  void HandleDateTime(uint16_t code);
  void HandleChangePassword();
};
