// Execution of ALTER TABLE: the statement's column and primary-key operations are applied to
// copies of the table's current definitions, and the complete new definitions go to the
// cursor's table alteration with the statement's progress and data-lost events. The
// statement's own errors are 11949; the alteration's pass on unchanged.
#pragma once

class TDataQuery;

void ExecuteAlterTable(TDataQuery& query);
