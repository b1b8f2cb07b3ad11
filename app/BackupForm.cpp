// TBackupForm: the rows of labels, the folder choice and the copies.
#include "app/BackupForm.h"

#include <memory>
#include <set>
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

// One file on its way into the backup folder. Both helper names lie beside the target, so that
// the renames stay within one folder (and one file system).
struct TStagedCopy {
  std::string target;      // the file replaced, spelt as the file system spells an existing one
  std::string folder;      // the target's folder with its delimiter; empty for the current one
  std::string copy;        // "~" + name + ".tmp": the new bytes until they take the target's place
  std::string aside;       // "~" + name + ".old": the previous file until the whole set is in place
  bool replacing = false;  // a previous file was stepped aside to make room
};

// Copies from to the staged file's temporary name and flushes it; the target is not touched.
// A read-only target is refused here, before any file of the set has moved.
bool StageCopy(const std::string& from, const std::string& requested, TStagedCopy& staged) {
  // An existing file keeps its own spelling, as a copy over it would.
  staged.target = os::ActualPath(requested).value_or(requested);
  const size_t slash = staged.target.rfind('/');
  staged.folder = slash == std::string::npos ? std::string() : staged.target.substr(0, slash + 1);
  const std::string name = staged.target.substr(staged.folder.size());
  staged.copy = staged.folder + "~" + name + ".tmp";
  staged.aside = staged.folder + "~" + name + ".old";
  if (os::IsReadOnly(staged.target).value_or(false)) {
    os::SetLastError(os::ERROR_ACCESS_DENIED);
    return false;
  }
  DropTemporary(staged.copy);
  if (!os::CopyFile(from, staged.copy, false)) return false;
  // The copy reaches the disk before it takes the old file's place.
  std::unique_ptr<os::File> written = os::File::Open(staged.copy, os::FileAccess::Read, os::FileShare::Read);
  return written != nullptr && written->Flush();
}

// Steps the previous file aside and moves the copy into its place; when the copy cannot go in,
// the previous file goes back and false is answered.
bool PlaceCopy(TStagedCopy& staged) {
  staged.replacing = os::FileExists(staged.target);
  if (staged.replacing) {
    DropTemporary(staged.aside);
    if (!os::MoveFile(staged.target, staged.aside)) return false;
  }
  if (os::MoveFile(staged.copy, staged.target)) return true;
  const uint32_t error = os::LastError();
  if (staged.replacing) os::MoveFile(staged.aside, staged.target);
  os::SetLastError(error);
  return false;
}

// Undoes a PlaceCopy that went through: the previous file takes its name back in one step, or
// the new file goes when there was none. Should that fail, the previous file stays under the
// aside name rather than be lost.
void PutBack(const TStagedCopy& staged) {
  const uint32_t error = os::LastError();
  if (staged.replacing)
    os::MoveFileReplacing(staged.aside, staged.target);
  else
    os::DeleteFile(staged.target);
  os::SetLastError(error);
}

}  // namespace

bool CopyFilesReplacing(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<TStagedCopy> staged(files.size());
  const auto dropCopies = [&staged] {
    for (const TStagedCopy& s : staged) {
      if (!s.copy.empty()) DropTemporary(s.copy);
    }
  };
  // Carries the renames of the first count entries to the device, each folder once; false with
  // the first failure's error when any folder cannot be synced.
  const auto syncFolders = [&staged](size_t count) {
    std::set<std::string> folders;
    for (size_t i = 0; i < count; ++i) folders.insert(staged[i].folder.empty() ? std::string(".") : staged[i].folder);
    uint32_t error = 0;
    for (const std::string& folder : folders) {
      if (!os::SyncDirectory(folder) && error == 0) error = os::LastError();
    }
    if (error != 0) os::SetLastError(error);
    return error == 0;
  };
  // After a failure: the files already in go back, no copy stays, the failure's error is kept.
  const auto undo = [&](size_t placed) {
    const uint32_t error = os::LastError();
    for (size_t i = placed; i > 0;) PutBack(staged[--i]);
    dropCopies();
    syncFolders(placed);
    os::SetLastError(error);
  };
  // Every copy is whole on disk before the first target is touched.
  for (size_t i = 0; i < files.size(); ++i) {
    if (!StageCopy(files[i].first, files[i].second, staged[i])) {
      dropCopies();
      return false;
    }
  }
  for (size_t placed = 0; placed < staged.size(); ++placed) {
    if (!PlaceCopy(staged[placed])) {
      undo(placed);
      return false;
    }
  }
  // The new names are on the device before the previous files go and the copy counts as made:
  // a folder that cannot be synced may show the previous backup, or none, after a crash.
  if (!syncFolders(staged.size())) {
    undo(staged.size());
    return false;
  }
  for (const TStagedCopy& s : staged) {
    if (s.replacing) DropTemporary(s.aside);
  }
  // Only the previous files' removal is left unsynced when this fails: one left behind after a
  // crash is a stray "~" file the next copy drops, the backup itself is on the device.
  syncFolders(staged.size());
  return true;
}

bool CopyFileReplacing(const std::string& from, const std::string& to) { return CopyFilesReplacing({{from, to}}); }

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
    // The data and index file go in as a pair: a failure leaves the table's previous pair whole.
    const std::string& into = lbl_Dir->Caption();
    if (!CopyFilesReplacing({{source + table + ".dat", into + table + ".dat"},
                             {source + table + ".idx", into + table + ".idx"}})) {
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
