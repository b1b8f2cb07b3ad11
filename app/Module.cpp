// The data module: its queries made in code, the table creation of a fresh folder, the
// master/detail filters, the cascade delete of job splits and the per-job totals.
#include "app/Module.h"

#include <exception>
#include <utility>

#include "data/VaruruEngine.h"
#include "data/VaruruSession.h"
#include "platform/classlib/AppHooks.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/StringList.h"
#include "platform/classlib/SysUtils.h"
#include "platform/gui/Screen.h"
#include "platform/os/FileSystem.h"
#include "platform/text/Cp932.h"

// The constructor does not set this pointer, but the destructor clears it, so code that may run
// after the module is gone, such as the destructor of TMasterForm, tests it for null.
TDbModule* DbModule = nullptr;

namespace {

// The CREATE statement must stay first: the clean-up in CreateMissingTables compares the failed
// statement with the first one to tell whether the table had been made already.
struct TTableSchema {
  const char* name;                      // the table, also its file name before ".dat"
  std::vector<const char*> statements;   // CREATE TABLE, the index, the seed rows, in order
};

// The eleven tables in the order they are tested and made, with the exact statements.
const TTableSchema kSchema[] = {
    {"WORK_SHIMEI_TBL",
     {
         "CREATE TABLE \"WORK_SHIMEI_TBL\" (  \"SHIMEI_ID\" AUTOINC,  \"NAME\" VARCHAR(20) NOT NULL,  \"LIVE\" BOOLEAN DEFAULT True,  \"ADMIN\" BOOLEAN DEFAULT False,  PRIMARY KEY (\"SHIMEI_ID\") COMPRESS NONE);",
         "CREATE UNIQUE INDEX IF NOT EXISTS \"SEC_INDEX\" ON \"WORK_SHIMEI_TBL\" (\"NAME\");",
         mbcs::Cp932Text("INSERT INTO WORK_SHIMEI_TBL VALUES (1, '99:機械稼働時間', True, True)"),
     }},
    {"WORK_STATE_TBL",
     {
         "CREATE TABLE \"WORK_STATE_TBL\" (  \"STATE_ID\" AUTOINC,  \"NAME\" VARCHAR(20) NOT NULL,  \"LIVE\" BOOLEAN DEFAULT True,  \"ADMIN\" BOOLEAN DEFAULT False,  PRIMARY KEY (\"STATE_ID\") COMPRESS NONE);",
         "CREATE UNIQUE INDEX IF NOT EXISTS \"SEC_INDEX\" ON \"WORK_STATE_TBL\" (\"NAME\");",
         mbcs::Cp932Text("INSERT INTO WORK_STATE_TBL VALUES (1, '休日出勤', True, True)"),
         mbcs::Cp932Text("INSERT INTO WORK_STATE_TBL VALUES (2, '早退', True, False)"),
         mbcs::Cp932Text("INSERT INTO WORK_STATE_TBL VALUES (3, '代休', True, False)"),
         mbcs::Cp932Text("INSERT INTO WORK_STATE_TBL VALUES (4, '遅刻', True, False)"),
         mbcs::Cp932Text("INSERT INTO WORK_STATE_TBL VALUES (5, '欠勤', True, False)"),
     }},
    {"WORK_CUSTOMER_TBL",
     {
         "CREATE TABLE \"WORK_CUSTOMER_TBL\" (  \"CUSTOMER_ID\" AUTOINC,  \"NAME\" VARCHAR(20) NOT NULL,  \"LIVE\" BOOLEAN DEFAULT True,  \"ADMIN\" BOOLEAN DEFAULT False,  PRIMARY KEY (\"CUSTOMER_ID\") COMPRESS NONE);",
         "CREATE UNIQUE INDEX IF NOT EXISTS \"SEC_INDEX\" ON \"WORK_CUSTOMER_TBL\" (\"NAME\");",
         mbcs::Cp932Text("INSERT INTO WORK_CUSTOMER_TBL VALUES (1, 'その他', True, False)"),
     }},
    {"WORK_MACHINE_TBL",
     {
         "CREATE TABLE \"WORK_MACHINE_TBL\" (  \"MACHINE_ID\" AUTOINC,  \"NAME\" VARCHAR(20) NOT NULL,  \"LIVE\" BOOLEAN DEFAULT True,  \"ADMIN\" BOOLEAN DEFAULT False,  PRIMARY KEY (\"MACHINE_ID\") COMPRESS NONE);",
         "CREATE UNIQUE INDEX IF NOT EXISTS \"SEC_INDEX\" ON \"WORK_MACHINE_TBL\" (\"NAME\");",
         mbcs::Cp932Text("INSERT INTO WORK_MACHINE_TBL VALUES (1, 'その他', True, False)"),
     }},
    {"WORK_CLASS_TBL",
     {
         "CREATE TABLE \"WORK_CLASS_TBL\" (  \"CLASS_ID\" AUTOINC,  \"NAME\" VARCHAR(20) NOT NULL,  \"LIVE\" BOOLEAN DEFAULT True,  \"ADMIN\" BOOLEAN DEFAULT False,  PRIMARY KEY (\"CLASS_ID\") COMPRESS NONE);",
         "CREATE UNIQUE INDEX IF NOT EXISTS \"SEC_INDEX\" ON \"WORK_CLASS_TBL\" (\"NAME\");",
         mbcs::Cp932Text("INSERT INTO WORK_CLASS_TBL VALUES (2, '99:その他', True, False)"),
         mbcs::Cp932Text("INSERT INTO WORK_CLASS_TBL VALUES (3, '01:機械A', True, True)"),
     }},
    {"WORK_PRODUCT_TBL",
     {
         "CREATE TABLE \"WORK_PRODUCT_TBL\" (  \"PRODUCT_ID\" AUTOINC,  \"PRODUCT_NAME\" VARCHAR(20) NOT NULL,  \"CUSTOMER_ID\" INTEGER NOT NULL,  \"PRODUCT_LIVE\" BOOLEAN DEFAULT True,  \"MACHINE_ID\" INTEGER NOT NULL,  \"SHIP_DATE\" DATE,  \"PRODUCT_PRICE\" INTEGER DEFAULT 0,  \"PRODUCT_NOTE\" VARCHAR(50),  PRIMARY KEY (\"PRODUCT_ID\") COMPRESS NONE);",
         "CREATE UNIQUE INDEX IF NOT EXISTS \"SEC_INDEX\" ON \"WORK_PRODUCT_TBL\" (\"PRODUCT_NAME\");",
     }},
    {"WORK_REPORT_TBL",
     {
         "CREATE TABLE \"WORK_REPORT_TBL\" (  \"REPORT_ID\" AUTOINC,  \"REPORT_DATE\" DATE NOT NULL,  \"SHIMEI\" VARCHAR(20) NOT NULL,  \"STATE_ID\" INTEGER,  \"OVER_TIME\" INTEGER DEFAULT 0,  PRIMARY KEY (\"REPORT_ID\") COMPRESS NONE);",
         "CREATE UNIQUE INDEX IF NOT EXISTS \"SEC_INDEX\" ON \"WORK_REPORT_TBL\" (\"REPORT_DATE\",\"SHIMEI\");",
     }},
    {"WORK_WORK_TBL",
     {
         "CREATE TABLE \"WORK_WORK_TBL\" (  \"WORK_ID\" AUTOINC,  \"REPORT_ID\" INTEGER NOT NULL,  \"CLASS_ID\" INTEGER NOT NULL,  \"WORK_TIME\" INTEGER NOT NULL DEFAULT 0,  \"CONC_LIVE\" BOOLEAN DEFAULT False,  PRIMARY KEY (\"WORK_ID\") COMPRESS NONE);",
         "CREATE UNIQUE INDEX IF NOT EXISTS \"SEC_INDEX\" ON \"WORK_WORK_TBL\" (\"REPORT_ID\",\"CLASS_ID\");",
     }},
    {"WORK_CONCRETE_TBL",
     {
         "CREATE TABLE \"WORK_CONCRETE_TBL\" (  \"CONCRETE_ID\" AUTOINC,  \"WORK_ID\" INTEGER NOT NULL,  \"PRODUCT_ID\" INTEGER NOT NULL,  \"CONCRETE_TIME\" INTEGER NOT NULL DEFAULT 0,  PRIMARY KEY (\"CONCRETE_ID\") COMPRESS NONE);",
         "CREATE UNIQUE INDEX IF NOT EXISTS \"SEC_INDEX\" ON \"WORK_CONCRETE_TBL\" (\"WORK_ID\",\"PRODUCT_ID\");",
     }},
    {"WORK_CHARGE_TBL",
     {
         "CREATE TABLE \"WORK_CHARGE_TBL\" (  \"CHARGE_ID\" INTEGER NOT NULL,  \"CHARGE\" INTEGER NOT NULL DEFAULT 50,  PRIMARY KEY (\"CHARGE_ID\") COMPRESS NONE);",
         "INSERT INTO WORK_CHARGE_TBL VALUES (1, 60)",
     }},
    {"WORK_ADMIN_TBL",
     {
         "CREATE TABLE \"WORK_ADMIN_TBL\" (  \"ADMIN_ID\" AUTOINC,  \"NAME\" VARCHAR(20) NOT NULL,  \"CONST_TIME\" INTEGER,  \"PASS\" VARCHAR(5),  \"OPT_INT\" INTEGER,  \"OPT_STR\" VARCHAR(50),  PRIMARY KEY (\"ADMIN_ID\") COMPRESS NONE);",
         "INSERT INTO WORK_ADMIN_TBL VALUES (1, '??" "?', 480, NULL, NULL, NULL)",
     }},
};

// CR LF ends every line of a query's text handed to the engine.
void SetLines(TVARURUQuery* query, const std::vector<std::string>& lines) {
  // The old text is cleared first, so the query holds just the given lines; an empty list leaves
  // it without SQL.
  query->SQL()->Clear();
  for (const std::string& line : lines) query->SQL()->Add(line);
}

// A query that is closed on every path out of a scope.
class TCloseOnExit {
 public:
  explicit TCloseOnExit(std::vector<TDataSet*> sets) : sets_(std::move(sets)) {}
  ~TCloseOnExit() {
    // Each set has its own try block, so one that fails to close does not keep the others open,
    // and no exception leaves the destructor.
    for (TDataSet* set : sets_) {
      try {
        set->Close();
      } catch (...) {  // closing on the way out must not hide the first failure
      }
    }
  }
  TCloseOnExit(const TCloseOnExit&) = delete;
  TCloseOnExit& operator=(const TCloseOnExit&) = delete;

