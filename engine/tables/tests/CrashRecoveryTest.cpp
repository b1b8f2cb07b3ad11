// Crash tests of the rollback journal: a child process changes a table and is killed with
// SIGKILL at its Nth write (the fault hook of platform/os), at pseudo-random N; a fresh open
// then must find every committed transaction whole, nothing of the killed one, every index in
// agreement with the records, and the RecordID and auto-increment counters not gone back.
//
// The child's work is planned from a seed and the table's contents, so the parent plans the
// same transactions and knows the two states the table may be in after the kill: the one
// after the transactions the child reported committed, or the one after the next as well.
//
// VARURU_CRASH_ROUNDS multiplies the rounds (about a minute under the sanitizers at 1).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "engine/core/TableJournal.h"
#include "engine/tables/DataTable.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "platform/classlib/StringList.h"
#include "platform/os/File.h"
#include "platform/os/Errors.h"
#include "platform/os/FileSystem.h"

using namespace cursortest;

namespace {

constexpr uint16_t NotesNo = 5;
const char* const Words[] = {"alpha", "beta", "gamma", "delta", "omega"};

struct TCrashRow {
  std::string Name;
  int32_t Code = 0;
  int32_t Amount = 0;
  std::string Notes;  // a memo: BLOB blocks and the text index
  bool operator==(const TCrashRow&) const = default;
};
using TModel = std::map<int32_t, TCrashRow>;  // by N

// N, Name, Code, Amount, Notes MEMO, Serial AUTOINC; primary index on N, a secondary on Name,
// a unique one on Code, a descending one on Amount, the text index on Notes.
TTableCreateInfo CrashTable() {
  TTableCreateInfo info;
  info.Fields = {Field("N", dtInteger), Field("Name", dtString, 40), Field("Code", dtInteger),
                 Field("Amount", dtInteger), Field("Notes", dtBlob, 0, stMemo),
                 Field("Serial", dtInteger, 0, stAutoInc)};
  info.Indexes = {Index("PK", {1}, true), Index("ByName", {2}), Index("ByCode", {3}, true),
                  Index("ByAmount", {4}, false, {1})};
  info.SecondaryIndexCount = 3;
  info.TextIndex.KeyFieldCount = 1;
  info.TextIndex.FieldNumbers[0] = NotesNo;
  info.IndexPageSize = 1024;
  info.BlobBlockSize = 64;
  return info;
}

struct TOp {
  enum { Insert, Modify, Delete } Kind;
  int32_t N;
  TCrashRow Row;
};

// One transaction's operations, from the seed and the model (which it does not change).
std::vector<TOp> Plan(uint32_t seed, const TModel& model, int maxOps = 6) {
  std::mt19937 rng(seed);
  std::vector<TOp> ops;
  TModel m = model;
  const int count = 1 + static_cast<int>(rng() % static_cast<uint32_t>(maxOps));
  for (int i = 0; i < count; ++i) {
    const uint32_t pick = rng() % 10;
    auto row = [&](int32_t n) {
      TCrashRow r;
      r.Name = "name" + std::to_string(rng() % 50);
      r.Code = n * 1000 + static_cast<int32_t>(rng() % 1000);
      r.Amount = static_cast<int32_t>(rng() % 200) - 100;
      const size_t words = rng() % 40;
      for (size_t w = 0; w < words; ++w) r.Notes += std::string(Words[rng() % 5]) + " ";
      return r;
    };
    if (m.empty() || pick < 5) {
      const int32_t n = m.empty() ? 1 : m.rbegin()->first + 1;
      ops.push_back({TOp::Insert, n, row(n)});
      m[n] = ops.back().Row;
    } else {
      auto it = m.begin();
      std::advance(it, static_cast<long>(rng() % m.size()));
      if (pick < 8) {
        ops.push_back({TOp::Modify, it->first, row(it->first)});
        m[it->first] = ops.back().Row;
      } else {
        ops.push_back({TOp::Delete, it->first, {}});
        m.erase(it);
      }
    }
  }
  return ops;
}

void ApplyToModel(const std::vector<TOp>& ops, TModel& m) {
  for (const TOp& op : ops) {
    if (op.Kind == TOp::Delete)
      m.erase(op.N);
    else
      m[op.N] = op.Row;
  }
}

// count transactions planned one after the other from model; bigNotes, when given, replaces
// the notes of every insert (memos long enough to need many BLOB blocks).
std::vector<std::vector<TOp>> PlanTransactions(std::mt19937& rng, const TModel& model, int count, int maxOps,
                                               const std::string& bigNotes = {}) {
  std::vector<std::vector<TOp>> plans;
  TModel m = model;
  for (int t = 0; t < count; ++t) {
    plans.push_back(Plan(rng(), m, maxOps));
    if (!bigNotes.empty())
      for (TOp& op : plans.back())
        if (op.Kind == TOp::Insert) op.Row.Notes = bigNotes;
    ApplyToModel(plans.back(), m);
  }
  return plans;
}

std::string ReadMemo(TDataCursor& c, TRow& row) {
  int32_t size = -1;
  c.OpenBlob(NotesNo, row.Data(), false, size, false, false, 1);
  std::string text(static_cast<size_t>(std::max(size, 0)), '\0');
  int32_t read = 0;
  if (size > 0)
    c.GetBlob(NotesNo, row.Data(), false, read, size, reinterpret_cast<uint8_t*>(text.data()), 0);
  c.FreeBlob(NotesNo, row.Data(), false, false);
  text.resize(static_cast<size_t>(std::max(read, 0)));
  return text;
}

void FillRow(TDataCursor& c, TRow& row, int32_t n, const TCrashRow& r) {
  row.Int("N", n).Str("Name", r.Name).Int("Code", r.Code).Int("Amount", r.Amount);
  int32_t size = -1;
  c.OpenBlob(NotesNo, row.Data(), false, size, false, false, 2);
  c.TruncateBlob(NotesNo, row.Data(), false, 0);
  if (!r.Notes.empty())
    c.PutBlob(NotesNo, row.Data(), false, 0, static_cast<int32_t>(r.Notes.size()),
              reinterpret_cast<const uint8_t*>(r.Notes.data()));
}

// Positions c (on its primary index) on record n.
bool Seek(TDataCursor& c, TRow& row, int32_t n) {
  c.SetToBegin();
  while (c.GetNextRecord(row.Data()) == 0)
    if (row.GetInt("N") == n) return true;
  return false;
}

void ApplyOps(TDataCursor& c, const std::vector<TOp>& ops) {
  for (const TOp& op : ops) {
    TRow row(c);
    if (op.Kind == TOp::Insert) {
      row.Init();
      FillRow(c, row, op.N, op.Row);
      c.AppendRecord(row.Data());
      continue;
    }
    if (!Seek(c, row, op.N)) throw std::runtime_error("record missing");
    if (op.Kind == TOp::Delete) {
      c.DeleteRecord(row.Data());
    } else {
      ASSERT_EQ(c.GetCurrentRecord(row.Data(), true), 0);
      FillRow(c, row, op.N, op.Row);
      c.ModifyRecord(row.Data());
    }
  }
}

// A session on the folder of its own (a fresh open: nothing cached from before).
struct TOpenDatabase {
  explicit TOpenDatabase(const std::string& folder, bool forceFlush = false) {
    RegisterTablesLayer();
    // Generous lock waits: the other processes of a test hold the brackets often.
    tablestest::StartQuickEngine(Engine, 4000, 5);
    Session.SetLockRetryCount(200);
    Session.SetLockWaitTime(5);
    Session.SetForceBufferFlush(forceFlush);
    Db = Session.OpenDataDirectory("Crash", folder);
    tablestest::QuickLockFile(Db, 2000, 5);
  }
  std::unique_ptr<TDataCursor> Open(const std::string& table, const std::string& index = "") {
    auto c = std::make_unique<TDataCursor>(Db);
    c->SetTableName(table);
    c->OpenCursor();
    if (!index.empty()) c->SetIndexName(index);
    return c;
  }
  TDataEngine Engine;
  TDataSession Session{&Engine};
  TDataDirectory* Db = nullptr;
};

// What one table holds, after every index was walked and found in agreement.
struct TSeen {
  TModel Rows;
  uint32_t LastRecordID = 0;
  uint32_t LastAutoInc = 0;
};

TSeen ReadAndCheck(TDataCursor& c) {
  TSeen seen;
  std::map<uint32_t, int32_t> idOfN;  // RecordID -> N, by the primary index
  uint32_t maxSerial = 0, maxID = 0;
  {
    c.SetIndexName("");
    TRow row(c);
    c.SetToBegin();
    int32_t last = INT32_MIN;
    while (c.GetNextRecord(row.Data()) == 0) {
      const int32_t n = row.GetInt("N");
      EXPECT_GT(n, last) << "primary index out of order";
      last = n;
      seen.Rows[n] = {row.GetStr("Name"), row.GetInt("Code"), row.GetInt("Amount"), ReadMemo(c, row)};
      idOfN[row.RecordID()] = n;
      maxSerial = std::max(maxSerial, static_cast<uint32_t>(row.GetInt("Serial")));
      maxID = std::max(maxID, row.RecordID());
    }
    EXPECT_EQ(static_cast<size_t>(c.GetRecordCount()), seen.Rows.size());
  }
  struct TWalk {
    const char* Index;
    int (*Compare)(const TCrashRow&, const TCrashRow&);  // < 0 when the first must come first
  };
  const TWalk walks[] = {
      {"ByName", [](const TCrashRow& a, const TCrashRow& b) { return a.Name.compare(b.Name); }},
      {"ByCode", [](const TCrashRow& a, const TCrashRow& b) { return a.Code < b.Code ? -1 : (a.Code > b.Code); }},
      {"ByAmount", [](const TCrashRow& a, const TCrashRow& b) { return a.Amount > b.Amount ? -1 : (a.Amount < b.Amount); }},
  };
  for (const TWalk& w : walks) {
    SCOPED_TRACE(w.Index);
    c.SetIndexName(w.Index);
    TRow row(c);
    c.SetToBegin();
    TModel walked;
    const TCrashRow* previous = nullptr;
    TCrashRow last;
    while (c.GetNextRecord(row.Data()) == 0) {
      const int32_t n = row.GetInt("N");
      auto it = idOfN.find(row.RecordID());
      EXPECT_TRUE(it != idOfN.end() && it->second == n) << "index entry of no record";
      EXPECT_EQ(walked.count(n), 0u) << "record twice in the index";
      TCrashRow r{row.GetStr("Name"), row.GetInt("Code"), row.GetInt("Amount"), ""};
      if (previous) {
        EXPECT_LE(w.Compare(last, r), 0) << "index out of order";
      }
      last = r;
      previous = &last;
      walked[n] = r;
    }
    EXPECT_EQ(walked.size(), seen.Rows.size()) << "index and records disagree";
  }
  c.SetIndexName("");
  for (const char* word : Words) {
    std::set<int32_t> expected;
    for (const auto& [n, r] : seen.Rows)
      if (r.Notes.find(word) != std::string::npos) expected.insert(n);
    const uint32_t h = c.AddFilter(std::string("TEXTSEARCH('") + word + "' IN Notes)");
    c.ActivateFilter(h);
    std::set<int32_t> got;
    TRow row(c);
    c.SetToBegin();
    while (c.GetNextRecord(row.Data()) == 0) got.insert(row.GetInt("N"));
    c.DropFilter(h);
    EXPECT_EQ(got, expected) << "text index for " << word;
  }
  seen.LastRecordID = c.GetLastRecordID();
  seen.LastAutoInc = c.GetLastAutoInc();
  EXPECT_GE(seen.LastRecordID, maxID);
  EXPECT_GE(seen.LastAutoInc, maxSerial);
  return seen;
}

// Kills the process at its Nth write from now.
struct TKillAt {
  static uint32_t Hook(void* context, uint64_t, size_t, int64_t) {
    auto* left = static_cast<uint32_t*>(context);
    if (*left > 0 && --*left == 0) raise(SIGKILL);
    return 0;
  }
};
uint32_t KillCountdown = 0;
void KillAtWrite(uint32_t n) {
  KillCountdown = n;
  os::SetWriteFaultHook(n == 0 ? nullptr : &TKillAt::Hook, &KillCountdown);
}

int Rounds(int base) {
  const char* v = std::getenv("VARURU_CRASH_ROUNDS");
  const int factor = v ? std::max(1, std::atoi(v)) : 1;
  return base * factor;
}

class CrashRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("VARURU_CRASH_NO_JOURNAL")) SetTableJournalsEnabled(false);  // to see the test catch the fault
    TOpenDatabase d(dir.Path());
    for (const char* name : {"Crash", "Crash2"}) {
      auto c = std::make_unique<TDataCursor>(d.Db);
      c->SetTableName(name);
      c->SetExclusive(true);
      c->CreateTable(CrashTable());
    }
  }

  // Runs body in a child process whose writes are counted from killAt (0: never killed); the
  // child writes one byte to its pipe after each transaction it committed. Returns how many it
  // confirmed, once the child is gone.
  int RunChild(uint32_t killAt, const std::function<void(int confirmFd)>& body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int code = 0;
      try {
        KillAtWrite(killAt);
        body(fds[1]);
      } catch (const std::exception& e) {
        fprintf(stderr, "child failed: %s\n", e.what());
        code = 3;
      }
      KillAtWrite(0);
      _exit(::testing::Test::HasFailure() ? 4 : code);
    }
    close(fds[1]);
    int confirmed = 0;
    char b;
    while (read(fds[0], &b, 1) == 1) ++confirmed;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "child status " << status;
    ++children;
    if (WIFSIGNALED(status)) ++kills;
    return confirmed;
  }

  // How many writers were really killed: a kill point past a child's last write lets it finish.
  void TearDown() override {
    if (children == 0) return;
    RecordProperty("kills", kills);
    RecordProperty("writers", children);
    fprintf(stderr, "%d of %d writers killed\n", kills, children);
  }

  static void Confirm(int fd) { EXPECT_EQ(write(fd, "c", 1), 1); }

  // Matches what the table holds against the model after `confirmed` of the planned
  // transactions, or after one more; the model becomes the state found.
  void Expect(const TSeen& seen, TModel& model, const std::vector<std::vector<TOp>>& plans, int confirmed,
              TSeen& previous) {
    TModel committed = model;
    for (int i = 0; i < confirmed; ++i) ApplyToModel(plans[static_cast<size_t>(i)], committed);
    TModel withNext = committed;
    if (static_cast<size_t>(confirmed) < plans.size()) ApplyToModel(plans[static_cast<size_t>(confirmed)], withNext);
    const bool whole = seen.Rows == committed || seen.Rows == withNext;
    EXPECT_TRUE(whole) << "table holds " << seen.Rows.size() << " records, expected " << committed.size() << " or "
                       << withNext.size() << " after " << confirmed << " commits";
    model = seen.Rows == committed ? committed : withNext;
    EXPECT_GE(seen.LastRecordID, previous.LastRecordID) << "RecordID counter went back";
    EXPECT_GE(seen.LastAutoInc, previous.LastAutoInc) << "auto-increment counter went back";
    previous = seen;
  }

  // Transactions over table (and, with second, the same work on the second table in the
  // same transaction), the child killed at a pseudo-random write.
  void TransactionRounds(int rounds, bool twoTables, int opsPerTransaction, uint32_t maxKill) {
    TModel model;
    TSeen previous;
    std::mt19937 rng(twoTables ? 77 : 7);
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::vector<std::vector<TOp>> plans = PlanTransactions(rng, model, 6, opsPerTransaction);
      const uint32_t killAt = 1 + rng() % maxKill;
      const int confirmed = RunChild(killAt, [&](int fd) {
        TOpenDatabase d(dir.Path(), twoTables);  // forced flushes: the durable path too
        auto c = d.Open("Crash");
        std::unique_ptr<TDataCursor> c2 = twoTables ? d.Open("Crash2") : nullptr;
        for (const auto& ops : plans) {
          d.Db->StartTransaction();
          ApplyOps(*c, ops);
          if (c2) ApplyOps(*c2, ops);
          d.Db->CommitTransaction(false, true);
          Confirm(fd);
        }
      });
      TOpenDatabase d(dir.Path());
      auto c = d.Open("Crash");
      const TSeen seen = ReadAndCheck(*c);
      if (twoTables) {
        auto c2 = d.Open("Crash2");
        const TSeen seen2 = ReadAndCheck(*c2);
        EXPECT_EQ(seen.Rows, seen2.Rows) << "a commit over two tables was split";
      }
      Expect(seen, model, plans, confirmed, previous);
    }
    EXPECT_FALSE(os::FileExists(dir / "Crash.dat-jnl"));
  }

  ostest::ScratchDir dir;
  int children = 0;
  int kills = 0;
};

