// What callers ask about a cursor's table whether or not the cursor is open: last-updated
// time, encryption and password, and the used numbers of the three files.
#include "engine/core/ByteOrder.h"
#include "engine/core/DataFile.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataTable.h"

bool TDataCursor::IsEncrypted() {
  if (Open && Table) return DataFile().IsEncrypted();
  std::array<uint8_t, TableHeaderSize> h{};
  GetDataHeader(h);
  return h[TDataHeaderLayout::Encrypted] != 0;
}

std::string TDataCursor::GetTablePassword() {
  if (Open && Table) return DataFile().IsEncrypted() ? Table->GetPassword() : std::string();
  std::array<uint8_t, TableHeaderSize> h{};
  std::string password;
  GetDataHeader(h, password, kMaxShortString);
  return password;
}

double TDataCursor::GetLastUpdated() {
  if (Open && Table) return DataFile().GetLastUpdated();  // the bias already added
  std::array<uint8_t, TableHeaderSize> h{};
  GetDataHeader(h);
  return GetF64(h.data() + TDataHeaderLayout::LastUpdated) + LastUpdatedBias;
}

uint32_t TDataCursor::GetLastIndexPage() const { return GetIndexPageCount(); }

uint32_t TDataCursor::GetLastBlobBlock() const { return GetBlobBlockCount(); }
