#include "recorder/app/panel_window.h"

#include <QCloseEvent>

#include "platform/ui/window_level.h"

namespace recorder {

// A tool window is a utility window on X11, transient for the program's
// group: window managers that honour the type keep it off the taskbar, and
// the level's stays-on-top hint still applies to it.
PanelWindow::PanelWindow() : QWidget(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setAttribute(Qt::WA_QuitOnClose, false);
}

void PanelWindow::setLevel(int level) {
  level_ = level;
  ui::setWindowLevel(*this, level);
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  if (shouldClose && shouldClose()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void PanelWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (resized) resized();
}

void PanelWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && becameKey) becameKey();
}

}  // namespace recorder
