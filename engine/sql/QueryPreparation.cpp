/*
 * Prepares a parsed statement for execution: opens its tables, resolves and types its columns,
 * checks its clauses and, for a SELECT, chooses between a live cursor and a result table.
 * PrepareQuery is the entry point; it prepares sub-queries and UNION members first, then branches
 * on the statement kind. A SELECT's columns are prepared before its other clauses, because the
 * UNION, ORDER BY, GROUP BY and live checks read the types, aliases and source fields stored on
 * them. Outer columns met while checking a sub-select's WHERE are recorded on the query and then
 * turned into constants. The results stay on the TDataQuery, where the run finds them.
 */
#include "engine/sql/QueryPreparation.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/expr/ValueConversion.h"
#include "engine/sql/JoinPlanning.h"
#include "engine/sql/QueryExecution.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/ResultTable.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"

namespace {

// Limits the select list after its stars are expanded, as well as ORDER BY, GROUP BY and DISTINCT.
// A live result with its own field map has the lower limit of 1023.
constexpr size_t kMaxColumns = 1024;
// Result column names are cut to this length, including the suffix that makes a repeated name
// unique.
constexpr size_t kMaxNameLength = 60;

// Compares under locale 0 rather than the query's LocaleID, so whether two names match does not
// depend on the query's locale.
bool SameName(std::string_view a, std::string_view b) { return LocaleCompare(0, a, b, true) == 0; }

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// The context keeps the resolver's pointer, so the resolver must outlive it; the callers here hold
// both on the stack. Without a source table the database and table names stay unset.
TCheckContext CheckContextOf(TDataQuery& q, TColumnResolver* resolver, const std::string& place) {
  TCheckContext context;
  context.ErrorCode = VARURU_SQLPARSE;
  context.Place = place;
  context.Resolver = resolver;
  if (TSourceTable* first = q.GetFirstSourceTable()) {
    context.DatabaseName = first->DatabaseName;
    context.TableName = first->TableName;
  }
  return context;
}

// The outer columns a sub-select's WHERE reads become constants of the sub-select, so that
// its planning sees only its own tables; each run gives them the outer row's values. A probe
// bound to the outer column reads those values.
void MakeOuterConstants(TDataQuery& q) {
  // Safe to call again after a re-check: a reference that already has a probe was converted
  // earlier, or belongs to a query in between and has no node to convert.
  for (TOuterReference& r : q.OuterReferences) {
    if (r.Probe || r.Node == nullptr) continue;
    r.Probe.reset(NewExpToken());
    // The copy has to be taken while the node is still a column; after the lines below the probe
    // would be a constant too and could no longer read the outer row.
    r.Probe->Assign(*r.Node);
    // The probe stands alone: it must not share children with the node in the condition tree.
    r.Probe->Left = r.Probe->Right = nullptr;
    r.Probe->Arguments.clear();
    r.Node->Kind = nkConstant;
    r.Node->SourceTable = nullptr;
    // Null until a run supplies the outer row's value. The data type stays as resolved, so
    // planning still sees a typed constant.
    r.Node->IsNull = true;
  }
}

// ---- Source tables --------------------------------------------------------------------------

void OpenSourceTables(TDataQuery& q) {
  // Numbers the tables from 1 and refuses duplicate correlation names before any table is opened.
  // May run twice for one query: PrepareQuery calls it ahead of sub-selects, and PrepareSelect or
  // PrepareDataChange calls it again.
  for (size_t i = 0; i < q.SourceTables.size(); ++i) {
    TSourceTable& t = *q.SourceTables[i];
    t.Number = static_cast<uint16_t>(i + 1);
    for (size_t k = 0; k < i; ++k)
      if (SameName(q.SourceTables[k]->CorrelationName, t.CorrelationName))
        RaiseSqlError("Duplicate table correlation name " + Quoted(t.CorrelationName) + " found in source tables");
  }
  for (auto& t : q.SourceTables) t->Open(q.RequestLive);
  // A query without a locale of its own takes that of its first table, which is known only once
  // the cursor is open.
  if (!q.LocaleGiven && !q.SourceTables.empty()) q.LocaleID = q.SourceTables.front()->Cursor->GetLocaleID();
}

// The node is unresolved: its source table and field number are filled in when a resolver's
// ResolveColumn handles it.
TExpTreePtr NewColumnNode(const std::string& name, const std::string& correlation) {
  TExpToken* node = NewExpToken();
  node->Kind = nkColumn;
  node->Text = name;
  node->ColumnName = name;
  node->CorrelationName = correlation;
  return TExpTreePtr(node);
}

// ---- Result columns -------------------------------------------------------------------------

bool IsStarItem(const TResultField& f) {
  // An aggregate over * is not a star item; COUNT(*) stays a single column.
  return !f.IsExpression && f.AggregateKind == akNone && f.ColumnName == "*";
}

// Rebuilds the select list in its written order. With a table t of fields x and y, the list "a,
// t.*" becomes a, x, y. Items without a star are moved over unchanged.
void ExpandStars(TDataQuery& q) {
  std::vector<std::unique_ptr<TResultField>> list;
  for (auto& f : q.SelectList) {
    if (!IsStarItem(*f)) {
      list.push_back(std::move(f));
      continue;
    }
    // One written alias cannot name the several columns a star stands for.
    if (!f->AliasGenerated)
      RaiseSqlError("Invalid use of column correlation name " + Quoted(f->Alias) + " for " + Quoted(f->SourceText) +
                    " specified in source columns");
    std::vector<TSourceTable*> tables;
    // A bare star takes every source table in order, a qualified one just the table it names.
    if (f->CorrelationName.empty()) {
      for (auto& t : q.SourceTables) tables.push_back(t.get());
    } else if (TSourceTable* t = FindSourceTable(q, f->CorrelationName)) {
      tables.push_back(t);
    } else {
      RaiseSqlError("Invalid column name '*' or table correlation name " + Quoted(f->CorrelationName) +
                    " specified in source columns");
    }
    for (TSourceTable* t : tables) {
      for (uint16_t n = 1; n <= t->Cursor->GetFieldCount(); ++n) {
        const TFieldDefinition& def = t->Cursor->GetCursorFieldDefinition(n);
        if (def.Computed) continue;
        auto item = std::make_unique<TResultField>(&q);
        // The correlation name ties the column to this table, even when another source table has a
        // field of the same name.
        item->Expression = NewColumnNode(def.Name, t->CorrelationName);
        item->CorrelationName = t->CorrelationName;
        item->SetColumnName(def.Name);
        item->SourceText = def.Name;
        list.push_back(std::move(item));
      }
    }
  }
  q.SelectList = std::move(list);
}

std::string AggregatePrefix(uint8_t kind) {
  switch (kind) {
    case akSum: return "Sum Of ";
    case akRunSum: return "Running Sum Of ";
    case akMin: return "Min Of ";
    case akMax: return "Max Of ";
    case akAvg: return "Average Of ";
    case akStdDev: return "StdDev Of ";
    case akCount: return "Count Of ";
    default: return {};
  }
}

// Gives each result column a unique alias. Two columns called Name become Name and Name_1, a third
// Name_2. A column called RecordID becomes RecordID_1, because the record's own two names count as
// taken.
void NameResultColumns(TDataQuery& q) {
  std::vector<std::string> names;
  for (auto& f : q.SelectList) {
    std::string name;
    if (!f->AliasGenerated) {
      // The uncut alias is kept so that FindResultColumn can still match an ORDER BY or GROUP BY
      // item that spells it in full.
      f->WrittenAlias = f->Alias;
      name = CopyLeft(f->Alias, kMaxNameLength);
    } else if (f->AggregateKind != akNone) {
      name = AggregatePrefix(f->AggregateKind) + (f->IsExpression ? std::string("Expr") : f->ColumnName);
    } else if (!f->IsExpression) {
      name = f->ColumnName;
    } else {
      name = "Expression";
    }
    name = CopyLeft(name, kMaxNameLength);
    auto taken = [&](const std::string& candidate) {
      if (SameName(candidate, "RecordID") || SameName(candidate, "RecordHash")) return true;
      return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, candidate); });
    };
    if (taken(name)) {
      for (uint32_t n = 1;; ++n) {
        const std::string suffix = "_" + std::to_string(n);
        // The name is shortened to make room for the suffix: 60 characters with "_1" keep their
        // first 58, so the result still fits the limit.
        const std::string candidate = CopyLeft(name, kMaxNameLength - std::min(kMaxNameLength, suffix.size())) + suffix;
        if (!taken(candidate)) {
          name = candidate;
          break;
        }
      }
    }
    f->Alias = name;
    names.push_back(name);
  }
}

