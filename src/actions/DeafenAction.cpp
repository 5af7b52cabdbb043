/*
 * Sends the wanted deafen state to Discord and leaves the key alone; `active` and the shown state
 * follow later, when updateState() reads the record.
 */
#include "actions/DeafenAction.h"

#include "discord/DiscordContext.h"
#include "support/JsonRead.h"

using U = DiscordManager::UpdateType;

bool DeafenAction::request(const nlohmann::json& payload) {
    // With neither member in the payload, the press flips the state updateState() last read.
    bool wanted = !active;
    if (JsonRead::has(payload, "userDesiredState"))
        wanted = JsonRead::member(payload, "userDesiredState") == 0;
    else if (JsonRead::has(payload, "state"))
        wanted = JsonRead::member(payload, "state") == 0;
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
