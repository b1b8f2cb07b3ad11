// Positioning: the ends of an empty set, ranges on leading fields, record numbers at and past
// the ends, positioning on a key with and without nearest, bookmarks, physical order, and
// keys ordered by a locale's collation.
#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

// A and B INTEGER, index AB over both (not unique), Name STRING(10).
TTableCreateInfo Grid() {
  TTableCreateInfo info;
  info.Fields = {Field("A", dtInteger), Field("B", dtInteger), Field("Name", dtString, 10)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("AB", {1, 2})};
  info.IndexPageSize = 1024;
  return info;
}

class CursorPositioningTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    c = Make("Grid", Grid());
    TRow row(*c);
    for (int32_t a = 1; a <= 10; ++a)
      for (int32_t b = 3; b >= 1; --b) {
        row.Clear();
        row.Int("A", a).Int("B", b).Str("Name", "r" + std::to_string(a) + "_" + std::to_string(b));
        c->AppendRecord(row.Data());
      }
    c->SetIndexName("AB");
  }

  std::vector<uint8_t> KeyOf(int32_t a, int32_t b) {
    TRow row(*c);
    row.Int("A", a).Int("B", b);
    std::vector<uint8_t> key(MaxKeySize);
    c->BuildKey(row.Data(), key.data());
    return key;
  }

  // Every (A, B) the cursor reads from its position on.
  std::vector<std::pair<int32_t, int32_t>> ReadAll() {
    std::vector<std::pair<int32_t, int32_t>> got;
    TRow row(*c);
    while (c->GetNextRecord(row.Data()) == 0) got.emplace_back(row.GetInt("A"), row.GetInt("B"));
    return got;
  }

  std::unique_ptr<TDataCursor> c;
};

TEST_F(CursorPositioningTest, AnEmptySetHasNoPositionAtAll) {
  auto e = Make("Empty", Grid());
  e->SetToBegin();
  EXPECT_TRUE(e->IsBof());
  EXPECT_TRUE(e->IsEof());
  EXPECT_EQ(e->GetRecordNumber(), 0);
  TRow row(*e);
  row.Int("A", 5);
  EXPECT_EQ(e->GetNextRecord(row.Data()), VARURU_EOF);
  EXPECT_EQ(row.GetInt("A"), 0) << "the buffer is zeroed";
  EXPECT_EQ(e->GetPriorRecord(row.Data()), VARURU_BOF);
  EXPECT_EQ(e->GetCurrentRecord(row.Data(), false), VARURU_NOCURRREC);
}

TEST_F(CursorPositioningTest, ARangeOnTheLeadingFieldTakesEverySecondField) {
  TRow low(*c), high(*c);
  low.Int("A", 3);
  high.Int("A", 5);
  c->SetRange(false, low.Data(), 1, high.Data(), 1);
  EXPECT_EQ(c->GetRecordCount(), 9);
  c->SetToBegin();
  const auto got = ReadAll();
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got.front(), std::make_pair(3, 1));
  EXPECT_EQ(got.back(), std::make_pair(5, 3));
  // Record numbers count within the range.
  EXPECT_EQ(c->SetToRecordNumber(4), 4);
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(row.GetInt("A"), 4);
  EXPECT_EQ(row.GetInt("B"), 1);

  // Past the ends: the first record with BOF, the last with EOF.
  c->SetToRecordNumber(0);
  EXPECT_TRUE(c->IsBof());
  EXPECT_FALSE(c->IsEof());
  EXPECT_EQ(c->GetRecordNumber(), 1);
  c->SetToRecordNumber(100);
  EXPECT_TRUE(c->IsEof());
  EXPECT_FALSE(c->IsBof());
  EXPECT_EQ(c->GetRecordNumber(), 9);

  // Nearest on a key above the range: the last record, EOF, not found.
  auto above = KeyOf(9, 1);
  EXPECT_FALSE(c->FindIndexKey(above.data(), true));
  EXPECT_TRUE(c->IsEof());
  EXPECT_EQ(c->GetRecordNumber(), 9);

  c->ResetRange();
  EXPECT_EQ(c->GetRecordCount(), 30);
}

TEST_F(CursorPositioningTest, ARangeWhoseStartIsAboveItsEndIsEmpty) {
  TRow low(*c), high(*c);
  low.Int("A", 6);
  high.Int("A", 2);
  c->SetRange(false, low.Data(), 1, high.Data(), 1);
  EXPECT_EQ(c->GetRecordCount(), 0);
  c->SetToBegin();
  EXPECT_TRUE(c->IsBof() && c->IsEof());
  EXPECT_TRUE(ReadAll().empty());
}

