/*
 * Checks how controls turn input and window messages into handler calls, events, focus, capture,
 * layout and painting, on a screen held in memory. The fixture shows a host window with one
 * logging child. Simulated input goes through the message queue to a control's window procedure,
 * then to its virtual message handlers and from there to the events. Several test controls
 * override handlers to record the call before passing it to the base, so the order in a log shows
 * the path taken. The host must be destroyed before the screen.
 */
#include "platform/gui/Controls.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/Input.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/Screen.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowPaint.h"
#include "platform/gui/tests/TestControls.h"
#include "platform/text/Cp932.h"

namespace {

std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

class ControlsTest : public ::testing::Test {
 protected:
  THeadlessScreen screen;
  std::unique_ptr<TTestHost> host = std::make_unique<TTestHost>(nullptr);
  TKeyControl* control = nullptr;  // owned by host (as its child)

  void SetUp() override {
    host->SetBounds(100, 100, 300, 200);
    host->Show();
    control = new TKeyControl(host.get());
    control->SetName("Control1");
    control->SetBounds(10, 10, 120, 40);
    control->SetParent(host.get());
    // Handles the messages left over from creating and showing the windows, so that each test
    // starts from a settled state.
    screen.Process();
  }
  void TearDown() override { host.reset(); }

  // The screen point of a client point of a control.
  TPoint At(TControl* c, int32_t x, int32_t y) { return c->ClientToScreen({x, y}); }
};

TEST_F(ControlsTest, KeysRunTheOverriddenHandlerThenTheInheritedOnesInOrder) {
  std::vector<std::string> events;
  // Writes into the control's own log, so the event's place among the handlers shows up in one
  // list.
  control->OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) { control->Log.push_back("OnKeyDown " + std::to_string(key)); };
  control->SetFocus();
  ASSERT_TRUE(control->Focused());
  // Taking the focus may have logged something; only the key is of interest.
  control->Log.clear();
  screen.PressKey('A');
  // Each stage runs the override first and then the base, and the base message handler is what
  // calls KeyDown. The event comes last, raised by the base KeyDown. 65 is the code of 'A'.
  const std::vector<std::string> expected = {
      "derived.WMKeyDown 65", "base.WMKeyDown 65", "derived.KeyDown 65", "base.KeyDown 65", "OnKeyDown 65",
      "base.KeyUp 65"};
  EXPECT_EQ(control->Log, expected);
}

TEST_F(ControlsTest, AHandlerThatZeroesTheKeyStopsTheInheritedOnesAndTheEvent) {
  bool eventRan = false;
  control->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { eventRan = true; };
  // The derived KeyDown sets this key to zero. The base KeyDown is then not reached, so the log
  // stops there and the event stays silent.
  control->SwallowKey = 'B';
  control->SetFocus();
  control->Log.clear();
  // Only the press is sent, so no KeyUp entry can follow in the log.
  screen.KeyDown('B');
  EXPECT_EQ(control->Log, (std::vector<std::string>{"derived.WMKeyDown 66", "base.WMKeyDown 66", "derived.KeyDown 66"}));
  EXPECT_FALSE(eventRan);
}

TEST_F(ControlsTest, TheKeyStateOfAQueuedKeyIsThatOfWhenItWasTyped) {
  control->SetFocus();
  control->Log.clear();
  // Ctrl goes down and up again before the loop runs; the key still sees it held.
  InputKey(VK_CONTROL, true);
  InputKey('C', true);
  InputKey('C', false);
  InputKey(VK_CONTROL, false);
  // The asynchronous state follows the input itself, and a negative value means the key is down.
  // Ctrl is therefore already up here, although the loop has not yet read any of the four queued
  // messages.
  EXPECT_GE(GetAsyncKeyState(VK_CONTROL), 0);
  screen.Process();
  // The " ctrl" suffix comes from the state that belonged to the message, not from the keyboard as
  // it is now.
  EXPECT_NE(std::find(control->Log.begin(), control->Log.end(), "base.KeyDown 67 ctrl"), control->Log.end());
  EXPECT_GE(GetKeyState(VK_CONTROL), 0) << "released once its message was taken";
}

TEST_F(ControlsTest, DoubleByteCharactersArriveAsLeadAndTrailBytes) {
  control->SetFocus();
  control->Log.clear();
  std::vector<int> pressed;
  control->OnKeyPress = [&](TObject*, char& key) { pressed.push_back(static_cast<unsigned char>(key)); };
  const std::string text = Sjis("あa");  // 82 A0 61
  // The literal is split on purpose: written together, the 'a' would be read as one more hex digit
  // of the escape.
  ASSERT_EQ(text, "\x82\xA0" "a");
  screen.TypeText(text);
  EXPECT_EQ(pressed, (std::vector<int>{0x82, 0xA0, 0x61}));
  // 130 is 0x82, the lead byte. It passes through all four handlers on its own before the trail
  // byte arrives.
  EXPECT_EQ(control->Log[0], "derived.WMChar 130");
  EXPECT_EQ(control->Log[1], "base.WMChar 130");
  EXPECT_EQ(control->Log[2], "derived.KeyPress 130");
  EXPECT_EQ(control->Log[3], "base.KeyPress 130");
}

