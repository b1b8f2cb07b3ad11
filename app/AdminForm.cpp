// TAdminForm: the admin menu's controls, the admin check, the constant time, the integrity
// check and the opening of the other forms.
#include "app/AdminForm.h"

#include <cstdint>
#include <memory>
#include <string>

#include "app/AdminFormControls.h"
#include "app/Module.h"
#include "app/RegistForm.h"
#include "app/Splash.h"
#include "app/WorkDailyBusy.h"
#include "app/WorkDailyForm.h"
#include "app/WorkDailyTexts.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruTable.h"
#include "platform/classlib/NumberText.h"
#include "platform/dataset/DataSource.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"
#include "platform/os/System.h"
#include "platform/text/Cp932.h"

// Filled by the creator at the end of this file and cleared by the destructor, so it is null
// before the menu is made and again after it is gone.
TAdminForm* AdminForm = nullptr;

namespace {

// The pointers are kept for the whole run of the program, so what Cp932Text returns has to live as
// long.
const char* const kAdminCaption = mbcs::Cp932Text("Ovaret：管理メニュー");
const char* const kGrpMaster = mbcs::Cp932Text("マスタ操作");
const char* const kGrpForm = mbcs::Cp932Text("フォーム操作");
const char* const kGrpQuery = mbcs::Cp932Text("クエリー操作");
const char* const kGrpMaint = mbcs::Cp932Text("メンテナンス操作");
const char* const kBtnTblShimei = mbcs::Cp932Text("氏名テーブル編集");
const char* const kBtnTblCustomer = mbcs::Cp932Text("客先名テーブル編集");
const char* const kBtnTblMachine = mbcs::Cp932Text("機種名テーブル編集");
const char* const kBtnTblClass = mbcs::Cp932Text("作業区分テーブル編集");
const char* const kBtnConstTime = mbcs::Cp932Text("定時作業時間の設定");
const char* const kBtnAdminSet = mbcs::Cp932Text("管理者権限の登録");
const char* const kBtnDaily = mbcs::Cp932Text("日報入力へ");
const char* const kBtnProductEdit = mbcs::Cp932Text("工事別情報編集へ");
const char* const kBtnAppExit = mbcs::Cp932Text("アプリケーション終了");
const char* const kBtnAbout = mbcs::Cp932Text("バージョン情報");
const char* const kBtnCharge = mbcs::Cp932Text("チャージ編集へ");
const char* const kBtnSqlPerfm = mbcs::Cp932Text("勤務成績集計");
const char* const kBtnSqlTotal = mbcs::Cp932Text("作業区分集計");
const char* const kBtnSqlGroup = mbcs::Cp932Text("機械区分集計");
const char* const kBtnOptimize = mbcs::Cp932Text("修復と最適化の実行");
const char* const kBtnIdCheck = mbcs::Cp932Text("日報の整合性チェック");
const char* const kBtnBackup = mbcs::Cp932Text("データのバックアップ");
// ****************************** / 管理者のみの使用を推奨します。 /  / 他のマシンで使っていないことを / 確認してから実行してください。 / ****************************** /  / 続けますか?
const char* const kMsgConfirmAdminUse = mbcs::Cp932Text("******************************\r\n管理者のみの使用を推奨します。\r\n\r\n他のマシンで使っていないことを\r\n確認してから実行してください。\r\n******************************\r\n\r\n続けますか?");
const char* const kCapConstTime = mbcs::Cp932Text("定時作業時間の設定");
const char* const kPromptConstTime = mbcs::Cp932Text("分で入力。。。（但し1分以上、999分以下）");
const char* const kMsgBadConstTime = mbcs::Cp932Text("入力値不正で登録できませんでした。");
const char* const kMsgStoreFailed = mbcs::Cp932Text("登録に失敗しました。");
const char* const kNameShimei = mbcs::Cp932Text("シメイ（NAME）");
const char* const kNameClass = mbcs::Cp932Text("作業区分名（NAME）");
const char* const kNameCustomer = mbcs::Cp932Text("客先名（NAME）");
const char* const kNameMachine = mbcs::Cp932Text("機種名（NAME）");
const char* const kLiveShimei = mbcs::Cp932Text("←在職中：チェック");
const char* const kLiveClass = mbcs::Cp932Text("←現行作業：チェック");
const char* const kLiveCustomer = mbcs::Cp932Text("←現行客先：チェック");
const char* const kLiveMachine = mbcs::Cp932Text("←現行機種：チェック");
const char* const kCapMasterShimei = mbcs::Cp932Text("Ovaret：氏名テーブル編集");
const char* const kCapMasterClass = mbcs::Cp932Text("Ovaret：作業区分テーブル編集");
const char* const kCapMasterCustomer = mbcs::Cp932Text("Ovaret：客先名テーブル編集");
const char* const kCapMasterMachine = mbcs::Cp932Text("Ovaret：機種名テーブル編集");
const char* const kCapQueryPerfm = mbcs::Cp932Text("Ovaret：クエリー操作(勤務成績集計)");
const char* const kCapQueryTotal = mbcs::Cp932Text("Ovaret：クエリー操作(作業区分集計)");
const char* const kCapQueryMachine = mbcs::Cp932Text("Ovaret：クエリー操作(機械区分集計)");
const char* const kCapProductEditable = mbcs::Cp932Text("Ovaret：工事別情報（編集可能）");
const char* const kMsgCheckReport = mbcs::Cp932Text("WORK_REPORT_TBL.REPORT_ID が WORK_WORK_TBL に存在するかチェックします。");
const char* const kStateCheckReport = mbcs::Cp932Text("WORK_REPORT_TBLチェック中");
// WORK_REPORT_TBL(ID:
constexpr char kMsgReportHead[] =
    "WORK_REPORT_TBL(ID:";
// ) が WORK_WORK_TBL に存在しません。 / WORK_REPORT_TBL から 異常レコードを削除します。
const char* const kMsgReportTail = mbcs::Cp932Text(") が WORK_WORK_TBL に存在しません。\r\nWORK_REPORT_TBL から 異常レコードを削除します。");
const char* const kMsgDeleteFailed = mbcs::Cp932Text("削除に失敗しましたがチェックを続けます。");
const char* const kMsgCheckWork = mbcs::Cp932Text("WORK_WORK_TBL.REPORT_ID が WORK_REPORT_TBL に存在するかチェックします。");
const char* const kStateCheckWork = mbcs::Cp932Text("WORK_WORK_TBLチェック中");
// WORK_WORK_TBL(ID:
constexpr char kMsgWorkHead[] =
    "WORK_WORK_TBL(ID:";
// ) の REPORT_ID は存在しません。 / WORK_WORK_TBL から 異常レコードを削除します。
const char* const kMsgWorkTail = mbcs::Cp932Text(") の REPORT_ID は存在しません。\r\nWORK_WORK_TBL から 異常レコードを削除します。");
const char* const kMsgCheckConcrete = mbcs::Cp932Text("WORK_CONCRETE_TBL.WORK_ID が WORK_WORK_TBL に存在し、詳細チェックがONであるかチェックします。");
const char* const kStateCheckConcrete = mbcs::Cp932Text("WORK_CONCRETE_TBLチェック中");
// WORK_CONCRETE_TBL(ID:
constexpr char kMsgConcreteHead[] =
    "WORK_CONCRETE_TBL(ID:";
// ) の WORK_ID は存在しません。 / WORK_CONCRETE_TBL から 異常レコードを削除します。
const char* const kMsgConcreteTail = mbcs::Cp932Text(") の WORK_ID は存在しません。\r\nWORK_CONCRETE_TBL から 異常レコードを削除します。");
// ) の 詳細チェックがOFFです。 / 詳細チェックをONに修正します。
const char* const kMsgConcLiveTail = mbcs::Cp932Text(") の 詳細チェックがOFFです。\r\n詳細チェックをONに修正します。");
const char* const kMsgFixFailed = mbcs::Cp932Text("修正に失敗しましたがチェックを続けます。");
const char* const kMsgIntegrityBad = mbcs::Cp932Text("整合性に異常がありました。何らかの問題が考えられます。");
const char* const kMsgIntegrityGood = mbcs::Cp932Text("整合性のチェックの結果、異常はありません。");

// The master editor's settings for one of the four name tables.
struct TMasterSetup {
  const char* Table;        // the table edited
  const char* Sql;          // sqlMw_Master's text
  const char* NameLabel;    // lbl_Name
  const char* LiveCaption;  // dbChk_Live
  const char* FormCaption;  // the editor's caption
  const char* KeyField;     // its key column
};

// The setups copy the text pointers above. Namespace-scope objects of one file are initialised
// from top to bottom, so these must stay below the texts they use. Table, query and key column
// have to name the same table, because they are handed over separately.
const TMasterSetup kMasterShimei{"WORK_SHIMEI_TBL", "SELECT * FROM WORK_SHIMEI_TBL ORDER BY NAME", kNameShimei,
                                     kLiveShimei, kCapMasterShimei, "SHIMEI_ID"};
const TMasterSetup kMasterClass{"WORK_CLASS_TBL", "SELECT * FROM WORK_CLASS_TBL ORDER BY NAME", kNameClass,
                                    kLiveClass, kCapMasterClass, "CLASS_ID"};
const TMasterSetup kMasterCustomer{"WORK_CUSTOMER_TBL", "SELECT * FROM WORK_CUSTOMER_TBL ORDER BY NAME",
                                       kNameCustomer, kLiveCustomer, kCapMasterCustomer, "CUSTOMER_ID"};
const TMasterSetup kMasterMachine{"WORK_MACHINE_TBL", "SELECT * FROM WORK_MACHINE_TBL ORDER BY NAME",
                                      kNameMachine, kLiveMachine, kCapMasterMachine, "MACHINE_ID"};

// The fixed size fits two columns into a group: 15 + 150 leaves a gap of 10 before the second
// column at 175, which ends at 325 of the group's 340. The third row, at 90, ends at 115 of 130.
TButton* MakeButton(TComponent* owner, TWinControl* parent, const char* name, const char* caption, int32_t left,
                    int32_t top) {
  return MakeNamedButton(owner, parent, name, caption, left, top, 150, 25);
}

// Two groups stand side by side in the client width of 720: the first runs from 15 to 355, the
// second from 365 to 705. The lower row starts at 150 and ends at 280 of 290.
TGroupBox* MakeGroup(TComponent* owner, TWinControl* parent, const char* name, const char* caption, int32_t left,
                     int32_t top, int32_t height) {
  auto* group = new TGroupBox(owner);
  group->SetName(name);
  group->SetCaption(caption);
  group->SetBounds(left, top, 340, height);
  group->SetParent(parent);
  return group;
}

}  // namespace

