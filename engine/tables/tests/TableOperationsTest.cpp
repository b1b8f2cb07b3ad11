// Whole-table operations: create, delete, rename, empty, optimize and copy, with the states
// each needs, the RecordIDs and record hashes that optimize and copy keep, and the files left
// behind.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "engine/core/BlobFile.h"
#include "engine/tables/LockFile.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

namespace {

using namespace cursortest;

bool FileThere(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Every file of a folder with its bytes; the lock file by name only (its contents follow the
// sessions that use the folder).
std::map<std::string, std::vector<char>> FolderImage(const std::string& folder) {
  std::map<std::string, std::vector<char>> image;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    std::vector<char>& bytes = image[name];
    if (name == LockFileName) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return image;
}

// A progress handler that keeps every percentage reported and, when told, stops the operation
// at one report by throwing TProgressStopped (which the engine passes through).
struct TProgressStopped {};
struct TStoppingProgress {
  std::vector<uint16_t> Seen;
  size_t StopAt = 0;  // the report, counted from 1, that throws; 0 for none
  void OnProgress(TDataCursor*, uint16_t percent) {
    Seen.push_back(percent);
    if (Seen.size() == StopAt) throw TProgressStopped{};
  }
  TCursorProgressEvent Event() { return TCursorProgressEvent::Of<&TStoppingProgress::OnProgress>(this); }
};

TTableCreateInfo Ops(bool blob = false) {
  TTableCreateInfo info;
  info.Fields = {Field("Code", dtInteger), Field("Name", dtString, 12)};
  if (blob) info.Fields.push_back(Field("Notes", dtBlob, 0, stMemo));
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("ByName", {2})};
  info.IndexPageSize = 1024;
  info.BlobBlockSize = 64;
  return info;
}

class TableOperationsTest : public CursorTest {
 protected:
  void Fill(TDataCursor& c, int count) {
    TRow row(c);
    for (int i = 0; i < count; ++i) {
      row.Clear();
      row.Int("Code", i).Str("Name", "n" + std::to_string((i * 7919) % 1000));
      c.AppendRecord(row.Data());
    }
  }
  // RecordID -> RecordHash of every record, read in physical order.
  std::map<uint32_t, TMD5Digest> Hashes(const std::string& name, TDataDirectory* d = nullptr) {
    auto c = std::make_unique<TDataCursor>(d ? d : db);
    c->SetTableName(name);
    c->SetPhysicalOrder(true);
    c->OpenCursor();
    std::map<uint32_t, TMD5Digest> hashes;
    TRow row(*c);
    while (c->GetNextRecord(row.Data()) == 0) {
      hashes[row.RecordID()] = TDataCursor::GetBufferRecordHash(row.Data());
      EXPECT_EQ(hashes[row.RecordID()], c->CalcRecordHash(row.Data())) << "the hash fits the data";
    }
    return hashes;
  }
};

TEST_F(TableOperationsTest, CreateNeedsAnExclusiveWritableCursorAndANewName) {
  Make("Ops", Ops(), false);
  TDataCursor c(db);
  c.SetTableName("Ops");
  EXPECT_EQ(Raised([&] { c.CreateTable(Ops()); }), VARURU_NEEDEXCLACCESS);
  c.SetExclusive(true);
  c.SetReadOnly(true);
  EXPECT_EQ(Raised([&] { c.CreateTable(Ops()); }), VARURU_OSEACCES);
  c.SetReadOnly(false);
  std::string message;
  EXPECT_EQ(Raised([&] { c.CreateTable(Ops()); }, &message), VARURU_TABLEEXISTS);
  EXPECT_NE(message.find("The table 'Ops' already exists"), std::string::npos);
  EXPECT_EQ(Raised([&] { c.CreateTable(Ops(true), nullptr, true); }), 0);
  EXPECT_FALSE(c.IsOpen());
  EXPECT_TRUE(FileThere(dir / "Ops.blb")) << "replaced by the new definition";
}

// A table whose index or BLOB file carries the read-only attribute can be neither dropped nor
// created over: refused before any of its files goes, its records all there.
TEST_F(TableOperationsTest, AReadOnlyFileKeepsTheTableFromDeleteAndOverwrite) {
  struct Case {
    const char* Ext;
    bool Overwrite;
  };
  for (const Case& k : {Case{".idx", false}, Case{".blb", false}, Case{".idx", true}, Case{".blb", true}}) {
    SCOPED_TRACE(std::string(k.Ext) + (k.Overwrite ? " create over" : " delete"));
    auto made = Make("Ops", Ops(true));
    Fill(*made, 3);
    made->CloseCursor();
    const std::string path = dir / (std::string("Ops") + k.Ext);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    TDataCursor c(db);
    c.SetTableName("Ops");
    c.SetExclusive(true);
    EXPECT_EQ(Raised([&] { k.Overwrite ? c.CreateTable(Ops(), nullptr, true) : c.DeleteTable(); }), VARURU_OSEACCES);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(FileThere(dir / "Ops.dat") && FileThere(dir / "Ops.idx") && FileThere(dir / "Ops.blb"));
    EXPECT_EQ(OpenCursor("Ops")->GetRecordCount(), 3);
    c.DeleteTable();
  }
}

// A file of the table held open elsewhere (a copy running over the folder, say) cannot go:
// the delete and the make over it are refused with 11013 before any file goes, and the
// table stays whole with its records.
TEST_F(TableOperationsTest, AFileHeldOpenElsewhereKeepsTheTableFromDeleteAndOverwrite) {
  auto made = Make("Ops", Ops(true));
  Fill(*made, 3);
  made->CloseCursor();
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    for (bool overwrite : {false, true}) {
      SCOPED_TRACE(std::string(ext) + (overwrite ? " create over" : " delete"));
      auto held = os::File::Open(dir / (std::string("Ops") + ext), os::FileAccess::Read, os::FileShare::ReadWrite);
      ASSERT_NE(held, nullptr);
      TDataCursor c(db);
      c.SetTableName("Ops");
      c.SetExclusive(true);
      std::string message;
      EXPECT_EQ(Raised([&] { overwrite ? c.CreateTable(Ops(), nullptr, true) : c.DeleteTable(); }, &message),
                VARURU_OSEACCES);
      EXPECT_NE(message.find(std::string("Access denied to table 'Ops") + ext + "'"), std::string::npos) << message;
      held.reset();
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"Ops.blb", "Ops.dat", "Ops.idx", "varuru.lck"}));
      EXPECT_EQ(OpenCursor("Ops")->GetRecordCount(), 3);
    }
  }
}

