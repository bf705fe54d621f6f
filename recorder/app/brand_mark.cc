/*
 * Paints a 30 by 30 rounded square in the highlight colour with a centred dot, red while the
 * recording flag is set; changing the flag schedules a repaint, which then reads it.
 */
#include "recorder/app/brand_mark.h"

#include <QPainter>

namespace recorder {

BrandMark::BrandMark(QWidget* parent) : QWidget(parent) { setFixedSize(30, 30); }

void BrandMark::setRecording(bool recording) {
  recording_ = recording;
  update();
}

void BrandMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().color(QPalette::Highlight));
  painter.drawRoundedRect(rect(), 8, 8);
  painter.setBrush(recording_ ? QColor(Qt::red) : palette().color(QPalette::HighlightedText));
  painter.drawEllipse(rect().center() + QPointF(0.5, 0.5), 6, 6);
}

}  // namespace recorder
