/*
 * Chooses between two faces for the key and, on release, acts on the last notification. Updates,
 * settings, font changes and timers come through updateIcon, which picks the sender's picture
 * while the notification is fresh and the bell otherwise. Both painters share lastIconHash, so an
 * unchanged face is not drawn again and a switch between the two faces is noticed. The blink
 * timers are the exception: they call the bell painter directly.
 */
#include "actions/NotificationsAction.h"

#include "actions/ActionSettings.h"
#include "discord/DiscordContext.h"
#include "images/ImageHash.h"
#include "images/Renderers.h"
#include "support/DiscordProcess.h"

#include <chrono>
#include <utility>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;

namespace {

bool operational() { return DiscordManager::sessionOperational(); }

Timer::Clock::time_point now() { return DiscordManager::instance()->scheduler().now(); }

} // namespace

NotificationsAction::NotificationsAction(const std::string& actionId, const std::string& actionContext,
                                         const json& actionSettings)
    : VexAction(actionId, actionContext, actionSettings), timers(actionContext) {}

// The key acts from onKeyUp through doAction, so there is nothing to request here.
bool NotificationsAction::request(const json&) { return false; }

void NotificationsAction::setSettings(const json& newSettings) {
    settings = newSettings;
    updateIcon(U::Refresh);
}

void NotificationsAction::onKeyDown(const json&) {
    if (!operational()) showAlert();
}

void NotificationsAction::onKeyUp(const json&) {
    // Not operational: the alert came with key-down.
    if (operational()) doAction();
}

void NotificationsAction::onKeyLongPress(const json&) {}

void NotificationsAction::onTitleParameters(const json& payload) {
    // The font is an argument of both painters, so the face is drawn again when followTitleFont
    // reports true.
    if (ActionSettings::followTitleFont(payload, fontFamily)) updateIcon(U::Refresh);
}

void NotificationsAction::doAction() {
    // Cleared before the last notification is looked up, so the count goes even when there turns
    // out to be no channel to open.
    DiscordContext::clearNotificationCount();
    updateIcon(U::Refresh);
    Timer::Clock::time_point at;
    // The time is not looked at here: a press opens the channel however old the notification is.
    const json last = DiscordContext::getLastNotification(at);
    if (!last.is_object()) {
        blinkIcon();
        return;
    }
    const std::string channelId = JsonRead::string(last, "channel_id");
    // The type is checked on the member itself, so an id that is absent or not a string ends in
    // the alert and no channel is requested.
    if (!JsonRead::member(last, "channel_id").is_string()) {
        showAlert();
        return;
    }
    DiscordManager::instance()->selectTextChannel(channelId, context);
    RaiseDiscordWindow();
    showOk();
}

void NotificationsAction::updateIcon(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::Notification, U::ChatterExpired)) return;
    if (!operational()) {
        // The empty icon replaces the drawn face. Without forgetting the hash, the first pass
        // after Discord returns could find the same face "already drawn" and leave the key blank.
        lastIconHash.clear();
        setIcon("", 0, 0);
        return;
    }
    if (type & U::Notification) {
        // A new notification keeps the sender's face up for another five seconds.
        if (refreshTimer) refreshTimer->Cancel();
        // Nothing else need happen when the face's time is up, so this redraw must land after the
        // window below. At 5000 ms it does, 5 ms past the 4995 ms limit, and the bell is chosen.
        refreshTimer = timers.setTimeout(kRefreshMs, [this] { updateIcon(U::Refresh); });
    }
    Timer::Clock::time_point at;
    const json last = DiscordContext::getLastNotification(at);
    // The limit is exclusive: 4994 ms after the notification the sender still shows, at 4995 ms
    // the bell does.
    if (last.is_object() && now() < at + std::chrono::milliseconds(kSenderFaceMs)) {
        const std::string channelId = JsonRead::string(last, "channel_id");
        const std::string iconUrl = JsonRead::string(last, "icon_url");
        const bool hasChannel = JsonRead::member(last, "channel_id").is_string();
        if (hasChannel && ActionSettings::webAddress(iconUrl)) {
            setIconUser(channelId, iconUrl);
            return;
        }
    }
    setIconNotifications(false);
}

void NotificationsAction::setIconNotifications(bool hideCount) {
    Images::DrawNotificationsArgs args;
    args.active = true;
    // A hidden count is passed as -1, which keeps it distinct from a real count of 0.
    args.count = hideCount ? -1 : DiscordContext::getNotificationCount("");
    args.fontFamily = fontFamily;
    std::string hash = Images::Hash(args);
    if (hash == lastIconHash) return;
    lastIconHash = std::move(hash);
    setIcon(Images::drawNotifications(args), 0, 0);
}

void NotificationsAction::setIconUser(const std::string& channelId, const std::string& iconUrl) {
    Images::DrawUserArgs args;
    args.active = true;
    args.voiceState.avatarUrl = iconUrl;
    args.badge = Images::UserActionBadgeType::Count;
    args.count = DiscordContext::getNotificationCount(channelId);
    args.fontFamily = fontFamily;
    std::string hash = Images::Hash(args);
    if (hash == lastIconHash) return;
    // Until the sender's picture is in, the face stays as it is.
    if (!pictures.ready({{iconUrl, true}}, [this] { updateIcon(U::Refresh); })) return;
    // Stored only once the picture is ready. Stored earlier, it would make the redraw from the
    // picture's callback return at the comparison above, and the face would never be drawn.
    lastIconHash = std::move(hash);
    setIcon(Images::drawUser(args), 0, 0);
}

void NotificationsAction::blinkIcon() {
    // Hidden at 0 ms, shown at 75, hidden at 150, ... shown again at 675. A second press during a
    // blink starts a second one beside it.
    for (int step = 0; step < kBlinkSteps; ++step) {
        // Even steps hide and odd steps show, so kBlinkSteps must stay even for the blink to end
        // with the count visible: the last of 10 steps is 9, which shows it.
        const bool hide = step % 2 == 0;
        timers.setTimeout(step * kBlinkStepMs, [this, hide] { setIconNotifications(hide); });
    }
}
