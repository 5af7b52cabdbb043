#pragma once

// The server and channel keys driven directly, against the recording manager and a hand-driven
// clock. Keys that set timers for themselves are placed through the plug-in object, so their timers
// reach them the way they do in the plug-in; their pictures come from a loopback content host.

#include "BuiltInActions.h"
#include "support/ActionTestSupport.h"

#include "FakeWebApi.h"
#include "SamplePictures.h"

#include <png.h>

#include <cstdlib>
#include <string>

// One content host for the whole test program: the picture hosts are read from the environment
// once, before the first picture is fetched.
inline FakeWebApi& contentHost() {
    static FakeWebApi* web = [] {
        auto* created = new FakeWebApi();
        setenv("KEYLOOM_DISCORD_CDN_BASE", created->cdnBase().c_str(), 1);
        setenv("KEYLOOM_DISCORD_API_BASE", created->apiBase().c_str(), 1);
        return created;
    }();
    return *web;
}

// A real PNG served under the content host; its address.
inline std::string servePicture(const std::string& path, std::uint32_t seed) {
    const auto picture = SamplePictures::avatar(128, 128, seed);
    contentHost().serve("/cdn" + path, {200, SamplePictures::png(picture, PNG_COLOR_TYPE_RGB, 8), "image/png"});
    return contentHost().cdnBase() + path;
}

// The "setImage" frame the host gets; an empty image goes out as the bare PNG data-URL prefix.
inline std::string setImage(const std::string& context, const std::string& image, int state) {
    return nlohmann::json{{"event", "setImage"},
                          {"context", context},
                          {"payload", {{"target", 0}, {"state", state},
                                       {"image", image.empty() ? "data:image/png;base64," : image}}}}
        .dump();
}
inline std::string setTitle(const std::string& context, const std::string& title) {
    return nlohmann::json{{"event", "setTitle"}, {"context", context}, {"payload", {{"target", 0}, {"title", title}}}}
        .dump();
}
inline std::string toInspector(const std::string& action, const std::string& context, const nlohmann::json& payload) {
    return nlohmann::json{
        {"event", "sendToPropertyInspector"}, {"action", action}, {"context", context}, {"payload", payload}}
        .dump();
}
inline std::string showOk(const std::string& context) {
    return R"({"context":")" + context + R"(","event":"showOk"})";
}

class ChannelKeyTest : public ActionTest {
protected:
    ChannelKeyTest() {
        contentHost();
        addBuiltInActions(plugin);
    }

    // A key as the host places it; what its first appearance sent is dropped, and its face is
    // blanked (as when no Discord client runs), so every test starts from the same place.
    template <typename Action>
    Action& place(const std::string& action, const std::string& context, const json& settings) {
        plugin.WillAppearForAction(action, context, {{"settings", settings}}, "DEV1");
        Action* placed = nullptr;
        plugin.RunForAction(context, [&](VexAction& found) { placed = dynamic_cast<Action*>(&found); });
        EXPECT_NE(placed, nullptr) << action;
        placed->disable();
        hostFrames();
        sent();
        return *placed;
    }
    void remove(const std::string& action, const std::string& context) {
        plugin.WillDisappearForAction(action, context, json::object(), "DEV1");
    }
    void advance(std::chrono::milliseconds by) { clock.advance(by); }

    // The frames sent for one key since the last call.
    Strings framesOf(const std::string& context) {
        Strings out;
        for (auto& frame : hostFrames())
            if (json::parse(frame).value("context", "") == context) out.push_back(frame);
        return out;
    }

    // Servers as Discord lists them (their names known to the manager too), and their channels.
    void listServers(const json& guilds) {
        manager->asyncRefreshServerList([] {});
        EXPECT_TRUE(manager->answer(RPC::GET_GUILDS, {{"guilds", guilds}}));
    }
    static void listChannels(const std::string& serverId, const json& channels) {
        DiscordManager::updateGuildLookupMap(serverId, {{"channels", channels}});
        DiscordContext::updateChannelList(serverId, {{"channels", channels}});
    }
};
