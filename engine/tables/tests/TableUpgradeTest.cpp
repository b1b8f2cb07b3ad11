// The upgrade of tables of the old format versions 0 to 5, written here byte by byte from their
// layouts (OldTableLayouts.h): records with integers, strings, BCD values, memos and an
// auto-increment field, the indexes, the BLOB file, encrypted tables, reserved field names,
// the files kept under the upgrade extensions, and the failures that leave the table alone.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "engine/core/ByteOrder.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/EngineFile.h"
#include "engine/core/KeyEncoding.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/OldTableLayouts.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "platform/classlib/Bcd.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"

namespace {

using namespace cursortest;
using H = TOldHeaderLayout;
using F = TOldFieldLayout;
using I = TOldIndexLayout;

constexpr uint32_t OldBlockSize = 64;

struct TOldRecord {
  int32_t Code;
  std::string Name;
  int64_t Amount;       // the old scaled form: the last digit counts the decimals
  int64_t AmountCents;  // the value it stands for, in hundredths
  std::string Notes;    // empty: null
};

const std::vector<TOldRecord> Records = {
    {1, "Alpha", 12342, 1234, std::string(150, 'a') + " end"},
    {2, "Beta", -1252, -125, ""},
    {3, "Gamma", 52, 5, "short memo"},
};

// Writes the three old files of a table in the given version; scrambled when a password is
// given. Fields: Code INTEGER, Name STRING(10), Amount BCD, Notes MEMO, Serial AUTOINC and a
// field named "recordid".
class TOldTableWriter {
 public:
  TOldTableWriter(uint8_t version, std::string password, uint32_t blockSize = OldBlockSize)
      : Version(version), Password(std::move(password)), BlockSize(blockSize) {}

  uint32_t LocaleID = 0;       // the table's locale, as language and sort id in its header
  std::string AmountDefault;   // Amount's default text, as the old version wrote it
  // Version 5: the text-index parameter chain, each page's plain image from page 1 on (none: a
  // single page without a type or sets), and the field the text index covers (0: none).
  std::vector<std::vector<uint8_t>> ParamPages;
  uint16_t TextField = 0;

  using TSave = std::function<void(const std::string& path, const std::vector<uint8_t>& bytes)>;
  void Write(const std::string& base, bool withIndex, bool withBlob, const TSave& save = &SaveFile) {
    BuildFields();
    std::vector<uint8_t> blob = BuildBlobs();
    save(base + ".dat", BuildData());
    if (withIndex) save(base + ".idx", BuildIndex());
    if (withBlob) save(base + ".blb", blob);
  }

 private:
  struct TField {
    const char* Name;
    uint8_t Type, SubType, Size, Decimals;
    uint32_t OldBytes;  // at its old offset
    uint32_t Offset = 0;
  };

  bool Scrambled() const { return !Password.empty(); }
  void Scramble(uint8_t* p, size_t n, TScrambleKeys keys) const {
    if (Scrambled()) XorScramble(p, static_cast<uint16_t>(n), keys.A, keys.B);
  }

  void BuildFields() {
    const uint32_t bcd = Version < 5 ? 9 : 1 + 34;
    const uint32_t blob = Version < 4 ? 5 : 9;
    Fields = {{"Code", dtInteger, 0, 0, 0, 5},      {"Name", dtString, 0, 10, 0, 12},
              {"Amount", dtBCD, 0, 0, 2, bcd},       {"Notes", dtBlob, stMemo, 0, 0, blob},
              {"Serial", dtInteger, stAutoInc, 0, 0, 4}, {"recordid", dtString, 0, 5, 0, 7}};
    uint32_t at = 9;
    for (TField& f : Fields) {
      f.Offset = at;
      at += f.OldBytes;
    }
    RecordLength = at;
  }

