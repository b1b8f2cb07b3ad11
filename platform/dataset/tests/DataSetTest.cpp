// TDataSet's behaviour, driven through the in-memory data set: opening, navigation, editing
// with its events and error events, calculated and lookup fields, bookmarks, filters,
// searching, master-detail, disabled controls and block reads.
#include "platform/dataset/DataSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classlib/AppHooks.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/tests/DataSetTestSupport.h"

namespace {

using Strings = std::vector<std::string>;

// Gives back the message of the EDatabaseError that action throws, so a refusal can be compared as
// plain text. An action that succeeds yields "(no error)", which then shows up as a mismatch. An
// exception of an unrelated type is not caught here and fails the test, which is why EListError
// cases use EXPECT_THROW instead.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message;
  }
  return "(no error)";
}

// ---- opening and navigation ----

TEST(DataSet, OpensWithDefaultFieldsAndNavigates) {
  auto ds = MakePeople(5);
  EXPECT_TRUE(ds->Active());
  EXPECT_TRUE(ds->DefaultFields());
  ASSERT_EQ(ds->FieldCount(), 3);
  // Field names are matched without regard to case, and FieldNo counts from 1.
  EXPECT_EQ(ds->FieldByName("id")->FieldNo(), 1);
  EXPECT_NE(dynamic_cast<TSmallintField*>(ds->FieldByName("AGE")), nullptr);
  EXPECT_EQ(ds->RecordCount(), 5);

  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(CurrentId(*ds), 1);
  EXPECT_EQ(ds->MoveBy(3), 3);
  EXPECT_EQ(CurrentId(*ds), 4);
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_EQ(ds->MoveBy(10), 1);  // only one record left to move to
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(CurrentId(*ds), 5);
  // The result is the distance really moved, signed by direction: from record 5 only four records
  // lie before, so -10 gives -4. Running short is also what sets Bof here.
  EXPECT_EQ(ds->MoveBy(-10), -4);
  EXPECT_TRUE(ds->Bof());
  // Last sets Eof at once while the cursor still stands on a real record; the Prior below clears
  // it again.
  ds->Last();
  EXPECT_TRUE(ds->Eof());
  ds->Prior();
  EXPECT_EQ(CurrentId(*ds), 4);
  EXPECT_FALSE(ds->Eof());
  ds->SetRecNo(2);
  EXPECT_EQ(CurrentId(*ds), 2);
  // AllIds walks the data set from First to Eof, so it leaves the cursor at the end. Code after
  // such a check must not count on the earlier position.
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(DataSet, AnEmptyDataSetIsAtBothEnds) {
  auto ds = MakePeople(0);
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecordCount(), 0);
  // With no current record a field reads as null and converts to an empty string rather than
  // raising an error.
  EXPECT_TRUE(ds->FieldByName("NAME")->IsNull());
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "");
  EXPECT_EQ(ds->MoveBy(1), 0);
  EXPECT_EQ(ds->RecNo(), -1);
  // Error texts start with the data set's name, which MakePeople sets to "People".
  EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), std::string("People: ") + SDataSetEmpty);
}

TEST(DataSet, ClosedDataSetRefusesNavigationAndFieldChangesNeedItClosed) {
  auto ds = MakePeople(2);
  const std::string open = std::string("People: ") + SDataSetOpen;
  // Size and name belong to the layout fixed at opening, so both setters are refused while the
  // cursor is open, before anything changes.
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->SetSize(30); }), open);
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->SetFieldName("OTHER"); }), open);
  ds->Close();
  EXPECT_EQ(ErrorOf([&] { ds->First(); }), std::string("People: ") + SDataSetClosed);
  EXPECT_EQ(ErrorOf([&] { ds->Edit(); }), std::string("People: ") + SDataSetClosed);
  EXPECT_EQ(ds->FieldCount(), 0);  // the default fields went with the cursor
  ds->Open();                      // the records stay in the store
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 2}));
}

TEST(DataSet, FieldByNameNamesTheMissingFieldInTheLibrarysWording) {
  auto ds = MakePeople(1);
  // "People: 項目 'NOPE' が見つかりません"
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NOPE"); }),
            "People: \x8D\x80\x96\xDA 'NOPE' \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1");
  std::vector<TField*> list;
  EXPECT_THROW(ds->GetFieldList(list, "ID;NOPE"), EDatabaseError);
  // Names are split at semicolons, trimmed and matched without case. The vector is the one handed
  // to the refused call above, and it must end up with exactly these two fields, with nothing left
  // over.
  ds->GetFieldList(list, " id ; AGE ");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->FieldName(), "AGE");
}

// ---- editing and its events ----

