#include "engine/sql/ResultTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/core/SpillFile.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataTable.h"
#include "platform/os/File.h"

namespace {

using TRows = std::vector<std::string>;

constexpr int kRows = 3000;

// A canned result that only its statement reads is kept in memory up to the spill limit; past
// it the result's files are in the private folder under the result's temporary name.
class ResultTableTest : public sqltest::SqlExecTest {
 protected:
  void SetUp() override {
    SqlExecTest::SetUp();
    // Each row holds about 100 bytes: the whole table is several memory blocks.
    Script({"CREATE TABLE t (ID INTEGER, G INTEGER, N VARCHAR(80), PRIMARY KEY (ID))"});
    auto insert = Prepare("INSERT INTO t VALUES (?, ?, ?)");
    for (int i = 1; i <= kRows; ++i) {
      sqltest::TParamBlock block({i, i % 37, "name " + std::to_string(i % 101) + std::string(60, 'x')});
      TDataCursor* none = nullptr;
      insert->Execute(none, 3, block.DefPointers.data(), block.Values.data());
    }
  }
  void TearDown() override {
    SetSpillLimit(DefaultSpillLimit);
    SetSpillBudget(DefaultSpillBudget);
    SqlExecTest::TearDown();
  }

  // The rows in the active index's order, each with its RecordID, then the rows in the order
  // of every secondary index of the result.
  static TRows Contents(TDataCursor& cursor, uint16_t columns) {
    TRows rows;
    std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
    for (uint8_t index = 0; index <= cursor.GetIndexCount(); ++index) {
      cursor.SetActiveIndex(index);
      rows.push_back("index " + cursor.GetIndexDefinition(index)->Name);
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) {
        std::string row = std::to_string(TDataCursor::GetBufferRecordID(record.data()));
        for (uint16_t n = 1; n <= columns; ++n) row += "|" + sqltest::FieldText(cursor, n, record.data());
        rows.push_back(row);
      }
    }
    cursor.SetActiveIndex(0);
    return rows;
  }

  // The result's data file in the private folder.
  static std::string PrivatePath(TQueryStatement& statement) {
    const TDataCursor& cursor = *statement.GetResultCursor();
    return cursor.GetDirectory()->GetDirectory() + RemoveFileExt(cursor.GetTableName(), ".dat") + ".dat";
  }

  // Another file takes the name on disk.
  static void TakeName(const std::string& path) {
    auto other = os::File::Open(path, os::FileAccess::Write, os::FileShare::None, os::FileDisposition::CreateNew);
    ASSERT_TRUE(other) << "the result's name is already taken on disk";
    ASSERT_EQ(other->Write("foreign", 7), 7);
  }

  struct Case {
    const char* sql;
    uint16_t columns;
  };
  // Ties in ORDER BY (broken by RecordID), GROUP BY beside ORDER BY, DISTINCT, a join: each
  // result large enough to pass a spill limit of one memory block.
  const std::vector<Case> Cases = {
      {"SELECT ID, G, N FROM t WHERE ID > 100 ORDER BY G DESC", 3},
      {"SELECT ID, G, MAX(N) AS M FROM t GROUP BY ID, G ORDER BY G", 3},
      {"SELECT DISTINCT G, N FROM t", 2},
      {"SELECT a.ID, b.N FROM t a JOIN t b ON a.G = b.ID WHERE a.ID < 2500", 2},
  };
};

TEST_F(ResultTableTest, ASmallResultNeverTouchesTheDisk) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.sql);
    auto statement = Exec(c.sql);
    EXPECT_FALSE(Contents(*statement->GetResultCursor(), c.columns).empty());
    EXPECT_EQ(PrivateFileCount(), 0u);
    // The result keeps its place and name in the session's private folder.
    EXPECT_EQ(statement->GetResultCursor()->GetDirectory()->GetDirectory(), dir / "private" + "/");
    EXPECT_TRUE(DataEngine()->FileExists(PrivatePath(*statement), false));
  }
}

