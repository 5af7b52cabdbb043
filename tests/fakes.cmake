# The fake Discord client's scripted world and the fake web API's pictures and widgets: that the
# fakes answer in the shapes and with the errors of the real peers, and change state consistently.
keyloom_test(fakes_tests
  SOURCES
    unit/fakes/ArgsSchemaTest.cpp
    unit/fakes/FakeWorldTest.cpp
  LIBS keyloom_fakediscord keyloom_toolcommon
  LABEL unit)
target_compile_definitions(fakes_tests PRIVATE KEYLOOM_FAKE_DISCORD_EXE="$<TARGET_FILE:keyloom-fake-discord>")
add_dependencies(fakes_tests keyloom-fake-discord)

# The scripted world against bare RPC and HTTP clients on loopback, on ports of the system's
# choosing (no fixed Discord port, so no lock).
keyloom_test(fakes_world_tests
  SOURCES
    loopback/ScriptedDiscordTest.cpp
    loopback/FakeContentTest.cpp
  LIBS keyloom_fakediscord keyloom_fakecontent keyloom_websocket PkgConfig::WEBP
  LABEL threads)
