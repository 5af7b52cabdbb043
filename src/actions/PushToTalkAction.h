#pragma once

#include "plugin/VexPushToAction.h"

// Talk while the key is held: in push-to-talk mode it drives Discord's push-to-talk (in a voice
// channel only); in voice-activity mode it unmutes while held.
class PushToTalkAction : public VexPushToAction {
public:
    using VexPushToAction::VexPushToAction;
    bool request(const nlohmann::json& payload) override;
};
