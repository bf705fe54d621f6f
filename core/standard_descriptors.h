// Descriptors 0, 1 and 2 kept open for the life of a program. A program
// started with one of them closed would hand that number to the first file or
// socket it opens, and then write its replies into it or read its requests
// from it. Called first thing in main, before anything is opened.
// Not thread-safe: meant for the single thread that main starts on.
#pragma once

namespace core {

struct StandardDescriptors {
  bool open = false;      // all three are open now
  unsigned reopened = 0;  // bit n set: descriptor n was closed at start and is now on /dev/null
  bool wasClosed(int fd) const { return (reopened >> fd) & 1u; }
};

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is not open.
StandardDescriptors openStandardDescriptors();

}  // namespace core
