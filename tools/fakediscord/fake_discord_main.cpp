// keyloom-fake-discord: the fake Discord client and the fake web API as one process, for trying
// the plug-in by hand or from the simulator. Prints the environment the plug-in needs, then runs
// until interrupted.
#include "FakeDiscord.h"
#include "FakeOAuth.h"
#include "FakeWebApi.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: keyloom-fake-discord [--port N] [--user ID:NAME] [--authorize approve|cancel|ignore]\n"
                 "                            [--channel stable|ptb|canary] [--stored-token]\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    int port = 0;
    std::string userId = "42";
    std::string userName = "alice";
    std::string authorize = "approve";
    std::string channel = "stable";
    bool storedToken = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--port" && hasValue) {
            port = std::atoi(argv[++i]);
        } else if (option == "--user" && hasValue) {
            const std::string value = argv[++i];
            const auto colon = value.find(':');
            if (colon == std::string::npos) return usage();
            userId = value.substr(0, colon);
            userName = value.substr(colon + 1);
        } else if (option == "--authorize" && hasValue) {
            authorize = argv[++i];
        } else if (option == "--channel" && hasValue) {
            channel = argv[++i];
        } else if (option == "--stored-token") {
            storedToken = true;
        } else {
            return usage();
        }
    }

    FakeDiscord::Options options;
    options.loggedInUser = userId;
    if (channel == "ptb")
        options.apiEndpoint = "//ptb.discord.com/api";
    else if (channel == "canary")
        options.apiEndpoint = "//canary.discord.com/api";
    else if (channel != "stable")
        return usage();

    // Block the signals before any thread starts, so that sigwait below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    FakeWebApi web;
    FakeOAuth oauth(web);
    oauth.addUser(userId, userName);
    FakeDiscord discord(oauth, options);
    if (authorize == "cancel")
        discord.setAuthorizeMode(FakeDiscord::AuthorizeMode::Cancel);
    else if (authorize == "ignore")
        discord.setAuthorizeMode(FakeDiscord::AuthorizeMode::Ignore);
    else if (authorize != "approve")
        return usage();

    const int bound = discord.start(port);
    if (!bound) {
        std::cerr << "no free port for the RPC server\n";
        return 1;
    }
    std::cout << "RPC server on 127.0.0.1:" << bound << "\n"
              << "KEYLOOM_DISCORD_API_BASE=" << web.apiBase() << "\n"
              << "KEYLOOM_DISCORD_CDN_BASE=" << web.cdnBase() << "\n"
              << "KEYLOOM_DISCORD_CLIENT_ID=" << oauth.options().clientId << "\n"
              << "KEYLOOM_DISCORD_CLIENT_SECRET=" << oauth.options().clientSecret << "\n";
    // A test credential of this fake, never a real one: the global settings of a user who has
    // authorised before.
    if (storedToken)
        std::cout << "global settings: {\"tokens\":[\"" << oauth.issueRefreshToken(userId, FakeOAuth::pluginScopes())
                  << "\"]}\n";
    std::cout.flush();

    int received = 0;
    sigwait(&signals, &received);
    discord.stop();
    return 0;
}
