// The header of a closed table read straight from its data file: current headers checked,
// old versions' headers (written here from their layout) converted, and the password of an
// encrypted table found through the session and its password event.
#include <fstream>

#include "engine/core/ByteOrder.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/Md5.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/OldTableLayouts.h"
#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;
using L = TOldHeaderLayout;
using D = TDataHeaderLayout;

// A table of one integer field and the default primary index.
TTableCreateInfo OneInteger() {
  TTableCreateInfo info;
  info.Fields = {Field("A", dtInteger)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  return info;
}

// An old data file header of the given version; scrambled texts when a password is given.
std::vector<uint8_t> OldHeader(uint8_t version, const std::string& description, const std::string& password = {}) {
  std::vector<uint8_t> h(L::Size, 0);
  PutU32(h.data() + L::ChangeCount, 7);
  PutU32(h.data() + L::BlobBlockSize, 1001);
  h[L::Version] = version;
  PutU32(h.data() + L::FirstFree, 3);
  PutU32(h.data() + L::NextRecord, 11);
  PutU32(h.data() + L::LastRecordID, 42);
  PutU16(h.data() + L::RecordLength, 37);
  PutU16(h.data() + L::FieldCount, 4);
  PutU16(h.data() + L::BlobFieldCount, 1);
  // Works on its own copy of the text. Description and password are scrambled with the same keys;
  // without a password the text passes through unchanged.
  const auto scrambled = [&](std::string text) {
    if (!password.empty())
      XorScramble(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint16_t>(text.size()),
                  OldHeaderScrambleKeys.A, OldHeaderScrambleKeys.B);
    return text;
  };
  PutShortString(h.data() + L::Description, scrambled(description), L::DescriptionMax);
  if (!password.empty()) {
    h[L::Encrypted] = 1;
    // The password itself is stored, not a digest of it, which is why a reader can report it in
    // the table's own letter case.
    PutShortString(h.data() + L::Password, scrambled(password), L::PasswordMax);
  }
  // The language and the sort number become one value on conversion, the sort in the upper 16
  // bits: 1 and 0x0411 give 0x00010411.
  PutU16(h.data() + L::LanguageID, 0x0411);
  PutU16(h.data() + L::SortID, 1);
  PutU16(h.data() + L::UserMajorVersion, 3);
  PutU16(h.data() + L::UserMinorVersion, 9);
  PutU32(h.data() + L::LastBlobID, 55);
  return h;
}

class ClosedTableHeaderTest : public CursorTest {
 public:
  // Replaces the whole file. With the bytes of OldHeader the table consists of a header and
  // nothing after it.
  void Write(const std::string& table, const std::vector<uint8_t>& bytes) {
    std::ofstream f(dir.Path() + table + ".dat", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> Read(const std::string& table) const {
    std::ifstream f(dir.Path() + table + ".dat", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }

  // The header and password of a closed table.
  uint16_t Header(const std::string& table, std::array<uint8_t, TableHeaderSize>& h, std::string& password) {
    TDataCursor c(db);
    c.SetTableName(table);
    return Raised([&] { c.GetDataHeader(h, password, 255); });
  }

  // Answers the password event: each call adds the next text and answers true; false after.
  struct TAnswers {
    TDataSession* Session = nullptr;
    std::vector<std::string> Texts;
    size_t Calls = 0;
    // The answer goes into the session's passwords rather than back to the caller. Returning false
    // once the texts are used up ends the asking.
    bool OnPassword(TDataSession*) {
      if (Calls >= Texts.size()) return false;
      Session->AddPassword(Texts[Calls++]);
      return true;
    }
  };
};

TEST_F(ClosedTableHeaderTest, OldVersionHeaderIsConverted) {
  Write("Old", OldHeader(3, "Daily work"));
  std::array<uint8_t, TableHeaderSize> h{};
  // Must come back empty: a table without a password clears what the caller had there.
  std::string password = "stale";
  ASSERT_EQ(Header("Old", h, password), 0);
  EXPECT_EQ(password, "");
  // The layout is converted but the version byte is kept, so a caller can still tell that the
  // table is an old one.
  EXPECT_EQ(h[TTableHeaderLayout::Version], 3);
  // The old header was written without a signature; the converted one carries the engine's digest.
  EXPECT_TRUE(std::equal(engine.SignatureDigest().begin(), engine.SignatureDigest().end(),
                         h.begin() + TTableHeaderLayout::Signature));
  EXPECT_EQ(GetU32(h.data() + TTableHeaderLayout::FirstFree), 3u);
  EXPECT_EQ(GetU32(h.data() + TTableHeaderLayout::NextUnit), 11u);
  EXPECT_EQ(GetU32(h.data() + D::LastRecordID), 42u);
  // The old last record ID of 42 supplies both this value and LastRecordID.
  EXPECT_EQ(GetU32(h.data() + D::LastAutoInc), 42u);
  EXPECT_EQ(GetU32(h.data() + D::RecordCount), 0u);
  EXPECT_EQ(GetU16(h.data() + D::RecordLength), 37u);  // not padded
  EXPECT_EQ(GetU16(h.data() + D::FieldCount), 4u);
  EXPECT_EQ(GetU32(h.data() + D::BlobBlockSize), 1001u);  // not rounded
  EXPECT_EQ(GetU32(h.data() + D::LastBlobID), 55u);
  EXPECT_EQ(GetU32(h.data() + D::IndexPageSize), 4096u);
  EXPECT_EQ(GetShortString(h.data() + D::Description, 100), "Daily work");
  EXPECT_EQ(GetU32(h.data() + D::LocaleID), 0x00010411u);
  EXPECT_EQ(GetU16(h.data() + D::UserMajorVersion), 3u);
  EXPECT_EQ(GetU16(h.data() + D::UserMinorVersion), 9u);
  // The cursor's facts come from the same header.
  TDataCursor c(db);
  c.SetTableName("Old");
  EXPECT_EQ(c.GetDescription(), "Daily work");
  EXPECT_EQ(c.GetUserMajorVersion(), 3u);
  EXPECT_FALSE(c.IsEncrypted());
}

TEST_F(ClosedTableHeaderTest, EveryOldVersionReadsAndNewerOrForeignOnesAreRefused) {
  for (uint8_t version = 0; version <= 5; ++version) {
    SCOPED_TRACE(static_cast<int>(version));
    Write("Old", OldHeader(version, "v"));
    std::array<uint8_t, TableHeaderSize> h{};
    std::string password;
    EXPECT_EQ(Header("Old", h, password), 0);
    EXPECT_EQ(h[TTableHeaderLayout::Version], version);
  }
  Make("Current", OneInteger(), false);
  const std::vector<uint8_t> sound = Read("Current");
  std::array<uint8_t, TableHeaderSize> h{};
  std::string password;
  EXPECT_EQ(Header("Current", h, password), 0);

  // Each damaged copy starts again from the sound bytes, so that one defect at a time is tested.
  std::vector<uint8_t> bytes = sound;
  bytes[TTableHeaderLayout::Version] = 7;
  Write("Current", bytes);
  EXPECT_EQ(Header("Current", h, password), VARURU_BADSIGNATURE);

  bytes = sound;
  // Flipping all bits of one byte is certain to change it, whatever the digest holds.
  bytes[TTableHeaderLayout::Signature] ^= 0xFF;
  Write("Current", bytes);
  EXPECT_EQ(Header("Current", h, password), VARURU_BADSIGNATURE);

  // The default signature's digest is accepted by an engine with a signature of its own.
  engine.SetEngineSignature("Another engine");
  // Puts the sound header back over the one with the damaged signature. It was made before the
  // engine's signature changed, so it still carries the default digest.
  Write("Current", sound);
  EXPECT_EQ(Header("Current", h, password), 0);

  EXPECT_EQ(Header("Missing", h, password), VARURU_OSENOENT);
  // Three bytes cannot hold a header. That is reported as corruption, while a missing file gives
  // the system's own error.
  Write("Short", {1, 2, 3});
  EXPECT_EQ(Header("Short", h, password), VARURU_HEADERCORRUPT);
}

TEST_F(ClosedTableHeaderTest, OldEncryptedTableNeedsItsPassword) {
  Write("Locked", OldHeader(2, "Secret notes", "Tanuki"));
  std::array<uint8_t, TableHeaderSize> h{};
  std::string password;
  // The session knows no password and no event is set yet, so there is nothing to try.
  EXPECT_EQ(Header("Locked", h, password), VARURU_NOTSUFFTABLERIGHTS);

  // The event is asked again after each true answer, until the right password is there.
  TAnswers answers{&session, {"wrong", "Tanuki"}};
  session.OnPassword = TPasswordEvent::Of<&TAnswers::OnPassword>(&answers);
  EXPECT_EQ(Header("Locked", h, password), 0);
  EXPECT_EQ(answers.Calls, 2u);
  EXPECT_EQ(password, "Tanuki");
  EXPECT_EQ(GetShortString(h.data() + D::Description, 100), "Secret notes");
  EXPECT_EQ(h[D::Encrypted], 1);
  // Cut to the caller's maximum.
  TDataCursor c(db);
  c.SetTableName("Locked");
  // Both answers are used up, so success here rests on the password the session has kept. The cut
  // applies to the returned text and not to the comparison, or the three letters would not have
  // matched.
  EXPECT_EQ(Raised([&] { c.GetDataHeader(h, password, 3); }), 0);
  EXPECT_EQ(password, "Tan");
}

TEST_F(ClosedTableHeaderTest, AnOldPasswordIsFoundInAnyLetterCase) {
  Write("Locked", OldHeader(2, "Secret notes", "Tanuki"));
  // No event is set in this test: the password has to be found among those the session already
  // knows.
  session.AddPassword("TANUKI");
  std::array<uint8_t, TableHeaderSize> h{};
  std::string password;
  EXPECT_EQ(Header("Locked", h, password), 0);
  EXPECT_EQ(password, "Tanuki") << "the table's own password";
}

TEST_F(ClosedTableHeaderTest, CurrentEncryptedTableFindsItsPasswordByDigest) {
  TTableCreateInfo info = OneInteger();
  info.Encrypted = true;
  info.Password = "kitsune";
  Make("Locked", info, false);

  // A second session that has been given no password, so the first read must fail and the next one
  // depends on the event.
  TDataSession stranger(&engine);
  TDataDirectory* d = OpenDatabase(stranger);
  TDataCursor c(d);
  c.SetTableName("Locked");
  std::array<uint8_t, TableHeaderSize> h{};
  std::string password;
  EXPECT_EQ(Raised([&] { c.GetDataHeader(h, password, 255); }), VARURU_NOTSUFFTABLERIGHTS);
  TAnswers answers{&stranger, {"kitsune"}};
  stranger.OnPassword = TPasswordEvent::Of<&TAnswers::OnPassword>(&answers);
  EXPECT_EQ(Raised([&] { c.GetDataHeader(h, password, 255); }), 0);
  // The text comes from the password given to the session, once it has been matched against the
  // table.
  EXPECT_EQ(password, "kitsune");
  EXPECT_EQ(c.GetTablePassword(), "kitsune");

  // An unencrypted table never asks.
  Make("Open", OneInteger(), false);
  answers.Calls = 0;
  answers.Texts.clear();
  TDataCursor plain(d);
  plain.SetTableName("Open");
  EXPECT_EQ(Raised([&] { plain.GetDataHeader(h, password, 255); }), 0);
  EXPECT_EQ(password, "");
  EXPECT_EQ(answers.Calls, 0u);
}

TEST_F(ClosedTableHeaderTest, IndexAndBlobHeadersOnlyFromTheOpenTable) {
  auto c = Make("Blobs", BlobTable(), false);
  std::array<uint8_t, TableHeaderSize> index{};
  // A filler that shows whether the calls write anything. On the closed table both leave the
  // arrays as they are and raise no error.
  index.fill(0xEE);
  std::array<uint8_t, TableHeaderSize> blob = index;
  c->GetIndexHeader(index);
  c->GetBlobHeader(blob);
  EXPECT_EQ(index[0], 0xEE);
  EXPECT_EQ(blob[0], 0xEE);
  c->OpenCursor();
  c->GetIndexHeader(index);
  c->GetBlobHeader(blob);
  EXPECT_EQ(index[TTableHeaderLayout::Version], TableFormatVersion);
  EXPECT_EQ(blob[TTableHeaderLayout::Version], TableFormatVersion);
  std::array<uint8_t, TableHeaderSize> data{};
  std::string password = "x";
  c->GetDataHeader(data, password, 255);
  // The data header works on an open table too, and clears the caller's password here as it does
  // for a closed one.
  EXPECT_EQ(password, "");
  EXPECT_EQ(GetU32(data.data() + D::BlobBlockSize), 64u);
}

}  // namespace
