// A join's key searches into a table through an index other than its active one: the records
// each search lists are read for their order in the active index. When the rows above come in
// the order the records were added, each search's records lie just past the last one's, and
// reading ahead brings in those of the next searches with them; searches scattered over the
// file read no more than the records they list. The rows stay the same either way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/DataFile.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataTable.h"

namespace {

using sqltest::SqlExecTest;
using TRows = std::vector<std::string>;

constexpr int kReports = 2000;

// rep: IDs 1..2000, R = the report each row names (set by each case: in order, or scattered
// by a stride).
// line: two lines per report, added report after report, ID 1..4000, REP = (ID + 1) / 2,
// N = 10 * ID; indexed on REP besides its key. Its pad makes the file larger than an inner
// table held whole in memory (over a megabyte).
class JoinListedReadsTest : public SqlExecTest {
 protected:
  void SetUp() override {
    SqlExecTest::SetUp();
    Script({
        "CREATE TABLE line (ID INTEGER, REP INTEGER, PAD VARCHAR(250), N INTEGER, PRIMARY KEY (ID))",
        "CREATE INDEX ByRep ON line (REP)",
        "INSERT INTO line VALUES (1, 1, 'pad', 10)",
    });
    for (int n = 1; n < 2 * kReports; n *= 2)
      Exec("INSERT INTO line SELECT ID + " + std::to_string(n) + ", REP, PAD, N FROM line WHERE ID + " +
           std::to_string(n) + " <= " + std::to_string(2 * kReports));
    Script({
        "UPDATE line SET REP = (ID + MOD(ID, 2)) / 2, N = ID * 10",
        "CREATE TABLE rep (ID INTEGER, R INTEGER, PRIMARY KEY (ID))",
        "INSERT INTO rep SELECT REP, ID FROM line WHERE MOD(ID, 2) = 0",
    });
  }

  // The rows of rep joined to its two lines, rep in key order.
  static TRows Expected(int stride) {
    TRows rows;
    for (int id = 1; id <= kReports; ++id) {
      const int r = (id - 1) * stride % kReports + 1;
      for (const int line : {2 * r - 1, 2 * r})
        rows.push_back(std::to_string(id) + "|" + std::to_string(line) + "|" + std::to_string(line * 10));
    }
    return rows;
  }

  static TSourceTable* Table(TQueryStatement& s, const std::string& name) {
    for (auto& t : s.Query->SourceTables)
      if (t->CorrelationName == name) return t.get();
    return nullptr;
  }
};

TEST_F(JoinListedReadsTest, SearchesInFileOrderReadAheadAndScatteredOnesReadTheirRecordsOnly) {
  struct TCase {
    int stride;  // 1: each report's lines follow the last one's; 397: 794 lines apart
    bool readsAhead;
  };
  for (const TCase& c : {TCase{1, true}, TCase{397, false}}) {
    SCOPED_TRACE(c.stride);
    Exec("UPDATE rep SET R = MOD((ID - 1) * " + std::to_string(c.stride) + ", " + std::to_string(kReports) + ") + 1");
    auto s = Prepare("SELECT rep.ID, line.ID, line.N FROM rep JOIN line ON line.REP = rep.R NOJOINOPTIMIZE");
    TSourceTable* line = Table(*s, "line");
    ASSERT_TRUE(line != nullptr && line->Cursor && line->Cursor->GetTable() != nullptr);
    TDataFile& file = line->Cursor->GetTable()->GetDataFile();
    const uint64_t unit = file.GetBufferSize();
    ASSERT_GT(file.CalcFileSize(), uint64_t{1} << 20);
    const auto before = file.GetCacheCounts();
    TDataCursor* result = nullptr;
    s->Execute(result);
    ASSERT_NE(line->Incoming, nullptr);
    EXPECT_EQ(line->Incoming->Lookup, luKeys);
    EXPECT_EQ(sqltest::CursorRows(*result, 3), Expected(c.stride));
    const auto after = file.GetCacheCounts();
    if (c.readsAhead) {
      // One read per search would be two thousand: a run of lines comes at each miss.
      EXPECT_LT(after.Reads - before.Reads, 200u);
    } else {
      // A search's two lines come in one read, and nothing past them; besides, the join's
      // own image of the file (a few long reads, its bytes once).
      EXPECT_LE(after.Reads - before.Reads, uint64_t{kReports} + 16);
      EXPECT_LE(after.BytesRead - before.BytesRead, 2 * uint64_t{kReports} * unit + file.CalcFileSize());
    }
  }
}

// A search by line's own key (no reordering): scattered searches miss at nearly every listed
// read, and the join then reads the file whole once instead (its image); searches in file order
// are served by the cursor's own runs, and the file is not read a second time for an image.
TEST_F(JoinListedReadsTest, OnlyScatteredSearchesReadTheFileWhole) {
  struct TCase {
    int stride;  // rep row k names line (k - 1) * stride mod 4000 + 1
    uint64_t maxReads;
  };
  const auto expected = [](int stride, int changed) {
    TRows rows;
    for (int id = 1; id <= kReports; ++id) {
      const int r = (id - 1) * stride % (2 * kReports) + 1;
      rows.push_back(std::to_string(id) + "|" + std::to_string(r) + "|" + std::to_string(r == changed ? -1 : r * 10));
    }
    return rows;
  };
  for (const TCase& c : {TCase{2, 100}, TCase{797, 400}}) {
    SCOPED_TRACE(c.stride);
    Exec("UPDATE rep SET R = MOD((ID - 1) * " + std::to_string(c.stride) + ", " + std::to_string(2 * kReports) +
         ") + 1");
    auto s = Prepare("SELECT rep.ID, line.ID, line.N FROM rep JOIN line ON line.ID = rep.R NOJOINOPTIMIZE");
    TSourceTable* line = Table(*s, "line");
    ASSERT_TRUE(line != nullptr && line->Cursor && line->Cursor->GetTable() != nullptr);
    TDataFile& file = line->Cursor->GetTable()->GetDataFile();
    const auto before = file.GetCacheCounts();
    TDataCursor* result = nullptr;
    s->Execute(result);
    ASSERT_NE(line->Incoming, nullptr);
    EXPECT_EQ(line->Incoming->Lookup, luKeys);
    EXPECT_EQ(sqltest::CursorRows(*result, 3), expected(c.stride, 0));
    const auto after = file.GetCacheCounts();
    // One read per search would be two thousand.
    EXPECT_LT(after.Reads - before.Reads, c.maxReads);
    // Each part of the file once: runs that follow each other, or the image after a few
    // hundred single records.
    EXPECT_LE(after.BytesRead - before.BytesRead, file.CalcFileSize() + (uint64_t{128} << 10));
    // A record changed between two executions is seen, whichever way it is read.
    const int changed = (kReports / 2) * c.stride % (2 * kReports) + 1;
    Exec("UPDATE line SET N = -1 WHERE ID = " + std::to_string(changed));
    s->Execute(result);
    EXPECT_EQ(sqltest::CursorRows(*result, 3), expected(c.stride, changed));
    Exec("UPDATE line SET N = ID * 10 WHERE ID = " + std::to_string(changed));
  }
}

}  // namespace
