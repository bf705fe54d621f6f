// SymbolView: a decorative image view that shows one symbol of our icon set in
// a colour taken from the palette at every drawing, so that it follows a change
// between a light and a dark palette. It is hidden from accessibility: the
// label beside it says what it means (see accessibility_hidden.h).
//
// Ownership: a Qt child of the row or box that shows it. Threading: main thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace recorder {

class SymbolView : public QWidget {
 public:
  using Tint = QColor (*)(const QPalette&);

  // An unknown `name` shows an empty image.
  SymbolView(const QString& name, double points, QFont::Weight weight, Tint tint,
             QWidget* parent = nullptr);

  const QString& name() const { return name_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  double points_;
  QFont::Weight weight_;
  Tint tint_;
};

}  // namespace recorder
