// Reads while other processes write. A reader without strict change detection reads without
// a lock; what it meets half-changed by another process is read again under the lock before
// anything is called corrupt.
//
// Hot records under concurrent writers: six processes update the same eight records of one
// table (and insert and delete records of their own) while two more processes only read it,
// with strict change detection off and on. No process may meet an error other than a lock
// whose tries ran out or a record another process changed first; a reader that met another
// process's change half-written must not call the table corrupt. At the end the record count
// and the sum of the hot records' amounts are exactly what the processes report they did.
//
// CI runs a few hundred operations per process. By hand, VARURU_STRESS_SECONDS=300 runs every
// process for that many seconds instead.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;
using Clock = std::chrono::steady_clock;

constexpr int32_t HotCount = 8;       // records 1 to 8 of Id
constexpr int32_t ColdCount = 600;    // records 101 to 700 of Id, never changed
constexpr int WriterCount = 6;
constexpr int ReaderCount = 2;
constexpr int WriterOperations = 150;  // per writer in CI
constexpr int ReaderOperations = 300;  // per reader in CI

// What a process did, sent to the test when it ends.
struct TTally {
  uint32_t Updates = 0;  // +1 on a hot record's Amount each
  uint32_t Inserts = 0;
  uint32_t Deletes = 0;
  uint32_t Reads = 0;
  uint32_t Retries = 0;  // operations given up on a lock or a change by another process
  // The first fault: 0 none, 1 a record whose hash does not match it (read torn), 2 a record
  // the process made and never deleted is gone, 3 a failure that is no engine error, else the
  // engine error's code.
  uint32_t Error = 0;
  uint32_t Step = 0;     // the operation that met it
};

enum TStep : uint32_t {
  sUpdate = 1,
  sInsert,
  sDelete,
  sByNumber,
  sFromEnd,
  sFromStart,
  sFindHot,
  sByAmount,
  sReopen,
  sStepCount
};

// Id INTEGER unique, Amount INTEGER, Note STRING(40); small index pages, so that the trees
// have several levels and the writers' changes split and merge pages.
TTableCreateInfo HotTable() {
  TTableCreateInfo info;
  info.Fields = {Field("Id", dtInteger), Field("Amount", dtInteger), Field("Note", dtString, 40)};
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("ById", {1}, true), Index("ByAmount", {2}),
                  Index("ByNote", {3})};
  info.IndexPageSize = 1024;
  return info;
}

// Seconds from VARURU_STRESS_SECONDS; 0 runs the CI's counts.
int StressSeconds() {
  const char* text = std::getenv("VARURU_STRESS_SECONDS");
  return text == nullptr ? 0 : std::max(0, std::atoi(text));
}

// Errors a busy table may give an operation, which the operation then simply gives up.
bool Transient(uint16_t code) {
  switch (code) {
    case VARURU_RECLOCKFAILED:
    case VARURU_KEYORRECDELETED:
    case VARURU_READLOCK:
    case VARURU_WRITELOCK:
    case VARURU_TRANSLOCK:
    case VARURU_LOCKED:
      return true;
    default:
      return false;
  }
}

// One process's engine, session and cursor on the table.
class TWorker {
 public:
  TWorker(const std::string& path, bool strict, uint32_t seed) : Random(seed) {
    RegisterTablesLayer();
    // Opening waits as long as it must: a process starts while the others already write, and a
    // loaded machine may keep a writer off the processor for longer than the run's tries last.
    tablestest::StartQuickEngine(Engine, 60000, 1);
    Session.SetStrictChangeDetection(strict);
    Session.SetLockRetryCount(200);
    Session.SetLockWaitTime(1);
    Session.SetLockProtocol(lpPessimistic);
    TDataDirectory* d = Session.OpenDataDirectory("Work", path);
    tablestest::QuickLockFile(d, 2000, 1);
    for (auto* c : {&Cursor, &Reader}) {
      *c = std::make_unique<TDataCursor>(d);
      (*c)->SetTableName("Hot");
      (*c)->OpenCursor();
    }
    Engine.TableReadLockRetryCount = Engine.TableWriteLockRetryCount = Engine.TableTransLockRetryCount = 2000;
  }

