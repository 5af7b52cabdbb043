#pragma once

#include <string>

// The plug-in's own folder on disk and path joining.
class VexUtilities {
public:
    // Absolute path of the nearest enclosing "*.keyloomPlugin" folder of the running executable,
    // or "" when there is none (an empty result is not cached).
    static std::string GetPluginPath();
    static std::string AddPathComponent(const std::string& base, const std::string& component);
    static void DoSleep(int milliseconds);

    // Walks up from `directory` (an absolute path) to the nearest directory whose extension is
    // exactly "keyloomPlugin"; "" when the walk reaches the root or a ".." component first.
    static std::string FindPluginFolder(const std::string& directory);

private:
    // The search starting at the running executable's directory.
    static std::string LocatePluginPath();
};
