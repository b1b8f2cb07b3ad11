#include "app/BackupForm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>

#include "app/OptimizeForm.h"
#include "app/tests/AdminFormTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

namespace {

using admintest::AdminFormTest;
using dailytest::Info;
using dailytest::S;
using dailytest::Warning;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The 22 files a whole backup holds.
std::vector<std::string> BackupNames() {
  std::vector<std::string> names;
  for (const char* table : kMaintainedTables) {
    names.push_back(std::string(table) + ".dat");
    names.push_back(std::string(table) + ".idx");
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A folder that cannot carry the new names to the device (a failing disk) makes no backup: the
// previous files are put back byte for byte, or stay absent, and no temporary file stays.
TEST(CopyFileReplacingTest, AFolderThatCannotBeSyncedKeepsThePreviousFiles) {
  ostest::ScratchDir from;
  ostest::ScratchDir into;
  Write(from / "t.dat", "new data");
  Write(from / "t.idx", "new index");
  struct Refusal {
    std::string folder;
    int asked = 0;
    static uint32_t Hook(void* context, std::string_view path, bool closing) {
      auto* r = static_cast<Refusal*>(context);
      if (closing || path != r->folder) return 0;
      ++r->asked;
      return os::ERROR_WRITE_FAULT;
    }
  };
  for (const bool previous : {true, false}) {
    SCOPED_TRACE(previous ? "an older backup" : "no older backup");
    for (const std::string& name : Names(into.Path())) os::DeleteFile(into / name);
    if (previous) {
      Write(into / "t.dat", "older data");
      Write(into / "t.idx", "older index");
    }
    const std::vector<std::string> before = Names(into.Path());
    Refusal refusal{into.Path()};
    os::SetFlushFaultHook(Refusal::Hook, &refusal);
    const bool copied = CopyFilesReplacing({{from / "t.dat", into / "t.dat"}, {from / "t.idx", into / "t.idx"}});
    const uint32_t error = os::LastError();
    os::SetFlushFaultHook(nullptr, nullptr);
    EXPECT_FALSE(copied);
    EXPECT_EQ(error, os::ERROR_WRITE_FAULT);
    EXPECT_GE(refusal.asked, 1);
    EXPECT_EQ(Names(into.Path()), before) << "no temporary left";
    if (previous) {
      EXPECT_EQ(Contents(into / "t.dat"), "older data");
      EXPECT_EQ(Contents(into / "t.idx"), "older index");
    }
  }
  ASSERT_TRUE(CopyFilesReplacing({{from / "t.dat", into / "t.dat"}, {from / "t.idx", into / "t.idx"}}));
  EXPECT_EQ(Contents(into / "t.dat"), "new data");
  EXPECT_EQ(Contents(into / "t.idx"), "new index");
}

class BackupFormTest : public AdminFormTest {
 protected:
  std::string State(int row) { return backup->RowLabel("lbl_State_", row)->Caption(); }
  // Shows the form and runs it with the folder answered (nullopt: the dialog is cancelled);
  // answers the fake clock's milliseconds that passed.
  uint64_t RunBackup(std::optional<std::string> folder) {
    backup->FormShow(backup);
    screen.AnswerFolder(std::move(folder));
    const uint64_t start = screen.Milliseconds();
    backup->btn_BackupClick(backup->btn_Backup);
    return screen.Milliseconds() - start;
  }

  // The worker's days of May 2026 (day, minutes) entered and confirmed in the daily form, then
  // its admin button: the admin menu shows while the daily form's lists and tables stay open.
  void ConfirmDaysAndOpenAdmin(const std::vector<std::pair<int, int>>& days) {
    Run(std::string("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES (") + QuotedSQLText(dailytest::kWorkerA) + ")");
    form->Show();
    screen.Process();
    TakeBoxes();
    for (const auto& [day, minutes] : days) StoreReport(dailytest::kWorkerA, 2026, 5, day, minutes);
    ASSERT_TRUE(TakeBoxes().empty());
    screen.Process();
    form->btn_AdminClick(form->btn_Admin);
    screen.Process();
    ASSERT_TRUE(TakeBoxes().empty());
    ASSERT_TRUE(admin->Visible());
  }
  // The admin button click opens the form f after the admin confirmation; f runs (its button
  // clicked) as soon as it shows. The boxes shown: the confirmation, then f's own.
  std::vector<TShownMessageBox> RunFromAdmin(TForm* f, const std::function<void()>& run,
                                             void (TAdminForm::*click)(TObject*), TButton* button) {
    f->OnShow = [f, run](TObject*) {
      run();
      f->SetModalResult(mrOk);
    };
    screen.AnswerMessageBox(IDOK);
    (admin->*click)(button);
    return TakeBoxes();
  }
  std::vector<TShownMessageBox> BackupFromAdmin() {
    screen.AnswerFolder(target.Path());
    return RunFromAdmin(
        backup,
        [this] {
          backup->FormShow(backup);
          backup->btn_BackupClick(backup->btn_Backup);
        },
        &TAdminForm::btn_BackupClick, admin->btn_Backup);
  }

  ostest::ScratchDir target;
};

TEST(CopyFileReplacingTest, ReplacesWholeOrLeavesTheOldFileAsItWas) {
  ostest::ScratchDir dir;
  Write(dir / "new", std::string(5000, 'n'));
  Write(dir / "old", "previous backup");
  ASSERT_TRUE(CopyFileReplacing(dir / "new", dir / "OLD"));  // the name matches in any case
  EXPECT_EQ(Contents(dir / "old"), std::string(5000, 'n'));
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"new", "old"}));
  ASSERT_TRUE(CopyFileReplacing(dir / "new", dir / "fresh"));
  EXPECT_EQ(Contents(dir / "fresh"), std::string(5000, 'n'));