TEST_F(CrashRecoveryTest, KilledTransactionsLeaveEveryCommitWholeAndNothingElse) {
  TransactionRounds(Rounds(30), false, 6, 220);
}

TEST_F(CrashRecoveryTest, KilledCommitOverTwoTablesIsAllOrNothing) {
  TransactionRounds(Rounds(15), true, 4, 300);
}

// Single inserts outside a transaction, with big memos and caches so small that units are
// written back in the middle of the insert.
TEST_F(CrashRecoveryTest, KilledSingleInsertWithWriteBackLeavesTheTableWhole) {
  TModel model;
  TSeen previous;
  std::mt19937 rng(11);
  for (int round = 0; round < Rounds(15) && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::vector<TOp>> plans = PlanTransactions(rng, model, 4, 1, std::string(3000, 'x') + " omega");
    const uint32_t killAt = 1 + rng() % 160;
    const int confirmed = RunChild(killAt, [&](int fd) {
      TOpenDatabase d(dir.Path());
      d.Engine.MaxTableBlobBufferCount = 4;
      d.Engine.MaxTableIndexBufferCount = 2;
      d.Engine.MaxTableDataBufferCount = 2;
      auto c = d.Open("Crash");
      for (const auto& ops : plans) {
        ApplyOps(*c, ops);
        Confirm(fd);
      }
    });
    TOpenDatabase d(dir.Path());
    auto c = d.Open("Crash");
    Expect(ReadAndCheck(*c), model, plans, confirmed, previous);
  }
}

