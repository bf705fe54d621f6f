// What a test may do with Linux namespaces here (the tests run as root in CI,
// but a container may still refuse them).
#pragma once

namespace testbed {

// Whether this process may make an IPC namespace of its own (tried in a child).
bool ipcNamespacesAllowed();

}  // namespace testbed
