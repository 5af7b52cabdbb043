/*
 * Implements the common part of a key or dial: event handlers that do nothing by default, senders
 * that pass state, title, image and feedback to the host, and the update pass that calls the
 * overridable steps. The senders remember the state and feedback last sent; while update() runs, a
 * repeat of either is dropped, and outside it both go out even when unchanged. disable() and
 * forgetShownFace() adjust the same memory. Nothing is locked here, so callers must serialise
 * their calls.
 */
#include "plugin/VexAction.h"

#include "host/VexConnectionManager.h"
#include "host/VexLocalizer.h"

using json = nlohmann::json;

namespace {
VexConnectionManager& host() { return *VexConnectionManager::instance(); }
} // namespace

VexAction::VexAction(const std::string& actionId, const std::string& actionContext, const json& actionSettings)
    : action(actionId), context(actionContext), settings(actionSettings) {}

void VexAction::setSettings(const json& newSettings) { settings = newSettings; }
void VexAction::onKeyDown(const json&) {}
void VexAction::onKeyUp(const json&) {}
void VexAction::onKeyHeld(const json&, unsigned int) {}
void VexAction::onKeyLongPress(const json&) {}
void VexAction::onTouchTap(const json&) {}
void VexAction::onDialUp(const json&) {}
void VexAction::onDialDown(const json&) {}
void VexAction::onDialRotate(const json&) {}
void VexAction::onTitleParameters(const json&) {}
void VexAction::updateState(DiscordManager::UpdateType) {}
// A null payload sends just the client type, and nothing at all on a Stable client.
void VexAction::updatePI(DiscordManager::UpdateType) { setPI(nullptr); }
void VexAction::updateTitle(DiscordManager::UpdateType) {}
void VexAction::updateIcon(DiscordManager::UpdateType) {}

void VexAction::showOk() { host().ShowOKForContext(context); }
void VexAction::showAlert() { host().ShowAlertForContext(context); }
void VexAction::setState(bool state) {
    showsDisabled = false;
    const int value = state ? 1 : 0;
    if (updating && value == shownState) return;
    shownState = value;
    host().SetState(value, context);
}

void VexAction::setPI(const json& payload) {
    const DiscordManager* discord = DiscordManager::instance();
    const ClientType type = discord ? discord->getClientType() : ClientType::Unknown;
    if (type == ClientType::Stable) {
        if (!payload.is_null()) host().SendToPropertyInspector(action, context, payload);
        return;
    }
    // The payload must be null or an object: adding a key to any other JSON type throws.
    json tagged = payload.is_null() ? json::object() : payload;
    tagged["_clientType"] = type == ClientType::PTB ? "ptb" : type == ClientType::Canary ? "canary" : "unknown";
    host().SendToPropertyInspector(action, context, tagged);
}

void VexAction::setTitle(const std::string& title, int target) {
    showsDisabled = false;
    try {
        host().SetTitle(title, context, target);
    } catch (...) {
        // A title that cannot be serialised is not sent.
    }
}

void VexAction::setIcon(const std::string& image, int target, int state) {
    showsDisabled = false;
    host().SetImage(image, context, target, state);
}
void VexAction::setFeedback(const json& payload) {
    if (updating && payload == shownFeedback) return;
    shownFeedback = payload;
    host().SetFeedback(payload, context);
}
void VexAction::setFeedbackLayout(const std::string& layout) {
    // A new layout starts with its own default values: the feedback is sent whole again.
    shownFeedback = nullptr;
    host().SetFeedbackLayout(layout, context);
}

void VexAction::update(DiscordManager::UpdateType type) {
    const bool major = type & DiscordManager::Major;
    // On a pass without Major, a key for which only faceFollowsEveryPass() holds goes straight to
    // updateIcon().
    const bool everyStep = major || minorUpdates || followsEveryPass();
    if (everyStep || faceFollowsEveryPass()) {
        updating = true;
        try {
            if (everyStep) {
                updateState(type);
                updatePI(type);
                updateTitle(type);
            }
            updateIcon(type);
        } catch (...) {
            // Left set, the flag would make later event handlers lose repeated states and
            // feedback.
            updating = false;
            throw;
        }
        updating = false;
    }
    // Cleared after the steps, so a getMinorUpdates() call made within a Major pass does not
    // outlast it.
    if (major) minorUpdates = false;
}

void VexAction::getMinorUpdates() { minorUpdates = true; }

void VexAction::disable() {
    // Read first, because setState(), setTitle() and setIcon() clear the flag; for the same reason
    // it is set last.
    const bool faceShown = showsDisabled;
    if (!faceShown) setState(false);
    setPI({{"disabled", true}});
    if (!faceShown) {
        setTitle("", 0);
        setIcon("", 0, 0);
    }
    lastIconHash.clear();
    showsDisabled = true;
}

void VexAction::forgetShownFace() {
    showsDisabled = false;
    // -1 matches neither 0 nor 1, so the next state is sent even during an update.
    shownState = -1;
    shownFeedback = nullptr;
}

// Leaves state, title and icon as they are; only the property inspector is told.
void VexAction::unauthorize() { setPI({{"unauthorized", true}}); }

void VexAction::validate(bool ok) {
    if (ok)
        showOk();
    else
        showAlert();
}

std::string VexAction::localized(const std::string& key) { return VexLocalizer::GetLocalizedString(key); }

std::string VexAction::localizedAt(const std::string& path, const std::string& fallback) {
    return VexLocalizer::GetLocalizedStringFromPath(path, fallback);
}
