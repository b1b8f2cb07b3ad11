/*
 * Checks the parsing of table, index, maintenance and transaction statements by running SQL text
 * through the parser and comparing the outcome with literals. Accepted statements are flattened by
 * ParseModel into a line-based text, so one string comparison covers the whole parsed result;
 * rejected ones are compared by their complete error message. The SQL literals are UTF-8 and are
 * converted to CP932 before parsing, which makes multi-byte names part of what is tested. A few
 * tests look past the text at the parsed field objects or at the context strings of the thrown
 * error. Each test builds its own tables and statements, so the tests share no state and can run
 * in any order.
 */
#include "engine/sql/DdlGrammar.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/DataTypes.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/SqlTestSupport.h"

namespace {

// One accepted statement and the text its parse must produce. Both members are plain const char*,
// so swapping them in a row still compiles and shows up only as a failing comparison. Long rows
// rely on adjacent literals being joined: a stray comma between two pieces would start the next
// member instead of continuing the current one.
struct ModelCase {
  const char* sql;    // UTF-8
  const char* model;  // ModelText, UTF-8
};

// One rejected statement and its complete message. The comparison is for equality, not for a
// substring, so changing the wording, quoting or spacing of a parser message means changing the
// matching rows here too.
struct ErrorCase {
  // Written in UTF-8 like the model rows; ExpectErrors converts it before parsing.
  const char* sql;
  // Also UTF-8. The text between the single quotes is what the parser met in place of what it
  // expected, and it is empty when the statement ended too early.
  const char* message;
};

// Walks the half-open range from begin up to, but not including, end, so equal pointers run no
// checks at all. EXPECT_EQ does not stop the test, which means one run reports every row that
// differs.
void ExpectModels(const ModelCase* begin, const ModelCase* end) {
  // The SQL is streamed into the failure text because all rows share this one source location;
  // without it a failure would not tell which statement it came from. The result of ParseModel is
  // compared with the UTF-8 literal as it is, with no conversion here.
  for (const ModelCase* c = begin; c != end; ++c) EXPECT_EQ(ParseModel(Cp932(c->sql)), c->model) << c->sql;
}

// Counterpart of ExpectModels for statements that must fail, with the same half-open range and the
// same habit of carrying on after a mismatch.
void ExpectErrors(const ErrorCase* begin, const ErrorCase* end) {
  // The message can quote pieces of the SQL, which went in as CP932, so it is turned back into
  // UTF-8 before it meets the literal. The row with '表' depends on this round trip.
  for (const ErrorCase* c = begin; c != end; ++c) EXPECT_EQ(Utf8(ParseError(Cp932(c->sql))), c->message) << c->sql;
}

// Split into two tables: the first covers column definitions and the primary key, the second the
// clauses that may follow the column list inside the parentheses.
TEST(DdlGrammarTest, CreateTable) {
  // Keywords reach the model as numbers: CHARCASE NOCHANGE, LOWER and UPPER print 0, 1 and 2, and
  // COMPRESS FULL on the key prints 3. MINIMUM and MAXIMUM print the same as MIN and MAX,
  // DECIMAL(10, 2) prints just its scale as DECIMAL(2), and an ascending key column prints no
  // direction. The constraint name pk is accepted but does not appear in the model. VARCHAR(512)
  // and WIDECHAR(256) sit on the upper length limits; 513 and 257 are refused in the Errors test.
  const ModelCase cases[] = {
      {"CREATE TABLE IF NOT EXISTS t (a INTEGER, b VARCHAR(10) DESCRIPTION 'x y' NOT NULL DEFAULT 'q' MIN 'a' "
       "MAX 'z' CHARCASE UPPER COMPRESS 5, c DECIMAL(10, 2) NULLABLE DEFAULT 1.5 MINIMUM 0 MAXIMUM 99, "
       "d CHAR(3) CHARCASE LOWER, e GUID DEFAULT CURRENT_GUID, f BYTES(16), g MEMO, "
       "h TIMESTAMP DEFAULT CURRENT_TIMESTAMP, i WIDECHAR(256) CHARCASE NOCHANGE, j VARCHAR(512), "
       "CONSTRAINT pk NOCASE PRIMARY KEY (a DESC, b ASC) COMPRESS FULL)",
       "CREATE TABLE live ifnotexists\ntarget: t\nfield: a INTEGER\n"
       "field: b VARCHAR(10) DESCRIPTION x y NOT NULL DEFAULT q MIN a MAX z CHARCASE 2 COMPRESS 5\n"
       "field: c DECIMAL(2) NULLABLE DEFAULT 1.5 MIN 0 MAX 99\n"
       "field: d CHAR(3) CHARCASE 1\nfield: e GUID DEFAULT CURRENT_GUID\nfield: f BYTES(16)\nfield: g MEMO\n"
       "field: h TIMESTAMP DEFAULT CURRENT_TIMESTAMP\nfield: i WIDECHAR(256) CHARCASE 0\nfield: j VARCHAR(512)\n"
       "index: NOCASE (a DESC, b) COMPRESS 3"},
  };
  // std::begin and std::end take the length from the array itself, so a new row is picked up
  // without any count to keep in step.
  ExpectModels(std::begin(cases), std::end(cases));

  // Stop words are cut at every single space, so the two spaces in 'the a  an' leave an empty
  // entry between [a] and [an]. Character sets are joined and printed as codes: #9 + ' ' gives 9
  // 32, and '-' || '_' gives 45 95. The two version clauses may come in either order, here minor 2
  // then major 3 for 3.2, and a missing minor counts as 0, as in 4.0. The ー in [コード] is 81 5B in
  // CP932, and its trail byte equals '[', so names cannot be scanned byte by byte.
  const ModelCase options[] = {
      {"CREATE TABLE t (a INTEGER, b MEMO TEXT INDEX (a, b) STOP WORDS 'the a  an' SPACE CHARS #9 + ' ' "
       "INCLUDE CHARS '-' || '_' DESCRIPTION '受注' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 1041 "
       "ENCRYPTED WITH 'pw' USER MINOR VERSION 2 USER MAJOR VERSION 3 LAST AUTOINC 100)",
       "CREATE TABLE live\ntarget: t\nfield: a INTEGER\nfield: b MEMO\ntextindex: (a, b) COMPRESS 0\n"
       "stopwords: [the][a][][an]\nspacechars: 9 32\nincludechars: 45 95\ndescription: 受注\n"
       "indexpagesize: 8192\nblobblocksize: 1024\nversion: 3.2\nlastautoinc: 100\nlocale: 1041\n"
       "password: pw (encrypted)"},
      // A ',' may stand before a primary key or an option that ends the column list.
      {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) DESCRIPTION d)",
       "CREATE TABLE live\ntarget: t\nfield: a INTEGER\ntextindex: (a) COMPRESS 0\ndescription: d"},
      {"CREATE TABLE t (a INTEGER, USER MAJOR VERSION 4)", "CREATE TABLE live\ntarget: t\nfield: a INTEGER\nversion: 4.0"},
      {"CREATE TABLE t (a INTEGER INDEX PAGE SIZE 1024)", "CREATE TABLE live\ntarget: t\nfield: a INTEGER\nindexpagesize: 1024"},
      {"CREATE TABLE t (a BOOLEAN DEFAULT TRUE, b BOOLEAN DEFAULT false)",
       "CREATE TABLE live\ntarget: t\nfield: a BOOLEAN DEFAULT TRUE\nfield: b BOOLEAN DEFAULT false"},
      {"CREATE TABLE t (PRIMARY KEY (a))", "CREATE TABLE live\ntarget: t\nindex: (a) COMPRESS 0"},
      {"CREATE TABLE \"社員\" (\"氏名\" VARCHAR(20), [コード] INTEGER);",
       "CREATE TABLE live\ntarget: 社員\nfield: 氏名 VARCHAR(20)\nfield: コード INTEGER"},
  };
  // Runs even when rows of the first table failed, since the checks in ExpectModels are non-fatal.
  ExpectModels(std::begin(options), std::end(options));
}

