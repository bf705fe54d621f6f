/*
 * Builds a session from the default camera, connects its output and handlers to the sink, and
 * starts it. Each callback writes under the sink's mutex and then notifies, which is what a
 * waiting test relies on.
 */
#include "platform/camera/testdata/frame_sink.h"

namespace camera {

std::unique_ptr<CaptureSession> startDefaultSession(CameraSystem& system, core::SerialQueue& queue,
                                                    FrameSink& sink, bool discardsLate) {
  auto device = system.defaultVideoDevice();
  if (!device) return nullptr;
  auto input = system.makeDeviceInput(device);
  if (!input) return nullptr;
  auto session = system.makeSession();
  session->setSessionPreset(SessionPreset::medium);
  // The sink is captured by reference and the queue by pointer, so both must outlive the session
  // and its queued frames.
  VideoDataOutput output{discardsLate, &queue, [&sink](CameraFrame frame) {
                           std::lock_guard lock(sink.mutex);
                           sink.frames.push_back(std::move(frame));
                           sink.changed.notify_all();
                         }};
  if (!session->canAddInput(**input) || !session->canAddOutput(output)) return nullptr;
  session->addInput(*input);
  session->addOutput(std::move(output));
  session->setDeviceDisconnectedHandler([&sink] {
    std::lock_guard lock(sink.mutex);
    sink.disconnected = true;
    sink.changed.notify_all();
  });
  session->setRuntimeErrorHandler([&sink](CameraError error) {
    std::lock_guard lock(sink.mutex);
    sink.error = std::move(error);
    sink.changed.notify_all();
  });
  // Started last, so an error or disconnect raised during the start already finds its handler.
  session->startRunning();
  return session;
}

}  // namespace camera
