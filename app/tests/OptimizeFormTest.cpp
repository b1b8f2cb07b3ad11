/*
 * Runs the repair form over real table files in a scratch folder and checks the labels, message
 * box, button and cursor it leaves behind. RunForm shows the form, clicks its button and answers
 * the time passed on the fake clock. Tables are worked through in row order and the first failure
 * ends the run, so the tests look for finished rows above the failing one and blank rows below it.
 * The failures come from deleted files, a second process holding a table, and damaged headers.
 */
#include "app/OptimizeForm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/Module.h"
#include "app/tests/AdminFormTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "platform/gui/Cursors.h"
#include "platform/gui/Screen.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"
#include "platform/os/FileSystem.h"
#include "platform/text/Cp932.h"

namespace {

using admintest::AdminFormTest;
using dailytest::Info;
using dailytest::S;
using dailytest::Warning;

// A size as the form shows it, grouped by three digits here without the class library.
std::string SizeText(uint64_t size) {
  // Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
  // 1234,567 at index 4 and 1,234,567 at index 1. The index is signed because a size of one or two
  // digits makes it negative, which has to end the loop at once.
  std::string digits = std::to_string(size);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits + " byte";
}

class OptimizeFormTest : public AdminFormTest {
 protected:
  std::string Text(const char* prefix, int row) { return optimize->RowLabel(prefix, row)->Caption(); }
  // Reads the file as it is at the moment of the call, so a size from before the run must be
  // fetched before RunForm.
  uint64_t FileSize(const std::string& name) { return os::GetFileInfo(dir.Path() + name).value().size; }
  // Shows the form (its sizes and states emptied) and runs it; answers the fake clock's
  // milliseconds that passed.
  uint64_t RunForm() {
    // A run leaves the button disabled and its labels filled; FormShow undoes both, which lets one
    // test call RunForm several times.
    optimize->FormShow(optimize);
    const uint64_t start = screen.Milliseconds();
    optimize->btn_OptimizeClick(optimize->btn_Optimize);
    return screen.Milliseconds() - start;
  }
  // Rows from `first` on were not reached.
  void ExpectUntouchedFrom(int first) {
    // The two name columns are not checked, because they are filled whether or not a run reaches
    // the row.
    for (int row = first; row < TOptimizeForm::kRowCount; ++row) {
      for (const char* prefix : {"lbl_DAT_bSize_", "lbl_IDX_bSize_", "lbl_DAT_aSize_", "lbl_IDX_aSize_", "lbl_State_"})
        EXPECT_EQ(Text(prefix, row), "") << prefix << row;
    }
  }
};

TEST_F(OptimizeFormTest, TheFormShowsItsRowsAndTitles) {
  StartProgram("taro");
  EXPECT_EQ(optimize->Caption(), S("Ovaret：修復と最適化"));
  EXPECT_EQ(optimize->btn_Optimize->Caption(), S("修復と最適化の実行"));
  EXPECT_EQ(optimize->lbl_bTitle->Caption(), S("最適化前サイズ"));
  EXPECT_EQ(optimize->lbl_aTitle->Caption(), S("最適化後サイズ"));
  // This order fixes the row numbers the other tests use: 0 is the admin table, 1 the charges, 2
  // the classes and 7 the reports.
  const char* names[] = {"WORK_ADMIN_TBL",    "WORK_CHARGE_TBL",  "WORK_CLASS_TBL",  "WORK_CONCRETE_TBL",
                         "WORK_CUSTOMER_TBL", "WORK_MACHINE_TBL", "WORK_PRODUCT_TBL", "WORK_REPORT_TBL",
                         "WORK_SHIMEI_TBL",   "WORK_STATE_TBL",   "WORK_WORK_TBL"};
  for (int row = 0; row < TOptimizeForm::kRowCount; ++row) {
    EXPECT_EQ(Text("lbl_DAT_Name_", row), std::string(names[row]) + ".DAT");
    EXPECT_EQ(Text("lbl_IDX_Name_", row), std::string(names[row]) + ".IDX");
  }
}

TEST_F(OptimizeFormTest, ARunRepairsAndOptimisesEveryTableStepByStep) {
  StartProgram("taro");
  // 10 + i % 18 stays between 10 and 27, so the day has two digits without padding: i = 17 gives
  // 27 and i = 18 gives 10 again.
  for (int i = 0; i < 40; ++i)
    Run("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI) VALUES ('2026-06-" + std::to_string(10 + i % 18) + "', 'W" +
        std::to_string(i) + "')");
  Run("DELETE FROM WORK_REPORT_TBL WHERE REPORT_ID > 10");  // room the optimisation gives back
  const uint64_t reportsBefore = FileSize("WORK_REPORT_TBL.dat");
  // The expected minimum below is 11 tables times 8 pauses, 88 in all; any further advance of the
  // clock does not fail the test.
  const uint64_t passed = RunForm();
  // Eight label changes per table, each followed by its pause on the screen's clock.
  EXPECT_GE(passed, 11u * 8u * kStepPause);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Info("正常に処理が終了しました。"), boxes[0]);
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 10);
  EXPECT_EQ(Text("lbl_DAT_bSize_", 7), SizeText(reportsBefore));
  // The file may keep its size but must not grow.
  EXPECT_LE(FileSize("WORK_REPORT_TBL.dat"), reportsBefore);
  for (int row = 0; row < TOptimizeForm::kRowCount; ++row) {
    const std::string table = kMaintainedTables[row];
    EXPECT_EQ(Text("lbl_State_", row), S("→　最適化OK　→")) << table;
    // The files are measured after the run, so the label matches only if the form took this size
    // once the table was finished.
    EXPECT_EQ(Text("lbl_DAT_aSize_", row), SizeText(FileSize(table + ".dat"))) << table;
    EXPECT_EQ(Text("lbl_IDX_aSize_", row), SizeText(FileSize(table + ".idx"))) << table;
    EXPECT_NE(Text("lbl_IDX_bSize_", row).find(','), std::string::npos) << "above 999 bytes: grouped";
  }
  EXPECT_FALSE(optimize->btn_Optimize->Enabled()) << "until the form is shown again";
  EXPECT_EQ(Screen().Cursor(), crDefault);
  optimize->FormShow(optimize);
  EXPECT_TRUE(optimize->btn_Optimize->Enabled());
  ExpectUntouchedFrom(0);
}

