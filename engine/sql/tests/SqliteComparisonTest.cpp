// A randomized comparison against SQLite: the same three tables (indexed and unindexed twin
// columns, NULLs, code page 932 texts) are filled in the engine and in an in-memory SQLite
// database, and thousands of generated SELECTs must give the same rows: WHERE on indexed and
// unindexed columns, inner, left and right outer joins of two and three tables (chains, two
// tables joined to one, tables joined by the WHERE in any FROM order), GROUP BY, ORDER BY,
// DISTINCT, COUNT, SUM, MIN, MAX and AVG, sub-selects that read the outer query's row
// (SQLite's text spells them with EXISTS), and UNION and UNION ALL of two to four members, grouped
// ones among them. Rows compare as multisets, in order where ORDER BY fixes it (it always ends
// in a unique column, or orders a union by all its columns).
//
// What the two define differently is left out or written out for SQLite: no arithmetic
// (integer division), no empty texts (the engine stores them as NULL), no trailing blanks (the
// engine compares them), no LEFT OUTER JOIN followed by an inner one (the engine keeps the
// outer row), no floats but AVG (printed to six digits on both sides); the engine's NULL
// comparisons are spelt out in SQLite's text.
//
// A second generator (TExprGenerator) compares expressions: arithmetic, text functions on text
// and memo columns at the edges of their counts, LIKE with escapes over double-byte texts, IN
// and BETWEEN, orderings with ties and NULLs, aggregates over no rows and joins without a match.
#include <gtest/gtest.h>

#ifdef VARURU_HAVE_SQLITE

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/sql/tests/SqlTestSupport.h"
#include "engine/tables/DataCursor.h"

namespace {

using TRows = std::vector<std::string>;

class TExprGenerator;

class SqliteComparisonTest : public sqltest::SqlExecTest {
 protected:
  void SetUp() override {
    SqlExecTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(lite_);
    SqlExecTest::TearDown();
  }

  void Both(const std::string& sql) {
    Script({sql});
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
  }

  TRows LiteRows(const std::string& sql) {
    TRows rows;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(lite_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(lite_);
      return rows;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i > 0) row += "|";
        switch (sqlite3_column_type(s, i)) {
          case SQLITE_NULL:
            row += "NULL";
            break;
          case SQLITE_INTEGER:
            row += std::to_string(sqlite3_column_int64(s, i));
            break;
          case SQLITE_FLOAT: {
            std::ostringstream out;
            out << sqlite3_column_double(s, i);
            row += out.str();
            break;
          }
          default:
            row += reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            break;
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
  }

  // What the generated queries are.
  enum class TKind { Selects, Correlated, Unions, GroupedUnions };
  void CompareGenerated(uint32_t seed, int count, TKind kind = TKind::Selects);
  // Expressions, functions, LIKE and orderings (TExprGenerator); live asks for live results
  // (one-table SELECTs of plain columns then filter the table's own cursor).
  void CompareExpressions(uint32_t seed, int count, bool live = false);
  // The same conditions as filters of a table cursor.
  void CompareFilters(uint32_t seed, int count);
  // The tables N (50 rows) and E (empty) of both sides.
  void FillExpressionTables(TExprGenerator& g);

  sqlite3* lite_ = nullptr;
};

// One generated statement in the engine's dialect and in SQLite's. The engine's comparisons
// treat NULL as a value: NULL = NULL holds, NULL <> x holds, and a NULL text orders as the
// empty text (other types: an ordering with NULL fails); SQLite's text says the same.
struct TSql {
  std::string Mine;
  std::string Lite;
  TSql& operator+=(const std::string& both) {
    Mine += both;
    Lite += both;
    return *this;
  }
  TSql& operator+=(const TSql& other) {
    Mine += other.Mine;
    Lite += other.Lite;
    return *this;
  }
};

TSql Same(const std::string& both) { return {both, both}; }

// l = r over two columns.
TSql ColumnsEqual(const std::string& l, const std::string& r) {
  return {l + " = " + r, "(" + l + " = " + r + " OR (" + l + " IS NULL AND " + r + " IS NULL))"};
}

// column op constant; text tells a text column.
TSql Compare(const std::string& column, const std::string& op, const std::string& constant, bool text) {
  const std::string mine = column + " " + op + " " + constant;
  if (op == "<>") return {mine, "(" + column + " <> " + constant + " OR " + column + " IS NULL)"};
  if (text && op != "=") return {mine, "COALESCE(" + column + ", '') " + op + " " + constant};
  return {mine, mine};
}

// The generator: tables, values and queries.
class TGenerator {
 public:
  explicit TGenerator(uint32_t seed) : rng_(seed) {}

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  std::string IntValue() { return Chance(15) ? "NULL" : std::to_string(Pick(10)); }
  std::string Text() {
    static const char* const texts[] = {"a", "ab", "b", "Zed", "z", "機械", "その他", "ｱｲ", "表示", "09"};
    return "'" + Cp932(texts[Pick(10)]) + "'";
  }
  std::string TextValue() { return Chance(15) ? "NULL" : Text(); }
  std::string Op() {
    static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    return ops[Pick(6)];
  }

  // A condition over the table alias's columns (X, XU integers; S, SU texts).
  TSql Condition(const std::string& a, int depth = 0) {
    const int kind = Pick(depth < 2 ? 7 : 5);
    const std::string column = a + "." + (Pick(2) ? "X" : "XU");
    const std::string text = a + "." + (Pick(2) ? "S" : "SU");
    switch (kind) {
      case 0:
      case 1:
        return Compare(column, Op(), std::to_string(Pick(10)), false);
      case 2:
        return Compare(text, Op(), Text(), true);
      case 3:
        return Same(column + (Pick(2) ? " IS NULL" : " IS NOT NULL"));
      case 4:
        return Same(text + (Pick(2) ? " IS NULL" : " IS NOT NULL"));
      default: {
        const std::string op = kind == 5 ? " AND " : " OR ";
        TSql sql = Same("(");
        sql += Condition(a, depth + 1);
        sql += op;
        sql += Condition(a, depth + 1);
        sql += ")";
        return sql;
      }
    }
  }

