#include "recorder/app/widgets/appearance.h"

#include <QFontDatabase>

namespace recorder {

namespace {

// Qt's point is 1/72 inch on a 96-dot-per-inch logical pixel grid.
constexpr double qtPointsPerPixel = 72.0 / 96.0;
// The secondary label keeps the label's hue at this share of its opacity.
constexpr double secondaryLabelAlpha = 0.55;

}  // namespace

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QColor labelColour(const QPalette& palette) { return palette.color(QPalette::WindowText); }

QColor secondaryLabelColour(const QPalette& palette) {
  return withAlpha(labelColour(palette), secondaryLabelAlpha);
}

QColor windowBackgroundColour(const QPalette& palette) { return palette.color(QPalette::Window); }

QColor systemRed(const QPalette& palette) {
  return isDark(palette) ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QColor systemOrange(const QPalette& palette) {
  return isDark(palette) ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
  return colour;
}

QFont systemFont(double points, QFont::Weight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSizeF(points * qtPointsPerPixel);
  font.setWeight(weight);
  return font;
}

}  // namespace recorder
