/*
 * Runs a local HTTP server on its own thread and passes every GET, POST, PUT, PATCH and DELETE
 * through one dispatcher. That logs the request, waits if its path is held or silent, sleeps for
 * the set delay, and then answers with a fault, the routed handler or a 404. Tests steer it from
 * other threads through the shared `Server` state under its mutex. A single condition variable
 * serves both directions: tests wait on it for requests to arrive, and requests wait on it to be
 * let go.
 */
#include "FakeWebApi.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

struct FakeWebApi::Server {
    httplib::Server http;
    std::thread thread;
    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::vector<Request> log;
    std::chrono::milliseconds delay{0};
    std::set<std::string> held;
    bool releasing = false;
    // Notified when a request arrives, on `release` and `setFault`, and at destruction. Waiters of
    // different kinds share it, so each must check its own condition and wake-ups must reach all
    // of them.
    mutable std::condition_variable changed;
    bool recording = true;
    std::map<std::string, Fault> faults;  // path prefix -> fault

    // Requires the mutex: the fault of the longest prefix of `path`.
    Fault faultOf(const std::string& path) const {
        // With Garbage on "/api" and ServerError on "/api/users", "/api/users/@me" gets
        // ServerError. Prefixes are compared by character, not by path segment, and an empty one
        // matches every path.
        Fault found = Fault::None;
        std::size_t longest = 0;
        for (const auto& [prefix, fault] : faults) {
            if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= longest) {
                longest = prefix.size();
                found = fault;
            }
        }
        return found;
    }
};

// Names are stored in lower case, so one passed with capitals is not found. A missing header and
// an empty one look the same.
std::string FakeWebApi::Request::header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

