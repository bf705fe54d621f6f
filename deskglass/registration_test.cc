// The module's registration symbols, as a runtime that loads it finds them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string addonPath() {
  const char* bin = std::getenv("COMPANIONS_BIN");
  return std::string(bin ? bin : "build/bin") + "/deskglass.node";
}

TEST(Registration, DeclaresVersion8AndRegistersBySymbol) {
  // Lazy binding: the napi_* functions stay unresolved until a call needs
  // them, as they are until a host process provides them.
  void* module = dlopen(addonPath().c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Version = int32_t (*)();
  auto version = reinterpret_cast<Version>(dlsym(module, "node_api_module_get_api_version_v1"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 8);
  EXPECT_NE(dlsym(module, "napi_register_module_v1"), nullptr);
  EXPECT_EQ(dlsym(module, "napi_module_register"), nullptr) << "the deprecated registration is not used";
  // Left loaded, as a runtime leaves its addons: what the libraries it pulled
  // in set up stays theirs, and the leak checker still knows where it lives.
}

TEST(Registration, ExportsOnlyTheRegistrationAndLeavesNodeApiToTheHost) {
  const std::string command = "nm -D " + addonPath();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> definedFunctions;
  std::set<std::string> undefinedNodeApi;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    // Defined symbols have an address column; undefined ones start with the type.
    std::istringstream words(line);
    std::vector<std::string> fields{std::istream_iterator<std::string>(words), {}};
    if (fields.size() == 3 && fields[1] == "T") definedFunctions.insert(fields[2]);
    if (fields.size() == 2 && fields[0] == "U" && fields[1].rfind("napi_", 0) == 0) undefinedNodeApi.insert(fields[1]);
  }
  ASSERT_EQ(pclose(pipe), 0);
  std::erase_if(definedFunctions, [](const std::string& n) { return n == "_init" || n == "_fini"; });
  EXPECT_EQ(definedFunctions, (std::set<std::string>{"napi_register_module_v1", "node_api_module_get_api_version_v1"}));
  EXPECT_TRUE(undefinedNodeApi.count("napi_create_function"));
  EXPECT_TRUE(undefinedNodeApi.count("napi_set_named_property"));
}

}  // namespace
