/*
 * Checks the buttons inside edit controls at four levels: their descriptions, the drawing of their
 * images, their mouse behaviour and their places in the edit. Drawing tests paint through a
 * recording canvas and compare the recorded operations, so the image cache has to be off wherever
 * single drawing steps are expected, because a cached image is copied instead. The mouse tests
 * drive a button on a host window with a simulated mouse and clock, which makes the repeat times
 * exact. The layout test needs no control; it passes button descriptions to the placing function
 * and compares rectangles.
 */
#include "controls/ToolCtrlsEx.h"

#include <gtest/gtest.h>

#include "controls/tests/ControlsTestSupport.h"
#include "platform/gui/SysMetrics.h"

namespace {

// Turns the image cache off for the scope of a test. The flag is global, so the destructor also
// has to run when a failed ASSERT leaves the test early. It sets true rather than the former
// value, so an inner instance would switch the cache on again for the rest of an outer one.
class CacheOff {
 public:
  CacheOff() { UseButtonsBitmapCache = false; }
  ~CacheOff() { UseButtonsBitmapCache = true; }
};

// The setter clamps to 1..4 before it compares with the stored value: 7 after 4 is still 4 and
// reports nothing, while -2 after 4 becomes 1 and does.
TEST(EditButtonTest, DescriptionsClampAndReportTheirChanges) {
  TEditButtonEx button(nullptr);
  int changes = 0;
  button.SetOnChange([&] { ++changes; });
  for (auto [given, kept] : std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {3, 3}, {4, 4}, {7, 4}, {-2, 1}}) {
    button.SetNumGlyphs(given);
    EXPECT_EQ(button.NumGlyphs(), kept) << given;
  }
  EXPECT_EQ(changes, 3) << "1 (no change), 3, 4, 4 (no change), 1";
  EXPECT_FALSE(button.Visible());
  EXPECT_EQ(button.ShortCut(), 0);
  EXPECT_EQ(button.Style(), ebsDropDownEx);

  TVisibleEditButtonEx main(nullptr);
  EXPECT_TRUE(main.Visible());
  EXPECT_EQ(main.ShortCut(), ShortCut(40, TShiftState{ssAlt}));

  // Items report to their collection, and the collection to its edit.
  TEditButtonsEx buttons(nullptr, CollectionItemClassOf<TEditButtonEx>);
  int relayouts = 0;
  buttons.OnChange = [&] { ++relayouts; };
  TEditButtonEx* item = buttons.Add();
  // Adding an item may itself report, so the count after Add is the base and the test does not fix
  // how often Add does so.
  const int afterAdd = relayouts;
  item->SetStyle(ebsEllipsisEx);
  item->SetWidth(12);
  // One report for the style and one for the width.
  EXPECT_EQ(relayouts, afterAdd + 2);
  item->SetWidth(12);
  EXPECT_EQ(relayouts, afterAdd + 2) << "an unchanged value reports nothing";

  TEditButtonEx copy(nullptr);
  item->SetHint("h");
  item->OnClick = [](TObject*, bool& handled) { handled = true; };
  // The target has no collection here; Assign has to carry the event handler over as well as the
  // plain values.
  copy.Assign(item);
  EXPECT_EQ(copy.Style(), ebsEllipsisEx);
  EXPECT_EQ(copy.Width(), 12);
  EXPECT_EQ(copy.Hint(), "h");
  EXPECT_TRUE(static_cast<bool>(copy.OnClick));
}

// --- Drawing ---

class ButtonDrawingTest : public ControlsExTest {
 protected:
  // Answers the operations recorded while one button is painted. The parent colour is red in every
  // call, so the tests can tell parent-coloured fills and frames from the button's own by the
  // brush.
  std::vector<TDrawOp> Paint(TRect r, TDrawButtonControlStyleEx style, int down, bool flat, bool active, bool enabled,
                             TCheckBoxState state = cbUnchecked) {
    return Draw([&](TCanvas& c) { PaintButtonControlEx(c, r, clRed, style, down, flat, active, enabled, state); });
  }
};

