// desk_x11_windows: puts small windows on an X display for the desk's tests
// and keeps them there until its standard input closes.
//
//   desk_x11_windows <window>...
//   <window>: <type>@<x>,<y>,<width>,<height>[+pid=<pid>][+class=<name>][+unmapped][+focus]
//   <type>:   dock | normal (the _NET_WM_WINDOW_TYPE it carries)
//
// Prints the windows' ids in decimal on one line once they are on the
// display, then waits. Status 64 for a wrong command line, 69 without a display.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One window as the command line asks for it. A negative pid leaves _NET_WM_PID unset, and an
// empty className leaves WM_CLASS unset.
struct Placement {
  std::string type;
  int x = 0, y = 0, width = 1, height = 1;
  long pid = -1;
  std::string className;
  bool mapped = true;
  bool focus = false;
};

// Splits the argument at '@' and then at each '+'. On false the placement may be half filled, so
// the caller must not use it.
bool parse(const std::string& text, Placement& placement) {
  const size_t at = text.find('@');
  if (at == std::string::npos) return false;
  placement.type = text.substr(0, at);
  if (placement.type != "dock" && placement.type != "normal") return false;
  std::string rest = text.substr(at + 1);
  const size_t plus = rest.find('+');
  // Without a '+', plus is npos: the geometry is then the whole rest, and the option loop does not
  // run.
  const std::string geometry = rest.substr(0, plus);
  if (std::sscanf(geometry.c_str(), "%d,%d,%d,%d", &placement.x, &placement.y, &placement.width, &placement.height) != 4) return false;
  if (placement.width < 1 || placement.height < 1) return false;
  // Each turn takes the text between one '+' and the next. For "1,2,3,4+pid=7+focus" start is 7
  // and end is 13, so the option is the 13 - 7 - 1 = 5 characters "pid=7"; the next turn starts at
  // 13, finds no further '+', takes "focus" and ends the loop.
  for (size_t start = plus; start != std::string::npos;) {
    const size_t end = rest.find('+', start + 1);
    const std::string option = rest.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    if (option.rfind("pid=", 0) == 0) {
      placement.pid = std::strtol(option.c_str() + 4, nullptr, 10);
    } else if (option.rfind("class=", 0) == 0) {
      placement.className = option.substr(6);
    } else if (option == "unmapped") {
      placement.mapped = false;
    } else if (option == "focus") {
      placement.focus = true;
    } else {
      return false;
    }
    start = end;
  }
  return true;
}

// Waits for the server's answer. The 0 asks it to create an atom that does not exist yet, so the
// names resolve even where no window manager has used them. Without a reply the result is
// XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Placement> placements;
  // Every argument is parsed before the display is touched, so a wrong one exits without having
  // made a window.
  for (int i = 1; i < argc; ++i) {
    Placement placement;
    if (!parse(argv[i], placement)) {
      std::fprintf(stderr, "usage: desk_x11_windows <dock|normal>@x,y,w,h[+pid=P][+class=C][+unmapped][+focus]...\n");
      return 64;
    }
    placements.push_back(placement);
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // xcb_connect returns a connection object even on failure, so the error has to be asked for
  // rather than tested as null.
  if (xcb_connection_has_error(c)) return 69;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t windowType = atom(c, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
  const xcb_atom_t normal = atom(c, "_NET_WM_WINDOW_TYPE_NORMAL");
  const xcb_atom_t windowPid = atom(c, "_NET_WM_PID");
  std::string ids;
  for (const Placement& placement : placements) {
    const xcb_window_t window = xcb_generate_id(c);
    // The values must stand in the order of their mask bits, back pixel before override-redirect.
    // Override-redirect keeps a window manager from placing or framing the window, so it stays at
    // the geometry asked for.
    const uint32_t values[] = {screen->white_pixel, 1};  // background, override-redirect
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(placement.x), int16_t(placement.y),
                      uint16_t(placement.width), uint16_t(placement.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    const xcb_atom_t type = placement.type == "dock" ? dock : normal;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, windowType, XCB_ATOM_ATOM, 32, 1, &type);
    if (placement.pid >= 0) {
      // Format 32 data is read as 32-bit units, while a long can be 64 bits wide, so the pid is
      // narrowed before its address is passed.
      const uint32_t pid = uint32_t(placement.pid);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, windowPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    if (!placement.className.empty()) {
      // WM_CLASS is two null-terminated strings, instance then class, and the one name serves as
      // both: "Dock" becomes 5 + 5 = 10 bytes, terminators included.
      std::string both = placement.className;
      both.push_back('\0');
      both.append(placement.className);
      both.push_back('\0');
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          uint32_t(both.size()), both.data());
    }
    if (placement.mapped) xcb_map_window(c, window);
    // Focus comes after mapping because the server refuses it for a window that is not viewable.
    if (placement.focus) xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    if (!ids.empty()) ids.push_back(' ');
    ids.append(std::to_string(window));
  }
  // A round trip: once it is answered, every window above is on the display.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::printf("%s\n", ids.c_str());
  // Standard output to a pipe is buffered in full, so without the flush a reader would wait for
  // the ids while this program waits for its input to close.
  std::fflush(stdout);
  char buffer[256];
  // Whatever arrives is dropped; end of input or a read error ends the wait.
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  // The windows belong to this connection, and the server destroys them when it closes.
  xcb_disconnect(c);
  return 0;
}
