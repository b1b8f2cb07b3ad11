// Data utilities of the grid library: the registry of data-set feature objects. A feature
// object tells the grid's data service what a kind of data set can do beyond the data-set
// layer (sorting, filtering by expression); a data set gets the object registered for its own
// class or its nearest registered ancestor. Nothing in this system registers one, so the
// grid's data service gets none; the registry is here for programs that add data sets.
//
// Registration belongs to start-up on the GUI thread; the entries live until shutdown.
#pragma once

#include <memory>
#include <string>

#include "platform/classlib/Classes.h"

class TDataSet;

// What one kind of data set offers the grid (a base for the feature objects).
class TDatasetFeaturesEx : public TObject {
 public:
  ~TDatasetFeaturesEx() override = default;
};

// Registers the feature object of a data-set class (by its class name); a class registered
// twice raises Exception "String list does not allow duplicates".
void RegisterDatasetFeaturesEx(const std::string& dataSetClassName, std::unique_ptr<TDatasetFeaturesEx> features);
// Removes (and frees) the entry of the class; nothing when there is none.
void UnregisterDatasetFeaturesEx(const std::string& dataSetClassName);
// The feature object of the data set's class or of its nearest registered ancestor (class
// names compared without regard to case); nullptr for none or a null data set.
TDatasetFeaturesEx* GetDatasetFeaturesForDataSetEx(const TDataSet* dataSet);
