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

// ID AUTOINC, Code VARCHAR(8) (unique index ByCode), Notes MEMO, with a text index on Notes
// when asked; small index pages and BLOB blocks, so that a few records fill several of each.
inline TTableCreateInfo CodedNotesTable(bool textIndex) {
  TTableCreateInfo info;
  info.Fields = {Field("ID", dtInteger, 0, stAutoInc), Field("Code", dtString, 8), Field("Notes", dtBlob, 0, stMemo)};
  TIndexDefinition code;
  code.Name = "ByCode";
  code.Unique = 1;
  code.KeyFieldCount = 1;
  code.FieldNumbers[0] = 2;
  info.Indexes = {TIndexDefinition::DefaultPrimary(), code};
  info.SecondaryIndexCount = 1;
  if (textIndex) {
    info.TextIndex.KeyFieldCount = 1;
    info.TextIndex.FieldNumbers[0] = 3;
  }
  info.IndexPageSize = 1024;
  info.BlobBlockSize = 64;
  return info;
}

// A BCD field of 20 digits and two decimals.
inline TFieldDefinition BcdField(const char* name) {
  TFieldDefinition d = Field(name, dtBCD, 20);
  d.Decimals = 2;
  return d;
}

}  // namespace fuzzsupport
