#include "actions/DeafenAction.h"

#include "discord/DiscordContext.h"

using U = DiscordManager::UpdateType;

bool DeafenAction::request(const nlohmann::json& payload) {
    bool wanted = !active;
    if (payload.is_object() && payload.contains("userDesiredState"))
        wanted = payload["userDesiredState"] == 0;
    else if (payload.is_object() && payload.contains("state"))
        wanted = payload["state"] == 0;
    DiscordManager::instance()->deafen(wanted, context);
    return true;
}

void DeafenAction::updateState(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::Deaf)) return;
    active = DiscordContext::isDeaf();
    setState(active);
}

void DeafenAction::updatePI(U type) {
    if (DiscordManager::UpdateIsAny(type, U::Redraw, U::Deaf, U::PropertyInspector)) setPI(nullptr);
}
