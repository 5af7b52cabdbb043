/*
 * Links the plug-in to its host over one WebSocket. Run connects and then drives the event loop on
 * its caller's thread; OnOpen registers the plug-in, and DispatchMessage parses each text frame,
 * looks its event up in a table and calls the matching VexBasePlugin method on that same thread.
 * In the other direction the command methods build a JSON object, Send serializes it on the
 * calling thread, and SendText posts the text to the loop, which is the only place that touches
 * the socket. Create must come before instance() is of use, and it replaces an earlier object.
 */
#include "host/VexConnectionManager.h"

#include "host/JuxJSONUtils.h"
#include "support/BoundedJson.h"
#include "support/Log.h"
#include "support/NoDelay.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <unordered_map>
#include <utility>

using json = nlohmann::json;
using Client = websocketpp::client<websocketpp::config::asio_client>;

// Keeps the websocketpp types out of the header, which only forward-declares this struct.
struct VexConnectionManager::Endpoint {
    Endpoint() {
        // Both log channel sets are cleared so that websocketpp writes nothing of its own to the
        // standard streams.
        client.clear_access_channels(websocketpp::log::alevel::all);
        client.clear_error_channels(websocketpp::log::elevel::all);
        // The event loop exists from the start, so frames can be queued to it from any thread.
        websocketpp::lib::error_code ignored;  // a loop that cannot be made fails the connect in Run()
        client.init_asio(ignored);
    }
    Client client;
    // A weak handle, empty until Run() has made a connection; it does not keep the connection
    // alive.
    websocketpp::connection_hdl connection;
};

namespace {

// Never destroyed at exit: other threads may still log to the host while the process ends.
VexConnectionManager* sInstance = nullptr;

// Image strings that already are data URLs of these kinds go out unchanged; anything else is
// taken to be base64 PNG data.
const std::vector<std::string>& supportedImageFormats() {
    static const std::vector<std::string> formats = {"png;base64", "jpg;base64",     "jpeg;base64",
                                                     "svg+xml;base64", "svg+xml", "webp;base64"};
    return formats;
}

// Matches by prefix only: "data:image/png;base64,AAAA" passes, while a bare "AAAA" fails at the
// first comparison and is wrapped as PNG by SetImage. What follows the format is not checked.
bool isSupportedDataUrl(const std::string& image) {
    static const std::string prefix = "data:image/";
    if (image.compare(0, prefix.size(), prefix) != 0) return false;
    for (const auto& format : supportedImageFormats())
        if (image.compare(prefix.size(), format.size(), format) == 0) return true;
    return false;
}

// One host message taken apart for its handler. Strings the message lacks are empty, and payload
// stays null when the message has no object of that name.
struct Inbound {
    std::string event, context, action, device;
    json payload;
    // Points at DispatchMessage's local document, so it is valid only during the handler call; a
    // handler that needs a member outside the common ones reads it from here.
    const json* message;
};

using Handler = void (*)(VexBasePlugin&, const Inbound&);

// A lambda without captures converts to the plain Handler pointer. The macro covers the methods
// that share the action, context, payload, device signature; events with another signature get a
// lambda of their own.
#define KEYLOOM_FORWARD(operation)                                                                                   \
    [](VexBasePlugin& p, const Inbound& m) { p.operation(m.action, m.context, m.payload, m.device); }

// Built on the first call and constant afterwards. "dialPress" has an empty handler, so it is
// accepted silently instead of being logged as having no handler. To support a new event, add it
// here and give VexBasePlugin a method for it.
const std::unordered_map<std::string, Handler>& handlers() {
    static const std::unordered_map<std::string, Handler> table = {
        {"keyDown", KEYLOOM_FORWARD(KeyDownForAction)},
        {"keyUp", KEYLOOM_FORWARD(KeyUpForAction)},
        {"touchTap", KEYLOOM_FORWARD(TouchTapForAction)},
        {"dialPress", [](VexBasePlugin&, const Inbound&) {}},
        {"dialDown", KEYLOOM_FORWARD(DialDownForAction)},
        {"dialUp", KEYLOOM_FORWARD(DialUpForAction)},
        {"dialRotate", KEYLOOM_FORWARD(DialRotateForAction)},
        {"willAppear", KEYLOOM_FORWARD(WillAppearForAction)},
        {"willDisappear", KEYLOOM_FORWARD(WillDisappearForAction)},
        {"deviceDidConnect",
         [](VexBasePlugin& p, const Inbound& m) {
             // The device description sits beside "payload" at the top level of the message, so it
             // is read from the whole document; info stays null when it is absent.
             json info;
             JuxJSONUtils::GetObjectByName(*m.message, "deviceInfo", info);
             p.DeviceDidConnect(m.device, info);
         }},
        {"deviceDidDisconnect", [](VexBasePlugin& p, const Inbound& m) { p.DeviceDidDisconnect(m.device); }},
        {"propertyInspectorDidAppear", KEYLOOM_FORWARD(PropertyInspectorDidAppear)},
        {"propertyInspectorDidDisappear", KEYLOOM_FORWARD(PropertyInspectorDidDisappear)},
        {"applicationDidLaunch", KEYLOOM_FORWARD(ApplicationDidLaunch)},
        {"applicationDidTerminate", KEYLOOM_FORWARD(ApplicationDidTerminate)},
        {"systemDidWakeUp", KEYLOOM_FORWARD(SystemDidWakeUp)},
        {"titleParametersDidChange", KEYLOOM_FORWARD(TitleParametersDidChange)},
        {"sendToPlugin", KEYLOOM_FORWARD(SendToPlugin)},
        {"didReceiveSettings", KEYLOOM_FORWARD(DidReceiveSettings)},
        {"didReceiveGlobalSettings", KEYLOOM_FORWARD(DidReceiveGlobalSettings)},
    };
    return table;
}

#undef KEYLOOM_FORWARD

} // namespace

