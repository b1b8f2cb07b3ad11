// The program on the Qt screen (under xvfb-run from scripts/test.sh, offscreen elsewhere): the
// real forms over a fresh database folder, one day of a Japanese worker confirmed through the
// main form, and the main form as the screen shows it saved to
// build/screenshots/daily-confirmed.png, checked for its size, for ink in its Japanese labels
// and for the arrows of its picture buttons; the drop-downs of a first start, with their rows
// and no scroll bar (first-start-state-list.png, first-start-job-list.png); a first start's
// folder dialog in Japanese (first-start-folder.png), the backup's folder dialog listing
// folders in Japanese (backup-folder.png) and the splash with its picture (splash.png).
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QWidget>

#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/BackupForm.h"
#include "app/Module.h"
#include "app/Pictures.h"
#include "app/Program.h"
#include "app/Splash.h"
#include "app/WorkDailyForm.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBLookupEx.h"
#include "controls/DBGridEx.h"
#include "controls/DBGridExEditor.h"
#include "data/VaruruQuery.h"
#include "data/VaruruEngine.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/StringList.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Buttons.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"
#include "platform/gui/qt/QtScreen.h"
#include "platform/os/FileSystem.h"
#include "platform/os/ProgramPath.h"
#include "platform/os/tests/TestSupport.h"
#include "platform/text/Cp932.h"

