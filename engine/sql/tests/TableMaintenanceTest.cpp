// The whole-table statements through SQL: EXPORT and IMPORT, EMPTY, OPTIMIZE, DROP and RENAME
// TABLE, DROP INDEX.
#include "engine/sql/TableMaintenance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"

namespace {

using TRows = std::vector<std::string>;

// t: three rows of ID, N, S; u: the same columns, empty.
class TableMaintenanceTest : public sqltest::SqlExecTest {
 protected:
  void SetUp() override {
    SqlExecTest::SetUp();
    Script({"CREATE TABLE t (ID INTEGER, N INTEGER, S VARCHAR(8), PRIMARY KEY (ID))",
            "CREATE TABLE u (ID INTEGER, N INTEGER, S VARCHAR(8), PRIMARY KEY (ID))",
            "INSERT INTO t VALUES (1, 10, 'a')", "INSERT INTO t VALUES (2, 20, 'b')",
            "INSERT INTO t VALUES (3, 30, 'c')"});
  }

  // The path is spliced into SQL between double quotes with no escaping, so a name must not itself
  // contain a double quote.
  std::string File(const std::string& name) const { return "\"" + (dir / name) + "\""; }

  // Binary mode keeps line ends exactly as the export wrote them. A file that cannot be opened
  // gives an empty string rather than an error, so a caller has to check for that itself.
  std::string Text(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The code of the engine error that sql raises (0 for none).
  int ErrorCode(const std::string& sql) {
    // Catches engine errors alone; an exception of another type passes through and fails the test.
    // An engine error whose own code is 0 could not be told from success.
    try {
      Exec(sql);
    } catch (const EVARURUEngineError& e) {
      return e.ErrorCode;
    }
    return 0;
  }
};

TEST_F(TableMaintenanceTest, ExportThenImportCarriesTheRows) {
  struct TCase {
    const char* Columns;  // the COLUMNS clause, or empty
    TRows Imported;       // u afterwards
  };
  const TCase cases[] = {
      {"", {"1|10|a", "2|20|b", "3|30|c"}},
      // Named columns in the order given: the file holds S then ID, and reads back the same way.
      {" COLUMNS S, ID", {"1|NULL|a", "2|NULL|b", "3|NULL|c"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Columns);
    // Each pass imports the same three IDs, so u must be emptied first or the second pass would
    // meet the first pass's primary keys.
    Exec("DELETE FROM u");
    EXPECT_EQ(Exec("EXPORT TABLE t TO " + File("t.txt") + c.Columns)->RowsAffected, 3u);
    // Import gets the same COLUMNS clause as the export, because the order of values in the file
    // follows that clause. In the second case N is not in the file, so it stays NULL in u.
    EXPECT_EQ(Exec("IMPORT TABLE u FROM " + File("t.txt") + c.Columns)->RowsAffected, 3u);
    EXPECT_EQ(Rows("SELECT ID, N, S FROM u ORDER BY ID"), c.Imported);
  }
}

TEST_F(TableMaintenanceTest, ExportWithoutColumnsWritesEveryFieldInTableOrder) {
  Exec("EXPORT TABLE t TO " + File("all.txt") + " WITH HEADERS");
  const std::string text = Text("all.txt");
  ASSERT_FALSE(text.empty());
  // Cutting at the first CR or LF leaves the header line whichever line end the file uses. With no
  // line end at all, find_first_of gives npos and the whole text is compared.
  EXPECT_EQ(text.substr(0, text.find_first_of("\r\n")), "ID,N,S");
  Exec("EXPORT TABLE t TO " + File("two.txt") + " WITH HEADERS COLUMNS S, N");
  const std::string two = Text("two.txt");
  EXPECT_EQ(two.substr(0, two.find_first_of("\r\n")), "S,N");
}

TEST_F(TableMaintenanceTest, AFailedTransferClosesTheCursor) {
  struct TCase {
    std::string Sql;
    int Code;  // 0: any engine error
  };
  const TCase cases[] = {
      // The cursor's unknown-field error.
      {"EXPORT TABLE t EXCLUSIVE TO " + File("x.txt") + " COLUMNS ID, Nope", VARURU_OUTOFRANGE},
      {"IMPORT TABLE u FROM " + File("missing.txt"), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    // Prepared by hand instead of through Exec, and outside the try, so the statement outlives the
    // error and its cursor can still be looked at afterwards.
    auto statement = Prepare(c.Sql);
    TDataCursor* result = nullptr;
    int code = 0;
    try {
      statement->Execute(result, 0, nullptr, nullptr);
    } catch (const EVARURUEngineError& e) {
      code = e.ErrorCode;
    }
    // Checked for both cases: a code still at 0 means Execute raised nothing, and the cursor
    // checks below would then say nothing about a failed transfer.
    EXPECT_NE(code, 0);
    if (c.Code != 0) {
      EXPECT_EQ(code, c.Code);
    }
    // An ASSERT, since the next line dereferences this pointer.
    ASSERT_NE(statement->Query->ResultCursor, nullptr);
    EXPECT_FALSE(statement->Query->ResultCursor->IsOpen());
    EXPECT_EQ(statement->Query->RowsAffected, 0u);
  }
}

TEST_F(TableMaintenanceTest, ExportReportsProgressToTheStatement) {
  auto statement = Prepare("EXPORT TABLE t TO " + File("p.txt"));
  std::vector<uint16_t> percents;
  statement->SetProgressEvent(TStatementProgressEvent{
      [](void* data, TQueryStatement*, uint16_t percent) {
        // The lambda captures nothing; the vector reaches it through the untyped data pointer set
        // below. The cast must therefore name the exact type of percents, and percents has to live
        // until Execute returns.
        static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
      },
      &percents});
  TDataCursor* result = nullptr;
  statement->Execute(result, 0, nullptr, nullptr, true);
  ASSERT_FALSE(percents.empty());
  // Just the final value is fixed; how many reports come before it, and at which percentages, is
  // left open.
  EXPECT_EQ(percents.back(), 100u);
}

TEST_F(TableMaintenanceTest, AtMost1023Columns) {
  std::string columns = " COLUMNS ID";
  // One column is already in the clause and the loop adds 1022 more, which makes exactly 1023. The
  // second export appends N as number 1024 and must be refused. Naming S repeatedly is accepted,
  // so the narrow table t is enough.
  for (int i = 1; i < 1023; ++i) columns += ", S";
  EXPECT_EQ(Exec("EXPORT TABLE t TO " + File("wide.txt") + columns)->RowsAffected, 3u);
  EXPECT_EQ(Error("EXPORT TABLE t TO " + File("wider.txt") + columns + ", N"), "Maximum number of columns (1023) exceeded");
}

TEST_F(TableMaintenanceTest, ExclusiveOnlyWhenAsked) {
  // Another cursor holds the table open: a shared export runs, an exclusive open is refused.
  TDataCursor other(db);
  other.SetTableName("t");
  other.OpenCursor();
  // This export also writes s.txt, so the exclusive import below has an existing file to read and
  // its refusal comes from the table being open, not from a missing file.
  EXPECT_EQ(ErrorCode("EXPORT TABLE t TO " + File("s.txt")), 0);
  EXPECT_EQ(ErrorCode("EXPORT TABLE t EXCLUSIVE TO " + File("e.txt")), VARURU_OSEACCES);
  EXPECT_EQ(ErrorCode("IMPORT TABLE t EXCLUSIVE FROM " + File("s.txt")), VARURU_OSEACCES);
  other.CloseCursor();
  // The same statement that was refused above now succeeds, which ties the refusal to the other
  // cursor.
  EXPECT_EQ(ErrorCode("EXPORT TABLE t EXCLUSIVE TO " + File("e.txt")), 0);
}

TEST_F(TableMaintenanceTest, IfExistsOnAMissingTableDoesNothing) {
  for (const char* kind : {"EXPORT TABLE IF EXISTS nothere TO ", "IMPORT TABLE IF EXISTS nothere FROM "}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Exec(kind + File("n.txt"))->RowsAffected, 0u);
  }
  // Tested before the plain EXPORT below, so it speaks for the two IF EXISTS statements alone: the
  // export created no file, and the import returned without needing one.
  EXPECT_FALSE(std::filesystem::exists(dir / "n.txt"));
  EXPECT_NE(ErrorCode("EXPORT TABLE nothere TO " + File("n.txt")), 0);
}

TEST_F(TableMaintenanceTest, EmptyTableReportsTheRecordsItRemoved) {
  // IDs 4 to 12 are nine rows, which with the three from SetUp give the 12 that EMPTY TABLE must
  // report.
  for (int i = 4; i <= 12; ++i)
    Script({"INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(i * 10) + ", 'x')"});
  EXPECT_EQ(Exec("EMPTY TABLE t")->RowsAffected, 12u);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), TRows{"0"});
  EXPECT_EQ(Exec("EMPTY TABLE t")->RowsAffected, 0u);
  EXPECT_EQ(Exec("EMPTY TABLE IF EXISTS nothere")->RowsAffected, 0u);
  EXPECT_NE(ErrorCode("EMPTY TABLE nothere"), 0);
}

TEST_F(TableMaintenanceTest, DropAndRenameTable) {
  Exec("RENAME TABLE t TO v");
  EXPECT_FALSE(db->TableExists("t"));
  EXPECT_EQ(Rows("SELECT ID, N, S FROM v ORDER BY ID"), (TRows{"1|10|a", "2|20|b", "3|30|c"}));
  Exec("DROP TABLE v");
  EXPECT_FALSE(db->TableExists("v"));
  // By now v has been dropped, so both statements name a missing table and must pass without an
  // error.
  for (const char* sql : {"DROP TABLE IF EXISTS v", "RENAME TABLE IF EXISTS v TO w"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorCode(sql), 0);
  }
  // A skipped rename must not leave a table under the new name either.
  EXPECT_FALSE(db->TableExists("w"));
  EXPECT_NE(ErrorCode("DROP TABLE v"), 0);
}

TEST_F(TableMaintenanceTest, DropAndRenameRefusedWhileTheTableIsInUse) {
  TDataCursor other(db);
  other.SetTableName("t");
  other.OpenCursor();
  EXPECT_EQ(ErrorCode("RENAME TABLE t TO v"), VARURU_OSEACCES);
  EXPECT_EQ(ErrorCode("EMPTY TABLE t"), VARURU_OSEACCES);
  other.CloseCursor();
  // Refusal must come before any change: t keeps its name and its three rows.
  EXPECT_TRUE(db->TableExists("t"));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), TRows{"3"});
}

