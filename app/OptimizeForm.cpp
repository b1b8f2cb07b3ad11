// TOptimizeForm: the rows of labels, the file sizes and the run of repairs and optimisations.
#include "app/OptimizeForm.h"

#include <memory>
#include <string>

#include "app/Module.h"
#include "app/Splash.h"
#include "app/WorkDailyBusy.h"
#include "app/WorkDailyTexts.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruTable.h"
#include "engine/core/EngineErrors.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/SysUtils.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/text/Cp932.h"

// Runs a repair and then an optimisation over every table in kMaintainedTables, showing file sizes
// before and after and a state text for each row. The constructor builds one set of labels per
// table, named by a prefix plus the row number, and the later steps find them again by that name.
// A click walks the rows through the shared index row_, which must be set before any row text is
// written. The first failure shows its own message and ends the run; rows already finished stay as
// they are.
TOptimizeForm* OptimizeForm = nullptr;

namespace {

const char* const kOptimizeCaption = mbcs::Cp932Text("Ovaret：修復と最適化");
const char* const kBtnOptimizeRun = mbcs::Cp932Text("修復と最適化の実行");
const char* const kTitleBefore = mbcs::Cp932Text("最適化前サイズ");
const char* const kTitleAfter = mbcs::Cp932Text("最適化後サイズ");
const char* const kStateRepairing = mbcs::Cp932Text("→　修復実行中");
const char* const kStateRepairNg = mbcs::Cp932Text("→　修復NG");
const char* const kStateRepairOk = mbcs::Cp932Text("→　修復OK");
const char* const kStateOptimizing = mbcs::Cp932Text("→　最適化実行中");
const char* const kStateOptimizeOk = mbcs::Cp932Text("→　最適化OK　→");
const char* const kStateStopped = mbcs::Cp932Text("→　処理中止");
// The texts that begin with が or の are tails: the file or table name is put in front, as in
// "WORK_CUSTOMER_TBL.DATが存在しません中止します。". kMsgOtherError and kMsgFinished are whole sentences.
const char* const kMsgFileMissing = mbcs::Cp932Text("が存在しません中止します。");
const char* const kMsgRepairFailed = mbcs::Cp932Text("の修復に失敗しました中止します。");
const char* const kMsgStructureError = mbcs::Cp932Text("の構造エラーのため処理を中止します。");
const char* const kMsgOpenElsewhere = mbcs::Cp932Text("が他で開いているため処理を中止します。");
const char* const kMsgUnknownError = mbcs::Cp932Text("の原因不明エラーのため処理を中止します。");
const char* const kMsgOtherError = mbcs::Cp932Text("VARURU以外のエラーのため処理を中止します。");
const char* const kMsgFinished = mbcs::Cp932Text("正常に処理が終了しました。");

// A row is two lines: the data file's above the index file's.
constexpr int32_t kRowTop = 40;
// Row 1 starts at 40 + 36 = 76: its data line is at 76, its index line at 92 and its state text
// between them at 84.
constexpr int32_t kRowHeight = 36;

}  // namespace

