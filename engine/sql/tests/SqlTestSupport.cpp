/*
 * Turns parsed statements into plain text, so that a test can compare a whole model as one string.
 * ParseModel parses through ParsedStatement, writes the query with ModelText and converts the text
 * to UTF-8. ModelText starts with the statement kind and its flags, adds labelled lines for the
 * parts that are set, and calls TreeText for expressions and itself for nested queries. ParseError
 * takes the failing path and returns the error's detail text. The environment registered here
 * creates the engine before the tests run and frees it after them.
 */
#include "engine/sql/tests/SqlTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ExpToken.h"
#include "engine/sql/JoinExpression.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "platform/text/Cp932.h"

namespace {

// Every test of this library runs with the engine object: nodes come from its pool and the
// locale list is its own.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { CreateDataEngine(); }
  void TearDown() override { FreeDataEngine(); }
};

// Registered while statics are initialized, before the tests are run. Googletest takes ownership
// of the object and deletes it, so nothing here may. The variable exists only to make the call
// happen.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// The order of the checks decides the text. A node written as ? is caught first, whatever its
// type. Strings get quotes, so the string 'NULL' can be told from the constant NULL.
std::string ConstantText(const TExpToken& n) {
  if (n.Text == "?") return "?";
  if (n.DataType == dtString) return "'" + std::string(n.StringValue()) + "'";
  if (n.IsNull) return "NULL";
  if (n.DataType == dtBoolean) return n.WordValue() ? "true" : "false";
  return n.Text;
}

const char* AggregateName(uint8_t kind) {
  switch (kind) {
    case akSum: return "SUM";
    case akRunSum: return "RUNSUM";
    case akMin: return "MIN";
    case akMax: return "MAX";
    case akAvg: return "AVG";
    case akStdDev: return "STDDEV";
    case akCount: return "COUNT";
    // Other kinds give an empty name; ResultText does not ask for akNone.
    default: return "";
  }
}

std::string Qualified(const std::string& correlation, const std::string& column) {
  return correlation.empty() ? column : correlation + "." + column;
}

std::string TypeText(const TExpToken& n) {
  const int32_t size = n.ValueSize();
  switch (n.DataType) {
    case dtString:
      // A GUID has the string type as well, so its subtype is tested before the character types.
      // For those the size counts one byte more than the declared length: a size of 21 shows as
      // VARCHAR(20).
      if (n.SubType == stGuid) return "GUID";
      return std::string(n.SubType == stFixedChar ? "CHAR(" : n.SubType == stWideString ? "WIDECHAR(" : "VARCHAR(") +
             std::to_string(size - 1) + ")";
    case dtInteger:
      return n.SubType == stAutoInc ? "AUTOINC" : "INTEGER";
    case dtBoolean: return "BOOLEAN";
    case dtDate: return "DATE";
    case dtTime: return "TIME";
    case dtTimeStamp: return "TIMESTAMP";
    case dtSmallInt: return "SMALLINT";
    case dtWord: return "WORD";
    case dtLargeInt: return "LARGEINT";
    case dtFloat: return n.SubType == stMoney ? "MONEY" : "FLOAT";
    case dtBCD: return "DECIMAL(" + std::to_string(n.TypeExtra) + ")";
    case dtBytes: return "BYTES(" + std::to_string(size) + ")";
    case dtVarBytes: return "VARBYTES(" + std::to_string(size) + ")";
    case dtBlob: return n.SubType == stMemo ? "MEMO" : n.SubType == stGraphic ? "GRAPHIC" : "BLOB";
    // The empty text tells FieldText to write the column name alone.
    case dtUnknown: return "";
    default: return "type" + std::to_string(n.DataType);
  }
}

// The members of a character set, each as its decimal byte value.
std::string CharSetText(const TCharSet& set) {
  std::string s;
  // The counter is wider than a byte on purpose: an unsigned char would wrap from 255 to 0 and the
  // loop would not end.
  for (unsigned c = 0; c < 256; ++c) {
    if (!CharInSet(set, static_cast<unsigned char>(c))) continue;
    if (!s.empty()) s += ' ';
    s += std::to_string(c);
  }
  return s;
}

// The newline comes before the line, not after it, so the first line needs no special case and the
// model does not end in a newline.
void Line(std::string& out, const std::string& label, const std::string& text) {
  out += '\n';
  out += label;
  out += ": ";
  out += text;
}

// The separator depends on whether there is text already, not on the position in the list: items
// "", "a" and "b" give "a, b".
template <typename T, typename F>
std::string Joined(const std::vector<T>& list, F item, const char* separator = ", ") {
  std::string s;
  for (const T& element : list) {
    if (!s.empty()) s += separator;
    s += item(element);
  }
  return s;
}

