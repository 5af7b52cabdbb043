# The Discord RPC transport: vocabulary, socket client, communication worker, authorisation flow.
keyloom_test(rpc_tests
  SOURCES
    unit/rpc/RPCTest.cpp
    unit/rpc/DiscordAPITest.cpp
    unit/rpc/WebsocketClientTest.cpp
  LABEL unit)

# The worker's state machine as a table of transitions, against a recording socket, a
# hand-driven clock and an in-memory token store.
keyloom_test(rpc_state_tests
  SOURCES unit/rpc/CommWorkerTest.cpp
  LABEL threads)
# The worker and its real socket against the fake Discord client, on ports of the system's
# choosing.
keyloom_test(rpc_worker_tests
  SOURCES loopback/CommunicationLoopbackTest.cpp
  LIBS keyloom_fakediscord
  LABEL threads)

# The real executable against the fake host, the fake Discord client and the fake web API; and
# its keys while the web API keeps it waiting.
keyloom_test(rpc_e2e_tests
  SOURCES e2e/RpcConnectionTest.cpp e2e/ResponsivenessTest.cpp
  LIBS keyloom_fakediscord keyloom_fakehost
  LABEL e2e
  LOCK discord_process)
add_dependencies(rpc_e2e_tests KeyloomDiscord)

# Peers on Discord's ports that do not behave like Discord, through the real executable.
keyloom_test(rpc_hostile_e2e_tests
  SOURCES e2e/HostileRpcPeerTest.cpp
  LIBS keyloom_fakediscord keyloom_fakehost
  LABEL e2e
  LOCK discord_process)
add_dependencies(rpc_hostile_e2e_tests KeyloomDiscord)

# Not a test: prints the connections and host frames a second with a peer that refuses every
# connection, and the state lines an hour with Discord closed. Run it by hand on a plug-in folder.
add_executable(keyloom_refused_peer_probe e2e/RefusedPeerProbe.cpp)
target_link_libraries(keyloom_refused_peer_probe PRIVATE keyloom_fakediscord keyloom_fakehost keyloom_toolcommon)
keyloom_target(keyloom_refused_peer_probe)
