/*
 * Takes a snapshot of an X desktop: its monitors, its windows from front to back and the
 * applications that own them. The reader works out the scale first, since each frame in points
 * depends on it, then lists candidate windows, queries them one by one and sorts them by the
 * stacking of their top-level windows. The server keeps running meanwhile, so a window that
 * vanishes between two queries is skipped, while a failure to read the desktop as a whole returns
 * an error.
 */
#include "platform/capture/linux/desktop_reader.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/x11/properties.h"
#include "platform/x11/resources.h"

namespace capture::linux_capture {

namespace {

// Window layers in the platform's numbering: what sits above ordinary windows
// goes above 0, the desktop below.
constexpr int desktopLayer = -2147483623;
constexpr int dockLayer = 20;
constexpr int popUpLayer = 101;

using x11::reply;

// Lists windows from bottom to top, as the X server returns them. An empty result can mean no
// children or a failed query, and only failed tells them apart; both out parameters may be null.
std::vector<xcb_window_t> children(const x11::Connection& c, xcb_window_t parent, xcb_window_t* grandparent,
                                   bool* failed) {
  auto tree = reply<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, xcb_query_tree(c.get(), parent));
  if (!tree) {
    if (failed) *failed = true;
    return {};
  }
  if (grandparent) *grandparent = (*tree)->parent;
  const xcb_window_t* list = xcb_query_tree_children(tree->get());
  return std::vector<xcb_window_t>(list, list + xcb_query_tree_children_length(tree->get()));
}

std::optional<std::string> stringProperty(const x11::Connection& c, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type) {
  auto bytes = x11::readProperty(c, window, property, type);
  // An empty property counts as missing, which lets the title fall back from _NET_WM_NAME to
  // WM_NAME.
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

int layerOf(const x11::Connection& c, x11::AtomCache& atoms, xcb_window_t window, bool overrideRedirect) {
  // Override-redirect windows bypass the window manager, so they count as pop-ups whatever type
  // they declare.
  if (overrideRedirect) return popUpLayer;
  auto types = x11::readProperty32(c, window, atoms.get("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
  if (!types || types->empty()) return 0;
  // Clients list types in order of preference, and only the first is considered. A window with no
  // type is ordinary, but one whose first type is not recognised falls through to the pop-up
  // layer.
  xcb_atom_t type = (*types)[0];
  if (type == atoms.get("_NET_WM_WINDOW_TYPE_DESKTOP")) return desktopLayer;
  if (type == atoms.get("_NET_WM_WINDOW_TYPE_DOCK")) return dockLayer;
  for (const char* ordinary : {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
                               "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR"}) {
    if (type == atoms.get(ordinary)) return 0;
  }
  return popUpLayer;  // notifications, menus, tooltips, splash screens
}

// The root child that holds `window`, and false when it is gone.
bool topLevelOf(const x11::Connection& c, xcb_window_t window, xcb_window_t& topLevel) {
  xcb_window_t current = window;
  // Climbs one parent per step. The bound ends the walk if the tree is being rearranged meanwhile,
  // and the window is then treated as gone.
  for (int depth = 0; depth < 64; ++depth) {
    xcb_window_t parent = XCB_WINDOW_NONE;
    bool failed = false;
    children(c, current, &parent, &failed);
    if (failed) return false;
    // A parent of none means that current is itself a root window, which is then its own top
    // level.
    if (parent == c.root() || parent == XCB_WINDOW_NONE) {
      topLevel = current;
      return true;
    }
    current = parent;
  }
  return false;
}

}  // namespace

// Returns 0 when no process id is found. The window's own property wins; otherwise direct children
// are tried, because a window manager's frame may lack the property while the client inside it has
// one. Deeper descendants are not searched.
pid_t windowOwner(const x11::Connection& c, x11::AtomCache& atoms, xcb_window_t window) {
  xcb_atom_t pidAtom = atoms.get("_NET_WM_PID");
  auto own = x11::readProperty32(c, window, pidAtom, XCB_ATOM_CARDINAL);
  if (own && !own->empty()) return static_cast<pid_t>((*own)[0]);
  for (xcb_window_t child : children(c, window, nullptr, nullptr)) {
    auto pid = x11::readProperty32(c, child, pidAtom, XCB_ATOM_CARDINAL);
    if (pid && !pid->empty()) return static_cast<pid_t>((*pid)[0]);
  }
  return 0;
}

core::Expected<Desktop, StreamError> readDesktop(const x11::Connection& c, x11::AtomCache& atoms) {
  Desktop desktop;
  auto database = x11::resourceDatabase(c);
  if (!database) return core::unexpected(StreamError{StreamError::noDisplayList});
  desktop.pointPixelScale = x11::pointPixelScale(*database);
  const double scale = desktop.pointPixelScale;

  auto monitors = x11::monitors(c);
  if (!monitors) return core::unexpected(StreamError{StreamError::noDisplayList});
  desktop.monitors = std::move(*monitors);
  for (const x11::Monitor& monitor : desktop.monitors) {
    Display display;
    display.displayID = monitor.id;
    // The size is rounded to whole points while the frame keeps fractions: 2560 pixels at scale
    // 1.5 give a width of 1707 but a frame width of about 1706.67.
    display.width = static_cast<int>(std::lround(monitor.width / scale));
    display.height = static_cast<int>(std::lround(monitor.height / scale));
    display.frame = {monitor.x / scale, monitor.y / scale, monitor.width / scale, monitor.height / scale};
    display.pointPixelScale = static_cast<float>(scale);
    desktop.content.displays.push_back(display);
  }

  // Holds the atom names that the rest of this function, layerOf and windowOwner look up, so a
  // name added there belongs here too.
  atoms.prefetch({"_NET_CLIENT_LIST", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE",
                  "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_NORMAL",
                  "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR"});
  bool failed = false;
  std::vector<xcb_window_t> stacking = children(c, c.root(), nullptr, &failed);  // bottom to top
  if (failed) return core::unexpected(StreamError{StreamError::noWindowList});
  auto clientList = x11::readProperty32(c, c.root(), atoms.get("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
  if (!clientList) return core::unexpected(StreamError{StreamError::noWindowList});
  // An empty client list is taken to mean that no window manager lists its windows, and the root's
  // children stand in for it.
  const bool managed = !clientList->empty();
  std::vector<xcb_window_t> candidates = managed ? std::vector<xcb_window_t>(clientList->begin(), clientList->end())
                                                 : stacking;

  struct Found {
    WindowRecord record;
    std::size_t stackIndex;
  };
  std::vector<Found> found;
  for (xcb_window_t id : candidates) {
    auto attributes = reply<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply,
                                                               xcb_get_window_attributes(c.get(), id));
    auto geometry = reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, xcb_get_geometry(c.get(), id));
    if (!attributes || !geometry) {
      // A missing reply normally means that this window has closed. If the connection itself is
      // broken, each later query would fail as well, so the whole read fails instead of returning
      // a short list.
      if (auto broken = c.broken()) return core::unexpected(StreamError{StreamError::noWindowList});
      continue;
    }
    const bool viewable = (*attributes)->map_state == XCB_MAP_STATE_VIEWABLE;
    // Root children include hidden and input-only helper windows, which have no picture to
    // capture. Managed windows stay even when unmapped, for example minimised, and are marked as
    // not on screen below.
    if (!managed && (!viewable || (*attributes)->_class == XCB_WINDOW_CLASS_INPUT_ONLY)) continue;
    // Geometry gives a position relative to the parent, which may be a window manager's frame, so
    // the window's origin is translated to root coordinates.
    auto origin = reply<xcb_translate_coordinates_reply_t>(
        c, xcb_translate_coordinates_reply, xcb_translate_coordinates(c.get(), id, c.root(), 0, 0));
    if (!origin) continue;
    WindowRecord record;
    if (!topLevelOf(c, id, record.topLevel)) continue;
    record.x = (*origin)->dst_x;
    record.y = (*origin)->dst_y;
    record.width = (*geometry)->width;
    record.height = (*geometry)->height;

    Window& window = record.window;
    window.windowID = id;
    window.frame = {record.x / scale, record.y / scale, record.width / scale, record.height / scale};
    window.pointPixelScale = static_cast<float>(scale);
    window.title = stringProperty(c, id, atoms.get("_NET_WM_NAME"), atoms.get("UTF8_STRING"));
    if (!window.title) window.title = stringProperty(c, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    window.windowLayer = layerOf(c, atoms, id, (*attributes)->override_redirect != 0);
    bool onMonitor = std::any_of(desktop.monitors.begin(), desktop.monitors.end(), [&](const x11::Monitor& m) {
      // Strict comparisons require a real overlap: a window at x 1920 only touches a monitor that
      // spans 0 to 1920 and does not count as on it.
      return record.x < m.x + m.width && m.x < record.x + record.width && record.y < m.y + m.height &&
             m.y < record.y + record.height;
    });
    window.onScreen = viewable && onMonitor;
    if (pid_t pid = windowOwner(c, atoms, id)) {
      RunningApplication application;
      application.processID = pid;
      // WM_CLASS holds the instance name, then the class name, each ending in NUL.
      if (auto wmClass = stringProperty(c, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        // For "xterm\0XTerm\0" the instance is "xterm", the first NUL is at 5 and the class is
        // "XTerm". Without a NUL the whole string is the instance, and the class stays empty.
        std::string instance = wmClass->substr(0, wmClass->find('\0'));
        std::size_t second = wmClass->find('\0');
        std::string className = second == std::string::npos ? std::string() : wmClass->substr(second + 1);
        className = className.substr(0, className.find('\0'));
        application.bundleIdentifier = instance;
        application.applicationName = className.empty() ? instance : className;
      }
      window.owningApplication = application;
    }
    // The top level is looked up rather than the window, since a framed client is not itself a
    // root child. One missing from the earlier list gets the index stacking.size() and so sorts to
    // the front.
    auto at = std::find(stacking.begin(), stacking.end(), record.topLevel);
    found.push_back({std::move(record), static_cast<std::size_t>(at - stacking.begin())});
  }
  // Stacking runs from bottom to top, so descending order puts the front window first. The stable
  // sort keeps candidate order for windows that share a top level.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.stackIndex > b.stackIndex; });
  for (Found& entry : found) {
    desktop.content.windows.push_back(entry.record.window);
    if (const auto& owner = entry.record.window.owningApplication) {
      auto& apps = desktop.content.applications;
      // One entry per process, ordered by its frontmost window, whose names are the ones kept.
      if (std::none_of(apps.begin(), apps.end(), [&](const RunningApplication& a) { return a.processID == owner->processID; })) {
        apps.push_back(*owner);
      }
    }
    // Moved last, because owner above still refers into the record.
    desktop.windows.push_back(std::move(entry.record));
  }
  return desktop;
}

}  // namespace capture::linux_capture
