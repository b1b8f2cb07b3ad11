// The SELECT grammar, in the order in which its parts are read:
//   SELECT [ALL] [DISTINCT] item [[AS] alias[.alias]] {, ...}
//   [INTO table] FROM from-item {, from-item}
//   [WHERE condition] [GROUP BY column {, column}] [HAVING condition]
//   [ORDER BY column [ASC | DESC] {, ...} [NOCASE]] [options]     (not in a UNION member)
//   [")" when the SELECT began with "("]
//   {UNION [ALL] member} [ORDER BY ...] [options]                  (not in a UNION member)
// from-item:  {"("} table [[AS] alias] [EXCLUSIVE] {join}
// join:       [INNER | LEFT [OUTER] | RIGHT [OUTER]] JOIN table [[AS] alias] [EXCLUSIVE]
//             ON condition {")"}
// options:    [TOP n] [LOCALE CODE n | LOCALE name] [ENCRYPTED WITH 'password'] [NOJOINOPTIMIZE]

#include "engine/sql/StatementParser.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/sql/DdlGrammar.h"
#include "engine/sql/DmlGrammar.h"
#include "engine/sql/JoinExpression.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "platform/classlib/AnsiStrings.h"

namespace {

// Words that a bare correlation name after a SELECT's FROM table may not be.
constexpr const char* kSelectReserved[] = {"EXCLUSIVE", "LEFT",   "RIGHT", "INNER",     "JOIN",
                                           "WHERE",     "ORDER",  "GROUP", "HAVING",    "TOP",
                                           "RANGE",     "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE", "UNION"};
// Checked only after a joined table, where ON must follow. Another word is taken as the alias: in
// "JOIN b WHERE x" the alias becomes WHERE and the error is raised at x, where ON was expected.
constexpr const char* kJoinReserved[] = {"EXCLUSIVE", "ON"};

// The statements of the form "<word> TABLE", and their kinds.
struct TTableStatement {
  const char* Word;
  uint8_t Kind;
};
// The dispatch looks up the first word here: ALTER goes on to ParseAlterTable, the other rows to
// ParseTableMaintenance, which is told apart by the kind alone. DROP has a branch of its own
// because it also takes INDEX.
constexpr TTableStatement kTableStatements[] = {
    {"ALTER", skAlterTable},   {"EMPTY", skEmptyTable},   {"OPTIMIZE", skOptimizeTable},
    {"EXPORT", skExportTable}, {"IMPORT", skImportTable}, {"VERIFY", skVerifyTable},
    {"REPAIR", skRepairTable}, {"UPGRADE", skUpgradeTable}, {"RENAME", skRenameTable},
};

// Digits as an unsigned value; false when they overflow 64 bits (or there are none).
bool DigitsValue(const std::string& digits, uint64_t& value) {
  value = 0;
  if (digits.empty()) return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value * 10 + d cannot wrap. With value 1844674407370955161 the
    // digit 5 still fits (exactly UINT64_MAX), while for 6 the limit drops to 1844674407370955160
    // and the number is refused.
    if (value > (UINT64_MAX - d) / 10) return false;
    value = value * 10 + d;
  }
  return true;
}

// Relies on the aggregate codes forming one unbroken range from fnSum to fnStdDev. A code added
// inside that range also needs a case in AggregateKindOf, or its field would get akNone.
bool IsAggregateFunction(const TExpToken& node) {
  return node.Kind == nkFunction && node.Code >= fnSum && node.Code <= fnStdDev;
}

uint8_t AggregateKindOf(uint8_t functionCode) {
  switch (functionCode) {
    case fnSum: return akSum;
    case fnRunSum: return akRunSum;
    case fnCount: return akCount;
    case fnMin: return akMin;
    case fnMax: return akMax;
    case fnAvg: return akAvg;
    case fnStdDev: return akStdDev;
    default: return akNone;
  }
}