  // Chains of memo blocks (46 data bytes in an old block of 64 after its 18-byte head), each
  // block but a chain's last full.
  std::vector<uint8_t> BuildBlobs() {
    std::vector<uint8_t> file(512, 0);
    uint32_t next = 1;
    for (const TOldRecord& r : Records) {
      FirstBlocks.push_back(r.Notes.empty() ? 0 : next);
      const size_t per = BlockSize - 18;
      const size_t blocks = (r.Notes.size() + per - 1) / per;
      for (size_t b = 0; b < blocks; ++b, ++next) {
        std::vector<uint8_t> block(BlockSize, 0);
        const uint32_t prior = b == 0 ? 0 : next - 1;
        const uint32_t after = b + 1 == blocks ? 0 : next + 1;
        PutU32(block.data(), Link(prior));
        PutU32(block.data() + 4, Link(after));
        const size_t used = std::min(per, r.Notes.size() - b * per);
        PutU16(block.data() + 8, static_cast<uint16_t>(used));
        if (b == 0) PutU32(block.data() + 14, static_cast<uint32_t>(r.Notes.size()));
        std::memcpy(block.data() + 18, r.Notes.data() + b * per, used);
        Scramble(block.data(), 18, OldDataScrambleKeys);
        Scramble(block.data() + 18, BlockSize - 18, OldDataScrambleKeys);
        file.insert(file.end(), block.begin(), block.end());
      }
    }
    PutU32(file.data(), 5);
    PutU32(file.data() + 13, Version < 5 ? 512 + (next - 1) * BlockSize : next);
    Scramble(file.data(), 512, OldDataScrambleKeys);
    return file;
  }

  // A block number as the version links it.
  uint32_t Link(uint32_t block) const {
    if (block == 0 || Version == 5) return block;
    return 512 + (block - 1) * BlockSize;
  }

  std::vector<uint8_t> BuildData() {
    std::vector<uint8_t> file(H::Size, 0);
    uint8_t* h = file.data();
    PutU32(h + H::ChangeCount, 3);
    PutU32(h + H::BlobBlockSize, BlockSize);
    h[H::Version] = Version;
    PutU32(h + H::NextRecord, static_cast<uint32_t>(Records.size() + 1));
    PutU32(h + H::LastRecordID, static_cast<uint32_t>(Records.size()));
    PutU16(h + H::RecordLength, static_cast<uint16_t>(RecordLength));
    PutU16(h + H::FieldCount, static_cast<uint16_t>(Fields.size()));
    PutU16(h + H::BlobFieldCount, 1);
    PutU32(h + H::LastBlobID, 200);
    PutU16(h + H::LanguageID, static_cast<uint16_t>(LocaleID & 0xFFFF));
    PutU16(h + H::SortID, static_cast<uint16_t>(LocaleID >> 16));
    std::string description = "Old work";
    if (Scrambled()) {
      h[H::Encrypted] = 1;
      std::string password = Password;
      Scramble(reinterpret_cast<uint8_t*>(description.data()), description.size(), OldHeaderScrambleKeys);
      Scramble(reinterpret_cast<uint8_t*>(password.data()), password.size(), OldHeaderScrambleKeys);
      PutShortString(h + H::Password, password, H::PasswordMax);
    }
    PutShortString(h + H::Description, description, H::DescriptionMax);

    std::vector<uint8_t> defs(Fields.size() * F::Size(Version), 0);
    for (size_t i = 0; i < Fields.size(); ++i) {
      const TField& f = Fields[i];
      uint8_t* d = defs.data() + i * F::Size(Version);
      PutU16(d + F::FieldNo, static_cast<uint16_t>(i + 1));
      PutShortString(d + F::Name, f.Name, F::NameMax);
      d[F::DataType] = f.Type;
      d[F::SubType] = f.SubType;
      d[F::Size_] = f.Size;
      d[F::Decimals] = f.Decimals;
      if (Version >= 3) d[F::StoredDecimals] = f.Decimals;
      PutU16(d + F::Offset(Version), static_cast<uint16_t>(f.Offset));
      if (f.Type == dtBCD && !AmountDefault.empty())
        PutShortString(d + F::DefaultValue(Version), AmountDefault, F::TextMax);
      if (f.Type == dtString && f.Size == 10) {
        // Each text has its own slot, and keeps it in the new definition.
        PutShortString(d + F::DefaultValue(Version), "Dflt", F::TextMax);
        PutShortString(d + F::MinValue(Version), "A", F::TextMax);
        PutShortString(d + F::MaxValue(Version), "Zzz", F::TextMax);
      }
    }
    Scramble(defs.data(), defs.size(), OldDataScrambleKeys);
    file.insert(file.end(), defs.begin(), defs.end());

    for (size_t n = 0; n < Records.size(); ++n) {
      const TOldRecord& r = Records[n];
      std::vector<uint8_t> rec(RecordLength, 0);
      PutU32(rec.data() + 1, static_cast<uint32_t>(n + 1));
      PutU32(rec.data() + 5, static_cast<uint32_t>(n + 1));
      uint8_t* p = rec.data() + Fields[0].Offset;
      p[0] = 1;
      PutI32(p + 1, r.Code);
      p = rec.data() + Fields[1].Offset;
      p[0] = 1;
      std::memcpy(p + 1, r.Name.data(), r.Name.size());
      p = rec.data() + Fields[2].Offset;
      p[0] = 1;
      if (Version < 5) {
        PutU64(p + 1, static_cast<uint64_t>(r.Amount));
      } else {
        TBcd bcd;
        CurrencyToBcd(Currency::FromScaled(r.AmountCents * 100), bcd, 2);
        bcd.ToBytes(std::span<uint8_t, TBcd::Size>(p + 1, TBcd::Size));
      }
      p = rec.data() + Fields[3].Offset;
      p[0] = r.Notes.empty() ? 0 : 1;
      PutU32(p + 1, Link(FirstBlocks[n]));
      if (Version >= 4) PutU32(p + 5, static_cast<uint32_t>(100 + n));
      PutI32(rec.data() + Fields[4].Offset, static_cast<int32_t>(n + 1));
      p = rec.data() + Fields[5].Offset;
      p[0] = 1;
      p[1] = 'r';
      p[2] = static_cast<uint8_t>('0' + n);
      Scramble(rec.data(), rec.size(), OldDataScrambleKeys);
      file.insert(file.end(), rec.begin(), rec.end());
    }
    return file;
  }