  // Records first to last of Id, amounts as the cold records have them.
  void Fill(int32_t first, int32_t last) {
    TRow row(*Cursor);
    for (int32_t id = first; id <= last; ++id) {
      row.Init();
      row.Int("Id", id).Int("Amount", id % 1000).Str("Note", "cold " + std::to_string(id * 7919 % 10007));
      Cursor->AppendRecord(row.Data());
    }
  }

  // Runs operations until count is done or, with seconds, until that time has passed.
  TTally Run(bool writer, int id, int count, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int n = 0; seconds > 0 ? Clock::now() < end : n < count; ++n) {
      const uint32_t step = writer ? WriterStep() : ReaderStep();
      uint16_t code = 0;
      try {
        Do(step, id, n);
      } catch (const EVARURUEngineError& e) {
        code = e.ErrorCode;
      }
      if (code != 0) {
        try {
          Cursor->CancelRecord();
        } catch (...) {
        }
      }
      if (code != 0 && Transient(code)) {
        ++Tally.Retries;
        continue;
      }
      if (code != 0 || Torn || Tally.Error != 0) {
        if (code != 0) Tally.Error = code;
        if (Torn) Tally.Error = 1;
        Tally.Step = step;
        break;
      }
    }
    return Tally;
  }

 private:
  uint32_t WriterStep() {
    const uint32_t r = Pick(20);
    if (r < 12) return sUpdate;
    if (r < 14) return sInsert;
    if (r < 16) return sDelete;
    return ReaderStep();
  }
  uint32_t ReaderStep() { return sByNumber + Pick(sStepCount - sByNumber); }
  uint32_t Pick(uint32_t below) { return std::uniform_int_distribution<uint32_t>(0, below - 1)(Random); }

  void Do(uint32_t step, int id, int n) {
    // A writer reads through a second cursor of its own, which meets the writer's changes
    // through the shared table and the other processes' through the files.
    TDataCursor& c = step >= sByNumber ? *Reader : *Cursor;
    TRow row(c);
    switch (step) {
      case sUpdate: {
        if (!Find(1 + static_cast<int32_t>(Pick(HotCount)), row)) break;
        if (c.GetCurrentRecord(row.Data(), true) != 0) break;
        row.Int("Amount", row.GetInt("Amount") + 1);
        row.Str("Note", "hot " + std::to_string(id) + std::string(Pick(30), '-') + std::to_string(n));
        c.ModifyRecord(row.Data());
        ++Tally.Updates;
        break;
      }
      case sInsert: {
        row.Init();
        const int32_t key = 100000 * (id + 1) + n;
        row.Int("Id", key).Int("Amount", static_cast<int32_t>(Pick(1000))).Str("Note", "new " + std::to_string(key));
        c.AppendRecord(row.Data());
        Mine.push_back(key);
        ++Tally.Inserts;
        break;
      }
      case sDelete: {
        if (Mine.empty()) break;
        const size_t at = Pick(static_cast<uint32_t>(Mine.size()));
        if (!Find(Mine[at], row)) {
          Tally.Error = 2;  // a record this process made and never deleted is gone
          break;
        }
        c.DeleteRecord(row.Data());
        Mine.erase(Mine.begin() + static_cast<std::ptrdiff_t>(at));
        ++Tally.Deletes;
        break;
      }
      case sByNumber: {
        c.SetIndexName("ByNote");
        const int32_t count = c.GetRecordCount();
        if (count > 0) c.SetToRecordNumber(1 + static_cast<int32_t>(Pick(static_cast<uint32_t>(count))));
        Read(c.GetCurrentRecord(row.Data(), false), row);
        break;
      }
      case sFromEnd:
        c.SetIndexName("ById");
        c.SetToEnd();
        for (int i = 0; i < 5; ++i) Read(c.GetPriorRecord(row.Data()), row);
        break;
      case sFromStart:
        c.SetIndexName("ByNote");
        c.SetToBegin();
        for (int i = 0; i < 5; ++i) Read(c.GetNextRecord(row.Data()), row);
        break;
      case sFindHot:
        Find(1 + static_cast<int32_t>(Pick(HotCount)), row, &c);
        break;
      case sByAmount: {
        c.SetIndexName("ByAmount");
        TRow probe(c);
        probe.Int("Amount", static_cast<int32_t>(Pick(1000)));
        c.FindKey(false, probe.Data(), row.Data(), 0, true, 1);
        for (int i = 0; i < 5; ++i) Read(c.GetNextRecord(row.Data()), row);
        break;
      }
      case sReopen:
        // The table stays open through the other cursor: the new one starts from the table's
        // picture as this process last read it.
        c.CloseCursor();
        c.OpenCursor();
        c.SetToRecordNumber(1 + static_cast<int32_t>(Pick(static_cast<uint32_t>(HotCount + ColdCount))));
        Read(c.GetCurrentRecord(row.Data(), false), row);
        break;
      default:
        break;
    }
  }

  // Puts the cursor on the record with that Id and reads it; false when there is none.
  bool Find(int32_t key, TRow& row, TDataCursor* cursor = nullptr) {
    TDataCursor& c = cursor != nullptr ? *cursor : *Cursor;
    c.SetIndexName("ById");
    TRow probe(c);
    probe.Int("Id", key);
    if (!c.FindKey(false, probe.Data(), row.Data(), 0, false, 0)) return false;
    return Read(c.GetCurrentRecord(row.Data(), false), row);
  }

  // A record read whole carries its own hash: a torn one does not.
  bool Read(uint16_t status, const TRow& row) {
    if (status != 0) return false;
    ++Tally.Reads;
    if (!MD5Equal(TDataCursor::GetBufferRecordHash(row.Data()), Reader->CalcRecordHash(row.Data()))) Torn = true;
    return true;
  }

  std::mt19937 Random;
  TDataEngine Engine;
  TDataSession Session{&Engine};
  std::unique_ptr<TDataCursor> Cursor;  // the writes
  std::unique_ptr<TDataCursor> Reader;  // the reads
  std::vector<int32_t> Mine;  // Ids this process inserted and has not deleted
  TTally Tally;
  bool Torn = false;
};

