#include "platform/gui/qt/QtScreen.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QBasicTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QIdentityProxyModel>
#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QMimeData>
#include <QtCore/QThread>
#include <QtCore/QTranslator>
#include <QtGui/QClipboard>
#include <QtGui/QCursor>
#include <QtGui/QFileSystemModel>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtGui/QStyleHints>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTreeView>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Input.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/qt/QtFonts.h"
#include "platform/gui/qt/QtPaintDevice.h"
#include "platform/gui/qt/QtText.h"
#include "platform/gui/qt/QtWindow.h"
#include "platform/text/Cp932.h"

namespace {

// Ends a wait when its time is up: a timer event is an event like any other.
class TWaker : public QObject {
 public:
  void Arm(uint32_t ms) { timer_.start(static_cast<int>(std::min<uint32_t>(ms, 0x7FFFFFFF)), Qt::PreciseTimer, this); }
  void Disarm() { timer_.stop(); }

 protected:
  void timerEvent(QTimerEvent* e) override {
    if (e->timerId() == timer_.timerId()) timer_.stop();
  }

 private:
  QBasicTimer timer_;
};

// Gives an X window of the root's visual the screen's default colormap. Qt makes a colormap of
// its own for every window, and X capture tools (xwd -root, the README's way of looking at the
// virtual screen) then read the screen window by window; a read of one window leaves out what
// lies over it, and every window over another (message boxes, drop-down lists) came out as a
// black rectangle. With the root's colormap the screen is one image again. Windows of other
// visuals keep Qt's colormap.
void UseRootColormap(xcb_connection_t* c, xcb_window_t window) {
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attrs(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
  if (!attrs || !geometry) return;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it)) {
    const xcb_screen_t* s = it.data;
    if (s->root != geometry->root) continue;
    if (attrs->visual == s->root_visual && attrs->colormap != s->default_colormap) {
      const uint32_t colormap = s->default_colormap;
      xcb_change_window_attributes(c, window, XCB_CW_COLORMAP, &colormap);
      xcb_flush(c);
    }
    return;
  }
}

// Under X, every window of the program about to show (ours, and Qt's own folder dialog with
// its lists) gets the root's colormap; each X window once (Qt makes a new one when a window's
// flags change).
class TRootColormapFilter : public QObject {
 public:
  explicit TRootColormapFilter(xcb_connection_t* connection) : connection_(connection) {}

