// One settings object, as a property inspector or the host's stored settings would hand it over,
// given to every built-in action in turn through the host link's dispatch: at creation, as changed
// settings, as a message from its inspector and as the host's title parameters, followed by a
// press, a dial turn and the key going away. The timers run on a hand-driven clock, moved on so that redraws and hold ticks run too.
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
    json settings;
    if (BoundedJson::parse(std::string_view(reinterpret_cast<const char*>(data), size), settings) !=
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
    const auto send = [](const std::string& event, const std::string& uuid, const std::string& context,
                         const json& payload) {
        VexConnectionManager::instance()->DispatchMessage(
            json{{"event", event}, {"action", uuid}, {"context", context}, {"device", "DEV1"}, {"payload", payload}}
                .dump(-1, ' ', false, json::error_handler_t::replace));
    };
    for (const auto& action : builtInActions()) {
        const std::string& uuid = action.uuid;
        const std::string context = "K-" + uuid;
        send("willAppear", uuid, context, withSettings);
        clock.advance(100ms);
        send("didReceiveSettings", uuid, context, withSettings);
        send("sendToPlugin", uuid, context, settings);
        send("titleParametersDidChange", uuid, context, {{"settings", settings}, {"titleParameters", settings}});
        send("keyDown", uuid, context, withSettings);
        clock.advance(600ms);
        send("keyUp", uuid, context, withSettings);
        send("dialRotate", uuid, context, {{"settings", settings}, {"ticks", 3}});
        send("touchTap", uuid, context, withSettings);
        clock.advance(100ms);
        send("willDisappear", uuid, context, withSettings);
    }
    clock.advance(2s);
    // The plug-in goes first: a picture thread's late callback then finds it gone and touches
    // neither manager, which are replaced only now.
    plugin.reset();
    DiscordManager::Install(nullptr);
    VexConnectionManager::Create(1, "PLUGIN-UUID", "registerPlugin", "{}", nullptr)
        ->SetFrameSink([](const std::string&) {});
    return 0;
}
