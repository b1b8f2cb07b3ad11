/*
 * Checks the windows that drop down from the edits and the parts they share: placement on the
 * screen, the popup list with its size grip, the calendar, the list of recent texts, the special
 * row, and the helpers for variants and field lists. The window tests run on a simulated screen:
 * they send messages, move its mouse and its clock, and then read the state of the control or the
 * recorded drawing. Calculations are checked through tables of cases. The popup list tests share a
 * fixture that builds a fresh list of six texts for each test, some of them double-byte, passed
 * through Sjis.
 */
#include "controls/ToolCtrlsExPopups.h"

#include <gtest/gtest.h>

#include "controls/tests/ControlsTestSupport.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/SysMetrics.h"

namespace {

// --- Placement ---

TEST(DropDownPlacementTest, BelowAboveTheRoomierSideNarrowedAndClamped) {
  const TRect work = Rect(0, 0, 1024, 728);
  struct Case {
    const char* name;
    TRect host;
    TSize size;
    TAlignment align;
    TPoint pos;
    TSize placed;
    // The numbers are the sides that the size grip accepts as messages: 0 left, 1 right, 2 top, 3
    // bottom. A list below its host gets 3 and one above it 2, so that the grip lies away from the
    // host. Left is used where the right edge is the fixed one, by alignment or because the screen
    // ends there.
    int vertical, horizontal;
  } cases[] = {
      {"below", Rect(100, 100, 200, 120), {150, 200}, taLeftJustify, {100, 120}, {150, 200}, 3, 1},
      // 100 below, 500 above: above at full height.
      {"above", Rect(100, 500, 200, 628), {150, 200}, taLeftJustify, {100, 300}, {150, 200}, 2, 1},
      // Neither fits: 300 below against 280 above: below, cut to 300.
      {"roomier below", Rect(0, 280, 100, 428), {100, 600}, taLeftJustify, {0, 428}, {100, 300}, 3, 1},
      {"roomier above", Rect(0, 380, 100, 428), {100, 600}, taLeftJustify, {0, 0}, {100, 380}, 2, 1},
      // Equal room: below.
      {"equal", Rect(0, 300, 100, 428), {100, 600}, taLeftJustify, {0, 428}, {100, 300}, 3, 1},
      {"right aligned", Rect(300, 100, 400, 120), {150, 50}, taRightJustify, {250, 120}, {150, 50}, 3, 0},
      {"centred", Rect(300, 100, 400, 120), {151, 50}, taCenter, {275, 120}, {151, 50}, 3, 1},
      {"past the right edge", Rect(950, 100, 1000, 120), {150, 50}, taLeftJustify, {874, 120}, {150, 50}, 3, 0},
      {"past the left edge", Rect(10, 100, 60, 120), {150, 50}, taRightJustify, {0, 120}, {150, 50}, 3, 1},
      {"wider than the screen", Rect(10, 100, 60, 120), {2000, 50}, taLeftJustify, {0, 120}, {1024, 50}, 3, 0},
  };
  for (const Case& c : cases) {
    // Some positions worked out: right aligned, 400 - 150 = 250; past the right edge, 1024 - 150 =
    // 874; past the left edge, 60 - 150 = -90, raised to 0. The odd width in the centred case pins
    // the rounding: 350, the middle of the host, less 151 / 2 = 75 gives 275.
    const TDropDownPlaceEx p = PlaceDropDownEx(c.host, c.size, work, c.align);
    EXPECT_EQ(p.Pos, c.pos) << c.name;
    EXPECT_EQ(p.Size.cx, c.placed.cx) << c.name;
    EXPECT_EQ(p.Size.cy, c.placed.cy) << c.name;
    EXPECT_EQ(p.GripVertical, c.vertical) << c.name;
    EXPECT_EQ(p.GripHorizontal, c.horizontal) << c.name;
  }
}

// --- Size grip and the drop-down list box ---

class PopupListTest : public ControlsExTest {
 protected:
  std::unique_ptr<TPopupListboxEx> list = std::make_unique<TPopupListboxEx>(nullptr);

