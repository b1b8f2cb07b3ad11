// Execution of the statements that act on a whole table: EMPTY, OPTIMIZE, EXPORT, IMPORT,
// VERIFY, REPAIR, UPGRADE, DROP, RENAME TABLE and DROP INDEX. Each drives one operation of the statement's cursor on
// the named table; every engine error of that operation passes on unchanged. With IF EXISTS a
// missing table makes the statement do nothing (DROP INDEX checks the index instead).
#pragma once

class TDataCursor;
class TDataQuery;

// Closes the cursor when the routine ends, also after a failure; a failure of the close itself
// would hide the statement's own error, so it is dropped.
struct TCursorCloser {
  TDataCursor& Cursor;
  ~TCursorCloser();
};

void ExecuteTableMaintenance(TDataQuery& query);
