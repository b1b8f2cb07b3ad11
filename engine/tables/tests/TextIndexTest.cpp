// The text index: its keys follow inserts, changes and deletes of string and memo fields; it
// is verified and rebuilt record by record; TEXTSEARCH and TEXTOCCURS find words as the index
// does, so that a filter answered from the index selects exactly the records that evaluation
// selects; and the engine's text hooks shape both.
#include <functional>
#include <map>
#include <random>
#include <set>

#include "engine/core/EngineErrors.h"
#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

// Code page 932 words (the source is UTF-8: written as bytes).
const std::string Neko = "\x94\x4C";                     // 猫
const std::string Inu = "\x8C\xA2";                      // 犬
const std::string Kamera = "\x83\x4A\x83\x81\x83\x89";   // カメラ
const std::string Sofuto = "\x83\x5C\x83\x74\x83\x67";   // ソフト: its first trail byte is '\'
// Both strings are 66 bytes long and differ only in the last byte. Cut to 61 bytes they become the
// same run of q, so a search for one also finds the other.
const std::string LongA = std::string(65, 'q') + "a";    // the two agree in the 61 bytes a key holds
const std::string LongB = std::string(65, 'q') + "b";

// Field numbers count from 1 in the order Texts lists the fields: N is 1, Title 2, TitleX 3, Notes
// 4, NotesX 5. A new field put in front of these shifts both constants, and also NotesNo + 1,
// which the helpers use for NotesX.
constexpr uint16_t TitleNo = 2;
constexpr uint16_t NotesNo = 4;