// A make over a table that fails at any write (a full disk) keeps the old table with its
// records: it is not deleted before the new one stands.
TEST_F(TableOperationsTest, ACreateOverATableThatFailsAtAnyWriteKeepsTheOldTable) {
  Fill(*Make("Ops", Ops(true)), 20);
  const auto before = Hashes("Ops");
  TWriteFault fault;
  for (uint32_t at = 1;; ++at) {
    SCOPED_TRACE("failing write " + std::to_string(at));
    TDataCursor c(db);
    c.SetTableName("Ops");
    c.SetExclusive(true);
    fault = {at, 0};
    os::SetWriteFaultHook(&TWriteFault::Hook, &fault);
    const uint16_t code = Raised([&] { c.CreateTable(Ops(), nullptr, true); });
    os::SetWriteFaultHook(nullptr, nullptr);
    if (fault.Writes < at) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(OpenCursor("Ops")->GetRecordCount(), 0) << "the new table stands";
      break;
    }
    EXPECT_EQ(code, VARURU_WRITEERR);
    EXPECT_TRUE(Hashes("Ops") == before) << "the old table with its records";
    ASSERT_LT(at, 200u);
  }
}

// A temporary table's files are made new-only: one made over a table still replaces it.
TEST_F(TableOperationsTest, ATemporaryTableMadeOverAnotherReplacesIt) {
  Fill(*Make("Ops", Ops(true)), 5);
  TDataCursor c(db);
  c.SetTableName("Ops");
  c.SetTemporary(true);
  c.SetExclusive(true);
  EXPECT_EQ(Raised([&] { c.CreateTable(Ops(), nullptr, true); }), 0);
  c.OpenCursor();
  EXPECT_EQ(c.GetRecordCount(), 0);
  c.CloseCursor();
  EXPECT_FALSE(FileThere(dir / "Ops.blb")) << "no old BLOB file stays behind";
}

TEST_F(TableOperationsTest, DeleteAndRenameNeedAClosedCursor) {
  auto c = Make("Ops", Ops());
  Fill(*c, 3);
  std::string message;
  EXPECT_EQ(Raised([&] { c->DeleteTable(); }, &message), VARURU_TABLEOPEN);
  EXPECT_NE(message.find("The table 'Ops' is already in use"), std::string::npos);
  EXPECT_EQ(Raised([&] { c->RenameTable("Other"); }), VARURU_TABLEOPEN);
  c->CloseCursor();
  Make("Taken", Ops(), false);
  EXPECT_NE(Raised([&] { c->RenameTable("Taken"); }), 0) << "a rename never overwrites";
  EXPECT_TRUE(db->TableExists("Ops"));
  c->RenameTable("Renamed");
  EXPECT_FALSE(db->TableExists("Ops"));
  c->SetTableName("Renamed");
  c->OpenCursor();
  EXPECT_EQ(c->GetRecordCount(), 3);
  c->CloseCursor();
  c->DeleteTable();
  EXPECT_FALSE(db->TableExists("Renamed"));
  EXPECT_EQ(Raised([&] { c->DeleteTable(); }), VARURU_OSENOENT);
}

// A table renamed to a name a cursor would keep otherwise (with the data extension, longer
// than 60 bytes, a double-byte character across the limit) opens under that name afterwards.
TEST_F(TableOperationsTest, ARenamedTableOpensUnderItsNewName) {
  const std::string so = "\x83\x5C";  // a double-byte character whose trail byte is a backslash
  const std::string names[] = {"Sales.dat", std::string(70, 'y'), std::string(59, 'z') + so + "zz"};
  std::string current = "Ops";
  Fill(*Make(current, Ops()), 3);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TDataCursor c(db);
    c.SetTableName(current);
    c.RenameTable(name);
    EXPECT_FALSE(db->TableExists(current));
    EXPECT_EQ(OpenCursor(name)->GetRecordCount(), 3);
    current = name;
  }
  EXPECT_TRUE(FileThere(dir / (std::string(59, 'z') + ".dat")));
}

