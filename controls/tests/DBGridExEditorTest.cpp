// The grid's in-place editor per column kind, driven through the screen's input.
#include "controls/DBGridExEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/tests/ControlsTestSupport.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/SysMetrics.h"

namespace {

class DBGridExEditorTest : public ControlsExTest {
 protected:
  std::unique_ptr<TMemDataSet> rows;
  TDataSource source{nullptr};
  TDBGridEx* grid = nullptr;
  TColumnEx* column = nullptr;

  void SetUp() override {
    ControlsExTest::SetUp();
    rows = std::make_unique<TMemDataSet>(nullptr);
    rows->FieldDefs()->Add("ID", ftInteger);
    rows->FieldDefs()->Add("KIND", ftString, 10);
    rows->FieldDefs()->Add("DAY", ftDate);
    rows->CreateDataSet();
    rows->AppendRecord({Variant(1), Variant("apple"), Null()});
    rows->AppendRecord({Variant(2), Variant("banana"), Null()});
    rows->First();
    source.SetDataSet(rows.get());
    grid = Make<TDBGridEx>(10, 10, 360, 200);
    grid->SetDataSource(&source);
    screen.Process();
    Focus(grid);
  }
  void TearDown() override {
    delete grid;
    ControlsExTest::TearDown();
  }
  // A customised column on the field; the editor opened on it (F2).
  TDBGridInplaceEdit* OpenOn(const char* fieldName, const std::function<void(TColumnEx*)>& setUp = nullptr) {
    grid->BeginLayout();
    grid->Columns()->Clear();
    column = grid->Columns()->Add();
    column->SetFieldName(fieldName);
    if (setUp) setUp(column);
    grid->EndLayout();
    screen.Process();
    grid->SetSelectedIndex(0);
    screen.PressKey(VK_F2);
    auto* editor = dynamic_cast<TDBGridInplaceEdit*>(grid->InplaceEditor());
    EXPECT_NE(editor, nullptr);
    EXPECT_TRUE(editor && editor->Visible());
    return editor;
  }
  void PickList(TColumnEx* c) {
    for (const char* s : {"apple", "apricot", "banana", "cherry"}) c->PickList()->Add(s);
  }
};

TEST_F(DBGridExEditorTest, EditStylePerColumn) {
  struct TCase {
    const char* Name;
    const char* Field;
    std::function<void(TColumnEx*)> SetUp;
    TEditStyleEx Want;
  };
  const TCase cases[] = {
      {"plain text", "KIND", nullptr, esText},
      {"pick list", "KIND", [this](TColumnEx* c) { PickList(c); }, esPickList},
      {"date", "DAY", nullptr, esCalendar},
      {"ellipsis", "KIND", [](TColumnEx* c) { c->SetButtonStyle(cbsEllipsis); }, esEllipsis},
      {"up-down", "ID", [](TColumnEx* c) { c->SetButtonStyle(cbsUpDown); }, esUpDown},
      {"calculator", "ID", [](TColumnEx* c) { c->SetButtonStyle(cbsDropDown); }, esDropDown},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBGridInplaceEdit* editor = OpenOn(c.Field, c.SetUp);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->EditStyle(), c.Want);
    EXPECT_EQ(editor->DefaultButton()->Visible(), c.Want != esText);
    screen.PressKey(VK_ESCAPE);
  }
}

TEST_F(DBGridExEditorTest, CellParamsInEditModeColourTheEditorAndDecideReadOnlyAndText) {
  // Row 1 (apple) stays editable, row 2 (banana) is made read-only by the handler alone.
  bool focusedSeen = false;
  TDBGridInplaceEdit* editor = OpenOn("KIND", [&](TColumnEx* c) {
    c->OnGetCellParams = [&](TObject*, bool editMode, TColCellParamsEx& p) {
      if (!editMode) return;
      focusedSeen = focusedSeen || p.State.Contains(gdFocused);
      const std::string kind = rows->FieldByName("KIND")->AsString();
      p.Background = clYellow;
      if (kind == "banana") p.ReadOnly = true;
      if (kind == "apple") p.Text = "APPLE";
    };
  });
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(focusedSeen);
  EXPECT_EQ(editor->Color(), clYellow);
  EXPECT_EQ(editor->Text(), "APPLE");
  EXPECT_FALSE(editor->Modified());
  EXPECT_FALSE(editor->ReadOnly());
  screen.PressKey(VK_ESCAPE);
  screen.PressKey(VK_DOWN);
  screen.PressKey(VK_F2);
  EXPECT_EQ(rows->FieldByName("ID")->AsInteger(), 2);
  editor = dynamic_cast<TDBGridInplaceEdit*>(grid->InplaceEditor());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Text(), "banana");
  EXPECT_TRUE(editor->ReadOnly());
  // The handler's read-only cell takes no typing: the field keeps its value.
  screen.TypeText("x");
  EXPECT_EQ(editor->Text(), "banana");
  screen.PressKey(VK_ESCAPE);
  EXPECT_EQ(rows->FieldByName("KIND")->AsString(), "banana");
}

// Opening the editor, moving in it and copying from it leave the record as it is: the first
// real change of the text puts the record into edit, and Enter writes the text to the field.
TEST_F(DBGridExEditorTest, TheRecordGoesIntoEditAtTheFirstChangeNotWhenTheEditorOpens) {
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    const char* Want;
  };
  const TCase cases[] = {
      {"typed", [this] { screen.TypeText("x"); }, "applex"},
      {"Backspace", [this] { screen.TypeKey(VK_BACK); }, "appl"},
      {"Delete",
       [this] {
         screen.PressKey(VK_HOME);
         screen.PressKey(VK_DELETE);
       },
       "pple"},
      {"pasted", [this] { screen.TypeKey('V', {ssCtrl}); }, "applepear"},
      {"cut",
       [this] {
         screen.PressKey(VK_LEFT, {ssShift});
         screen.TypeKey('X', {ssCtrl});
       },
       "appl"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBGridInplaceEdit* editor = OpenOn("KIND");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(rows->State(), dsBrowse);
    screen.PressKey(VK_HOME);
    screen.PressKey(VK_END, {ssShift});
    screen.TypeKey('C', {ssCtrl});
    screen.PressKey(VK_END);
    screen.PressKey(VK_DELETE);  // nothing after the caret
    EXPECT_EQ(rows->State(), dsBrowse);
    EXPECT_FALSE(editor->Modified());
    Clipboard().SetAsText("pear");
    c.Change();
    EXPECT_EQ(rows->State(), dsEdit);
    screen.TypeKey(VK_RETURN);
    EXPECT_EQ(rows->FieldByName("KIND")->AsString(), c.Want);
    rows->Cancel();
    screen.PressKey(VK_ESCAPE);
  }
  // A record that refuses to go into edit keeps its text, and the editor closes over it.
  TErrorLog errors;
  rows->BeforeEdit = [](TDataSet*) { Abort(); };
  TDBGridInplaceEdit* editor = OpenOn("KIND");
  ASSERT_NE(editor, nullptr);
  screen.TypeText("x");
  EXPECT_EQ(rows->State(), dsBrowse);
  EXPECT_EQ(editor->Text(), "apple");
  EXPECT_FALSE(editor->Visible());
  EXPECT_TRUE(grid->Focused());
  rows->BeforeEdit = nullptr;
}

