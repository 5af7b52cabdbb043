/*
 * Key events become local volume or mute requests for one member, and voice updates become the
 * key's picture. The selected getters read the settings JSON anew on each call, so no parsed copy
 * can go stale. Adjust and set keys act on the press, through onKeyHeld, while a mute key acts on
 * the release, in onKeyUp. The handlers send their request and leave the picture alone; a later
 * updateIcon pass reads the changed voice state. lastIconHash holds the key of the face last sent,
 * and updateIcon compares against it before drawing.
 */
#include "actions/UserVolumeButtonAction.h"

#include "actions/ActionSettings.h"
#include "discord/DiscordContext.h"
#include "images/AvatarURL.h"
#include "images/ImageHash.h"
#include "images/Renderers.h"

#include <algorithm>
#include <optional>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;
using DiscordContext::VoiceState;

namespace {

bool operational() { return DiscordManager::sessionOperational(); }

// The face key of the blank face: shorter than the key of any drawn face.
const char* const kBlankFace = "blank";

// Returns a copy, because the map it is found in ends with this call. Nothing comes back for a
// member who is not among the active voice states.
std::optional<VoiceState> findUser(const std::string& id) {
    const auto states = DiscordContext::getActiveVoiceStates();
    const auto found = states.find(id);
    if (found == states.end()) return std::nullopt;
    return found->second;
}

} // namespace

std::string UserVolumeButtonAction::selectedUserID() const { return ActionSettings::userMember(settings, "id"); }
std::string UserVolumeButtonAction::selectedUserAvatar() const {
    return ActionSettings::userMember(settings, "avatar");
}
std::string UserVolumeButtonAction::selectedUserDiscriminator() const {
    return ActionSettings::userMember(settings, "discriminator");
}

// A missing or unknown mode counts as mute, so a key without settings acts on release and changes
// no volume.
UserVolumeButtonAction::Mode UserVolumeButtonAction::selectedMode() const {
    const std::string mode = JsonRead::string(settings, "mode");
    if (mode == "adjust") return AdjustMode;
    if (mode == "set") return SetMode;
    return MuteMode;
}

UserVolumeButtonAction::MuteType UserVolumeButtonAction::selectedMuteType() const {
    const std::string type = JsonRead::string(settings, "muteType");
    if (type == "mute") return MuteOnly;
    if (type == "unmute") return UnmuteOnly;
    return ToggleMute;
}

// The face needs just the sign, so a missing step may pass for 0 here. onKeyHeld reads the setting
// itself, because there a missing step must stay different from 0.
float UserVolumeButtonAction::selectedStepSize() const {
    return static_cast<float>(JsonRead::optionalNumber(settings, "volAdjustValue").value_or(0));
}

UserVolumeButtonAction::IconType UserVolumeButtonAction::selectedIconType() const {
    const std::string icon = JsonRead::string(settings, "icon");
    if (icon == "dynamic_h") return HorizontalFader;
    if (icon == "dynamic_v") return VerticalFader;
    return StaticIcon;
}

void UserVolumeButtonAction::setSettings(const json& newSettings) {
    VexAction::setSettings(newSettings);
    updateIcon(U::Refresh);
}

// The alert for a session that is not operational comes on the press in each mode. That is why
// onKeyUp can return silently in the same case without leaving the user uninformed.
void UserVolumeButtonAction::onKeyDown(const json& payload) {
    if (!operational()) {
        showAlert();
        return;
    }
    // A press counts as the first step of a hold, so both follow the same path.
    if (selectedMode() != MuteMode) onKeyHeld(payload, 0);
}

void UserVolumeButtonAction::onKeyHeld(const json&, unsigned int) {
    const Mode mode = selectedMode();
    // A mute key acts on release; holding it is no error.
    if (mode == MuteMode) return;
    const std::string id = selectedUserID();
    // An empty id is never looked up: a key without a member takes the same alert path as one
    // whose member has left.
    const std::optional<VoiceState> user = id.empty() ? std::nullopt : findUser(id);
    if (!user) {
        showAlert();
        return;
    }
    const float current = user->perceivedVolume;
    // Kept optional because 0 is a volume one can set, while a missing setting must change
    // nothing. From a volume of 50, a step of 10 gives 61, a step of -10 gives 40 and a step of 0
    // gives 51.
    std::optional<double> target;
    if (mode == SetMode) {
        target = JsonRead::optionalNumber(settings, "volSetValue");
    } else if (const auto step = JsonRead::optionalNumber(settings, "volAdjustValue")) {
        // As on the volume key, an increasing step goes one unit further than its setting.
        target = current + (*step >= 0 ? *step + 1 : *step);
    }
    // Without its step or value the key changes nothing rather than a volume by surprise.
    if (!target) {
        showAlert();
        return;
    }
    // The target is held to 0 to 200 before it becomes a float: 195 with a step of 10 would be 206
    // and is sent as 200.
    const float wanted = static_cast<float>(std::max(0.0, std::min(200.0, *target)));
    // At either end of the range a held key arrives at the volume already set, and then no request
    // goes out.
    if (wanted != current) DiscordManager::instance()->setUserVoiceSettings(id, wanted);
}

