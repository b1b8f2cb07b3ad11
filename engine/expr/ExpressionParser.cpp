// The grammar of TExpressionParser, lowest precedence first (operators of one level
// associate to the left):
//   OR level        AND-level (OR AND-level)*
//   AND level       NOT-level (AND NOT-level)*
//   NOT level       NOT comparison | comparison        (a second NOT is read as a column)
//   comparison      additive [ (= | <> | < | <= | > | >=) additive
//                              | [NOT] LIKE additive [ESCAPE primary]
//                              | [NOT] BETWEEN additive AND additive
//                              | [NOT] IN ( SELECT ... | additive {, additive} )
//                              | IS [NOT] NULL ]
//   additive        multiplicative ((+ | - | '||') multiplicative)*
//   multiplicative  unary ((* | / | MOD) unary)*
//   unary           + primary | - primary | primary
//   primary         number, string, #code, ( expression ), *, ?, TRUE, FALSE, NULL,
//                   CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP, CURRENT_GUID, PI,
//                   function ( ... ), name [. name | . *]
//
// Every level holds what it has built in a TExpTreePtr, so an error raised anywhere below
// returns the partial tree to the pool on its way out.

#include <algorithm>
#include <array>

#include "engine/core/DataEngine.h"
#include "engine/core/StringRoutines.h"
#include "engine/core/DataTypes.h"
#include "engine/expr/ExprServices.h"
#include "engine/expr/ExpressionParser.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Guid.h"
#include "platform/classlib/NumberText.h"

// Counts the open public parse calls and the nesting of primaries; the outermost call
// checks the height of what it built.
class TExpressionParser::TLevel {
 public:
  // The limit is tested before any count changes, because the destructor does not run for an
  // object whose constructor raised. With 256 primaries open, the 257th is refused.
  TLevel(TExpressionParser& parser, bool nests) : parser_(parser), nests_(nests), outermost_(parser.level_ == 0) {
    if (nests_) {
      if (parser_.nesting_ >= kMaxNesting)
        parser_.RaiseToken("Parentheses, functions or sub-selects nested more than 256 levels deep, instead found '");
      ++parser_.nesting_;
    }
    ++parser_.level_;
  }
  // Runs during unwinding too, so a parse error leaves both counts as they were before the call.
  ~TLevel() {
    --parser_.level_;
    if (nests_) --parser_.nesting_;
  }
  // A copy would lower the counts a second time when destroyed.
  TLevel(const TLevel&) = delete;
  TLevel& operator=(const TLevel&) = delete;

  // Returns the tree, refusing one higher than any walk of a tree may go.
  TExpToken* Finish(TExpTreePtr tree) {
    // The nesting count cannot bound the height: 1+1+1... with 2000 terms opens its primaries one
    // after another, yet each operator puts another level on the left. Checking the outermost tree
    // covers the inner ones, and the holder frees the tree if this raises.
    if (outermost_ && ExpTreeHeight(tree.get()) > kMaxExpTreeHeight)
      parser_.RaiseIn("Expression holds more than 1024 levels of operators and functions in ");
    return tree.release();
  }

 private:
  TExpressionParser& parser_;
  const bool nests_;      // a primary or a sub-select: one level of nesting
  const bool outermost_;  // no public parse call was open when this one began
};

