#pragma once

#include "ChildProcess.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A stand-in for the key-pad host: a WebSocket server on a free loopback port that launches the
// plug-in, records every command the plug-in sends, and sends host events to it.
class FakeHost {
public:
    using Clock = std::chrono::steady_clock;

    struct Command {
        std::string text;
        nlohmann::json json;  // discarded when the text is not JSON
        Clock::time_point at;
    };

    struct Launch {
        std::string pluginDirectory;  // working directory of the plug-in
        std::string executable;       // path of the plug-in executable
        std::string pluginUUID = "7F1E7D3D9C1A4C5E8B2F0A6D4E3C2B1A";
        std::string registerEvent = "registerPlugin";
        std::string info = R"({"application":{"language":"en","platform":"linux","version":"6.4.0"},)"
                           R"("devices":[{"id":"DEV1","name":"Pad","size":{"columns":5,"rows":3},"type":0}]})";
        std::vector<std::pair<std::string, std::string>> environment;
        // When set, replaces the four option pairs built from the fields above.
        std::optional<std::vector<std::string>> arguments;
    };

    // Outcome of a wait: the first matching command, or a report of everything that did arrive.
    struct Wait {
        bool ok = false;
        std::size_t index = 0;
        Command command;
        std::string report;
        explicit operator bool() const { return ok; }
    };

    using Matcher = std::function<bool(const Command&)>;

    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    std::uint16_t port() const { return listenPort; }

    // Starts the plug-in with "-port", "-pluginUUID", "-registerEvent" and "-info".
    void launch(const Launch& options);
    ChildProcess& plugin() { return *process; }
    const Launch& launchOptions() const { return launched; }

    bool waitForConnection(std::chrono::milliseconds deadline);
    bool connected() const;

    void send(const nlohmann::json& event);
    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    // {"event", "action", "context", "device", "payload"} with the members that are not empty.
    void sendEvent(const std::string& event, const std::string& action, const std::string& context,
                   const nlohmann::json& payload = nullptr, const std::string& device = "DEV1");

    // Called on the server thread with every command as it arrives, before it is kept; a tap
    // that returns false keeps it out of commands() (a long run digested as it happens). It runs
    // under this object's lock: it must not call back into it.
    using Tap = std::function<bool(const Command&)>;
    void setTap(Tap tap);

    std::vector<Command> commands() const;
    std::size_t commandCount() const;

    // Waits for the first command at or after `from` that matches; the pattern form matches when
    // every member of the pattern is present with an equal value (objects recursively).
    Wait waitFor(const Matcher& match, std::chrono::milliseconds deadline, std::size_t from = 0);
    Wait waitFor(const nlohmann::json& pattern, std::chrono::milliseconds deadline, std::size_t from = 0);

    // Closes the plug-in's connection with a normal close frame.
    void closeConnection();

    static bool Matches(const nlohmann::json& pattern, const nlohmann::json& value);
    static std::string Describe(const std::vector<Command>& commands, Clock::time_point since);

private:
    struct Server;
    std::unique_ptr<Server> server;
    std::uint16_t listenPort = 0;
    Launch launched;
    std::optional<ChildProcess> process;
    Clock::time_point started;
};
