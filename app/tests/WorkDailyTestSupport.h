// Helpers of the main daily form's tests: the program's start on the headless screen over a
// scratch program folder and database folder, and the user's steps (choose a worker, enter a
// line, tick it, enter a split, confirm) driven through the form's handlers and the data sets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Module.h"
#include "app/tests/AppTestSupport.h"
#include "app/WorkDailyForm.h"
#include "controls/DBGridEx.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/Forms.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/os/tests/TestSupport.h"

namespace dailytest {

// A text of the program in code page 932, written here in UTF-8 so that the expectations do
// not share the program's own byte strings.
std::string S(const char* utf8);

// A box as the test expects it.
struct TBox {
  std::string Text;
  std::string Caption;
  uint32_t Flags = 0;
};
bool operator==(const TBox& box, const TShownMessageBox& shown);
void PrintTo(const TBox& box, std::ostream* os);
// Boxes with OK by their weight: caution, warning (stop icon) and information.
TBox Caution(const char* utf8);
TBox Warning(const char* utf8);
TBox Info(const char* utf8);

// A column's update event for a value, as the grid raises it when it writes the cell; answers
// the value the handler leaves.
template <typename Handler>
Variant UpdateData(Handler handler, Variant value) {
  std::string text;
  bool useText = false;
  bool handled = false;
  handler(nullptr, text, value, useText, handled);
  return value;
}

// Workers seeded by the fixture besides the machine pseudo-worker.
inline constexpr char kWorkerA[] = "01:A";
inline constexpr char kWorkerB[] = "02:B";
inline constexpr char kWorkerQuote[] = "03:O'Neil";
// Classes of the schema's seed rows.
inline constexpr int kClassOther = 2;    // 99:その他
inline constexpr int kClassMachine = 3;  // 01:機械A, a machine class

// The data module on its scratch database folder (dir) comes from the module's fixture; the
// main form is made over it as the start-up makes it.
class DailyFormTest : public apptest::ModuleTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The program's settings file (beside the program) with DirName set to the folder.
  void WriteSettings(const std::string& dirName);
  std::optional<std::string> SettingsDirName() const;
  std::string SettingsFile() const;
  // Makes the main form (its creation runs) as the start-up does.
  void CreateForms();
  // CreateForms over a database folder named in the settings file, with the tables made,
  // workers and jobs seeded, and the form shown in new-entry mode.
  void StartOnPreparedFolder();
  // The settings file and a database folder with the tables, workers A and B and one job, made
  // by a process of its own, so that this one never holds a file of it across later forks.
  void PrepareFolderApart();

  // --- The user's steps ---
  void ChooseWorker(const std::string& name);
  void SetDate(int year, int month, int day);
  void SetState(std::optional<int> stateId);
  // A new work line of the class with the minutes, posted.
  void AddLine(int classId, int minutes);
  // Ticks CONC_LIVE of the current line and enters the split grid.
  void TickLine();
  // A split of the current line, posted.
  void AddSplit(int productId, int minutes);
  void Confirm() { form->btn_TimeCheckClick(form->btn_TimeCheck); }
  // A confirmed report of the worker on the date with one line.
  void StoreReport(const std::string& worker, int year, int month, int day, int minutes);

  // --- The user's mouse and keys on the headless screen ---
  // A click in the middle of the cell of a field's column in a row (from 0) of a grid, or on
  // the cell's edit button at its right end.
  void ClickCell(TDBGridEx* grid, const std::string& field, int32_t row = 0, bool onButton = false);
  // A cell clicked until its editor is open in it (the first click makes it current).
  void OpenCell(TDBGridEx* grid, const std::string& field, int32_t row = 0);
  // The whole text of the open editor selected, as the user selects it with the keys.
  void SelectEditorText();
  void ClickButton(TWinControl* button);
  // Minutes typed into a line's cell, as the user enters them.
  void TypeMinutes(int32_t row, const char* minutes);

  // The boxes shown since the last call.
  std::vector<TShownMessageBox> TakeBoxes();
  bool NeedsConfirmation() const;
  std::string Caption(TControl* control) const;

  THeadlessScreen screen;
  ostest::ScratchDir programDir;
  std::unique_ptr<TApplication> app;
  TWorkDailyForm* form = nullptr;
  size_t boxesTaken = 0;
};

}  // namespace dailytest