std::string TableText(const TSourceTable& t) {
  std::string s = t.DatabaseName.empty() ? t.TableName : t.DatabaseName + "\\" + t.TableName;
  // The alias shows only where it differs from the table name: Sales\Items AS i, but Sales\Items
  // when both are Items.
  if (t.CorrelationName != t.TableName) s += " AS " + t.CorrelationName;
  if (t.Exclusive) s += " EXCLUSIVE";
  return s;
}

// A column item as [AGG(]t.c[)], a computed one as {text as written} with its aggregate kind.
std::string ResultText(const TResultField& f) {
  std::string s;
  if (f.IsExpression) {
    s = "{" + f.SourceText + "}";
    // The aggregate follows an expression but wraps a plain column: with akSum, A+1 gives {A+1}
    // SUM and t.A gives SUM(t.A).
    if (f.AggregateKind != akNone) s += std::string(" ") + AggregateName(f.AggregateKind);
  } else {
    s = Qualified(f.CorrelationName, f.ColumnName);
    if (f.AggregateKind != akNone) s = std::string(AggregateName(f.AggregateKind)) + "(" + s + ")";
  }
  // An alias marked as generated is left out, so expected texts need not know how such names are
  // made.
  if (!f.AliasGenerated) s += " AS " + f.Alias;
  return s;
}

std::string IndexText(const TCreateIndex& x) {
  // The words come in a fixed order, each with its own trailing blank: a unique index ByName on K
  // and V descending, compression 0, gives ByName UNIQUE (K, V DESC) COMPRESS 0.
  std::string s;
  if (!x.Name.empty()) s += x.Name + " ";
  if (x.AddIndex) s += "ADD ";
  if (x.RedefineIndex) s += "REDEFINE ";
  if (x.DropIndex) s += "DROP ";
  if (x.Unique) s += "UNIQUE ";
  if (x.NoCase) s += "NOCASE ";
  s += "(" + Joined(x.Columns, [](const TCreateIndex::TColumn& c) {
         return c.Node->ColumnName + (c.Descending ? " DESC" : "");
       }) + ")";
  // Written even when it is 0, unlike a field's compression, which shows only when it was given.
  s += " COMPRESS " + std::to_string(x.Compression);
  return s;
}

std::string FieldText(const TCreateField& f) {
  std::string s;
  if (f.AddColumn) s += "ADD ";
  if (f.RedefineColumn) s += "REDEFINE ";
  if (f.DropColumn) s += "DROP ";
  if (f.IfExists) s += "IF EXISTS ";
  if (f.IfNotExists) s += "IF NOT EXISTS ";
  // Definition can hold several nodes, joined by an arrow: A without a type and then B as an
  // integer give A -> B INTEGER.
  s += Joined(f.Definition, [](const TExpTreePtr& d) {
    const std::string type = TypeText(*d);
    return type.empty() ? d->ColumnName : d->ColumnName + " " + type;
  }, " -> ");
  if (f.Position != 0) s += " AT " + std::to_string(f.Position);
  if (f.DescriptionGiven) s += " DESCRIPTION " + f.Description;
  // Three states: nothing when the statement did not say, otherwise NOT NULL or NULLABLE.
  if (f.RequiredGiven) s += f.Required ? " NOT NULL" : " NULLABLE";
  if (f.DefaultGiven) s += " DEFAULT " + f.DefaultValue;
  if (f.MinGiven) s += " MIN " + f.MinValue;
  if (f.MaxGiven) s += " MAX " + f.MaxValue;
  if (f.CharCaseGiven) s += " CHARCASE " + std::to_string(f.CharCase);
  if (f.CompressionGiven) s += " COMPRESS " + std::to_string(f.Compression);
  return s;
}

}  // namespace

// Works by recursion and puts parentheses around each binary node, so the text shows how the
// operators were grouped: a sum whose right operand is a product reads (a + (b * c)). A null
// pointer gives nil, so an absent operand or condition can be seen in the text.
std::string TreeText(const TExpToken* node) {
  if (node == nullptr) return "nil";
  const TExpToken& n = *node;
  switch (n.Kind) {
    case nkUnary:
      return n.Text + "(" + TreeText(n.Left) + ")";
    case nkBinary:
      return "(" + TreeText(n.Left) + " " + n.Text + " " + TreeText(n.Right) + ")";
    case nkColumn:
      return Qualified(n.CorrelationName, n.ColumnName);
    case nkConstant:
      return ConstantText(n);
    case nkSubSelect:
      // Only a marker; ModelText writes the queries in SubQueries on lines of their own.
      return "SUBSELECT";
    case nkFunction:
    case nkPredicate: {
      std::string s = n.Text + "(";
      for (size_t i = 0; i < n.Arguments.size(); ++i) {
        if (i > 0) s += ", ";
        s += TreeText(n.Arguments[i]);
      }
      return s + ")";
    }
    default:
      return "kind" + std::to_string(n.Kind);
  }
}

