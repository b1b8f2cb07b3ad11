/*
 * Drives client cursors against a scripted peer that speaks the server's side of the protocol, and
 * checks both directions: the blocks a call sends and what the cursor takes from the reply. The
 * first fixture tests the bare request routine, its callbacks and the width check on reply blocks.
 * The second opens a cursor on a table described from a real local one and answers from a map of
 * reply writers by request code. Scripts run on the peer's thread, so a reply has to be in place
 * before the call that needs it. Connecting and creating the cursor take the first four requests,
 * which is why most tests count requests from a mark taken just before the call.
 */
#include <array>
#include <functional>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpTreeStream.h"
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
using remotetest::U16;
using remotetest::U32;
using remotetest::U8;
using remotetest::TTestPeer;
using tablestest::Raised;


// The handles of every script: the database's 0x0D and the cursor's 0xC0C0.
bool ServeHandles(TTestPeer& p, const TPeerRequest& r) {
  // True means the request has been answered, so the calling script returns at once instead of
  // replying twice. False leaves the request untouched for that script to answer.
  if (r.Code == REQUEST_OPENDATADIR) {
    p.ReplyOpenDatabase(0x0D);
    return true;
  }
  if (r.Code == REQUEST_CREATECURSOR) {
    // The client keeps this number as its remote handle, and the tests look for it as the first
    // block of the cursor's requests.
    p.Reply(0, [](TMessageWriter& w) { w.WriteU32(0xC0C0); });
    return true;
  }
  return false;
}

// All the handlers write to one list of text lines, so a single comparison checks both the content
// of the events and their order across the different kinds.
struct CursorEvents {
  std::vector<std::string> Seen;
  void Log(TDataCursor*, const std::string& line) { Seen.push_back("log " + line); }
  void Stepped(TDataCursor*, const std::string& step, uint16_t percent) {
    Seen.push_back("step " + step + " " + std::to_string(percent));
  }
  void Progress(TDataCursor*, uint16_t percent) { Seen.push_back("percent " + std::to_string(percent)); }
  // The two flags are logged as they arrive, before they are changed, so "00" in the line shows
  // the server's own false values. Setting both to true afterwards gives the callback's answer
  // values that differ from what was sent.
  void Lost(TDataCursor*, uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking) {
    Seen.push_back("lost " + std::to_string(cause) + " " + context + " " + std::to_string(proceed) +
                   std::to_string(stopAsking));
    proceed = true;
    stopAsking = true;
  }
};

// Tests here create their own cursors on db. Connecting, logging in and opening the database take
// three requests, so the first cursor's create request has index 3 and whatever the test sends
// next has index 4.
class RemoteCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tablestest::StartQuickEngine(engine);
    peer.Configure(session);
    // The script must be in place before Connect, because the database open below is answered by
    // it and brings the handle the cursors send.
    peer.SetScript([this](TTestPeer& p, const TPeerRequest& r) { Serve(p, r); });
    session.Connect();
    session.Login();
    db = session.OpenDataDirectory("Daily", "");
  }

  // The server's side: handles for the database and the cursor, then callbacks of every kind a
  // cursor serves before the reply of request 9999 (a stand-in for a cursor operation).
  void Serve(TTestPeer& p, const TPeerRequest& r) {
    if (ServeHandles(p, r)) return;
    switch (r.Code) {
      // No reply is sent here, so the client stays inside its request and serves callbacks. The
      // first three draw no answer; the filter callback does, and that answer moves the script on
      // to the case below.
      case 9999:
        p.Callback(cbPercent, [](TMessageWriter& w) { w.WriteU16(30); });
        p.Callback(cbProgress, [](TMessageWriter& w) {
          w.WriteText("Indexing");
          w.WriteU16(60);
        });
        p.Callback(cbLog, [](TMessageWriter& w) { w.WriteText("Done"); });
        // The cursor has no callback filter: answered 0.
        p.Callback(cbFilter, [](TMessageWriter& w) {
          w.WriteText(std::string(8, 'r'));
          w.WriteU32(3);
        });
        break;
      // The number of answers so far is the script's state. The first answer, to the filter, sets
      // off the data-lost callback; the second ends the operation with 42. The list is not
      // cleared, so a second 9999 request in the same test would get its reply right after its
      // filter answer.
      case REQUEST_CALLBACKRESPONSE:
        answers.push_back(r.Blocks);
        if (answers.size() == 1) {
          p.Callback(cbDataLost, [](TMessageWriter& w) {
            w.WriteU8(2);
            w.WriteText("table A");
            w.WriteBool(false);
            w.WriteBool(false);
          });
        } else {
          p.Reply(0, [](TMessageWriter& w) { w.WriteU32(42); });
        }
        break;
      default:
        p.DefaultReply(r);
    }
  }

  // Declared first because the peer and the session take its address; members are destroyed in
  // reverse order, so the engine outlives both.
  TDataEngine engine;
  TTestPeer peer{&engine};
  TDataSession session{&engine};
  TDataDirectory* db = nullptr;
  std::vector<std::vector<std::string>> answers;  // blocks of each 780 (peer thread, then read)
};

TEST_F(RemoteCursorTest, CreateAndFreeCarryTheHandles) {
  {
    TDataCursor cursor(db);
    EXPECT_EQ(cursor.GetRemoteHandle(), 0xC0C0u);
    // The three requests of the connection and the create request make four. The peer notes them
    // on its own thread, hence the wait before the list is read.
    ASSERT_TRUE(peer.WaitForRequests(4));
    const std::vector<TPeerRequest> got = peer.Requests();
    EXPECT_EQ(got[3].Code, REQUEST_CREATECURSOR);
    EXPECT_EQ(got[3].Blocks, (std::vector<std::string>{U32(0x0D)}));
  }
  // The end of the scope above destroyed the cursor, and its destructor sends the fifth request
  // with nothing but the cursor's handle.
  ASSERT_TRUE(peer.WaitForRequests(5));
  const TPeerRequest freed = peer.Requests()[4];
  EXPECT_EQ(freed.Code, REQUEST_FREECURSOR);
  EXPECT_EQ(freed.Blocks, (std::vector<std::string>{U32(0xC0C0)}));
  // A statement's cursor has no server life of its own.
  { TDataCursor statementCursor(db, true); }
  // The count is still five: a cursor built with true as its second argument sends neither a
  // create request when it is made nor a free request when it is destroyed.
  EXPECT_EQ(peer.Requests().size(), 5u);
}

TEST_F(RemoteCursorTest, RequestRoutineServesTheCursorCallbacks) {
  TDataCursor cursor(db);
  CursorEvents ev;
  // Each event is bound to the address of ev, so ev has to stay alive for as long as the cursor
  // may raise events.
  cursor.SetLogEvent(TCursorLogEvent::Of<&CursorEvents::Log>(&ev));
  cursor.SetSteppedProgressEvent(TCursorSteppedProgressEvent::Of<&CursorEvents::Stepped>(&ev));
  cursor.SetProgressEvent(TCursorProgressEvent::Of<&CursorEvents::Progress>(&ev));
  cursor.SetDataLostEvent(TCursorDataLostEvent::Of<&CursorEvents::Lost>(&ev));
  uint32_t result = 0;
  // The first function writes the arguments and the second reads the reply values. RemoteRequest
  // puts the cursor's handle in front itself, which is why the peer sees two blocks although one
  // is written here.
  cursor.RemoteRequest(
      9999, [](TMessageWriter& w) { w.WriteText("arg"); }, [&](TMessageReader& r) { result = r.ReadU32(); });
  EXPECT_EQ(result, 42u);
  // The callbacks arrive in the order the peer sent them. The filter callback leaves no line,
  // since no event belongs to it and the cursor answers it alone.
  EXPECT_EQ(ev.Seen, (std::vector<std::string>{"percent 30", "step Indexing 60", "log Done", "lost 2 table A 00"}));
  const std::vector<TPeerRequest> got = peer.Requests();
  const TPeerRequest& sent = got[4];
  EXPECT_EQ(sent.Code, 9999);
  EXPECT_EQ(sent.Blocks, (std::vector<std::string>{U32(0xC0C0), "arg"}));
  // The filter answer is a single 0 byte. The data-lost answer is two bytes of 1, the values the
  // Lost handler left in proceed and stopAsking.
  EXPECT_EQ(answers, (std::vector<std::vector<std::string>>{{std::string(1, '\0')},
                                                           {std::string(1, '\1'), std::string(1, '\1')}}));
}

TEST_F(RemoteCursorTest, ReplyBlocksOfTheWrongWidthAre15002) {
  TDataCursor cursor(db);
  // The numbers of a cursor state (4 and 8 bytes) and a wider value; a block shorter or longer
  // than what is read is refused, one of the right width taken whole.
  struct Case {
    size_t block;
    size_t read;
  };
  // Only the last three pairs match. The others cover a block too short, one too long and an empty
  // one: {5, 4} has one byte too many, {15, 16} one too few.
  const Case cases[] = {{2, 4}, {5, 4}, {0, 4}, {4, 8}, {9, 8}, {15, 16}, {17, 16}, {4, 4}, {8, 8}, {16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.block) + " read as " + std::to_string(c.read));
    const std::string bytes(c.block, '\x5A');
    // The script holds bytes by reference, although bytes lives for one round only. That works
    // because request 9998 is sent and answered within the round, and other requests never reach
    // the branch that reads it.
    peer.SetScript([&](TTestPeer& p, const TPeerRequest& r) {
      if (r.Code == 9998) p.Reply(0, [&](TMessageWriter& w) { w.WriteText(bytes); });
      else p.DefaultReply(r);
    });
    std::string into(c.read, '\0');
    // Raised gives the code of the error the call ended with, or 0 when it ended without one.
    const uint16_t raised = Raised([&] {
      // The empty writer sends no blocks beyond the handle. The reading function ignores its own
      // reader and goes through ReadReply, so it is the width check in that method that is tested.
      cursor.RemoteRequest(9998, {}, [&](TMessageReader&) { cursor.ReadReply(into.data(), into.size()); });
    });
    if (c.block == c.read) {
      EXPECT_EQ(raised, 0);
      EXPECT_EQ(into, bytes);
    } else {
      EXPECT_EQ(raised, VARURU_UNCOMPRESS);
    }
  }
}

