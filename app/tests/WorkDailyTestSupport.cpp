/*
 * Runs the daily form for its tests on a headless screen, with the program folder, the settings
 * and today's date all under the test's control. SetUp fixes that environment before the
 * application exists, and a start helper then writes the settings, creates the form and seeds
 * rows. Later steps reach the form in two ways: some set fields of the shared data sets and call
 * the form's handlers directly, others send mouse clicks and keys through the screen. Message
 * boxes pile up on the screen, and a running count separates those already taken from new ones.
 */
#include "app/tests/WorkDailyTestSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <ostream>

#include "app/AppPaths.h"
#include "app/Program.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBLookupEx.h"
#include "data/VaruruQuery.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/StringList.h"
#include "platform/gui/Messages.h"
#include "platform/gui/StdButtons.h"
#include "platform/os/FileSystem.h"
#include "platform/os/ProgramPath.h"
#include "platform/os/tests/TestSupport.h"
#include "platform/text/Cp932.h"

namespace dailytest {

std::string S(const char* utf8) {
  // Text that code page 932 cannot hold fails the test but does not stop it; the caller goes on
  // with an empty string.
  std::optional<std::string> cp932 = mbcs::Utf8ToCp932(utf8);
  EXPECT_TRUE(cp932.has_value()) << utf8;
  return cp932.value_or("");
}

bool operator==(const TBox& box, const TShownMessageBox& shown) {
  return box.Text == shown.Text && box.Caption == shown.Caption && box.Flags == shown.Flags;
}

void PrintTo(const TBox& box, std::ostream* os) {
  *os << "box \"" << box.Text << "\" caption \"" << box.Caption << "\" flags " << box.Flags;
}

TBox Caution(const char* utf8) { return TBox{S(utf8), S("注意"), MB_OK | MB_ICONWARNING}; }
TBox Warning(const char* utf8) { return TBox{S(utf8), S("警告"), MB_OK | MB_ICONSTOP}; }
TBox Info(const char* utf8) { return TBox{S(utf8), S("情報"), MB_OK | MB_ICONINFORMATION}; }

void DailyFormTest::SetUp() {
  apptest::ModuleTest::SetUp();
  // The joins here and in SettingsFile add no separator, so they count on Path() ending in one.
  os::SetProgramPath(programDir.Path() + "ovaret");
  ::setenv("XDG_CONFIG_HOME", (programDir.Path() + "config").c_str(), 1);
  // A fixed today lets tests expect an exact date in a fresh entry.
  SetToday(EncodeDate(2026, 6, 15));
  app = std::make_unique<TApplication>(nullptr);
  app->SetTitle("Ovaret");
}

void DailyFormTest::TearDown() {
  // Forms and application go while the program path, the configuration folder and the fixed date
  // still hold; the base fixture is torn down last.
  ForgetProgramForms();
  app.reset();
  form = nullptr;
  os::SetProgramPath(std::string());
  ::unsetenv("XDG_CONFIG_HOME");
  SetToday(std::nullopt);
  apptest::ModuleTest::TearDown();
}

std::string DailyFormTest::SettingsFile() const { return programDir.Path() + "config/ovaret/ovaret.ini"; }

void DailyFormTest::WriteSettings(const std::string& dirName) {
  apppaths::ConfigDir();
  TIniFile ini(SettingsFile());
  ini.WriteString("Database", "DirName", dirName);
  ini.UpdateFile();
}

// No file and no DirName key both give nullopt, while a key stored empty gives an empty string.
std::optional<std::string> DailyFormTest::SettingsDirName() const {
  if (!os::FileExists(SettingsFile())) return std::nullopt;
  TIniFile ini(SettingsFile());
  if (!ini.ValueExists("Database", "DirName")) return std::nullopt;
  return ini.ReadString("Database", "DirName", "");
}

void DailyFormTest::CreateForms() { app->CreateForm(form); }

void DailyFormTest::StartOnPreparedFolder() {
  // The folder must be in the settings before the form is created.
  WriteSettings(dir.Path());
  CreateForms();
  ASSERT_FALSE(app->Terminated());
  Run(std::string("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES (") + QuotedSQLText(kWorkerA) + ")");
  Run(std::string("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES (") + QuotedSQLText(kWorkerB) + ")");
  // The apostrophe in this name would end the SQL literal early if it were not quoted.
  Run(std::string("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES (") + QuotedSQLText(kWorkerQuote) + ")");
  for (int job = 1; job <= 3; ++job)
    Run("INSERT INTO WORK_PRODUCT_TBL (PRODUCT_NAME, CUSTOMER_ID, MACHINE_ID) VALUES ('JOB" + std::to_string(job) +
        "', 1, 1)");
  form->Show();
  // Drops the boxes of the start, so that a test's first TakeBoxes holds only its own.
  TakeBoxes();
}

void DailyFormTest::PrepareFolderApart() {
  WriteSettings(dir.Path());
  ostest::Child prepare([&](ostest::Child&) {
    // Exit code 2 reaches the parent through Wait() and fails the assertion there.
    if (!module->CreateMissingTables()) _exit(2);
    for (const char* w : {kWorkerA, kWorkerB})
      Run(std::string("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES (") + QuotedSQLText(w) + ")");
    Run("INSERT INTO WORK_PRODUCT_TBL (PRODUCT_NAME, CUSTOMER_ID, MACHINE_ID) VALUES ('JOB1', 1, 1)");
    // Only the child's copy of the module is released; the parent keeps its own.
    module.reset();
    Engine->SetActive(false);
  });
  ASSERT_EQ(prepare.Wait(), 0);
}

void DailyFormTest::ChooseWorker(const std::string& name) {
  TVARURUQuery* report = DbModule->sqlDw_Report;
  if (report->State() == dsBrowse) report->Edit();
  report->FieldByName("SHIMEI")->SetAsString(name);
  // Setting the field from code does not go through the control, so its change handler is called
  // by hand.
  form->dbLookEx_ShimeiChange(form->dbLookEx_Shimei);
}

void DailyFormTest::SetDate(int year, int month, int day) {
  TVARURUQuery* report = DbModule->sqlDw_Report;
  if (report->State() == dsBrowse) report->Edit();
  report->FieldByName("REPORT_DATE")->SetAsDateTime(EncodeDate(year, month, day));
}

void DailyFormTest::SetState(std::optional<int> stateId) {
  TVARURUQuery* report = DbModule->sqlDw_Report;
  if (report->State() == dsBrowse) report->Edit();
  if (stateId) {
    report->FieldByName("STATE_ID")->SetAsInteger(*stateId);
  } else {
    report->FieldByName("STATE_ID")->Clear();
  }
}

void DailyFormTest::AddLine(int classId, int minutes) {
  TVARURUQuery* work = DbModule->sqlDw_Work;
  if (work->State() != dsInsert) work->Append();
  work->FieldByName("CLASS_ID")->SetAsInteger(classId);
  // Only the handler's effects matter here; the value it leaves is dropped, unlike in TickLine.
  UpdateData([this](auto&&... a) { form->dbGrdEx_WorkColumns3UpdateData(a...); }, Variant(classId));
  work->FieldByName("WORK_TIME")->SetAsInteger(minutes);
  work->Post();
}

void DailyFormTest::TickLine() {
  TVARURUQuery* work = DbModule->sqlDw_Work;
  if (work->State() == dsBrowse) work->Edit();
  work->FieldByName("CONC_LIVE")->SetValue(
      UpdateData([this](auto&&... a) { form->dbGrdEx_WorkColumns5UpdateData(a...); }, Variant(true)));
  form->dbGrdEx_ConcreteEnter(form->dbGrdEx_Concrete);
}

void DailyFormTest::AddSplit(int productId, int minutes) {
  TVARURUQuery* concrete = DbModule->sqlDw_Concrete;
  if (concrete->State() != dsInsert) concrete->Append();
  concrete->FieldByName("PRODUCT_ID")->SetAsInteger(productId);
  UpdateData([this](auto&&... a) { form->dbGrdEx_ConcreteColumns3UpdateData(a...); }, Variant(productId));
  concrete->FieldByName("CONCRETE_TIME")->SetAsInteger(minutes);
  concrete->Post();
}

void DailyFormTest::StoreReport(const std::string& worker, int year, int month, int day, int minutes) {
  // The date comes first because choosing the worker already stores the report, under the date it
  // then has.
  SetDate(year, month, day);
  ChooseWorker(worker);
  AddLine(kClassOther, minutes);
  Confirm();
  // Next refuses to leave an unconfirmed report, so a failed confirmation is caught here.
  ASSERT_FALSE(NeedsConfirmation());
  form->btn_NextClick(form->btn_Next);
}

void DailyFormTest::ClickCell(TDBGridEx* grid, const std::string& field, int32_t row, bool onButton) {
  int32_t col = -1;
  for (int i = 0; i < grid->Columns()->Count(); ++i) {
    // Grid columns also count the indicator: with an offset of 1, the field at index 2 is grid
    // column 3.
    if (grid->Columns()->Items(i)->FieldName() == field) col = i + grid->IndicatorOffset();
  }
  ASSERT_GE(col, 0) << field;
  const TRect r = grid->CellRect(col, grid->TitleOffset() + row);
  // In a cell from 100 to 180, the button is clicked at 176 and the middle at 140.
  const int32_t x = onButton ? r.Right - 4 : (r.Left + r.Right) / 2;
  screen.AdvanceClock(1000);  // a click of its own, never the second of a double click
  screen.Click(screen.ScreenPoint(grid->Handle(), TPoint{x, (r.Top + r.Bottom) / 2}));
}

void DailyFormTest::OpenCell(TDBGridEx* grid, const std::string& field, int32_t row) {
  ClickCell(grid, field, row);
  ClickCell(grid, field, row);
  ASSERT_TRUE(grid->InplaceEditor() && grid->InplaceEditor()->Visible()) << field;
  ASSERT_EQ(grid->SelectedField()->FieldName(), field);
}

void DailyFormTest::SelectEditorText() {
  screen.PressKey(VK_HOME);
  screen.PressKey(VK_END, {ssShift});
}

void DailyFormTest::ClickButton(TWinControl* button) { screen.Click(screen.ScreenPoint(button->Handle(), TPoint{4, 4})); }

void DailyFormTest::TypeMinutes(int32_t row, const char* minutes) {
  // The typed digits replace the old minutes: "600" over 300 stores 600.
  ClickCell(form->dbGrdEx_Work, "WORK_TIME", row);
  screen.TypeText(minutes);
  screen.TypeKey(VK_RETURN);
}

std::vector<TShownMessageBox> DailyFormTest::TakeBoxes() {
  const std::vector<TShownMessageBox>& all = screen.MessageBoxes();
  // With three boxes shown and two taken, only the third is returned. Each call uses up what it
  // returns, so a second call in a row gives none.
  std::vector<TShownMessageBox> taken(all.begin() + static_cast<std::ptrdiff_t>(boxesTaken), all.end());
  boxesTaken = all.size();
  return taken;
}

bool DailyFormTest::NeedsConfirmation() const { return form->btn_TimeCheck->Visible(); }

std::string DailyFormTest::Caption(TControl* control) const { return control->Caption(); }

}  // namespace dailytest
