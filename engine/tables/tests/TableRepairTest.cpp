// Verification and repair of a whole table: a sound table verifies silently, each kind of damage
// is reported with its own line by verification and mended by repair, after which the table
// opens, verifies true and holds every undamaged record with its values. Damage that cannot be
// mended gives its error. The preconditions come in their order.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "engine/core/EngineErrors.h"
#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

constexpr uint16_t NotesNo = 4;
constexpr uint16_t PicNo = 5;
constexpr uint32_t RecordCount = 12;

// ID AUTOINC (primary), Code VARCHAR(12) (unique index), Score INTEGER (descending index),
// Notes MEMO (text index), Pic BLOB; 1024-byte pages, 64-byte blocks.
TTableCreateInfo DamagedTable() {
  TTableCreateInfo info;
  info.Fields = {Field("ID", dtInteger, 0, stAutoInc), Field("Code", dtString, 12), Field("Score", dtInteger),
                 Field("Notes", dtBlob, 0, stMemo), Field("Pic", dtBlob)};
  info.Indexes = {Index("PK", {1}, true), Index("ByScore", {3}, false, {1}), Index("ByCode", {2}, true)};
  info.SecondaryIndexCount = 2;
  info.TextIndex.KeyFieldCount = 1;
  info.TextIndex.FieldNumbers[0] = NotesNo;
  info.IndexPageSize = 1024;
  info.BlobBlockSize = 64;
  return info;
}

std::string NotesOf(int i) { return "note number " + std::to_string(i) + " with words alpha beta gamma delta epsilon zeta"; }
std::string CodeOf(int i) { return "C" + std::to_string(100 + i); }

// What one record holds, as read back.
struct TValues {
  std::string Code;
  int32_t Score = 0;
  std::string Notes;
  size_t PicSize = 0;
  bool operator==(const TValues& o) const {
    return Code == o.Code && Score == o.Score && Notes == o.Notes && PicSize == o.PicSize;
  }
};

struct TLog {
  std::vector<std::string> Lines;
  std::vector<std::pair<std::string, uint16_t>> Steps;
  void OnLog(TDataCursor*, const std::string& line) { Lines.push_back(line); }
  void OnStep(TDataCursor*, const std::string& step, uint16_t percent) { Steps.emplace_back(step, percent); }
  // The lines between the start and end lines.
  std::vector<std::string> Findings() const {
    if (Lines.size() < 2) return {};
    return {Lines.begin() + 1, Lines.end() - 1};
  }
};

// Public: the case tables below work on the fixture from their own lambdas.
class TableRepairTest : public CursorTest {
 public:
  void SetUp() override {
    CursorTest::SetUp();
    auto c = Make("Damaged", DamagedTable());
    for (uint32_t i = 1; i <= RecordCount; ++i) {
      TRow row(*c);
      row.Init();
      row.Str("Code", CodeOf(static_cast<int>(i))).Int("Score", static_cast<int32_t>((i * 37) % 11));
      const std::string notes = NotesOf(static_cast<int>(i));
      int32_t size = 0;
      c->OpenBlob(NotesNo, row.Data(), false, size, false, false, 2);
      c->PutBlob(NotesNo, row.Data(), false, 0, static_cast<int32_t>(notes.size()),
                 reinterpret_cast<const uint8_t*>(notes.data()));
      if (i % 3 == 0) {
        const std::vector<uint8_t> pic = Pattern(70 + i);
        c->OpenBlob(PicNo, row.Data(), false, size, false, false, 2);
        c->PutBlob(PicNo, row.Data(), false, 0, static_cast<int32_t>(pic.size()), pic.data());
      }
      c->AppendRecord(row.Data());
    }
    for (uint16_t n = 1; n <= 5; ++n) offsets[n] = c->GetTableFieldDefinition(n)->Offset;
    c->CloseCursor();
    expected = ReadAll();
  }

  std::string Path(const char* ext) const { return dir.Path() + "Damaged" + ext; }

