#include "app/tests/AdminFormTestSupport.h"

#include <fstream>

#include "app/BackupForm.h"
#include "app/OptimizeForm.h"
#include "app/Program.h"
#include "app/WorkDailyForm.h"
#include "data/VaruruQuery.h"
#include "platform/classlib/StringList.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"
#include "platform/os/System.h"

namespace admintest {

void OverwriteHeader(const std::string& path) {
  // Opening for both reading and writing keeps the existing bytes, so a longer file keeps its
  // length and everything past byte 64; a missing file is not created.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::string junk(64, '\x5A');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

TStandInForm::TStandInForm(TComponent* owner) : TForm(owner) {
  auto* name = new TLabel(this);
  name->SetName("lbl_Name");
  name->SetParent(this);
  auto* live = new TCheckBox(this);
  live->SetName("dbChk_Live");
  live->SetParent(this);
  // Both buttons start hidden, so a test that finds one visible knows it was shown after
  // construction.
  for (const char* button : {"btn_Delete", "btn_Charge"}) {
    auto* made = new TButton(this);
    made->SetName(button);
    made->SetVisible(false);
    made->SetParent(this);
  }
  // A plain Show leaves ModalRuns alone; in a modal run the result set here ends the loop, which
  // would otherwise wait for a user.
  OnShow = [this](TObject*) {
    if (FormState().Contains(fsModal)) {
      ++ModalRuns;
      SetModalResult(mrOk);
    }
  };
}

void AdminFormTest::SetUp() { dailytest::DailyFormTest::SetUp(); }

void AdminFormTest::TearDown() {
  // Clears the login StartProgram set, so it does not carry over into the next test.
  os::SetUserName(std::nullopt);
  dailytest::DailyFormTest::TearDown();
}

void AdminFormTest::StartProgram(const std::string& login,
                                 const std::vector<std::pair<std::string, std::string>>& admins) {
  ASSERT_TRUE(module->CreateMissingTables());
  for (const auto& [name, pass] : admins)
    Run("INSERT INTO WORK_ADMIN_TBL (NAME, CONST_TIME, PASS) VALUES (" + QuotedSQLText(name) + ", 480, " +
        QuotedSQLText(pass) + ")");
  // The rows must be written before this, because Run works through the module that goes away
  // here.
  module.reset();
  os::SetUserName(login);
  WriteSettings(dir.Path());
  std::vector<TFormCreator> list = FormCreationList();
  ASSERT_TRUE(AddWorkDailyFormCreator(list));
  ASSERT_TRUE(AddAdminFormCreator(list));
  ASSERT_TRUE(AddOptimizeFormCreator(list));
  ASSERT_TRUE(AddBackupFormCreator(list));
  ASSERT_TRUE(AddRegistFormCreator(list));
  auto standIn = [&list](const char* className, TStandInForm*& ref) {
    // The inner lambda outlives this call, yet its captured ref stays valid because it refers to
    // the fixture's member, not to the parameter.
    SetFormCreator(list, className, [&ref](TApplication& a) -> TCustomForm* {
      a.CreateForm(ref);
      return ref;
    });
  };
  standIn("TMasterForm", master);
  standIn("TQueryForm", query);
  standIn("TChargeForm", charge);
  standIn("TProductForm", jobs);
  CreateProgramForms(*app, list);
  form = WorkDailyForm;
  admin = AdminForm;
  regist = RegistForm;
  optimize = OptimizeForm;
  backup = BackupForm;
  // A failed ASSERT leaves just this function, so the calling test goes on unless it checks for
  // fatal failures itself.
  ASSERT_NE(form, nullptr);
  ASSERT_NE(admin, nullptr);
  ASSERT_NE(regist, nullptr);
  ASSERT_FALSE(app->Terminated());
  // Discards boxes shown during start-up, so a test's first TakeBoxes holds its own.
  TakeBoxes();
}

std::vector<bool> AdminFormTest::GuardedEnabled() const {
  std::vector<bool> enabled;
  for (TButton* b : {admin->btn_TblShimei, admin->btn_TblClass, admin->btn_TblCustomer, admin->btn_TblMachine,
                     admin->btn_ConstTime, admin->btn_Optimize, admin->btn_Backup, admin->btn_IdCheck,
                     admin->btn_Product, admin->btn_Charge})
    enabled.push_back(b->Enabled());
  return enabled;
}

std::vector<bool> AdminFormTest::OthersEnabled() const {
  std::vector<bool> enabled;
  for (TButton* b : {admin->btn_Daily, admin->btn_Exit, admin->btn_About, admin->btn_SqlPerfm, admin->btn_SqlTotal,
                     admin->btn_SqlGroup, admin->btn_AdminSet})
    enabled.push_back(b->Enabled());
  return enabled;
}

std::vector<std::string> AdminFormTest::AdminRows() {
  TVARURUQuery q(nullptr);
  q.SetDatabaseName("Tallybok");
  q.SQL()->SetText("SELECT ADMIN_ID, NAME, PASS FROM WORK_ADMIN_TBL ORDER BY ADMIN_ID");
  q.Open();
  std::vector<std::string> rows;
  for (q.First(); !q.Eof(); q.Next())
    rows.push_back(q.FieldByName("NAME")->AsString() + "," + q.FieldByName("PASS")->AsString());
  return rows;
}

}  // namespace admintest
