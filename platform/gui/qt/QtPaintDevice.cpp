/*
 * Draws text through Qt into the pixels the raster base class fills, under a clip kept here for
 * Qt's painter.
 */
#include "platform/gui/qt/QtPaintDevice.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRegion>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/qt/QtFonts.h"
#include "platform/gui/qt/QtText.h"

void TQtPaintDevice::SetClip(const TRegion* clip) {
  TRasterDevice::SetClip(clip);
  if (clip) {
    // Copied because Text makes a new painter on each call and must clip it afresh.
    clip_ = *clip;
  } else {
    clip_.reset();
  }
}

void TQtPaintDevice::Text(TPoint origin, std::string_view cp932, const TFontDesc& font, TColorRef color, bool opaque,
                          TColorRef bkColor, const TRect& opaqueRect) {
  // Comes before the early returns, so empty text still gets its background.
  if (opaque) FillRect(opaqueRect, bkColor, pmCopy);
  const int32_t w = target_.Width(), h = target_.Height();
  if (w <= 0 || h <= 0 || cp932.empty()) return;
  if (clip_ && clip_->IsEmpty()) return;
  // A view of the bitmap's own pixels: Qt draws in place.
  QImage image(reinterpret_cast<uchar*>(target_.MutablePixels().data()), w, h, static_cast<qsizetype>(w) * 4, QImage::Format_RGB32);
  QPainter painter(&image);
  if (clip_) {
    QRegion region;
    for (const TRect& r : clip_->Rects()) region += QRect(r.Left, r.Top, r.Width(), r.Height());
    painter.setClipRegion(region);
  }
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setFont(QtFontOf(font));
  // Red is the low byte: 0x0000FF gives QColor(255, 0, 0).
  painter.setPen(QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF), static_cast<int>((color >> 16) & 0xFF)));
  painter.translate(origin.X, origin.Y);
  // Tenths of a degree, negated because Qt turns clockwise: 900 becomes -90, text running upwards.
  if (font.Orientation != 0) painter.rotate(-static_cast<double>(font.Orientation) / 10.0);
  // Qt places text by its baseline, so the ascent moves it down from the origin.
  painter.drawText(QPoint(0, QtMetricsOf(font).ascent()), ToQString(cp932));
}