  // Primary index on Code, secondary ByName on Name; version 5 adds a text-index parameter
  // page (old page 1).
  std::vector<uint8_t> BuildIndex() {
    std::vector<uint8_t> file(I::HeaderSize(Version), 0);
    uint8_t* h = file.data();
    PutU32(h + I::ChangeCount, 9);
    h[I::SecondaryCount] = 1;
    const auto define = [&](uint32_t n, const char* name, uint16_t keySize, uint8_t unique, uint16_t field) {
      uint8_t* d = h + I::Definitions + n * I::DefinitionSize(Version);
      PutShortString(d, name, I::NameMax);
      if (Version < 3)
        d[I::KeySize] = static_cast<uint8_t>(keySize);
      else
        PutU16(d + I::KeySize, keySize);
      uint8_t* options = d + I::Options(Version);
      options[1] = unique;
      options[Version < 3 ? 2 : 3] = 1;  // one key field
      PutU16(d + I::FieldNumbers(Version), field);
    };
    define(0, "", 5, 1, 1);
    define(1, "ByName", 16, 0, 2);
    if (Version == 5) PutU32(h + I::TextParamsPage, 1);
    if (Version == 5 && TextField != 0) {
      h[I::TextOption] = 1;
      PutU16(h + I::TextFields, TextField);
    }
    Scramble(h, I::HeaderSize(Version), OldDataScrambleKeys);
    if (Version == 5) {
      std::vector<std::vector<uint8_t>> pages = ParamPages;
      if (pages.empty()) {
        pages.emplace_back(I::PageSize, 0);
        PutU32(pages[0].data() + 13, 0);  // no stop words
      }
      for (std::vector<uint8_t>& page : pages) {
        Scramble(page.data(), page.size(), OldDataScrambleKeys);
        file.insert(file.end(), page.begin(), page.end());
      }
    }
    return file;
  }

