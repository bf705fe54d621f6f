// SettingsCard: the card that groups the panel's settings rows, with a
// separator line between every two visible rows. The card hides itself when
// none of its rows is visible.
//
// Ownership: a Qt child of the panel's window; owns the rows added to it and
// their separators. Threading: main thread.
#pragma once

#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace recorder {

class SettingsCard : public QWidget {
 public:
  explicit SettingsCard(QWidget* parent = nullptr);

  // A row: the symbol `symbol` (an empty image when unknown), `label`, a
  // flexible gap, then `views` in order.
  static QWidget* row(const QString& symbol, const QString& label, const std::vector<QWidget*>& views);

  // Appends `view` below the rows so far, with its separator.
  void add(QWidget* view);
  // Shows separators only between visible rows, and the card only while one
  // is visible. Run it after hiding or showing a row.
  void refresh();

  // (row, separator) in the order added.
  const std::vector<std::pair<QWidget*, QWidget*>>& rows() const { return rows_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
  std::vector<std::pair<QWidget*, QWidget*>> rows_;
};

}  // namespace recorder