// ---- Open cursors -------------------------------------------------------------------------------

// A real table in a scratch folder supplies the headers a server would send; the peer answers
// the remote cursor's requests from a table of replies per request code.
class RemoteOpenCursorTest : public ::testing::Test {
 protected:
  // Two sessions are at work: local owns the real table that supplies the headers, while session
  // talks to the peer. The cursor is created here but left closed, so that each test can set its
  // properties before the open.
  void SetUp() override {
    RegisterTablesLayer();
    tablestest::StartQuickEngine(engine);
    model = remotetest::ModelTable(local, dir.Path(), "Jobs");
    // The key size must be known before Key is called, since Key builds strings of exactly this
    // width.
    keySize = model->GetKeySize();
    // The current key and the two range ends get different fills, so a mix-up between them would
    // show in a comparison.
    state.Key = Key(0x11);
    state.RangeStart = Key(0x01);
    state.RangeEnd = Key(0x7F);

    peer.Configure(session);
    peer.SetScript([this](TTestPeer& p, const TPeerRequest& r) { Serve(p, r); });
    session.Connect();
    session.Login();
    db = session.OpenDataDirectory("Daily", "");
    cursor = std::make_unique<TDataCursor>(db);
    cursor->SetTableName("Jobs");
  }

  // Gives a key of the primary index's width with all bytes alike, so one small number identifies
  // it in a check.
  std::string Key(uint8_t fill) const { return std::string(keySize, static_cast<char>(fill)); }

  void WriteTableInfo(TMessageWriter& w) {
    remotetest::WriteTableInfo(w, infoSource != nullptr ? *infoSource : *model);
  }

  void Serve(TTestPeer& p, const TPeerRequest& r) {
    if (ServeHandles(p, r)) return;
    switch (r.Code) {
      case REQUEST_OPENCURSOR:
        p.Reply(0, [&](TMessageWriter& w) {
          // The flag tells the client whether the table's description follows. With sendInfo off,
          // the flag is false and the cursor state comes straight after it, which the client has
          // to refuse.
          w.WriteBool(sendInfo);
          if (sendInfo) WriteTableInfo(w);
          state.Write(w);
          w.WriteU8(0);
        });
        break;
      default:
        // The lookup guards the call below: indexing the map with an unknown code would insert an
        // empty function, and calling that throws. Codes without an entry get the peer's default
        // reply.
        if (replies.count(r.Code) != 0)
          p.Reply(0, [&](TMessageWriter& w) { replies[r.Code](w); });
        else
          p.DefaultReply(r);
    }
  }

  // The requests since the open (the connection's and the cursor's own first four left out).
  std::vector<TPeerRequest> Since(size_t first) {
    // Works on a copy of the peer's list, so requests that arrive later do not change the result.
    // The argument is a count taken earlier from the same list and therefore never exceeds its
    // size.
    std::vector<TPeerRequest> got = peer.Requests();
    return std::vector<TPeerRequest>(got.begin() + static_cast<std::ptrdiff_t>(first), got.end());
  }

  TDataEngine engine;
  // Declared before local and model, so the folder is still there when they are destroyed and the
  // table is closed.
  ostest::ScratchDir dir;
  TDataSession local{&engine};
  std::unique_ptr<TDataCursor> model;  // the table as the server has it
  TDataCursor* infoSource = nullptr;    // another table to describe instead
  uint16_t keySize = 0;
  TPeerState state;
  bool sendInfo = true;
  std::map<uint16_t, std::function<void(TMessageWriter&)>> replies;  // read on the peer's thread
  // Declared after replies and state, which its thread reads while it serves, so the peer is gone
  // before they are.
  TTestPeer peer{&engine};
  TDataSession session{&engine};
  TDataDirectory* db = nullptr;
  // Last of the members and so the first to be destroyed: closing and freeing it sends requests,
  // which need the session and the peer still alive.
  std::unique_ptr<TDataCursor> cursor;
};

TEST_F(RemoteOpenCursorTest, OpenTakesTheTableAndTheCursorStateAndCloseTellsTheServer) {
  cursor->SetReadOnly(true);
  cursor->OpenCursor();
  // Index 4 is the open request, since the first four belong to the connection and the creation of
  // the cursor.
  ASSERT_TRUE(peer.WaitForRequests(5));
  const TPeerRequest open = peer.Requests()[4];
  EXPECT_EQ(open.Code, REQUEST_OPENCURSOR);
  EXPECT_EQ(open.Blocks, (std::vector<std::string>{U32(0xC0C0), "Jobs", U8(0), U8(1)}));

  EXPECT_TRUE(cursor->IsOpen());
  EXPECT_EQ(cursor->GetFieldCount(), 2);
  EXPECT_EQ(cursor->GetRecordSize(), model->GetRecordSize());
  EXPECT_EQ(cursor->GetActiveIndex(), 0);
  EXPECT_EQ(cursor->GetKeySize(), keySize);
  EXPECT_EQ(cursor->GetIndexCount(), 1);
  EXPECT_EQ(cursor->GetRecordCount(), 12);
  // SetUp changes only the key and the range ends of state, so position values such as record
  // number 3 and record ID 7 are the defaults that TPeerState writes.
  EXPECT_EQ(cursor->GetRecordNumber(), 3);
  EXPECT_EQ(cursor->GetCurrentRecordID(), 7u);
  EXPECT_EQ(cursor->GetTableRecordCount(), 15u);
  EXPECT_EQ(cursor->GetLastPhysicalRecord(), 20u);
  EXPECT_EQ(cursor->GetLastAutoInc(), 5u);
  EXPECT_DOUBLE_EQ(cursor->GetLastUpdated(), 693594.0 + 45000.5);
  EXPECT_FALSE(cursor->IsBof());
  EXPECT_FALSE(cursor->IsEof());
  // GetCurrentKey is given no buffer size, so the buffer has the largest key size there is, and
  // only the first keySize bytes are compared.
  std::vector<uint8_t> key(MaxKeySize, 0);
  cursor->GetCurrentKey(key.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key.data()), keySize), Key(0x11));
  // The index header is the copy the open brought, asked of no one.
  std::array<uint8_t, TableHeaderSize> sent{};
  std::array<uint8_t, TableHeaderSize> held{};
  model->GetIndexHeader(sent);
  // The count before and after the call proves that the header came from the client's copy and not
  // from a further request.
  const size_t before = peer.Requests().size();
  cursor->GetIndexHeader(held);
  EXPECT_EQ(held, sent);
  EXPECT_EQ(peer.Requests().size(), before);

  cursor->CloseCursor();
  EXPECT_FALSE(cursor->IsOpen());
  // Closing is the sixth request and carries the handle alone. The cursor still exists on the
  // server after it, as freeing is a request of its own.
  ASSERT_TRUE(peer.WaitForRequests(6));
  const TPeerRequest close = peer.Requests()[5];
  EXPECT_EQ(close.Code, REQUEST_CLOSECURSOR);
  EXPECT_EQ(close.Blocks, (std::vector<std::string>{U32(0xC0C0)}));
}

TEST_F(RemoteOpenCursorTest, AnOpenWithoutTheTablesHeadersFailsAndLeavesTheCursorClosed) {
  sendInfo = false;
  // The reply's first flag is false, so no headers follow. Without them the client has no record
  // layout to work with, and the open ends in an error with the cursor still closed.
  EXPECT_EQ(Raised([&] { cursor->OpenCursor(); }), VARURU_UNCOMPRESS);
  EXPECT_FALSE(cursor->IsOpen());
  // A state block cut short is refused the same way.
  sendInfo = true;
  // This key block is one byte longer than the longest key. The same cursor can try the open again
  // because the failure before left it closed.
  state.Key = std::string(MaxKeySize + 1, 'k');
  EXPECT_EQ(Raised([&] { cursor->OpenCursor(); }), VARURU_UNCOMPRESS);
  EXPECT_FALSE(cursor->IsOpen());
}

TEST_F(RemoteOpenCursorTest, AKeyBlockShorterThanTheKeyIsPaddedWithZeros) {
  cursor->OpenCursor();
  // The writer holds this and reads state when the request is served, so the change of state.Key
  // below reaches the next reply without a new entry in the map.
  replies[REQUEST_SETTOBEGIN] = [this](TMessageWriter& w) { state.Write(w); };
  // The first call leaves a full key of 0x11 bytes in the cursor. The second brings just two
  // bytes, so any remains of the first would be seen behind them.
  cursor->SetToBegin();
  state.Key = std::string(2, '\x22');
  cursor->SetToBegin();
  // The fill of 0xEE shows that the zeros found behind the two 0x22 bytes were written by
  // GetCurrentKey and were not there before.
  std::vector<uint8_t> key(MaxKeySize, 0xEE);
  cursor->GetCurrentKey(key.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key.data()), keySize), "\x22\x22" + std::string(keySize - 2, '\0'))
      << "no byte of the key before stays behind";
}

