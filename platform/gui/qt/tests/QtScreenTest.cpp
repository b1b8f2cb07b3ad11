/*
 * Runs the Qt screen end to end: tests build a form or use the clipboard, cursors and fonts, then
 * look at both the Qt side and the window core's side. One QApplication made in main serves the
 * whole run, while each test gets its own TQtScreen and TApplication. Input is made as Qt events
 * sent straight to a form's widget, and its effect is read from the test control's log. Between an
 * action and its checks Settle usually has to run, because much of the work waits in Qt's event
 * queue or the core's message queue.
 */
#include "platform/gui/qt/QtScreen.h"

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QCursor>
#include <QtGui/QFontInfo>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/Cursors.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/qt/QtFonts.h"
#include "platform/gui/qt/QtText.h"
#include "platform/gui/qt/QtWindow.h"
#include "platform/gui/tests/TestControls.h"
#include "platform/text/Cp932.h"

namespace {

// The offscreen platform says on every window that it cannot raise it or grab the mouse.
void QuietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // These two prefixes are dropped; the rest has to be printed here, as an installed handler
  // replaces Qt's own output.
  if (message.startsWith(QLatin1String("This plugin does not support"))) return;
  if (message.startsWith(QLatin1String("QStandardPaths:"))) return;
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  if (type == QtFatalMsg) std::abort();
}

}  // namespace

