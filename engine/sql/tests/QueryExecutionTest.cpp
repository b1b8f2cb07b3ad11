// SELECT execution over small fixture tables: rows, column names, types and sizes, live and
// canned results, grouping, aggregates, DISTINCT, TOP, UNION and joins.
#include "engine/sql/QueryExecution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/SpillFile.h"
#include "engine/core/StringRoutines.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/sql/tests/SqlTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/LockFile.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "platform/classlib/DateTime.h"
#include "platform/os/File.h"

namespace {

using sqltest::SqlExecTest;

// t: 6 rows, an index on N; u: joined to t by K.
class SelectTest : public SqlExecTest {
 protected:
  void SetUp() override {
    SqlExecTest::SetUp();
    Script({
        "CREATE TABLE t (ID INTEGER, N INTEGER, K INTEGER, S VARCHAR(10), F FLOAT, PRIMARY KEY (ID))",
        "CREATE INDEX ByN ON t (N)",
        "INSERT INTO t VALUES (1, 30, 1, 'c', 1.5)",
        "INSERT INTO t VALUES (2, 10, 2, 'a', 2.5)",
        "INSERT INTO t VALUES (3, 20, 1, 'b', NULL)",
        "INSERT INTO t VALUES (4, NULL, 3, 'a', 4.0)",
        "INSERT INTO t VALUES (5, 10, 2, NULL, 1.0)",
        "INSERT INTO t VALUES (6, 50, 9, 'd', 3.0)",
        "CREATE TABLE u (K INTEGER, NAME VARCHAR(10), PRIMARY KEY (K))",
        "INSERT INTO u VALUES (1, 'one')",
        "INSERT INTO u VALUES (2, 'two')",
        "INSERT INTO u VALUES (3, 'three')",
        "INSERT INTO u VALUES (4, 'four')",
    });
  }

  void ExpectRows(const std::string& sql, const std::vector<std::string>& rows) {
    try {
      EXPECT_EQ(Rows(sql), rows) << sql;
    } catch (const EVARURUEngineError& e) {
      ADD_FAILURE() << sql << ": " << e.Message;
    }
  }
};

using TRows = std::vector<std::string>;

TEST_F(SelectTest, PlainSelectsGiveTheirRows) {
  struct Case {
    const char* sql;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT ID, S FROM t", {"1|c", "2|a", "3|b", "4|a", "5|NULL", "6|d"}},
      {"SELECT ID FROM t WHERE N = 10", {"2", "5"}},
      {"SELECT ID FROM t WHERE N > 10 AND S <> 'd'", {"1", "3"}},
      {"SELECT ID FROM t WHERE N IS NULL", {"4"}},
      {"SELECT ID FROM t WHERE F IS NULL OR ID = 6", {"3", "6"}},
      {"SELECT ID, N FROM t ORDER BY N DESC, ID", {"6|50", "1|30", "3|20", "2|10", "5|10", "4|NULL"}},
      {"SELECT ID, S FROM t ORDER BY S, ID", {"5|NULL", "2|a", "4|a", "3|b", "1|c", "6|d"}},
      {"SELECT ID * 2 AS D FROM t WHERE ID < 3", {"2", "4"}},
      {"SELECT S || 'x' FROM t WHERE ID = 1", {"cx"}},
      {"SELECT ID, N FROM t ORDER BY N DESC TOP 2", {"6|50", "1|30"}},
      {"SELECT ID, F FROM t ORDER BY F TOP 3", {"3|NULL", "5|1", "1|1.5"}},
      {"SELECT DISTINCT N FROM t ORDER BY N", {"NULL", "10", "20", "30", "50"}},
      {"SELECT DISTINCT S FROM t WHERE ID IN (2, 4)", {"a"}},
      {"SELECT ID FROM t WHERE ID = 1 UNION SELECT ID FROM t WHERE ID <= 2", {"1", "2"}},
      {"SELECT K FROM t WHERE ID < 3 UNION ALL SELECT K FROM u WHERE K < 3", {"1", "2", "1", "2"}},
      {"SELECT ID FROM t ORDER BY 1 DESC", {"6", "5", "4", "3", "2", "1"}},
      {"SELECT ID FROM t WHERE K IN (SELECT K FROM u WHERE NAME = 'two')", {"2", "5"}},
      {"SELECT ID FROM t WHERE K NOT IN (SELECT K FROM u) AND ID > 1", {"6"}},
  };
  for (const Case& c : cases) ExpectRows(c.sql, c.rows);
}

TEST_F(SelectTest, SubSelectsReadTheOuterRow) {
  struct Case {
    const char* sql;
    TRows rows;
  };
  const Case cases[] = {
      // Rows whose K another row shares; the inner table is the outer one under another name.
      {"SELECT ID FROM t WHERE K IN (SELECT x.K FROM t x WHERE x.K = t.K AND x.ID <> t.ID)", {"1", "2", "3", "5"}},
      {"SELECT ID FROM t WHERE N IS NOT NULL AND N IN (SELECT MAX(x.N) FROM t x WHERE x.K = t.K)",
       {"1", "2", "5", "6"}},
      {"SELECT ID FROM t WHERE K NOT IN (SELECT u.K FROM u WHERE u.K = t.K)", {"6"}},
      // An unqualified name is the sub-select's own column first.
      {"SELECT ID FROM t WHERE K IN (SELECT K FROM u WHERE NAME = 'two' AND K = t.K)", {"2", "5"}},
      {"SELECT t.ID, u.NAME FROM t JOIN u ON t.K = u.K WHERE t.K IN (SELECT x.K FROM t x WHERE x.N = t.N AND x.ID <> t.ID)",
       {"2|two", "5|two"}},
      // Two levels down, inside an expression.
      {"SELECT ID FROM t WHERE K IN (SELECT u.K FROM u WHERE u.K IN (SELECT x.K FROM t x WHERE x.ID = t.ID + 2))", {"1"}},
      {"SELECT ID FROM t WHERE 1 IN (SELECT COUNT(*) FROM u WHERE u.K = t.K) ORDER BY ID DESC", {"5", "4", "3", "2", "1"}},
      {"SELECT K, COUNT(*) FROM t WHERE S IN (SELECT x.S FROM t x WHERE x.ID < t.ID) GROUP BY K", {"3|1"}},
  };
  for (const Case& c : cases) ExpectRows(c.sql, c.rows);
  EXPECT_EQ(Error("SELECT ID FROM t WHERE K IN (SELECT t.K FROM u)"),
            "Invalid column name 'K' or table correlation name 't' specified in source columns");
  EXPECT_EQ(Error("SELECT ID FROM t WHERE K IN (SELECT u.K FROM u WHERE u.K = v.K)"),
            "Invalid column name 'K' or table correlation name 'v' specified in WHERE clause");
}

TEST_F(SelectTest, CorrelatedSubSelectsInLiveResultsAndDataChanges) {
  for (const char* sql : {"SELECT * FROM t WHERE K IN (SELECT x.K FROM t x WHERE x.K = t.K AND x.ID <> t.ID)",
                          "SELECT ID, S FROM t WHERE K IN (SELECT x.K FROM t x WHERE x.K = t.K AND x.ID <> t.ID)"}) {
    auto live = Exec(sql, {}, true);
    ASSERT_TRUE(live->LiveResult) << sql;
    EXPECT_EQ(sqltest::CursorRows(*live->Query->ResultCursor, 1), (TRows{"1", "2", "3", "5"})) << sql;
  }
  // Each execution runs the sub-select afresh: the rows it reads may have changed.
  auto statement = Prepare("SELECT ID FROM t WHERE K IN (SELECT u.K FROM u WHERE u.K = t.K AND u.NAME = ?)");
  TDataCursor* result = nullptr;
  const auto run = [&](const std::string& name) {
    const sqltest::TParamBlock block({name});
    statement->Execute(result, static_cast<uint16_t>(block.Defs.size()), block.DefPointers.data(), block.Values.data());
    return sqltest::CursorRows(*result, 1);
  };
  EXPECT_EQ(run("two"), (TRows{"2", "5"}));
  EXPECT_EQ(run("one"), (TRows{"1", "3"}));
  Script({"UPDATE u SET NAME = 'one' WHERE K = 3"});
  EXPECT_EQ(run("one"), (TRows{"1", "3", "4"}));

  Script({"DELETE FROM u WHERE K IN (SELECT t.K FROM t WHERE t.K = u.K AND t.N > 15)",
          "UPDATE u SET NAME = 'none' WHERE K NOT IN (SELECT t.K FROM t WHERE t.K = u.K)"});
  EXPECT_EQ(Rows("SELECT K, NAME FROM u ORDER BY K"), (TRows{"2|two", "3|one", "4|none"}));
}

TEST_F(SelectTest, AnInSubSelectFiltersAfreshOnEachExecution) {
  auto statement = Prepare("SELECT ID FROM t WHERE K IN (SELECT K FROM u WHERE NAME = ?)");
  TDataCursor* result = nullptr;
  for (const auto& [name, rows] : {std::pair<std::string, TRows>{"two", {"2", "5"}}, {"one", {"1", "3"}}, {"two", {"2", "5"}}}) {
    const sqltest::TParamBlock block({name});
    statement->Execute(result, static_cast<uint16_t>(block.Defs.size()), block.DefPointers.data(), block.Values.data());
    EXPECT_EQ(sqltest::CursorRows(*result, 1), rows) << name;
  }
}

// t's K holds 1, 2, 1, 3, 2, 9 and u's 1..4: each member has duplicates of its own.
TEST_F(SelectTest, UnionAllKeepsEveryRowAndUnionTestsTheRightMembers) {
  struct Case {
    const char* sql;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT K FROM t UNION ALL SELECT K FROM t", {"1", "1", "1", "1", "2", "2", "2", "2", "3", "3", "9", "9"}},
      {"SELECT K FROM t UNION ALL SELECT K FROM t UNION ALL SELECT K FROM u",
       {"1", "1", "1", "1", "1", "2", "2", "2", "2", "2", "3", "3", "3", "4", "9", "9"}},
      {"SELECT K FROM t UNION SELECT K FROM t", {"1", "2", "3", "9"}},
      {"SELECT K FROM t UNION SELECT K FROM u UNION ALL SELECT K FROM u WHERE K < 3",
       {"1", "1", "2", "2", "3", "4", "9"}},
      {"SELECT K FROM t UNION ALL SELECT K FROM u UNION SELECT K FROM t", {"1", "2", "3", "4", "9"}},
      {"SELECT DISTINCT K FROM t UNION ALL SELECT K FROM u", {"1", "1", "2", "2", "3", "3", "4", "9"}},
      {"SELECT K FROM t UNION ALL SELECT K FROM u UNION SELECT K FROM t UNION ALL SELECT K FROM u WHERE K = 4",
       {"1", "2", "3", "4", "4", "9"}},
  };
  for (const Case& c : cases) {
    TRows rows = Rows(c.sql);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows) << c.sql;
  }
  // A prepared statement run again gives the same rows: what one run's members did to the
  // result's duplicate test does not reach the next run's first SELECT.
  for (const Case& c : {cases[0], cases[4], cases[5]}) {
    auto statement = Prepare(c.sql);
    TDataCursor* result = nullptr;
    for (int run = 0; run < 2; ++run) {
      statement->Execute(result);
      TRows rows = sqltest::CursorRows(*result, 1);
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, c.rows) << c.sql << " run " << run;
    }
  }
}

