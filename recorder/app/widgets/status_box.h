// StatusBox: the box around the panel's status line and its settings button.
// At rest it is plain secondary text; while alerting it is an orange-tinted
// card with a warning triangle before the text.
//
// Ownership: a Qt child of the panel's window; takes the label and the button
// as its children. Threading: main thread.
#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace recorder {

class SymbolView;

class StatusBox : public QWidget {
 public:
  StatusBox(QLabel* label, QPushButton* button, QWidget* parent = nullptr);

  bool alert() const { return alert_; }
  // Storing the value it already has changes nothing.
  void setAlert(bool alert);

  const SymbolView& icon() const { return *icon_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  void colourLabel();

  SymbolView* icon_;
  QLabel* label_;
  // Its contents margins are the four edges that inset the content.
  QHBoxLayout* edges_;
  bool alert_ = false;
};

}  // namespace recorder
