// The components in a stream: a query keeps its SQL text and parameter values ("ParamData"),
// a table its definitions only when asked to, and both come back able to run.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/VaruruDatabase.h"
#include "data/VaruruEngine.h"
#include "data/VaruruFunctions.h"
#include "data/VaruruQuery.h"
#include "data/VaruruSession.h"
#include "data/VaruruTable.h"
#include "data/tests/DataTestSupport.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/StringList.h"
#include "platform/classlib/Streams.h"

namespace {

// Copies the stream from its start whatever its position is, and by size, so zero bytes inside the
// data are kept.
std::string Bytes(TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Builds a new component from stored bytes. Read errors pass through to the caller, which the
// tests for damaged data depend on.
template <typename T>
std::unique_ptr<T> Read(const std::string& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), bytes.size());
  // Writing leaves the position at the end, and without the step back there would be nothing to
  // read.
  stream.SetPosition(0);
  auto copy = std::make_unique<T>(nullptr);
  ReadComponentFromStream(stream, copy.get());
  return copy;
}

// Writes source and reads it into a new component of the same type, which has no owner but the
// returned pointer. Pass bytes to look at the stored form as well.
template <typename T>
std::unique_ptr<T> RoundTrip(T& source, std::string* bytes = nullptr) {
  TMemoryStream stream;
  WriteComponentToStream(&source, stream);
  if (bytes != nullptr) *bytes = Bytes(stream);
  stream.SetPosition(0);
  auto copy = std::make_unique<T>(nullptr);
  ReadComponentFromStream(stream, copy.get());
  return copy;
}

class VaruruClassesTest : public datatest::ComponentTest {};

TEST_F(VaruruClassesTest, AQueryKeepsItsTextSettingsAndBoundParameterValues) {
  Items(3);
  TVARURUQuery q(nullptr);
  q.SetName("Query1");
  q.SetDatabaseName("Work");
  q.SQL()->SetText("SELECT NAME FROM Items WHERE ID >= :LOW AND NAME <> :SKIP");
  q.SetRequestLive(true);
  q.SetMaxRowCount(5);
  // One parameter gets a value and the other just a type, so the stream has to tell a bound
  // parameter from an unbound one.
  q.ParamByName("LOW")->SetAsInteger(20);
  q.ParamByName("SKIP")->SetDataType(ftString);  // typed, never given a value

  std::string bytes;
  std::unique_ptr<TVARURUQuery> copy = RoundTrip(q, &bytes);
  EXPECT_NE(bytes.find("ParamData"), std::string::npos);
  // The text and the parameter values both come back, so restoring the SQL text must not leave the
  // parameter list without its stored values.
  EXPECT_EQ(copy->SQL()->Text(), q.SQL()->Text());
  EXPECT_EQ(copy->DatabaseName(), "Work");
  EXPECT_TRUE(copy->RequestLive());
  EXPECT_EQ(copy->MaxRowCount(), 5);
  EXPECT_TRUE(copy->ParamCheck());
  ASSERT_EQ(copy->Params()->Count(), 2);
  EXPECT_EQ(copy->Params()->Items(0)->Name(), "LOW");
  EXPECT_TRUE(copy->Params()->Items(0)->Bound());
  EXPECT_EQ(copy->Params()->Items(0)->DataType(), ftInteger);
  EXPECT_EQ(copy->Params()->Items(0)->AsInteger(), 20);
  EXPECT_EQ(copy->Params()->Items(1)->Name(), "SKIP");
  EXPECT_FALSE(copy->Params()->Items(1)->Bound());
  EXPECT_EQ(copy->Params()->Items(1)->DataType(), ftString);
  EXPECT_EQ(copy->StatementText(), q.StatementText());

  // The restored query runs with the stored value.
  copy->ParamByName("SKIP")->SetAsString("item30");
  // The stored LOW of 20 lets item20 and item30 through, and SKIP takes out item30, which leaves
  // one row.
  copy->Open();
  EXPECT_EQ(copy->RecordCount(), 1);
  EXPECT_EQ(copy->FieldByName("NAME")->AsString(), "item20");
  copy->Close();
}

