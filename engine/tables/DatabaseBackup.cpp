// TDataDirectory: backup, backup information and restore. A backup is one file holding a
// header and the compressed images of the data, index and BLOB files of chosen tables; it is
// written while other processes keep reading (their writers wait for the transaction lock),
// and chosen tables can be restored from it, replacing their files.
//
// Backup file (little-endian, written and read through an engine file):
//   OFFSET SIZE FIELD
//        0   16 signature digest: MD5 of the writing engine's signature (a reader accepts its
//               own and that of "WCOKGL_RUA")
//       16    8 i64 engine version, 40500
//       24    8 f64 local date and time of the backup (days since 1899-12-30)
//       32  1+n description: length byte, n characters (at most 255)
//        .    4 u32 N, the number of tables
//        .  ... N table names: length byte and name (no directory, no data-file extension)
//        .  ... N table sections, in the order of the names:
//                 1+n  data file name (no directory, with its extension)
//                 4    u32 the table's BLOB field count
//                 8    u64 data file size
//                 ...  data file image (CompressedStream.h)
//                 1+n, 8, ...  index file name, size and image
//                 1+n, 8, ...  BLOB file name, size and image: only with BLOB fields
// A reader skips an image it does not want by decompressing it without writing.
//
// Restore trusts nothing of the file: a stored file name must be exactly the section's table
// name (a bare name, no directory part) with the data, index or BLOB extension, or nothing is
// written (12036); the images are decompressed beside the table under names no table has, and
// a table's files are replaced only once all of them are complete, the way a rebuilt table's
// are (a swap that a crash cannot leave half done), so a corrupt image, a refused create, a
// file held open elsewhere or a crash leaves the table whole, as it was or as restored.
//
// Locks: the transaction lock throughout (writers of other processes wait); restore also holds
// the all-tables write lock while it reads images and replaces files.
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/EngineFile.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/DataTable.h"
#include "engine/tables/ExchangeSupport.h"
#include "engine/tables/LockFile.h"
#include "engine/tables/RemoteMessage.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/StringList.h"

namespace {

// A name list in a request: its count, then one block per name.
void WriteNames(TMessageWriter& w, const TStrings& names) {
  w.WriteU32(static_cast<uint32_t>(names.Count()));
  for (int i = 0; i < names.Count(); ++i) w.WriteText(names.Get(i));
}

constexpr int64_t BackupVersion = 40500;

// ---- Fields of the backup file ----

void WriteBytes(TEngineFile& file, const void* bytes, size_t count) { file.Write(bytes, static_cast<uint32_t>(count)); }
void WriteU32(TEngineFile& file, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  WriteBytes(file, b, sizeof b);
}
void WriteU64(TEngineFile& file, uint64_t v) {
  uint8_t b[8];
  PutU64(b, v);
  WriteBytes(file, b, sizeof b);
}
// At most 255 bytes of whole characters: a double-byte character across the limit goes whole.
void WriteShort(TEngineFile& file, std::string_view text) {
  const std::string kept = ToShortString(text);
  const auto n = static_cast<uint8_t>(kept.size());
  WriteBytes(file, &n, 1);
  WriteBytes(file, kept.data(), n);
}
// A short read raises 9217 with the file's name.
uint32_t ReadU32(TEngineFile& file) {
  uint8_t b[4];
  file.Read(b, sizeof b);
  return GetU32(b);
}
uint64_t ReadU64(TEngineFile& file) {
  uint8_t b[8];
  file.Read(b, sizeof b);
  return GetU64(b);
}
std::string ReadShort(TEngineFile& file) {
  uint8_t n = 0;
  file.Read(&n, 1);
  std::string text(n, '\0');
  if (n > 0) file.Read(text.data(), n);
  return text;
}

// What the header holds besides the digest and version.
struct TBackupHeader {
  double DateTime = 0;
  std::string Description;
  std::vector<std::string> Tables;
};

TBackupHeader ReadBackupHeader(TEngineFile& file, TDataEngine& engine, const std::string& databaseName) {
  uint8_t digest[16];
  file.Read(digest, sizeof digest);
  if (!IsAcceptedSignature(engine, digest))
    RaiseError(&engine, VARURU_BADSIGNATURE, {}, {}, databaseName, file.FileName);
  ReadU64(file);  // the version: every version reads alike
  TBackupHeader header;
  header.DateTime = std::bit_cast<double>(ReadU64(file));
  header.Description = ReadShort(file);
  // Names are read one by one: a count beyond the file ends in a short read, not an allocation.
  for (uint32_t n = ReadU32(file); n > 0; --n) header.Tables.push_back(ReadShort(file));
  return header;
}

std::string BareFileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameName(std::string_view a, std::string_view b) { return LocaleCompare(0, a, b, true) == 0; }

// A name that stays in the folder: not empty, no directory or drive part, not "." or "..".
// The second byte of 表 (95 5C) is no backslash.
bool IsBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && !HasPathPart(name) &&
         name.find('\0') == std::string_view::npos;
}

