// A string grid with Japanese text in its fixed and normal cells, painted by Qt offscreen.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <memory>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Grids.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/qt/QtScreen.h"
#include "platform/text/Cp932.h"

namespace {

// value() throws for a literal without a code page 932 form, so the test fails instead of going on
// with other text.
std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

class QtGridTest : public ::testing::Test {
 protected:
  TQtScreen screen;
  std::unique_ptr<TApplication> app = std::make_unique<TApplication>(nullptr);

  // The application goes while the screen still exists.
  void TearDown() override { app.reset(); }
  void Settle(int rounds = 10) {
    // Both queues are emptied in turn, as a Qt event can post a core message and a message can
    // cause Qt events.
    for (int i = 0; i < rounds; ++i) {
      QCoreApplication::processEvents();
      ProcessMessages();
    }
  }
};

// Dark pixels inside a rectangle of the image.
int Ink(const QImage& image, const TRect& r) {
  int ink = 0;
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    for (int32_t x = r.Left; x < r.Right; ++x) {
      const QRgb p = image.pixel(x, y);
      // All three channels must be dark, so a light grey face or a single strong colour is not
      // counted as ink.
      if (qRed(p) < 128 && qGreen(p) < 128 && qBlue(p) < 128) ++ink;
    }
  }
  return ink;
}

TEST_F(QtGridTest, JapaneseTextInFixedAndNormalCells) {
  TForm* form = nullptr;
  app->CreateForm(form);
  form->SetBorderStyle(bsSingle);
  form->SetBounds(60, 40, 420, 200);
  auto* grid = new TStringGrid(form);
  grid->SetBorderStyle(bsNone);
  grid->SetScrollBars(ssNone);
  grid->SetBounds(10, 10, 400, 150);
  grid->SetColCount(3);
  grid->SetRowCount(4);
  grid->SetDefaultColWidth(120);
  grid->Font().SetName(kMSGothic);
  grid->Font().SetHeight(-14);
  grid->SetParent(form);
  grid->SetCells(1, 0, Sjis("作業内容"));
  grid->SetCells(0, 1, Sjis("機械"));
  grid->SetCells(1, 1, Sjis("日報の作業時間"));
  grid->SetCells(2, 2, Sjis("稼働"));
  form->Show();
  Settle();
  QWidget* widget = screen.WidgetOf(form->Handle());
  ASSERT_NE(widget, nullptr);
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const TPoint origin = grid->ClientToScreen({0, 0});
  const TPoint formOrigin = form->ClientToScreen({0, 0});
  auto onImage = [&](TRect r) {
    // Cell rectangles are relative to the grid, the image to the form. The difference of the two
    // screen origins is the grid's place in the form: 10 and 10 here, so a cell's left edge at 120
    // is at 130 in the image.
    const int32_t dx = origin.X - formOrigin.X, dy = origin.Y - formOrigin.Y;
    return TRect{r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
  };
  // Text leaves ink in the cells that have it and none in the empty ones.
  EXPECT_GE(Ink(image, onImage(grid->CellRect(1, 0))), 30) << "the fixed title";
  EXPECT_GE(Ink(image, onImage(grid->CellRect(0, 1))), 20) << "the fixed row title";
  EXPECT_GE(Ink(image, onImage(grid->CellRect(1, 1))), 50);
  EXPECT_GE(Ink(image, onImage(grid->CellRect(2, 2))), 20);
  // One dark pixel is enough to fail, so stray text or dark lines inside an empty cell show up.
  EXPECT_EQ(Ink(image, onImage(grid->CellRect(2, 3))), 0);
  // Fixed cells have the button face behind the text, the others the window colour.
  const TRect fixed = onImage(grid->CellRect(2, 0));
  // Three pixels in from the corner keeps clear of the cell's edge, and this cell has no text. The
  // mask drops the top byte, which is not colour.
  EXPECT_EQ(image.pixel(fixed.Left + 3, fixed.Top + 3) & 0xFFFFFF, RGBToPixel(ColorToRGB(clBtnFace)) & 0xFFFFFF);
  const TRect normal = onImage(grid->CellRect(2, 3));
  EXPECT_EQ(image.pixel(normal.Left + 3, normal.Top + 3) & 0xFFFFFF, RGBToPixel(ColorToRGB(clWindow)) & 0xFFFFFF);
}

}  // namespace
