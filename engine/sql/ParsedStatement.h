// The parsed statement model: TDataQuery, one parsed SQL statement, and the small node classes
// that hang from it (result columns, ORDER BY and GROUP BY items, the target columns and values
// of INSERT and UPDATE, the column and index definitions of CREATE and ALTER TABLE).
//
// The statement parser (StatementParser.h, DmlGrammar.h, DdlGrammar.h) fills a query once;
// preparation and execution read it and keep their working state beside it. A query is made by
// its statement (TQueryStatement) for the statement itself, by the parser for every UNION
// member and for the SELECT of an INSERT, and by the expression parser for every sub-select
// (through the SQL engine's TQueryServices). A query owns everything in its lists, its trees,
// its sub-queries and its UNION members; each node lives exactly as long as the list that holds
// it.
//
// Names and texts are code page 932 bytes, kept whole as written (the layers that store them
// enforce their own length limits).
//
// A query and its nodes are used by one thread at a time: the thread that runs its statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/StringRoutines.h"
#include "engine/expr/ExpToken.h"

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TJoinExpression;
class TQueryStatement;
class TSourceTable;

// ---- Statement kinds ----------------------------------------------------------------------
inline constexpr uint8_t skSelect = 1;
inline constexpr uint8_t skInsert = 2;
inline constexpr uint8_t skUpdate = 3;
inline constexpr uint8_t skDelete = 4;
inline constexpr uint8_t skCreateTable = 5;
inline constexpr uint8_t skAlterTable = 6;
inline constexpr uint8_t skEmptyTable = 7;
inline constexpr uint8_t skOptimizeTable = 8;
inline constexpr uint8_t skExportTable = 9;
inline constexpr uint8_t skImportTable = 10;
inline constexpr uint8_t skVerifyTable = 11;
inline constexpr uint8_t skRepairTable = 12;
inline constexpr uint8_t skUpgradeTable = 13;
inline constexpr uint8_t skDropTable = 14;
inline constexpr uint8_t skRenameTable = 15;
inline constexpr uint8_t skCreateIndex = 16;
inline constexpr uint8_t skDropIndex = 17;
inline constexpr uint8_t skStartTransaction = 18;
inline constexpr uint8_t skRollback = 19;
inline constexpr uint8_t skCommit = 20;
inline constexpr uint8_t skBackup = 21;   // named and rated, but no statement produces it
inline constexpr uint8_t skRestore = 22;  // likewise

// The kind's name as the end-of-statement message says it ("SELECT", "CREATE TABLE", ...);
// "UNKNOWN" for any other value.
const char* StatementKindName(uint8_t kind);
// The rights code that the session's rights hook is asked for; -1 for kinds that ask nothing.
int StatementKindRightsCode(uint8_t kind);

// Aggregate kinds of a result column.
inline constexpr uint8_t akNone = 0;
inline constexpr uint8_t akSum = 1;
inline constexpr uint8_t akRunSum = 2;
inline constexpr uint8_t akMin = 3;
inline constexpr uint8_t akMax = 4;
inline constexpr uint8_t akAvg = 5;
inline constexpr uint8_t akStdDev = 6;
inline constexpr uint8_t akCount = 8;

// UNION member kinds.
inline constexpr uint8_t ukNone = 0;
inline constexpr uint8_t ukUnion = 1;
inline constexpr uint8_t ukUnionAll = 2;

// CHARCASE of a column definition.
inline constexpr uint8_t ccNoChange = 0;
inline constexpr uint8_t ccLower = 1;
inline constexpr uint8_t ccUpper = 2;

// Key compression of an index definition.
inline constexpr uint8_t icNone = 0;
inline constexpr uint8_t icDupByte = 1;
inline constexpr uint8_t icTrailByte = 2;
inline constexpr uint8_t icFull = 3;

// ---- Node classes -------------------------------------------------------------------------

