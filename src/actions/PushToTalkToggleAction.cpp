#include "actions/PushToTalkToggleAction.h"

#include "discord/DiscordContext.h"

using U = DiscordManager::UpdateType;

bool PushToTalkToggleAction::request(const nlohmann::json& payload) {
    const bool isObject = payload.is_object();
    const bool inMulti = isObject && payload.contains("isInMultiAction") && payload["isInMultiAction"].is_boolean() &&
                         payload["isInMultiAction"].get<bool>();
    bool mode = !active;
    // Unlike the mute and deafen keys, a multi-action's wanted state 1 means push-to-talk on.
    if (isObject && payload.contains("userDesiredState"))
        mode = payload["userDesiredState"] == (inMulti ? 1 : 0);
    else if (isObject && payload.contains("state"))
        mode = payload["state"] == 0;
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
