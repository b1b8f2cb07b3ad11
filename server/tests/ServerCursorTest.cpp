// Cursors through the server: one routine of table work run on a local session and on a remote
// session through the server, on two copies of one table, with the same results; a killed
// client's uncommitted rows gone and its committed ones kept.
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataFile.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "server/tests/ServerFixture.h"

using namespace servertest;

namespace {

class ServerCursorTest : public ServerFixture {
 protected:
  // Makes the table Jobs (Code INTEGER primary, Name STRING(20) with an index ByName) in folder, on the server's
  // engine (a local session of its own).
  void MakeTable(const std::string& folder) {
    std::filesystem::create_directories(folder);
    TDataSession local(&engine);
    TDataDirectory* d = local.OpenDataDirectory("Made", folder + "/");
    TTableCreateInfo info;
    info.Fields = {cursortest::Field("Code", dtInteger), cursortest::Field("Name", dtString, 20)};
    info.Indexes = {cursortest::Index("Code", {1}, true), cursortest::Index("ByName", {2})};
    TDataCursor c(d);
    c.SetTableName("Jobs");
    c.SetExclusive(true);
    c.CreateTable(info);
  }
};

// The work, and what it saw: appends, a walk forwards and back with and without read-ahead, a
// delete, the counts, and a rollback that leaves nothing.
std::vector<std::string> Work(TDataDirectory* d) {
  std::vector<std::string> seen;
  TDataCursor c(d);
  c.SetTableName("Jobs");
  c.OpenCursor();
  cursortest::TRow row(c);
  for (int i = 1; i <= 5; ++i) {
    row.Init();
    row.Int("Code", i * 10).Str("Name", "job" + std::to_string(i));
    c.AppendRecord(row.Data());
  }
  auto walk = [&](bool forwards) {
    std::string text;
    if (forwards) c.SetToBegin();
    else c.SetToEnd();
    while ((forwards ? c.GetNextRecord(row.Data()) : c.GetPriorRecord(row.Data())) == 0)
      text += std::to_string(row.GetInt("Code")) + row.GetStr("Name") + "#" + std::to_string(c.GetRecordNumber()) + " ";
    return text;
  };
  seen.push_back(walk(true));
  seen.push_back(walk(false));
  c.SetReadAheadCount(3);
  seen.push_back(walk(true));
  c.SetToBegin();
  c.GetNextRecord(row.Data());
  c.GetNextRecord(row.Data());
  c.DeleteRecord(row.Data());
  seen.push_back(std::to_string(c.GetRecordCount()) + " " + std::to_string(c.GetTableRecordCount()));
  seen.push_back(walk(true));
  // Positioning by number, the current record, a change, and locks.
  c.SetToRecordNumber(3);
  c.GetCurrentRecord(row.Data(), false);
  seen.push_back(std::to_string(c.GetCurrentRecord(row.Data(), true)) + " " + std::to_string(row.GetInt("Code")));
  row.Str("Name", "changed");
  c.ModifyRecord(row.Data());
  c.Refresh();
  seen.push_back(std::to_string(c.CloneCurrentRecord(row.Data())) + " " + row.GetStr("Name"));
  c.SetIndexName("ByName");
  seen.push_back(walk(false));
  c.LockTable();
  c.UnlockTable();
  seen.push_back(std::to_string(c.LockSemaphore(5)) + std::to_string(c.LockSemaphore(5)) +
                 std::to_string(c.UnlockSemaphore(5)));
  c.FlushBuffers(true, false, true, true, false);
  c.FlushOSBuffers();
  d->StartTransaction();
  row.Init();
  row.Int("Code", 99).Str("Name", "dropped");
  c.AppendRecord(row.Data());
  d->RollbackTransaction();
  seen.push_back(walk(true));
  seen.push_back(c.GetTableSize() > 0 ? "sized" : "empty");
  c.CloseCursor();
  return seen;
}

// Searches, ranges, bookmarks, a second cursor, BLOBs, filters and the whole-table operations,
// and what they saw. The table Jobs is filled by Work first.
std::vector<std::string> MoreWork(TDataDirectory* d) {
  std::vector<std::string> seen;
  auto c = std::make_unique<TDataCursor>(d);
  c->SetTableName("Jobs");
  c->OpenCursor();
  cursortest::TRow row(*c);
  auto current = [&] {
    c->GetCurrentRecord(row.Data(), false);
    return std::to_string(row.GetInt("Code")) + "#" + std::to_string(c->GetRecordNumber());
  };
  auto walk = [&] {
    std::string text;
    c->SetToBegin();
    while (c->GetNextRecord(row.Data()) == 0) text += std::to_string(row.GetInt("Code")) + " ";
    return text + "(" + std::to_string(c->GetRecordCount()) + ")";
  };
  // Keys of the primary index: found, nearest, missing.
  for (int code : {30, 35, 99}) {
    row.Init();
    row.Int("Code", code);
    cursortest::TRow out(*c);
    const bool found = c->FindKey(false, row.Data(), out.Data(), 0, code == 35, 0);
    seen.push_back(std::to_string(found) + " " + current() + " " + std::to_string(out.GetInt("Code")));
  }
  row.Init();
  row.Str("Name", "job5");
  const uint16_t nameField = 2;
  cursortest::TRow located(*c);
  seen.push_back(std::to_string(c->Locate(1, &nameField, row.Data(), false, 0, located.Data())) + " " +
                 std::to_string(located.GetInt("Code")) + " " + current());
  row.Init();
  row.Str("Name", "JOB");
  seen.push_back(std::to_string(c->Locate(1, &nameField, row.Data(), true, 3, nullptr)) + " " + current());
  // A range over the primary key, walked, then reset.
  cursortest::TRow low(*c);
  cursortest::TRow high(*c);
  low.Init();
  low.Int("Code", 20);
  high.Init();
  high.Int("Code", 40);
  c->SetRange(false, low.Data(), 1, high.Data(), 1);
  seen.push_back(walk());
  c->ResetRange();
  seen.push_back(walk());
  // A bookmark taken, the cursor moved away and back; a second cursor set to the first.
  c->SetToRecordNumber(2);
  std::vector<uint8_t> bookmark(MaxKeySize, 0);
  c->GetCurrentKey(bookmark.data());
  c->SetToEnd();
  seen.push_back(std::to_string(c->SetToBookmark(bookmark.data())) + " " + current());
  {
    TDataCursor other(d);
    other.SetTableName("Jobs");
    other.OpenCursor();
    other.SetToCursor(*c);
    cursortest::TRow otherRow(other);
    other.GetCurrentRecord(otherRow.Data(), false);
    seen.push_back("other at " + std::to_string(otherRow.GetInt("Code")));
    other.CloseCursor();
  }
  // Filters: an expression and a callback, dropped, switched off and on.
  const uint32_t expression = c->AddFilter("Code >= 30");
  c->ActivateFilter(expression);
  seen.push_back(walk());
  c->DeactivateFilter(expression);
  seen.push_back(walk());
  const uint32_t callback = c->AddCallbackFilter(
      [](void*, TDataCursor*, const uint8_t* record, uint32_t) { return (GetI32(record + 26) / 10) % 2 == 1; },
      nullptr);
  c->ActivateFilter(callback);
  seen.push_back(walk());
  c->DropFilter(0);
  seen.push_back(walk());
  c->CloseCursor();

  // The header of a closed table, a copy, a rename, an optimisation, a repair, an emptying and
  // a delete.
  std::array<uint8_t, TableHeaderSize> header{};
  std::string password = "x";
  c->GetDataHeader(header, password, 255);
  seen.push_back(std::to_string(GetU16(header.data() + TDataHeaderLayout::FieldCount)) + " '" + password + "'");
  c->OpenCursor();
  c->CopyTable("", "Copied", true);
  c->CloseCursor();
  TDataCursor copy(d);
  copy.SetTableName("Copied");
  copy.SetExclusive(true);
  copy.RenameTable("Moved");
  copy.SetTableName("Moved");
  copy.OptimizeTable("ByName", true);
  seen.push_back(std::to_string(copy.RepairTable(true, false, false, false, false)));
  copy.OpenCursor();
  seen.push_back(std::to_string(copy.GetRecordCount()));
  copy.EmptyTable();
  seen.push_back(std::to_string(copy.GetRecordCount()));
  copy.CloseCursor();
  copy.DeleteTable();
  seen.push_back(std::to_string(d->TableExists("Moved")) + std::to_string(d->TableExists("Copied")));
  return seen;
}

// A table of BLOBs made, filled, read back, changed and altered, and what was seen.
std::vector<std::string> BlobWork(TDataDirectory* d) {
  std::vector<std::string> seen;
  TDataCursor c(d);
  c.SetTableName("Blobs");
  c.SetExclusive(true);
  c.CreateTable(cursortest::BlobTable());
  c.SetExclusive(false);
  c.OpenCursor();
  constexpr uint16_t blobNo = 2;
  auto write = [&](cursortest::TRow& row, const std::vector<uint8_t>& bytes) {
    int32_t size = -1;
    c.OpenBlob(blobNo, row.Data(), false, size, false, false, 2);
    c.TruncateBlob(blobNo, row.Data(), false, 0);
    c.PutBlob(blobNo, row.Data(), false, 0, static_cast<int32_t>(bytes.size()), bytes.data());
  };
  auto read = [&] {
    cursortest::TRow row(c);
    c.GetCurrentRecord(row.Data(), false);
    int32_t size = -1;
    c.OpenBlob(blobNo, row.Data(), false, size, false, false, 1);
    std::vector<uint8_t> out(static_cast<size_t>(size), 0);
    int32_t got = -1;
    c.GetBlob(blobNo, row.Data(), false, got, size, out.data(), 0);
    c.FreeBlob(blobNo, row.Data(), false, false);
    return std::to_string(row.GetInt("Code")) + ":" + std::to_string(got) + ":" +
           std::to_string(out == cursortest::Pattern(out.size(), static_cast<uint8_t>(row.GetInt("Code"))));
  };
  for (int code : {1, 2, 3}) {
    cursortest::TRow row(c);
    row.Init();
    row.Int("Code", code);
    if (code != 2) write(row, cursortest::Pattern(static_cast<size_t>(code) * 100, static_cast<uint8_t>(code)));
    c.AppendRecord(row.Data());
  }
  c.SetToBegin();
  cursortest::TRow row(c);
  std::string text;
  while (c.GetNextRecord(row.Data()) == 0) text += read() + " ";
  seen.push_back(text);
  // The second record gets bytes through a change.
  c.SetToRecordNumber(2);
  c.GetCurrentRecord(row.Data(), false);
  c.GetCurrentRecord(row.Data(), true);
  write(row, cursortest::Pattern(250, 2));
  c.ModifyRecord(row.Data());
  seen.push_back(read());
  c.FreeAllBlobs(true, false);
  c.CloseCursor();
  // An added field, data kept, the progress asked for.
  TTableCreateInfo info = cursortest::BlobTable();
  info.Fields.push_back(cursortest::Field("Note", dtString, 10));
  for (size_t i = 0; i < info.Fields.size(); ++i) info.Fields[i].FieldNo = static_cast<uint16_t>(i + 1);
  c.SetExclusive(true);
  c.AlterTable(info, -1, nullptr, {}, {}, true, false, false);
  c.SetExclusive(false);
  c.OpenCursor();
  seen.push_back(std::to_string(c.GetFieldCount()) + " " + std::to_string(c.GetRecordCount()));
  c.SetToRecordNumber(3);
  seen.push_back(read());
  c.CloseCursor();
  return seen;
}

}  // namespace