// One appearance of a drop-down button and the operations it must leave. The frame control is
// compared apart from the edge and the parent-coloured frame, because in flat buttons it is larger
// than the button.
struct FrameCase {
  const char* name;
  TDrawButtonControlStyleEx style;
  int down;
  bool flat, active, enabled;
  TRect frame;         // the frame control's rectangle
  uint32_t state;      // its DFCS_* state
  int edges;           // 1-pixel edges drawn round it
  bool parentFrame;    // a frame in the parent colour round the button
};

TEST_F(ButtonDrawingTest, DropDownButtonsInEveryState) {
  CacheOff off;
  const TRect r = Rect(10, 10, 26, 30);
  // Flat buttons grow the frame control past r = (10, 10, 26, 30): by 1 pixel a side when active,
  // giving (9, 9, 27, 31), and by 2 when inactive, giving (8, 8, 28, 32). The edge or the
  // parent-coloured frame stays on r itself.
  const FrameCase cases[] = {
      {"up", bcsDropDownEx, 0, false, false, true, r, DFCS_SCROLLCOMBOBOX, 0, false},
      {"pressed", bcsDropDownEx, 1, false, false, true, r, DFCS_SCROLLCOMBOBOX | DFCS_PUSHED, 0, false},
      {"disabled", bcsDropDownEx, 0, false, false, false, r, DFCS_SCROLLCOMBOBOX | DFCS_INACTIVE, 0, false},
      {"flat active", bcsDropDownEx, 0, true, true, true, InflateRectBy(r, 1, 1), DFCS_SCROLLCOMBOBOX | DFCS_FLAT, 1, false},
      {"flat active pressed", bcsDropDownEx, 1, true, true, true, InflateRectBy(r, 1, 1),
       DFCS_SCROLLCOMBOBOX | DFCS_FLAT | DFCS_PUSHED, 1, false},
      {"flat inactive", bcsDropDownEx, 0, true, false, true, InflateRectBy(r, 2, 2), DFCS_SCROLLCOMBOBOX | DFCS_FLAT, 0, true},
  };
  for (const FrameCase& c : cases) {
    const auto ops = Paint(r, c.style, c.down, c.flat, c.active, c.enabled);
    const auto frames = OfKind(ops, dkDrawFrameControl);
    // Fatal, since the next lines index the first element; a failure here ends the test and the
    // cases after it do not run.
    ASSERT_EQ(frames.size(), 1u) << c.name;
    EXPECT_EQ(frames[0].Rect, c.frame) << c.name;
    EXPECT_EQ(frames[0].Flags, DFC_SCROLL) << c.name;
    EXPECT_EQ(frames[0].Flags2, c.state) << c.name;
    const auto edges = OfKind(ops, dkDrawEdge);
    ASSERT_EQ(static_cast<int>(edges.size()), c.edges) << c.name;
    if (c.edges) {
      EXPECT_EQ(edges[0].Rect, r);
      EXPECT_EQ(edges[0].Flags, c.down ? BDR_SUNKENOUTER : BDR_RAISEDINNER) << c.name;
    }
    const auto frameRects = OfKind(ops, dkFrameRect);
    EXPECT_EQ(frameRects.size(), c.parentFrame ? 1u : 0u) << c.name;
    // The count above is checked without stopping the test, so the list may still be empty here.
    if (c.parentFrame && !frameRects.empty()) {
      EXPECT_EQ(frameRects[0].Rect, r);
      EXPECT_EQ(frameRects[0].Brush.Color, ColorToRGB(clRed));
    }
  }
}

