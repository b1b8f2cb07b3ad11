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
