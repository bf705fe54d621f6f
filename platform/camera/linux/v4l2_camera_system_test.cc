/*
 * Runs the camera backend against scripted device nodes, so no real camera is needed.
 * ScriptedDevices answers each call from a ScriptedCamera, keeps a log of the calls and counts
 * open descriptors and mappings, while its mutex lets the capture thread and the test thread use
 * it together. Most tests start a session through a shared helper, wait for frames in a FrameSink,
 * then check the pictures, the call order or what was left open. Where a test reads the sink after
 * stopping, it first drains the serial queue that carries the frames.
 */
#include "platform/camera/linux/v4l2_camera_system.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "platform/camera/linux/frame_conversion.h"
#include "platform/camera/testdata/frame_sink.h"
#include "platform/camera/testdata/mjpeg_picture.h"
#include "testing/resource_counts.h"

namespace camera::linux_camera {
namespace {

using namespace std::chrono_literals;

// Negative, so that it can't be confused with an errno value, which is positive.
constexpr int pollError = -1;

struct FrameSize {
  uint32_t width;
  uint32_t height;
};

// What one scripted device node offers and streams.
struct ScriptedCamera {
  // The defaults describe a usable camera; a test overrides them to make a node the backend should
  // pass over.
  uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::string card = "Scripted Camera";
  std::map<uint32_t, std::vector<FrameSize>> sizes{};  // format -> discrete sizes
  std::optional<v4l2_frmsize_stepwise> stepwise{};     // for every format, instead
  uint32_t paddingBytesPerRow = 0;
  std::vector<std::vector<uint8_t>> frames{};  // payloads, streamed in order
  // After the frames: nothing more (0), a poll that reports an error as an
  // unplugged device's does (pollError), or a dequeue that fails with this errno.
  int afterFrames = 0;
};

// A stand-in for the kernel's V4L2 device nodes: it answers the ioctls the
// backend makes from a script, keeps their names in order, and counts what
// is open and mapped so that a test sees what is left behind.
class ScriptedDevices final : public VideoDevices {
 public:
  // A sorted map, so nodes are probed in path order. A test unplugs a camera by erasing its entry.
  std::map<std::string, ScriptedCamera> nodesByPath;

  std::vector<std::string> nodes() override {
    std::vector<std::string> paths;
    for (const auto& [path, camera] : nodesByPath) paths.push_back(path);
    return paths;
  }

  core::Expected<int, int> open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    if (!nodesByPath.count(path)) return core::unexpected(ENOENT);
    // Numbers are handed out once and not reused, so a call on a closed descriptor gets EBADF
    // instead of reaching a newer one.
    const int fd = nextFd_++;
    open_[fd] = path;
    log_.push_back("open");
    return fd;
  }

