/*
 * Tests table objects against real files, checking results through sizes, file presence, change
 * counters and error codes as well as through the records read back. Most tests write through one
 * session and watch through a second one, or through a child process that obeys orders, so a
 * change has to travel through the files and locks to be seen. Reads and writes sit in
 * BeginRead/EndRead and BeginWrite/EndWrite brackets, whose opening call returns true when the
 * headers had to be read again. Changes reach the disk through FlushBuffers, a commit or the last
 * close of an exclusive table, which is why many size checks come in pairs before and after such a
 * call.
 */
#include "engine/tables/DataTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/TableJournal.h"
#include "engine/core/tests/FakeTableFile.h"
#include "engine/tables/LockFile.h"
#include "engine/tables/tests/DataTableTestSupport.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using namespace datatabletest;
using tablestest::Raised;

// Two sessions of one process, each with its own directory and table objects over the same
// files: they see each other only through the files and their locks, as two processes do.
class DataTableTest : public ::testing::Test {
 protected:
  // Registration comes before the directories are opened, because they are to hand out TDataTable
  // objects: a later test casts what a directory creates to that type without a check.
  void SetUp() override {
    RegisterTablesLayer();
    tablestest::StartQuickEngine(engine);
    for (TDataSession* s : {&s1, &s2}) {
      // Several tests provoke lock refusals on purpose. Two retries with the shortest wait let
      // those calls fail quickly instead of holding up the run.
      s->SetLockRetryCount(2);
      s->SetLockWaitTime(1);
    }
    d1 = Open(s1);
    d2 = Open(s2);
  }

  TDataDirectory* Open(TDataSession& s) {
    TDataDirectory* d = s.OpenDataDirectory("Work", dir.Path());
    tablestest::QuickLockFile(d);
    return d;
  }
  // Drops the last character of the path, its trailing separator. Errors name the database this
  // way in context slot 2, although the directory was opened under the name Work.
  std::string DatabaseName() const { return dir.Path().substr(0, dir.Path().size() - 1); }
  // Each flag must match exactly, so false asserts that the file is absent rather than leaving it
  // unchecked. A call with three false values therefore proves that a table is gone whole.
  bool Files(const std::string& name, bool dat, bool idx, bool blb) const {
    return FileThere(dir / (name + ".dat")) == dat && FileThere(dir / (name + ".idx")) == idx &&
           FileThere(dir / (name + ".blb")) == blb;
  }

  // Members are destroyed in reverse order: the sessions go first, then the scratch folder, then
  // the engine. The sessions hold a pointer to the engine and work on files in the folder, so both
  // must be declared before them.
  TDataEngine engine;
  ostest::ScratchDir dir;
  TDataSession s1{&engine}, s2{&engine};
  TDataDirectory* d1 = nullptr;
  TDataDirectory* d2 = nullptr;
};

// ---- Files as a unit ----

TEST_F(DataTableTest, CreateOpenAndCloseTheFilesTogether) {
  CreateTable(d1, "Orders", true);
  CreateTable(d1, "Plain", false);
  EXPECT_TRUE(Files("Orders", true, true, true));
  EXPECT_TRUE(Files("Plain", true, true, false)) << "no BLOB fields, no BLOB file";
  EXPECT_EQ(d1->TableCount(), 0) << "the creating objects are gone, their files closed";

  // The third argument asks for exclusive use and the fourth is the option value read back below
  // as 5. Constructing the object opens nothing; that takes OpenTable.
  TDataTable orders(d1, "Orders", false, 5, false);
  EXPECT_FALSE(orders.IsOpen());
  orders.OpenTable();
  // Opens are counted on the one object, so the second call raises the count to 2 and the files
  // stay open until a matching number of closes.
  orders.OpenTable();
  EXPECT_EQ(orders.GetOpenCount(), 2);
  EXPECT_TRUE(orders.IsOpen());
  EXPECT_FALSE(orders.IsReadOnly());
  EXPECT_EQ(orders.GetTableOption(), 5);
  EXPECT_TRUE(orders.GetDataFile().IsOpen && orders.GetIndexFile().IsOpen && orders.GetBlobFile().IsOpen);
  EXPECT_EQ(orders.GetDataFile().FileName, dir / "Orders.dat");
  ASSERT_NE(orders.GetLockEntry(), nullptr);
  EXPECT_EQ(orders.GetLockEntry()->GetTableName(), "Orders");
  EXPECT_EQ(orders.GetDataFile().GetDescription(), "Daily reports");
  // The count is 1 while the definition is fetched with number 1, so secondary indexes are
  // numbered from 1 here and the record ID order is not counted among them.
  EXPECT_EQ(orders.GetIndexFile().GetIndexCount(), 1);
  EXPECT_EQ(orders.GetIndexFile().GetIndexDefinitionPtr(1)->Name, "ByName");
  EXPECT_TRUE(orders.GetIndexFile().IsRecordIDPrimary());
  EXPECT_EQ(orders.GetBlobChangeCount(), 1u) << "the BLOB header was written once";
  // Part of each unit is taken by its own bookkeeping: a 64-byte BLOB block leaves 46 bytes for
  // data, and a 1024-byte index page leaves 1011.
  EXPECT_EQ(orders.GetBlobBlockDataSize(), 64u - 18);
  EXPECT_EQ(orders.GetIndexPageDataSize(), 1024u - 13);
  EXPECT_NO_THROW(orders.ValidateHeaders());
  fakes::TFakeCursor cursor;
  bool dataSound = false, indexSound = false, blobSound = false;
  // The three flags start as false so that a verification that sets nothing would fail the test.
  // Sound headers must also leave the cursor's log empty.
  orders.VerifyHeaders(&cursor, true, dataSound, indexSound, blobSound);
  EXPECT_TRUE(dataSound && indexSound && blobSound);
  EXPECT_TRUE(cursor.Log.empty());

  orders.CloseTable(false);
  EXPECT_TRUE(orders.IsOpen()) << "one opener is left";
  orders.CloseTable(false);
  EXPECT_FALSE(orders.IsOpen());
  EXPECT_FALSE(orders.GetDataFile().IsOpen || orders.GetIndexFile().IsOpen || orders.GetBlobFile().IsOpen);
  EXPECT_EQ(orders.GetLockEntry(), nullptr);
  // A close without a matching open must be harmless; if the count fell to -1, the next open would
  // bring it to 0 and the table would look unopened.
  orders.CloseTable(false);
  EXPECT_EQ(orders.GetOpenCount(), 0) << "never below zero";

  // The table was made as Plain and is opened as plain.dat: the extension is cut off, letter case
  // does not matter for finding the files, and the object keeps the caller's spelling in its
  // names.
  TDataTable plain(d1, "plain.dat", false, 0, false);
  plain.OpenTable();
  EXPECT_EQ(plain.GetTableName(), "plain");
  EXPECT_EQ(plain.GetIndexFile().FileName, dir / "plain.idx");
  EXPECT_FALSE(plain.GetBlobFile().IsOpen);
  EXPECT_EQ(plain.GetBlobChangeCount(), 0u);
  EXPECT_EQ(plain.GetBlobFileSize(), 0u);
  // A 512-byte header plus 768 bytes for each of two fields gives 2048 bytes for a table without
  // records. The layout with a BLOB field has three such units.
  EXPECT_EQ(plain.GetDataFileSize(), 512u + 2 * 768);
  // Flushing with all flags set includes the BLOB parts, which must be passed over for a table
  // that has no BLOB file instead of creating one.
  plain.FlushBuffers(true, true, true, true, true);
  EXPECT_FALSE(FileThere(dir / "plain.blb"));
}

