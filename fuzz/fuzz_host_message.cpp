// What the host sends, one message per line, through the host link's dispatch into a plug-in with
// every built-in action. Discord is absent (commands are dropped); the plug-in's timers run on a
// hand-driven clock, moved on after each message so that debounced redraws and hold ticks run too.
#include "BuiltInActions.h"
#include "FuzzSupport.h"
#include "host/VexConnectionManager.h"
#include "plugin/KeyloomPlugin.h"
#include "support/ManualScheduler.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareForThePlugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ManualScheduler clock;
    {
        KeyloomPlugin plugin(clock);
        addBuiltInActions(plugin);
        VexConnectionManager::Create(1, "PLUGIN-UUID", "registerPlugin", "{}", &plugin)
            ->SetFrameSink([](const std::string&) {});
        DiscordManager::Install(new OfflineDiscordManager(&plugin, true));
        for (const auto frame : frames(data, size)) {
            VexConnectionManager::instance()->DispatchMessage(std::string(frame));
            clock.advance(std::chrono::milliseconds(250));
        }
        clock.advance(std::chrono::seconds(2));
    }
    // The plug-in goes first: a picture thread's late callback then finds it gone and touches
    // neither manager, which are replaced only now.
    DiscordManager::Install(nullptr);
    VexConnectionManager::Create(1, "PLUGIN-UUID", "registerPlugin", "{}", nullptr)
        ->SetFrameSink([](const std::string&) {});
    return 0;
}
