// BrandMark: the small mark left of the panel's heading, in its recording look
// while a recording runs.
//
// Ownership: a Qt child of the panel's window. Threading: main thread.
#pragma once

#include <QWidget>

namespace recorder {

class BrandMark : public QWidget {
 public:
  explicit BrandMark(QWidget* parent = nullptr);

  bool recording() const { return recording_; }
  void setRecording(bool recording);

  QSize sizeHint() const override { return {30, 30}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool recording_ = false;
};

}  // namespace recorder
