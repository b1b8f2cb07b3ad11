// Record editing: every refusal with its code and message and the files untouched after it;
// RecordIDs, auto-increment values and the deleted-record chain; edits of one record by two
// sessions and by two processes, pessimistic and optimistic.
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

// The tests build small tables, fill them with Add, place cursors with Seek and edit through TRow
// buffers. An edit has a fixed order: GetCurrentRecord with false reads the record,
// GetCurrentRecord with true starts the edit from that same buffer, and ModifyRecord posts it or
// CancelRecord drops it. Raised gives the code of the error a call raised, 0 for none, while BOF
// and EOF come back as plain return values. The two-session fixture sets a second session of the
// same engine against the first; the two-process fixture drives a child that sends one answer for
// each order but the last.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Code INTEGER required, 1 to 1000, unique; Name STRING(10) required; Serial auto-increment;
// Note STRING(10) with a default.
TTableCreateInfo Edits() {
  TTableCreateInfo info;
  TFieldDefinition code = Field("Code", dtInteger);
  // The limits are texts, and the minimum itself is allowed: tests add Code 1, while 0 and 1001
  // are refused.
  code.Required = 1;
  code.MinValue = "1";
  code.MaxValue = "1000";
  TFieldDefinition name = Field("Name", dtString, 10);
  name.Required = 1;
  // Required although callers leave it null: the append fills it from the counter before the
  // required check looks at it. Only when the counter yields nothing does that check refuse the
  // record.
  TFieldDefinition serial = Field("Serial", dtInteger, 0, stAutoInc);
  serial.Required = 1;
  TFieldDefinition note = Field("Note", dtString, 10);
  note.DefaultValue = "none";
  info.Fields = {code, name, serial, note};
  // Field numbers count from 1, so {1} is Code and {2} is Name. ByCode is the unique one, the
  // index that duplicate key errors name; the default primary index is number 0.
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("ByCode", {1}, true), Index("ByName", {2})};
  info.IndexPageSize = 1024;
  return info;
}

class RecordEditingTest : public CursorTest {
 protected:
  // Reads both files from disk, past the engine's own buffers, so two calls compare what was
  // really written.
  std::string Files() const { return FileBytes(dir / "Edits.dat") + FileBytes(dir / "Edits.idx"); }

  // Sets only Code and Name; Serial is left to the append. Afterwards the cursor stands on the new
  // record, which several tests rely on. A refusal is raised through to the caller.
  void Add(TDataCursor& c, int32_t code, const std::string& name) {
    TRow row(c);
    row.Init();
    row.Int("Code", code).Str("Name", name);
    c.AppendRecord(row.Data());
  }

  // Puts the cursor on the record with that Code (index ByCode active afterwards).
  void Seek(TDataCursor& c, int32_t code) {
    // BuildKey takes no index argument and works from the cursor's active index, so the switch to
    // ByCode has to come first.
    c.SetIndexName("ByCode");
    TRow probe(c);
    probe.Int("Code", code);
    std::vector<uint8_t> key(MaxKeySize);
    c.BuildKey(probe.Data(), key.data());
    // ASSERT_TRUE needs a function returning void, and a failure leaves only Seek: the calling
    // test runs on with the failure recorded.
    ASSERT_TRUE(c.SetToBookmark(key.data()));
  }
};

