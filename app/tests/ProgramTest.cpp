// The start-up: the data module first, then the forms in their order; a second copy ends
// without making anything; the other forms reached by class name.
#include "app/Program.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/Module.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/SingleInstance.h"
#include "platform/os/tests/TestSupport.h"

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

}  // namespace
