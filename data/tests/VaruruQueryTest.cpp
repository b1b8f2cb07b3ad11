// The query component on a fresh folder: statement runs, parameters, live and canned results,
// errors, and a master data source.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "data/DataMessages.h"
#include "data/VaruruQuery.h"
#include "data/tests/DataTestSupport.h"
#include "engine/tables/RemoteMessage.h"
#include "engine/tables/tests/RemoteTestPeer.h"
#include "platform/classlib/StringList.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/Field.h"

namespace {

using datatest::ErrorOf;

class VaruruQueryTest : public datatest::ComponentTest {
 protected:
  // The three rows are the common ground of the tests: two dates in May and one in June, with the
  // names 'one', 'two' and 'three'.
  void SetUp() override {
    ComponentTest::SetUp();
    Run("CREATE TABLE T (ID INTEGER, NAME VARCHAR(10), D DATE, PRIMARY KEY (ID))");
    Run("INSERT INTO T VALUES (1, 'one', '2024-05-01')");
    Run("INSERT INTO T VALUES (2, 'two', '2024-05-02')");
    Run("INSERT INTO T VALUES (3, 'three', '2024-06-01')");
  }
  // Queries may still be open when a test ends, so they go before the base fixture is taken down.
  void TearDown() override {
    queries.clear();
    ComponentTest::TearDown();
  }

  // The name is set because error texts begin with it, as in "Query1: No SQL statement available".
  // The fixture keeps the query alive until TearDown.
  TVARURUQuery* Query(const std::string& sql) {
    queries.push_back(std::make_unique<TVARURUQuery>(nullptr));
    TVARURUQuery* q = queries.back().get();
    q->SetName("Query1");
    q->SetDatabaseName("Work");
    q->SQL()->SetText(sql);
    return q;
  }
  // Runs sql in a query of its own. An error passes on to the test, which then fails, so set-up
  // steps need no checks.
  void Run(const std::string& sql) {
    TVARURUQuery q(nullptr);
    q.SetDatabaseName("Work");
    q.SQL()->SetText(sql);
    q.ExecSQL();
  }
  // Field 'field' of every row of the open data set.
  static std::vector<std::string> Column(TDataSet& d, const std::string& field) {
    std::vector<std::string> values;
    d.First();
    while (!d.Eof()) {
      values.push_back(d.FieldByName(field)->AsString());
      d.Next();
    }
    return values;
  }
  // Binary mode keeps the CR LF line ends that the export tests compare. A file that cannot be
  // opened reads as an empty string.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Reads through a separate query, so the rows come from the table and not from the result a test
  // is editing.
  std::vector<std::string> Select(const std::string& sql, const std::string& field) {
    TVARURUQuery q(nullptr);
    q.SetDatabaseName("Work");
    q.SQL()->SetText(sql);
    q.Open();
    return Column(q, field);
  }

