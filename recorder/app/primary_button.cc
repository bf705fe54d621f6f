/*
 * Sets up a flat default button at least 36 pixels tall.
 */
#include "recorder/app/primary_button.h"

namespace recorder {

PrimaryButton::PrimaryButton(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  setDefault(true);
  setMinimumHeight(36);
}

}  // namespace recorder