// CREATE INDEX shares its column list and COMPRESS clause with the primary key of CREATE TABLE,
// but here the index name is required and is printed first in the index line.
TEST(DdlGrammarTest, CreateIndex) {
  // DUPBYTE and TRAILBYTE print as 1 and 2, and leaving out COMPRESS prints 0. UNIQUE has to stand
  // before NOCASE; the opposite order is an error row further down. The "\\" in db\\t is a single
  // backslash in the SQL, and it stays part of the target name.
  const ModelCase cases[] = {
      {"CREATE INDEX i ON t (a)", "CREATE INDEX live\ntarget: t\nindex: i (a) COMPRESS 0"},
      {"CREATE NOCASE INDEX i ON db\\t (a DESCENDING, b ASCENDING) COMPRESS DUPBYTE",
       "CREATE INDEX live\ntarget: db\\t\nindex: i NOCASE (a DESC, b) COMPRESS 1"},
      {"CREATE UNIQUE NOCASE INDEX IF NOT EXISTS [i x] ON t (a) COMPRESS TRAILBYTE",
       "CREATE INDEX live ifnotexists\ntarget: t\nindex: i x UNIQUE NOCASE (a) COMPRESS 2"},
  };
  ExpectModels(std::begin(cases), std::end(cases));
}

// Covers the comma-separated item list, then the table options, and finally the field objects that
// REDEFINE leaves behind.
TEST(DdlGrammarTest, AlterTable) {
  // One word after a REDEFINE name decides how the rest is read. In "o p INTEGER" the p is no type
  // or clause keyword, so it becomes the new name and prints as o -> p; in "s VARCHAR(9)" the type
  // follows at once and there is no rename; "q DEFAULT '1'" shows that the type may be left out
  // altogether. DROP takes a column with or without a type. A dropped key prints empty parentheses
  // because it lists no columns. DESCRIPTION and NOBACKUP follow the last item without a comma,
  // and a statement with no items at all is accepted.
  const ModelCase cases[] = {
      {"ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS n VARCHAR(5) AT 2 DEFAULT CURRENT_DATE, "
       "REDEFINE COLUMN IF EXISTS o p INTEGER NOT NULL, REDEFINE q DEFAULT '1', REDEFINE s VARCHAR(9), DROP r, "
       "DROP COLUMN IF EXISTS u INTEGER, ADD CONSTRAINT k UNIQUE PRIMARY KEY (a), "
       "REDEFINE PRIMARY KEY (b) COMPRESS FULL, DROP CONSTRAINT k PRIMARY KEY DESCRIPTION 'd' NOBACKUP",
       "ALTER TABLE live ifexists nobackup\ntarget: t\n"
       "field: ADD IF NOT EXISTS n VARCHAR(5) AT 2 DEFAULT CURRENT_DATE\n"
       "field: REDEFINE IF EXISTS o -> p INTEGER NOT NULL\nfield: REDEFINE q DEFAULT 1\nfield: REDEFINE s VARCHAR(9)\n"
       "field: DROP r\nfield: DROP IF EXISTS u INTEGER\n"
       "index: ADD UNIQUE (a) COMPRESS 0\nindex: REDEFINE (b) COMPRESS 3\nindex: DROP () COMPRESS 0\ndescription: d"},
      // After a ',' any other word ends the items and the table options follow.
      {"ALTER TABLE t ADD a INTEGER, LAST AUTOINC 5", "ALTER TABLE live\ntarget: t\nfield: ADD a INTEGER\nlastautoinc: 5"},
      {"ALTER TABLE t ADD a INTEGER COMPRESS 12", "ALTER TABLE live\ntarget: t\nfield: ADD a INTEGER COMPRESS 12"},
      {"ALTER TABLE t USER MINOR VERSION 2 USER MAJOR VERSION 3", "ALTER TABLE live\ntarget: t\nversion: 3.2"},
      {"ALTER TABLE t", "ALTER TABLE live\ntarget: t"},
  };
  ExpectModels(std::begin(cases), std::end(cases));

  // REDEFINE with a new name keeps both names.
  const auto statement = ParsedStatement("ALTER TABLE t REDEFINE o p VARCHAR(30), REDEFINE q MIN 1");
  // A reference into the query held by statement, not a copy, so statement has to stay alive for
  // as long as fields is used.
  const auto& fields = statement->Query->CreateFields;
  // ASSERT rather than EXPECT, because the lines below index elements 0 and 1; with fewer fields
  // the test must stop here instead of reading past the end.
  ASSERT_EQ(fields.size(), 2u);
  // Called before this field is inspected. The arguments follow the order of the items in the
  // statement, 1 for the first and 2 for the second.
  fields[0]->FillFromDefinition(1);
  EXPECT_EQ(fields[0]->Name, "o");
  EXPECT_EQ(fields[0]->NewName, "p");
  // VARCHAR(30) arrives as dtString, with the length kept separately in Size.
  EXPECT_EQ(fields[0]->DataType, dtString);
  EXPECT_EQ(fields[0]->Size, 30);
  fields[1]->FillFromDefinition(2);
  EXPECT_EQ(fields[1]->Name, "q");
  // An empty NewName is how a REDEFINE without a rename can be told apart. Here MIN follows the
  // name directly, and it must be read as the start of the clause and not as a new column name.
  EXPECT_TRUE(fields[1]->NewName.empty());
  // The flag records that a MIN clause was written, so a caller need not work it out from the
  // value.
  EXPECT_TRUE(fields[1]->MinGiven);
}

