# The keys and dials driven directly, with the connection replaced by the recording manager.
keyloom_test(actions_tests
  SOURCES
    unit/actions/MuteActionTest.cpp
    unit/actions/DeafenActionTest.cpp
    unit/actions/PushToTalkActionTest.cpp
    unit/actions/PushToMuteActionTest.cpp
    unit/actions/PushToTalkToggleActionTest.cpp
    unit/actions/SetAudioDeviceActionTest.cpp
    unit/actions/SoundboardActionTest.cpp
    unit/actions/VolumeActionTest.cpp
    unit/actions/VolumeButtonActionTest.cpp
    unit/actions/UserVolumeButtonActionTest.cpp
    unit/actions/UserVolumeDialActionTest.cpp
  LIBS keyloom_fakecontent
  LABEL unit)

# The keys through the plug-in object, the manager and Communication, against the fake Discord
# client on a free port, with a process named Discord running.
keyloom_test(actions_loopback_tests
  SOURCES loopback/VoiceKeysLoopbackTest.cpp
  LIBS keyloom_app keyloom_fakediscord keyloom_toolcommon
  LABEL threads
  LOCK discord_process)

# Not a test: prints the time from Discord's VOICE_SETTINGS_UPDATE to the mute key's "setState",
# in a quiet voice channel and while 25 people talk. Run it by hand.
add_executable(keyloom_mute_latency loopback/MuteLatencyProbe.cpp)
target_link_libraries(keyloom_mute_latency PRIVATE keyloom_app keyloom_fakediscord keyloom_toolcommon keyloom_test_paths
                      GTest::gtest)
target_include_directories(keyloom_mute_latency PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
keyloom_target(keyloom_mute_latency)
