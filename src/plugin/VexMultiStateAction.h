#pragma once

#include "plugin/VexAction.h"

#include <atomic>

// A two-state key that acts on key-up while the Discord session is operational.
class VexMultiStateAction : public VexAction {
public:
    using VexAction::VexAction;
    void onKeyUp(const nlohmann::json& payload) override;

protected:
    std::atomic<bool> active{false};
};
