// x11_test_window: maps one top-level window for tests and benchmarks and
// keeps it painted. It prints "ready <window id in decimal>" once the window is
// mapped and painted, then reads commands, one a line, from standard input:
//   color RRGGBB   paint the window in that colour from now on
//   flash          paint it white now, print "flashed <CLOCK_MONOTONIC ns>" once
//                  the server has the white picture, and go back after --flash-ms
//   quit           end (so does the end of standard input)
//
// Options: --display :N, --title T, --class C (WM_CLASS), --geometry WxH+X+Y,
// --color RRGGBB, --animate (a bar that moves every 33 ms over the colour),
// --flash-every MS (flash on its own every MS milliseconds), --flash-ms MS,
// --no-pid (no _NET_WM_PID), --type dock|desktop|normal (_NET_WM_WINDOW_TYPE),
// --override-redirect.
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
  const char* display = nullptr;
  std::string title = "test window";
  std::string windowClass = "testwindow";
  int width = 320, height = 240, x = 0, y = 0;
  uint32_t color = 0x3060c0;
  bool animate = false;
  long flashEveryMs = 0;
  long flashMs = 200;
  bool setPid = true;
  std::string type;
  bool overrideRedirect = false;
};

int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Interns the name, creating the atom if the server has none, and waits for the reply; gives
// XCB_ATOM_NONE when no reply comes.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(r);
  return a;
}

