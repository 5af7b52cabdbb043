// What the real plug-in sends to each key's settings page, in every connection state: Discord not
// running, running without authorisation, and connected to a Stable, PTB and Canary client. The
// browser tests of the pages (tests/browser) feed the pages these payloads from the fixture files in
// tests/browser/fixtures; this test keeps those files true to the plug-in.
//
// KEYLOOM_RECORD_FIXTURES=1 rewrites the fixture files from the running plug-in instead of comparing.
// A fixture written by hand ("recorded": false) stands for an action whose class is still being
// written; once the plug-in creates the action, its payloads must have the members the file shows,
// and recording replaces the file.
#include "support/PluginSession.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kFixtures = testPaths::source("/tests/browser/fixtures/");
const std::string kKeyloomLab = "500000000000000001";
const std::string kNoIconClub = "500000000000000002";

using Payloads = std::map<std::string, json>;  // page -> payload (null: nothing came)

// One key whose page is recorded: its settings, and when its payload is complete (Discord's lists
// arrive after the plug-in is operational). Keys without a payload of their own (no `complete`)
// send nothing to a Stable client and {"_clientType"} to the others.
struct Recording {
    std::string page;
    std::string action;
    json settings;
    std::function<bool(const json&)> complete;
};

bool hasList(const json& payload, const char* member) {
    return payload.is_object() && payload.contains(member) && (payload[member].is_array() || payload[member].is_object()) &&
           !payload[member].empty();
}