void UserVolumeButtonAction::onKeyUp(const json&) {
    if (!operational() || selectedMode() != MuteMode) return;
    const std::string id = selectedUserID();
    const std::optional<VoiceState> user = id.empty() ? std::nullopt : findUser(id);
    if (!user) {
        showAlert();
        return;
    }
    const MuteType type = selectedMuteType();
    // Only the toggle looks at the present state. The two fixed types send their value even when
    // the member is already muted or unmuted.
    const bool mute = type == MuteOnly ? true : type == UnmuteOnly ? false : !user->localMute;
    // The mute goes in as a bool and the volume as a float. The argument's type tells the two
    // requests apart, so neither may be changed to another number type.
    DiscordManager::instance()->setUserVoiceSettings(id, mute);
}

void UserVolumeButtonAction::onTitleParameters(const json&) {}
void UserVolumeButtonAction::updateTitle(U) {}

void UserVolumeButtonAction::updatePI(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::VoiceStateCreate, U::VoiceStateDelete, U::VoiceStateUpdate,
                                     U::SelectedVoiceChannel, U::PropertyInspector))
        return;
    setPI({{"users", DiscordContext::getActiveVoiceUsers()}});
}

void UserVolumeButtonAction::updateIcon(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::VoiceStateCreate, U::VoiceStateDelete, U::VoiceStateUpdate,
                                     U::SpeakingStart, U::SpeakingStop, U::VoiceConnectionStatus,
                                     U::SelectedVoiceChannel))
        return;
    const std::string id = selectedUserID();
    if (!operational() || id.empty()) {
        // The blank face stays until a redraw: the passes of a talking channel send it once.
        if (lastIconHash == kBlankFace && !DiscordManager::UpdateIsAny(type, U::Redraw)) return;
        // Remembering the blank face also makes the next real face count as changed, so it is
        // drawn when a member or the session comes back.
        lastIconHash = kBlankFace;
        setIcon("", 0, 0);
        return;
    }
    // Someone outside the channel is drawn without decorations (and dimmed on the user face).
    const VoiceState user = findUser(id).value_or(VoiceState{});
    Images::DrawVoiceStateArgs picture;
    picture.avatarUrl = DiscordAPI::GetAvatarURL(id, selectedUserAvatar(), selectedUserDiscriminator());
    picture.speaking = user.speaking;
    picture.mutedByUs = user.localMute;
    picture.mutedByThem = user.selfMute;
    picture.deafened = user.selfDeaf;
    // The default state used for an absent member has an empty user id, so the id tells whether
    // the member was found.
    const bool active = !user.user.id.empty();

    const Mode mode = selectedMode();
    if (mode == AdjustMode && selectedIconType() != StaticIcon) {
        Images::DrawFaderArgs fader;
        fader.active = active;
        // The empty part is the share of the 0 to 200 range above the volume: 200 gives 0 percent,
        // 100 gives 50 and 50 gives 75.
        fader.emptyPercent = (200 - static_cast<double>(user.perceivedVolume)) * 0.5;
        fader.vertical = selectedIconType() == VerticalFader;
        fader.increaseHalf = selectedStepSize() >= 0;
        fader.handle = Images::FaderHandleType::ProfilePicture;
        fader.voiceState = picture;
        // Speaking changes of everyone in the channel reach every key: a face that did not change
        // is neither drawn nor sent again.
        const std::string key = Images::Hash(fader);
        // The key is compared first, so an unchanged face does not ask for its picture either. It
        // is stored only once the picture is in; stored earlier, it would make the redraw that
        // follows the download stop here.
        if (key == lastIconHash || !picturesReady(picture.avatarUrl)) return;
        lastIconHash = key;
        setIcon(Images::drawFader(fader), 0, 0);
        return;
    }
    Images::DrawUserArgs face;
    face.active = active;
    face.voiceState = picture;
    face.count = -1;
    face.fontFamily = "sans-serif";
    // On a mute key the badge shows how the member is now, not what a press will do. On the other
    // keys it shows the action.
    if (mode == MuteMode)
        face.badge = user.localMute ? Images::UserActionBadgeType::Mute : Images::UserActionBadgeType::Unmute;
    else if (mode == SetMode)
        face.badge = Images::UserActionBadgeType::AudioSet;
    else
        face.badge = selectedStepSize() >= 0 ? Images::UserActionBadgeType::AudioIncrease
                                             : Images::UserActionBadgeType::AudioDecrease;
    const std::string key = Images::Hash(face);
    if (key == lastIconHash || !picturesReady(picture.avatarUrl)) return;
    lastIconHash = key;
    setIcon(Images::drawUser(face), 0, 0);
}

bool UserVolumeButtonAction::picturesReady(const std::string& avatarUrl) {
    // Once the picture is in, the whole of updateIcon runs again, so the face is built from the
    // settings and voice state of that moment and not from those of the first attempt.
    return pictures.ready({{avatarUrl, true}}, [this] { updateIcon(U::Redraw); });
}

bool UserVolumeButtonAction::request(const json&) { return false; }
