// Tests for the function-call shapes that the filter optimiser and the SQL engine treat
// specially: UPPER (a case-insensitive index may serve it), UPPER or LOWER of a single
// column, and TEXTSEARCH (the text index serves it). Each is false for null.
#pragma once

class TExpToken;

// A call of UPPER.
bool IsUpperCall(const TExpToken* node);
// UPPER or LOWER with exactly one argument, which is a column.
bool IsCaseFunctionOfColumn(const TExpToken* node);
// A call of TEXTSEARCH.
bool IsTextSearchNode(const TExpToken* node);