 protected:
  bool eventFilter(QObject* object, QEvent* e) override {
    if (e->type() != QEvent::Show || !object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    const WId id = widget->isWindow() ? widget->internalWinId() : 0;
    const char* const prepared = "ovaretRootColormap";
    if (id == 0 || widget->property(prepared).toULongLong() == id) return false;
    widget->setProperty(prepared, QVariant::fromValue<qulonglong>(id));
    UseRootColormap(connection_, static_cast<xcb_window_t>(id));
    return false;
  }

 private:
  xcb_connection_t* connection_;
};

// Arguments of an application object made by the screen itself.
int gArgc = 1;
char gArg0[] = "ovaret";
char* gArgv[] = {gArg0, nullptr};

constexpr char kFormatMime[] = "application/x-ovaret-format;name=";

// The MIME type of a registered format: its name as it is when it is plain ASCII without
// separators, else in hexadecimal behind "x".
QString MimeOfFormat(const std::string& name) {
  // A name starting with 'x' is written in hexadecimal too, so that the two forms never meet.
  bool plain = !name.empty() && name[0] != 'x';
  for (unsigned char c : name) {
    if (c < 0x21 || c > 0x7E || c == ';' || c == '"' || c == '\\') plain = false;
  }
  std::string encoded;
  if (plain) {
    encoded = name;
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    encoded = "x";
    for (unsigned char c : name) {
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return QString::fromLatin1(kFormatMime) + QString::fromLatin1(encoded.data(), static_cast<qsizetype>(encoded.size()));
}

// The format name of a MIME type of ours; nullopt for other types or a broken name.
std::optional<std::string> FormatOfMime(const QString& mime) {
  if (!mime.startsWith(QLatin1String(kFormatMime))) return std::nullopt;
  const QByteArray encoded = mime.mid(static_cast<qsizetype>(sizeof kFormatMime - 1)).toLatin1();
  if (encoded.isEmpty()) return std::nullopt;
  if (encoded[0] != 'x') return std::string(encoded.constData(), static_cast<size_t>(encoded.size()));
  if (encoded.size() % 2 != 1 || encoded.size() < 3) return std::nullopt;
  std::string name;
  for (qsizetype i = 1; i + 1 < encoded.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = digit(encoded[i]), lo = digit(encoded[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    name += static_cast<char>(hi * 16 + lo);
  }
  return name;
}

// A code page 932 block up to its terminating zero.
std::string_view UpToZero(const std::string& data) { return std::string_view(data).substr(0, data.find('\0')); }

// Text of a clipboard item (code page 932 up to its zero, or UTF-16 little-endian up to its
// zero) as Qt's text.
QString ItemText(const TClipboardItem& item) {
  if (item.Format == CF_UNICODETEXT) {
    QString text;
    for (size_t i = 0; i + 1 < item.Data.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(item.Data[i]) | (static_cast<unsigned char>(item.Data[i + 1]) << 8));
      if (c == 0) break;
      text += QChar(c);
    }
    return text;
  }
  return ToQString(UpToZero(item.Data));
}

// Text from other programs ends its lines with a lone LF; ours with CR LF.
QString LineEndsFromOthers(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 16);
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('\n') && (i == 0 || text[i - 1] != QLatin1Char('\r'))) out += QLatin1Char('\r');
    out += text[i];
  }
  return out;
}

QString LineEndsForOthers(QString text) { return text.replace(QLatin1String("\r\n"), QLatin1String("\n")); }

// The public types other programs read our RTF and CSV by: RTF is ASCII (every byte from 0x80
// up is escaped), CSV goes as UTF-8 with its own CR LF rows. GRIDBIF stays private.
void OfferPublicForm(QMimeData& data, const std::string& name, const std::string& bytes) {
  if (name == "Rich Text Format") {
    const std::string_view rtf = UpToZero(bytes);
    data.setData(QStringLiteral("text/rtf"), QByteArray(rtf.data(), static_cast<qsizetype>(rtf.size())));
  } else if (name == "Csv") {
    data.setData(QStringLiteral("text/csv"), ToQString(UpToZero(bytes)).toUtf8());
  }
}

Qt::CursorShape ShapeOf(TStandardCursor s) {
  switch (s) {
    case scsIBeam: return Qt::IBeamCursor;
    case scsWait: return Qt::WaitCursor;
    case scsCross: return Qt::CrossCursor;
    case scsUpArrow: return Qt::UpArrowCursor;
    case scsSizeNWSE: return Qt::SizeFDiagCursor;
    case scsSizeNESW: return Qt::SizeBDiagCursor;
    case scsSizeWE: return Qt::SizeHorCursor;
    case scsSizeNS: return Qt::SizeVerCursor;
    case scsSizeAll: return Qt::SizeAllCursor;
    case scsNo: return Qt::ForbiddenCursor;
    case scsHand: return Qt::PointingHandCursor;
    case scsAppStarting: return Qt::BusyCursor;
    case scsHelp: return Qt::WhatsThisCursor;
    default: return Qt::ArrowCursor;
  }
}

QCursor CursorOf(const TCursorImage* image) {
  if (!image) return QCursor(Qt::BlankCursor);
  if (image->Standard != scsNone || image->Width <= 0 || image->Height <= 0 ||
      image->Pixels.size() != static_cast<size_t>(image->Width) * static_cast<size_t>(image->Height)) {
    return QCursor(ShapeOf(image->Standard));
  }
  // Our pixels are 0xAARRGGBB row by row: Qt's 32-bit ARGB layout.
  const QImage view(reinterpret_cast<const uchar*>(image->Pixels.data()), image->Width, image->Height,
                    static_cast<qsizetype>(image->Width) * 4, QImage::Format_ARGB32);
  return QCursor(QPixmap::fromImage(view.copy()), image->HotSpot.X, image->HotSpot.Y);
}

TRect ToRect(const QRect& r) { return Bounds(r.x(), r.y(), r.width(), r.height()); }

// Qt's own dialogs (the folder dialog) speak Japanese like the rest of the screen: Qt's
// Japanese catalogue, once per application object, which owns it, and the Japanese locale as
// Qt's default one, whatever the environment's language. Without the catalogue installed the
// dialogs' words stay English.
void InstallJapaneseTranslations() {
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  QCoreApplication* app = QCoreApplication::instance();
  const char* const installed = "ovaretJapaneseTranslations";
  if (app == nullptr || app->property(installed).toBool()) return;
  app->setProperty(installed, true);
  auto* translator = new QTranslator(app);
  if (translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

// The folder dialog's list of folders, as a Japanese desktop shows it. Qt's file model writes
// its dates in the language of the process's environment, not in the default locale (a
// program started with LANG=C showed "16 Dec 2026 18:53:26"), and its catalogue has no
// Japanese for the type of a folder or a drive ("Folder"); both are given here over it.
class TJapaneseFileList : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role == Qt::DisplayRole && files != nullptr && index.isValid()) {
      const QModelIndex source = mapToSource(index);
      if (index.column() == kTypeColumn) {
        const QFileInfo info = files->fileInfo(source);
        if (info.isRoot()) return QStringLiteral("ドライブ");
        if (info.isDir()) return QStringLiteral("フォルダー");
      } else if (index.column() == kDateColumn) {
        return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
      }
    }
    return QIdentityProxyModel::data(index, role);
  }