std::string ModelText(const TDataQuery& q) {
  std::string s = StatementKindName(q.StatementKind);
  // Adds a flag's name only when it is on. The calls below fix the order of the names, and the
  // expected texts depend on that order; a new flag changes only the models that have it on.
  const auto flag = [&s](bool on, const char* name) {
    if (!on) return;
    s += ' ';
    s += name;
  };
  flag(q.RequestLive, "live");
  flag(q.Parenthesized, "parenthesized");
  flag(q.IsSubSelect, "subselect");
  flag(q.IsInsertSource, "insertsource");
  flag(q.UnionKind == ukUnion, "union");
  flag(q.UnionKind == ukUnionAll, "unionall");
  flag(q.Distinct, "distinct");
  flag(q.SelectAll, "selectall");
  flag(q.MultiTable, "multitable");
  flag(q.HasExpressions, "expressions");
  flag(q.NeedsCount, "needscount");
  flag(q.HasRunSum, "runsum");
  flag(q.NoJoinOptimize, "nojoinoptimize");
  flag(q.IfExists, "ifexists");
  flag(q.IfNotExists, "ifnotexists");

  flag(q.Exclusive, "exclusive");
  flag(q.ForceIndexRebuild, "forceindexrebuild");
  flag(q.NoBackup, "nobackup");
  flag(q.WithHeaders, "withheaders");

  if (!q.TargetTable.empty()) Line(s, "target", q.TargetTable);
  if (!q.NewTableName.empty()) Line(s, "newname", q.NewTableName);
  if (!q.IndexName.empty()) Line(s, "indexname", q.IndexName);
  if (!q.FileName.empty()) Line(s, "file", q.FileName);
  // Shown only when it is not the comma, and as a byte value, so that a tab reads 9 instead of
  // being invisible. The cast keeps bytes above 127 from coming out negative.
  if (q.Delimiter != ',') Line(s, "delimiter", std::to_string(static_cast<unsigned char>(q.Delimiter)));
  if (!q.Columns.empty()) Line(s, "columnlist", Joined(q.Columns, [](const std::string& c) { return c; }));
  if (q.DateFormat != "yyyy-mm-dd") Line(s, "date", q.DateFormat);
  if (q.TimeFormat != "hh:mm:ss.zzz ampm") Line(s, "time", q.TimeFormat);
  if (q.DecimalSeparator != '.') Line(s, "decimal", std::string(1, q.DecimalSeparator));
  if (!q.SelectList.empty()) Line(s, "select", Joined(q.SelectList, [](const auto& f) { return ResultText(*f); }, " | "));
  if (!q.SourceTables.empty())
    Line(s, "from", Joined(q.SourceTables, [](const auto& t) { return TableText(*t); }));
  for (const auto& j : q.JoinExpressions) {
    // A kind that is neither inner nor left outer shows as RIGHT.
    const char* kind = j->Kind == jkInner ? "INNER" : j->Kind == jkLeftOuter ? "LEFT" : "RIGHT";
    Line(s, "join", std::string(kind) + " " + j->JoinedTable->CorrelationName + " ON " + TreeText(j->Condition.get()));
  }
  if (!q.UpdateFields.empty())
    Line(s, "columns", Joined(q.UpdateFields, [](const auto& f) { return f->ColumnName; }));
  if (!q.UpdateValues.empty())
    Line(s, "values", Joined(q.UpdateValues, [](const auto& v) { return TreeText(v->Expression.get()); }));
  // The flag decides, not the tree: a clause that is flagged but has no tree still gets its line,
  // with nil.
  if (q.HasWhere) Line(s, "where", TreeText(q.WhereTree.get()));
  if (q.HasGroupBy)
    Line(s, "group", Joined(q.GroupBy, [](const auto& g) {
           // An item given by number shows as #2, one given by name as t.K.
           return g->NumberGiven ? "#" + std::to_string(g->ColumnNumber) : Qualified(g->CorrelationName, g->ColumnName);
         }));
  if (q.HasHaving) Line(s, "having", TreeText(q.HavingTree.get()));
  // DESC belongs to one item, NOCASE to the whole list, so the latter follows the last item: K, V
  // DESC NOCASE.
  if (q.HasOrderBy)
    Line(s, "order", Joined(q.OrderBy, [](const auto& o) {
           std::string item =
               o->NumberGiven ? "#" + std::to_string(o->ColumnNumber) : Qualified(o->CorrelationName, o->ColumnName);
           return o->Descending ? item + " DESC" : item;
         }) + (q.OrderByNoCase ? " NOCASE" : ""));
  for (const auto& f : q.CreateFields) Line(s, "field", FieldText(*f));
  for (const auto& x : q.CreateIndexes) Line(s, "index", IndexText(*x));
  if (q.TextIndex) Line(s, "textindex", IndexText(*q.TextIndex));
  // Each word has its own brackets, so no separator is needed: [a][the]. A list given as empty
  // still gets its line, which tells it from one not given.
  if (q.StopWordsGiven) Line(s, "stopwords", Joined(q.StopWords, [](const std::string& w) { return "[" + w + "]"; }, ""));
  if (q.SpaceChars != TCharSet{}) Line(s, "spacechars", CharSetText(q.SpaceChars));
  if (q.IncludeChars != TCharSet{}) Line(s, "includechars", CharSetText(q.IncludeChars));
  if (q.DescriptionGiven) Line(s, "description", q.Description);
  if (q.IndexPageSizeGiven) Line(s, "indexpagesize", std::to_string(q.IndexPageSize));
  if (q.BlobBlockSizeGiven) Line(s, "blobblocksize", std::to_string(q.BlobBlockSize));
  // One given half is enough to show both; the other appears with the value it holds.
  if (q.UserMajorGiven || q.UserMinorGiven)
    Line(s, "version", std::to_string(q.UserMajorVersion) + "." + std::to_string(q.UserMinorVersion));
  if (q.LastAutoInc != -1) Line(s, "lastautoinc", std::to_string(q.LastAutoInc));
  // -1 means that no count was given, so a count of 0 still shows as top: 0.
  if (q.TopCount != -1) Line(s, "top", std::to_string(q.TopCount));
  if (q.LocaleGiven) Line(s, "locale", std::to_string(q.LocaleID));
  if (q.EncryptionGiven) Line(s, "password", q.Password + (q.Encrypted ? " (encrypted)" : ""));
  // A dash takes the place of the interval when only the flush is set: "- FLUSH" as against "100
  // FLUSH" or "100".
  if (q.CommitIntervalGiven || q.CommitFlush)
    Line(s, "commit", (q.CommitIntervalGiven ? std::to_string(q.CommitInterval) : std::string("-")) +
                          (q.CommitFlush ? " FLUSH" : ""));
  // Nested queries last, so that their lines follow one another.
  for (const auto& u : q.UnionQueries) Line(s, "union", ModelText(*u));
  for (const auto& sub : q.SubQueries) Line(s, "subquery", ModelText(*sub));
  return s;
}

