// Windows lying over other windows of the program (a message box over its form, a drop-down
// list over the form it drops from, Qt's folder dialog) as a capture of the whole X screen shows them, on an Xvfb
// of the test's own: the README has users look at the virtual screen through `xwd -root`, and
// such a capture read each of our windows on its own, with the server blanking whatever lay over
// the window read, so every window over another came out black. The capture must show what the
// window paints, and every window must share the root's colormap (what keeps the screen
// one image for such tools; checked also where xwd is not installed).
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QWidget>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controls/tests/qt/XvfbSupport.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/StdLists.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/qt/QtScreen.h"
#include "platform/gui/qt/QtWindow.h"

namespace {

// Long enough for a loaded machine; the waits end as soon as the screen shows what they wait for.
constexpr auto kPatience = std::chrono::seconds(30);

// The root window as `xwd -root` captures it: 0x00RRGGBB pixels, row by row.
struct TRootCapture {
  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;
  uint32_t At(int32_t x, int32_t y) const { return Pixels[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)]; }
};

uint32_t BigEndian32(const std::string& data, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
  return v;
}

// Runs xwd on the test's display and reads its file (a true-colour screen of 24 bits a pixel,
// as Xvfb's is, stored in 3 or 4 bytes); nullopt with why in *error otherwise.
std::optional<TRootCapture> CaptureRoot(std::string* error) {
  FILE* pipe = popen("xwd -root -silent 2>/dev/null", "r");
  if (!pipe) {
    *error = "xwd did not start";
    return std::nullopt;
  }
  std::string data;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) data.append(buffer, n);
  pclose(pipe);
  if (data.size() < 100) {
    *error = "xwd wrote no picture";
    return std::nullopt;
  }
  // The file header: 25 big-endian words.
  const uint32_t headerSize = BigEndian32(data, 0), width = BigEndian32(data, 16), height = BigEndian32(data, 20);
  const uint32_t byteOrder = BigEndian32(data, 28), bitsPerPixel = BigEndian32(data, 44), bytesPerLine = BigEndian32(data, 48);
  const uint32_t colours = BigEndian32(data, 76);
  const size_t start = static_cast<size_t>(headerSize) + static_cast<size_t>(colours) * 12;
  const uint32_t stride = width > 0 ? bytesPerLine / width : 0;
  if ((bitsPerPixel != 24 && bitsPerPixel != 32) || (stride != 3 && stride != 4) || height == 0 ||
      data.size() < start + static_cast<size_t>(bytesPerLine) * height) {
    *error = "xwd wrote a picture of an unexpected form";
    return std::nullopt;
  }
  TRootCapture capture;
  capture.Width = static_cast<int32_t>(width);
  capture.Height = static_cast<int32_t>(height);
  capture.Pixels.reserve(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = start + static_cast<size_t>(y) * bytesPerLine + static_cast<size_t>(x) * stride;
      uint32_t v = 0;
      for (size_t i = 0; i < stride; ++i) {
        const auto byte = static_cast<uint32_t>(static_cast<unsigned char>(data[at + i]));
        v |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (stride - 1 - i));
      }
      capture.Pixels.push_back(v & 0xFFFFFF);
    }
  }
  return capture;
}

// What a look at one window found.
struct TWindowLook {
  int32_t Pixels = 0;     // of the window on the screen
  int32_t NotBlack = 0;   // of its own picture: the face it paints
  int32_t Shown = 0;      // of the capture equal to its own picture
  bool Complete() const { return Pixels > 0 && Shown * 100 >= Pixels * 95; }
};

// Compares the capture where the window lies with the window's own picture (what it paints,
// drawn anew by grab()).
TWindowLook Look(QWidget& window, const TRootCapture& capture) {
  TWindowLook look;
  const QImage own = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint origin = window.mapToGlobal(QPoint(0, 0));
  for (int32_t y = 0; y < own.height(); ++y) {
    for (int32_t x = 0; x < own.width(); ++x) {
      const int32_t sx = origin.x() + x, sy = origin.y() + y;
      if (sx < 0 || sy < 0 || sx >= capture.Width || sy >= capture.Height) continue;
      const uint32_t pixel = own.pixel(x, y) & 0xFFFFFF;
      ++look.Pixels;
      if (pixel != 0) ++look.NotBlack;
      if (capture.At(sx, sy) == pixel) ++look.Shown;
    }
  }
  return look;
}

// The window's colormap and the default colormap of its screen, from the X server.
std::pair<uint32_t, uint32_t> Colormaps(QWidget* widget) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return {0, 1};
  const auto id = static_cast<xcb_window_t>(widget->winId());
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attrs(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr), &std::free);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  return {attrs ? attrs->colormap : 0, screen->default_colormap};
}

