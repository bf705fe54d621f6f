#include "recorder/app/panel_window.h"

#include <QCloseEvent>

#include "platform/ui/window_level.h"

namespace recorder {

PanelWindow::PanelWindow() : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  // A utility window keeps the panel off the taskbar where the window manager
  // honours the type.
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