  static void SaveFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  uint8_t Version;
  std::string Password;
  uint32_t BlockSize;
  std::vector<TField> Fields;
  uint32_t RecordLength = 0;
  std::vector<uint32_t> FirstBlocks;
};

struct TLog {
  std::vector<std::string> Lines;
  void OnLog(TDataCursor*, const std::string& line) { Lines.push_back(line); }
  bool Has(const std::string& text) const {
    for (const std::string& l : Lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TableUpgradeTest : public CursorTest {
 protected:
  std::string Base(const char* table) const { return dir / table; }

  uint16_t Upgrade(const char* table, TLog& log) {
    TDataCursor c(db);
    c.SetTableName(table);
    c.SetExclusive(true);
    c.SetLogEvent(TCursorLogEvent::Of<&TLog::OnLog>(&log));
    return tablestest::Raised([&] { c.UpgradeTable(false, false); });
  }

  std::string Memo(TDataCursor& c, TRow& row) {
    if (row.IsNull("Notes")) return {};
    int32_t size = 0;
    c.OpenBlob(4, row.Data(), false, size, false, false, 1);
    std::string text(static_cast<size_t>(size), '\0');
    int32_t read = 0;
    c.GetBlob(4, row.Data(), false, read, size, reinterpret_cast<uint8_t*>(text.data()), 0);
    c.FreeBlob(4, row.Data(), false, false);
    return text;
  }

  // Gives the current record a new memo.
  void SetMemo(TDataCursor& c, TRow& row, const std::string& text) {
    ASSERT_EQ(c.GetCurrentRecord(row.Data(), true), 0);
    int32_t size = -1;
    c.OpenBlob(4, row.Data(), false, size, false, false, 2);
    c.TruncateBlob(4, row.Data(), false, 0);
    c.PutBlob(4, row.Data(), false, 0, static_cast<int32_t>(text.size()), reinterpret_cast<const uint8_t*>(text.data()));
    c.ModifyRecord(row.Data());
  }

  // Every record of the upgraded table with its values, by the primary index and by ByName.
  void ExpectRecords(const char* table) {
    auto c = OpenCursor(table);
    TRow row(*c);
    c->SetToBegin();
    for (size_t n = 0; n < Records.size(); ++n) {
      SCOPED_TRACE("record " + std::to_string(n + 1));
      ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
      const TOldRecord& r = Records[n];
      EXPECT_EQ(row.GetInt("Code"), r.Code);
      EXPECT_EQ(row.GetStr("Name"), r.Name);
      EXPECT_EQ(row.GetInt("Serial"), static_cast<int32_t>(n + 1));
      EXPECT_EQ(row.GetStr("_recordid"), "r" + std::to_string(n));
      uint8_t value[ValueTextBufferSize] = {};
      bool isNull = true;
      c->GetFieldValue(3, row.Data(), value, isNull);
      ASSERT_FALSE(isNull);
      const TBcd bcd = TBcd::FromBytes(std::span<const uint8_t, TBcd::Size>(value, TBcd::Size));
      EXPECT_EQ(BcdToCurrency(bcd), Currency::FromScaled(r.AmountCents * 100));
      EXPECT_EQ(Memo(*c, row), r.Notes);
    }
    EXPECT_NE(c->GetNextRecord(row.Data()), 0);
    c->SetIndexName("ByName");
    std::vector<std::string> names;
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) names.push_back(row.GetStr("Name"));
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(c->GetLastAutoInc(), Records.size());
    const TFieldDefinition* name = c->GetTableFieldDefinition(2);
    EXPECT_EQ(name->MinValue, "A");
    EXPECT_EQ(name->MaxValue, "Zzz");
    EXPECT_EQ(name->DefaultValue, "Dflt");
    c->CloseCursor();
    // The repaired table verifies sound.
    TDataCursor v(db);
    v.SetTableName(table);
    v.SetExclusive(true);
    EXPECT_TRUE(v.RepairTable(true, false, false, false, false));
  }
};

TEST_F(TableUpgradeTest, EveryOldVersionUpgradesWithItsRecordsIndexesAndMemos) {
  struct TCase {
    uint8_t Version;
    const char* Password;
  } const cases[] = {{0, ""}, {1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}, {2, "Secret"}, {5, "Secret"}};
  session.AddPassword("Secret");
  for (const TCase& k : cases) {
    const std::string table = "Old" + std::to_string(k.Version) + (k.Password[0] ? "E" : "");
    SCOPED_TRACE(table);
    TOldTableWriter(k.Version, k.Password).Write(Base(table.c_str()), true, true);
    const std::string oldData = ReadFile(Base(table.c_str()) + ".dat");
    TLog log;
    ASSERT_EQ(Upgrade(table.c_str(), log), 0);
    EXPECT_TRUE(log.Has("Upgrade of table " + table + " to version 4.00 started at "));
    EXPECT_TRUE(log.Has("Field name 'recordid' is a reserved field name and has been changed to '_recordid'"));
    EXPECT_TRUE(log.Has("Field definitions of " + table + " upgraded to latest table version 4.00"));
    EXPECT_TRUE(log.Has("3 records of " + table + " upgraded to latest table version 4.00"));
    EXPECT_TRUE(log.Has("Index definitions of " + table + " upgraded to latest table version 4.00"));
    EXPECT_TRUE(log.Has("BLOB header of " + table + " upgraded to latest table version 4.00"));
    EXPECT_TRUE(log.Has("5 BLOB blocks of " + table + " upgraded to latest table version 4.00"));
    EXPECT_TRUE(log.Has("Upgrade of table " + table + " to version 4.00 completed at "));
    EXPECT_EQ(ReadFile(Base(table.c_str()) + ".dup"), oldData) << "the old data file is kept";
    EXPECT_TRUE(std::filesystem::exists(Base(table.c_str()) + ".iup"));
    EXPECT_TRUE(std::filesystem::exists(Base(table.c_str()) + ".bup"));
    ExpectRecords(table.c_str());
  }
}

// An old default text is read in the table's locale: a German table writes its amounts with a
// decimal comma.
TEST_F(TableUpgradeTest, OldDefaultTextsAreReadInTheTablesLocale) {
  TOldTableWriter writer(3, "");
  writer.LocaleID = 0x0407;
  writer.AmountDefault = "1,5";
  writer.Write(Base("German"), true, true);
  TLog log;
  ASSERT_EQ(Upgrade("German", log), 0);
  auto c = OpenCursor("German");
  EXPECT_EQ(c->GetLocaleID(), 0x0407u);
  EXPECT_EQ(c->GetTableFieldDefinition(3)->DefaultValue, "1.5");
}

// A block size of 94 grows to 96 in the new file, where every block of a chain but its last
// must be full: the 154-byte memo of 3 old blocks fills 2 new ones and the third is freed.
TEST_F(TableUpgradeTest, AnOldBlockSizeNotAMultipleOf8KeepsEveryMemoWhole) {
  struct TCase {
    uint8_t Version;
    const char* Password;
  } const cases[] = {{3, ""}, {4, ""}, {5, ""}, {5, "Secret"}};
  session.AddPassword("Secret");
  for (const TCase& k : cases) {
    const std::string table = "Odd" + std::to_string(k.Version) + (k.Password[0] ? "E" : "");
    SCOPED_TRACE(table);
    TOldTableWriter(k.Version, k.Password, 94).Write(Base(table.c_str()), true, true);
    TLog log;
    ASSERT_EQ(Upgrade(table.c_str(), log), 0);
    EXPECT_TRUE(log.Has("4 BLOB blocks of " + table + " upgraded to latest table version 4.00"));
    ExpectRecords(table.c_str());
    // The freed block is taken again before the file grows.
    const auto blobSize = std::filesystem::file_size(Base(table.c_str()) + ".blb");
    {
      auto c = OpenCursor(table.c_str());
      TRow row(*c);
      c->SetToBegin();
      ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
      ASSERT_EQ(c->GetNextRecord(row.Data()), 0);  // Beta, without a memo
      SetMemo(*c, row, "new");
      c->CloseCursor();
    }
    EXPECT_EQ(std::filesystem::file_size(Base(table.c_str()) + ".blb"), blobSize);
  }
}

// A version 5 table's text-index parameters come over page by page, whether the chain was
// scrambled or not, and its text index keeps the fields it covered: the stop words and the
// character sets read back as written, and the final repair finds them sound.
TEST_F(TableUpgradeTest, AVersion5ParameterChainKeepsItsStopWordsAndSets) {
  // Page 1: the word count and two words, then page 2: the third word and the two sets.
  const auto page = [](uint32_t next, const std::vector<std::string>& items, int32_t count) {
    std::vector<uint8_t> p(I::PageSize, 0);
    p[0] = 4;  // a parameter page
    PutU32(p.data() + I::ParamsNextPage, next);
    size_t at = 13;
    if (count >= 0) {
      PutU32(p.data() + at, static_cast<uint32_t>(count));
      at += 4;
    }
    for (const std::string& item : items) {
      PutU32(p.data() + at, static_cast<uint32_t>(item.size()));
      std::memcpy(p.data() + at + 4, item.data(), item.size());
      at += 4 + item.size();
    }
    return p;
  };
  const std::string spaces(32, '\x11');
  const std::string includes(32, '\x22');
  session.AddPassword("Secret");
  for (const char* password : {"", "Secret"}) {
    const std::string table = std::string("Words") + (password[0] ? "E" : "");
    SCOPED_TRACE(table);
    TOldTableWriter writer(5, password);
    writer.TextField = 2;
    writer.ParamPages = {page(2, {"alpha", "beta"}, 3), page(0, {"gamma", spaces, includes}, -1)};
    writer.Write(Base(table.c_str()), true, true);
    TLog log;
    ASSERT_EQ(Upgrade(table.c_str(), log), 0);
    EXPECT_FALSE(log.Has("Invalid or corrupt text indexing parameters")) << ::testing::PrintToString(log.Lines);
    auto c = OpenCursor(table.c_str());
    const TIndexDefinition* text = c->GetIndexDefinition(TextIndexNumber);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->KeyFieldCount, 1);
    EXPECT_EQ(text->FieldNumbers[0], 2);
    const TLocaleStringList& words = c->GetTextIndexStopWords();
    ASSERT_EQ(words.Count(), 3);
    EXPECT_EQ(words[0], "alpha");
    EXPECT_EQ(words[2], "gamma");
    const TCharSet space = c->GetTextIndexSpaceChars();
    const TCharSet include = c->GetTextIndexIncludeChars();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(space.data()), space.size()), spaces);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(include.data()), include.size()), includes);
  }
}

