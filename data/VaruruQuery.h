// TVARURUQuery: runs SQL. Its SQL text may hold several statements separated by ";" and named
// parameters ":name"; each statement is cut out with its parameters turned into "?" markers
// (VaruruParams.h), prepared on a TQueryStatement of the database, executed with the
// parameter block built from Params, and, for a SELECT, its result cursor opened as the data
// set. Whether a result is live (the table's own cursor, edits reach the table) or canned (a
// result table of its own) is the SQL engine's choice from RequestLive and the statement; a
// read-only result makes ReadOnly true, and it stays so.
//
// Database-use flags (TVARURUDBDataSet): 0 while ExecSQL runs and while a result is open,
// 1 while a statement is prepared. The last flag cleared unprepares the query first.
//
// A master DataSource fills the parameters the application has not bound from the master's
// fields of the same names and re-runs the query when the master's record changes.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/VaruruDBDataSet.h"
#include "data/VaruruParams.h"
#include "platform/dataset/DataSource.h"

class TQueryStatement;
class TStringList;
class TVARURUQuery;

inline constexpr int dbfPrepared = 1;

using TAbortProgressEvent = std::function<void(TObject* sender, uint16_t percentDone, bool& abort)>;
using TAbortErrorEvent = std::function<void(TObject* sender, const std::exception& e, bool& abort)>;

class TVARURUQueryDataLink : public TDetailDataLink {
 public:
  explicit TVARURUQueryDataLink(TVARURUQuery* query) : query_(query) {}
  TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void CheckBrowseMode() override;

 private:
  TVARURUQuery* query_;
};

class TVARURUQuery : public TVARURUDBDataSet {
 public:
  explicit TVARURUQuery(TComponent* owner);
  ~TVARURUQuery() override;

  std::string EngineVersion() const;

  // ---- the SQL text and its statements ----
  TStringList* SQL() const { return sql_.get(); }
  // Only a different text disconnects and replaces the lines.
  void SetSQL(const TStrings& value);
  // The SQL lines changed: back to the first statement, its parameters re-created.
  void QueryChanged(TObject* sender);
  const std::string& StatementText() const { return statementText_; }
  size_t SQLPosition() const { return sqlPosition_; }

  TVARURUParams* Params() const { return params_.get(); }
  // Copies the values of value's parameters into those of the same names here.
  void SetParams(const TVARURUParams& value);
  TVARURUParam* ParamByName(const std::string& name) const { return params_->ParamByName(name); }
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool value) { paramCheck_ = value; }

  // ---- preparing and running ----
  bool Prepared() const { return prepared_; }
  // Refused while open; true prepares StatementText ("No SQL statement available" when none).
  void SetPrepared(bool value);
  void Prepare() { SetPrepared(true); }
  void UnPrepare();
  // Runs the text's statements; a SELECT leaves the query open on its result.
  void ExecSQL();
  TQueryStatement* Statement() const { return statement_.get(); }

  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool value);
  int32_t MaxRowCount() const { return maxRowCount_; }
  void SetMaxRowCount(int32_t value);
  bool ReadOnly() const { return readOnly_; }
  // Refused while open.
  void SetReadOnly(bool value);
  bool GetCanModify() override;
  int32_t RowsAffected() const { return rowsAffected_; }
  double ExecutionTime() const { return executionTime_; }

  // ---- master ----
  TDataSource* DataSource() const;
  // Refused with "Circular data links are not allowed" for a source that follows this query.
  void SetDataSource(TDataSource* value);
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) override;
  // The master moved: re-run with its new values (when open and the master is browsing).
  void RefreshParams();

  // A prepared statement holds the database of the old name: a new name unprepares first.
  void SetDatabaseName(const std::string& value) override;
  void SetDBFlag(int flag, bool value) override;
  void Disconnect() override;

  void ImportTable(const std::string& fileName, const TTextTransferOptions& options) override;
  void ExportTable(const std::string& fileName, const TTextTransferOptions& options) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  // ---- events ----
  TAbortProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  TNotifyEvent OnGetParams;
  TNotifyEvent BeforeExecute;
  TNotifyEvent AfterExecute;
  TAbortErrorEvent OnQueryError;

 protected:
  // The parameter values travel in a stream as "ParamData", a collection written only when
  // there are parameters.
  void DefineProperties(TFiler& filer) override;
  TDataCursor* CreateHandle() override;
  TDataSource* GetDataSource() override;

 private:
  // Reads the statement at SQLPosition into StatementText; with createParams the parameter
  // list is rebuilt from its markers, keeping the values of names that remain.
  void ParseNextStatement(bool createParams);
  void CreateStatement(const std::string& text);
  void FreeStatement();
  // The statement loop; the last statement's result cursor (nullptr when none).
  TDataCursor* Execute();
  TDataCursor* ExecuteStatement();
  void RunOneStatement();
  void FillFromMaster();
  void InstallStatementEvents(bool install);
  void StatementAbortProgress(TQueryStatement* sender, uint16_t percent, bool& abort);
  void StatementProgress(TQueryStatement* sender, uint16_t percent);
  void StatementSteppedProgress(TQueryStatement* sender, const std::string& step, uint16_t percent);
  void StatementDataLost(TQueryStatement* sender, uint8_t cause, const std::string& context, bool& proceed,
                         bool& stopAsking);
  void StatementLog(TQueryStatement* sender, const std::string& line);
  // The transfers work on the open result cursor.
  TDataCursor& OpenResultCursor();

  std::unique_ptr<TQueryStatement> statement_;
  std::unique_ptr<TStringList> sql_;
  bool prepared_ = false;
  std::unique_ptr<TVARURUParams> params_;
  std::string statementText_;
  size_t sqlPosition_ = 1;
  std::unique_ptr<TVARURUQueryDataLink> dataLink_;
  bool requestLive_ = false;
  int32_t maxRowCount_ = -1;
  int32_t rowsAffected_ = 0;
  double executionTime_ = 0;
  bool paramCheck_ = true;
  bool readOnly_ = false;
  bool execSQLCursor_ = false;
  TDataCursor* execCursor_ = nullptr;  // the result ExecSQL hands to CreateHandle
};