namespace {

// The messages in TLevel contain the figures as text, so changing a limit without them stops the
// build here.
static_assert(TExpressionParser::kMaxNesting == 256 && kMaxExpTreeHeight == 1024,
              "the limits are spelled out in the messages");

// Float texts of the expression language have '.' as their decimal separator whatever the
// user's locale (the process-wide settings may be switched to a table's locale meanwhile).
const TFormatSettings& SqlNumberFormat() {
  // Built once, on first use, and shared by later calls.
  static const TFormatSettings settings = [] {
    TFormatSettings s = JapaneseFormatSettings();
    s.DecimalSeparator = '.';
    s.ThousandSeparator = 0;
    return s;
  }();
  return settings;
}

// The second filter for numbers: the lexer accepts texts such as 1.2.3 as a float token, and only
// this conversion decides whether they have a value.
bool IsValidFloatText(const std::string& text, double& value) {
  return TryStrToFloat(text, value, SqlNumberFormat());
}

TExpTreePtr MakeNode(uint8_t kind, uint8_t code, std::string text) {
  TExpTreePtr node(NewExpToken());
  node->Kind = kind;
  node->Code = code;
  node->Text = std::move(text);
  return node;
}

// Appends an argument; the node owns it only once it is in the list.
void AddArgument(TExpToken* node, TExpTreePtr argument) {
  node->Arguments.push_back(argument.get());
  argument.release();
}

// Stores at a fixed index instead of appending, for arguments whose position has a meaning even
// when earlier ones are absent. The holder lets go only after the node has taken the pointer.
void PutArgument(TExpToken* node, size_t index, TExpTreePtr argument) {
  node->SetArgument(index, argument.get());
  argument.release();
}

// Takes left by reference so that the caller still owns it if creating the node raises. Afterwards
// left is empty, and the callers that build chains assign the new node back to the same variable.
TExpTreePtr MakeBinary(uint8_t code, std::string text, TExpTreePtr& left, TExpTreePtr right, uint8_t dataType) {
  TExpTreePtr node = MakeNode(nkBinary, code, std::move(text));
  node->DataType = dataType;
  node->Left = left.release();
  node->Right = right.release();
  return node;
}

// Leaves the data type as NewExpToken set it, since the word NULL says nothing about a type.
TExpTreePtr MakeNullConstant(std::string text) {
  TExpTreePtr node = MakeNode(nkConstant, 0, std::move(text));
  node->IsNull = true;
  return node;
}

TExpTreePtr MakeStringConstant(std::string text, std::string_view value) {
  TExpTreePtr node = MakeNode(nkConstant, 0, std::move(text));
  node->DataType = dtString;
  node->SetStringValue(value);
  // An empty text is NULL in this language: '' yields a text constant with its null flag set.
  node->IsNull = value.empty();
  return node;
}

// The GUID is created while parsing, so the constant keeps one value for as long as the tree
// lives, however many records it is evaluated for.
TExpTreePtr MakeGuidConstant(std::string text) {
  return MakeStringConstant(std::move(text), GUIDToString(CreateGUID()));
}

// The argument shapes ParseFunction switches on. SEP stands for the keyword or a comma, so
// SUBSTRING(s FROM 2 FOR 3) and SUBSTRING(s, 2, 3) build the same arguments. A new shape needs a
// case there.
enum class TSyntax : uint8_t {
  Aggregate,    // ( x ), flag 1
  One,          // ( x )
  Pair,         // ( a SEP b ); SEP a keyword or ','; only ',' when no keyword
  PairPrimary,  // ( a SEP primary )
  Substring,    // ( s FROM-SEP start [FOR-SEP length] )
  Replace,      // ( a WITH-SEP b IN-SEP s )
  Cast,         // ( x AS-SEP type )
  Trim,         // ( LEADING / TRAILING / BOTH primary FROM-SEP s )
  SideTrim,     // ( s ), an implicit blank trim character first
  Extract,      // ( part FROM-SEP x )
  Round,        // ( x [TO-SEP primary] )
  Pi,           // ( )
  Rand,         // ( [[RANGE] n] )
  If,           // ( condition THEN-SEP a ELSE-SEP b )
  IfNull,       // ( x THEN-SEP a ELSE-SEP b )
  Coalesce,     // ( a {, b} )
  TableName,    // ( primary )
  CurrentGuid,  // ( ): a string constant
};

// One row describes how a built-in function is written and what the parser can already say about
// its result.
struct TFunctionSyntax {
  const char* Name;
  // Zero where the code is not fixed by the name: TRIM and EXTRACT take it from their first
  // keyword, and CURRENT_GUID makes a constant instead of a function node.
  uint8_t Code;
  TSyntax Syntax;
  uint8_t ResultType;     // fixed by the parser; 0 leaves it to the checker
  const char* Separator;  // the keyword of the first separator ("" for a comma only)
  const char* Message;    // raised when the first separator is missing
};

// Names must be in upper case, because FindFunction compares exactly with an upper-cased name.
// Synonyms are separate rows with the same code, such as UPPER and UCASE. A shape that goes
// through ExpectSeparator with the row's own separator needs a message as well, since that text is
// what the user sees.
constexpr TFunctionSyntax kFunctions[] = {
    {"SUM", fnSum, TSyntax::Aggregate, 0, "", ""},
    {"RUNSUM", fnRunSum, TSyntax::Aggregate, 0, "", ""},
    {"COUNT", fnCount, TSyntax::Aggregate, 0, "", ""},
    {"MIN", fnMin, TSyntax::Aggregate, 0, "", ""},
    {"MAX", fnMax, TSyntax::Aggregate, 0, "", ""},
    {"AVG", fnAvg, TSyntax::Aggregate, 0, "", ""},
    {"STDDEV", fnStdDev, TSyntax::Aggregate, 0, "", ""},
    {"UPPER", fnUpper, TSyntax::One, dtString, "", ""},
    {"UCASE", fnUpper, TSyntax::One, dtString, "", ""},
    {"LOWER", fnLower, TSyntax::One, dtString, "", ""},
    {"LCASE", fnLower, TSyntax::One, dtString, "", ""},
    {"LEFT", fnLeft, TSyntax::Pair, dtString, "FOR",
     "FOR keyword or comma separator expected after first LEFT function argument, instead found '"},
    {"RIGHT", fnRight, TSyntax::Pair, dtString, "FOR",
     "FOR keyword or comma separator expected after first RIGHT function argument, instead found '"},
    {"REPEAT", fnRepeat, TSyntax::Pair, dtString, "FOR",
     "FOR keyword or comma separator expected after first REPEAT function argument, instead found '"},
    {"CONCAT", fnConcat, TSyntax::Pair, dtString, "WITH",
     "WITH keyword or comma separator expected after first CONCAT function argument, instead found '"},
    {"LENGTH", fnLength, TSyntax::One, dtInteger, "", ""},
    {"SUBSTRING", fnSubstring, TSyntax::Substring, dtString, "FROM",
     "FROM keyword or comma separator expected after first SUBSTRING function argument, instead found '"},
    {"REPLACE", fnReplace, TSyntax::Replace, dtString, "WITH",
     "WITH keyword or comma separator expected after first REPLACE function argument, instead found '"},
    {"POS", fnPosition, TSyntax::Pair, dtInteger, "IN",
     "IN keyword or comma separator expected after first POS or POSITION function argument, instead found '"},
    {"POSITION", fnPosition, TSyntax::Pair, dtInteger, "IN",
     "IN keyword or comma separator expected after first POS or POSITION function argument, instead found '"},
    {"OCCURS", fnOccurs, TSyntax::Pair, dtInteger, "IN",
     "IN keyword or comma separator expected after first OCCURS function argument, instead found '"},
    {"CAST", fnCast, TSyntax::Cast, 0, "AS",
     "AS keyword or comma separator expected after first CAST function argument, instead found '"},
    {"TRIM", 0, TSyntax::Trim, dtString, "FROM",
     "FROM keyword or comma separator expected after second TRIM function argument, instead found '"},
    {"LTRIM", fnTrimLeading, TSyntax::SideTrim, dtString, "", ""},
    {"RTRIM", fnTrimTrailing, TSyntax::SideTrim, dtString, "", ""},
    {"ALLTRIM", fnTrimBoth, TSyntax::SideTrim, dtString, "", ""},
    {"EXTRACT", 0, TSyntax::Extract, dtInteger, "FROM",
     "FROM keyword or comma separator expected after second EXTRACT function argument, instead found '"},
    {"YEARSFROMMSECS", fnYearsFromMSecs, TSyntax::One, dtInteger, "", ""},
    {"DAYSFROMMSECS", fnDaysFromMSecs, TSyntax::One, dtInteger, "", ""},
    {"HOURSFROMMSECS", fnHoursFromMSecs, TSyntax::One, dtInteger, "", ""},
    {"MINSFROMMSECS", fnMinsFromMSecs, TSyntax::One, dtInteger, "", ""},
    {"SECSFROMMSECS", fnSecsFromMSecs, TSyntax::One, dtInteger, "", ""},
    {"MSECSFROMMSECS", fnMSecsFromMSecs, TSyntax::One, dtInteger, "", ""},
    {"ABS", fnAbs, TSyntax::One, 0, "", ""},
    {"ROUND", fnRound, TSyntax::Round, 0, "", ""},
    {"TRUNCATE", fnTruncate, TSyntax::Round, 0, "", ""},
    {"TRUNC", fnTruncate, TSyntax::Round, 0, "", ""},
    {"MOD", fnMod, TSyntax::Pair, 0, "", "Comma separator expected after first MOD function argument, instead found '"},
    {"ACOS", fnACos, TSyntax::One, dtFloat, "", ""},
    {"ASIN", fnASin, TSyntax::One, dtFloat, "", ""},
    {"ATAN", fnATan, TSyntax::One, dtFloat, "", ""},
    {"ATAN2", fnATan2, TSyntax::Pair, dtFloat, "",
     "Comma separator expected after first ATAN2 function argument, instead found '"},
    {"CEILING", fnCeiling, TSyntax::One, dtLargeInt, "", ""},
    {"CEIL", fnCeiling, TSyntax::One, dtLargeInt, "", ""},
    {"COS", fnCos, TSyntax::One, dtFloat, "", ""},
    {"COT", fnCot, TSyntax::One, dtFloat, "", ""},
    {"DEGREES", fnDegrees, TSyntax::One, dtFloat, "", ""},
    {"EXP", fnExp, TSyntax::One, dtFloat, "", ""},
    {"FLOOR", fnFloor, TSyntax::One, dtLargeInt, "", ""},
    {"LOG", fnLog, TSyntax::One, dtFloat, "", ""},
    {"LOG10", fnLog10, TSyntax::One, dtFloat, "", ""},
    {"PI", fnPi, TSyntax::Pi, dtFloat, "", ""},
    {"POWER", fnPower, TSyntax::Pair, dtFloat, "TO",
     "TO keyword or comma separator expected after first POWER function argument, instead found '"},
    {"RADIANS", fnRadians, TSyntax::One, dtFloat, "", ""},
    {"RAND", fnRand, TSyntax::Rand, dtFloat, "", ""},
    {"SIGN", fnSign, TSyntax::One, dtInteger, "", ""},
    {"SIN", fnSin, TSyntax::One, dtFloat, "", ""},
    {"SQRT", fnSqrt, TSyntax::One, dtFloat, "", ""},
    {"TAN", fnTan, TSyntax::One, dtFloat, "", ""},
    {"IF", fnIf, TSyntax::If, 0, "THEN",
     "THEN keyword or comma separator expected after first IF function argument, instead found '"},
    {"IFNULL", fnIfNull, TSyntax::IfNull, 0, "THEN",
     "THEN keyword or comma separator expected after first IFNULL function argument, instead found '"},
    {"COALESCE", fnCoalesce, TSyntax::Coalesce, 0, "", ""},
    {"TEXTSEARCH", fnTextSearch, TSyntax::PairPrimary, dtBoolean, "IN",
     "IN keyword or comma separator expected after first TEXTSEARCH function argument, instead found '"},
    {"TEXTOCCURS", fnTextOccurs, TSyntax::PairPrimary, dtWord, "IN",
     "IN keyword or comma separator expected after first TEXTOCCURS function argument, instead found '"},
    {"LASTAUTOINC", fnLastAutoInc, TSyntax::TableName, dtInteger, "", ""},
    {"IDENT_CURRENT", fnIdentCurrent, TSyntax::TableName, dtInteger, "", ""},
    {"CURRENT_GUID", 0, TSyntax::CurrentGuid, dtString, "", ""},
};

// Expects the name already in upper case. Null tells ParseFunction to try the custom functions
// instead.
const TFunctionSyntax* FindFunction(std::string_view upperName) {
  for (const TFunctionSyntax& f : kFunctions)
    if (upperName == f.Name) return &f;
  return nullptr;
}

struct TKeywordCode {
  const char* Keyword;
  uint8_t Code;
};

// The keyword selects the function code, so YEAR and MONTH become different functions with one
// argument each and the keyword itself is not stored as an argument.
constexpr TKeywordCode kExtractParts[] = {
    {"YEAR", fnExtractYear},           {"MONTH", fnExtractMonth},   {"WEEK", fnExtractWeek},
    {"DAY", fnExtractDay},             {"DAYOFWEEK", fnExtractDayOfWeek}, {"DAYOFYEAR", fnExtractDayOfYear},
    {"HOUR", fnExtractHour},           {"MINUTE", fnExtractMinute}, {"SECOND", fnExtractSecond},
    {"MSECOND", fnExtractMSecond},
};

// The same codes as LTRIM, RTRIM and ALLTRIM, so both spellings lead to the same kind of node.
constexpr TKeywordCode kTrimSides[] = {
    {"LEADING", fnTrimLeading}, {"TRAILING", fnTrimTrailing}, {"BOTH", fnTrimBoth}};

// What may follow the type keyword: nothing, the optional word IDENTITY, a length in parentheses
// that must be there, or an optional precision with an optional scale.
enum class TTypeArguments : uint8_t { None, Identity, Length, PrecisionScale };

struct TDataTypeKeyword {
  const char* Keyword;
  uint8_t DataType;
  uint8_t SubType;
  TTypeArguments Arguments;
};

// Synonyms differ only in their keyword, such as INT and INTEGER. Types that share a data type are
// told apart by the subtype: CHAR and VARCHAR are both dtString, but only CHAR carries
// stFixedChar.
constexpr TDataTypeKeyword kDataTypes[] = {
    {"SMALLINT", dtSmallInt, 0, TTypeArguments::None},
    {"WORD", dtWord, 0, TTypeArguments::None},
    {"INTEGER", dtInteger, 0, TTypeArguments::Identity},
    {"INT", dtInteger, 0, TTypeArguments::Identity},
    {"LARGEINT", dtLargeInt, 0, TTypeArguments::None},
    {"AUTOINC", dtInteger, stAutoInc, TTypeArguments::None},
    {"DECIMAL", dtBCD, 0, TTypeArguments::PrecisionScale},
    {"NUMERIC", dtBCD, 0, TTypeArguments::PrecisionScale},
    {"FLOAT", dtFloat, 0, TTypeArguments::PrecisionScale},
    {"MONEY", dtFloat, stMoney, TTypeArguments::None},
    {"CHARACTER", dtString, stFixedChar, TTypeArguments::Length},
    {"CHAR", dtString, stFixedChar, TTypeArguments::Length},
    {"VARCHAR", dtString, 0, TTypeArguments::Length},
    {"WIDECHAR", dtString, stWideString, TTypeArguments::Length},
    {"GUID", dtString, stGuid, TTypeArguments::None},
    {"BYTES", dtBytes, 0, TTypeArguments::Length},
    {"VARBYTES", dtBytes, 0, TTypeArguments::Length},
    {"BINARY", dtBytes, 0, TTypeArguments::Length},
    {"VARBINARY", dtBytes, 0, TTypeArguments::Length},
    {"DATE", dtDate, 0, TTypeArguments::None},
    {"TIME", dtTime, 0, TTypeArguments::None},
    {"TIMESTAMP", dtTimeStamp, 0, TTypeArguments::None},
    {"BOOLEAN", dtBoolean, 0, TTypeArguments::None},
    {"BOOL", dtBoolean, 0, TTypeArguments::None},
    {"BIT", dtBoolean, 0, TTypeArguments::None},
    {"BLOB", dtBlob, 0, TTypeArguments::None},
    {"LONGVARBINARY", dtBlob, 0, TTypeArguments::None},
    {"LONGVARCHAR", dtBlob, stMemo, TTypeArguments::None},
    {"MEMO", dtBlob, stMemo, TTypeArguments::None},
    {"GRAPHIC", dtBlob, stGraphic, TTypeArguments::None},
};

std::string TableDataExtension() {
  // Without an engine the extension ".dat" is assumed, so names can be parsed before one exists.
  const TDataEngine* engine = DataEngine();
  return engine ? engine->TableDataExtension : std::string(".dat");
}

}  // namespace

