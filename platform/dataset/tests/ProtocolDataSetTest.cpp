// The record-buffer protocol as the engine's data-set component implements it (the
// TProtocolDataSet of ProtocolDataSet.h): its buffers, GetRecord's four results, the calc
// area read by field number, old values, bookmarks, key editing for a find, block reads,
// and the layer's navigation, editing and data links working over it unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dataset/DataSource.h"
#include "platform/dataset/tests/DataSetTestSupport.h"
#include "platform/dataset/tests/ProtocolDataSet.h"

namespace {

using Strings = std::vector<std::string>;

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message;
  }
  return "(no error)";
}

// Items 10, 20, ..., count * 10 (ID), with NAME "item<ID>" and PRICE ID / 10.
std::unique_ptr<TProtocolDataSet> MakeItems(int count, bool withCalc = false) {
  auto ds = std::make_unique<TProtocolDataSet>(nullptr);
  ds->SetName("Items");
  if (withCalc) {
    ds->FieldDefs()->Update();
    for (int i = 0; i < ds->FieldDefs()->Count(); ++i) ds->FieldDefs()->Items(i)->CreateField(ds.get());
    auto* taxed = new TFloatField(ds.get());
    taxed->SetFieldName("TAXED");
    taxed->SetFieldKind(fkCalculated);
    taxed->SetDataSet(ds.get());
    ds->OnCalcFields = [](TDataSet* d) {
      if (!d->FieldByName("PRICE")->IsNull()) d->FieldByName("TAXED")->SetAsFloat(d->FieldByName("PRICE")->AsFloat() * 1.1);
    };
  }
  ds->Open();
  for (int i = 1; i <= count; ++i) {
    ds->AppendRecord({Variant(i * 10), Variant("item" + std::to_string(i * 10)), Variant(static_cast<double>(i))});
  }
  ds->First();
  return ds;
}

uint32_t U32At(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);  // the test host is little-endian like the layout
  return v;
}

TEST(ProtocolDataSet, RecordBuffersCarryRecordNumberFlagAndBookmark) {
  auto ds = MakeItems(3, true);
  // Record image: ID 1 + 4, NAME 1 + 11, PRICE 1 + 8 = 26; calc area: TAXED 1 + 8.
  EXPECT_EQ(ds->RecordSize(), 26);
  EXPECT_EQ(ds->CalcFieldsSize(), 9);
  EXPECT_EQ(ds->RecInfoOffset(), 35);
  EXPECT_EQ(ds->BookmarkOffset(), 43);
  EXPECT_EQ(ds->RecordBufferSize(), 47);

  ds->Next();
  const uint8_t* buffer = ds->RawActiveBuffer();
  EXPECT_EQ(U32At(buffer + ds->RecInfoOffset()), 2u);  // logical record number
  EXPECT_EQ(buffer[ds->RecInfoOffset() + 4], bfCurrent);
  EXPECT_EQ(U32At(buffer + ds->BookmarkOffset()), 20u);  // the key of the record
  EXPECT_EQ(ds->GetBookmark(), std::string("\x14\0\0\0", 4));
  EXPECT_EQ(ds->RecNo(), 2);

  ds->Insert();
  buffer = ds->RawActiveBuffer();
  EXPECT_EQ(U32At(buffer + ds->RecInfoOffset()), 0xFFFFFFFFu);
  EXPECT_EQ(buffer[ds->RecInfoOffset() + 4], bfInserted);
  EXPECT_EQ(ds->RecNo(), -1);
  ds->Cancel();
  EXPECT_EQ(ds->RecNo(), 2);
}

