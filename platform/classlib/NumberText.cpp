#include "platform/classlib/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "platform/classlib/SysUtils.h"
#include "platform/text/Cp932.h"

namespace {

// ---------------------------------------------------------------------------------------
// Decimal digits of a number, rounded.

// value = 0.Digits x 10^Exponent; Digits has no leading or trailing zeros and is empty
// for zero.
struct DecimalForm {
  bool Negative = false;
  int Exponent = 0;  // number of digits before the decimal point
  std::string Digits;

  bool IsZero() const { return Digits.empty(); }
  // The digit at the given power of ten (0 = units): '0' outside the digits.
  char DigitAt(int power) const {
    int index = Exponent - 1 - power;
    return (index >= 0 && index < static_cast<int>(Digits.size())) ? Digits[index] : '0';
  }
};

void StripTrailingZeros(DecimalForm& f) {
  while (!f.Digits.empty() && f.Digits.back() == '0') f.Digits.pop_back();
  if (f.Digits.empty()) {
    f.Exponent = 0;
    f.Negative = false;
  }
}

// Keeps `keep` leading digits, rounding half away from zero. When the digits are not
// exact and the discarded part reads exactly as a half, the true value may lie on either
// side: returns false and changes nothing, so that the caller retries with exact digits.
bool CutDigits(DecimalForm& f, int keep, bool exact) {
  if (keep >= static_cast<int>(f.Digits.size())) {
    StripTrailingZeros(f);
    return true;
  }
  if (keep < 0) {  // the value is below a tenth of the last kept unit
    f.Digits.clear();
    StripTrailingZeros(f);
    return true;
  }
  bool up = f.Digits[keep] >= '5';
  if (!exact && f.Digits[keep] == '5' &&
      f.Digits.find_first_not_of('0', keep + 1) == std::string::npos)
    return false;
  f.Digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && f.Digits[i] == '9') f.Digits[i--] = '0';
    if (i >= 0) {
      ++f.Digits[i];
    } else {  // every kept digit was 9 (or none was kept): one more power of ten
      f.Digits.insert(f.Digits.begin(), '1');
      ++f.Exponent;
    }
  }
  StripTrailingZeros(f);
  return true;
}

// `count` significant digits of a finite a > 0, correctly rounded; count >= 800 gives the
// exact value (a double has at most 767 significant digits).
void ScientificDigits(double a, int count, DecimalForm& f) {
  char buf[900];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, count - 1);
  std::string_view text(buf, r.ptr - buf);  // "d.ddde+XX" or "de+XX"
  size_t e = text.find('e');
  f.Digits.clear();
  for (size_t i = 0; i < e; ++i)
    if (text[i] != '.') f.Digits += text[i];
  int exp10 = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exp10);
  f.Exponent = exp10 + 1;
}

// |value| rounded half away from zero; keepFor(exponent) says how many leading digits to
// keep for a number with that many integer digits.
template <typename KeepFor>
DecimalForm RoundFloat(double value, KeepFor keepFor) {
  DecimalForm f;
  double a = std::fabs(value);
  if (a == 0) return f;
  constexpr int kExact = 800;
  int count = 40;
  for (;;) {
    ScientificDigits(a, count, f);
    int keep = keepFor(f.Exponent);
    // At least 20 digits beyond the cut make a wrong rounding direction impossible except
    // at an apparent exact half, which CutDigits reports.
    if (keep > count - 20 && count < kExact) {
      count = std::min(keep + 25, kExact);
      continue;
    }
    if (CutDigits(f, keep, count >= kExact)) break;
    count = kExact;
  }
  f.Negative = std::signbit(value) && !f.IsZero();
  return f;
}

// The exact digits of a currency value.
DecimalForm CurrencyDigits(Currency c) {
  DecimalForm f;
  uint64_t magnitude = c.Value < 0 ? 0 - static_cast<uint64_t>(c.Value) : static_cast<uint64_t>(c.Value);
  std::string digits = std::to_string(magnitude);
  if (magnitude != 0) {
    f.Exponent = static_cast<int>(digits.size()) - 4;
    size_t first = digits.find_first_not_of('0');
    f.Digits = digits.substr(first);
    f.Negative = c.Value < 0;
    StripTrailingZeros(f);
  }
  return f;
}

