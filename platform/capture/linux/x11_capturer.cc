/*
 * Grabs frames of one window or one monitor from an X server into a caller's pixel buffer. Setup
 * connects, checks the extensions, picks the source and puts a DAMAGE object on it. From then on
 * handleEvents turns server events into shared state (dirty_, mapped_, region_), and capture reads
 * that state to decide between a new picture, idle and suspended, so events should be handled
 * before each capture. Window capture reads the window's own composite pixmap; display capture
 * reads the root window, or a picture composed from the remaining windows when an excluded
 * application is visible on that monitor. Both leave their pixels in shm_, where the cursor is
 * drawn before scaling into the frame.
 */
#include "platform/capture/linux/x11_capturer.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <cstdlib>
#include <vector>

#include "platform/capture/linux/desktop_reader.h"
#include "platform/capture/linux/frame_scaler.h"
#include "platform/x11/monitors.h"

namespace capture::linux_capture {

namespace {

using x11::reply;

StreamError error(int code) { return StreamError{code}; }

// The comparisons are strict, so rectangles that merely touch do not count: a window starting at x
// = 1920 misses a monitor covering 0 to 1919, because 1920 < 0 + 1920 is false.
bool intersects(const Region& a, const Region& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

core::Expected<std::unique_ptr<Capturer>, StreamError> Capturer::make(const std::optional<std::string>& display,
                                                                       const ContentFilter& filter,
                                                                       const StreamConfiguration& configuration) {
  auto connection = x11::Connection::open(display);
  // No server to capture from: the chosen source is not there.
  if (!connection) return core::unexpected(error(StreamError::noCaptureSource));
  // The constructor is private, so std::make_unique cannot reach it. The connection must be in
  // place before setUp runs: when setUp fails, the destructor runs on the half-built object and
  // dereferences connection_.
  std::unique_ptr<Capturer> capturer(new Capturer());
  capturer->connection_ = std::move(*connection);
  capturer->atoms_ = std::make_unique<x11::AtomCache>(*capturer->connection_);
  if (auto set = capturer->setUp(filter, configuration); !set) return core::unexpected(set.error());
  return capturer;
}

core::Expected<void, StreamError> Capturer::setUp(const ContentFilter& filter,
                                                  const StreamConfiguration& configuration) {
  const x11::Connection& c = *connection_;
  // These four are required. RandR is optional and is looked up further down for display capture;
  // without it monitor changes simply go unreported.
  for (xcb_extension_t* needed : {&xcb_shm_id, &xcb_damage_id, &xcb_composite_id, &xcb_xfixes_id}) {
    if (!c.hasExtension(needed)) return core::unexpected(error(StreamError::failedToStart));
  }
  // Extensions answer only clients that said which version they speak.
  free(xcb_damage_query_version_reply(c.get(), xcb_damage_query_version(c.get(), 1, 1), nullptr));
  free(xcb_composite_query_version_reply(c.get(), xcb_composite_query_version(c.get(), 0, 4), nullptr));
  free(xcb_xfixes_query_version_reply(c.get(), xcb_xfixes_query_version(c.get(), 4, 0), nullptr));
  // Extension event codes are assigned by the server at run time, so the code to match in
  // handleEvents is the extension's base plus the event's offset.
  damageEvent_ = xcb_get_extension_data(c.get(), &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
  showsCursor_ = configuration.showsCursor;

  xcb_drawable_t watched = c.root();
  if (filter.style() == ContentStyle::window) {
    // Only the first included window is captured; further ones are ignored.
    if (filter.includedWindows().empty()) return core::unexpected(error(StreamError::noCaptureSource));
    windowMode_ = true;
    window_ = filter.includedWindows().front().windowID;
    auto attributes = reply<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply,
                                                               xcb_get_window_attributes(c.get(), window_));
    if (!attributes) return core::unexpected(error(StreamError::noCaptureSource));
    // Map and unmap events report changes only, so the starting state has to be read here.
    mapped_ = (*attributes)->map_state == XCB_MAP_STATE_VIEWABLE;
    uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Selects the destroy, map, unmap and configure events that handleEvents relies on. The
    // request is checked, so a window that vanished since the attributes were read fails here as a
    // missing source.
    if (!c.check(xcb_change_window_attributes_checked(c.get(), window_, XCB_CW_EVENT_MASK, &events))) {
      return core::unexpected(error(StreamError::noCaptureSource));
    }
    // Automatic: the server keeps showing the window as before, and its
    // contents live in a pixmap of its own, covered or not. A compositing
    // manager that redirected it already makes this a no-op.
    xcb_composite_redirect_window(c.get(), window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    watched = window_;
  } else {
    if (filter.includedDisplays().size() != 1) return core::unexpected(error(StreamError::noCaptureSource));
    displayID_ = filter.includedDisplays().front().displayID;
    if (c.hasExtension(&xcb_randr_id)) {
      free(xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr));
      randrEvent_ = xcb_get_extension_data(c.get(), &xcb_randr_id)->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
      xcb_randr_select_input(c.get(), c.root(), XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    }
    // region_ starts out as all zeros, so this first call fills in the monitor's rectangle, and
    // setup fails if no monitor has the requested id.
    if (auto gone = checkMonitor()) return core::unexpected(*gone);
    for (const RunningApplication& application : filter.excludedApplications()) {
      excludedPids_.insert(application.processID);
    }
    for (const Window& window : filter.exceptedWindows()) exceptedWindows_.insert(window.windowID);
    // Composing the picture needs a pixmap for each top-level window, which redirection provides.
    // With nothing to exclude the root window is enough, and that cost is avoided. The flag tells
    // the destructor to undo it.
    if (!excludedPids_.empty()) {
      xcb_composite_redirect_subwindows(c.get(), c.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      redirectedSubwindows_ = true;
    }
  }
  damage_ = xcb_generate_id(c.get());
  // At this report level the server sends one event when the damage goes from empty to non-empty,
  // then stays quiet until capture subtracts the damage.
  if (!c.check(xcb_damage_create_checked(c.get(), damage_, watched, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
    // The id names nothing on the server after a failure, so it is cleared to keep the destructor
    // from destroying it.
    damage_ = XCB_NONE;
    return core::unexpected(error(windowMode_ ? StreamError::noCaptureSource : StreamError::failedToStart));
  }
  return {};
}

Capturer::~Capturer() {
  // Needs a connection even after a failed setUp. connection_ is the first member declared and so
  // the last destroyed, which keeps it open for the requests below.
  xcb_connection_t* c = connection_->get();
  shm_.reset();
  if (damage_ != XCB_NONE) xcb_damage_destroy(c, damage_);
  if (composed_ != XCB_NONE) xcb_free_pixmap(c, composed_);
  if (gc_ != XCB_NONE) xcb_free_gc(c, gc_);
  if (windowMode_) xcb_composite_unredirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  if (redirectedSubwindows_) xcb_composite_unredirect_subwindows(c, connection_->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  // A round trip, so the server has let go of everything (the shared memory
  // above all) before this returns.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The returned value is the error, and nullopt means the monitor is still there. A changed
// rectangle is stored and marks the picture dirty: a monitor moving from x = 0 to x = 1920 gets a
// fresh grab at its new place even if no damage was reported.
std::optional<StreamError> Capturer::checkMonitor() {
  auto monitors = x11::monitors(*connection_);
  if (!monitors) return error(StreamError::noCaptureSource);
  for (const x11::Monitor& monitor : *monitors) {
    if (monitor.id != displayID_) continue;
    Region now{monitor.x, monitor.y, monitor.width, monitor.height};
    if (now.x != region_.x || now.y != region_.y || now.width != region_.width || now.height != region_.height) {
      region_ = now;
      dirty_ = true;
    }
    return std::nullopt;
  }
  return error(StreamError::noCaptureSource);
}

std::optional<StreamError> Capturer::handleEvents() {
  bool monitorsChanged = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->get())) {
    // The top bit marks events sent by another client through SendEvent. Masking it makes both
    // kinds compare equal: 0x91 & 0x7f is 17, DestroyNotify.
    uint8_t type = event->response_type & 0x7f;
    // Errors of unchecked requests (a window gone between two requests) are
    // answered where they matter, by the request that needs the window.
    if (type == damageEvent_) {
      dirty_ = true;
    } else if (randrEvent_ != 0 && type == randrEvent_) {
      // X errors arrive with type 0, the same value randrEvent_ holds when RandR is not in use,
      // hence the test against 0 in this condition. The change is only noted here, so a burst of
      // events costs a single monitor query after the loop.
      monitorsChanged = true;
    } else if (type == XCB_DESTROY_NOTIFY) {
      auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
      if (windowMode_ && destroyed->window == window_) {
        // This return skips the free at the end of the loop body.
        free(event);
        return error(StreamError::noCaptureSource);
      }
    } else if (type == XCB_UNMAP_NOTIFY) {
      if (reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == window_) mapped_ = false;
    } else if (type == XCB_MAP_NOTIFY) {
      // A remapped window has new contents, so it is marked dirty as well; otherwise capture could
      // answer idle right after the suspension.
      if (reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window_) mapped_ = dirty_ = true;
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      // Covers moves as well as resizes. The new size is not taken from the event, since
      // grabWindow asks for the geometry on each grab.
      dirty_ = true;
    }
    free(event);
  }
  // Polling returns null both for an empty queue and for a dead connection; this tells them apart.
  if (connection_->broken()) return error(StreamError::noCaptureSource);
  if (monitorsChanged && !windowMode_) return checkMonitor();
  return std::nullopt;
}

// Keeps the reply in cursor_, where grabWindow and capture use it for the same frame. If the
// request fails, cursor_ is null, the frame goes out without a cursor, and the last known position
// stays for the next comparison.
bool Capturer::readCursor() {
  if (!showsCursor_) return false;
  xcb_connection_t* c = connection_->get();
  cursor_.reset(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
  if (!cursor_) return false;
  bool changed = cursor_->x != cursorX_ || cursor_->y != cursorY_ || cursor_->cursor_serial != cursorSerial_;
  cursorX_ = cursor_->x;
  cursorY_ = cursor_->y;
  cursorSerial_ = cursor_->cursor_serial;
  return changed;
}

bool Capturer::ensureRoom(int width, int height) {
  if (shm_ && shm_->fits(width, height)) return true;
  // The old segment is released before the new one is made, so two are not held at once. If making
  // it fails, shm_ stays empty and the next call tries again.
  shm_.reset();
  auto made = ShmImage::make(*connection_, width, height);
  if (!made) return false;
  shm_ = std::move(*made);
  return true;
}

// Decides whether a top-level window is left out of a display capture, and remembers the verdict
// so the owner is looked up once per window id. An excepted window stays in even when its
// application is excluded, and so does a window whose owner comes back as 0.
bool Capturer::excluded(xcb_window_t topLevel) {
  auto known = excludedTopLevels_.find(topLevel);
  if (known != excludedTopLevels_.end()) return known->second;
  bool leaveOut = false;
  if (!exceptedWindows_.count(topLevel)) {
    pid_t owner = windowOwner(*connection_, *atoms_, topLevel);
    leaveOut = owner != 0 && excludedPids_.count(owner);
  }
  excludedTopLevels_[topLevel] = leaveOut;
  return leaveOut;
}

core::Expected<Region, StreamError> Capturer::grabWindow() {
  const x11::Connection& c = *connection_;
  auto geometry = reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, xcb_get_geometry(c.get(), window_));
  if (!geometry) return core::unexpected(error(StreamError::noCaptureSource));
  // x and y stay 0 unless the cursor is to be drawn, and a width of 0 on return tells capture that
  // there is nothing to show at the moment.
  Region window{0, 0, (*geometry)->width, (*geometry)->height};
  // The reported size leaves the border out, but the window's pixmap includes it. An 800x600
  // window with a border of 2 has an 804x604 pixmap, and its contents start at (2, 2).
  int border = (*geometry)->border_width;
  if (!ensureRoom(window.width, window.height)) return core::unexpected(error(StreamError::internalError));
  xcb_pixmap_t pixmap = xcb_generate_id(c.get());
  // The pixmap is named anew for each grab because the server gives the window a new one when it
  // is resized or mapped again; an older name would keep showing the old contents.
  xcb_composite_name_window_pixmap(c.get(), window_, pixmap);
  auto grabbed = shm_->grab(pixmap, border, border, window.width, window.height);
  xcb_free_pixmap(c.get(), pixmap);
  if (!grabbed) {
    if (c.broken()) return core::unexpected(error(StreamError::noCaptureSource));
    // Unmapped between the check and the grab: it has no pixmap now.
    window.width = 0;
    return window;
  }
  // The cursor position is in root pixels, so the window's origin in the root is needed to place
  // it. Without a cursor this round trip is skipped.
  if (showsCursor_ && cursor_) {
    auto origin = reply<xcb_translate_coordinates_reply_t>(
        c, xcb_translate_coordinates_reply, xcb_translate_coordinates(c.get(), window_, c.root(), 0, 0));
    if (origin) {
      window.x = (*origin)->dst_x;
      window.y = (*origin)->dst_y;
    }
  }
  return window;
}

// True when the picture was grabbed.
core::Expected<bool, StreamError> Capturer::grabDisplay() {
  const x11::Connection& c = *connection_;
  if (!ensureRoom(region_.width, region_.height)) return core::unexpected(error(StreamError::internalError));
  std::vector<xcb_window_t> stacking;
  // With no excluded applications stacking stays empty, the loops below do nothing, and the root
  // window is grabbed directly.
  if (!excludedPids_.empty()) {
    auto tree = reply<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, xcb_query_tree(c.get(), c.root()));
    if (!tree) return core::unexpected(error(StreamError::noCaptureSource));
    // The children come bottom to top, an order kept through to the copying so that upper windows
    // paint over lower ones. The list lies inside the reply, so it is copied before the reply goes
    // out of scope.
    const xcb_window_t* list = xcb_query_tree_children(tree->get());
    stacking.assign(list, list + xcb_query_tree_children_length(tree->get()));
  }
  // Ask for every window's state at once, then read the answers.
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  std::vector<xcb_get_geometry_cookie_t> geometryCookies;
  for (xcb_window_t window : stacking) {
    attributeCookies.push_back(xcb_get_window_attributes(c.get(), window));
    geometryCookies.push_back(xcb_get_geometry(c.get(), window));
  }
  struct Shown {
    xcb_window_t window;
    Region outer;
  };
  std::vector<Shown> shown;
  bool leavesOut = false;
  for (std::size_t i = 0; i < stacking.size(); ++i) {
    // Both replies are collected before either is judged, so neither is left pending when a window
    // has vanished in the meantime.
    auto attributes = reply<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, attributeCookies[i]);
    auto geometry = reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, geometryCookies[i]);
    if (!attributes || !geometry) continue;
    if ((*attributes)->map_state != XCB_MAP_STATE_VIEWABLE || (*attributes)->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
      continue;
    }
    int border = (*geometry)->border_width;
    // The position is already that of the border's outer corner, while the size lacks the border
    // on both sides: width 800 with border 2 makes 804.
    Region outer{(*geometry)->x, (*geometry)->y, (*geometry)->width + 2 * border, (*geometry)->height + 2 * border};
    if (!intersects(outer, region_)) continue;
    // Asked only of windows that can be seen on this monitor, which spares owner lookups and
    // avoids composing when the excluded windows are elsewhere.
    if (excluded(stacking[i])) {
      leavesOut = true;
      continue;
    }
    shown.push_back({stacking[i], outer});
  }
  if (!leavesOut) {
    if (!shm_->grab(c.root(), region_.x, region_.y, region_.width, region_.height)) {
      return core::unexpected(error(StreamError::noCaptureSource));
    }
    return true;
  }
  // Compose the display from the windows' own pixmaps, bottom to top, on black.
  if (composed_ == XCB_NONE || region_.width != composedWidth_ || region_.height != composedHeight_) {
    if (composed_ != XCB_NONE) xcb_free_pixmap(c.get(), composed_);
    composed_ = xcb_generate_id(c.get());
    xcb_create_pixmap(c.get(), c.screen()->root_depth, composed_, c.root(), static_cast<uint16_t>(region_.width),
                      static_cast<uint16_t>(region_.height));
    // A graphics context depends on the root and depth, not on the one pixmap it was created with,
    // so it outlives the pixmap being replaced on a resize.
    if (gc_ == XCB_NONE) {
      gc_ = xcb_generate_id(c.get());
      uint32_t black = c.screen()->black_pixel;
      xcb_create_gc(c.get(), gc_, composed_, XCB_GC_FOREGROUND, &black);
    }
    composedWidth_ = region_.width;
    composedHeight_ = region_.height;
  }
  xcb_rectangle_t all{0, 0, static_cast<uint16_t>(region_.width), static_cast<uint16_t>(region_.height)};
  // Wipes the previous frame; without it old pixels would remain wherever no shown window covers
  // the area.
  xcb_poly_fill_rectangle(c.get(), composed_, gc_, 1, &all);
  for (const Shown& window : shown) {
    // The pixmap includes the border, so the outer size is copied from (0, 0). A window at root x
    // = 2000 on a monitor starting at 1920 lands at 80; one reaching in from the left gets a
    // negative offset and the server clips it.
    xcb_pixmap_t pixmap = xcb_generate_id(c.get());
    xcb_composite_name_window_pixmap(c.get(), window.window, pixmap);
    // A window of another depth (an ARGB window) cannot be copied this way:
    // the server refuses the copy and the window is left out of the picture.
    xcb_copy_area(c.get(), pixmap, composed_, gc_, 0, 0, static_cast<int16_t>(window.outer.x - region_.x),
                  static_cast<int16_t>(window.outer.y - region_.y), static_cast<uint16_t>(window.outer.width),
                  static_cast<uint16_t>(window.outer.height));
    xcb_free_pixmap(c.get(), pixmap);
  }
  if (!shm_->grab(composed_, 0, 0, region_.width, region_.height)) {
    return core::unexpected(error(StreamError::noCaptureSource));
  }
  return true;
}

core::Expected<Capturer::Outcome, StreamError> Capturer::capture(image::PixelBuffer& frame) {
  if (windowMode_ && !mapped_) return Outcome::suspended;
  // Read even when the source is already dirty, because the drawing below needs a current cursor.
  // A pointer movement alone is enough for a new frame.
  bool cursorChanged = readCursor();
  if (!dirty_ && !cursorChanged) return Outcome::idle;
  dirty_ = false;
  // Cleared before the grab: whatever changes during it shows in the next frame.
  xcb_damage_subtract(connection_->get(), damage_, XCB_NONE, XCB_NONE);

  Region source;
  if (windowMode_) {
    auto grabbed = grabWindow();
    if (!grabbed) return core::unexpected(grabbed.error());
    if (grabbed->width == 0) return Outcome::suspended;
    source = *grabbed;
  } else {
    auto grabbed = grabDisplay();
    if (!grabbed) return core::unexpected(grabbed.error());
    source = region_;
  }
  GrabbedPicture picture{shm_->data(), source.width, source.height, static_cast<std::size_t>(source.width) * 4};
  if (showsCursor_ && cursor_) {
    // The reported position is that of the hotspot in root pixels. With the pointer at x = 2000, a
    // hotspot offset of 4 and a source starting at 1920, the image's left edge goes to 2000 - 4 -
    // 1920 = 76.
    CursorPicture cursor{xcb_xfixes_get_cursor_image_cursor_image(cursor_.get()), cursor_->width, cursor_->height,
                         cursor_->x - cursor_->xhot - source.x, cursor_->y - cursor_->yhot - source.y};
    // Drawn into the grabbed pixels before scaling, so the cursor shrinks or grows with the
    // picture.
    drawCursor(picture, cursor);
  }
  scaleInto(picture, frame);
  return Outcome::picture;
}


}  // namespace capture::linux_capture
