// Data utilities of the grid library: the filter expression parser of the grid's filter row,
// the filter-row settings of columns and grid, and the registry of data-set feature objects.
//
// The filter row lets the user type a condition per column: an operator and a value, a list of
// values, or two such conditions joined by AND or OR. ParseSTFilterExpressionEx turns such a
// text into a TSTFilterExpressionEx (at most two conditions), each value converted to the
// column's kind of value; TSTColumnFilterEx turns the record back into display text. Forms
// the parser reads (operators are the table below; words are compared without case):
//
//   [op] value [AND|OR [op] value]     op: = <> != > < >= <= ~ (like) !~ NOT LIKE
//   [NOT] IN (v1, v2, ...)             a list; a bare "v1, v2" is IN too
//   = NULL, <> NULL, NULL, NOT NULL    is null / is not null (no operand)
//   & and | stand for AND and OR; 'quoted text' keeps spaces and operators as text.
//
// A feature object tells the grid's data service what a kind of data set can do beyond the
// data-set layer (sorting, filtering); a data set gets the object registered for its own class
// or its nearest registered ancestor. Nothing in this system registers one, so the grid's data
// service gets none; the registry is here for programs that add data sets. Registration
// belongs to start-up on the GUI thread; the entries live until shutdown.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/classlib/Classes.h"
#include "platform/classlib/DBTypes.h"
#include "platform/classlib/Variants.h"

class TDataSet;
class TDataSource;
class TColumnEx;
class TCustomDBGridEx;

// ---- Filter expressions ----

// Filter operator: the index into STFilterOperatorsStrEx.
enum TSTFilterOperatorEx : uint8_t {
  foNonEx,             // none
  foEqualEx,           // =
  foNotEqualEx,        // <>
  foGreaterEx,         // >
  foLessEx,            // <
  foGreaterOrEqualEx,  // >=
  foLessOrEqualEx,     // <=
  foLikeEx,            // ~
  foNotLikeEx,         // !~
  foInEx,              // In (list)
  foNotInEx,           // !In (list)
  foNullEx,            // is null
  foNotNullEx,         // is not null
  foAndEx,             // AND (relation)
  foOrEx,              // OR (relation)
  foValueEx,           // a bare value, no operator (only while parsing)
};

// The kind of value a column's filter compares with, by the field's data type.
enum TSTOperandTypeEx : uint8_t { botNonEx, botStringEx, botNumberEx, botDateTimeEx, botBooleanEx };

// At most two conditions joined by a relation; copied as a whole. Operands of the operators
// equal to not-in hold a double (number), a date (date-time) or a string (text, Boolean), or
// a variant array of them for the list operators; the others' operands are unassigned.
struct TSTFilterExpressionEx {
  TSTOperandTypeEx ExpressionType = botNonEx;  // set by the caller before parsing
  TSTFilterOperatorEx Operator1 = foNonEx;
  Variant Operand1;
  TSTFilterOperatorEx Relation = foNonEx;      // foNonEx, foAndEx or foOrEx
  TSTFilterOperatorEx Operator2 = foNonEx;
  Variant Operand2;
};

// Display texts of the operators ("=", "<>", ..., "In", "!In", "Null", "Null", "AND", "OR").
extern const std::array<std::string_view, 16> STFilterOperatorsStrEx;

// The operand type of a field data type (text, number, date-time, Boolean, else none).
TSTOperandTypeEx STFldTypeMapEx(TFieldType fieldType);

// Fills the expression (its ExpressionType set beforehand) from the text. Raises Exception with
// one of the texts below followed by the whole text, or the class library's conversion error
// for a value that is not a number or a date of the operand type. An empty or blank text gives
// an empty expression.
void ParseSTFilterExpressionEx(const std::string& text, TSTFilterExpressionEx& expression);

// The expression written back as text: "" when it has no operand type or no first operator;
// else each condition as the operator's text and its operand (numbers by FloatToStr, dates by
// the short date format, anything else between single quotes), lists as "In (1,2)", null
// tests as "=Null" and "<>Null", the two joined by " AND " or " OR ".
std::string STFilterExpressionToTextEx(const TSTFilterExpressionEx& expression);

// The parser's messages, each followed by the whole filter text.
inline constexpr char SSTFilterRightParenExpectedEx[] = "')' expected: ";
inline constexpr char SSTFilterErrorInExpressionEx[] = "Error in expression: ";
inline constexpr char SSTFilterUnexpectedBeforeNullEx[] = "Unexpected expression before Null: ";
inline constexpr char SSTFilterUnexpectedAfterOperatorEx[] = "Unexpected expression after operator: ";
inline constexpr char SSTFilterIncorrectExpressionEx[] = "Incorrect expression: ";
inline constexpr char SSTFilterUnexpectedAndOrEx[] = "Unexpected AND or OR: ";
inline constexpr char SSTFilterQuoteAbsentEx[] = "Quote is absent: ";
inline constexpr char SSTFilterLeftParenExpectedEx[] = "'(' expected: ";

