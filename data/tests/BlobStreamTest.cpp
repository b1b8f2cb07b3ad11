// BLOB streams of the data set: writing, reading, seeking, emptying, the refusals, and the
// BLOB field's own access built on them.
#include <gtest/gtest.h>

#include "data/VaruruBlobStream.h"
#include "data/tests/DataTestSupport.h"
#include "engine/tables/tests/BlobBlockCount.h"
#include "platform/dataset/BlobFields.h"

namespace {

using namespace datatest;

class BlobStreamTest : public ComponentTest {
 protected:
  // Notes: ID integer (primary), DATA memo.
  TVARURUTable* Notes() {
    TVARURUTable* t = Table("Notes");
    t->FieldDefs()->Add("ID", ftInteger, 0, true);
    t->FieldDefs()->Add("DATA", ftMemo);
    t->IndexDefs()->Add("", "ID", TIndexOptions{ixPrimary, ixUnique});
    t->CreateTable();
    t->Open();
    return t;
  }
  // ID integer (primary), N integer, DATA memo; records 1 and 2 holding "text 1" and "text 2".
  TVARURUTable* TwoMemos(const std::string& name) {
    TVARURUTable* t = Table(name);
    t->FieldDefs()->Add("ID", ftInteger, 0, true);
    t->FieldDefs()->Add("N", ftInteger, 0, false);
    t->FieldDefs()->Add("DATA", ftMemo);
    t->IndexDefs()->Add("", "ID", TIndexOptions{ixPrimary, ixUnique});
    t->CreateTable();
    t->Open();
    for (int id = 1; id <= 2; ++id) t->AppendRecord({Variant(id), Variant(0), Variant("text " + std::to_string(id))});
    return t;
  }
  static std::string ReadAll(TStream& s) {
    std::string out;
    char chunk[7];
    for (int32_t n; (n = s.Read(chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<size_t>(n));
    return out;
  }
};

// A memo changed and then cancelled is given up: the next post, of the same record or another
// one, keeps the memo each record had, and so does a new record cancelled before its post.
TEST_F(BlobStreamTest, ACancelledMemoIsNeverWrittenByALaterPost) {
  struct TCase {
    const char* Name;
    bool Insert;   // the cancelled change is a new record's memo, not an edit of record 1
    int PostedId;  // the record edited and posted after the cancel
  } cases[] = {{"edit, cancel, the same record posted", false, 1},
               {"edit, cancel, another record posted", false, 2},
               {"insert, cancel, another record posted", true, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVARURUTable* t = TwoMemos(std::string("Memo") + std::to_string(&c - cases));
    t->First();
    if (c.Insert) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(3);
    } else {
      t->Edit();
    }
    t->FieldByName("DATA")->SetAsString("cancelled text");
    t->Cancel();
    ASSERT_TRUE(t->Locate("ID", Variant(c.PostedId), {}));
    t->Edit();
    t->FieldByName("N")->SetAsInteger(7);
    t->Post();
    t->Close();
    t->Open();
    EXPECT_EQ(t->RecordCount(), 2);
    for (int id = 1; id <= 2; ++id, t->Next())
      EXPECT_EQ(t->FieldByName("DATA")->AsString(), "text " + std::to_string(id)) << "record " << id;
  }
}

// A stream still held when its edit is posted or cancelled: the post keeps what it wrote, the
// cancel gives it up (also when another record is posted next), and freeing the stream
// afterwards leaves the field readable; the stream itself reads and writes nothing more.
TEST_F(BlobStreamTest, AStreamOutlivingItsEditLeavesTheFieldAsTheEditEnded) {
  for (bool post : {true, false}) {
    SCOPED_TRACE(post ? "posted" : "cancelled");
    TVARURUTable* t = TwoMemos(post ? "Posted" : "Cancelled");
    t->First();
    TField* data = t->FieldByName("DATA");
    t->Edit();
    std::unique_ptr<TStream> stream = t->CreateBlobStream(data, bmWrite);
    stream->Write("changed", 7);
    if (post) {
      t->Post();
    } else {
      t->Cancel();
    }
    const std::string expected = post ? "changed" : "text 1";
    EXPECT_EQ(stream->Write("late", 4), 0);
    stream.reset();
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(data->AsString(), expected); }), "(no error)");
    t->Next();
    t->Edit();
    t->FieldByName("N")->SetAsInteger(7);
    t->Post();
    t->Close();
    t->Open();
    EXPECT_EQ(t->FieldByName("DATA")->AsString(), expected);
    t->Next();
    EXPECT_EQ(t->FieldByName("DATA")->AsString(), "text 2");
  }
}