  TSql Query(bool& ordered) {
    ordered = false;
    switch (Pick(10)) {
      case 0: {  // one table
        TSql sql = Same("SELECT a.ID, a.X, a.S FROM A a");
        if (Chance(80)) {
          sql += " WHERE ";
          sql += Condition("a");
        }
        if (Chance(50)) {
          sql += Pick(2) ? " ORDER BY a.X, a.ID" : " ORDER BY a.S DESC, a.ID";
          ordered = true;
        }
        return sql;
      }
      case 1: {  // two tables, inner
        TSql sql;
        if (Pick(2)) {
          sql = Same("SELECT a.ID, b.ID, b.Y FROM A a JOIN B b ON ");
          sql += ColumnsEqual("a.X", "b.AID");
          sql += " WHERE ";
        } else {
          sql = Same("SELECT a.ID, b.ID, b.Y FROM A a, B b WHERE ");
          sql += ColumnsEqual("a.XU", "b.AID");
          sql += " AND ";
        }
        sql += Condition("a");
        if (Chance(50)) {
          sql += " AND ";
          sql += Compare("b.Y", Op(), std::to_string(Pick(10)), false);
        }
        return sql;
      }
      case 2: {  // two tables, left outer
        TSql sql = Same("SELECT a.ID, b.ID, b.Y FROM A a LEFT OUTER JOIN B b ON ");
        sql += ColumnsEqual("a.X", "b.AID");
        if (Chance(40)) sql += " AND b.Y > " + std::to_string(Pick(10));
        bool where = false;
        if (Chance(60)) {
          sql += " WHERE ";
          sql += Condition("a");
          where = true;
        }
        if (Chance(30)) sql += std::string(where ? " AND " : " WHERE ") + "b.ID IS NULL";
        return sql;
      }
      case 3: {  // three tables
        const std::string join = Pick(2) ? "LEFT JOIN" : "JOIN";
        TSql sql = Same("SELECT a.ID, b.ID, c.ID, c.Z FROM A a " + join + " B b ON ");
        sql += ColumnsEqual("a.X", "b.AID");
        sql += " " + join + " C c ON b.ID = c.BID";
        if (Chance(70)) {
          sql += " WHERE ";
          sql += Condition("a");
        }
        return sql;
      }
      case 7: {  // three tables, both joined to the first (outer joins written either way round)
        TSql sql;
        switch (Pick(3)) {
          case 0:
            sql = Same("SELECT a.ID, b.ID, c.ID FROM A a JOIN B b ON ");
            sql += ColumnsEqual("a.X", "b.AID");
            sql += " JOIN C c ON ";
            sql += ColumnsEqual("a.XU", "c.Z");
            break;
          case 1:
            sql = Same("SELECT a.ID, b.ID, c.ID FROM A a LEFT JOIN B b ON ");
            sql += ColumnsEqual("a.X", "b.AID");
            sql += " LEFT JOIN C c ON ";
            sql += ColumnsEqual("a.XU", "c.Z");
            break;
          default:
            sql = Same("SELECT a.ID, b.ID, c.ID FROM B b RIGHT JOIN A a ON ");
            sql += ColumnsEqual("a.X", "b.AID");
            sql += " LEFT JOIN C c ON ";
            sql += ColumnsEqual("a.XU", "c.Z");
            break;
        }
        if (Chance(60)) {
          sql += " WHERE ";
          sql += Condition("a");
        }
        return sql;
      }
      case 8: {  // three tables in FROM, joined by the WHERE in any order
        TSql sql = Same("SELECT a.ID, b.ID, c.ID FROM ");
        static const char* const orders[] = {"A a, B b, C c", "C c, B b, A a", "B b, C c, A a"};
        sql += orders[Pick(3)];
        sql += " WHERE ";
        if (Pick(2)) {
          sql += ColumnsEqual("a.X", "b.AID");
          sql += " AND ";
          sql += ColumnsEqual("b.ID", "c.BID");
        } else {
          sql += ColumnsEqual("a.XU", "c.Z");
          sql += " AND ";
          sql += ColumnsEqual("b.Y", "c.Z");
        }
        if (Chance(60)) {
          sql += " AND ";
          sql += Condition("a");
        }
        if (Chance(40)) {
          sql += " AND ";
          sql += Compare("b.Y", Op(), std::to_string(Pick(10)), false);
        }
        return sql;
      }
      case 9: {  // a small table joined to a large one: the join order may change
        TSql sql = Same("SELECT c.ID, a.ID FROM C c JOIN A a ON ");
        sql += ColumnsEqual("c.Z", "a.X");
        sql += " WHERE ";
        sql += Condition("a");
        if (Chance(50)) {
          sql += " AND c.BID > " + std::to_string(Pick(90));
        }
        return sql;
      }
      case 4: {  // grouped
        const std::string key = Pick(2) ? "a.X" : "a.S";
        TSql sql = Same("SELECT " + key + ", COUNT(*), COUNT(a.XU), SUM(a.XU), MIN(a.SU), MAX(a.XU), AVG(a.XU) FROM A a");
        if (Chance(60)) {
          sql += " WHERE ";
          sql += Condition("a");
        }
        sql += " GROUP BY " + key;
        return sql;
      }
      case 5: {  // grouped over a join
        TSql sql = Same("SELECT b.Y, COUNT(*), SUM(a.XU), MAX(a.S) FROM A a JOIN B b ON ");
        sql += ColumnsEqual("a.X", "b.AID");
        if (Chance(60)) {
          sql += " WHERE ";
          sql += Condition("a");
        }
        sql += " GROUP BY b.Y";
        return sql;
      }
      default: {  // DISTINCT and all-aggregates
        TSql sql = Same(Pick(2) ? std::string("SELECT DISTINCT ") + (Pick(2) ? "a.XU" : "a.S, a.X") + " FROM A a"
                                : "SELECT COUNT(*), SUM(a.X), MIN(a.S), MAX(a.X), AVG(a.X) FROM A a");
        if (Chance(65)) {
          sql += " WHERE ";
          sql += Condition("a");
        }
        return sql;
      }
    }
  }