// Works byte by byte and keeps the length. For example, 'a', 0x83, 0x61, 'b' becomes 'A', 0x83,
// 0x61, 'B': the 0x61 belongs to the double-byte character although it equals 'a'. A lead byte at
// the very end just ends the loop.
std::string AdminUserName(const std::string& loginName) {
  std::string name = loginName;
  for (size_t i = 0; i < name.size(); ++i) {
    // A plain char may be signed, which would make bytes from 0x80 up negative and spoil the
    // lead-byte test.
    const auto c = static_cast<unsigned char>(name[i]);
    if (mbcs::IsLeadByte(c)) {
      ++i;  // the trail byte may look like a letter; it stays as it is
    } else if (c >= 'a' && c <= 'z') {
      name[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return name;
}

// The controls are built before the events are connected, because FormCreate reaches the buttons
// through their member pointers.
TAdminForm::TAdminForm(TComponent* owner) : TForm(owner) {
  SetUpAdminWindow(*this, "AdminForm", kAdminCaption, bsSingle);
  SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize});
  SetClientWidth(720);
  SetClientHeight(290);
  BuildControls();
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnPaint = [this](TObject* s) { FormPaint(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

TAdminForm::~TAdminForm() {
  // Only the form the global points to clears it, so destroying another instance leaves the
  // pointer alone.
  if (AdminForm == this) AdminForm = nullptr;
}

// Each group is made before its buttons, which take it as their parent and are placed relative to
// it. The form is the owner of them all, so the member pointers here own nothing.
void TAdminForm::BuildControls() {
  grp_Master = MakeGroup(this, this, "grp_Master", kGrpMaster, 15, 10, 130);
  btn_TblShimei = MakeButton(this, grp_Master, "btn_TblShimei", kBtnTblShimei, 15, 20);
  btn_TblCustomer = MakeButton(this, grp_Master, "btn_TblCustomer", kBtnTblCustomer, 15, 55);
  btn_TblMachine = MakeButton(this, grp_Master, "btn_TblMachine", kBtnTblMachine, 15, 90);
  btn_TblClass = MakeButton(this, grp_Master, "btn_TblClass", kBtnTblClass, 175, 20);
  btn_ConstTime = MakeButton(this, grp_Master, "btn_ConstTime", kBtnConstTime, 175, 55);
  btn_AdminSet = MakeButton(this, grp_Master, "btn_AdminSet", kBtnAdminSet, 175, 90);
  // One handler serves the four tables and compares the sender with the member pointers, so a
  // further table button needs a branch there as well.
  for (TButton* table : {btn_TblShimei, btn_TblCustomer, btn_TblMachine, btn_TblClass})
    table->OnClick = [this](TObject* s) { btn_TblShimeiClick(s); };
  btn_ConstTime->OnClick = [this](TObject* s) { btn_ConstTimeClick(s); };
  btn_AdminSet->OnClick = [this](TObject* s) { btn_AdminSetClick(s); };

  grp_Form = MakeGroup(this, this, "grp_Form", kGrpForm, 365, 10, 130);
  btn_Daily = MakeButton(this, grp_Form, "btn_Daily", kBtnDaily, 15, 20);
  btn_Product = MakeButton(this, grp_Form, "btn_Product", kBtnProductEdit, 15, 55);
  btn_Charge = MakeButton(this, grp_Form, "btn_Charge", kBtnCharge, 15, 90);
  btn_About = MakeButton(this, grp_Form, "btn_About", kBtnAbout, 175, 20);
  btn_Exit = MakeButton(this, grp_Form, "btn_Exit", kBtnAppExit, 175, 90);
  btn_Daily->OnClick = [this](TObject* s) { btn_DailyClick(s); };
  btn_Product->OnClick = [this](TObject* s) { btn_ProductClick(s); };
  btn_Charge->OnClick = [this](TObject* s) { btn_ChargeClick(s); };
  btn_About->OnClick = [this](TObject* s) { btn_AboutClick(s); };
  btn_Exit->OnClick = [this](TObject* s) { btn_ExitClick(s); };

  grp_Query = MakeGroup(this, this, "grp_Query", kGrpQuery, 15, 150, 130);
  btn_SqlPerfm = MakeButton(this, grp_Query, "btn_SqlPerfm", kBtnSqlPerfm, 15, 20);
  btn_SqlTotal = MakeButton(this, grp_Query, "btn_SqlTotal", kBtnSqlTotal, 15, 55);
  btn_SqlGroup = MakeButton(this, grp_Query, "btn_SqlGroup", kBtnSqlGroup, 15, 90);
  // These share a handler too; it treats a sender other than btn_SqlTotal and btn_SqlGroup as
  // btn_SqlPerfm.
  for (TButton* query : {btn_SqlPerfm, btn_SqlTotal, btn_SqlGroup})
    query->OnClick = [this](TObject* s) { btn_SqlPerfmClick(s); };

  grp_Maint = MakeGroup(this, this, "grp_Maint", kGrpMaint, 365, 150, 130);
  btn_Optimize = MakeButton(this, grp_Maint, "btn_Optimize", kBtnOptimize, 15, 20);
  btn_IdCheck = MakeButton(this, grp_Maint, "btn_IdCheck", kBtnIdCheck, 15, 55);
  btn_Backup = MakeButton(this, grp_Maint, "btn_Backup", kBtnBackup, 15, 90);
  // The longest step text is wider than the room beside the buttons: it wraps onto a second
  // line instead of being cut off at the group's edge.
  lbl_State = MakeNamedLabel(this, grp_Maint, "lbl_State", "", 170, 50, 166);
  lbl_State->SetWordWrap(true);
  // Set after MakeNamedLabel, which gives a label of fixed width a height of 15. The label now
  // spans 50 to 82, around the check's button at 55 to 80.
  lbl_State->SetHeight(32);
  lbl_State->SetLayout(tlCenter);  // one line stays level with the check's button
  lbl_State->Font().SetColor(clRed);
  lbl_State->SetVisible(false);
  btn_Optimize->OnClick = [this](TObject* s) { btn_OptimizeClick(s); };
  btn_IdCheck->OnClick = [this](TObject* s) { btn_IdCheckClick(s); };
  btn_Backup->OnClick = [this](TObject* s) { btn_BackupClick(s); };
}

// Inside the class this name hides the global function, so the leading :: is needed; without it
// the method would call itself.
int TAdminForm::MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  return ::MessageBox(text, caption, flags);
}

// --- Form events ---

void TAdminForm::FormCreate(TObject*) {
  std::unique_ptr<TVARURUTable> admins = OpenProgramTable("WORK_ADMIN_TBL");
  admins->First();
  // Stored whatever the check decides, since UserName() hands it out, and stored before the check
  // because Locate searches for it.
  userName_ = AdminUserName(os::UserName());
  // With only the seed row nobody is registered yet, and every user is an admin.
  if (admins->RecordCount() > 1 && !admins->Locate("NAME", Variant(userName_), TLocateOptions{}))
    SetAdminButtonsEnabled(false);
  admins->Close();
}

// Runs at every repaint and not only when the menu is first shown, so whatever is added here must
// bear being repeated.
void TAdminForm::FormPaint(TObject*) {
  // The daily form may not exist yet and its data source may have no data set; in both cases there
  // is no edit to cancel.
  if (WorkDailyForm != nullptr && WorkDailyForm->dsDw_Report->DataSet() != nullptr)
    WorkDailyForm->dsDw_Report->DataSet()->Cancel();
  HideOtherForm("TWorkDailyForm");
  HideOtherForm("TProductForm");
}

// The close action stays as it came in. If the daily form is not found, just this window closes.
void TAdminForm::FormClose(TObject*, TCloseAction&) {
  if (TCustomForm* main = OtherForm("TWorkDailyForm")) main->Close();
}

// --- Buttons ---

bool TAdminForm::ConfirmAdminUse() {
  return MessageBox(kMsgConfirmAdminUse, kCapCaution, MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK;
}

// btn_AdminSet is left out on purpose, because an unregistered user can still register with an
// admin's password. The daily, query, about and exit buttons stay usable for everyone.
// btn_ConstTime must remain in the list: btn_AdminSetClick reads its enabled state as the result
// of the admin check.
void TAdminForm::SetAdminButtonsEnabled(bool enabled) {
  for (TButton* guarded : {btn_TblShimei, btn_TblClass, btn_TblCustomer, btn_TblMachine, btn_ConstTime,
                           btn_Optimize, btn_Backup, btn_IdCheck, btn_Product, btn_Charge})
    guarded->SetEnabled(enabled);
}

// Prepares the one master editor for the table chosen and then shows it modally. Every setting is
// written again on each click, so nothing of the table edited before remains.
void TAdminForm::btn_TblShimeiClick(TObject* sender) {
  if (!ConfirmAdminUse()) return;
  // The name table is the fallback: a sender that is none of the other three buttons selects it.
  const TMasterSetup& setup = sender == btn_TblClass      ? kMasterClass
                              : sender == btn_TblCustomer ? kMasterCustomer
                              : sender == btn_TblMachine  ? kMasterMachine
                                                          : kMasterShimei;
  TCustomForm* master = OtherForm("TMasterForm");
  if (master == nullptr) return;
  // The query belongs to the data module and not to the editor, so its text has to be in place
  // before the editor is shown.
  DbModule->sqlMw_Master->SQL()->SetText(setup.Sql);
  // FindComponent finds by name, and the cast turns a missing or different component into null;
  // that caption is then skipped.
  if (auto* label = dynamic_cast<TControl*>(master->FindComponent("lbl_Name"))) label->SetCaption(setup.NameLabel);
  if (auto* live = dynamic_cast<TControl*>(master->FindComponent("dbChk_Live"))) live->SetCaption(setup.LiveCaption);
  master->SetCaption(setup.FormCaption);
  // A cast from the form class across to the interface it may also implement. It is null for a
  // form without it, which is then shown without these two settings.
  if (auto* target = dynamic_cast<IMasterTableSetup*>(master)) {
    target->SetMasterTable(setup.Table);
    target->SetMasterKeyField(setup.KeyField);
  }
  master->ShowModal();
}

void TAdminForm::btn_ConstTimeClick(TObject*) {
  if (!ConfirmAdminUse()) return;
  // The box opens with the value now in use, or with 0 when there is no daily form; 0 itself would
  // be refused below.
  std::string answer = std::to_string(WorkDailyForm != nullptr ? WorkDailyForm->ConstTime() : 0);
  if (!InputQuery(kCapConstTime, kPromptConstTime, answer)) return;
  int32_t minutes = 0;
  // The conversion is tested first, so minutes is compared only when it holds a number. 1, 480 and
  // 999 pass; 0, 1000 and text that is no number are refused before the table is opened.
  if (!TryStrToInt(answer, minutes) || minutes < 1 || minutes > 999) {
    MessageBox(kMsgBadConstTime, kCapWarning, MB_OK | MB_ICONSTOP);
    return;
  }
  // Declared outside the try block so that the handler can still reach the table and cancel its
  // edit.
  std::unique_ptr<TVARURUTable> admins;
  try {
    admins = OpenProgramTable("WORK_ADMIN_TBL");
    // The constant time is kept in the table's first row, whoever is logged on.
    admins->First();
    admins->Edit();
    admins->FieldByName("CONST_TIME")->SetAsInteger(minutes);
    admins->Post();
    // Comes after Post, so the running program takes over the new value only once it is stored.
    if (WorkDailyForm != nullptr) WorkDailyForm->SetConstTime(minutes);
  } catch (const std::exception&) {
    MessageBox(kMsgStoreFailed, kCapWarning, MB_OK | MB_ICONSTOP);
    // Null when opening the table was what failed; otherwise the unfinished edit is dropped.
    if (admins != nullptr) admins->Cancel();
  }
}

void TAdminForm::btn_AdminSetClick(TObject*) {
  if (!ConfirmAdminUse() || RegistForm == nullptr) return;
  // Whoever holds the admin buttons registers directly; others first give an admin's password.
  RegistForm->SetRegistMode(btn_ConstTime->Enabled());
  RegistForm->ShowModal();
}

// Asks for no confirmation, and its buttons are not among the guarded ones, so every user can open
// the aggregations.
void TAdminForm::btn_SqlPerfmClick(TObject* sender) {
  TCustomForm* query = OtherForm("TQueryForm");
  if (query == nullptr) return;
  const bool total = sender == btn_SqlTotal;
  const bool machine = sender == btn_SqlGroup;
  // Caption and mode are chosen from the same two flags in the same order, so they cannot
  // disagree. The mode strings are the ones IQueryModeSetup lists.
  query->SetCaption(total ? kCapQueryTotal : machine ? kCapQueryMachine : kCapQueryPerfm);
  if (auto* target = dynamic_cast<IQueryModeSetup*>(query)) target->SetQueryMode(total ? "Total" : machine ? "Machine" : "Perfm");
  query->ShowModal();
}

// As in the other openers, a form missing from the start-up's list means that nothing happens
// after the confirmation.
void TAdminForm::btn_OptimizeClick(TObject*) {
  if (!ConfirmAdminUse()) return;
  if (TCustomForm* optimize = OtherForm("TOptimizeForm")) optimize->ShowModal();
}

void TAdminForm::btn_BackupClick(TObject*) {
  if (!ConfirmAdminUse()) return;
  if (TCustomForm* backup = OtherForm("TBackupForm")) backup->ShowModal();
}

void TAdminForm::btn_DailyClick(TObject*) { ShowOtherForm("TWorkDailyForm"); }

void TAdminForm::btn_ProductClick(TObject*) {
  if (!ConfirmAdminUse()) return;
  TCustomForm* jobs = OtherForm("TProductForm");
  if (jobs == nullptr) return;
  // Opened from here the job list may delete jobs and edit charges.
  for (const char* button : {"btn_Delete", "btn_Charge"}) {
    // The buttons are looked up by name, so renaming them in the job form would silently leave
    // them as they are.
    if (auto* control = dynamic_cast<TControl*>(jobs->FindComponent(button))) control->Show();
  }
  jobs->SetCaption(kCapProductEditable);
  // Show returns at once, unlike the ShowModal of the dialogs, because the job form is a top-level
  // window of its own.
  jobs->Show();
}

void TAdminForm::btn_ChargeClick(TObject*) {
  if (!ConfirmAdminUse()) return;
  if (TCustomForm* charges = OtherForm("TChargeForm")) charges->ShowModal();
}

// The splash window is made anew for each click and freed on both ways out. Without the catch, an
// exception would leave it in memory until the menu, its owner, is destroyed.
void TAdminForm::btn_AboutClick(TObject*) {
  auto* about = new TSplashForm(this);
  try {
    about->ShowModal();
  } catch (...) {
    FreeForm(about);
    throw;
  }
  FreeForm(about);
}

// Closing fires FormClose, which closes the daily form and so ends the program.
void TAdminForm::btn_ExitClick(TObject*) { Close(); }

// --- Integrity check ---

void TAdminForm::btn_IdCheckClick(TObject*) {
  if (!ConfirmAdminUse()) return;
  // Locals are destroyed in reverse order: the tables close first, then the label is hidden, and
  // the busy scope ends last. This also holds when opening a table throws.
  TBusyScope busy(nullptr);
  // The label goes again on every way out, as the tables close.
  struct THideState {
    TLabel* label;
    ~THideState() {
      label->SetCaption("");
      label->Hide();
    }
  } hideState{lbl_State};
  // The three tables are opened once and shared by all steps. Locate moves the cursor of the table
  // it searches, so each step begins with First on the table it walks.
  std::unique_ptr<TVARURUTable> reports = OpenProgramTable("WORK_REPORT_TBL");
  std::unique_ptr<TVARURUTable> works = OpenProgramTable("WORK_WORK_TBL");
  std::unique_ptr<TVARURUTable> concretes = OpenProgramTable("WORK_CONCRETE_TBL");
  lbl_State->Show();
  // The steps only ever set this to true, so one fault in any of them decides the closing message.
  bool failed = false;
  CheckReports(*reports, *works, failed);
  CheckWorks(*works, *reports, failed);
  CheckConcretes(*concretes, *works, failed);
  // Cleared already here, because hideState acts only after the closing box has been answered.
  lbl_State->SetCaption("");
  MessageBox(failed ? kMsgIntegrityBad : kMsgIntegrityGood, kCapConfirm, MB_OK | MB_ICONINFORMATION);
}

namespace {

constexpr int64_t NoneRemembered = INT64_MIN;

// Deletes the current row; after a failure the box says so and the table moves on, so that
// the check goes on with the next row either way.
void DeleteOrStepOver(TVARURUTable& table) {
  try {
    // A successful Delete leaves the table on the row that followed, so no Next is needed; adding
    // one would skip a row.
    table.Delete();
  } catch (const std::exception&) {
    MessageBox(kMsgDeleteFailed, kCapWarning, MB_OK | MB_ICONSTOP);
    // Without this step the loop would meet the same undeletable row for ever.
    table.Next();
  }
}

// Starts a step: its box, then its text in the state label.
void BeginStep(TLabel* state, const char* text, const char* stateText) {
  MessageBox(text, kCapConfirm, MB_OK | MB_ICONINFORMATION);
  state->SetCaption(stateText);
  // Lets the new text be painted before the loop over the rows starts.
  Application().ProcessMessages();
}

}  // namespace

void TAdminForm::CheckReports(TVARURUTable& reports, TVARURUTable& works, bool& failed) {
  BeginStep(lbl_State, kMsgCheckReport, kStateCheckReport);
  reports.First();
  while (!reports.Eof()) {
    // Read before the row can be deleted, since the message needs it.
    const int32_t id = reports.FieldByName("REPORT_ID")->AsInteger();
    if (works.Locate("REPORT_ID", Variant(id), TLocateOptions{})) {
      reports.Next();
    } else {
      failed = true;
      MessageBox(std::string(kMsgReportHead) + std::to_string(id) + kMsgReportTail, kCapWarning, MB_OK | MB_ICONSTOP);
      DeleteOrStepOver(reports);
    }
    // Called for every row so that the window keeps repainting during a long check.
    Application().ProcessMessages();
  }
}

// Only neighbouring lines save look-ups: report ids 5, 5, 8, 5 need three searches, for the first
// 5, for 8 and for 5 again. The row order thus affects the speed and not the result.
void TAdminForm::CheckWorks(TVARURUTable& works, TVARURUTable& reports, bool& failed) {
  BeginStep(lbl_State, kMsgCheckWork, kStateCheckWork);
  // The report id found last: its other lines need no look-up. Ids are 32-bit, so no id is
  // NoneRemembered (a plain integer: GCC 12 warns wrongly on an optional's value here).
  int64_t remembered = NoneRemembered;
  works.First();
  while (!works.Eof()) {
    const int32_t reportId = works.FieldByName("REPORT_ID")->AsInteger();
    if (remembered == reportId) {
      works.Next();
    } else {
      // Set before the search and taken back when the report is missing, so at the top of the loop
      // it holds only a report known to exist.
      remembered = reportId;
      if (reports.Locate("REPORT_ID", Variant(reportId), TLocateOptions{})) {
        works.Next();
      } else {
        failed = true;
        // Names the line by its own WORK_ID, although the test was made on its REPORT_ID.
        MessageBox(std::string(kMsgWorkHead) + works.FieldByName("WORK_ID")->AsString() + kMsgWorkTail, kCapWarning,
                   MB_OK | MB_ICONSTOP);
        // Forgotten again, so that the missing report's other lines are found too.
        remembered = NoneRemembered;
        DeleteOrStepOver(works);
      }
    }
    Application().ProcessMessages();
  }
}

// Walks the detail rows and checks two things about the work line of each: that it exists, and
// that its CONC_LIVE is on. A row without a work line is deleted; a flag that is off is corrected
// in the work line and the detail row stays.
void TAdminForm::CheckConcretes(TVARURUTable& concretes, TVARURUTable& works, bool& failed) {
  BeginStep(lbl_State, kMsgCheckConcrete, kStateCheckConcrete);
  int64_t remembered = NoneRemembered;  // the work line found last
  concretes.First();
  while (!concretes.Eof()) {
    const int32_t workId = concretes.FieldByName("WORK_ID")->AsInteger();
    // The line has already been examined, and corrected if need be. After a failed correction it
    // stays remembered too, so the rows directly following do not repeat the message.
    if (remembered == workId) {
      concretes.Next();
      Application().ProcessMessages();
      continue;
    }
    remembered = workId;
    if (!works.Locate("WORK_ID", Variant(workId), TLocateOptions{})) {
      failed = true;
      MessageBox(std::string(kMsgConcreteHead) + concretes.FieldByName("CONCRETE_ID")->AsString() + kMsgConcreteTail,
                 kCapWarning, MB_OK | MB_ICONSTOP);
      // Forgotten so that the next row with the same missing work line is searched for and deleted
      // as well.
      remembered = NoneRemembered;
      DeleteOrStepOver(concretes);
      Application().ProcessMessages();
      continue;
    }
    // Locate has left works on the line found, so the flag read here and the edit below belong to
    // that line.
    TField* concLive = works.FieldByName("CONC_LIVE");
    // An empty flag counts as off, and it is tested first so that AsBoolean is asked only for a
    // real value.
    if (concLive->IsNull() || !concLive->AsBoolean()) {
      failed = true;
      // Uses the work table's heading, because the record to be changed is the work line and not
      // the detail row.
      MessageBox(std::string(kMsgWorkHead) + std::to_string(workId) + kMsgConcLiveTail, kCapWarning,
                 MB_OK | MB_ICONSTOP);
      try {
        works.Edit();
        concLive->SetAsBoolean(true);
        works.Post();
      } catch (const std::exception&) {
        MessageBox(kMsgFixFailed, kCapWarning, MB_OK | MB_ICONSTOP);
        // Ends the edit, so that none is pending when the next Locate moves the cursor.
        works.Cancel();
      }
    }
    // Nothing was deleted on this path, so the loop has to move on by itself.
    concretes.Next();
    Application().ProcessMessages();
  }
}

// Only enters the creator under the class name; the form is made when the start-up runs it. The
// lambda captures nothing and works on the global AdminForm, which CreateForm fills before it is
// returned.
bool AddAdminFormCreator(std::vector<TFormCreator>& list) {
  return SetFormCreator(list, "TAdminForm", [](TApplication& app) -> TCustomForm* {
    app.CreateForm(AdminForm);
    return AdminForm;
  });
}
