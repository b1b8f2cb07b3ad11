/*
 * Turns a filter text into a tree of nodes once, then walks that tree for a record to decide
 * whether it passes. TParser descends from OR through AND and NOT to comparisons and operands,
 * sharing one read position and one node count among its methods. The constructor keeps the
 * finished tree, and Evaluate hands its root to Eval, which recurses through the logic and leaves
 * comparisons to Compare. Field names stay plain text in the tree and are looked up in the data
 * set during evaluation, so an unknown name is no parse error. Conditions carry three values until
 * Evaluate reduces them to a bool.
 */
#include "platform/dataset/MemFilter.h"

#include <cstdint>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/NumberText.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/text/Cp932.h"

namespace {

constexpr int kMaxDepth = 64;     // nesting of parentheses and NOT, bounded against stack exhaustion
constexpr int kMaxNodes = 1024;  // AND and OR chains build a tree as deep as they are long

enum class TNodeKind { Or, And, Not, Compare, IsNull, IsNotNull, Literal, Field };
enum class TCompareOp { Eq, Ne, Lt, Gt, Le, Ge };

// Positions are byte offsets from zero inside the parser and are reported counting from one.
[[noreturn]] void SyntaxError(size_t pos) {
  DatabaseErrorFmt(SFilterSyntax, {std::to_string(pos + 1)});
}

// Bytes from 0x80 up count as name bytes so that a double-byte lead byte starts or continues a
// name. A trail byte may fall in the ASCII range, so callers step by whole characters and do not
// test it here.
bool IsNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

}  // namespace

// Kind decides which of the other members mean something. Not, IsNull and IsNotNull use Left
// alone; Or, And and Compare use both sides.
struct TMemFilter::Node {
  TNodeKind Kind = TNodeKind::Literal;
  TCompareOp Op = TCompareOp::Eq;
  std::unique_ptr<Node> Left;   // operand or left side
  std::unique_ptr<Node> Right;  // right side of And, Or, Compare
  Variant Value;                // Literal
  std::string Name;             // Field
  bool Partial = false;         // Literal text ended by '*': compare the rest as a prefix
};

namespace {

using TNode = TMemFilter::Node;

// A recursive-descent parser over the text; pos_ always lies on a character start.
class TParser {
 public:
  explicit TParser(std::string_view text) : text_(text) {}

  // Text left over after a complete expression is an error: "A = 1 )" stops at offset 6 and
  // reports position 7.
  std::unique_ptr<TNode> Parse() {
    auto node = ParseOr(0);
    SkipBlanks();
    if (pos_ < text_.size()) SyntaxError(pos_);
    return node;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ') ++pos_;
  }

  // Reads a keyword (case-insensitive) when it stands here as a whole word.
  bool Keyword(std::string_view word) {
    // Blanks stay skipped even when the word does not match; otherwise pos_ is untouched, so
    // callers can try one keyword after another.
    SkipBlanks();
    if (text_.size() - pos_ < word.size()) return false;
    if (!AnsiSameText(text_.substr(pos_, word.size()), word)) return false;
    const size_t end = pos_ + word.size();
    // Without this check a name such as ORDERS would be read as OR followed by DERS.
    if (end < text_.size() && IsNameByte(static_cast<unsigned char>(text_[end]))) return false;
    pos_ = end;
    return true;
  }

  static void CheckDepth(int depth) {
    if (depth > kMaxDepth) DatabaseError(SFilterTooDeep);
  }

  // Counting before allocating stops a long chain early. This matters because Eval and the tree's
  // destruction recurse as deep as the tree, which the nesting limit alone does not bound.
  std::unique_ptr<TNode> NewNode() {
    if (++nodes_ > kMaxNodes) DatabaseError(SFilterTooDeep);
    return std::make_unique<TNode>();
  }

  std::unique_ptr<TNode> ParseOr(int depth) {
    CheckDepth(depth);
    auto left = ParseAnd(depth);
    // Operands come from ParseAnd, so AND binds tighter: "A OR B AND C" becomes A OR (B AND C).
    // Each round puts the tree so far on the left, so chains group from the left and depth stays
    // the same.
    while (Keyword("OR")) {
      auto node = NewNode();
      node->Kind = TNodeKind::Or;
      node->Left = std::move(left);
      node->Right = ParseAnd(depth);
      left = std::move(node);
    }
    return left;
  }

  std::unique_ptr<TNode> ParseAnd(int depth) {
    auto left = ParseNot(depth);
    while (Keyword("AND")) {
      auto node = NewNode();
      node->Kind = TNodeKind::And;
      node->Left = std::move(left);
      node->Right = ParseNot(depth);
      left = std::move(node);
    }
    return left;
  }

