// deskglass.node: the window addon's Node-API surface. The host's runtime
// resolves the napi_* functions from its own process; this library links no
// Node library.
//
// Each JavaScript environment that loads the addon (the main thread, every
// Worker) gets its own window server from the environment, kept as the
// environment's instance data and used only on that environment's thread.
#include <node_api.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "core/monotonic_clock.h"
#include "deskglass/window_questions.h"
#include "platform/desk/main_thread.h"
#include "platform/desk/window_server_choice.h"

namespace deskglass {
namespace {

// Deadlines are real time: the desk's waits are on its sockets.
core::MonotonicClock realClock;
int64_t now() { return *realClock.nowNanoseconds(); }

struct Instance {
  std::unique_ptr<desk::WindowServer> desk;
};

// The desk of an environment whose instance data could not be kept.
desk::NoWindowServer noDesk;

napi_value nothing(napi_env env) {
  napi_value null;
  return napi_get_null(env, &null) == napi_ok ? null : nullptr;
}

bool setNumber(napi_env env, napi_value object, const char* key, double value) {
  napi_value number;
  return napi_create_double(env, value, &number) == napi_ok &&
         napi_set_named_property(env, object, key, number) == napi_ok;
}

napi_value boolean(napi_env env, bool value) {
  napi_value result;
  return napi_get_boolean(env, value, &result) == napi_ok ? result : nullptr;
}

struct Arguments {
  size_t count = 2;  // capacity on the way in, the caller's count on the way out
  napi_value values[2] = {};
  desk::WindowServer* desk = &noDesk;
};

bool readArguments(napi_env env, napi_callback_info info, Arguments& arguments) {
  void* data = nullptr;
  if (napi_get_cb_info(env, info, &arguments.count, arguments.values, nullptr, &data) != napi_ok) return false;
  if (data) arguments.desk = static_cast<Instance*>(data)->desk.get();
  return true;
}

// The content-view address in a window handle: a buffer of exactly 8 bytes,
// read in this machine's byte order and never followed.
std::optional<uint64_t> handleAddress(napi_env env, napi_value value) {
  bool isBuffer = false;
  if (napi_is_buffer(env, value, &isBuffer) != napi_ok || !isBuffer) return std::nullopt;
  void* data = nullptr;
  size_t length = 0;
  if (napi_get_buffer_info(env, value, &data, &length) != napi_ok || length != 8 || !data) return std::nullopt;
  uint64_t address;
  std::memcpy(&address, data, sizeof address);
  return address;
}

int64_t deadline() { return now() + deskBudgetNs; }

// No C++ exception may cross into the engine: an allocation that fails
// mid-call ends it as a failed Node-API step would.
template <class F>
napi_value guarded(napi_env env, F&& body) {
  try {
    return body();
  } catch (...) {
    return nothing(env);
  }
}

// The window number of the host window whose content view `handle` names.
std::optional<int64_t> ownWindowNumber(napi_env env, desk::WindowServer& desk, napi_value handle) {
  auto address = handleAddress(env, handle);
  if (!address || !desk::isMainThread()) return std::nullopt;
  return deskglass::ownWindowNumber(desk, *address, deadline());
}

napi_value preventActivationCall(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    Arguments arguments;
    if (!readArguments(env, info, arguments)) return nullptr;
    if (arguments.count != 1) return boolean(env, false);
    auto address = handleAddress(env, arguments.values[0]);
    if (!address || !desk::isMainThread()) return boolean(env, false);
    return boolean(env, preventActivation(*arguments.desk, *address, deadline()));
  });
}

