/*
 * Issues codes and tokens, and answers the token and user endpoints from maps that link each
 * secret to its grant. A code or refresh token is exchanged in `token`, which removes it and calls
 * `issueTokens` for a new pair; the access token then leads `oauthMe` and `usersMe` back to the
 * user and scopes. One non-recursive mutex guards this state. Some helpers lock it themselves and
 * others expect it held, so check which before calling one from another method.
 */
#include "FakeOAuth.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <sstream>

using json = nlohmann::json;
using Response = FakeWebApi::Response;

namespace {

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns -1 for a character that is no hex digit, which `percentDecode` uses to leave broken
// escapes alone.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form encoding, where "+" is a space: "a%26b" gives 2 * 16 + 6 = 38, so "a&b". An
// incomplete or invalid escape such as "%2" or "%zz" is copied unchanged.
std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Later duplicates of a field are reported, so that an injected field shows up as a refusal.
bool parseForm(const std::string& body, std::map<std::string, std::string>& fields) {
    // Splitting comes before decoding, so an encoded "%26" stays inside its value while a bare "&"
    // starts a new field. An awkward token sent unencoded thus brings a second "grant_type", and
    // the form is refused.
    std::istringstream in(body);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        if (pair.empty()) continue;
        // A pair without "=" becomes a field with an empty value. Only the first "=" separates, so
        // a value may contain more of them.
        const auto eq = pair.find('=');
        const std::string name = percentDecode(pair.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1));
        if (!fields.emplace(name, value).second) return false;
    }
    return true;
}

// Collects six bits per character and emits a byte whenever eight are there: for "YTpi", 24 and 19
// make 1555, and 1555 >> 4 is 97, "a", with four bits carried over; the whole gives "a:b".
// Decoding ends at the first character outside the alphabet, which includes the "=" padding.
std::string base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int bits = 0;
    unsigned value = 0;
    for (const char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) break;
        // Old bits run off the top of the unsigned value, which is well defined and harmless,
        // since fewer than eight of them are still needed.
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

// Always UTC with a zero fraction: 0 gives "1970-01-01T00:00:00.000000+00:00".
std::string isoTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000+00:00", &utc);
    return text;
}

std::string joinScopes(const std::vector<std::string>& scopes) {
    std::string out;
    for (const auto& scope : scopes) out += (out.empty() ? "" : " ") + scope;
    return out;
}

Response oauthError(int status, json body) { return {status, body.dump(), "application/json"}; }

const Response kUnauthorized{401, R"({"message":"401: Unauthorized","code":0})", "application/json"};

} // namespace

FakeOAuth::FakeOAuth(FakeWebApi& web) : FakeOAuth(web, Options()) {}

// `reportedExpiresIn` reads `config`, not `options`, which has been moved from by then; this
// relies on `config` being declared first. The routes capture `this`, so this object must stay
// alive for as long as the web server can pass requests to them.
FakeOAuth::FakeOAuth(FakeWebApi& web, Options options)
    : http(web), config(std::move(options)), reportedExpiresIn(config.expiresIn) {
    http.route("POST", "/api/oauth2/token", [this](const FakeWebApi::Request& r) { return token(r); });
    http.route("GET", "/api/oauth2/@me", [this](const FakeWebApi::Request& r) { return oauthMe(r); });
    http.route("GET", "/api/users/@me", [this](const FakeWebApi::Request& r) { return usersMe(r); });
}

std::vector<std::string> FakeOAuth::pluginScopes() {
    return {"identify", "rpc.voice.read", "rpc.voice.write", "rpc", "rpc.notifications.read", "messages.read"};
}

void FakeOAuth::addUser(const std::string& id, const std::string& username, std::optional<int> premiumType) {
    std::lock_guard<std::mutex> guard(mutex);
    users[id] = {username, premiumType};
}

// Requires the mutex, for `serial` and `config`. The serial is shared by all prefixes, so the
// first code and the tokens bought with it start "code1.", "acc2." and "ref3.".
std::string FakeOAuth::newSecret(const char* prefix) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937 random{std::random_device{}()};
    std::string text = std::string(prefix) + std::to_string(++serial) + ".";
    // The array holds 62 characters and a terminating zero, 63 in all, so the last index to pick
    // is 63 - 2 = 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    for (int i = 0; i < 18; ++i) text.push_back(alphabet[pick(random)]);
    if (config.awkwardTokens) text += "&grant_type=x+y/z==";
    return text;
}

