#include "controls/DBCtrlsEx.h"

#include <gtest/gtest.h>

#include "controls/ControlConsts.h"
#include "controls/DBDateTimeEditEx.h"
#include "controls/DBLookupEx.h"
#include "controls/tests/ControlsTestSupport.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/ActnList.h"
#include "platform/gui/Menus.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/SysMetrics.h"

#if defined(CONTROLS_WITH_DATA)
#include "data/VaruruDatabase.h"
#include "data/VaruruTable.h"
#include "platform/os/tests/TestSupport.h"
#endif

namespace {

// The bound edits run over two kinds of data set: the in-memory one of the data-set layer and
// a table of the engine (through the data-access components, when they are built). Each kind
// makes ID (integer) and NAME (string of 20) with two rows.
enum TDataSetKind { dskMemory, dskEngineTable };

struct TRows {
  std::shared_ptr<void> Keep;  // what the data set needs alive (the database and its folder)
  std::unique_ptr<TDataSet> DataSet;
  std::function<void(bool)> SetReadOnly;  // while closed
};

void AddTwoRows(TDataSet& ds) {
  ds.AppendRecord({Variant(1), Variant(Sjis("山田"))});
  ds.AppendRecord({Variant(2), Variant("b")});
  ds.First();
}

TRows MakeRows(TDataSetKind kind) {
  TRows rows;
  if (kind == dskMemory) {
    auto ds = std::make_unique<TMemDataSet>(nullptr);
    ds->SetName("Rows");
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->FieldDefs()->Add("NAME", ftString, 20);
    ds->CreateDataSet();
    TMemDataSet* raw = ds.get();
    rows.SetReadOnly = [raw](bool value) { raw->SetReadOnly(value); };
    rows.DataSet = std::move(ds);
  }
#if defined(CONTROLS_WITH_DATA)
  if (kind == dskEngineTable) {
    struct TFolder {
      ostest::ScratchDir Dir;
      TVARURUDatabase Database{nullptr};
    };
    auto folder = std::make_shared<TFolder>();
    folder->Database.SetDatabaseName("ControlsRows");
    folder->Database.SetDirectory(folder->Dir.Path());
    auto table = std::make_unique<TVARURUTable>(nullptr);
    table->SetName("Rows");
    table->SetDatabaseName("ControlsRows");
    table->SetTableName("Rows");
    table->FieldDefs()->Add("ID", ftInteger);
    table->FieldDefs()->Add("NAME", ftString, 20);
    table->CreateTable();
    table->Open();
    TVARURUTable* raw = table.get();
    rows.SetReadOnly = [raw](bool value) { raw->SetReadOnly(value); };
    rows.Keep = folder;
    rows.DataSet = std::move(table);
  }
#endif
  if (rows.DataSet) AddTwoRows(*rows.DataSet);
  return rows;
}

class DBEditTest : public ControlsExTest, public ::testing::WithParamInterface<TDataSetKind> {
 protected:
  TRows made;
  TDataSet* rows = nullptr;
  std::unique_ptr<TDataSource> source = std::make_unique<TDataSource>(nullptr);
  TDBEditEx* edit = nullptr;
  TEdit* other = nullptr;
  TErrorLog errors;

