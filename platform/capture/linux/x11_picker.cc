/*
 * Shows a small X window listing shareable windows and displays with thumbnails, and tells
 * observers what the user chose. present starts a thread that runs the whole dialogue on its own X
 * connection; other threads reach it only through the state guarded by mutex_ and through an
 * eventfd that close writes to. The thread clears that state before it gives the answer, so an
 * observer may present the picker again from its callback. A picker closed by the program ends
 * without any answer, while a user's dismissal is reported as a cancel.
 */
#include "platform/capture/linux/x11_picker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/capture/linux/desktop_reader.h"
#include "platform/capture/linux/frame_scaler.h"
#include "platform/image/pixel_buffer.h"
#include "platform/x11/atoms.h"
#include "platform/x11/connection.h"
#include "platform/x11/properties.h"

namespace capture::linux_capture {

namespace {

constexpr int pickerWidth = 520;
constexpr int thumbnailWidth = 96;
constexpr int thumbnailHeight = 54;
constexpr int maximumRows = 12;
constexpr uint32_t background = 0x2b2b2e;
constexpr uint32_t textColour = 0xf0f0f0;
constexpr uint32_t escapeKeysym = 0xff1b;

// One line of the list and the filter that is the answer when it is clicked. The rectangle is in
// the coordinates of the source: it starts at (0, 0) for a window and at the monitor's offset for
// a display, whose source is the root window.
struct Row {
  std::string label;
  ContentFilter filter;
  xcb_drawable_t source;
  int x, y, width, height;  // the part of `source` the thumbnail shows
  xcb_pixmap_t thumbnail = XCB_NONE;
};

// The core "fixed" font has Latin-1 glyphs only: every other UTF-8 sequence
// shows as one question mark.
std::string printable(const std::string& text) {
  std::string shown;
  // The cap of 80 characters also keeps the label within the 8-bit length that the text request
  // takes.
  for (std::size_t i = 0; i < text.size() && shown.size() < 80; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      shown.push_back(c >= 0x20 ? static_cast<char>(c) : ' ');
    } else if ((c & 0xc0) != 0x80) {
      // Only the first byte of a sequence gets here: of 0xc3 0xa9, the first becomes the question
      // mark and the second, a continuation byte, is skipped.
      shown.push_back('?');
    }
  }
  return shown;
}

std::vector<xcb_keycode_t> keycodesOf(const x11::Connection& c, uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  // Keycodes lie between 8 and 255, so the count is at most 248 and fits in 8 bits.
  uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  std::vector<xcb_keycode_t> found;
  auto mapping = x11::reply<xcb_get_keyboard_mapping_reply_t>(
      c, xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(c.get(), setup->min_keycode, count));
  if (!mapping) return found;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping->get());
  int perCode = (*mapping)->keysyms_per_keycode;
  for (int code = 0; code < count; ++code) {
    for (int k = 0; k < perCode; ++k) {
      // The table holds perCode entries for each keycode in turn. With 7 per code and a lowest
      // keycode of 8, entries 7 to 13 belong to keycode 9. A match in any column counts, and a
      // code found twice does no harm since the caller only tests for presence.
      if (syms[code * perCode + k] == keysym) found.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + code));
    }
  }
  return found;
}

