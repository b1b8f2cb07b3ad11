// Helpers of the standard controls' tests: a headless screen with a shown host (what a form
// will be), code page 932 text from UTF-8 literals, and readers of what a control painted.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <string>
#include <vector>

#include "platform/classlib/AppHooks.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowPaint.h"
#include "platform/gui/tests/TestControls.h"
#include "platform/text/Cp932.h"

inline std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

// Records the exceptions that reach the application's handler (from inside message handling).
class TErrorLog {
 public:
  TErrorLog() { previous_ = SetApplicationExceptionHandler(TExceptionEvent::Of<&TErrorLog::Handle>(this)); }
  ~TErrorLog() { SetApplicationExceptionHandler(previous_); }
  TErrorLog(const TErrorLog&) = delete;
  TErrorLog& operator=(const TErrorLog&) = delete;

  std::vector<std::string> Messages;
  std::vector<std::string> Types;  // typeid names

 private:
  void Handle(TObject*, const std::exception& e) {
    Messages.push_back(e.what());
    Types.push_back(typeid(e).name());
  }
  TExceptionEvent previous_;
};

class StdControlsTest : public ::testing::Test {
 protected:
  THeadlessScreen screen;
  std::unique_ptr<TTestHost> host = std::make_unique<TTestHost>(nullptr);

  void SetUp() override {
    host->SetBounds(100, 100, 400, 300);
    host->Show();
    screen.Process();
  }
  void TearDown() override { host.reset(); }

  // A control of type T made on the host at the given bounds.
  template <typename T>
  T* Make(int32_t left, int32_t top, int32_t width, int32_t height) {
    auto* c = new T(host.get());
    c->SetBounds(left, top, width, height);
    c->SetParent(host.get());
    screen.Process();
    return c;
  }

  TPoint At(TControl* c, int32_t x, int32_t y) { return c->ClientToScreen({x, y}); }

  // Repaints the control now and answers the texts it drew (canvas operations of its window).
  std::vector<TDrawOp> PaintOps(TWinControl* c, TDrawOpKind kind) {
    screen.ClearRecordings();
    InvalidateRect(c->Handle(), nullptr, true);
    UpdateWindow(c->Handle());
    return screen.Recording(c->Handle()).OpsOfKind(kind, c->Handle());
  }
  std::vector<std::string> PaintedTexts(TWinControl* c) {
    std::vector<std::string> out;
    for (const TDrawOp& op : PaintOps(c, dkTextOut)) out.push_back(op.Text);
    return out;
  }
  // What the host's window drew for its graphic children.
  std::vector<std::string> HostTexts() {
    screen.ClearRecordings();
    InvalidateRect(host->Handle(), nullptr, true);
    UpdateWindow(host->Handle());
    std::vector<std::string> out;
    for (const TDrawOp& op : screen.Recording(host->Handle()).Ops()) {
      if (op.Depth == 0 && (op.Kind == dkTextOut || op.Kind == dkDrawText || op.Kind == dkTextRect)) out.push_back(op.Text);
    }
    return out;
  }
};