// ---- Public levels ------------------------------------------------------------------------

TExpToken* TExpressionParser::ParseExpression(uint32_t flags) {
  // Opens a parse level but no nesting level, because parentheses are already counted by the
  // primary that holds them. Parsing stops at the first token that does not continue the
  // expression, and the caller decides whether that token is acceptable.
  TLevel level(*this, false);
  return level.Finish(TExpTreePtr(ParseOr(flags)));
}

TExpToken* TExpressionParser::ParseAdditive(uint32_t flags) {
  TLevel level(*this, false);
  // The loop makes the operators associate to the left: in a - b - c the node for a - b becomes
  // the left child of the second minus. Multiplicative operands are read first, so a + b * c keeps
  // b * c together.
  TExpTreePtr left(ParseMultiplicative(flags));
  for (;;) {
    uint8_t code;
    std::string text;
    if (TokenIs('+')) {
      code = opAdd;
      text = "+";
    } else if (TokenIs('-')) {
      code = opSubtract;
      text = "-";
    } else if (TokenIs('|')) {
      // The lexer delivers each bar as a token of its own, so the second one has to be checked
      // here. Blanks between the two are skipped and therefore accepted.
      NextToken();
      if (!TokenIs('|'))
        RaiseToken("Second concatenation symbol '|' expected after first concatentation symbol, instead found '");
      // Concatenation shares the code of addition; only the node's text tells them apart, and the
      // evaluator goes by the operand types.
      code = opAdd;
      text = "||";
    } else {
      break;
    }
    NextToken();
    TExpTreePtr right(ParseMultiplicative(flags));
    // Read while left still holds the operand, because MakeBinary empties it. The new node starts
    // out with its left operand's type.
    const uint8_t type = left->DataType;
    left = MakeBinary(code, std::move(text), left, std::move(right), type);
  }
  return level.Finish(std::move(left));
}

