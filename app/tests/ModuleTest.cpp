// The data module: table creation on a fresh folder, every query over the real engine, the
// shared routines, the master/detail filters, the cascade delete and the per-job totals.
#include "app/Module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "data/VaruruEngine.h"
#include "data/VaruruSession.h"
#include "data/VaruruTable.h"
#include "platform/classlib/AppHooks.h"
#include "platform/os/FileSystem.h"

namespace {

using apptest::ModuleTest;

const char* const kTables[] = {"WORK_SHIMEI_TBL", "WORK_STATE_TBL",    "WORK_CUSTOMER_TBL", "WORK_MACHINE_TBL",
                               "WORK_CLASS_TBL",  "WORK_PRODUCT_TBL",  "WORK_REPORT_TBL",   "WORK_WORK_TBL",
                               "WORK_CONCRETE_TBL", "WORK_CHARGE_TBL", "WORK_ADMIN_TBL"};

TEST_F(ModuleTest, AFreshFolderGetsElevenTablesWithTheirSeedRows) {
  ASSERT_TRUE(module->CreateMissingTables());
  for (const char* t : kTables) EXPECT_TRUE(os::FileExists(dir.Path() + t + ".dat")) << t;
  const std::pair<const char*, int> counts[] = {
      {"WORK_SHIMEI_TBL", 1},  {"WORK_STATE_TBL", 5},  {"WORK_CUSTOMER_TBL", 1}, {"WORK_MACHINE_TBL", 1},
      {"WORK_CLASS_TBL", 2},   {"WORK_PRODUCT_TBL", 0}, {"WORK_REPORT_TBL", 0},  {"WORK_WORK_TBL", 0},
      {"WORK_CONCRETE_TBL", 0}, {"WORK_CHARGE_TBL", 1}, {"WORK_ADMIN_TBL", 1}};
  for (auto [table, n] : counts) EXPECT_EQ(Count(table), n) << table;
  EXPECT_EQ(Column("SELECT NAME FROM WORK_SHIMEI_TBL", "NAME"),
            std::vector<std::string>{"99:\x8B@\x8A" "B\x89\xD2\x93\xAD\x8E\x9E\x8A\xD4"});  // 99:機械稼働時間
  EXPECT_EQ(Column("SELECT CONST_TIME FROM WORK_ADMIN_TBL", "CONST_TIME"), std::vector<std::string>{"480"});
  EXPECT_EQ(Column("SELECT CHARGE FROM WORK_CHARGE_TBL", "CHARGE"), std::vector<std::string>{"60"});
  EXPECT_EQ(Column("SELECT CLASS_ID FROM WORK_CLASS_TBL WHERE ADMIN = True", "CLASS_ID"),
            std::vector<std::string>{"3"});
  // The secondary index refuses a second worker of one name.
  EXPECT_ANY_THROW(Run("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES ('99:\x8B@\x8A" "B\x89\xD2\x93\xAD\x8E\x9E\x8A\xD4')"));
}

TEST_F(ModuleTest, PresentTablesAreLeftAloneAndAMissingOneIsMadeAgain) {
  ASSERT_TRUE(module->CreateMissingTables());
  Run("INSERT INTO WORK_CUSTOMER_TBL (NAME) VALUES ('A')");
  module->db_Tallybok->Close();
  ASSERT_TRUE(os::DeleteFile(dir.Path() + "WORK_STATE_TBL.dat"));
  ASSERT_TRUE(os::DeleteFile(dir.Path() + "WORK_STATE_TBL.idx"));
  ASSERT_TRUE(module->CreateMissingTables());
  EXPECT_EQ(Count("WORK_STATE_TBL"), 5);
  EXPECT_EQ(Count("WORK_CUSTOMER_TBL"), 2);
}

// A folder whose last character ends in byte 0x5C ("表" is 0x95 0x5C) has no delimiter there: a
// second start finds the tables the first one made instead of failing to make them again.
TEST_F(ModuleTest, AFolderEndingInADoubleByteCharacterKeepsItsTables) {
  const std::string folder = dir.Path() + "\x93\xFA\x95\xF1\x95\x5C";  // 日報表
  ASSERT_TRUE(os::CreateDirectory(folder));
  module->SetDatabaseDir(folder);
  ASSERT_TRUE(module->CreateMissingTables());
  Run("INSERT INTO WORK_CUSTOMER_TBL (NAME) VALUES ('A')");
  module->db_Tallybok->Close();
  EXPECT_TRUE(module->CreateMissingTables());
  EXPECT_EQ(Count("WORK_CUSTOMER_TBL"), 2);
  EXPECT_FALSE(os::FileExists(dir.Path() + "\x93\xFA\x95\xF1\x95\x5C" "WORK_CUSTOMER_TBL.dat"));
}

TEST_F(ModuleTest, AMissingFolderGivesFalse) {
  module->SetDatabaseDir(dir.Path() + "gone");
  EXPECT_FALSE(module->CreateMissingTables());
}

// Until the folder is set the database does not connect, quietly: the engine would otherwise
// work in the current folder and leave its lock file there. Once set, it opens as usual.
TEST_F(ModuleTest, TheDatabaseDoesNotConnectBeforeItsFolderIsSet) {
  ASSERT_TRUE(module->CreateMissingTables());
  module->db_Tallybok->Close();
  module->SetDatabaseDir("");
  ostest::ScratchDir start;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(start.Path());
  TVARURUTable table(nullptr);
  table.SetDatabaseName("Tallybok");
  table.SetTableName("WORK_ADMIN_TBL");
  EXPECT_THROW(table.Open(), EAbort);
  EXPECT_THROW(Count("WORK_STATE_TBL"), EAbort);
  EXPECT_FALSE(module->db_Tallybok->Connected());
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::is_empty(start.Path()));

