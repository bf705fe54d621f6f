#include "platform/ui/window_level.h"

#include <QWidget>
#include <QWindow>

namespace ui {

void setWindowLevel(QWidget& window, int level) {
  const bool above = level > normalWindowLevel;
  Qt::WindowFlags flags = window.windowFlags();
  if (flags.testFlag(Qt::WindowStaysOnTopHint) == above) return;
  flags.setFlag(Qt::WindowStaysOnTopHint, above);
  QWindow* native = window.windowHandle();
  if (!native) {
    window.setWindowFlags(flags);
    return;
  }
  // A window that exists on the display keeps it: QWidget::setWindowFlags
  // would replace it with a new one under another id, and the ids that were
  // handed out (the picker leaves the panel out by its id) would go stale.
  window.overrideWindowFlags(flags);
  native->setFlags(flags);
}

}  // namespace ui
