/*
 * A key joins or leaves one voice channel and shows either the server's icon or the members now in
 * the channel. updateState works out active, which request uses to choose between joining and
 * leaving and updateIcon to choose the picture, so it has to run before updateIcon. The members
 * picture belongs to state 1 and the server icon to state 0. lastIconHash is shared by both
 * pictures, while shownMembers remembers the members picture last sent.
 */
#include "actions/VoiceChannelAction.h"

#include "actions/ActionSettings.h"
#include "images/AvatarURL.h"
#include "images/ImageHash.h"
#include "images/Renderers.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <utility>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;
using VoiceState = DiscordContext::VoiceState;

namespace {

DiscordManager& discord() { return *DiscordManager::instance(); }

bool operational() { return DiscordManager::sessionOperational(); }

// What a press asks for: a multi-action's wanted state, else the opposite of the host's state,
// else the opposite of what the key shows.
bool wantsToJoin(const json& payload, bool inChannel) {
    // In both fields 0 asks to join and any other value to leave. The check comes first because
    // reading a missing key of a const json is undefined.
    if (JsonRead::has(payload, "userDesiredState")) return payload["userDesiredState"] == 0;
    if (JsonRead::has(payload, "state")) return payload["state"] == 0;
    return !inChannel;
}

// Speakers first, the longest speaking first; then the silent, the most recently changed first.
bool ranksBefore(const VoiceState& x, const VoiceState& y) {
    // A speaker since 10 ranks before one since 20, but a silent member changed at 20 ranks before
    // one changed at 10. Two silent members with equal times each rank before the other, so this
    // order must not be handed to std::sort.
    if (x.speaking != y.speaking) return x.speaking;
    if (x.speaking) return x.speakingChangedAt < y.speakingChangedAt;
    return !(x.speakingChangedAt < y.speakingChangedAt);
}

// A member suppressed by the server is shown both as muted by us and as deafened. Nobody is dimmed
// here, not even someone muted locally.
Images::DrawVoiceStateArgs memberPicture(const VoiceState& v) {
    Images::DrawVoiceStateArgs picture;
    picture.avatarUrl = DiscordAPI::GetAvatarURL(v.user.id, v.user.avatar, v.user.discriminator);
    picture.speaking = v.speaking;
    picture.dimmed = false;
    picture.mutedByUs = v.mute || v.suppress || v.localMute;
    picture.mutedByThem = v.selfMute;
    picture.deafened = v.selfDeaf || v.suppress;
    return picture;
}

} // namespace

// The base is built before the members and takes in the settings, so selectedChannel() can already
// be read for the poller.
VoiceChannelAction::VoiceChannelAction(const std::string& actionId, const std::string& actionContext,
                                       const json& actionSettings)
    : VexMultiStateAction(actionId, actionContext, actionSettings),
      poller(selectedChannel(), DiscordManager::Poller::Channel), timers(actionContext) {}

std::string VoiceChannelAction::selectedServer() const { return JsonRead::string(settings, "server"); }
std::string VoiceChannelAction::selectedChannel() const { return JsonRead::string(settings, "channel"); }
std::string VoiceChannelAction::selectedIcon() const { return JsonRead::string(settings, "icon"); }

bool VoiceChannelAction::request(const json& payload) {
    // The channel comes from the settings sent with the press, not from the stored ones. Without
    // one, nothing is asked of Discord and the answer is false.
    const std::string channel =
        JsonRead::has(payload, "settings") ? JsonRead::string(payload["settings"], "channel") : "";
    if (channel.empty()) return false;
    if (wantsToJoin(payload, active))
        discord().selectVoiceChannel(channel, context);
    else
        discord().leaveVoiceChannel(context);
    // Says that a change was asked for, not that it took place; updateState learns the outcome
    // later.
    return true;
}