  // A SELECT whose WHERE holds a sub-select reading the outer row. The engine's IN matches as
  // its = does (NULL equals NULL), which SQLite's text spells as EXISTS.
  TSql CorrelatedQuery() {
    TSql sql;
    TSql sub;
    const std::string word = Pick(3) == 0 ? "NOT " : "";
    switch (Pick(4)) {
      case 0: {  // one table, the sub-select linked by a column of the outer row
        sql = Same("SELECT a.ID, a.X FROM A a WHERE ");
        sql.Mine += "a.X " + word + "IN (SELECT b.AID FROM B b WHERE ";
        sql.Lite += word + "EXISTS (SELECT 1 FROM B b WHERE ";
        sql += ColumnsEqual("b.Y", Pick(2) ? "a.XU" : "a.X");
        if (Chance(50)) {
          sql += " AND ";
          sql += Compare("b.ID", Op(), std::to_string(Pick(80)), false);
        }
        sql.Lite += " AND " + ColumnsEqual("b.AID", "a.X").Lite;
        sql += ")";
        break;
      }
      case 1: {  // the outer row read two levels down
        sql = Same("SELECT a.ID FROM A a WHERE ");
        sql.Mine += "a.X " + word + "IN (SELECT b.AID FROM B b WHERE b.ID IN (SELECT c.BID FROM C c WHERE ";
        sql.Lite += word + "EXISTS (SELECT 1 FROM B b WHERE EXISTS (SELECT 1 FROM C c WHERE c.BID = b.ID AND ";
        sql += ColumnsEqual("c.Z", "a.XU");
        sql.Lite += ") AND " + ColumnsEqual("b.AID", "a.X").Lite + ")";
        sql.Mine += "))";
        break;
      }
      case 2: {  // a join outside; the sub-select reads both of its tables
        sql = Same("SELECT a.ID, c.ID FROM A a JOIN C c ON ");
        sql += ColumnsEqual("a.X", "c.Z");
        sql += " WHERE ";
        sql.Mine += "c.BID " + word + "IN (SELECT b.ID FROM B b WHERE ";
        sql.Lite += word + "EXISTS (SELECT 1 FROM B b WHERE b.ID = c.BID AND ";
        sql += ColumnsEqual("b.Y", "a.XU");
        sql += ")";
        break;
      }
      default: {  // the same table inside, under another name, compared with the outer row
        sql = Same("SELECT a.ID FROM A a WHERE ");
        sql.Mine += "a.S " + word + "IN (SELECT o.S FROM A o WHERE o.ID <> a.ID AND ";
        sql.Lite += word + "EXISTS (SELECT 1 FROM A o WHERE o.ID <> a.ID AND ";
        sql += ColumnsEqual("o.XU", "a.XU");
        sql.Lite += " AND " + ColumnsEqual("o.S", "a.S").Lite;
        sql += ")";
        break;
      }
    }
    if (Chance(50)) {
      sql += " AND ";
      sql += Condition("a");
    }
    return sql;
  }

  // Two to four SELECTs joined by UNION and UNION ALL in any mixture. Every member repeats
  // values of its own (ten values over the tables' 60 to 80 rows, NULL among them), so each
  // member's duplicates, and the duplicates between members, show in the count of rows.
  TSql UnionQuery() {
    const bool two = Pick(3) == 0;
    const int members = 2 + Pick(3);
    TSql sql;
    for (int m = 0; m < members; ++m) {
      if (m > 0) sql += Pick(2) ? " UNION ALL " : " UNION ";
      if (two) {
        sql += Same(std::string("SELECT a.S, a.") + (Pick(2) ? "X" : "XU") + " FROM A a");
        if (Chance(60)) {
          sql += " WHERE ";
          sql += Condition("a");
        }
        continue;
      }
      switch (Pick(4)) {
        case 0:
          sql += Same(std::string("SELECT a.") + (Pick(2) ? "X" : "XU") + " FROM A a");
          if (Chance(60)) {
            sql += " WHERE ";
            sql += Condition("a");
          }
          break;
        case 1:
          sql += Same(std::string("SELECT b.") + (Pick(2) ? "Y" : "AID") + " FROM B b");
          if (Chance(50)) {
            sql += " WHERE ";
            sql += Compare("b.Y", Op(), std::to_string(Pick(10)), false);
          }
          break;
        case 2:
          sql += Same("SELECT c.Z FROM C c");
          if (Chance(50)) sql += " WHERE c.BID > " + std::to_string(Pick(90));
          break;
        default:  // a member that is itself a join
          sql += Same("SELECT b.Y FROM A a JOIN B b ON ");
          sql += ColumnsEqual("a.X", "b.AID");
          break;
      }
    }
    return sql;
  }

  // Two to four SELECTs of two integer columns joined by UNION and UNION ALL, most of them
  // grouped (the first one above all), the others plain or DISTINCT, so that the other
  // members' rows meet the groups' columns; ORDER BY on both columns now and then.
  TSql GroupedUnionQuery(bool& ordered) {
    const int members = 2 + Pick(3);
    TSql sql;
    for (int m = 0; m < members; ++m) {
      if (m > 0) sql += Pick(2) ? " UNION ALL " : " UNION ";
      const bool grouped = Chance(m == 0 ? 75 : 45);
      if (grouped) {
        switch (Pick(3)) {
          case 0: {
            const std::string key = Pick(2) ? "a.X" : "a.XU";
            sql += Same("SELECT " + key + ", COUNT(a.ID) FROM A a");
            if (Chance(50)) {
              sql += " WHERE ";
              sql += Condition("a");
            }
            sql += " GROUP BY " + key;
            if (Chance(30)) sql += " HAVING COUNT(a.ID) > " + std::to_string(1 + Pick(3));
            break;
          }
          case 1:
            sql += Same(Pick(2) ? "SELECT a.XU, MAX(a.X) FROM A a GROUP BY a.XU" : "SELECT a.X, MIN(a.XU) FROM A a GROUP BY a.X");
            break;
          default:
            sql += Same("SELECT b.Y, COUNT(*) FROM B b");
            if (Chance(50)) sql += " WHERE b.ID > " + std::to_string(Pick(80));
            sql += " GROUP BY b.Y";
            break;
        }
        continue;
      }
      switch (Pick(3)) {
        case 0:
          sql += Same("SELECT b.Y, b.AID FROM B b");
          if (Chance(50)) {
            sql += " WHERE ";
            sql += Compare("b.AID", Op(), std::to_string(Pick(10)), false);
          }
          break;
        case 1:
          sql += Same("SELECT DISTINCT b.AID, b.Y FROM B b");
          break;
        default:
          sql += Same("SELECT c.Z, 1 FROM C c");
          if (Chance(50)) sql += " WHERE c.BID > " + std::to_string(Pick(90));
          break;
      }
    }
    ordered = Chance(30);
    if (ordered) sql += Pick(2) ? " ORDER BY 1, 2" : " ORDER BY 2 DESC, 1";
    return sql;
  }

