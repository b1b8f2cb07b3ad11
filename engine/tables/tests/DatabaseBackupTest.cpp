// Backup, backup information and restore: the file's bytes at their offsets, the log lines and
// progress, restoring some tables of a backup, every failure leaving the folder's tables as
// they were (a corrupt image, a refused create, a crafted file name, a table held open by
// another process), and a second process reading during a backup while its writes wait.
#include <sys/stat.h>

#include <filesystem>

#include "engine/core/Md5.h"
#include "engine/tables/LockFile.h"
#include "engine/tables/tests/ExchangeTestSupport.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/StringList.h"

namespace {

using namespace cursortest;
using namespace exchangetest;

// What the directory reports.
struct TDirectorySink {
  // Appended in the order logged. Tests clear it before the call they are interested in, so that
  // Logged cannot match a line left by an earlier backup or restore.
  std::vector<std::string> Lines;
  std::vector<std::pair<std::string, uint16_t>> Progress;
  std::function<void()> OnFirstProgress;  // run once, in the middle of the operation
  void Log(const std::string& text) { Lines.push_back(text); }
  void OnProgress(const std::string& name, uint16_t percent) {
    Progress.emplace_back(name, percent);
    // The member is emptied before the callback runs, so a progress report raised while it runs
    // cannot start it a second time, and the callable stays alive as a temporary until it returns.
    if (OnFirstProgress) std::exchange(OnFirstProgress, nullptr)();
  }
  // Binds both events to this object's address, so the sink has to outlive the directory's use of
  // them. One sink may serve several directories; their lines then share one list.
  void Attach(TDataDirectory* d) {
    d->SetLogEvent(TDirectoryLogEvent::Of<&TDirectorySink::Log>(this));
    d->SetProgressEvent(TDirectoryProgressEvent::Of<&TDirectorySink::OnProgress>(this));
  }
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. Callers leave off the tails that vary, such as times, sizes and messages.
  bool Logged(const std::string& prefix) const {
    return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
};

// Callers write *Names({...}) inside the call. The temporary pointer lives to the end of that full
// expression, so the list is valid for the whole backup or restore, but not beyond it.
std::unique_ptr<TStringList> Names(std::initializer_list<const char*> names) {
  auto list = std::make_unique<TStringList>();
  for (const char* n : names) list->Add(n);
  return list;
}

// Each test starts with three closed tables: A with a BLOB field and 3 records, B with 2 and C
// with 1, the last two having nothing but Code. The record counts expected below build on these
// numbers.
class DatabaseBackupTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    // Attached before the tables are made. The first test counts the lines without clearing them,
    // so it relies on the table creation below logging nothing.
    sink.Attach(db);
    backup = dir / "db.bak";
    MakeTable("A", BlobTable(), 3);
    TTableCreateInfo plain;
    plain.Fields = {Field("Code", dtInteger)};
    plain.Indexes = {TIndexDefinition::DefaultPrimary()};
    MakeTable("B", plain, 2);
    MakeTable("C", plain, 1);
  }

  // The cursor goes out of scope on return, which leaves the table closed. That matters because a
  // restore refuses a table this database still has open.
  void MakeTable(const std::string& name, const TTableCreateInfo& info, int records, TDataDirectory* d = nullptr) {
    auto c = Make(name, info, true, d);
    AddRecords(*c, records);
  }

  // Codes start again at 1 on each call, so adding 2 records to A's first 3 gives 1, 2, 3, 1, 2.
  // The BLOB grows with the record, 100 bytes times i, so A's third record holds 300 bytes; tests
  // read that one back to prove the content.
  void AddRecords(TDataCursor& c, int records) {
    for (int i = 1; i <= records; ++i) {
      TRow row(c);
      row.Init();
      row.Int("Code", i);
      // Only tables with a second field get a BLOB; it goes in before the append, while the row is
      // still being filled.
      if (c.GetFieldCount() > 1) PutBlobBytes(c, row.Data(), 2, std::string(100 * static_cast<size_t>(i), 'b'));
      c.AppendRecord(row.Data());
    }
  }

  // Opens and drops a cursor of its own, so that checking a count leaves no table in use for the
  // next restore.
  int32_t RecordCount(const std::string& table, TDataDirectory* d = nullptr) {
    auto c = OpenCursor(table, d);
    return c->GetRecordCount();
  }

