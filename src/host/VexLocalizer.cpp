/*
 * Looks up translated texts in a JSON language file. Initialize builds the one shared instance
 * from the plug-in folder; the static lookups forward to it, and before that call they return the
 * key or default they were given.
 */
#include "host/VexLocalizer.h"

#include "host/JuxJSONUtils.h"
#include "host/VexUtilities.h"

#include <fstream>

namespace {
std::unique_ptr<VexLocalizer>& singleton() {
    static std::unique_ptr<VexLocalizer> instance;
    return instance;
}
} // namespace

// Counts the letters of the current subtag and resets at each separator: "pt-BR" reads 2, then 2,
// and passes. "e" is too short, and "en-" ends with an empty subtag, so both fail.
bool VexLocalizer::IsLanguageTag(const std::string& language) {
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t subtag = 0;  // length of the subtag being read
    bool primary = true;
    for (const char c : language) {
        if (c == '-' || c == '_') {
            if (subtag == 0 || (primary && subtag < 2)) return false;
            primary = false;
            subtag = 0;
            continue;
        }
        // Digits are accepted only after the first separator.
        if (!isLetter(c) && (primary || !isDigit(c))) return false;
        if (++subtag > 8) return false;
    }
    return primary ? subtag >= 2 : subtag > 0;
}

VexLocalizer::VexLocalizer(const std::string& language, const std::string& folder) {
    if (!IsLanguageTag(language) || folder.empty()) return;
    std::ifstream file(VexUtilities::AddPathComponent(folder, language + ".json"), std::ios::binary);
    if (!file) return;
    nlohmann::json parsed = nlohmann::json::parse(file, nullptr, false);
    if (parsed.is_discarded()) return;
    document = std::move(parsed);
    // The whole document is kept for path lookups, which therefore work even when the file has no
    // "Localization" object; key lookups then return the key.
    JuxJSONUtils::GetObjectByName(document, "Localization", localization);
}

void VexLocalizer::Initialize(const std::string& language) {
    auto& instance = singleton();
    // The first call wins; a later one with another language changes nothing.
    if (instance) return;
    instance = std::make_unique<VexLocalizer>(language, VexUtilities::GetPluginPath());
}

std::string VexLocalizer::GetLocalizedStringIntern(const std::string& key) const {
    return JuxJSONUtils::GetStringByName(localization, key, key);
}

std::string VexLocalizer::GetLocalizedString(const std::string& key) {
    const auto& instance = singleton();
    return instance ? instance->GetLocalizedStringIntern(key) : key;
}

std::string VexLocalizer::GetLocalizedStringFromPathIntern(const std::string& path, const std::string& def) const {
    try {
        // A malformed pointer, such as a non-empty path without a leading "/", throws here and
        // yields the default.
        const nlohmann::json::json_pointer pointer(path);
        if (!document.contains(pointer)) return def;
        const auto& value = document.at(pointer);
        return value.is_string() ? value.get<std::string>() : def;
    } catch (const nlohmann::json::exception&) {
        return def;
    }
}

std::string VexLocalizer::GetLocalizedStringFromPath(const std::string& path, const std::string& def) {
    const auto& instance = singleton();
    return instance ? instance->GetLocalizedStringFromPathIntern(path, def) : def;
}