// Records what goes into the column and what comes out of it. They differ for an aggregate, where
// input is its argument; a plain column or expression passes the same node for both.
void TypeResultColumn(TResultField& f, const TExpToken& input, const TExpToken& result) {
  f.InputType = input.DataType;
  f.InputSubType = input.SubType;
  // Clamped before narrowing to 16 bits, so a very large size becomes 513 instead of wrapping to a
  // small one.
  f.InputSize = static_cast<uint16_t>(std::clamp<int32_t>(input.ValueSize(), 0, 513));
  f.InputDecimals = input.TypeExtra;
  f.ResultType = result.DataType;
  // A result column holds copies of auto-increment values and must not be an auto-increment column
  // itself.
  f.ResultSubType = result.SubType == stAutoInc ? 0 : result.SubType;
  f.ResultSize = static_cast<uint16_t>(std::clamp<int32_t>(result.ValueSize(), 0, 513));
  f.ResultDecimals = result.TypeExtra;
}

void PrepareResultColumns(TDataQuery& q) {
  // Must be decided before ExpandStars, which leaves no star behind. True for a lone unqualified
  // star; "t.*" does not count, even with one table.
  q.SelectAll = q.SelectList.size() == 1 && IsStarItem(*q.SelectList.front()) && q.SelectList.front()->CorrelationName.empty();
  ExpandStars(q);
  if (q.SelectList.size() > kMaxColumns)
    RaiseSqlError("Maximum number of columns (" + std::to_string(kMaxColumns) + ") in result set exceeded");
  TQueryResolver resolver(q);
  const TCheckContext context = CheckContextOf(q, &resolver, "source columns");
  bool aggregates = false;
  bool plainColumns = false;
  for (auto& owned : q.SelectList) {
    TResultField& f = *owned;
    if (!f.Expression) RaiseSqlError("Source column expression is empty");
    // Resolves and types the expression; the tests below read the data types, field numbers and
    // source tables it leaves on the nodes.
    CheckExpression(context, f.Expression.get(), nullptr);
    const TExpToken& e = *f.Expression;
    if (f.AggregateKind != akNone) {
      aggregates = true;
      const TExpToken* argument = e.GetArgument(0);
      if (argument == nullptr) RaiseSqlError("Source column expression is empty");
      if (HasAggregate(argument)) RaiseSqlError("Aggregate functions cannot be nested");
      // COUNT(*) has no source field, so the lookup below is skipped for it.
      f.CountStar = f.AggregateKind == akCount && argument->Kind == nkColumn && argument->ColumnName == "*";
      f.Computed = f.IsExpression;
      if (!f.Computed && !f.CountStar) {
        f.SourceTable = dynamic_cast<TSourceTable*>(argument->SourceTable);
        f.SourceFieldNumber = argument->FieldNumber;
      }
      TypeResultColumn(f, *argument, e);
    } else {
      if (HasAggregate(&e)) RaiseSqlError("Aggregate functions cannot be used within expressions");
      f.Computed = f.IsExpression;
      if (!f.Computed) {
        f.SourceTable = dynamic_cast<TSourceTable*>(e.SourceTable);
        f.SourceFieldNumber = e.FieldNumber;
      }
      // Expressions without a column do not count as plain: a select list of COUNT(*) and 5 needs
      // no GROUP BY, while COUNT(*) and Name does.
      if (!f.IsExpression || ExpressionHasColumn(&e)) plainColumns = true;
      if (e.Kind == nkConstant && e.IsNull && e.DataType != dtString && e.DataType != dtBytes &&
          e.DataType != dtVarBytes)
        RaiseSqlError("Column expression cannot be a NULL constant, use the CAST() function to specify a data type");
      TypeResultColumn(f, e, e);
    }
    // Byte columns hold at most 512 bytes; a size of 513 or more marks one that is too long.
    if ((f.ResultType == dtBytes || f.ResultType == dtVarBytes) && e.ValueSize() >= 513)
      RaiseSqlError("Column expression " + Quoted(f.SourceText) + " exceeds the maximum allowable field size");
    // A byte column of unknown size gets the maximum.
    if (f.ResultType == dtBytes && f.ResultSize == 0) f.ResultSize = 512;
    // String sizes include the terminator, so 1 means no text at all. Such a column gets the full
    // 512 characters plus terminator.
    if (f.ResultType == dtString && f.ResultSize <= 1) f.ResultSize = 513;
    // HasBlobColumns makes CheckUnionMembers refuse a UNION without ALL; ComputedBlob keeps
    // CanBeLive from choosing a live result.
    if (f.ResultType == dtBlob) {
      q.HasBlobColumns = true;
      if (f.Computed) q.ComputedBlob = true;
    }
  }
  if (aggregates && plainColumns && !q.HasGroupBy)
    RaiseSqlError("Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
  NameResultColumns(q);
  q.ResultColumnCount = static_cast<uint16_t>(q.SelectList.size());
}

// The union members against the first SELECT.
void CheckUnionMembers(TDataQuery& q) {
  // Relies on the members being prepared already, so that their stars are expanded and their types
  // known.
  for (auto& m : q.UnionQueries) {
    const std::string word = m->UnionKind == ukUnionAll ? "UNION ALL" : "UNION";
    if (m->SelectList.size() != q.SelectList.size())
      RaiseSqlError("The number of columns  in the " + word + " queries must match");
    // Testing the first SELECT is enough: a BLOB column in a member alone fails the type
    // comparison below.
    if (m->UnionKind == ukUnion && q.HasBlobColumns) RaiseSqlError("You cannot " + word + " queries containing BLOB columns");
    // Columns are paired by position and compared by data type alone; subtypes and sizes may
    // differ.
    for (size_t i = 0; i < q.SelectList.size(); ++i)
      if (m->SelectList[i]->ResultType != q.SelectList[i]->ResultType)
        RaiseSqlError("Type mismatch between column expression " + Quoted(m->SelectList[i]->SourceText) +
                      " and column expression " + Quoted(q.SelectList[i]->SourceText) + " in the " + word + " queries");
  }
}

// ---- Aggregates, ORDER BY, GROUP BY, DISTINCT ----------------------------------------------

void ClassifyAggregates(TDataQuery& q) {
  // Called only when no GROUP BY was written. A select list of aggregates, with or without
  // constant expressions beside them, is marked as one group over all rows.
  bool any = false;
  bool onlyConstants = true;
  for (auto& f : q.SelectList) {
    if (f->AggregateKind != akNone)
      any = true;
    else if (!f->IsExpression || ExpressionHasColumn(f->Expression.get()))
      onlyConstants = false;
  }
  if (any && onlyConstants) {
    q.AllAggregates = true;
    // From here on HasGroupBy no longer means that a clause was written. AllAggregates tells the
    // two cases apart, and PrepareSelect uses it to skip ValidateGroupBy.
    q.HasGroupBy = true;
  }
  // The direct shortcut is considered only for one aggregate over one table. It speaks for the
  // select list and the index; WHERE is not looked at here.
  if (q.SourceTables.size() != 1 || q.SelectList.size() != 1) return;
  const TResultField& f = *q.SelectList.front();
  if (f.CountStar) {
    q.DirectAggregate = true;
    return;
  }
  // MIN and MAX qualify when their argument is a stored table field and an index is found for it.
  // RecordID and RecordHash are left out by the number test, as they have no field definition.
  if ((f.AggregateKind == akMin || f.AggregateKind == akMax) && !f.Computed && f.SourceTable != nullptr &&
      f.SourceFieldNumber < TFieldDefinition::RecordHashNumber) {
    TDataCursor& cursor = *f.SourceTable->Cursor;
    const TFieldDefinition* def = cursor.GetTableFieldDefinition(f.SourceFieldNumber);
    if (def == nullptr) return;
    // Indexes are looked up by the definition's FieldNo, not by the column's number in the cursor.
    const uint16_t field = def->FieldNo;
    const uint8_t index = cursor.FindIndexForFields(1, &field, false);
    if (index != NoIndex) {
      q.DirectAggregate = true;
      q.DirectAggregateIndex = index;
    }
  }
}

// The 1-based result column an ORDER BY or GROUP BY item names; raises the clause's messages.
template <typename TItem>
uint16_t ItemResultColumn(TDataQuery& q, const TItem& item, const std::string& clause) {
  // The clause text also steers the check: a BLOB given by number is refused here for ORDER BY
  // only. With three columns, "ORDER BY 2" gives 2, while 0 and 4 are refused.
  const size_t count = q.SelectList.size();
  if (item.NumberGiven) {
    const uint16_t n = item.ColumnNumber;
    if (n < 1 || n > count || (clause == "ORDER BY" && q.SelectList[n - 1]->ResultType == dtBlob))
      RaiseSqlError("Invalid column number " + Quoted(std::to_string(n)) + " specified in " + clause + " clause");
    return n;
  }
  // Aliases are tried before source column names, and 0 means that neither matched.
  const uint16_t n = FindResultColumn(q, true, item.CorrelationName, item.ColumnName);
  if (n == 0)
    RaiseSqlError("Invalid column name " + Quoted(item.ColumnName) + " or table correlation name " +
                  Quoted(item.CorrelationName) + " specified in " + clause + " clause");
  return n;
}

void ValidateOrderBy(TDataQuery& q) {
  if (q.OrderBy.size() > kMaxColumns)
    RaiseSqlError("Maximum number of columns (" + std::to_string(kMaxColumns) + ") in ORDER BY clause exceeded");
  for (auto& o : q.OrderBy) {
    // SearchOrderByIndex reads this number, so validation has to come first.
    o->ResultColumn = ItemResultColumn(q, *o, "ORDER BY");
    // A BLOB cannot be a key of the result's order; named, it says so as GROUP BY does.
    const TResultField& f = *q.SelectList[o->ResultColumn - 1];
    if (f.ResultType == dtBlob) RaiseSqlError("Invalid BLOB column " + Quoted(f.Alias) + " specified in ORDER BY clause");
  }
}

// Looks for an index of the first table that delivers the rows in the requested order, which lets
// a SELECT with ORDER BY be live. Other tables, UNION members or more than MaxKeyFields items rule
// an index out.
void SearchOrderByIndex(TDataQuery& q) {
  q.OrderByIndexFound = false;
  q.OrderByOnExpression = false;
  if (!q.HasOrderBy || q.OrderBy.empty()) return;
  TSourceTable* first = q.GetFirstSourceTable();
  TIndexDefinition wanted;
  bool usable = first != nullptr && q.UnionQueries.empty() && q.OrderBy.size() <= MaxKeyFields;
  for (size_t i = 0; i < q.OrderBy.size(); ++i) {
    const TResultField& f = *q.SelectList[q.OrderBy[i]->ResultColumn - 1];
    // Ends the search at once: no index holds a computed or aggregated value.
    if (f.Computed || f.AggregateKind != akNone) {
      q.OrderByOnExpression = true;
      return;
    }
    // The loop goes on without a usable index just to find out whether a later item is an
    // expression. Skipping here also keeps the index i below MaxKeyFields for the arrays of the
    // wanted key.
    if (!usable) continue;
    if (f.SourceTable != first) {
      usable = false;
      continue;
    }
    // A table field is translated to its definition's FieldNo; the numbers of RecordID and
    // RecordHash are used as they are.
    uint16_t fieldNo = f.SourceFieldNumber;
    if (fieldNo < TFieldDefinition::RecordHashNumber) {
      const TFieldDefinition* def = first->Cursor->GetTableFieldDefinition(fieldNo);
      if (def == nullptr) {
        usable = false;
        continue;
      }
      fieldNo = def->FieldNo;
    }
    wanted.FieldNumbers[i] = fieldNo;
    wanted.FieldDescending[i] = q.OrderBy[i]->Descending ? 1 : 0;
  }
  if (!usable) return;
  wanted.KeyFieldCount = static_cast<uint8_t>(q.OrderBy.size());
  wanted.CaseInsensitive = q.OrderByNoCase ? 1 : 0;
  TDataCursor& cursor = *first->Cursor;
  // The upper bound is inclusive because numbering starts at 0. The counter is wider than the
  // 8-bit index number, which would wrap at 255 and might never pass the bound.
  for (uint32_t n = 0; n <= cursor.GetIndexCount(); ++n) {
    const TIndexDefinition* def = cursor.GetIndexDefinition(static_cast<uint8_t>(n));
    // Definitions without key fields are passed over; the first match in number order is taken.
    if (def != nullptr && def->KeyFieldCount > 0 && cursor.IndexMatchesFields(wanted, *def, true, true)) {
      q.OrderByIndexFound = true;
      q.OrderByIndexNumber = static_cast<uint8_t>(n);
      return;
    }
  }
}

void ValidateGroupBy(TDataQuery& q) {
  if (q.GroupBy.size() > kMaxColumns)
    RaiseSqlError("Maximum number of columns (" + std::to_string(kMaxColumns) + ") in GROUP BY clause exceeded");
  for (auto& g : q.GroupBy) {
    // A BLOB given by number gets through this call and is refused below, with its alias in the
    // message.
    g->ResultColumn = ItemResultColumn(q, *g, "GROUP BY");
    const TResultField& f = *q.SelectList[g->ResultColumn - 1];
    if (f.ResultType == dtBlob)
      RaiseSqlError("Invalid BLOB column " + Quoted(f.Alias) + " specified in GROUP BY clause");
  }
}

// DISTINCT has to compare every column of a row, which rules out BLOB columns.
void CheckDistinct(TDataQuery& q) {
  if (q.SelectList.size() > kMaxColumns)
    RaiseSqlError("Maximum number of columns (" + std::to_string(kMaxColumns) + ") in DISTINCT clause exceeded");
  for (auto& f : q.SelectList)
    if (f->ResultType == dtBlob) RaiseSqlError("Invalid BLOB column " + Quoted(f->Alias) + " specified in DISTINCT clause");
}

// ---- Live results ---------------------------------------------------------------------------

void PrepareLiveResult(TDataQuery& q) {
  // The WHERE clause is checked here because the live path returns from PrepareSelect before
  // BuildJoinPlan is reached.
  if (q.HasWhere && q.WhereTree)
    CheckCondition(q, q.WhereTree.get(), "WHERE clause", "WHERE clause must be a boolean expression");
  TSourceTable& first = *q.GetFirstSourceTable();
  TDataCursor& cursor = *first.Cursor;
  // A SELECT that feeds an INSERT or belongs to a UNION is read by the engine, not handed to the
  // caller, so it gets no result flags, use count or index order.
  const bool member = q.IsInsertSource || q.UnionKind != ukNone;
  if (!member) {
    cursor.SetResultSetFlags(true, false);
    // ResultMarked keeps the use count from rising again when the same source table is prepared a
    // second time.
    if (cursor.GetTable() != nullptr && !first.ResultMarked) {
      cursor.GetTable()->IncUseCount();
      first.ResultMarked = true;
    }
  }
  // SELECT * shows the table's own fields and needs no map.
  if (!q.SelectAll) {
    // The result's own field map: plain columns keep their table field under the alias,
    // computed ones follow as calculated fields.
    std::vector<TFieldDefinition> defs;
    // A computed field is numbered after every table field.
    uint16_t nextComputed = cursor.GetFieldCount();
    // A map holds each table field once, and none of the record's own RecordID and
    // RecordHash: a column that lists a field again, or one of those, is computed from it.
    std::set<uint16_t> mapped;
    for (auto& f : q.SelectList) {
      TFieldDefinition def;
      // Selecting Name, Name and RecordID maps the first Name to the table field and computes the
      // other two. The insert must stay last in the condition: it marks the field as taken and may
      // run only for one that can be mapped.
      if (!f->Computed && f->SourceFieldNumber < TFieldDefinition::RecordHashNumber &&
          mapped.insert(f->SourceFieldNumber).second) {
        const TFieldDefinition* source = cursor.GetTableFieldDefinition(f->SourceFieldNumber);
        if (source == nullptr) RaiseSqlError("Invalid column name " + Quoted(f->ColumnName) + " specified in source columns");
        // Copying the whole definition keeps the field's type, size and FieldNo; only the
        // description and, below, the name are replaced.
        def = *source;
        def.Description = CopyLeft(first.TableName + "." + source->Name, TFieldDefinition::MaxTextLength);
      } else {
        def.DataType = f->ResultType;
        def.SubType = f->ResultSubType;
        // ResultSize counts a string's terminator and the definition's Size does not: 513 becomes
        // 512. Types other than string and bytes carry a Size of 0.
        def.Size = f->ResultType == dtString ? static_cast<uint16_t>(f->ResultSize - 1) : f->ResultSize;
        if (f->ResultType != dtString && f->ResultType != dtBytes && f->ResultType != dtVarBytes) def.Size = 0;
        def.Decimals = static_cast<uint8_t>(f->ResultDecimals);
        SetFieldDataSize(def);
        SetFieldDataDecimals(def);
        def.Computed = 1;
        // With a field count of 10, the first computed column gets FieldNo 11.
        def.FieldNo = ++nextComputed;
        // A borrowed pointer: the select list keeps owning the expression and must live as long as
        // the cursor uses this definition.
        def.Expression = f->Expression.get();
      }
      def.Name = CopyLeft(f->Alias, TFieldDefinition::MaxNameLength);
      defs.push_back(std::move(def));
    }
    if (defs.size() > 1023) RaiseSqlError("Maximum number of columns (1023) in result set exceeded");
    cursor.SetFieldDefinitions(defs);
    // The handler gets the query's address back on each call, so the query must not be moved or
    // freed while the cursor can still call it.
    cursor.SetComputeFieldsHandler(&ComputeLiveFields, &q);
    q.LiveFilterByCallback = true;
  }
  // CanBeLive has made sure that an ORDER BY comes with a matching index. Without ORDER BY the
  // rows follow index 0, and an internal SELECT uses none.
  cursor.SetIndexNumber(member ? NoIndex : (q.OrderByIndexFound ? q.OrderByIndexNumber : 0));
  // The result is the source table's own cursor, not one held in OwnedResult.
  q.ResultCursor = &cursor;
  q.LiveResult = q.LiveCursor = true;
}

// ---- INSERT, UPDATE and DELETE --------------------------------------------------------------

std::string ValueKindName(const TExpToken& node) {
  switch (node.Kind) {
    case nkColumn: return "column";
    case nkConstant: return "constant";
    case nkFunction: return "function";
    default: return "expression";
  }
}

// Completes the column list of an INSERT or UPDATE and copies each target field's type onto its
// item, where CheckValues compares it with the value at the same position.
void ResolveTargetColumns(TDataQuery& q, bool allowStar) {
  TSourceTable& target = *q.GetFirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  auto unknown = [&](const std::string& column) {
    RaiseSqlError("Invalid column name " + Quoted(column) + " or table correlation name " + Quoted(std::string()) +
                  " specified in table columns");
  };
  // A lone star is replaced by all the cursor's fields in order; allowStar is true for INSERT
  // only.
  if (q.UpdateFields.size() == 1 && q.UpdateFields.front()->ColumnName == "*") {
    if (!allowStar) unknown("*");
    q.UpdateFields.clear();
    for (uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) {
      auto field = std::make_unique<TUpdateField>(&q);
      field->ColumnName = cursor.GetCursorFieldDefinition(n).Name;
      field->Expression = NewColumnNode(field->ColumnName, std::string());
      q.UpdateFields.push_back(std::move(field));
    }
  } else if (q.UpdateFields.empty() && q.StatementKind == skInsert) {
    // INSERT INTO t VALUES (...) without a column list fills every column in order.
    for (uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) {
      auto field = std::make_unique<TUpdateField>(&q);
      field->ColumnName = cursor.GetCursorFieldDefinition(n).Name;
      field->Expression = NewColumnNode(field->ColumnName, std::string());
      q.UpdateFields.push_back(std::move(field));
    }
  }
  for (auto& f : q.UpdateFields) {
    const int16_t n = cursor.GetFieldNumberByName(f->ColumnName);
    // The record's RecordID and RecordHash come back as negative numbers, so they are refused as
    // targets together with unknown names.
    if (n <= 0) unknown(f->ColumnName);
    const TFieldDefinition* def = cursor.GetTableFieldDefinition(static_cast<uint16_t>(n));
    if (def == nullptr) unknown(f->ColumnName);
    f->FieldNumber = static_cast<uint16_t>(n);
    f->DataType = def->DataType;
    f->SubType = def->SubType;
    f->Size = def->DataSize;
    f->Decimals = def->DataDecimals;
    if (def->DataType == dtBlob) q.HasBlobColumns = true;
  }
}

// Null for an INSERT with VALUES and for an UPDATE, whose values are in UpdateValues instead.
TDataQuery* InsertSource(TDataQuery& q) {
  for (auto& s : q.SubQueries)
    if (s->IsInsertSource) return s.get();
  return nullptr;
}

void RaiseValueMismatch(const TUpdateField& f, const std::string& what, const std::string& text) {
  RaiseSqlError("Type mismatch between column " + Quoted(f.ColumnName) + " and " + what + " " + Quoted(text) +
                " in update values");
}

// Steps for INSERT, UPDATE and DELETE. The target columns must be resolved before CheckValues,
// which needs their number and types.
void PrepareDataChange(TDataQuery& q) {
  OpenSourceTables(q);
  if (q.SourceTables.empty()) RaiseSqlError("Table name expected");
  TSourceTable& target = *q.GetFirstSourceTable();
  // An INSERT has no rows to find in its target and so needs no plan.
  if (q.StatementKind != skInsert) BuildJoinPlan(q);
  StatementKindRights(q, target.DatabaseName);
  if (q.StatementKind != skDelete) {
    ResolveTargetColumns(q, q.StatementKind == skInsert);
    CheckValues(q, false);
  }
  q.LiveResult = q.LiveCursor = false;
}

// ---- Table statements -----------------------------------------------------------------------

void PrepareTableStatement(TDataQuery& q) {
  // A reference such as "sub/orders" gives the path part "sub"; a plain "orders" leaves it empty,
  // and SourceDatabaseName gets the empty path.
  std::string pathPart, tablePart;
  const std::string path = FixPathDelimiters(q.TargetTable);
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) pathPart = path.substr(0, slash);
  const std::string database = q.Owner->SourceDatabaseName(pathPart);
  StatementKindRights(q, database);
  q.ResultDirectory = q.Owner->OpenDatabase(database);
  // The query owns this cursor and ResultCursor merely points to it. It is named here but not
  // opened, since the table of a CREATE TABLE need not exist yet.
  q.OwnedResult = std::make_unique<TDataCursor>(q.ResultDirectory, true);
  q.OwnedResult->SetTableName(TableNameOfReference(q.TargetTable));
  q.ResultCursor = q.OwnedResult.get();
}

