// The main form's creation: where the database folder comes from (first start, a folder gone,
// the dialog cancelled, tables that cannot be made), the settings file, the constant time,
// the stray table files and the minutes' field limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/tests/WorkDailyTestSupport.h"
#include "data/VaruruQuery.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/gui/Bitmaps.h"
#include "platform/gui/Buttons.h"
#include "platform/gui/StdLabels.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

namespace {

using dailytest::DailyFormTest;
using dailytest::S;
using dailytest::TBox;

// The box is compared with this text as a whole, so line breaks and full-width signs count. Both
// answers lead on to a folder dialog: OK means a database on the network, Cancel one on the local
// machine.
const char kWhereIsDatabase[] =
    "データベース格納ディレクトリが\r\n・・・ネットワーク上の場合は「ＯＫ」を...\r\n"
    "・・・ローカルマシン上の場合は「キャンセル」を...\r\n選択してください。\r\n\r\n"
    "※ テーブルが存在しない場合は新規に作成します。";

const char kNoDatabaseDir[] =
    "データベース格納ディレクトリが存在しません。\r\n接続可能なディレクトリを事前に作成してください。\r\n"
    "アプリケーションを終了します。";

// The expected question with its caption and flags. Cancel is an ordinary answer here, not a way
// out of the program.
TBox Question() { return TBox{S(kWhereIsDatabase), S("インフォメーション"), MB_OKCANCEL | MB_ICONINFORMATION}; }

// CreateAlways leaves an empty file whether or not one was there. A failed ASSERT leaves only this
// helper: the calling test runs on with the failure recorded.
void Touch(const std::string& path) {
  ASSERT_NE(os::File::Open(path, os::FileAccess::Write, os::FileShare::ReadWrite, os::FileDisposition::CreateAlways),
            nullptr);
}

// No form is made in SetUp: a test first writes the settings or queues its answers, then calls
// CreateForms, because the boxes and dialogs come up during that call.
class DailyCreationTest : public DailyFormTest {
 protected:
  void SetUp() override {
    // The base goes first because programDir is used in the next line. The variable moves the
    // default data folder under programDir, away from the home of whoever runs the tests.
    DailyFormTest::SetUp();
    ::setenv("XDG_DATA_HOME", (programDir.Path() + "xdg").c_str(), 1);
  }
  // The boxes shown, the one at index being the warning with the text, after which the
  // program ends without its main form.
  std::vector<TShownMessageBox> ExpectEndAfter(size_t index, const char* utf8) {
    std::vector<TShownMessageBox> boxes = TakeBoxes();
    // An ASSERT cannot be used in a function that returns a value, so the size is checked again
    // before indexing. Callers that index the result need their own size check.
    EXPECT_GT(boxes.size(), index);
    if (boxes.size() > index) {
      EXPECT_EQ(dailytest::Warning(utf8), boxes[index]);
    }
    // The messages are handled before Terminated is read, so that an end still waiting in the
    // queue counts. The tests that expect the program to go on do the same, or their check could
    // pass too early.
    app->ProcessMessages();
    EXPECT_TRUE(app->Terminated());
    EXPECT_FALSE(app->ShowMainForm());
    return boxes;
  }
  void TearDown() override {
    // The variable belongs to the whole process and would reach later tests if it were left set.
    DailyFormTest::TearDown();
    ::unsetenv("XDG_DATA_HOME");
  }
  // No separator at the end: the dialog's folder and the stored setting are both compared with
  // this exact form.
  std::string DefaultFolder() const { return programDir.Path() + "xdg/ovaret/Tallybok"; }
};

TEST_F(DailyCreationTest, AFirstStartAsksAndMakesTheTablesInTheChosenFolder) {
  struct Case {
    const char* name;
    int answer;
    const char* caption;
  };
  const Case cases[] = {{"network", IDOK, "ネットワークのデータベース格納ディレクトリを選択してください"},
                        {"local", IDCANCEL, "ローカルマシンのデータベース格納ディレクトリを選択してください"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is taken down and set up by hand to give each case a new program. The calls stay
    // paired, as the test framework's own SetUp precedes the first and its own TearDown follows
    // the last.
    TearDown();
    // A settings file left by the network case would name a usable folder, and the local case
    // would then never be asked.
    ASSERT_TRUE(!os::FileExists(SettingsFile()) || os::DeleteFile(SettingsFile()));
    SetUp();
    screen.ClearDialogs();
    // Both records start afresh, so the sizes checked below count this case's single box and
    // single dialog.
    boxesTaken = 0;
    screen.AnswerMessageBox(c.answer);
    screen.AnswerFolder(dir.Path() + c.name);
    // The answer was only queued above; the folder has to exist by the time CreateForms uses it.
    ASSERT_TRUE(os::CreateDirectory(dir.Path() + c.name));
    CreateForms();
    std::vector<TShownMessageBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Question(), boxes[0]);
    ASSERT_EQ(screen.Dialogs().size(), 1u);
    EXPECT_EQ(screen.Dialogs()[0].Caption, S(c.caption));
    // The dialog opens on the default folder, made for it.
    EXPECT_EQ(screen.Dialogs()[0].Prompt, DefaultFolder());
    EXPECT_TRUE(os::DirectoryExists(DefaultFolder()));
    app->ProcessMessages();
  EXPECT_FALSE(app->Terminated());
    // One table's data file is enough to show that the tables went into the chosen folder and not
    // into the default one.
    EXPECT_TRUE(os::FileExists(dir.Path() + c.name + "/WORK_ADMIN_TBL.dat"));
    EXPECT_EQ(SettingsDirName(), dir.Path() + c.name);
    // New tables start with a constant time of 480 minutes, which is 8 hours.
    EXPECT_EQ(form->ConstTime(), 480);
  }
}

TEST_F(DailyCreationTest, AcceptingTheDefaultFolderTakesOneAnswer) {
  screen.AnswerMessageBox(IDOK);
  // The test does not create this folder: the form has to make it before the dialog opens.
  screen.AnswerFolder(DefaultFolder());
  CreateForms();
  app->ProcessMessages();
  EXPECT_FALSE(app->Terminated());
  EXPECT_EQ(SettingsDirName(), DefaultFolder());
  EXPECT_EQ(Count("WORK_STATE_TBL"), 5);
}

TEST_F(DailyCreationTest, AFolderThatIsGoneAsksAgain) {
  // The subfolder is never created, so the settings name a folder that does not exist and the
  // question comes back.
  WriteSettings(dir.Path() + "gone");
  screen.AnswerMessageBox(IDCANCEL);
  screen.AnswerFolder(dir.Path());
  CreateForms();
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Question(), boxes[0]);
  // The answer ended with a separator and the stored name does not: "/tmp/x/" is kept as "/tmp/x".
  EXPECT_EQ(SettingsDirName(), dir.Path().substr(0, dir.Path().size() - 1));
}

