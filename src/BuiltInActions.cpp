#include "BuiltInActions.h"

#include "actions/DeafenAction.h"
#include "actions/MuteAction.h"
#include "actions/PushToMuteAction.h"
#include "actions/PushToTalkAction.h"
#include "actions/PushToTalkToggleAction.h"

namespace {

template <typename Action>
KeyloomPlugin::ActionFactory make() {
    return [](const std::string& action, const std::string& context, const nlohmann::json& settings) -> VexAction* {
        return new Action(action, context, settings);
    };
}

} // namespace

const std::vector<BuiltInAction>& builtInActions() {
    static const std::vector<BuiltInAction> table = {
        {"com.tavrin.discord.mute", make<MuteAction>()},
        {"com.tavrin.discord.deafen", make<DeafenAction>()},
        {"com.tavrin.discord.pushto.talk", make<PushToTalkAction>()},
        {"com.tavrin.discord.pushto.mute", make<PushToMuteAction>()},
        {"com.tavrin.discord.pushtotalktoggle", make<PushToTalkToggleAction>()},
    };
    return table;
}

void addBuiltInActions(KeyloomPlugin& plugin) {
    for (const auto& row : builtInActions()) plugin.AddActionFactory(row.uuid, row.create);
}