  int ioctl(int fd, unsigned long request, void* argument) override {
    std::lock_guard lock(mutex_);
    if (!open_.count(fd)) return EBADF;
    ScriptedCamera& camera = nodesByPath[open_[fd]];
    switch (request) {
      case VIDIOC_QUERYCAP: {
        log_.push_back("QUERYCAP");
        auto* capability = static_cast<v4l2_capability*>(argument);
        std::snprintf(reinterpret_cast<char*>(capability->card), sizeof capability->card, "%s", camera.card.c_str());
        std::snprintf(reinterpret_cast<char*>(capability->bus_info), sizeof capability->bus_info, "usb-1");
        // Announces that device_caps is valid, which makes the backend judge the node by that
        // field.
        capability->capabilities = camera.deviceCaps | V4L2_CAP_DEVICE_CAPS;
        capability->device_caps = camera.deviceCaps;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        log_.push_back("ENUM_FMT");
        auto* description = static_cast<v4l2_fmtdesc*>(argument);
        // The error past the end is what stops the backend's enumeration, so a camera with one
        // format logs two ENUM_FMT calls.
        if (description->index >= camera.sizes.size()) return EINVAL;
        description->pixelformat = std::next(camera.sizes.begin(), description->index)->first;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        log_.push_back("ENUM_FRAMESIZES");
        auto* size = static_cast<v4l2_frmsizeenum*>(argument);
        if (camera.stepwise) {
          // A range is a single entry, so a second index is refused.
          if (size->index > 0) return EINVAL;
          size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          size->stepwise = *camera.stepwise;
          return 0;
        }
        const auto& offered = camera.sizes[size->pixel_format];
        if (size->index >= offered.size()) return EINVAL;
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete = {offered[size->index].width, offered[size->index].height};
        return 0;
      }
      case VIDIOC_S_FMT: {
        log_.push_back("S_FMT");
        auto& pix = static_cast<v4l2_format*>(argument)->fmt.pix;
        // Copied before the answer is written into the same structure, so that tests see what the
        // backend asked for.
        requested = pix;
        // MJPEG reports zero bytes a line, as compressed formats can, which sends the backend to
        // its fallback.
        pix.bytesperline = pix.pixelformat == V4L2_PIX_FMT_YUYV ? pix.width * 2 + camera.paddingBytesPerRow : 0;
        return 0;
      }
      case VIDIOC_S_PARM: log_.push_back("S_PARM"); return 0;
      case VIDIOC_REQBUFS: {
        auto* request = static_cast<v4l2_requestbuffers*>(argument);
        log_.push_back(request->count == 0 ? "REQBUFS 0" : "REQBUFS");
        // Each buffer holds 1 MiB, enough for a 640 x 480 YUYV picture of 614400 bytes. A count of
        // zero empties the list, which is how the backend frees its buffers.
        buffers_.assign(request->count, std::vector<uint8_t>(1 << 20));
        queued_.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        log_.push_back("QUERYBUF");
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        buffer->length = static_cast<uint32_t>(buffers_[buffer->index].size());
        // Puts the index in the offset, one MiB apart, for mmap to recover: buffer 3 gets 3145728,
        // and 3145728 >> 20 is 3 again.
        buffer->m.offset = buffer->index << 20;
        return 0;
      }
      case VIDIOC_QBUF: {
        log_.push_back("QBUF");
        queued_.push_back(static_cast<v4l2_buffer*>(argument)->index);
        return 0;
      }
      case VIDIOC_DQBUF: {
        log_.push_back("DQBUF");
        // Once the frames have run out, a positive script value is returned as the dequeue's
        // error. The negative pollError never matches here because poll deals with it.
        if (streamed_ >= camera.frames.size() && camera.afterFrames > 0) return camera.afterFrames;
        if (!frameWaiting(camera)) return EAGAIN;
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        // Buffers are filled in the order they were queued, and one stays out of the queue until
        // the backend gives it back.
        buffer->index = queued_.front();
        queued_.erase(queued_.begin());
        const auto& payload = camera.frames[streamed_];
        // Writes into the memory that was mapped, as a camera would. The at call throws if the
        // backend queued a buffer it never mapped.
        std::copy(payload.begin(), payload.end(), mapped_.at(buffer->index));
        buffer->bytesused = static_cast<uint32_t>(payload.size());
        buffer->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        // Stamps are 100 s, 101 s and so on by position in the script, so a test can tell which
        // picture it received even after an earlier one was dropped.
        buffer->timestamp = {100 + static_cast<long>(streamed_), 0};
        ++streamed_;
        return 0;
      }
      case VIDIOC_STREAMON: log_.push_back("STREAMON"); return 0;
      case VIDIOC_STREAMOFF: log_.push_back("STREAMOFF"); return 0;
      default: return ENOTTY;
    }
  }

  core::Expected<void*, int> mmap(int, std::size_t, off_t offset) override {
    std::lock_guard lock(mutex_);
    const auto index = static_cast<uint32_t>(offset >> 20);
    mapped_[index] = buffers_.at(index).data();
    ++mappings_;
    return static_cast<void*>(mapped_[index]);
  }

  // Only the count changes, which is enough to show whether each mapping was undone.
  void munmap(void*, std::size_t) override {
    std::lock_guard lock(mutex_);
    --mappings_;
  }

