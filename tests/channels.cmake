# The voice channel, text channel, notifications and server statistics keys, driven directly with
# the recording manager, a hand-driven clock and a loopback content host for their pictures.
keyloom_test(channel_keys_tests
  SOURCES
    unit/actions/VoiceChannelActionTest.cpp
    unit/actions/TextChannelActionTest.cpp
    unit/actions/NotificationsActionTest.cpp
    unit/actions/ServerStatsActionTest.cpp
  LIBS keyloom_fakewebapi keyloom_samplepictures
  LABEL unit)
