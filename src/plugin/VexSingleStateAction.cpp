/*
 * Sends the request on key-up and alerts when it returns false.
 */
#include "plugin/VexSingleStateAction.h"

void VexSingleStateAction::onKeyUp(const nlohmann::json& payload) {
    if (!request(payload)) showAlert();
}
