// The in-memory data set's own behaviour: its store across close and open, definitions
// from persistent fields, auto-increment values, record numbers, and searches and counts
// made from inside its own events.
#include "platform/dataset/MemDataSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/tests/DataSetTestSupport.h"

namespace {

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message;
  }
  return "(no error)";
}

TEST(MemDataSet, StoreOutlivesCloseUntilItsDefinitionsChange) {
  auto ds = MakePeople(3);
  // ID 1 + 4, NAME 1 + 21, AGE 1 + 2.
  EXPECT_EQ(ds->RecordSize(), 30);
  ds->Close();
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 3);
  ds->Close();
  ds->FieldDefs()->Add("CITY", ftString, 10);
  ds->Open();  // a new field: a new, empty store
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_EQ(ds->FieldCount(), 4);
  ds->AppendRecord({Variant(1)});
  ds->Close();
  ds->CreateDataSet();  // always empty
  EXPECT_EQ(ds->RecordCount(), 0);
  ds->AppendRecord({Variant(1)});
  ds->AppendRecord({Variant(2)});
  ds->EmptyDataSet();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_EQ(ErrorOf([&] { ds->CreateDataSet(); }), std::string("People: ") + SDataSetOpen);
}

TEST(MemDataSet, DefinitionsComeFromPersistentDataFields) {
  TMemDataSet ds(nullptr);
  auto* id = new TAutoIncField(&ds);
  id->SetFieldName("ID");
  id->SetDataSet(&ds);
  auto* name = new TStringField(&ds);
  name->SetFieldName("NAME");
  name->SetSize(8);
  name->SetRequired(true);
  name->SetDataSet(&ds);
  auto* label = new TStringField(&ds);
  label->SetFieldName("LABEL");
  label->SetFieldKind(fkCalculated);
  label->SetDataSet(&ds);
  ds.OnCalcFields = [](TDataSet* d) { d->FieldByName("LABEL")->SetAsString("<" + d->FieldByName("NAME")->AsString() + ">"); };
  ds.Open();
  ASSERT_EQ(ds.FieldDefs()->Count(), 2);  // not the calculated one
  EXPECT_EQ(ds.FieldDefs()->Items(1)->Size(), 8);
  EXPECT_TRUE(ds.FieldDefs()->Items(1)->Required());

  // Auto-increment values: assigned on post when not given; a given one moves the counter on.
  ds.AppendRecord({Variant(), Variant("a")});
  ds.AppendRecord({Variant(), Variant("b")});
  ds.AppendRecord({Variant(10), Variant("c")});
  ds.AppendRecord({Variant(), Variant("d")});
  std::vector<int> ids;
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(id->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 10, 11}));
  EXPECT_EQ(label->AsString(), "<d>");
}

TEST(MemDataSet, BadDefinitionsAreRefused) {
  struct Case {
    std::function<void(TFieldDefs&)> define;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](TFieldDefs&) {}, "T: The data set has no fields"},
      {[](TFieldDefs& d) { d.Add("V", ftVariant); },
       "T: \x8D\x80\x96\xDA 'V' \x82\xCD\x83\x54\x83\x7C\x81\x5B\x83\x67\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xC8\x82\xA2"
       "\x8E\xED\x97\xDE\x82\xC5\x82\xB7\x81\x42"},
      {[](TFieldDefs& d) {
         d.Add("A", ftInteger)->SetFieldNo(3);
         d.Add("B", ftString, 10)->SetFieldNo(3);
       },
       "T: Duplicate field name 'B'"},
      {[](TFieldDefs& d) { d.Add("S", ftString, 0); }, "T: \x8D\x80\x96\xDA\x82\xCC\x91\xE5\x82\xAB\x82\xB3\x82\xAA\x95\x73\x90\xB3\x82\xC5\x82\xB7"},
  };
  for (const Case& c : cases) {
    TMemDataSet ds(nullptr);
    ds.SetName("T");
    c.define(*ds.FieldDefs());
    EXPECT_EQ(ErrorOf([&] { ds.Open(); }), c.error);
    EXPECT_FALSE(ds.Active());
  }
}

TEST(MemDataSet, RecordNumbersAndBookmarksSurviveDeletes) {
  auto ds = MakePeople(5);
  ds->SetRecNo(3);
  const TBookmark third = ds->GetBookmark();
  ds->SetRecNo(9);  // beyond the last record: no move
  EXPECT_EQ(CurrentId(*ds), 3);
  ds->First();
  ds->Delete();  // record 1 goes; the others keep their bookmarks
  ds->GotoBookmark(third);
  EXPECT_EQ(CurrentId(*ds), 3);
  EXPECT_EQ(ds->RecNo(), 2);
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(6);
  ds->Post();
  EXPECT_NE(ds->GetBookmark(), third);
  EXPECT_EQ(ds->RecNo(), 5);
  EXPECT_EQ(ds->GetFieldData(42, nullptr), false);  // no such field number
}