std::string FakeOAuth::issueCode(const std::string& userId, const std::vector<std::string>& scopes) {
    std::lock_guard<std::mutex> guard(mutex);
    const std::string code = newSecret("code");
    // The zero expiry is a placeholder that is not checked for codes; `issueTokens` sets the real
    // one at the exchange.
    codes[code] = {userId, scopes, 0};
    everything.codes.push_back(code);
    return code;
}

// Goes through `issueTokens`, so an access token is created as well and shows up in `issued()`,
// although the caller gets only the refresh token.
std::string FakeOAuth::issueRefreshToken(const std::string& userId, const std::vector<std::string>& scopes) {
    std::lock_guard<std::mutex> guard(mutex);
    return issueTokens({userId, scopes, 0})["refresh_token"].get<std::string>();
}

// Keeps two lifetimes apart: the stored grant expires after `config.expiresIn`, while the answer
// reports `reportedExpiresIn`. After `setExpiresIn(-1)` a client sees an expired token that would
// still be accepted here.
json FakeOAuth::issueTokens(const Grant& grant) {
    const std::string access = newSecret("acc");
    const std::string refresh = newSecret("ref");
    Grant issuedGrant = grant;
    issuedGrant.expiresAt = nowSeconds() + config.expiresIn;
    accessTokens[access] = issuedGrant;
    refreshTokens[refresh] = issuedGrant;
    // Only ever appended to. Whether a token is still usable is decided by `refreshTokens`, so
    // spent and revoked ones stay in this list and are filtered out on reading.
    refreshOrder.push_back(refresh);
    everything.accessTokens.push_back(access);
    everything.refreshTokens.push_back(refresh);
    return {{"access_token", access},
            {"token_type", "Bearer"},
            {"expires_in", reportedExpiresIn},
            {"refresh_token", refresh},
            {"scope", joinScopes(grant.scopes)}};
}

// Locks the mutex, so it must not be called with it held. A token still counts during the very
// second it expires in.
std::optional<FakeOAuth::Grant> FakeOAuth::accessGrant(const std::string& accessToken) const {
    std::lock_guard<std::mutex> guard(mutex);
    const auto it = accessTokens.find(accessToken);
    if (it == accessTokens.end() || it->second.expiresAt < nowSeconds()) return std::nullopt;
    return it->second;
}

void FakeOAuth::expireAccessTokens() {
    std::lock_guard<std::mutex> guard(mutex);
    accessTokens.clear();
}

// Only this refresh token goes; access tokens issued alongside it keep working until they expire.
// An unknown token is ignored.
void FakeOAuth::revokeRefreshToken(const std::string& refreshToken) {
    std::lock_guard<std::mutex> guard(mutex);
    refreshTokens.erase(refreshToken);
}

void FakeOAuth::setExpiresIn(std::int64_t seconds) {
    std::lock_guard<std::mutex> guard(mutex);
    reportedExpiresIn = seconds;
}

std::vector<std::string> FakeOAuth::liveRefreshTokens() const {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::string> live;
    for (const auto& token : refreshOrder)
        if (refreshTokens.count(token)) live.push_back(token);
    return live;
}

FakeOAuth::Issued FakeOAuth::issued() const {
    std::lock_guard<std::mutex> guard(mutex);
    return everything;
}

void FakeOAuth::setAwkwardTokens(bool awkward) {
    std::lock_guard<std::mutex> guard(mutex);
    config.awkwardTokens = awkward;
}

// Expiry times are not saved, as `importRefreshGrants` sets new ones. Tokens come out in the order
// issued, so that an import restores this order too.
json FakeOAuth::exportRefreshGrants() const {
    std::lock_guard<std::mutex> guard(mutex);
    json saved = json::array();
    for (const auto& token : refreshOrder) {
        const auto found = refreshTokens.find(token);
        if (found == refreshTokens.end()) continue;
        saved.push_back({{"refresh_token", token}, {"user", found->second.userId}, {"scopes", found->second.scopes}});
    }
    return saved;
}