  core::Expected<short, int> poll(int fd, int timeoutMilliseconds) override {
    {
      // The inner scope releases the mutex before the sleep below. Sleeping with it held would
      // block the test thread's own calls.
      std::lock_guard lock(mutex_);
      ScriptedCamera& camera = nodesByPath[open_[fd]];
      const bool over = streamed_ >= camera.frames.size();
      if (over && camera.afterFrames == pollError) return short{POLLERR};
      // Reports a picture so that the backend goes on to dequeue and meets the scripted error
      // there.
      if (over && camera.afterFrames > 0) return short{POLLIN};
      if (frameWaiting(camera)) return short{POLLIN};
    }
    // Nothing to stream: wait as a blocking poll would, but briefly.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMilliseconds, 5)));
    return short{0};
  }

  void close(int fd) override {
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    log_.push_back("close");
  }

  // The log with runs of one name folded into "NAME xN".
  std::vector<std::string> foldedLog() {
    // Two ENUM_FMT entries in a row become "ENUM_FMT x2". QUERYBUF and QBUF alternate while
    // buffers are set up, so those aren't folded.
    std::lock_guard lock(mutex_);
    std::vector<std::string> folded;
    for (size_t i = 0; i < log_.size();) {
      size_t j = i;
      while (j < log_.size() && log_[j] == log_[i]) ++j;
      folded.push_back(j - i == 1 ? log_[i] : log_[i] + " x" + std::to_string(j - i));
      i = j;
    }
    return folded;
  }
  long count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return std::count(log_.begin(), log_.end(), name);
  }
  size_t openCount() {
    std::lock_guard lock(mutex_);
    return open_.size();
  }
  int mappingCount() {
    std::lock_guard lock(mutex_);
    return mappings_;
  }

  // Tests read this without the lock. S_FMT is sent inside startRunning on the test's own thread,
  // so the value is settled by then.
  v4l2_pix_format requested{};

 private:
  // The caller must hold mutex_. A picture needs both a frame left in the script and a queued
  // buffer to put it in.
  bool frameWaiting(const ScriptedCamera& camera) const {
    return streamed_ < camera.frames.size() && !queued_.empty();
  }

  std::mutex mutex_;
  int nextFd_ = 10;
  std::map<int, std::string> open_;
  std::vector<std::string> log_;
  std::vector<std::vector<uint8_t>> buffers_;
  std::map<uint32_t, uint8_t*> mapped_;
  std::vector<uint32_t> queued_;
  // Counts over the whole object, not per node or per session, and isn't reset when streaming
  // stops.
  size_t streamed_ = 0;
  int mappings_ = 0;
};

// A YUYV picture of width x height in one colour (Y, U, V), rows padded.
std::vector<uint8_t> yuyvPicture(int width, int height, uint8_t y, uint8_t u, uint8_t v, int padding = 0) {
  std::vector<uint8_t> bytes;
  for (int row = 0; row < height; ++row) {
    // Each step writes four bytes for two pixels, so a row 6 wide takes 12 bytes before padding.
    for (int x = 0; x < width; x += 2) bytes.insert(bytes.end(), {y, u, y, v});
    // The padding isn't a neutral value, so a converter that ignored the row length would read it
    // as colour and fail the comparison.
    bytes.insert(bytes.end(), static_cast<size_t>(padding), 0xAB);
  }
  return bytes;
}

// Devices with one YUYV camera at /dev/video0 that streams `frames` pictures
// of one colour at width x height.
std::shared_ptr<ScriptedDevices> yuyvCamera(uint32_t width, uint32_t height, size_t frames, uint8_t luma) {
  auto devices = std::make_shared<ScriptedDevices>();
  ScriptedCamera camera{.sizes = {{V4L2_PIX_FMT_YUYV, {{width, height}}}}};
  // Chroma of 128 is neutral, so the picture is a shade of grey set by luma alone.
  camera.frames.assign(frames, yuyvPicture(static_cast<int>(width), static_cast<int>(height), luma, 128, 128));
  devices->nodesByPath["/dev/video0"] = camera;
  return devices;
}

