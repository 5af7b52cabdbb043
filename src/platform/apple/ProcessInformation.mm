// Process detection and the Discord launcher on macOS, through AppKit.
#include "support/DiscordProcess.h"

#import <AppKit/AppKit.h>

int ProcessInformation::count(const std::vector<std::string>& bundleIdentifiers) {
    int total = 0;
    @autoreleasepool {
        for (const auto& identifier : bundleIdentifiers) {
            NSString* bundleId = [NSString stringWithUTF8String:identifier.c_str()];
            NSArray* running = [NSRunningApplication runningApplicationsWithBundleIdentifier:bundleId];
            total += static_cast<int>([running count]);
        }
    }
    return total;
}

void RaiseDiscordWindow() {
    @autoreleasepool {
        [[NSWorkspace sharedWorkspace] launchApplication:@"Discord.app"];
    }
}
