// Statements of a remote session against the test peer: what each request carries, the result
// cursor opened from the prepare reply, the callbacks of a statement and the transaction the
// client's database mirrors.
#include <cstring>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryParamBlock.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "engine/tables/tests/RemoteTestModel.h"
#include "engine/tables/tests/RemoteTestPeer.h"
#include "engine/tables/tests/TablesTestSupport.h"

namespace {

using remotetest::I64;
using remotetest::TPeerRequest;
using remotetest::TPeerState;
using remotetest::TTestPeer;
using remotetest::U16;
using remotetest::U32;
using remotetest::U8;
using tablestest::Raised;

// The three handles differ, so a request that carries the wrong one fails its comparison.
constexpr uint32_t DatabaseHandle = 0x0D;
constexpr uint32_t StatementHandle = 0x57;
constexpr uint32_t ResultHandle = 0xC1;

// Gives a definition's saved bytes as a string, the form in which the peer writes fields and the
// tests compare request blocks.
std::string Image(const TFieldDefinition& def) {
  uint8_t image[TFieldDefinition::ImageSize];
  def.SaveImage(image);
  return std::string(reinterpret_cast<char*>(image), sizeof image);
}

// Records the callbacks of a statement in one list, so that their order across the different kinds
// can be checked too. The handlers that must answer set values opposite to those the peer sends,
// which shows that the reply carries the handler's decision and not the incoming default.
struct StatementEvents {
  std::vector<std::string> Seen;
  void Abort(TQueryStatement*, uint16_t percent, bool& abort) {
    Seen.push_back("abort " + std::to_string(percent));
    abort = true;
  }
  void Progress(TQueryStatement*, uint16_t percent) { Seen.push_back("percent " + std::to_string(percent)); }
  void Stepped(TQueryStatement*, const std::string& step, uint16_t percent) {
    Seen.push_back("step " + step + " " + std::to_string(percent));
  }
  void Log(TQueryStatement*, const std::string& line) { Seen.push_back("log " + line); }
  void Lost(TQueryStatement*, uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking) {
    Seen.push_back("lost " + std::to_string(cause) + " " + context);
    proceed = false;
    stopAsking = true;
  }
};

// Runs a remote session against a scripted peer. A local session holds the model table whose
// structure the peer describes as its result, while kind and live choose the shape of the prepare
// reply. Tests set these two before Prepare, because Serve reads them when the request arrives.
// The peer's script runs on another thread, so a test looks at answers only after Execute has
// returned.
class RemoteStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTablesLayer();
    tablestest::StartQuickEngine(engine);
    // The model and the state come first, since Serve dereferences both when it describes a
    // SELECT's result.
    model = remotetest::ModelTable(local, dir.Path(), "Result1");
    state.Key = std::string(model->GetKeySize(), '\x11');

