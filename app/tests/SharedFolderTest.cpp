// Two copies of the program on one database folder (standing for a shared network folder used
// by two machines): each copy is a process of its own that starts the program and runs the
// user's steps the test sends it, one at a time, answering each with the boxes it showed. What
// is checked is what each user sees and what is stored: no confirmed report lost or doubled,
// whatever the other copy does meanwhile or however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/BackupForm.h"
#include "app/OptimizeForm.h"
#include "app/QueryForm.h"
#include "app/tests/WorkDailyTestSupport.h"
#include "platform/classlib/AppHooks.h"
#include "data/VaruruQuery.h"
#include "platform/classlib/DateTime.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/StdLabels.h"
#include "platform/os/File.h"

namespace {

using dailytest::Caution;
using dailytest::Info;
using dailytest::S;
using dailytest::TBox;
using dailytest::Warning;
using ostest::Child;

constexpr uint32_t kStop = 0xFFFFFFFFu;
// Steps every copy knows besides the test's: from kKillAtWrite on, the copy kills itself with
// SIGKILL at its (step - kKillAtWrite)-th file write from then on (0: only counts them);
// kWrites answers the writes counted, as the text of one box.
constexpr uint32_t kKillAtWrite = 0x40000000u;
constexpr uint32_t kWrites = kKillAtWrite - 1;

struct TWriteCounter {
  uint64_t Writes = 0;
  uint64_t KillAt = 0;
};
TWriteCounter writeCounter;

uint32_t CountWrite(void*, uint64_t, size_t, int64_t) {
  ++writeCounter.Writes;
  if (writeCounter.KillAt != 0 && writeCounter.Writes >= writeCounter.KillAt) kill(getpid(), SIGKILL);
  return 0;
}

// A box as a copy showed it.
struct Box {
  std::string Text;
  std::string Caption;
  uint32_t Flags = 0;
  bool operator==(const Box&) const = default;
};
void PrintTo(const Box& box, std::ostream* os) {
  *os << "box \"" << box.Text << "\" caption \"" << box.Caption << "\" flags " << box.Flags;
}
Box B(const TBox& box) { return Box{box.Text, box.Caption, box.Flags}; }
using Boxes = std::optional<std::vector<Box>>;
const Boxes kNone = std::vector<Box>{};

class SharedFolderTest : public dailytest::DailyFormTest {
 protected:
  using TSteps = std::map<uint32_t, std::function<void()>>;

  // A copy of the program on another machine. Its steps run in its own process on its own
  // forms; each answer is the boxes the step showed (an error the step let out is shown as the
  // program's message loop shows it).
  class Copy {
   public:
    Copy(SharedFolderTest& test, TSteps steps)
        : child_([&test, steps](Child& c) { test.RunCopy(c, steps); }) {
      const std::optional<uint32_t> pid = child_.Receive();
      started_ = pid.has_value();
      pid_ = static_cast<pid_t>(pid.value_or(0));
    }
    bool Started() const { return started_; }
    // The boxes of the step; nullopt when the copy did not answer (ended, or a wait unbounded
    // by the program ran past the helper's generous bound).
    Boxes Do(uint32_t step) {
      child_.Send(step);
      std::optional<uint32_t> count = child_.Receive();
      if (!count) return std::nullopt;
      std::vector<Box> boxes;
      for (uint32_t i = 0; i < *count; ++i) {
        Box box;
        if (!ReceiveText(box.Text) || !ReceiveText(box.Caption)) return std::nullopt;
        std::optional<uint32_t> flags = child_.Receive();
        if (!flags) return std::nullopt;
        box.Flags = *flags;
        boxes.push_back(box);
      }
      return boxes;
    }
    int End() {
      child_.Send(kStop);
      return child_.Wait();
    }
    pid_t Pid() const { return pid_; }

   private:
    bool ReceiveText(std::string& text) {
      std::optional<uint32_t> size = child_.Receive();
      if (!size) return false;
      text.resize(*size);
      for (uint32_t i = 0; i < *size; i += 4) {
        std::optional<uint32_t> v = child_.Receive();
        if (!v) return false;
        for (uint32_t k = 0; k < 4 && i + k < *size; ++k) text[i + k] = static_cast<char>((*v >> (8 * k)) & 0xFF);
      }
      return true;
    }
    Child child_;
    bool started_ = false;
    pid_t pid_ = -1;
  };