// True when an aggregate function call stands anywhere in the tree (sub-selects are queries
// of their own and are not looked into). Walks without recursion.
bool TreeHasAggregate(const TExpToken* root) {
  std::vector<const TExpToken*> pending{root};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    // Children are pushed without a test, so missing operands are dropped here.
    if (node == nullptr) continue;
    switch (node->Kind) {
      case nkUnary:
        pending.push_back(node->Left);
        break;
      case nkBinary:
      case nkWildcard:
        pending.push_back(node->Left);
        pending.push_back(node->Right);
        break;
      case nkFunction:
        if (IsAggregateFunction(*node)) return true;
        // The arguments of an ordinary function are searched like those of a predicate, so the MAX
        // in UPPER(MAX(x)) is found.
        [[fallthrough]];
      case nkPredicate:
        pending.insert(pending.end(), node->Arguments.begin(), node->Arguments.end());
        break;
      default:
        break;
    }
  }
  return false;
}

// One GROUP BY or ORDER BY item: a name, a correlation name and a name, or a column number.
template <typename TItem>
void ReadItemColumn(TStatementParser& s, TItem& item, std::string_view message) {
  if (s.P.TokenIsName()) {
    item.ColumnName = s.TokenText();
    s.Next();
    if (s.P.TokenIs('.')) {
      s.Next();
      // Only the '.' shows that the first name was a correlation name, so it is moved over:
      // "c.City" ends with CorrelationName "c" and ColumnName "City".
      item.CorrelationName = std::move(item.ColumnName);
      item.ColumnName = s.ReadName(message);
    }
  } else if (s.P.TokenIs(ttInteger)) {
    // Any number reads here; preparation refuses one outside the result columns.
    item.ColumnNumber = static_cast<uint16_t>(s.ReadInteger(message, 0, UINT16_MAX));
    // Kept apart from the number itself, since a written 0 is read as a column number too.
    item.NumberGiven = true;
  } else {
    s.RaiseFound(message);
  }
}

// Points the expression parser's callback object at a query while it parses, and back.
class TStatementSwitch {
 public:
  TStatementSwitch(TExpressionParser& parser, TDataQuery* query) : parser_(parser), saved_(parser.Statement) {
    parser_.Statement = query;
  }
  // Puts back the query that was current when this switch was made, also when a parse error
  // unwinds through it, so switches can nest to any depth.
  ~TStatementSwitch() { parser_.Statement = saved_; }
  TStatementSwitch(const TStatementSwitch&) = delete;
  TStatementSwitch& operator=(const TStatementSwitch&) = delete;

 private:
  TExpressionParser& parser_;
  TDataQuery* const saved_;
};

}  // namespace

// Uses the owner's one parser from the token it stands on, so the first token of the statement
// must have been read before the call.
void TDataQuery::ParseStatement(TDataQuery* parent) { TStatementParser(*Owner->Parser, *this).ParseStatement(parent); }

// ---- Shared conventions -------------------------------------------------------------------

bool TStatementParser::IsAnyKeyword(TWords keywords) const {
  for (const char* keyword : keywords)
    if (P.TokenIsSymbol(keyword)) return true;
  return false;
}

void TStatementParser::ExpectKeyword(const char* keyword, std::string_view message) {
  if (!IsKeyword(keyword)) RaiseFound(message);
  Next();
}

void TStatementParser::ExpectChar(char c, std::string_view message) {
  if (!P.TokenIs(static_cast<uint8_t>(c))) RaiseFound(message);
  Next();
}

void TStatementParser::RaiseMessage(std::string_view message) const { P.RaiseParseError(message); }

// The message must end with an opening quote; the current token and the closing quote are added
// here. "FROM keyword expected, instead found '" at the token WHERE ends in "found 'WHERE'".
void TStatementParser::RaiseFound(std::string_view message) const {
  std::string m(message);
  m += TokenText();
  m += '\'';
  P.RaiseParseError(m);
}

