// The grid's current row as the X screen shows it, on an Xvfb of the test's own: the user
// clicks a row and then the row above it; the row left must be drawn as an ordinary row again
// (no row marker, no current cell), the row reached with them; a new row appended below the
// last one and left by a click on the first row must be gone. The pixels compared are those
// the X window shows (the surface the Qt widget paints from), not a fresh painting of the
// grid, and the window is written to build/screenshots/grid-current-row.png.
#include <gtest/gtest.h>

#include <QtCore/QPoint>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <filesystem>
#include <string>

#include "controls/DBGridEx.h"
#include "controls/tests/qt/ControlsQtSupport.h"
#include "controls/tests/qt/XvfbSupport.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/qt/QtWindow.h"

namespace {

class DBGridExCurrentRowQtTest : public ControlsQtFixture {
 protected:
  TMemDataSet data{nullptr};
  TDataSource source{nullptr};
  TForm* form = nullptr;
  TDBGridEx* grid = nullptr;

  void SetUp() override {
    if (!g_skipReason.empty()) GTEST_SKIP() << g_skipReason;
    ControlsQtFixture::SetUp();
    data.FieldDefs()->Add("ID", ftInteger);
    data.FieldDefs()->Add("NAME", ftString, 20);
    data.CreateDataSet();
    for (int i = 1; i <= 4; ++i) data.AppendRecord({Variant(i), Variant(Sjis("作業"))});
    data.First();
    source.SetDataSet(&data);
    app->CreateForm(form);
    form->SetBorderStyle(bsSingle);
    form->SetBounds(30, 30, 320, 220);
    grid = new TDBGridEx(form);
    grid->SetParent(form);
    grid->SetBounds(8, 8, 300, 200);
    grid->SetDataSource(&source);
    form->Show();
    Settle();
  }

  TQtNativeWindow& Window() { return *screen.NativeWindow(form->Handle()); }
  // A cell of the grid in the window's surface.
  TRect SurfaceRect(int col, int row) {
    const TRect r = grid->CellRect(col, row);
    const TPoint cell = grid->ClientToScreen({r.Left, r.Top});
    const QPoint origin = Window().Widget()->mapToGlobal(QPoint(0, 0));
    return Rect(cell.X - origin.x(), cell.Y - origin.y(), cell.X - origin.x() + r.Width(),
                cell.Y - origin.y() + r.Height());
  }
  // A left click in the middle of a cell, handed to the Qt widget as X would.
  void ClickCell(int col, int row) {
    const TRect r = grid->CellRect(col, row);
    const TPoint p = grid->ClientToScreen({(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
    QWidget* widget = Window().Widget();
    const QPointF global(p.X, p.Y);
    const QPointF local = widget->mapFromGlobal(global);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    Settle();
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
    Settle();
  }
  // Whether the two rectangles of the surface (of one size) hold the same pixels.
  bool SamePixels(const TRect& a, const TRect& b) {
    const TBitmap& pixels = Window().Pixels();
    for (int32_t y = 0; y < a.Height(); ++y) {
      for (int32_t x = 0; x < a.Width(); ++x) {
        if (pixels.PixelRGB(a.Left + x, a.Top + y) != pixels.PixelRGB(b.Left + x, b.Top + y)) return false;
      }
    }
    return true;
  }
  // The right part of a data cell, where no text is written.
  TRect EmptyPart(int col, int row) {
    const TRect r = SurfaceRect(col, row);
    return Rect(r.Right - 12, r.Top, r.Right, r.Bottom);
  }
  void Save(const std::string& name) {
    const std::string folder = CONTROLS_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    WritePng(Window().Pixels(), folder + "/" + name);
  }
};

TEST_F(DBGridExCurrentRowQtTest, TheRowLeftIsDrawnAsAnOrdinaryRowOrGone) {
  ClickCell(2, 2);
  ASSERT_EQ(data.FieldByName("ID")->AsInteger(), 2);
  ClickCell(2, 1);
  ASSERT_EQ(data.FieldByName("ID")->AsInteger(), 1);
  ASSERT_TRUE(errors.empty()) << errors[0];
  // Row 2 now looks as row 3 does, in the indicator and in the current column; row 1 does not.
  EXPECT_TRUE(SamePixels(SurfaceRect(0, 2), SurfaceRect(0, 3))) << "row marker left on the row left";
  EXPECT_FALSE(SamePixels(SurfaceRect(0, 1), SurfaceRect(0, 3))) << "no row marker on the current row";
  EXPECT_TRUE(SamePixels(EmptyPart(2, 2), EmptyPart(2, 3))) << "current cell left drawn on the row left";
  EXPECT_FALSE(SamePixels(EmptyPart(2, 1), EmptyPart(2, 3))) << "the current cell is not drawn";

  // A new row appended below the last one and left by a click on the first row (the insert
  // is cancelled): the new row is gone from the screen too.
  ClickCell(2, 4);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(Window().Widget(), &down);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(Window().Widget(), &up);
  Settle();
  ASSERT_EQ(data.State(), dsInsert);
  ClickCell(2, 1);
  ASSERT_EQ(data.State(), dsBrowse);
  ASSERT_EQ(data.FieldByName("ID")->AsInteger(), 1);
  Save("grid-current-row.png");
  ASSERT_TRUE(errors.empty()) << errors[0];
  // Where the new row stood, the grid shows what it shows below its last row.
  auto below = [&](const TRect& r, int rows) { return OffsetRectBy(r, 0, rows * (r.Height() + 1)); };
  EXPECT_TRUE(SamePixels(below(SurfaceRect(0, 4), 1), below(SurfaceRect(0, 4), 2))) << "the new row's marker is still drawn";
  EXPECT_TRUE(SamePixels(below(EmptyPart(2, 4), 1), below(EmptyPart(2, 4), 2))) << "the new row's cell is still drawn";
  EXPECT_TRUE(SamePixels(SurfaceRect(0, 2), SurfaceRect(0, 3)));
}

}  // namespace

int main(int argc, char** argv) {
  PrepareXScreen(argc, argv, "the grid's current row");
  const int result = RunControlsQtTests(argc, argv);
  StopXvfb();
  return result;
}
