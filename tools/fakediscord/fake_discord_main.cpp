// keyloom-fake-discord: the fake Discord client with a scripted world and the fake web API as one
// process, for trying the plug-in by hand or from the simulator. Prints the environment the
// plug-in needs, plays the world's timeline, then reads scripted operations from standard input
// (one JSON object a line; each answered "ok" or "error: <why>" on standard output) until
// interrupted. With --check it only prints the world as loaded (the fixture format) and ends.
#include "FakeDiscord.h"
#include "FakeOAuth.h"
#include "FakeWebApi.h"
#include "FakeWorld.h"
#include "ScriptedDiscord.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

int usage() {
    std::cerr << "usage: keyloom-fake-discord [--world FILE] [--check] [--no-timeline] [--talkers N] [--port N]\n"
                 "                            [--user ID:NAME] [--authorize approve|cancel|ignore]\n"
                 "                            [--channel stable|ptb|canary] [--throttle PER_MINUTE] [--stored-token]\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    int port = 0;
    std::string worldPath = KEYLOOM_DEFAULT_WORLD;
    std::string userId;
    std::string userName;
    std::string authorize = "approve";
    std::string channel = "stable";
    bool storedToken = false;
    bool timeline = true;
    bool check = false;
    int talkers = 0;
    int throttle = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--port" && hasValue) {
            port = std::atoi(argv[++i]);
        } else if (option == "--world" && hasValue) {
            worldPath = argv[++i];
        } else if (option == "--check") {
            check = true;
        } else if (option == "--no-timeline") {
            timeline = false;
        } else if (option == "--talkers" && hasValue) {
            talkers = std::atoi(argv[++i]);
        } else if (option == "--throttle" && hasValue) {
            throttle = std::atoi(argv[++i]);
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

    std::string error;
    auto world = FakeWorld::load(worldPath, error);
    if (!world) {
        std::cerr << error << "\n";
        return 1;
    }
    if (!userId.empty()) {
        world->self.id = userId;
        world->self.username = userName;
    }
    if (check) {
        std::cout << world->toJson().dump(2) << std::endl;
        return 0;
    }

    FakeDiscord::Options options;
    options.loggedInUser = world->self.id;
    // A long session would keep every frame; the simulator reads what it needs from the plug-in.
    options.recordSent = false;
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
    FakeDiscord discord(oauth, options);
    ScriptedDiscord scripted(discord, oauth, *world);
    if (authorize == "cancel")
        discord.setAuthorizeMode(FakeDiscord::AuthorizeMode::Cancel);
    else if (authorize == "ignore")
        discord.setAuthorizeMode(FakeDiscord::AuthorizeMode::Ignore);
    else if (authorize != "approve")
        return usage();
    discord.setConnectionThrottle(throttle);

    const int bound = discord.start(port);
    if (!bound) {
        std::cerr << "no free port for the RPC server\n";
        return 1;
    }
    std::mutex output;
    {
        std::lock_guard<std::mutex> guard(output);
        std::cout << "RPC server on 127.0.0.1:" << bound << "\n"
                  << "KEYLOOM_DISCORD_API_BASE=" << web.apiBase() << "\n"
                  << "KEYLOOM_DISCORD_CDN_BASE=" << web.cdnBase() << "\n"
                  << "KEYLOOM_DISCORD_CLIENT_ID=" << oauth.options().clientId << "\n"
                  << "KEYLOOM_DISCORD_CLIENT_SECRET=" << oauth.options().clientSecret << "\n";
        // A test credential of this fake, never a real one: the global settings of a user who has
        // authorised before.
        if (storedToken)
            std::cout << "global settings: {\"tokens\":[\""
                      << oauth.issueRefreshToken(world->self.id, FakeOAuth::pluginScopes()) << "\"]}\n";
        std::cout.flush();
    }
    if (timeline) scripted.playTimeline();
    if (talkers > 0) {
        const std::string failure = scripted.startTalking(talkers);
        if (!failure.empty()) std::cerr << "talkers: " << failure << "\n";
    }

    // Operations from standard input; the thread is left running at exit.
    std::thread([&scripted, &output] {
        for (std::string line; std::getline(std::cin, line);) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            const auto operation = nlohmann::json::parse(line, nullptr, false);
            std::string answer;
            if (operation.is_object() && operation.contains("op") && operation["op"] == "dump") {
                answer = scripted.world().toJson().dump();
            } else {
                const std::string failure = operation.is_discarded() ? "not JSON" : scripted.apply(operation);
                answer = failure.empty() ? "ok" : "error: " + failure;
            }
            std::lock_guard<std::mutex> guard(output);
            std::cout << answer << std::endl;
        }
    }).detach();

    int received = 0;
    sigwait(&signals, &received);
    discord.stop();
    std::fflush(stdout);
    // The input thread may be inside an operation; end without unwinding what it uses.
    std::_Exit(0);
}