// ---- SELECT ---------------------------------------------------------------------------------

void PrepareSelect(TDataQuery& q) {
  // A written GROUP BY takes over from DISTINCT. HasGroupBy still means a written clause at this
  // point; ClassifyAggregates may set it later, so an all-aggregate SELECT keeps its DISTINCT.
  if (q.Distinct && q.HasGroupBy) q.Distinct = false;
  OpenSourceTables(q);
  PrepareResultColumns(q);
  CheckUnionMembers(q);
  if (!q.HasGroupBy) {
    // Has to come before ClassifyAggregates, which can set HasGroupBy itself; HAVING asks for a
    // written clause.
    if (q.HasHaving) RaiseSqlError("A GROUP BY clause must exist in order to use the HAVING clause");
    ClassifyAggregates(q);
  }
  if (q.HasOrderBy) {
    ValidateOrderBy(q);
    // Must precede CanBeLive, which accepts an ORDER BY only when an index was found for it.
    SearchOrderByIndex(q);
  }
  if (CanBeLive(q)) {
    PrepareLiveResult(q);
    return;
  }
  // A negative TopCount means no TOP. For a result table the index found above is kept only when
  // there is a TOP.
  if (q.TopCount < 0) q.OrderByIndexFound = false;
  BuildJoinPlan(q);
  if (q.HasHaving) PrepareHaving(q);
  if (q.HasGroupBy && !q.AllAggregates)
    ValidateGroupBy(q);
  else if (q.Distinct)
    CheckDistinct(q);
  CreateResultTable(q);
}

}  // namespace

