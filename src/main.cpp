#include "BuiltInActions.h"
#include "auth/AuthManager.h"
#include "discord/DiscordManager.h"
#include "host/CommandLine.h"
#include "host/VexConnectionManager.h"
#include "host/VexLocalizer.h"
#include "images/ImageAssets.h"
#include "platform/Allocator.h"
#include "plugin/KeyloomPlugin.h"
#include "support/Log.h"
#include "support/Timer.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    Platform::keepHeapSmall();
    const auto options = CommandLine::Parse(argc, argv);
    if (!options) return 1;
    const std::string language = CommandLine::LanguageFromInfo(options->info);

    Timer::Execute();
    Images::loadImages();
    VexLocalizer::Initialize(language);

    auto plugin = std::make_unique<KeyloomPlugin>();
    addBuiltInActions(*plugin);
    VexConnectionManager::Create(options->port, options->pluginUUID, options->registerEvent, options->info,
                                 plugin.get());
    DiscordManager::Create(plugin.get());
    AuthManager::instance()->setStoreCallback(
        [p = plugin.get()](std::vector<std::string> tokens) { p->StoreTokens(tokens); });

    // Diagnostics are discarded unless KEYLOOM_LOG_DIAGNOSTICS asks for them on standard output
    // (tests and the simulator read them there).
    const char* diagnostics = std::getenv("KEYLOOM_LOG_DIAGNOSTICS");
    if (!(diagnostics && *diagnostics && std::string(diagnostics) != "0"))
        Logger.discard();
    LoggerPublic.registerLoggingFunction([](std::string line) {
        try {
            VexConnectionManager::instance()->LogMessage(line);
        } catch (...) {
            // A line that cannot be serialised (not UTF-8) is not worth failing the caller for.
        }
    });

    VexConnectionManager::instance()->Run();

    // Requests still in flight (the worker inside a slow token refresh, a server icon or widget on
    // the web request thread) are not waited for: nothing they could still learn can be stored now
    // that the host is gone. The process ends at once, destroying nothing those threads may return
    // into (the plug-in object, the token store, the tables of static storage).
    DiscordManager::instance()->stopForExit();
    std::fflush(nullptr);
    std::_Exit(0);
}