// One case per request: what the call sends (block widths after the handle, the position
// prefix as "pos"), what the peer answers before the cursor state, and what the client takes.
struct TRequestCase {
  const char* Name;
  uint16_t Code;
  bool Position;                    // the handle is followed by the position prefix
  std::vector<size_t> Widths;       // widths of the blocks after the handle and prefix; 0 = any
  bool State;                       // the reply ends with the cursor state (or holds it)
  std::function<void(TMessageWriter&)> Before;  // reply values before the state
  std::function<void(TMessageWriter&)> After;   // reply values after the state
  // Runs the method under test. The second argument is a buffer of one record filled with 'r',
  // which serves as input and, where the call returns a record, as the place it lands.
  std::function<void(TDataCursor&, std::vector<uint8_t>&)> Call;
};

// A callback filter that accepts a record only when its Code is 5, not null, and the record number
// is 9. Both parts of the callback have to arrive intact for it to pass.
bool PassesCodeFive(void*, TDataCursor* cursor, const uint8_t* record, uint32_t recordNo) {
  uint8_t value[ValueTextBufferSize] = {};
  bool isNull = false;
  cursor->GetFieldValue(1, record, value, isNull);
  return !isNull && GetI32(value) == 5 && recordNo == 9;
}

TEST_F(RemoteOpenCursorTest, EveryCursorRequestSendsItsBlocksAndTakesItsReply) {
  // The cases share this one open cursor and run in table order, so the order counts. AddFilter
  // must come before the calls that use its handle, and AddCallbackFilter before DropFilter, which
  // expects one filter to remain. SetRange comes before ResetRange, and each position prefix is
  // the state left by an earlier reply.
  cursor->OpenCursor();
  // Filled in by the AddFilter case and read by ActivateFilter and DropFilter, which is why those
  // cases capture it by reference.
  uint32_t filter = 0;
  const uint16_t recordSize = cursor->GetRecordSize();
  const std::string record(recordSize, 'R');
  // Each helper returns a writer that holds its value by copy, because the writer runs later, when
  // the peer serves the request.
  auto u16 = [](uint16_t v) { return [v](TMessageWriter& w) { w.WriteU16(v); }; };
  auto flag = [](bool v) { return [v](TMessageWriter& w) { w.WriteBool(v); }; };
  auto image = [record](TMessageWriter& w) { w.WriteText(record); };
  // One byte more than the data: each value in a field block has a leading flag, 1 for a value and
  // 0 for null. Code has 4 data bytes, so its block has 5.
  const size_t codeData = cursor->GetCursorFieldDefinition(1).DataSize + 1u;
  const size_t nameData = cursor->GetCursorFieldDefinition(2).DataSize + 1u;
  ASSERT_EQ(codeData, 5u);
  // n entries of size bytes, entry i filled with 'A' + i.
  auto slots = [](size_t size, size_t n) {
    // For example, a size of 3 and a count of 2 give "AAABBB". Entries that differ show whether
    // one landed in another's slot.
    std::string text;
    for (size_t i = 0; i < n; ++i) text += std::string(size, static_cast<char>('A' + i));
    return text;
  };
  // The values after the state of a block read: the count filled, and the slots.
  auto blocks = [&](uint32_t filled, size_t n) {
    // Captured by copy, because filled and n are gone once the helper has returned while the
    // writer still waits for its request.
    return [=, this](TMessageWriter& w) {
      w.WriteU32(filled);
      w.WriteText(slots(recordSize, n));
      w.WriteText(slots(keySize, n));
    };
  };
  auto written = [&](uint32_t done) {
    return [=, this](TMessageWriter& w) {
      w.WriteU32(done);
      w.WriteText(slots(recordSize, 1));
      w.WriteText(slots(keySize, 1));
    };
  };
  using TReadBlock = uint16_t (TDataCursor::*)(uint32_t&, uint8_t*, uint8_t*);
  // A pointer to the method lets the next, prior and last reads share one check. The count goes in
  // as the number of records wanted and comes back as the number the server filled.
  auto ReadBlock = [&](TDataCursor& c, TReadBlock read) {
    uint32_t count = 2;
    std::vector<uint8_t> records(2 * recordSize), keys(2 * keySize);
    EXPECT_EQ((c.*read)(count, records.data(), keys.data()), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::string(records.begin(), records.end()), slots(recordSize, 2));
  };
  // Field data: Code set to 7, Name null; the reply's record and key replace the caller's.
  using TWriteBlock = void (TDataCursor::*)(uint32_t&, const uint8_t*, uint8_t*, uint8_t*);
  auto WriteBlock = [&](TDataCursor& c, TWriteBlock write, std::vector<uint8_t>& rec) {
    // The caller passes the values of all fields in one piece. Here that is flag 1 and the number
    // 7 for Code, then zeros throughout for a null Name.
    std::string fieldData = U8(1) + U32(7) + std::string(nameData, '\0');
    std::vector<uint8_t> key(keySize, 'k');
    // Starting from 0 proves that the 1 expected below was taken from the reply.
    uint32_t count = 0;
    (c.*write)(count, reinterpret_cast<const uint8_t*>(fieldData.data()), rec.data(), key.data());
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::string(rec.begin(), rec.end()), slots(recordSize, 1));
    EXPECT_EQ(std::string(key.begin(), key.end()), slots(keySize, 1));
    const TPeerRequest sent = peer.Requests().back();
    // The handle, the record, the key and one block per field make five: the method has cut the
    // single piece of field data into blocks of each field's own width.
    ASSERT_EQ(sent.Blocks.size(), 5u);
    EXPECT_EQ(sent.Blocks[3], U8(1) + U32(7));
    EXPECT_EQ(sent.Blocks[4], std::string(nameData, '\0'));
  };
  const std::vector<TRequestCase> cases = {
      {"SetToBegin", REQUEST_SETTOBEGIN, false, {}, true, {}, {}, [](TDataCursor& c, auto&) { c.SetToBegin(); }},
      {"SetToEnd", REQUEST_SETTOEND, false, {}, true, {}, {}, [](TDataCursor& c, auto&) { c.SetToEnd(); }},
      {"SetToRecordNumber", REQUEST_SETTORECNO, false, {4}, true, {}, {},
       [](TDataCursor& c, auto&) {
         // The result is the number in the reply's state, not the argument. As the third case it
         // gets 13 from the peer although 3 was asked for.
         const int32_t n = c.SetToRecordNumber(3);
         EXPECT_EQ(n, c.GetRecordNumber());
       }},
      {"SetToBookmark", REQUEST_SETTOBOOKMARK, false, {keySize, 1, 1}, true, flag(true), {},
       [](TDataCursor& c, auto& rec) { EXPECT_TRUE(c.SetToBookmark(rec.data(), true)); }},
      {"Refresh", REQUEST_REFRESH, true, {}, true, {}, {}, [](TDataCursor& c, auto&) { c.Refresh(); }},
      {"SetRange", REQUEST_SETRANGE, true, {keySize, 4, keySize, 4}, true, {}, {},
       [](TDataCursor& c, auto& rec) {
         c.SetRange(true, rec.data(), 0, rec.data(), 0);
         EXPECT_TRUE(c.IsRangeSet());
       }},
      {"ResetRange", REQUEST_RESETRANGE, true, {}, true, {}, {},
       [](TDataCursor& c, auto&) {
         c.ResetRange();
         EXPECT_FALSE(c.IsRangeSet());
       }},
      {"GetCurrentRecord", REQUEST_GETCURRECORD, true, {recordSize, 1}, true, u16(0), image,
       [record](TDataCursor& c, auto& rec) {
         // The reply has the result code first, then the state, then the record image. The image
         // must replace the whole 'r' buffer that was sent.
         EXPECT_EQ(c.GetCurrentRecord(rec.data(), false), 0);
         EXPECT_EQ(std::string(rec.begin(), rec.end()), record);
       }},
      {"CloneCurrentRecord", REQUEST_CLONECURRECORD, true, {}, true, u16(0), image,
       [record](TDataCursor& c, auto& rec) {
         EXPECT_EQ(c.CloneCurrentRecord(rec.data()), 0);
         EXPECT_EQ(std::string(rec.begin(), rec.end()), record);
       }},
      {"SetToCursor", REQUEST_SETTOCURSOR, true, {4, 0, 1, 1}, true, {}, {},
       [](TDataCursor& c, auto&) { c.SetToCursor(c); }},
      {"AppendRecord", REQUEST_APPENDRECORD, true, {recordSize, 1, 4}, true, {}, {},
       [](TDataCursor& c, auto& rec) { c.AppendRecord(rec.data()); }},
      {"ModifyRecord", REQUEST_MODIFYRECORD, true, {recordSize, 1, 1, 4}, true, {}, {},
       [](TDataCursor& c, auto& rec) { c.ModifyRecord(rec.data(), false); }},
      {"DeleteRecord", REQUEST_DELETERECORD, true, {recordSize, 1}, true, {}, {},
       [](TDataCursor& c, auto& rec) { c.DeleteRecord(rec.data()); }},
      {"CancelRecord", REQUEST_CANCELRECORD, false, {}, false, {}, {}, [](TDataCursor& c, auto&) { c.CancelRecord(); }},
      {"LockTable", REQUEST_LOCKTABLE, false, {}, true, {}, {}, [](TDataCursor& c, auto&) { c.LockTable(); }},
      {"UnlockTable", REQUEST_UNLOCKTABLE, false, {}, false, {}, {}, [](TDataCursor& c, auto&) { c.UnlockTable(); }},
      {"LockSemaphore", REQUEST_LOCKSEMAPHORE, false, {4}, false, flag(true), {},
       [](TDataCursor& c, auto&) { EXPECT_TRUE(c.LockSemaphore(4)); }},
      {"UnlockSemaphore", REQUEST_UNLOCKSEMAPHORE, false, {4}, false, flag(false), {},
       [](TDataCursor& c, auto&) { EXPECT_FALSE(c.UnlockSemaphore(4)); }},
      {"FlushBuffers", REQUEST_FLUSHBUFFERS, false, {1, 1, 1, 1, 1}, false, {}, {},
       [](TDataCursor& c, auto&) { c.FlushBuffers(true, false, true, true, false); }},
      {"FlushOSBuffers", REQUEST_FLUSHOSBUFFERS, false, {}, false, {}, {},
       [](TDataCursor& c, auto&) { c.FlushOSBuffers(); }},
      {"GetTableSize", REQUEST_TABLESIZE, false, {}, false, [](TMessageWriter& w) { w.WriteI64(123456789012); }, {},
       [](TDataCursor& c, auto&) { EXPECT_EQ(c.GetTableSize(), 123456789012u); }},
      {"AddFilter", REQUEST_ADDEXPRFILTER, false, {4, 0, 1, 1, 1, 1}, false,
       [](TMessageWriter& w) {
         w.WriteU32(0xF1);
         w.WriteU8(2);
       },
       {},
       [&](TDataCursor& c, auto&) {
         filter = c.AddFilter("Code > 3");
         EXPECT_EQ(c.GetFilterLevel(filter), 2);
       }},
      {"AddCallbackFilter", REQUEST_ADDCALLBACKFILTER, false, {1, 1, 1}, false,
       [](TMessageWriter& w) { w.WriteU32(0xF2); }, {},
       [](TDataCursor& c, auto&) { c.AddCallbackFilter(&PassesCodeFive, nullptr); }},
      {"ActivateFilter", REQUEST_ACTIVATEFILTER, true, {4}, true, {}, {},
       [&](TDataCursor& c, auto&) { c.ActivateFilter(filter); }},
      {"DeactivateFilter", REQUEST_DEACTIVATEFILTER, true, {4}, true, {}, {},
       [&](TDataCursor& c, auto&) { c.DeactivateFilter(0); }},
      {"DropFilter", REQUEST_DROPFILTER, true, {4}, true, {}, {},
       [&](TDataCursor& c, auto&) {
         c.DropFilter(filter);
         EXPECT_EQ(c.GetFilterCount(), 1u);
       }},
      {"FindKey", REQUEST_FIND, true, {keySize, 4, 1, 2, 1}, true, flag(true), image,
       [record](TDataCursor& c, auto& rec) {
         // FindNearest below uses the same request code with blocks of the same widths. Each round
         // replaces the map entry for its code, so the two do not disturb each other.
         EXPECT_TRUE(c.FindKey(true, rec.data(), rec.data(), 0, false, 1));
         EXPECT_EQ(std::string(rec.begin(), rec.end()), record);
       }},
      {"Locate", REQUEST_LOCATE, true, {2, 256, recordSize, 1, 2, 1}, true, flag(false), {},
       [](TDataCursor& c, auto& rec) {
         const uint16_t fields[] = {2};
         EXPECT_FALSE(c.Locate(1, fields, rec.data(), true, 0, nullptr));
       }},
      {"FindNearest", REQUEST_FIND, true, {keySize, 4, 1, 2, 1}, true, flag(true), image,
       [](TDataCursor& c, auto& rec) { EXPECT_TRUE(c.FindNearest(rec.data(), 0)); }},
      {"ImportTable", REQUEST_IMPORTTABLE, true, {0, 1, 2, 768, 0, 0, 1, 1, 1}, true, {}, {},
       [](TDataCursor& c, auto&) {
         // Each field definition passed adds one block of 768 bytes after the two-byte block: one
         // here, two in the export case. The widths of 0 are texts, whose lengths are not checked.
         EXPECT_EQ(c.ImportTable("jobs.txt", ';', {&c.GetCursorFieldDefinition(2)}, "yyyy/mm/dd", "hh:nn", ',',
                                 false, true),
                   0);
       }},
      {"ExportTable", REQUEST_EXPORTTABLE, true, {0, 1, 2, 768, 768, 0, 0, 1, 1, 1}, true, {}, {},
       [](TDataCursor& c, auto&) {
         EXPECT_EQ(c.ExportTable("jobs.txt", ',',
                                 {&c.GetCursorFieldDefinition(1), &c.GetCursorFieldDefinition(2)}, "", "", '.',
                                 true, false),
                   0);
       }},
      {"LoadFromStream", REQUEST_LOADFROMSTREAM, true, {4, 10, 1}, true, {}, {},
       [](TDataCursor& c, auto& rec) { c.LoadFromStream(rec.data(), 10, true); }},
      {"SaveToStream", REQUEST_SAVETOSTREAM, true, {1}, true,
       [](TMessageWriter& w) {
         // The size goes ahead of the bytes and has to agree with them; a size that does not is
         // refused, as a later test shows.
         w.WriteU32(5);
         w.WriteText("image");
       },
       {},
       [](TDataCursor& c, auto&) {
         std::vector<uint8_t> data;
         c.SaveToStream(data, false);
         EXPECT_EQ(std::string(data.begin(), data.end()), "image");
       }},
      // Record blocks: no position prefix; the slots of the reply land in the caller's buffers.
      {"ReadFirstRecordBlock", REQUEST_READFIRSTRECORDBLOCK, false, {4}, true, u16(VARURU_EOF), blocks(1, 2),
       [&](TDataCursor& c, auto&) {
         // The server fills one of the two entries and reports the end of the table. The call
         // returns that code, sets the count to 1 and still copies both slots, so the caller has
         // to go by the count.
         uint32_t count = 2;
         std::vector<uint8_t> records(2 * recordSize), keys(2 * keySize);
         EXPECT_EQ(c.ReadFirstRecordBlock(count, records.data(), keys.data()), VARURU_EOF);
         EXPECT_EQ(count, 1u);
         EXPECT_EQ(std::string(records.begin(), records.end()), slots(recordSize, 2));
         EXPECT_EQ(std::string(keys.begin(), keys.end()), slots(keySize, 2));
       }},
      {"ReadNextRecordBlock", REQUEST_READNEXTRECORDBLOCK, false, {4}, true, u16(0), blocks(2, 2),
       [&](TDataCursor& c, auto&) { ReadBlock(c, &TDataCursor::ReadNextRecordBlock); }},
      {"ReadPriorRecordBlock", REQUEST_READPRIORRECORDBLOCK, false, {4}, true, u16(0), blocks(2, 2),
       [&](TDataCursor& c, auto&) { ReadBlock(c, &TDataCursor::ReadPriorRecordBlock); }},
      {"ReadLastRecordBlock", REQUEST_READLASTRECORDBLOCK, false, {4}, true, u16(0), blocks(2, 2),
       [&](TDataCursor& c, auto&) { ReadBlock(c, &TDataCursor::ReadLastRecordBlock); }},
      {"ReadAbsoluteRecordBlock", REQUEST_READABSOLUTERECORDBLOCK, false, {4, 4}, true, u16(0), blocks(2, 2),
       [&](TDataCursor& c, auto&) {
         uint32_t count = 2;
         std::vector<uint8_t> records(2 * recordSize), keys(2 * keySize);
         EXPECT_EQ(c.ReadAbsoluteRecordBlock(5, count, records.data(), keys.data()), 0);
         EXPECT_EQ(count, 2u);
       }},
      {"ReadBookmarkRecordBlock", REQUEST_READBOOKMARKRECORDBLOCK, false, {4, keySize, 1, 4}, true, u16(0),
       blocks(2, 2),
       [&](TDataCursor& c, auto& rec) {
         uint32_t count = 2;
         std::vector<uint8_t> records(2 * recordSize), keys(2 * keySize);
         EXPECT_EQ(c.ReadBookmarkRecordBlock(1, rec.data(), true, count, records.data(), keys.data()), 0);
         EXPECT_EQ(count, 2u);
       }},
      {"RefreshRecordBlock", REQUEST_REFRESHRECORDBLOCK, false, {4, 2u * recordSize, 2u * keySize}, true, {},
       [&](TMessageWriter& w) {
         w.WriteText(slots(recordSize, 2));
         w.WriteText(slots(keySize, 2));
       },
       [&](TDataCursor& c, auto&) {
         // The fills are sent to the server as the records and keys to refresh, and the reply then
         // overwrites both buffers in place.
         std::vector<uint8_t> records(2 * recordSize, 'r'), keys(2 * keySize, 'k');
         c.RefreshRecordBlock(2, records.data(), keys.data());
         EXPECT_EQ(std::string(records.begin(), records.end()), slots(recordSize, 2));
         EXPECT_EQ(std::string(keys.begin(), keys.end()), slots(keySize, 2));
       }},
      {"AddRecordBlock", REQUEST_ADDRECORDBLOCK, false, {recordSize, keySize, codeData, nameData}, true, {}, written(1),
       [&](TDataCursor& c, auto& rec) { WriteBlock(c, &TDataCursor::AddRecordBlock, rec); }},
      {"UpdateRecordBlock", REQUEST_UPDATERECORDBLOCK, false, {recordSize, keySize, codeData, nameData}, true, {}, written(1),
       [&](TDataCursor& c, auto& rec) { WriteBlock(c, &TDataCursor::UpdateRecordBlock, rec); }},
      {"DeleteRecordBlock", REQUEST_DELETERECORDBLOCK, false, {4, 2u * recordSize, 2u * keySize}, true, {},
       [&](TMessageWriter& w) {
         // This reply holds the count and the records but no keys, so the case checks only those
         // two.
         w.WriteU32(1);
         w.WriteText(slots(recordSize, 2));
       },
       [&](TDataCursor& c, auto&) {
         std::vector<uint8_t> records(2 * recordSize, 'r'), keys(2 * keySize, 'k');
         uint32_t deleted = 0;
         c.DeleteRecordBlock(2, deleted, records.data(), keys.data());
         EXPECT_EQ(deleted, 1u);
         EXPECT_EQ(std::string(records.begin(), records.end()), slots(recordSize, 2));
       }},
      // Last: the keys of the state that follows are the new index's.
      {"SetIndexName", REQUEST_SETINDEXNAME, true, {6}, true, {}, {},
       [](TDataCursor& c, auto&) {
         c.SetIndexName("ByName");
         EXPECT_EQ(c.GetActiveIndex(), 1);
       }},
  };
  // Counting up from 10 gives each case a record number and a key fill of its own, so a state left
  // over from an earlier case cannot pass for the current one.
  int32_t recordNumber = 10;
  for (const TRequestCase& test : cases) {
    SCOPED_TRACE(test.Name);
    state.RecordNumber = ++recordNumber;
    state.Key = Key(static_cast<uint8_t>(recordNumber));
    // The writer gets its own copy, since state is changed again in the next round while the entry
    // stays in the map.
    const TPeerState sent = state;
    replies[test.Code] = [&test, sent](TMessageWriter& w) {
      if (test.Before) test.Before(w);
      if (test.State) sent.Write(w);
      if (test.After) test.After(w);
    };
    // The prefix the request must carry: the key and ends of the state before the call.
    std::vector<uint8_t> before(MaxKeySize, 0);
    // Read before the call, because the reply replaces the key. Refresh, the fifth case, must
    // therefore carry the key of fill 14 that SetToBookmark brought, while its own reply brings
    // fill 15.
    cursor->GetCurrentKey(before.data());
    const std::string prefixKey(reinterpret_cast<char*>(before.data()), cursor->GetKeySize());
    const std::string ends = U8(cursor->IsBof()) + U8(cursor->IsEof());
    const size_t first = peer.Requests().size();
    std::vector<uint8_t> rec(recordSize, 'r');
    test.Call(*cursor, rec);
    const std::vector<TPeerRequest> got = Since(first);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Code, test.Code);
    const std::vector<std::string>& b = got[0].Blocks;
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b[0], U32(0xC0C0));
    // Index of the first block that belongs to the call itself. The handle is block 0; where the
    // position prefix is sent, it takes blocks 1 to 3 as the key, the BOF flag and the EOF flag.
    size_t at = 1;
    if (test.Position) {
      ASSERT_GE(b.size(), 4u);
      EXPECT_EQ(b[1], prefixKey);
      EXPECT_EQ(b[2] + b[3], ends);
      at = 4;
    }
    // A fatal check, because the loop below indexes the blocks by the widths and would run past
    // the end of a shorter request.
    ASSERT_EQ(b.size(), at + test.Widths.size());
    for (size_t i = 0; i < test.Widths.size(); ++i)
      if (test.Widths[i] != 0) {
        EXPECT_EQ(b[at + i].size(), test.Widths[i]) << "block " << at + i;
      }
    // Cases without a state in the reply, such as CancelRecord, leave the cursor's position as it
    // was, so there is nothing new to compare.
    if (test.State) {
      EXPECT_EQ(cursor->GetRecordNumber(), recordNumber);
      std::vector<uint8_t> key(MaxKeySize, 0);
      cursor->GetCurrentKey(key.data());
      EXPECT_EQ(std::string(reinterpret_cast<char*>(key.data()), state.Key.size()), state.Key);
    }
  }
}