  module->SetDatabaseDir(dir.Path());
  table.Open();
  EXPECT_EQ(table.FieldByName("CONST_TIME")->AsInteger(), 480);
}

TEST_F(ModuleTest, ATableWhoseLaterStatementFailsIsRemovedAndMadeWholeNextTime) {
  // Fail the index, then the third seed row of the state table: each time the result is
  // false, the tables before it stay, the state table's files are gone, nothing after it is
  // made; the next start makes the rest whole.
  for (const char* failing : {"CREATE UNIQUE INDEX IF NOT EXISTS \"SEC_INDEX\" ON \"WORK_STATE_TBL\"",
                              "INSERT INTO WORK_STATE_TBL VALUES (3,"}) {
    module->BeforeTableStatement = [&](const std::string& statement) {
      if (statement.starts_with(failing)) throw std::runtime_error("disk failed");
    };
    EXPECT_FALSE(module->CreateMissingTables()) << failing;
    module->db_Tallybok->Close();
    EXPECT_TRUE(os::FileExists(dir.Path() + "WORK_SHIMEI_TBL.dat"));
    EXPECT_FALSE(os::FileExists(dir.Path() + "WORK_STATE_TBL.dat"));
    EXPECT_FALSE(os::FileExists(dir.Path() + "WORK_STATE_TBL.idx"));
    EXPECT_FALSE(os::FileExists(dir.Path() + "WORK_CUSTOMER_TBL.dat"));
  }
  module->BeforeTableStatement = nullptr;
  ASSERT_TRUE(module->CreateMissingTables());
  EXPECT_EQ(Count("WORK_SHIMEI_TBL"), 1);
  EXPECT_EQ(Count("WORK_STATE_TBL"), 5);
  EXPECT_EQ(Count("WORK_ADMIN_TBL"), 1);
}

TEST_F(ModuleTest, AReadOnlyFolderFailsAtTheFirstTable) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  chmod(dir.Path().c_str(), 0555);
  const bool made = module->CreateMissingTables();
  chmod(dir.Path().c_str(), 0755);
  EXPECT_FALSE(made);
  EXPECT_FALSE(os::FileExists(dir.Path() + "WORK_SHIMEI_TBL.dat"));
}

