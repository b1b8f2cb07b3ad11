// A record cloned for an insert on a remote session, through the server command: the clone's
// memo reads as the source's before the insert and after it, and a clone given up leaves no
// BLOB open on either side, so that the next posts succeed and the table holds no chain of no
// record.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "engine/core/EngineErrors.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/tests/BlobBlockCount.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "server/tests/CommandFixture.h"

using namespace servertest;
namespace ar = AdminRequest;

namespace {

constexpr uint16_t BlobNo = 2;  // Data, the BLOB field of cursortest::BlobTable

class ServerCloneBlobTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    folder = scratch.Path + "/notes";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(admin->Try(ar::AddDatabase, TParams().T("Notes").T("").T(folder)), 0) << admin->Message;
  }

  // The BLOB of the record buffer, read through the cursor (opened and freed here unless the
  // record holds it open already).
  static std::vector<uint8_t> Memo(TDataCursor& c, uint8_t* record) {
    int32_t size = -1;
    c.OpenBlob(BlobNo, record, false, size, false, false, 1);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
    int32_t read = 0;
    if (size > 0) c.GetBlob(BlobNo, record, false, read, size, bytes.data(), 0);
    c.FreeBlob(BlobNo, record, false, false);
    bytes.resize(static_cast<size_t>(read));
    return bytes;
  }
  static void Write(TDataCursor& c, uint8_t* record, const std::vector<uint8_t>& bytes) {
    int32_t size = 0;
    c.OpenBlob(BlobNo, record, false, size, false, false, 2);
    c.TruncateBlob(BlobNo, record, false, 0);
    c.PutBlob(BlobNo, record, false, 0, static_cast<int32_t>(bytes.size()), bytes.data());
  }

  std::string folder;
};

}  // namespace

TEST_F(ServerCloneBlobTest, ACloneCarriesItsMemoAndOneGivenUpLeavesNoneOpen) {
  const std::vector<uint8_t> memo = cursortest::Pattern(3000, 7);
  {
    auto session = MainSession(DefaultAdminName, DefaultAdminPassword);
    session->Connect();
    session->Login();
    TDataDirectory* db = session->OpenDataDirectory("Notes", "");
    TDataCursor c(db);
    c.SetTableName("Blobs");
    c.SetExclusive(true);
    c.CreateTable(cursortest::BlobTable());
    c.SetExclusive(false);
    c.OpenCursor();
    cursortest::TRow row(c);
    for (int32_t code : {1, 2}) {
      row.Init();
      row.Int("Code", code);
      Write(c, row.Data(), code == 1 ? memo : cursortest::Pattern(100, 3));
      c.AppendRecord(row.Data());
    }

    // The clone's memo before its insert, and the new record's after it.
    c.SetToRecordNumber(1);
    cursortest::TRow clone(c);
    ASSERT_EQ(c.CloneCurrentRecord(clone.Data()), 0);
    EXPECT_FALSE(clone.IsNull("Data"));
    EXPECT_EQ(Memo(c, clone.Data()), memo) << "read before the post";
    EXPECT_EQ(c.GetOpenBlobCount(), 1u) << "the copy stays open for the insert";
    clone.Int("Code", 3);
    c.AppendRecord(clone.Data());
    EXPECT_EQ(c.GetOpenBlobCount(), 0u);
    ASSERT_EQ(c.GetCurrentRecord(row.Data(), false), 0);
    EXPECT_EQ(row.GetInt("Code"), 3);
    EXPECT_EQ(Memo(c, row.Data()), memo) << "read after the post";

    // Clones given up by the cancel and by freeing the record's BLOBs (the data set's cancel
    // of an insert), each followed by a change of another record's memo and by a new record.
    struct TWay {
      const char* Name;
      std::function<void(cursortest::TRow&)> GiveUp;
    };
    const TWay ways[] = {
        {"cancel", [&](cursortest::TRow&) { c.CancelRecord(); }},
        {"record's BLOBs freed", [&](cursortest::TRow& r) { c.FreeRecordBlobs(r.Data()); }},
    };
    int32_t code = 10;
    for (const TWay& way : ways) {
      SCOPED_TRACE(way.Name);
      c.SetToRecordNumber(1);
      ASSERT_EQ(c.CloneCurrentRecord(clone.Data()), 0);
      way.GiveUp(clone);
      EXPECT_EQ(c.GetOpenBlobCount(), 0u);
      c.SetToRecordNumber(2);
      ASSERT_EQ(c.GetCurrentRecord(row.Data(), false), 0);
      ASSERT_EQ(c.GetCurrentRecord(row.Data(), true), 0);
      Write(c, row.Data(), cursortest::Pattern(static_cast<size_t>(code), 9));
      EXPECT_NO_THROW(c.ModifyRecord(row.Data()));
      row.Init();
      row.Int("Code", code++);
      EXPECT_NO_THROW(c.AppendRecord(row.Data()));
    }
    c.CloseCursor();
    session->Logout();
  }
  Stop();

  // What the server left in the files.
  TDataSession local(&clientEngine);
  TDataDirectory* d = local.OpenDataDirectory("Check", folder + "/");
  TDataCursor c(d);
  c.SetTableName("Blobs");
  c.OpenCursor();
  EXPECT_EQ(c.GetRecordCount(), 5);
  cursortest::TRow row(c);
  c.SetToRecordNumber(3);
  ASSERT_EQ(c.GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(row.GetInt("Code"), 3);
  EXPECT_EQ(Memo(c, row.Data()), memo);
  c.SetToRecordNumber(2);
  ASSERT_EQ(c.GetCurrentRecord(row.Data(), false), 0);
  EXPECT_EQ(Memo(c, row.Data()), cursortest::Pattern(11, 9));
  EXPECT_EQ(tablestest::UnreferencedBlobBlocks(c), 0u);
  c.CloseCursor();
}
