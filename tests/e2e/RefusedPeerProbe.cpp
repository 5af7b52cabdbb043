// Measures what the real plug-in costs while it cannot get through to Discord: with a peer that
// closes every connection with 4000 (Discord without a network), the connections a second it
// makes and the frames a second the host receives; with Discord closed, the state lines it writes
// to the host's log, scaled to an hour. Not a test: it prints the figures.
//
//   keyloom_refused_peer_probe <plug-in folder> [seconds]
#include "ChildProcess.h"
#include "FakeDiscord.h"
#include "FakeHost.h"
#include "FakeOAuth.h"
#include "FakeWebApi.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<FakeHost> launch(const std::string& folder, FakeWebApi& web, FakeOAuth& oauth) {
    auto host = std::make_unique<FakeHost>();
    FakeHost::Launch how;
    how.pluginDirectory = folder;
    how.executable = folder + "/KeyloomDiscord";
    how.environment = {{"KEYLOOM_DISCORD_API_BASE", web.apiBase()},
                       {"KEYLOOM_DISCORD_CDN_BASE", web.cdnBase()},
                       {"KEYLOOM_DISCORD_CLIENT_ID", oauth.options().clientId},
                       {"KEYLOOM_DISCORD_CLIENT_SECRET", oauth.options().clientSecret}};
    host->launch(how);
    if (!host->waitForConnection(10s) || !host->waitFor(json{{"event", "getGlobalSettings"}}, 5s)) {
        std::fprintf(stderr, "the plug-in did not start\n");
        std::exit(1);
    }
    oauth.addUser("42", "alice");
    const std::string token = oauth.issueRefreshToken("42", FakeOAuth::pluginScopes());
    host->send({{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", {{"tokens", {token}}}}}}});
    // A few keys in sight, as on a user's device.
    for (int i = 0; i < 4; ++i)
        host->send({{"event", "willAppear"},
                    {"action", "com.tavrin.discord.mute"},
                    {"context", "K" + std::to_string(i)},
                    {"device", "DEV1"},
                    {"payload", {{"settings", json::object()}, {"isInMultiAction", false}}}});
    return host;
}

std::size_t stateLines(const FakeHost& host) {
    std::size_t lines = 0;
    for (const auto& command : host.commands())
        if (command.json.value("event", "") == "logMessage" &&
            command.json["payload"].value("message", "").rfind("Discord: Info - ", 0) == 0)
            ++lines;
    return lines;
}

void stop(std::unique_ptr<FakeHost>& host) {
    host->closeConnection();
    host->plugin().waitForExit(10s);
    host.reset();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <plug-in folder> [seconds]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    FakeWebApi web;
    FakeOAuth oauth{web};

    {
        FakeDiscord discord(oauth, {});
        discord.setNetworkDown(true);
        if (discord.start() != FakeDiscord::kFirstPort) {
            std::fprintf(stderr, "6463 is taken\n");
            return 1;
        }
        FakeDiscordProcess process("Discord");
        auto host = launch(folder, web, oauth);
        const std::size_t before = host->commandCount();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double connections = static_cast<double>(discord.sessions().size());
        const double frames = static_cast<double>(host->commandCount() - before);
        std::printf("peer closing with 4000, %d s: %.0f connections (%.2f/s), %.0f host frames (%.2f/s):", seconds,
                    connections, connections / seconds, frames, frames / seconds);
        std::map<std::string, int> byEvent;
        const auto commands = host->commands();
        for (std::size_t i = before; i < commands.size(); ++i) ++byEvent[commands[i].json.value("event", "?")];
        for (const auto& [event, count] : byEvent) std::printf(" %s %d", event.c_str(), count);
        std::printf("\n");
        stop(host);
    }
    {
        // Discord closed: nothing listens and no process of that name runs.
        auto host = launch(folder, web, oauth);
        std::this_thread::sleep_for(2s);  // past the start-up lines
        const std::size_t from = stateLines(*host);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double lines = static_cast<double>(stateLines(*host) - from);
        std::printf("Discord closed, %d s: %.0f state lines (%.0f an hour); %zu in all since start\n", seconds, lines,
                    lines * 3600.0 / seconds, stateLines(*host));
        stop(host);
    }
    return 0;
}
