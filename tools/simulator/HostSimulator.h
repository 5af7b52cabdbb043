#pragma once

#include "HostServer.h"
#include "Manifest.h"
#include "PluginProcess.h"
#include "Profile.h"
#include "StateFolder.h"

#include <asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DiscordSimulator;

// The key-pad host, simulated: it reads the plug-in folder's manifest, launches the plug-in with
// the four options and speaks the host side of its protocol, keeps the layout and the global
// settings in a state folder, serves each key's settings page and relays its messages, and shows
// the device, the plug-in's log lines and (when simulated) Discord's panel on the key-pad page.
//
// All of it lives on the server's thread; stop() is the only call made from elsewhere.
class HostSimulator {
public:
    struct Options {
        std::string pluginFolder;    // the built plug-in folder
        std::string manifestFile;    // "": <pluginFolder>/manifest.json
        std::string executable;      // "": the manifest's "CodePath" inside the folder
        std::string webFolder;       // the key-pad page
        std::string stateFolder;
        std::string firstStartPlan;  // the layout of a first start (JSON file)
        std::string language = "en";
        int port = 7373;
        bool portFallback = true;
        int columns = 5;
        int rows = 3;
        int dials = 4;
        std::vector<std::pair<std::string, std::string>> pluginEnvironment;
        DiscordSimulator* discord = nullptr;  // null: the real Discord client on this desktop
        std::function<void(const std::string&)> print;  // lines for the terminal
        // How long the plug-in has to end by itself once its socket is closed.
        std::chrono::milliseconds stopGrace{5000};
    };

    // Throws std::runtime_error with a reason a user can act on: no manifest, no executable, a
    // state folder that cannot be kept private, no port.
    explicit HostSimulator(Options options);
    ~HostSimulator();
    HostSimulator(const HostSimulator&) = delete;
    HostSimulator& operator=(const HostSimulator&) = delete;

    int port() const { return server->port(); }
    std::string address() const;

    // Launches the plug-in and runs everything on the calling thread; returns after stop().
    void run();
    // Any thread: closes the plug-in's socket (it then ends by itself; killed if it has not after
    // a few seconds), saves the state, closes the page and returns from run().
    void stop();

private:
    enum class PeerKind { Pending, Plugin, Inspector, Page };
    struct Peer {
        PeerKind kind = PeerKind::Pending;
        bool browser = false;
        std::string inspector;  // the settings page's own id
    };
    struct Inspector {
        std::string context;
        int connection = 0;  // 0 until the page registered
        int page = 0;        // the key-pad page that opened it
        bool appeared = false;
    };
    // What the plug-in set on a context since it connected.
    struct Face {
        std::optional<std::string> title;
        std::map<int, std::string> images;  // by state; every state when set without one
        nlohmann::json feedback = nlohmann::json::object();
        std::string layout;
    };

    // Connections.
    void opened(int connection, HostServer::Kind kind, bool browser);
    void received(int connection, const std::string& text);
    void closed(int connection);
    void registerPeer(int connection, const nlohmann::json& message);

    // The plug-in.
    void launchPlugin();
    void pluginExited(int status, const std::string& errors);
    void pluginMessage(const nlohmann::json& message);
    void sendPlugin(const nlohmann::json& message);
    void announceAll();
    void appear(const std::string& context);
    void disappear(const std::string& context);
    void sendTitleParameters(const std::string& context);
    nlohmann::json eventPayload(const std::string& context) const;
    nlohmann::json coordinates(const SlotId& slot) const;
    std::string info() const;

    // Settings pages.
    void inspectorMessage(const std::string& uuid, const nlohmann::json& message);
    void sendInspectors(const std::string& context, const nlohmann::json& message);
    void closeInspector(const std::string& uuid);
    void closeInspectorsOf(const std::string& context);

    // The key-pad page.
    void pageMessage(int connection, const nlohmann::json& message);
    void pageInput(int connection, const std::string& type, const SlotId& slot, const nlohmann::json& message);
    std::string pageLayoutChange(const std::string& type, const nlohmann::json& message);
    void openInspector(int connection, const std::string& context);
    void releaseHeld(int connection);
    nlohmann::json hello() const;
    nlohmann::json slotView(const SlotId& slot) const;
    nlohmann::json memberView(const Profile::Instance& instance) const;
    void broadcast(const nlohmann::json& message);
    void broadcastSlot(const SlotId& slot);
    void broadcastContext(const std::string& context);
    void broadcastPlugin();
    bool authorised() const;
    void discordChanged();

    void log(const std::string& source, const std::string& text);
    void scheduleSave();
    void save();
    void finishStop();

    Options config;
    Manifest manifest;
    StateFolder state;
    std::string executable;
    std::string folder;  // where the manifest's paths point
    std::optional<Profile> profile;
    nlohmann::json globalSettings = nlohmann::json::object();
    std::unique_ptr<HostServer> server;
    std::unique_ptr<PluginProcess> plugin;

    std::map<int, Peer> peers;
    std::map<std::string, Inspector> inspectors;
    std::map<std::string, Face> faces;
    // Keys and dials held down on a page: (page connection, slot text).
    std::set<std::pair<int, std::string>> heldKeys;
    std::set<std::pair<int, std::string>> heldDials;
    std::deque<nlohmann::json> logLines;

    std::string pluginUUID;
    int pluginConnection = 0;
    std::string pluginStatus = "starting";
    std::chrono::steady_clock::time_point launchedAt;
    std::chrono::seconds relaunchDelay{1};
    std::unique_ptr<asio::steady_timer> relaunchTimer;
    std::unique_ptr<asio::steady_timer> saveTimer;
    std::unique_ptr<asio::steady_timer> stopTimer;
    std::unique_ptr<asio::steady_timer> discordTimer;
    bool profileDirty = false;
    bool settingsDirty = false;
    bool stopping = false;
    bool finished = false;
};