  std::unique_ptr<TNode> ParseNot(int depth) {
    CheckDepth(depth);
    if (Keyword("NOT")) {
      auto node = NewNode();
      node->Kind = TNodeKind::Not;
      // NOT recurses into itself, so "NOT NOT A" is accepted, and the raised depth lets CheckDepth
      // bound a long run of them. As it sits above comparisons, "NOT A = 1" negates the whole
      // comparison.
      node->Left = ParseNot(depth + 1);
      return node;
    }
    return ParseComparison(depth);
  }

  // Reads at most one operator. In "A = B = C" the second "=" is left unread and Parse reports it
  // as a syntax error.
  std::unique_ptr<TNode> ParseComparison(int depth) {
    auto left = ParseOperand(depth);
    if (Keyword("IS")) {
      auto node = NewNode();
      // Testing for NOT also consumes it, so the NULL check that follows serves both forms.
      node->Kind = Keyword("NOT") ? TNodeKind::IsNotNull : TNodeKind::IsNull;
      if (!Keyword("NULL")) SyntaxError(pos_);
      node->Left = std::move(left);
      return node;
    }
    SkipBlanks();
    TCompareOp op;
    if (!ReadOperator(op)) return left;
    auto node = NewNode();
    node->Kind = TNodeKind::Compare;
    node->Op = op;
    node->Left = std::move(left);
    node->Right = ParseOperand(depth);
    return node;
  }

  bool ReadOperator(TCompareOp& op) {
    const std::string_view rest = text_.substr(pos_);
    const auto take = [&](size_t n, TCompareOp o) {
      pos_ += n;
      op = o;
      return true;
    };
    // The two-character operators must be tried first; otherwise "<=" would be taken as "<" and
    // the "=" would be left where an operand is expected.
    if (rest.starts_with("<>")) return take(2, TCompareOp::Ne);
    if (rest.starts_with("<=")) return take(2, TCompareOp::Le);
    if (rest.starts_with(">=")) return take(2, TCompareOp::Ge);
    if (rest.starts_with("=")) return take(1, TCompareOp::Eq);
    if (rest.starts_with("<")) return take(1, TCompareOp::Lt);
    if (rest.starts_with(">")) return take(1, TCompareOp::Gt);
    return false;
  }

  std::unique_ptr<TNode> ParseOperand(int depth) {
    SkipBlanks();
    if (pos_ >= text_.size()) SyntaxError(pos_);
    const char c = text_[pos_];
    // Made before the kind of operand is known. For a parenthesis it is replaced by the inner
    // tree, so a pair of parentheses also uses one unit of the node budget.
    auto node = NewNode();
    if (c == '(') {
      ++pos_;
      node = ParseOr(depth + 1);
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != ')') SyntaxError(pos_);
      ++pos_;
      return node;
    }
    if (c == '\'') {
      node->Kind = TNodeKind::Literal;
      std::string value = ReadQuoted('\'');
      // The star is removed here and remembered in Partial, so 'AB*' is stored as AB. Looking at
      // the last byte alone is enough, because 0x2A is never a trail byte in code page 932.
      if (!value.empty() && value.back() == '*') {
        node->Partial = true;
        value.pop_back();
      }
      node->Value = Variant(std::move(value));
      return node;
    }
    // A delimited name is not compared with the keywords, so [AND] names a field while a bare AND
    // is refused as an operand.
    if (c == '"' || c == '[') {
      node->Kind = TNodeKind::Field;
      node->Name = c == '"' ? ReadQuoted('"') : ReadBracketed();
      if (node->Name.empty()) SyntaxError(pos_);
      return node;
    }
    if ((c >= '0' && c <= '9') || c == '.' || ((c == '-' || c == '+') && pos_ + 1 < text_.size())) {
      node->Kind = TNodeKind::Literal;
      node->Value = ReadNumber();
      return node;
    }
    if (IsNameByte(static_cast<unsigned char>(c))) {
      const size_t start = pos_;
      while (pos_ < text_.size() && IsNameByte(static_cast<unsigned char>(text_[pos_]))) {
        pos_ = mbcs::NextCharPos(text_, pos_);
      }
      const std::string_view word = text_.substr(start, pos_ - start);
      if (AnsiSameText(word, "TRUE") || AnsiSameText(word, "FALSE")) {
        node->Kind = TNodeKind::Literal;
        node->Value = Variant(AnsiSameText(word, "TRUE"));
      } else if (AnsiSameText(word, "NULL")) {
        node->Kind = TNodeKind::Literal;
        node->Value = Null();
      } else if (AnsiSameText(word, "AND") || AnsiSameText(word, "OR") || AnsiSameText(word, "NOT") ||
                 AnsiSameText(word, "IS")) {
        SyntaxError(start);
      } else {
        node->Kind = TNodeKind::Field;
        node->Name = std::string(word);
      }
      return node;
    }
    SyntaxError(pos_);
  }