TEST_F(TableMaintenanceTest, DropIndex) {
  Script({"CREATE INDEX ByN ON t (N)", "CREATE TABLE p (ID INTEGER, CONSTRAINT PKey PRIMARY KEY (ID))",
          "CREATE TABLE d (ID INTEGER)"});
  // Returns whether the primary index is the default one, and the index count. The count leaves
  // out the primary index: once ByN is gone, t gives {false, 0} although its declared key is still
  // there. Both values are read before the cursor is closed, and closing it keeps the helper from
  // holding the table during the next DROP INDEX.
  const auto primaryIsDefault = [&](const char* table) {
    TDataCursor c(db);
    c.SetTableName(table);
    c.OpenCursor();
    const bool value = c.HasDefaultPrimaryIndex();
    const uint8_t count = c.GetIndexCount();
    c.CloseCursor();
    return std::pair{value, count};
  };
  // On a table whose primary index is the default one, IF EXISTS leaves it alone.
  Exec("DROP INDEX IF EXISTS d.PRIMARY");
  EXPECT_EQ(primaryIsDefault("d"), (std::pair<bool, uint8_t>{true, 0}));
  EXPECT_EQ(ErrorCode("DROP INDEX IF EXISTS t.Nope"), 0);
  EXPECT_EQ(ErrorCode("DROP INDEX t.Nope"), VARURU_INVALIDINDEXNAME);
  Exec("DROP INDEX t.ByN");
  EXPECT_EQ(primaryIsDefault("t"), (std::pair<bool, uint8_t>{false, 0}));
  // Lower case on purpose: the word for the primary index is matched without regard to case, as
  // the upper-case statements around it show.
  Exec("DROP INDEX t.primary");
  EXPECT_EQ(primaryIsDefault("t"), (std::pair<bool, uint8_t>{true, 0}));
  // A named primary key goes as well.
  Exec("DROP INDEX IF EXISTS p.PRIMARY");
  EXPECT_EQ(primaryIsDefault("p"), (std::pair<bool, uint8_t>{true, 0}));
  EXPECT_EQ(Rows("SELECT ID, N FROM t ORDER BY ID"), (TRows{"1|10", "2|20", "3|30"}));
}