TEST_F(ControlsTest, AKeyPressHandlerCanSeeAndDropTheQueuedTrailByte) {
  control->SetFocus();
  std::vector<int> pressed;
  control->OnKeyPress = [&](TObject*, char& key) {
    const unsigned char c = static_cast<unsigned char>(key);
    pressed.push_back(c);
    if (mbcs::IsLeadByte(c)) {
      TMsg next;
      // The trail byte waits in the queue behind the lead byte; dropping the lead drops it too.
      if (PeekMessage(next, control->Handle(), WM_CHAR, WM_CHAR, PM_NOREMOVE)) {
        PeekMessage(next, control->Handle(), WM_CHAR, WM_CHAR, PM_REMOVE);
        key = 0;
      }
    }
  };
  screen.TypeText(Sjis("漢x"));
  // The kanji is 8A BF. The handler sees 8A and removes BF from the queue, so the next character
  // it sees is 'x'.
  EXPECT_EQ(pressed, (std::vector<int>{0x8A, 'x'}));
}

TEST_F(ControlsTest, TabMovesTheFocusUnlessTheControlWantsIt) {
  auto* second = new TKeyControl(host.get());
  second->SetBounds(10, 60, 120, 40);
  second->SetParent(host.get());
  control->SetFocus();
  screen.PressKey(VK_TAB);
  EXPECT_TRUE(second->Focused());
  screen.PressKey(VK_TAB, {ssShift});
  EXPECT_TRUE(control->Focused());
  // A control that asks for Tab (dialog code) gets it as a key.
  control->DlgCode = DLGC_WANTTAB;
  control->Log.clear();
  screen.PressKey(VK_TAB);
  EXPECT_TRUE(control->Focused());
  EXPECT_NE(std::find(control->Log.begin(), control->Log.end(), "base.KeyDown 9"), control->Log.end());
}

TEST_F(ControlsTest, FocusMovesSendExitThenEnter) {
  auto* second = new TKeyControl(host.get());
  second->SetBounds(10, 60, 120, 40);
  second->SetParent(host.get());
  std::vector<std::string> events;
  control->OnEnter = [&](TObject*) { events.push_back("enter 1"); };
  control->OnExit = [&](TObject*) { events.push_back("exit 1"); };
  second->OnEnter = [&](TObject*) { events.push_back("enter 2"); };
  control->SetFocus();
  // No message processing is needed in between: the focus moves, and its events run, inside
  // SetFocus. Exit of the old control comes before enter of the new one.
  second->SetFocus();
  EXPECT_EQ(events, (std::vector<std::string>{"enter 1", "exit 1", "enter 2"}));
  EXPECT_EQ(host->ActiveControl(), second);
  EXPECT_EQ(Screen().ActiveControl(), second);
}

TEST_F(ControlsTest, ClickCapturesWhileHeldAndClicksOnReleaseInside) {
  control->Log.clear();
  screen.MouseDown(At(control, 5, 6));
  EXPECT_EQ(GetCaptureControl(), control);
  EXPECT_TRUE(control->MouseCapture());
  screen.MouseUp(At(control, 7, 8));
  EXPECT_EQ(GetCaptureControl(), nullptr);
  // Click runs before MouseUp on the same release. A MouseUp handler can therefore rely on the
  // click having been handled.
  EXPECT_EQ(control->Log, (std::vector<std::string>{"MouseDown 0 5,6", "Click", "MouseUp 0 7,8"}));
}

TEST_F(ControlsTest, AReleaseOutsideIsNoClickButStillReachesTheCapturingControl) {
  control->Log.clear();
  screen.MouseDown(At(control, 5, 6));
  // The control is 120 wide, so x = 500 lies outside even the host. Capture still brings the
  // release to the control, in the control's own coordinates.
  screen.MoveMouse(At(control, 500, 8));
  screen.MouseUp(At(control, 500, 8));
  EXPECT_EQ(control->Log, (std::vector<std::string>{"MouseDown 0 5,6", "MouseUp 0 500,8"}));
}