// The new object is in place before the old one is deleted, so instance() does not return a
// deleted pointer in between. The plugin pointer is stored without taking ownership, and it must
// outlive the connection.
VexConnectionManager* VexConnectionManager::Create(int port, const std::string& pluginUUID,
                                                   const std::string& registerEvent, const std::string& /*info*/,
                                                   VexBasePlugin* plugin) {
    VexConnectionManager* previous = sInstance;
    sInstance = new VexConnectionManager(port, pluginUUID, registerEvent, plugin);
    delete previous;
    return sInstance;
}

VexConnectionManager* VexConnectionManager::instance() { return sInstance; }

VexConnectionManager::VexConnectionManager(int portNumber, std::string uuid, std::string event,
                                           VexBasePlugin* sink)
    : port(portNumber), pluginUUID(std::move(uuid)), registerEvent(std::move(event)), plugin(sink),
      endpoint(std::make_unique<Endpoint>()) {}

// Defined here because destroying the unique_ptr needs the complete Endpoint, which the header
// does not have.
VexConnectionManager::~VexConnectionManager() = default;

void VexConnectionManager::Run() {
    try {
        Client& client = endpoint->client;
        sendFramesAtOnce(client);
        // Handlers are set before get_connection, since websocketpp copies the client's handlers
        // into a connection when it creates it.
        client.set_open_handler([this](websocketpp::connection_hdl) { OnOpen(); });
        // No reconnection: once the host is gone the loop runs out of work and the process stops.
        client.set_fail_handler([](websocketpp::connection_hdl) {});
        client.set_close_handler([](websocketpp::connection_hdl) {});
        client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
            // Binary frames are ignored; the protocol handled here is JSON text.
            if (message->get_opcode() != websocketpp::frame::opcode::text) return;
            DispatchMessage(message->get_payload());
        });

        const std::string uri = "ws://127.0.0.1:" + std::to_string(port);
        websocketpp::lib::error_code ec;
        Client::connection_ptr connection = client.get_connection(uri, ec);
        if (ec) return;
        // Stored before run() starts, because the tasks posted by SendText execute inside run()
        // and read this handle.
        endpoint->connection = connection->get_handle();
        // Only queues the attempt; the handshake and all handlers run inside run(), which blocks
        // until no work is left.
        client.connect(connection);
        client.run();
    } catch (...) {
        // Any failure while setting up or running ends the link quietly.
    }
}

void VexConnectionManager::OnOpen() {
    // Registration is posted before Init() is called, so whatever Init() sends lines up behind it.
    // The event name to register with is the one the host passed on the command line.
    SendText(Serialize(json{{"event", registerEvent}, {"uuid", pluginUUID}}));
    if (plugin) plugin->Init();
}

void VexConnectionManager::DispatchMessage(const std::string& text) {
    // A dropped message is reported by its event name and the reason only: payloads carry
    // settings, and the global settings hold the refresh tokens. Frames nested deeper than any
    // host event are refused here, before anything copies them.
    json message;
    switch (BoundedJson::parse(text, message)) {
    case BoundedJson::Result::Parsed: break;
    case BoundedJson::Result::TooDeep:
        Logger.log(Log::Warn, "Dropped a host message: nested too deeply");
        return;
    case BoundedJson::Result::Malformed:
        Logger.log(Log::Warn, "Dropped a host message: not JSON");
        return;
    }
    // Declared outside the try block so that the catch clauses can still name the event.
    Inbound inbound;
    try {
        inbound.event = JuxJSONUtils::GetStringByName(message, "event");
        inbound.context = JuxJSONUtils::GetStringByName(message, "context");
        inbound.action = JuxJSONUtils::GetStringByName(message, "action");
        inbound.device = JuxJSONUtils::GetStringByName(message, "device");
        JuxJSONUtils::GetObjectByName(message, "payload", inbound.payload);
        inbound.message = &message;
        const auto& table = handlers();
        const auto it = table.find(inbound.event);
        // An absent or non-string "event" reads as an empty string, which has no entry, and so
        // ends here too.
        if (it == table.end()) {
            Logger.log(Log::Debug, "Dropped host message \"" + inbound.event + "\": no handler");
            return;
        }
        // Tested after the lookup, so unknown events are logged even when there is no plug-in
        // object.
        if (!plugin) return;
        it->second(*plugin, inbound);
    } catch (const std::exception& e) {
        // A handler failure costs this one message only.
        Logger.log(Log::Warn, "Dropped host message \"" + inbound.event + "\": " + e.what());
    } catch (...) {
        Logger.log(Log::Warn, "Dropped host message \"" + inbound.event + "\": unknown failure");
    }
}