// A failed open has to undo whatever it had already done: the count goes back to 0 and files
// opened before the failing one are closed, or they would block a later delete.
TEST_F(DataTableTest, AFailedOpenLeavesNothingOpen) {
  TDataTable missing(d1, "Missing", false, 0, false);
  std::string message;
  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { missing.OpenTable(); }, &message, &context), VARURU_OSENOENT);
  EXPECT_NE(message.find("Table 'Missing.dat' does not exist"), std::string::npos) << message;
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.GetOpenCount(), 0);

  // A BLOB file that went missing: the data and index files close again.
  CreateTable(d1, "Orders", true);
  ASSERT_EQ(::unlink((dir / "Orders.blb").c_str()), 0);
  TDataTable orders(d1, "Orders", false, 0, false);
  EXPECT_EQ(Raised([&] { orders.OpenTable(); }), VARURU_OSENOENT);
  EXPECT_FALSE(orders.IsOpen() || orders.GetDataFile().IsOpen || orders.GetIndexFile().IsOpen);
  EXPECT_EQ(orders.GetOpenCount(), 0);
  EXPECT_NO_THROW(d1->DeleteTable("Orders")) << "nothing holds the files";
}

// Records can be reached by number without the index file, so its loss must not cost data. The new
// file holds no secondary definitions, hence a count of 0, and the recreated flag describes just
// the open that made it: closing clears it.
TEST_F(DataTableTest, AMissingIndexFileIsMadeAgain) {
  CreateTable(d1, "Orders", false);
  {
    TDataTable t(d1, "Orders", false, 0, false);
    t.OpenTable();
    InsertRecords(t, {10, 20});
    t.CloseTable(false);
  }
  ASSERT_EQ(::unlink((dir / "Orders.idx").c_str()), 0);

  TDataTable t(d1, "Orders", false, 0, false);
  t.OpenTable();
  EXPECT_TRUE(t.IsIndexFileRecreated());
  EXPECT_TRUE(FileThere(dir / "Orders.idx"));
  EXPECT_EQ(t.GetIndexFile().GetIndexCount(), 0);
  EXPECT_TRUE(t.GetIndexFile().IsRecordIDPrimary()) << "the RecordID index serves until a rebuild";
  EXPECT_EQ(t.GetRecordCount(), 2u);
  EXPECT_EQ(GetCode(t, 2), 20);
  EXPECT_NO_THROW(t.ValidateHeaders());
  EXPECT_NO_THROW(t.GetIndexFile().ValidateHeader()) << "a sound index file, though an empty one";
  t.CloseTable(false);
  EXPECT_FALSE(t.IsIndexFileRecreated());
  t.OpenTable();
  EXPECT_FALSE(t.IsIndexFileRecreated()) << "found at the next open";
  EXPECT_TRUE(t.GetIndexFile().IsRecordIDPrimary());
}

// Deletion needs the table to itself, so an open in the other session refuses it before a file is
// touched. The index file is the exception to completeness: its absence does not stop the rest
// from going, whereas a missing data file is an error.
TEST_F(DataTableTest, DeleteTakesTheThreeFilesOrNone) {
  CreateTable(d1, "Orders", true);
  CreateTable(d1, "Plain", false);

  // Open in the other session: nothing may go.
  TDataTable* other = OpenTable(d2, "Orders");
  EXPECT_EQ(Raised([&] { d1->DeleteTable("Orders"); }), VARURU_OSEACCES);
  EXPECT_TRUE(Files("Orders", true, true, true));
  CloseTable(d2, other);

  d1->DeleteTable("orders.DAT");
  EXPECT_TRUE(Files("Orders", false, false, false));
  d1->DeleteTable("Plain");
  EXPECT_TRUE(Files("Plain", false, false, false));

  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { d1->DeleteTable("Plain"); }, nullptr, &context), VARURU_OSENOENT);
  // The missing file is reported with its extension here, unlike the lock and password errors,
  // whose context carries the bare table name.
  EXPECT_EQ(context[3], "Plain.dat");

  // A table whose index file was lost still goes whole.
  CreateTable(d1, "Lost", false);
  ASSERT_EQ(::unlink((dir / "Lost.idx").c_str()), 0);
  EXPECT_NO_THROW(d1->DeleteTable("Lost"));
  EXPECT_FALSE(FileThere(dir / "Lost.dat"));
}

