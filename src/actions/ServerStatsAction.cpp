#include "actions/ServerStatsAction.h"

#include "actions/ActionSettings.h"
#include "discord/DiscordContext.h"
#include "images/ImageHash.h"
#include "images/Renderers.h"
#include "support/DiscordProcess.h"

#include <chrono>
#include <utility>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;
using TimePoint = Timer::Clock::time_point;

namespace {

bool operational() { return DiscordManager::sessionOperational(); }

DiscordManager& discord() { return *DiscordManager::instance(); }

TimePoint now() { return discord().scheduler().now(); }

} // namespace

ServerStatsAction::ServerStatsAction(const std::string& actionId, const std::string& actionContext,
                                     const json& actionSettings)
    : VexAction(actionId, actionContext, actionSettings),
      poller(selectedServer(), DiscordManager::Poller::Guild),
      timers(actionContext) {
    subscribe(selectedServer());
}

std::string ServerStatsAction::selectedServer() const { return JsonRead::string(settings, "server"); }

int ServerStatsAction::selectedMessageDisplay() const {
    return JsonRead::string(settings, "select-messages") == "display" ? 1 : 0;
}

int ServerStatsAction::selectedUserDisplay() const {
    const std::string users = JsonRead::string(settings, "select-users");
    return users == "active" ? 1 : users == "online" ? 2 : 0;
}

void ServerStatsAction::subscribe(const std::string& serverId) {
    // A key without a server follows nothing.
    if (!serverId.empty()) subscriptions.subGuild(serverId);
}

bool ServerStatsAction::request(const json&) { return false; }

void ServerStatsAction::setSettings(const json& newSettings) {
    const std::string oldServer = selectedServer();
    const int oldMessages = selectedMessageDisplay();
    const int oldUsers = selectedUserDisplay();
    settings = newSettings;
    try {
        updateIcon(U::Refresh);
        const std::string server = selectedServer();
        if (server == oldServer) {
            if (selectedMessageDisplay() != oldMessages || selectedUserDisplay() != oldUsers) updatePI(U::Refresh);
        } else {
            updatePI(U::Refresh);
            poller = DiscordManager::Poller(server, DiscordManager::Poller::Guild);
            subscriptions.unsubGuild(oldServer);
            subscribe(server);
        }
        // A server polled for the first time is polled at once.
        discord().asyncPollGuilds();
    } catch (...) {
        // The new settings stay; the face catches up with the next update.
    }
}

void ServerStatsAction::onKeyDown(const json&) {}

void ServerStatsAction::onKeyUp(const json&) { doAction(); }

void ServerStatsAction::onKeyLongPress(const json&) {}

void ServerStatsAction::onTitleParameters(const json& payload) {
    if (ActionSettings::followTitleFont(payload, fontFamily)) updateIcon(U::Refresh);
}

void ServerStatsAction::updateTitle(U) {}

void ServerStatsAction::doAction() {
    if (!operational()) {
        showAlert();
        return;
    }
    const std::string server = selectedServer();
    if (server.empty()) return;
    DiscordContext::clearGuildMessageCount(server);
    updateIcon(U::Refresh);
    // Read before the channel: a scan records what it found before it is marked as ended, so an
    // ended scan's channel read after this is its final answer.
    const bool scanned = DiscordContext::activityScanEnded(server);
    const std::string channel = DiscordContext::getLastActiveChannelFromGuild(server);
    if (!channel.empty()) {
        discord().selectTextChannel(channel, context);
        RaiseDiscordWindow();
        showOk();
        updateIcon(U::Refresh);
        return;
    }
    // A server Discord does not know, or one whose scan has ended without finding a message.
    if (discord().getGuildNameFromId(server).empty() || scanned) {
        showAlert();
        return;
    }
    // The scan that the lookup started answers with GuildActivity; until then the key shows that
    // it is loading.
    openDeadline = now() + std::chrono::milliseconds(kOpenWaitMs);
    timers.setTimeout(kOpenWaitMs, [this] { updateIcon(U::Refresh); });
    // A scan that ended on Discord's thread since the look above may have raised its flag before
    // the wait began: its answer is taken now.
    updateIcon(DiscordContext::activityScanEnded(server) ? U::GuildActivity | U::Major : U::Refresh);
}