TEST(DataSet, EventsOfEachOperationArriveInOrder) {
  auto ds = MakePeople(3);
  TDataSource source(nullptr);
  // The source is connected before the log is attached, so the notices of connecting are not
  // recorded. Both objects then write to one log, which is what lets the order between data-set
  // events and source events be checked.
  source.SetDataSet(ds.get());
  TEventLog log;
  log.Attach(*ds);
  log.Attach(source);

  ds->Next();
  // Take empties the log, so each expectation covers just the operation before it.
  EXPECT_EQ(log.Take(), (Strings{"BeforeScroll", "DataChange", "AfterScroll"}));

  ds->Edit();
  // The number after StateChange is the integer value of the source's state when the event
  // arrives: 2 in edit, 1 in browse, 3 in insert and 0 when closed.
  EXPECT_EQ(log.Take(), (Strings{"BeforeEdit", "StateChange:2", "DataChange", "AfterEdit"}));
  ds->FieldByName("NAME")->SetAsString("x");
  EXPECT_EQ(log.Take(), (Strings{"DataChange:NAME"}));
  ds->Post();
  EXPECT_EQ(log.Take(), (Strings{"BeforePost", "StateChange:1", "DataChange", "AfterPost"}));

  ds->Insert();
  // OnNewRecord runs after the switch to insert state but before DataChange, so values it fills in
  // are already there when the source is told about the record.
  EXPECT_EQ(log.Take(),
            (Strings{"BeforeInsert", "BeforeScroll", "StateChange:3", "OnNewRecord", "DataChange", "AfterInsert",
                     "AfterScroll"}));
  ds->Cancel();
  // Cancelling an insert also reports a scroll, because the cursor leaves the new record for an
  // existing one. Cancelling an edit has no scroll pair of its own, as the next test shows.
  EXPECT_EQ(log.Take(),
            (Strings{"BeforeCancel", "BeforeScroll", "StateChange:1", "DataChange", "AfterCancel", "AfterScroll"}));

  ds->Delete();
  EXPECT_EQ(log.Take(), (Strings{"BeforeDelete", "BeforeScroll", "DataChange", "AfterDelete", "AfterScroll"}));

  ds->Refresh();
  EXPECT_EQ(log.Take(), (Strings{"BeforeRefresh", "DataChange", "AfterRefresh"}));

  ds->Close();
  EXPECT_EQ(log.Take(), (Strings{"BeforeClose", "StateChange:0", "AfterClose"}));
  ds->Open();
  // Opening fires AfterScroll without a BeforeScroll: the cursor arrives on a record but leaves
  // none.
  EXPECT_EQ(log.Take(), (Strings{"BeforeOpen", "StateChange:1", "DataChange", "AfterOpen", "AfterScroll"}));
}

TEST(DataSet, MovingAwayPostsAModifiedEditAndCancelsAnUnmodifiedOne) {
  auto ds = MakePeople(3);
  TEventLog log;
  log.Attach(*ds);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("changed");
  EXPECT_TRUE(ds->Modified());
  // Drops the edit events, so the next check shows only what the move causes.
  log.Take();
  ds->Last();
  // The pending edit is posted completely before the scroll begins. A handler of BeforeScroll
  // therefore finds the edit already settled.
  EXPECT_EQ(log.Take(), (Strings{"BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"}));
  ds->First();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "changed");

  ds->Edit();
  log.Take();
  ds->Next();
  // Nothing was assigned after Edit, so Modified is false and the move cancels instead of posting.
  EXPECT_EQ(log.Take(), (Strings{"BeforeCancel", "AfterCancel", "BeforeScroll", "AfterScroll"}));
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST(DataSet, InsertGoesBeforeTheActiveRecordAndAppendAtTheEnd) {
  auto ds = MakePeople(3);
  ds->Next();  // on 2
  ds->Insert();
  EXPECT_EQ(ds->State(), dsInsert);
  // Until it is posted, a new record has neither a record number nor a bookmark.
  EXPECT_EQ(ds->RecNo(), -1);
  EXPECT_TRUE(ds->GetBookmark().empty());
  ds->FieldByName("ID")->SetAsInteger(10);
  ds->Post();
  EXPECT_EQ(CurrentId(*ds), 10);
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(11);
  ds->Post();
  EXPECT_EQ(CurrentId(*ds), 11);
  // Inserting 10 while on record 2 gives 1, 10, 2, 3; appending 11 then puts it last, although the
  // cursor stood on 10.
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 10, 2, 3, 11}));

  auto empty = MakePeople(0);
  empty->Insert();
  empty->FieldByName("ID")->SetAsInteger(7);
  empty->Post();
  EXPECT_EQ(AllIds(*empty), (std::vector<int>{7}));
  empty->Edit();  // on a record: edit state, not a new record
  EXPECT_EQ(empty->State(), dsEdit);
  empty->Cancel();

  auto none = MakePeople(0);
  none->Edit();  // an empty data set inserts instead
  EXPECT_EQ(none->State(), dsInsert);
}

TEST(DataSet, RequiredFieldsArePostedOnlyWithAValue) {
  auto ds = MakePeople(1);
  ds->Append();
  ds->FieldByName("NAME")->SetAsString("no id");
  // MakePeople declares ID as required. The check runs in Post, not on assignment, so a record may
  // be incomplete while it is being edited.
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Field 'ID' must have a value");
  EXPECT_EQ(ds->State(), dsInsert);  // nothing lost: the user can complete the record
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "no id");
  ds->FieldByName("ID")->SetAsInteger(2);
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 2);
}

// The focus moved to a missing field runs the controls' handlers, and one may rebuild the
// fields (a form that starts a fresh record over reopens its data set): the refusal still names
// the field, and touches nothing freed.
TEST(DataSet, ARequiredFieldIsNamedEvenWhenTheFocusRebuildsTheFields) {
  auto ds = MakePeople(1);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TLogLink link;
  link.SetDataSource(&source);
  link.OnFocus = [&] {
    link.OnFocus = nullptr;
    // Closing destroys the default fields and opening creates new ones, so by the time the focus
    // request returns, the field that Post was checking no longer exists.
    ds->Cancel();
    ds->Close();
    ds->Open();
  };
  ds->Append();
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Field 'ID' must have a value");
  // The handler cancelled the appended record, so just the original row remains.
  EXPECT_EQ(ds->RecordCount(), 1);
}

