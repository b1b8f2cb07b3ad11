/*
 * Parses a mask into slots, one for each byte of the edit text, and answers all questions about
 * that text by slot index. Apply lays a value out over the slots and Extract reads it back, while
 * typing goes through Accepts and Convert, with NextInput and PrevInput to step over literals.
 * Double-byte characters take two slots, so the walks over text go by character, not by byte.
 */
#include "platform/gui/MaskUtils.h"

#include "platform/classlib/FormatSettings.h"
#include "platform/text/Cp932.h"

namespace {

bool IsInputClass(char c) {
  switch (c) {
    case 'L':
    case 'l':
    case 'A':
    case 'a':
    case 'C':
    case 'c':
    case '0':
    case '9':
    case '#': return true;
    default: return false;
  }
}

// ASCII only, whatever the locale; bytes from 0x80 up are no letters.
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The positions of the unescaped field separators of a mask text.
std::vector<size_t> Separators(std::string_view mask) {
  std::vector<size_t> seps;
  // Walks whole characters because a trail byte of code page 932 can be 0x5C, the backslash. An
  // escaped character is skipped together with its backslash.
  for (size_t i = 0; i < mask.size(); i = mbcs::NextCharPos(mask, i)) {
    if (mask[i] == '\\') {
      i = mbcs::NextCharPos(mask, i);
      if (i >= mask.size()) break;
      continue;
    }
    if (mask[i] == kMaskFieldSeparator) seps.push_back(i);
  }
  return seps;
}

}  // namespace

TEditMask::TEditMask(std::string_view text) {
  std::string_view mask = text;
  const std::vector<size_t> seps = Separators(text);
  if (seps.size() >= 2) {
    // Only the last two separators divide the fields; earlier ones stay in the mask. For 00/00
    // with separators at 5 and 7, the mask is the first 5 bytes, byte 6 decides on saving literals
    // and byte 8 is the blank.
    const size_t a = seps[seps.size() - 2];
    const size_t b = seps.back();
    mask = text.substr(0, a);
    saveLiterals_ = !(b > a + 1 && text[a + 1] == kMaskNoSave);
    if (b + 1 < text.size()) blank_ = text[b + 1];
  } else if (seps.size() == 1) {
    mask = text.substr(0, seps[0]);
    saveLiterals_ = !(seps[0] + 1 < text.size() && text[seps[0] + 1] == kMaskNoSave);
  }
  const TFormatSettings& fs = FormatSettings();
  // The case in force is copied into each input slot that follows, until another case mark changes
  // it.
  TMaskCase kase = mcaNone;
  auto literal = [this](std::string_view ch) {
    for (char c : ch) {
      TMaskSlot s;
      s.Literal = true;
      s.Char = c;
      slots_.push_back(s);
    }
  };
  for (size_t i = 0; i < mask.size();) {
    const size_t next = mbcs::NextCharPos(mask, i);
    const char c = mask[i];
    // Gives two literal slots, one for each byte, which keeps slot indexes equal to byte offsets.
    if (next - i == 2) {
      literal(mask.substr(i, 2));
    } else if (c == '\\') {
      // A backslash that ends the mask adds no slot.
      if (next < mask.size()) {
        const size_t after = mbcs::NextCharPos(mask, next);
        literal(mask.substr(next, after - next));
        i = after;
        continue;
      }
    } else if (c == '>') {
      // The pair in either order ends case conversion, so both characters are consumed: in ">L<>L"
      // the first letter is converted to upper case and the second is left as typed.
      if (next < mask.size() && mask[next] == '<') {
        kase = mcaNone;
        i = next + 1;
        continue;
      }
      kase = mcaUpper;
    } else if (c == '<') {
      if (next < mask.size() && mask[next] == '>') {
        kase = mcaNone;
        i = next + 1;
        continue;
      }
      kase = mcaLower;
    } else if (c == '!') {
      leadingBlanks_ = true;
    } else if (c == '_') {
      literal(" ");
    } else if (c == ':') {
      // The separators are copied at construction; changing the format settings later does not
      // alter an existing mask.
      literal(std::string(1, fs.TimeSeparator));
    } else if (c == '/') {
      literal(std::string(1, fs.DateSeparator));
    } else if (IsInputClass(c)) {
      TMaskSlot s;
      s.Class = c;
      s.Case = kase;
      slots_.push_back(s);
    } else {
      literal(mask.substr(i, 1));
    }
    i = next;
  }
}