// N INTEGER, Title and TitleX VARCHAR(160), Notes and NotesX MEMO; the text index holds Title
// and Notes, the X twins hold the same texts unindexed. Locale 0 unless given.
TTableCreateInfo Texts(uint32_t locale = 0) {
  TTableCreateInfo info;
  info.Fields = {Field("N", dtInteger), Field("Title", dtString, 160), Field("TitleX", dtString, 160),
                 Field("Notes", dtBlob, 0, stMemo), Field("NotesX", dtBlob, 0, stMemo)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  info.TextIndex.KeyFieldCount = 2;
  info.TextIndex.FieldNumbers[0] = TitleNo;
  info.TextIndex.FieldNumbers[1] = NotesNo;
  info.IndexPageSize = 1024;
  // Small blocks make a moderate memo span several of them: the 304 byte memo in
  // MemoColumnsServeTextFunctionsAndLike needs at least five.
  info.BlobBlockSize = 64;
  info.LocaleID = locale;
  return info;
}

// One index entry in readable form. It carries the record's N instead of its internal record ID,
// so a test can write the expected set by hand.
struct TKey {
  uint16_t Field;
  std::string Word;
  int32_t N;  // the record's N
  bool operator<(const TKey& o) const { return std::tie(Field, Word, N) < std::tie(o.Field, o.Word, o.N); }
  bool operator==(const TKey& o) const { return Field == o.Field && Word == o.Word && N == o.N; }
};

// Lets a failed comparison print its entries readably, for example 2:CAT:1 for the word CAT in the
// Title of record 1.
std::ostream& operator<<(std::ostream& out, const TKey& k) { return out << k.Field << ":" << k.Word << ":" << k.N; }

class TextIndexTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    c = Make("Texts", Texts());
  }

  // Writes a memo into the row through an open BLOB; NULL leaves it null.
  void PutMemo(TRow& row, uint16_t field, const std::string* text) {
    // Nothing is written for a null pointer, so the field keeps what the row already holds: NULL
    // in a freshly initialised row, the stored memo in a row read back by Find.
    if (text == nullptr) return;
    int32_t size = -1;
    c->OpenBlob(field, row.Data(), false, size, false, false, 2);
    // The old content must go before the new is written, because a shorter text put at offset 0
    // would leave the old tail behind: "red" over "green" would read "reden".
    c->TruncateBlob(field, row.Data(), false, 0);
    c->PutBlob(field, row.Data(), false, 0, static_cast<int32_t>(text->size()),
               reinterpret_cast<const uint8_t*>(text->data()));
  }

  // Inserts a record; null pointers are NULL fields.
  void Insert(int32_t n, const std::string* title, const std::string* notes) {
    // The same title and notes go into the indexed fields and their unindexed twins. Tests that
    // compare Title with TitleX or Notes with NotesX rely on the pairs staying equal, so Change
    // keeps to this too.
    TRow row(*c);
    row.Init();
    row.Int("N", n);
    if (title != nullptr)
      row.Str("Title", *title).Str("TitleX", *title);
    else
      row.Null("Title").Null("TitleX");
    PutMemo(row, NotesNo, notes);
    PutMemo(row, NotesNo + 1, notes);
    c->AppendRecord(row.Data());
  }
  // String literals land here, while Insert(3, nullptr, nullptr) picks the pointer overload and
  // stores NULL. An empty string is therefore a real, empty value and not NULL.
  void Insert(int32_t n, const std::string& title, const std::string& notes) { Insert(n, &title, &notes); }

  // Stands on the record with that N, its buffer read into row.
  void Find(int32_t n, TRow& row) {
    // Walks from the start in the cursor's current order and stops on the match, so the cursor is
    // left on that record for the modify, delete or verify that follows. It needs an order that
    // visits the record: a walk by the text index would miss a record that has no words.
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0)
      if (row.GetInt("N") == n) return;
    // FAIL leaves only this function. The caller carries on with whatever the row last held, so
    // the first failure reported is the one to look at.
    FAIL() << "no record " << n;
  }

  // Changes the record's Title (when given) and Notes (when given) in one modify.
  void Change(int32_t n, const std::string* title, const std::string* notes) {
    // A null pointer here means that the field stays as it is, not that it becomes NULL, so this
    // helper cannot turn a text into NULL. The row is found and read first because the modify
    // sends the whole record, untouched fields included.
    TRow row(*c);
    Find(n, row);
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
    if (title != nullptr) row.Str("Title", *title).Str("TitleX", *title);
    PutMemo(row, NotesNo, notes);
    PutMemo(row, NotesNo + 1, notes);
    c->ModifyRecord(row.Data());
  }

  // Every key of the text index, read by walking it.
  std::set<TKey> Keys() {
    // The first walk maps record IDs to N, since an index key holds only the ID. The second walk
    // goes through the text index and uses this map to turn its entries into TKeys.
    std::map<uint32_t, int32_t> byID;
    TRow row(*c);
    c->SetIndexName("");
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) byID[row.RecordID()] = row.GetInt("N");
    std::set<TKey> keys;
    c->SetIndexNumber(TextIndexNumber);
    // The 68 bytes are one leading byte, two for the field number, 61 for the word and four for
    // the record ID. The offsets 1, 3 and 64 used below follow from this layout.
    EXPECT_EQ(c->GetKeySize(), 68);
    c->SetToBegin();
    uint8_t key[MaxKeySize] = {};
    size_t count = 0;
    while (c->GetNextRecord(row.Data()) == 0) {
      c->GetCurrentKey(key);
      EXPECT_EQ(key[0], 1);
      // The ID is stored high byte first with its top bit flipped: record 5 is held as 80 00 00
      // 05, and the XOR gives 5 back.
      const auto id = static_cast<uint32_t>(GetU32BE(key + 64) ^ 0x80000000u);
      EXPECT_EQ(id, row.RecordID());  // the entry points at its own record
      // The field number is high byte first, so 00 02 is Title. The word's length is capped at 61
      // because a word that fills its space has no zero byte after it. An ID the first walk did
      // not meet yields N = 0, which no test inserts, so a stray entry shows up in the comparison.
      keys.insert({static_cast<uint16_t>(key[1] << 8 | key[2]),
                   std::string(reinterpret_cast<const char*>(key + 3), strnlen(reinterpret_cast<const char*>(key + 3), 61)),
                   byID[id]});
      ++count;
    }
    // The set swallows repeats, so only the separate count can reveal that the index returned the
    // same field, word and record twice.
    EXPECT_EQ(count, keys.size()) << "a key twice";
    // Back to the order the helpers expect. Left on the text index, Find would meet a record once
    // per key and never meet one without keys.
    c->SetIndexName("");
    return keys;
  }

  // Each high byte is widened to 32 unsigned bits before the shift, as a byte of 0x80 or more
  // shifted by 24 would not fit a signed int.
  static uint32_t GetU32BE(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }

  std::set<int32_t> Selected() { return VisibleNumbers(*c); }

  // Runs a filter and returns the N values it selects. When level is given it receives the
  // filter's level; the tests here expect 2 where the text index answers and 0 where the records
  // are evaluated.
  std::set<int32_t> Run(const std::string& expression, uint8_t* level = nullptr, const TFilterOptions& options = {}) {
    return FilteredNumbers(*c, expression, level, options);
  }

  void CompareWithEvaluation();

  std::unique_ptr<TDataCursor> c;
};