TEST_F(TableMaintenanceTest, OptimizeKeepsTheRows) {
  // Deleting the middle row leaves a gap for OPTIMIZE to deal with, and ByN is the index the
  // second statement orders by.
  Script({"CREATE INDEX ByN ON t (N)", "DELETE FROM t WHERE ID = 2"});
  for (const char* sql : {"OPTIMIZE TABLE t", "OPTIMIZE TABLE t ON ByN NOBACKUP", "OPTIMIZE TABLE IF EXISTS nothere"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorCode(sql), 0);
    EXPECT_EQ(Rows("SELECT ID, N, S FROM t ORDER BY ID"), (TRows{"1|10|a", "3|30|c"}));
  }
}

}  // namespace

namespace {

// Collects what a statement reports while it runs, in the order of the calls. The two methods have
// the signatures of the statement's log and step events, so that Run can bind them directly to an
// instance.
struct TStatementLog {
  std::vector<std::string> Lines;
  std::vector<std::string> Steps;
  void OnLog(TQueryStatement*, const std::string& line) { Lines.push_back(line); }
  void OnStep(TQueryStatement*, const std::string& step, uint16_t percent) {
    // Step and percentage are joined into one string, such as "Verifying headers 0", so a test can
    // compare both at once.
    Steps.push_back(step + " " + std::to_string(percent));
  }
};

class RepairStatementTest : public TableMaintenanceTest {
 protected:
  // Runs sql with the log and step events installed.
  TStatementLog Run(const std::string& sql, uint32_t* rows = nullptr) {
    // Declared before the statement, so it is destroyed after it: the events hold its address.
    TStatementLog log;
    auto statement = Prepare(sql);
    statement->SetLogEvent(TStatementLogEvent::Of<&TStatementLog::OnLog>(&log));
    statement->SetSteppedProgressEvent(TStatementSteppedProgressEvent::Of<&TStatementLog::OnStep>(&log));
    TDataCursor* result = nullptr;
    statement->Execute(result, 0, nullptr, nullptr);
    // Read after Execute, when the count is final; callers that don't need it leave the pointer
    // null.
    if (rows != nullptr) *rows = statement->RowsAffected;
    return log;
  }
};

TEST_F(RepairStatementTest, VerifyAndRepairReportThroughTheStatement) {
  // Starts at 99 so that a count of 0 proves the value was really written.
  uint32_t rows = 99;
  TStatementLog verify = Run("VERIFY TABLE t", &rows);
  ASSERT_EQ(verify.Lines.size(), 2u);
  // rfind with position 0 can match at the very start alone, so this is a prefix test. The start
  // time that follows in the line varies from run to run and is not compared.
  EXPECT_EQ(verify.Lines[0].rfind("Verification of table t started at ", 0), 0u);
  EXPECT_EQ(verify.Steps.front(), "Verifying headers 0");
  EXPECT_EQ(rows, 0u);

  // A forced rebuild adds no finding and runs the rebuild stage.
  TStatementLog repair = Run("REPAIR TABLE t FORCEINDEXREBUILD");
  // Two lines is the length of a run without findings, the same as for the VERIFY above.
  ASSERT_EQ(repair.Lines.size(), 2u);
  EXPECT_EQ(repair.Lines[0].rfind("Repair of table t started at ", 0), 0u);
  EXPECT_EQ(repair.Steps.back(), "Rebuilding indexes 100");
  EXPECT_EQ(Rows("SELECT ID FROM t ORDER BY ID"), (TRows{"1", "2", "3"}));

  // A wrong last RecordID is reported by VERIFY and mended by REPAIR.
  {
    TDataCursor c(db);
    c.SetTableName("t");
    c.SetExclusive(true);
    c.OpenCursor();
    // The table holds three records, so a last RecordID of 1 is too low. The cursor is opened
    // exclusively for this change and closed before VERIFY runs.
    c.SetLastRecordID(1);
    c.CloseCursor();
  }
  // Findings come after the opening line, hence index 1. Using at() turns a missing line into an
  // exception instead of an invalid read.
  EXPECT_EQ(Run("VERIFY TABLE t").Lines.at(1), "Invalid next available record ID");
  EXPECT_EQ(Run("REPAIR TABLE t").Lines.at(1), "Invalid next available record ID, error fixed");
  // Back to two lines: the repair was stored in the table, not merely logged.
  EXPECT_EQ(Run("VERIFY TABLE t").Lines.size(), 2u);
}

TEST_F(RepairStatementTest, OptimizeReportsTheRecordsItKept) {
  Script({"CREATE INDEX ByN ON t (N)", "DELETE FROM t WHERE ID = 2"});
  // Three rows less the deleted one leave 2. The second OPTIMIZE finds nothing more to remove and
  // still reports 2, so the count is of rows kept, not of rows removed.
  const std::pair<const char*, uint32_t> cases[] = {
      {"OPTIMIZE TABLE t", 2}, {"OPTIMIZE TABLE t ON ByN NOBACKUP", 2}, {"OPTIMIZE TABLE IF EXISTS nothere", 0}};
  for (const auto& [sql, expected] : cases) {
    SCOPED_TRACE(sql);
    uint32_t rows = 99;
    Run(sql, &rows);
    EXPECT_EQ(rows, expected);
  }
  Exec("EMPTY TABLE t");
  uint32_t rows = 99;
  Run("OPTIMIZE TABLE t", &rows);
  EXPECT_EQ(rows, 0u);
}

// A table already in the current format: the upgrade only says so; old tables are the
// cursor's own tests.
TEST_F(RepairStatementTest, UpgradeOfACurrentTableOnlyLogs) {
  uint32_t rows = 99;
  TStatementLog log = Run("UPGRADE TABLE t", &rows);
  // The whole list is compared, so the message must be the sole line logged.
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"t is already at the highest table version of 4.00, upgrade aborted"}));
  EXPECT_EQ(rows, 0u);
  EXPECT_EQ(ErrorCode("UPGRADE TABLE IF EXISTS nothere"), 0);
  EXPECT_EQ(ErrorCode("UPGRADE TABLE nothere"), VARURU_OSENOENT);
  EXPECT_EQ(Rows("SELECT ID FROM t ORDER BY ID"), (TRows{"1", "2", "3"}));
}