// The words the parser takes besides NOT, AND, OR, LIKE, IN and NULL (a localised program puts
// its own here; an empty one is skipped).
inline constexpr char SSTFilterNotWordEx[] = "Not";
inline constexpr char SSTFilterAndWordEx[] = "AND";
inline constexpr char SSTFilterOrWordEx[] = "OR";
inline constexpr char SSTFilterInWordEx[] = "In";
inline constexpr char SSTFilterNullWordEx[] = "Null";

// ---- Filter-row settings ----

// The condition typed into a column's cell of the grid's filter row, parsed, and shown again.
class TSTColumnFilterEx : public TPersistent {
 public:
  explicit TSTColumnFilterEx(TColumnEx* column);

  // From another column filter: DataField and Visible (through its setter).
  void Assign(const TObject* source) override;
  TColumnEx* Column() const { return column_; }
  const std::string& DataField() const { return dataField_; }
  void SetDataField(const std::string& value) { dataField_ = value; }
  bool Visible() const { return visible_; }
  // A change tells the column's collection that this column changed.
  void SetVisible(bool value);

  // The text last set (what the filter cell shows and edits).
  const std::string& ExpressionStr() const { return expressionStr_; }
  // Stores the text and parses it into Expression by the column's field (operand type none
  // without a field). A parse error leaves the text stored and the expression empty, and
  // propagates.
  void SetExpressionStr(const std::string& value);
  const TSTFilterExpressionEx& Expression() const { return expression_; }
  // The expression written back as text ("" when empty or without an operand type).
  virtual std::string GetExpressionAsText() const;
  // The list the filter offers for its cell: none.
  virtual TDataSource* ListSource() const { return nullptr; }
  // The name of the field to filter (the column's FieldName).
  virtual std::string FieldName() const;
  virtual Variant Operand1() const { return expression_.Operand1; }
  virtual Variant Operand2() const { return expression_.Operand2; }
  // Forgets the text and the expression.
  void Clear();

 private:
  TColumnEx* column_;                 // not owned; owns this filter
  std::string dataField_;
  bool visible_ = true;
  TSTFilterExpressionEx expression_;
  std::string expressionStr_;
};

// The switches of a grid's filter row as a whole.
class TSTDBGridExFilter : public TPersistent {
 public:
  explicit TSTDBGridExFilter(TCustomDBGridEx* grid) : grid_(grid) {}

  // From another grid filter: Visible (through its setter), then Local.
  void Assign(const TObject* source) override;
  TCustomDBGridEx* Grid() const { return grid_; }
  // Whether the feature object filters the records already read (its own use).
  bool Local() const { return local_; }
  void SetLocal(bool value) { local_ = value; }
  bool Visible() const { return visible_; }
  // Shows or hides the row; hiding resets the grid's filter unless inside BeginUpdate.
  void SetVisible(bool value);
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate() {
    if (updateCount_ > 0) --updateCount_;
  }
  bool Updating() const { return updateCount_ > 0; }

 private:
  TCustomDBGridEx* grid_;   // not owned; owns this filter
  bool local_ = false;
  uint32_t updateCount_ = 0;
  bool visible_ = false;
};

// ---- Data-set feature objects ----

// What one kind of data set offers the grid (a base for the feature objects).
class TDatasetFeaturesEx : public TObject {
 public:
  ~TDatasetFeaturesEx() override = default;
  // Sorts the data set by the grid's sort markers.
  virtual void ApplySorting(TCustomDBGridEx* grid, TDataSet* dataSet, bool isReopen);
  // Filters the data set by the grid's column filters.
  virtual void ApplyFilter(TCustomDBGridEx* grid, TDataSet* dataSet, bool isReopen);
};

// Registers the feature object of a data-set class (by its class name); a class registered
// twice raises Exception "String list does not allow duplicates".
void RegisterDatasetFeaturesEx(const std::string& dataSetClassName, std::unique_ptr<TDatasetFeaturesEx> features);
// Removes (and frees) the entry of the class; nothing when there is none.
void UnregisterDatasetFeaturesEx(const std::string& dataSetClassName);
// The feature object of the data set's class or of its nearest registered ancestor (class
// names compared without regard to case); nullptr for none or a null data set.
TDatasetFeaturesEx* GetDatasetFeaturesForDataSetEx(const TDataSet* dataSet);