 private:
  std::mt19937 rng_;
};

// Expressions, functions, LIKE and orderings over one table of a Japanese locale (double-byte
// texts step by whole characters) and one empty table. Both sides are written in UTF-8 here; the
// engine's text is converted to code page 932 and its rows back. SQLite's text spells out what
// the engine defines its own way: a text function whose result is empty gives NULL, LENGTH,
// POS and OCCURS of NULL give 0, text concatenation reads a NULL column as the empty text, NULL
// LIKE anything is false, an IN list matches a NULL value to a NULL item, and / divides as
// floats.
class TExprGenerator {
 public:
  explicit TExprGenerator(uint32_t seed) : rng_(seed) {}

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Pick(100) < percent; }
  int Between(int lo, int hi) { return lo + Pick(hi - lo + 1); }

  // One character of the texts: ASCII letters of both cases, the LIKE characters, the escape
  // character, and double-byte characters (ソ ends in the byte of '\').
  std::string Char() {
    static const char* const chars[] = {"a", "B", "c", "%", "_", "\\", "ア", "表", "示", "ソ", "a", "c"};
    return chars[Pick(12)];
  }
  std::string Word(int most) {
    std::string w;
    for (int n = Between(1, most); n > 0; --n) w += Char();
    return w;
  }
  std::string IntValue(int range) { return Chance(15) ? "NULL" : std::to_string(Between(-range, range)); }
  std::string TextValue() { return Chance(15) ? "NULL" : "'" + Word(5) + "'"; }
  std::string FloatValue() {
    if (Chance(15)) return "NULL";
    std::ostringstream out;
    out << Between(-40, 40) / 4.0;
    return out.str();
  }
  std::string Literal() { return "'" + Word(2) + "'"; }

  // A text column: S and T, or M, a memo holding S's text.
  TSql TextColumn() {
    static const char* const columns[] = {"a.S", "a.T", "a.M"};
    return Same(columns[Pick(3)]);
  }

  TSql IntExpr(int depth = 0) {
    const int kind = Pick(depth < 2 ? 14 : 4);
    switch (kind) {
      case 0:
      case 1:
        return Same(Pick(2) ? "a.I" : "a.J");
      case 2:
        return Same(std::to_string(Between(-5, 5)));
      case 3: {
        const std::string word = Literal();
        TSql sql = Same("");
        sql.Mine = "POS(" + word + " IN a.S)";
        sql.Lite = "COALESCE(INSTR(a.S, " + word + "), 0)";
        return sql;
      }
      case 4:
      case 5:
      case 6: {
        static const char* const ops[] = {" + ", " - ", " * "};
        TSql sql = Same("(");
        sql += IntExpr(depth + 1);
        sql += ops[kind - 4];
        sql += IntExpr(depth + 1);
        sql += ")";
        return sql;
      }
      case 7: {
        const TSql l = IntExpr(depth + 1), r = IntExpr(depth + 1);
        return {"MOD(" + l.Mine + ", " + r.Mine + ")", "(" + l.Lite + " % " + r.Lite + ")"};
      }
      case 8: {
        const TSql x = IntExpr(depth + 1);
        return {"ABS(" + x.Mine + ")", "ABS(" + x.Lite + ")"};
      }
      case 9: {
        const TSql x = IntExpr(depth + 1);
        return {"SIGN(" + x.Mine + ")", "SIGN(" + x.Lite + ")"};
      }
      case 10: {
        const TSql x = IntExpr(depth + 1), y = IntExpr(depth + 1), z = IntExpr(depth + 1);
        return {"COALESCE(" + x.Mine + ", " + y.Mine + ", " + z.Mine + ")",
                "COALESCE(" + x.Lite + ", " + y.Lite + ", " + z.Lite + ")"};
      }
      case 11: {
        const TSql x = IntExpr(depth + 1), y = IntExpr(depth + 1), z = IntExpr(depth + 1);
        return {"IFNULL(" + x.Mine + " THEN " + y.Mine + " ELSE " + z.Mine + ")",
                "CASE WHEN " + x.Lite + " IS NULL THEN " + y.Lite + " ELSE " + z.Lite + " END"};
      }
      case 12: {
        const TSql x = IntExpr(depth + 1), y = IntExpr(depth + 1), z = IntExpr(depth + 1);
        const std::string c = std::to_string(Between(-5, 5));
        return {"IF(" + x.Mine + " > " + c + " THEN " + y.Mine + " ELSE " + z.Mine + ")",
                "CASE WHEN " + x.Lite + " > " + c + " THEN " + y.Lite + " ELSE " + z.Lite + " END"};
      }
      default: {
        const TSql x = TextColumn();
        const std::string word = Literal();
        return {"OCCURS(" + word + " IN " + x.Mine + ")",
                "COALESCE((LENGTH(" + x.Lite + ") - LENGTH(REPLACE(" + x.Lite + ", " + word + ", ''))) / LENGTH(" + word +
                    "), 0)"};
      }
    }
  }

  TSql FloatExpr() {
    switch (Pick(4)) {
      case 0: {
        const TSql l = IntExpr(1), r = IntExpr(1);
        return {"(" + l.Mine + " / " + r.Mine + ")", "(CAST(" + l.Lite + " AS REAL) / " + r.Lite + ")"};
      }
      case 1: {
        const std::string places = std::to_string(Pick(3));
        return Pick(2) ? Same("ROUND(a.F)") : Same("ROUND(a.F, " + places + ")");
      }
      case 2:
        return Pick(2) ? TSql{"FLOOR(a.F)", "FLOOR(a.F)"} : TSql{"CEILING(a.F)", "CEILING(a.F)"};
      default:
        return {"(a.F * a.I - a.J)", "(a.F * a.I - a.J)"};
    }
  }

