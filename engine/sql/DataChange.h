// INSERT (with VALUES or a SELECT), UPDATE and DELETE. An INSERT ... SELECT, UPDATE or DELETE
// outside a transaction runs inside one of its own and commits it every n rows (COMMIT
// INTERVAL n, else as many rows as twice the engine's MaxTableDataBufferSize holds, at most
// MaxTableDataBufferCount, and never fewer than 1; a written 0 counts as not given), so that a
// large change neither holds every changed record in one transaction nor leaves the table half
// changed when it fails before the first commit: a failure or an abort rolls back to the last
// commit. Inside the caller's transaction nothing is ended or rolled back; COMMIT INTERVAL
// then commits that transaction without ending it.
//
// UPDATE walks its target in physical order and remembers the records it changed in a records
// bitmap, so that each qualifying record changes exactly once, whatever the change does to the
// keys of the target's indexes.
//
// Each row's change takes and lets go the target's write bracket itself, also within a run of
// rows of one transaction: other processes' readers try for their read lock at intervals and
// get in only between two brackets (their tries do not queue), so one bracket held over many
// rows would keep them out for most of the statement.
#pragma once

class TDataQuery;

// Runs an INSERT, UPDATE or DELETE; sets the rows affected.
void ExecuteDataChange(TDataQuery& query);