// ---- Words and the two functions ---------------------------------------------------------------

TEST_F(TextIndexTest, SearchAndCountFollowTheWordRules) {
  struct TCase {
    std::string Text;
    std::string Search;
    int32_t Found;
    int32_t Occurs;
  };
  // A search succeeds when every word that is not a stop word is present, whereas the count adds
  // up the hits of whichever words are there. So "cat dog" in "The cat sat" is not found, yet
  // counts 1. With no words left to look for, the search succeeds and the count is 0.
  const TCase cases[] = {
      {"The cat sat", "the cat", 1, 1},
      {"The cat sat", "dog", 0, 0},
      {"The cat sat", "ca*", 1, 1},
      {"The cat sat", "cat dog", 0, 1},
      {"cat Cat CAT", "cat", 1, 3},          // one word whatever its case
      {"cat cats catalog", "cat*", 1, 3},    // a prefix counts every word it starts
      {"cat cats", "cats*", 1, 1},
      {"the a of", "the", 1, 0},             // only stop words: nothing to look for
      {"", "the an", 1, 0},
      {"", "cat", 0, 0},
      {"dog", "", 1, 0},
      {"x-ray,y.z", "ray y z", 1, 3},        // space characters part words
      {Neko + " " + Kamera, Kamera, 1, 1},
      {Neko + " " + Kamera, "\x83\x4A*", 1, 1},  // カ*
      {Sofuto + " " + Inu, Sofuto, 1, 1},        // a trail byte that looks like a space
      {LongA, LongB, 1, 1},                      // both cut to the 61 bytes a word keeps
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Text + " / " + t.Search);
    EXPECT_EQ(c->TextSearch(TitleNo, "Title", t.Text, t.Search), t.Found);
    EXPECT_EQ(c->TextOccurs(TitleNo, "Title", t.Text, t.Search), t.Occurs);
  }
}

TEST_F(TextIndexTest, WordListsAreSortedCaseInsensitiveAndCounted) {
  TLocaleStringList words;
  // With false the string is split as text, so the star is a mere separator and "gamma*" gives
  // "gamma". With true, further down, it is split as a search and the star stays on the word as a
  // prefix mark.
  c->SplitTextForIndex("Texts", "Title", false, words, "beta Alpha alpha ALPHA gamma* beta");
  ASSERT_EQ(words.Count(), 3);
  // The three spellings fold into one entry that keeps the first one met, "Alpha", with a count of
  // 3. Only the index keys are in upper case.
  EXPECT_EQ(words[0], "Alpha");
  EXPECT_EQ(TDataCursor::TextWordCount(words, 0), 3u);
  EXPECT_EQ(words[1], "beta");
  EXPECT_EQ(TDataCursor::TextWordCount(words, 1), 2u);
  EXPECT_EQ(words[2], "gamma");
  // The list is reused without clearing. The count of 2 afterwards shows that the split replaces
  // the earlier content and does not add to it.
  c->SplitTextForIndex("Texts", "Title", true, words, "gamma* beta");
  ASSERT_EQ(words.Count(), 2);
  EXPECT_EQ(words[1], "gamma*");
}

// ---- Keys ------------------------------------------------------------------------------------