template <typename KeepFor>
DecimalForm RoundCurrency(Currency c, KeepFor keepFor) {
  DecimalForm f = CurrencyDigits(c);
  if (!f.IsZero()) CutDigits(f, keepFor(f.Exponent), true);
  return f;
}

// ---------------------------------------------------------------------------------------
// Writing the digits.

// Integer digits with an optional thousand separator every three digits.
std::string IntegerText(const DecimalForm& f, char thousand) {
  std::string out;
  if (f.Exponent <= 0) return "0";
  for (int p = f.Exponent - 1; p >= 0; --p) {
    out += f.DigitAt(p);
    if (thousand != 0 && p > 0 && p % 3 == 0) out += thousand;
  }
  return out;
}

std::string ExponentDigits(int exponent, int minDigits) {
  std::string d = std::to_string(exponent < 0 ? -static_cast<int64_t>(exponent) : exponent);
  if (static_cast<int>(d.size()) < minDigits) d.insert(0, minDigits - d.size(), '0');
  return d;
}

std::string GeneralText(const DecimalForm& f, int precision, int expDigits, const TFormatSettings& fs) {
  if (f.IsZero()) return "0";
  std::string out = f.Negative ? "-" : "";
  if (f.Exponent > precision || f.Exponent < -3) {
    out += f.Digits[0];
    if (f.Digits.size() > 1) {
      out += fs.DecimalSeparator;
      out.append(f.Digits, 1);
    }
    int e = f.Exponent - 1;
    out += 'E';
    if (e < 0) out += '-';
    out += ExponentDigits(e, std::clamp(expDigits, 0, 4));
    return out;
  }
  out += IntegerText(f, 0);
  int decimals = static_cast<int>(f.Digits.size()) - f.Exponent;
  if (decimals > 0) {
    out += fs.DecimalSeparator;
    for (int p = -1; p >= -decimals; --p) out += f.DigitAt(p);
  }
  return out;
}

// "d.ddddE+dd" with `precision` significant digits (trailing zeros kept).
std::string ExponentText(const DecimalForm& f, int precision, int expDigits, const TFormatSettings& fs) {
  std::string out = f.Negative ? "-" : "";
  std::string digits = f.Digits;
  if (digits.empty()) digits = "0";
  digits.resize(std::max<size_t>(precision, 1), '0');
  out += digits[0];
  if (digits.size() > 1) {
    out += fs.DecimalSeparator;
    out.append(digits, 1);
  }
  int e = f.IsZero() ? 0 : f.Exponent - 1;
  out += 'E';
  out += e < 0 ? '-' : '+';
  out += ExponentDigits(e, std::clamp(expDigits, 0, 4));
  return out;
}

std::string FixedText(const DecimalForm& f, int decimals, char thousand, const TFormatSettings& fs) {
  std::string out = IntegerText(f, thousand);
  if (decimals > 0) {
    out += fs.DecimalSeparator;
    for (int p = -1; p >= -decimals; --p) out += f.DigitAt(p);
  }
  return out;
}

// Places an unsigned amount with the currency string.
std::string CurrencyText(const std::string& amount, bool negative, const TFormatSettings& fs) {
  static const char* const kPositive[4] = {"$1", "1$", "$ 1", "1 $"};
  static const char* const kNegative[16] = {"($1)", "-$1",  "$-1",  "$1-",  "(1$)",  "-1$",
                                            "1-$",  "1$-",  "-1 $", "-$ 1", "1 $-", "$ 1-",
                                            "$ -1", "1- $", "($ 1)", "(1 $)"};
  const char* pattern = negative ? kNegative[fs.NegCurrFormat % 16] : kPositive[fs.CurrencyFormat % 4];
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '$') out += fs.CurrencyString;
    else if (*p == '1') out += amount;
    else out += *p;
  }
  return out;
}