// The bounds are compared as unsigned values, so min must not be negative: -1 would become the
// largest 64-bit value and refuse every smaller number. The token is passed only after the checks,
// so an error still quotes it.
int64_t TStatementParser::ReadInteger(std::string_view message, int64_t min, int64_t max) {
  uint64_t value = 0;
  if (!P.TokenIs(ttInteger) || !DigitsValue(TokenText(), value) || value < static_cast<uint64_t>(min) ||
      value > static_cast<uint64_t>(max))
    RaiseFound(message);
  Next();
  return static_cast<int64_t>(value);
}

std::string TStatementParser::ReadName(std::string_view message) {
  if (!P.TokenIsName()) RaiseFound(message);
  // Copied before Next(), because TokenText() gives the text of the current token.
  std::string name = TokenText();
  Next();
  return name;
}

std::string TStatementParser::ReadTableReference() {
  static constexpr std::string_view kMessage = "Table name expected, instead found '";
  std::string reference = ReadName(kMessage);
  // At most one backslash is taken, so "db\orders" comes back whole and a second backslash stays
  // as the next token for the caller to deal with.
  if (P.TokenIs('\\')) {
    Next();
    reference += '\\';
    reference += ReadName(kMessage);
  }
  return reference;
}

bool TStatementParser::ReadCorrelationName(TWords reserved, std::string& name, const char* extraReserved) {
  // After AS the reserved words are not consulted: "orders AS left" makes left the alias. Without
  // AS, as in "orders LEFT JOIN", the word stays unread for the caller, the result is false and
  // name is unchanged.
  if (IsKeyword("AS")) {
    Next();
    name = ReadName("Symbol or string expected after AS keyword, instead found '");
    return true;
  }
  if (!P.TokenIsName() || IsAnyKeyword(reserved) || (extraReserved != nullptr && IsKeyword(extraReserved)))
    return false;
  name = TokenText();
  Next();
  return true;
}

// Tells an empty clause from one with text. The ')' counts as an end because the clause may be the
// last of a sub-select or a parenthesized SELECT. Keywords are not tested, so "WHERE ORDER BY" is
// left to the expression parser.
bool TStatementParser::ExpressionStarts() const {
  return !P.TokenIs(ttEnd) && !P.TokenIs(';') && !P.TokenIs(',') && !P.TokenIs(')');
}

TExpTreePtr TStatementParser::ParseClause(const char* context, uint32_t flags, std::string_view emptyMessage,
                                          TExpToken* (TExpressionParser::*level)(uint32_t)) {
  // Set before the test for an empty clause, so that its message and any error inside the
  // expression are raised under the clause's name. The context is reset only after the expression
  // was read.
  P.ErrorContext = context;
  if (!ExpressionStarts()) RaiseMessage(emptyMessage);
  TExpTreePtr tree((P.*level)(flags));
  ResetContext();
  return tree;
}

// Accepts a bare column name only: "City" passes, "t.City" is refused with a message naming t, and
// a constant or a calculation is refused by its text.
void TStatementParser::CheckPlainColumn(const TExpToken& node) const {
  if (node.Kind != nkColumn || node.ColumnName.empty())
    RaiseMessage("Column name expected, instead found '" + node.Text + "'");
  if (!node.CorrelationName.empty())
    RaiseMessage("Invalid use of table correlation name '" + node.CorrelationName + "'" + " in column name");
}

void TStatementParser::CheckStatementEnd() {
  // A ';' ends the statement; the text after it is never read, not even by the lexer.
  if (P.TokenIs(';') || P.TokenIs(ttEnd)) return;
  RaiseMessage(std::string("End of ") + StatementKindName(Q.StatementKind) + " statement expected, " +
               "instead found " + "'" + TokenText() + "'");
}

// Parses a query that belongs to this one, which becomes its parent. The parser's callbacks are
// pointed at the nested query meanwhile, so sub-selects and parameters met inside are reported for
// it. Both levels share P, so this statement goes on right after the nested one.
void TStatementParser::ParseNested(TDataQuery& query) {
  TStatementSwitch callbacks(P, &query);
  TStatementParser(P, query).ParseStatement(&Q);
}

