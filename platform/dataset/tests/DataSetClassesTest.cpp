// The layer's classes in the run-time type registry: a data module's data set with its
// persistent fields and a data source written to a component stream and read back, and
// the published MasterSource property found by name.
#include "platform/dataset/DataSetClasses.h"

#include <gtest/gtest.h>

#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/Rtti.h"
#include "platform/dataset/tests/DataSetTestSupport.h"

namespace {

// The first module lives in an inner block and is destroyed before reading starts, so what is
// checked afterwards can have come only from the saved bytes.
TEST(DataSetClasses, ADataModuleRoundTripsThroughAComponentStream) {
  std::string bytes;
  {
    TComponent module(nullptr);
    module.SetName("Module");
    // The components are created with plain new because the module passed as owner destroys them.
    auto* orders = new TMemDataSet(&module);
    orders->SetName("Orders");
    auto* id = new TIntegerField(&module);
    id->SetName("OrdersID");
    id->SetFieldName("ID");
    id->SetMaxValue(5999);
    id->SetDisplayLabel("\x94\xD4\x8D\x86");  // 番号
    id->SetDataSet(orders);
    auto* name = new TStringField(&module);
    name->SetName("OrdersNAME");
    name->SetFieldName("NAME");
    name->SetSize(12);
    name->SetRequired(true);
    name->SetDataSet(orders);
    // The filter is set and switched on before the data set is opened, and its text, its state and
    // the open state must all come back.
    orders->SetFilterText("ID > 1");
    orders->SetFiltered(true);
    orders->SetActive(true);
    auto* source = new TDataSource(&module);
    source->SetName("OrdersSource");
    source->SetDataSet(orders);
    source->SetAutoEdit(false);
    TStringStream out;
    WriteComponentToStream(&module, out);
    bytes = out.DataString();
  }
  TComponent module(nullptr);
  TStringStream in(bytes);
  ReadComponentFromStream(in, &module);
  auto* orders = dynamic_cast<TMemDataSet*>(module.FindComponent("Orders"));
  auto* source = dynamic_cast<TDataSource*>(module.FindComponent("OrdersSource"));
  ASSERT_NE(orders, nullptr);
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(orders->Active());  // opened when loading ended
  EXPECT_TRUE(orders->Filtered());
  EXPECT_EQ(orders->Filter(), "ID > 1");
  // The reference must point to the newly read data set, so it is found again within the second
  // module.
  EXPECT_EQ(source->DataSet(), orders);
  EXPECT_FALSE(source->AutoEdit());
  // Just the two persistent fields are there; opening the data set must not add further ones.
  ASSERT_EQ(orders->FieldCount(), 2);
  auto* id = dynamic_cast<TIntegerField*>(orders->FieldByName("ID"));
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->Owner(), &module);
  EXPECT_EQ(id->MaxValue(), 5999);
  EXPECT_EQ(id->DisplayLabel(), "\x94\xD4\x8D\x86");
  EXPECT_EQ(orders->FieldByName("NAME")->Size(), 12);
  EXPECT_TRUE(orders->FieldByName("NAME")->Required());
  EXPECT_EQ(ClassNameOf(id), "TIntegerField");
}

TEST(DataSetClasses, MasterSourceIsAPublishedReference) {
  TComponent module(nullptr);
  auto* master = new TMemDataSet(&module);
  auto* source = new TDataSource(&module);
  source->SetName("MasterSource1");
  source->SetDataSet(master);
  auto* detail = new TMemDataSet(&module);
  const TPropInfo* prop = GetPropInfo(detail, "MasterSource");
  ASSERT_NE(prop, nullptr);
  ASSERT_EQ(prop->Kind, tkReference);
  // Sets the property through its type information and then reads it both ways, so the accessor
  // and the registry are shown to reach the same reference.
  prop->SetObj(*detail, source);
  EXPECT_EQ(detail->MasterSource(), source);
  EXPECT_EQ(prop->GetObj(*detail), source);
  // Looking up a property that the class does not publish gives a null pointer, not an exception;
  // the same name is found on the data source.
  EXPECT_EQ(GetPropInfo(master, "DataSet"), nullptr);
  EXPECT_NE(GetPropInfo(source, "DataSet"), nullptr);
}

}  // namespace
