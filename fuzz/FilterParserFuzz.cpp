// Texts typed into a filter cell of the grid: the first byte chooses the operand type (its low
// three bits, 0 to 4) and the decimal separator (bit 3: a comma); the rest is the text. The
// parser either fills the record or raises the class library's Exception (its own messages or
// a conversion error); each operand it leaves matches its operator and operand type, and the
// record can be written back as text. Time grows with the text's length only.
#include <cstddef>
#include <cstdint>
#include <string>

#include "controls/DbUtilsEx.h"
#include "platform/classlib/FormatSettings.h"

namespace {

bool IsConvertedScalar(const Variant& v, TSTOperandTypeEx type) {
  switch (type) {
    case botNumberEx: return v.VType() == varDouble;
    case botDateTimeEx: return v.VType() == varDate;
    default: return v.VType() == varString;
  }
}

// An operand as its operator leaves it: converted for equal to not-in, else unassigned.
bool OperandFits(TSTFilterOperatorEx op, const Variant& v, TSTOperandTypeEx type) {
  if (op < foEqualEx || op > foNotInEx) return v.IsEmpty();
  if (!v.IsArray()) return IsConvertedScalar(v, type);
  if (op != foInEx && op != foNotInEx) return false;
  for (int i = 0; i < v.ElementCount(); ++i) {
    if (!IsConvertedScalar(v.ElementAt(i), type)) return false;
  }
  return v.ElementCount() > 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto type = static_cast<TSTOperandTypeEx>((data[0] & 7) % 5);
  FormatSettings().DecimalSeparator = (data[0] & 8) ? ',' : '.';
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  TSTFilterExpressionEx e;
  e.ExpressionType = type;
  try {
    ParseSTFilterExpressionEx(text, e);
  } catch (const Exception&) {
    return 0;  // a message for the user; nothing else may escape
  }
  if (e.ExpressionType != type || e.Operator1 > foNotNullEx || e.Operator2 > foNotNullEx) __builtin_trap();
  if (e.Relation != foNonEx && e.Relation != foAndEx && e.Relation != foOrEx) __builtin_trap();
  if (e.Relation == foNonEx && e.Operator2 != foNonEx) __builtin_trap();
  if (!OperandFits(e.Operator1, e.Operand1, type) || !OperandFits(e.Operator2, e.Operand2, type)) __builtin_trap();
  try {
    (void)STFilterExpressionToTextEx(e);
  } catch (const Exception&) {
    // A date far outside the calendar cannot be written back: the class library says so.
  }
  return 0;
}