TEST_F(TextIndexTest, KeysFollowInsertModifyAndDelete) {
  Insert(1, "The cat sat", "red green");
  Insert(2, "cat cat cat", "");
  Insert(3, nullptr, nullptr);
  // "The" is a stop word and gets no key, three times "cat" gives a single key, and the empty and
  // NULL fields give none, so record 3 does not appear at all.
  EXPECT_EQ(Keys(), (std::set<TKey>{{TitleNo, "CAT", 1}, {TitleNo, "SAT", 1}, {NotesNo, "RED", 1},
                                    {NotesNo, "GREEN", 1}, {TitleNo, "CAT", 2}}));
  // Record 2 has one CAT key however often the word occurs, so a count of 3 can only come from
  // reading the text.
  EXPECT_EQ(Run("TEXTOCCURS('cat' IN Title) = 3"), (std::set<int32_t>{2}));

  const std::string title = "a dog sat";
  Change(1, &title, nullptr);
  const std::string notes = "Cats";
  Change(3, nullptr, &notes);
  // Record 1 loses CAT and gains DOG, while SAT and its memo words stay. CATS is a key of its own:
  // words are not reduced to a stem, so it does not merge with CAT.
  EXPECT_EQ(Keys(), (std::set<TKey>{{TitleNo, "DOG", 1}, {TitleNo, "SAT", 1}, {NotesNo, "RED", 1},
                                    {NotesNo, "GREEN", 1}, {TitleNo, "CAT", 2}, {NotesNo, "CATS", 3}}));

  TRow row(*c);
  Find(1, row);
  c->DeleteRecord(row.Data());
  EXPECT_EQ(Keys(), (std::set<TKey>{{TitleNo, "CAT", 2}, {NotesNo, "CATS", 3}}));
  Find(3, row);
  c->DeleteRecord(row.Data());
  Find(2, row);
  c->DeleteRecord(row.Data());
  EXPECT_TRUE(Keys().empty());
}

TEST_F(TextIndexTest, AChangedMemoChangesOnlyTheWordsThatChange) {
  Insert(1, "x", "red green");
  Insert(2, "y", "green");
  const std::string notes = "green blue";
  Change(1, nullptr, &notes);
  EXPECT_EQ(Keys(), (std::set<TKey>{{TitleNo, "X", 1}, {TitleNo, "Y", 2}, {NotesNo, "GREEN", 1},
                                    {NotesNo, "BLUE", 1}, {NotesNo, "GREEN", 2}}));
  // The same words in another case and order change no key at all.
  TRow row(*c);
  Find(1, row);
  // The pointer leads into the cursor's own buffer, so the record is copied out before the calls
  // that change the index.
  const uint8_t* stored = c->GetCurrentRecordBuffer();
  std::vector<uint8_t> before(stored, stored + c->GetRecordSize());
  // The old and new texts are passed in directly, and the result tells whether any key changed.
  // Both texts reduce to BLUE and GREEN, so nothing is to be done and the answer is false.
  EXPECT_FALSE(c->ModifyTextKeys(NotesNo, "Notes", TDataCursor::GetBufferRecordNumber(before.data()),
                                 row.RecordID(), row.RecordID(), "green blue", "BLUE, Green green"));
  // This drops the BLUE key while the stored memo still reads "green blue". Index and record
  // disagree from here on, so a check that relies on them matching belongs above this line.
  EXPECT_TRUE(c->ModifyTextKeys(NotesNo, "Notes", TDataCursor::GetBufferRecordNumber(before.data()),
                                row.RecordID(), row.RecordID(), "green blue", "green"));
  EXPECT_EQ(Keys().count({NotesNo, "BLUE", 1}), 0u);
}

TEST_F(TextIndexTest, VerifyAndBuildRecordByRecord) {
  Insert(1, "The cat sat", "red green");
  Insert(2, Neko + " " + Kamera, "blue");
  const std::set<TKey> all = Keys();
  TRow row(*c);
  for (int32_t n : {1, 2}) {
    Find(n, row);
    EXPECT_TRUE(c->TextIndexVerifyRecord(c->GetCurrentRecordBuffer())) << n;
  }
  // One key gone: that record's check fails, the other's still passes.
  Find(1, row);
  // Only the GREEN key goes; the memo keeps its text. That is the mismatch that both the check of
  // one field and the check of the whole record must report.
  c->DeleteTextKeys(NotesNo, "Notes", row.RecordID(), "green");
  EXPECT_FALSE(c->VerifyTextKeys(NotesNo, "Notes", TDataCursor::GetBufferRecordNumber(c->GetCurrentRecordBuffer()),
                                 row.RecordID(), "red green"));
  EXPECT_FALSE(c->TextIndexVerifyRecord(c->GetCurrentRecordBuffer()));
  Find(2, row);
  EXPECT_TRUE(c->TextIndexVerifyRecord(c->GetCurrentRecordBuffer()));
  EXPECT_EQ(c->GetOpenBlobCount(), 0u);  // the memos read for the checks are freed

  // Emptied and built again from the records: every key back.
  c->ClearTextIndex();
  // Clearing removes the keys but not the records, which is why the loop below can still find them
  // and build from their fields.
  EXPECT_TRUE(Keys().empty());
  for (int32_t n : {1, 2}) {
    Find(n, row);
    c->TextIndexBuildRecord(c->GetCurrentRecordBuffer());
  }
  EXPECT_EQ(Keys(), all);
  EXPECT_EQ(c->GetOpenBlobCount(), 0u);
}