// Each case breaks one rule and keeps the others, so the expected code can come from one check
// only. The state after every refusal is held against the state after the one good append.
TEST_F(RecordEditingTest, RefusedInsertsLeaveTheFilesAsTheyWere) {
  auto c = Make("Edits", Edits());
  Add(*c, 10, "Ten");
  const std::string before = Files();
  const uint32_t lastID = c->GetLastRecordID();
  const uint32_t lastSerial = c->GetLastAutoInc();

  struct TCase {
    const char* What;
    int32_t Code;
    // A null pointer here leaves the field null in the row.
    const char* Name;
    uint16_t Error;
    const char* Message;
  };
  const TCase cases[] = {
      {"null required", 20, nullptr, VARURU_REQDERR,
       "A value must be provided for the field 'Name' in the table 'Edits'"},
      {"below minimum", 0, "Zero", VARURU_MINVALERR,
       "The value for the field 'Code' in the table 'Edits' is below the minimum allowable value"},
      {"above maximum", 1001, "Many", VARURU_MAXVALERR,
       "The value for the field 'Code' in the table 'Edits' is above the maximum allowable value"},
      {"duplicate key", 10, "Again", VARURU_KEYVIOL, "Duplicate key found in the index 'ByCode' of the table 'Edits'"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.What);
    TRow row(*c);
    row.Init();
    row.Int("Code", t.Code);
    if (t.Name) row.Str("Name", t.Name);
    // The copy has to be taken before the append, which works on the caller's own buffer when it
    // assigns numbers.
    const std::vector<uint8_t> given(row.Data(), row.Data() + c->GetRecordSize());
    std::string message;
    EXPECT_EQ(Raised([&] { c->AppendRecord(row.Data()); }, &message), t.Error);
    EXPECT_NE(message.find(t.Message), std::string::npos) << message;
    // With auto-increment fields the caller's buffer gets its RecordID and fields back.
    EXPECT_EQ(row.RecordID(), TDataCursor::GetBufferRecordID(given.data()));
    // Only the bytes from 25 on are compared with the copy; the RecordID is checked by itself
    // above.
    EXPECT_EQ(std::vector<uint8_t>(row.Data() + 25, row.Data() + c->GetRecordSize()),
              std::vector<uint8_t>(given.begin() + 25, given.end()));
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(c->GetLastRecordID(), lastID);
    EXPECT_EQ(c->GetLastAutoInc(), lastSerial);
    EXPECT_EQ(c->GetTableRecordCount(), 1u);
  }
  // The table takes the next good record as if nothing had happened.
  Add(*c, 11, "Eleven");
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  // Refused appends use up no numbers: after four refusals the next RecordID is lastID + 1, not
  // lastID + 5. The same holds for Serial.
  EXPECT_EQ(row.RecordID(), lastID + 1);
  EXPECT_EQ(row.GetInt("Serial"), static_cast<int32_t>(lastSerial + 1));
  EXPECT_EQ(row.GetStr("Note"), "none");

  auto reader = std::make_unique<TDataCursor>(db);
  reader->SetTableName("Edits");
  // Set before the cursor is opened. The row below is valid in every other way (500 is within the
  // limits and unused, Name is given), so only the read-only cursor can be the reason for the
  // refusal.
  reader->SetReadOnly(true);
  reader->OpenCursor();
  TRow more(*reader);
  more.Init();
  more.Int("Code", 500).Str("Name", "Read");
  std::string message;
  EXPECT_EQ(Raised([&] { reader->AppendRecord(more.Data()); }, &message), VARURU_OSEACCES);
  EXPECT_NE(message.find("Access denied to table 'Edits'"), std::string::npos);
}

TEST_F(RecordEditingTest, ModifyChecksAndKeepsItsOwnKey) {
  auto c = Make("Edits", Edits());
  Add(*c, 1, "One");
  Add(*c, 2, "Two");
  Seek(*c, 1);
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  // The second call starts the edit and checks the buffer against the stored record, so it needs
  // the image that the first call has just read.
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
  row.Str("Name", "Uno");  // Code stays 1: its own key is no duplicate
  c->ModifyRecord(row.Data());
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(row.GetStr("Name"), "Uno");

  // Taken after the good post, so the two refused ones below must leave "Uno" in place.
  const std::string before = Files();
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
  row.Int("Code", 2);
  EXPECT_EQ(Raised([&] { c->ModifyRecord(row.Data()); }), VARURU_KEYVIOL);
  // Code goes back to 1 so that the null Name is the only thing left to refuse.
  row.Int("Code", 1).Null("Name");
  EXPECT_EQ(Raised([&] { c->ModifyRecord(row.Data()); }), VARURU_REQDERR);
  EXPECT_EQ(Files(), before);
  // The refused posts left the edit open, so it still has to be ended here.
  c->CancelRecord();
  EXPECT_FALSE(c->GetTable()->IsRecordLocked(c->GetCurrentRecordID())) << "cancel released the edit's lock";
}