// The job list, the charges and the class list were looked at and closed again before the
// admin menu opened the repair: their prepared statements must not count as another user.
TEST_F(OptimizeFormTest, TheProgramsOwnClosedListsDoNotStopTheRun) {
  StartProgram("taro");
  for (TVARURUQuery* list : {DbModule->sqlPr_Charge, DbModule->sqlPw_Product, DbModule->sqlDr_Class}) {
    list->Open();
    list->Close();
    // A precondition of the test: had closing dropped the prepared statement, the run below would
    // prove nothing about it.
    ASSERT_TRUE(list->Prepared()) << list->Name();
  }
  RunForm();
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Info("正常に処理が終了しました。"), boxes[0]) << *mbcs::Cp932ToUtf8(boxes[0].Text);
  for (int row = 0; row < TOptimizeForm::kRowCount; ++row) EXPECT_EQ(Text("lbl_State_", row), S("→　最適化OK　→"));
  // They open again as before.
  DbModule->sqlPr_Charge->Open();
  // 60 is the rate of the seed row, so the repair kept the data as well as the file.
  EXPECT_EQ(DbModule->sqlPr_Charge->FieldByName("CHARGE")->AsInteger(), 60);
  DbModule->sqlPr_Charge->Close();
}

TEST_F(OptimizeFormTest, AMissingFileStopsTheRunBeforeItsTableIsRepaired) {
  StartProgram("taro");
  // The deleted files are not put back between cases, so their order matters. The second case
  // stops at row 0, before the index still missing at row 2; the other way round, the class case
  // would already stop at row 0.
  struct Case {
    const char* file;   // deleted from the folder
    int row;
    bool dataFile;      // the data file is the missing one
    const char* message;
  } cases[] = {
      {"WORK_CLASS_TBL.idx", 2, false, "WORK_CLASS_TBL.IDXが存在しません中止します。"},
      {"WORK_ADMIN_TBL.dat", 0, true, "WORK_ADMIN_TBL.DATが存在しません中止します。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(os::DeleteFile(dir.Path() + c.file));
    RunForm();
    std::vector<TShownMessageBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Warning(c.message), boxes[0]);
    for (int row = 0; row < c.row; ++row) EXPECT_EQ(Text("lbl_State_", row), S("→　最適化OK　→"));
    EXPECT_EQ(Text(c.dataFile ? "lbl_DAT_bSize_" : "lbl_IDX_bSize_", c.row), "NotFound");
    // The data file is measured before the index is looked for, so its size is on screen even
    // though the index is missing.
    if (!c.dataFile) {
      EXPECT_EQ(Text("lbl_DAT_bSize_", c.row), SizeText(FileSize("WORK_CLASS_TBL.dat")));
    }
    EXPECT_EQ(Text("lbl_State_", c.row), "") << "not repaired";
    ExpectUntouchedFrom(c.row + 1);
    EXPECT_FALSE(optimize->btn_Optimize->Enabled());
    EXPECT_EQ(Screen().Cursor(), crDefault);
  }
}

