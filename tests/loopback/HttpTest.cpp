#include "auth/Http.h"

#include "FakeWebApi.h"
#include "support/Log.h"

#include <gtest/gtest.h>

#include <vector>

using json = nlohmann::json;

namespace {

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger.registerLoggingFunction([this](std::string line) { logged.push_back(std::move(line)); });
    }
    void TearDown() override { Logger.registerLoggingFunction(&Log::defaultLogFunction); }
    FakeWebApi web;
    std::vector<std::string> logged;
};

TEST_F(HttpTest, GetReturnsTheBodyWhateverTheStatus) {
    web.serve("/api/ok", {200, R"({"a":1})", "application/json"});
    web.serve("/api/forbidden", {403, R"({"message":"Missing Access","code":50001})", "application/json"});
    EXPECT_EQ(Http::get(web.apiBase() + "/ok", ""), R"({"a":1})");
    EXPECT_EQ(Http::get(web.apiBase() + "/forbidden", ""), R"({"message":"Missing Access","code":50001})");
    EXPECT_TRUE(logged.empty());
}

TEST_F(HttpTest, BearerTokenOnlyWhenGiven) {
    web.serve("/api/users/@me", {200, "{}", "application/json"});
    Http::get(web.apiBase() + "/users/@me", "");
    Http::get(web.apiBase() + "/users/@me", "tok123");
    const auto requests = web.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("authorization"), "");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer tok123");
    EXPECT_EQ(requests[1].header("user-agent"), "Keyloom Discord Plugin");
}

TEST_F(HttpTest, PostsFormAndJsonBodies) {
    web.route("POST", "/api/echo", [](const FakeWebApi::Request& r) {
        return FakeWebApi::Response{200, r.header("content-type") + "|" + r.body, "text/plain"};
    });
    EXPECT_EQ(Http::post(web.apiBase() + "/echo", std::string("a=1&b=2")),
              "application/x-www-form-urlencoded|a=1&b=2");
    EXPECT_EQ(Http::post(web.apiBase() + "/echo", json{{"k", "v"}}), R"(application/json|{"k":"v"})");
}

TEST_F(HttpTest, UnreachableHostLogsOnceAndReturnsEmpty) {
    int port = 0;
    {
        FakeWebApi gone;
        port = gone.port();
    }
    EXPECT_EQ(Http::get("http://127.0.0.1:" + std::to_string(port) + "/x", ""), "");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "Discord: Error - Sending http request failed.\n");
}

} // namespace
