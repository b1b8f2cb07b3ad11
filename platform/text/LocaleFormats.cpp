/*
 * Builds a record of number and date conventions by questioning ICU formatters and picking their
 * patterns apart. ReadLocaleFormats turns the id into an ICU locale name, then ReadNumbers and
 * ReadDates each fill their own fields of the same record. Texts come out of ICU through Text as
 * UTF-16 and go through ToCp932, or OneByte for single characters. A failure along that path shows
 * up as an unset optional, not as an error, so one missing value does not stop the others.
 */
#include "platform/text/LocaleFormats.h"

#include <memory>
#include <string_view>

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/unum.h>

#include "platform/text/Cp932.h"
#include "platform/text/Locale.h"

namespace mbcs {

namespace {

constexpr int32_t kTextCapacity = 256;
constexpr char16_t kCurrencySign = 0x00A4;

// Code page 932 form of a UTF-16 text; unset when a character has none. The no-break spaces
// that ICU puts between digits and around a currency sign are plain blanks here.
std::optional<std::string> ToCp932(std::u16string_view s) {
  std::string out;
  for (char16_t u : s) {
    if (u == 0x00A0 || u == 0x202F) u = u' ';
    const std::string c = Utf16ToChar(u);
    // One character without a form rejects the whole text, so a caller never gets a shortened name
    // or symbol.
    if (c.empty()) return std::nullopt;
    out += c;
  }
  return out;
}

std::optional<char> OneByte(std::u16string_view s) {
  const std::optional<std::string> c = ToCp932(s);
  // The target fields hold a single char, so a two-byte character counts as unset. A grouping
  // separator of U+202F passes, because ToCp932 has already made it a blank.
  if (!c || c->size() != 1) return std::nullopt;
  return (*c)[0];
}

// Reads a text through an ICU call of the usual (buffer, capacity, status) shape.
template <typename F>
std::optional<std::u16string> Text(F&& call) {
  UChar buffer[kTextCapacity];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = call(buffer, kTextCapacity, &status);
  // A text of exactly kTextCapacity units is accepted although ICU has no room to terminate it:
  // the string is built from the length n. An empty text counts as not given.
  if (U_FAILURE(status) || n <= 0 || n > kTextCapacity) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n));
}

bool IsPatternLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// An ICU date pattern in the class library's letters. The first unquoted character between
// two fields becomes the separator (and '/') when separator is given; era and other fields
// the class library has no letter for are dropped. Unset when a literal cannot be written.
std::optional<std::string> DateFormatOf(std::u16string_view p, std::optional<char>* separator) {
  // With a separator wanted, "dd.MM.y" gives "dd", then '.' is stored and written as '/', then
  // "MM", '/' again, and a single y widens to "yyyy": "dd/MM/yyyy".
  std::string out;
  bool afterField = false;
  for (size_t i = 0; i < p.size();) {
    const char16_t c = p[i];
    if (IsPatternLetter(c)) {
      size_t n = 1;
      while (i + n < p.size() && p[i + n] == c) ++n;
      i += n;
      afterField = true;
      switch (c) {
        case u'y': case u'Y': case u'u': out += n == 2 ? "yy" : "yyyy"; break;
        case u'M': case u'L': out += n == 1 ? "M" : n == 2 ? "MM" : n == 3 ? "MMM" : "MMMM"; break;
        case u'd': out += n == 1 ? "d" : "dd"; break;
        case u'E': case u'c': case u'e': out += n >= 4 ? "dddd" : "ddd"; break;
        // A dropped field clears the flag, so the literal after it is not taken for the date
        // separator.
        default: afterField = false; break;
      }
      continue;
    }
    std::u16string literal;
    if (c == u'\'') {
      size_t end = i + 1;
      // Two quotes in a row stand for one apostrophe; otherwise the literal runs to the closing
      // quote, or to the end of the pattern if there is none.
      if (end < p.size() && p[end] == u'\'') {
        literal = u"'";
        end += 1;
      } else {
        while (end < p.size() && p[end] != u'\'') literal += p[end++];
        if (end < p.size()) ++end;
      }
      i = end;
    } else {
      literal = std::u16string(1, c);
      ++i;
    }
    const std::optional<std::string> text = ToCp932(literal);
    if (!text) return std::nullopt;
    // Blanks and quoted text do not qualify, and the first character that does fixes the
    // separator; a different one later stays a literal. "d. M. y" stores '.' and becomes "d/ M/
    // yyyy", its blanks copied as they are.
    if (separator != nullptr && afterField && text->size() == 1 && c != u'\'' && *text != " ") {
      if (!*separator) *separator = (*text)[0];
      if ((*text)[0] == **separator) {
        out += '/';
        afterField = false;
        continue;
      }
    }
    afterField = false;
    bool plain = true;
    // Letters, '/' and ':' would be read as format codes if left bare, so such literals go out in
    // double quotes. The test for 0x80 and above catches double-byte text by its lead byte: "y年M月"
    // becomes yyyy"年"M"月".
    for (char b : *text) plain = plain && !((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '"' || b == '\'' ||
                                            b == '/' || b == ':' || static_cast<unsigned char>(b) >= 0x80);
    out += plain ? *text : "\"" + *text + "\"";
  }
  return out;
}

struct TDateFormatCloser {
  void operator()(UDateFormat* f) const { udat_close(f); }
};
struct TNumberFormatCloser {
  void operator()(UNumberFormat* f) const { unum_close(f); }
};
using TDateFormat = std::unique_ptr<UDateFormat, TDateFormatCloser>;
using TNumberFormat = std::unique_ptr<UNumberFormat, TNumberFormatCloser>;

TDateFormat OpenDateFormat(UDateFormatStyle time, UDateFormatStyle date, const char* locale) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU takes the time style before the date style, and both have the same type, so swapped
  // arguments would still compile.
  TDateFormat f(udat_open(time, date, locale, nullptr, 0, nullptr, 0, &status));
  if (U_FAILURE(status)) f.reset();
  return f;
}

