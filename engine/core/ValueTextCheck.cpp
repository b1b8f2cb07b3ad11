/*
 * Sends a value text to the validity test of its type code. Empty texts, codes above dtLargeInt
 * and types without a test pass at once; the date and time types accept their CURRENT_ words
 * before the text is tested as a literal.
 */
#include "engine/core/ValueTextCheck.h"

#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/StringRoutines.h"

namespace {

// SameShortText gives 0 for a match, so its result is compared with 0 and cannot serve as a truth
// value itself.
bool IsWord(std::string_view text, std::string_view word) { return SameShortText(text, word) == 0; }

}  // namespace

bool IsValidValueText(std::string_view text, uint16_t dataType) {
  if (text.empty() || dataType > dtLargeInt) return true;
  switch (dataType) {
    case dtString:
    case dtBytes:
    case dtVarBytes:
      return true;
    case dtDate:
      return IsWord(text, "CURRENT_DATE") || IsValidDateText(text);
    case dtTime:
      return IsWord(text, "CURRENT_TIME") || IsValidTimeText(text);
    case dtTimeStamp:
      return IsWord(text, "CURRENT_TIMESTAMP") || IsWord(text, "CURRENT_DATE") || IsWord(text, "CURRENT_TIME") ||
             IsValidDateText(text) || IsValidTimestampText(text) || IsValidTimeText(text);
    case dtBoolean:
      return IsValidBooleanText(text);
    case dtSmallInt:
      return IsValidSmallIntText(text);
    case dtInteger:
      return IsValidIntegerText(text);
    case dtFloat:
      return IsValidFloatText(text);
    case dtBCD:
      return IsValidBcdText(text);
    case dtWord:
      return IsValidWordText(text);
    case dtLargeInt:
      return IsValidLargeIntText(text);
    default:
      return true;
  }
}
