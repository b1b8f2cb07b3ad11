/*
 * Drives the admin menu on a scripted screen with real tables behind it, and checks the boxes
 * shown, the forms opened and the rows stored. A test starts the program under a login name,
 * queues the answers to the coming boxes, presses a button and then compares what happened.
 * Answers must be queued before the press, because the handler asks its questions before it
 * returns. TakeBoxes hands over the boxes shown since its last call, so counts in one step depend
 * on the previous step having taken its own. Japanese literals pass through S before they are
 * compared with captions and messages.
 */
#include "app/AdminForm.h"

#include <gtest/gtest.h>

#include "app/Module.h"
#include "app/Splash.h"
#include "app/WorkDailyForm.h"
#include "app/tests/AdminFormTestSupport.h"
#include "app/tests/LabelFit.h"
#include "data/VaruruQuery.h"
#include "data/VaruruTable.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/StdLabels.h"
#include "platform/os/System.h"

namespace {

using admintest::AdminFormTest;
using dailytest::Info;
using dailytest::S;
using dailytest::TBox;
using dailytest::Warning;

// One flag for each button that needs admin rights. Comparing vectors compares their lengths too,
// so a change in what GuardedEnabled lists needs the same change of the count here and in kAllOff.
const std::vector<bool> kAllOn(10, true);
const std::vector<bool> kAllOff(10, false);

// The question that comes first when a guarded action is started: IDOK lets it go on, IDCANCEL
// ends it with nothing done. The buttons and the icon are part of the comparison, not just the
// text.
TBox AdminCaution() {
  return TBox{S("******************************\r\n管理者のみの使用を推奨します。\r\n\r\n他のマシンで使っていないことを\r\n"
                "確認してから実行してください。\r\n******************************\r\n\r\n続けますか?"),
              S("注意"), MB_OKCANCEL | MB_ICONEXCLAMATION};
}

// Despite its title this box has an OK button alone and decides nothing, which is why the
// integrity tests queue a single answer, for the caution, although many boxes follow.
TBox ConfirmBox(const char* utf8) { return TBox{S(utf8), S("確認"), MB_OK | MB_ICONINFORMATION}; }

// In code page 932 the second byte of a character can have the value of an ASCII letter, so
// upper-casing has to step over whole characters. Of the bytes 83 61 78 the first two are one
// character and stay; the 78 alone becomes 58.
TEST(AdminUserNameTest, SingleByteLettersGoUpperAndDoubleByteCharactersStay) {
  struct Case {
    std::string login, expected;
  } cases[] = {
      {"taro", "TARO"},
      {"Taro.Yamada-01", "TARO.YAMADA-01"},
      // ヂ is 0x83 0x61: its trail byte is an 'a' and must stay one.
      {"\x83\x61x", "\x83\x61X"},
      // ａ (0x82 0x81) is a full-width letter and is left as it is.
      {"\x82\x81" "b", "\x82\x81" "B"},
      {"", ""},
  };
  // The literals with a full-width letter are split before the b because a hex escape takes in
  // every hex digit that follows; written in one piece, the b would become part of the number.
  for (const Case& c : cases) EXPECT_EQ(AdminUserName(c.login), c.expected) << c.login;
}

TEST_F(AdminFormTest, RightsComeFromTheLoginNameAndTheRegisteredAdmins) {
  // With another admin registered, taro has no rights, so the form made by the start-up must
  // already have its guarded buttons off before the table of cases begins.
  StartProgram("taro", {{"HANAKO", "12345"}});
  EXPECT_EQ(admin->UserName(), "TARO");
  EXPECT_EQ(GuardedEnabled(), kAllOff) << "made by the start-up for a user who is not registered";
  EXPECT_EQ(OthersEnabled(), std::vector<bool>(7, true)) << "never disabled";
  struct Case {
    const char* why;
    std::string login;
    std::vector<std::string> admins;  // registered besides the seed row
    // The rule behind the expected value: while the seed row is alone everybody has rights; as
    // soon as another admin is registered, the login name, upper-cased by AdminUserName, must
    // equal a registered name. An empty login name matches none.
    bool rights;
  } cases[] = {
      {"only the seed row: everybody", "anybody", {}, true},
      {"registered", "TARO", {"TARO"}, true},
      {"registered, logged on in lower case", "taro", {"TARO"}, true},
      {"another admin only", "taro", {"HANAKO"}, false},
      {"one of several", "taro", {"HANAKO", "TARO"}, true},
      {"double-byte characters match exactly", "\x83\x61x", {"\x83\x61X"}, true},
      {"a double-byte character that differs", "\x83\x61x", {"\x83\x41X"}, false},
      {"no login name", "", {"TARO"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Leaves the seed row, which has id 1, and drops the admins of the case before. Otherwise TARO
    // from the third case would still be there in the fourth, where taro must be refused.
    Run("DELETE FROM WORK_ADMIN_TBL WHERE ADMIN_ID > 1");
    for (const std::string& name : c.admins)
      Run("INSERT INTO WORK_ADMIN_TBL (NAME, PASS) VALUES (" + QuotedSQLText(name) + ", '12345')");
    os::SetUserName(c.login);
    // Each case starts from enabled buttons, so a disabled one is the work of FormCreate. Nothing
    // is carried over either: the fourth case ends with the buttons off, and the fifth expects
    // them on.
    admin->SetAdminButtonsEnabled(true);
    // Runs the creation handler again on the existing form. The login name and the admin rows must
    // be in place before this call, as it decides the rights from them.
    admin->FormCreate(admin);
    EXPECT_EQ(admin->UserName(), AdminUserName(c.login));
    EXPECT_EQ(GuardedEnabled(), c.rights ? kAllOn : kAllOff);
    EXPECT_EQ(OthersEnabled(), std::vector<bool>(7, true));
  }
}

TEST_F(AdminFormTest, TheControlsCarryTheirTexts) {
  StartProgram("taro");
  EXPECT_EQ(admin->Caption(), S("Ovaret：管理メニュー"));
  std::vector<std::pair<TControl*, const char*>> texts = {
      {admin->grp_Master, "マスタ操作"},          {admin->btn_TblShimei, "氏名テーブル編集"},
      {admin->btn_TblCustomer, "客先名テーブル編集"}, {admin->btn_TblMachine, "機種名テーブル編集"},
      {admin->btn_TblClass, "作業区分テーブル編集"}, {admin->btn_ConstTime, "定時作業時間の設定"},
      {admin->btn_AdminSet, "管理者権限の登録"},     {admin->grp_Form, "フォーム操作"},
      {admin->btn_Daily, "日報入力へ"},             {admin->btn_Product, "工事別情報編集へ"},
      {admin->btn_Exit, "アプリケーション終了"},     {admin->btn_About, "バージョン情報"},
      {admin->btn_Charge, "チャージ編集へ"},         {admin->grp_Query, "クエリー操作"},
      {admin->btn_SqlPerfm, "勤務成績集計"},         {admin->btn_SqlTotal, "作業区分集計"},
      {admin->btn_SqlGroup, "機械区分集計"},         {admin->grp_Maint, "メンテナンス操作"},
      {admin->btn_Optimize, "修復と最適化の実行"},   {admin->btn_IdCheck, "日報の整合性チェック"},
      {admin->btn_Backup, "データのバックアップ"},
  };
  // The UTF-8 text is added to the failure message because the compared strings are in code page
  // 932 and may be unreadable in the test's output.
  for (const auto& [control, utf8] : texts) EXPECT_EQ(control->Caption(), S(utf8)) << utf8;
  // The state label belongs to the integrity check and stays hidden until that runs.
  EXPECT_FALSE(admin->lbl_State->Visible());
}

TEST_F(AdminFormTest, TheMasterButtonsSetUpTheEditorForTheirTable) {
  StartProgram("taro");
  struct Case {
    TButton* button;
    const char* sql;
    const char* name;
    const char* live;
    const char* caption;
    const char* table;
    const char* key;
  } cases[] = {
      {admin->btn_TblShimei, "SELECT * FROM WORK_SHIMEI_TBL ORDER BY NAME", "シメイ（NAME）", "←在職中：チェック",
       "Ovaret：氏名テーブル編集", "WORK_SHIMEI_TBL", "SHIMEI_ID"},
      {admin->btn_TblClass, "SELECT * FROM WORK_CLASS_TBL ORDER BY NAME", "作業区分名（NAME）", "←現行作業：チェック",
       "Ovaret：作業区分テーブル編集", "WORK_CLASS_TBL", "CLASS_ID"},
      {admin->btn_TblCustomer, "SELECT * FROM WORK_CUSTOMER_TBL ORDER BY NAME", "客先名（NAME）", "←現行客先：チェック",
       "Ovaret：客先名テーブル編集", "WORK_CUSTOMER_TBL", "CUSTOMER_ID"},
      {admin->btn_TblMachine, "SELECT * FROM WORK_MACHINE_TBL ORDER BY NAME", "機種名（NAME）", "←現行機種：チェック",
       "Ovaret：機種名テーブル編集", "WORK_MACHINE_TBL", "MACHINE_ID"},
  };
  // ModalRuns keeps counting through the whole test, so the expected number grows by one with each
  // press; a form shown twice or not at all breaks the sequence.
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    screen.AnswerMessageBox(IDOK);
    c.button->Click();
    EXPECT_EQ(TakeBoxes().size(), 1u);
    EXPECT_EQ(master->ModalRuns, ++runs);
    // Text() ends each line of the list with a line break, so a statement of one line comes back
    // with CR LF added.
    EXPECT_EQ(DbModule->sqlMw_Master->SQL()->Text(), std::string(c.sql) + "\r\n");
    // The label is looked up by name and cast to reach its caption. If it is missing, the empty
    // string takes its place and the comparison fails with a message.
    EXPECT_EQ(master->FindComponent("lbl_Name") != nullptr ? dynamic_cast<TControl*>(master->FindComponent("lbl_Name"))->Caption() : "", S(c.name));
    EXPECT_EQ(dynamic_cast<TControl*>(master->FindComponent("dbChk_Live"))->Caption(), S(c.live));
    EXPECT_EQ(master->Caption(), S(c.caption));
    EXPECT_EQ(master->Table, c.table);
    EXPECT_EQ(master->KeyField, c.key);
  }
  // Cancel at the caution does nothing.
  screen.AnswerMessageBox(IDCANCEL);
  // The loop ended on the machine table, and this button stands for another one. The table name
  // still being WORK_MACHINE_TBL afterwards shows that Cancel left the editor's settings alone;
  // putting a different case last would change the value to expect.
  admin->btn_TblShimei->Click();
  ASSERT_EQ(TakeBoxes().size(), 1u);
  EXPECT_EQ(master->ModalRuns, runs);
  EXPECT_EQ(master->Table, "WORK_MACHINE_TBL");
}

TEST_F(AdminFormTest, TheQueryButtonsSetCaptionAndModeWithoutAsking) {
  StartProgram("nobody", {{"HANAKO", "12345"}});  // the aggregations are open to everybody
  struct Case {
    TButton* button;
    const char* caption;
    // The mode is a plain string handed to the query form, and it does not follow the button's
    // name: btn_SqlGroup sets "Machine".
    const char* mode;
  } cases[] = {
      {admin->btn_SqlPerfm, "Ovaret：クエリー操作(勤務成績集計)", "Perfm"},
      {admin->btn_SqlTotal, "Ovaret：クエリー操作(作業区分集計)", "Total"},
      {admin->btn_SqlGroup, "Ovaret：クエリー操作(機械区分集計)", "Machine"},
  };
  int runs = 0;
  for (const Case& c : cases) {
    c.button->Click();
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(query->ModalRuns, ++runs);
    EXPECT_EQ(query->Caption(), S(c.caption));
    EXPECT_EQ(query->Mode, c.mode);
  }
}

TEST_F(AdminFormTest, TheConstantTimeTakesOneTo999Minutes) {
  StartProgram("taro");
  // Reads the stored value anew on each call. No admin was registered at the start, so row 0 is
  // the seed row.
  auto storedConstTime = [this] { return Column("SELECT CONST_TIME FROM WORK_ADMIN_TBL", "CONST_TIME").at(0); };
  struct Case {
    std::optional<std::string> answer;  // nullopt: the input box is cancelled
    bool refused;
    // The refused and cancelled answers come first, while the initial 480 still stands; the
    // accepted 1 and 999 change it and therefore come last. A refused case added after them would
    // have to expect the value stored before it.
    std::string stored;                 // CONST_TIME afterwards
  } cases[] = {
      {"0", true, "480"},   {"1000", true, "480"}, {"abc", true, "480"}, {"", true, "480"},
      {"-5", true, "480"},  {std::nullopt, false, "480"}, {"1", false, "1"},  {"999", false, "999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.value_or("(cancelled)"));
    // The daily form keeps its own copy of the time. It is noted here because a refused or
    // cancelled answer must leave that copy alone as well as the table.
    const int32_t before = form->ConstTime();
    const size_t dialogs = screen.Dialogs().size();
    screen.AnswerMessageBox(IDOK);
    screen.AnswerInputQuery(c.answer);
    admin->btn_ConstTimeClick(admin->btn_ConstTime);
    ASSERT_EQ(screen.Dialogs().size(), dialogs + 1);
    EXPECT_EQ(screen.Dialogs().back().Caption, S("定時作業時間の設定"));
    EXPECT_EQ(screen.Dialogs().back().Prompt, S("分で入力。。。（但し1分以上、999分以下）"));
    std::vector<TShownMessageBox> boxes = TakeBoxes();
    // A refused value adds a warning to the caution. Cancelling the input box adds nothing: it is
    // not treated as a bad value.
    ASSERT_EQ(boxes.size(), c.refused ? 2u : 1u);
    EXPECT_EQ(AdminCaution(), boxes[0]);
    if (c.refused) {
      EXPECT_EQ(Warning("入力値不正で登録できませんでした。"), boxes[1]);
    }
    EXPECT_EQ(storedConstTime(), c.stored);
    // std::stoi is reached for accepted answers alone, so "abc" and the empty string, on which it
    // would throw, are never converted.
    EXPECT_EQ(form->ConstTime(), c.answer && !c.refused ? std::stoi(*c.answer) : before);
  }
  // The box opens on the daily form's value.
  screen.AnswerMessageBox(IDOK);
  screen.AnswerInputQuery(std::nullopt);
  admin->btn_ConstTimeClick(admin->btn_ConstTime);
  // 999 is what the last accepted case left in the daily form.
  EXPECT_EQ(screen.Dialogs().back().Value, "999");
  TakeBoxes();
}

TEST_F(AdminFormTest, TheIntegrityCheckRepairsAndReportsEachFault) {
  StartProgram("taro");
  // Reports 1 (no lines) and 2; lines 1, 2 of report 2 and 3, 4 of the missing report 9;
  // splits 1 of the missing line 50, 2 and 3 of line 1 (detail flag off), 4 of line 2 (on).
  Run("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI) VALUES ('2026-06-01', 'A')");
  Run("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI) VALUES ('2026-06-02', 'A')");
  // The ids are not given but counted up from 1 in the order of insertion, and the expected
  // messages name them. Moving or adding an insert shifts the numbers in those texts.
  Run("INSERT INTO WORK_WORK_TBL (REPORT_ID, CLASS_ID, WORK_TIME, CONC_LIVE) VALUES (2, 1, 60, False)");
  Run("INSERT INTO WORK_WORK_TBL (REPORT_ID, CLASS_ID, WORK_TIME, CONC_LIVE) VALUES (2, 2, 60, True)");
  Run("INSERT INTO WORK_WORK_TBL (REPORT_ID, CLASS_ID, WORK_TIME, CONC_LIVE) VALUES (9, 1, 60, False)");
  Run("INSERT INTO WORK_WORK_TBL (REPORT_ID, CLASS_ID, WORK_TIME, CONC_LIVE) VALUES (9, 2, 60, False)");
  Run("INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (50, 1, 10)");
  Run("INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (1, 1, 10)");
  Run("INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (1, 2, 10)");
  Run("INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (2, 1, 10)");
  std::vector<std::string> states;
  // The label changes between the boxes and is hidden at the end, so its text has to be noted at
  // the moment each box appears. Returning 0 leaves the answer to the queue, from which the
  // caution gets its IDOK. The handler writes to a local vector and is taken off before the second
  // run.
  screen.OnMessageBox = [&](const TShownMessageBox&) {
    states.push_back(admin->lbl_State->Visible() ? admin->lbl_State->Caption() : "(hidden)");
    return 0;
  };
  screen.AnswerMessageBox(IDOK);
  admin->btn_IdCheckClick(admin->btn_IdCheck);
  const std::vector<TBox> expected = {
      AdminCaution(),
      ConfirmBox("WORK_REPORT_TBL.REPORT_ID が WORK_WORK_TBL に存在するかチェックします。"),
      Warning("WORK_REPORT_TBL(ID:1) が WORK_WORK_TBL に存在しません。\r\nWORK_REPORT_TBL から 異常レコードを削除します。"),
      ConfirmBox("WORK_WORK_TBL.REPORT_ID が WORK_REPORT_TBL に存在するかチェックします。"),
      Warning("WORK_WORK_TBL(ID:3) の REPORT_ID は存在しません。\r\nWORK_WORK_TBL から 異常レコードを削除します。"),
      Warning("WORK_WORK_TBL(ID:4) の REPORT_ID は存在しません。\r\nWORK_WORK_TBL から 異常レコードを削除します。"),
      ConfirmBox("WORK_CONCRETE_TBL.WORK_ID が WORK_WORK_TBL に存在し、詳細チェックがONであるかチェックします。"),
      Warning("WORK_CONCRETE_TBL(ID:1) の WORK_ID は存在しません。\r\nWORK_CONCRETE_TBL から 異常レコードを削除します。"),
      Warning("WORK_WORK_TBL(ID:1) の 詳細チェックがOFFです。\r\n詳細チェックをONに修正します。"),
      ConfirmBox("整合性に異常がありました。何らかの問題が考えられます。"),
  };
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], boxes[i]) << i;
  // One entry for each box, in the same order. The label is visible but empty at the first notice,
  // and the notice for the next table appears before the label changes, so the fourth entry still
  // names WORK_REPORT_TBL. It is emptied before the closing box and hidden after it.
  EXPECT_EQ(states, (std::vector<std::string>{"(hidden)", "", S("WORK_REPORT_TBLチェック中"), S("WORK_REPORT_TBLチェック中"),
                                              S("WORK_WORK_TBLチェック中"), S("WORK_WORK_TBLチェック中"),
                                              S("WORK_WORK_TBLチェック中"), S("WORK_CONCRETE_TBLチェック中"),
                                              S("WORK_CONCRETE_TBLチェック中"), ""}));
  EXPECT_FALSE(admin->lbl_State->Visible());
  EXPECT_EQ(Column("SELECT REPORT_ID FROM WORK_REPORT_TBL ORDER BY REPORT_ID", "REPORT_ID"),
            (std::vector<std::string>{"2"}));
  EXPECT_EQ(Column("SELECT WORK_ID FROM WORK_WORK_TBL ORDER BY WORK_ID", "WORK_ID"),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column("SELECT WORK_ID, CONC_LIVE FROM WORK_WORK_TBL ORDER BY WORK_ID", "CONC_LIVE"),
            (std::vector<std::string>{"True", "True"}));
  EXPECT_EQ(Column("SELECT CONCRETE_ID FROM WORK_CONCRETE_TBL ORDER BY CONCRETE_ID", "CONCRETE_ID"),
            (std::vector<std::string>{"2", "3", "4"}));
  // Everything mended, a second run finds nothing.
  screen.OnMessageBox = nullptr;
  screen.AnswerMessageBox(IDOK);
  admin->btn_IdCheckClick(admin->btn_IdCheck);
  boxes = TakeBoxes();
  // The caution, the three step notices and the result, with no warning in between.
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(ConfirmBox("整合性のチェックの結果、異常はありません。"), boxes[4]);
}

// The longest step text was cut off at the label's edge.
TEST_F(AdminFormTest, TheIntegrityCheckShowsEachStepTextWhole) {
  StartProgram("taro");
  for (const char* step : {"WORK_REPORT_TBLチェック中", "WORK_WORK_TBLチェック中", "WORK_CONCRETE_TBLチェック中"}) {
    // Sets the text directly instead of running the check, so each step can be measured without
    // preparing faults. LabelCutOff returns an empty string when the whole text fits.
    admin->lbl_State->SetCaption(S(step));
    EXPECT_EQ(apptest::LabelCutOff(*admin->lbl_State), "") << step;
  }
}

TEST_F(AdminFormTest, AFailedRepairIsReportedAndTheCheckGoesOn) {
  StartProgram("taro");
  Run("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI) VALUES ('2026-06-01', 'A')");
  Run("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI) VALUES ('2026-06-02', 'A')");
  // Another user is editing report 1: its deletion fails on the record lock.
  TVARURUTable other(nullptr);
  other.SetDatabaseName("Tallybok");
  other.SetTableName("WORK_REPORT_TBL");
  other.Open();
  other.First();
  // Takes the lock on the row that First moved to, report 1, and holds it until Cancel below. The
  // check therefore runs with the row locked throughout.
  other.Edit();
  screen.AnswerMessageBox(IDOK);
  admin->btn_IdCheckClick(admin->btn_IdCheck);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_GE(boxes.size(), 5u);
  EXPECT_EQ(Warning("WORK_REPORT_TBL(ID:1) が WORK_WORK_TBL に存在しません。\r\nWORK_REPORT_TBL から 異常レコードを削除します。"),
            boxes[2]);
  // The failure comes right after the warning for report 1, and the next box is already about
  // report 2: a failed deletion is reported and the loop moves on to the next row.
  EXPECT_EQ(Warning("削除に失敗しましたがチェックを続けます。"), boxes[3]);
  EXPECT_EQ(Warning("WORK_REPORT_TBL(ID:2) が WORK_WORK_TBL に存在しません。\r\nWORK_REPORT_TBL から 異常レコードを削除します。"),
            boxes[4]);
  EXPECT_EQ(ConfirmBox("整合性に異常がありました。何らかの問題が考えられます。"), boxes.back());
  other.Cancel();
  other.Close();
  // Report 2 was deleted and the locked report 1 remains. The fault is still in the table, which
  // is why the closing box reports a problem.
  EXPECT_EQ(Column("SELECT REPORT_ID FROM WORK_REPORT_TBL", "REPORT_ID"), (std::vector<std::string>{"1"}));
}

TEST_F(AdminFormTest, TheTopLevelWindowsHideOneAnotherAndClosingEndsTheProgram) {
  StartProgram("taro");
  form->Show();
  // Forms hide one another in their paint handlers, so nothing is hidden until the waiting
  // messages are processed. Each click in this test is followed by Process for that reason.
  screen.Process();
  form->btn_AdminClick(form->btn_Admin);
  screen.Process();
  EXPECT_TRUE(admin->Visible());
  EXPECT_FALSE(form->Visible()) << "the admin menu's paint hides the daily form";
  // The job list opened from here may delete and edit charges.
  screen.AnswerMessageBox(IDOK);
  admin->btn_ProductClick(admin->btn_Product);
  screen.Process();
  EXPECT_TRUE(jobs->Visible());
  EXPECT_EQ(jobs->Caption(), S("Ovaret：工事別情報（編集可能）"));
  EXPECT_TRUE(dynamic_cast<TControl*>(jobs->FindComponent("btn_Delete"))->Visible());
  EXPECT_TRUE(dynamic_cast<TControl*>(jobs->FindComponent("btn_Charge"))->Visible());
  // Calls the paint handler directly instead of waiting for a paint message. The handler that hid
  // the daily form must hide the job list as well.
  admin->FormPaint(admin);
  EXPECT_FALSE(jobs->Visible());
  admin->btn_DailyClick(admin->btn_Daily);
  screen.Process();
  EXPECT_TRUE(form->Visible());
  EXPECT_FALSE(admin->Visible()) << "the daily form's paint hides the admin menu";
  form->btn_AdminClick(form->btn_Admin);
  screen.Process();
  ASSERT_TRUE(admin->Visible());
  admin->btn_ExitClick(admin->btn_Exit);
  screen.Process();
  // Closing the menu ends the whole program, although the daily form still exists and is merely
  // hidden.
  EXPECT_TRUE(app->Terminated());
}

// A table the daily form cannot read when it is shown (a damaged file) is reported, and the
// user can still reach the admin menu, where the repair is, and end the program: nothing of
// theirs waits there for a confirmation. The parameter: the table whose data file's header is
// overwritten.
class UnreadableTableTest : public AdminFormTest, public testing::WithParamInterface<const char*> {};

TEST_P(UnreadableTableTest, TheDailyFormReportsItAndCanStillBeLeft) {
  const std::string table = GetParam();
  StartProgram("taro");
  // The header is overwritten after the start-up, which needs the table intact, and before the
  // form is shown, so that showing it is the first thing to meet the damage.
  admintest::OverwriteHeader(dir / (table + ".dat"));
  form->Show();
  screen.Process();
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].Text.find(table), std::string::npos) << boxes[0].Text;
  form->btn_AdminClick(form->btn_Admin);
  screen.Process();
  EXPECT_TRUE(TakeBoxes().empty()) << "no confirmation is asked for";
  EXPECT_TRUE(admin->Visible());
  admin->btn_DailyClick(admin->btn_Daily);
  screen.Process();
  // The file is still damaged, and coming back to the daily form reads the tables again, so the
  // report appears once more, and once only.
  EXPECT_EQ(TakeBoxes().size(), 1u) << "the table is reported again";
  form->btn_ExitClick(form->btn_Exit);
  screen.Process();
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_TRUE(app->Terminated());
}