// A select-list item. Preparation adds its result type, size and field numbers.
class TResultField {
 public:
  explicit TResultField(TDataQuery* owner) : Owner(owner) {}
  TResultField(const TResultField&) = delete;
  TResultField& operator=(const TResultField&) = delete;

  // Stores a new column name; while no alias is set, a name other than "*" becomes the alias.
  void SetColumnName(const std::string& name);

  TDataQuery* const Owner;
  std::string ColumnName;
  std::string CorrelationName;
  std::string Alias;
  bool AliasGenerated = true;  // false once AS or a bare alias named the column
  std::string WrittenAlias;    // set by preparation: the alias as written, before the name was cut
  bool IsExpression = false;   // computed, not read from one column
  uint8_t AggregateKind = akNone;
  std::string SourceText;      // the item as written, without line breaks
  TExpTreePtr Expression;

  // ---- Set by preparation ----
  TSourceTable* SourceTable = nullptr;  // the table a plain column reads; null when computed
  uint16_t SourceFieldNumber = 0;       // its table field (65535 RecordID, 65534 RecordHash)
  uint8_t InputType = 0;                // the value read or computed per row
  uint8_t InputSubType = 0;
  uint16_t InputSize = 0;
  uint16_t InputDecimals = 0;
  uint16_t ResultFieldNumber = 0;       // 1-based position in the result table
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint16_t ResultSize = 0;
  uint16_t ResultDecimals = 0;
  uint16_t CountFieldNumber = 0;        // hidden columns of AVG and STDDEV; 0 when none
  uint16_t SumFieldNumber = 0;
  bool CountStar = false;               // COUNT(*)
  bool Computed = false;                // evaluated per row rather than read from one field
};

class TOrderByField {
 public:
  explicit TOrderByField(TDataQuery* owner) : Owner(owner) {}
  TOrderByField(const TOrderByField&) = delete;
  TOrderByField& operator=(const TOrderByField&) = delete;

  TDataQuery* const Owner;
  std::string ColumnName;
  std::string CorrelationName;
  uint16_t ColumnNumber = 0;  // 1-based result column as written
  bool NumberGiven = false;   // the item is a column number (checked by preparation)
  bool Descending = false;
  uint16_t ResultColumn = 0;  // set by preparation: the 1-based result column it names
};

class TGroupByField {
 public:
  explicit TGroupByField(TDataQuery* owner) : Owner(owner) {}
  TGroupByField(const TGroupByField&) = delete;
  TGroupByField& operator=(const TGroupByField&) = delete;

  TDataQuery* const Owner;
  std::string ColumnName;
  std::string CorrelationName;
  uint16_t ColumnNumber = 0;  // 1-based result column as written
  bool NumberGiven = false;   // the item is a column number (checked by preparation)
  uint16_t ResultColumn = 0;  // set by preparation: the 1-based result column it names
};

// An INSERT target column or an UPDATE assigned column: always a plain column.
class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery* owner) : Owner(owner) {}
  TUpdateField(const TUpdateField&) = delete;
  TUpdateField& operator=(const TUpdateField&) = delete;

  TDataQuery* const Owner;
  std::string ColumnName;       // "*" for every column of the table in field order
  std::string CorrelationName;  // always empty: a correlation name is refused
  std::string SourceText;
  TExpTreePtr Expression;       // the column node

  // ---- Set by preparation: the target table's field ----
  uint16_t FieldNumber = 0;     // table field position
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Size = 0;            // stored size
  uint8_t Decimals = 0;
};

// An INSERT value or an UPDATE new value, in the order of the update fields.
class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery* owner) : Owner(owner) {}
  TUpdateValue(const TUpdateValue&) = delete;
  TUpdateValue& operator=(const TUpdateValue&) = delete;

  TDataQuery* const Owner;
  std::string SourceText;
  TExpTreePtr Expression;
};

// A column definition of CREATE TABLE or an ALTER TABLE item on a column.
class TCreateField {
 public:
  explicit TCreateField(TDataQuery* owner) : Owner(owner) {}
  TCreateField(const TCreateField&) = delete;
  TCreateField& operator=(const TCreateField&) = delete;

