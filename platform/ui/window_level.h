// Window levels as the panel knows them, mapped onto what X11 window managers
// honour: the floating level is a window that stays above ordinary ones
// (_NET_WM_STATE_ABOVE through Qt's stays-on-top hint); level 0 is an ordinary
// window. Joining every workspace and showing beside full-screen windows have
// no portable equivalent that Qt exposes, so only the level is mapped.
//
// Threading: main thread.
#pragma once

class QWidget;

namespace ui {

constexpr int normalWindowLevel = 0;
constexpr int floatingWindowLevel = 3;

void setWindowLevel(QWidget& window, int level);

}  // namespace ui
