#pragma once

#include <optional>
#include <string>

// The four option/value pairs the host starts the plug-in with.
struct CommandLine {
    int port = 0;
    std::string pluginUUID;
    std::string registerEvent;
    std::string info;

    // Empty when the command line is rejected: not exactly four pairs, a zero port, or an empty
    // UUID, register event or info. Pairs may come in any order; the later of two equal options
    // wins; unknown options are skipped with their value.
    static std::optional<CommandLine> Parse(int argc, const char* const argv[]);

    // "application"."language" of the host's info document when it is a language tag, or "en".
    static std::string LanguageFromInfo(const std::string& info);
};