TEST_F(VaruruClassesTest, AQueryWithoutParametersWritesNoParameterData) {
  TVARURUQuery q(nullptr);
  q.SetName("Query1");
  // The query is not opened, so the Items table does not have to exist here.
  q.SQL()->SetText("SELECT * FROM Items");
  std::string bytes;
  std::unique_ptr<TVARURUQuery> copy = RoundTrip(q, &bytes);
  EXPECT_EQ(bytes.find("ParamData"), std::string::npos);
  EXPECT_EQ(bytes.find("RequestLive"), std::string::npos) << "defaults are not written";
  EXPECT_EQ(copy->Params()->Count(), 0);
  // The source was given no row limit, so -1 is the value of a query that was left alone.
  EXPECT_EQ(copy->MaxRowCount(), -1);
}

TEST_F(VaruruClassesTest, ATableKeepsItsDefinitionsOnlyWhenAskedTo) {
  TVARURUTable* t = Table("Parts");
  // The definitions are set in memory alone at this point; the table itself is created near the
  // end, from the restored copy.
  t->FieldDefs()->Add("ID", ftInteger, 0, true);
  t->FieldDefs()->Add("NAME", ftString, 12);
  t->FieldDefs()->Items(1)->SetDescription("part name");
  t->FieldDefs()->Items(1)->SetCharCase(fcUpperCase);
  // The primary index has an empty name, so later checks reach the named index by its position, 1.
  t->IndexDefs()->Add("", "ID", TIndexOptions{ixPrimary, ixUnique});
  t->IndexDefs()->Add("ByName", "NAME", TIndexOptions{ixCaseInsensitive});
  t->SetIndexName("ByName");
  t->SetExclusive(true);

  // Without stored definitions the stream still carries the table name, the index name and the
  // exclusive flag, but the copy has no fields until it gets them elsewhere.
  t->SetStoreDefs(false);
  std::string bytes;
  std::unique_ptr<TVARURUTable> bare = RoundTrip(*t, &bytes);
  EXPECT_EQ(bytes.find("FieldDefs"), std::string::npos);
  EXPECT_EQ(bare->FieldDefs()->Count(), 0);
  EXPECT_EQ(bare->TableName(), "Parts");
  EXPECT_EQ(bare->IndexName(), "ByName");
  EXPECT_TRUE(bare->Exclusive());

  // The same table is written again with one setting changed, so the definitions in the second
  // copy are due to StoreDefs alone.
  t->SetStoreDefs(true);
  std::unique_ptr<TVARURUTable> copy = RoundTrip(*t);
  ASSERT_EQ(copy->FieldDefs()->Count(), 2);
  EXPECT_EQ(copy->FieldDefs()->Items(0)->Name(), "ID");
  EXPECT_TRUE(copy->FieldDefs()->Items(0)->Attributes().Contains(faRequired));
  EXPECT_EQ(copy->FieldDefs()->Items(1)->DataType(), ftString);
  EXPECT_EQ(copy->FieldDefs()->Items(1)->Size(), 12);
  EXPECT_EQ(copy->FieldDefs()->Items(1)->Description(), "part name");
  EXPECT_EQ(copy->FieldDefs()->Items(1)->CharCase(), fcUpperCase);
  ASSERT_EQ(copy->IndexDefs()->Count(), 2);
  EXPECT_EQ(copy->IndexDefs()->Items(1)->Name(), "ByName");
  EXPECT_EQ(copy->IndexDefs()->Items(1)->Fields(), "NAME");
  EXPECT_TRUE(copy->IndexDefs()->Items(1)->Options().Contains(ixCaseInsensitive));

  // The restored definitions create the table.
  copy->SetExclusive(false);
  copy->CreateTable();
  copy->Open();
  // The values go in field order: ID, then NAME.
  copy->AppendRecord({Variant(1), Variant("bolt")});
  EXPECT_EQ(copy->RecordCount(), 1);
  copy->Close();
}