  std::vector<std::unique_ptr<TVARURUQuery>> queries;
};

TEST_F(VaruruQueryTest, SeveralStatementsSumRowsAndOpenTheLastSelect) {
  TVARURUQuery* q = Query(
      "UPDATE T SET NAME = 'x' WHERE ID = 1;\r\n"
      "UPDATE T SET NAME = 'y' WHERE ID > 1;\r\n"
      "SELECT * FROM T WHERE NAME = 'y' /* trailing */;  /* nothing more */\r\n");
  q->ExecSQL();
  // The first UPDATE changes 1 row, the second 2, and the SELECT finds those same 2, so the sum is
  // 5.
  EXPECT_EQ(q->RowsAffected(), 3 + 2);  // the SELECT's two rows count too
  ASSERT_TRUE(q->Active());
  EXPECT_EQ(Column(*q, "ID"), (std::vector<std::string>{"2", "3"}));
  q->Close();
  // Afterwards only the last statement runs again.
  q->Open();
  // A second run of the whole text would give the same rows, as its updates repeat themselves.
  EXPECT_EQ(q->RecordCount(), 2);
}

// A grid bound to the query shows its fields: the working columns of AVG and STDDEV are none
// of them.
TEST_F(VaruruQueryTest, AverageAndStdDevShowNoWorkingColumns) {
  TVARURUQuery* q = Query("SELECT D, AVG(ID) AS A, STDDEV(ID) AS S FROM T GROUP BY D");
  q->Open();
  std::vector<std::string> defs;
  // The definitions and the fields are checked apart, since a working column could be hidden in
  // one list and still show in the other.
  for (int i = 0; i < q->FieldDefs()->Count(); ++i) defs.push_back(q->FieldDefs()->Items(i)->Name());
  EXPECT_EQ(defs, (std::vector<std::string>{"D", "A", "S"}));
  ASSERT_EQ(q->FieldCount(), 3);
  // The dates differ from row to row, so a group holds one row and its average is that row's ID.
  EXPECT_EQ(Column(*q, "A"), (std::vector<std::string>{"1", "2", "3"}));
  // Asking for a working column by its name must not find it either.
  EXPECT_EQ(q->FindField("Sys__Avg__Count"), nullptr);
}

// A text export of such a result without a field list writes the columns it shows, not the
// working ones.
TEST_F(VaruruQueryTest, ATextExportOfAResultLeavesOutTheWorkingColumns) {
  TVARURUQuery* q = Query("SELECT D, AVG(ID) AS A, STDDEV(ID) AS S FROM T WHERE ID < 3 GROUP BY D");
  q->Open();
  // One options object serves the three exports, so a setting stays in force until it is changed:
  // the last export still runs without headers.
  TTextTransferOptions text;
  text.WithHeaders = true;
  const std::string file = dir.Path() + "/result.txt";
  q->ExportTable(file, text);
  // ID < 3 leaves two groups of one row, and the deviation of a single value is 0.
  EXPECT_EQ(ReadFile(file), "D,A,S\r\n2024-05-01,1,0\r\n2024-05-02,2,0\r\n");
  text.WithHeaders = false;
  q->ExportTable(file, text);
  EXPECT_EQ(ReadFile(file), "2024-05-01,1,0\r\n2024-05-02,2,0\r\n");
  // A field list still names what it lists.
  text.Fields = {"A", "D"};
  q->ExportTable(file, text);
  EXPECT_EQ(ReadFile(file), "1,2024-05-01\r\n2,2024-05-02\r\n");
}

// On a remote session the execute request (810) asks for the progress, data-lost and log
// callbacks whose handlers the statement's kind reaches, and for no others.
TEST_F(VaruruQueryTest, ARemoteStatementWantsTheEventsOfItsKind) {
  // Statement kinds as the server's prepare reply gives them.
  enum : uint8_t { kSelect = 1, kAlter = 6, kOptimize = 8, kExport, kImport, kVerify, kRepair, kUpgrade, kCreateIndex = 16 };
  // Declared before the session and the database, so it is destroyed after them and is still there
  // when they close.
  remotetest::TTestPeer peer(Engine->EngineObject());
  // The script reads it while the test sets it between runs; being atomic, it may be read from
  // another thread.
  std::atomic<uint8_t> kind{kSelect};
  // Plays the server: it answers the requests that a statement's run needs and leaves the rest to
  // the peer's default reply.
  peer.SetScript([&](remotetest::TTestPeer& p, const remotetest::TPeerRequest& r) {
    switch (r.Code) {
      case REQUEST_OPENDATADIR: p.ReplyOpenDatabase(0x0D); break;
      case REQUEST_CREATESTMT: p.Reply(0, [](TMessageWriter& w) { w.WriteU32(0x57); }); break;
      case REQUEST_PREPARESTMT:
        p.Reply(0, [&](TMessageWriter& w) {
          // The kind is the first byte of the prepare reply. This is how the query learns which
          // events can occur, so changing kind changes the case without changing the SQL.
          w.WriteU8(kind);
          w.WriteBool(false);
          w.WriteBool(false);
          w.WriteBool(false);
          w.WriteU32(0);
          w.WriteText("Jobs");
        });
        break;
      case REQUEST_EXECUTESTMT:
        p.Reply(0, [](TMessageWriter& w) {
          w.WriteF64(0.0);
          w.WriteU32(0);
        });
        break;
      default: p.DefaultReply(r);
    }
  });
  TVARURUSession session(nullptr);
  // The database below finds its session by this name, and the queries find both by name as well,
  // so the names must agree.
  session.SetSessionName("Remote");
  session.SetSessionType(stRemote);
  session.SetRemotePort(peer.GetPort());
  session.SetRemoteUser("user");
  session.SetRemotePassword("secret");
  TVARURUDatabase remote(nullptr);
  remote.SetSessionName("Remote");
  remote.SetDatabaseName("RemoteWork");
  remote.SetRemoteDatabase("Daily");

  // The handlers do nothing, because it only counts whether one is assigned. There are three forms
  // because the events differ in their arguments.
  const auto progress = [](TObject*, uint16_t) {};
  const auto stepped = [](TObject*, const std::string&, uint16_t) {};
  const auto log = [](TObject*, const std::string&) {};
  struct Case {
    uint8_t kind;
    std::function<void(TVARURUQuery&)> assign;
    std::vector<uint8_t> wanted;  // progress, data lost, log
  };
  // The kinds without a number of their own in the enum count on from 8: export 9, import 10,
  // verify 11, repair 12 and upgrade 13. Repair has a log handler but no progress handler, which
  // shows that the flags are set independently of each other.
  const Case cases[] = {
      {kOptimize, [&](TVARURUQuery& q) { q.OnOptimizeProgress = progress; }, {1, 0, 0}},
      {kExport, [&](TVARURUQuery& q) { q.OnExportProgress = progress; }, {1, 0, 0}},
      {kImport, [&](TVARURUQuery& q) { q.OnImportProgress = progress; }, {1, 0, 0}},
      {kCreateIndex, [&](TVARURUQuery& q) { q.OnIndexProgress = progress; }, {1, 0, 0}},
      {kVerify, [&](TVARURUQuery& q) { q.OnVerifyProgress = stepped; q.OnVerifyLog = log; }, {1, 0, 1}},
      {kRepair, [&](TVARURUQuery& q) { q.OnRepairLog = log; }, {0, 0, 1}},
      {kUpgrade, [&](TVARURUQuery& q) { q.OnUpgradeProgress = stepped; q.OnUpgradeLog = log; }, {1, 0, 1}},
      {kAlter, [&](TVARURUQuery& q) { q.OnAlterProgress = progress; q.OnDataLost = [](TObject*, TDataLossCause, const std::string&, bool&, bool&) {}; }, {1, 1, 0}},
      // Handlers of other kinds are not asked for.
      {kOptimize, [&](TVARURUQuery& q) { q.OnQueryProgress = [](TObject*, uint16_t, bool&) {}; q.OnVerifyLog = log; }, {0, 0, 0}},
      {kCreateIndex, [&](TVARURUQuery& q) { q.OnAlterProgress = progress; q.OnDataLost = [](TObject*, TDataLossCause, const std::string&, bool&, bool&) {}; }, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Set before the run, because the reply to its prepare request carries the value.
    kind = c.kind;
    TVARURUQuery q(nullptr);
    q.SetSessionName("Remote");
    q.SetDatabaseName("RemoteWork");
    // The text is the same in each case. The peer does not look at it and answers with the kind of
    // the case.
    q.SQL()->SetText("OPTIMIZE TABLE Jobs");
    c.assign(q);
    q.ExecSQL();
    // Gives the statement up, so the next case prepares again under its own kind.
    q.UnPrepare();
    const std::vector<remotetest::TPeerRequest> got = peer.Requests();
    // The loop keeps the last execute request, so requests of earlier cases that are still in the
    // list do no harm. The pointer is good as long as got is.
    const remotetest::TPeerRequest* execute = nullptr;
    for (const auto& r : got)
      if (r.Code == REQUEST_EXECUTESTMT) execute = &r;
    ASSERT_NE(execute, nullptr);
    ASSERT_GE(execute->Blocks.size(), 3u);
    std::vector<uint8_t> flags;
    // The three flags are the last blocks of the request, in the order progress, data lost, log.
    // Counting from the end makes the test independent of the blocks before them.
    for (size_t i = execute->Blocks.size() - 3; i < execute->Blocks.size(); ++i)
      flags.push_back(static_cast<uint8_t>(execute->Blocks[i].at(0)));
    // The braces turn the kind into an int; a uint8_t would be printed as a character.
    EXPECT_EQ(flags, c.wanted) << "kind " << int{c.kind};
  }
}

TEST_F(VaruruQueryTest, TwoSemicolonsEndTheRun) {
  TVARURUQuery* q = Query("UPDATE T SET NAME = 'a' WHERE ID = 1;;UPDATE T SET NAME = 'b' WHERE ID = 2");
  q->ExecSQL();
  EXPECT_FALSE(q->Active());
  // The empty statement between the semicolons stops the run, so row 2 keeps 'two' although a
  // valid UPDATE follows.
  EXPECT_EQ(Select("SELECT ID, NAME FROM T ORDER BY ID", "NAME"), (std::vector<std::string>{"a", "two", "three"}));
}

TEST_F(VaruruQueryTest, ParametersPerStatementAndParamCheck) {
  TVARURUQuery* q = Query("UPDATE T SET NAME = :N WHERE ID = :ID; UPDATE T SET NAME = :N2 WHERE ID = :ID");
  // The list holds the parameters of the first statement, N and ID. N2 belongs to the second and
  // is not there yet.
  ASSERT_EQ(q->Params()->Count(), 2);
  q->ParamByName("N")->SetAsString("first");
  q->ParamByName("ID")->SetAsInteger(1);
  // Called when a statement's parameter list is ready. N2 exists just for the second statement, so
  // the handler looks for it before giving it a value.
  q->OnGetParams = [&](TObject*) {
    if (q->Params()->FindParam("N2") != nullptr) q->ParamByName("N2")->SetAsString("second");
  };
  q->ExecSQL();
  // The ID value carries over by name into the second statement's list.
  EXPECT_EQ(Select("SELECT NAME FROM T WHERE ID = 1", "NAME"), (std::vector<std::string>{"second"}));

  TVARURUQuery* fixed = Query("UPDATE T SET NAME = :N WHERE ID = 2; UPDATE T SET NAME = 'z' WHERE ID = 3");
  // With the check off, the list is not rebuilt for the next statement. The second UPDATE has no
  // parameters, yet the count stays 1 afterwards.
  fixed->SetParamCheck(false);
  fixed->ParamByName("N")->SetAsString("kept");
  fixed->ExecSQL();
  EXPECT_EQ(fixed->Params()->Count(), 1);
  EXPECT_EQ(Select("SELECT ID, NAME FROM T ORDER BY ID", "NAME"), (std::vector<std::string>{"second", "kept", "z"}));
}

TEST_F(VaruruQueryTest, DateColumnsCompareWithTextParameters) {
  TVARURUQuery* q = Query("SELECT * FROM T WHERE (D >= :pFDate) AND (D <= :pTDate) ORDER BY ID");
  // The values are plain text, and the comparison still has to be by date: the end of May leaves
  // out the row of 2024-06-01.
  q->ParamByName("pFDate")->SetAsString("2024-05-01");
  q->ParamByName("pTDate")->SetAsString("2024-05-31");
  q->Open();
  EXPECT_EQ(Column(*q, "ID"), (std::vector<std::string>{"1", "2"}));
  q->Close();
  // pFDate is not set again. Its value outlives Close, so the second run spans 2024-05-01 to
  // 2024-12-31 and finds the three rows.
  q->ParamByName("pTDate")->SetAsString("2024-12-31");
  q->Open();
  EXPECT_EQ(q->RecordCount(), 3);
}

TEST_F(VaruruQueryTest, TypedParametersMatchTheirColumns) {
  Run("CREATE TABLE K (ID INTEGER, FLAG BOOLEAN, AMOUNT FLOAT, MEMO MEMO, PRIMARY KEY (ID))");
  Run("INSERT INTO K VALUES (1, True, 1.5, 'a')");
  Run("INSERT INTO K VALUES (2, False, 2.5, 'b')");
  TVARURUQuery* q = Query("SELECT ID FROM K WHERE FLAG = :F AND AMOUNT > :A");
  q->ParamByName("F")->SetAsBoolean(true);
  q->ParamByName("A")->SetAsFloat(1.0);
  q->Open();
  EXPECT_EQ(Column(*q, "ID"), (std::vector<std::string>{"1"}));
  q->Close();
  // A keeps its 1.0 from the first run, and row 2 passes it with an amount of 2.5.
  q->ParamByName("F")->SetAsBoolean(false);
  q->Open();
  EXPECT_EQ(Column(*q, "ID"), (std::vector<std::string>{"2"}));
  // A text of more than 512 bytes travels as a memo and is stored whole.
  TVARURUQuery* insert = Query("INSERT INTO K VALUES (3, NULL, NULL, :M)");
  // 550 bytes is past the limit of 512.
  insert->ParamByName("M")->SetAsString(std::string(550, 'm'));
  insert->ExecSQL();
  EXPECT_EQ(Select("SELECT ID, MEMO FROM K WHERE ID = 3", "MEMO"), (std::vector<std::string>{std::string(550, 'm')}));
  // A blank text is null.
  TVARURUQuery* blank = Query("INSERT INTO T VALUES (7, :M, NULL)");
  blank->ParamByName("M")->SetAsString("   ");
  blank->ExecSQL();
  // The blanks are in NAME, and row 7 is the one row where that column was given no other text.
  EXPECT_EQ(Select("SELECT ID FROM T WHERE NAME IS NULL", "ID"), (std::vector<std::string>{"7"}));
}

// Every typed parameter writes its column whole, extreme values included, and finds the row
// again as a search value.
TEST_F(VaruruQueryTest, EveryTypedParameterStoresAndFindsItsValue) {
  Run("CREATE TABLE P (ID INTEGER, SI SMALLINT, W WORD, LI LARGEINT, BO BOOLEAN, F FLOAT, CU MONEY, "
      "BC DECIMAL(20,4), D DATE, T TIME, DT TIMESTAMP, S VARCHAR(20), M MEMO, B BLOB, PRIMARY KEY (ID))");
  // The date, time and timestamp come from the shared edge values, the same object that the stored
  // row is compared with below.
  const datatest::TEdgeValues edge;
  const TDateTime d = edge.Date;
  const TDateTime tm = edge.Time;
  const TDateTime dt = edge.Stamp;
  // The length is given because the bytes start with a zero, which would otherwise end the string
  // at once.
  const std::string bytes("\x00\x01\xff", 3);
  TVARURUQuery* insert = Query("INSERT INTO P VALUES (:ID, :SI, :W, :LI, :BO, :F, :CU, :BC, :D, :T, :DT, :S, :M, :B)");
  insert->ParamByName("ID")->SetAsInteger(1);
  // -32768 is the lowest 16-bit signed value and the 65535 below it the highest unsigned one, so a
  // mix-up of the two types would show.
  insert->ParamByName("SI")->SetAsSmallInt(-32768);
  insert->ParamByName("W")->SetAsWord(65535);
  insert->ParamByName("LI")->SetAsLargeInt(-9000000000000000000LL);
  insert->ParamByName("BO")->SetAsBoolean(true);
  insert->ParamByName("F")->SetAsFloat(-1.25e-7);
  insert->ParamByName("CU")->SetAsCurrency(Currency::FromScaled(-123456));
  insert->ParamByName("BC")->SetAsBCD(Currency::FromScaled(-12345678));
  insert->ParamByName("D")->SetAsDate(d);
  insert->ParamByName("T")->SetAsTime(tm);
  insert->ParamByName("DT")->SetAsDateTime(dt);
  insert->ParamByName("S")->SetAsString("  lead");
  insert->ParamByName("M")->SetAsMemo("memo text");
  insert->ParamByName("B")->SetAsBlob(bytes);
  insert->ExecSQL();
  EXPECT_EQ(insert->RowsAffected(), 1);

  // The row is read back through the table component, so an error made alike in writing and
  // searching by parameters cannot hide itself.
  TVARURUTable* t = Table("P");
  t->Open();
  datatest::ExpectEdgeValues(*t, edge);
  EXPECT_EQ(t->FieldByName("S")->AsString(), "  lead");  // only trailing blanks are cut
  EXPECT_EQ(t->FieldByName("M")->AsString(), "memo text");
  EXPECT_EQ(t->FieldByName("B")->AsString(), bytes);

  // One search: the column, and the call that gives the parameter its type and value. The setter
  // must match the one used for the insert, or give a text that means the same.
  struct Case {
    const char* column;
    std::function<void(TVARURUParam*)> set;
  };
  // F, M and B are stored but not searched for. D appears twice, once as a date and once as text,
  // and both must find the row. The text for S has extra blanks at the end, which are cut, while
  // its leading blanks have to match.
  const Case cases[] = {
      {"SI", [](TVARURUParam* p) { p->SetAsSmallInt(-32768); }},
      {"W", [](TVARURUParam* p) { p->SetAsWord(65535); }},
      {"LI", [](TVARURUParam* p) { p->SetAsLargeInt(-9000000000000000000LL); }},
      {"BO", [](TVARURUParam* p) { p->SetAsBoolean(true); }},
      {"CU", [](TVARURUParam* p) { p->SetAsCurrency(Currency::FromScaled(-123456)); }},
      {"BC", [](TVARURUParam* p) { p->SetAsBCD(Currency::FromScaled(-12345678)); }},
      {"D", [&](TVARURUParam* p) { p->SetAsDate(d); }},
      {"D", [](TVARURUParam* p) { p->SetAsString("1850-02-28"); }},
      {"T", [&](TVARURUParam* p) { p->SetAsTime(tm); }},
      {"DT", [&](TVARURUParam* p) { p->SetAsDateTime(dt); }},
      {"S", [](TVARURUParam* p) { p->SetAsString("  lead   "); }},
  };
  for (const Case& c : cases) {
    TVARURUQuery* q = Query(std::string("SELECT ID FROM P WHERE ") + c.column + " = :V");
    c.set(q->ParamByName("V"));
    q->Open();
    EXPECT_EQ(Column(*q, "ID"), (std::vector<std::string>{"1"})) << c.column;
  }
}

TEST_F(VaruruQueryTest, RefusalsWhileOpenAndEmptySql) {
  TVARURUQuery* q = Query("SELECT * FROM T");
  q->Open();
  // An open query refuses to be unprepared, made read-only or run again, and the message names the
  // component.
  EXPECT_EQ(ErrorOf([&] { q->SetPrepared(false); }), "Query1: " + std::string(SDataSetOpen));
  EXPECT_EQ(ErrorOf([&] { q->SetReadOnly(true); }), "Query1: " + std::string(SDataSetOpen));
  EXPECT_EQ(ErrorOf([&] { q->ExecSQL(); }), "Query1: " + std::string(SDataSetOpen));
  // A new text closes the query.
  q->SQL()->SetText("SELECT * FROM T WHERE ID = 1");
  EXPECT_FALSE(q->Active());
  EXPECT_FALSE(q->Prepared());
  TVARURUQuery* empty = Query("");
  EXPECT_EQ(ErrorOf([&] { empty->ExecSQL(); }), "Query1: No SQL statement available");
  EXPECT_EQ(ErrorOf([&] { empty->SetPrepared(true); }), "Query1: No SQL statement available");
}

// A query that has run keeps its statement prepared; naming another database unprepares it,
// and the next run goes to the new database.
TEST_F(VaruruQueryTest, AQueryThatHasRunMovesToAnotherDatabase) {
  // Declared before the database that uses it, so the folder is removed after that database is
  // gone.
  ostest::ScratchDir otherDir;
  TVARURUDatabase other(nullptr);
  other.SetDatabaseName("Other");
  other.SetDirectory(otherDir.Path());
  TVARURUQuery* create = Query("CREATE TABLE T (ID INTEGER, PRIMARY KEY (ID))");
  // Replaces the name "Work" that the helper set, so both databases now have a table T but with
  // different columns.
  create->SetDatabaseName("Other");
  create->ExecSQL();

  TVARURUQuery* update = Query("UPDATE T SET NAME = 'uno' WHERE ID = 1");
  update->ExecSQL();
  // The statement is still prepared against Work here, which is what makes the change of name
  // worth testing.
  EXPECT_TRUE(update->Prepared());
  EXPECT_EQ(ErrorOf([&] { update->SetDatabaseName("Other"); }), "(no error)");
  EXPECT_FALSE(update->Prepared());
  // One value fits the T of Other, which has one column, and not the T of Work with its three.
  update->SQL()->SetText("INSERT INTO T VALUES (7)");
  update->ExecSQL();

  TVARURUQuery* select = Query("SELECT * FROM T");
  select->Open();
  // Row 1 shows the UPDATE that ran before the move, and no row 7 appears, so the INSERT went to
  // the other database.
  EXPECT_EQ(Column(*select, "NAME"), (std::vector<std::string>{"uno", "two", "three"}));
  select->Close();
  // This query was closed but not unprepared, so the same change is tried on a SELECT.
  EXPECT_EQ(ErrorOf([&] { select->SetDatabaseName("Other"); }), "(no error)");
  select->Open();
  EXPECT_EQ(Column(*select, "ID"), (std::vector<std::string>{"7"}));
  // An open query keeps its database: the change is refused until it is closed.
  EXPECT_EQ(ErrorOf([&] { select->SetDatabaseName("Work"); }), "Query1: " + std::string(SDataSetOpen));
}

TEST_F(VaruruQueryTest, QueryErrorHandlerAndAbort) {
  TVARURUQuery* q = Query("UPDATE T SET NAME = 'a' WHERE ID = 1; SELEC nonsense; UPDATE T SET NAME = 'c' WHERE ID = 3");
  int errors = 0;
  int after = 0;
  q->AfterExecute = [&](TObject*) { ++after; };
  q->OnQueryError = [&](TObject*, const std::exception& e, bool& abort) {
    ++errors;
    // The handler sees the error of the middle statement, with the same code that comes out below
    // when there is no handler.
    EXPECT_EQ(GetErrorCode(e), 11949);
    abort = true;
  };
  q->ExecSQL();
  EXPECT_EQ(errors, 1);
  // AfterExecute ran for the first UPDATE and for the failing statement, and abort kept the third
  // from starting.
  EXPECT_EQ(after, 2);
  EXPECT_EQ(Select("SELECT ID, NAME FROM T ORDER BY ID", "NAME"), (std::vector<std::string>{"a", "two", "three"}));
  // Without Abort the run goes on; without a handler the error passes on.
  TVARURUQuery* on = Query("SELEC nonsense; UPDATE T SET NAME = 'c' WHERE ID = 3");
  // The handler leaves abort untouched, which counts as going on.
  on->OnQueryError = [&](TObject*, const std::exception&, bool&) {};
  on->ExecSQL();
  EXPECT_EQ(Select("SELECT NAME FROM T WHERE ID = 3", "NAME"), (std::vector<std::string>{"c"}));
  TVARURUQuery* bare = Query("SELEC nonsense");
  // The error leaves ExecSQL, and the checks after it show that the query holds no half-prepared
  // statement.
  EXPECT_EQ(datatest::CodeOf([&] { bare->ExecSQL(); }), 11949);
  EXPECT_FALSE(bare->Prepared());
  EXPECT_EQ(bare->Database(), nullptr);  // the database is given back
}

TEST_F(VaruruQueryTest, ExecSqlOfAnUpdateLeavesItClosed) {
  TVARURUQuery* q = Query("UPDATE T SET NAME = 'q' WHERE ID = :ID");
  // The parameter picks one row, so RowsAffected must be 1.
  q->ParamByName("ID")->SetAsInteger(2);
  q->ExecSQL();
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(q->RowsAffected(), 1);
  EXPECT_EQ(datatest::CodeOf([&] { q->Open(); }), 11047);  // no rows to open on
}

// A result has no active index: any of its fields takes a key value.
TEST_F(VaruruQueryTest, KeysOfAResultTakeAnyField) {
  TVARURUQuery* q = Query("SELECT ID, NAME FROM T ORDER BY NAME");
  q->Open();
  ASSERT_EQ(q->IndexFieldCount(), 0);
  // From here on the fields hold a search key and not the current row, so the assignments change
  // no data.
  q->SetKey();
  EXPECT_EQ(ErrorOf([&] { q->FieldByName("NAME")->SetAsString("two"); }), "(no error)");
  EXPECT_EQ(ErrorOf([&] { q->FieldByName("ID")->SetAsInteger(2); }), "(no error)");
  EXPECT_EQ(q->FieldByName("NAME")->AsString(), "two");
  // Leaves key entry without a search and returns the query to browsing.
  q->Cancel();
  EXPECT_EQ(q->State(), dsBrowse);
}

TEST_F(VaruruQueryTest, LiveEditsReachTheTableCannedEditsReachNone) {
  TVARURUQuery* live = Query("SELECT * FROM T ORDER BY ID");
  live->SetRequestLive(true);
  // ExecSQL opens a live result in the same way as Open does.
  live->ExecSQL();
  ASSERT_TRUE(live->Active());
  EXPECT_TRUE(live->CanModify());
  live->Edit();
  live->FieldByName("NAME")->SetAsString("edited");
  live->Post();
  // D is not given a value, so the new row is stored with a null date. The edit and the new row
  // are then read back from the table by a separate query.
  live->Append();
  live->FieldByName("ID")->SetAsInteger(9);
  live->FieldByName("NAME")->SetAsString("nine");
  live->Post();
  live->Close();
  EXPECT_EQ(Select("SELECT ID, NAME FROM T ORDER BY ID", "NAME"),
            (std::vector<std::string>{"edited", "two", "three", "nine"}));

  // RequestLive is left off here, so the rows are a copy that can be edited on its own.
  TVARURUQuery* canned = Query("SELECT ID, NAME FROM T WHERE ID < 3 ORDER BY ID");
  canned->Open();
  ASSERT_TRUE(canned->CanModify());
  canned->Edit();
  canned->FieldByName("NAME")->SetAsString("local");
  // ID is the primary key of T, which could not be null there. The result takes it, as it does not
  // carry the table's key.
  canned->FieldByName("ID")->SetValue(Null());
  canned->Post();
  EXPECT_EQ(Column(*canned, "NAME"), (std::vector<std::string>{"local", "two"}));
  EXPECT_EQ(Select("SELECT ID, NAME FROM T ORDER BY ID", "NAME"),
            (std::vector<std::string>{"edited", "two", "three", "nine"}));

  // Filters and Locate work on a result.
  canned->SetFilterText("NAME = 'two'");
  canned->SetFiltered(true);
  EXPECT_EQ(canned->RecordCount(), 1);
  // The filter has to go before Locate, so that the search covers the whole result.
  canned->SetFiltered(false);
  // "TW" finds 'two' because case is ignored and a beginning is enough.
  EXPECT_TRUE(canned->Locate("NAME", Variant("TW"), TLocateOptions{loCaseInsensitive, loPartialKey}));
  EXPECT_EQ(canned->FieldByName("ID")->AsInteger(), 2);

  TVARURUQuery* readOnly = Query("SELECT * FROM T");
  // ReadOnly takes away the editing that a canned result otherwise has.
  readOnly->SetReadOnly(true);
  readOnly->Open();
  EXPECT_FALSE(readOnly->CanModify());
}

TEST_F(VaruruQueryTest, MasterDetailKeepsBoundValues) {
  // The column is renamed to MID because the detail's parameter is filled from the master field of
  // the same name.
  TVARURUQuery* master = Query("SELECT ID AS MID, NAME FROM T ORDER BY ID");
  master->Open();
  TDataSource source(nullptr);
  source.SetDataSet(master);
  TVARURUQuery* detail = Query("SELECT * FROM T WHERE ID >= :MID AND NAME <> :SKIP ORDER BY ID");
  // NAME is a column of the master, but SKIP is not, so this value has to come from the program
  // and must survive the master's moves.
  detail->ParamByName("SKIP")->SetAsString("three");
  detail->SetDataSource(&source);
  detail->Open();
  // The master stands on ID 1, so the detail takes IDs from 1 up and leaves out 'three'. After
  // Next the master is on 2 and just that row remains.
  EXPECT_EQ(Column(*detail, "ID"), (std::vector<std::string>{"1", "2"}));
  master->Next();
  EXPECT_EQ(Column(*detail, "ID"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(detail->ParamByName("SKIP")->AsString(), "three");
  EXPECT_TRUE(detail->ParamByName("SKIP")->Bound());
  // MID was filled from the master and does not count as bound, so it can follow the master again
  // at the next move.
  EXPECT_FALSE(detail->ParamByName("MID")->Bound());

  std::vector<TField*> masterFields;
  std::vector<TField*> detailFields;
  // The link runs through a parameter: there is a master field to name but no matching field on
  // the detail side.
  detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0]->FieldName(), "MID");
  EXPECT_TRUE(detailFields.empty());

  TDataSource own(nullptr);
  own.SetDataSet(detail);
  // The detail already depends on the master, so making the master depend on the detail would
  // close a ring, and it is refused.
  EXPECT_EQ(ErrorOf([&] { master->SetDataSource(&own); }), "Query1: Circular data links are not allowed");
  // The data sources are local and go before the queries do, so the detail is closed and the
  // master taken off its source first.
  detail->Close();
  source.SetDataSet(nullptr);
}

// Stopping the engine frees every file of the engine; a canned result's folder that the default
// session keeps open must not outlive them. Here the private folder is the database's own, so
// the next table opened there, or the next canned result, uses the folder's lock file.
TEST_F(VaruruQueryTest, CannedResultsAndTablesWorkAfterTheEngineRestarts) {
  const std::string canned = "SELECT ID, NAME FROM T ORDER BY NAME";
  // Ordered by name, which differs from the ID order, so a result of unsorted table rows would be
  // noticed.
  const std::vector<std::string> names{"one", "three", "two"};
  EXPECT_EQ(Select(canned, "NAME"), names);
  // The query before the loop has already made a canned result, so the first stop meets a session
  // that has used its folder. The second round checks that the restart leaves things fit for
  // another one.
  for (int restart = 0; restart < 2; ++restart) {
    Engine->SetActive(false);
    Engine->SetActive(true);
    // The table comes first and the canned result after it, so both users of the folder's lock
    // file are tried after each restart.
    TVARURUTable* t = Table("T");
    t->Open();
    EXPECT_EQ(t->RecordCount(), 3);
    t->Close();
    EXPECT_EQ(Select(canned, "NAME"), names);
  }
}

}  // namespace