napi_value screenNotchesCall(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    Arguments arguments;
    if (!readArguments(env, info, arguments)) return nullptr;
    if (!desk::isMainThread()) return nothing(env);
    napi_value array;
    if (napi_create_array(env, &array) != napi_ok) return nullptr;
    auto notches = screenNotches(*arguments.desk, deadline());
    if (!notches) return nothing(env);
    uint32_t index = 0;
    for (const NotchRecord& notch : *notches) {
      napi_value record;
      if (napi_create_object(env, &record) != napi_ok) return nullptr;
      const bool made = setNumber(env, record, "id", notch.id) && setNumber(env, record, "x", notch.x) &&
                        setNumber(env, record, "y", notch.y) && setNumber(env, record, "width", notch.width) &&
                        setNumber(env, record, "height", notch.height) && setNumber(env, record, "left", notch.left) &&
                        setNumber(env, record, "right", notch.right) &&
                        setNumber(env, record, "notchHeight", notch.notchHeight);
      if (!made || napi_set_element(env, array, index++, record) != napi_ok) return nullptr;
    }
    return array;
  });
}

napi_value statusWindowsCall(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    Arguments arguments;
    if (!readArguments(env, info, arguments)) return nullptr;
    if (arguments.count > 1) return nothing(env);
    std::optional<int64_t> own;
    if (arguments.count == 1) {
      own = ownWindowNumber(env, *arguments.desk, arguments.values[0]);
      if (!own) return nothing(env);
    }
    napi_value array;
    if (napi_create_array(env, &array) != napi_ok) return nullptr;
    auto windows = statusWindows(*arguments.desk, own, deadline());
    if (!windows) return nothing(env);
    uint32_t index = 0;
    for (const WindowRecord& window : *windows) {
      napi_value record;
      const bool made = napi_create_object(env, &record) == napi_ok && setNumber(env, record, "x", window.x) &&
                        setNumber(env, record, "y", window.y) && setNumber(env, record, "width", window.width) &&
                        setNumber(env, record, "height", window.height) &&
                        napi_set_element(env, array, index++, record) == napi_ok;
      if (!made) return nothing(env);
    }
    return array;
  });
}

napi_value screensAsleepCall(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    Arguments arguments;
    if (!readArguments(env, info, arguments)) return nullptr;
    if (arguments.count != 0) return nothing(env);
    auto asleep = screensAsleep(*arguments.desk, deadline());
    if (!asleep) return nothing(env);
    return boolean(env, *asleep);
  });
}

void finalize(napi_env, void* data, void*) { delete static_cast<Instance*>(data); }

// Takes and clears a pending exception, so that loading never throws.
void clearPendingException(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception;
    napi_get_and_clear_last_exception(env, &exception);
  }
}

napi_value initialize(napi_env env, napi_value exports) {
  Instance* instance = nullptr;
  try {
    instance = new Instance{desk::windowServerFromEnvironment()};
  } catch (const std::bad_alloc&) {
  }
  if (instance && napi_set_instance_data(env, instance, finalize, nullptr) != napi_ok) {
    delete instance;
    instance = nullptr;
  }
  struct Export {
    const char* name;
    napi_callback callback;
  };
  const Export exportsInOrder[] = {{"preventActivation", preventActivationCall},
                                   {"screenNotches", screenNotchesCall},
                                   {"statusWindows", statusWindowsCall},
                                   {"screensAsleep", screensAsleepCall}};
  bool first = true;
  for (const Export& entry : exportsInOrder) {
    napi_value function = nullptr;
    const bool created =
        napi_create_function(env, entry.name, NAPI_AUTO_LENGTH, entry.callback, instance, &function) == napi_ok;
#ifdef DESKGLASS_FAIL_FIRST_ATTACH
    // Test build: Node-API itself refuses to attach the first export.
    if (first) function = nullptr;
#endif
    const bool attached = created && napi_set_named_property(env, exports, entry.name, function) == napi_ok;
    if (!attached && first) {
      clearPendingException(env);
      return nullptr;
    }
    first = false;
  }
  clearPendingException(env);
  return exports;
}

}  // namespace
}  // namespace deskglass

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return deskglass::initialize(env, exports);
}

}
