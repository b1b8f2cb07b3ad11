// Unit Optimize: TOptimizeForm, the repair and optimisation of the program's eleven tables, one
// after the other, with the sizes of each table's data and index files before and after. The
// first failure stops the run with a box that says what kind of failure it was.
//
// Components and the handlers their events reach:
//   form            OnShow FormShow
//   btn_Optimize    "修復と最適化の実行": btn_OptimizeClick (the run)
//   lbl_bTitle, lbl_aTitle   the column titles "最適化前サイズ" and "最適化後サイズ"
//   one row per table, 0 to 10, each label found by name (prefix + row number):
//     lbl_DAT_Name_, lbl_IDX_Name_    the data and index file names ("WORK_ADMIN_TBL.DAT", ...)
//     lbl_DAT_bSize_, lbl_IDX_bSize_  sizes before
//     lbl_DAT_aSize_, lbl_IDX_aSize_  sizes after
//     lbl_State_                      the row's state
//
// Each label change waits 300 ms of the screen's clock while messages are handled, so that
// every step can be seen; on the headless screen the clock is fake and nothing sleeps.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/AdminFormControls.h"
#include "app/Program.h"
#include "platform/gui/Forms.h"

class TButton;
class TLabel;


class TOptimizeForm : public TForm {
 public:
  // The table rows of the form.
  static constexpr int kRowCount = kMaintainedTableCount;

  explicit TOptimizeForm(TComponent* owner);
  ~TOptimizeForm() override;

  // Empties the sizes and states and enables btn_Optimize.
  void FormShow(TObject* sender);
  // Repairs and optimises the tables of rows 0 to 10 in turn; stops at the first failure.
  void btn_OptimizeClick(TObject* sender);
  // Sets the label prefix + the current row to the text, then lets the pause pass.
  void ShowRowText(const std::string& prefix, const std::string& text);
  // The warning box of a stopped run.
  void ShowStopMessage(const std::string& text);
  // The size of the file of that name in the database folder as "12,345 byte"; raises
  // EInOutError when the file cannot be opened (missing, or refused by the system).
  std::string FormatFileSize(const std::string& fileName);
  // The label of the row (prefix + row number); nullptr when there is none.
  TLabel* RowLabel(const std::string& prefix, int row);

  TButton* btn_Optimize = nullptr;
  TLabel* lbl_bTitle = nullptr;
  TLabel* lbl_aTitle = nullptr;

 private:
  // One table's steps; false when the run stops there.
  bool RunRow();
  // The sizes of the row's two files into the labels of the prefixes; false (after the box)
  // when one cannot be read.
  bool ShowSizes(const char* datPrefix, const char* idxPrefix);

  int row_ = 0;  // the row the run is at
};

// The repair form, made seventh at start-up.
extern TOptimizeForm* OptimizeForm;

// Gives the start-up's creation list the repair form's creator (which sets OptimizeForm).
bool AddOptimizeFormCreator(std::vector<TFormCreator>& list);