  struct Case {
    const char* why;
    std::function<void()> prepare;
    uint32_t error;
  } cases[] = {
      {"the source is missing", [] {}, os::ERROR_FILE_NOT_FOUND},
      {"the old file is read-only", [&] { ASSERT_TRUE(os::SetReadOnly(dir / "kept", true)); }, os::ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Write(dir / "kept", "previous backup");
    c.prepare();
    EXPECT_FALSE(CopyFileReplacing(dir / "missing", dir / "kept"));
    EXPECT_EQ(os::LastError(), c.error);
    EXPECT_EQ(Contents(dir / "kept"), "previous backup");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"fresh", "kept", "new", "old"})) << "no temporary left";
    os::SetReadOnly(dir / "kept", false);
  }
}

TEST_F(BackupFormTest, TheFormShowsItsChoiceAndRows) {
  StartProgram("taro");
  EXPECT_EQ(backup->Caption(), S("Ovaret：データのバックアップ"));
  EXPECT_EQ(backup->rgp_Target->Caption(), S("バックアップ先選択"));
  ASSERT_EQ(backup->rgp_Target->Items().Count(), 2);
  EXPECT_EQ(backup->rgp_Target->Items()[0], S("ネットワーク"));
  EXPECT_EQ(backup->rgp_Target->Items()[1], S("ローカルマシン"));
  EXPECT_EQ(backup->rgp_Target->ItemIndex(), 0);
  EXPECT_EQ(backup->btn_Backup->Caption(), S("バックアップの実行"));
  EXPECT_EQ(backup->lbl_Title->Caption(), S("バックアップ先："));
  for (int row = 0; row < TBackupForm::kRowCount; ++row)
    EXPECT_EQ(backup->RowLabel("lbl_Table_", row)->Caption(), kMaintainedTables[row]);
}

TEST_F(BackupFormTest, ABackupCopiesTheTwentyTwoFilesAndOverwritesAnOlderOne) {
  StartProgram("taro");
  // An older backup lies there, one name spelled in another case.
  Write(target / "work_report_tbl.DAT", "older");
  Write(target / "WORK_ADMIN_TBL.idx", "older");
  std::string folder = target.Path();
  folder.pop_back();  // the dialog answers without the trailing delimiter
  const uint64_t passed = RunBackup(folder);
  EXPECT_GE(passed, 22u * kStepPause) << "two visible steps per table";
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Info("正常に処理が終了しました。"), boxes[0]);
  ASSERT_FALSE(screen.Dialogs().empty());
  EXPECT_EQ(screen.Dialogs().back().Caption, S("バックアップ先ディレクトリを選択してください"));
  EXPECT_EQ(screen.Dialogs().back().Prompt, ShellRootFolder(kShellNetworkRoot));
  EXPECT_EQ(backup->lbl_Dir->Caption(), target.Path());
  std::vector<std::string> expected = BackupNames();
  expected[std::find(expected.begin(), expected.end(), "WORK_REPORT_TBL.dat") - expected.begin()] = "work_report_tbl.DAT";
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(target.Path()), expected) << "only the data and index files, nothing left over";
  for (const char* table : kMaintainedTables) {
    for (const char* extension : {".dat", ".idx"}) {
      const std::string name = std::string(table) + extension;
      EXPECT_EQ(Contents(*os::ActualPath(target / name)), Contents(dir / name)) << name;
    }
  }
  for (int row = 0; row < TBackupForm::kRowCount; ++row) EXPECT_EQ(State(row), S("→　バックアップ成功"));
  EXPECT_FALSE(backup->btn_Backup->Enabled());
  // The local machine starts the dialog at the computer.
  backup->rgp_Target->SetItemIndex(1);
  RunBackup(folder);
  EXPECT_EQ(screen.Dialogs().back().Prompt, ShellRootFolder(kShellComputerRoot));
  EXPECT_EQ(Info("正常に処理が終了しました。"), TakeBoxes().at(0));
}

