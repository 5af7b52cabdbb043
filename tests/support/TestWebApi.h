#pragma once

#include "FakeOAuth.h"
#include "FakeWebApi.h"

#include <cstdlib>
#include <string>
#include <vector>

// One fake web API for the whole test program: the plug-in reads the web API's address and the
// application's credentials once, at first use. Each test puts a fresh FakeOAuth on it.
inline FakeWebApi& testWebApi() {
    static FakeWebApi web;
    static const bool configured = [] {
        const FakeOAuth::Options defaults;
        setenv("KEYLOOM_DISCORD_API_BASE", web.apiBase().c_str(), 1);
        setenv("KEYLOOM_DISCORD_CDN_BASE", web.cdnBase().c_str(), 1);
        setenv("KEYLOOM_DISCORD_CLIENT_ID", defaults.clientId.c_str(), 1);
        setenv("KEYLOOM_DISCORD_CLIENT_SECRET", defaults.clientSecret.c_str(), 1);
        return true;
    }();
    (void)configured;
    return web;
}

// Every credential the fake handed out or was asked with, plus the client secret.
inline std::vector<std::string> credentialsOf(const FakeOAuth& oauth) {
    const auto issued = oauth.issued();
    std::vector<std::string> all = issued.codes;
    all.insert(all.end(), issued.accessTokens.begin(), issued.accessTokens.end());
    all.insert(all.end(), issued.refreshTokens.begin(), issued.refreshTokens.end());
    all.push_back(oauth.options().clientSecret);
    return all;
}
