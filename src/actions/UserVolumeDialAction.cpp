/*
 * Turns, taps and presses of a dial become volume requests, mute requests and moves through the
 * channel's members. The selected getters hide the source of the member: mode "any" answers from
 * the current fields that selectNextUser fills, mode "specific" from the settings. updatePI also
 * starts the carousel when it has no current or next member, so it has to run before the face is
 * drawn. updateIcon gathers picture, bar and texts into one feedback message and sends it only
 * when its key differs from lastIconHash.
 */
#include "actions/UserVolumeDialAction.h"

#include "actions/ActionSettings.h"
#include "actions/VolumeBar.h"
#include "discord/DiscordContext.h"
#include "images/AvatarURL.h"
#include "images/ImageHash.h"
#include "images/Renderers.h"
#include "plugin/KeyloomPlugin.h"

#include <algorithm>
#include <optional>
#include <vector>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;
using DiscordContext::VoiceState;

namespace {

bool operational() { return DiscordManager::sessionOperational(); }

// Takes the plugin's scheduler when there is a plugin, so that turns are timed on the same clock
// as the rest of it, and the system scheduler otherwise.
Timer::Clock::time_point now() {
    KeyloomPlugin* plugin = KeyloomPlugin::instance();
    return (plugin ? plugin->scheduler() : Scheduler::system()).now();
}

// The result is a copy, since the map does not outlive the call.
std::optional<VoiceState> findUser(const std::string& id) {
    const auto states = DiscordContext::getActiveVoiceStates();
    const auto found = states.find(id);
    if (found == states.end()) return std::nullopt;
    return found->second;
}

} // namespace

UserVolumeDialAction::Mode UserVolumeDialAction::selectedMode() const {
    const std::string mode = JsonRead::string(settings, "user_mode");
    if (mode == "any") return AnyUser;
    if (mode == "specific") return SpecificUser;
    return NoUser;
}

// Without a mode the id is empty, which the handlers answer with an alert and updateIcon with the
// idle face.
std::string UserVolumeDialAction::selectedUserID() const {
    const Mode mode = selectedMode();
    if (mode == AnyUser) return currentUserId;
    return mode == SpecificUser ? ActionSettings::userMember(settings, "id") : std::string();
}

std::string UserVolumeDialAction::selectedUserAvatar() const {
    const Mode mode = selectedMode();
    if (mode == AnyUser) return currentUserAvatar;
    return mode == SpecificUser ? ActionSettings::userMember(settings, "avatar") : std::string();
}

std::string UserVolumeDialAction::selectedUserDiscriminator() const {
    const Mode mode = selectedMode();
    if (mode == AnyUser) return currentUserDiscriminator;
    return mode == SpecificUser ? ActionSettings::userMember(settings, "discriminator") : std::string();
}

// Unlike the id, the avatar and the discriminator, the nick is read from the settings in each mode
// but "any", even when no mode is chosen.
std::string UserVolumeDialAction::selectedUserNick() const {
    return selectedMode() == AnyUser ? currentUserNick : JsonRead::string(settings, "usernick");
}

float UserVolumeDialAction::selectedStepSize() const {
    return static_cast<float>(JsonRead::optionalNumber(settings, "volume").value_or(0));
}

void UserVolumeDialAction::setSettings(const json& newSettings) {
    VexAction::setSettings(newSettings);
    // First of the three, because it can choose the carousel's member, whom the face then shows.
    updatePI(U::Refresh);
    updateIcon(U::Refresh);
    updateTitle(U::Refresh);
}