// Starts a session for each offer and checks what S_FMT was asked for. The cameras have no frames,
// because the negotiation is finished when the start returns.
TEST(V4l2Camera, NegotiatesTheFormatAndSizeNearestTheMediumPreset) {
  struct Case {
    const char* name;
    std::map<uint32_t, std::vector<FrameSize>> sizes;
    std::optional<v4l2_frmsize_stepwise> stepwise;
    uint32_t format;
    FrameSize size;
  };
  // Nearness is the difference in width plus that in height. 320 x 240 is 560 from the preset and
  // 800 x 600 is 280, so the larger one wins. A range that starts above the preset yields its
  // minimum.
  const Case cases[] = {
      {"the preset itself", {{V4L2_PIX_FMT_YUYV, {{320, 240}, {640, 480}, {1280, 720}}}}, {}, V4L2_PIX_FMT_YUYV, {640, 480}},
      {"the nearest larger size", {{V4L2_PIX_FMT_YUYV, {{320, 240}, {800, 600}}}}, {}, V4L2_PIX_FMT_YUYV, {800, 600}},
      {"MJPEG only", {{V4L2_PIX_FMT_MJPEG, {{1280, 720}, {640, 360}}}}, {}, V4L2_PIX_FMT_MJPEG, {640, 360}},
      {"MJPEG when its size is nearer",
       {{V4L2_PIX_FMT_YUYV, {{1280, 720}}}, {V4L2_PIX_FMT_MJPEG, {{640, 480}}}}, {}, V4L2_PIX_FMT_MJPEG, {640, 480}},
      {"YUYV on a tie", {{V4L2_PIX_FMT_YUYV, {{640, 480}}}, {V4L2_PIX_FMT_MJPEG, {{640, 480}}}}, {}, V4L2_PIX_FMT_YUYV, {640, 480}},
      {"a stepwise range", {{V4L2_PIX_FMT_YUYV, {}}}, v4l2_frmsize_stepwise{160, 1920, 16, 120, 1080, 8},
       V4L2_PIX_FMT_YUYV, {640, 480}},
      {"a range that starts above the preset", {{V4L2_PIX_FMT_YUYV, {}}}, v4l2_frmsize_stepwise{800, 1920, 16, 600, 1080, 8},
       V4L2_PIX_FMT_YUYV, {800, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto devices = std::make_shared<ScriptedDevices>();
    devices->nodesByPath["/dev/video0"] = ScriptedCamera{.sizes = c.sizes, .stepwise = c.stepwise};
    V4l2CameraSystem system(devices);
    core::SerialQueue queue("camera.test");
    FrameSink received;
    // Declared last and so destroyed first: its destructor ends the capture thread while the sink,
    // the queue and the devices still exist.
    auto session = startDefaultSession(system, queue, received);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->isRunning());
    EXPECT_EQ(devices->requested.pixelformat, c.format);
    EXPECT_EQ(devices->requested.width, c.size.width);
    EXPECT_EQ(devices->requested.height, c.size.height);
  }
}

// Follows one session from search to stop and checks the call log at both ends, since a release in
// the wrong order would leave the counts alone but change the log.
TEST(V4l2Camera, StreamsThroughMappedBuffersAndReleasesEverythingOnStop) {
  auto devices = yuyvCamera(640, 480, 3, 235);
  V4l2CameraSystem system(devices);
  core::SerialQueue queue("camera.test");
  // Taken after the queue is made, so that the comparison at the end turns on the session's
  // capture thread.
  const int threads = testbed::threadCount();
  FrameSink received;
  // Every frame, so that the count below does not depend on timing.
  auto session = startDefaultSession(system, queue, received, false);
  ASSERT_TRUE(session);
  ASSERT_TRUE(received.waitFor([&] { return received.frames.size() == 3; }));
  session->stopRunning();
  EXPECT_FALSE(session->isRunning());
  // The queue is serial, so this returns after everything queued earlier has run, and the frames
  // can then be examined.
  ASSERT_TRUE(queue.sync([] {}));

  // Opened twice to be found and checked, then once to stream.
  const std::vector<std::string> expected = {
      "open", "QUERYCAP", "ENUM_FMT x2", "close",   // the default camera
      "open", "QUERYCAP", "close",                  // the input
      "open", "ENUM_FMT x2", "ENUM_FRAMESIZES x2", "S_FMT", "S_PARM", "REQBUFS",
  };
  auto log = devices->foldedLog();
  // Must be an assertion, because the iterator arithmetic below would run past a shorter log.
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(std::count(log.begin(), log.end(), "STREAMON"), 1);
  // The order comes from Stream's destructor. Unmapping falls between the first two but isn't
  // logged, so the mapping count covers it.
  const std::vector<std::string> ending = {"STREAMOFF", "REQBUFS 0", "close"};
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()), ending);
  EXPECT_EQ(devices->openCount(), 0u);
  EXPECT_EQ(devices->mappingCount(), 0);
  EXPECT_EQ(testbed::threadCount(), threads);

  std::lock_guard lock(received.mutex);
  for (size_t i = 0; i < received.frames.size(); ++i) {
    const auto& frame = received.frames[i];
    EXPECT_EQ(frame.pixels->width(), 640);
    EXPECT_EQ(frame.pixels->height(), 480);
    EXPECT_TRUE(frame.pixels->opaque());
    // Luma 235 with neutral chroma is full white, and the top byte is the alpha the converter
    // sets.
    EXPECT_EQ(frame.pixels->pixel(320, 240), 0xFFFFFFFFu);
    // The driver's monotonic stamp: 100 s, 101 s, 102 s.
    EXPECT_EQ(frame.hostTimeNanoseconds, (100 + static_cast<int64_t>(i)) * 1'000'000'000);
  }
}

