// The master form: its configuration per table, the worker rename that rewrites the reports with
// the worker row (both or neither), the question cancelled, the machine-flag checks and the
// references that refuse a delete.
#include "app/MasterForm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/ProductFormTestSupport.h"
#include "controls/DBCtrlsEx.h"
#include "data/VaruruQuery.h"
#include "data/VaruruTable.h"
#include "engine/core/EngineErrors.h"
#include "platform/classlib/AppHooks.h"
#include "platform/classlib/StringList.h"
#include "platform/gui/DBCtrls.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"

namespace {

using dailytest::Caution;
using dailytest::S;
using dailytest::TBox;
using dailytest::Warning;
using formstest::kMachineWorker;

// Drives one master form as a user would, through the module query that the form shares for all
// its tables. A test opens the form on a table, moves to a row, changes a field and posts; the
// post is what sets off the form's checks, questions and rewriting of reports. The outcome is then
// read from three sides: the boxes shown, the state of the query, and the stored rows fetched by
// separate SQL. Open has to come before GoTo or Rename, and an answer to a box has to be set
// before the call that shows it.
class MasterFormTest : public formstest::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    masters = Make(MasterForm, "TMasterForm");
  }
  // Boxes that appear while the form opens are thrown away, so that a later ExpectBoxes sees only
  // what the test itself caused.
  void Open(const std::string& table) {
    ASSERT_TRUE(masters->ConfigureFor(table));
    masters->Show();
    TakeBoxes();
  }
  TVARURUQuery* Query() { return DbModule->sqlMw_Master; }
  // A failed assertion ends only this helper, not the calling test, which would go on with
  // whatever row is current; the name in the message tells which row was not found.
  void GoTo(const std::string& name) { ASSERT_TRUE(Query()->Locate("NAME", Variant(name), {})) << name; }
  // Stops short of posting: the edit stays pending so that the test can set an answer first and
  // then watch the Post itself.
  void Rename(const std::string& from, const std::string& to) {
    GoTo(from);
    Query()->Edit();
    Query()->FieldByName("NAME")->SetAsString(to);
  }
  // Ordered by REPORT_ID, which follows the order of insertion, so each position in the result
  // belongs to the test's first, second or third report, whatever name it carries now.
  std::vector<std::string> ReportNames() {
    return Column("SELECT REPORT_ID, SHIMEI FROM WORK_REPORT_TBL ORDER BY REPORT_ID", "SHIMEI");
  }
  std::vector<std::string> WorkerNames() { return Column("SELECT NAME FROM WORK_SHIMEI_TBL ORDER BY NAME", "NAME"); }
  TMasterForm* masters = nullptr;
  // Asked before any report is rewritten; a rename that succeeds shows renameDone after it, so the
  // pair in this order stands for a complete run.
  const TBox renameQuestion = Question(
      "WORK_REPORT_TBLのデータ更新も必要となります。\r\nWORK_REPORT_TBLが開いていないことを確認ください。\r\n"
      "データ更新を実行しても良いですか？");
  const TBox renameDone{S("正常に更新が終了しました。"), S("確認"), MB_OK | MB_ICONINFORMATION};
};

TEST_F(MasterFormTest, EachTableHasItsQueryCaptionsAndKey) {
  struct Case {
    const char* table;
    const char* sql;
    const char* name;
    const char* live;
    const char* caption;
    bool admin;
  };
  const Case cases[] = {
      {"WORK_SHIMEI_TBL", "SELECT * FROM WORK_SHIMEI_TBL ORDER BY NAME", "シメイ（NAME）", "←在職中：チェック",
       "Ovaret：氏名テーブル編集", false},
      {"WORK_CLASS_TBL", "SELECT * FROM WORK_CLASS_TBL ORDER BY NAME", "作業区分名（NAME）", "←現行作業：チェック",
       "Ovaret：作業区分テーブル編集", true},
      {"WORK_CUSTOMER_TBL", "SELECT * FROM WORK_CUSTOMER_TBL ORDER BY NAME", "客先名（NAME）", "←現行客先：チェック",
       "Ovaret：客先名テーブル編集", false},
      {"WORK_MACHINE_TBL", "SELECT * FROM WORK_MACHINE_TBL ORDER BY NAME", "機種名（NAME）", "←現行機種：チェック",
       "Ovaret：機種名テーブル編集", false},
  };
  // One form serves all four tables in turn, so each pass also shows that nothing of the previous
  // table's setup remains, such as the ADMIN box that only the class table shows.
  for (const Case& c : cases) {
    Open(c.table);
    EXPECT_EQ(Query()->SQL()->Strings(0), c.sql);
    EXPECT_EQ(masters->lbl_Name->Caption(), S(c.name));
    EXPECT_EQ(masters->dbChk_Live->Caption(), S(c.live));
    EXPECT_EQ(masters->Caption(), S(c.caption));
    EXPECT_EQ(masters->dbChk_Admin->Visible(), c.admin) << c.table;
    EXPECT_EQ(Query()->FieldByName("ADMIN")->Visible(), c.admin) << c.table;
    EXPECT_EQ(masters->lbl_RecCount->Caption(), "1 / " + std::to_string(Query()->RecordCount()));
    masters->Hide();
    // Hiding the form closes the query, which leaves it free to take the next table's statement.
    EXPECT_FALSE(Query()->Active());
  }
  // A table that is not among the four is refused by the return value, not by an exception.
  EXPECT_FALSE(masters->ConfigureFor("WORK_REPORT_TBL"));
  // The admin menu sets these two texts through their names.
  EXPECT_EQ(masters->FindComponent("lbl_Name"), masters->lbl_Name);
  EXPECT_EQ(masters->FindComponent("dbChk_Live"), masters->dbChk_Live);
  EXPECT_EQ(masters->lbl_Notice->Caption(), "Max = 20Byte");
  EXPECT_EQ(masters->dbChk_Admin->Caption(), S("← 機械稼働時間集計用データはON"));
  EXPECT_EQ(masters->btn_Delete->Caption(), S("表示データ削除"));
}

