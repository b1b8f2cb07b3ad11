// The configuration file: its body written and read field by field on a bounded buffer, and
// the load and save of TConfiguration (ServerConfigFile.h has the layout and the rules of
// replacing the file).
#include "server/ServerConfigFile.h"

#include <cstdio>
#include <mutex>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineFile.h"
#include "engine/core/StringRoutines.h"
#include "platform/classlib/DateTime.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Path.h"
#include "server/ServerConfig.h"

namespace {

// Both directions depend on this limit: PutString cuts at it and TBodyReader::String rejects
// anything longer. Lowering it could make files that were saved earlier fail to load.
constexpr size_t MaxStringLength = 255;
constexpr int64_t FirstCompressedVersion = 40000;
constexpr int64_t LastVersionWithoutProcedures = 40400;
// Renaming aside tries this many suffixes before it gives up.
constexpr int MaxAsideAttempts = 1000;

// Reads of the body; each read past the end, and each string above 255 bytes, raises.
class TBodyReader {
 public:
  TBodyReader(const uint8_t* data, size_t size, bool scrambled) : Reader(data, size), Scrambled(scrambled) {}

  // The read runs first, as the argument, and Checked then looks at the reader's state. A value
  // taken past the end is therefore never handed out; the exception replaces it.
  uint8_t U8() { return Checked(Reader.U8()); }
  uint16_t U16() { return Checked(Reader.U16()); }
  uint32_t U32() { return Checked(Reader.U32()); }
  double F64() { return Checked(Reader.F64()); }
  void Bytes(uint8_t* out, size_t n) {
    if (!Reader.Bytes(out, n)) Corrupt("the body ends early");
  }
  std::string String() {
    uint32_t length = U32();
    // The length is tested before the string is allocated, so a damaged length field cannot ask
    // for up to 4 GB. It also keeps the cast to uint16_t below lossless.
    if (length > MaxStringLength) Corrupt("a string is longer than 255 bytes");
    std::string text(length, '\0');
    Bytes(reinterpret_cast<uint8_t*>(text.data()), length);
    // Only the bytes of the text are scrambled in the oldest layout. The length in front of them
    // is read as it stands.
    if (Scrambled && length > 0) {
      XorScramble(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint16_t>(length), OldLayoutSeedA,
                  OldLayoutSeedB);
    }
    return text;
  }

  // Static, so that ReadImage and LoadConfiguration can raise the same exception for faults found
  // outside a body read.
  [[noreturn]] static void Corrupt(const std::string& what) { throw EConfigFileCorrupt("Configuration file: " + what); }

 private:
  template <class T>
  T Checked(T value) {
    if (!Reader.Ok()) Corrupt("the body ends early");
    return value;
  }

  TByteReader Reader;  // bounded by the body's end
  bool Scrambled;      // strings of the oldest layout
};

// A string is a 32-bit length followed by its bytes, without a terminator: "ab" takes 4 + 2 = 6
// bytes. A text of 300 bytes is written with length 255 and its first 255 bytes, because String
// would refuse the whole file over a longer one.
void PutString(TByteWriter& out, const std::string& text) {
  size_t length = std::min(text.size(), MaxStringLength);
  out.U32(static_cast<uint32_t>(length));
  out.Bytes(text.data(), length);
}

// Works for any owner type with a Users list, here databases and procedures. Each entry is the
// pattern, then a 32-bit mask, the order ReadRights expects.
template <class T>
void PutRights(TByteWriter& out, const TConfigList<T>& owners, int index) {
  const TConfigList<TConfigRightsEntry>& users = owners.Item(index).Users;
  out.U32(static_cast<uint32_t>(users.Count()));
  for (int j = 0; j < users.Count(); ++j) {
    PutString(out, users.Name(j));
    out.U32(users.Item(j).RightsMask);
  }
}

void ReadRights(TBodyReader& in, TConfigList<TConfigRightsEntry>& users, bool byteRights) {
  // The count needs no limit of its own. Every entry consumes at least five bytes, so a count that
  // is too high runs into the end of the body and raises.
  uint32_t count = in.U32();
  for (uint32_t j = 0; j < count; ++j) {
    std::string pattern = in.String();
    auto entry = std::make_unique<TConfigRightsEntry>();
    // The oldest layout stores the mask in one byte, so only rights bits 0 to 7 can come from such
    // a file; later layouts use four bytes.
    entry->RightsMask = byteRights ? in.U8() : in.U32();
    // Add ignores a pattern already held, letter case disregarded, so the first of two equal
    // entries keeps its rights.
    users.Add(pattern, std::move(entry));
  }
}

// Appends to what the list already holds, so the caller has to pass an empty list to get exactly
// the file's contents.
void ReadStrings(TBodyReader& in, std::vector<std::string>& list) {
  uint32_t count = in.U32();
  for (uint32_t i = 0; i < count; ++i) list.push_back(in.String());
}

// Keeps the final delimiter: "/data/dbsrvr.scf" gives "/data/", and a bare "dbsrvr.scf" gives an
// empty string.
std::string DirectoryOf(const std::string& path) { return path.substr(0, os::FileNameStart(path)); }

// The engine-file steps of replacing the configuration file, on one name's directory.
class TFileSteps {
 public:
  TFileSteps(TDataEngine* engine, const std::string& anyName)
      : Engine(engine), Directory(DirectoryOf(anyName)), InMemory(IsMemoryPath(Directory)) {}