// A post refused by its checks leaves the edit open: the caller mends the values and posts
// again, in either protocol, without "changed by another user" and without a lock left behind.
TEST_F(RecordEditingTest, ARefusedPostIsMendedAndPostedAgain) {
  auto c = Make("Edits", Edits());
  Add(*c, 1, "One");
  Add(*c, 2, "Two");
  for (TLockProtocol p : {lpPessimistic, lpOptimistic}) {
    SCOPED_TRACE(p == lpPessimistic ? "pessimistic" : "optimistic");
    // Set before the edit starts, because the start is where the protocols part: the pessimistic
    // one locks the record, the optimistic one does not.
    session.SetLockProtocol(p);
    Seek(*c, 1);
    TRow row(*c);
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
    row.Int("Code", 2);
    EXPECT_EQ(Raised([&] { c->ModifyRecord(row.Data()); }), VARURU_KEYVIOL);
    row.Int("Code", 1).Null("Name");
    EXPECT_EQ(Raised([&] { c->ModifyRecord(row.Data()); }), VARURU_REQDERR);
    // The names differ by round: the first leaves "Eins" stored, so finding "Uno" after the second
    // proves that the second post was written too.
    const std::string name = p == lpPessimistic ? "Eins" : "Uno";
    row.Str("Name", name);
    std::string message;
    EXPECT_EQ(Raised([&] { c->ModifyRecord(row.Data()); }, &message), 0) << message;
    EXPECT_FALSE(c->GetTable()->IsRecordLocked(c->GetCurrentRecordID()));
    // A second buffer, so that the values come from the table and not from the buffer just posted.
    TRow stored(*c);
    ASSERT_EQ(c->GetCurrentRecord(stored.Data(), false), 0);
    EXPECT_EQ(stored.GetStr("Name"), name);
    EXPECT_EQ(stored.GetInt("Code"), 1);
  }
  EXPECT_EQ(c->GetTableRecordCount(), 2u);
}

TEST_F(RecordEditingTest, CountersWrapAndDeletedSlotsAreReused) {
  auto c = Make("Edits", Edits());
  Add(*c, 1, "A");
  Add(*c, 2, "B");
  Add(*c, 3, "C");
  Seek(*c, 2);
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  // GetCurrentRecordID answers the slot, not the RecordID stored in the record: Code 4 gets a new
  // RecordID but sits in slot 2. The slot is noted before the delete, which moves the cursor on.
  const uint32_t freed = c->GetCurrentRecordID();
  c->DeleteRecord(row.Data());
  Add(*c, 4, "D");
  EXPECT_EQ(c->GetCurrentRecordID(), freed) << "the last deleted slot is the first reused";
  // Four appends and one delete need three slots only, as the fourth record went into the freed
  // one.
  EXPECT_EQ(c->GetLastPhysicalRecord(), 3u);

  // 2147483647 is the largest signed 32-bit value, so neither counter can go up by one from here.
  // They behave differently then: the RecordID becomes 0, the auto-increment value stays null.
  c->SetLastRecordID(2147483647);
  c->SetLastAutoInc(2147483647);
  TRow next(*c);
  next.Init();
  next.Int("Code", 5).Str("Name", "E");
  // Serial is required and null: the exhausted counter leaves it null, so the check refuses.
  EXPECT_EQ(Raised([&] { c->AppendRecord(next.Data()); }), VARURU_REQDERR);
  // Only the auto-increment counter is set back. The refused append did not move the RecordID
  // counter, so the next one still meets its end and gets 0, while Serial gets 7 + 1 = 8.
  c->SetLastAutoInc(7);
  c->AppendRecord(next.Data());
  EXPECT_EQ(next.RecordID(), 0u) << "after 2147483647 the RecordID is 0";
  EXPECT_EQ(next.GetInt("Serial"), 8);
}

