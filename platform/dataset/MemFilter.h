// The filter expressions of the in-memory data set (its Filter text):
//
//   expression  := or-term
//   or-term     := and-term { OR and-term }
//   and-term    := not-term { AND not-term }
//   not-term    := NOT not-term | comparison
//   comparison  := operand [ ( = | <> | < | > | <= | >= ) operand ]
//                | operand IS [ NOT ] NULL
//   operand     := ( expression ) | literal | field
//   literal     := number | 'text' (a quote doubled inside) | TRUE | FALSE | NULL
//   field       := name | [name] | "name"   (a name: letters, digits, '_', double-byte characters)
//
// Keywords are read without regard to case. A comparison with a null side is false. Texts
// compare by bytes, or ignoring the case of single-byte letters with foCaseInsensitive; a
// text literal that ends with '*' matches every text that begins with the rest (for = and <>)
// unless foNoPartialCompare. An operand that stands alone must be Boolean. Text is code page
// 932 and scanned a whole character at a time. An expression holds at most 1024 operators and
// operands, which bounds the depth of its tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/Variants.h"
#include "platform/dataset/DBCommon.h"

class TMemFilter {
 public:
  // Parses the text. Raises EDatabaseError "Error in filter expression at position %d",
  // "Unterminated text in filter expression at position %d" or "The filter expression is
  // nested too deeply" (also for more than 1024 operators and operands).
  explicit TMemFilter(std::string_view text);
  ~TMemFilter();
  TMemFilter(const TMemFilter&) = delete;
  TMemFilter& operator=(const TMemFilter&) = delete;

  // Whether the record the data set's fields read now passes. Raises the field-not-found
  // error for an unknown name and "Type mismatch in filter expression for field '%s'" for
  // values that do not compare.
  bool Evaluate(const TDataSet& dataSet, TFilterOptions options) const;

  // A node of the parsed tree (defined in the source).
  struct Node;

 private:
  std::unique_ptr<Node> root_;  // owned tree
};
