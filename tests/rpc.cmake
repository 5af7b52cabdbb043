# The Discord RPC transport: vocabulary, socket client, communication worker, authorisation flow.
keyloom_test(rpc_tests
  SOURCES
    unit/rpc/RPCTest.cpp
    unit/rpc/DiscordAPITest.cpp
    unit/rpc/WebsocketClientTest.cpp
  LABEL unit)

# The worker against the fake Discord client on the fixed RPC ports.
keyloom_test(rpc_worker_tests
  SOURCES unit/rpc/CommunicationTest.cpp
  LIBS keyloom_fakediscord
  LABEL threads
  LOCK discord_process)
target_include_directories(rpc_worker_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit/auth)

# The real executable against the fake host, the fake Discord client and the fake web API.
keyloom_test(rpc_e2e_tests
  SOURCES e2e/RpcConnectionTest.cpp
  LIBS keyloom_fakediscord keyloom_fakehost
  LABEL e2e
  LOCK discord_process)
add_dependencies(rpc_e2e_tests KeyloomDiscord)
