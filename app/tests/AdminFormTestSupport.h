// Helpers of the admin menu's and the registration form's tests: the program's forms made as
// the start-up makes them over a scratch database folder, for a given login name and given
// registered admins, with stand-ins for the forms the admin menu opens but these tests do not
// cover (master editor, aggregation, charges, job list).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/AdminForm.h"
#include "app/BackupForm.h"
#include "app/OptimizeForm.h"
#include "app/RegistForm.h"
#include "app/tests/WorkDailyTestSupport.h"
#include "platform/gui/Forms.h"

namespace admintest {

// Overwrites the first 64 bytes of the file (a table file's header) with junk, as damage would.
void OverwriteHeader(const std::string& path);

// A form standing in for one the admin menu opens: it keeps what the menu set on it, has the
// components the menu looks up by name, and ends a modal run as soon as it shows.
class TStandInForm : public TForm, public IMasterTableSetup, public IQueryModeSetup {
 public:
  explicit TStandInForm(TComponent* owner);
  void SetMasterTable(const std::string& tableName) override { Table = tableName; }
  void SetMasterKeyField(const std::string& keyFieldName) override { KeyField = keyFieldName; }
  void SetQueryMode(const std::string& mode) override { Mode = mode; }

  std::string Table;     // what SetMasterTable got
  std::string KeyField;  // what SetMasterKeyField got
  std::string Mode;      // what SetQueryMode got
  int ModalRuns = 0;     // ShowModal runs so far
};

class AdminFormTest : public dailytest::DailyFormTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the data module and the program's forms over a folder whose tables exist, with
  // the admins (NAME, PASS) registered besides the seed row, for the login name.
  void StartProgram(const std::string& login, const std::vector<std::pair<std::string, std::string>>& admins = {});
  // The guarded buttons' Enabled, in the order of SetAdminButtonsEnabled, and the others'.
  std::vector<bool> GuardedEnabled() const;
  std::vector<bool> OthersEnabled() const;
  // NAME, PASS of every row of WORK_ADMIN_TBL in key order.
  std::vector<std::string> AdminRows();

  TAdminForm* admin = nullptr;
  TRegistForm* regist = nullptr;
  TOptimizeForm* optimize = nullptr;
  TBackupForm* backup = nullptr;
  TStandInForm* master = nullptr;
  TStandInForm* query = nullptr;
  TStandInForm* charge = nullptr;
  TStandInForm* jobs = nullptr;
};

}  // namespace admintest