TEST_F(RecordEditingTest, AnInsertStandsOnTheNewRecordInEitherOrder) {
  // Codes 1, 2 and 3 fill slots 1 to 3; the record in slot 2 is deleted and Code 4 takes it.
  // The next record after the new one: slot 3 in physical order; none in RecordID order, where
  // the new record (RecordID 4) is the last.
  struct TCase {
    const char* Table;
    bool Physical;
    int32_t NextCode;  // 0: the end
  } const cases[] = {{"Physical", true, 3}, {"Indexed", false, 0}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Table);
    Make(k.Table, Edits(), false);
    auto c = std::make_unique<TDataCursor>(db);
    c->SetTableName(k.Table);
    // The order is chosen before the cursor is opened: physical order opens with no index active,
    // otherwise index 0 is active.
    c->SetPhysicalOrder(k.Physical);
    c->OpenCursor();
    ASSERT_EQ(c->GetActiveIndex(), k.Physical ? NoIndex : 0);
    for (int32_t code : {1, 2, 3}) Add(*c, code, "R" + std::to_string(code));
    TRow row(*c);
    c->SetToBegin();
    ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
    // Two steps reach Code 2 in both orders, because slots and RecordIDs still run together before
    // the delete.
    ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
    ASSERT_EQ(row.GetInt("Code"), 2);
    ASSERT_EQ(c->GetCurrentRecordID(), 2u);
    c->DeleteRecord(row.Data());
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
    EXPECT_EQ(row.GetInt("Code"), 3) << "the delete moved on to the next record";

    Add(*c, 4, "R4");
    EXPECT_EQ(c->GetCurrentRecordID(), 2u) << "the new record reused slot 2";
    EXPECT_FALSE(c->IsBof());
    // Holds in the indexed case too, where the new record is the last one: the end is reached only
    // by the step past it.
    EXPECT_FALSE(c->IsEof());
    ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
    EXPECT_EQ(row.GetInt("Code"), 4) << "the cursor stands on the new record";
    // Stepping goes on from the new record in the cursor's own order.
    if (k.NextCode == 0) {
      EXPECT_EQ(c->GetNextRecord(row.Data()), VARURU_EOF);
    } else {
      ASSERT_EQ(c->GetNextRecord(row.Data()), 0);
      EXPECT_EQ(row.GetInt("Code"), k.NextCode);
    }
  }
}

TEST_F(RecordEditingTest, ANullWithAMinimumIsComparedAsZero) {
  TTableCreateInfo info;
  TFieldDefinition qty = Field("Qty", dtInteger);
  // Qty is not required, so a null passes that check and is refused by the minimum instead: taken
  // as 0, it lies below 1.
  qty.MinValue = "1";
  TFieldDefinition flag = Field("Flag", dtBoolean);
  flag.MinValue = "TRUE";
  info.Fields = {qty, flag};
  auto c = Make("Limits", info);
  TRow row(*c);
  uint8_t yes[ValueTextBufferSize] = {1};
  row.Null("Qty");
  // TRUE meets the minimum of Flag, which leaves Qty as the only field that can refuse the row.
  c->SetFieldValue(2, row.Data(), yes);
  EXPECT_EQ(Raised([&] { c->AppendRecord(row.Data()); }), VARURU_MINVALERR);
  row.Int("Qty", 1);
  c->AppendRecord(row.Data());
  // FALSE lies below a minimum of TRUE.
  TRow no(*c);
  no.Int("Qty", 2);
  uint8_t falseValue[ValueTextBufferSize] = {0};
  c->SetFieldValue(2, no.Data(), falseValue);
  EXPECT_EQ(Raised([&] { c->AppendRecord(no.Data()); }), VARURU_MINVALERR);
}

// ---- Two sessions ----

