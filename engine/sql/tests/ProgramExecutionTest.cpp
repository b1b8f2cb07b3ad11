// The work-report program's own statements run on a fresh folder: its eleven tables with their
// indexes and seed rows, then every query it sends, with date parameters as "yyyy-mm-dd"
// texts. Queries that ask for a live result come out live and their edits reach the table;
// the others take edits that reach no table.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/ProgramStatements.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/sql/tests/SqlTestSupport.h"
#include "engine/tables/DataCursor.h"

namespace {

using sqltest::TParam;
using TRows = std::vector<std::string>;

// Fixture whose SetUp runs before each test, so edits made by one test are rebuilt away before the
// next. Expected rows in the tests below are worked out from the rows inserted here.
class ProgramExecutionTest : public sqltest::SqlExecTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because CreateSchema and Script already execute statements.
    SqlExecTest::SetUp();
    // The seed rows take the low keys, so the rows below continue after them: person 1 is the
    // seeded machine entry, and Sato and Ito become 2 and 3. Texts with Japanese characters pass
    // through Cp932, since the engine holds them as code page 932 bytes.
    CreateSchema();
    // A month of work: two people and the machine, two products.
    Script({
        "INSERT INTO WORK_SHIMEI_TBL VALUES (2, 'Sato', True, False)",
        "INSERT INTO WORK_SHIMEI_TBL VALUES (3, 'Ito', True, False)",
        "INSERT INTO WORK_REPORT_TBL VALUES (1, '2024-05-01', 'Sato', NULL, 30)",
        "INSERT INTO WORK_REPORT_TBL VALUES (2, '2024-05-02', 'Ito', 2, 0)",
        Cp932("INSERT INTO WORK_REPORT_TBL VALUES (3, '2024-05-02', '99:機械稼働時間', NULL, 120)"),
        "INSERT INTO WORK_REPORT_TBL VALUES (4, '2024-06-10', 'Sato', 4, 15)",
        "INSERT INTO WORK_WORK_TBL VALUES (1, 1, 3, 60, False)",
        "INSERT INTO WORK_WORK_TBL VALUES (2, 2, 2, 30, False)",
        "INSERT INTO WORK_WORK_TBL VALUES (3, 3, 3, 90, False)",
        "INSERT INTO WORK_WORK_TBL VALUES (4, 4, 2, 45, False)",
        "INSERT INTO WORK_PRODUCT_TBL VALUES (1, 'P1', 1, True, 1, '2024-05-20', 100, 'note')",
        "INSERT INTO WORK_PRODUCT_TBL VALUES (2, 'P2', 1, False, 1, NULL, 0, NULL)",
        "INSERT INTO WORK_CONCRETE_TBL VALUES (1, 1, 1, 20)",
        "INSERT INTO WORK_CONCRETE_TBL VALUES (2, 2, 1, 10)",
        "INSERT INTO WORK_CONCRETE_TBL VALUES (3, 3, 1, 40)",
        "INSERT INTO WORK_CONCRETE_TBL VALUES (4, 4, 2, 5)",
    });
  }

  // The order matters: indexes need their tables, and the seed rows go in last, when the unique
  // indexes already watch over them.
  void CreateSchema() {
    for (const TProgramStatement& s : kCreateTableStatements) Script({s.Text});
    for (const TProgramStatement& s : kCreateIndexStatements) Script({s.Text});
    for (const TProgramStatement& s : kSeedInserts) Script({s.Text});
  }

  // Every row of the table, in its primary order.
  TRows Table(const std::string& name) { return Rows("SELECT * FROM " + name); }

  // Executes one statement and returns its rows as UTF-8 texts, with columns parted by "|". The
  // live argument is only a request; wasLive receives what the engine really gave. It is not
  // written when execution throws, so the caller must set it beforehand.
  TRows Run(const TProgramStatement& s, const std::vector<TParam>& params, bool live, bool* wasLive = nullptr) {
    try {
      auto statement = Exec(s.Text, params, live);
      if (wasLive) *wasLive = statement->LiveResult;
      // The select list gives the column count. It is read after execution, when a "*" must
      // already stand for one item per column, or the expected rows of SELECT * would be cut
      // short.
      TRows rows = sqltest::CursorRows(*statement->GetResultCursor(),
                                       static_cast<uint16_t>(statement->Query->SelectList.size()));
      for (std::string& r : rows) r = Utf8(r);
      return rows;
    } catch (const EVARURUEngineError& e) {
      // ADD_FAILURE does not stop the test, so a loop over many statements reports every one that
      // fails, by name.
      ADD_FAILURE() << s.Name << ": " << e.ErrorCode << " " << e.Message;
      return {};
    }
  }
};

