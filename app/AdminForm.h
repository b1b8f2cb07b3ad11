// Unit Admin: TAdminForm, the administration menu. It is one of the program's three top-level
// windows (daily entry, jobs, admin menu): showing it hides the other two, closing it ends the
// program. Who may use its guarded buttons is decided when it is made, from the login name
// and the registered admins of WORK_ADMIN_TBL.
//
// Components and the handlers their events reach:
//   form              OnCreate FormCreate, OnPaint FormPaint, OnClose FormClose
//   grp_Master        "マスタ操作": btn_TblShimei, btn_TblCustomer, btn_TblMachine,
//                     btn_TblClass (all four btn_TblShimeiClick; the sender picks the table),
//                     btn_ConstTime btn_ConstTimeClick, btn_AdminSet btn_AdminSetClick
//   grp_Form          "フォーム操作": btn_Daily btn_DailyClick, btn_Product btn_ProductClick,
//                     btn_Exit btn_ExitClick, btn_About btn_AboutClick,
//                     btn_Charge btn_ChargeClick
//   grp_Query         "クエリー操作": btn_SqlPerfm, btn_SqlTotal, btn_SqlGroup (all three
//                     btn_SqlPerfmClick; the sender picks the mode)
//   grp_Maint         "メンテナンス操作": btn_Optimize btn_OptimizeClick, btn_IdCheck
//                     btn_IdCheckClick, btn_Backup btn_BackupClick, lbl_State (hidden; the
//                     step of the integrity check)
//
// The other forms are reached through the start-up's list by class name (OtherForm): the
// master editor and the aggregation form take their settings through the two small
// interfaces below, the job form's buttons are found by name.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/Program.h"
#include "platform/gui/Forms.h"

class TButton;
class TGroupBox;
class TLabel;
class TVARURUTable;

// What the admin menu sets on the master editor (TMasterForm) before showing it.
class IMasterTableSetup {
 public:
  virtual ~IMasterTableSetup() = default;
  // The table edited ("WORK_SHIMEI_TBL", ...) and its key column ("SHIMEI_ID", ...).
  virtual void SetMasterTable(const std::string& tableName) = 0;
  virtual void SetMasterKeyField(const std::string& keyFieldName) = 0;
};

// What the admin menu sets on the aggregation form (TQueryForm) before showing it.
class IQueryModeSetup {
 public:
  virtual ~IQueryModeSetup() = default;
  // "Perfm", "Total" or "Machine".
  virtual void SetQueryMode(const std::string& mode) = 0;
};

// The login name as the admin rights compare it: single-byte letters upper-cased, every
// double-byte character (a lead byte and the byte after it) left as it is.
std::string AdminUserName(const std::string& loginName);

class TAdminForm : public TForm {
 public:
  explicit TAdminForm(TComponent* owner);
  ~TAdminForm() override;

  // --- Form events ---
  // The admin check: reads the login name and disables the guarded buttons unless the user
  // is a registered admin or only the seed row exists.
  void FormCreate(TObject* sender);
  // Cancels the daily report's pending edit, then hides the daily-entry and job forms.
  void FormPaint(TObject* sender);
  // Closes the main form, which ends the program.
  void FormClose(TObject* sender, TCloseAction& action);

  // --- Buttons ---
  void btn_TblShimeiClick(TObject* sender);
  void btn_ConstTimeClick(TObject* sender);
  void btn_AdminSetClick(TObject* sender);
  void btn_SqlPerfmClick(TObject* sender);
  void btn_OptimizeClick(TObject* sender);
  void btn_BackupClick(TObject* sender);
  void btn_IdCheckClick(TObject* sender);
  void btn_DailyClick(TObject* sender);
  void btn_ProductClick(TObject* sender);
  void btn_ChargeClick(TObject* sender);
  void btn_AboutClick(TObject* sender);
  void btn_ExitClick(TObject* sender);

  // The caution box before every administrative action; true for OK.
  bool ConfirmAdminUse();
  // Enables or disables the ten guarded buttons together.
  void SetAdminButtonsEnabled(bool enabled);
  // The logged-on user's name, upper-cased as AdminUserName makes it.
  const std::string& UserName() const { return userName_; }

  // --- Components ---
  TGroupBox* grp_Master = nullptr;
  TButton* btn_TblShimei = nullptr;
  TButton* btn_TblCustomer = nullptr;
  TButton* btn_TblMachine = nullptr;
  TButton* btn_TblClass = nullptr;
  TButton* btn_ConstTime = nullptr;
  TButton* btn_AdminSet = nullptr;
  TGroupBox* grp_Form = nullptr;
  TButton* btn_Daily = nullptr;
  TButton* btn_Product = nullptr;
  TButton* btn_Exit = nullptr;
  TButton* btn_About = nullptr;
  TButton* btn_Charge = nullptr;
  TGroupBox* grp_Query = nullptr;
  TButton* btn_SqlPerfm = nullptr;
  TButton* btn_SqlTotal = nullptr;
  TButton* btn_SqlGroup = nullptr;
  TGroupBox* grp_Maint = nullptr;
  TButton* btn_Optimize = nullptr;
  TButton* btn_IdCheck = nullptr;
  TButton* btn_Backup = nullptr;
  TLabel* lbl_State = nullptr;

 private:
  void BuildControls();
  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags);
  // The three steps of the integrity check; each sets failed when it finds a fault.
  void CheckReports(TVARURUTable& reports, TVARURUTable& works, bool& failed);
  void CheckWorks(TVARURUTable& works, TVARURUTable& reports, bool& failed);
  void CheckConcretes(TVARURUTable& concretes, TVARURUTable& works, bool& failed);

  std::string userName_;  // the login name, upper-cased (AdminUserName)
};

// The admin menu, made third at start-up (after the main form).
extern TAdminForm* AdminForm;

// Gives the start-up's creation list the admin menu's creator (which sets AdminForm).
bool AddAdminFormCreator(std::vector<TFormCreator>& list);