// Two more processes read and write the same table (their own records, N from 1000000 on)
// while the writer is killed; they are killed afterwards too.
TEST_F(CrashRecoveryTest, KillWhileOthersReadAndWrite) {
  TModel model;
  TSeen previous;
  std::mt19937 rng(23);
  for (int round = 0; round < Rounds(6) && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<pid_t> others;
    for (int k = 0; k < 2; ++k) {
      const pid_t pid = fork();
      if (pid == 0) {
        try {
          TOpenDatabase d(dir.Path());
          auto c = d.Open("Crash");
          for (int32_t i = 0;; ++i) {
            if (k == 0) {
              TRow row(*c);
              c->SetToBegin();
              while (c->GetNextRecord(row.Data()) == 0) {
              }
            } else {
              TRow row(*c);
              row.Init();
              FillRow(*c, row, 1000000 + round * 100000 + i, {"other", 900000000 + round * 100000 + i, 0, "beta"});
              c->AppendRecord(row.Data());
              usleep(1000);  // pacing only: the writer under test gets its turns too
            }
          }
        } catch (...) {
        }
        _exit(0);
      }
      others.push_back(pid);
    }
    const std::vector<std::vector<TOp>> plans = PlanTransactions(rng, model, 6, 5);
    const uint32_t killAt = 1 + rng() % 200;
    const int confirmed = RunChild(killAt, [&](int fd) {
      TOpenDatabase d(dir.Path());
      auto c = d.Open("Crash");
      for (const auto& ops : plans) {
        // The other writer's change locks may hold the transaction off for a while.
        for (int attempt = 0;; ++attempt) {
          try {
            d.Db->StartTransaction();
            break;
          } catch (const EVARURUEngineError& e) {
            if (e.ErrorCode != VARURU_TRANSLOCK || attempt == 1000) throw;
          }
        }
        ApplyOps(*c, ops);
        d.Db->CommitTransaction(false, true);
        Confirm(fd);
      }
    });
    for (pid_t pid : others) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    TOpenDatabase d(dir.Path());
    auto c = d.Open("Crash");
    TSeen seen = ReadAndCheck(*c);
    // The others' records are checked by the index walks; the writer's part must be whole.
    for (auto it = seen.Rows.begin(); it != seen.Rows.end();)
      it = it->first >= 1000000 ? seen.Rows.erase(it) : std::next(it);
    Expect(seen, model, plans, confirmed, previous);
  }
}

