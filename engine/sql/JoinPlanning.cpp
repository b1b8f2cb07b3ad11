#include "engine/sql/JoinPlanning.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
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

// The value of subtree (reading other tables' current rows) as a constant node.
TExpToken* FoldedValue(const TExpToken& subtree, TSourceTable& table) {
  TExpToken* folded = FoldConstant(subtree, subtree, &table, table.Query->LocaleID, &TSourceTable::FetchColumn);
  // The value of a lone column comes back as a column node: it is a constant now.
  folded->Kind = nkConstant;
  folded->SourceTable = nullptr;
  return folded;
}

// Replaces every subtree of the prepared tree that reads columns of other tables only by its
// value for the current rows, so that only the table's own columns remain; a comparison whose
// column now stands on the right is turned round. With kept, each replaced subtree is kept
// there with the constant that took its place, instead of being freed.
void FoldForeign(TExpToken*& root, TSourceTable& table,
                 std::vector<std::pair<TExpTreePtr, TExpToken*>>* kept = nullptr) {
  auto fold = [&](TExpToken*& slot) {
    TExpToken* folded = FoldedValue(*slot, table);
    folded->Parent = slot->Parent;
    if (kept != nullptr) {
      slot->Parent = nullptr;
      kept->emplace_back(TExpTreePtr(slot), folded);
    } else {
      FreeExpTree(slot);
    }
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
// foreign columns folded, ANDed. The caller owns the tree; kept as FoldForeign's.
TExpToken* BuildFilterTree(TSourceTable& table, const std::vector<const TExpToken*>& parts,
                           std::vector<std::pair<TExpTreePtr, TExpToken*>>* kept = nullptr) {
  TExpToken* root = nullptr;
  for (const TExpToken* part : parts) {
    TExpToken* copy = PrepareExpression(part, &table, &TSourceTable::FetchColumn, true, false, table.Query->LocaleID);
    FoldForeign(copy, table, kept);
    if (root == nullptr) {
      root = copy;
      continue;
    }
    root = NewBooleanNode(opAnd, "AND", root, copy);
  }
  return root;
}

TFilterOptions SqlFilterOptions(bool estimate) {
  TFilterOptions options;
  options.PartialCompare = false;
  options.Estimate = estimate;
  return options;
}

// Installs (or, for a filter already installed, replaces) the filter of the parts. With
// estimate the optimiser weighs the parts against each other (worth it for a filter made
// once per execution, not for a link filter made once per row above).
void InstallTree(TSourceTable& table, TExpToken* tree, uint32_t& handle, bool estimate) {
  if (handle == 0) {
    handle = table.Cursor->AddFilterTree(tree, true, SqlFilterOptions(estimate));
    table.Cursor->ActivateFilter(handle);
  } else {
    table.Cursor->ReplaceFilterExpression(tree, true, handle);
  }
}

void InstallFilter(TSourceTable& table, const std::vector<const TExpToken*>& parts, uint32_t& handle,
                   bool estimate = false) {
  if (TExpToken* tree = BuildFilterTree(table, parts)) InstallTree(table, tree, handle, estimate);
}

bool PassesTree(const TExpToken& tree, TSourceTable& owner) {
  const TEvaluationContext context{nullptr, &owner, owner.Query->LocaleID, &TSourceTable::FetchColumn,
                                   &TSourceTable::ViewColumn};
  return ConditionHolds(tree, context);
}

std::string Quoted2(const std::string& s) { return "\"" + s + "\""; }

// ---- Navigation -----------------------------------------------------------------------------

bool First(TSourceTable& t, uint8_t kind);
bool FirstFrom(TSourceTable& t, uint8_t kind, bool found);
bool Next(TSourceTable& t);

// Whether two values differ by what tells at once (nullness, type, size, bytes). Most rows
// above bring a new value, and SameNode's full test compares the names case-blind first.
bool PlainlyDifferent(const TExpToken& a, const TExpToken& b) {
  return a.IsNull != b.IsNull || a.DataType != b.DataType || a.ValueSize() != b.ValueSize() ||
         (a.ValueSize() > 0 && std::memcmp(a.Value(), b.Value(), static_cast<size_t>(a.ValueSize())) != 0);
}

// Computes a value folded into a link's tree again for the current rows above and puts it in
// place; true when it changed.
bool RefoldValue(const TExpToken& source, TExpToken& constant, TSourceTable& u) {
  TExpToken* folded = FoldedValue(source, u);
  const bool changed = PlainlyDifferent(constant, *folded) || !constant.SameNode(*folded);
  if (changed) {
    TExpToken* const parent = constant.Parent;
    constant.Assign(*folded);
    constant.Parent = parent;
  }
  FreeExpTree(folded);
  return changed;
}

// The same for each of a link's values; true when any of them changed.
bool RefoldValues(std::vector<std::pair<TExpTreePtr, TExpToken*>>& values, TSourceTable& u) {
  bool changed = false;
  for (auto& [source, constant] : values) changed = RefoldValue(*source, *constant, u) || changed;
  return changed;
}

// RefoldValues for a key search's values, which only the search and its row test read. A
// value that is a lone column of a table above is read into its own node, as the evaluation
// reads it into a copy of that node, and only its value goes into the constant (made from the
// same column, it differs in nothing else): no node is made and freed per row above.
bool RefoldLookupValues(std::vector<std::pair<TExpTreePtr, TExpToken*>>& values, TSourceTable& u) {
  bool changed = false;
  for (auto& value : values) {
    TExpToken& source = *value.first;
    TExpToken& constant = *value.second;
    if (source.Kind != nkColumn || source.ColumnName == "*" || source.DataType != constant.DataType ||
        source.SubType != constant.SubType || source.TypeExtra != constant.TypeExtra) {
      changed = RefoldValue(source, constant, u) || changed;
      continue;
    }
    TSourceTable::FetchColumn(nullptr, nullptr, source);
    if (!PlainlyDifferent(constant, source)) continue;
    constant.IsNull = source.IsNull;
    constant.SetValueSize(source.ValueSize());
    std::memcpy(constant.Value(), source.Value(), static_cast<size_t>(source.ValueSize()));
    changed = true;
  }
  return changed;
}

// The link's filter for the current rows above. Its tree is built once; for each later row
// only the values folded into it from those rows are computed again, and the cursor finds the
// records for them by the plan it made for the tree (the same index, the key range moved).
// When every value is what it was (rows above that share their link value), the cursor's
// filter already selects those records and is kept. True when the cursor was left at its
// beginning.
bool InstallLinkFilter(TJoin& link, TSourceTable& u) {
  TDataCursor& cursor = *u.Cursor;
  if (link.FilterHandle != 0 && link.FilterTree != nullptr && cursor.GetFilterTree(link.FilterHandle) == link.FilterTree) {
    if (!RefoldValues(link.FoldedValues, u)) return false;
    cursor.RebindFilterValues(link.FilterHandle);
    return true;
  }
  std::vector<const TExpToken*> parts = link.Parts;
  parts.insert(parts.end(), u.WhereParts.begin(), u.WhereParts.end());
  std::vector<std::pair<TExpTreePtr, TExpToken*>> kept;
  TExpToken* tree = BuildFilterTree(u, parts, &kept);
  if (tree == nullptr) return false;
  InstallTree(u, tree, link.FilterHandle, false);
  link.FilterTree = tree;
  link.FoldedValues = std::move(kept);
  return false;
}

// Whether the link finds its records by a direct key search: its one condition (no WHERE part
// over the tables above beside it) compares an indexed column of the table for equality with
// a value from the rows above, and the cursor answers it from that index. Such a search
// descends once and walks the equal keys (those the table's own filters keep), where
// re-aiming a filter builds its records anew for each row above.
void JudgeLookup(TJoin& link, TSourceTable& u) {
  link.Lookup = luFilter;
  if (link.Parts.size() != 1 || !u.WhereParts.empty() || u.Cursor->IsRemote()) return;
  std::vector<std::pair<TExpTreePtr, TExpToken*>> kept;
  TExpTreePtr tree(BuildFilterTree(u, link.Parts, &kept));
  if (!tree || kept.empty() || tree->Kind != nkBinary || tree->Code != opEqual) return;
  const TExpToken* column = tree->Left;
  const TExpToken* value = tree->Right;
  if (column == nullptr || column->Kind != nkColumn || column->SourceTable != &u || value == nullptr ||
      value->Kind != nkConstant)
    return;
  if (u.Cursor->OptimizeFilter(*tree, false, false) != 2) return;
  link.LookupTree = std::move(tree);
  link.LookupValues = std::move(kept);
  link.LookupListed = false;
  link.Lookup = luKeys;
}

// The most records the lists a key search keeps for repeated values hold together.
constexpr size_t KeptListRecords = size_t{1} << 20;
// Searches after which a key search whose values came back for fewer than a quarter of them
// stops keeping lists.
constexpr size_t KeepingTrialSearches = 1024;

// The values a key search looks for, as one text: equal texts are equal searches.
std::string LookupKey(const TJoin& link) {
  std::string key;
  for (const auto& [source, constant] : link.LookupValues) {
    const auto size = static_cast<uint32_t>(std::max<int32_t>(constant->ValueSize(), 0));
    const char head[] = {static_cast<char>(constant->IsNull), static_cast<char>(constant->DataType),
                         static_cast<char>(constant->SubType), static_cast<char>(constant->TypeExtra),
                         static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                         static_cast<char>(size >> 24)};
    key.append(head, sizeof head);
    if (!constant->IsNull && size > 0) key.append(reinterpret_cast<const char*>(constant->Value()), size);
  }
  return key;
}

// Lists the records for the key search's values: from the lists kept for values met before
// while the table is steady (a changing table is searched every time: another process's new
// record must be found).
bool ListLookup(TJoin& link, TSourceTable& u) {
  if (!u.Steady || !link.LookupKeeping) return u.Cursor->ListEqualKeyRecords(*link.LookupTree, u.Listed);
  std::string key = LookupKey(link);
  ++link.LookupSearches;
  if (auto kept = link.LookupLists.find(key); kept != link.LookupLists.end()) {
    ++link.LookupRepeats;
    u.Listed = kept->second;
    return true;
  }
  if (!u.Cursor->ListEqualKeyRecords(*link.LookupTree, u.Listed)) return false;
  if (link.LookupSearches >= KeepingTrialSearches && link.LookupRepeats * 4 < link.LookupSearches) {
    link.LookupKeeping = false;
    link.LookupLists.clear();
    link.LookupListedRecords = 0;
    return true;
  }
  if (link.LookupListedRecords + u.Listed.size() <= KeptListRecords) {
    link.LookupListedRecords += u.Listed.size();
    link.LookupLists.emplace(std::move(key), u.Listed);
  }
  return true;
}

// Aims the link's key search at the current rows above: the records are listed again when a
// value changed. True when the table reads the list from its start; false when the link
// filters (always, or for a value the index cannot answer, such as a NULL).
bool AimLookup(TJoin& link, TSourceTable& u) {
  if (link.Lookup == luUnjudged) JudgeLookup(link, u);
  if (link.Lookup != luKeys) return false;
  const bool changed = RefoldLookupValues(link.LookupValues, u);
  // A value the search could not answer left the link's filter on the cursor, which serves
  // while the value stays.
  if (changed || (!link.LookupListed && link.FilterHandle == 0)) {
    if (link.FilterHandle != 0) {
      // The search lists within the table's own filters only.
      u.Cursor->DropFilter(link.FilterHandle);
      link.ForgetFilter();
    }
    link.LookupListed = ListLookup(link, u);
  }
  u.Listing = link.LookupListed;
  u.ListedNext = 0;
  u.ListedCondition = link.LookupTree.get();
  return u.Listing;
}

bool ApplyLink(TJoin& link) {
  TSourceTable& u = *link.OtherTable;
  const bool atBeginning =
      (!link.Parts.empty() || !u.WhereParts.empty()) && !AimLookup(link, u) && InstallLinkFilter(link, u);
  return (atBeginning ? FirstFrom(u, link.Kind, u.NextValid()) : First(u, link.Kind)) || link.Kind == lkLeftOuter;
}

bool ApplyLinks(TSourceTable& t) {
  for (auto& link : t.Links)
    if (!ApplyLink(*link)) return false;
  return true;
}

// After the table's rows ran out: a left outer join's table reads as NULL, and the tables
// below it are positioned for that row.
void EndOfRows(TSourceTable& t, uint8_t kind) {
  // Whatever combination still goes on without the table (below an outer join) reads it as NULL.
  t.SetNullRow();
  if (kind != lkLeftOuter) return;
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

TExpToken* NewBooleanNode(uint8_t op, const std::string& text, TExpToken* left, TExpToken* right) {
  TExpToken* node = NewExpToken();
  node->Kind = nkBinary;
  node->Code = op;
  node->Text = std::string(text);
  node->DataType = dtBoolean;
  node->SetValueSize(2);
  node->Left = left;
  node->Right = right;
  if (left) left->Parent = node;
  if (right) right->Parent = node;
  return node;
}

namespace {

const char* const MultipleTargetsMessage = " is target of multiple join conditions in WHERE or JOIN clause";
const char* const InternalOptimizationMessage = " Internal join optimization error";

TJoin* FindLink(TSourceTable& from, const TSourceTable& to, uint8_t kind) {
  for (auto& link : from.Links)
    if (link->OtherTable == &to && link->Kind == kind) return link.get();
  return nullptr;
}

TJoin* AddLink(TSourceTable& from, TSourceTable& to, uint8_t kind) {
  from.Links.push_back(std::make_unique<TJoin>(&from, &to, kind));
  return from.Links.back().get();
}

// The link of the given kind to the table (any kind but plain with lkInner | 0x80), or null.
TJoin* LinkTo(TDataQuery& q, const TSourceTable& t, uint8_t kind) {
  for (auto& s : q.SourceTables)
    for (auto& link : s->Links)
      if (link->OtherTable == &t && link->Kind == kind) return link.get();
  return nullptr;
}

TJoin* NonPlainLinkTo(TDataQuery& q, const TSourceTable& t) {
  for (auto& s : q.SourceTables)
    for (auto& link : s->Links)
      if (link->OtherTable == &t && link->Kind != lkPlain) return link.get();
  return nullptr;
}

TJoin* NonPlainLinkTo(TDataQuery& q, const TSourceTable& t);

// Whether below is reached from top through links of non-zero kind (with lasting, also through
// the plain links that cleaning keeps: those to a table below no other link).
bool LiesBelow(TDataQuery& q, const TSourceTable& top, const TSourceTable& below, bool lasting) {
  std::vector<const TSourceTable*> stack{&top};
  for (size_t guard = 0; !stack.empty() && guard < 65536; ++guard) {
    const TSourceTable* t = stack.back();
    stack.pop_back();
    for (const auto& link : t->Links) {
      if (link->Kind == lkPlain && (!lasting || NonPlainLinkTo(q, *link->OtherTable) != nullptr)) continue;
      if (link->OtherTable == &below) return true;
      stack.push_back(link->OtherTable);
    }
  }
  return false;
}

void Renumber(TDataQuery& q) {
  for (size_t i = 0; i < q.SourceTables.size(); ++i) q.SourceTables[i]->Number = static_cast<uint16_t>(i + 1);
}

size_t PositionOf(TDataQuery& q, const TSourceTable& t) {
  for (size_t i = 0; i < q.SourceTables.size(); ++i)
    if (q.SourceTables[i].get() == &t) return i;
  RaiseSqlError(InternalOptimizationMessage);
}

// Re-rooting at t with kind k: the link above t (of kind k, else plain) is turned round so
// that t is above its former source, recursively up to the root; a RIGHT OUTER link becomes
// a LEFT OUTER one the other way round. t then takes its former source's place in the list.
void Reroot(TDataQuery& q, TSourceTable& t, uint8_t kind) {
  TJoin* link = LinkTo(q, t, kind);
  if (link == nullptr) link = LinkTo(q, t, lkPlain);
  if (link == nullptr) return;
  TSourceTable& s = *link->Owner;
  Reroot(q, s, kind);
  const bool onlyLink = s.Links.size() == 1;
  auto it = std::find_if(s.Links.begin(), s.Links.end(), [&](const auto& l) { return l.get() == link; });
  if (it == s.Links.end()) RaiseSqlError(InternalOptimizationMessage);
  std::unique_ptr<TJoin> moved = std::move(*it);
  s.Links.erase(it);
  moved->Owner = &t;
  moved->OtherTable = &s;
  if (moved->Kind == lkRightOuter) moved->Kind = lkLeftOuter;
  t.Links.push_back(std::move(moved));
  const size_t sp = PositionOf(q, s);
  const size_t tp = PositionOf(q, t);
  if (onlyLink) {
    std::swap(q.SourceTables[sp], q.SourceTables[tp]);
  } else if (tp > sp) {
    std::rotate(q.SourceTables.begin() + static_cast<std::ptrdiff_t>(sp),
                q.SourceTables.begin() + static_cast<std::ptrdiff_t>(tp),
                q.SourceTables.begin() + static_cast<std::ptrdiff_t>(tp + 1));
  }
  Renumber(q);
}

// The table of the first column of a side, or null.
TSourceTable* FirstColumnTable(const TExpToken* side) {
  TSourceTable* found = nullptr;
  std::vector<const TExpToken*> stack{side};
  while (!stack.empty() && found == nullptr) {
    const TExpToken* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    if (n->Kind == nkColumn) found = dynamic_cast<TSourceTable*>(n->SourceTable);
    for (auto a = n->Arguments.rbegin(); a != n->Arguments.rend(); ++a) stack.push_back(*a);
    stack.push_back(n->Right);
    stack.push_back(n->Left);
  }
  return found;
}

bool HasColumnsBothSides(const TExpToken& n) {
  return IsComparison(n) && ExpressionHasColumn(n.Left) && ExpressionHasColumn(n.Right);
}

// The table an ON condition joins its table to.
TSourceTable* OtherTableOf(const TExpToken* node, const TSourceTable& joined) {
  if (node == nullptr) return nullptr;
  if (HasColumnsBothSides(*node)) {
    TSourceTable* l = FirstColumnTable(node->Left);
    TSourceTable* r = FirstColumnTable(node->Right);
    if (l != nullptr && l != &joined) return l;
    if (r == nullptr || r == &joined) return nullptr;
    return r;
  }
  const uint8_t op = node->Code & 0x7F;
  if (node->Kind == nkBinary && (op == opAnd || op == opOr)) {
    TSourceTable* a = OtherTableOf(node->Left, joined);
    TSourceTable* b = OtherTableOf(node->Right, joined);
    if (a != nullptr && b != nullptr) return a->Number > b->Number ? a : b;
    return a != nullptr ? a : b;
  }
  if (node->Kind == nkUnary && op == opNot) return OtherTableOf(node->Left, joined);
  return nullptr;
}

// Steps 1 and 2: the FROM order's plain links and one link per JOIN ... ON.
void LinkJoinClauses(TDataQuery& q) {
  auto& tables = q.SourceTables;
  for (size_t i = 1; i < tables.size(); ++i) AddLink(*tables[i - 1], *tables[i], lkPlain);
  for (auto& j : q.JoinExpressions) {
    TSourceTable& joined = *j->JoinedTable;
    TSourceTable* other = OtherTableOf(j->Condition.get(), joined);
    if (other == nullptr)
      RaiseSqlError("Internal join error - JOIN clause expression for table " + Quoted2(joined.CorrelationName) +
                    " is invalid");
    if (joined.Number <= other->Number)
      RaiseSqlError("Internal join error - table correlation name " + Quoted2(other->CorrelationName) +
                    " in JOIN clause expression is invalid");
    TJoin* link = FindLink(*other, joined, j->Kind);
    if (link == nullptr) link = FindLink(*other, joined, lkPlain);
    if (link == nullptr) link = AddLink(*other, joined, j->Kind);
    link->Kind = j->Kind;
    SplitAnd(j->Condition.get(), link->Parts);
  }
}

// Step 3: every RIGHT OUTER JOIN turned round into a LEFT OUTER one.
void RerootRightOuter(TDataQuery& q) {
  for (;;) {
    TSourceTable* target = nullptr;
    TJoin* link = nullptr;
    for (auto& t : q.SourceTables) {
      link = LinkTo(q, *t, lkRightOuter);
      if (link != nullptr) {
        target = t.get();
        break;
      }
    }
    if (target == nullptr) return;
    if (q.StatementKind != skSelect && link->Owner->Number == 1)
      RaiseSqlError("Internal join error - table correlation name " + Quoted2(target->CorrelationName) +
                    " cannot be the target of a RIGHT OUTER JOIN");
    Reroot(q, *target, lkRightOuter);
  }
}

// Whether the table or one above it is joined as an outer table (while links are being built).
bool BelowOuterLink(TDataQuery& q, const TSourceTable& t) {
  const TSourceTable* s = &t;
  for (size_t guard = 0; guard < q.SourceTables.size(); ++guard) {
    TJoin* link = NonPlainLinkTo(q, *s);
    if (link == nullptr) link = LinkTo(q, *s, lkPlain);
    if (link == nullptr) return false;
    if (link->Kind == lkLeftOuter || link->Kind == lkRightOuter) return true;
    s = link->Owner;
  }
  return false;
}

// Step 4 on one ANDed part of the WHERE: a comparison of two tables' columns becomes a condition
// of the inner link between them where the tree allows one. True when the part was taken.
bool TakeJoinComparison(TDataQuery& q, const TExpToken* part) {
  if (!HasColumnsBothSides(*part)) return false;
  const TPartTables left = TablesOf(part->Left);
  const TPartTables right = TablesOf(part->Right);
  if (left.Tables.size() > 1 || right.Tables.size() > 1)
    RaiseSqlError(
        "The join condition cannot contain multiple table correlation names in either the left or right operand in "
        "WHERE clause");
  // A side without a column of this statement's tables reads an outer query's row: no join.
  if (left.Tables.empty() || right.Tables.empty()) return false;
  if (left.PseudoColumn || right.PseudoColumn || left.SubSelect || right.SubSelect) return false;
  TSourceTable* l = left.Tables.front();
  TSourceTable* r = right.Tables.front();
  if (l == r) return false;
  // A comparison with a table that an outer join may read as NULL filters the combinations
  // after the join, not the join itself.
  if (BelowOuterLink(q, *l) || BelowOuterLink(q, *r)) return false;
  if (l->Number > r->Number) std::swap(l, r);
  if (TJoin* link = FindLink(*l, *r, lkInner)) {
    link->Parts.push_back(part);
    return true;
  }
  if (TJoin* link = FindLink(*r, *l, lkInner)) {
    link->Parts.push_back(part);
    return true;
  }
  TJoin* above = NonPlainLinkTo(q, *r);
  if (above != nullptr && LiesBelow(q, *l, *r, false)) {
    if (above->Kind != lkInner) return false;
    above->Parts.push_back(part);
    return true;
  }
  if (above != nullptr) {
    // r already hangs below another table; l may hang below r instead, unless l hangs below a
    // table by a join of its own, r lies below l, or the statement changes l.
    if (NonPlainLinkTo(q, *l) != nullptr || LiesBelow(q, *l, *r, true)) return false;
    if (q.StatementKind != skSelect && l->Number == 1) return false;
    std::swap(l, r);
  }
  if (TJoin* link = FindLink(*l, *r, lkPlain)) {
    link->Kind = lkInner;
    link->Parts.push_back(part);
    return true;
  }
  AddLink(*l, *r, lkInner)->Parts.push_back(part);
  return true;
}

// Step 5: a table below two links keeps only the one that is not plain.
void CleanLinks(TDataQuery& q) {
  for (auto& t : q.SourceTables) {
    for (size_t i = t->Links.size(); i-- > 0;) {
      TJoin& link = *t->Links[i];
      bool shared = false;
      for (auto& s : q.SourceTables)
        for (auto& other : s->Links) shared = shared || (other.get() != &link && other->OtherTable == link.OtherTable &&
                                                         other->Kind != lkPlain);
      if (shared && link.Kind != lkPlain)
        RaiseSqlError("Internal join error - table correlation name " + Quoted2(link.OtherTable->CorrelationName) +
                      MultipleTargetsMessage);
      if (shared || link.OtherTable->Number == 1) t->Links.erase(t->Links.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// The root first, then every table after the one it hangs below (depth first, links in order);
// Incoming and JoinKind set. False when the links do not form one tree over every table.
bool OrderByTree(TDataQuery& q) {
  auto& tables = q.SourceTables;
  for (auto& t : tables) t->Incoming = nullptr;
  for (auto& t : tables)
    for (auto& link : t->Links) {
      if (link->OtherTable->Incoming != nullptr) return false;
      link->OtherTable->Incoming = link.get();
    }
  TSourceTable* root = nullptr;
  for (auto& t : tables)
    if (t->Incoming == nullptr) {
      if (root != nullptr) return false;
      root = t.get();
    }
  if (root == nullptr) return false;
  std::vector<TSourceTable*> order;
  std::vector<TSourceTable*> stack{root};
  while (!stack.empty() && order.size() <= tables.size()) {
    TSourceTable* t = stack.back();
    stack.pop_back();
    order.push_back(t);
    for (auto l = t->Links.rbegin(); l != t->Links.rend(); ++l) stack.push_back((*l)->OtherTable);
  }
  if (order.size() != tables.size()) return false;
  std::vector<std::unique_ptr<TSourceTable>> sorted;
  for (TSourceTable* t : order)
    for (auto& owned : tables)
      if (owned.get() == t) sorted.push_back(std::move(owned));
  tables = std::move(sorted);
  Renumber(q);
  for (auto& t : tables) t->JoinKind = t->Incoming != nullptr ? t->Incoming->Kind : lkPlain;
  return true;
}

bool IsAncestorOrSelf(const TSourceTable& above, const TSourceTable& t) {
  for (const TSourceTable* s = &t; s != nullptr; s = s->Incoming ? s->Incoming->Owner : nullptr)
    if (s == &above) return true;
  return false;
}

// Whether every table the part reads is t or lies above it: on t's link filter the part is
// then evaluated with every table it reads positioned.
bool ReadsOnlyAbove(const TPartTables& read, const TSourceTable& t) {
  for (const TSourceTable* s : read.Tables)
    if (!IsAncestorOrSelf(*s, t)) return false;
  return true;
}

// The ON parts that a link filter cannot evaluate (they read a table beside the joined one):
// an inner join's are tested per combination; an outer join's cannot be, and fail.
void CheckLinkParts(TDataQuery& q) {
  for (auto& t : q.SourceTables)
    for (auto& link : t->Links) {
      auto& parts = link->Parts;
      for (size_t i = 0; i < parts.size();) {
        const TPartTables read = TablesOf(parts[i]);
        if (ReadsOnlyAbove(read, *link->OtherTable)) {
          ++i;
          continue;
        }
        if (link->Kind != lkInner) {
          const TSourceTable* offender = nullptr;
          for (const TSourceTable* s : read.Tables)
            if (!IsAncestorOrSelf(*s, *link->OtherTable)) offender = s;
          RaiseSqlError("Internal join error - table correlation name " + Quoted2(offender->CorrelationName) +
                        " in JOIN clause expression is invalid");
        }
        q.RowJoinParts.push_back(parts[i]);
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
}

bool PlanLinks(TDataQuery& q, bool takeWhere) {
  for (auto& t : q.SourceTables) {
    t->Links.clear();
    t->Incoming = nullptr;
    t->JoinKind = lkPlain;
    t->Listing = false;  // its link's key search went with the link
    t->ListedCondition = nullptr;
  }
  q.JoinTakenParts.clear();
  q.RowJoinParts.clear();
  Renumber(q);
  LinkJoinClauses(q);
  RerootRightOuter(q);
  if (takeWhere && q.HasWhere && q.WhereTree && q.SourceTables.size() > 1) {
    std::vector<const TExpToken*> parts;
    SplitAnd(q.WhereTree.get(), parts);
    for (const TExpToken* part : parts)
      if (TakeJoinComparison(q, part)) q.JoinTakenParts.push_back(part);
  }
  CleanLinks(q);
  return OrderByTree(q);
}

}  // namespace

void BuildJoinPlan(TDataQuery& q) {
  if (q.HasWhere && q.WhereTree)
    CheckCondition(q, q.WhereTree.get(), "WHERE clause", "WHERE clause must be a boolean expression");
  for (auto& j : q.JoinExpressions)
    CheckCondition(q, j->Condition.get(), "JOIN clause", "JOIN clause must be a boolean expression");
  if (q.SourceTables.empty()) return;
  const TSourceTable* first = q.SourceTables.front().get();
  // The WHERE's comparisons shape the tree only where they leave it one tree; else the plan of
  // the JOIN clauses alone stands and the comparisons are tested as filters or per row.
  if (!PlanLinks(q, true) && !PlanLinks(q, false)) RaiseSqlError(InternalOptimizationMessage);
  CheckLinkParts(q);
  if (q.SourceTables.front().get() != first) q.OrderByIndexFound = false;
  if (q.StatementKind != skSelect && q.SourceTables.front().get() != first)
    RaiseSqlError("Internal join error - table correlation name " + Quoted2(first->CorrelationName) +
                  " cannot be the target of a RIGHT OUTER JOIN");
}

// ---- Execution ------------------------------------------------------------------------------

namespace {

// The most record bytes of a table below a link that its data cache keeps whole while the
// statement runs: the table is read again for every row above it, in the order of the keys
// looked up, which a cache of the usual size would turn over.
constexpr uint64_t InnerTableCacheBytes = 1u << 20;

// Whether the table or a table above it is the target of an outer join: its columns may read
// as NULL for a combination, which only the row WHERE sees.
bool UnderOuterJoin(const TSourceTable& t) {
  for (const TJoin* link = t.Incoming; link != nullptr; link = link->Owner->Incoming)
    if (link->Kind == lkLeftOuter) return true;
  return false;
}

bool LinkPartsReadAbove(TDataQuery& q) {
  for (auto& t : q.SourceTables)
    for (auto& link : t->Links)
      for (const TExpToken* part : link->Parts)
        if (!ReadsOnlyAbove(TablesOf(part), *link->OtherTable)) return false;
  return true;
}

// The sum over the links with a condition of how far the optimiser answers its filter from the
// target's indexes (1 partly, 2 fully). The values of the tables above do not matter for that:
// they read as NULL meanwhile.
int JoinScore(TDataQuery& q) {
  for (auto& t : q.SourceTables) t->NullRow = true;
  int score = 0;
  for (auto& t : q.SourceTables)
    for (auto& link : t->Links) {
      if (link->Parts.empty()) continue;
      TExpTreePtr tree(BuildFilterTree(*link->OtherTable, link->Parts));
      if (tree) score += link->OtherTable->Cursor->OptimizeFilter(*tree, false, false);
    }
  for (auto& t : q.SourceTables) t->NullRow = false;
  return score;
}

void RerootAt(TDataQuery& q, TSourceTable& t) {
  Reroot(q, t, lkInner);
  if (!OrderByTree(q)) RaiseSqlError(InternalOptimizationMessage);
}

// The smallest inner-joined table drives when it has fewer records (after the single-table
// filters) than the first and the links' conditions stay as well answered from indexes; when
// they would not, the next smallest is tried, and so on. The table a statement changes stays
// first, and so does the one whose index gives the order.
void OptimizeJoinOrder(TDataQuery& q) {
  if (q.SourceTables.size() < 2 || q.NoJoinOptimize || q.StatementKind != skSelect) return;
  if (q.HasOrderBy && q.OrderByIndexFound) return;
  TSourceTable& first = *q.SourceTables.front();
  const int32_t firstCount = first.Cursor->GetRecordCount();
  std::vector<std::pair<int32_t, TSourceTable*>> candidates;
  for (auto& t : q.SourceTables) {
    if (t.get() == &first || t->JoinKind != lkInner || UnderOuterJoin(*t)) continue;
    const int32_t count = t->Cursor->GetRecordCount();
    if (count < firstCount) candidates.emplace_back(count, t.get());
  }
  if (candidates.empty()) return;
  // Equal counts keep the FROM order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const int before = JoinScore(q);
  for (const auto& [count, t] : candidates) {
    RerootAt(q, *t);
    if (LinkPartsReadAbove(q) && before <= JoinScore(q)) return;
    RerootAt(q, first);
  }
}

void AddRowWhere(TDataQuery& q, const TExpToken* part) {
  q.RowWhere.emplace_back(
      PrepareExpression(part, q.SourceTables.front().get(), &TSourceTable::FetchColumn, true, false, q.LocaleID));
}

}  // namespace

void ResetSourceTables(TDataQuery& q) {
  // A key search leaves the cursor where it was; it goes to its end, as reading the rows
  // through would leave it, while its records are still cached: the refresh that starts the
  // execution finds its record there.
  for (auto& t : q.SourceTables)
    if (t->Incoming != nullptr && t->Incoming->Lookup == luKeys && t->Cursor && t->Cursor->IsOpen())
      t->Cursor->SetToEnd();
  for (auto& t : q.SourceTables) {
    t->ReleaseWholeData();
    for (auto& link : t->Links) {
      if (link->FilterHandle != 0 && link->OtherTable->Cursor && link->OtherTable->Cursor->IsOpen())
        link->OtherTable->Cursor->DropFilter(link->FilterHandle);
      link->ForgetFilter();
      link->ForgetLookup();
    }
  }
  // A SELECT's own cursors are refreshed next and placed anew by the scan; a live result's
  // cursor is the caller's, which keeps its place.
  const bool refreshedNext = q.StatementKind == skSelect && !q.LiveResult;
  for (auto& t : q.SourceTables) {
    if (t->Cursor && t->Cursor->IsOpen() && t->Cursor->GetFilterCount() > 0) {
      if (refreshedNext)
        t->Cursor->DropFiltersBeforeRefresh();
      else
        t->Cursor->DropFilter(0);
    }
    t->WhereParts.clear();
    t->RowCondition.reset();
    t->NullRow = false;
    t->Listing = false;
    t->Listed.clear();
    t->ListedCondition = nullptr;
  }
  q.RowWhere.clear();
  q.LiveFilterHandle = 0;
}

void PushDownWhere(TDataQuery& q) {
  if (q.SourceTables.empty()) return;
  std::vector<const TExpToken*> parts;
  if (q.HasWhere && q.WhereTree) SplitAnd(q.WhereTree.get(), parts);
  // Phase 1: the parts over one table each make one filter of that table, so that the
  // optimiser can answer the selective ones from an index and judge the others only on what
  // they leave; the record counts the join order is chosen by then reflect them.
  std::vector<const TExpToken*> spread;
  for (const TExpToken* part : parts) {
    if (std::find(q.JoinTakenParts.begin(), q.JoinTakenParts.end(), part) != q.JoinTakenParts.end()) continue;
    const TPartTables read = TablesOf(part);
    bool outer = false;
    for (const TSourceTable* t : read.Tables) outer = outer || UnderOuterJoin(*t);
    if (read.Tables.empty() || outer || read.SubSelect) {
      AddRowWhere(q, part);
    } else if (read.Tables.size() > 1) {
      spread.push_back(part);
    } else if (read.PseudoColumn) {
      TSourceTable& t = *read.Tables.front();
      TExpToken* copy = PrepareExpression(part, &t, &TSourceTable::FetchColumn, true, false, q.LocaleID);
      TExpToken* old = t.RowCondition.release();
      CombineConditions(old, copy);
      t.RowCondition.reset(old);
    } else {
      read.Tables.front()->WhereParts.push_back(part);
    }
  }
  for (auto& t : q.SourceTables) {
    if (t->WhereParts.empty()) continue;
    uint32_t handle = 0;
    InstallFilter(*t, t->WhereParts, handle, true);
    t->WhereParts.clear();
  }
  OptimizeJoinOrder(q);
  // Phase 0: a part over several tables joins the link filter of the lowest of them when all
  // the others lie above it; else it is tested per combination.
  for (const TExpToken* part : spread) {
    const TPartTables read = TablesOf(part);
    TSourceTable& lowest = *q.SourceTables[read.Highest() - 1];
    if (!read.PseudoColumn && ReadsOnlyAbove(read, lowest))
      lowest.WhereParts.push_back(part);
    else
      AddRowWhere(q, part);
  }
  for (const TExpToken* part : q.RowJoinParts) AddRowWhere(q, part);
  for (auto& t : q.SourceTables)
    if (t->Incoming != nullptr) t->HoldWholeData(InnerTableCacheBytes);
}

bool FirstRow(TDataQuery& q) {
  if (q.SourceTables.empty()) return false;
  TSourceTable& first = *q.SourceTables.front();
  for (auto& part : q.RowWhere)
    if (!ExpressionHasColumn(part.get()) && !HasCorrelatedSubSelect(part.get()) && !PassesTree(*part, first))
      return false;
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
