/*
 * Finds the plug-in's own folder by walking up from the executable's directory, and offers small
 * path and sleep helpers. GetPluginPath caches the result under a mutex, so threads may call it
 * concurrently.
 */
#include "host/VexUtilities.h"

#include "platform/PluginLocation.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace {
std::mutex pathLock;
std::string pluginPath;

bool endsWithSlash(const std::string& s) { return !s.empty() && s.back() == '/'; }
bool startsWithSlash(const std::string& s) { return !s.empty() && s.front() == '/'; }
} // namespace

std::string VexUtilities::LocatePluginPath() {
    const std::string directory = Platform::executableDirectory();
    return directory.empty() ? std::string() : FindPluginFolder(directory);
}

std::string VexUtilities::GetPluginPath() {
    std::lock_guard<std::mutex> guard(pathLock);
    // An empty result is not remembered, so a failed search is repeated on the next call.
    if (pluginPath.empty()) pluginPath = LocatePluginPath();
    return pluginPath;
}

std::string VexUtilities::AddPathComponent(const std::string& base, const std::string& component) {
    if (base.empty()) return component;
    const bool baseSlash = endsWithSlash(base);
    const bool componentSlash = startsWithSlash(component);
    // Exactly one slash joins the parts: "a/" and "/b" give "a/b".
    if (baseSlash && componentSlash) return base + component.substr(1);
    if (baseSlash || componentSlash) return base + component;
    return base + "/" + component;
}

void VexUtilities::DoSleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

std::string VexUtilities::FindPluginFolder(const std::string& directory) {
    std::string dir = directory;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    while (!dir.empty() && dir != "/") {
        const auto slash = dir.rfind('/');
        const std::string last = slash == std::string::npos ? dir : dir.substr(slash + 1);
        // Cutting ".." off as text would not lead to the real parent, so the search stops.
        if (last == "..") break;
        const auto dot = last.rfind('.');
        // From "/x/a.keyloomPlugin/bin", "bin" fails and its parent matches. A bare
        // ".keyloomPlugin" has its dot at 0 and does not count.
        if (dot != std::string::npos && dot > 0 && last.compare(dot + 1, std::string::npos, "keyloomPlugin") == 0)
            return dir;
        if (slash == std::string::npos) break;
        dir = slash == 0 ? "/" : dir.substr(0, slash);
    }
    return {};
}