TEST(DataSet, PostErrorEventMayFailAbortOrRetry) {
  auto ds = MakePeople(1);
  // The handler below reads this variable on each call, so one handler serves all three outcomes
  // in turn.
  TDataAction answer = daFail;
  Strings seen;
  ds->OnPostError = [&](TDataSet* d, EDatabaseError& e, TDataAction& action) {
    seen.push_back(e.Message);
    // A retry runs the post again, so the cause must be removed first; without a value for ID the
    // same error would come straight back.
    if (answer == daRetry) d->FieldByName("ID")->SetAsInteger(99);
    action = answer;
  };
  ds->Append();
  EXPECT_THROW(ds->Post(), EDatabaseError);
  answer = daAbort;
  // Aborting ends the post with EAbort in place of the database error. As with daFail, the record
  // stays in insert state with its values, which lets the next Post try it again.
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), dsInsert);
  answer = daRetry;
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(CurrentId(*ds), 99);
  // One message for each of the three Post calls: the retried post succeeded, so the handler was
  // not asked a second time.
  EXPECT_EQ(seen, (Strings(3, "Field 'ID' must have a value")));
}

class TFlakyDataSet : public TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  // Number of coming calls that still have to fail; each failure uses one up, and at 0 the
  // operation works normally.
  int EditFailures = 0;
  int DeleteFailures = 0;

 protected:
  void InternalEdit() override {
    // Throws before the inherited call, so a failed try leaves the store untouched. With
    // EditFailures = 2 the first two calls throw (2 to 1, 1 to 0) and the third goes through. The
    // first comparison keeps the counter from dropping below 0.
    if (EditFailures > 0 && EditFailures-- > 0) throw EDatabaseError("record locked");
    TMemDataSet::InternalEdit();
  }
  void InternalDelete() override {
    // Same countdown as in InternalEdit, with a counter of its own so that the two operations can
    // fail independently.
    if (DeleteFailures > 0 && DeleteFailures-- > 0) throw EDatabaseError("record locked");
    TMemDataSet::InternalDelete();
  }
};

TEST(DataSet, EditAndDeleteErrorEventsRetryTheOperation) {
  auto ds = MakePeople<TFlakyDataSet>(2);
  TEventLog log;
  log.Attach(*ds);
  int editErrors = 0;
  int deleteErrors = 0;
  ds->OnEditError = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
    EXPECT_EQ(e.Message, "record locked");
    ++editErrors;
    action = daRetry;
  };
  ds->OnDeleteError = [&](TDataSet*, EDatabaseError&, TDataAction& action) {
    ++deleteErrors;
    action = daRetry;
  };
  // Two failures mean three tries in all, and two calls of OnEditError.
  ds->EditFailures = 2;
  ds->Edit();
  EXPECT_EQ(editErrors, 2);
  EXPECT_EQ(ds->State(), dsEdit);
  // BeforeEdit and AfterEdit appear once each despite the three tries: a retry repeats the
  // internal step, not the whole operation with its events.
  EXPECT_EQ(log.Take(), (Strings{"BeforeEdit", "AfterEdit"}));
  ds->Cancel();
  ds->DeleteFailures = 1;
  // Throws away the events of the Cancel above, which would otherwise stand in front of those of
  // Delete.
  log.Take();
  ds->Delete();
  EXPECT_EQ(deleteErrors, 1);
  EXPECT_EQ(log.Take(), (Strings{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{2}));

  // Without a handler the error reaches the caller and the data set stays as it was.
  ds->OnEditError = nullptr;
  ds->EditFailures = 1;
  EXPECT_THROW(ds->Edit(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST(DataSet, ReadOnlyDataSetRefusesChanges) {
  auto ds = MakePeople(1);
  ds->SetReadOnly(true);
  const std::string text = std::string("People: ") + SDataSetReadOnly;
  EXPECT_EQ(ErrorOf([&] { ds->Edit(); }), text);
  EXPECT_EQ(ErrorOf([&] { ds->Append(); }), text);
  EXPECT_FALSE(ds->FieldByName("NAME")->CanModify());
  // The write is refused because of the state, not the read-only flag: the data set cannot enter
  // edit state, so the field reports that it is not being edited.
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->SetAsString("x"); }), std::string("People: ") + SNotEditing);
}

TEST(DataSet, ReadOnlyFieldCannotBeModified) {
  auto ds = MakePeople(1);
  // Unlike the size or the name, this flag can be changed while the data set is open. It blocks
  // this one field; AGE is still edited and posted below.
  ds->FieldByName("NAME")->SetReadOnly(true);
  ds->Edit();
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->SetAsString("x"); }), "People: Field 'NAME' cannot be modified");
  ds->FieldByName("AGE")->SetAsInteger(50);
  ds->Post();
  EXPECT_EQ(ds->FieldByName("AGE")->AsInteger(), 50);
}