  std::string ReadQuoted(char quote) {
    const size_t start = pos_;
    ++pos_;
    std::string value;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // A doubled quote stands for one: 'It''s' gives It's. A single one ends the text, and pos_
      // is left just behind it.
      if (c == quote) {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == quote) {
          value += quote;
          pos_ += 2;
          continue;
        }
        ++pos_;
        return value;
      }
      const size_t next = mbcs::NextCharPos(text_, pos_);
      value.append(text_.substr(pos_, next - pos_));
      pos_ = next;
    }
    // Reports where the text was opened, since the scan itself has run to the end of the
    // expression.
    DatabaseErrorFmt(SFilterUnterminated, {std::to_string(start + 1)});
  }

  std::string ReadBracketed() {
    const size_t start = pos_;
    ++pos_;
    std::string value;
    while (pos_ < text_.size()) {
      if (text_[pos_] == ']') {
        ++pos_;
        return std::string(Trim(value));
      }
      // Stepping by character matters here: 0x5D, the code of ']', is also a valid trail byte in
      // code page 932 and would otherwise end the name in the middle of a character.
      const size_t next = mbcs::NextCharPos(text_, pos_);
      value.append(text_.substr(pos_, next - pos_));
      pos_ = next;
    }
    DatabaseErrorFmt(SFilterUnterminated, {std::to_string(start + 1)});
  }

  Variant ReadNumber() {
    const size_t start = pos_;
    if (text_[pos_] == '-' || text_[pos_] == '+') ++pos_;
    bool isFloat = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c >= '0' && c <= '9') {
        ++pos_;
      } else if (c == '.' || c == 'E' || c == 'e') {
        isFloat = true;
        ++pos_;
        // A sign is taken only straight after the exponent letter, so "1E-3" is one number while
        // "1-3" stops after the 1.
        if ((c == 'E' || c == 'e') && pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) ++pos_;
      } else {
        break;
      }
    }
    const std::string_view number = text_.substr(start, pos_ - start);
    if (!isFloat) {
      int64_t v = 0;
      // An integer that does not fit 64 bits falls through and is read as a double.
      if (TryStrToInt64(number, v)) return Variant(v);
    }
    TFormatSettings fs = FormatSettings();
    // The filter syntax uses a point whatever separator the current format settings hold.
    fs.DecimalSeparator = '.';
    double d = 0;
    if (!TryStrToFloat(number, d, fs)) SyntaxError(start);
    return Variant(d);
  }

  std::string_view text_;
  size_t pos_ = 0;
  int nodes_ = 0;  // nodes made so far
};

// The three-valued result of a condition: a comparison with a null side is unknown, which
// filters out like false.
enum class TTruth { False, True, Unknown };

Variant OperandValue(const TNode& node, const TDataSet& dataSet) {
  if (node.Kind == TNodeKind::Field) return dataSet.FieldByName(node.Name)->Value();
  return node.Value;
}

// Picks the name for the mismatch message, left side first. With literals on both sides it is
// empty.
std::string FieldNameOf(const TNode& a, const TNode& b) {
  if (a.Kind == TNodeKind::Field) return a.Name;
  if (b.Kind == TNodeKind::Field) return b.Name;
  return {};
}

