// What the table exchange fuzz targets share: an engine with a session on the in-memory
// database, and one table made there and kept open exclusively.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"

namespace fuzzsupport {

inline TFieldDefinition Field(const char* name, uint8_t type, uint16_t size = 0, uint8_t subType = 0) {
  TFieldDefinition d;
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  d.SubType = subType;
  return d;
}

// The engine, the session and the in-memory database; with a table when fields are given.
struct TMemoryTable {
  TMemoryTable(const std::string& name, std::vector<TFieldDefinition> fields) {
    RegisterTablesLayer();
    Engine.StartEngine();
    Directory = Session.OpenDataDirectory("Memory", "");
    if (fields.empty()) return;
    TTableCreateInfo info;
    info.Fields = std::move(fields);
    info.Indexes = {TIndexDefinition::DefaultPrimary()};
    info.BlobBlockSize = 64;
    Cursor = std::make_unique<TDataCursor>(Directory);
    Cursor->SetTableName(name);
    Cursor->SetExclusive(true);
    Cursor->CreateTable(info);
    Cursor->OpenCursor();
  }
  TDataEngine Engine;
  TDataSession Session{&Engine};
  TDataDirectory* Directory = nullptr;  // owned by the session
  std::unique_ptr<TDataCursor> Cursor;  // on the table, exclusive
};

// A BCD field of 20 digits and two decimals.
inline TFieldDefinition BcdField(const char* name) {
  TFieldDefinition d = Field(name, dtBCD, 20);
  d.Decimals = 2;
  return d;
}

}  // namespace fuzzsupport
