/*
 * Expands a format string by copying its literal stretches and replacing each "%" specifier with
 * one converted argument. Run finds the specifiers, Specifier parses index, width, precision and
 * type in that order, and Convert turns the argument into text that Specifier then pads. The parts
 * share one argument cursor, which star fields, indexes and conversions all move, so parsing order
 * decides which argument is used. The position of the "%" is passed along so that an error can
 * quote the specifier as far as it was read.
 */
#include "platform/classlib/Format.h"

#include <algorithm>
#include <vector>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/NumberText.h"
#include "platform/classlib/SysUtils.h"
#include "platform/text/Cp932.h"

namespace {

// The cap also keeps the digit loop in Number within int: at most 1048576 * 10 + 9 is formed
// before the check.
constexpr int kMaxField = 1 << 20;  // widths and precisions beyond this are not a format

// Owns neither the format nor the arguments, only views of them, so it must not outlive the call
// that supplied them. The argument cursor is not reset, so one object serves one Run.
class TFormatter {
 public:
  TFormatter(std::string_view format, std::initializer_list<TFormatArg> args, const TFormatSettings& fs)
      : format_(format), args_(args), fs_(fs) {}

  std::string Run() {
    std::string out;
    size_t i = 0;
    while (i < format_.size()) {
      const size_t percent = format_.find('%', i);
      if (percent == std::string_view::npos) {
        out.append(format_.substr(i));
        break;
      }
      out.append(format_.substr(i, percent - i));
      i = percent + 1;
      // "%%" is settled before any parsing and takes no argument. A lone "%" at the end goes on to
      // Specifier, which rejects it.
      if (i < format_.size() && format_[i] == '%') {
        out += '%';
        ++i;
        continue;
      }
      i = Specifier(percent, i, out);
    }
    return out;
  }

 private:
  [[noreturn]] void Invalid(size_t start, size_t end) const {
    throw EConvertError(FormatText(SFormatInvalid, {format_.substr(start, end - start)}));
  }

  const TFormatArg& NextArg(size_t start, size_t end) {
    // Catches a list that is too short as well as an index past its end, since an index is stored
    // without a check.
    if (next_ >= args_.size()) {
      throw EConvertError(FormatText(SFormatNoArgument, {format_.substr(start, end - start)}));
    }
    return args_.begin()[next_++];
  }

  // A decimal number or '*' at i; -1 when there is none.
  int Number(size_t start, size_t& i) {
    if (i < format_.size() && format_[i] == '*') {
      ++i;
      const TFormatArg& arg = NextArg(start, i);
      // Negative star values are refused, which keeps -1 free to mean that no number was given.
      if (!IsInt(arg) || arg.Int() < 0 || arg.Int() > kMaxField) Invalid(start, i);
      return static_cast<int>(arg.Int());
    }
    int value = -1;
    while (i < format_.size() && format_[i] >= '0' && format_[i] <= '9') {
      // Starting from -1 tells "0" apart from no digits at all; the first digit replaces the -1
      // with 0 before it is added.
      value = (value < 0 ? 0 : value) * 10 + (format_[i] - '0');
      if (value > kMaxField) Invalid(start, i + 1);
      ++i;
    }
    return value;
  }