// The user's road: a day entered and confirmed in the daily form, then its admin button and
// the backup while the daily form's lists and tables are still open.
TEST_F(BackupFormTest, ABackupAfterTheDailyFormWasUsedCopiesEveryFile) {
  StartProgram("taro");
  ASSERT_NO_FATAL_FAILURE(ConfirmDaysAndOpenAdmin({{1, 60}}));
  std::vector<TShownMessageBox> boxes = BackupFromAdmin();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(Info("正常に処理が終了しました。"), boxes[1]);
  EXPECT_EQ(Names(target.Path()), BackupNames());
  for (int row = 0; row < TBackupForm::kRowCount; ++row) EXPECT_EQ(State(row), S("→　バックアップ成功"));
  EXPECT_EQ(Contents(target / "WORK_REPORT_TBL.dat"), Contents(dir / "WORK_REPORT_TBL.dat"));
}

// The admin's road: days confirmed, the tables repaired and optimised (each opened exclusively),
// and the backup right after. Nothing the repair opened stays held, so every copy goes through,
// and another process opens the copy as a database of its own and walks every report and line
// the program wrote.
TEST_F(BackupFormTest, ABackupRightAfterTheRepairCopiesEveryReport) {
  StartProgram("taro");
  ASSERT_NO_FATAL_FAILURE(ConfirmDaysAndOpenAdmin({{1, 60}, {2, 90}}));
  const uint32_t reports = static_cast<uint32_t>(Count("WORK_REPORT_TBL"));
  const uint32_t lines = static_cast<uint32_t>(Count("WORK_WORK_TBL"));
  ASSERT_EQ(reports, 2u);
  std::vector<TShownMessageBox> boxes = RunFromAdmin(
      optimize,
      [this] {
        optimize->FormShow(optimize);
        optimize->btn_OptimizeClick(optimize->btn_Optimize);
      },
      &TAdminForm::btn_OptimizeClick, admin->btn_Optimize);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(Info("正常に処理が終了しました。"), boxes[1]);
  boxes = BackupFromAdmin();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(Info("正常に処理が終了しました。"), boxes[1]);
  EXPECT_EQ(Names(target.Path()), BackupNames());

  const std::string copy = target.Path();
  ostest::Child reader([&](ostest::Child& self) {
    TDataEngine other;
    tablestest::StartQuickEngine(other);
    TDataSession session(&other);
    TDataDirectory* d = session.OpenDataDirectory("", copy);
    for (const char* table : {"WORK_REPORT_TBL", "WORK_WORK_TBL"}) {
      TDataCursor c(d);
      c.SetTableName(table);
      c.SetExclusive(true);
      c.OpenCursor();
      std::vector<uint8_t> record(c.GetRecordSize());
      uint32_t walked = 0;
      c.SetToBegin();
      while (c.GetNextRecord(record.data()) == 0) ++walked;
      self.Send(walked);
      c.CloseCursor();
    }
  });
  EXPECT_EQ(reader.Receive(), std::optional<uint32_t>(reports));
  EXPECT_EQ(reader.Receive(), std::optional<uint32_t>(lines));
  EXPECT_EQ(reader.Wait(), 0);
}

TEST_F(BackupFormTest, ACancelledFolderChoiceCopiesNothing) {
  StartProgram("taro");
  RunBackup(std::nullopt);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_TRUE(Names(target.Path()).empty());
  EXPECT_TRUE(backup->btn_Backup->Enabled());
  EXPECT_EQ(backup->lbl_Dir->Caption(), "");
  EXPECT_EQ(State(0), "");
}

// Fails the first move whose names end in from and to (an empty end matches any name) with a
// full disk; the moves after it, those that put things back among them, go through. With both
// ends empty it fails nothing.
struct TRenameFault {
  std::string from;
  std::string to;
  bool spent = false;

  bool Armed() const { return !from.empty() || !to.empty(); }
  static uint32_t Hook(void* context, std::string_view from, std::string_view to) {
    auto* fault = static_cast<TRenameFault*>(context);
    if (!fault->Armed() || fault->spent || !from.ends_with(fault->from) || !to.ends_with(fault->to)) return 0;
    fault->spent = true;
    return os::ERROR_DISK_FULL;
  }
};