TEST_F(ModuleTest, EveryQueryOpensOnAFreshFolder) {
  ASSERT_TRUE(module->CreateMissingTables());
  for (TVARURUQuery* q : {module->sqlMw_Master, module->sqlDw_Report, module->sqlDw_Work, module->sqlDw_Concrete,
                          module->sqlDr_Report, module->sqlDr_State, module->sqlDr_Class, module->sqlDr_Product,
                          module->sqlDr_Shimei, module->sqlPw_Product, module->sqlPr_Product, module->sqlPr_Customer,
                          module->sqlPr_Machine, module->sqlCw_Charge, module->sqlCr_Class, module->sqlPr_Class,
                          module->sqlPr_Charge}) {
    EXPECT_NO_THROW(q->Open()) << q->Name();
  }
  EXPECT_TRUE(module->sqlDw_Report->CanModify());
  EXPECT_FALSE(module->sqlDr_Report->CanModify());
  EXPECT_EQ(module->sqlDr_State->RecordCount(), 5);
  EXPECT_EQ(module->sqlCr_Class->RecordCount(), 1);
  // The text handed to the engine ends every line with CR LF.
  EXPECT_EQ(module->sqlDw_Work->SQL()->Text(), "SELECT\r\n  *\r\nFROM\r\n  WORK_WORK_TBL\r\n");
}

TEST_F(ModuleTest, ResultTablesGoToTheUsersOwnTemporaryFolder) {
  // Not the folder the program was started from, where a killed program would leave them.
  TVARURUSession* session = Engine->DefaultSession();
  ASSERT_NE(session, nullptr);
  const std::string folder = os::UserTempPath();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(session->PrivateDir(), folder);
}

TEST(ModuleRoutines, MinutesToHHMM) {
  const std::pair<int, const char*> cases[] = {{0, "00:00"}, {65, "01:05"}, {480, "08:00"}, {5999, "99:59"},
                                               {6000, "100:00"}};
  for (auto [m, text] : cases) EXPECT_EQ(TDbModule::MinutesToHHMM(m), text) << m;
}

TEST(ModuleRoutines, QuotedSQLTextMakesOneLiteral) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "'abc'"},
      {"O'Neil", "'O''Neil'"},
      {"''", "''''''"},
      {"\x83\x5C", "'\x83\x5C'"},   // a trail byte that is a backslash stays
      {"a\x83", "'a'"},             // a lead byte cut off at the end goes
      {"\x83'", "''''"},            // a lead byte before a quote goes, the quote is doubled
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(QuotedSQLText(name), quoted) << name;
}

}  // namespace

namespace {

const char kMachineWorker[] = "99:\x8B@\x8A" "B\x89\xD2\x93\xAD\x8E\x9E\x8A\xD4";  // 99:機械稼働時間

class JobTotalsTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_TRUE(module->CreateMissingTables());
    Run("INSERT INTO WORK_CLASS_TBL VALUES (4, '02:B', True, True)");
    Run("INSERT INTO WORK_PRODUCT_TBL (PRODUCT_NAME, CUSTOMER_ID, MACHINE_ID, PRODUCT_PRICE) VALUES ('J', 1, 1, 0)");
  }
  // One report of `worker` with one line of class `classId` split `minutes` onto job 1.
  void Split(const std::string& worker, int day, int classId, int minutes) {
    ++reports;
    Run("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI) VALUES ('2026-01-" + std::string(day < 10 ? "0" : "") +
        std::to_string(day) + "', " + QuotedSQLText(worker) + ")");
    Run("INSERT INTO WORK_WORK_TBL (REPORT_ID, CLASS_ID, WORK_TIME, CONC_LIVE) VALUES (" + std::to_string(reports) +
        ", " + std::to_string(classId) + ", " + std::to_string(minutes) + ", True)");
    Run("INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (" + std::to_string(reports) +
        ", 1, " + std::to_string(minutes) + ")");
  }
  TJobTotals Totals(int price) {
    Run("UPDATE WORK_PRODUCT_TBL SET PRODUCT_PRICE = " + std::to_string(price));
    module->sqlPw_Product->Close();
    module->sqlPt_Extract2->ParamByName("pAdminName")->SetAsString(kMachineWorker);
    module->sqlPt_Extract1->ParamByName("pAdminName")->SetAsString(kMachineWorker);
    TJobTotals shown;
    module->OnJobTotals = [&](const TJobTotals& t) { shown = t; };
    module->sqlPw_Product->Open();  // the first scroll computes
    return shown;
  }
  int reports = 0;
};