// Each half is height / 2 high, the upper one from the top and the lower one from the bottom. At
// 17 that is 0..8 and 9..17, which leaves row 8 to the parent colour; at 16 the halves meet and no
// row is left. A flat inactive button adds one row of each half to the band: 7..10 at 17, 7..9 at
// 16.
TEST_F(ButtonDrawingTest, UpDownHalvesAndTheParentColouredMiddle) {
  CacheOff off;
  struct Case {
    int height, down;
    bool flat, active;
    TRect band;  // parent-coloured rows (empty: none)
  } cases[] = {
      {17, 1, false, false, Rect(0, 8, 16, 9)},
      {16, 2, false, false, TRect()},
      {17, 0, true, false, Rect(0, 7, 16, 10)},
      {16, 0, true, false, Rect(0, 7, 16, 9)},
      {17, 0, true, true, Rect(0, 8, 16, 9)},
  };
  for (const Case& c : cases) {
    const TRect r = Rect(0, 0, 16, c.height);
    const auto ops = Paint(r, bcsUpDownEx, c.down, c.flat, c.active, true);
    const auto frames = OfKind(ops, dkDrawFrameControl);
    ASSERT_EQ(frames.size(), 2u) << c.height;
    // Same growth as for the drop-down button, applied to each half on its own.
    const int grow = c.flat ? (c.active ? 1 : 2) : 0;
    EXPECT_EQ(frames[0].Rect, InflateRectBy(Rect(0, 0, 16, c.height / 2), grow, grow));
    EXPECT_EQ(frames[1].Rect, InflateRectBy(Rect(0, c.height - c.height / 2, 16, c.height), grow, grow));
    // The low byte holds the kind of scroll button; pushed and flat are higher bits and would
    // upset the comparison.
    EXPECT_EQ(frames[0].Flags2 & 0xFF, DFCS_SCROLLUP);
    EXPECT_EQ(frames[1].Flags2 & 0xFF, DFCS_SCROLLDOWN);
    // For this style down names the pressed half: 1 the upper, 2 the lower, 0 neither.
    EXPECT_EQ((frames[0].Flags2 & DFCS_PUSHED) != 0, c.down == 1);
    EXPECT_EQ((frames[1].Flags2 & DFCS_PUSHED) != 0, c.down == 2);
    std::vector<TDrawOp> bands;
    for (const TDrawOp& op : OfKind(ops, dkFillRect)) {
      // Other fills, such as the background, are passed over; red marks the parent's rows.
      if (op.Brush.Color == ColorToRGB(clRed)) bands.push_back(op);
    }
    if (c.band.IsEmpty()) {
      EXPECT_TRUE(bands.empty()) << c.height;
    } else {
      ASSERT_EQ(bands.size(), 1u) << c.height;
      EXPECT_EQ(bands[0].Rect, c.band) << c.height << (c.flat ? " flat" : "");
    }
  }
}