TEST_F(ResultTableTest, AResultPastTheLimitSpillsAndReadsBackTheSame) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.sql);
    TRows inMemory;
    {
      auto statement = Exec(c.sql);
      inMemory = Contents(*statement->GetResultCursor(), c.columns);
      EXPECT_EQ(PrivateFileCount(), 0u);
    }
    SetSpillLimit(MemoryFileBlockSize);
    {
      auto statement = Exec(c.sql);
      EXPECT_GT(PrivateFileCount(), 0u);
      EXPECT_TRUE(std::filesystem::exists(PrivatePath(*statement)));
      EXPECT_EQ(Contents(*statement->GetResultCursor(), c.columns), inMemory);
      // Executed again, the same statement empties and fills its result anew.
      TDataCursor* result = nullptr;
      statement->Execute(result);
      EXPECT_EQ(Contents(*result, c.columns), inMemory);
    }
    EXPECT_EQ(PrivateFileCount(), 0u);
    SetSpillLimit(DefaultSpillLimit);
  }
}

// Abort from the progress handler and an error raised mid-scan (here by the handler) keep the
// rows inserted before them, in memory as on disk: the plain rows read so far, each DISTINCT
// value met, and each group met with what it summed so far (the groups are gathered in
// memory, yet count as inserted when met), in the result as in an INTO table. By 50 % every
// one of the 101 values of N and the 37 groups of G has been met.
TEST_F(ResultTableTest, RowsBeforeAnAbortOrAnErrorStay) {
  struct TStop {
    bool Raise = false;
    void OnProgress(TQueryStatement*, uint16_t percent, bool& abort) {
      if (percent < 50) return;
      if (Raise) throw std::runtime_error("stopped by the handler");
      abort = true;
    }
  };
  // The rows a run read: more than a few, not all.
  const auto partOfTheTable = [](size_t rows) { return rows > 100 && rows < static_cast<size_t>(kRows); };
  const auto plain = [&](const TRows& kept) {
    EXPECT_TRUE(partOfTheTable(kept.size())) << kept.size();
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i].substr(0, kept[i].find('|')), std::to_string(i + 1));
  };
  const auto distinct = [](const TRows& kept) {
    EXPECT_EQ(kept.size(), 101u);
    EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()).size(), kept.size());
  };
  const auto groups = [&](const TRows& kept) {
    ASSERT_EQ(kept.size(), 37u);
    size_t counted = 0;
    for (size_t g = 0; g < kept.size(); ++g) {
      const size_t bar = kept[g].find('|');
      ASSERT_EQ(kept[g].substr(0, bar), std::to_string(g));
      counted += std::stoul(kept[g].substr(bar + 1));
    }
    EXPECT_TRUE(partOfTheTable(counted)) << counted;
  };
  struct TKept {
    const char* sql;
    uint16_t columns;
    std::function<void(const TRows&)> check;
    bool spills;       // past a limit of one memory block
    const char* into;  // the table the SELECT writes, or null
  };
  const TKept cases[] = {
      {"SELECT ID, N FROM t", 2, plain, true, nullptr},
      {"SELECT DISTINCT N FROM t", 1, distinct, false, nullptr},
      {"SELECT G, COUNT(*) FROM t GROUP BY G", 2, groups, false, nullptr},
      {"SELECT ID, N INTO pt FROM t", 2, plain, false, "SELECT ID, N FROM pt"},
      {"SELECT G, COUNT(*) AS C INTO gt FROM t GROUP BY G", 2, groups, false, "SELECT G, C FROM gt"},
  };
  session->SetProgressSteps(10);
  for (const TKept& c : cases) {
    for (const uint64_t limit : {DefaultSpillLimit, uint64_t{MemoryFileBlockSize}}) {
      for (const bool raise : {false, true}) {
        SCOPED_TRACE(std::string(c.sql) + " " + std::to_string(limit) + (raise ? " error" : " abort"));
        SetSpillLimit(limit);
        TStop stop{raise};
        auto statement = Prepare(c.sql);
        statement->SetAbortProgressEvent(TStatementAbortProgressEvent::Of<&TStop::OnProgress>(&stop));
        TDataCursor* result = nullptr;
        if (raise)
          EXPECT_THROW(statement->Execute(result), std::runtime_error);
        else
          statement->Execute(result);
        c.check(sqltest::CursorRows(*statement->GetResultCursor(), c.columns));
        if (limit < DefaultSpillLimit && c.spills) {
          EXPECT_GT(PrivateFileCount(), 0u);
        }
        if (c.into == nullptr) continue;
        // What the table keeps on disk, read by another statement.
        statement.reset();
        c.check(Rows(c.into));
        Script({std::string("DROP TABLE ") + (c.into + std::string(c.into).rfind(' ') + 1)});
      }
    }
  }
}

