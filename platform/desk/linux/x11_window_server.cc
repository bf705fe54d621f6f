#include "platform/desk/linux/x11_window_server.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstring>

#include "platform/desk/linux/screen_sleep.h"

namespace desk::x11 {
namespace {

// More clients than this in a window manager's list are not looked at.
constexpr uint32_t maximumClients = 65536;

}  // namespace

struct X11WindowServer::TopLevel {
  xcb_window_t window = XCB_WINDOW_NONE;
  bool viewable = false;
  bool dock = false;
  std::optional<pid_t> pid;
  std::optional<geometry::Rect> bounds;  // top-left origin, y downwards
};

X11WindowServer::X11WindowServer(std::string displayName, pid_t pid) : connector_(std::move(displayName)), pid_(pid) {}

X11WindowServer::~X11WindowServer() = default;

X11Connection* X11WindowServer::connection(int64_t deadlineNs) {
  if (!connection_) connection_ = connector_.open(deadlineNs);
  return connection_.get();
}

void X11WindowServer::settle() {
  if (connection_ && (connection_->broken() || xcb_connection_has_error(connection_->xcb()))) connection_.reset();
}

std::optional<std::vector<X11WindowServer::Monitor>> X11WindowServer::monitors(int64_t deadlineNs) {
  X11Connection* x = connection(deadlineNs);
  if (!x) return std::nullopt;
  std::vector<Monitor> monitors;
  if (!x->hasMonitors()) {
    // Without RandR 1.5 the root window is the one monitor, numbered as the
    // shared X11 layer numbers it.
    monitors.push_back(Monitor{1, 0, 0, x->rootWidth(), x->rootHeight()});
    return monitors;
  }
  auto reply = x->wait<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(x->xcb(), x->root(), 1).sequence,
                                                       deadlineNs);
  settle();
  if (!reply) return std::nullopt;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* info = it.data;
    // A monitor's number is its name atom, as the capture platform's
    // display ids are (platform/x11/monitors.h).
    const Monitor monitor{info->name, info->x, info->y, info->width, info->height};
    if (info->primary) {
      monitors.insert(monitors.begin(), monitor);
    } else {
      monitors.push_back(monitor);
    }
  }
  return monitors;
}

std::optional<std::vector<Screen>> X11WindowServer::screens(int64_t deadlineNs) {
  auto list = monitors(deadlineNs);
  if (!list) return std::nullopt;
  std::vector<Screen> screens;
  if (list->empty()) return screens;
  // Global coordinates grow upwards from the primary screen's bottom-left
  // corner; X11's grow downwards from the root's top-left corner.
  const Monitor& primary = list->front();
  const double primaryBottom = double(primary.y) + primary.height;
  const double scale = connection_ ? connection_->pointPixelScale() : 1;
  for (const Monitor& monitor : *list) {
    Screen screen;
    screen.frame = geometry::Rect((double(monitor.x) - primary.x) / scale,
                                  (primaryBottom - (double(monitor.y) + monitor.height)) / scale,
                                  monitor.width / scale, monitor.height / scale);
    screen.number = monitor.id;
    screens.push_back(screen);
  }
  return screens;
}

std::optional<std::vector<X11WindowServer::TopLevel>> X11WindowServer::topLevels(bool withClients,
                                                                                  int64_t deadlineNs) {
  X11Connection* x = connection(deadlineNs);
  if (!x) return std::nullopt;
  xcb_connection_t* c = x->xcb();
  const auto treeCookie = xcb_query_tree(c, x->root());
  Reply<xcb_get_property_reply_t> clients;
  if (withClients) {
    const auto clientsCookie =
        xcb_get_property(c, 0, x->root(), x->atoms().clientList, XCB_ATOM_WINDOW, 0, maximumClients);
    clients = x->wait<xcb_get_property_reply_t>(clientsCookie.sequence, deadlineNs);
  }
  auto tree = x->wait<xcb_query_tree_reply_t>(treeCookie.sequence, deadlineNs);
  if (!tree || x->broken()) {
    settle();
    return std::nullopt;
  }
  std::vector<xcb_window_t> children(xcb_query_tree_children(tree.get()),
                                     xcb_query_tree_children(tree.get()) + xcb_query_tree_children_length(tree.get()));
  // A window manager that frames the applications' windows keeps them out of
  // the root's children; its client list names them.
  if (clients && clients->format == 32) {
    const auto* listed = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
    for (int i = 0; i < xcb_get_property_value_length(clients.get()) / 4; ++i) {
      if (std::find(children.begin(), children.end(), listed[i]) == children.end()) children.push_back(listed[i]);
    }
  }
  const int count = int(children.size());
  struct Cookies {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_get_property_cookie_t type, pid;
  };
  // Every question goes out before the first answer is read: one round trip
  // for the whole list.
  std::vector<Cookies> cookies(size_t(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    cookies[i].attributes = xcb_get_window_attributes(c, children[i]);
    cookies[i].geometry = xcb_get_geometry(c, children[i]);
    cookies[i].type = xcb_get_property(c, 0, children[i], x->atoms().windowType, XCB_ATOM_ATOM, 0, 32);
    cookies[i].pid = xcb_get_property(c, 0, children[i], x->atoms().windowPid, XCB_ATOM_CARDINAL, 0, 1);
  }
  std::vector<TopLevel> windows;
  bool complete = true;
  for (int i = 0; i < count; ++i) {
    // A window destroyed since the tree was read answers errors; it is no
    // longer on the desk and is left out.
    auto attributes = x->wait<xcb_get_window_attributes_reply_t>(cookies[i].attributes.sequence, deadlineNs);
    auto geometry = x->wait<xcb_get_geometry_reply_t>(cookies[i].geometry.sequence, deadlineNs);
    auto type = x->wait<xcb_get_property_reply_t>(cookies[i].type.sequence, deadlineNs);
    auto pid = x->wait<xcb_get_property_reply_t>(cookies[i].pid.sequence, deadlineNs);
    if (x->broken()) {
      complete = false;
      break;
    }
    if (!attributes || !geometry) continue;
    TopLevel window;
    window.window = children[i];
    window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    window.bounds = geometry::Rect(geometry->x, geometry->y, geometry->width, geometry->height);
    if (type && type->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get()));
      const int n = xcb_get_property_value_length(type.get()) / 4;
      window.dock = std::find(atoms, atoms + n, x->atoms().windowTypeDock) != atoms + n;
    }
    if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4) {
      window.pid = pid_t(*static_cast<const uint32_t*>(xcb_get_property_value(pid.get())));
    }
    windows.push_back(std::move(window));
  }
  settle();
  if (!complete) return std::nullopt;
  return windows;
}