TEST_F(RemoteOpenCursorTest, SteppingReadsAheadAndAPriorStepAsksAgain) {
  cursor->OpenCursor();
  // The count travels with the stepping request and tells the server how many steps it may put
  // into one reply.
  cursor->SetReadAheadCount(3);
  const std::string record(cursor->GetRecordSize(), 'N');
  // Each stepping reply holds three steps, the last of which meets the end of the table.
  replies[REQUEST_GETNEXTRECORD] = [this, record](TMessageWriter& w) {
    // A step is a result code, a state and a record block. The third carries the end-of-table code
    // and an empty block, since there is no record at the end.
    for (int i = 1; i <= 3; ++i) {
      TPeerState s = state;
      s.RecordNumber = i;
      s.Eof = i == 3;
      w.WriteU16(i == 3 ? VARURU_EOF : 0);
      s.Write(w);
      w.WriteText(i == 3 ? std::string() : record);
    }
  };
  replies[REQUEST_GETPRIORRECORD] = [this, record](TMessageWriter& w) {
    w.WriteU16(0);
    state.Write(w);
    w.WriteText(record);
  };
  const size_t first = peer.Requests().size();
  std::vector<uint8_t> rec(cursor->GetRecordSize(), 0);
  EXPECT_EQ(cursor->GetNextRecord(rec.data()), 0);
  EXPECT_EQ(std::string(rec.begin(), rec.end()), record);
  EXPECT_EQ(cursor->GetRecordNumber(), 1);
  // A null buffer steps without fetching the record. The step is still taken from those already
  // held, so the number moves from 1 to 2.
  EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
  EXPECT_EQ(cursor->GetRecordNumber(), 2);
  EXPECT_EQ(cursor->GetNextRecord(rec.data()), VARURU_EOF);
  EXPECT_TRUE(cursor->IsEof());
  // The first step filled the buffer with 'N'. The step onto the end clears it to zeros, so the
  // caller does not find an old record there.
  EXPECT_EQ(rec, std::vector<uint8_t>(rec.size(), 0));
  // Three steps cost one request. The read-ahead count of 3 is its fifth block, after the handle
  // and the position prefix.
  EXPECT_EQ(Since(first).size(), 1u);
  const std::vector<std::string> blocks = Since(first)[0].Blocks;
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[4], U32(3));
  // The prior step is a request of its own, and the next step after it cannot use anything held
  // from the first reply, so it asks again. That makes three requests in all.
  EXPECT_EQ(cursor->GetPriorRecord(rec.data()), 0);
  EXPECT_EQ(cursor->GetNextRecord(rec.data()), 0);
  EXPECT_EQ(peer.Codes().size() - first, 3u);
  EXPECT_EQ(Since(first)[1].Code, REQUEST_GETPRIORRECORD);
  EXPECT_EQ(Since(first)[2].Code, REQUEST_GETNEXTRECORD);
}