    peer.Configure(session);
    // The script must be in place before the session connects, as opening the database below is
    // already answered by Serve.
    peer.SetScript([this](TTestPeer& p, const TPeerRequest& r) { Serve(p, r); });
    session.Connect();
    session.Login();
    db = session.OpenDataDirectory("Daily", "");
  }

  // The rest of a SELECT's prepare reply: the server's result cursor on model's table.
  void WriteResult(TMessageWriter& w) {
    // Only a live result names its database, ahead of the handle. Without it the client uses
    // "Remote_Query".
    if (live) w.WriteText("Daily");
    w.WriteU32(ResultHandle);
    w.WriteText("Result1");
    w.WriteBool(true);
    w.WriteBool(true);
    remotetest::WriteTableInfo(w, *model);
    state.Write(w);
    w.WriteU8(0);
    // A live reply ends with the list of selected fields: one entry, the model's second field. A
    // result that is not live shows both of the model's fields.
    if (live) {
      w.WriteU16(1);
      w.WriteText(Image(*model->GetTableFieldDefinition(2)));
    }
  }

  // Plays the server's side. Executing a SELECT is not answered directly: the peer sends an abort
  // callback and waits. The first response brings three callbacks that need no answer and a
  // data-lost callback that does, and the second response brings the final reply. Since answers is
  // never cleared, one fixture can play this exchange only once.
  void Serve(TTestPeer& p, const TPeerRequest& r) {
    switch (r.Code) {
      case REQUEST_OPENDATADIR:
        p.ReplyOpenDatabase(DatabaseHandle);
        break;
      case REQUEST_CREATESTMT:
        p.Reply(0, [](TMessageWriter& w) { w.WriteU32(StatementHandle); });
        break;
      case REQUEST_PREPARESTMT:
        p.Reply(0, [&](TMessageWriter& w) {
          w.WriteU8(kind);
          w.WriteBool(live);
          w.WriteBool(live);
          w.WriteBool(false);
          // The parameter count is fixed, whatever the SQL says, so a ParamCount of 2 can only
          // have come from this reply.
          w.WriteU32(2);
          if (kind == skSelect)
            WriteResult(w);
          else
            w.WriteText("Jobs");
        });
        break;
      case REQUEST_EXECUTESTMT:
        if (kind == skSelect) {
          p.Callback(cbAbortProgress, [](TMessageWriter& w) {
            w.WriteU16(40);
            w.WriteBool(false);
          });
        } else {
          ReplyExecuted(p);
        }
        break;
      case REQUEST_CALLBACKRESPONSE:
        answers.push_back(r.Blocks);
        // Counted after the push above, so 1 means the abort callback has just been answered.
        if (answers.size() == 1) {
          p.Callback(cbPercent, [](TMessageWriter& w) { w.WriteU16(50); });
          p.Callback(cbProgress, [](TMessageWriter& w) {
            w.WriteText("Sorting");
            w.WriteU16(60);
          });
          p.Callback(cbLog, [](TMessageWriter& w) { w.WriteText("Sorted"); });
          p.Callback(cbDataLost, [](TMessageWriter& w) {
            w.WriteU8(1);
            w.WriteText("Code");
            w.WriteBool(true);
            w.WriteBool(false);
          });
        } else {
          ReplyExecuted(p);
        }
        break;
      default:
        p.DefaultReply(r);
    }
  }

  // Ends an execute with the time, the affected rows and, for a SELECT alone, the result's current
  // state, from which the client refreshes its cursor.
  void ReplyExecuted(TTestPeer& p) {
    p.Reply(0, [&](TMessageWriter& w) {
      w.WriteF64(0.25);
      w.WriteU32(7);
      if (kind == skSelect) state.Write(w);
    });
  }

  // Cuts the log at an index taken earlier, so that the requests of SetUp stay out of the
  // comparison. The index must not exceed the number of requests logged.
  std::vector<TPeerRequest> Since(size_t first) {
    std::vector<TPeerRequest> got = peer.Requests();
    return std::vector<TPeerRequest>(got.begin() + static_cast<std::ptrdiff_t>(first), got.end());
  }

  // The order of these members matters because they are destroyed in reverse: the remote session
  // goes before the peer it talks to, the model cursor before its local session, and the engine
  // last.
  TDataEngine engine;
  ostest::ScratchDir dir;
  TDataSession local{&engine};
  std::unique_ptr<TDataCursor> model;
  TPeerState state;
  uint8_t kind = skSelect;  // what the peer says it prepared
  bool live = false;
  std::vector<std::vector<std::string>> answers;  // blocks of each 780 (peer thread, then read)
  TTestPeer peer{&engine};
  TDataSession session{&engine};
  TDataDirectory* db = nullptr;
};

