// Damages a small table of the in-memory database and runs verification, repair, an open and a
// full read over it.
//
// Input: triples of (u8 file, u16 offset, u8 value): the byte at that offset (modulo the
// file's size) of the data (file % 3 == 0), index (1) or BLOB file (2) takes the value; a
// trailing single byte cuts the data file at a point in proportion.
// Engine errors are the expected outcome of damage; anything else (a crash, a sanitizer
// report, another exception) is a finding. After a repair that returned and left no damage it
// reports as beyond fixing (a field of no type, a string of no size), the table must open
// (unless its header names a locale the system does not know, which no check examines).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/EngineFile.h"
#include "fuzz/MemoryTable.h"

namespace {

constexpr const char* TableName = "RepairFuzz";

// ID AUTOINC, Code VARCHAR(8) (unique index), Notes MEMO (text index); ten records.
void MakeTable(fuzzsupport::TMemoryTable& t) {
  TDataCursor c(t.Directory);
  c.SetTableName(TableName);
  c.SetExclusive(true);
  c.CreateTable(fuzzsupport::CodedNotesTable(true), nullptr, true);
  c.OpenCursor();
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  std::vector<uint8_t> value(513, 0);
  for (int i = 0; i < 10; ++i) {
    c.InitRecord(record.data());
    const std::string code = "K" + std::to_string(i);
    std::fill(value.begin(), value.end(), 0);
    std::copy(code.begin(), code.end(), value.begin());
    c.SetFieldValue(2, record.data(), value.data());
    const std::string notes = "words for record " + std::to_string(i) + " and some more text to fill blocks";
    int32_t size = 0;
    c.OpenBlob(3, record.data(), false, size, false, false, 2);
    c.PutBlob(3, record.data(), false, 0, static_cast<int32_t>(notes.size()),
              reinterpret_cast<const uint8_t*>(notes.data()));
    c.AppendRecord(record.data());
  }
  c.CloseCursor();
}

void Damage(fuzzsupport::TMemoryTable& t, const uint8_t* data, size_t size) {
  // The in-memory database names its files by the directory's own path.
  const std::string base = t.Directory->GetDirectory() + TableName;
  const char* const exts[3] = {".dat", ".idx", ".blb"};
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    TEngineFile f(&t.Engine);
    f.FileName = base + exts[data[i] % 3];
    f.InMemory = true;
    f.OpenFile();
    const uint64_t length = f.GetSize();
    if (length == 0) continue;
    const uint8_t value = data[i + 3];
    f.WriteAt(GetU16(data + i + 1) % length, &value, 1);
  }
  if (i < size) {
    TEngineFile f(&t.Engine);
    f.FileName = base + ".dat";
    f.InMemory = true;
    f.OpenFile();
    const uint64_t length = f.GetSize();
    f.Seek(static_cast<int64_t>(length * data[i] / 256), 0);
    f.Write(nullptr, 0);
  }
}

// Whether a repair left damage it reports it cannot fix: such a table stays refused at an open.
struct TUnfixed {
  bool Left = false;
  void OnLog(TDataCursor*, const std::string& line) {
    if (line.ends_with("error cannot be fixed")) Left = true;
  }
};

// True when the repair returned (whatever it found) and left nothing it could not fix.
bool RunRepair(TDataDirectory* directory, bool verifyOnly) {
  TDataCursor c(directory);
  c.SetTableName(TableName);
  c.SetExclusive(true);
  TUnfixed unfixed;
  c.SetLogEvent(TCursorLogEvent::Of<&TUnfixed::OnLog>(&unfixed));
  try {
    c.RepairTable(verifyOnly, false, false, false, false);
    return !unfixed.Left;
  } catch (const EVARURUEngineError&) {
    return false;
  }
}

void ReadAll(TDataDirectory* directory) {
  TDataCursor c(directory);
  c.SetTableName(TableName);
  c.OpenCursor();
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  c.SetToBegin();
  for (int guard = 0; guard < 100 && c.GetNextRecord(record.data()) == 0; ++guard) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::TMemoryTable t("", {});
  try {
    MakeTable(t);
    Damage(t, data, size);
  } catch (const EVARURUEngineError&) {
    return 0;
  }
  RunRepair(t.Directory, true);
  const bool repaired = RunRepair(t.Directory, false);
  try {
    ReadAll(t.Directory);
  } catch (const EVARURUEngineError& e) {
    // A table the repair mended opens; one it refused may not. The header's locale identifier
    // is no part of the checks: one the system does not know still refuses the open.
    if (repaired && e.ErrorCode != VARURU_CANNOTLOADLDDRV) __builtin_trap();
  }
  return 0;
}
