/*
 * Sends a request on key-up while the session is operational; otherwise, or when it fails, turns
 * the key off and alerts.
 */
#include "plugin/VexMultiStateAction.h"

void VexMultiStateAction::onKeyUp(const nlohmann::json& payload) {
    const DiscordManager* discord = DiscordManager::instance();
    if (discord && discord->isOperational()) {
        if (!request(payload)) {
            setState(false);
            showAlert();
        }
        return;
    }
    active = false;
    setState(false);
    showAlert();
}
