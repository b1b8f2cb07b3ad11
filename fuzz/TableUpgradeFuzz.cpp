// Feeds arbitrary files of an old table version to the closed-table header reader and to the
// upgrade, in the in-memory database.
//
// Input: u16 length of the data file, u16 length of the index file, then the data file, the
// index file and, with what remains, the BLOB file (a file whose bytes run out is shorter; the
// index and BLOB files are left out when empty). The session knows the password "fuzz".
// Engine errors are the expected outcome, and a conversion error from an old field's value text;
// anything else (a crash, a sanitizer report, another exception) is a finding. After an upgrade
// that returned, the table opens and reads.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/EngineFile.h"
#include "fuzz/MemoryTable.h"
#include "platform/classlib/SysUtils.h"

namespace {

constexpr const char* TableName = "UpgradeFuzz";

void WriteFile(fuzzsupport::TMemoryTable& t, const char* ext, const uint8_t* data, size_t size) {
  TEngineFile f(&t.Engine);
  f.FileName = t.Directory->GetDirectory() + TableName + ext;
  f.InMemory = true;
  f.CreateFile();
  if (size > 0) f.WriteAt(0, data, static_cast<uint32_t>(size));
  f.CloseFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  fuzzsupport::TMemoryTable t("", {});
  t.Session.AddPassword("fuzz");
  size_t at = 4;
  const size_t dataSize = std::min<size_t>(GetU16(data), size - at);
  const size_t indexSize = std::min<size_t>(GetU16(data + 2), size - at - dataSize);
  const size_t blobSize = size - at - dataSize - indexSize;
  try {
    WriteFile(t, ".dat", data + at, dataSize);
    at += dataSize;
    if (indexSize > 0) WriteFile(t, ".idx", data + at, indexSize);
    at += indexSize;
    if (blobSize > 0) WriteFile(t, ".blb", data + at, blobSize);
  } catch (const EVARURUEngineError&) {
    return 0;
  }
  {
    TDataCursor c(t.Directory);
    c.SetTableName(TableName);
    std::array<uint8_t, TableHeaderSize> header{};
    std::string password;
    try {
      c.GetDataHeader(header, password, 255);
    } catch (const EVARURUEngineError&) {
    }
  }
  bool upgraded = false;
  {
    TDataCursor c(t.Directory);
    c.SetTableName(TableName);
    c.SetExclusive(true);
    try {
      c.UpgradeTable(false, false);
      upgraded = true;
    } catch (const EVARURUEngineError&) {
    } catch (const EConvertError&) {
      // An old version's float or BCD default, minimum or maximum text that does not parse
      // fails the upgrade with the conversion's own error.
    }
  }
  if (!upgraded) return 0;
  try {
    TDataCursor c(t.Directory);
    c.SetTableName(TableName);
    c.OpenCursor();
    std::vector<uint8_t> record(c.GetRecordSize(), 0);
    c.SetToBegin();
    for (int guard = 0; guard < 100 && c.GetNextRecord(record.data()) == 0; ++guard) {
    }
  } catch (const EVARURUEngineError&) {
    // A current-version input was only logged, not repaired: it may well not open.
  }
  return 0;
}
