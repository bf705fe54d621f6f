// PanelWindow: the panel's one top-level window, which hands its close
// requests, resizes and activations to its owner instead of acting on them.
//
// Ownership: owned by the CapturePanel. Threading: main thread.
#pragma once

#include <QWidget>
#include <functional>

namespace recorder {

class PanelWindow : public QWidget {
 public:
  PanelWindow();

  // Answers whether the window may close; it never closes by itself.
  std::function<bool()> shouldClose;
  std::function<void()> resized;
  std::function<void()> becameKey;

  int level() const { return level_; }
  void setLevel(int level);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int level_ = 0;
};

}  // namespace recorder