TEST_F(DailyCreationTest, APresentFolderStartsWithoutAQuestion) {
  WriteSettings(dir.Path());
  CreateForms();
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_TRUE(screen.Dialogs().empty());
  app->ProcessMessages();
  EXPECT_FALSE(app->Terminated());
  EXPECT_TRUE(app->ShowMainForm());
}

TEST_F(DailyCreationTest, CancellingTheFolderDialogEndsTheProgram) {
  screen.AnswerMessageBox(IDOK);
  screen.AnswerFolder(std::nullopt);
  CreateForms();
  // Box 0 is the question, so the warning is expected at index 1.
  const std::vector<TShownMessageBox> boxes = ExpectEndAfter(1, kNoDatabaseDir);
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(Question(), boxes[0]);
  EXPECT_EQ(SettingsDirName(), "");
}

TEST_F(DailyCreationTest, TablesThatCannotBeMadeEndTheProgram) {
  // A folder in the way of the first table's data file.
  ASSERT_TRUE(os::CreateDirectory(dir.Path() + "WORK_SHIMEI_TBL.dat"));
  // This folder exists, so no question comes first and the failure is box 0 below. A directory
  // cannot be opened as a file for writing, whatever the user's rights.
  WriteSettings(dir.Path());
  CreateForms();
  ExpectEndAfter(0,
                 "テーブルの作成に失敗しました。\r\nディレクトリのアクセス権も確認してください。\r\n"
                 "アプリケーションを終了します。");
  // WriteSettings had put the folder there, so the failed start must have cleared it again.
  EXPECT_EQ(SettingsDirName(), "");
}