std::optional<std::vector<WindowListEntry>> X11WindowServer::onScreenWindows(int64_t deadlineNs) {
  // Window-list bounds are measured from the primary display's top-left
  // corner, which need not be the root's.
  auto list = monitors(deadlineNs);
  if (!list) return std::nullopt;
  const double originX = list->empty() ? 0 : list->front().x;
  const double originY = list->empty() ? 0 : list->front().y;
  auto windows = topLevels(false, deadlineNs);
  if (!windows) return std::nullopt;
  const double scale = connection_ ? connection_->pointPixelScale() : 1;
  std::vector<WindowListEntry> entries;
  // The tree lists bottom to top; the window list goes front to back.
  for (auto window = windows->rbegin(); window != windows->rend(); ++window) {
    if (!window->viewable) continue;
    const geometry::Rect& pixels = *window->bounds;
    const geometry::Rect bounds((pixels.origin.x - originX) / scale, (pixels.origin.y - originY) / scale,
                                pixels.size.width / scale, pixels.size.height / scale);
    entries.push_back(WindowListEntry{window->dock ? statusBarLevel : 0, int64_t(window->window), bounds, window->pid});
  }
  return entries;
}

std::optional<std::vector<DisplayId>> X11WindowServer::onlineDisplays(size_t maximumCount, int64_t deadlineNs) {
  auto list = monitors(deadlineNs);
  if (!list) return std::nullopt;
  std::vector<DisplayId> ids;
  for (const Monitor& monitor : *list) {
    if (ids.size() == maximumCount) break;
    ids.push_back(monitor.id);
  }
  return ids;
}

std::optional<bool> X11WindowServer::isAsleep(DisplayId, int64_t deadlineNs) {
  X11Connection* x = connection(deadlineNs);
  if (!x) return std::nullopt;
  auto asleep = screensAsleep(*x, deadlineNs);
  settle();
  return asleep;
}

std::optional<std::vector<AppWindow>> X11WindowServer::windows(int64_t deadlineNs) {
  auto topLevel = topLevels(true, deadlineNs);
  if (!topLevel) return std::nullopt;
  X11Connection* x = connection(deadlineNs);
  if (!x) return std::nullopt;
  xcb_connection_t* c = x->xcb();
  std::vector<const TopLevel*> mine;
  for (const TopLevel& window : *topLevel) {
    if (window.pid == pid_) mine.push_back(&window);
  }
  // Only the process's own windows have their class read, all in one round
  // trip with the key window.
  std::vector<xcb_get_property_cookie_t> classes;
  for (const TopLevel* window : mine) {
    classes.push_back(xcb_get_property(c, 0, window->window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
  }
  const auto activeCookie = xcb_get_property(c, 0, x->root(), x->atoms().activeWindow, XCB_ATOM_WINDOW, 0, 1);
  const auto focusCookie = xcb_get_input_focus(c);
  std::vector<AppWindow> own;
  for (size_t i = 0; i < mine.size(); ++i) {
    AppWindow app;
    app.contentView = mine[i]->window;
    app.number = mine[i]->window;
    app.visible = mine[i]->viewable;
    auto windowClass = x->wait<xcb_get_property_reply_t>(classes[i].sequence, deadlineNs);
    if (windowClass && windowClass->format == 8) {
      // WM_CLASS holds the instance name and then the class name, each ended by NUL.
      const char* value = static_cast<const char*>(xcb_get_property_value(windowClass.get()));
      const std::string both(value, size_t(xcb_get_property_value_length(windowClass.get())));
      const size_t end = both.find('\0');
      if (end != std::string::npos) app.className = both.substr(end + 1, both.find('\0', end + 1) - end - 1);
    }
    own.push_back(std::move(app));
  }
  xcb_window_t active = XCB_WINDOW_NONE;
  auto property = x->wait<xcb_get_property_reply_t>(activeCookie.sequence, deadlineNs);
  auto focus = x->wait<xcb_get_input_focus_reply_t>(focusCookie.sequence, deadlineNs);
  if (property && property->format == 32 && xcb_get_property_value_length(property.get()) == 4) {
    active = *static_cast<const xcb_window_t*>(xcb_get_property_value(property.get()));
  } else if (focus) {
    // Without a window manager the key window is the one with the input focus.
    active = focus->focus;
  }
  const bool broken = x->broken();
  settle();
  if (broken) return std::nullopt;
  for (AppWindow& app : own) app.key = app.contentView == active;
  return own;
}

bool X11WindowServer::setPreventsActivation(int64_t, bool, int64_t) { return false; }

}  // namespace desk::x11
