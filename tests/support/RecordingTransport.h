#pragma once

// A stand-in for the worker's socket to Discord: it records every call the worker makes on it as
// text ("connect 6463", "send {...}", "disconnect", "reset", "pause", "resume"), and lets the test
// play Discord's side by handing the worker socket happenings (open, close, fail, frames).
// Ports run from 6463 to 6472 as on the real socket; nothing touches the network.

#include "rpc/RpcTransport.h"
#include "support/Recorder.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>

class RecordingTransport : public RpcTransport {
public:
    // What the test holds: the calls, and the way to the worker's sink once the worker built it.
    struct Line {
        Recorder<std::string> calls;
        std::mutex mutex;
        Sink sink;
        // Whether connectNext reports that an attempt started.
        bool attemptsStart = true;
    };

    RecordingTransport(Sink sink, std::shared_ptr<Line> shared) : line(std::move(shared)) {
        std::lock_guard<std::mutex> guard(line->mutex);
        line->sink = std::move(sink);
    }

    bool hasNextPort() const override { return port <= kLast; }
    void resetPort() override {
        port = kFirst;
        line->calls.add("reset");
    }
    bool connectNext() override {
        if (!hasNextPort()) return false;
        line->calls.add("connect " + std::to_string(port++));
        std::lock_guard<std::mutex> guard(line->mutex);
        return line->attemptsStart;
    }
    void send(const std::string& text) override { line->calls.add("send " + text); }
    void disconnect() override { line->calls.add("disconnect"); }
    void pause() override { line->calls.add("pause"); }
    void resume() override { line->calls.add("resume"); }

    static constexpr int kFirst = 6463;
    static constexpr int kLast = 6472;

private:
    std::shared_ptr<Line> line;
    int port = kFirst;
};

// Builds the worker's transport and keeps the test's end of it.
struct RecordingSocket {
    std::shared_ptr<RecordingTransport::Line> line = std::make_shared<RecordingTransport::Line>();

    std::function<std::unique_ptr<RpcTransport>(RpcTransport::Sink)> factory() {
        auto shared = line;
        return [shared](RpcTransport::Sink sink) { return std::make_unique<RecordingTransport>(std::move(sink), shared); };
    }
    void happen(WSTask task) {
        RpcTransport::Sink sink;
        {
            std::lock_guard<std::mutex> guard(line->mutex);
            sink = line->sink;
        }
        sink(std::move(task));
    }
    void open() { happen({WSTask::Open, nullptr}); }
    void close() { happen({WSTask::Close, nullptr}); }
    void fail() { happen({WSTask::Fail, nullptr}); }
    void frame(nlohmann::json frame) { happen({WSTask::Message, std::move(frame)}); }
    Recorder<std::string>& calls() { return line->calls; }
};