// The server handles a connection's requests in order, so the reply to this small query shows that
// everything sent before it has been processed.
void roundTrip(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// Repaints the whole window each time. Its requests are only queued, so callers follow with
// roundTrip or the loop's xcb_flush. The options are held by reference and must outlive the
// painter; color starts as options.color and changes with the color command.
struct Painter {
  xcb_connection_t* c;
  xcb_window_t window;
  xcb_gcontext_t gc;
  const Options& options;
  uint32_t color;
  int frame = 0;

  void fill(uint32_t rgb, int x, int y, int w, int h) {
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
    xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h)};
    xcb_poly_fill_rectangle(c, window, gc, 1, &r);
  }
  void paint(bool white) {
    if (white) {
      fill(0xffffff, 0, 0, options.width, options.height);
      return;
    }
    fill(color, 0, 0, options.width, options.height);
    if (options.animate) {
      int bar = options.width / 8 > 0 ? options.width / 8 : 1;
      // With width 320 the bar is 40 wide, and x goes from -40 at frame 0 (just out of sight) in
      // steps of 4 to 316 at frame 89, then starts over.
      int x = (frame * 4) % (options.width + bar) - bar;
      fill(color ^ 0xffffff, x, 0, bar, options.height);
    }
  }
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i past the value. A word that is not one of the three plain switches takes a value, so
    // a missing one fails before the name is looked at.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--animate") o.animate = true;
    else if (a == "--no-pid") o.setPid = false;
    else if (a == "--override-redirect") o.overrideRedirect = true;
    else if (!(v = next())) return false;
    else if (a == "--display") o.display = v;
    else if (a == "--title") o.title = v;
    else if (a == "--class") o.windowClass = v;
    else if (a == "--color") o.color = static_cast<uint32_t>(strtoul(v, nullptr, 16));
    else if (a == "--flash-every") o.flashEveryMs = strtol(v, nullptr, 10);
    else if (a == "--flash-ms") o.flashMs = strtol(v, nullptr, 10);
    else if (a == "--type") o.type = v;
    else if (a == "--geometry") {
      // Two numbers are enough: 640x480 keeps the position as it was, 640x480+10+20 sets it too.
      if (sscanf(v, "%dx%d+%d+%d", &o.width, &o.height, &o.x, &o.y) < 2) return false;
    } else return false;
  }
  return o.width > 0 && o.height > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    fprintf(stderr, "usage: x11_test_window [options]\n");
    return 64;
  }
  xcb_connection_t* c = xcb_connect(options.display, nullptr);
  if (xcb_connection_has_error(c)) return 69;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  // The values must stand in the order of the mask bits: back pixel, override-redirect, event
  // mask.
  uint32_t values[3] = {options.color, options.overrideRedirect ? 1u : 0u,
                        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(options.x),
                    static_cast<int16_t>(options.y), static_cast<uint16_t>(options.width),
                    static_cast<uint16_t>(options.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  // The properties are set before the window is mapped, so a window manager finds them when it
  // first handles the window.
  xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), utf8, 8,
                      static_cast<uint32_t>(options.title.size()), options.title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(options.title.size()), options.title.data());
  // WM_CLASS holds the instance and the class name, each ended by a zero byte: testwindow gives 22
  // bytes.
  std::string wmClass = options.windowClass + '\0' + options.windowClass + '\0';
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(wmClass.size()), wmClass.data());
  if (options.setPid) {
    uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  if (!options.type.empty()) {
    std::string name = "_NET_WM_WINDOW_TYPE_" + options.type;
    for (auto& ch : name) ch = static_cast<char>(toupper(ch));
    xcb_atom_t type = atom(c, name.c_str());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
  }
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  xcb_map_window(c, window);
  Painter painter{c, window, gc, options, options.color};
  painter.paint(false);
  roundTrip(c);
  printf("ready %u\n", window);
  fflush(stdout);

  const int64_t frameNs = 33'000'000;
  int64_t nextFrame = nowNs() + frameNs;
  int64_t nextFlash = options.flashEveryMs > 0 ? nowNs() + options.flashEveryMs * 1'000'000 : INT64_MAX;
  // Zero while no flash is showing, otherwise the time at which the white ends.
  int64_t whiteUntil = 0;
  std::string line;
  bool inputOpen = true;
  // The printed time is taken after the round trip, when the server has the white picture. The end
  // is counted from then on, so a flash during a flash makes the white last longer.
  auto flash = [&] {
    painter.paint(true);
    roundTrip(c);
    printf("flashed %lld\n", static_cast<long long>(nowNs()));
    fflush(stdout);
    whiteUntil = nowNs() + options.flashMs * 1'000'000;
  };
  // Each pass sleeps until the X connection, standard input or a due time wakes it, then handles
  // events, commands and due times in that order.
  for (;;) {
    int64_t now = nowNs();
    int64_t wake = nextFlash;
    // The end of a flash is looked for on frame ticks, so white can outlast flashMs by up to about
    // a frame. With neither animation nor flash the frame clock is left out, so an idle window
    // does not wake every 33 ms.
    if (options.animate || whiteUntil) wake = std::min(wake, nextFrame);
    // Rounds down: with 2.7 ms left poll waits 2 ms, and below 1 ms it returns at once until the
    // time has come.
    int timeoutMs = wake == INT64_MAX ? -1 : static_cast<int>(std::max<int64_t>(0, (wake - now) / 1'000'000));
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {0, static_cast<short>(inputOpen ? POLLIN : 0), 0}};
    poll(fds, 2, timeoutMs);
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      // The mask strips the bit that marks events sent by another client. An Expose during a flash
      // brings back the white, not the colour.
      if ((event->response_type & 0x7f) == XCB_EXPOSE) painter.paint(whiteUntil != 0);
      free(event);
    }
    if (xcb_connection_has_error(c)) return 0;
    if (fds[1].revents) {
      char buffer[256];
      ssize_t got = read(0, buffer, sizeof buffer);
      if (got <= 0) break;
      // A read can end inside a command or hold several; the unfinished rest stays in line for the
      // next read.
      line.append(buffer, static_cast<size_t>(got));
      size_t end;
      bool quit = false;
      while ((end = line.find('\n')) != std::string::npos) {
        std::string command = line.substr(0, end);
        line.erase(0, end + 1);
        if (command == "quit") quit = true;
        else if (command == "flash") flash();
        else if (command.rfind("color ", 0) == 0) {
          painter.color = static_cast<uint32_t>(strtoul(command.c_str() + 6, nullptr, 16));
          painter.paint(false);
          roundTrip(c);
          printf("painted\n");
          fflush(stdout);
        }
      }
      if (quit) break;
    }
    now = nowNs();
    if (now >= nextFlash) {
      flash();
      // Steps from the planned time, not from now, so the period does not drift: at 1000 ms, a
      // flash handled at 1004 is followed by one due at 2000.
      nextFlash += options.flashEveryMs * 1'000'000;
    }
    if (whiteUntil && now >= whiteUntil) {
      whiteUntil = 0;
      painter.paint(false);
    }
    if (now >= nextFrame) {
      nextFrame += frameNs;
      // Missed frames are skipped, not made up for: a frame due at 33 ms but seen at 100 puts the
      // next at 133.
      if (nextFrame < now) nextFrame = now + frameNs;
      // The bar stands still during a flash, as painting it would wipe out the white.
      if (options.animate && !whiteUntil) {
        ++painter.frame;
        painter.paint(false);
      }
    }
    // Paints made without a round trip may still be in xcb's buffer and would wait there while
    // poll sleeps.
    xcb_flush(c);
  }
  xcb_disconnect(c);
  return 0;
}
