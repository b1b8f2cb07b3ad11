// The job, charge, master, aggregation, admin menu, registration, optimisation and backup forms
// on the Qt screen: each is painted with its data (the job form with its totals and grids, the
// aggregation form with a class total) and its texts leave ink. The job form and the aggregation
// form are written as "ProductFormQt.png" and "QueryFormQt.png", the other four under their
// form names, beside the main form's screenshot in build/screenshots for a person to look at. Offscreen unless the caller chose a
// platform (a display under xvfb-run, say).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/AdminForm.h"
#include "app/BackupForm.h"
#include "app/ChargeForm.h"
#include "app/MasterForm.h"
#include "app/Module.h"
#include "app/OptimizeForm.h"
#include "app/ProductForm.h"
#include "app/QueryForm.h"
#include "app/RegistForm.h"
#include "app/tests/LabelFit.h"
#include "controls/DBGridEx.h"
#include "controls/DBLookupEx.h"
#include "controls/tests/qt/ControlsQtSupport.h"
#include "data/VaruruQuery.h"
#include "data/tests/DataTestSupport.h"
#include "platform/classlib/DateTime.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"
#include "platform/os/FileSystem.h"
#include "platform/os/tests/TestSupport.h"
#include "platform/text/Cp932.h"

namespace {

// A picture of a form, beside the main form's screenshot.
void SaveShot(const TBitmap& shot, const std::string& fileName) {
  const std::string folder = OVARET_SCREENSHOT_DIR;
  os::CreateDirectory(folder);
  WritePng(shot, folder + "/" + fileName);
}

class FormsQtTest : public ControlsQtFixture {
 protected:
  void SetUp() override {
    ControlsQtFixture::SetUp();
    datatest::ResetEngine();
    module = std::make_unique<TDbModule>(nullptr);
    DbModule = module.get();
    module->SetDatabaseDir(dir.Path());
    ASSERT_TRUE(module->CreateMissingTables());
    for (const char* sql : {
             "INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES ('01:A')",
             "INSERT INTO WORK_PRODUCT_TBL (PRODUCT_NAME, CUSTOMER_ID, MACHINE_ID, PRODUCT_PRICE, SHIP_DATE) VALUES "
             "('JOB1', 1, 1, 10000, '2026-06-30')",
             "INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI, STATE_ID, OVER_TIME) VALUES ('2026-06-01', '01:A', 2, 30)",
             "INSERT INTO WORK_WORK_TBL (REPORT_ID, CLASS_ID, WORK_TIME, CONC_LIVE) VALUES (1, 2, 150, True)",
             "INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (1, 1, 150)",
         })
      Run(sql);
    Run(std::string("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI) VALUES ('2026-06-01', ") +
        QuotedSQLText("99:\x8B@\x8A" "B\x89\xD2\x93\xAD\x8E\x9E\x8A\xD4") + ")");
    Run("INSERT INTO WORK_WORK_TBL (REPORT_ID, CLASS_ID, WORK_TIME, CONC_LIVE) VALUES (2, 3, 40, True)");
    Run("INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (2, 1, 40)");
    SetToday(EncodeDate(2026, 6, 15));
  }
  void TearDown() override {
    SetToday(std::nullopt);
    ControlsQtFixture::TearDown();
    module.reset();
    Engine->SetActive(false);
  }
  void Run(const std::string& sql) {
    TVARURUQuery q(nullptr);
    q.SetDatabaseName("Tallybok");
    q.SQL()->SetText(sql);
    q.ExecSQL();
  }
  // The label's caption leaves ink where the label stands on the form's picture.
  void ExpectInk(const TBitmap& shot, TCustomForm& form, TControl& control, const std::string& what) {
    const TPoint at = form.ScreenToClient(control.ClientToScreen({0, 0}));
    const TPoint origin = form.ScreenToClient(form.ClientToScreen({0, 0}));
    EXPECT_GT(Ink(shot, Rect(at.X - origin.X, at.Y - origin.Y, at.X - origin.X + control.Width(),
                             at.Y - origin.Y + control.Height())),
              0)
        << what;
  }

