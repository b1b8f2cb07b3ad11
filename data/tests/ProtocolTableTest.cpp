// The record-buffer protocol expectations of the data-set layer (the fake component of
// platform/dataset/tests/ProtocolDataSet.h) holding for the table component over a real
// table: its buffers, GetRecord's results, the calc area read by field number, old values,
// bookmarks, block reads and the data-link window.
#include <gtest/gtest.h>

#include <cstring>

#include "data/tests/DataTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/FieldTypes.h"

namespace {

using namespace datatest;
using Strings = std::vector<std::string>;

// The table with its raw active buffer in view.
class TProbeTable : public TVARURUTable {
 public:
  using TVARURUTable::TVARURUTable;
  // The pointer is into the data set's own buffers, so it is taken again after Insert, when
  // another buffer may be the active one.
  TRecordBuffer RawActiveBuffer() const { return ActiveBuffer(); }
};

// Puts the bytes together lowest first, whatever the host's byte order or the pointer's alignment:
// 02 00 00 00 gives 2.
uint32_t U32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

class ProtocolTest : public ComponentTest {
 protected:
  // The Items table of the fixture, reopened through a probe with a calculated TAXED field.
  TProbeTable* Probe(int count, bool withCalc) {
    Items(count);
    // The fixture's own table components go first, so that the probe takes their place under the
    // name Items.
    tables.clear();
    probe = std::make_unique<TProbeTable>(nullptr);
    // The component name starts the error texts, such as "Items: Field 'PRICE' cannot be
    // modified", which are compared whole.
    probe->SetName("Items");
    probe->SetDatabaseName("Work");
    probe->SetTableName("Items");
    if (withCalc) {
      probe->FieldDefs()->Update();
      // A data set that already has field components makes no default ones on Open, so the stored
      // columns get theirs here before TAXED joins them.
      for (int i = 0; i < probe->TDataSet::FieldDefs()->Count(); ++i)
        probe->TDataSet::FieldDefs()->Items(i)->CreateField(probe.get());
      auto* taxed = new TFloatField(probe.get());
      taxed->SetFieldName("TAXED");
      taxed->SetFieldKind(fkCalculated);
      taxed->SetDataSet(probe.get());
      probe->OnCalcFields = [](TDataSet* d) {
        // A null PRICE leaves TAXED without a value. A PRICE of 1.0 gives 1.1.
        if (!d->FieldByName("PRICE")->IsNull()) d->FieldByName("TAXED")->SetAsFloat(d->FieldByName("PRICE")->AsFloat() * 1.1);
      };
    }
    // Opened last, because the calculated field has to be there when the buffers are laid out.
    probe->Open();
    return probe.get();
  }
  void TearDown() override {
    // The probe works through the fixture's database, so it is destroyed before the base class
    // tears that down.
    probe.reset();
    ComponentTest::TearDown();
  }
  std::unique_ptr<TProbeTable> probe;
};

TEST_F(ProtocolTest, RecordBuffersCarryRecordNumberFlagAndBookmark) {
  TProbeTable* ds = Probe(3, true);
  // The buffer holds the record, the calc area, eight bytes of record info and the bookmark, in
  // this order. With a record size of R the info starts at R + 9 and the bookmark at R + 17.
  EXPECT_EQ(ds->RecordSize(), ds->Handle()->GetRecordSize());
  EXPECT_EQ(ds->CalcFieldsSize(), 9);  // TAXED: has-value byte and a double
  EXPECT_EQ(ds->RecInfoOffset(), static_cast<uint32_t>(ds->RecordSize() + 9));
  EXPECT_EQ(ds->BookmarkOffset(), ds->RecInfoOffset() + 8);
  EXPECT_EQ(ds->BookmarkSize(), ds->Handle()->GetKeySize());
  EXPECT_EQ(ds->RecordBufferSize(), ds->BookmarkOffset() + static_cast<uint32_t>(ds->BookmarkSize()));

  ds->Next();
  const uint8_t* buffer = ds->RawActiveBuffer();
  EXPECT_EQ(U32At(buffer + ds->RecInfoOffset()), 2u);  // logical record number
  EXPECT_EQ(buffer[ds->RecInfoOffset() + 4], bfCurrent);
  std::vector<uint8_t> key(static_cast<size_t>(ds->BookmarkSize()));
  // The engine cursor still stands on record 2 here, so its current key must equal the bookmark
  // stored in the buffer.
  ds->Handle()->GetCurrentKey(key.data());
  EXPECT_EQ(std::memcmp(buffer + ds->BookmarkOffset(), key.data(), key.size()), 0);
  EXPECT_EQ(ds->GetBookmark(), std::string(reinterpret_cast<const char*>(key.data()), key.size()));
  EXPECT_EQ(ds->RecNo(), 2);

  ds->Insert();
  buffer = ds->RawActiveBuffer();
  // A record being inserted has no number yet. The field holds all ones, which RecNo gives back as
  // -1 until Cancel returns to record 2.
  EXPECT_EQ(U32At(buffer + ds->RecInfoOffset()), 0xFFFFFFFFu);
  EXPECT_EQ(buffer[ds->RecInfoOffset() + 4], bfInserted);
  EXPECT_EQ(ds->RecNo(), -1);
  ds->Cancel();
  EXPECT_EQ(ds->RecNo(), 2);
}

TEST_F(ProtocolTest, CalculatedFieldsAreReadFromTheCalcAreaByState) {
  TProbeTable* ds = Probe(2, true);
  TField* taxed = ds->FieldByName("TAXED");
  // A calculated field has no column in the stored record, hence a number below 1.
  EXPECT_LT(taxed->FieldNo(), 1);
  EXPECT_DOUBLE_EQ(taxed->AsFloat(), 1.1);
  // The calc area follows the record, and the field's offset counts from its start. Byte 0 says
  // whether there is a value; the double after it may be unaligned, so it is copied out.
  const uint8_t* slot = ds->RawActiveBuffer() + ds->RecordSize() + taxed->Offset();
  EXPECT_EQ(slot[0], 1);
  double raw = 0;
  std::memcpy(&raw, slot + 1, 8);
  EXPECT_DOUBLE_EQ(raw, 1.1);

  ds->Edit();
  // Writing PRICE recalculates TAXED at once, before Post: 10 * 1.1 is 11.
  ds->FieldByName("PRICE")->SetAsFloat(10);
  EXPECT_DOUBLE_EQ(taxed->AsFloat(), 11.0);
  EXPECT_TRUE(taxed->OldValue().IsNull());  // no calc area in the old-value state
  EXPECT_DOUBLE_EQ(ds->FieldByName("PRICE")->OldValue().AsFloat(), 1.0);
  // The new value replaces the 10 written above, so Post stores 3 and TAXED becomes 3.3. Writing
  // to the old-value state is refused.
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("PRICE")->SetNewValue(Variant(3.0)); }), "(no error)");
  EXPECT_EQ(ErrorOf([&] { ds->SetStateFieldValue(dsOldValue, ds->FieldByName("PRICE"), Variant(1.0)); }),
            "Items: Field 'PRICE' cannot be modified");
  ds->Post();
  EXPECT_DOUBLE_EQ(ds->FieldByName("PRICE")->AsFloat(), 3.0);
  EXPECT_DOUBLE_EQ(taxed->AsFloat(), 3.3);
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->SetAsString("x"); }), "Items: Table is not in edit or insert mode");
}

