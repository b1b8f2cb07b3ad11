// TVARURUDBDataSet: a data set bound by name to a session and a database. While any of its
// database-use flags is set (bit 0 the open cursor, 3 a maintenance operation, 4 reading field
// definitions, 5 reading index definitions) it holds its database open through the session's
// OpenDatabase and is listed among the database's data sets; the last flag cleared gives the
// database back (CloseDatabase). The table and query components descend from it.
#pragma once

#include <cstdint>
#include <string>

#include "data/VaruruDataSet.h"

class TVARURUDatabase;
class TVARURUSession;

inline constexpr int dbfOpened = 0;
inline constexpr int dbfMaintenance = 3;
inline constexpr int dbfFieldDefs = 4;
inline constexpr int dbfIndexDefs = 5;

class TVARURUDBDataSet : public TVARURUDataSet {
 public:
  explicit TVARURUDBDataSet(TComponent* owner);
  ~TVARURUDBDataSet() override;

  // The database in use while a flag is set; nullptr otherwise.
  TVARURUDatabase* Database() const { return database_; }
  // Normalised ("\" becomes "/"); refused while open, and while the database is held ("Cannot
  // perform this operation on an open database").
  const std::string& DatabaseName() const { return databaseName_; }
  virtual void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& value);

  // Setting the first flag opens the database (raising "Session name '%s' is not valid" for
  // an unknown session); clearing the last gives it back.
  virtual void SetDBFlag(int flag, bool value);
  bool DBFlag(int flag) const { return (dbFlags_ >> flag) & 1u; }
  // Closes the data set (its database is closing).
  virtual void Disconnect();

 protected:
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;

 private:
  uint16_t dbFlags_ = 0;
  TVARURUDatabase* database_ = nullptr;  // not owned
  std::string databaseName_;
  std::string sessionName_;
};
