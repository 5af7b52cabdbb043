/*
 * Runs the OAuth2 requests against Discord and sorts each answer into an outcome, with data only
 * on success. Both grants go through requestToken, which posts the form, has tokenOutcome judge
 * the answer and lets parseAuthData read it only when it is Ok. identify follows the same pattern
 * for the token's owner with identityOutcome. The functions that return plain data wrap these and
 * drop the outcome, so their callers see only empty values on failure.
 */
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

// Works on a copy of the grant's fields, to which the application's own credentials are added. A
// transfer that fails arrives as status 0 with an empty body, which tokenOutcome turns into
// Failed.
OAuth::Grant requestToken(const std::vector<std::pair<std::string, std::string>>& grant) {
    auto fields = grant;
    fields.emplace_back("client_id", Secrets::discordClientID());
    fields.emplace_back("client_secret", Secrets::discordClientSecret());
    const Http::Response response = Http::submit(tokenUrl(), Http::formEncode(fields));
    // A successful answer contains the tokens themselves, so it goes through CredentialMask::apply
    // before it is logged. The check spares that work while logging is off.
    if (Logger.enabled()) Logger.log(Log::Info, CredentialMask::apply(response.body));
    OAuth::Grant result;
    result.outcome = OAuth::tokenOutcome(response.status, response.body);
    // Ok already requires the three members that parseAuthData checks, so the result cannot come
    // back empty here.
    if (result.outcome == OAuth::Outcome::Ok) result.auth = OAuth::parseAuthData(response.body);
    return result;
}

bool hasStringMember(const json& body, const char* key) { return JsonRead::member(body, key).is_string(); }

} // namespace

// The comparison is strict: a token with expiresAt 1000 is still good at second 1000 and expired
// at 1001.
bool OAuth::AuthData::expired() const { return expired(nowSeconds()); }

OAuth::Grant OAuth::exchangeCode(const std::string& code) {
    Logger.log(Log::Info, "Request OAuth token");
    // OAuth2 requires the redirect URI here to equal the one the code was requested with, so the
    // two must change together.
    return requestToken({{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", kRedirectUri}});
}

OAuth::Grant OAuth::refreshGrant(const std::string& refreshToken) {
    Logger.log(Log::Info, "Refresh OAuth token");
    return requestToken({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
}

OAuth::AuthData OAuth::authenticate(const std::string& code) { return exchangeCode(code).auth; }

OAuth::AuthData OAuth::refresh(const std::string& refreshToken) { return refreshGrant(refreshToken).auth; }

OAuth::Outcome OAuth::tokenOutcome(long status, const std::string& body) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
    // checks below instead of throwing.
    const json parsed = json::parse(body, nullptr, false);
    if (status == 200 && hasStringMember(parsed, "access_token") && hasStringMember(parsed, "refresh_token") &&
        JsonRead::member(parsed, "expires_in").is_number_integer())
        return Outcome::Ok;
    Logger.log(Log::Error, "Parsing token from http response failed");
    // Both the status and the error name must match. A 400 with another error, a 401, a 429 or
    // status 0 falls through to Failed, so a passing fault does not condemn the token.
    if (status == 400 && JsonRead::member(parsed, "error") == "invalid_grant") return Outcome::Refused;
    Logger.log(Log::Warn, "Token endpoint answered " + std::to_string(status) + ": the token is kept");
    return Outcome::Failed;
}

OAuth::Outcome OAuth::identityOutcome(long status, const std::string& body) {
    const json parsed = json::parse(body, nullptr, false);
    const json& user = JsonRead::member(parsed, "user");
    if (status == 200 && hasStringMember(user, "id") && hasStringMember(user, "username")) return Outcome::Ok;
    Logger.log(Log::Error, "Parsing user data from http response failed");
    // The status alone decides here; the body of a 401 is not consulted.
    if (status == 401) return Outcome::Refused;
    Logger.log(Log::Warn, "User endpoint answered " + std::to_string(status) + ": the token is kept");
    return Outcome::Failed;
}

OAuth::AuthData OAuth::parseAuthData(const std::string& responseBody) {
    return parseAuthData(responseBody, nowSeconds());
}

OAuth::AuthData OAuth::parseAuthData(const std::string& responseBody, std::int64_t now) {
    const json body = json::parse(responseBody, nullptr, false);
    const json& access = JsonRead::member(body, "access_token");
    const json& refresh = JsonRead::member(body, "refresh_token");
    const json& expiresIn = JsonRead::member(body, "expires_in");
    // All or nothing: one missing or mistyped member discards the others as well. The empty result
    // has expiresAt 0, so it also counts as expired.
    if (!access.is_string() || !refresh.is_string() || !expiresIn.is_number_integer()) {
        Logger.log(Log::Error, "Parsing token from http response failed");
        return {};
    }
    AuthData data;
    data.accessToken = access.get<std::string>();
    data.refreshToken = refresh.get<std::string>();
    // Turns the relative lifetime into an absolute time: 3600 received at second 1000000 gives
    // 1003600.
    data.expiresAt = JsonRead::integer(expiresIn) + now;
    return data;
}

OAuth::Identity OAuth::identify(const std::string& accessToken) {
    Logger.log(Log::Info, "Get user data for token");
    const Http::Response response = Http::fetch(Configuration::discordApiBase() + "/oauth2/@me", accessToken);
    if (Logger.enabled()) Logger.log(Log::Info, CredentialMask::apply(response.body));
    Identity result;
    result.outcome = identityOutcome(response.status, response.body);
    if (result.outcome != Outcome::Ok) return result;
    // Copied instead of bound by reference, because the parsed document is a temporary that is
    // gone after this statement.
    const json user = JsonRead::member(json::parse(response.body, nullptr, false), "user");
    // get throws on a value that is not a string; identityOutcome has already checked both
    // members.
    result.id = JsonRead::member(user, "id").get<std::string>();
    result.username = JsonRead::member(user, "username").get<std::string>();
    return result;
}

std::pair<std::string, std::string> OAuth::me(const std::string& accessToken) {
    Identity who = identify(accessToken);
    return {std::move(who.id), std::move(who.username)};
}
