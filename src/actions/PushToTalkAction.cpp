#include "actions/PushToTalkAction.h"

#include "discord/DiscordContext.h"

bool PushToTalkAction::request(const nlohmann::json&) {
    DiscordManager* discord = DiscordManager::instance();
    const std::string channel = DiscordContext::getCurrentVoiceChannelId();
    // The empty context: these unmutes and mutes show no mark on the key.
    if (!DiscordContext::getPttMode()) {
        discord->mute(!pressed, "");
        return true;
    }
    discord->mute(false, "");
    if (channel.empty()) return false;
    discord->setPTTState(pressed);
    return true;
}
