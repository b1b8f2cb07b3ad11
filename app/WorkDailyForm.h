// Unit Daily: TWorkDailyForm, the program's main form, where one worker's report of one day is
// entered, confirmed, browsed, searched and deleted.
//
// Components and the handlers their events reach:
//   form                  OnCreate FormCreate, OnShow FormShow, OnPaint FormPaint,
//                         OnHide FormHide, OnCloseQuery FormCloseQuery
//   dbDtEx_Date           date of the report (REPORT_DATE of dsDw_Report)
//   dbLookEx_Shimei       worker (SHIMEI of dsDw_Report); a change reaches dbLookEx_ShimeiChange
//   dbLookEx_State        special note (STATE_ID of dsDw_Report)
//                         the three: OnKeyPress dbDtEx_DateKeyPress, OnKeyDown dbDtEx_DateKeyDown
//   dbGrdEx_Work          work lines (dsDw_Work): OnEnter dbGrdEx_WorkEnter, OnExit
//                         dbGrdEx_WorkExit; class column dbGrdEx_WorkColumns3UpdateData,
//                         tick column dbGrdEx_WorkColumns5UpdateData
//   dbGrdEx_Concrete      splits of the current line (dsDw_Concrete): OnEnter
//                         dbGrdEx_ConcreteEnter, OnExit dbGrdEx_ConcreteExit; job column
//                         dbGrdEx_ConcreteColumns3UpdateData
//   dsDw_Report           OnStateChange dsDw_ReportStateChange, OnDataChange dsDw_ReportDataChange
//   dsDw_Work             OnStateChange dsDw_WorkStateChange, OnDataChange NewRowKeyChanged
//   dsDw_Concrete         OnStateChange dsDw_ConcreteStateChange, OnDataChange NewRowKeyChanged
//   btn_TimeCheck         btn_TimeCheckClick (confirmation)
//   btn_Prior, btn_Next   btn_PriorClick, btn_NextClick
//   btn_Delete            btn_DeleteClick
//   btn_DateQu, btn_ShimeiQu, btn_DateShimeiQu   btn_DateQuClick (the sender picks the search)
//   btn_Admin, btn_Product, btn_PastNew, btn_Exit   btn_AdminClick, btn_ProductClick,
//                         btn_PastNewClick, btn_ExitClick
//
// Seams: WorkDailyForm.cpp builds the form and holds its creation (database folder, settings
// file, tables, constant time, stray files) with show, paint, hide and close;
// WorkDailyEntry.cpp the daily entry, the time calculation and the confirmation;
// WorkDailyModes.cpp the new-entry and past modes, navigation, search and delete.
//
// The two modes are told by btn_PastNew's caption (kModeNewEntry in new-entry mode, kModePast
// in past mode). A report needs confirmation while btn_TimeCheck is visible.
//
// The worker and note combo boxes stand as data-aware edits bound to their fields until the
// lookup combo box exists; the form reads the chosen worker's and note's rows from their lists
// (sqlDr_Shimei, sqlDr_State) by the field's value, as the combo box keeps its list's row on
// the chosen key. The class and job columns' handlers run from the data sources' field changes
// (whatever writes the key), the tick column's from the column's update event.
//
// Another machine sharing the folder may change the shown report meanwhile: the report is read
// anew when it is put into edit state, so that its confirmation totals the lines as stored; a
// changed line or split is read anew and the user asked to enter the change again.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/Module.h"
#include "app/Program.h"
#include "platform/classlib/SysUtils.h"
#include "platform/classlib/Variants.h"
#include "platform/dataset/DBCommon.h"
#include "platform/gui/Forms.h"

class TBitBtn;
class TButton;
class TComboBox;
class TDBDateTimeEditEx;
class TDBLookupComboboxEx;
class TDBGridEx;
class TDataSet;
class TDataSource;
class TLabel;
class TPanel;
class TRegManager;
class TStaticText;
class TVARURUQuery;