TEST(DataSet, OnNewRecordFillsDefaultsAndAFailureLeavesBrowseState) {
  auto ds = MakePeople(2);
  ds->OnNewRecord = [](TDataSet* d) { d->FieldByName("AGE")->SetAsInteger(18); };
  ds->Append();
  EXPECT_EQ(ds->FieldByName("AGE")->AsInteger(), 18);
  EXPECT_FALSE(ds->Modified());  // defaults alone do not make the record modified
  ds->Cancel();
  // An exception from the handler passes out of Append, and the half-made record is dropped: the
  // state returns to browse and the stored rows are unchanged.
  ds->OnNewRecord = [](TDataSet*) { throw EDatabaseError("no defaults"); };
  EXPECT_THROW(ds->Append(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 2}));
}

TEST(DataSet, InsertRecordAppendRecordAndSetFields) {
  auto ds = MakePeople(1);
  ds->AppendRecord({Variant(5), Null(), Variant(40)});
  EXPECT_TRUE(ds->FieldByName("NAME")->IsNull());
  ds->First();
  // Values are assigned by field position. A list shorter than the fields is accepted, so AGE is
  // given no value here.
  ds->InsertRecord({Variant(0), Variant("zero")});
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{0, 1, 5}));
  ds->First();
  ds->Edit();
  ds->SetFields({Variant(), Variant("kept id")});  // Empty leaves a field as it is
  ds->Post();
  EXPECT_EQ(CurrentId(*ds), 0);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "kept id");
  EXPECT_THROW(ds->SetFields({Variant(1)}), EDatabaseError);  // not editing
  ds->Edit();
  // Four values for three fields is a list error, not a database error, so a caller that catches
  // only EDatabaseError would miss it. The Cancel below discards whatever may have been assigned.
  EXPECT_THROW(ds->SetFields({Variant(1), Variant(), Variant(), Variant(4)}), EListError);
  ds->Cancel();
}

TEST(DataSet, ClearFieldsAndOldValues) {
  auto ds = MakePeople(2);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("new");
  // During an edit, OldValue still reads the record as it was before the edit, while NewValue and
  // the field itself read the pending value.
  EXPECT_EQ(ds->FieldByName("NAME")->OldValue().AsString(), "n1");
  EXPECT_EQ(ds->FieldByName("NAME")->NewValue().AsString(), "new");
  ds->ClearFields();
  // Clearing does not respect the required flag; a null ID is objected to only when the record is
  // posted.
  EXPECT_TRUE(ds->FieldByName("ID")->IsNull());
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "n1");
  EXPECT_EQ(ds->FieldByName("NAME")->OldValue().AsString(), "n1");  // browse: the record itself
  EXPECT_THROW(ds->ClearFields(), EDatabaseError);
}

TEST(DataSet, FieldValidationRunsBeforeTheValueIsStored) {
  auto ds = MakePeople(1);
  TField* age = ds->FieldByName("AGE");
  std::vector<std::string> seen;
  // While this handler runs, the field reads as the proposed value: it sees "130" although the
  // record still holds 30. Throwing is the way to refuse the value.
  age->OnValidate = [&](TField* f) {
    seen.push_back(f->IsNull() ? "null" : f->AsString());
    if (!f->IsNull() && f->AsInteger() > 120) throw EDatabaseError("too old");
  };
  int changes = 0;
  age->OnChange = [&](TField*) { ++changes; };
  ds->Edit();
  age->SetAsInteger(30);
  EXPECT_THROW(age->SetAsInteger(130), EDatabaseError);
  EXPECT_EQ(age->AsInteger(), 30);  // refused values are not taken
  age->Clear();
  // Clear goes through validation as well, with the field reading as null, so a handler must test
  // IsNull before converting.
  EXPECT_EQ(seen, (Strings{"30", "130", "null"}));
  // OnChange follows accepted values only: 30 and the clearing count, the refused 130 does not.
  EXPECT_EQ(changes, 2);
  ds->Cancel();
}

// ---- calculated and lookup fields ----

std::unique_ptr<TMemDataSet> MakeOrders() {
  auto ds = std::make_unique<TMemDataSet>(nullptr);
  ds->SetName("Orders");
  ds->FieldDefs()->Add("ID", ftInteger);
  ds->FieldDefs()->Add("PRICE", ftInteger);
  ds->FieldDefs()->Add("QTY", ftInteger);
  ds->FieldDefs()->Add("CLASS_ID", ftInteger);
  // Creates the stored fields by hand, because a data set that has fields of its own gets no
  // default ones on opening. Without this step a test that adds a calculated field would find no
  // PRICE or QTY. The data set is returned closed; the caller adds its fields and then calls
  // CreateDataSet.
  for (int i = 0; i < ds->FieldDefs()->Count(); ++i) ds->FieldDefs()->Items(i)->CreateField(ds.get());
  return ds;
}