TEST_F(ControlsTest, DoubleClicksAreReportedOnlyToControlsThatWantThem) {
  control->Log.clear();
  screen.DoubleClick(At(control, 5, 5));
  // The second press brings DblClick and a MouseDown marked double, and its release gives no
  // second Click.
  EXPECT_EQ(control->Log, (std::vector<std::string>{"MouseDown 0 5,5", "Click", "MouseUp 0 5,5", "DblClick", "MouseDown 0 5,5 double",
                                                    "MouseUp 0 5,5"}));
  // Too late for a double click: two single clicks.
  control->Log.clear();
  screen.Click(At(control, 5, 5));
  // One past the limit, so the next press no longer pairs with the previous one.
  screen.JumpClock(GetDoubleClickTime() + 1);
  screen.Click(At(control, 5, 5));
  EXPECT_EQ(std::count(control->Log.begin(), control->Log.end(), "Click"), 2);
  // Without csDoubleClicks the second press is a plain press (the window still asks for them).
  control->SetControlStyle(control->ControlStyle() - TControlStyle{csDoubleClicks});
  control->Log.clear();
  // Keeps the press above from pairing with the first press of the new double click.
  screen.JumpClock(1000);
  screen.DoubleClick(At(control, 5, 5));
  EXPECT_EQ(std::count(control->Log.begin(), control->Log.end(), "DblClick"), 0);
  EXPECT_EQ(std::count(control->Log.begin(), control->Log.end(), "Click"), 2);
}

// A control without a window of its own. The mouse overrides only log and do not call the base, so
// the log holds just what was routed to the box; Paint draws in the box's own coordinates,
// starting at (0, 0).
class TPaintBox : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
  std::vector<std::string> Log;

 protected:
  void MouseDown(TMouseButton, TShiftState, int32_t x, int32_t y) override { Log.push_back("down " + std::to_string(x) + "," + std::to_string(y)); }
  void MouseUp(TMouseButton, TShiftState, int32_t x, int32_t y) override { Log.push_back("up " + std::to_string(x) + "," + std::to_string(y)); }
  void Click() override { Log.push_back("click"); }
  void Paint() override {
    Canvas().Brush().SetColor(clRed);
    Canvas().FillRect(Rect(0, 0, Width(), Height()));
  }
};

TEST_F(ControlsTest, AGraphicChildGetsItsMouseThroughTheParentWindowAndCaptures) {
  auto* box = new TPaintBox(host.get());
  box->SetBounds(150, 20, 50, 30);
  box->SetParent(host.get());
  screen.Process();
  screen.MouseDown(At(box, 4, 3));
  EXPECT_EQ(GetCaptureControl(), box);
  EXPECT_EQ(GetCapture(), host->Handle()) << "captured through the parent's window";
  screen.MouseUp(At(box, 4, 3));
  EXPECT_EQ(box->Log, (std::vector<std::string>{"down 4,3", "click", "up 4,3"}));
  // It painted on the parent's surface, at its place.
  EXPECT_EQ(screen.Pixels(host->Handle()).PixelRGB(150 + 10, 20 + 10), ColorToRGB(clRed));
}

TEST_F(ControlsTest, TheWheelGoesToTheFocusedControlAndUpToItsParentWhenUnhandled) {
  control->SetFocus();
  std::vector<std::string> log;
  control->OnMouseWheelDown = [&](TObject*, TShiftState, TPoint, bool& handled) {
    log.push_back("control down");
    // Leaving handled false is what sends the wheel on to the parent; the second handler, for
    // wheel up, sets it true and the host hears nothing.
    handled = false;
  };
  host->OnMouseWheel = [&](TObject*, TShiftState, int32_t delta, TPoint, bool& handled) {
    log.push_back("host " + std::to_string(delta));
    handled = true;
  };
  screen.Wheel(At(control, 5, 5), -WHEEL_DELTA);
  // WHEEL_DELTA is 120, and a turn towards the user is negative.
  EXPECT_EQ(log, (std::vector<std::string>{"control down", "host -120"}));
  log.clear();
  control->OnMouseWheelUp = [&](TObject*, TShiftState, TPoint, bool& handled) {
    log.push_back("control up");
    handled = true;
  };
  screen.Wheel(At(control, 5, 5), WHEEL_DELTA);
  EXPECT_EQ(log, (std::vector<std::string>{"control up"}));
}