  // The three files of a table as they are on disk.
  std::string TableFiles(const std::string& table, const std::string& folder = {}) {
    // The table name is simply appended, so a folder passed in must end with its separator, as dir
    // / "db/" does.
    const std::string base = (folder.empty() ? dir.Path() : folder) + table;
    return FileBytes(base + ".dat") + "|" + FileBytes(base + ".idx") + "|" + FileBytes(base + ".blb");
  }

  // Names in the folder other than the tables' and the lock file's.
  std::vector<std::string> StrayFiles(const std::string& folder) {
    std::vector<std::string> stray;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string ext = e.path().extension().string();
      // The last extension decides: a working file such as A.idx.rst0 has the extension .rst0 and
      // is reported. Backups are exempt because the tests keep them in the database's folder, and
      // subfolders are ignored.
      if (ext != ".dat" && ext != ".idx" && ext != ".blb" && ext != ".lck" && ext != ".bak" && e.is_regular_file())
        stray.push_back(e.path().filename().string());
    }
    return stray;
  }

  TDirectorySink sink;
  std::string backup;
};

TEST_F(DatabaseBackupTest, FileBytesLogLinesAndProgress) {
  session.SetProgressSteps(20);
  const double before = Now();
  // One name is given with its extension to show that B.dat means table B; the stored list below
  // holds plain "B".
  ASSERT_TRUE(db->Backup(backup, "weekly", *Names({"A", "B.dat"}), 6, false, false)) << sink.Lines.back();
  const double after = Now();

  const std::string bytes = FileBytes(backup);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  TMD5Digest digest;
  MD5String(DefaultEngineSignature, digest);
  // The offsets follow from the lengths: digest 0 to 15, a 64-bit number at 16, the time as a
  // double at 24, the description's length byte at 32. "weekly" takes 7 bytes with that byte, so
  // the table count is at 39 and the names at 43. A description of another length moves everything
  // after it.
  EXPECT_EQ(bytes.substr(0, 16), std::string(digest.begin(), digest.end()));
  EXPECT_EQ(GetI64(p + 16), 40500);
  EXPECT_GE(GetF64(p + 24), before);
  EXPECT_LE(GetF64(p + 24), after);
  EXPECT_EQ(bytes.substr(32, 7), "\x06weekly");
  EXPECT_EQ(GetU32(p + 39), 2u);
  EXPECT_EQ(bytes.substr(43, 4), std::string("\x01"
                                             "A"
                                             "\x01"
                                             "B",
                                             4));
  // The first section: data file name, BLOB field count, size, then the image's marker and level.
  EXPECT_EQ(bytes.substr(47, 6),
            "\x05"
            "A.dat");
  // The names take 4 bytes, so the section starts at 47. "A.dat" with its length byte takes 6,
  // which puts the BLOB field count at 53, the size at 57, the marker at 65 and the level at 81.
  EXPECT_EQ(GetU32(p + 53), 1u);
  const uint64_t dataSize = GetU64(p + 57);
  // The stored size is that of the file on disk, not of the compressed image that follows.
  EXPECT_EQ(dataSize, FileBytes(dir / "A.dat").size());
  TMD5Digest marker;
  MD5String("VARURU_COMP", marker);
  EXPECT_EQ(bytes.substr(65, 16), std::string(marker.begin(), marker.end()));
  EXPECT_EQ(p[81], 6);

  const std::string name = db->GetDatabaseName();
  // The sizes are read after the backup; they still match the logged ones because nothing has
  // written to the tables since.
  const auto size = [&](const std::string& file) { return std::to_string(FileBytes(dir / file).size()); };
  const std::vector<std::string> want = {"Backup file " + backup + " created",
                                         "Starting backup of table A",
                                         "Backing up table A (data) " + size("A.dat") + " bytes",
                                         "Backing up table A (index) " + size("A.idx") + " bytes",
                                         "Backing up table A (BLOBs) " + size("A.blb") + " bytes",
                                         "Backup of table A completed",
                                         "Starting backup of table B",
                                         "Backing up table B (data) " + size("B.dat") + " bytes",
                                         "Backing up table B (index) " + size("B.idx") + " bytes",
                                         "Backup of table B completed"};
  // The two extra lines are the first and the last, which contain times and are compared by
  // prefix. This has to be an ASSERT, since the range below, without its first and last element,
  // needs at least two lines.
  ASSERT_EQ(sink.Lines.size(), want.size() + 2);
  EXPECT_EQ(sink.Lines.front().rfind("Backup of database " + name + " started at ", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(sink.Lines.begin() + 1, sink.Lines.end() - 1), want);
  EXPECT_EQ(sink.Lines.back().rfind("Backup of database " + name + " completed at ", 0), 0u);

  std::vector<std::string> files;
  // Consecutive reports for one file collapse into one entry, and the first report of each new
  // file must be 0 percent. The number of reports in between is left open.
  for (const auto& [file, percent] : sink.Progress) {
    if (files.empty() || files.back() != file) {
      EXPECT_EQ(percent, 0) << file;
      files.push_back(file);
    }
  }
  // B has no BLOB stage because it has no BLOB field. Progress says "indexes" where the log lines
  // say "index".
  EXPECT_EQ(files, (std::vector<std::string>{"A (data)", "A (indexes)", "A (BLOBs)", "B (data)", "B (indexes)"}));
  EXPECT_EQ(sink.Progress.back().second, 100);
}

TEST_F(DatabaseBackupTest, InformationOfAFreshBackupAndOfFilesThatAreNone) {
  ASSERT_TRUE(db->Backup(backup, "before the audit", *Names({"C", "A", "B"}), 1, false, false));
  std::string description;
  double when = 0;
  TStringList names;
  ASSERT_TRUE(db->GetBackupInfo(backup, description, when, names));
  EXPECT_EQ(description, "before the audit");
  // Exact equality of doubles is right here: both come from the same 8 bytes at offset 24, with no
  // arithmetic in between.
  EXPECT_EQ(when, GetF64(reinterpret_cast<const uint8_t*>(FileBytes(backup).data()) + 24));
  ASSERT_EQ(names.Count(), 3);
  // The names come back in the order they were requested, not sorted.
  EXPECT_EQ(names[0] + names[1] + names[2], "CAB");

  std::string bad = FileBytes(backup);
  // Byte 3 lies within the 16-byte digest at the start, so the file no longer carries the engine's
  // signature.
  bad[3] ^= 0x40;
  WriteFile(dir / "bad.bak", bad);
  WriteFile(dir / "short.bak", bad.substr(0, 40));
  for (const char* file : {"bad.bak", "short.bak", "missing.bak"}) {
    EXPECT_FALSE(db->GetBackupInfo(dir / file, description, when, names)) << file;
  }
  // For the same file GetBackupInfo just answers false, while Restore also logs the engine error.
  EXPECT_FALSE(db->Restore(dir / "bad.bak", *Names({"A"}), false, false));
  EXPECT_TRUE(sink.Logged("Restore of database " + db->GetDatabaseName() + " - VARURU Engine Error # 12036"));
}

// The description is kept to 255 bytes of whole characters: a double-byte character across the
// limit goes whole rather than leave its lead byte behind.
TEST_F(DatabaseBackupTest, ALongDescriptionKeepsWholeCharacters) {
  const std::string so = "\x83\x5C";  // a double-byte character whose trail byte is a backslash
  const struct {
    std::string Given;
    std::string Kept;
  } cases[] = {
      {std::string(300, 'x'), std::string(255, 'x')},
      {std::string(253, 'x') + so, std::string(253, 'x') + so},
      {std::string(254, 'x') + so, std::string(254, 'x')},
      {std::string(254, 'x') + so + "y", std::string(254, 'x')},
  };
  // The limit worked through: 253 + 2 = 255 bytes fits whole. With 254 + 2 = 256 the lead byte
  // would be byte 255 and its trail byte would be cut, so both go and 254 remain. A "y" after the
  // dropped character does not move up into the free byte.
  for (const auto& c : cases) {
    // Each round writes to the same path, so a backup also replaces an older backup file there.
    ASSERT_TRUE(db->Backup(backup, c.Given, *Names({"B"}), 1, false, false));
    std::string description;
    double when = 0;
    TStringList names;
    ASSERT_TRUE(db->GetBackupInfo(backup, description, when, names));
    EXPECT_EQ(description, c.Kept) << c.Given.size();
    EXPECT_EQ(names.Count(), 1);
  }
}

TEST_F(DatabaseBackupTest, RestoringTwoOfThreeTablesSkipsTheThird) {
  ASSERT_TRUE(db->Backup(backup, "", *Names({"A", "B", "C"}), 6, false, false));
  // Taken before the records are added below, so equality after the restore means the files went
  // back to the backed-up bytes.
  const std::string a = TableFiles("A"), c = TableFiles("C");
  for (const char* t : {"A", "B", "C"}) {
    auto cursor = OpenCursor(t);
    // Brings A to 5 records, B to 4 and C to 3, so a table that was restored can be told from one
    // that was not.
    AddRecords(*cursor, 2);
  }
  sink.Lines.clear();
  // The requested names match without regard to case and with an extension, and a name the backup
  // does not contain is no failure.
  ASSERT_TRUE(db->Restore(backup, *Names({"a", "C.dat", "Nowhere"}), false, false)) << sink.Lines.back();
  EXPECT_EQ(TableFiles("A"), a);
  EXPECT_EQ(TableFiles("C"), c);
  EXPECT_EQ(RecordCount("A"), 3);
  EXPECT_EQ(RecordCount("B"), 4) << "not requested: untouched";
  EXPECT_EQ(RecordCount("C"), 1);
  EXPECT_FALSE(sink.Logged("Starting restore of table B"));
  EXPECT_TRUE(sink.Logged("Restoring table A (BLOBs) "));
  EXPECT_TRUE(sink.Logged("Restore of table C completed"));
  EXPECT_EQ(StrayFiles(dir.Path()), std::vector<std::string>{});

  auto cursor = OpenCursor("A");
  TRow row(*cursor);
  // From the end, the prior record is A's third, whose BLOB is 300 bytes long. Reading it through
  // a cursor shows that the restored files work together, beyond having equal bytes.
  cursor->SetToEnd();
  ASSERT_EQ(cursor->GetPriorRecord(row.Data()), 0);
  EXPECT_EQ(GetBlobBytes(*cursor, row.Data(), 2), std::string(300, 'b'));
}

// 日報表: the second byte of 表 (95 5C) is a backslash byte, no path.
TEST_F(DatabaseBackupTest, ATableWhoseNameEndsInTheSecondByte0x5CIsRestored) {
  const std::string name = "\x93\xFA\x95\xF1\x95\x5C";
  MakeTable(name, BlobTable(), 3);
  ASSERT_TRUE(db->Backup(backup, "", *Names({name.c_str(), "B"}), 6, false, false)) << sink.Lines.back();
  const std::string files = TableFiles("日報表");  // the files' names on disk are UTF-8
  // Guards the comparison further down: without it, two nearly empty strings from files not found
  // under this name could compare equal.
  ASSERT_GT(files.size(), 1000u);
  {
    // The block ends the cursor's life before the restore, which would refuse a table in use.
    auto cursor = OpenCursor(name);
    AddRecords(*cursor, 2);
  }
  sink.Lines.clear();
  ASSERT_TRUE(db->Restore(backup, *Names({name.c_str()}), false, false)) << sink.Lines.back();
  EXPECT_TRUE(sink.Logged("Restore of table " + name + " completed"));
  EXPECT_EQ(TableFiles("日報表"), files);
  EXPECT_EQ(RecordCount(name), 3);
  EXPECT_EQ(StrayFiles(dir.Path()), std::vector<std::string>{});
}

TEST_F(DatabaseBackupTest, RestoreIntoTheInMemoryDatabase) {
  ASSERT_TRUE(db->Backup(backup, "", *Names({"A", "B"}), 9, false, false));
  // An empty path opens the in-memory database. It has no files to compare, so the checks go
  // through cursors.
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
  sink.Attach(memory);
  for (int round = 0; round < 2; ++round) {  // the second replaces what the first made
    ASSERT_TRUE(memory->Restore(backup, *Names({"A", "B"}), false, false)) << sink.Lines.back();
    EXPECT_EQ(RecordCount("A", memory), 3);
    EXPECT_EQ(RecordCount("B", memory), 2);
  }
  auto cursor = OpenCursor("A", memory);
  TRow row(*cursor);
  cursor->SetToEnd();
  ASSERT_EQ(cursor->GetPriorRecord(row.Data()), 0);
  EXPECT_EQ(GetBlobBytes(*cursor, row.Data(), 2), std::string(300, 'b'));
}

TEST_F(DatabaseBackupTest, FailedRestoresLeaveEveryTableAsItWas) {
  ASSERT_TRUE(db->Backup(backup, "", *Names({"A", "B"}), 6, false, false));
  for (const char* t : {"A", "B"}) {
    auto cursor = OpenCursor(t);
    AddRecords(*cursor, 1);
  }
  // Taken with A at 4 records while the backup holds 3, so even a partly replaced table would show
  // up as a difference.
  const std::string a = TableFiles("A");
  const std::string name = db->GetDatabaseName();

  // A corrupt image: bytes inside A's data image.
  std::string corrupt = FileBytes(backup);
  // With an empty description the header is shorter: the count is at 33, the names at 37, the
  // section at 41, the marker at 59 and the level at 75. The image starts at 76, so bytes 120 to
  // 139 are compressed data and the header stays readable. XOR with a nonzero value changes each
  // byte.
  for (size_t i = 120; i < 140; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  WriteFile(dir / "corrupt.bak", corrupt);
  sink.Lines.clear();
  EXPECT_FALSE(db->Restore(dir / "corrupt.bak", *Names({"A"}), false, false));
  EXPECT_TRUE(sink.Logged("Restore of database " + name + " - VARURU Engine Error # ")) << sink.Lines.back();
  EXPECT_EQ(TableFiles("A"), a);

  // A refused create: a folder stands where the index image would be decompressed, after the
  // data image was.
  std::filesystem::create_directory(dir / "A.idx.rst0");
  sink.Lines.clear();
  EXPECT_FALSE(db->Restore(backup, *Names({"A"}), false, false));
  // Shows that the restore got as far as the data image before it failed, so there was a
  // decompressed file to clean up.
  EXPECT_TRUE(sink.Logged("Restoring table A (data) "));
  EXPECT_TRUE(sink.Logged("Restore of database " + name + " - VARURU Engine Error # "));
  EXPECT_EQ(TableFiles("A"), a);
  std::filesystem::remove(dir / "A.idx.rst0");
  // The data image already decompressed must be gone too; A.dat.rst0 or the like would be listed
  // here.
  EXPECT_EQ(StrayFiles(dir.Path()), std::vector<std::string>{});

  // A table in use by this database.
  {
    // The cursor keeps A open during the restore and closes at the end of the block, before the
    // files and the count are checked.
    auto open = OpenCursor("A");
    sink.Lines.clear();
    EXPECT_FALSE(db->Restore(backup, *Names({"A"}), false, false));
    EXPECT_TRUE(sink.Logged("Restore of database " + name + " - VARURU Engine Error # 11013"));
  }
  EXPECT_EQ(TableFiles("A"), a);
  EXPECT_EQ(RecordCount("A"), 4);
}

// A file of the table with the read-only attribute is not replaced: the restore of that table
// fails before any of its files moves, and the table opens afterwards as it was.
TEST_F(DatabaseBackupTest, ATableFileWithTheReadOnlyAttributeIsNotReplaced) {
  ASSERT_TRUE(db->Backup(backup, "", *Names({"A"}), 6, false, false));
  // The temporary cursor ends with this statement, so A is closed again, now with 4 records
  // against 3 in the backup.
  AddRecords(*OpenCursor("A"), 1);
  const std::string a = TableFiles("A");
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    SCOPED_TRACE(ext);
    const std::string path = dir / (std::string("A") + ext);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    sink.Lines.clear();
    EXPECT_FALSE(db->Restore(backup, *Names({"A"}), false, false));
    // The message names the protected file itself, so the round for .blb shows that the last of
    // the three is checked as well.
    EXPECT_TRUE(sink.Logged("Restore of database " + db->GetDatabaseName() +
                            " - VARURU Engine Error # 11013 Access denied to table '" + path + "'"))
        << sink.Lines.back();
    // Made writable again before the next round, so that each round has exactly one protected
    // file.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(TableFiles("A"), a);
    EXPECT_EQ(StrayFiles(dir.Path()), std::vector<std::string>{});
    EXPECT_EQ(RecordCount("A"), 4);
  }
}

TEST_F(DatabaseBackupTest, StoredNamesOutsideTheSectionsTableAreRefused) {
  // The database one folder down, so that "../" would land in the scratch folder.
  std::filesystem::create_directory(dir / "db");
  TDataDirectory* sub = session.OpenDataDirectory("Sub", dir / "db/");
  tablestest::QuickLockFile(sub);
  sink.Attach(sub);
  TTableCreateInfo plain;
  plain.Fields = {Field("Code", dtInteger)};
  plain.Indexes = {TIndexDefinition::DefaultPrimary()};
  MakeTable("T", plain, 2, sub);
  MakeTable("U", plain, 1, sub);
  const std::string t = TableFiles("T", dir / "db/"), u = TableFiles("U", dir / "db/");

  // A level-0 image is the bytes as they are.
  const auto crafted = [&](const std::string& table, const std::string& dataName, const std::string& indexName) {
    TMD5Digest digest;
    MD5String(DefaultEngineSignature, digest);
    TBytes b;
    // A header naming one table, then a single section with a BLOB field count of 0, so just a
    // data and an index image follow. Each size of 5 matches its five letters. The three names are
    // free, which lets a section disagree with the table it belongs to.
    b.Raw(digest.data(), 16).I64(40500).F64(0).Short("").U32(1).Short(table);
    b.Short(dataName).U32(0).I64(5).Text("AAAAA").Short(indexName).I64(5).Text("BBBBB");
    WriteFile(dir / "crafted.bak", std::string(b.Data.begin(), b.Data.end()));
  };
  const struct {
    const char* what;
    std::string table, data, index;
  } cases[] = {
      {"a path in the data name", "T", "../T.dat", "T.idx"},
      {"another table's index", "T", "T.dat", "U.idx"},
      {"a path in the table name", "../T", "../T.dat", "../T.idx"},
      {"another kind of file", "T", "T.dat", "T.lck"},
      {"a backslash path", "T", "..\\T.dat", "T.idx"},
  };
  for (const auto& k : cases) {
    crafted(k.table, k.data, k.index);
    sink.Lines.clear();
    // The odd table names are requested too. Otherwise the section named "../T" would be skipped
    // as not asked for and its name would never be judged.
    EXPECT_FALSE(sub->Restore(dir / "crafted.bak", *Names({"T", "../T", "..\\T"}), false, false)) << k.what;
    // The error quotes the first bad name in the order table, data, index. With table "../T" the
    // data name is bad as well, yet the table name is reported; with "T", "T.dat", "U.idx" the
    // first two pass and "U.idx" is quoted.
    EXPECT_TRUE(sink.Logged("Restore of database " + sub->GetDatabaseName() +
                            " - VARURU Engine Error # 12036 The table '" +
                            (k.table[0] == '.'  ? k.table
                             : k.data[0] == '.' ? k.data
                                                : k.index) +
                            "' is not a valid table"))
        << k.what << ": " << sink.Lines.back();
    // Seen from db/, "../T.dat" is this path in the scratch folder, so its absence shows that
    // nothing was written outside the database.
    EXPECT_FALSE(std::filesystem::exists(dir / "T.dat")) << k.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "T.idx")) << k.what;
    EXPECT_EQ(TableFiles("T", dir / "db/"), t) << k.what;
    EXPECT_EQ(TableFiles("U", dir / "db/"), u) << k.what;
    EXPECT_EQ(StrayFiles(dir / "db/"), std::vector<std::string>{}) << k.what;
  }
}

