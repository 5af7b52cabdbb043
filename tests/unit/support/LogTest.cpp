/*
 * Checks the exact text a Log passes to its sink and which sink receives it: a registered
 * function, standard output by default, an empty function, or none after discard.
 */
#include "support/Log.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

TEST(Log, FormatsOneLinePerCall) {
    Log log;
    std::vector<std::string> lines;
    log.registerLoggingFunction([&](std::string line) { lines.push_back(std::move(line)); });
    log.log(Log::Info, "connected");
    log.log(Log::Debug, "");
    log.log(Log::Warn, "w");
    log.log(Log::Error, "e");
    // A level outside the named ones has an empty name, so two spaces stay between the colon and
    // the dash.
    log.log(static_cast<Log::Level>(7), "odd");
    const std::vector<std::string> expected = {"Discord: Info - connected\n", "Discord: Debug - \n",
                                               "Discord: Warn - w\n", "Discord: Error - e\n", "Discord:  - odd\n"};
    EXPECT_EQ(lines, expected);
}

TEST(Log, DefaultSinkWritesToStandardOutput) {
    // Capturing has to begin before the call, or the line would go to the real output.
    testing::internal::CaptureStdout();
    Log().log(Log::Info, "hello");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Discord: Info - hello\n");
}

TEST(Log, AnEmptiedSinkRaisesBadFunctionCall) {
    Log log;
    // Passing nullptr stores an empty function, which throws when called; discard, in contrast,
    // drops lines quietly.
    log.registerLoggingFunction(nullptr);
    EXPECT_THROW(log.log(Log::Info, "x"), std::bad_function_call);
}

TEST(Log, ADiscardedLogFormatsNothingUntilASinkIsRegistered) {
    Log log;
    std::vector<std::string> lines;
    log.registerLoggingFunction([&](std::string line) { lines.push_back(std::move(line)); });
    EXPECT_TRUE(log.enabled());
    log.discard();
    EXPECT_FALSE(log.enabled());
    log.log(Log::Error, "dropped");
    EXPECT_TRUE(lines.empty());
    // Registering again switches the log back on, and the line dropped before is not replayed.
    log.registerLoggingFunction([&](std::string line) { lines.push_back(std::move(line)); });
    EXPECT_TRUE(log.enabled());
    log.log(Log::Info, "kept");
    EXPECT_EQ(lines, std::vector<std::string>{"Discord: Info - kept\n"});
}
