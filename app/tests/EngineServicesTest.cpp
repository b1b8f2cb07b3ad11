// What the program asks of the layers below, checked once over the real engine: the filter
// texts it sets, the statement forms of its queries, editable result sets, transactions and
// the database component's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "engine/core/DateTimeTexts.h"
#include "platform/classlib/DateTime.h"

namespace {

// Runs statements and dataset calls on a real database folder and compares the rows that come
// back. SetUp creates the tables through the module, then adds two workers and three reports; the
// expected counts and names follow from these rows and one more worker row, with both flags on,
// that is there besides them. Some tests use the module's own queries, others a query made on the
// spot, and Column and Count read the stored rows back. A change to the SetUp rows therefore
// shifts expected numbers in several tests.
class EngineServicesTest : public apptest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_TRUE(module->CreateMissingTables());
    Run("INSERT INTO WORK_SHIMEI_TBL (NAME, LIVE, ADMIN) VALUES ('O''Hara', True, False)");
    Run("INSERT INTO WORK_SHIMEI_TBL (NAME, LIVE, ADMIN) VALUES ('Bob', False, True)");
    // Bob has two dates and 2026-03-02 has two workers, so neither column is unique alone; the
    // unique index tested further down covers the pair.
    Run("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI, STATE_ID) VALUES ('2026-03-01', 'Bob', 1)");
    Run("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI, STATE_ID) VALUES ('2026-03-02', 'Bob', 2)");
    Run("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI) VALUES ('2026-03-02', 'O''Hara')");
  }
  // A new filter replaces the one before and an empty text lifts it, so calls can follow each
  // other on one open query.
  int FilteredCount(TVARURUQuery* q, const std::string& filter) {
    q->SetFilterText(filter);
    return q->RecordCount();
  }
};