  bool Exists(const std::string& name) {
    TEngineFile file(Engine);
    Name(file, name);
    return file.FileExists();
  }
  void Delete(const std::string& name) {
    TEngineFile file(Engine);
    Name(file, name);
    file.DeleteFile();
  }
  void Rename(const std::string& from, const std::string& to) {
    TEngineFile file(Engine);
    Name(file, from);
    file.RenameFile(to);
  }
  // to is replaced by from: from is complete and on the device before to goes.
  void Replace(const std::string& from, const std::string& to) {
    // Rename does not replace an existing file, so the old one has to go first. Between the two
    // steps no file has the name to; for the configuration file, LoadConfiguration closes that gap
    // by renaming the pending file.
    if (Exists(to)) Delete(to);
    Rename(from, to);
    SyncDirectory();
  }
  // An empty file of this name that only its owner may read, open for writing.
  void CreatePrivate(TEngineFile& file) {
    file.CreateFile();
    // Access is narrowed while the file is still empty, before any configuration data is in it. If
    // that fails the save is abandoned rather than continued with a readable file. In-memory files
    // have no access rights to set.
    if (!InMemory && !os::SetOwnerOnlyAccess(file.FileName)) file.RaiseFileError(VARURU_WRITEERR);
  }
  void SyncDirectory() {
    // Flushing a file does not cover its directory entry, so the delete and rename are made
    // durable separately. An empty Directory means the current folder, which needs the explicit
    // name ".".
    if (!InMemory) os::SyncDirectory(Directory.empty() ? std::string(".") : Directory);
  }
  // Every TEngineFile here goes through this, so that name and InMemory are set together; with the
  // flag missing, a file would be looked for in the wrong place.
  void Name(TEngineFile& file, const std::string& name) {
    file.FileName = name;
    file.InMemory = InMemory;
  }

  TDataEngine* Engine;
  // Must stay declared before InMemory: members are initialised in declaration order, and the
  // constructor works out InMemory from Directory.
  std::string Directory;  // with its final '/', or empty for the current folder
  bool InMemory;          // the files live in the engine's in-memory registry
};

}  // namespace

// Both limits are tested from below: 39999 is Plain, 40000 to 40400 are WithoutProcedures, and
// 40401 upwards, the 40500 written now included, is Current. A version newer than ConfigVersion is
// also read as Current.
TConfigurationFile::TLayout TConfigurationFile::LayoutOf(int64_t version) {
  if (version < FirstCompressedVersion) return TLayout::Plain;
  if (version <= LastVersionWithoutProcedures) return TLayout::WithoutProcedures;
  return TLayout::Current;
}