// Formats an already rounded number in one of the fixed-point forms.
std::string FixedFormText(const DecimalForm& f, TFloatFormat format, int digits, const TFormatSettings& fs) {
  switch (format) {
    case ffFixed:
      return (f.Negative ? "-" : "") + FixedText(f, digits, 0, fs);
    case ffNumber:
      return (f.Negative ? "-" : "") + FixedText(f, digits, fs.ThousandSeparator, fs);
    default:
      return CurrencyText(FixedText(f, digits, fs.ThousandSeparator, fs), f.Negative, fs);
  }
}

// ---------------------------------------------------------------------------------------
// Reading number texts.

// A number text split into its parts; the digits are those of the text, unchecked for range.
struct NumberParts {
  bool Negative = false;
  std::string Digits;    // integer digits then fraction digits, leading zeros removed
  int64_t Exponent = 0;  // value = Digits x 10^Exponent
};

// Reads the float text syntax (see TryStrToFloat). The exponent is held to +-100000, beyond
// which every double and currency value has overflowed or underflowed anyway.
bool ParseNumber(std::string_view s, char decimalSeparator, NumberParts& out) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  if (i < n && (s[i] == '+' || s[i] == '-')) out.Negative = s[i++] == '-';
  size_t mantissaDigits = 0;
  int64_t fractionDigits = 0;
  bool seenSeparator = false;
  for (; i < n; ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      ++mantissaDigits;
      if (seenSeparator) ++fractionDigits;
      // Leading zeros are dropped; those after the separator still count as fraction digits.
      if (!(out.Digits.empty() && c == '0')) out.Digits += c;
    } else if (c == decimalSeparator && !seenSeparator) {
      seenSeparator = true;
    } else {
      break;
    }
  }
  if (mantissaDigits == 0) return false;
  int64_t exponent = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negExp = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negExp = s[i++] == '-';
    size_t start = i;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i)
      exponent = std::min<int64_t>(exponent * 10 + (s[i] - '0'), 100000);
    if (i == start) return false;
    if (negExp) exponent = -exponent;
  }
  while (i < n && s[i] == ' ') ++i;
  if (i != n) return false;
  out.Exponent = exponent - fractionDigits;
  return true;
}

[[noreturn]] void RaiseInvalid(const char* what, std::string_view s) {
  throw EConvertError("'" + std::string(s) + "' is not a valid " + what);
}

bool ParseInteger(std::string_view s, bool wide, int64_t& value) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = false;
  if (i < n && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == n) return false;
  const uint64_t limit = hex ? (wide ? UINT64_MAX : UINT32_MAX)
                             : (wide ? static_cast<uint64_t>(INT64_MAX) : INT32_MAX) + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    unsigned base = hex ? 16 : 10;
    if (magnitude > (limit - d) / base) return false;
    magnitude = magnitude * base + d;
  }
  // Computed in unsigned arithmetic: hexadecimal texts fill every bit and wrap.
  uint64_t bits = negative ? 0 - magnitude : magnitude;
  value = wide ? static_cast<int64_t>(bits) : static_cast<int32_t>(static_cast<uint32_t>(bits));
  return true;
}

}  // namespace

// -----------------------------------------------------------------------------------------
// Integers.

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string IntToHex(uint64_t value, int digits) {
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
  std::string out(buf, r.ptr);
  for (char& c : out) c = static_cast<char>(c >= 'a' ? c - 32 : c);
  if (static_cast<int>(out.size()) < digits) out.insert(0, digits - out.size(), '0');
  return out;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
  int64_t v;
  if (!ParseInteger(s, false, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) RaiseInvalid("integer value", s);
  return v;
}

int32_t StrToIntDef(std::string_view s, int32_t defaultValue) {
  int32_t v;
  return TryStrToInt(s, v) ? v : defaultValue;
}

bool TryStrToInt64(std::string_view s, int64_t& value) { return ParseInteger(s, true, value); }

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) RaiseInvalid("integer value", s);
  return v;
}

// -----------------------------------------------------------------------------------------
// Floats.

std::string FloatToStr(double value) { return FloatToStr(value, FormatSettings()); }