TEST_F(DatabaseBackupTest, AFailedBackupDeletesItsFile) {
  ASSERT_TRUE(db->Backup(backup, "", *Names({"A"}), 6, false, false));
  sink.Lines.clear();
  EXPECT_FALSE(db->Backup(backup, "", *Names({"A", "Missing"}), 6, false, false));
  // The first backup was written to this same path, so a failed backup also costs the older file
  // of that name. A was backed up before Missing failed, and that part is not kept.
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_TRUE(sink.Logged("Starting backup of table Missing"));
  EXPECT_TRUE(sink.Logged("Backup of database " + db->GetDatabaseName() + " - VARURU Engine Error # 11010"));
}

// Another session's transaction holds the transaction lock: backup and restore log 10229 and
// answer false, making no backup file and replacing nothing.
TEST_F(DatabaseBackupTest, ATransactionElsewhereHoldsBackupAndRestoreOff) {
  // Made before the transaction starts, so the restore below has a valid file and can fail on the
  // lock alone.
  ASSERT_TRUE(db->Backup(backup, "", *Names({"A"}), 6, false, false));
  const std::string a = TableFiles("A");
  TDataSession other(&engine);
  TDataDirectory* d = OpenDatabase(other);
  d->StartTransaction();
  tablestest::QuickLockFile(db, 3, 1);
  const std::string failed =
      " of database " + db->GetDatabaseName() + " - VARURU Engine Error # 10229 Transaction cannot lock the database '";
  sink.Lines.clear();
  EXPECT_FALSE(db->Backup(dir / "second.bak", "", *Names({"A"}), 6, false, false));
  EXPECT_TRUE(sink.Logged("Backup" + failed)) << sink.Lines.back();
  EXPECT_FALSE(std::filesystem::exists(dir / "second.bak"));
  EXPECT_FALSE(db->Restore(backup, *Names({"A"}), false, false));
  EXPECT_TRUE(sink.Logged("Restore" + failed)) << sink.Lines.back();
  EXPECT_EQ(TableFiles("A"), a);
  d->RollbackTransaction();
}