TEST_F(TextIndexTest, RebuiltOptimizedAndCopiedTablesKeepTheirKeys) {
  Insert(1, "The cat sat", "red green");
  Insert(2, "dog", "blue green");
  const std::set<TKey> all = Keys();
  c->RebuildIndexes();
  EXPECT_EQ(Keys(), all);

  c->CopyTable("", "Copy", true);
  auto copy = OpenCursor("Copy");
  uint8_t level = 0;
  const uint32_t h = copy->AddFilter("TEXTSEARCH('green' IN Notes)");
  level = copy->GetFilterLevel(h);
  // Level 2 shows that the copy has a working text index of its own. A copy without one would
  // still select both records, but by evaluation, and the record count alone would not tell.
  EXPECT_EQ(level, 2);
  copy->ActivateFilter(h);
  EXPECT_EQ(copy->GetRecordCount(), 2);
  copy.reset();

  // The order matters: the cursor is closed before its exclusive mode is switched, the table is
  // optimized while closed, and shared mode is set again before reopening.
  c->CloseCursor();
  c->SetExclusive(true);
  c->OptimizeTable("", true);
  c->SetExclusive(false);
  c->OpenCursor();
  EXPECT_EQ(Keys(), all);
  EXPECT_EQ(Run("TEXTSEARCH('cat' IN Title)", &level), (std::set<int32_t>{1}));
  EXPECT_EQ(level, 2);

  // An emptied table starts its text index afresh.
  c->CloseCursor();
  c->SetExclusive(true);
  c->OpenCursor();
  c->EmptyTable();
  EXPECT_TRUE(Keys().empty());
  Insert(5, "cat", "");
  // Only the new record's word may be here. A key left over from before the table was emptied
  // would appear as an extra entry.
  EXPECT_EQ(Keys(), (std::set<TKey>{{TitleNo, "CAT", 5}}));
  EXPECT_EQ(Run("TEXTSEARCH('cat' IN Title)"), (std::set<int32_t>{5}));
}

TEST_F(TextIndexTest, ATableWithoutTextIndexDoesNothing) {
  TTableCreateInfo info = Texts();
  // Replaces the two-field definition from Texts by one that names no fields, and the table then
  // reports no text index.
  info.TextIndex = TIndexDefinition::TextIndex();
  auto plain = Make("Plain", info);
  EXPECT_FALSE(plain->HasTextIndex());
  TRow row(*plain);
  row.Init();
  row.Int("N", 1).Str("Title", "cat");
  plain->AppendRecord(row.Data());
  uint8_t level = 9;
  const uint32_t h = plain->AddFilter("TEXTSEARCH('cat' IN Title)");
  level = plain->GetFilterLevel(h);
  EXPECT_EQ(level, 0);  // evaluated
  plain->ActivateFilter(h);
  EXPECT_EQ(plain->GetRecordCount(), 1);
}

TEST_F(TextIndexTest, ARemoteCursorLeavesTheWorkToTheServer) {
  Insert(1, "cat", "dog");
  TRow row(*c);
  Find(1, row);
  // The switch comes only after the record has been inserted and found, as that preparation needs
  // the local session. The calls below must then raise an error instead of working on the files
  // themselves.
  session.SetSessionType(stRemote);
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { c->TextSearch(TitleNo, "Title", "cat", "cat"); },
           [&] { c->TextOccurs(TitleNo, "Title", "cat", "cat"); },
           [&] { c->TextIndexAddRecord(row.Data()); },
           [&] { c->TextIndexVerifyRecord(row.Data()); },
       })
    EXPECT_EQ(Raised(call), VARURU_REMOTECONNECT);
  // Back to local before the last check, which shows that the refused calls left the cursor
  // usable.
  session.SetSessionType(stLocal);
  EXPECT_EQ(c->TextSearch(TitleNo, "Title", "cat", "cat"), 1);
}