TEST_F(RepairStatementTest, IfExistsAndExclusiveAccess) {
  EXPECT_EQ(ErrorCode("VERIFY TABLE IF EXISTS nothere"), 0);
  EXPECT_EQ(ErrorCode("REPAIR TABLE IF EXISTS nothere"), 0);
  EXPECT_NE(ErrorCode("VERIFY TABLE nothere"), 0);
  TDataCursor other(db);
  other.SetTableName("t");
  other.OpenCursor();
  // A cursor opened without exclusive access is enough to block REPAIR; the same statement passes
  // once that cursor is closed.
  EXPECT_NE(ErrorCode("REPAIR TABLE t"), 0);
  other.CloseCursor();
  EXPECT_EQ(ErrorCode("REPAIR TABLE t"), 0);
}

}  // namespace

namespace {

class AlterStatementTest : public TableMaintenanceTest {
 protected:
  // Column names of t in order, with their field numbers.
  std::vector<std::string> Columns(const char* table = "t") {
    TDataCursor c(db);
    c.SetTableName(table);
    c.OpenCursor();
    std::vector<std::string> got;
    // Field numbers start at 1, so the loop includes GetFieldCount() itself.
    for (uint16_t n = 1; n <= c.GetFieldCount(); ++n) {
      const TFieldDefinition& d = c.GetCursorFieldDefinition(n);
      // Gives entries such as "ID#2", which let one comparison check both the order of the columns
      // and their stored numbers.
      got.push_back(d.Name + "#" + std::to_string(d.FieldNo));
    }
    return got;
  }
};

TEST_F(AlterStatementTest, ColumnOperations) {
  // ADD AT 1 puts the column first; the others keep their values (the stored field numbers
  // are the new positions).
  Exec("ALTER TABLE t ADD C VARCHAR(5) AT 1");
  EXPECT_EQ(Columns(), (TRows{"C#1", "ID#2", "N#3", "S#4"}));
  EXPECT_EQ(Rows("SELECT ID, N, S FROM t ORDER BY ID"), (TRows{"1|10|a", "2|20|b", "3|30|c"}));
  // IF NOT EXISTS and IF EXISTS change nothing and raise nothing.
  EXPECT_EQ(ErrorCode("ALTER TABLE t ADD IF NOT EXISTS C INTEGER, DROP IF EXISTS Nothing"), 0);
  EXPECT_EQ(Columns(), (TRows{"C#1", "ID#2", "N#3", "S#4"}));
  EXPECT_EQ(Error("ALTER TABLE t ADD C INTEGER"), "Column C already exists");
  EXPECT_EQ(Error("ALTER TABLE t DROP Nothing"), "Column Nothing not found");
  EXPECT_EQ(Error("ALTER TABLE t REDEFINE Nothing INTEGER"), "Column Nothing not found");
  // DROP keeps the others' values.
  Exec("ALTER TABLE t DROP C");
  // Numbers close up after the drop: ID moves from 2 back to 1, and the others follow.
  EXPECT_EQ(Columns(), (TRows{"ID#1", "N#2", "S#3"}));
  EXPECT_EQ(Rows("SELECT ID, N, S FROM t ORDER BY ID"), (TRows{"1|10|a", "2|20|b", "3|30|c"}));
}

TEST_F(AlterStatementTest, RedefineChangesOnlyWhatIsWritten) {
  // Neither type nor size is written here, so the checks below expect both to stay as created: a
  // string of 8.
  Exec("ALTER TABLE t REDEFINE S DEFAULT 'zz'");
  // S is left out of the insert, which is what makes the new default apply.
  Exec("INSERT INTO t (ID, N) VALUES (4, 40)");
  EXPECT_EQ(Rows("SELECT S FROM t WHERE ID = 4"), TRows{"zz"});
  {
    TDataCursor c(db);
    c.SetTableName("t");
    c.OpenCursor();
    const TFieldDefinition& s = c.GetCursorFieldDefinition(3);
    EXPECT_EQ(s.DataType, dtString);
    EXPECT_EQ(s.Size, 8u);
  }
  // A new type converts the values.
  Exec("ALTER TABLE t REDEFINE N VARCHAR(10)");
  EXPECT_EQ(Columns(), (TRows{"ID#1", "N#2", "S#3"}));
  // Row 4 comes from the insert above, so a row added between the two ALTER statements is
  // converted as well.
  EXPECT_EQ(Rows("SELECT ID, N FROM t ORDER BY ID"), (TRows{"1|10", "2|20", "3|30", "4|40"}));
}

TEST_F(AlterStatementTest, PrimaryKeyOperations) {
  EXPECT_EQ(Error("ALTER TABLE t ADD PRIMARY KEY (N)"), "Cannot REDEFINE the primary key using the ADD keyword");
  // Both operations stand in one statement: dropping the old key first is what allows the ADD that
  // was refused above.
  Exec("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (N)");
  EXPECT_EQ(Rows("SELECT N FROM t ORDER BY N"), (TRows{"10", "20", "30"}));
  TDataCursor c(db);
  c.SetTableName("t");
  c.OpenCursor();
  // Index 0 is the primary index, and 2 is the field number of N in the order ID, N, S.
  EXPECT_EQ(c.GetIndexDefinition(0)->FieldNumbers[0], 2u);
  // Closed so that this cursor does not hold t during the next ALTER, then opened again to see the
  // changed table.
  c.CloseCursor();
  Exec("ALTER TABLE t DROP PRIMARY KEY");
  c.OpenCursor();
  EXPECT_TRUE(c.HasDefaultPrimaryIndex());
}

TEST_F(AlterStatementTest, ANegativePositionIsRefusedAndChangesNothing) {
  // In the second statement the ADD is valid and the REDEFINE is not. The column check afterwards
  // shows that the whole statement is dropped, not just the faulty operation.
  for (const char* sql : {"ALTER TABLE t ADD C INTEGER AT -1", "ALTER TABLE t ADD C INTEGER, REDEFINE N AT -2"})
    EXPECT_EQ(Error(sql), "AT column position must be greater than or equal to 1") << sql;
  EXPECT_EQ(Columns(), (TRows{"ID#1", "N#2", "S#3"}));
}

TEST_F(AlterStatementTest, IfExistsOnAMissingTableDoesNothing) {
  EXPECT_EQ(ErrorCode("ALTER TABLE IF EXISTS nothere ADD X INTEGER"), 0);
  EXPECT_NE(ErrorCode("ALTER TABLE nothere ADD X INTEGER"), 0);
}

}  // namespace

