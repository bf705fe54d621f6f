/*
 * Drives a running panel from outside its process: finds its window on an X server, injects
 * pointer and key events through XTest, and judges the result from window attributes, properties
 * and pixels. attach() settles window_, which the later steps build on. An action measures the
 * control row afresh, turns a window spot into root coordinates, sends the events and makes a
 * round trip. That only proves the server has handled them, not that the program has reacted, so
 * the waits then poll for a visible effect until a deadline.
 */
#include "recorder/app/testdata/panel_driver.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/capture/linux/x11_picker.h"
#include "platform/x11/properties.h"

namespace recorder::testdata {

namespace {

using Clock = std::chrono::steady_clock;

// Pause between two looks at the server. A wait can overrun its timeout by about this much plus
// the time of one check.
constexpr Milliseconds pollInterval{20};
constexpr char panelTitle[] = "Vistacord";
constexpr char pickerTitle[] = "Choose what to share";

// The panel's layout: content inset 16 at the sides; the header's mark at
// (16, 4), 30 x 30.
constexpr int sideInset = 16;
constexpr Spot markCentre{16 + 15, 4 + 15};
// How far inside a control's drawn edge a click lands.
constexpr int clickInset = 10;
// Channel difference that tells a drawn pixel from the window's background
// (the fainter outlines differ by about 38).
constexpr int drawnDifference = 24;
// Channel tolerance of a preview pixel against its source's colour: the
// preview is scaled, never re-encoded.
constexpr int previewTolerance = 20;

int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xff); }

// The largest gap in a single channel, not the sum of the three: 0x2e8b57 against 0x2e8b77 differs
// only in blue, 0x77 - 0x57 = 32, which is above drawnDifference.
int difference(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16}) most = std::max(most, std::abs(channel(a, shift) - channel(b, shift)));
  return most;
}

// Green and blue must be low as well as red high, so a white or light grey pixel does not count.
bool red(std::uint32_t rgb) { return channel(rgb, 16) > 190 && channel(rgb, 8) < 110 && channel(rgb, 0) < 110; }

// The condition is tested before the deadline, so a zero timeout still gets one check, and a
// change during the last sleep is still noticed.
template <class Condition>
bool pollUntil(Milliseconds timeout, Condition condition) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pollInterval);
  }
}

struct TopLevel {
  xcb_window_t window;
  bool viewable;
  bool overrideRedirect;
};

// Lists the direct children of the root, so it relies on no window manager having wrapped the
// program's windows in frames. The server reports them from the bottom of the stack to the top,
// and that order is kept.
std::vector<TopLevel> topLevels(const x11::Connection& c) {
  std::vector<TopLevel> found;
  auto tree = x11::reply<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, xcb_query_tree(c.get(), c.root()));
  if (!tree) return found;
  const xcb_window_t* children = xcb_query_tree_children(tree->get());
  const int count = xcb_query_tree_children_length(tree->get());
  for (int i = 0; i < count; ++i) {
    auto attributes = x11::reply<xcb_get_window_attributes_reply_t>(
        c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c.get(), children[i]));
    // A window can be destroyed between the tree query and this one; it is left out and the rest
    // are still listed.
    if (!attributes) continue;
    found.push_back({children[i], (*attributes)->map_state == XCB_MAP_STATE_VIEWABLE,
                     (*attributes)->override_redirect != 0});
  }
  return found;
}

// An absent or empty property gives nullopt, which never compares equal to a value. Callers can
// therefore compare the result directly with a pid or a window.
std::optional<std::uint32_t> first32(const x11::Connection& c, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) {
  auto items = x11::readProperty32(c, window, property, type);
  if (!items || items->empty()) return std::nullopt;
  return items->front();
}

std::string title(const x11::Connection& c, xcb_window_t window) {
  auto bytes = x11::readProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  if (!bytes) return {};
  return std::string(bytes->begin(), bytes->end());
}

// Both tests are needed: the title tells the panel from other windows of the same process, and the
// pid tells it from another program's window with the same title.
std::optional<xcb_window_t> panelWindow(const x11::Connection& c, x11::AtomCache& atoms, pid_t pid) {
  for (const TopLevel& top : topLevels(c)) {
    if (!top.viewable || title(c, top.window) != panelTitle) continue;
    if (first32(c, top.window, atoms.get("_NET_WM_PID"), XCB_ATOM_CARDINAL) == static_cast<std::uint32_t>(pid)) {
      return top.window;
    }
  }
  return std::nullopt;
}

}  // namespace

