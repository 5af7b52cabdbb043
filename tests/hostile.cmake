# Hostile and failing peers through the real executable: frames and bodies a well-behaved Discord
# never sends.
keyloom_test(hostile_e2e_tests
  SOURCES e2e/HostileDiscordTest.cpp
  LIBS keyloom_fakediscord keyloom_fakehost
  LABEL e2e
  LOCK discord_process)
add_dependencies(hostile_e2e_tests KeyloomDiscord)