// The first ellipsis traced: the inside starts at 2 and is 13 wide, three dots and two gaps take
// 10, and (13 - 10) / 2 = 1 puts the first dot at 3, the next at 7 and 11. Pressing moves the
// symbol by one pixel both ways. The plus shortens its bars from 7 to 6 because a 7-pixel bar
// cannot share its centre with one 2 pixels thick; at 6 both bars centre on 8.
TEST_F(ButtonDrawingTest, EllipsisPlusAndMinusSymbols) {
  CacheOff off;
  struct Case {
    const char* name;
    TDrawButtonControlStyleEx style;
    TRect r;
    int down;
    bool flat, enabled;
    // Compared as a whole list, so the order of drawing counts too: dots from left to right, and
    // the plus with its horizontal bar first.
    std::vector<TRect> boxes;  // symbol boxes in the text colour (or shadow colour when disabled)
  } cases[] = {
      // 17 x 17 raised: inside 13 x 13, dots of 2 with gaps of 2, centred.
      {"ellipsis", bcsEllipsisEx, Rect(0, 0, 17, 17), 0, false, true,
       {Bounds(3, 7, 2, 2), Bounds(7, 7, 2, 2), Bounds(11, 7, 2, 2)}},
      {"ellipsis pressed", bcsEllipsisEx, Rect(0, 0, 17, 17), 1, false, true,
       {Bounds(4, 8, 2, 2), Bounds(8, 8, 2, 2), Bounds(12, 8, 2, 2)}},
      // 9 wide flat: inside 7, dots of 1 with gaps of 1.
      {"small flat ellipsis", bcsEllipsisEx, Rect(0, 0, 9, 17), 0, true, true,
       {Bounds(2, 8, 1, 1), Bounds(4, 8, 1, 1), Bounds(6, 8, 1, 1)}},
      {"disabled ellipsis", bcsEllipsisEx, Rect(0, 0, 17, 17), 0, false, false,
       {Bounds(3, 7, 2, 2), Bounds(7, 7, 2, 2), Bounds(11, 7, 2, 2)}},
      // s = 13: length 7, thickness 2; 7 and 13 share parity; plus: 7 against 2 differ, s >= 12: 6.
      {"minus", bcsMinusEx, Rect(0, 0, 17, 17), 0, false, true, {Bounds(5, 7, 7, 2)}},
      {"plus", bcsPlusEx, Rect(0, 0, 17, 17), 0, false, true, {Bounds(5, 7, 6, 2), Bounds(7, 5, 2, 6)}},
      // s = 9 (flat 11 x 11): length 5, thickness 1, flat 4, parity of 9: 5.
      {"flat plus", bcsPlusEx, Rect(0, 0, 11, 11), 0, true, true, {Bounds(3, 5, 5, 1), Bounds(5, 3, 1, 5)}},
  };
  for (const Case& c : cases) {
    const auto ops = Paint(c.r, c.style, c.down, c.flat, true, c.enabled);
    std::vector<TRect> boxes, copies;
    for (const TDrawOp& op : OfKind(ops, dkFillRect)) {
      // A disabled symbol is drawn in the shadow colour, with a highlight copy one pixel right and
      // down that gives the engraved look.
      if (op.Brush.Color == ColorToRGB(c.enabled ? clBtnText : clBtnShadow)) boxes.push_back(op.Rect);
      // (the window's own background is as white as the highlight)
      if (op.Brush.Color == ColorToRGB(clBtnHighlight) && op.Rect.Width() < 10) copies.push_back(op.Rect);
    }
    EXPECT_EQ(boxes, c.boxes) << c.name;
    if (!c.enabled) {
      ASSERT_EQ(copies.size(), c.boxes.size()) << c.name;
      for (size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(copies[i], OffsetRectBy(c.boxes[i], 1, 1)) << c.name;
    } else {
      EXPECT_TRUE(copies.empty()) << c.name;
    }
    // Unlike the flat drop-down button, a flat symbol button draws no edge here although it is
    // active.
    EXPECT_EQ(OfKind(ops, dkDrawEdge).size(), c.flat ? 0u : 1u) << c.name;
  }
}

// The box is a square with the shorter side of the rectangle, here 13 of 20 x 13. The grayed state
// is the checked flag together with the three-state flag, not a flag of its own.
TEST_F(ButtonDrawingTest, CheckBoxesInTheirCentredSquare) {
  CacheOff off;
  struct Case {
    TCheckBoxState state;
    bool enabled;
    uint32_t flags;
  } cases[] = {
      {cbUnchecked, true, DFCS_BUTTONCHECK},
      {cbChecked, true, DFCS_BUTTONCHECK | DFCS_CHECKED},
      {cbGrayed, true, DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_BUTTON3STATE},
      {cbChecked, false, DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_INACTIVE},
  };
  for (const Case& c : cases) {
    const auto ops = Paint(Rect(0, 0, 20, 13), bcsCheckboxEx, 0, false, true, c.enabled, c.state);
    const auto frames = OfKind(ops, dkDrawFrameControl);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Rect, Rect(3, 0, 16, 13)) << "7 pixels over: 3 left, 4 right";
    EXPECT_EQ(frames[0].Flags, DFC_BUTTON);
    EXPECT_EQ(frames[0].Flags2, c.flags);
  }
  // Flat: one pixel larger, and the outer ring framed by the active state.
  for (bool active : {true, false}) {
    const auto ops = Paint(Rect(0, 0, 13, 13), bcsCheckboxEx, 0, true, active, true);
    ASSERT_EQ(OfKind(ops, dkDrawFrameControl).size(), 1u);
    // The 13 x 13 box grows to 15 x 15, so its border falls on the ring just outside the
    // rectangle.
    EXPECT_EQ(OfKind(ops, dkDrawFrameControl)[0].Rect, Rect(-1, -1, 14, 14));
    const auto ring = OfKind(ops, dkFrameRect);
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].Brush.Color, ColorToRGB(active ? clBtnFace : clBtnShadow));
  }
}