// Does no range check: x must lie in [0, width) and y in [0, height). The bytes 57 8b 2e of a
// pixel become 0x2e8b57; the fourth byte is ignored.
std::uint32_t WindowPicture::rgb(int x, int y) const {
  const std::uint8_t* p = bgrx.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// atoms_ is built from the member, not from the parameter, which has been moved from by then. This
// depends on connection_ being declared before atoms_.
PanelDriver::PanelDriver(std::unique_ptr<x11::Connection> connection, pid_t pid)
    : connection_(std::move(connection)), atoms_(*connection_), pid_(pid) {}

PanelDriver::~PanelDriver() = default;

core::Expected<std::unique_ptr<PanelDriver>, Failure> PanelDriver::attach(const std::string& display, pid_t pid,
                                                                          Milliseconds timeout) {
  auto connection = x11::Connection::open(display);
  if (!connection) return core::unexpected(Failure("cannot connect to " + display));
  std::unique_ptr<PanelDriver> driver(new PanelDriver(std::move(*connection), pid));
  // Each round looks the window up again, since it may not exist yet or may be replaced. window_
  // has to be set before controlRow(), which reads it; a measurable row is the sign that the panel
  // has been painted.
  const bool found = pollUntil(timeout, [&] {
    auto window = panelWindow(*driver->connection_, driver->atoms_, pid);
    if (!window) return false;
    driver->window_ = *window;
    return driver->controlRow().has_value();
  });
  if (!found) return core::unexpected(Failure("the panel window was not shown"));
  return driver;
}

core::Expected<WindowPicture, Failure> PanelDriver::picture(xcb_window_t window) const {
  const x11::Connection& c = *connection_;
  auto geometry = x11::reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, xcb_get_geometry(c.get(), window));
  if (!geometry) return core::unexpected(Failure("the window is gone"));
  const int width = (*geometry)->width, height = (*geometry)->height;
  auto image = x11::reply<xcb_get_image_reply_t>(
      c, xcb_get_image_reply,
      xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), ~0u));
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  // The window may be unmapped or resized after its geometry was read, and then the image request
  // can fail. The length check also keeps the copy below inside the reply if the server sends
  // fewer than four bytes a pixel.
  if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image->get())) < bytes) {
    return core::unexpected(Failure("the window's picture cannot be read"));
  }
  WindowPicture picture{width, height, {}};
  const std::uint8_t* data = xcb_get_image_data(image->get());
  picture.bgrx.assign(data, data + bytes);
  return picture;
}

core::Expected<ControlRow, Failure> PanelDriver::controlRow() const {
  auto shot = picture(window_);
  if (!shot) return core::unexpected(shot.error());
  const WindowPicture& p = *shot;
  // Leaves at least one column between the side insets, and keeps the background sample and the
  // first scanned line, height - 5, inside the picture.
  if (p.width <= 2 * sideInset || p.height <= 8) return core::unexpected(Failure("the window is too small"));
  // The bottom inset is the window's background; a window not drawn yet
  // shows the black root there.
  const std::uint32_t background = p.rgb(4, p.height - 4);
  if (background == 0) return core::unexpected(Failure("the window is not drawn"));
  auto drawn = [&](int y) {
    for (int x = sideInset; x < p.width - sideInset; ++x) {
      if (difference(p.rgb(x, y), background) > drawnDifference) return true;
    }
    return false;
  };
  int y = p.height - 5;
  while (y >= 0 && !drawn(y)) --y;
  if (y < 0) return core::unexpected(Failure("the window shows no controls"));
  // Left starts too far right and right too far left, so the first drawn pixel replaces both. One
  // surely exists, because the bottom line was found by the same test.
  ControlRow row{y, y, p.width, -1};
  while (row.top > 0 && drawn(row.top - 1)) --row.top;
  for (int line = row.top; line <= row.bottom; ++line) {
    for (int x = sideInset; x < p.width - sideInset; ++x) {
      if (difference(p.rgb(x, line), background) <= drawnDifference) continue;
      row.left = std::min(row.left, x);
      row.right = std::max(row.right, x);
    }
  }
  return row;
}

std::optional<Spot> PanelDriver::origin(xcb_window_t window) const {
  const x11::Connection& c = *connection_;
  auto translated = x11::reply<xcb_translate_coordinates_reply_t>(
      c, xcb_translate_coordinates_reply, xcb_translate_coordinates(c.get(), window, c.root(), 0, 0));
  if (!translated) return std::nullopt;
  return Spot{(*translated)->dst_x, (*translated)->dst_y};
}

