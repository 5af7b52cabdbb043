# The audio device, soundboard, volume and user volume keys and dials through the real executable,
# the fake host and the scripted fake Discord client; faces are rendered with rsvg-convert.
keyloom_test(volume_e2e_tests
  SOURCES e2e/VolumeKeysTest.cpp
  LIBS keyloom_fakediscord keyloom_fakehost keyloom_gallery
  LABEL e2e
  LOCK discord_process)
add_dependencies(volume_e2e_tests KeyloomDiscord keyloom_emoji)