  static void SendText(Child& c, const std::string& text) {
    c.Send(static_cast<uint32_t>(text.size()));
    for (size_t i = 0; i < text.size(); i += 4) {
      uint32_t v = 0;
      for (size_t k = 0; k < 4 && i + k < text.size(); ++k) v |= static_cast<uint32_t>(static_cast<uint8_t>(text[i + k])) << (8 * k);
      c.Send(v);
    }
  }

  void RunCopy(Child& c, const TSteps& steps) {
    // The engine as the program has it: waits on the other machine's locks as a user's copy
    // waits (the fixture's quick give-up is for tests of one process).
    Engine->SetTableReadLockRetryCount(32768);
    Engine->SetTableReadLockWaitTime(3);
    Engine->SetTableWriteLockRetryCount(32768);
    Engine->SetTableWriteLockWaitTime(3);
    Engine->SetTableTransLockRetryCount(32768);
    Engine->SetTableTransLockWaitTime(3);
    Session->SetLockRetryCount(15);
    Session->SetLockWaitTime(100);
    CreateForms();
    if (app->Terminated()) _exit(3);
    form->Show();
    c.Send(static_cast<uint32_t>(getpid()));
    for (;;) {
      const uint32_t step = c.Receive().value_or(kStop);
      if (step == kStop) break;
      TakeBoxes();
      if (step >= kKillAtWrite) {
        writeCounter = TWriteCounter{0, step - kKillAtWrite};
        os::SetWriteFaultHook(CountWrite, nullptr);
      }
      try {
        if (step == kWrites) {
          MessageBox(std::to_string(writeCounter.Writes), "", MB_OK);
        } else if (step < kKillAtWrite) {
          steps.at(step)();
        }
      } catch (const EAbort&) {
        // silent, as the message loop has it
      } catch (const std::exception& e) {
        app->ShowException(e);
      }
      const std::vector<TShownMessageBox> boxes = TakeBoxes();
      c.Send(static_cast<uint32_t>(boxes.size()));
      for (const TShownMessageBox& box : boxes) {
        SendText(c, box.Text);
        SendText(c, box.Caption);
        c.Send(box.Flags);
      }
    }
    ForgetProgramForms();
    app.reset();
    _exit(0);
  }

  // Rows of a SELECT read by a process of its own after the copies have ended (a restart).
  std::vector<std::string> ReadAfterwards(const std::string& sql, const std::vector<std::string>& fields) {
    std::vector<std::string> values;
    Child reader([&](Child& c) {
      std::vector<std::string> got;
      {
        TVARURUQuery q(nullptr);
        q.SetDatabaseName("Tallybok");
        q.SQL()->SetText(sql);
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) {
          std::string row;
          for (const std::string& f : fields) row += (row.empty() ? "" : " ") + q.FieldByName(f)->AsString();
          got.push_back(row);
        }
      }
      c.Send(static_cast<uint32_t>(got.size()));
      for (const std::string& v : got) SendText(c, v);
      module.reset();
      Engine->SetActive(false);
    });
    // The reader's answers are read with the copy helper's decoding.
    std::optional<uint32_t> n = reader.Receive();
    EXPECT_TRUE(n.has_value());
    for (uint32_t i = 0; n && i < *n; ++i) {
      std::optional<uint32_t> size = reader.Receive();
      if (!size) break;
      std::string text(*size, '\0');
      for (uint32_t k = 0; k < *size; k += 4) {
        const uint32_t v = reader.Receive().value_or(0);
        for (uint32_t b = 0; b < 4 && k + b < *size; ++b) text[k + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
      }
      values.push_back(text);
    }
    EXPECT_EQ(reader.Wait(), 0);
    return values;
  }

  // The reports stored, as "worker day overtime".
  std::vector<std::string> Reports() {
    return ReadAfterwards("SELECT * FROM WORK_REPORT_TBL ORDER BY REPORT_DATE, SHIMEI",
                          {"SHIMEI", "REPORT_DATE", "OVER_TIME"});
  }

