#pragma once

#include <nlohmann/json.hpp>

// One happening on the Discord socket, handed from the socket thread to the worker.
struct WSTask {
    enum Type { Open = 0, Close = 1, Fail = 2, Message = 3 };
    Type type = Open;
    nlohmann::json data;  // the parsed frame of a Message; null otherwise
};