// Forwards the progress of one file's copy to the directory, as the table file it stands for:
// "T (data)", "T (indexes)" or "T (BLOBs)"; a file of another kind reports nothing.
class TFileProgress {
 public:
  TFileProgress(TDataDirectory& directory, const std::string& fileName) : Directory(directory) {
    const TDataEngine& e = *directory.GetEngine();
    const std::string bare = BareFileName(fileName);
    const size_t dot = bare.find_last_of('.');
    const std::string ext = dot == std::string::npos ? std::string() : bare.substr(dot);
    const std::string table = bare.substr(0, dot);
    if (SameName(ext, e.TableDataExtension)) Text = table + " (data)";
    if (SameName(ext, e.TableIndexExtension)) Text = table + " (indexes)";
    if (SameName(ext, e.TableBlobExtension)) Text = table + " (BLOBs)";
  }
  TFileProgressEvent Event() { return TFileProgressEvent::Of<&TFileProgress::Forward>(this); }

 private:
  void Forward(const std::string& /*copied*/, int32_t percent) {
    if (!Text.empty()) Directory.DoProgress(Text, static_cast<uint16_t>(std::clamp(percent, 0, 100)));
  }

  TDataDirectory& Directory;  // the caller's
  std::string Text;           // the name the progress event is given; empty: none
};

// An engine file of the directory by name (for renames, deletes and creates).
class TFolderFile : public TEngineFile {
 public:
  TFolderFile(TDataDirectory& directory, const std::string& name) : TEngineFile(directory.GetEngine()) {
    FileName = name;
    InMemory = directory.IsMemory();
  }
};

// Where the image of a table file is restored to before it takes the file's place: name +
// ".rst0". A restore runs alone in its database (it holds the transaction lock), so files a
// restore cut short left under name + ".rst" + 0, 1, ... are its own and go first.
std::string RestoringFileName(TDataDirectory& directory, const std::string& name) {
  TDataEngine* e = directory.GetEngine();
  for (uint32_t n = 0;; ++n) {
    const std::string left = name + ".rst" + std::to_string(n);
    if (!e->FileExists(left, directory.IsMemory()) || e->DeleteFile(left, directory.IsMemory()) != 0) break;
  }
  return name + ".rst0";
}

// A release on a path that is failing already: the first failure is the one reported.
template <typename F>
void ReleaseAfterFailure(F&& release) {
  try {
    release();
  } catch (...) {
  }
}

// Backup and restore: the start and end lines of the log around the body, the transaction lock
// throughout (a transaction of the directory holds it already), and any failure logged as
// "<what> of database <name> - <message>" with false as the answer.
template <typename F>
bool LoggedUnderTransactionLock(TDataDirectory& directory, const std::string& what, F&& body) {
  const std::string name = directory.GetDatabaseName();
  try {
    directory.DoLog(what + " of database " + name + " started at " + DateTimeToStr(Now()));
    TDataDirectoryLocks& locks = *directory.GetLocks();
    const bool lock = !directory.InTransaction();
    if (lock) locks.TransactionLock();
    try {
      body();
      directory.DoLog(what + " of database " + name + " completed at " + DateTimeToStr(Now()));
    } catch (...) {
      if (lock) ReleaseAfterFailure([&] { locks.TransactionUnlock(); });
      throw;
    }
    if (lock) locks.TransactionUnlock();
    return true;
  } catch (const std::exception& e) {
    directory.DoLog(what + " of database " + name + " - " + e.what());
    return false;
  }
}

}  // namespace

// ---- Backup -----------------------------------------------------------------------------------

