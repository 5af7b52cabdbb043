/*
 * Works out the wanted input mode from the payload and sends it to Discord. The request leaves
 * active alone; updateState reads it back from DiscordContext, so the key shows the mode Discord
 * is in and not the one asked for.
 */
#include "actions/PushToTalkToggleAction.h"

#include "discord/DiscordContext.h"
#include "support/JsonRead.h"

using U = DiscordManager::UpdateType;

bool PushToTalkToggleAction::request(const nlohmann::json& payload) {
    const bool inMulti = JsonRead::boolean(payload, "isInMultiAction");
    // Used when the payload names no state. Otherwise a userDesiredState of 1 turns push-to-talk
    // on inside a multi-action, and 0 does so outside one.
    bool mode = !active;
    // Unlike the mute and deafen keys, a multi-action's wanted state 1 means push-to-talk on.
    if (JsonRead::has(payload, "userDesiredState"))
        mode = JsonRead::member(payload, "userDesiredState") == (inMulti ? 1 : 0);
    else if (JsonRead::has(payload, "state"))
        mode = JsonRead::member(payload, "state") == 0;
    DiscordManager::instance()->setPTTMode(mode);
    return true;
}

void PushToTalkToggleAction::updateState(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::PttMode)) return;
    active = DiscordContext::getPttMode();
    setState(active);
}

void PushToTalkToggleAction::updatePI(U type) {
    if (DiscordManager::UpdateIsAny(type, U::Redraw, U::PttMode, U::PropertyInspector)) setPI(nullptr);
}