// ---- Dispatch -----------------------------------------------------------------------------

void TStatementParser::ParseStatement(TDataQuery* parent) {
  // Parsing appends to lists such as SelectList, so a query that has been executed is not parsed
  // over them.
  if (Q.Executed) return;
  // Set before the dispatch, since ParseSelect refuses INTO in a query that has a parent.
  Q.Parent = parent;

  if (P.TokenIs('(')) {
    Next();
    if (!IsKeyword("SELECT")) RaiseFound("SELECT keyword expected, instead found '");
    // The '(' is already read; this flag makes ParseSelect ask for the matching ')'.
    Q.Parenthesized = true;
    Q.StatementKind = skSelect;
    ParseSelect();
    return;
  }
  if (IsKeyword("SELECT")) {
    // The kind is set before the statement's own parser runs, here and in the branches below,
    // because CheckStatementEnd names the statement by it.
    Q.StatementKind = skSelect;
    ParseSelect();
    return;
  }
  if (IsKeyword("INSERT")) {
    Q.StatementKind = skInsert;
    ParseInsert(*this);
    return;
  }
  if (IsKeyword("UPDATE")) {
    Q.StatementKind = skUpdate;
    ParseUpdate(*this);
    return;
  }
  if (IsKeyword("DELETE")) {
    Q.StatementKind = skDelete;
    ParseDelete(*this);
    return;
  }
  if (IsKeyword("CREATE")) {
    Next();
    if (IsKeyword("TABLE")) {
      Q.StatementKind = skCreateTable;
      ParseCreateTable(*this);
    } else if (IsKeyword("INDEX") || IsKeyword("UNIQUE") || IsKeyword("NOCASE")) {
      // The word stays unread, so ParseCreateIndex starts at INDEX, UNIQUE or NOCASE and can see
      // which of them was written.
      Q.StatementKind = skCreateIndex;
      ParseCreateIndex(*this);
    } else {
      RaiseFound("TABLE, INDEX, UNIQUE, or NOCASE keyword expected, instead found '");
    }
    return;
  }
  for (const TTableStatement& s : kTableStatements) {
    if (!IsKeyword(s.Word)) continue;
    Next();
    if (!IsKeyword("TABLE")) RaiseFound("TABLE keyword expected, instead found '");
    Q.StatementKind = s.Kind;
    if (s.Kind == skAlterTable) {
      ParseAlterTable(*this);
    } else {
      ParseTableMaintenance(*this);
    }
    return;
  }
  if (IsKeyword("DROP")) {
    Next();
    if (IsKeyword("TABLE")) {
      Q.StatementKind = skDropTable;
    } else if (IsKeyword("INDEX")) {
      Q.StatementKind = skDropIndex;
    } else {
      RaiseFound("TABLE or INDEX keyword expected, instead found '");
    }
    // Starts at the word TABLE or INDEX, as it does at TABLE for the statements of
    // kTableStatements; StatementKind carries which one was meant.
    ParseTableMaintenance(*this);
    return;
  }
  if (IsKeyword("START")) {
    Next();
    if (!IsKeyword("TRANSACTION")) RaiseFound("TRANSACTION keyword expected, instead found '");
    Q.StatementKind = skStartTransaction;
    ParseTransaction(*this);
    return;
  }
  if (IsKeyword("ROLLBACK") || IsKeyword("COMMIT")) {
    // ParseTransaction starts at the ROLLBACK or COMMIT word itself, whereas after START it starts
    // at TRANSACTION.
    Q.StatementKind = IsKeyword("ROLLBACK") ? skRollback : skCommit;
    ParseTransaction(*this);
    return;
  }
  RaiseFound("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found '");
}

// ---- SELECT -------------------------------------------------------------------------------