  // Adds a parsed definition (a column node with its type) as the new head; the earlier ones
  // stay, so that a REDEFINE with a new name keeps the old name too.
  void AddDefinition(TExpTreePtr node);
  // The newest definition, or null before the first.
  const TExpToken* DefinitionHead() const { return Definition.empty() ? nullptr : Definition.back().get(); }
  // Copies name, field number, type and size from the head definition; for a REDEFINE with
  // two definitions, Name is the earlier (old) name and NewName the head's.
  void FillFromDefinition(uint16_t fieldNumber);

  TDataQuery* const Owner;
  std::string Name;
  std::string NewName;
  uint16_t FieldNumber = 0;
  uint8_t DataType = 0;  // engine data-type codes
  uint8_t SubType = 0;
  uint16_t Size = 0;
  uint8_t Scale = 0;
  std::string Description;
  bool DescriptionGiven = false;
  bool Required = false;
  bool RequiredGiven = false;
  uint8_t CharCase = ccNoChange;
  bool CharCaseGiven = false;
  uint8_t Compression = 0;  // 0 to 9 are valid; execution checks the range
  bool CompressionGiven = false;
  std::string MinValue;     // the constant's text as written
  bool MinGiven = false;
  std::string MaxValue;
  bool MaxGiven = false;
  std::string DefaultValue;
  bool DefaultGiven = false;
  bool AddColumn = false;       // ALTER TABLE ADD
  bool RedefineColumn = false;  // ALTER TABLE REDEFINE
  bool DropColumn = false;      // ALTER TABLE DROP
  int32_t Position = 0;         // ALTER TABLE ... AT n (a negative n is refused when run)
  std::string SourceText;
  std::vector<TExpTreePtr> Definition;  // in the order parsed; the head is the last
  bool IfExists = false;
  bool IfNotExists = false;
};

// An index definition: CREATE INDEX, a primary key, an ALTER TABLE item on the primary key,
// or the column list of a TEXT INDEX.
class TCreateIndex {
 public:
  struct TColumn {
    TExpTreePtr Node;         // the column node
    bool Descending = false;
  };
  struct TField {
    std::string Name;
    bool Descending = false;
  };

  explicit TCreateIndex(TDataQuery* owner) : Owner(owner) {}
  TCreateIndex(const TCreateIndex&) = delete;
  TCreateIndex& operator=(const TCreateIndex&) = delete;

  // Fields := the column names of Columns in order, each with its descending flag.
  void FillFieldList();

  TDataQuery* const Owner;
  std::string Name;            // empty for a primary key
  std::vector<TField> Fields;  // filled by FillFieldList
  bool Unique = false;
  bool NoCase = false;
  uint8_t Compression = icNone;
  bool AddIndex = false;       // ALTER TABLE ADD PRIMARY KEY
  bool RedefineIndex = false;  // ALTER TABLE REDEFINE PRIMARY KEY
  bool DropIndex = false;      // ALTER TABLE DROP PRIMARY KEY
  std::string SourceText;
  std::vector<TColumn> Columns;
};

// ---- The query ----------------------------------------------------------------------------

// A column of an outer query's table read inside a sub-select. Node, in the sub-select's WHERE,
// was bound to the column and then made a constant that takes the column's value before each
// run (null for a reference made by a sub-select nested deeper, which keeps its own node).
struct TOuterReference {
  TExpToken* Node = nullptr;
  TSourceTable* Table = nullptr;
  uint16_t FieldNumber = 0;
  TExpTreePtr Probe;        // a column node that reads the current value
  std::string LastValue;    // the value the result answers; empty with LastNull
  bool LastNull = true;
};