TEST_F(RemoteStatementTest, ASelectOpensItsResultFromThePrepareAndExecuteServesEveryCallback) {
  // Taken before the statement exists, so the request that creates it is the first one counted.
  const size_t first = peer.Requests().size();
  {
    // The inner block ends the statement's life before the test looks for the request that frees
    // it.
    TQueryStatement statement(db);
    // The limit is not sent on its own. It travels as the last block of the prepare request,
    // checked below as U32(50).
    statement.SetMaxRowCount(50);
    statement.Prepare("SELECT * FROM Jobs");
    EXPECT_EQ(statement.StatementKind, skSelect);
    EXPECT_EQ(statement.ParamCount, 2u);
    EXPECT_EQ(statement.RemoteResultDatabase, "Remote_Query");
    TDataCursor* result = statement.GetResultCursor();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->IsOpen());
    EXPECT_TRUE(result->GetReadOnly());
    EXPECT_EQ(result->GetTableName(), "Result1");
    EXPECT_EQ(result->GetFieldCount(), 2);
    EXPECT_EQ(result->GetRemoteHandle(), ResultHandle);

    StatementEvents ev;
    statement.SetAbortProgressEvent(TStatementAbortProgressEvent::Of<&StatementEvents::Abort>(&ev));
    statement.SetProgressEvent(TStatementProgressEvent::Of<&StatementEvents::Progress>(&ev));
    statement.SetSteppedProgressEvent(TStatementSteppedProgressEvent::Of<&StatementEvents::Stepped>(&ev));
    statement.SetLogEvent(TStatementLogEvent::Of<&StatementEvents::Log>(&ev));
    statement.SetDataLostEvent(TStatementDataLostEvent::Of<&StatementEvents::Lost>(&ev));
    // One integer and one BLOB parameter, the BLOB's bytes in the caller's memory.
    TFieldDefinition number = cursortest::Field("N", dtInteger);
    number.Offset = 0;
    TFieldDefinition memo = cursortest::Field("M", dtBlob);
    // Each value starts with a one-byte flag, 1 when a value is present. The integer takes 1 + 4
    // bytes, so the BLOB starts at offset 5.
    memo.Offset = 5;
    const std::string text = "memo text";
    // The BLOB's slot takes 13 bytes: the flag, a 4-byte length and an 8-byte address.
    std::vector<uint8_t> values(5 + 13, 0);
    values[0] = 1;
    PutI32(values.data() + 1, 42);
    values[5] = 1;
    PutU32(values.data() + 6, static_cast<uint32_t>(text.size()));
    const char* address = text.data();
    // Copied as raw bytes, since offset 10 gives no alignment for a pointer. The text must outlive
    // the Execute call that reads through this address.
    std::memcpy(values.data() + 10, &address, sizeof address);
    const TFieldDefinition* defs[] = {&number, &memo};
    // Changed after Prepare, so a record count of 33 can only come from the state in the execute
    // reply.
    state.Count = 33;
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, 2, defs, values.data(), true, false, true);
    // Execute hands back the cursor opened by Prepare and does not open a second one.
    EXPECT_EQ(cursor, result);
    EXPECT_DOUBLE_EQ(statement.ExecutionTime, 0.25);
    EXPECT_EQ(statement.RowsAffected, 7u);
    EXPECT_EQ(result->GetRecordCount(), 33);
    EXPECT_EQ(ev.Seen, (std::vector<std::string>{"abort 40", "percent 50", "step Sorting 60", "log Sorted",
                                                 "lost 1 Code"}));
    // Only the abort and data-lost callbacks are answered. The first answer carries abort as 1,
    // the second proceed as 0 and stopAsking as 1.
    EXPECT_EQ(answers, (std::vector<std::vector<std::string>>{{U8(1)}, {U8(0), U8(1)}}));

    const std::vector<TPeerRequest> got = Since(first);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].Code, REQUEST_CREATESTMT);
    EXPECT_EQ(got[0].Blocks, (std::vector<std::string>{U32(DatabaseHandle)}));
    EXPECT_EQ(got[1].Code, REQUEST_PREPARESTMT);
    const std::string sql = "SELECT * FROM Jobs";
    EXPECT_EQ(got[1].Blocks, (std::vector<std::string>{U32(StatementHandle), U32(static_cast<uint32_t>(sql.size())),
                                                       sql, U8(0), U32(50)}));
    EXPECT_EQ(got[2].Code, REQUEST_EXECUTESTMT);
    // The client's address never goes out: four zero bytes stand in its place after the length 9,
    // and the text follows as a block of its own. The last three blocks are Execute's three flags
    // in call order.
    EXPECT_EQ(got[2].Blocks,
              (std::vector<std::string>{U32(StatementHandle), U16(2), Image(number), Image(memo),
                                        U8(1) + U32(42), U8(1) + U32(9) + U32(0), text, U8(1), U8(0), U8(1)}));
  }
  // The statement's end frees it on the server; its result's directory goes without a request.
  const std::vector<TPeerRequest> got = Since(first);
  // Freeing the statement must be the last request of all, so nothing may be sent for its result
  // afterwards.
  EXPECT_EQ(got.back().Code, REQUEST_FREESTMT);
  EXPECT_EQ(got.back().Blocks, (std::vector<std::string>{U32(StatementHandle)}));
  EXPECT_EQ(session.DirectoryCount(), 1);
}