// A step's record block of another width than the record is refused before the caller's record
// changes, and the rest of that block is not served: the next step asks again.
TEST_F(RemoteOpenCursorTest, AReadAheadRecordOfTheWrongWidthIsRefusedAndAskedAgain) {
  cursor->OpenCursor();
  cursor->SetReadAheadCount(2);
  const size_t size = cursor->GetRecordSize();
  std::string second(size, 'W');
  // Captures second by reference, so each round changes the width of the bad block just by
  // assigning a new string to it.
  replies[REQUEST_GETNEXTRECORD] = [&](TMessageWriter& w) {
    for (int i = 1; i <= 2; ++i) {
      TPeerState s = state;
      s.RecordNumber = i;
      w.WriteU16(0);
      s.Write(w);
      w.WriteText(i == 1 ? std::string(size, 'G') : second);
    }
  };
  replies[REQUEST_SETTOBEGIN] = [this](TMessageWriter& w) { state.Write(w); };
  for (const size_t width : {size - 1, size + 1}) {
    SCOPED_TRACE(width);
    // The round before ends with a bad second step still held from its last reply. Moving to the
    // beginning drops it; otherwise the first step below would be served that one and fail.
    cursor->SetToBegin();
    second.assign(width, 'W');
    const size_t first = peer.Requests().size();
    std::vector<uint8_t> rec(size, 'x');
    EXPECT_EQ(cursor->GetNextRecord(rec.data()), 0);
    EXPECT_EQ(std::string(rec.begin(), rec.end()), std::string(size, 'G'));
    // Filled anew so that the check after the error can tell whether any byte was written before
    // the block was refused.
    std::fill(rec.begin(), rec.end(), 'x');
    EXPECT_EQ(Raised([&] { cursor->GetNextRecord(rec.data()); }), VARURU_UNCOMPRESS);
    EXPECT_EQ(rec, std::vector<uint8_t>(size, 'x'));
    EXPECT_EQ(cursor->GetNextRecord(rec.data()), 0);  // a new request: its first step
    EXPECT_EQ(std::string(rec.begin(), rec.end()), std::string(size, 'G'));
    // The first request brought both the good step and the refused one. The refusal itself sent
    // nothing, and the step after it made the second request.
    EXPECT_EQ(Since(first).size(), 2u);
  }
}

