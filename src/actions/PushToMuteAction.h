#pragma once

#include "plugin/VexPushToAction.h"

// Muted while the key is held.
class PushToMuteAction : public VexPushToAction {
public:
    using VexPushToAction::VexPushToAction;
    bool request(const nlohmann::json& payload) override;
};
