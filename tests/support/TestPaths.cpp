/*
 * Turns path macros set at build time into strings, each made on first call and then returned by
 * reference.
 */
#include "support/TestPaths.h"

namespace testPaths {
const std::string& sourceDir() {
    static const std::string path = KEYLOOM_SOURCE_DIR;
    return path;
}
const std::string& pluginDir() {
    static const std::string path = KEYLOOM_PLUGIN_DIR;
    return path;
}
const std::string& pluginExe() {
    static const std::string path = KEYLOOM_PLUGIN_DIR "/KeyloomDiscord";
    return path;
}
} // namespace testPaths
