// Feeds arbitrary text files to the delimited text import of a table with a field of each kind
// the import converts (string, integers, float, BCD, date, time, timestamp, Boolean, BLOB).
//
// Input: byte 0 picks the delimiter (',', ';', '|', tab or '\\') and whether the first line
//   names the columns; the rest is the file.
// Engine errors are the expected outcome; anything else (a crash, a sanitizer report, another
// exception) is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"

namespace {

TFieldDefinition Field(const char* name, uint8_t type, uint16_t size = 0) {
  TFieldDefinition d;
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  return d;
}

struct TFuzzTable {
  TFuzzTable() {
    RegisterTablesLayer();
    Engine.StartEngine();
    Directory = Session.OpenDataDirectory("Memory", "");
    TTableCreateInfo info;
    TFieldDefinition bcd = Field("N", dtBCD, 20);
    bcd.Decimals = 2;
    info.Fields = {Field("S", dtString, 20), Field("I", dtInteger),  Field("W", dtSmallInt), Field("F", dtFloat), bcd,
                   Field("D", dtDate),       Field("T", dtTime),     Field("TS", dtTimeStamp), Field("L", dtBoolean),
                   Field("B", dtBlob)};
    info.Indexes = {TIndexDefinition::DefaultPrimary()};
    Cursor = std::make_unique<TDataCursor>(Directory);
    Cursor->SetTableName("Lines");
    Cursor->SetExclusive(true);
    Cursor->CreateTable(info);
    Cursor->OpenCursor();
    for (uint16_t n = 1; n <= Cursor->GetFieldCount(); ++n) Columns.push_back(&Cursor->GetCursorFieldDefinition(n));
  }
  TDataEngine Engine;
  TDataSession Session{&Engine};
  TDataDirectory* Directory = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<const TFieldDefinition*> Columns;
  const std::string Path = "/tmp/varuru_import_fuzz_" + std::to_string(getpid()) + ".txt";
};

TFuzzTable& Table() {
  static TFuzzTable* table = new TFuzzTable;
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TFuzzTable& t = Table();
  {
    std::ofstream out(t.Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  static const char delimiters[] = {',', ';', '|', '\t', '\\'};
  const char delimiter = delimiters[(data[0] & 0x7F) % sizeof delimiters];
  const bool headers = (data[0] & 0x80) != 0;
  try {
    t.Cursor->ImportTable(t.Path, delimiter, headers ? std::vector<const TFieldDefinition*>{} : t.Columns,
                          "yyyy/mm/dd", "hh:nn:ss", '.', headers, false);
  } catch (const EVARURUEngineError&) {
  }
  if (t.Cursor->GetRecordCount() > 1000) t.Cursor->EmptyTable();
  return 0;
}