TExpToken* TExpressionParser::ParsePrimary(uint32_t flags) {
  // The recursion of the grammar passes through here for each parenthesis and function argument,
  // so counting at this point limits how deep the call stack can grow.
  TLevel level(*this, true);
  return level.Finish(TExpTreePtr(ParsePrimaryToken(flags)));
}

// ---- Boolean levels -----------------------------------------------------------------------

TExpToken* TExpressionParser::ParseOr(uint32_t flags) {
  // AND binds tighter because each operand of OR is a whole AND chain: a OR b AND c becomes a OR
  // (b AND c).
  TExpTreePtr left(ParseAnd(flags));
  while (TokenIsSymbol("OR")) {
    // Taken before NextToken moves on, so the node keeps the operator as it was written, for
    // example in lower case.
    std::string text = GetTokenText();
    NextToken();
    TExpTreePtr right(ParseAnd(flags));
    left = MakeBinary(opOr, std::move(text), left, std::move(right), dtBoolean);
  }
  return left.release();
}

TExpToken* TExpressionParser::ParseAnd(uint32_t flags) {
  // Same loop as ParseOr one level down, with NOT expressions as operands, so NOT a AND b negates
  // only a.
  TExpTreePtr left(ParseNot(flags));
  while (TokenIsSymbol("AND")) {
    std::string text = GetTokenText();
    NextToken();
    TExpTreePtr right(ParseNot(flags));
    left = MakeBinary(opAnd, std::move(text), left, std::move(right), dtBoolean);
  }
  return left.release();
}

TExpToken* TExpressionParser::ParseNot(uint32_t flags) {
  if (!TokenIsSymbol("NOT")) return ParseComparison(flags);
  TExpTreePtr node = MakeNode(nkUnary, opNot, GetTokenText());
  node->DataType = dtBoolean;
  NextToken();
  // The whole comparison is the operand, so NOT a = b negates the outcome of a = b. Since this
  // calls ParseComparison and not itself, a second NOT is not taken as an operator.
  node->Left = ParseComparison(flags);
  return node.release();
}

TExpToken* TExpressionParser::ParseComparison(uint32_t flags) {
  // The left operand is parsed before it is known whether a comparison follows. With no operator
  // behind it, it is returned unchanged, which is how plain arithmetic passes through the boolean
  // levels.
  TExpTreePtr left(ParseAdditive(flags));
  uint8_t code = 0;
  std::string text;
  if (TokenIs('=')) {
    code = opEqual;
    text = "=";
    NextToken();
  } else if (TokenIs('<')) {
    // The lexer yields single characters, so the token after '<' decides between <>, <= and plain
    // <.
    NextToken();
    if (TokenIs('>')) {
      code = opNotEqual;
      text = "<>";
      NextToken();
    } else if (TokenIs('=')) {
      code = opLessEqual;
      text = "<=";
      NextToken();
    } else {
      // The current token already belongs to the right operand here, so it must not be skipped as
      // in the two branches above.
      code = opLess;
      text = "<";
    }
  } else if (TokenIs('>')) {
    NextToken();
    if (TokenIs('=')) {
      code = opGreaterEqual;
      text = ">=";
      NextToken();
    } else {
      code = opGreater;
      text = ">";
    }
  }
  // Comparisons do not chain: in a = b = c the second '=' is left as the current token for the
  // caller.
  if (code != 0) {
    TExpTreePtr right(ParseAdditive(flags));
    return MakeBinary(code, std::move(text), left, std::move(right), dtBoolean).release();
  }

  static constexpr const char* kExtendedMessage =
      "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in ";
  if (TokenIsSymbol("NOT")) {
    std::string notText = GetTokenText();
    NextToken();
    // The word is checked ahead of the flag, so that a wrong symbol after NOT is named in the
    // message even where these predicates are not allowed.
    if (!TokenIsSymbol("LIKE") && !TokenIsSymbol("BETWEEN") && !TokenIsSymbol("IN"))
      RaiseToken("Unknown or unexpected symbol '");
    if ((flags & pfExtendedPredicates) == 0) RaiseIn(kExtendedMessage);
    // Ownership of the operand passes with the call; ParsePredicate puts it into a holder first
    // thing.
    return ParsePredicate(left.release(), flags, true, notText);
  }
  if (TokenIsSymbol("LIKE") || TokenIsSymbol("BETWEEN") || TokenIsSymbol("IN")) {
    if ((flags & pfExtendedPredicates) == 0) RaiseIn(kExtendedMessage);
    return ParsePredicate(left.release(), flags, false, {});
  }
  if (TokenIsSymbol("IS")) {
    if ((flags & pfExtendedPredicates) == 0) RaiseIn(kExtendedMessage);
    // The words are collected as they are read, so the node's text becomes IS NULL or IS NOT NULL
    // in the user's spelling.
    text = GetTokenText();
    NextToken();
    if (TokenIsSymbol("NOT")) {
      text += ' ';
      text += GetTokenText();
      NextToken();
      // IS NOT NULL becomes <> with a NULL constant on the right, and IS NULL becomes =. The tree
      // for x IS NULL therefore differs from that for x = NULL only in the operator's text.
      code = opNotEqual;
    } else {
      code = opEqual;
    }
    if (!TokenIsSymbol("NULL")) RaiseTokenFoundIn("Unknown or unexpected symbol '");
    text += ' ';
    text += GetTokenText();
    NextToken();
    return MakeBinary(code, std::move(text), left, MakeNullConstant("NULL"), dtBoolean).release();
  }
  return left.release();
}

