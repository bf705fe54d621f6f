// AtomCache: atoms by name, asked of the server once per name and connection.
// Asking for several names at once sends all the requests before waiting for
// the first answer. Not thread-safe: one cache per thread that uses it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

#include <xcb/xcb.h>

#include "platform/x11/connection.h"

namespace x11 {

class AtomCache {
 public:
  explicit AtomCache(const Connection& connection) : connection_(connection) {}

  // The atom, made when the server does not have it yet; XCB_ATOM_NONE when the
  // connection broke.
  xcb_atom_t get(std::string_view name);
  void prefetch(std::initializer_list<std::string_view> names);

 private:
  const Connection& connection_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

}  // namespace x11
