#pragma once

#include <string>
#include <vector>

// Whether some Discord desktop client runs; the answer is at most one second old.
bool discordRunning();

// Drops the cached answer: the next call to discordRunning() looks at the process table again.
// For code that starts or stops a client itself and must not see the answer from before.
void forgetDiscordRunning();

namespace ProcessInformation {
// Number of running applications whose identifier equals one of the given ones, summed over the
// list. The identifiers are the bundle identifiers of the Discord release channels.
int count(const std::vector<std::string>& bundleIdentifiers);
} // namespace ProcessInformation

// Starts Discord, or brings the running client to the front. Never fails the caller.
void RaiseDiscordWindow();