TEST(DataSet, CalculatedFieldsLiveInTheCalcAreaAndFollowEdits) {
  auto ds = MakeOrders();
  auto* total = new TIntegerField(ds.get());
  total->SetFieldName("TOTAL");
  total->SetFieldKind(fkCalculated);
  total->SetDataSet(ds.get());
  auto* label = new TStringField(ds.get());
  label->SetFieldName("LABEL");
  label->SetSize(10);
  label->SetFieldKind(fkCalculated);
  label->SetDataSet(ds.get());
  int calculations = 0;
  ds->OnCalcFields = [&](TDataSet* d) {
    ++calculations;
    d->FieldByName("TOTAL")->SetAsInteger(d->FieldByName("PRICE")->AsInteger() * d->FieldByName("QTY")->AsInteger());
    // A new record is calculated before its ID is assigned. The test for null leaves LABEL without
    // a value then, instead of showing a bare "#".
    if (!d->FieldByName("ID")->IsNull()) d->FieldByName("LABEL")->SetAsString("#" + d->FieldByName("ID")->AsString());
  };
  ds->CreateDataSet();
  EXPECT_FALSE(ds->DefaultFields());
  // A calculated field has no column in the store, so it has no field number; its value lives at
  // Offset in a separate area.
  EXPECT_EQ(total->FieldNo(), -1);
  EXPECT_EQ(total->Offset(), 0);
  EXPECT_EQ(label->Offset(), 5);                // 1 + 4 bytes of TOTAL's slot
  // LABEL's value takes one byte more than its size of 10. With its flag at offset 5 the area ends
  // at 5 + 1 + 11 = 17 bytes.
  EXPECT_EQ(ds->CalcFieldsSize(), 5 + 1 + 11);  // then LABEL's flag and 11 bytes
  ds->AppendRecord({Variant(1), Variant(3), Variant(4)});
  EXPECT_EQ(total->AsInteger(), 12);
  EXPECT_EQ(label->AsString(), "#1");
  // The field is closed to ordinary writes; its value is assigned from within OnCalcFields.
  EXPECT_FALSE(total->CanModify());

  ds->Edit();
  // Appending and starting the edit have run the handler too, so the count restarts here to
  // measure the single assignment below.
  calculations = 0;
  ds->FieldByName("QTY")->SetAsInteger(5);  // recalculated at once with AutoCalcFields
  EXPECT_EQ(total->AsInteger(), 15);
  EXPECT_EQ(calculations, 1);
  ds->SetAutoCalcFields(false);
  ds->FieldByName("QTY")->SetAsInteger(6);
  // With automatic calculation off the old result stays, 3 * 5 = 15, although QTY is already 6.
  // Code that switches it off must expect outdated values until the record is read again, which
  // gives 3 * 6 = 18.
  EXPECT_EQ(total->AsInteger(), 15);
  ds->Post();  // reading the record back calculates it
  EXPECT_EQ(total->AsInteger(), 18);
  EXPECT_THROW(total->SetAsInteger(1), EDatabaseError);  // browse state
}

TEST(DataSet, LookupFieldsShowTheOtherDataSetsValue) {
  auto classes = std::make_unique<TMemDataSet>(nullptr);
  classes->FieldDefs()->Add("CLASS_ID", ftInteger);
  classes->FieldDefs()->Add("NAME", ftString, 20);
  classes->CreateDataSet();
  classes->AppendRecord({Variant(1), Variant("drilling")});
  classes->AppendRecord({Variant(2), Variant("welding")});
  classes->First();

  // Both ways of finding the value, directly and through the cache, must give the same results;
  // the streamed flag tells which round failed.
  for (bool cached : {false, true}) {
    auto ds = MakeOrders();
    auto* name = new TStringField(ds.get());
    name->SetFieldName("CLASS_NAME");
    name->SetFieldKind(fkLookup);
    name->SetLookupDataSet(classes.get());
    name->SetKeyFields("CLASS_ID");
    name->SetLookupKeyFields("CLASS_ID");
    name->SetLookupResultField("NAME");
    name->SetLookupCache(cached);
    name->SetDataSet(ds.get());
    ds->CreateDataSet();
    // The fourth value is CLASS_ID = 2, which selects "welding" from the rows above.
    ds->AppendRecord({Variant(1), Variant(1), Variant(1), Variant(2)});
    EXPECT_EQ(name->AsString(), "welding") << cached;
    EXPECT_EQ(name->FieldNo(), -1);
    ds->Edit();
    ds->FieldByName("CLASS_ID")->SetAsInteger(1);
    EXPECT_EQ(name->AsString(), "drilling") << cached;
    ds->FieldByName("CLASS_ID")->SetAsInteger(9);
    // A key without a match and, below, a null key both make the field null; neither is an error.
    EXPECT_TRUE(name->IsNull()) << cached;
    ds->FieldByName("CLASS_ID")->Clear();
    EXPECT_TRUE(name->IsNull()) << cached;
    ds->Cancel();
    EXPECT_EQ(classes->RecNo(), 1);  // the lookup data set was not moved
  }
}

TEST(DataSet, IncompleteOrCircularLookupsRefuseToOpen) {
  auto ds = MakeOrders();
  auto* name = new TStringField(ds.get());
  name->SetFieldName("CLASS_NAME");
  name->SetFieldKind(fkLookup);
  // Only the key field is given. The lookup data set, its key and the result field are missing,
  // which is noticed on opening and not when the field joins the data set.
  name->SetKeyFields("CLASS_ID");
  name->SetDataSet(ds.get());
  EXPECT_EQ(ErrorOf([&] { ds->CreateDataSet(); }), "Orders: The lookup definition of field 'CLASS_NAME' is incomplete");
  EXPECT_FALSE(ds->Active());
  // A data set that looks values up in itself is refused at the assignment, without waiting for an
  // opening.
  EXPECT_EQ(ErrorOf([&] { name->SetLookupDataSet(ds.get()); }), std::string("Orders: ") + SCircularDataLink);
}

