/*
 * Fills a TDataQuery from the text of INSERT, UPDATE and DELETE; running the change happens
 * elsewhere. Target columns go to UpdateFields and values to UpdateValues. UPDATE appends one
 * entry to each list per assignment, so equal positions belong together, while INSERT reads all
 * its columns before its values and compares no counts here. The optional clauses at the end are
 * read in a fixed order before CheckStatementEnd.
 */
#include "engine/sql/DmlGrammar.h"

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/ParsedStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/StatementParser.h"

namespace {

// Words that must not be taken for a correlation name: in INSERT INTO t VALUES (1) the word after
// t would otherwise become its alias.
constexpr const char* kInsertReserved[] = {"EXCLUSIVE", "VALUES", "SELECT"};
constexpr const char* kUpdateReserved[] = {"EXCLUSIVE", "SET"};
constexpr const char* kChangeListReserved[] = {"EXCLUSIVE", "LEFT",   "RIGHT", "INNER",
                                               "JOIN",      "WHERE", "COMMIT", "NOJOINOPTIMIZE"};

// The changed table, source table 1, with its correlation name and EXCLUSIVE.
TSourceTable* ParseChangedTable(TStatementParser& s, TStatementParser::TWords reserved) {
  // The query owns the new table; the returned pointer lets ParseUpdate pass it on to its FROM
  // list.
  TSourceTable* table = s.Q.AddSourceTable();
  table->SetTableName(s.ReadTableReference());
  std::string alias;
  if (s.ReadCorrelationName(reserved, alias)) table->SetCorrelationName(alias);
  if (s.IsKeyword("EXCLUSIVE")) {
    table->Exclusive = true;
    s.Next();
  }
  return table;
}

// A target column: a plain column without a correlation name. level is the expression
// parser's full expression for INSERT and its primary for UPDATE.
void ParseTargetColumn(TStatementParser& s, TExpToken* (TExpressionParser::*level)(uint32_t)) {
  // The field joins UpdateFields only after the column check, so a refused target is not added.
  auto field = std::make_unique<TUpdateField>(&s.Q);
  s.P.SetMark();
  field->Expression = s.ParseClause("table column", 0, "Table column name is empty", level);
  field->SourceText = s.P.GetMarkedText();
  s.CheckPlainColumn(*field->Expression);
  field->ColumnName = field->Expression->ColumnName;
  s.Q.UpdateFields.push_back(std::move(field));
}

// The one target "*": every column of the table in field order.
void AddAllColumnsTarget(TDataQuery& q) {
  auto field = std::make_unique<TUpdateField>(&q);
  // The node is built by hand because no column token was read; TExpTreePtr owns it until it is
  // moved into the field.
  TExpTreePtr node(NewExpToken());
  node->Kind = nkColumn;
  node->Text = "*";
  node->ColumnName = "*";
  field->ColumnName = "*";
  field->SourceText = "*";
  field->Expression = std::move(node);
  q.UpdateFields.push_back(std::move(field));
}

// Appends one value with its source text. In UPDATE it must run right after ParseTargetColumn to
// keep the two lists in step.
void ParseValue(TStatementParser& s) {
  auto value = std::make_unique<TUpdateValue>(&s.Q);
  s.P.SetMark();
  value->Expression = s.ParseClause("value expression", kValueFlags, "Value expression is empty");
  value->SourceText = s.P.GetMarkedText();
  s.Q.UpdateValues.push_back(std::move(value));
}

// COMMIT INTERVAL 500 FLUSH sets the interval, its flag and CommitFlush; COMMIT FLUSH sets only
// the last. COMMIT alone raises, and FLUSH cannot come before INTERVAL.
void ParseCommitClause(TStatementParser& s) {
  if (!s.IsKeyword("COMMIT")) return;
  s.Next();
  if (s.IsKeyword("INTERVAL")) {
    s.Next();
    s.Q.CommitInterval =
        static_cast<int32_t>(s.ReadInteger("Integer value expected after INTERVAL keyword, instead found '", 0, INT32_MAX));
    s.Q.CommitIntervalGiven = true;
  } else if (!s.IsKeyword("FLUSH")) {
    s.RaiseFound("INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '");
  }
  if (s.IsKeyword("FLUSH")) {
    s.Q.CommitFlush = true;
    s.Next();
  }
}

void ParseNoJoinOptimize(TStatementParser& s) {
  if (!s.IsKeyword("NOJOINOPTIMIZE")) return;
  s.Q.NoJoinOptimize = true;
  s.Next();
}

}  // namespace