// A read-only database (its lock file write-protected) refuses a restore with 11013 before
// anything is logged or replaced.
TEST_F(DatabaseBackupTest, AReadOnlyDatabaseRefusesARestore) {
  ASSERT_TRUE(db->Backup(backup, "", *Names({"A"}), 6, false, false));
  AddRecords(*OpenCursor("A"), 1);
  const std::string a = TableFiles("A");
  // The directory is closed and opened again so that it meets the write-protected lock file when
  // it opens; db is set to the new one because the old pointer is no longer usable.
  session.CloseDataDirectory(db);
  ASSERT_EQ(::chmod((dir / LockFileName).c_str(), 0444), 0);
  TDataDirectory* d = db = session.OpenDataDirectory("Work", dir.Path());
  ASSERT_TRUE(d->IsReadOnly());
  // A separate sink, because the fixture's already holds the lines of the backup above and could
  // not show that nothing was logged.
  TDirectorySink readerSink;
  readerSink.Attach(d);
  std::string message;
  // Unlike the other refusals in these tests, this one is raised as an exception rather than
  // logged and answered with false.
  EXPECT_EQ(Raised([&] { d->Restore(backup, *Names({"A"}), false, false); }, &message), VARURU_OSEACCES);
  EXPECT_NE(message.find("Access denied to table ''"), std::string::npos) << message;
  EXPECT_TRUE(readerSink.Lines.empty());
  ASSERT_EQ(::chmod((dir / LockFileName).c_str(), 0644), 0);
  EXPECT_EQ(TableFiles("A"), a);
}

