// The keyboard focus ring of the panel's own buttons: the bounds as a rounded
// rectangle with radii 10, in the palette's highlight colour.
//
// Threading: main thread, inside a paint event.
#pragma once

class QPainter;
class QWidget;

namespace recorder {

void drawFocusRing(QPainter& painter, const QWidget& widget);

}  // namespace recorder