  void SetUp() override {
    ControlsExTest::SetUp();
    // The order fixes the indices that the tests expect, 0 to 5. The first two texts share "ap"
    // and the last three share their first character, so a search needs more than one character to
    // tell them apart.
    for (const char* s : {"apple", "apricot", "banana", "日本語", "日曜日", "日本"}) list->Items().Add(Sjis(s));
    list->SetBounds(200, 200, 120, 100);
    // The row count comes after the bounds and replaces the height of 100 by that of four whole
    // rows. With six items in four rows there is something to scroll.
    list->SetRowCount(4);
    list->SetVisible(true);
    screen.Process();
  }
  void TearDown() override {
    // The list goes before the base fixture is torn down. Left to the destructor, its window would
    // outlive whatever the base releases in its TearDown.
    list.reset();
    ControlsExTest::TearDown();
  }
  void Type(const std::string& cp932) {
    for (char ch : cp932) {
      char key = ch;
      // One message is sent per byte, so a double-byte character arrives as two. The cast keeps
      // bytes from 0x80 up from being sign-extended into a huge message parameter.
      list->Perform(WM_CHAR, static_cast<uint8_t>(key), 0);
    }
  }
};

TEST_F(PopupListTest, HeightSnapsToWholeRows) {
  const int32_t item = list->ItemHeight();
  EXPECT_EQ(list->Height(), 4 * item + list->BorderHeight());
  // One pixel short of a sixth row is the largest remainder there can be, and the height still
  // goes down to five rows.
  list->SetHeight(5 * item + list->BorderHeight() + item - 1);
  EXPECT_EQ(list->Height(), 5 * item + list->BorderHeight());
  EXPECT_EQ(list->Rows(), 5);
  list->SetHeight(1);
  EXPECT_EQ(list->Rows(), 1) << "at least one row";
  EXPECT_GE(list->Height(), GetSystemMetrics(SM_CYVSCROLL));
  list->SetWidth(3);
  EXPECT_EQ(list->Width(), GetSystemMetrics(SM_CXVSCROLL));
}

TEST_F(PopupListTest, IncrementalSearchWithThePauseAndDoubleByteText) {
  Type("ap");
  EXPECT_EQ(list->ItemIndex(), 0);
  // The characters add up: "ap" stops at the first match, "apple", and the added "r" moves on to
  // "apricot". A search for "r" alone would find nothing.
  Type("r");
  EXPECT_EQ(list->ItemIndex(), 1) << "apr";
  screen.JumpClock(2001);
  Type("b");
  EXPECT_EQ(list->ItemIndex(), 2) << "a pause of more than 2 s starts a new search";
  screen.JumpClock(2001);
  Type(Sjis("日曜"));
  EXPECT_EQ(list->ItemIndex(), 4);
  EXPECT_EQ(list->SearchText(), Sjis("日曜"));
  // 27 is the Escape character, which empties the search text.
  list->Perform(WM_CHAR, 27, 0);
  EXPECT_EQ(list->SearchText(), "");
  // 32 characters at most, and a double-byte character is never cut.
  screen.JumpClock(2001);
  std::string many;
  for (int i = 0; i < 40; ++i) many += Sjis("日");
  Type(many);
  // The limit counts characters and not bytes: of 40 characters typed, 32 stay, which is 64 bytes.
  // The text is kept even though no item begins with it.
  EXPECT_EQ(mbcs::CharCount(list->SearchText()), 32u);
  EXPECT_EQ(list->SearchText().size(), 64u);
}

TEST_F(PopupListTest, HotTrackingAndTheWheel) {
  const int32_t item = list->ItemHeight();
  // One pixel below the top of the third row is item 2. The list has not been scrolled, so rows
  // and indices agree.
  screen.MoveMouse(At(list.get(), 10, item * 2 + 1));
  EXPECT_EQ(list->ItemIndex(), 2);
  Wheel(list.get(), -120);
  EXPECT_EQ(list->ItemIndex(), 3) << "towards the user: the next item";
  Wheel(list.get(), 120);
  EXPECT_EQ(list->ItemIndex(), 2);
}

TEST_F(PopupListTest, TheGripSitsInItsCornerFlipsAndResizesTheList) {
  TSizeGripEx* grip = list->SizeGrip();
  const TRect client = list->ClientRect();
  EXPECT_EQ(grip->Position(), sgpBottomRight);
  EXPECT_EQ(grip->Left(), client.Right - grip->Width());
  EXPECT_EQ(grip->Top(), client.Bottom - grip->Height());
  struct Flip {
    int message;
    TSizeGripPositionEx from, to;
  } flips[] = {
      {0, sgpBottomRight, sgpBottomLeft}, {2, sgpBottomLeft, sgpTopLeft}, {1, sgpTopLeft, sgpTopRight},
      {3, sgpTopRight, sgpBottomRight},   {3, sgpBottomRight, sgpBottomRight}, {1, sgpBottomRight, sgpBottomRight},
  };
  for (const Flip& f : flips) {
    // Each step starts where the one before it ended: the first four lead once round the corners,
    // and the last two name a side the grip is already on and change nothing. The round ends at
    // the bottom right, where the drag below begins.
    ASSERT_EQ(grip->Position(), f.from);
    list->Perform(WM_SIZEGRIP_OR_LAYOUT, static_cast<uintptr_t>(f.message), 0);
    EXPECT_EQ(grip->Position(), f.to) << f.message;
  }
  EXPECT_EQ(grip->Cursor(), crSizeNWSE);
  // The triangle: the half away from the corner lets the mouse through.
  EXPECT_TRUE(grip->InGrip({grip->Width() - 1, grip->Height() - 1}));
  EXPECT_FALSE(grip->InGrip({0, 0}));
  // Dragging the bottom-right grip makes the list larger, in whole rows, and reports it.
  int resized = 0;
  list->OnUserResized = [&](TObject*) { ++resized; };
  const int32_t item = list->ItemHeight();
  const int rows = list->Rows();
  const TPoint start = At(grip, grip->Width() - 2, grip->Height() - 2);
  screen.MouseDown(start);
  // The list starts 120 wide, so 30 pixels to the right make 150, and two item heights down add
  // exactly two rows.
  screen.MoveMouse({start.X + 30, start.Y + item * 2});
  screen.MouseUp({start.X + 30, start.Y + item * 2});
  EXPECT_EQ(list->Rows(), rows + 2);
  EXPECT_EQ(list->Width(), 150);
  EXPECT_GE(resized, 1);
  EXPECT_EQ(grip->Left(), list->ClientRect().Right - grip->Width()) << "the grip follows its corner";
}

TEST_F(PopupListTest, ThreeDListsHaveARaisedDoubleEdgeOutsideTheirRows) {
  // The 4 is the frame, two pixels on either side. The vertical scroll bar takes its width from
  // the client area as well.
  EXPECT_EQ(list->ClientWidth(), list->Width() - 4 - GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(list->ClientHeight(), list->Rows() * list->ItemHeight()) << "whole rows inside the frame";
  screen.ClearRecordings();
  RedrawWindow(list->Handle(), nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  int frames = 0;
  for (const TDrawOp& op : screen.Recording(list->Handle()).OpsOfKind(dkDrawEdge, list->Handle())) {
    // A single call with EDGE_RAISED draws both lines of the double edge, so one call over the
    // full window is expected. The recordings were cleared first to keep earlier painting out of
    // the count.
    if (op.Rect == Rect(0, 0, list->Width(), list->Height()) && op.Flags == EDGE_RAISED) ++frames;
  }
  EXPECT_EQ(frames, 1);
  TPopupListboxEx plain(nullptr);
  plain.SetCtl3D(false);
  plain.SetBounds(0, 0, 100, 50);
  plain.HandleNeeded();
  EXPECT_EQ(plain.BorderHeight(), 0);
}

TEST_F(PopupListTest, TheGripPaintsOnlyItsTriangleInStripes) {
  TSizeGripEx* grip = list->SizeGrip();
  std::vector<TDrawOp> pixels;
  screen.ClearRecordings();
  InvalidateRect(grip->Handle(), nullptr, true);
  UpdateWindow(grip->Handle());
  for (const TDrawOp& op : screen.Recording(grip->Handle()).CanvasOps(grip->Handle())) {
    if (op.Kind == dkSetPixel) pixels.push_back(op);
  }
  const int32_t w = grip->Width(), h = grip->Height();
  // With no pixels recorded, the loop and the upper limit at the end would both pass without
  // testing anything.
  ASSERT_FALSE(pixels.empty());
  for (const TDrawOp& op : pixels) {
    const TPoint p = op.Points.at(0);
    EXPECT_TRUE(grip->InGrip(p)) << p.X << "," << p.Y;
    // Bottom-right: stripes run along the diagonal, by the distance from the corner.
    const int32_t d = (w - 1 - p.X) + (h - 1 - p.Y);
    // After the corner pixel the colours repeat every four steps: distance 1 is highlight, 2 and 3
    // are shadow, 4 is face, and 5 is highlight again.
    const TColor expected = d == 0 ? clBtnFace : (d - 1) % 4 == 0 ? clBtnHighlight : (d - 1) % 4 == 3 ? clBtnFace : clBtnShadow;
    EXPECT_EQ(op.Color, ColorToRGB(expected)) << p.X << "," << p.Y;
  }
  EXPECT_LT(pixels.size(), static_cast<size_t>(w * h)) << "the other half is left alone";
}

TEST_F(PopupListTest, PlacementTellsTheGripWhereToGo) {
  // Under a host near the bottom-right corner: above it and to the left.
  const TPoint p = AlignDropDownWindowEx(Rect(980, 700, 1020, 720), *list, taLeftJustify);
  EXPECT_EQ(p.X, 1024 - list->Width());
  EXPECT_EQ(p.Y, 700 - list->Height());
  EXPECT_EQ(list->SizeGrip()->Position(), sgpTopLeft);
}

TEST_F(PopupListTest, TheMRUListBoxShowsItsScrollBarOnlyWhenNeeded) {
  TMRUListboxEx mru(nullptr);
  mru.SetBounds(10, 10, 100, 50);
  mru.SetRowCount(3);
  mru.Items().Add("a");
  mru.Items().Add("b");
  EXPECT_FALSE(mru.ScrollBar()->Visible());
  mru.Items().Add("c");
  mru.Items().Add("d");
  mru.Items().Add("e");
  EXPECT_TRUE(mru.ScrollBar()->Visible());
  // The maximum is the last index, 5 - 1 = 4, and not the number of items. With a page of 3 the
  // bar can then move as far as 2, the first row of the last full page.
  EXPECT_EQ(mru.ScrollBar()->Max(), 4);
  EXPECT_EQ(mru.ScrollBar()->PageSize(), 3);
  EXPECT_EQ(mru.ScrollBar()->Height(), mru.ClientHeight() - mru.SizeGrip()->Height()) << "above the bottom-right grip";
  mru.Items().Clear();
  EXPECT_FALSE(mru.ScrollBar()->Visible());
}

// --- Calendar ---

TEST_F(ControlsExTest, PopupCalendarClosesOnItsKeysAndDays) {
  TCloseUpRecorder owner;
  TPopupMonthCalendarEx cal(nullptr);
  cal.SetDropDownOwner(&owner);
  cal.SetDate(EncodeDate(2026, 5, 5));
  cal.UpdateSize();
  const TSize min = cal.GetMinSize();
  EXPECT_EQ(cal.Width(), min.cx + 4);
  cal.SetBounds(100, 100, cal.Width(), cal.Height());
  cal.SetVisible(true);
  screen.Process();
  cal.Perform(WM_KEYDOWN, VK_RETURN, 0);
  // Return and Escape reach the calendar by different messages. The owner records the accept flag
  // of each close-up: true for the first, false for the second.
  cal.Perform(CM_WANTSPECIALKEY, VK_ESCAPE, 0);
  EXPECT_EQ(owner.Calls, (std::vector<bool>{true, false}));
  // The wheel moves by days.
  Wheel(&cal, -120);
  EXPECT_EQ(cal.Date(), EncodeDate(2026, 5, 6));
  Wheel(&cal, 120);
  // From the 6th, two notches back lead to the 4th, which shows that the wheel also passes the day
  // it started from.
  Wheel(&cal, 120);
  EXPECT_EQ(cal.Date(), EncodeDate(2026, 5, 4));
  // A release on a day accepts; on the title nothing; the private message cancels.
  owner.Calls.clear();
  TPoint day{-1, -1}, title{-1, -1};
  // The layout depends on the calendar's own measurements, so the test asks the hit test pixel by
  // pixel for the first point on a day and on the title. The scan stops after the row in which
  // both are known.
  for (int32_t y = 0; y < cal.ClientHeight() && (day.X < 0 || title.X < 0); ++y) {
    for (int32_t x = 0; x < cal.ClientWidth(); ++x) {
      const TMonthCalHitTest hit = cal.HitTest({x, y});
      if (hit == mchtCalendarDay && day.X < 0) day = {x, y};
      if (hit == mchtTitle && title.X < 0) title = {x, y};
    }
  }
  ASSERT_GE(day.X, 0);
  ASSERT_GE(title.X, 0);
  screen.Click(At(&cal, title.X, title.Y));
  EXPECT_TRUE(owner.Calls.empty());
  screen.Click(At(&cal, day.X, day.Y));
  EXPECT_EQ(owner.Calls, (std::vector<bool>{true}));
  // The message is posted, not sent, so nothing happens until the queue is processed.
  PostMessage(cal.Handle(), WM_IMAGE_OR_CLOSEUP, 0, 0);
  screen.Process();
  EXPECT_EQ(owner.Calls, (std::vector<bool>{true, false}));
}

// --- MRU list ---

std::vector<std::string> ItemsOf(TMRUListEx& mru) {
  std::vector<std::string> out;
  for (int i = 0; i < mru.Items().Count(); ++i) out.push_back(mru.Items().Get(i));
  return out;
}

TEST(MRUListTest, AddLimitAndCase) {
  struct Case {
    const char* name;
    int limit;
    bool caseSensitive;
    std::vector<std::string> start;
    std::string add;
    std::vector<std::string> expected;
  } cases[] = {
      {"limit", 3, false, {"a", "b", "c"}, "d", {"b", "c", "d"}},
      {"known text moves keeping its case", 3, false, {"a", "b", "c"}, "B", {"a", "c", "b"}},
      {"case-sensitive: a new text", 4, true, {"a", "b", "c"}, "B", {"a", "b", "c", "B"}},
      {"blanks only", 3, false, {"a"}, "   ", {"a"}},
      {"empty", 3, false, {"a"}, "", {"a"}},
      {"untrimmed text kept", 3, false, {"a"}, " x ", {"a", " x "}},
      {"double-byte", 3, false, {Sjis("日本"), "b"}, Sjis("日本"), {"b", Sjis("日本")}},
  };
  for (const Case& c : cases) {
    TMRUListEx mru(nullptr);
    mru.SetLimit(c.limit);
    mru.SetCaseSensitive(c.caseSensitive);
    // The starting texts go straight into the items, past the rules of Add, so that the one call
    // below is what each case tests. New texts go to the end and the oldest stand first: adding
    // "d" to a full a, b, c drops "a".
    for (const std::string& s : c.start) mru.Items().Add(s);
    mru.Add(c.add);
    EXPECT_EQ(ItemsOf(mru), c.expected) << c.name;
  }
  TMRUListEx mru(nullptr);
  EXPECT_EQ(mru.Limit(), 100);
  EXPECT_EQ(mru.Rows(), 7);
  for (const char* s : {"a", "b", "c", "d"}) mru.Add(s);
  mru.SetLimit(2);
  EXPECT_EQ(ItemsOf(mru), (std::vector<std::string>{"c", "d"})) << "a lower limit trims the oldest";
  int changes = 0;
  mru.OnActiveChange = [&](TObject*) { ++changes; };
  mru.SetActive(true);
  // Setting the same state again must not raise the event a second time.
  mru.SetActive(true);
  EXPECT_EQ(changes, 1);
}

// --- Special row ---

TEST(SpecRowTest, CellsTextSplitting) {
  // Quotes let a cell contain a semicolon, and a doubled quote inside them stands for one. A
  // semicolon at the end opens an empty last cell. Control characters before a cell's text are
  // skipped, while one after the text drops the rest up to the next semicolon: "junk" is lost.
  struct Case {
    // One literal is split in two because "\x02" followed directly by "a" would be read as a
    // single longer hex escape. The double-byte characters in the last case both end in the byte
    // of a backslash and have to come through whole.
    std::string text;
    std::vector<std::string> cells;
  } cases[] = {
      {"", {}},
      {"a;b", {"a", "b"}},
      {" a ; b ", {" a ", " b "}},
      {"\"x;y\";z", {"x;y", "z"}},
      {"\"say \"\"hi\"\"\";", {"say \"hi\"", ""}},
      {"\x01\x02" "a;\tb", {"a", "b"}},
      {"a\x01junk;b", {"a", "b"}},
      {Sjis("表;ソ"), {Sjis("表"), Sjis("ソ")}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCellsTextEx(c.text), c.cells) << c.text;
}

TEST(SpecRowTest, PropertiesFollowTheOwnerAndReportChanges) {
  THeadlessScreen screen;
  TTestHost owner(nullptr);
  owner.SetColor(clYellow);
  TSpecRowEx row(&owner);
  EXPECT_EQ(row.ShortCut(), ShortCut(VK_DELETE, TShiftState{ssAlt}));
  EXPECT_TRUE(row.ShowIfNotInKeyList());
  EXPECT_TRUE(row.Value().IsNull());
  // The row has no colour yet and answers with its owner's yellow, while ColorAssigned stays
  // false.
  EXPECT_EQ(row.Color(), clYellow);
  EXPECT_FALSE(row.ColorAssigned());
  int changes = 0;
  row.OnChanged = [&](TObject*) { ++changes; };
  row.SetCellsText("a;b");
  EXPECT_EQ(row.CellText(1), "b");
  // Indices outside the cells, negative ones included, give an empty text and no error.
  EXPECT_EQ(row.CellText(2), "");
  EXPECT_EQ(row.CellText(-1), "");
  row.SetColor(clRed);
  EXPECT_EQ(row.Color(), clRed);
  EXPECT_EQ(changes, 2);
  row.SetValue(Variant(5));
  // The value matches already, but a hidden row is not found by its key.
  EXPECT_FALSE(row.LocateKey(Variant(5))) << "not visible";
  row.SetVisible(true);
  EXPECT_TRUE(row.LocateKey(Variant(5)));
  EXPECT_FALSE(row.LocateKey(Variant("x")));
  TSpecRowEx copy(&owner);
  int copyChanges = 0;
  copy.OnChanged = [&](TObject*) { ++copyChanges; };
  copy.Assign(&row);
  // Assign copies several properties and reports them together, so a listener refreshes once and
  // does not see a half-copied row.
  EXPECT_EQ(copyChanges, 1) << "one update";
  EXPECT_EQ(copy.CellsText(), "a;b");
  EXPECT_EQ(copy.Color(), clRed);
  EXPECT_TRUE(copy.Visible());
}

// --- Shared routines ---

TEST(SharedRoutinesTest, VariantComparisonNeverRaises) {
  // The lower bound can be chosen so that two arrays with the same elements but different bounds
  // can be compared.
  auto arr = [](std::vector<Variant> v, int low = 0) {
    Variant a = VarArrayCreate({low, low + static_cast<int>(v.size()) - 1}, varVariant);
    for (size_t i = 0; i < v.size(); ++i) a.PutElement(low + static_cast<int>(i), v[i]);
    return a;
  };
  struct Case {
    const char* name;
    Variant a, b;
    bool equal;
  } cases[] = {
      {"equal arrays", arr({1, 2}), arr({1, 2}), true},
      {"different element", arr({1, 2}), arr({1, 3}), false},
      {"different bounds", arr({1, 2}), arr({1, 2}, 1), false},
      {"different length", arr({1, 2}), arr({1, 2, 3}), false},
      {"array and scalar", arr({1}), Variant(1), false},
      {"null and null", Null(), Null(), true},
      {"null and empty", Null(), Variant(), true},
      {"null and value", Null(), Variant(0), false},
      {"equal texts", Variant("x"), Variant("x"), true},
      {"text against a number", Variant("abc"), Variant(5), false},
      {"text that is a number", Variant("5"), Variant(5), true},
      {"nested null elements", arr({Null(), 1}), arr({Null(), 1}), true},
  };
  // "abc" cannot be converted to a number, and the comparison has to answer false where a plain
  // one could raise. "5" does convert and equals 5. Null equals an empty variant but not 0.
  for (const Case& c : cases) EXPECT_EQ(VarEqualsEx(c.a, c.b), c.equal) << c.name;
}

TEST(SharedRoutinesTest, FieldListsAndTheirValues) {
  TMemDataSet ds(nullptr);
  ds.FieldDefs()->Add("ID", ftInteger);
  ds.FieldDefs()->Add("NAME", ftString, 10);
  ds.CreateDataSet();
  ds.AppendRecord({Variant(7), Variant("x")});
  TComponent control(nullptr);
  control.SetName("Edit1");
  std::vector<TField*> fields;
  // The blank after the semicolon belongs to the test: it must not become part of the second field
  // name.
  GetFieldsListEx(&ds, &control, "ID; NAME", fields);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1]->FieldName(), "NAME");
  // One field gives its plain value, and several give an array with one element per field in the
  // order of the list.
  EXPECT_EQ(GetFieldsValuesEx(&ds, "ID").AsInteger(), 7);
  const Variant both = GetFieldsValuesEx(&ds, "ID;NAME");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.GetElement(1).AsString(), "x");
  try {
    GetFieldsListEx(&ds, &control, "ID;NOPE", fields);
    FAIL() << "a missing field raises";
  } catch (const EDatabaseError& e) {
    // The message has to name both the control and the missing field, so that a wrong setting can
    // be traced to its form.
    const std::string text = e.what();
    EXPECT_NE(text.find("Edit1"), std::string::npos) << text;
    EXPECT_NE(text.find("NOPE"), std::string::npos) << text;
  }
}

}  // namespace
