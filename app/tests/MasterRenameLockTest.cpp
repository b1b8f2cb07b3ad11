// A worker rename that meets a report another process holds locked fails whole: no report is
// renamed, the worker row is not posted, and the failure box is shown. The other process is a
// real one (fork) with its own handles on the folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/MasterForm.h"
#include "app/tests/AppTestSupport.h"
#include "data/VaruruQuery.h"
#include "data/VaruruTable.h"
#include "platform/classlib/AppHooks.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"
#include "platform/text/Cp932.h"

namespace {

using ostest::Child;

constexpr char kWorker[] = "01:A";

class MasterRenameLockTest : public apptest::ModuleTest {};

TEST_F(MasterRenameLockTest, AReportLockedElsewhereStopsTheRenameWhole) {
  // The folder is prepared by a process of its own, so that this one holds no file of it
  // across the forks.
  Child prepare([&](Child&) {
    if (!module->CreateMissingTables()) _exit(2);
    Run(std::string("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES ('") + kWorker + "')");
    Run(std::string("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI) VALUES ('2026-06-01', '") + kWorker + "')");
    Run(std::string("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI) VALUES ('2026-06-02', '") + kWorker + "')");
    module.reset();
    Engine->SetActive(false);
  });
  ASSERT_EQ(prepare.Wait(), 0);

  // The other process edits the second report and holds it until told.
  Child holder([&](Child& c) {
    TVARURUTable reports(nullptr);
    reports.SetDatabaseName("Tallybok");
    reports.SetTableName("WORK_REPORT_TBL");
    reports.Open();
    reports.Last();
    reports.Edit();
    c.Send(1);
    c.Receive();
    reports.Cancel();
    reports.Close();
  });
  ASSERT_EQ(holder.Receive(), std::optional<uint32_t>(1));

  TApplication app(nullptr);
  TMasterForm* masters = nullptr;
  app.CreateForm(masters);
  ASSERT_TRUE(masters->ConfigureFor("WORK_SHIMEI_TBL"));
  masters->Show();
  TVARURUQuery* query = DbModule->sqlMw_Master;
  ASSERT_TRUE(query->Locate("NAME", Variant(std::string(kWorker)), {}));
  query->Edit();
  query->FieldByName("NAME")->SetAsString("01:Z");
  EXPECT_THROW(query->Post(), EAbort);
  const std::vector<TShownMessageBox>& boxes = screen.MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].Text, mbcs::Utf8ToCp932("WORK_REPORT_TBL更新が途中で失敗！").value());
  EXPECT_EQ(boxes[1].Caption, mbcs::Utf8ToCp932("警告").value());
  EXPECT_EQ(boxes[1].Flags, static_cast<uint32_t>(MB_OK | MB_ICONSTOP));
  EXPECT_EQ(query->State(), dsEdit);
  EXPECT_FALSE(DbModule->db_Tallybok->InTransaction());
  query->Cancel();
  masters->Hide();

  holder.Send(2);
  ASSERT_EQ(holder.Wait(), 0);
  EXPECT_EQ(Column("SELECT REPORT_ID, SHIMEI FROM WORK_REPORT_TBL ORDER BY REPORT_ID", "SHIMEI"),
            (std::vector<std::string>{kWorker, kWorker}));
  EXPECT_EQ(Column("SELECT NAME FROM WORK_SHIMEI_TBL WHERE NAME = '01:Z'", "NAME"), std::vector<std::string>{});
}

}  // namespace