TEST_F(TableOperationsTest, EmptyLeavesAnEmptyTableThatTakesNewRecords) {
  auto c = Make("Ops", Ops());
  Fill(*c, 50);
  EXPECT_EQ(Raised([&] { c->EmptyTable(); }), VARURU_NEEDEXCLACCESS);
  c->CloseCursor();
  c->SetExclusive(true);
  c->OpenCursor();
  c->EmptyTable();
  EXPECT_EQ(c->GetRecordCount(), 0);
  EXPECT_TRUE(c->IsBof() && c->IsEof());
  Fill(*c, 2);
  c->SetIndexName("ByName");
  EXPECT_EQ(c->GetRecordCount(), 2);
  EXPECT_EQ(c->GetLastPhysicalRecord(), 2u);
}

// An empty that fails at any write (of the journal or of any of the three files) leaves the
// table as it was: not a data file without records beside an index still full of keys.
TEST_F(TableOperationsTest, AnEmptyThatFailsAtAnyWriteLeavesTheTableAsItWas) {
  Fill(*Make("Ops", Ops(true)), 30);
  const auto before = Hashes("Ops");
  TWriteFault fault;
  for (uint32_t at = 1;; ++at) {
    SCOPED_TRACE("failing write " + std::to_string(at));
    auto c = OpenCursor("Ops", nullptr, true);
    fault = {at, 0};
    os::SetWriteFaultHook(&TWriteFault::Hook, &fault);
    const uint16_t code = Raised([&] { c->EmptyTable(); });
    os::SetWriteFaultHook(nullptr, nullptr);
    c.reset();
    TDataCursor verify(db);
    verify.SetTableName("Ops");
    verify.SetExclusive(true);
    EXPECT_TRUE(verify.RepairTable(true, false, false, false, false)) << "the files agree";
    if (fault.Writes < at) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(OpenCursor("Ops")->GetRecordCount(), 0);
      break;
    }
    EXPECT_EQ(code, VARURU_WRITEERR);
    EXPECT_TRUE(Hashes("Ops") == before) << "the old table with its records";
    ASSERT_LT(at, 200u);
  }
}

// Emptying cuts the files at once, which a rollback could not put back: inside a transaction
// the records go as deletes do, so that a rollback brings them back and a commit keeps the
// table empty, sound either way.
TEST_F(TableOperationsTest, EmptyInsideATransactionEndsWithIt) {
  // RecordID -> name of every record, in physical order.
  const auto rows = [&](const std::string& name) {
    TDataCursor c(db);
    c.SetTableName(name);
    c.SetPhysicalOrder(true);
    c.OpenCursor();
    std::map<uint32_t, std::string> got;
    TRow row(c);
    while (c.GetNextRecord(row.Data()) == 0) got[row.RecordID()] = row.GetStr("Name");
    EXPECT_EQ(static_cast<size_t>(c.GetRecordCount()), got.size());
    return got;
  };
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const std::string name = commit ? "Kept" : "Back";
    auto c = Make(name, Ops(true));
    Fill(*c, 40);
    TRow row(*c);
    c->SetToBegin();
    ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
    const std::vector<uint8_t> note = Pattern(300);
    int32_t size = 0;
    c->OpenBlob(3, row.Data(), false, size, false, false, 2);
    c->PutBlob(3, row.Data(), false, 0, static_cast<int32_t>(note.size()), note.data());
    c->ModifyRecord(row.Data());
    c->CloseCursor();
    const auto before = rows(name);
    c->SetExclusive(true);
    c->OpenCursor();
    c->SetIndexName("ByName");
    db->StartTransaction();
    Fill(*c, 1);
    c->EmptyTable();
    EXPECT_EQ(c->GetRecordCount(), 0);
    EXPECT_TRUE(c->IsBof() && c->IsEof());
    Fill(*c, 2);
    if (commit)
      db->CommitTransaction(false, true);
    else
      db->RollbackTransaction();
    c->CloseCursor();
    EXPECT_EQ(rows(name).size(), commit ? 2u : 40u);
    if (commit) continue;
    EXPECT_EQ(rows(name), before);
    c->OpenCursor();
    c->SetToBegin();
    ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
    std::vector<uint8_t> read(note.size());
    int32_t got = 0;
    c->OpenBlob(3, row.Data(), false, size, false, false, 1);
    c->GetBlob(3, row.Data(), false, got, static_cast<int32_t>(read.size()), read.data(), 0);
    EXPECT_EQ(read, note);
    c->FreeAllBlobs(true, false);
  }
}