  size_t Specifier(size_t start, size_t i, std::string& out) {
    bool left = false;
    // Whether leading digits are an index or a width shows only at the next character. In "%1:5d"
    // the 1 is read here, the colon makes it the index, and the 5 is read below as the width.
    int width = Number(start, i);
    if (i < format_.size() && format_[i] == ':') {
      // That number was an argument index.
      if (width < 0) Invalid(start, i + 1);
      // Later specifiers go on from here: after "%1:s" a plain "%s" takes argument 2.
      next_ = static_cast<size_t>(width);
      ++i;
      width = -1;
    }
    if (width < 0) {
      if (i < format_.size() && format_[i] == '-') {
        left = true;
        ++i;
      }
      width = Number(start, i);
    }
    int precision = -1;
    if (i < format_.size() && format_[i] == '.') {
      ++i;
      precision = Number(start, i);
      // A dot without digits means precision 0, so "%.f" equals "%.0f".
      if (precision < 0) precision = 0;
    }
    if (i >= format_.size()) Invalid(start, i);
    // Setting bit 0x20 turns an ASCII capital into its small letter, so "%D" works as "%d".
    const char type = static_cast<char>(format_[i] | 0x20);
    ++i;
    // Taken after the star fields: "%*d" with 5 and 42 uses 5 as the width and prints 42 padded to
    // five places.
    const TFormatArg& arg = NextArg(start, i);
    std::string text = Convert(type, precision, arg, start, i);
    // Width only pads and never cuts. It counts bytes, so a double-byte character takes two
    // places.
    if (width > static_cast<int>(text.size())) {
      const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
    return i;
  }

  static bool IsInt(const TFormatArg& a) {
    return a.Kind() == TFormatArg::kInt32 || a.Kind() == TFormatArg::kInt64 || a.Kind() == TFormatArg::kUInt64;
  }
  // The argument's bits as unsigned: a 32-bit integer as its 32-bit pattern.
  static uint64_t Unsigned(const TFormatArg& a) {
    // An int of -1 gives 4294967295; an int64_t of -1 gives 18446744073709551615.
    return a.Kind() == TFormatArg::kInt32 ? static_cast<uint32_t>(a.Int()) : static_cast<uint64_t>(a.Int());
  }
  static bool IsFloat(const TFormatArg& a) { return a.Kind() == TFormatArg::kDouble || a.Kind() == TFormatArg::kCurrency; }

  std::string Convert(char type, int precision, const TFormatArg& arg, size_t start, size_t end) {
    switch (type) {
      case 'd': {
        if (!IsInt(arg)) Invalid(start, end);
        // A kUInt64 value above the int64 range looks negative through Int(), so its kind is
        // checked first.
        const bool negative = arg.Kind() != TFormatArg::kUInt64 && arg.Int() < 0;
        // The magnitude in unsigned arithmetic, so that the smallest int64 has one.
        const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(arg.Int()) : static_cast<uint64_t>(arg.Int());
        std::string digits = std::to_string(magnitude);
        // Zeros go in before the sign is attached: -7 with precision 4 becomes "-0007".
        if (precision > static_cast<int>(digits.size())) digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
        return negative ? "-" + digits : digits;
      }
      case 'u': {
        if (!IsInt(arg)) Invalid(start, end);
        std::string digits = std::to_string(Unsigned(arg));
        if (precision > static_cast<int>(digits.size())) digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
        return digits;
      }
      case 'x': {
        if (!IsInt(arg)) Invalid(start, end);
        return IntToHex(Unsigned(arg), std::max(precision, 1));
      }
      case 'p': {
        if (arg.Kind() != TFormatArg::kPointer) Invalid(start, end);
        return IntToHex(reinterpret_cast<uintptr_t>(arg.Pointer()), 16);
      }
      case 's': {
        if (arg.Kind() != TFormatArg::kString) Invalid(start, end);
        const std::string_view s = arg.String();
        // Precision -1 keeps the whole text. The cut may fall below the limit: with precision 3,
        // two double-byte characters shrink to the first one, 2 bytes.
        if (precision >= 0 && static_cast<size_t>(precision) < s.size()) {
          return std::string(s.substr(0, mbcs::FitLength(s, static_cast<size_t>(precision))));
        }
        return std::string(s);
      }
      case 'e': case 'f': case 'g': case 'n': case 'm':
        return Float(type, precision, arg, start, end);
      default:
        Invalid(start, end);
    }
  }

  std::string Float(char type, int precision, const TFormatArg& arg, size_t start, size_t end) {
    if (!IsFloat(arg)) Invalid(start, end);
    // Currency in these three forms is passed on as its scaled integer, without a detour through
    // double. The scale of 10000 holds four decimals, hence the cap at 4.
    if (arg.Kind() == TFormatArg::kCurrency && (type == 'f' || type == 'n' || type == 'm')) {
      const Currency c = Currency::FromScaled(arg.Int());
      const int digits = precision >= 0 ? std::min(precision, 4) : (type == 'm' ? fs_.CurrencyDecimals : 2);
      const TFloatFormat f = type == 'f' ? ffFixed : type == 'n' ? ffNumber : ffCurrency;
      return CurrToStrF(c, f, digits, fs_);
    }
    const double v = arg.Kind() == TFormatArg::kCurrency ? Currency::FromScaled(arg.Int()).ToDouble() : arg.Double();
    switch (type) {
      // For e and g the specifier's precision is the count of significant digits, raised to at
      // least 1; for f, n and m it is the number of decimals, with 18 significant digits fixed.
      case 'e': return FloatToStrF(v, ffExponent, precision >= 0 ? std::clamp(precision, 1, 18) : 15, 3, fs_);
      case 'g': return FloatToStrF(v, ffGeneral, precision >= 0 ? std::clamp(precision, 1, 18) : 15, 0, fs_);
      case 'f': return FloatToStrF(v, ffFixed, 18, precision >= 0 ? std::min(precision, 18) : 2, fs_);
      case 'n': return FloatToStrF(v, ffNumber, 18, precision >= 0 ? std::min(precision, 18) : 2, fs_);
      default:
        // Only m arrives here, since Convert passes on no other letters than the five it lists.
        return FloatToStrF(v, ffCurrency, 18, precision >= 0 ? std::min(precision, 18) : fs_.CurrencyDecimals, fs_);
    }
  }

  std::string_view format_;
  std::initializer_list<TFormatArg> args_;
  const TFormatSettings& fs_;
  size_t next_ = 0;  // the argument the next specifier takes
};

}  // namespace

std::string Format(std::string_view format, std::initializer_list<TFormatArg> args) {
  return Format(format, args, FormatSettings());
}

std::string Format(std::string_view format, std::initializer_list<TFormatArg> args, const TFormatSettings& fs) {
  return TFormatter(format, args, fs).Run();
}