TEST_F(DBGridExEditorTest, WordWrapColumnMovesBetweenLinesAndLeavesThemOnlyAtItsEdges) {
  rows->Edit();
  rows->FieldByName("KIND")->SetAsString("aaa bbb cc");
  rows->Post();
  grid->SetRowLines(3);
  auto lineOf = [](TDBGridInplaceEdit* e) { return e->Perform(EM_LINEFROMCHAR, static_cast<uintptr_t>(-1)); };
  auto open = [&](bool wrap) {
    rows->First();
    return OpenOn("KIND", [wrap](TColumnEx* c) {
      c->SetWordWrap(wrap);
      c->SetWidth(36);
    });
  };
  // Without word wrap the editor is one line and Down changes the row at once.
  {
    TDBGridInplaceEdit* editor = open(false);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->Perform(EM_GETLINECOUNT), 1);
    screen.PressKey(VK_DOWN);
    EXPECT_EQ(rows->FieldByName("ID")->AsInteger(), 2);
    screen.PressKey(VK_ESCAPE);
  }
  struct TCase {
    const char* Name;
    bool AlwaysShowEditor;
    bool CaretAtEnd;  // else at the start
    uint16_t Key;
    int WantID;       // the row after the key
    bool WantLineMove;
  };
  const TCase cases[] = {
      {"down inside the text", false, false, VK_DOWN, 1, true},
      {"down on the last line, editor not always shown", false, true, VK_DOWN, 1, false},
      {"up inside the text", false, true, VK_UP, 1, true},
      {"down on the last line, editor always shown", true, true, VK_DOWN, 2, false},
      {"down inside the text, editor always shown", true, false, VK_DOWN, 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBGridOptions options = grid->Options();
    if (c.AlwaysShowEditor) options.Include(dgAlwaysShowEditor); else options.Exclude(dgAlwaysShowEditor);
    grid->SetOptions(options);
    TDBGridInplaceEdit* editor = open(true);
    ASSERT_NE(editor, nullptr);
    ASSERT_GT(editor->Perform(EM_GETLINECOUNT), 1);
    editor->SetSelLength(0);
    editor->SetSelStart(c.CaretAtEnd ? static_cast<int>(editor->Text().size()) : 0);
    const intptr_t before = lineOf(editor);
    screen.PressKey(c.Key);
    EXPECT_EQ(rows->FieldByName("ID")->AsInteger(), c.WantID);
    if (c.WantID == 1) {
      EXPECT_EQ(lineOf(editor) != before, c.WantLineMove);
    }
    screen.PressKey(VK_ESCAPE);
  }
}

TEST_F(DBGridExEditorTest, PickListCompletesTypedTextAndAllowsFreeText) {
  TDBGridInplaceEdit* editor = OpenOn("KIND", [this](TColumnEx* c) { PickList(c); });
  ASSERT_NE(editor, nullptr);
  editor->SelectAll();
  screen.TypeText("ap");
  EXPECT_EQ(editor->Text(), "apple");
  EXPECT_EQ(editor->SelStart(), 2);
  EXPECT_EQ(editor->SelLength(), 3);
  screen.TypeText("r");
  EXPECT_EQ(editor->Text(), "apricot");
  // Nothing starts with "apz": a plain pick list takes free text.
  editor->SetSelStart(2);
  editor->SetSelLength(5);
  screen.TypeText("z");
  EXPECT_EQ(editor->Text(), "apz");
}

TEST_F(DBGridExEditorTest, KeyPickListRefusesTextNotInTheListAndDeleteClearsTheKeyWhole) {
  TDBGridInplaceEdit* editor = OpenOn("KIND", [](TColumnEx* c) {
    for (const char* s : {"Apple", "Banana"}) c->PickList()->Add(s);
    for (const char* s : {"apple", "banana"}) c->KeyList()->Add(s);
  });
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Text(), "Apple");
  editor->SelectAll();
  screen.TypeText("z");
  EXPECT_EQ(editor->Text(), "Apple");
  // Part of the text selected: Delete does nothing.
  editor->SetSelStart(1);
  editor->SetSelLength(2);
  screen.PressKey(VK_DELETE);
  EXPECT_EQ(editor->Text(), "Apple");
  editor->SelectAll();
  screen.PressKey(VK_DELETE);
  EXPECT_EQ(editor->Text(), "");
  EXPECT_TRUE(rows->FieldByName("KIND")->IsNull());
}

// Ctrl+V in a pick-list column completes the pasted text as typing would; what no item
// begins with is free text in a plain pick list and refused in a key pick list.
TEST_F(DBGridExEditorTest, PastedTextCompletesInPickListsOrIsRefusedByAKeyList) {
  struct TCase {
    bool KeyList;
    const char* Clipboard;
    const char* Want;
    int WantSelStart;
  };
  const TCase cases[] = {
      {false, "BAN", "banana", 3},
      {false, "kiwi", "kiwi", 4},
      {true, "ban", "Banana", 3},
      {true, "kiwi", "Apple", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.KeyList << " " << c.Clipboard);
    TDBGridInplaceEdit* editor = OpenOn("KIND", [&](TColumnEx* col) {
      if (!c.KeyList) {
        PickList(col);
        return;
      }
      for (const char* s : {"Apple", "Banana"}) col->PickList()->Add(s);
      for (const char* s : {"apple", "banana"}) col->KeyList()->Add(s);
    });
    ASSERT_NE(editor, nullptr);
    Clipboard().SetAsText(c.Clipboard);
    editor->SelectAll();
    screen.TypeKey('V', {ssCtrl});
    EXPECT_EQ(editor->Text(), c.Want);
    EXPECT_EQ(editor->SelStart(), c.WantSelStart);
    screen.PressKey(VK_ESCAPE);
    screen.PressKey(VK_ESCAPE);
  }
}

