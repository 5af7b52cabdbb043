#pragma once

#include "host/VexBasePlugin.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

// The plug-in's only link to the host: a WebSocket client on the loopback address. Inbound text
// frames become calls on the plug-in object; every outbound command is one text frame. Commands
// may be issued from any thread.
class VexConnectionManager {
public:
    static VexConnectionManager* Create(int port, const std::string& pluginUUID, const std::string& registerEvent,
                                        const std::string& info, VexBasePlugin* plugin);
    static VexConnectionManager* instance();
    ~VexConnectionManager();

    // Connects and runs the event loop on the calling thread; returns once the connection is
    // gone or could not be made.
    void Run();

    void SetTitle(const std::string& title, const std::string& context, int target);
    void SetImage(const std::string& image, const std::string& context, int target, int state);
    void ShowAlertForContext(const std::string& context);
    void ShowOKForContext(const std::string& context);
    void SetState(int state, const std::string& context);
    void SetFeedback(const nlohmann::json& payload, const std::string& context);
    void SetFeedbackLayout(const std::string& layout, const std::string& context);
    void SendToPropertyInspector(const std::string& action, const std::string& context,
                                 const nlohmann::json& payload);
    void SwitchToProfile(const std::string& deviceID, const std::string& profileName);
    void LogMessage(const std::string& message);
    void OpenURL(const std::string& url);
    void SetSettings(const nlohmann::json& settings, const std::string& context);
    void SetGlobalSettings(const nlohmann::json& settings);
    void RequestSettings(const std::string& context);
    void RequestGlobalSettings();

    // Hands one inbound text frame to the plug-in; a frame that is not JSON, that nests deeper
    // than BoundedJson::kMaxDepth, or whose handling throws, is dropped.
    void DispatchMessage(const std::string& text);

    // When set, outbound frames go to the sink instead of the socket. Set it before any thread
    // sends.
    using FrameSink = std::function<void(const std::string&)>;
    void SetFrameSink(FrameSink sink);

    // Compact UTF-8 text of a command; throws on a string that is not valid UTF-8.
    static std::string Serialize(const nlohmann::json& message);

private:
    VexConnectionManager(int port, std::string pluginUUID, std::string registerEvent, VexBasePlugin* plugin);

    void Send(const nlohmann::json& message);
    void SendText(const std::string& text);
    void OnOpen();

    struct Endpoint;

    int port;
    std::string pluginUUID;
    std::string registerEvent;
    VexBasePlugin* plugin;
    std::unique_ptr<Endpoint> endpoint;
    FrameSink frameSink;
};
