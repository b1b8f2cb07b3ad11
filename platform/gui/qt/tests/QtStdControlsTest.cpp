// A form holding one of each standard control, shown and painted by Qt offscreen.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/Forms.h"
#include "platform/gui/Input.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/qt/QtScreen.h"
#include "platform/gui/tests/OneOfEachControl.h"
#include "platform/text/Cp932.h"

namespace {

// Source literals are UTF-8 while the edit's text is compared in CP932, so both typed and expected
// strings pass through here.
std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

class QtStdControlsTest : public ::testing::Test {
 protected:
  // Declared ahead of app so that it is constructed first and still exists when TearDown frees the
  // application.
  TQtScreen screen;
  std::unique_ptr<TApplication> app = std::make_unique<TApplication>(nullptr);
  std::vector<std::string> errors;

  void SetUp() override {
    app->OnException = [this](TObject*, const std::exception& e) { errors.push_back(e.what()); };
  }
  void TearDown() override { app.reset(); }
  // Alternates Qt's event queue with the program's own, since work done in one can post to the
  // other. The number of rounds is fixed; nothing here detects idleness.
  void Settle(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) {
      QCoreApplication::processEvents();
      ProcessMessages();
    }
  }
};

// Dark pixels inside a rectangle of the image.
int Ink(const QImage& image, const TRect& r) {
  int ink = 0;
  // Clipping to the image keeps pixel() in range. Right and Bottom are exclusive, and a rectangle
  // wholly outside the image counts 0.
  for (int32_t y = std::max(0, r.Top); y < std::min(image.height(), r.Bottom); ++y) {
    for (int32_t x = std::max(0, r.Left); x < std::min(image.width(), r.Right); ++x) {
      const QRgb p = image.pixel(x, y);
      // All three channels must be below 128, so black text counts but pure blue (0, 0, 255) does
      // not.
      if (qRed(p) < 128 && qGreen(p) < 128 && qBlue(p) < 128) ++ink;
    }
  }
  return ink;
}

TEST_F(QtStdControlsTest, AFormWithOneOfEachControlRendersWithoutError) {
  TForm* form = nullptr;
  app->CreateForm(form);
  form->SetBorderStyle(bsSingle);
  form->SetBounds(40, 30, 520, 340);
  form->Font().SetName(kMSPGothic);
  TOneOfEachData data = BuildOneOfEach(form);
  form->Show();
  Settle();
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
  QWidget* widget = screen.WidgetOf(form->Handle());
  ASSERT_NE(widget, nullptr);
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const TPoint formOrigin = form->ClientToScreen({0, 0});
  auto onImage = [&](TControl* c) {
    // Screen positions less the form's client origin give image positions: a control at (55, 70)
    // on a form at (45, 50) starts at (10, 20).
    const TPoint o = c->ClientToScreen({0, 0});
    return Bounds(o.X - formOrigin.X, o.Y - formOrigin.Y, c->Width(), c->Height());
  };
  // Each kind leaves ink where it draws text or lines.
  for (int i = 0; i < form->ControlCount(); ++i) {
    TControl* c = form->Controls(i);
    // For these four kinds, an area without dark pixels is no failure.
    if (dynamic_cast<TImage*>(c) || dynamic_cast<TBevel*>(c) || dynamic_cast<TShape*>(c) || dynamic_cast<TScrollBar*>(c)) continue;
    EXPECT_GT(Ink(image, onImage(c)), 0) << ClassNameOf(c);
  }
  // Typing Japanese text into the edit and dropping the list down work on this screen too.
  auto* edit = dynamic_cast<TEdit*>(form->Controls(1));
  // Index 1 relies on the order in which BuildOneOfEach adds the controls; another kind there
  // stops the test here.
  ASSERT_NE(edit, nullptr);
  edit->SetFocus();
  // With everything selected, the typed text replaces the old content, so the whole text can be
  // compared.
  edit->SelectAll();
  InputText(Sjis("機械"));
  Settle();
  EXPECT_EQ(edit->Text(), Sjis("機械"));
  for (int i = 0; i < form->ControlCount(); ++i) {
    if (auto* combo = dynamic_cast<TComboBox*>(form->Controls(i))) {
      combo->SetDroppedDown(true);
      Settle();
      ASSERT_NE(combo->ListControl(), nullptr);
      EXPECT_NE(screen.WidgetOf(combo->ListControl()->Handle()), nullptr);
      combo->SetDroppedDown(false);
      Settle();
    }
  }
  // Errors gathered since the start are still in the list, so this also covers typing and dropping
  // down.
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
}

}  // namespace