TEST_F(TableOperationsTest, OptimizeKeepsRecordIDsAndHashesInTheIndexOrder) {
  ostest::ScratchDir work;
  session.SetPrivateDir(work.Path());
  auto c = Make("Ops", Ops());
  Fill(*c, 400);
  c->SetToBegin();
  TRow row(*c);
  for (int i = 0; i < 400; i += 3) {
    c->SetToRecordNumber(1);
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
    c->DeleteRecord(row.Data());
  }
  const auto before = Hashes("Ops");
  const uint32_t lastID = c->GetLastRecordID();
  c->CloseCursor();

  EXPECT_EQ(Raised([&] { c->OptimizeTable("ByName", false); }), VARURU_NEEDEXCLACCESS);
  c->SetExclusive(true);
  std::vector<uint16_t> progress;
  struct TListener {
    std::vector<uint16_t>* Seen;
    void OnProgress(TDataCursor*, uint16_t percent) { Seen->push_back(percent); }
  } listener{&progress};
  c->SetProgressEvent(TCursorProgressEvent::Of<&TListener::OnProgress>(&listener));
  c->OptimizeTable("ByName", false);
  EXPECT_FALSE(c->IsOpen());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_TRUE(FileThere(dir / "Ops.dbk"));
  EXPECT_TRUE(FileThere(dir / "Ops.ibk"));
  EXPECT_EQ(Hashes("Ops"), before);
  for (const auto& entry : std::filesystem::directory_iterator(work.Path())) {
    if (entry.path().filename() != "varuru.lck") ADD_FAILURE() << "left in the work folder: " << entry.path();
  }

  // The records now lie in ByName order, and the RecordIDs go on after the last one.
  c->SetExclusive(false);
  c->OpenCursor();
  EXPECT_EQ(c->GetLastRecordID(), lastID);
  c->SetIndexName("ByName");
  c->SetToBegin();
  uint32_t expected = 0;
  while (c->GetNextRecord(row.Data()) == 0) EXPECT_EQ(c->GetCurrentRecordID(), ++expected);
  EXPECT_EQ(expected, before.size());
  Fill(*c, 1);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(row.RecordID(), lastID + 1);
  c->CloseCursor();

  // Discarding the old files: no new backup is made, the earlier one stays as it was.
  std::filesystem::remove(dir / "Ops.dbk");
  c->SetExclusive(true);
  c->OptimizeTable("", true);
  EXPECT_FALSE(FileThere(dir / "Ops.dbk"));
  EXPECT_TRUE(FileThere(dir / "Ops.ibk"));
  EXPECT_EQ(Hashes("Ops").size(), before.size() + 1);
}

TEST_F(TableOperationsTest, AnOptimizeThatFailsOnTheWayLeavesTheTableAsItWas) {
  ostest::ScratchDir work;
  session.SetPrivateDir(work.Path());
  auto c = Make("Ops", Ops());
  Fill(*c, 50);
  c->CloseCursor();
  const auto before = Hashes("Ops");
  // The old files cannot take their backup names: a folder is in the way.
  std::filesystem::create_directory(dir / "Ops.dbk");
  c->SetExclusive(true);
  EXPECT_NE(Raised([&] { c->OptimizeTable("ByName", false); }), 0);
  EXPECT_FALSE(c->IsOpen());
  EXPECT_EQ(Hashes("Ops"), before);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.rfind("Ops.", 0) == 0 || name == "varuru.lck") << "left behind: " << name;
    ++files;
  }
  EXPECT_EQ(files, 4u);  // Ops.dat, Ops.idx, the folder Ops.dbk and the lock file
  for (const auto& entry : std::filesystem::directory_iterator(work.Path())) {
    if (entry.path().filename() != "varuru.lck") ADD_FAILURE() << "left in the work folder: " << entry.path();
  }
}

// A table file with the read-only attribute is not replaced: the optimize is refused before
// any file moves, and the table opens afterwards as it was (no swap left to end).
TEST_F(TableOperationsTest, AnOptimizeOverAReadOnlyFileLeavesTheTableAsItWas) {
  ostest::ScratchDir work;
  session.SetPrivateDir(work.Path());
  Fill(*Make("Ops", Ops(true)), 20);
  const auto before = Hashes("Ops");
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    for (bool discard : {true, false}) {
      SCOPED_TRACE(std::string(ext) + (discard ? " discarding" : " keeping") + " the old files");
      const std::string path = dir / (std::string("Ops") + ext);
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
      TDataCursor c(db);  // a cursor that opened a read-only table stays read-only
      c.SetTableName("Ops");
      c.SetExclusive(true);
      std::string message;
      EXPECT_EQ(Raised([&] { c.OptimizeTable("ByName", discard); }, &message), VARURU_OSEACCES);
      EXPECT_NE(message.find("Access denied to table '" + path + "'"), std::string::npos) << message;
      EXPECT_FALSE(c.IsOpen());
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      EXPECT_EQ(Hashes("Ops"), before);
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"Ops.blb", "Ops.dat", "Ops.idx", "varuru.lck"}));
    }
  }
}

TEST_F(TableOperationsTest, OptimizeInTheMemoryDatabase) {
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
  auto c = Make("Ops", Ops(), true, memory);
  Fill(*c, 60);
  const auto before = Hashes("Ops", memory);
  c->CloseCursor();
  c->SetExclusive(true);
  c->OptimizeTable("ByName", true);
  EXPECT_EQ(Hashes("Ops", memory), before);
  EXPECT_FALSE(FileThere(dir / "Ops.dat")) << "nothing on disk";
  c.reset();
  session.CloseDataDirectory(memory);
}

