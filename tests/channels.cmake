# The voice channel, text channel, notifications and server statistics keys, driven directly with
# the recording manager, a hand-driven clock and a loopback content host for their pictures (whose
# downloads run on threads of their own).
keyloom_test(channel_keys_tests
  SOURCES
    unit/actions/VoiceChannelActionTest.cpp
    unit/actions/TextChannelActionTest.cpp
    unit/actions/NotificationsActionTest.cpp
    unit/actions/ServerStatsActionTest.cpp
  LIBS keyloom_app keyloom_fakewebapi keyloom_samplepictures
  LABEL threads)

# The same keys through the real executable, the fake host and the scripted fake Discord client;
# the faces they should show are drawn in the test with the same pictures and rendered to pixels.
keyloom_test(channel_keys_e2e_tests
  SOURCES e2e/ChannelKeysTest.cpp
  LIBS keyloom_fakediscord keyloom_fakehost keyloom_gallery
  LABEL e2e
  LOCK discord_process)
add_dependencies(channel_keys_e2e_tests KeyloomDiscord keyloom_plugin_files)
