// The table whose headers a test peer sends as a server's (remote cursor and statement tests).
#pragma once

#include <memory>
#include <string>

#include "engine/core/DataTypes.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "engine/tables/tests/TablesTestSupport.h"

namespace remotetest {

// The table a server has: "Jobs"-like fields Code (integer) and Name (string 20), the unique
// index Code and the index ByName, made as name in folder and opened.
inline std::unique_ptr<TDataCursor> ModelTable(TDataSession& local, const std::string& folder, const char* name) {
  TDataDirectory* db = local.OpenDataDirectory("Work", folder);
  tablestest::QuickLockFile(db);
  TTableCreateInfo info;
  info.Fields = {cursortest::Field("Code", dtInteger), cursortest::Field("Name", dtString, 20)};
  info.Indexes = {cursortest::Index("Code", {1}, true), cursortest::Index("ByName", {2})};
  auto model = std::make_unique<TDataCursor>(db);
  model->SetTableName(name);
  model->SetExclusive(true);
  model->CreateTable(info);
  model->SetExclusive(false);
  model->OpenCursor();
  return model;
}

}  // namespace remotetest