void ServerStatsAction::updatePI(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::ServerWidget, U::ServerStatus, U::ChannelMembers,
                                    U::PropertyInspector))
        return;
    json payload = {{"servers", DiscordContext::getServerList()}};
    if (selectedUserDisplay() == 2) {
        const int presence = DiscordContext::getGuildPresenceCount(selectedServer());
        if (presence < 0)
            payload["warning"] = "widget-not-enabled";
        else if (presence == 0)
            discord().asyncPollGuilds();
    }
    setPI(payload);
}

void ServerStatsAction::updateIcon(U type) {
    const TimePoint at = now();
    const bool waiting = openDeadline != TimePoint{};
    bool opened = false;
    bool failed = false;
    // A press waiting for the server's channel is answered on the settled pass after its own
    // server's scan has ended: the scans of other servers end with the same flag.
    const bool settled = type & U::Major;
    if ((type & U::GuildActivity) && settled && waiting && at < openDeadline && !selectedServer().empty()) {
        const std::string channel = DiscordContext::getLastActiveChannelFromGuild(selectedServer());
        if (!channel.empty()) {
            discord().selectTextChannel(channel, context);
            RaiseDiscordWindow();
            type |= U::ServerStatus;
            openDeadline = TimePoint{};
            opened = true;
        } else if (DiscordContext::activityScanEnded(selectedServer())) {
            failed = true;
        }
    }
    // The wait ends at its deadline, not a tick after it: the 30-second timer lands exactly there.
    const bool expired = failed || (openDeadline != TimePoint{} && at >= openDeadline);
    if (expired) {
        type |= U::ServerStatus;
        openDeadline = TimePoint{};
    }

    // ChatterExpired too: it is raised so that the chatter count is read again once the oldest
    // chatter has gone quiet.
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::ServerWidget, U::ServerStatus, U::MessageCreate,
                                    U::ChannelMembers, U::ChatterExpired))
        return;
    if (!operational()) {
        lastIconHash.clear();
        setIcon("", 0, 0);
        return;
    }

    Images::DrawServerArgs args;
    args.active = true;
    args.loading = false;
    args.usersTalkingCount = -1;
    args.userCount = -1;
    args.notificationCount = -1;
    args.fontFamily = "sans-serif";

    const std::string serverId = selectedServer();
    const json server = JsonRead::has(settings, "server") ? DiscordContext::getServer(serverId) : json();
    if (server.is_null()) {
        // No server chosen, or one the Discord state does not know.
        if (!lastIconHash.empty()) {
            lastIconHash.clear();
            setIcon("", 0, 0);
        }
        return;
    }
    if (server.is_object()) {
        const std::string iconUrl = JsonRead::string(server, "icon_url");
        if (ActionSettings::webAddress(iconUrl)) args.iconUrl = iconUrl;
        if (JsonRead::member(server, "name").is_string()) args.acronym = acronym(JsonRead::string(server, "name"));
    }
    args.fontFamily = fontFamily;
    args.loading = openDeadline != TimePoint{};
    if (!serverId.empty()) {
        const int users = selectedUserDisplay();
        if (users == 1) args.userCount = DiscordContext::getGuildChatterCount(serverId);
        if (users == 2) args.userCount = DiscordContext::getGuildPresenceCount(serverId);
        if (selectedMessageDisplay() == 1) args.notificationCount = DiscordContext::getGuildMessageCount(serverId);
    }

    std::string hash = Images::Hash(args);
    if (hash != lastIconHash && pictures.ready({{args.iconUrl, false}}, [this] { updateIcon(U::Refresh); })) {
        setIcon(Images::drawServer(args), 0, 0);
        lastIconHash = std::move(hash);
    }
    if (expired) showAlert();
    if (opened) showOk();
}

std::string ServerStatsAction::acronym(const std::string& name) {
    std::string letters;
    bool inWord = false;
    for (const char c : name) {
        if (inWord) {
            if (c == ' ' || (c >= '\t' && c <= '\r')) inWord = false;
            continue;
        }
        const bool asciiAlnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!asciiAlnum) continue;
        letters.push_back(c);
        inWord = true;
    }
    return letters;
}
