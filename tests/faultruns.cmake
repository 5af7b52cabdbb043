# Fault runs through the real executable: Discord crashing and restarting over and over, with and
# without its connection throttle, and the web API failing in every way it can.
keyloom_test(faultruns_e2e_tests
  SOURCES e2e/FaultRunsTest.cpp e2e/WebApiFaultsTest.cpp
  LIBS keyloom_fakediscord keyloom_fakehost
  LABEL e2e
  LOCK discord_process)
add_dependencies(faultruns_e2e_tests KeyloomDiscord keyloom_plugin_files)
