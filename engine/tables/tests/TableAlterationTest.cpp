// Table alteration: each kind of change takes its own path (definitions only, an index rebuild
// in place, a restructure), losses reach the data-lost event with their cause and context, and
// a stop leaves the table byte for byte as it was.
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>

#include "engine/core/EngineErrors.h"
#include "engine/tables/LockFile.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"

namespace {

using namespace cursortest;

// Id INTEGER (primary), Name VARCHAR(20), Notes MEMO, Age INTEGER.
TTableCreateInfo People() {
  TTableCreateInfo info;
  info.Fields = {Field("Id", dtInteger), Field("Name", dtString, 20), Field("Notes", dtBlob, 0, stMemo),
                 Field("Age", dtInteger)};
  for (uint16_t n = 1; n <= 4; ++n) info.Fields[n - 1u].FieldNo = n;
  info.Indexes = {Index("", {1}, true)};
  info.BlobBlockSize = 64;
  info.Description = "People";
  return info;
}

struct TLoss {
  uint8_t Cause;
  std::string Context;
  bool operator==(const TLoss& o) const { return Cause == o.Cause && Context == o.Context; }
};

std::ostream& operator<<(std::ostream& out, const TLoss& l) { return out << int(l.Cause) << ":" << l.Context; }

struct TLossSink {
  std::vector<TLoss> Losses;
  int StopAt = -1;       // clears Continue at this event (0-based)
  bool StopAsking = false;
  void OnDataLost(TDataCursor*, uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking) {
    if (static_cast<int>(Losses.size()) == StopAt) proceed = false;
    Losses.push_back({cause, context});
    stopAsking = StopAsking;
  }
};

class TableAlterationTest : public CursorTest {
 public:
  void SetUp() override {
    CursorTest::SetUp();
    std::filesystem::create_directories(dir.Path() + "work");
    session.SetPrivateDir(dir.Path() + "work/");
    auto c = Make("People", People());
    const char* names[] = {"Ann", "Bob", "Cid", "Bob", "Eve"};
    for (int i = 0; i < 5; ++i) {
      TRow row(*c);
      row.Init();
      row.Int("Id", i + 1).Str("Name", names[i]).Int("Age", 20 + i);
      if (i % 2 == 0) {
        const std::string notes = "notes of " + std::string(names[i]) + std::string(80, '.');
        int32_t size = 0;
        c->OpenBlob(3, row.Data(), false, size, false, false, 2);
        c->PutBlob(3, row.Data(), false, 0, static_cast<int32_t>(notes.size()),
                   reinterpret_cast<const uint8_t*>(notes.data()));
      }
      c->AppendRecord(row.Data());
      ids[i + 1] = row.RecordID();
    }
    c->CloseCursor();
  }

  // Alters People with info; the sink hears the losses.
  uint16_t Alter(const TTableCreateInfo& info, TLossSink& sink, bool noBackup = false, int32_t lastAutoInc = -1) {
    TDataCursor c(db);
    c.SetTableName("People");
    c.SetExclusive(true);
    c.SetDataLostEvent(TCursorDataLostEvent::Of<&TLossSink::OnDataLost>(&sink));
    return Raised([&] { c.AlterTable(info, lastAutoInc, nullptr, TCharSet{}, TCharSet{}, noBackup, false, false); });
  }

  std::vector<uint8_t> Bytes(const char* ext) const {
    std::ifstream f(dir.Path() + "People" + ext, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  bool Exists(const char* ext) const { return std::filesystem::exists(dir.Path() + "People" + ext); }
  // Table files in the work folder (its lock file aside).
  size_t WorkFiles() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path() + "work"))
      n += e.is_regular_file() && e.path().filename() != LockFileName ? 1 : 0;
    return n;
  }

  // Each record's Id, Name and RecordID, through a fresh cursor.
  struct TPerson {
    std::string Name;
    uint32_t RecordID;
    bool operator==(const TPerson& o) const { return Name == o.Name && RecordID == o.RecordID; }
  };
  std::map<int32_t, TPerson> Read(const char* nameField = "Name") {
    auto c = OpenCursor("People");
    std::map<int32_t, TPerson> got;
    TRow row(*c);
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) got[row.GetInt("Id")] = {row.GetStr(nameField), row.RecordID()};
    return got;
  }

  std::map<int32_t, uint32_t> ids;  // RecordID of each Id as added
};