// Adds to what is there. Malformed entries are skipped, as are scopes that are not strings, and a
// token already known keeps its present grant. Imported tokens do not appear in `issued()`, which
// lists only what this object made.
void FakeOAuth::importRefreshGrants(const json& saved) {
    if (!saved.is_array()) return;
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& entry : saved) {
        if (!entry.is_object() || !entry.contains("refresh_token") || !entry["refresh_token"].is_string() ||
            !entry.contains("user") || !entry["user"].is_string() || !entry.contains("scopes") ||
            !entry["scopes"].is_array())
            continue;
        Grant grant;
        grant.userId = entry["user"];
        for (const auto& scope : entry["scopes"])
            if (scope.is_string()) grant.scopes.push_back(scope);
        grant.expiresAt = nowSeconds() + config.expiresIn;
        const std::string token = entry["refresh_token"];
        if (refreshTokens.emplace(token, grant).second) refreshOrder.push_back(token);
    }
}

// Checks run from the outside in: queued trouble, content type, form, client, grant. A code or
// refresh token is removed only after all its checks have passed, so a refused request can be
// repeated with the same one.
Response FakeOAuth::token(const FakeWebApi::Request& request) {
    {
        // Locked in a block of its own, because the same mutex is taken again below and would
        // deadlock if still held.
        std::lock_guard<std::mutex> guard(mutex);
        if (auto answer = trouble(Endpoint::Token)) return *answer;
    }
    // Compares only the start, so that a suffix such as "; charset=UTF-8" is accepted.
    if (request.header("content-type").rfind("application/x-www-form-urlencoded", 0) != 0)
        return oauthError(400, {{"error", "invalid_request"},
                                {"error_description", "Request body must be application/x-www-form-urlencoded."}});
    std::map<std::string, std::string> form;
    if (!parseForm(request.body, form))
        return oauthError(400, {{"error", "invalid_request"}, {"error_description", "Duplicate field in request."}});

    // Client authentication: HTTP Basic or the two form fields.
    std::string clientId = form.count("client_id") ? form["client_id"] : "";
    std::string clientSecret = form.count("client_secret") ? form["client_secret"] : "";
    const std::string authorization = request.header("authorization");
    // Basic credentials replace both form fields, even when those are present. Without a colon the
    // whole text is the id and the secret is empty.
    if (authorization.rfind("Basic ", 0) == 0) {
        const std::string pair = base64Decode(authorization.substr(6));
        const auto colon = pair.find(':');
        clientId = pair.substr(0, colon);
        clientSecret = colon == std::string::npos ? "" : pair.substr(colon + 1);
    }
    if (clientId != config.clientId || clientSecret != config.clientSecret)
        return oauthError(401, {{"error", "invalid_client"}});

    // Held from the lookup to the issue, so that of two simultaneous requests with the same code
    // or refresh token only one succeeds.
    std::lock_guard<std::mutex> guard(mutex);
    // A missing field reads as an empty string, which matches no grant type and ends in the last
    // error below.
    const std::string grantType = form["grant_type"];
    if (grantType == "authorization_code") {
        const auto code = codes.find(form["code"]);
        if (code == codes.end())
            return oauthError(400, {{"error", "invalid_grant"}, {"error_description", "Invalid \"code\" in request."}});
        // The address is checked only if the client sends one, and must then equal a configured
        // one exactly.
        if (form.count("redirect_uri") && std::find(config.redirectUris.begin(), config.redirectUris.end(),
                                                    form["redirect_uri"]) == config.redirectUris.end())
            return oauthError(400, {{"error", "invalid_grant"},
                                    {"error_description", "Invalid \"redirect_uri\" in request."}});
        // Copied first, since erasing the entry destroys the grant that the iterator points to.
        const Grant grant = code->second;
        codes.erase(code);  // codes are single-use
        return {200, issueTokens(grant).dump(), "application/json"};
    }
    if (grantType == "refresh_token") {
        const auto refresh = refreshTokens.find(form["refresh_token"]);
        if (refresh == refreshTokens.end()) return oauthError(400, {{"error", "invalid_grant"}});
        const Grant grant = refresh->second;
        refreshTokens.erase(refresh);  // rotation: the old refresh token stops working
        return {200, issueTokens(grant).dump(), "application/json"};
    }
    return oauthError(400, {{"error", "unsupported_grant_type"}});
}

