#pragma once

#include <chrono>

// Every pause and time limit of the worker's state machine, in one record. The defaults are the
// values the plug-in runs with; tests shrink them or drive them with a hand-moved clock.
struct WorkerTiming {
    // After the last port of a scan, before the next scan starts (any wake-up ends it early).
    std::chrono::milliseconds scanPause{5000};
    // How long an attempt in OPENING SOCKET waits for its socket to open or fail.
    std::chrono::milliseconds openWait{5000};
    // After the socket opened, before listening for READY.
    std::chrono::milliseconds settleAfterOpen{100};
    // How long HANDSHAKE and AUTHORIZATION wait for a frame before looking again.
    std::chrono::milliseconds replyWait{1000};
    // The pause before another pass over the stored users: this, times the pass number squared.
    std::chrono::milliseconds authRoundPause{1000};
};
