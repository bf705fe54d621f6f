// StatusBox: the box around the panel's status line and its settings button,
// with an alert look while a start problem is shown.
//
// Ownership: a Qt child of the panel's window; takes the label and the button
// as its children. Threading: main thread.
#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace recorder {

class StatusBox : public QFrame {
 public:
  StatusBox(QLabel* label, QPushButton* button, QWidget* parent = nullptr);

  bool alert() const { return alert_; }
  void setAlert(bool alert);

 private:
  bool alert_ = false;
};

}  // namespace recorder