// Making a table over one of the same name replaces it whole or not at all: a make that fails
// half-way leaves the old table as it was, and a new table without BLOB fields leaves no old
// BLOB file behind.
// A file with the read-only attribute cannot go: it is found before the first file goes, so
// the table stays whole and opens with its records (not a data file gone beside its index).
TEST_F(DataTableTest, AReadOnlyFileKeepsTheWholeTableFromDeletion) {
  // The attribute is put on one file at a time, since a check that looked at the data file alone
  // would pass the first round and still lose files in the other two.
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    SCOPED_TRACE(ext);
    CreateTable(d1, "Orders", true);
    TDataTable* t = OpenTable(d1, "Orders");
    InsertRecords(*t, {7, 8});
    CloseTable(d1, t);
    const std::string path = dir / (std::string("Orders") + ext);
    // On POSIX systems the mode of a file does not stop its removal, which depends on the folder.
    // The refusal must therefore come from the engine's own look at the attribute.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    std::string message;
    EXPECT_EQ(Raised([&] { d1->DeleteTable("Orders"); }, &message), VARURU_OSEACCES);
    EXPECT_NE(message.find(std::string("Access denied to table 'Orders") + ext + "'"), std::string::npos) << message;
    // Write permission returns before the table is opened again; with the attribute still set on
    // its files it could open read-only or not at all, and the final delete would be refused.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(Files("Orders", true, true, true));
    t = OpenTable(d1, "Orders");
    EXPECT_EQ(t->GetRecordCount(), 2u);
    CloseTable(d1, t);
    d1->DeleteTable("Orders");
  }
}

