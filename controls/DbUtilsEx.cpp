#include "controls/DbUtilsEx.h"

#include <map>
#include <vector>

#include "controls/DBGridEx.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/classlib/NumberText.h"
#include "platform/classlib/Rtti.h"
#include "platform/dataset/DataSet.h"
#include "platform/text/Cp932.h"

// ---- Filter expressions ----

const std::array<std::string_view, 16> STFilterOperatorsStrEx = {
    "", "=", "<>", ">", "<", ">=", "<=", "~", "!~", "In", "!In", "Null", "Null", "AND", "OR", ""};

TSTOperandTypeEx STFldTypeMapEx(TFieldType fieldType) {
  switch (fieldType) {
    case ftString: case ftMemo: case ftFmtMemo: case ftFixedChar: case ftWideString: case ftGuid:
      return botStringEx;
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD: case ftAutoInc:
    case ftLargeint: case ftFMTBcd:
      return botNumberEx;
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
      return botDateTimeEx;
    case ftBoolean:
      return botBooleanEx;
    default:
      return botNonEx;
  }
}

namespace {

// What the token reader yields besides the filter operators: NOT and IN before what follows
// them is known, and the start of a value (not yet read).
constexpr int kNotToken = 100;
constexpr int kInToken = 101;
constexpr int kValueStart = 102;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsOperatorChar(char c) {
  return c == '=' || c == '<' || c == '>' || c == '!' || c == '~' || c == '&' || c == '|';
}
// Ends a word: blanks, operator characters, quotes, parentheses and the comma.
bool IsDelimiter(char c) { return IsBlank(c) || IsOperatorChar(c) || c == '\'' || c == '(' || c == ')' || c == ','; }

struct TToken {
  int Op = foNonEx;  // a TSTFilterOperatorEx
  Variant Value;     // with foValueEx: a string, or an array of strings
};

// Reads one filter text. Positions are byte offsets into the trimmed text, always at the start
// of a character: double-byte characters are stepped over whole, since their trail byte may be
// '|' or '~'.
class TFilterTextReader {
 public:
  TFilterTextReader(std::string_view text, const std::string& whole) : text_(text), whole_(whole) {}

  [[noreturn]] void Fail(const char* message) const { throw Exception(std::string(message) + whole_); }

  bool AtEnd() {
    SkipBlanks();
    return pos_ >= text_.size();
  }

  // The next operator, or a value (foValueEx), or foNonEx for an empty value, "(" or the end.
  // listSeparator: a comma separates values of a list.
  TToken ReadToken(bool listSeparator) {
    int raw = ReadRaw();
    if (raw == kNotToken) {
      const int next = ReadRaw();
      if (next == foLikeEx) return {foNotLikeEx, {}};
      if (next == kInToken) {
        Expect('(', SSTFilterLeftParenExpectedEx);
        return {foNotInEx, {}};
      }
      if (next == foNullEx) return {foNotNullEx, {}};
      // NOT before anything else is no operator: the caller's context reports it.
      return {foNonEx, {}};
    }
    if (raw == kInToken) {
      Expect('(', SSTFilterLeftParenExpectedEx);
      return {foInEx, {}};
    }
    if (raw != kValueStart) return {raw, {}};
    bool present = false;
    Variant value = ReadValue(listSeparator, present);
    if (!present) return {foNonEx, {}};
    return {foValueEx, std::move(value)};
  }

