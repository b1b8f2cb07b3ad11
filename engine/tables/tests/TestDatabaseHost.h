// Where the engine's test tables open their databases: in the test's own folder, or, when a
// harness installs a host, through a database server that serves that folder, so one table of
// cases checks that a remote session gives the same results as a local one.
#pragma once

#include <string>

#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"

namespace tablestest {

class TTestDatabaseHost {
 public:
  virtual ~TTestDatabaseHost() = default;
  // The database over the folder path, opened through session s (made remote and logged in
  // first when it is not yet).
  virtual TDataDirectory* Open(TDataSession& s, const std::string& name, const std::string& path) = 0;
};

// The installed host; none: every database is opened locally.
inline TTestDatabaseHost*& TestDatabaseHost() {
  static TTestDatabaseHost* host = nullptr;
  return host;
}

inline TDataDirectory* OpenTestDatabase(TDataSession& s, const std::string& name, const std::string& path) {
  if (TTestDatabaseHost* host = TestDatabaseHost()) return host->Open(s, name, path);
  return s.OpenDataDirectory(name, path);
}

}  // namespace tablestest
