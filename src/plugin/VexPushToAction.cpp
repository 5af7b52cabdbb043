/*
 * Sends one request when the key goes down and another when the push ends, with `pressed`
 * recording whether a push is still open.
 */
#include "plugin/VexPushToAction.h"

namespace {
bool operational() { return DiscordManager::sessionOperational(); }
} // namespace

void VexPushToAction::onKeyDown(const nlohmann::json& payload) {
    if (!operational()) {
        pressed = false;
        setState(false);
        showAlert();
        return;
    }
    pressed = true;
    setState(true);
    if (!request(payload)) {
        setState(false);
        pressed = false;
        showAlert();
    }
}

void VexPushToAction::letGo() {
    // Reading and clearing in one step lets only one of two calls end the push.
    if (!pressed.exchange(false) || !operational()) return;
    request(nlohmann::json::object());
}

void VexPushToAction::onKeyUp(const nlohmann::json& payload) {
    if (!operational() || !pressed) return;
    pressed = false;
    request(payload);
    setState(false);
}
