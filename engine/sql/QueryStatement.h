// TQueryStatement: the one object through which SQL text is run against a database. It owns
// the expression parser that the statement parser is written on, the parsed query and the
// list of parameter markers found in it; Prepare parses and prepares (QueryPreparation.h),
// Execute runs the prepared statement (QueryExecution.h) with fresh parameter values.
//
// A statement made on a database directory registers with it (the directory frees those
// still listed when it goes) and answers for that database: source tables without a path
// part live there, and the user's rights are asked of its session. A statement made without
// a directory only parses.
//
// Remote sessions: the statement lives on the server and this object keeps its handle
// (RemoteStatement.cpp); a SELECT's result is a client-side statement cursor on the server's
// result cursor, kept until the next Prepare or the end.
//
// One thread uses a statement at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/SafeObject.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/tables/DirectoryMembers.h"
#include "platform/classlib/Method.h"
#include "platform/classlib/System.h"

class TDataCursor;
class TDataDirectory;
class TDataSession;
struct TFieldDefinition;
class TMessageReader;
class TMessageWriter;
class TQueryStatement;
struct TQueryParamBlock;

using TStatementAbortProgressEvent = TMethod<void(TQueryStatement* sender, uint16_t percent, bool& abort)>;
using TStatementProgressEvent = TMethod<void(TQueryStatement* sender, uint16_t percent)>;
using TStatementSteppedProgressEvent =
    TMethod<void(TQueryStatement* sender, const std::string& step, uint16_t percent)>;
using TStatementDataLostEvent = TMethod<void(TQueryStatement* sender, uint8_t cause, const std::string& context,
                                             bool& proceed, bool& stopAsking)>;
using TStatementLogEvent = TMethod<void(TQueryStatement* sender, const std::string& line)>;

class TQueryStatement : public TSafeObject, public TObject, public TDirectoryStatement {
 public:
  // A statement that only parses; makes sure the SQL engine's services are registered.
  TQueryStatement();
  // A statement of the database, registered in its statement list.
  explicit TQueryStatement(TDataDirectory* directory);
  // Frees the query (closing its tables and result) and leaves the directory's list.
  ~TQueryStatement() override;

  // Parses sql (up to its first NUL byte) into a new Query, the old one and its parameter
  // list discarded first. Afterwards StatementKind is the query's kind and Params holds the
  // parameter markers in order of appearance. A SELECT takes the statement's RequestLive
  // (unless it writes INTO a table) and MaxRowCount; other kinds are live with no row limit.
  // Syntax errors are engine error 11949 with the parser's message; the statement then keeps
  // no parameters and kind 0.
  void ParseSQL(std::string_view sql);
  // ParseSQL, then the preparation of the query; afterwards LiveResult, LiveCursor, SelectAll,
  // ParamCount and TableName describe it. A failed preparation leaves nothing usable: the
  // statement must be prepared again.
  void Prepare(std::string_view sql);
  // Copies the first paramCount values (ParamCount at most) into the parameter nodes, runs
  // the statement and hands out the result cursor of a SELECT (null for other kinds). The
  // three flags tell a server which callbacks the caller wants; the local path ignores them.
  void Execute(TDataCursor*& resultCursor, uint16_t paramCount = 0, const TFieldDefinition* const* paramDefs = nullptr,
               const uint8_t* paramValues = nullptr, bool hasProgressHandler = false, bool hasDataLostHandler = false,
               bool hasLogHandler = false);
  // Execute with the values of a parameter block (QueryParamBlock.h), its BLOB references
  // resolved through the block; a slot or reference that does not fit the block raises 11949.
  void Execute(TDataCursor*& resultCursor, const TQueryParamBlock& block, bool hasProgressHandler = false,
               bool hasDataLostHandler = false, bool hasLogHandler = false);
  // The result cursor of the last execution; null before one.
  TDataCursor* GetResultCursor() const;
  // Copies the result into tableName of databaseName (a name, a path or "Memory").
  void SaveResult(const std::string& databaseName, const std::string& tableName, bool flag);

  // Stores the row limit, and copies it into Query when one exists.
  void SetMaxRowCount(int32_t value);

