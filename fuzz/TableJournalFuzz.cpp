// Feeds arbitrary rollback journals (and commit records) to a small sound table on disk, then
// opens the table as a user would (the open settles the journal), reads every record with its
// BLOB through both indexes and verifies the table.
//
// Input: byte 0 holds the flags
//   bit 0     mend: the journal's device, inode and birth fields of each covered file are set
//             to the real file's, and its CRC-32s (header, then each entry as far as the entries
//             reach) recomputed, as are the commit record's id and CRC, so that the input gets
//             past the checks that refuse a foreign or torn journal;
//   bit 1     with a commit record: bytes 1-2 are a u16 count of the record's bytes that follow
//             (cut to what is there); it is written under the name of the journal's commit id;
//   bits 2-3  how the table is opened: 0 shared, 1 exclusive, 2 read-only, 3 shared with a
//             change after the read (a record modified, one appended);
// and the rest is the journal, written as "J.dat-jnl" beside the table.
// Engine errors are the expected outcome of damage; anything else (a crash, a sanitizer report,
// another exception, a hang, a file made in the folder that is neither the table's nor the
// input's) is a finding. The table files are put back in place before each run (their device
// and inode stay), everything else in the folder goes.
//
// With VARURU_JOURNAL_FUZZ_SEEDS=<folder> in the environment the target first writes seeds
// there: journals captured from real changes of the same table (copied at each write, the last
// copy holding the whole change), one with the commit record of a transaction over two tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/TableJournal.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/LockFile.h"
#include "fuzz/MemoryTable.h"
#include "fuzz/ScratchFolder.h"
#include "platform/os/File.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* TableName = "J";
const char* const Extensions[3] = {".dat", ".idx", ".blb"};
constexpr int RecordCount = 5;

enum : uint8_t { fMend = 1, fRecord = 2 };

// Offsets in the journal's header and the commit record (engine/core/TableJournal.h).
constexpr size_t CommitIdOffset = 24;      // both
constexpr size_t FilesOffset = 32;         // the three files' 40-byte entries
constexpr size_t FileEntrySize = 40;
constexpr size_t HeaderCrcOffset = 152;
enum TOpenMode : uint8_t { omShared, omExclusive, omReadOnly, omChange };

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A session of its own on folder, with lock waits short enough that a refused lock costs little.
struct TDatabase {
  explicit TDatabase(TDataEngine& engine, const std::string& folder, const std::string& privateFolder)
      : Session(&engine) {
    Session.SetPrivateDir(privateFolder);
    Session.SetLockRetryCount(1);
    Session.SetLockWaitTime(1);
    Db = Session.OpenDataDirectory("Fuzz", folder);
    Db->GetLocks()->LockFileRetryCount = 5;
    Db->GetLocks()->LockFileWaitTime = 1;
  }
  TDataSession Session;
  TDataDirectory* Db = nullptr;  // owned by the session
};

std::string Notes(int i) {
  const std::string filler(static_cast<size_t>(40 + 30 * i), static_cast<char>('a' + i % 26));
  return "notes of record " + std::to_string(i) + filler;
}

// Code (8 characters) and Notes of the record in c's record buffer.
void FillRecord(TDataCursor& c, std::vector<uint8_t>& record, const std::string& code, const std::string& notes) {
  std::vector<uint8_t> value(16, 0);
  std::copy(code.begin(), code.end(), value.begin());
  c.SetFieldValue(2, record.data(), value.data());
  int32_t size = 0;
  c.OpenBlob(3, record.data(), false, size, false, false, 2);
  c.TruncateBlob(3, record.data(), false, 0);
  c.PutBlob(3, record.data(), false, 0, static_cast<int32_t>(notes.size()),
            reinterpret_cast<const uint8_t*>(notes.data()));
}