TEST_F(ProtocolTest, GetRecordAnswersBofEofAndSkipsARecordGoneMeanwhile) {
  TProbeTable* ds = Probe(3, false);
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{10, 20, 30}));
  ds->Last();
  // Five back from record 3 passes the start: the move stops on the first record and sets Bof.
  ds->MoveBy(-5);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(CurrentId(*ds), 10);
  // Another component deletes the record this one shows: a refresh takes the next one.
  TVARURUTable* other = Table("Items");
  other->Open();
  other->Delete();
  ds->Refresh();
  EXPECT_EQ(CurrentId(*ds), 20);
  // Record numbers are logical, so with 10 deleted, 20 moves up to number 1.
  EXPECT_EQ(ds->RecNo(), 1);
}

TEST_F(ProtocolTest, BookmarksAreCursorKeysComparedThroughTheCursor) {
  TProbeTable* ds = Probe(4, false);
  const TBookmark first = ds->GetBookmark();
  ds->Last();
  const TBookmark last = ds->GetBookmark();
  EXPECT_EQ(ds->CompareBookmarks(first, last), -1);
  EXPECT_EQ(ds->CompareBookmarks(last, first), 1);
  EXPECT_EQ(ds->CompareBookmarks(last, last), 0);
  EXPECT_EQ(ds->CompareBookmarks("", ""), 0);
  // An empty bookmark counts as greater than a real one, and two empty ones are equal.
  EXPECT_EQ(ds->CompareBookmarks("", last), 1);
  EXPECT_EQ(ds->CompareBookmarks(last, ""), -1);
  TBookmark unknown = first;
  unknown[unknown.size() - 1] = '\x7F';  // a key no record has
  EXPECT_FALSE(ds->BookmarkValid(unknown));
  ds->GotoBookmark(first);
  EXPECT_EQ(CurrentId(*ds), 10);
  EXPECT_THROW(ds->GotoBookmark(unknown), EVARURUEngineError);
  // The failed jump leaves the data set on the record it showed before.
  EXPECT_EQ(CurrentId(*ds), 10);
  // Bookmarks of physical order are record numbers.
  ds->SetIndexName("ByName");
  // Another index may have another key length, so the size is checked against the cursor again.
  // The change of order keeps the current record.
  EXPECT_EQ(ds->BookmarkSize(), ds->Handle()->GetKeySize());
  EXPECT_EQ(CurrentId(*ds), 10);
}