// The current token is LIKE, BETWEEN or IN; operand is owned from here on.
TExpToken* TExpressionParser::ParsePredicate(TExpToken* operandNode, uint32_t flags, bool negated,
                                             const std::string& notText) {
  // Held before anything else happens, so the operand returns to the pool if building the text or
  // a later step raises.
  TExpTreePtr operand(operandNode);
  std::string opText = negated ? notText + " " + GetTokenText() : GetTokenText();
  if (TokenIsSymbol("IN")) return ParseIn(operand.release(), flags, negated, opText);

  const bool like = TokenIsSymbol("LIKE");
  const uint8_t code = like ? (negated ? opNotLike : opLike) : (negated ? opNotBetween : opBetween);
  TExpTreePtr node = MakeNode(nkPredicate, code, std::move(opText));
  node->DataType = dtBoolean;
  // The order of the arguments is what TEvaluator reads: 0 is the tested value, 1 the pattern or
  // lower bound, 2 the escape text or upper bound.
  AddArgument(node.get(), std::move(operand));
  NextToken();
  // An additive operand stops in front of AND, which leaves that word for BETWEEN instead of
  // having it taken as a boolean operator.
  AddArgument(node.get(), TExpTreePtr(ParseAdditive(flags)));
  if (like) {
    // Without ESCAPE the node has two arguments, and the evaluator searches with an empty escape
    // text.
    if (TokenIsSymbol("ESCAPE")) {
      NextToken();
      AddArgument(node.get(), TExpTreePtr(ParsePrimary(flags)));
    }
  } else {
    // In x BETWEEN 1 AND 5 AND y the first AND is consumed here; the second stays current and is
    // picked up by ParseAnd.
    if (!TokenIsSymbol("AND"))
      RaiseToken(negated ? "Expected AND operator in NOT BETWEEN operator, instead found '"
                         : "Expected AND operator in BETWEEN operator, instead found '");
    NextToken();
    AddArgument(node.get(), TExpTreePtr(ParseAdditive(flags)));
  }
  return node.release();
}

// The current token is IN; operand is owned from here on.
TExpToken* TExpressionParser::ParseIn(TExpToken* operandNode, uint32_t flags, bool negated,
                                      const std::string& opText) {
  // As in ParsePredicate, the operand is held at once so that each error below releases it.
  TExpTreePtr operand(operandNode);
  NextToken();
  if (!TokenIs('('))
    RaiseToken(negated ? "Expected left parentheses for NOT IN operator, instead found '"
                       : "Expected left parentheses for IN operator, instead found '");
  NextToken();

  // The first word inside the parentheses separates the two forms: SELECT starts a sub-query,
  // anything else a list of values.
  if (TokenIsSymbol("SELECT")) {
    if ((flags & pfSubSelects) == 0) RaiseIn("Sub-select queries are not allowed in ");
    TQueryServices* services = QueryServices();
    // Tested before any node is built, since both the services and the enclosing statement are
    // needed to create the sub-query.
    if (services == nullptr || Statement == nullptr)
      RaiseIn("Sub-select queries are not available without an SQL statement in ");
    TExpTreePtr node = MakeNode(nkPredicate, negated ? opNotInSelect : opInSelect, opText);
    node->DataType = dtBoolean;
    AddArgument(node.get(), std::move(operand));
    TExpTreePtr subSelect = MakeNode(nkSubSelect, 0, GetTokenText());
    // A plain pointer is kept because the next line moves ownership into the predicate node, while
    // the query is attached only later.
    TExpToken* subSelectNode = subSelect.get();
    AddArgument(node.get(), std::move(subSelect));
    {
      // The statement's own clauses are parsed as outermost expressions again; the nesting
      // count goes on, since sub-selects nest through the statement parser.
      TLevel nest(*this, true);
      // Read after the nesting guard has raised it. With level 3 outside, the guard makes it 4,
      // parsing runs from 0, TRestore puts back 4 and the guard then lowers it to 3.
      const size_t savedLevel = level_;
      TDataQuery* parent = Statement;
      // Puts the statement and level back on errors as well. It is declared after the nesting
      // guard and so is destroyed first; in the other order the guard would lower the wrong count.
      struct TRestore {
        TExpressionParser& Parser;
        TDataQuery* Statement;
        size_t Level;
        ~TRestore() {
          Parser.Statement = Statement;
          Parser.level_ = Level;
        }
      } restore{*this, parent, savedLevel};
      TDataQuery* query = services->CreateSubQuery(Owner, parent);
      // Attached before the statement is parsed, so the node already refers to its query if
      // parsing raises.
      subSelectNode->SubQuery = query;
      Statement = query;
      // At level 0 the clauses of the inner statement count as outermost expressions, so the
      // height of each is checked on its own.
      level_ = 0;
      services->ParseStatement(query, parent, *this);
    }
    // ParseStatement has to stop with the closing parenthesis as the current token.
    if (!TokenIs(')'))
      RaiseToken(negated ? "Expected right parentheses for NOT IN operator, instead found '"
                         : "Expected right parentheses for IN operator, instead found '");
    NextToken();
    return node.release();
  }

  // An empty list is refused here, so a list predicate has at least one value behind its operand.
  if (TokenIs(')'))
    RaiseIn(negated ? "You must provide at least one value as an operand of the NOT IN operator  in "
                    : "You must provide at least one value as an operand of the IN operator  in ");
  TExpTreePtr node = MakeNode(nkPredicate, negated ? opNotInList : opInList, opText);
  node->DataType = dtBoolean;
  AddArgument(node.get(), std::move(operand));
  // The items follow the operand from index 1 in the order written, which is also the order in
  // which the evaluator compares them.
  for (;;) {
    AddArgument(node.get(), TExpTreePtr(ParseAdditive(flags)));
    if (!TokenIs(',')) break;
    NextToken();
  }
  if (!TokenIs(')'))
    RaiseToken(negated ? "Expected right parentheses after NOT IN operator, instead found '"
                       : "Expected right parentheses after IN operator, instead found '");
  NextToken();
  return node.release();
}

// ---- Arithmetic levels --------------------------------------------------------------------

TExpToken* TExpressionParser::ParseMultiplicative(uint32_t flags) {
  // Works like ParseAdditive one level down and also groups to the left: 7 * 3 MOD 4 is (7 * 3)
  // MOD 4, which is 1.
  TExpTreePtr left(ParseUnary(flags));
  for (;;) {
    uint8_t code;
    std::string text;
    if (TokenIs('*')) {
      code = opMultiply;
      text = "*";
    } else if (TokenIs('/')) {
      code = opDivide;
      text = "/";
    } else if (TokenIsSymbol("MOD")) {
      code = opMod;
      text = GetTokenText();
    } else {
      break;
    }
    NextToken();
    TExpTreePtr right(ParseUnary(flags));
    // Taken before MakeBinary empties left, as in ParseAdditive.
    const uint8_t type = left->DataType;
    left = MakeBinary(code, std::move(text), left, std::move(right), type);
  }
  return left.release();
}