TEST_F(TableOperationsTest, OptimizeOfAnEmptyTableStillReportsTheEnd) {
  auto c = Make("Ops", Ops(), false);
  c->SetExclusive(true);
  std::vector<uint16_t> progress;
  struct TListener {
    std::vector<uint16_t>* Seen;
    void OnProgress(TDataCursor*, uint16_t percent) { Seen->push_back(percent); }
  } listener{&progress};
  c->SetProgressEvent(TCursorProgressEvent::Of<&TListener::OnProgress>(&listener));
  c->OptimizeTable("", true);
  EXPECT_EQ(progress, std::vector<uint16_t>{100});
  c->SetExclusive(false);
  c->OpenCursor();
  EXPECT_EQ(c->GetRecordCount(), 0);
}

TEST_F(TableOperationsTest, OptimizeCopiesBlobChains) {
  auto c = Make("Blobs", Ops(true), false);
  c->SetExclusive(true);
  c->OpenCursor();
  // A BLOB of 150 bytes in three blocks of the 46 a 64-byte block holds, written block by
  // block as the BLOB unit lays them down.
  std::string text;
  for (int i = 0; i < 150; ++i) text += static_cast<char>('a' + i % 26);
  TBlobFile& blobs = c->GetTable()->GetBlobFile();
  const uint32_t dataSize = blobs.GetBlockDataSize();
  uint32_t first = 0, prior = 0;
  for (size_t at = 0; at < text.size(); at += dataSize) {
    TBuffer* b = nullptr;
    blobs.GetBuffer(nullptr, 0, b, 0, false, blobs.GetBufferCount() + 1);
    auto* block = static_cast<TBlock*>(b);
    const uint32_t used = static_cast<uint32_t>(std::min<size_t>(dataSize, text.size() - at));
    block->WriteData(0, used, reinterpret_cast<const uint8_t*>(text.data() + at));
    block->SetBlobID(9);
    block->SetBlobSize(static_cast<uint32_t>(text.size()));
    block->SetPriorBlock(prior);
    if (prior != 0) {
      TBuffer* p = nullptr;
      blobs.GetBuffer(nullptr, 0, p, 0, false, prior);
      static_cast<TBlock*>(p)->SetNextBlock(block->BufferNo);
      blobs.ReleaseBuffer(p);
    } else {
      first = block->BufferNo;
    }
    prior = block->BufferNo;
    blobs.ReleaseBuffer(b);
  }
  TRow row(*c);
  row.Int("Code", 1).Str("Name", "with notes");
  uint8_t handle[ValueTextBufferSize] = {};
  PutU32(handle, first);
  c->SetFieldValue(3, row.Data(), handle);
  c->AppendRecord(row.Data());
  c->CloseCursor();

  c->OptimizeTable("", true);
  c->OpenCursor();
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  uint8_t value[ValueTextBufferSize];
  bool isNull = true;
  c->GetFieldValue(3, row.Data(), value, isNull);
  ASSERT_FALSE(isNull);
  std::string read;
  TBlobFile& copied = c->GetTable()->GetBlobFile();
  for (uint32_t block = GetU32(value); block != 0;) {
    TBuffer* b = nullptr;
    copied.GetBuffer(nullptr, 0, b, 0, false, block);
    auto* blk = static_cast<TBlock*>(b);
    std::vector<uint8_t> bytes(blk->GetUsedSize());
    blk->ReadData(0, blk->GetUsedSize(), bytes.data());
    read.append(bytes.begin(), bytes.end());
    EXPECT_EQ(blk->GetBlobID(), 9u);
    block = blk->GetNextBlock();
    copied.ReleaseBuffer(b);
  }
  EXPECT_EQ(read, text);
}

TEST_F(TableOperationsTest, CopyKeepsRecordIDsAndReplacesTheTarget) {
  ostest::ScratchDir other;
  auto c = Make("Ops", Ops());
  Fill(*c, 120);
  TRow row(*c);
  c->SetToRecordNumber(5);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  c->DeleteRecord(row.Data());
  const auto before = Hashes("Ops");
  const uint32_t lastID = c->GetLastRecordID();

  c->CopyTable(other.Path(), "Copy", true);
  EXPECT_TRUE(c->IsOpen()) << "the source stays open";
  TDataDirectory* target = OpenDatabase(session);
  TDataDirectory* d2 = session.OpenDataDirectory("", other.Path());
  EXPECT_EQ(Hashes("Copy", d2), before);
  {
    auto copy = OpenCursor("Copy", d2);
    EXPECT_EQ(copy->GetIndexCount(), 1);
    EXPECT_EQ(copy->GetLastRecordID(), lastID);
    Fill(*copy, 1);
    TRow added(*copy);
    ASSERT_EQ(copy->GetCurrentRecord(added.Data(), false), 0);
    EXPECT_EQ(added.RecordID(), lastID + 1);
  }

  // Without indexes the copy orders by RecordID only; its name's old table is replaced.
  c->CopyTable(other.Path(), "Copy", false);
  {
    auto copy = OpenCursor("Copy", d2);
    EXPECT_EQ(copy->GetIndexCount(), 0);
    EXPECT_TRUE(copy->GetIndexDefinition(0)->IsDefaultPrimary());
    EXPECT_EQ(copy->GetRecordCount(), static_cast<int32_t>(before.size()));
  }
  session.CloseDataDirectory(d2);
  session.CloseDataDirectory(target);
}