// ID AUTOINC, Code VARCHAR(8) (unique index ByCode), Notes MEMO; a few records.
void MakeTable(TDataDirectory* db, const std::string& name) {
  TDataCursor c(db);
  c.SetTableName(name);
  c.SetExclusive(true);
  c.CreateTable(fuzzsupport::CodedNotesTable(false), nullptr, true);
  c.OpenCursor();
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  for (int i = 0; i < RecordCount; ++i) {
    c.InitRecord(record.data());
    FillRecord(c, record, "K" + std::to_string(i), Notes(i));
    c.AppendRecord(record.data());
  }
  c.CloseCursor();
}

// A change after the read: the first record by ByCode modified, one record appended, their
// codes ending in mark.
void ChangeTable(TDataCursor& c, const std::string& mark = "") {
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  c.SetIndexName("ByCode");
  c.SetToBegin();
  if (c.GetNextRecord(record.data()) == 0 && c.GetCurrentRecord(record.data(), true) == 0) {
    FillRecord(c, record, "M" + mark, std::string(300, 'm'));
    c.ModifyRecord(record.data());
  }
  c.InitRecord(record.data());
  FillRecord(c, record, "N" + mark, "appended");
  c.AppendRecord(record.data());
}

// Every record by index, with its BLOB read whole.
void ReadTable(TDataCursor& c, const char* index) {
  c.SetIndexName(index);
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  std::vector<uint8_t> bytes;
  c.SetToBegin();
  for (int guard = 0; guard < 100 && c.GetNextRecord(record.data()) == 0; ++guard) {
    int32_t size = 0;
    c.OpenBlob(3, record.data(), false, size, false, false, 0);
    if (size > 0 && size < (1 << 20)) {
      bytes.resize(static_cast<size_t>(size));
      int32_t read = 0;
      c.GetBlob(3, record.data(), false, read, size, bytes.data(), 0);
    }
    c.FreeBlob(3, record.data(), false, false);
  }
}

struct TFixture {
  std::string Root;     // with a trailing '/'
  std::string Folder;   // the table's folder
  std::string Private;  // the session's private folder
  std::string Files[3];
  std::string Pristine[3];          // the sound table's files
  std::set<std::string> Baseline;   // what a run without a journal leaves in the folder
};