TEST_F(ProgramExecutionTest, SchemaAndSeedRows) {
  EXPECT_EQ(Table("WORK_STATE_TBL").size(), 5u);
  EXPECT_EQ(Utf8(Table("WORK_CLASS_TBL")[1]), "3|01:機械A|True|True");
  EXPECT_EQ(Table("WORK_CHARGE_TBL"), (TRows{"1|60"}));
  EXPECT_EQ(Table("WORK_ADMIN_TBL"), (TRows{"1|???|480|NULL|NULL|NULL"}));
  // The index statements carry IF NOT EXISTS: running them again changes nothing.
  const TRows before = Table("WORK_SHIMEI_TBL");
  for (const TProgramStatement& s : kCreateIndexStatements) Script({s.Text});
  EXPECT_EQ(Table("WORK_SHIMEI_TBL"), before);
  // A unique index holds: a second name of the same text is refused.
  EXPECT_EQ(Error("INSERT INTO WORK_SHIMEI_TBL VALUES (9, 'Sato', True, False)").substr(0, 5), "9729:");
}

TEST_F(ProgramExecutionTest, ModuleQueries) {
  // Queries missing from this map are still run and checked for liveness. In sqlDr_Report, report
  // 3 comes before report 2: both are of 2024-05-02, and "99:..." sorts before "Ito".
  const std::map<std::string, TRows> expected = {
      {"sqlMw_Master", {"1|99:機械稼働時間|True|True", "2|Sato|True|False", "3|Ito|True|False"}},
      {"sqlDw_Report",
       {"1|2024-05-01|Sato|NULL|30", "2|2024-05-02|Ito|2|0", "3|2024-05-02|99:機械稼働時間|NULL|120",
        "4|2024-06-10|Sato|4|15"}},
      {"sqlDr_Report",
       {"1|2024-05-01|Sato|NULL|30", "3|2024-05-02|99:機械稼働時間|NULL|120", "2|2024-05-02|Ito|2|0",
        "4|2024-06-10|Sato|4|15"}},
      {"sqlDr_State", {"代休|True|False", "休日出勤|True|True", "早退|True|False", "欠勤|True|False", "遅刻|True|False"}},
      {"sqlDr_Product", {"1|P1|True|note|その他", "2|P2|False|NULL|その他"}},
      {"sqlCr_Class", {"3|01:機械A|True|True"}},
      {"sqlCw_Charge", {"1|60"}},
  };
  for (const TProgramStatement& s : kModuleQueries) {
    const std::string name = s.Name;
    std::vector<TParam> params;
    // The markers are filled in order: the product key first, then the name that sqlPt_Extract1
    // excludes and the other two look for.
    if (name == "sqlPt_Extract1" || name == "sqlPt_Extract2" || name == "sqlPr_Calc2")
      params = {int32_t{1}, name == "sqlPt_Extract1" ? std::string("Ito") : std::string("Sato")};
    if (name == "sqlPr_Calc1") params = {int32_t{1}};
    bool live = false;
    const TRows rows = Run(s, params, true, &live);
    // The data module's single-table queries are edited in place; joins and groups are not.
    const bool single = name.rfind("sqlPt", 0) != 0 && name.rfind("sqlPr_Calc", 0) != 0 && name != "sqlDr_Product";
    // rfind(prefix, 0) matches only at the start of the name, so "single" is false for the sqlPt
    // and sqlPr_Calc queries and for sqlDr_Product, which all join tables.
    EXPECT_EQ(live, single) << name;
    const auto it = expected.find(name);
    if (it == expected.end()) continue;
    // For the states only the number of rows is held; the order listed above is not compared.
    if (name == "sqlDr_State") {
      EXPECT_EQ(rows.size(), 5u);
      continue;
    }
    EXPECT_EQ(rows, it->second) << name;
  }
  // Product 1 has concrete rows 1 to 3, which lead through work rows 1 to 3 to the reports of Sato
  // (30), Ito (0) and the machine (120). Leaving out Ito gives the two rows of sqlPt_Extract1.
  // sqlPr_Calc1 lists the concrete times 20, 10 and 40, and sqlPr_Calc2 keeps Sato's 20 under
  // class 3.
  const std::map<std::string, TRows> withParams = {
      {"sqlPt_Extract1", {"99:機械稼働時間|120", "Sato|30"}},
      {"sqlPt_Extract2", {"3|Sato|30"}},
      {"sqlPr_Calc1", {"Sato|20", "Ito|10", "99:機械稼働時間|40"}},
      {"sqlPr_Calc2", {"3|20"}},
  };
  for (const TProgramStatement& s : kModuleQueries) {
    const auto it = withParams.find(s.Name);
    if (it == withParams.end()) continue;
    const std::string name = s.Name;
    std::vector<TParam> params = {int32_t{1}};
    if (name != "sqlPr_Calc1") params.push_back(name == "sqlPt_Extract1" ? std::string("Ito") : std::string("Sato"));
    // This pass asks for no live result, so the same queries are also covered on the plain path.
    EXPECT_EQ(Run(s, params, false), it->second) << name;
  }
}

