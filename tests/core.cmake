# The plug-in core: action registry, routing, global settings, debounced updates, action bases.
keyloom_test(core_tests
  SOURCES
    unit/discord/UpdateTypeTest.cpp
    unit/plugin/KeyloomPluginTest.cpp
    unit/plugin/KeyloomPluginThreadsTest.cpp
    unit/plugin/VexActionTest.cpp
  LIBS keyloom_toolcommon
  LABEL threads
  LOCK discord_process)