// Runs with the cache on, unlike the drawing tests above. The up-down button is cached by halves:
// its two paintings give four images, the drop-down painted twice adds one and the disabled
// ellipsis one, six in all.
TEST_F(ButtonDrawingTest, EachImageIsDrawnOncePerSizeAndState) {
  // The cache is shared by the whole program, so images left by earlier tests would be counted.
  ButtonsBitmapCache().Clear();
  auto paintAll = [&] {
    Paint(Rect(0, 0, 16, 17), bcsUpDownEx, 1, false, false, true);
    Paint(Rect(0, 0, 16, 17), bcsUpDownEx, 2, false, false, true);
    Paint(Rect(0, 0, 16, 20), bcsDropDownEx, 0, true, true, true);
    Paint(Rect(0, 0, 16, 20), bcsDropDownEx, 0, true, true, true);
    Paint(Rect(0, 0, 16, 20), bcsEllipsisEx, 0, false, false, false);
  };
  paintAll();
  // Up-down: upper pressed, lower up, then upper up, lower pressed; a drop-down; an ellipsis.
  EXPECT_EQ(ButtonsBitmapCache().Count(), 6);
  paintAll();
  EXPECT_EQ(ButtonsBitmapCache().Count(), 6) << "painting again draws nothing new";
  const auto ops = Paint(Rect(0, 0, 16, 20), bcsDropDownEx, 0, true, true, true);
  EXPECT_TRUE(OfKind(ops, dkDrawFrameControl).empty()) << "copied from the cache";
  // A cached button reaches the canvas as a single copy over its full rectangle.
  ASSERT_EQ(OfKind(ops, dkStretchDraw).size(), 1u);
  EXPECT_EQ(OfKind(ops, dkStretchDraw)[0].Rect, Rect(0, 0, 16, 20));
  // A negative size counts as empty.
  EXPECT_EQ(ButtonsBitmapCache().GetButtonBitmap(-3, 5, bcsDropDownEx, 0, false, false, false, true, cbUnchecked).Width(), 0);
  ButtonsBitmapCache().Clear();
  EXPECT_EQ(ButtonsBitmapCache().Count(), 0);
}

TEST(ButtonMetricsTest, DoubleClickAndFlatWidth) {
  THeadlessScreen screen;
  const uint32_t t = GetDoubleClickTime();
  // Both limits are inclusive: 4 pixels off in each direction and exactly the double-click time
  // still count, while 5 pixels or one millisecond more do not.
  EXPECT_TRUE(IsDoubleClickEx({10, 10}, 100, {14, 6}, 100 + t));
  EXPECT_FALSE(IsDoubleClickEx({10, 10}, 100, {15, 10}, 100));
  EXPECT_FALSE(IsDoubleClickEx({10, 10}, 100, {10, 10}, 101 + t));
  // The system font is 12 pixels high: 8, made odd.
  EXPECT_EQ(FlatButtonWidth(), 7);
  EXPECT_EQ(DefaultCheckBoxSize().cx, GetSystemMetrics(SM_CXMENUCHECK));
}

// --- The button control: press, repeat, release ---

class ButtonControlTest : public ControlsExTest {
 protected:
  // Created with the host as its owner, so the fixture does not delete it.
  TEditButtonControlEx* button = nullptr;
  std::vector<bool> downs;  // TopButton of each OnDown
  int clicks = 0;
  // False makes the handler refuse the repeat; true leaves autoRepeat as the button passed it, so
  // the default of the style shows.
  bool repeat = true;

  void SetUp() override {
    // Must come first: the button needs the host that the base fixture sets up.
    ControlsExTest::SetUp();
    button = new TEditButtonControlEx(host.get());
    button->SetBounds(50, 50, 16, 17);
    button->SetParent(host.get());
    button->SetStyle(ebsUpDownEx);
    button->OnDown = [this](TObject*, bool top, bool& autoRepeat, bool&) {
      downs.push_back(top);
      if (!repeat) autoRepeat = false;
    };
    button->OnClick = [this](TObject*) { ++clicks; };
    // Handles the messages left by the set-up, so that the tests start from a settled window.
    screen.Process();
  }
};

