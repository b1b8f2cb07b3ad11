// TExpToken: one node of a parsed expression tree (a table filter, a clause of an SQL
// statement, a filter sent to a server), with the engine's tables of node kinds, operator
// codes and function codes; TExpTokenStack, the engine's pool of nodes; and the whole-tree
// operations that every user of trees needs (freeing, height).
//
// A tree belongs to one cursor or statement at a time. Its nodes come from the engine's
// pool (NewExpToken) and go back to it (ReleaseExpToken for one node, FreeExpTree for a
// tree). A node owns its argument list, not the nodes in it: those belong to the tree.
//
// The value buffer of a node always holds at least 640 bytes (the 513-byte text buffer
// rounded up to 128), zero beyond what was written, so a reader of any fixed-size value
// (at most 34 bytes) never leaves it. Values are kept little-endian; the typed accessors
// below read and write them so.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/classlib/System.h"
#include "platform/os/Sync.h"

class TDataQuery;  // the SQL engine's parsed query (a sub-select's query)

// ---- Node kinds ---------------------------------------------------------------------------
inline constexpr uint8_t nkUnary = 1;       // NOT, unary minus and plus: Left
inline constexpr uint8_t nkBinary = 2;      // Left, Right
inline constexpr uint8_t nkWildcard = 3;    // partial text comparison made by preparation
inline constexpr uint8_t nkColumn = 4;      // column reference
inline constexpr uint8_t nkConstant = 5;    // constant, parameter or NULL
inline constexpr uint8_t nkSubSelect = 6;   // IN (SELECT ...): SubQuery
inline constexpr uint8_t nkFunction = 10;   // Arguments
inline constexpr uint8_t nkPredicate = 12;  // LIKE, BETWEEN, IN: Arguments

// ---- Operator codes (kinds 1, 2, 3 and 12) -----------------------------------------------
inline constexpr uint8_t opIsNull = 1;      // unary null tests; the parser writes IS NULL as
inline constexpr uint8_t opIsNotNull = 2;   // = NULL and IS NOT NULL as <> NULL instead
inline constexpr uint8_t opEqual = 3;
inline constexpr uint8_t opNotEqual = 4;
inline constexpr uint8_t opGreater = 5;
inline constexpr uint8_t opLess = 6;
inline constexpr uint8_t opGreaterEqual = 7;
inline constexpr uint8_t opLessEqual = 8;
inline constexpr uint8_t opNot = 9;
inline constexpr uint8_t opAnd = 10;
inline constexpr uint8_t opOr = 11;
inline constexpr uint8_t opNegate = 15;     // unary -
inline constexpr uint8_t opUnaryPlus = 16;  // unary +
inline constexpr uint8_t opAdd = 17;        // + and ||
inline constexpr uint8_t opSubtract = 18;
inline constexpr uint8_t opMultiply = 19;
inline constexpr uint8_t opDivide = 20;
inline constexpr uint8_t opLike = 28;
inline constexpr uint8_t opInList = 29;
inline constexpr uint8_t opInSelect = 30;
inline constexpr uint8_t opBetween = 33;
inline constexpr uint8_t opNotBetween = 34;
inline constexpr uint8_t opNotLike = 35;
inline constexpr uint8_t opNotInList = 36;
inline constexpr uint8_t opNotInSelect = 37;
inline constexpr uint8_t opMod = 72;        // the same code as the function MOD