TEST(ProtocolDataSet, CalculatedFieldsAreReadFromTheCalcAreaByState) {
  auto ds = MakeItems(2, true);
  TField* taxed = ds->FieldByName("TAXED");
  EXPECT_LT(taxed->FieldNo(), 1);
  EXPECT_DOUBLE_EQ(taxed->AsFloat(), 1.1);
  const uint8_t* slot = ds->RawActiveBuffer() + ds->RecordSize() + taxed->Offset();
  EXPECT_EQ(slot[0], 1);  // the has-value byte, then the double
  double raw = 0;
  std::memcpy(&raw, slot + 1, 8);
  EXPECT_DOUBLE_EQ(raw, 1.1);

  ds->Edit();
  ds->FieldByName("PRICE")->SetAsFloat(10);
  EXPECT_DOUBLE_EQ(taxed->AsFloat(), 11.0);  // recalculated into the active buffer
  // In the old-value state a calculated field has no value to read.
  EXPECT_TRUE(taxed->OldValue().IsNull());
  EXPECT_DOUBLE_EQ(ds->FieldByName("PRICE")->OldValue().AsFloat(), 1.0);
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("PRICE")->SetNewValue(Variant(3.0)); }), "(no error)");
  EXPECT_EQ(ErrorOf([&] { ds->SetStateFieldValue(dsOldValue, ds->FieldByName("PRICE"), Variant(1.0)); }),
            "Items: Field 'PRICE' cannot be modified");
  ds->Post();
  EXPECT_DOUBLE_EQ(ds->FieldByName("PRICE")->AsFloat(), 3.0);
  EXPECT_DOUBLE_EQ(taxed->AsFloat(), 3.3);
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->SetAsString("x"); }), "Items: Table is not in edit or insert mode");
}

TEST(ProtocolDataSet, GetRecordAnswersItsFourResults) {
  auto ds = MakeItems(3);
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{10, 20, 30}));  // grOK until grEOF
  ds->Last();
  ds->MoveBy(-5);
  EXPECT_TRUE(ds->Bof());  // grBOF
  EXPECT_EQ(CurrentId(*ds), 10);

  // An engine failure while reading is raised when the layer asks for a check...
  ds->Last();
  ds->SetRecNo(1);
  ds->Cursor.FailNextRead = kStatusChanged;
  try {
    ds->MoveBy(5);
    FAIL() << "no error";
  } catch (const EFakeEngineError& e) {
    EXPECT_EQ(e.Code, kStatusChanged);
  }
  // ...and answered as grError where it does not: Resync then takes the next record.
  ds->First();
  ds->Cursor.FailNextRead = kStatusChanged;
  ds->Refresh();
  EXPECT_EQ(CurrentId(*ds), 20);
  EXPECT_EQ(ds->RecNo(), 2);
}

TEST(ProtocolDataSet, EditingPostsThroughTheCursorAndFollowsTheKeyOrder) {
  auto ds = MakeItems(3);
  TEventLog log;
  log.Attach(*ds);
  ds->Edit();
  ds->FieldByName("ID")->SetAsInteger(35);  // moves after 30 in key order
  ds->Post();
  EXPECT_EQ(log.Take(), (Strings{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
  EXPECT_EQ(CurrentId(*ds), 35);
  EXPECT_EQ(ds->RecNo(), 3);
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(5);
  ds->Post();
  EXPECT_EQ(CurrentId(*ds), 5);
  EXPECT_EQ(ds->RecNo(), 1);
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(20);  // already held: the cursor refuses it
  EXPECT_THROW(ds->Post(), EFakeEngineError);
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
  ds->Locate("ID", Variant(20), {});  // the base's Locate finds nothing: the component supplies it
  ds->SetRecNo(2);
  EXPECT_EQ(CurrentId(*ds), 20);
  ds->Delete();
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{5, 30, 35}));
  ds->Append();
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Field 'ID' must have a value");  // the inherited check
  ds->Cancel();
}

TEST(ProtocolDataSet, BookmarksAreCursorKeysComparedThroughTheCursor) {
  auto ds = MakeItems(4);
  const TBookmark first = ds->GetBookmark();
  ds->Last();
  const TBookmark last = ds->GetBookmark();
  EXPECT_EQ(ds->CompareBookmarks(first, last), -1);
  EXPECT_EQ(ds->CompareBookmarks(last, first), 1);
  EXPECT_EQ(ds->CompareBookmarks("", ""), 0);
  EXPECT_EQ(ds->CompareBookmarks("", last), 1);
  EXPECT_EQ(ds->CompareBookmarks(last, ""), -1);
  const TBookmark unknown("\x63\0\0\0", 4);
  EXPECT_EQ(ds->CompareBookmarks(unknown, last), 0);  // the cursor cannot tell
  EXPECT_FALSE(ds->BookmarkValid(unknown));
  ds->GotoBookmark(first);
  EXPECT_EQ(CurrentId(*ds), 10);
  EXPECT_THROW(ds->GotoBookmark(unknown), EFakeEngineError);
  EXPECT_EQ(CurrentId(*ds), 10);
}

TEST(ProtocolDataSet, KeyEditingFindsARecord) {
  auto ds = MakeItems(5);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TLogLink link;
  link.SetDataSource(&source);
  link.Take();

  ds->SetKey();
  EXPECT_EQ(ds->State(), dsSetKey);
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_TRUE(ds->FieldByName("ID")->CanModify());  // an index field in key editing
  EXPECT_FALSE(ds->FieldByName("NAME")->CanModify());
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->SetAsString("x"); }),
            "Items: Field 'NAME' is not in the current index");
  ds->FieldByName("ID")->SetAsInteger(25);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 25);  // reads the key buffer
  EXPECT_TRUE(ds->GotoKey());
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(CurrentId(*ds), 30);  // the first key at or after 25
  EXPECT_TRUE(ds->KeyModified());
  EXPECT_EQ(link.Take(), (Strings{// SetKey
                                  "CheckBrowseMode", "Editing", "DataSetChanged",
                                  // the key value
                                  "RecordChanged:ID",
                                  // GotoKey: the key buffer is posted, then the cursor moves
                                  "CheckBrowseMode", "UpdateData", "CheckBrowseMode", "NotEditing", "DataSetChanged",
                                  "DataSetChanged"}));

  EXPECT_TRUE(ds->FindKey(Variant(50)));
  EXPECT_EQ(CurrentId(*ds), 50);
  EXPECT_FALSE(ds->FindKey(Variant(60)));
  EXPECT_EQ(CurrentId(*ds), 50);

  ds->SetKey();
  ds->FieldByName("ID")->SetAsInteger(10);
  ds->Cancel();  // the key buffer returns to the key of the last find, 60
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_FALSE(ds->GotoKey());
  EXPECT_EQ(CurrentId(*ds), 50);
}