  // A text expression; the SQLite side gives NULL where the engine's text comes out empty.
  TSql TextExpr(int depth = 0) {
    const TSql x = depth < 1 && Chance(40) ? TextExpr(depth + 1) : TextColumn();
    auto empty = [](const std::string& s) { return "NULLIF(" + s + ", '')"; };
    switch (Pick(11)) {
      case 0:
        return {"UPPER(" + x.Mine + ")", "UPPER(" + x.Lite + ")"};
      case 1:
        return {"LOWER(" + x.Mine + ")", "LOWER(" + x.Lite + ")"};
      case 2: {
        const int from = Between(-1, 6);
        if (Pick(2)) {
          return {"SUBSTRING(" + x.Mine + " FROM " + std::to_string(from) + ")",
                  empty("SUBSTR(" + x.Lite + ", " + std::to_string(std::max(from, 1)) + ")")};
        }
        const int count = Between(-1, 4);
        return {"SUBSTRING(" + x.Mine + " FROM " + std::to_string(from) + " FOR " + std::to_string(count) + ")",
                empty("SUBSTR(" + x.Lite + ", " + std::to_string(std::max(from, 1)) + ", " +
                      std::to_string(std::max(count, 0)) + ")")};
      }
      case 3: {
        const int count = Between(-1, 6);
        return {"LEFT(" + x.Mine + " FOR " + std::to_string(count) + ")",
                empty("SUBSTR(" + x.Lite + ", 1, " + std::to_string(std::max(count, 0)) + ")")};
      }
      case 4: {
        const int count = Between(-1, 6);
        return {"RIGHT(" + x.Mine + " FOR " + std::to_string(count) + ")",
                count <= 0 ? "NULL" : empty("SUBSTR(" + x.Lite + ", -" + std::to_string(count) + ")")};
      }
      case 5: {
        const std::string c = "'" + Char() + "'";
        switch (Pick(3)) {
          case 0:
            return {"TRIM(BOTH " + c + " FROM " + x.Mine + ")", empty("TRIM(" + x.Lite + ", " + c + ")")};
          case 1:
            return {"TRIM(LEADING " + c + " FROM " + x.Mine + ")", empty("LTRIM(" + x.Lite + ", " + c + ")")};
          default:
            return {"TRIM(TRAILING " + c + " FROM " + x.Mine + ")", empty("RTRIM(" + x.Lite + ", " + c + ")")};
        }
      }
      case 6: {
        // The result keeps the size of the text, so the replacement is never longer.
        const std::string from = Literal(), to = Pick(2) ? "'Z'" : "'_'";
        return {"REPLACE(" + from + " WITH " + to + " IN " + x.Mine + ")",
                empty("REPLACE(" + x.Lite + ", " + from + ", " + to + ")")};
      }
      case 7: {
        const int count = Between(-1, 2);
        return {"REPEAT(" + x.Mine + " FOR " + std::to_string(count) + ")",
                count <= 0 ? "NULL" : empty("REPLACE(HEX(ZEROBLOB(" + std::to_string(count) + ")), '00', " + x.Lite + ")")};
      }
      case 8: {  // concatenation reads a NULL column as the empty text, and is never NULL itself
        if (depth > 0) return x;
        const bool word = Pick(2);
        return {std::string(word ? "CONCAT(" : "(") + "a.S" + (word ? ", " : " + ") + "a.T)",
                empty("COALESCE(a.S, '') || COALESCE(a.T, '')")};
      }
      case 9: {
        const std::string word = Literal();
        return {"COALESCE(" + x.Mine + ", a.T, " + word + ")", "COALESCE(" + x.Lite + ", a.T, " + word + ")"};
      }
      default:
        return x;
    }
  }

  // A pattern of one to four pieces; with escape, escaped wildcards and a lone escape at the end.
  std::string Pattern(bool escape) {
    std::string p;
    for (int n = Between(1, 4); n > 0; --n) {
      switch (Pick(escape ? 7 : 5)) {
        case 0:
        case 1:
          p += "%";
          break;
        case 2:
          p += "_";
          break;
        case 5:
          p += Pick(2) ? "\\%" : "\\_";
          break;
        case 6:
          p += "\\\\";
          break;
        default:
          p += Char();
          break;
      }
    }
    if (escape && Chance(5)) p += "\\";
    return p;
  }

  TSql LikeCondition() {
    const bool escape = Chance(50);
    const bool negated = Chance(30);
    const std::string tail = escape ? " ESCAPE '\\'" : "";
    TSql value = Chance(20) ? TSql{"UPPER(a.S)", "UPPER(a.S)"} : TextColumn();
    std::string pattern = Chance(15) ? (Pick(2) ? "a.T" : "a.S") : "'" + Pattern(escape) + "'";
    TSql sql;
    sql.Mine = value.Mine + (negated ? " NOT LIKE " : " LIKE ") + pattern + tail;
    sql.Lite = "COALESCE(" + value.Lite + (negated ? " NOT LIKE " : " LIKE ") + pattern + tail + ", " +
               (negated ? "1" : "0") + ")";
    return sql;
  }

  TSql Condition(int depth = 0) {
    switch (Pick(depth < 1 ? 7 : 5)) {
      case 0:
      case 1:
        return LikeCondition();
      case 2: {  // IN a list: NULL matches NULL
        const TSql x = IntExpr(1);
        std::vector<std::string> items = {std::to_string(Between(-5, 5)), Pick(2) ? "a.J" : std::to_string(Between(-5, 5))};
        const bool negated = Chance(30);
        std::string lite;
        for (const std::string& item : items) lite += (lite.empty() ? "" : " OR ") + x.Lite + " IS " + item;
        return {x.Mine + (negated ? " NOT IN (" : " IN (") + items[0] + ", " + items[1] + ")",
                std::string(negated ? "NOT " : "") + "(" + lite + ")"};
      }
      case 3: {  // BETWEEN constants: a NULL value is not between them
        const TSql x = IntExpr(1);
        const int lo = Between(-10, 5);
        const std::string bounds = std::to_string(lo) + " AND " + std::to_string(lo + Pick(10));
        const bool negated = Chance(30);
        return {x.Mine + (negated ? " NOT BETWEEN " : " BETWEEN ") + bounds,
                std::string(negated ? "NOT " : "") + "COALESCE(" + x.Lite + " BETWEEN " + bounds + ", 0)"};
      }
      case 4: {
        const TSql x = IntExpr(1);
        const std::string op = Pick(2) ? " > " : " <= ";
        const std::string c = std::to_string(Between(-5, 5));
        return {x.Mine + op + c, "COALESCE(" + x.Lite + op + c + ", 0)"};
      }
      default: {
        TSql sql = Same("(");
        sql += Condition(depth + 1);
        sql += Pick(2) ? " AND " : " OR ";
        sql += Condition(depth + 1);
        sql += ")";
        return sql;
      }
    }
  }

