// What the BLOB file of an open table holds, counted from outside the cursor's BLOB code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/BlobFile.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataTable.h"

namespace tablestest {

// Blocks of the BLOB file that neither a record's chain nor the free chain holds: a chain
// written for no record, lost to the table until a repair. The cursor is local and open; it
// is left at its end.
inline uint32_t UnreferencedBlobBlocks(TDataCursor& c) {
  TBlobFile& file = c.GetTable()->GetBlobFile();
  const uint32_t count = file.GetBufferCount();
  std::vector<bool> held(size_t{count} + 1, false);
  auto walk = [&](uint32_t block) {
    while (block != 0 && block <= count && !held[block]) {
      held[block] = true;
      TBuffer* raw = nullptr;
      if (!file.GetBuffer(nullptr, 0, raw, 0, false, block) || raw == nullptr) return;
      block = static_cast<TBlock*>(raw)->GetNextBlock();
      file.ReleaseBuffer(raw);
    }
  };
  std::vector<uint8_t> row(c.GetRecordSize(), 0);
  c.SetToBegin();
  while (c.GetNextRecord(row.data()) == 0) {
    for (uint16_t n = 1; n <= c.GetFieldCount(); ++n) {
      const TFieldDefinition& def = c.GetCursorFieldDefinition(n);
      if (def.DataType == dtBlob) walk(static_cast<uint32_t>(std::max(0, GetI32(row.data() + def.Offset + 1))));
    }
  }
  walk(file.GetFirstFreeBlock());  // an empty chain names the next unused block
  return static_cast<uint32_t>(std::count(held.begin() + 1, held.end(), false));
}

}  // namespace tablestest