TEST_F(RemoteStatementTest, ALiveResultTakesItsDatabaseAndItsFields) {
  live = true;
  TQueryStatement statement(db);
  // Both sides are set: this is the client's wish, while the live flag above decides what the peer
  // grants.
  statement.RequestLive = true;
  statement.Prepare("SELECT Name FROM Result1");
  EXPECT_EQ(statement.RemoteResultDatabase, "Daily");
  TDataCursor* result = statement.GetResultCursor();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetFieldCount(), 1);
  // The cursor numbers its own fields, so its field 1 is the table's field 2.
  EXPECT_EQ(result->GetCursorFieldDefinition(1).Name, "Name");
  // The live result shares the statement's own database.
  EXPECT_EQ(session.DirectoryCount(), 1);
  // A second prepare replaces the result.
  statement.Prepare("SELECT Name FROM Result1");
  EXPECT_NE(statement.GetResultCursor(), nullptr);
  // Still one directory after two prepares, so replacing a live result neither adds a directory
  // nor closes the shared one.
  EXPECT_EQ(session.DirectoryCount(), 1);
}

TEST_F(RemoteStatementTest, TransactionStatementsAreMirroredAndOtherKindsNameTheirTable) {
  TQueryStatement statement(db);
  struct TCase {
    uint8_t Kind;
    bool InTransaction;
  };
  // The order makes each step change the flag: both the rollback and the commit follow a start, so
  // a false after them cannot be left over from before.
  for (const TCase& test : {TCase{skStartTransaction, true}, TCase{skRollback, false},
                            TCase{skStartTransaction, true}, TCase{skCommit, false}}) {
    SCOPED_TRACE(static_cast<int>(test.Kind));
    kind = test.Kind;
    statement.Prepare("whatever the server parses");
    EXPECT_EQ(statement.TableName, "Jobs");
    EXPECT_EQ(statement.GetResultCursor(), nullptr);
    const size_t sent = peer.Requests().size();
    // A pointer that is not null and is never followed, so the check below proves that Execute
    // itself clears it when there is no result.
    TDataCursor* cursor = reinterpret_cast<TDataCursor*>(1);
    statement.Execute(cursor);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(db->InTransaction(), test.InTransaction);
    // One request per statement means the client changes its transaction flag by itself, from the
    // kind learned at prepare.
    EXPECT_EQ(peer.Requests().size(), sent + 1);  // the execute alone
  }
  // The database's own requests keep the flag as well.
  db->StartTransaction();
  EXPECT_TRUE(db->InTransaction());
  // With both arguments false the commit leaves the client's flag set, and the rollback after it
  // clears the flag.
  db->CommitTransaction(false, false);
  EXPECT_TRUE(db->InTransaction());
  db->RollbackTransaction();
  EXPECT_FALSE(db->InTransaction());
  const size_t sent = peer.Requests().size();
  statement.SaveResult("Archive", "Copy", true);
  const std::vector<TPeerRequest> got = Since(sent);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Code, REQUEST_SAVERESULT);
  EXPECT_EQ(got[0].Blocks, (std::vector<std::string>{U32(StatementHandle), "Archive", "Copy", U8(1)}));
}

TEST_F(RemoteStatementTest, AParameterBlockTravelsWithItsBlobBytes) {
  kind = skInsert;
  TQueryStatement statement(db);
  statement.Prepare("INSERT INTO Jobs VALUES (:A, :B)");
  TQueryParamBlock block;
  TFieldDefinition a = cursortest::Field("A", dtInteger);
  a.Offset = 0;
  TFieldDefinition b = cursortest::Field("B", dtBlob);
  b.Offset = 5;
  block.Descriptors = {a, b};
  // A BLOB's slot is shorter here than with caller memory: 1 byte of flag, 4 of length and 4 for
  // the number of an entry in Blobs, 9 in all.
  block.Buffer.assign(5 + 9, 0);
  PutI32(block.Buffer.data() + 1, 9);  // A null, its bytes sent as they stand
  block.Buffer[5] = 1;
  // The length decides what is sent: 3 of the entry's 6 bytes, so "abc" goes out.
  PutU32(block.Buffer.data() + 6, 3);
  // Entries are counted from 1, so this names Blobs[0]. On the wire the number is replaced by
  // zero, as an address would be.
  PutU32(block.Buffer.data() + 10, 1);
  block.Blobs = {"abcdef"};
  const size_t sent = peer.Requests().size();
  TDataCursor* cursor = nullptr;
  statement.Execute(cursor, block);
  const std::vector<TPeerRequest> got = Since(sent);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Blocks, (std::vector<std::string>{U32(StatementHandle), U16(2), Image(a), Image(b),
                                                     U8(0) + U32(9), U8(1) + U32(3) + U32(0), "abc", U8(0), U8(0),
                                                     U8(0)}));
  // A reference that names no BLOB is refused before anything is sent.
  PutU32(block.Buffer.data() + 10, 2);
  EXPECT_EQ(Raised([&] { statement.Execute(cursor, block); }), VARURU_SQLPARSE);
  // The count still covers just the first execute.
  EXPECT_EQ(peer.Requests().size(), sent + 1);
}