 private:
  std::vector<TDataSet*> sets_;
};

// The hour-glass cursor for a scope, the previous cursor back on every path.
class THourGlass {
 public:
  // The cursor found at the start is kept, so scopes may nest: the inner one puts the hour-glass
  // back, the outer one the cursor from before.
  THourGlass() : saved_(Screen().Cursor()) { Screen().SetCursor(crHourGlass); }
  ~THourGlass() { Screen().SetCursor(saved_); }
  THourGlass(const THourGlass&) = delete;
  THourGlass& operator=(const THourGlass&) = delete;

 private:
  TCursor saved_;
};

const char kMoneyFormat[] = "%m";

// The amount is widened to 64 bits before scaling, as the product may not fit the 32 bits of the
// amount.
Currency Yen(int32_t amount) { return Currency::FromScaled(int64_t{amount} * Currency::Scale); }
const char kGainFormat[] = "+%m";

}  // namespace

namespace {

// Wraps the text in the given quote and walks it by CP932 characters, not bytes. A complete
// two-byte character is copied as a pair, so its second byte is never tested as a quote or as the
// start of another character.
std::string Quoted(const std::string& text, char quote) {
  std::string out(1, quote);
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (mbcs::IsLeadByte(c)) {
      if (i + 1 < text.size() && mbcs::IsTrailByte(static_cast<unsigned char>(text[i + 1]))) {
        out.append(text, i, 2);
        i += 2;
      } else {
        ++i;  // a lead byte without its trail would join the next byte, the quote included
      }
      continue;
    }
    // Inside a quoted name the engine's lexer reads a doubled quote of either kind as one.
    if (c == static_cast<unsigned char>(quote) || (quote == '"' && c == '\'')) out += static_cast<char>(c);
    // With the single quote, O'Neil becomes 'O''Neil' and a double quote passes unchanged. With
    // the double quote, both kinds are doubled, so 5'6" becomes "5''6""".
    out += static_cast<char>(c);
    ++i;
  }
  out += quote;
  return out;
}

}  // namespace