TEST_F(ControlsTest, MouseEnterAndLeaveFollowTheMouseAndReachTheParent) {
  std::vector<std::string> log;
  control->OnMouseEnter = [&](TObject*) { log.push_back("enter control"); };
  control->OnMouseLeave = [&](TObject*) { log.push_back("leave control"); };
  host->OnMouseEnter = [&](TObject*) { log.push_back("enter host"); };
  host->OnMouseLeave = [&](TObject*) { log.push_back("leave host"); };
  screen.MoveMouse(At(host.get(), 250, 150));
  screen.MoveMouse(At(control, 5, 5));
  // A move within the same control must add no entry, so the log has five entries for these four
  // moves: one on arriving at the host, then a leave and an enter for each crossing.
  screen.MoveMouse(At(control, 6, 5));
  screen.MoveMouse(At(host.get(), 250, 150));
  // Entering the child counts as leaving the host, even though the child lies inside it.
  EXPECT_EQ(log, (std::vector<std::string>{"enter host", "leave host", "enter control", "leave control", "enter host"}));
  EXPECT_EQ(MouseControl(), host.get());
}

TEST_F(ControlsTest, FontAndColourFollowTheParentUntilSetOnTheChild) {
  host->Font().SetHeight(-20);
  EXPECT_EQ(control->Font().Height(), -20);
  EXPECT_TRUE(control->ParentFont());
  host->SetColor(clYellow);
  // A colour set on the control itself has cut the link to the parent, so the host's yellow does
  // not reach it until ParentColor is set again.
  EXPECT_EQ(control->Color(), clWindow) << "the control set its own colour";
  control->SetParentColor(true);
  EXPECT_EQ(control->Color(), clYellow);
  host->SetColor(clAqua);
  EXPECT_EQ(control->Color(), clAqua);
  // Changing any part of the font unlinks it from the parent. The height of -20 taken over earlier
  // stays as the control's own value.
  control->Font().SetStyle({fsBold});
  EXPECT_FALSE(control->ParentFont());
  host->Font().SetHeight(-9);
  EXPECT_EQ(control->Font().Height(), -20) << "its own font stays";
  // Linking again takes over the parent's whole font, so the bold style is lost along with the
  // height.
  control->SetParentFont(true);
  EXPECT_EQ(control->Font().Height(), -9);
  EXPECT_FALSE(control->Font().Style().Contains(fsBold));
}

// A control whose border is part of its window styles. These are decided in CreateParams, so a
// change of border or of the 3-D look needs a new window; Creates counts how many have been made.
class TBorderControl : public TCustomControl {
 public:
  explicit TBorderControl(TComponent* owner) : TCustomControl(owner) { SetTabStop(true); }
  TBorderStyle BorderStyle() const { return border_; }
  void SetBorderStyle(TBorderStyle value) {
    // Without this check, setting the same value again would destroy and rebuild the window for
    // nothing.
    if (border_ == value) return;
    border_ = value;
    RecreateWnd();
  }
  int Creates = 0;

 protected:
  void CreateParams(TCreateParams& params) override {
    // The base fills in the parameters first; the border flags are then added to them.
    TCustomControl::CreateParams(params);
    if (border_ == bsSingle) {
      if (Ctl3D()) {
        params.ExStyle |= WS_EX_CLIENTEDGE;
      } else {
        params.Style |= WS_BORDER;
      }
    }
  }
  void CreateWnd() override {
    ++Creates;
    TCustomControl::CreateWnd();
  }
  void CMCtl3DChanged(TMessage& m) override {
    RecreateWnd();
    TCustomControl::CMCtl3DChanged(m);
  }

 private:
  TBorderStyle border_ = bsNone;
};

TEST_F(ControlsTest, ChangingTheBorderRecreatesTheWindowAndKeepsTheFocus) {
  auto* bordered = new TBorderControl(host.get());
  bordered->SetBounds(10, 60, 100, 50);
  bordered->SetParent(host.get());
  bordered->SetFocus();
  const HWND before = bordered->Handle();
  EXPECT_EQ(bordered->ClientWidth(), 100);
  // The window is replaced inside this call, so any handle kept from before is dead. Focus has to
  // be carried over to the new one.
  bordered->SetBorderStyle(bsSingle);
  EXPECT_NE(bordered->Handle(), before);
  EXPECT_FALSE(IsWindow(before));
  EXPECT_EQ(bordered->Creates, 2);
  // 2 pixels on each side: 100 - 2 * 2 = 96. The single line below takes 1 on each side, leaving
  // 98.
  EXPECT_EQ(bordered->ClientWidth(), 96) << "a 3-D client edge of 2 pixels";
  EXPECT_TRUE(bordered->Focused());
  // Without the 3-D look the border is a single line.
  bordered->SetCtl3D(false);
  EXPECT_EQ(bordered->ClientWidth(), 98);
  EXPECT_NE(GetWindowLong(bordered->Handle(), GWL_STYLE) & WS_BORDER, 0);
}

