/*
 * Plays the host for one plug-in: it launches the process, exchanges events with it and its
 * settings pages, and shows keys and dials on key-pad pages. The profile holds what is placed and
 * is saved, while `faces` holds what the plug-in drew and is cleared when it registers again. A
 * context names one placed action throughout. Input from a page becomes an event for the plug-in,
 * whose answers change a face or the profile and go out as a new view of the slot. This state has
 * no locks: it belongs to the server's thread, and other threads use post().
 */
#include "HostSimulator.h"

#include "DiscordSimulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kDevice = "SIM0";
// Given to the plug-in on its command line and expected back as the event of its registration. The
// inspector's name below travels the same way, through openInspector().
const char* const kRegisterPlugin = "registerPlugin";
const char* const kRegisterInspector = "registerPropertyInspector";
const char* const kProfileFile = "layout.json";
const char* const kSettingsFile = "global-settings.json";
// The newest lines are kept for pages that open later; hello() sends them along.
constexpr std::size_t kLogLines = 400;
constexpr auto kMaxRelaunchDelay = std::chrono::seconds(30);

// Makes the ids for contexts, settings pages and launches. The generator's range is a multiple of
// 16, so the remainder favours no digit. Each thread has its own generator, seeded once.
std::string randomHex(std::size_t length) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out.push_back(digits[random() % 16]);
    return out;
}

// std::tm has no fractions of a second, so the milliseconds are worked out separately, from the
// same reading of the clock so that both parts agree. A result looks like "09:05:07.042".
std::string clockText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
    return text;
}

// A missing member, a wrong type and a value that is not an object all give "", so the handlers
// can read arbitrary messages without exceptions and test for one value.
std::string stringOf(const json& object, const char* key) {
    if (!object.is_object()) return "";
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// A number written with a fraction, such as 2.0, is not an integer to the JSON library and gives
// nothing.
std::optional<int> integerOf(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<int>();
}

// An image the plug-in cleared: nothing, or a data URL without data.
bool emptyImage(const std::string& image) {
    if (image.empty()) return true;
    const auto comma = image.find(',');
    // In "data:image/png;base64," the first comma is the last character, so no data follows. The
    // image is not empty here, so size() - 1 cannot wrap around.
    return image.rfind("data:", 0) == 0 && comma == image.size() - 1;
}

// Members of a "setFeedback" payload replace the item's value (a plain value) or the named
// properties of the item (an object).
void mergeFeedback(json& into, const json& payload) {
    // A payload that gives "title" the plain value "Mic" stores it under the item's "value". A
    // later one that gives "title" an object with a "color" adds that property and keeps the
    // value.
    for (const auto& [key, value] : payload.items()) {
        if (value.is_object()) {
            json& item = into[key];
            // A new entry starts as null and has to become an object before properties can be set
            // on it.
            if (!item.is_object()) item = json::object();
            for (const auto& [property, setting] : value.items()) item[property] = setting;
        } else {
            json& item = into[key];
            if (!item.is_object()) item = json::object();
            item["value"] = value;
        }
    }
}

} // namespace

// Checks manifest, executable and layout before it takes a port, so a wrong set-up throws early.
// `state` is built from config because options has been moved from by then.
HostSimulator::HostSimulator(Options options) : config(std::move(options)), state(config.stateFolder) {
    std::string error;
    auto loaded = Manifest::load(config.pluginFolder, config.language, error, config.manifestFile);
    if (!loaded) throw std::runtime_error(error);
    manifest = std::move(*loaded);
    // With a separate manifest file, pages and pictures are served from that file's folder, while
    // the executable is still looked up in the plug-in folder.
    folder = config.manifestFile.empty() ? config.pluginFolder : fs::path(config.manifestFile).parent_path().string();

    executable = config.executable;
    if (executable.empty()) {
        if (manifest.codePath.empty()) throw std::runtime_error("the manifest names no executable (\"CodePath\")");
        executable = (fs::path(config.pluginFolder) / manifest.codePath).string();
    }
    // Tested now so that a missing build stops the start-up instead of leading to endless
    // relaunches. The file type is tested as well, because a directory can carry the execute
    // permission too.
    struct stat info {};
    if (::stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(executable.c_str(), X_OK) != 0)
        throw std::runtime_error(executable + ": the plug-in executable is missing or cannot be run (build it first)");

    const auto makeContext = [] { return randomHex(32); };
    const json saved = state.read(kProfileFile);
    if (!saved.is_null()) {
        // Slots that no longer fit are reported and left out one by one. Only when no profile
        // comes back at all does the code below start afresh.
        std::vector<std::string> dropped;
        profile = Profile::fromJson(saved, manifest, makeContext, error, &dropped);
        if (!profile) log("host", "the saved layout cannot be used (" + error + "); starting afresh");
        for (const auto& slot : dropped) log("host", "the saved layout's " + slot + " no longer fits and was left out");
    }
    if (!profile) {
        json plan;
        if (!config.firstStartPlan.empty()) {
            std::ifstream in(config.firstStartPlan);
            plan = json::parse(in, nullptr, false);
            if (plan.is_discarded()) throw std::runtime_error(config.firstStartPlan + ": not JSON");
        }
        profile = Profile::firstStart(config.columns, config.rows, config.dials, plan, manifest, makeContext);
        profileDirty = true;
    }
    const json storedSettings = state.read(kSettingsFile);
    // Anything but an object is ignored, as the settings are passed on and searched as one.
    if (storedSettings.is_object()) globalSettings = storedSettings;

    HostServer::Handlers handlers;
    handlers.opened = [this](int connection, HostServer::Kind kind, bool browser) { opened(connection, kind, browser); };
    handlers.message = [this](int connection, const std::string& text) { received(connection, text); };
    handlers.closed = [this](int connection) { closed(connection); };
    // The port is taken here, but no handler runs before run(), by which time `plugin`, created
    // next, exists. It has to come second because it uses the server's loop.
    server = std::make_unique<HostServer>(config.port, config.portFallback,
                                          HostServer::Files{config.webFolder, folder}, std::move(handlers));
    plugin = std::make_unique<PluginProcess>(server->io(), [this](int status, const std::string& errors) {
        pluginExited(status, errors);
    });
    if (config.discord) {
        // The observer may be called on any thread and under DiscordSimulator's lock, so it does
        // no more than queue the work for the server's thread.
        config.discord->setObserver([this] { server->post([this] { discordChanged(); }); });
    }
}

