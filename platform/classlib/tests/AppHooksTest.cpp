/*
 * Checks how ApplicationHandleException reports the exception being handled at the moment of the
 * call. The fixture installs a recording handler before each test and puts the former one back
 * afterwards, since the handler is process-wide. The tests throw, call the function from the catch
 * block and look either at what the recorder received or at the text captured from stderr.
 */
#include "platform/classlib/AppHooks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct TShower {
  TObject* Sender = nullptr;
  std::string Shown;
  int Calls = 0;
  bool Raise = false;
  void Show(TObject* sender, const std::exception& e) {
    ++Calls;
    Sender = sender;
    Shown = e.what();
    if (Raise) throw std::runtime_error("cannot show");
  }
};

class AppHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The event points into this fixture object, so the former handler has to be back in place
    // before shower is destroyed.
    previous_ = SetApplicationExceptionHandler(TExceptionEvent::Of<&TShower::Show>(&shower));
  }
  void TearDown() override { SetApplicationExceptionHandler(previous_); }
  TShower shower;

 private:
  TExceptionEvent previous_;
};

TEST_F(AppHooksTest, TheHandlerShowsWhatWasRaisedAndAbortStaysSilent) {
  TObject sender;
  try {
    throw EDatabaseError("Table is busy");
  } catch (...) {
    ApplicationHandleException(&sender);
  }
  EXPECT_EQ(shower.Calls, 1);
  EXPECT_EQ(shower.Sender, &sender);
  EXPECT_EQ(shower.Shown, "Table is busy");
  try {
    Abort();
  } catch (...) {
    ApplicationHandleException(nullptr);
  }
  EXPECT_EQ(shower.Calls, 1);
  // Abort still raises a real exception with a message; the silence above comes from
  // ApplicationHandleException, not from an empty text.
  try {
    Abort();
  } catch (const EAbort& e) {
    EXPECT_STREQ(e.what(), "Operation aborted");
  }
  ApplicationHandleException(nullptr);  // outside a handler: nothing to report
  EXPECT_EQ(shower.Calls, 1);
}

TEST_F(AppHooksTest, WithoutAHandlerOrWhenItFailsTheMessageGoesToStderr) {
  // A handler that throws must not let its own error out or replace the report: stderr gets
  // "first", not "cannot show".
  shower.Raise = true;
  testing::internal::CaptureStderr();
  try {
    throw Exception("first");
  } catch (...) {
    ApplicationHandleException(nullptr);
  }
  SetApplicationExceptionHandler(TExceptionEvent{});
  try {
    throw Exception("second");
  } catch (...) {
    ApplicationHandleException(nullptr);
  }
  // An int has no what(), so a fixed sentence stands in for the message.
  try {
    throw 42;
  } catch (...) {
    ApplicationHandleException(nullptr);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "first\nsecond\nAn exception of an unknown kind was raised\n");
}

}  // namespace