// A backup file named like a file of the database would empty that file: it is refused, and
// every table stays as it was.
TEST_F(DatabaseBackupTest, ABackupOverAFileOfTheDatabaseIsRefused) {
  const std::string a = TableFiles("A"), b = TableFiles("B");
  const std::string lock = dir / LockFileName;
  ASSERT_TRUE(std::filesystem::exists(lock));
  const std::string lockBytes = FileBytes(lock);
  // B.idx is in the list although only A is being backed up: files of tables outside the backup
  // are protected as well, and so is the lock file.
  for (const std::string& file : {dir / "A.dat", dir / "A.blb", dir / "B.idx", lock}) {
    SCOPED_TRACE(file);
    sink.Lines.clear();
    EXPECT_FALSE(db->Backup(file, "", *Names({"A"}), 6, false, false));
    ASSERT_FALSE(sink.Lines.empty());
    EXPECT_EQ(sink.Lines.back(), "Backup of database " + db->GetDatabaseName() +
                                     " - VARURU Engine Error # 11013 Access denied to table '" + file + "'");
    EXPECT_EQ(TableFiles("A"), a);
    EXPECT_EQ(TableFiles("B"), b);
    EXPECT_EQ(FileBytes(lock), lockBytes);
  }
  EXPECT_EQ(RecordCount("A"), 3);
  // A file of that kind elsewhere is only a name.
  std::filesystem::create_directory(dir / "elsewhere");
  EXPECT_TRUE(db->Backup(dir / "elsewhere/A.dat", "", *Names({"A"}), 6, false, false)) << sink.Lines.back();
}

