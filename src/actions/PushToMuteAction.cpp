/*
 * Passes pressed on as the mute state, with an empty context so the key shows no mark.
 */
#include "actions/PushToMuteAction.h"

bool PushToMuteAction::request(const nlohmann::json&) {
    DiscordManager::instance()->mute(pressed, "");
    return true;
}
