// Table facts read with the cursor open and closed, and the event hooks.
#include <fstream>

#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

// Builds a small table with one integer field and a description, then reads its facts through a
// cursor that is first closed and then open, expecting the same answers. One test overwrites the
// stored last-updated value in the data file while the cursor is closed; another sets a progress
// hook, fires it and clears it.
TTableCreateInfo Notes() {
  TTableCreateInfo info;
  info.Fields = {Field("A", dtInteger)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  info.Description = "Notes of the day";
  return info;
}

class TableInfoTest : public CursorTest {};

TEST_F(TableInfoTest, FactsOfAClosedAndAnOpenTable) {
  auto c = Make("Notes", Notes(), false);
  EXPECT_FALSE(c->IsOpen());
  EXPECT_EQ(c->GetDescription(), "Notes of the day");
  EXPECT_FALSE(c->IsEncrypted());
  EXPECT_EQ(c->GetTablePassword(), "");
  const double closed = c->GetLastUpdated();
  EXPECT_GT(closed, 40000.0);  // days since the end of 1899: written this century
  EXPECT_EQ(c->GetLastIndexPage(), 0u);
  c->OpenCursor();
  // Opening alone must not change the time of the last update.
  EXPECT_DOUBLE_EQ(c->GetLastUpdated(), closed);
  EXPECT_EQ(c->GetDescription(), "Notes of the day");
  EXPECT_EQ(c->GetTablePassword(), "");
  TRow row(*c);
  row.Int("A", 1);
  c->AppendRecord(row.Data());
  // The first record also brings the first index page into use, while the BLOB count stays 0
  // without a BLOB field.
  EXPECT_EQ(c->GetLastPhysicalRecord(), 1u);
  EXPECT_GE(c->GetLastIndexPage(), 1u);
  EXPECT_EQ(c->GetLastBlobBlock(), 0u);
  auto missing = std::make_unique<TDataCursor>(db);
  missing->SetTableName("Nowhere");
  // Nothing is opened beforehand, so the absent table shows only when the fact is asked for.
  EXPECT_EQ(tablestest::Raised([&] { missing->GetLastUpdated(); }), VARURU_OSENOENT);
}

// A stored last-updated value of 0 is the day the bias names, open or closed.
TEST_F(TableInfoTest, AStoredLastUpdatedOfZeroIsTheBiasAlone) {
  auto c = Make("Notes", Notes(), false);
  {
    // Opened for reading and writing because writing alone would truncate the file. The enclosing
    // block closes the stream, so the zeros are in the file before the cursor reads it.
    std::fstream f(dir.Path() + "Notes.dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(63);
    const char zero[8] = {};
    f.write(zero, sizeof zero);
  }
  EXPECT_DOUBLE_EQ(c->GetLastUpdated(), 693594.0);
  c->OpenCursor();
  EXPECT_DOUBLE_EQ(c->GetLastUpdated(), 693594.0);
}

TEST_F(TableInfoTest, HooksFireUntilCleared) {
  struct TCount {
    int Progress = 0;
    void OnProgress(TDataCursor* sender, uint16_t) {
      EXPECT_NE(sender, nullptr);
      ++Progress;
    }
  } count;
  // Made after count and so destroyed before it: the hook never outlives the object it points to.
  auto c = Make("Notes", Notes());
  c->SetProgressEvent(TCursorProgressEvent::Of<&TCount::OnProgress>(&count));
  c->DoProgress(50);
  EXPECT_EQ(count.Progress, 1);
  // An empty event removes the hook, so the second DoProgress leaves the count at 1.
  c->SetProgressEvent({});
  c->DoProgress(60);
  EXPECT_EQ(count.Progress, 1);
}

}  // namespace
