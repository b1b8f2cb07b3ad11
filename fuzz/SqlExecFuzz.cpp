// libFuzzer target for SQL execution: the input is statement text, prepared and executed
// against a small fixture folder (tables t and u with a few rows, indexes, a memo column) in a
// scratch directory. Engine errors are the expected outcome of most inputs; nothing else may
// happen. A statement that names a file or a path (a table in another folder, SELECT ... INTO
// elsewhere, EXPORT or IMPORT) is only parsed, so nothing outside the fixture is touched. After
// an input that could have changed the fixture, it is restored from a pristine copy.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "fuzz/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

struct TFixture {
  std::string Root;      // with a trailing '/'
  std::string Folder;    // the database folder the inputs run against
  std::string Pristine;  // its untouched copy
  std::string Private;   // the session's private folder
};

void Run(TDataDirectory* db, const char* sql) {
  TQueryStatement s(db);
  s.Prepare(sql);
  TDataCursor* result = nullptr;
  s.Execute(result);
}

const TFixture& Fixture() {
  static const TFixture fixture = [] {
    TFixture f;
    f.Root = fuzzsupport::ScratchFolder("sqlexecfuzz_");
    f.Folder = f.Root + "db/";
    f.Pristine = f.Root + "pristine/";
    f.Private = f.Root + "private/";
    fs::create_directories(f.Folder);
    fs::create_directories(f.Private);
    {
      TDataSession session(DataEngine());
      TDataDirectory* db = session.OpenDataDirectory("Fuzz", f.Folder);
      const char* const script[] = {
          "CREATE TABLE t (ID INTEGER, N INTEGER, S VARCHAR(10), D DATE, M MEMO, PRIMARY KEY (ID))",
          "CREATE INDEX tN ON t (N)",
          "CREATE TABLE u (K INTEGER, NAME VARCHAR(10), PRIMARY KEY (K))",
          "INSERT INTO t VALUES (1, 10, 'a', '2024-05-01', 'memo one')",
          "INSERT INTO t VALUES (2, NULL, 'b', NULL, NULL)",
          "INSERT INTO t VALUES (3, 30, NULL, '2024-06-01', 'x')",
          "INSERT INTO u VALUES (10, 'ten')",
          "INSERT INTO u VALUES (30, 'thirty')",
      };
      for (const char* s : script) Run(db, s);
    }
    fs::copy(f.Folder, f.Pristine, fs::copy_options::recursive);
    return f;
  }();
  return fixture;
}

// Whether the parsed statement names anything outside the fixture folder.
bool NamesOutside(const TDataQuery& q, const std::string& database) {
  if (!q.FileName.empty()) return true;
  if (!q.TargetTable.empty() &&
      (q.TargetTable.find('/') != std::string::npos || q.TargetTable.find('\\') != std::string::npos))
    return true;
  for (const auto& t : q.SourceTables)
    if (t->DatabaseName != database) return true;
  for (const auto& sub : q.SubQueries)
    if (NamesOutside(*sub, database)) return true;
  for (const auto& member : q.UnionQueries)
    if (NamesOutside(*member, database)) return true;
  return false;
}

void Restore(const TFixture& f) {
  std::error_code ec;
  fs::remove_all(f.Folder, ec);
  fs::copy(f.Pristine, f.Folder, fs::copy_options::recursive, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDataEngine* const engine = [] {
    TDataEngine* e = CreateDataEngine();
    RegisterTablesLayer();
    e->StartEngine();
    return e;
  }();
  (void)engine;
  const TFixture& f = Fixture();
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  bool changed = false;
  {
    TDataSession session(DataEngine());
    session.SetPrivateDir(f.Private);
    session.SetLockRetryCount(1);
    session.SetLockWaitTime(1);
    TDataDirectory* db = session.OpenDataDirectory("Fuzz", f.Folder);
    TQueryStatement statement(db);
    try {
      statement.ParseSQL(sql);
      if (!NamesOutside(*statement.Query, statement.DatabaseName)) {
        changed = statement.StatementKind != skSelect || !statement.Query->TargetTable.empty();
        statement.Prepare(sql);
        TDataCursor* result = nullptr;
        statement.Execute(result);
        if (result != nullptr) {
          std::vector<uint8_t> record(result->GetRecordSize());
          result->SetToBegin();
          for (int n = 0; n < 1000 && result->GetNextRecord(record.data()) == 0; ++n) {
          }
        }
      }
    } catch (const EVARURUEngineError&) {
    }
  }
  if (changed) Restore(f);
  return 0;
}