// Qt runs offscreen unless the caller chose a platform (a display under Xvfb, say).
int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin as it is constructed.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Installed first, so that messages from QApplication's own start pass through it too.
  qInstallMessageHandler(QuietHandler);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace {

// Throws if the literal has no code page 932 form, which fails the test at once.
std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

// A form holding the test control of the headless tests.
class TSmokeForm : public TForm {
 public:
  explicit TSmokeForm(TComponent* owner) : TForm(owner) {
    SetBorderStyle(bsSingle);
    SetCaption(Sjis("煙テスト"));
    SetBounds(80, 60, 320, 200);
    Control = new TKeyControl(this);
    // The click position and the pixel probes in the first test are worked out from this
    // rectangle: x from 20 to 170, y from 30 to 70 in the form.
    Control->SetBounds(20, 30, 150, 40);
    Control->SetParent(this);
  }
  TKeyControl* Control;  // owned by the form
};

class QtScreenTest : public ::testing::Test {
 protected:
  TQtScreen screen;
  std::unique_ptr<TApplication> app = std::make_unique<TApplication>(nullptr);

  // Ends the application before the screen member is destroyed.
  void TearDown() override { app.reset(); }

  // Lets Qt and the window core handle what is waiting.
  void Settle(int rounds = 10) {
    // A fixed number of passes, not a wait: handling an event may post a message, which may cause
    // another event, so one pass may not be enough.
    for (int i = 0; i < rounds; ++i) {
      QCoreApplication::processEvents();
      ProcessMessages();
    }
  }

  static void SendKey(QWidget* w, int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    // sendEvent calls the widget's handler directly, so neither the platform's keyboard nor its
    // focus plays a part. The release carries the text too, but keyReleaseEvent makes no character
    // from it.
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QCoreApplication::sendEvent(w, &release);
  }
  static void SendClick(QWidget* w, QPoint local) {
    // The surface widget reads the global position only, so the local point has to be mapped.
    const QPointF global = w->mapToGlobal(QPointF(local));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    // The button that changed is the left one, while the buttons still down are none, as Qt
    // reports a real release.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
  }
};

TEST_F(QtScreenTest, AFormWithTheTestControlTakesKeysAndClicksThroughQtAndGrabsToAnImage) {
  TSmokeForm* form = nullptr;
  app->CreateForm(form);
  form->Show();
  Settle();
  QWidget* widget = screen.WidgetOf(form->Handle());
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->isVisible());
  // The widget's geometry has no frame in it, so it equals the bounds the form was given.
  EXPECT_EQ(widget->geometry(), QRect(80, 60, 320, 200));
  EXPECT_EQ(widget->windowTitle(), QString::fromUtf8("煙テスト"));
  ASSERT_TRUE(form->Control->Focused()) << "the form gave its first control the focus";

  form->Control->Log.clear();
  // Form point (50, 40) less the control's corner (20, 30) is the (30, 10) expected in the log.
  SendClick(widget, QPoint(20 + 30, 30 + 10));
  Settle();
  // A reference, so the later checks see what is logged after each clear().
  const std::vector<std::string>& log = form->Control->Log;
  EXPECT_NE(std::find(log.begin(), log.end(), "MouseDown 0 30,10"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Click"), log.end());

  form->Control->Log.clear();
  SendKey(widget, Qt::Key_A, QStringLiteral("a"));
  SendKey(widget, Qt::Key_Return, QStringLiteral("\r"));
  Settle();
  // 65 is the virtual key of A and 97 the character "a". For Return the key and the character are
  // both 13.
  EXPECT_NE(std::find(log.begin(), log.end(), "base.KeyDown 65"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "base.KeyPress 97"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "base.KeyUp 13"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "base.KeyPress 13"), log.end());

  // Input-method text arrives as code page 932 character messages, lead byte first.
  form->Control->Log.clear();
  QInputMethodEvent ime;
  ime.setCommitString(QString::fromUtf8("日本"));
  QCoreApplication::sendEvent(widget, &ime);
  Settle();
  // In code page 932 日 is 0x93 0xFA and 本 is 0x96 0x7B, which makes 147, 250, 150, 123.
  const std::vector<std::string> bytes = {"base.KeyPress 147", "base.KeyPress 250", "base.KeyPress 150", "base.KeyPress 123"};
  std::vector<std::string> presses;
  for (const std::string& l : log) {
    // Other log lines may stand between the characters; only the characters and their order are
    // compared.
    if (l.rfind("base.KeyPress", 0) == 0) presses.push_back(l);
  }
  EXPECT_EQ(presses, bytes);

  // The wave dash an input method writes is the code page's tilde (0x81 0x60).
  form->Control->Log.clear();
  QInputMethodEvent dash;
  dash.setCommitString(QString::fromUtf8("9\u301C"));
  QCoreApplication::sendEvent(widget, &dash);
  Settle();
  presses.clear();
  for (const std::string& l : log) {
    if (l.rfind("base.KeyPress", 0) == 0) presses.push_back(l);
  }
  // 57 is the digit 9; 129 and 96 are the lead and trail byte 0x81 and 0x60.
  EXPECT_EQ(presses, (std::vector<std::string>{"base.KeyPress 57", "base.KeyPress 129", "base.KeyPress 96"}));

  // The surface, grabbed through Qt: the control's window face inside the form's face.
  form->Control->SetText("Hello");
  form->Control->Invalidate();
  Settle();
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.size(), QSize(320, 200));
  // This point lies right of and below the control, so it shows the form's own face. The mask
  // leaves out the top byte.
  EXPECT_EQ(image.pixel(300, 190) & 0xFFFFFF, RGBToPixel(ColorToRGB(clBtnFace)) & 0xFFFFFF);
  // Inside the control, ten pixels in from its right and bottom edges.
  EXPECT_EQ(image.pixel(160, 60) & 0xFFFFFF, 0xFFFFFFu) << "the test control paints the window colour";
  // The process id keeps test runs at the same time from using one file.
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("qt-smoke-" + std::to_string(getpid()) + ".png");
  EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
  std::filesystem::remove(file);
}

TEST_F(QtScreenTest, TheWindowManagersMovesAndTheCloseBoxReachTheForm) {
  TSmokeForm* form = nullptr;
  app->CreateForm(form);
  // A captioned window without a sizing border gets a fixed size in SetBounds, and the setGeometry
  // below could not resize it.
  form->SetBorderStyle(bsSizeable);
  form->Show();
  Settle();
  QWidget* widget = screen.WidgetOf(form->Handle());
  ASSERT_NE(widget, nullptr);
  // Called outside SetBounds, so settingGeometry_ is false and Moved reports the change as it
  // would the window manager's.
  widget->setGeometry(100, 90, 400, 250);
  Settle();
  EXPECT_EQ(form->BoundsRect(), Bounds(100, 90, 400, 250));
  EXPECT_EQ(form->ClientWidth(), 400);
  bool closeAsked = false;
  form->OnCloseQuery = [&](TObject*, bool& canClose) {
    closeAsked = true;
    canClose = false;
  };
  // Sends the widget a close event, as the close box does. The handler ignores it and asks the
  // core, and the form's answer decides.
  widget->close();
  Settle();
  EXPECT_TRUE(closeAsked);
  EXPECT_TRUE(widget->isVisible()) << "the form refused to close";
}

TEST_F(QtScreenTest, AMinimisedMainFormGoesToTheTaskBarAndComesBackAtRestore) {
  TSmokeForm* form = nullptr;
  app->CreateForm(form);
  form->Show();
  Settle();
  QWidget* widget = screen.WidgetOf(form->Handle());
  form->SetWindowState(wsMinimized);
  Settle();
  // The core hides a minimised window, and TQtNativeWindow::Hide turns that into a minimised
  // widget.
  EXPECT_TRUE(widget->isMinimized());
  EXPECT_TRUE(IsIconic(form->Handle()));
  EXPECT_TRUE(app->RestoreMainForm());
  Settle();
  EXPECT_FALSE(widget->isMinimized());
  EXPECT_TRUE(widget->isVisible());
  EXPECT_FALSE(IsIconic(form->Handle()));

  // Restored by the user from the task bar: the form hears of it.
  form->SetWindowState(wsMinimized);
  Settle();
  // Stands for the user's click: the widget is restored while the core still holds the window as
  // minimised. changeEvent then posts SC_RESTORE, so the form follows only once Settle has run the
  // message.
  widget->showNormal();
  Settle();
  EXPECT_EQ(form->WindowState(), wsNormal);
  EXPECT_TRUE(IsWindowVisible(form->Handle()));
}

TEST_F(QtScreenTest, CursorsShowAsQtsShapesOrAsTheirOwnPictures) {
  screen.SetCursor(CursorImage(LoadCursor(IDC_IBEAM)));
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::IBeamCursor);
  TCursorImage own;
  own.Width = 16;
  own.Height = 16;
  own.HotSpot = {3, 4};
  // 16 by 16 makes 256 pixels, each opaque black.
  own.Pixels.assign(256, 0xFF000000u);
  screen.SetCursor(&own);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BitmapCursor);
  EXPECT_EQ(QGuiApplication::overrideCursor()->hotSpot(), QPoint(3, 4));
  screen.SetCursor(nullptr);
  // No cursor means a blank override cursor, not the removal of the override, which would let the
  // widget's own cursor show.
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
}