// Options the old definitions hold: a field's further flag (versions 4 and 5) is kept, a BLOB
// subtype the current format does not know becomes 0, and a table without a primary key of its
// own gets the RecordID index as its primary one.
TEST_F(TableUpgradeTest, OldFieldOptionsAndARecordIDPrimaryIndexCarryOver) {
  for (const uint8_t version : {uint8_t{3}, uint8_t{4}, uint8_t{5}}) {
    const std::string table = "Options" + std::to_string(version);
    SCOPED_TRACE(table);
    const auto patch = [&](const std::string& path, const std::vector<uint8_t>& bytes) {
      std::vector<uint8_t> b = bytes;
      if (path.ends_with(".dat")) {
        b[H::Size + 3 * F::Size(version) + F::SubType] = 23;  // Notes
        if (version >= 4) b[H::Size + F::OptionByte] = 7;      // Code
      }
      if (path.ends_with(".idx")) b[I::NoPrimaryKey] = 1;
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    TOldTableWriter(version, "").Write(Base(table.c_str()), true, true, patch);
    TLog log;
    ASSERT_EQ(Upgrade(table.c_str(), log), 0);
    auto c = OpenCursor(table.c_str());
    EXPECT_EQ(c->GetTableFieldDefinition(4)->SubType, 0);
    EXPECT_EQ(c->GetTableFieldDefinition(1)->Options, version >= 4 ? 7 : 0);
    const TIndexDefinition* primary = c->GetIndexDefinition(0);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->FieldNumbers[0], 0xFFFF);
    EXPECT_EQ(primary->KeySize, 5);
    EXPECT_EQ(c->GetRecordCount(), 3);
    TRow row(*c);
    c->SetToBegin();
    std::vector<uint32_t> ids;
    while (c->GetNextRecord(row.Data()) == 0) ids.push_back(row.RecordID());
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
  }
}