// With a not-in-list handler Delete cuts the selected part of a key-list text, and that cut
// puts the record into edit; with nothing selected nothing changes.
TEST_F(DBGridExEditorTest, KeyPickListWithANotInListHandlerCutsTheSelectionIntoAnEditedRecord) {
  TDBGridInplaceEdit* editor = OpenOn("KIND", [](TColumnEx* c) {
    for (const char* s : {"Apple", "Banana"}) c->PickList()->Add(s);
    for (const char* s : {"apple", "banana"}) c->KeyList()->Add(s);
    c->OnNotInList = [](TObject*, const std::string&, bool&) {};
  });
  ASSERT_NE(editor, nullptr);
  editor->SetSelStart(5);
  screen.PressKey(VK_DELETE);
  EXPECT_EQ(editor->Text(), "Apple");
  EXPECT_EQ(rows->State(), dsBrowse);
  editor->SetSelStart(1);
  editor->SetSelLength(2);
  screen.PressKey(VK_DELETE);
  EXPECT_EQ(editor->Text(), "Ale");
  EXPECT_EQ(editor->SelStart(), 1);
  EXPECT_EQ(rows->State(), dsEdit);
  screen.PressKey(VK_ESCAPE);
  rows->Cancel();
}

// Backspace typed (its key and its character) in a key-list column: without a not-in-list
// handler only the caret moves; with one only the selected part goes. Its character never
// deletes a second time, a double-byte character included.
TEST_F(DBGridExEditorTest, BackspaceInAKeyPickListDeletesNothingBeyondItsRule) {
  struct TCase {
    bool Handler;
    int SelStart, SelLength;  // bytes
    const char* Want;         // UTF-8
    int WantCaret;
  };
  const TCase cases[] = {
      {false, 2, 2, "ソ表", 2},  // the caret goes to the selection's start, nothing is deleted
      {false, 4, 0, "ソ表", 2},
      {true, 2, 2, "ソ", 2},
      {true, 4, 0, "ソ表", 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Handler << " " << c.SelStart << " " << c.SelLength);
    rows->First();
    rows->Edit();
    rows->FieldByName("KIND")->SetAsString("s");
    rows->Post();
    TDBGridInplaceEdit* editor = OpenOn("KIND", [&](TColumnEx* col) {
      for (const char* s : {"有効", "ソ表"}) col->PickList()->Add(Sjis(s));
      for (const char* s : {"y", "s"}) col->KeyList()->Add(s);
      if (c.Handler) col->OnNotInList = [](TObject*, const std::string&, bool&) {};
    });
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->Text(), Sjis("ソ表"));
    editor->SetSelStart(c.SelStart);
    editor->SetSelLength(c.SelLength);
    screen.TypeKey(VK_BACK);
    EXPECT_EQ(editor->Text(), Sjis(c.Want));
    EXPECT_EQ(editor->SelStart(), c.WantCaret);
    screen.PressKey(VK_ESCAPE);
    screen.PressKey(VK_ESCAPE);
    rows->Cancel();
  }
}

TEST_F(DBGridExEditorTest, PickListDropDownAcceptsWithEnterAndCancelsWithEscape) {
  TDBGridInplaceEdit* editor = OpenOn("KIND", [this](TColumnEx* c) { PickList(c); });
  ASSERT_NE(editor, nullptr);
  screen.PressKey(VK_DOWN, {ssAlt});
  ASSERT_TRUE(editor->ListVisible());
  EXPECT_EQ(editor->PickListBox()->ItemIndex(), 0);
  screen.PressKey(VK_DOWN);
  EXPECT_EQ(editor->PickListBox()->ItemIndex(), 1);
  screen.PressKey(VK_DOWN);
  EXPECT_EQ(editor->Text(), "banana");
  screen.PressKey(VK_RETURN);
  EXPECT_FALSE(editor->ListVisible());
  EXPECT_EQ(editor->Text(), "banana");
  screen.PressKey(VK_DOWN, {ssAlt});
  screen.PressKey(VK_DOWN);
  screen.PressKey(VK_ESCAPE);
  EXPECT_FALSE(editor->ListVisible());
  EXPECT_EQ(editor->Text(), "banana");
}

// The wheel turned over an open list scrolls the list (the editor has the focus and hands it
// on); with the list closed it moves the grid's record.
TEST_F(DBGridExEditorTest, TheWheelOverAnOpenPickListMovesInTheList) {
  TDBGridInplaceEdit* editor = OpenOn("KIND", [this](TColumnEx* c) { PickList(c); });
  ASSERT_NE(editor, nullptr);
  screen.PressKey(VK_DOWN, {ssAlt});
  ASSERT_TRUE(editor->ListVisible());
  TPopupListboxEx* list = editor->PickListBox();
  ASSERT_EQ(list->ItemIndex(), 0);
  const TPoint over = list->ClientToScreen({5, 5});
  screen.Wheel(over, -WHEEL_DELTA);
  EXPECT_EQ(list->ItemIndex(), 1);
  screen.Wheel(over, -WHEEL_DELTA);
  screen.Wheel(over, WHEEL_DELTA);
  EXPECT_EQ(list->ItemIndex(), 1);
  EXPECT_TRUE(editor->ListVisible());
  EXPECT_EQ(rows->RecNo(), 1) << "the grid's record stays";
  screen.PressKey(VK_RETURN);
  EXPECT_EQ(editor->Text(), "apricot");
  // Closed: the wheel is the grid's again.
  screen.Wheel(editor->ClientToScreen({2, 2}), -WHEEL_DELTA);
  EXPECT_EQ(rows->RecNo(), 2);
}

TEST_F(DBGridExEditorTest, AutoDropDownOpensOnTheFirstCharacter) {
  TDBGridInplaceEdit* editor = OpenOn("KIND", [this](TColumnEx* c) {
    PickList(c);
    c->SetAutoDropDown(true);
  });
  ASSERT_NE(editor, nullptr);
  editor->SelectAll();
  screen.TypeText("c");
  EXPECT_TRUE(editor->ListVisible());
  EXPECT_EQ(editor->Text(), "cherry");
}

TEST_F(DBGridExEditorTest, DropDownIsPlacedInTheDesktopWorkArea) {
  // The grid near the bottom of the work area: the list opens above the editor.
  host->SetBounds(100, 660, 400, 60);
  screen.Process();
  TDBGridInplaceEdit* editor = OpenOn("KIND", [this](TColumnEx* c) { PickList(c); });
  ASSERT_NE(editor, nullptr);
  screen.PressKey(VK_DOWN, {ssAlt});
  ASSERT_TRUE(editor->ListVisible());
  const TPoint top = editor->ClientToScreen({0, 0});
  TPopupListboxEx* list = editor->PickListBox();
  EXPECT_EQ(list->Top() + list->Height(), top.Y);
  EXPECT_LE(list->Top() + list->Height(), 728);
}