// A journal left by a killed writer: files that cannot be written back refuse to open; a
// rename rolls the journal back first (the renamed table is whole); a delete removes it, so
// that a table made anew under the name never meets it.
TEST_F(CrashRecoveryTest, AJournalIsSettledBeforeTheFilesAreRenamedOrDeleted) {
  const std::string journal = dir / "Crash.dat-jnl";
  // Kills the writer of one transaction at its first write after the journal holds something.
  auto leaveJournal = [&](const char* table) {
    for (uint32_t killAt = 6; killAt < 200; ++killAt) {
      RunChild(killAt, [&](int) {
        TOpenDatabase d(dir.Path());
        auto c = d.Open(table);
        d.Db->StartTransaction();
        TModel none;
        ApplyOps(*c, Plan(5, none, 6));
        d.Db->CommitTransaction(false, true);
      });
      if (os::FileExists(dir / (std::string(table) + ".dat-jnl"))) return;
    }
    FAIL() << "no kill left a journal";
  };
  leaveJournal("Crash");
  const std::string names[] = {dir / "Crash.dat", dir / "Crash.idx", dir / "Crash.blb"};
  for (const std::string& n : names) os::SetReadOnly(n, true);
  {
    TOpenDatabase d(dir.Path());
    std::array<std::string, EngineErrorContextCount> context;
    EXPECT_EQ(tablestest::Raised([&] { d.Open("Crash"); }, nullptr, &context), VARURU_OSEACCES);
    EXPECT_EQ(context[3], journal);
  }
  for (const std::string& n : names) os::SetReadOnly(n, false);
  {
    TOpenDatabase d(dir.Path());
    TDataCursor c(d.Db);
    c.SetTableName("Crash");
    c.RenameTable("Moved");
    EXPECT_FALSE(os::FileExists(journal));
    EXPECT_FALSE(os::FileExists(dir / "Moved.dat-jnl"));
    auto moved = d.Open("Moved");
    EXPECT_TRUE(ReadAndCheck(*moved).Rows.empty());
  }
  leaveJournal("Crash2");
  {
    TOpenDatabase d(dir.Path());
    TDataCursor c(d.Db);
    c.SetTableName("Crash2");
    c.DeleteTable();
    EXPECT_FALSE(os::FileExists(dir / "Crash2.dat-jnl"));
    c.SetExclusive(true);
    c.CreateTable(CrashTable());
    c.SetExclusive(false);
    auto fresh = d.Open("Crash2");
    EXPECT_TRUE(ReadAndCheck(*fresh).Rows.empty());
  }
}

// Between its changes a writer keeps its journal cut to zero bytes. Other processes pass it
// by: a reader whose files are read-only opens the table, and another writer takes the file
// over for its own transaction and leaves it at its close, the keeper still having the table
// open; the keeper's next change reuses it, and the journal goes with the table's last handle.
TEST_F(CrashRecoveryTest, AKeptJournalIsPassedByAndTakenOverByOtherProcesses) {
  const std::string journal = dir / "Crash.dat-jnl";
  auto kept = [&] { return TableJournalSize(journal) == std::optional<uint64_t>(0); };
  std::mt19937 rng(31);
  TModel model;
  const auto plans = PlanTransactions(rng, model, 3, 4);
  {
    TOpenDatabase d(dir.Path());
    auto c = d.Open("Crash");
    d.Db->StartTransaction();
    ApplyOps(*c, plans[0]);
    d.Db->CommitTransaction(false, true);
    EXPECT_TRUE(kept()) << "cut and kept after the commit";

    const std::string names[] = {dir / "Crash.dat", dir / "Crash.idx", dir / "Crash.blb"};
    for (const std::string& n : names) os::SetReadOnly(n, true);
    RunChild(0, [&](int) {
      TOpenDatabase other(dir.Path());
      auto r = other.Open("Crash");
      TModel after = model;
      ApplyToModel(plans[0], after);
      EXPECT_EQ(ReadAndCheck(*r).Rows, after);
    });
    for (const std::string& n : names) os::SetReadOnly(n, false);

    EXPECT_EQ(RunChild(0, [&](int fd) {
                TOpenDatabase other(dir.Path());
                auto w = other.Open("Crash");
                other.Db->StartTransaction();
                ApplyOps(*w, plans[1]);
                other.Db->CommitTransaction(false, true);
                EXPECT_TRUE(kept());
                Confirm(fd);
              }),
              1);
    EXPECT_TRUE(kept()) << "left for the keeper, which has the table open";
    os::FileIdentity before, after;
    ASSERT_TRUE(os::GetExactFileIdentity(journal, before));
    d.Db->StartTransaction();
    ApplyOps(*c, plans[2]);
    d.Db->CommitTransaction(false, true);
    EXPECT_TRUE(kept());
    ASSERT_TRUE(os::GetExactFileIdentity(journal, after));
    EXPECT_TRUE(before.device == after.device && before.inode == after.inode) << "reused, not made anew";
    for (const auto& ops : plans) ApplyToModel(ops, model);
    EXPECT_EQ(ReadAndCheck(*c).Rows, model);
  }
  EXPECT_FALSE(os::FileExists(journal));
}

// Between two transactions of a keeper, another process removes its kept journal, or puts an
// empty file of its own under the name: the next commit finds out and journals into the file
// the name leads to (a change journaled into a file without the name could not be rolled back
// after a crash), so the name is kept after the commit and goes with the keeper's last handle.
TEST_F(CrashRecoveryTest, AKeptJournalRemovedOrReplacedBetweenTransactionsIsNotWrittenUnnamed) {
  const std::string journal = dir / "Crash.dat-jnl";
  const struct {
    const char* Name;
    bool Replace;  // else removed
  } cases[] = {{"replaced by an empty file", true}, {"removed", false}};
  std::mt19937 rng(37);
  TModel model;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    const auto plans = PlanTransactions(rng, model, 2, 4);
    {
      TOpenDatabase d(dir.Path());
      auto c = d.Open("Crash");
      d.Db->StartTransaction();
      ApplyOps(*c, plans[0]);
      d.Db->CommitTransaction(false, true);
      ASSERT_EQ(TableJournalSize(journal), std::optional<uint64_t>(0));
      EXPECT_EQ(RunChild(0, [&](int fd) {
        if (k.Replace) {
          const std::string fresh = journal + ".new";
          EXPECT_TRUE(os::File::Open(fresh, os::FileAccess::ReadWrite, os::FileShare::ReadWrite,
                                     os::FileDisposition::CreateNewExact) != nullptr);
          EXPECT_EQ(std::rename(fresh.c_str(), journal.c_str()), 0);
        } else {
          EXPECT_EQ(std::remove(journal.c_str()), 0);
        }
        Confirm(fd);
      }), 1);
      d.Db->StartTransaction();
      ApplyOps(*c, plans[1]);
      d.Db->CommitTransaction(false, true);
      os::FileIdentity after;
      ASSERT_TRUE(os::GetExactFileIdentity(journal, after)) << "the commit journaled under the name";
      EXPECT_EQ(after.size, 0u);
      for (const auto& ops : plans) ApplyToModel(ops, model);
      EXPECT_EQ(ReadAndCheck(*c).Rows, model);
    }
    EXPECT_FALSE(os::FileExists(journal)) << "the file the keeper wrote into was the named one";
  }
}

