// Helpers of the cursor tests: an engine with short lock waits, a session and a database in a
// scratch folder, table layouts built field by field, and record buffers filled and read by
// field name.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "engine/tables/tests/TestDatabaseHost.h"
#include "platform/os/Errors.h"
#include "platform/os/tests/TestSupport.h"

namespace cursortest {

using tablestest::Raised;

inline TFieldDefinition Field(const char* name, uint8_t type, uint16_t size = 0, uint8_t subType = 0) {
  TFieldDefinition d;
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  d.SubType = subType;
  return d;
}

// An index over fields given by number; descending per field as listed.
inline TIndexDefinition Index(const char* name, std::vector<uint16_t> fields, bool unique = false,
                              std::vector<uint8_t> descending = {}, bool caseInsensitive = false,
                              uint8_t compression = 0) {
  TIndexDefinition d;
  d.Name = name;
  d.Unique = unique ? 1 : 0;
  d.CaseInsensitive = caseInsensitive ? 1 : 0;
  d.Compression = compression;
  d.KeyFieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    d.FieldNumbers[i] = fields[i];
    d.FieldDescending[i] = i < descending.size() ? descending[i] : 0;
  }
  return d;
}

// A record buffer of a cursor, written and read by field name.
class TRow {
 public:
  explicit TRow(TDataCursor& cursor) : C(cursor), Bytes(cursor.GetRecordSize(), 0) {}
  uint8_t* Data() { return Bytes.data(); }
  const uint8_t* Data() const { return Bytes.data(); }
  void Clear() { std::fill(Bytes.begin(), Bytes.end(), 0); }
  void Init() { C.InitRecord(Bytes.data()); }

  TRow& Int(const char* field, int32_t v) {
    uint8_t value[ValueTextBufferSize] = {};
    PutI32(value, v);
    C.SetFieldValue(Number(field), Bytes.data(), value);
    return *this;
  }
  TRow& Str(const char* field, const std::string& v) {
    uint8_t value[ValueTextBufferSize] = {};
    std::memcpy(value, v.data(), std::min<size_t>(v.size(), ValueTextBufferSize - 1));
    C.SetFieldValue(Number(field), Bytes.data(), value);
    return *this;
  }
  TRow& Null(const char* field) {
    C.SetFieldValue(Number(field), Bytes.data(), nullptr);
    return *this;
  }
  int32_t GetInt(const char* field) const {
    uint8_t value[ValueTextBufferSize] = {};
    bool isNull = false;
    C.GetFieldValue(Number(field), Bytes.data(), value, isNull);
    return GetI32(value);
  }
  std::string GetStr(const char* field) const {
    uint8_t value[ValueTextBufferSize] = {};
    bool isNull = false;
    C.GetFieldValue(Number(field), Bytes.data(), value, isNull);
    return reinterpret_cast<const char*>(value);
  }
  bool IsNull(const char* field) const {
    bool isNull = false;
    C.GetFieldValue(Number(field), Bytes.data(), nullptr, isNull);
    return isNull;
  }
  uint32_t RecordID() const { return TDataCursor::GetBufferRecordID(Bytes.data()); }

 private:
  uint16_t Number(const char* field) const {
    for (uint16_t n = 1; n <= C.GetFieldCount(); ++n)
      if (C.GetCursorFieldDefinition(n).Name == field) return n;
    ADD_FAILURE() << "no field " << field;
    return 0;
  }

  TDataCursor& C;
  std::vector<uint8_t> Bytes;
};

// Code INTEGER, Data BLOB, in 64-byte blocks (46 bytes of data each).
inline TTableCreateInfo BlobTable() {
  TTableCreateInfo info;
  info.Fields = {Field("Code", dtInteger), Field("Data", dtBlob)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  info.BlobBlockSize = 64;
  return info;
}

// n bytes that differ from their neighbours, starting at seed.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// The N (a 32-bit integer field) of every record the cursor shows, in its order of walking;
// the cursor's record count must agree.
inline std::set<int32_t> VisibleNumbers(TDataCursor& c) {
  std::set<int32_t> got;
  TRow row(c);
  c.SetToBegin();
  while (c.GetNextRecord(row.Data()) == 0) got.insert(row.GetInt("N"));
  EXPECT_EQ(static_cast<size_t>(c.GetRecordCount()), got.size());
  return got;
}

// The records a filter of that text lets through, with the level the optimiser gave it.
inline std::set<int32_t> FilteredNumbers(TDataCursor& c, const std::string& expression, uint8_t* level = nullptr,
                                         const TFilterOptions& options = {}) {
  const uint32_t h = c.AddFilter(expression, options);
  if (level != nullptr) *level = c.GetFilterLevel(h);
  c.ActivateFilter(h);
  std::set<int32_t> got = VisibleNumbers(c);
  c.DropFilter(h);
  return got;
}

// An engine, a session and a database in a scratch folder.
class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTablesLayer();
    tablestest::StartQuickEngine(engine);
    session.SetLockRetryCount(2);
    session.SetLockWaitTime(1);
    db = OpenDatabase(session);
  }

  TDataDirectory* OpenDatabase(TDataSession& s) {
    TDataDirectory* d = tablestest::OpenTestDatabase(s, "Work", dir.Path());
    if (!s.IsRemote()) tablestest::QuickLockFile(d);
    return d;
  }

  // Creates the table and returns a cursor opened on it (closed when asked).
  std::unique_ptr<TDataCursor> Make(const std::string& name, const TTableCreateInfo& info, bool open = true,
                                    TDataDirectory* d = nullptr) {
    auto c = std::make_unique<TDataCursor>(d ? d : db);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->CreateTable(info);
    c->SetExclusive(false);
    if (open) c->OpenCursor();
    return c;
  }

  std::unique_ptr<TDataCursor> OpenCursor(const std::string& name, TDataDirectory* d = nullptr,
                                          bool exclusive = false) {
    auto c = std::make_unique<TDataCursor>(d ? d : db);
    c->SetTableName(name);
    c->SetExclusive(exclusive);
    c->OpenCursor();
    return c;
  }

  TDataEngine engine;
  ostest::ScratchDir dir;
  TDataSession session{&engine};
  TDataDirectory* db = nullptr;
};

// Fails the Nth write from now (disk full, an I/O error) through the file layer's fault hook,
// once; counts the writes.
struct TWriteFault {
  uint32_t Countdown = 0;
  uint32_t Writes = 0;
  static uint32_t Hook(void* context, uint64_t, size_t, int64_t) {
    auto* f = static_cast<TWriteFault*>(context);
    ++f->Writes;
    return f->Countdown > 0 && --f->Countdown == 0 ? os::ERROR_WRITE_FAULT : 0;
  }
};

}  // namespace cursortest
