// Text at the Qt boundary: code page 932 to Qt's UTF-16 strings and back. Bytes that are not
// code page 932 show as private-use characters (never as lost text); characters without a
// code page 932 form (those stand-ins included) are left out of what comes back, and the
// caller is told.
#pragma once

#include <QtCore/QString>

#include <string>
#include <string_view>

QString ToQString(std::string_view cp932);
// The code page 932 form of the text; with complete false, characters without one were
// dropped (complete may be nullptr).
std::string FromQString(const QString& text, bool* complete = nullptr);
// The same for text a user types or pastes: a sign that code page 932 holds under another code
// point (the wave dash an input method writes for the code page's tilde, the minus sign, the
// double vertical line, the cent, pound and not signs, the em dash) becomes the code page's
// sign. Names (paths, fonts) keep the strict form: a look-alike there names something else.
std::string FromTypedQString(const QString& text);
