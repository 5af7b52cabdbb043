#include "discord/DiscordManager.h"

#include "plugin/KeyloomPlugin.h"
#include "rpc/Communication.h"

namespace {
// Never destroyed at exit: other threads may still reach the manager while the process ends.
DiscordManager* sInstance = nullptr;
} // namespace

DiscordManager::DiscordManager(KeyloomPlugin* owner) : plugin(owner), rpc(std::make_unique<Communication>()) {
    // The worker's own connection events; the handlers stay registered for the life of the process.
    rpc->registerEventHandler(RPC::AUTHENTICATED, [this](const nlohmann::json&) { updateHandler(Authenticated); });
    rpc->registerEventHandler(RPC::DISCONNECTED, [this](const nlohmann::json&) { disableHandler(); });
    rpc->registerEventHandler(RPC::UNAUTHORIZED, [this](const nlohmann::json&) { unauthorizeHandler(); });
}

DiscordManager::~DiscordManager() { rpc->stop(); }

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

void DiscordManager::start() { rpc->start(); }
void DiscordManager::stop() { rpc->stop(); }
void DiscordManager::ensureAccessGranted() { rpc->requestAccess(); }
bool DiscordManager::isAccessGranted() const { return rpc->isAccessGranted(); }
bool DiscordManager::isOperational() const { return rpc->isOperational(); }
ClientType DiscordManager::getClientType() const { return rpc->getClientType(); }

void DiscordManager::updateHandler(UpdateType flags) { plugin->UpdateActions(flags); }
void DiscordManager::disableHandler() { plugin->DisableActions(); }
void DiscordManager::unauthorizeHandler() { plugin->UnauthorizeActions(); }
void DiscordManager::validateHandler(const std::string& context, bool ok) { plugin->ValidateAction(context, ok); }