// Calls the converter directly, without devices, on pictures with 4 bytes of padding a row.
TEST(V4l2Camera, ConvertsYuyvColoursWithPaddedRows) {
  struct Case {
    const char* name;
    uint8_t y, u, v;
    uint32_t bgra;  // as 0xAARRGGBB
  };
  // The last two cases push channels out of range. For Y = 255 and V = 255, green is (71222 -
  // 26416 + 128) >> 8 = 175, or 0xAF, while red and blue pass 255 and are clamped.
  const Case cases[] = {
      {"white", 235, 128, 128, 0xFFFFFFFF}, {"black", 16, 128, 128, 0xFF000000},
      {"red", 81, 90, 240, 0xFFFF0000},     {"green", 145, 54, 34, 0xFF00FF00},
      {"blue", 41, 240, 110, 0xFF0000FF},   {"red and blue clamped above", 255, 128, 255, 0xFFFFAFFF},
      {"red clamped below", 16, 128, 0, 0xFF006800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = image::PixelBuffer::make(6, 3);
    ASSERT_TRUE(target);
    const auto source = yuyvPicture(6, 3, c.y, c.u, c.v, 4);
    // 16 is 6 pixels * 2 bytes + 4 of padding.
    ASSERT_TRUE(convertYuyv(source, 16, *target));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 6; ++x) {
        const uint32_t got = target->pixel(x, y);
        // Compares channel by channel with a tolerance of 3, because the inputs are rounded
        // colours. Comparing the packed values would turn a slip of one in red into a huge
        // difference.
        for (int shift : {0, 8, 16, 24}) {
          const int channel = static_cast<int>((got >> shift) & 0xFF);
          const int want = static_cast<int>((c.bgra >> shift) & 0xFF);
          ASSERT_NEAR(channel, want, 3) << "pixel " << x << "," << y << " bits " << shift;
        }
      }
    }
  }
  auto target = image::PixelBuffer::make(6, 3);
  // Two rows give 32 bytes where three need at least 16 * 2 + 12 = 44, so the conversion must
  // refuse.
  const auto shortPicture = yuyvPicture(6, 2, 235, 128, 128, 4);
  EXPECT_FALSE(convertYuyv(shortPicture, 16, *target));
}