TEST_F(TableAlterationTest, UnchangedLayoutRewritesDefinitionsOnly) {
  TTableCreateInfo info = People();
  info.Fields[1].Name = "FullName";  // a rename alone is no difference
  info.Description = "Staff";
  info.UserMajorVersion = 4;
  const auto records = Bytes(".dat").size();
  TLossSink sink;
  ASSERT_EQ(Alter(info, sink), 0);
  EXPECT_TRUE(sink.Losses.empty());
  EXPECT_FALSE(Exists(".dbk"));
  EXPECT_EQ(WorkFiles(), 0u);
  EXPECT_EQ(Bytes(".dat").size(), records);
  auto c = OpenCursor("People");
  EXPECT_EQ(c->GetDescription(), "Staff");
  EXPECT_EQ(c->GetUserMajorVersion(), 4u);
  c->CloseCursor();
  EXPECT_EQ(Read("FullName").at(2).Name, "Bob");
}

// Changes made one after another, each judged against the table as the previous one left it:
// a restructure leaves the old files under the backup names, a rebuild of changed indexes in
// place reports its progress over the records, and a change of definitions alone (or an index
// dropped, which walks no record) does neither.
TEST_F(TableAlterationTest, EachKindOfChangeTakesItsPath) {
  enum TPath { Definitions, Rebuild, Restructure };
  struct TProgress {
    std::vector<uint16_t> Percents;
    void OnProgress(TDataCursor*, uint16_t percent) { Percents.push_back(percent); }
  };
  const std::vector<std::string> bob = {"BOB"};
  const struct {
    const char* what;
    std::function<void(TTableCreateInfo&)> change;
    const std::vector<std::string>* stopWords;
    TPath path;
  } cases[] = {
      {"a text index on Name", [](TTableCreateInfo& i) { i.TextIndex.KeyFieldCount = 1, i.TextIndex.FieldNumbers[0] = 2; },
       nullptr, Rebuild},
      {"the same again", [](TTableCreateInfo&) {}, nullptr, Definitions},
      {"other stop words", [](TTableCreateInfo&) {}, &bob, Rebuild},
      {"a secondary index", [](TTableCreateInfo& i) { i.Indexes.push_back(Index("ByAge", {4})), i.SecondaryIndexCount = 1; },
       nullptr, Rebuild},
      {"the secondary index dropped", [](TTableCreateInfo& i) { i.Indexes.pop_back(), i.SecondaryIndexCount = 0; },
       nullptr, Definitions},
      {"a default value", [](TTableCreateInfo& i) { i.Fields[1].DefaultValue = "none"; }, nullptr, Restructure},
      {"the default's letter case", [](TTableCreateInfo& i) { i.Fields[1].DefaultValue = "NONE"; }, nullptr, Definitions},
      {"Age made an auto-increment", [](TTableCreateInfo& i) { i.Fields[3].SubType = stAutoInc; }, nullptr, Restructure},
      {"a block size that rounds to the table's", [](TTableCreateInfo& i) { i.BlobBlockSize = 60; }, nullptr, Definitions},
      {"another index page size", [](TTableCreateInfo& i) { i.IndexPageSize = 8192; }, nullptr, Restructure},
  };
  TTableCreateInfo info = People();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.change(info);
    TProgress progress;
    TLossSink sink;
    TDataCursor c(db);
    c.SetTableName("People");
    c.SetExclusive(true);
    c.SetDataLostEvent(TCursorDataLostEvent::Of<&TLossSink::OnDataLost>(&sink));
    c.SetProgressEvent(TCursorProgressEvent::Of<&TProgress::OnProgress>(&progress));
    ASSERT_EQ(Raised([&] { c.AlterTable(info, -1, k.stopWords, {}, {}, false, false, false); }), 0);
    EXPECT_TRUE(sink.Losses.empty());
    const TPath path = Exists(".dbk") ? Restructure : progress.Percents.empty() ? Definitions : Rebuild;
    EXPECT_EQ(path, k.path);
    if (path == Rebuild) {
      EXPECT_EQ(progress.Percents.back(), 100);
    }
    for (const char* ext : {".dbk", ".ibk", ".bbk"}) std::filesystem::remove(dir.Path() + "People" + ext);
    EXPECT_EQ(Read().size(), 5u);
  }
  auto c = OpenCursor("People");
  EXPECT_EQ(c->GetIndexCount(), 0);
  EXPECT_EQ(c->GetIndexPageSize(), 8192u);
  ASSERT_EQ(c->GetTextIndexStopWords().Count(), 1);
  const auto count = [&](const char* filter) {
    const uint32_t h = c->AddFilter(filter);
    c->ActivateFilter(h);
    const int32_t n = c->GetRecordCount();
    c->DropFilter(h);
    return n;
  };
  EXPECT_EQ(count("TEXTSEARCH('eve' IN Name)"), 1);
  EXPECT_EQ(count("TEXTSEARCH('bob' IN Name)"), 5) << "a search of stop words alone passes every record";
}

