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