namespace {

// The text-index settings an ALTER TABLE writes reach the table, each on its own; those it
// does not write stay as they were.
TEST_F(AlterStatementTest, TextIndexSettingsWrittenAloneReachTheTable) {
  // Gives the stop words a known value, x and y, that the first two cases must carry over
  // untouched.
  Exec("ALTER TABLE t TEXT INDEX (S) STOP WORDS 'x y'");
  struct TCase {
    const char* Sql;
    const char* Space;    // a character that must be a word separator afterwards
    const char* Include;  // a character that must belong to words afterwards
    std::vector<std::string> StopWords;
  };
  // The cases build on one another and their order matters: q, set by the first, is expected in
  // all the later ones, and # from the second onwards. The last case writes no text-index setting
  // at all, yet must keep those in place.
  const TCase cases[] = {
      {"ALTER TABLE t TEXT INDEX (S) SPACE CHARS 'q'", "q", nullptr, {"x", "y"}},
      {"ALTER TABLE t TEXT INDEX (S) INCLUDE CHARS '#'", "q", "#", {"x", "y"}},
      {"ALTER TABLE t TEXT INDEX (S) STOP WORDS 'z'", "q", "#", {"z"}},
      {"ALTER TABLE t ADD C INTEGER", "q", "#", {"z"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    Exec(c.Sql);
    TDataCursor cursor(db);
    cursor.SetTableName("t");
    cursor.OpenCursor();
    const TCharSet space = cursor.GetTextIndexSpaceChars();
    const TCharSet include = cursor.GetTextIndexIncludeChars();
    // The set is an array of bytes with one bit per character. For 'q', code 113, that is byte 14
    // (113 / 8) and bit 1 (113 % 8). The cast to unsigned keeps characters above 127 from giving a
    // negative index where char is signed.
    const auto has = [](const TCharSet& set, char ch) {
      const auto b = static_cast<uint8_t>(ch);
      return (set[b / 8] & (1u << (b % 8))) != 0;
    };
    EXPECT_TRUE(has(space, c.Space[0]));
    // Null in the first case, where no include character has been set yet.
    if (c.Include != nullptr) {
      EXPECT_TRUE(has(include, c.Include[0]));
    }
    const TLocaleStringList& words = cursor.GetTextIndexStopWords();
    // Copied into a plain vector so that the comparison covers the number of words and their
    // order, and a failure prints them.
    std::vector<std::string> got;
    for (int i = 0; i < words.Count(); ++i) got.push_back(words[i]);
    EXPECT_EQ(got, c.StopWords);
  }
  // Changing the text-index settings and adding C must leave the stored rows alone.
  EXPECT_EQ(Rows("SELECT ID, S FROM t ORDER BY ID"), (TRows{"1|a", "2|b", "3|c"}));
}

}  // namespace
