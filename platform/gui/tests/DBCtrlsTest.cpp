/*
 * Exercises a database navigator and a data-bound check box with simulated clicks and keys over a
 * small in-memory table, then checks both what the controls show and what the records hold. Input
 * goes in through the headless screen, travels from the control through a data source to the data
 * set, and the changed position or state comes back to the control along the same path. The
 * fixtures build on each other: one supplies the table and the source, and two derived ones add
 * the control under test. Each test starts in browse state on the first of three records.
 */
#include "platform/gui/DBCtrls.h"

#include <gtest/gtest.h>

#include "platform/classlib/SysUtils.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Hints.h"
#include "platform/gui/tests/StdControlsSupport.h"

namespace {

// ID, NAME, LIVE (Boolean) and FLAG (text): three jobs.
std::unique_ptr<TMemDataSet> MakeJobs() {
  // The field definitions have to be complete before CreateDataSet, which builds the table from
  // them. First() puts the cursor back on ID 1 after the appends, and the tests count their moves
  // from there.
  auto ds = std::make_unique<TMemDataSet>(nullptr);
  ds->SetName("Jobs");
  ds->FieldDefs()->Add("ID", ftInteger, 0, true);
  ds->FieldDefs()->Add("NAME", ftString, 20);
  ds->FieldDefs()->Add("LIVE", ftBoolean);
  ds->FieldDefs()->Add("FLAG", ftString, 5);
  ds->CreateDataSet();
  ds->AppendRecord({Variant(1), Variant("a"), Variant(true), Variant("True")});
  ds->AppendRecord({Variant(2), Variant("b"), Variant(false), Variant("False")});
  // A null LIVE and a FLAG that is neither "True" nor "False" give the check box tests a record
  // that fits neither state.
  ds->AppendRecord({Variant(3), Variant("c"), Variant(), Variant("maybe")});
  ds->First();
  return ds;
}

class DBControlsTest : public StdControlsTest {
 protected:
  std::unique_ptr<TMemDataSet> jobs = MakeJobs();
  std::unique_ptr<TDataSource> source = std::make_unique<TDataSource>(nullptr);

  // The base fixture is set up first, and the source is joined to the table before a derived
  // fixture binds its control to it.
  void SetUp() override {
    StdControlsTest::SetUp();
    source->SetDataSet(jobs.get());
  }
  // The order follows who refers to whom: the host goes while the source and table are still
  // there, and the source goes before the table it points to.
  void TearDown() override {
    host.reset();
    source.reset();
    jobs.reset();
  }
  // Reads the current record, so the result tells where the cursor stands.
  int Id() { return jobs->FieldByName("ID")->AsInteger(); }
};

class NavigatorTest : public DBControlsTest {
 protected:
  TDBNavigator* nav = nullptr;

