/*
 * Finds a V4L2 camera, agrees on a format with it and streams its pictures to a session's output.
 * A device found by probing the nodes becomes an input after a second probe, and starting a
 * session opens the node again, on the caller's thread, to build a Stream. That Stream then moves
 * to the capture thread, which polls, dequeues, converts, delivers and requeues until it is told
 * to stop or something fails. The threads meet at an atomic stop flag and a join. Stream's
 * destructor releases the device on every way out, including a start that fails halfway.
 */
#include "platform/camera/linux/v4l2_camera_system.h"

#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "platform/camera/linux/frame_conversion.h"
#include "platform/camera/session_base.h"

namespace camera::linux_camera {

namespace {

constexpr int presetWidth = 640;
constexpr int presetHeight = 480;
// A request, not a promise: the driver may grant another number, and openStream accepts two or
// more.
constexpr uint32_t bufferCount = 4;
// How often the capture thread looks up from an idle camera to see whether it
// should stop: the longest stopRunning waits.
constexpr int stopCheckMilliseconds = 50;

std::string describe(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// V4L2 text fields have a fixed size, so the length is bounded by the field in case no terminating
// zero is found.
std::string text(const uint8_t* bytes, std::size_t size) {
  const auto* begin = reinterpret_cast<const char*>(bytes);
  return std::string(begin, strnlen(begin, size));
}

// Applied both to what a camera offers and to what it answers to S_FMT. The capture thread only
// tells MJPEG from the rest and treats the rest as YUYV, so a format added here also needs its own
// branch in convert.
bool converts(uint32_t pixelFormat) {
  return pixelFormat == V4L2_PIX_FMT_YUYV || pixelFormat == V4L2_PIX_FMT_MJPEG;
}

class V4l2Device final : public CaptureDevice {
 public:
  V4l2Device(std::string path, std::string uniqueID, std::string name)
      : path_(std::move(path)), uniqueID_(std::move(uniqueID)), name_(std::move(name)) {}
  const std::string& uniqueID() const override { return uniqueID_; }
  const std::string& localizedName() const override { return name_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string uniqueID_;
  std::string name_;
};

// An input is a device that answered as a streaming camera when it was made.
// It holds no descriptor: a session opens the device while it runs, so that a
// stopped session leaves nothing open.
class V4l2Input final : public DeviceInput {
 public:
  explicit V4l2Input(std::shared_ptr<CaptureDevice> device) : device_(std::move(device)) {}
  const std::shared_ptr<CaptureDevice>& device() const override { return device_; }
  // The unchecked cast relies on makeDeviceInput, which tests the device's type before it builds
  // an input.
  const std::string& path() const { return static_cast<const V4l2Device&>(*device_).path(); }

 private:
  std::shared_ptr<CaptureDevice> device_;
};

// The capabilities of the device behind `fd`, when it captures video by streaming.
std::optional<v4l2_capability> streamingCamera(VideoDevices& devices, int fd) {
  v4l2_capability capability{};
  if (devices.ioctl(fd, VIDIOC_QUERYCAP, &capability) != 0) return std::nullopt;
  // One camera can own several nodes. The capabilities field covers the whole device, while
  // device_caps, when present, covers just this node, so a camera's metadata node isn't mistaken
  // for its video node.
  const uint32_t caps =
      (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return std::nullopt;
  return capability;
}

// Asks for index 0, 1, 2 and so on until the driver refuses one. Any error ends the list in the
// same way, so a device that has gone yields an empty or shortened list rather than a failure. The
// limit of 64 stops a driver that never refuses.
std::vector<uint32_t> offeredFormats(VideoDevices& devices, int fd) {
  std::vector<uint32_t> formats;
  for (uint32_t index = 0; index < 64; ++index) {
    v4l2_fmtdesc description{};
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (devices.ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) break;
    formats.push_back(description.pixelformat);
  }
  return formats;
}

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Sums the differences in width and height: 640 x 360 is 120 away from the preset and 1280 x 720
// is 640 + 240 = 880 away. The gap subtracts the smaller from the larger because unsigned values
// would wrap below zero.
uint64_t distance(Size size) {
  auto gap = [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; };
  return static_cast<uint64_t>(gap(size.width, presetWidth)) + gap(size.height, presetHeight);
}

// Rounds to the nearest step counted from the minimum, not from zero. With a minimum of 100 and a
// step of 48, 640 becomes 100 + (540 + 24) / 48 * 48 = 628. A step of 0 or 1 returns early, which
// also avoids dividing by zero.
uint32_t clampToStep(uint32_t wanted, uint32_t minimum, uint32_t maximum, uint32_t step) {
  if (wanted <= minimum) return minimum;
  if (wanted >= maximum) return maximum;
  if (step <= 1) return wanted;
  return minimum + (wanted - minimum + step / 2) / step * step;
}

// The size of `format` nearest to the medium preset; the preset itself when
// the device does not list its sizes (S_FMT then adjusts it).
Size nearestSize(VideoDevices& devices, int fd, uint32_t format) {
  std::optional<Size> best;
  for (uint32_t index = 0; index < 256; ++index) {
    v4l2_frmsizeenum size{};
    size.index = index;
    size.pixel_format = format;
    if (devices.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      const Size offered{size.discrete.width, size.discrete.height};
      // The strict comparison keeps the size listed first when two are equally near.
      if (!best || distance(offered) < distance(*best)) best = offered;
    } else {
      const auto& range = size.stepwise;
      // One stepwise or continuous entry describes the whole range, so there is nothing further to
      // enumerate.
      return {clampToStep(presetWidth, range.min_width, range.max_width, range.step_width),
              clampToStep(presetHeight, range.min_height, range.max_height, range.step_height)};
    }
  }
  return best.value_or(Size{presetWidth, presetHeight});
}

// What a running session streams with. The capture thread owns it from the
// start on and releases it when it leaves, so that stopping only has to wait.
struct Stream {
  std::shared_ptr<VideoDevices> devices;
  // Negative until the open succeeds; the destructor then has nothing to release.
  int fd = -1;
  uint32_t pixelFormat = 0;
  int width = 0;
  int height = 0;
  std::size_t bytesPerRow = 0;
  struct Mapping {
    void* address = nullptr;
    std::size_t length = 0;
  };
  // Position in this vector equals the driver's buffer index, because openStream maps them in
  // index order. takeFrame looks pictures up that way.
  std::vector<Mapping> buffers;
  bool streaming = false;

  Stream() = default;
  // A copy would unmap the buffers and close the descriptor a second time.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // Undoes openStream in reverse and copes with a stream that is only partly set up. Streaming
  // stops first so that the camera no longer fills the buffers, and they are unmapped before
  // REQBUFS with a count of zero, since a driver may refuse to free buffers that are still mapped.
  // The descriptor goes last because the earlier calls need it.
  ~Stream() {
    if (fd < 0) return;
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (streaming) devices->ioctl(fd, VIDIOC_STREAMOFF, &type);
    for (const Mapping& mapping : buffers) devices->munmap(mapping.address, mapping.length);
    if (!buffers.empty()) {
      v4l2_requestbuffers release{};
      release.count = 0;
      release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      release.memory = V4L2_MEMORY_MMAP;
      devices->ioctl(fd, VIDIOC_REQBUFS, &release);
    }
    devices->close(fd);
  }
};

// These three codes mean that the device or its node has gone. The kind matters to the callers:
// disconnected leads to notifyDisconnected, and other kinds go to the runtime error handler.
CameraError streamError(const char* what, int error) {
  if (error == ENODEV || error == ENXIO || error == ENOENT) {
    return CameraError{CameraError::Kind::disconnected, describe(what, error)};
  }
  return CameraError{CameraError::Kind::failed, describe(what, error)};
}

// Opens the device and sets it streaming at the preset's size in a format
// this backend converts, YUYV or MJPEG.
core::Expected<std::unique_ptr<Stream>, CameraError> openStream(const std::shared_ptr<VideoDevices>& devices,
                                                               const std::string& path) {
  auto stream = std::make_unique<Stream>();
  // Set before the descriptor, as the destructor calls through it. Once fd is stored, each early
  // return below cleans up by dropping the stream.
  stream->devices = devices;
  auto fd = devices->open(path);
  if (!fd) return core::unexpected(streamError("cannot open the camera", fd.error()));
  stream->fd = *fd;

  // The format whose nearest size is nearest the preset; YUYV on a tie, as
  // it costs no decoding.
  std::optional<uint32_t> chosen;
  Size chosenSize;
  const auto offered = offeredFormats(*devices, stream->fd);
  for (uint32_t format : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
    if (std::find(offered.begin(), offered.end(), format) == offered.end()) continue;
    const Size size = nearestSize(*devices, stream->fd, format);
    // YUYV is tried first and MJPEG must be strictly nearer to replace it. YUYV at 1280 x 720
    // loses to MJPEG at 640 x 480, 880 against 0.
    if (!chosen || distance(size) < distance(chosenSize)) {
      chosen = format;
      chosenSize = size;
    }
  }
  if (!chosen) {
    return core::unexpected(
        CameraError{CameraError::Kind::unsupported, "the camera offers neither YUYV nor MJPEG"});
  }

  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = chosenSize.width;
  format.fmt.pix.height = chosenSize.height;
  format.fmt.pix.pixelformat = *chosen;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  // The ioctl wrapper returns 0 or the error number itself, so errno isn't read here.
  if (int error = devices->ioctl(stream->fd, VIDIOC_S_FMT, &format)) {
    return core::unexpected(streamError("cannot set the picture format", error));
  }
  // The driver answers with what it will really send.
  const auto& pix = format.fmt.pix;
  // S_FMT may succeed with a different format or size from the one asked for. The upper bound
  // keeps the casts to int and the width * 2 below far from overflow.
  if (!converts(pix.pixelformat) || pix.width == 0 || pix.height == 0 || pix.width > 16384 || pix.height > 16384) {
    return core::unexpected(
        CameraError{CameraError::Kind::unsupported, "the camera chose a format it cannot convert"});
  }
  stream->pixelFormat = pix.pixelformat;
  stream->width = static_cast<int>(pix.width);
  stream->height = static_cast<int>(pix.height);
  // Compressed formats can report zero bytes a line. The fallback is the packed YUYV row, and the
  // MJPEG path doesn't read the value.
  stream->bytesPerRow = pix.bytesperline ? pix.bytesperline : pix.width * 2;

  // 30 frames a second where the camera can; it picks its own rate otherwise.
  v4l2_streamparm rate{};
  rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  rate.parm.capture.timeperframe = {1, 30};
  // The result is ignored on purpose, because a camera that can't set its rate still streams.
  devices->ioctl(stream->fd, VIDIOC_S_PARM, &rate);

  v4l2_requestbuffers request{};
  request.count = bufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (int error = devices->ioctl(stream->fd, VIDIOC_REQBUFS, &request)) {
    return core::unexpected(streamError("cannot get streaming buffers", error));
  }
  // The driver writes the granted number back into count. With two or more, it can fill one buffer
  // while another is being converted.
  if (request.count < 2) {
    return core::unexpected(CameraError{CameraError::Kind::failed, "the camera gave too few streaming buffers"});
  }
  for (uint32_t index = 0; index < request.count; ++index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (int error = devices->ioctl(stream->fd, VIDIOC_QUERYBUF, &buffer)) {
      return core::unexpected(streamError("cannot query a streaming buffer", error));
    }
    auto address = devices->mmap(stream->fd, buffer.length, static_cast<off_t>(buffer.m.offset));
    if (!address) return core::unexpected(streamError("cannot map a streaming buffer", address.error()));
    // Recorded before the buffer is queued, so that the destructor unmaps it even if queuing
    // fails.
    stream->buffers.push_back({*address, buffer.length});
    if (int error = devices->ioctl(stream->fd, VIDIOC_QBUF, &buffer)) {
      return core::unexpected(streamError("cannot queue a streaming buffer", error));
    }
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int error = devices->ioctl(stream->fd, VIDIOC_STREAMON, &type)) {
    return core::unexpected(streamError("cannot start streaming", error));
  }
  // Set only after STREAMON succeeds, which keeps the destructor from stopping a stream that never
  // started.
  stream->streaming = true;
  return stream;
}

// Runs one capture thread at a time. The thread uses this object until it ends, so the destructor
// has to stop and join it before the members go away.
class V4l2Session final : public SessionBase {
 public:
  explicit V4l2Session(std::shared_ptr<VideoDevices> devices) : devices_(std::move(devices)) {}
  ~V4l2Session() override { stopRunning(); }

  void startRunning() override {
    if (isRunning()) return;
    // A capture that ended by itself leaves a finished thread that is still joinable, and
    // assigning a new std::thread over it would terminate the program.
    joinThread();
    if (!input()) {
      notifyError(CameraError{CameraError::Kind::failed, "the session has no input"});
      return;
    }
    // Opening happens on the caller's thread, so a failed start is reported before startRunning
    // returns and no thread is created. The cast matches the type check in accepts.
    auto stream = openStream(devices_, static_cast<const V4l2Input&>(*input()).path());
    if (!stream) {
      if (stream.error().kind == CameraError::Kind::disconnected) {
        notifyDisconnected();
      } else {
        notifyError(std::move(stream.error()));
      }
      return;
    }
    // Must be cleared before the thread starts, or the true left by an earlier stop would end the
    // loop at once.
    stopping_ = false;
    beginDelivery();
    thread_ = std::thread([this, stream = std::move(*stream)]() mutable { capture(std::move(stream)); });
  }

  // The flag has to be set before the join. A healthy capture loop leaves on nothing else, so
  // joining first would wait forever.
  void stopRunning() override {
    stopping_ = true;
    endDelivery();
    joinThread();
  }

 private:
  bool accepts(const DeviceInput& input) const override {
    return dynamic_cast<const V4l2Input*>(&input) != nullptr;
  }

  // A thread can't join itself, so a call made on the capture thread leaves it joinable for a
  // later call from elsewhere.
  void joinThread() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  void capture(std::unique_ptr<Stream> stream) {
    // Filled for MJPEG only. Whether it holds a decoder is what convert uses to choose the path.
    std::optional<MjpegDecoder> decoder;
    if (stream->pixelFormat == V4L2_PIX_FMT_MJPEG) decoder.emplace();
    std::optional<CameraError> failure;
    while (!stopping_ && !failure) {
      // A timeout returns no flags, matches no branch below and simply brings the loop back to
      // read stopping_ again.
      auto ready = stream->devices->poll(stream->fd, stopCheckMilliseconds);
      if (!ready) {
        failure = streamError("cannot wait for the camera", ready.error());
      } else if (*ready & (POLLERR | POLLHUP | POLLNVAL)) {
        // A camera that is unplugged wakes its waiters with an error.
        failure = CameraError{CameraError::Kind::disconnected, "the camera went away"};
      } else if (*ready & POLLIN) {
        failure = takeFrame(*stream, decoder);
      }
    }
    // The device is released before anyone is notified, so whoever hears of the failure finds it
    // already closed.
    stream.reset();
    // Once a stop is requested, a failure that came at the same moment isn't reported.
    if (!failure || stopping_) return;
    if (failure->kind == CameraError::Kind::disconnected) {
      notifyDisconnected();
    } else {
      notifyError(std::move(*failure));
    }
  }

  // Handles one dequeued buffer. An empty result means carry on, even when the picture was
  // dropped, and an error ends the capture.
  std::optional<CameraError> takeFrame(Stream& stream, std::optional<MjpegDecoder>& decoder) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (int error = stream.devices->ioctl(stream.fd, VIDIOC_DQBUF, &buffer)) {
      // No picture was ready after all, so the loop goes back to polling.
      if (error == EAGAIN) return std::nullopt;
      return streamError("cannot take a picture from the camera", error);
    }
    if (buffer.index >= stream.buffers.size()) {
      return CameraError{CameraError::Kind::failed, "the camera returned an unknown buffer"};
    }
    // Read before converting, so that a fallback to the host clock doesn't include the conversion
    // time.
    const int64_t capturedAt = timestampOf(buffer);
    std::shared_ptr<image::PixelBuffer> pixels;
    // Conversion is the costly part and is skipped when no frame is wanted or the driver marked
    // the data as damaged. The buffer is still requeued below; otherwise the camera would soon
    // have none left to fill.
    if (wantsFrame() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
      const auto& mapping = stream.buffers[buffer.index];
      const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(mapping.address),
                                           std::min<std::size_t>(buffer.bytesused, mapping.length));
      pixels = convert(stream, bytes, decoder);
    }
    // The picture is a copy, so the buffer may go back to the camera at once.
    if (pixels) deliver(CameraFrame{std::move(pixels), capturedAt});
    if (int error = stream.devices->ioctl(stream.fd, VIDIOC_QBUF, &buffer)) {
      return streamError("cannot give a buffer back to the camera", error);
    }
    return std::nullopt;
  }

  static int64_t timestampOf(const v4l2_buffer& buffer) {
    // Drivers that stamp on the monotonic clock give the moment of capture;
    // others get the moment the picture was taken from them.
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
        (buffer.timestamp.tv_sec != 0 || buffer.timestamp.tv_usec != 0)) {
      return static_cast<int64_t>(buffer.timestamp.tv_sec) * 1'000'000'000 +
             static_cast<int64_t>(buffer.timestamp.tv_usec) * 1000;
    }
    return core::hostTimeNanoseconds();
  }

  // Makes a fresh buffer for each picture, because a delivered frame can still be waiting when the
  // next one is converted. Null means that allocation or conversion failed, which costs this one
  // frame and not the session.
  static std::shared_ptr<image::PixelBuffer> convert(const Stream& stream, std::span<const uint8_t> bytes,
                                                     std::optional<MjpegDecoder>& decoder) {
    auto made = image::PixelBuffer::make(stream.width, stream.height);
    if (!made) return nullptr;
    auto pixels = std::make_shared<image::PixelBuffer>(std::move(*made));
    const bool ok = decoder ? decoder->decode(bytes, *pixels) : convertYuyv(bytes, stream.bytesPerRow, *pixels);
    return ok ? pixels : nullptr;
  }

  std::shared_ptr<VideoDevices> devices_;
  // Written by the thread that starts or stops the session and read by the capture thread, hence
  // atomic.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

V4l2CameraSystem::V4l2CameraSystem(std::shared_ptr<VideoDevices> devices) : devices_(std::move(devices)) {}

// Opens each node in turn and returns the first that streams video in a format this backend
// converts. Nodes that can't be opened are passed over, and each opened node is closed again
// before the search goes on or returns.
std::shared_ptr<CaptureDevice> V4l2CameraSystem::defaultVideoDevice() {
  for (const std::string& path : devices_->nodes()) {
    auto fd = devices_->open(path);
    if (!fd) continue;
    std::shared_ptr<CaptureDevice> found;
    if (auto capability = streamingCamera(*devices_, *fd)) {
      const auto formats = offeredFormats(*devices_, *fd);
      if (std::any_of(formats.begin(), formats.end(), converts)) {
        const std::string bus = text(capability->bus_info, sizeof capability->bus_info);
        // Nodes of one camera can share a bus name, so the path is appended, as in
        // "usb-1:/dev/video2". Without a bus name the path stands alone.
        found = std::make_shared<V4l2Device>(path, bus.empty() ? path : bus + ":" + path,
                                             text(capability->card, sizeof capability->card));
      }
    }
    devices_->close(*fd);
    if (found) return found;
  }
  return nullptr;
}

core::Expected<std::shared_ptr<DeviceInput>, CameraError> V4l2CameraSystem::makeDeviceInput(
    const std::shared_ptr<CaptureDevice>& device) {
  // A null device also gives a null result here, so it is refused like one of another type.
  auto* v4l2 = dynamic_cast<const V4l2Device*>(device.get());
  if (!v4l2) return core::unexpected(CameraError{CameraError::Kind::unavailable, "not a V4L2 camera"});
  auto fd = devices_->open(v4l2->path());
  if (!fd) {
    return core::unexpected(
        CameraError{CameraError::Kind::unavailable, describe("cannot open the camera", fd.error())});
  }
  // Only the streaming capability is checked again. Formats that have changed since the search
  // show up later, as an unsupported error from startRunning.
  const bool usable = streamingCamera(*devices_, *fd).has_value();
  devices_->close(*fd);
  if (!usable) {
    return core::unexpected(CameraError{CameraError::Kind::unavailable, "the device no longer captures video"});
  }
  return std::shared_ptr<DeviceInput>(std::make_shared<V4l2Input>(device));
}

std::unique_ptr<CaptureSession> V4l2CameraSystem::makeSession() { return std::make_unique<V4l2Session>(devices_); }

}  // namespace camera::linux_camera
