// Feeds arbitrary bytes to the text routines that read user and file text: pattern matching,
// locale comparison and case mapping, and the date, time and number parsers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/StringRoutines.h"
#include "platform/classlib/Currency.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/NumberText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t locales[] = {0, 0x0409, 0x0411};
  const uint32_t locale = locales[data[0] % 3];
  const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = all.find('\x01');
  const std::string text = all.substr(0, cut);
  const std::string pattern = cut == std::string::npos ? std::string() : all.substr(cut + 1);

  MatchLike(locale, text, pattern, "\\");
  MatchWildcard(text, pattern, (data[0] & 4) != 0, "", (data[0] & 8) != 0);
  LocaleCompare(locale, text, pattern, (data[0] & 16) != 0);
  std::string upper = text;
  LocaleUpper(locale, upper);

  TDateTime dt;
  TryStrToDateTime(text, dt);
  double d;
  TryStrToFloat(text, d);
  Currency c;
  TryStrToCurr(text, c);
  int32_t i;
  TryStrToInt(text, i);
  return 0;
}