  void SetUp() override {
    DBControlsTest::SetUp();
    // The width of 240 divides evenly in the layout test: five visible buttons get 48 pixels each,
    // six get 40.
    nav = Make<TDBNavigator>(10, 10, 240, 25);
    nav->SetDataSource(source.get());
    screen.Process();
  }
  bool On(TNavigateBtn b) { return nav->Buttons(b)->Enabled(); }
  // Clicks the middle of the button in screen coordinates, so the press takes the route of real
  // mouse input. A button 40 wide and 25 high is hit at (20, 12) of its own area.
  void Press(TNavigateBtn b) {
    TNavButton* button = nav->Buttons(b);
    screen.Click(button->ClientToScreen({button->Width() / 2, button->Height() / 2}));
  }
};

TEST_F(NavigatorTest, TheButtonsFollowThePositionAndTheEditingState) {
  EXPECT_FALSE(On(nbFirst));
  EXPECT_FALSE(On(nbPrior));
  EXPECT_TRUE(On(nbNext));
  EXPECT_TRUE(On(nbLast));
  EXPECT_TRUE(On(nbInsert));
  EXPECT_TRUE(On(nbDelete));
  EXPECT_TRUE(On(nbEdit));
  EXPECT_FALSE(On(nbPost));
  EXPECT_FALSE(On(nbCancel));
  Press(nbNext);
  EXPECT_EQ(Id(), 2);
  EXPECT_TRUE(On(nbPrior));
  Press(nbLast);
  EXPECT_EQ(Id(), 3);
  EXPECT_FALSE(On(nbNext));
  EXPECT_FALSE(On(nbLast));
  // Editing starts on the last record. Post and Cancel become available, while Edit and Refresh
  // are off until the edit ends.
  Press(nbEdit);
  EXPECT_EQ(jobs->State(), dsEdit);
  EXPECT_TRUE(On(nbPost));
  EXPECT_TRUE(On(nbCancel));
  EXPECT_FALSE(On(nbEdit));
  EXPECT_FALSE(On(nbRefresh));
  Press(nbCancel);
  EXPECT_EQ(jobs->State(), dsBrowse);
  Press(nbFirst);
  EXPECT_EQ(Id(), 1);
  Press(nbInsert);
  EXPECT_EQ(jobs->State(), dsInsert);
  // ID is defined as a required field, so the inserted record needs a value there before it can be
  // posted.
  jobs->FieldByName("ID")->SetAsInteger(9);
  Press(nbPost);
  EXPECT_EQ(jobs->RecordCount(), 4);
  // A closed data set, a read-only one or a disabled navigator: nothing to press.
  jobs->Close();
  for (int i = 0; i < kNavButtonCount; ++i) EXPECT_FALSE(On(static_cast<TNavigateBtn>(i)));
  // The flag is changed while the data set is closed. After reopening, moving is still possible
  // but the three buttons that would change data are off.
  jobs->SetReadOnly(true);
  jobs->Open();
  EXPECT_FALSE(On(nbInsert));
  EXPECT_FALSE(On(nbDelete));
  EXPECT_FALSE(On(nbEdit));
  EXPECT_TRUE(On(nbNext));
  nav->SetEnabled(false);
  EXPECT_FALSE(On(nbNext));
}

TEST_F(NavigatorTest, ButtonsAreAddedAndRemovedAtRunTime) {
  nav->SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast, nbCancel});
  EXPECT_FALSE(nav->Buttons(nbInsert)->Visible());
  EXPECT_EQ(nav->Buttons(nbCancel)->BoundsRect(), Rect(192, 0, 240, 25)) << "five buttons of 48 pixels";
  // Adding to the set makes room by narrowing the buttons: 240 / 6 = 40. Insert lands fifth, at 4
  // * 40 = 160, ahead of Cancel at 200, although it was added last.
  nav->SetVisibleButtons(nav->VisibleButtons() + TNavButtonSet{nbInsert});
  EXPECT_TRUE(nav->Buttons(nbInsert)->Visible());
  EXPECT_EQ(nav->Buttons(nbFirst)->Width(), 40);
  EXPECT_EQ(nav->Buttons(nbInsert)->Left(), 160) << "the buttons keep their order";
  EXPECT_EQ(nav->Buttons(nbCancel)->Left(), 200);
  nav->SetVisibleButtons(nav->VisibleButtons() - TNavButtonSet{nbInsert});
  EXPECT_FALSE(nav->Buttons(nbInsert)->Visible());
  EXPECT_EQ(nav->Buttons(nbCancel)->Left(), 192);
}