  // The type column is wide enough for "フォルダー": Qt sizes it for its own shorter words.
  static void FitTypeColumn(QFileDialog& dialog) {
    for (QTreeView* view : dialog.findChildren<QTreeView*>()) {
      QHeaderView* header = view->header();
      const int wanted = view->fontMetrics().horizontalAdvance(QStringLiteral("フォルダー")) +
                         2 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 8;
      if (header->count() > kTypeColumn && header->sectionSize(kTypeColumn) < wanted)
        header->resizeSection(kTypeColumn, wanted);
    }
  }

 private:
  // The file model's columns: name, size, type, date modified.
  static constexpr int kTypeColumn = 2;
  static constexpr int kDateColumn = 3;
};

}  // namespace

TQtScreen::TQtScreen() {
  if (!QApplication::instance()) ownApplication_ = std::make_unique<QApplication>(gArgc, gArgv);
  Init();
}

TQtScreen::TQtScreen(int& argc, char** argv) {
  if (!QApplication::instance()) ownApplication_ = std::make_unique<QApplication>(argc, argv);
  Init();
}

void TQtScreen::Init() {
  InstallFontSubstitutions();
  InstallJapaneseTranslations();
  waker_ = std::make_unique<TWaker>();
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection()) {
    rootColormap_ = std::make_unique<TRootColormapFilter>(x11->connection());
    QCoreApplication::instance()->installEventFilter(rootColormap_.get());
  }
  previous_ = InstallScreenDevice(this);
  ResetKeyboardState();
  ResetInputState();
}

TQtScreen::~TQtScreen() {
  DestroyAllWindows();
  ResetMessageQueue();
  ResetKeyboardState();
  ResetInputState();
  InstallScreenDevice(previous_);
  if (cursorOverridden_) QGuiApplication::restoreOverrideCursor();
  handlerDepth_ = 0;
  DeleteRetired();
  waker_.reset();
  rootColormap_.reset();
  ownApplication_.reset();
}

// --- Time and waiting ---

