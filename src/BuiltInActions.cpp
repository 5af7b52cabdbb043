/*
 * Ties each action identifier to a function that creates the action's object, and enters those
 * pairs in a plug-in object. make() turns a class into such a function, and one shared table holds
 * the results, so registration and a caller picking a row by position see the same list.
 */
#include "BuiltInActions.h"

#include "actions/DeafenAction.h"
#include "actions/MuteAction.h"
#include "actions/NotificationsAction.h"
#include "actions/PushToMuteAction.h"
#include "actions/PushToTalkAction.h"
#include "actions/PushToTalkToggleAction.h"
#include "actions/ServerStatsAction.h"
#include "actions/SetAudioDeviceAction.h"
#include "actions/SoundboardAction.h"
#include "actions/TextChannelAction.h"
#include "actions/UserVolumeButtonAction.h"
#include "actions/UserVolumeDialAction.h"
#include "actions/VoiceChannelAction.h"
#include "actions/VolumeAction.h"
#include "actions/VolumeButtonAction.h"

namespace {

// `Action` must derive from VexAction and be constructible from the identifier, context and
// settings. The lambda captures nothing, so a factory depends on no other object's lifetime.
template <typename Action>
KeyloomPlugin::ActionFactory make() {
    return [](const std::string& action, const std::string& context, const nlohmann::json& settings) -> VexAction* {
        // Nothing here keeps or deletes the object, so whoever calls the factory has to take it
        // over.
        return new Action(action, context, settings);
    };
}

} // namespace

const std::vector<BuiltInAction>& builtInActions() {
    // Built on the first call, then shared, so references to rows stay valid until the program
    // exits. Order matters to callers that index it: with 15 rows, a first byte of 'a' (97) gives
    // 97 % 15 = 7, the volumecontrol row.
    static const std::vector<BuiltInAction> table = {
        {"com.tavrin.discord.mute", make<MuteAction>()},
        {"com.tavrin.discord.deafen", make<DeafenAction>()},
        {"com.tavrin.discord.pushto.talk", make<PushToTalkAction>()},
        {"com.tavrin.discord.pushto.mute", make<PushToMuteAction>()},
        {"com.tavrin.discord.pushtotalktoggle", make<PushToTalkToggleAction>()},
        {"com.tavrin.discord.setaudiodevice", make<SetAudioDeviceAction>()},
        {"com.tavrin.discord.soundboard", make<SoundboardAction>()},
        {"com.tavrin.discord.volumecontrol", make<VolumeAction>()},
        {"com.tavrin.discord.volumecontrolbutton", make<VolumeButtonAction>()},
        {"com.tavrin.discord.uservolumecontrolbutton", make<UserVolumeButtonAction>()},
        {"com.tavrin.discord.uservolumecontroldial", make<UserVolumeDialAction>()},
        {"com.tavrin.discord.channel.voice", make<VoiceChannelAction>()},
        {"com.tavrin.discord.channel.text", make<TextChannelAction>()},
        {"com.tavrin.discord.notifications", make<NotificationsAction>()},
        {"com.tavrin.discord.serverstats", make<ServerStatsAction>()},
    };
    return table;
}

void addBuiltInActions(KeyloomPlugin& plugin) {
    for (const auto& row : builtInActions()) plugin.AddActionFactory(row.uuid, row.create);
}