  TSql Query(bool& ordered) {
    ordered = false;
    switch (Pick(9)) {
      case 8: {  // TOP over an order that ends in a unique column: grouped, with HAVING, or plain
        ordered = true;
        const std::string top = std::to_string(1 + Pick(8));
        const std::string d = Pick(2) ? " DESC" : "";
        TSql sql;
        switch (Pick(3)) {
          case 0:
            sql = Same("SELECT a.I, COUNT(a.ID), SUM(a.J) FROM N a");
            if (Chance(40)) {
              sql += " WHERE ";
              sql += Condition();
            }
            sql += " GROUP BY a.I";
            if (Chance(40)) sql += " HAVING COUNT(a.ID) > 1";
            sql += Same(" ORDER BY " + std::string(Pick(2) ? "3" : "2") + d + ", 1");
            break;
          case 1:
            sql = Same("SELECT a.ID, a.I, a.S FROM N a");
            if (Chance(50)) {
              sql += " WHERE ";
              sql += Condition();
            }
            sql += Same(" ORDER BY a.I" + d + ", a.ID" + (Pick(2) ? " DESC" : ""));
            break;
          default:
            sql = Same("SELECT DISTINCT a.J FROM N a ORDER BY a.J" + d);
            break;
        }
        sql.Mine += " TOP " + top;
        sql.Lite += " LIMIT " + top;
        return sql;
      }
      case 0:
      case 1: {
        TSql sql = Same("SELECT a.ID, ");
        sql += IntExpr();
        sql += ", ";
        sql += TextExpr();
        sql += ", ";
        sql += FloatExpr();
        sql += " FROM N a";
        if (Chance(40)) {
          sql += " WHERE ";
          sql += Condition();
        }
        return sql;
      }
      case 2:
      case 3: {
        TSql sql = Same("SELECT a.ID, a.S FROM N a WHERE ");
        sql += Condition();
        return sql;
      }
      case 4: {  // ties and NULLs in the order, broken by the unique ID at the end
        ordered = true;
        const std::string d1 = Pick(2) ? " DESC" : "", d2 = Pick(2) ? " DESC" : "";
        if (Pick(2)) return Same("SELECT a.I, a.J, a.ID FROM N a ORDER BY a.I" + d1 + ", a.J" + d2 + ", a.ID");
        TSql sql = Same("SELECT a.ID, ");
        sql += IntExpr();
        sql += Same(" FROM N a ORDER BY 2" + d1 + ", 1");
        return sql;
      }
      case 5: {  // aggregates of expressions, over rows or over none
        TSql sql = Same("SELECT COUNT(*), ");
        const TSql x = IntExpr(1);
        sql += TSql{"COUNT(" + x.Mine + "), SUM(" + x.Mine + "), MIN(" + x.Mine + "), MAX(" + x.Mine + ")",
                    "COUNT(" + x.Lite + "), SUM(" + x.Lite + "), MIN(" + x.Lite + "), MAX(" + x.Lite + ")"};
        sql += " FROM N a";
        if (Chance(60)) {
          sql += " WHERE ";
          sql += Condition();
        }
        return sql;
      }
      case 6: {  // grouped on a column with NULLs
        TSql sql = Same("SELECT a.I, COUNT(a.ID), SUM(a.J), MAX(a.J) FROM N a");
        if (Chance(50)) {
          sql += " WHERE ";
          sql += Condition();
        }
        sql += " GROUP BY a.I";
        if (Chance(40)) sql += " HAVING COUNT(a.ID) > 1";
        return sql;
      }
      default: {  // joins without a match: the empty table, or a condition nothing meets
        if (Pick(2)) {
          TSql sql = Same("SELECT a.ID, e.ID, e.S FROM N a LEFT OUTER JOIN E e ON a.I = e.I");
          if (Chance(50)) {
            sql += " WHERE ";
            sql += Condition();
          }
          return sql;
        }
        return Same("SELECT a.ID, b.ID, b.S FROM N a LEFT OUTER JOIN N b ON a.I = b.J + 100 WHERE a.I > " +
                    std::to_string(Between(-5, 5)));
      }
    }
  }

 private:
  std::mt19937 rng_;
};

void SqliteComparisonTest::FillExpressionTables(TExprGenerator& g) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(lite_, "PRAGMA case_sensitive_like = 1", nullptr, nullptr, &error), SQLITE_OK);
  const std::string columns =
      "ID INTEGER, I INTEGER, J INTEGER, F FLOAT, S VARCHAR(12), T VARCHAR(12), M MEMO, PRIMARY KEY (ID)";
  Script({"CREATE TABLE N (" + columns + " LOCALE CODE 1041)"});
  ASSERT_EQ(sqlite3_exec(lite_, ("CREATE TABLE N (" + columns + ")").c_str(), nullptr, nullptr, &error), SQLITE_OK);
  Both("CREATE TABLE E (ID INTEGER, I INTEGER, S VARCHAR(12), PRIMARY KEY (ID))");
  Both("CREATE INDEX NI ON N (I)");
  Both("CREATE INDEX NS ON N (S)");
  for (int id = 1; id <= 50; ++id) {
    const std::string s = g.TextValue();
    const std::string values = std::to_string(id) + ", " + g.IntValue(20) + ", " + g.IntValue(6) + ", " +
                               g.FloatValue() + ", " + s + ", " + g.TextValue() + ", " + s;
    Script({Cp932("INSERT INTO N VALUES (" + values + ")")});
    ASSERT_EQ(sqlite3_exec(lite_, ("INSERT INTO N VALUES (" + values + ")").c_str(), nullptr, nullptr, &error),
              SQLITE_OK)
        << error;
  }
}