// ---- Function codes (kind 10) -------------------------------------------------------------
inline constexpr uint8_t fnSum = 21;
inline constexpr uint8_t fnRunSum = 22;
inline constexpr uint8_t fnCount = 23;
inline constexpr uint8_t fnMin = 24;
inline constexpr uint8_t fnMax = 25;
inline constexpr uint8_t fnAvg = 26;
inline constexpr uint8_t fnStdDev = 27;
inline constexpr uint8_t fnUpper = 31;      // UPPER, UCASE
inline constexpr uint8_t fnLower = 32;      // LOWER, LCASE
inline constexpr uint8_t fnSubstring = 38;
inline constexpr uint8_t fnReplace = 39;
inline constexpr uint8_t fnPosition = 40;   // POS, POSITION
inline constexpr uint8_t fnOccurs = 41;
inline constexpr uint8_t fnTrimLeading = 42;   // LTRIM, TRIM LEADING
inline constexpr uint8_t fnTrimTrailing = 43;  // RTRIM, TRIM TRAILING
inline constexpr uint8_t fnTrimBoth = 44;      // ALLTRIM, TRIM BOTH
inline constexpr uint8_t fnLength = 45;
inline constexpr uint8_t fnLeft = 46;
inline constexpr uint8_t fnRight = 47;
inline constexpr uint8_t fnRepeat = 48;
inline constexpr uint8_t fnConcat = 49;
inline constexpr uint8_t fnCast = 50;
inline constexpr uint8_t fnExtractYear = 51;   // EXTRACT YEAR ... MSECOND: 51 to 60
inline constexpr uint8_t fnExtractMonth = 52;
inline constexpr uint8_t fnExtractWeek = 53;
inline constexpr uint8_t fnExtractDay = 54;
inline constexpr uint8_t fnExtractDayOfWeek = 55;
inline constexpr uint8_t fnExtractDayOfYear = 56;
inline constexpr uint8_t fnExtractHour = 57;
inline constexpr uint8_t fnExtractMinute = 58;
inline constexpr uint8_t fnExtractSecond = 59;
inline constexpr uint8_t fnExtractMSecond = 60;
inline constexpr uint8_t fnYearsFromMSecs = 61;
inline constexpr uint8_t fnDaysFromMSecs = 62;
inline constexpr uint8_t fnHoursFromMSecs = 63;
inline constexpr uint8_t fnMinsFromMSecs = 64;
inline constexpr uint8_t fnSecsFromMSecs = 65;
inline constexpr uint8_t fnMSecsFromMSecs = 66;
inline constexpr uint8_t fnIf = 67;
inline constexpr uint8_t fnCoalesce = 68;
inline constexpr uint8_t fnIfNull = 69;
inline constexpr uint8_t fnAbs = 70;
inline constexpr uint8_t fnRound = 71;
inline constexpr uint8_t fnMod = 72;
inline constexpr uint8_t fnACos = 73;
inline constexpr uint8_t fnASin = 74;
inline constexpr uint8_t fnATan = 75;
inline constexpr uint8_t fnATan2 = 76;
inline constexpr uint8_t fnCeiling = 77;    // CEILING, CEIL
inline constexpr uint8_t fnCos = 78;
inline constexpr uint8_t fnCot = 79;
inline constexpr uint8_t fnDegrees = 80;
inline constexpr uint8_t fnExp = 81;
inline constexpr uint8_t fnFloor = 82;
inline constexpr uint8_t fnLog = 83;
inline constexpr uint8_t fnLog10 = 84;
inline constexpr uint8_t fnPi = 85;
inline constexpr uint8_t fnPower = 86;
inline constexpr uint8_t fnRadians = 87;
inline constexpr uint8_t fnRand = 88;
inline constexpr uint8_t fnSign = 89;
inline constexpr uint8_t fnSin = 90;
inline constexpr uint8_t fnSqrt = 91;
inline constexpr uint8_t fnTan = 92;
inline constexpr uint8_t fnTruncate = 93;   // TRUNCATE, TRUNC
inline constexpr uint8_t fnTextSearch = 94;
inline constexpr uint8_t fnTextOccurs = 95;
inline constexpr uint8_t fnLastAutoInc = 96;
inline constexpr uint8_t fnIdentCurrent = 97;
inline constexpr uint8_t fnCustom = 98;     // a registered custom function, its name in Text

// The deepest tree (nodes on the longest path from the root) that the parser builds and the
// tree-stream reader accepts; every recursive walk of a tree stays within it.
inline constexpr size_t kMaxExpTreeHeight = 1024;