  void SetUp() override {
#if !defined(CONTROLS_WITH_DATA)
    if (GetParam() == dskEngineTable) {
      GTEST_SKIP() << "the engine-table run needs TVARURUTable of the data-access components order (data/), "
                      "which has not landed yet";
    }
#endif
    ControlsExTest::SetUp();
    made = MakeRows(GetParam());
    rows = made.DataSet.get();
    source->SetDataSet(rows);
    edit = Make<TDBEditEx>(10, 10, 150, 21);
    edit->SetName("Edit1");
    edit->SetDataSource(source.get());
    edit->SetDataField("NAME");
    other = Make<TEdit>(10, 60, 100, 21);
    screen.Process();
  }
  void TearDown() override {
    host.reset();
    source.reset();
    made = TRows();
  }
  TField* Name() { return rows->FieldByName("NAME"); }
};

TEST_P(DBEditTest, TypedDoubleByteTextIsPostedWhole) {
  EXPECT_EQ(edit->Text(), Sjis("山田"));
  EXPECT_EQ(edit->MaxLength(), 20) << "the string field's size";
  Focus(edit);
  screen.PressKey(VK_END);
  screen.TypeText(Sjis("太郎"));
  EXPECT_EQ(edit->Text(), Sjis("山田太郎"));
  EXPECT_EQ(rows->State(), dsEdit);
  EXPECT_TRUE(edit->Modified());
  Focus(other);
  EXPECT_EQ(Name()->AsString(), Sjis("山田太郎"));
  EXPECT_FALSE(edit->Modified());
  rows->Post();
  rows->First();
  EXPECT_EQ(Name()->AsString(), Sjis("山田太郎"));
  // The byte limit never splits a character: 20 bytes hold ten double-byte characters.
  Focus(edit);
  edit->SelectAll();
  screen.TypeText(Sjis("あいうえおかきくけこさ"));
  EXPECT_EQ(edit->Text(), Sjis("あいうえおかきくけこ"));
}

TEST_P(DBEditTest, EscapeRestoresTheFieldAndSelectsAll) {
  Focus(edit);
  edit->SelectAll();
  screen.TypeText("xyz");
  EXPECT_EQ(edit->Text(), "xyz");
  screen.TypeKey(VK_ESCAPE);
  EXPECT_EQ(edit->Text(), Sjis("山田"));
  EXPECT_EQ(edit->SelLength(), static_cast<int>(Sjis("山田").size()));
  Focus(other);
  EXPECT_EQ(Name()->AsString(), Sjis("山田")) << "nothing written";
}

TEST_P(DBEditTest, AFailedUpdateOnLeavingKeepsTheFocusTheTextAndModified) {
  edit->SetDataField("ID");
  EXPECT_EQ(edit->MaxLength(), 0) << "the string field's size is given back";
  Focus(edit);
  edit->SelectAll();
  screen.TypeText("1-2");
  Focus(other);
  ASSERT_EQ(errors.Messages.size(), 1u);
  EXPECT_TRUE(edit->Focused());
  EXPECT_EQ(edit->Text(), "1-2");
  EXPECT_TRUE(edit->Modified());
  EXPECT_EQ(edit->SelLength(), 3);
  EXPECT_EQ(rows->FieldByName("ID")->AsInteger(), 1);
  // Leaving again without a change tries again; a corrected text is written.
  Focus(other);
  EXPECT_EQ(errors.Messages.size(), 2u);
  EXPECT_TRUE(edit->Focused());
  edit->SelectAll();
  screen.TypeText("12");
  Focus(other);
  EXPECT_EQ(errors.Messages.size(), 2u);
  EXPECT_EQ(rows->FieldByName("ID")->AsInteger(), 12);
}

TEST_P(DBEditTest, ARejectedCharacterBeepsAndIsDropped) {
  edit->SetDataField("ID");
  Focus(edit);
  edit->SelectAll();
  const int beeps = screen.BeepCount();
  screen.TypeText("a");
  EXPECT_EQ(screen.BeepCount(), beeps + 1);
  EXPECT_EQ(edit->Text(), "1");
  // A rejected lead byte takes its trail byte with it.
  screen.TypeText(Sjis("日") + "7");
  EXPECT_EQ(screen.BeepCount(), beeps + 2);
  EXPECT_EQ(edit->Text(), "7");
}

TEST_P(DBEditTest, AReadOnlyDataSetLeavesTheTextAlone) {
  rows->Close();
  made.SetReadOnly(true);
  rows->Open();
  Focus(edit);
  edit->SelectAll();
  screen.TypeText("x");
  EXPECT_EQ(edit->Text(), Sjis("山田"));
  EXPECT_EQ(rows->State(), dsBrowse);
}

TEST_P(DBEditTest, AMissingFieldRaisesNamingTheControl) {
  try {
    edit->SetDataField("NOPE");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Edit1"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("NOPE"), std::string::npos) << e.what();
  }
  EXPECT_EQ(edit->Field(), nullptr);
}

TEST_P(DBEditTest, RightAlignedTextIsPaintedFlushRightWhileUnfocused) {
  edit->SetAlignment(taRightJustify);
  const auto texts = PaintOps(edit, dkTextRect);
  ASSERT_EQ(texts.size(), 1u);
  const TRect r = Rect(0, 0, edit->ClientWidth() - edit->ButtonsWidth(), edit->ClientHeight());
  const intptr_t margins = edit->Perform(EM_GETMARGINS, 0, 0);
  const int32_t width = static_cast<int32_t>(Sjis("山田").size()) * 6;  // 12-pixel font: 6 per byte
  EXPECT_EQ(texts[0].Text, Sjis("山田"));
  EXPECT_EQ(texts[0].Points.empty() ? texts[0].Rect.Right : texts[0].Points[0].X,
            r.Right - width - (HiWord(static_cast<uintptr_t>(margins)) + 1));
  Focus(edit);
  EXPECT_TRUE(PaintOps(edit, dkTextRect).empty()) << "focused: the window draws its text";
}

TEST_P(DBEditTest, MRUListAddsOnLeavingAndDropsDownWhileTyping) {
  edit->MRUList().SetActive(true);
  Focus(edit);
  edit->SelectAll();
  screen.TypeText("apple");
  Focus(other);
  Focus(edit);
  edit->SelectAll();
  screen.TypeText("apricot");
  Focus(other);
  Focus(edit);
  edit->SelectAll();
  screen.TypeText("   ");
  Focus(other);
  ASSERT_EQ(edit->MRUList().Items().Count(), 2) << "blanks only are not kept";
  EXPECT_EQ(edit->MRUList().Items().Get(1), "apricot");
  Focus(edit);
  edit->SelectAll();
  screen.TypeText("A");
  ASSERT_NE(edit->MRUListBox(), nullptr);
  EXPECT_TRUE(edit->MRUList().DroppedDown());
  EXPECT_TRUE(edit->MRUListBox()->Visible());
  EXPECT_EQ(edit->MRUListBox()->Count(), 2) << "both begin with a, without regard to case";
  EXPECT_EQ(edit->MRUListBox()->Top(), edit->ClientToScreen({0, 0}).Y + edit->Height());
  screen.TypeText("pr");
  EXPECT_EQ(edit->MRUListBox()->Count(), 1);
  screen.PressKey(VK_DOWN);
  EXPECT_EQ(edit->MRUListBox()->ItemIndex(), 0);
  screen.TypeKey(VK_RETURN);
  EXPECT_FALSE(edit->MRUList().DroppedDown());
  EXPECT_FALSE(edit->MRUListBox()->Visible());
  EXPECT_EQ(edit->Text(), "apricot");
  // Escape closes it without taking anything; the text stays as typed.
  edit->SelectAll();
  screen.TypeText("ap");
  EXPECT_TRUE(edit->MRUList().DroppedDown());
  screen.PressKey(VK_DOWN);
  screen.TypeKey(VK_ESCAPE);
  EXPECT_FALSE(edit->MRUList().DroppedDown());
  EXPECT_EQ(edit->Text(), "ap");
  // Nothing matches: no list.
  screen.TypeText("z");
  EXPECT_FALSE(edit->MRUList().DroppedDown());
}

// The MRU list answers the mouse while the edit keeps the focus: dragging its grip makes it
// taller (the new row count becomes MRUList.Rows) and leaves it open; a click on an item takes
// that item.
TEST_P(DBEditTest, TheMRUListTakesAClickedItemAndKeepsTheRowsItIsResizedTo) {
  edit->MRUList().SetActive(true);
  for (const char* word : {"a1", "a2", "a3", "a4", "a5", "a6"}) edit->MRUList().Items().Add(word);
  edit->MRUList().SetRows(3);
  Focus(edit);
  edit->SelectAll();
  screen.TypeText("a");
  TMRUListboxEx* box = edit->MRUListBox();
  ASSERT_TRUE(box && edit->MRUList().DroppedDown());
  ASSERT_EQ(box->Rows(), 3);
  TSizeGripEx* grip = box->SizeGrip();
  const TPoint start = At(grip, grip->Width() - 2, grip->Height() - 2);
  const TPoint end{start.X, start.Y + 2 * box->ItemHeight()};
  screen.MouseDown(start);
  EXPECT_TRUE(edit->MRUList().DroppedDown()) << "a press on the grip does not close it";
  screen.MoveMouse(end);
  screen.MouseUp(end);
  EXPECT_TRUE(edit->MRUList().DroppedDown());
  EXPECT_TRUE(edit->Focused());
  EXPECT_EQ(box->Rows(), 5);
  EXPECT_EQ(edit->MRUList().Rows(), 5);
  const TRect second = box->ItemRect(1);
  screen.MouseDown(At(box, second.Left + 5, second.Top + 2));
  EXPECT_TRUE(edit->MRUList().DroppedDown());
  EXPECT_TRUE(edit->Focused());
  screen.MouseUp(At(box, second.Left + 5, second.Top + 2));
  EXPECT_FALSE(edit->MRUList().DroppedDown());
  EXPECT_EQ(edit->Text(), "a2");
  EXPECT_TRUE(edit->Focused());
}

// A plain edit drops nothing down: its main button is hidden and the text runs to the border.
// The edits that drop something down show theirs, with Alt+Down.
TEST_P(DBEditTest, OnlyEditsThatDropSomethingDownShowTheMainButton) {
  screen.Process();
  EXPECT_FALSE(edit->EditButton().Visible());
  EXPECT_EQ(edit->EditButton().ShortCut(), 0);
  EXPECT_EQ(edit->ButtonsWidth(), 0);
  EXPECT_EQ(edit->EditRect().Right, edit->ClientWidth());
  if (TEditButtonControlEx* main = edit->ButtonControl(0)) {
    EXPECT_FALSE(main->Visible());
  }
  Focus(edit);
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  EXPECT_FALSE(edit->DroppedDown());
  auto* date = Make<TDBDateTimeEditEx>(10, 60, 150, 21);
  auto* lookup = Make<TDBLookupComboboxEx>(10, 90, 150, 21);
  for (TCustomDBEditEx* dropping : std::initializer_list<TCustomDBEditEx*>{date, lookup}) {
    screen.Process();
    EXPECT_TRUE(dropping->EditButton().Visible());
    EXPECT_EQ(dropping->EditButton().ShortCut(), ShortCut(VK_DOWN, TShiftState{ssAlt}));
    ASSERT_NE(dropping->ButtonControl(0), nullptr);
    EXPECT_TRUE(dropping->ButtonControl(0)->Visible());
    EXPECT_GT(dropping->ButtonsWidth(), 0);
  }
}

TEST_P(DBEditTest, ButtonShortcutsAndTheMainButtonsDropDown) {
  // Shown, a plain edit's main button drops down as the date and lookup edits' do.
  edit->EditButton().SetVisible(true);
  edit->EditButton().SetShortCut(ShortCut(VK_DOWN, TShiftState{ssAlt}));
  TEditButtonEx* extra = edit->EditButtons().Add();
  extra->SetVisible(true);
  extra->SetStyle(ebsEllipsisEx);
  extra->SetShortCut(ShortCut(VK_F4, {}));
  std::vector<bool> tops;
  int clicks = 0;
  extra->OnDown = [&](TObject*, bool top, bool&, bool&) { tops.push_back(top); };
  extra->OnClick = [&](TObject*, bool&) { ++clicks; };
  screen.Process();
  ASSERT_NE(edit->ButtonControl(1), nullptr);
  EXPECT_GT(edit->ButtonControl(1)->Left(), edit->ButtonControl(0)->Left()) << "the last item is outermost";
  Focus(edit);
  screen.PressKey(VK_F4);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(tops, std::vector<bool>{false}) << "as a press on the lower half";
  // Alt+Down drops the main button's drop-down (the base edit holds the button down).
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  EXPECT_TRUE(edit->DroppedDown());
  EXPECT_TRUE(edit->ButtonControl(0)->Down());
  // A press on the main button closes it and does not open it again.
  TEditButtonControlEx* main = edit->ButtonControl(0);
  screen.Click(At(main, main->Width() / 2, main->Height() / 2));
  EXPECT_FALSE(edit->DroppedDown());
  EXPECT_FALSE(main->Down());
  screen.Click(At(main, main->Width() / 2, main->Height() / 2));
  EXPECT_TRUE(edit->DroppedDown()) << "the next press opens it";
  // A drop-down that closes during a press (as a calendar losing the focus to it does) posts
  // message 1126, which keeps that same press from opening it again.
  main->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { edit->CloseUp(false); };
  screen.MouseDown(At(main, 2, 2));
  EXPECT_FALSE(edit->DroppedDown());
  screen.MouseUp(At(main, 2, 2));
  EXPECT_FALSE(edit->DroppedDown());
  main->OnMouseDown = nullptr;
  // Buttons of an edit without an active data set are disabled.
  rows->Close();
  EXPECT_FALSE(edit->ButtonControl(0)->Enabled());
}

TEST_P(DBEditTest, FlatEditsHaveSeparatorsAndNarrowButtons) {
  edit->EditButton().SetVisible(true);
  edit->EditButtons().Add()->SetVisible(true);
  edit->SetFlat(true);
  screen.Process();
  EXPECT_EQ(edit->ButtonControl(0)->Width(), FlatButtonWidth());
  EXPECT_EQ(edit->ButtonsWidth(), 2 * (FlatButtonWidth() + 1));
  edit->SetFlat(false);
  EXPECT_EQ(edit->ButtonsWidth(), 2 * GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(edit->EditRect().Right, edit->ClientWidth() - edit->ButtonsWidth()) << "the text stops before the buttons";
}

TEST_P(DBEditTest, TheFlatBorderFollowsTheActiveState) {
  edit->SetFlat(true);
  const TRect outer = Rect(0, 0, edit->Width(), edit->Height());
  const TRect inner = InflateRectBy(outer, -1, -1);
  // The control's frame operations on the whole window (over the window's own 3-D border):
  // frames in the face colour, or a one-line sunken edge.
  auto frame = [&](TDrawOpKind kind, const TRect& r) {
    screen.ClearRecordings();
    RedrawWindow(edit->Handle(), nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    int n = 0;
    for (const TDrawOp& op : screen.Recording(edit->Handle()).CanvasOps(edit->Handle())) {
      const bool mine = kind == dkFrameRect ? op.Brush.Color == ColorToRGB(clBtnFace) : op.Flags == BDR_SUNKENOUTER;
      if (op.Kind == kind && op.Rect == r && mine) ++n;
    }
    return n;
  };
  EXPECT_EQ(frame(dkFrameRect, outer), 1);
  EXPECT_EQ(frame(dkFrameRect, inner), 1);
  EXPECT_EQ(frame(dkDrawEdge, outer), 0);
  EXPECT_FALSE(edit->ButtonControl(0)->Active());
  Focus(edit);
  EXPECT_TRUE(edit->BorderActive());
  EXPECT_TRUE(edit->ButtonControl(0)->Active());
  EXPECT_EQ(frame(dkDrawEdge, outer), 1) << "a sunken edge while active";
  EXPECT_EQ(frame(dkFrameRect, outer), 0);
  EXPECT_EQ(frame(dkFrameRect, inner), 1);
}

// An action aimed at a data source: counts what it was asked to do.
class TSourceAction : public TBasicAction {
 public:
  TSourceAction() : TBasicAction(nullptr) {}
  bool HandlesTarget(TObject* target) override { return dynamic_cast<TDataSource*>(target) != nullptr; }
  void ExecuteTarget(TObject* target) override { executed.push_back(target); }
  void UpdateTarget(TObject* target) override { updated.push_back(target); }
  std::vector<TObject*> executed, updated;
};

TEST_P(DBEditTest, ActionsReachTheBoundDataSource) {
  TSourceAction action;
  EXPECT_TRUE(edit->ExecuteAction(&action));
  EXPECT_TRUE(edit->UpdateAction(&action));
  ASSERT_EQ(action.executed.size(), 1u);
  EXPECT_EQ(action.executed[0], source.get());
  ASSERT_EQ(action.updated.size(), 1u);
  EXPECT_EQ(action.updated[0], source.get());
  // Dispatched to the focused control, it finds the source through the edit.
  Focus(edit);
  EXPECT_TRUE(DispatchActionExecute(&action));
  EXPECT_EQ(action.executed.size(), 2u);
  edit->SetDataSource(nullptr);
  EXPECT_FALSE(edit->ExecuteAction(&action)) << "no source, nothing to act on";
  EXPECT_EQ(action.executed.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(DataSets, DBEditTest, ::testing::Values(dskMemory, dskEngineTable),
                         [](const ::testing::TestParamInfo<TDataSetKind>& info) {
                           return info.param == dskMemory ? std::string("Memory") : std::string("EngineTable");
                         });

// --- Without a field ---

class UnboundEditTest : public ControlsExTest {
 protected:
  TDBEditEx* edit = nullptr;
  TEdit* other = nullptr;
  void SetUp() override {
    ControlsExTest::SetUp();
    edit = Make<TDBEditEx>(10, 10, 150, 21);
    other = Make<TEdit>(10, 60, 100, 21);
  }
};

TEST_F(UnboundEditTest, HoldsItsOwnValue) {
  EXPECT_TRUE(edit->DataLink().DataIndependent());
  edit->SetText(Sjis("東京"));
  EXPECT_EQ(edit->Value().AsString(), Sjis("東京"));
  edit->SetValue(Variant("x"));
  EXPECT_EQ(edit->Text(), "x");
  Focus(edit);
  edit->SelectAll();
  screen.TypeText(Sjis("大阪"));
  EXPECT_EQ(edit->Value().AsString(), "x") << "written on leaving";
  Focus(other);
  EXPECT_EQ(edit->Value().AsString(), Sjis("大阪"));
  Focus(edit);
  screen.TypeText("zz");
  screen.TypeKey(VK_ESCAPE);
  EXPECT_EQ(edit->Text(), Sjis("大阪"));
  // A beep belongs to a field's test only.
  const int beeps = screen.BeepCount();
  screen.TypeText("q");
  EXPECT_EQ(screen.BeepCount(), beeps);
  EXPECT_TRUE(edit->ButtonControl(0)->Enabled());
}

// The holder of an in-place editor, as the grid's filter row will be.
class TFakeHolder : public TComponent, public IInplaceEditHolderEx {
 public:
  explicit TFakeHolder(TComponent* owner) : TComponent(owner) {}
  bool ReadOnly = false;
  TPoint DownPos{-100, -100};
  uint32_t DownTime = 0;
  std::vector<std::string> Log;
  uint32_t Swallow = 0;

  bool InplaceEditorReadOnly() override {
    Log.push_back("readonly");
    return ReadOnly;
  }
  void GetMouseDownInfo(TPoint& pos, uint32_t& time) override {
    pos = DownPos;
    time = DownTime;
  }
  bool InplaceEditWndProc(TMessage& m) override { return Swallow != 0 && m.Msg == Swallow; }
  void InplaceEditKeyDown(uint16_t& key, TShiftState) override { Log.push_back("down " + std::to_string(key)); }
  void InplaceEditKeyPress(char& key) override {
    Log.push_back(std::string("press ") + key);
    if (key == '!') key = 0;
  }
  void InplaceEditKeyUp(uint16_t& key, TShiftState) override { Log.push_back("up " + std::to_string(key)); }
};

TEST_F(UnboundEditTest, TheHolderSeesEverythingFirst) {
  TComponent plain(nullptr);
  try {
    edit->SetInplaceEditHolder(&plain);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "InplaceEditHolder have to support IInplaceEditHolderEx interface");
  }
  TFakeHolder holder(nullptr);
  holder.ReadOnly = true;
  edit->SetInplaceEditHolder(&holder);
  EXPECT_EQ(edit->InplaceEditHolder(), &holder);
  Focus(edit);
  screen.TypeText("a");
  EXPECT_EQ(edit->Text(), "") << "the holder says read-only";
  holder.ReadOnly = false;
  edit->SetReadOnly(true);
  edit->SetReadOnly(false);
  holder.Log.clear();
  screen.TypeKey('B');
  screen.TypeText("!");
  EXPECT_EQ(edit->Text(), "b");
  EXPECT_EQ(holder.Log, (std::vector<std::string>{"down 66", "press b", "up 66", "press !"}));
  // A message the holder takes never reaches the edit.
  holder.Swallow = WM_CHAR;
  screen.TypeText("c");
  EXPECT_EQ(edit->Text(), "b");
  holder.Swallow = 0;
  // A press right after the holder's own press at the same point is a double click.
  int doubles = 0;
  edit->OnDblClick = [&](TObject*) { ++doubles; };
  holder.DownPos = At(edit, 5, 5);
  holder.DownTime = GetTickCount();
  screen.Click(At(edit, 5, 5));
  EXPECT_EQ(doubles, 1);
  // Hiding gives the focus back to the holder's window (none here) and shows nothing.
  edit->Move(TRect());
  EXPECT_FALSE(edit->InplaceVisible());
  edit->Move(Rect(20, 20, 120, 41));
  EXPECT_TRUE(edit->InplaceVisible());
  EXPECT_EQ(edit->BoundsRect(), Rect(20, 20, 120, 41));
}

TEST_F(UnboundEditTest, TheImageTakesTheLeftOfTheEditRectangle) {
  TCustomImageList images(nullptr, 16, 16);
  TBitmap picture(16, 16);
  images.Add(picture, nullptr);
  edit->EditImage().SetImages(&images);
  edit->EditImage().SetImageIndex(0);
  edit->EditImage().SetVisible(true);
  screen.Process();
  EXPECT_EQ(edit->EditRect().Left, 20) << "the image list's width and 4";
  edit->EditImage().SetWidth(10);
  EXPECT_EQ(edit->EditRect().Left, 14);
  const auto images_drawn = PaintOps(edit, dkDrawImage);
  EXPECT_EQ(images_drawn.size(), 1u);
}

TEST_F(UnboundEditTest, TheArrowShowsOverTheImageAndTheButtonsOnly) {
  TCustomImageList images(nullptr, 16, 16);
  TBitmap picture(16, 16);
  images.Add(picture, nullptr);
  edit->EditImage().SetImages(&images);
  edit->EditImage().SetImageIndex(0);
  edit->EditImage().SetVisible(true);
  edit->EditButtons().Add()->SetVisible(true);
  screen.Process();
  ASSERT_GT(edit->ButtonsWidth(), 0);
  const int middle = edit->ClientHeight() / 2;
  const struct {
    int X;
    const char* Cursor;
  } cases[] = {{2, "IDC_ARROW"},                                       // the image
               {edit->EditRect().Left + 5, "IDC_IBEAM"},               // the text
               {edit->ClientWidth() - edit->ButtonsWidth() + 1, "IDC_ARROW"}};  // a button
  for (const auto& c : cases) {
    SCOPED_TRACE(c.X);
    screen.MoveMouse(edit->ClientToScreen({c.X, middle}));
    EXPECT_EQ(screen.CursorName(), c.Cursor);
  }
}

// A drop-down menu of another owner (a data module, another form) that is freed is forgotten
// by the main button and by every other button, so a later press pops up nothing.
TEST_F(UnboundEditTest, AFreedDropDownMenuIsForgottenByEveryButton) {
  edit->EditButton().SetVisible(true);
  TEditButtonEx* extra = edit->EditButtons().Add();
  extra->SetVisible(true);
  TEditButtonEx* copied = edit->EditButtons().Add();
  copied->SetVisible(true);
  auto menu = std::make_unique<TPopupMenu>(nullptr);
  menu->Items().Add(new TMenuItem(menu.get()));
  edit->EditButton().SetDropdownMenu(menu.get());
  extra->SetDropdownMenu(menu.get());
  copied->Assign(extra);
  screen.Process();
  menu.reset();
  EXPECT_EQ(edit->EditButton().DropdownMenu(), nullptr);
  EXPECT_EQ(extra->DropdownMenu(), nullptr);
  EXPECT_EQ(copied->DropdownMenu(), nullptr);
  for (int i = 1; i < 3; ++i) {
    TEditButtonControlEx* button = edit->ButtonControl(i);
    ASSERT_NE(button, nullptr);
    screen.Click(At(button, 2, 2));
  }
  // Without its menu the main button drops the edit down again, and a second press closes it.
  TEditButtonControlEx* main = edit->ButtonControl(0);
  screen.Click(At(main, 2, 2));
  EXPECT_TRUE(edit->DroppedDown());
  screen.Click(At(main, 2, 2));
  EXPECT_FALSE(edit->DroppedDown());
}

}  // namespace