HostSimulator::~HostSimulator() {
    // Clearing the observer waits for a call in progress, which uses the server. It therefore has
    // to happen before the members are destroyed.
    if (config.discord) config.discord->setObserver(nullptr);
    // The process object was given the server's loop, so it goes first.
    plugin.reset();
}

std::string HostSimulator::address() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

// Both steps are posted so that they happen on the server's thread as soon as the loop runs.
void HostSimulator::run() {
    server->post([this] {
        save();
        launchPlugin();
    });
    server->run();
}

// Begins the shutdown from whichever thread calls it; a second request is ignored. If the plug-in
// runs, the rest waits until its end is reported and pluginExited() calls finishStop().
void HostSimulator::stop() {
    server->post([this] {
        if (stopping) return;
        stopping = true;
        log("host", "stopping");
        // Destroying the timer cancels its wait. Its handler then gets an error code and launches
        // nothing.
        relaunchTimer.reset();
        if (!plugin->running()) return finishStop();
        pluginStatus = "stopping";
        // The plug-in ends by itself when the host closes its socket.
        if (pluginConnection) server->close(pluginConnection, "host quitting");
        stopTimer = std::make_unique<asio::steady_timer>(server->io(), config.stopGrace);
        // An error code means that finishStop() removed the timer because the plug-in ended in
        // time. After a kill the shutdown still goes on through pluginExited().
        stopTimer->async_wait([this](const asio::error_code& ec) {
            if (ec || !plugin->running()) return;
            log("host", "the plug-in did not end in time; killed");
            plugin->kill();
        });
    });
}

// Reached from stop() or from pluginExited(), hence the flag. It is set before the timers go,
// because scheduleSave() and discordChanged() test it and would otherwise create new ones. The
// last changes are written before the server stops.
void HostSimulator::finishStop() {
    if (finished) return;
    finished = true;
    stopTimer.reset();
    saveTimer.reset();
    discordTimer.reset();
    save();
    if (config.discord) config.discord->saveGrants();
    server->stop();
}

// ---- Connections ----

void HostSimulator::opened(int connection, HostServer::Kind kind, bool browser) {
    Peer peer;
    peer.browser = browser;
    // A page is known by the path it connected to and is served at once. Any other connection
    // stays pending until registerPeer() accepts it.
    peer.kind = kind == HostServer::Kind::Page ? PeerKind::Page : PeerKind::Pending;
    peers[connection] = peer;
    if (peer.kind == PeerKind::Page) server->send(connection, hello().dump());
}

// Text that does not parse as a JSON object is dropped without an answer. parse() is told not to
// throw, so broken text yields a value that fails the object test.
void HostSimulator::received(int connection, const std::string& text) {
    const auto found = peers.find(connection);
    if (found == peers.end()) return;
    const json message = json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    // What a connection may do follows from the role it holds, not from what its message claims.
    switch (found->second.kind) {
    case PeerKind::Pending: return registerPeer(connection, message);
    case PeerKind::Plugin: return pluginMessage(message);
    case PeerKind::Inspector: return inspectorMessage(found->second.inspector, message);
    case PeerKind::Page: return pageMessage(connection, message);
    }
}

// Turns a pending connection into the plug-in or a settings page and closes it if neither fits.
// There is one plug-in connection at a time and one connection for each inspector id, so a second
// attempt is closed as well.
void HostSimulator::registerPeer(int connection, const json& message) {
    Peer& peer = peers[connection];
    const std::string event = stringOf(message, "event");
    const std::string uuid = stringOf(message, "uuid");
    // The plug-in is a program (no page origin) and knows the id it was launched with; a
    // settings page is a page and knows the id its key-pad page was given for it.
    if (event == kRegisterPlugin && !peer.browser && !uuid.empty() && uuid == pluginUUID && !pluginConnection &&
        !stopping) {
        peer.kind = PeerKind::Plugin;
        pluginConnection = connection;
        pluginStatus = "running";
        // What an earlier run drew is forgotten, since the new process is told about its keys
        // again and draws them itself.
        faces.clear();
        log("host", "the plug-in registered");
        broadcastPlugin();
        announceAll();
        return;
    }
    const auto inspector = inspectors.find(uuid);
    if (event == kRegisterInspector && peer.browser && inspector != inspectors.end() && !inspector->second.connection) {
        peer.kind = PeerKind::Inspector;
        peer.inspector = uuid;
        inspector->second.connection = connection;
        const auto* instance = profile->instance(inspector->second.context);
        // If the plug-in is not connected yet, announceAll() makes up for this event later.
        // `appeared` records that it was sent, so that the matching disappearance is sent only
        // then.
        if (instance && pluginConnection) {
            inspector->second.appeared = true;
            sendPlugin({{"event", "propertyInspectorDidAppear"},
                        {"action", instance->action},
                        {"context", instance->context},
                        {"device", kDevice}});
        }
        return;
    }
    server->close(connection, "not registered");
}

void HostSimulator::closed(int connection) {
    const auto found = peers.find(connection);
    if (found == peers.end()) return;
    // A copy, because the entry is erased before the rest runs. Broadcasts then skip this
    // connection, and closeInspector() does not try to close it again.
    const Peer peer = found->second;
    peers.erase(found);
    if (peer.kind == PeerKind::Plugin) {
        pluginConnection = 0;
        // Only "running" is replaced. If stop() or pluginExited() has already set another status,
        // that one stays.
        if (pluginStatus == "running") pluginStatus = "disconnected";
        // The plug-in no longer knows of open settings pages; announceAll() reports them to it
        // again after the next registration.
        for (auto& [uuid, inspector] : inspectors) inspector.appeared = false;
        broadcastPlugin();
    } else if (peer.kind == PeerKind::Inspector) {
        closeInspector(peer.inspector);
    } else if (peer.kind == PeerKind::Page) {
        releaseHeld(connection);
        // The ids are collected first because closeInspector() erases from the map this loop walks
        // over.
        std::vector<std::string> opened;
        for (const auto& [uuid, inspector] : inspectors)
            if (inspector.page == connection) opened.push_back(uuid);
        for (const auto& uuid : opened) closeInspector(uuid);
    }
}

// ---- The plug-in ----