TEST_F(CursorPositioningTest, AnOpenEndIsNoBound) {
  TRow low(*c);
  low.Int("A", 9);
  c->SetRange(false, low.Data(), 1, nullptr, 0);
  EXPECT_EQ(c->GetRecordCount(), 6);
  c->SetRange(false, nullptr, 0, low.Data(), 1);
  EXPECT_EQ(c->GetRecordCount(), 27);
}

TEST_F(CursorPositioningTest, StepsEndsAndKeys) {
  c->SetToEnd();
  TRow row(*c);
  ASSERT_EQ(c->GetPriorRecord(row.Data()), 0);
  EXPECT_EQ(row.GetInt("A"), 10);
  EXPECT_EQ(row.GetInt("B"), 3);
  c->SetToBegin();
  c->SkipRecords(4);  // from the first record (at BOF) four on: the fifth
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(c->GetRecordNumber(), 5);
  c->SkipRecords(-10);
  EXPECT_TRUE(c->IsBof());
  EXPECT_EQ(c->GetRecordNumber(), 1);

  auto key = KeyOf(7, 2);
  // The index is not unique: the key built from values ends in a RecordID of 0, so it lies
  // before (7, 2)'s own key; nearest finds that record, exact does not.
  EXPECT_FALSE(c->FindIndexKey(key.data(), false));
  EXPECT_FALSE(c->FindIndexKey(key.data(), true));
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(row.GetInt("A"), 7);
  EXPECT_EQ(row.GetInt("B"), 2);
  std::vector<uint8_t> bookmark(MaxKeySize);
  c->GetCurrentKey(bookmark.data());
  EXPECT_TRUE(c->FindIndexKey(bookmark.data(), false));
  EXPECT_EQ(c->GetRecordNumber(), 20);
}

TEST_F(CursorPositioningTest, BookmarksOfDeletedRecords) {
  c->SetToRecordNumber(11);
  std::vector<uint8_t> bookmark(MaxKeySize);
  c->GetCurrentKey(bookmark.data());
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  const int32_t a = row.GetInt("A");
  const int32_t b = row.GetInt("B");
  c->SetToBegin();
  EXPECT_TRUE(c->SetToBookmark(bookmark.data()));
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(std::make_pair(row.GetInt("A"), row.GetInt("B")), std::make_pair(a, b));
  c->DeleteRecord(row.Data());
  EXPECT_FALSE(c->SetToBookmark(bookmark.data(), false));
  EXPECT_TRUE(c->SetToBookmark(bookmark.data(), true));
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(c->GetRecordNumber(), 11) << "nearest: the next key";
}

TEST_F(CursorPositioningTest, PhysicalOrderWalksTheRecordSlots) {
  c->SetToRecordNumber(2);
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  c->DeleteRecord(row.Data());
  c->CloseCursor();
  c->SetPhysicalOrder(true);
  c->OpenCursor();
  EXPECT_EQ(c->GetActiveIndex(), NoIndex);
  EXPECT_EQ(c->GetKeySize(), 4);
  EXPECT_EQ(c->GetRecordCount(), 29);
  std::vector<uint32_t> slots;
  while (c->GetNextRecord(row.Data()) == 0) slots.push_back(c->GetCurrentRecordID());
  ASSERT_EQ(slots.size(), 29u);
  EXPECT_TRUE(std::is_sorted(slots.begin(), slots.end()));
  EXPECT_EQ(std::count(slots.begin(), slots.end(), 2u), 0) << "the deleted slot is passed over";
  uint8_t bookmark[4];
  PutU32(bookmark, 17);
  EXPECT_TRUE(c->SetToBookmark(bookmark));
  EXPECT_EQ(c->GetCurrentRecordID(), 17u);
}

TEST_F(CursorPositioningTest, StringsOfATableWithALocaleOrderByItsCollation) {
  TTableCreateInfo info;
  info.Fields = {Field("Word", dtString, 10)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("ByWord", {1})};
  info.LocaleID = 0x0411;  // Japanese
  ASSERT_TRUE(engine.IsValidLocaleID(info.LocaleID));
  auto w = Make("Words", info);
  TRow row(*w);
  for (const char* text : {"c", "B", "a"}) {
    row.Clear();
    row.Str("Word", text);
    w->AppendRecord(row.Data());
  }
  w->SetIndexName("ByWord");
  w->SetToBegin();
  std::vector<std::string> got;
  while (w->GetNextRecord(row.Data()) == 0) got.push_back(row.GetStr("Word"));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "B", "c"})) << "bytes would put B first";
}

}  // namespace