// A round trip: the server has handled everything sent before it.
void PanelDriver::sync() const {
  xcb_connection_t* c = connection_->get();
  // This request is chosen merely because it has a reply. Waiting for that reply also flushes the
  // queued events; xcb leaves the reply for the caller to free.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void PanelDriver::pointAt(xcb_window_t window, Spot spot) {
  const Spot at = origin(window).value_or(Spot{});
  // Detail 0 makes the motion absolute, in root coordinates: spot (31, 19) in a window at (100,
  // 50) moves the pointer to (131, 69).
  xcb_test_fake_input(connection_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_->root(),
                      static_cast<int16_t>(at.x + spot.x), static_cast<int16_t>(at.y + spot.y), 0);
  sync();
}

// The pointer must move first: a faked button event carries no position and lands wherever the
// pointer is.
void PanelDriver::click(xcb_window_t window, Spot spot) {
  pointAt(window, spot);
  xcb_connection_t* c = connection_->get();
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync();
}

core::Expected<void, Failure> PanelDriver::pressKey(std::uint32_t keysym) {
  const x11::Connection& c = *connection_;
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  auto mapping = x11::reply<xcb_get_keyboard_mapping_reply_t>(
      c, xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(c.get(), setup->min_keycode, count));
  if (!mapping) return core::unexpected(Failure("no keyboard mapping"));
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping->get());
  const int perCode = (*mapping)->keysyms_per_keycode;
  // The mapping is a flat table with perCode symbols for each key, starting at min_keycode. With
  // min_keycode 8 and perCode 7, index 2 reads symbols[14] and stands for keycode 10. The first
  // key that matches is used, and the server delivers it to whichever window has the focus.
  for (int code = 0; code < count; ++code) {
    // The unshifted symbol of the key: no modifier is pressed with it.
    if (symbols[code * perCode] != keysym) continue;
    const auto keycode = static_cast<std::uint8_t>(setup->min_keycode + code);
    xcb_test_fake_input(c.get(), XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c.get(), XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
    return {};
  }
  return core::unexpected(Failure("no key types keysym " + std::to_string(keysym)));
}

