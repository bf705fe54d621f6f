// The semantic colours and the system font of the panel's widgets, read from a
// widget's palette so that a light and a dark palette both work. System red
// and orange have no palette role; they take the light or the dark tint by the
// palette's window colour.
//
// Threading: main thread (fonts need the application's font database).
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace recorder {

QColor labelColour(const QPalette& palette);
// The label colour toned down for secondary text.
QColor secondaryLabelColour(const QPalette& palette);
QColor windowBackgroundColour(const QPalette& palette);
QColor systemRed(const QPalette& palette);
QColor systemOrange(const QPalette& palette);
// `colour` at opacity `alpha` (0 to 1) times its own.
QColor withAlpha(QColor colour, double alpha);
bool isDark(const QPalette& palette);

// The system font at `points`. A point here is one device-independent pixel,
// as all the widgets' sizes are, so that a title keeps its proportion to the
// fixed 36-point button heights whatever the desktop's font resolution.
QFont systemFont(double points, QFont::Weight weight = QFont::Normal);

}  // namespace recorder