// The table a copy replaces stays whole until the copy is: a copy over it that fails at any
// write (a full disk) leaves its files as they were, byte for byte, and nothing of the copy.
TEST_F(TableOperationsTest, ACopyOverATableThatFailsAtAnyWriteKeepsTheOldTable) {
  ostest::ScratchDir other;
  auto source = Make("Ops", Ops(true));
  Fill(*source, 25);
  TDataDirectory* d2 = session.OpenDataDirectory("", other.Path());
  {
    TTableCreateInfo old;
    old.Fields = {Field("Other", dtString, 20), Field("Notes", dtBlob, 0, stMemo)};
    old.Indexes = {TIndexDefinition::DefaultPrimary()};
    old.BlobBlockSize = 64;
    auto c = Make("Copy", old, true, d2);
    TRow row(*c);
    for (int i = 0; i < 6; ++i) {
      row.Clear();
      row.Str("Other", "old " + std::to_string(i));
      c->AppendRecord(row.Data());
    }
  }
  const auto before = FolderImage(other.Path());
  ASSERT_EQ(before.size(), 4u);  // Copy.dat, Copy.idx, Copy.blb and the lock file
  const auto sourceHashes = Hashes("Ops");
  TWriteFault fault;
  for (uint32_t at = 1;; ++at) {
    SCOPED_TRACE("failing write " + std::to_string(at));
    fault = {at, 0};
    os::SetWriteFaultHook(&TWriteFault::Hook, &fault);
    const uint16_t code = Raised([&] { source->CopyTable(other.Path(), "Copy", true); });
    os::SetWriteFaultHook(nullptr, nullptr);
    EXPECT_TRUE(source->IsOpen());
    if (fault.Writes < at) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(Hashes("Copy", d2), sourceHashes) << "the copy stands";
      break;
    }
    EXPECT_EQ(code, VARURU_WRITEERR);
    ASSERT_TRUE(FolderImage(other.Path()) == before) << "the old table as it was, and nothing else";
    ASSERT_LT(at, 400u);
  }
  session.CloseDataDirectory(d2);
}

// A progress handler that aborts the copy (its exception passes through) at any report: a
// table the copy was to replace stays as it was, and a copy to a new name leaves no table.
TEST_F(TableOperationsTest, ACopyAbortedByItsProgressHandlerLeavesTheTargetAsItWas) {
  ostest::ScratchDir other;
  session.SetProgressSteps(10);
  auto source = Make("Ops", Ops(true));
  Fill(*source, 40);
  TDataDirectory* d2 = session.OpenDataDirectory("", other.Path());
  TStoppingProgress log;
  source->SetProgressEvent(log.Event());
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "over a table" : "to a new name");
    const std::string name = existing ? "Copy" : "Fresh";
    if (existing) Fill(*Make(name, Ops(), true, d2), 3);
    const auto before = FolderImage(other.Path());
    for (size_t stopAt = 1;; ++stopAt) {
      SCOPED_TRACE("stopped at report " + std::to_string(stopAt));
      log = {{}, stopAt};
      bool stopped = false;
      try {
        source->CopyTable(other.Path(), name, true);
      } catch (const TProgressStopped&) {
        stopped = true;
      }
      if (!stopped) {
        EXPECT_EQ(log.Seen.size(), 10u) << "a report at every step";
        EXPECT_EQ(Hashes(name, d2), Hashes("Ops")) << "the copy stands";
        break;
      }
      ASSERT_TRUE(FolderImage(other.Path()) == before) << "the target as it was, and nothing else";
      ASSERT_LT(stopAt, 50u);
    }
  }
  source->SetProgressEvent({});
  session.CloseDataDirectory(d2);
}

// A file of the table a copy would replace that carries the read-only attribute, or that is
// held open elsewhere, refuses the copy as it refuses a make over the table: 11013 naming the
// file, the table as it was and nothing of the copy left. So does a read-only database.
TEST_F(TableOperationsTest, ACopyOverATableWhoseFilesCannotGoLeavesItAsItWas) {
  ostest::ScratchDir other;
  auto source = Make("Ops", Ops());
  Fill(*source, 10);
  TDataDirectory* d2 = session.OpenDataDirectory("", other.Path());
  Fill(*Make("Copy", Ops(true), true, d2), 3);
  const auto before = FolderImage(other.Path());
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    for (const bool held : {false, true}) {
      SCOPED_TRACE(std::string(ext) + (held ? " held open" : " read-only"));
      const std::string path = other / (std::string("Copy") + ext);
      std::unique_ptr<os::File> holder;
      if (held)
        holder = os::File::Open(path, os::FileAccess::Read, os::FileShare::ReadWrite);
      else
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
      std::string message;
      EXPECT_EQ(Raised([&] { source->CopyTable(other.Path(), "Copy", true); }, &message), VARURU_OSEACCES);
      EXPECT_NE(message.find("Access denied to table '"), std::string::npos) << message;
      EXPECT_NE(message.find(std::string("Copy") + ext + "'"), std::string::npos) << message;
      holder.reset();
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      EXPECT_TRUE(FolderImage(other.Path()) == before);
    }
  }
  // A read-only database (its lock file write-protected) refuses the copy by the table's name.
  session.CloseDataDirectory(d2);
  const std::string lock = other / LockFileName;
  ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
  std::string message;
  EXPECT_EQ(Raised([&] { source->CopyTable(other.Path(), "Copy", true); }, &message), VARURU_OSEACCES);
  EXPECT_NE(message.find("Access denied to table 'Copy'"), std::string::npos) << message;
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  EXPECT_TRUE(FolderImage(other.Path()) == before);
}

