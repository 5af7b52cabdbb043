#include "auth/CredentialMask.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

TEST(CredentialMask, HidesCredentialValuesOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {R"({"args":{"access_token":"tok.A1"},"cmd":"AUTHENTICATE","nonce":"3"})",
         R"({"args":{"access_token":"***"},"cmd":"AUTHENTICATE","nonce":"3"})"},
        {R"({"access_token": "a", "refresh_token" : "r\"q", "expires_in":604800})",
         R"({"access_token": "***", "refresh_token" : "***", "expires_in":604800})"},
        // An authorisation code is hidden; an error's numeric code is not.
        {R"({"cmd":"AUTHORIZE","data":{"code":"c0de"},"evt":null})", R"({"cmd":"AUTHORIZE","data":{"code":"***"},"evt":null})"},
        {R"({"data":{"code":4009,"message":"Invalid access token: tok.B2"},"evt":"ERROR"})",
         R"({"data":{"code":4009,"message":"Invalid access token: ***"},"evt":"ERROR"})"},
        {"Invalid access token: tok.C3", "Invalid access token: ***"},
        {R"({"client_secret":"s3"})", R"({"client_secret":"***"})"},
        // Text that is no JSON at all is masked as well.
        {R"({"access_token":"unterminated)", R"({"access_token":"***)"},
        {R"({"user":{"id":"42","username":"alice"}})", R"({"user":{"id":"42","username":"alice"}})"},
        {"", ""},
        // Member names are matched whole; a credential's name as a value hides nothing.
        {R"({"codes":"a","xcode":"b","type":"code","code":"c"})", R"({"codes":"a","xcode":"b","type":"code","code":"***"})"},
        {R"([{"code":"a"},{"code" : "b\"c"},{"code":""},"code","code":"d"])",
         R"([{"code":"***"},{"code" : "***"},{"code":"***"},"code","code":"***"])"},
        {R"({"refresh_token":"r","message":"Invalid access token: t\"q","access_token":"a"})",
         R"({"refresh_token":"***","message":"Invalid access token: ***\"q","access_token":"***"})"},
        {"Invalid access token: x\nInvalid access token: y\nend", "Invalid access token: ***\nInvalid access token: ***\nend"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CredentialMask::apply(c.in), c.out);
    }
}

// A frame of 2 MiB with a "code" member every 18 bytes: every one of them is hidden, and the text
// between them is kept as it was.
TEST(CredentialMask, RegressionFrameWithManyCodes) {
    std::ifstream in(testPaths::source("/fuzz/regressions/credential_mask/many_codes.json"), std::ios::binary);
    const std::string frame{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(frame.size(), 2000000u);
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    };
    const std::size_t members = count(frame, R"({"code":"abcdef"})");
    ASSERT_GT(members, 100000u);
    const std::string masked = CredentialMask::apply(frame);
    EXPECT_EQ(count(masked, R"({"code":"***"})"), members);
    EXPECT_EQ(masked.find("abcdef"), std::string::npos);
    EXPECT_EQ(masked.size(), frame.size() - members * 3);
}

} // namespace