void SqliteComparisonTest::CompareExpressions(uint32_t seed, int count, bool live) {
  TExprGenerator g(seed);
  FillExpressionTables(g);
  if (HasFatalFailure()) return;
  int failures = 0;
  int nonEmpty = 0;
  for (int i = 0; i < count; ++i) {
    bool ordered = false;
    const TSql query = g.Query(ordered);
    TRows mine;
    try {
      for (const std::string& row : Rows(Cp932(query.Mine), {}, live)) mine.push_back(Utf8(row));
    } catch (const EVARURUEngineError& e) {
      ADD_FAILURE() << "seed " << seed << " query " << i << ": " << query.Mine << ": " << Utf8(e.Message);
      if (++failures > 5) break;
      continue;
    }
    TRows theirs = LiteRows(query.Lite);
    // A float zero may carry a sign on either side (CEILING(-0.5), 0 / -2).
    for (TRows* rows : {&mine, &theirs}) {
      for (std::string& row : *rows) {
        row = "|" + row + "|";
        for (size_t at; (at = row.find("|-0|")) != std::string::npos;) row.replace(at, 4, "|0|");
        row = row.substr(1, row.size() - 2);
      }
    }
    if (!ordered) {
      std::sort(mine.begin(), mine.end());
      std::sort(theirs.begin(), theirs.end());
    }
    if (mine != theirs) {
      // Only the rows that differ, in the engine's order.
      std::string differ;
      for (size_t r = 0; r < std::max(mine.size(), theirs.size()); ++r) {
        const std::string m = r < mine.size() ? mine[r] : "(none)", t = r < theirs.size() ? theirs[r] : "(none)";
        if (m != t) differ += "\n  engine " + m + "\n  SQLite " + t;
      }
      ADD_FAILURE() << "seed " << seed << " query " << i << ": " << query.Mine << "\nSQLite: " << query.Lite << differ;
      if (++failures > 5) break;
    }
    if (!theirs.empty()) ++nonEmpty;
  }
  EXPECT_GT(nonEmpty, count / 2);
}

// The generated conditions as filters of the table's own cursor (bare column names), with and
// without partial comparison: the rows left are those SQLite's WHERE selects.
void SqliteComparisonTest::CompareFilters(uint32_t seed, int count) {
  TExprGenerator g(seed);
  FillExpressionTables(g);
  if (HasFatalFailure()) return;
  std::unique_ptr<TQueryStatement> table = Exec("SELECT * FROM N", {}, true);
  TDataCursor& cursor = *table->GetResultCursor();
  int failures = 0;
  int nonEmpty = 0;
  for (int i = 0; i < count && failures <= 5; ++i) {
    const TSql condition = g.Condition();
    std::string mine = condition.Mine;
    for (size_t at; (at = mine.find("a.")) != std::string::npos;) mine.erase(at, 2);
    TCursorFilterOptions options;
    options.PartialCompare = i % 2 == 0;
    TRows rows;
    uint32_t handle = 0;
    try {
      handle = cursor.AddFilter(Cp932(mine), options);
      cursor.ActivateFilter(handle);
      rows = sqltest::CursorRows(cursor, 1);
      cursor.DropFilter(handle);
    } catch (const EVARURUEngineError& e) {
      ADD_FAILURE() << "seed " << seed << " filter " << i << ": " << mine << ": " << Utf8(e.Message);
      if (handle != 0) cursor.DropFilter(handle);
      ++failures;
      continue;
    }
    TRows theirs = LiteRows("SELECT a.ID FROM N a WHERE " + condition.Lite);
    std::sort(rows.begin(), rows.end());
    std::sort(theirs.begin(), theirs.end());
    if (rows != theirs) ++failures;
    EXPECT_EQ(rows, theirs) << "seed " << seed << " filter " << i << ": " << mine << "\nSQLite: " << condition.Lite;
    if (!theirs.empty()) ++nonEmpty;
  }
  EXPECT_GT(nonEmpty, count / 3);  // the conditions select something
}

// Fills the tables from the seed and compares count generated queries.
void SqliteComparisonTest::CompareGenerated(uint32_t seed, int count, TKind kind) {
  Both("CREATE TABLE A (ID INTEGER, X INTEGER, XU INTEGER, S VARCHAR(8), SU VARCHAR(8), PRIMARY KEY (ID))");
  Both("CREATE TABLE B (ID INTEGER, AID INTEGER, Y INTEGER, PRIMARY KEY (ID))");
  Both("CREATE TABLE C (ID INTEGER, BID INTEGER, Z INTEGER, PRIMARY KEY (ID))");
  Both("CREATE INDEX AX ON A (X)");
  Both("CREATE INDEX AS_ ON A (S)");
  Both("CREATE INDEX BA ON B (AID)");
  Both("CREATE INDEX CB ON C (BID)");
  TGenerator g(seed);
  // The twins hold the same values, so that indexed and unindexed paths can be compared.
  for (int id = 1; id <= 60; ++id) {
    const std::string x = g.IntValue();
    const std::string s = g.TextValue();
    Both("INSERT INTO A VALUES (" + std::to_string(id) + ", " + x + ", " + (g.Chance(80) ? x : g.IntValue()) + ", " +
         s + ", " + (g.Chance(80) ? s : g.TextValue()) + ")");
  }
  for (int id = 1; id <= 80; ++id)
    Both("INSERT INTO B VALUES (" + std::to_string(id) + ", " + g.IntValue() + ", " + g.IntValue() + ")");
  for (int id = 1; id <= 80; ++id)
    Both("INSERT INTO C VALUES (" + std::to_string(id) + ", " + std::to_string(1 + g.Pick(90)) + ", " + g.IntValue() + ")");

  int compared = 0;
  int nonEmpty = 0;
  for (int i = 0; i < count; ++i) {
    bool ordered = false;
    const TSql query = kind == TKind::Correlated      ? g.CorrelatedQuery()
                       : kind == TKind::Unions        ? g.UnionQuery()
                       : kind == TKind::GroupedUnions ? g.GroupedUnionQuery(ordered)
                                                      : g.Query(ordered);
    const std::string& sql = query.Mine;
    TRows mine;
    try {
      mine = Rows(sql);
    } catch (const EVARURUEngineError& e) {
      ADD_FAILURE() << "seed " << seed << " query " << i << ": " << sql << ": " << e.Message;
      continue;
    }
    TRows theirs = LiteRows(query.Lite);
    if (!ordered) {
      std::sort(mine.begin(), mine.end());
      std::sort(theirs.begin(), theirs.end());
    }
    EXPECT_EQ(mine, theirs) << "seed " << seed << " query " << i << ": " << sql;
    if (!theirs.empty()) ++nonEmpty;
    if (mine != theirs && ++compared > 5) break;  // a few failures say enough
  }
  EXPECT_GT(nonEmpty, count / 2);  // the generator asks questions that have answers
}