TTruth Compare(const TNode& node, const TDataSet& dataSet, TFilterOptions options) {
  const Variant left = OperandValue(*node.Left, dataSet);
  const Variant right = OperandValue(*node.Right, dataSet);
  // Comes before any comparing, so <> is unknown for a null too: a record with a null NAME does
  // not pass NAME <> 'X'.
  if (VarIsNullOrEmpty(left) || VarIsNullOrEmpty(right)) return TTruth::Unknown;
  int order = 0;
  bool equalOnly = false;
  if (VarIsStr(left) && VarIsStr(right)) {
    std::string a = left.AsString();
    std::string b = right.AsString();
    if (options.Contains(foCaseInsensitive)) {
      a = AnsiUpperCase(a);
      b = AnsiUpperCase(b);
    }
    const bool partial = !options.Contains(foNoPartialCompare) &&
                         (node.Right->Partial || node.Left->Partial) &&
                         (node.Op == TCompareOp::Eq || node.Op == TCompareOp::Ne);
    if (partial) {
      const std::string& whole = node.Right->Partial ? a : b;
      const std::string& prefix = node.Right->Partial ? b : a;
      // With 'AB*' the text "ABCDE" is cut to its first two bytes and matches, giving 0. A shorter
      // "A" is compared as it is and gives 1, which here means only "different", not "greater".
      order = whole.compare(0, prefix.size(), prefix) == 0 ? 0 : 1;
      equalOnly = true;
    } else {
      const int c = a.compare(b);
      order = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  } else {
    TVariantRelationship r;
    try {
      r = VarCompareValue(left, right);
    } catch (const EVariantError&) {
      DatabaseErrorFmt(SFilterTypeMismatch, {FieldNameOf(*node.Left, *node.Right)}, &dataSet);
    }
    // Values that can be compared but have no order are reported like those whose comparison
    // raised.
    if (r == vrNotEqual) DatabaseErrorFmt(SFilterTypeMismatch, {FieldNameOf(*node.Left, *node.Right)}, &dataSet);
    order = r == vrLessThan ? -1 : (r == vrGreaterThan ? 1 : 0);
  }
  bool result = false;
  switch (node.Op) {
    case TCompareOp::Eq:
      result = order == 0;
      break;
    case TCompareOp::Ne:
      result = order != 0;
      break;
    case TCompareOp::Lt:
      result = !equalOnly && order < 0;
      break;
    case TCompareOp::Gt:
      result = !equalOnly && order > 0;
      break;
    case TCompareOp::Le:
      result = !equalOnly && order <= 0;
      break;
    case TCompareOp::Ge:
      result = !equalOnly && order >= 0;
      break;
  }
  return result ? TTruth::True : TTruth::False;
}

// Evaluates the left side first and skips the right when the left settles the result, so an
// unknown field or a type mismatch on the skipped side raises nothing for that record.
TTruth Eval(const TNode& node, const TDataSet& dataSet, TFilterOptions options) {
  switch (node.Kind) {
    case TNodeKind::Or: {
      const TTruth a = Eval(*node.Left, dataSet, options);
      if (a == TTruth::True) return a;
      const TTruth b = Eval(*node.Right, dataSet, options);
      if (b == TTruth::True) return b;
      // Neither side is true here, so one unknown side makes the whole unknown: False OR Unknown
      // is Unknown, while True OR Unknown was already settled as True.
      return a == TTruth::Unknown || b == TTruth::Unknown ? TTruth::Unknown : TTruth::False;
    }
    case TNodeKind::And: {
      const TTruth a = Eval(*node.Left, dataSet, options);
      if (a == TTruth::False) return a;
      const TTruth b = Eval(*node.Right, dataSet, options);
      if (b == TTruth::False) return b;
      return a == TTruth::Unknown || b == TTruth::Unknown ? TTruth::Unknown : TTruth::True;
    }
    case TNodeKind::Not: {
      const TTruth a = Eval(*node.Left, dataSet, options);
      // Unknown stays unknown when negated. If X is null, both X = 1 and NOT X = 1 drop the
      // record.
      if (a == TTruth::Unknown) return a;
      return a == TTruth::True ? TTruth::False : TTruth::True;
    }
    case TNodeKind::Compare:
      return Compare(node, dataSet, options);
    case TNodeKind::IsNull:
    case TNodeKind::IsNotNull: {
      const bool isNull = VarIsNullOrEmpty(OperandValue(*node.Left, dataSet));
      // The null tests always give a definite answer, so they are the way to select records by a
      // null field.
      return isNull == (node.Kind == TNodeKind::IsNull) ? TTruth::True : TTruth::False;
    }
    case TNodeKind::Literal:
    case TNodeKind::Field: {
      const Variant v = OperandValue(node, dataSet);
      if (VarIsNullOrEmpty(v)) return TTruth::Unknown;
      if (v.VType() != varBoolean) {
        DatabaseErrorFmt(SFilterTypeMismatch, {node.Kind == TNodeKind::Field ? node.Name : std::string()}, &dataSet);
      }
      return v.AsBoolean() ? TTruth::True : TTruth::False;
    }
  }
  return TTruth::False;
}

}  // namespace

// The nodes hold their own copies of names and texts, so the text need not outlive the
// constructor.
TMemFilter::TMemFilter(std::string_view text) : root_(TParser(text).Parse()) {}

// Defined here because destroying the tree needs the complete Node, which the header only
// declares.
TMemFilter::~TMemFilter() = default;

bool TMemFilter::Evaluate(const TDataSet& dataSet, TFilterOptions options) const {
  return Eval(*root_, dataSet, options) == TTruth::True;
}
