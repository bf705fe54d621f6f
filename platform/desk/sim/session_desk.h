// SessionDesk: the part of the simulated machine that a program's desktop
// session sees: the names people know the running applications by, the visits
// to the system's settings that programs made, and the notifications that the
// user's session is going away. Requests:
//   control: {"op":"appName","pid":P,"name":N}     the application of P (made with "app") is known by
//                                                  N; an empty N is no name. Refused without such an
//                                                  application; the name goes with it when it quits
//   control: {"op":"suspend","reason":R}           the session is going away; R is "switchOut" (the
//                                                  login is switched out), "screensSleep" or "sleep"
//                                                  (the machine). Every connection gets the event
//                                                  {"event":"suspension","reason":R}
//   control: {"op":"settingsVisits"}               -> {"ok":true,"visits":[pane,...]}, oldest first
//   program: {"op":"applicationName","pid":P}      -> {"ok":true,"name":N|null}
//   program: {"op":"openSettings","pane":S}        -> {"ok":true}; the visit is kept
// They are rows of Desktop's control table (sessionDeskControls, defined with
// them). Single-threaded, like Desktop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace desk::sim {

class SessionDesk {
 public:
  // `application`: the root node of P's application now, absent when P has
  // none. Names are kept by that node, so that a later application of the
  // same process id does not inherit the name of one that quit.
  core::Json setName(const core::Json& request, std::optional<uint64_t> application);
  core::Json name(const core::Json& request, std::optional<uint64_t> application) const;
  core::Json openSettings(const core::Json& request);
  core::Json visits() const;
  // The event that "suspend" sends, or the refusal of a request that names
  // no known reason.
  core::Json suspension(const core::Json& request) const;

  // The pid a request names; absent when it names none.
  static std::optional<pid_t> pidOf(const core::Json& request);

 private:
  std::map<uint64_t, std::string> names_;  // by the application's root node
  std::vector<std::string> visits_;
};

}  // namespace desk::sim
