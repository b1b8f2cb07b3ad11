// Execution of CREATE TABLE and CREATE INDEX: the parsed column and index definitions become
// the storage engine's field and index definitions, and the statement's cursor on the named
// table creates the table or adds the index. An index column is found by name among the
// table's columns (ignoring case), then as the pseudo-columns "RecordID" and "RecordHash".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/FieldDefinition.h"
#include "engine/core/IndexFile.h"

class TCreateField;
class TCreateIndex;
class TDataQuery;

// The field definition of a column node (FillFromDefinition done), with that field number.
TFieldDefinition FieldDefinitionOf(const TCreateField& field, uint16_t number);
// The index definition of an index node; columns are the table's column names in order and
// numbers their field numbers (positions from 1 when null). 11949 for an unknown column.
TIndexDefinition IndexDefinitionOf(TCreateIndex& index, const std::vector<std::string>& columns,
                                   const std::vector<uint16_t>* numbers, bool text);
// The same for the text index ("Sys Text", its fixed key layout).
TIndexDefinition TextIndexDefinitionOf(TCreateIndex& index, const std::vector<std::string>& columns,
                                       const std::vector<uint16_t>* numbers);

void ExecuteCreateTable(TDataQuery& query);
void ExecuteCreateIndex(TDataQuery& query);