TEST_F(ProtocolTest, BlockReadsRaiseTheCursorsReadAheadAndRestoreIt) {
  TProbeTable* ds = Probe(10, false);
  TDataSource source(nullptr);
  source.SetDataSet(ds);
  TLogLink grid;
  grid.SetBufferCount(4);
  grid.SetDataSource(&source);
  ds->Last();
  ds->First();
  EXPECT_EQ(ds->Handle()->GetReadAheadCount(), 1);  // restored after filling the window

  ds->SetBlockReadSize(8);
  EXPECT_EQ(ds->Handle()->GetReadAheadCount(), 8);
  EXPECT_EQ(ds->State(), dsBlockRead);
  // Take hands over the logged events and empties the log, so the next Take shows just what the
  // loop caused.
  grid.Take();
  int total = 0;
  for (ds->First(); !ds->Eof(); ds->Next()) total += ds->FieldByName("ID")->AsInteger();
  // The IDs run 10, 20 to 100, which add up to 550. A record skipped or read twice at a block
  // border would change the sum.
  EXPECT_EQ(total, 550);
  EXPECT_EQ(grid.Take(), (Strings{}));
  // Links hear nothing during block reading; leaving it sends them one DataSetChanged to catch up.
  ds->SetBlockReadSize(0);
  EXPECT_EQ(grid.Take(), (Strings{"DataSetChanged"}));
}

TEST_F(ProtocolTest, TheDataLinkWindowWorksOverIt) {
  TProbeTable* ds = Probe(6, false);
  TDataSource source(nullptr);
  source.SetDataSet(ds);
  TLogLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  std::vector<int> shown;
  for (int row = 0; row < grid.RecordCount(); ++row) {
    // Points field reads at another row of the window without moving the data set. The row is set
    // back to 0 afterwards, or later reads would start from the wrong one.
    grid.SetActiveRecord(row);
    shown.push_back(CurrentId(*ds));
  }
  grid.SetActiveRecord(0);
  EXPECT_EQ(shown, (std::vector<int>{10, 20, 30}));
  grid.Take();
  ds->MoveBy(3);
  // Row 0 plus 3 is row 3, one past the last row of a three-row window. The window scrolls by one
  // to 20, 30, 40 and the active row becomes 2.
  EXPECT_EQ(grid.Take(), (Strings{"CheckBrowseMode", "Scrolled:1"}));
  EXPECT_EQ(grid.ActiveRecord(), 2);
  EXPECT_EQ(CurrentId(*ds), 40);
  ds->SetRecNo(6);
  EXPECT_EQ(CurrentId(*ds), 60);
  EXPECT_EQ(ds->RecordCount(), 6);
}

}  // namespace
