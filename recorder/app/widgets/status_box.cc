#include "recorder/app/widgets/status_box.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "recorder/app/widgets/appearance.h"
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
  label_->setSizePolicy(label_->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  refresh();
}

void StatusBox::setAlert(bool alert) {
  if (alert == alert_) return;
  alert_ = alert;
  refresh();
}

void StatusBox::refresh() {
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
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), boxRadius - 0.5, boxRadius - 0.5);
  painter.fillPath(box, withAlpha(orange, 0.13));
  painter.strokePath(box, QPen(withAlpha(orange, 0.4), 1));
}

}  // namespace recorder
