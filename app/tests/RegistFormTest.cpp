/*
 * Drives the registration form by setting its mode and fields and calling its handlers directly,
 * then checks the boxes shown, the rows stored and the admin menu's buttons. Outside registration
 * mode, btn_Entry compares the password with those of the stored admins and, on a match, switches
 * the form to registration. There btn_Regist checks the input, stores name and password and has
 * the menu's rights decided again. TakeBoxes empties the list of boxes it returns, so boxes must
 * be taken after each step or they count towards the next.
 */
#include "app/RegistForm.h"

#include <gtest/gtest.h>

#include "app/tests/AdminFormTestSupport.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/StdLabels.h"

namespace {

using admintest::AdminFormTest;
using dailytest::Info;
using dailytest::S;
using dailytest::Warning;

TEST_F(AdminFormTest, TheRegistrationFormHasTwoModes) {
  StartProgram("taro");
  EXPECT_EQ(regist->Caption(), S("Ovaret：管理者権限の登録"));
  EXPECT_EQ(regist->lbl_Password->Caption(), S("パスワードを5文字の半角英数字で入力してください。"));
  EXPECT_EQ(regist->btn_Regist->Caption(), S("登録"));
  EXPECT_EQ(regist->btn_Entry->Caption(), S("認証"));
  EXPECT_EQ(regist->btn_Cancel->Caption(), S("中止"));
  EXPECT_EQ(regist->btn_Cancel->ModalResult(), mrCancel);
  EXPECT_EQ(regist->lbl_Note1->Caption(), S("※ パスワードは管理者権限の追加登録をする場合に必要となります。"));
  EXPECT_EQ(regist->lbl_Note2->Caption(), S("※ パスワードは管理者ごとに登録されます。忘れないようにしてください。"));
  EXPECT_EQ(regist->edt_UserName->MaxLength(), 20);
  EXPECT_EQ(regist->edt_Password->MaxLength(), 5);
  EXPECT_EQ(regist->edt_Password->PasswordChar(), '*');
  EXPECT_EQ(regist->edt_Password->ImeMode(), imDisable);
  struct Case {
    bool registration;
    const char* prompt;
    bool nameShown, entryShown, registShown;
    int32_t height;
  } cases[] = {
      {false, "既存管理者のパスワードを入力してください。", false, true, false, 125},
      {true, "管理者権限を与えるWindowsユーザー名を入力してください。", true, false, true, 165},
  };
  // The two modes run on the same form, so the second round also shows that controls hidden by the
  // first come back. Registration needs 40 more in height, 165 against 125, and shows the name
  // field.
  for (const Case& c : cases) {
    regist->SetRegistMode(c.registration);
    EXPECT_EQ(regist->lbl_UserName->Caption(), S(c.prompt));
    EXPECT_EQ(regist->edt_UserName->Visible(), c.nameShown);
    EXPECT_EQ(regist->btn_Entry->Visible(), c.entryShown);
    EXPECT_EQ(regist->btn_Regist->Visible(), c.registShown);
    EXPECT_EQ(regist->Height(), c.height);
  }
  // Shown, it offers the admin menu's user name and an empty password.
  regist->edt_Password->SetText("abcde");
  regist->FormShow(regist);
  // The program was started as "taro"; the form offers the name in capitals, as registration
  // stores it.
  EXPECT_EQ(regist->edt_UserName->Text(), "TARO");
  EXPECT_EQ(regist->edt_Password->Text(), "");
}

TEST_F(AdminFormTest, MalformedInputIsRefusedBeforeAnyTableIsTouched) {
  StartProgram("taro");
  // The length is counted in bytes of the Shift_JIS text. "ab", the two bytes 82 A0 and "c" make
  // five, so that password passes the length check and is refused for its full-width character. In
  // 83 41 the second byte equals the letter A, so the check has to recognise the lead byte.
  struct Case {
    bool registration;
    std::string name, password;
    const char* fault;  // nullptr: accepted
  } cases[] = {
      {true, "", "abcde", "ユーザー名が未入力です。"},
      {false, "", "abcde", nullptr},  // the hidden name is not looked at
      {true, "HANAKO", "abcd", "パスワードが5文字でありません。"},
      {true, "HANAKO", "abcdef", "パスワードが5文字でありません。"},
      {true, "HANAKO", "", "パスワードが5文字でありません。"},
      {true, "HANAKO", "ab\x82\xA0" "c", "パスワードに全角文字が混じっています。"},
      {false, "", "\x83\x41xyz", "パスワードに全角文字が混じっています。"},
      {true, "HANAKO", "a1B2c", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    regist->SetRegistMode(c.registration);
    regist->edt_UserName->SetText(c.name);
    regist->edt_Password->SetText(c.password);
    EXPECT_EQ(regist->ValidateInput(), c.fault == nullptr);
    std::vector<TShownMessageBox> boxes = TakeBoxes();
    if (c.fault == nullptr) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(Warning(c.fault), boxes[0]);
    }
  }
  // A refused input stores nothing.
  regist->SetRegistMode(true);
  regist->edt_UserName->SetText("HANAKO");
  regist->edt_Password->SetText("abcd");
  regist->btn_RegistClick(regist->btn_Regist);
  // The one row is the seed row that was there from the start.
  EXPECT_EQ(AdminRows().size(), 1u);
  TakeBoxes();
}

TEST_F(AdminFormTest, AnAdminsPasswordOpensTheRegistration) {
  StartProgram("taro", {{"HANAKO", "hk123"}, {"JIRO", "jr456"}});
  // Two admins are stored and the user is neither of them, so the buttons start disabled.
  ASSERT_FALSE(admin->btn_ConstTime->Enabled());
  regist->SetRegistMode(false);
  regist->FormShow(regist);
  // Each wrong password has five half-width characters, so it passes the input check and fails on
  // the comparison. "HK123" differs from a stored one in letter case alone, which is enough to
  // refuse it.
  for (const char* wrong : {"HK123", "hk124", "12345"}) {
    regist->edt_Password->SetText(wrong);
    regist->btn_EntryClick(regist->btn_Entry);
    std::vector<TShownMessageBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u) << wrong;
    EXPECT_EQ(Warning("既存管理者パスワードでありません。"), boxes[0]);
    EXPECT_FALSE(regist->RegistMode());
    EXPECT_EQ(regist->edt_Password->Text(), wrong) << "kept for another try";
  }
  // Any admin's password will do.
  regist->edt_Password->SetText("jr456");
  regist->btn_EntryClick(regist->btn_Entry);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_TRUE(regist->RegistMode());
  // The admin's password is cleared with the switch; left there, it could be stored as the new
  // user's own.
  EXPECT_EQ(regist->edt_Password->Text(), "");
  EXPECT_EQ(regist->Height(), 165);
  // Now the user registers and gets the admin buttons.
  regist->edt_Password->SetText("tr789");
  // The name was not typed: FormShow filled it in above, while the field was hidden in the other
  // mode.
  regist->btn_RegistClick(regist->btn_Regist);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(AdminRows().back(), "TARO,tr789");
  EXPECT_TRUE(admin->btn_ConstTime->Enabled());
  EXPECT_TRUE(regist->RegistMode()) << "the form stays open";
}

