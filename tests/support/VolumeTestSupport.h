#pragma once

// Shared by the tests of the volume, device, soundboard and user volume actions: Discord's reports
// of voice settings and of a voice channel with members, and readers of the host commands sent.

#include "support/ActionTestSupport.h"

#include "FakeCdn.h"
#include "FakeWebApi.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The stored "user" setting of the user volume actions.
inline std::string userSetting(const std::string& id, const std::string& avatar = "", const std::string& discriminator = "0") {
    return nlohmann::json({{"avatar", avatar}, {"discriminator", discriminator}, {"id", id}}).dump();
}

// One loopback content host for the whole process (the avatar host is read from the environment
// once), serving the avatar "av<id>" of every person these tests use.
inline FakeCdn& avatarHost() {
    static FakeCdn* cdn = [] {
        auto* web = new FakeWebApi();
        setenv("KEYLOOM_DISCORD_CDN_BASE", web->cdnBase().c_str(), 1);
        auto* host = new FakeCdn(*web);
        for (const char* id : {"42", "77", "78", "79", "80"}) host->addAvatar(id, std::string("av") + id);
        return host;
    }();
    return *cdn;
}

class VolumeActionTest : public ActionTest {
protected:
    VolumeActionTest() { avatarHost(); }

    // Discord reports its voice settings with these volumes (on Discord's own scale) and flags.
    static void reportVolumes(double input, double output, bool mute = false, bool deaf = false) {
        json settings = fixture("voice_settings.json");
        settings["input"]["volume"] = input;
        settings["output"]["volume"] = output;
        settings["mute"] = mute;
        settings["deaf"] = deaf;
        DiscordContext::updateVoiceSettings(settings);
    }

    // One member of a voice channel as Discord reports them; `volume` on Discord's scale.
    static json member(const std::string& id, const std::string& nick, double volume = 100, bool localMute = false,
                       json flags = json::object()) {
        json voiceState = {{"mute", false}, {"deaf", false}, {"self_mute", false}, {"self_deaf", false},
                           {"suppress", false}};
        voiceState.update(flags);
        return {{"nick", nick},
                {"mute", localMute},
                {"volume", volume},
                {"pan", {{"left", 1}, {"right", 1}}},
                {"voice_state", voiceState},
                {"user", {{"id", id}, {"username", nick}, {"discriminator", "0"}, {"avatar", "av" + id}, {"bot", false}}}};
    }

    // The user ("42") sits in voice channel 900 of server 500 with these people. The subscription
    // commands this causes are dropped.
    void reportChannel(const std::vector<json>& others) {
        json states = json::array({member("42", "Me")});
        for (const auto& other : others) states.push_back(other);
        DiscordContext::updateUserId("42");
        DiscordContext::updateSelectedVoiceChannel(
            {{"id", "900"}, {"guild_id", "500"}, {"type", 2}, {"name", "Voice A"}, {"voice_states", states}});
        sent();
    }
    void leaveVoice() {
        DiscordContext::updateSelectedVoiceChannel(nullptr);
        sent();
    }

    // The host commands sent since the last call, but those to the property inspector.
    Strings faceFrames() {
        Strings out;
        for (auto& frame : hostFrames())
            if (frame.find(R"("event":"sendToPropertyInspector")") == std::string::npos) out.push_back(std::move(frame));
        return out;
    }
    // The host commands sent since the last call, parsed.
    std::vector<json> hostCommands() {
        std::vector<json> out;
        for (const auto& frame : hostFrames()) out.push_back(json::parse(frame));
        return out;
    }
    // Only the payloads of one kind of command.
    std::vector<json> payloadsOf(const std::string& event) {
        std::vector<json> out;
        for (const auto& command : hostCommands())
            if (command["event"] == event) out.push_back(command["payload"]);
        return out;
    }
};
