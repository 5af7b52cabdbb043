#include "auth/OAuth.h"

#include "auth/CredentialMask.h"
#include "auth/Http.h"
#include "auth/Secrets.h"
#include "support/Configuration.h"
#include "support/JsonRead.h"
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
    const json& access = JsonRead::member(body, "access_token");
    const json& refresh = JsonRead::member(body, "refresh_token");
    const json& expiresIn = JsonRead::member(body, "expires_in");
    if (!access.is_string() || !refresh.is_string() || !expiresIn.is_number_integer()) {
        Logger.log(Log::Error, "Parsing token from http response failed");
        return {};
    }
    AuthData data;
    data.accessToken = access.get<std::string>();
    data.refreshToken = refresh.get<std::string>();
    data.expiresAt = JsonRead::integer(expiresIn) + now;
    return data;
}

std::pair<std::string, std::string> OAuth::me(const std::string& accessToken) {
    Logger.log(Log::Info, "Get user data for token");
    const std::string response = Http::get(Configuration::discordApiBase() + "/oauth2/@me", accessToken);
    if (Logger.enabled()) Logger.log(Log::Info, CredentialMask::apply(response));
    const json body = json::parse(response, nullptr, false);
    const json& user = JsonRead::member(body, "user");
    const json& id = JsonRead::member(user, "id");
    const json& username = JsonRead::member(user, "username");
    if (!id.is_string() || !username.is_string()) {
        Logger.log(Log::Error, "Parsing user data from http response failed");
        return {};
    }
    return {id.get<std::string>(), username.get<std::string>()};
}