std::string TEditMask::EmptyText() const {
  std::string out;
  out.reserve(slots_.size());
  for (const TMaskSlot& s : slots_) out += s.Literal ? s.Char : blank_;
  return out;
}

bool TEditMask::Accepts(size_t pos, std::string_view ch) const {
  if (pos >= slots_.size() || slots_[pos].Literal || ch.empty()) return false;
  const TMaskSlot& s = slots_[pos];
  const auto c = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 2) {
    // A double-byte character needs two "any character" positions in a row.
    const bool any = s.Class == 'C' || s.Class == 'c';
    return any && pos + 1 < slots_.size() && !slots_[pos + 1].Literal &&
           (slots_[pos + 1].Class == 'C' || slots_[pos + 1].Class == 'c');
  }
  if (ch.size() != 1) return false;
  switch (s.Class) {
    case 'L':
    case 'l': return IsLetter(c);
    case 'A':
    case 'a': return IsLetter(c) || IsDigit(c);
    case 'C':
    // A lead byte alone is refused, so half a character cannot fill a slot.
    case 'c': return c >= 32 && !mbcs::IsLeadByte(c);
    case '0':
    case '9': return IsDigit(c);
    case '#': return IsDigit(c) || c == '+' || c == '-';
    default: return false;
  }
}

std::string TEditMask::Convert(size_t pos, std::string_view ch) const {
  std::string out(ch);
  // Double-byte characters pass unchanged.
  if (pos >= slots_.size() || out.size() != 1) return out;
  if (slots_[pos].Case == mcaUpper) mbcs::UpperAscii(out);
  if (slots_[pos].Case == mcaLower) mbcs::LowerAscii(out);
  return out;
}

std::string TEditMask::Apply(std::string_view value) const {
  std::string out = EmptyText();
  // Places the characters of one field (input positions first .. last) from value.
  auto placeField = [&](size_t first, size_t last, std::string_view field) {
    // The characters in order, each one or two bytes.
    std::vector<std::string_view> chars;
    for (size_t i = 0; i < field.size(); i = mbcs::NextCharPos(field, i)) chars.push_back(field.substr(i, mbcs::CharLength(field, i)));
    size_t bytes = 0;
    for (std::string_view ch : chars) bytes += ch.size();
    const size_t room = last - first;
    size_t pos = first;
    // Aligns the field to the right: "12" in four positions starts two further on.
    if (leadingBlanks_ && bytes < room) pos += room - bytes;
    for (std::string_view ch : chars) {
      // Characters beyond the field's end are dropped, a double-byte one as a whole.
      if (pos + ch.size() > last) break;
      if (ch == " " || !Accepts(pos, ch)) {
        // A character that does not fit its position shows as blanks (never half a character).
        pos += ch.size();
        continue;
      }
      const std::string converted = Convert(pos, ch);
      out.replace(pos, converted.size(), converted);
      pos += ch.size();
    }
  };
  if (!saveLiterals_) {
    // The value fills the input positions in order, over the literals.
    std::vector<size_t> inputs;
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i].Literal) inputs.push_back(i);
    }
    // A mask of the input slots alone places the value, and the result is spread back over the
    // real positions. For "(00) 00" the inputs are 1, 2, 5 and 6, so "1234" becomes "(12) 34".
    TEditMask flat;
    flat.blank_ = blank_;
    flat.leadingBlanks_ = leadingBlanks_;
    for (size_t i : inputs) flat.slots_.push_back(slots_[i]);
    // Ends the recursion: the inner Apply takes the other branch.
    flat.saveLiterals_ = true;
    const std::string placed = flat.Apply(value);
    for (size_t k = 0; k < inputs.size(); ++k) out[inputs[k]] = placed[k];
    return out;
  }
  size_t v = 0;
  size_t i = 0;
  while (i < slots_.size()) {
    if (slots_[i].Literal) {
      // A literal of the value that matches the mask's is taken as it.
      if (v < value.size() && value[v] == slots_[i].Char) ++v;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < slots_.size() && !slots_[end].Literal) ++end;
    // The field's text runs to the literal that ends it (or to its length).
    const char stop = end < slots_.size() ? slots_[end].Char : '\0';
    size_t fieldEnd = v;
    // A field ends early at its closing literal, so short fields stay apart: with '_' as blank,
    // "1/2" under 00/00 gives "1_/2_", or "_1/_2" with leading blanks.
    while (fieldEnd < value.size() && fieldEnd - v < end - i && !(stop != '\0' && value[fieldEnd] == stop)) {
      fieldEnd = mbcs::NextCharPos(value, fieldEnd);
    }
    // A lead byte cut off at the end of the value could carry the position past it.
    if (fieldEnd > value.size()) fieldEnd = value.size();
    placeField(i, end, value.substr(v, fieldEnd - v));
    v = fieldEnd;
    i = end;
  }
  return out;
}

