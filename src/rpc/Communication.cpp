/*
 * Puts a thread-safe front on the communication worker: start() runs worker.exec() on its own
 * thread, and the other calls forward to the worker or read the status it publishes. startLock and
 * started let one start or stop run at a time and make a repeated one do nothing. The queries
 * answer from one status snapshot, so state and scopes belong to the same moment.
 */
#include "rpc/Communication.h"

using json = nlohmann::json;

// Shared by the instances, so two of them do not hand out the same id; counting from 0 leaves -1
// free to mean refused.
std::atomic<int> Communication::sEventHandlerId{0};

Communication::Communication(WorkerSetup setup) : worker(std::move(setup)) {}

Communication::~Communication() { stop(); }

void Communication::start() {
    std::lock_guard<std::mutex> guard(startLock);
    if (started) return;
    started = true;
    thread = std::thread([this] { worker.exec(); });
}

void Communication::stop() {
    std::lock_guard<std::mutex> guard(startLock);
    if (!started) return;
    worker.quit();
    if (thread.joinable()) thread.join();
    started = false;
}

bool Communication::stopForExit() {
    std::lock_guard<std::mutex> guard(startLock);
    if (!started) return true;
    worker.quit();
    const bool ended = worker.awaitEndUnlessBusy();
    // A std::thread destroyed while joinable terminates the process, so an unfinished one is
    // detached. With started false, the destructor's stop() then returns at once.
    if (ended)
        thread.join();
    else
        thread.detach();
    started = false;
    return ended;
}

void Communication::send(RPC::Command command, const json& body, Callback onSuccess, Callback onError) {
    worker.addTask(CommTask{CommTask::Send, command, body, std::move(onSuccess), std::move(onError)});
}

std::pair<RPC::Event, int> Communication::registerEventHandler(RPC::Event event, Callback handler) {
    if (event == RPC::NONE || event == RPC::READY || event == RPC::ERROR) return {RPC::NONE, -1};
    const int id = sEventHandlerId.fetch_add(1);
    worker.registerEventHandler(event, id, std::move(handler));
    return {event, id};
}

void Communication::unregisterEventHandler(const std::pair<RPC::Event, int>& handler) {
    worker.unregisterEventHandler(handler.first, handler.second);
}

// True also while still connecting or signing in; isOperational() tells whether the connection is
// usable.
bool Communication::isAccessGranted() const {
    const auto status = worker.status();
    return status.state != CommWorker::AUTHORIZATION_NOT_GRANTED && status.scopesGranted;
}

bool Communication::isOperational() const {
    const auto status = worker.status();
    return status.state == CommWorker::OPERATIONAL && status.scopesGranted;
}

ClientType Communication::getClientType() const {
    const auto status = worker.status();
    return status.state == CommWorker::OPERATIONAL && status.scopesGranted ? status.clientType : ClientType::Unknown;
}

void Communication::requestAccess() {
    const auto status = worker.status();
    // The worker checks the state again under its own mutex, so a change after this snapshot turns
    // the request into a no-op.
    if (status.state == CommWorker::AUTHORIZATION_NOT_GRANTED || !status.scopesGranted) worker.requestAccess();
}

void Communication::restoreTokens(std::vector<std::string> refreshTokens) {
    worker.restoreTokens(std::move(refreshTokens));
}

json Communication::apiRequest(const std::string& url) { return worker.apiRequest(url); }

json Communication::apiRequest(const std::string& url, const json& body) { return worker.apiRequest(url, body); }