uint64_t TQtScreen::Milliseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void TQtScreen::WaitForInput(uint32_t timeoutMs) {
  DeleteRetired();
  if (timeoutMs == 0 || QueuedMessageCount() > 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  auto* waker = static_cast<TWaker*>(waker_.get());
  waker->Arm(timeoutMs);
  // Returns once an event was handled: input, a paint, a posted message's wake-up, or the time.
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  waker->Disarm();
  DeleteRetired();
}

void TQtScreen::WakeUp() {
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread())) d->wakeUp();
}

void TQtScreen::Retire(QWidget* widget) { retired_.push_back(widget); }

void TQtScreen::DeleteRetired() {
  if (handlerDepth_ > 0) return;
  std::vector<QWidget*> widgets;
  widgets.swap(retired_);
  for (QWidget* w : widgets) delete w;
}

// --- Fonts ---

TTextMetric TQtScreen::GetTextMetrics(const TFontDesc& font) {
  const QFont& f = QtFontOf(font);
  const QFontMetrics& fm = QtMetricsOf(font);
  TTextMetric tm;
  tm.Ascent = fm.ascent();
  tm.Descent = fm.descent();
  tm.Height = tm.Ascent + tm.Descent;
  tm.InternalLeading = std::max(0, tm.Height - f.pixelSize());
  tm.ExternalLeading = std::max(0, fm.leading());
  tm.AveCharWidth = fm.averageCharWidth();
  tm.MaxCharWidth = fm.maxWidth();
  return tm;
}

TSize TQtScreen::TextExtent(const TFontDesc& font, std::string_view cp932) {
  const QFontMetrics& fm = QtMetricsOf(font);
  return {cp932.empty() ? 0 : fm.horizontalAdvance(ToQString(cp932)), fm.ascent() + fm.descent()};
}

std::vector<std::string> TQtScreen::FontNames() { return QtFontNames(); }

// --- Windows and bitmaps ---

std::unique_ptr<TNativeWindow> TQtScreen::CreateNativeWindow(HWND window, const TNativeWindowParams& params) {
  return std::make_unique<TQtNativeWindow>(*this, window, params);
}

std::unique_ptr<TPaintDevice> TQtScreen::CreateBitmapDevice(TBitmap& bitmap) { return std::make_unique<TQtPaintDevice>(bitmap); }

TQtNativeWindow* TQtScreen::NativeWindow(HWND topLevel) const {
  auto it = windows_.find(topLevel);
  return it == windows_.end() ? nullptr : it->second;
}

QWidget* TQtScreen::WidgetOf(HWND topLevel) const {
  TQtNativeWindow* native = NativeWindow(topLevel);
  return native ? native->Widget() : nullptr;
}

// --- Mouse ---

void TQtScreen::SetCursor(const TCursorImage* cursor) {
  const QCursor c = CursorOf(cursor);
  if (cursorOverridden_) {
    QGuiApplication::changeOverrideCursor(c);
  } else {
    QGuiApplication::setOverrideCursor(c);
    cursorOverridden_ = true;
  }
}

TPoint TQtScreen::CursorPos() {
  // Without a real pointer (the offscreen platform) the last position our windows saw counts.
  if (mouse_ && QGuiApplication::platformName() == QLatin1String("offscreen")) return *mouse_;
  const QPoint p = QCursor::pos();
  return {p.x(), p.y()};
}

void TQtScreen::SetCursorPos(TPoint p) {
  mouse_ = p;
  QCursor::setPos(p.X, p.Y);
}

// --- Monitors and metrics ---

std::vector<TMonitorInfo> TQtScreen::Monitors() {
  std::vector<TMonitorInfo> out;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (const QScreen* s : QGuiApplication::screens()) out.push_back({ToRect(s->geometry()), ToRect(s->availableGeometry()), s == primary});
  return out;
}

uint32_t TQtScreen::DoubleClickTime() {
  const int ms = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  return ms > 0 ? static_cast<uint32_t>(ms) : 500;
}

uint32_t TQtScreen::CaretBlinkTime() {
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  return flash > 0 ? static_cast<uint32_t>(flash / 2) : 530;
}

// --- Keyboard ---

