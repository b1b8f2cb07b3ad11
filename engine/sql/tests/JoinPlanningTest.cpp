// Join planning: the tree the links form (from the ON conditions and the WHERE's comparisons,
// RIGHT OUTER JOIN turned round), the driving table chosen per execution, and the rows that
// nested navigation over the tree gives.
#include "engine/sql/JoinPlanning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataFile.h"
#include "engine/core/EngineErrors.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataTable.h"

namespace {

using sqltest::SqlExecTest;
using TRows = std::vector<std::string>;

// a: 6 rows (K indexed, N not); b and c: 2 and 3 rows joined to a by K (K 1 twice in each, K 3 only in c).
class JoinPlanningTest : public SqlExecTest {
 protected:
  void SetUp() override {
    SqlExecTest::SetUp();
    Script({
        "CREATE TABLE a (ID INTEGER, K INTEGER, N INTEGER, PRIMARY KEY (ID))",
        "CREATE INDEX AK ON a (K)",
        "INSERT INTO a VALUES (1, 1, 10)",
        "INSERT INTO a VALUES (2, 2, 20)",
        "INSERT INTO a VALUES (3, 3, 30)",
        "INSERT INTO a VALUES (4, 4, 40)",
        "INSERT INTO a VALUES (5, 5, 50)",
        "INSERT INTO a VALUES (6, 6, 60)",
        "CREATE TABLE b (ID INTEGER, K INTEGER, N INTEGER, PRIMARY KEY (ID))",
        "CREATE INDEX BK ON b (K)",
        "INSERT INTO b VALUES (1, 1, 10)",
        "INSERT INTO b VALUES (2, 1, 11)",
        "CREATE TABLE c (ID INTEGER, K INTEGER, N INTEGER, PRIMARY KEY (ID))",
        "CREATE INDEX CK ON c (K)",
        "INSERT INTO c VALUES (1, 1, 10)",
        "INSERT INTO c VALUES (2, 1, 12)",
        "INSERT INTO c VALUES (3, 3, 30)",
    });
  }

  // The tables in navigation order, each "name<above" with the kind of its link ("a", "b<a:1").
  static std::string Tree(const TDataQuery& q) {
    std::string text;
    for (const auto& t : q.SourceTables) {
      if (!text.empty()) text += " ";
      text += t->CorrelationName;
      if (t->Incoming != nullptr)
        text += "<" + t->Incoming->Owner->CorrelationName + ":" + std::to_string(t->Incoming->Kind);
    }
    return text;
  }

  std::string PreparedTree(const std::string& sql) { return Tree(*Prepare(sql)->Query); }