// Forwards the scroll notices of a bar to another control, as a grid does with an external
// scroll bar, then lets the bar handle them.
class TScrollForwarder {
 public:
  // Keeps the bar's current window procedure and puts its own in front. The installed procedure
  // points at this object, so the object must not outlive the bar, and a later replacement must be
  // undone before this one.
  TScrollForwarder(TControl* bar, TControl* target) : bar_(bar), target_(target), old_(bar->WindowProc) {
    bar->WindowProc = TWndMethodRef::Of<&TScrollForwarder::BarProc>(this);
  }
  ~TScrollForwarder() { bar_->WindowProc = old_; }
  void BarProc(TMessage& m) {
    // CN_HSCROLL is the bar's own notice handed back by its parent. It is sent on as a plain
    // WM_HSCROLL with the same WParam, which holds the scroll code, and a zero LParam, as a
    // window's built-in scroll bar would send it.
    if (m.Msg == CN_HSCROLL) target_->Perform(WM_HSCROLL, m.WParam, 0);
    // Called for every message; without it the bar would stop working as a control while the
    // forwarder is in place.
    old_(m);
  }

 private:
  TControl* bar_;
  TControl* target_;
  TWndMethodRef old_;
};

class TScrollBarControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
  std::vector<uint16_t> Notices;

 protected:
  void CreateParams(TCreateParams& params) override {
    TWinControl::CreateParams(params);
    // Uses the system's scroll bar class, so arrow presses produce real scroll notices.
    params.WindowClass = "SCROLLBAR";
    params.Style |= SBS_HORZ;
  }
  void CNHScroll(TWMScroll& m) override { Notices.push_back(m.ScrollCode()); }
};

class TScrollTarget : public TKeyControl {
 public:
  using TKeyControl::TKeyControl;
  std::vector<uint16_t> Scrolls;

 protected:
  // Records the code and still lets the base handle the message.
  void WMHScroll(TWMScroll& m) override {
    Scrolls.push_back(m.ScrollCode());
    TKeyControl::WMHScroll(m);
  }
};

TEST_F(ControlsTest, AScrollBarsNoticesAreReflectedAndCanBeRoutedThroughAReplacedWindowProc) {
  auto* bar = new TScrollBarControl(host.get());
  bar->SetBounds(0, 150, 200, 16);
  bar->SetParent(host.get());
  TScrollInfo info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMax = 99;
  info.nPage = 10;
  SetScrollInfo(bar->Handle(), SB_CTL, info, true);
  screen.Process();
  // A press on the right arrow: the parent gets WM_HSCROLL and hands it back as CN_HSCROLL.
  screen.Click(At(bar, 195, 8));
  EXPECT_EQ(bar->Notices, (std::vector<uint16_t>{SB_LINERIGHT, SB_ENDSCROLL}));

  auto* target = new TScrollTarget(host.get());
  target->SetParent(host.get());
  EXPECT_FALSE(bar->WindowProcReplaced());
  {
    // The inner block limits the forwarder's life; its destructor restores the old procedure,
    // which is checked after the block.
    TScrollForwarder forward(bar, target);
    EXPECT_TRUE(bar->WindowProcReplaced());
    bar->Notices.clear();
    screen.Click(At(bar, 2, 8));
    EXPECT_EQ(target->Scrolls, (std::vector<uint16_t>{SB_LINELEFT, SB_ENDSCROLL}));
    EXPECT_EQ(bar->Notices, (std::vector<uint16_t>{SB_LINELEFT, SB_ENDSCROLL})) << "the bar still handles them";
  }
  EXPECT_FALSE(bar->WindowProcReplaced());
}

TEST_F(ControlsTest, HidingOrDisablingTheFocusedControlGivesTheFocusToTheTopLevelControl) {
  control->SetFocus();
  control->Hide();
  // Hiding the focused control must not leave the focus on something invisible, so it goes to the
  // host and no active control remains.
  EXPECT_TRUE(host->Focused());
  EXPECT_EQ(host->ActiveControl(), nullptr);
  EXPECT_FALSE(control->CanFocus());
  // Caught by hand because the message text is checked as well as the type.
  try {
    control->SetFocus();
    FAIL() << "an invisible control cannot take the focus";
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Cannot focus a disabled or invisible window");
  }
  control->Show();
  control->SetFocus();
  control->SetEnabled(false);
  EXPECT_TRUE(host->Focused());
  EXPECT_FALSE(IsWindowEnabled(control->Handle()));
}

TEST_F(ControlsTest, AChildControlWithoutAParentHasNoWindow) {
  TKeyControl orphan(nullptr);
  orphan.SetName("Orphan");
  try {
    // Asking for the handle is what creates the window, and a child window cannot be created
    // without a parent. The control's name goes into the message.
    orphan.Handle();
    FAIL();
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Control 'Orphan' has no parent window");
  }
  EXPECT_THROW(host->SetParent(reinterpret_cast<TWinControl*>(control)), EInvalidOperation) << "no parent loop";
}

