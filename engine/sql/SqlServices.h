// The SQL engine's side of the expression parser's TQueryServices: sub-selects inside
// IN ( ... ) become sub-queries of the statement being parsed and are parsed by the statement
// parser, and '?' parameter markers join their statement's parameter list.
#pragma once

// Registers the services with the expression parser; once per process, later calls do
// nothing. Every TQueryStatement calls it, so a program need not.
void RegisterSqlServices();