// Times count from the press: OnDown comes at 0, 400, 500, 600 and 700 ms. The last step of 250 ms
// ends at 750, so it brings two more calls and not three.
TEST_F(ButtonControlTest, HeldUpperHalfRepeatsAfter400ThenEvery100Milliseconds) {
  EXPECT_EQ(button->Width(), 16);
  screen.MouseDown(At(button, 8, 3));
  EXPECT_EQ(button->PressedPart(), 1);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_TRUE(downs[0]);
  screen.AdvanceClock(399);
  EXPECT_EQ(downs.size(), 1u);
  screen.AdvanceClock(1);
  EXPECT_EQ(downs.size(), 2u);
  screen.AdvanceClock(100);
  EXPECT_EQ(downs.size(), 3u);
  screen.AdvanceClock(250);
  EXPECT_EQ(downs.size(), 5u);
  screen.MouseUp(At(button, 8, 3));
  // The click belongs to the release and comes once, however often OnDown has repeated.
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(button->PressedPart(), 0);
  screen.AdvanceClock(1000);
  EXPECT_EQ(downs.size(), 5u) << "the release stops the timer";
}

// Reaching the other half ends the press for good: the repeat stops, returning does not start it
// again, and the release gives no click. The press survives the middle row.
TEST_F(ButtonControlTest, DraggingOntoTheOtherHalfReleasesWithoutAClick) {
  screen.MouseDown(At(button, 8, 3));
  screen.AdvanceClock(400);
  ASSERT_EQ(downs.size(), 2u);
  screen.MoveMouse(At(button, 8, 8));
  EXPECT_TRUE(button->IsDown()) << "the middle row is not the other half";
  screen.MoveMouse(At(button, 8, 12));
  EXPECT_FALSE(button->IsDown());
  screen.AdvanceClock(500);
  EXPECT_EQ(downs.size(), 2u);
  screen.MoveMouse(At(button, 8, 3));
  EXPECT_FALSE(button->IsDown()) << "coming back does not press again";
  screen.MouseUp(At(button, 8, 3));
  EXPECT_EQ(clicks, 0);
  // The lower half: TopButton false; it leaves upwards.
  downs.clear();
  screen.MouseDown(At(button, 8, 14));
  EXPECT_EQ(button->PressedPart(), 2);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_FALSE(downs[0]);
  screen.MoveMouse(At(button, 8, 2));
  EXPECT_FALSE(button->IsDown());
  screen.MouseUp(At(button, 8, 2));
  EXPECT_EQ(clicks, 0);
}

// Without halves the position does not matter: row 14 would be the lower half of an up-down
// button, yet part 1 is pressed and OnDown reports the top. A full second passes without a repeat
// because this style does not ask for one by default.
TEST_F(ButtonControlTest, OtherStylesRepeatOnlyWhenAsked) {
  button->SetStyle(ebsEllipsisEx);
  screen.MouseDown(At(button, 8, 14));
  EXPECT_EQ(button->PressedPart(), 1) << "the whole button";
  screen.AdvanceClock(1000);
  EXPECT_EQ(downs.size(), 1u);
  EXPECT_TRUE(downs[0]);
  screen.MouseUp(At(button, 8, 14));
  EXPECT_EQ(clicks, 1);
  // An up-down handler that stops the repeat.
  button->SetStyle(ebsUpDownEx);
  // The handler now clears autoRepeat in the very first OnDown, before any repeat is due.
  repeat = false;
  downs.clear();
  screen.MouseDown(At(button, 8, 3));
  screen.AdvanceClock(1000);
  EXPECT_EQ(downs.size(), 1u);
  screen.MouseUp(At(button, 8, 3));
}

// The button is held down by the speed-button group rule: a button in a group that does not allow
// all up stays down. Switching it off has to undo the group index and AllowAllUp as well as Down.
TEST_F(ButtonControlTest, AlwaysDownHoldsTheButton) {
  button->SetStyle(ebsDropDownEx);
  button->SetAlwaysDown(true);
  EXPECT_TRUE(button->Down());
  EXPECT_EQ(button->GroupIndex(), 1);
  EXPECT_FALSE(button->AllowAllUp());
  EXPECT_EQ(button->PressedPart(), 1);
  button->SetAlwaysDown(false);
  EXPECT_FALSE(button->Down());
  EXPECT_EQ(button->GroupIndex(), 0);
  EXPECT_TRUE(button->AllowAllUp());
  EXPECT_EQ(button->PressedPart(), 0);
}