void TStatementParser::ParseSelect() {
  Next();  // SELECT
  if (IsKeyword("ALL")) Next();
  if (IsKeyword("DISTINCT")) {
    Q.Distinct = true;
    Next();
  }

  for (;;) {
    ParseSelectColumn();
    if (!P.TokenIs(',')) break;
    Next();
  }
  // SelectAll marks a lone "*" only. "SELECT *, City" has two fields and "t.*" has a correlation
  // name, so neither sets it.
  if (Q.SelectList.size() == 1) {
    const TResultField& only = *Q.SelectList.front();
    // COUNT(*) names the column "*" too, but reads no column of the table.
    Q.SelectAll = only.ColumnName == "*" && only.CorrelationName.empty() && !only.IsExpression &&
                  only.AggregateKind == akNone;
  }

  if (IsKeyword("INTO")) {
    // Queries nested in another have a parent, for example a union member parsed through
    // ParseNested.
    if (Q.Parent != nullptr) RaiseMessage("The INTO clause can only be used with the parent query");
    Next();
    Q.RequestLive = false;
    Q.TargetTable = ReadTableReference();
  }

  ExpectKeyword("FROM", "FROM keyword expected, instead found '");
  // The SELECT of an INSERT leaves COMMIT to the INSERT's commit clause.
  ParseTableList(kSelectReserved, nullptr, Q.IsInsertSource ? "COMMIT" : nullptr);

  // The clauses are looked for in this fixed order. In "GROUP BY a WHERE b" the WHERE is no longer
  // expected, stays unread and is refused by the check for the statement's end.
  if (IsKeyword("WHERE")) ParseWhereRule();
  ParseGroupBy();
  if (IsKeyword("HAVING")) {
    Q.HasHaving = true;
    Next();
    Q.HavingTree = ParseClause("HAVING clause", kHavingFlags, "HAVING clause is empty");
  }

  // ParseUnions sets UnionKind before it parses a member, so the member knows to stop early. In
  // "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1" the member leaves ORDER unread and the
  // first query takes it.
  const bool member = Q.UnionKind != ukNone;
  if (!member) {
    ParseOrderBy();
    ParseOptions();
  }
  if (Q.Parenthesized) ExpectChar(')', "Right parentheses expected after SELECT statement, instead found '");
  if (!member) {
    // ORDER BY and the options after the last member apply to the whole union.
    if (ParseUnions()) {
      // ParseUnions refuses a UNION after an ORDER BY, so the OrderBy list is still empty here.
      // Options may have been read before the UNION as well; a TOP given in both places takes the
      // later value.
      ParseOrderBy();
      ParseOptions();
    }
    // A sub-select ends where its enclosing expression goes on.
    if (!Q.IsInsertSource && !Q.IsSubSelect) CheckStatementEnd();
  }
}