  // Consumes c, the next character after blanks, or raises the message.
  void Expect(char c, const char* message) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return;
    }
    Fail(message);
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }

  size_t WordEnd(size_t from) const {
    size_t p = from;
    while (p < text_.size() && !IsDelimiter(text_[p])) p = mbcs::NextCharPos(text_, p);
    return p;
  }

  // The operator a word stands for, or -1.
  static int Keyword(std::string_view word) {
    std::string upper(word);
    mbcs::UpperAscii(upper);
    struct TWord {
      const char* Text;
      int Op;
    };
    static const TWord kWords[] = {{"NOT", kNotToken}, {"AND", foAndEx}, {"OR", foOrEx}, {"LIKE", foLikeEx},
                                   {"IN", kInToken},   {"NULL", foNullEx}};
    for (const TWord& w : kWords) {
      if (upper == w.Text) return w.Op;
    }
    static const TWord kLocalised[] = {{SSTFilterNotWordEx, kNotToken}, {SSTFilterAndWordEx, foAndEx},
                                       {SSTFilterOrWordEx, foOrEx},     {SSTFilterInWordEx, kInToken},
                                       {SSTFilterNullWordEx, foNullEx}};
    for (const TWord& w : kLocalised) {
      if (*w.Text != '\0' && upper == AnsiUpperCase(w.Text)) return w.Op;
    }
    return -1;
  }

  // Whether an operator (a character or a word) starts at p.
  bool OperatorAt(size_t p) const {
    if (p >= text_.size()) return false;
    if (IsOperatorChar(text_[p])) return true;
    const size_t end = WordEnd(p);
    return end > p && Keyword(text_.substr(p, end - p)) >= 0;
  }

  // An operator, kNotToken, kInToken, kValueStart (nothing consumed), or foNonEx at the end or
  // after "(" (consumed).
  int ReadRaw() {
    SkipBlanks();
    if (pos_ >= text_.size()) return foNonEx;
    const char c = text_[pos_];
    const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    switch (c) {
      case '=': ++pos_; return foEqualEx;
      case '<':
        if (next == '>') { pos_ += 2; return foNotEqualEx; }
        if (next == '=') { pos_ += 2; return foLessOrEqualEx; }
        ++pos_;
        return foLessEx;
      case '>':
        if (next == '=') { pos_ += 2; return foGreaterOrEqualEx; }
        ++pos_;
        return foGreaterEx;
      case '!':
        if (next == '=') { pos_ += 2; return foNotEqualEx; }
        ++pos_;
        return kNotToken;
      case '~': ++pos_; return foLikeEx;
      case '&': ++pos_; return foAndEx;
      case '|': ++pos_; return foOrEx;
      case '(': ++pos_; return foNonEx;
      default: break;
    }
    const size_t end = WordEnd(pos_);
    if (end > pos_) {
      const int keyword = Keyword(text_.substr(pos_, end - pos_));
      if (keyword >= 0) {
        pos_ = end;
        return keyword;
      }
    }
    return kValueStart;
  }

  // One value, or with listSeparator the values joined by commas (two or more: an array).
  // present is false for a single unquoted value that is empty.
  Variant ReadValue(bool listSeparator, bool& present) {
    std::vector<Variant> values;
    bool quoted = false;
    for (;;) {
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] == '\'') {
        const size_t close = text_.find('\'', pos_ + 1);  // 0x27 is never a trail byte
        if (close == std::string_view::npos) Fail(SSTFilterQuoteAbsentEx);
        values.emplace_back(std::string(text_.substr(pos_ + 1, close - pos_ - 1)));
        pos_ = close + 1;
        quoted = true;
      } else {
        const size_t start = pos_;
        while (pos_ < text_.size()) {
          const char c = text_[pos_];
          if (c == '(' || c == ')' || (listSeparator && c == ',')) break;
          if (IsBlank(c)) {
            size_t p = pos_;
            while (p < text_.size() && IsBlank(text_[p])) ++p;
            if (OperatorAt(p)) break;
            pos_ = p;
            continue;
          }
          pos_ = mbcs::NextCharPos(text_, pos_);
        }
        values.emplace_back(TrimRight(text_.substr(start, pos_ - start)));
      }
      if (!listSeparator) break;
      size_t p = pos_;
      while (p < text_.size() && IsBlank(text_[p])) ++p;
      if (p >= text_.size() || text_[p] != ',') break;
      pos_ = p + 1;
    }
    if (values.size() > 1) {
      present = true;
      return VarArrayOf(std::span<const Variant>(values));
    }
    present = quoted || !values.front().AsString().empty();
    return std::move(values.front());
  }

  std::string_view text_;     // the trimmed text
  const std::string& whole_;  // the text as given, for messages
  size_t pos_ = 0;
};

// The operand of an operator as the operand type compares it.
Variant ConvertOperand(const Variant& value, TSTOperandTypeEx type) {
  if (value.IsArray()) {
    std::vector<Variant> converted;
    for (int i = 0; i < value.ElementCount(); ++i) converted.push_back(ConvertOperand(value.ElementAt(i), type));
    return VarArrayOf(std::span<const Variant>(converted));
  }
  switch (type) {
    case botNumberEx: return Variant(StrToFloat(value.AsString()));
    case botDateTimeEx: return Variant::FromDate(StrToDateTime(value.AsString()));
    default: return value;
  }
}