// A grouped SELECT in a union: rows of other members whose group columns equal a group's are
// rows of the union all the same (t's groups by K are 1|2, 2|2, 3|1, 9|1; u's K are 1..4).
TEST_F(SelectTest, GroupedSelectsInUnions) {
  struct Case {
    const char* sql;
    TRows rows;
    bool ordered;  // ORDER BY fixes the rows' order; else they compare sorted
  };
  const Case cases[] = {
      {"SELECT K, COUNT(*) FROM t GROUP BY K UNION SELECT K, 1 FROM u",
       {"1|1", "1|2", "2|1", "2|2", "3|1", "4|1", "9|1"}, false},
      {"SELECT K, COUNT(*) FROM t GROUP BY K UNION ALL SELECT K, 1 FROM u",
       {"1|1", "1|2", "2|1", "2|2", "3|1", "3|1", "4|1", "9|1"}, false},
      {"SELECT K, 1 FROM u UNION SELECT K, COUNT(*) FROM t GROUP BY K",
       {"1|1", "1|2", "2|1", "2|2", "3|1", "4|1", "9|1"}, false},
      {"SELECT K, 1 FROM u UNION ALL SELECT K, COUNT(*) FROM t GROUP BY K",
       {"1|1", "1|2", "2|1", "2|2", "3|1", "3|1", "4|1", "9|1"}, false},
      // Both grouped; rows with ID > 2 group as 1|1, 2|1, 3|1, 9|1.
      {"SELECT K, COUNT(*) FROM t GROUP BY K UNION SELECT K, COUNT(*) FROM t WHERE ID > 2 GROUP BY K",
       {"1|1", "1|2", "2|1", "2|2", "3|1", "9|1"}, false},
      {"SELECT K, COUNT(*) FROM t GROUP BY K UNION ALL SELECT K, COUNT(*) FROM t WHERE ID > 2 GROUP BY K",
       {"1|1", "1|2", "2|1", "2|2", "3|1", "3|1", "9|1", "9|1"}, false},
      // Two group columns, and a member that repeats a whole group row.
      {"SELECT K, N, COUNT(*) FROM t GROUP BY K, N UNION ALL SELECT K, N, COUNT(*) FROM t WHERE ID = 1 GROUP BY K, N",
       {"1|20|1", "1|30|1", "1|30|1", "2|10|2", "3|NULL|1", "9|50|1"}, false},
      {"SELECT K, N, COUNT(*) FROM t GROUP BY K, N UNION SELECT K, N, 1 FROM t WHERE ID IN (1, 2)",
       {"1|20|1", "1|30|1", "2|10|1", "2|10|2", "3|NULL|1", "9|50|1"}, false},
      // DISTINCT beside a grouped member, either way round; DISTINCT on the grouped one
      // changes nothing.
      {"SELECT K, COUNT(*) FROM t GROUP BY K UNION SELECT DISTINCT K, 2 FROM t",
       {"1|2", "2|2", "3|1", "3|2", "9|1", "9|2"}, false},
      {"SELECT DISTINCT K, 2 FROM t UNION ALL SELECT K, COUNT(*) FROM t GROUP BY K",
       {"1|2", "1|2", "2|2", "2|2", "3|1", "3|2", "9|1", "9|2"}, false},
      {"SELECT DISTINCT K, COUNT(*) FROM t GROUP BY K UNION ALL SELECT K, 1 FROM u",
       {"1|1", "1|2", "2|1", "2|2", "3|1", "3|1", "4|1", "9|1"}, false},
      // Three members: the grouped rows meet u's twice.
      {"SELECT K, COUNT(*) FROM t GROUP BY K UNION ALL SELECT K, 1 FROM u UNION ALL SELECT K, 2 FROM u WHERE K < 3",
       {"1|1", "1|2", "1|2", "2|1", "2|2", "2|2", "3|1", "3|1", "4|1", "9|1"}, false},
      {"SELECT K, COUNT(*) FROM t GROUP BY K UNION ALL SELECT K, 1 FROM u UNION SELECT K, 2 FROM u WHERE K < 3",
       {"1|1", "1|2", "2|1", "2|2", "3|1", "4|1", "9|1"}, false},
      // HAVING, an average and a running sum are worked out before the other members come in.
      {"SELECT K, COUNT(ID) FROM t GROUP BY K HAVING COUNT(ID) > 1 UNION ALL SELECT K, 1 FROM u",
       {"1|1", "1|2", "2|1", "2|2", "3|1", "4|1"}, false},
      {"SELECT K, AVG(N) FROM t GROUP BY K UNION ALL SELECT K, CAST(K AS FLOAT) FROM u",
       {"1|1", "1|25", "2|10", "2|2", "3|3", "3|NULL", "4|4", "9|50"}, false},
      {"SELECT K, RUNSUM(N) FROM t GROUP BY K UNION ALL SELECT K, CAST(K AS LARGEINT) FROM u",
       {"1|1", "1|50", "2|2", "2|70", "3|3", "3|70", "4|4", "9|120"}, false},
      // ORDER BY orders the whole union.
      {"SELECT K, COUNT(*) FROM t GROUP BY K UNION SELECT K, 1 FROM u ORDER BY 1, 2",
       {"1|1", "1|2", "2|1", "2|2", "3|1", "4|1", "9|1"}, true},
      {"SELECT K, COUNT(*) AS C FROM t GROUP BY K UNION ALL SELECT K, 1 FROM u ORDER BY C DESC, K",
       {"1|2", "2|2", "1|1", "2|1", "3|1", "3|1", "4|1", "9|1"}, true},
      {"SELECT K, COUNT(*) FROM t GROUP BY K UNION ALL SELECT K, 1 FROM u ORDER BY 1 DESC, 2 DESC TOP 4",
       {"9|1", "4|1", "3|1", "3|1"}, true},
  };
  // Each runs twice through one prepared statement: a run groups afresh, without the other
  // members' rows of the run before.
  for (const Case& c : cases) {
    const auto columns = static_cast<uint16_t>(std::count(c.rows[0].begin(), c.rows[0].end(), '|') + 1);
    try {
      auto statement = Prepare(c.sql);
      TDataCursor* result = nullptr;
      for (int run = 0; run < 2; ++run) {
        statement->Execute(result);
        TRows rows = sqltest::CursorRows(*result, columns);
        if (!c.ordered) std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.rows) << c.sql << " run " << run;
      }
    } catch (const EVARURUEngineError& e) {
      ADD_FAILURE() << c.sql << ": " << e.Message;
    }
  }
}

