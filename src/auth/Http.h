#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Blocking HTTP(S) requests. Each returns the response body whatever the status, and "" when the
// transfer failed or the body grew past the call's limit. Every request has its own handle, so
// any thread may call at any time; each carries a connect time-out and a total time-out, so a hung
// server cannot stall the caller.
namespace Http {

// Everything the plug-in asks for is small: tokens, users and widgets are JSON of a few KiB, an
// icon or avatar a few KiB of picture. A body past this is refused rather than held in memory.
constexpr std::size_t kMaxBodyBytes = 1 << 20;

// A response with its status: 0 when no answer came (the transfer failed, timed out, or the body
// grew past the call's limit).
struct Response {
    long status = 0;
    std::string body;
};

// libcurl's global set-up, done once; every request does it first. A thread that starts others
// which make requests calls it before them, so that none of them is first to do it (the set-up
// must not race the process's exit, when a detached thread's first request comes late).
void initialise();

// GET; with a non-empty token the request carries it as a bearer token.
std::string get(const std::string& url, const std::string& bearerToken, std::size_t maxBody = kMaxBodyBytes);
// Form POST of an already encoded body.
std::string post(const std::string& url, const std::string& body, std::size_t maxBody = kMaxBodyBytes);
// The same GET and form POST, with the status, for callers that must tell a refusal from a fault.
Response fetch(const std::string& url, const std::string& bearerToken, std::size_t maxBody = kMaxBodyBytes);
Response submit(const std::string& url, const std::string& body, std::size_t maxBody = kMaxBodyBytes);
// JSON POST.
std::string post(const std::string& url, const nlohmann::json& body, std::size_t maxBody = kMaxBodyBytes);

// An application/x-www-form-urlencoded body: every name and value percent-encoded, so that a
// value holding "&" or "=" cannot add or change a field.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

constexpr long kConnectTimeoutMs = 5000;
constexpr long kTotalTimeoutMs = 15000;

} // namespace Http
