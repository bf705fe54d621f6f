/*
 * Looks its symbol up by name again for each size request and each painting, and keeps no path or
 * image between them. The tint is likewise asked with the current palette while painting.
 */
#include "recorder/app/widgets/symbol_view.h"

#include <QPainter>
#include <cmath>

#include "recorder/app/widgets/accessibility_hidden.h"
#include "recorder/app/widgets/symbols.h"

namespace recorder {

SymbolView::SymbolView(const QString& name, double points, QFont::Weight weight, Tint tint,
                       QWidget* parent)
    : QWidget(parent), name_(name), points_(points), weight_(weight), tint_(tint) {
  hideFromAccessibility(*this);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolView::sizeHint() const {
  const std::optional<Symbol> found = symbol(name_, points_, weight_);
  // An unknown name yields an empty size here and an early return in paintEvent.
  if (!found) return {0, 0};
  return {static_cast<int>(std::ceil(found->size.width())),
          static_cast<int>(std::ceil(found->size.height()))};
}

void SymbolView::paintEvent(QPaintEvent*) {
  const std::optional<Symbol> found = symbol(name_, points_, weight_);
  if (!found) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Centres the outline in whatever size the layout gave: 13 points wide in a 20 wide view starts
  // at 3.5.
  painter.translate((width() - found->size.width()) / 2, (height() - found->size.height()) / 2);
  painter.fillPath(found->outline, tint_(palette()));
}

}  // namespace recorder
