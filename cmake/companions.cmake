# Shared helpers for the component CMakeLists files.
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# companions_test(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest program whose cases ctest lists one by one. Test programs land in
# build/tests/ so that build/bin/ holds only what we ship.
function(companions_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # One variable per property: the discovered tests' properties are a list,
  # so a second variable after a semicolon in ENVIRONMENT would be dropped.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "COMPANIONS_BIN=${CMAKE_BINARY_DIR}/bin"
      ENVIRONMENT_MODIFICATION "COMPANIONS_SOURCE=set:${CMAKE_SOURCE_DIR}")
endfunction()

# companions_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark program; ./run bench runs everything in build/bench/.
find_package(benchmark REQUIRED)
function(companions_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