TEST(V4l2Camera, DecodesMjpegAndDropsADamagedPicture) {
  auto devices = std::make_shared<ScriptedDevices>();
  ScriptedCamera camera{.sizes = {{V4L2_PIX_FMT_MJPEG, {{640, 480}}}}};
  const auto red = encodeMjpeg(640, 480, std::vector<uint8_t>(640 * 480, 76), 85, 255);  // full-range red
  ASSERT_FALSE(red.empty());
  // The first payload is no JPEG picture at all, and the second is valid.
  camera.frames = {std::vector<uint8_t>(2000, 0x5A), red};
  devices->nodesByPath["/dev/video0"] = camera;
  V4l2CameraSystem system(devices);
  core::SerialQueue queue("camera.test");
  FrameSink received;
  auto session = startDefaultSession(system, queue, received, false);
  ASSERT_TRUE(session);
  ASSERT_TRUE(received.waitFor([&] { return !received.frames.empty(); }));
  session->stopRunning();
  ASSERT_TRUE(queue.sync([] {}));
  std::lock_guard lock(received.mutex);
  ASSERT_EQ(received.frames.size(), 1u);
  // A picture that can't be decoded costs only itself: no error is raised and the stream goes on.
  EXPECT_FALSE(received.error);
  // The stamp of 101 s belongs to the second payload, which shows that the first was taken from
  // the camera and dropped.
  EXPECT_EQ(received.frames[0].hostTimeNanoseconds, 101'000'000'000) << "not the second picture";
  const uint32_t pixel = received.frames[0].pixels->pixel(100, 100);
  EXPECT_EQ(pixel >> 24, 0xFFu);
  // Limits rather than exact values, since JPEG is lossy and the colour conversion rounds.
  EXPECT_GE((pixel >> 16) & 0xFF, 240u);
  EXPECT_LE((pixel >> 8) & 0xFF, 15u);
  EXPECT_LE(pixel & 0xFF, 15u);
}

TEST(V4l2Camera, DropsFramesThatArriveWhileOneStillWaitsOnTheQueue) {
  for (bool discardsLate : {true, false}) {
    SCOPED_TRACE(discardsLate);
    auto devices = yuyvCamera(64, 48, 5, 16);
    V4l2CameraSystem system(devices);
    core::SerialQueue queue("camera.test");
    // Hold the queue until every frame has been taken from the device.
    std::mutex gate;
    // Locked before the task below is queued, so the queue stalls on it and no frame can reach the
    // sink yet.
    std::unique_lock closed(gate);
    queue.async([&gate] { std::lock_guard wait(gate); });
    FrameSink received;
    auto session = startDefaultSession(system, queue, received, discardsLate);
    ASSERT_TRUE(session);
    // Four buffers queued at the start, then one given back per frame, after
    // the frame was delivered or dropped.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Nine QBUF calls mean that all five frames have been handled. The deadline only keeps a
    // broken backend from hanging the test.
    while (devices->count("QBUF") < 4 + 5 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    // Has to come before the sync, which waits behind the task that is blocked on this gate.
    closed.unlock();
    ASSERT_TRUE(queue.sync([] {}));
    // Stopping comes after the sync because it drops frames still waiting on the queue, which
    // would spoil the count.
    session->stopRunning();
    std::lock_guard lock(received.mutex);
    // With late frames discarded, the first waits on the stalled queue and the other four are
    // dropped. Otherwise all five wait and arrive.
    EXPECT_EQ(received.frames.size(), discardsLate ? 1u : 5u);
  }
}

TEST(V4l2Camera, AnUnpluggedOrFailingCameraStopsTheSessionAndSaysWhich) {
  struct Case {
    const char* name;
    int afterFrames;
    bool disconnected;
  };
  // The first case ends in the poll branch of the capture loop. The other two pass through
  // streamError, which sorts ENODEV as disconnected and EIO as failed.
  const Case cases[] = {
      {"the poll reports an error", pollError, true},
      {"the device is gone when dequeued", ENODEV, true},
      {"streaming fails otherwise", EIO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto devices = yuyvCamera(64, 48, 2, 16);
    // Set before the session starts, while no capture thread is reading the script.
    devices->nodesByPath["/dev/video0"].afterFrames = c.afterFrames;
    V4l2CameraSystem system(devices);
    core::SerialQueue queue("camera.test");
    FrameSink received;
    auto session = startDefaultSession(system, queue, received, false);
    ASSERT_TRUE(session);
    // The notice comes from the capture thread, the frames through the queue:
    // neither is ordered after the other, so wait for both before stopping,
    // which drops frames still waiting on the queue.
    ASSERT_TRUE(received.waitFor(
        [&] { return (received.disconnected || received.error) && received.frames.size() == 2; }));
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(received.disconnected, c.disconnected);
    if (!c.disconnected) {
      EXPECT_EQ(received.error->kind, CameraError::Kind::failed);
    }
    // The capture thread let go of the device on its way out.
    EXPECT_EQ(devices->openCount(), 0u);
    EXPECT_EQ(devices->mappingCount(), 0);
    // Stopping a session that has already ended by itself must still work; it joins the finished
    // thread.
    session->stopRunning();
    ASSERT_TRUE(queue.sync([] {}));
    EXPECT_EQ(received.frameCount(), 2u);
  }
}

TEST(V4l2Camera, FindsTheFirstStreamingCameraAndRefusesWhatItCannotUse) {
  {
    auto devices = std::make_shared<ScriptedDevices>();
    // video0 is a metadata node, video1 streams only H.264, video2 is a camera.
    devices->nodesByPath["/dev/video0"] = ScriptedCamera{.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING,
                                                         .sizes = {{V4L2_PIX_FMT_YUYV, {{640, 480}}}}};
    devices->nodesByPath["/dev/video1"] = ScriptedCamera{.sizes = {{V4L2_PIX_FMT_H264, {{640, 480}}}}};
    devices->nodesByPath["/dev/video2"] = ScriptedCamera{.card = "Third", .sizes = {{V4L2_PIX_FMT_YUYV, {{640, 480}}}}};
    V4l2CameraSystem system(devices);
    // video0 fails the capability check, although it lists YUYV. video1 passes that check and
    // fails on its format.
    auto device = system.defaultVideoDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->localizedName(), "Third");
    EXPECT_EQ(device->uniqueID(), "usb-1:/dev/video2");
    // Unplugged between being found and being opened.
    devices->nodesByPath.erase("/dev/video2");
    auto input = system.makeDeviceInput(device);
    ASSERT_FALSE(input);
    // The node is gone, so the open fails with ENOENT. At this stage that is reported as
    // unavailable, while the same error during a start would count as disconnected.
    EXPECT_EQ(input.error().kind, CameraError::Kind::unavailable);
    EXPECT_EQ(devices->openCount(), 0u);
  }
  {
    auto devices = std::make_shared<ScriptedDevices>();
    V4l2CameraSystem system(devices);
    // With no nodes to try, the search returns null rather than an error.
    EXPECT_FALSE(system.defaultVideoDevice());
    EXPECT_EQ(system.authorization().authorizationStatus(MediaKind::video), AuthorizationStatus::authorized);
  }
}

// Covers the gap between making an input and starting: the input was valid when made, so the
// failure has to surface from startRunning.
TEST(V4l2Camera, AStartThatFailsReportsARuntimeErrorAndLeavesNothingOpen) {
  auto devices = std::make_shared<ScriptedDevices>();
  devices->nodesByPath["/dev/video0"] = ScriptedCamera{.sizes = {{V4L2_PIX_FMT_YUYV, {{640, 480}}}}};
  V4l2CameraSystem system(devices);
  auto device = system.defaultVideoDevice();
  ASSERT_TRUE(device);
  auto input = system.makeDeviceInput(device);
  ASSERT_TRUE(input);
  // The camera's formats change under us to one this backend cannot convert.
  devices->nodesByPath["/dev/video0"].sizes = {{V4L2_PIX_FMT_H264, {{640, 480}}}};
  auto session = system.makeSession();
  core::SerialQueue queue("camera.test");
  session->addInput(*input);
  session->addOutput(VideoDataOutput{true, &queue, [](CameraFrame) {}});
  std::optional<CameraError> error;
  // Writes a local without a lock, which works because the start fails before any capture thread
  // exists and the handler has run by the time startRunning returns.
  session->setRuntimeErrorHandler([&error](CameraError e) { error = std::move(e); });
  session->startRunning();
  EXPECT_FALSE(session->isRunning());
  ASSERT_TRUE(error);
  // The device opens, but its list holds neither YUYV nor MJPEG, so openStream gives up before it
  // sets a format.
  EXPECT_EQ(error->kind, CameraError::Kind::unsupported);
  // The descriptor was already open when the start failed, so this checks that dropping the
  // unfinished Stream closes it.
  EXPECT_EQ(devices->openCount(), 0u);
}

}  // namespace
}  // namespace camera::linux_camera