std::string QuotedSQLText(const std::string& text) { return Quoted(text, '\''); }

std::string QuotedSQLName(const std::string& text) { return Quoted(text, '"'); }

// Builds the whole module in a fixed order: the database, the queries, their fields, then the
// event handlers. The lookup fields need the list queries to exist, and the handlers use both
// fields and queries, so a new query belongs before MakePersistentFields.
TDbModule::TDbModule(TComponent* owner) : TComponent(owner) {
  SetName("DbModule");
  db_Tallybok = new TVARURUDatabase(this);
  db_Tallybok->SetName("db_Tallybok");
  db_Tallybok->SetDatabaseName("Tallybok");
  db_Tallybok->SetSessionName("Default");
  // Without its folder the engine would take the one the program was started from, and leave
  // its lock file there. Only a start that found no folder gets here, and it has already said
  // why the program ends: the open is left quietly, with no engine box flashing by.
  db_Tallybok->BeforeConnect = [this](TObject*) {
    if (db_Tallybok->Directory().empty()) Abort();
  };

  const std::vector<std::string> kAllOf = {"SELECT", "  *", "FROM"};
  // Puts a "SELECT * FROM" text together line by line. With WORK_CLASS_TBL and byName it gives
  // SELECT, *, FROM, WORK_CLASS_TBL, ORDER BY, NAME, each on its own line.
  auto all = [&](const char* table, std::vector<std::string> tail = {}) {
    std::vector<std::string> lines = kAllOf;
    lines.push_back(std::string("  ") + table);
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
  };
  const std::vector<std::string> byName = {"ORDER BY", "  NAME"};
  // Leads from a job split up to its work line and on to the daily report, which holds the
  // worker's name. The text ends with WHERE, so the tail given to joined must begin with a
  // condition.
  const std::vector<std::string> joins = {
      "FROM",
      "  WORK_CONCRETE_TBL",
      "  INNER JOIN WORK_WORK_TBL ON (WORK_CONCRETE_TBL.WORK_ID = WORK_WORK_TBL.WORK_ID)",
      "  INNER JOIN WORK_REPORT_TBL ON (WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID)",
      "WHERE"};
  auto joined = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), joins.begin(), joins.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };

  sqlMw_Master = MakeQuery("sqlMw_Master", 'w', all("WORK_SHIMEI_TBL"));
  // This query and the next two start without SQL; a text has to be set before they can be opened.
  sqlQt_Extract = MakeQuery("sqlQt_Extract", 't', {});
  sqlQr_Calc1 = MakeQuery("sqlQr_Calc1", 'r', {});
  sqlQr_Calc2 = MakeQuery("sqlQr_Calc2", 'r', {});
  sqlDw_Report = MakeQuery("sqlDw_Report", 'w', all("WORK_REPORT_TBL", {"ORDER BY", "  REPORT_ID"}));
  sqlDw_Work = MakeQuery("sqlDw_Work", 'w', all("WORK_WORK_TBL"));
  sqlDw_Concrete = MakeQuery("sqlDw_Concrete", 'w', all("WORK_CONCRETE_TBL"));
  sqlDr_Report = MakeQuery("sqlDr_Report", 'r', all("WORK_REPORT_TBL", {"ORDER BY", "  REPORT_DATE, SHIMEI"}));
  sqlDr_State = MakeQuery("sqlDr_State", 'r', all("WORK_STATE_TBL", byName));
  sqlDr_Class = MakeQuery("sqlDr_Class", 'r', all("WORK_CLASS_TBL", byName));
  sqlDr_Product = MakeQuery(
      "sqlDr_Product", 'r',
      {"SELECT", "  WORK_PRODUCT_TBL.PRODUCT_ID,", "  WORK_PRODUCT_TBL.PRODUCT_NAME,", "  WORK_PRODUCT_TBL.PRODUCT_LIVE,",
       "  WORK_PRODUCT_TBL.PRODUCT_NOTE,", "  WORK_MACHINE_TBL.NAME AS MACHINE_NAME", "FROM", "  WORK_PRODUCT_TBL",
       "  INNER JOIN WORK_MACHINE_TBL ON (WORK_PRODUCT_TBL.MACHINE_ID = WORK_MACHINE_TBL.MACHINE_ID)", "ORDER BY",
       "  WORK_PRODUCT_TBL.PRODUCT_NAME"});
  sqlDr_Shimei = MakeQuery("sqlDr_Shimei", 'r', all("WORK_SHIMEI_TBL", byName));
  sqlPw_Product = MakeQuery("sqlPw_Product", 'w', all("WORK_PRODUCT_TBL", {"ORDER BY", "  PRODUCT_NAME"}));
  sqlPr_Product = MakeQuery("sqlPr_Product", 'r', all("WORK_PRODUCT_TBL", {"ORDER BY", "  PRODUCT_NAME"}));
  sqlPr_Customer = MakeQuery("sqlPr_Customer", 'r', all("WORK_CUSTOMER_TBL", byName));
  sqlPr_Machine = MakeQuery("sqlPr_Machine", 'r', all("WORK_MACHINE_TBL", byName));
  // One row for each worker with time on the job, the machine worker left out. OVER_TIME serves
  // only as an integer column to write into: ComputeJobTotals overwrites it with the minutes the
  // worker spent on this job.
  sqlPt_Extract1 = MakeQuery(
      "sqlPt_Extract1", 't',
      joined({"SELECT", mbcs::Cp932Text("  WORK_REPORT_TBL.SHIMEI AS \"作業者名\","),
              mbcs::Cp932Text("  WORK_REPORT_TBL.OVER_TIME AS \"作業時間\"")},
             {"  (WORK_CONCRETE_TBL.PRODUCT_ID = :pPRODUCT_ID) AND", "  (WORK_REPORT_TBL.SHIMEI  <> :pAdminName)",
              "GROUP BY", mbcs::Cp932Text("  \"作業者名\""), "ORDER BY",
              mbcs::Cp932Text("  \"作業者名\"")}));
  // One row for each class with machine time on the job. The name and time columns are
  // placeholders here too: ComputeJobTotals writes the class name over SHIMEI and the summed
  // minutes over OVER_TIME.
  sqlPt_Extract2 = MakeQuery(
      "sqlPt_Extract2", 't',
      joined({"SELECT", "  WORK_WORK_TBL.CLASS_ID AS \"ID\",",
              mbcs::Cp932Text("  WORK_REPORT_TBL.SHIMEI AS \"機械名称\","),
              mbcs::Cp932Text("  WORK_REPORT_TBL.OVER_TIME AS \"稼働時間\"")},
             {"  (WORK_CONCRETE_TBL.PRODUCT_ID = :pPRODUCT_ID) AND", "  (WORK_REPORT_TBL.SHIMEI  = :pAdminName)",
              "GROUP BY", "  \"ID\""}));
  // The single splits behind the two lists above. ComputeJobTotals narrows this query to one
  // worker and the next one to one class by a filter, then adds up CONCRETE_TIME.
  sqlPr_Calc1 = MakeQuery("sqlPr_Calc1", 'r',
                          joined({"SELECT", "  WORK_REPORT_TBL.SHIMEI,", "  WORK_CONCRETE_TBL.CONCRETE_TIME"},
                                 {"  (WORK_CONCRETE_TBL.PRODUCT_ID = :pPRODUCT_ID)"}));
  sqlPr_Calc2 = MakeQuery("sqlPr_Calc2", 'r',
                          joined({"SELECT", "  WORK_WORK_TBL.CLASS_ID,", "  WORK_CONCRETE_TBL.CONCRETE_TIME"},
                                 {"  (WORK_CONCRETE_TBL.PRODUCT_ID = :pPRODUCT_ID) AND",
                                  "  (WORK_REPORT_TBL.SHIMEI  = :pAdminName)"}));
  sqlCw_Charge = MakeQuery("sqlCw_Charge", 'w', all("WORK_CHARGE_TBL"));
  // Only classes with the ADMIN flag, that is the machine classes; sqlPr_Class below lists them
  // all.
  sqlCr_Class = MakeQuery("sqlCr_Class", 'r', all("WORK_CLASS_TBL", {"WHERE", "  ADMIN = True", "ORDER BY", "  NAME"}));
  sqlPr_Class = MakeQuery("sqlPr_Class", 'r', all("WORK_CLASS_TBL", byName));
  sqlPr_Charge = MakeQuery("sqlPr_Charge", 'r', all("WORK_CHARGE_TBL"));

  MakePersistentFields();

  // The scroll handlers form a chain: the report list filters the editable report, the report
  // filters its work lines, and a work line filters its job splits. Each handler sets the filter
  // of the next dataset from the current key.
  sqlDr_Report->AfterScroll = [this](TDataSet* d) { sqlDr_ReportAfterScroll(d); };
  sqlDw_Report->AfterScroll = [this](TDataSet* d) { sqlDw_ReportAfterScroll(d); };
  sqlDw_Work->AfterScroll = [this](TDataSet* d) { sqlDw_WorkAfterScroll(d); };
  sqlDw_Work->BeforeDelete = [this](TDataSet* d) { sqlDw_WorkBeforeDelete(d); };
  sqlDw_Work->AfterDelete = [this](TDataSet* d) { sqlDw_WorkAfterDelete(d); };
  sqlDw_Concrete->AfterDelete = [this](TDataSet* d) { sqlDw_ConcreteAfterDelete(d); };
  sqlPw_Product->AfterScroll = [this](TDataSet* d) { sqlPw_ProductAfterScroll(d); };

  // Called directly, once the queries, fields and handlers above exist.
  DataModuleCreate(this);
}

