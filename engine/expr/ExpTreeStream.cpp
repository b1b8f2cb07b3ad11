// The tree stream's layout is drawn in ExpTreeStream.h.

#include "engine/expr/ExpTreeStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/expr/ExpToken.h"

namespace {

// Must equal the number of items WriteExpTree writes and ReadNode reads for one record; a field
// added to both must also be counted here and in RecordSize.
constexpr size_t kItemCount = 19;
constexpr size_t kMinRecordSize = kItemCount * 4;  // every item empty
constexpr size_t kMaxColumnName = 255;

// ---- Writing ------------------------------------------------------------------------------

size_t RecordSize(const TExpToken& node) {
  // Adds the data bytes in item order to the 76 bytes of lengths. The fixed fields come to 35, so
  // a record with empty text, column name and value takes 111 bytes. It must agree with the
  // writing loop of WriteExpTree, column name cut included, because record offsets and the buffer
  // size are computed from it.
  return kMinRecordSize + node.Text.size() + 3 + std::min(node.ColumnName.size(), kMaxColumnName) + 2 + 4 +
         static_cast<size_t>(node.ValueSize()) + 1 + 4 + 1 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4;
}

// Puts length-prefixed items one after another through a moving pointer. It has no bounds check,
// so the room reserved through RecordSize has to be exact.
class TRecordWriter {
 public:
  explicit TRecordWriter(uint8_t* out) : out_(out) {}

  void Item(const void* data, size_t n) {
    U32(static_cast<uint32_t>(n));
    // An empty item may come with a null pointer, which memcpy does not allow even for zero bytes.
    if (n > 0) std::memcpy(out_, data, n);
    out_ += n;
  }
  void Item8(uint8_t v) {
    U32(1);
    *out_++ = v;
  }
  void Item16(uint16_t v) {
    U32(2);
    // Shifting out the low byte first gives little-endian order on any host.
    for (int i = 0; i < 2; ++i) *out_++ = static_cast<uint8_t>(v >> (8 * i));
  }
  void Item32(uint32_t v) {
    // The value 7 becomes 04 00 00 00 07 00 00 00: the length, then the number.
    U32(4);
    U32(v);
  }

 private:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) *out_++ = static_cast<uint8_t>(v >> (8 * i));
  }
  uint8_t* out_;  // the caller sized the buffer for the whole record
};

// One record of the stream, in pre-order.
struct TWriteEntry {
  const TExpToken* Node;
  size_t Start = 0;          // offset of its record
  // Zero can stand for no child in these links, because offset 0 is the root's record and the root
  // is nobody's child.
  uint32_t LeftOffset = 0;
  uint32_t RightOffset = 0;
  uint32_t ArgumentsOffset = 0;
};

// ---- Reading ------------------------------------------------------------------------------

// The argument counts the parser makes for each function and predicate code.
struct TArity {
  size_t Min;
  size_t Max;
};
// Means no upper limit, both for argument counts here and for the length of an item in ReadNode.
constexpr size_t kAny = std::numeric_limits<size_t>::max();

