#pragma once

#include "discord/DiscordManager.h"

#include <nlohmann/json.hpp>

#include <string>

// One key or dial on the host. The plug-in object calls every virtual operation under its action
// lock, so an action needs no lock of its own for them.
class VexAction {
public:
    VexAction(const std::string& action, const std::string& context, const nlohmann::json& settings);
    virtual ~VexAction() = default;
    VexAction(const VexAction&) = delete;
    VexAction& operator=(const VexAction&) = delete;

    virtual void setSettings(const nlohmann::json& settings);
    virtual void onKeyDown(const nlohmann::json& payload);
    virtual void onKeyUp(const nlohmann::json& payload);
    // ticks counts 200 ms periods since key-down.
    virtual void onKeyHeld(const nlohmann::json& payload, unsigned int ticks);
    virtual void onKeyLongPress(const nlohmann::json& payload);
    // The key is taken away while a finger is on it (a page switch): no key-up will come. A key
    // that acts while held ends what its key-down started; other keys do nothing.
    virtual void letGo() {}
    virtual void onTouchTap(const nlohmann::json& payload);
    virtual void onDialUp(const nlohmann::json& payload);
    virtual void onDialDown(const nlohmann::json& payload);
    virtual void onDialRotate(const nlohmann::json& payload);
    virtual void onTitleParameters(const nlohmann::json& payload);
    virtual void updateState(DiscordManager::UpdateType type);
    virtual void updatePI(DiscordManager::UpdateType type);
    virtual void updateTitle(DiscordManager::UpdateType type);
    virtual void updateIcon(DiscordManager::UpdateType type);
    // Performs the action's command; true when it was issued.
    virtual bool request(const nlohmann::json& payload) = 0;

    void showOk();
    void showAlert();
    void setState(bool state);
    // To the property inspector; on other than a Stable client the payload carries "_clientType".
    void setPI(const nlohmann::json& payload);
    // Swallows a title that cannot be sent (for example one that is not valid UTF-8).
    void setTitle(const std::string& title, int target = 0);
    void setIcon(const std::string& image, int target = 0, int state = 0);
    void setFeedback(const nlohmann::json& payload);
    void setFeedbackLayout(const std::string& layout);

    // Runs the four update steps for a settled update (Major), or for any update once the
    // action asked for minor updates; a key whose face follows every pass redraws it on the others.
    void update(DiscordManager::UpdateType type);
    // Asks for the intermediate updates of a debounce burst until the next settled one.
    void getMinorUpdates();
    // A key whose face is only a state read from Discord's voice settings takes every pass of a
    // burst: its update steps look only at the flags of their own state, so a pass costs nothing
    // when that state did not change, and a change shows within one pass instead of waiting for
    // a burst that other keys' activity keeps going.
    virtual bool followsEveryPass() const { return false; }
    // A key whose face shows what changes within a burst (a member's speaking ring, a server's
    // counts) redraws its face on every pass, so that a change shows within one pass; its face
    // cache makes a pass that changes nothing it shows draw and send nothing. Only the face
    // follows: its property inspector hears the settled pass, as before.
    virtual bool faceFollowsEveryPass() const { return false; }
    // No Discord client runs: blank key, disabled property inspector.
    void disable();
    // Discord runs but access has not been granted.
    void unauthorize();
    // The outcome of an asynchronous command: ok mark or alert.
    void validate(bool ok);
    // The host may have changed the key on its own (a press flips a two-state key, the user edits
    // its title): the next state, feedback and disable() are sent whole again.
    void forgetShownFace();

    const std::string& getAction() const { return action; }
    const std::string& getContext() const { return context; }
    const nlohmann::json& getSettings() const { return settings; }

protected:
    // Texts of the user's language file: a key of its "Localization" object (the key itself when
    // absent), or any text of the file by JSON pointer (`fallback` when absent).
    static std::string localized(const std::string& key);
    static std::string localizedAt(const std::string& path, const std::string& fallback);

    std::string action;
    std::string context;
    nlohmann::json settings;
    bool minorUpdates = false;
    // Key of the last face sent; equal keys skip drawing and sending.
    std::string lastIconHash;

private:
    // The key shows the disabled face and nothing was sent to it since: disabling it again (each
    // round of a connection that keeps failing) tells only the property inspector.
    bool showsDisabled = false;
    // What the key was last told, so that an update pass telling it the same again sends nothing:
    // the state (-1 when unknown) and the dial's feedback (null when unknown). What an event
    // handler or disable() sends always goes out. The host changes a state on its own when the
    // key is pressed, so every key, dial and touch event forgets them.
    int shownState = -1;
    nlohmann::json shownFeedback;
    bool updating = false;
};