TEST_F(MasterFormTest, AWorkerWithoutReportsIsRenamedWithoutAQuestion) {
  Open("WORK_SHIMEI_TBL");
  Rename(dailytest::kWorkerA, "01:AA");
  // Deleting is blocked while an edit is pending and allowed again once the post is through.
  EXPECT_FALSE(masters->btn_Delete->Enabled());
  Query()->Post();
  ExpectBoxes({});
  // The remembered old name moves on to the posted one, so a second rename would look for reports
  // under 01:AA and not under 01:A.
  EXPECT_EQ(masters->OldName(), "01:AA");
  EXPECT_TRUE(masters->btn_Delete->Enabled());
  EXPECT_EQ(WorkerNames(), (std::vector<std::string>{"01:AA", "02:B", "03:O'Neil", kMachineWorker}));
}

TEST_F(MasterFormTest, ARenameRewritesEveryReportOfTheWorkerWithTheRow) {
  Report(dailytest::kWorkerQuote, "2026-06-01");
  Report(dailytest::kWorkerB, "2026-06-01");
  Report(dailytest::kWorkerQuote, "2026-06-02");
  Open("WORK_SHIMEI_TBL");
  // Both the old and the new name hold a quote, so any SQL literal made from either must double
  // it. The report of 02:B between the two others shows that only this worker's reports change.
  Rename(dailytest::kWorkerQuote, "03:O'Hara");
  Query()->Post();
  ExpectBoxes({renameQuestion, renameDone});
  EXPECT_EQ(ReportNames(), (std::vector<std::string>{"03:O'Hara", "02:B", "03:O'Hara"}));
  EXPECT_EQ(WorkerNames(), (std::vector<std::string>{"01:A", "02:B", "03:O'Hara", kMachineWorker}));
  EXPECT_EQ(masters->OldName(), "03:O'Hara");
  EXPECT_FALSE(DbModule->db_Tallybok->InTransaction());
}

TEST_F(MasterFormTest, CancellingTheQuestionLeavesTheEditPending) {
  Report(dailytest::kWorkerA, "2026-06-01");
  Open("WORK_SHIMEI_TBL");
  Rename(dailytest::kWorkerA, "01:Z");
  screen.AnswerMessageBox(IDCANCEL);
  // EAbort is the silent exception: it stops the post without an error box of its own, so the
  // question is the only box expected.
  EXPECT_THROW(Query()->Post(), EAbort);
  ExpectBoxes({renameQuestion});
  EXPECT_EQ(Query()->State(), dsEdit);
  EXPECT_EQ(ReportNames(), (std::vector<std::string>{dailytest::kWorkerA}));
  EXPECT_FALSE(DbModule->db_Tallybok->InTransaction());
  // Starts as true so that the false expected below can only come from the form's handler, which
  // refuses to close over the pending edit.
  bool canClose = true;
  masters->FormCloseQuery(masters, canClose);
  EXPECT_FALSE(canClose);
  ExpectBoxes({Caution("編集中のデータがあります")});
  Query()->Cancel();
  EXPECT_EQ(WorkerNames(), (std::vector<std::string>{"01:A", "02:B", "03:O'Neil", kMachineWorker}));
}

