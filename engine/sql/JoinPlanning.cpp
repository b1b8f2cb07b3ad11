#include "engine/sql/JoinPlanning.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/core/FieldDefinition.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/OperatorEvaluation.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/sql/JoinExpression.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryPreparation.h"
#include "engine/sql/SourceTable.h"
#include "engine/tables/DataCursor.h"

namespace {

// ---- Tree helpers ---------------------------------------------------------------------------

// The ANDed parts of a condition (an AND splits; anything else is one part).
void SplitAnd(const TExpToken* node, std::vector<const TExpToken*>& parts) {
  std::vector<const TExpToken*> stack{node};
  while (!stack.empty()) {
    const TExpToken* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    if (n->Kind == nkBinary && (n->Code & 0x7F) == opAnd) {
      stack.push_back(n->Right);
      stack.push_back(n->Left);
    } else {
      parts.push_back(n);
    }
  }
}

// Every node below node (node included), visited without recursion.
template <typename F>
void ForEachNode(const TExpToken* node, F&& visit) {
  std::vector<const TExpToken*> stack{node};
  while (!stack.empty()) {
    const TExpToken* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    visit(*n);
    stack.push_back(n->Left);
    stack.push_back(n->Right);
    for (const TExpToken* a : n->Arguments) stack.push_back(a);
  }
}

// The source tables a part reads, and whether it reads a pseudo-column (RecordID, RecordHash)
// that an engine filter cannot fetch.
struct TPartTables {
  std::vector<TSourceTable*> Tables;
  bool PseudoColumn = false;
  bool SubSelect = false;

