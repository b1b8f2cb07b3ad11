// The splash form's contents and the link label's colours and opening.
#include "app/Splash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/HeadlessScreen.h"

namespace {

// The label with its mouse handling reachable and the desktop hand-off recorded.
class TestLink : public TURLLabel {
 public:
  using TURLLabel::TURLLabel;
  using TURLLabel::MouseDown;
  using TURLLabel::MouseUp;
  // Calls the handler directly with a zeroed message, so the hover state changes without a real
  // pointer or a message loop.
  void Enter() {
    TMessage m{};
    CMMouseEnter(m);
  }
  void Leave() {
    TMessage m{};
    CMMouseLeave(m);
  }
  std::vector<std::string> opened;

 protected:
  // Catches the target that a completed click would hand to the desktop. The tests can then check
  // how many links were opened and with which address, and nothing is launched.
  void OpenLink(const std::string& target) override { opened.push_back(target); }
};

TEST(Splash, HoldsItsTitleStateLabelAndHistory) {
  THeadlessScreen screen;
  TApplication app(nullptr);
  app.CreateForm(SplashForm);
  EXPECT_EQ(SplashForm->ClientWidth(), 400);
  EXPECT_EQ(SplashForm->lbl_Report->Caption(), "Ovaret");
  EXPECT_EQ(SplashForm->lbl_Version->Caption(), "Ver4.09");
  EXPECT_EQ(SplashForm->lbl_State->Caption(), kSplashStateText);
  EXPECT_FALSE(SplashForm->lbl_State->Visible());
  EXPECT_EQ(SplashForm->btn_OK->ModalResult(), mrCancel);
  TStrings& history = SplashForm->mem_History->Lines();
  // This has to stop the test on failure, because the checks below index up to 34, which exists
  // only when there are 35 lines.
  ASSERT_EQ(history.Count(), 35);
  EXPECT_EQ(history.Strings(0), "2005/05/17.....Ver4.09");
  // Empty lines between entries count as lines of their own, so they shift the index of what
  // follows.
  EXPECT_EQ(history.Strings(3), "");
  EXPECT_EQ(history.Strings(34),
            "  All     : VARURU\x83G\x83\x93\x83W\x83\x93\x82\xF0Ver4\x82\xC9\x82\xB5\x82\xC4\x83\x8A\x83t\x83\x8C\x83"
            "b\x83V\x83\x85");  // the last entry has no empty line after it
}

TEST(Splash, ShowsItsPictureBesideTheTitle) {
  THeadlessScreen screen;
  TApplication app(nullptr);
  app.CreateForm(SplashForm);
  auto* image = dynamic_cast<TImage*>(SplashForm->pnl_Splash->FindComponent("Image1"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Parent(), SplashForm->pnl_Splash);
  EXPECT_EQ((std::vector<int32_t>{image->Left(), image->Top(), image->Width(), image->Height()}),
            (std::vector<int32_t>{40, 45, 48, 48}));
  TBitmap& picture = image->Picture().Bitmap();
  ASSERT_EQ(picture.Width(), 48);
  ASSERT_EQ(picture.Height(), 48);
  // Collecting the 48 x 48 = 2304 pixels in a set leaves the distinct values. A blank or
  // single-colour bitmap would give one, well short of the four required.
  std::set<uint32_t> colours(picture.Pixels().begin(), picture.Pixels().end());
  EXPECT_GE(colours.size(), 4u) << "a picture, not a plain square";
}

TEST(Splash, WaitingMovesTheScreensClockWithoutSleeping) {
  THeadlessScreen screen;
  TApplication app(nullptr);
  // The start is read first and the check is relative to it, so the test does not depend on the
  // clock beginning at zero.
  const uint64_t start = ScreenDevice().Milliseconds();
  WaitOnScreen(1000);
  EXPECT_GE(ScreenDevice().Milliseconds(), start + 1000);
}

TEST(URLLabel, ColoursFollowTheMouseAndAClickInsideOpensTheLink) {
  THeadlessScreen screen;
  TestLink link(nullptr);
  // Automatic sizing is switched off before the bounds are set, so that the label stays 100 x 20.
  // The release points further down are chosen against exactly that size.
  link.SetAutoSize(false);
  link.SetBounds(0, 0, 100, 20);
  EXPECT_EQ(link.Caption(), "Click me!");
  EXPECT_EQ(link.Font().Color(), clBlue);
  EXPECT_EQ(link.Font().Style(), TFontStyles{fsUnderline});

  link.Enter();
  EXPECT_EQ(link.Font().Color(), link.ColorMoveOver);
  link.MouseDown(mbLeft, {}, 5, 5);
  EXPECT_EQ(link.Font().Color(), clRed);
  // The point (100, 20) equals the width and height, so it lies on the far edge. The release at x
  // = 101 below is the first column that counts as outside.
  link.MouseUp(mbLeft, {}, 100, 20);  // the border counts as inside
  EXPECT_EQ(link.opened, std::vector<std::string>{kDefaultLinkAddress});
  EXPECT_EQ(link.Font().Color(), link.ColorMoveOver);

  // Pressed, dragged off and released outside: nothing opens, normal colour.
  link.ColorMoveOver = clGreen;
  link.MouseDown(mbLeft, {}, 5, 5);
  // Leaving while the button is down changes the colour but not the pressed state, which is why
  // entering again gives red and not the hover colour.
  link.Leave();
  EXPECT_EQ(link.Font().Color(), link.ColorNormal);
  link.Enter();
  EXPECT_EQ(link.Font().Color(), clRed);  // still pressed
  link.MouseUp(mbLeft, {}, 101, 5);
  // The count is still 1 from the first click, so the release outside added nothing.
  EXPECT_EQ(link.opened.size(), 1u);
  EXPECT_EQ(link.Font().Color(), link.ColorNormal);

  // A release without a press inside opens nothing; an empty URL opens the caption.
  link.MouseUp(mbLeft, {}, 5, 5);
  // The release outside had already ended the press, so this one finds none to complete, although
  // its point is inside.
  EXPECT_EQ(link.opened.size(), 1u);
  link.URL.clear();
  link.MouseDown(mbLeft, {}, 5, 5);
  link.MouseUp(mbLeft, {}, 5, 5);
  EXPECT_EQ(link.opened.back(), "Click me!");
}

}  // namespace
