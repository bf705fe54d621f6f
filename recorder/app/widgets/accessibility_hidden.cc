#include "recorder/app/widgets/accessibility_hidden.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace recorder {

namespace {

constexpr const char* hiddenProperty = "recorder.accessibilityHidden";

class HiddenWidget : public QAccessibleWidget {
 public:
  explicit HiddenWidget(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    return state;
  }
};

// Asked first for every class of the widget's chain (factories installed
// later are asked before Qt's own), so one key suffices: the most derived.
QAccessibleInterface* hiddenFactory(const QString& key, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget || key != QLatin1String(object->metaObject()->className())) return nullptr;
  if (!isHiddenFromAccessibility(*widget)) return nullptr;
  return new HiddenWidget(widget);
}

}  // namespace

void hideFromAccessibility(QWidget& widget) {
  static const bool installed = [] {
    QAccessible::installFactory(hiddenFactory);
    return true;
  }();
  (void)installed;
  widget.setProperty(hiddenProperty, true);
}

bool isHiddenFromAccessibility(const QWidget& widget) { return widget.property(hiddenProperty).toBool(); }

}  // namespace recorder