// The hook stays set for the scope alone, whatever assertion ends it.
class TRenameFaultScope {
 public:
  explicit TRenameFaultScope(TRenameFault& fault) { os::SetRenameFaultHook(&TRenameFault::Hook, &fault); }
  ~TRenameFaultScope() { os::SetRenameFaultHook(nullptr, nullptr); }
  TRenameFaultScope(const TRenameFaultScope&) = delete;
  TRenameFaultScope& operator=(const TRenameFaultScope&) = delete;
};

// A table's data and index file make one backup of it: when either cannot be copied or cannot
// take its place, the failing table's previous pair stays as it was, byte for byte (or stays
// absent), never a new data file beside the old index. The run stops there; the tables before
// it hold the new copies and the ones after are not touched.
TEST_F(BackupFormTest, AFailedCopyStopsTheRunAndLeavesThePreviousBackupWhole) {
  StartProgram("taro");
  const std::string away = ".away";
  // A source file the run cannot find (moved aside, put back after the case).
  const auto hideSource = [&](const char* name) { ASSERT_TRUE(os::MoveFile(dir / name, dir / (name + away))); };
  struct Case {
    const char* why;
    bool previous;  // an older backup of WORK_CLASS_TBL lies in the folder
    std::function<void()> prepare;
    TRenameFault fault;
  } cases[] = {
      {"the old index is read-only", true,
       [&] { ASSERT_TRUE(os::SetReadOnly(target / "WORK_CLASS_TBL.idx", true)); }, {}},
      {"the data file is missing", true, [&] { hideSource("WORK_CLASS_TBL.dat"); }, {}},
      {"the index file is missing", true, [&] { hideSource("WORK_CLASS_TBL.idx"); }, {}},
      {"the index file is missing, no older backup", false, [&] { hideSource("WORK_CLASS_TBL.idx"); }, {}},
      {"the new index cannot take its place", true, [] {}, {"", "/WORK_CLASS_TBL.idx"}},
      {"the new index cannot take its place, no older backup", false, [] {}, {"", "/WORK_CLASS_TBL.idx"}},
      {"the old index cannot step aside", true, [] {}, {"/WORK_CLASS_TBL.idx", ""}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (const std::string& name : Names(target.Path())) {
      os::SetReadOnly(target / name, false);
      os::DeleteFile(target / name);
    }
    Write(target / "WORK_CHARGE_TBL.dat", "older charge data");
    Write(target / "WORK_CHARGE_TBL.idx", "older charge index");
    if (c.previous) {
      Write(target / "WORK_CLASS_TBL.dat", "older class data");
      Write(target / "WORK_CLASS_TBL.idx", "older class index");
    }
    Write(target / "WORK_CONCRETE_TBL.dat", "older concrete data");
    c.prepare();
    {
      TRenameFaultScope faults(c.fault);
      RunBackup(target.Path());
    }
    for (const char* name : {"WORK_CLASS_TBL.dat", "WORK_CLASS_TBL.idx"}) {
      if (os::FileExists(dir / (name + away))) {
        ASSERT_TRUE(os::MoveFile(dir / (name + away), dir / name));
      }
    }
    EXPECT_EQ(c.fault.spent, c.fault.Armed()) << "the move meant to fail was tried";
    std::vector<TShownMessageBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Warning("バックアップに失敗しました。"), boxes[0]);
    EXPECT_EQ(State(1), S("→　バックアップ成功"));
    EXPECT_EQ(State(2), S("→　バックアップ失敗"));
    for (int row = 3; row < TBackupForm::kRowCount; ++row) EXPECT_EQ(State(row), "") << row;
    for (const char* name : {"WORK_ADMIN_TBL.dat", "WORK_ADMIN_TBL.idx", "WORK_CHARGE_TBL.dat", "WORK_CHARGE_TBL.idx"})
      EXPECT_TRUE(Contents(target / name) == Contents(dir / name)) << name << " is the new copy";
    std::vector<std::string> expected{"WORK_ADMIN_TBL.dat", "WORK_ADMIN_TBL.idx", "WORK_CHARGE_TBL.dat",
                                      "WORK_CHARGE_TBL.idx", "WORK_CONCRETE_TBL.dat"};
    if (c.previous) {
      EXPECT_EQ(Contents(target / "WORK_CLASS_TBL.dat"), "older class data");
      EXPECT_EQ(Contents(target / "WORK_CLASS_TBL.idx"), "older class index");
      expected.insert(expected.begin() + 4, {"WORK_CLASS_TBL.dat", "WORK_CLASS_TBL.idx"});
    }
    EXPECT_EQ(Contents(target / "WORK_CONCRETE_TBL.dat"), "older concrete data");
    EXPECT_EQ(Names(target.Path()), expected) << "no temporary or stepped-aside file is left";
    EXPECT_FALSE(backup->btn_Backup->Enabled());
  }
}

}  // namespace
