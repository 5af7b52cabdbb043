// The table of built-in actions against the manifest the host reads: every action the plug-in offers
// is one the host can list, and every action the host lists is one the plug-in creates.
#include "BuiltInActions.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>

namespace {

std::set<std::string> manifestActions() {
    std::ifstream in(testPaths::source("/plugin/manifest.json"));
    const nlohmann::json manifest = nlohmann::json::parse(in, nullptr, false);
    std::set<std::string> out;
    if (!manifest.is_object() || !manifest.contains("Actions")) return out;
    for (const auto& action : manifest["Actions"]) out.insert(action.value("UUID", ""));
    return out;
}

} // namespace

TEST(BuiltInActions, AgreeWithTheManifest) {
    const std::set<std::string> listed = manifestActions();
    ASSERT_EQ(listed.size(), 15u);
    std::set<std::string> offered;
    for (const BuiltInAction& row : builtInActions()) {
        EXPECT_TRUE(offered.insert(row.uuid).second) << row.uuid << " is in the table twice";
        EXPECT_TRUE(listed.count(row.uuid)) << row.uuid << " is offered but the manifest does not list it";
    }
    for (const std::string& uuid : listed)
        EXPECT_TRUE(offered.count(uuid)) << uuid << " is in the manifest but the plug-in does not offer it";
}
