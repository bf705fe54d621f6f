// WindowServerState: the simulated desk's screens, window list, displays and
// the applications' own windows, for the window addon; part of the Desktop
// that simdesk serves. Single-threaded, no I/O.
//
// Requests a window-server client sends (sim/window_server_client.h):
//   {"op":"screens"}              -> {"ok":true,"screens":[S,...]}, primary first
//        S: {"frame":[x,y,w,h],"topLeft":[x,y,w,h],"topRight":[x,y,w,h],"number":N}
//        in y-upwards global coordinates; "topLeft"/"topRight" are the
//        auxiliary areas beside a camera housing (absent: empty); "number" is
//        any JSON value, as a device description may hold anything
//   {"op":"windowList"}           -> {"ok":true,"windows":[E,...]} front to back, or
//                                    {"ok":false,...} when there is no list
//        E: any JSON value; a window is {"layer":L,"number":N,"owner":P,
//        "bounds":{"X":x,"Y":y,"Width":w,"Height":h}} (top-left origin)
//   {"op":"displays"}             -> {"ok":true,"displays":[D,...]} or {"ok":false,...}
//   {"op":"displayAsleep","display":D} -> {"ok":true,"asleep":B}
//   {"op":"appWindows","pid":P}   -> {"ok":true,"windows":[W,...]} the windows of process P
//        W: {"view":V,"number":N,"visible":B,"key":B,"class":S,"styleMask":M,
//            "respondsToPreventsActivation":B}
//   {"op":"setPreventsActivation","pid":P,"number":N,"value":B} -> {"ok":true}, or a
//        refusal when P has no such window or the window does not answer the message
//
// Control requests (tests):
//   {"op":"setScreens","screens":[S,...]}
//   {"op":"setWindowList","windows":[E,...]|null}   null: no list at all
//   {"op":"setDisplays","displays":[{"id":D,"asleep":B},...]|null}   null: the list fails
//   {"op":"sleepDisplay","display":D,"asleep":B}
//   {"op":"setAppWindows","pid":P,"windows":[W,...]}
//   {"op":"preventsActivationLog","pid":P} -> {"ok":true,"messages":[{"number":N,"value":B},...]}
//        every "_setPreventsActivation:" sent to P's windows, in order
//   {"op":"windowServerDelay","seconds":S}   every request of a client above takes S seconds
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/json.h"

namespace desk::sim {

class WindowServerState {
 public:
  struct Reply {
    core::Json line;
    double delaySeconds = 0;
  };
  // One method a request, named after its op; Desktop lists them in its
  // control table (sim/window_server_controls.cc).
  Reply screens(const core::Json& request);
  Reply windowList(const core::Json& request);
  Reply displays(const core::Json& request);
  Reply displayAsleep(const core::Json& request);
  Reply appWindows(const core::Json& request);
  Reply setPreventsActivation(const core::Json& request);
  Reply setScreens(const core::Json& request);
  Reply setWindowList(const core::Json& request);
  Reply setDisplays(const core::Json& request);
  Reply sleepDisplay(const core::Json& request);
  Reply setAppWindows(const core::Json& request);
  Reply preventsActivationLog(const core::Json& request);
  Reply windowServerDelay(const core::Json& request);
  void reset();

 private:
  struct Display {
    uint32_t id = 0;
    bool asleep = false;
  };
  struct Message {
    int64_t number = 0;
    bool value = false;
  };
  // A reply to a window-server client, which takes the scripted delay.
  Reply answer(core::Json line) const { return Reply{std::move(line), delaySeconds_}; }

  core::Json screens_ = core::Json::array();
  core::Json windowList_ = core::Json::array();  // null: no list
  std::optional<std::vector<Display>> displays_ = std::vector<Display>{};
  std::map<pid_t, core::Json> appWindows_;
  std::map<pid_t, std::vector<Message>> messages_;
  double delaySeconds_ = 0;
};

}  // namespace desk::sim
