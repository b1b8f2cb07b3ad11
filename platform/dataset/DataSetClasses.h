// The data-set layer's classes in the run-time type registry (Rtti.h): their names, the
// published properties that stored layouts and property stores read and write, and
// factories for the component classes that can be created by name (fields, data sources,
// the in-memory data set).
#pragma once

// Registers the classes once; the constructors of data sets, fields and data sources call it.
void RegisterDataSetClasses();