class TWorkDailyForm : public TForm, public TDailyView {
 public:
  explicit TWorkDailyForm(TComponent* owner);
  ~TWorkDailyForm() override;

  // --- Form events ---
  void FormCreate(TObject* sender);
  void FormShow(TObject* sender);
  void FormPaint(TObject* sender);
  void FormHide(TObject* sender);
  void FormCloseQuery(TObject* sender, bool& canClose);

  // Asks where the database folder lies and lets the user pick it into DatabaseDir.
  void ChooseDatabaseDir();
  void SetConstTime(int32_t value) { constTime_ = value; }
  int32_t ConstTime() const { return constTime_; }
  const std::string& DatabaseDir() const { return databaseDir_; }

  // --- Daily entry ---
  // Enter moves on to the next control (date, worker and note).
  void dbDtEx_DateKeyPress(TObject* sender, char& key);
  // Up and Down do nothing there; Delete only clears the note.
  void dbDtEx_DateKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
  void dbLookEx_ShimeiChange(TObject* sender);
  void dsDw_ReportStateChange(TObject* sender);
  void dsDw_ReportDataChange(TObject* sender, TField* field);
  void dsDw_WorkStateChange(TObject* sender);
  void dsDw_ConcreteStateChange(TObject* sender);
  void dbGrdEx_WorkEnter(TObject* sender);
  void dbGrdEx_WorkExit(TObject* sender);
  void dbGrdEx_WorkColumns3UpdateData(TObject* sender, std::string& text, Variant& value, bool& useText,
                                      bool& handled);
  void dbGrdEx_WorkColumns5UpdateData(TObject* sender, std::string& text, Variant& value, bool& useText,
                                      bool& handled);
  void dbGrdEx_ConcreteEnter(TObject* sender);
  void dbGrdEx_ConcreteExit(TObject* sender);
  void dbGrdEx_ConcreteColumns3UpdateData(TObject* sender, std::string& text, Variant& value, bool& useText,
                                          bool& handled);
  void btn_TimeCheckClick(TObject* sender);
  // False (after the caution box) while the shown report needs confirmation.
  bool CheckConfirmed();
  // Shows the day's total and overtime (show) or blanks them; false when the total is above
  // 5999 minutes.
  bool CalcTimes(bool show);
  // person: the report of a person (note and times shown); else the machine pseudo-worker's.
  void SetMachineMode(bool person) override;
  void ShowConcretePanel(bool visible) override;
  // The drop-down row count of the grid's column of the field.
  static void SetDropDownRows(TDBGridEx* grid, const std::string& field, int rows);

  // --- Modes, navigation, search, delete ---
  void StartNewEntry();
  void SetLiveFilters(bool live);
  void btn_PastNewClick(TObject* sender);
  void btn_PriorClick(TObject* sender);
  void btn_NextClick(TObject* sender);
  void btn_DateQuClick(TObject* sender);
  void btn_DeleteClick(TObject* sender);
  void btn_AdminClick(TObject* sender);
  void btn_ProductClick(TObject* sender);
  void btn_ExitClick(TObject* sender);
  bool InPastMode() const;