TEST_F(TableUpgradeTest, CurrentAndNewerVersionsOnlyLog) {
  Make("Current", BlobTable(), false);
  const std::string before = ReadFile(Base("Current") + ".dat");
  TLog log;
  EXPECT_EQ(Upgrade("Current", log), 0);
  EXPECT_EQ(log.Lines, (std::vector<std::string>{
                           "Current is already at the highest table version of 4.00, upgrade aborted"}));
  EXPECT_EQ(ReadFile(Base("Current") + ".dat"), before);

  TOldTableWriter(3, "").Write(Base("Newer"), false, false);
  {
    std::fstream f(Base("Newer") + ".dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(H::Version);
    f.put(7);
  }
  TLog newer;
  EXPECT_EQ(Upgrade("Newer", newer), 0);
  EXPECT_EQ(newer.Lines, (std::vector<std::string>{"Newer is already at a higher table version then the current "
                                                   "engine version, upgrade aborted"}));
  EXPECT_FALSE(std::filesystem::exists(Base("Newer") + ".dup"));
}

TEST_F(TableUpgradeTest, AMissingIndexFileUpgradesAndTheRepairBuildsThePrimaryIndex) {
  TOldTableWriter(3, "").Write(Base("NoIndex"), false, true);
  TLog log;
  ASSERT_EQ(Upgrade("NoIndex", log), 0);
  EXPECT_FALSE(log.Has("Index definitions of"));
  auto c = OpenCursor("NoIndex");
  EXPECT_EQ(c->GetRecordCount(), 3);
}

TEST_F(TableUpgradeTest, AMissingBlobFileFailsAfterTheDataAndIndexFilesWereReplaced) {
  TOldTableWriter(4, "").Write(Base("NoBlob"), true, false);
  const std::string oldData = ReadFile(Base("NoBlob") + ".dat");
  const std::string oldIndex = ReadFile(Base("NoBlob") + ".idx");
  TLog log;
  EXPECT_EQ(Upgrade("NoBlob", log), VARURU_OSENOENT);
  EXPECT_EQ(ReadFile(Base("NoBlob") + ".dup"), oldData);
  EXPECT_EQ(ReadFile(Base("NoBlob") + ".iup"), oldIndex);
  EXPECT_EQ(ReadFile(Base("NoBlob") + ".dat")[8], 6) << "the data file is the new one";
}

TEST_F(TableUpgradeTest, AMissingPasswordLeavesTheOldTableUnchanged) {
  TOldTableWriter(4, "Hidden").Write(Base("Locked"), true, true);
  const std::string oldData = ReadFile(Base("Locked") + ".dat");
  TLog log;
  EXPECT_EQ(Upgrade("Locked", log), VARURU_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(ReadFile(Base("Locked") + ".dat"), oldData);
  EXPECT_FALSE(std::filesystem::exists(Base("Locked") + ".dup"));
  // The password event supplies it: the upgrade then goes through.
  struct TAnswer {
    TDataSession* Session;
    bool OnPassword(TDataSession*) {
      Session->AddPassword("Hidden");
      return true;
    }
  } answer{&session};
  session.OnPassword = TPasswordEvent::Of<&TAnswer::OnPassword>(&answer);
  EXPECT_EQ(Upgrade("Locked", log), 0);
  session.OnPassword = {};
  ExpectRecords("Locked");
}

// An old table's password is known in any letter case; the upgraded table is encrypted with
// the password as the session holds it.
TEST_F(TableUpgradeTest, AnOldPasswordIsFoundInAnyLetterCase) {
  TOldTableWriter(3, "Hidden").Write(Base("Locked"), true, true);
  session.AddPassword("hIDDEN");
  TLog log;
  ASSERT_EQ(Upgrade("Locked", log), 0);
  ExpectRecords("Locked");
  TDataSession other(&engine);
  TDataDirectory* d = OpenDatabase(other);
  other.AddPassword("Hidden");
  EXPECT_EQ(Raised([&] { OpenCursor("Locked", d); }), VARURU_NOTSUFFTABLERIGHTS);
  other.AddPassword("hIDDEN");
  EXPECT_EQ(Raised([&] { OpenCursor("Locked", d); }), 0);
}

TEST_F(TableUpgradeTest, ATableHeldOpenElsewhereIsNotTouched) {
  TOldTableWriter(5, "").Write(Base("Held"), true, true);
  const std::string oldData = ReadFile(Base("Held") + ".dat");
  {
    TEngineFile other(&engine);
    other.FileName = Base("Held") + ".dat";
    other.OpenFile();
    TLog log;
    EXPECT_EQ(Upgrade("Held", log), VARURU_OSEACCES);
    other.CloseFile();
  }
  EXPECT_EQ(ReadFile(Base("Held") + ".dat"), oldData);
}

// A cursor the final repair would refuse is refused before any file changes: found only after
// the swap, it would leave the new table with empty indexes and a record count of 0.
TEST_F(TableUpgradeTest, ACursorTheRepairRefusesLeavesTheOldTableUnchanged) {
  struct TCase {
    const char* Table;
    bool Exclusive;
    bool ReadOnly;
    uint16_t Code;
  } const cases[] = {{"Shared", false, false, VARURU_NEEDEXCLACCESS}, {"ReadOnly", true, true, VARURU_OSEACCES}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Table);
    TOldTableWriter(3, "").Write(Base(k.Table), true, true);
    const std::string oldData = ReadFile(Base(k.Table) + ".dat");
    const std::string oldIndex = ReadFile(Base(k.Table) + ".idx");
    TLog log;
    TDataCursor c(db);
    c.SetTableName(k.Table);
    c.SetExclusive(k.Exclusive);
    c.SetReadOnly(k.ReadOnly);
    c.SetLogEvent(TCursorLogEvent::Of<&TLog::OnLog>(&log));
    EXPECT_EQ(tablestest::Raised([&] { c.UpgradeTable(false, false); }), k.Code);
    EXPECT_TRUE(log.Lines.empty());
    EXPECT_EQ(ReadFile(Base(k.Table) + ".dat"), oldData);
    EXPECT_EQ(ReadFile(Base(k.Table) + ".idx"), oldIndex);
    EXPECT_FALSE(std::filesystem::exists(Base(k.Table) + ".dup"));
    EXPECT_EQ(Upgrade(k.Table, log), 0);
    ExpectRecords(k.Table);
  }
}

// In the in-memory database the work files are in-memory files too.
TEST_F(TableUpgradeTest, TheMemoryDatabaseUpgradesToo) {
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
  TOldTableWriter(4, "").Write(memory->GetDirectory() + "OldMem", true, true, [&](const std::string& path, const std::vector<uint8_t>& bytes) {
    TEngineFile f(&engine);
    f.FileName = path;
    f.InMemory = true;
    f.CreateFile();
    f.WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    f.CloseFile();
  });
  TDataCursor c(memory);
  c.SetTableName("OldMem");
  c.SetExclusive(true);
  try { c.UpgradeTable(false, false); } catch (const EVARURUEngineError& e) { FAIL() << e.what(); }
  c.SetExclusive(false);
  c.OpenCursor();
  EXPECT_EQ(c.GetRecordCount(), 3);
  TRow row(c);
  c.SetToBegin();
  ASSERT_EQ(c.GetNextRecord(row.Data()), 0);
  EXPECT_EQ(Memo(c, row), Records[0].Notes);
  c.CloseCursor();
}

// The old data file cannot give way (a folder holds its upgrade name): the table keeps its old
// file under its own name, and the converted one does not stay behind in the table's folder.
TEST_F(TableUpgradeTest, ASwapThatFailsLeavesTheOldFileInPlace) {
  TOldTableWriter(3, "").Write(Base("Stuck"), true, true);
  const std::string oldData = ReadFile(Base("Stuck") + ".dat");
  std::filesystem::create_directory(Base("Stuck") + ".dup");
  std::filesystem::create_directory(Base("Stuck") + ".dup/keep");
  const auto before = std::distance(std::filesystem::directory_iterator(dir.Path()), {});
  TLog log;
  EXPECT_NE(Upgrade("Stuck", log), 0);
  EXPECT_EQ(ReadFile(Base("Stuck") + ".dat"), oldData);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), before);
}