TEST_F(DBGridExEditorTest, CtrlEnterInAnEllipsisColumnRaisesTheButtonEvent) {
  int clicks = 0;
  grid->OnEditButtonClick = [&](TObject*) { ++clicks; };
  TDBGridInplaceEdit* editor = OpenOn("KIND", [](TColumnEx* c) { c->SetButtonStyle(cbsEllipsis); });
  ASSERT_NE(editor, nullptr);
  const std::string before = editor->Text();
  screen.TypeKey(VK_RETURN, {ssCtrl});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(editor->Text(), before);
}

TEST_F(DBGridExEditorTest, UpDownButtonStepsByTheIncrement) {
  TDBGridInplaceEdit* editor = OpenOn("ID", [](TColumnEx* c) {
    c->SetButtonStyle(cbsUpDown);
    c->SetIncrement(5);
  });
  ASSERT_NE(editor, nullptr);
  TEditButtonControlEx* button = editor->DefaultButton();
  const TPoint upper = button->ClientToScreen({button->Width() / 2, 1});
  screen.Click(upper);
  EXPECT_EQ(rows->FieldByName("ID")->AsInteger(), 6);
  const TPoint lower = button->ClientToScreen({button->Width() / 2, button->Height() - 2});
  screen.Click(lower);
  EXPECT_EQ(rows->FieldByName("ID")->AsInteger(), 1);
}

TEST_F(DBGridExEditorTest, CalendarAcceptWritesTheDate) {
  TDBGridInplaceEdit* editor = OpenOn("DAY");
  ASSERT_NE(editor, nullptr);
  screen.PressKey(VK_DOWN, {ssAlt});
  ASSERT_TRUE(editor->ListVisible());
  editor->CalendarBox()->SetDate(EncodeDate(2026, 12, 24));
  screen.PressKey(VK_RETURN);
  EXPECT_FALSE(editor->ListVisible());
  EXPECT_EQ(rows->FieldByName("DAY")->AsDateTime(), EncodeDate(2026, 12, 24));
}

TEST_F(DBGridExEditorTest, PressOnAnAlwaysShownCellButtonOpensTheEditorAndItsList) {
  grid->BeginLayout();
  grid->Columns()->Clear();
  TColumnEx* kind = grid->Columns()->Add();
  kind->SetFieldName("KIND");
  PickList(kind);
  kind->SetAlwaysShowEditButton(true);
  grid->EndLayout();
  screen.Process();
  // The second record's cell: the press moves there and presses the button at its right end.
  const TRect r = grid->CellRect(grid->IndicatorOffset(), grid->TitleOffset() + 1);
  const TPoint onButton = grid->ClientToScreen({r.Right - 3, (r.Top + r.Bottom) / 2});
  screen.MouseDown(onButton);
  EXPECT_EQ(rows->FieldByName("ID")->AsInteger(), 2);
  auto* editor = dynamic_cast<TDBGridInplaceEdit*>(grid->InplaceEditor());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->Visible());
  EXPECT_TRUE(editor->ListVisible());
  screen.MouseUp(onButton);
  // A press left of the button on another row only moves there.
  screen.PressKey(VK_ESCAPE);
  screen.AdvanceClock(1000);
  const TRect first = grid->CellRect(grid->IndicatorOffset(), grid->TitleOffset());
  screen.Click(grid->ClientToScreen({first.Left + 3, (first.Top + first.Bottom) / 2}));
  EXPECT_EQ(rows->FieldByName("ID")->AsInteger(), 1);
  EXPECT_FALSE(editor->ListVisible());
}

TEST_F(DBGridExEditorTest, MRUListOffersPostedTextsAsTheUserTypes) {
  TDBGridInplaceEdit* editor = OpenOn("KIND", [](TColumnEx* c) {
    c->MRUList()->SetActive(true);
    for (const char* item : {"alpha", "beta", "Albert"}) c->MRUList()->Items().Add(item);
  });
  ASSERT_NE(editor, nullptr);
  EXPECT_FALSE(editor->MRUListShowing()) << "filling the editor drops nothing down";
  editor->SelectAll();
  screen.TypeText("al");
  ASSERT_TRUE(editor->MRUListShowing());
  TMRUListboxEx* box = editor->MRUListBox();
  ASSERT_EQ(box->Items().Count(), 2);  // letter case ignored
  EXPECT_EQ(box->Items().Get(1), "Albert");
  EXPECT_GE(box->Top(), editor->ClientToScreen({0, editor->Height()}).Y);
  screen.Wheel(box->ClientToScreen({5, 5}), -WHEEL_DELTA);  // the list's, not the grid's
  EXPECT_EQ(box->ItemIndex(), 0);
  EXPECT_EQ(rows->RecNo(), 1);
  screen.PressKey(VK_DOWN);
  screen.TypeKey(VK_RETURN);  // takes the entry; the editor stays open
  EXPECT_FALSE(editor->MRUListShowing());
  EXPECT_TRUE(editor->Visible());
  EXPECT_EQ(editor->Text(), "Albert");
  screen.TypeKey(VK_RETURN);  // now posts
  EXPECT_EQ(rows->FieldByName("KIND")->AsString(), "Albert");

  // Escape closes without taking; emptying the text closes too.
  rows->Next();
  screen.PressKey(VK_F2);
  editor->SelectAll();
  screen.TypeText("b");
  ASSERT_TRUE(editor->MRUListShowing());
  screen.TypeKey(VK_ESCAPE);
  EXPECT_FALSE(editor->MRUListShowing());
  EXPECT_EQ(editor->Text(), "b");
  screen.TypeText("e");
  ASSERT_TRUE(editor->MRUListShowing());
  editor->SelectAll();
  screen.PressKey(VK_DELETE);
  EXPECT_FALSE(editor->MRUListShowing());
  // A new text posted joins the list; one nothing begins with shows no list.
  screen.TypeText("gamma");
  EXPECT_FALSE(editor->MRUListShowing());
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(rows->FieldByName("KIND")->AsString(), "gamma");
  EXPECT_GE(column->MRUList()->Items().IndexOf("gamma"), 0);
}