// One condition from its first token (steps 3 and 5 of the grammar); the operand is filled.
TSTFilterOperatorEx ReadCondition(TFilterTextReader& reader, const TToken& token, bool first, TSTOperandTypeEx type,
                                  Variant& operand) {
  if (token.Op == foValueEx) {
    operand = token.Value;
    if (token.Value.IsArray()) return foInEx;
    return type == botStringEx ? foLikeEx : foEqualEx;
  }
  if (token.Op == foNonEx) reader.Fail(SSTFilterErrorInExpressionEx);
  // A relation cannot start a condition.
  if (token.Op == foAndEx || token.Op == foOrEx) reader.Fail(SSTFilterUnexpectedAndOrEx);
  // "Null" and "Not Null" are whole conditions.
  if (token.Op == foNullEx || token.Op == foNotNullEx) return static_cast<TSTFilterOperatorEx>(token.Op);
  const auto op = static_cast<TSTFilterOperatorEx>(token.Op);
  // Only a list operator takes a list: after the others a comma belongs to the value, so that
  // "=1,5" never compares with an array.
  const bool list = op == foInEx || op == foNotInEx;
  TToken next = reader.ReadToken(list);
  if (next.Op == foNullEx) {
    if (op == foEqualEx) return foNullEx;
    if (op == foNotEqualEx) return foNotNullEx;
    reader.Fail(SSTFilterUnexpectedBeforeNullEx);
  }
  if (next.Op != foValueEx) reader.Fail(SSTFilterUnexpectedAfterOperatorEx);
  operand = std::move(next.Value);
  if (first && list) reader.Expect(')', SSTFilterRightParenExpectedEx);
  return op;
}

}  // namespace

void ParseSTFilterExpressionEx(const std::string& text, TSTFilterExpressionEx& expression) {
  expression.Operator1 = foNonEx;
  expression.Operand1 = Variant();
  expression.Relation = foNonEx;
  expression.Operator2 = foNonEx;
  expression.Operand2 = Variant();
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return;
  const TSTOperandTypeEx type = expression.ExpressionType;
  // A comma is the decimal point of numbers where the settings say so; after IN it always
  // separates.
  const bool listSeparator = !(type == botNumberEx && FormatSettings().DecimalSeparator == ',');
  TFilterTextReader reader(trimmed, text);

  TToken token = reader.ReadToken(listSeparator);
  expression.Operator1 = ReadCondition(reader, token, true, type, expression.Operand1);
  token = reader.ReadToken(listSeparator);
  bool second = false;
  if (token.Op == foNonEx) {
    if (!reader.AtEnd()) reader.Fail(SSTFilterIncorrectExpressionEx);
  } else if (token.Op != foAndEx && token.Op != foOrEx) {
    reader.Fail(SSTFilterUnexpectedAndOrEx);
  } else {
    expression.Relation = static_cast<TSTFilterOperatorEx>(token.Op);
    token = reader.ReadToken(listSeparator);
    if (token.Op == foNonEx) {
      if (!reader.AtEnd()) reader.Fail(SSTFilterIncorrectExpressionEx);
    } else {
      second = true;
    }
  }
  // What follows the second condition is not examined.
  if (second) expression.Operator2 = ReadCondition(reader, token, false, type, expression.Operand2);

  auto convert = [type](TSTFilterOperatorEx op, Variant& operand) {
    if (op >= foEqualEx && op <= foNotInEx) {
      operand = ConvertOperand(operand, type);
    } else {
      operand = Variant();
    }
  };
  convert(expression.Operator1, expression.Operand1);
  convert(expression.Operator2, expression.Operand2);
}

// ---- Filter-row settings ----

namespace {

std::string OperandText(const Variant& value) {
  if (value.VType() == varDouble) return FloatToStr(value.AsFloat());
  if (value.VType() == varDate) return FormatDateTime(FormatSettings().ShortDateFormat, value.AsDateTime());
  return "'" + VarToStr(value) + "'";
}

std::string ConditionText(TSTFilterOperatorEx op, const Variant& operand) {
  const std::string opText(STFilterOperatorsStrEx[op]);
  if (op == foNullEx) return "=" + opText;
  if (op == foNotNullEx) return "<>" + opText;
  if (op == foInEx || op == foNotInEx) {
    std::string list;
    if (operand.IsArray()) {
      for (int i = 0; i < operand.ElementCount(); ++i) list += OperandText(operand.ElementAt(i)) + ",";
      if (!list.empty()) list.pop_back();
    } else {
      list = OperandText(operand);
    }
    return opText + " (" + list + ")";
  }
  return opText + " " + OperandText(operand);
}

}  // namespace