void PanelDriver::closeWindow() {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window_;
  message.type = atoms_.get("WM_PROTOCOLS");
  message.data.data32[0] = atoms_.get("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server sends the message to the client that created the window.
  // Nothing is closed here; the program decides how to answer.
  xcb_send_event(connection_->get(), 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  sync();
}

core::Expected<void, Failure> PanelDriver::pressMainButton() {
  auto row = controlRow();
  if (!row) return core::unexpected(row.error());
  // Aims from the right edge inwards, so the button's width need not be known: a row of 345 to 380
  // ending at x 303 is clicked at (293, 362).
  click(window_, {row->right - clickInset, (row->top + row->bottom) / 2});
  return {};
}

// Expects the camera to be off, as the click is a toggle. The row is measured before the click to
// have a position to compare with; a failed measurement while polling just means another try.
core::Expected<void, Failure> PanelDriver::switchCameraOn(Milliseconds timeout) {
  auto before = controlRow();
  if (!before) return core::unexpected(before.error());
  click(window_, {before->left + clickInset, (before->top + before->bottom) / 2});
  // The camera shape row joins the settings card and pushes the controls down.
  if (!pollUntil(timeout, [&] {
        auto now = controlRow();
        return now && now->top > before->top;
      })) {
    return core::unexpected(Failure("the camera shape row did not appear"));
  }
  return {};
}

core::Expected<xcb_window_t, Failure> PanelDriver::waitForPopup(Milliseconds timeout) {
  std::optional<xcb_window_t> popup;
  // The poll's result can be dropped, since popup is set exactly when it succeeds. If several
  // windows qualify, the last in stacking order, the topmost, wins.
  pollUntil(timeout, [&] {
    for (const TopLevel& top : topLevels(*connection_)) {
      if (!top.viewable || !top.overrideRedirect || top.window == window_) continue;
      if (first32(*connection_, top.window, atoms_.get("_NET_WM_PID"), XCB_ATOM_CARDINAL) ==
          static_cast<std::uint32_t>(pid_)) {
        popup = top.window;
      }
    }
    return popup.has_value();
  });
  if (!popup) return core::unexpected(Failure("the source menu did not open"));
  return *popup;
}

core::Expected<void, Failure> PanelDriver::chooseFromMenu(int downs, Milliseconds timeout) {
  if (auto pressed = pressMainButton(); !pressed) return pressed;
  auto menu = waitForPopup(timeout);
  if (!menu) return core::unexpected(menu.error());
  for (int i = 0; i < downs; ++i) {
    if (auto pressed = pressKey(keysym::down); !pressed) return pressed;
  }
  if (auto pressed = pressKey(keysym::returnKey); !pressed) return pressed;
  // The menu's closing shows that Return was taken, not which item was chosen. A destroyed menu
  // counts as closed too.
  if (!pollUntil(timeout, [&] { return !mapped(*menu); })) return core::unexpected(Failure("the menu stayed open"));
  return {};
}

core::Expected<xcb_window_t, Failure> PanelDriver::openPicker(Milliseconds timeout) {
  if (auto pressed = pressMainButton(); !pressed) return core::unexpected(pressed.error());
  auto menu = waitForPopup(timeout);
  if (!menu) return core::unexpected(menu.error());
  // The menu's last item is "Choose with macOS…".
  if (auto pressed = pressKey(keysym::end); !pressed) return core::unexpected(pressed.error());
  if (auto pressed = pressKey(keysym::returnKey); !pressed) return core::unexpected(pressed.error());
  std::optional<xcb_window_t> picker;
  pollUntil(timeout, [&] {
    for (const TopLevel& top : topLevels(*connection_)) {
      // The picker is known by its title alone, without a pid check, so another viewable window
      // with that title would be taken for it.
      if (top.viewable && title(*connection_, top.window) == pickerTitle) picker = top.window;
    }
    return picker.has_value();
  });
  if (!picker) return core::unexpected(Failure("the picker did not open"));
  return *picker;
}

core::Expected<void, Failure> PanelDriver::chooseInPicker(int row, Milliseconds timeout) {
  auto picker = openPicker(timeout);
  if (!picker) return core::unexpected(picker.error());
  using Picker = capture::linux_capture::X11ContentSharingPicker;
  // Rows count from 0 and the click lands at mid-height: row 2 is hit two and a half row heights
  // below rowTop. The row is not checked against the number of rows.
  click(*picker, {250, Picker::rowTop + row * Picker::rowHeight + Picker::rowHeight / 2});
  if (!pollUntil(timeout, [&] { return !mapped(*picker); })) {
    return core::unexpected(Failure("the picker stayed open"));
  }
  return {};
}

core::Expected<void, Failure> PanelDriver::waitForPreview(std::uint32_t rgb, int pixels, Milliseconds timeout) {
  const bool shown = pollUntil(timeout, [&] {
    auto shot = picture(window_);
    if (!shot) return false;
    int matching = 0;
    for (int y = 0; y < shot->height; ++y) {
      // Each match adds 1. The whole window is counted, not just the framing view, so the wanted
      // number must exceed what the panel itself draws in a similar colour.
      for (int x = 0; x < shot->width; ++x) matching += difference(shot->rgb(x, y), rgb) <= previewTolerance;
    }
    return matching >= pixels;
  });
  if (!shown) return core::unexpected(Failure("the framing view does not show the source"));
  return {};
}

// Looks at the 3 x 3 pixels around (31, 19), where one red pixel is enough. A picture that is
// unreadable or too small gives false, the same answer as not recording.
bool PanelDriver::recording() const {
  auto shot = picture(window_);
  if (!shot || shot->width <= markCentre.x + 1 || shot->height <= markCentre.y + 1) return false;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (red(shot->rgb(markCentre.x + dx, markCentre.y + dy))) return true;
    }
  }
  return false;
}

core::Expected<void, Failure> PanelDriver::waitForRecording(Milliseconds timeout) {
  if (!pollUntil(timeout, [&] { return recording(); })) return core::unexpected(Failure("no recording started"));
  return {};
}

core::Expected<xcb_window_t, Failure> PanelDriver::waitForAlert(Milliseconds timeout) {
  std::optional<xcb_window_t> alert;
  pollUntil(timeout, [&] {
    for (const TopLevel& top : topLevels(*connection_)) {
      // The hint names the window an alert belongs to, so matching it with window_ ties the alert
      // to this panel without a pid.
      if (top.viewable && first32(*connection_, top.window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW) == window_) {
        alert = top.window;
      }
    }
    return alert.has_value();
  });
  if (!alert) return core::unexpected(Failure("no alert over the panel"));
  return *alert;
}

// A destroyed window yields no attributes and so counts as unmapped, which lets the waits for
// closing accept either outcome.
bool PanelDriver::mapped(xcb_window_t window) const {
  auto attributes = x11::reply<xcb_get_window_attributes_reply_t>(
      *connection_, xcb_get_window_attributes_reply, xcb_get_window_attributes(connection_->get(), window));
  return attributes && (*attributes)->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace recorder::testdata
