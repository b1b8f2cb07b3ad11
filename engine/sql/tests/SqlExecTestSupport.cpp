/*
 * Runs SQL against a database in a scratch folder and turns the results into text that a test can
 * compare. Rows calls Exec, which calls Prepare and then executes with a parameter block; the
 * result cursor is read row by row through FieldText. Error and Script go through Exec as well and
 * differ in what they make of an engine error. The calls of one test share the session and
 * database made in SetUp, while the engine is started once for the process.
 */
#include "engine/sql/tests/SqlExecTestSupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/LockFile.h"
#include "engine/tables/tests/TestDatabaseHost.h"
#include "platform/classlib/DateTime.h"

namespace sqltest {

// Lays the values out one after another, each a flag byte followed by its data. The first pass
// fixes the offsets, the second writes into a buffer that no longer moves. With 4 data bytes for
// an integer at offset 0, the next slot starts at 5.
TParamBlock::TParamBlock(const std::vector<TParam>& values) {
  size_t offset = 0;
  for (const TParam& v : values) {
    TFieldDefinition d;
    d.FieldNo = static_cast<uint16_t>(Defs.size() + 1);
    if (const auto* s = std::get_if<std::string>(&v)) {
      d.DataType = dtString;
      d.Size = static_cast<uint16_t>(s->size());
    } else {
      // A NULL carries no type of its own and is described as an integer too.
      d.DataType = dtInteger;
    }
    SetFieldDataSize(d);
    d.Offset = static_cast<uint16_t>(offset);
    offset += 1u + d.DataSize;
    Defs.push_back(d);
  }
  // The zero fill is what marks a NULL, whose flag byte is never written. The extra byte keeps the
  // buffer from being empty when there are no parameters.
  Values.assign(offset + 1, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    uint8_t* slot = Values.data() + Defs[i].Offset;
    if (const auto* s = std::get_if<std::string>(&values[i])) {
      slot[0] = 1;
      std::memcpy(slot + 1, s->data(), s->size());
    } else if (const auto* n = std::get_if<int32_t>(&values[i])) {
      slot[0] = 1;
      PutI32(slot + 1, *n);
    }
  }
  // Pointers are taken only after the last push_back, since a growing vector would move the
  // definitions away from under them.
  for (const TFieldDefinition& d : Defs) DefPointers.push_back(&d);
}

std::string FieldText(TDataCursor& cursor, uint16_t n, const uint8_t* record) {
  const TFieldDefinition& def = cursor.GetCursorFieldDefinition(n);
  // Zeroed, so that a string shorter than the buffer ends at a zero byte when it is read as a C
  // string below.
  std::vector<uint8_t> value(std::max<size_t>(def.DataSize, 1024), 0);
  bool isNull = false;
  if (def.DataType == dtBlob) {
    if (record[def.Offset] != 1) return "NULL";
    // Through the BLOB calls, which a remote cursor serves too, on a copy that takes the handle.
    std::vector<uint8_t> copy(record, record + cursor.GetRecordSize());
    int32_t size = 0;
    cursor.OpenBlob(n, copy.data(), false, size, false, false, 1);
    std::string text(static_cast<size_t>(std::max(size, 0)), '\0');
    int32_t read = 0;
    // A BLOB of length 0 skips the read and gives an empty text, which differs from NULL.
    if (size > 0) cursor.GetBlob(n, copy.data(), false, read, size, reinterpret_cast<uint8_t*>(text.data()), 0);
    cursor.FreeBlob(n, copy.data(), false, false);
    text.resize(static_cast<size_t>(std::max(read, 0)));
    return text;
  }
  cursor.GetFieldValue(n, record, value.data(), isNull);
  if (isNull) return "NULL";
  std::ostringstream out;
  switch (def.DataType) {
    case dtString:
      return reinterpret_cast<const char*>(value.data());
    case dtBoolean:
      return GetU16(value.data()) != 0 ? "True" : "False";
    case dtSmallInt:
      out << static_cast<int16_t>(GetU16(value.data()));
      break;
    case dtWord:
      out << GetU16(value.data());
      break;
    case dtInteger:
      out << GetI32(value.data());
      break;
    case dtLargeInt:
      out << static_cast<int64_t>(GetU64(value.data()));
      break;
    case dtDate: {
      TTimeStamp stamp{};
      stamp.Date = GetI32(value.data());
      return DateToSQLText(TimeStampToDateTime(stamp));
    }
    case dtFloat:
    case dtBCD:
      // The stream's default precision of six significant digits applies: 1234.5678 comes out as
      // 1234.57.
      out << static_cast<double>(NodeValueAsFloat(def.DataType, value.data()));
      break;
    default:
      // A type with no text form here shows as ? and its number, so it stands out in a compared
      // row.
      out << "?" << int(def.DataType);
      break;
  }
  return out.str();
}

std::vector<std::string> CursorRows(TDataCursor& cursor, uint16_t columns) {
  std::vector<std::string> rows;
  std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
  // Going back to the start lets the same cursor be read more than once with the same result.
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    std::string row;
    for (uint16_t n = 1; n <= columns; ++n) {
      if (n > 1) row += "|";
      row += FieldText(cursor, n, record.data());
    }
    rows.push_back(row);
  }
  return rows;
}