// Checks that values and target columns agree in number and type. Preparation passes false; a
// repeated check passes true, to judge parameters by the types they have by then.
void CheckValues(TDataQuery& q, bool again) {
  TDataQuery* source = InsertSource(q);
  // An INSERT's SELECT checks its own parameters when it runs; its columns keep their types.
  if (again && source) return;
  const size_t values = source ? source->SelectList.size() : q.UpdateValues.size();
  if (values != q.UpdateFields.size()) RaiseSqlError("The number of values must match the number of table columns");
  if (source) {
    // The SELECT was prepared before the INSERT, so its result types are final and can be compared
    // by position.
    for (size_t i = 0; i < values; ++i) {
      const TResultField& r = *source->SelectList[i];
      const TUpdateField& f = *q.UpdateFields[i];
      if (!TypesCompatible(f.DataType, f.SubType, r.ResultType, r.ResultSubType, true))
        RaiseValueMismatch(f, r.Computed ? "expression" : "column", r.SourceText);
    }
    return;
  }
  TQueryResolver resolver(q);
  TCheckContext context = CheckContextOf(q, &resolver, "update values");
  context.AllowUnknown = true;
  const std::vector<TExpToken*>& params = q.Owner->Params;
  for (size_t i = 0; i < values; ++i) {
    TUpdateValue& v = *q.UpdateValues[i];
    const TUpdateField& f = *q.UpdateFields[i];
    if (!v.Expression) RaiseSqlError("The number of values must match the number of table columns");
    // A bare parameter is converted to its column, or refused, as it is stored.
    if (again && std::find(params.begin(), params.end(), v.Expression.get()) != params.end()) continue;
    CheckExpression(context, v.Expression.get(), nullptr);
    TExpToken& e = *v.Expression;
    // Done before the type comparison, which would otherwise see a string constant against a date
    // or time column. The temporary token only carries the column's type.
    if (e.Kind == nkConstant && !e.IsNull && e.DataType == dtString && IsDateTimeType(f.DataType, f.SubType, false)) {
      // A date, time or timestamp written as text is read as one.
      TExpToken column;
      column.DataType = f.DataType;
      column.SubType = f.SubType;
      CoerceDateConstant(context, column, e);
    }
    // A NULL constant fits a column of any type and skips the comparison.
    if (!(e.Kind == nkConstant && e.IsNull) && !TypesCompatible(f.DataType, f.SubType, e.DataType, e.SubType, true))
      RaiseValueMismatch(f, ValueKindName(e), v.SourceText.empty() ? e.Text : v.SourceText);
  }
}