std::string FloatToStr(double value, const TFormatSettings& fs) {
  return FloatToStrF(value, ffGeneral, 15, 0, fs);
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(value, format, precision, digits, FormatSettings());
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& fs) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  precision = std::clamp(precision, 1, 18);
  switch (format) {
    case ffGeneral:
      return GeneralText(RoundFloat(value, [&](int) { return precision; }), precision, digits, fs);
    case ffExponent:
      return ExponentText(RoundFloat(value, [&](int) { return precision; }), precision, digits, fs);
    default: {
      digits = std::clamp(digits, 0, 18);
      DecimalForm f = RoundFloat(value, [&](int e) { return std::min(e + digits, precision); });
      if (f.Exponent > precision)
        return ExponentText(RoundFloat(value, [&](int) { return precision; }), precision, 0, fs);
      return FixedFormText(f, format, digits, fs);
    }
  }
}

// -----------------------------------------------------------------------------------------
// Format strings.

namespace {

// What a format section asks for.
struct FormatSection {
  std::string_view Text;
  int DigitCount = 0;      // '0' and '#' placeholders outside the exponent
  int DecimalIndex = -1;   // placeholders before the decimal point
  int FirstZero = 32767;   // index of the first '0' placeholder
  int LastZero = 0;        // index after the last '0' placeholder
  bool Thousands = false;
  bool Scientific = false;
};

// Steps over one character of a format, a quoted text as a whole.
size_t NextFormatChar(std::string_view s, size_t i) {
  if (s[i] == '"' || s[i] == '\'') {
    char q = s[i++];
    while (i < s.size() && s[i] != q) i += mbcs::CharLength(s, i);
    return std::min(i + 1, s.size());
  }
  return i + mbcs::CharLength(s, i);
}

// The sections of a format (at most three), split at ';' outside quotes.
int SplitSections(std::string_view format, std::string_view sections[3]) {
  int count = 0;
  size_t start = 0, i = 0;
  while (i < format.size() && count < 2) {
    if (format[i] == ';') {
      sections[count++] = format.substr(start, i - start);
      start = i + 1;
      ++i;
    } else {
      i = NextFormatChar(format, i);
    }
  }
  if (count < 3) {
    std::string_view rest = format.substr(start);
    // A third ';' ends the zero section; what follows is ignored.
    size_t j = 0;
    while (j < rest.size() && rest[j] != ';') j = NextFormatChar(rest, j);
    sections[count++] = rest.substr(0, j);
  }
  return count;
}

bool IsExponentAt(std::string_view s, size_t i) {
  return (s[i] == 'E' || s[i] == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-');
}

FormatSection ScanSection(std::string_view text, char thousandSeparator) {
  FormatSection sec;
  sec.Text = text;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '#') {
      ++sec.DigitCount;
    } else if (c == '0') {
      sec.FirstZero = std::min(sec.FirstZero, sec.DigitCount);
      ++sec.DigitCount;
      sec.LastZero = sec.DigitCount;
    } else if (c == '.') {
      if (sec.DecimalIndex < 0) sec.DecimalIndex = sec.DigitCount;
    } else if (c == ',') {
      sec.Thousands = thousandSeparator != 0;
    } else if (IsExponentAt(text, i)) {
      sec.Scientific = true;
      i += 2;
      while (i < text.size() && text[i] == '0') ++i;  // exponent digits, not placeholders
      continue;
    }
    i = NextFormatChar(text, i);
  }
  if (sec.DecimalIndex < 0) sec.DecimalIndex = sec.DigitCount;
  return sec;
}

DecimalForm RoundForSection(double value, const FormatSection& sec) {
  constexpr int kPrecision = 15;  // the significant digits a double holds
  if (sec.Scientific) {
    int keep = std::clamp(sec.DigitCount, 1, kPrecision);
    return RoundFloat(value, [&](int) { return keep; });
  }
  int decimals = sec.DigitCount - sec.DecimalIndex;
  return RoundFloat(value, [&](int e) { return std::min(e + decimals, kPrecision); });
}