// Fields carry no tags, so their order and widths are the format. A change here needs the same
// change in ReadBody, and a new version with its own layout if older files are to stay readable.
// Takes no lock itself; SaveConfiguration holds the section.
std::vector<uint8_t> TConfigurationFile::WriteBody(const TConfiguration& config) {
  std::vector<uint8_t> body;
  TByteWriter out(body);
  const TConfigSettings& settings = config.Settings;
  for (const std::vector<std::string>* list : {&settings.AllowedAddresses, &settings.BlockedAddresses}) {
    out.U32(static_cast<uint32_t>(list->size()));
    for (const std::string& pattern : *list) PutString(out, pattern);
  }
  out.U8(settings.LoginsDisabled ? 1 : 0);
  out.U16(settings.MaxConnections);
  out.U16(settings.ConnectionTimeout);
  out.U16(settings.DeadSessionInterval);
  out.U16(settings.DeadSessionExpiry);
  out.U16(settings.MaxDeadSessions);
  PutString(out, settings.TempDirectory);

  out.U32(static_cast<uint32_t>(config.Users.Count()));
  for (int i = 0; i < config.Users.Count(); ++i) {
    const TConfigUser& user = config.Users.Item(i);
    PutString(out, config.Users.Name(i));
    PutString(out, user.FullName);
    PutString(out, user.Password);
    PutString(out, user.Description);
    out.U8(user.Admin ? 1 : 0);
  }
  out.U32(static_cast<uint32_t>(config.Databases.Count()));
  for (int i = 0; i < config.Databases.Count(); ++i) {
    PutString(out, config.Databases.Name(i));
    PutString(out, config.Databases.Item(i).Directory);
    PutRights(out, config.Databases, i);
  }
  out.U32(static_cast<uint32_t>(config.Procedures.Count()));
  for (int i = 0; i < config.Procedures.Count(); ++i) {
    PutString(out, config.Procedures.Name(i));
    PutRights(out, config.Procedures, i);
  }
  out.U32(static_cast<uint32_t>(config.Events.Count()));
  for (int i = 0; i < config.Events.Count(); ++i) {
    const TConfigEvent& event = config.Events.Item(i);
    const TConfigEventSchedule& s = event.Schedule;
    PutString(out, config.Events.Name(i));
    PutString(out, s.Description);
    out.U8(s.RunKind);
    out.F64(s.StartDate);
    out.F64(s.EndDate);
    out.F64(s.StartTime);
    out.F64(s.EndTime);
    out.U16(s.Interval);
    // Fills the two bytes that ReadBody skips before the day flags, making nine bytes for seven
    // flags. Without them every later field would be read two bytes out of place.
    out.Bytes(s.Days.data(), 2);
    out.Bytes(s.Days.data(), s.Days.size());
    out.U8(s.DaySelector);
    out.U8(s.Weekday);
    out.Bytes(s.Months.data(), s.Months.size());
    out.F64(event.LastRun);
  }
  return body;
}

// Fills config as it goes and clears nothing first, so the lists should be empty on entry. A raise
// part way leaves the fields read so far in place.
void TConfigurationFile::ReadBody(TConfiguration& config, const uint8_t* data, size_t size, TLayout layout) {
  TBodyReader in(data, size, layout == TLayout::Plain);
  TConfigSettings& settings = config.Settings;
  ReadStrings(in, settings.AllowedAddresses);
  ReadStrings(in, settings.BlockedAddresses);
  settings.LoginsDisabled = in.U8() != 0;
  settings.MaxConnections = in.U16();
  settings.ConnectionTimeout = in.U16();
  settings.DeadSessionInterval = in.U16();
  settings.DeadSessionExpiry = in.U16();
  settings.MaxDeadSessions = in.U16();
  settings.TempDirectory = os::NormalizePath(in.String());

  uint32_t count = in.U32();
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = in.String();
    auto user = std::make_unique<TConfigUser>();
    user->FullName = in.String();
    user->Password = in.String();
    user->Description = in.String();
    user->Admin = in.U8() != 0;
    config.Users.Add(name, std::move(user));
  }
  count = in.U32();
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = in.String();
    auto database = std::make_unique<TConfigDatabase>();
    database->Directory = os::NormalizePath(in.String());
    ReadRights(in, database->Users, layout == TLayout::Plain);
    config.Databases.Add(name, std::move(database));
  }
  // The oldest layout ends after the databases; reading on for procedures or events would run past
  // the body and reject a valid file.
  if (layout == TLayout::Plain) return;
  // In the middle layout the event count follows the databases directly, so the procedure block
  // has to be skipped, not read as empty.
  if (layout == TLayout::Current) {
    count = in.U32();
    for (uint32_t i = 0; i < count; ++i) {
      std::string name = in.String();
      auto procedure = std::make_unique<TConfigProcedure>();
      ReadRights(in, procedure->Users, false);
      config.Procedures.Add(name, std::move(procedure));
    }
  }
  count = in.U32();
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = in.String();
    auto event = std::make_unique<TConfigEvent>();
    TConfigEventSchedule& s = event->Schedule;
    s.Description = in.String();
    s.RunKind = in.U8();
    s.StartDate = in.F64();
    s.EndDate = in.F64();
    s.StartTime = in.F64();
    s.EndTime = in.F64();
    s.Interval = in.U16();
    in.U16();  // the first two day flags again; the seven below are the ones read
    in.Bytes(s.Days.data(), s.Days.size());
    s.DaySelector = in.U8();
    s.Weekday = in.U8();
    in.Bytes(s.Months.data(), s.Months.size());
    event->LastRun = in.F64();
    config.Events.Add(name, std::move(event));
  }
}