// A writer killed between two transactions leaves its kept journal, empty: the next open
// finds the first transaction whole, a writer uses the file, an exclusive open clears it away,
// and a rename or a delete of the table goes ahead of it.
TEST_F(CrashRecoveryTest, AJournalLeftEmptyBetweenTransactionsTripsNothing) {
  const std::string journal = dir / "Crash.dat-jnl";
  std::mt19937 rng(41);
  TModel model;
  auto killedBetween = [&](const char* table) {
    const auto plans = PlanTransactions(rng, model, 2, 4);
    EXPECT_EQ(RunChild(0, [&](int fd) {
                TOpenDatabase d(dir.Path());
                auto c = d.Open(table);
                d.Db->StartTransaction();
                ApplyOps(*c, plans[0]);
                d.Db->CommitTransaction(false, true);
                Confirm(fd);
                raise(SIGKILL);
              }),
              1);
    EXPECT_EQ(TableJournalSize(dir / (std::string(table) + ".dat-jnl")), std::optional<uint64_t>(0));
    ApplyToModel(plans[0], model);
    return plans[1];
  };
  const std::vector<TOp> next = killedBetween("Crash");
  {
    TOpenDatabase d(dir.Path());
    auto c = d.Open("Crash");
    EXPECT_EQ(ReadAndCheck(*c).Rows, model);
    d.Db->StartTransaction();
    ApplyOps(*c, next);
    d.Db->CommitTransaction(false, true);
    ApplyToModel(next, model);
    EXPECT_EQ(ReadAndCheck(*c).Rows, model);
  }
  EXPECT_FALSE(os::FileExists(journal));

  killedBetween("Crash");
  {
    TOpenDatabase d(dir.Path());
    TDataCursor c(d.Db);
    c.SetTableName("Crash");
    c.SetExclusive(true);
    c.OpenCursor();
    EXPECT_FALSE(os::FileExists(journal)) << "an exclusive open clears it away";
    EXPECT_EQ(ReadAndCheck(c).Rows, model);
  }

  killedBetween("Crash");
  {
    TOpenDatabase d(dir.Path());
    TDataCursor c(d.Db);
    c.SetTableName("Crash");
    EXPECT_EQ(Raised([&] { c.RenameTable("Moved"); }), 0);
    EXPECT_FALSE(os::FileExists(journal));
    auto moved = d.Open("Moved");
    EXPECT_EQ(ReadAndCheck(*moved).Rows, model);
  }
  model.clear();
  killedBetween("Crash2");
  {
    TOpenDatabase d(dir.Path());
    TDataCursor c(d.Db);
    c.SetTableName("Crash2");
    EXPECT_EQ(Raised([&] { c.DeleteTable(); }), 0);
    EXPECT_FALSE(os::FileExists(dir / "Crash2.dat-jnl"));
  }
}

// The journal file goes with the table's last close, wherever the table was open: a close that
// leaves other handles (another process's, another session's of this process) leaves it for
// their changes, and the last of them takes it away. An empty one a killed writer left holds
// nothing: the table opens and reads as ever beside it, and the next last close takes it away,
// a reader's too.
TEST_F(CrashRecoveryTest, AJournalFileGoesWithTheTablesLastClose) {
  const std::string journal = dir / "Crash.dat-jnl";
  auto kept = [&] { return TableJournalSize(journal) == std::optional<uint64_t>(0); };
  std::mt19937 rng(43);
  TModel model;  // what the table holds, as far as this process knows
  auto insert = [&](TDataCursor& c, const char* name) {
    const int32_t n = model.empty() ? 1 : model.rbegin()->first + 1;
    const TCrashRow row{name, n * 1000, 1, "alpha"};
    ApplyOps(c, {{TOp::Insert, n, row}});
    model[n] = row;
  };
  // One insert outside a transaction, then one transaction.
  auto write = [&](TOpenDatabase& d, TDataCursor& c) {
    insert(c, "single");
    const auto plans = PlanTransactions(rng, model, 1, 3);
    d.Db->StartTransaction();
    ApplyOps(c, plans[0]);
    d.Db->CommitTransaction(false, true);
    ApplyToModel(plans[0], model);
  };
  // A writer in another process; the table as it left it is read here.
  auto otherWriter = [&](bool killedAfter) {
    EXPECT_EQ(RunChild(0, [&](int fd) {
                TOpenDatabase other(dir.Path());
                auto w = other.Open("Crash");
                write(other, *w);
                Confirm(fd);
                if (killedAfter) raise(SIGKILL);
              }),
              1);
  };

  {
    SCOPED_TRACE("one process alone");
    TOpenDatabase d(dir.Path());
    auto c = d.Open("Crash");
    write(d, *c);
    EXPECT_TRUE(kept()) << "kept between changes while the table is open";
    c.reset();
    EXPECT_FALSE(os::FileExists(journal));
  }
  {
    SCOPED_TRACE("another process closes first");
    TOpenDatabase d(dir.Path());
    d.Session.SetStrictChangeDetection(true);  // reads see the other process's change
    auto c = d.Open("Crash");
    otherWriter(false);
    EXPECT_TRUE(kept()) << "left for this process, which has the table open";
    model = ReadAndCheck(*c).Rows;
    write(d, *c);
    EXPECT_EQ(ReadAndCheck(*c).Rows, model);
    c.reset();
    EXPECT_FALSE(os::FileExists(journal)) << "the last close took it away";
  }
  {
    SCOPED_TRACE("another session of this process closes first");
    TOpenDatabase d(dir.Path());
    TDataSession second(&d.Engine);
    TDataDirectory* db2 = second.OpenDataDirectory("Second", dir.Path());
    tablestest::QuickLockFile(db2, 2000, 5);
    auto c = d.Open("Crash");
    {
      TDataCursor w(db2);
      w.SetTableName("Crash");
      w.OpenCursor();
      insert(w, "second");
      EXPECT_TRUE(kept());
    }
    EXPECT_TRUE(kept()) << "left for the first session, which has the table open";
    insert(*c, "first");
    EXPECT_EQ(ReadAndCheck(*c).Rows, model);
    c.reset();
    EXPECT_FALSE(os::FileExists(journal)) << "the last close took it away";
  }
  {
    SCOPED_TRACE("left empty by a killed writer, then only read");
    otherWriter(true);
    {
      TOpenDatabase d(dir.Path());
      auto c = d.Open("Crash");
      EXPECT_TRUE(kept()) << "harmless: the table opens and reads beside it";
      model = ReadAndCheck(*c).Rows;
    }
    EXPECT_FALSE(os::FileExists(journal)) << "the reader's last close took it away";
  }
  {
    SCOPED_TRACE("left empty by a killed writer while this process had the table open");
    TOpenDatabase d(dir.Path());
    d.Session.SetStrictChangeDetection(true);
    auto c = d.Open("Crash");
    otherWriter(true);
    EXPECT_TRUE(kept());
    model = ReadAndCheck(*c).Rows;
    insert(*c, "after");  // takes the file over
    EXPECT_TRUE(kept());
    EXPECT_EQ(ReadAndCheck(*c).Rows, model);
    c.reset();
    EXPECT_FALSE(os::FileExists(journal)) << "the last close took it away";
  }
}