TEST_F(AdminFormTest, RegistrationStoresCapitalsRefusesDuplicatesAndDecidesTheRightsAgain) {
  StartProgram("taro");  // only the seed row: the user has the admin buttons
  ASSERT_TRUE(admin->btn_ConstTime->Enabled());
  regist->SetRegistMode(true);
  regist->FormShow(regist);
  // Another user first: now only registered users keep the buttons, and the user is not one.
  regist->edt_UserName->SetText("hanako\x83\x61");
  regist->edt_Password->SetText("hk123");
  regist->btn_RegistClick(regist->btn_Regist);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(AdminRows().back(), "HANAKO\x83\x61,hk123");
  // The registration itself takes the rights away, at once and without a restart.
  EXPECT_FALSE(admin->btn_ConstTime->Enabled());
  EXPECT_FALSE(admin->btn_Product->Enabled());
  EXPECT_TRUE(admin->btn_AdminSet->Enabled());
  // The same name again, in any letter case, is refused.
  regist->edt_UserName->SetText("HaNaKo\x83\x61");
  // Five characters again, so the input check passes and the refusal comes from the name. A
  // different password does not make it a new entry.
  regist->edt_Password->SetText("other");
  regist->btn_RegistClick(regist->btn_Regist);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Info("既に登録されているユーザー名です。"), boxes[0]);
  EXPECT_EQ(AdminRows().size(), 2u);
  // The user registers too and gets the buttons back.
  regist->edt_UserName->SetText("taro");
  regist->edt_Password->SetText("tr789");
  regist->btn_RegistClick(regist->btn_Regist);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(AdminRows().size(), 3u);
  EXPECT_TRUE(admin->btn_ConstTime->Enabled());
}

}  // namespace
