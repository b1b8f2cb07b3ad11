// The work-report program's statements run through the query component on a fresh folder: the
// schema, the data module's queries as their CR LF lines, the forms' built texts with
// "yyyy-mm-dd" parameters, a live result whose edits reach its table and a canned one whose
// edits reach none.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/VaruruQuery.h"
#include "data/tests/DataTestSupport.h"
#include "engine/sql/tests/ProgramStatements.h"
#include "engine/tables/DataCursor.h"
#include "platform/classlib/StringList.h"
#include "platform/dataset/Field.h"
#include "platform/text/Cp932.h"

namespace {

// Text that has no CP932 form comes back as an empty string instead of throwing, so the statement
// built around it simply lacks that part.
std::string Cp932(std::string_view utf8) { return mbcs::Utf8ToCp932(utf8).value_or(std::string()); }

// The program's text with its markers written back as the named parameters it sends
// (":p1", ":p2", ... in order); quoted texts and names are left alone.
std::string Named(const std::string& text) {
  // The variable quote holds the quote character that is open, or 0 outside quotes, and a marker
  // is replaced just while it is 0. For example, "D >= ? AND N = 'a?' AND D <= ?" becomes "D >=
  // :p1 AND N = 'a?' AND D <= :p2". A doubled quote inside a text closes and reopens it, so the
  // state is right again after the pair.
  std::string out;
  char quote = 0;
  int n = 0;
  for (size_t i = 0; i < text.size();) {
    // Characters are copied by their CP932 length, and a double-byte character is not tested as a
    // quote or a marker.
    const size_t len = mbcs::CharLength(text, i);
    const char c = text[i];
    if (len == 1 && quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (len == 1 && c == quote) {
      quote = 0;
    } else if (len == 1 && quote == 0 && c == '?') {
      out += ":p" + std::to_string(++n);
      ++i;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}

class QueryProgramTest : public datatest::ComponentTest {
 protected:
  // Tables come first, then their indexes, then the seed rows, because the later statements name
  // what the earlier ones create. The row counts and values the tests expect rest on the seed rows
  // together with the rows added here.
  void SetUp() override {
    ComponentTest::SetUp();
    for (const TProgramStatement& s : kCreateTableStatements) Run(s.Text);
    for (const TProgramStatement& s : kCreateIndexStatements) Run(s.Text);
    for (const TProgramStatement& s : kSeedInserts) Run(s.Text);
    // A month of work, in one text of several statements.
    Run("INSERT INTO WORK_SHIMEI_TBL VALUES (2, 'Sato', True, False);\r\n"
        "INSERT INTO WORK_SHIMEI_TBL VALUES (3, 'Ito', True, False);\r\n"
        "INSERT INTO WORK_REPORT_TBL VALUES (1, '2024-05-01', 'Sato', NULL, 30);\r\n"
        "INSERT INTO WORK_REPORT_TBL VALUES (2, '2024-05-02', 'Ito', 2, 0);\r\n" +
        Cp932("INSERT INTO WORK_REPORT_TBL VALUES (3, '2024-05-02', '99:機械稼働時間', NULL, 120);\r\n") +
        "INSERT INTO WORK_REPORT_TBL VALUES (4, '2024-06-10', 'Sato', 4, 15);\r\n"
        "INSERT INTO WORK_WORK_TBL VALUES (1, 1, 3, 60, False);\r\n"
        "INSERT INTO WORK_WORK_TBL VALUES (2, 2, 2, 30, False);\r\n"
        "INSERT INTO WORK_WORK_TBL VALUES (3, 3, 3, 90, False);\r\n"
        "INSERT INTO WORK_WORK_TBL VALUES (4, 4, 2, 45, False);\r\n"
        "INSERT INTO WORK_PRODUCT_TBL VALUES (1, 'P1', 1, True, 1, '2024-05-20', 100, 'note');\r\n"
        "INSERT INTO WORK_PRODUCT_TBL VALUES (2, 'P2', 1, False, 1, NULL, 0, NULL);\r\n"
        "INSERT INTO WORK_CONCRETE_TBL VALUES (1, 1, 1, 20);\r\n"
        "INSERT INTO WORK_CONCRETE_TBL VALUES (2, 2, 1, 10);\r\n"
        "INSERT INTO WORK_CONCRETE_TBL VALUES (3, 3, 1, 40);\r\n"
        "INSERT INTO WORK_CONCRETE_TBL VALUES (4, 4, 2, 5);\r\n");
  }
  // Tests leave results open, so the queries are destroyed before the base fixture takes down what
  // they run on.
  void TearDown() override {
    queries.clear();
    ComponentTest::TearDown();
  }

  // A failing statement is reported with its text and does not stop the set-up, so one run shows
  // the failures of the whole schema.
  void Run(const std::string& sql) {
    TVARURUQuery q(nullptr);
    q.SetDatabaseName("Work");
    q.SQL()->SetText(sql);
    try {
      q.ExecSQL();
    } catch (const std::exception& e) {
      ADD_FAILURE() << sql << ": " << e.what();
    }
  }
  // The fixture owns the query and the caller gets a plain pointer. It stays valid when the vector
  // grows, since growth moves the unique_ptr and not the query.
  TVARURUQuery* Query(const std::string& sql, bool live) {
    queries.push_back(std::make_unique<TVARURUQuery>(nullptr));
    TVARURUQuery* q = queries.back().get();
    q->SetDatabaseName("Work");
    q->SetRequestLive(live);
    q->SQL()->SetText(sql);
    return q;
  }
  // The first field of every row.
  static std::vector<std::string> FirstColumn(TDataSet& d) {
    std::vector<std::string> values;
    for (d.First(); !d.Eof(); d.Next()) values.push_back(d.Fields()->Fields(0)->AsString());
    return values;
  }
  // The statement must name its count column N, as in "SELECT COUNT(*) AS N".
  int Count(const std::string& sql) {
    TVARURUQuery q(nullptr);
    q.SetDatabaseName("Work");
    q.SQL()->SetText(sql);
    q.Open();
    return q.FieldByName("N")->AsInteger();
  }

  std::vector<std::unique_ptr<TVARURUQuery>> queries;
};

TEST_F(QueryProgramTest, ModuleQueriesAsTheirLines) {
  const std::map<std::string, int> rows = {
      {"sqlMw_Master", 3}, {"sqlDw_Report", 4}, {"sqlDr_Product", 2}, {"sqlCw_Charge", 1},
      {"sqlPt_Extract1", 2}, {"sqlPt_Extract2", 1}, {"sqlPr_Calc1", 3}, {"sqlPr_Calc2", 1},
  };
  int run = 0;
  for (const TProgramStatement& s : kModuleQueries) {
    const std::string name = s.Name;
    TVARURUQuery* q = Query(Named(s.Text), true);
    // The first parameter is a number and the second a name. Queries with fewer parameters skip
    // the settings they have no place for.
    if (q->Params()->Count() > 0) q->Params()->Items(0)->SetAsInteger(1);
    if (q->Params()->Count() > 1) q->Params()->Items(1)->SetAsString(name == "sqlPt_Extract1" ? "Ito" : "Sato");
    try {
      // ExecSQL rather than Open: a run that ends in a SELECT leaves the query open on its rows,
      // which the Active check below relies on.
      q->ExecSQL();
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << ": " << e.what();
      // A statement that fails is reported and left out of run, and the loop goes on, so the count
      // after the loop also shows that some did not get through.
      continue;
    }
    ++run;
    ASSERT_TRUE(q->Active()) << name;
    const auto it = rows.find(name);
    if (it != rows.end()) {
      EXPECT_EQ(q->RecordCount(), it->second) << name;
    }
    // Single-table queries come out live and editable; joins come out canned.
    const bool single = name.rfind("sqlPt", 0) != 0 && name.rfind("sqlPr_Calc", 0) != 0 && name != "sqlDr_Product";
    // Canned results can be modified too, so CanModify does not tell the two kinds apart. The
    // table behind the handle does: a live result names a WORK_ table and a canned one does not.
    EXPECT_EQ(q->CanModify(), true) << name;
    EXPECT_EQ(q->Handle()->GetTableName().rfind("WORK_", 0) == 0, single) << name;
  }
  EXPECT_EQ(run, static_cast<int>(std::size(kModuleQueries)));
}

TEST_F(QueryProgramTest, FormQueriesWithDateParameters) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"Daily.SearchDate", {"1", "3", "2", "4"}},
      {"Daily.SearchWorker", {"3"}},
      {"Daily.SearchDateWorker", {}},
      {"Product.Current", {"1"}},
      {"Product.Finished", {"2"}},
      {"Master.ClassUsedByMachine", {"3"}},
      {"Query.Perfm.Calc1", {"Sato", "Ito"}},
      {"Query.Perfm.Extract", {"Ito", "Sato"}},
      {"Query.Total.Calc1", {"3", "2"}},
      {"Query.Total.Extract", {"Ito", "Sato"}},
      {"Query.Machine.Calc2", {"90"}},
  };
  for (const TProgramStatement& s : kFormQueries) {
    const std::string name = s.Name;
    TVARURUQuery* q = Query(Named(s.Text), true);
    // Names that begin with "Query.", apart from Query.Classes, take a date range. The other texts
    // are opened as they were built, without values.
    const bool dated = name.rfind("Query.", 0) == 0 && name != "Query.Classes";
    if (dated) {
      ASSERT_EQ(q->Params()->Count(), 2) << name;
      // Named numbered the markers from left to right, so p1 is the start of the range and p2 its
      // end. May 2024 leaves the report of 2024-06-10 outside.
      q->ParamByName("p1")->SetAsString("2024-05-01");
      q->ParamByName("p2")->SetAsString("2024-05-31");
    }
    try {
      q->Open();
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << ": " << e.what();
      continue;
    }
    // A query without an entry in expected is still opened, but its rows are not compared.
    const auto it = expected.find(name);
    if (it != expected.end()) {
      EXPECT_EQ(FirstColumn(*q), it->second) << name;
    }
  }
}

TEST_F(QueryProgramTest, LiveEditsReachTheTableCannedEditsReachNone) {
  // The daily form edits its past reports through sqlDr_Report.
  TVARURUQuery* live = Query(kModuleQueries[4].Text, true);
  // The statement is picked by its position in kModuleQueries, so the table name check also guards
  // against a changed order of that array.
  live->Open();
  ASSERT_EQ(live->Handle()->GetTableName(), "WORK_REPORT_TBL");
  // The cursor stands on the first row after Open, so one report is renamed and the count below
  // must be exactly 1.
  live->Edit();
  live->FieldByName("SHIMEI")->SetAsString("Kato");
  live->Post();
  live->Close();
  EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM WORK_REPORT_TBL WHERE SHIMEI = 'Kato'"), 1);

  // The aggregation writes its totals into a canned result.
  TVARURUQuery* canned = Query(Named(kFormQueries[19].Text), true);
  // This statement is also picked by position, and it must keep the two markers that become p1 and
  // p2.
  canned->ParamByName("p1")->SetAsString("2024-05-01");
  canned->ParamByName("p2")->SetAsString("2024-05-31");
  canned->Open();
  ASSERT_TRUE(canned->CanModify());
  canned->First();
  canned->Edit();
  canned->Fields()->Fields(1)->SetAsString("total");
  canned->Post();
  // The result shows the new text while the count on WORK_REPORT_TBL stays 0, so the post went
  // into the result's own rows.
  EXPECT_EQ(canned->Fields()->Fields(1)->AsString(), "total");
  EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM WORK_REPORT_TBL WHERE SHIMEI = 'total'"), 0);
}

}  // namespace