TEST_F(DailyCreationTest, StrayTableFilesBesideTheProgramAreDeleted) {
  // Only names that start with a digit and end in .dat or .idx are deleted. ABC.dat and x1.idx
  // fail on the first character, 2keep.txt on the extension.
  const char* const files[] = {"1abc.dat", "ABC.dat", "9.idx", "x1.idx", "2keep.txt"};
  for (const char* f : files) Touch(programDir.Path() + f);
  WriteSettings(dir.Path());
  CreateForms();
  EXPECT_FALSE(os::FileExists(programDir.Path() + "1abc.dat"));
  EXPECT_FALSE(os::FileExists(programDir.Path() + "9.idx"));
  EXPECT_TRUE(os::FileExists(programDir.Path() + "ABC.dat"));
  EXPECT_TRUE(os::FileExists(programDir.Path() + "x1.idx"));
  EXPECT_TRUE(os::FileExists(programDir.Path() + "2keep.txt"));
}

// Previous and next are 70 x 70 picture buttons, their arrows pointing their way.
TEST_F(DailyCreationTest, PriorAndNextArePictureButtons) {
  WriteSettings(dir.Path());
  CreateForms();
  struct Case {
    TButton* button;
    int32_t left;
    bool pointsRight;
  } cases[] = {{form->btn_Prior, 520, false}, {form->btn_Next, 619, true}};
  for (const Case& c : cases) {
    auto* button = dynamic_cast<TBitBtn*>(c.button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Caption(), "");
    EXPECT_EQ((std::vector<int32_t>{button->Left(), button->Top(), button->Width(), button->Height()}),
              (std::vector<int32_t>{c.left, 305, 70, 70}));
    TBitmap& glyph = button->Glyph();
    ASSERT_GT(glyph.Width(), 0);
    const int32_t mid = glyph.Height() / 2;
    // The bottom left pixel serves as the background colour. For a glyph 48 wide, the right arrow
    // is probed at x = 45 for its point and x = 3 for its tail, the left arrow at x = 2 and x =
    // 44.
    const TColorRef background = glyph.PixelRGB(0, glyph.Height() - 1);
    // The point of the arrow reaches its own edge; the far edge holds only the shaft.
    const int32_t pointX = c.pointsRight ? glyph.Width() - 3 : 2;
    EXPECT_NE(glyph.PixelRGB(pointX, mid), background);
    EXPECT_EQ(glyph.PixelRGB(pointX, mid - 8), background);
    const int32_t tailX = c.pointsRight ? 3 : glyph.Width() - 4;
    EXPECT_EQ(glyph.PixelRGB(tailX, mid - 8), background);
  }
}

// The temporary tables of a copy that was killed are removed at the next start; those of
// copies still running, and every other file of the private folder, stay.
TEST_F(DailyCreationTest, TemporaryTablesOfEndedCopiesAreDeleted) {
  // A child that ends at once supplies the number of a process that is gone. It leaves by _exit,
  // so it runs none of the parent's exit handlers and flushes none of its buffers.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  // Until it is waited for, an ended child still holds its process number and would look alive.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string folder = os::UserTempPath();
  ASSERT_FALSE(folder.empty());
  const std::string dead = std::to_string(ended) + "_";
  const std::string alive = std::to_string(::getpid()) + "_";
  const std::string gone[] = {dead + "7_0.dat", dead + "7_0.idx", dead + "7_0.blb", dead + "8_12.dat-jnl"};
  // Each name is kept for its own reason: this process runs, the parent process runs, the name
  // does not start with the number, or it has no extension.
  const std::string kept[] = {alive + "7_900.dat", std::to_string(::getppid()) + "_7_900.dat",
                              "x" + dead + "7_0.dat", dead + "7"};
  for (const std::string& f : gone) Touch(folder + f);
  for (const std::string& f : kept) Touch(folder + f);
  WriteSettings(dir.Path());
  CreateForms();
  for (const std::string& f : gone) EXPECT_FALSE(os::FileExists(folder + f)) << f;
  for (const std::string& f : kept) {
    EXPECT_TRUE(os::FileExists(folder + f)) << f;
    // The folder is not one the test made, so the files that survive are removed by hand.
    os::DeleteFile(folder + f);
  }
}