  // Every record by ID, through the primary index.
  std::map<int32_t, TValues> ReadAll() {
    auto c = OpenCursor("Damaged");
    std::map<int32_t, TValues> got;
    TRow row(*c);
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) {
      TValues v;
      v.Code = row.GetStr("Code");
      v.Score = row.GetInt("Score");
      v.Notes = Blob(*c, row, NotesNo);
      v.PicSize = Blob(*c, row, PicNo).size();
      got[row.GetInt("ID")] = v;
    }
    EXPECT_EQ(static_cast<size_t>(c->GetRecordCount()), got.size());
    return got;
  }

  static std::string Blob(TDataCursor& c, TRow& row, uint16_t field) {
    if (row.IsNull(c.GetCursorFieldDefinition(field).Name.c_str())) return {};
    int32_t size = 0;
    c.OpenBlob(field, row.Data(), false, size, false, false, 1);
    std::string text(static_cast<size_t>(size), '\0');
    int32_t read = 0;
    if (size > 0) c.GetBlob(field, row.Data(), false, read, size, reinterpret_cast<uint8_t*>(text.data()), 0);
    c.FreeBlob(field, row.Data(), false, false);
    return text;
  }

  bool Run(bool verifyOnly, TLog& log, bool force = false) {
    TDataCursor c(db);
    c.SetTableName("Damaged");
    c.SetExclusive(true);
    c.SetLogEvent(TCursorLogEvent::Of<&TLog::OnLog>(&log));
    c.SetSteppedProgressEvent(TCursorSteppedProgressEvent::Of<&TLog::OnStep>(&log));
    return c.RepairTable(verifyOnly, false, false, false, force);
  }

  // File patching on the closed table.
  uint64_t Size(const char* ext) const { return std::filesystem::file_size(Path(ext)); }
  void Poke(const char* ext, uint64_t at, const std::vector<uint8_t>& bytes) {
    std::fstream f(Path(ext), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> Peek(const char* ext, uint64_t at, size_t n) const {
    std::vector<uint8_t> bytes(n);
    std::ifstream f(Path(ext), std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    return bytes;
  }
  void PokeU32(const char* ext, uint64_t at, uint32_t v) {
    std::vector<uint8_t> b(4);
    PutU32(b.data(), v);
    Poke(ext, at, b);
  }
  uint32_t PeekU32(const char* ext, uint64_t at) const { return GetU32(Peek(ext, at, 4).data()); }

  uint16_t RecordLength() const { return GetU16(Peek(".dat", TDataHeaderLayout::RecordLength, 2).data()); }
  uint64_t RecordAt(uint32_t n) const { return 512 + 768 * 5 + static_cast<uint64_t>(n - 1) * RecordLength(); }
  uint64_t FieldAt(uint32_t n, uint16_t field) const { return RecordAt(n) + offsets[field]; }

  std::map<int32_t, TValues> expected;
  std::array<uint16_t, 6> offsets{};  // each field's flag byte in a record
};

// ---- Sound tables -----------------------------------------------------------------------------

TEST_F(TableRepairTest, SoundTableVerifiesWithStartAndEndLinesOnly) {
  TLog log;
  EXPECT_TRUE(Run(true, log));
  ASSERT_EQ(log.Lines.size(), 2u);
  EXPECT_EQ(log.Lines[0].rfind("Verification of table Damaged started at ", 0), 0u);
  EXPECT_EQ(log.Lines[1].rfind("Verification of table Damaged completed at ", 0), 0u);
  // Each stage ends at 100 percent, in order.
  ASSERT_GE(log.Steps.size(), 4u);
  EXPECT_EQ(log.Steps.front(), std::make_pair(std::string("Verifying headers"), uint16_t{0}));
  EXPECT_EQ(log.Steps[1], std::make_pair(std::string("Verifying headers"), uint16_t{100}));
  EXPECT_EQ(log.Steps.back(), std::make_pair(std::string("Verifying record and BLOB data"), uint16_t{100}));

  TLog repair;
  EXPECT_TRUE(Run(false, repair));
  ASSERT_EQ(repair.Lines.size(), 2u);
  EXPECT_EQ(repair.Lines[0].rfind("Repair of table Damaged started at ", 0), 0u);
  EXPECT_EQ(ReadAll(), expected);
}

TEST_F(TableRepairTest, ForcedRebuildAloneKeepsTrueAndRebuildsEveryIndex) {
  PokeU32(".idx", TIndexHeaderLayout::RootPages + 4, 0);  // ByScore loses its tree
  TLog log;
  EXPECT_TRUE(Run(false, log, true));
  EXPECT_TRUE(log.Findings().empty());
  EXPECT_EQ(log.Steps.back(), std::make_pair(std::string("Rebuilding indexes"), uint16_t{100}));
  TLog again;
  EXPECT_TRUE(Run(true, again));
  auto c = OpenCursor("Damaged");
  c->SetIndexName("ByScore");
  EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(RecordCount));
  c->SetIndexName("");
  EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(RecordCount));
}

// Keys of indexes that are not unique go in sorted after the record pass; on a table of many
// index levels with free slots among its records, the rebuilt and the restructured indexes
// still hold every active record once, in key order, and verify sound.
TEST_F(TableRepairTest, ManyLevelIndexesRebuiltOrRestructuredHoldEveryRecordInKeyOrder) {
  TTableCreateInfo info;
  info.Fields = {Field("N", dtInteger), Field("Score", dtInteger), Field("Name", dtString, 10)};
  info.Indexes = {Index("PK", {1}, true), Index("ByScore", {2}), Index("ByName", {3}, false, {}, true)};
  info.SecondaryIndexCount = 2;
  info.IndexPageSize = 1024;
  constexpr int32_t count = 3000;
  {
    auto c = Make("Large", info);
    for (int32_t i = 1; i <= count; ++i) {
      TRow row(*c);
      row.Init();
      std::string name;
      for (int32_t k = 0, v = i * 7907; k < 6; ++k, v /= 5) name.push_back(static_cast<char>((k % 2 ? 'a' : 'A') + v % 5));
      row.Int("N", i).Int("Score", (i * 7919) % 499).Str("Name", name);
      c->AppendRecord(row.Data());
    }
    c->CloseCursor();
  }
  // Every seventh record deleted: its slot stays free in the data file.
  {
    auto c = OpenCursor("Large");
    TRow row(*c);
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0)
      if (row.GetInt("N") % 7 == 0) c->DeleteRecord(row.Data());
  }
  const auto expectOrder = [&](const char* step) {
    SCOPED_TRACE(step);
    auto c = OpenCursor("Large");
    c->SetIndexName("ByScore");
    TRow row(*c);
    std::vector<std::pair<int32_t, int32_t>> got;
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) got.emplace_back(row.GetInt("Score"), row.GetInt("N"));
    std::vector<std::pair<int32_t, int32_t>> want;
    for (int32_t i = 1; i <= count; ++i)
      if (i % 7 != 0) want.emplace_back((i * 7919) % 499, i);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    c->SetIndexName("ByName");
    EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(want.size()));
    std::string previous;
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) {
      std::string name = row.GetStr("Name");
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_GE(name, previous);
      previous = name;
    }
  };
  const auto run = [&](bool verifyOnly, bool force, TLog& log) {
    TDataCursor c(db);
    c.SetTableName("Large");
    c.SetExclusive(true);
    c.SetLogEvent(TCursorLogEvent::Of<&TLog::OnLog>(&log));
    return c.RepairTable(verifyOnly, false, false, false, force);
  };
  TLog rebuilt;
  EXPECT_TRUE(run(false, true, rebuilt));
  EXPECT_TRUE(rebuilt.Findings().empty());
  TLog verified;
  EXPECT_TRUE(run(true, false, verified));
  EXPECT_TRUE(verified.Findings().empty());
  expectOrder("rebuilt");

  {
    TDataCursor c(db);
    c.SetTableName("Large");
    c.SetExclusive(true);
    c.OpenCursor();
    TTableCreateInfo wider = c.DescribeTable(true);
    c.CloseCursor();
    TFieldDefinition extra = Field("Extra", dtInteger);
    extra.FieldNo = 0;
    wider.Fields.push_back(extra);
    c.AlterTable(wider, -1, nullptr, TCharSet{}, TCharSet{}, true, false, false);
  }
  TLog afterAlter;
  EXPECT_TRUE(run(true, false, afterAlter));
  EXPECT_TRUE(afterAlter.Findings().empty());
  expectOrder("restructured");
}