// 2,000 queries in eight runs over eight fillings of the tables (each run short enough for a
// loaded machine).
TEST_F(SqliteComparisonTest, GeneratedSelectsGiveTheSameRows1) { CompareGenerated(20261212, 250); }
TEST_F(SqliteComparisonTest, GeneratedSelectsGiveTheSameRows2) { CompareGenerated(7, 250); }
TEST_F(SqliteComparisonTest, GeneratedSelectsGiveTheSameRows3) { CompareGenerated(1234567, 250); }
TEST_F(SqliteComparisonTest, GeneratedSelectsGiveTheSameRows4) { CompareGenerated(99, 250); }
TEST_F(SqliteComparisonTest, GeneratedSelectsGiveTheSameRows5) { CompareGenerated(4242, 250); }
TEST_F(SqliteComparisonTest, GeneratedSelectsGiveTheSameRows6) { CompareGenerated(31337, 250); }
TEST_F(SqliteComparisonTest, GeneratedSelectsGiveTheSameRows7) { CompareGenerated(8, 250); }
TEST_F(SqliteComparisonTest, GeneratedSelectsGiveTheSameRows8) { CompareGenerated(65537, 250); }

// Sub-selects that read the outer query's row, one and two levels down.
TEST_F(SqliteComparisonTest, CorrelatedSubSelectsGiveTheSameRows1) { CompareGenerated(5150, 100, TKind::Correlated); }
TEST_F(SqliteComparisonTest, CorrelatedSubSelectsGiveTheSameRows2) { CompareGenerated(777, 100, TKind::Correlated); }

// UNION and UNION ALL in every mixture of two to four members.
TEST_F(SqliteComparisonTest, GeneratedUnionsGiveTheSameRows1) { CompareGenerated(4811, 150, TKind::Unions); }
TEST_F(SqliteComparisonTest, GeneratedUnionsGiveTheSameRows2) { CompareGenerated(2027, 150, TKind::Unions); }

// Grouped SELECTs among the members of a union, first or later, with plain and DISTINCT ones.
TEST_F(SqliteComparisonTest, GeneratedGroupedUnionsGiveTheSameRows1) { CompareGenerated(1717, 150, TKind::GroupedUnions); }
TEST_F(SqliteComparisonTest, GeneratedGroupedUnionsGiveTheSameRows2) { CompareGenerated(90210, 150, TKind::GroupedUnions); }

// Expressions with NULLs in every operator and function, string functions at the edges of their
// counts, LIKE with escapes over double-byte texts, orderings with ties and NULLs, aggregates
// over no rows and joins without a match.
TEST_F(SqliteComparisonTest, GeneratedExpressionsGiveTheSameValues1) { CompareExpressions(11, 300); }
TEST_F(SqliteComparisonTest, GeneratedExpressionsGiveTheSameValues2) { CompareExpressions(2026, 300); }
TEST_F(SqliteComparisonTest, GeneratedExpressionsGiveTheSameValues3) { CompareExpressions(424242, 300); }
TEST_F(SqliteComparisonTest, GeneratedExpressionsGiveTheSameValuesLive) { CompareExpressions(5551, 300, true); }
TEST_F(SqliteComparisonTest, GeneratedConditionsFilterTheSameRows) { CompareFilters(8080, 300); }

// A column named twice in ORDER BY or GROUP BY orders and groups as when named once; the
// result's index holds it once.
TEST_F(SqliteComparisonTest, ColumnsRepeatedInOrderAndGroupListsCountOnce) {
  Both("CREATE TABLE R (ID INTEGER, X INTEGER, S VARCHAR(4), PRIMARY KEY (ID))");
  Both("CREATE INDEX RX ON R (X)");
  const char* rows[] = {"(1, 3, 'b')", "(2, 1, 'a')", "(3, 3, 'a')", "(4, 2, 'c')", "(5, 1, 'b')"};
  for (const char* row : rows) Both(std::string("INSERT INTO R VALUES ") + row);
  const char* queries[] = {
      "SELECT X FROM R ORDER BY X, X",
      "SELECT X, ID FROM R ORDER BY 1, 1, 2",
      "SELECT X, S, ID FROM R ORDER BY X DESC, S, X, ID",
      "SELECT S, ID FROM R ORDER BY S, S DESC, ID DESC",
      "SELECT X, COUNT(*) FROM R GROUP BY X, X ORDER BY X",
      "SELECT X, S, COUNT(*) FROM R GROUP BY X, S, X ORDER BY X, S",
      "SELECT S, MAX(ID) FROM R GROUP BY S, S ORDER BY S, S",
  };
  for (const char* sql : queries) {
    try {
      EXPECT_EQ(Rows(sql), LiteRows(sql)) << sql;
      EXPECT_EQ(Rows(sql, {}, true), LiteRows(sql)) << sql << " (live asked)";
    } catch (const EVARURUEngineError& e) {
      ADD_FAILURE() << sql << ": " << e.Message;
    }
  }
  // A grouped result holds each group once, however often its column is named.
  EXPECT_EQ(Rows("SELECT X, COUNT(*) FROM R GROUP BY X, X"), (TRows{"1|2", "2|1", "3|2"}));
  EXPECT_EQ(Rows("SELECT X, ID FROM R ORDER BY X, X, ID TOP 2"), LiteRows("SELECT X, ID FROM R ORDER BY X, ID LIMIT 2"));
}

}  // namespace

#endif  // VARURU_HAVE_SQLITE
