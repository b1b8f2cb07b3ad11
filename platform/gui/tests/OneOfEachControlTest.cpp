/*
 * Repaints a form with a sample of the standard controls on the headless screen and checks that
 * the expected captions and values were drawn and no error was logged.
 */
#include "platform/gui/tests/OneOfEachControl.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/gui/tests/StdControlsSupport.h"

namespace {

using OneOfEachControlTest = StdControlsTest;

TEST_F(OneOfEachControlTest, EveryControlPaintsOnTheHeadlessScreen) {
  TErrorLog errors;
  host->SetBounds(100, 100, 480, 310);
  TOneOfEachData data = BuildOneOfEach(host.get());
  screen.Process();
  // Drops what the first showing drew, so the texts found below come from the forced repaint
  // alone.
  screen.ClearRecordings();
  RedrawWindow(host->Handle(), nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  screen.Process();
  EXPECT_TRUE(errors.Messages.empty()) << (errors.Messages.empty() ? "" : errors.Messages[0]);
  const std::vector<std::string> texts = screen.Recording(host->Handle()).Texts();
  for (const char* expected : {" 日付", "シメイ", "2024/05/06", "入力内容の確定", "Cancel", "クエリー操作", "ネットワーク",
                               "2024年5月", "00:00", "two", "現行工事", "panel"}) {
    // The literals here are UTF-8, while the recorded texts are compared as Shift_JIS bytes.
    const std::string sjis = Sjis(expected);
    EXPECT_NE(std::find(texts.begin(), texts.end(), sjis), texts.end()) << expected;
  }
}

}  // namespace