// AVG and STDDEV keep their counts and sums in hidden columns, which the other members' rows
// leave empty: UNION still finds an average equal to another member's value a duplicate.
TEST_F(SelectTest, UnionsOfAveragesRemoveDuplicates) {
  Script({"CREATE TABLE m (ID INTEGER, D DATE, PRIMARY KEY (ID))", "INSERT INTO m VALUES (1, '2004-01-01')",
          "INSERT INTO m VALUES (2, '2004-01-03')"});
  struct Case {
    const char* sql;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT AVG(N) FROM t WHERE K = 2 UNION SELECT CAST(N AS FLOAT) FROM t WHERE ID = 2", {"10"}},
      {"SELECT AVG(N) FROM t WHERE K = 2 UNION ALL SELECT CAST(N AS FLOAT) FROM t WHERE ID = 2", {"10", "10"}},
      {"SELECT STDDEV(N) FROM t WHERE ID = 2 UNION SELECT CAST(0 AS FLOAT) FROM t WHERE ID = 2", {"0"}},
      {"SELECT K, AVG(N) FROM t GROUP BY K UNION SELECT K, CAST(N AS FLOAT) FROM t WHERE ID = 2",
       {"1|25", "2|10", "3|NULL", "9|50"}},
      // Both grouped; rows with ID > 2 average 1|20, 2|10, 3|NULL, 9|50.
      {"SELECT K, AVG(N) FROM t GROUP BY K UNION SELECT K, AVG(N) FROM t WHERE ID > 2 GROUP BY K",
       {"1|20", "1|25", "2|10", "3|NULL", "9|50"}},
      // A date's average sums beside the column.
      {"SELECT AVG(D) FROM m UNION SELECT D FROM m UNION SELECT CAST('2004-01-02' AS DATE) FROM m",
       {"2004-01-01", "2004-01-02", "2004-01-03"}},
  };
  for (const Case& c : cases) {
    const auto columns = static_cast<uint16_t>(std::count(c.rows[0].begin(), c.rows[0].end(), '|') + 1);
    try {
      auto statement = Exec(c.sql);
      TRows rows = sqltest::CursorRows(*statement->GetResultCursor(), columns);
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, c.rows) << c.sql;
    } catch (const EVARURUEngineError& e) {
      ADD_FAILURE() << c.sql << ": " << e.Message;
    }
  }
}

// UNION ALL copies the other members' BLOB columns through their BLOBs. A grouped SELECT
// with a BLOB column keeps its groups in the result table rather than in memory: the table
// finds each row's group by the group columns in front of the RecordID of its index, and the
// result keeps its group index by name. w's groups by K: 2 (IDs 1, 3, 5), 1 (2, 4), 3 (6).
TEST_F(SelectTest, UnionsCopyBlobColumns) {
  Script({"CREATE TABLE w (ID INTEGER, K INTEGER, M MEMO, PRIMARY KEY (ID))", "INSERT INTO w VALUES (1, 2, 'x')",
          "INSERT INTO w VALUES (2, 1, 'y')", "INSERT INTO w VALUES (3, 2, 'z')", "INSERT INTO w VALUES (4, 1, 'v')",
          "INSERT INTO w VALUES (5, 2, 'u')", "INSERT INTO w VALUES (6, 3, NULL)"});
  struct Case {
    const char* sql;
    TRows rows;
    bool groupByIndex;  // the result has an index named "GroupBy" (grouped, with ORDER BY)
  };
  const Case cases[] = {
      {"SELECT ID, M FROM w WHERE ID < 3 UNION ALL SELECT ID, M FROM w WHERE ID > 3",
       {"1|x", "2|y", "4|v", "5|u", "6|NULL"}, false},
      {"SELECT K, M FROM w WHERE ID = 1 UNION ALL SELECT K, M FROM w WHERE ID IN (1, 6) ORDER BY 1",
       {"2|x", "2|x", "3|NULL"}, false},
      // Without ORDER BY the groups' index orders the result, a group before the rows after it.
      {"SELECT K, COUNT(*), M FROM w GROUP BY K UNION ALL SELECT K, 1, M FROM w WHERE ID > 3",
       {"1|2|y", "1|1|v", "2|3|x", "2|1|u", "3|1|NULL", "3|1|NULL"}, false},
      {"SELECT K, COUNT(*), M FROM w GROUP BY K UNION ALL SELECT K, 1, M FROM w WHERE ID > 3 ORDER BY 1, 2",
       {"1|1|v", "1|2|y", "2|1|u", "2|3|x", "3|1|NULL", "3|1|NULL"}, true},
  };
  for (const Case& c : cases) {
    const auto columns = static_cast<uint16_t>(std::count(c.rows[0].begin(), c.rows[0].end(), '|') + 1);
    try {
      auto statement = Exec(c.sql);
      TDataCursor& result = *statement->GetResultCursor();
      EXPECT_EQ(sqltest::CursorRows(result, columns), c.rows) << c.sql;
      EXPECT_EQ(result.IndexExists("GroupBy"), c.groupByIndex) << c.sql;
    } catch (const EVARURUEngineError& e) {
      ADD_FAILURE() << c.sql << ": " << e.Message;
    }
  }
}

// A text that a function makes shorter than its argument fills a memo column with the text
// alone, not with the argument's size of bytes.
TEST_F(SelectTest, MemoColumnsOfTextFunctionsHoldTheTextAlone) {
  Script({"CREATE TABLE w (ID INTEGER, M MEMO, S VARCHAR(20), PRIMARY KEY (ID))",
          "INSERT INTO w VALUES (1, 'memo one', 'text one')"});
  ExpectRows("SELECT ID, SUBSTRING(M FROM 2 FOR 3), LEFT(M FOR 2), RIGHT(M FOR 2), REPLACE('memo' WITH 'x' IN M), "
             "COALESCE(M, 'z'), CAST(SUBSTRING(S FROM 1 FOR 4) AS MEMO) FROM w",
             {"1|emo|me|ne|x one|memo one|text"});
}

TEST_F(SelectTest, AggregatesAndGroups) {
  struct Case {
    const char* sql;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT COUNT(*) FROM t", {"6"}},
      {"SELECT COUNT(*) FROM t WHERE N = 10", {"2"}},
      {"SELECT COUNT(N), SUM(N), MIN(N), MAX(N) FROM t", {"5|120|10|50"}},
      {"SELECT MIN(N) FROM t", {"10"}},  // index ByN: the NULL key sorts first
      {"SELECT MAX(N) FROM t", {"50"}},
      {"SELECT AVG(F) FROM t", {"2.4"}},
      {"SELECT COUNT(*), SUM(N), AVG(N) FROM t WHERE ID > 100", {"0|NULL|NULL"}},
      {"SELECT K, COUNT(*), SUM(N) FROM t GROUP BY K", {"1|2|50", "2|2|20", "3|1|NULL", "9|1|50"}},
      {"SELECT K, COUNT(*) AS C FROM t GROUP BY K ORDER BY C DESC, K", {"1|2", "2|2", "3|1", "9|1"}},
      {"SELECT K, SUM(N) FROM t GROUP BY K HAVING SUM(N) > 20", {"1|50", "9|50"}},
      {"SELECT K, COUNT(*) AS C FROM t GROUP BY K ORDER BY K DESC TOP 2", {"9|1", "3|1"}},
      {"SELECT K, S FROM t GROUP BY K", {"1|c", "2|a", "3|a", "9|d"}},
      {"SELECT STDDEV(N) FROM t WHERE ID = 1", {"0"}},
      {"SELECT STDDEV(N) FROM t WHERE ID > 100", {"NULL"}},
      {"SELECT 1, COUNT(*) FROM t", {"1|6"}},
      // Six equal values: rounding may leave the variance a hair below 0, which counts as 0.
      {"SELECT STDDEV(ID * 0 + 0.3) FROM t", {"0"}},
      {"SELECT DISTINCT N FROM t ORDER BY N TOP 2", {"NULL", "10"}},
      {"SELECT K, MIN(S), MAX(S), AVG(N) FROM t GROUP BY K", {"1|b|c|25", "2|a|a|10", "3|a|a|NULL", "9|d|d|50"}},
  };
  for (const Case& c : cases) ExpectRows(c.sql, c.rows);
}

// A running sum adds the groups in result order, passing over those that sum nothing; HAVING
// judges the running value a row shows, and a group it removes still counts for the groups
// after it.
TEST_F(SelectTest, RunningSumsAndHaving) {
  struct Case {
    const char* sql;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT K, RUNSUM(N) FROM t GROUP BY K", {"1|50", "2|70", "3|70", "9|120"}},
      {"SELECT K, RUNSUM(N) FROM t GROUP BY K HAVING RUNSUM(N) > 60", {"2|70", "3|70", "9|120"}},
      {"SELECT K, RUNSUM(N) FROM t GROUP BY K HAVING K > 1", {"2|70", "3|70", "9|120"}},
      {"SELECT K, RUNSUM(N), AVG(N) FROM t GROUP BY K HAVING AVG(N) > 20", {"1|50|25", "9|120|50"}},
      {"SELECT K, RUNSUM(N) FROM t GROUP BY K ORDER BY K DESC", {"9|50", "3|50", "2|70", "1|120"}},
      // Groups that sum nothing before the first that does: the running sum starts there.
      {"SELECT ID, RUNSUM(N) FROM t WHERE ID > 3 GROUP BY ID", {"4|NULL", "5|10", "6|60"}},
      {"SELECT S, RUNSUM(N) FROM t WHERE ID IN (3, 4, 6) GROUP BY S", {"a|NULL", "b|20", "d|70"}},
  };
  for (const Case& c : cases) ExpectRows(c.sql, c.rows);
}