void UserVolumeDialAction::onDialRotate(const json& payload) {
    if (!operational()) {
        showAlert();
        return;
    }
    const std::string id = selectedUserID();
    const std::optional<VoiceState> user = id.empty() ? std::nullopt : findUser(id);
    const auto ticks = JsonRead::optionalNumber(payload, "ticks");
    // A dial without its step does nothing a user could see: say so instead.
    const auto step = JsonRead::optionalNumber(settings, "volume");
    if (!user || !ticks || !step) {
        showAlert();
        return;
    }
    // One time is used for both calls on turning, so the start of this step and the record of its
    // request belong to the same moment.
    const Timer::Clock::time_point at = now();
    // The step starts from what turning returns, not directly from the reported volume, since an
    // earlier request may not have come back in the voice state yet.
    const float current = turning.from(id, user->perceivedVolume, at);
    // Bounded first: any change beyond the whole range clamps alike.
    const double change = std::max(-1000.0, std::min(1000.0, *step * *ticks));
    // With a step of 5, three ticks up from 190 make 205, which is held to 200; three ticks down
    // from 10 make -5, which is held to 0.
    const float wanted = std::max(0.0f, std::min(200.0f, current + static_cast<float>(change)));
    // Turning on against the end of the range sends nothing and records nothing.
    if (wanted == current) return;
    // Leaving 100 downwards by less than a step and a half goes one unit further.
    const float sent = current == 100 && *ticks < 0 && wanted > 98.5f ? wanted - 1 : wanted;
    DiscordManager::instance()->setUserVoiceSettings(id, sent);
    // The value recorded is the one sent, including the extra unit, so the next turn goes on from
    // what was really asked for.
    turning.asked(id, sent, at);
    getMinorUpdates();
}

void UserVolumeDialAction::onTouchTap(const json&) {
    const std::string id = selectedUserID();
    // An idle session, a dial without a member and a member who has left all end in the same
    // alert.
    const std::optional<VoiceState> user = !operational() || id.empty() ? std::nullopt : findUser(id);
    if (!user) {
        showAlert();
        return;
    }
    DiscordManager::instance()->setUserVoiceSettings(id, !user->localMute);
}

void UserVolumeDialAction::onDialUp(const json&) {
    if (!operational()) {
        showAlert();
        return;
    }
    // In the other modes a press has nothing to choose from and is ignored without an alert.
    if (selectedMode() != AnyUser) return;
    selectNextUser(false);
    updateIcon(U::Refresh);
}

// Works on the current list of members each time and finds its place by id, so people joining or
// leaving between two presses cannot leave it with a stale index.
void UserVolumeDialAction::selectNextUser(bool keepCurrent) {
    const auto byName = DiscordContext::getActiveVoiceUsersByName();
    std::vector<const VoiceState*> members;
    // The pointers lead into byName, which therefore has to live as long as members does.
    for (const auto& entry : byName) members.push_back(&entry.second);
    if (members.empty()) return;
    const std::size_t count = members.size();
    const auto at = std::find_if(members.begin(), members.end(),
                                 [&](const VoiceState* member) { return member->user.id == currentUserId; });
    const bool listed = !currentUserId.empty() && at != members.end();
    // Equals count when nobody matched, so it may be used only where listed is true.
    const std::size_t position = static_cast<std::size_t>(at - members.begin());
    const auto makeCurrent = [&](const VoiceState& member) {
        currentUserId = member.user.id;
        currentUserAvatar = member.user.avatar;
        currentUserDiscriminator = member.user.discriminator;
        currentUserNick = member.nick;
    };

    if (keepCurrent) {
        // Wraps from the last member to the first. When the current member is alone, the preview
        // is that same member, and updateIcon leaves it out.
        nextUserId = listed ? members[(position + 1) % count]->user.id : members.front()->user.id;
        return;
    }
    if (!listed) {
        // Nobody selected yet, or the selected member left: start from the first.
        makeCurrent(*members.front());
        if (count > 1) nextUserId = members[1]->user.id;
        return;
    }
    // A single member stays current, and the preview is left as it was.
    if (count == 1) return;
    // With members A, B and C and A current, B becomes current and C the preview. With C current,
    // position 2 gives index 0 and then 1, so A becomes current and B the preview. With two
    // members the preview is the one just left.
    makeCurrent(*members[(position + 1) % count]);
    nextUserId = members[(position + 2) % count]->user.id;
}

void UserVolumeDialAction::updatePI(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::VoiceStateCreate, U::VoiceStateDelete, U::VoiceStateUpdate,
                                     U::SelectedVoiceChannel, U::PropertyInspector))
        return;
    const json payload = {{"users", DiscordContext::getActiveVoiceUsers()}};
    // An empty current id asks for a full selection. If only the preview is missing, the current
    // member is kept, so opening the settings does not move the dial to someone else.
    if (selectedMode() == AnyUser && (currentUserId.empty() || nextUserId.empty()))
        selectNextUser(!currentUserId.empty());
    setPI(payload);
}