TEST_F(ServerCursorTest, SearchesBlobsFiltersAndTableOperationsSameLocallyAndRemotely) {
  MakeTable(scratch.Path + "/main");
  MakeTable(scratch.Path + "/local");
  TDataSession local(&clientEngine);
  TDataDirectory* localDb = local.OpenDataDirectory("Local", scratch.Path + "/local/");
  std::vector<std::string> expected;
  std::vector<std::string> expectedBlobs;
  ASSERT_NO_THROW({
    Work(localDb);
    expected = MoreWork(localDb);
    expectedBlobs = BlobWork(localDb);
  });

  TDataSession remote(&clientEngine);
  Configure(remote);
  remote.Connect();
  remote.Login();
  TDataDirectory* remoteDb = remote.OpenDataDirectory("Main", "");
  Work(remoteDb);
  EXPECT_EQ(MoreWork(remoteDb), expected);
  EXPECT_EQ(BlobWork(remoteDb), expectedBlobs);
  EXPECT_EQ(expected[0], "1 30#2 30");
  EXPECT_EQ(expectedBlobs[0], "1:100:1 2:0:1 3:300:1 ");
  remote.Logout();
}

TEST_F(ServerCursorTest, SameResultsLocallyAndRemotely) {
  MakeTable(scratch.Path + "/main");
  MakeTable(scratch.Path + "/local");
  TDataSession local(&clientEngine);
  TDataDirectory* localDb = local.OpenDataDirectory("Local", scratch.Path + "/local/");
  std::vector<std::string> expected;
  ASSERT_NO_THROW(expected = Work(localDb));

  TDataSession remote(&clientEngine);
  Configure(remote);
  remote.Connect();
  remote.Login();
  TDataDirectory* remoteDb = remote.OpenDataDirectory("Main", "");
  EXPECT_EQ(Work(remoteDb), expected);
  EXPECT_EQ(expected[0], "10job1#1 20job2#2 30job3#3 40job4#4 50job5#5 ");
  remote.Logout();
}

