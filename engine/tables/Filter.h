// TFilter: one filter of a cursor's filter list. An expression filter holds a tree prepared for
// repeated evaluation (columns fetched from the cursor's record buffers); a callback filter
// calls the user's function. Each filter keeps the records bitmap of the records it lets pass;
// the cursor builds it (index ranges for the optimised conditions, evaluation for the rest) and
// combines the bitmaps of the active filters into its view.
//
// Callers hold filters by handle: a number the cursor gives out, never the object itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/RecordsBitmap.h"
#include "engine/expr/EvaluationServices.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/OperatorEvaluation.h"
#include "platform/classlib/System.h"

class TDataCursor;
struct TFieldDefinition;

// The evaluator's in-place view of a stored field (TColumnView) of a column node of type
// nodeType, in a record of recordSize bytes: false for a BLOB, a field of another type, a text
// longer than a node keeps whole (whose bytes a fetch would not copy unchanged) or a field past
// the record's end. RecordID and RecordHash have no null flag.
bool ViewStoredField(const TFieldDefinition& def, uint8_t nodeType, const uint8_t* record, size_t recordSize,
                     TColumnBytes& view);

// A comparison of a column with a constant, judged on a record's stored bytes with the field
// and the constant resolved once, for a pass over many records.
class TColumnComparison {
 public:
  // False when node is no such comparison; the caller then judges the general way.
  bool Prepare(TDataCursor& cursor, const TExpToken& node);
  // What the filter's evaluation decides for record, or nullopt where it must decide (a NULL
  // field, types that compare only after conversion). Inline: a pass judges every record.
  std::optional<bool> Judge(const uint8_t* record) const {
    const std::optional<bool> holds = Holds(record);
    if (!holds) return std::nullopt;
    return *holds && !Node->IsNull;  // the comparison's result keeps the node's null flag
  }

  // Whether the comparison holds, as the evaluation's truth word of the node (without its null
  // flag), or nullopt as for Judge.
  std::optional<bool> Holds(const uint8_t* record) const {
    // The field's place, resolved once (ViewStoredField).
    if (!Viewable || (HasNullFlag && record[NullFlagAt] != 1)) return std::nullopt;
    const uint8_t* bytes = record + FieldAt;
    if (TextEquality) {
      const size_t n = ConstantLength;
      // The length first: it tells most texts apart without a call.
      const bool equal =
          n <= FieldSize && (n == FieldSize || bytes[n] == 0) && std::memcmp(bytes, Constant.Bytes, n) == 0;
      return ((Node->Code & 0x7F) == opEqual) == equal;
    }
    return HoldsStored(bytes);
  }

 private:
  std::optional<bool> HoldsStored(const uint8_t* bytes) const;

  bool Viewable = false;     // the field's bytes are read in place (else the evaluator decides)
  bool HasNullFlag = false;  // RecordID and RecordHash have none
  uint32_t NullFlagAt = 0;
  uint32_t FieldAt = 0;
  uint32_t FieldSize = 0;
  const TExpToken* Node = nullptr;
  const TExpToken* Column = nullptr;
  const TFieldDefinition* Field = nullptr;
  TStoredOperand Constant;
  size_t RecordSize = 0;
  uint32_t LocaleId = 0;
  bool TextEquality = false;  // = or <> of a text column with a text
  size_t ConstantLength = 0;  // the text's bytes before its first zero
};

// A condition made of comparisons of columns with constants joined by AND (one comparison
// alone too), judged on a record's stored bytes: what the filter's evaluation decides, or
// nullopt where one comparison leaves the decision to the evaluation. A pass over many records
// judges a worker's name and a class together without the evaluator's walk.
class TComparisonConjunction {
 public:
  // False when node is no such condition; the caller then judges the general way.
  bool Prepare(TDataCursor& cursor, const TExpToken& node);
  std::optional<bool> Judge(const uint8_t* record) const {
    // The evaluation's AND fails on any comparison that does not hold, whatever the others
    // give; when all hold, the top node's null flag decides, as for one comparison.
    for (const TColumnComparison& part : Parts) {
      const std::optional<bool> holds = part.Holds(record);
      if (!holds) return std::nullopt;
      if (!*holds) return false;
    }
    return !Top->IsNull;
  }

 private:
  bool Collect(TDataCursor& cursor, const TExpToken& node);

  std::vector<TColumnComparison> Parts;
  const TExpToken* Top = nullptr;
};

// True lets the record pass.
using TFilterCallback = bool (*)(void* userData, TDataCursor* cursor, const uint8_t* record, uint32_t recordNo);

struct TCursorFilterOptions {
  bool PartialCompare = true;        // = with a trailing '*', LIKE with a trailing '%' as prefixes
  bool CaseInsensitive = false;
  bool UseThreshold = false;         // an index is used only for selective conditions
  bool Estimate = false;             // count what each condition selects
  bool EvaluateAfterOthers = false;  // placed after the filters without this option
};
// The data-access components also see the class library's TFilterOptions (the data set's
// Filter options); they build with VARURU_DATASET_LAYER and name this one in full.
#ifndef VARURU_DATASET_LAYER
using TFilterOptions = TCursorFilterOptions;
#endif

class TFilter final : public TObject, public TColumnResolver, public TExpressionTable {
 public:
  TFilter(TDataCursor& cursor, uint32_t handle, const TCursorFilterOptions& options);
  ~TFilter() override;
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  // The tree evaluated from now on; owned when owns is set.
  void SetTree(TExpToken* tree, bool owns);
  TExpToken* GetTree() const { return Tree; }
  bool OwnsItsTree() const { return OwnsTree; }
  void SetCallback(TFilterCallback callback, void* userData);

  // Binds a column of the filter expression to the cursor's field of that name (RecordID and
  // RecordHash included). A memo is bound as text; other BLOB fields are not bound: the checker
  // reports them.
  bool ResolveColumn(TExpToken& column) override;
  // The evaluator's column fetch: owner is the filter, record the cursor's record buffer. A
  // memo's value is its whole text.
  static void FetchColumn(TObject* owner, const void* record, TExpToken& node);
  // The evaluator's in-place view of a column: the field's bytes in the record buffer, for the
  // fields whose bytes FetchColumn would copy unchanged (not BLOBs, not texts longer than a
  // node's kept value buffer).
  static bool ViewColumn(TObject* owner, const void* record, const TExpToken& node, TColumnBytes& view);

  // TEXTSEARCH, TEXTOCCURS and the last RecordID, answered by the cursor.
  int32_t TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                     std::string_view words) override;
  int32_t TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                     std::string_view words) override;
  uint32_t GetLastRecordID() override;

  // True when the record passes the whole filter (the tree, or the callback).
  bool Passes(const uint8_t* record, uint32_t recordNo) const;
  // True when the record passes the subtree node.
  bool PassesNode(const TExpToken& node, const uint8_t* record) const;

  TDataCursor& Cursor;
  const uint32_t Handle;
  TCursorFilterOptions Options;
  std::unique_ptr<TRecordsBitmap> Bits;  // the records that pass; from the engine's pool
  bool Active = false;
  bool IsCallback = false;
  uint8_t Level = 0;  // 0 evaluated, 1 partly from indexes, 2 answered from indexes
  uint32_t ServerHandle = 0;  // the server's number of the filter (remote cursors)

 private:
  TExpToken* Tree = nullptr;
  bool OwnsTree = false;
  TFilterCallback Callback = nullptr;
  void* UserData = nullptr;
};
