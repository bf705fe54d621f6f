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
  // New flags through the widget would make its native window again: a new
  // window id (which others may have been given to leave the window out), and
  // the window unmapped and mapped again. Its QWindow changes the level in
  // place; the widget only takes note, so that both keep the same flags.
  native->setFlags(flags);
  window.overrideWindowFlags(flags);
}

}  // namespace ui
