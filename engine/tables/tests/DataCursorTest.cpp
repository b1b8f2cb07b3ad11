/*
 * Fills a table in one order and reads it back in another: the rows are appended before an index
 * is chosen, then the cursor is switched to the name index and walked from its start.
 */
#include "engine/tables/DataCursor.h"

#include "engine/tables/tests/CursorTestSupport.h"

namespace {

using namespace cursortest;

class DataCursorTest : public CursorTest {};

TTableCreateInfo People() {
  TTableCreateInfo info;
  info.Fields = {Field("Code", dtInteger), Field("Name", dtString, 20)};
  // Field numbers in an index start at 1, so 2 means Name.
  info.Indexes = {TIndexDefinition::DefaultPrimary(), Index("ByName", {2})};
  info.IndexPageSize = 1024;
  return info;
}

TEST_F(DataCursorTest, InsertAndReadInIndexOrder) {
  auto c = Make("People", People());
  TRow row(*c);
  const char* names[] = {"Mori", "Abe", "Sato", "Kato", "Ito"};
  for (int i = 0; i < 5; ++i) {
    row.Init();
    row.Int("Code", i + 1).Str("Name", names[i]);
    c->AppendRecord(row.Data());
  }
  EXPECT_EQ(c->GetRecordCount(), 5);
  c->SetIndexName("ByName");
  c->SetToBegin();
  std::vector<std::string> got;
  while (c->GetNextRecord(row.Data()) == 0) got.push_back(row.GetStr("Name"));
  EXPECT_EQ(got, (std::vector<std::string>{"Abe", "Ito", "Kato", "Mori", "Sato"}));
}

}  // namespace
