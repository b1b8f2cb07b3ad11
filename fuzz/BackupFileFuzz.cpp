// Feeds arbitrary files to backup information and to restore into the in-memory database: the
// header, the table sections with their stored file names, sizes and compressed images. The
// restored tables are then opened and read.
//
// Input: the whole backup file. Restore is asked for the tables "T", "U" and "A".
// Engine errors are the expected outcome (restore and information answer false, the cursor
// raises); anything else (a crash, a sanitizer report, another exception, a file written
// outside the database) is a finding.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "engine/core/EngineErrors.h"
#include "fuzz/MemoryTable.h"
#include "fuzz/ScratchFolder.h"
#include "platform/classlib/StringList.h"

namespace {

struct TFuzzDatabase : fuzzsupport::TMemoryTable {
  TFuzzDatabase() : TMemoryTable("", {}) {
    Requested.Add("T");
    Requested.Add("U");
    Requested.Add("A");
  }
  TStringList Requested;
  const std::string Path = fuzzsupport::ScratchFolder("varuru_backup_fuzz_") + "input.bak";
};

TFuzzDatabase& Database() {
  static TFuzzDatabase* database = new TFuzzDatabase;
  return *database;
}

void ReadTable(TFuzzDatabase& d, const char* name) {
  try {
    TDataCursor c(d.Directory);
    c.SetTableName(name);
    c.OpenCursor();
    std::vector<uint8_t> record(c.GetRecordSize());
    c.SetToBegin();
    for (int i = 0; i < 100 && c.GetNextRecord(record.data()) == 0; ++i) {
    }
  } catch (const EVARURUEngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzDatabase& d = Database();
  {
    std::ofstream out(d.Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string description;
  double when = 0;
  TStringList names;
  d.Directory->GetBackupInfo(d.Path, description, when, names);
  if (d.Directory->Restore(d.Path, d.Requested, false, false)) {
    for (const char* t : {"T", "U", "A"}) ReadTable(d, t);
  }
  return 0;
}
