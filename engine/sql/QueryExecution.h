// Execution of a prepared statement: the dispatcher and the SELECT kind. A live SELECT filters
// the first table's cursor; a canned SELECT empties its result table and fills it by one of
// four strategies (plain, DISTINCT, grouped, all-aggregate), appends the UNION members, trims
// to TOP and hands back the result cursor at its start. INSERT, UPDATE, DELETE and the
// transaction statements are DataChange.h; CREATE TABLE and CREATE INDEX TableCreation.h; the
// statements on a whole table TableMaintenance.h. VERIFY, REPAIR, UPGRADE and ALTER TABLE are
// refused with 11949.
//
// Aggregates: COUNT is 0 when it counted nothing; SUM, MIN, MAX, AVG and STDDEV over no rows
// are NULL; an accumulator still NULL takes the first non-null value; STDDEV is 0 over one
// row, and a variance that rounding makes negative counts as 0.
#pragma once

#include <cstdint>

class TDataCursor;
class TDataQuery;
class TExpToken;
class TQueryStatement;

// Runs the statement (its UNION members and sub-queries first); sets its rows affected and
// execution time and hands out the result cursor of a SELECT (null for other kinds).
void ExecuteQuery(TDataQuery& query, TDataCursor*& resultCursor);

// A correlated sub-select before its result is read for the outer query's current row: runs
// it when it has not run for this execution of the outer query or when the outer values it
// reads changed since its last run.
void RunForOuterRow(TDataQuery& query);

// With parameters, the WHERE and JOIN conditions and the values of an UPDATE or an INSERT
// with VALUES are checked again before a run: their types follow this run's parameter values,
// and a value of the wrong type is refused as in a constant instead of matching nothing or
// being stored as what the evaluation makes of it.
void RecheckParameters(TDataQuery& query);

// The bytes of an evaluated value that a BLOB field takes: a string's text up to its
// terminator, a memo's text without its terminator and the zeros after it (a function's text
// result keeps its argument's buffer size), any other value whole.
int32_t BlobValueLength(const TExpToken& value);

// The compute-fields handler of a live result with calculated columns (query: its
// TDataQuery): evaluates each over the record's table fields into the record.
void ComputeLiveFields(void* query, TDataCursor& cursor, uint8_t* record);

// Passes a cursor's progress, stepped progress, data-lost and log events to the statement's
// handlers while it lives; the cursor's events are cleared again afterwards.
class TCursorEventForwarding {
 public:
  TCursorEventForwarding(TQueryStatement& statement, TDataCursor& cursor);
  ~TCursorEventForwarding();
  TCursorEventForwarding(const TCursorEventForwarding&) = delete;
  TCursorEventForwarding& operator=(const TCursorEventForwarding&) = delete;

 private:
  TDataCursor& Cursor;
};

// Progress of a scan over the driving table: a row counts when the first table's current
// record changes; the statement's abort-progress handler hears of every step of the session's
// progress percentage and may abort.
class TScanProgress {
 public:
  explicit TScanProgress(TDataQuery& query);
  // Driven by the rows of another cursor than the first source table's (the SELECT of an
  // INSERT).
  TScanProgress(TDataQuery& query, TDataCursor& driving);
  // Counts the current row; true when the handler asked to abort.
  bool Step();
  // The closing report of 100, unless aborted or already made.
  void Finish();
  bool Aborted() const { return aborted_; }

 private:
  TDataQuery& Q;
  TDataCursor* driving_ = nullptr;  // whose rows are counted; none without a source table
  uint32_t total_ = 0;        // the driving table's record count
  uint32_t rows_ = 0;         // driving rows met
  uint32_t lastRecord_ = 0;   // the RecordID of the last driving row
  uint16_t step_ = 100;       // percent between reports
  uint16_t reported_ = 0;     // the last percentage reported
  bool aborted_ = false;
};