// CopyOnAppend starts the new record from a clone of the one shown, memo included; each
// record then keeps its own memo.
TEST_F(BlobStreamTest, CopyOnAppendCopiesTheMemo) {
  TVARURUTable* t = Notes();
  std::string memo;
  for (int i = 0; i < 3000; ++i) memo += static_cast<char>('a' + i % 26);
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  t->FieldByName("DATA")->SetAsString(memo);
  t->Post();
  t->SetCopyOnAppend(true);
  t->First();
  t->Append();
  EXPECT_EQ(t->FieldByName("DATA")->AsString(), memo);
  t->FieldByName("ID")->SetAsInteger(2);
  t->Post();
  t->First();
  t->Edit();
  t->FieldByName("DATA")->SetAsString("changed");
  t->Post();
  t->Last();
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(t->FieldByName("DATA")->AsString(), memo);
  t->First();
  EXPECT_EQ(t->FieldByName("DATA")->AsString(), "changed");
}

// A new record cancelled after CopyOnAppend gives up the clone's copy of the memo, changed or
// not: the next post, of another record's memo or of a record without one, succeeds and writes
// no chain that no record holds.
TEST_F(BlobStreamTest, ACancelledCopyOnAppendGivesUpItsMemoCopy) {
  std::string memo;
  for (int i = 0; i < 3000; ++i) memo += static_cast<char>('a' + i % 26);
  struct TCase {
    const char* Name;
    bool ChangeCopy;  // the copied memo is changed before the cancel
    bool OtherMemo;   // the post after it changes record 2's memo; else it appends a record
  } cases[] = {{"copy kept, another memo posted", false, true},
               {"copy kept, a record posted", false, false},
               {"copy changed, another memo posted", true, true},
               {"copy changed, a record posted", true, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVARURUTable* t = TwoMemos(std::string("Copy") + std::to_string(&c - cases));
    t->First();
    t->Edit();
    t->FieldByName("DATA")->SetAsString(memo);
    t->Post();
    t->SetCopyOnAppend(true);
    t->Append();
    EXPECT_EQ(t->FieldByName("DATA")->AsString(), memo);
    if (c.ChangeCopy) t->FieldByName("DATA")->SetAsString(memo + " and more");
    t->Cancel();
    EXPECT_EQ(t->Handle()->GetOpenBlobCount(), 0u);
    t->SetCopyOnAppend(false);
    if (c.OtherMemo) {
      ASSERT_TRUE(t->Locate("ID", Variant(2), {}));
      t->Edit();
      t->FieldByName("DATA")->SetAsString("text 2 changed");
      EXPECT_EQ(ErrorOf([&] { t->Post(); }), "(no error)");
    } else {
      EXPECT_EQ(ErrorOf([&] { t->AppendRecord({Variant(3), Variant(0), Variant()}); }), "(no error)");
    }
    if (t->State() != dsBrowse) t->Cancel();
    EXPECT_EQ(tablestest::UnreferencedBlobBlocks(*t->Handle()), 0u);
    t->Close();
    t->Open();
    EXPECT_EQ(t->FieldByName("DATA")->AsString(), memo);
    t->Next();
    EXPECT_EQ(t->FieldByName("DATA")->AsString(), c.OtherMemo ? "text 2 changed" : "text 2");
    EXPECT_EQ(t->RecordCount(), c.OtherMemo ? 2 : 3);
  }
}

TEST_F(BlobStreamTest, WritesReadsAndSeeks) {
  TVARURUTable* t = Notes();
  TField* data = t->FieldByName("DATA");
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  {
    auto w = t->CreateBlobStream(data, bmWrite);
    const std::string text = "0123456789abcdefghij";
    EXPECT_EQ(w->Write(text.data(), static_cast<int32_t>(text.size())), 20);
    EXPECT_EQ(w->Position(), 20);
  }
  t->Post();
  auto r = t->CreateBlobStream(data, bmRead);
  EXPECT_EQ(ReadAll(*r), "0123456789abcdefghij");
  char buf[8] = {};
  EXPECT_EQ(r->Read(buf, 8), 0);  // past the end
  EXPECT_EQ(r->Seek(-4, soEnd), 16);
  EXPECT_EQ(r->Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "ghij");
  EXPECT_EQ(r->Seek(100, soBeginning), 100);  // not bounded
  EXPECT_EQ(r->Read(buf, 8), 0);
  r.reset();
  EXPECT_EQ(data->AsString(), "0123456789abcdefghij");
  std::vector<uint8_t> all;
  EXPECT_EQ(t->GetBlobFieldData(data->FieldNo(), all), 20);
  EXPECT_EQ(std::string(all.begin(), all.end()), "0123456789abcdefghij");
}

TEST_F(BlobStreamTest, AWriteStreamEmptiesTheBlobEvenWithoutWriting) {
  TVARURUTable* t = Notes();
  TField* data = t->FieldByName("DATA");
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  data->SetAsString("some text");
  t->Post();
  EXPECT_EQ(data->AsString(), "some text");
  t->Edit();
  { auto w = t->CreateBlobStream(data, bmWrite); }
  t->Post();
  EXPECT_EQ(data->AsString(), "");
  t->Edit();
  {
    auto rw = t->CreateBlobStream(data, bmReadWrite);
    rw->Write("abcdef", 6);
    rw->SetPosition(3);
    static_cast<TVARURUBlobStream*>(rw.get())->Truncate();
  }
  t->Post();
  EXPECT_EQ(data->AsString(), "abc");
  t->Edit();
  data->SetAsString("changed");
  t->Cancel();
  EXPECT_EQ(data->AsString(), "abc");  // a cancelled edit leaves the stored BLOB
}

// A record another user changed since this data set read it: the read stream refreshes the data
// set and reads what that user posted.
TEST_F(BlobStreamTest, AReadStreamOnARecordChangedMeanwhileRefreshesAndReads) {
  TVARURUTable* mine = TwoMemos("Notes");
  mine->First();
  TVARURUTable* theirs = Table("Notes");
  theirs->Open();
  theirs->Edit();
  theirs->FieldByName("DATA")->SetAsString("their text");
  theirs->Post();
  int refreshes = 0;
  mine->AfterRefresh = [&](TDataSet*) { ++refreshes; };
  auto r = mine->CreateBlobStream(mine->FieldByName("DATA"), bmRead);
  EXPECT_EQ(ReadAll(*r), "their text");
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(mine->FieldByName("ID")->AsInteger(), 1);
}

// A stream held past its data set's close or free reads and writes nothing; its field and
// record buffer went with the data set.
TEST_F(BlobStreamTest, AStreamOutlivingItsDataSetReadsAndWritesNothing) {
  TVARURUTable* t = Notes();
  t->AppendRecord({Variant(1), Variant("some text")});
  auto r = t->CreateBlobStream(t->FieldByName("DATA"), bmRead);
  char buf[8] = {};
  EXPECT_EQ(r->Read(buf, 4), 4);
  t->Close();
  EXPECT_EQ(r->Read(buf, 4), 0);
  EXPECT_EQ(r->Seek(0, soEnd), 0);
  r.reset();

  t->Open();
  t->Edit();
  auto w = t->CreateBlobStream(t->FieldByName("DATA"), bmReadWrite);
  EXPECT_EQ(w->Write("ab", 2), 2);
  tables.clear();  // frees the table with the stream still held
  EXPECT_EQ(w->Write("cd", 2), 0);
  static_cast<TVARURUBlobStream*>(w.get())->Truncate();
  w.reset();

  TVARURUTable* again = Table("Notes");
  again->Open();
  EXPECT_EQ(again->FieldByName("DATA")->AsString(), "some text");  // the unposted edit is gone
}

TEST_F(BlobStreamTest, WritingIsRefusedOutsideEditingAndOnReadOnlyFields) {
  TVARURUTable* t = Notes();
  t->AppendRecord({Variant(1)});
  TField* data = t->FieldByName("DATA");
  EXPECT_EQ(ErrorOf([&] { t->CreateBlobStream(data, bmWrite); }), "Notes: Table is not in edit or insert mode");
  data->SetReadOnly(true);
  t->Edit();
  EXPECT_EQ(ErrorOf([&] { t->CreateBlobStream(data, bmReadWrite); }), "Notes: Field 'DATA' cannot be modified");
  t->Cancel();
  EXPECT_EQ(ErrorOf([&] { t->Locate("DATA", Variant("x"), {}); }),
            "Notes: Blob field 'DATA' not allowed in locate or lookup");
  EXPECT_EQ(ErrorOf([&] { t->CreateBlobStream(t->FieldByName("ID"), bmRead); }), "Notes: Field 'ID' is not a BLOB field");
}

}  // namespace