// ---- Public ---------------------------------------------------------------------------------

void RaiseSqlError(std::string_view message) {
  // Callers count on this not returning: several dereference a pointer right after the call that
  // reports it as null.
  RaiseError(DataEngine(), VARURU_SQLPARSE, {}, {}, {}, {}, {}, {}, ToShortString(message));
}

// An empty name means the first source table, whatever its correlation name is; an unknown name
// gives null.
TSourceTable* FindSourceTable(TDataQuery& query, std::string_view correlationName) {
  if (correlationName.empty()) return query.GetFirstSourceTable();
  for (auto& t : query.SourceTables)
    if (SameName(t->CorrelationName, correlationName)) return t.get();
  return nullptr;
}

// Returns the table that has the column and sets its field number. For an empty name or a star it
// returns a table with field number 0, so a caller that needs a real field must test both results.
TSourceTable* ResolveSourceColumn(TDataQuery& query, std::string_view tableName, std::string_view columnName,
                                  uint16_t& fieldNumber) {
  fieldNumber = 0;
  auto fieldOf = [&](TSourceTable& t) -> uint16_t {
    // A table that is not open has no findable columns, which is why PrepareQuery opens the tables
    // before it prepares sub-selects.
    if (!t.Cursor || !t.Cursor->IsOpen()) return 0;
    const int16_t n = t.Cursor->GetFieldNumberByName(columnName);
    // The cursor reports the record's two built-in columns as -1 and -2; they become the field
    // numbers used in expressions. Zero means not found.
    if (n == -1) return TFieldDefinition::RecordIDNumber;
    if (n == -2) return TFieldDefinition::RecordHashNumber;
    return n > 0 ? static_cast<uint16_t>(n) : 0;
  };
  // A qualified name is looked up in its own table only and never falls back to the others.
  if (!tableName.empty()) {
    TSourceTable* t = FindSourceTable(query, tableName);
    if (t == nullptr) return nullptr;
    if (columnName.empty() || columnName == "*") return t;
    fieldNumber = fieldOf(*t);
    return fieldNumber != 0 ? t : nullptr;
  }
  if (columnName.empty() || columnName == "*") return query.GetFirstSourceTable();
  // An unqualified name goes to the first table in order that has it; a second table with the same
  // column raises no error.
  for (auto& t : query.SourceTables) {
    fieldNumber = fieldOf(*t);
    if (fieldNumber != 0) return t.get();
  }
  return nullptr;
}

