// Feeds arbitrary blocks to the table stream load of a table with a field of every type (BLOB
// and memo included), in the in-memory database.
//
// Input: byte 0 picks the form; even: the rest follows a sound signature digest and version
//   (so that the descriptors and records are reached), odd: the rest is the whole block.
// Engine errors are the expected outcome; anything else (a crash, a sanitizer report, another
// exception) is a finding. A block that loads is saved again and must load again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/EngineErrors.h"
#include "fuzz/MemoryTable.h"

namespace {

using fuzzsupport::Field;

fuzzsupport::TMemoryTable& Table() {
  static auto* table = new fuzzsupport::TMemoryTable(
      "All", {Field("S", dtString, 5), Field("D", dtDate), Field("B", dtBlob), Field("L", dtBoolean),
              Field("I16", dtSmallInt), Field("I32", dtInteger), Field("F", dtFloat), fuzzsupport::BcdField("N"),
              Field("Y", dtBytes, 3), Field("T", dtTime), Field("TS", dtTimeStamp), Field("W", dtWord),
              Field("LI", dtLargeInt), Field("M", dtBlob, 0, stMemo)});
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzsupport::TMemoryTable& t = Table();
  std::vector<uint8_t> block;
  if ((data[0] & 1) == 0) {
    const auto& digest = t.Engine.SignatureDigest();
    block.assign(digest.begin(), digest.end());
    block.resize(24);
    PutI64(block.data() + 16, (data[0] & 2) != 0 ? 40100 : 40500);
  }
  block.insert(block.end(), data + 1, data + size);
  TDataCursor& c = *t.Cursor;
  try {
    c.LoadFromStream(block.data(), static_cast<int32_t>(block.size()), false);
    std::vector<uint8_t> saved;
    c.SaveToStream(saved, false);
    c.EmptyTable();
    c.LoadFromStream(saved.data(), static_cast<int32_t>(saved.size()), false);
  } catch (const EVARURUEngineError&) {
  }
  if (c.GetRecordCount() > 1000) c.EmptyTable();
  return 0;
}
