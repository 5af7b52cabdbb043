/*
 * Sends blocking HTTP requests through libcurl's easy interface. A request function puts a
 * Receiver on its own stack, gets a prepared handle from newHandle, adds the options of its method
 * and passes both to perform, which runs the transfer, destroys the handle and turns the result
 * into a Response. The body arrives piece by piece through writeCallback, which enforces the size
 * limit. Requests share nothing but the once-only global set-up.
 */
#include "auth/Http.h"

#include "support/Log.h"

#include <curl/curl.h>

#include <mutex>

namespace {

// The response body being received, and how much of it the caller will take.
struct Receiver {
    std::string body;
    std::size_t limit = Http::kMaxBodyBytes;
    bool overLimit = false;
};

size_t writeCallback(char* data, size_t size, size_t count, void* target) {
    auto* receiver = static_cast<Receiver*>(target);
    const std::size_t length = size * count;
    // The body never grows past the limit, so this subtraction cannot wrap, whereas adding length
    // to the size could overflow. With a limit of 100 and 90 bytes held, a chunk of 10 is taken
    // and one of 11 ends the transfer.
    if (length > receiver->limit - receiver->body.size()) {
        receiver->overLimit = true;
        return 0;  // anything short of the whole chunk ends the transfer
    }
    receiver->body.append(data, length);
    return length;
}

CURL* newHandle(const std::string& url, Receiver& receiver) {
    // Has to come before curl_easy_init, which would otherwise run the global set-up itself,
    // outside the once flag.
    Http::initialise();
    CURL* curl = curl_easy_init();
    if (!curl) return nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // Without this, libcurl may use SIGALRM to time out name resolution, which does not suit a
    // process with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, Http::kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, Http::kTotalTimeoutMs);
    // A declared length past the limit is refused before any of the body comes; an undeclared one
    // is stopped by the write callback as it grows.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(receiver.limit));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCallback);
    // libcurl keeps only this pointer, so the receiver must outlive the transfer; that is why the
    // request functions own it and not this one.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
    return curl;
}

// Takes over the handle: it is destroyed here on every path, so a caller must not use it
// afterwards.
Http::Response perform(CURL* curl, Receiver& receiver) {
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    // Must be read before the clean-up, since the status lives in the handle. It stays 0 when no
    // response line was received.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // A refused declared length shows up only as the result code, a body stopped while growing
    // only as the flag. Both are tested before the general failure so that the log names the size;
    // the status is dropped too, so even a 200 comes back as 0.
    if (receiver.overLimit || result == CURLE_FILESIZE_EXCEEDED) {
        Logger.log(Log::Error, "Http response larger than " + std::to_string(receiver.limit) + " bytes dropped.");
        return {};
    }
    if (result != CURLE_OK) {
        Logger.log(Log::Error, "Sending http request failed.");
        return {};
    }
    return {status, std::move(receiver.body)};
}

} // namespace

void Http::initialise() {
    // libcurl's global set-up is not thread-safe on every build; it is done once.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Http::get(const std::string& url, const std::string& bearerToken, std::size_t maxBody) {
    return fetch(url, bearerToken, maxBody).body;
}

Http::Response Http::fetch(const std::string& url, const std::string& bearerToken, std::size_t maxBody) {
    Receiver receiver;
    receiver.limit = maxBody;
    CURL* curl = newHandle(url, receiver);
    if (!curl) return {};
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (!bearerToken.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, bearerToken.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Keyloom Discord Plugin");
    return perform(curl, receiver);
}

std::string Http::post(const std::string& url, const std::string& formBody, std::size_t maxBody) {
    return submit(url, formBody, maxBody).body;
}

Http::Response Http::submit(const std::string& url, const std::string& formBody, std::size_t maxBody) {
    Receiver receiver;
    receiver.limit = maxBody;
    CURL* curl = newHandle(url, receiver);
    if (!curl) return {};
    // libcurl does not copy POST data, so formBody has to stay alive until perform returns. The
    // explicit size below sends the whole text even if it holds a zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, formBody.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(formBody.size()));
    return perform(curl, receiver);
}

std::string Http::post(const std::string& url, const nlohmann::json& jsonBody, std::size_t maxBody) {
    Receiver receiver;
    receiver.limit = maxBody;
    CURL* curl = newHandle(url, receiver);
    if (!curl) return {};
    const std::string text = jsonBody.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
    Response result = perform(curl, receiver);
    // The transfer reads the header list through the handle, so it is freed only after perform.
    curl_slist_free_all(headers);
    return std::move(result.body);
}

namespace {
std::string percentEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that a byte of 0x80 or more shifts to an index from 8 to 15 instead of a
    // negative one.
    for (const unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back('%');
        // High half first, then low: a space (0x20) becomes %20, and the two UTF-8 bytes C3 A9
        // become %C3%A9.
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0x0F]);
    }
    return out;
}
} // namespace

std::string Http::formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        // The body is empty only before the first pair, as each pair adds at least "=". The fields
        // a = "x&y" and b = "" give "a=x%26y&b=".
        if (!body.empty()) body.push_back('&');
        body.append(percentEncode(name)).append("=").append(percentEncode(value));
    }
    return body;
}
