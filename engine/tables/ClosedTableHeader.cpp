// TDataCursor: the data file header of a closed table, read straight from the file without
// opening the table: checked (version, signature), an old version's header converted into the
// current layout, and the password of an encrypted table found through the session. The open
// cursor answers from its shared table; the index and BLOB headers only from there.
#include <algorithm>
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/EngineFile.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/OldTableLayouts.h"

namespace {

// Leaves the engine file's critical section when the read ends, also by an error.
class TFileSection {
 public:
  explicit TFileSection(TEngineFile& file) : File(file) { File.EnterFileSection(); }
  ~TFileSection() { File.LeaveFileSection(); }
  TFileSection(const TFileSection&) = delete;
  TFileSection& operator=(const TFileSection&) = delete;

 private:
  TEngineFile& File;  // open for the section's whole life
};

}  // namespace

void TDataCursor::GetDataHeader(std::array<uint8_t, TableHeaderSize>& header) {
  std::string password;
  GetDataHeader(header, password, kMaxShortString);
}

void TDataCursor::GetDataHeader(std::array<uint8_t, TableHeaderSize>& header, std::string& password,
                                size_t maxPassword) {
  password.clear();
  if (Open && Table != nullptr) {
    DataFile().GetHeaderImage(header.data());
    if (header[TDataHeaderLayout::Encrypted] != 0)
      if (TDataPassword* p = GetSession()->FindPasswordForBlock(header.data() + TDataHeaderLayout::PasswordBlock))
        password = p->GetPassword().substr(0, maxPassword);
    return;
  }
  if (IsRemote()) {
    RemoteRequest(
        REQUEST_GETDATAHEADER, [&](TMessageWriter& w) { w.WriteText(TableName); },
        [&](TMessageReader& r) {
          ReadReply(header.data(), header.size());
          password = r.ReadText().substr(0, maxPassword);
        });
    return;
  }
  if (!Directory->TableExists(TableName)) RaiseCursorError(VARURU_OSENOENT);
  TDataEngine* engine = GetEngine();
  TEngineFile file(engine);
  file.FileName = Directory->GetDirectory() + ForceFileExt(TableName, engine->TableDataExtension,
                                                           engine->TableDataExtension);
  file.InMemory = Directory->IsMemory();
  file.ReadOnly = true;
  file.Exclusive = false;
  file.OpenFile();

  std::array<uint8_t, TableHeaderSize> image{};
  TOldHeaderTexts old;
  bool oldVersion = false;
  {
    TFileSection section(file);
    const uint32_t read = file.ReadAt(0, image.data(), TableHeaderSize, true);
    const uint8_t version = read > TTableHeaderLayout::Version ? image[TTableHeaderLayout::Version] : 0;
    if (version > TableFormatVersion) RaiseCursorError(VARURU_BADSIGNATURE);
    if (version == TableFormatVersion) {
      if (read < TableHeaderSize) RaiseCursorError(VARURU_HEADERCORRUPT);
      if (TestTableHeader(*engine, image.data()) != 0) RaiseCursorError(VARURU_BADSIGNATURE);
      header = image;
    } else {
      // An old header is only converted: its signature is not read.
      if (read < TOldHeaderLayout::Size) RaiseCursorError(VARURU_HEADERCORRUPT);
      oldVersion = true;
      old = ReadOldHeaderTexts(image.data());
      ConvertOldHeader(image.data(), engine->SignatureDigest(), header.data());
    }
  }
  file.CloseFile();
  if (header[TDataHeaderLayout::Encrypted] == 0) return;

  // The password event adds a password to the session and answers whether to look again.
  TDataSession* session = GetSession();
  const auto ask = [&] {
    if (!session->OnPassword || !session->OnPassword(session)) RaiseCursorError(VARURU_NOTSUFFTABLERIGHTS);
  };
  if (oldVersion) {
    // An old table's password is known in any letter case; the answer is the table's own.
    while (session->FindPasswordIgnoringCase(old.Password) == nullptr) ask();
    password = old.Password.substr(0, maxPassword);
    return;
  }
  const uint8_t* block = header.data() + TDataHeaderLayout::PasswordBlock;
  TDataPassword* found = nullptr;
  while ((found = session->FindPasswordForBlock(block)) == nullptr) ask();
  password = found->GetPassword().substr(0, maxPassword);
}

// A remote table's headers are the copies its open read from the server.
void TDataCursor::GetIndexHeader(std::array<uint8_t, TableHeaderSize>& header) {
  if (!Open || Table == nullptr) return;
  IndexFile().GetHeaderImage(header.data());
}

void TDataCursor::GetBlobHeader(std::array<uint8_t, TableHeaderSize>& header) {
  if (!Open || Table == nullptr || !Table->HasBlobFields()) return;
  Table->GetBlobFile().GetHeaderImage(header.data());
}

void TDataCursor::SetTableInfo(uint32_t localeID, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                               const std::string& password, const std::string& description, uint32_t indexPageSize,
                               uint32_t blobBlockSize, uint32_t lastAutoInc) {
  RequireOpen();
  if (IsRemote()) RaiseRemote();
  Table->SetTableInfo(localeID, userMajor, userMinor, encrypted, password, description, indexPageSize, blobBlockSize,
                      lastAutoInc);
}