TSTColumnFilterEx::TSTColumnFilterEx(TColumnEx* column) : column_(column) {}

void TSTColumnFilterEx::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TSTColumnFilterEx*>(source)) {
    dataField_ = other->dataField_;
    SetVisible(other->visible_);
    return;
  }
  TPersistent::Assign(source);
}

void TSTColumnFilterEx::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  if (column_) column_->MarkChanged(false);
}

void TSTColumnFilterEx::SetExpressionStr(const std::string& value) {
  // The text stays what the user typed even when it does not parse, so that nothing typed is
  // lost; the expression is then empty rather than half filled, so no half condition applies.
  expressionStr_ = value;
  TSTFilterExpressionEx parsed;
  parsed.ExpressionType = expression_.ExpressionType;
  if (TField* field = column_ ? column_->Field() : nullptr) parsed.ExpressionType = STFldTypeMapEx(field->DataType());
  try {
    ParseSTFilterExpressionEx(value, parsed);
  } catch (...) {
    expression_ = TSTFilterExpressionEx();
    expression_.ExpressionType = parsed.ExpressionType;
    throw;
  }
  expression_ = std::move(parsed);
}

void TSTColumnFilterEx::Clear() {
  expressionStr_.clear();
  const TSTOperandTypeEx type = expression_.ExpressionType;
  expression_ = TSTFilterExpressionEx();
  expression_.ExpressionType = type;
}

std::string STFilterExpressionToTextEx(const TSTFilterExpressionEx& e) {
  if (e.ExpressionType == botNonEx || e.Operator1 == foNonEx) return std::string();
  std::string text = ConditionText(e.Operator1, e.Operand1);
  // A relation typed without a second condition adds nothing to show.
  if (e.Relation != foNonEx && e.Operator2 != foNonEx) {
    text += " " + std::string(STFilterOperatorsStrEx[e.Relation]) + " " + ConditionText(e.Operator2, e.Operand2);
  }
  return text;
}

std::string TSTColumnFilterEx::GetExpressionAsText() const { return STFilterExpressionToTextEx(expression_); }

std::string TSTColumnFilterEx::FieldName() const { return column_ ? column_->FieldName() : std::string(); }

void TSTDBGridExFilter::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TSTDBGridExFilter*>(source)) {
    SetVisible(other->visible_);
    local_ = other->local_;
    return;
  }
  TPersistent::Assign(source);
}

void TSTDBGridExFilter::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  if (!grid_) return;
  if (!value && updateCount_ == 0) grid_->ResetFilter();
  grid_->FilterRowVisibleChanged();
}

// ---- Data-set feature objects ----

void TDatasetFeaturesEx::ApplySorting(TCustomDBGridEx*, TDataSet*, bool) {}
void TDatasetFeaturesEx::ApplyFilter(TCustomDBGridEx*, TDataSet*, bool) {}

namespace {

// Entries by upper-cased class name; freed at shutdown with the map.
std::map<std::string, std::unique_ptr<TDatasetFeaturesEx>>& Registry() {
  static std::map<std::string, std::unique_ptr<TDatasetFeaturesEx>> registry;
  return registry;
}

TDatasetFeaturesEx* Find(const std::string& className) {
  auto it = Registry().find(AnsiUpperCase(className));
  return it == Registry().end() ? nullptr : it->second.get();
}

}  // namespace

void RegisterDatasetFeaturesEx(const std::string& dataSetClassName, std::unique_ptr<TDatasetFeaturesEx> features) {
  const std::string key = AnsiUpperCase(dataSetClassName);
  if (Registry().count(key)) throw Exception("String list does not allow duplicates");
  Registry()[key] = std::move(features);
}

void UnregisterDatasetFeaturesEx(const std::string& dataSetClassName) {
  Registry().erase(AnsiUpperCase(dataSetClassName));
}

TDatasetFeaturesEx* GetDatasetFeaturesForDataSetEx(const TDataSet* dataSet) {
  if (!dataSet || Registry().empty()) return nullptr;
  // The nearest class first: the object's own, then each parent the class library knows.
  if (TDatasetFeaturesEx* own = Find(dataSet->ClassName())) return own;
  for (const TClassInfo* info = ClassInfoOf(dataSet); info; info = info->Parent) {
    if (TDatasetFeaturesEx* found = Find(info->ClassName)) return found;
  }
  return nullptr;
}
