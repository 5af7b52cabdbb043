# The Discord state: model and handlers, manager commands, subscriptions, pollers and the activity
# scan, with the connection replaced by a recorder and a hand-driven clock; pictures and widgets
# come from the fake web API.
keyloom_test(discord_tests
  SOURCES
    unit/discord/DiscordContextTest.cpp
    unit/discord/DiscordSubscriptionManagerTest.cpp
    unit/discord/DiscordManagerPollerTest.cpp
    unit/discord/DiscordManagerTest.cpp
  LIBS keyloom_fakewebapi
  LABEL unit)

# The manager through Communication against the fake Discord client on a free port, with a
# process named Discord running.
keyloom_test(discord_loopback_tests
  SOURCES loopback/DiscordManagerLoopbackTest.cpp
  LIBS keyloom_app keyloom_fakediscord keyloom_toolcommon
  LABEL threads
  LOCK discord_process)
