#include "auth/OAuth.h"

#include "auth/CredentialMask.h"
#include "auth/Http.h"
#include "auth/Secrets.h"
#include "support/Configuration.h"
#include "support/Log.h"

#include <nlohmann/json.hpp>

#include <ctime>

using json = nlohmann::json;

namespace {

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string tokenUrl() { return Configuration::discordApiBase() + "/oauth2/token"; }

OAuth::AuthData requestToken(const std::vector<std::pair<std::string, std::string>>& grant) {
    auto fields = grant;
    fields.emplace_back("client_id", Secrets::discordClientID());
    fields.emplace_back("client_secret", Secrets::discordClientSecret());
    const std::string response = Http::post(tokenUrl(), Http::formEncode(fields));
    if (Logger.enabled()) Logger.log(Log::Info, CredentialMask::apply(response));
    return OAuth::parseAuthData(response);
}

} // namespace

bool OAuth::AuthData::expired() const { return expired(nowSeconds()); }

OAuth::AuthData OAuth::authenticate(const std::string& code) {
    Logger.log(Log::Info, "Request OAuth token");
    return requestToken({{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", kRedirectUri}});
}

OAuth::AuthData OAuth::refresh(const std::string& refreshToken) {
    Logger.log(Log::Info, "Refresh OAuth token");
    return requestToken({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
}

OAuth::AuthData OAuth::parseAuthData(const std::string& responseBody) {
    return parseAuthData(responseBody, nowSeconds());
}

OAuth::AuthData OAuth::parseAuthData(const std::string& responseBody, std::int64_t now) {
    const json body = json::parse(responseBody, nullptr, false);
    const bool complete = body.is_object() && body.contains("access_token") && body["access_token"].is_string() &&
                          body.contains("refresh_token") && body["refresh_token"].is_string() &&
                          body.contains("expires_in") && body["expires_in"].is_number_integer();
    if (!complete) {
        Logger.log(Log::Error, "Parsing token from http response failed");
        return {};
    }
    AuthData data;
    data.accessToken = body["access_token"].get<std::string>();
    data.refreshToken = body["refresh_token"].get<std::string>();
    data.expiresAt = body["expires_in"].get<std::int64_t>() + now;
    return data;
}

std::pair<std::string, std::string> OAuth::me(const std::string& accessToken) {
    Logger.log(Log::Info, "Get user data for token");
    const std::string response = Http::get(Configuration::discordApiBase() + "/oauth2/@me", accessToken);
    if (Logger.enabled()) Logger.log(Log::Info, CredentialMask::apply(response));
    const json body = json::parse(response, nullptr, false);
    const json* user = body.is_object() && body.contains("user") && body["user"].is_object() ? &body["user"] : nullptr;
    if (!user || !user->contains("id") || !(*user)["id"].is_string() || !user->contains("username") ||
        !(*user)["username"].is_string()) {
        Logger.log(Log::Error, "Parsing user data from http response failed");
        return {};
    }
    return {(*user)["id"].get<std::string>(), (*user)["username"].get<std::string>()};
}