std::string ApplySection(const FormatSection& sec, const DecimalForm& f, bool minusFirst,
                         const TFormatSettings& fs) {
  std::string out = minusFirst ? "-" : "";
  std::string_view text = sec.Text;
  const int decimals = sec.DigitCount - sec.DecimalIndex;
  const char thousand = sec.Thousands ? fs.ThousandSeparator : 0;

  // The integer digits, most significant first, and the exponent shown.
  std::string intDigits;
  int shownExponent = 0;
  int fracBase;  // index in f.Digits of the first fraction digit
  if (sec.Scientific) {
    shownExponent = f.IsZero() ? 0 : f.Exponent - sec.DecimalIndex;
    for (int k = 0; k < sec.DecimalIndex; ++k)
      intDigits += k < static_cast<int>(f.Digits.size()) ? f.Digits[k] : '0';
    if (f.IsZero()) intDigits.clear();
    fracBase = sec.DecimalIndex;
  } else {
    for (int p = f.Exponent - 1; p >= 0; --p) intDigits += f.DigitAt(p);
    fracBase = f.Exponent;
  }
  auto fracDigit = [&](int j) {  // j-th digit after the point
    int index = fracBase + j;
    return (index >= 0 && index < static_cast<int>(f.Digits.size())) ? f.Digits[index] : '0';
  };
  int fracCount = 0;  // fraction digits written: up to the last significant one or '0'
  for (int j = 0; j < decimals; ++j)
    if (fracDigit(j) != '0') fracCount = j + 1;
  fracCount = std::max(fracCount, sec.LastZero - sec.DecimalIndex);

  const int intLen = static_cast<int>(intDigits.size());
  auto putIntDigit = [&](int p, char d) {  // p: 1 = units
    out += d;
    if (thousand != 0 && p > 1 && (p - 1) % 3 == 0) out += thousand;
  };
  auto putExcess = [&](int from) {  // integer digits at positions above `from`
    for (int p = intLen; p > from; --p) putIntDigit(p, intDigits[intLen - p]);
  };

  int k = 0;  // placeholder index
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '0' || c == '#') {
      if (k < sec.DecimalIndex) {
        int p = sec.DecimalIndex - k;
        if (k == 0) putExcess(p);
        if (p <= intLen) putIntDigit(p, intDigits[intLen - p]);
        else if (k >= sec.FirstZero) putIntDigit(p, '0');
      } else {
        int j = k - sec.DecimalIndex;
        if (k == 0) putExcess(0);
        if (j < fracCount) {
          if (j == 0) out += fs.DecimalSeparator;
          out += fracDigit(j);
        }
      }
      ++k;
      ++i;
    } else if (c == '.' || c == ',') {
      ++i;
    } else if (IsExponentAt(text, i)) {
      out += c;
      char sign = text[i + 1];
      if (shownExponent < 0) out += '-';
      else if (sign == '+') out += '+';
      i += 2;
      int zeros = 0;
      while (i < text.size() && text[i] == '0') {
        ++zeros;
        ++i;
      }
      out += ExponentDigits(shownExponent, std::min(zeros, 4));
    } else if (c == '"' || c == '\'') {
      size_t end = NextFormatChar(text, i);
      size_t stop = (end > i + 1 && text[end - 1] == c) ? end - 1 : end;
      out.append(text.substr(i + 1, stop - (i + 1)));
      i = end;
    } else {
      size_t len = mbcs::CharLength(text, i);
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

std::string FormatFloat(std::string_view format, double value) {
  return FormatFloat(format, value, FormatSettings());
}

std::string FormatFloat(std::string_view format, double value, const TFormatSettings& fs) {
  if (format.empty() || !std::isfinite(value)) return FloatToStr(value, fs);
  std::string_view sections[3];
  int count = SplitSections(format, sections);
  auto has = [&](int n) { return n < count && !sections[n].empty(); };

  int index = value > 0 ? 0 : value < 0 ? 1 : 2;
  if (!has(index)) index = 0;
  FormatSection sec = ScanSection(sections[index], fs.ThousandSeparator);
  DecimalForm f = RoundForSection(value, sec);
  if (f.IsZero() && value != 0 && has(2)) {
    index = 2;
    sec = ScanSection(sections[2], fs.ThousandSeparator);
    f = RoundForSection(0.0, sec);
  }
  if (!sec.Scientific && f.Exponent > 18) return FloatToStr(value, fs);
  bool minusFirst = f.Negative && index == 0;
  return ApplySection(sec, f, minusFirst, fs);
}

bool TryStrToFloat(std::string_view s, double& value) {
  return TryStrToFloat(s, value, FormatSettings());
}

bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs) {
  NumberParts parts;
  if (!ParseNumber(s, fs.DecimalSeparator, parts)) return false;
  if (parts.Digits.empty()) {
    value = parts.Negative ? -0.0 : 0.0;
    return true;
  }
  // A checked, normalised copy for from_chars: digits 'e' exponent.
  std::string normal = parts.Digits;
  normal += 'e';
  normal += std::to_string(parts.Exponent);
  double v = 0;
  auto r = std::from_chars(normal.data(), normal.data() + normal.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range: overflow when the first digit stands above 10^0, else underflow.
    if (static_cast<int64_t>(parts.Digits.size()) + parts.Exponent > 0) return false;
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != normal.data() + normal.size() || !std::isfinite(v)) {
    return false;
  }
  value = parts.Negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view s) { return StrToFloat(s, FormatSettings()); }