class TExpToken : public TObject {
 public:
  static constexpr int32_t kBlockSize = 128;    // value buffers grow in these steps
  static constexpr int32_t kKeptCapacity = 640; // what a node keeps across uses (513 rounded)

  TExpToken();  // value buffer of 640 bytes, estimates 0, every other field as after Reset
  ~TExpToken() override;
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // Every field back to its empty state (estimates -1); a value buffer larger than 640 bytes
  // is released and a zeroed one of 640 bytes takes its place.
  void Reset();
  // Every field from Text through Right, the value bytes (capacity and size) and the argument
  // list (the same argument nodes: children are shared, not copied).
  void Assign(const TExpToken& other);

  // The value buffer: ValueCapacity() bytes, at least 640 and at least ValueSize(); never null.
  uint8_t* Value() { return value_.get(); }
  const uint8_t* Value() const { return value_.get(); }
  int32_t ValueSize() const { return valueSize_; }
  int32_t ValueCapacity() const { return valueCapacity_; }
  // ValueSize := n (below 0 counts as 0). The buffer grows, zero-filled, to n rounded up to
  // 128 bytes when it is smaller; it never shrinks here.
  void SetValueSize(int32_t n);

  // Typed values (little-endian in the buffer). The setters also set the value size.
  void SetStringValue(std::string_view text);  // text, terminator; size = length + 1
  std::string_view StringValue() const;        // up to the first NUL within the value size
  void SetWordValue(uint16_t v) { PutLE(v); }
  void SetInt32Value(int32_t v) { PutLE(v); }
  void SetInt64Value(int64_t v) { PutLE(v); }
  void SetDoubleValue(double v) { PutLE(std::bit_cast<uint64_t>(v)); }
  uint16_t WordValue() const { return GetLE<uint16_t>(); }
  int32_t Int32Value() const { return GetLE<int32_t>(); }
  int64_t Int64Value() const { return GetLE<int64_t>(); }
  double DoubleValue() const { return std::bit_cast<double>(GetLE<uint64_t>()); }

  // Argument i, or null when i is not below the count.
  TExpToken* GetArgument(size_t i) const { return i < Arguments.size() ? Arguments[i] : nullptr; }
  // Grows the argument count to i + 1 when needed (new slots null), then stores the node.
  void SetArgument(size_t i, TExpToken* node);

  // The value as the rest of the engine sees it: a text longer than 512 bytes and any BLOB
  // are presented as a memo BLOB (type 3, subtype 22) whose value is a reference of
  // kMemoReferenceSize bytes: the 32-bit little-endian length (ValueSize - 1), then the
  // address of Value() as a native pointer (so 12 bytes on a 64-bit host). Other values keep
  // their own type, subtype and size.
  static constexpr int32_t kMemoReferenceSize = 4 + static_cast<int32_t>(sizeof(void*));
  bool PresentsAsMemo() const;
  uint8_t GetDataType() const;
  uint8_t GetSubType() const;
  int32_t GetDataSize() const;
  // Writes GetDataSize() bytes to dest.
  void GetValue(void* dest) const;

  // Kind, code, names (ignoring case), AuxValue, the two aux bytes, type, subtype, value size
  // and scale equal; for constants also the null flag and every value byte. Children are not
  // compared.
  bool SameNode(const TExpToken& other) const;