class TDataQuery {
 public:
  // An empty query of the statement owner; every field at its default.
  explicit TDataQuery(TQueryStatement& owner);
  // Frees the lists from their last item to their first, then the trees, the sub-queries and
  // the UNION members.
  ~TDataQuery();
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // Parses the statement that starts at the current token of the owner's expression parser
  // into this query (statement kind, tables, clauses); parent is the query whose parsing made
  // this one, or null. Nothing happens once Executed is set. Syntax errors are engine error
  // 11949 with the parser's message. Defined with the statement parser (StatementParser.cpp).
  void ParseStatement(TDataQuery* parent);

  // Takes the query into SubQueries or UnionQueries and returns it.
  TDataQuery* AddSubQuery(std::unique_ptr<TDataQuery> query);
  TDataQuery* AddUnionQuery(std::unique_ptr<TDataQuery> query);
  // A new source table appended to SourceTables and numbered by its position (1, 2, ...).
  TSourceTable* AddSourceTable();
  // The first source table; null when there is none.
  TSourceTable* GetFirstSourceTable() const;
  // Records a FROM or JOIN table under its correlation name for preparation, which resolves
  // names against the registered tables and refuses a correlation name used twice.
  void RegisterSourceTable(TSourceTable* table);

  TQueryStatement* const Owner;  // the statement that owns the whole tree
  TDataQuery* Parent = nullptr;  // the query whose parsing made this one
  std::vector<std::unique_ptr<TDataQuery>> SubQueries;    // the SELECT of an INSERT, sub-selects
  std::vector<std::unique_ptr<TDataQuery>> UnionQueries;  // the members after UNION, in order
  bool Executed = false;       // a SELECT has run; ParseStatement then does nothing
  bool ScanAborted = false;    // the progress handler stopped the last run of this SELECT
  uint8_t StatementKind = 0;   // sk...
  bool Parenthesized = false;  // the SELECT text began with "("
  bool IsSubSelect = false;    // made by the expression parser for IN (SELECT ...)
  double ExecutionTime = 0;    // seconds of the last execution
  bool RequestLive = false;
  uint32_t RowsAffected = 0;
  int32_t MaxRowCount = -1;    // -1: no limit
  bool Distinct = false;
  bool NeedsCount = false;     // the select list holds AVG or STDDEV
  bool HasRunSum = false;
  bool HasExpressions = false;
  bool MultiTable = false;     // FROM names more than one table
  bool NoJoinOptimize = false;
  bool HasWhere = false;
  bool HasHaving = false;
  bool HasOrderBy = false;
  std::vector<std::unique_ptr<TOrderByField>> OrderBy;
  bool OrderByNoCase = false;
  bool HasGroupBy = false;
  std::vector<std::unique_ptr<TGroupByField>> GroupBy;
  bool LiveResult = false;     // set by preparation
  bool LiveCursor = false;     // set by preparation
  bool IsInsertSource = false; // this SELECT feeds an INSERT
  uint8_t UnionKind = ukNone;
  std::string TargetTable;     // SELECT ... INTO and the table statements, as typed
  std::string NewTableName;    // RENAME TABLE ... TO
  bool Exclusive = false;      // EXPORT or IMPORT TABLE ... EXCLUSIVE
  std::string IndexName;       // OPTIMIZE TABLE ... ON index; DROP INDEX table.index
  std::string FileName;        // EXPORT ... TO, IMPORT ... FROM
  char Delimiter = ',';
  bool WithHeaders = false;
  std::vector<std::string> Columns;  // COLUMNS of EXPORT and IMPORT; empty when not given
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss.zzz ampm";
  char DecimalSeparator = '.';
  bool ForceIndexRebuild = false;
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;       // FROM and JOIN, numbered from 1
  std::vector<TSourceTable*> RegisteredTables;                   // not owned: in SourceTables
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions; // one per JOIN ... ON
  std::vector<std::unique_ptr<TResultField>> SelectList;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;
  TExpTreePtr WhereTree;
  TExpTreePtr HavingTree;
  bool Encrypted = false;      // ENCRYPTED WITH a non-empty password
  std::string Password;
  uint32_t LocaleID = 0;
  uint32_t IndexPageSize = 4096;
  uint32_t BlobBlockSize = 512;
  std::string Description;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  int32_t LastAutoInc = -1;    // -1: not given
  bool NoBackup = false;
  int32_t CommitInterval = 0;
  bool CommitFlush = false;
  bool EncryptionGiven = false;
  bool LocaleGiven = false;
  bool IndexPageSizeGiven = false;
  bool BlobBlockSizeGiven = false;
  bool DescriptionGiven = false;
  bool UserMajorGiven = false;
  bool UserMinorGiven = false;
  bool CommitIntervalGiven = false;
  int32_t TopCount = -1;       // -1: no TOP
  bool IfExists = false;
  bool IfNotExists = false;
  std::vector<std::string> StopWords;
  bool StopWordsGiven = false;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
  bool SelectAll = false;      // the select list is exactly the one item "*"

