// TRegistForm: the registration form's controls, its two modes, the input check, the password
// check and the registration.
#include "app/RegistForm.h"

#include <memory>
#include <string>

#include "app/AdminForm.h"
#include "app/AdminFormControls.h"
#include "app/Module.h"
#include "app/WorkDailyTexts.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruTable.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/StdLabels.h"
#include "platform/text/Cp932.h"

TRegistForm* RegistForm = nullptr;

namespace {

const char* const kRegistCaption = mbcs::Cp932Text("Ovaret：管理者権限の登録");
const char* const kLblPassword = mbcs::Cp932Text("パスワードを5文字の半角英数字で入力してください。");
const char* const kBtnRegist = mbcs::Cp932Text("登録");
const char* const kBtnEntry = mbcs::Cp932Text("認証");
const char* const kBtnCancel = mbcs::Cp932Text("中止");
const char* const kNote1 = mbcs::Cp932Text("※ パスワードは管理者権限の追加登録をする場合に必要となります。");
const char* const kNote2 = mbcs::Cp932Text("※ パスワードは管理者ごとに登録されます。忘れないようにしてください。");
const char* const kLblUserNamePassword = mbcs::Cp932Text("既存管理者のパスワードを入力してください。");
const char* const kLblUserNameRegist = mbcs::Cp932Text("管理者権限を与えるWindowsユーザー名を入力してください。");
const char* const kMsgNoUserName = mbcs::Cp932Text("ユーザー名が未入力です。");
const char* const kMsgPasswordLength = mbcs::Cp932Text("パスワードが5文字でありません。");
const char* const kMsgPasswordWide = mbcs::Cp932Text("パスワードに全角文字が混じっています。");
const char* const kMsgNotAdminPassword = mbcs::Cp932Text("既存管理者パスワードでありません。");
const char* const kMsgAlreadyRegistered = mbcs::Cp932Text("既に登録されているユーザー名です。");
const char* const kMsgRegistFailed = mbcs::Cp932Text("登録に失敗しました。");

// Counted in bytes, so a double-byte character takes two of the five.
constexpr size_t kPasswordBytes = 5;
// The rows below the name edit move down by this much in registration mode.
constexpr int32_t kNameRowHeight = 40;

}  // namespace