class TwoSessionsTest : public RecordEditingTest {
 protected:
  void SetUp() override {
    RecordEditingTest::SetUp();
    // Few retries and a short wait, so that a lock held by the other side is reported quickly
    // instead of holding up the test.
    other.SetLockRetryCount(2);
    other.SetLockWaitTime(1);
    db2 = OpenDatabase(other);
    auto c = Make("Edits", Edits());
    Add(*c, 1, "One");
    Add(*c, 2, "Two");
    c->CloseCursor();
    // a works in the fixture's own session and b in the other one, each through its own database
    // object.
    a = OpenCursor("Edits");
    b = OpenCursor("Edits", db2);
  }
  void Protocol(TLockProtocol p) {
    session.SetLockProtocol(p);
    other.SetLockProtocol(p);
  }
  // a edits record 2 three times, each edit starting from the buffer the previous post left
  // (its hash must be the stored one's), and b reads the last; both stand on record 2 then.
  void EditThreeTimes() {
    Seek(*a, 2);
    TRow ra(*a);
    ASSERT_EQ(a->GetCurrentRecord(ra.Data(), false), 0);
    for (const char* name : {"Zwei", "Deux", "Dos"}) {
      // The inner check catches a returned status, the outer one a raised error; a stale buffer
      // would show up as the latter.
      ASSERT_EQ(Raised([&] { EXPECT_EQ(a->GetCurrentRecord(ra.Data(), true), 0); }), 0) << name;
      ra.Str("Name", name);
      ASSERT_EQ(Raised([&] { a->ModifyRecord(ra.Data()); }), 0) << name;
    }
    Posted.assign(ra.Data(), ra.Data() + a->GetRecordSize());
    Seek(*b, 2);
    TRow rb(*b);
    ASSERT_EQ(b->GetCurrentRecord(rb.Data(), false), 0);
    EXPECT_EQ(rb.GetStr("Name"), "Dos");
  }

  // Declared before the cursors on purpose of order: members are destroyed in reverse, so b is
  // gone before the session it works in.
  TDataSession other{&engine};
  TDataDirectory* db2 = nullptr;
  std::unique_ptr<TDataCursor> a, b;
  std::vector<uint8_t> Posted;  // a's buffer after its last post
};

TEST_F(TwoSessionsTest, PessimisticEditsLockTheRecordAndSeeTheOthersChange) {
  Protocol(lpPessimistic);
  Seek(*a, 1);
  // Both cursors read record 1 before either edits it, so b's buffer turns stale once a has
  // posted.
  Seek(*b, 1);
  TRow ra(*a), rb(*b);
  ASSERT_EQ(a->GetCurrentRecord(ra.Data(), false), 0);
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), false), 0);
  ASSERT_EQ(a->GetCurrentRecord(ra.Data(), true), 0);
  std::string message;
  EXPECT_EQ(Raised([&] { b->GetCurrentRecord(rb.Data(), true); }, &message), VARURU_RECLOCKFAILED);
  EXPECT_NE(message.find("Cannot lock record in the table 'Edits'"), std::string::npos);
  ra.Str("Name", "Eins");
  a->ModifyRecord(ra.Data());  // writes under the lock and releases it

  // b's copy is stale: the lock is granted, the record read again, and the change seen.
  EXPECT_EQ(Raised([&] { b->GetCurrentRecord(rb.Data(), true); }), VARURU_KEYORRECDELETED);
  EXPECT_FALSE(b->GetTable()->IsRecordLocked(b->GetCurrentRecordID())) << "a refused edit start keeps no lock";
  // Reading again is what cures the refusal: the new image matches the stored record and the next
  // edit start succeeds.
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), false), 0);
  EXPECT_EQ(rb.GetStr("Name"), "Eins");
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), true), 0);
  b->CancelRecord();
  ASSERT_EQ(a->GetCurrentRecord(ra.Data(), true), 0) << "cancel released b's lock";
  a->CancelRecord();
}

