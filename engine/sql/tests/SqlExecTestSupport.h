// Helpers of the SQL execution tests: a session on a database in a scratch folder (its private
// folder beside it), statements prepared and executed with parameters, and the rows of a
// result as text ("a|b|NULL"), with the result's column names, types and sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/FieldDefinition.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "platform/os/tests/TestSupport.h"

namespace sqltest {

// A parameter value: a string (code page 932), a 32-bit integer or NULL.
using TParam = std::variant<std::monostate, std::string, int32_t>;

// The parameter block of Execute: definitions and one value buffer.
struct TParamBlock {
  explicit TParamBlock(const std::vector<TParam>& values);
  std::vector<TFieldDefinition> Defs;
  std::vector<const TFieldDefinition*> DefPointers;
  std::vector<uint8_t> Values;
};

// The text of field n of a record of the cursor: numbers as written, Booleans True/False,
// dates yyyy-mm-dd, NULL for a null value.
std::string FieldText(TDataCursor& cursor, uint16_t n, const uint8_t* record);

// The rows of a result cursor from its start, each its first columns fields joined by '|'.
std::vector<std::string> CursorRows(TDataCursor& cursor, uint16_t columns);

class SqlExecTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A prepared statement of the database (RequestLive as given).
  std::unique_ptr<TQueryStatement> Prepare(const std::string& sql, bool live = false);
  // Prepares and executes; returns the statement (its result cursor stays usable).
  std::unique_ptr<TQueryStatement> Exec(const std::string& sql, const std::vector<TParam>& params = {},
                                        bool live = false);
  // The result rows of a SELECT.
  std::vector<std::string> Rows(const std::string& sql, const std::vector<TParam>& params = {}, bool live = false);
  // The 11949 detail text (or the code and message of another error) that sql raises.
  std::string Error(const std::string& sql, const std::vector<TParam>& params = {});
  // Runs every statement; a failure fails the test.
  void Script(const std::vector<std::string>& statements);
  // The number of files in the private folder.
  size_t PrivateFileCount() const;

  ostest::ScratchDir dir;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* db = nullptr;
};

}  // namespace sqltest
