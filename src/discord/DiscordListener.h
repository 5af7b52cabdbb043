#pragma once

#include "discord/UpdateFlags.h"
#include "support/Scheduler.h"

#include <string>

// What the Discord side tells the keys, and where its timers come from. The plug-in object
// implements it; the entry point hands it to the Discord manager. The calls come from the RPC
// worker thread, the RPC socket's thread (events handled as they arrive) and the timer thread, and
// must neither block for long nor call back into the manager's connection while holding a lock the
// worker waits for.
class DiscordListener {
public:
    virtual ~DiscordListener() = default;

    // Something changed: every action redraws what depends on these flags (debounced).
    virtual void UpdateActions(UpdateType type) = 0;
    // The connection to Discord was lost.
    virtual void DisableActions() = 0;
    // Discord waits for the user to authorise the plug-in.
    virtual void UnauthorizeActions() = 0;
    // A command made for one key failed (alert) or succeeded (ok mark).
    virtual void ValidateAction(const std::string& context, bool ok) = 0;
    // The clock and timers of the plug-in.
    virtual Scheduler& scheduler() = 0;
};
