// A join's key searches into an inner table too large for its cache to hold whole: after enough
// records read one by one, the statement reads the table's data file whole, once, and takes the
// records it lists from that image while its scan holds the tables' read bracket. The rows stay
// those the records give as they are in this process's view: changes made in a transaction not
// yet written, deleted records, changes made between two executions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/DataFile.h"
#include "engine/sql/JoinPlanning.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataTable.h"

namespace {

using sqltest::SqlExecTest;
using TRows = std::vector<std::string>;

// big: 4096 records of about 270 bytes (over a megabyte, more than an inner table's cache holds
// whole), ID 1..4096, N = 10 * ID. o: 1200 rows, R = 3 * ID, each naming one record of big.
class JoinFileImageTest : public SqlExecTest {
 protected:
  void SetUp() override {
    SqlExecTest::SetUp();
    Script({
        "CREATE TABLE big (ID INTEGER, PAD VARCHAR(250), N INTEGER, PRIMARY KEY (ID))",
        "INSERT INTO big VALUES (1, 'pad', 10)",
    });
    for (int n = 1; n < 4096; n *= 2)
      Exec("INSERT INTO big SELECT ID + " + std::to_string(n) + ", PAD, N FROM big");
    Script({
        "UPDATE big SET N = ID * 10",
        "CREATE TABLE o (ID INTEGER, R INTEGER, PRIMARY KEY (ID))",
        "INSERT INTO o SELECT ID, ID * 3 FROM big WHERE ID <= 1200",
    });
  }

  // The rows of o joined to big as the records say, big's N of the records named in changed
  // instead.
  static TRows Expected(const std::vector<std::pair<int, int>>& changed, const std::vector<int>& deleted) {
    TRows rows;
    for (int id = 1; id <= 1200; ++id) {
      const int r = id * 3;
      if (std::find(deleted.begin(), deleted.end(), r) != deleted.end()) continue;
      int n = r * 10;
      for (const auto& [which, value] : changed)
        if (which == r) n = value;
      rows.push_back(std::to_string(id) + "|" + std::to_string(r) + "|" + std::to_string(n));
    }
    return rows;
  }

  static TSourceTable* Table(TQueryStatement& s, const std::string& name) {
    for (auto& t : s.Query->SourceTables)
      if (t->CorrelationName == name) return t.get();
    return nullptr;
  }
};

TEST_F(JoinFileImageTest, ListedRecordsComeFromOneReadOfTheFile) {
  auto s = Prepare("SELECT o.ID, big.ID, big.N FROM o JOIN big ON o.R = big.ID NOJOINOPTIMIZE");
  TSourceTable* big = Table(*s, "big");
  ASSERT_TRUE(big != nullptr && big->Cursor && big->Cursor->GetTable() != nullptr);
  TDataFile& file = big->Cursor->GetTable()->GetDataFile();
  ASSERT_GT(file.CalcFileSize(), uint64_t{1} << 20);
  const uint64_t before = file.GetCacheCounts().Reads;
  TDataCursor* result = nullptr;
  s->Execute(result);
  ASSERT_NE(big->Incoming, nullptr);
  EXPECT_EQ(big->Incoming->Lookup, luKeys);
  EXPECT_EQ(sqltest::CursorRows(*result, 3), Expected({}, {}));
  // One read per record would be 1200; the image comes after about 280 of them.
  EXPECT_LT(file.GetCacheCounts().Reads - before, 400u);
  // Each value came once: the search stopped keeping its lists for values met again.
  EXPECT_FALSE(big->Incoming->LookupKeeping);
}

TEST_F(JoinFileImageTest, TheImageGivesWayToChangesInThisProcessView) {
  const std::string sql = "SELECT o.ID, big.ID, big.N FROM o JOIN big ON o.R = big.ID NOJOINOPTIMIZE";
  auto s = Prepare(sql);
  const auto rows = [&] {
    TDataCursor* result = nullptr;
    s->Execute(result);
    return sqltest::CursorRows(*result, 3);
  };
  EXPECT_EQ(rows(), Expected({}, {}));
  // Between two executions: records changed and deleted.
  Script({
      "UPDATE big SET N = -1 WHERE ID = 6",
      "UPDATE big SET N = -2 WHERE ID = 3594",
      "DELETE FROM big WHERE ID = 1200",
      "DELETE FROM big WHERE ID = 3000",
  });
  EXPECT_EQ(rows(), Expected({{6, -1}, {3594, -2}}, {1200, 3000}));
  // Within a transaction, whose changes may still lie in the cache unwritten, a record added
  // past the file's end among them.
  Exec("START TRANSACTION");
  Script({
      "UPDATE big SET N = -3 WHERE ID = 12",
      "UPDATE big SET N = -4 WHERE ID = 3594",
      "DELETE FROM big WHERE ID = 1806",
      "INSERT INTO big VALUES (4097, 'new', -5)",
      "UPDATE o SET R = 4097 WHERE ID = 1200",
  });
  TRows within = Expected({{6, -1}, {12, -3}, {3594, -4}}, {1200, 1806, 3000});
  within.back() = "1200|4097|-5";
  EXPECT_EQ(rows(), within);
  EXPECT_EQ(Rows(sql), within);
  Exec("ROLLBACK");
  EXPECT_EQ(rows(), Expected({{6, -1}, {3594, -2}}, {1200, 3000}));
}

}  // namespace
