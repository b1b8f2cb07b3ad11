// Helpers of the component tests: the message or engine code a call raises, and a fixture with
// the unit's engine and default session reset to quick lock waits, a database component on a
// scratch folder and tables made through the table component's definitions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data/VaruruDatabase.h"
#include "data/VaruruEngine.h"
#include "data/VaruruSession.h"
#include "data/VaruruTable.h"
#include "engine/core/EngineErrors.h"
#include "platform/classlib/AppHooks.h"
#include "platform/classlib/DateTime.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/tests/DataSetTestSupport.h"
#include "platform/os/tests/TestSupport.h"

namespace datatest {

// The message of the database error a call raises; "(no error)" when none.
inline std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EDatabaseError& e) {
    return e.Message;
  }
  return "(no error)";
}

// The engine code of what a call raises (11047 for a component error); 0 when nothing.
inline uint16_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return GetErrorCode(e);
  }
  return 0;
}

// While alive, the messages of what is handed to the application's exception handler (errors
// that a component reports instead of raising), in order.
class TReportedErrors {
 public:
  TReportedErrors() : previous_(SetApplicationExceptionHandler(TExceptionEvent::Of<&TReportedErrors::Report>(this))) {}
  ~TReportedErrors() { SetApplicationExceptionHandler(previous_); }
  TReportedErrors(const TReportedErrors&) = delete;
  TReportedErrors& operator=(const TReportedErrors&) = delete;
  std::vector<std::string> Take() { return std::exchange(messages_, {}); }

 private:
  void Report(TObject* /*sender*/, const std::exception& e) { messages_.push_back(e.what()); }
  TExceptionEvent previous_;
  std::vector<std::string> messages_;
};

// The engine stopped and set to give up on locks quickly; the default session quick as well.
inline void ResetEngine() {
  Engine->SetActive(false);
  Engine->SetFilterRecordCounts(true);
  Engine->SetTableReadLockRetryCount(3);
  Engine->SetTableReadLockWaitTime(1);
  Engine->SetTableWriteLockRetryCount(3);
  Engine->SetTableWriteLockWaitTime(1);
  Engine->SetTableTransLockRetryCount(3);
  Engine->SetTableTransLockWaitTime(1);
  Session->SetLockRetryCount(2);
  Session->SetLockWaitTime(1);
  Session->SetLockProtocol(lpPessimistic);
}

// Values at the edges of their types, for the columns SI smallint, W word, LI largeint,
// BO boolean, F float, CU currency, BC BCD with 4 decimals, D date, T time and DT timestamp.
struct TEdgeValues {
  TDateTime Date = EncodeDate(1850, 2, 28);
  TDateTime Time = EncodeTime(23, 59, 59, 999);
  TDateTime Stamp = EncodeDate(2024, 5, 1) + EncodeTime(12, 34, 56, 789);
};

// The current record of d holds the edge values whole.
inline void ExpectEdgeValues(TDataSet& d, const TEdgeValues& v) {
  EXPECT_EQ(d.FieldByName("SI")->AsInteger(), -32768);
  EXPECT_EQ(d.FieldByName("W")->AsInteger(), 65535);
  EXPECT_EQ(d.FieldByName("LI")->AsString(), "-9000000000000000000");
  EXPECT_TRUE(d.FieldByName("BO")->AsBoolean());
  EXPECT_DOUBLE_EQ(d.FieldByName("F")->AsFloat(), -1.25e-7);
  EXPECT_DOUBLE_EQ(d.FieldByName("CU")->AsFloat(), -12.3456);
  EXPECT_EQ(d.FieldByName("BC")->AsString(), "-1234.5678");
  EXPECT_DOUBLE_EQ(d.FieldByName("D")->AsDateTime(), v.Date);
  EXPECT_NEAR(d.FieldByName("T")->AsDateTime(), v.Time, 1e-9);
  EXPECT_NEAR(d.FieldByName("DT")->AsDateTime(), v.Stamp, 1e-9);
}

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngine();
    Session->SetPrivateDir(dir.Path());  // optimising writes its temporary table there
    database = std::make_unique<TVARURUDatabase>(nullptr);
    database->SetDatabaseName("Work");
    database->SetDirectory(dir.Path());
  }
  void TearDown() override {
    tables.clear();
    database.reset();
    Engine->SetActive(false);
    Session->SetPrivateDir(std::string());
  }

  // A closed table component on the database.
  TVARURUTable* Table(const std::string& name) {
    tables.push_back(std::make_unique<TVARURUTable>(nullptr));
    TVARURUTable* t = tables.back().get();
    t->SetName(name);  // messages name the component
    t->SetDatabaseName("Work");
    t->SetTableName(name);
    return t;
  }

  // Items: ID integer (required, the primary index), NAME string 10, PRICE float, with a
  // case-insensitive index ByName on NAME; holds ids 10, 20, ... count * 10, NAME "item<ID>"
  // and PRICE ID / 10. Answered open, on the first record.
  TVARURUTable* Items(int count, const std::string& name = "Items") {
    TVARURUTable* t = Table(name);
    t->FieldDefs()->Add("ID", ftInteger, 0, true);
    t->FieldDefs()->Add("NAME", ftString, 10);
    t->FieldDefs()->Add("PRICE", ftFloat);
    t->IndexDefs()->Add("", "ID", TIndexOptions{ixPrimary, ixUnique});
    t->IndexDefs()->Add("ByName", "NAME", TIndexOptions{ixCaseInsensitive});
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= count; ++i) {
      t->AppendRecord({Variant(i * 10), Variant("item" + std::to_string(i * 10)), Variant(static_cast<double>(i))});
    }
    t->First();
    return t;
  }

  ostest::ScratchDir dir;
  std::unique_ptr<TVARURUDatabase> database;
  std::vector<std::unique_ptr<TVARURUTable>> tables;
};

}  // namespace datatest