// A writer that reuses its kept journal is killed at every write of its second commit in turn:
// the table holds the first transaction, or both, whole, and no journal trips the next open.
TEST_F(CrashRecoveryTest, KilledAtEachWriteOfACommitIntoTheKeptJournal) {
  TModel model;
  TSeen previous;
  std::mt19937 rng(53);
  bool finished = false;
  for (uint32_t killAt = 1; !finished && killAt < 400 && !HasFailure(); ++killAt) {
    SCOPED_TRACE("write " + std::to_string(killAt));
    const auto plans = PlanTransactions(rng, model, 2, 4);
    const int confirmed = RunChild(0, [&](int fd) {
      TOpenDatabase d(dir.Path());
      auto c = d.Open("Crash");
      d.Db->StartTransaction();
      ApplyOps(*c, plans[0]);
      d.Db->CommitTransaction(false, true);
      Confirm(fd);
      d.Db->StartTransaction();
      ApplyOps(*c, plans[1]);
      KillAtWrite(killAt);
      d.Db->CommitTransaction(false, true);
      KillAtWrite(0);
      Confirm(fd);
    });
    finished = confirmed == 2;
    TOpenDatabase d(dir.Path());
    auto c = d.Open("Crash");
    Expect(ReadAndCheck(*c), model, plans, std::max(confirmed, 1), previous);
    EXPECT_EQ(TableJournalSize(dir / "Crash.dat-jnl").value_or(0), 0u) << "settled by the open";
  }
  EXPECT_TRUE(finished) << "the commit has fewer writes than the kill points tried";
}

// A writer keeps the table open over two small transactions; between them another process
// appends a record (a memo too), which moves every file's end. The writer is killed at each
// write of its second commit in turn: the other process's records all stay (the journal took
// the files' lengths as they were after the append, not as the writer's last change left
// them), the first transaction is whole, the second whole or absent, the indexes agree.
TEST_F(CrashRecoveryTest, KilledAtEachWriteAfterAnotherProcessAppendedBetweenTransactions) {
  TModel model;
  TSeen previous;
  std::set<int32_t> appended;  // the other process's records
  for (const bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "forced flushes" : "kept journal");
    std::mt19937 rng(durable ? 61 : 59);
    bool finished = false;
    for (uint32_t killAt = 1; !finished && killAt < 400 && !HasFailure(); ++killAt) {
      SCOPED_TRACE("write " + std::to_string(killAt));
      const auto plans = PlanTransactions(rng, model, 2, 3);
      ostest::Child writer([&](ostest::Child& parent) {
        TOpenDatabase d(dir.Path(), durable);
        auto c = d.Open("Crash");
        d.Db->StartTransaction();
        ApplyOps(*c, plans[0]);
        d.Db->CommitTransaction(false, true);
        parent.Send(1);
        parent.Receive();  // the other process has appended
        d.Db->StartTransaction();
        ApplyOps(*c, plans[1]);
        KillAtWrite(killAt);
        d.Db->CommitTransaction(false, true);
        KillAtWrite(0);
        parent.Send(2);
      });
      ASSERT_EQ(writer.Receive(), std::optional<uint32_t>(1));
      {
        TOpenDatabase other(dir.Path());
        auto c = other.Open("Crash");
        const int32_t n = 1000000 + static_cast<int32_t>(appended.size());
        TRow row(*c);
        row.Init();
        FillRow(*c, row, n, {"other", 900000000 + n, 7, std::string(200, 'b') + " beta"});
        c->AppendRecord(row.Data());
        appended.insert(n);
      }
      writer.Send(0);
      const std::optional<uint32_t> second = writer.Receive();
      const int status = writer.Wait();
      finished = second == std::optional<uint32_t>(2);
      EXPECT_TRUE(finished ? status == 0 : status == -1) << "writer ended with " << status;
      ++children;
      if (!finished) ++kills;

      TOpenDatabase d(dir.Path());
      auto c = d.Open("Crash");
      TSeen seen = ReadAndCheck(*c);
      std::set<int32_t> others;
      for (auto it = seen.Rows.begin(); it != seen.Rows.end();) {
        if (it->first < 1000000) {
          ++it;
          continue;
        }
        others.insert(it->first);
        it = seen.Rows.erase(it);
      }
      EXPECT_EQ(others, appended) << "the other process's records";
      Expect(seen, model, plans, finished ? 2 : 1, previous);
      EXPECT_EQ(TableJournalSize(dir / "Crash.dat-jnl").value_or(0), 0u) << "settled by the open";
    }
    EXPECT_TRUE(finished) << "the commit has fewer writes than the kill points tried";
  }
}

// A writer holding the table lock is stopped in the middle of its flush; another process
// meets its journal, leaves it alone (its lock is held) and still opens the table; the writer
// then finishes and its change is there whole.
TEST_F(CrashRecoveryTest, LiveTableLockedWritersJournalIsLeftAlone) {
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  static int pauseIn = -1, pauseOut = -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(toParent[0]);
    close(toChild[1]);
    pauseIn = toChild[0];
    pauseOut = toParent[1];
    int code = 0;
    try {
      TOpenDatabase d(dir.Path());
      auto c = d.Open("Crash");
      c->LockTable();
      static uint32_t countdown = 2;  // the journal is made, the table not yet touched
      os::SetWriteFaultHook(
          [](void*, uint64_t, size_t, int64_t) -> uint32_t {
            if (countdown > 0 && --countdown == 0) {
              char b = 'p';
              if (write(pauseOut, &b, 1) != 1 || read(pauseIn, &b, 1) != 1) _exit(5);
            }
            return 0;
          },
          nullptr);
      TRow row(*c);
      row.Init();
      FillRow(*c, row, 1, {"locked", 1000, 5, "alpha beta"});
      c->AppendRecord(row.Data());
      os::SetWriteFaultHook(nullptr, nullptr);
      c->UnlockTable();
    } catch (const std::exception& e) {
      fprintf(stderr, "writer failed: %s\n", e.what());
      code = 3;
    }
    _exit(code);
  }
  close(toParent[1]);
  close(toChild[0]);
  char b = 0;
  ASSERT_EQ(read(toParent[0], &b, 1), 1) << "the writer never reached its flush";
  const std::string journal = dir / "Crash.dat-jnl";
  EXPECT_TRUE(os::FileExists(journal));
  EXPECT_TRUE(TableJournalLive(journal));
  {
    TOpenDatabase d(dir.Path());
    auto c = d.Open("Crash");  // meets the journal: a living writer's, left alone
    EXPECT_TRUE(os::FileExists(journal));
  }
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(toParent[0]);
  close(toChild[1]);
  EXPECT_FALSE(os::FileExists(journal));
  TOpenDatabase d(dir.Path());
  auto c = d.Open("Crash");
  const TSeen seen = ReadAndCheck(*c);
  EXPECT_EQ(seen.Rows, (TModel{{1, {"locked", 1000, 5, "alpha beta"}}}));
}


