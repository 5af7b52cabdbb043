// What the simulator reads and writes on disk: the files it serves to the browser, and its state
// folder.
#include "ChildProcess.h"
#include "HostServer.h"
#include "StateFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Keeps the nine permission bits and drops the file type. The struct starts zeroed, so a path that
// cannot be examined gives 0, which matches neither 0700 nor 0600.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

} // namespace

// resolve returns the real path of the file to serve, or an empty string for a refusal. It decodes
// percent escapes and follows links before deciding, so what counts is where a request ends up.
TEST(HostServer, ServesFilesOfTheFolderAndNothingOutsideIt) {
    TemporaryDirectory place;
    const std::string root = place.path() + "/plugin";
    fs::create_directories(root + "/images/sub");
    std::ofstream(root + "/manifest.json") << "{}";
    std::ofstream(root + "/images/a b.svg") << "<svg/>";
    std::ofstream(root + "/.secret") << "x";
    std::ofstream(place.path() + "/outside.txt") << "x";
    fs::create_symlink(place.path() + "/outside.txt", root + "/images/link.txt");
    fs::create_symlink(root + "/manifest.json", root + "/images/inside.json");
    // The expected paths are built from the canonical root because resolve answers with links
    // resolved, and the temporary directory may itself be reached through one.
    const std::string real = fs::canonical(root).string();

    // outside.txt does exist beside the root, so its rows are refused for their place and not
    // because a file is missing. "images/%2e%2e/%2e%2e/outside.txt" decodes to
    // "images/../../outside.txt", one level above the root. "%00" decodes to a zero byte, and
    // "%zz" is no valid escape.
    const std::pair<const char*, std::string> cases[] = {
        {"manifest.json", real + "/manifest.json"},
        {"images/a%20b.svg", real + "/images/a b.svg"},
        {"images/inside.json", real + "/manifest.json"},  // a link that stays inside
        {"images/link.txt", ""},                           // a link that leads out
        {"../outside.txt", ""},
        {"images/%2e%2e/%2e%2e/outside.txt", ""},
        {"images/..%2f..%2foutside.txt", ""},
        {"%2fetc%2fpasswd", ""},
        {".secret", ""},
        {"images/sub", ""},  // a folder is not a file
        {"images/missing.svg", ""},
        {"manifest.json%00.png", ""},
        {"manifest%zz", ""},
        {"", ""},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(HostServer::resolve(root, url), expected) << url;
    // Without a root folder nothing is served, not even a plain name.
    EXPECT_EQ(HostServer::resolve("", "manifest.json"), "");
    EXPECT_EQ(HostServer::contentType("x/page.html"), "text/html; charset=utf-8");
    EXPECT_EQ(HostServer::contentType("x/face.svg"), "image/svg+xml");
    EXPECT_EQ(HostServer::contentType("x/blob"), "application/octet-stream");
}

TEST(StateFolder, KeepsTheFolderAndItsFilesToTheUserAlone) {
    TemporaryDirectory place;
    const std::string dir = place.path() + "/state";
    fs::create_directories(dir);
    // The modes are set by chmod because those given at creation depend on the umask. Both start
    // wider than what is expected later, so the narrowing is visible.
    chmod(dir.c_str(), 0755);
    std::ofstream(dir + "/global-settings.json") << "{}";
    chmod((dir + "/global-settings.json").c_str(), 0644);

    // The constructor narrows a folder that already exists, so it has to come after the chmod
    // above.
    StateFolder state(dir);
    EXPECT_EQ(modeOf(dir), 0700u);
    // An empty string means success. The file was 0644 before and is 0600 after being written.
    ASSERT_EQ(state.write("global-settings.json", {{"tokens", {"refresh-1"}}}), "");
    EXPECT_EQ(modeOf(dir + "/global-settings.json"), 0600u);
    EXPECT_EQ(state.read("global-settings.json"), json({{"tokens", {"refresh-1"}}}));
    EXPECT_FALSE(fs::exists(dir + "/global-settings.json.new"));

    std::ofstream(dir + "/broken.json") << "{not json";
    // Unreadable JSON and a missing file both read as null, without an exception, so a caller
    // cannot tell them apart by the value.
    EXPECT_TRUE(state.read("broken.json").is_null());
    EXPECT_TRUE(state.read("missing.json").is_null());
    // A folder that cannot be made is refused at once, not at the first save.
    EXPECT_THROW(StateFolder(dir + "/global-settings.json/below"), std::runtime_error);
}
