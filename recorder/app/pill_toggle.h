// PillToggle: an on/off button for the camera or the microphone, showing a
// title and the symbol of its state.
//
// Ownership: a Qt child of the panel's window. Threading: main thread.
#pragma once

#include <QPushButton>
#include <QString>

namespace recorder {

class PillToggle : public QPushButton {
 public:
  explicit PillToggle(QWidget* parent = nullptr);

  bool isOn() const { return isChecked(); }
  // The name of the symbol shown beside the title ("video", "mic.slash", ...).
  void setSymbol(const QString& symbol) { symbol_ = symbol; }
  const QString& symbol() const { return symbol_; }

 private:
  QString symbol_;
};

}  // namespace recorder