TEST_F(DataTableTest, ATableMadeOverAnotherReplacesItWholeOrNotAtAll) {
  CreateTable(d1, "Orders", true);
  TDataTable* t = OpenTable(d1, "Orders");
  InsertRecords(*t, {7, 8});
  CloseTable(d1, t);
  // A file that does not exist reads as an empty string, so the joined contents can be compared
  // even when a table has no BLOB file.
  const auto bytes = [&](const char* ext) {
    std::ifstream f(dir / (std::string("Orders") + ext), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const auto whole = [&] { return bytes(".dat") + bytes(".idx") + bytes(".blb"); };
  const std::string before = whole();
  const auto folder = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
    // Directory iteration has no defined order. Sorting makes two listings comparable, and
    // comparing the whole folder also catches temporary files that a failed make leaves behind.
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> files = folder();

  // Refused once the data file is made: two secondary indexes of one name.
  TTableCreateInfo twice = Layout(false);
  // Entry 1 of the layout is a secondary index, so the copy repeats its name. The clash comes to
  // light late enough that new files already exist and must be cleared away.
  twice.Indexes.push_back(twice.Indexes[1]);
  // The directory creates the object and hands it to the callback, which gives it its layout.
  // Raised returns the error code, or 0 when nothing was thrown, so any code other than 0 counts
  // as a refusal here.
  EXPECT_NE(Raised([&] { d1->CreateTable("Orders", [&](TDirectoryTable& n) {
              static_cast<TDataTable&>(n).CreateTable(twice);
            }); }),
            0);
  EXPECT_TRUE(whole() == before);
  EXPECT_EQ(folder(), files);
  // An old file with the read-only attribute is not replaced: nothing is.
  ASSERT_EQ(::chmod((dir / "Orders.idx").c_str(), 0444), 0);
  EXPECT_EQ(Raised([&] { CreateTable(d1, "Orders", false); }), VARURU_OSEACCES);
  EXPECT_TRUE(whole() == before);
  ASSERT_EQ(::chmod((dir / "Orders.idx").c_str(), 0644), 0);
  t = OpenTable(d1, "Orders");
  EXPECT_EQ(t->GetRecordCount(), 2u);
  CloseTable(d1, t);

  CreateTable(d1, "Orders", false);
  EXPECT_TRUE(Files("Orders", true, true, false));
  // One name fewer than before means that the old BLOB file went and that the replacement added no
  // leftover of its own.
  EXPECT_EQ(folder().size(), files.size() - 1);
  t = OpenTable(d1, "Orders");
  EXPECT_EQ(t->GetRecordCount(), 0u);
  CloseTable(d1, t);
}

// The rename works file by file, so a failure part-way needs a way back. It must also leave a
// foreign file that already holds a target name as it was, rather than overwrite it.
TEST_F(DataTableTest, RenameMovesTheThreeFilesOrNone) {
  CreateTable(d1, "Orders", true);
  d1->RenameTable("Orders", "Sales.dat");
  EXPECT_TRUE(Files("Orders", false, false, false));
  EXPECT_TRUE(Files("Sales", true, true, true));

  // The second file cannot take its name: the first gets its old name back.
  std::ofstream(dir / "X.idx") << "stray";
  // The data file can become X.dat, but X.idx is taken by the 5-byte stray file. The rename stops
  // there and the data file must return to its old name.
  EXPECT_NE(Raised([&] { d1->RenameTable("Sales", "X"); }), 0);
  EXPECT_TRUE(Files("Sales", true, true, true));
  EXPECT_FALSE(FileThere(dir / "X.dat"));
  EXPECT_EQ(FileSize(dir / "X.idx"), 5u);

  EXPECT_EQ(Raised([&] { d1->RenameTable("Nothing", "Y"); }), VARURU_OSENOENT);

  // To the backup names, replacing an older backup.
  std::ofstream(dir / "Sales.ibk") << "old";
  TDataTable t(d1, "Sales", false, 0, false);
  // The last argument selects the backup extensions dbk, ibk and bbk. An older backup may be
  // replaced, unlike a stray file in an ordinary rename; the 3-byte Sales.ibk growing past 3 bytes
  // shows that it was.
  t.RenameTable(dir.Path(), "Sales", true);
  EXPECT_TRUE(Files("Sales", false, false, false));
  EXPECT_TRUE(FileThere(dir / "Sales.dbk") && FileThere(dir / "Sales.bbk"));
  EXPECT_GT(FileSize(dir / "Sales.ibk"), 3u);

  // Into another folder, and back.
  CreateTable(d1, "Orders", true);
  ostest::ScratchDir elsewhere;
  TDataTable mover(d1, "Orders", false, 0, false);
  mover.RenameTable(elsewhere.Path(), "Moved", false);
  EXPECT_TRUE(Files("Orders", false, false, false));
  EXPECT_TRUE(FileThere(elsewhere / "Moved.dat") && FileThere(elsewhere / "Moved.idx") &&
              FileThere(elsewhere / "Moved.blb"));
  TDataDirectory* other = s1.OpenDataDirectory("Other", elsewhere.Path());
  TDataTable back(other, "Moved", false, 0, false);
  back.RenameTable(dir.Path(), "Orders", false);
  EXPECT_TRUE(Files("Orders", true, true, true));
}

TEST_F(DataTableTest, EmptyCutsEveryFile) {
  CreateTable(d1, "Orders", true);
  TDataTable* t = OpenTable(d1, "Orders");
  TDataTable* seen = OpenTable(d2, "Orders");
  InsertRecords(*t, {1, 2, 3});
  // The header and three field units take 2816 bytes, and three records of 64 bytes bring the file
  // to 3008. After the table is emptied, the 2816 remain.
  EXPECT_EQ(FileSize(dir / "Orders.dat"), 512u + 3 * 768 + 3 * 64);
  EXPECT_TRUE(seen->BeginRead());
  EXPECT_EQ(seen->GetRecordCount(), 3u);
  seen->EndRead();

  t->BeginWrite();
  t->EmptyTable();
  EXPECT_EQ(t->GetRecordCount(), 0u);
  // Cached records must go together with those in the file; a buffer left over could still answer
  // a read for a record that no longer exists.
  EXPECT_EQ(t->GetDataFile().GetBufferCount(), 0u);
  t->FlushBuffers(false, true, false, true, true);
  t->EndWrite();
  EXPECT_EQ(FileSize(dir / "Orders.dat"), 512u + 3 * 768);
  EXPECT_EQ(FileSize(dir / "Orders.idx"), 25088u);
  EXPECT_EQ(FileSize(dir / "Orders.blb"), 512u);

  // Emptying restarts the data header's counter; the index header's tells the others.
  EXPECT_TRUE(seen->BeginRead());
  EXPECT_EQ(seen->GetRecordCount(), 0u);
  seen->EndRead();
  // Numbering starts over after the table is emptied, so the new record is number 1 and not 4.
  InsertRecords(*t, {7});
  EXPECT_EQ(GetCode(*t, 1), 7);
}

// Nobody can change an exclusive or read-only table under its holder, so there is nothing to lock
// or to watch. Brackets are still allowed on such tables and simply return false, which lets
// callers use the same code for every kind of table.
TEST_F(DataTableTest, ExclusiveAndReadOnlyTablesTakeNoLockFileEntry) {
  CreateTable(d1, "Orders", false);
  TDataTable* mine = OpenTable(d1, "Orders", true);
  EXPECT_EQ(mine->GetLockEntry(), nullptr);
  EXPECT_FALSE(mine->BeginRead());
  EXPECT_FALSE(mine->BeginWrite());
  EXPECT_EQ(Raised([&] { OpenTable(d2, "Orders"); }), VARURU_OSEACCES) << "an exclusive table shares nothing";
  // Its changes stay in the cache until the last opener closes.
  AddRecord(*mine, 42);
  mine->MarkHeadersChanged(true, false, false);
  // The record exists in memory only, so the file still has 2048 bytes. The last close adds one
  // record of 56 bytes and makes it 2104.
  EXPECT_EQ(FileSize(dir / "Orders.dat"), 512u + 2 * 768);
  CloseTable(d1, mine);
  EXPECT_EQ(FileSize(dir / "Orders.dat"), 512u + 2 * 768 + 56);

  for (const char* ext : {".dat", ".idx"}) ASSERT_EQ(::chmod((dir / ("Orders" + std::string(ext))).c_str(), 0444), 0);
  TDataTable* ro = OpenTable(d2, "Orders");
  EXPECT_TRUE(ro->IsReadOnly());
  EXPECT_TRUE(ro->HasReadOnlyAttribute());
  EXPECT_EQ(ro->GetLockEntry(), nullptr);
  EXPECT_FALSE(ro->BeginRead());
  EXPECT_FALSE(ro->BeginWrite());
  EXPECT_EQ(ro->GetRecordCount(), 1u);
  EXPECT_EQ(GetCode(*ro, 1), 42) << "the last close wrote the exclusive table back";
  EXPECT_EQ(d2->GetLocks()->TableCount(), 0) << "no lock-file slot was asked for";
  CloseTable(d2, ro);
}

// Each restore is preceded by removing a definition and flushing the index header, so that finding
// ByName again proves the image was really read back.
TEST_F(DataTableTest, TheIndexFileIsBackedUpAndRestored) {
  CreateTable(d1, "Orders", false);
  TDataTable* t = OpenTable(d1, "Orders", true);
  const uint32_t count = t->GetIndexFile().GetIndexCount();
  ostest::ScratchDir elsewhere;
  t->BackupIndexFile(elsewhere.Path());
  ASSERT_TRUE(FileThere(elsewhere / "Orders.ibk"));

  // Takes away the one secondary index, leaving a count of 0 to be restored to 1.
  t->GetIndexFile().DeleteIndexDefinition(1, true);
  t->FlushBuffers(false, false, false, false, true);
  ASSERT_EQ(t->GetIndexFile().GetIndexCount(), count - 1);
  t->EmptyIndexFile();
  EXPECT_EQ(FileSize(dir / "Orders.idx"), 25088u);

  // Restored from the other folder, whose image then moves into the table's own.
  t->RestoreIndexFile(elsewhere.Path(), false, false);
  // With false as the last argument the image survives the restore, moved beside the table; the
  // second restore passes true and the image is removed once used.
  EXPECT_EQ(t->GetIndexFile().GetIndexCount(), count);
  EXPECT_EQ(t->GetIndexFile().GetIndexDefinitionPtr(1)->Name, "ByName");
  EXPECT_FALSE(FileThere(elsewhere / "Orders.ibk"));
  ASSERT_TRUE(FileThere(dir / "Orders.ibk"));

  // The moved image is still the index file's: restored again from the own folder, then gone.
  t->GetIndexFile().DeleteIndexDefinition(1, true);
  t->FlushBuffers(false, false, false, false, true);
  t->RestoreIndexFile(dir.Path(), false, true);
  EXPECT_EQ(t->GetIndexFile().GetIndexDefinitionPtr(1)->Name, "ByName");
  EXPECT_FALSE(FileThere(dir / "Orders.ibk"));
  EXPECT_NO_THROW(t->ValidateHeaders());
}

// Both sessions reach the same in-memory tables, and letter case in the name is ignored there too.
// Brackets, refreshes and record locks have to behave as they do for tables on disk.
TEST_F(DataTableTest, TablesOfTheInMemoryDatabase) {
  TDataDirectory* m1 = s1.OpenDataDirectory("Memory", "");
  TDataDirectory* m2 = s2.OpenDataDirectory("Memory", "");
  CreateTable(m1, "Mem", true);
  TDataTable* a = OpenTable(m1, "Mem");
  TDataTable* b = OpenTable(m2, "MEM");
  EXPECT_TRUE(a->GetDataFile().InMemory);
  InsertRecords(*a, {3, 4});
  EXPECT_TRUE(b->BeginRead());
  EXPECT_EQ(b->GetRecordCount(), 2u);
  EXPECT_EQ(GetCode(*b, 2), 4);
  b->EndRead();
  a->LockRecord(1);
  // The record lock outlasts the read bracket: after EndRead the other session is still refused
  // record 1, until UnlockRecord releases it.
  a->EndRead();
  EXPECT_EQ(Raised([&] { b->LockRecord(1); }), VARURU_RECLOCKFAILED);
  a->UnlockRecord(1);
  CloseTable(m1, a);
  CloseTable(m2, b);
  m1->DeleteTable("Mem");
  EXPECT_FALSE(m1->TableExists("Mem"));
}

// ---- Change detection ----

TEST_F(DataTableTest, AnotherSessionsChangeIsSeenAtTheNextBracket) {
  CreateTable(d1, "Orders", false);
  TDataTable* writer = OpenTable(d1, "Orders");
  TDataTable* reader = OpenTable(d2, "Orders");
  ASSERT_NE(writer, reader);
  EXPECT_FALSE(reader->BeginRead()) << "nothing changed since the open";
  reader->EndRead();

  const uint32_t before = writer->GetDataChangeCount();
  InsertRecords(*writer, {10, 20});
  // The counter moves once for each header write, not for each record, so two inserts in one
  // bracket raise it by 1.
  EXPECT_EQ(writer->GetDataChangeCount(), before + 1) << "one header write for the whole bracket";
  EXPECT_EQ(reader->GetRecordCount(), 0u) << "not seen outside a bracket";
  EXPECT_TRUE(reader->BeginRead());
  EXPECT_EQ(reader->GetRecordCount(), 2u);
  EXPECT_EQ(GetCode(*reader, 1), 10);
  EXPECT_EQ(GetCode(*reader, 2), 20);
  // Brackets are not counted: this is the second BeginRead, yet the single EndRead below releases
  // the lock, as the writer's next BeginWrite shows by being granted.
  EXPECT_FALSE(reader->BeginRead()) << "no second refresh while the bracket is held";
  reader->EndRead();

  // A changed record: the reader's cached copy is dropped at its next bracket.
  writer->BeginWrite();
  SetCode(*writer, 1, 99);
  writer->FlushBuffers(false, true, false, false, false);
  writer->EndWrite();
  EXPECT_EQ(GetCode(*reader, 1), 10) << "the cached copy, until the headers are read again";
  EXPECT_TRUE(reader->BeginRead());
  EXPECT_EQ(GetCode(*reader, 1), 99);
  reader->EndRead();

  // While the reader reads, the writer waits (10227 with its lowered retries).
  EXPECT_FALSE(reader->BeginRead());
  std::string message;
  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { writer->BeginWrite(); }, &message, &context), VARURU_WRITELOCK);
  EXPECT_NE(message.find("Cannot write lock the table 'Orders'"), std::string::npos) << message;
  EXPECT_EQ(context[2], DatabaseName());
  EXPECT_EQ(context[3], "Orders");
  reader->EndRead();
  // A session's own changes do not count as news to it. The last change came from this writer, so
  // it is granted the lock without reading the headers again.
  EXPECT_FALSE(writer->BeginWrite()) << "granted; nothing new to read";
  writer->EndWrite();
}