TExpToken* TExpressionParser::ParseUnary(uint32_t flags) {
  // At most one sign is accepted: after it a primary must follow, so "- -5" ends in the unknown
  // symbol error, while "--5" is already a comment to the lexer.
  if (!TokenIs('+') && !TokenIs('-')) return ParsePrimary(flags);
  // The sign is a node of its own and is not folded into the number, so -5 is a negation of the
  // constant 5.
  TExpTreePtr node = MakeNode(nkUnary, TokenIs('-') ? opNegate : opUnaryPlus, GetTokenText());
  NextToken();
  node->Left = ParsePrimary(flags);
  // The sign does not change the type known so far, so the node takes over that of its operand.
  node->DataType = node->Left->DataType;
  return node.release();
}

// ---- Primaries ----------------------------------------------------------------------------

TExpToken* TExpressionParser::ParsePrimaryToken(uint32_t flags) {
  // Each case that returns a node leaves the token behind the primary as the current one, which
  // the levels above rely on when they look for an operator.
  switch (tokenType_) {
    case ttFloat: {
      std::string text = GetTokenText();
      double value = 0;
      // Checked before a node is made; the message quotes the number as written.
      if (!IsValidFloatText(text, value))
        RaiseParseError("Constant '" + text + "' is not a valid number  in " + ErrorContext);
      TExpTreePtr node = MakeNode(nkConstant, 0, std::move(text));
      node->DataType = dtFloat;
      node->SetDoubleValue(value);
      NextToken();
      return node.release();
    }
    case ttInteger:
      return ParseNumber();
    case ttString: {
      std::string text = GetTokenText();
      // The token's text serves as both the node's text and its value, and an empty literal
      // becomes NULL in MakeStringConstant.
      TExpTreePtr node = MakeStringConstant(text, text);
      NextToken();
      return node.release();
    }
    case ttCharCode: {
      std::string text = GetTokenText();
      if (text.empty() || text[0] != '#') RaiseIn("Internal character constant parse error in ");
      const std::string_view digits = std::string_view(text).substr(1);
      uint32_t code = 0;
      // The cap at 1000 keeps long digit rows from wrapping around into the valid range, while
      // still leaving them above 255. #65 gives 65, and #99999 stops at 1000 and is refused.
      for (const char d : digits) code = std::min<uint32_t>(code * 10 + static_cast<uint32_t>(d - '0'), 1000);
      if (digits.empty() || code > 255)
        RaiseParseError("Character constants (#) must be within the range of 0 to 255 in " + ErrorContext);
      TExpTreePtr node = MakeNode(nkConstant, 0, std::move(text));
      node->DataType = dtString;
      // One character and its terminator. The bytes are written directly, so #0 also has a value
      // size of 2.
      node->SetValueSize(2);
      node->Value()[0] = static_cast<uint8_t>(code);
      node->Value()[1] = 0;
      NextToken();
      return node.release();
    }
    case ttSymbol:
    case ttBracketName:
    case ttQuotedName:
      return ParseName(flags);
    case '(': {
      NextToken();
      // Starts again at the lowest precedence with the same flags. Parentheses leave no node
      // behind; their effect is the shape of the tree.
      TExpTreePtr inner(ParseExpression(flags));
      if (!TokenIs(')')) RaiseToken("Right parentheses expected, instead found '");
      NextToken();
      return inner.release();
    }
    case '*': {
      // Reached only where an operand is expected; after an operand, ParseMultiplicative has
      // already taken the star as multiplication.
      if ((flags & pfAllColumns) == 0) RaiseIn("* (all columns) symbol is not allowed in ");
      TExpTreePtr node = MakeNode(nkColumn, 0, "*");
      node->ColumnName = "*";
      NextToken();
      return node.release();
    }
    case '?': {
      if ((flags & pfParameters) == 0) RaiseIn("Parameters are not allowed in ");
      TExpTreePtr node = MakeNode(nkConstant, 0, "?");
      // The services receive the node's address, which stays the same when the holder passes the
      // node on to the tree. Without services the node remains a plain constant.
      if (TQueryServices* services = QueryServices()) services->AddParameter(Owner, node.get());
      NextToken();
      return node.release();
    }
    default:
      RaiseTokenFoundIn("Unknown or unexpected symbol '");
  }
}

