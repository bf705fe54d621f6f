// X11ContentSharingPicker: the picker as a top-level window of its own on the
// X server: one row per window (ordinary, on screen, titled) and per display
// the configuration allows, each with a small thumbnail and its name. A click
// on a row chooses it; Escape or closing the window cancels; a server that
// cannot be reached fails the presentation.
//
// Threading: methods may be called from any thread. An open picker has a
// thread and a connection of its own; observers are called on that thread.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/content_sharing_picker.h"

namespace capture::linux_capture {

class X11ContentSharingPicker final : public ContentSharingPicker {
 public:
  explicit X11ContentSharingPicker(std::optional<std::string> display = std::nullopt);
  ~X11ContentSharingPicker() override;

  void setDefaultConfiguration(ContentSharingPickerConfiguration configuration) override;
  void addObserver(std::weak_ptr<ContentSharingPickerObserver> observer) override;
  void removeObserver(const ContentSharingPickerObserver* observer) override;
  void setActive(bool active) override;
  bool isActive() const override;
  void present() override;

  // The picker's window while it is open and shown (for tests that click it).
  std::optional<xcb_window_t> openWindow() const;

  // Rows are this tall, from the window's top; row i starts at rowTop + i * rowHeight.
  static constexpr int rowTop = 8;
  static constexpr int rowHeight = 64;

 private:
  void run(ContentSharingPickerConfiguration configuration);  // the picker thread
  void close();

  const std::optional<std::string> display_;
  mutable std::mutex mutex_;
  ContentSharingPickerConfiguration configuration_;
  PickerObservers observers_;
  bool active_ = false;
  bool open_ = false;
  std::optional<xcb_window_t> window_;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace capture::linux_capture
