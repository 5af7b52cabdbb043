// One settings object, as a property inspector or the host's stored settings would hand it over,
// given to one built-in action through the host link's dispatch: at creation, as changed settings,
// as a message from its inspector and as the host's title parameters, followed by a press, a dial
// turn and the key going away. The input's first byte picks the action (its value modulo the
// number of actions: 'i' to 'o' and 'a' to 'h' name them in the table's order); the rest is the
// settings. The timers run on a hand-driven clock, moved on so that redraws and hold ticks run too.
#include "BuiltInActions.h"
#include "FuzzSupport.h"
#include "host/VexConnectionManager.h"
#include "plugin/KeyloomPlugin.h"
#include "support/BoundedJson.h"
#include "support/ManualScheduler.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using json = nlohmann::json;
using namespace std::chrono_literals;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareForThePlugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& actions = builtInActions();
    const std::string& uuid = actions[data[0] % actions.size()].uuid;
    json settings;
    if (BoundedJson::parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), settings) !=
        BoundedJson::Result::Parsed)
        return 0;
    const json coordinates = {{"column", 0}, {"row", 0}};
    const json withSettings = {{"settings", settings}, {"coordinates", coordinates}};

    ManualScheduler clock;
    auto plugin = std::make_unique<KeyloomPlugin>(clock);
    addBuiltInActions(*plugin);
    VexConnectionManager::Create(1, "PLUGIN-UUID", "registerPlugin", "{}", plugin.get())
        ->SetFrameSink([](const std::string&) {});
    DiscordManager::Install(new OfflineDiscordManager(plugin.get(), true));
    // Through the host link's dispatch, as the host's messages arrive.
    const std::string context = "K-" + uuid;
    const auto send = [&](const std::string& event, const json& payload) {
        VexConnectionManager::instance()->DispatchMessage(
            json{{"event", event}, {"action", uuid}, {"context", context}, {"device", "DEV1"}, {"payload", payload}}
                .dump(-1, ' ', false, json::error_handler_t::replace));
    };
    send("willAppear", withSettings);
    clock.advance(100ms);
    send("didReceiveSettings", withSettings);
    send("sendToPlugin", settings);
    send("titleParametersDidChange", {{"settings", settings}, {"titleParameters", settings}});
    send("keyDown", withSettings);
    clock.advance(600ms);
    send("keyUp", withSettings);
    send("dialRotate", {{"settings", settings}, {"ticks", 3}});
    send("touchTap", withSettings);
    clock.advance(100ms);
    send("willDisappear", withSettings);
    clock.advance(2s);
    // The plug-in goes first: a picture thread's late callback then finds it gone and touches
    // neither manager, which are replaced only now.
    plugin.reset();
    DiscordManager::Install(nullptr);
    VexConnectionManager::Create(1, "PLUGIN-UUID", "registerPlugin", "{}", nullptr)
        ->SetFrameSink([](const std::string&) {});
    return 0;
}