// Returns a 1-based column, or 0 for none, and tries aliases before source names. For "SELECT a AS
// b, b AS a", an ORDER BY a means column 2. A table name skips the alias passes, so t.a is always
// the source column.
uint16_t FindResultColumn(TDataQuery& query, bool useAliases, std::string_view tableName, std::string_view columnName) {
  if (useAliases && tableName.empty()) {
    for (size_t i = 0; i < query.SelectList.size(); ++i)
      if (SameName(query.SelectList[i]->Alias, columnName)) return static_cast<uint16_t>(i + 1);
    // An alias cut to the length of a column name still names its column as written.
    for (size_t i = 0; i < query.SelectList.size(); ++i) {
      const TResultField& f = *query.SelectList[i];
      if (!f.AliasGenerated && SameName(f.WrittenAlias, columnName)) return static_cast<uint16_t>(i + 1);
    }
  }
  for (size_t i = 0; i < query.SelectList.size(); ++i) {
    const TResultField& f = *query.SelectList[i];
    // Only plain columns can be found by source name; an expression or aggregate is reached
    // through its alias or number.
    if (f.Computed || f.AggregateKind != akNone || f.SourceTable == nullptr) continue;
    if (!SameName(f.ColumnName, columnName)) continue;
    if (tableName.empty() || SameName(f.SourceTable->CorrelationName, tableName)) return static_cast<uint16_t>(i + 1);
  }
  return 0;
}