  // ---- Preparation's and execution's working state (QueryPreparation.h) ----
  bool Prepared = false;
  bool AllAggregates = false;      // aggregates and constants only; HasGroupBy set with it
  bool DirectAggregate = false;    // answered from the record count or one end of an index
  uint8_t DirectAggregateIndex = 255;
  bool OrderByIndexFound = false;  // an index of the first table serves ORDER BY
  uint8_t OrderByIndexNumber = 255;
  bool OrderByOnExpression = false;
  bool HasBlobColumns = false;
  bool ComputedBlob = false;
  bool LiveFilterByCallback = false;  // a live WHERE evaluated through the query, not the cursor
  uint16_t ResultColumnCount = 0;  // result columns before the hidden ones
  uint8_t GroupByIndex = 255;      // the result table's index numbers; 255 when none
  uint8_t DistinctIndex = 255;
  uint8_t GroupKeyFields = 0;      // GROUP BY columns leading the group index (RecordID may follow)
  uint8_t ResultKeyFields = 0;     // ORDER BY fields of the result's primary index
  bool KeepSourceOrder = false;    // result records take their source record's RecordID
  bool ResultOrderFixed = false;   // the result's primary index orders its records whatever order
                                   // they came in (the source RecordID, or the first table's whole key)
  uint8_t SourceScanIndex = 254;   // the single source table's index as opened (254: not yet seen)
  std::vector<const TExpToken*> JoinTakenParts;  // WHERE parts that the join plan made link conditions
  std::vector<const TExpToken*> RowJoinParts;    // ON parts of inner joins tested per combination
  std::vector<TExpTreePtr> RowWhere;  // WHERE conditions tested per combination of rows
                                      // (prepared copies, made by each execution)
  TExpTreePtr LiveWhere;           // the live WHERE a callback filter evaluates
  std::vector<TExpToken*> HavingColumns;  // HAVING's nodes bound to result columns
  std::vector<std::unique_ptr<TSourceTable>> LastAutoIncTables;  // LASTAUTOINC, IDENT_CURRENT
  TDataCursor* ResultCursor = nullptr;      // the result: a live source cursor or OwnedResult
  std::unique_ptr<TDataCursor> OwnedResult; // a canned result, or the table of a DDL statement
  TDataDirectory* ResultDirectory = nullptr;  // opened for OwnedResult; closed on destruction
  uint32_t LiveFilterHandle = 0;   // the live WHERE's filter on the first table's cursor
  uint32_t SubSelectFilterHandle = 0;  // a sub-select's filter on its result cursor
  // A correlated sub-select: the columns of an outer query's tables that it (or a sub-select
  // inside it) reads. Their values come from the outer query's current row, so the
  // sub-select runs when an outer row first needs it and again whenever those values change.
  std::vector<TOuterReference> OuterReferences;
  bool OuterResultValid = false;  // the result answers the values in OuterReferences
};

// Asks the owner statement's rights hook for the rights code of the query's kind on the
// database; kinds without a code ask nothing.
void StatementKindRights(TDataQuery& query, const std::string& databaseName);
