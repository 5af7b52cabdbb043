# The voice keys driven directly, with the connection replaced by the recording manager.
keyloom_test(actions_tests
  SOURCES
    unit/actions/MuteActionTest.cpp
    unit/actions/DeafenActionTest.cpp
    unit/actions/PushToTalkActionTest.cpp
    unit/actions/PushToMuteActionTest.cpp
    unit/actions/PushToTalkToggleActionTest.cpp
  LIBS keyloom_fakewebapi
  LABEL unit)

# The keys through the plug-in object, the manager and Communication, against the fake Discord
# client on its fixed ports.
keyloom_test(actions_loopback_tests
  SOURCES unit/actions/VoiceKeysLoopbackTest.cpp
  LIBS keyloom_fakediscord keyloom_toolcommon
  LABEL threads
  LOCK discord_process)