TEST_F(OptimizeFormTest, ATableAnotherProcessHoldsOpenStopsTheRun) {
  StartProgram("taro");
  const std::string folder = dir.Path();
  // The child opens the class table through an engine of its own, reports with 1 and then blocks
  // in Receive, which keeps the table open for the whole run of the parent.
  ostest::Child holder([&](ostest::Child& self) {
    TDataEngine other;
    tablestest::StartQuickEngine(other);
    TDataSession session(&other);
    TDataCursor cursor(session.OpenDataDirectory("", folder));
    cursor.SetTableName("WORK_CLASS_TBL");
    cursor.OpenCursor();
    self.Send(1);
    self.Receive();
    cursor.CloseCursor();
  });
  // Without this wait the run could reach the class table before the child has opened it.
  ASSERT_EQ(holder.Receive(), std::optional<uint32_t>(1));
  RunForm();
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Warning("WORK_CLASS_TBLが他で開いているため処理を中止します。"), boxes[0]);
  EXPECT_EQ(Text("lbl_State_", 1), S("→　最適化OK　→"));
  // The size before the run is filled in although the table could not be taken; only the size
  // after it stays empty.
  EXPECT_EQ(Text("lbl_DAT_bSize_", 2), SizeText(FileSize("WORK_CLASS_TBL.dat")));
  EXPECT_EQ(Text("lbl_State_", 2), S("→　処理中止"));
  EXPECT_EQ(Text("lbl_DAT_aSize_", 2), "");
  ExpectUntouchedFrom(3);
  holder.Send(0);
  // Waiting for the child to end makes sure the table is released before the second run starts.
  EXPECT_EQ(holder.Wait(), 0);
  // Once the other process let go, the run goes through.
  RunForm();
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Info("正常に処理が終了しました。"), boxes[0]);
}

TEST_F(OptimizeFormTest, AnUnreadableTableStopsTheRunWithItsKindOfError) {
  StartProgram("taro");
  // The damage adds up: the second case cuts a file whose header was already overwritten, and the
  // structure error is then the one reported. Swapping the cases would change what each of them
  // tests.
  struct Case {
    const char* why;
    std::function<void(const std::string& path)> damage;  // of WORK_CHARGE_TBL.dat, added to the last
    const char* message;
  } cases[] = {
      {"the header is not this engine's", admintest::OverwriteHeader,
       "WORK_CHARGE_TBLの原因不明エラーのため処理を中止します。"},
      {"the file ends inside its header",
       [](const std::string& path) { std::filesystem::resize_file(path, 100); },
       "WORK_CHARGE_TBLの構造エラーのため処理を中止します。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    c.damage(dir / "WORK_CHARGE_TBL.dat");
    RunForm();
    std::vector<TShownMessageBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Warning(c.message), boxes[0]) << *mbcs::Cp932ToUtf8(boxes[0].Text);
    // The admin table in row 0 is repaired again in each case, since a run starts from the first
    // row.
    EXPECT_EQ(Text("lbl_State_", 0), S("→　最適化OK　→"));
    EXPECT_EQ(Text("lbl_State_", 1), S("→　処理中止"));
    EXPECT_EQ(Text("lbl_DAT_aSize_", 1), "");
    ExpectUntouchedFrom(2);
  }
}

}  // namespace