TEST(DataSet, PersistentFieldsMustMatchTheirDefinitions) {
  auto ds = std::make_unique<TMemDataSet>(nullptr);
  ds->SetName("T");
  ds->FieldDefs()->Add("A", ftString, 10);
  ds->FieldDefs()->Add("B", ftInteger);
  auto* a = new TStringField(ds.get());
  a->SetFieldName("A");
  a->SetSize(12);
  a->SetDataSet(ds.get());
  EXPECT_EQ(ErrorOf([&] { ds->CreateDataSet(); }), "T: Field 'A' has size 12 but the data set holds size 10");
  // The size can be changed because the failed opening left the data set closed.
  a->SetSize(10);
  auto* b = new TStringField(ds.get());
  b->SetFieldName("B");
  b->SetDataSet(ds.get());
  EXPECT_EQ(ErrorOf([&] { ds->Open(); }), "T: Field 'B' is of type String but the data set holds type Integer");
  // Deleting a field takes it out of the data set, so the next opening no longer checks it.
  delete b;
  auto* c = new TIntegerField(ds.get());
  c->SetFieldName("C");
  c->SetDataSet(ds.get());
  EXPECT_EQ(ErrorOf([&] { ds->Open(); }),
            "T: \x8D\x80\x96\xDA 'C' \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1");
  delete c;
  ds->Open();
  EXPECT_EQ(ds->FieldCount(), 1);  // only the persistent field
}

// ---- bookmarks ----

TEST(DataSet, BookmarksAreComparedValidatedAndRestored) {
  auto ds = MakePeople(5);
  ds->MoveBy(1);
  const TBookmark second = ds->GetBookmark();
  ds->MoveBy(2);
  const TBookmark fourth = ds->Bookmark();
  // A bookmark is a byte string of fixed length, which is why an empty string can stand for "no
  // bookmark".
  EXPECT_EQ(static_cast<int>(second.size()), ds->BookmarkSize());
  // The comparison follows record order, not the order in which the bookmarks were taken.
  EXPECT_EQ(ds->CompareBookmarks(second, fourth), -1);
  EXPECT_EQ(ds->CompareBookmarks(fourth, second), 1);
  EXPECT_EQ(ds->CompareBookmarks(second, second), 0);
  EXPECT_EQ(ds->CompareBookmarks("", ""), 0);
  // An empty bookmark sorts after a real one, and two empty ones are equal.
  EXPECT_EQ(ds->CompareBookmarks("", second), 1);
  EXPECT_EQ(ds->CompareBookmarks(second, ""), -1);

  ds->Last();
  ds->GotoBookmark(second);
  EXPECT_EQ(CurrentId(*ds), 2);
  ds->SetBookmark(fourth);
  EXPECT_EQ(CurrentId(*ds), 4);
  EXPECT_TRUE(ds->BookmarkValid(second));

  ds->GotoBookmark(second);
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(second));
  // A bookmark whose record was deleted and a string that never was a bookmark give different
  // errors, so a caller can tell a vanished record from a bad argument.
  EXPECT_EQ(ErrorOf([&] { ds->GotoBookmark(second); }), std::string("People: ") + SRecordNotFound);
  EXPECT_EQ(ErrorOf([&] { ds->GotoBookmark("xx"); }), std::string("People: ") + SInvalidBookmark);
  ds->GotoBookmark("");  // no bookmark: no move
  EXPECT_EQ(CurrentId(*ds), 3);
  TBookmark held = ds->GetBookmark();
  // The caller's variable is emptied, so it cannot be used by mistake to go back to the record.
  ds->FreeBookmark(held);
  EXPECT_TRUE(held.empty());
}

// ---- filters and searching ----

TEST(DataSet, FilteredRecordCountsFollowTheFilterTextAndEvent) {
  auto ds = MakePeople(10);
  ds->SetFilterText("AGE > 25");
  EXPECT_EQ(ds->RecordCount(), 10);  // not filtered yet
  ds->SetFiltered(true);
  // AGE is 20 + ID, so AGE > 25 keeps records 6 to 10. RecordCount and RecNo both refer to this
  // view: record 6 is number 1.
  EXPECT_EQ(ds->RecordCount(), 5);
  EXPECT_EQ(CurrentId(*ds), 6);
  EXPECT_EQ(ds->RecNo(), 1);
  // Text and event work together, and a record must pass both: of 6 to 10 the even IDs remain.
  // Once the text is emptied, the event alone accepts 2, 4, 6, 8 and 10.
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName("ID")->AsInteger() % 2 == 0; });
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{6, 8, 10}));
  EXPECT_EQ(ds->RecordCount(), 3);
  ds->SetFilterText("");
  EXPECT_EQ(ds->RecordCount(), 5);
  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 10);

  // A record edited out of the filter leaves the view when it is posted.
  ds->SetOnFilterRecord(nullptr);
  ds->SetFilterText("NAME <> 'gone'");
  ds->SetFiltered(true);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("gone");
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 9);
  EXPECT_EQ(CurrentId(*ds), 2);
}

