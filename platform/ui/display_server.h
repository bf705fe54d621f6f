// Whether a display server can show the panel: the stand-in for the system
// version check of the panel mode. Without DISPLAY, or when the X server it
// names does not answer, there is nowhere to show a window. Qt's offscreen
// platform (QT_QPA_PLATFORM=offscreen) needs none.
#pragma once

namespace ui {

bool displayServerUsable();

}  // namespace ui