  ostest::ScratchDir dir;
  std::unique_ptr<TDbModule> module;
};

TEST_F(FormsQtTest, TheJobFormWithItsTotalsAndGrids) {
  app->CreateForm(ProductForm);
  ProductForm->btn_Delete->SetVisible(true);
  ProductForm->btn_Charge->SetVisible(true);
  ProductForm->Show();
  ProductForm->btn_WorkerClick(ProductForm->btn_Worker);
  Settle();
  ASSERT_TRUE(errors.empty()) << errors[0];
  ASSERT_EQ(ProductForm->stxt_WorkTime->Caption(), "02:30");
  const auto shot = Snapshot(*ProductForm);
  SaveShot(*shot, "ProductFormQt.png");
  // (The loss is drawn in red, which the dark-ink reading does not count.)
  for (TControl* c : std::vector<TControl*>{ProductForm->stxt_WorkTime, ProductForm->stxt_RealPrice,
                                            ProductForm->dbLookEx_CustomerID, ProductForm->btn_PastNow,
                                            ProductForm->dbGrdEx_Extract1, ProductForm->dbGrdEx_Extract2})
    ExpectInk(*shot, *ProductForm, *c, c->Name());
}

TEST_F(FormsQtTest, TheAggregationFormWithAResult) {
  app->CreateForm(QueryForm);
  QueryForm->SetQueryMode("Total");
  QueryForm->Show();
  QueryForm->btn_ExecuteClick(QueryForm->btn_Execute);
  Settle();
  ASSERT_TRUE(errors.empty()) << errors[0];
  ASSERT_EQ(DbModule->sqlQt_Extract->RecordCount(), 1);
  const auto shot = Snapshot(*QueryForm);
  SaveShot(*shot, "QueryFormQt.png");
  ExpectInk(*shot, *QueryForm, *QueryForm->dbGrdEx_Extract, "grid");
  ExpectInk(*shot, *QueryForm, *QueryForm->btn_Execute, "button");
}

TEST_F(FormsQtTest, TheChargeAndMasterDialogs) {
  app->CreateForm(ChargeForm);
  ChargeForm->Show();
  Settle();
  auto shot = Snapshot(*ChargeForm);
  ExpectInk(*shot, *ChargeForm, *ChargeForm->lbl_Comment1, "charge comment");
  ExpectInk(*shot, *ChargeForm, *ChargeForm->btn_Delete, "charge delete");
  ChargeForm->Hide();
  app->CreateForm(MasterForm);
  ASSERT_TRUE(MasterForm->ConfigureFor("WORK_CLASS_TBL"));
  MasterForm->Show();
  Settle();
  shot = Snapshot(*MasterForm);
  ExpectInk(*shot, *MasterForm, *MasterForm->lbl_Name, "master label");
  ExpectInk(*shot, *MasterForm, *MasterForm->dbGrdEx_Master, "master grid");
  ASSERT_TRUE(errors.empty()) << errors[0];
}

TEST_F(FormsQtTest, TheAdminMenuRegistrationOptimisationAndBackupForms) {
  // Each form is shown alone, painted, and hidden again before the next.
  const auto paint = [&](TCustomForm& form, const std::vector<TControl*>& controls) {
    form.Show();
    Settle();
    const auto shot = Snapshot(form);
    SaveShot(*shot, form.Name() + "Qt.png");
    for (TControl* c : controls) ExpectInk(*shot, form, *c, form.Name() + "." + c->Name());
    form.Hide();
  };
  app->CreateForm(AdminForm);
  paint(*AdminForm, {AdminForm->grp_Master, AdminForm->btn_TblShimei, AdminForm->btn_Daily, AdminForm->btn_SqlTotal,
                     AdminForm->btn_Optimize, AdminForm->btn_Backup});
  // The integrity check's step texts, in the real font, are not cut off.
  for (const char* step : {"WORK_REPORT_TBLチェック中", "WORK_WORK_TBLチェック中", "WORK_CONCRETE_TBLチェック中"}) {
    AdminForm->lbl_State->SetCaption(mbcs::Cp932Text(step));
    EXPECT_EQ(apptest::LabelCutOff(*AdminForm->lbl_State), "") << step;
  }
  app->CreateForm(RegistForm);
  RegistForm->SetRegistMode(true);
  paint(*RegistForm, {RegistForm->lbl_UserName, RegistForm->lbl_Password, RegistForm->btn_Regist,
                      RegistForm->btn_Cancel, RegistForm->lbl_Note1});
  app->CreateForm(OptimizeForm);
  paint(*OptimizeForm, {OptimizeForm->btn_Optimize, OptimizeForm->lbl_bTitle, OptimizeForm->lbl_aTitle});
  app->CreateForm(BackupForm);
  paint(*BackupForm, {BackupForm->rgp_Target, BackupForm->btn_Backup, BackupForm->lbl_Title});
  ASSERT_TRUE(errors.empty()) << errors[0];
}

}  // namespace

int main(int argc, char** argv) { return RunControlsQtTests(argc, argv); }