// A thumbnail of the row's source on the server, or none when it cannot be read.
xcb_pixmap_t makeThumbnail(const x11::Connection& c, xcb_gcontext_t gc, const Row& row) {
  // The pixels are handled as 4 bytes each and the thumbnail is created with depth 24, so other
  // root depths get rows without pictures.
  if (row.width <= 0 || row.height <= 0 || c.screen()->root_depth != 24) return XCB_NONE;
  auto grabbed = x11::reply<xcb_get_image_reply_t>(
      c, xcb_get_image_reply,
      xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, row.source, static_cast<int16_t>(row.x),
                    static_cast<int16_t>(row.y), static_cast<uint16_t>(row.width), static_cast<uint16_t>(row.height),
                    ~0u));
  // The server refuses the read for a window partly off the screen, which leaves no reply. The
  // length test guards the scaling, which reads width * height * 4 bytes: 1,920,000 for an 800x600
  // source.
  if (!grabbed || xcb_get_image_data_length(grabbed->get()) < row.width * row.height * 4) return XCB_NONE;
  auto small = image::PixelBuffer::make(thumbnailWidth, thumbnailHeight);
  if (!small) return XCB_NONE;
  GrabbedPicture picture{xcb_get_image_data(grabbed->get()), row.width, row.height,
                         static_cast<std::size_t>(row.width) * 4};
  scaleInto(picture, *small);
  std::vector<uint8_t> packed(static_cast<std::size_t>(thumbnailWidth) * thumbnailHeight * 4);
  // The upload needs rows with no gaps, here 96 * 4 = 384 bytes each. Copying row by row avoids
  // assuming that the buffer stores them that way.
  for (int y = 0; y < thumbnailHeight; ++y) {
    std::memcpy(packed.data() + static_cast<std::size_t>(y) * thumbnailWidth * 4, small->row(y), thumbnailWidth * 4);
  }
  xcb_pixmap_t pixmap = xcb_generate_id(c.get());
  xcb_create_pixmap(c.get(), 24, pixmap, c.root(), thumbnailWidth, thumbnailHeight);
  xcb_put_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, thumbnailWidth, thumbnailHeight, 0, 0, 0, 24,
                static_cast<uint32_t>(packed.size()), packed.data());
  return pixmap;
}

}  // namespace

X11ContentSharingPicker::X11ContentSharingPicker(std::optional<std::string> display) : display_(std::move(display)) {}

// close only wakes the thread. The handle is taken under the lock but joined outside it, because
// run needs mutex_ to finish. A thread cannot join itself, so destruction from the picker's own
// thread detaches instead.
X11ContentSharingPicker::~X11ContentSharingPicker() {
  close();
  std::thread finished;
  {
    std::lock_guard lock(mutex_);
    finished = std::move(thread_);
  }
  if (finished.joinable()) {
    if (finished.get_id() == std::this_thread::get_id()) {
      finished.detach();
    } else {
      finished.join();
    }
  }
}

void X11ContentSharingPicker::setDefaultConfiguration(ContentSharingPickerConfiguration configuration) {
  std::lock_guard lock(mutex_);
  configuration_ = std::move(configuration);
}

void X11ContentSharingPicker::addObserver(std::weak_ptr<ContentSharingPickerObserver> observer) {
  observers_.add(std::move(observer));
}

void X11ContentSharingPicker::removeObserver(const ContentSharingPickerObserver* observer) {
  observers_.remove(observer);
}

void X11ContentSharingPicker::setActive(bool active) {
  {
    std::lock_guard lock(mutex_);
    active_ = active;
  }
  // Called after the lock is released, since close takes mutex_ itself.
  if (!active) close();
}

bool X11ContentSharingPicker::isActive() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::optional<xcb_window_t> X11ContentSharingPicker::openWindow() const {
  std::lock_guard lock(mutex_);
  return window_;
}

void X11ContentSharingPicker::close() {
  std::lock_guard lock(mutex_);
  // The descriptor is negative while no picker is open. Writing under the lock keeps run from
  // closing it between the test and the write. The eventfd stays readable, so a close that comes
  // before the thread starts polling is still noticed.
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }
}

void X11ContentSharingPicker::present() {
  std::thread finished;
  ContentSharingPickerConfiguration configuration;
  bool opening = false;
  {
    std::lock_guard lock(mutex_);
    if (open_) return;
    if (active_) {
      // Set in the same locked section as the test above, so two simultaneous callers cannot both
      // open a picker. The configuration is copied, and later changes apply to the next
      // presentation.
      open_ = opening = true;
      finished = std::move(thread_);
      configuration = configuration_;
    }
  }
  if (!opening) {
    // An inactive picker cannot open; observers hear it outside the lock.
    observers_.tell(StreamError{StreamError::failedToStart});
    return;
  }
  // An earlier run may have ended without being joined, and assigning over a joinable std::thread
  // would terminate the program. The join happens outside the lock because that run may still need
  // mutex_; the detach covers a call made from an observer on the picker's own thread.
  if (finished.joinable()) {
    if (finished.get_id() == std::this_thread::get_id()) {
      finished.detach();
    } else {
      finished.join();
    }
  }
  std::lock_guard lock(mutex_);
  // The lock is held until both members are set, so run, which locks first, sees the finished
  // state. If no eventfd can be made, run finds a negative descriptor and answers failedToStart.
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this, configuration] { run(configuration); });
}