class QtRootCaptureTest : public ::testing::Test {
 protected:
  std::optional<TQtScreen> screen;
  std::unique_ptr<TApplication> app;
  std::vector<std::string> errors;
  TForm* form = nullptr;

  void SetUp() override {
    if (!g_skipReason.empty()) GTEST_SKIP() << g_skipReason;
    screen.emplace();
    app = std::make_unique<TApplication>(nullptr);
    app->OnException = [this](TObject*, const std::exception& e) { errors.push_back(e.what()); };
    // A form of a plain colour the windows over it cannot be mistaken for.
    app->CreateForm(form);
    form->SetBorderStyle(bsNone);
    form->SetColor(static_cast<TColor>(0x0000C000));
    form->SetBounds(100, 80, 500, 360);
    form->Show();
    Settle();
  }
  void TearDown() override {
    app.reset();
    screen.reset();
  }
  void Settle() {
    for (int i = 0; i < 10; ++i) {
      QCoreApplication::processEvents();
      ProcessMessages();
    }
  }
  // Captures the screen until it shows the window whole, or the patience runs out; the last
  // look. Called again and again by step, which also lets the program run between captures.
  static bool CheckUntilShown(QWidget& window, TWindowLook& look, std::string& error) {
    std::optional<TRootCapture> capture = CaptureRoot(&error);
    if (!capture) return true;
    look = Look(window, *capture);
    return look.Complete();
  }
  // Checks what the screen shows of window: its face is painted, the capture shows it whole,
  // and it shares the root's colormap.
  void ExpectShown(QWidget& window, const std::function<void()>& step, const char* what) {
    const auto [colormap, rootColormap] = Colormaps(&window);
    EXPECT_EQ(colormap, rootColormap) << what << ": a colormap of its own";
    if (!HasCommand("xwd")) {
      std::printf("xwd is not installed (x11-apps): %s is not captured\n", what);
      return;
    }
    TWindowLook look;
    std::string error;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!CheckUntilShown(window, look, error) && std::chrono::steady_clock::now() < deadline) step();
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_GT(look.NotBlack * 2, look.Pixels) << what << ": its face is not painted";
    EXPECT_TRUE(look.Complete()) << what << ": the capture shows " << look.Shown << " of its " << look.Pixels
                                 << " pixels (a black rectangle where it lies)";
  }
};

TEST_F(QtRootCaptureTest, AMessageBoxOverItsFormShowsInARootCapture) {
  bool looked = false;
  app->OnIdle = [&](TObject*, bool& done) {
    done = false;
    if (looked) return;
    TQtNativeWindow* box = screen->NativeWindow(GetActiveWindow());
    if (!box || box->Window() == form->Handle()) return;
    looked = true;
    // The box's modal run goes on between captures: each step is one of its rounds.
    ExpectShown(*box->Widget(), [] { QCoreApplication::processEvents(); }, "the message box");
    if (TCustomForm* active = ActiveForm(); active && active != form) active->SetModalResult(mrCancel);
  };
  MessageBox("Nothing follows.", "Ovaret", MB_OK | MB_ICONINFORMATION);
  EXPECT_TRUE(looked) << "the message box never became active";
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
}

TEST_F(QtRootCaptureTest, ADropDownListOverItsFormShowsInARootCapture) {
  auto* combo = new TComboBox(form);
  combo->SetParent(form);
  combo->SetBounds(20, 20, 200, 21);
  for (const char* item : {"one", "two", "three", "four", "five", "six"}) combo->Items().Add(item);
  Settle();
  combo->SetDroppedDown(true);
  Settle();
  ASSERT_NE(combo->ListControl(), nullptr);
  TQtNativeWindow* list = screen->NativeWindow(combo->ListControl()->Handle());
  ASSERT_NE(list, nullptr);
  ExpectShown(*list->Widget(), [this] { Settle(); }, "the drop-down list");
  combo->SetDroppedDown(false);
  Settle();
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
}

// Qt's own folder dialog, over the form it was asked from.
TEST_F(QtRootCaptureTest, TheFolderDialogOverItsFormShowsInARootCapture) {
  bool looked = false;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QFileDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
    }
    if (!dialog) {
      if (std::chrono::steady_clock::now() > deadline) poll.stop();
      return;
    }
    poll.stop();
    looked = true;
    ExpectShown(*dialog, [] { QCoreApplication::processEvents(); }, "the folder dialog");
    dialog->reject();
  });
  poll.start(20);
  std::string folder;
  EXPECT_FALSE(screen->BrowseForFolder(form->Handle(), "Folder", "/", folder));
  EXPECT_TRUE(looked) << "the folder dialog never showed";
}

}  // namespace

int main(int argc, char** argv) {
  PrepareXScreen(argc, argv, "the root window's capture");
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  StopXvfb();
  return result;
}
