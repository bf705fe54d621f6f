// BrandMark: the small mark left of the panel's heading: a viewfinder on a
// black tile with a dot that turns red while a recording runs.
//
// Ownership: a Qt child of the panel's window. Threading: main thread.
#pragma once

#include <QWidget>

namespace recorder {

class BrandMark : public QWidget {
 public:
  explicit BrandMark(QWidget* parent = nullptr);

  bool recording() const { return recording_; }
  // Redraws the mark in its recording or resting look.
  void setRecording(bool recording);

  QSize sizeHint() const override { return {30, 30}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool recording_ = false;
};

}  // namespace recorder
