/*
 * Plays the chosen sound on request and draws the key from the same settings. canPress affects
 * only how the emoji is drawn, while request checks just the session and the two ids. The icon is
 * redrawn when the hash of its arguments changes; the title is set on each pass that concerns it.
 */
#include "actions/SoundboardAction.h"

#include "support/JsonRead.h"
#include "discord/DiscordContext.h"
#include "images/ImageHash.h"
#include "images/Renderers.h"

using json = nlohmann::json;
using U = DiscordManager::UpdateType;

namespace {
constexpr int kNitro = 2;
const char* const kDefaultSounds = "DEFAULT";

bool operational() { return DiscordManager::sessionOperational(); }
} // namespace

std::string SoundboardAction::selectedSoundId() const { return JsonRead::string(settings, "sound_id"); }
std::string SoundboardAction::selectedServer() const { return JsonRead::string(settings, "guild_id"); }
std::string SoundboardAction::selectedSoundName() const { return JsonRead::string(settings, "sound_name"); }
std::string SoundboardAction::selectedEmojiPath() const { return JsonRead::string(settings, "emoji_path"); }

// Without a current server nothing can be played, whatever the premium level. With current server
// "7", a sound of server "9" needs level 2, while one of "7" or "DEFAULT" passes at any level.
bool SoundboardAction::canPress() const {
    const std::string current = DiscordContext::getCurrentServerId();
    if (current.empty()) return false;
    const std::string server = selectedServer();
    return DiscordContext::getUserPremiumLevel() == kNitro || server == current || server == kDefaultSounds;
}

void SoundboardAction::setSettings(const json& newSettings) {
    // The base class comes first because both updates below read the sound's details from
    // settings.
    VexAction::setSettings(newSettings);
    updateIcon(U::Refresh);
    updateTitle(U::Refresh);
}

bool SoundboardAction::request(const json&) {
    // Commands wait in the queue while Discord is away: a sound must not go off long after the
    // press that asked for it.
    if (!operational()) return false;
    const std::string sound = selectedSoundId();
    const std::string server = selectedServer();
    // A sound is addressed by its id and its server together, so a half-filled choice sends
    // nothing.
    if (sound.empty() || server.empty()) return false;
    // Sent even while the key is drawn dimmed: Discord's answer decides, and a refusal shows the
    // alert.
    DiscordManager::instance()->playSoundboardSound(sound, server, context);
    return true;
}

void SoundboardAction::updateTitle(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::Soundboard)) return;
    // The title is emptied while Discord is away, together with the icon in updateIcon.
    setTitle(operational() ? selectedSoundName() : std::string(), 0);
}

void SoundboardAction::updateIcon(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::SelectedVoiceChannel, U::Soundboard)) return;
    if (!operational()) {
        // Forgotten along with the drawing, so the emoji is drawn again when the session returns
        // even if nothing about it changed.
        lastIconHash.clear();
        setIcon("", 0, 0);
        return;
    }
    Images::DrawEmojiArgs args;
    // Part of the hashed arguments, so a change of voice channel leads to a redraw only when it
    // changes whether the sound can be played.
    args.active = canPress();
    args.emoji = selectedEmojiPath();
    const std::string key = Images::Hash(args);
    if (key == lastIconHash) return;
    lastIconHash = key;
    setIcon(Images::drawEmoji(args), 0, 0);
}

void SoundboardAction::updatePI(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::Soundboard, U::SelectedVoiceChannel, U::PropertyInspector))
        return;
    // The server and premium level sent along are the same values canPress judges by.
    setPI({{"sounds", DiscordContext::getSoundboardSounds()},
           {"serverId", DiscordContext::getCurrentServerId()},
           {"premiumLevel", DiscordContext::getUserPremiumLevel()}});
}