TEST_F(TableAlterationTest, DroppedFieldIsCauseThreeUntilStopAsking) {
  TTableCreateInfo info = People();
  info.Fields.pop_back();  // Age goes
  TLossSink sink;
  ASSERT_EQ(Alter(info, sink), 0);
  EXPECT_EQ(sink.Losses, std::vector<TLoss>(5, {3, "Age"}));

  info.Fields.pop_back();  // then Notes, told to stop asking at once
  TLossSink quiet;
  quiet.StopAsking = true;
  ASSERT_EQ(Alter(info, quiet), 0);
  EXPECT_EQ(quiet.Losses.size(), 1u);

  // The records kept their values and RecordIDs; the old files stay under the backup names.
  const auto got = Read();
  ASSERT_EQ(got.size(), 5u);
  for (const auto& [id, person] : got) EXPECT_EQ(person.RecordID, ids[id]) << id;
  EXPECT_EQ(got.at(3).Name, "Cid");
  EXPECT_TRUE(Exists(".dbk"));
  EXPECT_TRUE(Exists(".ibk"));
  EXPECT_TRUE(Exists(".bbk"));
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(TableAlterationTest, ValueThatDoesNotConvertIsCauseFour) {
  TTableCreateInfo info = People();
  info.Fields[1] = Field("Name", dtInteger);
  info.Fields[1].FieldNo = 2;
  info.Fields[2] = Field("Notes", dtString, 10);  // a memo cannot become a string
  info.Fields[2].FieldNo = 3;
  TLossSink sink;
  ASSERT_EQ(Alter(info, sink, true), 0);
  // Per record: Name does not convert; the three memos cannot go to a string.
  const std::vector<TLoss> want = {{4, "Name"}, {4, "Notes"}, {4, "Name"}, {4, "Name"}, {4, "Notes"},
                                   {4, "Name"}, {4, "Name"}, {4, "Notes"}};
  EXPECT_EQ(sink.Losses, want);
  EXPECT_FALSE(Exists(".dbk"));  // NoBackup
  auto c = OpenCursor("People");
  EXPECT_EQ(c->GetRecordCount(), 5);
  TRow row(*c);
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
  EXPECT_TRUE(row.IsNull("Name"));  // the value the handler let go leaves the default (none)
}

// A copied record that fails a minimum, maximum or required check of the new definitions is a
// loss of cause 2 naming the field, and stays out of the new table.
TEST_F(TableAlterationTest, ChecksOfTheNewFieldsAreCauseTwo) {
  TTableCreateInfo info = People();
  info.Fields[3].MinValue = "22";   // Ann and Bob are younger
  info.Fields[1].MaxValue = "Cid";  // Eve sorts after
  TLossSink sink;
  ASSERT_EQ(Alter(info, sink, true), 0);
  EXPECT_EQ(sink.Losses, (std::vector<TLoss>{{2, "Age"}, {2, "Age"}, {2, "Name"}}));
  const auto got = Read();
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got.count(3) + got.count(4), 2u);
}