// Text that cannot be converted fails the test and gives an empty string, so the caller goes on
// without touching an empty optional.
std::string Cp932(std::string_view utf8) {
  const std::optional<std::string> converted = mbcs::Utf8ToCp932(utf8);
  EXPECT_TRUE(converted.has_value()) << utf8;
  return converted.value_or(std::string());
}

std::string Utf8(std::string_view cp932) {
  const std::optional<std::string> converted = mbcs::Cp932ToUtf8(cp932);
  EXPECT_TRUE(converted.has_value());
  return converted.value_or(std::string());
}

// A parse error is recorded with its detail text and the SQL, and the statement is returned all
// the same, so the caller gets an object in both cases.
std::unique_ptr<TQueryStatement> ParsedStatement(const std::string& sql) {
  auto statement = std::make_unique<TQueryStatement>();
  try {
    statement->ParseSQL(sql);
  } catch (const EVARURUEngineError& e) {
    ADD_FAILURE() << "parsing raised: " << e.Context[6] << "\n  for: " << sql;
  }
  return statement;
}

std::string ParseModel(const std::string& sql) {
  const std::unique_ptr<TQueryStatement> statement = ParsedStatement(sql);
  // The conversion comes last and covers the whole text, because the names inside the model are in
  // code page 932.
  return Utf8(ModelText(*statement->Query));
}

// Returns a copy of the error, which outlives the handler. If f raises nothing, the test is marked
// as failed and an error made from an empty context is returned, so that the caller's own checks
// still run. Exceptions of other types pass through.
EVARURUEngineError CatchEngineError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVARURUEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error was raised";
  return EVARURUEngineError(TEngineErrorContext{});
}

std::string ParseError(const std::string& sql) {
  TQueryStatement statement;
  const EVARURUEngineError e = CatchEngineError([&] { statement.ParseSQL(sql); });
  EXPECT_EQ(e.ErrorCode, VARURU_SQLPARSE) << sql;
  // A failed parse must leave no parameters in the statement, whatever stood in the text before
  // the error.
  EXPECT_EQ(statement.Params.size(), 0u) << sql;
  return e.Context[6];
}