// A converted file the drive does not take whole never takes the table's name: a network drive
// that stores a file only at its close refuses it at the flush that comes first. That kind's old
// file stays under its own name, the kinds already swapped stay swapped, the converted file
// stays in the work folder, and the table's folder holds no staged copy.
TEST_F(TableUpgradeTest, AConvertedFileTheDriveRefusesLeavesTheOldFileInPlace) {
  ostest::ScratchDir work;
  session.SetPrivateDir(work.Path());
  struct TRefusal {
    std::string Folder;     // the work folder
    std::string Extension;  // of the converted file refused
    bool Spent = false;
    static uint32_t Hook(void* context, std::string_view path, bool closing) {
      auto* r = static_cast<TRefusal*>(context);
      if (closing || !path.starts_with(r->Folder) || !path.ends_with(r->Extension)) return 0;
      r->Spent = true;
      return os::ERROR_DISK_FULL;
    }
  };
  const struct {
    const char* Extension;
    std::vector<std::string> Swapped;  // the kinds in place before the refused one
  } cases[] = {{".dat", {}}, {".idx", {".dat"}}, {".blb", {".dat", ".idx"}}};
  const std::vector<std::pair<std::string, std::string>> kinds = {{".dat", ".dup"}, {".idx", ".iup"}, {".blb", ".bup"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Extension);
    const std::string table = std::string("Late") + (k.Extension + 1);
    TOldTableWriter(3, "").Write(Base(table.c_str()), true, true);
    std::map<std::string, std::string> old;
    for (const auto& kind : kinds) old[kind.first] = ReadFile(Base(table.c_str()) + kind.first);
    const auto before = std::distance(std::filesystem::directory_iterator(dir.Path()), {});
    TRefusal refusal{work.Path(), k.Extension};
    os::SetFlushFaultHook(TRefusal::Hook, &refusal);
    TLog log;
    const uint16_t code = Upgrade(table.c_str(), log);
    os::SetFlushFaultHook(nullptr, nullptr);
    EXPECT_TRUE(refusal.Spent);
    EXPECT_EQ(code, VARURU_WRITEERR);
    for (const auto& [extension, upgradeExtension] : kinds) {
      const std::string file = Base(table.c_str()) + extension;
      if (std::find(k.Swapped.begin(), k.Swapped.end(), extension) != k.Swapped.end()) {
        EXPECT_EQ(ReadFile(file)[8], 6) << extension << " is the new one";
        EXPECT_TRUE(ReadFile(Base(table.c_str()) + upgradeExtension) == old[extension])
            << upgradeExtension << " is the old one";
      } else {
        EXPECT_TRUE(ReadFile(file) == old[extension]) << extension << " is the old one";
        EXPECT_FALSE(std::filesystem::exists(Base(table.c_str()) + upgradeExtension)) << upgradeExtension;
      }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}),
              before + static_cast<std::ptrdiff_t>(k.Swapped.size()))
        << "only the old files of the kinds swapped were added";
    size_t converted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(work.Path()))
      converted += entry.path().extension() == k.Extension;
    EXPECT_EQ(converted, 1u) << "the refused file stays under its work name";
  }
  // Nothing refused: the table whose data file was refused upgrades whole.
  TLog log;
  ASSERT_EQ(Upgrade("Latedat", log), 0);
  ExpectRecords("Latedat");
}

}  // namespace