// A verification writes nothing it reports, but the header's record count it puts right
// without a word.
TEST_F(TableRepairTest, VerificationSetsTheRecordCountSilently) {
  PokeU32(".dat", TDataHeaderLayout::RecordCount, 3);
  TLog verify;
  EXPECT_TRUE(Run(true, verify));
  EXPECT_TRUE(verify.Findings().empty());
  EXPECT_EQ(PeekU32(".dat", TDataHeaderLayout::RecordCount), RecordCount);
}

TEST_F(TableRepairTest, EmptyTableReportsEveryStageAtHundred) {
  auto c = Make("Empty", DamagedTable(), false);
  TLog log;
  c->SetExclusive(true);
  c->SetSteppedProgressEvent(TCursorSteppedProgressEvent::Of<&TLog::OnStep>(&log));
  EXPECT_TRUE(c->RepairTable(false, false, false, false, true));
  const std::vector<std::pair<std::string, uint16_t>> steps = {{"Repairing headers", 0},
                                                               {"Repairing headers", 100},
                                                               {"Repairing record and BLOB data", 100},
                                                               {"Rebuilding indexes", 100}};
  EXPECT_EQ(log.Steps, steps);
}

// ---- Preconditions ----------------------------------------------------------------------------

TEST_F(TableRepairTest, PreconditionsComeInOrder) {
  TDataCursor c(db);
  c.SetTableName("Damaged");
  c.SetReadOnly(true);
  c.SetExclusive(true);
  c.OpenCursor();
  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { c.RepairTable(false, false, false, false, false); }, nullptr, &context), VARURU_TABLEOPEN);
  EXPECT_EQ(context[3], "Damaged");
  c.CloseCursor();
  c.SetExclusive(false);
  EXPECT_EQ(Raised([&] { c.RepairTable(false, false, false, false, false); }), VARURU_NEEDEXCLACCESS);
  c.SetExclusive(true);
  EXPECT_EQ(Raised([&] { c.RepairTable(false, false, false, false, false); }), VARURU_OSEACCES);
  // A read-only verification proceeds.
  EXPECT_TRUE(c.RepairTable(true, false, false, false, false));
  EXPECT_FALSE(c.IsOpen());
  EXPECT_FALSE(c.IsMaintenance());
}

// Files read-only on disk open the cursor read-only: a repair is refused as with the option,
// not run to report fixes it cannot write; a verification proceeds.
TEST_F(TableRepairTest, ReadOnlyFilesRefuseARepairButVerify) {
  PokeU32(".dat", TDataHeaderLayout::LastRecordID, 2);
  namespace fs = std::filesystem;
  const auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  for (const char* ext : {".dat", ".idx", ".blb"}) fs::permissions(Path(ext), writable, fs::perm_options::remove);
  const auto before = Peek(".dat", 0, static_cast<size_t>(Size(".dat")));
  TLog repair;
  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { Run(false, repair); }, nullptr, &context), VARURU_OSEACCES);
  EXPECT_EQ(context[3], "Damaged");
  EXPECT_EQ(repair.Lines, std::vector<std::string>{});
  EXPECT_EQ(Peek(".dat", 0, before.size()), before);
  TLog verify;
  EXPECT_FALSE(Run(true, verify));
  EXPECT_EQ(verify.Findings(), std::vector<std::string>{"Invalid next available record ID"});

  for (const char* ext : {".dat", ".idx", ".blb"}) fs::permissions(Path(ext), fs::perms::owner_write, fs::perm_options::add);
  TLog again;
  EXPECT_FALSE(Run(false, again));
  EXPECT_EQ(again.Findings(), std::vector<std::string>{"Invalid next available record ID, error fixed"});
  TLog after;
  EXPECT_TRUE(Run(true, after));
}

TEST_F(TableRepairTest, TableHeldOpenElsewhereIsRefusedAndLeftAlone) {
  auto other = OpenCursor("Damaged");
  const auto before = Peek(".dat", 0, static_cast<size_t>(Size(".dat")));
  TDataSession second(&engine);
  TDataDirectory* d = OpenDatabase(second);
  TDataCursor c(d);
  c.SetTableName("Damaged");
  c.SetExclusive(true);
  EXPECT_NE(Raised([&] { c.RepairTable(false, false, false, false, false); }), 0);
  EXPECT_FALSE(c.IsOpen());
  other.reset();
  EXPECT_EQ(Peek(".dat", 0, before.size()), before);
}

TEST_F(TableRepairTest, TableHeldOpenByAnotherProcessIsRefusedAndLeftAlone) {
  PokeU32(".dat", TDataHeaderLayout::LastRecordID, 2);  // something a repair would change
  const std::string folder = dir.Path();
  ostest::Child child([&](ostest::Child& self) {
    TDataEngine other;
    tablestest::StartQuickEngine(other);
    TDataSession session(&other);
    TDataCursor c(session.OpenDataDirectory("", folder));
    c.SetTableName("Damaged");
    c.OpenCursor();
    self.Send(1);
    self.Receive();
    c.CloseCursor();
  });
  ASSERT_EQ(child.Receive(), std::optional<uint32_t>(1));
  std::vector<std::vector<uint8_t>> before;
  for (const char* ext : {".dat", ".idx", ".blb"}) before.push_back(Peek(ext, 0, static_cast<size_t>(Size(ext))));
  for (bool verifyOnly : {false, true}) {
    TLog log;
    EXPECT_NE(Raised([&] { Run(verifyOnly, log); }), 0);
    EXPECT_TRUE(log.Lines.empty());
  }
  const char* exts[] = {".dat", ".idx", ".blb"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Peek(exts[i], 0, before[i].size()), before[i]) << exts[i];
  child.Send(0);
  EXPECT_EQ(child.Wait(), 0);
}

// ---- Damage, one kind at a time ---------------------------------------------------------------

struct TDamageCase {
  const char* Name;
  std::function<void(TableRepairTest&)> Damage;
  // Lines verification gives between start and end ("#" stands for the record number).
  std::vector<std::string> VerifyLines;
  bool VerifyResult;
  // Records lost to the damage (by ID); the others keep their values.
  std::vector<int32_t> Lost;
};

const std::string IndexLine = "Indexes do not match record data and are invalid";