TDbModule::~TDbModule() {
  if (DbModule == this) DbModule = nullptr;
}

// Creates a query owned by the module, so the module frees it and UnprepareClosedQueries finds it.
// Kind 'w' asks for a result that can be edited, 'r' makes it read-only, and any other letter,
// such as 't', sets neither.
TVARURUQuery* TDbModule::MakeQuery(const char* name, char kind, std::vector<std::string> lines) {
  auto* query = new TVARURUQuery(this);
  query->SetName(name);
  query->SetDatabaseName("Tallybok");
  // Filtering is on from the start, so a later SetFilterText is enough to narrow the rows, and an
  // empty text shows them all.
  query->SetFiltered(true);
  query->SetMaxRowCount(-1);
  if (kind == 'w') query->SetRequestLive(true);
  if (kind == 'r') query->SetReadOnly(true);
  SetLines(query, lines);
  return query;
}

namespace {

template <typename F>
F* AddField(TDataSet* dataSet, const char* name, const char* label = nullptr, bool required = false) {
  // The dataset owns the field. The field joins it last, when its name, label and required flag
  // are already set.
  auto* field = new F(dataSet);
  field->SetFieldName(name);
  if (label != nullptr) field->SetDisplayLabel(label);
  field->SetRequired(required);
  field->SetDataSet(dataSet);
  return field;
}

TStringField* AddString(TDataSet* dataSet, const char* name, int size, const char* label = nullptr,
                        bool required = false) {
  // As AddField, but with the text length, which follows the column: 20 for names, 50 for notes.
  auto* field = new TStringField(dataSet);
  field->SetFieldName(name);
  field->SetSize(size);
  if (label != nullptr) field->SetDisplayLabel(label);
  field->SetRequired(required);
  field->SetDataSet(dataSet);
  return field;
}

TStringField* AddLookup(TDataSet* dataSet, const char* name, TDataSet* list, const char* key, const char* result,
                        const char* label) {
  auto* field = new TStringField(dataSet);
  field->SetFieldName(name);
  field->SetSize(20);
  // A lookup field shows a name from another dataset and stores nothing itself; what is saved is
  // the number in the key field. One key name serves both sides, so the column must be called the
  // same in both datasets.
  field->SetFieldKind(fkLookup);
  field->SetLookupDataSet(list);
  field->SetKeyFields(key);
  field->SetLookupKeyFields(key);
  field->SetLookupResultField(result);
  field->SetDisplayLabel(label);
  field->SetDataSet(dataSet);
  return field;
}

const char* const kWorkMinutesLabel = mbcs::Cp932Text("作業時間(分)");
// The quotes make the backslash a literal; Japanese fonts draw that byte as a yen sign. 12500 is
// shown as the sign followed by 12,500.
const char kYenFormat[] = "'\\'#,##0";

}  // namespace