// AVG of dates, times and timestamps: the integer part of the mean day or millisecond, over
// the whole table (one row per group, and NULLs left out) and per group.
TEST_F(SelectTest, AveragesOfDatesAndTimes) {
  Script({"CREATE TABLE m (ID INTEGER, K INTEGER, D DATE, H TIME, S TIMESTAMP, PRIMARY KEY (ID))",
          "INSERT INTO m VALUES (1, 1, '2004-01-01', '10:00:00', '2004-01-01 10:00:00')",
          "INSERT INTO m VALUES (2, 1, '2004-01-04', '11:00:01', '2004-01-02 11:00:00')",
          "INSERT INTO m VALUES (3, 2, NULL, NULL, NULL)",
          "INSERT INTO m VALUES (4, 2, '2004-01-02', '23:59:59', '2004-01-03 12:00:00')",
          "INSERT INTO m VALUES (5, 3, '2004-01-05', '23:00:00', '2004-01-04 00:00:00')"});
  for (int i = 6; i <= 40; ++i)  // their milliseconds add up past a 32-bit signed integer
    Script({"INSERT INTO m VALUES (" + std::to_string(i) + ", 3, '2004-01-05', '23:00:00', '2004-01-04 00:00:00')"});
  ExpectRows("SELECT AVG(D) FROM m WHERE ID < 5", {"2004-01-02"});
  ExpectRows("SELECT K, AVG(D), MIN(D) FROM m GROUP BY K", {"1|2004-01-02|2004-01-01", "2|2004-01-02|2004-01-02",
                                                           "3|2004-01-05|2004-01-05"});
  const auto values = [&](const std::string& sql) {
    auto statement = Exec(sql);
    TDataCursor& c = *statement->GetResultCursor();
    std::vector<uint8_t> record(c.GetRecordSize(), 0);
    std::vector<std::string> rows;
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) {
      uint8_t value[16] = {};
      bool isNull = false;
      c.GetFieldValue(1, record.data(), value, isNull);
      int32_t time = 0;
      std::memcpy(&time, value, 4);
      c.GetFieldValue(2, record.data(), value, isNull);
      double stamp = 0;
      std::memcpy(&stamp, value, 8);
      rows.push_back(std::to_string(time) + "|" + std::to_string(static_cast<int64_t>(stamp)));
    }
    return rows;
  };
  // 10:00:00 and 11:00:01 give 10:30:00.500; 2004-01-01 10:00 and 2004-01-02 11:00 give
  // 2004-01-01 22:30. Group 3 is 36 equal rows.
  const int64_t firstStamp = std::stoll(values("SELECT H, S FROM m WHERE ID = 1").front().substr(9));
  EXPECT_EQ(values("SELECT AVG(H), AVG(S) FROM m WHERE K = 1"),
            (TRows{std::to_string(37800500) + "|" + std::to_string(firstStamp + 12 * 3600000 + 1800000)}));
  EXPECT_EQ(values("SELECT AVG(H), AVG(S) FROM m WHERE K = 3"),
            (TRows{std::to_string(82800000) + "|" + std::to_string(firstStamp - 36000000 + 3 * 86400000)}));
}

// Sums far past 32 bits: 10,000 rows of one date and 2,000 and more of late times average
// exactly, in groups held in memory or in the result table (TOP), ordered by the average and
// filtered by it. Groups: K 1 is rows 1-500, K 2 rows 501-1000 (half of them a second past
// midnight), K 3 rows 1001-2000, K 0 the rest.
TEST_F(SelectTest, AveragesOfManyDatesAndTimes) {
  Script({"CREATE TABLE n (ID INTEGER, K INTEGER, D DATE, H TIME, S TIMESTAMP, PRIMARY KEY (ID))",
          "INSERT INTO n VALUES (1, 0, '2026-12-15', '23:59:59', '2026-12-15 23:59:59')"});
  for (int rows = 1; rows < 10000; rows *= 2)
    Script({"INSERT INTO n SELECT ID + " + std::to_string(rows) + ", K, D, H, S FROM n WHERE ID + " +
            std::to_string(rows) + " <= 10000"});
  Script({"UPDATE n SET K = 1 WHERE ID <= 500", "UPDATE n SET K = 2 WHERE ID > 500 AND ID <= 1000",
          "UPDATE n SET K = 3 WHERE ID > 1000 AND ID <= 2000",
          "UPDATE n SET H = '00:00:01', S = '2026-12-16 00:00:01' WHERE ID > 500 AND ID <= 750"});
  struct Case {
    const char* sql;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT AVG(D), COUNT(*) FROM n", {"2026-12-15|10000"}},
      {"SELECT AVG(H), AVG(S) FROM n WHERE ID > 1000 AND ID <= 3000", {"23:59:59|2026-12-15 23:59:59"}},
      {"SELECT K, AVG(H), AVG(D), AVG(S), COUNT(*) FROM n GROUP BY K",
       {"0|23:59:59|2026-12-15|2026-12-15 23:59:59|8000", "1|23:59:59|2026-12-15|2026-12-15 23:59:59|500",
        "2|12:00|2026-12-15|2026-12-16 00:00|500", "3|23:59:59|2026-12-15|2026-12-15 23:59:59|1000"}},
      {"SELECT K, AVG(H), AVG(D) FROM n GROUP BY K ORDER BY K TOP 3",
       {"0|23:59:59|2026-12-15", "1|23:59:59|2026-12-15", "2|12:00|2026-12-15"}},
      {"SELECT K, AVG(H) AS A FROM n GROUP BY K ORDER BY A, K",
       {"2|12:00", "0|23:59:59", "1|23:59:59", "3|23:59:59"}},
      {"SELECT K, AVG(H) FROM n GROUP BY K HAVING AVG(H) < CAST('23:00:00' AS TIME)", {"2|12:00"}},
  };
  // Rows as text, times and timestamps too (which the common text leaves out); a time or
  // timestamp shows its milliseconds whenever they are not 0.
  const auto shown = [&](const std::string& sql, size_t columns) {
    auto statement = Exec(sql);
    TDataCursor& c = *statement->GetResultCursor();
    std::vector<uint8_t> record(c.GetRecordSize(), 0);
    TRows rows;
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) {
      std::string row;
      for (uint16_t n = 1; n <= columns; ++n) {
        const TFieldDefinition& def = c.GetCursorFieldDefinition(n);
        uint8_t value[16] = {};
        bool isNull = false;
        c.GetFieldValue(n, record.data(), value, isNull);
        if (n > 1) row += "|";
        if (!isNull && def.DataType == dtTime)
          row += TimeToSQLText(GetI32(value) / 86400000.0, true);
        else if (!isNull && def.DataType == dtTimeStamp)
          row += TimestampToSQLText(TimeStampToDateTime(MSecsToTimeStamp(GetF64(value))), true);
        else
          row += sqltest::FieldText(c, n, record.data());
      }
      rows.push_back(row);
    }
    return rows;
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown(c.sql, 1 + std::count(c.rows.front().begin(), c.rows.front().end(), '|')), c.rows) << c.sql;
}

// Rows stored out of their key order: a grouping whose columns do not depend on the order its
// rows come in gives what the key order gives; one that shows a group's first row shows the
// first in key order.
TEST_F(SelectTest, GroupsDoNotDependOnTheStoredOrderOfTheRows) {
  Script({
      "CREATE TABLE g (ID INTEGER, K INTEGER, N INTEGER, S VARCHAR(10), D DATE, PRIMARY KEY (ID))",
      "INSERT INTO g VALUES (6, 1, 5, 'z', '2004-01-03')",
      "INSERT INTO g VALUES (2, 2, 7, 'y', '2004-01-01')",
      "INSERT INTO g VALUES (1, 1, 3, 'a', '2004-01-02')",
      "INSERT INTO g VALUES (4, 2, NULL, 'b', '2004-01-01')",
      "INSERT INTO g VALUES (3, 1, 9, 'c', NULL)",
      "INSERT INTO g VALUES (5, NULL, 2, NULL, '2004-01-02')",
  });
  struct Case {
    const char* sql;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT K, COUNT(*), SUM(N), MIN(N), MAX(ID) FROM g GROUP BY K",
       {"NULL|1|2|2|5", "1|3|17|3|6", "2|2|7|7|4"}},
      {"SELECT K, COUNT(N) FROM g WHERE ID > 1 GROUP BY K", {"NULL|1", "1|2", "2|1"}},
      {"SELECT D, K, COUNT(*) FROM g GROUP BY D, K", {"NULL|1|1", "2004-01-01|2|2", "2004-01-02|NULL|1",
                                                      "2004-01-02|1|1", "2004-01-03|1|1"}},
      {"SELECT COUNT(*), K FROM g GROUP BY K", {"1|NULL", "3|1", "2|2"}},
      // The first row of its group in key order, not in stored order.
      {"SELECT K, S FROM g GROUP BY K", {"NULL|NULL", "1|a", "2|y"}},
      {"SELECT K, N FROM g GROUP BY K", {"NULL|2", "1|3", "2|7"}},
      {"SELECT K, COUNT(*) AS C FROM g GROUP BY K ORDER BY C", {"NULL|1", "2|2", "1|3"}},
  };
  for (const Case& c : cases) ExpectRows(c.sql, c.rows);
}