// These statements are short, so the rows mostly pin down which optional words are accepted and
// what they leave in the model.
TEST(DdlGrammarTest, MaintenanceAndTransactions) {
  // Keywords match in any letter case and a closing ';' is optional. File names are written like
  // identifiers, in double quotes or brackets, while delimiters are character constants stored by
  // code: #9 gives 9 and ';' gives 59. DROP INDEX takes the index after the last '.', so db\\t.[i
  // x] splits into table db\\t and index i x, and with no '.' there is no index name. WORK leaves
  // no trace in the model. FLUSH prints as "- FLUSH", the dash standing where an interval would
  // be.
  const ModelCase cases[] = {
      {"EMPTY TABLE t", "EMPTY TABLE live\ntarget: t"},
      {"empty table if exists db\\t;", "EMPTY TABLE live ifexists\ntarget: db\\t"},
      {"OPTIMIZE TABLE t ON i NOBACKUP", "OPTIMIZE TABLE live nobackup\ntarget: t\nindexname: i"},
      {"OPTIMIZE TABLE t", "OPTIMIZE TABLE live\ntarget: t"},
      {"EXPORT TABLE t EXCLUSIVE TO \"/tmp/out.csv\" DELIMITER #9 WITH HEADERS COLUMNS a, [b c] DATE 'dd/mm/yyyy' "
       "TIME 'hh:mm' DECIMAL ','",
       "EXPORT TABLE live exclusive withheaders\ntarget: t\nfile: /tmp/out.csv\ndelimiter: 9\ncolumnlist: a, b c\n"
       "date: dd/mm/yyyy\ntime: hh:mm\ndecimal: ,"},
      {"IMPORT TABLE t FROM [in.txt] DELIMITER ';'", "IMPORT TABLE live\ntarget: t\nfile: in.txt\ndelimiter: 59"},
      {"VERIFY TABLE t", "VERIFY TABLE live\ntarget: t"},
      {"REPAIR TABLE t FORCEINDEXREBUILD", "REPAIR TABLE live forceindexrebuild\ntarget: t"},
      {"UPGRADE TABLE t", "UPGRADE TABLE live\ntarget: t"},
      {"DROP TABLE IF EXISTS t", "DROP TABLE live ifexists\ntarget: t"},
      {"RENAME TABLE t TO db\\u", "RENAME TABLE live\ntarget: t\nnewname: db\\u"},
      {"DROP INDEX t.i", "DROP INDEX live\ntarget: t\nindexname: i"},
      {"DROP INDEX db\\t.[i x]", "DROP INDEX live\ntarget: db\\t\nindexname: i x"},
      {"DROP INDEX IF EXISTS t", "DROP INDEX live ifexists\ntarget: t"},
      {"START TRANSACTION", "START TRANSACTION live"},
      {"ROLLBACK", "ROLLBACK live"},
      {"ROLLBACK WORK;", "ROLLBACK live"},
      {"COMMIT", "COMMIT live"},
      {"COMMIT WORK FLUSH", "COMMIT live\ncommit: - FLUSH"},
      {"commit flush", "COMMIT live\ncommit: - FLUSH"},
  };
  ExpectModels(std::begin(cases), std::end(cases));
}