std::vector<TDamageCase> DamageCases() {
  return {
      {"RecordCountOnly",
       [](TableRepairTest& t) { t.PokeU32(".dat", TDataHeaderLayout::RecordCount, 3); },
       {},
       true,
       {}},
      {"LastRecordIDLow",
       [](TableRepairTest& t) { t.PokeU32(".dat", TDataHeaderLayout::LastRecordID, 2); },
       {"Invalid next available record ID"},
       false,
       {}},
      {"LastAutoIncLow",
       [](TableRepairTest& t) { t.PokeU32(".dat", TDataHeaderLayout::LastAutoInc, 1); },
       {"Invalid next available auto-increment value"},
       false,
       {}},
      {"RecordIDZero",
       [](TableRepairTest& t) {
         auto& c = t;
         c.PokeU32(".dat", c.RecordAt(5) + 5, 0);
       },
       {"Logical record ID for physical record # 5 is invalid", IndexLine},
       false,
       {}},
      {"IndexRootGone",
       [](TableRepairTest& t) {
         t.PokeU32(".idx", TIndexHeaderLayout::RootPages + 8, 0);
       },
       {IndexLine},
       false,
       {}},
      {"IndexPageGarbage",
       [](TableRepairTest& t) {
         auto& c = t;
         const uint32_t root = c.PeekU32(".idx", TIndexHeaderLayout::RootPages);
         c.Poke(".idx", 25088 + (root - 1) * 1024ull, std::vector<uint8_t>(200, 0xA5));
       },
       {IndexLine},
       false,
       {}},
      {"TextParametersBroken",
       [](TableRepairTest& t) {
         auto& c = t;
         const uint32_t page = c.PeekU32(".idx", TIndexHeaderLayout::ParamsPages + 4 * 31);
         c.Poke(".idx", 25088 + (page - 1) * 1024ull + 13, std::vector<uint8_t>(8, 0xFF));
       },
       {"Invalid or corrupt text indexing parameters in index"},
       true,
       {}},
      {"NullBlobWithBlock",
       [](TableRepairTest& t) {
         auto& c = t;
         c.Poke(".dat", c.FieldAt(4, PicNo), {0});
         c.PokeU32(".dat", c.FieldAt(4, PicNo) + 1, 3);
       },
       {"Invalid BLOB offset into BLOB file for physical record # 4"},
       false,
       {}},
      {"BlobOffsetPastFile",
       [](TableRepairTest& t) {
         auto& c = t;
         c.PokeU32(".dat", c.FieldAt(6, PicNo) + 1, 100000);
       },
       {"Invalid BLOB offset into BLOB file for physical record # 6"},
       false,
       {}},
      {"DeletedRecordWithBlob",
       [](TableRepairTest& t) {
         auto& c = t;
         // Record 12 marked deleted, left off the chain, its BLOB fields still set.
         c.Poke(".dat", c.RecordAt(12), {1, 0, 0, 0, 0});
       },
       {"Invalid BLOB offset into BLOB file for physical record # 12",
        "Invalid BLOB offset into BLOB file for physical record # 12", IndexLine},
       false,
       {12}},
      {"DeletedRecordIDZero",
       [](TableRepairTest& t) {
         auto& c = t;
         // Deleted records get the RecordID check too, before their BLOB fields.
         c.Poke(".dat", c.RecordAt(12), {1, 0, 0, 0, 0});
         c.PokeU32(".dat", c.RecordAt(12) + 5, 0);
       },
       {"Logical record ID for physical record # 12 is invalid",
        "Invalid BLOB offset into BLOB file for physical record # 12",
        "Invalid BLOB offset into BLOB file for physical record # 12", IndexLine},
       false,
       {12}},
      {"FileCutMidRecord",
       [](TableRepairTest& t) {
         auto& c = t;
         std::filesystem::resize_file(c.Path(".dat"), c.RecordAt(12) + 10);
       },
       {"Physical records not aligned on even record size boundaries", "Physical record count not correct", IndexLine},
       false,
       {12}},
  };
}

class DamageTest : public TableRepairTest, public ::testing::WithParamInterface<TDamageCase> {};