// Each of the two headers has its own change counter, and a move of either one must refresh both.
// Otherwise a reader could pair a new index header with an old record count.
TEST_F(DataTableTest, AMovedIndexHeaderTakesTheDataHeaderAnew) {
  CreateTable(d1, "Orders", false);
  TDataTable* writer = OpenTable(d1, "Orders");
  TDataTable* reader = OpenTable(d2, "Orders");
  // The data header's record count changes on disk without its counter moving...
  TEngineFile raw(&engine);
  raw.FileName = dir / "Orders.dat";
  raw.OpenFile();
  uint8_t count[4];
  PutU32(count, 77);
  // Writes 77 over the record count at offset 41, going round the table objects so that no change
  // counter moves. The reader therefore still reports 0 at its next bracket.
  raw.WriteAt(41, count, 4);
  raw.CloseFile();
  EXPECT_FALSE(reader->BeginRead());
  reader->EndRead();
  EXPECT_EQ(reader->GetRecordCount(), 0u);
  // ...and then the index header is written.
  writer->BeginWrite();
  // The fifth flag writes the index header alone. Flushing the data header as well would put the
  // writer's cached count of 0 back over the 77.
  writer->FlushBuffers(false, false, false, false, true);
  writer->EndWrite();
  const uint32_t indexCount = reader->GetIndexChangeCount();
  EXPECT_TRUE(reader->BeginRead());
  EXPECT_EQ(reader->GetIndexChangeCount(), indexCount + 1);
  EXPECT_EQ(reader->GetRecordCount(), 77u);
  reader->EndRead();
}