// Looks at the thrown error itself instead of the formatted message, because the table name is
// carried in the context strings and the message rows in Errors do not show it.
TEST(DdlGrammarTest, TypeLengthAndScaleErrorsNameTheTable) {
  // The same object parses both statements, so the second call also shows that a failed parse
  // leaves it usable.
  TQueryStatement statement;
  const EVARURUEngineError e = CatchEngineError([&] { statement.ParseSQL("CREATE TABLE db\\Orders (a VARCHAR(0))"); });
  EXPECT_EQ(e.ErrorCode, VARURU_SQLPARSE);
  // The name is kept as written in the SQL, including the part before the backslash.
  EXPECT_EQ(e.Context[3], "db\\Orders");
  // Slot 6 holds the same sentence that the Errors rows expect as the complete message for this
  // SQL fault.
  EXPECT_EQ(e.Context[6], "Length argument must be an integer greater than 0 and less than or equal to 512 in table column");
  // 4294967297 is 2^32 + 1. Cut down to 32 bits it would become 1, a perfectly valid length, so
  // the range has to be checked before the number is narrowed.
  const EVARURUEngineError big =
      CatchEngineError([&] { statement.ParseSQL("CREATE TABLE Orders (a VARCHAR(4294967297))"); });
  EXPECT_EQ(big.Context[6], "Length argument must be an integer greater than 0 and less than or equal to 512 in table column");
}

