#include "platform/gui/qt/QtText.h"

#include "platform/text/Cp932.h"

QString ToQString(std::string_view cp932) {
  std::u16string wide;
  mbcs::Cp932ToUtf16Lenient(cp932, wide);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string FromQString(const QString& text, bool* complete) {
  std::string out;
  bool all = true;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text.at(i).unicode();
    const std::string ch = mbcs::Utf16ToChar(u);
    if (ch.empty()) {
      // A surrogate half, a character code page 932 does not have, or a stand-in for a byte
      // that was not one: text from outside never brings in bytes that break the code page.
      all = false;
      continue;
    }
    out += ch;
  }
  if (complete) *complete = all;
  return out;
}

namespace {

// The code page's own code point for a sign written under another one.
char16_t CodePageSign(char16_t u) {
  switch (u) {
    case 0x301C: return 0xFF5E;  // wave dash: the code page's tilde 0x8160
    case 0x2016: return 0x2225;  // double vertical line: 0x8161
    case 0x2212: return 0xFF0D;  // minus sign: 0x817C
    case 0x00A2: return 0xFFE0;  // cent sign: 0x8191
    case 0x00A3: return 0xFFE1;  // pound sign: 0x8192
    case 0x00AC: return 0xFFE2;  // not sign: 0x81CA
    case 0x2014: return 0x2015;  // em dash: the horizontal bar 0x815C
    default: return u;
  }
}

}  // namespace

std::string FromTypedQString(const QString& text) {
  QString signs = text;
  for (QChar& c : signs) c = QChar(CodePageSign(c.unicode()));
  return FromQString(signs);
}