TEST_F(ButtonControlTest, FlatButtonsShowTheirEdgeOnlyWhileActive) {
  button->SetStyle(ebsDropDownEx);
  button->SetFlat(true);
  ButtonsBitmapCache().Clear();
  // A cached image would arrive as a copy, and the edge could not be counted.
  UseButtonsBitmapCache = false;
  // Repaints the host at once and answers just that painting, because earlier recordings are
  // dropped first. The button's drawing is found among the host's operations.
  auto hostOps = [&] {
    screen.ClearRecordings();
    InvalidateRect(host->Handle(), nullptr, true);
    UpdateWindow(host->Handle());
    return screen.Recording(host->Handle()).CanvasOps(host->Handle());
  };
  auto edges = [&] { return OfKind(hostOps(), dkDrawEdge).size(); };
  EXPECT_EQ(edges(), 0u);
  button->SetActive(true);
  EXPECT_EQ(edges(), 1u);
  // Back on for the tests that expect cached images.
  UseButtonsBitmapCache = true;
}

// --- Layout inside an edit ---

TEST(EditButtonLayoutTest, WidthsHeightsOrderAndSeparators) {
  THeadlessScreen screen;
  struct Case {
    const char* name;
    bool flat;
    int32_t clientHeight;
    std::vector<std::pair<bool, int32_t>> buttons;  // visible, Width
    std::vector<TRect> expected;
    int32_t area;
  } cases[] = {
      // 16-pixel scroll-bar width; 1.5 x 16 = 24 is not below 20: the client height.
      {"plain", false, 20, {{true, 0}}, {Rect(84, 0, 100, 20)}, 16},
      // 30 > 20 (19.5 rounded to even): 13 high.
      {"tall", false, 30, {{true, 13}}, {Rect(87, 0, 100, 13)}, 13},
      // The smallest height of the visible ones for all; the last item outermost.
      {"several", false, 30, {{true, 0}, {true, 13}, {false, 40}}, {Rect(71, 0, 87, 13), Rect(87, 0, 100, 13), Rect(100, 0, 100, 13)}, 29},
      // Flat: 7 pixels wide (the flat width) with a 1-pixel separator each; 17 > 10: 7 high.
      {"flat", true, 17, {{true, 0}, {true, 9}}, {Rect(83, 0, 90, 7), Rect(91, 0, 100, 7)}, 18},
  };
  for (const Case& c : cases) {
    // Keeps the descriptions alive while list passes plain pointers to them in the same order.
    std::vector<std::unique_ptr<TEditButtonEx>> owned;
    std::vector<const TEditButtonEx*> list;
    for (auto [visible, width] : c.buttons) {
      owned.push_back(std::make_unique<TEditButtonEx>(nullptr));
      owned.back()->SetVisible(visible);
      owned.back()->SetWidth(width);
      list.push_back(owned.back().get());
    }
    int32_t area = 0;
    const auto places = PlaceEditButtonsEx(list, c.flat, Rect(0, 0, 100, c.clientHeight), area);
    // Hidden buttons have a place too, so index i means the same button in places, expected and
    // buttons.
    ASSERT_EQ(places.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < places.size(); ++i) {
      EXPECT_EQ(places[i].Button, c.expected[i]) << c.name << " " << i;
      EXPECT_EQ(places[i].SeparatorVisible, c.flat && c.buttons[i].first) << c.name << " " << i;
      if (places[i].SeparatorVisible) {
        // The separator is the one-pixel column directly left of its button and has the button's
        // height.
        EXPECT_EQ(places[i].Separator, Rect(c.expected[i].Left - 1, 0, c.expected[i].Left, c.expected[i].Bottom));
      }
    }
    EXPECT_EQ(area, c.area) << c.name;
  }
}

}  // namespace