TEST_F(VaruruClassesTest, SessionAndDatabaseSettings) {
  TVARURUSession session(nullptr);
  session.SetAutoSessionName(true);
  session.SetLockProtocol(lpOptimistic);
  session.SetLockRetryCount(3);
  session.SetProgressSteps(50);
  session.SetRemotePort(15000);
  session.SetRemoteTimeout(90);
  session.SetSessionType(true);
  std::string bytes;
  std::unique_ptr<TVARURUSession> s = RoundTrip(session, &bytes);
  // The byte 0B is the length of "SessionName", 11. With it in front, the search does not hit the
  // end of "AutoSessionName", which is stored.
  EXPECT_EQ(bytes.find("\x0BSessionName"), std::string::npos) << "an automatic name is not stored";
  EXPECT_EQ(bytes.find("KeepConnections"), std::string::npos) << "defaults are not written";
  EXPECT_TRUE(s->AutoSessionName());
  EXPECT_EQ(s->LockProtocol(), lpOptimistic);
  EXPECT_EQ(s->LockRetryCount(), 3);
  EXPECT_EQ(s->ProgressSteps(), 50);
  EXPECT_EQ(s->RemotePort(), 15000);
  EXPECT_EQ(s->RemoteTimeout(), 90);
  EXPECT_TRUE(s->SessionType());
  EXPECT_FALSE(s->Active());
  s.reset();

  TVARURUDatabase db(nullptr);
  db.SetName("Db1");
  db.SetDatabaseName("Other");
  // The steps of RoundTrip are taken one by one here, because the database must be connected while
  // it is written and disconnected before the copy is read.
  db.SetDirectory(dir.Path());
  db.SetHandleShared(true);
  db.SetConnected(true);
  TMemoryStream stream;
  WriteComponentToStream(&db, stream);
  // Both components use the name "Other", so the source lets go before the copy connects on
  // reading.
  db.SetConnected(false);
  std::unique_ptr<TVARURUDatabase> d = Read<TVARURUDatabase>(Bytes(stream));
  EXPECT_EQ(d->DatabaseName(), "Other");
  EXPECT_EQ(d->Directory(), dir.Path());
  EXPECT_TRUE(d->HandleShared());
  EXPECT_TRUE(d->KeepConnection());
  EXPECT_TRUE(d->Connected()) << "connected once the stream was read";
  // The copy is disconnected and destroyed before the next database is made.
  d->SetConnected(false);
  d.reset();

  TVARURUDatabase loose(nullptr);
  loose.SetDatabaseName("Loose");
  // Keeping the connection is the default, as the copy above shows, so false has to be written to
  // survive the round trip.
  loose.SetKeepConnection(false);
  EXPECT_FALSE(RoundTrip(loose)->KeepConnection());
}

TEST_F(VaruruClassesTest, EngineSettingsAndFunctions) {
  // Engine is one object shared with the other tests, so changed settings and added functions
  // would reach them. This puts back the settings changed here and empties the function list.
  const auto restore = [] {
    Engine->SetMaxTableDataBufferSize(32768);
    Engine->SetTableBlobUpgradeExtension(".bup");
    Engine->SetTableFilterIndexThreshhold(1);
    Engine->Functions()->Clear();
  };
  Engine->SetMaxTableDataBufferSize(16384);
  Engine->SetTableBlobUpgradeExtension("bxx");
  Engine->SetTableFilterIndexThreshhold(50);
  TVARURUFunction* f = Engine->Functions()->Add();
  f->SetName("TWICE");
  f->SetResultType(ftInteger);
  f->Params()->Add()->SetDataType(ftInteger);
  TMemoryStream stream;
  WriteComponentToStream(Engine, stream);
  std::string bytes = Bytes(stream);
  // The settings are put back between writing and reading, so the values checked next can only
  // have come from the stream.
  restore();
  EXPECT_EQ(bytes.find("TableDataExtension"), std::string::npos) << "defaults are not written";

  stream.SetPosition(0);
  ReadComponentFromStream(stream, Engine);
  EXPECT_EQ(Engine->MaxTableDataBufferSize(), 16384);
  // The extension was set as "bxx" without a dot and reads back with one.
  EXPECT_EQ(Engine->TableBlobUpgradeExtension(), ".bxx");
  EXPECT_EQ(Engine->TableFilterIndexThreshhold(), 50);
  ASSERT_EQ(Engine->Functions()->Count(), 1);
  EXPECT_EQ(Engine->Functions()->Items(0)->Name(), "TWICE");
  EXPECT_EQ(Engine->Functions()->Items(0)->ResultType(), ftInteger);
  ASSERT_EQ(Engine->Functions()->Items(0)->Params()->Count(), 1);
  EXPECT_EQ(Engine->Functions()->Items(0)->Params()->Items(0)->DataType(), ftInteger);
  restore();

  // A value the setting cannot hold is refused, not cut to its low byte (300 would read as 44).
  const std::string threshold = std::string("\x1A") + "TableFilterIndexThreshhold" + "\x01\x32";
  const size_t at = bytes.find(threshold);
  ASSERT_NE(at, std::string::npos);
  // The two value bytes give way to a kind byte 02 and the bytes 2C 01, low byte first: 1 * 256 +
  // 44 = 300. The rest of the stream stays as it was.
  bytes.replace(at + threshold.size() - 2, 2, std::string("\x02\x2C\x01", 3));
  TMemoryStream bad;
  bad.WriteBuffer(bytes.data(), bytes.size());
  bad.SetPosition(0);
  EXPECT_THROW(ReadComponentFromStream(bad, Engine), EReadError);
  EXPECT_NE(Engine->TableFilterIndexThreshhold(), 44);
  // The failed read may already have changed other settings, so they are put back here too.
  restore();
}