TEST_F(DataTableTest, AnotherProcessesChangeIsSeenAtTheNextBracket) {
  CreateTable(d1, "Orders", true);
  // Started before this process opens the table, so the child begins with no handle on the table's
  // files and has to open them itself.
  ostest::Child servant([&](ostest::Child& p) { TableServant(p, dir.Path(), "Orders"); });
  TDataTable* t = OpenTable(d1, "Orders");

  ASSERT_EQ(Ask(servant, oBeginWrite), 0u) << "nothing new for the servant";
  // A write bracket held elsewhere keeps out readers as well as writers, each with its own error
  // code.
  EXPECT_EQ(Raised([&] { t->BeginWrite(); }), VARURU_WRITELOCK);
  EXPECT_EQ(Raised([&] { t->BeginRead(); }), VARURU_READLOCK);
  ASSERT_EQ(Ask(servant, oAddRecord, 5), 0u);
  ASSERT_EQ(Ask(servant, oAddRecord, 6), 0u);
  ASSERT_EQ(Ask(servant, oEndWrite), 0u);
  EXPECT_EQ(t->GetRecordCount(), 0u);
  EXPECT_TRUE(t->BeginRead());
  EXPECT_EQ(t->GetRecordCount(), 2u);
  EXPECT_EQ(GetCode(*t, 2), 6);
  t->EndRead();

  InsertRecords(*t, {7});
  // The servant answers with numbers: 1 stands for a bracket that had to refresh, 0 for one that
  // did not or for an order without a result.
  EXPECT_EQ(Ask(servant, oBeginRead), 1u);
  EXPECT_EQ(Ask(servant, oRecordCount), 3u);
  EXPECT_EQ(Ask(servant, oGetCode, 3), 7u);
  EXPECT_EQ(Ask(servant, oEndRead), 0u);
  // The servant works until it gets this order, so it has to be sent before waiting for the exit
  // code.
  servant.Send(Order(oEnd));
  EXPECT_EQ(servant.Wait(), 0);
}

// ---- Journals left behind ----