TEST_F(NavigatorTest, DeleteAsksFirstAndTheTextsAreTheNavigators) {
  EXPECT_EQ(std::string(SDeleteRecordQuestion), Sjis("レコードを削除しますか?"));
  EXPECT_EQ(std::string(SConfirmCaption), Sjis("確認"));
  // The answer is queued before the press because the question is asked and answered while the
  // click is being handled.
  screen.AnswerMessageBox(IDCANCEL);
  Press(nbDelete);
  ASSERT_EQ(screen.MessageBoxes().size(), 1u);
  EXPECT_EQ(screen.MessageBoxes()[0].Text, SDeleteRecordQuestion);
  EXPECT_EQ(screen.MessageBoxes()[0].Caption, SConfirmCaption);
  EXPECT_EQ(screen.MessageBoxes()[0].Flags, MB_OKCANCEL | MB_ICONQUESTION);
  EXPECT_EQ(jobs->RecordCount(), 3);
  screen.AnswerMessageBox(IDOK);
  Press(nbDelete);
  EXPECT_EQ(jobs->RecordCount(), 2);
  nav->SetConfirmDelete(false);
  Press(nbDelete);
  EXPECT_EQ(jobs->RecordCount(), 1);
  // Still two boxes after three presses: with confirmation switched off, the last delete went
  // through without asking.
  EXPECT_EQ(screen.MessageBoxes().size(), 2u);
  // The hints, and a hint of one's own.
  const char* expected[] = {"先頭レコード", "前のレコード", "次のレコード", "最終レコード", "レコードの挿入",
                            "レコードの削除", "レコードの編集", "編集の確定", "編集のキャンセル", "データの再表示"};
  for (int i = 0; i < kNavButtonCount; ++i) {
    EXPECT_EQ(nav->Buttons(static_cast<TNavigateBtn>(i))->Hint(), Sjis(expected[i])) << i;
  }
  // Hints are matched to buttons by position, so the second entry belongs to Prior and First keeps
  // its default text.
  nav->Hints().Add("");
  nav->Hints().Add("back");
  EXPECT_EQ(nav->Buttons(nbPrior)->Hint(), "back");
  EXPECT_EQ(nav->Buttons(nbFirst)->Hint(), Sjis("先頭レコード"));
}

TEST_F(NavigatorTest, EventsBracketTheActionAndTheKeyboardPresses) {
  std::vector<std::string> log;
  // Both handlers log the record they see. "before 2 at 1" followed by "click 2 at 2" shows that
  // the move happens between the two events; 2 is the ordinal of nbNext.
  nav->BeforeAction = [&](TObject*, TNavigateBtn b) { log.push_back("before " + std::to_string(b) + " at " + std::to_string(Id())); };
  nav->OnClick = [&](TObject*, TNavigateBtn b) { log.push_back("click " + std::to_string(b) + " at " + std::to_string(Id())); };
  Press(nbNext);
  EXPECT_EQ(log, (std::vector<std::string>{"before 2 at 1", "click 2 at 2"}));
  nav->SetTabStop(true);
  nav->SetFocus();
  EXPECT_EQ(nav->FocusedButton(), nbNext) << "the pressed button has the navigator's focus";
  screen.PressKey(VK_RIGHT);
  EXPECT_EQ(nav->FocusedButton(), nbLast);
  screen.TypeKey(VK_SPACE);
  EXPECT_EQ(Id(), 3);
  // Arrows only move the focus among the buttons, and Space presses the focused one. Two steps
  // left of Last is Prior, which takes the cursor from record 3 to record 2.
  screen.PressKey(VK_LEFT);
  screen.PressKey(VK_LEFT);
  screen.TypeKey(VK_SPACE);
  EXPECT_EQ(Id(), 2);
}

TEST_F(NavigatorTest, AButtonsHintShowsWhenTheMouseRestsOnIt) {
  nav->SetShowHint(true);
  TNavButton* next = nav->Buttons(nbNext);
  screen.MoveMouse(next->ClientToScreen({5, 5}));
  // The clock is moved just past the hint delay, so the test does not wait in real time.
  screen.AdvanceClock(HintManager().HintPause + 10);
  EXPECT_TRUE(HintManager().HintActive());
  EXPECT_EQ(HintManager().HintText(), Sjis("次のレコード"));
  HintManager().CancelHint();
}

// Binds the box to the source but not to a field; each test picks its own with SetDataField.
class CheckBoxTest : public DBControlsTest {
 protected:
  TDBCheckBox* box = nullptr;

  void SetUp() override {
    DBControlsTest::SetUp();
    box = Make<TDBCheckBox>(10, 10, 100, 17);
    box->SetDataSource(source.get());
  }
};