  uint16_t Highest() const {
    uint16_t n = 0;
    for (const TSourceTable* t : Tables) n = std::max(n, t->Number);
    return n;
  }
};

TPartTables TablesOf(const TExpToken* part) {
  TPartTables result;
  ForEachNode(part, [&](const TExpToken& n) {
    if (n.Kind == nkSubSelect) result.SubSelect = true;
    if (n.Kind != nkColumn) return;
    auto* t = dynamic_cast<TSourceTable*>(n.SourceTable);
    if (t == nullptr) return;
    if (n.FieldNumber >= TFieldDefinition::RecordHashNumber) result.PseudoColumn = true;
    if (std::find(result.Tables.begin(), result.Tables.end(), t) == result.Tables.end()) result.Tables.push_back(t);
  });
  return result;
}

bool ReadsTable(const TExpToken* node, const TSourceTable* table) {
  bool found = false;
  ForEachNode(node, [&](const TExpToken& n) {
    if (n.Kind == nkColumn && n.SourceTable == table) found = true;
  });
  return found;
}

bool IsComparison(const TExpToken& n) {
  const uint8_t op = n.Code & 0x7F;
  return n.Kind == nkBinary && op >= opEqual && op <= opLessEqual;
}

// Replaces every subtree of the prepared tree that reads columns of other tables only by its
// value for the current rows, so that only the table's own columns remain; a comparison whose
// column now stands on the right is turned round.
void FoldForeign(TExpToken*& root, TSourceTable& table) {
  auto fold = [&](TExpToken*& slot) {
    TExpToken* folded = FoldConstant(*slot, *slot, &table, table.Query->LocaleID, &TSourceTable::FetchColumn);
    // The value of a lone column comes back as a column node: it is a constant now.
    folded->Kind = nkConstant;
    folded->SourceTable = nullptr;
    folded->Parent = slot->Parent;
    FreeExpTree(slot);
    slot = folded;
  };
  if (!ReadsTable(root, &table)) {
    if (ExpressionHasColumn(root)) fold(root);
    return;
  }
  std::vector<TExpToken*> stack{root};
  while (!stack.empty()) {
    TExpToken* n = stack.back();
    stack.pop_back();
    auto visit = [&](TExpToken*& child) {
      if (child == nullptr) return;
      if (!ReadsTable(child, &table)) {
        if (ExpressionHasColumn(child)) fold(child);
      } else {
        stack.push_back(child);
      }
    };
    visit(n->Left);
    visit(n->Right);
    for (TExpToken*& a : n->Arguments) visit(a);
    if (IsComparison(*n) && n->Left && n->Right && !ReadsTable(n->Left, &table) && ReadsTable(n->Right, &table))
      MirrorComparison(n);
  }
}

// The engine filter of the parts on the table: copies prepared for repeated evaluation,
// foreign columns folded, ANDed. The caller owns the tree.
TExpToken* BuildFilterTree(TSourceTable& table, const std::vector<const TExpToken*>& parts) {
  TExpToken* root = nullptr;
  for (const TExpToken* part : parts) {
    TExpToken* copy = PrepareExpression(part, &table, &TSourceTable::FetchColumn, true, false, table.Query->LocaleID);
    FoldForeign(copy, table);
    if (root == nullptr) {
      root = copy;
      continue;
    }
    TExpToken* node = NewExpToken();
    node->Kind = nkBinary;
    node->Code = opAnd;
    node->Text = "AND";
    node->DataType = dtBoolean;
    node->SetValueSize(2);
    node->Left = root;
    node->Right = copy;
    root->Parent = node;
    copy->Parent = node;
    root = node;
  }
  return root;
}

TFilterOptions SqlFilterOptions() {
  TFilterOptions options;
  options.PartialCompare = false;
  return options;
}

// Installs (or, for a filter already installed, replaces) the filter of the parts.
void InstallFilter(TSourceTable& table, const std::vector<const TExpToken*>& parts, uint32_t& handle) {
  TExpToken* tree = BuildFilterTree(table, parts);
  if (tree == nullptr) return;
  if (handle == 0) {
    handle = table.Cursor->AddFilterTree(tree, true, SqlFilterOptions());
    table.Cursor->ActivateFilter(handle);
  } else {
    table.Cursor->ReplaceFilterExpression(tree, true, handle);
  }
}

bool PassesTree(const TExpToken& tree, TSourceTable& owner) {
  TResultPtr result(EvaluateExpression(&tree, nullptr, &owner, owner.Query->LocaleID, &TSourceTable::FetchColumn));
  return !result->IsNull && result->WordValue() != 0;
}

std::string Quoted2(const std::string& s) { return "\"" + s + "\""; }

// ---- Navigation -----------------------------------------------------------------------------

bool First(TSourceTable& t, uint8_t kind);
bool Next(TSourceTable& t);

bool ApplyLink(TJoin& link) {
  TSourceTable& u = *link.OtherTable;
  if (!u.OnParts.empty() || !u.WhereParts.empty()) {
    std::vector<const TExpToken*> parts = u.OnParts;
    parts.insert(parts.end(), u.WhereParts.begin(), u.WhereParts.end());
    InstallFilter(u, parts, link.FilterHandle);
  }
  return First(u, link.Kind) || link.Kind == lkLeftOuter;
}

bool ApplyLinks(TSourceTable& t) {
  for (auto& link : t.Links)
    if (!ApplyLink(*link)) return false;
  return true;
}

// After the table's rows ran out: a left outer join's table reads as NULL, and the tables
// below it are positioned for that row.
void EndOfRows(TSourceTable& t, uint8_t kind) {
  if (kind != lkLeftOuter) return;
  t.SetNullRow();
  for (auto& link : t.Links) ApplyLink(*link);
  t.SetNullRow();
}

bool FirstFrom(TSourceTable& t, uint8_t kind, bool found) {
  for (;;) {
    if (!found) {
      EndOfRows(t, kind);
      return false;
    }
    if (ApplyLinks(t)) return true;
    found = t.NextValid();
  }
}

bool First(TSourceTable& t, uint8_t kind) { return FirstFrom(t, kind, t.FirstValid()); }

bool AdvanceLinks(TSourceTable& t, int i) {
  if (i < 0) return false;
  TJoin& link = *t.Links[static_cast<size_t>(i)];
  TSourceTable& u = *link.OtherTable;
  if (!u.NullRow && Next(u)) return true;
  if (!AdvanceLinks(t, i - 1)) return false;
  return ApplyLink(link);
}

bool Next(TSourceTable& t) {
  if (t.NullRow) return false;
  if (t.Links.empty()) return t.NextValid();
  if (AdvanceLinks(t, static_cast<int>(t.Links.size()) - 1)) return true;
  for (;;) {
    if (!t.NextValid()) return false;
    if (ApplyLinks(t)) return true;
  }
}

}  // namespace

// ---- Planning -------------------------------------------------------------------------------

