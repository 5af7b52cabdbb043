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
    // From the open to READY. A listener that stays silent longer is closed and the scan goes on
    // with the next port.
    std::chrono::milliseconds readyWait{10000};
    // From AUTHENTICATE to its answer. Past it the connection is closed and tried again later.
    std::chrono::milliseconds answerWait{15000};
    // From a command to its answer while operational. Past it the command's error handler runs.
    std::chrono::milliseconds requestTimeout{15000};
    // How long a connection the worker closed may take to report the close.
    std::chrono::milliseconds closeWait{2000};
    // The wait before trying again after a connection that failed before it became operational
    // (a refused handshake, a sign-in that timed out) or a sign-in that the token store could not
    // serve for a passing fault: the first, doubled each time up to the last; reset once operational.
    std::chrono::milliseconds backoffFirst{1000};
    std::chrono::milliseconds backoffMax{30000};
};
