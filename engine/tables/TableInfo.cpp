// What callers ask about a cursor's table whether or not the cursor is open: last-updated
// time, encryption and password, and the used numbers of the three files.
#include "engine/core/ByteOrder.h"
#include "engine/core/DataFile.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataTable.h"

void TDataCursor::ReadClosedHeader(std::array<uint8_t, TableHeaderSize>& header, std::string& password) {
  if (IsRemote()) RaiseRemote();
  if (!Directory->TableExists(TableName)) RaiseCursorError(VARURU_OSENOENT);
  // The table's own open checks the header: version, signature and the password.
  TDirectoryTable* opened = Directory->OpenTable(TableName, false, false, false, 0);
  try {
    auto* table = dynamic_cast<TDataTable*>(opened);
    if (table == nullptr) RaiseCursorError(VARURU_HEADERCORRUPT);
    table->GetDataFile().GetHeaderImage(header.data());
    password = table->GetDataFile().IsEncrypted() ? table->GetPassword() : std::string();
  } catch (...) {
    try {
      Directory->CloseTable(opened, false, false, false);
    } catch (...) {
      // The read's failure is the one reported.
    }
    throw;
  }
  Directory->CloseTable(opened, false, false, false);
}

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
  ReadClosedHeader(h, password);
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