// ---- Swapping rebuilt files in ----------------------------------------------------------------

// Renames of the process from now on: each is told on fd (one byte, before it happens); the
// Nth then kills the process, or fails with access denied.
struct TRenameFault {
  static inline uint32_t Left = 0;
  static inline bool Kill = false;
  static inline int Fd = -1;
  static inline bool Fired = false;
  static uint32_t Hook(void*, std::string_view, std::string_view) {
    if (Fd >= 0 && write(Fd, "r", 1) != 1) _exit(6);
    if (Left > 0 && --Left == 0) {
      Fired = true;
      if (Kill) raise(SIGKILL);
      return os::ERROR_ACCESS_DENIED;
    }
    return 0;
  }
};

// Files of the folder that are not the tables', their backups or the lock file: a swap's
// marker or its staged and discarded files left behind.
std::vector<std::string> StrayFiles(const std::string& folder) {
  std::vector<std::string> stray;
  for (const std::string& name : os::ListFileNames(folder + "/*"))
    if (name.rfind("Crash", 0) != 0 || name.find("-swp") != std::string::npos) stray.push_back(name);
  std::erase(stray, std::string("varuru.lck"));
  return stray;
}

// Optimize of a table with records, the child killed (or the rename failed) at each rename of
// the swap in turn. Before anything else the data file is there under the table's name (a
// program that checks for it by name must never take the table for missing); then whoever
// asks first (its existence, an open, a create over it) finds the swap ended, and the table
// holds every record once, its indexes sound, old files or new, with no marker or stray file.
TEST_F(CrashRecoveryTest, AnOptimizeCutShortAtAnyRenameLeavesTheTableWhole) {
  ostest::ScratchDir work;
  TModel model;
  {
    TOpenDatabase d(dir.Path());
    auto c = d.Open("Crash");
    std::mt19937 rng(18);
    for (const auto& ops : PlanTransactions(rng, model, 8, 6)) {
      ApplyOps(*c, ops);
      ApplyToModel(ops, model);
    }
    ASSERT_GT(model.size(), 5u);
  }
  for (const bool discard : {false, true}) {
    for (const bool kill : {true, false}) {
      uint32_t renames = 0;
      for (uint32_t n = 1; n < 40 && !HasFailure(); ++n) {
        SCOPED_TRACE(std::string(discard ? "discarding" : "keeping backups") + (kill ? ", killed" : ", failed") +
                     " at rename " + std::to_string(n));
        renames = static_cast<uint32_t>(RunChild(0, [&](int fd) {
          TOpenDatabase d(dir.Path());
          d.Session.SetPrivateDir(work.Path());
          TDataCursor c(d.Db);
          c.SetTableName("Crash");
          c.SetExclusive(true);
          TRenameFault::Left = n;
          TRenameFault::Kill = kill;
          TRenameFault::Fd = fd;
          os::SetRenameFaultHook(&TRenameFault::Hook, nullptr);
          try {
            c.OptimizeTable("ByName", discard);
          } catch (const EVARURUEngineError&) {
            if (!TRenameFault::Fired) throw;  // only the injected failure is expected
          }
          os::SetRenameFaultHook(nullptr, nullptr);
        }));
        EXPECT_TRUE(os::FileExists(dir / "Crash.dat")) << "the table's data file left its name";
        {
          TOpenDatabase d(dir.Path());
          TDataCursor c(d.Db);
          c.SetTableName("Crash");
          switch (n % 3) {
            case 0:
              EXPECT_TRUE(d.Db->TableExists("Crash"));
              break;
            case 1:
              c.SetExclusive(true);
              EXPECT_EQ(Raised([&] { c.CreateTable(CrashTable()); }), VARURU_TABLEEXISTS);
              c.SetExclusive(false);
              break;
            default:
              break;
          }
          c.OpenCursor();
          EXPECT_FALSE(os::FileExists(dir / "Crash.dat-swp"));
          EXPECT_EQ(ReadAndCheck(c).Rows, model);
          c.CloseCursor();
          TDataCursor verify(d.Db);
          verify.SetTableName("Crash");
          verify.SetExclusive(true);
          EXPECT_TRUE(verify.RepairTable(true, false, false, false, false));
        }
        EXPECT_EQ(StrayFiles(dir.Path()), std::vector<std::string>{});
        if (renames < n) break;  // the swap had fewer renames: it ran to its end
      }
      EXPECT_GE(renames, 5u) << "the swap was never cut short";
    }
  }
}

// An empty cuts the three files in turn: killed at any write, the table opens next time whole,
// with every record or with none.
TEST_F(CrashRecoveryTest, AnEmptyKilledAtAnyWriteLeavesTheTableWholeOrEmpty) {
  TModel model;
  {
    TOpenDatabase d(dir.Path());
    auto c = d.Open("Crash");
    std::mt19937 rng(23);
    for (const auto& ops : PlanTransactions(rng, model, 6, 6)) {
      ApplyOps(*c, ops);
      ApplyToModel(ops, model);
    }
    ASSERT_GT(model.size(), 5u);
  }
  uint32_t killAt = 1;
  for (; killAt < 60 && !HasFailure(); ++killAt) {
    SCOPED_TRACE("killed at write " + std::to_string(killAt));
    const int emptied = RunChild(killAt, [&](int fd) {
      TOpenDatabase d(dir.Path());
      TDataCursor c(d.Db);
      c.SetTableName("Crash");
      c.SetExclusive(true);
      c.OpenCursor();
      c.EmptyTable();
      c.CloseCursor();
      Confirm(fd);
    });
    TModel rows;
    {
      TOpenDatabase d(dir.Path());
      auto c = d.Open("Crash");
      rows = ReadAndCheck(*c).Rows;
      EXPECT_TRUE(rows == model || rows.empty()) << rows.size() << " of " << model.size() << " records";
      if (emptied == 1) {
        EXPECT_TRUE(rows.empty());
      }
      c.reset();
      TDataCursor verify(d.Db);
      verify.SetTableName("Crash");
      verify.SetExclusive(true);
      EXPECT_TRUE(verify.RepairTable(true, false, false, false, false));
    }
    if (rows.empty()) break;  // emptied whole: later kill points have nothing to cut
  }
  EXPECT_GE(killAt, 4u) << "the empty was never cut short between its files";
}