TEST(DataSet, FindSearchesThroughTheFilterEvenWhenNotFiltered) {
  auto ds = MakePeople(6);
  ds->SetFilterText("AGE >= 24");
  TEventLog log;
  log.Attach(*ds);
  // AGE >= 24 matches records 4, 5 and 6. The Find methods use the filter text even though
  // Filtered is off.
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_TRUE(ds->Found());
  EXPECT_EQ(CurrentId(*ds), 4);
  EXPECT_EQ(log.Take(), (Strings{"BeforeScroll", "AfterScroll"}));
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(CurrentId(*ds), 5);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(CurrentId(*ds), 6);
  // A failed search leaves the cursor where it was, so Found or the return value must be checked
  // before the current record is taken for a match.
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Found());
  EXPECT_EQ(CurrentId(*ds), 6);
  EXPECT_TRUE(ds->FindPrior());
  EXPECT_EQ(CurrentId(*ds), 5);
  EXPECT_EQ(ds->RecordCount(), 6);  // the data set itself is not filtered
}

TEST(DataSet, LocateMovesToTheMatchAndLookupDoesNot) {
  auto ds = MakePeople(5);
  // Gives record 1 a name with mixed case and no leading "n". That is why the partial key "n" in
  // the cases below finds record 2 first.
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("Alpha");
  ds->Post();
  TEventLog log;
  log.Attach(*ds);

  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    int id;  // 0: not found
  };
  const std::vector<Case> cases = {
      {"ID", Variant(3), {}, 3},
      {"NAME", Variant("n4"), {}, 4},
      {"NAME", Variant("ALPHA"), {}, 0},
      {"NAME", Variant("ALPHA"), {loCaseInsensitive}, 1},
      {"NAME", Variant("al"), {loCaseInsensitive, loPartialKey}, 1},
      {"NAME", Variant("n"), {loPartialKey}, 2},
      {"ID;AGE", VarArrayOf({Variant(5), Variant(25)}), {}, 5},
      {"ID;AGE", VarArrayOf({Variant(5), Variant(26)}), {}, 0},
      {"AGE", Variant("24"), {}, 4},        // a text key compares as the field's number
      {"AGE", Variant("old"), {}, 0},       // one that does not convert matches nothing
      {"NAME", Null(), {}, 0},
  };
  for (const Case& c : cases) {
    // Each case starts on record 1 with an empty log, so a miss can be recognised by an unchanged
    // position and no scroll events.
    ds->First();
    log.Take();
    const bool found = ds->Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.id != 0) << c.fields << " " << VarToStr(c.values);
    EXPECT_EQ(CurrentId(*ds), c.id != 0 ? c.id : 1) << c.fields;
    const Strings scrolls = found ? Strings{"BeforeScroll", "AfterScroll"} : Strings{};
    EXPECT_EQ(log.Take(), scrolls) << c.fields;
  }

  ds->Last();
  // Several result fields come back as one array in the order they were asked for. The cursor was
  // put on the last record first, so a stray move to record 3 would be seen below.
  const Variant v = ds->Lookup("NAME", Variant("n3"), "ID;AGE");
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.GetElement(0).AsInteger(), 3);
  EXPECT_EQ(v.GetElement(1).AsInteger(), 23);
  EXPECT_TRUE(ds->Lookup("NAME", Variant("none"), "ID").IsNull());
  EXPECT_EQ(CurrentId(*ds), 5);

  // Malformed arguments raise an error, while a search that merely finds nothing returns false.
  EXPECT_EQ(ErrorOf([&] { ds->Locate("", Variant(1), {}); }), std::string("People: ") + SNoLocateFields);
  EXPECT_EQ(ErrorOf([&] { ds->Locate("ID;AGE", Variant(1), {}); }), std::string("People: ") + SLocateValueCount);
}

// ---- master-detail ----

struct TMasterDetail {
  // Members are destroyed in reverse order: Detail goes first, then the Source it is linked to,
  // then Master.
  std::unique_ptr<TMemDataSet> Master = MakePeople(3);
  TDataSource Source{nullptr};
  std::unique_ptr<TMemDataSet> Detail = std::make_unique<TMemDataSet>(nullptr);

  TMasterDetail() {
    Source.SetDataSet(Master.get());
    Detail->SetName("Detail");
    Detail->FieldDefs()->Add("ORDER_ID", ftInteger);
    Detail->FieldDefs()->Add("PERSON_ID", ftInteger);
    Detail->CreateDataSet();
    const int rows[][2] = {{1, 1}, {2, 2}, {3, 1}, {4, 3}, {5, 2}, {6, 1}};
    // The rows are added before the link is set, because an append to a linked detail takes over
    // the master's key. Person 1 gets orders 1, 3 and 6, person 2 gets 2 and 5, and person 3 gets
    // 4.
    for (const auto& r : rows) Detail->AppendRecord({Variant(r[0]), Variant(r[1])});
    Detail->SetDetailFields("PERSON_ID");
    Detail->SetMasterSource(&Source);
    Detail->SetMasterFields("ID");
  }

  // Collects the orders in the current range only. It moves Detail, which ends up at Eof.
  std::vector<int> Orders() {
    std::vector<int> ids;
    for (Detail->First(); !Detail->Eof(); Detail->Next()) ids.push_back(Detail->FieldByName("ORDER_ID")->AsInteger());
    return ids;
  }
};