void BuildJoinPlan(TDataQuery& q) {
  if (q.HasWhere && q.WhereTree)
    CheckCondition(q, q.WhereTree.get(), "WHERE clause", "WHERE clause must be a boolean expression");
  for (auto& j : q.JoinExpressions)
    CheckCondition(q, j->Condition.get(), "JOIN clause", "JOIN clause must be a boolean expression");

  auto& tables = q.SourceTables;
  for (auto& t : tables) {
    t->Links.clear();
    t->OnParts.clear();
    t->JoinKind = lkPlain;
  }
  // A RIGHT OUTER JOIN of the second table is the LEFT OUTER JOIN of the first to it.
  for (auto& j : q.JoinExpressions) {
    if (j->Kind != jkRightOuter) continue;
    TSourceTable* joined = j->JoinedTable;
    if (q.StatementKind != skSelect)
      RaiseSqlError("Internal join error - table correlation name " + Quoted2(joined->CorrelationName) +
                    " cannot be the target of a RIGHT OUTER JOIN");
    if (tables.size() < 2 || tables[1].get() != joined)
      RaiseSqlError("Internal join error - table correlation name " + Quoted2(joined->CorrelationName) +
                    " in JOIN clause expression is invalid");
    std::swap(tables[0], tables[1]);
  }
  for (size_t i = 0; i < tables.size(); ++i) tables[i]->Number = static_cast<uint16_t>(i + 1);

  for (auto& j : q.JoinExpressions) {
    TSourceTable* joined = j->JoinedTable;
    if (j->Kind == jkRightOuter) joined = tables[1].get();
    joined->JoinKind = j->Kind == jkInner ? lkInner : lkLeftOuter;
    std::vector<const TExpToken*> parts;
    SplitAnd(j->Condition.get(), parts);
    for (const TExpToken* part : parts) {
      const TPartTables read = TablesOf(part);
      for (const TSourceTable* t : read.Tables)
        if (t->Number > joined->Number)
          RaiseSqlError("Internal join error - table correlation name " + Quoted2(t->CorrelationName) +
                        " in JOIN clause expression is invalid");
      joined->OnParts.push_back(part);
    }
  }
  for (size_t i = 1; i < tables.size(); ++i)
    tables[i - 1]->Links.push_back(
        std::make_unique<TJoin>(tables[i - 1].get(), tables[i].get(), nullptr, tables[i]->JoinKind));
}

// ---- Execution ------------------------------------------------------------------------------

void ResetSourceTables(TDataQuery& q) {
  for (auto& t : q.SourceTables) {
    for (auto& link : t->Links) {
      if (link->FilterHandle != 0 && link->OtherTable->Cursor && link->OtherTable->Cursor->IsOpen())
        link->OtherTable->Cursor->DropFilter(link->FilterHandle);
      link->FilterHandle = 0;
    }
  }
  for (auto& t : q.SourceTables) {
    if (t->Cursor && t->Cursor->IsOpen() && t->Cursor->GetFilterCount() > 0) t->Cursor->DropFilter(0);
    t->WhereParts.clear();
    t->RowCondition.reset();
    t->NullRow = false;
  }
  q.RowWhere.clear();
  q.LiveFilterHandle = 0;
}

void PushDownWhere(TDataQuery& q) {
  if (!q.HasWhere || !q.WhereTree || q.SourceTables.empty()) return;
  std::vector<const TExpToken*> parts;
  SplitAnd(q.WhereTree.get(), parts);
  TSourceTable& first = *q.SourceTables.front();
  for (const TExpToken* part : parts) {
    const TPartTables read = TablesOf(part);
    bool outer = false;
    for (const TSourceTable* t : read.Tables) outer = outer || t->JoinKind == lkLeftOuter;
    if (read.Tables.empty() || outer || read.SubSelect) {
      q.RowWhere.emplace_back(PrepareExpression(part, &first, &TSourceTable::FetchColumn, true, false, q.LocaleID));
      continue;
    }
    if (read.Tables.size() == 1) {
      TSourceTable& t = *read.Tables.front();
      if (read.PseudoColumn) {
        TExpToken* copy = PrepareExpression(part, &t, &TSourceTable::FetchColumn, true, false, q.LocaleID);
        TExpToken* old = t.RowCondition.release();
        CombineConditions(old, copy);
        t.RowCondition.reset(old);
      } else {
        uint32_t handle = 0;
        InstallFilter(t, {part}, handle);
      }
      continue;
    }
    // Over several inner-joined tables: tested by the link filter of the last of them.
    const uint16_t last = read.Highest();
    TSourceTable& t = *q.SourceTables[last - 1];
    if (read.PseudoColumn)
      q.RowWhere.emplace_back(PrepareExpression(part, &first, &TSourceTable::FetchColumn, true, false, q.LocaleID));
    else
      t.WhereParts.push_back(part);
  }
}

bool FirstRow(TDataQuery& q) {
  if (q.SourceTables.empty()) return false;
  TSourceTable& first = *q.SourceTables.front();
  for (auto& part : q.RowWhere)
    if (!ExpressionHasColumn(part.get()) && !PassesTree(*part, first)) return false;
  return First(first, lkPlain);
}

bool NextRow(TDataQuery& q) { return !q.SourceTables.empty() && Next(*q.SourceTables.front()); }

bool ContinueRow(TDataQuery& q) {
  if (q.SourceTables.empty()) return false;
  TSourceTable& first = *q.SourceTables.front();
  return FirstFrom(first, lkPlain, first.NextValid());
}

bool MatchRowWhere(TDataQuery& q) {
  if (q.SourceTables.empty()) return true;
  TSourceTable& first = *q.SourceTables.front();
  for (auto& part : q.RowWhere)
    if (!PassesTree(*part, first)) return false;
  return true;
}