// A journal left by a writer that died is rolled back at the open, after the files were opened
// and their headers checked: the headers it puts back are checked as an open checks them, so
// that a page or block size no table may have, or a field count past the limit, is refused as
// a damaged header instead of sizing the units read next. One whose headers are sound opens.
TEST_F(DataTableTest, TheHeadersAJournalPutsBackAreCheckedAsAtAnOpen) {
  struct TCase {
    const char* What;
    size_t Offset;  // of the field in the data file's header
    uint32_t Size;  // of the field: 2 or 4 bytes
    uint32_t Value;
    uint16_t Code;  // of the open's error; 0 when it opens
  } cases[] = {
      {"sound", TDataHeaderLayout::IndexPageSize, 4, 1024, 0},
      {"index page too small", TDataHeaderLayout::IndexPageSize, 4, MinIndexPageSize / 2, VARURU_HEADERCORRUPT},
      {"index page too large", TDataHeaderLayout::IndexPageSize, 4, MaxIndexPageSize * 2, VARURU_HEADERCORRUPT},
      {"BLOB block too small", TDataHeaderLayout::BlobBlockSize, 4, MinBlobBlockSize / 2, VARURU_HEADERCORRUPT},
      {"BLOB block too large", TDataHeaderLayout::BlobBlockSize, 4, MaxBlobBlockSize * 2, VARURU_HEADERCORRUPT},
      {"too many fields", TDataHeaderLayout::FieldCount, 2, MaxFieldCount + 1u, VARURU_HEADERCORRUPT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (d1->TableExists("Orders")) d1->DeleteTable("Orders");
    CreateTable(d1, "Orders", true);
    {
      // The block makes sure the table object is gone, and its data written, before the same files
      // are opened below through plain handles.
      TDataTable t(d1, "Orders", false, 0, false);
      t.OpenTable();
      InsertRecords(t, {10, 20});
      t.CloseTable(false);
    }
    // The header as the journal keeps it; the files hold the sound one when the writer dies.
    const std::string data = dir / "Orders.dat";
    std::array<std::unique_ptr<TEngineFile>, JournalFileCount> handles;
    TJournalFiles files{};
    const char* const extensions[] = {".dat", ".idx", ".blb"};
    for (size_t k = 0; k < JournalFileCount; ++k) {
      handles[k] = std::make_unique<TEngineFile>(&engine);
      handles[k]->FileName = dir / (std::string("Orders") + extensions[k]);
      handles[k]->OpenFile();
      // The journal gets plain pointers; the handles array stays the owner and must live until the
      // journal is done with the files.
      files[k] = handles[k].get();
    }
    uint8_t sound[4], value[4];
    handles[0]->ReadAt(c.Offset, sound, c.Size);
    PutU32(value, c.Value);  // little-endian: a u16 field takes the first two bytes
    // The order of these steps builds the case: the bad value is on disk when Begin saves the
    // headers, and the sound value is put back afterwards. The headers therefore pass the first
    // check and turn bad through the rollback.
    handles[0]->WriteAt(c.Offset, value, c.Size);
    TTableJournal journal(&engine);
    journal.Begin(TableJournalPath(data), files, 0, false);
    handles[0]->WriteAt(c.Offset, sound, c.Size);
    // Leaves the journal file in place, as a writer that died would; with no journal on disk the
    // next open would have nothing to roll back.
    journal.Abandon();
    // Closes the three files, so that the open below does not meet handles of this test.
    handles = {};

    TDataTable t(d1, "Orders", false, 0, false);
    if (c.Code == 0) {
      ASSERT_NO_THROW(t.OpenTable());
      EXPECT_EQ(t.GetRecordCount(), 2u);
      EXPECT_EQ(GetCode(t, 2), 20);
      EXPECT_NO_THROW(t.ValidateHeaders());
      t.CloseTable(false);
    } else {
      EXPECT_EQ(Raised([&] { t.OpenTable(); }), c.Code);
      EXPECT_FALSE(t.IsOpen() || t.GetDataFile().IsOpen || t.GetIndexFile().IsOpen);
    }
    EXPECT_FALSE(FileThere(TableJournalPath(data))) << "rolled back either way";
  }
}

// ---- Transactions ----

TEST_F(DataTableTest, ATransactionKeepsOtherWritersOutUntilItEnds) {
  CreateTable(d1, "Orders", false);
  ostest::Child servant([&](ostest::Child& p) { TableServant(p, dir.Path(), "Orders"); });
  TDataTable* t = OpenTable(d1, "Orders");
  TDataTable* other = OpenTable(d2, "Orders");
  const uint64_t empty = FileSize(dir / "Orders.dat");

  d1->StartTransaction();
  // Starting a transaction on the directory covers a table that was already open, without a call
  // on the table itself.
  EXPECT_TRUE(t->InTransaction());
  EXPECT_FALSE(t->BeginWrite()) << "the transaction covers the change lock";
  AddRecord(*t, 1);
  AddRecord(*t, 2);
  t->FlushBuffers(false, true, false, false, false);
  t->EndWrite();
  EXPECT_EQ(FileSize(dir / "Orders.dat"), empty) << "nothing written inside the transaction";
  // EndWrite has already been called, yet the other session is refused: inside a transaction the
  // lock stays until the commit or rollback.
  EXPECT_EQ(Raised([&] { other->BeginWrite(); }), VARURU_WRITELOCK);
  // The servant cannot throw across processes, so it reports an error as its code combined with
  // the Failed bit.
  EXPECT_EQ(Ask(servant, oInsert, 9), Failed | VARURU_WRITELOCK);
  EXPECT_EQ(Ask(servant, oStartTransaction), Failed | VARURU_TRANSLOCK);

  // The second argument decides whether the commit also ends the transaction. With true, the two
  // cached records are written, adding 112 bytes, and the locks are released.
  d1->CommitTransaction(false, true);
  EXPECT_FALSE(t->InTransaction());
  EXPECT_EQ(FileSize(dir / "Orders.dat"), empty + 2 * 56);
  EXPECT_TRUE(other->BeginWrite());
  EXPECT_EQ(other->GetRecordCount(), 2u);
  other->EndWrite();
  EXPECT_EQ(Ask(servant, oInsert, 9), 0u);

  // A rollback drops what the transaction did and reads the headers again.
  EXPECT_TRUE(t->BeginRead());
  EXPECT_EQ(t->GetRecordCount(), 3u);
  t->EndRead();
  d1->StartTransaction();
  t->BeginWrite();
  AddRecord(*t, 4);
  SetCode(*t, 1, 100);
  t->FlushBuffers(false, true, false, false, false);
  t->EndWrite();
  EXPECT_EQ(t->GetRecordCount(), 4u);
  d1->RollbackTransaction();
  // The new record and the changed code were already flushed within the transaction, and both must
  // vanish: 4 records become 3 again and record 1 returns from 100 to 1.
  EXPECT_EQ(t->GetRecordCount(), 3u);
  EXPECT_EQ(GetCode(*t, 1), 1);
  EXPECT_EQ(FileSize(dir / "Orders.dat"), empty + 3 * 56);
  EXPECT_EQ(Ask(servant, oInsert, 10), 0u) << "the other process writes again";

  servant.Send(Order(oEnd));
  EXPECT_EQ(servant.Wait(), 0);
}

// Closing for good would lose or expose changes that are not yet committed, so the directory keeps
// the object open with an open count of 0 and drops it when the transaction ends.
TEST_F(DataTableTest, TheLastCloseInATransactionWaitsForItsEnd) {
  CreateTable(d1, "Orders", false);
  TDataTable* t = OpenTable(d1, "Orders");
  d1->StartTransaction();
  InsertRecords(*t, {1});
  CloseTable(d1, t);
  ASSERT_EQ(d1->TableCount(), 1) << "the transaction keeps it";
  EXPECT_TRUE(t->IsOpen());
  EXPECT_EQ(t->GetOpenCount(), 0);
  d1->CommitTransaction(false, false);
  EXPECT_EQ(d1->TableCount(), 1) << "a commit that does not end keeps it too";
  EXPECT_TRUE(t->InTransaction());
  // This frees the table that was waiting, so the pointer t must not be used after it; the check
  // that follows asks the directory instead.
  d1->CommitTransaction(false, true);
  EXPECT_EQ(d1->TableCount(), 0);
  TDataTable* seen = OpenTable(d2, "Orders");
  EXPECT_EQ(seen->GetRecordCount(), 1u);
}

TEST_F(DataTableTest, ATemporaryTableClosedWithDiscardIsNotWrittenBack) {
  const std::string name = d1->GetTempTableName();
  TDataTable maker(d1, name, true, 0, false);
  maker.SetTemporary(true);
  maker.CreateTable(Layout(false));
  maker.CloseTable(false);
  // The temporary name carries its extension, so the last four characters are cut off to build the
  // names of the companion files.
  const std::string base = dir / name.substr(0, name.size() - 4);
  ASSERT_TRUE(FileThere(base + ".dat"));

  // Made new-only: a second maker of the same name fails and leaves the first one's files.
  TDataTable again(d1, name, true, 0, false);
  again.SetTemporary(true);
  EXPECT_EQ(Raised([&] { again.CreateTable(Layout(false)); }), VARURU_OSEACCES);
  EXPECT_FALSE(again.IsOpen());
  ASSERT_TRUE(FileThere(base + ".dat") && FileThere(base + ".idx"));

  TDataTable t(d1, name, true, 0, false);
  t.SetTemporary(true);
  t.OpenTable();
  // Taken before the record is added: 2048 bytes for an empty table. The file is gone by the time
  // the value is checked.
  const uint64_t size = FileSize(base + ".dat");
  AddRecord(t, 1);
  t.MarkHeadersChanged(true, true, false);
  t.CloseTable(true);
  EXPECT_FALSE(FileThere(base + ".dat") || FileThere(base + ".idx")) << "temporary files go with the last close";
  EXPECT_EQ(size, 512u + 2 * 768);

  // Not temporary: the same close writes the exclusive table back.
  CreateTable(d1, "Kept", false);
  TDataTable kept(d1, "Kept", true, 0, false);
  kept.OpenTable();
  AddRecord(kept, 1);
  // The same argument as for the temporary table, but the changes are kept: 2048 bytes grow by one
  // record of 56. Discarding depends on the table being temporary, not on the argument alone.
  kept.CloseTable(true);
  EXPECT_EQ(FileSize(dir / "Kept.dat"), 512u + 2 * 768 + 56);
}

// ---- Passwords ----

struct TPasswordPrompt {
  std::string Answer;  // added to the session when asked; nothing when empty
  int Asked = 0;
  // A plain function with a data pointer, as the session's event expects. The event stores just
  // the address of the prompt, so the prompt has to outlive any open that may ask. It returns
  // false when it added no password, and the open then fails.
  static bool Ask(void* data, TDataSession* session) {
    auto* self = static_cast<TPasswordPrompt*>(data);
    ++self->Asked;
    if (self->Answer.empty()) return false;
    session->AddPassword(self->Answer);
    return true;
  }
};

// The password is looked up in the session at the open, and the event is the last resort when the
// session has no match. Once open, the table no longer depends on the session's list.
TEST_F(DataTableTest, AnEncryptedTableOpensOnlyWithItsPassword) {
  CreateTable(d1, "Secret", true, "kagi");
  EXPECT_TRUE(s1.FindPassword("kagi")) << "the creator's session keeps the password";
  {
    TDataTable* t = OpenTable(d1, "Secret");
    EXPECT_TRUE(t->IsEncrypted());
    EXPECT_EQ(t->GetPassword(), "kagi");
    InsertRecords(*t, {31});
    CloseTable(d1, t);
  }
  // Neither the records nor the index header lie plain on disk.
  std::ifstream in(dir / "Secret.dat", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("Machine"), std::string::npos);
  // Looks at offsets 512 to 1279, the first 768-byte unit after the header, where a field name
  // would be readable if the definitions were stored plain.
  EXPECT_EQ(bytes.substr(512, 768).find("Code"), std::string::npos);

  std::string message;
  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { OpenTable(d2, "Secret"); }, &message, &context), VARURU_NOTSUFFTABLERIGHTS);
  EXPECT_NE(message.find("Insufficient rights to the table 'Secret', a password is required"), std::string::npos)
      << message;
  EXPECT_EQ(context[2], DatabaseName());
  EXPECT_EQ(context[3], "Secret");
  EXPECT_EQ(d2->TableCount(), 0) << "the failed open keeps no object";

  s2.AddPassword("Kagi");
  TPasswordPrompt refuse;
  s2.OnPassword = TPasswordEvent{&TPasswordPrompt::Ask, &refuse};
  EXPECT_EQ(Raised([&] { OpenTable(d2, "Secret"); }), VARURU_NOTSUFFTABLERIGHTS) << "letter case counts";
  // A refusal ends the attempt: the user is asked once, not again for the same open.
  EXPECT_EQ(refuse.Asked, 1);

  TPasswordPrompt prompt{"kagi"};
  s2.OnPassword = TPasswordEvent{&TPasswordPrompt::Ask, &prompt};
  TDataTable* t = OpenTable(d2, "Secret");
  EXPECT_EQ(prompt.Asked, 1);
  EXPECT_EQ(t->GetPassword(), "kagi");
  // Done while the table is open and before its record is read, so decrypting has to work from the
  // key the table holds.
  s2.DeleteAllPasswords();
  EXPECT_EQ(GetCode(*t, 1), 31) << "the table keeps its key when the session lets the password go";
  EXPECT_EQ(t->GetIndexFile().GetIndexDefinitionPtr(1)->Name, "ByName");
}

// The block in the data file must differ from the bare MD5 digest of the password but be
// reproducible from the password, since a later open has nothing else to compare with. The table's
// own digest and the session's password object have to agree with it.
TEST_F(DataTableTest, TheStoredPasswordBlockIsTheDigestUnderItsOwnKey) {
  s1.AddPassword("kagi");
  CreateTable(d1, "Secret", false, "kagi");
  TDataTable* t = OpenTable(d1, "Secret");
  const TMD5Digest block = t->GetDataFile().GetPasswordBlock();
  TMD5Digest digest;
  MD5String("kagi", digest);
  EXPECT_FALSE(MD5Equal(block, digest));
  EXPECT_TRUE(MD5Equal(block, t->MakePasswordDigest("kagi")));
  EXPECT_TRUE(s1.FindPasswordObject("kagi")->Check(block.data()));
  // The method also checks its argument: a password that does not belong to the table raises the
  // rights error instead of returning a digest that matches nothing.
  EXPECT_EQ(Raised([&] { t->MakePasswordDigest("other"); }), VARURU_NOTSUFFTABLERIGHTS);
}

}  // namespace
