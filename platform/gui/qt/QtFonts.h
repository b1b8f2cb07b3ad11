// Fonts on the Qt screen: the Windows Japanese face names of the forms (code page 932) stand for
// the IPA fonts ("ＭＳ ゴシック" for IPA Gothic, "ＭＳ Ｐゴシック" and "MS UI Gothic" for IPA
// PGothic, the Mincho faces for IPA Mincho or, without it, IPA Gothic), both through the
// resolution below and through Qt's own family substitutions; other names are left to the
// system's font matching. Heights follow TFontDesc: negative for the characters' height,
// positive for the cell's.
#pragma once

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>

#include <string>
#include <vector>

#include "platform/gui/PaintDevice.h"

// Registers the substitutions with Qt (once per process; call with an application object).
void InstallFontSubstitutions();
// The family a face name is drawn with ("IPAGothic" for "ＭＳ ゴシック"), or the name itself
// (UTF-16) for names that are not substituted.
QString FamilyFor(const std::string& cp932Name);
// The Qt font of a description (cached).
const QFont& QtFontOf(const TFontDesc& desc);
const QFontMetrics& QtMetricsOf(const TFontDesc& desc);
// The face names the screen offers: the substituted Windows names first, then the system's
// families that have a code page 932 form.
std::vector<std::string> QtFontNames();