TEST_F(RemoteOpenCursorTest, SkippingStepsInAsManyRequestsAsItNeedsAndStopsAtAnEnd) {
  cursor->OpenCursor();
  const std::string record(cursor->GetRecordSize(), 'S');
  // The peer takes at most two steps per request, numbering on; an end it meets stops it.
  int32_t number = 0;
  int32_t endAt = 0;  // the record number whose step meets the end; 0: none
  bool noSteps = false;
  // Makes the writer for one direction, +1 or -1. The counter and the two switches are shared by
  // reference, so each case can set them anew without replacing the writers.
  const auto steps = [&](int32_t direction) {
    return [&, direction](TMessageWriter& w) {
      for (int i = 0; i < 2 && !noSteps; ++i) {
        number += direction;
        TPeerState s = state;
        s.RecordNumber = number;
        const bool end = number == endAt;
        s.Bof = direction < 0 && end;
        s.Eof = direction > 0 && end;
        w.WriteU16(end ? (direction > 0 ? VARURU_EOF : VARURU_BOF) : 0);
        s.Write(w);
        w.WriteText(end ? std::string() : record);
        if (end) break;
      }
    };
  };
  replies[REQUEST_GETNEXTRECORD] = steps(1);
  replies[REQUEST_GETPRIORRECORD] = steps(-1);
  replies[REQUEST_SETTOBEGIN] = [this](TMessageWriter& w) { state.Write(w); };
  // In the first case 5 steps are asked for and 2 come, then 3 and 2 come, then 1. The peer again
  // sends two, reaching 16, but the cursor takes just the one it needs and rests on 15.
  struct TCase {
    const char* Name;
    int32_t Skip;
    // On the first record's BOF side one step more is needed, so a skip of 4 asks for 5 and ends
    // on 15 as well.
    bool AtBof;      // the cursor rests on its first record before the first step
    // With the end at 13, the first request asks for 10 and brings 11 and 12. The second asks for
    // the remaining 8, and its first step meets the end, so no third request follows.
    int32_t EndAt;
    std::vector<uint32_t> Asked;  // the read-ahead count of each request
    int32_t Number;               // the record number it ends on
  };
  const TCase cases[] = {
      {"forward, three requests", 5, false, 0, {5, 3, 1}, 15},
      {"from BOF one step more", 4, true, 0, {5, 3, 1}, 15},
      {"backward", -3, false, 0, {3, 1}, 7},
      {"stops at the end", 10, false, 13, {10, 8}, 13},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    state.Bof = test.AtBof;
    cursor->SetToBegin();  // takes the peer's state: the cursor's ends are the case's
    // The peer's counter starts at 10 whatever number the cursor holds; the final numbers in the
    // table are counted from here.
    number = 10;
    endAt = test.EndAt;
    const size_t first = peer.Requests().size();
    cursor->SkipRecords(test.Skip);
    const std::vector<TPeerRequest> got = Since(first);
    ASSERT_EQ(got.size(), test.Asked.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Code, test.Skip > 0 ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD);
      ASSERT_EQ(got[i].Blocks.size(), 5u);
      EXPECT_EQ(got[i].Blocks[4], U32(test.Asked[i])) << i;
    }
    EXPECT_EQ(cursor->GetRecordNumber(), test.Number);
    EXPECT_EQ(cursor->IsEof(), test.EndAt != 0);
  }
  // A reply without a single step is refused, not asked again and again.
  state.Bof = false;
  cursor->SetToBegin();
  // The reply now holds no blocks at all. Going on would ask for the same three steps for ever, so
  // the cursor raises an error after a single request.
  noSteps = true;
  const size_t first = peer.Requests().size();
  EXPECT_EQ(Raised([&] { cursor->SkipRecords(3); }), VARURU_UNCOMPRESS);
  EXPECT_EQ(Since(first).size(), 1u);
}

TEST_F(RemoteOpenCursorTest, APessimisticSessionCountsTheServersEditLock) {
  cursor->OpenCursor();
  replies[REQUEST_GETCURRECORD] = [this](TMessageWriter& w) {
    w.WriteU16(0);
    state.Write(w);
    w.WriteText(std::string(model->GetRecordSize(), 'x'));
  };
  replies[REQUEST_MODIFYRECORD] = [this](TMessageWriter& w) { state.Write(w); };
  std::vector<uint8_t> rec(cursor->GetRecordSize(), 0);
  // True asks for the edit lock along with the record. The lock is counted under record ID 7, the
  // current record in the state that the reply brings.
  EXPECT_EQ(cursor->GetCurrentRecord(rec.data(), true), 0);
  EXPECT_TRUE(cursor->GetTable()->IsRecordLocked(7));
  // Storing the record with true as the second argument gives the lock back, so the count for
  // record 7 falls to zero again.
  cursor->ModifyRecord(rec.data(), true);
  EXPECT_FALSE(cursor->GetTable()->IsRecordLocked(7));
  // An edit given up releases the count as well, and a read-only cursor refuses before sending.
  EXPECT_EQ(cursor->GetCurrentRecord(rec.data(), true), 0);
  cursor->CancelRecord();
  EXPECT_FALSE(cursor->GetTable()->IsRecordLocked(7));
  // Read-only is changed while the cursor is closed, and the open that follows applies it.
  cursor->CloseCursor();
  cursor->SetReadOnly(true);
  cursor->OpenCursor();
  const size_t sent = peer.Requests().size();
  // The refusal comes from the client. The request count taken just before must not move.
  EXPECT_EQ(Raised([&] { cursor->DeleteRecord(rec.data()); }), VARURU_OSEACCES);
  EXPECT_EQ(peer.Requests().size(), sent);
}

TEST_F(RemoteOpenCursorTest, FiltersTravelAsCheckedTreesAndTheServerAsksTheCallbackFilter) {
  cursor->OpenCursor();
  replies[REQUEST_ADDEXPRFILTER] = [](TMessageWriter& w) {
    w.WriteU32(0xF1);
    w.WriteU8(0);
  };
  const size_t first = peer.Requests().size();
  cursor->AddFilter("Name = 'Saito'");
  const TPeerRequest sent = Since(first).at(0);
  // The handle, the size of the tree, the tree itself and four flags or levels of one byte each
  // make seven blocks.
  ASSERT_EQ(sent.Blocks.size(), 7u);
  EXPECT_EQ(sent.Blocks[1], U32(static_cast<uint32_t>(sent.Blocks[2].size())));
  TExpToken* root = nullptr;
  // The reader returns the number of bytes it used. Equality with the block's size shows that the
  // tree is complete and nothing trails behind it; the smart pointer then takes over the raw root.
  ASSERT_EQ(ReadExpTree(sent.Blocks[2].data(), sent.Blocks[2].size(), root), sent.Blocks[2].size());
  TExpTreePtr tree(root);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->Kind, nkBinary);
  ASSERT_NE(tree->Left, nullptr);
  EXPECT_EQ(tree->Left->Kind, nkColumn);
  // A filter the cursor cannot check never leaves it.
  EXPECT_EQ(Raised([&] { cursor->AddFilter("Nobody > 1"); }), VARURU_INVALIDFILTER);
  EXPECT_EQ(Since(first).size(), 1u);

  // The server's callback carries a record and a number; the callback filter decides.
  replies[REQUEST_ADDCALLBACKFILTER] = [](TMessageWriter& w) { w.WriteU32(0xF2); };
  cursor->AddCallbackFilter(&PassesCodeFive, nullptr);
  std::vector<std::vector<std::string>> answers;
  // Built on the model table so that the image has the very record layout the client learned at
  // the open. Code 5 together with the number 9 below is what the callback filter accepts.
  cursortest::TRow row(*model);
  row.Int("Code", 5);
  const std::string image(reinterpret_cast<const char*>(row.Data()), model->GetRecordSize());
  // The begin request is answered with a callback first, and its real reply follows once the
  // client has sent the filter's verdict. Everything else still goes to the fixture's script.
  peer.SetScript([&](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code == REQUEST_SETTOBEGIN) {
      p.Callback(cbFilter, [&](TMessageWriter& w) {
        w.WriteText(image);
        w.WriteU32(9);
      });
    } else if (r.Code == REQUEST_CALLBACKRESPONSE) {
      answers.push_back(r.Blocks);
      p.Reply(0, [&](TMessageWriter& w) { state.Write(w); });
    } else {
      Serve(p, r);
    }
  });
  cursor->SetToBegin();
  EXPECT_EQ(answers, (std::vector<std::vector<std::string>>{{U8(1)}}));
}

TEST_F(RemoteOpenCursorTest, BlobsComeWithTheOpenAndGoBackWithTheModify) {
  TDataDirectory* localDb = local.GetDirectory(0);
  TTableCreateInfo info = cursortest::BlobTable();
  TDataCursor notes(localDb);
  notes.SetTableName("Notes");
  // Exclusive use is needed just for creating the table; it is switched off again before the
  // ordinary open.
  notes.SetExclusive(true);
  notes.CreateTable(info);
  notes.SetExclusive(false);
  notes.OpenCursor();
  // Must be set before the remote cursor opens, as the open's reply takes its headers and field
  // list from this table.
  infoSource = &notes;
  cursor->SetTableName("Notes");
  cursor->OpenCursor();
  std::array<uint8_t, TableHeaderSize> blobHeader;
  // Filled with 0xFF so that the zeros expected below can only have been written by the call.
  blobHeader.fill(0xFF);
  cursor->GetBlobHeader(blobHeader);
  EXPECT_EQ(blobHeader, (std::array<uint8_t, TableHeaderSize>{})) << "the BLOB header the peer sent";
  const TFieldDefinition& data = cursor->GetCursorFieldDefinition(2);
  ASSERT_EQ(data.DataType, dtBlob);
  std::vector<uint8_t> rec(cursor->GetRecordSize(), 0);
  // A BLOB field is a flag byte followed by a four-byte number. A positive number refers to a
  // stored chain, a negative one to a BLOB buffer that is open.
  rec[data.Offset] = 1;
  PutI32(rec.data() + data.Offset + 1, 9);  // a stored chain
  // The server returns the whole record with its own buffer number, -77, in the BLOB field, then
  // the size and the data.
  replies[REQUEST_OPENBLOB] = [&](TMessageWriter& w) {
    std::vector<uint8_t> back = rec;
    PutI32(back.data() + data.Offset + 1, -77);
    w.Write(back.data(), back.size());
    w.WriteU32(5);
    w.WriteText("hello");
  };
  replies[REQUEST_MODIFYRECORD] = [&](TMessageWriter& w) { state.Write(w); };
  const size_t first = peer.Requests().size();
  int32_t size = 0;
  cursor->OpenBlob(2, rec.data(), false, size, false, false, 2);
  EXPECT_EQ(size, 5);
  const TPeerRequest open = Since(first).at(0);
  EXPECT_EQ(open.Code, REQUEST_OPENBLOB);
  ASSERT_EQ(open.Blocks.size(), 6u);
  EXPECT_EQ(open.Blocks[1], U16(2));
  EXPECT_EQ(open.Blocks[2].size(), rec.size());
  EXPECT_EQ(open.Blocks[3] + open.Blocks[4] + open.Blocks[5], U8(2) + U8(0) + U8(0));
  // The client does not keep the server's -77 in the caller's record as its reference; it puts in
  // a negative handle of its own and remembers which server buffer it stands for.
  EXPECT_LT(GetI32(rec.data() + data.Offset + 1), 0);  // the cursor's own handle

  char text[16] = {};
  int32_t read = 0;
  cursor->GetBlob(2, rec.data(), false, read, 5, reinterpret_cast<uint8_t*>(text), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(read)), "hello");
  // Writes 6 bytes at position 5, right behind "hello". This changes the client's buffer alone, as
  // the next request is the modify.
  cursor->PutBlob(2, rec.data(), false, 5, 6, reinterpret_cast<const uint8_t*>(" world"));
  cursor->ModifyRecord(rec.data(), false);
  const TPeerRequest modify = Since(first).at(1);
  ASSERT_EQ(modify.Code, REQUEST_MODIFYRECORD);
  // Handle, three blocks of position, record, two flags and the four-byte number of BLOBs make
  // eight; the one changed BLOB adds four more.
  ASSERT_EQ(modify.Blocks.size(), 12u);
  // The image names the server's buffer, and the changed BLOB follows it.
  EXPECT_EQ(GetI32(reinterpret_cast<const uint8_t*>(modify.Blocks[4].data()) + data.Offset + 1), -77);
  EXPECT_EQ(modify.Blocks[7], U32(1));
  // The server's buffer number goes out as the positive 77, followed by a 0 byte and the new size:
  // 5 bytes read plus 6 added give 11.
  EXPECT_EQ(modify.Blocks[8] + modify.Blocks[9] + modify.Blocks[10], U32(77) + U8(0) + U32(11));
  EXPECT_EQ(modify.Blocks[11], "hello world");

  // A stored reference of 0 comes back without data; a free gives the server its reference.
  replies[REQUEST_OPENBLOB] = [&](TMessageWriter& w) {
    // Starts from the record used before, then clears the flag and names buffer -78. Neither a
    // size nor data follows, so the client has to take the BLOB as empty.
    std::vector<uint8_t> back = rec;
    back[data.Offset] = 0;
    PutI32(back.data() + data.Offset + 1, -78);
    w.Write(back.data(), back.size());
  };
  std::vector<uint8_t> empty(rec.size(), 0);
  cursor->OpenBlob(2, empty.data(), false, size, false, false, 1);
  EXPECT_EQ(size, 0);
  cursor->FreeBlob(2, empty.data(), false, false);
  const TPeerRequest freed = Since(first).back();
  EXPECT_EQ(freed.Code, REQUEST_FREEBLOB);
  ASSERT_EQ(freed.Blocks.size(), 5u);
  // The caller's record held the client's handle, so the number in the request shows that it was
  // turned back into the server's before sending.
  EXPECT_EQ(GetI32(reinterpret_cast<const uint8_t*>(freed.Blocks[2].data()) + data.Offset + 1), -78);
}

