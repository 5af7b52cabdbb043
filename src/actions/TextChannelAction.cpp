/*
 * Opens the chosen text channel on request and shows the channel's short name over the server's
 * icon. Settings hold only ids; names and icons are looked up in DiscordContext on each update, so
 * a ChannelList update can fill in what was not known before. setSettings compares old and new ids
 * to refresh only the parts that depend on them.
 */
#include "actions/TextChannelAction.h"

#include "support/JsonRead.h"
#include "discord/DiscordContext.h"

using json = nlohmann::json;
using U = DiscordManager::UpdateType;

std::string TextChannelAction::selectedServer() const { return JsonRead::string(settings, "server"); }
std::string TextChannelAction::selectedChannel() const { return JsonRead::string(settings, "channel"); }

bool TextChannelAction::request(const json& payload) {
    // The channel comes from the settings inside the payload, not from the stored ones. The
    // presence check must come first, since indexing a const json object with a missing key is
    // undefined.
    const std::string channel =
        JsonRead::has(payload, "settings") ? JsonRead::string(payload["settings"], "channel") : "";
    if (channel.empty()) return false;
    // Fire and forget: a refused switch comes back as the alert.
    DiscordManager::instance()->selectTextChannel(channel, context);
    return true;
}

void TextChannelAction::setSettings(const json& newSettings) {
    // Copied before settings is replaced, as both selectors read from it.
    const std::string oldServer = selectedServer();
    const std::string oldChannel = selectedChannel();
    settings = newSettings;
    // Settings without a server change nothing on the face; without a channel, not the title.
    if (!JsonRead::has(settings, "server")) return;
    if (selectedServer() != oldServer) {
        updateIcon(U::Refresh);
        updatePI(U::Refresh);
    }
    if (!JsonRead::has(settings, "channel")) return;
    if (selectedChannel() != oldChannel) updateTitle(U::Refresh);
}

void TextChannelAction::updatePI(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::ChannelList, U::PropertyInspector)) return;
    // The channel list belongs to the chosen server, which is why setSettings sends it again when
    // the server changes.
    setPI({{"servers", DiscordContext::getServerList()},
           {"channels", DiscordContext::getTextChannelList(selectedServer())}});
}

void TextChannelAction::updateTitle(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::ChannelList)) return;
    // Stays empty when the choice is incomplete or the channel has no name, and is still set
    // below, so an earlier channel's title does not linger.
    std::string title;
    if (JsonRead::has(settings, "server") && JsonRead::has(settings, "channel")) {
        const json channel = DiscordContext::getTextChannel(selectedServer(), selectedChannel());
        if (JsonRead::has(channel, "name"))
            title = DiscordContext::getShortname(JsonRead::string(channel, "name"));
    }
    setTitle(title, 0);
}

void TextChannelAction::updateIcon(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::ChannelList)) return;
    // Left empty for a server without an icon, which clears the previous server's picture.
    std::string image;
    if (JsonRead::has(settings, "server")) {
        const std::string iconUrl = JsonRead::string(DiscordContext::getServer(selectedServer()), "icon_url");
        if (!iconUrl.empty()) image = DiscordContext::getIcon(iconUrl);
    }
    setIcon(image, 0, 0);
}
