// TDbModule: the program's data module. It holds the one database component `db_Tallybok`
// and every query of the program; the forms bind their data sources to these queries.
//
// Queries (`sql` + form letter + kind + `_` + role; kind w live, r read-only, t a result the
// code fills in and edits):
//   master editor   sqlMw_Master
//   aggregation     sqlQt_Extract, sqlQr_Calc1, sqlQr_Calc2
//   daily form      sqlDw_Report, sqlDw_Work, sqlDw_Concrete, sqlDr_Report, sqlDr_State,
//                   sqlDr_Class, sqlDr_Product, sqlDr_Shimei
//   job form        sqlPw_Product, sqlPr_Product, sqlPr_Customer, sqlPr_Machine,
//                   sqlPt_Extract1, sqlPt_Extract2, sqlPr_Calc1, sqlPr_Calc2, sqlPr_Class,
//                   sqlPr_Charge
//   charge form     sqlCw_Charge, sqlCr_Class
//
// Events and the handler each reaches:
//   sqlDr_Report.AfterScroll   -> sqlDr_ReportAfterScroll   (live report follows the browsed one)
//   sqlDw_Report.AfterScroll   -> sqlDw_ReportAfterScroll   (work lines follow; machine mode)
//   sqlDw_Work.AfterScroll     -> sqlDw_WorkAfterScroll     (splits follow; split panel)
//   sqlDw_Work.BeforeDelete    -> sqlDw_WorkBeforeDelete    (cascade delete of the splits)
//   sqlDw_Work.AfterDelete     -> sqlDw_WorkAfterDelete
//   sqlDw_Concrete.AfterDelete -> sqlDw_ConcreteAfterDelete
//   sqlPw_Product.AfterScroll  -> sqlPw_ProductAfterScroll  (per-job totals)
//
// Master/detail runs by filter: the detail queries select whole tables and the link is their
// Filter text, re-applied with Refresh. The daily form and the job form sit above this unit;
// they reach the module's calls back through the two small interfaces below.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/VaruruDatabase.h"
#include "data/VaruruQuery.h"
#include "platform/classlib/Classes.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/text/Cp932.h"

// What the work-line events ask of the daily form (it registers itself with
// TDbModule::SetDailyView).
class TDailyView {
 public:
  virtual ~TDailyView() = default;
  // True: a person's report; false: the machine pseudo-worker's.
  virtual void SetMachineMode(bool personMode) = 0;
  // The job-split panel `pnl_Concrete` shown or hidden.
  virtual void ShowConcretePanel(bool visible) = 0;
};

// The per-job totals that the job form shows: workers' and machines' minutes, their HH:MM
// texts, the cost and the profit or loss. Times are 32-bit minutes, money 32-bit yen.
struct TJobTotals {
  struct Worker {
    std::string name;     // WORK_REPORT_TBL.SHIMEI
    int32_t minutes = 0;  // split minutes of that worker on the job
  };
  struct Machine {
    int32_t classId = 0;  // WORK_CLASS_TBL.CLASS_ID
    std::string name;     // the class NAME
    int32_t minutes = 0;
  };
  std::vector<Worker> workers;    // in worker-name order
  std::vector<Machine> machines;  // in class-name order
  int32_t workMinutes = 0;
  std::string workTime;           // MinutesToHHMM(workMinutes)
  int32_t machineMinutes = 0;
  std::string machineTime;
  int32_t cost = 0;               // yen
  std::string realPrice;          // the cost as money, or "計算不可"
  std::string profitLoss;         // price - cost as money ("+" when not a loss), or "計算不可"
  bool loss = false;              // the profit/loss text is drawn red
};

// The footer texts of the job form's two grids.
inline const char* const kWorkTotalFooter = mbcs::Cp932Text("作業時間(合計)");
inline const char* const kMachineTotalFooter = mbcs::Cp932Text("機械時間(合計)");
inline const char* const kNotComputable = mbcs::Cp932Text("計算不可");

class TDbModule : public TComponent {
 public:
  explicit TDbModule(TComponent* owner);
  ~TDbModule() override;
  TDbModule(const TDbModule&) = delete;
  TDbModule& operator=(const TDbModule&) = delete;

  TVARURUDatabase* db_Tallybok;

  TVARURUQuery* sqlMw_Master;
  TVARURUQuery* sqlQt_Extract;
  TVARURUQuery* sqlQr_Calc1;
  TVARURUQuery* sqlQr_Calc2;
  TVARURUQuery* sqlDw_Report;
  TVARURUQuery* sqlDw_Work;
  TVARURUQuery* sqlDw_Concrete;
  TVARURUQuery* sqlDr_Report;
  TVARURUQuery* sqlDr_State;
  TVARURUQuery* sqlDr_Class;
  TVARURUQuery* sqlDr_Product;
  TVARURUQuery* sqlDr_Shimei;
  TVARURUQuery* sqlPw_Product;
  TVARURUQuery* sqlPr_Product;
  TVARURUQuery* sqlPr_Customer;
  TVARURUQuery* sqlPr_Machine;
  TVARURUQuery* sqlPt_Extract1;
  TVARURUQuery* sqlPt_Extract2;
  TVARURUQuery* sqlPr_Calc1;
  TVARURUQuery* sqlPr_Calc2;
  TVARURUQuery* sqlCw_Charge;
  TVARURUQuery* sqlCr_Class;
  TVARURUQuery* sqlPr_Class;
  TVARURUQuery* sqlPr_Charge;