TEST_F(RemoteOpenCursorTest, WholeTableOperationsAndMaintenanceGoAsOneRequestEach) {
  std::array<uint8_t, TableHeaderSize> header{};
  model->GetDataHeader(header);
  // The password follows the header. It is longer than the call allows, so the limit of 4 cuts
  // "secret" down to "secr".
  replies[REQUEST_GETDATAHEADER] = [&](TMessageWriter& w) {
    w.Write(header.data(), header.size());
    w.WriteText("secret");
  };
  replies[REQUEST_REPAIRTABLE] = [](TMessageWriter& w) { w.WriteBool(true); };
  const TTableCreateInfo info = model->DescribeTable(true);
  const size_t fields = info.Fields.size();
  // The primary index is not part of the secondary count, so one is added to get the number of
  // index blocks sent.
  const size_t indexes = size_t{info.SecondaryIndexCount} + 1;
  struct TCase {
    const char* Name;
    uint16_t Code;
    std::function<void()> Call;
    std::vector<std::string> Leading;  // the blocks after the handle that the case names
    // A 0 skips the check here. CreateTable uses it because its total depends on the number of
    // stop words, which is worked out from the request below.
    size_t Count;                      // blocks in all, the handle included
  };
  cursor->SetExclusive(true);
  const std::vector<TCase> cases = {
      {"GetDataHeader", REQUEST_GETDATAHEADER,
       [&] {
         std::array<uint8_t, TableHeaderSize> got{};
         std::string password;
         cursor->GetDataHeader(got, password, 4);
         EXPECT_EQ(got, header);
         EXPECT_EQ(password, "secr");
       },
       {"Jobs"}, 2},
      {"DeleteTable", REQUEST_DELETETABLE, [&] { cursor->DeleteTable(); }, {"Jobs"}, 2},
      {"RenameTable", REQUEST_RENAMETABLE, [&] { cursor->RenameTable("Done"); }, {"Jobs", "Done"}, 3},
      {"OptimizeTable", REQUEST_OPTIMIZETABLE, [&] { cursor->OptimizeTable("ByName", true); },
       {"Jobs", "ByName", U8(1), U8(0)}, 5},
      {"RepairTable", REQUEST_REPAIRTABLE,
       [&] { EXPECT_TRUE(cursor->RepairTable(false, true, false, true, false)); },
       {"Jobs", U8(0), U8(1), U8(0), U8(1), U8(0)}, 7},
      // handle, name, temporary, nine settings, stop-word count, the words, two sets, overwrite,
      // field count, fields, index count, indexes, text index.
      {"UpgradeTable", REQUEST_UPGRADETABLE, [&] { cursor->UpgradeTable(true, false); }, {"Jobs", U8(1), U8(0)}, 4},
      {"CreateTable", REQUEST_CREATETABLE, [&] { cursor->CreateTable(info, nullptr, true); }, {"Jobs", U8(0)}, 0},
      {"AlterTable", REQUEST_ALTERTABLE,
       [&] { cursor->AlterTable(info, -1, nullptr, TCharSet{}, TCharSet{}, false, true, false); },
       {"Jobs", U32(info.LocaleID)}, 1 + 1 + 9 + 1 + 2 + 3 + 1 + fields + 1 + indexes + 1},
  };
  // The cursor is closed throughout this loop: these operations name the table in their second
  // block instead of relying on an open one.
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const size_t first = peer.Requests().size();
    test.Call();
    const std::vector<TPeerRequest> got = Since(first);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Code, test.Code);
    const std::vector<std::string>& b = got[0].Blocks;
    EXPECT_EQ(b.at(0), U32(0xC0C0));
    ASSERT_GE(b.size(), 1 + test.Leading.size());
    for (size_t i = 0; i < test.Leading.size(); ++i) EXPECT_EQ(b[1 + i], test.Leading[i]) << "block " << 1 + i;
    if (test.Count != 0) {
      EXPECT_EQ(b.size(), test.Count);
    }
    if (test.Code == REQUEST_ALTERTABLE) {
      // The handle, the name and nine settings fill blocks 0 to 10, which puts the stop-word count
      // at 11. A null word list is sent as the largest count and no words.
      EXPECT_EQ(b[11], U32(UINT32_MAX));  // the table's stop words stay
    }
    if (test.Code == REQUEST_CREATETABLE) {
      // The temporary flag moves the count one place on, to block 12. It is read from the request
      // itself, so the expected total holds for any number of words.
      const size_t words = GetU32(reinterpret_cast<const uint8_t*>(b.at(12).data()));
      EXPECT_EQ(b.size(), 1 + 1 + 1 + 9 + 1 + words + 2 + 1 + 1 + fields + 1 + indexes + 1);
      EXPECT_EQ(b.back().size(), 768u);
    }
  }

  // Empty and copy work on the open table and bring the cursor state back.
  replies[REQUEST_EMPTYTABLE] = [this](TMessageWriter& w) { state.Write(w); };
  replies[REQUEST_COPYTABLE] = [this](TMessageWriter& w) { state.Write(w); };
  // Opened only now, after the operations on a closed table. The two requests that follow carry no
  // position prefix even so, as their blocks show.
  cursor->OpenCursor();
  const size_t first = peer.Requests().size();
  cursor->EmptyTable();
  cursor->CopyTable("Archive", "Jobs2", true);
  const std::vector<TPeerRequest> got = Since(first);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Blocks, (std::vector<std::string>{U32(0xC0C0)}));
  EXPECT_EQ(got[1].Blocks, (std::vector<std::string>{U32(0xC0C0), "Archive", "Jobs2", U8(1), U8(0)}));
  EXPECT_EQ(cursor->GetRecordNumber(), state.RecordNumber);
}