bool TDataDirectory::Backup(const std::string& fileName, const std::string& description, const TStrings& tableNames,
                            uint8_t compression, bool flagA, bool flagB) {
  if (IsRemote()) {
    bool done = false;
    RemoteRequest(
        REQUEST_BACKUP,
        [&](TMessageWriter& w) {
          w.WriteText(fileName);
          w.WriteText(description);
          w.WriteU8(compression);
          WriteNames(w, tableNames);
          w.WriteBool(flagA);
          w.WriteBool(flagB);
        },
        [&](TMessageReader& r) { done = r.ReadBool(); });
    return done;
  }
  return LoggedUnderTransactionLock(*this, "Backup", [&] {
    if (IsDatabaseFile(*this, fileName)) RaiseError(GetEngine(), VARURU_OSEACCES, {}, {}, GetDatabaseName(), fileName);
    TEngineFile file(GetEngine());
    file.FileName = fileName;
    file.CreateFile();
    DoLog("Backup file " + fileName + " created");
    try {
      std::vector<std::string> tables;
      for (int i = 0; i < tableNames.Count(); ++i) tables.push_back(BareFileName(TableNameOf(tableNames[i])));
      WriteBytes(file, GetEngine()->SignatureDigest().data(), 16);
      WriteU64(file, static_cast<uint64_t>(BackupVersion));
      WriteU64(file, std::bit_cast<uint64_t>(static_cast<double>(Now())));
      WriteShort(file, description);
      WriteU32(file, static_cast<uint32_t>(tables.size()));
      for (const std::string& t : tables) WriteShort(file, t);
      for (const std::string& t : tables) BackupTable(file, t, compression);
      file.Flush();
      file.CloseFile();
    } catch (...) {
      file.CloseFile();
      GetEngine()->DeleteFile(fileName, false);  // the partial file goes; the first failure is reported
      throw;
    }
  });
}

void TDataDirectory::BackupTable(TEngineFile& file, const std::string& tableName, uint8_t compression) {
  DoLog("Starting backup of table " + tableName);
  TDirectoryTable* opened = OpenTable(tableName, false, false, false, 0);
  try {
    auto* table = dynamic_cast<TDataTable*>(opened);
    if (table == nullptr) RaiseTableError(VARURU_HEADERCORRUPT, tableName);
    const uint16_t step = Session->GetProgressPercent();
    const auto copy = [&](TEngineFile& source, uint64_t size, const char* kind) {
      WriteU64(file, size);
      DoLog("Backing up table " + tableName + kind + std::to_string(size) + " bytes");
      TFileProgress progress(*this, source.FileName);
      source.CompressToFile(file, compression, progress.Event(), step);
    };
    const uint32_t blobFields = table->GetDataFile().GetBlobFieldCount();
    WriteShort(file, BareFileName(table->GetDataFile().FileName));
    WriteU32(file, blobFields);
    copy(table->GetDataFile(), table->GetDataFileSize(), " (data) ");
    WriteShort(file, BareFileName(table->GetIndexFile().FileName));
    copy(table->GetIndexFile(), table->GetIndexFileSize(), " (index) ");
    if (blobFields > 0) {
      WriteShort(file, BareFileName(table->GetBlobFile().FileName));
      copy(table->GetBlobFile(), table->GetBlobFileSize(), " (BLOBs) ");
    }
    DoLog("Backup of table " + tableName + " completed");
  } catch (...) {
    ReleaseAfterFailure([&] { CloseBackedUpTable(opened); });
    throw;
  }
  CloseBackedUpTable(opened);
}

void TDataDirectory::CloseBackedUpTable(TDirectoryTable*& table) {
  // The transaction lock marks every entry's change lock as held, and a table outside a
  // transaction releases at its close the change lock it sees marked: a byte never locked on
  // its own. The mark comes off for the close; the transaction region still covers the table.
  auto* opened = dynamic_cast<TDataTable*>(table);
  TDataTableLocks* entry = opened != nullptr ? opened->GetLockEntry() : nullptr;
  const bool marked = entry != nullptr && (entry->GetLockState() & TDataTableLocks::lsChange) != 0;
  if (marked) entry->MarkChangeLock(false);
  try {
    CloseTable(table, false, false, false);
  } catch (...) {
    if (marked) entry->MarkChangeLock(true);
    throw;
  }
  if (marked) entry->MarkChangeLock(true);
}

// ---- Backup information -------------------------------------------------------------------------

bool TDataDirectory::GetBackupInfo(const std::string& fileName, std::string& description, double& dateTime,
                                   TStrings& tableNames) {
  if (IsRemote()) {
    bool done = false;
    RemoteRequest(
        REQUEST_BACKUPINFO, [&](TMessageWriter& w) { w.WriteText(fileName); },
        [&](TMessageReader& r) {
          done = r.ReadBool();
          description = r.ReadText();
          dateTime = r.ReadF64();
          tableNames.Clear();
          const uint32_t count = r.ReadU32();
          for (uint32_t i = 0; i < count; ++i) tableNames.Add(r.ReadText());
        });
    return done;
  }
  try {
    TEngineFile file(GetEngine());
    file.FileName = fileName;
    file.Exclusive = true;
    file.ReadOnly = true;
    file.OpenFile();
    const TBackupHeader header = ReadBackupHeader(file, *GetEngine(), GetDatabaseName());
    description = header.Description;
    dateTime = header.DateTime;
    tableNames.Clear();
    for (const std::string& t : header.Tables) tableNames.Add(t);
    return true;
  } catch (const std::exception&) {
    return false;  // a missing, unreadable or foreign file: no information, no exception
  }
}