void TStatementParser::ParseSelectColumn() {
  auto owned = std::make_unique<TResultField>(&Q);
  TResultField& field = *owned;
  // The list owns the field from here on; the reference stays good because only the pointer was
  // moved, not the field.
  Q.SelectList.push_back(std::move(owned));

  // The mark is set at the expression's first token and the text taken before the alias is read,
  // so SourceText holds the expression alone.
  P.SetMark();
  field.Expression = ParseClause("source column expression", kSelectColumnFlags, "Source column expression is empty");
  field.SourceText = P.GetMarkedText();
  const TExpToken& e = *field.Expression;
  if (e.Kind == nkColumn) {
    field.IsExpression = false;
    field.CorrelationName = e.CorrelationName;
    field.SetColumnName(e.ColumnName);
  } else if (IsAggregateFunction(e)) {
    field.AggregateKind = AggregateKindOf(e.Code);
    if (field.AggregateKind == akRunSum) Q.HasRunSum = true;
    // AVG and STDDEV need the number of values besides the values themselves, so the query notes
    // that it must count.
    if (field.AggregateKind == akAvg || field.AggregateKind == akStdDev) Q.NeedsCount = true;
    if (const TExpToken* argument = e.GetArgument(0)) {
      // Only the argument is searched, as the call itself is an aggregate: MAX(SUM(x)) is refused,
      // MAX(x) is not.
      if (TreeHasAggregate(argument)) RaiseMessage("Aggregate functions cannot be nested");
      if (argument->Kind == nkColumn) {
        // Preparation names such a column after its aggregate ("Sum Of X") unless aliased.
        field.IsExpression = false;
        field.CorrelationName = argument->CorrelationName;
        field.SetColumnName(argument->ColumnName);
        field.Alias.clear();
      } else {
        // SUM(Price) was taken above as a column with an aggregate; SUM(Price * Qty) comes here,
        // as its argument must be computed for each row first.
        field.IsExpression = true;
        Q.HasExpressions = true;
      }
    }
  } else {
    // An aggregate must be the whole select item, so "SUM(a) + 1" is refused here.
    if (TreeHasAggregate(&e)) RaiseMessage("Aggregate functions cannot be used within expressions");
    field.IsExpression = true;
    Q.HasExpressions = true;
  }

  bool aliased = false;
  if (IsKeyword("AS")) {
    Next();
    if (!P.TokenIsName()) RaiseFound("Symbol or string expected after AS keyword, instead found '");
    aliased = true;
  } else {
    // Without AS a name is an alias unless it is INTO or FROM, which carry the statement on after
    // the last item. After AS even those two are accepted.
    aliased = P.TokenIsName() && !IsKeyword("INTO") && !IsKeyword("FROM");
  }
  if (aliased) {
    std::string alias = TokenText();
    Next();
    if (P.TokenIs('.')) {
      Next();
      // Only the part after the '.' is kept: "AS t.Total" gives the alias Total.
      alias = ReadName("Symbol or string expected after table correlation name, instead found '");
    }
    field.Alias = std::move(alias);
    field.AliasGenerated = false;
  }
}

// When updated is given, the first item must name that table again and adds no new one; the items
// after it are added as usual. Null means that all items are new tables.
void TStatementParser::ParseTableList(TWords reserved, TSourceTable* updated, const char* extraReserved) {
  for (;;) {
    ParseFromItem(reserved, updated, extraReserved);
    updated = nullptr;  // only the first item names the updated table again
    if (!P.TokenIs(',')) break;
    Q.MultiTable = true;
    Next();
  }
}

void TStatementParser::ParseFromItem(TWords reserved, TSourceTable* updated, const char* extraReserved) {
  static constexpr std::string_view kFirstTableMessage =
      "The first source table specified in FROM clause must match the table being updated in the UPDATE statement";
  int openParentheses = 0;  // closed again after the joins of this item
  while (P.TokenIs('(')) {
    ++openParentheses;
    Next();
  }
  const std::string reference = ReadTableReference();
  TSourceTable* table = updated;
  std::string alias;
  if (updated != nullptr) {
    // The table is already in the query, so the reference is only compared, without its path,
    // extension or case. The alias may be left out: for a table updated as "Orders o", both
    // "orders" and "orders O" pass, while "orders x" is refused.
    if (!AnsiSameText(TableNameOfReference(reference), updated->TableName)) RaiseMessage(kFirstTableMessage);
    if (ReadCorrelationName(reserved, alias, extraReserved) && !AnsiSameText(alias, updated->CorrelationName))
      RaiseMessage(kFirstTableMessage);
  } else {
    table = Q.AddSourceTable();
    // The name comes first: it also serves as the correlation name while that is empty, and an
    // alias read next replaces it.
    table->SetTableName(reference);
    if (ReadCorrelationName(reserved, alias, extraReserved)) table->SetCorrelationName(alias);
  }
  if (IsKeyword("EXCLUSIVE")) {
    table->Exclusive = true;
    Next();
  }
  // Registered once its alias and EXCLUSIVE are known; an updated table is not registered a second
  // time.
  if (updated == nullptr) Q.RegisterSourceTable(table);
  ParseJoins(openParentheses);
}