// Gives five queries fixed fields that the rest of the code reaches through members; the other
// queries are read by column name here. The numbers marked as required are NOT NULL columns, so a
// row without one is stopped at its field before it gets to the engine.
void TDbModule::MakePersistentFields() {
  sqlDw_WorkWORK_ID = AddField<TAutoIncField>(sqlDw_Work, "WORK_ID");
  sqlDw_WorkCLASS_ID = AddField<TIntegerField>(sqlDw_Work, "CLASS_ID", nullptr, true);
  sqlDw_WorkREPORT_ID = AddField<TIntegerField>(sqlDw_Work, "REPORT_ID", nullptr, true);
  // The grid shows the class by name while the line keeps CLASS_ID. The name comes from
  // sqlDr_Class, which therefore has to be open for it to appear.
  sqlDw_WorkCLASS_NAME = AddLookup(sqlDw_Work, "CLASS_NAME", sqlDr_Class, "CLASS_ID", "NAME",
                                   mbcs::Cp932Text("作業区分(CLASS_ID)"));
  sqlDw_WorkWORK_TIME = AddField<TIntegerField>(sqlDw_Work, "WORK_TIME", kWorkMinutesLabel);
  sqlDw_WorkWORK_TIME->SetDisplayWidth(12);
  sqlDw_WorkCONC_LIVE = AddField<TBooleanField>(sqlDw_Work, "CONC_LIVE", mbcs::Cp932Text("詳細ON"));
  sqlDw_WorkCONC_LIVE->SetDisplayWidth(7);

  sqlDw_ConcreteCONCRETE_ID = AddField<TAutoIncField>(sqlDw_Concrete, "CONCRETE_ID");
  sqlDw_ConcretePRODUCT_ID = AddField<TIntegerField>(sqlDw_Concrete, "PRODUCT_ID", nullptr, true);
  sqlDw_ConcreteWORK_ID = AddField<TIntegerField>(sqlDw_Concrete, "WORK_ID", nullptr, true);
  // The same arrangement for the job: PRODUCT_ID is stored, and the name is read from
  // sqlDr_Product.
  sqlDw_ConcretePRODUCT_NAME = AddLookup(sqlDw_Concrete, "PRODUCT_NAME", sqlDr_Product, "PRODUCT_ID", "PRODUCT_NAME",
                                         mbcs::Cp932Text("工事名(PRODUCT_ID)"));
  sqlDw_ConcreteCONCRETE_TIME = AddField<TIntegerField>(sqlDw_Concrete, "CONCRETE_TIME", kWorkMinutesLabel);
  sqlDw_ConcreteCONCRETE_TIME->SetDisplayWidth(20);

  sqlDr_ProductPRODUCT_ID = AddField<TIntegerField>(sqlDr_Product, "PRODUCT_ID");
  sqlDr_ProductPRODUCT_NAME = AddString(sqlDr_Product, "PRODUCT_NAME", 20, mbcs::Cp932Text("工事名"));
  sqlDr_ProductPRODUCT_LIVE = AddField<TBooleanField>(sqlDr_Product, "PRODUCT_LIVE");
  sqlDr_ProductMACHINE_NAME = AddString(sqlDr_Product, "MACHINE_NAME", 20, mbcs::Cp932Text("機種名"));
  sqlDr_ProductPRODUCT_NOTE = AddString(sqlDr_Product, "PRODUCT_NOTE", 50, mbcs::Cp932Text("備考"));

  sqlPw_ProductPRODUCT_ID = AddField<TAutoIncField>(sqlPw_Product, "PRODUCT_ID");
  sqlPw_ProductPRODUCT_NAME = AddString(sqlPw_Product, "PRODUCT_NAME", 20, nullptr, true);
  sqlPw_ProductCUSTOMER_ID = AddField<TIntegerField>(sqlPw_Product, "CUSTOMER_ID", mbcs::Cp932Text("客先名"), true);
  sqlPw_ProductPRODUCT_LIVE = AddField<TBooleanField>(sqlPw_Product, "PRODUCT_LIVE");
  sqlPw_ProductMACHINE_ID = AddField<TIntegerField>(sqlPw_Product, "MACHINE_ID", mbcs::Cp932Text("機種名"), true);
  sqlPw_ProductSHIP_DATE = AddField<TDateField>(sqlPw_Product, "SHIP_DATE");
  sqlPw_ProductPRODUCT_PRICE = AddField<TIntegerField>(sqlPw_Product, "PRODUCT_PRICE");
  sqlPw_ProductPRODUCT_PRICE->SetDisplayFormat(kYenFormat);
  sqlPw_ProductPRODUCT_NOTE = AddString(sqlPw_Product, "PRODUCT_NOTE", 50);

  sqlCw_ChargeCHARGE_ID = AddField<TIntegerField>(sqlCw_Charge, "CHARGE_ID", nullptr, true);
  sqlCw_ChargeCHARGE = AddField<TIntegerField>(sqlCw_Charge, "CHARGE", nullptr, true);
  sqlCw_ChargeCHARGE->SetDisplayFormat(kYenFormat);
}