// A plain column of a type stored as its bytes is copied into the result record; a CAST to the
// same type is computed and stored the general way. Both give the same rows, NULLs and
// extremes included, in plain, grouped and joined results, as MIN and MAX and in sums.
TEST_F(SelectTest, PlainColumnsStoreAsTheirComputedCopies) {
  Script({
      "CREATE TABLE w (ID INTEGER, A SMALLINT, B WORD, C INTEGER, D LARGEINT, E FLOAT, G DATE, H TIME, "
      "I TIMESTAMP, PRIMARY KEY (ID))",
      "INSERT INTO w VALUES (1, -32768, 0, -2147483648, -9223372036854775807, -1.5e300, '0001-01-01', "
      "'00:00:00', '2004-01-01 00:00:00')",
      "INSERT INTO w VALUES (2, 32767, 65535, 2147483647, 9223372036854775807, 0.1, '9999-12-31', '23:59:59', "
      "'1999-12-31 23:59:59')",
      "INSERT INTO w VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
      "INSERT INTO w VALUES (4, 0, 1, 0, 0, -0.0, '2004-02-29', '12:00:00', '2004-02-29 12:00:00')",
  });
  struct Column {
    const char* name;
    const char* type;
  };
  const Column columns[] = {{"A", "SMALLINT"}, {"B", "WORD"},  {"C", "INTEGER"}, {"D", "LARGEINT"}, {"E", "FLOAT"},
                            {"G", "DATE"},     {"H", "TIME"},  {"I", "TIMESTAMP"}};
  const char* shapes[] = {"SELECT ID, %s FROM w ORDER BY ID", "SELECT ID, %s FROM w GROUP BY ID ORDER BY ID",
                          "SELECT w.ID, %s FROM w JOIN t ON w.ID = t.ID ORDER BY w.ID",
                          "SELECT MIN(%s), MAX(%s) FROM w", "SELECT ID, MIN(%s) FROM w GROUP BY ID ORDER BY ID"};
  // Sums (an integer widened to the sum's 64 bits) for the integer columns.
  const char* sums[] = {"SELECT ID, SUM(%s), COUNT(*) FROM w GROUP BY ID ORDER BY ID", "SELECT SUM(%s), COUNT(*) FROM w"};
  for (const Column& c : columns) {
    const std::string plain = c.name;
    const std::string computed = std::string("CAST(") + c.name + " AS " + c.type + ")";
    std::vector<std::string> forColumn(std::begin(shapes), std::end(shapes));
    if (std::string_view(c.type).find("INT") != std::string_view::npos || plain == "B")
      forColumn.insert(forColumn.end(), std::begin(sums), std::end(sums));
    for (const std::string& shape : forColumn) {
      auto fill = [&](const std::string& column) {
        std::string sql = shape;
        for (size_t at; (at = sql.find("%s")) != std::string::npos;) sql.replace(at, 2, column);
        return sql;
      };
      try {
        const TRows expected = Rows(fill(computed));
        EXPECT_EQ(Rows(fill(plain)), expected) << fill(plain);
        EXPECT_FALSE(expected.empty()) << fill(computed);
      } catch (const EVARURUEngineError& e) {
        ADD_FAILURE() << fill(plain) << ": " << e.Message;
      }
    }
  }
}

TEST_F(SelectTest, Joins) {
  struct Case {
    const char* sql;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT t.ID, u.NAME FROM t INNER JOIN u ON t.K = u.K ORDER BY t.ID",
       {"1|one", "2|two", "3|one", "4|three", "5|two"}},
      {"SELECT t.ID, u.NAME FROM t, u WHERE t.K = u.K AND u.NAME = 'two'", {"2|two", "5|two"}},
      {"SELECT t.ID, u.NAME FROM t LEFT OUTER JOIN u ON t.K = u.K WHERE t.ID > 3 ORDER BY t.ID",
       {"4|three", "5|two", "6|NULL"}},
      {"SELECT u.K, t.ID FROM t RIGHT OUTER JOIN u ON t.K = u.K ORDER BY u.K, t.ID",
       {"1|1", "1|3", "2|2", "2|5", "3|4", "4|NULL"}},
      {"SELECT u.NAME, COUNT(*) FROM t JOIN u ON t.K = u.K GROUP BY u.NAME", {"one|2", "three|1", "two|2"}},
      {"SELECT t.ID FROM t LEFT JOIN u ON t.K = u.K WHERE u.NAME IS NULL", {"6"}},
      // Conditions on the outer-joined table are judged per row, its columns read in place (the
      // row without a match reads NULL).
      {"SELECT t.ID, u.NAME FROM t LEFT JOIN u ON t.K = u.K WHERE u.NAME >= 'three' ORDER BY t.ID",
       {"2|two", "4|three", "5|two"}},
      {"SELECT t.ID FROM t LEFT JOIN u ON t.K = u.K WHERE u.K < t.ID ORDER BY t.ID", {"3", "4", "5"}},
      {"SELECT t.ID FROM t LEFT JOIN u ON t.K = u.K WHERE u.K <> 2 AND t.S = 'a'", {"4"}},
      {"SELECT t.ID FROM t LEFT JOIN u ON t.K = u.K WHERE u.NAME = 'one' OR u.K = 3 ORDER BY t.ID", {"1", "3", "4"}},
  };
  for (const Case& c : cases) ExpectRows(c.sql, c.rows);
}

TEST_F(SelectTest, ResultColumnsAreNamedAndTyped) {
  auto statement = Exec("SELECT ID, ID, SUM(N) , COUNT(*), S AS RecordID, N + 1 FROM t GROUP BY 1");
  TDataCursor& c = *statement->GetResultCursor();
  struct Expected {
    const char* name;
    uint8_t type;
  };
  const Expected expected[] = {{"ID", dtInteger},        {"ID_1", dtInteger},     {"Sum Of N", dtLargeInt},
                               {"Count Of *", dtInteger}, {"RecordID_1", dtString}, {"Expression", dtInteger}};
  for (uint16_t i = 0; i < 6; ++i) {
    EXPECT_EQ(c.GetCursorFieldDefinition(i + 1).Name, expected[i].name);
    EXPECT_EQ(c.GetCursorFieldDefinition(i + 1).DataType, expected[i].type) << expected[i].name;
  }
  EXPECT_EQ(c.GetCursorFieldDefinition(5).Size, 10);
}

// A result column's name is its alias cut to 60 bytes (whole double-byte characters); ORDER BY,
// GROUP BY and HAVING still find the column by the alias as written.
TEST_F(SelectTest, LongAliasesNameTheirColumnAsWritten) {
  const std::string latin(70, 'L');
  std::string kana = "a";
  for (int i = 0; i < 31; ++i) kana += Cp932("あ");  // 63 bytes
  const std::string kanaName = kana.substr(0, 59);  // a and 29 whole characters
  struct Case {
    std::string sql;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT ID AS " + latin + ", N FROM t WHERE N > 10 ORDER BY " + latin + " DESC", {"6|50", "3|20", "1|30"}},
      {"SELECT K AS \"" + kana + "\", COUNT(*) AS C FROM t GROUP BY \"" + kana + "\" ORDER BY \"" + kana + "\"",
       {"1|2", "2|2", "3|1", "9|1"}},
      {"SELECT K AS \"" + kana + "\", COUNT(*) FROM t GROUP BY 1 HAVING \"" + kana + "\" > 2", {"3|1", "9|1"}},
      // Two aliases alike in their first 60 bytes: each finds its own column.
      {"SELECT N AS " + latin + "A, ID AS " + latin + "B FROM t WHERE ID < 4 ORDER BY " + latin + "B DESC",
       {"20|3", "10|2", "30|1"}},
  };
  for (const Case& c : cases) ExpectRows(c.sql, c.rows);
  auto statement = Exec("SELECT N AS " + latin + "A, ID AS " + latin + "B, K AS \"" + kana + "\" FROM t");
  TDataCursor& c = *statement->GetResultCursor();
  EXPECT_EQ(c.GetCursorFieldDefinition(1).Name, latin.substr(0, 60));
  EXPECT_EQ(c.GetCursorFieldDefinition(2).Name, latin.substr(0, 58) + "_1");
  EXPECT_EQ(c.GetCursorFieldDefinition(3).Name, kanaName);
}

