#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A stand-in for Discord's web API and content hosts: an HTTP server on a free loopback port.
// Behaviours are added as routes; every request is recorded for assertions. The plug-in is
// pointed at it with KEYLOOM_DISCORD_API_BASE=<apiBase()> and KEYLOOM_DISCORD_CDN_BASE=<cdnBase()>.
class FakeWebApi {
public:
    struct Request {
        std::string method;
        std::string path;      // without the query
        std::string query;     // raw query string, without '?'
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
        std::chrono::steady_clock::time_point at;
        std::string header(const std::string& lowerName) const;
    };

    struct Response {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        // Sent in pieces with chunked transfer coding, so the client learns the body's length
        // only by reading it, as from a server that streams.
        bool chunked = false;
    };

    using Handler = std::function<Response(const Request&)>;

    FakeWebApi();
    ~FakeWebApi();
    FakeWebApi(const FakeWebApi&) = delete;
    FakeWebApi& operator=(const FakeWebApi&) = delete;

    int port() const { return listenPort; }
    std::string origin() const;   // http://127.0.0.1:<port>
    std::string apiBase() const;  // origin + "/api"
    std::string cdnBase() const;  // origin + "/cdn"

    // A handler for one method and exact path (without the query); a later route for the same
    // method and path replaces the earlier one. Unrouted requests get 404 with Discord's body.
    void route(const std::string& method, const std::string& path, Handler handler);
    // A fixed answer for GET of the path.
    void serve(const std::string& path, Response response);
    // Holds every answer back for this long (a slow or hung server).
    void setDelay(std::chrono::milliseconds delay);
    // Holds every request to these paths until release(), or for a minute at most: an endpoint
    // that answers as late as the test wants. Destruction releases them too.
    void hold(const std::vector<std::string>& paths);
    void release();

    // Ways a server fails, for every request whose path starts with a prefix (set with setFault):
    // ServerError answers 500 with an error page; Garbage answers 200 with bytes that are neither
    // JSON nor a picture; HugeBody streams 8 MiB without announcing a length; Silent accepts the
    // request and never answers (until the fault is cleared, the server goes, or a minute passes).
    enum class Fault { None, ServerError, Garbage, HugeBody, Silent };
    // Fault::None clears the prefix's fault. The longest matching prefix wins.
    void setFault(const std::string& pathPrefix, Fault fault);
    // True once `count` requests whose path starts with the prefix have arrived.
    bool waitForRequestsUnder(const std::string& pathPrefix, std::size_t count,
                              std::chrono::milliseconds deadline) const;

    // Whether requests are kept for requests() (on by default); a long-running fake turns it off.
    void setRecording(bool record);
    std::vector<Request> requests() const;
    std::size_t countRequests(const std::string& method, const std::string& path) const;
    // True once `count` requests for the method and path have arrived (held ones included).
    bool waitForRequests(const std::string& method, const std::string& path, std::size_t count,
                         std::chrono::milliseconds deadline) const;
    void clearRequests();

private:
    struct Server;
    std::unique_ptr<Server> server;
    int listenPort = 0;
};