TEST_F(QtScreenTest, TheWindowsJapaneseFacesResolveToTheIpaFonts) {
  // Has to run before the plain QFont check below, which depends on Qt's substitution table.
  InstallFontSubstitutions();
  struct TCase {
    const char* name;
    const char* family;
  };
  const TCase cases[] = {
      {kMSGothic, "IPAGothic"},
      {kMSPGothic, "IPAPGothic"},
      {"MS UI Gothic", "IPAPGothic"},
  };
  for (const TCase& c : cases) {
    TFontDesc desc;
    desc.Name = c.name;
    desc.Height = -16;
    // QFontInfo names the font really found, not the one asked for, so this needs the IPA fonts on
    // the machine.
    EXPECT_EQ(QFontInfo(QtFontOf(desc)).family(), QString::fromLatin1(c.family)) << c.family;
    // Qt's own substitution gives the same face to a font named the Windows way.
    EXPECT_EQ(QFontInfo(QFont(ToQString(c.name))).family(), QString::fromLatin1(c.family)) << c.family;
  }
  const std::vector<std::string> names = screen.FontNames();
  EXPECT_EQ(names.front(), kMSPGothic);
  EXPECT_NE(std::find(names.begin(), names.end(), kMSGothic), names.end());
}

TEST_F(QtScreenTest, JapaneseTextDrawnOnTheQtCanvasLeavesInkInEveryGlyphsCell) {
  const std::string text = Sjis("日報の作業時間：機械稼働");
  // Wide enough for the text: 12 full-width characters of about 20 pixels from x = 4 end near 244.
  TBitmap bitmap(400, 40);
  TCanvas& c = bitmap.Canvas();
  c.Brush().SetColor(clWhite);
  c.FillRect(Rect(0, 0, 400, 40));
  c.Font().SetName(kMSGothic);
  c.Font().SetHeight(-20);
  c.Font().SetColor(clBlack);
  c.TextOut(4, 4, text);
  const TTextMetric tm = c.TextMetrics();
  EXPECT_GE(tm.Height, 20);
  int32_t x = 4;
  int glyphs = 0;
  // Steps by character, not by byte: the 24 bytes of text make 12 steps.
  for (size_t i = 0; i < text.size(); i = mbcs::NextCharPos(text, i)) {
    const std::string ch = text.substr(i, mbcs::CharLength(text, i));
    const int32_t w = c.TextWidth(ch);
    EXPECT_GT(w, 0);
    int ink = 0;
    for (int32_t y = 4; y < 4 + tm.Height; ++y) {
      for (int32_t px = x; px < x + w; ++px) {
        const TColorRef p = bitmap.PixelRGB(px, y);
        // Counts a pixel when its three channels are all below 160, so darker grey edges of
        // smoothed strokes count as well.
        if ((p & 0xFF) < 160 && ((p >> 8) & 0xFF) < 160 && ((p >> 16) & 0xFF) < 160) ++ink;
      }
    }
    // Even the colon's two dots are several pixels each.
    EXPECT_GE(ink, 6) << "glyph " << glyphs << " left no ink";
    // And it is a real glyph of the font, not a box for a missing one.
    EXPECT_TRUE(QFontMetrics(QtFontOf(c.Font().Desc())).inFont(ToQString(ch).at(0))) << "glyph " << glyphs;
    // The next cell starts where this one ends. That fits the drawn text only if single widths add
    // up to the width of the whole, which is checked after the loop.
    x += w;
    ++glyphs;
  }
  EXPECT_EQ(glyphs, 12);
  EXPECT_EQ(x - 4, c.TextWidth(text)) << "the pieces add up to the whole";
}

