/*
 * Stacks settings rows vertically in a styled frame. The static row() builds a line without a
 * parent, and add() puts it in the card's layout, which gives it one.
 */
#include "recorder/app/settings_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace recorder {

SettingsCard::SettingsCard(QWidget* parent) : QFrame(parent), rows_(new QVBoxLayout(this)) {
  setFrameShape(QFrame::StyledPanel);
  rows_->setContentsMargins(0, 4, 0, 4);
  rows_->setSpacing(0);
}

QWidget* SettingsCard::row(const QString& symbol, const QString& label, std::vector<QWidget*> views) {
  auto* line = new QWidget;
  line->setProperty("symbol", symbol);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->addWidget(new QLabel(label));
  // The stretch takes the spare width, keeping the label left and the controls right.
  layout->addStretch(1);
  for (QWidget* view : views) layout->addWidget(view);
  return line;
}

void SettingsCard::add(QWidget* view) { rows_->addWidget(view); }

void SettingsCard::refresh() {
  rows_->invalidate();
  updateGeometry();
}

}  // namespace recorder