TEST_F(DBGridExEditorTest, ExtraEditButtonsStandRightOfTheDefaultOneAndAnswerClicksShortcutsAndMenus) {
  TPopupMenu menu(nullptr);
  int menus = 0;
  menu.OnPopup = [&](TObject*) { ++menus; };
  int clicks = 0;
  TDBGridInplaceEdit* editor = OpenOn("KIND", [&](TColumnEx* c) {
    c->SetButtonStyle(cbsEllipsis);
    TEditButtonEx* plus = c->EditButtons()->Add();
    plus->SetStyle(ebsPlusEx);
    plus->SetWidth(14);
    plus->SetShortCut(ShortCut('B', TShiftState{ssCtrl}));
    plus->OnClick = [&](TObject*, bool&) { ++clicks; };
    TEditButtonEx* menuButton = c->EditButtons()->Add();
    menuButton->SetDropdownMenu(&menu);
  });
  ASSERT_NE(editor, nullptr);
  TEditButtonControlEx* plus = editor->ExtraButton(0);
  TEditButtonControlEx* withMenu = editor->ExtraButton(1);
  ASSERT_TRUE(plus && withMenu);
  EXPECT_EQ(editor->ExtraButton(2), nullptr);
  // From the right edge inwards: the last extra button, the first, then the default one.
  EXPECT_EQ(withMenu->Left() + withMenu->Width(), editor->ClientWidth());
  EXPECT_EQ(plus->Left() + plus->Width(), withMenu->Left());
  EXPECT_EQ(plus->Width(), 14);
  EXPECT_EQ(editor->DefaultButton()->Left() + editor->DefaultButton()->Width(), plus->Left());
  EXPECT_EQ(editor->ButtonAreaWidth(), editor->ClientWidth() - editor->DefaultButton()->Left());

  screen.Click(plus->ClientToScreen({plus->Width() / 2, plus->Height() / 2}));
  EXPECT_EQ(clicks, 1);
  screen.PressKey('B', TShiftState{ssCtrl});
  EXPECT_EQ(clicks, 2);

  // The menu pops up under the button; a second press while its close is still queued
  // (the same press, as the menu returns) does not pop it up again.
  bool autoRepeat = false;
  bool handled = false;
  withMenu->OnDown(withMenu, true, autoRepeat, handled);
  EXPECT_EQ(menus, 1);
  EXPECT_EQ(menu.PopupPoint(), withMenu->ClientToScreen({0, withMenu->Height()}));
  handled = false;
  withMenu->OnDown(withMenu, true, autoRepeat, handled);
  EXPECT_EQ(menus, 1);
  handled = false;
  withMenu->OnDown(withMenu, true, autoRepeat, handled);
  EXPECT_EQ(menus, 2);
  screen.Process();  // the queued close is read and dropped
  // Fewer buttons on the column: the surplus controls go.
  column->EditButtons()->Delete(1);
  screen.PressKey(VK_ESCAPE);
  screen.PressKey(VK_F2);
  EXPECT_EQ(editor->ExtraButton(1), nullptr);
}

// A lookup-field column over a list of kinds: KIND_NAME shows NAME of the kind whose KID the
// order holds.
class DBGridExLookupColumnTest : public DBGridExEditorTest {
 protected:
  std::unique_ptr<TMemDataSet> kinds = std::make_unique<TMemDataSet>(nullptr);
  std::unique_ptr<TMemDataSet> orders = std::make_unique<TMemDataSet>(nullptr);

  void SetUp() override {
    DBGridExEditorTest::SetUp();
    kinds->FieldDefs()->Add("KID", ftInteger);
    kinds->FieldDefs()->Add("CODE", ftString, 4);
    kinds->FieldDefs()->Add("NAME", ftString, 20);
    kinds->CreateDataSet();
    kinds->AppendRecord({Variant(10), Variant("M"), Variant(Sjis("機械"))});
    kinds->AppendRecord({Variant(20), Variant("W"), Variant("welding")});
    kinds->AppendRecord({Variant(30), Variant("R"), Variant("wiring")});
    orders->FieldDefs()->Add("ID", ftInteger);
    orders->FieldDefs()->Add("KID", ftInteger);
    for (int i = 0; i < orders->FieldDefs()->Count(); ++i) orders->FieldDefs()->Items(i)->CreateField(orders.get());
    auto* kindName = new TStringField(orders.get());
    kindName->SetFieldName("KIND_NAME");
    kindName->SetSize(20);
    kindName->SetFieldKind(fkLookup);
    kindName->SetLookupDataSet(kinds.get());
    kindName->SetKeyFields("KID");
    kindName->SetLookupKeyFields("KID");
    kindName->SetLookupResultField("NAME");
    kindName->SetDataSet(orders.get());
    orders->CreateDataSet();
    orders->AppendRecord({Variant(1), Variant(10)});
    orders->First();
    source.SetDataSet(orders.get());
    screen.Process();
  }
  void TearDown() override {
    source.SetDataSet(nullptr);
    DBGridExEditorTest::TearDown();
  }
  int Kid() { return orders->FieldByName("KID")->IsNull() ? -1 : orders->FieldByName("KID")->AsInteger(); }
  // Opened on KIND_NAME with the list showing CODE and NAME under titles, and a special row.
  TDBGridInplaceEdit* OpenTitled() {
    return OpenOn("KIND_NAME", [](TColumnEx* c) {
      c->SetLookupDisplayFields("CODE;NAME");
      c->SetDropDownShowTitles(true);
      c->SetDropDownSizing(true);
      c->DropDownSpecRow()->SetCellsText(Sjis("-;(なし)"));
      c->DropDownSpecRow()->SetValue(Variant(0));
      c->DropDownSpecRow()->SetVisible(true);
    });
  }
  TPoint PopupRow(TPopupDataGridEx* g, int gridRow) {
    const TRect r = g->CellRect(0, gridRow);
    return g->ClientToScreen({r.Left + 5, (r.Top + r.Bottom) / 2});
  }
};

TEST_F(DBGridExLookupColumnTest, TypedTextCompletesFromTheListAndDeleteClearsTheKey) {
  TDBGridInplaceEdit* editor = OpenOn("KIND_NAME");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->EditStyle(), esLookupList);
  EXPECT_EQ(editor->Text(), Sjis("機械"));
  editor->SelectAll();
  screen.TypeText("wi");
  EXPECT_EQ(editor->Text(), "wiring");
  EXPECT_EQ(orders->FieldByName("KID")->AsInteger(), 30);
  EXPECT_EQ(editor->SelStart(), 2);
  screen.TypeText("x");  // nothing starts with "wix": refused without OnNotInList
  EXPECT_EQ(editor->Text(), "wiring");
  // Part of the text selected: Delete does nothing; the whole text: the key goes.
  editor->SetSelStart(0);
  editor->SetSelLength(2);
  screen.PressKey(VK_DELETE);
  EXPECT_EQ(orders->FieldByName("KID")->AsInteger(), 30);
  editor->SelectAll();
  screen.PressKey(VK_DELETE);
  EXPECT_TRUE(orders->FieldByName("KID")->IsNull());
  EXPECT_EQ(editor->Text(), "");
}