TEST_F(RemoteOpenCursorTest, IndexChangesGoToTheServerAndTheClientsCopyFollows) {
  cursor->SetExclusive(true);
  cursor->OpenCursor();
  // All four replies bring the cursor state and no index definitions. What the checks below find
  // in the index list is therefore the client's own update of its copy.
  for (const uint16_t code : {REQUEST_ADDSECONDARYINDEX, REQUEST_ADDPRIMARYINDEX, REQUEST_DELETEINDEX,
                              REQUEST_DELETEALLINDEXES})
    replies[code] = [this](TMessageWriter& w) { state.Write(w); };
  const size_t first = peer.Requests().size();
  const TIndexDefinition byCode = cursortest::Index("ByCode", {1, 2});
  cursor->AddSecondaryIndex(byCode, 1);
  EXPECT_EQ(cursor->GetIndexCount(), 2);
  EXPECT_EQ(cursor->GetIndexDefinition(2)->Name, "ByCode");
  // The new key holds Code in front of Name. Code adds 5 bytes, its 4 bytes of data and one more.
  EXPECT_EQ(cursor->GetIndexDefinition(2)->KeySize, cursor->GetIndexDefinition(1)->KeySize + 5);
  cursor->DeleteIndex("ByName");
  EXPECT_EQ(cursor->GetIndexCount(), 1);
  // Deleting the first secondary index moves the one behind it down from position 2 to 1, so
  // positions kept from before a delete are no longer valid.
  EXPECT_EQ(cursor->GetIndexDefinition(1)->Name, "ByCode");
  EXPECT_EQ(cursor->GetActiveIndex(), 0);
  cursor->DeleteAllIndexes();
  EXPECT_EQ(cursor->GetIndexCount(), 0);
  // Deleting all indexes takes the primary as well. A table still needs one, so definition 0 falls
  // back to the default on the record ID and the key size changes with it.
  EXPECT_EQ(cursor->GetIndexDefinition(0)->FieldNumbers[0], TFieldDefinition::RecordIDNumber);
  EXPECT_EQ(cursor->GetKeySize(), TIndexDefinition::DefaultPrimary().KeySize);
  cursor->AddPrimaryIndex(cursortest::Index("Code", {1}, true));
  EXPECT_EQ(cursor->GetIndexDefinition(0)->FieldNumbers[0], 1);
  EXPECT_EQ(cursor->GetKeySize(), keySize);
  // An unknown name and a key too long for the page are refused before anything is sent.
  EXPECT_EQ(Raised([&] { cursor->DeleteIndex("Nobody"); }), VARURU_INVALIDINDEXNAME);
  const std::vector<TPeerRequest> got = Since(first);
  ASSERT_EQ(got.size(), 4u);
  uint8_t image[768];
  byCode.SaveImage(image);
  EXPECT_EQ(got[0].Code, REQUEST_ADDSECONDARYINDEX);
  // The handle and the position prefix take four blocks. The definition follows as its 768-byte
  // image, then the second argument of the call in one byte.
  ASSERT_EQ(got[0].Blocks.size(), 6u);
  EXPECT_EQ(got[0].Blocks[4], std::string(reinterpret_cast<char*>(image), sizeof image));
  EXPECT_EQ(got[0].Blocks[5], U8(1));
  EXPECT_EQ(got[1].Code, REQUEST_DELETEINDEX);
  EXPECT_EQ(got[1].Blocks.at(4), "ByName");
  EXPECT_EQ(got[2].Code, REQUEST_DELETEALLINDEXES);
  EXPECT_EQ(got[2].Blocks.size(), 4u);
  EXPECT_EQ(got[3].Code, REQUEST_ADDPRIMARYINDEX);
  EXPECT_EQ(got[3].Blocks.at(5), U8(0));
  // A cursor that does not hold the table alone sends nothing.
  cursor->CloseCursor();
  // Set between close and open, so that the cursor opens the table shared with others and the
  // index change is turned down by the client.
  cursor->SetExclusive(false);
  cursor->OpenCursor();
  const size_t sent = peer.Requests().size();
  EXPECT_EQ(Raised([&] { cursor->AddSecondaryIndex(byCode); }), VARURU_NEEDEXCLACCESS);
  EXPECT_EQ(peer.Requests().size(), sent);
}

TEST_F(RemoteOpenCursorTest, TextIndexParametersComeOnceFromTheServer) {
  cursor->OpenCursor();
  // One reply holds all three parameters: the number of stop words, the words, then the space
  // characters and the included characters as plain text.
  replies[REQUEST_TEXTINDEXPARAMS] = [](TMessageWriter& w) {
    w.WriteU32(2);
    w.WriteText("the");
    w.WriteText("and");
    w.WriteText(" ,");
    w.WriteText("#");
  };
  const size_t first = peer.Requests().size();
  // This first getter sends the request and keeps the whole answer. The two below are served from
  // it, which the single request at the end confirms.
  EXPECT_EQ(cursor->GetTextIndexStopWords().Count(), 2);
  const TCharSet spaces = cursor->GetTextIndexSpaceChars();
  const TCharSet includes = cursor->GetTextIndexIncludeChars();
  EXPECT_TRUE(CharInSet(spaces, ' '));
  EXPECT_TRUE(CharInSet(spaces, ','));
  EXPECT_FALSE(CharInSet(spaces, '#'));
  EXPECT_TRUE(CharInSet(includes, '#'));
  const std::vector<TPeerRequest> got = Since(first);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Code, REQUEST_TEXTINDEXPARAMS);
  EXPECT_EQ(got[0].Blocks, (std::vector<std::string>{U32(0xC0C0)}));
}

TEST_F(RemoteOpenCursorTest, FindRecordFindsTheWholeKeyAsABookmark) {
  cursor->OpenCursor();
  const std::string record(cursor->GetRecordSize(), 'F');
  replies[REQUEST_SETTOBOOKMARK] = [this](TMessageWriter& w) {
    w.WriteBool(true);
    state.Write(w);
  };
  replies[REQUEST_GETCURRECORD] = [this, record](TMessageWriter& w) {
    w.WriteU16(0);
    state.Write(w);
    w.WriteText(record);
  };
  cursortest::TRow row(*model);
  row.Int("Code", 5);
  std::vector<uint8_t> key(MaxKeySize, 0);
  // Built from the same row as the search, this is the key that the bookmark request is expected
  // to carry in full.
  cursor->BuildKey(row.Data(), key.data());
  const size_t first = peer.Requests().size();
  std::vector<uint8_t> out(cursor->GetRecordSize(), 0);
  // Runs in two steps: the key is set as an exact bookmark, and only when the server reports a hit
  // is the current record fetched.
  EXPECT_TRUE(cursor->FindRecord(row.Data(), out.data()));
  EXPECT_EQ(std::string(out.begin(), out.end()), record);
  const std::vector<TPeerRequest> got = Since(first);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Code, REQUEST_SETTOBOOKMARK);
  EXPECT_EQ(got[0].Blocks.at(1), std::string(reinterpret_cast<char*>(key.data()), keySize));
  EXPECT_EQ(got[0].Blocks.at(2), U8(0));  // exact
  EXPECT_EQ(got[1].Code, REQUEST_GETCURRECORD);
  // Not found: no record is asked for.
  replies[REQUEST_SETTOBOOKMARK] = [this](TMessageWriter& w) {
    w.WriteBool(false);
    state.Write(w);
  };
  EXPECT_FALSE(cursor->FindRecord(row.Data(), out.data()));
  // Two requests from the search that succeeded and one from this one, as the fetch is left out
  // after a miss.
  EXPECT_EQ(Since(first).size(), 3u);
}

// Replies whose counts or sizes disagree with their blocks are refused, and nothing is written
// past the caller's buffers.
TEST_F(RemoteOpenCursorTest, BlockRepliesThatOverstateTheirCountsAre15002) {
  cursor->OpenCursor();
  const uint16_t recordSize = cursor->GetRecordSize();
  struct TCase {
    const char* Name;
    uint16_t Code;
    std::function<void(TMessageWriter&)> Reply;
    std::function<void()> Call;
  };
  std::vector<uint8_t> records(2 * recordSize), keys(2 * keySize);
  // A block read's reply: the count filled, and slots of so many records and keys.
  auto readReply = [&](uint32_t filled, size_t recordSlots, size_t keySlots) {
    // The result code and the state are in order, so the call gets as far as the count and the
    // slots before it finds the fault.
    return [=, this](TMessageWriter& w) {
      w.WriteU16(0);
      state.Write(w);
      w.WriteU32(filled);
      w.WriteText(std::string(recordSlots * recordSize, 'x'));
      w.WriteText(std::string(keySlots * keySize, 'x'));
    };
  };
  // The buffers hold exactly two entries. A reply with three would write past their end if its
  // counts or widths were taken on trust.
  auto readTwo = [&] {
    uint32_t count = 2;
    cursor->ReadNextRecordBlock(count, records.data(), keys.data());
  };
  const std::vector<TCase> cases = {
      {"more entries than slots", REQUEST_READNEXTRECORDBLOCK, readReply(3, 3, 3), readTwo},
      {"slots longer than asked", REQUEST_READNEXTRECORDBLOCK, readReply(2, 3, 2), readTwo},
      {"more deleted than sent", REQUEST_DELETERECORDBLOCK,
       [&](TMessageWriter& w) {
         state.Write(w);
         // Three deletions are reported for the two records sent, while the record block itself
         // has the right width.
         w.WriteU32(3);
         w.WriteText(std::string(2u * recordSize, 'x'));
       },
       [&] {
         uint32_t deleted = 0;
         cursor->DeleteRecordBlock(2, deleted, records.data(), keys.data());
       }},
      {"a stream image shorter than its size", REQUEST_SAVETOSTREAM,
       [&](TMessageWriter& w) {
         // The size claims almost 4 GB where five bytes follow. It must be compared with the block
         // before memory is set aside for it.
         w.WriteU32(0xFFFFFFF0u);
         w.WriteText("image");
         state.Write(w);
       },
       [&] {
         std::vector<uint8_t> data;
         cursor->SaveToStream(data, false);
       }},
      {"stop words beyond the reply", REQUEST_TEXTINDEXPARAMS,
       [&](TMessageWriter& w) {
         // Here a count sets the number of blocks to read, and one word is all there is. The
         // reading has to stop with an error when the reply runs out.
         w.WriteU32(0xFFFFFFFFu);
         w.WriteText("only");
       },
       [&] { cursor->GetTextIndexStopWords(); }},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    replies[test.Code] = test.Reply;
    // Filled anew for each case, so the comparison below shows whether this reply touched the
    // buffer.
    records.assign(records.size(), 'r');
    EXPECT_EQ(Raised(test.Call), VARURU_UNCOMPRESS);
    // The delete case is left out because its record block is of the right width; only the count
    // is wrong, and the test makes no demand on what the buffer holds afterwards.
    if (test.Code != REQUEST_DELETERECORDBLOCK) {
      EXPECT_EQ(records, std::vector<uint8_t>(records.size(), 'r'));
    }
  }
}

}  // namespace