TOptimizeForm::TOptimizeForm(TComponent* owner) : TForm(owner) {
  SetUpAdminWindow(*this, "OptimizeForm", kOptimizeCaption);
  SetClientWidth(600);
  // The 50 below the last row holds the button: a gap of 12, its height of 25 and 13 left over.
  SetClientHeight(kRowTop + kRowCount * kRowHeight + 50);
  lbl_bTitle = MakeNamedLabel(this, this, "lbl_bTitle", kTitleBefore, 200, 15, 110, taCenter);
  lbl_aTitle = MakeNamedLabel(this, this, "lbl_aTitle", kTitleAfter, 320, 15, 110, taCenter);
  // The name column holds "WORK_CUSTOMER_TBL.DAT" whole in the screen's proportional font.
  for (int row = 0; row < kRowCount; ++row) {
    const std::string n = std::to_string(row);
    const std::string table = kMaintainedTables[row];
    const int32_t top = kRowTop + row * kRowHeight;
    // This caption is also data: ShowSizes opens the file it names and RunRow derives the table
    // name from it.
    MakeNamedLabel(this, this, "lbl_DAT_Name_" + n, table + ".DAT", 10, top, 185, taLeftJustify);
    MakeNamedLabel(this, this, "lbl_IDX_Name_" + n, table + ".IDX", 10, top + 16, 185, taLeftJustify);
    MakeNamedLabel(this, this, "lbl_DAT_bSize_" + n, "", 200, top, 110, taRightJustify);
    MakeNamedLabel(this, this, "lbl_IDX_bSize_" + n, "", 200, top + 16, 110, taRightJustify);
    MakeNamedLabel(this, this, "lbl_DAT_aSize_" + n, "", 320, top, 110, taRightJustify);
    MakeNamedLabel(this, this, "lbl_IDX_aSize_" + n, "", 320, top + 16, 110, taRightJustify);
    MakeNamedLabel(this, this, "lbl_State_" + n, "", 445, top + 8, 145, taLeftJustify);
  }
  btn_Optimize =
      MakeNamedButton(this, this, "btn_Optimize", kBtnOptimizeRun, 220, kRowTop + kRowCount * kRowHeight + 12, 160, 25);
  btn_Optimize->OnClick = [this](TObject* s) { btn_OptimizeClick(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
}

TOptimizeForm::~TOptimizeForm() {
  // Clears the global only when it points to this instance, so destroying another one leaves it
  // valid.
  if (OptimizeForm == this) OptimizeForm = nullptr;
}

TLabel* TOptimizeForm::RowLabel(const std::string& prefix, int row) { return FindRowLabel(*this, prefix, row); }

// Wipes the results of an earlier run and enables the button, which btn_OptimizeClick leaves
// disabled however it ends. A further run therefore needs the form shown again.
void TOptimizeForm::FormShow(TObject*) {
  for (int row = 0; row < kRowCount; ++row) {
    for (const char* prefix : {"lbl_DAT_bSize_", "lbl_IDX_bSize_", "lbl_DAT_aSize_", "lbl_IDX_aSize_", "lbl_State_"})
      RowLabel(prefix, row)->SetCaption("");
  }
  btn_Optimize->SetEnabled(true);
}

void TOptimizeForm::ShowRowText(const std::string& prefix, const std::string& text) {
  ShowRowStep(*this, prefix, row_, text);
}

void TOptimizeForm::ShowStopMessage(const std::string& text) { MessageBox(text, kCapWarning, MB_OK | MB_ICONSTOP); }

// Gives the size with digit grouping and no decimals, such as "1,234,567 byte" where the separator
// is a comma. An empty file is valid and gives "0 byte"; a failed open or size query raises
// EInOutError. The folder text must already end in its separator, as the name is simply appended.
std::string TOptimizeForm::FormatFileSize(const std::string& fileName) {
  // Opened for reading and writing as the run-time library opens a file by default, so that
  // a file another program holds exclusively counts as missing too.
  std::unique_ptr<os::File> file =
      os::File::Open(DatabaseFolder() + fileName, os::FileAccess::ReadWrite, os::FileShare::ReadWrite);
  const int64_t size = file != nullptr ? file->Size() : -1;
  if (size < 0) {
    // Read before the message is built, since a later system call could overwrite the error code.
    const int error = static_cast<int>(os::LastError());
    throw EInOutError("I/O error " + std::to_string(error), error);
  }
  return Format("%.0n", {static_cast<double>(size)}) + " byte";
}

bool TOptimizeForm::ShowSizes(const char* datPrefix, const char* idxPrefix) {
  for (const char* prefix : {datPrefix, idxPrefix}) {
    // Compares pointers, not text, which works because the loop variable is a copy of one of the
    // two arguments.
    const std::string fileName = RowLabel(prefix == datPrefix ? "lbl_DAT_Name_" : "lbl_IDX_Name_", row_)->Caption();
    try {
      ShowRowText(prefix, FormatFileSize(fileName));
    } catch (const EInOutError&) {
      ShowRowText(prefix, "NotFound");
      ShowStopMessage(fileName + kMsgFileMissing);
      // A missing data file ends the check here, so the index file's size is not tried.
      return false;
    }
  }
  return true;
}

// Returns false only after the user has been told why, so the caller just stops. Both files must
// open before the repair starts, and a failed repair skips the optimisation.
bool TOptimizeForm::RunRow() {
  if (!ShowSizes("lbl_DAT_bSize_", "lbl_IDX_bSize_")) return false;
  const std::string datName = RowLabel("lbl_DAT_Name_", row_)->Caption();
  // Cuts at the first dot: "WORK_CUSTOMER_TBL.DAT" gives "WORK_CUSTOMER_TBL".
  const std::string tableName = datName.substr(0, datName.find('.'));
  {
    // Scoped to this block so that the table object is gone before the closing ShowSizes opens the
    // same files.
    TVARURUTable table(nullptr);
    table.SetDatabaseName(DbModule->db_Tallybok->DatabaseName());
    table.SetTableName(tableName);
    try {
      ShowRowText("lbl_State_", kStateRepairing);
      // A false result means the repair itself failed and shows NG; an exception goes to the
      // handlers below and shows the stopped state instead.
      if (!table.RepairTable(false)) {
        ShowRowText("lbl_State_", kStateRepairNg);
        ShowStopMessage(tableName + kMsgRepairFailed);
        return false;
      }
      ShowRowText("lbl_State_", kStateRepairOk);
      ShowRowText("lbl_State_", kStateOptimizing);
      table.OptimizeTable("", true);
      ShowRowText("lbl_State_", kStateOptimizeOk);
    } catch (const EVARURUEngineError& e) {
      ShowRowText("lbl_State_", kStateStopped);
      const char* kind = e.ErrorCode == VARURU_READERR   ? kMsgStructureError
                         : e.ErrorCode == VARURU_OSEACCES ? kMsgOpenElsewhere
                                                          : kMsgUnknownError;
      ShowStopMessage(tableName + kind);
      return false;
    } catch (const std::exception&) {
      ShowRowText("lbl_State_", kStateStopped);
      ShowStopMessage(kMsgOtherError);
      return false;
    }
  }
  return ShowSizes("lbl_DAT_aSize_", "lbl_IDX_aSize_");
}

void TOptimizeForm::btn_OptimizeClick(TObject*) {
  btn_Optimize->SetEnabled(false);
  TBusyScope busy(nullptr);
  // The program's own closed lists would otherwise count as another user of their tables.
  DbModule->UnprepareClosedQueries();
  // After a full run row_ equals kRowCount, which is no valid row, so no row text may be written
  // past this loop.
  for (row_ = 0; row_ < kRowCount; ++row_) {
    if (!RunRow()) return;
  }
  // busy lives until the function returns, so the normal cursor is restored by hand before the
  // message box waits for the user.
  Screen().SetCursor(crDefault);
  MessageBox(kMsgFinished, kCapInfo, MB_OK | MB_ICONINFORMATION);
}

bool AddOptimizeFormCreator(std::vector<TFormCreator>& list) {
  // The form is created only when this function is called; CreateForm fills the global, which is
  // then returned.
  return SetFormCreator(list, "TOptimizeForm", [](TApplication& app) -> TCustomForm* {
    app.CreateForm(OptimizeForm);
    return OptimizeForm;
  });
}