TEST_F(ControlsTest, AlignedAndAnchoredChildrenFollowTheParentsSize) {
  auto* top = new TKeyControl(host.get());
  // An alTop control keeps its height and is given its parent's width, so only the height matters
  // here.
  top->SetHeight(20);
  top->SetParent(host.get());
  top->SetAlign(alTop);
  auto* client = new TKeyControl(host.get());
  client->SetParent(host.get());
  client->SetAlign(alClient);
  auto* pinned = new TKeyControl(host.get());
  pinned->SetBounds(250, 150, 40, 30);
  pinned->SetParent(host.get());
  pinned->SetAnchors({akRight, akBottom});
  EXPECT_EQ(top->BoundsRect(), Rect(0, 0, 300, 20));
  // The client-aligned control gets what the top one leaves: from y = 20 to the bottom at 200. The
  // unaligned controls take nothing away from it.
  EXPECT_EQ(client->BoundsRect(), Rect(0, 20, 300, 200));
  host->SetBounds(100, 100, 400, 260);
  EXPECT_EQ(top->BoundsRect(), Rect(0, 0, 400, 20));
  EXPECT_EQ(client->BoundsRect(), Rect(0, 20, 400, 260));
  // The host grew by 100 by 60. Anchored to the right and bottom only, the control keeps its size
  // and moves by as much: 250 + 100 = 350 and 150 + 60 = 210.
  EXPECT_EQ(pinned->BoundsRect(), Rect(350, 210, 390, 240));
}

class TCancelWatcher : public TKeyControl {
 public:
  using TKeyControl::TKeyControl;
  std::vector<TControl*> Senders;

 protected:
  // The sender is the control that was pressed, which lets a control tell a press on itself or its
  // parts from one elsewhere.
  void CMCancelMode(TCMCancelMode& m) override {
    Senders.push_back(m.Sender());
    TKeyControl::CMCancelMode(m);
  }
};

TEST_F(ControlsTest, APressElsewhereSendsCancelModeToTheFocusedControl) {
  auto* watcher = new TCancelWatcher(host.get());
  watcher->SetBounds(10, 100, 100, 30);
  watcher->SetParent(host.get());
  watcher->SetFocus();
  screen.Click(At(control, 3, 3));
  ASSERT_EQ(watcher->Senders.size(), 1u);
  EXPECT_EQ(watcher->Senders[0], control);
}

TEST_F(ControlsTest, APrivateMessagePostedDuringAPressIsFoundAndRemovedByItsId) {
  constexpr uint32_t kCloseUp = WM_DROPDOWN_CLOSED;
  static_assert(kCloseUp == 1126);
  // A drop-down that closes on the same press posts the notice before the press reaches the
  // control; the control's press handler then finds it queued and removes it.
  const HWND dropDown = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_USER + 1) PostMessage(control->Handle(), kCloseUp, 7, 0);
  });
  std::vector<std::string> log;
  control->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
    TMsg msg;
    // The same id as lower and upper bound picks out this one message, wherever it stands in the
    // queue among others.
    if (PeekMessage(msg, control->Handle(), kCloseUp, kCloseUp, PM_REMOVE)) {
      log.push_back("removed " + std::to_string(msg.wParam));
      return;
    }
    log.push_back("press");
  };
  // Posted before the click, so it is handled before the press and the notice is already waiting
  // when the handler looks.
  PostMessage(dropDown, WM_USER + 1, 0, 0);
  screen.Click(At(control, 2, 2));
  // Moves the clock on so that the second click is not taken as the second half of a double click.
  screen.JumpClock(1000);
  screen.Click(At(control, 2, 2));
  EXPECT_EQ(log, (std::vector<std::string>{"removed 7", "press"}));
  TMsg msg;
  // A window of 0 looks at the messages of every window of the thread.
  EXPECT_FALSE(PeekMessage(msg, 0, kCloseUp, kCloseUp, PM_NOREMOVE)) << "nothing left in the queue";
  DeallocateHWnd(dropDown);
}

TEST_F(ControlsTest, ADragStartsPastTheThresholdAndItsDropDoesNothing) {
  std::vector<std::string> log;
  control->OnStartDrag = [&](TObject*) { log.push_back("start"); };
  control->OnEndDrag = [&](TObject*, TObject* target, int32_t, int32_t) { log.push_back(target ? "end on target" : "end"); };
  host->OnDragDrop = [&](TObject*, TObject*, int32_t, int32_t) { log.push_back("drop"); };
  // In automatic mode the press itself begins the drag, so no code has to call for it; OnStartDrag
  // waits until the mouse has moved far enough.
  control->SetDragMode(dmAutomatic);
  screen.MouseDown(At(control, 5, 5));
  EXPECT_TRUE(control->Dragging());
  // One pixel is too little to count as a drag.
  screen.MoveMouse(At(control, 6, 5));
  EXPECT_TRUE(log.empty()) << "not past the threshold yet";
  screen.MoveMouse(At(host.get(), 250, 150));
  EXPECT_EQ(log, (std::vector<std::string>{"start"}));
  screen.MouseUp(At(host.get(), 250, 150));
  // The host has a drop handler, yet only the end is logged, and with a null target.
  EXPECT_EQ(log, (std::vector<std::string>{"start", "end"}));
  EXPECT_FALSE(control->Dragging());
  EXPECT_EQ(GetCapture(), 0u);
}