void SqlExecTest::SetUp() {
  RegisterTablesLayer();
  static bool started = false;
  if (!started) {
    DataEngine()->StartEngine();
    started = true;
  }
  session = std::make_unique<TDataSession>(DataEngine());
  session->SetLockRetryCount(2);
  session->SetLockWaitTime(1);
  std::filesystem::create_directories(dir / "private");
  std::filesystem::create_directories(dir / "db");
  session->SetPrivateDir(dir / "private");
  db = tablestest::OpenTestDatabase(*session, "Work", dir / "db");
}

void SqlExecTest::TearDown() {
  // db is a plain pointer to a directory opened on this session, so it is cleared as soon as the
  // session is gone.
  session.reset();
  db = nullptr;
}

std::unique_ptr<TQueryStatement> SqlExecTest::Prepare(const std::string& sql, bool live) {
  auto statement = std::make_unique<TQueryStatement>(db);
  // Has to be set before Prepare, which plans the statement.
  statement->RequestLive = live;
  statement->Prepare(sql);
  return statement;
}

std::unique_ptr<TQueryStatement> SqlExecTest::Exec(const std::string& sql, const std::vector<TParam>& params,
                                                   bool live) {
  std::unique_ptr<TQueryStatement> statement = Prepare(sql, live);
  // The block lives only until this function returns; callers fetch the result from the statement,
  // not from the local pointer.
  TParamBlock block(params);
  TDataCursor* result = nullptr;
  statement->Execute(result, static_cast<uint16_t>(params.size()), block.DefPointers.data(), block.Values.data());
  return statement;
}

std::vector<std::string> SqlExecTest::Rows(const std::string& sql, const std::vector<TParam>& params, bool live) {
  std::unique_ptr<TQueryStatement> statement = Exec(sql, params, live);
  TDataCursor* cursor = statement->GetResultCursor();
  EXPECT_NE(cursor, nullptr) << sql;
  // EXPECT_NE records the failure but does not leave the function, so the null cursor is stopped
  // here.
  if (cursor == nullptr) return {};
  // A remote statement is parsed by the server: its result shows the select list's columns.
  const size_t columns = statement->Query ? statement->Query->SelectList.size() : cursor->GetFieldCount();
  return CursorRows(*cursor, static_cast<uint16_t>(columns));
}

std::string SqlExecTest::Error(const std::string& sql, const std::vector<TParam>& params) {
  try {
    Exec(sql, params);
  } catch (const EVARURUEngineError& e) {
    if (e.ErrorCode == VARURU_SQLPARSE) return e.Context[6];
    return std::to_string(e.ErrorCode) + ": " + e.Message;
  }
  ADD_FAILURE() << "no error from " << sql;
  return {};
}

void SqlExecTest::Script(const std::vector<std::string>& statements) {
  for (const std::string& s : statements) {
    // A try for each statement: one that fails is recorded and the ones after it still run.
    try {
      Exec(s);
    } catch (const EVARURUEngineError& e) {
      ADD_FAILURE() << s << ": " << e.ErrorCode << " " << e.Message << " " << e.Context[6];
    }
  }
}

size_t SqlExecTest::PrivateFileCount() const {
  size_t n = 0;
  // The lock file is skipped, so a folder that holds nothing else counts as 0.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "private"))
    if (entry.path().filename() != LockFileName) ++n;
  return n;
}

}  // namespace sqltest
