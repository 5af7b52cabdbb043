// What the process on Discord's RPC port sends, one frame per line: masked and parsed the way the
// socket thread does it (with the repair of lone surrogate escapes), then handled by a communication
// worker that is signed in, as every frame of a session is. The worker runs on its own thread
// with a recording socket, a hand-driven clock and an in-memory token store; after each frame the
// target waits until the worker has nothing left to do. An event the socket's thread handed its
// handlers itself (the worker idle) wakes no one, so there is nothing to wait for then. A worker
// that the frames moved out of its signed-in state is replaced by a fresh one.
#include "FuzzSupport.h"
#include "auth/CredentialMask.h"
#include "rpc/CommWorker.h"
#include "rpc/WebsocketClient.h"
#include "support/BoundedJson.h"
#include "support/Log.h"
#include "support/ManualWorkerClock.h"
#include "support/MemoryTokenStore.h"
#include "support/RecordingTransport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

class SignedInWorker {
public:
    SignedInWorker() {
        WorkerSetup setup;
        setup.transport = socket.factory();
        setup.clock = &clock;
        setup.tokens = &tokens;
        worker = std::make_unique<CommWorker>(std::move(setup));
        for (int event = RPC::READY; event <= RPC::UNAUTHORIZED; ++event)
            worker->registerEventHandler(static_cast<RPC::Event>(event), 1, [this](const json& data) {
                if (std::this_thread::get_id() == delivering) ++handledHere;
                handled += data.is_null() ? 0 : 1;
            });
        tokens.holdUsers({{"r1", "a1"}});
        act([this] { thread = std::thread([this] { worker->exec(); }); });
        act([this] { socket.open(); });
        act([this] { clock.advance(100ms); });
        act([this] {
            socket.frame({{"cmd", "DISPATCH"}, {"evt", "READY"},
                          {"data", {{"v", 1}, {"config", {{"api_endpoint", "//discord.com/api"}}}}}});
        });
        act([this] {
            socket.frame({{"cmd", "AUTHENTICATE"},
                          {"data", {{"scopes", CommWorker::desired_scopes()}, {"user", {{"id", "42"}}}}},
                          {"nonce", "x"}});
        });
        if (!signedIn()) {
            std::fprintf(stderr, "the worker did not sign in\n");
            std::abort();
        }
        forget();
    }
    ~SignedInWorker() {
        tokens.open();
        worker->quit();
        if (thread.joinable()) thread.join();
    }

    // Runs `step` and waits until the worker waits again; a worker that never settles is a hang.
    void act(const std::function<void()>& step) {
        const std::size_t waits = clock.waitCount();
        step();
        settle(waits);
    }
    // Hands a frame over the way the socket's thread does; the handlers may run right here.
    void deliver(json frame) {
        const std::size_t waits = clock.waitCount();
        const long before = handledHere;
        socket.frame(std::move(frame));
        if (handledHere == before) settle(waits);
    }
    void settle(std::size_t waits) {
        if (clock.waitForIdle(waits, 10s) == 0) {
            std::fprintf(stderr, "the worker did not settle\n");
            std::abort();
        }
    }
    bool signedIn() const { return worker->status().state == CommWorker::OPERATIONAL; }
    void forget() {
        socket.calls().take();
        tokens.calls.take();
    }

private:
    RecordingSocket socket;
    ManualWorkerClock clock;
    MemoryTokenStore tokens;
    std::unique_ptr<CommWorker> worker;
    std::thread thread;
    long handled = 0;
    // Handler calls made on the delivering thread, that is, without the worker.
    const std::thread::id delivering = std::this_thread::get_id();
    long handledHere = 0;
};

std::unique_ptr<SignedInWorker> sWorker;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Lines are formatted (credentials masked) as in a session with diagnostics on, and dropped.
    Logger.registerLoggingFunction([](std::string) {});
    LoggerPublic.registerLoggingFunction([](std::string) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!sWorker) sWorker = std::make_unique<SignedInWorker>();
    for (const auto text : frames(data, size)) {
        // With diagnostics on, every frame is logged with its credentials masked.
        if (Logger.enabled()) Logger.log(Log::Info, "Message: " + CredentialMask::apply(std::string(text)));
        json frame;
        BoundedJson::Result parsed = BoundedJson::parse(text, frame);
        if (parsed == BoundedJson::Result::Malformed)
            parsed = BoundedJson::parse(WebsocketClient::repairSurrogates(std::string(text)), frame);
        if (parsed != BoundedJson::Result::Parsed) continue;
        sWorker->deliver(std::move(frame));
        if (!sWorker->signedIn()) break;
    }
    sWorker->forget();
    if (!sWorker->signedIn()) sWorker.reset();
    return 0;
}