const std::vector<Recording>& recordings() {
    const auto lists = [](std::vector<const char*> members) {
        return [members](const json& p) {
            for (const char* member : members)
                if (!hasList(p, member)) return false;
            return true;
        };
    };
    static const std::vector<Recording> table = {
        {"mute", "com.tavrin.discord.mute", json::object(), nullptr},
        {"deafen", "com.tavrin.discord.deafen", json::object(), nullptr},
        {"pushToTalk", "com.tavrin.discord.pushto.talk", json::object(), nullptr},
        {"pushToMute", "com.tavrin.discord.pushto.mute", json::object(), nullptr},
        {"pushToTalkToggle", "com.tavrin.discord.pushtotalktoggle", json::object(), nullptr},
        {"setAudioDevice", "com.tavrin.discord.setaudiodevice", json::object(), lists({"inputs", "outputs"})},
        {"soundboard", "com.tavrin.discord.soundboard", json::object(), lists({"sounds"})},
        {"volumeControl", "com.tavrin.discord.volumecontrol", {{"device", "output"}, {"volValue", 5}}, nullptr},
        {"volumeControlButton", "com.tavrin.discord.volumecontrolbutton",
         {{"device", "output"}, {"mode", "adjust"}, {"volAdjustValue", 5}, {"icon", "static"}}, nullptr},
        {"userVolumeControlButton", "com.tavrin.discord.uservolumecontrolbutton", json::object(), lists({"users"})},
        {"userVolumeControlDial", "com.tavrin.discord.uservolumecontroldial", {{"user_mode", "any"}, {"volume", 5}},
         lists({"users"})},
        {"voiceChannel", "com.tavrin.discord.channel.voice", {{"server", kKeyloomLab}, {"icon", "dynamic"}},
         lists({"servers", "channels"})},
        {"textChannel", "com.tavrin.discord.channel.text", {{"server", kKeyloomLab}}, lists({"servers", "channels"})},
        {"notifications", "com.tavrin.discord.notifications", json::object(), nullptr},
        // A server whose widget is off: the page is told so.
        {"serverStats", "com.tavrin.discord.serverstats",
         {{"server", kNoIconClub}, {"select-messages", "display"}, {"select-users", "online"}},
         [](const json& p) { return hasList(p, "servers") && p.value("warning", "") == "widget-not-enabled"; }},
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

// Shows every key and opens its page, then waits for what the pages of the keys the plug-in creates
// hear. `unconnected` names the member every page hears while the plug-in is not connected
// ("disabled", "unauthorized"), or is empty. `built` is filled with the pages that heard anything
// when it is empty, and otherwise names the pages to wait for.
Payloads recordPages(FakeHost& host, const std::string& unconnected, bool stable, std::set<std::string>& built) {
    const std::size_t from = host.commandCount();
    for (const Recording& r : recordings()) {
        host.send({{"event", "willAppear"}, {"action", r.action}, {"context", contextOf(r)}, {"device", "DEV1"},
                   {"payload", {{"settings", r.settings}, {"isInMultiAction", false}}}});
        host.send({{"event", "propertyInspectorDidAppear"}, {"action", r.action}, {"context", contextOf(r)}, {"device", "DEV1"}});
    }
    // Host events are handled in order: once a later key's settings write-back is out, every page has
    // heard what opening it made the plug-in send.
    host.send({{"event", "willAppear"}, {"action", "com.tavrin.discord.mute"}, {"context", "record-barrier"},
               {"device", "DEV1"}, {"payload", {{"settings", json::object()}}}});
    const auto barrier = host.waitFor({{"event", "setSettings"}, {"context", "record-barrier"}}, 10s, from);
    EXPECT_TRUE(barrier) << barrier.report;
    const auto heard = [&](const Recording& r) {
        return host.waitFor(payloadFor(contextOf(r), [](const json&) { return true; }), 0ms, from);
    };

    Payloads payloads;
    if (!unconnected.empty()) {
        const bool discover = built.empty();
        for (const Recording& r : recordings()) {
            if (discover && heard(r)) built.insert(r.page);
            if (!built.count(r.page)) continue;
            const auto wait = host.waitFor(
                payloadFor(contextOf(r), [&](const json& p) { return p.is_object() && p.value(unconnected, false); }), 0ms, from);
            EXPECT_TRUE(wait) << r.page << " did not hear " << unconnected << "\n" << wait.report;
            payloads[r.page] = wait ? wait.command.json["payload"] : json();
        }
        return payloads;
    }
    for (const Recording& r : recordings()) {
        if (!built.count(r.page)) continue;
        if (!r.complete && stable) {
            const auto wait = heard(r);
            EXPECT_FALSE(wait) << r.page << " heard " << wait.command.text;
            payloads[r.page] = nullptr;
            continue;
        }
        const auto accept = r.complete ? r.complete : [](const json& p) { return p.is_object() && p.contains("_clientType"); };
        const auto wait = host.waitFor(payloadFor(contextOf(r), accept), 10s, from);
        EXPECT_TRUE(wait) << r.page << ": " << wait.report;
        payloads[r.page] = wait ? wait.command.json["payload"] : json();
    }
    return payloads;
}

// The plug-in without a stored token: with no process named Discord it shows every key disabled; with
// one, and the fake Discord client answering on its port, it waits for the user to grant access.
Payloads recordWithoutAccess(bool discordRunning, std::set<std::string>& built) {
    PluginSession session;
    if (!discordRunning) session.discordProcess.reset();
    else if (session.discord.start() != FakeDiscord::kFirstPort) {
        ADD_FAILURE() << "is something else listening on 6463?";
        return {};
    }
    session.host = std::make_unique<FakeHost>();
    FakeHost::Launch launch;
    launch.pluginDirectory = testPaths::pluginDir();
    launch.executable = testPaths::pluginExe();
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
    return recordPages(*session.host, discordRunning ? "unauthorized" : "disabled", false, built);
}

Payloads recordConnected(const std::string& apiEndpoint, bool stable, std::set<std::string>& built) {
    FakeDiscord::Options options;
    options.apiEndpoint = apiEndpoint;
    PluginSession session(PluginSession::defaultWorld(), options);
    const auto started = session.start();
    EXPECT_TRUE(started);
    if (!started) return {};
    Payloads payloads = recordPages(*session.host, "", stable, built);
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

std::set<std::string> members(const json& value) {
    std::set<std::string> out;
    if (value.is_object())
        for (const auto& item : value.items()) out.insert(item.key());
    return out;
}

} // namespace

TEST(InspectorPayloads, FixturesAreWhatThePluginSends) {
    std::set<std::string> built;  // the pages of the actions the plug-in creates, found in the first state
    std::map<std::string, Payloads> states;
    states["disabled"] = recordWithoutAccess(false, built);
    ASSERT_FALSE(built.empty()) << "no page heard that Discord is not running";
    states["unauthorized"] = recordWithoutAccess(true, built);
    states["stable"] = recordConnected("//discord.com/api", true, built);
    states["ptb"] = recordConnected("//ptb.discord.com/api", false, built);
    states["canary"] = recordConnected("//canary.discord.com/api", false, built);
    if (HasFailure()) return;

    for (const Recording& r : recordings()) {
        SCOPED_TRACE(r.page);
        const json stored = readFixture(r.page);
        ASSERT_TRUE(stored.is_object()) << "tests/browser/fixtures/" << r.page << ".json is missing or not JSON";
        if (!built.count(r.page)) {
            EXPECT_FALSE(stored.value("recorded", true)) << "the plug-in does not create " << r.action
                                                        << " but its fixture says it was recorded";
            continue;
        }
        json fixture = {{"action", r.action}, {"settings", r.settings}, {"recorded", true}, {"payloads", json::object()}};
        for (const auto& [state, pages] : states) fixture["payloads"][state] = pages.at(r.page);
        if (recording()) {
            std::ofstream(kFixtures + r.page + ".json") << fixture.dump(2) << "\n";
            continue;
        }
        if (!stored.value("recorded", false)) {
            // Written by hand before the action existed: the pages were built on these members.
            for (const auto& [state, payload] : fixture["payloads"].items())
                EXPECT_EQ(members(payload), members(stored["payloads"][state]))
                    << state << ": the plug-in sends " << payload.dump() << "\n(KEYLOOM_RECORD_FIXTURES=1 records it)";
            continue;
        }
        EXPECT_EQ(stored, fixture) << "tests/browser/fixtures/" << r.page
                                   << ".json is not what the plug-in sends; the plug-in sends\n"
                                   << fixture.dump(2) << "\n(KEYLOOM_RECORD_FIXTURES=1 rewrites the file)";
    }
}