// Rows are grouped by statement kind. A single-quoted constant that stands where a name is
// expected is reported without its quotes, so 'i' shows as i. A rejected expression is quoted as
// its source text, which is why 'a' + b appears with its inner quotes. When a required list or
// expression has nothing in it, the message says that it is empty instead of naming a token.
TEST(DdlGrammarTest, Errors) {
  // Many numbers sit just outside a range or would wrap into it when narrowed. A scale of 260
  // would become 4 in one byte, COMPRESS 256 would become 0, version 65536 would become 0 in 16
  // bits, and block size 4294967296 would become 0 in 32 bits. Each must be refused, not stored as
  // the small number. Clause order matters as well: a comma may precede the first table option but
  // not a later one, and a third USER clause ends the list with an error.
  const ErrorCase cases[] = {
      // CREATE TABLE
      {"CREATE TABLE t a INTEGER", "Left parentheses expected before list of table columns, instead found 'a'"},
      {"CREATE TABLE t (a INTEGER", "Right parentheses expected after CREATE TABLE statement, instead found ''"},
      {"CREATE TABLE t (a INTEGER NOBACKUP)", "Right parentheses expected after CREATE TABLE statement, instead found 'NOBACKUP'"},
      {"CREATE TABLE t (a INTEGER) x", "End of CREATE TABLE statement expected, instead found 'x'"},
      {"CREATE TABLE t ()", "Table column name is empty"},
      {"CREATE TABLE t (a)", "SQL data type keyword expected, instead found ')' in table column"},
      {"CREATE TABLE t (a BLOBS)", "SQL data type keyword expected, instead found 'BLOBS' in table column"},
      {"CREATE TABLE t (a VARCHAR)", "Left parentheses expected after VARCHAR data type, instead found ')' in table column"},
      {"CREATE TABLE t (a VARCHAR(0))", "Length argument must be an integer greater than 0 and less than or equal to 512 in table column"},
      {"CREATE TABLE t (a VARCHAR(513))", "Length argument must be an integer greater than 0 and less than or equal to 512 in table column"},
      {"CREATE TABLE t (a VARCHAR(99999999999))", "Length argument must be an integer greater than 0 and less than or equal to 512 in table column"},
      {"CREATE TABLE t (a WIDECHAR(257))", "Length argument must be an integer greater than 0 and less than or equal to 512 in table column"},
      {"CREATE TABLE t (a BYTES(0))", "Length argument must be an integer greater than 0 and less than or equal to 512 in table column"},
      {"CREATE TABLE t (a VARCHAR('x'))", "Length argument must be an integer in table column"},
      {"CREATE TABLE t (a BYTES(1.5))", "Length argument must be an integer in table column"},
      {"CREATE TABLE t (a DECIMAL(10, 'x'))", "Scale argument must be an integer in table column"},
      {"CREATE TABLE t (a DECIMAL(10, 5))",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD data type table column"},
      {"CREATE TABLE t (a DECIMAL(10, 260))",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD data type table column"},
      {"CREATE TABLE t (1 INTEGER)", "Column name expected, instead found '1'"},
      {"CREATE TABLE t (x.a INTEGER)", "Invalid use of table correlation name 'x' in column name"},
      {"CREATE TABLE t (a INTEGER, PRIMARY (a))", "KEY keyword expected after PRIMARY keyword, instead found '('"},
      {"CREATE TABLE t (a INTEGER, UNIQUE KEY (a))", "PRIMARY keyword expected, instead found 'KEY'"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY a)", "Left parentheses expected, instead found 'a'"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS SOME)",
       "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found 'SOME'"},
      // A ',' before INDEX PAGE SIZE makes INDEX a column name.
      {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 8192)", "SQL data type keyword expected, instead found 'PAGE' in table column"},
      {"CREATE TABLE t (a INTEGER DEFAULT -1)", "Default expression expected after DEFAULT keyword, instead found '-'"},
      {"CREATE TABLE t (a INTEGER DEFAULT x)", "Default expression expected after DEFAULT keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER MIN)", "Minimum expression expected after MIN or MINIMUM keyword, instead found ')'"},
      {"CREATE TABLE t (a INTEGER MAXIMUM NULL)", "Maximum expression expected after MAX or MAXIMUM keyword, instead found 'NULL'"},
      {"CREATE TABLE t (a INTEGER NOT 5)", "NULL keyword expected after NOT keyword, instead found '5'"},
      {"CREATE TABLE t (a VARCHAR(5) CHARCASE TITLE)", "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found 'TITLE'"},
      {"CREATE TABLE t (a INTEGER COMPRESS x)", "Integer value between 0 and 9 expected after COMPRESS keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER COMPRESS 256)", "Integer value between 0 and 9 expected after COMPRESS keyword, instead found '256'"},
      {"CREATE TABLE t (a INTEGER, TEXT INDEX (a), DESCRIPTION d)",
       "Right parentheses expected after CREATE TABLE statement, instead found ','"},
      {"CREATE TABLE t (a INTEGER AT 1)", "Right parentheses expected after CREATE TABLE statement, instead found 'AT'"},
      {"CREATE TABLE t (a INTEGER TEXT (a))", "INDEX keyword expected after TEXT keyword, instead found '('"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX a)", "Left parentheses expected after TEXTINDEX keyword, instead found 'a'"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a b))", "Right parentheses expected after TEXT INDEX clause, instead found 'b'"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX ())", "Index column name is empty"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP 'x')", "WORDS keyword expected after STOP keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS)", "Stop words are empty"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS 5)", "String constant expected, instead found '5' in stop words"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS 'a' + b)", "String constant expected, instead found ''a' + b' in stop words"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) SPACE 'x')", "CHARS keyword expected after SPACE keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) SPACE CHARS)", "Character set is empty"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) INCLUDE x)", "CHARS keyword expected after INCLUDE keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) INCLUDE CHARS 1 + 2)", "String constant expected, instead found '1 + 2' in character set"},
      {"CREATE TABLE t (a INTEGER INDEX SIZE 5)", "PAGE keyword expected after INDEX keyword, instead found 'SIZE'"},
      {"CREATE TABLE t (a INTEGER INDEX PAGE 5)", "SIZE keyword expected after PAGE keyword, instead found '5'"},
      {"CREATE TABLE t (a INTEGER INDEX PAGE SIZE x)", "Integer value expected after SIZE keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER BLOB SIZE 5)", "BLOCK keyword expected after BLOB keyword, instead found 'SIZE'"},
      {"CREATE TABLE t (a INTEGER BLOB BLOCK 5)", "SIZE keyword expected after BLOCK keyword, instead found '5'"},
      {"CREATE TABLE t (a INTEGER BLOB BLOCK SIZE 4294967296)", "Integer value expected after SIZE keyword, instead found '4294967296'"},
      {"CREATE TABLE t (a INTEGER LOCALE Klingon)", "Invalid locale constant 'Klingon' specified after LOCALE keyword"},
      {"CREATE TABLE t (a INTEGER ENCRYPTED WITH 5)", "String constant expected after ENCRYPTED WITH keywords, instead found '5'"},
      {"CREATE TABLE t (a INTEGER USER VERSION 1)", "MAJOR or MINOR keyword expected after USER keyword, instead found 'VERSION'"},
      {"CREATE TABLE t (a INTEGER USER MAJOR 1)", "VERSION keyword expected after MAJOR keyword, instead found '1'"},
      {"CREATE TABLE t (a INTEGER USER MINOR 1)", "VERSION keyword expected after MINOR keyword, instead found '1'"},
      {"CREATE TABLE t (a INTEGER USER MAJOR VERSION x)", "Integer value expected after VERSION keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER USER MAJOR VERSION 65536)", "Integer value expected after VERSION keyword, instead found '65536'"},
      {"CREATE TABLE t (a INTEGER USER MAJOR VERSION 1 USER MINOR VERSION 2 USER MAJOR VERSION 3)",
       "Right parentheses expected after CREATE TABLE statement, instead found 'USER'"},
      {"CREATE TABLE t (a INTEGER LAST 5)", "AUTOINC keyword expected after LAST keyword, instead found '5'"},
      {"CREATE TABLE t (a INTEGER LAST AUTOINC x)", "Integer constant expected after AUTOINC keyword, instead found 'x'"},
      {"CREATE TABLE IF EXISTS t (a INTEGER)", "NOT keyword expected after IF keyword, instead found 'EXISTS'"},
      {"CREATE TABLE IF NOT t (a INTEGER)", "EXISTS keyword expected after NOT keyword, instead found 't'"},
      {"CREATE TABLE (a INTEGER)", "Table name expected, instead found '('"},
      // CREATE INDEX
      {"CREATE NOCASE UNIQUE INDEX i ON t (a)", "INDEX keyword expected, instead found 'UNIQUE'"},
      {"CREATE UNIQUE i ON t (a)", "INDEX keyword expected, instead found 'i'"},
      {"CREATE INDEX 'i' ON t (a)", "Index name expected after INDEX keyword, instead found 'i'"},
      {"CREATE INDEX i t (a)", "ON keyword expected after index name, instead found 't'"},
      {"CREATE INDEX i ON t a", "Left parentheses expected, instead found 'a'"},
      {"CREATE INDEX i ON t (a", "Right parentheses expected, instead found ''"},
      {"CREATE INDEX i ON t ()", "Index column name is empty"},
      {"CREATE INDEX i ON t (x.a)", "Invalid use of table correlation name 'x' in column name"},
      {"CREATE INDEX i ON t (?)", "Parameters are not allowed in index column"},
      {"CREATE INDEX i ON t (a + 1)", "Right parentheses expected, instead found '+'"},
      {"CREATE INDEX i ON t (a) COMPRESS ALL", "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found 'ALL'"},
      {"CREATE INDEX i ON t (a) NOBACKUP", "End of CREATE INDEX statement expected, instead found 'NOBACKUP'"},
      // ALTER TABLE
      {"ALTER TABLE IF t", "EXISTS keyword expected after IF keyword, instead found 't'"},
      {"ALTER TABLE t ADD PRIMARY (a)", "KEY keyword expected after PRIMARY keyword, instead found '('"},
      {"ALTER TABLE t ADD UNIQUE KEY (a)", "PRIMARY keyword expected, instead found 'KEY'"},
      {"ALTER TABLE t DROP CONSTRAINT k KEY", "PRIMARY keyword expected, instead found 'KEY'"},
      {"ALTER TABLE t DROP PRIMARY", "KEY keyword expected after PRIMARY keyword, instead found ''"},
      {"ALTER TABLE t ADD a", "SQL data type keyword expected, instead found '' in table column"},
      {"ALTER TABLE t ADD a INTEGER DEFAULT TRUE", "Default expression expected after DEFAULT keyword, instead found 'TRUE'"},
      {"ALTER TABLE t ADD a INTEGER AT x", "Integer value expected after AT keyword, instead found 'x'"},
      {"ALTER TABLE t ADD a INTEGER, RENAME", "End of ALTER TABLE statement expected, instead found 'RENAME'"},
      {"ALTER TABLE t ADD a INTEGER USER MAJOR VERSION 1 USER MINOR VERSION 2 USER MAJOR VERSION 3",
       "End of ALTER TABLE statement expected, instead found 'USER'"},
      {"ALTER TABLE t ADD IF EXISTS a INTEGER", "NOT keyword expected after IF keyword, instead found 'EXISTS'"},
      {"ALTER TABLE t DROP a DEFAULT 1", "End of ALTER TABLE statement expected, instead found 'DEFAULT'"},
      // Maintenance and transactions
      {"EMPTY TABLE IF t", "EXISTS keyword expected after IF keyword, instead found 't'"},
      {"VERIFY TABLE", "Table name expected, instead found ''"},
      {"DROP TABLE t x", "End of DROP TABLE statement expected, instead found 'x'"},
      {"REPAIR TABLE t FORCE", "End of REPAIR TABLE statement expected, instead found 'FORCE'"},
      {"UPGRADE TABLE t x", "End of UPGRADE TABLE statement expected, instead found 'x'"},
      {"OPTIMIZE TABLE t ON 'i'", "Index name expected after ON keyword, instead found 'i'"},
      {"OPTIMIZE TABLE t NOBACKUP ON i", "End of OPTIMIZE TABLE statement expected, instead found 'ON'"},
      {"EXPORT TABLE t 'x'", "TO keyword expected, instead found 'x'"},
      {"EXPORT TABLE t TO 'out.csv'", "File name expected after TO keyword, instead found 'out.csv'"},
      {"IMPORT TABLE t TO x", "FROM keyword expected, instead found 'TO'"},
      {"IMPORT TABLE t FROM 'in'", "File name expected after FROM keyword, instead found 'in'"},
      {"EXPORT TABLE t TO x DELIMITER", "Delimiter is empty"},
      {"EXPORT TABLE t TO x DELIMITER 'ab'", "Character constant expected after DELIMITER keyword, instead found 'ab'"},
      {"EXPORT TABLE t TO x DELIMITER a", "Character constant expected after DELIMITER keyword, instead found 'a'"},
      {"EXPORT TABLE t TO x DELIMITER ''", "Character constant expected after DELIMITER keyword, instead found ''"},
      {"EXPORT TABLE t TO x DELIMITER '表'", "Character constant expected after DELIMITER keyword, instead found '表'"},
      {"EXPORT TABLE t TO x WITH x", "HEADERS keyword expected after the WITH keyword, instead found 'x'"},
      {"EXPORT TABLE t TO x COLUMNS 'a'", "Column name expected, instead found 'a'"},
      {"EXPORT TABLE t TO x COLUMNS a,", "Column name expected, instead found ''"},
      {"EXPORT TABLE t TO x DATE yyyy", "Date format expression expected, instead found 'yyyy'"},
      {"EXPORT TABLE t TO x TIME 5", "Time format expression expected, instead found '5'"},
      {"EXPORT TABLE t TO x DECIMAL", "Decimal separator is empty"},
      {"EXPORT TABLE t TO x DECIMAL ?", "Parameters are not allowed in decimal separator"},
      {"EXPORT TABLE t TO x DELIMITER *", "* (all columns) symbol is not allowed in delimiter"},
      {"EXPORT TABLE t TO x DECIMAL '..'", "Character constant expected after DECIMAL keyword, instead found '..'"},
      {"EXPORT TABLE t TO x DECIMAL ',' DELIMITER ';'", "End of EXPORT TABLE statement expected, instead found 'DELIMITER'"},
      {"RENAME TABLE t u", "TO keyword expected, instead found 'u'"},
      {"RENAME TABLE t TO", "Table name expected, instead found ''"},
      {"DROP INDEX t.", "Index name expected, instead found ''"},
      {"DROP INDEX t i", "End of DROP INDEX statement expected, instead found 'i'"},
      {"START TRANSACTION WITH x", "End of START TRANSACTION statement expected, instead found 'WITH'"},
      {"ROLLBACK FLUSH", "End of ROLLBACK statement expected, instead found 'FLUSH'"},
      {"COMMIT FLUSH WORK", "End of COMMIT statement expected, instead found 'WORK'"},
      {"COMMIT INTERVAL 5", "End of COMMIT statement expected, instead found 'INTERVAL'"},
  };
  // The '表' row relies on the conversion to CP932: the character takes two bytes there, so as a
  // delimiter it is refused with the same message as 'ab'. Rows that differ from an accepted
  // statement by a single token are the ones to extend when a clause is added.
  ExpectErrors(std::begin(cases), std::end(cases));
}

}  // namespace
