/*
 * Sets up a checkable, flat push button held at its size hint.
 */
#include "recorder/app/pill_toggle.h"

namespace recorder {

PillToggle::PillToggle(QWidget* parent) : QPushButton(parent) {
  setCheckable(true);
  setFlat(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

}  // namespace recorder