TEST_F(TwoSessionsTest, OptimisticEditsCompareHashesAndKeepNoLock) {
  Protocol(lpOptimistic);
  Seek(*a, 2);
  Seek(*b, 2);
  TRow ra(*a), rb(*b);
  ASSERT_EQ(a->GetCurrentRecord(ra.Data(), false), 0);
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), false), 0);
  ASSERT_EQ(a->GetCurrentRecord(ra.Data(), true), 0);
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), true), 0) << "no lock at the edit start";
  ra.Str("Name", "Zwei");
  a->ModifyRecord(ra.Data());
  rb.Str("Name", "Deux");
  // b's edit began from the image with "Two", but a's post has stored "Zwei" since; the comparison
  // is made at the post because no lock kept a out.
  EXPECT_EQ(Raised([&] { b->ModifyRecord(rb.Data()); }), VARURU_KEYORRECDELETED);
  EXPECT_FALSE(b->GetTable()->IsRecordLocked(b->GetCurrentRecordID()));
  b->CancelRecord();  // releases nothing, raises nothing
  // ra was not read again after its post: the post left the buffer matching the stored record, so
  // it can start another edit.
  ASSERT_EQ(a->GetCurrentRecord(ra.Data(), true), 0);
  a->CancelRecord();
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), false), 0);
  EXPECT_EQ(rb.GetStr("Name"), "Zwei");
}

TEST_F(TwoSessionsTest, ABufferEditsAgainAfterItsPostUntilAnotherSessionChangesTheRecord) {
  Protocol(lpPessimistic);
  EditThreeTimes();
  TRow rb(*b);
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), false), 0);
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), true), 0);
  rb.Str("Name", "Two");
  b->ModifyRecord(rb.Data());
  // The other session's write is still seen at the edit start, which keeps no lock then.
  TRow ra(*a);
  // Puts back the image from a's last post, with "Dos", while the table now holds b's "Two". Both
  // buffers have the record size of the same table, so the copy fits.
  std::memcpy(ra.Data(), Posted.data(), Posted.size());
  EXPECT_EQ(Raised([&] { a->GetCurrentRecord(ra.Data(), true); }), VARURU_KEYORRECDELETED);
  EXPECT_FALSE(a->GetTable()->IsRecordLocked(a->GetCurrentRecordID()));
  ASSERT_EQ(a->GetCurrentRecord(ra.Data(), false), 0);
  EXPECT_EQ(ra.GetStr("Name"), "Two");
}

TEST_F(TwoSessionsTest, AnOptimisticBufferEditsAgainAfterItsPost) {
  Protocol(lpOptimistic);
  EditThreeTimes();
}

TEST_F(TwoSessionsTest, ADeleteWithAStaleCopyIsRefusedInEitherProtocol) {
  for (TLockProtocol p : {lpPessimistic, lpOptimistic}) {
    SCOPED_TRACE(p == lpPessimistic ? "pessimistic" : "optimistic");
    Protocol(p);
    Seek(*a, 1);
    Seek(*b, 1);
    TRow ra(*a), rb(*b);
    ASSERT_EQ(b->GetCurrentRecord(rb.Data(), false), 0);
    ASSERT_EQ(a->GetCurrentRecord(ra.Data(), false), 0);
    ASSERT_EQ(a->GetCurrentRecord(ra.Data(), true), 0);
    // The two rounds write different names, so the second changes the record as well; writing the
    // same value again might not make b's copy stale.
    ra.Str("Name", p == lpPessimistic ? "P" : "O");
    a->ModifyRecord(ra.Data());
    a->CancelRecord();
    // The delete is called without an edit start, so it has to find the stale copy by itself.
    EXPECT_EQ(Raised([&] { b->DeleteRecord(rb.Data()); }), VARURU_KEYORRECDELETED);
    EXPECT_EQ(b->GetTableRecordCount(), 2u);
  }
}

