// SettingsCard: the card that groups the panel's settings rows, each a symbol,
// a label and its controls.
//
// Ownership: a Qt child of the panel's window; owns the rows added to it.
// Threading: main thread.
#pragma once

#include <QFrame>
#include <QString>
#include <vector>

class QVBoxLayout;

namespace recorder {

class SettingsCard : public QFrame {
 public:
  explicit SettingsCard(QWidget* parent = nullptr);

  // One row: the symbol named `symbol`, the label `label`, then `views`.
  static QWidget* row(const QString& symbol, const QString& label, std::vector<QWidget*> views);
  void add(QWidget* view);
  // Lays the card out again after rows were hidden or shown.
  void refresh();

 private:
  QVBoxLayout* rows_;
};

}  // namespace recorder