// Ctrl+V in a list column completes the pasted text as typing would, or refuses it.
// With AutoDropDown, the first character typed into the cell (the editor not yet open) opens
// the list, and the open list follows each completion: the new key re-fills the editor, which
// used to close the list again.
TEST_F(DBGridExLookupColumnTest, TypedTextOpensTheListWhichFollowsTheMatch) {
  grid->BeginLayout();
  grid->Columns()->Clear();
  column = grid->Columns()->Add();
  column->SetFieldName("KIND_NAME");
  column->SetAutoDropDown(true);
  grid->EndLayout();
  grid->SetSelectedIndex(0);
  grid->SetFocus();
  screen.Process();
  ASSERT_FALSE(grid->EditorMode());
  screen.TypeText("w");
  auto* editor = dynamic_cast<TDBGridInplaceEdit*>(grid->InplaceEditor());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->Visible());
  EXPECT_EQ(editor->Text(), "welding");
  EXPECT_TRUE(editor->ListVisible());
  EXPECT_EQ(kinds->FieldByName("KID")->AsInteger(), 20);
  screen.TypeText("i");
  EXPECT_EQ(editor->Text(), "wiring");
  EXPECT_TRUE(editor->ListVisible());
  EXPECT_EQ(kinds->FieldByName("KID")->AsInteger(), 30);
  EXPECT_EQ(Kid(), 30);
  screen.PressKey(VK_RETURN);
  EXPECT_FALSE(editor->ListVisible());
  EXPECT_EQ(Kid(), 30);
}

TEST_F(DBGridExLookupColumnTest, PastedTextCompletesFromTheListOrIsRefused) {
  TDBGridInplaceEdit* editor = OpenOn("KIND_NAME");
  ASSERT_NE(editor, nullptr);
  struct TCase {
    const char* Clipboard;  // UTF-8
    const char* Want;       // UTF-8
    int Kid;
  };
  const TCase cases[] = {
      {"wi", "wiring", 30},
      {"zz", "wiring", 30},           // in no name: refused, the key kept
      {"機\r\nwi", "機械", 10},        // the first line only
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Clipboard);
    Clipboard().SetAsText(Sjis(c.Clipboard));
    editor->SelectAll();
    screen.TypeKey('V', {ssCtrl});
    EXPECT_EQ(editor->Text(), Sjis(c.Want));
    EXPECT_EQ(Kid(), c.Kid);
  }
  screen.PressKey(VK_ESCAPE);
  screen.PressKey(VK_ESCAPE);
  EXPECT_EQ(Kid(), 10);
}

// Ctrl+' in a lookup cell copies the key of the row above (a null one too), so the name it
// shows is still there once the record is posted.
TEST_F(DBGridExLookupColumnTest, CopyFromTheRowAboveTakesTheLookupsKey) {
  orders->AppendRecord({Variant(2), Variant(20)});
  OpenOn("KIND_NAME");
  screen.PressKey(VK_ESCAPE);
  for (const Variant& above : {Variant(30), Null()}) {
    SCOPED_TRACE(above.IsNull() ? "null" : "30");
    orders->First();
    orders->Edit();
    orders->FieldByName("KID")->SetValue(above);
    orders->Post();
    orders->Last();
    screen.Process();
    screen.PressKey(222, {ssCtrl});
    orders->Post();
    EXPECT_EQ(Kid(), above.IsNull() ? -1 : 30);
    EXPECT_EQ(orders->FieldByName("KIND_NAME")->AsString(), above.IsNull() ? "" : "wiring");
  }
}

// A column that drops down a list of its own completes typed text from that list: a name
// only the lookup field's list holds is refused.
TEST_F(DBGridExLookupColumnTest, TypedTextCompletesFromTheColumnsOwnList) {
  TMemDataSet picks(nullptr);
  picks.FieldDefs()->Add("KID", ftInteger);
  picks.FieldDefs()->Add("NAME", ftString, 20);
  picks.CreateDataSet();
  picks.AppendRecord({Variant(20), Variant("welding")});
  picks.First();
  TDataSource picksSource(nullptr);
  picksSource.SetDataSet(&picks);
  TDBGridInplaceEdit* editor = OpenOn("KIND_NAME", [&](TColumnEx* c) { c->DropDownBox()->SetListSource(&picksSource); });
  ASSERT_NE(editor, nullptr);
  editor->SelectAll();
  screen.TypeText("wi");  // "w" completes to "welding"; "wiring" is not in the column's list
  EXPECT_EQ(editor->Text(), "welding");
  EXPECT_EQ(Kid(), 20);
  screen.PressKey(VK_ESCAPE);
  screen.PressKey(VK_ESCAPE);
  column->DropDownBox()->SetListSource(nullptr);
}

TEST_F(DBGridExLookupColumnTest, TitledMultiFieldListPicksWithKeysAndCancelsWithEscape) {
  TDBGridInplaceEdit* editor = OpenTitled();
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->EditStyle(), esLookupList);
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  TPopupDataGridEx* list = editor->LookupGrid();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(editor->ListVisible());
  EXPECT_TRUE(list->Visible());
  EXPECT_TRUE(list->ShowTitles());
  EXPECT_TRUE(list->SpecRowVisible());
  EXPECT_EQ(list->Columns()->Count(), 2);
  EXPECT_EQ(list->LookupText(), Sjis("機械"));  // on the order's kind, its NAME as the text
  EXPECT_GE(list->Width(), editor->Width());
  // The list lies inside the desktop's work area.
  const TRect work = GetDesktopWorkArea();
  EXPECT_GE(list->Top(), work.Top);
  EXPECT_LE(list->Top() + list->Height(), work.Bottom);

  screen.PressKey(VK_DOWN);
  EXPECT_EQ(editor->Text(), "welding");
  EXPECT_EQ(Kid(), 10) << "moving in the list writes nothing";
  screen.PressKey(VK_ESCAPE);
  EXPECT_FALSE(editor->ListVisible());
  EXPECT_EQ(editor->Text(), Sjis("機械"));
  EXPECT_EQ(Kid(), 10);

  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  screen.PressKey(VK_DOWN);
  screen.PressKey(VK_DOWN);
  screen.PressKey(VK_RETURN);
  EXPECT_FALSE(editor->ListVisible());
  EXPECT_EQ(Kid(), 30);
  EXPECT_EQ(editor->Text(), "wiring");

  // Up past the first row reaches the special row, whose value the key takes.
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  screen.PressKey(VK_HOME, TShiftState{ssCtrl});
  screen.PressKey(VK_UP);
  EXPECT_TRUE(list->SpecRowCurrent());
  EXPECT_EQ(editor->Text(), Sjis("(なし)"));
  screen.PressKey(VK_RETURN);
  EXPECT_EQ(Kid(), 0);
  EXPECT_EQ(editor->Text(), Sjis("(なし)"));
}

