/*
 * Checks how paths are joined and how the folder whose extension is exactly .keyloomPlugin is
 * found above a given path. The first two tests call VexUtilities on plain strings, with example
 * paths that need not exist. The last one runs a copied probe program as a child process and reads
 * the folder it prints, so the search starts from a real executable.
 */
#include "host/VexUtilities.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

// Exactly one slash ends up between two non-empty parts, whichever side brings it. An empty base
// adds none, so "en.json" stays relative and "/en.json" keeps its own slash.
TEST(VexUtilities, AddPathComponent) {
    const struct {
        const char* base;
        const char* component;
        const char* joined;
    } cases[] = {
        {"", "en.json", "en.json"},
        {"", "/en.json", "/en.json"},
        {"/a/b", "en.json", "/a/b/en.json"},
        {"/a/b/", "en.json", "/a/b/en.json"},
        {"/a/b", "/en.json", "/a/b/en.json"},
        {"/a/b/", "/en.json", "/a/b/en.json"},
        {"/", "x", "/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.component);
        EXPECT_EQ(VexUtilities::AddPathComponent(c.base, c.component), c.joined);
    }
}

TEST(VexUtilities, FindPluginFolderWalksUpToTheNearest) {
    const struct {
        const char* start;
        const char* found;
    } cases[] = {
        {"/opt/p/com.x.keyloomPlugin", "/opt/p/com.x.keyloomPlugin"},
        {"/opt/p/com.x.keyloomPlugin/bin/linux", "/opt/p/com.x.keyloomPlugin"},
        {"/opt/p/com.x.keyloomPlugin/bin/", "/opt/p/com.x.keyloomPlugin"},
        {"/a.keyloomPlugin/b.keyloomPlugin/c", "/a.keyloomPlugin/b.keyloomPlugin"},
        {"/opt/p/com.x.KeyloomPlugin/bin", ""},  // the extension is case-sensitive
        {"/opt/p/keyloomPlugin/bin", ""},        // a name without an extension
        {"/opt/p/x.keyloomPluginX/bin", ""},
        {"/opt/x.keyloomPlugin/../bin", ""},     // ".." ends the walk
        {"/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(VexUtilities::FindPluginFolder(c.start), c.found);
    }
}

// The search from the running executable, with a probe program copied into a folder tree.
TEST(VexUtilities, GetPluginPathFromTheRunningExecutable) {
    TemporaryDirectory temp;
    const fs::path plugin = fs::path(temp.path()) / "com.test.keyloomPlugin";
    const fs::path deep = plugin / "bin" / "x86";
    const fs::path outside = fs::path(temp.path()) / "elsewhere";
    fs::create_directories(deep);
    fs::create_directories(outside);
    fs::copy_file(KEYLOOM_PATH_PROBE, deep / "probe");
    fs::copy_file(KEYLOOM_PATH_PROBE, outside / "probe");

    // The child starts in "/", so the folder it prints can only come from where the executable
    // lies, two levels below the plug-in folder.
    ChildProcess inside({(deep / "probe").string(), {}, "/", {}, {}});
    ASSERT_EQ(inside.waitForExit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(inside.standardOutput(), plugin.string() + "\n");

    // Here the working directory is the plug-in folder itself, yet the expected output is an empty
    // path.
    ChildProcess none({(outside / "probe").string(), {}, plugin.string(), {}, {}});
    ASSERT_EQ(none.waitForExit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(none.standardOutput(), "\n") << "the working directory plays no part";
}