// ---- A second process ----

enum TOrder : uint32_t { oEnd = 0, oRead, oWrite, oOpen, oClose };

// The child reads or appends to table B, or holds table A open, at the parent's orders;
// answers 0 or the error code.
void Servant(ostest::Child& parent, const std::string& path) {
  TDataEngine engine;
  tablestest::StartQuickEngine(engine);
  TDataSession session(&engine);
  // Few tries and short waits make a blocked order fail soon. The parent waits for the answer in
  // the middle of its backup, so a child that kept waiting for the lock would leave each waiting
  // for the other.
  session.SetLockRetryCount(2);
  session.SetLockWaitTime(1);
  TDataDirectory* d = session.OpenDataDirectory("Work", path);
  tablestest::QuickLockFile(d);
  // Lives outside the loop so that table A stays open from oOpen until oClose or the end of the
  // process.
  std::unique_ptr<TDataCursor> held;
  for (;;) {
    const uint32_t order = parent.Receive().value_or(oEnd);
    if (order == oEnd) return;
    // Turns an engine error into its code, so a failed order becomes an answer and the loop goes
    // on to the next one.
    const uint16_t code = tablestest::Raised([&] {
      if (order == oOpen || order == oClose) {
        if (order == oClose) return held.reset();
        held = std::make_unique<TDataCursor>(d);
        held->SetTableName("A");
        return held->OpenCursor();
      }
      // A new cursor for each order, so B is not held open between orders.
      TDataCursor c(d);
      c.SetTableName("B");
      c.OpenCursor();
      TRow row(c);
      if (order == oRead) {
        c.SetToBegin();
        if (c.GetNextRecord(row.Data()) != 0 || row.GetInt("Code") != 1) throw std::runtime_error("read");
      } else {
        row.Init();
        row.Int("Code", 99);
        c.AppendRecord(row.Data());
      }
    });
    parent.Send(code);
  }
}