TEST_F(SelectTest, LiveOrCannedAsTheRulesSay) {
  struct Case {
    const char* sql;
    bool live;
  };
  const Case cases[] = {
      {"SELECT * FROM t", true},
      {"SELECT * FROM t WHERE N > 10 ORDER BY N", true},
      {"SELECT * FROM t ORDER BY ID", true},
      {"SELECT * FROM t ORDER BY S", false},  // no index starts with S
      {"SELECT ID, S FROM t", true},
      {"SELECT DISTINCT * FROM t", false},
      {"SELECT * FROM t TOP 1", false},
      {"SELECT * FROM t, u", false},
      {"SELECT COUNT(*) FROM t", false},
  };
  for (const Case& c : cases) {
    auto statement = Prepare(c.sql, true);
    EXPECT_EQ(statement->LiveResult, c.live) << c.sql;
  }
  EXPECT_FALSE(Prepare("SELECT * FROM t", false)->LiveResult);
}

TEST_F(SelectTest, LiveResultsEditTheTableAndCannedOnesDoNot) {
  {
    auto live = Exec("SELECT * FROM t WHERE N = 10 ORDER BY N", {}, true);
    TDataCursor& c = *live->GetResultCursor();
    EXPECT_EQ(sqltest::CursorRows(c, 1), (TRows{"2", "5"}));
    std::vector<uint8_t> record(c.GetRecordSize());
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    ASSERT_EQ(c.GetCurrentRecord(record.data(), true), 0);
    uint8_t value[600] = {};
    value[0] = 'z';
    c.SetFieldValue(4, record.data(), value);
    c.ModifyRecord(record.data());
  }
  EXPECT_EQ(Rows("SELECT S FROM t WHERE ID = 2"), (TRows{"z"}));
  {
    auto canned = Exec("SELECT * FROM t WHERE N = 10 ORDER BY S");
    TDataCursor& c = *canned->GetResultCursor();
    std::vector<uint8_t> record(c.GetRecordSize());
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    ASSERT_EQ(c.GetCurrentRecord(record.data(), true), 0);
    uint8_t value[600] = {};
    value[0] = 'q';
    c.SetFieldValue(4, record.data(), value);
    c.ModifyRecord(record.data());
    EXPECT_EQ(sqltest::CursorRows(c, 4).size(), 2u);
  }
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t WHERE S = 'q'"), (TRows{"0"}));
}

// TOP keeps the rows that come first in the result's order however it is reached: the scan
// stops, the insertion is bounded, or the result is trimmed after the scan.
TEST_F(SelectTest, TopKeepsTheFirstRowsOfTheResultOrder) {
  // g's rows in physical order give group 1 the larger sum until group 2's second row: a group
  // judged on its sum while the scan runs is judged wrongly.
  Script({"CREATE TABLE g (K INTEGER, V INTEGER)", "INSERT INTO g VALUES (1, 5)", "INSERT INTO g VALUES (2, 3)",
          "INSERT INTO g VALUES (2, 3)", "INSERT INTO g VALUES (3, 1)"});
  struct Case {
    const char* sql;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT K, SUM(V) AS S FROM g GROUP BY K ORDER BY S DESC TOP 1", {"2|6"}},
      {"SELECT K, COUNT(*) AS C FROM g GROUP BY K ORDER BY C DESC TOP 1", {"2|2"}},
      {"SELECT K, SUM(V) FROM g GROUP BY K ORDER BY K DESC TOP 2", {"3|1", "2|6"}},
      {"SELECT K, SUM(V) FROM g GROUP BY K ORDER BY 2 TOP 2", {"3|1", "1|5"}},
      {"SELECT K, V FROM g ORDER BY V DESC, K TOP 3", {"1|5", "2|3", "2|3"}},
      {"SELECT DISTINCT K FROM g ORDER BY K DESC TOP 2", {"3", "2"}},
      {"SELECT K FROM g TOP 0", {}},
      // An ORDER BY index of t feeds the scan in order; grouped or DISTINCT, it is trimmed after.
      {"SELECT N, COUNT(*) FROM t WHERE N IS NOT NULL GROUP BY N ORDER BY N TOP 2", {"10|2", "20|1"}},
      {"SELECT DISTINCT N FROM t WHERE N > 10 ORDER BY N TOP 2", {"20", "30"}},
      {"SELECT ID, N FROM t WHERE N IS NOT NULL ORDER BY N DESC TOP 2", {"6|50", "1|30"}},
  };
  for (const Case& c : cases) ExpectRows(c.sql, c.rows);
}

// p's records lie in another order than its key.
const std::vector<std::string> kOutOfKeyOrder = {
    "CREATE TABLE p (ID INTEGER, V INTEGER, S VARCHAR(5), PRIMARY KEY (ID))", "CREATE INDEX PV ON p (V)",
    "INSERT INTO p VALUES (4, 40, 'd')", "INSERT INTO p VALUES (2, 20, 'b')", "INSERT INTO p VALUES (5, 50, 'e')",
    "INSERT INTO p VALUES (1, 10, 'a')", "INSERT INTO p VALUES (3, 30, 'c')"};

// A scan in physical order must not show where the result's own order decides, and must not be
// taken where the scan's order decides which rows come out (TOP, a row limit) or in which order
// (joins).
TEST_F(SelectTest, TheScanOrderShowsOnlyWhereItDecides) {
  Script(kOutOfKeyOrder);
  struct Case {
    const char* sql;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT ID, S FROM p WHERE V >= 20 AND V < 50", {"2|b", "3|c", "4|d"}},
      {"SELECT ID FROM p", {"1", "2", "3", "4", "5"}},
      // Without the key the result keeps the order the rows were added in.
      {"SELECT S FROM p WHERE V > 10", {"d", "b", "e", "c"}},
      {"SELECT S, V FROM p", {"d|40", "b|20", "e|50", "a|10", "c|30"}},
      // TOP takes the first rows of the key's order.
      {"SELECT ID, S FROM p WHERE V > 10 TOP 2", {"2|b", "3|c"}},
      {"SELECT S FROM p TOP 2", {"b", "a"}},
      {"SELECT p.ID, q.S FROM p JOIN p q ON q.ID = p.ID WHERE p.V > 20", {"3|c", "4|d", "5|e"}},
  };
  for (const Case& c : cases) ExpectRows(c.sql, c.rows);
}