// Gives the inclusive range of argument counts for a code, or false for a code that is not
// accepted. Any kind other than nkPredicate is looked up as a function, so the caller must pass
// just these two kinds.
bool ArityOf(uint8_t kind, uint8_t code, TArity& arity) {
  if (kind == nkPredicate) {
    switch (code) {
      case opLike:
      case opNotLike: arity = {2, 3}; return true;
      case opInList:
      case opNotInList: arity = {2, kAny}; return true;
      // Predicates keep all their operands as arguments, the tested one included: x BETWEEN a AND
      // b has three.
      case opBetween:
      case opNotBetween: arity = {3, 3}; return true;
      default: return false;  // IN over a sub-select cannot travel
    }
  }
  // This range test and the next rely on the order of the codes: a code inserted between the two
  // ends is taken to have one argument.
  if (code >= fnSum && code <= fnStdDev) {
    arity = {1, 1};
    return true;
  }
  if (code >= fnExtractYear && code <= fnMSecsFromMSecs) {
    arity = {1, 1};
    return true;
  }
  switch (code) {
    case fnUpper: case fnLower: case fnLength: case fnAbs: case fnACos: case fnASin: case fnATan:
    case fnCeiling: case fnCos: case fnCot: case fnDegrees: case fnExp: case fnFloor: case fnLog:
    case fnLog10: case fnRadians: case fnSign: case fnSin: case fnSqrt: case fnTan:
    case fnLastAutoInc: case fnIdentCurrent:
      arity = {1, 1}; return true;
    case fnPosition: case fnOccurs: case fnTrimLeading: case fnTrimTrailing: case fnTrimBoth:
    case fnLeft: case fnRight: case fnRepeat: case fnConcat: case fnMod: case fnATan2: case fnPower:
    case fnTextSearch: case fnTextOccurs:
      arity = {2, 2}; return true;
    case fnSubstring: arity = {2, 3}; return true;
    case fnReplace: case fnIf: case fnIfNull: arity = {3, 3}; return true;
    case fnCast: arity = {1, 3}; return true;
    case fnCoalesce: arity = {1, kAny}; return true;
    case fnRound: case fnTruncate: arity = {1, 2}; return true;
    case fnPi: arity = {0, 0}; return true;
    case fnRand: arity = {0, 1}; return true;
    // Any count passes here; the catalog's definition of the function is not consulted.
    case fnCustom: arity = {0, kAny}; return true;
    default: return false;
  }
}

// Checks the code of the operator kinds. Function and predicate codes pass through to ArityOf, and
// columns and constants are accepted with any code.
bool OperatorCodeValid(uint8_t kind, uint8_t code) {
  switch (kind) {
    case nkUnary:
      return code == opIsNull || code == opIsNotNull || code == opNot || code == opNegate || code == opUnaryPlus;
    case nkBinary:
      return (code >= opEqual && code <= opLessEqual) || code == opAnd || code == opOr ||
             (code >= opAdd && code <= opDivide) || code == opMod;
    case nkWildcard:
      return code == opEqual || code == opNotEqual;
    default:
      return true;
  }
}

// Names the types whose non-empty value must have exactly the size DataTypeSize gives. Types left
// out, such as strings and blobs, may have values of any length.
bool IsFixedSizeType(uint8_t type) {
  switch (type) {
    case dtDate: case dtBoolean: case dtSmallInt: case dtInteger: case dtFloat: case dtBCD:
    case dtTime: case dtTimeStamp: case dtWord: case dtLargeInt:
      return true;
    default:
      return false;
  }
}

// A cursor over the caller's bytes that rebuilds the tree recursively. It keeps pos_ <= size_:
// each read compares its length with Remaining() before advancing, so the subtraction there cannot
// wrap round.
class TStreamReader {
 public:
  TStreamReader(const uint8_t* data, size_t size, uint16_t errorCode)
      : data_(data), size_(size), errorCode_(errorCode) {}

  TExpToken* ReadNode(size_t depth);
  size_t Position() const { return pos_; }

