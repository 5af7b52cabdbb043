#include "discord/DiscordManager.h"

#include "plugin/KeyloomPlugin.h"

namespace {
// Never destroyed at exit: other threads may still reach the manager while the process ends.
DiscordManager* sInstance = nullptr;
} // namespace

DiscordManager::DiscordManager(KeyloomPlugin* owner) : plugin(owner) {}

DiscordManager* DiscordManager::Create(KeyloomPlugin* owner) {
    Install(new DiscordManager(owner));
    return sInstance;
}

DiscordManager* DiscordManager::instance() { return sInstance; }

void DiscordManager::Install(DiscordManager* manager) {
    DiscordManager* previous = sInstance;
    sInstance = manager;
    delete previous;
}

void DiscordManager::start() {}
void DiscordManager::stop() {}
void DiscordManager::ensureAccessGranted() {}
bool DiscordManager::isAccessGranted() const { return false; }
bool DiscordManager::isOperational() const { return false; }
ClientType DiscordManager::getClientType() const { return ClientType::Unknown; }

void DiscordManager::updateHandler(UpdateType flags) { plugin->UpdateActions(flags); }
void DiscordManager::disableHandler() { plugin->DisableActions(); }
void DiscordManager::unauthorizeHandler() { plugin->UnauthorizeActions(); }
void DiscordManager::validateHandler(const std::string& context, bool ok) { plugin->ValidateAction(context, ok); }