// ---- Filters ---------------------------------------------------------------------------------

TEST_F(TextIndexTest, MemoColumnsServeTextFunctionsAndLike) {
  Insert(1, "x", "The quick red fox");
  Insert(2, "y", std::string(300, 'z') + " red");  // over several BLOB blocks
  Insert(3, nullptr, nullptr);
  // The rows with = FALSE and IS NULL pin down NULL memos: TEXTSEARCH on a NULL field gives FALSE,
  // not an unknown result, so its negation selects record 3. The last two rows join an indexed
  // condition first with another indexed one, then with an evaluated one.
  struct TCase {
    const char* Filter;
    std::set<int32_t> Records;
  } const cases[] = {
      {"TEXTSEARCH('red' IN NotesX)", {1, 2}},
      {"TEXTSEARCH('fox quick' IN NotesX)", {1}},
      {"TEXTOCCURS('red' IN NotesX) = 1", {1, 2}},
      {"NotesX LIKE '%quick%'", {1}},
      {"NotesX LIKE '%z red'", {2}},
      {"NotesX IS NULL", {3}},
      {"NotesX = 'The quick red fox'", {1}},
      {"UPPER(NotesX) LIKE '%QUICK%'", {1}},
      {"TEXTSEARCH('red' IN Notes)", {1, 2}},
      {"TEXTSEARCH('red' IN Notes) = FALSE", {3}},
      {"TEXTSEARCH('red' IN Notes) AND TEXTSEARCH('x' IN Title)", {1}},
      {"TEXTSEARCH('red' IN Notes) AND TEXTSEARCH('x' IN TitleX)", {1}},
  };
  for (const TCase& t : cases) EXPECT_EQ(Run(t.Filter), t.Records) << t.Filter;
  EXPECT_EQ(c->GetOpenBlobCount(), 0u);
}

TEST_F(TextIndexTest, AnActiveTextFilterFollowsEdits) {
  Insert(1, "x", "red");
  Insert(2, "y", "blue");
  // The same edits run once with the index behind the filter and once by evaluation. The second
  // round needs the starting state back: record 3 deleted and record 1 holding "red" again.
  for (const char* column : {"Notes", "NotesX"}) {
    SCOPED_TRACE(column);
    const uint32_t h = c->AddFilter(std::string("TEXTSEARCH('red' IN ") + column + ")");
    c->ActivateFilter(h);
    EXPECT_EQ(Selected(), (std::set<int32_t>{1}));
    Insert(3, "z", "red fox");
    EXPECT_EQ(Selected(), (std::set<int32_t>{1, 3}));
    const std::string green = "green";
    Change(1, nullptr, &green);
    EXPECT_EQ(Selected(), (std::set<int32_t>{3}));
    TRow row(*c);
    Find(3, row);
    c->DeleteRecord(row.Data());
    EXPECT_EQ(Selected(), (std::set<int32_t>{}));
    // The filter is dropped before the memo is restored, because record 1 no longer matches it and
    // Change has to find that record by walking the cursor.
    c->DropFilter(h);
    const std::string red = "red";
    Change(1, nullptr, &red);
  }
}

TEST_F(TextIndexTest, OnlyStopWordsSelectEveryRecordBothWays) {
  Insert(1, "The cat", "the");
  Insert(2, "", "");
  Insert(3, nullptr, nullptr);
  uint8_t level = 0;
  EXPECT_EQ(Run("TEXTSEARCH('the a' IN Title)", &level), (std::set<int32_t>{1, 2, 3}));
  EXPECT_EQ(level, 2);
  EXPECT_EQ(Run("TEXTSEARCH('the a' IN TitleX)", &level), (std::set<int32_t>{1, 2, 3}));
  EXPECT_EQ(level, 0);
  EXPECT_EQ(Run("TEXTSEARCH('the a' IN Notes) = FALSE"), (std::set<int32_t>{}));
  // The count for a search without real words is 0 even for the NULL title, so record 3 is
  // selected as well.
  EXPECT_EQ(Run("TEXTOCCURS('the' IN TitleX) = 0"), (std::set<int32_t>{1, 2, 3}));
}