 private:
  // Does not return, so the checks can go on below a call to it as if their condition held.
  [[noreturn]] void Fail(std::string_view what, size_t at) const {
    std::string detail = "Malformed expression tree stream: ";
    detail += what;
    detail += " at offset ";
    detail += std::to_string(at);
    RaiseError(DataEngine(), errorCode_, {}, {}, {}, {}, {}, {}, detail);
  }
  size_t Remaining() const { return size_ - pos_; }
  uint32_t U32() {
    if (Remaining() < 4) Fail("item length past the end of the stream", pos_);
    uint32_t v = 0;
    // The cast comes before the shift because a byte would otherwise be promoted to signed int,
    // and a high byte shifted by 24 could overflow it.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data_[pos_ + static_cast<size_t>(i)]) << (8 * i);
    pos_ += 4;
    return v;
  }
  // An item of any length up to maxLength; its bytes.
  std::string_view Item(size_t maxLength, const char* name) {
    const size_t at = pos_;
    const uint32_t n = U32();
    // Comparing with the bytes left, instead of adding n to pos_, avoids overflow for huge
    // lengths. The returned view points into the caller's buffer, so ReadNode copies what it
    // keeps.
    if (n > Remaining()) Fail(std::string(name) + " longer than the bytes left", at);
    if (n > maxLength) Fail(std::string(name) + " too long", at);
    std::string_view bytes(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return bytes;
  }
  // An item of exactly width bytes, as a little-endian number.
  uint32_t Fixed(size_t width, const char* name) {
    const size_t at = pos_;
    const uint32_t n = U32();
    // The width must match exactly, so a one-byte field sent as four bytes is refused even if its
    // number would fit. Widths above 4 would not fit the result.
    if (n != width) Fail(std::string(name) + " of the wrong width", at);
    if (n > Remaining()) Fail(std::string(name) + " past the end of the stream", at);
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += width;
    return v;
  }

  const uint8_t* data_;  // the stream, not owned
  size_t size_;          // its length: no read goes past it
  size_t pos_ = 0;       // next byte to read
  uint16_t errorCode_;   // raised for a malformed stream
};

// Reads one record, checks its shape, then reads its children in pre-order, leaving pos_ just
// after the whole subtree. The caller owns the returned node.
TExpToken* TStreamReader::ReadNode(size_t depth) {
  const size_t start = pos_;
  // The root has depth 1, so a tree of exactly kMaxExpTreeHeight levels passes. The test also
  // bounds the recursion, and with it the stack used.
  if (depth > kMaxExpTreeHeight) Fail("tree higher than 1024 levels", start);
  // Held by the smart pointer until the end, so a failure below frees this node together with the
  // children already linked to it.
  TExpTreePtr node(NewExpToken());
  TExpToken& n = *node;

  n.Text.assign(Item(kAny, "text"));
  n.Kind = static_cast<uint8_t>(Fixed(1, "kind"));
  n.Code = static_cast<uint8_t>(Fixed(1, "code"));
  n.OptimizeLevel = static_cast<uint8_t>(Fixed(1, "optimize level"));
  n.ColumnName.assign(Item(kMaxColumnName, "column name"));
  n.FieldNumber = static_cast<uint16_t>(Fixed(2, "field number"));
  const size_t sizeAt = pos_;
  const uint32_t valueSize = Fixed(4, "value size");
  // Tested before SetValueSize, which takes a signed 32-bit size: a tiny stream cannot ask for a
  // huge value.
  if (valueSize > static_cast<uint32_t>(INT32_MAX) || valueSize > Remaining())
    Fail("value size beyond the bytes left", sizeAt);
  const size_t valueAt = pos_;
  const std::string_view value = Item(valueSize, "value");
  // Item() limits the length just from above. A size of 8 with a 4-byte item gets past it, and the
  // copy below would then read beyond the item.
  if (value.size() != valueSize) Fail("value of another length than its size", valueAt);
  n.SetValueSize(static_cast<int32_t>(valueSize));
  if (valueSize > 0) std::memcpy(n.Value(), value.data(), valueSize);
  const size_t nullAt = pos_;
  const uint32_t isNull = Fixed(1, "null flag");
  if (isNull > 1) Fail("null flag neither 0 nor 1", nullAt);
  n.IsNull = isNull != 0;
  n.AuxValue = Fixed(4, "aux value");
  n.AuxByte1 = static_cast<uint8_t>(Fixed(1, "aux byte 1"));
  n.AuxByte2 = static_cast<uint8_t>(Fixed(1, "aux byte 2"));
  n.DataType = static_cast<uint8_t>(Fixed(1, "data type"));
  n.SubType = static_cast<uint8_t>(Fixed(1, "subtype"));
  n.TypeExtra = static_cast<uint8_t>(Fixed(1, "scale"));
  const uint32_t leftOffset = Fixed(4, "left offset");
  const uint32_t rightOffset = Fixed(4, "right offset");
  const size_t countAt = pos_;
  const uint32_t argumentCount = Fixed(4, "argument count");
  const uint32_t argumentsOffset = Fixed(4, "arguments offset");

  // The node's shape, before anything below it is read.
  const bool hasLeft = n.Kind == nkUnary || n.Kind == nkBinary || n.Kind == nkWildcard;
  const bool hasRight = n.Kind == nkBinary || n.Kind == nkWildcard;
  const bool hasArguments = n.Kind == nkFunction || n.Kind == nkPredicate;
  if (!hasLeft && !hasArguments && n.Kind != nkColumn && n.Kind != nkConstant)
    Fail(n.Kind == nkSubSelect ? "sub-select node" : "unknown node kind", start);
  if (!OperatorCodeValid(n.Kind, n.Code)) Fail("unknown operator code", start);
  // At this point an offset just tells whether the child is present, which must agree with the
  // kind; its position is checked before the child is read.
  if ((leftOffset != 0) != hasLeft) Fail(hasLeft ? "operator without its left operand" : "unexpected left operand", start);
  if ((rightOffset != 0) != hasRight) Fail(hasRight ? "operator without its right operand" : "unexpected right operand", start);
  if (!hasArguments && argumentCount != 0) Fail("unexpected arguments", countAt);
  if (hasArguments) {
    TArity arity{};
    if (!ArityOf(n.Kind, n.Code, arity)) Fail("unknown function or predicate code", start);
    if (argumentCount < arity.Min || argumentCount > arity.Max) Fail("wrong argument count", countAt);
  }
  // Each argument needs at least 76 bytes, so with 760 bytes left at most 10 are accepted. This
  // keeps the argument vector from being sized by an unfounded count.
  if (argumentCount > Remaining() / kMinRecordSize) Fail("more arguments than the bytes left can hold", countAt);
  // A function without arguments, such as fnPi, must have both fields zero.
  if ((argumentsOffset != 0) != (argumentCount != 0)) Fail("arguments offset and count disagree", countAt);
  // An empty value is accepted for any type.
  if (IsFixedSizeType(n.DataType) && valueSize != 0 &&
      valueSize != static_cast<uint32_t>(DataTypeSize(n.DataType, n.SubType)))
    Fail("value of the wrong size for its type", sizeAt);
  if ((n.DataType == dtString || n.DataType == dtBlob) && valueSize != 0 && value.back() != '\0')
    Fail("text value without its terminator", valueAt);

  if (hasLeft) {
    // The left child has to start right after this record: a root record of 111 bytes needs a left
    // offset of 111. Gaps, shared subtrees and cycles are thereby refused.
    if (leftOffset != pos_) Fail("left operand not where it belongs", start);
    n.Left = ReadNode(depth + 1);
  }
  if (hasRight) {
    // Reading the left subtree has moved pos_ to its end, where the right one must begin.
    if (rightOffset != pos_) Fail("right operand not where it belongs", start);
    n.Right = ReadNode(depth + 1);
  }
  if (argumentCount > 0) {
    if (argumentsOffset != pos_) Fail("arguments not where they belong", start);
    // Filled with nulls first, so a failure part-way leaves the unread slots null for the
    // clean-up. Further arguments have no stored offset; they simply follow one another.
    n.Arguments.assign(argumentCount, nullptr);
    for (TExpToken*& argument : n.Arguments) argument = ReadNode(depth + 1);
  }
  return node.release();
}

}  // namespace