// The scheme is matched with exact case. Calls `accessGrant`, which locks, so the mutex must be
// free here.
std::optional<FakeOAuth::Grant> FakeOAuth::bearerGrant(const FakeWebApi::Request& request) const {
    const std::string authorization = request.header("authorization");
    if (authorization.rfind("Bearer ", 0) != 0) return std::nullopt;
    return accessGrant(authorization.substr(7));
}

// Locks the mutex itself, so callers must not hold it. An id that was not added still gets a user,
// named "user" plus the id, so tests need `addUser` only for a particular name or premium type.
json FakeOAuth::userJson(const std::string& id) const {
    std::lock_guard<std::mutex> guard(mutex);
    const auto it = users.find(id);
    const std::string name = it == users.end() ? "user" + id : it->second.username;
    json user = {{"id", id},          {"username", name},  {"discriminator", "0"},
                 {"global_name", name}, {"avatar", nullptr}, {"public_flags", 0}};
    return user;
}

// Answers queue up behind those already waiting for the endpoint and are used in that order, one
// per request. A count of zero or less adds nothing.
void FakeOAuth::answerNext(Endpoint endpoint, FakeWebApi::Response answer, int count) {
    std::lock_guard<std::mutex> guard(mutex);
    for (int i = 0; i < count; ++i) troubles[endpoint].push_back(answer);
}

std::optional<FakeWebApi::Response> FakeOAuth::trouble(Endpoint endpoint) {
    auto& queue = troubles[endpoint];
    if (queue.empty()) return std::nullopt;
    FakeWebApi::Response answer = std::move(queue.front());
    queue.erase(queue.begin());
    return answer;
}

// Queued trouble comes before the token check, so it is used up even by a request without valid
// authorisation.
Response FakeOAuth::oauthMe(const FakeWebApi::Request& request) {
    {
        // Released at the end of this block, since `bearerGrant` and `meBody` take the same mutex.
        std::lock_guard<std::mutex> guard(mutex);
        if (auto answer = trouble(Endpoint::Me)) return *answer;
    }
    const auto grant = bearerGrant(request);
    if (!grant) return kUnauthorized;
    return {200, meBody(*grant).dump(), "application/json"};
}

json FakeOAuth::meBody(const Grant& grant) const {
    json body = {{"application",
                  {{"id", config.clientId},
                   {"name", config.applicationName},
                   {"icon", nullptr},
                   {"description", ""},
                   {"bot_public", false},
                   {"bot_require_code_grant", false},
                   {"verify_key", "aa11"}}},
                 {"scopes", grant.scopes},
                 {"expires", isoTime(grant.expiresAt)}};
    if (std::find(grant.scopes.begin(), grant.scopes.end(), "identify") != grant.scopes.end())
        body["user"] = userJson(grant.userId);
    return body;
}

// Has no trouble queue, unlike the other two endpoints. A valid token without the "identify" scope
// gets the same 401 as an invalid one.
Response FakeOAuth::usersMe(const FakeWebApi::Request& request) {
    const auto grant = bearerGrant(request);
    if (!grant || std::find(grant->scopes.begin(), grant->scopes.end(), "identify") == grant->scopes.end())
        return kUnauthorized;
    json user = userJson(grant->userId);
    user["flags"] = 0;
    user["mfa_enabled"] = false;
    user["locale"] = "en-US";
    user["banner"] = nullptr;
    user["accent_color"] = nullptr;
    user["avatar_decoration_data"] = nullptr;
    // Locked only now, because `bearerGrant` and `userJson` above lock for themselves.
    std::lock_guard<std::mutex> guard(mutex);
    const auto it = users.find(grant->userId);
    if (it != users.end() && it->second.premiumType) user["premium_type"] = *it->second.premiumType;
    return {200, user.dump(), "application/json"};
}