TEST_F(ServerCursorTest, ReadOnlyUserCannotAppend) {
  MakeTable(scratch.Path + "/main");
  TDataSession remote(&clientEngine);
  Configure(remote, "Reader", "secret");
  remote.Connect();
  remote.Login();
  TDataDirectory* d = remote.OpenDataDirectory("Main", "");
  TDataCursor c(d);
  c.SetTableName("Jobs");
  c.OpenCursor();  // bit 0 is granted
  cursortest::TRow row(c);
  row.Init();
  row.Int("Code", 1);
  // The table comes read-only to a user without insert, update and delete rights.
  EXPECT_THROW(c.AppendRecord(row.Data()), EVARURUEngineError);
  c.CloseCursor();
  remote.Logout();
}

// A client whose connection breaks inside a transaction: its committed rows stay, its
// uncommitted row is gone once the sweep frees the dead session, and so is its lock.
TEST_F(ServerCursorTest, BrokenClientInsideATransaction) {
  MakeTable(scratch.Path + "/main");
  TDataSession lost(&clientEngine);
  Configure(lost);
  lost.Connect();
  lost.Login();
  TDataDirectory* d = lost.OpenDataDirectory("Main", "");
  auto c = std::make_unique<TDataCursor>(d);
  c->SetTableName("Jobs");
  c->OpenCursor();
  cursortest::TRow row(*c);
  d->StartTransaction();
  for (int code : {1, 2}) {
    row.Init();
    row.Int("Code", code);
    c->AppendRecord(row.Data());
  }
  d->CommitTransaction(true, true);
  d->StartTransaction();
  row.Init();
  row.Int("Code", 3);
  c->AppendRecord(row.Data());
  lost.Disconnect();  // the connection goes as with a killed process: no logout, no rollback
  ASSERT_TRUE(WaitUntil([&] { return server->GetConnectedSessionCount() == 0; }));

  TDataSession other(&clientEngine);
  Configure(other);
  other.Connect();
  other.Login();
  TDataDirectory* main = other.OpenDataDirectory("Main", "");
  // The dead session still holds the transaction lock.
  EXPECT_THROW(main->StartTransaction(), EVARURUEngineError);
  TConfigSettings s = server->GetConfiguration().GetConfig();
  s.MaxDeadSessions = 0;
  server->GetConfiguration().ModifyConfig(s);
  server->SweepDeadSessions();
  main->StartTransaction();
  main->RollbackTransaction();
  EXPECT_EQ(JobCodes(main), (std::vector<int32_t>{1, 2}));
  other.Logout();
  // The lost session's objects belong to a connection that is gone: freed without requests.
  c.reset();
}