TEST_F(VaruruClassesTest, OlderStreamsAndDamagedParameterData) {
  // Older streams kept the required flag as a Boolean "Required" of the field definition.
  TVARURUTable* t = Table("Parts");
  t->FieldDefs()->Add("ID", ftInteger, 0, true);
  t->SetStoreDefs(true);
  TMemoryStream out;
  WriteComponentToStream(t, out);
  std::string bytes = Bytes(out);
  // The text is a length and name, the set's kind byte 0A, the length and name of its one member,
  // and a closing zero, 1 + 10 + 1 + 1 + 10 + 1 = 24 bytes. The explicit size keeps that zero. The
  // literal is split after 0A because the "A" of "Attributes" would otherwise be read as part of
  // the hex escape.
  const std::string attributes("\x0A" "Attributes" "\x0A\x0A" "faRequired\x00", 24);
  const size_t at = bytes.find(attributes);
  ASSERT_NE(at, std::string::npos);
  // The whole set property is exchanged for the older form: length 8, the name and the value byte,
  // 10 bytes in all.
  bytes.replace(at, attributes.size(), std::string("\x08" "Required" "\x07", 10));
  EXPECT_TRUE(Read<TVARURUTable>(bytes)->FieldDefs()->Items(0)->Attributes().Contains(faRequired));
  // The value byte lies 9 bytes in, after the length byte and the 8 letters. 07 reads as true and
  // 06 as false, so both answers of the old flag are covered.
  bytes.replace(bytes.find(std::string("\x08" "Required" "\x07", 10)) + 9, 1, "\x06");
  EXPECT_FALSE(Read<TVARURUTable>(bytes)->FieldDefs()->Items(0)->Attributes().Contains(faRequired));

  // Parameter data that is not a collection, or is cut short, is refused as a read error.
  TVARURUQuery q(nullptr);
  q.SetName("Query1");
  q.SQL()->SetText("SELECT * FROM Items WHERE ID = :ID");
  q.ParamByName("ID")->SetAsInteger(7);
  TMemoryStream qs;
  WriteComponentToStream(&q, qs);
  const std::string good = Bytes(qs);
  // "ParamData" has 9 letters, so tag is the place of the byte that gives the kind of its value.
  // The check on 0D makes sure the damage below hits that byte.
  const size_t tag = good.find("ParamData") + 9;
  ASSERT_EQ(good[tag], '\x0D');
  std::string wrongKind = good;
  // 07 is the kind byte that stood for true above, so a Boolean now stands where the collection
  // should begin.
  wrongKind[tag] = '\x07';
  EXPECT_THROW(Read<TVARURUQuery>(wrongKind), EReadError);
  // The first cut drops the kind byte itself and later ones end inside the data, in steps of 3
  // bytes. The full length is left out because that stream is good.
  for (size_t cut = tag; cut < good.size(); cut += 3) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(Read<TVARURUQuery>(good.substr(0, cut)), EReadError);
  }
}

}  // namespace