TEST_F(TwoSessionsTest, NoEditStartsAtTheEnds) {
  Protocol(lpPessimistic);
  a->SetToBegin();
  TRow ra(*a);
  // The status is returned, not raised, so the caller gets no exception to tell it that no edit
  // began.
  EXPECT_EQ(a->GetCurrentRecord(ra.Data(), true), VARURU_BOF);
  EXPECT_FALSE(a->GetTable()->IsRecordLocked(a->GetCurrentRecordID())) << "no lock left behind a status";
  a->SetToEnd();
  EXPECT_EQ(a->GetCurrentRecord(ra.Data(), true), VARURU_EOF);
  EXPECT_FALSE(a->GetTable()->IsRecordLocked(a->GetCurrentRecordID()));
}

TEST_F(TwoSessionsTest, CancelReleasesOnlyTheLockItsEditTook) {
  Protocol(lpPessimistic);
  EXPECT_EQ(Raised([&] { a->CancelRecord(); }), 0) << "no edit, no lock, no error";
  Seek(*a, 1);
  TRow ra(*a);
  ASSERT_EQ(a->GetCurrentRecord(ra.Data(), false), 0);
  ASSERT_EQ(a->GetCurrentRecord(ra.Data(), true), 0);
  // Noted while the cursor is still on record 1, since after the next Seek the current record is
  // another one.
  const uint32_t edited = a->GetCurrentRecordID();
  Seek(*a, 2);  // the cursor moves on while the edit is open
  TRow rb(*b);
  Seek(*b, 2);
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), false), 0);
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), true), 0) << "record 2 was never a's to lock";
  // The cancel has to go by the record the edit locked, not by the current one: a now stands on
  // record 2, which b has locked, while the lock to release is on record 1.
  EXPECT_EQ(Raised([&] { a->CancelRecord(); }), 0);
  b->CancelRecord();
  Seek(*b, 1);
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), false), 0);
  ASSERT_EQ(b->GetCurrentRecordID(), edited);
  EXPECT_EQ(b->GetCurrentRecord(rb.Data(), true), 0) << "a's cancel released record 1";
  b->CancelRecord();
}

// A record locked by a call of its own, outside any read or write, holds that record and
// nothing else: the other session still adds records, and takes the record once it is let go.
TEST_F(TwoSessionsTest, ALockTakenAloneHoldsOnlyItsRecord) {
  if (session.IsRemote()) GTEST_SKIP() << "a remote cursor's own lock is the server's at its edit start";
  Protocol(lpPessimistic);
  Seek(*a, 1);
  a->LockRecord(0);
  EXPECT_TRUE(a->GetTable()->IsRecordLocked(a->GetCurrentRecordID()));
  EXPECT_EQ(Raised([&] { Add(*b, 3, "Three"); }), 0) << "the table stays open to the other session's writes";
  TRow rb(*b);
  Seek(*b, 1);
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), false), 0);
  EXPECT_EQ(Raised([&] { b->GetCurrentRecord(rb.Data(), true); }), VARURU_RECLOCKFAILED) << "but not its record";
  a->UnlockRecord(a->GetCurrentRecordID());
  // rb needs no new read: a only locked the record and wrote nothing, so the image is still
  // current.
  ASSERT_EQ(b->GetCurrentRecord(rb.Data(), true), 0);
  rb.Str("Name", "Eins");
  EXPECT_EQ(Raised([&] { b->ModifyRecord(rb.Data()); }), 0);
}

// ---- Two processes ----

enum TEditOrder : uint32_t { eEnd = 0, eEditStart, eModify, eCancel, eDelete };