TEST_F(CheckBoxTest, ABooleanFieldChecksTheBoxAndAClickEditsIt) {
  box->SetDataField("LIVE");
  EXPECT_EQ(box->State(), cbChecked);
  jobs->Next();
  EXPECT_EQ(box->State(), cbUnchecked);
  jobs->Next();
  EXPECT_EQ(box->State(), cbGrayed) << "null";
  jobs->First();
  // The click puts the data set into edit state and changes the box alone. Until Post, the box
  // shows false while the field still reads true.
  screen.Click(At(box, 5, 8));
  EXPECT_EQ(box->State(), cbUnchecked);
  EXPECT_EQ(jobs->State(), dsEdit);
  EXPECT_TRUE(jobs->FieldByName("LIVE")->AsBoolean()) << "the field is written when the record is posted";
  jobs->Post();
  EXPECT_FALSE(jobs->FieldByName("LIVE")->AsBoolean());
  // Escape takes the field's value back.
  screen.TypeKey(VK_SPACE);
  EXPECT_EQ(box->State(), cbChecked);
  screen.TypeKey(VK_ESCAPE);
  EXPECT_EQ(box->State(), cbUnchecked);
  // Escape restored the box, and Cancel then ends the edit on the data set.
  jobs->Cancel();
}

TEST_F(CheckBoxTest, ATextFieldMatchesValueCheckedAndValueUnchecked) {
  box->SetDataField("FLAG");
  box->SetValueChecked("True");
  EXPECT_EQ(box->State(), cbChecked);
  jobs->Next();
  EXPECT_EQ(box->State(), cbUnchecked);
  jobs->Next();
  EXPECT_EQ(box->State(), cbGrayed) << "neither value";
  // The current record holds "maybe", the second item of the list, so the box turns from grayed to
  // checked without a change to the data.
  box->SetValueChecked("Yes;maybe");
  EXPECT_EQ(box->State(), cbChecked) << "any of the ';'-separated values, without case";
  screen.Click(At(box, 5, 8));
  jobs->Post();
  EXPECT_EQ(jobs->FieldByName("FLAG")->AsString(), "False");
  screen.Click(At(box, 5, 8));
  jobs->Post();
  EXPECT_EQ(jobs->FieldByName("FLAG")->AsString(), "Yes") << "the first value is written";
  // Leaving the control posts nothing by itself but writes the value into the record.
  auto* other = Make<TCheckBox>(10, 40, 100, 17);
  box->SetFocus();
  // The field goes from "Yes" to "False" once the focus moves to the other control, before any
  // Post. Cancel then drops that pending change.
  screen.Click(At(box, 5, 8));
  other->SetFocus();
  EXPECT_EQ(jobs->FieldByName("FLAG")->AsString(), "False");
  jobs->Cancel();
}

TEST_F(CheckBoxTest, AReadOnlyDataSetOrLinkLeavesTheBoxAsItIs) {
  box->SetDataField("LIVE");
  // Two separate locks are tried in turn, first on the data set and then on the box. Under the
  // first, the click must not start an edit either.
  jobs->SetReadOnly(true);
  screen.Click(At(box, 5, 8));
  EXPECT_EQ(box->State(), cbChecked);
  EXPECT_EQ(jobs->State(), dsBrowse);
  jobs->SetReadOnly(false);
  box->SetReadOnly(true);
  screen.Click(At(box, 5, 8));
  EXPECT_EQ(box->State(), cbChecked);
  box->SetReadOnly(false);
  // The control's name is set because the error message begins with it, which tells the reader
  // which control has the wrong field.
  box->SetName("dbChk_ProductLive");
  try {
    box->SetDataField("PRODUCT_LIVE");
    FAIL() << "a missing field";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "dbChk_ProductLive: " + Sjis("項目 'PRODUCT_LIVE' が見つかりません"));
  }
  // Without a data source the box is unchecked and clicks do nothing to data.
  box->SetDataSource(nullptr);
  EXPECT_EQ(box->State(), cbUnchecked);
}

}  // namespace
