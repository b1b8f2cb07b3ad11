/*
 * Turns the text of table definition, index, maintenance and transaction statements into members
 * of the parser's TDataQuery; nothing is executed here. Column and index definitions become
 * TCreateField and TCreateIndex entries owned by the query, while many options set a plain member
 * together with a Given flag that records that the option was written. The helpers for optional
 * clauses test the current token and consume nothing when their keyword is absent. The order in
 * which they are called is therefore the order the grammar accepts, and moving a call changes the
 * language. Each statement function finishes with CheckStatementEnd, which has to follow the last
 * optional clause.
 */
#include "engine/sql/DdlGrammar.h"

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/StatementParser.h"

namespace {

using TWords = TStatementParser::TWords;

// Words that end the column definitions of CREATE TABLE (a primary key or a table option).
constexpr const char* kColumnListEnd[] = {"CONSTRAINT", "PRIMARY",     "UNIQUE", "NOCASE", "TEXT",
                                          "DESCRIPTION", "BLOB",       "LOCALE", "ENCRYPTED", "USER"};
// Words that begin the primary-key form of a definition or an ALTER TABLE ADD or REDEFINE.
constexpr const char* kPrimaryKeyStart[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"};
// Each item of an ALTER TABLE list has to begin with one of these. After a comma, another word
// ends the list and is left for the table options.
constexpr const char* kAlterItems[] = {"ADD", "REDEFINE", "DROP"};
// Words after a REDEFINE definition that begin column options rather than a new name.
constexpr const char* kColumnOptionWords[] = {"AT",  "DESCRIPTION", "NOT",     "NULLABLE", "DEFAULT", "MIN",
                                              "MINIMUM", "MAX",     "MAXIMUM", "CHARCASE", "COMPRESS"};
// Accepted as a DEFAULT, MIN or MAX value in both CREATE TABLE and ALTER TABLE. The keyword itself
// is stored as the text, so nothing is evaluated at parse time.
constexpr const char* kCurrentValues[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID"};
// Accepted as a column constant only in CREATE TABLE; ReadColumnConstant leaves these out when its
// alter argument is true.
constexpr const char* kBooleanValues[] = {"TRUE", "FALSE"};


// ---- Shared rules -------------------------------------------------------------------------

void ParseIfExists(TStatementParser& s, bool& flag) {
  // Without IF nothing is consumed and the flag keeps the caller's value. Once IF has been read
  // the clause is no longer optional: EXISTS must follow, and the flag is set only after it has
  // been matched.
  if (!s.IsKeyword("IF")) return;
  s.Next();
  s.ExpectKeyword("EXISTS", "EXISTS keyword expected after IF keyword, instead found '");
  flag = true;
}

// Works like ParseIfExists but demands both NOT and EXISTS after IF. The flag is passed by
// reference because it belongs to the query for a table or an index, and to the single field for
// an ALTER TABLE ADD.
void ParseIfNotExists(TStatementParser& s, bool& flag) {
  if (!s.IsKeyword("IF")) return;
  s.Next();
  s.ExpectKeyword("NOT", "NOT keyword expected after IF keyword, instead found '");
  s.ExpectKeyword("EXISTS", "EXISTS keyword expected after NOT keyword, instead found '");
  flag = true;
}

// The value of an integer constant node; false for anything else.
// Sets the value size and scale of a column definition node from its type's length and scale,
// refusing those out of range: the rule the checker applies to CAST.
void CheckTypeLengthScale(TStatementParser& s, TExpToken& node) {
  // The checker works from a context rather than from the parser, so the error code, names and
  // place are copied over for its messages. The place is the parser's error context at this
  // moment, which is why the caller sets that context before calling.
  TCheckContext context;
  context.ErrorCode = s.P.ErrorCode;
  context.DatabaseName = s.P.ErrorName1;
  context.TableName = s.Q.TargetTable;
  context.Place = s.P.ErrorContext;
  ::CheckTypeLengthScale(context, node);
}

// A column name and, when written (or required), its data type; added to the field as its new
// head definition.
void ParseColumnDefinition(TStatementParser& s, TCreateField& field, bool typeRequired) {
  // Only a primary is parsed here, so that the parser stops after the name and leaves the data
  // type to ParseDataType below. CheckPlainColumn then vets what was read.
  TExpTreePtr node = s.ParseClause("table column", 0, "Table column name is empty", &TExpressionParser::ParsePrimary);
  s.CheckPlainColumn(*node);
  // The type is read and checked between SetContext and ResetContext, because CheckTypeLengthScale
  // copies the parser's error context into its own. Without a written type, possible only when
  // typeRequired is false, the length and scale check is skipped.
  s.SetContext("table column");
  if (s.P.ParseDataType(node.get(), 0, !typeRequired)) CheckTypeLengthScale(s, *node);
  s.ResetContext();
  field.AddDefinition(std::move(node));
}

// The value of DEFAULT, MIN or MAX: a constant's text as written.
std::string ReadColumnConstant(TStatementParser& s, bool alter, std::string_view message) {
  // Symbols are accepted by keyword and other tokens by kind, so an arbitrary identifier is
  // refused. One token is the whole value: an expression such as 1 + 2 would yield 1 and leave the
  // rest for the caller.
  bool accepted;
  if (s.P.TokenIs(ttSymbol)) {
    accepted = s.IsAnyKeyword(kCurrentValues) || (!alter && s.IsAnyKeyword(kBooleanValues));
  } else {
    accepted = s.P.TokenIsString() || s.P.TokenIs(ttInteger) || s.P.TokenIs(ttFloat);
  }
  if (!accepted) s.RaiseFound(message);
  // The text has to be copied before Next, which replaces the current token.
  std::string text = s.TokenText();
  s.Next();
  return text;
}

// Reads the options in one fixed order: AT (ALTER TABLE only), DESCRIPTION, NOT NULL or NULLABLE,
// DEFAULT, MIN, MAX, CHARCASE, COMPRESS. Each is tested once, so an option written out of that
// order stays the current token and is left to the caller's next test. Options that are not
// written leave both their value and their Given flag untouched.
void ParseColumnOptions(TStatementParser& s, TCreateField& field, bool alter) {
  if (alter && s.IsKeyword("AT")) {
    s.Next();
    // The sign is a token of its own, so it is consumed first and applied after the range check on
    // the magnitude. AT 3 gives Position 3 and AT -1 gives -1; the limits allow -65535 to 65535.
    const bool negative = s.P.TokenIs('-');
    if (negative) s.Next();
    const auto position =
        static_cast<int32_t>(s.ReadInteger("Integer value expected after AT keyword, instead found '", 0, UINT16_MAX));
    field.Position = negative ? -position : position;
  }
  if (s.IsKeyword("DESCRIPTION")) {
    s.Next();
    field.Description = s.TokenText();
    field.DescriptionGiven = true;
    s.Next();
  }
  if (s.IsKeyword("NOT")) {
    s.Next();
    s.ExpectKeyword("NULL", "NULL keyword expected after NOT keyword, instead found '");
    field.Required = true;
    field.RequiredGiven = true;
  } else if (s.IsKeyword("NULLABLE")) {
    s.Next();
    // Required is false here just as for a column with no such clause; RequiredGiven is what tells
    // an explicit NULLABLE from silence, which matters when an existing column is redefined.
    field.Required = false;
    field.RequiredGiven = true;
  }
  if (s.IsKeyword("DEFAULT")) {
    s.Next();
    // The same alter argument goes on to the constant reader, so DEFAULT TRUE is accepted in
    // CREATE TABLE and raises the message in ALTER TABLE. MIN and MAX follow the same rule.
    field.DefaultValue = ReadColumnConstant(s, alter, "Default expression expected after DEFAULT keyword, instead found '");
    field.DefaultGiven = true;
  }
  if (s.IsKeyword("MIN") || s.IsKeyword("MINIMUM")) {
    s.Next();
    field.MinValue =
        ReadColumnConstant(s, alter, "Minimum expression expected after MIN or MINIMUM keyword, instead found '");
    field.MinGiven = true;
  }
  if (s.IsKeyword("MAX") || s.IsKeyword("MAXIMUM")) {
    s.Next();
    field.MaxValue =
        ReadColumnConstant(s, alter, "Maximum expression expected after MAX or MAXIMUM keyword, instead found '");
    field.MaxGiven = true;
  }
  if (s.IsKeyword("CHARCASE")) {
    s.Next();
    if (s.IsKeyword("UPPER")) {
      field.CharCase = ccUpper;
    } else if (s.IsKeyword("LOWER")) {
      field.CharCase = ccLower;
    } else if (s.IsKeyword("NOCHANGE")) {
      field.CharCase = ccNoChange;
    } else {
      // CHARCASE without one of its three words is an error, so CharCaseGiven below is reached
      // only with a value assigned by one of the branches above.
      s.RaiseFound("UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '");
    }
    s.Next();
    field.CharCaseGiven = true;
  }
  if (s.IsKeyword("COMPRESS")) {
    s.Next();
    // Any level that fits the field; execution refuses those above 9.
    field.Compression = static_cast<uint8_t>(
        s.ReadInteger("Integer value between 0 and 9 expected after COMPRESS keyword, instead found '", 0, UINT8_MAX));
    // Needed because level 0 is a valid written value: the number alone could not tell COMPRESS 0
    // from no COMPRESS clause.
    field.CompressionGiven = true;
  }
}

// Returns the column node to the caller, which owns it through the TExpTreePtr and moves it into
// an index column. Only a plain column passes CheckPlainColumn, and a sort direction after it is
// left unread.
TExpTreePtr ParseIndexColumn(TStatementParser& s) {
  TExpTreePtr node = s.ParseClause("index column", 0, "Index column name is empty", &TExpressionParser::ParsePrimary);
  s.CheckPlainColumn(*node);
  return node;
}

// Both words are optional but ordered. After NOCASE a following UNIQUE is not consumed, and the
// caller's check for INDEX or PRIMARY then refuses it.
void ParseIndexFlags(TStatementParser& s, TCreateIndex& index) {
  if (s.IsKeyword("UNIQUE")) {
    index.Unique = true;
    s.Next();
  }
  if (s.IsKeyword("NOCASE")) {
    index.NoCase = true;
    s.Next();
  }
}

// Needs at least one column, since an item is parsed before the first test for a comma. For (a
// DESC, b) it appends a with Descending set and then b with the default direction. ASC is consumed
// without setting anything because ascending is that default.
void ParseIndexColumnList(TStatementParser& s, TCreateIndex& index) {
  s.ExpectChar('(', "Left parentheses expected, instead found '");
  for (;;) {
    TCreateIndex::TColumn column;
    column.Node = ParseIndexColumn(s);
    if (s.IsKeyword("ASC") || s.IsKeyword("ASCENDING")) {
      s.Next();
    } else if (s.IsKeyword("DESC") || s.IsKeyword("DESCENDING")) {
      column.Descending = true;
      s.Next();
    }
    index.Columns.push_back(std::move(column));
    if (!s.P.TokenIs(',')) break;
    s.Next();
  }
  s.ExpectChar(')', "Right parentheses expected, instead found '");
}

// Without COMPRESS the index keeps the compression it was created with. With it, one of the four
// words is mandatory; the single Next at the end steps over whichever matched.
void ParseIndexCompression(TStatementParser& s, TCreateIndex& index) {
  if (!s.IsKeyword("COMPRESS")) return;
  s.Next();
  if (s.IsKeyword("FULL")) {
    index.Compression = icFull;
  } else if (s.IsKeyword("DUPBYTE")) {
    index.Compression = icDupByte;
  } else if (s.IsKeyword("TRAILBYTE")) {
    index.Compression = icTrailByte;
  } else if (s.IsKeyword("NONE")) {
    index.Compression = icNone;
  } else {
    s.RaiseFound("FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found '");
  }
  s.Next();
}

// [CONSTRAINT name] [UNIQUE] [NOCASE] PRIMARY KEY (columns) [compression]
void ParsePrimaryKey(TStatementParser& s, TCreateIndex& index) {
  // The mark is set before CONSTRAINT and the text is taken after the compression clause, so
  // SourceText covers the whole definition. Words such as ADD or REDEFINE, already consumed by the
  // caller, are not part of it.
  s.P.SetMark();
  if (s.IsKeyword("CONSTRAINT")) {
    s.Next();
    s.Next();  // the constraint name, whatever token it is
  }
  ParseIndexFlags(s, index);
  s.ExpectKeyword("PRIMARY", "PRIMARY keyword expected, instead found '");
  s.ExpectKeyword("KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
  ParseIndexColumnList(s, index);
  ParseIndexCompression(s, index);
  index.SourceText = s.P.GetMarkedText();
}

// The entry is held through a unique_ptr, so the returned reference stays valid when the list
// grows. It joins the query before its clause is parsed, and callers fill it in place.
TCreateIndex& AddIndex(TDataQuery& q) {
  q.CreateIndexes.push_back(std::make_unique<TCreateIndex>(&q));
  return *q.CreateIndexes.back();
}

// Same ownership as AddIndex: the query holds the field and the caller fills it through the
// reference while parsing goes on.
TCreateField& AddField(TDataQuery& q) {
  q.CreateFields.push_back(std::make_unique<TCreateField>(&q));
  return *q.CreateFields.back();
}

// The text of a string expression made of constants: string constants, '#' character codes
// and their concatenations. False for anything else (a column, a number, a function).
bool ConstantText(const TExpToken* node, std::string& text) {
  // Walks the tree depth first and appends each constant, left operand before right, so 'ab' + 'c'
  // yields "abc". When it returns false, text may already hold the left part, so the caller has to
  // discard it.
  if (node == nullptr) return false;
  if (node->Kind == nkConstant && node->DataType == dtString) {
    // A null string constant still counts as constant but adds no characters.
    if (!node->IsNull) text += node->StringValue();
    return true;
  }
  if (node->Kind == nkBinary && node->Code == opAdd) return ConstantText(node->Left, text) && ConstantText(node->Right, text);
  return false;
}

// STOP WORDS, SPACE CHARS and INCLUDE CHARS: a string expression evaluated at once.
std::string ParseConstantText(TStatementParser& s, const char* context, std::string_view emptyMessage) {
  // The mark serves the error message below, which quotes the whole expression rather than its
  // last token. ParseAdditive is the level used because concatenation is written with +.
  s.P.SetMark();
  TExpTreePtr tree = s.ParseClause(context, 0, emptyMessage, &TExpressionParser::ParseAdditive);
  std::string text;
  if (!ConstantText(tree.get(), text))
    s.RaiseMessage("String constant expected, instead found '" + s.P.GetMarkedText() + "' in " + context);
  // Reached only when every part was constant, because ConstantText failing raises above; a partly
  // filled text never reaches the caller.
  return text;
}

// DELIMITER and DECIMAL: a string constant of exactly one character.
char ParseCharacter(TStatementParser& s, const char* context, std::string_view emptyMessage, std::string_view message) {
  // A string of length 0 or 2 is refused just like a number, a column or a null, so reading index
  // 0 below has exactly one character to return.
  TExpTreePtr node = s.ParseClause(context, 0, emptyMessage, &TExpressionParser::ParsePrimary);
  if (node->Kind != nkConstant || node->DataType != dtString || node->IsNull || node->StringValue().size() != 1)
    s.RaiseMessage(std::string(message) + node->Text + "'");
  return node->StringValue()[0];
}

// Reads the column list and then STOP WORDS, SPACE CHARS and INCLUDE CHARS, in that order. Those
// three are tested only here, so they can be given only after a TEXT INDEX list, not on their own
// among the table options.
void ParseTextIndex(TStatementParser& s) {
  TDataQuery& q = s.Q;
  s.Next();  // TEXT
  s.ExpectKeyword("INDEX", "INDEX keyword expected after TEXT keyword, instead found '");
  s.ExpectChar('(', "Left parentheses expected after TEXTINDEX keyword, instead found '");
  // Built locally and handed to the query only after the closing parenthesis has been matched, so
  // a list that fails to parse does not replace q.TextIndex. Unlike other indexes it is not added
  // to q.CreateIndexes.
  auto index = std::make_unique<TCreateIndex>(&q);
  for (;;) {
    TCreateIndex::TColumn column;
    column.Node = ParseIndexColumn(s);
    index->Columns.push_back(std::move(column));
    if (!s.P.TokenIs(',')) break;
    s.Next();
  }
  s.ExpectChar(')', "Right parentheses expected after TEXT INDEX clause, instead found '");
  q.TextIndex = std::move(index);

  if (s.IsKeyword("STOP")) {
    s.Next();
    s.ExpectKeyword("WORDS", "WORDS keyword expected after STOP keyword, instead found '");
    // The constant is evaluated at parse time and split into words in q.StopWords. The flag after
    // it records that the clause was written, whatever words resulted.
    SplitWords(ParseConstantText(s, "stop words", "Stop words are empty"), q.StopWords);
    q.StopWordsGiven = true;
  }
  if (s.IsKeyword("SPACE")) {
    s.Next();
    s.ExpectKeyword("CHARS", "CHARS keyword expected after SPACE keyword, instead found '");
    q.SpaceChars = StringToCharSet(ParseConstantText(s, "character set", "Character set is empty"));
  }
  if (s.IsKeyword("INCLUDE")) {
    s.Next();
    s.ExpectKeyword("CHARS", "CHARS keyword expected after INCLUDE keyword, instead found '");
    q.IncludeChars = StringToCharSet(ParseConstantText(s, "character set", "Character set is empty"));
  }
}

// Reads the options shared by CREATE TABLE and ALTER TABLE in one fixed order, each at most once
// apart from USER. An option out of order stays the current token, so the caller's check for the
// closing parenthesis or the end of the statement meets it.
void ParseTableOptions(TStatementParser& s, bool alter) {
  TDataQuery& q = s.Q;
  if (s.IsKeyword("TEXT")) ParseTextIndex(s);
  if (s.IsKeyword("DESCRIPTION")) {
    s.Next();
    q.Description = s.TokenText();
    q.DescriptionGiven = true;
    s.Next();
  }
  if (s.IsKeyword("INDEX")) {
    s.Next();
    s.ExpectKeyword("PAGE", "PAGE keyword expected after INDEX keyword, instead found '");
    s.ExpectKeyword("SIZE", "SIZE keyword expected after PAGE keyword, instead found '");
    // The limits passed to ReadInteger match the range of the 32-bit member, so the cast loses
    // nothing. Whether the size suits an index page is not decided here.
    q.IndexPageSize =
        static_cast<uint32_t>(s.ReadInteger("Integer value expected after SIZE keyword, instead found '", 0, UINT32_MAX));
    q.IndexPageSizeGiven = true;
  }
  if (s.IsKeyword("BLOB")) {
    s.Next();
    s.ExpectKeyword("BLOCK", "BLOCK keyword expected after BLOB keyword, instead found '");
    s.ExpectKeyword("SIZE", "SIZE keyword expected after BLOCK keyword, instead found '");
    q.BlobBlockSize =
        static_cast<uint32_t>(s.ReadInteger("Integer value expected after SIZE keyword, instead found '", 0, UINT32_MAX));
    q.BlobBlockSizeGiven = true;
  }
  if (s.IsKeyword("LOCALE")) s.ParseLocale();
  if (s.IsKeyword("ENCRYPTED")) s.ParseEncryption();
  // Read twice, so that MAJOR and MINOR may both be given, in either order.
  for (int i = 0; i < 2 && s.IsKeyword("USER"); ++i) {
    // USER MINOR VERSION 2 USER MAJOR VERSION 1 fills both members in two passes. Each version has
    // its own Given flag, so a statement may set one and say nothing of the other. A third USER
    // would be left as the current token.
    s.Next();
    if (s.IsKeyword("MAJOR")) {
      s.Next();
      s.ExpectKeyword("VERSION", "VERSION keyword expected after MAJOR keyword, instead found '");
      q.UserMajorVersion =
          static_cast<uint16_t>(s.ReadInteger("Integer value expected after VERSION keyword, instead found '", 0, UINT16_MAX));
      q.UserMajorGiven = true;
    } else if (s.IsKeyword("MINOR")) {
      s.Next();
      s.ExpectKeyword("VERSION", "VERSION keyword expected after MINOR keyword, instead found '");
      q.UserMinorVersion =
          static_cast<uint16_t>(s.ReadInteger("Integer value expected after VERSION keyword, instead found '", 0, UINT16_MAX));
      q.UserMinorGiven = true;
    } else {
      s.RaiseFound("MAJOR or MINOR keyword expected after USER keyword, instead found '");
    }
  }
  if (s.IsKeyword("LAST")) {
    s.Next();
    s.ExpectKeyword("AUTOINC", "AUTOINC keyword expected after LAST keyword, instead found '");
    q.LastAutoInc =
        static_cast<int32_t>(s.ReadInteger("Integer constant expected after AUTOINC keyword, instead found '", 0, INT32_MAX));
  }
  // Tested only for ALTER TABLE. In CREATE TABLE the word is not consumed, and the check for the
  // closing parenthesis then refuses it.
  if (alter && s.IsKeyword("NOBACKUP")) {
    q.NoBackup = true;
    s.Next();
  }
}

// Shared by EXPORT TABLE and IMPORT TABLE and called after the file name. The order is DELIMITER,
// WITH HEADERS, COLUMNS, DATE, TIME, DECIMAL, and what is not written keeps the query's defaults.
void ParseTransferOptions(TStatementParser& s) {
  TDataQuery& q = s.Q;
  if (s.IsKeyword("DELIMITER")) {
    s.Next();
    q.Delimiter = ParseCharacter(s, "delimiter", "Delimiter is empty",
                                 "Character constant expected after DELIMITER keyword, instead found '");
  }
  if (s.IsKeyword("WITH")) {
    s.Next();
    s.ExpectKeyword("HEADERS", "HEADERS keyword expected after the WITH keyword, instead found '");
    q.WithHeaders = true;
  }
  if (s.IsKeyword("COLUMNS")) {
    s.Next();
    // The list runs for as long as commas follow, so the option after COLUMNS is written without
    // one: in COLUMNS a, b DATE 'x' the missing comma after b is what ends the list.
    for (;;) {
      q.Columns.push_back(s.ReadName("Column name expected, instead found '"));
      if (!s.P.TokenIs(',')) break;
      s.Next();
    }
  }
  if (s.IsKeyword("DATE")) {
    s.Next();
    if (!s.P.TokenIsString()) s.RaiseFound("Date format expression expected, instead found '");
    q.DateFormat = s.TokenText();
    s.Next();
  }
  if (s.IsKeyword("TIME")) {
    s.Next();
    if (!s.P.TokenIsString()) s.RaiseFound("Time format expression expected, instead found '");
    q.TimeFormat = s.TokenText();
    s.Next();
  }
  if (s.IsKeyword("DECIMAL")) {
    s.Next();
    q.DecimalSeparator = ParseCharacter(s, "decimal separator", "Decimal separator is empty",
                                        "Character constant expected after DECIMAL keyword, instead found '");
  }
}

// A REDEFINE's second definition (a new name) follows unless the next token ends the item or
// begins a column option.
bool SecondDefinitionFollows(const TStatementParser& s) {
  // After REDEFINE a, a following b INTEGER is a second definition, while a following DEFAULT 1 is
  // an option of a. The caller asks this only once the first name and any type have been read.
  return !s.P.TokenIs(',') && !s.P.TokenIs(';') && !s.P.TokenIs(ttEnd) && !s.IsAnyKeyword(kColumnOptionWords);
}

}  // namespace

// Reads columns first, then at most one primary key, then the table options, with all three inside
// the same parentheses. Column entries are added to q.CreateFields in the order written.
void ParseCreateTable(TStatementParser& s) {
  TDataQuery& q = s.Q;
  s.Next();  // TABLE
  ParseIfNotExists(s, q.IfNotExists);
  q.TargetTable = s.ReadTableReference();
  s.ExpectChar('(', "Left parentheses expected before list of table columns, instead found '");

  // A ',' may stand before a primary key or a table option that begins with one of the
  // list-ending words, but not before INDEX PAGE SIZE or LAST AUTOINC: those would be read as
  // column names.
  while (!s.IsAnyKeyword(kColumnListEnd)) {
    TCreateField& field = AddField(q);
    s.P.SetMark();
    ParseColumnDefinition(s, field, true);
    // Taken before the options are read, so SourceText holds only the name and type.
    field.SourceText = s.P.GetMarkedText();
    if (!s.P.TokenIs(',')) ParseColumnOptions(s, field, false);
    // A column not followed by a comma ends the list, which lets PRIMARY KEY follow directly. With
    // a comma, the loop test sees the next word instead. The comma also decides who owns a
    // description: a INTEGER DESCRIPTION 'x' describes the column, a INTEGER, DESCRIPTION 'x' the
    // table.
    if (!s.P.TokenIs(',')) break;
    s.Next();
  }
  if (s.IsAnyKeyword(kPrimaryKeyStart)) ParsePrimaryKey(s, AddIndex(q));
  ParseTableOptions(s, false);
  s.ExpectChar(')', "Right parentheses expected after CREATE TABLE statement, instead found '");
  s.CheckStatementEnd();
}

// The entry is added first and filled as the statement is read. The mark is set before the flags,
// so SourceText runs from UNIQUE, NOCASE or INDEX to the end of the compression clause and
// includes the index and table names.
void ParseCreateIndex(TStatementParser& s) {
  TDataQuery& q = s.Q;
  TCreateIndex& index = AddIndex(q);
  s.P.SetMark();
  ParseIndexFlags(s, index);
  s.ExpectKeyword("INDEX", "INDEX keyword expected, instead found '");
  ParseIfNotExists(s, q.IfNotExists);
  index.Name = s.ReadName("Index name expected after INDEX keyword, instead found '");
  s.ExpectKeyword("ON", "ON keyword expected after index name, instead found '");
  q.TargetTable = s.ReadTableReference();
  ParseIndexColumnList(s, index);
  ParseIndexCompression(s, index);
  index.SourceText = s.P.GetMarkedText();
  s.CheckStatementEnd();
}

// Reads a list of items separated by commas, which may be empty, and then the table options. Key
// items go to q.CreateIndexes and column items to q.CreateFields, each marked with its own action
// flag, so the relative order of a key item and a column item is not recorded here.
void ParseAlterTable(TStatementParser& s) {
  TDataQuery& q = s.Q;
  s.Next();  // TABLE
  ParseIfExists(s, q.IfExists);
  q.TargetTable = s.ReadTableReference();

  while (s.IsAnyKeyword(kAlterItems)) {
    if (s.IsKeyword("DROP")) {
      s.Next();
      // These two words select the primary key; otherwise the rest of the item is read as a
      // column. A dropped key needs only a bare PRIMARY KEY, so ParsePrimaryKey, which demands a
      // column list, is not used.
      if (s.IsKeyword("CONSTRAINT") || s.IsKeyword("PRIMARY")) {
        TCreateIndex& index = AddIndex(q);
        index.DropIndex = true;
        s.P.SetMark();
        if (s.IsKeyword("CONSTRAINT")) {
          s.Next();
          s.Next();  // the constraint name
        }
        s.ExpectKeyword("PRIMARY", "PRIMARY keyword expected, instead found '");
        s.ExpectKeyword("KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
        index.SourceText = s.P.GetMarkedText();
      } else {
        TCreateField& field = AddField(q);
        field.DropColumn = true;
        if (s.IsKeyword("COLUMN")) s.Next();
        // This flag belongs to the one column. It is separate from q.IfExists, which was read
        // before the table name and concerns the table.
        ParseIfExists(s, field.IfExists);
        s.P.SetMark();
        // The type is optional, since the name alone identifies the column to drop.
        ParseColumnDefinition(s, field, false);
        field.SourceText = s.P.GetMarkedText();
      }
    } else {
      // Remembered before Next moves past the word, because both the key branch and the column
      // branch still need to know which action was written.
      const bool add = s.IsKeyword("ADD");
      s.Next();
      if (s.IsAnyKeyword(kPrimaryKeyStart)) {
        TCreateIndex& index = AddIndex(q);
        (add ? index.AddIndex : index.RedefineIndex) = true;
        ParsePrimaryKey(s, index);
      } else {
        TCreateField& field = AddField(q);
        if (s.IsKeyword("COLUMN")) s.Next();
        if (add) {
          field.AddColumn = true;
          ParseIfNotExists(s, field.IfNotExists);
        } else {
          field.RedefineColumn = true;
          ParseIfExists(s, field.IfExists);
        }
        s.P.SetMark();
        ParseColumnDefinition(s, field, add);
        // The definition added last becomes the head, so in REDEFINE a b INTEGER the head is b and
        // the old name a stands behind it. ADD requires a type and takes a single definition.
        if (!add && SecondDefinitionFollows(s)) ParseColumnDefinition(s, field, false);
        field.SourceText = s.P.GetMarkedText();
        // The options come after any second definition and are stored on the field itself, so they
        // apply to the column whichever name is its head.
        if (!s.P.TokenIs(',')) ParseColumnOptions(s, field, true);
      }
    }
    // A comma may also stand before the table options: the loop test then finds no item word and
    // stops. This is how a table DESCRIPTION is told from that of the column just added.
    if (!s.P.TokenIs(',')) break;
    s.Next();
  }
  ParseTableOptions(s, true);
  s.CheckStatementEnd();
}

// All these statements share the opening: one keyword, IF EXISTS and the table reference. The
// statement kind set beforehand then selects what may follow, and a kind without a case here takes
// nothing more.
void ParseTableMaintenance(TStatementParser& s) {
  TDataQuery& q = s.Q;
  s.Next();  // TABLE, or INDEX of DROP INDEX
  ParseIfExists(s, q.IfExists);
  q.TargetTable = s.ReadTableReference();
  switch (q.StatementKind) {
    case skOptimizeTable:
      if (s.IsKeyword("ON")) {
        s.Next();
        q.IndexName = s.ReadName("Index name expected after ON keyword, instead found '");
      }
      if (s.IsKeyword("NOBACKUP")) {
        q.NoBackup = true;
        s.Next();
      }
      break;
    case skExportTable:
    case skImportTable: {
      const bool exporting = q.StatementKind == skExportTable;
      if (s.IsKeyword("EXCLUSIVE")) {
        q.Exclusive = true;
        s.Next();
      }
      // The file is a name token: a path is written in double quotes or square brackets.
      if (exporting) {
        s.ExpectKeyword("TO", "TO keyword expected, instead found '");
        q.FileName = s.ReadName("File name expected after TO keyword, instead found '");
      } else {
        s.ExpectKeyword("FROM", "FROM keyword expected, instead found '");
        q.FileName = s.ReadName("File name expected after FROM keyword, instead found '");
      }
      // Transfer options are read only after the file name, while EXCLUSIVE is accepted only
      // before TO or FROM.
      ParseTransferOptions(s);
      break;
    }
    case skRepairTable:
      if (s.IsKeyword("FORCEINDEXREBUILD")) {
        q.ForceIndexRebuild = true;
        s.Next();
      }
      break;
    case skRenameTable:
      s.ExpectKeyword("TO", "TO keyword expected, instead found '");
      // Read by the same rule as the old name, so both are held in the same form.
      q.NewTableName = s.ReadTableReference();
      break;
    case skDropIndex:
      // In DROP INDEX t.i the part after the point is the index name. With t alone IndexName is
      // left as it was, so the two forms can be told apart later.
      if (s.P.TokenIs('.')) {
        s.Next();
        q.IndexName = s.ReadName("Index name expected, instead found '");
      }
      break;
    default:
      break;
  }
  s.CheckStatementEnd();
}

void ParseTransaction(TStatementParser& s) {
  TDataQuery& q = s.Q;
  s.Next();  // TRANSACTION, ROLLBACK or COMMIT
  // WORK is accepted after ROLLBACK and COMMIT but not after START TRANSACTION, where it stays
  // unread for CheckStatementEnd. FLUSH is tested next and only for COMMIT, so COMMIT WORK FLUSH
  // is accepted and COMMIT FLUSH WORK is not.
  if (q.StatementKind != skStartTransaction && s.IsKeyword("WORK")) s.Next();
  if (q.StatementKind == skCommit && s.IsKeyword("FLUSH")) {
    q.CommitFlush = true;
    s.Next();
  }
  s.CheckStatementEnd();
}