TDataEngine& Engine() {
  static TDataEngine* engine = [] {
    RegisterTablesLayer();
    auto* e = new TDataEngine;
    e->TableReadLockRetryCount = e->TableWriteLockRetryCount = e->TableTransLockRetryCount = 2;
    e->TableReadLockWaitTime = e->TableWriteLockWaitTime = e->TableTransLockWaitTime = 1;
    e->StartEngine();
    return e;
  }();
  return *engine;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

// The table files back as they were made, in place; everything else in the folder goes.
void Reset(const TFixture& f) {
  std::error_code ec;
  for (const std::string& name : Names(f.Folder)) {
    bool table = false;
    for (size_t k = 0; k < 3; ++k) table = table || f.Folder + name == f.Files[k];
    if (!table) fs::remove_all(f.Folder + name, ec);
  }
  for (size_t k = 0; k < 3; ++k) {
    fs::permissions(f.Files[k], fs::perms::owner_read | fs::perms::owner_write, ec);
    WriteFile(f.Files[k], f.Pristine[k]);
  }
}

void Settle(const TFixture& f, TOpenMode mode);

const TFixture& Fixture() {
  static const TFixture* fixture = [] {
    auto* f = new TFixture;
    f->Root = fuzzsupport::ScratchFolder("varuru_journal_fuzz_");
    f->Folder = f->Root + "db/";
    f->Private = f->Root + "private/";
    fs::create_directories(f->Folder);
    fs::create_directories(f->Private);
    {
      TDatabase d(Engine(), f->Folder, f->Private);
      MakeTable(d.Db, TableName);
    }
    for (size_t k = 0; k < 3; ++k) {
      f->Files[k] = f->Folder + TableName + Extensions[k];
      f->Pristine[k] = ReadFile(f->Files[k]);
    }
    Settle(*f, omShared);
    f->Baseline = Names(f->Folder);
    Reset(*f);
    return f;
  }();
  return *fixture;
}

std::string JournalName() { return std::string(TableName) + Extensions[0] + JournalSuffix; }

// The input's journal with the real files' identities and every CRC-32 made right.
void Mend(const TFixture& f, std::string& journal) {
  auto* b = reinterpret_cast<uint8_t*>(journal.data());
  if (journal.size() < JournalHeaderSize) return;
  for (size_t k = 0; k < 3; ++k) {
    uint8_t* e = b + FilesOffset + FileEntrySize * k;
    os::FileIdentity id;
    if (e[0] == 0 || !os::GetExactFileIdentity(f.Files[k], id)) continue;
    PutU64(e + 8, id.device);
    PutU64(e + 16, id.inode);
    PutU64(e + 24, id.birth);
  }
  const uint32_t seed = JournalCrc32(0, b, HeaderCrcOffset);
  PutU32(b + HeaderCrcOffset, seed);
  for (size_t at = JournalHeaderSize; journal.size() - at >= JournalEntryHeaderSize + 4;) {
    const uint64_t n = GetU32(b + at + 4);
    if (n > journal.size() - at - JournalEntryHeaderSize - 4) break;
    PutU32(b + at + JournalEntryHeaderSize + n, JournalCrc32(seed, b + at, JournalEntryHeaderSize + n));
    at += JournalEntryHeaderSize + n + 4;
  }
}

void MendRecord(std::string& record, uint64_t id) {
  auto* b = reinterpret_cast<uint8_t*>(record.data());
  if (record.size() >= CommitIdOffset + 8) PutU64(b + CommitIdOffset, id);
  if (record.size() >= 4) PutU32(b + record.size() - 4, JournalCrc32(0, b, record.size() - 4));
}

// The table opened in mode (the open settles the journal), read through both indexes, changed
// (omChange), then verified. Engine errors are expected; any other exception escapes.
void Settle(const TFixture& f, TOpenMode mode) {
  TDatabase d(Engine(), f.Folder, f.Private);
  try {
    TDataCursor c(d.Db);
    c.SetTableName(TableName);
    c.SetExclusive(mode == omExclusive);
    c.SetReadOnly(mode == omReadOnly);
    c.OpenCursor();
    ReadTable(c, "");
    ReadTable(c, "ByCode");
    if (mode == omChange) ChangeTable(c);
    c.CloseCursor();
  } catch (const EVARURUEngineError&) {
  }
  try {
    TDataCursor c(d.Db);
    c.SetTableName(TableName);
    c.SetExclusive(true);
    c.RepairTable(true, false, false, false, false);
  } catch (const EVARURUEngineError&) {
  }
}

// ---- Seeds ------------------------------------------------------------------------------------

// The journal and commit records of the folder as they stood at the write that found the
// journal longest: the last copy before the journal goes holds the whole change.
struct TCapture {
  std::string Folder;
  std::string Journal;
  std::map<std::string, std::string> Records;  // name, bytes
};

uint32_t CaptureAtWrite(void* context, uint64_t, size_t, int64_t) {
  auto* c = static_cast<TCapture*>(context);
  const std::string journal = ReadFile(c->Folder + JournalName());
  if (journal.size() <= c->Journal.size()) return 0;
  c->Journal = journal;
  c->Records.clear();
  for (const std::string& name : Names(c->Folder))
    if (name.size() > 8 && name.compare(name.size() - 8, 8, CommitRecordExtension) == 0)
      c->Records[name] = ReadFile(c->Folder + name);
  return 0;
}

void WriteSeed(const std::string& folder, const std::string& name, uint8_t flags, const std::string& journal,
               const std::string& record = {}) {
  std::string seed(1, static_cast<char>(flags));
  if (flags & fRecord) {
    seed.push_back(static_cast<char>(record.size() & 0xFF));
    seed.push_back(static_cast<char>(record.size() >> 8));
    seed += record;
  }
  WriteFile(folder + name, seed + journal);
}

void WriteSeeds(const std::string& out) {
  fs::create_directories(out);
  const std::string root = fuzzsupport::ScratchFolder("varuru_journal_fuzz_") + "seeds/";
  TCapture capture;
  capture.Folder = root + "db/";
  fs::create_directories(capture.Folder);
  fs::create_directories(root + "private/");
  TDatabase d(Engine(), capture.Folder, root + "private/");
  MakeTable(d.Db, TableName);
  MakeTable(d.Db, "K");
  auto change = [&](const std::function<void()>& body) {
    capture.Journal.clear();
    capture.Records.clear();
    os::SetWriteFaultHook(CaptureAtWrite, &capture);
    body();
    os::SetWriteFaultHook(nullptr, nullptr);
  };
  TDataCursor c(d.Db);
  c.SetTableName(TableName);
  c.OpenCursor();
  change([&] { ChangeTable(c, "1"); });
  WriteSeed(out, "change", fMend | (omShared << 2), capture.Journal);
  WriteSeed(out, "change_raw", omExclusive << 2, capture.Journal);
  change([&] {
    std::vector<uint8_t> record(c.GetRecordSize(), 0);
    c.SetIndexName("");
    c.SetToBegin();
    for (int i = 0; i < 3 && c.GetNextRecord(record.data()) == 0; ++i) c.DeleteRecord(record.data());
  });
  WriteSeed(out, "delete", fMend | (omChange << 2), capture.Journal);
  // A transaction over two tables: the commit record names both journals.
  TDataCursor k(d.Db);
  k.SetTableName("K");
  k.OpenCursor();
  change([&] {
    d.Db->StartTransaction();
    ChangeTable(c, "2");
    ChangeTable(k, "2");
    d.Db->CommitTransaction(false, true);
  });
  const std::string record = capture.Records.empty() ? std::string() : capture.Records.begin()->second;
  WriteSeed(out, "commit", fMend | fRecord | (omShared << 2), capture.Journal, record);
  WriteSeed(out, "commit_exclusive", fMend | fRecord | (omExclusive << 2), capture.Journal, record);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* out = std::getenv("VARURU_JOURNAL_FUZZ_SEEDS")) {
    std::string folder = out;
    if (folder.empty() || folder.back() != '/') folder += '/';
    WriteSeeds(folder);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const TFixture& f = Fixture();
  const uint8_t flags = data[0];
  size_t at = 1;
  std::string record;
  if (flags & fRecord) {
    if (size < 3) return 0;
    const size_t n = std::min<size_t>(GetU16(data + 1), size - 3);
    record.assign(reinterpret_cast<const char*>(data + 3), n);
    at = 3 + n;
  }
  std::string journal(reinterpret_cast<const char*>(data + at), size - at);
  const uint64_t commit = journal.size() >= CommitIdOffset + 8
                              ? GetU64(reinterpret_cast<const uint8_t*>(journal.data()) + CommitIdOffset)
                              : 0;
  if (flags & fMend) {
    Mend(f, journal);
    MendRecord(record, commit);
  }
  const std::string journalPath = f.Folder + JournalName();
  const std::string recordName = CommitRecordPath("", commit);
  WriteFile(journalPath, journal);
  if (flags & fRecord) WriteFile(f.Folder + recordName, record);

  Settle(f, static_cast<TOpenMode>((flags >> 2) & 3));

  // Nothing but the table's files, the input's and what a run without a journal leaves.
  for (const std::string& name : Names(f.Folder))
    if (f.Baseline.count(name) == 0 && name != JournalName() && name != recordName) __builtin_trap();
  Reset(f);
  return 0;
}