namespace {

// A live result computes a column that repeats another's field, which a BLOB cannot be.
bool RepeatsABlobColumn(const TDataQuery& q) {
  std::set<uint16_t> blobs;
  for (const auto& f : q.SelectList)
    if (!f->Computed && f->ResultType == dtBlob && !blobs.insert(f->SourceFieldNumber).second) return true;
  return false;
}

}  // namespace

// Tells whether the rows of one table's cursor, filtered and in index order, can serve as the
// result. It reads flags set by PrepareResultColumns, ClassifyAggregates and SearchOrderByIndex,
// so it gives a valid answer only after them.
bool CanBeLive(const TDataQuery& q) {
  return q.RequestLive && q.TargetTable.empty() && !q.Distinct && q.SourceTables.size() == 1 && !q.HasGroupBy &&
         !q.AllAggregates && !q.HasHaving && (!q.HasOrderBy || (q.OrderByIndexFound && !q.OrderByOnExpression)) &&
         !q.ComputedBlob && q.TopCount < 0 && q.UnionQueries.empty() && !(q.IsInsertSource && q.HasExpressions) &&
         !RepeatsABlobColumn(q);
}

// Finds a column of a sub-select in the queries around it and records the dependency. If the
// column belongs to a query two levels out, the sub-select and the query between them each get a
// reference.
TSourceTable* TQueryResolver::ResolveOuterColumn(TExpToken& column, uint16_t& fieldNumber) {
  if (column.ColumnName.empty() || column.ColumnName == "*") return nullptr;
  // The nearest query around the sub-select that has the column; every sub-select between
  // the two depends on that query's row as well.
  std::vector<TDataQuery*> between{&Query};
  // Climbs only through sub-selects: the walk ends at the outermost query or at one that is not a
  // sub-select, since such a query cannot see its parent's columns.
  for (TDataQuery* outer = Query.Parent; outer != nullptr && between.back()->IsSubSelect; outer = outer->Parent) {
    TSourceTable* t = ResolveSourceColumn(*outer, column.CorrelationName, column.ColumnName, fieldNumber);
    if (t != nullptr && fieldNumber != 0) {
      const auto same = [&](const TOuterReference& r) { return r.Node == &column; };
      // Checking the same tree again meets the same node; without this test its reference would be
      // added twice.
      if (std::any_of(Query.OuterReferences.begin(), Query.OuterReferences.end(), same)) return t;
      for (TDataQuery* q : between) {
        TOuterReference reference;
        // Only the query that contains the column has a node to turn into a constant. The queries
        // in between get a probe at once, so that they can notice a changed outer value.
        reference.Node = q == &Query ? &column : nullptr;
        reference.Table = t;
        reference.FieldNumber = fieldNumber;
        if (reference.Node == nullptr) {
          reference.Probe.reset(NewExpToken());
          reference.Probe->Kind = nkColumn;
          reference.Probe->SourceTable = t;
          reference.Probe->FieldNumber = fieldNumber;
        }
        q->OuterReferences.push_back(std::move(reference));
      }
      return t;
    }
    between.push_back(outer);
  }
  fieldNumber = 0;
  return nullptr;
}