// Record blocks, text-index parameters, streams and exports message by message: what each
// reply holds, and the malformed ones refused while the connection goes on.
TEST_F(ServerCursorTest, BlocksStreamsAndExportsByRequest) {
  MakeTable(scratch.Path + "/main");
  size_t recordSize = 0;
  size_t keySize = 0;
  {
    TDataSession local(&engine);
    TDataDirectory* d = local.OpenDataDirectory("Made", scratch.Path + "/main/");
    TDataCursor c(d);
    c.SetTableName("Jobs");
    c.OpenCursor();
    cursortest::TRow row(c);
    for (int i = 1; i <= 5; ++i) {
      row.Init();
      row.Int("Code", i).Str("Name", "n" + std::to_string(i));
      c.AppendRecord(row.Data());
    }
    recordSize = c.GetRecordSize();
    keySize = c.GetKeySize();
    c.CloseCursor();
  }
  TRawClient client = Raw();
  ASSERT_EQ(client.Connect(), 0);
  ASSERT_EQ(client.Login("Admin", DefaultAdminPassword), 0);
  ASSERT_EQ(client.Call(REQUEST_OPENDATADIR, [](TMessageWriter& w) { w.WriteText("Main"); }), 0);
  const uint32_t database = client.Reader.ReadU32();
  ASSERT_EQ(client.Call(REQUEST_CREATECURSOR, [&](TMessageWriter& w) { w.WriteU32(database); }), 0);
  const uint32_t cursor = client.Reader.ReadU32();
  ASSERT_EQ(client.Call(REQUEST_OPENCURSOR, [&](TMessageWriter& w) {
    w.WriteU32(cursor);
    w.WriteText("Jobs");
    w.WriteBool(false);
    w.WriteBool(false);
  }), 0);
  auto skipState = [&] {
    for (int i = 0; i < 12; ++i) client.Reader.Skip();
  };
  auto readBlock = [&](uint32_t count) {
    return client.Call(REQUEST_READFIRSTRECORDBLOCK, [&](TMessageWriter& w) {
      w.WriteU32(cursor);
      w.WriteU32(count);
    });
  };

  ASSERT_EQ(readBlock(3), 0);
  EXPECT_EQ(client.Reader.ReadU16(), 0);
  skipState();
  EXPECT_EQ(client.Reader.ReadU32(), 3u);
  std::vector<uint8_t> records(3 * recordSize);
  EXPECT_EQ(client.Reader.Read(records.data(), records.size()), records.size());
  EXPECT_EQ(GetI32(records.data() + recordSize + 26), 2) << "the second slot holds the second record";
  std::vector<uint8_t> keys(3 * keySize);
  EXPECT_EQ(client.Reader.Read(keys.data(), keys.size()), keys.size());

  // A count no reply could carry, and blocks of the wrong size: 15002, the connection goes on.
  EXPECT_EQ(readBlock(0x7FFFFFFF), VARURU_UNCOMPRESS);
  EXPECT_EQ(client.Call(REQUEST_REFRESHRECORDBLOCK, [&](TMessageWriter& w) {
    w.WriteU32(cursor);
    w.WriteU32(2);
    w.Write(records.data(), recordSize);  // one record where two were announced
    w.Write(keys.data(), 2 * keySize);
  }), VARURU_UNCOMPRESS);
  EXPECT_EQ(client.Call(REQUEST_REFRESHRECORDBLOCK, [&](TMessageWriter& w) {
    w.WriteU32(cursor);
    w.WriteU32(2);
    w.Write(records.data(), 2 * recordSize);
    w.Write(keys.data(), 2 * keySize);
  }), 0);

  ASSERT_EQ(client.Call(REQUEST_TEXTINDEXPARAMS, [&](TMessageWriter& w) { w.WriteU32(cursor); }), 0);
  const uint32_t words = client.Reader.ReadU32();
  for (uint32_t i = 0; i < words; ++i) client.Reader.Skip();
  EXPECT_NE(client.Reader.ReadText(), "") << "the space characters";

  auto position = [&](TMessageWriter& w) {
    w.WriteU32(cursor);
    w.Write(keys.data(), keySize);
    w.WriteBool(false);
    w.WriteBool(false);
  };
  ASSERT_EQ(client.Call(REQUEST_SAVETOSTREAM, [&](TMessageWriter& w) {
    position(w);
    w.WriteBool(false);
  }), 0);
  const uint32_t size = client.Reader.ReadU32();
  EXPECT_EQ(client.Reader.ReadText().size(), size);
  EXPECT_GT(size, 5 * recordSize / 2);

  // Exports go into the database's folder under a plain name only.
  auto exportTo = [&](const std::string& name) {
    return client.Call(REQUEST_EXPORTTABLE, [&](TMessageWriter& w) {
      position(w);
      w.WriteText(name);
      w.WriteU8(',');
      w.WriteU16(1);
      TFieldDefinition def;
      def.Name = "Name";
      uint8_t image[768];
      def.SaveImage(image);
      w.Write(image, sizeof image);
      w.WriteText("yyyy-mm-dd");
      w.WriteText("hh:nn");
      w.WriteU8('.');
      w.WriteBool(false);
      w.WriteBool(false);
    });
  };
  for (const char* name : {"../out.txt", "/tmp/out.txt", "Jobs.dat", "sub/out.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(exportTo(name), VARURU_OSEACCES);
  }
  EXPECT_EQ(exportTo("out.txt"), 0);
  EXPECT_TRUE(std::filesystem::exists(scratch.Path + "/main/out.txt"));
  EXPECT_FALSE(std::filesystem::exists(scratch.Path + "/out.txt"));

  // A modified BLOB that names a reference no field of the record holds: 11308, never followed.
  std::vector<uint8_t> record(recordSize, 0);
  EXPECT_EQ(client.Call(REQUEST_APPENDRECORD, [&](TMessageWriter& w) {
    position(w);
    w.Write(record.data(), record.size());
    w.WriteBool(true);
    w.WriteU32(1);
    w.WriteU32(7);
    w.WriteBool(false);
    w.WriteU32(3);
    w.WriteText("abc");
  }), VARURU_REMOTEINVREQUEST);
  EXPECT_EQ(client.Call(REQUEST_CLOSECURSOR, [&](TMessageWriter& w) { w.WriteU32(cursor); }), 0);
}