TEST_F(DailyCreationTest, TheConstantTimeIsReadAndShown) {
  WriteSettings(dir.Path());
  CreateForms();
  Run("UPDATE WORK_ADMIN_TBL SET CONST_TIME = 450");
  // A second start is played: the application goes, the database is closed, and a new application
  // reads the changed row. The data module stays throughout.
  app.reset();
  module->db_Tallybok->Close();
  app = std::make_unique<TApplication>(nullptr);
  CreateForms();
  EXPECT_EQ(form->ConstTime(), 450);
  // The value is read at creation, but the label keeps its design text until the form is shown.
  // Then 450 minutes appear as 7 x 60 + 30, "07:30".
  EXPECT_EQ(form->lbl_ConstTime->Caption(), S("※ 定時作業時間＝00:00(000分)"));
  form->Show();
  EXPECT_EQ(form->lbl_ConstTime->Caption(), S("※ 定時作業時間＝07:30 (450分)"));
  EXPECT_EQ(form->Caption(), "Ovaret...");
}

TEST_F(DailyCreationTest, LineAndSplitMinutesAreLimitedTo5999) {
  WriteSettings(dir.Path());
  CreateForms();
  for (auto [query, field] : {std::pair{DbModule->sqlDw_Work, "WORK_TIME"},
                              std::pair{DbModule->sqlDw_Concrete, "CONCRETE_TIME"}}) {
    // The cast gives null for any other field type, so this also checks that the minutes are
    // integer fields. 5999 minutes are 99 hours 59 minutes.
    auto* minutes = dynamic_cast<TIntegerField*>(query->FieldByName(field));
    ASSERT_NE(minutes, nullptr) << field;
    EXPECT_EQ(minutes->MaxValue(), 5999) << field;
    EXPECT_EQ(minutes->MinValue(), 0) << field;
  }
}

// A settings file that cannot be written is reported, and the form is made whole all the same:
// without its constant time every confirmed day would be counted as overtime.
TEST_F(DailyCreationTest, ASettingsFileThatCannotBeWrittenLeavesTheFormWhole) {
  WriteSettings(dir.Path());
  // The file is written first and locked afterwards. Mode 0444 does not hold back root, so the
  // test relies on an ordinary user.
  ASSERT_EQ(::chmod(SettingsFile().c_str(), 0444), 0);
  CreateForms();
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Unable to write to " + SettingsFile() + ".");
  EXPECT_FALSE(app->Terminated());
  EXPECT_EQ(form->ConstTime(), 480);
  EXPECT_EQ(dynamic_cast<TIntegerField*>(DbModule->sqlDw_Work->FieldByName("WORK_TIME"))->MaxValue(), 5999);

  Run(std::string("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES (") + QuotedSQLText(dailytest::kWorkerA) + ")");
  form->Show();
  SetDate(2026, 6, 1);
  ChooseWorker(dailytest::kWorkerA);
  // 500 minutes less the constant time of 480 leave the 20 stored as overtime. Had the constant
  // time stayed at 0, all 500 would count.
  AddLine(dailytest::kClassOther, 500);
  Confirm();
  EXPECT_EQ(Column("SELECT OVER_TIME FROM WORK_REPORT_TBL", "OVER_TIME"), std::vector<std::string>{"20"});
}

// On the way out too: the program still says why it ends, and ends.
TEST_F(DailyCreationTest, ASettingsFileThatCannotBeWrittenStillEndsTheProgram) {
  WriteSettings(dir.Path() + "gone");
  ASSERT_EQ(::chmod(SettingsFile().c_str(), 0444), 0);
  screen.AnswerMessageBox(IDOK);
  screen.AnswerFolder(std::nullopt);
  CreateForms();
  // The question must be box 0 and the missing folder box 1, so a box about the settings file may
  // only come after them. Boxes beyond index 1 are not checked here.
  ExpectEndAfter(1, kNoDatabaseDir);
}

}  // namespace