  void SetAbortProgressEvent(const TStatementAbortProgressEvent& e) { OnAbortProgress = e; }
  bool HasAbortProgressEvent() const { return static_cast<bool>(OnAbortProgress); }
  void SetProgressEvent(const TStatementProgressEvent& e) { OnProgress = e; }
  void SetSteppedProgressEvent(const TStatementSteppedProgressEvent& e) { OnSteppedProgress = e; }
  void SetDataLostEvent(const TStatementDataLostEvent& e) { OnDataLost = e; }
  void SetLogEvent(const TStatementLogEvent& e) { OnLog = e; }
  // Every assigned event runs on newObject from now on.
  void RebindEvents(void* newObject);
  void SetEventData(void* object) override { RebindEvents(object); }
  // Call the handler when assigned.
  void DoAbortProgress(uint16_t percent, bool& abort);
  void DoProgress(uint16_t percent);
  void DoSteppedProgress(const std::string& step, uint16_t percent);
  void DoDataLost(uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking);
  void DoLog(const std::string& line);

  TDataSession* GetSession() const;
  // The session's percent step between progress reports (100 without a session).
  uint16_t GetProgressPercent() const;
  bool IsRemote() const;

  // The database a table reference names: its path part when it has one (the in-memory
  // database when that part is "Memory"), else the statement's own DatabaseName.
  virtual std::string SourceDatabaseName(const std::string& pathPart) const;
  // Asks the session whether the user holds the rights code on the database; raises 10498
  // when not. Without a session there is nothing to ask.
  virtual void CheckRights(int rightsCode, const std::string& databaseName);
  // Opens a database by the name SourceDatabaseName gave, in the statement's session (its use
  // count raised); CloseDatabase gives it back. 11949 for a statement without a directory.
  TDataDirectory* OpenDatabase(const std::string& databaseName);
  void CloseDatabase(TDataDirectory* directory);

  TDataDirectory* const Directory = nullptr;  // the database; null for a parse-only statement
  std::unique_ptr<TExpressionParser> Parser;  // owned; its callbacks refer to Query
  std::unique_ptr<TDataQuery> Query;          // owned; null before the first parse
  std::vector<TExpToken*> Params;             // the parameter nodes; they belong to Query's trees
  uint32_t ParamCount = 0;
  uint8_t StatementKind = 0;
  bool RequestLive = false;                   // set by the caller before parsing
  int32_t MaxRowCount = -1;                   // -1: no limit
  std::string DatabaseName;                   // the database the statement belongs to
  bool LiveResult = false;                    // after Prepare
  bool LiveCursor = false;
  bool SelectAll = false;
  std::string TableName;                      // after Prepare: the table the statement works on
  uint32_t RowsAffected = 0;                  // after Execute
  double ExecutionTime = 0;                   // seconds of the last Execute
  // Remote sessions.
  uint32_t RemoteHandle = 0;                  // the statement's handle on the server
  std::string RemoteResultDatabase;           // the result's database ("Remote_Query": not live)
  TDataDirectory* RemoteResultDirectory = nullptr;  // opened for the result, without a request
  std::unique_ptr<TDataCursor> RemoteResultCursor;  // the result's statement cursor

 private:
  // ---- Remote sessions (RemoteStatement.cpp) ----
  // One request: the statement handle, what write appends; callbacks 2 to 6 served.
  void StatementRequest(uint16_t code, const std::function<void(TMessageWriter&)>& write = {},
                        const std::function<void(TMessageReader&)>& read = {});
  bool ServeCallback(uint16_t kind);
  void CreateRemote();
  void FreeRemote() noexcept;
  void PrepareRemote(std::string_view sql);
  // The result cursor from the rest of the prepare reply; its directory opened without a request.
  void OpenRemoteResult(TMessageReader& r);
  void CloseRemoteResult();
  void ExecuteRemote(TDataCursor*& resultCursor, const std::function<void(TMessageWriter&)>& params,
                     bool hasProgressHandler, bool hasDataLostHandler, bool hasLogHandler);
  // The parameter blocks of request 810, from caller's slots or from a parameter block.
  static void WriteRemoteParams(TMessageWriter& w, uint16_t count, const TFieldDefinition* const* defs,
                                const uint8_t* values);
  static void WriteRemoteParams(TMessageWriter& w, const TQueryParamBlock& block);

  void SetParamValues(uint16_t count, const TFieldDefinition* const* defs, const uint8_t* values);
  void SetBlockValues(const TQueryParamBlock& block);

  TStatementAbortProgressEvent OnAbortProgress;
  TStatementProgressEvent OnProgress;
  TStatementSteppedProgressEvent OnSteppedProgress;
  TStatementDataLostEvent OnDataLost;
  TStatementLogEvent OnLog;
};