TEST_F(TableAlterationTest, StopAtTheFirstLossLeavesEveryFileAsItWas) {
  const auto data = Bytes(".dat");
  const auto index = Bytes(".idx");
  const auto blobs = Bytes(".blb");
  for (bool restructure : {true, false}) {
    SCOPED_TRACE(restructure);
    TTableCreateInfo info = People();
    if (restructure) {
      info.Fields.pop_back();
    } else {
      info.Indexes.push_back(Index("ByName", {2}, true));
      info.SecondaryIndexCount = 1;
    }
    TLossSink sink;
    sink.StopAt = 0;
    ASSERT_EQ(Alter(info, sink), 0);
    EXPECT_EQ(sink.Losses.size(), 1u);
    EXPECT_EQ(Bytes(".dat"), data);
    EXPECT_EQ(Bytes(".idx"), index);
    EXPECT_EQ(Bytes(".blb"), blobs);
    EXPECT_EQ(WorkFiles(), 0u);
    EXPECT_FALSE(Exists(".dbk"));
  }
}

// An index rebuilt in place that fails at any write (a full disk), the image of the index file
// it keeps to go back to included, leaves the table whole: every record there, the files
// agreeing, the indexes as before or as asked, and no image left in the work folder.
TEST_F(TableAlterationTest, AnIndexRebuildThatFailsAtAnyWriteLeavesTheTableWhole) {
  const auto before = Read();
  TTableCreateInfo info = People();
  info.Indexes.push_back(Index("ByAge", {4}));
  info.SecondaryIndexCount = 1;
  TWriteFault fault;
  for (uint32_t at = 1;; ++at) {
    SCOPED_TRACE("failing write " + std::to_string(at));
    TLossSink sink;
    fault = {at, 0};
    os::SetWriteFaultHook(&TWriteFault::Hook, &fault);
    const uint16_t code = Alter(info, sink, true);
    os::SetWriteFaultHook(nullptr, nullptr);
    EXPECT_TRUE(code == 0 || code == VARURU_WRITEERR) << code;
    EXPECT_EQ(Read(), before);
    TDataCursor verify(db);
    verify.SetTableName("People");
    verify.SetExclusive(true);
    EXPECT_TRUE(verify.RepairTable(true, false, false, false, false)) << "the files agree";
    EXPECT_EQ(WorkFiles(), 0u);
    if (fault.Writes < at) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(OpenCursor("People")->GetIndexCount(), 1);
      break;
    }
    ASSERT_LT(at, 200u);
    // Back to the table without the new index for the next round.
    if (code == 0 && OpenCursor("People")->GetIndexCount() == 1) {
      TLossSink none;
      ASSERT_EQ(Alter(People(), none, true), 0);
    }
  }
}

TEST_F(TableAlterationTest, NewUniqueIndexRebuildsInPlaceAndDropsTheDuplicate) {
  TTableCreateInfo info = People();
  info.Indexes.push_back(Index("ByName", {2}, true));
  info.SecondaryIndexCount = 1;
  const auto records = Bytes(".dat").size();
  TLossSink sink;
  ASSERT_EQ(Alter(info, sink, true), 0);
  EXPECT_EQ(sink.Losses, (std::vector<TLoss>{{1, "ByName"}}));
  EXPECT_FALSE(Exists(".dbk"));  // no restructure
  EXPECT_EQ(Bytes(".dat").size(), records);
  const auto got = Read();
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(got.count(4), 0u);  // the later Bob
  auto c = OpenCursor("People");
  c->SetIndexName("ByName");
  EXPECT_EQ(c->GetRecordCount(), 4);
}