// Reads joins until no join word follows. Each adds its table and a TJoinExpression with its kind
// and ON condition, in written order; the tree of links is not built here. openParentheses counts
// those opened before the item's first table.
void TStatementParser::ParseJoins(int& openParentheses) {
  bool joined = false;
  for (;;) {
    uint8_t kind;
    if (IsKeyword("JOIN")) {
      kind = jkInner;
    } else if (IsKeyword("INNER")) {
      Next();
      if (!IsKeyword("JOIN")) RaiseFound("JOIN keyword expected after INNER keyword, instead found '");
      kind = jkInner;
    } else if (IsKeyword("LEFT") || IsKeyword("RIGHT")) {
      const bool left = IsKeyword("LEFT");
      Next();
      if (IsKeyword("OUTER")) Next();
      if (!IsKeyword("JOIN"))
        RaiseFound(left ? "JOIN keyword expected after LEFT or OUTER keyword, instead found '"
                        : "JOIN keyword expected after RIGHT or OUTER keyword, instead found '");
      kind = left ? jkLeftOuter : jkRightOuter;
    } else if (joined && IsKeyword("FULL")) {
      // Right after a table reference FULL is a correlation name; only here is it a join.
      RaiseMessage("Full outer joins are currently not supported in SQL SELECT statements");
    } else {
      break;
    }
    Next();  // JOIN
    joined = true;
    Q.MultiTable = true;

    TSourceTable* table = Q.AddSourceTable();
    table->SetTableName(ReadTableReference());
    std::string alias;
    if (ReadCorrelationName(kJoinReserved, alias)) table->SetCorrelationName(alias);
    if (IsKeyword("EXCLUSIVE")) {
      table->Exclusive = true;
      Next();
    }
    // The table joins the query before its ON condition is parsed, so it is already registered
    // while the columns of that condition are read.
    Q.RegisterSourceTable(table);
    ExpectKeyword("ON", "ON keyword expected in JOIN clause, instead found '");
    TExpTreePtr condition = ParseClause("JOIN clause", kJoinFlags, "JOIN clause is empty");
    Q.JoinExpressions.push_back(std::make_unique<TJoinExpression>(&Q, kind, table, std::move(condition)));

    // Closes only parentheses that this item opened. In "((a JOIN b ON x) JOIN c ON y)" the count
    // goes from 2 to 1 after x and to 0 after y; a further ')' stays unread, as it belongs to an
    // enclosing sub-select or SELECT.
    while (P.TokenIs(')') && openParentheses > 0) {
      Next();
      --openParentheses;
    }
  }
  if (joined && openParentheses != 0) RaiseMessage("Mismatched join parentheses");
}

void TStatementParser::ParseWhereRule() {
  Q.HasWhere = true;
  Next();  // WHERE
  Q.WhereTree = ParseClause("WHERE clause", kWhereFlags, "WHERE clause is empty");
}

void TStatementParser::ParseGroupBy() {
  if (!IsKeyword("GROUP")) return;
  Next();
  ExpectKeyword("BY", "BY keyword expected after GROUP keyword, instead found '");
  Q.HasGroupBy = true;
  for (;;) {
    auto item = std::make_unique<TGroupByField>(&Q);
    ReadItemColumn(*this, *item, "Column name or column number expected in GROUP BY clause, instead found '");
    // Added only once it was read completely, so a parse error leaves no half-filled item in the
    // list.
    Q.GroupBy.push_back(std::move(item));
    if (!P.TokenIs(',')) break;
    Next();
  }
}

void TStatementParser::ParseOrderBy() {
  if (!IsKeyword("ORDER")) return;
  Next();
  ExpectKeyword("BY", "BY keyword expected after ORDER keyword, instead found '");
  Q.HasOrderBy = true;
  for (;;) {
    auto item = std::make_unique<TOrderByField>(&Q);
    ReadItemColumn(*this, *item, "Column name or column number expected in ORDER BY clause, instead found '");
    // ASC is only passed over, as ascending is what an item means without a word; each item has
    // its own direction.
    if (IsKeyword("ASC") || IsKeyword("ASCENDING")) {
      Next();
    } else if (IsKeyword("DESC") || IsKeyword("DESCENDING")) {
      item->Descending = true;
      Next();
    }
    Q.OrderBy.push_back(std::move(item));
    if (!P.TokenIs(',')) break;
    Next();
  }
  // Looked for once after the last item, so it applies to the whole ORDER BY and not to a single
  // column.
  if (IsKeyword("NOCASE")) {
    Q.OrderByNoCase = true;
    Next();
  }
}

