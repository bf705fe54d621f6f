// Keeping a decorative widget (a symbol beside its label, the brand mark) out
// of what assistive technology reads. Qt has no such switch on a widget, so an
// accessibility factory answers for marked widgets with an interface whose
// state is invisible; AT-SPI then does not report it as showing and screen
// readers pass over it.
//
// Threading: main thread, before the widget's interface is first asked for
// (Qt caches it).
#pragma once

class QWidget;

namespace recorder {

void hideFromAccessibility(QWidget& widget);
bool isHiddenFromAccessibility(const QWidget& widget);

}  // namespace recorder
