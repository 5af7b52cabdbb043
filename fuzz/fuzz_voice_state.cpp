// Discord's voice events and answers, one frame per line, into the Discord state record: the
// selected channel with its members, voice state changes, speaking, the voice settings, the
// connection status and messages. After the frames, everything the keys read from the record is
// read once.
#include "FuzzSupport.h"
#include "discord/DiscordContext.h"
#include "discord/DiscordListener.h"
#include "support/BoundedJson.h"
#include "support/JsonRead.h"
#include "support/ManualScheduler.h"

#include <cstddef>
#include <cstdint>
#include <string>

using json = nlohmann::json;

namespace {

// The update hooks do nothing, so a run exercises the state record alone. This target never
// advances `clock`; it is there because scheduler() must return a reference to something that
// outlives the call.
class QuietListener : public DiscordListener {
public:
    void UpdateActions(UpdateType) override {}
    void DisableActions() override {}
    void UnauthorizeActions() override {}
    void ValidateAction(const std::string&, bool) override {}
    Scheduler& scheduler() override { return clock; }
    ManualScheduler clock;
};

// The command is looked at first, and the event only for DISPATCH:
// {"cmd":"DISPATCH","evt":"SPEAKING_START"} breaks out of the first switch and reaches
// voiceSpeakingStart(). A command or event without a case is dropped.
void handle(const json& frame) {
    using namespace DiscordContext;
    // `data` goes on without a check of its type, so the update functions must cope with whatever
    // JSON value stands there.
    const json& data = JsonRead::member(frame, "data");
    switch (RPC::_command(frame)) {
    case RPC::GET_SELECTED_VOICE_CHANNEL: updateSelectedVoiceChannel(data); return;
    case RPC::GET_CHANNEL: updateChannelMembers(data); return;
    case RPC::GET_VOICE_SETTINGS:
    case RPC::SET_VOICE_SETTINGS: updateVoiceSettings(data); return;
    case RPC::DISPATCH: break;
    default: return;
    }
    switch (RPC::_event(frame)) {
    case RPC::VOICE_CHANNEL_SELECT: updateSelectedVoiceChannel(data); return;
    case RPC::VOICE_STATE_CREATE: voiceStateCreate(data); return;
    case RPC::VOICE_STATE_UPDATE: voiceStateUpdate(data); return;
    case RPC::VOICE_STATE_DELETE: voiceStateDelete(data); return;
    case RPC::SPEAKING_START: voiceSpeakingStart(data); return;
    case RPC::SPEAKING_STOP: voiceSpeakingStop(data); return;
    case RPC::VOICE_SETTINGS_UPDATE: updateVoiceSettings(data); return;
    case RPC::VOICE_CONNECTION_STATUS: voiceConnectionStatus(data); return;
    case RPC::MESSAGE_CREATE: messageCreate(data); return;
    default: return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static because the manager, which is kept from one input to the next, holds on to this
    // listener.
    static QuietListener listener;
    static OfflineDiscordManager* manager = [] {
        auto* created = new OfflineDiscordManager(&listener, false);
        DiscordManager::Install(created);
        // Messages count for a server only when their channel is known.
        DiscordManager::updateGuildLookupMap("500", json::parse(R"({"channels":[{"id":"899"},{"id":"900"}]})"));
        return created;
    }();
    // The record and the flags outlive a call. Both are reset before the first frame, or an
    // input's outcome would depend on the inputs before it.
    DiscordContext::clear();
    // updateHandler() only ever adds bits to `raised`, so nothing else would lower them.
    manager->raised = DiscordManager::None;
    for (const auto text : frames(data, size)) {
        json frame;
        // A line that does not parse is skipped alone; the frames after it still run.
        if (BoundedJson::parse(text, frame) != BoundedJson::Result::Parsed) continue;
        handle(frame);
    }
    using namespace DiscordContext;
    // The results are dropped: these reads matter for a crash or an escaping exception. dump()
    // with its default handler throws on invalid UTF-8, for one.
    for (const auto& [id, state] : getActiveVoiceStates()) (void)getShortname(state.nick + id);
    (void)getActiveVoiceUsers().dump();
    (void)getActiveVoiceUsersByName();
    (void)getVoiceChannel(getCurrentServerId(), getCurrentVoiceChannelId()).dump();
    (void)getAvailableInputDevices().dump();
    (void)getAvailableOutputDevices().dump();
    (void)isMute();
    (void)isDeaf();
    (void)getInputVolume();
    (void)getOutputVolume();
    (void)getGuildMessageCount("500");
    return 0;
}