TEST_F(DBGridExLookupColumnTest, TheWheelOverAnOpenListScrollsItAndLeavesTheKey) {
  TDBGridInplaceEdit* editor = OpenOn("KIND_NAME", [](TColumnEx* c) { c->SetDropDownRows(2); });
  ASSERT_NE(editor, nullptr);
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  TPopupDataGridEx* list = editor->LookupGrid();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(editor->ListVisible());
  ASSERT_EQ(list->DataLink()->RecordCount(), 2);
  ASSERT_EQ(list->CellText(0, 0), Sjis("機械"));
  const TPoint over = PopupRow(list, list->FixedRows());
  screen.Wheel(over, -WHEEL_DELTA);
  EXPECT_EQ(list->CellText(0, 0), "welding");
  EXPECT_EQ(list->CellText(0, 1), "wiring");
  screen.Wheel(over, WHEEL_DELTA);
  EXPECT_EQ(list->CellText(0, 0), Sjis("機械"));
  EXPECT_TRUE(editor->ListVisible());
  screen.PressKey(VK_ESCAPE);
  EXPECT_EQ(Kid(), 10);
  EXPECT_EQ(editor->Text(), Sjis("機械"));
}

TEST_F(DBGridExLookupColumnTest, RowsAcceptOnReleaseTitlesDoNotAndTheSpecialRowHasAShortcut) {
  TDBGridInplaceEdit* editor = OpenTitled();
  ASSERT_NE(editor, nullptr);
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  TPopupDataGridEx* list = editor->LookupGrid();
  ASSERT_TRUE(list && list->Visible());
  // A release on the title row keeps the list open; one on a list row takes that row.
  screen.MouseDown(PopupRow(list, 0));
  screen.MouseUp(PopupRow(list, 0));
  EXPECT_TRUE(editor->ListVisible());
  screen.MouseDown(PopupRow(list, list->FirstListRow() + 1));
  screen.MouseUp(PopupRow(list, list->FirstListRow() + 1));
  EXPECT_FALSE(editor->ListVisible());
  EXPECT_EQ(Kid(), 20);
  EXPECT_EQ(editor->Text(), "welding");

  // Alt+Delete, the special row's shortcut, writes its value without opening the list.
  screen.PressKey(VK_DELETE, TShiftState{ssAlt});
  EXPECT_EQ(Kid(), 0);
  EXPECT_EQ(editor->Text(), Sjis("(なし)"));
  EXPECT_FALSE(editor->ListVisible());
}

TEST_F(DBGridExLookupColumnTest, ASizeGivenByTheUserIsWrittenBackOnCancelToo) {
  TDBGridInplaceEdit* editor = OpenTitled();
  ASSERT_NE(editor, nullptr);
  column->SetDropDownRows(2);
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  TPopupDataGridEx* list = editor->LookupGrid();
  ASSERT_TRUE(list && list->Visible());
  EXPECT_EQ(list->RowCount(), 2);
  ASSERT_TRUE(list->SizeGrip()->Visible());
  const TPoint grip = list->SizeGrip()->ClientToScreen({list->SizeGrip()->Width() - 2, list->SizeGrip()->Height() - 2});
  const int32_t rowHeight = list->HeightForRows(2) - list->HeightForRows(1);
  screen.MouseDown(grip);
  screen.MoveMouse({grip.X + 40, grip.Y + rowHeight + 3});
  screen.MouseUp({grip.X + 40, grip.Y + rowHeight + 3});
  EXPECT_EQ(list->RowCount(), 3);
  const int32_t width = list->Width();
  screen.PressKey(VK_ESCAPE);
  EXPECT_EQ(column->DropDownRows(), 3u);
  EXPECT_EQ(column->DropDownWidth(), width);
  EXPECT_EQ(Kid(), 10);
}

TEST_F(DBGridExLookupColumnTest, GivenListColumnsAreShownAndTheSpecialRowTakesTheTextColumnsCell) {
  TDBGridInplaceEdit* editor = OpenOn("KIND_NAME", [](TColumnEx* c) {
    c->SetDropDownShowTitles(true);
    TColumnEx* code = c->DropDownBox()->Columns()->Add();
    code->SetFieldName("CODE");
    code->Title()->SetCaption(Sjis("記号"));
    TColumnEx* name = c->DropDownBox()->Columns()->Add();
    name->SetFieldName("NAME");
    name->Title()->SetCaption(Sjis("名称"));
    c->DropDownSpecRow()->SetCellsText(Sjis("-;(なし)"));  // one cell per given column
    c->DropDownSpecRow()->SetValue(Variant(0));
    c->DropDownSpecRow()->SetVisible(true);
  });
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(column->LookupDisplayFields(), "NAME");
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  TPopupDataGridEx* list = editor->LookupGrid();
  ASSERT_TRUE(list && editor->ListVisible());
  ASSERT_EQ(list->Columns()->Count(), 2) << "the given columns, not one per shown field";
  EXPECT_EQ(list->Columns()->Items(0)->FieldName(), "CODE");
  EXPECT_EQ(list->Columns()->Items(1)->Title()->Caption(), Sjis("名称"));
  EXPECT_EQ(list->CellText(0, list->DataLink()->ActiveRecord()), "M");
  screen.PressKey(VK_DOWN);
  EXPECT_EQ(editor->Text(), "welding");
  screen.PressKey(VK_RETURN);
  EXPECT_EQ(Kid(), 20);
  EXPECT_EQ(editor->Text(), "welding");
  // The special row's text is the cell of the NAME column, in the list and by its shortcut.
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  screen.PressKey(VK_HOME, TShiftState{ssCtrl});
  screen.PressKey(VK_UP);
  ASSERT_TRUE(list->SpecRowCurrent());
  EXPECT_EQ(editor->Text(), Sjis("(なし)"));
  screen.PressKey(VK_ESCAPE);
  screen.PressKey(VK_DELETE, TShiftState{ssAlt});
  EXPECT_EQ(Kid(), 0);
  EXPECT_EQ(editor->Text(), Sjis("(なし)"));
}

TEST_F(DBGridExLookupColumnTest, ListDefaultsAndAFreedColumnLeavingTheEditor) {
  TDBGridInplaceEdit* editor = OpenOn("KIND_NAME");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(column->LookupDisplayFields(), "NAME");
  EXPECT_FALSE(column->DropDownShowTitles());
  grid->ColumnDefValues()->SetDropDownShowTitles(true);
  EXPECT_TRUE(column->DropDownShowTitles());
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  ASSERT_TRUE(editor->ListVisible());
  screen.PressKey(VK_ESCAPE);
  screen.PressKey(VK_ESCAPE);  // the editor closes
  grid->BeginLayout();
  grid->Columns()->Clear();  // the column and its list grid go
  grid->EndLayout();
  EXPECT_EQ(editor->LookupGrid(), nullptr);
}