// A restructure copies each record through an append that tests the unique keys: a record
// that collides in a new unique index, or in one whose string field was cut shorter, is a loss
// of cause 1, never a second equal key in the index.
TEST_F(TableAlterationTest, RestructureDropsARecordThatCollidesInAUniqueIndex) {
  const auto expectSound = [&](size_t records) {
    EXPECT_EQ(Read().size(), records);
    auto c = OpenCursor("People");
    c->SetIndexName("ByName");
    EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(records));
    c->CloseCursor();
    TDataCursor check(db);
    check.SetTableName("People");
    check.SetExclusive(true);
    EXPECT_TRUE(check.RepairTable(true, false, false, false, false));
  };
  TTableCreateInfo info = People();
  info.Fields.pop_back();  // Age goes: a restructure
  info.Indexes.push_back(Index("ByName", {2}, true));
  info.SecondaryIndexCount = 1;
  TLossSink sink;
  ASSERT_EQ(Alter(info, sink, true), 0);
  const TLoss age{3, "Age"};
  EXPECT_EQ(sink.Losses, (std::vector<TLoss>{age, age, age, age, {1, "ByName"}, age}));
  EXPECT_EQ(Read().count(4), 0u);  // the later Bob
  expectSound(4);

  {
    auto c = OpenCursor("People");
    TRow row(*c);
    row.Init();
    row.Int("Id", 6).Str("Name", "Bobby");
    c->AppendRecord(row.Data());
  }
  info.Fields[1].Size = 3;  // Bobby becomes a second Bob
  TLossSink cut;
  ASSERT_EQ(Alter(info, cut, true), 0);
  EXPECT_EQ(cut.Losses, (std::vector<TLoss>{{1, "ByName"}}));
  EXPECT_EQ(Read().count(6), 0u);
  expectSound(4);
}

TEST_F(TableAlterationTest, PreconditionsAndLastAutoInc) {
  TDataCursor open(db);
  open.SetTableName("People");
  open.OpenCursor();
  EXPECT_EQ(Raised([&] { open.AlterTable(People(), -1, nullptr, {}, {}, false, false, false); }), VARURU_TABLEOPEN);
  open.CloseCursor();
  EXPECT_EQ(Raised([&] { open.AlterTable(People(), -1, nullptr, {}, {}, false, false, false); }),
            VARURU_NEEDEXCLACCESS);
  open.SetExclusive(true);
  open.SetReadOnly(true);
  EXPECT_EQ(Raised([&] { open.AlterTable(People(), -1, nullptr, {}, {}, false, false, false); }), VARURU_OSEACCES);

  TTableCreateInfo info = People();
  info.Fields.pop_back();
  info.Fields.push_back(Field("Serial", dtInteger, 0, stAutoInc));
  info.Fields.back().FieldNo = 9;  // a new field
  TLossSink sink;
  sink.StopAsking = true;
  ASSERT_EQ(Alter(info, sink, true, 2), 0);
  auto c = OpenCursor("People");
  // A smaller value never lowers the counter below what the copied records reached.
  EXPECT_GE(c->GetLastAutoInc(), 5u);
  const uint32_t kept = c->GetLastAutoInc();
  c->CloseCursor();
  info = People();
  info.Fields.pop_back();
  info.Fields.push_back(Field("Serial", dtInteger, 0, stAutoInc));
  info.Fields.back().FieldNo = 5;
  ASSERT_EQ(Alter(info, sink, true, -1), 0);
  c = OpenCursor("People");
  EXPECT_EQ(c->GetLastAutoInc(), kept);
}

TEST_F(TableAlterationTest, TableHeldOpenByAnotherProcessIsRefusedAndLeftAlone) {
  const std::string folder = dir.Path();
  ostest::Child child([&](ostest::Child& self) {
    TDataEngine other;
    tablestest::StartQuickEngine(other);
    TDataSession second(&other);
    TDataCursor c(second.OpenDataDirectory("", folder));
    c.SetTableName("People");
    c.OpenCursor();
    self.Send(1);
    self.Receive();
    c.CloseCursor();
  });
  ASSERT_EQ(child.Receive(), std::optional<uint32_t>(1));
  const auto data = Bytes(".dat");
  const auto index = Bytes(".idx");
  TTableCreateInfo info = People();
  info.Fields.pop_back();
  TLossSink sink;
  EXPECT_NE(Alter(info, sink), 0);
  info = People();
  info.Indexes.push_back(Index("ByAge", {4}));
  info.SecondaryIndexCount = 1;
  EXPECT_NE(Alter(info, sink), 0);
  EXPECT_TRUE(sink.Losses.empty());
  EXPECT_EQ(Bytes(".dat"), data);
  EXPECT_EQ(Bytes(".idx"), index);
  EXPECT_EQ(WorkFiles(), 0u);
  child.Send(0);
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