TEST_F(DatabaseBackupTest, AnotherProcessReadsDuringABackupWhileItsWritesWait) {
  ostest::Child child([&](ostest::Child& p) { Servant(p, dir.Path()); });
  // 0xFFFF stands for no answer, apart from 0 for success and the engine's codes, so the checks
  // below can tell a refused write from a silent child.
  uint32_t readAnswer = 0xFFFF, writeAnswer = 0xFFFF;
  // Runs inside Backup at its first progress report, while A's data is being copied. The backup
  // stands still until the child has answered both orders, so both fall within it.
  sink.OnFirstProgress = [&] {
    child.Send(oRead);
    readAnswer = child.Receive().value_or(0xFFFF);
    child.Send(oWrite);
    writeAnswer = child.Receive().value_or(0xFFFF);
  };
  ASSERT_TRUE(db->Backup(backup, "", *Names({"A", "B"}), 6, false, false));
  EXPECT_EQ(readAnswer, 0u);
  EXPECT_NE(writeAnswer, 0u) << "the write may not pass the backup's transaction lock";
  EXPECT_NE(writeAnswer, 0xFFFFu);
  // The same write as before, now with the backup finished, which shows that the refusal came from
  // the backup and not from the write itself.
  child.Send(oWrite);
  EXPECT_EQ(child.Receive().value_or(0xFFFF), 0u) << "after the backup the write goes through";
  child.Send(oEnd);
  EXPECT_EQ(child.Wait(), 0);
  // The 2 records from the set-up and the one late write; the refused write left nothing behind.
  EXPECT_EQ(RecordCount("B"), 3);
}