// A copy over a table that succeeds gives what a copy to a new name gives: the source's records
// with their RecordIDs and hashes, its last RecordID and auto-increment value, its indexes,
// under the target's own names, and no file of the old table or of the copy's making. A target
// in use is refused before anything is copied; the memory database works alike.
TEST_F(TableOperationsTest, ACopyOverATableGivesTheSameTableAsACopyToANewName) {
  ostest::ScratchDir other;
  auto source = Make("Ops", Ops());
  Fill(*source, 30);
  source->SetLastAutoInc(77);
  TStoppingProgress log;
  source->SetProgressEvent(log.Event());
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
  TDataDirectory* d2 = session.OpenDataDirectory("", other.Path());
  for (TDataDirectory* target : {d2, memory}) {
    SCOPED_TRACE(target == memory ? "memory database" : "on disk");
    const std::string database = target == memory ? "Memory" : other.Path();
    source->CopyTable(database, "Fresh", true);
    // The table to be replaced has a BLOB file that the copy has none of.
    Fill(*Make("Copy", Ops(true), true, target), 4);
    {
      auto held = OpenCursor("Copy", target);
      log.Seen.clear();
      std::string message;
      EXPECT_EQ(Raised([&] { source->CopyTable(database, "Copy", true); }, &message), VARURU_OSEACCES);
      EXPECT_NE(message.find("Access denied to table 'Copy'"), std::string::npos) << message;
      EXPECT_TRUE(log.Seen.empty()) << "refused before the copy";
    }
    EXPECT_EQ(OpenCursor("Copy", target)->GetRecordCount(), 4);
    source->CopyTable(database, "Copy", true);
    EXPECT_EQ(Hashes("Copy", target), Hashes("Fresh", target));
    for (const std::string name : {"Fresh", "Copy"}) {
      auto c = OpenCursor(name, target);
      EXPECT_EQ(c->GetLastRecordID(), source->GetLastRecordID()) << name;
      EXPECT_EQ(c->GetLastAutoInc(), 77u) << name;
      ASSERT_EQ(c->GetIndexCount(), 1) << name;
      EXPECT_EQ(c->GetIndexDefinition(1)->Name, "ByName") << name;
    }
    if (target == memory) continue;
    auto image = FolderImage(other.Path());
    std::vector<std::string> names;
    for (const auto& [name, bytes] : image) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Copy.dat", "Copy.idx", "Fresh.dat", "Fresh.idx", "varuru.lck"}));
    // The same files but for the time of the last header write.
    for (const char* name : {"Copy.dat", "Fresh.dat"}) {
      ASSERT_GE(image[name].size(), TDataHeaderLayout::LastUpdated + 8);
      std::fill_n(image[name].begin() + TDataHeaderLayout::LastUpdated, 8, '\0');
    }
    EXPECT_TRUE(image["Copy.dat"] == image["Fresh.dat"]) << "the same data file";
    EXPECT_TRUE(image["Copy.idx"] == image["Fresh.idx"]) << "the same index file";
  }
  source->SetProgressEvent({});
  session.CloseDataDirectory(d2);
  session.CloseDataDirectory(memory);
}

// A table that someone else is writing is never swapped out from under the writer: an
// optimize (the rebuild that swaps a table's files, keeping or discarding the old ones) while
// another process or another session of this process writes the table, or while another
// program holds its data file open for writing, is refused with 11013 and leaves the table,
// the writer's records and the folder as they were; the writer goes on writing afterwards.
// The copy of the old data file reads beside writers: what keeps the data file in place is
// the exclusive open before the rebuild and, in the swap, the move that replaces the data file,
// which no open handle lets through.
class TableSwapInUseTest : public TableOperationsTest {
 protected:
  void SetUp() override {
    TableOperationsTest::SetUp();
    session.SetPrivateDir(work.Path());
  }
  // Appends count records through a cursor of another process's engine.
  static void Append(TDataCursor& c, int count) {
    TRow row(c);
    for (int i = 0; i < count; ++i) {
      row.Clear();
      row.Int("Code", 100 + i).Str("Name", "other");
      c.AppendRecord(row.Data());
    }
  }
  // Both optimizes, keeping and discarding the old files, refused: 11013 naming the data file,
  // with nothing of the folder changed by them. prepare runs before each.
  void ExpectRefused(const std::function<void()>& prepare = {}) {
    for (const bool discard : {false, true}) {
      SCOPED_TRACE(discard ? "discarding the old files" : "keeping the old files");
      const auto before = FolderImage(dir.Path());
      if (prepare) prepare();
      TDataCursor c(db);
      c.SetTableName("Ops");
      c.SetExclusive(true);
      std::string message;
      EXPECT_EQ(Raised([&] { c.OptimizeTable("ByName", discard); }, &message), VARURU_OSEACCES) << message;
      EXPECT_NE(message.find("Access denied to table '"), std::string::npos) << message;
      EXPECT_NE(message.find("Ops.dat'"), std::string::npos) << message;
      EXPECT_FALSE(c.IsOpen());
      EXPECT_EQ(FolderImage(dir.Path()), before);
    }
  }