// A row limit, like TOP, keeps the first rows of the key's order (shown in the order they were
// added); the statement run again without one reads every row.
TEST_F(SelectTest, ARowLimitKeepsTheFirstRowsOfTheKeysOrder) {
  Script(kOutOfKeyOrder);
  std::unique_ptr<TQueryStatement> limited = Prepare("SELECT S FROM p WHERE V > 10");
  for (const auto& [limit, rows] : {std::pair<int32_t, TRows>{2, {"b", "c"}}, {-1, {"d", "b", "e", "c"}},
                                    {3, {"d", "b", "c"}}}) {
    limited->SetMaxRowCount(limit);
    TDataCursor* result = nullptr;
    limited->Execute(result, 0, nullptr, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(sqltest::CursorRows(*result, 1), rows) << limit;
  }
}

TEST_F(SelectTest, LiveComputedColumnsFollowTheirRecord) {
  auto live = Exec("SELECT ID, N * 2 AS D, UPPER(S) AS U FROM t WHERE ID < 4 ORDER BY ID", {}, true);
  ASSERT_TRUE(live->LiveResult);
  TDataCursor& c = *live->GetResultCursor();
  EXPECT_EQ(sqltest::CursorRows(c, 3), (TRows{"1|60|C", "2|20|A", "3|40|B"}));
  // Read again after the table changed, they follow the record.
  Script({"UPDATE t SET N = 35, S = 'e' WHERE ID = 1"});
  EXPECT_EQ(sqltest::CursorRows(c, 3), (TRows{"1|70|E", "2|20|A", "3|40|B"}));
}

// A live result lists a table field again, or the record's RecordID, as a column of its own
// that follows the record; a repeated BLOB makes the result canned. UNION members are prepared
// live, so their column lists do the same.
TEST_F(SelectTest, LiveResultsListAFieldTwiceAndTheRecordID) {
  Script({"CREATE TABLE b (ID INTEGER, M MEMO, PRIMARY KEY (ID))", "INSERT INTO b VALUES (1, 'memo')"});
  struct Case {
    const char* sql;
    bool live;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT K, K FROM u", true, {"1|1", "2|2", "3|3", "4|4"}},
      {"SELECT K, NAME, K AS Z, NAME FROM u WHERE NAME = 'two'", true, {"2|two|2|two"}},
      {"SELECT K, K FROM u WHERE K = 2", true, {"2|2"}},
      {"SELECT u.*, u.* FROM u WHERE K > 3", true, {"4|four|4|four"}},
      {"SELECT RecordID, K, RecordID FROM u WHERE K > 2", true, {"3|3|3", "4|4|4"}},
      {"SELECT ID, M, M FROM b", false, {"1|memo|memo"}},
      {"SELECT ID, N FROM t WHERE ID < 3 UNION ALL SELECT K, K FROM u WHERE K > 2", false, {"1|30", "2|10", "3|3", "4|4"}},
      {"SELECT ID, N FROM t WHERE ID < 3 UNION SELECT K, K FROM u WHERE K > 2", false, {"1|30", "2|10", "3|3", "4|4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      auto statement = Exec(c.sql, {}, true);
      EXPECT_EQ(statement->LiveResult, c.live);
      TDataCursor& result = *statement->GetResultCursor();
      TRows rows = sqltest::CursorRows(result, result.GetFieldCount());
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, c.rows);
    } catch (const EVARURUEngineError& e) {
      ADD_FAILURE() << e.Message;
    }
  }
  auto live = Exec("SELECT K, NAME, K FROM u WHERE K < 3", {}, true);
  TDataCursor& result = *live->GetResultCursor();
  EXPECT_EQ(result.GetCursorFieldDefinition(3).Name, "K_1");
  Script({"UPDATE u SET NAME = 'eins' WHERE K = 1", "UPDATE u SET K = 0 WHERE K = 2"});
  EXPECT_EQ(sqltest::CursorRows(result, 3), (TRows{"0|two|0", "1|eins|1"}));
}

// A live result with a column list of its own filters its cursor by the WHERE: over the
// listed plain columns the cursor's own filter, which the index on N answers; over any other
// column, record by record through the query. Both select the same rows.
TEST_F(SelectTest, LiveColumnListsFilterByTheirOwnColumns) {
  struct Case {
    const char* sql;
    uint16_t columns;
    TRows rows;
    uint8_t level;  // of the result cursor's filter: 2 answered from the index, 0 evaluated
  };
  const Case cases[] = {
      {"SELECT ID, N FROM t WHERE N >= 10 AND N < 30", 2, {"2|10", "3|20", "5|10"}, 2},
      {"SELECT N AS M, ID FROM t WHERE N = 10", 2, {"10|2", "10|5"}, 2},
      {"SELECT ID, S, N FROM t WHERE N > 15 AND S <> 'd'", 3, {"1|c|30", "3|b|20"}, 1},
      {"SELECT ID FROM t WHERE N = 10", 1, {"2", "5"}, 0},              // N not listed
      {"SELECT ID, N * 2 AS D FROM t WHERE N > 20", 2, {"1|60", "6|100"}, 0},
      {"SELECT ID, N FROM t WHERE RecordID = 3", 2, {"3|20"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto live = Exec(c.sql, {}, true);
    ASSERT_TRUE(live->LiveResult);
    TDataCursor& cursor = *live->GetResultCursor();
    EXPECT_EQ(sqltest::CursorRows(cursor, c.columns), c.rows);
    ASSERT_EQ(cursor.GetFilterCount(), 1u);
    EXPECT_EQ(cursor.GetFilterLevel(live->Query->LiveFilterHandle), c.level);
  }
}

// On disk (a spill limit of 0 moves every result there) as in memory, the result's files go
// with its statement.
TEST_F(SelectTest, NoResultTableOutlivesItsStatement) {
  const size_t before = PrivateFileCount();
  for (const uint64_t limit : {uint64_t{0}, DefaultSpillLimit}) {
    SCOPED_TRACE(limit);
    SetSpillLimit(limit);
    std::string data;
    {
      auto statement = Exec("SELECT K, COUNT(*) FROM t GROUP BY K");
      const TDataCursor& result = *statement->GetResultCursor();
      data = result.GetDirectory()->GetDirectory() + RemoveFileExt(result.GetTableName(), ".dat") + ".dat";
      EXPECT_TRUE(DataEngine()->FileExists(data, false));
      if (limit == 0) {
        EXPECT_GT(PrivateFileCount(), before);
      }
    }
    EXPECT_EQ(PrivateFileCount(), before);
    EXPECT_FALSE(DataEngine()->FileExists(data, false));
  }
  SetSpillLimit(DefaultSpillLimit);
}

// The session opens its private folder (and with it the folder's lock file) once: every later
// result finds the same open directory; a new private folder lets the old one go.
TEST_F(SelectTest, ThePrivateFolderIsOpenedOncePerSession) {
  // A remote session's results are made by the server's own session.
  if (session->IsRemote()) GTEST_SKIP() << "the server keeps the private folder";
  ASSERT_EQ(session->DirectoryCount(), 1);
  EXPECT_EQ(Rows("SELECT K FROM t WHERE K = 3").size(), 1u);
  ASSERT_EQ(session->DirectoryCount(), 2);
  TDataDirectory* const kept = session->GetDirectory(1);
  EXPECT_EQ(kept->GetDirectory(), dir / "private" + "/");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir / "private") / LockFileName));
  for (int i = 0; i < 3; ++i) {
    auto statement = Exec("SELECT K, COUNT(*) FROM t GROUP BY K");
    EXPECT_EQ(session->DirectoryCount(), 2);
    EXPECT_EQ(session->GetDirectory(1), kept);
  }
  EXPECT_EQ(PrivateFileCount(), 0u);

  std::filesystem::create_directories(dir / "private2");
  session->SetPrivateDir(dir / "private2");
  EXPECT_EQ(session->DirectoryCount(), 1);
  EXPECT_EQ(Rows("SELECT K FROM t WHERE K = 3").size(), 1u);
  ASSERT_EQ(session->DirectoryCount(), 2);
  EXPECT_EQ(session->GetDirectory(1)->GetDirectory(), dir / "private2" + "/");
}

// The working columns of AVG and STDDEV are marked hidden in the result's field definitions,
// and the mark goes with the definition's image (as a server sends it); an INTO table is the
// user's own table, where they are plain.
TEST_F(SelectTest, WorkingColumnsOfAvgAndStdDevAreMarkedHidden) {
  auto statement = Exec("SELECT K, AVG(N) AS A, STDDEV(F) AS D FROM t GROUP BY K");
  TDataCursor& result = *statement->GetResultCursor();
  ASSERT_EQ(result.GetFieldCount(), 6);
  const char* const names[] = {"K", "A", "D", "Sys__Avg__Count", "Sys__StdDev__Count", "Sys__StdDev__Sum"};
  for (uint16_t n = 1; n <= 6; ++n) {
    const TFieldDefinition& def = result.GetCursorFieldDefinition(n);
    EXPECT_EQ(def.Name, names[n - 1]);
    EXPECT_EQ(def.Hidden, n > 3 ? 1 : 0) << def.Name;
    uint8_t image[TFieldDefinition::ImageSize];
    def.SaveImage(image);
    TFieldDefinition copy;
    ASSERT_TRUE(copy.LoadImage(image));
    EXPECT_EQ(copy.Hidden, def.Hidden) << def.Name;
  }
  Script({"SELECT K, AVG(N) AS A INTO Into1 FROM t GROUP BY K"});
  auto into = Exec("SELECT * FROM Into1", {}, true);
  TDataCursor& table = *into->GetResultCursor();
  ASSERT_EQ(table.GetFieldCount(), 3);
  EXPECT_EQ(table.GetCursorFieldDefinition(3).Name, "Sys__Avg__Count");
  for (uint16_t n = 1; n <= 3; ++n) EXPECT_EQ(table.GetCursorFieldDefinition(n).Hidden, 0) << n;
}

TEST_F(SelectTest, SaveResultAndEvents) {
  auto statement = Exec("SELECT K, COUNT(*) AS C FROM t GROUP BY K");
  EXPECT_EQ(statement->RowsAffected, 4u);
  EXPECT_GE(statement->ExecutionTime, 0.0);
  statement->SaveResult(db->GetDirectory(), "Saved", false);
  EXPECT_EQ(Rows("SELECT K, C FROM Saved"), (TRows{"1|2", "2|2", "3|1", "9|1"}));

  // Progress reaches the handler, and rebinding moves it to another object.
  struct TCounter {
    int Calls = 0;
    void OnProgress(TQueryStatement*, uint16_t, bool&) { ++Calls; }
  } first, second;
  session->SetProgressSteps(100);
  auto scan = Prepare("SELECT ID, S FROM t WHERE S IS NOT NULL ORDER BY S");
  scan->SetAbortProgressEvent(TStatementAbortProgressEvent::Of<&TCounter::OnProgress>(&first));
  TDataCursor* result = nullptr;
  scan->Execute(result);
  EXPECT_GT(first.Calls, 0);
  const int before = first.Calls;
  scan->RebindEvents(&second);
  scan->Execute(result);
  EXPECT_EQ(first.Calls, before);
  EXPECT_GT(second.Calls, 0);
  EXPECT_EQ(scan->GetResultCursor(), result);
}