// Works in two passes: the first lists the nodes in pre-order and computes their offsets, the
// second writes the records into a buffer sized once. The tree is not changed.
size_t WriteExpTree(const TExpToken* root, std::vector<uint8_t>& buffer) {
  buffer.clear();
  if (root == nullptr) return 0;

  // The entries point to this object, so it has to live until the last record is written.
  TExpToken nullConstant;  // written for a null argument slot
  nullConstant.Kind = nkConstant;
  nullConstant.Text = "NULL";
  nullConstant.IsNull = true;

  // Pre-order without recursion: each entry's start is the running total, and a child's
  // start is filled into its parent's link when the child is reached.
  enum class TLink : uint8_t { None, Left, Right, FirstArgument, OtherArgument };
  struct TPending {
    const TExpToken* Node;
    // An index into entries, not a pointer, since the vector may reallocate as it grows.
    size_t Parent;
    TLink Link;
  };
  std::vector<TWriteEntry> entries;
  std::vector<TPending> pending{{root, 0, TLink::None}};
  size_t total = 0;
  while (!pending.empty()) {
    const TPending p = pending.back();
    pending.pop_back();
    const size_t index = entries.size();
    entries.push_back({p.Node, total});
    // Checked before the start is narrowed to 32 bits for the parent's link.
    if (total > static_cast<size_t>(INT32_MAX))
      RaiseError(DataEngine(), VARURU_INVALIDFILTER, {}, {}, {}, {}, {}, {},
                 "Expression tree stream larger than 2 GB");
    const auto start = static_cast<uint32_t>(total);
    // With a root record of 112 bytes and a left leaf of 113, the root's LeftOffset becomes 112
    // and its RightOffset 225.
    switch (p.Link) {
      case TLink::Left: entries[p.Parent].LeftOffset = start; break;
      case TLink::Right: entries[p.Parent].RightOffset = start; break;
      case TLink::FirstArgument: entries[p.Parent].ArgumentsOffset = start; break;
      default: break;
    }
    total += RecordSize(*p.Node);
    const TExpToken& n = *p.Node;
    // The stack hands back the last entry first, so arguments are pushed from last to first, then
    // right, then left. They come off as left, right, first argument and onwards, the order
    // ReadNode expects.
    for (size_t i = n.Arguments.size(); i-- > 0;)
      pending.push_back({n.Arguments[i] ? n.Arguments[i] : &nullConstant, index,
                         i == 0 ? TLink::FirstArgument : TLink::OtherArgument});
    if (n.Right) pending.push_back({n.Right, index, TLink::Right});
    if (n.Left) pending.push_back({n.Left, index, TLink::Left});
  }
  // The check in the loop sees each record's start but not the end of the last one.
  if (total > static_cast<size_t>(INT32_MAX))
    RaiseError(DataEngine(), VARURU_INVALIDFILTER, {}, {}, {}, {}, {}, {}, "Expression tree stream larger than 2 GB");

  buffer.resize(total);
  for (const TWriteEntry& e : entries) {
    const TExpToken& n = *e.Node;
    TRecordWriter w(buffer.data() + e.Start);
    w.Item(n.Text.data(), n.Text.size());
    w.Item8(n.Kind);
    w.Item8(n.Code);
    w.Item8(n.OptimizeLevel);
    // Cut to the same length as in RecordSize, which is also the longest name the reader takes.
    w.Item(n.ColumnName.data(), std::min(n.ColumnName.size(), kMaxColumnName));
    w.Item16(n.FieldNumber);
    w.Item32(static_cast<uint32_t>(n.ValueSize()));
    w.Item(n.Value(), static_cast<size_t>(n.ValueSize()));
    w.Item8(n.IsNull ? 1 : 0);
    w.Item32(n.AuxValue);
    w.Item8(n.AuxByte1);
    w.Item8(n.AuxByte2);
    w.Item8(n.DataType);
    w.Item8(n.SubType);
    w.Item8(n.TypeExtra);
    w.Item32(e.LeftOffset);
    w.Item32(e.RightOffset);
    // Null slots are counted too, as each has a NULL constant record of its own.
    w.Item32(static_cast<uint32_t>(n.Arguments.size()));
    w.Item32(e.ArgumentsOffset);
  }
  return total;
}

size_t ReadExpTree(const void* buffer, size_t length, TExpToken*& root, uint16_t errorCode) {
  // Cleared first, so the caller holds no stale pointer when the stream is refused.
  root = nullptr;
  if (buffer == nullptr || length == 0) return 0;
  TStreamReader reader(static_cast<const uint8_t*>(buffer), length, errorCode);
  root = reader.ReadNode(1);
  // May be less than length: bytes after the tree are neither read nor refused, and the caller can
  // go on from here.
  return reader.Position();
}