TRegistForm::TRegistForm(TComponent* owner) : TForm(owner) {
  SetUpAdminWindow(*this, "RegistForm", kRegistCaption);
  SetClientWidth(420);

  lbl_UserName = MakeNamedLabel(this, this, "lbl_UserName", kLblUserNamePassword, 10, 8);
  edt_UserName = new TEdit(this);
  edt_UserName->SetName("edt_UserName");
  edt_UserName->SetText("");
  edt_UserName->SetBounds(10, 26, 200, 20);
  edt_UserName->SetMaxLength(20);
  edt_UserName->SetParent(this);
  lbl_Password = MakeNamedLabel(this, this, "lbl_Password", kLblPassword, 10, 0);
  edt_Password = new TEdit(this);
  edt_Password->SetName("edt_Password");
  edt_Password->SetText("");
  // This only stops longer input; ValidateInput still has to refuse shorter text.
  edt_Password->SetMaxLength(static_cast<int>(kPasswordBytes));
  edt_Password->SetPasswordChar('*');
  edt_Password->SetImeMode(imDisable);
  edt_Password->SetParent(this);
  btn_Regist = MakeNamedButton(this, this, "btn_Regist", kBtnRegist, 200, 0, 60, 22);
  btn_Entry = MakeNamedButton(this, this, "btn_Entry", kBtnEntry, 200, 0, 60, 22);
  btn_Cancel = MakeNamedButton(this, this, "btn_Cancel", kBtnCancel, 270, 0, 60, 22);
  btn_Cancel->SetModalResult(mrCancel);
  lbl_Note1 = MakeNamedLabel(this, this, "lbl_Note1", kNote1, 10, 0);
  lbl_Note2 = MakeNamedLabel(this, this, "lbl_Note2", kNote2, 10, 0);
  btn_Regist->OnClick = [this](TObject* s) { btn_RegistClick(s); };
  btn_Entry->OnClick = [this](TObject* s) { btn_EntryClick(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  // Has to come last: it uses the controls made above and gives their final places to those
  // created at top 0 or without bounds.
  SetRegistMode(false);
}

TRegistForm::~TRegistForm() {
  // The global is cleared only if it points at this form, so destroying another instance leaves it
  // alone.
  if (RegistForm == this) RegistForm = nullptr;
}

// Only layout, prompt and visibility change; texts already typed stay. The visibility of
// edt_UserName also decides whether ValidateInput asks for a name.
void TRegistForm::SetRegistMode(bool registration) {
  registMode_ = registration;
  lbl_UserName->SetCaption(registration ? kLblUserNameRegist : kLblUserNamePassword);
  edt_UserName->SetVisible(registration);
  btn_Entry->SetVisible(!registration);
  btn_Regist->SetVisible(registration);
  // All rows below the name edit move together: in registration mode the password edit goes from
  // 46 to 86 and the second note from 86 to 126, matching the 40 pixels the form grows from 125 to
  // 165.
  const int32_t shift = registration ? kNameRowHeight : 0;
  lbl_Password->SetTop(28 + shift);
  edt_Password->SetBounds(10, 46 + shift, 80, 20);
  for (TButton* button : {btn_Regist, btn_Entry, btn_Cancel}) button->SetTop(45 + shift);
  lbl_Note1->SetTop(72 + shift);
  lbl_Note2->SetTop(86 + shift);
  SetHeight(registration ? 165 : 125);
}

int TRegistForm::MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  // The leading :: reaches the global function; without it the method would call itself endlessly.
  return ::MessageBox(text, caption, flags);
}

void TRegistForm::FormShow(TObject*) {
  // The mode is not touched here: the form appears in whichever mode SetRegistMode set last. The
  // name is filled in even while its edit is hidden, ready for a later switch to registration.
  edt_UserName->SetText(AdminForm != nullptr ? AdminForm->UserName() : std::string());
  edt_Password->SetText("");
}

bool TRegistForm::ValidateInput() {
  const char* fault = nullptr;
  const std::string password = edt_Password->Text();
  // In password mode the name edit is hidden and its content ignored. The tests run in order and
  // one box at most is shown, so an empty name is reported before a bad password.
  if (edt_UserName->Visible() && edt_UserName->Text().empty()) {
    fault = kMsgNoUserName;
  } else if (password.size() != kPasswordBytes) {
    fault = kMsgPasswordLength;
  } else {
    for (char c : password) {
      // The length test alone would let through two double-byte characters and one single-byte
      // letter, 2 + 2 + 1 = 5 bytes; looking for a lead byte catches them.
      if (mbcs::IsLeadByte(static_cast<unsigned char>(c))) fault = kMsgPasswordWide;
    }
  }
  if (fault == nullptr) return true;
  MessageBox(fault, kCapWarning, MB_OK | MB_ICONSTOP);
  return false;
}

void TRegistForm::btn_EntryClick(TObject*) {
  if (!ValidateInput()) return;
  std::unique_ptr<TVARURUTable> admins = OpenProgramTable("WORK_ADMIN_TBL");
  // Any admin's password lets the user on; it does not say whose it is.
  if (!admins->Locate("PASS", Variant(edt_Password->Text()), TLocateOptions{})) {
    // Mode and typed text stay as they are, so the user can correct the password and try again.
    MessageBox(kMsgNotAdminPassword, kCapWarning, MB_OK | MB_ICONSTOP);
  } else {
    // The same edit takes the new user's password in registration mode, so the existing admin's
    // password must not remain in it.
    edt_Password->SetText("");
    SetRegistMode(true);
  }
  admins->Close();
}

void TRegistForm::btn_RegistClick(TObject*) {
  if (!ValidateInput()) return;
  // The converted name is used for both the duplicate search and the new row, so that the two
  // compare like with like.
  const std::string name = AdminUserName(edt_UserName->Text());
  std::unique_ptr<TVARURUTable> admins = OpenProgramTable("WORK_ADMIN_TBL");
  if (admins->Locate("NAME", Variant(name), TLocateOptions{})) {
    MessageBox(kMsgAlreadyRegistered, kCapInfo, MB_OK | MB_ICONINFORMATION);
    // This early return bypasses the Close at the end, so the table is closed here.
    admins->Close();
    return;
  }
  try {
    admins->Append();
    admins->FieldByName("NAME")->SetAsString(name);
    admins->FieldByName("PASS")->SetAsString(edt_Password->Text());
    admins->Post();
    // Once someone is registered, only registered users keep the guarded buttons.
    if (AdminForm != nullptr)
      AdminForm->SetAdminButtonsEnabled(admins->Locate("NAME", Variant(AdminForm->UserName()), TLocateOptions{}));
  } catch (const std::exception&) {
    MessageBox(kMsgRegistFailed, kCapWarning, MB_OK | MB_ICONSTOP);
    // Drops the row begun by Append when filling or posting it failed, before the table is closed
    // below.
    admins->Cancel();
  }
  admins->Close();
}

bool AddRegistFormCreator(std::vector<TFormCreator>& list) {
  return SetFormCreator(list, "TRegistForm", [](TApplication& app) -> TCustomForm* {
    // CreateForm sets the global RegistForm through its argument, so the pointer is returned only
    // after the call.
    app.CreateForm(RegistForm);
    return RegistForm;
  });
}
