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

TOptimizeForm* OptimizeForm = nullptr;

namespace {

// Ovaret：修復と最適化
constexpr char kOptimizeCaption[] =
    "Ovaret\x81" "F\x8F" "C\x95\x9C\x82\xC6\x8D\xC5\x93K\x89\xBB";
// 修復と最適化の実行
constexpr char kBtnOptimizeRun[] =
    "\x8F" "C\x95\x9C\x82\xC6\x8D\xC5\x93K\x89\xBB\x82\xCC\x8E\xC0\x8Ds";
// 最適化前サイズ
constexpr char kTitleBefore[] =
    "\x8D\xC5\x93K\x89\xBB\x91O\x83T\x83" "C\x83Y";
// 最適化後サイズ
constexpr char kTitleAfter[] =
    "\x8D\xC5\x93K\x89\xBB\x8C\xE3\x83T\x83" "C\x83Y";
// →　修復実行中
constexpr char kStateRepairing[] =
    "\x81\xA8\x81@\x8F" "C\x95\x9C\x8E\xC0\x8Ds\x92\x86";
// →　修復NG
constexpr char kStateRepairNg[] =
    "\x81\xA8\x81@\x8F" "C\x95\x9CNG";
// →　修復OK
constexpr char kStateRepairOk[] =
    "\x81\xA8\x81@\x8F" "C\x95\x9COK";
// →　最適化実行中
constexpr char kStateOptimizing[] =
    "\x81\xA8\x81@\x8D\xC5\x93K\x89\xBB\x8E\xC0\x8Ds\x92\x86";
// →　最適化OK　→
constexpr char kStateOptimizeOk[] =
    "\x81\xA8\x81@\x8D\xC5\x93K\x89\xBBOK\x81@\x81\xA8";
// →　処理中止
constexpr char kStateStopped[] =
    "\x81\xA8\x81@\x8F\x88\x97\x9D\x92\x86\x8E~";
// が存在しません中止します。
constexpr char kMsgFileMissing[] =
    "\x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1\x92\x86\x8E~\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// の修復に失敗しました中止します。
constexpr char kMsgRepairFailed[] =
    "\x82\xCC\x8F" "C\x95\x9C\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x92\x86\x8E~\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// の構造エラーのため処理を中止します。
constexpr char kMsgStructureError[] =
    "\x82\xCC\x8D\\\x91\xA2\x83G\x83\x89\x81[\x82\xCC\x82\xBD\x82\xDF\x8F\x88\x97\x9D\x82\xF0\x92\x86\x8E~\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// が他で開いているため処理を中止します。
constexpr char kMsgOpenElsewhere[] =
    "\x82\xAA\x91\xBC\x82\xC5\x8AJ\x82\xA2\x82\xC4\x82\xA2\x82\xE9\x82\xBD\x82\xDF\x8F\x88\x97\x9D\x82\xF0\x92\x86\x8E~\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// の原因不明エラーのため処理を中止します。
constexpr char kMsgUnknownError[] =
    "\x82\xCC\x8C\xB4\x88\xF6\x95s\x96\xBE\x83G\x83\x89\x81[\x82\xCC\x82\xBD\x82\xDF\x8F\x88\x97\x9D\x82\xF0\x92\x86\x8E~\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// VARURU以外のエラーのため処理を中止します。
constexpr char kMsgOtherError[] =
    "VARURU\x88\xC8\x8AO\x82\xCC\x83G\x83\x89\x81[\x82\xCC\x82\xBD\x82\xDF\x8F\x88\x97\x9D\x82\xF0\x92\x86\x8E~\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// 正常に処理が終了しました。
constexpr char kMsgFinished[] =
    "\x90\xB3\x8F\xED\x82\xC9\x8F\x88\x97\x9D\x82\xAA\x8FI\x97\xB9\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B";

// A row is two lines: the data file's above the index file's.
constexpr int32_t kRowTop = 40;
constexpr int32_t kRowHeight = 36;

}  // namespace

TOptimizeForm::TOptimizeForm(TComponent* owner) : TForm(owner) {
  SetUpAdminWindow(*this, "OptimizeForm", kOptimizeCaption);
  SetClientWidth(600);
  SetClientHeight(kRowTop + kRowCount * kRowHeight + 50);
  lbl_bTitle = MakeNamedLabel(this, this, "lbl_bTitle", kTitleBefore, 200, 15, 110, taCenter);
  lbl_aTitle = MakeNamedLabel(this, this, "lbl_aTitle", kTitleAfter, 320, 15, 110, taCenter);
  // The name column holds "WORK_CUSTOMER_TBL.DAT" whole in the screen's proportional font.
  for (int row = 0; row < kRowCount; ++row) {
    const std::string n = std::to_string(row);
    const std::string table = kMaintainedTables[row];
    const int32_t top = kRowTop + row * kRowHeight;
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
  if (OptimizeForm == this) OptimizeForm = nullptr;
}

TLabel* TOptimizeForm::RowLabel(const std::string& prefix, int row) { return FindRowLabel(*this, prefix, row); }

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

std::string TOptimizeForm::FormatFileSize(const std::string& fileName) {
  // Opened for reading and writing as the run-time library opens a file by default, so that
  // a file another program holds exclusively counts as missing too.
  std::unique_ptr<os::File> file =
      os::File::Open(DatabaseFolder() + fileName, os::FileAccess::ReadWrite, os::FileShare::ReadWrite);
  const int64_t size = file != nullptr ? file->Size() : -1;
  if (size < 0) {
    const int error = static_cast<int>(os::LastError());
    throw EInOutError("I/O error " + std::to_string(error), error);
  }
  return Format("%.0n", {static_cast<double>(size)}) + " byte";
}

bool TOptimizeForm::ShowSizes(const char* datPrefix, const char* idxPrefix) {
  for (const char* prefix : {datPrefix, idxPrefix}) {
    const std::string fileName = RowLabel(prefix == datPrefix ? "lbl_DAT_Name_" : "lbl_IDX_Name_", row_)->Caption();
    try {
      ShowRowText(prefix, FormatFileSize(fileName));
    } catch (const EInOutError&) {
      ShowRowText(prefix, "NotFound");
      ShowStopMessage(fileName + kMsgFileMissing);
      return false;
    }
  }
  return true;
}

bool TOptimizeForm::RunRow() {
  if (!ShowSizes("lbl_DAT_bSize_", "lbl_IDX_bSize_")) return false;
  const std::string datName = RowLabel("lbl_DAT_Name_", row_)->Caption();
  const std::string tableName = datName.substr(0, datName.find('.'));
  {
    TVARURUTable table(nullptr);
    table.SetDatabaseName(DbModule->db_Tallybok->DatabaseName());
    table.SetTableName(tableName);
    try {
      ShowRowText("lbl_State_", kStateRepairing);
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
  for (row_ = 0; row_ < kRowCount; ++row_) {
    if (!RunRow()) return;
  }
  Screen().SetCursor(crDefault);
  MessageBox(kMsgFinished, kCapInfo, MB_OK | MB_ICONINFORMATION);
}

bool AddOptimizeFormCreator(std::vector<TFormCreator>& list) {
  return SetFormCreator(list, "TOptimizeForm", [](TApplication& app) -> TCustomForm* {
    app.CreateForm(OptimizeForm);
    return OptimizeForm;
  });
}
