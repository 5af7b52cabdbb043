# Host link and support services.
keyloom_test(foundation_tests
  SOURCES
    unit/host/CommandLineTest.cpp
    unit/host/JuxJSONUtilsTest.cpp
    unit/host/VexConnectionManagerTest.cpp
    unit/host/VexLocalizerTest.cpp
    unit/host/VexUtilitiesTest.cpp
    unit/support/Base64Test.cpp
    unit/support/BoundedJsonTest.cpp
    unit/support/LogTest.cpp
    unit/support/JsonReadTest.cpp
  LIBS keyloom_toolcommon
  LABEL unit)
add_executable(path_probe unit/host/PathProbe.cpp)
target_link_libraries(path_probe PRIVATE keyloom_core)
keyloom_target(path_probe)
target_compile_definitions(foundation_tests PRIVATE KEYLOOM_PATH_PROBE="$<TARGET_FILE:path_probe>")
add_dependencies(foundation_tests path_probe)

keyloom_test(timer_tests
  SOURCES unit/support/TimerTest.cpp unit/support/CallBackTimerTest.cpp unit/support/WorkQueueTest.cpp
  LABEL threads)

keyloom_test(allocator_tests
  SOURCES unit/platform/AllocatorTest.cpp
  LABEL unit)

keyloom_test(process_tests
  SOURCES unit/support/DiscordProcessTest.cpp
  LIBS keyloom_toolcommon
  LABEL unit
  LOCK discord_process)

# The real executable against the fake host.
keyloom_test(e2e_tests
  SOURCES e2e/HostLinkTest.cpp
  LIBS keyloom_fakehost
  LABEL e2e
  LOCK discord_process)
add_dependencies(e2e_tests KeyloomDiscord)