TEST_F(JobTotalsTest, PeopleAndMachinesCostByTheirRates) {
  Split("O'Hara", 1, 2, 100);
  Split("O'Hara", 2, 2, 20);
  Split("Bob", 3, 2, 80);
  Split(kMachineWorker, 4, 3, 30);
  Split(kMachineWorker, 5, 4, 10);
  Run("DELETE FROM WORK_CHARGE_TBL");  // no row 1: people at 60, machines at 50
  Run("INSERT INTO WORK_CHARGE_TBL VALUES (4, 70)");
  const TJobTotals t = Totals(30000);
  ASSERT_EQ(t.workers.size(), 2u);
  EXPECT_EQ(t.workers[0].name, "Bob");
  EXPECT_EQ(t.workers[0].minutes, 80);
  EXPECT_EQ(t.workers[1].name, "O'Hara");
  EXPECT_EQ(t.workers[1].minutes, 120);
  EXPECT_EQ(t.workMinutes, 200);
  EXPECT_EQ(t.workTime, "03:20");
  ASSERT_EQ(t.machines.size(), 2u);
  EXPECT_EQ(t.machines[0].name, "01:\x8B@\x8A" "B" "A");  // 01:機械A
  EXPECT_EQ(t.machines[0].minutes, 30);
  EXPECT_EQ(t.machines[1].name, "02:B");
  EXPECT_EQ(t.machines[1].minutes, 10);
  EXPECT_EQ(t.machineMinutes, 40);
  EXPECT_EQ(t.cost, 200 * 60 + 30 * 50 + 10 * 70);
  EXPECT_EQ(t.realPrice, "\\14,200");
  EXPECT_EQ(t.profitLoss, "+\\15,800");
  EXPECT_FALSE(t.loss);
  EXPECT_FALSE(module->sqlPr_Calc1->Active());  // the helpers are closed again
  EXPECT_FALSE(module->sqlPt_Extract2->FieldByName("ID")->Visible());
}

TEST_F(JobTotalsTest, PriceAgainstCost) {
  Split("A", 1, 2, 200);  // 200 * 60 = 12000
  struct Case {
    int price;
    const char* profit;
    bool loss;
  };
  const Case cases[] = {{10000, "-\\2,000", true}, {12000, "+\\0", false}, {0, kNotComputable, false}};
  for (const Case& c : cases) {
    const TJobTotals t = Totals(c.price);
    EXPECT_EQ(t.realPrice, "\\12,000") << c.price;
    EXPECT_EQ(t.profitLoss, c.profit) << c.price;
    EXPECT_EQ(t.loss, c.loss) << c.price;
  }
}

TEST_F(JobTotalsTest, AJobWithoutSplitsCannotBeComputed) {
  const TJobTotals t = Totals(5000);
  EXPECT_EQ(t.cost, 0);
  EXPECT_EQ(t.realPrice, kNotComputable);
  EXPECT_EQ(t.profitLoss, kNotComputable);
  EXPECT_EQ(t.workTime, "00:00");
}

class RecordingView : public TDailyView {
 public:
  void SetMachineMode(bool personMode) override { modes.push_back(personMode); }
  void ShowConcretePanel(bool visible) override { panels.push_back(visible); }
  std::vector<bool> modes, panels;
};

TEST_F(JobTotalsTest, DetailsFollowByFilterAndALineDeleteTakesItsSplits) {
  Split("A", 1, 2, 100);
  Run("INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (1, 2, 10)");
  Run("INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (1, 3, 10)");
  Split("B", 2, 2, 50);
  RecordingView view;
  module->SetDailyView(&view);
  module->sqlDr_Shimei->Open();
  module->sqlDw_Concrete->Open();
  module->sqlDw_Work->Open();
  module->sqlDw_Report->Open();
  module->sqlDr_Report->Open();
  EXPECT_EQ(module->sqlDw_Report->RecordCount(), 1);  // the browsed report only
  EXPECT_EQ(module->sqlDw_Work->Filter(), "REPORT_ID = 1");
  EXPECT_EQ(module->sqlDw_Concrete->RecordCount(), 3);
  ASSERT_FALSE(view.panels.empty());
  EXPECT_TRUE(view.panels.back());
  EXPECT_FALSE(view.modes.back());  // the worker list stands on "99:..." (ADMIN True): machine mode
  module->sqlDw_Work->Delete();
  EXPECT_EQ(Count("WORK_CONCRETE_TBL"), 1);
  EXPECT_EQ(Count("WORK_WORK_TBL"), 1);
  EXPECT_EQ(module->sqlDw_Report->State(), dsEdit);  // the report needs confirming again
  EXPECT_FALSE(module->db_Tallybok->InTransaction());
}

}  // namespace
