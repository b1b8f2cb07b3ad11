#include "controls/DbUtilsEx.h"

#include <map>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Rtti.h"
#include "platform/dataset/DataSet.h"

namespace {

// Entries by upper-cased class name; freed at shutdown with the map.
std::map<std::string, std::unique_ptr<TDatasetFeaturesEx>>& Registry() {
  static std::map<std::string, std::unique_ptr<TDatasetFeaturesEx>> registry;
  return registry;
}

TDatasetFeaturesEx* Find(const std::string& className) {
  auto it = Registry().find(AnsiUpperCase(className));
  return it == Registry().end() ? nullptr : it->second.get();
}

}  // namespace

void RegisterDatasetFeaturesEx(const std::string& dataSetClassName, std::unique_ptr<TDatasetFeaturesEx> features) {
  const std::string key = AnsiUpperCase(dataSetClassName);
  if (Registry().count(key)) throw Exception("String list does not allow duplicates");
  Registry()[key] = std::move(features);
}

void UnregisterDatasetFeaturesEx(const std::string& dataSetClassName) {
  Registry().erase(AnsiUpperCase(dataSetClassName));
}

TDatasetFeaturesEx* GetDatasetFeaturesForDataSetEx(const TDataSet* dataSet) {
  if (!dataSet || Registry().empty()) return nullptr;
  // The nearest class first: the object's own, then each parent the class library knows.
  if (TDatasetFeaturesEx* own = Find(dataSet->ClassName())) return own;
  for (const TClassInfo* info = ClassInfoOf(dataSet); info; info = info->Parent) {
    if (TDatasetFeaturesEx* found = Find(info->ClassName)) return found;
  }
  return nullptr;
}