void TDbModule::DataModuleCreate(TObject*) {
  // The folder can be set only while the database is closed, so the module starts disconnected
  // whatever the state was.
  db_Tallybok->SetConnected(false);
  // The lists' result tables would otherwise be made in the folder the program was started
  // from, and a killed program would leave them there: they go to this user's own temporary
  // folder instead (the engine's own choice for a session nobody configured).
  if (TVARURUSession* session = Engine != nullptr ? Engine->DefaultSession() : nullptr;
      session != nullptr && session->PrivateDir().empty()) {
    session->SetPrivateDir(os::UserTempPath());
  }
  // ComputeJobTotals writes sums and names into the rows of the first two queries. They must stay
  // result tables of their own, so that these values do not end up in the daily reports.
  sqlPt_Extract1->SetRequestLive(false);
  sqlPt_Extract2->SetRequestLive(false);
  sqlQt_Extract->SetRequestLive(false);
}

void TDbModule::SetDatabaseDir(const std::string& dir) {
  // The order matters: if the database refuses the folder with an exception, databaseDir_ is not
  // assigned, and CreateMissingTables keeps working on the folder the database really uses.
  db_Tallybok->SetDirectory(dir);  // refused while connected: the folder then stays as it was
  databaseDir_ = dir;
}

bool TDbModule::CreateMissingTables() {
  // The query has two holders, the module as owner and this pointer; the pointer frees it at the
  // end of the method, long before the module goes.
  auto query = std::make_unique<TVARURUQuery>(this);
  if (!os::DirectoryExists(databaseDir_)) return false;
  query->SetDatabaseName(db_Tallybok->DatabaseName());
  // Despite its name, this only closes the query and loads the text. The statement runs at ExecSQL
  // below, after the BeforeTableStatement hook has seen it.
  auto runSQL = [&](const char* statement) {
    query->Close();
    query->SQL()->Clear();
    query->SQL()->SetText(statement);
  };
  std::string folder = databaseDir_;
  // A 0x5C ending the folder may be the trail byte of its last character ("日報表"): no delimiter.
  const bool delimited = !folder.empty() && (folder.back() == '/' || (folder.back() == '\\' &&
                                                                     mbcs::CharStartAt(folder, folder.size() - 1) == folder.size() - 1));
  // For the folder "D:\日報表" the last byte is 0x5C, but its character starts one byte earlier, so a
  // slash is added. "D:\data\" ends in a real backslash and is left alone.
  if (!folder.empty() && !delimited) folder += '/';
  for (const TTableSchema& table : kSchema) {
    const std::string base = folder + table.name;
    // The data file alone decides whether a table is present. A table found here is skipped whole,
    // so its seed rows are not inserted again after a user deletes them.
    if (os::FileExists(base + ".dat")) continue;
    for (const char* statement : table.statements) {
      try {
        runSQL(statement);
        if (BeforeTableStatement) BeforeTableStatement(statement);
        query->ExecSQL();
      } catch (const std::exception&) {
        // A table left half-made would count as present on the next start: remove its files
        // (the query holds none of them open once closed), so the next start makes it whole.
        try {
          query->Close();
        } catch (...) {  // the failure that matters is the statement's
        }
        // If CREATE itself failed and left no data file, there is nothing to remove. In the other
        // cases both files go: when the fourth seed row of WORK_STATE_TBL fails, the table is
        // deleted, and the next start makes it again with all five.
        if (statement != table.statements.front() || os::FileExists(base + ".dat")) {
          os::DeleteFile(base + ".dat");
          os::DeleteFile(base + ".idx");
        }
        // The first failure ends the run. Tables finished before it stay and are skipped next
        // time; those after it are made then.
        return false;
      }
    }
  }
  query->Close();
  return true;
}

int32_t TDbModule::SumField(TDataSet* dataSet, const std::string& fieldName) {
  // Null values are skipped. The sum covers only the rows that pass the dataset's current filter,
  // which is how the callers get the total of one worker or one class.
  uint32_t sum = 0;  // wraps as 32-bit arithmetic does, without undefined overflow
  dataSet->First();
  // One field object serves the whole loop, as it reads whichever row is current.
  TField* field = dataSet->FieldByName(fieldName);
  while (!dataSet->Eof()) {
    if (!field->IsNull()) sum += static_cast<uint32_t>(field->AsInteger());
    dataSet->Next();
  }
  // The row that was current before the call is not restored: callers find the dataset on its
  // first row.
  dataSet->First();
  return static_cast<int32_t>(sum);
}

// Hours are padded to two digits but not cut: 485 gives 08:05, and 6000 gives 100:00.
std::string TDbModule::MinutesToHHMM(int32_t minutes) {
  auto two = [](int32_t v) {
    std::string s = std::to_string(v);
    return s.size() == 1 ? "0" + s : s;
  };
  return two(minutes / 60) + ":" + two(minutes % 60);
}

void TDbModule::sqlDr_ReportAfterScroll(TDataSet*) {
  // The report list is read-only, so the chosen report is edited through a second query, narrowed
  // here to the same REPORT_ID.
  sqlDw_Report->SetFilterText("REPORT_ID = " + std::to_string(sqlDr_Report->FieldByName("REPORT_ID")->AsInteger()));
  if (sqlDw_Report->Active()) sqlDw_Report->Refresh();  // a closed detail takes the filter when opened
}

void TDbModule::sqlDw_ReportAfterScroll(TDataSet*) {
  sqlDw_Work->SetFilterText("REPORT_ID = " + std::to_string(sqlDw_Report->FieldByName("REPORT_ID")->AsInteger()));
  if (sqlDw_Work->Active()) sqlDw_Work->Refresh();  // a closed detail takes the filter when opened
  // Without an attached daily view, the work lines are still filtered and only the display part is
  // left out.
  if (dailyView_ == nullptr) return;
  const bool machine = sqlDr_Shimei->Active() && sqlDr_Shimei->FieldByName("ADMIN")->AsBoolean();
  dailyView_->SetMachineMode(!machine);
}

