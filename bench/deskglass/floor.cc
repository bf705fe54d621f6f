// deskglass_floor.node: one Node-API function that returns null, the floor
// under the addon's call costs (what crossing into native code costs alone).
#include <node_api.h>

namespace {

napi_value nothing(napi_env env, napi_callback_info) {
  napi_value null;
  return napi_get_null(env, &null) == napi_ok ? null : nullptr;
}

}  // namespace

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  napi_value function;
  if (napi_create_function(env, "nothing", NAPI_AUTO_LENGTH, nothing, nullptr, &function) == napi_ok) {
    napi_set_named_property(env, exports, "nothing", function);
  }
  return exports;
}

}