  // --- Components ---
  TLabel* lbl_Date = nullptr;
  TLabel* lbl_Shimei = nullptr;
  TLabel* lbl_State = nullptr;
  TDBDateTimeEditEx* dbDtEx_Date = nullptr;
  TDBLookupComboboxEx* dbLookEx_Shimei = nullptr;
  TDBLookupComboboxEx* dbLookEx_State = nullptr;
  TPanel* pnl_Work = nullptr;
  TLabel* lbl_Work = nullptr;
  TLabel* lbl_Comment1 = nullptr;
  TDBGridEx* dbGrdEx_Work = nullptr;
  TPanel* pnl_Concrete = nullptr;
  TLabel* lbl_Concrete = nullptr;
  TLabel* lbl_Comment2 = nullptr;
  TDBGridEx* dbGrdEx_Concrete = nullptr;
  TPanel* pnl_Calc = nullptr;
  TLabel* lbl_WorkTime = nullptr;
  TStaticText* stxt_WorkTime = nullptr;
  TLabel* lbl_WorkMinu = nullptr;
  TLabel* lbl_OverTime = nullptr;
  TStaticText* stxt_OverTime = nullptr;
  TLabel* lbl_OverMinu = nullptr;
  TLabel* lbl_ConstTime = nullptr;
  TButton* btn_TimeCheck = nullptr;
  TBitBtn* btn_Prior = nullptr;
  TBitBtn* btn_Next = nullptr;
  TButton* btn_Delete = nullptr;
  TPanel* pnl_Search = nullptr;
  TButton* btn_DateQu = nullptr;
  TComboBox* cmb_Operator = nullptr;
  TDBDateTimeEditEx* dbDtEx_DateQu = nullptr;
  TButton* btn_ShimeiQu = nullptr;
  TDBLookupComboboxEx* dbLookEx_ShimeiQu = nullptr;
  TButton* btn_DateShimeiQu = nullptr;
  TLabel* lbl_RecCount = nullptr;
  TPanel* pnl_Menu = nullptr;
  TButton* btn_Admin = nullptr;
  TButton* btn_Product = nullptr;
  TButton* btn_PastNew = nullptr;
  TButton* btn_Exit = nullptr;
  TDataSource* dsDw_Report = nullptr;
  TDataSource* dsDw_Work = nullptr;
  TDataSource* dsDw_Concrete = nullptr;
  TDataSource* dsDr_Report = nullptr;
  TDataSource* dsDr_Shimei = nullptr;
  TDataSource* dsDr_State = nullptr;
  TDataSource* dsDr_Class = nullptr;
  TDataSource* dsDr_Product = nullptr;
  TRegManager* RegManager = nullptr;

 private:
  void BuildControls();
  void BindDataSources();
  // A new line's class or a new split's job was written (OnDataChange of dsDw_Work and
  // dsDw_Concrete): the class and job columns' update handlers run for it, so that the row
  // takes its report's or line's id by whatever writes the key.
  void NewRowKeyChanged(TObject* sender, TField* field);
  // Form creation steps.
  void ReadConstTime();
  void DeleteStrayTableFiles();
  // The worker combo's text (the report's SHIMEI).
  std::string ShimeiText() const;
  // The ADMIN flag of the list row of the chosen worker (sqlDr_Shimei) and note (sqlDr_State).
  bool ShimeiIsAdmin();
  bool StateIsAdmin();
  // The confirmation's checks of the lines against their splits: Stop after a box.
  enum class TLineCheck { Ok, Stop };
  TLineCheck CheckWorkLines();
  // The past-mode move of btn_NextClick and btn_PriorClick.
  void MoveInPastList(bool forward);
  // Reopens the report list after a confirmation or delete in past mode; false when it is then
  // empty (a new entry started and the box said so).
  bool ReopenReportList();
  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags);
  // An edit refused because another machine changed the row since it was read (OnEditError of
  // the report query, and of the line and split queries).
  void ReportEditError(TDataSet* dataSet, EDatabaseError& error, TDataAction& action);
  void RowEditError(TDataSet* dataSet, EDatabaseError& error, TDataAction& action);

  std::string databaseDir_;  // the database folder
  bool inKeyChange_ = false;  // NewRowKeyChanged runs
  bool storingReport_ = false;  // dbLookEx_ShimeiChange posts the new report
  bool reportReread_ = false;  // the report's edit is tried again on the row read anew
  int32_t constTime_ = 0;    // constant working minutes of a day
};

// The main form, made second at start-up (after the data module).
extern TWorkDailyForm* WorkDailyForm;

// Gives the start-up's creation list the main form's creator (which sets WorkDailyForm).
bool AddWorkDailyFormCreator(std::vector<TFormCreator>& list);

// The overtime of a day: the whole total on a holiday-work day, else the total above the
// constant time (never below zero).
int32_t OverTimeOf(int32_t total, int32_t constTime, bool wholeDayIsOvertime);