  std::string Text;               // the source text: operator, keyword, literal or name
  uint8_t Kind = 0;               // node kind (nk...)
  uint8_t Code = 0;               // operator or function code (op..., fn...)
  uint8_t OptimizeLevel = 0;      // the filter optimiser's mark: 0 none, 2 served by an index
  uint8_t ThresholdRejected = 0;  // an index could serve it but it selects too much; not streamed
  int32_t RecordEstimate = -1;    // the optimiser's matching-record count, -1 unknown
  int32_t CostEstimate = -1;      // the optimiser's cost, -1 unknown
  void* UserData = nullptr;       // kept for the tree's users; copied by Assign, not streamed
  std::string ColumnName;         // a column's name ("*" for all columns), at most 255 bytes
  uint16_t FieldNumber = 0;       // the bound field, set by the checker
  std::string CorrelationName;    // a qualified column's table part, at most 255 bytes
  TObject* SourceTable = nullptr; // the bound source table, or a filter's cursor
  TDataQuery* SubQuery = nullptr; // a sub-select's query, owned by the statement
  bool IsNull = false;            // the value is SQL NULL
  uint32_t AuxValue = 0;          // wildcard comparison: characters compared (0 = all)
  uint8_t AuxByte1 = 0;           // case-insensitive / both sides upper-cased
  uint8_t AuxByte2 = 0;           // the SQL engine's
  uint8_t DataType = 0;           // engine data type, 0 while unknown
  uint8_t SubType = 0;            // engine subtype
  uint8_t TypeExtra = 0;          // scale (decimal places) of a BCD value
  TExpToken* Parent = nullptr;
  TExpToken* Left = nullptr;      // the operand of a unary node, left of a binary one
  TExpToken* Right = nullptr;
  std::vector<TExpToken*> Arguments;  // of functions and predicates; the list is owned here
  int32_t LeftOffset = 0;         // stream offsets, meaningful only while streaming
  int32_t RightOffset = 0;
  int32_t ArgumentsOffset = 0;
  int32_t WritePos = 0;           // scratch positions of the tree stream
  int32_t ReadPos = 0;

 private:
  template <typename T>
  void PutLE(T v) {
    SetValueSize(static_cast<int32_t>(sizeof(T)));
    const auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (size_t i = 0; i < sizeof(T); ++i) value_[i] = static_cast<uint8_t>(u >> (8 * i));
  }
  template <typename T>
  T GetLE() const {  // inside the 640 bytes a buffer always has
    std::make_unsigned_t<T> u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<std::make_unsigned_t<T>>(value_[i]) << (8 * i);
    return static_cast<T>(u);
  }
  void Reallocate(int32_t capacity);  // a zeroed buffer of capacity bytes, old bytes kept

  std::unique_ptr<uint8_t[]> value_;  // valueCapacity_ bytes, owned
  int32_t valueCapacity_ = 0;         // a multiple of 128, at least 640
  int32_t valueSize_ = 0;             // bytes in use, at most valueCapacity_
};

// The pool of nodes of the engine object: at most 256 kept, shared by all threads.
class TExpTokenStack {
 public:
  static constexpr size_t kMaxPooled = 256;

  TExpTokenStack();
  ~TExpTokenStack();
  TExpTokenStack(const TExpTokenStack&) = delete;
  TExpTokenStack& operator=(const TExpTokenStack&) = delete;

  // The last node pushed, reset; a new node when the pool is empty. The caller owns it.
  TExpToken* Pop();
  // Takes the node back (freed when 256 are pooled) and sets the variable to null; nothing
  // for null. Only the node itself: its children are not touched.
  void Push(TExpToken*& node);
  size_t Count() const;

 private:
  mutable os::CriticalSection section_;             // guards pool_
  std::vector<std::unique_ptr<TExpToken>> pool_;    // at most kMaxPooled, last pushed last
};

// A node from the engine's pool (a plain new node when no engine object exists), and back.
TExpToken* NewExpToken();
void ReleaseExpToken(TExpToken*& node);

// Returns every node of the tree to the pool (argument slots cleared) and sets the variable to
// null; nothing for null. Works without recursion, so any height is safe.
void FreeExpTree(TExpToken*& root);

// Nodes on the longest path from the node down (0 for null), counted without recursion;
// stops counting at limit + 1.
size_t ExpTreeHeight(const TExpToken* root, size_t limit = kMaxExpTreeHeight);

// Owns a tree: frees it with FreeExpTree unless released.
struct TExpTreeDeleter {
  void operator()(TExpToken* node) const { FreeExpTree(node); }
};
using TExpTreePtr = std::unique_ptr<TExpToken, TExpTreeDeleter>;
