#pragma once

#include "plugin/VexAction.h"

#include <atomic>

// A key that acts while it is held: request runs at key-down with `pressed` set and again at
// key-up with it cleared.
class VexPushToAction : public VexAction {
public:
    using VexAction::VexAction;
    void onKeyDown(const nlohmann::json& payload) override;
    void onKeyUp(const nlohmann::json& payload) override;
    // Ends the push as a key-up would, without drawing: the key is going away.
    void letGo() override;

protected:
    std::atomic<bool> pressed{false};
};