// The work lines are opened first; the reports' new entry is begun next; a list is opened
// after that entry was begun.
INSTANTIATE_TEST_SUITE_P(Tables, UnreadableTableTest,
                         testing::Values("WORK_WORK_TBL", "WORK_REPORT_TBL", "WORK_SHIMEI_TBL"));

TEST_F(AdminFormTest, TheChargeRegistrationAndMaintenanceButtonsAskFirst) {
  StartProgram("taro");
  screen.AnswerMessageBox(IDCANCEL);
  admin->btn_ChargeClick(admin->btn_Charge);
  // The caution was cancelled, so the charge form must not have been shown; the second press,
  // answered with IDOK, brings the count to 1.
  EXPECT_EQ(charge->ModalRuns, 0);
  screen.AnswerMessageBox(IDOK);
  admin->btn_ChargeClick(admin->btn_Charge);
  EXPECT_EQ(charge->ModalRuns, 1);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(AdminCaution(), boxes[0]);
  EXPECT_EQ(AdminCaution(), boxes[1]);
  // The registration opens in registration mode for an admin, in password mode otherwise.
  std::vector<bool> modes;
  // Assigning OnShow replaces the form's own handler, so FormShow is called from here, and before
  // the mode is read because it prepares the form. Setting the modal result ends the modal loop;
  // without it the click below would not return.
  regist->OnShow = [&](TObject* s) {
    regist->FormShow(s);
    modes.push_back(regist->RegistMode());
    regist->SetModalResult(mrCancel);
  };
  screen.AnswerMessageBox(IDOK);
  admin->btn_AdminSetClick(admin->btn_AdminSet);
  // Taking the rights away is what turns the next opening into password mode; the handler is the
  // same for both.
  admin->SetAdminButtonsEnabled(false);
  screen.AnswerMessageBox(IDOK);
  admin->btn_AdminSetClick(admin->btn_AdminSet);
  screen.AnswerMessageBox(IDCANCEL);
  admin->btn_AdminSetClick(admin->btn_AdminSet);
  // Three presses but two entries: the third was cancelled at the caution, so the form did not
  // open. All three cautions are counted below.
  EXPECT_EQ(modes, (std::vector<bool>{true, false}));
  EXPECT_EQ(TakeBoxes().size(), 3u);
}

TEST_F(AdminFormTest, TheAboutBoxIsTheSplashShownModallyAndFreedAfterwards) {
  StartProgram("taro");
  screen.Process();  // the start-up's splash is gone
  const int forms = FormCount();
  std::string shownCaption;
  bool historyShown = false;
  // The click on the about button does not return while the box is open, so the idle event inside
  // its modal loop is the way to reach it. It must be set before the click. The cast passes over
  // idle calls made while another form is active, and the texts are read before OK closes the box.
  app->OnIdle = [&](TObject*, bool&) {
    if (auto* about = dynamic_cast<TSplashForm*>(ActiveForm())) {
      shownCaption = about->lbl_Report->Caption();
      historyShown = about->mem_History->Visible();
      about->btn_OK->Click();
    }
  };
  admin->btn_AboutClick(admin->btn_About);
  // The handler refers to local variables of this test and must not outlive them.
  app->OnIdle = nullptr;
  EXPECT_EQ(shownCaption, "Ovaret");
  EXPECT_TRUE(historyShown);
  // The same number of forms as before the click shows that the box was freed and not merely
  // hidden.
  EXPECT_EQ(FormCount(), forms);
  EXPECT_TRUE(TakeBoxes().empty()) << "no confirmation";
}

}  // namespace
