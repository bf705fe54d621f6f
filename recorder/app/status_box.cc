/*
 * Stacks the label above the button in a styled frame and tints the frame's background while an
 * alert is on.
 */
#include "recorder/app/status_box.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace recorder {

StatusBox::StatusBox(QLabel* label, QPushButton* button, QWidget* parent) : QFrame(parent) {
  setObjectName("statusBox");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(8);
  layout->addWidget(label);
  layout->addWidget(button, 0, Qt::AlignLeft);
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
}

void StatusBox::setAlert(bool alert) {
  alert_ = alert;
  // Starting from the parent's palette drops the earlier tint, so turning the alert off brings
  // back the plain background.
  QPalette colours = parentWidget() ? parentWidget()->palette() : palette();
  if (alert) colours.setColor(QPalette::Window, QColor(255, 59, 48, 40));
  setPalette(colours);
}

}  // namespace recorder