TEST_F(MasterFormTest, ANameAnotherWorkerHoldsIsRefusedBeforeAnyReportIsTouched) {
  Report(dailytest::kWorkerA, "2026-06-01");
  Open("WORK_SHIMEI_TBL");
  // The key violation the post itself gives for the name.
  uint16_t postCode = 0;
  // Plain SQL provokes the violation first, giving the code to expect; the form's own check in
  // advance must raise the same one, so callers cannot tell the two apart.
  try {
    Run("UPDATE WORK_SHIMEI_TBL SET NAME = '02:B' WHERE NAME = '01:A'");
  } catch (const EVARURUEngineError& e) {
    postCode = e.ErrorCode;
  }
  ASSERT_EQ(postCode, VARURU_KEYVIOL);
  Rename(dailytest::kWorkerA, dailytest::kWorkerB);
  try {
    Query()->Post();
    ADD_FAILURE() << "posted";
  } catch (const EVARURUEngineError& e) {
    EXPECT_EQ(e.ErrorCode, VARURU_KEYVIOL);
  }
  // No box at all means the name was checked before the question, and so before any report could
  // be rewritten.
  ExpectBoxes({});
  EXPECT_EQ(Query()->State(), dsEdit);
  EXPECT_EQ(ReportNames(), (std::vector<std::string>{dailytest::kWorkerA}));
  EXPECT_FALSE(DbModule->db_Tallybok->InTransaction());
}

TEST_F(MasterFormTest, AFailedPostOfTheWorkerRowTakesTheRewrittenReportsBack) {
  Report(dailytest::kWorkerA, "2026-06-01");
  Report(dailytest::kWorkerA, "2026-06-02");
  Open("WORK_SHIMEI_TBL");
  Rename(dailytest::kWorkerA, "01:Z");
  // Another user takes the new name while the question is up: the reports are rewritten, then
  // the worker row's post meets the name and fails.
  bool taken = false;
  // The hook runs while the question is open, after the form's check of the name has passed. The
  // flag limits the insert to the first box, since a second insert of 01:Z would itself break the
  // key; IDOK lets the rename go on.
  screen.OnMessageBox = [this, &taken](const TShownMessageBox&) {
    if (!taken) Run("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES ('01:Z')");
    taken = true;
    return IDOK;
  };
  try {
    Query()->Post();
    ADD_FAILURE() << "posted";
  } catch (const EVARURUEngineError& e) {
    EXPECT_EQ(e.ErrorCode, VARURU_KEYVIOL);
  }
  // The hook refers to a local variable and answers every box, so it is removed before the next
  // post.
  screen.OnMessageBox = nullptr;
  ExpectBoxes({renameQuestion});
  EXPECT_EQ(Query()->State(), dsEdit);
  EXPECT_FALSE(DbModule->db_Tallybok->InTransaction());
  EXPECT_EQ(ReportNames(), (std::vector<std::string>{dailytest::kWorkerA, dailytest::kWorkerA}));
  // 01:Z is still there after the rollback, so the insert made during the question was not part of
  // the transaction: that begins only after the answer.
  EXPECT_EQ(WorkerNames(), (std::vector<std::string>{"01:A", "01:Z", "02:B", "03:O'Neil", kMachineWorker}));
  // With the other worker gone the same rename goes through whole.
  Run("DELETE FROM WORK_SHIMEI_TBL WHERE NAME = '01:Z'");
  // The failed post left the query in edit with 01:Z in NAME, so posting again is enough and asks
  // the question anew.
  Query()->Post();
  ExpectBoxes({renameQuestion, renameDone});
  EXPECT_EQ(ReportNames(), (std::vector<std::string>{"01:Z", "01:Z"}));
}

