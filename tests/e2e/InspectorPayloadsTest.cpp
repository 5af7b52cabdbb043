// What the real plug-in sends to each key's settings page, in every connection state: Discord not
// running, running without authorisation, and connected to a Stable, PTB and Canary client. The
// browser tests of the pages (tests/browser) feed the pages these payloads from the fixture files in
// tests/browser/fixtures; this test keeps those files true to the plug-in.
//
// KEYLOOM_RECORD_FIXTURES=1 rewrites the fixture files from the running plug-in instead of comparing.
#include "PluginSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kFixtures = KEYLOOM_SOURCE_DIR "/tests/browser/fixtures/";

// One key whose page is recorded: its settings, and when its payload is complete (Discord's lists
// arrive after the plug-in is operational). Keys without a payload of their own send nothing to a
// Stable client and {"_clientType"} to the others.
struct Recording {
    std::string page;
    std::string action;
    json settings;
    std::function<bool(const json&)> complete;
};

const std::vector<Recording>& recordings() {
    static const std::vector<Recording> table = {
        {"mute", "com.tavrin.discord.mute", json::object(), nullptr},
        {"deafen", "com.tavrin.discord.deafen", json::object(), nullptr},
        {"pushToTalk", "com.tavrin.discord.pushto.talk", json::object(), nullptr},
        {"pushToMute", "com.tavrin.discord.pushto.mute", json::object(), nullptr},
        {"pushToTalkToggle", "com.tavrin.discord.pushtotalktoggle", json::object(), nullptr},
    };
    return table;
}

bool recording() {
    const char* value = std::getenv("KEYLOOM_RECORD_FIXTURES");
    return value && std::string(value) == "1";
}

FakeHost::Matcher payloadFor(const std::string& context, std::function<bool(const json&)> accept) {
    return [context, accept](const FakeHost::Command& command) {
        return command.json.value("event", "") == "sendToPropertyInspector" && command.json.value("context", "") == context &&
               accept(command.json.value("payload", json()));
    };
}

std::string contextOf(const Recording& r) { return "record-" + r.page; }

// Shows every recorded key and opens its page; returns each page's payload (null: nothing came).
// `unconnected` names the member every page hears while the plug-in is not connected ("disabled",
// "unauthorized"), or is empty.
std::map<std::string, json> recordPages(FakeHost& host, const std::string& unconnected, bool stable) {
    const bool connected = unconnected.empty();
    std::map<std::string, json> payloads;
    const std::size_t from = host.commandCount();
    for (const Recording& r : recordings()) {
        host.send({{"event", "willAppear"}, {"action", r.action}, {"context", contextOf(r)}, {"device", "DEV1"},
                   {"payload", {{"settings", r.settings}, {"isInMultiAction", false}}}});
        host.send({{"event", "propertyInspectorDidAppear"}, {"action", r.action}, {"context", contextOf(r)}, {"device", "DEV1"}});
    }
    for (const Recording& r : recordings()) {
        std::function<bool(const json&)> accept;
        if (!connected) accept = [unconnected](const json& p) { return p.is_object() && p.value(unconnected, false); };
        else if (r.complete) accept = r.complete;
        else if (stable) continue;  // a Stable client's page gets nothing; checked below
        else accept = [](const json& p) { return p.is_object() && p.contains("_clientType"); };
        const FakeHost::Wait wait = host.waitFor(payloadFor(contextOf(r), accept), 10s, from);
        EXPECT_TRUE(wait) << r.page << ": " << wait.report;
        payloads[r.page] = wait ? wait.command.json["payload"] : json();
    }
    if (connected && stable) {
        // Host events are handled in order: once a later key's settings write-back is out, a page that
        // was going to hear something has heard it.
        host.send({{"event", "willAppear"}, {"action", "com.tavrin.discord.mute"}, {"context", "record-barrier"},
                   {"device", "DEV1"}, {"payload", {{"settings", json::object()}}}});
        const auto barrier = host.waitFor({{"event", "setSettings"}, {"context", "record-barrier"}}, 5s, from);
        EXPECT_TRUE(barrier) << barrier.report;
        for (const Recording& r : recordings()) {
            if (r.complete) continue;
            const auto heard = host.waitFor(payloadFor(contextOf(r), [](const json&) { return true; }), 0ms, from);
            EXPECT_FALSE(heard) << r.page << " heard " << heard.command.text;
            payloads[r.page] = nullptr;
        }
    }
    return payloads;
}

