// The work-report program's own statements parse into the models it relies on: the schema
// (tables, indexes, seed rows), the data module's queries and the texts its forms set or build.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/core/DataTypes.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/ProgramStatements.h"
#include "engine/sql/tests/SqlTestSupport.h"

namespace {

// One expected parse result. Model is the whole dump that ModelText gives: a first line with the
// statement kind and its flags, then one "tag: value" line for each part that is present, parted
// by "\n" with none at the end. A part that the statement lacks has no line at all, so an unwanted
// ORDER BY shows up as a difference just as a missing one does.
struct TExpectedModel {
  // Must equal the Name of the statement at the same position in the matching list. Where one
  // table has several seed rows, a suffix such as ".2" tells the statements apart.
  const char* Name;
  uint32_t Params;    // parameter markers of the statement
  const char* Model;  // ModelText, in UTF-8
};

// Rows stand in the order of kCreateTableStatements. Each field line gives name, type, then NOT
// NULL before DEFAULT. The index line without a name is the table's primary key, and COMPRESS 0 is
// how the dump shows icNone. The keys are AUTOINC except in WORK_CHARGE_TBL, whose CHARGE_ID is a
// plain INTEGER NOT NULL that each insert has to supply. WORK_PRODUCT_TBL must stay at position 5,
// because ColumnDefinitionsGiveTheFieldLayout picks it by number.
constexpr TExpectedModel kCreateTableModels[] = {
    {"WORK_SHIMEI_TBL", 0,
         "CREATE TABLE live\n"
         "target: WORK_SHIMEI_TBL\n"
         "field: SHIMEI_ID AUTOINC\n"
         "field: NAME VARCHAR(20) NOT NULL\n"
         "field: LIVE BOOLEAN DEFAULT True\n"
         "field: ADMIN BOOLEAN DEFAULT False\n"
         "index: (SHIMEI_ID) COMPRESS 0"},
    {"WORK_STATE_TBL", 0,
         "CREATE TABLE live\n"
         "target: WORK_STATE_TBL\n"
         "field: STATE_ID AUTOINC\n"
         "field: NAME VARCHAR(20) NOT NULL\n"
         "field: LIVE BOOLEAN DEFAULT True\n"
         "field: ADMIN BOOLEAN DEFAULT False\n"
         "index: (STATE_ID) COMPRESS 0"},
    {"WORK_CUSTOMER_TBL", 0,
         "CREATE TABLE live\n"
         "target: WORK_CUSTOMER_TBL\n"
         "field: CUSTOMER_ID AUTOINC\n"
         "field: NAME VARCHAR(20) NOT NULL\n"
         "field: LIVE BOOLEAN DEFAULT True\n"
         "field: ADMIN BOOLEAN DEFAULT False\n"
         "index: (CUSTOMER_ID) COMPRESS 0"},
    {"WORK_MACHINE_TBL", 0,
         "CREATE TABLE live\n"
         "target: WORK_MACHINE_TBL\n"
         "field: MACHINE_ID AUTOINC\n"
         "field: NAME VARCHAR(20) NOT NULL\n"
         "field: LIVE BOOLEAN DEFAULT True\n"
         "field: ADMIN BOOLEAN DEFAULT False\n"
         "index: (MACHINE_ID) COMPRESS 0"},
    {"WORK_CLASS_TBL", 0,
         "CREATE TABLE live\n"
         "target: WORK_CLASS_TBL\n"
         "field: CLASS_ID AUTOINC\n"
         "field: NAME VARCHAR(20) NOT NULL\n"
         "field: LIVE BOOLEAN DEFAULT True\n"
         "field: ADMIN BOOLEAN DEFAULT False\n"
         "index: (CLASS_ID) COMPRESS 0"},
    {"WORK_PRODUCT_TBL", 0,
         "CREATE TABLE live\n"
         "target: WORK_PRODUCT_TBL\n"
         "field: PRODUCT_ID AUTOINC\n"
         "field: PRODUCT_NAME VARCHAR(20) NOT NULL\n"
         "field: CUSTOMER_ID INTEGER NOT NULL\n"
         "field: PRODUCT_LIVE BOOLEAN DEFAULT True\n"
         "field: MACHINE_ID INTEGER NOT NULL\n"
         "field: SHIP_DATE DATE\n"
         "field: PRODUCT_PRICE INTEGER DEFAULT 0\n"
         "field: PRODUCT_NOTE VARCHAR(50)\n"
         "index: (PRODUCT_ID) COMPRESS 0"},
    {"WORK_REPORT_TBL", 0,
         "CREATE TABLE live\n"
         "target: WORK_REPORT_TBL\n"
         "field: REPORT_ID AUTOINC\n"
         "field: REPORT_DATE DATE NOT NULL\n"
         "field: SHIMEI VARCHAR(20) NOT NULL\n"
         "field: STATE_ID INTEGER\n"
         "field: OVER_TIME INTEGER DEFAULT 0\n"
         "index: (REPORT_ID) COMPRESS 0"},
    {"WORK_WORK_TBL", 0,
         "CREATE TABLE live\n"
         "target: WORK_WORK_TBL\n"
         "field: WORK_ID AUTOINC\n"
         "field: REPORT_ID INTEGER NOT NULL\n"
         "field: CLASS_ID INTEGER NOT NULL\n"
         "field: WORK_TIME INTEGER NOT NULL DEFAULT 0\n"
         "field: CONC_LIVE BOOLEAN DEFAULT False\n"
         "index: (WORK_ID) COMPRESS 0"},
    {"WORK_CONCRETE_TBL", 0,
         "CREATE TABLE live\n"
         "target: WORK_CONCRETE_TBL\n"
         "field: CONCRETE_ID AUTOINC\n"
         "field: WORK_ID INTEGER NOT NULL\n"
         "field: PRODUCT_ID INTEGER NOT NULL\n"
         "field: CONCRETE_TIME INTEGER NOT NULL DEFAULT 0\n"
         "index: (CONCRETE_ID) COMPRESS 0"},
    {"WORK_CHARGE_TBL", 0,
         "CREATE TABLE live\n"
         "target: WORK_CHARGE_TBL\n"
         "field: CHARGE_ID INTEGER NOT NULL\n"
         "field: CHARGE INTEGER NOT NULL DEFAULT 50\n"
         "index: (CHARGE_ID) COMPRESS 0"},
    {"WORK_ADMIN_TBL", 0,
         "CREATE TABLE live\n"
         "target: WORK_ADMIN_TBL\n"
         "field: ADMIN_ID AUTOINC\n"
         "field: NAME VARCHAR(20) NOT NULL\n"
         "field: CONST_TIME INTEGER\n"
         "field: PASS VARCHAR(5)\n"
         "field: OPT_INT INTEGER\n"
         "field: OPT_STR VARCHAR(50)\n"
         "index: (ADMIN_ID) COMPRESS 0"},
};

// Nine of the eleven tables get a second index; WORK_CHARGE_TBL and WORK_ADMIN_TBL do not. Unlike
// a primary key, it has a name and the word UNIQUE. All nine use the name SEC_INDEX, which works
// because the name only has to be unique within its table. Columns keep the order in which they
// are written: (REPORT_DATE, SHIMEI) allows one report for each person and day, so two people may
// report on the same date. The ifnotexists flag is what lets these statements run again on a
// folder that already has the indexes.
constexpr TExpectedModel kCreateIndexModels[] = {
    {"WORK_SHIMEI_TBL", 0,
         "CREATE INDEX live ifnotexists\n"
         "target: WORK_SHIMEI_TBL\n"
         "index: SEC_INDEX UNIQUE (NAME) COMPRESS 0"},
    {"WORK_STATE_TBL", 0,
         "CREATE INDEX live ifnotexists\n"
         "target: WORK_STATE_TBL\n"
         "index: SEC_INDEX UNIQUE (NAME) COMPRESS 0"},
    {"WORK_CUSTOMER_TBL", 0,
         "CREATE INDEX live ifnotexists\n"
         "target: WORK_CUSTOMER_TBL\n"
         "index: SEC_INDEX UNIQUE (NAME) COMPRESS 0"},
    {"WORK_MACHINE_TBL", 0,
         "CREATE INDEX live ifnotexists\n"
         "target: WORK_MACHINE_TBL\n"
         "index: SEC_INDEX UNIQUE (NAME) COMPRESS 0"},
    {"WORK_CLASS_TBL", 0,
         "CREATE INDEX live ifnotexists\n"
         "target: WORK_CLASS_TBL\n"
         "index: SEC_INDEX UNIQUE (NAME) COMPRESS 0"},
    {"WORK_PRODUCT_TBL", 0,
         "CREATE INDEX live ifnotexists\n"
         "target: WORK_PRODUCT_TBL\n"
         "index: SEC_INDEX UNIQUE (PRODUCT_NAME) COMPRESS 0"},
    {"WORK_REPORT_TBL", 0,
         "CREATE INDEX live ifnotexists\n"
         "target: WORK_REPORT_TBL\n"
         "index: SEC_INDEX UNIQUE (REPORT_DATE, SHIMEI) COMPRESS 0"},
    {"WORK_WORK_TBL", 0,
         "CREATE INDEX live ifnotexists\n"
         "target: WORK_WORK_TBL\n"
         "index: SEC_INDEX UNIQUE (REPORT_ID, CLASS_ID) COMPRESS 0"},
    {"WORK_CONCRETE_TBL", 0,
         "CREATE INDEX live ifnotexists\n"
         "target: WORK_CONCRETE_TBL\n"
         "index: SEC_INDEX UNIQUE (WORK_ID, PRODUCT_ID) COMPRESS 0"},
};

constexpr TExpectedModel kSeedInsertModels[] = {
    {"WORK_SHIMEI_TBL.1", 0,
         "INSERT live\n"
         "from: WORK_SHIMEI_TBL\n"
         "columns: *\n"
         "values: 1, '99:機械稼働時間', true, true"},
    {"WORK_STATE_TBL.1", 0,
         "INSERT live\n"
         "from: WORK_STATE_TBL\n"
         "columns: *\n"
         "values: 1, '休日出勤', true, true"},
    {"WORK_STATE_TBL.2", 0,
         "INSERT live\n"
         "from: WORK_STATE_TBL\n"
         "columns: *\n"
         "values: 2, '早退', true, false"},
    {"WORK_STATE_TBL.3", 0,
         "INSERT live\n"
         "from: WORK_STATE_TBL\n"
         "columns: *\n"
         "values: 3, '代休', true, false"},
    {"WORK_STATE_TBL.4", 0,
         "INSERT live\n"
         "from: WORK_STATE_TBL\n"
         "columns: *\n"
         "values: 4, '遅刻', true, false"},
    {"WORK_STATE_TBL.5", 0,
         "INSERT live\n"
         "from: WORK_STATE_TBL\n"
         "columns: *\n"
         "values: 5, '欠勤', true, false"},
    {"WORK_CUSTOMER_TBL.1", 0,
         "INSERT live\n"
         "from: WORK_CUSTOMER_TBL\n"
         "columns: *\n"
         "values: 1, 'その他', true, false"},
    {"WORK_MACHINE_TBL.1", 0,
         "INSERT live\n"
         "from: WORK_MACHINE_TBL\n"
         "columns: *\n"
         "values: 1, 'その他', true, false"},
    {"WORK_CLASS_TBL.1", 0,
         "INSERT live\n"
         "from: WORK_CLASS_TBL\n"
         "columns: *\n"
         "values: 2, '99:その他', true, false"},
    {"WORK_CLASS_TBL.2", 0,
         "INSERT live\n"
         "from: WORK_CLASS_TBL\n"
         "columns: *\n"
         "values: 3, '01:機械A', true, true"},
    {"WORK_CHARGE_TBL.1", 0,
         "INSERT live\n"
         "from: WORK_CHARGE_TBL\n"
         "columns: *\n"
         "values: 1, 60"},
    {"WORK_ADMIN_TBL.1", 0,
         "INSERT live\n"
         "from: WORK_ADMIN_TBL\n"
         "columns: *\n"
         "values: 1, '?\?\?', 480, NULL, NULL, NULL"},
};

// A lone "*" sets the flag selectall, and a query over more than one table sets multitable. A
// joined table appears twice, once in the from line in the order in which it is named, and once in
// its own join line with its condition. The where line puts every operation in brackets, which
// shows how the parser grouped it. GROUP BY and ORDER BY keep the alias as written instead of the
// column behind it. sqlPt_Extract1 and sqlPt_Extract2 differ in the name test: <> leaves one name
// out, = keeps only that one. Tests pick entries 4, 7 and 17 by position.
constexpr TExpectedModel kModuleQueryModels[] = {
    {"sqlMw_Master", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_SHIMEI_TBL"},
    {"sqlDw_Report", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_REPORT_TBL\n"
         "order: REPORT_ID"},
    {"sqlDw_Work", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_WORK_TBL"},
    {"sqlDw_Concrete", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_CONCRETE_TBL"},
    {"sqlDr_Report", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_REPORT_TBL\n"
         "order: REPORT_DATE, SHIMEI"},
    {"sqlDr_State", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_STATE_TBL\n"
         "order: NAME"},
    {"sqlDr_Class", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_CLASS_TBL\n"
         "order: NAME"},
    {"sqlDr_Product", 0,
         "SELECT multitable\n"
         "select: WORK_PRODUCT_TBL.PRODUCT_ID | WORK_PRODUCT_TBL.PRODUCT_NAME | WORK_PRODUCT_TBL.PRODUCT_LIVE | WORK_PRODUCT_TBL.PRODUCT_NOTE | WORK_MACHINE_TBL.NAME AS MACHINE_NAME\n"
         "from: WORK_PRODUCT_TBL, WORK_MACHINE_TBL\n"
         "join: INNER WORK_MACHINE_TBL ON (WORK_PRODUCT_TBL.MACHINE_ID = WORK_MACHINE_TBL.MACHINE_ID)\n"
         "order: WORK_PRODUCT_TBL.PRODUCT_NAME"},
    {"sqlDr_Shimei", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_SHIMEI_TBL\n"
         "order: NAME"},
    {"sqlPw_Product", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_PRODUCT_TBL\n"
         "order: PRODUCT_NAME"},
    {"sqlPr_Product", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_PRODUCT_TBL\n"
         "order: PRODUCT_NAME"},
    {"sqlPr_Customer", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_CUSTOMER_TBL\n"
         "order: NAME"},
    {"sqlPr_Machine", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_MACHINE_TBL\n"
         "order: NAME"},
    {"sqlCw_Charge", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_CHARGE_TBL"},
    {"sqlCr_Class", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_CLASS_TBL\n"
         "where: (ADMIN = true)\n"
         "order: NAME"},
    {"sqlPr_Class", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_CLASS_TBL\n"
         "order: NAME"},
    {"sqlPr_Charge", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_CHARGE_TBL"},
    {"sqlPt_Extract1", 2,
         "SELECT multitable\n"
         "select: WORK_REPORT_TBL.SHIMEI AS 作業者名 | WORK_REPORT_TBL.OVER_TIME AS 作業時間\n"
         "from: WORK_CONCRETE_TBL, WORK_WORK_TBL, WORK_REPORT_TBL\n"
         "join: INNER WORK_WORK_TBL ON (WORK_CONCRETE_TBL.WORK_ID = WORK_WORK_TBL.WORK_ID)\n"
         "join: INNER WORK_REPORT_TBL ON (WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID)\n"
         "where: ((WORK_CONCRETE_TBL.PRODUCT_ID = ?) AND (WORK_REPORT_TBL.SHIMEI <> ?))\n"
         "group: 作業者名\n"
         "order: 作業者名"},
    {"sqlPt_Extract2", 2,
         "SELECT multitable\n"
         "select: WORK_WORK_TBL.CLASS_ID AS ID | WORK_REPORT_TBL.SHIMEI AS 機械名称 | WORK_REPORT_TBL.OVER_TIME AS 稼働時間\n"
         "from: WORK_CONCRETE_TBL, WORK_WORK_TBL, WORK_REPORT_TBL\n"
         "join: INNER WORK_WORK_TBL ON (WORK_CONCRETE_TBL.WORK_ID = WORK_WORK_TBL.WORK_ID)\n"
         "join: INNER WORK_REPORT_TBL ON (WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID)\n"
         "where: ((WORK_CONCRETE_TBL.PRODUCT_ID = ?) AND (WORK_REPORT_TBL.SHIMEI = ?))\n"
         "group: ID"},
    {"sqlPr_Calc1", 1,
         "SELECT multitable\n"
         "select: WORK_REPORT_TBL.SHIMEI | WORK_CONCRETE_TBL.CONCRETE_TIME\n"
         "from: WORK_CONCRETE_TBL, WORK_WORK_TBL, WORK_REPORT_TBL\n"
         "join: INNER WORK_WORK_TBL ON (WORK_CONCRETE_TBL.WORK_ID = WORK_WORK_TBL.WORK_ID)\n"
         "join: INNER WORK_REPORT_TBL ON (WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID)\n"
         "where: (WORK_CONCRETE_TBL.PRODUCT_ID = ?)"},
    {"sqlPr_Calc2", 2,
         "SELECT multitable\n"
         "select: WORK_WORK_TBL.CLASS_ID | WORK_CONCRETE_TBL.CONCRETE_TIME\n"
         "from: WORK_CONCRETE_TBL, WORK_WORK_TBL, WORK_REPORT_TBL\n"
         "join: INNER WORK_WORK_TBL ON (WORK_CONCRETE_TBL.WORK_ID = WORK_WORK_TBL.WORK_ID)\n"
         "join: INNER WORK_REPORT_TBL ON (WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID)\n"
         "where: ((WORK_CONCRETE_TBL.PRODUCT_ID = ?) AND (WORK_REPORT_TBL.SHIMEI = ?))"},
};

// Search texts carry their values as literals and so have no parameters; the reports over a date
// range have two markers. AND groups to the left: a AND b AND c becomes ((a AND b) AND c), as the
// seven conditions of Product.FinishedSearched show. The dump prints strings raw, so the quote in
// O'Brien is not doubled. The second byte of ソ in code page 932 is the backslash code, which must
// not act as an escape. An alias may hold a colon or double quotes; with f01:機械A the count stays
// at 2, so the colon starts no parameter.
constexpr TExpectedModel kFormQueryModels[] = {
    {"Daily.StartNewEntry", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_REPORT_TBL\n"
         "order: REPORT_ID"},
    {"Daily.PastReportQuery", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_REPORT_TBL"},
    {"Daily.PastReportList", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_REPORT_TBL\n"
         "order: REPORT_DATE, SHIMEI"},
    {"Daily.SearchDate", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_REPORT_TBL\n"
         "where: (REPORT_DATE >= '2024-05-01')\n"
         "order: REPORT_DATE, SHIMEI"},
    {"Daily.SearchWorker", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_REPORT_TBL\n"
         "where: (SHIMEI = '99:機械稼働時間')\n"
         "order: REPORT_DATE, SHIMEI"},
    {"Daily.SearchDateWorker", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_REPORT_TBL\n"
         "where: ((REPORT_DATE <> '2024-05-31') AND (SHIMEI = 'O'Brien'))\n"
         "order: REPORT_DATE, SHIMEI"},
    {"Product.Current", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_PRODUCT_TBL\n"
         "where: (PRODUCT_LIVE = true)\n"
         "order: PRODUCT_NAME"},
    {"Product.Finished", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_PRODUCT_TBL\n"
         "where: (PRODUCT_LIVE = false)\n"
         "order: PRODUCT_NAME"},
    {"Product.FinishedSearched", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_PRODUCT_TBL\n"
         "where: (((((((PRODUCT_LIVE = false) AND LIKE(PRODUCT_NAME, '%橋梁%')) AND (CUSTOMER_ID = 3)) AND (MACHINE_ID = 1)) AND (SHIP_DATE >= '2024-04-01')) AND (SHIP_DATE <= '2024-06-30')) AND LIKE(PRODUCT_NOTE, '%ソ's%'))\n"
         "order: PRODUCT_NAME"},
    {"Product.FinishedSearchedName", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_PRODUCT_TBL\n"
         "where: ((PRODUCT_LIVE = false) AND LIKE(PRODUCT_NAME, '%工事%'))\n"
         "order: PRODUCT_NAME"},
    {"Charge.Charges", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_CHARGE_TBL"},
    {"Master.WORK_SHIMEI_TBL", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_SHIMEI_TBL\n"
         "order: NAME"},
    {"Master.WORK_CLASS_TBL", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_CLASS_TBL\n"
         "order: NAME"},
    {"Master.WORK_CUSTOMER_TBL", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_CUSTOMER_TBL\n"
         "order: NAME"},
    {"Master.WORK_MACHINE_TBL", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_MACHINE_TBL\n"
         "order: NAME"},
    {"Master.ClassUsedByMachine", 0,
         "SELECT multitable\n"
         "select: WORK_WORK_TBL.CLASS_ID | WORK_REPORT_TBL.SHIMEI\n"
         "from: WORK_WORK_TBL, WORK_REPORT_TBL\n"
         "join: INNER WORK_REPORT_TBL ON (WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID)\n"
         "where: ((WORK_REPORT_TBL.SHIMEI = '99:機械稼働時間') AND (WORK_WORK_TBL.CLASS_ID = 3))"},
    {"Master.ClassCharged", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_CHARGE_TBL\n"
         "where: (WORK_CHARGE_TBL.CHARGE_ID = 3)"},
    {"Query.Perfm.Calc1", 2,
         "SELECT multitable\n"
         "select: WORK_REPORT_TBL.SHIMEI | WORK_REPORT_TBL.STATE_ID\n"
         "from: WORK_REPORT_TBL, WORK_SHIMEI_TBL\n"
         "join: INNER WORK_SHIMEI_TBL ON (WORK_REPORT_TBL.SHIMEI = WORK_SHIMEI_TBL.NAME)\n"
         "where: (((WORK_REPORT_TBL.REPORT_DATE >= ?) AND (WORK_REPORT_TBL.REPORT_DATE <= ?)) AND (WORK_SHIMEI_TBL.ADMIN = false))"},
    {"Query.Perfm.Calc2", 2,
         "SELECT multitable\n"
         "select: WORK_REPORT_TBL.SHIMEI | WORK_REPORT_TBL.OVER_TIME\n"
         "from: WORK_REPORT_TBL, WORK_SHIMEI_TBL\n"
         "join: INNER WORK_SHIMEI_TBL ON (WORK_REPORT_TBL.SHIMEI = WORK_SHIMEI_TBL.NAME)\n"
         "where: (((WORK_REPORT_TBL.REPORT_DATE >= ?) AND (WORK_REPORT_TBL.REPORT_DATE <= ?)) AND (WORK_SHIMEI_TBL.ADMIN = false))"},
    {"Query.Perfm.Extract", 2,
         "SELECT multitable\n"
         "select: WORK_REPORT_TBL.SHIMEI AS 作業者名 | WORK_REPORT_TBL.SHIMEI AS 残業 | COUNT(WORK_REPORT_TBL.STATE_ID) AS 早退 | COUNT(WORK_REPORT_TBL.STATE_ID) AS 遅刻 | COUNT(WORK_REPORT_TBL.STATE_ID) AS 欠勤\n"
         "from: WORK_REPORT_TBL, WORK_SHIMEI_TBL\n"
         "join: INNER WORK_SHIMEI_TBL ON (WORK_REPORT_TBL.SHIMEI = WORK_SHIMEI_TBL.NAME)\n"
         "where: (((WORK_REPORT_TBL.REPORT_DATE >= ?) AND (WORK_REPORT_TBL.REPORT_DATE <= ?)) AND (WORK_SHIMEI_TBL.ADMIN = false))\n"
         "group: 作業者名\n"
         "order: 作業者名"},
    {"Query.Classes", 0,
         "SELECT selectall\n"
         "select: *\n"
         "from: WORK_CLASS_TBL\n"
         "order: NAME"},
    {"Query.Total.Calc1", 2,
         "SELECT distinct multitable\n"
         "select: WORK_WORK_TBL.CLASS_ID\n"
         "from: WORK_WORK_TBL, WORK_REPORT_TBL, WORK_SHIMEI_TBL\n"
         "join: INNER WORK_REPORT_TBL ON (WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID)\n"
         "join: INNER WORK_SHIMEI_TBL ON (WORK_REPORT_TBL.SHIMEI = WORK_SHIMEI_TBL.NAME)\n"
         "where: (((WORK_REPORT_TBL.REPORT_DATE >= ?) AND (WORK_REPORT_TBL.REPORT_DATE <= ?)) AND (WORK_SHIMEI_TBL.ADMIN = false))"},
    {"Query.Total.Calc2", 2,
         "SELECT multitable\n"
         "select: WORK_WORK_TBL.WORK_TIME | WORK_WORK_TBL.CLASS_ID | WORK_REPORT_TBL.SHIMEI\n"
         "from: WORK_WORK_TBL, WORK_REPORT_TBL, WORK_SHIMEI_TBL\n"
         "join: INNER WORK_REPORT_TBL ON (WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID)\n"
         "join: INNER WORK_SHIMEI_TBL ON (WORK_REPORT_TBL.SHIMEI = WORK_SHIMEI_TBL.NAME)\n"
         "where: (((WORK_REPORT_TBL.REPORT_DATE >= ?) AND (WORK_REPORT_TBL.REPORT_DATE <= ?)) AND (WORK_SHIMEI_TBL.ADMIN = false))"},
    {"Query.Total.Extract", 2,
         "SELECT multitable\n"
         "select: WORK_REPORT_TBL.SHIMEI AS 作業者名 | WORK_REPORT_TBL.SHIMEI AS 全区分 | WORK_REPORT_TBL.SHIMEI AS f01:機械A | WORK_REPORT_TBL.SHIMEI AS f99:その他 | WORK_REPORT_TBL.SHIMEI AS f型\"枠\"\n"
         "from: WORK_REPORT_TBL, WORK_SHIMEI_TBL\n"
         "join: INNER WORK_SHIMEI_TBL ON (WORK_REPORT_TBL.SHIMEI = WORK_SHIMEI_TBL.NAME)\n"
         "where: (((WORK_REPORT_TBL.REPORT_DATE >= ?) AND (WORK_REPORT_TBL.REPORT_DATE <= ?)) AND (WORK_SHIMEI_TBL.ADMIN = false))\n"
         "group: 作業者名\n"
         "order: 作業者名"},
    {"Query.Total.ExtractNoClass", 2,
         "SELECT multitable\n"
         "select: WORK_REPORT_TBL.SHIMEI AS 作業者名 | WORK_REPORT_TBL.SHIMEI AS 全区分\n"
         "from: WORK_REPORT_TBL, WORK_SHIMEI_TBL\n"
         "join: INNER WORK_SHIMEI_TBL ON (WORK_REPORT_TBL.SHIMEI = WORK_SHIMEI_TBL.NAME)\n"
         "where: (((WORK_REPORT_TBL.REPORT_DATE >= ?) AND (WORK_REPORT_TBL.REPORT_DATE <= ?)) AND (WORK_SHIMEI_TBL.ADMIN = false))\n"
         "group: 作業者名\n"
         "order: 作業者名"},
    {"Query.Machine.Calc1", 2,
         "SELECT distinct multitable\n"
         "select: WORK_WORK_TBL.CLASS_ID\n"
         "from: WORK_WORK_TBL, WORK_REPORT_TBL, WORK_SHIMEI_TBL\n"
         "join: INNER WORK_REPORT_TBL ON (WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID)\n"
         "join: INNER WORK_SHIMEI_TBL ON (WORK_REPORT_TBL.SHIMEI = WORK_SHIMEI_TBL.NAME)\n"
         "where: (((WORK_REPORT_TBL.REPORT_DATE >= ?) AND (WORK_REPORT_TBL.REPORT_DATE <= ?)) AND (WORK_SHIMEI_TBL.ADMIN = true))"},
    {"Query.Machine.Calc2", 2,
         "SELECT multitable\n"
         "select: WORK_WORK_TBL.WORK_TIME | WORK_WORK_TBL.CLASS_ID | WORK_REPORT_TBL.SHIMEI\n"
         "from: WORK_WORK_TBL, WORK_REPORT_TBL, WORK_SHIMEI_TBL\n"
         "join: INNER WORK_REPORT_TBL ON (WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID)\n"
         "join: INNER WORK_SHIMEI_TBL ON (WORK_REPORT_TBL.SHIMEI = WORK_SHIMEI_TBL.NAME)\n"
         "where: (((WORK_REPORT_TBL.REPORT_DATE >= ?) AND (WORK_REPORT_TBL.REPORT_DATE <= ?)) AND (WORK_SHIMEI_TBL.ADMIN = true))"},
    {"Query.Machine.Extract", 2,
         "SELECT multitable\n"
         "select: WORK_REPORT_TBL.SHIMEI AS 作業者名 | WORK_REPORT_TBL.SHIMEI AS 全区分 | WORK_REPORT_TBL.SHIMEI AS f01:機械A\n"
         "from: WORK_REPORT_TBL, WORK_SHIMEI_TBL\n"
         "join: INNER WORK_SHIMEI_TBL ON (WORK_REPORT_TBL.SHIMEI = WORK_SHIMEI_TBL.NAME)\n"
         "where: (((WORK_REPORT_TBL.REPORT_DATE >= ?) AND (WORK_REPORT_TBL.REPORT_DATE <= ?)) AND (WORK_SHIMEI_TBL.ADMIN = true))\n"
         "group: 作業者名\n"
         "order: 作業者名"},
};

// Each statement of the list parses into the model expected under its name, and every
// statement has one.
template <size_t N, size_t M>
void ExpectModels(const TProgramStatement (&statements)[N], const TExpectedModel (&models)[M]) {
  // The lengths must agree before the loop, since it reads both arrays with one index. ASSERT_EQ
  // leaves the function at once on a difference, so a shorter model array is never read past its
  // end. It also catches a statement that was added without a model.
  ASSERT_EQ(N, M);
  for (size_t i = 0; i < N; ++i) {
    // Adds the statement's name to every failure in this turn of the loop; without it a difference
    // would show only this shared helper's line, which five tests use.
    SCOPED_TRACE(statements[i].Name);
    // A wrong name means that the two lists have slipped against each other. Going on would
    // compare each later statement with a neighbour's model, so the check ends the whole list.
    ASSERT_STREQ(statements[i].Name, models[i].Name);
    // Each turn parses into a statement of its own, which is freed at the end of the turn, so
    // nothing carries over from one text to the next.
    const std::unique_ptr<TQueryStatement> statement = ParsedStatement(statements[i].Text);
    // The query is dereferenced in the next line, so a null must end the function here.
    ASSERT_NE(statement->Query, nullptr);
    // The model text holds the statement's code page 932 bytes, while the expected texts in this
    // source are UTF-8. Comparing without the conversion would fail for each Japanese name or
    // value.
    EXPECT_EQ(Utf8(ModelText(*statement->Query)), models[i].Model);
    // Counted by the parser over the whole text. The where line shows the markers as "?", so for
    // sqlPr_Calc1 one "?" in the model goes with a count of 1.
    EXPECT_EQ(statement->ParamCount, models[i].Params);
  }
}

// ExpectModels deduces both array lengths from its arguments, so the lists must be passed as real
// arrays and not as pointers. A fatal check inside it returns only from the helper; as it is the
// sole call here, the test ends as well.
TEST(ProgramStatementsTest, SchemaTables) { ExpectModels(kCreateTableStatements, kCreateTableModels); }
TEST(ProgramStatementsTest, SchemaIndexes) { ExpectModels(kCreateIndexStatements, kCreateIndexModels); }
// These texts hold double-byte names inside string literals, so this test also covers that the
// parser finds the closing quote after such characters.
TEST(ProgramStatementsTest, SeedRows) { ExpectModels(kSeedInserts, kSeedInsertModels); }
TEST(ProgramStatementsTest, DataModuleQueries) { ExpectModels(kModuleQueries, kModuleQueryModels); }
// Besides fixed texts, this list holds the ones that the forms put together from search values,
// which makes it the place for quotes, wildcards and odd aliases.
TEST(ProgramStatementsTest, FormQueries) { ExpectModels(kFormQueries, kFormQueryModels); }

// Carries real parsed definitions through FillFromDefinition, where the tests of TCreateField use
// nodes built by hand. VARCHAR(20) must end as Size 20 and VARCHAR(50) as 50, while integer,
// boolean and date columns report 0. AUTOINC is no type of its own: it is dtInteger with the
// subtype stAutoInc, which sets PRODUCT_ID apart from CUSTOMER_ID.
TEST(ProgramStatementsTest, ColumnDefinitionsGiveTheFieldLayout) {
  const std::unique_ptr<TQueryStatement> statement = ParsedStatement(kCreateTableStatements[5].Text);
  // Guards the fixed position 5. If the list is reordered, this stops the test with the wrong
  // table's name instead of a row of puzzling field differences.
  ASSERT_STREQ(kCreateTableStatements[5].Name, "WORK_PRODUCT_TBL");
  struct Field {
    const char* name;
    uint8_t type;
    uint8_t subType;
    uint16_t size;
  };
  const Field expected[] = {
      {"PRODUCT_ID", dtInteger, stAutoInc, 0},  {"PRODUCT_NAME", dtString, 0, 20}, {"CUSTOMER_ID", dtInteger, 0, 0},
      {"PRODUCT_LIVE", dtBoolean, 0, 0},        {"MACHINE_ID", dtInteger, 0, 0},    {"SHIP_DATE", dtDate, 0, 0},
      {"PRODUCT_PRICE", dtInteger, 0, 0},       {"PRODUCT_NOTE", dtString, 0, 50},
  };
  const auto& fields = statement->Query->CreateFields;
  // Must be fatal, because the loop runs over the parsed fields and reads the expected array with
  // the same index.
  ASSERT_EQ(fields.size(), std::size(expected));
  for (size_t i = 0; i < fields.size(); ++i) {
    // Copies the definition node into the field's own members, so it has to come before the checks
    // below. Field numbers count from 1, so the column at index 0 becomes field 1 and PRODUCT_NOTE
    // at index 7 becomes field 8.
    fields[i]->FillFromDefinition(static_cast<uint16_t>(i + 1));
    EXPECT_EQ(fields[i]->Name, expected[i].name);
    EXPECT_EQ(fields[i]->FieldNumber, i + 1);
    EXPECT_EQ(fields[i]->DataType, expected[i].type) << expected[i].name;
    EXPECT_EQ(fields[i]->SubType, expected[i].subType) << expected[i].name;
    EXPECT_EQ(fields[i]->Size, expected[i].size) << expected[i].name;
  }
  // The PRIMARY KEY clause of a CREATE TABLE is stored as an ordinary entry in CreateIndexes. Its
  // empty name is what marks it off here from an index such as SEC_INDEX. at(0) throws if the
  // clause was lost, so the test fails instead of reading past the list.
  const TCreateIndex& key = *statement->Query->CreateIndexes.at(0);
  EXPECT_TRUE(key.Name.empty());
  EXPECT_EQ(key.Compression, icNone);
  // SourceText keeps the clause as it was written, with quotes and the word NONE, whereas the
  // model text rebuilds it from the parsed parts as "(PRODUCT_ID) COMPRESS 0".
  EXPECT_EQ(key.SourceText, "PRIMARY KEY (\"PRODUCT_ID\") COMPRESS NONE");
}

// The check goes both ways, so neither a bare "\n" nor a bare "\r" passes: each line feed needs a
// carriage return before it, and each carriage return needs a line feed after it. An editor or
// tool that changes line ends in the statement source would fail here.
TEST(ProgramStatementsTest, DataModuleTextsKeepTheirLineEnds) {
  for (const TProgramStatement& s : kModuleQueries) {
    SCOPED_TRACE(s.Name);
    const std::string text = s.Text;
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++lines;
        // The test on i comes first, so a text that starts with "\n" fails cleanly without reading
        // the byte before it.
        EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << i;
      }
      if (text[i] == '\r') {
        // The bound is checked first, so a carriage return as the last byte counts as a failure.
        EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << i;
      }
    }
    // Even the shortest of these queries is laid out over four lines. A text joined into one line
    // would hold no stray line ends, so the loop alone would let it pass.
    EXPECT_GE(lines, 4u);
    // Each text must also close with a line end. The subtraction needs a text of at least two
    // bytes.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  }
  // A select item's text as written never holds the line ends around it.
  const std::unique_ptr<TQueryStatement> statement = ParsedStatement(kModuleQueries[7].Text);
  ASSERT_STREQ(kModuleQueries[7].Name, "sqlDr_Product");
  // The first item is taken after the line end that follows SELECT, and no space or line end may
  // stick to it.
  EXPECT_EQ(statement->Query->SelectList.at(0)->SourceText, "WORK_PRODUCT_TBL.PRODUCT_ID");
  // The last item is WORK_MACHINE_TBL.NAME AS MACHINE_NAME; its source text stops before AS, since
  // the alias is kept apart.
  EXPECT_EQ(statement->Query->SelectList.at(4)->SourceText, "WORK_MACHINE_TBL.NAME");
}

TEST(ProgramStatementsTest, AliasesAndNamesStayCodePage932Bytes) {
  // sqlPt_Extract1 names its columns with double-byte characters: the bytes reach the model
  // unchanged, and GROUP BY and ORDER BY name the alias.
  const std::unique_ptr<TQueryStatement> statement = ParsedStatement(kModuleQueries[17].Text);
  // Position 17 is fixed above, so a shifted list is caught before the aliases are compared.
  ASSERT_STREQ(kModuleQueries[17].Name, "sqlPt_Extract1");
  const TDataQuery& q = *statement->Query;
  // Converted to code page 932 for a byte-for-byte comparison with the raw members. Unlike
  // ExpectModels, this test does not turn the parsed side into UTF-8, so a fault in that
  // conversion cannot hide changed bytes.
  const std::string worker = Cp932("作業者名");
  EXPECT_EQ(q.SelectList.at(0)->Alias, worker);
  // After parsing, both clauses still hold the alias as their column name; the column behind it,
  // WORK_REPORT_TBL.SHIMEI, is not yet put in its place.
  EXPECT_EQ(q.GroupBy.at(0)->ColumnName, worker);
  EXPECT_EQ(q.OrderBy.at(0)->ColumnName, worker);
  // Params holds one entry for each marker, in agreement with the count of 2 that
  // kModuleQueryModels expects for this query.
  EXPECT_EQ(statement->Params.size(), 2u);
}

}  // namespace
