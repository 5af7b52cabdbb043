/*
 * Tests the plug-in's HTTP helper against a local fake web server: returned bodies, the headers
 * sent, the encoding of POST bodies, an unreachable host and the size limit. Each test sets up
 * routes on the fake, calls the helper and checks both its return value and the lines logged,
 * because failures show up as an empty string plus one log line and not as an exception. The
 * logger is shared by the whole process, so the fixture redirects it for each test and puts it
 * back afterwards.
 */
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
        // The function captures this, so TearDown has to replace it before the fixture and its
        // vector are destroyed.
        Logger.registerLoggingFunction([this](std::string line) { logged.push_back(std::move(line)); });
    }
    void TearDown() override { Logger.registerLoggingFunction(&Log::defaultLogFunction); }
    FakeWebApi web;
    std::vector<std::string> logged;
};

// An error status is not a failure for the helper: a 403 hands back its JSON body like a 200 does,
// and nothing is logged.
TEST_F(HttpTest, GetReturnsTheBodyWhateverTheStatus) {
    web.serve("/api/ok", {200, R"({"a":1})", "application/json"});
    web.serve("/api/forbidden", {403, R"({"message":"Missing Access","code":50001})", "application/json"});
    // apiBase() already ends in /api, so adding /ok reaches the route served as /api/ok.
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
    // A header that was not sent reads as an empty string, so an empty token must lead to no
    // Authorization header with content.
    EXPECT_EQ(requests[0].header("authorization"), "");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer tok123");
    EXPECT_EQ(requests[1].header("user-agent"), "Keyloom Discord Plugin");
}

TEST_F(HttpTest, PostsFormAndJsonBodies) {
    // Sends the request's content type and body back in one string, so a single comparison checks
    // both.
    web.route("POST", "/api/echo", [](const FakeWebApi::Request& r) {
        return FakeWebApi::Response{200, r.header("content-type") + "|" + r.body, "text/plain"};
    });
    // The argument's type picks the encoding: a std::string goes out as a form, a json value as
    // JSON.
    EXPECT_EQ(Http::post(web.apiBase() + "/echo", std::string("a=1&b=2")),
              "application/x-www-form-urlencoded|a=1&b=2");
    EXPECT_EQ(Http::post(web.apiBase() + "/echo", json{{"k", "v"}}), R"(application/json|{"k":"v"})");
}

TEST_F(HttpTest, UnreachableHostLogsOnceAndReturnsEmpty) {
    int port = 0;
    {
        // The inner scope ends the server's life before the request, leaving a port number on
        // which this fake no longer listens.
        FakeWebApi gone;
        port = gone.port();
    }
    EXPECT_EQ(Http::get("http://127.0.0.1:" + std::to_string(port) + "/x", ""), "");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "Discord: Error - Sending http request failed.\n");
}

// A body past the call's limit is dropped, whether the server declares its length or streams it; a
// body of exactly the limit is whole.
TEST_F(HttpTest, BodiesPastTheLimitAreDropped) {
    // 64 KiB is 65536 bytes, the figure the log line below has to show.
    const std::size_t limit = 64 * 1024;
    const struct {
        const char* name;
        std::size_t size;
        bool chunked;
        bool kept;
    } cases[] = {
        {"declared, at the limit", limit, false, true},
        {"declared, one byte over", limit + 1, false, false},
        {"streamed, at the limit", limit, true, true},
        {"streamed, one byte over", limit + 1, true, false},
        {"streamed, far over", 64 * limit, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the line logged by an earlier case would count against the next one.
        logged.clear();
        FakeWebApi::Response response{200, std::string(c.size, 'x'), "application/octet-stream"};
        // A chunked response declares no length, so the limit can only be noticed while the body
        // is arriving.
        response.chunked = c.chunked;
        web.serve("/api/big", response);
        const std::string body = Http::get(web.apiBase() + "/big", "", limit);
        if (c.kept) {
            EXPECT_EQ(body.size(), c.size);
            EXPECT_TRUE(logged.empty());
        } else {
            // A body over the limit is dropped whole, not cut: 65537 bytes give an empty string,
            // not the first 65536.
            EXPECT_EQ(body, "");
            EXPECT_EQ(logged, std::vector<std::string>{"Discord: Error - Http response larger than 65536 bytes dropped.\n"});
        }
    }
    // Every request has a limit: 1 MiB unless the caller says otherwise, for POSTs as well.
    logged.clear();
    FakeWebApi::Response huge{200, std::string(Http::kMaxBodyBytes + 1, 'x'), "application/json"};
    huge.chunked = true;
    web.serve("/api/huge", huge);
    // The POST route is set up separately from the served page, so that both overloads of post get
    // the same oversized answer.
    web.route("POST", "/api/huge", [huge](const FakeWebApi::Request&) { return huge; });
    EXPECT_EQ(Http::get(web.apiBase() + "/huge", ""), "");
    EXPECT_EQ(Http::post(web.apiBase() + "/huge", std::string("a=1")), "");
    EXPECT_EQ(Http::post(web.apiBase() + "/huge", json{{"a", 1}}), "");
    // One line for each of the three requests, so none is dropped silently or reported twice.
    EXPECT_EQ(logged.size(), 3u);
}

} // namespace