TEST(DataSet, DetailFollowsItsMaster) {
  TMasterDetail md;
  EXPECT_EQ(md.Orders(), (std::vector<int>{1, 3, 6}));
  EXPECT_EQ(md.Detail->RecordCount(), 3);
  md.Master->Next();
  EXPECT_EQ(md.Orders(), (std::vector<int>{2, 5}));
  md.Master->Locate("ID", Variant(3), {});
  EXPECT_EQ(md.Orders(), (std::vector<int>{4}));

  md.Detail->Append();
  EXPECT_EQ(md.Detail->FieldByName("PERSON_ID")->AsInteger(), 3);  // the master's key
  md.Detail->FieldByName("ORDER_ID")->SetAsInteger(7);
  md.Detail->Post();
  EXPECT_EQ(md.Orders(), (std::vector<int>{4, 7}));

  std::vector<TField*> masterFields;
  std::vector<TField*> detailFields;
  md.Detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], md.Master->FieldByName("ID"));
  EXPECT_EQ(detailFields[0], md.Detail->FieldByName("PERSON_ID"));

  md.Master->Close();  // a closed master lifts the range
  // All rows are visible again: the six from the constructor and the one appended above.
  EXPECT_EQ(md.Detail->RecordCount(), 7);
  md.Master->Open();
  // Reopening puts the master on its first record, so the range is that of person 1 and not that
  // of person 3, where it stood before closing.
  EXPECT_EQ(md.Orders(), (std::vector<int>{1, 3, 6}));

  TDataSource detailSource(nullptr);
  detailSource.SetDataSet(md.Detail.get());
  // The loop is refused from either side, by giving the master a source on its own detail or by
  // pointing the existing source at the detail. The second message has no name in front because
  // that source was never named.
  EXPECT_EQ(ErrorOf([&] { md.Master->SetMasterSource(&detailSource); }), std::string("People: ") + SCircularDataLink);
  EXPECT_EQ(ErrorOf([&] { md.Source.SetDataSet(md.Detail.get()); }), SCircularDataLink);
}

TEST(DataSet, AMasterEditOfTheKeyMovesTheDetailAtOnce) {
  TMasterDetail md;
  md.Master->Edit();
  // The detail follows the value in the edit buffer, before any post: ID 2 brings up person 2's
  // orders. Cancel restores ID 1, and the range goes back with it.
  md.Master->FieldByName("ID")->SetAsInteger(2);
  EXPECT_EQ(md.Orders(), (std::vector<int>{2, 5}));
  md.Master->FieldByName("NAME")->SetAsString("not a key");
  EXPECT_EQ(md.Orders(), (std::vector<int>{2, 5}));
  md.Master->Cancel();
  EXPECT_EQ(md.Orders(), (std::vector<int>{1, 3, 6}));
}

// ---- controls disabling and block reads ----

TEST(DataSet, DisabledControlsHearOneChangeWhenEnabled) {
  auto ds = MakePeople(5);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TLogLink link;
  link.SetDataSource(&source);
  // Removes the notice of the link being connected, so the log holds only what follows.
  link.Take();
  ds->DisableControls();
  // The calls are counted, so each DisableControls needs its own EnableControls; a missing one
  // would leave the controls silent.
  ds->DisableControls();
  ds->Next();
  ds->Next();
  ds->Edit();
  EXPECT_TRUE(ds->ControlsDisabled());
  EXPECT_TRUE(link.Take().empty());
  ds->EnableControls();
  EXPECT_TRUE(link.Take().empty());  // still disabled once
  ds->EnableControls();
  // Two moves and an edit are reported as one change of editing state and one data change, with no
  // scroll notices, so controls must reread everything.
  EXPECT_EQ(link.Take(), (Strings{"Editing", "DataSetChanged"}));
  EXPECT_EQ(source.State(), dsEdit);
  ds->Cancel();
  link.Take();

  ds->DisableControls();
  ds->FieldByName("NAME")->SetDisplayLabel("Name");  // a layout change is what is sent then
  ds->EnableControls();
  EXPECT_EQ(link.Take(), (Strings{"LayoutChanged"}));
}

TEST(DataSet, BlockReadsNotifyOnlyDetailDataSets) {
  TMasterDetail md;
  TLogLink link;
  link.SetDataSource(&md.Source);
  link.Take();
  md.Master->SetBlockReadSize(10);
  EXPECT_EQ(link.Take(), (Strings{"CheckBrowseMode"}));  // a pending edit is posted first
  EXPECT_EQ(md.Master->State(), dsBlockRead);
  EXPECT_EQ(md.Source.State(), dsBrowse);  // the controls did not hear of it
  md.Master->Next();
  // The detail has to follow even during a block read, or code reading master and detail together
  // would see the wrong orders.
  EXPECT_EQ(md.Orders(), (std::vector<int>{2, 5}));  // the detail followed
  md.Master->Next();
  EXPECT_EQ(md.Master->FieldByName("NAME")->AsString(), "n3");
  EXPECT_TRUE(link.Take().empty());
  md.Master->SetBlockReadSize(0);
  EXPECT_EQ(md.Master->State(), dsBrowse);
  // Leaving the block read sends a single notice, which brings the controls up to date with all
  // the moves they missed.
  EXPECT_EQ(link.Take(), (Strings{"DataSetChanged"}));

  md.Master->SetBlockReadSize(5);
  md.Master->Edit();  // editing ends the block read
  EXPECT_EQ(md.Master->BlockReadSize(), 0);
  EXPECT_EQ(md.Master->State(), dsEdit);
  md.Master->Cancel();
}

}  // namespace
