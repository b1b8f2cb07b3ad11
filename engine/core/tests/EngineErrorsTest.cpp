/*
 * Raises engine errors through RaiseError and checks what the thrown exception and the engine hold
 * afterwards. A raise leaves a code and nine positional strings in the engine's context, and the
 * exception carries its own copy with a numbered prefix on the message, while GetErrorMessage
 * builds the bare text from the context. Other cases cover the cutting of long strings, name and
 * code lookups, and the mapping of system error numbers. A system or socket error has to be set
 * before the raise that is to record it.
 */
#include <gtest/gtest.h>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "platform/os/Errors.h"

namespace {

class EngineErrorsTest : public ::testing::Test {
 protected:
  TDataEngine engine;

  // Pads the strings with empty ones up to the nine that RaiseError takes; a tenth would run past
  // the array. The error is returned by value, so a test can raise again and still examine the
  // earlier one.
  EVARURUEngineError Raise(uint16_t code, std::initializer_list<const char*> strings) {
    std::string s[9];
    int i = 0;
    for (const char* x : strings) s[i++] = x;
    try {
      RaiseError(&engine, code, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
    } catch (const EVARURUEngineError& e) {
      return e;
    }
    // A fatal ASSERT can't be used in a function that returns a value, so the failure is recorded
    // and an empty error returned.
    ADD_FAILURE() << "RaiseError returned";
    return EVARURUEngineError(TEngineErrorContext{});
  }
};

struct MessageCase {
  uint16_t code;
  std::initializer_list<const char*> strings;  // the nine context strings, by position
  const char* message;
};

TEST_F(EngineErrorsTest, MessagesFillTheirPlaceholdersFromTheRightStrings) {
  // Placeholders draw on strings by position, not by their order in the text: 9729 names the index
  // first, from string 5, and then the table, from string 3.
  const MessageCase cases[] = {
      {8708, {"", "", "DB", "WORK_REPORT_TBL"},
       "Record has been changed or deleted by another user, session, or table cursor in the table "
       "'WORK_REPORT_TBL'"},
      {9729, {"", "", "", "T", "", "PK"}, "Duplicate key found in the index 'PK' of the table 'T'"},
      {10023, {"", "", "", "T", "F", "IX"}, "Invalid field number 'F' specified in the index 'IX' for the table 'T'"},
      {9480, {"", "", "MYDB", "T"}, "The database 'MYDB' is full and cannot contain any more tables"},
      {10051, {"", "", "", "T", "", "", "bad token"}, "Filter error for the table 'T' - 'bad token'"},
      {11277, {"host:12005"}, "The database server at 'host:12005' reqires an encrypted connection"},
      {11279, {"srv", "", "", "", "", "", "42"},
       "An unknown error ('42') occurred with the connection to the database server at 'srv', please "
       "check the server log"},
      {11288, {"srv", "bob", "db"},
       "The user 'bob' is not authorized to perform this operation with the database 'db' on the "
       "database server at 'srv'"},
      {11300, {"srv", "", "", "", "", "", "", "proc"}, "The procedure 'proc' does not exist on the database server at 'srv'"},
      {11306, {"srv", "", "", "", "", "", "", "", "ev"}, "The event 'ev' does not exist on the database server at 'srv'"},
      {11303, {"srv", "ann", "", "", "", "", "", "proc"},
       "The procedure user 'ann' does not exist for the procedure 'proc' on the database server at 'srv'"},
      {11949, {"", "", "", "", "", "", "Expected FROM"}, "SQL error - 'Expected FROM'"},
      {11016, {}, "There is insufficient operating system memory available for the current operation"},
      {15002, {}, "Error uncompressing data"},
      {11284, {"srv"}, "An unknown error occurred"},
      {1, {}, "An unknown error occurred"},
  };
  for (const MessageCase& c : cases) {
    EVARURUEngineError e = Raise(c.code, c.strings);
    EXPECT_EQ(e.ErrorCode, c.code);
    EXPECT_EQ(e.Message, "VARURU Engine Error # " + std::to_string(c.code) + " " + c.message);
    EXPECT_EQ(GetErrorMessage(&engine, c.code), c.message) << "the context is kept after the raise";
  }
}

TEST_F(EngineErrorsTest, OsErrorNumberFillsTheFirstPlaceholderOf11047) {
  // 1392 maps to no engine code of its own, so the text has to show the number itself.
  os::SetLastError(1392);
  EVARURUEngineError e = Raise(VARURU_OSUNKNOWN, {"", "", "", "T"});
  EXPECT_EQ(e.OSErrorCode, 1392);
  EXPECT_EQ(e.Message, "VARURU Engine Error # 11047 An unknown operating system error 1392 occurred with the table 'T'");
}

TEST_F(EngineErrorsTest, ExceptionCarriesItsOwnCopies) {
  os::SetLastSocketError(10054);
  EVARURUEngineError first = Raise(VARURU_TABLEOPEN, {"", "", "", "A"});
  // Overwrites the engine's context, while the first exception must keep its "A" and its socket
  // error.
  Raise(VARURU_TABLEEXISTS, {"", "", "", "B"});
  EXPECT_EQ(first.Context[3], "A");
  EXPECT_EQ(first.SocketErrorCode, 10054);
  EXPECT_EQ(engine.GetErrorContext().Strings[3], "B");
  EXPECT_EQ(engine.GetErrorContext().ErrorCode, VARURU_TABLEEXISTS);
}

TEST_F(EngineErrorsTest, LongContextIsCutWithoutSplittingACharacter) {
  // The character fills bytes 255 and 256. A plain cut at 255 would leave its lead byte alone, so
  // the whole character goes and 254 bytes remain.
  std::string name(254, 'x');
  name += "\x88\xA4";  // a double-byte character straddling byte 255
  EVARURUEngineError e = Raise(VARURU_EOF, {"", "", "", name.c_str()});
  EXPECT_EQ(e.Context[3], std::string(254, 'x'));
  std::string text = GetErrorMessage(&engine, VARURU_EOF);
  EXPECT_LE(text.size(), 254u);
}

TEST_F(EngineErrorsTest, LongMessagesKeepTheirFirst254Bytes) {
  // The text before the name is 91 bytes long, so the limit of 254 keeps 163 of the 250 letters
  // and loses the closing quote. The numbered prefix of the exception's message doesn't count
  // towards the limit.
  const std::string name(250, 'n');
  const std::string full =
      "Record has been changed or deleted by another user, session, or table cursor in the table '" + name + "'";
  EVARURUEngineError e = Raise(VARURU_KEYORRECDELETED, {"", "", "", name.c_str()});
  EXPECT_EQ(GetErrorMessage(&engine, VARURU_KEYORRECDELETED), full.substr(0, 254));
  EXPECT_EQ(e.Message, "VARURU Engine Error # 8708 " + full.substr(0, 254));
}

TEST(EngineErrorNamesTest, Names) {
  EXPECT_EQ(GetErrorName(0), "VARURU_NONE");
  EXPECT_EQ(GetErrorName(8708), "VARURU_KEYORRECDELETED");
  EXPECT_EQ(GetErrorName(15878), "VARURU_CANNOTLOADLDDRV");
  // A code can have a message but no name: 11300 is worded in the message cases above, yet its
  // name is empty.
  EXPECT_EQ(GetErrorName(11300), "");
  EXPECT_EQ(GetErrorName(12345), "");
}

TEST(EngineErrorCodeTest, ForeignExceptionsAre11047) {
  EXPECT_EQ(GetErrorCode(EDatabaseError("Missing table name")), VARURU_OSUNKNOWN);
  EXPECT_EQ(GetErrorCode(std::runtime_error("x")), VARURU_OSUNKNOWN);
  TEngineErrorContext c;
  c.ErrorCode = VARURU_KEYVIOL;
  EXPECT_EQ(GetErrorCode(EVARURUEngineError(c)), VARURU_KEYVIOL);
  // What was thrown need not be a class: an int in an exception_ptr also falls back to 11047.
  EXPECT_EQ(GetErrorCode(std::make_exception_ptr(42)), VARURU_OSUNKNOWN);
}

TEST(MapOSErrorTest, EveryListedNumber) {
  // Several system numbers share one engine code, as 5, 32 and 65 share 11013. Those without a
  // match, 0 among them, become 11047.
  const std::pair<uint32_t, uint16_t> cases[] = {
      {2, 11010}, {3, 11010}, {4, 11012}, {5, 11013},  {32, 11013}, {65, 11013}, {6, 11014},
      {8, 11016}, {14, 11016}, {15, 11023}, {17, 11025}, {33, 11047}, {0, 11047}, {1392, 11047},
  };
  for (auto [os, code] : cases) {
    os::SetLastError(os);
    EXPECT_EQ(MapOSError(), code) << "OS error " << os;
  }
}

}  // namespace