TEST_F(ControlsTest, TheScreenCursorOverridesControlCursorsUntilDefaultAgain) {
  control->SetCursor(crHSplit);
  screen.MoveMouse(At(control, 5, 5));
  EXPECT_EQ(screen.CursorName(), "CRHSPLIT");
  screen.MoveMouse(At(host.get(), 250, 150));
  EXPECT_EQ(screen.CursorName(), "IDC_ARROW");
  Screen().SetCursor(crHourGlass);
  // The change shows at once, without the mouse having moved.
  EXPECT_EQ(screen.CursorName(), "IDC_WAIT");
  screen.MoveMouse(At(control, 5, 5));
  EXPECT_EQ(screen.CursorName(), "IDC_WAIT") << "the hour-glass shows everywhere";
  Screen().SetCursor(crDefault);
  EXPECT_EQ(screen.CursorName(), "CRHSPLIT") << "the control under the mouse shows its own again";
}

TEST_F(ControlsTest, TheInputMethodModeOfTheFocusedControlIsRecordedForTheScreen) {
  control->SetImeMode(imHira);
  control->SetImeName("IME");
  // The mode and name set before are passed to the screen when the control takes the focus.
  control->SetFocus();
  EXPECT_EQ(screen.ImeModeOf(control->Handle()), imHira);
  EXPECT_EQ(screen.LastImeName(), "IME");
  control->SetImeMode(imClose);
  EXPECT_EQ(screen.ImeModeOf(control->Handle()), imClose) << "changed while focused: applied at once";
}

TEST_F(ControlsTest, AnExceptionInAHandlerReachesTheApplicationNotTheLoop) {
  control->OnClick = [](TObject*) { throw Exception("handler failed"); };
  // An exception that escapes a handler during the message loop ends up reported on standard
  // error, so that is where the test looks for it. The click itself must return normally.
  testing::internal::CaptureStderr();
  screen.Click(At(control, 3, 3));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("handler failed"), std::string::npos);
  // Perform passes it on to the caller.
  control->Perform(WM_LBUTTONDOWN, 0, PointToLParam({3, 3}));
  EXPECT_THROW(control->Perform(WM_LBUTTONUP, 0, PointToLParam({3, 3})), Exception);
}

}  // namespace

namespace {

// Logs the notices and clipboard messages that reach it.
class TNoticeControl : public TKeyControl {
 public:
  using TKeyControl::TKeyControl;

 protected:
  void CNCommand(TWMCommand& m) override {
    Log.push_back("CNCommand " + std::to_string(m.NotifyCode()));
    TKeyControl::CNCommand(m);
  }
  void WMPaste(TMessage& m) override {
    Log.push_back("WMPaste");
    TKeyControl::WMPaste(m);
  }
  void WMCut(TMessage& m) override {
    Log.push_back("WMCut");
    TKeyControl::WMCut(m);
  }
  void CMSysColorChange(TMessage& m) override {
    Log.push_back("CMSysColorChange");
    TKeyControl::CMSysColorChange(m);
  }
  void CMEnabledChanged(TMessage& m) override {
    Log.push_back("CMEnabledChanged");
    TKeyControl::CMEnabledChanged(m);
  }
  void CMParentChanged(TMessage& m) override {
    // LParam is the new parent, or zero when the control is taken out of one.
    Log.push_back(m.LParam ? "CMParentChanged to a parent" : "CMParentChanged to none");
    TKeyControl::CMParentChanged(m);
  }
};

TEST_F(ControlsTest, ACommandNoticeOfAChildIsReflectedToTheChild) {
  auto* child = new TNoticeControl(host.get());
  child->SetParent(host.get());
  // The high word of WParam is the notice code and LParam is the child's window, by which the host
  // finds the control to hand the notice back to.
  SendMessage(host->Handle(), WM_COMMAND, MakeWParam(0, EN_CHANGE), static_cast<intptr_t>(child->Handle()));
  EXPECT_EQ(child->Log.back(), "CNCommand " + std::to_string(EN_CHANGE));
}

TEST_F(ControlsTest, ClipboardMessagesAndNoticesReachTheirHandlers) {
  auto* child = new TNoticeControl(host.get());
  child->SetParent(host.get());
  EXPECT_EQ(child->Log.back(), "CMParentChanged to a parent");
  // One message goes in through Perform and the next through the window; both must end in the same
  // kind of handler.
  child->Perform(WM_CUT);
  SendMessage(child->Handle(), WM_PASTE, 0, 0);
  child->SetEnabled(false);
  SetSysColors({{COLOR_BTNFACE, RGB(1, 2, 3)}});
  EXPECT_EQ(ColorToRGB(clBtnFace), RGB(1, 2, 3));
  // The colour table is shared by the whole process, so a changed entry would leak into later
  // tests. The list below also shows that the reset sends the child no further notice.
  ResetSysColorTable();
  // Just the last four entries are compared, as creating and parenting the control may have logged
  // others before them.
  const std::vector<std::string> tail(child->Log.end() - 4, child->Log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"WMCut", "WMPaste", "CMEnabledChanged", "CMSysColorChange"}));
  child->SetParent(nullptr);
  EXPECT_EQ(child->Log.back(), "CMParentChanged to none");
  child->SetParent(host.get());
}

}  // namespace