// A prepared statement run again empties its result, which gives back the memory it no longer
// uses: the process's count of the spill files' memory is the blocks their contents fill now,
// and a budget that every result would pass together still makes the later ones spill.
TEST_F(ResultTableTest, EmptiedResultsKeepNoMemoryOutsideTheBudget) {
  const uint64_t base = SpillBytesHeld();
  const uint64_t budget = base + (2u << 20);
  SetSpillBudget(budget);
  std::vector<std::unique_ptr<TQueryStatement>> statements;
  const auto run = [&](TQueryStatement& statement, int32_t from) {
    sqltest::TParamBlock block({from});
    TDataCursor* result = nullptr;
    statement.Execute(result, 1, block.DefPointers.data(), block.Values.data());
    EXPECT_LE(SpillBytesHeld(), budget);
    return result->GetRecordCount();
  };
  // The memory of the results, all of them in memory: the blocks each file's contents fill.
  const auto blocksOfResults = [&] {
    uint64_t blocks = 0;
    for (auto& statement : statements) {
      TDataTable& table = *statement->GetResultCursor()->GetTable();
      for (const uint64_t size : {table.GetDataFileSize(), table.GetIndexFileSize(), table.GetBlobFileSize()})
        blocks += (size + MemoryFileBlockSize - 1) / MemoryFileBlockSize;
    }
    return blocks * MemoryFileBlockSize;
  };
  for (int i = 0; i < 6; ++i) {
    statements.push_back(Prepare("SELECT ID, N FROM t WHERE ID > ? ORDER BY N"));
    EXPECT_EQ(run(*statements.back(), 0), kRows);
    EXPECT_EQ(run(*statements.back(), kRows - 10), 10);
    EXPECT_EQ(PrivateFileCount(), 0u);
    EXPECT_EQ(SpillBytesHeld() - base, blocksOfResults()) << i;
  }
  // Filled again together they would pass the budget: the later ones spill.
  for (auto& statement : statements) EXPECT_EQ(run(*statement, 0), kRows);
  EXPECT_GT(PrivateFileCount(), 0u);
  statements.clear();
  EXPECT_EQ(SpillBytesHeld(), base);
  EXPECT_EQ(PrivateFileCount(), 0u);
}

// A file that took the result's temporary name on disk after the name was chosen is neither
// written over nor deleted: the spill fails with an error naming the result's file.
TEST_F(ResultTableTest, ANameTakenOnDiskMeanwhileIsLeftAloneAtTheSpill) {
  auto statement = Prepare("SELECT ID, N FROM t ORDER BY N");
  const std::string path = PrivatePath(*statement);
  TakeName(path);
  SetSpillLimit(MemoryFileBlockSize);
  TDataCursor* result = nullptr;
  try {
    statement->Execute(result);
    ADD_FAILURE() << "the spill wrote over another file";
  } catch (const EVARURUEngineError& e) {
    EXPECT_NE(e.Message.find(std::filesystem::path(path).stem().string()), std::string::npos) << e.Message;
  }
  statement.reset();
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "foreign");
}

}  // namespace