std::vector<uint8_t> TConfigurationFile::WriteImage(TConfiguration& config) {
  std::vector<uint8_t> body = WriteBody(config);
  // Compression comes before encryption, since encrypted bytes hardly compress. ReadImage undoes
  // the two in reverse order.
  std::vector<uint8_t> packed = config.Engine->CompressBuffer(body.data(), body.size(), 9);
  config.Engine->EncryptBuffer(config.Crypto, packed.data(), packed.size());
  std::vector<uint8_t> image;
  TByteWriter out(image);
  // The version stays outside the encrypted part because the reader needs it to decide whether to
  // decrypt at all. It is always the current one, so a file loaded in an older layout moves to the
  // current layout at its next save.
  out.I64(ConfigVersion);
  out.Bytes(packed.data(), packed.size());
  return image;
}

void TConfigurationFile::ReadImage(TConfiguration& config, const uint8_t* data, size_t size) {
  TByteReader head(data, size);
  int64_t version = head.I64();
  if (!head.Ok()) TBodyReader::Corrupt("no version");
  TLayout layout = LayoutOf(version);
  if (layout == TLayout::Plain) {
    ReadBody(config, head.Position(), head.Remaining(), layout);
    return;
  }
  // Decryption works in place and data is const, so it gets its own copy.
  std::vector<uint8_t> packed(head.Position(), head.Position() + head.Remaining());
  config.Engine->DecryptBuffer(config.Crypto, packed.data(), packed.size());
  // The size limit is passed on because a small packed file could otherwise expand to a very large
  // body.
  std::vector<uint8_t> body = config.Engine->DecompressBuffer(packed.data(), packed.size(), MaxConfigBodySize);
  ReadBody(config, body.data(), body.size(), layout);
}

void TConfiguration::LoadConfiguration() {
  std::lock_guard<os::CriticalSection> lock(Section);
  TFileSteps steps(Engine, FileName);
  const std::string pending = FileName + ".tmp";
  // Stays true when the checks below raise, so the load still tries to open the file and a lasting
  // problem ends in the logged failure path instead of passing silently for a first start.
  bool present = true;
  try {
    if (!steps.Exists(FileName)) {
      // A save that stopped between removing the old file and renaming the new one.
      if (steps.Exists(pending)) {
        steps.Rename(pending, FileName);
        steps.SyncDirectory();
      } else {
        present = false;
      }
    } else if (steps.Exists(pending)) {
      steps.Delete(pending);  // a save cut short while its image was written: the old file holds
    }
  } catch (...) {
    // Left as it is; the next save writes over the pending image.
  }
  if (!present) {
    SetDefaultConfiguration();
    // Defaults used because no file exists do not count as a change, so no file is created until
    // an operation changes something.
    Modified = false;
    return;
  }
  try {
    TEngineFile file(Engine);
    steps.Name(file, FileName);
    file.ReadOnly = true;
    file.OpenFile();
    uint64_t size = file.GetSize();
    // Checked before the buffer is allocated and before the size is narrowed to 32 bits for Read.
    if (size > MaxConfigBodySize) TBodyReader::Corrupt("the file is too large");
    std::vector<uint8_t> image(static_cast<size_t>(size));
    file.Read(image.data(), static_cast<uint32_t>(image.size()));
    file.CloseFile();
    TConfigurationFile::ReadImage(*this, image.data(), image.size());
  } catch (...) {
    Log(ConfigLog::Error, ConfigLog::EventConfiguration,
        "Configuration file corrupted or invalid, server starting using default settings");
    // Any failure from opening to parsing ends here, and unwinding has already destroyed the file
    // object. Moving the file away preserves it for inspection, and the next save then finds no
    // current file, so it does not overwrite the existing backup with a bad copy.
    KeepFileAside();
    SetDefaultConfiguration();
  }
  Modified = false;
}