TExpToken* TExpressionParser::ParseNumber() {
  std::string text = GetTokenText();
  uint64_t value = 0;
  bool overflow = false;
  for (const char d : text) {
    const auto digit = static_cast<uint64_t>(d - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently.
    // 18446744073709551615 still passes with its last digit 5; a last digit of 6 makes the limit
    // one smaller and sets overflow.
    if (value > (UINT64_MAX - digit) / 10) {
      overflow = true;
      break;
    }
    value = value * 10 + digit;
  }
  TExpTreePtr node = MakeNode(nkConstant, 0, text);
  // The smallest type that holds the digits is chosen: 2147483647 is an integer, 2147483648 a
  // large integer and 9223372036854775808 a float. The sign is not part of the token, so
  // -2147483648 is a negated large integer.
  if (!overflow && value <= static_cast<uint64_t>(INT32_MAX)) {
    node->DataType = dtInteger;
    node->SetInt32Value(static_cast<int32_t>(value));
  } else if (!overflow && value <= static_cast<uint64_t>(INT64_MAX)) {
    node->DataType = dtLargeInt;
    node->SetInt64Value(static_cast<int64_t>(value));
  } else {
    double d = 0;
    if (!IsValidFloatText(text, d))
      RaiseParseError("Constant '" + text + "' is not a valid number  in " + ErrorContext);
    node->DataType = dtFloat;
    node->SetDoubleValue(d);
  }
  NextToken();
  return node.release();
}

TExpToken* TExpressionParser::ParseName(uint32_t flags) {
  // Remembered before the next token is read, because only an unquoted name may be a keyword or
  // function. "TRUE" in double quotes is a column.
  const bool symbol = tokenType_ == ttSymbol;
  std::string name = GetTokenText();
  NextToken();
  if (symbol) {
    // Looked at before the keywords, so PI() and CURRENT_GUID() go through the function table and
    // only the bare words are handled below.
    if (TokenIs('(')) return ParseFunction(name, flags);
    const std::string upper = UpperCase(name);
    if (upper == "TRUE" || upper == "FALSE") {
      TExpTreePtr node = MakeNode(nkConstant, 0, std::move(name));
      node->DataType = dtBoolean;
      node->SetWordValue(upper == "TRUE" ? 1 : 0);
      return node.release();
    }
    if (upper == "NULL") return MakeNullConstant(std::move(name)).release();
    if (upper == "CURRENT_DATE" || upper == "CURRENT_TIME" || upper == "CURRENT_TIMESTAMP") {
      // The clock is read while parsing, so the constant keeps that moment for the life of the
      // tree, and records tested later do not see a newer time.
      const TTimeStamp now = DateTimeToTimeStamp(Now());
      TExpTreePtr node = MakeNode(nkConstant, 0, std::move(name));
      if (upper == "CURRENT_DATE") {
        node->DataType = dtDate;
        node->SetInt32Value(now.Date);
      } else if (upper == "CURRENT_TIME") {
        node->DataType = dtTime;
        node->SetInt32Value(now.Time);
      } else {
        node->DataType = dtTimeStamp;
        // A timestamp is held as a double of milliseconds, whereas date and time alone are 32-bit
        // integers.
        node->SetDoubleValue(TimeStampToMSecs(now));
      }
      return node.release();
    }
    if (upper == "CURRENT_GUID") return MakeGuidConstant(std::move(name)).release();
    // PI without parentheses yields the same function node without arguments as PI().
    if (upper == "PI") {
      TExpTreePtr node = MakeNode(nkFunction, fnPi, std::move(name));
      node->DataType = dtFloat;
      return node.release();
    }
  }

  TExpTreePtr node = MakeNode(nkColumn, 0, {});
  // Without a point the name is the column itself and the correlation name stays empty; the token
  // behind the name is already current.
  if (!TokenIs('.')) {
    node->ColumnName = ToShortString(name);
    node->Text = std::move(name);
    return node.release();
  }
  NextToken();
  std::string column;
  if (TokenIs('*')) {
    if ((flags & pfAllColumns) == 0) RaiseIn("* (all columns) symbol is not allowed in ");
    // The column may again be quoted or bracketed, so a keyword or a name with blanks works on
    // this side of the point as well.
    column = "*";
  } else if (TokenIsName()) {
    column = GetTokenText();
  } else {
    RaiseToken("Symbol or string expression expected after table correlation name separator '.', instead found '");
  }
  NextToken();
  node->Text = name + "." + column;
  node->ColumnName = ToShortString(column);
  // The node's text keeps the table name as written, while the correlation name is the form left
  // by the path and extension helpers, so the two can differ.
  node->CorrelationName = ToShortString(FileNameNoExt(FixPathDelimiters(name), TableDataExtension()));
  return node.release();
}

void TExpressionParser::ExpectSeparator(std::string_view keyword, std::string_view message) {
  // An empty keyword leaves the comma as the only separator, as for MOD and ATAN2. Otherwise
  // either form is accepted, and a call may mix them.
  if ((!keyword.empty() && TokenIsSymbol(keyword)) || TokenIs(',')) {
    NextToken();
    return;
  }
  RaiseToken(message);
}

void TExpressionParser::ExpectFunctionEnd(const std::string& name) {
  // This also catches surplus arguments: in UPPER(a, b) the comma is still current when the
  // argument has been read.
  if (!TokenIs(')'))
    RaiseParseError("Right parentheses expected after " + UpperCase(name) + " function, instead found '" +
                    GetTokenText() + "' in " + ErrorContext);
  NextToken();
}

// The current token is the '(' after the name.
TExpToken* TExpressionParser::ParseFunction(const std::string& name, uint32_t flags) {
  const std::string upper = UpperCase(name);
  const TFunctionSyntax* f = FindFunction(upper);
  // The parenthesis is still the current token, as ParseCustomFunction expects.
  if (f == nullptr) return ParseCustomFunction(name, flags);
  NextToken();

  // Handled before a function node is made, because the result is a text constant.
  if (f->Syntax == TSyntax::CurrentGuid) {
    ExpectFunctionEnd(name);
    return MakeGuidConstant(name).release();
  }
  // Refused by the caller's flags before the argument is read, so the message concerns the
  // function and not something inside it.
  if (f->Syntax == TSyntax::Aggregate && (flags & pfAggregates) == 0) RaiseIn("Aggregate functions are not allowed in ");

  TExpTreePtr node = MakeNode(nkFunction, f->Code, name);
  node->DataType = f->ResultType;
  // A plain pointer for the calls below; node stays the owner, so an error in an argument releases
  // the function and the arguments read so far.
  TExpToken* n = node.get();
  switch (f->Syntax) {
    case TSyntax::Aggregate:
    case TSyntax::One:
    case TSyntax::TableName:
      AddArgument(n, TExpTreePtr(f->Syntax == TSyntax::TableName ? ParsePrimary(flags) : ParseAdditive(flags)));
      break;
    case TSyntax::Pair:
    case TSyntax::PairPrimary:
      // The first argument must be additive: in POS(a IN b) a full expression would take IN as a
      // predicate and leave no separator.
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      ExpectSeparator(f->Separator, f->Message);
      AddArgument(n, TExpTreePtr(f->Syntax == TSyntax::PairPrimary ? ParsePrimary(flags) : ParseAdditive(flags)));
      break;
    case TSyntax::Substring:
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      ExpectSeparator(f->Separator, f->Message);
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      // The length is optional; without it the node has two arguments.
      if (TokenIsSymbol("FOR") || TokenIs(',')) {
        NextToken();
        AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      }
      break;
    case TSyntax::Replace:
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      // The arguments are stored in the order written: the text to find, its replacement, then the
      // text to search.
      ExpectSeparator(f->Separator, f->Message);
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      ExpectSeparator("IN", "IN keyword or comma separator expected after second REPLACE function argument, instead found '");
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      break;
    case TSyntax::Cast:
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      ExpectSeparator(f->Separator, f->Message);
      // The target type is written onto the function node itself, with its length or precision
      // from argument 1 on, behind the value in argument 0.
      ParseDataType(n, flags, false);
      break;
    case TSyntax::Trim: {
      const TKeywordCode* side = nullptr;
      for (const TKeywordCode& k : kTrimSides)
        if (TokenIsSymbol(k.Keyword)) side = &k;
      if (side == nullptr) RaiseToken("LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '");
      // Replaces the zero from the function table with the code for the chosen side.
      n->Code = side->Code;
      NextToken();
      AddArgument(n, TExpTreePtr(ParsePrimary(flags)));
      ExpectSeparator(f->Separator, f->Message);
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      break;
    }
    case TSyntax::SideTrim:
      // Supplies the blank that TRIM would have as its first argument, so LTRIM(s) has the same
      // code and arguments as TRIM(LEADING ' ' FROM s).
      AddArgument(n, MakeStringConstant(" ", " "));
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      break;
    case TSyntax::Extract: {
      const TKeywordCode* part = nullptr;
      for (const TKeywordCode& k : kExtractParts)
        if (TokenIsSymbol(k.Keyword)) part = &k;
      if (part == nullptr)
        RaiseToken(
            "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND keyword expected after "
            "EXTRACT keyword, instead found '");
      // The part is kept as the function code, which leaves the date or time value as the only
      // argument.
      n->Code = part->Code;
      NextToken();
      ExpectSeparator(f->Separator, f->Message);
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      break;
    }
    case TSyntax::Round:
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      // Without TO or a comma the function keeps one argument. The second is a primary, so a
      // computed count of places needs parentheses.
      if (TokenIsSymbol("TO") || TokenIs(',')) {
        NextToken();
        AddArgument(n, TExpTreePtr(ParsePrimary(flags)));
      }
      break;
    case TSyntax::Pi:
      break;
    case TSyntax::Rand:
      // RAND() has no argument. The word RANGE is optional and leaves no trace, so RAND(RANGE 10)
      // and RAND(10) build the same node.
      if (!TokenIs(')')) {
        if (TokenIsSymbol("RANGE")) NextToken();
        AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      }
      break;
    case TSyntax::If:
    case TSyntax::IfNull: {
      const bool isIf = f->Syntax == TSyntax::If;
      // The condition of IF may use LIKE, BETWEEN, IN and IS NULL even where the surrounding
      // expression may not. The added flag applies to this argument only; the two results are read
      // with the caller's flags.
      AddArgument(n, TExpTreePtr(ParseExpression(isIf ? flags | pfExtendedPredicates : flags)));
      ExpectSeparator(f->Separator, f->Message);
      // The evaluated alternatives are additive, so they stop in front of ELSE; a comparison as a
      // result has to be put in parentheses.
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      ExpectSeparator("ELSE", isIf ? "ELSE keyword or comma separator expected after second IF function argument, instead found '"
                                   : "ELSE keyword or comma separator expected after second IFNULL function argument, instead found '");
      AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
      break;
    }
    case TSyntax::Coalesce:
      if (TokenIs(')')) RaiseIn("You must provide at least one value as an argument of the COALESCE operator  in ");
      // At least one argument is read, and the loop goes on as long as a comma follows.
      for (;;) {
        AddArgument(n, TExpTreePtr(ParseAdditive(flags)));
        if (!TokenIs(',')) break;
        NextToken();
      }
      break;
    case TSyntax::CurrentGuid:
      break;  // handled above
  }
  ExpectFunctionEnd(name);
  return node.release();
}

// The current token is the '(' after a name that no built-in function has.
TExpToken* TExpressionParser::ParseCustomFunction(const std::string& name, uint32_t flags) {
  const TDataEngine* engine = DataEngine();
  // The engine must know the function by name; the catalog consulted next only adds a signature,
  // if it has one.
  if (engine == nullptr || engine->FindCustomFunction(name) == nullptr)
    RaiseParseError("Unknown or unexpected function '" + name + "' found in " + ErrorContext);
  TCustomFunctionDefinition definition;
  TCustomFunctionCatalog* catalog = CustomFunctionCatalog();
  const bool defined = catalog != nullptr && catalog->FindCustomFunctionDefinition(name, definition);
  NextToken();

  TExpTreePtr node = MakeNode(nkFunction, fnCustom, name);
  if (defined) {
    // With a definition the result type and size are known already while parsing. Otherwise they
    // stay as the new node has them.
    node->DataType = definition.ResultType;
    node->SubType = definition.ResultSubType;
    node->SetValueSize(DataTypeSize(definition.ResultType, definition.ResultSubType));
    const std::string message = "Comma separator expected after " + UpperCase(name) + " function argument, instead found '";
    // Exactly the defined number of arguments is read. One too few raises at the comma check, one
    // too many at ExpectFunctionEnd, and a function defined without arguments goes straight to the
    // closing parenthesis.
    for (size_t i = 0; i < definition.Arguments.size(); ++i) {
      if (i > 0) {
        if (!TokenIs(',')) RaiseToken(message);
        NextToken();
      }
      AddArgument(node.get(), TExpTreePtr(ParseAdditive(flags)));
    }
  } else if (!TokenIs(')')) {
    // No definition to count by: whatever comma-separated arguments are written.
    for (;;) {
      AddArgument(node.get(), TExpTreePtr(ParseAdditive(flags)));
      if (!TokenIs(',')) break;
      NextToken();
    }
  }
  ExpectFunctionEnd(name);
  return node.release();
}

// ---- Data types ---------------------------------------------------------------------------

bool TExpressionParser::ParseDataType(TExpToken* node, uint32_t flags, bool optional) {
  // Returns false only when the type is optional and no type keyword stands here; node and token
  // are then unchanged, so the caller can go on with the same token. Otherwise the type is written
  // into the node and the token behind it becomes current.
  const TDataTypeKeyword* type = nullptr;
  // A quoted name is not taken as a type, even if its text matches a keyword.
  if (tokenType_ == ttSymbol) {
    for (const TDataTypeKeyword& k : kDataTypes)
      if (TokenIsSymbol(k.Keyword)) type = &k;
  }
  if (type == nullptr) {
    if (optional) return false;
    RaiseToken("SQL data type keyword expected, instead found '");
  }
  // Saved for the messages below, since NextToken moves on to what follows the type.
  const std::string keyword = UpperCase(GetTokenText());
  node->DataType = type->DataType;
  node->SubType = type->SubType;
  NextToken();

  // Quotes the token that is current when it is called, so it has to run before any further
  // NextToken.
  const auto raiseAfter = [&](const std::string& prefix) {
    RaiseParseError(prefix + GetTokenText() + "' in " + ErrorContext);
  };
  switch (type->Arguments) {
    case TTypeArguments::None:
      break;
    case TTypeArguments::Identity:
      // INTEGER IDENTITY ends up with the same data type and subtype as AUTOINC.
      if (TokenIsSymbol("IDENTITY")) {
        node->SubType = stAutoInc;
        NextToken();
      }
      break;
    case TTypeArguments::Length:
      if (!TokenIs('(')) raiseAfter("Left parentheses expected after " + keyword + " data type, instead found '");
      NextToken();
      // Index 1 leaves index 0 to the value being cast. The length is stored as an expression node
      // and is not checked for its range here.
      PutArgument(node, 1, TExpTreePtr(ParsePrimary(flags)));
      if (!TokenIs(')'))
        raiseAfter("Right parentheses expected after " + keyword + " data type arguments, instead found '");
      NextToken();
      break;
    case TTypeArguments::PrecisionScale:
      // Precision and scale may be left out altogether: DECIMAL alone is complete and adds no
      // argument.
      if (!TokenIs('(')) break;
      NextToken();
      PutArgument(node, 1, TExpTreePtr(ParsePrimary(flags)));
      if (TokenIs(',')) {
        NextToken();
        // DECIMAL(10, 2) stores 10 at index 1 and 2 at index 2, while DECIMAL(10) leaves index 2
        // unset.
        PutArgument(node, 2, TExpTreePtr(ParsePrimary(flags)));
      } else if (!TokenIs(')')) {
        // Neither a comma nor the closing parenthesis follows the precision, so the message asks
        // for the comma; after a scale only the parenthesis is accepted.
        raiseAfter("Comma expected after first " + keyword + " argument, instead found '");
      }
      if (!TokenIs(')'))
        raiseAfter("Right parentheses expected after " + keyword + " data type arguments, instead found '");
      NextToken();
      break;
  }
  return true;
}
