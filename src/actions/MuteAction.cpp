#include "actions/MuteAction.h"

#include "discord/DiscordContext.h"
#include "support/JsonRead.h"

using U = DiscordManager::UpdateType;

namespace {
// What the key asks for: a multi-action's wanted state, else the opposite of the host's state,
// else the opposite of what the key shows.
bool wantedOn(const nlohmann::json& payload, bool shown) {
    if (JsonRead::has(payload, "userDesiredState")) return JsonRead::member(payload, "userDesiredState") == 0;
    if (JsonRead::has(payload, "state")) return JsonRead::member(payload, "state") == 0;
    return !shown;
}
} // namespace

bool MuteAction::request(const nlohmann::json& payload) {
    DiscordManager::instance()->mute(wantedOn(payload, active), context);
    return true;
}

void MuteAction::updateState(U type) {
    // Mute and deafen both show here: a deafened user cannot be heard either.
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::VoiceSettings)) return;
    active = DiscordContext::isMute() || DiscordContext::isDeaf();
    setState(active);
}

void MuteAction::updatePI(U type) {
    if (DiscordManager::UpdateIsAny(type, U::Redraw, U::Mute, U::PropertyInspector)) setPI(nullptr);
}
