// Unit Product: TProductForm, the construction-job window. One job of WORK_PRODUCT_TBL at a time
// in data-aware edits with its per-job totals, the list switched between current and finished
// jobs, finished jobs searched by AND-ed conditions, and a job no split refers to deleted.
//
// Components and the handlers their events reach:
//   form               OnShow FormShow, OnPaint FormPaint, OnCloseQuery FormCloseQuery,
//                      OnClose FormClose, OnHide FormHide
//   dsPw_Product       OnDataChange dsPw_ProductDataChange (edited job list, sqlPw_Product)
//   job fields         OnKeyPress dbEdtEx_ProductNameKeyPress
//   both lookup combos and the ship date   OnKeyDown dbLookEx_CustomerIDKeyDown
//   buttons            btn_<name>Click
//
// Its mode is the caption of btn_PastNow: kModeShowFinished while current jobs are listed (with
// the navigator's Insert, without search), kModeShowCurrent while finished jobs are listed. The
// editable mode lasts while btn_Delete and btn_Charge are visible (the admin menu shows them,
// the daily form hides them).
//
// The totals come from the data module: every scroll of sqlPw_Product computes them and they
// are shown through TDbModule::OnJobTotals; a posted job (its price changed) computes them again.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/Module.h"
#include "app/Program.h"
#include "platform/gui/Forms.h"

class TBitBtn;
class TButton;
class TDBCheckBox;
class TDBDateTimeEditEx;
class TDBEditEx;
class TDBGridEx;
class TDBLookupComboboxEx;
class TDBNavigator;
class TDataSource;
class TEdit;
class TField;
class TLabel;
class TPanel;
class TStaticText;

class TProductForm : public TForm {
 public:
  explicit TProductForm(TComponent* owner);
  ~TProductForm() override;

  void FormShow(TObject* sender);
  void FormPaint(TObject* sender);
  void FormCloseQuery(TObject* sender, bool& canClose);
  void FormClose(TObject* sender, TCloseAction& action);
  void FormHide(TObject* sender);
  void dsPw_ProductDataChange(TObject* sender, TField* field);
  void dbEdtEx_ProductNameKeyPress(TObject* sender, char& key);
  void dbLookEx_CustomerIDKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
  void btn_DeleteClick(TObject* sender);
  void btn_ChargeClick(TObject* sender);
  void btn_AdminClick(TObject* sender);
  void btn_DailyClick(TObject* sender);
  void btn_WorkerClick(TObject* sender);
  void btn_PastNowClick(TObject* sender);
  void btn_SearchClick(TObject* sender);
  void btn_ResetClick(TObject* sender);
  void btn_ExitClick(TObject* sender);

  // False (after the caution box) while the job list is in insert or edit state.
  bool CheckNotEditing();
  // Lookup lists of live rows only (live) or of all rows, each combo dropping every row.
  void SetLookupLiveFilter(bool live);
  void ClearSearchFields();
  // Shows the data module's per-job totals in the static texts and labels and the grids' footers.
  void ShowJobTotals(const TJobTotals& totals);
  // True while finished jobs are listed.
  bool ShowsFinishedJobs() const;

  // --- Components ---
  TPanel* pnl_Menu = nullptr;
  TButton* btn_Daily = nullptr;
  TButton* btn_Exit = nullptr;
  TButton* btn_Admin = nullptr;
  TButton* btn_PastNow = nullptr;
  TButton* btn_Worker = nullptr;
  TPanel* pnl_Product = nullptr;
  TDBEditEx* dbEdtEx_ProductName = nullptr;
  TDBLookupComboboxEx* dbLookEx_CustomerID = nullptr;
  TDBLookupComboboxEx* dbLookEx_MachineID = nullptr;
  TDBDateTimeEditEx* dbDtEx_ShipDate = nullptr;
  TDBEditEx* dbEdtEx_ProductPrice = nullptr;
  TDBEditEx* dbEdtEx_ProductNote = nullptr;
  TDBCheckBox* dbChk_ProductLive = nullptr;
  TDBNavigator* dbNav_Product = nullptr;
  TStaticText* stxt_MachineTime = nullptr;
  TStaticText* stxt_WorkTime = nullptr;
  TStaticText* stxt_RealPrice = nullptr;
  TStaticText* stxt_ProfitLoss = nullptr;
  TLabel* lbl_WorkMinu = nullptr;
  TLabel* lbl_MachineMinu = nullptr;
  TLabel* lbl_RecCount = nullptr;
  TButton* btn_Delete = nullptr;
  TBitBtn* btn_Charge = nullptr;
  TPanel* pnl_Search = nullptr;
  TEdit* edt_ProductQu = nullptr;
  TDBLookupComboboxEx* dbLookEx_CustomerQu = nullptr;
  TDBLookupComboboxEx* dbLookEx_MachineQu = nullptr;
  TDBDateTimeEditEx* dbDtEx_Ship1 = nullptr;
  TDBDateTimeEditEx* dbDtEx_Ship2 = nullptr;
  TEdit* edt_NoteQu = nullptr;
  TButton* btn_Search = nullptr;
  TButton* btn_Reset = nullptr;
  TPanel* pnl_Extract = nullptr;
  TDBGridEx* dbGrdEx_Extract1 = nullptr;
  TDBGridEx* dbGrdEx_Extract2 = nullptr;
  TDataSource* dsPw_Product = nullptr;
  TDataSource* dsPr_Product = nullptr;
  TDataSource* dsPr_Customer = nullptr;
  TDataSource* dsPr_Machine = nullptr;
  TDataSource* dsPt_Extract1 = nullptr;
  TDataSource* dsPt_Extract2 = nullptr;

 private:
  void BuildControls();
  void BindDataSources();
  // Both job lists closed, given the SQL text and the edited one opened.
  void ReopenLists(const std::string& sql);
  // The search conditions of the set fields; false (after the box) when a ship date is bad.
  bool SearchConditions(std::string& conditions);
  void ShowEmptyTotals();
};

// The job form, made by the start-up.
extern TProductForm* ProductForm;

// Gives the start-up's creation list the job form's creator (which sets ProductForm).
bool AddProductFormCreator(std::vector<TFormCreator>& list);

// The SQL of the job list: current jobs, finished jobs, finished jobs with conditions (each
// " AND ..." condition in order).
std::string CurrentJobsSQL();
std::string FinishedJobsSQL();
std::string SearchedJobsSQL(const std::string& conditions);
// One search condition: " AND <field> LIKE '%text%'" (inner quotes doubled).
std::string LikeCondition(const std::string& field, const std::string& part);