void TDbModule::sqlDw_WorkAfterScroll(TDataSet*) {
  // This filter does more than choose what is shown: sqlDw_WorkBeforeDelete deletes whatever rows
  // sqlDw_Concrete holds, so it must match the current work line.
  sqlDw_Concrete->SetFilterText("WORK_ID = " + std::to_string(sqlDw_WorkWORK_ID->AsInteger()));
  if (sqlDw_Concrete->Active()) sqlDw_Concrete->Refresh();  // a closed detail takes the filter when opened
  if (dailyView_ != nullptr) dailyView_->ShowConcretePanel(sqlDw_WorkCONC_LIVE->AsBoolean());
}

// Removes the job splits of a work line before the line itself, so that none is left pointing to a
// missing WORK_ID. This applies to lines with CONC_LIVE on. The splits are whatever sqlDw_Concrete
// shows under the filter set when the line was scrolled to.
void TDbModule::sqlDw_WorkBeforeDelete(TDataSet*) {
  if (!sqlDw_WorkCONC_LIVE->AsBoolean()) return;
  // A split still being typed is dropped first, so the emptiness test and the loop see stored rows
  // only.
  sqlDw_Concrete->Cancel();
  if (sqlDw_Concrete->IsEmpty()) return;
  // A transaction begun by a caller (the daily form's delete) stays the caller's to end.
  const bool own = !db_Tallybok->InTransaction();
  try {
    if (own) db_Tallybok->StartTransaction();
    sqlDw_Concrete->First();
    while (!sqlDw_Concrete->Eof()) sqlDw_Concrete->Delete();
    if (own) db_Tallybok->Commit(true);
  } catch (...) {
    // Only a transaction begun here is rolled back; in a caller's transaction the exception tells
    // the caller to do it.
    if (own && db_Tallybok->InTransaction()) db_Tallybok->Rollback();
    // Reopening reads the splits afresh, since rows deleted above may be back after the rollback.
    // The exception then goes on and stops the deletion of the work line.
    sqlDw_Concrete->Close();
    sqlDw_Concrete->Open();
    throw;
  }
}

void TDbModule::sqlDw_WorkAfterDelete(TDataSet*) {
  // Removing a line changes the report, so the report row goes into edit state although none of
  // its own fields changed. When the last line is gone, a blank one is opened for typing.
  sqlDw_Report->Edit();
  if (sqlDw_Work->IsEmpty()) sqlDw_Work->Append();
}

void TDbModule::sqlDw_ConcreteAfterDelete(TDataSet*) {
  // The same for a job split: the report counts as being edited, and an emptied list gets a new
  // row.
  sqlDw_Report->Edit();
  if (sqlDw_Concrete->IsEmpty()) sqlDw_Concrete->Append();
}

void TDbModule::UnprepareClosedQueries() {
  // Goes through the components the module owns and releases the prepared statements of queries
  // that are closed. An open query is passed over, because its rows are still in use.
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* query = dynamic_cast<TVARURUQuery*>(Components(i));
    if (query != nullptr && !query->Active() && query->Prepared()) query->UnPrepare();
  }
}

void TDbModule::sqlPw_ProductAfterScroll(TDataSet*) {
  // Each move to another job runs the full calculation, which opens six queries; it runs even when
  // OnJobTotals is not set, because it also fills the two lists.
  TJobTotals totals = ComputeJobTotals();
  if (OnJobTotals) OnJobTotals(totals);
}

