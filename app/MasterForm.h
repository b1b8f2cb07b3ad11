// Unit Master: TMasterForm, one modal editor for the four name tables (workers, work classes,
// customers, machine models). The admin menu configures it for one table and shows it.
//
// Components and the handlers their events reach:
//   form        OnShow FormShow, OnCloseQuery FormCloseQuery, OnHide FormHide
//   dsMw_Master OnStateChange dsMw_MasterStateChange, OnDataChange dsMw_MasterDataChange,
//               OnUpdateData dsMw_MasterUpdateData (the checks and the cascade before a post)
//   btn_Delete  btn_DeleteClick
//
// A worker's name is stored by value in the daily reports: renaming a worker rewrites those
// reports, and the reports and the worker row stand or fall together. The rewrite runs in a
// transaction of the database that the row's own post then joins: the post's success commits
// it (AfterPost of sqlMw_Master), its failure rolls it back (OnPostError). A name that another
// worker holds is refused before any report is touched, with the key violation the post gives.
//
// Belongs to the screen thread.
#pragma once

#include <string>
#include <vector>

#include "app/AdminForm.h"
#include "app/Program.h"
#include "platform/gui/Forms.h"

class TButton;
class TDBCheckBox;
class TDBEditEx;
class TDBGridEx;
class TDBNavigator;
class TDataSource;
class TField;
class TLabel;

class TMasterForm : public TForm, public IMasterTableSetup {
 public:
  explicit TMasterForm(TComponent* owner);
  ~TMasterForm() override;

  void SetMasterTable(const std::string& tableName) override { tableName_ = tableName; }
  void SetMasterKeyField(const std::string& keyFieldName) override { keyFieldName_ = keyFieldName; }
  const std::string& MasterTable() const { return tableName_; }
  const std::string& OldName() const { return oldName_; }
  // The admin menu's configuration for one of the four tables: the query's SQL, the captions
  // and the key; false for any other table (nothing changes).
  bool ConfigureFor(const std::string& tableName);

  void FormShow(TObject* sender);
  void FormCloseQuery(TObject* sender, bool& canClose);
  void FormHide(TObject* sender);
  void dsMw_MasterStateChange(TObject* sender);
  void dsMw_MasterDataChange(TObject* sender, TField* field);
  void dsMw_MasterUpdateData(TObject* sender);
  void btn_DeleteClick(TObject* sender);
  // True when no other table refers to the current row (else false after the box).
  bool CheckNotUsed();

  TLabel* lbl_Name = nullptr;
  TDBEditEx* dbEdt_Name = nullptr;
  TLabel* lbl_Notice = nullptr;
  TDBCheckBox* dbChk_Live = nullptr;
  TDBCheckBox* dbChk_Admin = nullptr;
  TDBNavigator* dbNav_Master = nullptr;
  TButton* btn_Delete = nullptr;
  TLabel* lbl_RecCount = nullptr;
  TDBGridEx* dbGrdEx_Master = nullptr;
  TDataSource* dsMw_Master = nullptr;

 private:
  void RenameReports(const std::string& newName);
  void CheckMachineClassOff();
  // Refuses (as the worker row's post would) a new name that another worker holds.
  void CheckNameFree(const std::string& newName);
  void EndRename(bool commit);

  std::string tableName_;
  std::string keyFieldName_;
  std::string oldName_;
  bool renameOpen_ = false;   // a report rewrite waits for the worker row's post
  bool ownTransaction_ = false;  // that rewrite began the transaction
};

extern TMasterForm* MasterForm;

// Gives the start-up's creation list the master form's creator (which sets MasterForm).
bool AddMasterFormCreator(std::vector<TFormCreator>& list);

// The filter and SQL texts the master form builds.
// "SHIMEI = '<name>'" with inner quotes doubled.
std::string ShimeiFilter(const std::string& name);
// The machine pseudo-worker's lines of a class in the daily reports.
std::string MachineClassUseSQL(const std::string& machineWorker, int classId);
