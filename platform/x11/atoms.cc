/*
 * Keeps atoms in a map and asks the X server for those not yet there; get is a prefetch of one
 * name followed by a second lookup.
 */
#include "platform/x11/atoms.h"

#include <utility>
#include <vector>

namespace x11 {

xcb_atom_t AtomCache::get(std::string_view name) {
  auto found = atoms_.find(std::string(name));
  if (found != atoms_.end()) return found->second;
  prefetch({name});
  found = atoms_.find(std::string(name));
  if (found == atoms_.end()) return XCB_ATOM_NONE;
  return found->second;
}

void AtomCache::prefetch(std::initializer_list<std::string_view> names) {
  std::vector<std::pair<std::string, xcb_intern_atom_cookie_t>> asked;
  for (std::string_view name : names) {
    if (atoms_.count(std::string(name))) continue;
    // Requests go out here and replies are read in the next loop. A name given twice in one call
    // is asked twice, and both replies store the same atom.
    asked.emplace_back(std::string(name),
                       xcb_intern_atom(connection_.get(), 0, static_cast<uint16_t>(name.size()),
                                       name.data()));
  }
  for (auto& [name, cookie] : asked) {
    auto answer = reply<xcb_intern_atom_reply_t>(connection_, xcb_intern_atom_reply, cookie);
    // A failure is not cached, so a later call asks again.
    if (answer) atoms_[name] = (*answer)->atom;
  }
}

}  // namespace x11
