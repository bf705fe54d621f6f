#include "recorder/app/widgets/pill_toggle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "recorder/app/widgets/appearance.h"
#include "recorder/app/widgets/focus_ring.h"
#include "recorder/app/widgets/symbols.h"

namespace recorder {

namespace {

constexpr int toggleHeight = 36;
constexpr int margins = 50;
constexpr double cornerRadius = 10;
// The image fits a slot of this size, centred in a column as wide as the slot;
// the title starts a fixed gap after the column's left edge.
constexpr double slotWidth = 18;
constexpr double slotHeight = 15;
constexpr double titleGap = 24;
// What is left around the image column and title at the narrowest.
constexpr int leastMargins = 8;
// The symbols are drawn at the size of the system's default symbol image and
// rendered finer than the screen, since the slot scales them.
constexpr double symbolPoints = 13;
constexpr double symbolPixelRatio = 4;

}  // namespace

PillToggle::PillToggle(QWidget* parent) : QPushButton(parent), face_(systemFont(12.5, QFont::Medium)) {
  setCheckable(true);
  setFlat(true);
  setFont(face_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillToggle::setImage(QImage image) {
  image_ = std::move(image);
  update();
}

void PillToggle::setSymbol(const QString& name) {
  symbol_ = name;
  setImage(symbolImage(name, symbolPoints, QFont::Normal, symbolPixelRatio));
}

double PillToggle::titleWidth() const { return QFontMetricsF(face_).horizontalAdvance(text()); }

QSize PillToggle::sizeHint() const {
  return {static_cast<int>(std::ceil(titleWidth())) + margins, toggleHeight};
}

QSize PillToggle::minimumSizeHint() const {
  return {static_cast<int>(std::ceil(titleGap + titleWidth())) + leastMargins, toggleHeight};
}

// Centres the gap and the title as one group. Rounding comes before the gap is added, so column
// and title both start on whole points: width 111 and a title of 60.2 give 13.4, rounded to 13,
// and the title starts at 37.
double PillToggle::titleX() const { return std::round((width() - titleWidth() - titleGap) / 2) + titleGap; }

QRectF PillToggle::imageRect() const {
  if (image_.isNull()) return {};
  const QSizeF size = image_.deviceIndependentSize();
  // The smaller ratio fits both sides and keeps the proportions: an image of 36 by 20 gives
  // min(0.5, 0.75), so it is drawn 18 by 10. The lower limit of 1 prevents a division by zero.
  const double s = std::min(slotWidth / std::max(size.width(), 1.0), slotHeight / std::max(size.height(), 1.0));
  const double x = titleX() - titleGap;
  return {x + (slotWidth - s * size.width()) / 2, std::round((height() - s * size.height()) / 2),
          s * size.width(), s * size.height()};
}

void PillToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Disabled wins over pressed.
  painter.setOpacity(!isEnabled() ? 0.45 : isDown() ? 0.75 : 1);
  const QColor label = labelColour(palette());

  QPainterPath outline;
  // Half a point inwards keeps the whole one-point stroke inside the widget, where it is not
  // clipped.
  outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
  if (isOn()) painter.fillPath(outline, withAlpha(label, 0.09));
  painter.strokePath(outline, QPen(withAlpha(label, isOn() ? 0.6 : 0.16), 1));

  const QColor ink = isOn() ? label : secondaryLabelColour(palette());
  const QRectF imageBox = imageRect();
  if (!imageBox.isEmpty()) {
    painter.drawImage(imageBox, tinted(image_, ink, imageBox.size(), devicePixelRatioF()));
  }

  const QFontMetricsF metrics(face_);
  painter.setFont(face_);
  painter.setPen(ink);
  const double y = std::round((height() - metrics.height()) / 2);
  painter.drawText(QRectF(titleX(), y, std::ceil(titleWidth()), metrics.height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());

  if (hasFocus()) drawFocusRing(painter, *this);
}

}  // namespace recorder