namespace {
std::string lower(std::string text) {
    // The unsigned char matters: `tolower` is undefined for negative values, which a plain char
    // can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}
} // namespace

FakeWebApi::FakeWebApi() : server(std::make_unique<Server>()) {
    auto dispatch = [this](const httplib::Request& in, httplib::Response& out) {
        Request request;
        request.method = in.method;
        request.path = in.path;
        // The query is kept apart from the path, so routes, holds and faults apply whatever the
        // query says.
        const auto q = in.target.find('?');
        if (q != std::string::npos) request.query = in.target.substr(q + 1);
        for (const auto& [name, value] : in.headers) request.headers[lower(name)] = value;
        request.body = in.body;
        request.at = std::chrono::steady_clock::now();

        Handler handler;
        std::chrono::milliseconds delay;
        Fault fault = Fault::None;
        {
            std::unique_lock<std::mutex> lock(server->mutex);
            // Logged before any waiting, so that a test can wait for a held request to arrive and
            // only then release it.
            if (server->recording) server->log.push_back(request);
            server->changed.notify_all();
            // Gives up after a minute and carries on as if released, so a forgotten hold cannot
            // block a thread forever. The wait lets go of the mutex, so other requests and the
            // controls keep working.
            if (server->held.count(request.path))
                server->changed.wait_for(lock, std::chrono::minutes(1),
                                         [&] { return server->releasing || !server->held.count(request.path); });
            // Looked up after the hold, so a route changed in the meantime takes effect. The
            // handler is copied and runs without the mutex, so it may call `route` or `requests`
            // itself, and several may run at once.
            const auto it = server->routes.find({request.method, request.path});
            if (it != server->routes.end()) handler = it->second;
            delay = server->delay;
            fault = server->faultOf(request.path);
            if (fault == Fault::Silent) {
                server->changed.wait_for(lock, std::chrono::minutes(1), [&] {
                    return server->releasing || server->faultOf(request.path) != Fault::Silent;
                });
                // Read again, since the wait may have ended because the fault was lifted or
                // swapped for another, which then applies. If the minute ran out it is still
                // Silent and answered below as a 500.
                fault = server->releasing ? Fault::ServerError : server->faultOf(request.path);
            }
        }
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        Response response;
        if (fault == Fault::ServerError || fault == Fault::Silent) {
            response = {500, "<html><body>500 Internal Server Error</body></html>", "text/html"};
        } else if (fault == Fault::Garbage) {
            // The length is given because the text contains a zero byte, where a plain C string
            // would end. Ten bytes reach as far as "garba".
            response = {200, std::string("\x89\x00\xff{\"garbage", 10) + "]]><<", "application/json"};
        } else if (fault == Fault::HugeBody) {
            // 8 << 20 is 8388608 bytes, sent in 128 pieces of 64 KiB.
            response = {200, std::string(8 << 20, 'x'), "application/json", true};
        } else if (handler) {
            response = handler(request);
        } else {
            response.status = 404;
            response.body = R"({"message": "404: Not Found", "code": 0})";
        }
        out.status = response.status;
        if (!response.chunked) {
            out.set_content(response.body, response.contentType.c_str());
            return;
        }
        // The provider runs after this function has returned, so the body must be owned by the
        // provider itself.
        auto body = std::make_shared<std::string>(std::move(response.body));
        out.set_chunked_content_provider(response.contentType, [body](std::size_t offset, httplib::DataSink& sink) {
            constexpr std::size_t kPiece = 64 * 1024;
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            const std::size_t length = std::min(kPiece, body->size() - offset);
            // A failed write returns false, which ends the transfer when the client has gone away.
            return sink.write(body->data() + offset, length);
        });
    };
    // Requests held back (hold, Fault::Silent) each keep a thread; enough are left for the others.
    server->http.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server->http.Get(".*", dispatch);
    server->http.Post(".*", dispatch);
    server->http.Put(".*", dispatch);
    server->http.Patch(".*", dispatch);
    server->http.Delete(".*", dispatch);
    // Binding before the thread starts means the port is known, and a failure can be thrown while
    // there is no thread to join.
    listenPort = server->http.bind_to_any_port("127.0.0.1");
    if (listenPort <= 0) throw std::runtime_error("fake web API: no listening port");
    server->thread = std::thread([this] { server->http.listen_after_bind(); });
    // stop() only reaches a loop that runs; wait for it so that a quick destruction cannot hang.
    while (!server->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waiting requests must be woken before the server stops, since the join waits for their threads
// and could otherwise take up to a minute.
FakeWebApi::~FakeWebApi() {
    {
        std::lock_guard<std::mutex> guard(server->mutex);
        server->releasing = true;
        server->changed.notify_all();
    }
    server->http.stop();
    if (server->thread.joinable()) server->thread.join();
}

std::string FakeWebApi::origin() const { return "http://127.0.0.1:" + std::to_string(listenPort); }
std::string FakeWebApi::apiBase() const { return origin() + "/api"; }
std::string FakeWebApi::cdnBase() const { return origin() + "/cdn"; }

// Can be called while the server runs. The same method and path again replaces the earlier
// handler.
void FakeWebApi::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> guard(server->mutex);
    server->routes[{method, path}] = std::move(handler);
}

void FakeWebApi::serve(const std::string& path, Response response) {
    route("GET", path, [response](const Request&) { return response; });
}

void FakeWebApi::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> guard(server->mutex);
    server->delay = delay;
}

// Takes exact paths, not prefixes, and holds them for every method. Paths add up over several
// calls until `release` clears them all.
void FakeWebApi::hold(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> guard(server->mutex);
    server->held.insert(paths.begin(), paths.end());
}

// None removes the entry instead of storing it, so a fault on a shorter prefix applies again; a
// path cannot be exempted from it this way.
void FakeWebApi::setFault(const std::string& pathPrefix, Fault fault) {
    std::lock_guard<std::mutex> guard(server->mutex);
    if (fault == Fault::None)
        server->faults.erase(pathPrefix);
    else
        server->faults[pathPrefix] = fault;
    server->changed.notify_all();
}

// Counts the whole log, so requests from before the call count too, and it returns at once if
// there are enough. False means the deadline passed. With recording off, new requests are not
// counted.
bool FakeWebApi::waitForRequestsUnder(const std::string& pathPrefix, std::size_t count,
                                      std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> lock(server->mutex);
    return server->changed.wait_for(lock, deadline, [&] {
        return static_cast<std::size_t>(std::count_if(server->log.begin(), server->log.end(), [&](const Request& r) {
                   return r.path.compare(0, pathPrefix.size(), pathPrefix) == 0;
               })) >= count;
    });
}

void FakeWebApi::release() {
    std::lock_guard<std::mutex> guard(server->mutex);
    server->held.clear();
    server->changed.notify_all();
}

bool FakeWebApi::waitForRequests(const std::string& method, const std::string& path, std::size_t count,
                                 std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> lock(server->mutex);
    return server->changed.wait_for(lock, deadline, [&] {
        return static_cast<std::size_t>(std::count_if(server->log.begin(), server->log.end(), [&](const Request& r) {
                   return r.method == method && r.path == path;
               })) >= count;
    });
}

// Turning it off keeps what is already logged.
void FakeWebApi::setRecording(bool record) {
    std::lock_guard<std::mutex> guard(server->mutex);
    server->recording = record;
}

std::vector<FakeWebApi::Request> FakeWebApi::requests() const {
    std::lock_guard<std::mutex> guard(server->mutex);
    return server->log;
}

std::size_t FakeWebApi::countRequests(const std::string& method, const std::string& path) const {
    std::lock_guard<std::mutex> guard(server->mutex);
    return static_cast<std::size_t>(std::count_if(server->log.begin(), server->log.end(), [&](const Request& r) {
        return r.method == method && r.path == path;
    }));
}

// Counts start from zero again, for the waiting methods as well.
void FakeWebApi::clearRequests() {
    std::lock_guard<std::mutex> guard(server->mutex);
    server->log.clear();
}
