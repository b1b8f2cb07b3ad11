// The splash form's link: where it stands and how it reads.
#include <gtest/gtest.h>

#include <vector>

#include "app/Splash.h"
#include "platform/gui/HeadlessScreen.h"

namespace {

TEST(SplashLink, StandsUnderTheHistoryInBlueBoldUnderlinedSixteenPixels) {
  THeadlessScreen screen;
  TApplication app(nullptr);
  app.CreateForm(SplashForm);
  TURLLabel* link = SplashForm->URLLabel1;
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Parent(), SplashForm->pnl_Splash);
  EXPECT_EQ((std::vector<int32_t>{link->Left(), link->Top()}), (std::vector<int32_t>{25, 260}));
  EXPECT_EQ(link->Font().Color(), clBlue);
  EXPECT_EQ(link->Font().Style(), (TFontStyles{fsBold, fsUnderline}));
  EXPECT_EQ(link->Font().Height(), -16);
  // It keeps clear of the OK button beside it.
  EXPECT_LE(link->Left() + link->Width(), SplashForm->btn_OK->Left());
}

}  // namespace