void TextIndexTest::CompareWithEvaluation() {
  const std::vector<std::string> vocabulary = {
      "cat", "Cat", "CAT", "cats", "catalog", "car", "dog", "the", "The", "a", "of", "red", "green",
      "blue", "x_1", "42", Neko, Inu, Kamera, Sofuto, Neko + Inu, LongA, LongB, "then", "whenever"};
  const std::vector<std::string> separators = {" ", " ", ", ", ".", "-", "  ", "\t"};
  // The fixed seed makes a failure repeatable: the same build draws the same texts and conditions
  // on each run.
  std::mt19937 rng(20261212);
  auto text = [&] {
    std::string t;
    // Zero to five words. Zero gives an empty string, which is a different case from the NULL that
    // fill chooses for about one field in eight.
    const size_t words = rng() % 6;
    for (size_t i = 0; i < words; ++i) {
      if (i > 0) t += separators[rng() % separators.size()];
      t += vocabulary[rng() % vocabulary.size()];
    }
    return t;
  };
  auto fill = [&](int32_t n) {
    const std::string title = text();
    const std::string notes = text();
    Insert(n, rng() % 8 == 0 ? nullptr : &title, rng() % 8 == 0 ? nullptr : &notes);
  };
  for (int32_t n = 1; n <= 60; ++n) fill(n);

  // Covers words that occur, prefixes, stop words alone and mixed, a lone star, an empty search
  // and words no record has. LongA, LongB and the 61 times q all come down to the same key.
  const std::vector<std::string> searches = {
      "cat", "CAT", "cat dog", "ca*", "cat*", "c*", "d*", "catalog*", "the", "the a", "the cat", "th*",
      "*", "red green", "gre*", "x_1", "42", Neko, Inu, Neko + Inu, Neko + "*", "\x83\x4A*", Sofuto,
      LongA, LongB, std::string(61, 'q'), std::string(30, 'q') + "*", "zzz", "cat zzz", "", "cat, dog."};
  auto compareAll = [&] {
    int optimised = 0;
    for (const std::string& s : searches) {
      // The second and third forms both ask for the complement, so the index must also get right
      // the records it holds no matching key for, NULL fields among them.
      for (const char* comparison : {"", " = FALSE", " <> TRUE"}) {
        for (const auto& [indexed, plain] : {std::pair{"Title", "TitleX"}, std::pair{"Notes", "NotesX"}}) {
          const std::string call = "TEXTSEARCH('" + s + "' IN ";
          uint8_t level = 0;
          const std::set<int32_t> viaIndex = Run(call + indexed + ")" + comparison, &level);
          const std::set<int32_t> evaluated = Run(call + plain + ")" + comparison);
          EXPECT_EQ(viaIndex, evaluated) << call << indexed << ")" << comparison;
          optimised += level == 2 ? 1 : 0;
        }
      }
    }
    // There are 31 searches in 3 forms on 2 columns, so 186 runs, of which at least 32 must reach
    // level 2. Without this floor the comparison would pass even if the index were never used,
    // since both sides would then be evaluated.
    EXPECT_GT(optimised, static_cast<int>(searches.size()));  // most went through the index
    // Combined with each other and with evaluated conditions.
    for (int i = 0; i < 40; ++i) {
      const std::string a = searches[rng() % searches.size()];
      const std::string b = searches[rng() % searches.size()];
      // The join repeats every 3 rounds and the tail every 4, so 40 rounds cover all 12 pairings.
      // In round 4 an OR meets the tail, and AND binds tighter: N > 20 then limits only the second
      // search, on both sides alike.
      const char* join = i % 3 == 0 ? " AND " : i % 3 == 1 ? " OR " : " AND NOT ";
      const std::string tail = i % 4 == 0 ? " AND N > 20" : "";
      auto condition = [&](const char* title, const char* notes) {
        return "TEXTSEARCH('" + a + "' IN " + title + ")" + join + "TEXTSEARCH('" + b + "' IN " + notes + ")" + tail;
      };
      EXPECT_EQ(Run(condition("Title", "Notes")), Run(condition("TitleX", "NotesX"))) << condition("Title", "Notes");
    }
  };
  compareAll();

  TRow row(*c);
  // Visits 1, 4, 7 up to 58: the ten even numbers are deleted and the ten odd ones get new texts.
  // With ten records added afterwards, the second comparison again runs over 60.
  for (int32_t n = 1; n <= 60; n += 3) {
    Find(n, row);
    if (n % 2 == 0) {
      c->DeleteRecord(row.Data());
    } else {
      const std::string title = text();
      const std::string notes = text();
      Change(n, &title, &notes);
    }
  }
  for (int32_t n = 61; n <= 70; ++n) fill(n);
  compareAll();
}