TEST_F(MasterFormTest, AMachineClassStaysOneWhileMachineDataUsesIt) {
  Run("INSERT INTO WORK_CLASS_TBL VALUES (4, '02:M', True, True)");
  Run("INSERT INTO WORK_CLASS_TBL VALUES (5, '03:N', True, True)");
  Run("INSERT INTO WORK_CHARGE_TBL VALUES (4, 70)");
  // The pseudo-worker's name with a quote: the query must still read it as one literal.
  Run("UPDATE WORK_SHIMEI_TBL SET NAME = '99:M''s' WHERE ADMIN = True");
  // The machine class counts as used because this report belongs to the pseudo-worker; the check
  // looks for the class and that worker's name together.
  Line(Report("99:M's", "2026-06-01"), dailytest::kClassMachine, 60);
  Open("WORK_CLASS_TBL");
  struct Case {
    const char* name;
    const char* refusal;  // nullptr: the flag goes off
  };
  // Each class is held by a different thing: the first by a report line, 02:M by its charge row,
  // 03:N by nothing. The first name is split in two literals because B and A are hex digits and
  // would otherwise be read as part of the \x8A escape.
  const Case cases[] = {
      {"01:\x8B@\x8A" "BA", "日報で機械集計用データとして使っているためON変更できません。"},
      {"02:M", "機械稼働チャージにデータを使っているためON変更できません。"},
      {"03:N", nullptr},
  };
  for (const Case& c : cases) {
    GoTo(c.name);
    Query()->Edit();
    Query()->FieldByName("ADMIN")->SetAsBoolean(false);
    if (c.refusal != nullptr) {
      EXPECT_THROW(Query()->Post(), EAbort) << c.name;
      ExpectBoxes({Caution(c.refusal)});
      // Unlike a cancelled rename, a refused flag change drops the whole edit: the query is back
      // in browse and ADMIN reads True again.
      EXPECT_EQ(Query()->State(), dsBrowse);
      EXPECT_TRUE(Query()->FieldByName("ADMIN")->AsBoolean());
    } else {
      Query()->Post();
      ExpectBoxes({});
      EXPECT_FALSE(Query()->FieldByName("ADMIN")->AsBoolean());
    }
  }
  // A new class is never checked.
  Query()->Append();
  Query()->FieldByName("NAME")->SetAsString("04:P");
  Query()->FieldByName("ADMIN")->SetAsBoolean(false);
  Query()->Post();
  ExpectBoxes({});
  // Pins the text of the query: the name a'b becomes the literal 'a''b', while the class number
  // goes in without quotes.
  EXPECT_EQ(MachineClassUseSQL("a'b", 3),
            "SELECT WORK_WORK_TBL.CLASS_ID, WORK_REPORT_TBL.SHIMEI FROM WORK_WORK_TBL INNER JOIN WORK_REPORT_TBL ON "
            "(WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID) WHERE (WORK_REPORT_TBL.SHIMEI = 'a''b') AND "
            "(WORK_WORK_TBL.CLASS_ID = 3)");
}

TEST_F(MasterFormTest, ARowOtherTablesReferToCannotBeDeleted) {
  Line(Report(dailytest::kWorkerA, "2026-06-01"), dailytest::kClassOther, 60);
  Run("INSERT INTO WORK_CLASS_TBL VALUES (4, '02:M', True, True)");
  Run("INSERT INTO WORK_CHARGE_TBL VALUES (4, 70)");
  Run("INSERT INTO WORK_CUSTOMER_TBL (NAME) VALUES ('C2')");
  Run("INSERT INTO WORK_MACHINE_TBL (NAME) VALUES ('M2')");
  // The product is switched off as well, which shows that a product no longer live still protects
  // its customer and machine.
  Run("UPDATE WORK_PRODUCT_TBL SET PRODUCT_LIVE = False, CUSTOMER_ID = 2, MACHINE_ID = 2 WHERE PRODUCT_NAME = 'JOB3'");
  struct Case {
    const char* table;
    std::string row;
    const char* referrer;  // nullptr: the delete is asked for
  };
  // 02:B has no report, so it is the one row here that may go; the others are each named by the
  // table that must appear in the refusal.
  const std::vector<Case> cases = {
      {"WORK_SHIMEI_TBL", dailytest::kWorkerA, "WORK_REPORT_TBL"},
      {"WORK_SHIMEI_TBL", dailytest::kWorkerB, nullptr},
      {"WORK_CLASS_TBL", S("99:その他"), "WORK_WORK_TBL"},
      {"WORK_CLASS_TBL", "02:M", "WORK_CHARGE_TBL"},
      {"WORK_CUSTOMER_TBL", "C2", "WORK_PRODUCT_TBL"},
      {"WORK_MACHINE_TBL", "M2", "WORK_PRODUCT_TBL"},
  };
  for (const Case& c : cases) {
    Open(c.table);
    GoTo(c.row);
    const int before = Count(c.table);
    // The cancel serves one box only. For a free row the first click is therefore declined and the
    // second, with the default answer, deletes; that is why the count drops by exactly one.
    screen.AnswerMessageBox(IDCANCEL);
    masters->btn_DeleteClick(masters->btn_Delete);
    if (c.referrer != nullptr) {
      ExpectBoxes({Caution(("データは " + std::string(c.referrer) + " で使われている為削除できません").c_str())});
    } else {
      ExpectBoxes({Question("表示中のデータを削除しますか？")});
      masters->btn_DeleteClick(masters->btn_Delete);
      ExpectBoxes({Question("表示中のデータを削除しますか？")});
    }
    EXPECT_EQ(Count(c.table), c.referrer != nullptr ? before : before - 1) << c.table << " " << c.row;
    masters->Hide();
  }
  Open("WORK_SHIMEI_TBL");
  GoTo(kMachineWorker);
  // This test makes no report for the machine worker, yet the delete is refused: the row is
  // protected for itself, with its own message.
  masters->btn_DeleteClick(masters->btn_Delete);
  ExpectBoxes({Caution("機械集計用データは削除できません。")});
  // Of the four workers 01:A, 02:B, 03:O'Neil and the machine worker, only 02:B was deleted above.
  EXPECT_EQ(Count("WORK_SHIMEI_TBL"), 3);
}

}  // namespace