std::string HostSimulator::info() const {
    json devices = json::array({{{"id", kDevice},
                                 {"name", "Keyloom Simulator"},
                                 {"size", {{"columns", profile->columns()}, {"rows", profile->rows()}}},
                                 {"dials", profile->dials()},
                                 {"type", 7}}});
    // The plug-in's id is its folder name without the suffix: "demo.keyloomPlugin" gives "demo". A
    // folder without the suffix keeps its whole name.
    std::string pluginId = fs::path(config.pluginFolder).filename().string();
    const auto dot = pluginId.rfind(".keyloomPlugin");
    if (dot != std::string::npos) pluginId = pluginId.substr(0, dot);
    // Returned as text because it travels as one command-line argument to the plug-in and as a
    // string to settings pages.
    return json{{"application",
                 {{"font", "sans-serif"}, {"language", config.language}, {"platform", "linux"}, {"version", "6.4.0"}}},
                {"colors",
                 {{"buttonPressedBackgroundColor", "#303030FF"},
                  {"buttonPressedBorderColor", "#646464FF"},
                  {"buttonPressedTextColor", "#969696FF"},
                  {"highlightColor", "#0078FFFF"}}},
                {"devicePixelRatio", 2},
                {"devices", devices},
                {"plugin", {{"uuid", pluginId}, {"version", manifest.version}}}}
        .dump();
}

// Called by run() and by the relaunch timer. The test for a running process keeps a second one
// from being started.
void HostSimulator::launchPlugin() {
    if (stopping || plugin->running()) return;
    // A new id for each launch, so that a late connection from an earlier process cannot register
    // as this one.
    pluginUUID = randomHex(32);
    ChildProcess::Options options;
    options.executable = executable;
    options.arguments = {"-port", std::to_string(port()), "-pluginUUID", pluginUUID, "-registerEvent", kRegisterPlugin,
                         "-info", info()};
    options.workingDirectory = config.pluginFolder;
    options.environment = config.pluginEnvironment;
    try {
        plugin->start(options);
    } catch (const std::exception& e) {
        log("host", std::string("the plug-in cannot be started: ") + e.what());
        // A start that fails takes the same path as a plug-in that ended, so it is tried again
        // with the same growing delay.
        pluginExited(127, "");
        return;
    }
    // pluginExited() measures from here whether the run was long enough to reset the delay.
    launchedAt = std::chrono::steady_clock::now();
    pluginStatus = "starting";
    log("host", "plug-in started (process " + std::to_string(plugin->pid()) + ")");
    broadcastPlugin();
}

// The one place where the end of a process is handled, whether it ended by itself, was killed or
// never started. During a shutdown it finishes the stop; otherwise it arranges the next launch.
void HostSimulator::pluginExited(int status, const std::string& errors) {
    log("host", "the plug-in ended with status " + std::to_string(status));
    if (!errors.empty()) log("plugin", "standard error:\n" + errors);
    if (pluginConnection) server->close(pluginConnection, "plug-in ended");
    if (stopping) return finishStop();
    pluginStatus = "ended";
    // The host starts a plug-in that ended again, waiting longer each time it ends quickly.
    if (std::chrono::steady_clock::now() - launchedAt > 60s) relaunchDelay = 1s;
    log("host", "starting it again in " + std::to_string(relaunchDelay.count()) + " s");
    relaunchTimer = std::make_unique<asio::steady_timer>(server->io(), relaunchDelay);
    relaunchTimer->async_wait([this](const asio::error_code& ec) {
        if (!ec) launchPlugin();
    });
    // After a reset to 1 s the waits are 1, 2, 4, 8, 16 and then 30 s, since 32 is above the
    // limit. The timer has already taken the present value, so the new one counts for the next
    // end.
    relaunchDelay = std::min(relaunchDelay * 2, kMaxRelaunchDelay);
    broadcastPlugin();
}

// Without a registered plug-in an event is dropped, not kept. Nothing is lost for good, since
// announceAll() describes the current layout at the next registration.
void HostSimulator::sendPlugin(const json& message) {
    if (pluginConnection) server->send(pluginConnection, message.dump());
}

json HostSimulator::coordinates(const SlotId& slot) const {
    return {{"column", slot.column}, {"row", slot.row}};
}

// Reads the profile as it is at the moment of the call, so callers choose by their timing which
// state the plug-in sees. An unknown context gives an empty object, and an action on a dial has no
// "state".
json HostSimulator::eventPayload(const std::string& context) const {
    const auto place = profile->find(context);
    const auto* instance = profile->instance(context);
    if (!place || !instance) return json::object();
    json payload = {{"settings", instance->settings},
                    {"coordinates", coordinates(place->slot)},
                    {"controller", place->slot.dial ? "Encoder" : "Keypad"},
                    {"isInMultiAction", place->multi}};
    if (!place->slot.dial) payload["state"] = instance->state;
    // The wanted state exists only for a member of a multi-action for which the user chose one.
    if (place->multi && instance->desiredState) payload["userDesiredState"] = *instance->desiredState;
    return payload;
}

void HostSimulator::appear(const std::string& context) {
    const auto* instance = profile->instance(context);
    if (!instance) return;
    sendPlugin({{"event", "willAppear"},
                {"action", instance->action},
                {"context", context},
                {"device", kDevice},
                {"payload", eventPayload(context)}});
    // Dials get no title event. The result of find() is used unchecked, which relies on each
    // instance having a place in the profile.
    if (!profile->find(context)->slot.dial) sendTitleParameters(context);
}

// Has to run while the instance is still in the profile, because the action and payload are read
// from there. Settings pages are closed first, so the plug-in hears of their end before that of
// their key.
void HostSimulator::disappear(const std::string& context) {
    const auto* instance = profile->instance(context);
    if (!instance) return;
    closeInspectorsOf(context);
    sendPlugin({{"event", "willDisappear"},
                {"action", instance->action},
                {"context", context},
                {"device", kDevice},
                {"payload", eventPayload(context)}});
    faces.erase(context);
}

void HostSimulator::sendTitleParameters(const std::string& context) {
    const auto* instance = profile->instance(context);
    if (!instance) return;
    json payload = eventPayload(context);
    // Taken from memberView(), so the plug-in is told the same title that the pages show.
    const json view = memberView(*instance);
    payload["title"] = view["title"];
    payload["titleParameters"] = {{"fontFamily", ""},     {"fontSize", 12},          {"fontStyle", "Regular"},
                                  {"fontUnderline", false}, {"showTitle", view["showTitle"]},
                                  {"titleAlignment", "bottom"}, {"titleColor", "#ffffff"}};
    sendPlugin({{"event", "titleParametersDidChange"},
                {"action", instance->action},
                {"context", context},
                {"device", kDevice},
                {"payload", payload}});
}