  ostest::ScratchDir work;
};

// An engine of another process with the table open, appending before and after the refusals.
TEST_F(TableSwapInUseTest, AnotherProcessWritingTheTableKeepsIt) {
  Fill(*Make("Ops", Ops(true)), 20);
  const std::string folder = dir.Path();
  ostest::Child child([&](ostest::Child& self) {
    TDataEngine other;
    tablestest::StartQuickEngine(other);
    TDataSession second(&other);
    TDataCursor c(second.OpenDataDirectory("", folder));
    c.SetTableName("Ops");
    c.OpenCursor();
    Append(c, 5);
    self.Send(1);
    self.Receive();
    Append(c, 5);
    c.CloseCursor();
    self.Send(2);
  });
  ASSERT_EQ(child.Receive(), std::optional<uint32_t>(1));
  ExpectRefused();
  child.Send(0);
  ASSERT_EQ(child.Receive(), std::optional<uint32_t>(2));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Hashes("Ops").size(), 30u);
}

// Another session of this process with the table open and writing.
TEST_F(TableSwapInUseTest, AnotherSessionWritingTheTableKeepsIt) {
  Fill(*Make("Ops", Ops(true)), 20);
  TDataSession second(&engine);
  second.SetLockRetryCount(2);
  second.SetLockWaitTime(1);
  auto c = std::make_unique<TDataCursor>(OpenDatabase(second));
  c->SetTableName("Ops");
  c->OpenCursor();
  Fill(*c, 5);
  ExpectRefused();
  Fill(*c, 5);
  c->CloseCursor();
  EXPECT_EQ(Hashes("Ops").size(), 30u);
}

// A program of another process that holds the data file open for writing, sharing it with
// readers and writers (as a copy tool or an editor may).
TEST_F(TableSwapInUseTest, AnotherProgramWritingTheDataFileKeepsIt) {
  Fill(*Make("Ops", Ops(true)), 20);
  const std::string data = dir / "Ops.dat";
  ostest::Child child([&](ostest::Child& self) {
    auto held = os::File::Open(data, os::FileAccess::ReadWrite, os::FileShare::ReadWrite);
    self.Send(held ? 1 : 0);
    self.Receive();
  });
  ASSERT_EQ(child.Receive(), std::optional<uint32_t>(1));
  ExpectRefused();
  child.Send(0);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Hashes("Ops").size(), 20u);
}

// A program of another process that opens the data file for writing once the rebuild is done,
// while the swap moves the old index aside: the data file is copied beside it (a copy reads
// beside writers) but not replaced while the program holds it, and the swap is undone.
TEST_F(TableSwapInUseTest, AProgramOpeningTheDataFileDuringTheSwapKeepsIt) {
  Fill(*Make("Ops", Ops(true)), 20);
  const std::string data = dir / "Ops.dat";
  ostest::Child child([&](ostest::Child& self) {
    for (;;) {
      if (self.Receive() != std::optional<uint32_t>(1)) return;
      auto held = os::File::Open(data, os::FileAccess::ReadWrite, os::FileShare::ReadWrite);
      self.Send(held ? 1 : 0);
      self.Receive();
      held.reset();
      self.Send(2);
    }
  });
  struct THook {
    ostest::Child* Writer;
    bool Holding = false;
    static uint32_t Moved(void* context, std::string_view from, std::string_view) {
      auto* hook = static_cast<THook*>(context);
      const std::string_view index = "Ops.idx";
      if (!hook->Holding && from.size() >= index.size() && from.substr(from.size() - index.size()) == index) {
        hook->Writer->Send(1);
        hook->Holding = hook->Writer->Receive() == std::optional<uint32_t>(1);
        EXPECT_TRUE(hook->Holding) << "the program could not open the data file";
      }
      return 0;
    }
  } hook{&child};
  ExpectRefused([&] {
    if (hook.Holding) {
      child.Send(0);
      EXPECT_EQ(child.Receive(), std::optional<uint32_t>(2));
      hook.Holding = false;
    }
    os::SetRenameFaultHook(&THook::Moved, &hook);
  });
  os::SetRenameFaultHook(nullptr, nullptr);
  EXPECT_TRUE(hook.Holding);
  child.Send(0);
  EXPECT_EQ(child.Receive(), std::optional<uint32_t>(2));
  child.Send(3);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Hashes("Ops").size(), 20u);
  // Nothing of the refused swaps is left to hold the next one up.
  TDataCursor c(db);
  c.SetTableName("Ops");
  c.SetExclusive(true);
  EXPECT_EQ(c.OptimizeTable("ByName", false), 20u);
  EXPECT_EQ(Hashes("Ops").size(), 20u);
}

}  // namespace