// Records the cursor walks in its order.
uint32_t VisibleIds(TDataCursor& c) {
  uint32_t walked = 0;
  TRow row(c);
  c.SetToBegin();
  while (c.GetNextRecord(row.Data()) == 0) ++walked;
  return walked;
}

// A forked process that runs body and hands its tally back through a pipe; killed when the test
// gives up on it.
class TStressProcess {
 public:
  template <typename F>
  explicit TStressProcess(F body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    Pid = fork();
    if (Pid == 0) {
      close(fds[0]);
      TTally tally;
      try {
        tally = body();
      } catch (const EVARURUEngineError& e) {
        tally.Error = e.ErrorCode;
      } catch (...) {
        tally.Error = 3;
      }
      const ssize_t n = write(fds[1], &tally, sizeof tally);
      _exit(n == static_cast<ssize_t>(sizeof tally) ? 0 : 97);
    }
    close(fds[1]);
    In = fds[0];
    if (Pid < 0) ADD_FAILURE() << "fork failed";
  }
  ~TStressProcess() {
    if (Pid > 0 && !Ended) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    if (In >= 0) close(In);
  }
  TStressProcess(const TStressProcess&) = delete;
  TStressProcess& operator=(const TStressProcess&) = delete;

  // The tally once the process has ended, waiting until deadline at most.
  std::optional<TTally> Finish(Clock::time_point deadline) {
    TTally tally;
    pollfd p{In, POLLIN, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000))) == 1) break;
    }
    if (read(In, &tally, sizeof tally) != static_cast<ssize_t>(sizeof tally)) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const std::optional<int> status = ostest::WaitForExit(Pid, static_cast<int>(std::max<int64_t>(left, 1)));
    if (!status) return std::nullopt;
    Ended = true;
    return WIFEXITED(*status) && WEXITSTATUS(*status) == 0 ? std::optional<TTally>(tally) : std::nullopt;
  }

 private:
  pid_t Pid = -1;
  int In = -1;  // read end of the child's pipe
  bool Ended = false;
};