void UserVolumeDialAction::updateIcon(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::VoiceStateCreate, U::VoiceStateDelete, U::VoiceStateUpdate,
                                     U::SpeakingStart, U::SpeakingStop, U::VoiceConnectionStatus,
                                     U::SelectedVoiceChannel))
        return;
    const Mode mode = selectedMode();
    const std::string id = selectedUserID();
    // Mode "any" also needs a voice channel, because its remembered member stays set after the
    // channel is left. A specific member keeps the picture outside a channel too, with "N/A" for
    // the volume.
    const bool live = operational() && !id.empty() && (mode != AnyUser || !DiscordContext::getCurrentVoiceChannelId().empty());
    if (!live) {
        const json idle = {
            {"icon", {{"value", "images/icons/userVolumeControl.svg"}, {"opacity", 1.0}}},
            {"indicator", {{"value", 0}, {"opacity", 1.0}}},
            {"indicatorHigh", {{"value", 0}, {"opacity", 0}}},
            {"value", {{"value", "N/A"}, {"opacity", 1.0}}},
            {"title",
             {{"value", localizedAt("/com.tavrin.discord.uservolumecontroldial/Name", "UVC")}, {"opacity", 1.0}}}};
        // The idle face has no drawn picture, so its whole text serves as the key, and repeated
        // updates while idle send nothing.
        const std::string key = idle.dump();
        if (key == lastIconHash) return;
        lastIconHash = key;
        setFeedback(idle);
        return;
    }

    Images::DrawUserCarouselArgs carousel;
    carousel.current.avatarUrl = DiscordAPI::GetAvatarURL(id, selectedUserAvatar(), selectedUserDiscriminator());
    const std::optional<VoiceState> user = findUser(id);
    std::string text = "N/A";
    VolumeBar bar;
    bar.colour = "#DD0000";
    if (user) {
        Images::DrawVoiceStateArgs& current = carousel.current;
        current.speaking = user->speaking;
        current.mutedByThem = user->selfMute;
        current.deafened = user->selfDeaf;
        // Muted here: dimmed with our badge. Otherwise the server's mute shows as ours would, and
        // their own mute dims the picture.
        current.mutedByUs = user->localMute || user->suppress || user->mute;
        current.dimmed = user->localMute || user->selfMute;
        text = VolumeBar::text(user->perceivedVolume);
        bar = VolumeBar::of(user->perceivedVolume);
    }
    // A preview equal to the current member is skipped. A next member who has left has no voice
    // state, and the preview then keeps its defaults.
    if (mode == AnyUser && nextUserId != id) {
        if (const std::optional<VoiceState> next = findUser(nextUserId)) {
            carousel.next.avatarUrl = DiscordAPI::GetAvatarURL(next->user.id, next->user.avatar, next->user.discriminator);
            carousel.next.speaking = next->speaking;
            carousel.next.mutedByUs = next->localMute;
            carousel.next.mutedByThem = next->selfMute;
            carousel.next.deafened = next->selfDeaf;
        }
    }

    // The two indicators share their opacity: with high at 0 only the first shows, with high at 1
    // only indicatorHigh. The icon is added after the key is made, so that comparing needs no
    // drawing.
    json feedback = {
        {"indicator", {{"value", bar.indicator}, {"opacity", 1 - bar.high}}},
        {"indicatorHigh", {{"value", bar.over}, {"opacity", bar.high}, {"bar_bg_c", bar.colour}}},
        {"value", {{"value", text}, {"opacity", 1.0}}},
        {"title", {{"value", localized("Volume") + ": " + selectedUserNick()}, {"opacity", 1.0}}}};
    // Every speaking change in the channel reaches the dial: an unchanged face is neither drawn nor
    // sent again. The picture's key leaves out the dimming, so it is added here.
    const std::string key = Images::Hash(carousel) + (carousel.current.dimmed ? "d" : "-") + feedback.dump();
    if (key == lastIconHash) return;
    // Until both pictures are in, lastIconHash keeps its old value. Otherwise the redraw after the
    // download would find its own key and stop.
    if (!pictures.ready({{carousel.current.avatarUrl, true}, {carousel.next.avatarUrl, true}},
                        [this] { updateIcon(U::Redraw); }))
        return;
    lastIconHash = key;
    feedback["icon"] = {{"value", Images::drawUserCarousel(carousel)}, {"opacity", 1.0}};
    setFeedback(feedback);
}

bool UserVolumeDialAction::request(const json&) { return false; }