void VoiceChannelAction::setSettings(const json& newSettings) {
    // The old values have to be read before settings is overwritten, since the getters read from
    // it.
    const std::string oldServer = selectedServer();
    const std::string oldChannel = selectedChannel();
    const std::string oldIcon = selectedIcon();
    settings = newSettings;
    try {
        if (selectedServer() != oldServer || selectedIcon() != oldIcon) {
            // The state goes first because updateIcon chooses its picture by active, which depends
            // on the server.
            updateState(U::Refresh);
            updateIcon(U::Refresh);
            updatePI(U::Refresh);
            updateTitle(U::Refresh);
        }
        if (selectedChannel() != oldChannel) {
            // A poller is bound to the channel it was made with, so a new channel needs a new one.
            poller = DiscordManager::Poller(selectedChannel(), DiscordManager::Poller::Channel);
            updateTitle(U::Refresh);
            updateState(U::Refresh);
            updateIcon(U::Refresh);
        }
    } catch (...) {
        // The new settings stay; the face catches up with the next update.
    }
}

void VoiceChannelAction::onTitleParameters(const json& payload) {
    // Only the members picture uses the font, but the redraw goes through updateIcon, which
    // decides which picture is due.
    if (ActionSettings::followTitleFont(payload, fontFamily)) updateIcon(U::Refresh);
}

void VoiceChannelAction::updateState(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::SelectedVoiceChannel, U::SelectVoiceChannelFailed)) return;
    const std::string server = DiscordContext::getCurrentServerId();
    // Outside a server both ids could be empty and would match a key that has no settings yet. The
    // test for an empty server keeps such a key inactive.
    active = !server.empty() && server == selectedServer() &&
             DiscordContext::getCurrentVoiceChannelId() == selectedChannel();
    // Sent even when active stays the same, so that after a failed join the key returns to the
    // state it really has.
    setState(active);
}

void VoiceChannelAction::updatePI(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::SelectedVoiceChannel, U::ChannelList, U::PropertyInspector))
        return;
    setPI({{"servers", DiscordContext::getServerList()},
           {"channels", DiscordContext::getVoiceChannelList(selectedServer())}});
}

void VoiceChannelAction::updateTitle(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::SelectedVoiceChannel, U::ChannelList)) return;
    // Stays empty when no channel is chosen or the chosen one is not known, which clears an older
    // title.
    std::string title;
    if (JsonRead::has(settings, "server") && JsonRead::has(settings, "channel")) {
        const json channel = DiscordContext::getVoiceChannel(selectedServer(), selectedChannel());
        if (JsonRead::has(channel, "name"))
            title = DiscordContext::getShortname(JsonRead::string(channel, "name"));
    }
    setTitle(title, 0);
}

void VoiceChannelAction::updateIcon(U type) {
    // Tested before the type of update, so a lost session blanks the key whichever update brings
    // the news.
    if (!operational()) {
        lastIconHash.clear();
        setIcon("", 0, 0);
        return;
    }
    if (selectedIcon() == "dynamic" && active) {
        // A change of channel within a burst waits for the settled pass, which tells the key
        // whether it is still in its channel before the face follows.
        if (!(type & U::Major) && DiscordManager::UpdateIsAny(type, U::SelectedVoiceChannel)) return;
        // A redraw and a change of channel draw the members too: without them a key placed in a quiet
        // channel, or one whose font changed, would show a stale picture until someone spoke.
        if (DiscordManager::UpdateIsAny(type, U::Redraw, U::SelectedVoiceChannel, U::VoiceStateCreate,
                                        U::VoiceStateDelete, U::VoiceStateUpdate, U::SpeakingStart, U::SpeakingStop,
                                        U::VoiceConnectionStatus, U::ChannelList, U::Mute, U::Deaf))
            drawMembers();
        return;
    }
    // Reached with the dynamic icon too while the key is not in its channel. Speaking and member
    // updates are left out because they cannot change a server's icon.
    if (DiscordManager::UpdateIsAny(type, U::Redraw, U::ChannelList, U::SelectedVoiceChannel)) drawServerIcon();
}