// Describes the whole layout to a plug-in that has just registered. The device comes first, then
// the actions on it, then the settings pages of those actions. The slots are redrawn at the end
// because the faces were cleared just before.
void HostSimulator::announceAll() {
    sendPlugin({{"event", "deviceDidConnect"},
                {"device", kDevice},
                {"deviceInfo",
                 {{"name", "Keyloom Simulator"},
                  {"size", {{"columns", profile->columns()}, {"rows", profile->rows()}}},
                  {"type", 7}}}});
    for (const auto& [slot, content] : profile->slots())
        for (const auto& member : content.members) appear(member.context);
    for (auto& [uuid, inspector] : inspectors) {
        const auto* instance = profile->instance(inspector.context);
        // A settings page that has not connected yet is reported by registerPeer() when it does.
        if (!inspector.connection || !instance) continue;
        inspector.appeared = true;
        sendPlugin({{"event", "propertyInspectorDidAppear"},
                    {"action", instance->action},
                    {"context", instance->context},
                    {"device", kDevice}});
    }
    for (const auto& [slot, content] : profile->slots()) broadcastSlot(slot);
}

// Events that concern the whole plug-in are handled first. Those further down need a context that
// the profile knows; others are dropped, for instance a late answer for a key that was just
// removed.
void HostSimulator::pluginMessage(const json& message) {
    const std::string event = stringOf(message, "event");
    const std::string context = stringOf(message, "context");
    // Presence is tested first because operator[] on a const JSON object requires the key to
    // exist.
    const json payload = message.contains("payload") ? message["payload"] : json(nullptr);

    if (event == "logMessage") return log("plugin", stringOf(payload, "message"));
    if (event == "getGlobalSettings")
        return sendPlugin({{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", globalSettings}}}});
    if (event == "setGlobalSettings") {
        if (!payload.is_object()) return;
        // The new settings replace the old ones as a whole; nothing is merged.
        globalSettings = payload;
        settingsDirty = true;
        // The tokens in these settings are only good while the web API remembers them.
        save();
        // Pages learn only whether tokens are stored. The full settings go to the connected
        // settings pages below, and the plug-in gets no echo of its own change.
        broadcast({{"type", "authorised"}, {"authorised", authorised()}});
        if (config.discord) config.discord->saveGrants();
        for (const auto& [uuid, inspector] : inspectors)
            if (inspector.connection)
                server->send(inspector.connection,
                             json{{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", globalSettings}}}}.dump());
        return;
    }
    if (event == "openUrl") {
        const std::string url = stringOf(payload, "url");
        log("host", "the plug-in asked to open " + url);
        // Nothing is opened here; the pages are handed the address.
        return broadcast({{"type", "openUrl"}, {"url", url}});
    }
    if (event == "switchToProfile") return log("host", "the plug-in asked to switch to profile " + stringOf(payload, "profile"));

    Profile::Instance* instance = profile->instance(context);
    if (!instance) return;
    // Creates an empty face on first use, so the branches below can write to it without a test.
    Face& face = faces[context];
    if (event == "setTitle") {
        face.title = stringOf(payload, "title");
        return broadcastContext(context);
    }
    if (event == "setImage") {
        const std::string image = stringOf(payload, "image");
        // Without a state the image applies to each state of the action, so with two states it is
        // stored under 0 and 1. With state 1 only that entry changes.
        const auto stateIndex = integerOf(payload, "state");
        const auto* action = manifest.action(instance->action);
        const int states = action ? static_cast<int>(action->states.size()) : 1;
        for (int s = 0; s < states; ++s) {
            if (stateIndex && *stateIndex != s) continue;
            // Once the entry is gone, memberView() falls back to the manifest's picture for that
            // state.
            if (emptyImage(image)) face.images.erase(s);
            else face.images[s] = image;
        }
        return broadcastContext(context);
    }
    if (event == "setState") {
        const auto value = integerOf(payload, "state");
        const auto* action = manifest.action(instance->action);
        // The state is used as an index into the manifest's list, so a value outside it is
        // ignored: with two states only 0 and 1 pass.
        if (!value || !action || *value < 0 || *value >= static_cast<int>(action->states.size())) return;
        if (instance->state != *value) {
            instance->state = *value;
            scheduleSave();
        }
        return broadcastContext(context);
    }
    // Marks are passed on and not stored, so a page that opens later does not see them.
    if (event == "showAlert" || event == "showOk")
        return broadcast({{"type", "mark"}, {"context", context}, {"mark", event == "showAlert" ? "alert" : "ok"}});
    if (event == "setFeedback") {
        if (!payload.is_object()) return;
        mergeFeedback(face.feedback, payload);
        return broadcastContext(context);
    }
    if (event == "setFeedbackLayout") {
        const std::string layout = stringOf(payload, "layout");
        // A name that starts with '$' is kept as it is; any other must be a relative path that
        // Manifest accepts. An empty one passes too and makes memberView() use the layout from the
        // manifest.
        if (!layout.empty() && layout.front() != '$' && !Manifest::safeRelativePath(layout)) return;
        face.layout = layout;
        // A new layout starts from its own values.
        face.feedback = json::object();
        return broadcastContext(context);
    }
    if (event == "setSettings") {
        if (!payload.is_object()) return;
        // The settings are replaced as a whole. Only the settings pages hear of it, as the plug-in
        // made the change itself; inspectorMessage() does the opposite.
        instance->settings = payload;
        scheduleSave();
        return sendInspectors(context, {{"event", "didReceiveSettings"},
                                        {"action", instance->action},
                                        {"context", context},
                                        {"device", kDevice},
                                        {"payload", eventPayload(context)}});
    }
    if (event == "getSettings")
        return sendPlugin({{"event", "didReceiveSettings"},
                           {"action", instance->action},
                           {"context", context},
                           {"device", kDevice},
                           {"payload", eventPayload(context)}});
    if (event == "sendToPropertyInspector")
        return sendInspectors(context, {{"event", "sendToPropertyInspector"},
                                        {"action", instance->action},
                                        {"context", context},
                                        {"payload", payload}});
}

// ---- Settings pages ----

void HostSimulator::sendInspectors(const std::string& context, const json& message) {
    const std::string text = message.dump();
    // There can be several, since each key-pad page that opened this key has an inspector of its
    // own. Those without a connection yet are passed over.
    for (const auto& [uuid, inspector] : inspectors)
        if (inspector.context == context && inspector.connection) server->send(inspector.connection, text);
}

// Answers go to the connection that asked, while changes go to the plug-in. A message is dropped
// when its inspector or its action no longer exists.
void HostSimulator::inspectorMessage(const std::string& uuid, const json& message) {
    const auto found = inspectors.find(uuid);
    if (found == inspectors.end()) return;
    // A page speaks for its own key only, whatever context it names.
    const std::string context = found->second.context;
    Profile::Instance* instance = profile->instance(context);
    if (!instance) return;
    const int connection = found->second.connection;
    const std::string event = stringOf(message, "event");
    const json payload = message.contains("payload") ? message["payload"] : json(nullptr);

    if (event == "setSettings") {
        if (!payload.is_object()) return;
        instance->settings = payload;
        scheduleSave();
        return sendPlugin({{"event", "didReceiveSettings"},
                           {"action", instance->action},
                           {"context", context},
                           {"device", kDevice},
                           {"payload", eventPayload(context)}});
    }
    if (event == "getSettings")
        return server->send(connection, json{{"event", "didReceiveSettings"},
                                             {"action", instance->action},
                                             {"context", context},
                                             {"device", kDevice},
                                             {"payload", eventPayload(context)}}
                                            .dump());
    if (event == "getGlobalSettings")
        return server->send(connection,
                            json{{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", globalSettings}}}}.dump());
    if (event == "setGlobalSettings") {
        if (!payload.is_object()) return;
        globalSettings = payload;
        settingsDirty = true;
        // Written directly, since scheduleSave() marks only the layout as changed.
        save();
        broadcast({{"type", "authorised"}, {"authorised", authorised()}});
        return sendPlugin({{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", globalSettings}}}});
    }
    if (event == "sendToPlugin")
        return sendPlugin({{"event", "sendToPlugin"},
                           {"action", instance->action},
                           {"context", context},
                           {"payload", payload}});
    if (event == "openUrl") {
        const std::string url = stringOf(payload, "url");
        log("host", "a settings page asked to open " + url);
        return broadcast({{"type", "openUrl"}, {"url", url}});
    }
    if (event == "logMessage") return log("inspector", stringOf(payload, "message"));
}

// Ends one settings page and tells the plug-in, if it had been told that the page appeared. An
// unknown id is ignored, so callers need not check whether the page is still open.
void HostSimulator::closeInspector(const std::string& uuid) {
    const auto found = inspectors.find(uuid);
    if (found == inspectors.end()) return;
    // Copied and erased before anything else, so that no later step finds a half-closed entry.
    const Inspector inspector = found->second;
    inspectors.erase(found);
    if (inspector.connection && peers.count(inspector.connection)) {
        // The role is taken away because the socket closes only later. Until then its messages end
        // in registerPeer(), which no longer knows the id, and closed() does not come back here.
        peers[inspector.connection].kind = PeerKind::Pending;
        server->close(inspector.connection, "settings page closed");
    }
    const auto* instance = profile->instance(inspector.context);
    if (inspector.appeared && instance)
        sendPlugin({{"event", "propertyInspectorDidDisappear"},
                    {"action", instance->action},
                    {"context", instance->context},
                    {"device", kDevice}});
}

// Used when the action itself goes away. Unlike closeInspector() it also tells the key-pad page,
// which did not ask for the closing.
void HostSimulator::closeInspectorsOf(const std::string& context) {
    std::vector<std::string> open;
    for (const auto& [uuid, inspector] : inspectors)
        if (inspector.context == context) open.push_back(uuid);
    for (const auto& uuid : open) {
        // Read before closeInspector() erases the entry.
        const int page = inspectors[uuid].page;
        closeInspector(uuid);
        server->send(page, json{{"type", "inspectorClosed"}, {"uuid", uuid}}.dump());
    }
}

void HostSimulator::openInspector(int connection, const std::string& context) {
    const auto* instance = profile->instance(context);
    const auto place = profile->find(context);
    if (!instance || !place) return;
    const auto* action = manifest.action(instance->action);
    // The reply is sent even when the action has no settings page. The address then stays empty,
    // which tells the page that there is nothing to show.
    json reply = {{"type", "inspector"}, {"context", context}, {"url", ""}};
    if (action && !action->inspector.empty()) {
        const std::string uuid = randomHex(32);
        // The entry starts without a connection and not yet announced. registerPeer() fills in
        // both when the settings page connects with this id.
        inspectors[uuid] = {context, 0, connection, false};
        const json actionInfo = {{"action", instance->action},
                                 {"context", context},
                                 {"device", kDevice},
                                 {"payload", {{"settings", instance->settings}, {"coordinates", coordinates(place->slot)}}}};
        reply["uuid"] = uuid;
        reply["url"] = "/plugin/" + action->inspector;
        reply["port"] = port();
        reply["registerEvent"] = kRegisterInspector;
        reply["info"] = info();
        reply["actionInfo"] = actionInfo.dump();
    }
    server->send(connection, reply.dump());
}

// ---- The key-pad page ----

json HostSimulator::hello() const {
    // Gives a page everything it needs to draw itself, empty slots included. Keys come row by row
    // and dials after them: with 5 columns, the key in column 2 of row 1 is the eighth entry.
    json slots = json::array();
    for (int r = 0; r < profile->rows(); ++r)
        for (int c = 0; c < profile->columns(); ++c) slots.push_back(slotView({false, c, r}));
    for (int d = 0; d < profile->dials(); ++d) slots.push_back(slotView({true, d, 0}));
    json lines = json::array();
    for (const auto& line : logLines) lines.push_back(line);
    return {{"type", "hello"},
            {"manifest", manifest.toPage()},
            {"device", {{"columns", profile->columns()}, {"rows", profile->rows()}, {"dials", profile->dials()}}},
            {"slots", slots},
            {"log", lines},
            {"plugin", {{"status", pluginStatus}, {"pid", plugin->pid()}}},
            {"authorised", authorised()},
            {"discord", config.discord ? config.discord->summary() : json{{"mode", "real"}}}};
}

// Combines what the plug-in drew, what the user set and what the manifest provides. The picture is
// the plug-in's for the current state, then the manifest's for that state, then the action's icon.
json HostSimulator::memberView(const Profile::Instance& instance) const {
    const auto* action = manifest.action(instance.action);
    const auto faceFound = faces.find(instance.context);
    const Face* face = faceFound == faces.end() ? nullptr : &faceFound->second;
    const int stateIndex = instance.state;
    std::string image;
    if (face) {
        const auto found = face->images.find(stateIndex);
        if (found != face->images.end()) image = found->second;
    }
    // Null when the state is not in the manifest's list, for instance 2 with two states, or when
    // the action is unknown. Picture, title and visibility then use their fallbacks.
    const Manifest::State* stateInfo =
        action && stateIndex >= 0 && stateIndex < static_cast<int>(action->states.size()) ? &action->states[static_cast<std::size_t>(stateIndex)] : nullptr;
    if (image.empty() && stateInfo && !stateInfo->image.empty()) image = "/plugin/" + stateInfo->image;
    if (image.empty() && action && !action->icon.empty()) image = "/plugin/" + action->icon;
    // Each later line overrides the one before, so the plug-in's title wins over the user's, and
    // the user's over the manifest's.
    std::string title = stateInfo ? stateInfo->title : "";
    if (instance.title) title = *instance.title;
    if (face && face->title) title = *face->title;
    json view = {{"context", instance.context},
                 {"desiredState", instance.desiredState ? json(*instance.desiredState) : json(nullptr)},
                 {"action", instance.action},
                 {"state", stateIndex},
                 {"image", image},
                 {"title", title},
                 {"userTitle", instance.title ? json(*instance.title) : json(nullptr)},
                 {"showTitle", stateInfo ? stateInfo->showTitle : true}};
    if (action && action->encoder) {
        view["feedback"] = face ? face->feedback : json::object();
        view["layout"] = face && !face->layout.empty() ? face->layout : action->layout;
    }
    return view;
}

// An empty slot still gets a view, marked as empty, so that a page can clear a key whose action
// has gone.
json HostSimulator::slotView(const SlotId& id) const {
    json view = {{"id", id.text()}};
    const auto* slot = profile->slot(id);
    if (!slot) {
        view["empty"] = true;
        return view;
    }
    view["multi"] = slot->multi;
    json members = json::array();
    for (const auto& member : slot->members) members.push_back(memberView(member));
    view["members"] = members;
    return view;
}

// Reaches the key-pad pages only; the plug-in and the settings pages have their own senders. The
// text is made once for all of them.
void HostSimulator::broadcast(const json& message) {
    const std::string text = message.dump();
    for (const auto& [connection, peer] : peers)
        if (peer.kind == PeerKind::Page) server->send(connection, text);
}

void HostSimulator::broadcastSlot(const SlotId& slot) { broadcast({{"type", "slot"}, {"slot", slotView(slot)}}); }

// Sends the whole slot even when one member of a multi-action changed. A context without a place
// is ignored.
void HostSimulator::broadcastContext(const std::string& context) {
    const auto place = profile->find(context);
    if (place) broadcastSlot(place->slot);
}

bool HostSimulator::authorised() const {
    // Whether the plug-in has stored a Discord user's tokens; the tokens themselves never leave.
    const auto tokens = globalSettings.find("tokens");
    return tokens != globalSettings.end() && tokens->is_array() && !tokens->empty();
}

void HostSimulator::broadcastPlugin() {
    broadcast({{"type", "plugin"}, {"status", pluginStatus}, {"pid", plugin->pid()}});
}

void HostSimulator::discordChanged() {
    // A timer that is already set covers this change as well, because the summary is read when it
    // fires and not now.
    if (discordTimer || finished || !config.discord) return;
    // Changes come in bursts (people talking); the panel is redrawn at most five times a second.
    discordTimer = std::make_unique<asio::steady_timer>(server->io(), 200ms);
    discordTimer->async_wait([this](const asio::error_code& ec) {
        if (ec) return;
        // Removed first, so that the next change can set a new timer.
        discordTimer.reset();
        broadcast({{"type", "discord"}, {"summary", config.discord->summary()}});
    });
}

void HostSimulator::pageMessage(int connection, const json& message) {
    const std::string type = stringOf(message, "type");
    // Empty text means success and sends nothing, which lets the result of pageLayoutChange() be
    // passed in directly.
    const auto reply = [&](const std::string& error) {
        if (!error.empty()) server->send(connection, json{{"type", "error"}, {"message", error}}.dump());
    };
    if (type == "press" || type == "release" || type == "rotate" || type == "dialDown" || type == "dialUp" ||
        type == "touch") {
        // The slot must parse and exist on the device, so pageInput() has only an empty slot left
        // to handle.
        const auto slot = SlotId::parse(stringOf(message, "slot"));
        if (!slot || !profile->exists(*slot)) return;
        return pageInput(connection, type, *slot, message);
    }
    if (type == "inspect") return openInspector(connection, stringOf(message, "context"));
    if (type == "closeInspector") {
        const std::string uuid = stringOf(message, "uuid");
        const auto found = inspectors.find(uuid);
        // A page can close only the settings pages it opened itself.
        if (found != inspectors.end() && found->second.page == connection) closeInspector(uuid);
        return;
    }
    if (type == "title") {
        Profile::Instance* instance = profile->instance(stringOf(message, "context"));
        if (!instance) return;
        // A message without a title, or with one that is not text, takes the user's title away, so
        // the manifest's shows again.
        if (message.contains("title") && message["title"].is_string()) instance->title = message["title"].get<std::string>();
        else instance->title.reset();
        // The plug-in's title would win in memberView() and hide what the user has just entered,
        // so it is dropped.
        faces[instance->context].title.reset();
        scheduleSave();
        sendTitleParameters(instance->context);
        return broadcastContext(instance->context);
    }
    if (type == "discord") {
        if (!config.discord) return reply("the simulator uses the real Discord client");
        const json operation = message.contains("operation") ? message["operation"] : json(nullptr);
        const std::string op = stringOf(operation, "op");
        // The callback comes on the Discord thread, so the result is posted back to this one. The
        // page is remembered by its number and looked up again, as it may have gone in the
        // meantime.
        config.discord->control(operation, [this, connection, op](const std::string& result) {
            server->post([this, connection, op, result] {
                if (peers.count(connection))
                    server->send(connection, json{{"type", "discordResult"}, {"op", op}, {"error", result}}.dump());
                if (!result.empty()) log("discord", op + ": " + result);
            });
        });
        return;
    }
    // What is left is treated as a change to the layout; an unknown type is refused at the end of
    // that method.
    reply(pageLayoutChange(type, message));
}

// Turns input into events for the plug-in. Keys know "press" and "release", dials the rest; a type
// that does not suit the slot is ignored, as is an empty slot.
void HostSimulator::pageInput(int connection, const std::string& type, const SlotId& slot, const json& message) {
    const auto* content = profile->slot(slot);
    const std::string key = slot.text();
    if (!content) return;
    const auto send = [&](const char* event, const Profile::Instance& member, json payload) {
        sendPlugin({{"event", event},
                    {"action", member.action},
                    {"context", member.context},
                    {"device", kDevice},
                    {"payload", std::move(payload)}});
    };
    if (!slot.dial) {
        if (content->multi) {
            // A multi-action runs its actions one after the other when its key goes down.
            if (type != "press") return;
            for (const auto& member : content->members) {
                // Each member gets its key down and up before the next one's turn. Both payloads
                // are built before the state moves, so the plug-in sees the state that was shown.
                send("keyDown", member, eventPayload(member.context));
                send("keyUp", member, eventPayload(member.context));
                // Each action moves to the state it was asked for, or on to the next one.
                const auto* action = manifest.action(member.action);
                Profile::Instance* changed = profile->instance(member.context);
                if (member.desiredState) changed->state = *member.desiredState;
                else if (action && action->automaticStates)
                    changed->state = (changed->state + 1) % static_cast<int>(action->states.size());
            }
            scheduleSave();
            broadcastSlot(slot);
            return;
        }
        const Profile::Instance& member = content->members.front();
        if (type == "press") {
            // Held keys are remembered as pairs of page and slot. A repeated press without a
            // release is ignored, while two pages can hold the same key independently.
            if (!heldKeys.insert({connection, key}).second) return;
            return send("keyDown", member, eventPayload(member.context));
        }
        // Only a key that this page holds can be released. When the layout changes under a held
        // key, withdraw() removes the pair and the later release has no effect.
        if (type != "release" || !heldKeys.erase({connection, key})) return;
        send("keyUp", member, eventPayload(member.context));
        const auto* action = manifest.action(member.action);
        if (action && action->automaticStates) {
            Profile::Instance* changed = profile->instance(member.context);
            // Moved on after "keyUp", which still carries the old state. With two states 1 becomes
            // (1 + 1) % 2 = 0. An action with automatic states needs at least one, or this would
            // divide by zero.
            changed->state = (changed->state + 1) % static_cast<int>(action->states.size());
            scheduleSave();
            broadcastSlot(slot);
        }
        return;
    }
    const Profile::Instance& member = content->members.front();
    json payload = eventPayload(member.context);
    if (type == "rotate") {
        const auto ticks = integerOf(message, "ticks");
        if (!ticks || *ticks == 0) return;
        // A single message counts for at most 20 ticks either way, so 35 becomes 20. Zero ticks
        // were dropped above.
        payload["ticks"] = std::clamp(*ticks, -20, 20);
        // True only if the page that turns the dial is also the one holding it down.
        payload["pressed"] = heldDials.count({connection, key}) > 0;
        return send("dialRotate", member, payload);
    }
    if (type == "dialDown") {
        if (!heldDials.insert({connection, key}).second) return;
        return send("dialDown", member, payload);
    }
    if (type == "dialUp") {
        if (!heldDials.erase({connection, key})) return;
        return send("dialUp", member, payload);
    }
    if (type == "touch") {
        // Missing coordinates count as the point 100, 50. Given ones are held to 0 to 199 across
        // and 0 to 99 down.
        const int x = std::clamp(integerOf(message, "x").value_or(100), 0, 199);
        const int y = std::clamp(integerOf(message, "y").value_or(50), 0, 99);
        payload["tapPos"] = {x, y};
        payload["hold"] = message.value("hold", false);
        return send("touchTap", member, payload);
    }
}

void HostSimulator::releaseHeld(int connection) {
    // A page that went away lets go of whatever it held, or the plug-in would go on counting.
    std::vector<std::string> keys, dials;
    // The names are collected first because pageInput() erases from the sets that are walked here.
    for (const auto& [page, key] : heldKeys)
        if (page == connection) keys.push_back(key);
    for (const auto& [page, dial] : heldDials)
        if (page == connection) dials.push_back(dial);
    // Going through pageInput() gives the plug-in a normal "keyUp" and moves automatic states on,
    // as a release by hand would.
    for (const auto& key : keys)
        if (auto slot = SlotId::parse(key)) pageInput(connection, "release", *slot, json::object());
    for (const auto& dial : dials)
        if (auto slot = SlotId::parse(dial)) pageInput(connection, "dialUp", *slot, json::object());
}

// Returns an empty string or the reason for a refusal. Moving, replacing and removing first
// withdraw the old contents while they are still in the profile, then change it, then show the
// result; events are built from the profile, so the order decides what they say.
std::string HostSimulator::pageLayoutChange(const std::string& type, const json& message) {
    const auto slot = SlotId::parse(stringOf(message, "slot"));
    // Gives a copy of the contexts, so a caller can go on using them while the profile changes.
    const auto contextsOf = [&](const SlotId& id) {
        std::vector<std::string> contexts;
        if (const auto* content = profile->slot(id))
            for (const auto& member : content->members) contexts.push_back(member.context);
        return contexts;
    };
    // Announces the end of each action in a slot but leaves the profile alone. For an empty slot
    // it only clears held input.
    const auto withdraw = [&](const SlotId& id) {
        for (const auto& context : contextsOf(id)) disappear(context);
        // Let go of a key or dial that is being held, without telling the plug-in.
        for (auto it = heldKeys.begin(); it != heldKeys.end();)
            it = it->second == id.text() ? heldKeys.erase(it) : std::next(it);
        for (auto it = heldDials.begin(); it != heldDials.end();)
            it = it->second == id.text() ? heldDials.erase(it) : std::next(it);
    };
    // Counterpart of withdraw(): announces the present contents, redraws the slot and has the
    // layout saved.
    const auto show = [&](const SlotId& id) {
        for (const auto& context : contextsOf(id)) appear(context);
        broadcastSlot(id);
        scheduleSave();
    };

    if (type == "place" || type == "replace") {
        if (!slot) return "no such key or dial";
        const std::string action = stringOf(message, "action");
        const Manifest::Action* known = manifest.action(action);
        // Refused before anything is withdrawn, so an unknown action leaves the slot as it was.
        if (!known) return "the plug-in has no action " + action;
        // Only "replace" clears the slot first. With "place" it is left to the profile whether the
        // action can go there.
        if (type == "replace" && profile->slot(*slot)) {
            withdraw(*slot);
            profile->remove(*slot);
        }
        const std::string why = profile->place(*slot, action, manifest);
        if (!why.empty()) {
            broadcastSlot(*slot);
            return why;
        }
        show(*slot);
        return "";
    }
    if (type == "move") {
        const auto to = SlotId::parse(stringOf(message, "to"));
        if (!slot || !to) return "no such key or dial";
        // The source must hold something, but the target may be empty: withdraw() then finds no
        // contexts there.
        if (!profile->slot(*slot)) return slot->text() + " is empty";
        if (slot->dial != to->dial || !profile->exists(*to)) return "keys and dials do not exchange places";
        withdraw(*slot);
        withdraw(*to);
        const std::string why = profile->move(*slot, *to);
        // Both slots are shown again whether or not the move succeeded, because both have been
        // withdrawn. The plug-in thus learns the coordinates that now apply.
        show(*slot);
        show(*to);
        return why;
    }
    if (type == "remove") {
        if (!slot || !profile->slot(*slot)) return "nothing to remove";
        // Comes before the removal, since disappear() finds nothing to announce once the instance
        // is gone.
        withdraw(*slot);
        profile->remove(*slot);
        broadcastSlot(*slot);
        scheduleSave();
        return "";
    }
    if (type == "group") {
        if (!slot) return "no such key";
        const auto* before = profile->slot(*slot);
        const bool wasMulti = before && before->multi;
        // Remembered before the profile changes, so that the newcomer can be told from the members
        // that were already there.
        const std::vector<std::string> existing = contextsOf(*slot);
        const std::string why = profile->group(*slot, stringOf(message, "action"), manifest);
        if (!why.empty()) return why;
        // An action that joins a multi-action is announced again as part of it.
        if (!wasMulti)
            for (const auto& context : existing) disappear(context);
        // If a key with action A takes in B, A was withdrawn above and both now appear. If C joins
        // later, only C is new and appears.
        for (const auto& context : contextsOf(*slot))
            if (wasMulti ? std::find(existing.begin(), existing.end(), context) == existing.end() : true)
                appear(context);
        broadcastSlot(*slot);
        scheduleSave();
        return "";
    }
    if (type == "desiredState") {
        const auto member = integerOf(message, "member");
        const auto* content = slot ? profile->slot(*slot) : nullptr;
        // The index counts the members of a multi-action from 0. It is checked here because it is
        // used below to reach into the list.
        if (!member || !content || !content->multi || *member < 0 || *member >= static_cast<int>(content->members.size()))
            return "no such member";
        Profile::Instance* instance = profile->instance(content->members[static_cast<std::size_t>(*member)].context);
        const auto* action = manifest.action(instance->action);
        const auto wanted = integerOf(message, "state");
        if (wanted && (!action || *wanted < 0 || *wanted >= static_cast<int>(action->states.size())))
            return "no such state";
        // A message without a state clears the wish. A press then moves the member on to its next
        // state, if its action changes states by itself.
        instance->desiredState = wanted;
        broadcastSlot(*slot);
        scheduleSave();
        return "";
    }
    if (type == "removeMember") {
        if (!slot) return "no such key";
        const auto member = integerOf(message, "member");
        const auto* content = profile->slot(*slot);
        if (!member || !content || !content->multi || *member < 0 || *member >= static_cast<int>(content->members.size()))
            return "no such member";
        // Refused so that a multi-action keeps at least one member; "remove" takes away the whole
        // key.
        if (content->members.size() == 1) return "the last member goes with the key";
        // The context is read from the list before the member is removed from it.
        disappear(content->members[static_cast<std::size_t>(*member)].context);
        const std::string why = profile->removeMember(*slot, *member);
        broadcastSlot(*slot);
        scheduleSave();
        return why;
    }
    if (type == "reset") {
        // Walking over the slots works here because withdraw() does not change the profile.
        for (const auto& [id, content] : profile->slots()) withdraw(id);
        json plan;
        if (!config.firstStartPlan.empty()) {
            std::ifstream in(config.firstStartPlan);
            plan = json::parse(in, nullptr, false);
        }
        // The size is taken from the present profile, not from the options, as a saved layout may
        // have another one. The actions get new contexts, so faces and settings pages of the old
        // ones do not carry over.
        profile = Profile::firstStart(profile->columns(), profile->rows(), profile->dials(), plan, manifest,
                                      [] { return randomHex(32); });
        for (const auto& [id, content] : profile->slots())
            for (const auto& member : content.members) appear(member.context);
        // The whole state is sent, since each slot may have changed.
        broadcast(hello());
        scheduleSave();
        return "";
    }
    return "unknown request " + type;
}

// ---- Log and state ----

void HostSimulator::log(const std::string& source, const std::string& text) {
    // Line ends at the back are cut off, as the plug-in's error output may end with some. Those
    // inside the text stay.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    json entry = {{"at", clockText()}, {"source", source}, {"text", line}};
    if (source == "host" && config.print) config.print(line);
    logLines.push_back(entry);
    while (logLines.size() > kLogLines) logLines.pop_front();
    // While the constructor runs there is no server yet. Such lines still reach the pages later,
    // through hello().
    if (server) broadcast({{"type", "log"}, {"line", entry}});
}

// Gathers changes: the first one starts a timer of 300 ms, and later ones are included because the
// profile is read when it fires. After finishStop() no timer is started, since that method has
// saved already.
void HostSimulator::scheduleSave() {
    profileDirty = true;
    if (saveTimer || finished) return;
    saveTimer = std::make_unique<asio::steady_timer>(server->io(), 300ms);
    saveTimer->async_wait([this](const asio::error_code& ec) {
        if (ec) return;
        saveTimer.reset();
        save();
    });
}

// Layout and global settings have separate marks, so only what changed is written. With nothing
// marked the call does nothing, which lets it be called freely.
void HostSimulator::save() {
    if (profileDirty) {
        const std::string why = state.write(kProfileFile, profile->toJson());
        if (!why.empty()) log("host", "the layout cannot be saved: " + why);
        profileDirty = false;
    }
    if (settingsDirty) {
        const std::string why = state.write(kSettingsFile, globalSettings);
        if (!why.empty()) log("host", "the global settings cannot be saved: " + why);
        settingsDirty = false;
    }
}
