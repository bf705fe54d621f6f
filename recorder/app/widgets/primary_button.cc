/*
 * Measures and paints a button whose fill, icon and ink follow its current role. Both size hints
 * and the painting measure the title with the same `face_` and reserve the same icon slot, so they
 * must be changed together. The painting asks for the role once and keeps it, so a single drawing
 * cannot mix two looks.
 */
#include "recorder/app/widgets/primary_button.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "recorder/app/widgets/appearance.h"
#include "recorder/app/widgets/focus_ring.h"

namespace recorder {

namespace {

constexpr int buttonHeight = 36;
constexpr double cornerRadius = 10;
// Room around the title: a choose button's margins, and with the icon slot.
constexpr int chooseMargins = 36;
// The choose margins plus the icon slot, 36 + 18, so the room around the content is equal in every
// role.
constexpr int iconMargins = 54;
constexpr double iconSlot = 18;
constexpr double recordDot = 10;
constexpr double stopSquare = 9;
constexpr double stopSquareRadius = 2;
// What is left around the icon and title at the narrowest.
constexpr int leastMargins = 8;

}  // namespace

PrimaryButton::PrimaryButton(QWidget* parent) : QPushButton(parent), face_(systemFont(13.5, QFont::DemiBold)) {
  setFont(face_);
  setFlat(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PrimaryButton::sizeHint() const {
  const double title = QFontMetricsF(face_).horizontalAdvance(text());
  const int margins = currentRole() == Role::choose ? chooseMargins : iconMargins;
  return {static_cast<int>(std::ceil(title)) + margins, buttonHeight};
}

// Rounds up title and slot together: a title of 60.2 with an icon gives 79 + 8 = 87, and without
// one 61 + 8 = 69.
QSize PrimaryButton::minimumSizeHint() const {
  const double title = QFontMetricsF(face_).horizontalAdvance(text());
  const double slot = currentRole() == Role::choose ? 0 : iconSlot;
  return {static_cast<int>(std::ceil(title + slot)) + leastMargins, buttonHeight};
}

void PrimaryButton::paintEvent(QPaintEvent*) {
  const Role now = currentRole();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Disabled takes precedence over pressed, and the opacity covers everything drawn below, the
  // focus ring included.
  painter.setOpacity(!isEnabled() ? 0.4 : isDown() ? 0.8 : 1);
  const QRectF bounds = rect();

  QPainterPath background;
  background.addRoundedRect(bounds, cornerRadius, cornerRadius);
  painter.fillPath(background, now == Role::stop ? systemRed(palette()) : labelColour(palette()));

  // Window colour on a label-coloured fill keeps the contrast in light and dark palettes alike;
  // the red fill takes white in both.
  const QColor ink = now == Role::stop ? QColor(Qt::white) : windowBackgroundColour(palette());
  const QFontMetricsF metrics(face_);
  const double titleWidth = metrics.horizontalAdvance(text());
  const double slot = now == Role::choose ? 0 : iconSlot;
  // Centres slot and title as one group, on a whole pixel: width 115 and title 60.2 give 18.4, so
  // the icon starts at 18 and the title at 36.
  const double x = std::round((bounds.width() - titleWidth - slot) / 2);
  painter.setPen(Qt::NoPen);
  if (now == Role::record) {
    painter.setBrush(systemRed(palette()));
    painter.drawEllipse(QRectF(x, bounds.center().y() - recordDot / 2, recordDot, recordDot));
  } else if (now == Role::stop) {
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(x, bounds.center().y() - stopSquare / 2, stopSquare, stopSquare),
                            stopSquareRadius, stopSquareRadius);
  }

  painter.setFont(face_);
  painter.setPen(ink);
  const double y = std::round((bounds.height() - metrics.height()) / 2);
  painter.drawText(QRectF(x + slot, y, std::ceil(titleWidth), metrics.height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());

  if (hasFocus()) drawFocusRing(painter, *this);
}

}  // namespace recorder
