#pragma once

// A token store held in memory, for the worker's tests: each stored user is a refresh token that
// maps to an access token, or to "" for a user whose token no longer works (who is then dropped,
// as the real store drops a user whose refresh fails). Calls are recorded; a gate can hold every
// call until the test opens it, as a slow token endpoint would.

#include "auth/TokenStore.h"
#include "support/Recorder.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class MemoryTokenStore : public TokenStore {
public:
    // Stored users in order: (refresh token, access token it gives; "" when it is refused, kUnavailable
    // when a passing fault keeps it from being had: the user stays).
    void holdUsers(std::vector<std::pair<std::string, std::string>> held) {
        std::lock_guard<std::mutex> guard(mutex);
        users = std::move(held);
    }
    // What a code exchange gives.
    void codeGives(const std::string& code, const std::string& accessToken) {
        std::lock_guard<std::mutex> guard(mutex);
        codes[code] = accessToken;
    }
    // Restored refresh tokens become users whose access token is "access-" + the token.
    std::vector<std::string> allTokens() const override {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        for (const auto& user : users) out.push_back(user.first);
        return out;
    }
    void recreateAuthData(const std::vector<std::string>& refreshTokens) override {
        enter("recreate " + join(refreshTokens));
        std::lock_guard<std::mutex> guard(mutex);
        users.clear();
        for (const auto& token : refreshTokens) users.emplace_back(token, "access-" + token);
    }
    std::string authenticate(const std::string& code) override {
        enter("authenticate " + code);
        std::lock_guard<std::mutex> guard(mutex);
        const auto found = codes.find(code);
        return found == codes.end() ? std::string() : found->second;
    }
    UserToken userTokenAt(std::size_t& index) override {
        enter("byIndex " + std::to_string(index));
        std::lock_guard<std::mutex> guard(mutex);
        if (index >= users.size()) {
            index = kNoUser;
            return {};
        }
        const std::string token = users[index].second;
        if (token == kUnavailable) {
            if (++index >= users.size()) index = kNoUser;
            return {{}, true};
        }
        if (token.empty()) {
            // Refused: dropped, and the index now designates the next user.
            users.erase(users.begin() + static_cast<std::ptrdiff_t>(index));
            if (index >= users.size()) index = kNoUser;
            return {};
        }
        if (++index >= users.size()) index = kNoUser;
        return {token, false};
    }
    std::string userTokenByUserId(const std::string& userId) override {
        enter("byUser " + userId);
        return {};
    }

    // Holds every call at its start until open().
    void close() {
        std::lock_guard<std::mutex> guard(mutex);
        gateOpen = false;
    }
    void open() {
        std::lock_guard<std::mutex> guard(mutex);
        gateOpen = true;
        gate.notify_all();
    }

    Recorder<std::string> calls;
    static constexpr std::size_t kNoUser = static_cast<std::size_t>(-1);
    static constexpr const char* kUnavailable = "?";

private:
    void enter(const std::string& call) {
        calls.add(call);
        std::unique_lock<std::mutex> lock(mutex);
        // Bounded, so that a test that forgets to open the gate fails instead of hanging.
        gate.wait_for(lock, std::chrono::seconds(30), [this] { return gateOpen; });
    }
    static std::string join(const std::vector<std::string>& parts) {
        std::string out;
        for (const auto& part : parts) out += (out.empty() ? "" : ",") + part;
        return out;
    }

    mutable std::mutex mutex;
    std::condition_variable gate;
    bool gateOpen = true;
    std::vector<std::pair<std::string, std::string>> users;
    std::map<std::string, std::string> codes;
};
