// StartProblem: why a recording could not start or continue, as the user is told
// it: the message in English or Turkish, the settings pane that fixes it, and
// whether the chosen source stays selected. A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/capture/stream_error.h"
#include "recorder/model/capture_error.h"

namespace recorder {

class StartProblem {
 public:
  enum Kind : std::uint8_t {
    screenPermission,
    cameraPermission,
    microphonePermission,
    camera,
    microphone,
    source,
    room,
    unknown,
  };

  constexpr StartProblem(Kind kind) : kind_(kind) {}
  static constexpr StartProblem screenPermissionFor(bool display) {
    StartProblem p(screenPermission);
    p.display_ = display;
    return p;
  }

  // Any error the recorder or the platform raised; `display` is true when the
  // chosen source is a whole display. Never yields the camera or microphone
  // permission cases: the panel makes those itself.
  static StartProblem from(CaptureError error, bool display);
  static StartProblem from(const capture::StreamError& error, bool display);
  // A program's error vocabulary is a variant over such errors.
  template <class... Errors>
  static StartProblem from(const std::variant<Errors...>& error, bool display) {
    return std::visit([display](const auto& e) { return from(e, display); }, error);
  }
  // Any other error.
  template <class Other>
  static StartProblem from(const Other&, bool) {
    return unknown;
  }

  Kind kind() const { return kind_; }
  // Only meaningful for screenPermission: the chosen source is a whole display.
  bool display() const { return display_; }

  // The system settings URL of the privacy pane that fixes the problem.
  std::optional<std::string> settingsPane() const;
  // True when the chosen source stays selected after this problem.
  bool keepsSource() const;
  // The message with the application's name `app` inserted; Turkish when `tr`.
  std::string words(std::string_view app, bool tr) const;

  friend bool operator==(const StartProblem&, const StartProblem&) = default;

 private:
  Kind kind_;
  // Always false for every case but screenPermission, so that equality compares
  // the flag only where it exists.
  bool display_ = false;
};

}  // namespace recorder