TEST_P(DamageTest, VerifyReportsAndRepairMends) {
  const TDamageCase& d = GetParam();
  d.Damage(*this);

  TLog verify;
  EXPECT_EQ(Run(true, verify), d.VerifyResult);
  EXPECT_EQ(verify.Findings(), d.VerifyLines);

  TLog repair;
  Run(false, repair);
  // Each verification line comes back in the repair with ", error fixed" (index lines with
  // their repair wording).
  std::vector<std::string> fixed;
  for (const std::string& line : d.VerifyLines) {
    if (line == IndexLine) {
      fixed.push_back(IndexLine + ", starting to fix indexes");
      fixed.push_back("Invalid indexes fixed");
    } else if (line.rfind("Logical record ID", 0) == 0) {
      fixed.push_back(line + ", error fixed");
    } else {
      fixed.push_back(line + ", error fixed");
    }
  }
  if (std::string(d.Name) == "TextParametersBroken") {
    fixed = {"Invalid or corrupt text indexing parameters in index, error fixed",
             IndexLine + ", starting to fix indexes", "Invalid indexes fixed"};
  }
  EXPECT_EQ(repair.Findings(), fixed);

  TLog after;
  EXPECT_TRUE(Run(true, after)) << ::testing::PrintToString(after.Lines);
  EXPECT_TRUE(after.Findings().empty());

  std::map<int32_t, TValues> want = expected;
  for (int32_t lost : d.Lost) want.erase(lost);
  std::map<int32_t, TValues> got = ReadAll();
  for (const auto& [id, values] : want) {
    ASSERT_TRUE(got.count(id)) << id;
    if (std::string(d.Name) == "NullBlobWithBlock" && id == 4) continue;
    if (std::string(d.Name) == "BlobOffsetPastFile" && id == 6) {
      EXPECT_EQ(got[id].PicSize, 0u);
      continue;
    }
    EXPECT_EQ(got[id], values) << id;
  }
  EXPECT_EQ(got.size(), want.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamageTest, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Damage together and what cannot be mended ------------------------------------------------

TEST_F(TableRepairTest, SeveralDamagesAtOnceAreAllMended) {
  PokeU32(".dat", TDataHeaderLayout::LastRecordID, 1);
  PokeU32(".dat", TDataHeaderLayout::RecordCount, 99);
  PokeU32(".dat", RecordAt(2) + 5, 0);
  PokeU32(".dat", FieldAt(9, PicNo) + 1, 70000);
  PokeU32(".idx", TIndexHeaderLayout::RootPages + 4, 0);
  TLog verify;
  EXPECT_FALSE(Run(true, verify));
  const std::vector<std::string> lines = {"Logical record ID for physical record # 2 is invalid",
                                          "Invalid BLOB offset into BLOB file for physical record # 9", IndexLine,
                                          "Invalid next available record ID"};
  EXPECT_EQ(verify.Findings(), lines);
  TLog repair;
  EXPECT_FALSE(Run(false, repair));
  TLog after;
  EXPECT_TRUE(Run(true, after)) << ::testing::PrintToString(after.Lines);
  const auto got = ReadAll();
  EXPECT_EQ(got.size(), RecordCount);
}

TEST_F(TableRepairTest, DuplicateUniqueKeyDeletesTheLaterRecordWithItsBlobs) {
  // Record 6 takes record 3's code: the unique index cannot hold both.
  const auto code = Peek(".dat", FieldAt(3, 2), 13);
  Poke(".dat", FieldAt(6, 2), code);
  TLog repair;
  EXPECT_FALSE(Run(false, repair));
  const std::vector<std::string> lines = {IndexLine + ", starting to fix indexes",
                                          "Error rebuilding index keys for physical record # 6, error fixed but "
                                          "physical record deleted",
                                          "Invalid indexes fixed"};
  EXPECT_EQ(repair.Findings(), lines);
  TLog after;
  EXPECT_TRUE(Run(true, after)) << ::testing::PrintToString(after.Lines);
  auto got = ReadAll();
  EXPECT_EQ(got.size(), RecordCount - 1);
  EXPECT_EQ(got.count(6), 0u);
  // Its BLOB blocks went back to the file: a new record reuses them instead of growing it.
  const uint64_t blobSize = Size(".blb");
  auto c = OpenCursor("Damaged");
  TRow row(*c);
  row.Init();
  row.Str("Code", "NEW");
  const std::string notes = NotesOf(6);
  int32_t size = 0;
  c->OpenBlob(NotesNo, row.Data(), false, size, false, false, 2);
  c->PutBlob(NotesNo, row.Data(), false, 0, static_cast<int32_t>(notes.size()),
             reinterpret_cast<const uint8_t*>(notes.data()));
  c->AppendRecord(row.Data());
  c->CloseCursor();
  EXPECT_EQ(Size(".blb"), blobSize);
}

// A record whose key collides in one unique index alone, with a unique index before it and a
// non-unique one between them: the rebuild adds none of its keys (the collision is found before
// the first key goes in), so no index keeps an entry of the deleted record, and a verification
// afterwards is clean. Each unique index in turn holds the collision.
TEST_F(TableRepairTest, ACollisionInOneUniqueIndexLeavesNoKeyOfTheDeletedRecordInAnyIndex) {
  // ID AUTOINC (primary), A VARCHAR(8) (unique), S INTEGER (not unique), B INTEGER (unique).
  TTableCreateInfo info;
  info.Fields = {Field("ID", dtInteger, 0, stAutoInc), Field("A", dtString, 8), Field("S", dtInteger),
                 Field("B", dtInteger)};
  info.Indexes = {Index("PK", {1}, true), Index("UA", {2}, true), Index("ByS", {3}), Index("UB", {4}, true)};
  info.SecondaryIndexCount = 3;
  info.IndexPageSize = 1024;
  constexpr int32_t count = 60;
  constexpr int32_t victim = 41;  // takes the key of record 17 in one unique index
  const struct {
    const char* Field;
    uint16_t Number;
  } cases[] = {{"B", 4}, {"A", 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string("collision in ") + k.Field);
    const std::string name = std::string("Two") + k.Field;
    uint16_t offset = 0;
    {
      auto c = Make(name, info);
      for (int32_t i = 1; i <= count; ++i) {
        TRow row(*c);
        row.Init();
        row.Str("A", "A" + std::to_string(1000 + i)).Int("S", i % 7).Int("B", 5000 - i);
        c->AppendRecord(row.Data());
      }
      offset = c->GetTableFieldDefinition(k.Number)->Offset;
    }
    const std::string path = dir / (name + ".dat");
    const uint64_t records = 512 + 768 * uint64_t{info.Fields.size()};
    auto fieldAt = [&](int32_t record) {
      std::ifstream f(path, std::ios::binary);
      f.seekg(TDataHeaderLayout::RecordLength);
      uint8_t length[2];
      f.read(reinterpret_cast<char*>(length), 2);
      return records + uint64_t(record - 1) * GetU16(length) + offset;
    };
    {
      // The victim's field bytes (flag and value) become record 17's.
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      std::vector<char> bytes(k.Number == 2 ? 9 : 5);
      f.seekg(static_cast<std::streamoff>(fieldAt(17)));
      f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      f.seekp(static_cast<std::streamoff>(fieldAt(victim)));
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto run = [&](bool verifyOnly, TLog& log) {
      TDataCursor c(db);
      c.SetTableName(name);
      c.SetExclusive(true);
      c.SetLogEvent(TCursorLogEvent::Of<&TLog::OnLog>(&log));
      return c.RepairTable(verifyOnly, false, false, false, false);
    };
    TLog repair;
    EXPECT_FALSE(run(false, repair));
    EXPECT_EQ(repair.Findings(),
              (std::vector<std::string>{IndexLine + ", starting to fix indexes",
                                        "Error rebuilding index keys for physical record # " + std::to_string(victim) +
                                            ", error fixed but physical record deleted",
                                        "Invalid indexes fixed"}));
    TLog verify;
    EXPECT_TRUE(run(true, verify)) << ::testing::PrintToString(verify.Lines);
    EXPECT_TRUE(verify.Findings().empty());

    // Every index, walked whole, holds each remaining record once and the victim nowhere.
    std::set<int32_t> want;
    for (int32_t i = 1; i <= count; ++i)
      if (i != victim) want.insert(i);
    auto c = OpenCursor(name);
    for (const char* index : {"", "UA", "ByS", "UB"}) {
      SCOPED_TRACE(std::string("index ") + index);
      c->SetIndexName(index);
      std::multiset<int32_t> got;
      TRow row(*c);
      c->SetToBegin();
      while (c->GetNextRecord(row.Data()) == 0) got.insert(row.GetInt("ID"));
      EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()), want);
      EXPECT_EQ(got.size(), want.size());
    }
    // The victim's own key of the index it did not collide in finds nothing.
    c->SetIndexName(k.Number == 4 ? "UA" : "UB");
    TRow probe(*c);
    probe.Init();
    if (k.Number == 4)
      probe.Str("A", "A" + std::to_string(1000 + victim));
    else
      probe.Int("B", 5000 - victim);
    TRow found(*c);
    EXPECT_FALSE(c->FindKey(false, probe.Data(), found.Data(), 0, false, 1));
  }
}

// Progress of every stage, at each step, for a table of a few hundred records: with 20 steps each
// pass reports every fifth percent once, in order, up to 100; with 7 steps every fourteenth and
// then 100. The texts follow the mode, and the forced rebuild names its own stage.
TEST_F(TableRepairTest, ProgressComesAtEveryStepOfEveryStageInOrder) {
  TTableCreateInfo info;
  info.Fields = {Field("N", dtInteger), Field("Name", dtString, 12)};
  info.Indexes = {Index("PK", {1}, true), Index("ByName", {2})};
  info.SecondaryIndexCount = 1;
  constexpr int32_t count = 347;
  {
    auto c = Make("Steps", info);
    for (int32_t i = 1; i <= count; ++i) {
      TRow row(*c);
      row.Init();
      row.Int("N", i).Str("Name", "n" + std::to_string(i % 13));
      c->AppendRecord(row.Data());
    }
  }
  using TSteps = std::vector<std::pair<std::string, uint16_t>>;
  // A pass over the records: each percent that is the step or more past the last one reported.
  auto pass = [](const std::string& text, uint16_t every) {
    TSteps steps;
    for (uint16_t p = every; p <= 100; p = static_cast<uint16_t>(p + every)) steps.emplace_back(text, p);
    if (steps.empty() || steps.back().second != 100) steps.emplace_back(text, 100);
    return steps;
  };
  auto join = [](std::initializer_list<TSteps> parts) {
    TSteps all;
    for (const TSteps& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const struct {
    uint16_t Steps;
    uint16_t Every;
  } settings[] = {{20, 5}, {7, 14}};
  for (const auto& setting : settings) {
    SCOPED_TRACE(std::to_string(setting.Steps) + " steps");
    session.SetProgressSteps(setting.Steps);
    const struct {
      const char* Mode;
      bool VerifyOnly;
      bool Force;
      bool Damaged;  // the indexes lose a key first, so that a repair rebuilds them
      TSteps Expected;
    } runs[] = {
        {"verification", true, false, false,
         join({{{"Verifying headers", 0}, {"Verifying headers", 100}}, pass("Verifying record and BLOB data", setting.Every)})},
        {"repair of a sound table", false, false, false,
         join({{{"Repairing headers", 0}, {"Repairing headers", 100}}, pass("Repairing record and BLOB data", setting.Every)})},
        {"repair that mends the indexes", false, false, true,
         join({{{"Repairing headers", 0}, {"Repairing headers", 100}}, pass("Repairing record and BLOB data", setting.Every),
               pass("Repairing indexes", setting.Every)})},
        {"forced rebuild", false, true, false,
         join({{{"Repairing headers", 0}, {"Repairing headers", 100}}, pass("Repairing record and BLOB data", setting.Every),
               pass("Rebuilding indexes", setting.Every)})},
    };
    for (const auto& r : runs) {
      SCOPED_TRACE(r.Mode);
      if (r.Damaged) {
        // The index file loses its second index's tree: every record then misses a key.
        std::fstream f(dir / "Steps.idx", std::ios::in | std::ios::out | std::ios::binary);
        uint8_t zero[4] = {};
        f.seekp(TIndexHeaderLayout::RootPages + 4);
        f.write(reinterpret_cast<const char*>(zero), 4);
      }
      TLog log;
      TDataCursor c(db);
      c.SetTableName("Steps");
      c.SetExclusive(true);
      c.SetSteppedProgressEvent(TCursorSteppedProgressEvent::Of<&TLog::OnStep>(&log));
      EXPECT_EQ(c.RepairTable(r.VerifyOnly, false, false, false, r.Force), !r.Damaged);
      EXPECT_EQ(log.Steps, r.Expected);
    }
  }
}

TEST_F(TableRepairTest, FreeChainIsRebuiltWithoutLoops) {
  {
    auto c = OpenCursor("Damaged");
    TRow row(*c);
    for (int i = 0; i < 3; ++i) {
      c->SetToBegin();
      ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
      c->DeleteRecord(row.Data());
    }
  }
  TLog repair;
  EXPECT_TRUE(Run(false, repair)) << ::testing::PrintToString(repair.Lines);
  TLog again;
  EXPECT_TRUE(Run(false, again)) << ::testing::PrintToString(again.Lines);
  // Inserts take the three freed slots and then grow the file.
  auto c = OpenCursor("Damaged");
  const uint64_t size = Size(".dat");
  for (int i = 0; i < 4; ++i) {
    TRow row(*c);
    row.Init();
    row.Str("Code", "N" + std::to_string(i));
    c->AppendRecord(row.Data());
  }
  c->CloseCursor();
  EXPECT_EQ(Size(".dat"), size + RecordLength());
  TLog last;
  EXPECT_TRUE(Run(true, last)) << ::testing::PrintToString(last.Lines);
}

// The BLOB file's free chain reaching a block that a record's memo uses: verification reports
// it, a new memo is refused rather than written over the other record's, and a repair builds the
// chain from the blocks no record uses.
struct TFreeChainCase {
  const char* Name;
  bool AtHead;  // the header's head damaged, else the link of the first free block
};

class FreeChainDamageTest : public TableRepairTest, public ::testing::WithParamInterface<TFreeChainCase> {
 public:
  static constexpr uint64_t BlockSize = 64;
  static uint64_t BlockAt(uint32_t block) { return 512 + (block - 1) * BlockSize; }

  // Appends a record with a memo; the engine code it raises, 0 when none.
  uint16_t AppendWithNotes(const std::string& code, const std::string& notes) {
    auto c = OpenCursor("Damaged");
    return Raised([&] {
      TRow row(*c);
      row.Init();
      row.Str("Code", code);
      int32_t size = 0;
      c->OpenBlob(NotesNo, row.Data(), false, size, false, false, 2);
      c->PutBlob(NotesNo, row.Data(), false, 0, static_cast<int32_t>(notes.size()),
                 reinterpret_cast<const uint8_t*>(notes.data()));
      c->AppendRecord(row.Data());
    });
  }
};

TEST_P(FreeChainDamageTest, ReportedRefusedAndRebuilt) {
  {
    // Record 1's memo blocks go to the free chain.
    auto c = OpenCursor("Damaged");
    TRow row(*c);
    c->SetToBegin();
    ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
    ASSERT_EQ(row.GetInt("ID"), 1);
    c->DeleteRecord(row.Data());
  }
  std::map<int32_t, TValues> want = expected;
  want.erase(1);
  const uint32_t live = PeekU32(".dat", FieldAt(2, NotesNo) + 1);  // record 2's first memo block
  const uint32_t head = PeekU32(".blb", TTableHeaderLayout::FirstFree);
  ASSERT_NE(live, 0u);
  ASSERT_NE(head, 0u);
  if (GetParam().AtHead)
    PokeU32(".blb", TTableHeaderLayout::FirstFree, live);
  else
    PokeU32(".blb", BlockAt(head) + TBlockLayout::Next, live);

  TLog verify;
  EXPECT_FALSE(Run(true, verify));
  EXPECT_EQ(verify.Findings(), std::vector<std::string>{"Invalid free BLOB block pointer in header"});

  // The memo would need the live block: refused, and no other memo changes.
  EXPECT_EQ(AppendWithNotes("NEW1", NotesOf(20)), VARURU_MEMOCORRUPT);
  EXPECT_EQ(ReadAll(), want);

  TLog repair;
  EXPECT_FALSE(Run(false, repair));
  EXPECT_EQ(repair.Findings(), std::vector<std::string>{"Invalid free BLOB block pointer in header, error fixed"});
  TLog after;
  EXPECT_TRUE(Run(true, after)) << ::testing::PrintToString(after.Lines);
  EXPECT_EQ(ReadAll(), want);

  // New memos take the blocks record 1 gave up, and nothing else.
  const uint64_t blobSize = Size(".blb");
  EXPECT_EQ(AppendWithNotes("NEW2", NotesOf(21)), 0);
  EXPECT_EQ(Size(".blb"), blobSize);
  EXPECT_EQ(AppendWithNotes("NEW3", NotesOf(22)), 0);
  EXPECT_GT(Size(".blb"), blobSize);
  const auto got = ReadAll();
  for (const auto& [id, values] : want) EXPECT_EQ(got.at(id), values) << id;
  std::vector<std::string> added;
  for (const auto& [id, values] : got)
    if (want.count(id) == 0) added.push_back(values.Notes);
  EXPECT_EQ(added, (std::vector<std::string>{NotesOf(21), NotesOf(22)}));
  TLog last;
  EXPECT_TRUE(Run(true, last)) << ::testing::PrintToString(last.Lines);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FreeChainDamageTest,
                         ::testing::Values(TFreeChainCase{"Head", true}, TFreeChainCase{"Link", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TFatalCase {
  const char* Name;
  uint64_t Offset;  // in the data file
  std::vector<uint8_t> Bytes;
  uint16_t Code;
};

class FatalDamageTest : public TableRepairTest, public ::testing::WithParamInterface<TFatalCase> {};

TEST_P(FatalDamageTest, GivesItsErrorAndChangesNothing) {
  const TFatalCase& d = GetParam();
  Poke(".dat", d.Offset, d.Bytes);
  const auto before = Peek(".dat", 0, static_cast<size_t>(Size(".dat")));
  TLog log;
  EXPECT_EQ(Raised([&] { Run(false, log); }), d.Code);
  EXPECT_EQ(Peek(".dat", 0, before.size()), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatalDamageTest,
                         ::testing::Values(TFatalCase{"Signature", 9, {0xDE, 0xAD}, VARURU_BADSIGNATURE},
                                           TFatalCase{"Version", 8, {9}, VARURU_BADSIGNATURE}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Damaged field definitions ----------------------------------------------------------------

// A field definition whose offset places the field past the end of the record: the checks read
// no byte outside the record (the sanitizers would report it) and end with the damage reported.
TEST_F(TableRepairTest, AFieldPlacedPastTheRecordIsReadNowhereOutsideIt) {
  const auto image = Peek(".dat", 0, static_cast<size_t>(Size(".dat")));
  for (uint16_t field = 1; field <= 5; ++field) {
    for (const uint16_t offset : {static_cast<uint16_t>(RecordLength() - 2), uint16_t{0xFFF0}}) {
      SCOPED_TRACE("field " + std::to_string(field) + " at " + std::to_string(offset));
      Poke(".dat", 0, image);
      std::vector<uint8_t> bytes(2);
      PutU16(bytes.data(), offset);
      Poke(".dat", 512 + 768 * uint64_t{field - 1u} + 172, bytes);
      TLog verify;
      bool sound = true;
      EXPECT_EQ(Raised([&] { sound = Run(true, verify); }), 0);
      EXPECT_FALSE(sound);
      TLog repair;
      EXPECT_EQ(Raised([&] { sound = Run(false, repair); }), 0);
      EXPECT_FALSE(sound);
    }
  }
}

// A header whose record length is too short for the fields, or a stored field marked computed
// (the cursor's records then leave it out): verification and repair read no byte past the
// records they hold.
TEST_F(TableRepairTest, ARecordTooShortForTheFieldsIsReadNowhereOutsideIt) {
  const auto image = Peek(".dat", 0, static_cast<size_t>(Size(".dat")));
  const uint16_t length = RecordLength();
  struct TCase {
    std::string What;
    uint64_t At;
    std::vector<uint8_t> Bytes;
  };
  std::vector<TCase> cases;
  for (const uint16_t shorter : {static_cast<uint16_t>(length - 8), uint16_t{40}, uint16_t{32}})
    cases.push_back({"record length " + std::to_string(shorter), TDataHeaderLayout::RecordLength,
                     {static_cast<uint8_t>(shorter & 0xFF), static_cast<uint8_t>(shorter >> 8)}});
  for (uint16_t field = 1; field <= 5; ++field)
    cases.push_back({"field " + std::to_string(field) + " computed", 512 + 768 * uint64_t{field - 1u} + 480, {1}});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Poke(".dat", 0, image);
    Poke(".dat", c.At, c.Bytes);
    TLog verify;
    bool sound = true;
    EXPECT_EQ(Raised([&] { sound = Run(true, verify); }), 0);
    EXPECT_FALSE(sound);
    TLog repair;
    Raised([&] { sound = Run(false, repair); });
  }
}

// A declared size or type that no longer agrees with the records on disk: the records keep their
// layout (the stored sizes and offsets, which still agree with the record length), so nothing is
// moved and the file is not cut.
struct TDefinitionCase {
  const char* Name;
  uint64_t At;  // in the definition of field 2 (Code, VARCHAR(12)) or 3 (Score, INTEGER)
  std::vector<uint8_t> Bytes;
  std::vector<std::string> VerifyLines;
  std::vector<std::string> RepairLines;
  bool Mended;  // the table opens and verifies afterwards
};

class DefinitionDamageTest : public TableRepairTest, public ::testing::WithParamInterface<TDefinitionCase> {};

TEST_P(DefinitionDamageTest, RecordsKeepTheirLayout) {
  const TDefinitionCase& d = GetParam();
  const uint64_t records = RecordAt(1);
  const auto before = Peek(".dat", records, static_cast<size_t>(Size(".dat") - records));
  Poke(".dat", d.At, d.Bytes);

  TLog verify;
  EXPECT_FALSE(Run(true, verify));
  EXPECT_EQ(verify.Findings(), d.VerifyLines);
  TLog repair;
  EXPECT_FALSE(Run(false, repair));
  EXPECT_EQ(repair.Findings(), d.RepairLines);

  EXPECT_EQ(Size(".dat"), records + before.size());
  if (!d.Mended) {
    // The field values stay where they were (a rewrite may renew a record's prefix).
    const auto now = Peek(".dat", records, before.size());
    for (size_t at = 0; at < before.size(); at += RecordLength())
      EXPECT_TRUE(std::equal(before.begin() + static_cast<ptrdiff_t>(at + 25),
                             before.begin() + static_cast<ptrdiff_t>(at + RecordLength()),
                             now.begin() + static_cast<ptrdiff_t>(at + 25)))
          << "record at " << at;
    return;
  }
  TLog after;
  EXPECT_TRUE(Run(true, after)) << ::testing::PrintToString(after.Lines);
  EXPECT_EQ(ReadAll(), expected);
  EXPECT_EQ(OpenCursor("Damaged")->GetTableFieldDefinition(2)->Size, 12);
}

constexpr uint64_t CodeDefinition = 512 + 768;
constexpr uint64_t ScoreDefinition = 512 + 768 * 2;

INSTANTIATE_TEST_SUITE_P(
    Kinds, DefinitionDamageTest,
    ::testing::Values(
        TDefinitionCase{"StringSizeTooLarge",
                        CodeDefinition + 166,
                        {0x10, 0x10},
                        {"Invalid field length for field Code in table header (4112)"},
                        {"Invalid field length for field Code in table header (4112), error fixed"},
                        true},
        TDefinitionCase{"StringSizeZero",
                        CodeDefinition + 166,
                        {0, 0},
                        {"Invalid field length for field Code in table header (0)"},
                        {"Invalid field length for field Code in table header (0), error fixed"},
                        true},
        TDefinitionCase{"StringSizeOtherwiseValid",
                        CodeDefinition + 166,
                        {200, 0},
                        {"Invalid field length for field Code in table header (200)"},
                        {"Invalid field length for field Code in table header (200), error fixed"},
                        true},
        TDefinitionCase{"UnknownType",
                        ScoreDefinition + 164,
                        {0},
                        {"Invalid field data type (Unknown) for field Score in table header", IndexLine},
                        {"Invalid field data type (Unknown) for field Score in table header, error cannot be fixed",
                         IndexLine + ", starting to fix indexes", "Invalid indexes fixed"},
                        false}),
    [](const auto& info) { return std::string(info.param.Name); });

// The same for each kind of sized field: a wide string, bytes and variable bytes take their
// declared size back from the stored one.
TEST_F(TableRepairTest, EverySizedKindTakesItsDeclaredSizeFromTheRecords) {
  TTableCreateInfo info;
  info.Fields = {Field("Code", dtInteger), Field("W", dtString, 10, stWideString), Field("B", dtBytes, 7),
                 Field("V", dtVarBytes, 5), Field("Last", dtInteger)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  {
    auto c = Make("Sized", info);
    for (int i = 1; i <= 5; ++i) {
      TRow row(*c);
      row.Init();
      row.Int("Code", i).Int("Last", i * 11);
      c->AppendRecord(row.Data());
    }
  }
  const std::string path = dir / "Sized.dat";
  for (const uint16_t field : {2, 3, 4}) {
    for (const uint16_t damaged : {0, 9999}) {
      SCOPED_TRACE("field " + std::to_string(field) + " declared " + std::to_string(damaged));
      const uint64_t at = 512 + 768ull * (field - 1) + 166;
      uint8_t bytes[2];
      PutU16(bytes, damaged);
      {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(reinterpret_cast<const char*>(bytes), 2);
      }
      TDataCursor repair(db);
      repair.SetTableName("Sized");
      repair.SetExclusive(true);
      EXPECT_FALSE(repair.RepairTable(false, false, false, false, false));
      auto c = OpenCursor("Sized");
      EXPECT_EQ(c->GetTableFieldDefinition(field)->Size, info.Fields[field - 1].Size);
      TRow row(*c);
      c->SetToBegin();
      int n = 0;
      while (c->GetNextRecord(row.Data()) == 0) EXPECT_EQ(row.GetInt("Last"), ++n * 11);
      EXPECT_EQ(n, 5);
    }
  }
}

}  // namespace