void TQtScreen::SetImeMode(HWND window, TImeMode mode, const std::string&) {
  if (mode == imDontCare) return;
  auto* native = NativeWindow(GetTopLevelWindow(window));
  if (!native) return;
  static_cast<TQtSurfaceWidget*>(native->Widget())->SetImeEnabled(mode != imDisable && mode != imClose);
}

void TQtScreen::Beep(uint32_t) { QApplication::beep(); }

// --- Clipboard ---

std::vector<TClipboardItem> TQtScreen::ReadClipboard() {
  std::vector<TClipboardItem> items;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) return items;
  for (const QString& mime : data->formats()) {
    const std::optional<std::string> name = FormatOfMime(mime);
    if (!name) continue;
    const uint32_t format = RegisterClipboardFormat(*name);
    if (format == 0) continue;
    const QByteArray bytes = data->data(mime);
    items.push_back({format, *name, std::string(bytes.constData(), static_cast<size_t>(bytes.size()))});
  }
  if (data->hasText()) {
    const QString text = LineEndsFromOthers(data->text());
    std::string wide;
    for (QChar c : text) {
      wide += static_cast<char>(c.unicode() & 0xFF);
      wide += static_cast<char>((c.unicode() >> 8) & 0xFF);
    }
    wide.append(2, '\0');
    // The code page 932 form leaves out what it cannot hold; the UTF-16 form keeps everything.
    std::string cp932 = FromTypedQString(text);
    cp932 += '\0';
    items.push_back({CF_TEXT, std::string(), std::move(cp932)});
    items.push_back({CF_UNICODETEXT, std::string(), std::move(wide)});
  }
  return items;
}

void TQtScreen::WriteClipboard(const std::vector<TClipboardItem>& items) {
  auto* data = new QMimeData;
  const TClipboardItem* text = nullptr;
  for (const TClipboardItem& item : items) {
    if (item.Format == CF_UNICODETEXT || (item.Format == CF_TEXT && !text) || (item.Format == CF_OEMTEXT && !text)) {
      if (!text || item.Format == CF_UNICODETEXT) text = &item;
      continue;
    }
    const std::string name = item.FormatName.empty() ? GetClipboardFormatName(item.Format) : item.FormatName;
    if (name.empty()) continue;  // a standard format other programs could not read from us
    data->setData(MimeOfFormat(name), QByteArray(item.Data.data(), static_cast<qsizetype>(item.Data.size())));
    OfferPublicForm(*data, name, item.Data);
  }
  if (text) data->setText(LineEndsForOthers(ItemText(*text)));
  QGuiApplication::clipboard()->setMimeData(data);
}

// --- Dialogs ---

int TQtScreen::MessageBox(HWND owner, const std::string& text, const std::string& caption, uint32_t flags) {
  return ShowMessageForm(owner, text, caption, flags);
}

bool TQtScreen::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  return ShowInputForm(caption, prompt, value);
}

bool TQtScreen::BrowseForFolder(HWND owner, const std::string& caption, const std::string& root, std::string& folder) {
  QWidget* parent = WidgetOf(GetTopLevelWindow(owner));
  const bool overridden = cursorOverridden_;
  if (overridden) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  QString start = ToQString(root);
  while (true) {
    QFileDialog dialog(parent, ToQString(caption), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new TJapaneseFileList(&dialog));
    TJapaneseFileList::FitTypeColumn(dialog);
    const QString chosen = dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    if (chosen.isEmpty()) break;
    bool complete = false;
    const std::string path = FromQString(chosen, &complete);
    if (complete) {
      if (overridden) QGuiApplication::restoreOverrideCursor();
      folder = path;
      return true;
    }
    // A folder whose name the program could not write: ask again rather than mangle it.
    ShowMessageForm(owner, "The name of this folder cannot be written in code page 932. Choose another folder.", caption,
                    MB_OK | MB_ICONEXCLAMATION);
    start = chosen;
  }
  if (overridden) QGuiApplication::restoreOverrideCursor();
  return false;
}
