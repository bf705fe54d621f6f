// The system symbols the panel names ("video", "mic.slash", "aspectratio", ...)
// as a small vector icon set of our own, so that no icon theme is assumed.
// Each symbol is a filled outline drawn for a font size and weight, like a
// glyph: its box grows with the point size, its strokes with the weight.
//
// Threading: any thread for the paths; images need a QGuiApplication.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QSizeF>
#include <QString>
#include <optional>

namespace recorder {

struct Symbol {
  // Filled with the winding rule; origin at the top left of `size`.
  QPainterPath outline;
  // In points.
  QSizeF size;
};

// The symbol `name` at `points` and `weight`; absent for a name not in the set.
std::optional<Symbol> symbol(const QString& name, double points, QFont::Weight weight);

// The symbol as a black image of its size in points, at `devicePixelRatio`
// pixels per point; a null image when the name is unknown.
QImage symbolImage(const QString& name, double points, QFont::Weight weight,
                   double devicePixelRatio = 1);

// An image of `size` points at `devicePixelRatio`: `image` drawn into the whole
// rectangle, then `colour` laid over with the source-atop operation, so the
// colour replaces the image's own wherever the image is opaque.
QImage tinted(const QImage& image, const QColor& colour, QSizeF size, double devicePixelRatio = 1);

}  // namespace recorder
