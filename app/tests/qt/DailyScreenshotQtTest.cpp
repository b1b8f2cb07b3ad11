// The program on the Qt screen (under xvfb-run from scripts/test.sh, offscreen elsewhere): the
// real forms over a fresh database folder, one day of a Japanese worker confirmed through the
// main form, and the main form as the screen shows it saved to
// build/screenshots/daily-confirmed.png, checked for its size and for ink in its Japanese labels.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/Module.h"
#include "app/Program.h"
#include "app/WorkDailyForm.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBLookupEx.h"
#include "controls/DBGridEx.h"
#include "data/VaruruQuery.h"
#include "data/VaruruEngine.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/StringList.h"
#include "platform/gui/Forms.h"
#include "platform/gui/MessageLoop.h"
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

TEST(DailyScreenshot, AConfirmedDayOnTheQtScreen) {
  TQtScreen screen(g_argc, g_argv);
  ScratchHome home;
  ostest::ScratchDir programDir;
  ostest::ScratchDir databaseDir;  // fresh: the program makes its tables there
  os::SetProgramPath(programDir.Path() + "ovaret");
  SetToday(EncodeDate(2026, 6, 15));
  {
    os::CreateDirectory(home.dir.Path() + "config");
    os::CreateDirectory(home.dir.Path() + "config/ovaret");
    TIniFile ini(home.dir.Path() + "config/ovaret/ovaret.ini");
    ini.WriteString("Database", "DirName", databaseDir.Path());
  }
  std::vector<std::string> errors;
  {
    TApplication app(nullptr);
    app.OnException = [&errors](TObject*, const std::exception& e) { errors.push_back(e.what()); };
    app.SetTitle("Ovaret");
    std::vector<TFormCreator> forms = FormCreationList();
    AddWorkDailyFormCreator(forms);
    CreateProgramForms(app, forms);
    ASSERT_FALSE(app.Terminated());
    TWorkDailyForm* form = WorkDailyForm;
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->ConstTime(), 480);
    RunSql("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES ('" + S("01:山田") + "')");
    form->Show();
    for (int i = 0; i < 20; ++i) ProcessMessages();

    // The day: the date, the worker, one line of 500 minutes of "99:その他", confirmed.
    TVARURUQuery* report = DbModule->sqlDw_Report;
    report->FieldByName("REPORT_DATE")->SetAsDateTime(EncodeDate(2026, 6, 12));
    report->FieldByName("SHIMEI")->SetAsString(S("01:山田"));
    form->dbLookEx_ShimeiChange(form->dbLookEx_Shimei);
    TVARURUQuery* work = DbModule->sqlDw_Work;
    if (work->State() != dsInsert) work->Append();
    work->FieldByName("CLASS_ID")->SetAsInteger(2);
    std::string text;
    Variant value(2);
    bool useText = false, handled = false;
    form->dbGrdEx_WorkColumns3UpdateData(nullptr, text, value, useText, handled);
    work->FieldByName("WORK_TIME")->SetAsInteger(500);
    work->Post();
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
    ForgetProgramForms();
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
  os::SetProgramPath(std::string());
  SetToday(std::nullopt);
  Engine->SetActive(false);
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