  // Persistent fields (owned by their queries).
  TAutoIncField* sqlDw_WorkWORK_ID;
  TIntegerField* sqlDw_WorkCLASS_ID;
  TIntegerField* sqlDw_WorkREPORT_ID;
  TStringField* sqlDw_WorkCLASS_NAME;
  TIntegerField* sqlDw_WorkWORK_TIME;
  TBooleanField* sqlDw_WorkCONC_LIVE;
  TAutoIncField* sqlDw_ConcreteCONCRETE_ID;
  TIntegerField* sqlDw_ConcretePRODUCT_ID;
  TIntegerField* sqlDw_ConcreteWORK_ID;
  TStringField* sqlDw_ConcretePRODUCT_NAME;
  TIntegerField* sqlDw_ConcreteCONCRETE_TIME;
  TIntegerField* sqlDr_ProductPRODUCT_ID;
  TStringField* sqlDr_ProductPRODUCT_NAME;
  TBooleanField* sqlDr_ProductPRODUCT_LIVE;
  TStringField* sqlDr_ProductMACHINE_NAME;
  TStringField* sqlDr_ProductPRODUCT_NOTE;
  TAutoIncField* sqlPw_ProductPRODUCT_ID;
  TStringField* sqlPw_ProductPRODUCT_NAME;
  TIntegerField* sqlPw_ProductCUSTOMER_ID;
  TBooleanField* sqlPw_ProductPRODUCT_LIVE;
  TIntegerField* sqlPw_ProductMACHINE_ID;
  TDateField* sqlPw_ProductSHIP_DATE;
  TIntegerField* sqlPw_ProductPRODUCT_PRICE;
  TStringField* sqlPw_ProductPRODUCT_NOTE;
  TIntegerField* sqlCw_ChargeCHARGE_ID;
  TIntegerField* sqlCw_ChargeCHARGE;

  void DataModuleCreate(TObject* Sender);

  // The database folder: kept in DatabaseDir and given to db_Tallybok (refused while the
  // database is open). Until it is set, db_Tallybok does not connect: opening a query or table
  // on it raises the silent EAbort.
  void SetDatabaseDir(const std::string& dir);
  const std::string& DatabaseDir() const { return databaseDir_; }

  // Makes every missing table of the folder with its index and seed rows; false when the
  // folder does not exist or a statement failed (the files of a table made by this call are
  // then deleted again, so that the next start makes it whole).
  bool CreateMissingTables();

  // The integer sum of a field over every row (null counts 0); leaves the data set on its
  // first row, which posts a pending edit.
  static int32_t SumField(TDataSet* dataSet, const std::string& fieldName);
  // 480 -> "08:00", 6000 -> "100:00".
  static std::string MinutesToHHMM(int32_t minutes);

  // The per-job totals of the current job of sqlPw_Product, over sqlPt_Extract1/2 and the
  // sqlPr_ queries; the machine pseudo-worker's name is pAdminName of sqlPt_Extract2.
  TJobTotals ComputeJobTotals();

  // A closed query keeps its prepared statement, and with it its tables in use: frees the
  // statements of every closed query of the module, so that a repair can take the tables
  // alone. The queries prepare again when they next open.
  void UnprepareClosedQueries();

  // ---- event handlers ----
  void sqlDr_ReportAfterScroll(TDataSet* DataSet);
  void sqlDw_ReportAfterScroll(TDataSet* DataSet);
  void sqlDw_WorkAfterScroll(TDataSet* DataSet);
  void sqlDw_WorkBeforeDelete(TDataSet* DataSet);
  void sqlDw_WorkAfterDelete(TDataSet* DataSet);
  void sqlDw_ConcreteAfterDelete(TDataSet* DataSet);
  void sqlPw_ProductAfterScroll(TDataSet* DataSet);

  // The daily form that the work-line events drive (nullptr: none).
  void SetDailyView(TDailyView* view) { dailyView_ = view; }
  // Called with each table statement before it runs; what it raises counts as the
  // statement's failure (tests stand a failing disk in with it).
  std::function<void(const std::string&)> BeforeTableStatement;
  // Receives the totals of every sqlPw_Product scroll (the job form shows them).
  std::function<void(const TJobTotals&)> OnJobTotals;

 private:
  TVARURUQuery* MakeQuery(const char* name, char kind, std::vector<std::string> lines);
  void MakePersistentFields();

  std::string databaseDir_;            // the database folder
  TDailyView* dailyView_ = nullptr;    // not owned
};

// The one data module of the program (created by the start-up, nullptr before).
extern TDbModule* DbModule;

// A text as one SQL or filter literal: in single quotes, inner quotes doubled. A lead byte
// left without its trail byte at the end is dropped, so that it cannot swallow the closing
// quote.
std::string QuotedSQLText(const std::string& text);
// A text as one SQL name (a column alias): in double quotes, inner double and single quotes
// doubled (the engine reads either doubled quote in a name as one), a lead byte without its
// trail dropped likewise.
std::string QuotedSQLName(const std::string& text);