TEST_F(DatabaseBackupTest, ATableHeldOpenByAnotherProcessIsNotReplaced) {
  ASSERT_TRUE(db->Backup(backup, "", *Names({"A"}), 6, false, false));
  {
    auto cursor = OpenCursor("A");
    AddRecords(*cursor, 1);
  }
  const std::string a = TableFiles("A");
  ostest::Child child([&](ostest::Child& p) { Servant(p, dir.Path()); });
  child.Send(oOpen);
  // The restore below proves something only if the child really holds A open, so the test stops
  // here otherwise.
  ASSERT_EQ(child.Receive().value_or(0xFFFF), 0u);
  sink.Lines.clear();
  EXPECT_FALSE(db->Restore(backup, *Names({"A"}), false, false));
  EXPECT_TRUE(sink.Logged("Restore of database " + db->GetDatabaseName() + " - VARURU Engine Error # "));
  EXPECT_EQ(TableFiles("A"), a);
  EXPECT_EQ(StrayFiles(dir.Path()), std::vector<std::string>{});

  child.Send(oClose);
  ASSERT_EQ(child.Receive().value_or(0xFFFF), 0u);
  // The same restore now succeeds, so the open table was the sole obstacle and the failed attempt
  // left nothing in the way.
  EXPECT_TRUE(db->Restore(backup, *Names({"A"}), false, false)) << sink.Lines.back();
  EXPECT_EQ(RecordCount("A"), 3);
  child.Send(oEnd);
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
