#include "actions/TextChannelAction.h"

#include "actions/ActionSettings.h"
#include "discord/DiscordContext.h"

using json = nlohmann::json;
using U = DiscordManager::UpdateType;

std::string TextChannelAction::selectedServer() const { return ActionSettings::text(settings, "server"); }
std::string TextChannelAction::selectedChannel() const { return ActionSettings::text(settings, "channel"); }

bool TextChannelAction::request(const json& payload) {
    const std::string channel =
        ActionSettings::has(payload, "settings") ? ActionSettings::text(payload["settings"], "channel") : "";
    if (channel.empty()) return false;
    // Fire and forget: a refused switch comes back as the alert.
    DiscordManager::instance()->selectTextChannel(channel, context);
    return true;
}

void TextChannelAction::setSettings(const json& newSettings) {
    const std::string oldServer = selectedServer();
    const std::string oldChannel = selectedChannel();
    settings = newSettings;
    // Settings without a server change nothing on the face; without a channel, not the title.
    if (!ActionSettings::has(settings, "server")) return;
    if (selectedServer() != oldServer) {
        updateIcon(U::Refresh);
        updatePI(U::Refresh);
    }
    if (!ActionSettings::has(settings, "channel")) return;
    if (selectedChannel() != oldChannel) updateTitle(U::Refresh);
}

void TextChannelAction::updatePI(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::ChannelList, U::PropertyInspector)) return;
    setPI({{"servers", DiscordContext::getServerList()},
           {"channels", DiscordContext::getTextChannelList(selectedServer())}});
}

void TextChannelAction::updateTitle(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::ChannelList)) return;
    std::string title;
    if (ActionSettings::has(settings, "server") && ActionSettings::has(settings, "channel")) {
        const json channel = DiscordContext::getTextChannel(selectedServer(), selectedChannel());
        if (ActionSettings::has(channel, "name"))
            title = DiscordContext::getShortname(ActionSettings::text(channel, "name"));
    }
    setTitle(title, 0);
}

void TextChannelAction::updateIcon(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::ChannelList)) return;
    std::string image;
    if (ActionSettings::has(settings, "server")) {
        const std::string iconUrl = ActionSettings::text(DiscordContext::getServer(selectedServer()), "icon_url");
        if (!iconUrl.empty()) image = DiscordContext::getIcon(iconUrl);
    }
    setIcon(image, 0, 0);
}
