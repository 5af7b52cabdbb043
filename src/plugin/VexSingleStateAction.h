#pragma once

#include "plugin/VexAction.h"

// A key that acts on key-up.
class VexSingleStateAction : public VexAction {
public:
    using VexAction::VexAction;
    void onKeyUp(const nlohmann::json& payload) override;
};