void VexConnectionManager::SetFrameSink(FrameSink sink) { frameSink = std::move(sink); }

std::string VexConnectionManager::Serialize(const json& message) {
    return message.dump(-1, ' ', false, json::error_handler_t::strict);
}

// Serializing before posting means a string that is not valid UTF-8 throws at the caller of the
// command, not inside the event loop.
void VexConnectionManager::Send(const json& message) { SendText(Serialize(message)); }

// With a sink the text is delivered at once on the calling thread. Without one the call returns
// before anything is written, which is why the lambda holds its own copy of the text.
void VexConnectionManager::SendText(const std::string& text) {
    if (frameSink) {
        frameSink(text);
        return;
    }
    // Written on the link's own thread: websocketpp changes a connection's state there (a close
    // by the host) without the lock its send() reads it under. Frames keep their order.
    asio::post(endpoint->client.get_io_service(), [this, text] {
        // The error code overload keeps a failed send from throwing out of the event loop; a frame
        // for a connection that is not open is dropped.
        websocketpp::lib::error_code ec;
        endpoint->client.send(endpoint->connection, text, websocketpp::frame::opcode::text, ec);
    });
}

void VexConnectionManager::SetTitle(const std::string& title, const std::string& context, int target) {
    // nlohmann::json turns a brace list made up solely of pairs that start with a string into an
    // object, so the nested lists here become {"target": ..., "title": ...} under "payload".
    Send({{"event", "setTitle"}, {"context", context}, {"payload", {{"target", target}, {"title", title}}}});
}

void VexConnectionManager::SetImage(const std::string& image, const std::string& context, int target, int state) {
    const std::string url = isSupportedDataUrl(image) ? image : "data:image/png;base64," + image;
    Send({{"event", "setImage"},
          {"context", context},
          {"payload", {{"target", target}, {"state", state}, {"image", url}}}});
}

void VexConnectionManager::ShowAlertForContext(const std::string& context) {
    Send({{"event", "showAlert"}, {"context", context}});
}

void VexConnectionManager::ShowOKForContext(const std::string& context) {
    Send({{"event", "showOk"}, {"context", context}});
}

void VexConnectionManager::SetState(int state, const std::string& context) {
    Send({{"event", "setState"}, {"context", context}, {"payload", {{"state", state}}}});
}

void VexConnectionManager::SetFeedback(const json& payload, const std::string& context) {
    Send({{"event", "setFeedback"}, {"context", context}, {"payload", payload}});
}

void VexConnectionManager::SetFeedbackLayout(const std::string& layout, const std::string& context) {
    Send({{"event", "setFeedbackLayout"}, {"context", context}, {"payload", {{"layout", layout}}}});
}

void VexConnectionManager::SendToPropertyInspector(const std::string& action, const std::string& context,
                                                   const json& payload) {
    Send({{"event", "sendToPropertyInspector"}, {"action", action}, {"context", context}, {"payload", payload}});
}

void VexConnectionManager::SwitchToProfile(const std::string& deviceID, const std::string& profileName) {
    // Without a device there is nothing to switch, so no frame is sent. An empty profile name
    // still sends the command, but with no "payload" member.
    if (deviceID.empty()) return;
    json message = {{"event", "switchToProfile"}, {"context", pluginUUID}, {"device", deviceID}};
    if (!profileName.empty()) message["payload"] = {{"profile", profileName}};
    Send(message);
}

void VexConnectionManager::LogMessage(const std::string& message) {
    Send({{"event", "logMessage"}, {"payload", {{"message", message}}}});
}

void VexConnectionManager::OpenURL(const std::string& url) {
    Send({{"event", "openUrl"}, {"payload", {{"url", url}}}});
}

void VexConnectionManager::SetSettings(const json& settings, const std::string& context) {
    Send({{"event", "setSettings"}, {"context", context}, {"payload", settings}});
}

void VexConnectionManager::SetGlobalSettings(const json& settings) {
    // Global settings belong to the plug-in as a whole, so the context is its UUID and not that of
    // a single key.
    Send({{"event", "setGlobalSettings"}, {"context", pluginUUID}, {"payload", settings}});
}

void VexConnectionManager::RequestSettings(const std::string& context) {
    // Nothing waits for the answer here; a didReceiveSettings message reaches the plug-in later
    // through DispatchMessage.
    Send({{"event", "getSettings"}, {"context", context}});
}

void VexConnectionManager::RequestGlobalSettings() {
    Send({{"event", "getGlobalSettings"}, {"context", pluginUUID}});
}
