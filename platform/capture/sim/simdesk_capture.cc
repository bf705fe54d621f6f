/*
 * Lets a desk daemon, reached through a socket, control the simulated capture platform and picker.
 * Before content is listed, a stream made or access preflighted, refresh() fetches the daemon's
 * state as JSON and loads it into the local simulator, which then does the work. The picker
 * likewise turns the daemon's reply into a scripted answer and presents it locally. Without a
 * reply, listing fails and access reads as refused.
 */
#include "platform/capture/sim/simdesk_capture.h"

#include "platform/desk/sim/daemon.h"

namespace capture::sim {

using core::Json;

namespace {

// A missing or null key reads as the default.
template <class T>
T field(const Json& json, const char* key, T fallback) {
  if (!json.is_object() || !json.contains(key) || json[key].is_null()) return fallback;
  // Only absence is forgiven: a value of another type is not replaced by the fallback.
  return json[key].get<T>();
}

std::optional<StreamError> errorField(const Json& json, const char* key) {
  if (!json.is_object() || !json.contains(key) || json[key].is_null()) return std::nullopt;
  return StreamError{json[key].get<int>()};
}

}  // namespace

ShareableContent contentFromJson(const Json& json) {
  ShareableContent content;
  for (const Json& d : field(json, "displays", Json::array())) {
    Display display;
    // The type is spelled out because a plain 0 would make T an int.
    display.displayID = field<std::uint32_t>(d, "id", 0);
    display.width = field(d, "width", 0);
    display.height = field(d, "height", 0);
    // The frame takes its size from the display: width 64 and height 36 with no position give {0,
    // 0, 64, 36}.
    display.frame = {field(d, "x", 0.0), field(d, "y", 0.0), static_cast<double>(display.width),
                     static_cast<double>(display.height)};
    display.pointPixelScale = field(d, "scale", 1.0f);
    content.displays.push_back(display);
  }
  for (const Json& w : field(json, "windows", Json::array())) {
    Window window;
    window.windowID = field<std::uint32_t>(w, "id", 0);
    window.frame = {field(w, "x", 0.0), field(w, "y", 0.0), field(w, "width", 0.0), field(w, "height", 0.0)};
    if (w.contains("title") && w["title"].is_string()) window.title = w["title"].get<std::string>();
    // A pid of 0, which a missing key also gives, means that the window has no owner.
    if (pid_t pid = field(w, "pid", 0)) {
      std::string name = field(w, "app", std::string());
      window.owningApplication = RunningApplication{pid, name, name};
    }
    window.windowLayer = field(w, "layer", 0);
    window.onScreen = field(w, "onScreen", true);
    window.pointPixelScale = field(w, "scale", 1.0f);
    content.windows.push_back(window);
  }
  for (const Json& a : field(json, "applications", Json::array())) {
    std::string name = field(a, "app", std::string());
    content.applications.push_back(RunningApplication{field(a, "pid", 0), name, name});
  }
  // Without the key, the owners of the windows are gathered, one entry per pid: pids 5, 5 and 9
  // give two applications. A key that is present, even with an empty list, turns this off.
  if (!json.is_object() || !json.contains("applications")) {
    for (const Window& window : content.windows) {
      if (!window.owningApplication) continue;
      bool known = false;
      for (const auto& app : content.applications) known = known || app.processID == window.owningApplication->processID;
      if (!known) content.applications.push_back(*window.owningApplication);
    }
  }
  return content;
}

StreamScript streamScriptFromJson(const Json& json) {
  StreamScript script;
  script.startError = errorField(json, "startError");
  script.stopError = errorField(json, "stopError");
  if (json.is_object() && json.contains("frames")) {
    // A given list replaces the default frames even when it is empty; without the key they stay.
    script.frames.clear();
    for (const Json& step : json["frames"]) {
      script.frames.push_back(FrameStep{static_cast<FrameStatus>(field(step, "status", 0)),
                                        field<std::uint32_t>(step, "rgb", 0x808080)});
    }
  }
  // True by default, so with frames in the script a stopError is reached only if the JSON also
  // sets this to false.
  script.repeatLast = field(json, "repeatLast", true);
  script.deliversSound = field(json, "sound", true);
  return script;
}

SimdeskLink::SimdeskLink(const std::string& socketPath) {
  auto control = desk::sim::Control::connect(socketPath);
  // After a failed connect control_ stays null, and call() returns nullopt without trying again.
  if (control) control_ = std::make_unique<desk::sim::Control>(std::move(*control));
}

// Defined where daemon.h is included, since unique_ptr needs the complete type to delete it.
SimdeskLink::~SimdeskLink() = default;

std::optional<Json> SimdeskLink::call(const Json& request) {
  // Held for the whole exchange, so requests from two threads cannot mix on the connection.
  std::lock_guard lock(mutex_);
  if (!control_) return std::nullopt;
  Json reply = control_->call(request);
  // A reply without "ok" counts as refused; callers cannot tell it from a missing connection.
  if (!reply.value("ok", false)) return std::nullopt;
  return reply;
}

bool SimdeskScreenCapture::refresh() {
  auto reply = link_->call({{"op", "screenCaptureState"}});
  if (!reply) {
    // The last known content is dropped rather than served stale. The stream script is not
    // touched, so makeStream() goes on with the previous one.
    sim_.setContent({});
    sim_.setContentError(StreamError{StreamError::noDisplayList});
    sim_.setAccess(false, false);
    return false;
  }
  const Json& state = (*reply)["state"];
  sim_.setContent(contentFromJson(field(state, "content", Json::object())));
  sim_.setContentError(errorField(state, "contentError"));
  sim_.setAccess(field(state, "granted", true), field(state, "grantsWhenAsked", true));
  sim_.setStreamScript(streamScriptFromJson(field(state, "stream", Json::object())));
  return true;
}

core::Task<core::Expected<ShareableContent, StreamError>> SimdeskScreenCapture::shareableContent(
    bool excludingDesktopWindows, bool onScreenWindowsOnly) {
  // The result can be ignored: on failure refresh() has set noDisplayList, which the next call
  // returns.
  refresh();
  co_return co_await sim_.shareableContent(excludingDesktopWindows, onScreenWindowsOnly);
}

core::Task<core::Expected<ShareableContent, StreamError>> SimdeskScreenCapture::currentProcessShareableContent() {
  refresh();
  co_return co_await sim_.currentProcessShareableContent();
}

std::shared_ptr<Stream> SimdeskScreenCapture::makeStream(const ContentFilter& filter,
                                                         const StreamConfiguration& configuration,
                                                         std::weak_ptr<StreamDelegate> delegate) {
  // Loads the script for this stream; streams made earlier keep theirs.
  refresh();
  return sim_.makeStream(filter, configuration, std::move(delegate));
}

bool SimdeskScreenCapture::preflightScreenCaptureAccess() {
  refresh();
  return sim_.preflightScreenCaptureAccess();
}

bool SimdeskScreenCapture::requestScreenCaptureAccess() {
  // Goes straight to the daemon, so the simulator's own flags change only at the next refresh().
  auto reply = link_->call({{"op", "requestScreenCapture"}});
  return reply && reply->value("granted", false);
}

void SimdeskPicker::present() {
  auto reply = link_->call({{"op", "pickerPresent"}});
  const Json answer = reply ? (*reply)["answer"] : Json(nullptr);
  if (!reply) {
    picker_.script(StreamError{StreamError::failedToStart});
  } else if (answer.is_string() && answer == "cancel") {
    picker_.script(PickerCancel{});
  } else if (answer.is_object() && answer.contains("fail")) {
    picker_.script(StreamError{answer["fail"].get<int>()});
  } else if (answer.is_object()) {
    // The answer carries only ids, while a filter is built from the whole window or display, so
    // the content is fetched as well.
    auto state = link_->call({{"op", "screenCaptureState"}});
    // Without a state reply the content is empty, nothing matches, and the answer becomes a
    // failure below.
    ShareableContent content = contentFromJson(state ? field((*state)["state"], "content", Json::object()) : Json());
    std::optional<ContentFilter> chosen;
    for (const Window& window : content.windows) {
      if (window.windowID == field<std::uint32_t>(answer, "window", 0)) {
        chosen = ContentFilter::desktopIndependentWindow(window);
      }
    }
    // Runs after the windows, so the display wins if the answer matches one of each.
    for (const Display& display : content.displays) {
      if (display.displayID == field<std::uint32_t>(answer, "display", 0)) {
        chosen = ContentFilter::display(display, {}, {});
      }
    }
    // An answer naming nothing the content holds is a picker that failed.
    if (chosen) {
      picker_.script(*chosen);
    } else {
      picker_.script(StreamError{StreamError::failedToStart});
    }
  }
  // A null answer has scripted nothing, so with an empty script an active picker opens here and
  // stays open.
  picker_.present();
}

}  // namespace capture::sim