TEST_F(QtScreenTest, ClipboardTextAndRegisteredFormatsGoThroughTheSystemClipboard) {
  const std::string text = Sjis("機械稼働時間\t480");
  Clipboard().SetAsText(text);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("機械稼働時間\t480"));
  QGuiApplication::clipboard()->setText(QString::fromUtf8("工事別情報 ①"));
  EXPECT_EQ(Clipboard().AsText(), Sjis("工事別情報 ①"));
  // Text with a character code page 932 lacks keeps it in the UTF-16 form.
  QGuiApplication::clipboard()->setText(QString::fromUtf8("caf\u00e9"));
  // The é has no code page 932 form and is left out.
  EXPECT_EQ(Clipboard().AsText(), "caf");
  const std::optional<std::string> wide = Clipboard().GetData(CF_UNICODETEXT);
  ASSERT_TRUE(wide.has_value());
  // Three characters of two bytes come before the é, so it starts at byte 6. U+00E9 is stored low
  // byte first, and the length argument keeps its zero byte.
  EXPECT_EQ(wide->substr(6, 2), std::string("\xE9\x00", 2));
  // Signs other programs write under another code point than the code page's come in as its
  // own: wave dash, minus sign, double vertical line, cent, pound, not sign, em dash.
  QGuiApplication::clipboard()->setText(QString::fromUtf8("9\u301C17 \u2212\u2016\u00A2\u00A3\u00AC\u2014"));
  EXPECT_EQ(Clipboard().AsText(), Sjis("9～17 －∥￠￡￢―"));

  const uint32_t grid = RegisterClipboardFormat("GRIDBIF");
  const uint32_t odd = RegisterClipboardFormat(Sjis("表形式"));
  Clipboard().Open();
  EmptyClipboard();
  // The explicit length is needed, as the data starts with a zero byte and would otherwise be an
  // empty string.
  SetClipboardData(grid, std::string("\x00\x01\xFF", 3));
  SetClipboardData(odd, "x");
  SetClipboardData(CF_TEXT, std::string("a\tb") + '\0');
  Clipboard().Close();
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_TRUE(mime->hasFormat(QStringLiteral("application/x-ovaret-format;name=GRIDBIF")));
  // The terminating zero that CF_TEXT carries is not part of the text Qt sees.
  EXPECT_EQ(mime->text(), QStringLiteral("a\tb"));
  EXPECT_EQ(Clipboard().GetData(grid), std::string("\x00\x01\xFF", 3));
  EXPECT_EQ(Clipboard().GetData(odd), "x");
}