TEST_F(DBGridExEditorTest, AnOpenEditorFollowsALayoutChangeAndKeepsTypingOnlyForItsField) {
  TDBGridOptions options = grid->Options();
  options.Include(dgAlwaysShowEditor);
  grid->SetOptions(options);
  auto current = [this] { return dynamic_cast<TDBGridInplaceEdit*>(grid->InplaceEditor()); };
  auto rebuild = [this](const char* fieldName) {
    grid->BeginLayout();
    grid->Columns()->Clear();
    column = grid->Columns()->Add();
    column->SetFieldName(fieldName);
    grid->EndLayout();
    screen.Process();
  };
  // The column's own settings change under the open editor: it takes them at once.
  TDBGridInplaceEdit* editor = OpenOn("KIND");
  ASSERT_NE(editor, nullptr);
  ASSERT_FALSE(editor->ReadOnly());
  column->SetReadOnly(true);
  column->SetColor(clYellow);
  column->SetButtonStyle(cbsEllipsis);
  screen.Process();
  editor = current();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->ReadOnly());
  EXPECT_EQ(editor->Color(), clYellow);
  EXPECT_EQ(editor->EditStyle(), esEllipsis);
  // The columns rebuilt on another field: the editor shows that field, not the old text.
  rebuild("DAY");
  editor = current();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->Visible());
  EXPECT_EQ(editor->EditStyle(), esCalendar);
  EXPECT_EQ(editor->Text(), "");

  struct TCase {
    const char* Name;
    std::function<void()> Change;
    bool KeepsTyping;  // else the editor holds the new field's text and KIND keeps its own
    const char* WantText;  // the editor's text after the change when the typing is not kept
  };
  const TCase cases[] = {
      {"same field, a title changed: the typing stays and is posted",
       [this] { column->Title()->SetCaption("Kind"); }, true, ""},
      {"same field, its colour changed", [this] { column->SetColor(clAqua); }, true, ""},
      {"another field now: the typing is not posted to it", [&] { rebuild("ID"); }, false, "1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    rows->First();
    editor = OpenOn("KIND");
    ASSERT_NE(editor, nullptr);
    screen.TypeText("zz");
    const std::string typed = editor->Text();
    ASSERT_NE(typed, "apple");
    c.Change();
    editor = current();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->Text(), c.KeepsTyping ? typed : std::string(c.WantText));
    EXPECT_EQ(editor->Modified(), c.KeepsTyping);
    rows->Post();  // the grid hands over the editor's text when it was typed
    EXPECT_EQ(rows->FieldByName("ID")->AsInteger(), 1);
    EXPECT_EQ(rows->FieldByName("KIND")->AsString(), c.KeepsTyping ? typed : std::string("apple"));
    rows->Edit();
    rows->FieldByName("KIND")->SetAsString("apple");
    rows->Post();
  }
}

}  // namespace

namespace {

// The drop-downs answer the mouse: a press and release on a pick-list item, a calendar day or
// an MRU entry picks it (the press lends the drop-down neither the activation nor the focus,
// which would close it first); a size given with the pick list's grip is kept on Escape.
TEST_F(DBGridExEditorTest, AClickInADropDownPicksAndItsGripSizesIt) {
  const auto clickAt = [&](TWinControl* list, TPoint client) { screen.Click(list->ClientToScreen(client)); };
  TDBGridInplaceEdit* editor = OpenOn("KIND", [this](TColumnEx* c) {
    PickList(c);
    c->SetDropDownSizing(true);
  });
  ASSERT_NE(editor, nullptr);
  screen.PressKey(VK_DOWN, {ssAlt});
  ASSERT_TRUE(editor->ListVisible());
  TPopupListboxEx* list = editor->PickListBox();
  const TRect item = list->ItemRect(2);
  clickAt(list, {item.Left + 5, (item.Top + item.Bottom) / 2});
  EXPECT_FALSE(editor->ListVisible());
  EXPECT_EQ(editor->Text(), "banana");
  EXPECT_TRUE(editor->Focused());
  EXPECT_EQ(GetCapture(), 0u);
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(rows->FieldByName("KIND")->AsString(), "banana");

  // The grip: dragged one item higher and wider, then Escape keeps the size and the text.
  screen.PressKey(VK_F2);
  screen.PressKey(VK_DOWN, {ssAlt});
  ASSERT_TRUE(editor->ListVisible());
  ASSERT_TRUE(list->SizeGrip()->Visible());
  const TPoint grip = list->SizeGrip()->ClientToScreen({list->SizeGrip()->Width() - 2, list->SizeGrip()->Height() - 2});
  const int rowsBefore = (list->ClientHeight()) / list->ItemHeight();
  screen.MouseDown(grip);
  screen.MoveMouse({grip.X + 40, grip.Y - list->ItemHeight()});
  screen.MouseUp({grip.X + 40, grip.Y - list->ItemHeight()});
  ASSERT_TRUE(editor->ListVisible()) << "the grip's press keeps the list open";
  const int32_t width = list->Width();
  screen.PressKey(VK_DOWN);
  screen.PressKey(VK_ESCAPE);
  EXPECT_FALSE(editor->ListVisible());
  EXPECT_EQ(column->DropDownWidth(), width);
  EXPECT_EQ(column->DropDownRows(), static_cast<uint32_t>(rowsBefore - 1));
  EXPECT_EQ(editor->Text(), "banana");
  screen.TypeKey(VK_ESCAPE);

  editor = OpenOn("DAY");
  ASSERT_NE(editor, nullptr);
  screen.PressKey(VK_DOWN, {ssAlt});
  ASSERT_TRUE(editor->ListVisible());
  TPopupMonthCalendarEx* calendar = editor->CalendarBox();
  TPoint day{-1, -1};
  for (int32_t y = 0; y < calendar->ClientHeight() && day.X < 0; ++y) {
    for (int32_t x = 0; x < calendar->ClientWidth() && day.X < 0; ++x) {
      if (calendar->HitTest({x, y}) == mchtCalendarDay) day = {x, y};
    }
  }
  ASSERT_GE(day.X, 0);
  clickAt(calendar, day);
  EXPECT_FALSE(editor->ListVisible());
  EXPECT_FALSE(rows->FieldByName("DAY")->IsNull()) << "the clicked day is written";
  screen.TypeKey(VK_ESCAPE);

  editor = OpenOn("KIND", [](TColumnEx* c) {
    c->MRUList()->SetActive(true);
    for (const char* entry : {"alpha", "Albert"}) c->MRUList()->Items().Add(entry);
  });
  ASSERT_NE(editor, nullptr);
  editor->SelectAll();
  screen.TypeText("al");
  ASSERT_TRUE(editor->MRUListShowing());
  TMRUListboxEx* mru = editor->MRUListBox();
  const TRect second = mru->ItemRect(1);
  clickAt(mru, {second.Left + 5, (second.Top + second.Bottom) / 2});
  EXPECT_FALSE(editor->MRUListShowing());
  EXPECT_EQ(editor->Text(), "Albert");
}

}  // namespace
