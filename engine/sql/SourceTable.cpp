#include "engine/sql/SourceTable.h"

#include "engine/core/DataEngine.h"
#include "engine/core/StringRoutines.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"

namespace {

std::string TableDataExtension() {
  const TDataEngine* engine = DataEngine();
  return engine ? engine->TableDataExtension : std::string(".dat");
}

// The reference with its delimiters normalised, split at its last '/' (never a trail byte).
void SplitReference(std::string_view reference, std::string& pathPart, std::string& tablePart) {
  const std::string path = FixPathDelimiters(reference);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    pathPart.clear();
    tablePart = path;
  } else {
    pathPart = path.substr(0, slash);
    tablePart = path.substr(slash + 1);
  }
}

}  // namespace

std::string TableNameOfReference(std::string_view reference) {
  std::string pathPart, tablePart;
  SplitReference(reference, pathPart, tablePart);
  return RemoveFileExt(tablePart, TableDataExtension());
}

void TSourceTable::SetTableName(std::string_view reference) {
  if (Opened) return;
  std::string pathPart, tablePart;
  SplitReference(reference, pathPart, tablePart);
  TableName = RemoveFileExt(tablePart, TableDataExtension());
  DatabaseName = Query->Owner->SourceDatabaseName(pathPart);
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
  if (!Opened) CorrelationName = name;
}