TEST_F(QtScreenTest, OtherProgramsSeeLfLineEndsAndPublicRtfAndCsv) {
  // Lone LF from another program becomes CR LF; a CR LF stays one.
  QGuiApplication::clipboard()->setText(QStringLiteral("a\nb\r\nc\n"));
  // Each of the three line ends comes out as CR LF, and the one that was CR LF already gains no
  // second CR.
  EXPECT_EQ(Clipboard().AsText(), "a\r\nb\r\nc\r\n");
  const uint32_t csv = RegisterClipboardFormat("Csv");
  const uint32_t rtf = RegisterClipboardFormat("Rich Text Format");
  const uint32_t grid = RegisterClipboardFormat("GRIDBIF");
  Clipboard().Open();
  EmptyClipboard();
  SetClipboardData(CF_TEXT, std::string("x\r\ny") + '\0');
  SetClipboardData(csv, "\"" + Sjis("表") + "\"\r\n" + '\0');
  SetClipboardData(rtf, std::string("{\\rtf0}") + '\0');
  SetClipboardData(grid, "GRIDBIF");
  Clipboard().Close();
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->text(), QStringLiteral("x\ny"));
  // Other programs get UTF-8: 表 becomes E8 A1 A8. The CR LF stays, while the closing zero is gone.
  EXPECT_EQ(mime->data(QStringLiteral("text/csv")), QByteArray("\"\xE8\xA1\xA8\"\r\n"));
  EXPECT_EQ(mime->data(QStringLiteral("text/rtf")), QByteArray("{\\rtf0}"));
  for (const QString& type : mime->formats()) {
    if (type.contains(QStringLiteral("GRIDBIF"))) {
      EXPECT_TRUE(type.startsWith(QStringLiteral("application/x-ovaret-format;")));
    }
  }
  // Our own formats come back as they were put.
  EXPECT_EQ(Clipboard().GetData(csv), "\"" + Sjis("表") + "\"\r\n" + '\0');
  EXPECT_EQ(Clipboard().AsText(), "x\r\ny");
}

TEST_F(QtScreenTest, TheDrawnMessageBoxRunsModallyOnQt) {
  TSmokeForm* form = nullptr;
  app->CreateForm(form);
  form->Show();
  Settle();
  int idles = 0;
  app->OnIdle = [&](TObject*, bool& done) {
    // Asks for more idle calls, so the count goes on while the box waits for an answer.
    done = false;
    // Exactly the third call, so that Escape is sent once and the box has had time to open.
    if (++idles == 3) {
      // The box is the active form now; Escape on its window answers Cancel.
      QWidget* box = screen.WidgetOf(GetActiveWindow());
      ASSERT_NE(box, nullptr);
      EXPECT_NE(box, screen.WidgetOf(form->Handle()));
      EXPECT_EQ(box->windowTitle(), QString::fromUtf8("確認"));
      SendKey(box, Qt::Key_Escape, QStringLiteral("\x1b"));
    }
    // A way out: if Escape had no effect, the run would otherwise not end. The check on idles
    // below shows that it was not used.
    if (idles > 1000) app->Terminate();
  };
  EXPECT_EQ(MessageBox(Sjis("削除しますか？"), Sjis("確認"), MB_OKCANCEL | MB_ICONINFORMATION), IDCANCEL);
  EXPECT_LT(idles, 1000);
  // After the modal run the activation has to be back with the form.
  EXPECT_TRUE(form->Active());
}

TEST_F(QtScreenTest, APostFromAnotherThreadEndsTheWait) {
  TSmokeForm* form = nullptr;
  app->CreateForm(form);
  // The handle is fetched on this thread and copied into the other, which then does nothing but
  // sleep and post.
  HWND window = form->Handle();
  std::thread poster([window] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PostMessage(window, WM_NULL, 0, 0);
  });
  // Waits of two minutes (other events may end one early): only the post can end them long
  // before that, however loaded the machine.
  const auto start = std::chrono::steady_clock::now();
  // Checks the queue before each wait, as a wait may end for some other event or the post may
  // already be there.
  while (QueuedMessageCount() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(120))
    screen.WaitForInput(120000);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the thread object goes out of scope, since destroying a joinable thread ends the
  // program.
  poster.join();
  // The limit lies below the 120 seconds of one full wait, so a wait that slept through the post
  // fails here.
  EXPECT_LT(waited, std::chrono::seconds(100)) << "the wait ran to its time-out";
  // No code here takes messages out, so the posted WM_NULL is still queued, and it is the only
  // one.
  EXPECT_EQ(QueuedMessageCount(), 1u);
}

}  // namespace