  static TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(JoinPlanningTest, TheLinksFormATree) {
  struct Case {
    const char* sql;
    const char* tree;
  };
  const Case cases[] = {
      {"SELECT * FROM a, b", "a b<a:0"},
      {"SELECT * FROM a, b WHERE a.K = b.K", "a b<a:1"},
      {"SELECT * FROM a JOIN b ON a.K = b.K JOIN c ON b.K = c.K", "a b<a:1 c<b:1"},
      // Both joined to the first: b and c are each other's cross product for a row of a.
      {"SELECT * FROM a JOIN b ON a.K = b.K LEFT JOIN c ON a.K = c.K", "a b<a:1 c<a:2"},
      // The WHERE's comparisons hang c below a and b below c.
      {"SELECT * FROM a, b, c WHERE a.K = c.K AND b.K = c.K", "a c<a:1 b<c:1"},
      // A RIGHT OUTER JOIN makes its table drive, at any position.
      {"SELECT * FROM a RIGHT JOIN b ON a.K = b.K", "b a<b:2"},
      {"SELECT * FROM a RIGHT JOIN b ON a.K = b.K JOIN c ON b.K = c.K", "b c<b:1 a<b:2"},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(PreparedTree(c.sql), c.tree) << c.sql;
    } catch (const EVARURUEngineError& e) {
      ADD_FAILURE() << c.sql << ": " << e.Message;
    }
  }
}

TEST_F(JoinPlanningTest, TwoTablesBelowOneGiveTheirCrossProduct) {
  // a 1 has two b and two c rows: four combinations; a 3 has no b but a c; the others none.
  EXPECT_EQ(Sorted(Rows("SELECT a.ID, b.ID, c.ID FROM a LEFT JOIN b ON a.K = b.K LEFT JOIN c ON a.K = c.K")),
            (TRows{"1|1|1", "1|1|2", "1|2|1", "1|2|2", "2|NULL|NULL", "3|NULL|3", "4|NULL|NULL", "5|NULL|NULL",
                   "6|NULL|NULL"}));
  EXPECT_EQ(Sorted(Rows("SELECT a.ID, b.ID, c.ID FROM a JOIN b ON a.K = b.K JOIN c ON a.K = c.K WHERE b.N < c.N")),
            (TRows{"1|1|2", "1|2|2"}));
  EXPECT_EQ(Sorted(Rows("SELECT a.ID, b.ID, c.ID FROM c RIGHT JOIN a ON a.K = c.K LEFT JOIN b ON a.K = b.K "
                        "WHERE a.ID < 4")),
            (TRows{"1|1|1", "1|1|2", "1|2|1", "1|2|2", "2|NULL|NULL", "3|NULL|3"}));
}

TEST_F(JoinPlanningTest, TheSmallerTableDrivesUnlessTold) {
  const TRows rows{"1|1", "1|2", "3|3"};
  auto s = Exec("SELECT a.ID, c.ID FROM a JOIN c ON a.K = c.K");
  EXPECT_EQ(Sorted(sqltest::CursorRows(*s->GetResultCursor(), 2)), rows);
  EXPECT_EQ(Tree(*s->Query), "c a<c:1");
  // Executed again, the tree it was left in is planned again.
  TDataCursor* result = nullptr;
  s->Execute(result);
  EXPECT_EQ(Sorted(sqltest::CursorRows(*result, 2)), rows);
  auto fixed = Exec("SELECT a.ID, c.ID FROM a JOIN c ON a.K = c.K NOJOINOPTIMIZE");
  EXPECT_EQ(Sorted(sqltest::CursorRows(*fixed->GetResultCursor(), 2)), rows);
  EXPECT_EQ(Tree(*fixed->Query), "a c<a:1");
  // Nor when the link it would hang below is answered from no index.
  auto worse = Exec("SELECT a.ID, c.ID FROM a JOIN c ON a.N = c.K");
  EXPECT_EQ(Tree(*worse->Query), "a c<a:1");
  // An outer join's table never drives.
  auto outer = Exec("SELECT a.ID, c.ID FROM a LEFT JOIN c ON a.K = c.K");
  EXPECT_EQ(Tree(*outer->Query), "a c<a:2");
}

// A table read again for every row above it keeps its whole data file cached while the
// statement runs, however small the engine's data cache: its records come from the file in one
// read, not one read per record looked up.
TEST_F(JoinPlanningTest, AnInnerTableIsReadFromItsFileOnce) {
  std::vector<std::string> script{"CREATE TABLE d (ID INTEGER, K INTEGER, PRIMARY KEY (ID))", "CREATE INDEX DK ON d (K)"};
  for (int id = 1; id <= 60; ++id)
    script.push_back("INSERT INTO d VALUES (" + std::to_string(id) + ", " + std::to_string(id % 6) + ")");
  Script(script);
  TDataEngine& engine = *DataEngine();
  const int32_t saved = engine.MaxTableDataBufferSize;
  engine.MaxTableDataBufferSize = 1;
  {
    auto s = Prepare("SELECT a.ID, d.ID FROM a JOIN d ON a.K = d.K");
    TSourceTable* d = nullptr;
    for (auto& t : s->Query->SourceTables)
      if (t->CorrelationName == "d") d = t.get();
    ASSERT_TRUE(d != nullptr && d->Cursor && d->Cursor->GetTable() != nullptr);
    TDataFile& file = d->Cursor->GetTable()->GetDataFile();
    const uint64_t before = file.GetCacheCounts().Reads;
    TDataCursor* result = nullptr;
    s->Execute(result);
    ASSERT_NE(d->Incoming, nullptr) << "a drives";
    const uint64_t reads = file.GetCacheCounts().Reads;
    EXPECT_LE(reads - before, 1u);
    EXPECT_EQ(file.CachedCount(), 60u);
    s->Execute(result);
    EXPECT_EQ(sqltest::CursorRows(*result, 2).size(), 50u);
    EXPECT_LE(file.GetCacheCounts().Reads - reads, 1u) << "executed again";
    // A change the statement makes through another cursor of the table is seen.
    Exec("UPDATE d SET K = 1 WHERE ID = 6");
    s->Execute(result);
    EXPECT_EQ(sqltest::CursorRows(*result, 2).size(), 51u);
  }
  engine.MaxTableDataBufferSize = saved;
}

// Rows above that come back to a value met before take the records the key search listed for
// it then, read as they were; executed again after the inner table changed, the statement
// finds the changed, new and deleted records as a filter would.
TEST_F(JoinPlanningTest, RowsAboveThatRepeatAValueFindTheSameRecords) {
  Script({
      "CREATE TABLE h (ID INTEGER, K INTEGER, PRIMARY KEY (ID))",
      "INSERT INTO h VALUES (1, 1)",
      "INSERT INTO h VALUES (2, 2)",
      "INSERT INTO h VALUES (3, 1)",
      "INSERT INTO h VALUES (4, 3)",
      "INSERT INTO h VALUES (5, 2)",
      "INSERT INTO h VALUES (6, 1)",
      "CREATE TABLE e (ID INTEGER, K INTEGER, N INTEGER, PRIMARY KEY (ID))",
      "CREATE INDEX EK ON e (K)",
      "INSERT INTO e VALUES (4, 1, 40)",
      "INSERT INTO e VALUES (2, 2, 20)",
      "INSERT INTO e VALUES (1, 1, 10)",
      "INSERT INTO e VALUES (3, 2, 30)",
      "INSERT INTO e VALUES (5, 1, 50)",
      "DELETE FROM e WHERE ID = 5",
  });
  const std::string sql = "SELECT h.ID, e.ID, e.N FROM h JOIN e ON h.K = e.K";
  auto searched = Prepare(sql + " NOJOINOPTIMIZE");
  auto filtered = Prepare(sql + " AND e.ID > 0 NOJOINOPTIMIZE");
  const auto rows = [](TQueryStatement& s) {
    TDataCursor* result = nullptr;
    s.Execute(result);
    return sqltest::CursorRows(*result, 3);
  };
  const TJoin* link = searched->Query->SourceTables.back()->Incoming;
  ASSERT_NE(link, nullptr);
  const TRows first{"1|1|10", "1|4|40", "2|2|20", "2|3|30", "3|1|10", "3|4|40", "5|2|20", "5|3|30", "6|1|10", "6|4|40"};
  EXPECT_EQ(rows(*searched), first);
  EXPECT_EQ(link->Lookup, luKeys);
  EXPECT_EQ(link->LookupLists.size(), 3u) << "one search per value";
  EXPECT_EQ(rows(*filtered), first);
  Script({
      "UPDATE e SET N = 11 WHERE ID = 1",
      "UPDATE e SET K = 3 WHERE ID = 4",
      "DELETE FROM e WHERE ID = 2",
      "INSERT INTO e VALUES (6, 2, 60)",
  });
  const TRows second{"1|1|11", "2|3|30", "2|6|60", "3|1|11", "4|4|40", "5|3|30", "5|6|60", "6|1|11"};
  EXPECT_EQ(rows(*searched), second);
  EXPECT_EQ(rows(*filtered), second);
}

// A link that is one equality on an indexed column finds the inner rows by a direct key search
// rather than a filter: the same rows in the same order (the inner table's own, here its
// primary index's, not the searched index's or the physical one), deleted records left out,
// a NULL value matching what a filter matches, an outer join's missing rows NULL.
TEST_F(JoinPlanningTest, AnEqualityLinkSearchesKeysAsAFilterWouldFind) {
  Script({
      "CREATE TABLE e (ID INTEGER, K INTEGER, PRIMARY KEY (ID))",
      "CREATE INDEX EK ON e (K)",
      "INSERT INTO e VALUES (5, 1)",
      "INSERT INTO e VALUES (2, 1)",
      "INSERT INTO e VALUES (9, 2)",
      "INSERT INTO e VALUES (1, 1)",
      "INSERT INTO e VALUES (7, 2)",
      "INSERT INTO e VALUES (3, NULL)",
      "INSERT INTO e VALUES (4, 3)",
      "INSERT INTO e VALUES (8, 2)",
      "DELETE FROM e WHERE ID = 8",
      "DELETE FROM e WHERE ID = 2",
      "INSERT INTO a VALUES (7, NULL, 70)",
      "INSERT INTO a VALUES (8, 2, 80)",
      "CREATE TABLE f (ID INTEGER, T VARCHAR(3), PRIMARY KEY (ID))",
      "CREATE INDEX FT ON f (T)",
      "INSERT INTO f VALUES (3, 'ab')",
      "INSERT INTO f VALUES (2, 'abc')",
      "INSERT INTO f VALUES (1, 'ab')",
      "CREATE TABLE g (ID INTEGER, T VARCHAR(10), PRIMARY KEY (ID))",
      "INSERT INTO g VALUES (1, 'ab')",
      "INSERT INTO g VALUES (2, 'abcdefgh')",
      "INSERT INTO g VALUES (3, 'abc')",
  });
  struct Case {
    const char* sql;   // {on} stands for the link's condition
    const char* link;  // the equality
    TRows rows;        // in the order read, the rows of a's NULL aside
  };
  const Case cases[] = {
      {"SELECT a.ID, e.ID FROM a JOIN e ON {on} NOJOINOPTIMIZE", "a.K = e.K", {"1|1", "1|5", "2|7", "2|9", "3|4", "8|7", "8|9"}},
      {"SELECT a.ID, e.ID FROM a LEFT JOIN e ON {on} WHERE a.ID <> 7", "a.K = e.K",
       {"1|1", "1|5", "2|7", "2|9", "3|4", "4|NULL", "5|NULL", "6|NULL", "8|7", "8|9"}},
      // Below a table that is itself below a link.
      {"SELECT a.ID, b.ID, e.ID FROM a JOIN b ON a.K = b.K JOIN e ON {on} NOJOINOPTIMIZE", "b.K = e.K",
       {"1|1|1", "1|1|5", "1|2|1", "1|2|5"}},
      // The inner table's own WHERE part stands beside the search.
      {"SELECT a.ID, e.ID FROM a JOIN e ON {on} WHERE e.ID <> 5 NOJOINOPTIMIZE", "a.K = e.K",
       {"1|1", "2|7", "2|9", "3|4", "8|7", "8|9"}},
      {"SELECT a.ID, e.ID FROM a LEFT JOIN e ON {on} WHERE a.ID < 3 AND e.ID <> 7", "a.K = e.K",
       {"1|1", "1|5", "2|9"}},
      // A text longer than the key holds is no key to search for.
      {"SELECT g.ID, e.ID FROM g JOIN f e ON {on} NOJOINOPTIMIZE", "g.T = e.T", {"1|1", "1|3", "3|2"}},
  };
  auto run = [&](const std::string& sql, const std::string& on, uint8_t lookup) {
    std::string text = sql;
    if (const size_t at = text.find("{on}"); at != std::string::npos) text.replace(at, 4, on);
    auto s = Exec(text);
    for (auto& t : s->Query->SourceTables)
      if (t->CorrelationName == "e") {
        EXPECT_EQ(t->Incoming ? t->Incoming->Lookup : 0, lookup) << text;
      }
    return sqltest::CursorRows(*s->GetResultCursor(), static_cast<int>(s->Query->SourceTables.size()));
  };
  for (const Case& c : cases) {
    try {
      const TRows searched = run(c.sql, c.link, luKeys);
      // A second condition makes the link filter.
      const TRows filtered = run(c.sql, std::string(c.link) + " AND e.ID > 0", luFilter);
      EXPECT_EQ(searched, filtered) << c.sql;
      TRows known;
      for (const std::string& row : searched)
        if (row.rfind("7|", 0) != 0) known.push_back(row);
      EXPECT_EQ(known, c.rows) << c.sql;
    } catch (const EVARURUEngineError& e) {
      ADD_FAILURE() << c.sql << ": " << e.Message;
    }
  }
}

TEST_F(JoinPlanningTest, PlanningMessages) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * FROM a JOIN b ON b.K = 1", "Internal join error - JOIN clause expression for table \"b\" is invalid"},
      {"SELECT * FROM a JOIN b ON b.K = c.K, c",
       "Internal join error - table correlation name \"c\" in JOIN clause expression is invalid"},
      {"SELECT * FROM a, b WHERE a.K + b.K = b.N",
       "The join condition cannot contain multiple table correlation names in either the left or right operand in "
       "WHERE clause"},
      {"DELETE FROM a RIGHT JOIN b ON a.K = b.K",
       "Internal join error - table correlation name \"b\" cannot be the target of a RIGHT OUTER JOIN"},
      {"SELECT * FROM a JOIN c ON a.K = c.K RIGHT JOIN b ON c.K = b.K",
       "Internal join error - table correlation name \"c\" is target of multiple join conditions in WHERE or JOIN "
       "clause"},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.sql), c.message) << c.sql;
}

}  // namespace