// The plug-in without a stored token: with no process named Discord it shows every key disabled; with
// one, and the fake Discord client answering on its port, it waits for the user to grant access.
std::map<std::string, json> recordWithoutAccess(bool discordRunning) {
    PluginSession session;
    if (!discordRunning) session.discordProcess.reset();
    else if (session.discord.start() != FakeDiscord::kFirstPort) {
        ADD_FAILURE() << "is something else listening on 6463?";
        return {};
    }
    session.host = std::make_unique<FakeHost>();
    FakeHost::Launch launch;
    launch.pluginDirectory = KEYLOOM_PLUGIN_DIR;
    launch.executable = KEYLOOM_PLUGIN_EXE;
    launch.environment = {{"KEYLOOM_DISCORD_API_BASE", session.web.apiBase()},
                          {"KEYLOOM_DISCORD_CDN_BASE", session.web.cdnBase()},
                          {"KEYLOOM_DISCORD_CLIENT_ID", session.oauth.options().clientId},
                          {"KEYLOOM_DISCORD_CLIENT_SECRET", session.oauth.options().clientSecret}};
    session.host->launch(launch);
    EXPECT_TRUE(session.host->waitForConnection(10s));
    EXPECT_TRUE(session.host->waitFor(json{{"event", "getGlobalSettings"}}, 5s));
    session.host->send({{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", json::object()}}}});
    if (discordRunning) {
        const auto waiting = session.logged("AUTHORIZATION NOT GRANTED");
        EXPECT_TRUE(waiting) << waiting.report;
    }
    return recordPages(*session.host, discordRunning ? "unauthorized" : "disabled", false);
}

std::map<std::string, json> recordConnected(const std::string& apiEndpoint, bool stable) {
    FakeDiscord::Options options;
    options.apiEndpoint = apiEndpoint;
    PluginSession session(PluginSession::defaultWorld(), options);
    const auto started = session.start();
    EXPECT_TRUE(started);
    if (!started) return {};
    auto payloads = recordPages(*session.host, "", stable);
    // Loopback addresses of the fakes read as Discord's own in the fixtures.
    for (auto& [page, payload] : payloads) {
        std::string text = payload.dump();
        for (const auto& [from, to] : {std::pair{session.web.cdnBase(), std::string("https://cdn.discordapp.com")},
                                       std::pair{session.web.apiBase(), std::string("https://discord.com/api")}}) {
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        payload = json::parse(text);
    }
    return payloads;
}

json readFixture(const std::string& page) {
    std::ifstream in(kFixtures + page + ".json");
    if (!in) return nullptr;
    return json::parse(in, nullptr, false);
}

} // namespace

TEST(InspectorPayloads, FixturesAreWhatThePluginSends) {
    std::map<std::string, std::map<std::string, json>> states;  // state -> page -> payload
    states["disabled"] = recordWithoutAccess(false);
    states["unauthorized"] = recordWithoutAccess(true);
    states["stable"] = recordConnected("//discord.com/api", true);
    states["ptb"] = recordConnected("//ptb.discord.com/api", false);
    states["canary"] = recordConnected("//canary.discord.com/api", false);
    if (HasFailure()) return;

    for (const Recording& r : recordings()) {
        SCOPED_TRACE(r.page);
        json fixture = {{"action", r.action}, {"settings", r.settings}, {"recorded", true}, {"payloads", json::object()}};
        for (const auto& [state, pages] : states) fixture["payloads"][state] = pages.at(r.page);
        if (recording()) {
            std::ofstream(kFixtures + r.page + ".json") << fixture.dump(2) << "\n";
            continue;
        }
        const json stored = readFixture(r.page);
        EXPECT_EQ(stored, fixture) << "tests/browser/fixtures/" << r.page
                                   << ".json is not what the plug-in sends; the plug-in sends\n"
                                   << fixture.dump(2) << "\n(KEYLOOM_RECORD_FIXTURES=1 rewrites the file)";
    }
}
