// The grammar of the data-changing statements, on the conventions of TStatementParser:
//   INSERT INTO table [[AS] alias] [EXCLUSIVE] [( column {, column} )]
//          ( VALUES ( value {, value} ) | SELECT ... | ( SELECT ... ) ) [commit]
//   UPDATE {"("} table [[AS] alias] [EXCLUSIVE] SET column = value {, column = value}
//          [FROM table-list] [WHERE condition] [commit] [NOJOINOPTIMIZE]
//   DELETE FROM table-list [WHERE condition] [commit] [NOJOINOPTIMIZE]
//   commit: COMMIT ( INTERVAL n [FLUSH] | FLUSH )
// Each makes its query live before anything else, so that execution works on the real table,
// and the changed table is always source table 1.
#pragma once

class TStatementParser;

// The current token is INSERT, UPDATE or DELETE.
void ParseInsert(TStatementParser& s);
void ParseUpdate(TStatementParser& s);
void ParseDelete(TStatementParser& s);
