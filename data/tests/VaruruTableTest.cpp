// The table component over real tables: opening by name and index, navigation, editing with
// its events and old values, definitions both ways, filters, searching, ranges and
// master-detail.
#include <gtest/gtest.h>

#include "data/DataMessages.h"
#include "data/tests/DataTestSupport.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/DataSource.h"

namespace {

using namespace datatest;
using Strings = std::vector<std::string>;

class TableTest : public ComponentTest {};

TEST_F(TableTest, OpensNavigatesAndCounts) {
  TVARURUTable* t = Items(5);
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->RecordCount(), 5);
  EXPECT_EQ(AllIds(*t), (std::vector<int>{10, 20, 30, 40, 50}));
  t->Last();
  EXPECT_EQ(CurrentId(*t), 50);
  EXPECT_EQ(t->RecNo(), 5);
  t->SetRecNo(2);
  EXPECT_EQ(CurrentId(*t), 20);
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "item20");
  EXPECT_DOUBLE_EQ(t->FieldByName("PRICE")->AsFloat(), 2.0);
}

}  // namespace
