// Feeds arbitrary text files to the delimited text import of a table with a field of each kind
// the import converts (string, integers, float, BCD, date, time, timestamp, Boolean, BLOB).
//
// Input: byte 0 picks the delimiter (',', ';', '|', tab or '\\') and whether the first line
//   names the columns; the rest is the file.
// Engine errors are the expected outcome; anything else (a crash, a sanitizer report, another
// exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "fuzz/MemoryTable.h"
#include "fuzz/ScratchFolder.h"

namespace {

using fuzzsupport::Field;

struct TImportTable : fuzzsupport::TMemoryTable {
  TImportTable()
      : TMemoryTable("Lines", {Field("S", dtString, 20), Field("I", dtInteger), Field("W", dtSmallInt),
                               Field("F", dtFloat), fuzzsupport::BcdField("N"), Field("D", dtDate), Field("T", dtTime),
                               Field("TS", dtTimeStamp), Field("L", dtBoolean), Field("B", dtBlob)}) {
    for (uint16_t n = 1; n <= Cursor->GetFieldCount(); ++n) Columns.push_back(&Cursor->GetCursorFieldDefinition(n));
  }
  std::vector<const TFieldDefinition*> Columns;
  const std::string Path = fuzzsupport::ScratchFolder("varuru_import_fuzz_") + "input.txt";
};

TImportTable& Table() {
  static auto* table = new TImportTable;
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TImportTable& t = Table();
  {
    std::ofstream out(t.Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  static const char delimiters[] = {',', ';', '|', '\t', '\\'};
  const char delimiter = delimiters[(data[0] & 0x7F) % sizeof delimiters];
  const bool headers = (data[0] & 0x80) != 0;
  try {
    t.Cursor->ImportTable(t.Path, delimiter, headers ? std::vector<const TFieldDefinition*>{} : t.Columns, "yyyy/mm/dd",
                          "hh:nn:ss", '.', headers, false);
  } catch (const EVARURUEngineError&) {
  }
  if (t.Cursor->GetRecordCount() > 1000) t.Cursor->EmptyTable();
  return 0;
}