// Works out a job in four steps: minutes for each worker, names and order of the machine rows,
// minutes and cost for each machine, then the comparison with the price. The two extract queries
// serve as output as well as input, and they stay open afterwards with the finished lists.
TJobTotals TDbModule::ComputeJobTotals() {
  static const char* const kWorker = mbcs::Cp932Text("作業者名");
  static const char* const kWorkTime = mbcs::Cp932Text("作業時間");
  static const char* const kMachine = mbcs::Cp932Text("機械名称");
  static const char* const kRunTime = mbcs::Cp932Text("稼働時間");
  THourGlass hourGlass;
  // These four only supply figures and are closed on every way out. Declared after the hour-glass,
  // the closer is destroyed first, so the cursor changes back when the closing is done.
  TCloseOnExit closer({sqlPr_Calc1, sqlPr_Calc2, sqlPr_Class, sqlPr_Charge});
  TJobTotals totals;

  // Closed before their parameters change, so the Open below runs them again for the new job.
  sqlPt_Extract1->Close();
  sqlPt_Extract2->Close();
  const int32_t productId = sqlPw_ProductPRODUCT_ID->AsInteger();
  // The machine worker's name must have been set on the extract queries beforehand. It is read
  // from the second one and passed to sqlPr_Calc2, so that the list and its sums pick the same
  // reports.
  const std::string adminName = sqlPt_Extract2->ParamByName("pAdminName")->AsString();
  for (TVARURUQuery* q : {sqlPt_Extract1, sqlPt_Extract2, sqlPr_Calc1, sqlPr_Calc2}) {
    q->ParamByName("pPRODUCT_ID")->SetAsInteger(productId);
  }
  sqlPr_Calc2->ParamByName("pAdminName")->SetAsString(adminName);
  // A filter left by the previous job would hide rows of this one; the class search further down
  // relies on sqlPr_Calc2 being unfiltered.
  sqlPr_Calc1->SetFilterText("");
  sqlPr_Calc2->SetFilterText("");
  for (TVARURUQuery* q : {sqlPt_Extract1, sqlPt_Extract2, sqlPr_Calc1, sqlPr_Calc2, sqlPr_Class, sqlPr_Charge}) q->Open();
  sqlPt_Extract1->First();
  sqlPt_Extract2->First();
  sqlPr_Class->First();

  // A failure on one result row keeps that row's placeholder and goes on with the next.
  auto guarded = [](TDataSet* set, const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception&) {
      set->Cancel();
    }
  };

  while (!sqlPt_Extract1->Eof()) {
    guarded(sqlPt_Extract1, [&] {
      // Narrows the splits to one worker. The name is data typed by users, so it is quoted before
      // it goes into the filter.
      sqlPr_Calc1->SetFilterText("SHIMEI = " + QuotedSQLText(sqlPt_Extract1->FieldByName(kWorker)->AsString()));
      const int32_t minutes = SumField(sqlPr_Calc1, "CONCRETE_TIME");
      sqlPt_Extract1->Edit();
      sqlPt_Extract1->FieldByName(kWorkTime)->SetAsInteger(minutes);
      sqlPt_Extract1->Post();
    });
    sqlPt_Extract1->Next();
  }
  // Added up from the list just filled, so the total agrees with the rows on display.
  totals.workMinutes = SumField(sqlPt_Extract1, kWorkTime);
  totals.workTime = MinutesToHHMM(totals.workMinutes);
  for (sqlPt_Extract1->First(); !sqlPt_Extract1->Eof(); sqlPt_Extract1->Next()) {
    totals.workers.push_back({sqlPt_Extract1->FieldByName(kWorker)->AsString(),
                              sqlPt_Extract1->FieldByName(kWorkTime)->AsInteger()});
  }

  // Charge number 1 is the rate for a worker's minute; if that row is missing, 60 is used, the
  // value a new table is seeded with.
  const int32_t personRate =
      sqlPr_Charge->Locate("CHARGE_ID", Variant(1), {}) ? sqlPr_Charge->FieldByName("CHARGE")->AsInteger() : 60;
  // Rate times minutes: 120 minutes at 60 cost 7200. The cost is kept unsigned, so a very large
  // sum wraps instead of being undefined.
  uint32_t cost = static_cast<uint32_t>(personRate) * static_cast<uint32_t>(totals.workMinutes);

  // Rewrites the machine rows in the order of class names. The query returned one row for each
  // class used, and the loop fills these rows one after another. If classes 2 (99:その他) and 3
  // (01:機械A) both have machine time, the first row becomes 3 and the second 2.
  while (!sqlPr_Class->Eof()) {
    const int32_t classId = sqlPr_Class->FieldByName("CLASS_ID")->AsInteger();
    // The search passes over classes without machine time on this job, and the Eof test stops the
    // filling when no row is left.
    if (sqlPr_Calc2->Locate("CLASS_ID", Variant(classId), {}) && !sqlPt_Extract2->Eof()) {
      guarded(sqlPt_Extract2, [&] {
        sqlPt_Extract2->Edit();
        sqlPt_Extract2->FieldByName("ID")->SetAsInteger(classId);
        sqlPt_Extract2->FieldByName(kMachine)->SetAsString(sqlPr_Class->FieldByName("NAME")->AsString());
        sqlPt_Extract2->Post();
        sqlPt_Extract2->Next();
      });
    }
    sqlPr_Class->Next();
  }
  // The second pass sums by the ID now standing in each row, so it has to come after the first
  // pass has settled them.
  sqlPt_Extract2->First();
  while (!sqlPt_Extract2->Eof()) {
    guarded(sqlPt_Extract2, [&] {
      const int32_t classId = sqlPt_Extract2->FieldByName("ID")->AsInteger();
      sqlPr_Calc2->SetFilterText("CLASS_ID = " + std::to_string(classId));
      const int32_t minutes = SumField(sqlPr_Calc2, "CONCRETE_TIME");
      sqlPt_Extract2->Edit();
      sqlPt_Extract2->FieldByName(kRunTime)->SetAsInteger(minutes);
      sqlPt_Extract2->Post();
      // Each machine class has its own rate, stored under its class number; without one, 50
      // applies, the default of the CHARGE column. 30 minutes at 50 add 1500 to the cost.
      const int32_t rate = sqlPr_Charge->Locate("CHARGE_ID", Variant(classId), {})
                               ? sqlPr_Charge->FieldByName("CHARGE")->AsInteger()
                               : 50;
      cost += static_cast<uint32_t>(rate) * static_cast<uint32_t>(minutes);
    });
    sqlPt_Extract2->Next();
  }
  totals.machineMinutes = SumField(sqlPt_Extract2, kRunTime);
  totals.machineTime = MinutesToHHMM(totals.machineMinutes);
  for (sqlPt_Extract2->First(); !sqlPt_Extract2->Eof(); sqlPt_Extract2->Next()) {
    totals.machines.push_back({sqlPt_Extract2->FieldByName("ID")->AsInteger(),
                               sqlPt_Extract2->FieldByName(kMachine)->AsString(),
                               sqlPt_Extract2->FieldByName(kRunTime)->AsInteger()});
  }

  // The comparisons below use the signed value, as the price is signed too.
  totals.cost = static_cast<int32_t>(cost);
  const int32_t price = sqlPw_ProductPRODUCT_PRICE->AsInteger();
  // With no cost there is nothing to compare, so both texts say that the figure cannot be
  // computed, whatever the price is.
  if (totals.cost == 0) {
    totals.realPrice = kNotComputable;
    totals.profitLoss = kNotComputable;
  } else {
    totals.realPrice = Format(kMoneyFormat, {Yen(totals.cost)});
    // With a cost of 8700, a price of 10000 leaves 1300 and is shown with a plus sign, while a
    // price of 8000 leaves -700 and sets the loss flag.
    const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(price) - cost);
    // A price of 0 gives no profit or loss, but the cost is still shown.
    if (price == 0) {
      totals.profitLoss = kNotComputable;
    } else if (price < totals.cost) {
      totals.profitLoss = Format(kMoneyFormat, {Yen(diff)});
      totals.loss = true;
    } else {
      // A price equal to the cost also comes here, so breaking even is shown as plus zero and not
      // as a loss.
      totals.profitLoss = Format(kGainFormat, {Yen(diff)});
    }
  }
  // The class number is needed for the sums but not in the list. This query has no fixed fields,
  // so the column is hidden again after each opening.
  sqlPt_Extract2->FieldByName("ID")->SetVisible(false);
  // Both lists are left on their first row, ready to be shown from the top.
  sqlPt_Extract1->First();
  sqlPt_Extract2->First();
  return totals;
}