void VoiceChannelAction::drawMembers() {
    const auto states = DiscordContext::getActiveVoiceStates();
    const auto chosen = chooseMembers(states);
    Images::DrawVoiceActivityArgs args;
    args.active = true;
    args.connectionQuality = -1;
    // Counts all members in the channel, silent ones included. The bound keeps the conversion to
    // int from overflowing.
    args.talkingCount = static_cast<int>(std::min<std::size_t>(states.size(), INT_MAX));
    args.fontFamily = fontFamily;
    Images::DrawVoiceStateArgs* slots[] = {&args.user1, &args.user2, &args.user3};
    // With fewer than three members the last ids are empty, and their slots keep the default
    // picture.
    for (std::size_t i = 0; i < chosen.size(); ++i)
        if (!chosen[i].empty()) *slots[i] = memberPicture(states.at(chosen[i]));

    std::string hash = Images::Hash(args);
    if (hash == lastIconHash) return;
    std::vector<Images::RemotePicture> avatars;
    for (const auto* slot : slots) avatars.push_back({slot->avatarUrl, true});
    // The download may end after the channel was left, the icon setting changed or the session
    // lost, so the conditions for this picture are tested again. drawMembers then chooses the
    // members afresh.
    const bool atHand = pictures.ready(avatars, [this] {
        if (operational() && selectedIcon() == "dynamic" && active) drawMembers();
    });
    if (!atHand) return;
    // Not stored before the pictures are in, or the call made after the download would return at
    // the comparison above.
    lastIconHash = std::move(hash);
    // Members whose pictures look alike (one picture at two addresses, or two failed downloads)
    // draw the same face from different states.
    std::string face = Images::drawVoiceActivity(args);
    // The second of two checks: the first spares the drawing when the states are the same, this
    // one spares the sending when the drawing came out the same.
    const std::size_t drawn = std::hash<std::string>{}(face);
    if (shownMembers == drawn) return;
    shownMembers = drawn;
    setIcon(face, 0, 1);
}

void VoiceChannelAction::drawServerIcon() {
    std::string image;
    if (JsonRead::has(settings, "server")) {
        const json server = DiscordContext::getServer(selectedServer());
        const std::string iconUrl = JsonRead::string(server, "icon_url");
        if (!iconUrl.empty()) image = DiscordContext::getIcon(iconUrl);
    }
    if (!lastIconHash.empty()) {
        // Leaving the members picture (or a repeated redraw): the state-1 image goes, the icon is
        // sent again.
        lastIconHash.clear();
        // Forgotten together with the image, so that the same members picture is sent again when
        // the key returns to its channel.
        shownMembers.reset();
        setIcon("", 0, 1);
        setIcon(image, 0, 0);
        return;
    }
    // A server without an icon leaves lastIconHash empty, so the next call tries again.
    if (image.empty()) return;
    lastIconHash = image;
    setIcon(image, 0, 0);
}

// Goes through the members once and lets each newcomer enter at the third place and rise by at
// most two swaps. Silent members a, b and c, changed at 10, 20 and 15, give first a, then b a,
// then b c a.
std::array<std::string, 3> VoiceChannelAction::chooseMembers(const std::map<std::string, VoiceState>& states) {
    std::array<std::string, 3> slot;  // first, second, third
    const auto at = [&](std::size_t i) -> const VoiceState& { return states.at(slot[i]); };
    for (const auto& [id, member] : states) {
        if (!slot[2].empty() && !(at(2).speakingChangedAt < member.speakingChangedAt)) continue;
        slot[2] = id;
        // An empty place is filled before anything is compared, because at() would throw for an
        // empty id. The swap also moves the gap back to the third place, ready for the next
        // member.
        if (slot[1].empty())
            std::swap(slot[1], slot[2]);
        else if (ranksBefore(at(2), at(1)))
            std::swap(slot[1], slot[2]);
        if (slot[0].empty())
            std::swap(slot[0], slot[1]);
        else if (ranksBefore(at(1), at(0)))
            std::swap(slot[0], slot[1]);
    }
    return slot;
}
