// The simdesk wire protocol: JSON lines over one Unix stream socket, whose
// path the environment variable SIMDESK_SOCKET names (as DISPLAY names a
// display server). Every request line gets exactly one reply line, in order
// (so a client may write several requests before it reads their replies);
// the daemon may also push event lines ({"event": ...}) at any time, which a
// client sets aside until its run loop asks for them.
//
// Values (desk::Value) travel as: null (no value), a string, a boolean, an
// integer, {"range":[location,length]}, {"element":[pid,node]},
// {"marker":[node,offset]}, {"markerRange":[[node,offset],[node,offset]]}, an
// array of values, and {"utf16":[unit,...]} for a string holding an unpaired
// surrogate. An element is [pid,node]; node 0 is the application element of
// pid, [0,0] the system-wide element. Error codes are the AXError numbers.
// "timeout" is the caller's messaging timeout in seconds (0: the default 6 s);
// a call to an application slower than that answers -25204 when the timeout
// runs out and changes nothing.
//
// Accessibility requests (what desk::sim::Client sends):
//   {"op":"get","element":E,"attribute":A,"timeout":T}              -> {"error":C,"value":V}
//   {"op":"getParameterized","element":E,"attribute":A,"parameter":V,"timeout":T} -> {"error":C,"value":V}
//   {"op":"settable","element":E,"attribute":A,"timeout":T}         -> {"error":C,"value":B}
//   {"op":"setValue","element":E,"attribute":A,"value":V,"timeout":T} -> {"error":C}
//   {"op":"observe","pid":P,"observer":N}  -> {"error":C}; N is the client's own
//          number for the observer, unique on its connection, so that the
//          registrations that follow can go in the same write
//   {"op":"addNotification","observer":N,"element":E,"notification":S} -> {"error":C}
//   {"op":"releaseObserver","observer":N} -> {}
//   event: {"event":"notification","observer":N,"element":E,"notification":S}
//   event: {"event":"state","front":P,"active":B,"trusted":B}: first thing on every
//          connection and again whenever one of them changes, before the reply to
//          the request that changed it; clients answer trust and the frontmost
//          application from it, as an application's workspace does from its
//          notifications
//
// Pasteboard and keyboard requests (what desk::sim::PasteClient sends, on a
// connection of its own). Pasteboard data never travels in a line: a line
// with "fds":K has K sealed memory files attached (SCM_RIGHTS, with its first
// byte), and an entry names its bytes as {"blob":i,"offset":o,"length":n} in
// the i-th of them; {"promised":true} in place of those is data an
// application only promises. An item is an array of {"type":T,...} entries.
//   {"op":"changeCount"}                           -> {"changeCount":C}
//   {"op":"pasteboardItems"}                       -> {"changeCount":C,"items":[I,...],"fds":K} + K files
//   {"op":"pasteboardString","type":T}            -> {"string":S|null}: the first item with T, as UTF-8
//   {"op":"clearContents"}                         -> {"changeCount":C}, the count after emptying
//   {"op":"prepareForNewContents","currentHostOnly":B} -> {"changeCount":C}
//   {"op":"writeObjects","items":[I,...],"fds":K} + K files -> {"written":B}: items appended, one change
//   {"op":"keyboardLayout","known":L}             -> {"layout":L',"data":S} (the keymap text, left out
//                                                     when L' is L) or {"layout":null}: no layout
//   {"op":"eventSource","state":"private"}        -> {"source":N,"events":B} or {"source":null}
//   {"op":"postKeyEvent","pid":P,"key":K,"down":B,"flags":F} -> {}: the application of P handles
//                                                     it; a key-down with the Command flag whose key types
//                                                     "v" under the current layout pastes the pasteboard's
//                                                     plain string into its focused field (or its web
//                                                     area's caret field), after its paste delay
//
// Control requests (what tests send to script the desktop); each answers
// {"ok":true,...} or {"ok":false,"reason":"..."}, and a control client skips
// the event lines. Changes notify observers as real ones do: AXValueChanged and
// AXSelectedTextChanged on a field that is typed into, selected or written,
// AXFocusedUIElementChanged and AXApplicationDeactivated on the application
// element when focus moves or another application comes to the front. The
// daemon finds each in Desktop's control table (sim/desktop.cc), whose rows
// name the element a request acts on; an op the table lacks is refused.
//   {"op":"reset"}                                  empty desktop, trusted
//   {"op":"app","pid":P[,"delay":S]}                an application backed by process P;
//                                                   "delay": every call to it takes S seconds
//   {"op":"quit","pid":P}                           the application and its elements go away
//   {"op":"element","parent":E,"role":R[,"attributes":{A:V,...}][,"text":S][,"selection":[l,n]]}
//                                                   -> {"ok":true,"element":E}; roles AXTextField,
//                                                   AXTextArea and AXComboBox behave as text fields
//   {"op":"focus","element":E}                      E becomes its application's focused element
//   {"op":"front","pid":P[,"active":B]}             P frontmost (pid 0: none); the one before is deactivated
//   {"op":"systemFocus","element":E|null}           pins the system-wide focused element (null: follow the front)
//   {"op":"type","element":E,"text":S}              a user types S over the selection of a field
//   {"op":"select","element":E,"range":[l,n]}       a user moves the selection
//   {"op":"read","element":E}                       -> {"ok":true,"text":S,"selection":[l,n]}
//   {"op":"set","element":E,"attribute":A[,"value":V][,"error":C][,"settable":B][,"setError":C][,"delay":S]}
//                                                   overrides one attribute: its value, the error its
//                                                   read answers, whether it is settable, the error a
//                                                   write answers, its delay (-1: it hangs); an
//                                                   attribute an element does not have of its own
//                                                   takes writes only once made settable
//   {"op":"caret","webArea":E,"element":F}          F holds the caret inside web area E
//   {"op":"exposeOn","pid":P,"attribute":A,"focus":E} the application reports no focus until A is set
//                                                   to true on its application element, then focuses E
//   {"op":"ignoreWrites","element":E}               the field accepts writes and changes nothing
//   {"op":"refuseNotification","element":E,"notification":S,"error":C}
//   {"op":"trust","trusted":B}                      the Accessibility trust of the service
//   {"op":"when","request":M,"then":R}              once an Accessibility request with all the
//                                                   key/value pairs of M has been answered, runs
//                                                   control request R (its events reach clients
//                                                   before that answer): the user acting at an
//                                                   exact moment of the service's work; pasteboard and
//                                                   keyboard requests fire them too
//   {"op":"copy","items":[[{"type":T,"text":S|"base64":B|"promised":true},...],...]}
//                                                   -> {"ok":true,"changeCount":C}: a user copies, the
//                                                   pasteboard is cleared and written (two changes)
//   {"op":"clipboard"}                              -> {"ok":true,"changeCount":C,"items":[[{"type":T,
//                                                   "base64":B}|{"type":T,"promised":true},...],...]}
//   {"op":"refuseWrites","refuse":B}                the pasteboard refuses every write while set
//   {"op":"layout","name":N}                        an XKB layout compiled from the system's files,
//   {"op":"layout","data":S} | {"op":"layout","none":true}  or raw layout data, or none ("us" after reset)
//   {"op":"keyEvents"[,"sources":B][,"events":B]}   whether event sources and events can be made
//   {"op":"pasteDelay","pid":P,"delay":S}           P pastes S seconds after Command-V (-1: never; 0, the
//                                                   default: before any later request is answered)
//   {"op":"receivedKeys","pid":P}                   -> {"ok":true,"events":[{"key":K,"down":B,"flags":F},...]}
//
// Screen capture (sim/screen_capture_controls.cc; the capture platform's sim
// backend, platform/capture/sim/simdesk_capture.h, reads them and says what
// each value holds):
//   {"op":"screenCapture"[,"content":C][,"contentError":N][,"granted":B][,"grantsWhenAsked":B][,"stream":S]}
//                                                   sets the keys given, keeps the others
//   {"op":"screenCaptureState"}                     -> {"ok":true,"state":{...the keys set...}}
//   {"op":"requestScreenCapture"}                   the user is asked: "granted" becomes
//                                                   "grantsWhenAsked" (default true) unless already
//                                                   true -> {"ok":true,"granted":B}
//   {"op":"pickerAnswer","answer":A}                the answer of a later presentation of the picker
//   {"op":"pickerPresent"}                          -> {"ok":true,"answer":A|null}: the first waiting
//                                                   answer, taken; null when none waits
//   {"op":"cameras",...}, {"op":"authorization",...}    the synthetic cameras and the camera and
//                                                   microphone authorisation: sim/camera_desk.h
//   {"op":"appName",...}, {"op":"suspend",...}, {"op":"settingsVisits"}
//                                                   the applications' names, the session going away
//                                                   and the settings visits of a program's desktop
//                                                   session: sim/session_desk.h
//
// The window server's requests (screens, the window list, displays and the
// applications' own windows), for the window addon: sim/window_server_state.h.
#pragma once

#include <cstddef>
#include <optional>

#include "core/json.h"
#include "platform/desk/ax_value.h"

namespace desk::sim {

// The system's messaging timeout, which a "timeout" of 0 stands for.
inline constexpr double defaultMessagingTimeoutSeconds = 6.0;

// The longest line a client takes from the daemon, newline not counted. The
// answers are attribute values: roles, flags, ranges, elements and the text of
// fields, which people type and the service writes 32 KB at a time; bulk
// data (the pasteboard's) never travels in a line. A longer line means the
// daemon is broken, and the client treats it as gone.
inline constexpr size_t maximumLineBytes = size_t(8) << 20;

core::Json elementToJson(const Element& element);
std::optional<Element> elementFromJson(const core::Json& json);
core::Json valueToJson(const Value& value);
std::optional<Value> valueFromJson(const core::Json& json);
// Bytes in control requests and replies, which tests read and write as text.
std::string toBase64(std::string_view bytes);
std::optional<std::string> fromBase64(std::string_view text);

}  // namespace desk::sim
