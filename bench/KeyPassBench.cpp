// One update pass of a key that shows a member or a server while a whole channel talks: a pass
// that changes nothing the key shows (another member spoke), and one that changes its face (its
// member started or stopped speaking; a message arrived in its server). Every picture is at hand,
// as it is once a key has been drawn; the host's commands are serialised and dropped.
#include "actions/ServerStatsAction.h"
#include "actions/UserVolumeButtonAction.h"
#include "actions/UserVolumeDialAction.h"

#include "images/AvatarURL.h"
#include "images/RemoteImages.h"
#include "images/Renderers.h"
#include "support/VolumeTestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using json = nlohmann::json;
using U = DiscordManager::UpdateType;

// The recording manager, the plug-in object and the content host of the action tests, set up once:
// the user ("42") in a channel with 25 others, Bob ("77") among them, and server 500 listed.
class Pad : public VolumeActionTest {
public:
    Pad() {
        std::vector<json> others;
        for (int i = 0; i < 25; ++i) others.push_back(member(std::to_string(77 + i), "Member " + std::to_string(i)));
        reportChannel(others);
        avatarHost().addIcon("500", "egs");
        iconUrl = avatarHost().base() + "/icons/500/egs.png";
        manager->asyncRefreshServerList([] {});
        manager->answer(RPC::GET_GUILDS, {{"guilds", json::array({{{"id", "500"}, {"name", "Elite Gaming Squad"},
                                                                     {"icon_url", iconUrl}}})}});
        DiscordManager::updateGuildLookupMap("500", {{"channels", json::array({{{"id", "902"}, {"type", 0}}})}});
        // The pictures are fetched here, so the keys find them at hand.
        Images::DrawUserCarouselArgs dial;
        dial.current.avatarUrl = DiscordAPI::GetAvatarURL("77", "av77", "0");
        Images::drawUserCarousel(dial);
        Images::queryBase64Image(iconUrl);
        VexConnectionManager::instance()->SetFrameSink([this](const std::string& frame) { bytesSent += frame.size(); });
        sent();
    }
    void TestBody() override {}

    static Pad& instance() {
        static Pad* pad = new Pad();
        return *pad;
    }

    std::string iconUrl;
    std::size_t bytesSent = 0;
};

std::unique_ptr<VexAction> makeKey(const std::string& kind) {
    const std::string bob = userSetting("77", "av77");
    if (kind == "user key")
        return std::make_unique<UserVolumeButtonAction>("com.tavrin.discord.uservolumecontrolbutton", "k",
                                                        json{{"user", bob}, {"mode", "mute"}, {"muteType", "toggle"}});
    if (kind == "fader")
        return std::make_unique<UserVolumeButtonAction>(
            "com.tavrin.discord.uservolumecontrolbutton", "k",
            json{{"user", bob}, {"mode", "adjust"}, {"volAdjustValue", 5}, {"icon", "dynamic_v"}});
    if (kind == "user dial")
        return std::make_unique<UserVolumeDialAction>(
            "com.tavrin.discord.uservolumecontroldial", "k",
            json{{"user_mode", "specific"}, {"user", bob}, {"usernick", "Bob"}, {"volume", 5}});
    return std::make_unique<ServerStatsAction>("com.tavrin.discord.serverstats", "k",
                                               json{{"server", "500"}, {"select-messages", "display"},
                                                    {"select-users", "active"}});
}

const char* const kKinds[] = {"user key", "fader", "user dial", "server stats"};

// The member starts speaking if silent, else stops.
void toggleSpeaking(const char* userId, bool& speaking) {
    speaking = !speaking;
    if (speaking)
        DiscordContext::voiceSpeakingStart({{"user_id", userId}});
    else
        DiscordContext::voiceSpeakingStop({{"user_id", userId}});
}

// Someone the key does not show starts or stops speaking: nothing it shows changes.
void BM_passNothingShownChanges(benchmark::State& state) {
    Pad& pad = Pad::instance();
    auto key = makeKey(kKinds[state.range(0)]);
    key->update(U::Appear | U::Major);
    const std::size_t before = pad.bytesSent;
    bool speaking = false;
    for (auto _ : state) {
        toggleSpeaking("90", speaking);
        key->update(U::SpeakingStart | U::SpeakingStop | U::Major);
    }
    state.SetLabel(kKinds[state.range(0)]);
    if (pad.bytesSent != before) state.SkipWithError("the key sent a command for a change it does not show");
}

// The key's member starts or stops speaking, or a message arrives in its server: a new face.
void BM_passFaceChanges(benchmark::State& state) {
    Pad& pad = Pad::instance();
    const std::string kind = kKinds[state.range(0)];
    auto key = makeKey(kind);
    DiscordContext::voiceSpeakingStop({{"user_id", "77"}});  // so that every pass below changes the face
    key->update(U::Appear | U::Major);
    const std::size_t before = pad.bytesSent;
    bool speaking = false;
    std::int64_t passes = 0;
    for (auto _ : state) {
        if (kind == "server stats") {
            DiscordContext::messageCreate({{"channel_id", "902"}, {"message", {{"author", {{"id", "77"}}}}}});
            key->update(U::MessageCreate | U::Major);
        } else {
            toggleSpeaking("77", speaking);
            key->update(U::SpeakingStart | U::SpeakingStop | U::Major);
        }
        ++passes;
    }
    state.SetLabel(kind);
    state.counters["bytes_per_pass"] =
        passes ? static_cast<double>(pad.bytesSent - before) / static_cast<double>(passes) : 0.0;
    if (pad.bytesSent == before) state.SkipWithError("the key sent no face");
}

// The floor of both: telling the state record that someone spoke, without any key.
void BM_speakingEventAlone(benchmark::State& state) {
    Pad::instance();
    bool speaking = false;
    for (auto _ : state) toggleSpeaking("90", speaking);
}

BENCHMARK(BM_passNothingShownChanges)->DenseRange(0, 3);
BENCHMARK(BM_passFaceChanges)->DenseRange(0, 3);
BENCHMARK(BM_speakingEventAlone);

} // namespace

BENCHMARK_MAIN();