TNumberFormat OpenNumberFormat(UNumberFormatStyle style, const char* locale) {
  UErrorCode status = U_ZERO_ERROR;
  TNumberFormat f(unum_open(style, nullptr, 0, locale, nullptr, &status));
  if (U_FAILURE(status)) f.reset();
  return f;
}

std::optional<std::string> Symbol(const UDateFormat* f, UDateFormatSymbolType type, int32_t index) {
  const auto text = Text([&](UChar* b, int32_t n, UErrorCode* s) { return udat_getSymbols(f, type, index, b, n, s); });
  return text ? ToCp932(*text) : std::nullopt;
}

void ReadNumbers(const char* locale, LocaleFormats& out) {
  // The separators come from a decimal formatter and the rest from a currency one; if the first
  // cannot be opened, the currency fields are still read.
  if (TNumberFormat f = OpenNumberFormat(UNUM_DECIMAL, locale)) {
    const auto symbol = [&](UNumberFormatSymbol which) {
      return Text([&](UChar* b, int32_t n, UErrorCode* s) { return unum_getSymbol(f.get(), which, b, n, s); });
    };
    if (auto t = symbol(UNUM_DECIMAL_SEPARATOR_SYMBOL)) out.decimalSeparator = OneByte(*t);
    if (auto t = symbol(UNUM_GROUPING_SEPARATOR_SYMBOL)) out.thousandSeparator = OneByte(*t);
  }
  TNumberFormat f = OpenNumberFormat(UNUM_CURRENCY, locale);
  if (!f) return;
  const auto symbol = [&](UNumberFormatSymbol which) {
    return Text([&](UChar* b, int32_t n, UErrorCode* s) { return unum_getSymbol(f.get(), which, b, n, s); });
  };
  // A sign code page 932 cannot hold is written as its international code ("EUR").
  if (auto t = symbol(UNUM_CURRENCY_SYMBOL)) out.currencySymbol = ToCp932(*t);
  if (!out.currencySymbol)
    if (auto t = symbol(UNUM_INTL_CURRENCY_SYMBOL)) out.currencySymbol = ToCp932(*t);
  const int32_t decimals = unum_getAttribute(f.get(), UNUM_MAX_FRACTION_DIGITS);
  // The range check comes before the narrowing cast, so a negative or large attribute leaves the
  // field unset instead of wrapping.
  if (decimals >= 0 && decimals <= 9) out.currencyDecimals = static_cast<uint8_t>(decimals);
  const auto pattern = Text([&](UChar* b, int32_t n, UErrorCode* s) { return unum_toPattern(f.get(), false, b, n, s); });
  if (!pattern) return;
  const std::u16string_view positive = std::u16string_view(*pattern).substr(0, pattern->find(u';'));
  const size_t sign = positive.find(kCurrencySign);
  const size_t digit = positive.find_first_of(u"#0");
  // Without both a sign and a digit there is no placement to derive, and both currency formats
  // stay unset.
  if (sign == std::u16string_view::npos || digit == std::u16string_view::npos) return;
  const bool before = sign < digit;
  // The text between sign and number is measured from the digit nearest the sign. In "#,##0.00 ¤"
  // the last digit is at 7 and the sign at 9, leaving one space, so currencyFormat is 3;
  // "¤#,##0.00" leaves nothing and gives 0.
  const std::u16string_view between = before ? positive.substr(sign + 1, digit - sign - 1)
                                             : positive.substr(positive.find_last_of(u"#0") + 1,
                                                               sign - positive.find_last_of(u"#0") - 1);
  // This is ICU's raw pattern, not yet through ToCp932, so the no-break spaces must be looked for
  // as well.
  const bool space = between.find_first_of(u" \u00A0\u202F") != std::u16string_view::npos;
  out.currencyFormat = static_cast<uint8_t>(before ? (space ? 2 : 0) : (space ? 3 : 1));
  const size_t semicolon = pattern->find(u';');
  // Only a '(' after the semicolon, in the negative half, counts. "¤#,##0.00;(¤#,##0.00)" gives
  // negCurrFormat 0, while "#,##0.00 ¤" has no negative half and gives 8.
  const bool parentheses = semicolon != std::u16string::npos && pattern->find(u'(', semicolon) != std::u16string::npos;
  if (parentheses)
    out.negCurrFormat = static_cast<uint8_t>(before ? (space ? 14 : 0) : (space ? 15 : 4));
  else
    out.negCurrFormat = static_cast<uint8_t>(before ? (space ? 9 : 1) : (space ? 8 : 5));
}

