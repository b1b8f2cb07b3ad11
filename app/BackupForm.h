// Unit Backup: TBackupForm, the backup of the program's tables as plain copies of their data
// and index files (22 files) into a folder the user picks. It is not the engine's backup
// format: each file is copied by the operating system, replacing a file of the same name.
//
// Components and the handlers their events reach:
//   form         OnShow FormShow
//   rgp_Target   "バックアップ先選択": "ネットワーク" (0) or "ローカルマシン" (1), where the
//                folder dialog starts
//   btn_Backup   "バックアップの実行": btn_BackupClick (the run)
//   lbl_Title    "バックアップ先：", lbl_Dir the chosen folder
//   one row per table, 0 to 10, each label found by name (prefix + row number):
//     lbl_Table_ the table name, lbl_State_ the row's state
//
// A table's data and index file go in as a pair: both are copied to temporary names in the
// target folder first, and only then take the places of the previous backup's files, which
// step aside until both are in. A copy that fails half-way never leaves a cut file where a
// whole one was, nor a new data file beside the previous backup's index.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/AdminFormControls.h"
#include "app/Program.h"
#include "platform/gui/Forms.h"

class TButton;
class TLabel;
class TRadioGroup;

// Copies each file (from, to) through a temporary file beside to, which then replaces an
// existing file of that name; all or none: every copy is made and flushed before the first
// target is replaced, and when one cannot take its place, or the folders cannot carry the new
// names to the device, the ones already in are put back.
// False with the last error set when anything fails, in which case the previous files are
// left as they were (or stay absent) and no temporary file stays behind. A read-only file at
// any to is not replaced (ERROR_ACCESS_DENIED) and nothing moves.
bool CopyFilesReplacing(const std::vector<std::pair<std::string, std::string>>& files);
// CopyFilesReplacing for one file.
bool CopyFileReplacing(const std::string& from, const std::string& to);

class TBackupForm : public TForm {
 public:
  static constexpr int kRowCount = kMaintainedTableCount;

  explicit TBackupForm(TComponent* owner);
  ~TBackupForm() override;

  // Empties the states and lbl_Dir and enables btn_Backup.
  void FormShow(TObject* sender);
  // Asks for the folder, then copies the tables of rows 0 to 10 in turn; stops at the first
  // failed copy.
  void btn_BackupClick(TObject* sender);
  // Sets the label prefix + the current row to the text, then lets the pause pass.
  void ShowRowText(const std::string& prefix, const std::string& text);
  // The label of the row (prefix + row number); nullptr when there is none.
  TLabel* RowLabel(const std::string& prefix, int row);

  TRadioGroup* rgp_Target = nullptr;
  TButton* btn_Backup = nullptr;
  TLabel* lbl_Title = nullptr;
  TLabel* lbl_Dir = nullptr;

 private:
  int row_ = 0;  // the row the run is at
};

// The backup form, made eighth at start-up.
extern TBackupForm* BackupForm;

// Gives the start-up's creation list the backup form's creator (which sets BackupForm).
bool AddBackupFormCreator(std::vector<TFormCreator>& list);