// The query's own tables are searched first, so an inner column hides an outer one of the same
// name. Outer queries are asked only when ReadsOuterQueries is set, as CheckCondition does for a
// sub-select's WHERE.
bool TQueryResolver::ResolveColumn(TExpToken& column) {
  uint16_t n = 0;
  TSourceTable* t = ResolveSourceColumn(Query, column.CorrelationName, column.ColumnName, n);
  if ((t == nullptr || n == 0) && ReadsOuterQueries) t = ResolveOuterColumn(column, n);
  if (t == nullptr || n == 0) return false;
  column.SourceTable = t;
  column.FieldNumber = n;
  if (column.CorrelationName.empty()) column.CorrelationName = t->CorrelationName;
  column.TypeExtra = 0;
  // RecordID and RecordHash have no field definition, so their types are set here: a 4-byte
  // integer and 16 bytes.
  if (n == TFieldDefinition::RecordIDNumber) {
    column.DataType = dtInteger;
    column.SubType = 0;
    column.SetValueSize(4);
  } else if (n == TFieldDefinition::RecordHashNumber) {
    column.DataType = dtBytes;
    column.SubType = 0;
    column.SetValueSize(16);
  } else {
    const TFieldDefinition* def = t->Cursor->GetTableFieldDefinition(n);
    if (def == nullptr) return false;
    column.DataType = def->DataType;
    column.SubType = def->SubType;
    column.TypeExtra = def->DataDecimals;
    column.SetValueSize(def->DataSize);
  }
  return true;
}

// Opens an extra table that the query owns in a separate list, so column lookups and star
// expansion do not see it. The returned pointer stays valid when the list grows, because the list
// holds pointers.
TObject* TQueryResolver::AddSourceTable(std::string_view tableName) {
  auto table = std::make_unique<TSourceTable>(&Query);
  table->SetTableName(tableName);
  table->Open(false);
  Query.LastAutoIncTables.push_back(std::move(table));
  return Query.LastAutoIncTables.back().get();
}

// Checks that a condition is boolean; a missing tree counts as no condition.
void CheckCondition(TDataQuery& query, TExpToken* tree, const std::string& place, std::string_view message) {
  if (tree == nullptr) return;
  TQueryResolver resolver(query);
  // The pointer comparison limits outer columns to the sub-select's WHERE; any other condition
  // passed in resolves against the query's own tables.
  resolver.ReadsOuterQueries = query.IsSubSelect && tree == query.WhereTree.get();
  TCheckContext context = CheckContextOf(query, &resolver, place);
  context.RewriteBooleans = true;
  context.AllowUnknown = true;
  CheckExpression(context, tree, tree->Parent);
  // An unknown type is accepted, because parameters may settle it only at the run, when conditions
  // are checked again.
  if (tree->DataType != dtBoolean && tree->DataType != dtUnknown) RaiseSqlError(message);
  // Comes after the check, which collects the outer references, and before planning, which must
  // see them as constants.
  if (resolver.ReadsOuterQueries) MakeOuterConstants(query);
}

// Gives a true answer only once the sub-queries are prepared, since checking their WHERE is what
// fills OuterReferences.
bool HasCorrelatedSubSelect(const TExpToken* node) {
  std::vector<const TExpToken*> stack;
  if (node != nullptr) stack.push_back(node);
  while (!stack.empty()) {
    const TExpToken* n = stack.back();
    stack.pop_back();
    if (n->Kind == nkSubSelect && n->SubQuery != nullptr && !n->SubQuery->OuterReferences.empty()) return true;
    if (n->Left) stack.push_back(n->Left);
    if (n->Right) stack.push_back(n->Right);
    for (const TExpToken* a : n->Arguments)
      if (a) stack.push_back(a);
  }
  return false;
}

bool ReferencedTable(const TExpToken* node, std::string& name) {
  name.clear();
  if (node == nullptr) return false;
  bool many = false;
  auto merge = [&](const std::string& other) {
    if (other.empty() || many) return;
    if (name.empty())
      name = other;
    else if (!SameName(name, other))
      many = true;
  };
  // An explicit stack: trees may be deep.
  std::vector<const TExpToken*> stack{node};
  while (!stack.empty() && !many) {
    const TExpToken* n = stack.back();
    stack.pop_back();
    if (n->Kind == nkColumn && n->ColumnName != "*") {
      // A resolved column counts under its table's correlation name, an unresolved one under the
      // name written with it; an empty name is ignored.
      const auto* t = dynamic_cast<const TSourceTable*>(n->SourceTable);
      merge(t ? t->CorrelationName : n->CorrelationName);
    }
    if (n->Left) stack.push_back(n->Left);
    if (n->Right) stack.push_back(n->Right);
    for (const TExpToken* a : n->Arguments)
      if (a) stack.push_back(a);
  }
  return many;
}

// Prepares the statement and, recursively, the queries nested in it. Statement kinds without a
// case need no preparation of their own.
void PrepareQuery(TDataQuery& query) {
  // A sub-select may read this query's tables: they are open before it is prepared.
  const bool readsTables = query.StatementKind == skSelect || query.StatementKind == skUpdate ||
                           query.StatementKind == skDelete;
  if (readsTables && std::any_of(query.SubQueries.begin(), query.SubQueries.end(),
                                 [](const auto& sub) { return sub->IsSubSelect; }))
    OpenSourceTables(query);
  // Nested queries come first because the outer one reads their finished select lists:
  // CheckUnionMembers those of the members, CheckValues that of an INSERT's SELECT.
  for (auto& sub : query.SubQueries) PrepareQuery(*sub);
  for (auto& member : query.UnionQueries) PrepareQuery(*member);
  switch (query.StatementKind) {
    case skSelect:
      PrepareSelect(query);
      break;
    case skInsert:
    case skUpdate:
    case skDelete:
      PrepareDataChange(query);
      break;
    case skCreateTable:
    case skAlterTable:
    case skEmptyTable:
    case skOptimizeTable:
    case skExportTable:
    case skImportTable:
    case skVerifyTable:
    case skRepairTable:
    case skUpgradeTable:
    case skDropTable:
    case skRenameTable:
    case skCreateIndex:
    case skDropIndex:
      PrepareTableStatement(query);
      break;
    default:
      break;
  }
  // Reached only when no step above raised an error.
  query.Prepared = true;
}