void ReadDates(const char* locale, LocaleFormats& out) {
  UErrorCode status = U_ZERO_ERROR;
  UDateTimePatternGenerator* generator = udatpg_open(locale, &status);
  if (U_SUCCESS(status)) {
    // The skeleton names the fields wanted; the generator picks their order and punctuation for
    // the locale. The closing 0 is needed because the length is passed as -1.
    static const UChar skeleton[] = {u'y', u'M', u'd', 0};
    const auto best = Text([&](UChar* b, int32_t n, UErrorCode* s) {
      return udatpg_getBestPattern(generator, skeleton, -1, b, n, s);
    });
    if (best) out.shortDateFormat = DateFormatOf(*best, &out.dateSeparator);
  }
  if (generator != nullptr) udatpg_close(generator);
  if (TDateFormat full = OpenDateFormat(UDAT_NONE, UDAT_FULL, locale)) {
    const auto pattern = Text([&](UChar* b, int32_t n, UErrorCode* s) { return udat_toPattern(full.get(), false, b, n, s); });
    // No separator is collected here, so the one found in the short format stands and a '/' in
    // this pattern is quoted as a literal.
    if (pattern) out.longDateFormat = DateFormatOf(*pattern, nullptr);
    for (int32_t m = 0; m < 12; ++m) {
      out.shortMonthNames[m] = Symbol(full.get(), UDAT_SHORT_MONTHS, m);
      out.longMonthNames[m] = Symbol(full.get(), UDAT_MONTHS, m);
    }
    for (int32_t d = 0; d < 7; ++d) {  // ICU counts the days from 1, Sunday
      out.shortDayNames[d] = Symbol(full.get(), UDAT_SHORT_WEEKDAYS, d + 1);
      out.longDayNames[d] = Symbol(full.get(), UDAT_WEEKDAYS, d + 1);
    }
    out.amString = Symbol(full.get(), UDAT_AM_PMS, 0);
    out.pmString = Symbol(full.get(), UDAT_AM_PMS, 1);
  }
  if (TDateFormat time = OpenDateFormat(UDAT_MEDIUM, UDAT_NONE, locale)) {
    const auto pattern = Text([&](UChar* b, int32_t n, UErrorCode* s) { return udat_toPattern(time.get(), false, b, n, s); });
    if (!pattern) return;
    const size_t hour = pattern->find_first_of(u"hHkK");
    if (hour == std::u16string::npos) return;
    const char16_t letter = (*pattern)[hour];
    size_t end = hour;
    while (end < pattern->size() && (*pattern)[end] == letter) ++end;
    // h and K are the twelve-hour letters, H and k the twenty-four-hour ones. "h:mm:ss a" gives
    // twelveHour true, no leading zero and ':'; "HH:mm:ss" gives false, a leading zero and ':'.
    out.twelveHour = letter == u'h' || letter == u'K';
    out.hourLeadingZero = end - hour >= 2;
    // A letter or an opening quote right after the hour is not a separator character, so
    // timeSeparator then stays unset.
    if (end < pattern->size() && !IsPatternLetter((*pattern)[end]) && (*pattern)[end] != u'\'')
      out.timeSeparator = OneByte(pattern->substr(end, 1));
  }
}

}  // namespace

LocaleFormats ReadLocaleFormats(uint32_t id) {
  LocaleFormats out;
  const char* locale = IcuLocaleName(id);
  if (locale == nullptr) return out;
  ReadNumbers(locale, out);
  ReadDates(locale, out);
  return out;
}

}  // namespace mbcs