// The reader's picture of the table is from its open; meanwhile another process grew the index
// ById from one page into a tree, so the root the reader knows is a leaf now. Selecting the
// index reads it without a lock (no strict change detection): the reader finds out under the
// lock, and no error comes of it.
TEST_F(CursorTest, AnIndexAnotherProcessChangedIsReadAgainUnderTheLock) {
  Make("Hot", HotTable(), false);
  TWorker(dir.Path(), false, 1).Fill(1, 5);
  auto reader = OpenCursor("Hot");
  ASSERT_FALSE(session.GetStrictChangeDetection());
  const std::string path = dir.Path();
  {
    ostest::Child child([&](ostest::Child&) {
      TWorker w(path, false, 1);
      w.Fill(6, 300);
    });
    ASSERT_EQ(child.Wait(), 0);
  }
  EXPECT_EQ(Raised([&] { reader->SetIndexName("ById"); }), 0);
  EXPECT_EQ(VisibleIds(*reader), 300u);
}

class HotRecordStressTest : public CursorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HotRecordStressTest, NoFalseCorruptionAndExactTotals) {
  const bool strict = GetParam();
  {
    auto c = Make("Hot", HotTable());
    TRow row(*c);
    for (int32_t id = 1; id <= HotCount; ++id) {
      row.Init();
      row.Int("Id", id).Int("Amount", 0).Str("Note", "hot");
      c->AppendRecord(row.Data());
    }
    c->CloseCursor();
  }
  TWorker(dir.Path(), false, 1).Fill(101, 100 + ColdCount);
  const int seconds = StressSeconds();
  const std::string path = dir.Path();
  std::vector<std::unique_ptr<TStressProcess>> processes;
  for (int i = 0; i < WriterCount + ReaderCount; ++i) {
    const bool writer = i < WriterCount;
    processes.push_back(std::make_unique<TStressProcess>([=] {
      TWorker w(path, strict, 1234u + static_cast<uint32_t>(i));
      return w.Run(writer, i, writer ? WriterOperations : ReaderOperations, seconds);
    }));
  }
  // Generous: minutes more than the work asks for on a loaded machine.
  const auto deadline = Clock::now() + std::chrono::seconds(seconds + 600);
  TTally total;
  for (int i = 0; i < WriterCount + ReaderCount; ++i) {
    SCOPED_TRACE(i < WriterCount ? "writer " + std::to_string(i) : "reader " + std::to_string(i));
    const std::optional<TTally> t = processes[static_cast<size_t>(i)]->Finish(deadline);
    ASSERT_TRUE(t.has_value()) << "the process did not end in time or failed";
    EXPECT_EQ(t->Error, 0u) << "error met in step " << t->Step;
    EXPECT_GT(t->Reads, 0u);
    total.Updates += t->Updates;
    total.Inserts += t->Inserts;
    total.Deletes += t->Deletes;
  }
  EXPECT_GT(total.Updates, 0u);

  auto c = OpenCursor("Hot");
  EXPECT_EQ(c->GetTableRecordCount(), static_cast<uint32_t>(HotCount + ColdCount) + total.Inserts - total.Deletes);
  // Every index holds every record once.
  for (const char* index : {"", "ById", "ByAmount", "ByNote"}) {
    SCOPED_TRACE(index);
    c->SetIndexName(index);
    EXPECT_EQ(static_cast<uint32_t>(c->GetRecordCount()), c->GetTableRecordCount());
    EXPECT_EQ(VisibleIds(*c), c->GetTableRecordCount());
  }
  c->SetIndexName("ById");
  int64_t sum = 0;
  TRow row(*c);
  c->SetToBegin();
  while (c->GetNextRecord(row.Data()) == 0 && row.GetInt("Id") <= HotCount) sum += row.GetInt("Amount");
  EXPECT_EQ(sum, static_cast<int64_t>(total.Updates));
}

INSTANTIATE_TEST_SUITE_P(ChangeDetection, HotRecordStressTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Strict" : "Loose"; });

}  // namespace