namespace {

int g_argc = 0;
char** g_argv = nullptr;

std::string S(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

void RunSql(const std::string& sql) {
  TVARURUQuery q(nullptr);
  q.SetDatabaseName("Tallybok");
  q.SQL()->SetText(sql);
  q.ExecSQL();
}

// Pixels of the rectangle (in the image) whose colour is neither of the two backgrounds.
int Inked(const QImage& image, const TRect& r, QRgb background, QRgb other) {
  int inked = 0;
  for (int y = std::max(0, r.Top); y < std::min(image.height(), r.Bottom); ++y) {
    for (int x = std::max(0, r.Left); x < std::min(image.width(), r.Right); ++x) {
      const QRgb p = image.pixel(x, y) & 0xFFFFFF;
      if (p != (background & 0xFFFFFF) && p != (other & 0xFFFFFF)) ++inked;
    }
  }
  return inked;
}

// Pixels of the rectangle (in the image) of exactly the colour.
int Coloured(const QImage& image, const TRect& r, QRgb colour) {
  int count = 0;
  for (int y = std::max(0, r.Top); y < std::min(image.height(), r.Bottom); ++y) {
    for (int x = std::max(0, r.Left); x < std::min(image.width(), r.Right); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++count;
    }
  }
  return count;
}

std::string SaveScreenshot(const QImage& image, const char* name) {
  const std::string folder = OVARET_SCREENSHOT_DIR;
  os::CreateDirectory(folder);
  const std::string file = folder + "/" + name;
  if (image.save(QString::fromStdString(file), "PNG")) {
    std::fprintf(stderr, "screenshot: %s (%d x %d)\n", file.c_str(), image.width(), image.height());
    return file;
  }
  return std::string();
}

// The user's folders in scratch folders for the test's run.
class ScratchHome {
 public:
  ScratchHome() {
    ::setenv("XDG_CONFIG_HOME", (dir.Path() + "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.Path() + "data").c_str(), 1);
  }
  ~ScratchHome() {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  ostest::ScratchDir dir;
};

QRgb ToQRgb(TColor color) {
  const uint32_t c = ColorToRGB(color);
  return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// The program in a scratch folder whose settings name a fresh database folder (the program
// makes its tables there), on a fixed day, with its forms made as its start-up makes them;
// exceptions that reach the application fail the test.
class DailyScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetProgramPath(programDir.Path() + "ovaret");
    SetToday(EncodeDate(2026, 6, 15));
    os::CreateDirectory(home.dir.Path() + "config");
    os::CreateDirectory(home.dir.Path() + "config/ovaret");
    {
      TIniFile ini(home.dir.Path() + "config/ovaret/ovaret.ini");
      ini.WriteString("Database", "DirName", databaseDir.Path());
    }
    app = std::make_unique<TApplication>(nullptr);
    app->OnException = [this](TObject*, const std::exception& e) { errors.push_back(e.what()); };
    app->SetTitle("Ovaret");
    std::vector<TFormCreator> forms = FormCreationList();
    AddWorkDailyFormCreator(forms);
    CreateProgramForms(*app, forms);
    ASSERT_FALSE(app->Terminated());
    form = WorkDailyForm;
    ASSERT_NE(form, nullptr);
  }
  void TearDown() override {
    ForgetProgramForms();
    app.reset();
    EXPECT_TRUE(errors.empty()) << errors.front();
    os::SetProgramPath(std::string());
    SetToday(std::nullopt);
    Engine->SetActive(false);
  }

  TQtScreen screen{g_argc, g_argv};
  ScratchHome home;
  ostest::ScratchDir programDir;
  ostest::ScratchDir databaseDir;
  std::vector<std::string> errors;
  std::unique_ptr<TApplication> app;
  TWorkDailyForm* form = nullptr;
};

// Worker "01:山田" chosen for the day and a line of 99:その他 with the minutes entered and
// posted, through the form's handlers.
void EnterWorkerAndLine(TWorkDailyForm* form, int minutes) {
  TVARURUQuery* report = DbModule->sqlDw_Report;
  if (report->State() == dsBrowse) report->Edit();
  report->FieldByName("SHIMEI")->SetAsString(S("01:山田"));
  form->dbLookEx_ShimeiChange(form->dbLookEx_Shimei);
  TVARURUQuery* work = DbModule->sqlDw_Work;
  if (work->State() != dsInsert) work->Append();
  work->FieldByName("CLASS_ID")->SetAsInteger(2);
  std::string text;
  Variant value(2);
  bool useText = false, handled = false;
  form->dbGrdEx_WorkColumns3UpdateData(nullptr, text, value, useText, handled);
  work->FieldByName("WORK_TIME")->SetAsInteger(minutes);
  work->Post();
}

TEST_F(DailyScreenshot, AConfirmedDayOnTheQtScreen) {
  EXPECT_EQ(form->ConstTime(), 480);
  RunSql("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES ('" + S("01:山田") + "')");
  form->Show();
  for (int i = 0; i < 20; ++i) ProcessMessages();

  // The day: the date, the worker, one line of 500 minutes of "99:その他", confirmed.
  TVARURUQuery* report = DbModule->sqlDw_Report;
  report->FieldByName("REPORT_DATE")->SetAsDateTime(EncodeDate(2026, 6, 12));
  EnterWorkerAndLine(form, 500);
  form->btn_TimeCheckClick(form->btn_TimeCheck);
  for (int i = 0; i < 20; ++i) ProcessMessages();
  EXPECT_FALSE(form->btn_TimeCheck->Visible());
  EXPECT_EQ(form->stxt_OverTime->Caption(), "00:20");
  EXPECT_EQ(form->lbl_WorkMinu->Caption(), "500");

  QWidget* widget = screen.WidgetOf(form->Handle());
  ASSERT_NE(widget, nullptr);
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const std::string folder = OVARET_SCREENSHOT_DIR;
  os::CreateDirectory(folder);
  const std::string file = folder + "/daily-confirmed.png";
  ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG")) << file;
  std::fprintf(stderr, "screenshot: %s (%d x %d)\n", file.c_str(), image.width(), image.height());

  // The image is the form's client area, where the controls sit at their own positions.
  EXPECT_EQ(image.width(), form->ClientWidth());
  EXPECT_EQ(image.height(), form->ClientHeight());
  const QRgb yellow = ToQRgb(clYellow);
  for (TLabel* label : {form->lbl_Date, form->lbl_Shimei, form->lbl_State}) {
    const TRect r{label->Left(), label->Top(), label->Left() + label->Width(), label->Top() + label->Height()};
    EXPECT_GE(Inked(image, r, yellow, yellow), 20) << label->Name();
  }
  const QRgb sky = ToQRgb(form->Color());
  for (TButton* button : {form->btn_Delete, form->btn_PastNew}) {
    const TRect r{button->Left() + 10, button->Top() + 4, button->Left() + button->Width() - 10,
                  button->Top() + button->Height() - 4};
    EXPECT_GE(Inked(image, r, sky, ToQRgb(clBtnFace)), 20) << button->Name();
  }
  // Previous and next show their arrows.
  for (TButton* button : {form->btn_Prior, form->btn_Next}) {
    const TRect r{button->Left(), button->Top(), button->Left() + button->Width(), button->Top() + button->Height()};
    EXPECT_GE(Coloured(image, r, qRgb(0, 96, 160)), 100) << (button == form->btn_Next ? "next" : "prior");
  }
}

// The form as the screen shows it with the open pop-up laid over it at its place on the
// screen, on a canvas wide and high enough for a pop-up that reaches past the form.
QImage FormWithPopup(TQtScreen& screen, TForm* form, TWinControl* popup) {
  QWidget* formWidget = screen.WidgetOf(form->Handle());
  QWidget* popupWidget = screen.WidgetOf(popup->Handle());
  EXPECT_NE(formWidget, nullptr);
  EXPECT_NE(popupWidget, nullptr);
  if (!formWidget || !popupWidget) return QImage();
  const QImage formImage = formWidget->grab().toImage();
  const TPoint origin = form->ClientToScreen({0, 0});
  const TRect at = GetWindowRect(popup->Handle());
  QImage image(std::max(formImage.width(), at.Right - origin.X), std::max(formImage.height(), at.Bottom - origin.Y),
               QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.drawImage(0, 0, formImage);
  painter.drawImage(at.Left - origin.X, at.Top - origin.Y, popupWidget->grab().toImage());
  return image;
}

// The drop-downs on a first start: the state list, whose rows all fit, shows them without a
// scroll bar (first-start-state-list.png); the job list of a line's split, empty on a first
// start, opens with one empty row and no bar (first-start-job-list.png).
TEST_F(DailyScreenshot, FirstStartDropDownsShowTheirRowsWithoutABar) {
  form->Show();
  for (int i = 0; i < 20; ++i) ProcessMessages();

  TDBLookupComboboxEx* states = form->dbLookEx_State;
  states->SetFocus();
  states->DropDown();
  for (int i = 0; i < 20; ++i) ProcessMessages();
  ASSERT_TRUE(states->ListVisible());
  TPopupDataGridEx* statePopup = states->PopupGrid();
  EXPECT_EQ(statePopup->RowCount(), states->DropDownBox().Rows());
  EXPECT_GT(statePopup->RowCount(), 1);
  EXPECT_FALSE(IsScrollBarShowing(statePopup->Handle(), SB_VERT));
  EXPECT_FALSE(SaveScreenshot(FormWithPopup(screen, form, statePopup), "first-start-state-list.png").empty());
  states->CloseUp(false);

  // A worker of the user's, and a line of the day ticked for its job split.
  RunSql("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES ('" + S("01:山田") + "')");
  form->StartNewEntry();
  EnterWorkerAndLine(form, 60);
  TVARURUQuery* work = DbModule->sqlDw_Work;
  work->Edit();
  std::string text;
  Variant live(true);
  bool useText = false, handled = false;
  form->dbGrdEx_WorkColumns5UpdateData(nullptr, text, live, useText, handled);
  work->FieldByName("CONC_LIVE")->SetValue(live);
  form->dbGrdEx_ConcreteEnter(form->dbGrdEx_Concrete);

  TDBGridEx* splits = form->dbGrdEx_Concrete;
  splits->SetFocus();
  for (int i = 0; i < splits->Columns()->Count(); ++i) {
    if (splits->Columns()->Items(i)->FieldName() == "PRODUCT_NAME") splits->SetSelectedIndex(i);
  }
  ASSERT_EQ(splits->SelectedField()->FieldName(), "PRODUCT_NAME");
  splits->SetEditorMode(true);
  auto* editor = dynamic_cast<TDBGridInplaceEdit*>(splits->InplaceEditor());
  ASSERT_NE(editor, nullptr);
  editor->DropDown();
  for (int i = 0; i < 20; ++i) ProcessMessages();
  ASSERT_TRUE(editor->ListVisible());
  TPopupDataGridEx* jobs = editor->LookupGrid();
  ASSERT_NE(jobs, nullptr);
  EXPECT_EQ(jobs->RowCount(), 1);
  EXPECT_EQ(jobs->DataLink()->RecordCount(), 0);
  EXPECT_FALSE(IsScrollBarShowing(jobs->Handle(), SB_VERT));
  EXPECT_FALSE(SaveScreenshot(FormWithPopup(screen, form, jobs), "first-start-job-list.png").empty());
  editor->CloseUp(false);
}

// The Qt screen whose own message boxes (drawn by the window core) are answered with Cancel,
// "the database folder is on this machine".
class TAnsweringQtScreen : public TQtScreen {
 public:
  using TQtScreen::TQtScreen;
  int MessageBox(HWND, const std::string& text, const std::string&, uint32_t) override {
    boxes.push_back(text);
    return IDCANCEL;
  }
  std::vector<std::string> boxes;
};

// Waits (in the event loop of the dialog's own run) for Qt's folder dialog to show and to be
// ready, then hands it over once; ready is asked every 50 ms, for a minute at the most.
class TFolderDialogWatch {
 public:
  TFolderDialogWatch(std::function<bool(QFileDialog&)> ready, std::function<void(QFileDialog&)> act)
      : ready_(std::move(ready)), act_(std::move(act)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
    poll_.start(50);
  }
  bool Seen() const { return seen_; }

 private:
  void Poll() {
    if (++polls_ > 1200) poll_.stop();  // the expectations of the test fail
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(top);
      if (dialog == nullptr || !dialog->isVisible() || !ready_(*dialog)) continue;
      poll_.stop();
      seen_ = true;
      QCoreApplication::processEvents();
      act_(*dialog);
      return;
    }
  }

  std::function<bool(QFileDialog&)> ready_;
  std::function<void(QFileDialog&)> act_;
  QTimer poll_;
  int polls_ = 0;
  bool seen_ = false;
};

bool Has(const std::vector<std::string>& texts, const char* utf8) {
  return std::find(texts.begin(), texts.end(), utf8) != texts.end();
}

// A first start asks where the database is and opens Qt's folder dialog, in Japanese.
TEST(FirstStartScreenshot, TheFolderDialogSpeaksJapanese) {
  TAnsweringQtScreen screen(g_argc, g_argv);
  ScratchHome home;
  ostest::ScratchDir programDir;
  os::SetProgramPath(programDir.Path() + "ovaret");
  std::vector<std::string> buttons;
  std::vector<std::string> labels;
  std::string saved;
  TFolderDialogWatch watch([](QFileDialog&) { return true; }, [&](QFileDialog& dialog) {
    saved = SaveScreenshot(dialog.grab().toImage().convertToFormat(QImage::Format_RGB32), "first-start-folder.png");
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
      if (b->isVisible()) buttons.push_back(b->text().toStdString());
    for (QLabel* l : dialog.findChildren<QLabel*>())
      if (l->isVisible()) labels.push_back(l->text().toStdString());
    static_cast<QDialog&>(dialog).accept();  // the offered folder
  });
  {
    TApplication app(nullptr);
    app.SetTitle("Ovaret");
    std::vector<TFormCreator> forms = FormCreationList();
    AddWorkDailyFormCreator(forms);
    CreateProgramForms(app, forms);
    EXPECT_FALSE(app.Terminated());
    ForgetProgramForms();
  }
  EXPECT_EQ(screen.boxes.size(), 1u) << "the question where the database is";
  EXPECT_FALSE(saved.empty()) << "the folder dialog was seen and saved";
  EXPECT_TRUE(Has(buttons, "キャンセル")) << ::testing::PrintToString(buttons);
  EXPECT_TRUE(Has(buttons, "選択(&C)")) << ::testing::PrintToString(buttons);
  EXPECT_FALSE(Has(buttons, "Cancel") || Has(buttons, "Choose")) << ::testing::PrintToString(buttons);
  EXPECT_FALSE(Has(labels, "Look in:")) << ::testing::PrintToString(labels);
  EXPECT_TRUE(os::FileExists(home.dir.Path() + "data/ovaret/Tallybok/WORK_ADMIN_TBL.dat"));
  EXPECT_TRUE(os::FileExists(home.dir.Path() + "config/ovaret/ovaret.ini"));
  os::SetProgramPath(std::string());
  Engine->SetActive(false);
}

// The backup's folder dialog on the user's home folder lists its folders in Japanese: the type
// column says "フォルダー", the dates are Japanese ones, the column titles too, whatever
// language the environment gives the process. Saved as backup-folder.png; the folder offered
// receives the backup.
TEST(BackupScreenshot, TheFolderDialogListsFoldersInJapanese) {
  TAnsweringQtScreen screen(g_argc, g_argv);
  ScratchHome home;
  ostest::ScratchDir programDir;
  ostest::ScratchDir databaseDir;
  ostest::ScratchDir userHome;
  os::SetProgramPath(programDir.Path() + "ovaret");
  {
    os::CreateDirectory(home.dir.Path() + "config");
    os::CreateDirectory(home.dir.Path() + "config/ovaret");
    TIniFile ini(home.dir.Path() + "config/ovaret/ovaret.ini");
    ini.WriteString("Database", "DirName", databaseDir.Path());
  }
  // A folder of the home modified at a known local time: 2 January 2026, 3:04.
  const std::string backups = userHome.Path() + "backups";
  os::CreateDirectory(backups);
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_isdst = -1;
  const timeval times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
  ASSERT_EQ(::utimes(backups.c_str(), times), 0);
  const char* savedHome = std::getenv("HOME");
  const std::string oldHome = savedHome != nullptr ? savedHome : "";
  std::string folder = userHome.Path();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  ::setenv("HOME", folder.c_str(), 1);

  // The row of the folder as the dialog's list shows it, and the list's column titles.
  std::vector<std::string> row;
  std::vector<std::string> titles;
  int typeWidth = 0;
  int typeTextWidth = 0;
  std::string saved;
  const auto list = [](QFileDialog& dialog) -> QTreeView* {
    for (QTreeView* view : dialog.findChildren<QTreeView*>())
      if (view->isVisible()) return view;
    return nullptr;
  };
  const auto folderRow = [&](QFileDialog& dialog) -> std::vector<std::string> {
    QTreeView* view = list(dialog);
    if (view == nullptr) return {};
    const QAbstractItemModel* model = view->model();
    for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
      if (model->index(r, 0, view->rootIndex()).data().toString() != "backups") continue;
      std::vector<std::string> cells;
      for (int c = 0; c < model->columnCount(view->rootIndex()); ++c)
        cells.push_back(model->index(r, c, view->rootIndex()).data().toString().toStdString());
      return cells;
    }
    return {};
  };
  TFolderDialogWatch watch([&](QFileDialog& dialog) { return folderRow(dialog).size() >= 4 && !folderRow(dialog)[3].empty(); },
                           [&](QFileDialog& dialog) {
                             row = folderRow(dialog);
                             QTreeView* view = list(dialog);
                             typeWidth = view->header()->sectionSize(2);
                             typeTextWidth = view->fontMetrics().horizontalAdvance(QString::fromStdString(row[2]));
                             for (int c = 0; c < view->model()->columnCount(view->rootIndex()); ++c)
                               titles.push_back(view->model()->headerData(c, Qt::Horizontal).toString().toStdString());
                             saved = SaveScreenshot(dialog.grab().toImage().convertToFormat(QImage::Format_RGB32),
                                                    "backup-folder.png");
                             static_cast<QDialog&>(dialog).accept();  // the folder offered: the home
                           });
  std::vector<std::string> errors;
  {
    TApplication app(nullptr);
    app.OnException = [&errors](TObject*, const std::exception& e) { errors.push_back(e.what()); };
    app.SetTitle("Ovaret");
    CreateProgramForms(app, ProgramFormList());
    ASSERT_FALSE(app.Terminated());
    ASSERT_NE(BackupForm, nullptr);
    BackupForm->Show();
    BackupForm->rgp_Target->SetItemIndex(1);  // ローカルマシン: the home folder
    BackupForm->btn_Backup->Click();
    EXPECT_EQ(BackupForm->lbl_Dir->Caption(), folder + "/");
    ForgetProgramForms();
  }
  ::setenv("HOME", oldHome.c_str(), 1);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(watch.Seen());
  EXPECT_FALSE(saved.empty()) << "the folder dialog was seen and saved";
  ASSERT_EQ(row.size(), 4u) << ::testing::PrintToString(row);
  EXPECT_EQ(row[2], "フォルダー");
  EXPECT_GT(typeWidth, typeTextWidth) << "the type shows whole";
  EXPECT_EQ(row[3], "2026/01/02 3:04");
  EXPECT_EQ(titles, (std::vector<std::string>{"名前", "サイズ", "タイプ", "更新日"}));
  EXPECT_EQ(screen.boxes, std::vector<std::string>{S("正常に処理が終了しました。")});
  EXPECT_TRUE(os::FileExists(folder + "/WORK_REPORT_TBL.dat"));
  EXPECT_TRUE(os::FileExists(folder + "/WORK_REPORT_TBL.idx"));
  os::SetProgramPath(std::string());
  Engine->SetActive(false);
}

// The splash as the screen shows it, its picture at 40, 45 on the money green panel.
TEST(SplashScreenshot, ThePictureStandsBesideTheTitle) {
  TQtScreen screen(g_argc, g_argv);
  {
    TApplication app(nullptr);
    app.CreateForm(SplashForm);
    SplashForm->Show();
    for (int i = 0; i < 20; ++i) ProcessMessages();
    QWidget* widget = screen.WidgetOf(SplashForm->Handle());
    ASSERT_NE(widget, nullptr);
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_FALSE(SaveScreenshot(image, "splash.png").empty());
    const TRect emblem{40, 45, 40 + kEmblemSize, 45 + kEmblemSize};
    EXPECT_GE(Coloured(image, emblem, qRgb(255, 255, 255)), 200) << "the sheet of the picture";
    EXPECT_GE(Coloured(image, emblem, qRgb(160, 96, 40)), 50) << "its board";
    EXPECT_EQ(Coloured(image, TRect{0, 45, 30, 93}, qRgb(160, 96, 40)), 0) << "nothing of it left of 40";
    SplashForm->Hide();
    delete SplashForm;
    SplashForm = nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen unless the caller chose a platform (xvfb-run in scripts/test.sh).
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  g_argc = argc;
  g_argv = argv;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