std::string TEditMask::Extract(std::string_view editText) const {
  std::string out;
  for (size_t i = 0; i < slots_.size(); ++i) {
    // A text shorter than the mask reads as blank from there on.
    const char c = i < editText.size() ? editText[i] : blank_;
    if (slots_[i].Literal) {
      if (saveLiterals_) out += slots_[i].Char;
      continue;
    }
    // Blanks become spaces, so the value keeps its positions: "1_/2_" gives "1 /2 ", or "1 2 "
    // when literals are not saved.
    out += c == blank_ ? ' ' : c;
  }
  return out;
}

int TEditMask::FirstInvalid(std::string_view editText) const {
  for (size_t i = 0; i < slots_.size();) {
    const TMaskSlot& s = slots_[i];
    if (s.Literal) {
      ++i;
      continue;
    }
    // A missing position is reported even where input is optional; only a blank that is present
    // may stand there.
    if (i >= editText.size()) return static_cast<int>(i);
    const size_t len = mbcs::CharLength(editText, i);
    const std::string_view ch = editText.substr(i, len);
    // A space counts as unfilled too, as Extract writes blanks that way.
    const bool blank = ch.size() == 1 && (ch[0] == blank_ || ch[0] == ' ');
    if (blank) {
      if (s.Required()) return static_cast<int>(i);
    } else if (!Accepts(i, ch)) {
      return static_cast<int>(i);
    }
    i += blank ? 1 : len;
  }
  return -1;
}

size_t TEditMask::NextInput(size_t pos) const {
  while (pos < slots_.size() && slots_[pos].Literal) ++pos;
  // The mask's length means that no input position is left; callers compare with Length().
  return pos < slots_.size() ? pos : slots_.size();
}

size_t TEditMask::PrevInput(size_t pos) const {
  if (pos > slots_.size()) pos = slots_.size();
  // Looks strictly before pos, and npos tells that only literals are there.
  while (pos > 0) {
    --pos;
    if (!slots_[pos].Literal) return pos;
  }
  return std::string::npos;
}

std::string FormatMaskText(std::string_view mask, std::string_view value) {
  const TEditMask m(mask);
  if (m.Empty()) return std::string(value);
  std::string out = m.Apply(value);
  for (size_t i = 0; i < out.size(); ++i) {
    // Literals are left out of the exchange, as a literal may be the same character as the blank.
    if (!m.IsLiteral(i) && out[i] == m.Blank()) out[i] = ' ';
  }
  return out;
}
