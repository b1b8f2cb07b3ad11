#include "controls/DbUtilsEx.h"

#include <gtest/gtest.h>

#include "platform/dataset/MemDataSet.h"

namespace {

class TNamedFeatures : public TDatasetFeaturesEx {
 public:
  explicit TNamedFeatures(std::string name) : Name(std::move(name)) {}
  std::string Name;
};

std::string FeaturesOf(const TDataSet* ds) {
  auto* f = dynamic_cast<TNamedFeatures*>(GetDatasetFeaturesForDataSetEx(ds));
  return f ? f->Name : "none";
}

TEST(DbUtilsExTest, FeatureObjectsOfTheNearestRegisteredClass) {
  TMemDataSet ds(nullptr);
  EXPECT_EQ(FeaturesOf(&ds), "none");
  EXPECT_EQ(FeaturesOf(nullptr), "none");
  RegisterDatasetFeaturesEx("TDataSet", std::make_unique<TNamedFeatures>("any data set"));
  EXPECT_EQ(FeaturesOf(&ds), "any data set");  // an ancestor's
  RegisterDatasetFeaturesEx("tmemdataset", std::make_unique<TNamedFeatures>("memory"));
  EXPECT_EQ(FeaturesOf(&ds), "memory");  // the class's own, names compared without case
  EXPECT_THROW(RegisterDatasetFeaturesEx("TMemDataSet", std::make_unique<TNamedFeatures>("again")), Exception);
  UnregisterDatasetFeaturesEx("TMemDataSet");
  EXPECT_EQ(FeaturesOf(&ds), "any data set");
  UnregisterDatasetFeaturesEx("TDataSet");
  EXPECT_EQ(FeaturesOf(&ds), "none");
}

}  // namespace
