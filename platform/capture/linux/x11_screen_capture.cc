/*
 * Lists what an X server offers for capture and creates streams for it. Both content tasks go
 * through read(), which opens a connection, takes a snapshot of the desktop and then removes the
 * entries the caller's flags rule out. No connection is kept between calls; the object holds just
 * the display name and the audio source, which it also hands to each new stream.
 */
#include "platform/capture/linux/x11_screen_capture.h"

#include <unistd.h>

#include <algorithm>

#include "platform/capture/linux/desktop_reader.h"
#include "platform/capture/linux/x11_stream.h"

namespace capture::linux_capture {

X11ScreenCapture::X11ScreenCapture(std::optional<std::string> display, std::shared_ptr<audio::AudioSource> audio)
    : display_(std::move(display)), audio_(std::move(audio)) {}

core::Expected<ShareableContent, StreamError> X11ScreenCapture::read(bool excludingDesktopWindows,
                                                                     bool onScreenWindowsOnly, bool ownOnly) {
  auto connection = x11::Connection::open(display_);
  // Without a server there is no display to list.
  if (!connection) return core::unexpected(StreamError{StreamError::noDisplayList});
  x11::AtomCache atoms(**connection);
  auto desktop = readDesktop(**connection, atoms);
  if (!desktop) return core::unexpected(desktop.error());
  ShareableContent content = std::move(desktop->content);
  const pid_t self = getpid();
  // A window whose owner is unknown is dropped when ownOnly is set, since it cannot be shown to
  // belong to this process. Displays are left alone by all three flags.
  std::erase_if(content.windows, [&](const Window& window) {
    if (onScreenWindowsOnly && !window.onScreen) return true;
    if (excludingDesktopWindows && window.windowLayer < 0) return true;
    return ownOnly && (!window.owningApplication || window.owningApplication->processID != self);
  });
  if (ownOnly) {
    std::erase_if(content.applications, [&](const RunningApplication& app) { return app.processID != self; });
    // This process may own no window yet; it is still an application of the
    // desktop, which is what a filter that leaves it out needs.
    if (content.applications.empty()) content.applications.push_back(RunningApplication{self, {}, {}});
  }
  return content;
}

core::Task<core::Expected<ShareableContent, StreamError>> X11ScreenCapture::shareableContent(
    bool excludingDesktopWindows, bool onScreenWindowsOnly) {
  co_return read(excludingDesktopWindows, onScreenWindowsOnly, false);
}

core::Task<core::Expected<ShareableContent, StreamError>> X11ScreenCapture::currentProcessShareableContent() {
  // Both window filters are off, so this process's off-screen and negative-layer windows are
  // listed too.
  co_return read(false, false, true);
}

std::shared_ptr<Stream> X11ScreenCapture::makeStream(const ContentFilter& filter,
                                                     const StreamConfiguration& configuration,
                                                     std::weak_ptr<StreamDelegate> delegate) {
  // Constructing the stream just stores these values; the server is first contacted when the
  // stream starts.
  return std::make_shared<X11Stream>(display_, filter, configuration, std::move(delegate), audio_);
}

}  // namespace capture::linux_capture
