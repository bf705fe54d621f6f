#include "recorder/app/panel_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace recorder {

namespace {

constexpr int abandoned = 2;
constexpr const char* moduleName = "screenreel-panel.so";

// The folder of the running program, from the kernel rather than argument 0,
// which need not be a path.
std::string programFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string program(path, static_cast<size_t>(length));
  return program.substr(0, program.rfind('/') + 1);
}

}  // namespace

int runPanelModule(const PanelOptions& options, int argc, char** argv) {
  const std::string folder = programFolder();
  if (folder.empty()) return abandoned;
  // Never closed: the panel ends the process while its code runs.
  void* module = dlopen((folder + moduleName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return abandoned;
  auto entry = reinterpret_cast<PanelEntry>(dlsym(module, panelEntryName));
  if (!entry) return abandoned;
  return entry(options, argc, argv);
}

}  // namespace recorder
