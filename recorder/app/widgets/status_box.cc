/*
 * Puts an icon beside a label and a button, and switches between a plain look and a framed alert
 * look. One flag drives both: setAlert() stores it and refresh() applies it to the icon, the
 * label's colour and the margins, then asks for a repaint that reads it again. The label and
 * button come from the caller and become children of the box through its layout.
 */
#include "recorder/app/widgets/status_box.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "recorder/app/widgets/appearance.h"
#include "recorder/app/widgets/layer.h"
#include "recorder/app/widgets/symbol_view.h"

namespace recorder {

namespace {

constexpr double boxRadius = 10;
constexpr int spacing = 8;
constexpr int alertSideInset = 12;
constexpr int alertEndInset = 10;

}  // namespace

StatusBox::StatusBox(QLabel* label, QPushButton* button, QWidget* parent)
    : QWidget(parent),
      icon_(new SymbolView("exclamationmark.triangle.fill", 13, QFont::DemiBold, systemOrange)),
      label_(label),
      edges_(new QHBoxLayout(this)) {
  auto* texts = new QVBoxLayout;
  texts->setSpacing(spacing);
  texts->addWidget(label_);
  texts->addWidget(button, 0, Qt::AlignLeft);
  edges_->setSpacing(spacing);
  edges_->addWidget(icon_, 0, Qt::AlignTop);
  edges_->addLayout(texts, 1);
  // Its own height, neither stretched nor squeezed; a copy of its policy
  // keeps the height-for-width of a wrapping label.
  QSizePolicy policy = label_->sizePolicy();
  policy.setVerticalPolicy(QSizePolicy::Fixed);
  label_->setSizePolicy(policy);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  refresh();
}

void StatusBox::setAlert(bool alert) {
  // An unchanged state costs no new layout or repaint; the constructor sets the first look by
  // calling refresh() itself.
  if (alert == alert_) return;
  alert_ = alert;
  refresh();
}

void StatusBox::refresh() {
  // A hidden icon takes no room in the layout, so with the zero margins below the plain label
  // starts at the box's left edge.
  icon_->setVisible(alert_);
  colourLabel();
  if (alert_) {
    edges_->setContentsMargins(alertSideInset, alertEndInset, alertSideInset, alertEndInset);
  } else {
    edges_->setContentsMargins(0, 0, 0, 0);
  }
  update();
}

void StatusBox::colourLabel() {
  // Works on a copy of the label's palette so that its other colours stay. Only the label's
  // palette is set, not the box's, so this does not set off changeEvent() again.
  QPalette colours = label_->palette();
  colours.setColor(QPalette::WindowText, alert_ ? labelColour(palette()) : secondaryLabelColour(palette()));
  label_->setPalette(colours);
}

void StatusBox::changeEvent(QEvent* event) {
  // The label's colour is derived from the box's palette, so it follows a
  // switch between light and dark.
  if (event->type() == QEvent::PaletteChange) colourLabel();
  QWidget::changeEvent(event);
}

void StatusBox::paintEvent(QPaintEvent*) {
  if (!alert_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor orange = systemOrange(palette());
  const Layer layer{withAlpha(orange, 0.13), boxRadius, 1, withAlpha(orange, 0.4)};
  layer.drawBackground(painter, rect());
  layer.drawBorder(painter, rect());
}

}  // namespace recorder