namespace {

// Draws its own one-pixel border in the frame when Flat, as the flat grid does.
class TFlatControl : public TKeyControl {
 public:
  using TKeyControl::TKeyControl;
  bool Flat = false;
  // CM_BORDERCHANGED has the frame worked out again in the existing window, so unlike a style
  // change it keeps the handle.
  void SetFlat(bool value) {
    Flat = value;
    Perform(CM_BORDERCHANGED);
  }

 protected:
  void WMNCCalcSize(TMessage& m) override {
    // The base takes its own frame off first; the extra pixel is then removed from what is left.
    TKeyControl::WMNCCalcSize(m);
    if (Flat) {
      // LParam carries a pointer to the proposed rectangle. Shrinking it in place makes the client
      // area smaller: 100 by 40 becomes 98 by 38.
      auto* p = reinterpret_cast<TNCCalcSizeParams*>(m.LParam);
      InflateRect(p->Rect, -1, -1);
    }
  }
  void WMNCPaint(TMessage& m) override {
    TKeyControl::WMNCPaint(m);
    if (!Flat) return;
    // The border lies outside the client area, so it needs a device context for the whole window,
    // with (0, 0) at the window's corner.
    HDC dc = GetWindowDC(Handle());
    TCanvas c;
    c.SetHandle(dc);
    c.Brush().SetColor(clBtnShadow);
    c.FrameRect(Rect(0, 0, Width(), Height()));
    // The canvas must let go of the handle before it is released, or it would be left holding one
    // that is no longer valid.
    c.SetHandle(nullptr);
    ReleaseDC(Handle(), dc);
  }
};

TEST_F(ControlsTest, AFlatBorderChangesTheFrameWithoutANewWindow) {
  auto* flat = new TFlatControl(host.get());
  flat->SetBounds(10, 60, 100, 40);
  flat->SetParent(host.get());
  screen.Process();
  const HWND before = flat->Handle();
  flat->SetFlat(true);
  EXPECT_EQ(flat->Handle(), before);
  EXPECT_EQ(flat->ClientRect(), Rect(0, 0, 98, 38));
  // Cleared after the change but before its repaint is processed, so the recording holds just the
  // paint that the new border caused.
  screen.ClearRecordings();
  screen.Process();
  const auto frames = screen.Recording(host->Handle()).OpsOfKind(dkFrameRect, flat->Handle());
  ASSERT_EQ(frames.size(), 1u) << "the frame is painted by the control";
  EXPECT_EQ(frames[0].Rect, Rect(0, 0, 100, 40));
  // The control sits at (10, 60) on the host, so this is the top left pixel of its frame.
  EXPECT_EQ(screen.Pixels(host->Handle()).PixelRGB(10, 60), ColorToRGB(clBtnShadow));
}

}  // namespace

namespace {

TEST_F(ControlsTest, AFocusedControlThatIsDestroyedHearsNoExitAndTheFocusGoesToTheTop) {
  int exits = 0;
  control->OnExit = [&](TObject*) { ++exits; };
  control->SetFocus();
  // The control removes itself from the host while it is being destroyed, so the host will not
  // delete it again. Its exit handler stays silent, since it would otherwise run on a
  // half-destroyed object.
  delete control;
  control = nullptr;
  EXPECT_EQ(exits, 0);
  EXPECT_TRUE(host->Focused());
  EXPECT_EQ(host->ActiveControl(), nullptr);
  EXPECT_EQ(host->ControlCount(), 0);
}

}  // namespace
