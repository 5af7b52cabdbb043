/*
 * Turns the host's start-up arguments into a CommandLine and picks the user's language out of its
 * info text. Both steps are static and keep no state, and neither throws on malformed text: Parse
 * gives an empty optional, LanguageFromInfo gives "en".
 */
#include "host/CommandLine.h"

#include "host/VexLocalizer.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>

std::optional<CommandLine> CommandLine::Parse(int argc, const char* const argv[]) {
    // Nine is the program name plus four pairs, so the loop below visits 1, 3, 5 and 7 and argv[i
    // + 1] stays in range.
    if (argc != 9) return std::nullopt;
    CommandLine line;
    for (int i = 1; i < 9; i += 2) {
        const char* option = argv[i];
        const char* value = argv[i + 1];
        if (std::strcmp(option, "-port") == 0)
            line.port = static_cast<int>(std::strtol(value, nullptr, 10));  // atoi without its overflow UB
        else if (std::strcmp(option, "-pluginUUID") == 0)
            line.pluginUUID = value;
        else if (std::strcmp(option, "-registerEvent") == 0)
            line.registerEvent = value;
        else if (std::strcmp(option, "-info") == 0)
            line.info = value;
    }
    // A "-port" value such as "abc" also ends here, because strtol gives 0 for it.
    if (line.port == 0 || line.pluginUUID.empty() || line.registerEvent.empty() || line.info.empty())
        return std::nullopt;
    return line;
}

std::string CommandLine::LanguageFromInfo(const std::string& info) {
    const nlohmann::json parsed = nlohmann::json::parse(info, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return "en";
    const auto application = parsed.find("application");
    if (application == parsed.end() || !application->is_object()) return "en";
    const auto language = application->find("language");
    if (language == application->end() || !language->is_string()) return "en";
    // The language names a file in the plug-in folder; anything but a tag ("../x") is not used.
    const std::string tag = language->get<std::string>();
    return VexLocalizer::IsLanguageTag(tag) ? tag : "en";
}
