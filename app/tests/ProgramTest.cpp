// The start-up: the data module first, then the forms in their order; a second copy ends
// without making anything; the other forms reached by class name; a first start that is
// cancelled ends with the program's own warning and leaves no file where it was started.
#include "app/Program.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/Module.h"
#include "data/tests/DataTestSupport.h"
#include "platform/classlib/IniFiles.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/SingleInstance.h"
#include "platform/os/ProgramPath.h"
#include "platform/os/tests/TestSupport.h"
#include "platform/text/Cp932.h"

namespace {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A private runtime folder: the test never meets a running copy of the program.
    chmod(runtime.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  }
  void TearDown() override { ForgetProgramForms(); }

  // A creator that records its turn (and whether the data module existed then).
  std::function<TCustomForm*(TApplication&)> Recorder(const std::string& name, bool endsProgram = false) {
    return [this, name, endsProgram](TApplication& app) -> TCustomForm* {
      made.push_back(name + (DbModule != nullptr ? "+module" : ""));
      TForm* form = nullptr;
      app.CreateForm(form);
      if (endsProgram) {
        app.SetShowMainForm(false);
        app.Terminate();
      }
      return form;
    };
  }

  ostest::ScratchDir runtime;
  THeadlessScreen screen;
  std::vector<std::string> made;
};

TEST_F(ProgramTest, TheListHoldsTheFormsInTheirOrder) {
  std::vector<std::string> names;
  for (const TFormCreator& c : FormCreationList()) names.push_back(c.className);
  EXPECT_EQ(names, (std::vector<std::string>{"TWorkDailyForm", "TAdminForm", "TMasterForm", "TProductForm",
                                             "TQueryForm", "TChargeForm", "TOptimizeForm", "TBackupForm",
                                             "TRegistForm"}));
  std::vector<TFormCreator> list = FormCreationList();
  EXPECT_FALSE(SetFormCreator(list, "TNoSuchForm", [](TApplication&) { return nullptr; }));
}

TEST_F(ProgramTest, AMainFormThatEndsTheProgramStillLetsTheOthersBeMade) {
  TApplication app(nullptr);
  std::vector<TFormCreator> list = FormCreationList();
  SetFormCreator(list, "TWorkDailyForm", Recorder("daily", true));
  SetFormCreator(list, "TProductForm", Recorder("product"));
  SetFormCreator(list, "TAdminForm", Recorder("admin"));
  EXPECT_EQ(RunProgram(app, list), 0);
  EXPECT_EQ(made, (std::vector<std::string>{"daily+module", "admin+module", "product+module"}));
  EXPECT_EQ(app.Title(), "Ovaret");
  EXPECT_EQ(OtherForm("TAdminForm"), nullptr);  // forgotten once the run ended
}

TEST_F(ProgramTest, OtherFormsAreShownAndHiddenByName) {
  TApplication app(nullptr);
  std::vector<TFormCreator> list = FormCreationList();
  SetFormCreator(list, "TWorkDailyForm", Recorder("daily"));
  SetFormCreator(list, "TProductForm", Recorder("product"));
  CreateProgramForms(app, list);
  ASSERT_NE(OtherForm("TProductForm"), nullptr);
  EXPECT_EQ(app.MainForm(), OtherForm("TWorkDailyForm"));
  ShowOtherForm("TProductForm");
  EXPECT_TRUE(OtherForm("TProductForm")->Visible());
  HideOtherForm("TProductForm");
  EXPECT_FALSE(OtherForm("TProductForm")->Visible());
  ShowOtherForm("TAdminForm");  // not in this build: nothing happens
  EXPECT_EQ(OtherForm("TAdminForm"), nullptr);
}

TEST_F(ProgramTest, ASecondCopyEndsWithoutMakingAnything) {
  TSingleInstance first(kInstanceMarker);
  int raised = 0;
  first.OnRaiseRequest = [&] { ++raised; };
  ASSERT_EQ(first.Start(), TSingleInstance::srFirst);
  TApplication app(nullptr);
  std::vector<TFormCreator> list = FormCreationList();
  SetFormCreator(list, "TWorkDailyForm", Recorder("daily", true));
  EXPECT_EQ(RunProgram(app, list), 0);
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(DbModule, nullptr);
}

// The program's forms with no usable database folder (no settings file, or one naming a folder
// that is gone): the question is answered and the folder dialog cancelled. The program ends
// with its own warning and leaves no file but its settings: none in the folder it was started
// from (the engine's lock file), and no engine error box flashing by on the way out.
TEST_F(ProgramTest, ACancelledFirstStartLeavesNothingBehind) {
  for (const bool folderGone : {false, true}) {
    SCOPED_TRACE(folderGone ? "settings naming a folder that is gone" : "no settings file");
    ostest::ScratchDir home;
    ostest::ScratchDir start;
    if (folderGone) {
      std::filesystem::create_directories(home / "config/ovaret");
      TIniFile ini(home / "config/ovaret/ovaret.ini");
      ini.WriteString("Database", "DirName", home / "gone");
      ini.UpdateFile();
    }
    datatest::ResetEngine();
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    os::SetProgramPath(home / "ovaret");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(start.Path());
    const size_t shownBefore = screen.MessageBoxes().size();
    screen.AnswerMessageBox(IDOK);
    screen.AnswerFolder(std::nullopt);
    {
      TApplication app(nullptr);
      EXPECT_EQ(RunProgram(app, ProgramFormList()), 0);
      EXPECT_TRUE(app.Terminated());
    }
    Engine->SetActive(false);
    std::filesystem::current_path(before);
    os::SetProgramPath(std::string());
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(start.Path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{});
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path()))
      if (!entry.is_directory()) files.push_back(std::filesystem::relative(entry.path(), home.Path()));
    EXPECT_EQ(files, std::vector<std::string>{"config/ovaret/ovaret.ini"});
    // The question, then the warning that ends the program; nothing else.
    const std::vector<TShownMessageBox> shown(screen.MessageBoxes().begin() + shownBefore, screen.MessageBoxes().end());
    std::vector<std::string> captions;
    for (const TShownMessageBox& box : shown) captions.push_back(box.Caption);
    EXPECT_EQ(captions, (std::vector<std::string>{mbcs::Cp932Text("インフォメーション"), mbcs::Cp932Text("警告")}));
    if (shown.size() >= 2) {
      EXPECT_EQ(shown[1].Text, mbcs::Cp932Text("データベース格納ディレクトリが存在しません。\r\n接続可能なディレクトリを"
                                               "事前に作成してください。\r\nアプリケーションを終了します。"));
    }
    // The next start asks again.
    TIniFile ini(home / "config/ovaret/ovaret.ini");
    EXPECT_TRUE(ini.ValueExists("Database", "DirName"));
    EXPECT_EQ(ini.ReadString("Database", "DirName", "?"), "");
  }
}

}  // namespace
