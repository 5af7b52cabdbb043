# The simulator's own parts: the manifest as the host reads it, the layout, the files it serves
# and its state folder.
keyloom_test(simulator_tests
  SOURCES
    unit/simulator/ManifestTest.cpp
    unit/simulator/ProfileTest.cpp
    unit/simulator/SimulatorFilesTest.cpp
  LIBS keyloom_simulator keyloom_toolcommon
  LABEL unit)

# The simulator as a person uses it: the real plug-in folder the build makes, the simulated Discord
# and the key-pad page in Debian's Chromium. Not built into sanitizer runs (the browser and node are
# not instrumented); the simulated Discord holds Discord's ports and a process named Discord.
if(NOT KEYLOOM_SANITIZE)
  find_program(NODE_EXECUTABLE node REQUIRED)
  set(KEYLOOM_SIM_TEST_ENVIRONMENT
    "KEYLOOM_SIMULATOR=$<TARGET_FILE:keyloom-simulator>;KEYLOOM_SIM_PLUGIN=${KEYLOOM_PLUGIN_DIR};KEYLOOM_ARTIFACTS=${CMAKE_BINARY_DIR}/test-artifacts/simulator")
  foreach(suite simulator actions)
    set(name simulator_browser_tests)
    if(NOT suite STREQUAL "simulator")
      set(name simulator_browser_${suite}_tests)
    endif()
    add_test(NAME ${name} COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_CURRENT_SOURCE_DIR}/browser/simulator/${suite}.test.mjs)
    set_tests_properties(${name} PROPERTIES
      LABELS browser RESOURCE_LOCK discord_process TIMEOUT 300 ENVIRONMENT "${KEYLOOM_SIM_TEST_ENVIRONMENT}")
  endforeach()
endif()

# The simulated host on loopback against peers on real sockets: who may register as what, the
# settings pages' relay, keys and dials, and what the plug-in sets.
pkg_check_modules(SIM_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
keyloom_test(simulator_host_tests
  SOURCES unit/simulator/HostSimulatorTest.cpp
  LIBS keyloom_simulator keyloom_toolcommon PkgConfig::SIM_HTTPLIB
  LABEL threads)