TEST_F(RemoteStatementTest, TheServersErrorIsRaisedAndTheSessionGoesOn) {
  TQueryStatement statement(db);
  peer.SetScript([this](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code == REQUEST_PREPARESTMT)
      p.ReplyError(VARURU_SQLPARSE, {"", "", "", "", "", "", "", "Expected FROM"});
    else
      Serve(p, r);
  });
  EXPECT_EQ(Raised([&] { statement.Prepare("SELECT Name Jobs"); }), VARURU_SQLPARSE);
  // A result reply cut short is refused and leaves no half-open result behind.
  peer.SetScript([this](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code == REQUEST_PREPARESTMT)
      p.Reply(0, [](TMessageWriter& w) {
        // The kind, three flags, the parameter count and the handle are written, but the reply
        // stops where the result's table name should follow.
        w.WriteU8(skSelect);
        for (int i = 0; i < 3; ++i) w.WriteBool(false);
        w.WriteU32(0);
        w.WriteU32(ResultHandle);
      });
    else
      Serve(p, r);
  });
  EXPECT_EQ(Raised([&] { statement.Prepare("SELECT * FROM Jobs"); }), VARURU_UNCOMPRESS);
  // The handle had already been read when the reply ran out, so both the cursor and the directory
  // made for it must be gone.
  EXPECT_EQ(statement.GetResultCursor(), nullptr);
  EXPECT_EQ(session.DirectoryCount(), 1);
  // The same statement is used again after two failures, now with the full script.
  peer.SetScript([this](TTestPeer& p, const TPeerRequest& r) { Serve(p, r); });
  kind = skUpdate;
  statement.Prepare("UPDATE Jobs SET Name = 'x'");
  EXPECT_EQ(statement.StatementKind, skUpdate);
}

// The prepare reply carries the statement's parameter count from servers of 40300 on: a
// server of exactly that version sends it too, and the table name that follows is read whole.
TEST_F(RemoteStatementTest, AServerOfTheFirstVersionWithTheCountSendsIt) {
  session.Logout();
  // One version on either side of the boundary: below 40300 the reply has no count, at 40300 it
  // has one.
  for (const int64_t version : {int64_t{40200}, int64_t{40300}}) {
    SCOPED_TRACE(version);
    peer.SetScript([this, version](TTestPeer& p, const TPeerRequest& r) {
      // The client learns the version from this reply while connecting, so the script has to be
      // set before Connect.
      if (r.Code == REQUEST_CONNECTPARAMS) {
        p.Reply(0, [&](TMessageWriter& w) {
          w.WriteU32(78);
          w.WriteI64(version);
          w.WriteText("peer");
        });
      } else if (r.Code == REQUEST_PREPARESTMT && version < 40300) {
        p.Reply(0, [](TMessageWriter& w) {
          w.WriteU8(skUpdate);
          for (int i = 0; i < 3; ++i) w.WriteBool(false);
          // The name follows the three flags directly. A client that expected a count here would
          // take the first bytes of the name for it.
          w.WriteText("Jobs");
        });
      } else {
        Serve(p, r);
      }
    });
    TDataSession older(&engine);
    peer.Configure(older);
    older.Connect();
    older.Login();
    TDataDirectory* database = older.OpenDataDirectory("Daily", "");
    TQueryStatement statement(database);
    // Needed for the 40300 pass, which Serve answers by kind. The older reply writes its kind
    // itself.
    kind = skUpdate;
    statement.Prepare("UPDATE Jobs SET Name = 'x'");
    EXPECT_EQ(statement.TableName, "Jobs");
    // Without a count in the reply ParamCount stays 0, while the 2 is the fixed number Serve
    // sends.
    EXPECT_EQ(statement.ParamCount, version < 40300 ? 0u : 2u);
    older.Logout();
  }
}

}  // namespace