// A saved result takes the place of a table of its name only once it is whole: a save over a
// table that fails at any write (a full disk) leaves that table with its rows, and no file of
// the save behind.
TEST_F(SelectTest, ASaveOverATableThatFailsAtAnyWriteKeepsTheOldTable) {
  Script({"SELECT ID, S INTO Saved FROM t WHERE ID < 4"});
  const TRows old{"1|c", "2|a", "3|b"};
  ASSERT_EQ(Rows("SELECT ID, S FROM Saved"), old);
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "db")) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = names();
  auto statement = Exec("SELECT K, COUNT(*) AS C FROM t GROUP BY K");
  cursortest::TWriteFault fault;
  for (uint32_t at = 1;; ++at) {
    SCOPED_TRACE("failing write " + std::to_string(at));
    fault = {at, 0};
    os::SetWriteFaultHook(&cursortest::TWriteFault::Hook, &fault);
    const uint16_t code = tablestest::Raised([&] { statement->SaveResult(db->GetDatabaseName(), "Saved", false); });
    os::SetWriteFaultHook(nullptr, nullptr);
    if (fault.Writes < at) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(Rows("SELECT K, C FROM Saved"), (TRows{"1|2", "2|2", "3|1", "9|1"}));
      break;
    }
    EXPECT_EQ(code, VARURU_WRITEERR);
    TRows rows;
    EXPECT_EQ(tablestest::Raised([&] { rows = Rows("SELECT ID, S FROM Saved"); }), 0) << "the old table's columns";
    ASSERT_EQ(rows, old);
    ASSERT_EQ(names(), before);
    ASSERT_LT(at, 400u);
  }
}

// Every message of preparation, join planning and execution: code 11949 and its text, byte
// for byte.
TEST_F(SelectTest, EveryStatementMessageWithItsCode) {
  Script({"CREATE TABLE b (ID INTEGER, M MEMO)", "CREATE TABLE v (K INTEGER, N INTEGER)",
          "CREATE TABLE d (ID INTEGER, D DATE)"});
  const auto repeated = [](const std::string& item, int n) {
    std::string list = item;
    for (int i = 1; i < n; ++i) list += ", " + item;
    return list;
  };
  const std::string database = db->GetDatabaseName();
  struct Case {
    std::string sql;
    std::string message;
    std::vector<sqltest::TParam> params = {};
  };
  const Case cases[] = {
      // Source tables and result columns
      {"SELECT ID FROM t a, u a", "Duplicate table correlation name 'a' found in source tables"},
      {"SELECT * AS x FROM t", "Invalid use of column correlation name 'x' for '*' specified in source columns"},
      {"SELECT u.* x FROM t, u", "Invalid use of column correlation name 'x' for 'u.*' specified in source columns"},
      {"SELECT X FROM t", "Invalid column name 'X' or table correlation name '' specified in source columns"},
      {"SELECT w.ID FROM t", "Invalid column name 'ID' or table correlation name 'w' specified in source columns"},
      {"SELECT NULL FROM t", "Column expression cannot be a NULL constant, use the CAST() function to specify a data type"},
      {"SELECT SUM(COUNT(N)) FROM t", "Aggregate functions cannot be nested"},
      {"SELECT SUM(N) + 1 FROM t", "Aggregate functions cannot be used within expressions"},
      {"SELECT " + repeated("ID", 1025) + " FROM t", "Maximum number of columns (1024) in result set exceeded"},
      {"SELECT ID, COUNT(*) FROM t", "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
      {"SELECT ID FROM t UNION SELECT K, NAME FROM u", "The number of columns  in the UNION queries must match"},
      {"SELECT ID FROM t UNION ALL SELECT K, NAME FROM u", "The number of columns  in the UNION ALL queries must match"},
      {"SELECT M FROM b UNION SELECT M FROM b", "You cannot UNION queries containing BLOB columns"},
      {"SELECT ID FROM t UNION ALL SELECT NAME FROM u",
       "Type mismatch between column expression 'NAME' and column expression 'ID' in the UNION ALL queries"},
      {"SELECT ID FROM t UNION SELECT NAME FROM u",
       "Type mismatch between column expression 'NAME' and column expression 'ID' in the UNION queries"},
      // HAVING, WHERE and JOIN
      {"SELECT ID FROM t HAVING ID > 1", "A GROUP BY clause must exist in order to use the HAVING clause"},
      {"SELECT K, COUNT(*) FROM t GROUP BY K HAVING SUM(N) > 1", "Expression in HAVING clause not found in source columns"},
      {"SELECT K FROM t GROUP BY K HAVING K + 1", "HAVING clause must be a boolean expression"},
      {"SELECT ID FROM t WHERE ID + 1", "WHERE clause must be a boolean expression"},
      {"SELECT ID FROM t JOIN u ON t.K + u.K", "JOIN clause must be a boolean expression"},
      {"SELECT * FROM t JOIN u ON u.K = 1", "Internal join error - JOIN clause expression for table \"u\" is invalid"},
      {"SELECT * FROM t JOIN u ON u.K = v.K, v",
       "Internal join error - table correlation name \"v\" in JOIN clause expression is invalid"},
      {"SELECT * FROM t, u WHERE t.K + u.K = u.K",
       "The join condition cannot contain multiple table correlation names in either the left or right operand in "
       "WHERE clause"},
      {"DELETE FROM t RIGHT JOIN u ON t.K = u.K",
       "Internal join error - table correlation name \"u\" cannot be the target of a RIGHT OUTER JOIN"},
      {"SELECT * FROM t JOIN v ON t.K = v.K RIGHT JOIN u ON v.K = u.K",
       "Internal join error - table correlation name \"v\" is target of multiple join conditions in WHERE or JOIN "
       "clause"},
      // ORDER BY, GROUP BY, DISTINCT
      {"SELECT ID FROM t ORDER BY " + repeated("ID", 1025), "Maximum number of columns (1024) in ORDER BY clause exceeded"},
      {"SELECT ID FROM t ORDER BY 0", "Invalid column number '0' specified in ORDER BY clause"},
      {"SELECT ID FROM t ORDER BY 2", "Invalid column number '2' specified in ORDER BY clause"},
      {"SELECT M FROM b ORDER BY 1", "Invalid column number '1' specified in ORDER BY clause"},
      {"SELECT ID FROM t ORDER BY X", "Invalid column name 'X' or table correlation name '' specified in ORDER BY clause"},
      {"SELECT ID FROM t ORDER BY w.ID", "Invalid column name 'ID' or table correlation name 'w' specified in ORDER BY clause"},
      {"SELECT M FROM b ORDER BY M", "Invalid BLOB column 'M' specified in ORDER BY clause"},
      {"SELECT ID FROM t GROUP BY " + repeated("ID", 1025), "Maximum number of columns (1024) in GROUP BY clause exceeded"},
      {"SELECT ID FROM t GROUP BY 0", "Invalid column number '0' specified in GROUP BY clause"},
      {"SELECT ID FROM t GROUP BY 3", "Invalid column number '3' specified in GROUP BY clause"},
      {"SELECT ID FROM t GROUP BY X", "Invalid column name 'X' or table correlation name '' specified in GROUP BY clause"},
      {"SELECT M FROM b GROUP BY M", "Invalid BLOB column 'M' specified in GROUP BY clause"},
      {"SELECT DISTINCT M FROM b", "Invalid BLOB column 'M' specified in DISTINCT clause"},
      // INSERT and UPDATE
      {"INSERT INTO t (ID, X) VALUES (1, 2)",
       "Invalid column name 'X' or table correlation name '' specified in table columns"},
      {"INSERT INTO t (ID, N) VALUES (1)", "The number of values must match the number of table columns"},
      {"INSERT INTO t (ID, N) SELECT K FROM u", "The number of values must match the number of table columns"},
      {"UPDATE t SET ID = 'abc'", "Type mismatch between column 'ID' and constant ''abc'' in update values"},
      {"UPDATE t SET ID = S", "Type mismatch between column 'ID' and column 'S' in update values"},
      {"UPDATE t SET ID = S || 'x'", "Type mismatch between column 'ID' and expression 'S || 'x'' in update values"},
      {"UPDATE t SET ID = UPPER(S)", "Type mismatch between column 'ID' and function 'UPPER(S)' in update values"},
      {"INSERT INTO t (ID) SELECT NAME FROM u", "Type mismatch between column 'ID' and column 'NAME' in update values"},
      {"INSERT INTO t (N) VALUES (?)", "Type mismatch between column N and constant value ? in INSERT statement",
       {std::string("abc")}},
      {"UPDATE t SET N = ? WHERE ID = 1", "Type mismatch between column N and constant value ? in UPDATE statement",
       {std::string("abc")}},
      // Transactions
      {"ROLLBACK", "Transaction not in progress for database '" + database + "'"},
      {"COMMIT", "Transaction not in progress for database '" + database + "'"},
  };
  for (const Case& c : cases) {
    try {
      Exec(c.sql, c.params);
      ADD_FAILURE() << "no error from " << c.sql.substr(0, 100);
    } catch (const EVARURUEngineError& e) {
      const std::string sql = c.sql.substr(0, 100);
      EXPECT_EQ(e.ErrorCode, VARURU_SQLPARSE) << sql;
      EXPECT_EQ(e.Context[6], c.message) << sql;
      EXPECT_EQ(e.Message, "VARURU Engine Error # 11949 SQL error - '" + c.message + "'") << sql;
    }
  }
  Script({"START TRANSACTION"});
  EXPECT_EQ(Error("START TRANSACTION"), "Transaction already in progress for database '" + database + "'");
  Script({"ROLLBACK"});
}

}  // namespace