  // The user's steps of a day's report of a worker, confirmed.
  void EnterDay(int day, const char* worker, int minutes) {
    SetDate(2026, 6, day);
    ChooseWorker(worker);
    AddLine(dailytest::kClassOther, minutes);
  }
};

// The steps of a user at the daily form and the admin menu, shared by the scenarios below.
enum : uint32_t {
  DayOfA = 1,    // worker A's 2026-06-01 chosen on the new report, with a line of 500 minutes
  DayOfB,        // the same for worker B
  DayOfN,        // worker A's day day_ (from 2026-01-01) with lines of 500 and 30 minutes
  AddMachine,    // a line of the machine class (10 minutes) added to the report shown
  ConfirmIt,     // the confirm button
  Next,          // the next button
  PastNew,       // the past / new-entry switch
  Delete,        // the delete button, both questions answered OK
  ChangeLine,    // the report's line of the general class set to 600 minutes
  Look,          // a box with the worker shown, the list position and whether confirming is due
  ToAdmin,       // the admin menu shown in place of the daily form
  Optimize,      // repair and optimisation run from the admin menu
  Backup,        // the backup run from the admin menu
  Aggregate,     // the performance aggregation
};

class SharedFolderScenarioTest : public SharedFolderTest {
 protected:
  TSteps Steps() {
    return {
        {DayOfA, [this] { EnterDay(1, dailytest::kWorkerA, 500); }},
        {DayOfB, [this] { EnterDay(1, dailytest::kWorkerB, 500); }},
        {DayOfN, [this] {
           TVARURUQuery* report = DbModule->sqlDw_Report;
           if (report->State() == dsBrowse) report->Edit();
           report->FieldByName("REPORT_DATE")->SetAsDateTime(EncodeDate(2026, 1, 1) + day_);
           ChooseWorker(dailytest::kWorkerA);
           AddLine(dailytest::kClassOther, 500);
           AddLine(dailytest::kClassMachine, 30);
         }},
        {AddMachine, [this] { AddLine(dailytest::kClassMachine, 10); }},
        {ConfirmIt, [this] { Confirm(); }},
        {Next, [this] { form->btn_NextClick(form->btn_Next); }},
        {PastNew, [this] { form->btn_PastNewClick(form->btn_PastNew); }},
        {Delete, [this] {
           screen.AnswerMessageBox(IDOK);
           screen.AnswerMessageBox(IDOK);
           form->btn_DeleteClick(form->btn_Delete);
         }},
        {ChangeLine, [] {
           TVARURUQuery* work = DbModule->sqlDw_Work;
           if (!work->Locate("CLASS_ID", Variant(dailytest::kClassOther), {})) throw std::runtime_error("no line");
           work->Edit();
           work->FieldByName("WORK_TIME")->SetAsInteger(600);
           work->Post();
         }},
        {Look, [this] {
           MessageBox(DbModule->sqlDw_Report->FieldByName("SHIMEI")->AsString() + " " +
                          form->lbl_RecCount->Caption() + (NeedsConfirmation() ? " unconfirmed" : ""),
                      "look", MB_OK);
         }},
        // As the admin menu's paint does: the pending new report given up, the daily form hidden.
        {ToAdmin, [this] {
           DbModule->sqlDw_Report->Cancel();
           form->Hide();
         }},
        {Optimize, [this] {
           if (OptimizeForm == nullptr) app->CreateForm(OptimizeForm);
           OptimizeForm->FormShow(OptimizeForm);
           OptimizeForm->btn_OptimizeClick(OptimizeForm->btn_Optimize);
         }},
        {Backup, [this] {
           if (BackupForm == nullptr) app->CreateForm(BackupForm);
           BackupForm->FormShow(BackupForm);
           screen.AnswerFolder(backupDir.Path());
           BackupForm->btn_BackupClick(BackupForm->btn_Backup);
         }},
        {Aggregate, [this] {
           if (QueryForm == nullptr) app->CreateForm(QueryForm);
           QueryForm->SetQueryMode("Perfm");
           QueryForm->Show();
           QueryForm->btn_ExecuteClick(QueryForm->btn_Execute);
           QueryForm->Hide();
         }},
    };
  }
  static Boxes Looks(const std::string& text) { return std::vector<Box>{Box{text, "look", MB_OK}}; }
  static Boxes One(const TBox& box) { return std::vector<Box>{B(box)}; }
  static std::string Stored(const char* worker, int overTime) {
    return std::string(worker) + " 2026/06/01 " + std::to_string(overTime);
  }

