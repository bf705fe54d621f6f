// PillToggle: a pill-shaped on/off button for the camera or the microphone: an
// image tinted in the text colour, then the title. Toggles with and without an
// image keep their titles at the same place.
//
// Ownership: a Qt child of the panel's window. Threading: main thread.
#pragma once

#include <QFont>
#include <QImage>
#include <QPushButton>
#include <QString>

namespace recorder {

class PillToggle : public QPushButton {
 public:
  explicit PillToggle(QWidget* parent = nullptr);

  bool isOn() const { return isChecked(); }

  // Its size in points is the image's device-independent size; a null image
  // shows none.
  const QImage& image() const { return image_; }
  void setImage(QImage image);
  // Shows the named symbol of our icon set ("video", "mic.slash", ...).
  void setSymbol(const QString& name);
  const QString& symbol() const { return symbol_; }

  const QFont& face() const { return face_; }
  // Where the image is drawn in the toggle's bounds; empty without one.
  QRectF imageRect() const;
  // The title's left edge.
  double titleX() const;

  QSize sizeHint() const override;
  // The narrowest it is drawn at with its image column and title whole. A row
  // short of room may take it down to this when the owner lets it shrink; its
  // own size policy is fixed.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double titleWidth() const;

  QFont face_;
  QImage image_;
  QString symbol_;
};

}  // namespace recorder
