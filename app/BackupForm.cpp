// TBackupForm: the rows of labels, the folder choice and the copies.
#include "app/BackupForm.h"

#include <memory>
#include <string>

#include "app/Module.h"
#include "app/WorkDailyBusy.h"
#include "app/WorkDailyTexts.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "platform/text/Cp932.h"

TBackupForm* BackupForm = nullptr;

namespace {

const char* const kBackupCaption = mbcs::Cp932Text("Ovaret：データのバックアップ");
const char* const kRgpTarget = mbcs::Cp932Text("バックアップ先選択");
const char* const kItemNetwork = mbcs::Cp932Text("ネットワーク");
const char* const kItemLocal = mbcs::Cp932Text("ローカルマシン");
const char* const kBtnBackupRun = mbcs::Cp932Text("バックアップの実行");
const char* const kLblTitle = mbcs::Cp932Text("バックアップ先：");
const char* const kPromptFolder = mbcs::Cp932Text("バックアップ先ディレクトリを選択してください");
const char* const kStateCopying = mbcs::Cp932Text("→　バックアップ実行中");
const char* const kStateFailed = mbcs::Cp932Text("→　バックアップ失敗");
const char* const kStateDone = mbcs::Cp932Text("→　バックアップ成功");
const char* const kMsgBackupFailed = mbcs::Cp932Text("バックアップに失敗しました。");
const char* const kMsgFinished = mbcs::Cp932Text("正常に処理が終了しました。");

constexpr int32_t kRowTop = 110;
constexpr int32_t kRowHeight = 20;

// Deletes a file this routine made; its failure changes nothing for the caller, whose own
// error stays the last error.
void DropTemporary(const std::string& path) {
  const uint32_t error = os::LastError();
  if (os::FileExists(path)) os::DeleteFile(path);
  os::SetLastError(error);
}

}  // namespace

bool CopyFileReplacing(const std::string& from, const std::string& requested) {
  // An existing file keeps its own spelling, as a copy over it would.
  const std::string to = os::ActualPath(requested).value_or(requested);
  const size_t slash = to.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : to.substr(0, slash + 1);
  const std::string name = to.substr(folder.size());
  // Both beside the target, so that the renames stay within one folder (and one file system).
  const std::string copy = folder + "~" + name + ".tmp";
  const std::string aside = folder + "~" + name + ".old";
  const std::optional<bool> readOnly = os::IsReadOnly(to);
  if (readOnly.value_or(false)) {
    os::SetLastError(os::ERROR_ACCESS_DENIED);
    return false;
  }
  DropTemporary(copy);
  if (!os::CopyFile(from, copy, false)) {
    DropTemporary(copy);
    return false;
  }
  // The copy reaches the disk before it takes the old file's place.
  {
    std::unique_ptr<os::File> written = os::File::Open(copy, os::FileAccess::Read, os::FileShare::Read);
    if (written == nullptr || !written->Flush()) {
      DropTemporary(copy);
      return false;
    }
  }
  const bool replacing = os::FileExists(to);
  if (replacing) {
    DropTemporary(aside);
    if (!os::MoveFile(to, aside)) {
      DropTemporary(copy);
      return false;
    }
  }
  if (!os::MoveFile(copy, to)) {
    const uint32_t error = os::LastError();
    if (replacing) os::MoveFile(aside, to);
    DropTemporary(copy);
    os::SetLastError(error);
    return false;
  }
  if (replacing) DropTemporary(aside);
  os::SyncDirectory(folder.empty() ? std::string(".") : folder);
  return true;
}

TBackupForm::TBackupForm(TComponent* owner) : TForm(owner) {
  SetUpAdminWindow(*this, "BackupForm", kBackupCaption);
  SetClientWidth(420);
  SetClientHeight(kRowTop + kRowCount * kRowHeight + 15);
  rgp_Target = new TRadioGroup(this);
  rgp_Target->SetName("rgp_Target");
  rgp_Target->SetCaption(kRgpTarget);
  rgp_Target->SetBounds(10, 10, 190, 65);
  rgp_Target->SetParent(this);
  rgp_Target->Items().Add(kItemNetwork);
  rgp_Target->Items().Add(kItemLocal);
  rgp_Target->SetItemIndex(0);
  btn_Backup = MakeNamedButton(this, this, "btn_Backup", kBtnBackupRun, 230, 30, 160, 25);
  btn_Backup->OnClick = [this](TObject* s) { btn_BackupClick(s); };
  lbl_Title = MakeNamedLabel(this, this, "lbl_Title", kLblTitle, 10, 85);
  lbl_Dir = MakeNamedLabel(this, this, "lbl_Dir", "", 110, 85);
  for (int row = 0; row < kRowCount; ++row) {
    const std::string n = std::to_string(row);
    const int32_t top = kRowTop + row * kRowHeight;
    MakeNamedLabel(this, this, "lbl_Table_" + n, kMaintainedTables[row], 20, top);
    MakeNamedLabel(this, this, "lbl_State_" + n, "", 200, top);
  }
  OnShow = [this](TObject* s) { FormShow(s); };
}

TBackupForm::~TBackupForm() {
  if (BackupForm == this) BackupForm = nullptr;
}

TLabel* TBackupForm::RowLabel(const std::string& prefix, int row) { return FindRowLabel(*this, prefix, row); }

void TBackupForm::FormShow(TObject*) {
  for (int row = 0; row < kRowCount; ++row) RowLabel("lbl_State_", row)->SetCaption("");
  lbl_Dir->SetCaption("");
  btn_Backup->SetEnabled(true);
}

void TBackupForm::ShowRowText(const std::string& prefix, const std::string& text) {
  ShowRowStep(*this, prefix, row_, text);
}

void TBackupForm::btn_BackupClick(TObject*) {
  TBusyScope busy(nullptr);
  std::string folder;
  if (!SelectDirectory(kPromptFolder, rgp_Target->ItemIndex() == 0 ? kShellNetworkRoot : kShellComputerRoot, folder))
    return;
  btn_Backup->SetEnabled(false);
  lbl_Dir->SetCaption(folder.back() == '/' ? folder : folder + "/");
  const std::string source = DatabaseFolder();
  // The program's own closed lists keep their tables open until their statements are freed.
  DbModule->UnprepareClosedQueries();
  for (row_ = 0; row_ < kRowCount; ++row_) {
    ShowRowText("lbl_State_", kStateCopying);
    const std::string table = RowLabel("lbl_Table_", row_)->Caption();
    bool copied = true;
    for (const char* extension : {".dat", ".idx"}) {
      if (copied) copied = CopyFileReplacing(source + table + extension, lbl_Dir->Caption() + table + extension);
    }
    if (!copied) {
      ShowRowText("lbl_State_", kStateFailed);
      MessageBox(kMsgBackupFailed, kCapWarning, MB_OK | MB_ICONSTOP);
      return;
    }
    ShowRowText("lbl_State_", kStateDone);
  }
  Screen().SetCursor(crDefault);
  MessageBox(kMsgFinished, kCapInfo, MB_OK | MB_ICONINFORMATION);
}

bool AddBackupFormCreator(std::vector<TFormCreator>& list) {
  return SetFormCreator(list, "TBackupForm", [](TApplication& app) -> TCustomForm* {
    app.CreateForm(BackupForm);
    return BackupForm;
  });
}