  ostest::ScratchDir backupDir;
  int day_ = 1;
};

// Both machines pick worker A for the same day: the second is told at once and starts afresh;
// each machine's confirmed report is stored once.
TEST_F(SharedFolderScenarioTest, TheSameWorkersDayOnTwoMachinesIsStoredOnce) {
  PrepareFolderApart();
  Copy one(*this, Steps());
  Copy two(*this, Steps());
  ASSERT_TRUE(one.Started() && two.Started());
  EXPECT_EQ(one.Do(DayOfA), kNone);
  EXPECT_EQ(two.Do(DayOfA), One(Warning("日付orシメイ異常の可能性あり")));
  EXPECT_EQ(two.Do(Look), Looks(" "));  // a fresh new report
  EXPECT_EQ(one.Do(ConfirmIt), kNone);
  EXPECT_EQ(two.Do(DayOfB), kNone);
  EXPECT_EQ(two.Do(ConfirmIt), kNone);
  EXPECT_EQ(one.End(), 0);
  EXPECT_EQ(two.End(), 0);
  EXPECT_EQ(Reports(), (std::vector<std::string>{Stored(dailytest::kWorkerA, 20), Stored(dailytest::kWorkerB, 20)}));
}

// A report confirmed on one machine shows on the other when it turns to the past reports; one
// deleted on the other is noticed by the first when it moves on.
TEST_F(SharedFolderScenarioTest, TheOtherMachineSeesAConfirmedReportAndADeletion) {
  PrepareFolderApart();
  Copy one(*this, Steps());
  Copy two(*this, Steps());
  ASSERT_TRUE(one.Started() && two.Started());
  EXPECT_EQ(one.Do(DayOfA), kNone);
  EXPECT_EQ(one.Do(ConfirmIt), kNone);
  EXPECT_EQ(two.Do(PastNew), kNone);
  EXPECT_EQ(two.Do(Look), Looks(std::string(dailytest::kWorkerA) + " 1 / 1"));
  EXPECT_EQ(one.Do(Next), kNone);
  EXPECT_EQ(one.Do(PastNew), kNone);
  ASSERT_EQ(two.Do(Delete)->size(), 3u);  // the two questions and the empty list's information
  EXPECT_EQ(one.Do(Next), (std::vector<Box>{B(Info("DataSetが削除されているため再Openします")),
                                            B(Info("該当条件でデータはありません"))}));
  EXPECT_EQ(one.End(), 0);
  EXPECT_EQ(two.End(), 0);
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

// While one machine has A's day unconfirmed, the other's change of that report waits a bounded
// time and is refused; once the first has confirmed, the other may change and confirm it. A
// machine killed while it holds the report leaves it free for the other.
TEST_F(SharedFolderScenarioTest, AReportHeldByTheOtherMachineIsRefusedAndFreedByItsEnd) {
  PrepareFolderApart();
  Copy one(*this, Steps());
  Copy two(*this, Steps());
  ASSERT_TRUE(one.Started() && two.Started());
  EXPECT_EQ(one.Do(DayOfA), kNone);
  EXPECT_EQ(two.Do(PastNew), kNone);
  Boxes refused = two.Do(AddMachine);
  ASSERT_TRUE(refused && refused->size() == 1u);
  EXPECT_NE(refused->at(0).Text.find("10258"), std::string::npos) << refused->at(0).Text;
  EXPECT_EQ(one.Do(ConfirmIt), kNone);
  EXPECT_EQ(one.Do(Look), Looks(dailytest::kWorkerA + std::string(" ")));
  // The line refused before (its minutes not entered yet) is stored with this confirmation.
  EXPECT_EQ(two.Do(ConfirmIt), kNone);
  EXPECT_EQ(ReadAfterwards("SELECT * FROM WORK_WORK_TBL ORDER BY CLASS_ID", {"CLASS_ID", "WORK_TIME"}),
            (std::vector<std::string>{"2 500", "3 0"}));
  EXPECT_EQ(one.Do(Next), kNone);
  EXPECT_EQ(one.Do(PastNew), kNone);

  // The other machine changes the report again and dies before confirming: its change is
  // kept as posted (the line), and the first machine changes and confirms the report at once.
  EXPECT_EQ(two.Do(ChangeLine), kNone);
  EXPECT_EQ(two.Do(Look), Looks(dailytest::kWorkerA + std::string(" 1 / 1 unconfirmed")));
  kill(two.Pid(), SIGKILL);
  // The first machine's own change meets the other's stored one: it is told and shown it, and
  // its second try goes through.
  Boxes told = one.Do(ChangeLine);
  EXPECT_EQ(told, One(dailytest::Caution(
                      "他のマシンで変更されていたため、最新の内容を表示しました。\r\nもう一度入力してください。")));
  EXPECT_EQ(one.Do(ChangeLine), kNone);
  EXPECT_EQ(one.Do(ConfirmIt), kNone);
  EXPECT_EQ(one.End(), 0);
  EXPECT_EQ(Reports(), std::vector<std::string>{Stored(dailytest::kWorkerA, 120)});
}

// While one machine has a report unconfirmed, the other runs the admin menu's maintenance: the
// repair stops at the first table the first machine holds open, the backup and the
// aggregation run; the first machine then confirms as if nothing had happened.
TEST_F(SharedFolderScenarioTest, MaintenanceOnTheOtherMachineLeavesAnUnconfirmedReportAlone) {
  PrepareFolderApart();
  Copy one(*this, Steps());
  Copy two(*this, Steps());
  ASSERT_TRUE(one.Started() && two.Started());
  EXPECT_EQ(one.Do(DayOfA), kNone);
  EXPECT_EQ(two.Do(ToAdmin), kNone);
  EXPECT_EQ(two.Do(Optimize), One(Warning("WORK_CLASS_TBLが他で開いているため処理を中止します。")));
  EXPECT_EQ(two.Do(Backup), One(Info("正常に処理が終了しました。")));
  EXPECT_EQ(two.Do(Aggregate), kNone);
  EXPECT_EQ(one.Do(AddMachine), kNone);
  EXPECT_EQ(one.Do(ConfirmIt), kNone);
  EXPECT_EQ(one.End(), 0);
  // Alone on the folder the run goes through, and the report stays.
  EXPECT_EQ(two.Do(Optimize), One(Info("正常に処理が終了しました。")));
  EXPECT_EQ(two.End(), 0);
  EXPECT_EQ(Reports(), std::vector<std::string>{Stored(dailytest::kWorkerA, 30)});
}

// The admin machine is killed with kill -9 at writes spread over a repair and optimisation run,
// and over a backup run. After each kill a restarted copy finds every confirmed report once
// and confirms the next day as usual.
TEST_F(SharedFolderScenarioTest, AMachineKilledDuringMaintenanceLosesNoConfirmedReport) {
  PrepareFolderApart();
  std::vector<std::string> expected;
  auto confirmDay = [&](int d) {
    day_ = d;
    Copy user(*this, Steps());
    ASSERT_TRUE(user.Started());
    EXPECT_EQ(user.Do(DayOfN), kNone);
    EXPECT_EQ(user.Do(ConfirmIt), kNone);
    EXPECT_EQ(user.End(), 0);
    uint16_t y = 0, m = 0, dd = 0;
    DecodeDate(EncodeDate(2026, 1, 1) + d, y, m, dd);
    char date[24];
    std::snprintf(date, sizeof date, "%04u/%02u/%02u", unsigned{y}, unsigned{m}, unsigned{dd});
    expected.push_back(std::string(dailytest::kWorkerA) + " " + date + " 50");
  };
  for (int d = 1; d <= 3; ++d) confirmDay(d);
  int d = 10;
  for (uint32_t operation : {Optimize, Backup}) {
    uint64_t total = 0;
    {
      Copy admin(*this, Steps());
      ASSERT_TRUE(admin.Started());
      EXPECT_EQ(admin.Do(ToAdmin), kNone);
      EXPECT_EQ(admin.Do(kKillAtWrite), kNone);
      EXPECT_EQ(admin.Do(operation), One(Info("正常に処理が終了しました。")));
      Boxes w = admin.Do(kWrites);
      ASSERT_TRUE(w && w->size() == 1);
      total = std::stoull(w->at(0).Text);
      EXPECT_EQ(admin.End(), 0);
    }
    const uint64_t stride = std::max<uint64_t>(1, total / 12);
    for (uint64_t n = 1; n <= total; n += stride) {
      {
        Copy admin(*this, Steps());
        ASSERT_TRUE(admin.Started());
        EXPECT_EQ(admin.Do(ToAdmin), kNone);
        EXPECT_EQ(admin.Do(kKillAtWrite + static_cast<uint32_t>(n)), kNone);
        EXPECT_FALSE(admin.Do(operation).has_value()) << "not killed at write " << n;
      }
      confirmDay(d++);
      const std::vector<std::string> got = Reports();
      ASSERT_EQ(got, expected) << "killed at write " << n << " of " << total;
    }
  }
}

// A machine killed during a change of a confirmed day, after the changed line was stored (the
// user typed 500 minutes over 450 and moved into the job grid) but before the day was
// confirmed again: the day comes back with the stored line and the overtime of its last
// confirmation, without the confirm button, for the tables keep no mark of a day in change.
// Opened in past mode, a line's minutes typed again and the day confirmed, its overtime is
// right again.
TEST_F(SharedFolderScenarioTest, ADayLeftUnconfirmedByAKillIsPutRightByConfirmingItAgain) {
  enum : uint32_t { Day450 = 100, Change500, Times, Retype, KillIt };
  TSteps steps = Steps();
  steps[Day450] = [this] {
    EnterDay(1, dailytest::kWorkerA, 450);
    Confirm();
  };
  steps[Change500] = [this] {
    TypeMinutes(0, "500");
    ClickCell(form->dbGrdEx_Work, "CONC_LIVE");
    ClickCell(form->dbGrdEx_Concrete, "PRODUCT_NAME");
  };
  steps[Times] = [this] {
    MessageBox(form->stxt_WorkTime->Caption() + " " + form->stxt_OverTime->Caption() +
                   (NeedsConfirmation() ? " unconfirmed" : ""),
               "look", MB_OK);
  };
  steps[Retype] = [this] { TypeMinutes(0, "500"); };
  steps[KillIt] = [] { kill(getpid(), SIGKILL); };
  PrepareFolderApart();
  {
    Copy killed(*this, steps);
    ASSERT_TRUE(killed.Started());
    EXPECT_EQ(killed.Do(Day450), kNone);
    EXPECT_EQ(killed.Do(Times), Looks("07:30 00:00"));
    EXPECT_EQ(killed.Do(Change500), kNone);
    EXPECT_EQ(killed.Do(Times), Looks("**:** **:** unconfirmed"));
    EXPECT_FALSE(killed.Do(KillIt).has_value());
  }
  EXPECT_EQ(ReadAfterwards("SELECT * FROM WORK_WORK_TBL", {"WORK_TIME"}), std::vector<std::string>{"500"});
  EXPECT_EQ(Reports(), std::vector<std::string>{Stored(dailytest::kWorkerA, 0)});

  Copy restarted(*this, steps);
  ASSERT_TRUE(restarted.Started());
  EXPECT_EQ(restarted.Do(PastNew), kNone);
  EXPECT_EQ(restarted.Do(Times), Looks("08:20 00:00"));
  EXPECT_EQ(restarted.Do(Retype), kNone);
  EXPECT_EQ(restarted.Do(Times), Looks("**:** **:** unconfirmed"));
  EXPECT_EQ(restarted.Do(ConfirmIt), kNone);
  EXPECT_EQ(restarted.Do(Times), Looks("08:20 00:20"));
  EXPECT_EQ(restarted.End(), 0);
  EXPECT_EQ(Reports(), std::vector<std::string>{Stored(dailytest::kWorkerA, 20)});
}

}  // namespace