void X11ContentSharingPicker::run(ContentSharingPickerConfiguration configuration) {
  // Absent: closed without an answer.
  std::optional<PickerAnswer> answer = StreamError{StreamError::failedToStart};
  int wake;
  {
    std::lock_guard lock(mutex_);
    wake = wakeFd_;
  }
  // The answer starts out as failedToStart, so a failure to connect or to read the desktop falls
  // through to the end and is reported as that.
  auto opened = x11::Connection::open(display_);
  if (opened && wake >= 0) {
    const x11::Connection& c = **opened;
    x11::AtomCache atoms(c);
    auto desktop = readDesktop(c, atoms);
    if (desktop) {
      std::vector<Row> rows;
      if (configuration.allowedPickerModes & ContentSharingPickerConfiguration::singleWindow) {
        for (const WindowRecord& record : desktop->windows) {
          const Window& window = record.window;
          bool excluded = std::count(configuration.excludedWindowIDs.begin(), configuration.excludedWindowIDs.end(),
                                     window.windowID) > 0;
          // Offers only titled windows that are on screen in layer 0, minus those the
          // configuration excludes.
          if (excluded || window.windowLayer != 0 || !window.onScreen || !window.title || window.title->empty()) {
            continue;
          }
          std::string owner = window.owningApplication ? window.owningApplication->applicationName + " - " : "";
          rows.push_back(Row{printable(owner + *window.title), ContentFilter::desktopIndependentWindow(window),
                             window.windowID, 0, 0, record.width, record.height});
        }
      }
      if (configuration.allowedPickerModes & ContentSharingPickerConfiguration::singleDisplay) {
        for (std::size_t i = 0; i < desktop->content.displays.size(); ++i) {
          const Display& display = desktop->content.displays[i];
          // Relies on displays and monitors being in the same order: entry i of one must describe
          // entry i of the other.
          const x11::Monitor& monitor = desktop->monitors[i];
          rows.push_back(Row{"Display " + std::to_string(i + 1) + " (" + std::to_string(display.width) + " x " +
                                 std::to_string(display.height) + ")",
                             ContentFilter::display(display, {}, {}), c.root(), monitor.x, monitor.y, monitor.width,
                             monitor.height});
        }
      }
      // Displays are appended after windows, so they are the first to be cut: 10 windows and 3
      // displays leave room for 2 displays.
      if (rows.size() > maximumRows) rows.erase(rows.begin() + maximumRows, rows.end());

      xcb_window_t window = xcb_generate_id(c.get());
      // Leaves room for at least one row, so an empty list still gives a window the user can see
      // and dismiss.
      int height = rowTop * 2 + static_cast<int>(std::max<std::size_t>(rows.size(), 1)) * rowHeight;
      // The values must follow the order of the mask bits, background pixel before event mask. The
      // same holds for the graphics context values below.
      uint32_t values[2] = {background, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                            XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
      xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, window, c.root(), 40, 40, pickerWidth,
                        static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, c.screen()->root_visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
      x11::setProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Choose what to share");
      x11::setProperty(c, window, atoms.get("_NET_WM_NAME"), atoms.get("UTF8_STRING"), "Choose what to share");
      xcb_atom_t deleteWindow = atoms.get("WM_DELETE_WINDOW");
      // Announcing this protocol makes the window manager send a message when the user closes the
      // window, rather than cutting the connection. The event loop treats that message as a
      // cancel.
      xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, window, atoms.get("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                          &deleteWindow);
      xcb_atom_t dialog = atoms.get("_NET_WM_WINDOW_TYPE_DIALOG");
      xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, window, atoms.get("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                          32, 1, &dialog);
      xcb_font_t font = xcb_generate_id(c.get());
      xcb_open_font(c.get(), font, 5, "fixed");
      xcb_gcontext_t gc = xcb_generate_id(c.get());
      uint32_t gcValues[3] = {textColour, background, font};
      xcb_create_gc(c.get(), gc, window, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, gcValues);
      // Done before the window is mapped, so the picker does not appear in its own thumbnails of
      // the displays.
      for (Row& row : rows) row.thumbnail = makeThumbnail(c, gc, row);
      std::vector<xcb_keycode_t> escape = keycodesOf(c, escapeKeysym);
      xcb_map_window(c.get(), window);
      // A round trip: the server has processed the map request before openWindow can hand out the
      // id.
      free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
      {
        std::lock_guard lock(mutex_);
        window_ = window;
      }
      // Redraws the whole list on each expose event. The thumbnails already live on the server, so
      // no pixels are sent again. Text starts at x = 8 + 96 + 12 = 116.
      auto paint = [&] {
        for (std::size_t i = 0; i < rows.size(); ++i) {
          int top = rowTop + static_cast<int>(i) * rowHeight;
          if (rows[i].thumbnail != XCB_NONE) {
            xcb_copy_area(c.get(), rows[i].thumbnail, window, gc, 0, 0, 8, static_cast<int16_t>(top + 5),
                          thumbnailWidth, thumbnailHeight);
          }
          xcb_image_text_8(c.get(), static_cast<uint8_t>(rows[i].label.size()), window, gc,
                           8 + thumbnailWidth + 12, static_cast<int16_t>(top + rowHeight / 2 + 4),
                           rows[i].label.c_str());
        }
        xcb_flush(c.get());
      };
      bool decided = false;
      while (!decided) {
        pollfd fds[2] = {{wake, POLLIN, 0}, {c.fd(), POLLIN, 0}};
        poll(fds, 2, -1);
        // Checked before the X events, so a close by the program wins over a click still waiting.
        // The emptied answer means observers are told nothing.
        if (fds[0].revents & POLLIN) {
          answer.reset();
          break;
        }
        // Empties the queue before polling again: xcb can read several events at once, and those
        // already read no longer make the descriptor readable.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c.get())) {
          uint8_t type = event->response_type & 0x7f;
          if (type == XCB_EXPOSE) {
            paint();
          } else if (type == XCB_BUTTON_PRESS) {
            auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
            // Division rounds toward zero, so a click just above the first row also gives index 0;
            // the separate test against rowTop rejects it. Clicks below the last row fail the
            // upper bound.
            int index = (press->event_y - rowTop) / rowHeight;
            if (press->detail == 1 && press->event_y >= rowTop && index < static_cast<int>(rows.size())) {
              answer = rows[static_cast<std::size_t>(index)].filter;
              decided = true;
            }
          } else if (type == XCB_KEY_PRESS) {
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            if (std::count(escape.begin(), escape.end(), key->detail)) {
              answer = PickerCancel{};
              decided = true;
            }
          } else if (type == XCB_CLIENT_MESSAGE) {
            auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->format == 32 && message->data.data32[0] == deleteWindow) {
              answer = PickerCancel{};
              decided = true;
            }
          } else if (type == XCB_DESTROY_NOTIFY) {
            // The window was destroyed by someone else, which counts as the user dismissing it.
            answer = PickerCancel{};
            decided = true;
          }
          free(event);
          // Events after the decision stay unread, so a second click cannot replace the answer.
          if (decided) break;
        }
        // A dead connection yields no events but keeps waking poll, so without this exit the loop
        // would spin.
        if (!decided && c.broken()) {
          answer = StreamError{StreamError::failedToStart};
          break;
        }
      }
      for (const Row& row : rows) {
        if (row.thumbnail != XCB_NONE) xcb_free_pixmap(c.get(), row.thumbnail);
      }
      xcb_free_gc(c.get(), gc);
      xcb_close_font(c.get(), font);
      xcb_destroy_window(c.get(), window);
      xcb_flush(c.get());
    }
  }
  opened = core::unexpected(x11::X11Error{});  // disconnects before the answer goes out
  {
    // Reset before the observers are told, so a callback that presents again finds open_ false.
    // Closing the descriptor under the lock pairs with the write in close.
    std::lock_guard lock(mutex_);
    window_.reset();
    open_ = false;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
  }
  // Told without holding mutex_, since an observer may call methods that lock it.
  if (answer) observers_.tell(*answer);
}

}  // namespace capture::linux_capture