TEST_F(EngineServicesTest, TheProgramsFilterTexts) {
  TVARURUQuery* workers = module->sqlDr_Shimei;
  workers->Open();
  struct Case {
    const char* filter;
    int rows;
  };
  // O'Hara is live, Bob is admin and the third worker is both: 2 rows for either flag, 1 for both
  // together, 3 without a filter. The spelling Admin shows that field names ignore case.
  const Case cases[] = {
      {"LIVE = True", 2},
      {"ADMIN = True", 2},
      {"Admin = True", 2},
      {"(LIVE = True) and (ADMIN = True)", 1},
      {"", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(FilteredCount(workers, c.filter), c.rows) << c.filter;
  TVARURUQuery* reports = module->sqlDr_Report;
  reports->Open();
  EXPECT_EQ(FilteredCount(reports, "SHIMEI = " + QuotedSQLText("O'Hara")), 1);
  EXPECT_EQ(FilteredCount(reports, "(SHIMEI = 'Bob') AND (STATE_ID = 2)"), 1);
  EXPECT_EQ(FilteredCount(reports, "REPORT_ID = 2"), 1);
}

TEST_F(EngineServicesTest, TheProgramsStatementForms) {
  const std::string day = DateToSQLText(EncodeDate(2026, 3, 2));
  EXPECT_EQ(day, "2026-03-02");
  EXPECT_EQ(Column("SELECT DISTINCT SHIMEI FROM WORK_REPORT_TBL ORDER BY SHIMEI", "SHIMEI"),
            (std::vector<std::string>{"Bob", "O'Hara"}));
  // The bound is inclusive: Bob's and O'Hara's reports of 2026-03-02 count, Bob's of 2026-03-01
  // does not. Column hands values back as text, hence "2".
  EXPECT_EQ(Column("SELECT COUNT(REPORT_ID) AS N FROM WORK_REPORT_TBL WHERE REPORT_DATE >= '" + day + "'", "N"),
            std::vector<std::string>{"2"});
  // Only that each comparison is accepted is checked here, not which rows it selects.
  for (const char* op : {"=", ">=", "<=", ">", "<", "<>"}) {
    EXPECT_NO_THROW(Column(std::string("SELECT * FROM WORK_REPORT_TBL WHERE REPORT_DATE ") + op + " '" + day + "'",
                           "REPORT_ID"))
        << op;
  }
  // An alias of a letter and a class name holding ":" and Japanese; one column twice.
  const std::string alias = "A99:\x82\xBB\x82\xCC\x91\xBC";  // A99:その他
  // GROUP BY and ORDER BY name the quoted alias instead of the column, and the grouping folds
  // Bob's two reports into one row.
  EXPECT_EQ(Column("SELECT SHIMEI AS \"" + alias + "\", SHIMEI AS \"X\" FROM WORK_REPORT_TBL GROUP BY \"" + alias +
                       "\" ORDER BY \"" + alias + "\"",
                   alias),
            (std::vector<std::string>{"Bob", "O'Hara"}));
  // Parameters, and a DATE parameter taking "yyyy-mm-dd" text.
  TVARURUQuery q(nullptr);
  q.SetDatabaseName("Tallybok");
  q.SQL()->SetText("SELECT * FROM WORK_REPORT_TBL WHERE (REPORT_DATE >= :pFDate) AND (REPORT_DATE <= :pTDate)");
  q.ParamByName("pFDate")->SetAsString("2026-03-02");
  q.ParamByName("pTDate")->SetAsString("2026-03-31");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 2);
}

TEST_F(EngineServicesTest, ACannedResultIsEditedWithoutReachingTheTable) {
  module->sqlPt_Extract1->ParamByName("pPRODUCT_ID")->SetAsInteger(1);
  module->sqlPt_Extract1->ParamByName("pAdminName")->SetAsString("x");
  TVARURUQuery q(nullptr);
  q.SetDatabaseName("Tallybok");
  // Grouping turns three reports into two rows, so a result row need not stand for one stored
  // report; an edit can only live in the result set.
  q.SQL()->SetText("SELECT SHIMEI AS \"N\", OVER_TIME AS \"T\" FROM WORK_REPORT_TBL GROUP BY \"N\"");
  q.Open();
  q.First();
  q.Edit();
  q.FieldByName("T")->SetAsInteger(77);
  q.Post();
  EXPECT_EQ(q.FieldByName("T")->AsInteger(), 77);
  q.Edit();
  q.FieldByName("T")->SetValue(Variant());
  q.Post();
  EXPECT_TRUE(q.FieldByName("T")->IsNull());
  // The inserts give no OVER_TIME and the largest stored value is still 0, so the 77 posted above
  // stayed in the result.
  EXPECT_EQ(Column("SELECT MAX(OVER_TIME) AS M FROM WORK_REPORT_TBL", "M"), std::vector<std::string>{"0"});
}

TEST_F(EngineServicesTest, TransactionsAndTheDatabaseComponentsRules) {
  TVARURUQuery* reports = module->sqlDw_Report;
  reports->Open();
  EXPECT_ANY_THROW(module->SetDatabaseDir(dir.Path() + "other"));  // refused while connected
  module->db_Tallybok->StartTransaction();
  // Transactions do not nest: a second start raises and leaves the first one open for the changes
  // below.
  EXPECT_ANY_THROW(module->db_Tallybok->StartTransaction());
  reports->First();
  reports->Delete();
  reports->Append();
  reports->FieldByName("REPORT_DATE")->SetAsDateTime(EncodeDate(2026, 4, 1));
  reports->FieldByName("SHIMEI")->SetAsString("Bob");
  reports->Post();
  module->db_Tallybok->Rollback();
  EXPECT_FALSE(module->db_Tallybok->InTransaction());
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 3);
  // A post that breaks the unique index raises.
  reports->Refresh();
  reports->Append();
  reports->FieldByName("REPORT_DATE")->SetAsDateTime(EncodeDate(2026, 3, 1));
  reports->FieldByName("SHIMEI")->SetAsString("Bob");
  EXPECT_ANY_THROW(reports->Post());
  // The failed post leaves the new record pending; it must be dropped before Locate can move the
  // cursor.
  reports->Cancel();
  EXPECT_TRUE(reports->Locate("SHIMEI", Variant("o'hara"), TLocateOptions{loCaseInsensitive}));
  EXPECT_TRUE(reports->Locate("SHIMEI", Variant("o'h"), TLocateOptions{loCaseInsensitive, loPartialKey}));
  // Without options the match is exact in case and length, so the text that found O'Hara above
  // finds nothing.
  EXPECT_FALSE(reports->Locate("SHIMEI", Variant("o'hara"), TLocateOptions{}));
}

}  // namespace
