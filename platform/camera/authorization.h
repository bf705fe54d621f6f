// Authorization: whether this program may use the camera and the microphone,
// and the request that asks the person when they have not decided yet.
//
// Threading: any thread. requestAccess's `done` runs exactly once, on any
// thread and possibly before requestAccess returns; hand it on to the thread
// that needs the answer.
#pragma once

#include <functional>

namespace camera {

enum class MediaKind { video, audio };

// The raw values are the platform's, which the panel compares against.
enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

class Authorization {
 public:
  virtual ~Authorization() = default;
  virtual AuthorizationStatus authorizationStatus(MediaKind kind) = 0;
  // Asks only while the status is notDetermined; otherwise answers at once
  // whether it is authorized.
  virtual void requestAccess(MediaKind kind, std::function<void(bool granted)> done) = 0;
};

}  // namespace camera