void TConfiguration::KeepFileAside() {
  TFileSteps steps(Engine, FileName);
  uint16_t year, month, day, hour, minute, second, msec;
  TDateTime now = Now();
  DecodeDate(now, year, month, day);
  DecodeTime(now, hour, minute, second, msec);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", unsigned{year}, unsigned{month}, unsigned{day},
                unsigned{hour}, unsigned{minute}, unsigned{second});
  // Rename never replaces, so the first name that takes is one no earlier file holds.
  for (int attempt = 0; attempt < MaxAsideAttempts; ++attempt) {
    // With stamp S the names tried are FileName.S.failed, then FileName.S-1.failed, up to
    // FileName.S-999.failed. The suffix matters when several failures fall within the same second.
    std::string aside = FileName + "." + stamp + (attempt == 0 ? std::string() : "-" + std::to_string(attempt)) +
                        ".failed";
    try {
      if (steps.Exists(aside)) continue;
      steps.Rename(FileName, aside);
      steps.SyncDirectory();
      Log(ConfigLog::Warning, ConfigLog::EventConfiguration, "Configuration file kept as " + aside);
      return;
    } catch (...) {
      // Once the original name is gone there is nothing left to rename; otherwise the next suffix
      // is tried.
      if (!steps.Exists(FileName)) return;
    }
  }
  Log(ConfigLog::Error, ConfigLog::EventConfiguration,
      "Configuration file could not be kept aside; it is replaced at the next save");
}

void TConfiguration::SaveConfiguration() {
  // Changing operations call this with the section already held, which works because the section
  // is recursive.
  std::lock_guard<os::CriticalSection> lock(Section);
  if (!Modified) return;
  TFileSteps steps(Engine, FileName);
  const std::string pending = FileName + ".tmp";
  const std::string backup = GetBackupFileName();
  const std::string pendingBackup = backup + ".tmp";
  try {
    // Everything that can fail without touching a file comes first.
    std::vector<uint8_t> image = TConfigurationFile::WriteImage(*this);
    // The backup is taken from the file about to be replaced, so it holds the previous saved
    // state. The first save has nothing to back up.
    if (steps.Exists(FileName)) {
      {
        TEngineFile made(Engine);
        steps.Name(made, pendingBackup);
        steps.CreatePrivate(made);
      }
      TEngineFile current(Engine);
      steps.Name(current, FileName);
      current.ReadOnly = true;
      current.OpenFile();
      current.CompressToNamedFile(pendingBackup, steps.InMemory, 0);
      current.CloseFile();
      // The compressed copy is reopened by name to flush it, because Replace deletes the older
      // backup and relies on the new one being on the device.
      TEngineFile written(Engine);
      steps.Name(written, pendingBackup);
      written.OpenFile();
      written.Flush();
      written.CloseFile();
      steps.Replace(pendingBackup, backup);
    }
    TEngineFile file(Engine);
    steps.Name(file, pending);
    steps.CreatePrivate(file);
    file.Write(image.data(), static_cast<uint32_t>(image.size()));
    // Must come before Replace: once the old file is deleted, this pending image is the only
    // current copy.
    file.Flush();
    file.CloseFile();
    steps.Replace(pending, FileName);
  } catch (...) {
    Log(ConfigLog::Error, ConfigLog::EventConfiguration, "Server could not save configuration file to disk");
    try {
      // The pending image is deleted only while the old file still exists. If the failure came
      // between the delete and the rename, the pending image is the sole copy, and the next load
      // renames it into place.
      if (steps.Exists(FileName) && steps.Exists(pending)) steps.Delete(pending);
    } catch (...) {
      // The pending image is dropped at the next load.
    }
  }
}
