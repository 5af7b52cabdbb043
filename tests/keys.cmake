# The keys through the real executable, the fake host and the scripted fake Discord client.
keyloom_test(keys_e2e_tests
  SOURCES e2e/VoiceKeysTest.cpp
  LIBS keyloom_fakediscord keyloom_fakehost
  LABEL e2e
  LOCK discord_process)
add_dependencies(keys_e2e_tests KeyloomDiscord)