TEST(ProtocolDataSet, BlockReadsRaiseTheCursorsReadAhead) {
  auto ds = MakeItems(10);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TLogLink grid;
  grid.SetBufferCount(4);
  grid.SetDataSource(&source);
  ds->Cursor.ReadAheadSeen.clear();
  ds->Last();
  ds->First();  // fills the window of four through GetNextRecords
  EXPECT_NE(std::find(ds->Cursor.ReadAheadSeen.begin(), ds->Cursor.ReadAheadSeen.end(), 4),
            ds->Cursor.ReadAheadSeen.end());
  EXPECT_EQ(ds->Cursor.ReadAhead, 1);  // restored afterwards

  ds->SetBlockReadSize(8);
  EXPECT_EQ(ds->ReadAheadCount, 8);
  EXPECT_EQ(ds->Cursor.ReadAhead, 8);
  EXPECT_EQ(ds->State(), dsBlockRead);
  grid.Take();
  int total = 0;
  for (ds->First(); !ds->Eof(); ds->Next()) total += ds->FieldByName("ID")->AsInteger();
  EXPECT_EQ(total, 550);
  EXPECT_EQ(grid.Take(), (Strings{}));  // the grid saw none of it
  ds->SetBlockReadSize(0);
  EXPECT_EQ(grid.Take(), (Strings{"DataSetChanged"}));
}

TEST(ProtocolDataSet, TheDataLinkWindowWorksOverIt) {
  auto ds = MakeItems(6);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TLogLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  std::vector<int> shown;
  for (int row = 0; row < grid.RecordCount(); ++row) {
    grid.SetActiveRecord(row);
    shown.push_back(CurrentId(*ds));
  }
  grid.SetActiveRecord(0);
  EXPECT_EQ(shown, (std::vector<int>{10, 20, 30}));
  grid.Take();
  ds->MoveBy(3);
  EXPECT_EQ(grid.Take(), (Strings{"CheckBrowseMode", "Scrolled:1"}));
  EXPECT_EQ(grid.ActiveRecord(), 2);
  EXPECT_EQ(CurrentId(*ds), 40);
  ds->SetRecNo(6);
  EXPECT_EQ(CurrentId(*ds), 60);
  EXPECT_EQ(ds->RecordCount(), 6);
}

}  // namespace