// A swap whose writer lives holds its marker's lock: an open meets it and refuses with 11013,
// leaving the marker and the files alone; the writer then ends the swap.
TEST_F(CrashRecoveryTest, ALiveSwapMakesTheOpenRefuseAndIsLeftAlone) {
  ostest::ScratchDir work;
  {
    TOpenDatabase d(dir.Path());
    auto c = d.Open("Crash");
    TModel none;
    ApplyOps(*c, Plan(3, none, 6));
  }
  TSeen before;
  {
    TOpenDatabase d(dir.Path());
    before = ReadAndCheck(*d.Open("Crash"));
  }
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  static int pauseIn = -1, pauseOut = -1;
  static uint32_t pauseAt = 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(toParent[0]);
    close(toChild[1]);
    pauseIn = toChild[0];
    pauseOut = toParent[1];
    pauseAt = 5;  // the new files are staged, the old index aside: the swap half-way
    int code = 0;
    try {
      TOpenDatabase d(dir.Path());
      d.Session.SetPrivateDir(work.Path());
      TDataCursor c(d.Db);
      c.SetTableName("Crash");
      c.SetExclusive(true);
      os::SetRenameFaultHook(
          [](void*, std::string_view, std::string_view) -> uint32_t {
            if (pauseAt > 0 && --pauseAt == 0) {
              char b = 'p';
              if (write(pauseOut, &b, 1) != 1 || read(pauseIn, &b, 1) != 1) _exit(5);
            }
            return 0;
          },
          nullptr);
      c.OptimizeTable("", true);
      os::SetRenameFaultHook(nullptr, nullptr);
    } catch (const std::exception& e) {
      fprintf(stderr, "swapper failed: %s\n", e.what());
      code = 3;
    }
    _exit(code);
  }
  close(toParent[1]);
  close(toChild[0]);
  char b = 0;
  ASSERT_EQ(read(toParent[0], &b, 1), 1) << "the swap never got half-way";
  const std::string marker = dir / "Crash.dat-swp";
  EXPECT_TRUE(os::FileExists(marker));
  const auto filesBefore = os::ListFileNames(dir / "*");
  {
    TOpenDatabase d(dir.Path());
    EXPECT_EQ(Raised([&] { d.Open("Crash"); }), VARURU_OSEACCES);
    TDataCursor c(d.Db);
    c.SetTableName("Crash");
    c.SetExclusive(true);
    EXPECT_EQ(Raised([&] { c.CreateTable(CrashTable(), nullptr, true); }), VARURU_OSEACCES);
    EXPECT_TRUE(d.Db->TableExists("Crash"));
  }
  EXPECT_TRUE(os::FileExists(marker));
  EXPECT_EQ(os::ListFileNames(dir / "*"), filesBefore) << "a living swap's files were touched";
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(toParent[0]);
  close(toChild[1]);
  EXPECT_FALSE(os::FileExists(marker));
  EXPECT_EQ(StrayFiles(dir.Path()), std::vector<std::string>{});
  TOpenDatabase d(dir.Path());
  EXPECT_EQ(ReadAndCheck(*d.Open("Crash")).Rows, before.Rows);
}

// A marker cut short while it was made (before any file moved) is removed and nothing moves;
// the table listing never shows a marker.
TEST_F(CrashRecoveryTest, ATornSwapMarkerIsRemovedAndNeverListed) {
  const std::string marker = dir / "Crash.dat-swp";
  {
    auto f = os::File::Open(marker, os::FileAccess::Write, os::FileShare::None, os::FileDisposition::CreateNew);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->Write("VSWAPMK1\1", 9), 9);
  }
  TOpenDatabase d(dir.Path());
  TStringList names;
  d.Db->GetTableNames(names);
  EXPECT_EQ(names.Count(), 2);
  auto c = d.Open("Crash");
  EXPECT_FALSE(os::FileExists(marker));
  EXPECT_TRUE(ReadAndCheck(*c).Rows.empty());
}

// A restore of a table from a backup, the child killed (or the rename failed) at each rename
// of its files in turn, each round restoring the state the table does not hold: the table is
// there under its name all along, and the next open finds it whole, as it was or as restored,
// with no file left behind.
TEST_F(CrashRecoveryTest, ARestoreCutShortAtAnyRenameLeavesTheTableWhole) {
  ostest::ScratchDir store;
  TModel states[2];
  {
    TOpenDatabase d(dir.Path());
    std::mt19937 rng(21);
    for (int i = 0; i < 2; ++i) {
      auto c = d.Open("Crash");
      if (i == 1) states[1] = states[0];
      for (const auto& ops : PlanTransactions(rng, states[i], 4, 6)) {
        ApplyOps(*c, ops);
        ApplyToModel(ops, states[i]);
      }
      c.reset();
      TStringList names;
      names.Add("Crash");
      ASSERT_TRUE(d.Db->Backup(store / std::to_string(i), "", names, 6, false, false));
    }
  }
  int holds = 1;
  for (const bool kill : {true, false}) {
    uint32_t renames = 0;
    for (uint32_t n = 1; n < 40 && !HasFailure(); ++n) {
      SCOPED_TRACE(std::string(kill ? "killed" : "failed") + " at rename " + std::to_string(n));
      renames = static_cast<uint32_t>(RunChild(0, [&](int fd) {
        TOpenDatabase d(dir.Path());
        TRenameFault::Left = n;
        TRenameFault::Kill = kill;
        TRenameFault::Fd = fd;
        os::SetRenameFaultHook(&TRenameFault::Hook, nullptr);
        TStringList names;
        names.Add("Crash");
        const bool restored = d.Db->Restore(store / std::to_string(1 - holds), names, false, false);
        os::SetRenameFaultHook(nullptr, nullptr);
        EXPECT_EQ(restored, !TRenameFault::Fired);
      }));
      EXPECT_TRUE(os::FileExists(dir / "Crash.dat")) << "the table's data file left its name";
      {
        TOpenDatabase d(dir.Path());
        const TModel found = ReadAndCheck(*d.Open("Crash")).Rows;
        EXPECT_TRUE(found == states[0] || found == states[1]) << "neither the old nor the restored table";
        holds = found == states[0] ? 0 : 1;
      }
      EXPECT_EQ(StrayFiles(dir.Path()), std::vector<std::string>{});
      if (renames < n) break;  // the restore had fewer renames: it ran to its end
    }
    EXPECT_GE(renames, 5u) << "the restore was never cut short";
  }
  // What restores cut short left beside the table goes with the next restore.
  TOpenDatabase d(dir.Path());
  TStringList names;
  names.Add("Crash");
  ASSERT_TRUE(d.Db->Restore(store / "0", names, false, false));
  for (const std::string& name : os::ListFileNames(dir.Path() + "/*"))
    EXPECT_EQ(name.find(".rst"), std::string::npos) << name;
}

}  // namespace