// Without a column list, or when a parenthesis opens a SELECT, the single target "*" stands for
// the whole table. The source is either one VALUES list or a nested query.
void ParseInsert(TStatementParser& s) {
  TDataQuery& q = s.Q;
  q.RequestLive = true;
  s.Next();  // INSERT
  s.ExpectKeyword("INTO", "INTO keyword expected, instead found '");
  ParseChangedTable(s, kInsertReserved);

  // "(" right before SELECT opens the source, not a column list; the SELECT then reads its
  // own closing ")".
  bool parenthesizedSelect = false;
  if (s.P.TokenIs('(')) {
    s.Next();
    if (s.IsKeyword("SELECT")) {
      parenthesizedSelect = true;
      AddAllColumnsTarget(q);
    } else {
      for (;;) {
        ParseTargetColumn(s, &TExpressionParser::ParseExpression);
        if (!s.P.TokenIs(',')) break;
        s.Next();
      }
      s.ExpectChar(')', "Right parentheses expected after list of table columns, instead found '");
    }
  } else {
    AddAllColumnsTarget(q);
  }

  if (!parenthesizedSelect && s.IsKeyword("VALUES")) {
    s.Next();
    s.ExpectChar('(', "Left parentheses expected after VALUES keyword, instead found '");
    for (;;) {
      ParseValue(s);
      if (!s.P.TokenIs(',')) break;
      s.Next();
    }
    s.ExpectChar(')', "Right parentheses expected after list of values, instead found '");
  } else if (s.IsKeyword("SELECT")) {
    // The query keeps the new object and hands back a plain pointer. The members are set before
    // ParseNested, which needs Parenthesized to know that a closing parenthesis is its own.
    TDataQuery* source = q.AddSubQuery(std::make_unique<TDataQuery>(*q.Owner));
    source->RequestLive = true;
    source->IsInsertSource = true;
    source->Parenthesized = parenthesizedSelect;
    s.ParseNested(*source);
  } else {
    s.RaiseFound("VALUES or SELECT  keyword expected, instead found '");
  }

  ParseCommitClause(s);
  s.CheckStatementEnd();
}

void ParseUpdate(TStatementParser& s) {
  TDataQuery& q = s.Q;
  q.RequestLive = true;
  s.Next();  // UPDATE
  while (s.P.TokenIs('(')) s.Next();
  TSourceTable* updated = ParseChangedTable(s, kUpdateReserved);

  s.ExpectKeyword("SET", "SET keyword expected, instead found '");
  for (;;) {
    // Only a primary is read, because a full expression would take a = 1 as a comparison and
    // swallow the assignment operator expected next.
    ParseTargetColumn(s, &TExpressionParser::ParsePrimary);
    s.ExpectChar('=', "Assignment (=) operator expected after column name, instead found '");
    ParseValue(s);
    if (!s.P.TokenIs(',')) break;
    s.Next();
  }

  if (s.IsKeyword("FROM")) {
    s.Next();
    // The list receives the table already added above. DELETE has added none when it calls this,
    // so it passes only the reserved words.
    s.ParseTableList(kChangeListReserved, updated);
  }
  if (s.IsKeyword("WHERE")) s.ParseWhereRule();
  ParseCommitClause(s);
  ParseNoJoinOptimize(s);
  s.CheckStatementEnd();
}

// Has no target list: the tables come straight from the FROM list. WHERE, COMMIT and
// NOJOINOPTIMIZE follow in the same order as in UPDATE.
void ParseDelete(TStatementParser& s) {
  s.Q.RequestLive = true;
  s.Next();  // DELETE
  s.ExpectKeyword("FROM", "FROM keyword expected, instead found '");
  s.ParseTableList(kChangeListReserved);
  if (s.IsKeyword("WHERE")) s.ParseWhereRule();
  ParseCommitClause(s);
  ParseNoJoinOptimize(s);
  s.CheckStatementEnd();
}
