// Unit Query: TQueryForm, the dialog that totals the daily reports of a date range in three
// ways: attendance per worker ("Perfm"), work minutes per worker and work class for people
// ("Total") and the same for the machine pseudo-workers ("Machine"). It drives the data module's
// sqlQt_Extract (the result, edited row by row), sqlQr_Calc1 and sqlQr_Calc2 (read-only helpers
// narrowed by filters) and shows the result in one read-only grid with a footer row.
//
// Components and the handlers their events reach:
//   form         OnShow FormShow, OnHide FormHide
//   btn_Execute  btn_ExecuteClick
//
// The admin menu sets the mode (SetQueryMode) and the caption before showing it modally. The
// result's columns are made anew for every run (one per field of the result), so that the
// footers belong to the run's own columns.
//
// Belongs to the screen thread.
#pragma once

#include <string>
#include <vector>

#include "app/AdminForm.h"
#include "app/Program.h"
#include "platform/gui/Forms.h"

class TButton;
class TDBDateTimeEditEx;
class TDBGridEx;
class TDataSource;
class TLabel;
class TVARURUQuery;

class TQueryForm : public TForm, public IQueryModeSetup {
 public:
  explicit TQueryForm(TComponent* owner);
  ~TQueryForm() override;

  void SetQueryMode(const std::string& mode) override { queryMode_ = mode; }
  const std::string& QueryMode() const { return queryMode_; }

  void FormShow(TObject* sender);
  void FormHide(TObject* sender);
  void btn_ExecuteClick(TObject* sender);

  TDBDateTimeEditEx* dbDtEx_FDate = nullptr;
  TDBDateTimeEditEx* dbDtEx_TDate = nullptr;
  TLabel* lbl_From = nullptr;
  TLabel* lbl_To = nullptr;
  TButton* btn_Execute = nullptr;
  TLabel* lbl_Message = nullptr;
  TDBGridEx* dbGrdEx_Extract = nullptr;
  TDataSource* dsQt_Extract = nullptr;
  TDataSource* dsQr_Calc1 = nullptr;
  TDataSource* dsQr_Calc2 = nullptr;

 private:
  void RunPerformance();
  // people: workers whose ADMIN flag is False; else the machine pseudo-workers.
  void RunClasses(bool people);
  // The query's date parameters.
  void SetDates(TVARURUQuery* query);
  // The grid's columns, one per field of the result, made before it opens.
  void MakeColumns(const std::vector<std::string>& fieldNames);
  void SetStaticFooter(const std::string& fieldName, const std::string& text);

  std::string queryMode_;
  std::string fromDateText_;  // "yyyy-mm-dd"
  std::string toDateText_;
};

extern TQueryForm* QueryForm;

// Gives the start-up's creation list the aggregation form's creator (which sets QueryForm).
bool AddQueryFormCreator(std::vector<TFormCreator>& list);

// The result column of a class: "f" + its name, as a double-quoted alias.
std::string ClassColumnAlias(const std::string& className);
// The worker filter of the runs: "(SHIMEI = '<name>')" with inner quotes doubled.
std::string WorkerFilter(const std::string& worker);