double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs)) RaiseInvalid("floating point value", s);
  return v;
}

// -----------------------------------------------------------------------------------------
// Currency.

std::string CurrToStr(Currency value) { return CurrToStr(value, FormatSettings()); }

std::string CurrToStr(Currency value, const TFormatSettings& fs) {
  return CurrToStrF(value, ffGeneral, 0, fs);
}

std::string CurrToStrF(Currency value, TFloatFormat format, int digits) {
  return CurrToStrF(value, format, digits, FormatSettings());
}

std::string CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& fs) {
  constexpr int kPrecision = 19;  // every currency digit
  switch (format) {
    case ffGeneral:
      return GeneralText(CurrencyDigits(value), kPrecision, digits, fs);
    case ffExponent:
      return ExponentText(CurrencyDigits(value), kPrecision, digits, fs);
    default: {
      digits = std::clamp(digits, 0, 18);
      DecimalForm f = RoundCurrency(value, [&](int e) { return e + digits; });
      return FixedFormText(f, format, digits, fs);
    }
  }
}

bool TryStrToCurr(std::string_view s, Currency& value) {
  return TryStrToCurr(s, value, FormatSettings());
}

bool TryStrToCurr(std::string_view s, Currency& value, const TFormatSettings& fs) {
  NumberParts parts;
  if (!ParseNumber(s, fs.DecimalSeparator, parts)) return false;
  // The value in ten-thousandths: Digits x 10^(Exponent + 4), rounded half away from zero.
  DecimalForm f;
  f.Digits = parts.Digits;
  f.Exponent = static_cast<int>(std::clamp<int64_t>(
      static_cast<int64_t>(parts.Digits.size()) + parts.Exponent + 4, -1000000, 1000000));
  int keep = f.Exponent;  // digits down to the units of ten-thousandths
  CutDigits(f, keep, true);
  if (f.Exponent > 19) return false;
  uint64_t magnitude = 0;
  for (int p = f.Exponent - 1; p >= 0; --p) {
    unsigned d = static_cast<unsigned>(f.DigitAt(p) - '0');
    if (magnitude > (UINT64_MAX - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (parts.Negative ? 1 : 0);
  if (magnitude > limit) return false;
  value.Value = static_cast<int64_t>(parts.Negative ? 0 - magnitude : magnitude);
  return true;
}

Currency StrToCurr(std::string_view s) { return StrToCurr(s, FormatSettings()); }

Currency StrToCurr(std::string_view s, const TFormatSettings& fs) {
  Currency c;
  if (!TryStrToCurr(s, c, fs)) RaiseInvalid("floating point value", s);
  return c;
}
