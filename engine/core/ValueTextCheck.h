// Whether a field's default, minimum or maximum value text suits the field's data type: the test
// the data file applies to its field definitions. It stands on the validity tests of
// DateTimeTexts.h and never raises. The expression engine's value conversions, when they come,
// take this function over (same name and meaning) rather than defining a second one.
#pragma once

#include <cstdint>
#include <string_view>

// True without further test for string (1), bytes (9) and variable bytes (15), for an empty
// text and for codes above 18. Otherwise by type: date (2) "CURRENT_DATE" or an SQL date text;
// time (10) "CURRENT_TIME" or a time text; timestamp (11) one of the three CURRENT_ words or a
// date, timestamp or time text; boolean, 16-bit, 32-bit, float, BCD, unsigned 16-bit and
// 64-bit integer (4, 5, 6, 7, 8, 12, 18) their number texts; any other type true. The words
// compare without regard to case under the user's locale.
bool IsValidValueText(std::string_view text, uint16_t dataType);