TEST_F(ProgramExecutionTest, FormQueries) {
  // The range leaves out report 4 of 2024-06-10. That is why Sato counts 0 states in
  // Query.Perfm.Extract: his May report has a NULL state, which COUNT skips, while Ito's state 2
  // counts as 1.
  const std::vector<TParam> may = {std::string("2024-05-01"), std::string("2024-05-31")};
  const std::map<std::string, TRows> expected = {
      {"Daily.SearchDate",
       {"1|2024-05-01|Sato|NULL|30", "3|2024-05-02|99:機械稼働時間|NULL|120", "2|2024-05-02|Ito|2|0",
        "4|2024-06-10|Sato|4|15"}},
      {"Daily.SearchWorker", {"3|2024-05-02|99:機械稼働時間|NULL|120"}},
      {"Daily.SearchDateWorker", {}},
      {"Product.Current", {"1|P1|1|True|1|2024-05-20|100|note"}},
      {"Product.Finished", {"2|P2|1|False|1|NULL|0|NULL"}},
      {"Product.FinishedSearched", {}},
      {"Master.ClassUsedByMachine", {"3|99:機械稼働時間"}},
      {"Master.ClassCharged", {}},
      {"Query.Perfm.Calc1", {"Sato|NULL", "Ito|2"}},
      {"Query.Perfm.Calc2", {"Sato|30", "Ito|0"}},
      {"Query.Perfm.Extract", {"Ito|Ito|1|1|1", "Sato|Sato|0|0|0"}},
      {"Query.Total.Calc1", {"3", "2"}},
      {"Query.Total.Calc2", {"60|3|Sato", "30|2|Ito"}},
      {"Query.Total.Extract", {"Ito|Ito|Ito|Ito|Ito", "Sato|Sato|Sato|Sato|Sato"}},
      {"Query.Total.ExtractNoClass", {"Ito|Ito", "Sato|Sato"}},
      {"Query.Machine.Calc1", {"3"}},
      {"Query.Machine.Calc2", {"90|3|99:機械稼働時間"}},
      {"Query.Machine.Extract", {"99:機械稼働時間|99:機械稼働時間|99:機械稼働時間"}},
  };
  for (const TProgramStatement& s : kFormQueries) {
    const std::string name = s.Name;
    // The "Query." texts carry two date markers, except Query.Classes, which has none and so gets
    // no parameters.
    const bool dated = name.rfind("Query.", 0) == 0 && name != "Query.Classes";
    const TRows rows = Run(s, dated ? may : std::vector<TParam>{}, true);
    const auto it = expected.find(name);
    // A query without expected rows must still execute, because Run reports an engine error as a
    // failure.
    if (it != expected.end()) {
      EXPECT_EQ(rows, it->second) << name;
    }
  }
}

TEST_F(ProgramExecutionTest, LiveEditsReachTheTableAndCannedEditsDoNot) {
  // Overwrites one field of the cursor's first record. Field numbers count from 1, and which
  // record is first depends on the query's ORDER BY.
  auto edit = [](TDataCursor& c, uint16_t field, const std::string& text) {
    std::vector<uint8_t> record(c.GetRecordSize());
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    ASSERT_EQ(c.GetCurrentRecord(record.data(), true), 0);
    // The buffer is zeroed and longer than the text, so the copied text ends in a zero byte.
    std::vector<uint8_t> value(600, 0);
    std::copy(text.begin(), text.end(), value.begin());
    c.SetFieldValue(field, record.data(), value.data());
    c.ModifyRecord(record.data());
  };
  {
    // The daily form edits its past reports through sqlDr_Report.
    auto live = Exec(kModuleQueries[4].Text, {}, true);
    // Entry 4 is sqlDr_Report, sorted by date and name, so its first record is report 1. Field 3
    // is SHIMEI.
    ASSERT_TRUE(live->LiveResult);
    edit(*live->GetResultCursor(), 3, "Kato");
  }
  EXPECT_EQ(Rows("SELECT SHIMEI FROM WORK_REPORT_TBL WHERE REPORT_ID = 1"), (TRows{"Kato"}));
  {
    // The aggregation writes its totals into a canned result.
    auto canned = Exec(kFormQueries[19].Text, {std::string("2024-05-01"), std::string("2024-05-31")}, true);
    // Entry 19 is Query.Perfm.Extract. A join with groups has no single table row behind a result
    // row, so it is canned even though live was asked for.
    ASSERT_FALSE(canned->LiveResult);
    edit(*canned->GetResultCursor(), 2, "total");
    // The edit does show in the result itself: Ito sorts first, and column 2 now reads "total".
    // The count below proves that it went no further.
    EXPECT_EQ(sqltest::CursorRows(*canned->GetResultCursor(), 2).front(), "Ito|total");
  }
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM WORK_REPORT_TBL WHERE SHIMEI = 'total'"), (TRows{"0"}));
}

}  // namespace