// Random texts in the indexed columns and their unindexed twins: every search selects the same
// records through the text index as by evaluation, also after changes and deletions.
TEST_F(TextIndexTest, IndexAndEvaluationAgree) { CompareWithEvaluation(); }

// Under a locale's collation the keys order otherwise; exact words still come from the index.
TEST_F(TextIndexTest, IndexAndEvaluationAgreeUnderALocale) {
  // The table SetUp made is closed first; the helpers work through c, so from here they all use
  // the table with the locale.
  c.reset();
  c = Make("TextsJa", Texts(1041));
  CompareWithEvaluation();
}

// ---- Hooks -----------------------------------------------------------------------------------

struct THooks {
  int Filtered = 0;
  void Filter(const std::string& table, const std::string& field, std::string& text) {
    ++Filtered;
    EXPECT_EQ(table, "Texts");
    if (field == "Title" || field == "TitleX") {
      // Markup is no text: "<b>cat</b>" holds the word cat only.
      std::string plain;
      bool inTag = false;
      // The order of the three tests drops both brackets of a tag: the opening one sets the flag
      // before the copy, the closing one clears it after. The added space keeps neighbours apart,
      // so "cat<br>dog" becomes "cat dog" and not "catdog".
      for (char ch : text) {
        if (ch == '<') inTag = true;
        if (!inTag) plain += ch;
        if (ch == '>') inTag = false, plain += ' ';
      }
      text = plain;
    }
  }
  void Token(const std::string&, const std::string&, const std::string& word, bool& include) {
    // The comparison is exact, so "Secret" would be let through. The flag is set either way and
    // does not depend on its value on entry.
    include = word != "secret";
  }
};

TEST_F(TextIndexTest, TheTextHooksShapeKeysAndSearches) {
  THooks hooks;
  // Both hooks must be in place before the insert, because the keys are written then. Searches
  // pass through them too, which keeps the indexed and the evaluated column in agreement.
  engine.OnTextIndexFilter = TTextIndexFilterEvent::Of<&THooks::Filter>(&hooks);
  engine.OnTextIndexTokenFilter = TTextIndexTokenFilterEvent::Of<&THooks::Token>(&hooks);
  Insert(1, "<b>cat</b> secret", "secret plans");
  EXPECT_GT(hooks.Filtered, 0);
  EXPECT_EQ(Keys(), (std::set<TKey>{{TitleNo, "CAT", 1}, {NotesNo, "PLANS", 1}}));
  for (const char* column : {"Title", "TitleX"}) {
    EXPECT_EQ(Run(std::string("TEXTSEARCH('cat' IN ") + column + ")"), (std::set<int32_t>{1})) << column;
    EXPECT_EQ(Run(std::string("TEXTSEARCH('b' IN ") + column + ")"), (std::set<int32_t>{})) << column;
  }
  // A refused search word is no word: only stop words and refused words select everything.
  EXPECT_EQ(Run("TEXTSEARCH('secret' IN Notes)"), (std::set<int32_t>{1}));
  EXPECT_EQ(Run("TEXTSEARCH('secret' IN NotesX)"), (std::set<int32_t>{1}));
  // The events point at the local hooks object, so they are cleared before it goes out of scope; a
  // later call by the engine would otherwise reach a dead object.
  engine.OnTextIndexFilter = {};
  engine.OnTextIndexTokenFilter = {};
}

}  // namespace
