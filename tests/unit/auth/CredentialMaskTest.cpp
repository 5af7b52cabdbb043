#include "auth/CredentialMask.h"

#include <gtest/gtest.h>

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CredentialMask::apply(c.in), c.out);
    }
}

} // namespace