TEST(MemDataSet, CountsAndLookupsFromInsideItsOwnCalculation) {
  auto ds = MakePeople(4);
  ds->Close();
  for (int i = 0; i < ds->FieldDefs()->Count(); ++i) ds->FieldDefs()->Items(i)->CreateField(ds.get());
  auto* total = new TIntegerField(ds.get());
  total->SetFieldName("TOTAL");
  total->SetFieldKind(fkCalculated);
  total->SetDataSet(ds.get());
  auto* nextAge = new TIntegerField(ds.get());
  nextAge->SetFieldName("NEXT_AGE");
  nextAge->SetFieldKind(fkCalculated);
  nextAge->SetDataSet(ds.get());
  ds->OnCalcFields = [](TDataSet* d) {
    const int id = d->FieldByName("ID")->AsInteger();
    // Counting reads every record while this one is being calculated.
    d->FieldByName("TOTAL")->SetAsInteger(d->RecordCount() * 100 + id);
    // The lookup calculates the record it finds (which looks up the one after it, and so
    // on): each calculation must write into its own buffer when the inner ones are done.
    d->FieldByName("NEXT_AGE")->SetValue(d->Lookup("ID", Variant(id + 1), "AGE"));
  };
  ds->Open();
  EXPECT_EQ(total->AsInteger(), 401);
  EXPECT_EQ(nextAge->AsInteger(), 22);
  ds->Last();
  EXPECT_EQ(total->AsInteger(), 404);
  EXPECT_TRUE(nextAge->IsNull());
  ds->Prior();
  EXPECT_EQ(nextAge->AsInteger(), 24);
}

// Inserts and deletes in the middle move the records after them: every bookmark still finds
// its own record, and numbers and counts follow, with and without a filter.
TEST(MemDataSet, BookmarksAndNumbersFollowInsertsAndDeletesAnywhere) {
  auto ds = MakePeople(6);
  std::vector<int> model = {1, 2, 3, 4, 5, 6};
  std::vector<std::pair<int, TBookmark>> marks;
  const auto mark = [&] { marks.emplace_back(CurrentId(*ds), ds->GetBookmark()); };
  for (ds->First(); !ds->Eof(); ds->Next()) mark();
  const auto insertAt = [&](int recNo, int id) {
    ds->SetRecNo(recNo);
    ds->Insert();
    ds->FieldByName("ID")->SetAsInteger(id);
    ds->FieldByName("AGE")->SetAsInteger(id % 2);
    ds->Post();
    model.insert(model.begin() + (recNo - 1), id);
    EXPECT_EQ(ds->RecNo(), recNo);
    mark();
  };
  const auto deleteAt = [&](int recNo) {
    ds->SetRecNo(recNo);
    ds->Delete();
    model.erase(model.begin() + (recNo - 1));
  };
  insertAt(3, 100);
  insertAt(1, 101);
  deleteAt(2);  // record 1 goes
  insertAt(5, 102);
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(103);
  ds->Post();
  model.push_back(103);
  mark();
  deleteAt(static_cast<int>(model.size()) - 1);
  for (const auto& [id, bookmark] : marks) {
    const auto at = std::find(model.begin(), model.end(), id);
    SCOPED_TRACE(id);
    EXPECT_EQ(ds->BookmarkValid(bookmark), at != model.end());
    if (at == model.end()) continue;
    ds->GotoBookmark(bookmark);
    EXPECT_EQ(CurrentId(*ds), id);
    EXPECT_EQ(ds->RecNo(), static_cast<int>(at - model.begin()) + 1);
  }
  // 101, 2, 100, 3, 102, 4, 5, 103.
  EXPECT_EQ(model, (std::vector<int>{101, 2, 100, 3, 102, 4, 5, 103}));
  EXPECT_EQ(ds->CompareBookmarks(marks[6].second, marks[1].second), 1);   // 100 after 2
  EXPECT_EQ(ds->CompareBookmarks(marks[7].second, marks[6].second), -1);  // 101 before 100
  EXPECT_EQ(ds->RecordCount(), static_cast<int>(model.size()));
  ds->SetRecNo(static_cast<int>(model.size()));
  EXPECT_EQ(CurrentId(*ds), model.back());
  ds->First();
  EXPECT_EQ(RemainingIds(*ds), model);

  // Through a filter the numbers count the visible records only.
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName("ID")->AsInteger() >= 100; });
  ds->SetFiltered(true);
  std::vector<int> visible;
  for (int id : model) {
    if (id >= 100) visible.push_back(id);
  }
  EXPECT_EQ(ds->RecordCount(), static_cast<int>(visible.size()));
  ds->SetRecNo(2);
  EXPECT_EQ(CurrentId(*ds), visible[1]);
  EXPECT_EQ(ds->RecNo(), 2);
}

}  // namespace