// ---- Restore ----------------------------------------------------------------------------------

bool TDataDirectory::Restore(const std::string& fileName, const TStrings& tableNames, bool flagA, bool flagB) {
  if (IsRemote()) {
    bool done = false;
    RemoteRequest(
        REQUEST_RESTORE,
        [&](TMessageWriter& w) {
          w.WriteText(fileName);
          WriteNames(w, tableNames);
          w.WriteBool(flagA);
          w.WriteBool(flagB);
        },
        [&](TMessageReader& r) { done = r.ReadBool(); });
    return done;
  }
  if (ReadOnly) RaiseTableError(VARURU_OSEACCES, {});
  return LoggedUnderTransactionLock(*this, "Restore", [&] {
    TEngineFile file(GetEngine());
    file.FileName = fileName;
    file.Exclusive = true;
    file.ReadOnly = true;
    file.OpenFile();
    DoLog("Backup file " + fileName + " read");
    Locks->AllTablesWriteLock();
    try {
      const TBackupHeader header = ReadBackupHeader(file, *GetEngine(), GetDatabaseName());
      std::vector<std::string> wanted;
      for (int i = 0; i < tableNames.Count(); ++i) wanted.push_back(TableNameOf(tableNames[i]));
      for (const std::string& t : header.Tables) RestoreSection(file, t, wanted);
    } catch (...) {
      ReleaseAfterFailure([&] { Locks->AllTablesWriteUnlock(); });
      throw;
    }
    Locks->AllTablesWriteUnlock();
  });
}

void TDataDirectory::RestoreSection(TEngineFile& file, const std::string& tableName,
                                    const std::vector<std::string>& wanted) {
  const TDataEngine& e = *GetEngine();
  const std::string dataName = ReadShort(file);
  const uint32_t blobFields = ReadU32(file);
  uint64_t size = ReadU64(file);
  const std::string stored = RemoveFileExt(dataName, e.TableDataExtension);
  if (std::none_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return SameName(w, stored); })) {
    TEngineFile skipper(GetEngine());
    skipper.SkipCompressedImage(file, size);
    ReadShort(file);
    skipper.SkipCompressedImage(file, ReadU64(file));
    if (blobFields > 0) {
      ReadShort(file);
      skipper.SkipCompressedImage(file, ReadU64(file));
    }
    return;
  }

  DoLog("Starting restore of table " + tableName);
  if (!IsBareName(tableName)) RaiseTableError(VARURU_BADSIGNATURE, tableName);
  PrepareTableChange(tableName);
  // The images go to free names beside the table (no table's names), until all are whole.
  std::array<std::string, 3> restored;
  const uint16_t step = Session->GetProgressPercent();
  try {
    std::string storedName = dataName;
    const struct {
      const std::string* Ext;
      const char* Kind;
    } kinds[] = {{&e.TableDataExtension, " (data) "},
                 {&e.TableIndexExtension, " (indexes) "},
                 {&e.TableBlobExtension, " (BLOBs) "}};
    for (size_t k = 0; k < std::size(kinds); ++k) {
      const auto& kind = kinds[k];
      if (kind.Ext == &e.TableBlobExtension && blobFields == 0) break;
      if (kind.Ext != &e.TableDataExtension) {
        storedName = ReadShort(file);
        size = ReadU64(file);
      }
      // Only the section's own table file: never a path, never another table's or kind's file.
      if (!IsBareName(storedName) || !SameName(storedName, tableName + *kind.Ext)) {
        RaiseError(GetEngine(), VARURU_BADSIGNATURE, {}, {}, GetDatabaseName(), storedName);
      }
      const std::string final = Directory + tableName + *kind.Ext;
      TFolderFile target(*this, RestoringFileName(*this, final));
      target.CreateNew = true;
      target.CreateFile();
      restored[k] = target.FileName;
      DoLog("Restoring table " + tableName + kind.Kind + std::to_string(size) + " bytes");
      TFileProgress progress(*this, final);
      target.DecompressFromFile(file, size, progress.Event(), step);
      target.Flush();
    }
    // A journal a dead writer left belongs to the files about to be replaced.
    MakeTable(tableName, false, 0)->SettleJournal(false);
    PutRestoredFiles(restored, tableName);
  } catch (...) {
    for (const std::string& name : restored)
      if (!name.empty()) GetEngine()->DeleteFile(name, IsMemory());
    throw;
  }
  DoLog("Restore of table " + tableName + " completed");
}