// The child edits the record with Code 1 at the parent's orders; answers 0 or the error code.
void EditServant(ostest::Child& parent, const std::string& path, TLockProtocol protocol) {
  // The child has an engine and session of its own, so the two sides share nothing but the files
  // on disk.
  TDataEngine engine;
  tablestest::StartQuickEngine(engine);
  TDataSession session(&engine);
  session.SetLockRetryCount(2);
  session.SetLockWaitTime(1);
  session.SetLockProtocol(protocol);
  TDataDirectory* d = session.OpenDataDirectory("Work", path);
  tablestest::QuickLockFile(d);
  TDataCursor c(d);
  c.SetTableName("Edits");
  c.OpenCursor();
  // Kept outside the loop because an edit spans several orders: eModify posts the buffer that
  // eEditStart filled.
  TRow row(c);
  for (;;) {
    // A parent that can no longer be heard counts as eEnd, so the child does not go on waiting for
    // orders.
    const uint32_t order = parent.Receive().value_or(eEnd);
    if (order == eEnd) return;
    // Errors are turned into codes here and sent as the answer, so a refusal does not end the
    // child and the next order can follow.
    const uint16_t code = Raised([&] {
      switch (order) {
        case eEditStart: {
          c.SetIndexName("ByCode");
          TRow probe(c);
          probe.Int("Code", 1);
          std::vector<uint8_t> key(MaxKeySize);
          c.BuildKey(probe.Data(), key.data());
          c.SetToBookmark(key.data());
          c.GetCurrentRecord(row.Data(), false);
          c.GetCurrentRecord(row.Data(), true);
          break;
        }
        case eModify:
          row.Str("Name", "Child");
          c.ModifyRecord(row.Data());
          break;
        case eCancel:
          c.CancelRecord();
          break;
        default:
          break;
      }
    });
    parent.Send(code);
  }
}

class TwoProcessesTest : public RecordEditingTest {
 protected:
  void SetUp() override {
    RecordEditingTest::SetUp();
    auto c = Make("Edits", Edits());
    Add(*c, 1, "One");
    // The table is filled and closed before a test starts its child, which opens it by name from
    // the same directory.
    c->CloseCursor();
  }
  uint32_t Ask(ostest::Child& child, TEditOrder order) {
    child.Send(order);
    // A missing answer becomes 0xFFFF, which none of the tests expects, so a dead child fails the
    // check.
    return child.Receive().value_or(0xFFFF);
  }
};

TEST_F(TwoProcessesTest, PessimisticLockAndStaleCopyAcrossProcesses) {
  session.SetLockProtocol(lpPessimistic);
  ostest::Child child([&](ostest::Child& p) { EditServant(p, dir.Path(), lpPessimistic); });
  auto c = OpenCursor("Edits");
  Seek(*c, 1);
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  // The child now holds the lock, and keeps it until its eModify posts; the parent's edit start in
  // between must be refused.
  ASSERT_EQ(Ask(child, eEditStart), 0u);
  EXPECT_EQ(Raised([&] { c->GetCurrentRecord(row.Data(), true); }), VARURU_RECLOCKFAILED);
  ASSERT_EQ(Ask(child, eModify), 0u);
  // The lock is free again, but the parent's buffer dates from before the child's post, so the
  // refusal is now for a stale copy.
  EXPECT_EQ(Raised([&] { c->GetCurrentRecord(row.Data(), true); }), VARURU_KEYORRECDELETED);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(row.GetStr("Name"), "Child");
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
  EXPECT_EQ(Ask(child, eEditStart), VARURU_RECLOCKFAILED);
  c->CancelRecord();
  // Sent directly and not through Ask, because the child leaves on eEnd without an answer.
  child.Send(eEnd);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(TwoProcessesTest, OptimisticModifyAfterTheOthersChangeIsRefused) {
  session.SetLockProtocol(lpOptimistic);
  ostest::Child child([&](ostest::Child& p) { EditServant(p, dir.Path(), lpOptimistic); });
  auto c = OpenCursor("Edits");
  Seek(*c, 1);
  TRow row(*c);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), true), 0);
  // Both sides have an edit open on the same record, which no lock prevents; the first to post
  // wins, and here that is the child.
  ASSERT_EQ(Ask(child, eEditStart), 0u);
  ASSERT_EQ(Ask(child, eModify), 0u);
  row.Str("Name", "Parent");
  EXPECT_EQ(Raised([&] { c->ModifyRecord(row.Data()); }), VARURU_KEYORRECDELETED);
  c->CancelRecord();
  ASSERT_EQ(c->GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(row.GetStr("Name"), "Child");
  child.Send(eEnd);
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