// Each option may be missing, but their order is fixed: in "NOJOINOPTIMIZE TOP 5" the TOP stays
// unread and is refused at the statement's end.
void TStatementParser::ParseOptions() {
  if (IsKeyword("TOP")) {
    Next();
    // The upper bound is INT32_MAX, so the cast loses nothing; 0 is accepted.
    Q.TopCount = static_cast<int32_t>(ReadInteger("Integer value expected after TOP keyword, instead found '", 0, INT32_MAX));
  }
  if (IsKeyword("LOCALE")) ParseLocale();
  if (IsKeyword("ENCRYPTED")) ParseEncryption();
  if (IsKeyword("NOJOINOPTIMIZE")) {
    Q.NoJoinOptimize = true;
    Next();
  }
}

void TStatementParser::ParseLocale() {
  Next();  // LOCALE
  const TDataEngine* engine = DataEngine();
  if (IsKeyword("CODE")) {
    Next();
    uint64_t id = 0;
    // The range is tested before the cast, which would turn 4294967296 into 0. Without an engine
    // there is nothing to check a locale against, so both forms are refused.
    if (!P.TokenIs(ttInteger) || !DigitsValue(TokenText(), id) || id > UINT32_MAX || engine == nullptr ||
        !engine->IsValidLocaleID(static_cast<uint32_t>(id)))
      RaiseMessage("Invalid locale code '" + TokenText() + "'" + " specified after CODE keyword");
    Q.LocaleID = static_cast<uint32_t>(id);
  } else {
    const std::string name = TokenText();
    if (!P.TokenIsName() || engine == nullptr || !engine->LocaleNameExists(name))
      RaiseMessage("Invalid locale constant '" + name + "'" + " specified after LOCALE keyword");
    Q.LocaleID = engine->GetLocaleID(name);
  }
  Next();
  // Records that the clause was written, which LocaleID alone would not show when it names the
  // locale already in use.
  Q.LocaleGiven = true;
}

void TStatementParser::ParseEncryption() {
  Next();  // ENCRYPTED
  ExpectKeyword("WITH", "WITH keyword expected after ENCRYPTED keyword, instead found '");
  if (!P.TokenIsString()) RaiseFound("String constant expected after ENCRYPTED WITH keywords, instead found '");
  Q.Password = TokenText();
  // An empty password leaves the result unencrypted, yet EncryptionGiven still records that the
  // clause was there.
  Q.Encrypted = !Q.Password.empty();
  Q.EncryptionGiven = true;
  Next();
}

// Members do not look for UNION themselves, so a chain becomes a flat list below the first query.
// "a UNION b UNION ALL c" gives a two members, b with ukUnion and c with ukUnionAll. The result
// tells ParseSelect whether to read a closing ORDER BY and options.
bool TStatementParser::ParseUnions() {
  bool any = false;
  while (IsKeyword("UNION")) {
    if (Q.HasOrderBy) RaiseMessage("You cannot use an ORDER BY clause within a query involved in a UNION");
    TDataQuery* member = Q.AddUnionQuery(std::make_unique<TDataQuery>(*Q.Owner));
    member->RequestLive = true;
    Next();
    if (IsKeyword("ALL")) {
      member->UnionKind = ukUnionAll;
      Next();
    } else {
      member->UnionKind = ukUnion;
    }
    // A member is a SELECT; any other statement after UNION is refused here.
    if (!IsKeyword("SELECT") && !P.TokenIs('(')) RaiseFound("SELECT keyword expected, instead found '");
    ParseNested(*member);
    any = true;
  }
  return any;
}
