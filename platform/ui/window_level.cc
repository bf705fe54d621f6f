#include "platform/ui/window_level.h"

#include <QWidget>

namespace ui {

void setWindowLevel(QWidget& window, int level) {
  const bool above = level > normalWindowLevel;
  if (window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) == above) return;
  // Changing a window's flags unmaps it; a shown window is shown again.
  const bool shown = window.isVisible();
  window.setWindowFlag(Qt::WindowStaysOnTopHint, above);
  if (shown) window.show();
}

}  // namespace ui
